// Declaration slices, blanking, interface digests and reuse tables.
#include "pipeline/decl_reuse.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "common/content_memo.h"
#include "common/qname.h"

namespace zorv::Decl_reuse {

// Works out, from a file's text and its parsed declarations, which declarations a later
// compilation can reuse and which names an edit affects. table_of parses a text once and memoises
// an interface digest together with the reusable declarations, their exact text and their
// positions. interface_of and touched_names both leave out the equations of signed definitions:
// the first gives a digest to compare, the second the names that changed. The code rests on byte
// offsets into the text, which slice cuts by and blank_ranges preserves. The memo of tables is the
// shared state and lasts until reset_memo.
ZORV_SPECIAL_MEMBERS_DEFAULTED(ReuseTable)

using namespace Surface;

namespace {

// Keyed by file name, a NUL, then the raw MD5 of the text, so an edited text misses its old entry.
struct Reuse_memo_state {
  std::unordered_map<std::string, ReuseTable> tables;
};
Reuse_memo_state& reuse_memo() {
  static Reuse_memo_state s;
  return s;
}

// Looks beneath `pub` wrappers. With SIG true it names signatures alone, with SIG false equations
// alone; other declarations give nothing, which table_of uses to end a run of equations.
std::optional<std::string> reuse_decl_name(const SurfaceDecl& d, bool sig) {
  const SurfaceDecl u = unwrap_pub(d);
  if (sig) {
    if (auto* s = std::get_if<DSig>(&u->desc)) return s->name.text;
  } else if (auto* e = std::get_if<DEquation>(&u->desc)) {
    return e->name.text;
  }
  return std::nullopt;
}

std::set<std::string> signed_names_of(const std::vector<SurfaceDecl>& decls) {
  std::set<std::string> out;
  for (const auto& d : decls)
    if (auto n = reuse_decl_name(d, true)) out.insert(*n);
  return out;
}

}  // namespace

std::string md5_hex(std::string_view text) {
  static const char* digits = "0123456789abcdef";
  const std::string raw = Content_memo::md5(text);
  std::string out;
  out.reserve(32);
  for (unsigned char c : raw) {
    // High half of the byte first: 0x3f gives "3f", and the 16 bytes of the digest give 32
    // characters.
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Ranges are half-open byte offsets, clamped to the text. Line breaks stay and each other byte
// becomes one space, so the offsets and lines of what remains do not move: blanking (1, 4) in
// "ab\ncd" gives "a \n d".
std::string blank_ranges(const std::string& text, const std::vector<std::pair<int64_t, int64_t>>& ranges) {
  if (ranges.empty()) return text;
  std::string out = text;
  const int64_t n = static_cast<int64_t>(out.size());
  for (const auto& [start, stop] : ranges) {
    const int64_t hi = std::min(n, stop);
    // Without a branch, so that the loop runs a vector of bytes at a time.
    char* p = out.data();
    for (int64_t i = std::max<int64_t>(0, start); i < hi; ++i) p[i] = p[i] == '\n' ? '\n' : ' ';
  }
  return out;
}

std::string blank_range(const std::string& text, int64_t start, int64_t stop) {
  return blank_ranges(text, {{start, stop}});
}

SurfaceDecl unwrap_pub(const SurfaceDecl& d) {
  SurfaceDecl cur = d;
  while (auto* p = std::get_if<DPub>(&cur->desc)) cur = p->inner;
  return cur;
}

// The stop offset is exclusive, so a start equal to the stop gives an empty string, not a failure.
// A negative start, a stop before the start or a stop past the end of TEXT gives nothing.
std::optional<std::string> slice(std::string_view text, const SurfaceDecl& d) {
  const int64_t start = d->span.start.offset, stop = d->span.stop.offset;
  if (start < 0 || stop < start || stop > static_cast<int64_t>(text.size())) return std::nullopt;
  return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(stop - start)));
}

std::string interface_of(std::string_view text, const std::vector<SurfaceDecl>& decls) {
  // With no declarations there are no pieces to join, so the whole text stands for the interface.
  if (decls.empty()) return md5_hex(text);
  const std::set<std::string> signed_names = signed_names_of(decls);
  std::string joined;
  bool first = true;
  for (const auto& d : decls) {
    // The equations of an unsigned definition stay in the digest: no signature states its type, so
    // an edit of its body may change what its users see.
    if (auto n = reuse_decl_name(d, false); n && signed_names.count(*n)) continue;
    // When no slice can be taken, the piece is a digest of the whole text, so that an edit
    // anywhere in the file changes the interface.
    std::string piece;
    if (auto s = slice(text, d)) piece = *s;
    else piece = "\x01" + md5_hex(text);
    // The NUL marks where a piece ends; without it, "ab" then "c" would give the same digest as
    // "a" then "bc".
    if (!first) joined += '\0';
    joined += piece;
    first = false;
  }
  return md5_hex(joined);
}

ReuseTable table_of(const Decl_parser& parse, const std::string& file, const std::string& text) {
  std::string key = file;
  key += '\0';
  key += Content_memo::md5(text);
  auto& memo = reuse_memo().tables;
  if (auto it = memo.find(key); it != memo.end()) return it->second;

  const std::vector<SurfaceDecl> decls = parse(file, text);
  ReuseTable table;
  table.digest = interface_of(text, decls);
  const int64_t len = static_cast<int64_t>(text.size());

  OrderedMap<std::string, Span> sig_spans;
  for (const auto& d : decls)
    if (auto n = reuse_decl_name(d, true)) sig_spans.insert(*n, d->span);

  // Runs of consecutive equations of one name: (first decl, last decl) per run.
  OrderedMap<std::string, std::vector<std::pair<SurfaceDecl, SurfaceDecl>>> runs;
  std::optional<std::string> remembered;
  for (const auto& d : decls) {
    auto n = reuse_decl_name(d, false);
    if (!n) {
      // A declaration that is not an equation ends the run, so equations of one name on both sides
      // of it make two runs.
      remembered.reset();
      continue;
    }
    if (!runs.contains(*n)) runs.set(*n, {});
    auto& list = *runs.find(*n);
    // Only the end of the current run moves; the first and last declarations are enough to give
    // the byte range of the whole run.
    if (remembered && *remembered == *n) list.back().second = d;
    else list.emplace_back(d, d);
    remembered = *n;
  }
  for (const auto& [name, rs] : runs) {
    const Span* sig = sig_spans.find(name);
    // The signature fixes the type that users see whatever the body holds, and a single run is
    // needed because one byte range must cover all the equations.
    if (rs.size() != 1 || !sig) continue;
    const Position start = rs[0].first->span.start, stop = rs[0].second->span.stop;
    if (!(0 <= start.offset && start.offset < stop.offset && stop.offset <= len)) continue;
    // The anchor is the signature's span, while start and stop enclose the equations. The text
    // also holds what lies between two equations, so a comment changed there counts as an edit.
    table.reusable.set(name, ReusableDecl{*sig, start, stop,
                                          text.substr(static_cast<size_t>(start.offset),
                                                      static_cast<size_t>(stop.offset - start.offset)),
                                          true});
  }

  struct Impl_entry {
    bool reusable;
    int64_t outer, inner;
    ReusableDecl decl;
  };
  OrderedMap<std::string, Impl_entry> impls;
  for (const auto& d : decls) {
    const SurfaceDecl u = unwrap_pub(d);
    auto* im = std::get_if<DImpl>(&u->desc);
    if (!im) continue;
    const int64_t start = u->span.start.offset;
    // The header stops where the first declaration of the body starts; with an empty body it is
    // the whole declaration.
    const int64_t stop = im->decl.body.empty() ? u->span.stop.offset : im->decl.body.front()->span.start.offset;
    const auto whole = slice(text, d);
    if (!whole || !(0 <= start && start <= stop && stop <= len)) continue;
    std::string header;
    std::string word;
    // Joins words with single spaces so that layout does not alter the key: "a  b\n c" gives "a b
    // c".
    auto flush = [&] {
      if (word.empty()) return;
      if (!header.empty()) header += ' ';
      header += word;
      word.clear();
    };
    for (int64_t i = start; i < stop; ++i) {
      const char c = text[static_cast<size_t>(i)];
      if (c == '\n' || c == '\t' || c == '\r' || c == ' ') flush();
      else word += c;
    }
    flush();
    // The NUL keeps these keys apart from the definition names that share the table.
    std::string k = "implementation";
    k += '\0';
    k += header;
    if (Impl_entry* seen = impls.find(k)) {
      // Two implementations with the same header share a key, so neither can be reused. The marked
      // entry stays in place so that a third one is caught as well.
      seen->reusable = false;
      continue;
    }
    impls.set(k, Impl_entry{true, d->span.start.offset, start,
                            ReusableDecl{d->span, d->span.start, d->span.stop, *whole, false}});
  }
  for (const auto& [k, e] : impls) {
    if (!e.reusable) continue;
    table.reusable.set(k, e.decl);
    // Both offsets lead to the key, since a lookup may start from the `pub` wrapper or from the
    // declaration inside it. Without a wrapper they are equal.
    table.impl_offsets.set(e.outer, k);
    table.impl_offsets.set(e.inner, k);
  }
  // The memo is emptied once it holds 257 tables. Callers receive copies, so their tables survive
  // this.
  if (memo.size() > 256) memo.clear();
  memo.emplace(key, table);
  return table;
}

namespace {

// Each word of TEXT: a run of name bytes (a dotted name gives each of its parts), or a run of
// operator bytes, taken whole as the lexer takes them.
template <typename F>
void each_word(std::string_view text, const F& on) {
  // ON receives each word and returns true to stop the scan. The dot is an operator byte, so "A.f"
  // gives "A", "." and "f".
  auto name_byte = [](unsigned char c) { return Qname::is_ident_char(c); };
  auto op_byte = [](char c) { return c != 0 && std::string_view("!#$%&*+./<=>?@\\^|-~:").find(c) != std::string_view::npos; };
  for (size_t i = 0; i < text.size();) {
    size_t j = i;
    if (name_byte(static_cast<unsigned char>(text[i]))) {
      while (j < text.size() && name_byte(static_cast<unsigned char>(text[j]))) ++j;
    } else if (op_byte(text[i])) {
      while (j < text.size() && op_byte(text[j])) ++j;
    } else {
      ++i;
      continue;
    }
    if (on(text.substr(i, j - i))) return;
    i = j;
  }
}

// One interface item of a text: its text and the names it declares; `known` false for a kind
// whose effects on the rest of the file names alone do not follow.
struct Interface_item {
  std::string text;
  std::vector<std::string> names;
  bool known = true;
};

// Nothing when a declaration's slice cannot be taken.
std::optional<std::vector<Interface_item>> interface_items(std::string_view text, const std::vector<SurfaceDecl>& decls) {
  const std::set<std::string> signed_names = signed_names_of(decls);
  std::vector<Interface_item> out;
  for (const auto& d : decls) {
    const SurfaceDecl u = unwrap_pub(d);
    Interface_item item;
    if (auto s = slice(text, d)) item.text = *s;
    else return std::nullopt;
    if (const auto* sig = std::get_if<DSig>(&u->desc)) {
      item.names.push_back(sig->name.text);
    } else if (const auto* eq = std::get_if<DEquation>(&u->desc)) {
      if (signed_names.count(eq->name.text)) continue;
      item.names.push_back(eq->name.text);
    } else if (const auto* data = std::get_if<DData>(&u->desc)) {
      item.names.push_back(data->name.text);
      // Constructors belong to the item of their data type: when the type's text differs, all of
      // these names are touched together.
      for (const ConDef& c : data->cons) item.names.push_back(c.name.text);
    } else if (const auto* alias = std::get_if<DTypeAlias>(&u->desc)) {
      item.names.push_back(alias->name.text);
    } else {
      // No names are recorded, so touched_names gives up if such an item differs.
      item.known = false;
    }
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

std::set<std::string> unsigned_names(const std::vector<SurfaceDecl>& decls) {
  const std::set<std::string> signed_names = signed_names_of(decls);
  std::set<std::string> out;
  for (const auto& d : decls)
    if (auto n = reuse_decl_name(d, false); n && !signed_names.count(*n)) out.insert(*n);
  return out;
}

bool mentions_any(std::string_view text, const std::set<std::string>& names) {
  if (names.empty()) return false;
  bool found = false;
  // The value of the assignment is also the stop signal: the scan ends at the first match.
  each_word(text, [&](std::string_view w) { return found = names.count(std::string(w)) != 0; });
  return found;
}

std::optional<std::set<std::string>> touched_names(std::string_view old_text, const std::vector<SurfaceDecl>& old_decls,
                                                   std::string_view new_text, const std::vector<SurfaceDecl>& new_decls) {
  const auto was_items = interface_items(old_text, old_decls);
  const auto now_items = interface_items(new_text, new_decls);
  if (!was_items || !now_items) return std::nullopt;
  const std::vector<Interface_item>& was = *was_items;
  const std::vector<Interface_item>& now = *now_items;
  // The items of each text the other does not hold as they are (as many times).
  std::map<std::string, int> count;
  // Items are paired by exact text, with a count for repeats: an item held twice by the old text
  // and once by the new leaves one over, which counts as removed.
  for (const Interface_item& i : was) ++count[i.text];
  std::set<std::string> touched;
  auto changed = [&](const Interface_item& i) {
    if (!i.known) return false;
    touched.insert(i.names.begin(), i.names.end());
    return true;
  };
  for (const Interface_item& i : now) {
    auto it = count.find(i.text);
    if (it != count.end() && it->second > 0) --it->second;
    else if (!changed(i)) return std::nullopt;
  }
  for (const Interface_item& i : was) {
    // The entry exists, since the first loop counted each old item. A count still above zero means
    // an item without a partner in the new text.
    auto it = count.find(i.text);
    if (it->second > 0) {
      --it->second;
      if (!changed(i)) return std::nullopt;
    }
  }
  // What is built on a touched name is touched in turn.
  for (bool grew = true; grew;) {
    grew = false;
    for (const Interface_item& i : now) {
      // Items whose names are all touched have nothing to add. Those of an unknown kind are passed
      // over too, as all_of is true on their empty list. Each further pass needs a new name, so
      // the loop ends.
      if (std::all_of(i.names.begin(), i.names.end(), [&](const std::string& n) { return touched.count(n) != 0; }))
        continue;
      if (!mentions_any(i.text, touched)) continue;
      // If `a` was edited and `b` mentions it, `b` joins here; another pass then catches a `c`
      // that mentions `b` but stands before it in the file.
      touched.insert(i.names.begin(), i.names.end());
      grew = true;
    }
  }
  return touched;
}

size_t memo_size() { return reuse_memo().tables.size(); }
void reset_memo() { reuse_memo().tables.clear(); }

}  // namespace zorv::Decl_reuse
