// A set of dictionary-hole numbers whose order never shows (the holes waiting on a variable).
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace zorv {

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
