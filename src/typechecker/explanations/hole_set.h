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

// The bags of holes waiting on metavariables, found by the variable's id. Ids are small and
// dense (one counter gives them out from 0), so each id seen has a slot leading to its bag, and
// a bag taken out leaves its place to the next one made. Nothing walks the table: only a bag's
// contents are read, and those are sorted by the holes' sequence when they are woken, so no order
// of the table can show.
class Waiting_holes {
 public:
  // The bag waiting on `id`, or null when there is none.
  Hole_bag* find(int id) {
    if (id < 0 || size_t(id) >= slot_.size() || slot_[size_t(id)] == 0) return nullptr;
    return &bags_[slot_[size_t(id)] - 1];
  }
  bool contains(int id) { return find(id) != nullptr; }
  // How many variables have a bag.
  size_t size() const { return bags_.size() - free_.size(); }
  bool empty() const { return size() == 0; }
  // The bag waiting on `id`, made (empty) when there is none. Valid until the next `at`.
  Hole_bag& at(int id) {
    if (size_t(id) >= slot_.size()) slot_.resize(size_t(id) + 1, 0);
    uint32_t& s = slot_[size_t(id)];
    if (s == 0) {
      if (free_.empty()) {
        bags_.emplace_back();
        s = uint32_t(bags_.size());
      } else {
        s = free_.back();
        free_.pop_back();
      }
    }
    return bags_[s - 1];
  }
  // Moves the bag waiting on `id` into `out` (empty) and frees its place.
  void take(int id, Hole_bag& out) {
    Hole_bag* bag = find(id);
    if (!bag) return;
    out.swap(*bag);
    free_.push_back(slot_[size_t(id)]);
    slot_[size_t(id)] = 0;
  }

 private:
  std::vector<uint32_t> slot_;  // per id: 0, or 1 + the index of its bag
  std::vector<Hole_bag> bags_;
  std::vector<uint32_t> free_;  // slots of bags taken out (left empty)
};

}  // namespace zorv
