// The term layer of the clause analysis: pure functions over typed Core terms (spines,
// dictionary arguments, capture-avoiding substitution, alpha-equivalence, heads and clashes,
// values) and the printer that shows a term as a student would write it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/core_term.h"

namespace zorv {

// The head of a term in weak head form.
namespace Head {
struct Lambda {};
struct Con { Sym key; size_t arity; };
struct Int { Big_int value; };
struct Double { double value; };
struct Char { int32_t code_point; };
struct String { std::string value; };
}  // namespace Head
using TermHead = std::variant<Head::Lambda, Head::Con, Head::Int, Head::Double, Head::Char, Head::String>;

namespace Clause_term {

// (variable, term) pairs; when a name occurs twice the first pair wins.
using Subst = std::vector<std::pair<Sym, CoreTerm>>;
// (left binder, right binder), innermost first.
using Pairing = std::vector<std::pair<Sym, Sym>>;

bool is_dict(const CoreTerm& t);
// (head, arguments): App nodes collected from the left, Annot looked through.
std::pair<CoreTerm, std::vector<CoreTerm>> spine(const CoreTerm& t);
// Left-nested applications; each node takes the head's span and no node type.
CoreTerm app_of(const CoreTerm& head, const std::vector<CoreTerm>& args);
std::vector<Sym> pat_binders(const CorePattern& p);
Subst remove(const std::vector<Sym>& names, const Subst& s);

// The term with the substitution applied. The same node comes back when nothing changes.
// A binder that would capture a free variable of a substituted term is renamed to a fresh
// "$m" name; where nothing would be captured no binder is renamed. Throws Core_too_deep
// near the end of the stack.
CoreTerm subst(const Subst& s, const CoreTerm& t);
// The names occurring free in a term.
std::vector<Sym> free_vars(const CoreTerm& t);

bool total_prim(const CorePrim& p);
bool is_value(const CoreTerm& t);
std::optional<TermHead> head_of(const CoreTerm& t);
bool head_clash(const TermHead& a, const TermHead& b);

bool alpha(const Pairing& pairing, const CoreTerm& a, const CoreTerm& b);
std::optional<Pairing> alpha_pat(const Pairing& pairing, const CorePattern& a, const CorePattern& b);
std::optional<Pairing> pats(const Pairing& pairing, const std::vector<CorePattern>& a,
                            const std::vector<CorePattern>& b);
bool alpha_eq(const CoreTerm& a, const CoreTerm& b);

// A binder as the user wrote it: every uniquifying "$u" suffix removed (the optimiser makes
// names unique again on top of the unit's own renaming).
std::string written(std::string_view name);
bool is_literal_wrapper(std::string_view name);
std::string shown_var(std::string_view name);
bool is_op_name(std::string_view name);
std::string show_char(int32_t code_point);
std::string show_string(std::string_view bytes);
std::string show_float(double d);
// Source-like text; `atom` adds parentheses unless the term prints as an atom. Both throw
// Core_too_deep near the end of the stack.
std::string pp(const CoreTerm& t);
std::string atom(const CoreTerm& t);
std::optional<std::string> prim_infix(const CorePrim& p);
std::string prim_name(const CorePrim& p);

}  // namespace Clause_term
}  // namespace zorv
