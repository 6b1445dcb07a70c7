// The formatting round trip on whole files: the corpus of realistic programs, deep nesting,
// and the checks that give a file back unchanged.
#include "formatter/format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "format_fixture.h"
#include "surface/pretty_equal.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using format_test::format;

// The text with the lines of its spec segments emptied, as the driver hands it over.
std::string blank_specs(const std::string& text, const SurfaceProgram& p) {
  std::vector<std::pair<int, int>> lines;
  for (const Surface::SpecItem& item : p.specs) {
    std::visit(overloaded{
                   [&](const Surface::SpecSectionItem& s) {
                     lines.emplace_back(s.section.word_span.start.line, s.section.end_span.stop.line);
                   },
                   [&](const Surface::SpecTestItem& t) {
                     lines.emplace_back(t.test.kw_span.start.line, Surface::spec_test_stop(t.test).stop.line);
                   },
                   [&](const Surface::SpecOracleItem& o) { lines.emplace_back(o.kw_span.start.line, o.kw_span.start.line); },
                   [&](const Surface::SpecBudgetItem& b) { lines.emplace_back(b.kw_span.start.line, b.kw_span.start.line); },
               },
               item);
  }
  std::string out;
  int line = 1;
  for (char c : text) {
    const bool blanked = std::any_of(lines.begin(), lines.end(), [&](const auto& r) { return line >= r.first && line <= r.second; });
    if (c == '\n') {
      out += c;
      ++line;
    } else if (!blanked) {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> comment_texts(const std::vector<CommentTrivia>& cs) {
  std::vector<std::string> t;
  for (const auto& c : cs) t.push_back(c.text);
  std::sort(t.begin(), t.end());
  return t;
}

TEST(FormatRoundTrip, CorpusIsIdempotentFaithfulAndKeepsComments) {
  int reformatted = 0;
  for (const auto& e : fs::directory_iterator(fs::path(ZORV_SOURCE_DIR) / "tests/parser/corpus")) {
    if (e.path().extension() != ".zorv") continue;
    const std::string original = testing_support::read_text(e.path().string());
    const SurfaceProgram whole = format_test::read(original).parsed.program;
    // The whole file with its spec blocks comes back unchanged: they are the driver's.
    if (!whole.specs.empty()) {
      EXPECT_EQ(format(original), original) << e.path().filename();
    }
    const std::string text = blank_specs(original, whole);
    const Format_source::Read before = Format_source::read(format_test::syntax(), "c.zorv", text);
    if (!before.clean) continue;
    const std::string once = format(text);
    EXPECT_EQ(format(once), once) << e.path().filename();
    if (once == text) continue;
    ++reformatted;
    const Format_source::Read after = format_test::read(once);
    EXPECT_TRUE(Pretty::programs_equal(Pretty::strip_markers(before.parsed.program),
                                       Pretty::strip_markers(after.parsed.program)))
        << e.path().filename();
    EXPECT_EQ(comment_texts(before.parsed.trivia), comment_texts(after.parsed.trivia)) << e.path().filename();
  }
  EXPECT_GE(reformatted, 2);
}

TEST(FormatRoundTrip, FilesGivenBackUnchanged) {
  for (const char* src : {
           "isHalf 0.5 = True\nisHalf x = False\nk   =  3\n",      // never equal to its re-reading
           "namespace Geo\n  area x   =   x\nk   =  3\n",          // the block would be flattened
           "mutual\n  p = q\n  q   = p\n",                        // so would this one
           "f : _\nf   = 1\n",                                    // a wildcard type
           "f x = x\nvariant\nf   y = y\n",                       // a variant marker
           "\n\n-- first\nx   = 1\n",                             // two blank lines at the top
           "f   = 1\n42\n",                                       // an integer main expression
           "f   = 1\n\"a \\{f}\"\n",                                // a main expression it cannot print
           "x   = (\n",                                           // does not read cleanly
           "f x = x\n  examples\n    f 1 --> 1\ng   = 2\n",         // spec blocks
       })
    EXPECT_EQ(format(src), src) << src;
}

TEST(FormatRoundTrip, DeepNestingFailsCleanly) {
  for (int depth : {10, 100, 1000, 5000}) {
    std::string src = "f = " + std::string(static_cast<size_t>(depth), '(') + "1" + std::string(static_cast<size_t>(depth), ')') + "\n";
    src += "g   x = x\n";
    const std::string once = format(src);
    EXPECT_EQ(format(once), once) << depth;
  }
}

}  // namespace
}  // namespace zorv
