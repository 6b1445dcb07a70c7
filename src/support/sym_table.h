// Sym_table<V>: a hash table from names to values by open addressing, for the walks that
// make one entry per binder of a large term. Clearing keeps the slots, so a table reused
// pass after pass stops allocating; there is no erase (callers keep a value that means
// "absent"). Iteration order is not offered: nothing may depend on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/sym.h"

namespace zorv {

template <typename V>
class Sym_table {
 public:
  size_t size() const { return count_; }

  V* find(Sym k) {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = mix(k) & mask;; i = (i + 1) & mask) {
      Slot& sl = slots_[i];
      if (!sl.used) return nullptr;
      if (sl.key == k) return &sl.value;
    }
  }
  const V* find(Sym k) const { return const_cast<Sym_table*>(this)->find(k); }

  // The value of k, made V{} when k is new.
  V& operator[](Sym k) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = mix(k) & mask;; i = (i + 1) & mask) {
      Slot& sl = slots_[i];
      if (!sl.used) {
        sl.used = true;
        sl.key = k;
        sl.value = V{};
        ++count_;
        return sl.value;
      }
      if (sl.key == k) return sl.value;
    }
  }

  void clear() {
    if (count_ == 0) return;
    for (Slot& sl : slots_) sl.used = false;
    count_ = 0;
  }

 private:
  struct Slot {
    Sym key;
    V value{};
    bool used = false;
  };

  static size_t mix(Sym k) { return size_t((uint64_t(k.hash()) * 0x9E3779B97F4A7C15ull) >> 24); }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    count_ = 0;
    for (Slot& sl : old)
      if (sl.used) (*this)[sl.key] = std::move(sl.value);
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace zorv
