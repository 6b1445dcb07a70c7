// The show-core text of Core: what `zorv show-core` prints of a program's final Core term,
// and what other components embed when they quote Core in a trace. A pure function of the
// term and of one switch read at start-up: with ZORV_SHOW_CORE_TYPES=1 every node the type
// checker stamped is printed as "(text : type)". Spans are never printed.
//
// Depth d indents by 2d spaces; only the multi-line forms (let, letrec, lettop, case,
// handle, do) emit newlines. A term too deep for the stack throws `Core_too_deep`.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/core_term.h"

namespace zorv::Show_core {

std::string pp(int depth, const CoreTerm& t);
// `pp` at depth 0.
std::string to_string(const CoreTerm& t);
// A node's text without its node type.
std::string pp_kind(int depth, const CoreKind& k);
// A term in argument position: literals, variables, holes and constructors without
// arguments bare, everything else in parentheses.
std::string pp_atom(int depth, const CoreTerm& t);
std::string pp_stmt(int depth, const CoreStmt& s);
// One line per binding, "name[ : type] = rhs", at the given indentation.
std::string pp_binds(int depth, const std::vector<CoreBinding>& bindings);
// "" without a type, " : type" with one.
std::string pp_binder_ty(const std::optional<CoreType>& t);
std::string pp_pat(const CorePattern& p);
std::string pp_ty(const CoreType& t);
std::string pp_ty_atom(const CoreType& t);
std::string pp_row(const CoreEffectRow& row);
// The head and the arguments (innermost first) of an application spine; any other kind
// comes back as a fresh head term with no arguments.
std::pair<CoreTerm, std::vector<CoreTerm>> flatten_app(const CoreKind& k);
// The string between double quotes, with `"` and `\` escaped by a backslash and every other
// byte as it is.
std::string q(const std::string& s);
// 2n spaces.
std::string ind(int n);

}  // namespace zorv::Show_core
