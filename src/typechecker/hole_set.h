// A set of dictionary-hole numbers whose past states stay readable: each insertion and
// removal starts a new version, so a snapshot of the whole set is just its version number.
#pragma once

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorv {

class Hole_number_set {
 public:
  using Version = uint64_t;

  Version version() const { return version_; }
  bool contains(int64_t n) const {
    auto it = spans_.find(n);
    return it != spans_.end() && it->second.back().second == open;
  }
  // Membership as it was when the set had the given version.
  bool contained_at(int64_t n, Version v) const {
    auto it = spans_.find(n);
    if (it == spans_.end()) return false;
    for (const auto& [from, to] : it->second)
      if (from <= v && v < to) return true;
    return false;
  }
  void insert(int64_t n) {
    if (contains(n)) return;
    spans_[n].emplace_back(++version_, open);
  }
  void erase(int64_t n) {
    if (!contains(n)) return;
    spans_[n].back().second = ++version_;
  }

 private:
  static constexpr Version open = std::numeric_limits<Version>::max();
  Version version_ = 0;
  // Per number, the [inserted, removed) version intervals of its membership.
  std::unordered_map<int64_t, std::vector<std::pair<Version, Version>>> spans_;
};

}  // namespace zorv
