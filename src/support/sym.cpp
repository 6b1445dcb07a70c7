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
// into a Sym, and the table outgrows the processor's near caches on large programs, so a
// slot is one word of key beside the string's address (four slots per cache line): a text of
// up to 7 bytes is its own key (its bytes, zero-padded, and its length in the top byte), so
// a hit on a short name reads the slot alone; a longer text's key is its hash, marked in the
// top byte, and the bytes are compared only when the keys agree.
struct InternTable {
  static constexpr size_t inline_max = 7;
  static constexpr uint64_t long_mark = uint64_t(0xff) << 56;
  static constexpr uint64_t low56 = ~long_mark;

  struct Slot {
    uint64_t key = 0;
    const std::string* s = nullptr;  // null: the slot is empty
  };
  static_assert(sizeof(Slot) == 16, "four slots per cache line");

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

  // A text of at most 7 bytes as one word: its bytes in order, zero-padded, and its length
  // in the top byte. Overlapping loads read the bytes without a byte loop.
  static uint64_t pack(std::string_view text) {
    const char* p = text.data();
    const size_t n = text.size();
    uint64_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
      if (n >= 4) {
        k = load4(p) | (load4(p + n - 4) << (8 * (n - 4)));
      } else if (n > 0) {
        k = uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << (8 * (n / 2)) |
            uint64_t(uint8_t(p[n - 1])) << (8 * (n - 1));
      }
    } else {
      unsigned char buf[8] = {};
      std::memcpy(buf, p, n);
      std::memcpy(&k, buf, 8);
    }
    return k | uint64_t(n) << 56;
  }

  static uint64_t mix(uint64_t h) {
    h ^= h >> 32;
    h *= 0x9e3779b97f4a7c15ull;
    return h ^ (h >> 29);
  }

  // FNV-1a over 8-byte words, then a final mix, for texts longer than a key holds.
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

  // The key of a text, and where its probe starts (from the key alone, so that growing the
  // table needs no string).
  static uint64_t key_of(std::string_view text) {
    return text.size() <= inline_max ? pack(text) : (hash_long(text) & low56) | long_mark;
  }
  static uint64_t start_of(uint64_t key) {
    return (key & long_mark) == long_mark ? key : mix(key * 0xc4ceb9fe1a85ec53ull);
  }

  void grow() {
    std::vector<Slot> old(slots.size() * 2);
    old.swap(slots);
    const size_t mask = slots.size() - 1;
    for (const Slot& e : old) {
      if (!e.s) continue;
      size_t i = start_of(e.key) & mask;
      while (slots[i].s) i = (i + 1) & mask;
      slots[i] = e;
    }
  }

  // The slot that holds text, or the empty slot where it would go; key is text's.
  Slot& slot_of(std::string_view text, uint64_t key) {
    const size_t mask = slots.size() - 1;
    const bool is_long = (key & long_mark) == long_mark;
    size_t i = start_of(key) & mask;
    for (;;) {
      Slot& e = slots[i];
      if (!e.s || (e.key == key && (!is_long || std::string_view(*e.s) == text))) return e;
      i = (i + 1) & mask;
    }
  }

  const std::string* find(std::string_view text) { return slot_of(text, key_of(text)).s; }

  const std::string* intern(std::string_view text) {
    const uint64_t key = key_of(text);
    Slot& e = slot_of(text, key);
    if (e.s) return e.s;
    const std::string* s = &storage.emplace_back(text);
    e = Slot{key, s};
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
