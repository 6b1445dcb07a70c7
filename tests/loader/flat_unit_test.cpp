// Joining sibling files into one program and mapping positions back to the files written.
#include <gtest/gtest.h>

#include "loader/flat_unit.h"

namespace zorv {
namespace {

std::shared_ptr<const Syntax_def> syntax() { return Syntax_def::load_default().value(); }

// Blanked lines become spaces of the same length, so later lines and byte offsets in that file
// stay put. Outils counts as a sibling though it lies in another directory, and the import of
// Outils.Aide goes with it. The Prelude import and the commented import stay.
TEST(FlatUnit, JoinBlanksModuleLinesAndSiblingImports) {
  FlatUnit u = Flat_unit::concat(syntax(), {
                                               {"dir/Main.zorv",
                                                "module Main\nimport Outils\nimport Outils.Aide\nimport Prelude\n"
                                                "-- import Outils\nmain = f 1"},
                                               {"other/Outils.zorv", ""},
                                               {"Last.zorv", "f x = x\n"},
                                           });
  // The widths are the lengths of the three blanked lines: 11, 13 and 18 characters.
  std::string expected_main = std::string(11, ' ') + "\n" + std::string(13, ' ') + "\n" + std::string(18, ' ') +
                              "\nimport Prelude\n-- import Outils\nmain = f 1\n";
  EXPECT_EQ(u.text, expected_main + "\n" + "f x = x\n");
  ASSERT_EQ(u.segments.size(), 3u);
  EXPECT_EQ(u.segments[0].first_line, 1);
  EXPECT_EQ(u.segments[0].line_count, 6);  // no final line feed: one is added
  EXPECT_EQ(u.segments[1].first_line, 7);
  EXPECT_EQ(u.segments[1].line_count, 1);  // an empty file is one blank line
  EXPECT_EQ(u.segments[2].first_line, 8);
  // The extra byte is the line feed standing for the empty file: 88 bytes of Main plus 1 gives 89.
  EXPECT_EQ(u.segments[2].byte_offset, static_cast<int64_t>(expected_main.size()) + 1);
}

TEST(FlatUnit, Remapping) {
  FlatUnit u = Flat_unit::concat(syntax(), {{"A.zorv", "a = 1\nb = 2\n"}, {"B.zorv", "c = 3\nd = 4\n"}});
  Span s{Sym("joined"), {14, 4, 2}, {15, 4, 3}, 7};
  Span back = Flat_unit::remap_span(u.segments, s);
  EXPECT_EQ(back.file.str(), "B.zorv");
  EXPECT_EQ(back.start, (Position{2, 2, 2}));
  EXPECT_EQ(back.stop, (Position{3, 2, 3}));
  EXPECT_EQ(back.fabricated, 7);
  Span outside{Sym("joined"), {99, 40, 0}, {99, 40, 1}, 0};
  EXPECT_EQ(Flat_unit::remap_span(u.segments, outside), outside);
  EXPECT_EQ(Flat_unit::remap_line(u.segments, 3), (std::pair<std::string, int32_t>{"B.zorv", 1}));
  EXPECT_EQ(Flat_unit::remap_line(u.segments, 0), std::nullopt);
  Diagnostic d = Diagnostic::make("E0200", "type_mismatch", Severity::Error, s, {});
  // Secondary labels carry spans of their own and must be mapped along with the primary one.
  d.secondary.push_back(DiagnosticLabel{s, "here", std::nullopt, {}});
  Diagnostic r = Flat_unit::remap_diag(u.segments, d);
  EXPECT_EQ(r.primary.span, back);
  EXPECT_EQ(r.secondary[0].span, back);
  EXPECT_EQ(r.key, "type_mismatch");
}

TEST(FlatUnit, ModuleTest) {
  auto s = syntax();
  // A comment ahead of the module line does not hide the declaration.
  EXPECT_TRUE(Flat_unit::source_declares_module(*s, "a.zorv", "-- header\nmodule Outils\nf x = x\n"));
  EXPECT_FALSE(Flat_unit::source_declares_module(*s, "b.zorv", "f x = x\n"));
}

}  // namespace
}  // namespace zorv
