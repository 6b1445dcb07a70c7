// Plist_chain_index: lookups by key in a persistent list of (key, value) scopes that grows
// deep (thousands of nested binders), without walking it at every lookup.
//
// It holds the entries of one list, from the node where a walk stops (`end()`: the first
// node the caller's stop test accepts) up to the list's first node, as a stack, and for each
// key the stack positions of its entries. Moving to another list that shares a tail with the
// indexed one (the body of a nested binder, a sibling branch, an enclosing scope) cuts the
// stack back to the last node they share and pushes the new entries: a move costs the
// entries it changes, not the depth. The indexed nodes are held, so their addresses stay
// theirs. An optional second key (`alias`) files entries under another name as well.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/plist.h"

namespace zorv {

template <typename K, typename V, typename Hash = std::hash<K>>
class Plist_chain_index {
 public:
  using List = PList<std::pair<K, V>>;
  using Alias = std::function<std::optional<K>(const K&)>;

  Plist_chain_index() = default;
  explicit Plist_chain_index(Alias alias) : alias_(std::move(alias)) {}

  // Indexes `list` up to the first node where `stop(node)` holds (or its end). `fresh`
  // forgets what is indexed first (the caller's stop test changed).
  template <typename Stop>
  void move_to(const List& list, Stop&& stop, bool fresh = false) {
    if (fresh) pop_to(0);
    std::vector<List> added;
    List cur = list;
    std::optional<size_t> shared;
    for (;; cur = cur.tail()) {
      if (cur.empty() || stop(cur)) break;
      if (auto it = position_.find(cur.identity()); it != position_.end()) {
        shared = it->second;
        break;
      }
      added.push_back(cur);
    }
    if (shared) {
      pop_to(*shared + 1);
    } else {
      pop_to(0);
      end_ = cur;
    }
    for (auto it = added.rbegin(); it != added.rend(); ++it) push(*it);
  }

  // The value of the innermost entry of `key`, if the indexed part binds it.
  const V* find(const K& key) const {
    auto it = by_key_.find(key);
    return it == by_key_.end() ? nullptr : &chain_[it->second.back()].head().second;
  }
  // The entries filed under `alias` key `key`, innermost first.
  std::vector<std::pair<K, V>> aliased(const K& key) const {
    std::vector<std::pair<K, V>> out;
    if (auto it = by_alias_.find(key); it != by_alias_.end())
      for (auto p = it->second.rbegin(); p != it->second.rend(); ++p) out.push_back(chain_[*p].head());
    return out;
  }
  // Where the indexed part ends: the node the stop test accepted, or the empty list.
  const List& end() const { return end_; }

 private:
  using Positions = std::unordered_map<K, std::vector<size_t>, Hash>;

  static void file(Positions& table, const K& key, size_t at) { table[key].push_back(at); }
  static void unfile(Positions& table, const K& key) {
    auto it = table.find(key);
    it->second.pop_back();
    if (it->second.empty()) table.erase(it);
  }

  void pop_to(size_t size) {
    while (chain_.size() > size) {
      const auto& head = chain_.back().head();
      unfile(by_key_, head.first);
      if (alias_)
        if (auto other = alias_(head.first)) unfile(by_alias_, *other);
      position_.erase(chain_.back().identity());
      chain_.pop_back();
    }
  }
  void push(const List& node) {
    const size_t at = chain_.size();
    position_.emplace(node.identity(), at);
    file(by_key_, node.head().first, at);
    if (alias_)
      if (auto other = alias_(node.head().first)) file(by_alias_, *other, at);
    chain_.push_back(node);
  }

  Alias alias_;
  List end_;
  std::vector<List> chain_;                               // [0] nearest end_, back() the list
  std::unordered_map<const void*, size_t> position_;      // a chain node -> its index
  Positions by_key_;                                      // a key -> its positions, innermost last
  Positions by_alias_;
};

}  // namespace zorv
