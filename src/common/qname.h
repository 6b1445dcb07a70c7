// Qualified names held as plain strings, and the names the compiler makes up. Every
// invented name contains "$", which no user name can, so invented names never clash with
// written ones and displays can strip them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/span.h"

namespace zorv {

namespace Qname {

// Byte classes: identifier bytes are ASCII letters, digits, '_', '\'' and every byte >= 128.
bool is_ident_char(unsigned char c);
// Symbol bytes: anything that is not an identifier byte nor '.'; bytes >= 128 count too.
bool is_symbol_char(unsigned char c);

// The index of the dot that ends the leading chain of capitalised segments, if any:
// List.map -> 4, Prelude.+ -> 7, Prelude.. -> 7, <.> -> none, A..B -> 1.
std::optional<size_t> namespace_dot(std::string_view name);
std::string qualify(std::string_view ns, std::string_view bare);
std::string path(const std::vector<std::string>& segments);
bool is_qualified(std::string_view name);
std::string namespace_of(std::string_view name);
std::string bare_of(std::string_view name);
std::string type_bare_of(std::string_view name);
bool extends(std::string_view name, std::string_view suffix);
std::optional<std::string> under(std::string_view ns, std::string_view name);
bool qualifies(std::string_view name, std::string_view bare);
bool is_operator_name(std::string_view name);
// An operator as written, or the name between backquotes.
std::string op_spelling(std::string_view name);
// Prelude.(+) for an operator, else Prelude.f.
std::string qualified_spelling(std::string_view ns, std::string_view bare);
bool plain_identifier(bool capitalised, std::string_view text);

inline constexpr std::string_view pattern_prefix = "$pat$";
std::string fabricated(std::string_view text);
bool writable(std::string_view name);
std::string unique_binder(std::string_view name, long n);
std::string written_binder(std::string_view name);
std::string pattern_binder(long n, std::string_view written);
std::string shown_name(std::string_view name);

}  // namespace Qname

namespace Forward_param {
inline constexpr std::string_view section = "$section";
inline constexpr std::string_view section_arg = "$sectionarg";
inline constexpr std::string_view field_prefix = "$field";
std::string field(long n);
}  // namespace Forward_param

// Where a binder comes from. Eight constant cases and the n-th field parameter.
struct Binder_origin {
  enum class Kind {
    Written,
    Equation_arg,
    Section_param,
    Section_arg,
    Evidence,
    Mut_cell,
    Mut_read,
    Fabricated,
    Field_param,
  };
  Kind kind = Kind::Written;
  int field_index = 0;  // meaningful for Field_param only

  friend bool operator==(const Binder_origin&, const Binder_origin&) = default;

  static Binder_origin written() { return {Kind::Written, 0}; }
  static Binder_origin field_param(int n) { return {Kind::Field_param, n}; }
  static bool is_written(const Binder_origin& o) { return o.kind == Kind::Written; }
  // Binders whose type is taken from a later use.
  static bool is_forward(const Binder_origin& o) {
    return o.kind == Kind::Section_param || o.kind == Kind::Field_param;
  }
  static std::string debug(const Binder_origin& o);

  static constexpr std::string_view mut_prefix = "$mut$";
  static std::string mut_cell_name(std::string_view name);
  static std::optional<std::string> var_of_mut_cell(std::string_view name);
};

struct Case_origin {
  enum class Kind { Written, Equations, Fabricated };
  static bool branches_are_written(Kind k) { return k != Kind::Fabricated; }
  static std::string_view debug(Kind k);
};

namespace Builtin_names {
struct Entry {
  std::string_view lower;
  std::string_view name;
};
// int, bool, string, char, double, float, nat, unit with the language's names, in order.
const std::vector<Entry>& list();
std::optional<std::string> capitalized_of(std::string_view name);
}  // namespace Builtin_names

// The process-wide table from (enclosing lambda's span, binder name) to the span where
// the binder is written; the type checker uses it to file binder types for editors.
namespace Binders {
void record(const Span& lambda, std::string_view name, const Span& binder);
std::optional<Span> find(const Span& lambda, std::string_view name);
void reset();
}  // namespace Binders

}  // namespace zorv
