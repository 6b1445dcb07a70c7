// The C runtime that every generated program carries, as text: the strategy texts (Boehm,
// or reference counting with the mark-region heap under ZORV_LXR), the diagnostics texts,
// and the sum-immediate rewrite of a strategy text.
#pragma once

#include <string>
#include <string_view>

namespace zorv::C_runtime {

// The define put in front of the reference-counting text for the lxr strategy.
inline constexpr std::string_view lxr_define = "#define ZORV_LXR 1\n";

// The Boehm text when rc is false (lxr is then ignored); otherwise the reference-counting
// text, after the lxr define when lxr is true; rewritten for sum immediates when asked.
std::string runtime(bool rc, bool lxr, bool sum_unbox);

// Replaces the one IS_HEAP definition by the sum-immediate macros and puts the alignment
// check before every allocator return. A wrong anchor count throws an InternalError.
std::string apply_sum_unbox(bool rc, std::string_view text);

// `ZORV_ALIGN_CHECK(c); ` before every occurrence of anchor; count grows by their number.
std::string inject(int& count, std::string_view anchor, std::string_view text);

// Occurrences of a literal text (non-overlapping, left to right).
int count_occurrences(std::string_view text, std::string_view anchor);

std::string_view boehm_text();
std::string_view rc_text();
std::string_view rc_diag_text();
std::string_view husk_diag_shim();
std::string_view force_diag_shims();
// The Unicode lookups, written after the program's Unicode tables.
std::string_view unicode_text();

}  // namespace zorv::C_runtime

namespace zorv::C_show {
// The shared text: cells, and (as they come) the value operations, host operations,
// effects, scheduler and printer, for every strategy.
std::string_view show_runtime();
}  // namespace zorv::C_show
