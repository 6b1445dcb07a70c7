// A set of dictionary-hole numbers whose past states stay readable: each insertion and
// removal starts a new version, so a snapshot of the whole set is just its version number.
#pragma once

#include <cstdint>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/ordered_map.h"

namespace zorv {

class Hole_number_set {
 public:
  using Version = uint64_t;

  Version version() const { return version_; }
  bool contains(int64_t n) const {
    const Membership* m = spans_.find(n);
    return m && m->last().second == open;
  }
  // Membership as it was when the set had the given version.
  bool contained_at(int64_t n, Version v) const {
    const Membership* m = spans_.find(n);
    if (!m) return false;
    auto within = [v](const Interval& i) { return i.first <= v && v < i.second; };
    if (within(m->first)) return true;
    for (const Interval& i : m->later)
      if (within(i)) return true;
    return false;
  }
  void insert(int64_t n) {
    Membership* m = spans_.find(n);
    if (!m) {
      spans_.set(n, Membership{{++version_, open}, {}});
      return;
    }
    if (m->last().second == open) return;
    m->later.emplace_back(++version_, open);
  }
  void erase(int64_t n) {
    if (!contains(n)) return;
    spans_.find(n)->last().second = ++version_;
  }

 private:
  static constexpr Version open = std::numeric_limits<Version>::max();
  using Interval = std::pair<Version, Version>;
  // The [inserted, removed) version intervals of one number's membership; most numbers are
  // inserted once, so the first interval is held in place.
  struct Membership {
    Interval first;
    std::vector<Interval> later;
    Interval& last() { return later.empty() ? first : later.back(); }
    const Interval& last() const { return later.empty() ? first : later.back(); }
  };
  Version version_ = 0;
  OrderedMap<int64_t, Membership> spans_;
};

// A plain set of hole numbers whose order never shows. Most sets hold one or two numbers:
// those stay in a short vector (no hashing, one allocation); a set that outgrows it moves to
// a hash set, so that adding a smaller set to a large one costs the smaller one's size.
class Hole_bag {
 public:
  size_t size() const { return many_.empty() ? few_.size() : many_.size(); }
  bool empty() const { return size() == 0; }
  void insert(int64_t n) {
    if (!many_.empty()) {
      many_.insert(n);
      return;
    }
    for (int64_t m : few_)
      if (m == n) return;
    if (few_.size() < kFew) {
      few_.push_back(n);
      return;
    }
    many_.insert(few_.begin(), few_.end());
    few_.clear();
    few_.shrink_to_fit();
    many_.insert(n);
  }
  void insert_all(const Hole_bag& other) {
    other.each([&](int64_t n) { insert(n); });
  }
  template <typename F>
  void each(F&& f) const {
    for (int64_t n : few_) f(n);
    for (int64_t n : many_) f(n);
  }
  void swap(Hole_bag& other) noexcept {
    few_.swap(other.few_);
    many_.swap(other.many_);
  }

 private:
  static constexpr size_t kFew = 8;
  std::vector<int64_t> few_;
  std::unordered_set<int64_t> many_;
};

}  // namespace zorv
