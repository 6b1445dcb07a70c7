// Where a piece of source text lies: positions, spans, the fabrication counter that tells
// made-up nodes apart, and the one display hook every printer of a file name goes through.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "support/packed_optional.h"
#include "support/sym.h"

namespace zorv {

// A point in a source text. `line` counts from 1 (0 marks a synthetic position);
// `col` counts characters from 0 (a UTF-8 continuation byte does not advance it).
// `offset` is a byte offset held in 32 bits: a source text must stay below
// `Position::max_text_bytes` (the readers refuse a larger one), which keeps a span at
// 40 bytes and the Core's term node within a 128-byte allocation.
struct Position {
  int32_t offset = 0;
  int32_t line = 0;
  int32_t col = 0;
  friend bool operator==(const Position&, const Position&) = default;

  static constexpr int64_t max_text_bytes = INT32_MAX;
};
static_assert(sizeof(Position) == 12);

// The file name of spans outside any file, interned once (a default span is made often).
inline Sym span_no_file() {
  static const Sym none("<none>");
  return none;
}

struct Span {
  Sym file = span_no_file();  // as handed to the lexer; "<none>" outside any file
  Position start;
  Position stop;             // just past the last character
  int64_t fabricated = 0;    // 0 for user text, else a fabrication number

  friend bool operator==(const Span&, const Span&) = default;

  static const Span none;

  // Synthetic spans that differ from each other: the fresh counter value is the
  // fabrication number, and its low 32 bits the offset.
  static Span fresh();
  static Span fresh_in(Sym file);
  // A copy of the span with a fresh fabrication number.
  static Span fabricated_at(const Span& s);
  static int64_t fabrication_mark();
  static void restore_fabrication_mark(int64_t mark);

  static bool is_synthetic(const Span& s) { return s.start.line == 0; }
  static bool is_written(const Span& s) { return s.start.line > 0 && s.fabricated == 0; }

  // The smallest span covering both; keeps a's file, fabrication number 0.
  static Span merge(const Span& a, const Span& b);
  static bool contains(const Span& outer, const Span& inner);

  static void set_display_hook(std::function<std::string(std::string_view)> hook);
  static std::string display_file(std::string_view file);
  // "%s:%d:%d-%d" on one line, "%s:%d:%d-%d:%d" across lines.
  static std::string pp(const Span& s);
  // Resets the counter and the display hook (tests only).
  static void reset_for_tests();
};

static_assert(sizeof(Span) == 40, "a span is part of every tree node: keep it at 40 bytes");

std::ostream& operator<<(std::ostream& os, const Span& s);

// A span or none, in the room of a span (std::optional<Span> would add a word, which pushes
// the tree's most common nodes, a `let` or lambda binder's name, into the allocator's next
// size class). None is a start line no span has.
template <>
struct Packed_none<Span> {
  static Span make() {
    Span s;
    s.start.line = INT32_MIN;
    return s;
  }
  static bool is(const Span& s) { return s.start.line == INT32_MIN; }
};
using Opt_span = Packed_optional<Span>;

// Hashes every field, for tables keyed by a span's structure. Inline: the checker's span
// tables hash one at every lookup.
struct Span_hash {
  size_t operator()(const Span& s) const noexcept {
    size_t h = s.file.hash();
    for (int64_t v : {int64_t(s.start.offset), int64_t(s.stop.offset), int64_t(s.start.line), int64_t(s.start.col),
                      int64_t(s.stop.line), int64_t(s.stop.col), s.fabricated})
      h = h * 1000003u ^ std::hash<int64_t>()(v);
    return h;
  }
};

// Files that belong to libraries (the Prelude, dependencies) rather than to the user.
namespace Provenance {
void mark_library(Sym file);
bool is_user_file(Sym file);
}  // namespace Provenance

namespace Unit_path {
inline bool is_sep(char c) { return c == '/'; }
// The directory in which a unit's sibling sources are looked up.
std::string source_dir(std::string_view path);
}  // namespace Unit_path

}  // namespace zorv
