// OrderedMap: a hash map that iterates in insertion order. Replacing a value keeps the
// key's position; erasing shifts the later entries down. Use it for every table whose
// iteration order can show in an output, a numbering or a choice.
#pragma once

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorv {

template <typename K, typename V, typename Hash = std::hash<K>>
class OrderedMap {
 public:
  using Entry = std::pair<K, V>;
  using iterator = typename std::vector<Entry>::iterator;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const Entry& at_index(size_t i) const { return entries_[i]; }

  bool contains(const K& k) const { return index_.count(k) != 0; }

  const V* find(const K& k) const {
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  V* find(const K& k) {
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }

  // Inserts or replaces; a replaced key keeps its position.
  void set(const K& k, V v) {
    auto it = index_.find(k);
    if (it != index_.end()) {
      entries_[it->second].second = std::move(v);
      return;
    }
    index_.emplace(k, entries_.size());
    entries_.emplace_back(k, std::move(v));
  }

  // Inserts only when absent; returns whether it inserted.
  bool insert(const K& k, V v) {
    if (contains(k)) return false;
    set(k, std::move(v));
    return true;
  }

  // The value of k, default-constructed and appended when absent.
  V& operator[](const K& k) {
    auto it = index_.find(k);
    if (it != index_.end()) return entries_[it->second].second;
    index_.emplace(k, entries_.size());
    entries_.emplace_back(k, V());
    return entries_.back().second;
  }

  bool erase(const K& k) {
    auto it = index_.find(k);
    if (it == index_.end()) return false;
    size_t pos = it->second;
    index_.erase(it);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
    for (size_t i = pos; i < entries_.size(); ++i) index_[entries_[i].first] = i;
    return true;
  }

  void clear() {
    entries_.clear();
    index_.clear();
  }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<K, size_t, Hash> index_;
};

}  // namespace zorv
