// The lookup tables the scanner derives from a syntax definition, built once per definition
// and kept in a one-entry cache.
#include <algorithm>
#include <memory>

#include "lexer/lex_state.h"
#include "lexer/lexer_globals.h"

namespace zorv::Lexer {

// --- Spelling_map ----------------------------------------------------------------------------

Spelling_map::Spelling_map(size_t initial_size) {
  // The size must stay a power of two, because slot_of masks with size minus one. For initial_size
  // 5, n goes from 8 to 16 and stops, since 16 is not below 10.
  size_t n = 8;
  while (n < initial_size * 2) n *= 2;  // at most half full
  slots_.resize(n);
}

uint64_t Spelling_map::hash_of(std::string_view s) {
  uint64_t h = hash_seed;
  for (unsigned char c : s) h = hash_step(h, c);
  return h;
}

// Linear probing: returns the slot holding the spelling, or the first unused one, where it would
// go. The loop relies on an unused slot existing, which insert ensures by growing past half full.
size_t Spelling_map::slot_of(std::string_view spelling, uint64_t h) const {
  size_t mask = slots_.size() - 1;
  size_t i = static_cast<size_t>(h) & mask;
  while (slots_[i].used && !(slots_[i].hash == h && slots_[i].key == spelling)) i = (i + 1) & mask;
  return i;
}

// Each used entry is placed again because its slot depends on the mask; the stored hashes spare
// hashing the keys anew.
void Spelling_map::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.clear();
  slots_.resize(old.size() * 2);
  for (Slot& s : old) {
    if (!s.used) continue;
    size_t i = slot_of(s.key, s.hash);
    slots_[i] = std::move(s);
  }
}

void Spelling_map::insert(std::string_view spelling, std::string_view canonical) {
  // Growing comes before the reference below is taken, since it replaces the slots. With 8 slots
  // the fifth insertion grows them: (4 + 1) * 2 = 10 > 8.
  if ((count_ + 1) * 2 > slots_.size()) grow();
  uint64_t h = hash_of(spelling);
  Slot& s = slots_[slot_of(spelling, h)];
  if (!s.used) {
    s.used = true;
    s.hash = h;
    s.key = std::string(spelling);
    ++count_;
  }
  // Also runs for a known spelling, so the last insertion wins.
  s.value = Token_text(canonical);
}

void Spelling_map::insert_if_absent(std::string_view spelling, std::string_view canonical) {
  if (!contains(spelling)) insert(spelling, canonical);
}

// h must equal hash_of(spelling); the scanner folds it in byte by byte. The pointer holds until an
// insertion grows the map.
const Token_text* Spelling_map::find(std::string_view spelling, uint64_t h) const {
  const Slot& s = slots_[slot_of(spelling, h)];
  return s.used ? &s.value : nullptr;
}

// --- builders ----------------------------------------------------------------------------------

namespace {

// match_spelling takes the first hit, so ":=" has to precede ":". The stable sort keeps equal
// lengths in listing order, which settles duplicates.
void sort_longest_first(Spellings& list) {
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return a.first.size() > b.first.size();
  });
}

void mark_first_bytes(Byte_flags& flags, const Spellings& list) {
  for (const auto& [spelling, canonical] : list) {
    if (spelling.empty()) {
      // An empty spelling sets every flag, yet buckets_of files none, so match_spelling cannot
      // return it.
      flags.fill(true);
    } else {
      flags[static_cast<unsigned char>(spelling[0])] = true;
    }
  }
}

// Indices are added in ascending order, so each bucket keeps the list's order. They are positions:
// reordering the list afterwards would make them point at other spellings.
Spelling_buckets buckets_of(const Spellings& list) {
  Spelling_buckets b;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].first.empty()) b[static_cast<unsigned char>(list[i].first[0])].push_back(static_cast<uint32_t>(i));
  }
  return b;
}

}  // namespace

Spellings build_symbol_list(const Syntax_def& syntax) {
  Spellings list;
  for (const auto& [symbol, alternatives] : syntax.symbols) {
    list.emplace_back(symbol, symbol);
    for (const auto& alt : alternatives) list.emplace_back(alt, symbol);
  }
  sort_longest_first(list);
  return list;
}

void build_delimiter_set(const Syntax_def& syntax, LexTables& t) {
  for (const auto& d : syntax.delimiters) {
    t.delimiter_set.insert(d, d);
    if (d.size() == 1) {
      // Only one-byte delimiters get the direct path in dispatch; try_spellings looks up the
      // others in the set.
      t.delimiter_bytes[static_cast<unsigned char>(d[0])] = true;
      t.delimiter_texts[static_cast<unsigned char>(d[0])] = Token_text(d);
    }
  }
}

Spellings build_op_alias_list(const Syntax_def& syntax) {
  Spellings list(syntax.operator_aliases.begin(), syntax.operator_aliases.end());
  sort_longest_first(list);
  return list;
}

Spellings build_kw_alt_list(const Syntax_def& syntax) {
  Spellings list;
  for (const auto& [keyword, alternatives] : syntax.keywords) {
    for (const auto& alt : alternatives) {
      if (alt.empty()) continue;
      unsigned char c = static_cast<unsigned char>(alt[0]);
      bool ascii_letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (ascii_letter || c == '_') continue;  // found through keyword_map
      list.emplace_back(alt, keyword);
    }
  }
  sort_longest_first(list);
  return list;
}

void build_op_chars(const Syntax_def& syntax, LexTables& t) {
  for (unsigned char c : syntax.operator_chars.ascii) t.operator_bytes[c] = true;
}

void build_keyword_map(const Syntax_def& syntax, LexTables& t) {
  for (const auto& [keyword, alternatives] : syntax.keywords) {
    t.keyword_map.insert(keyword, keyword);
    // Insertion overwrites, so when two keywords share a spelling the later one wins, unlike in
    // symbol_map.
    for (const auto& alt : alternatives) t.keyword_map.insert(alt, keyword);
  }
}

LexTables build_tables(const Syntax_def& syntax) {
  LexTables t;
  t.symbol_spellings = build_symbol_list(syntax);
  // For a spelling listed twice, the entry earlier in the sorted list wins.
  for (const auto& [spelling, canonical] : t.symbol_spellings)
    t.symbol_map.insert_if_absent(spelling, canonical);
  build_delimiter_set(syntax, t);
  t.alias_spellings = build_op_alias_list(syntax);
  t.keyword_alt_spellings = build_kw_alt_list(syntax);
  build_op_chars(syntax, t);
  build_keyword_map(syntax, t);
  mark_first_bytes(t.spelling_first_bytes, t.keyword_alt_spellings);
  mark_first_bytes(t.spelling_first_bytes, t.alias_spellings);
  mark_first_bytes(t.spelling_first_bytes, t.symbol_spellings);
  t.symbol_buckets = buckets_of(t.symbol_spellings);
  t.alias_buckets = buckets_of(t.alias_spellings);
  t.keyword_alt_buckets = buckets_of(t.keyword_alt_spellings);
  const CommentMarks& m = syntax.comments;
  for (const std::string* mark : {&m.line, &m.block_open, &m.doc_line_alt}) {
    if (!mark->empty()) t.comment_first_bytes[static_cast<unsigned char>((*mark)[0])] = true;
  }
  return t;
}

// Another serial replaces the cached tables and ends the life of references handed out before, so
// lex_region's pointer relies on no other definition being requested during its scan.
const LexTables& tables_of(const Syntax_def& syntax) {
  Globals& g = globals();
  if (!g.tables || g.tables_serial != syntax.serial) {
    g.tables = std::make_unique<LexTables>(build_tables(syntax));
    g.tables_serial = syntax.serial;
  }
  return *g.tables;
}

}  // namespace zorv::Lexer
