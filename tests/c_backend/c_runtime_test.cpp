// The runtime texts: which text each strategy gets, the sum-immediate rewrite and its
// failures, and the anchors that the patchers find by exact text.
#include "c_backend/c_runtime.h"

#include <gtest/gtest.h>

#include "c_backend/c_anchors.h"
#include "support/failure.h"

namespace zorv {
namespace {

using C_runtime::count_occurrences;

// The three flags of runtime() choose, in order, reference counting, LXR and the sum-immediate
// rewrite. LXR counts only together with reference counting; without it the flag changes nothing,
// with or without the rewrite.
TEST(C_runtime, StrategyTexts) {
  std::string rc = C_runtime::runtime(true, false, false);
  EXPECT_EQ(rc, C_runtime::rc_text());
  EXPECT_EQ(C_runtime::runtime(true, true, false), "#define ZORV_LXR 1\n" + rc);
  EXPECT_EQ(C_runtime::runtime(false, true, false), C_runtime::boehm_text());
  EXPECT_EQ(C_runtime::runtime(false, true, true), C_runtime::runtime(false, false, true));
  // The define goes in front of the text after the rewrite, so LXR does not change what the
  // rewrite yields.
  EXPECT_EQ(C_runtime::runtime(true, true, true), "#define ZORV_LXR 1\n" + C_runtime::runtime(true, false, true));
  for (bool rc_mode : {false, true}) {
    std::string_view text = rc_mode ? C_runtime::rc_text() : C_runtime::boehm_text();
    // With start position 0, rfind can match only at index 0, which makes this a prefix test.
    EXPECT_EQ(text.rfind(rc_mode ? "/* zorv runtime: precise reference counting" : "/* zorv runtime: Boehm", 0), 0u);
  }
}

TEST(C_runtime, SumUnboxRewritesTheWordTestAndChecksEveryAllocatorReturn) {
  struct Case {
    bool rc, lxr;
    // Expected number of injected checks. It depends on rc alone, because the LXR allocators stand
    // in the reference-counting text whether or not ZORV_LXR is defined.
    int checks;
  } cases[] = {{false, false, 5}, {false, true, 5}, {true, false, 7}, {true, true, 7}};
  for (const Case& c : cases) {
    std::string text = C_runtime::runtime(c.rc, c.lxr, true);
    // The trailing "; " keeps the macro's own #define line out of the count.
    EXPECT_EQ(count_occurrences(text, "ZORV_ALIGN_CHECK(c); "), c.checks);
    EXPECT_EQ(count_occurrences(text, C_anchors::is_heap_def), 0);
    // The new test needs both low bits clear: a word of 8 passes (8&3 is 0), while 5 and 6 fail (1
    // and 2).
    EXPECT_EQ(count_occurrences(text, "#define IS_HEAP(v) (!((int64_t)(v)&3))\n#ifndef ZORV_SUM_MACROS\n"), 1);
    // The block ends without a newline; the anchor's own newline follows it.
    EXPECT_EQ(count_occurrences(text, "#define ZORV_ALIGN_CHECK(c) ((void)0)\n#endif\n#endif\n"), 1);
  }
}

TEST(C_runtime, SumUnboxFailsOnAWrongAnchorCount) {
  std::string rc(C_runtime::rc_text());
  std::string doubled = rc + std::string(C_anchors::is_heap_def) + "\n";
  // The IS_HEAP anchor is checked before the injected sites are counted: "int x;" lacks both, yet
  // the error names IS_HEAP. The flag sets only the expected total, so the reference-counting text
  // passed with rc=false still gets its 7 checks and fails against 5.
  struct Case {
    std::string text;
    bool rc;
    std::string want;
  } cases[] = {
      {doubled, true, "sum-unbox T0: anchor \"IS_HEAP def\" expected exactly 1 hit, found 2"},
      {"int x;\n", true, "sum-unbox T0: anchor \"IS_HEAP def\" expected exactly 1 hit, found 0"},
      {rc, false,
       "sum-unbox T0: I0 align-check injected at 7 sites, expected 5 (rc=false) \xe2\x80\x94 an alloc return moved; "
       "update the anchors"},
      {std::string(C_anchors::is_heap_def), true,
       "sum-unbox T0: I0 align-check injected at 0 sites, expected 7 (rc=true) \xe2\x80\x94 an alloc return moved; "
       "update the anchors"},
  };
  for (const Case& c : cases) {
    try {
      C_runtime::apply_sum_unbox(c.rc, c.text);
      // Reached only when nothing was thrown.
      ADD_FAILURE() << c.want;
    } catch (const InternalError& e) {
      EXPECT_EQ(e.what(), c.want);
    }
  }
}

TEST(C_runtime, InjectCountsAndPrefixesEveryOccurrence) {
  // Starting at 1 shows that inject adds to the counter rather than setting it: 1 plus 2 hits
  // gives 3. One counter can thus run through several anchors.
  int count = 1;
  EXPECT_EQ(C_runtime::inject(count, "ret;", "a ret; b ret;"), "a ZORV_ALIGN_CHECK(c); ret; b ZORV_ALIGN_CHECK(c); ret;");
  EXPECT_EQ(count, 3);
}

// Every anchor the patchers use stands exactly once in its text, so that the first
// occurrence a splice finds is the only one.
TEST(C_runtime, AnchorsStandOnceInTheirTexts) {
  std::string_view rc = C_runtime::rc_text(), boehm = C_runtime::boehm_text();
  // The allocator-return rows add up to the totals the rewrite demands: 1 + 6 + 0 + 0 = 7 for
  // reference counting and 4 + 1 + 0 + 0 = 5 for Boehm. When an allocator gains or loses a return,
  // these rows and both totals change together.
  struct Case {
    std::string_view text, anchor;
    int count;
  } cases[] = {
      {rc, C_anchors::is_heap_def, 1},
      {boehm, C_anchors::is_heap_def, 1},
      {rc, C_anchors::rc_alloc_return, 1},
      {rc, C_anchors::lxr_alloc_return, 6},
      {rc, C_anchors::boehm_alloc_return, 0},
      {rc, C_anchors::boehm_arrd_return, 0},
      {boehm, C_anchors::boehm_alloc_return, 4},
      {boehm, C_anchors::boehm_arrd_return, 1},
      {boehm, C_anchors::rc_alloc_return, 0},
      {boehm, C_anchors::lxr_alloc_return, 0},
      {rc, C_anchors::live_def, 1},
      {rc, C_anchors::inc_body, 1},
      {rc, C_anchors::dec_head, 1},
      {rc, C_anchors::dec_arity_line, 1},
      {rc, C_anchors::lxr_trace_size_arm, 1},
      {rc, C_anchors::lxr_trace_child_arm, 1},
      {rc, C_anchors::lxr_cell_size_con_arm, 1},
      {rc, C_anchors::tag_thunk_def, 1},
      // The band's define comes in front of the Boehm text's tags.
      {boehm, C_anchors::tag_thunk_def, 0},
      {C_show::show_runtime(), C_anchors::tag_thunk_def, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(count_occurrences(c.text, c.anchor), c.count) << c.anchor;
  // Looping over the list itself covers an anchor added to printer_anchors without a new row
  // above.
  for (std::string_view anchor : C_anchors::printer_anchors)
    EXPECT_EQ(count_occurrences(C_show::show_runtime(), anchor), 1) << anchor;
}

}  // namespace
}  // namespace zorv
