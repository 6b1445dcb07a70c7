// The process-wide intern table behind Sym. Interned strings live until the process ends.
#include "support/sym.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace zorv {
namespace {

// Open addressing with linear probing; a slot keeps the string's hash beside its address,
// so a probe compares bytes only when the hashes agree. Interning is on every path that
// turns a written name into a Sym, so one lookup should touch as little memory as it can.
struct InternTable {
  struct Slot {
    uint64_t hash = 0;
    const std::string* s = nullptr;
  };
  std::deque<std::string> storage;  // a deque never moves its elements
  std::vector<Slot> slots = std::vector<Slot>(1024);
  size_t used = 0;

  // FNV-1a over 8-byte words, then a final mix: names are short, so this beats a
  // general-purpose hash on the lengths that occur.
  static uint64_t hash_of(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325ull ^ text.size();
    const char* p = text.data();
    size_t n = text.size();
    while (n >= 8) {
      uint64_t w;
      __builtin_memcpy(&w, p, 8);
      h = (h ^ w) * 0x100000001b3ull;
      h ^= h >> 29;
      p += 8;
      n -= 8;
    }
    uint64_t w = 0;
    __builtin_memcpy(&w, p, n);
    h = (h ^ w) * 0x100000001b3ull;
    h ^= h >> 32;
    h *= 0x9e3779b97f4a7c15ull;
    return h ^ (h >> 29);
  }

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

  // The slot that holds text, or the empty slot where it would go.
  Slot& slot_of(std::string_view text, uint64_t h) {
    const size_t mask = slots.size() - 1;
    size_t i = h & mask;
    for (;;) {
      Slot& e = slots[i];
      if (!e.s || (e.hash == h && std::string_view(*e.s) == text)) return e;
      i = (i + 1) & mask;
    }
  }

  const std::string* find(std::string_view text) { return slot_of(text, hash_of(text)).s; }

  const std::string* intern(std::string_view text) {
    const uint64_t h = hash_of(text);
    Slot& e = slot_of(text, h);
    if (e.s) return e.s;
    const std::string* s = &storage.emplace_back(text);
    e = Slot{h, s};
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

Sym::Sym() : Sym(std::string_view()) {}
Sym::Sym(std::string_view text) : s_(table().intern(text)) {}

std::optional<Sym> Sym::find(std::string_view text) {
  const std::string* s = table().find(text);
  return s ? std::optional<Sym>(Sym(s)) : std::nullopt;
}

}  // namespace zorv
