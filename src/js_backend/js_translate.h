// Js_backend: the translation of Core terms and bindings into JavaScript text. One mutually
// recursive family: the expression translation, primitives, cases and patterns, effect
// sequences and inline performance, the spine form of by-need bodies, handlers and their
// sequenced clause bodies, tail-position statements and the binding emitters.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/core_term.h"
#include "core/env.h"
#include "errors/catalog.h"

namespace zorv::Js_backend {

// Installs `js` and `emit_one_binding` as the frame's term translation.
void install_translation();
// The whole program of `build-js`, with this translation installed.
std::string emit_program(const DataEnv& denv, const CoreType& entry_type, const errors::Catalog& catalog,
                         const CoreTerm& program);

// ---- primitives -------------------------------------------------------------------------------
// The arguments are already translated and forced.
std::string prim_js(const CorePrim& p, const std::vector<std::string>& args);
// Whether `mod x y` is zero (not zero when `negated`), of the translated and forced operands:
// on numbers the sign of the remainder does not matter, so one `%` of the host decides it; ""
// unless each operand is a name (or the force of one) or `y` a literal from 1 to 2^31.
std::string mod_zero_test(const std::string& x, const std::string& y, bool negated);
// An operand of `+` or `-` at Int or Nat, translated and forced: a product `x * y` is given by
// its two operands, so that the sum can test the number path once for both operations.
struct Arith_operand {
  std::string text;
  std::optional<std::pair<std::string, std::string>> product;
};
// `l + r` (or `l - r`) with a product among its operands, in place on numbers whose product and
// result stay safe integers, the runtime otherwise (the same operands, evaluated in the same
// order); "" unless every operand is a name or the force of one.
std::string sum_of_product_in_place(bool is_add, const Arith_operand& l, const Arith_operand& r);
// Whether a translated expression is a name, or the force of one when `forced` is allowed:
// cheap to repeat, and the same each time.
bool js_repeatable(const std::string& e, bool forced);

// ---- expressions ------------------------------------------------------------------------------
std::string js(const CoreTerm& t);
// Literal, constructor, Delay or lambda, through annotations.
bool whnf(const CoreTerm& t);
int arity_of(const CoreTerm& t);
bool is_effectful_local(const CoreTerm& t);
bool is_local_once(const CoreTerm& t);
CoreTerm unann(const CoreTerm& t);
// A fresh name as a Core variable standing for `like` (its span and type).
CoreTerm fresh_var(const CoreTerm& like, std::string& js_name);
// A node of kind `k` with the span and type of `like`; `head` applied to `args` from `from` on.
CoreTerm rebuilt(const CoreTerm& like, CoreKind k);
CoreTerm apply_all(const CoreTerm& like, CoreTerm head, const std::vector<CoreTerm>& args, size_t from);
// The place of the argument a saturated call (`head` of arity `k` applied to `args`) hands
// over (`State::handover`), or `args.size()` when it takes none, when the argument is a name
// still read elsewhere or a part of a handed structure, or when an argument after it computes
// and `inert_after` is asked for.
size_t handover_place(const CoreTerm& head, const std::vector<CoreTerm>& args, int k, bool inert_after);
// The arity the tables give the function a call's head names, 0 when it names none.
int known_arity(const CoreTerm& head);
// `return` of a saturated call of a worker that takes an argument by hand-over but, as the
// arguments after it compute, does not in the plain call: the arguments evaluated in order
// into constants first, so that it does. Nothing for any other term.
std::optional<std::string> handover_return(const CoreTerm& t);

// A list cell `t` of the two translated fields, built into the dead cell of a parameter when
// `State::reused_cells` says so; nothing otherwise.
std::optional<std::string> reused_cell(const CoreTerm& t, const std::vector<std::string>& fields);

// ---- cases and patterns -----------------------------------------------------------------------
// The statement ending a case whose arms all failed.
inline constexpr const char* no_match = "RT.panic(ZORV_E.non_exhaustive_case);";
using Body_translation = std::function<std::string(const CoreTerm&)>;
std::string js_case(const CoreTerm& scrutinee, const std::vector<CaseArm>& arms);
std::string js_case_multi(const std::vector<CoreTerm>& scrutinees, const std::vector<CaseRow>& rows);
std::string js_case_gen(const Body_translation& body, const CoreTerm& scrutinee, const std::vector<CaseArm>& arms);
std::string js_case_multi_gen(const Body_translation& body, const std::vector<CoreTerm>& scrutinees,
                              const std::vector<CaseRow>& rows);
// Tests the value named `v` against `p`; runs `k` with the pattern's variables bound.
std::string match_pat(const std::string& v, const CorePattern& p, const std::string& k);
// Whether matching `p` looks at the value (anything but a variable or wildcard, through
// annotations and as-patterns), so that the subject is forced.
bool pattern_tests(const CorePattern& p);
// The declaration of a case's subject `name`: forced here, once, when the first arm tests the
// value (a variable or wildcard first arm would never force it); `forced` tells match_arm.
std::string case_subject(const std::string& name, const CoreTerm& scrutinee, const CorePattern& first, bool& forced);
// match_pat, on a subject already forced when `forced`.
std::string match_arm(const std::string& v, bool forced, const CorePattern& p, const std::string& k);
// The patterns of a row nested against the subject names, the first outermost.
// A subject marked in `forced` holds a value already in WHNF and is tested without a force.
std::string match_row(const std::vector<std::string>& subjects, const std::vector<CorePattern>& pats,
                      const std::string& k, const std::vector<bool>& forced = {});
// Which subjects of a multi-subject case are known to be in WHNF (for match_row).
std::vector<bool> whnf_subjects(const std::vector<CoreTerm>& scrutinees);
struct Lookup_parts {
  CoreTerm array, index;
  Sym element;
  CoreTerm found, missing;
};
std::optional<Lookup_parts> fuse_lookup_parts(const CoreTerm& scrutinee, const std::vector<CaseArm>& arms);
// A case on a Bool whose arms are `True` and `False` (or `_` second), as a host condition:
// a comparison is tested unboxed, any other scrutinee by its constructor key. The condition
// is translated here, before the arms.
struct Bool_case_parts {
  std::string condition;
  bool true_first;  // the first arm is the one taken when the condition holds
};
std::optional<Bool_case_parts> bool_case_parts(const CoreTerm& scrutinee, const std::vector<CaseArm>& arms);

// ---- effect sequences and inline performance -----------------------------------------------------
std::string js_effseq(const std::vector<CoreStmt>& stmts);
std::string js_effseq_chain(const std::vector<CoreStmt>& stmts);
// (statement text, result expression).
std::pair<std::string, std::string> js_effseq_direct(bool run, const std::vector<CoreStmt>& stmts);
// (prelude, value expression).
std::pair<std::string, std::string> js_run_term(const CoreTerm& t);
bool syn_pure_stmt(const CoreTerm& t);
std::optional<std::pair<std::string, std::string>> js_perform(const CoreTerm& t);
bool ref_localizable(Sym x, const std::vector<CoreStmt>& rest);
CoreTerm strip_ad(const CoreTerm& t);
// Declarations binding the variables of an irrefutable pattern from the value named.
std::string bind_flat(const std::string& v, const CorePattern& p);
// The declarations of a bind statement's pattern: flat for the irrefutable forms; a
// successor or string-cons pattern is matched, with the non-exhaustive panic.
bool needs_match(const CorePattern& p);

// ---- by-need bodies ---------------------------------------------------------------------------------
using Continuation = std::function<std::string(const std::string&)>;
std::string js_spine(bool need, const CoreTerm& t, const Continuation& k);

// ---- handlers and sequenced clause bodies ----------------------------------------------------------
using Resume_scope = std::vector<Sym>;
std::string js_handle(const Resume_scope& scope, const CoreTerm& body, const std::vector<HandlerClause>& clauses,
                      const std::optional<ValueClause>& value);
bool vis_resume(const Resume_scope& scope, const CoreTerm& t);
// The body of a lambda in clause code that waits for the value of the clause's resume, cut
// into binds (as the function a clause returns), or nothing for any other body.
std::optional<std::string> awaiting_body(const CoreTerm& body);
std::string jsq(const Resume_scope& scope, const CoreTerm& t);
std::string js_effseq_q(const Resume_scope& scope, const std::vector<CoreStmt>& stmts);

// ---- tail positions and bindings -----------------------------------------------------------------
using Bounce_lookup = std::function<std::optional<std::string>(Sym, int)>;
// A loop building its result front to back (tail recursion modulo a constructor): `head` names
// the first cell linked, the result, and `last` the cell whose field `field` is still to be
// filled, both null until a cell is linked. A constructor in tail position whose last field
// (`field`) is a saturated self call is linked in at `last` (or becomes `head`) and becomes
// `last`; the loop then goes round with the call's arguments, so a list built by non-tail
// recursion takes no host stack.
// In the array form (`array` names an array) a list is built as the array of its elements:
// a cell pushes its head, a value leaving the loop pushes the elements of its list, and the
// array is returned.
struct Trmc {
  std::string head, last;
  size_t field;
  std::string array;
};
std::string js_tail(Sym self, const std::vector<std::string>& loop_vars, const Bounce_lookup& bounce,
                    const CoreTerm& t, const Trmc* trmc = nullptr);
bool has_self_tail(Sym self, size_t params, const CoreTerm& t);
// The parameter (of those named `params`) onto which a loop builds the list it returns: every
// self call passes a cell `x :: p` onto it, and every other tail position is that parameter or
// such a cell.
std::optional<size_t> accumulator_param(Sym self, const std::vector<std::string>& params, const CoreTerm& t);
// The field index of the constructors in tail position of `t` whose last field is a saturated
// self call, when there is at least one and they all agree.
std::optional<size_t> trmc_field(Sym self, size_t params, const CoreTerm& t);
// Whether those constructors are all list cells `x :: f ..` (the function builds a list front to
// back, and can build the array of its elements instead).
bool trmc_list(Sym self, size_t params, const CoreTerm& t);
// A constructor field: translated and forced unless known to be in weak head normal form.
std::string con_field(const CoreTerm& f);
bool field_whnf(const CoreTerm& f);
// Declarations are `var` at the top level and in function bodies, `let` inside blocks.
enum class Decl { Var, Let };
std::string emit_one_binding(Sym name, const CoreTerm& rhs, Decl decl = Decl::Var);
std::string emit_binding(Sym name, const CoreTerm& rhs);
std::string emit_fn(Sym name, const CoreTerm& rhs);
bool closure_free(const CoreTerm& t);
// `List.sort (f a..)` at a host order whose `f` has its array form: the worker and its
// arguments (see `State::array_builders`).
std::optional<std::pair<Sym, std::vector<CoreTerm>>> sorted_builder(const CoreTerm& sort, const std::vector<CoreTerm>& args);

}  // namespace zorv::Js_backend
