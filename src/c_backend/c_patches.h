// The patches the generator makes to the runtime texts before it copies them into a unit:
// reference-count diagnostic counters, the inline fast path of zorv_dec, the lazy band
// (thunks renumbered into a band of tags that a generated loop steps), sum immediates and
// packed enumeration fields in the value printer. Each patch finds an exact anchor of the
// texts (`C_anchors`); a missing anchor, or a counted one found other than once, is a
// Backend_ice naming it, since the runtime and the generator then disagree.
#pragma once

#include <string>
#include <string_view>

namespace zorv::C_backend {

// The first occurrence of anchor at or after `from`, or npos; never reads past the end.
size_t anchor_find(std::string_view text, std::string_view anchor, size_t from = 0);

// The insertion put right after (after = true) or right before the first occurrence of the
// anchor. Fails with "rc-diag splice: anchor not found: " and the anchor.
std::string diag_splice(bool after, std::string_view anchor, std::string_view insertion, std::string_view text);
// The first occurrence replaced. Fails with "lazycons replace: anchor not found: " and the anchor.
std::string lz_replace(std::string_view anchor, std::string_view replacement, std::string_view text);
// Every occurrence replaced, left to right without overlap; exactly one must be found, else
// "sum-unbox T1 printer: anchor %S expected exactly 1 hit, found %d" (su_replace) or
// "T4 show: anchor %S expected exactly 1 hit, found %d" (t4_replace), %S the quoted label.
std::string su_replace(std::string_view label, std::string_view anchor, std::string_view replacement,
                       std::string_view text);
std::string t4_replace(std::string_view label, std::string_view anchor, std::string_view replacement,
                       std::string_view text);
// zorv_dec made an inline fast path, its old body renamed zorv_dec_slow. Fails with
// "dec-inline replace: anchor not found: " and the anchor.
std::string dec_inline(bool sum_unbox, std::string_view text);

// Which patch sets apply.
struct Patch_set {
  bool rc_mode = false;    // the strategy text is the reference-counting one
  bool rc_diag = false;    // diagnostic counters (rc only)
  bool dec_inline = false; // the inline release (rc only, never with rc_diag)
  bool lazy_band = false;
  bool sum_unbox = false;
  bool packed = false;     // at least one packed constructor
};

// The strategy text patched: diagnostic counters, inline release, then the lazy band's
// release, size and trace arms of thunk cells (reference counting only).
std::string patch_strategy_text(const Patch_set& p, std::string text);
// The shared text patched: lazy band, sum-immediate printer, packed printer, diagnostic
// counters of the forcing loop.
std::string patch_shared_text(const Patch_set& p, std::string text);

}  // namespace zorv::C_backend
