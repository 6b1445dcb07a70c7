// Sets and maps keyed by node addresses, open addressing with linear probing: the notation
// walks ask them at almost every node they visit, and a long guard chain puts tens of
// thousands in one. The walk that fills one keeps its nodes alive, so an address is never
// that of a freed node while the table lasts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zorv {

namespace Node_address_detail {
inline size_t hash(const void* p) {
  auto h = reinterpret_cast<uintptr_t>(p);
  h ^= h >> 29;
  h *= 0x9e3779b97f4a7c15ull;
  return static_cast<size_t>(h >> 16);
}
// The largest table that clear() empties in place rather than gives back.
constexpr size_t max_kept_slots = 1024;
}  // namespace Node_address_detail

// Node addresses to values; no entry is ever removed.
template <typename V>
class Node_address_map {
 public:
  const V* find(const void* p) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = slot_of(p);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].first == p) return &slots_[i].second;
      if (!slots_[i].first) return nullptr;
    }
  }
  // Empties the map. A small table keeps its slots for the next fill; a large one is given
  // back, so that emptying stays cheap for the many small fills that follow.
  void clear() {
    if (size_ == 0) return;
    if (slots_.size() > Node_address_detail::max_kept_slots)
      slots_ = {};
    else
      std::fill(slots_.begin(), slots_.end(), std::pair<const void*, V>{nullptr, V{}});
    size_ = 0;
  }
  // False, leaving the value as it was, when p was there already.
  bool emplace(const void* p, V v) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    for (size_t i = slot_of(p);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].first == p) return false;
      if (!slots_[i].first) {
        slots_[i] = {p, std::move(v)};
        ++size_;
        return true;
      }
    }
  }

 private:
  size_t slot_of(const void* p) const { return Node_address_detail::hash(p) & (slots_.size() - 1); }
  void grow() {
    std::vector<std::pair<const void*, V>> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), {nullptr, V{}});
    size_ = 0;
    for (auto& [p, v] : old)
      if (p) emplace(p, std::move(v));
  }
  std::vector<std::pair<const void*, V>> slots_;
  size_t size_ = 0;
};

class Node_address_set {
 public:
  bool contains(const void* p) const {
    if (slots_.empty()) return false;
    for (size_t i = slot_of(p);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == p) return true;
      if (!slots_[i]) return false;
    }
  }
  // Empties the set, as Node_address_map::clear does.
  void clear() {
    if (size_ == 0) return;
    if (slots_.size() > Node_address_detail::max_kept_slots)
      slots_ = {};
    else
      std::fill(slots_.begin(), slots_.end(), nullptr);
    size_ = 0;
  }
  // False when p was there already.
  bool insert(const void* p) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    for (size_t i = slot_of(p);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == p) return false;
      if (!slots_[i]) {
        slots_[i] = p;
        ++size_;
        return true;
      }
    }
  }

 private:
  size_t slot_of(const void* p) const { return Node_address_detail::hash(p) & (slots_.size() - 1); }
  void grow() {
    std::vector<const void*> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), nullptr);
    size_ = 0;
    for (const void* p : old)
      if (p) insert(p);
  }
  std::vector<const void*> slots_;
  size_t size_ = 0;
};

}  // namespace zorv
