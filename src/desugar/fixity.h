// Fixity: operator precedences and associativities, the resolution of the parser's flat
// operator chains and sections into applications, and the pass that does it over a whole
// program.
//
// Environments (fixity_env.cpp): a `FixityEnv` holds the fixity table, the Prelude's infix
// notations and the two record lists that one run of the pass fills. The Prelude loader
// builds one with `prelude_env`; each file of a program sees it extended with the fixity
// declarations it may see (`extend_for_file`).
// Chains and sections (fixity_chain.cpp): precedence climbing with its tie-breaks and its
// diagnostics E0010 to E0012; sections become partial applications or lambdas.
// The pass (fixity_pass.cpp): finds every chain and section, operands first, removes the
// fixity declarations it applied and refuses infix notations outside the Prelude (E0013).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "errors/diagnostic.h"
#include "support/rc.h"
#include "support/result.h"
#include "support/sym.h"
#include "surface/surface.h"

namespace zorv {

namespace Fixity {
// infixl, infixr, infix.
enum class Assoc { Left, Right, NonAssoc };
}  // namespace Fixity

struct OperatorFixity {
  int precedence;  // 0 to 9
  Fixity::Assoc assoc;
  friend bool operator==(const OperatorFixity&, const OperatorFixity&) = default;
};

// A list of records that every environment sharing it appends to; read newest first.
template <typename T>
struct Record_cell final : RcObject {
  std::vector<T> oldest_first;
  void prepend(T x) { oldest_first.push_back(std::move(x)); }
  std::vector<T> newest_first() const {
    return std::vector<T>(oldest_first.rbegin(), oldest_first.rend());
  }
};

// Operator tables are looked up by the text of an operator as the chain holds it, without
// building a key string.
struct Operator_hash {
  using is_transparent = void;
  size_t operator()(std::string_view op) const { return std::hash<std::string_view>{}(op); }
};
template <typename T>
using Operator_map = std::unordered_map<std::string, T, Operator_hash, std::equal_to<>>;

// Keyed by the operator as written; a backquoted function by its bare identifier. Order
// never shows: the tables are only looked up.
struct Fixity_table final : RcObject {
  Operator_map<OperatorFixity> entries;
};
// Operator -> flipped: false when a op b stands for a b, true when it stands for b a.
struct Infix_notation_table final : RcObject {
  Operator_map<bool> entries;
};

struct FixityEnv {
  Rc<Fixity_table> fixities;
  Rc<Infix_notation_table> infix_notations;
  Rc<Record_cell<Surface::InfixNotationUse>> notation_uses;
  Rc<Record_cell<Surface::SectionSite>> sections;
};

// (using file, declaring file) -> whether the using file sees the declaring file's fixity
// declarations. Empty: every file sees all of them.
using Fixity_keep = std::function<bool(Sym, Sym)>;

namespace Fixity {

inline constexpr OperatorFixity default_fixity{9, Assoc::Left};

// ---- Environments

// Empty tables and fresh empty lists (a new environment at every call, so that no run
// records into another's lists).
FixityEnv empty_env();
// Later entries replace earlier ones of the same operator; empty notation table and lists.
FixityEnv env_of_list(const std::vector<std::pair<std::string, OperatorFixity>>& entries);
OperatorFixity lookup(const FixityEnv& env, std::string_view op);
Assoc assoc_of_surface(Surface::Assoc a);
// The declaration itself, not one inside a wrapper or a block.
bool is_fixity(const SurfaceDecl& d);
// One entry per operator of each fixity declaration standing directly in the list.
std::vector<std::pair<std::string, OperatorFixity>> collect_fixity(const std::vector<SurfaceDecl>& decls);
// env itself when the list declares no fixity; otherwise a copy of its fixity table with the
// entries added, sharing env's notation table and both lists.
FixityEnv extend_with_fixity(const FixityEnv& env, const std::vector<SurfaceDecl>& decls);

struct Infix_notation {
  SurfaceDecl decl;  // the notation declaration, inside its `pub` wrappers
  std::string op;
  std::optional<bool> flipped;  // none when the meaning is not an application
};
// The infix notations of a declaration list (also under `pub`), in order.
std::vector<Infix_notation> infix_notations(const std::vector<SurfaceDecl>& decls);
// E0013 with `key` at the declaration, slot "op".
Diagnostic infix_notation_error(const std::string& key, const SurfaceDecl& decl, std::string_view op);

// The Prelude's fixities and infix notations; every notation that is not an application is
// reported (E0013 infix_notation_not_application), in declaration order.
Result<FixityEnv, std::vector<Diagnostic>> prelude_env(const std::vector<SurfaceDecl>& decls);
// env extended with the fixity declarations of the list that `file` may see.
FixityEnv extend_for_file(const Fixity_keep& keep, const FixityEnv& env,
                          const std::vector<SurfaceDecl>& decls, Sym file);

// ---- Chains and sections

// Resolves a chain whose operands are already resolved. `placeholder` is given only for a
// section written (e op): the hole that stands for its missing operand, known by identity.
Result<SurfaceExpr, Diagnostic> resolve_chain(const Located<Surface::ExprDesc>* placeholder,
                                              const FixityEnv& env,
                                              const std::vector<Surface::ChainItem>& items);
// The application of one operator to its operands (an equality for "="); records a use of
// an infix notation unless an operand is the placeholder.
SurfaceExpr mk_app(const FixityEnv& env, const Located<Surface::ExprDesc>* placeholder,
                   const Surface::OpRef& op, const SurfaceExpr& lhs, const SurfaceExpr& rhs);
bool is_equals_sign(const Surface::OpRef& op);
// One section, located at `span`: (op e) becomes let $sectionarg = e in \$section -> $section
// op $sectionarg, (e op) the partial application op e; both are recorded in env's sections.
Result<SurfaceExpr, Diagnostic> expand_section(const FixityEnv& env, const Span& span,
                                               const Surface::ESection& section);

// ---- The pass

// The whole program: Error with every infix notation it declares (E0013), else with the
// first chain or section error; otherwise the program with its chains resolved, its
// top-level fixity declarations removed and both record lists filled, newest first.
Result<SurfaceProgram, std::vector<Diagnostic>> resolve_program(const Fixity_keep& keep,
                                                                const FixityEnv& env,
                                                                const SurfaceProgram& program);
// A declaration list with its own fixity declarations applied and removed.
Result<std::vector<SurfaceDecl>, Diagnostic> resolve_decls(const FixityEnv& env,
                                                           const std::vector<SurfaceDecl>& decls);
Result<SurfaceDecl, Diagnostic> resolve_decl(const FixityEnv& env, const SurfaceDecl& decl);
Result<SurfaceExpr, Diagnostic> resolve(const FixityEnv& env, const SurfaceExpr& e);
// Every operand resolved, in order; operators kept.
Result<std::vector<Surface::ChainItem>, Diagnostic> resolve_chain_elems(
    const FixityEnv& env, const std::vector<Surface::ChainItem>& items);

}  // namespace Fixity
}  // namespace zorv
