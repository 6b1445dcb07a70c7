// The runtime texts and the sum-immediate rewrite.
#include "c_backend/c_runtime.h"

#include "c_backend/c_anchors.h"
#include "c_backend/runtime_texts.h"
#include "support/failure.h"
#include "support/strf.h"

namespace zorv::C_runtime {

namespace {

// The sum-immediate macros; they take the place of the IS_HEAP definition, whose newline
// stays after them.
constexpr std::string_view sum_macro_block =
    "#define IS_HEAP(v) (!((int64_t)(v)&3))\n"
    "#ifndef ZORV_SUM_MACROS\n"
    "#define ZORV_SUM_MACROS 1\n"
    "#define IS_SUM(v) (((int64_t)(v)&3)==2)\n"
    "#define ZORV_SUM_CBITS 16\n"
    "#define ZORV_SUM_CMASK ((((int64_t)1)<<ZORV_SUM_CBITS)-1)\n"
    "#define ZORV_SUM_PSH 18\n"
    "#define SUM_TAG(v) ((((int64_t)(v))>>2)&ZORV_SUM_CMASK)\n"
    "#define SUM_PAY(v) (((int64_t)(v))>>ZORV_SUM_PSH)\n"
    "#define MK_SUM(g) ((zorv)((((uint64_t)(g))<<2)|2u))\n"
    "#define MK_SUM_PAY(c,n) ((zorv)((((uint64_t)(int64_t)(n))<<ZORV_SUM_PSH)|(((uint64_t)(c))<<2)|2u))\n"
    "#define ZORV_SUMPAY_MIN (-35184372088832LL)\n"
    "#define ZORV_SUMPAY_MAX (35184372088831LL)\n"
    "#define ZORV_SUMPAY_FITS(n) ((n)>=ZORV_SUMPAY_MIN && (n)<=ZORV_SUMPAY_MAX)\n"
    "#include <assert.h>\n"
    "#ifdef ZORV_ASSERT_ALIGN\n"
    "#define ZORV_ALIGN_CHECK(c) assert((((uintptr_t)(c))&3)==0 && \"I0: freshly allocated cell is not >=4-aligned\")\n"
    "#else\n"
    "#define ZORV_ALIGN_CHECK(c) ((void)0)\n"
    "#endif\n"
    "#endif";

}  // namespace

// Used by apply_sum_unbox to make sure that an anchor is unique before the text is cut there. The
// anchor must not be empty, because the search then never moves forward.
int count_occurrences(std::string_view text, std::string_view anchor) {
  int n = 0;
  // Continues after the whole match, so aa is found twice in aaaa, not three times.
  for (size_t at = text.find(anchor); at != std::string_view::npos; at = text.find(anchor, at + anchor.size())) ++n;
  return n;
}

// Copies the text piece by piece into a new string and leaves its input alone. count is added to,
// not reset, so one counter can run over several anchors. An empty anchor would loop forever here
// too.
std::string inject(int& count, std::string_view anchor, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t at = text.find(anchor); at != std::string_view::npos; at = text.find(anchor, at + anchor.size())) {
    out.append(text.substr(from, at - from));
    // The inserted check names the variable c, so an anchor has to sit where c is the freshly
    // allocated cell.
    out.append("ZORV_ALIGN_CHECK(c); ");
    // Restarts at the anchor, not behind it: the next append copies the anchor itself, which puts
    // the check directly before it.
    from = at;
    ++count;
  }
  out.append(text.substr(from));
  return out;
}

std::string apply_sum_unbox(bool rc, std::string_view text) {
  int hits = count_occurrences(text, C_anchors::is_heap_def);
  // With no hit the macros would have no place, and with several a second definition would remain
  // in the text.
  if (hits != 1)
    throw InternalError(strf("sum-unbox T0: anchor \"%s\" expected exactly 1 hit, found %d", "IS_HEAP def", hits));
  size_t at = text.find(C_anchors::is_heap_def);
  std::string joined;
  joined.append(text.substr(0, at));
  joined.append(sum_macro_block);
  joined.append(text.substr(at + C_anchors::is_heap_def.size()));
  int count = 0;
  // Each pass reads the result of the one before, and inject finishes its new string before joined
  // is overwritten. The count adds up over all anchors.
  for (std::string_view anchor : C_anchors::alloc_returns) joined = inject(count, anchor, joined);
  // These totals belong to the current runtime texts; adding or removing an allocator return there
  // means changing them.
  int expected = rc ? 7 : 5;
  if (count != expected)
    throw InternalError(strf("sum-unbox T0: I0 align-check injected at %d sites, expected %d (rc=%s) \xe2\x80\x94 an "
                             "alloc return moved; update the anchors",
                             count, expected, rc ? "true" : "false"));
  return joined;
}

std::string runtime(bool rc, bool lxr, bool sum_unbox) {
  std::string text;
  if (!rc) {
    text = std::string(boehm_text());
  } else {
    // The define has to come first, since the preprocessor only honours it for the lines that
    // follow.
    if (lxr) text = std::string(lxr_define);
    text.append(rc_text());
  }
  return sum_unbox ? apply_sum_unbox(rc, text) : text;
}

std::string_view boehm_text() { return C_text_boehm::text; }
std::string_view rc_text() { return C_text_rc::text; }
std::string_view rc_diag_text() { return C_text_rc_diag::text; }
std::string_view husk_diag_shim() { return C_text_husk_diag_shim::text; }
std::string_view force_diag_shims() { return C_text_force_diag_shims::text; }
std::string_view unicode_text() { return C_text_unicode::text; }

}  // namespace zorv::C_runtime

namespace zorv::C_show {
std::string_view show_runtime() { return C_text_shared::text; }
}  // namespace zorv::C_show
