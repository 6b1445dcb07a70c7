// OrderedMap: a hash map that iterates in insertion order. Replacing a value keeps the
// key's position; erasing shifts the later entries down. Use it for every table whose
// iteration order can show in an output, a numbering or a choice.
//
// The entries live in one vector; the index is one open-addressing array of (hash tag,
// position) slots, so a lookup reads one slot and one entry and an insertion allocates
// nothing but the vectors' growth. (A node-based index cost an allocation per entry and a
// cache miss per probe: in the checker's large tables that made time grow faster than the
// program.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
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
  // The position of k in insertion order, or size() when k is absent.
  size_t index_of(const K& k) const {
    size_t p = position(k, mix(k));
    return p == npos ? entries_.size() : p;
  }

  bool contains(const K& k) const { return position(k, mix(k)) != npos; }

  const V* find(const K& k) const {
    size_t p = position(k, mix(k));
    return p == npos ? nullptr : &entries_[p].second;
  }
  V* find(const K& k) {
    size_t p = position(k, mix(k));
    return p == npos ? nullptr : &entries_[p].second;
  }

  // Inserts or replaces; a replaced key keeps its position.
  void set(const K& k, V v) {
    auto [p, had] = claim(k, [&]() -> V&& { return std::move(v); });
    if (had) entries_[p].second = std::move(v);
  }

  // Inserts only when absent; returns whether it inserted.
  bool insert(const K& k, V v) {
    return !claim(k, [&]() -> V&& { return std::move(v); }).second;
  }

  // The value of k, default-constructed and appended when absent.
  V& operator[](const K& k) {
    return entries_[claim(k, [] { return V(); }).first].second;
  }

  bool erase(const K& k) {
    uint64_t h = mix(k);
    size_t slot = slot_of(k, h);
    if (slot == npos) return false;
    size_t pos = slots_[slot].pos;
    remove_slot(slot);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
    // Every later entry moved down one place; its slot still holds the old place.
    for (size_t i = pos; i < entries_.size(); ++i) {
      uint64_t hi = mix(entries_[i].first);
      size_t s = home(hi);
      while (slots_[s].pos != i + 1) s = (s + 1) & mask_;
      slots_[s].pos = static_cast<uint32_t>(i);
    }
    return true;
  }

  // Forgets the entries from position n on (the last ones appended), in time proportional
  // to how many go.
  void truncate(size_t n) {
    while (entries_.size() > n) {
      const size_t last = entries_.size() - 1;
      size_t s = home(mix(entries_[last].first));
      while (slots_[s].pos != last) s = (s + 1) & mask_;
      remove_slot(s);
      entries_.pop_back();
    }
  }

  // A small index is kept, emptied, for the next fill: a table cleared after each of many
  // small batches would otherwise regrow from 16 slots every time. A large one is let go.
  void clear() {
    entries_.clear();
    if (slots_.size() <= kept_slots) {
      slots_.assign(slots_.size(), Slot{});
    } else {
      slots_.clear();
      mask_ = 0;
    }
  }

 private:
  static constexpr size_t npos = static_cast<size_t>(-1);
  static constexpr uint32_t empty_slot = 0xffffffffu;
  static constexpr size_t kept_slots = 256;
  struct Slot {
    uint32_t tag = 0;               // high bits of the mixed hash
    uint32_t pos = empty_slot;      // index into entries_, or empty_slot
  };

  static constexpr uint64_t golden = 0x9E3779B97F4A7C15ull;
  // The high half gives the home slot, the low half the tag. Fibonacci hashing spreads weak
  // hashes (identity on integers, addresses) over the bits. Keys that a program reaches in
  // order are homed by runs: the run is hashed and the key lands at its place in it (0 to 7),
  // so neighbours share a cache line of slots instead of taking one each, while runs far
  // apart still scatter. Integer keys run by eights (the checker's holes and type variables
  // are numbered in sequence); a hash with `run` and `place` functions says its own runs.
  static uint64_t mix(const K& k) {
    const uint64_t h = static_cast<uint64_t>(Hash()(k));
    if constexpr (requires { Hash::run(k); Hash::place(k); }) {
      return homed(Hash::run(k), Hash::place(k), h);
    } else if constexpr (std::is_integral_v<K>) {
      return homed(h >> 3, h, h);
    } else {
      return h * golden;
    }
  }
  static uint64_t homed(uint64_t run, uint64_t place, uint64_t h) {
    const uint64_t home = (run * golden >> 32) + (place & 7);
    return home << 32 | static_cast<uint32_t>(h * golden);
  }
  size_t home(uint64_t h) const { return static_cast<size_t>(h >> 32) & mask_; }
  static uint32_t tag_of(uint64_t h) { return static_cast<uint32_t>(h); }

  // The slot holding k, or the empty slot that ends k's probe (where k would be placed).
  // The index must not be empty.
  size_t probe(const K& k, uint64_t h) const {
    uint32_t tag = tag_of(h);
    for (size_t i = home(h);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.pos == empty_slot || (s.tag == tag && entries_[s.pos].first == k)) return i;
    }
  }
  size_t slot_of(const K& k, uint64_t h) const {
    if (slots_.empty()) return npos;
    size_t i = probe(k, h);
    return slots_[i].pos == empty_slot ? npos : i;
  }
  // The position of k's entry and whether it was there; an absent k is appended with the
  // value `make()` gives, placed in the slot its one probe ended on unless the index must
  // grow first.
  template <typename Make>
  std::pair<size_t, bool> claim(const K& k, Make&& make) {
    const uint64_t h = mix(k);
    if (!slots_.empty()) {
      const size_t i = probe(k, h);
      if (slots_[i].pos != empty_slot) return {slots_[i].pos, true};
      if ((entries_.size() + 1) * 2 <= slots_.size()) {
        entries_.emplace_back(k, make());
        slots_[i] = Slot{tag_of(h), static_cast<uint32_t>(entries_.size() - 1)};
        return {entries_.size() - 1, false};
      }
    }
    append(h, k, make());
    return {entries_.size() - 1, false};
  }
  size_t position(const K& k, uint64_t h) const {
    size_t s = slot_of(k, h);
    return s == npos ? npos : slots_[s].pos;
  }

  void place(uint64_t h, uint32_t pos) {
    size_t i = home(h);
    while (slots_[i].pos != empty_slot) i = (i + 1) & mask_;
    slots_[i] = Slot{tag_of(h), pos};
  }

  void append(uint64_t h, const K& k, V v) {
    // At most half full, so probes stay short.
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    entries_.emplace_back(k, std::move(v));
    place(h, static_cast<uint32_t>(entries_.size() - 1));
  }

  void grow() {
    size_t n = slots_.empty() ? 16 : slots_.size() * 2;
    slots_.assign(n, Slot{});
    mask_ = n - 1;
    for (size_t i = 0; i < entries_.size(); ++i) place(mix(entries_[i].first), static_cast<uint32_t>(i));
  }

  // Backward-shift deletion: the slots after the hole that could live in it move back.
  void remove_slot(size_t hole) {
    size_t i = hole;
    for (;;) {
      i = (i + 1) & mask_;
      if (slots_[i].pos == empty_slot) break;
      size_t want = home(mix(entries_[slots_[i].pos].first));
      // Move slot i into the hole unless its home lies cyclically in (hole, i].
      bool stays = hole <= i ? (hole < want && want <= i) : (hole < want || want <= i);
      if (stays) continue;
      slots_[hole] = slots_[i];
      hole = i;
    }
    slots_[hole] = Slot{};
  }

  std::vector<Entry> entries_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

}  // namespace zorv
