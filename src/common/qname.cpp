// Qualified names: the namespace-dot rule and the spellings built on it, and the names
// the compiler invents.
#include "common/qname.h"

#include <functional>
#include <string>
#include <tuple>
#include <utility>

#include "support/ordered_map.h"
#include "support/strf.h"

namespace zorv {
namespace {

// Splits and builds dotted names, and marks and unmarks names that are made up rather than
// written. namespace_dot finds the dot that ends the namespace; namespace_of, bare_of and the
// qualification tests rest on it. fabricated and unique_binder put a `$` into their names, which
// writable looks for and which written_binder and shown_name use to cut back to the written part.
// The last part holds labels for origins, the lower-case builtin type names, and a process-wide
// table that leads from a lambda's span and a binder's name to the binder's own span.
bool ascii_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool ascii_letter(unsigned char c) { return ascii_upper(c) || ascii_lower(c); }

}  // namespace

bool Qname::is_ident_char(unsigned char c) {
  return ascii_letter(c) || ascii_digit(c) || c == '_' || c == '\'' || c >= 128;
}

// Bytes from 128 up pass both this test and is_ident_char, so the two are not opposites: such a
// byte continues an identifier, but a bare name that starts with one counts as an operator.
bool Qname::is_symbol_char(unsigned char c) {
  return !(ascii_letter(c) || ascii_digit(c) || c == '_' || c == '\'' || c == '.');
}

// Steps over capitalised segments as long as a dot follows each, and keeps the last such dot.
// "Data.List.map" gives 9 and "Data.List" gives 4. An operator's own dots are left alone:
// "Prelude..&." gives 7, because the next segment does not start with a capital.
std::optional<size_t> Qname::namespace_dot(std::string_view name) {
  std::optional<size_t> found;
  size_t n = name.size(), i = 0;
  while (i < n && ascii_upper(static_cast<unsigned char>(name[i]))) {
    size_t j = i + 1;
    while (j < n && is_ident_char(static_cast<unsigned char>(name[j]))) ++j;
    if (j < n && name[j] == '.') {
      found = j;
      i = j + 1;
    } else {
      break;
    }
  }
  return found;
}

std::string Qname::qualify(std::string_view ns, std::string_view bare) {
  if (ns.empty()) return std::string(bare);
  std::string r(ns);
  r += '.';
  r += bare;
  return r;
}

std::string Qname::path(const std::vector<std::string>& segments) {
  std::string r;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) r += '.';
    r += segments[i];
  }
  return r;
}

bool Qname::is_qualified(std::string_view name) { return namespace_dot(name).has_value(); }

std::string Qname::namespace_of(std::string_view name) {
  auto d = namespace_dot(name);
  return d ? std::string(name.substr(0, *d)) : std::string();
}

std::string Qname::bare_of(std::string_view name) {
  auto d = namespace_dot(name);
  return d ? std::string(name.substr(*d + 1)) : std::string(name);
}

// Cuts at the last dot whatever the case of the segments: "a.B" gives "B", where bare_of returns
// "a.B" whole.
std::string Qname::type_bare_of(std::string_view name) {
  auto d = name.rfind('.');
  return d == std::string_view::npos ? std::string(name) : std::string(name.substr(d + 1));
}

bool Qname::extends(std::string_view q, std::string_view s) {
  size_t lq = q.size(), ls = s.size();
  if (s.empty() || lq <= ls + 1) return false;
  size_t at = lq - ls - 1;
  if (q[at] != '.' || !q.ends_with(s)) return false;
  // The dot before `s` must not lie past the namespace dot, or it would belong to an operator. For
  // "Data.List.map" and "List.map" it is at 4, before 9, so the answer is true; for "Prelude..&."
  // and "&." it is at 8, past 7, so it is false.
  auto d = namespace_dot(q);
  return d && at <= *d;
}

// Strips a leading namespace that may be only part of the full one: "Data" and "Data.List.map"
// give "List.map".
std::optional<std::string> Qname::under(std::string_view ns, std::string_view q) {
  size_t la = ns.size(), lq = q.size();
  if (ns.empty() || lq <= la + 1 || q[la] != '.' || q.substr(0, la) != ns) return std::nullopt;
  auto d = namespace_dot(q);
  if (!d || la > *d) return std::nullopt;
  return std::string(q.substr(la + 1));
}

bool Qname::qualifies(std::string_view q, std::string_view s) {
  size_t lq = q.size(), ls = s.size();
  if (s.empty() || lq <= ls + 1) return false;
  size_t at = lq - ls - 1;
  if (q[at] != '.' || !q.ends_with(s)) return false;
  // Stricter than extends: `s` must be the entire bare name. "map" qualifies to "Data.List.map",
  // but "List.map" does not, since its dot is at 4 and not at 9.
  auto d = namespace_dot(q);
  return d && *d == at;
}

bool Qname::is_operator_name(std::string_view name) {
  std::string bare = bare_of(name);
  if (bare.empty()) return false;
  unsigned char c = static_cast<unsigned char>(bare[0]);
  // is_symbol_char refuses the dot, so operators that begin with one, such as ".&.", need the
  // separate test.
  return c == '.' || is_symbol_char(c);
}

std::string Qname::op_spelling(std::string_view name) {
  if (name.empty() || is_operator_name(name)) return std::string(name);
  return "`" + std::string(name) + "`";
}

std::string Qname::qualified_spelling(std::string_view ns, std::string_view bare) {
  if (is_operator_name(bare)) return std::string(ns) + ".(" + std::string(bare) + ")";
  return qualify(ns, bare);
}

// Narrower than is_ident_char: bytes from 128 up are refused. A leading underscore counts as lower
// case.
bool Qname::plain_identifier(bool capitalised, std::string_view text) {
  if (text.empty()) return false;
  unsigned char first = static_cast<unsigned char>(text[0]);
  if (capitalised ? !ascii_upper(first) : !(ascii_lower(first) || first == '_')) return false;
  for (unsigned char c : text)
    if (!(ascii_letter(c) || ascii_digit(c) || c == '_' || c == '\'')) return false;
  return true;
}

std::string Qname::fabricated(std::string_view text) { return "$" + std::string(text); }

bool Qname::writable(std::string_view name) { return name.find('$') == std::string_view::npos; }

std::string Qname::unique_binder(std::string_view name, long n) {
  return std::string(name) + "$u" + std::to_string(n);
}

// Undoes unique_binder: "x$u3" gives "x". The cut is made only when the last `$` is followed by
// `u` and digits alone, so "x$u" and "x$v3" come back whole.
std::string Qname::written_binder(std::string_view s) {
  auto i = s.rfind('$');
  if (i == std::string_view::npos || i + 2 >= s.size() || s[i + 1] != 'u') return std::string(s);
  for (size_t k = i + 2; k < s.size(); ++k)
    if (!ascii_digit(static_cast<unsigned char>(s[k]))) return std::string(s);
  return std::string(s.substr(0, i));
}

std::string Qname::pattern_binder(long n, std::string_view written) {
  std::string r = std::string(pattern_prefix) + std::to_string(n);
  // Text containing `$` or a dot is left out, so the name then ends at its number and shown_name
  // answers "" for it.
  if (!written.empty() && written.find('$') == std::string_view::npos &&
      written.find('.') == std::string_view::npos) {
    r += '#';
    r += written;
  }
  return r;
}

// An empty answer means there is no written name to show. A pattern binder shows what follows its
// `#`, up to any `$`; other names are cut at the first `$` and lose their namespace, so "x$u3"
// gives "x" and "$f" gives "".
std::string Qname::shown_name(std::string_view s) {
  if (s.size() > pattern_prefix.size() && s.substr(0, pattern_prefix.size()) == pattern_prefix) {
    auto hash = s.find('#');
    if (hash == std::string_view::npos) return "";
    std::string_view rest = s.substr(hash + 1);
    return std::string(rest.substr(0, rest.find('$')));
  }
  std::string_view before = s.substr(0, s.find('$'));
  if (before.empty()) return "";
  return bare_of(before);
}

std::string Forward_param::field(long n) { return std::string(field_prefix) + std::to_string(n); }

std::string Binder_origin::debug(const Binder_origin& o) {
  switch (o.kind) {
    case Kind::Written: return "written";
    case Kind::Equation_arg: return "equation_arg";
    case Kind::Section_param: return "section_param";
    case Kind::Section_arg: return "section_arg";
    case Kind::Evidence: return "evidence";
    case Kind::Mut_cell: return "mut_cell";
    case Kind::Mut_read: return "mut_read";
    case Kind::Fabricated: return "fabricated";
    case Kind::Field_param: return strf("field_param %d", o.field_index);
  }
  return "";
}

std::string Binder_origin::mut_cell_name(std::string_view name) {
  return std::string(mut_prefix) + std::string(name);
}

std::optional<std::string> Binder_origin::var_of_mut_cell(std::string_view name) {
  // The strict `>` refuses the prefix alone, which would name an empty variable.
  if (name.size() > mut_prefix.size() && name.substr(0, mut_prefix.size()) == mut_prefix)
    return std::string(name.substr(mut_prefix.size()));
  return std::nullopt;
}

std::string_view Case_origin::debug(Kind k) {
  switch (k) {
    case Kind::Written: return "written";
    case Kind::Equations: return "equations";
    case Kind::Fabricated: return "fabricated";
  }
  return "";
}

// "double" and "float" both lead to "Double", so a capitalised name does not determine its
// lower-case form.
const std::vector<Builtin_names::Entry>& Builtin_names::list() {
  static const std::vector<Entry> entries = {
      {"int", "Int"},       {"bool", "Bool"},     {"string", "String"}, {"char", "Char"},
      {"double", "Double"}, {"float", "Double"},  {"nat", "Nat"},       {"unit", "()"},
  };
  return entries;
}

std::optional<std::string> Builtin_names::capitalized_of(std::string_view name) {
  for (const auto& e : list())
    if (e.lower == name) return std::string(e.name);
  return std::nullopt;
}

namespace {
// (the file as the address of its interned name, start offset, stop offset, fabrication
// number) of the lambda's span, and the binder's name. The file's address makes a span one
// comparison of words, with no read of the name.
using Binder_key = std::pair<std::tuple<const std::string*, int64_t, int64_t, int64_t>, std::string>;
// The hash mixes in every part of the key, while run and place read only the file and start
// offset. Binders of one lambda therefore share both, and only comparing whole keys tells them
// apart.
struct Binder_key_hash {
  size_t operator()(const Binder_key& k) const noexcept {
    const auto& [file, start, stop, fabricated] = k.first;
    size_t h = std::hash<const void*>()(file);
    for (int64_t x : {start, stop, fabricated}) h = (h ^ std::hash<int64_t>()(x)) * 0x9e3779b97f4a7c15ull;
    return h ^ std::hash<std::string_view>()(k.second);
  }
  // Binders are recorded in the order of the text: homed by runs of 32 bytes of the lambda's
  // file, neighbours share cache lines of the table.
  static uint64_t run(const Binder_key& k) noexcept {
    // The shift by 5 drops the position within 32 bytes: start offsets 64 to 95 all become 2.
    return std::hash<const void*>()(std::get<0>(k.first)) * 31 + uint64_t(std::get<1>(k.first) >> 5);
  }
  // Steps of 4 bytes, so one 32-byte run spans eight consecutive places.
  static uint64_t place(const Binder_key& k) noexcept { return uint64_t(std::get<1>(k.first) >> 2); }
};
struct BindersState {
  // Hashed: a large program records thousands of binders, and a search tree walks a dozen of
  // its scattered nodes per lookup. Never listed, so the order cannot show.
  OrderedMap<Binder_key, Span, Binder_key_hash> table;
};
// Allocated on first use and never freed, so no destructor runs at exit while something may still
// use the table.
BindersState& binders() {
  static BindersState* s = new BindersState();
  return *s;
}
// The key holds the address of the file's name, not a copy, so that string must outlive the entry,
// and two spans match only if they share the same string object.
Binder_key binder_key(const Span& lambda, std::string_view name) {
  return std::make_pair(
      std::make_tuple(&lambda.file.str(), lambda.start.offset, lambda.stop.offset, lambda.fabricated),
      std::string(name));
}
}  // namespace

void Binders::record(const Span& lambda, std::string_view name, const Span& binder) {
  binders().table.set(binder_key(lambda, name), binder);
}

// Copies the span out of the table, so the answer does not depend on later changes or a reset.
std::optional<Span> Binders::find(const Span& lambda, std::string_view name) {
  if (const Span* s = binders().table.find(binder_key(lambda, name))) return *s;
  return std::nullopt;
}

void Binders::reset() { binders().table.clear(); }

}  // namespace zorv
