// The scanner's working parts: the lookup tables derived once from a syntax definition, the
// state of one scan, and the primitives every recogniser moves through. Public so that the
// recognisers in the lexer's other files and the tests can reach them; callers outside the
// lexer use lexer.h.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/span.h"
#include "errors/diagnostic.h"
#include "lexer/token.h"
#include "syntax_def/syntax_def.h"

namespace zorv::Lexer {

// A small open-addressing table from a spelling to its canonical text. The scanner looks
// up every identifier it reads, so lookups take a string_view and allocate nothing; the
// canonical text is kept interned, so the token made from it needs no interning of its own.
class Spelling_map {
 public:
  explicit Spelling_map(size_t initial_size);
  // Enters the pair, replacing the value of an equal spelling.
  void insert(std::string_view spelling, std::string_view canonical);
  // Enters the pair only when the spelling is not there yet.
  void insert_if_absent(std::string_view spelling, std::string_view canonical);
  const Token_text* find(std::string_view spelling) const { return find(spelling, hash_of(spelling)); }
  // With the spelling's hash_of already computed: one word looked up in two maps is hashed once.
  const Token_text* find(std::string_view spelling, uint64_t hash) const;
  static uint64_t hash_of(std::string_view s);
  // hash_of one byte at a time (FNV-1a: spellings are short), for a scan that folds the
  // bytes of a word as it reads them.
  static constexpr uint64_t hash_seed = 1469598103934665603ull;
  static constexpr uint64_t hash_step(uint64_t h, unsigned char c) { return (h ^ c) * 1099511628211ull; }
  bool contains(std::string_view spelling) const { return find(spelling) != nullptr; }
  size_t size() const { return count_; }

 private:
  struct Slot {
    uint64_t hash = 0;
    bool used = false;
    std::string key;
    Token_text value;
  };
  size_t slot_of(std::string_view spelling, uint64_t h) const;
  void grow();
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

using Spellings = std::vector<std::pair<std::string, Token_text>>;  // (spelling, canonical)
using Byte_flags = std::array<bool, 256>;
// For each first byte, the positions in a spelling list of its non-empty spellings that
// start with that byte, in list order (so still longest first).
using Spelling_buckets = std::array<std::vector<uint32_t>, 256>;

struct LexTables {
  Spelling_map keyword_map{64};
  Spellings symbol_spellings;  // longest first, stable
  Spelling_map symbol_map{32};
  Spellings alias_spellings;        // (alias, canonical operator), longest first
  Spellings keyword_alt_spellings;  // (alternative, keyword) not starting like an identifier
  Spelling_map delimiter_set{16};
  Byte_flags delimiter_bytes{};
  std::array<Token_text, 256> delimiter_texts{};  // the one-byte delimiters' texts, interned once
  Byte_flags operator_bytes{};
  Byte_flags spelling_first_bytes{};
  // Not part of the dispatch proper: the first bytes of the non-empty comment marks, so that
  // the comment recognisers, tried at every position, cost one lookup where nothing opens.
  Byte_flags comment_first_bytes{};
  // Not part of the dispatch proper either: the spelling lists by first byte, so that a
  // match tries only the spellings that can start here.
  Spelling_buckets symbol_buckets;
  Spelling_buckets alias_buckets;
  Spelling_buckets keyword_alt_buckets;
};

// Builders; build_tables calls the others.
LexTables build_tables(const Syntax_def& syntax);
Spellings build_symbol_list(const Syntax_def& syntax);
void build_delimiter_set(const Syntax_def& syntax, LexTables& t);
Spellings build_op_alias_list(const Syntax_def& syntax);
Spellings build_kw_alt_list(const Syntax_def& syntax);
void build_op_chars(const Syntax_def& syntax, LexTables& t);
void build_keyword_map(const Syntax_def& syntax, LexTables& t);

// The tables of a syntax definition, rebuilt only when a definition other than the last
// one is used (told apart by its serial number, never by its address).
const LexTables& tables_of(const Syntax_def& syntax);

// Asked at the start of each line reached between tokens; true stops the scan there.
using Halt = std::function<bool(int64_t offset)>;

struct RegionResult {
  std::vector<Token> tokens;
  std::vector<Diagnostic> diagnostics;  // in the order reported
  std::vector<Span> comments;           // skipped stretches, in text order
  int64_t end_offset = 0;
  // The start offset, then the offset after every Newline emitted outside interpolations.
  std::vector<int64_t> line_starts;
};

// The names (or operators) one scan has met, each with the token it made: a program reads
// the same few thousand names many times over, and each later reading costs one probe here
// instead of the keyword and symbol maps and the interning of its text. The keys view the
// scanned text, which outlives the scan.
class Word_memo {
 public:
  enum class Kind : uint8_t { keyword, symbol, upper, ident, op };
  struct Entry {
    uint64_t hash = 0;
    std::string_view key;  // empty: a free slot (a word has at least one byte)
    Token_text text;
    Kind kind = Kind::ident;
  };
  // The entry of the word, or nullptr when it has not been met.
  const Entry* find(std::string_view word, uint64_t hash) const {
    if (slots_.empty()) return nullptr;
    const Entry& e = slots_[slot_of(word, hash)];
    return e.key.empty() ? nullptr : &e;
  }
  // Enters a word that find did not know.
  void insert(std::string_view word, uint64_t hash, Kind kind, const Token_text& text);

 private:
  size_t slot_of(std::string_view word, uint64_t hash) const {
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    while (!slots_[i].key.empty() && !(slots_[i].hash == hash && same(slots_[i].key, word))) i = (i + 1) & mask;
    return i;
  }
  // In line, byte by byte: a word is a few bytes, and a library call for each costs more.
  static bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
      if (a[k] != b[k]) return false;
    return true;
  }
  std::vector<Entry> slots_;
  size_t count_ = 0;
};

struct LexState {
  std::string_view text;
  Sym file;
  int64_t end = 0;
  int64_t pos = 0;
  int32_t line = 1;
  int64_t line_start = 0;
  int32_t col = 0;
  const Syntax_def* syntax = nullptr;
  const LexTables* tables = nullptr;
  std::vector<Token> tokens;
  std::vector<Diagnostic> diagnostics;
  std::vector<Span> comments;
  std::vector<int> interp_depths;  // "{" still open inside each open interpolation
  bool dialect = false;
  std::vector<int64_t> line_starts;
  Word_memo names;      // identifiers, keywords and word symbols
  Word_memo operators;  // operator runs

  unsigned char byte_at(int64_t i) const { return static_cast<unsigned char>(text[i]); }
  unsigned char cur() const { return byte_at(pos); }
};

// --- primitives -------------------------------------------------------------------------

inline Position make_pos(const LexState& st) { return Position{static_cast<int32_t>(st.pos), st.line, st.col}; }
Span make_span(const LexState& st, const Position& start);

// One byte forward, keeping line and column right; nothing at the end.
inline void advance(LexState& st) {
  if (st.pos >= st.end) return;
  unsigned char c = st.cur();
  if (c == '\n') {
    ++st.line;
    st.line_start = st.pos + 1;
    st.col = 0;
  } else if ((c & 0xC0) != 0x80) {
    ++st.col;
  }
  ++st.pos;
}
// n bytes forward through advance.
void advance_by(LexState& st, int64_t n);
// n bytes forward over text known to hold no line feed.
void advance_in_line(LexState& st, int64_t n);

// Adds a token of the given kind, or case of a kind, spanning start to here.
template <typename K>
inline void emit(LexState& st, K&& kind, const Position& start) {
  st.tokens.emplace_back(std::forward<K>(kind), make_span(st, start));
}
// Reports E0001 with the key and slots, spanning start to here.
void emit_diag(LexState& st, std::string key, Slots slots, const Position& start);
// Reports the warning W0012 with the key, over the given span.
void emit_warning(LexState& st, std::string key, const Span& span);

// The first offset from FROM on that does not hold a space (END when all do), read eight
// bytes at a time: a blanked declaration is a run of spaces as long as its text.
inline int64_t end_of_spaces(std::string_view text, int64_t from, int64_t end) {
  constexpr uint64_t spaces = 0x2020202020202020ull;
  while (from + 8 <= end) {
    uint64_t word;
    std::memcpy(&word, text.data() + from, sizeof word);
    if (const uint64_t differs = word ^ spaces) {
      if constexpr (std::endian::native == std::endian::little) return from + (std::countr_zero(differs) >> 3);
      break;
    }
    from += 8;
  }
  while (from < end && text[size_t(from)] == ' ') ++from;
  return from;
}

// Whether `lit` occurs in text at byte i and ends at or before `end`.
inline bool at(std::string_view text, int64_t end, int64_t i, std::string_view lit) {
  const int64_t n = static_cast<int64_t>(lit.size());
  if (i < 0 || i + n > end || static_cast<size_t>(i + n) > text.size()) return false;
  // In line, byte by byte: the literals are marks and spellings of a few bytes, most of them
  // refused at the first byte, where a library comparison would cost more than the bytes.
  const char* p = text.data() + i;
  for (int64_t k = 0; k < n; ++k)
    if (p[k] != lit[static_cast<size_t>(k)]) return false;
  return true;
}
inline bool starts_with(const LexState& st, std::string_view lit) {
  return at(st.text, st.end, st.pos, lit);
}

struct Peeked {
  int32_t cp;
  int32_t length;
};
// The UTF-8 character at the current position without moving, or nothing at the end or on
// a malformed sequence (overlong forms and surrogates pass).
std::optional<Peeked> utf8_peek(const LexState& st);
// The first symbol spelling (longest first) occurring at the current position.
const std::pair<std::string, Token_text>* try_match_symbol(const LexState& st);

// --- character classes --------------------------------------------------------------------

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ident_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool is_ident_continue(unsigned char c) {
  return is_ident_start(c) || is_digit(c) || c == '\'';
}
bool is_ident_start_cp(int32_t cp);
bool is_ident_continue_cp(int32_t cp);
inline bool cp_is_upper(int32_t cp) { return cp >= 'A' && cp <= 'Z'; }
inline bool is_op_char(const LexState& st, unsigned char c) { return st.tables->operator_bytes[c]; }

// --- recognisers ----------------------------------------------------------------------------

void scan_ident_or_keyword(LexState& st);
void scan_operator(LexState& st);
void scan_backtick(LexState& st);

// Literals.
void scan_number(LexState& st);
bool int_lexeme_valid(std::string_view lexeme);
bool float_lexeme_valid(std::string_view lexeme);
void scan_char_literal(LexState& st);
std::optional<int32_t> scan_escape(LexState& st);
std::optional<int32_t> decode_utf8_char(LexState& st);
enum class Chunk_end { Closed, Interpolation, Unterminated };
Chunk_end scan_string_chunk(LexState& st, std::string& buffer, const Position& chunk_start);
void scan_string_literal(LexState& st);
void resume_interp_string(LexState& st);
void scan_multiline_string(LexState& st);
int64_t multiline_body_start(std::string_view text, int64_t end, int64_t offset);
using Byte_ranges = std::vector<std::pair<int64_t, int64_t>>;  // [start, stop) pairs
Byte_ranges multiline_pieces(std::string_view text, int64_t body_start, int64_t body_end);

// Skipped stretches: headings, worksheet lines, dialect directives, comments.
bool try_skip_heading(LexState& st);
bool try_skip_worksheet(LexState& st);
bool try_skip_directive(LexState& st);
bool try_skip_comment(LexState& st);
void skip_line_comment(LexState& st);
void skip_block_comment(LexState& st, std::string_view open, std::string_view close);
struct Block_extent {
  int64_t end;
  bool closed;
  Byte_ranges pairs;  // (opening offset, offset past the closing mark), ascending
};
Block_extent block_extent(std::string_view text, int64_t end, int64_t start, std::string_view open,
                          std::string_view close);
void skip_directive(LexState& st);
std::string_view directive_head(const LexState& st);
bool at_line_indent(const LexState& st);
int64_t dash_end(const LexState& st);
bool opens_heading(std::string_view marker, std::string_view text, int64_t end, int64_t offset);

}  // namespace zorv::Lexer
