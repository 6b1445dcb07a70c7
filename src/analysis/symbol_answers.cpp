// Symbol answers: the JSON objects hover and go-to-definition send for a name (written by
// hand, every string slot escaped except the kind of a symbol answer), the look-ups in symbol
// indexes behind them, the ranking of namespaced Prelude names and the resolution of
// qualified names through a file's imports and the library indexes.
#include <algorithm>

#include "analysis/analysis.h"
#include "common/qname.h"

namespace zorv::Analysis {

namespace {

// Returns a whole JSON value, either the quoted and escaped signature or a bare null, so callers
// splice it in without adding quotes of their own.
std::string signature_slot(const SymbolInfo& info) {
  return info.signature ? "\"" + json_escape(*info.signature) + "\"" : std::string("null");
}

// The override is asked first under `key`, and the index's own doc is used when it has no answer.
// Both the pointer and the hook behind it may be empty, so both are tested before the call.
std::string doc_or_override(const DocOverride* doc_for, std::string_view key, const SymbolInfo& info) {
  if (doc_for && *doc_for) {
    if (auto d = (*doc_for)(key)) return *d;
  }
  return info.doc;
}

bool is_token_name(const Token& t) {
  return std::holds_alternative<TokenKind::Ident>(t.kind.v) || std::holds_alternative<TokenKind::Upper>(t.kind.v);
}

std::string_view token_source(std::string_view text, const Token& t) {
  const int64_t n = static_cast<int64_t>(text.size());
  // Clamping keeps substr from throwing when a span reaches past the text: in a text of 10 bytes
  // the span 8..14 becomes 8..10. The end is clamped from `a` upwards, so a reversed span gives an
  // empty view, not a negative length.
  const int64_t a = std::clamp<int64_t>(t.span.start.offset, 0, n);
  const int64_t b = std::clamp<int64_t>(t.span.stop.offset, a, n);
  return text.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
}

// "Data.List" gives "List", and a name without a dot comes back whole.
std::string_view last_segment(std::string_view m) {
  const size_t d = m.rfind('.');
  return d == std::string_view::npos ? m : m.substr(d + 1);
}

// The library answer for `member` of module `module`: the first library triple of that
// module whose index holds the member, or the member under the module's last segment.
std::optional<std::string> find_in(const DocOverride* doc_for, const std::vector<LibraryIndex>& libs,
                                   std::string_view module, std::string_view member) {
  // A module may own several triples. One that lacks the member does not end the search; the loop
  // goes on to the next triple of the same module.
  for (const LibraryIndex& l : libs) {
    if (l.module != module) continue;
    auto it = l.index.find(std::string(member));
    // For module "Data.List" and member "map" the key "map" is tried first, then "List.map". The
    // answer is built from the key that matched, so the name it reports can be the longer form.
    if (it == l.index.end()) it = l.index.find(std::string(last_segment(module)) + "." + std::string(member));
    if (it != l.index.end()) return lib_json(doc_for, l.file, module, it->first, it->second);
  }
  return std::nullopt;
}

}  // namespace

// Builds the answer for one index entry. `kind` goes into the JSON as it stands, so callers must
// pass a plain word that needs no escaping.
std::string sym_json(const DocOverride* doc_for, std::string_view kind, std::string_view name,
                     const SymbolInfo& info) {
  // The doc override is consulted for Prelude entries alone, under the bare `name`; other kinds
  // keep the doc stored in `info`.
  const std::string doc = kind == "prelude" ? doc_or_override(doc_for, name, info) : info.doc;
  return "{\"kind\":\"" + std::string(kind) + "\",\"name\":\"" + json_escape(name) +
         "\",\"signature\":" + signature_slot(info) + ",\"doc\":\"" + json_escape(doc) +
         "\",\"line\":" + std::to_string(info.line) + "}";
}

std::string lib_json(const DocOverride* doc_for, std::string_view file, std::string_view module,
                     std::string_view name, const SymbolInfo& info) {
  // The override key for a library name is qualified by its module, as in "Data.List.map", so it
  // differs from the key a Prelude entry uses.
  const std::string doc = doc_or_override(doc_for, std::string(module) + "." + std::string(name), info);
  return "{\"kind\":\"lib\",\"file\":\"" + json_escape(file) + "\",\"module\":\"" + json_escape(module) +
         "\",\"name\":\"" + json_escape(name) + "\",\"signature\":" + signature_slot(info) + ",\"doc\":\"" +
         json_escape(doc) + "\",\"line\":" + std::to_string(info.line) + "}";
}

std::string project_json(std::string_view file, std::string_view name, const SymbolInfo& info) {
  return "{\"kind\":\"project\",\"file\":\"" + json_escape(file) + "\",\"name\":\"" + json_escape(name) +
         "\",\"signature\":" + signature_slot(info) + ",\"doc\":\"" + json_escape(info.doc) +
         "\",\"line\":" + std::to_string(info.line) + "}";
}

// Each candidate is written as a complete Prelude answer by sym_json, with its own signature and
// doc. An empty list still gives valid JSON, with "candidates":[].
std::string ambiguous_json(const DocOverride* doc_for, std::string_view name,
                           const std::vector<std::pair<std::string, SymbolInfo>>& candidates) {
  std::string out = "{\"kind\":\"ambiguous\",\"name\":\"" + json_escape(name) + "\",\"candidates\":[";
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) out += ',';
    out += sym_json(doc_for, "prelude", candidates[i].first, candidates[i].second);
  }
  return out + "]}";
}

std::string unknown_json(std::string_view name) {
  return "{\"kind\":\"unknown\",\"name\":\"" + json_escape(name) + "\"}";
}

std::string local_hover_json(std::string_view name, int64_t line) {
  return "{\"kind\":\"local\",\"name\":\"" + json_escape(name) + "\",\"line\":" + std::to_string(line) + "}";
}

// Unlike the hover form above, this one has a null signature and an empty doc, which gives it the
// same fields as an answer from sym_json.
std::string local_def_json(std::string_view name, int64_t line) {
  return "{\"kind\":\"local\",\"name\":\"" + json_escape(name) + "\",\"signature\":null,\"doc\":\"\",\"line\":" +
         std::to_string(line) + "}";
}

// Adds a "shadows" array to a finished answer by cutting off its last character and closing the
// object again, so `answer` must end with its closing brace. The shadows must already be JSON
// objects, as they are joined without escaping.
std::string with_shadows(const std::string& answer, const std::vector<std::string>& shadows) {
  // The test for an empty answer also keeps size() - 1 below from wrapping round.
  if (shadows.empty() || answer.empty()) return answer;
  std::string out = answer.substr(0, answer.size() - 1) + ",\"shadows\":[";
  for (size_t i = 0; i < shadows.size(); ++i) {
    if (i > 0) out += ',';
    out += shadows[i];
  }
  return out + "]}";
}

std::string nothing_json() { return "{\"kind\":\"none\"}"; }

std::optional<std::string> primitive_note(std::string_view name) {
  if (name == "Int") return std::string("Built-in: arbitrary-precision integers.");
  if (name == "Double") return std::string("Built-in: double-precision floating-point numbers.");
  if (name == "Char") return std::string("Built-in: a single Unicode character.");
  if (name == "String") return std::string("Built-in: text \xe2\x80\x94 a sequence of characters.");
  return std::nullopt;
}

std::string primitive_json(std::string_view name, std::string_view note) {
  return sym_json(nullptr, "primitive", name, SymbolInfo{std::string(name), std::string(note), 0});
}

std::optional<std::string> def_of_name(const DocOverride* doc_for, const SymbolIndex& prelude, std::string_view name) {
  auto it = prelude.find(std::string(name));
  if (it == prelude.end()) return std::nullopt;
  return sym_json(doc_for, "prelude", name, it->second);
}

// The Prelude wins over the libraries. With no imports passed on, lib_resolve can answer only a
// qualified name whose prefix is the full name of a library module.
std::optional<std::string> def_of_resolved(const DocOverride* doc_for, const SymbolIndex& prelude,
                                           const std::vector<LibraryIndex>& libs, std::string_view name) {
  if (auto d = def_of_name(doc_for, prelude, name)) return d;
  return lib_resolve(doc_for, libs, {}, name);
}

std::optional<std::string> lib_resolve(const DocOverride* doc_for, const std::vector<LibraryIndex>& libs,
                                       const std::vector<Import>& imports, std::string_view name) {
  if (libs.empty()) return std::nullopt;
  if (auto k = Qname::namespace_dot(name)) {
    const std::string_view prefix = name.substr(0, *k), member = name.substr(*k + 1);
    // With "import Data.List as L", the prefixes "L", "Data.List" and "List" all lead to
    // Data.List. The first import that matches settles the answer: if its module lacks the member,
    // the result is empty and later imports are not tried.
    for (const Import& im : imports) {
      if ((im.alias && *im.alias == prefix) || im.module == prefix || last_segment(im.module) == prefix)
        return find_in(doc_for, libs, im.module, member);
    }
    // No import matched, so the prefix is taken as a full module name. Stopping at the first match
    // is enough, because find_in itself goes through all the triples of that module.
    for (const LibraryIndex& l : libs)
      if (l.module == prefix) return find_in(doc_for, libs, prefix, member);
    return std::nullopt;
  }
  // An unqualified name is looked up in the imports in source order, and the first module that
  // holds it answers.
  for (const Import& im : imports)
    if (auto a = find_in(doc_for, libs, im.module, name)) return a;
  return std::nullopt;
}

// Reads the imports line by line without parsing, so a file with broken code still yields them.
// Lines are trimmed first, so an indented import counts too.
std::vector<Import> imports_of(std::string_view text) {
  std::vector<Import> out;
  for (std::string_view l : split_lines(text)) {
    const std::string_view t = trim_line(l);
    if (!t.starts_with("import ")) continue;
    const auto w = blank_words(t.substr(7));
    if (w.empty()) continue;
    // An alias is taken from exactly three words, as in "Data.List as L"; any other shape records
    // the module name alone.
    if (w.size() == 3 && w[1] == "as") {
      out.push_back(Import{std::string(w[0]), std::string(w[2])});
    } else {
      out.push_back(Import{std::string(w[0]), std::nullopt});
    }
  }
  return out;
}

// The first line that starts with "module " decides, and later ones are not looked at.
std::optional<std::string> module_name_of(std::string_view text) {
  for (std::string_view l : split_lines(text)) {
    const std::string_view t = trim_line(l);
    if (!t.starts_with("module ")) continue;
    const auto w = blank_words(t.substr(7));
    if (w.empty()) return std::nullopt;
    return std::string(w[0]);
  }
  return std::nullopt;
}

std::string module_of_path(std::string_view path) {
  // Drops the five characters of ".zorv" and turns slashes into dots, so "Data/List.zorv" gives
  // "Data.List". A path without that ending is converted whole.
  std::string m(path.ends_with(".zorv") ? path.substr(0, path.size() - 5) : path);
  std::replace(m.begin(), m.end(), '/', '.');
  return m;
}

// A lower rank sorts earlier. The text before the first dot decides: "List.map" ranks 0, a
// namespace not listed here ranks 5, and a key with no namespace ranks 9.
int ns_rank(std::string_view key) {
  const size_t d = key.find('.');
  if (d == std::string_view::npos) return 9;
  const std::string_view head = key.substr(0, d);
  if (head == "List") return 0;
  if (head == "String") return 1;
  if (head == "Maybe") return 2;
  if (head == "Char") return 3;
  if (head == "Either") return 4;
  return 5;
}

std::vector<std::pair<std::string, SymbolInfo>> namespaced_candidates(const SymbolIndex& prelude,
                                                                      std::string_view name) {
  // The leading dot makes the match cover a whole segment: for "map", "List.map" is found but
  // "List.flatmap" and a bare "map" are not.
  const std::string suffix = "." + std::string(name);
  std::vector<std::pair<std::string, SymbolInfo>> out;
  for (const auto& [key, info] : prelude)
    if (key.ends_with(suffix)) out.emplace_back(key, info);
  // Keys are unique, so breaking ties by key gives a total order that does not depend on how the
  // index is iterated.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    const int ra = ns_rank(a.first), rb = ns_rank(b.first);
    return ra != rb ? ra < rb : a.first < b.first;
  });
  return out;
}

// An exact Prelude entry is returned alone. Namespaced entries are gathered, in ranked order, when
// there is no exact one, and the list may be empty.
std::vector<std::string> prelude_entries(const DocOverride* doc_for, const SymbolIndex& prelude,
                                         std::string_view name) {
  if (auto d = def_of_name(doc_for, prelude, name)) return {*d};
  std::vector<std::string> out;
  for (const auto& [key, info] : namespaced_candidates(prelude, name)) out.push_back(sym_json(doc_for, "prelude", key, info));
  return out;
}

// Finds the dotted name under the byte `pos` and returns it with its number of segments: anywhere
// in "Data.List.map" gives that whole name and 3.
std::optional<std::pair<std::string, int>> qualified_name_at(const std::vector<Token>& tokens, std::string_view text,
                                                             int64_t pos) {
  const size_t n = tokens.size();
  size_t hit = n;
  // Spans are half-open, so a position at the end of one token belongs to the token that starts
  // there, if there is one.
  for (size_t i = 0; i < n; ++i)
    if (tokens[i].span.start.offset <= pos && pos < tokens[i].span.stop.offset) {
      hit = i;
      break;
    }
  if (hit == n) return std::nullopt;
  auto is_dot = [&](size_t i) { return token_source(text, tokens[i]) == "."; };
  size_t anchor;
  if (is_token_name(tokens[hit])) {
    anchor = hit;
  } else if (is_dot(hit)) {
    // On a dot the name to its left is preferred and the one to its right is the fallback. The
    // growing step below then takes in the other side.
    if (hit > 0 && is_token_name(tokens[hit - 1])) {
      anchor = hit - 1;
    } else if (hit + 1 < n && is_token_name(tokens[hit + 1])) {
      anchor = hit + 1;
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  // True when tokens a, a + 1 and b touch with no gap, where b must be a + 2. This keeps "List .
  // map", written with spaces, from being read as a qualified name.
  auto joined = [&](size_t a, size_t b) {
    return tokens[a].span.stop.offset == tokens[a + 1].span.start.offset &&
           tokens[a + 1].span.stop.offset == tokens[b].span.start.offset;
  };
  // The range grows outwards two tokens at a time, so both ends stay on names and the dots lie
  // between them. The loop below that builds the name relies on this when it steps by two.
  size_t first = anchor, last = anchor;
  while (first >= 2 && is_token_name(tokens[first - 2]) && is_dot(first - 1) && joined(first - 2, first)) first -= 2;
  while (last + 2 < n && is_token_name(tokens[last + 2]) && is_dot(last + 1) && joined(last, last + 2)) last += 2;
  std::string name;
  int count = 0;
  for (size_t i = first; i <= last; i += 2) {
    if (count > 0) name += '.';
    name += token_source(text, tokens[i]);
    ++count;
  }
  return std::pair{name, count};
}

int64_t line_of_byte(std::string_view text, int64_t offset) {
  const size_t stop = static_cast<size_t>(std::clamp<int64_t>(offset, 0, static_cast<int64_t>(text.size())));
  return 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(stop), '\n');
}

}  // namespace zorv::Analysis
