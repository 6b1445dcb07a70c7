// The dictionary holes of one check: one record per hole number, holding what the checker
// notes about it (its obligation while it is live, where it was made, the local evidence then,
// its place in the registration sequence, the versions it was live in), plus the log of
// registrations that snapshots cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "common/span.h"
#include "inference_types/ity.h"
#include "support/ordered_map.h"
#include "support/plist.h"
#include "support/rc.h"
#include "support/sym.h"

namespace zorv {

// A mutable slot shared by several holders (a dictionary hole's type, an obligation).
struct Ity_ref final : RcObject {
  explicit Ity_ref(Ity t) : type(std::move(t)) {}
  Ity type;
};

// An interface dictionary available locally: its interface, argument types (never empty)
// and the binder carrying it.
struct LocalEvidence {
  Sym iface;
  std::vector<Ity> args;
  Sym binder;
};

class Dict_hole_table {
  using Version_ = uint64_t;
  using Interval = std::pair<Version_, Version_>;
  struct Hole {
    Rc<Ity_ref> ref;  // null while not live
    Span span;
    PList<LocalEvidence> evidence;
    int sequence = 0;
    // The [made live, released) version intervals; most holes are registered once, so the
    // first is held in place.
    Interval first;
    std::unique_ptr<std::vector<Interval>> later;
    Interval& last() { return later && !later->empty() ? later->back() : first; }
  };
  using Holes = OrderedMap<int64_t, Hole>;

 public:
  using Version = Version_;

  // Registers hole n with its obligation, made at `span` under `evidence`. A hole not live
  // becomes live (at the end of the live order, and in the log); a live one gets the new
  // obligation in place. Returns whether it became live.
  bool enter(int64_t n, Rc<Ity_ref> ref, const Span& span, PList<LocalEvidence> evidence) {
    Hole* h = holes_.find(n);
    if (h && h->ref) {
      h->ref = std::move(ref);
      h->span = span;
      h->evidence = std::move(evidence);
      h->sequence = int(holes_.size());
      return false;
    }
    if (!h) {
      holes_.set(n, Hole{std::move(ref), span, std::move(evidence), int(holes_.size()), {++version_, open}, {}});
    } else {
      // A released hole made live again goes to the end of the live order, as when it was
      // first made.
      Hole again = std::move(*h);
      again.ref = std::move(ref);
      again.span = span;
      again.evidence = std::move(evidence);
      again.sequence = int(holes_.size());
      if (!again.later) again.later = std::make_unique<std::vector<Interval>>();
      again.later->emplace_back(++version_, open);
      holes_.erase(n);
      holes_.set(n, std::move(again));
    }
    log_.push_back(n);
    ++live_;
    return true;
  }
  // Hole n is no longer live; what was noted about it stays.
  void release(int64_t n) {
    Hole* h = holes_.find(n);
    if (!h || !h->ref) return;
    h->ref = nullptr;
    h->last().second = ++version_;
    --live_;
  }
  // Forgets every hole (the check is over), and gives the table's blocks back.
  void clear() {
    holes_ = Holes();
    log_.clear();
    log_.shrink_to_fit();
    live_ = 0;
  }

  // The live holes.
  size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }
  bool contains(int64_t n) const { return find(n) != nullptr; }
  // The obligation of live hole n, or null.
  const Rc<Ity_ref>* find(int64_t n) const {
    const Hole* h = holes_.find(n);
    return h && h->ref ? &h->ref : nullptr;
  }
  // What its last registration noted about hole n, live or not (null: never registered).
  const Span* span_of(int64_t n) const {
    const Hole* h = holes_.find(n);
    return h ? &h->span : nullptr;
  }
  const PList<LocalEvidence>* evidence_of(int64_t n) const {
    const Hole* h = holes_.find(n);
    return h ? &h->evidence : nullptr;
  }
  // How many distinct holes were registered before hole n's last registration (a hole
  // registered again counts itself).
  const int* sequence_of(int64_t n) const {
    const Hole* h = holes_.find(n);
    return h ? &h->sequence : nullptr;
  }

  // Each registration and release starts a new version: a snapshot of the live set is one number.
  Version version() const { return version_; }
  // Whether hole n was live when the table had version v.
  bool contained_at(int64_t n, Version v) const {
    const Hole* h = holes_.find(n);
    if (!h) return false;
    auto within = [v](const Interval& i) { return i.first <= v && v < i.second; };
    if (within(h->first)) return true;
    if (h->later)
      for (const Interval& i : *h->later)
        if (within(i)) return true;
    return false;
  }
  // Hole numbers in the order they were made live, a hole made live again listed again.
  const std::vector<int64_t>& log() const { return log_; }

  // The live holes in their order, as (number, obligation).
  class const_iterator {
   public:
    std::pair<int64_t, const Rc<Ity_ref>&> operator*() const { return {it_->first, it_->second.ref}; }
    const_iterator& operator++() {
      ++it_;
      skip();
      return *this;
    }
    bool operator==(const const_iterator& o) const { return it_ == o.it_; }

   private:
    friend class Dict_hole_table;
    const_iterator(Holes::const_iterator it, Holes::const_iterator end) : it_(it), end_(end) { skip(); }
    void skip() {
      while (it_ != end_ && !it_->second.ref) ++it_;
    }
    Holes::const_iterator it_, end_;
  };
  const_iterator begin() const { return {holes_.begin(), holes_.end()}; }
  const_iterator end() const { return {holes_.end(), holes_.end()}; }

  // A live hole as what the check leaves needs it: its number, obligation and local evidence.
  struct Taken {
    int64_t n;
    Rc<Ity_ref> ref;
    PList<LocalEvidence> evidence;
  };
  // The live holes in their order, moved out, the table then forgotten (see clear): a list under
  // a quarter of the table's size (24 bytes a hole, against 104), for the last reader of the
  // holes when nothing registers or releases one any more.
  std::vector<Taken> take_live() {
    std::vector<Taken> out;
    out.reserve(live_);
    for (auto& [n, h] : holes_)
      if (h.ref) out.push_back({n, std::move(h.ref), std::move(h.evidence)});
    clear();
    return out;
  }

  // Every hole ever registered, live or not, in their order (for walks that fetch ahead):
  // the number and the obligation, null when not live.
  size_t registered() const { return holes_.size(); }
  std::pair<int64_t, Rc<Ity_ref>*> registered_at(size_t i) {
    auto it = holes_.begin() + std::ptrdiff_t(i);
    return {it->first, &it->second.ref};
  }

 private:
  static constexpr Version open = std::numeric_limits<Version>::max();
  Holes holes_;
  std::vector<int64_t> log_;
  size_t live_ = 0;
  Version version_ = 0;
};

}  // namespace zorv
