// Hover and go-to-definition at a cursor: the name under it described as one of the symbol
// answers, looked up in the file's symbol index, the Prelude's, the project files and the
// libraries. Hover reads tokens and the tolerant parse; definition reads the word around
// the cursor from the raw text and parses only to recognise local binders.
#include <algorithm>

#include "analysis/analysis.h"

namespace zorv::Analysis {

namespace {

// Only ASCII counts here, so def_at answers nothing when the cursor is on a byte of a multi-byte
// character. The dot is left out too; def_at adds it itself where it wants dotted names.
bool is_word_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '\'';
}

// The operator bytes of a word at the cursor (the dot is not one of them).
bool is_cursor_op_byte(char c) {
  // def_at grows an operator word with this set, and def_global uses the same set to tell
  // operators from names, so the two stay in agreement.
  static constexpr std::string_view ops = "!#$%&*+/<=>?\\^|-~:@";
  return ops.find(c) != std::string_view::npos;
}

// The file's own definition wins over the Prelude's. An empty result is not a final answer: it
// lets each caller go on to its own next place to look.
std::optional<std::string> index_answer(const SymbolIndex& file, const SymbolIndex& prelude, const DocOverride* doc_for,
                                        const std::string& n, std::string_view prelude_kind) {
  if (auto it = file.find(n); it != file.end()) return sym_json(doc_for, "file", n, it->second);
  if (auto it = prelude.find(n); it != prelude.end()) return sym_json(doc_for, prelude_kind, n, it->second);
  return std::nullopt;
}

// "A.B.f" splits into "A.B" and "f". Without a dot both functions return the whole name (npos + 1
// wraps to 0), so callers check for a dot first.
std::string_view before_last_dot(std::string_view n) { return n.substr(0, n.rfind('.')); }
std::string_view after_last_dot(std::string_view n) { return n.substr(n.rfind('.') + 1); }

// The project answer of the first project file whose module is the text before the last dot
// of `n` and whose index has the rest.
std::optional<std::string> project_member(const Outside& outside, const std::string& n) {
  if (n.find('.') == std::string::npos) return std::nullopt;
  for (const ProjectFile& f : outside.project) {
    // The module name found in the text takes precedence over the one derived from the path.
    const std::string module = module_name_of(f.text).value_or(module_of_path(f.path));
    if (module != before_last_dot(n)) continue;
    // The index is built anew on each call, so it waits until the module has matched. If the
    // member is missing, the loop goes on, and a later file with the same module name can still
    // answer.
    const SymbolIndex idx = symbol_index(nullptr, f.text);
    const std::string member(after_last_dot(n));
    if (auto it = idx.find(member); it != idx.end()) return project_json(f.path, member, it->second);
  }
  return std::nullopt;
}

std::optional<std::string> project_plain(const Outside& outside, const std::string& n) {
  for (const ProjectFile& f : outside.project) {
    const SymbolIndex idx = symbol_index(nullptr, f.text);
    if (auto it = idx.find(n); it != idx.end()) return project_json(f.path, n, it->second);
  }
  return std::nullopt;
}

// Project files (by name, then by module and member), then the libraries.
std::optional<std::string> outside_lookup(const Outside& outside, std::string_view text, const std::string& n) {
  // Each file is tried both ways before the next one, so a module-and-member match in an earlier
  // file beats a whole-name match in a later one.
  for (const ProjectFile& f : outside.project) {
    const SymbolIndex idx = symbol_index(nullptr, f.text);
    if (auto it = idx.find(n); it != idx.end()) return project_json(f.path, n, it->second);
    if (n.find('.') != std::string::npos) {
      const std::string module = module_name_of(f.text).value_or(module_of_path(f.path));
      const std::string member(after_last_dot(n));
      if (module == before_last_dot(n)) {
        if (auto it = idx.find(member); it != idx.end()) return project_json(f.path, member, it->second);
      }
    }
  }
  return lib_resolve(outside.doc_for, outside.libs, imports_of(text), n);
}

// An operator name: "(op)" then "op" in the file index, then the same in the Prelude.
std::string operator_answer(const SymbolIndex& file, const SymbolIndex& prelude, const DocOverride* doc_for,
                            const std::string& op) {
  const std::string key = "(" + op + ")";
  // Both spellings are tried in the file before the Prelude is consulted, so a bare "+" in the
  // file beats "(+)" in the Prelude. Whichever spelling matches, the answer is labelled with the
  // parenthesised key.
  for (const std::string& k : {key, op})
    if (auto it = file.find(k); it != file.end()) return sym_json(doc_for, "file", key, it->second);
  for (const std::string& k : {key, op})
    if (auto it = prelude.find(k); it != prelude.end()) return sym_json(doc_for, "prelude", key, it->second);
  return unknown_json(key);
}

// The narrowest occurrence over `p`, the first in list order on a tie.
const Occurrence* narrowest_at(const std::vector<Occurrence>& occurrences, int64_t p) {
  // Ranges are half-open. For p = 5, both [3,9) and [4,6) cover it, and the second wins with width
  // 2 against 6. The result is null when nothing covers p.
  const Occurrence* best = nullptr;
  for (const Occurrence& o : occurrences)
    if (o.start <= p && p < o.stop && (!best || o.stop - o.start < best->stop - best->start)) best = &o;
  return best;
}

// Where a local binder is defined: the smallest start among its occurrences.
int64_t binder_site(const std::vector<Occurrence>& occurrences, int64_t binder) {
  // INT64_MAX would come back if no occurrence had this binder. Callers take the binder from an
  // occurrence in the same list, so at least one matches.
  int64_t s = INT64_MAX;
  for (const Occurrence& o : occurrences)
    if (const auto* l = std::get_if<Local>(&o.kind); l && l->binder == binder) s = std::min(s, o.start);
  return s;
}

// A failed parse and a too deep walk both give an empty result, which def_at treats as "no local
// binder known" and continues with the global lookup.
std::optional<std::vector<Occurrence>> occurrences_of(const Syntax_def& syntax, std::string_view text) {
  auto parsed = parse_for_rename(syntax, text);
  if (!parsed) return std::nullopt;
  try {
    return rename_occurrences_full(parsed->program).occurrences;
  } catch (const Walk_too_deep&) {
    return std::nullopt;
  }
}

std::string def_global(std::string_view text, const SymbolIndex& file, const SymbolIndex& prelude,
                       const Outside& outside, const std::string& g) {
  const DocOverride* doc_for = outside.doc_for;
  if (g.find('.') != std::string::npos) {
    // A dotted name is first tried whole in both indexes, and only then split into module and
    // member for the project files.
    if (auto a = index_answer(file, prelude, doc_for, g, "prelude")) return *a;
    if (auto a = project_member(outside, g)) return *a;
    if (auto a = lib_resolve(doc_for, outside.libs, imports_of(text), g)) return *a;
    return unknown_json(g);
  }
  if (std::all_of(g.begin(), g.end(), is_cursor_op_byte)) return operator_answer(file, prelude, doc_for, g);
  // A hit in the file also carries the Prelude entries of the same name that it hides.
  if (auto it = file.find(g); it != file.end())
    return with_shadows(sym_json(doc_for, "file", g, it->second), prelude_entries(doc_for, prelude, g));
  if (auto it = prelude.find(g); it != prelude.end()) return sym_json(doc_for, "prelude", g, it->second);
  if (auto note = primitive_note(g)) return primitive_json(g, *note);
  // A plain name may still match namespaced Prelude entries. Project files and libraries are
  // searched only if there are none; a single candidate is answered under its own full name,
  // several as ambiguous.
  const auto candidates = namespaced_candidates(prelude, g);
  if (candidates.empty()) {
    if (auto a = project_plain(outside, g)) return *a;
    if (auto a = lib_resolve(doc_for, outside.libs, imports_of(text), g)) return *a;
    return unknown_json(g);
  }
  if (candidates.size() == 1) return sym_json(doc_for, "prelude", candidates[0].first, candidates[0].second);
  return ambiguous_json(doc_for, g, candidates);
}

}  // namespace

std::string symbol_at(const Syntax_def& syntax, std::string_view text, int64_t cursor, const SymbolIndex& prelude,
                      const Outside& outside) {
  auto parsed = parse_for_rename(syntax, text);
  if (!parsed) return nothing_json();
  // The cursor counts UTF-16 units while token spans count bytes: in UTF-8, "é" is one unit but
  // two bytes.
  const int64_t p = byte_of_utf16(text, cursor);
  const DocOverride* doc_for = outside.doc_for;
  const SymbolIndex file = symbol_index(nullptr, text);

  std::optional<std::string> op, upper;
  for (const Token& t : parsed->tokens) {
    // Half-open test: a cursor just past a token does not touch it, and a token with an empty span
    // never matches.
    if (!(t.span.start.offset <= p && p < t.span.stop.offset)) continue;
    if (!op) {
      if (const auto* o = std::get_if<TokenKind::Op>(&t.kind.v)) op = o->text;
      if (const auto* s = std::get_if<TokenKind::Sym>(&t.kind.v)) op = s->text;
    }
    if (!upper)
      if (const auto* u = std::get_if<TokenKind::Upper>(&t.kind.v)) upper = u->text;
  }

  // This comes before the single-token tests, since otherwise an Upper token inside a qualified
  // name would be looked up alone. Once accepted, the name is answered here, even if only as
  // unknown.
  if (auto q = qualified_name_at(parsed->tokens, text, p); q && q->second >= 2) {
    if (auto a = index_answer(file, prelude, doc_for, q->first, "prelude")) return *a;
    if (auto a = outside_lookup(outside, text, q->first)) return *a;
    return unknown_json(q->first);
  }
  if (op) return operator_answer(file, prelude, doc_for, *op);
  if (upper) {
    if (auto a = index_answer(file, prelude, doc_for, *upper, "prelude")) return *a;
    // The primitive note ranks below the file and the Prelude but above project files and
    // libraries.
    if (auto note = primitive_note(*upper)) return primitive_json(*upper, *note);
    if (auto a = outside_lookup(outside, text, *upper)) return *a;
    return unknown_json(*upper);
  }

  std::vector<Occurrence> occurrences;
  try {
    occurrences = rename_occurrences_full(parsed->program).occurrences;
  } catch (const Walk_too_deep&) {
    // Unlike definition, hover has no textual fallback when the walk goes too deep.
    return nothing_json();
  }
  const Occurrence* o = narrowest_at(occurrences, p);
  if (!o || !is_value_ident(o->name)) return nothing_json();
  if (const auto* l = std::get_if<Local>(&o->kind))
    return local_hover_json(o->name, line_of_byte(text, binder_site(occurrences, l->binder)));
  if (const auto* g = std::get_if<Global>(&o->kind)) {
    const std::string& n = g->name;
    if (auto a = index_answer(file, prelude, doc_for, n, "prelude")) return *a;
    const auto candidates = namespaced_candidates(prelude, n);
    if (candidates.empty()) {
      if (auto a = outside_lookup(outside, text, n)) return *a;
      return unknown_json(n);
    }
    if (candidates.size() == 1) return sym_json(doc_for, "prelude", candidates[0].first, candidates[0].second);
    return ambiguous_json(doc_for, n, candidates);
  }
  // Reached by occurrences that are neither local nor global, such as a resumption.
  return nothing_json();
}

std::string def_at(const Syntax_def& syntax, std::string_view text, std::string_view parse_text, int64_t cursor,
                   const SymbolIndex& prelude, const Outside& outside) {
  // The same offset p is used in both texts: the word is cut from text, the occurrences come from
  // parse_text. Both must therefore keep identical byte positions.
  const int64_t p = byte_of_utf16(text, cursor);
  const int64_t n = static_cast<int64_t>(text.size());
  if (p < 0 || p >= n) return nothing_json();
  auto at = [&](int64_t i) { return text[static_cast<size_t>(i)]; };
  int64_t a = p, b = p + 1;
  // The word grows both ways over word bytes and dots, then loses dots at its ends. In "x =
  // List.map f" with the cursor at 10, a becomes 4 and b becomes 12, giving "List.map" whichever
  // part was pointed at.
  if (is_word_byte(at(p)) || at(p) == '.') {
    auto word_or_dot = [](char c) { return is_word_byte(c) || c == '.'; };
    while (a > 0 && word_or_dot(at(a - 1))) --a;
    while (b < n && word_or_dot(at(b))) ++b;
    while (a < b && at(a) == '.') ++a;
    while (b > a && at(b - 1) == '.') --b;
  } else if (is_cursor_op_byte(at(p))) {
    while (a > 0 && is_cursor_op_byte(at(a - 1))) --a;
    while (b < n && is_cursor_op_byte(at(b))) ++b;
  } else {
    return nothing_json();
  }
  // A run made only of dots is stripped down to nothing. Past this check the word has at least one
  // byte, which word[0] relies on.
  if (a >= b) return nothing_json();
  std::string word(text.substr(static_cast<size_t>(a), static_cast<size_t>(b - a)));
  const SymbolIndex file = symbol_index(nullptr, text);
  const DocOverride* doc_for = outside.doc_for;

  const char first = word[0];
  // Only an undotted word starting with a lowercase letter or underscore is checked for a local
  // binder; other words skip the parse.
  if (((first >= 'a' && first <= 'z') || first == '_') && word.find('.') == std::string::npos) {
    if (auto occurrences = occurrences_of(syntax, parse_text)) {
      if (const Occurrence* o = narrowest_at(*occurrences, p)) {
        // The occurrence's name replaces the raw word, also for the global lookup at the end.
        word = o->name;
        if (const auto* l = std::get_if<Local>(&o->kind)) {
          // What the local binder hides is listed with the file's own definition first, then the
          // Prelude's entries.
          std::vector<std::string> shadows;
          if (auto it = file.find(word); it != file.end()) shadows.push_back(sym_json(doc_for, "file", word, it->second));
          for (std::string& e : prelude_entries(doc_for, prelude, word)) shadows.push_back(std::move(e));
          return with_shadows(local_def_json(word, line_of_byte(text, binder_site(*occurrences, l->binder))), shadows);
        }
        // A resumption stops here, so that it is not looked up as a global of the same name.
        if (std::holds_alternative<Resumption>(o->kind)) return nothing_json();
      }
    }
  }
  return def_global(text, file, prelude, outside, word);
}

}  // namespace zorv::Analysis
