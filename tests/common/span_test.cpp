// Spans: fabrication counter, merge, containment, printing, provenance, unit paths.
#include "common/span.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

// Checks spans, which hold a file, a start and a stop position, and a fabrication number that is 0
// for written code. Here at builds such a written span from two triples of offset, line and
// column. Fresh and fabricated spans draw their numbers from one static counter, so the tests that
// depend on it run in SpanTest, which resets it before and after. The last two tests cover library
// files and source directories and need no fixture.
Span at(const char* file, int32_t a, int32_t la, int32_t ca, int32_t b, int32_t lb, int32_t cb) {
  return Span{Sym(file), Position{a, la, ca}, Position{b, lb, cb}, 0};
}

// The reset beforehand lets a test expect absolute numbers, such as 1 for the first draw; the one
// afterwards keeps later tests from seeing an advanced counter.
class SpanTest : public ::testing::Test {
 protected:
  void SetUp() override { Span::reset_for_tests(); }
  void TearDown() override { Span::reset_for_tests(); }
};

TEST_F(SpanTest, OneCounterServesFreshAndFabricated) {
  Span f = Span::fresh();
  EXPECT_EQ(f.start.offset, 1);
  EXPECT_EQ(f.file, Sym("<none>"));
  EXPECT_TRUE(Span::is_synthetic(f));
  Span w = at("a.zorv", 0, 1, 0, 3, 1, 3);
  Span g = Span::fabricated_at(w);
  EXPECT_EQ(g.fabricated, 2);
  // Fabricating from a fabricated span draws a new number, here 3, but keeps the written
  // positions.
  Span h = Span::fabricated_at(g);
  EXPECT_EQ(h.fabricated, 3);
  EXPECT_EQ(h.start, w.start);
  EXPECT_EQ(Span::fresh_in(Sym("x.zorv")).file, Sym("x.zorv"));
  int64_t mark = Span::fabrication_mark();
  Span::fresh();
  // Going back to the mark forgets the draw made in between, so the next number is mark + 1 again.
  Span::restore_fabrication_mark(mark);
  EXPECT_EQ(Span::fresh().start.offset, mark + 1);
}

// The counter is 64-bit and outlives 2^32 draws in a long editor session; the offset holds
// only 32 bits of it, so the fabrication number is what keeps fresh spans apart.
TEST_F(SpanTest, FreshSpansStayDistinctPastThirtyTwoBits) {
  Span first = Span::fresh();
  // The next draw is 2^32 + 1, whose low 32 bits are 1, the same offset that first has.
  Span::restore_fabrication_mark(int64_t{1} << 32);
  Span later = Span::fresh();
  EXPECT_TRUE(Span::is_synthetic(later));
  EXPECT_NE(first, later);
  EXPECT_NE(Span_hash()(first), Span_hash()(later));
}

TEST_F(SpanTest, KindsOfSpan) {
  Span w = at("a.zorv", 0, 1, 0, 3, 1, 3);
  EXPECT_TRUE(Span::is_written(w));
  EXPECT_FALSE(Span::is_written(Span::none));
  EXPECT_TRUE(Span::is_synthetic(Span::none));
  Span f = Span::fabricated_at(w);
  EXPECT_FALSE(Span::is_written(f));
  // A span fabricated at written code is neither written nor synthetic: it has a real place but a
  // nonzero number.
  EXPECT_FALSE(Span::is_synthetic(f));
}

// An optional span has no room of its own for "none": every span a node can carry, the
// synthetic and the default one included, must still read as present.
TEST_F(SpanTest, OptionalSpanKeepsEverySpan) {
  // A separate presence flag would make the type larger, so absence has to be encoded in the
  // span's own fields.
  static_assert(sizeof(Opt_span) == sizeof(Span));
  EXPECT_FALSE(Opt_span().has_value());
  EXPECT_FALSE(Opt_span(std::nullopt).has_value());
  for (const Span& s : {Span::none, Span::fresh(), Span::fabricated_at(Span::fresh()), Span{Sym("a.zorv"), {3, 1, 3}, {5, 1, 5}, 0}}) {
    Opt_span o = s;
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(*o, s);
    EXPECT_EQ(std::optional<Span>(o), std::optional<Span>(s));
  }
  EXPECT_FALSE(Opt_span(Span::none) == Opt_span());
}

TEST_F(SpanTest, MergeAndContains) {
  Span a = at("a.zorv", 10, 2, 0, 20, 2, 10);
  Span b = at("a.zorv", 5, 1, 5, 15, 2, 5);
  // Offsets decide: 10 to 20 merged with 5 to 15 gives 5 to 20, the start from b and the stop from
  // a.
  Span m = Span::merge(a, b);
  EXPECT_EQ(m.start, b.start);
  EXPECT_EQ(m.stop, a.stop);
  EXPECT_EQ(m.fabricated, 0);
  Span fa = Span::fabricated_at(a);
  EXPECT_EQ(Span::merge(fa, fa), a);  // fabrication number dropped
  // The offset equals a's but the line is 9 instead of 2, which reveals whose start the merge
  // kept.
  Span same_start = at("a.zorv", 10, 9, 9, 12, 9, 11);
  EXPECT_EQ(Span::merge(a, same_start).start, a.start);  // equal offsets: first wins
  Span inner = at("a.zorv", 12, 2, 2, 14, 2, 4);
  EXPECT_EQ(Span::merge(a, inner), a);
  EXPECT_TRUE(Span::contains(a, a));
  EXPECT_TRUE(Span::contains(a, inner));
  EXPECT_FALSE(Span::contains(inner, a));
  // Offsets 0 to 99 would enclose inner, but the files differ.
  EXPECT_FALSE(Span::contains(at("b.zorv", 0, 1, 0, 99, 9, 0), inner));
}

TEST_F(SpanTest, PrintedForms) {
  EXPECT_EQ(Span::pp(at("a.zorv", 0, 3, 0, 3, 3, 3)), "a.zorv:3:0-3");
  // The stop line is printed only when it differs from the start line.
  EXPECT_EQ(Span::pp(at("a.zorv", 0, 3, 4, 30, 5, 2)), "a.zorv:3:4-5:2");
  EXPECT_EQ(Span::pp(Span::none), "<none>:0:0-0");
  Span::set_display_hook([](std::string_view f) { return "[" + std::string(f) + "]"; });
  EXPECT_EQ(Span::pp(at("a.zorv", 0, 3, 0, 3, 3, 3)), "[a.zorv]:3:0-3");
  EXPECT_EQ(Span::display_file("b"), "[b]");
}

TEST(Provenance, LibraryFilesAndNone) {
  EXPECT_FALSE(Provenance::is_user_file(Sym("<none>")));
  EXPECT_TRUE(Provenance::is_user_file(Sym("mine.zorv")));
  Provenance::mark_library(Sym("lib/Prelude.zorv"));
  // Marking a file a second time must change nothing.
  Provenance::mark_library(Sym("lib/Prelude.zorv"));
  EXPECT_FALSE(Provenance::is_user_file(Sym("lib/Prelude.zorv")));
}

TEST(UnitPath, SourceDir) {
  // The text before the last slash is the result, so lib// keeps one slash. Without a slash it is
  // the current directory, and a lone slash stays the root.
  const std::pair<const char*, const char*> cases[] = {
      {"lib/", "lib"}, {"/", "/"}, {"lib/A.zorv", "lib"}, {"A.zorv", "."},
      {"", "."},       {"lib//", "lib/"}, {"/a/b/c.zorv", "/a/b"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(Unit_path::source_dir(in), want) << in;
}

}  // namespace
}  // namespace zorv
