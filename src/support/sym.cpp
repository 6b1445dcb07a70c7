// The process-wide intern table behind Sym. Interned strings live until the process ends.
#include "support/sym.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

namespace zorv {
namespace {

// Open addressing with linear probing. Interning is on every path that turns a written name
// into a Sym, and the table outgrows the processor's near caches on large programs, so one
// lookup should touch one cache line: a slot keeps a text of up to 15 bytes itself (its bytes,
// zero-padded, and its length), and a hit compares the slot alone without reading the string.
// Longer texts keep the hash and compare bytes only when the hashes agree.
struct InternTable {
  static constexpr size_t inline_max = 15;
  // The key of a long text: no short text packs to it (a short key's top byte is its length).
  static constexpr uint64_t long_key = ~uint64_t(0);

  struct Key {
    uint64_t lo = 0, hi = 0;
  };
  struct Slot {
    Key key;
    uint64_t hash = 0;
    const std::string* s = nullptr;  // null: the slot is empty
  };
  static_assert(sizeof(Slot) == 32, "two slots per cache line");

  std::deque<std::string> storage;  // a deque never moves its elements
  std::vector<Slot> slots = std::vector<Slot>(1024);
  size_t used = 0;
  const std::string* empty = nullptr;

  InternTable() { empty = intern(std::string_view()); }

  static uint64_t load8(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  static uint64_t load4(const char* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  }

  // A text of at most 15 bytes as two words: its bytes in order, zero-padded, and its length
  // in the top byte. Overlapping loads read the bytes without a byte loop.
  static Key pack(std::string_view text) {
    const char* p = text.data();
    const size_t n = text.size();
    Key k;
    if constexpr (std::endian::native == std::endian::little) {
      if (n >= 8) {
        k.lo = load8(p);
        if (n > 8) k.hi = load8(p + n - 8) >> (8 * (16 - n));
      } else if (n >= 4) {
        k.lo = load4(p) | (load4(p + n - 4) << (8 * (n - 4)));
      } else if (n > 0) {
        k.lo = uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << (8 * (n / 2)) |
               uint64_t(uint8_t(p[n - 1])) << (8 * (n - 1));
      }
    } else {
      unsigned char buf[16] = {};
      std::memcpy(buf, p, n);
      std::memcpy(&k.lo, buf, 8);
      std::memcpy(&k.hi, buf + 8, 8);
    }
    k.hi |= uint64_t(n) << 56;
    return k;
  }

  static uint64_t mix(uint64_t h) {
    h ^= h >> 32;
    h *= 0x9e3779b97f4a7c15ull;
    return h ^ (h >> 29);
  }

  // FNV-1a over 8-byte words, then a final mix, for texts longer than a slot holds.
  static uint64_t hash_long(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325ull ^ text.size();
    const char* p = text.data();
    size_t n = text.size();
    while (n >= 8) {
      h = (h ^ load8(p)) * 0x100000001b3ull;
      h ^= h >> 29;
      p += 8;
      n -= 8;
    }
    if (n) h = (h ^ (load8(p + n - 8) >> (8 * (8 - n)))) * 0x100000001b3ull;
    return mix(h);
  }

  static uint64_t hash_short(Key k) { return mix((k.lo ^ (k.hi * 0xff51afd7ed558ccdull)) * 0xc4ceb9fe1a85ec53ull); }

  void grow() {
    std::vector<Slot> old(slots.size() * 2);
    old.swap(slots);
    const size_t mask = slots.size() - 1;
    for (const Slot& e : old) {
      if (!e.s) continue;
      size_t i = e.hash & mask;
      while (slots[i].s) i = (i + 1) & mask;
      slots[i] = e;
    }
  }

  // The slot that holds text, or the empty slot where it would go; key and h describe text.
  Slot& slot_of(std::string_view text, Key key, uint64_t h) {
    const size_t mask = slots.size() - 1;
    const bool is_long = key.lo == long_key;
    size_t i = h & mask;
    for (;;) {
      Slot& e = slots[i];
      if (!e.s) return e;
      if (e.hash == h && e.key.lo == key.lo && e.key.hi == key.hi && (!is_long || std::string_view(*e.s) == text))
        return e;
      i = (i + 1) & mask;
    }
  }

  // The key and hash of a text.
  struct Probe {
    Key key;
    uint64_t hash;
  };
  static Probe probe(std::string_view text) {
    if (text.size() <= inline_max) {
      const Key key = pack(text);
      return {key, hash_short(key)};
    }
    return {Key{long_key, long_key}, hash_long(text)};
  }

  const std::string* find(std::string_view text) {
    const Probe p = probe(text);
    return slot_of(text, p.key, p.hash).s;
  }

  const std::string* intern(std::string_view text) {
    const Probe p = probe(text);
    Slot& e = slot_of(text, p.key, p.hash);
    if (e.s) return e.s;
    const std::string* s = &storage.emplace_back(text);
    e = Slot{p.key, p.hash, s};
    if (++used * 2 > slots.size()) grow();
    return s;
  }
};

// Built on first use: Sym constants may be made during static initialisation.
InternTable& table() {
  static InternTable* t = new InternTable();
  return *t;
}

}  // namespace

Sym::Sym() : s_(table().empty) {}
Sym::Sym(std::string_view text) : s_(table().intern(text)) {}

std::optional<Sym> Sym::find(std::string_view text) {
  const std::string* s = table().find(text);
  return s ? std::optional<Sym>(Sym(s)) : std::nullopt;
}

}  // namespace zorv
