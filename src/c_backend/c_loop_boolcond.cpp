/*
 * Tries to turn one while loop, given as Core terms for its condition and body, into a plan of
 * typed items over raw integers and Bool cells, or answers that there is none. The body is first
 * screened for constructs that rule it out, then tables of writes, births and bindings are
 * gathered, since later steps judge a cell by every write to it. Each attempt then classifies the
 * condition and the body, statement by statement, under an environment that says what form each
 * name has. An attempt ends in a plan, in a refusal, or in the demotion of one cell to tagged form
 * and a new attempt. Nested loops go through the same classification unless a counted plan can
 * take them.
 */
#include "c_backend/c_loop_boolcond.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <span>

#include "c_backend/c_emit.h"
#include "c_backend/c_loop_counted.h"
#include "c_backend/c_ownership.h"
#include "support/failure.h"
#include "support/guard.h"
#include "support/overloaded.h"

namespace zorv::C_loop {

namespace {

// The two ways a planning attempt stops early: the loop cannot be planned at all, or one
// cell must become a tagged value and the plan be built again.
struct Bc_refuse {
  // Goes only to the debug trace; the caller of the planner sees a plain nullopt.
  std::string reason;
};
struct Bc_demote {
  // The cell that joins the demoted set before the next attempt.
  Sym cell;
};

// The classification environment threaded through a block's statements; lookups take the
// newest entry.
struct BcEnv {
  // Names with a raw integer form. A let is bound to its whole expression, so each use repeats it,
  // while a statement's result is bound to the C local that holds it.
  std::vector<std::pair<Sym, BcExpr>> raw_binds;
  std::vector<std::pair<Sym, BcCond>> cond_binds;
  // Cells whose content sits in a raw C local: seeded by build with the cells from outside the
  // loop, then extended by each integer cell born inside it.
  std::vector<std::pair<Sym, std::string>> cell_locals;
  std::vector<Sym> born_cells;
  // Bool cells born inside the loop; opened_bool puts them beside the cells that the enclosing
  // code has opened.
  std::set<Sym> open_bools;
  // Names bound to a unit result. They have no value to emit, so a line that merely returns one is
  // skipped.
  std::set<Sym> units;

  // Searches from the back, so an inner binding hides an older one of the same name. The pointer
  // leads into the vector and may dangle after the next push onto that same list.
  template <typename T>
  static const T* find(const std::vector<std::pair<Sym, T>>& v, Sym x) {
    for (size_t i = v.size(); i-- > 0;)
      if (v[i].first == x) return &v[i].second;
    return nullptr;
  }
  bool born(Sym c) const { return std::find(born_cells.begin(), born_cells.end(), c) != born_cells.end(); }
};

// Int is what remains and not a proof: a cell lands there when its values are not all Bool
// constants. Whether those values have a raw form is found out later by bres, and a failure there
// demotes the cell.
enum class Cell_kind { Other, Bool, Int };

// Decides in classify_loop whether a nested loop is innermost, since only such a loop is offered
// to the counted planner.
bool contains_loop(const CoreTerm& t) {
  bool found = false;
  Binding_audit::iter_subterms(
      [&](const CoreTerm& n) {
        if (auto* p = as_prim(n); p && (is_basic(p->prim, Prim::Op::loopWhile) || is_basic(p->prim, Prim::Op::forList)))
          found = true;
      },
      t);
  return found;
}

// Looks through one Comp layer, so that a node typed as an action returning Int counts like an
// Int. A missing type counts as no.
bool int_or_nat(const std::optional<CoreType>& ty0) {
  if (!ty0) return false;
  CoreType ty = *ty0;
  if (auto* c = std::get_if<Ty::Comp>(&ty->desc)) ty = c->result;
  if (std::holds_alternative<Ty::Int>(ty->desc)) return true;
  auto* n = std::get_if<Ty::Named>(&ty->desc);
  return n && n->name.view() == "Nat";
}

// A wildcard or variable pattern gives nullopt, so callers that need one True and one False arm
// turn down a case with a catch-all arm.
std::optional<bool> bool_pat(const CorePattern& p) {
  auto* c = std::get_if<Pat::Con>(&p->desc);
  if (!c || !c->args.empty()) return std::nullopt;
  if (c->key.view() == "True") return true;
  if (c->key.view() == "False") return false;
  return std::nullopt;
}

// Shadows, Bool cell reads and Bool stores all spell a name through this function; a second
// spelling elsewhere would make them refer to different C variables.
std::string o_name(Sym x) { return "o_" + C_emit::mangle(x.view()); }

// Holds the state of planning one loop. The per-run tables are filled once and outlive a retry,
// whereas build clears the per-attempt ones. The condition and body are held by reference and must
// outlive the planner.
struct Boolcond_planner {
  LoopPlanContext& ctx;
  const Fresh& fresh;
  const CoreTerm& cond;
  const CoreTerm& body;

  // per run
  NameSet loop_free;
  // Every value stored into a named cell anywhere in the condition or body, nested loops included;
  // cell_kind needs the full list, because a single write that is no Bool constant changes the
  // cell's kind.
  std::map<Sym, std::vector<CoreTerm>> written;  // newest first
  // Cells read or written by name. The set's order makes build name the raw cells in the same
  // sequence on each attempt.
  std::set<Sym> touched;
  // Initial values of the cells created inside the loop. A cell listed here has no content at loop
  // entry, so build must not load it from the enclosing code.
  std::map<Sym, CoreTerm> births;
  // Right-hand sides by name, kept so that a Bool constant can be traced back through the names
  // that carry it.
  std::map<Sym, CoreTerm> lets;
  // Grows by one cell per retry and is not cleared by build; without that memory each attempt
  // would fail at the same place.
  std::set<Sym> demoted;

  // per attempt
  std::vector<std::pair<Sym, std::string>> raw_cells;  // increasing name
  std::vector<RawLeaf> raw_leaves;                     // oldest first
  std::vector<std::pair<Sym, ArrayLocals>> arrays;
  std::set<std::string> shadows;
  std::set<std::string> unit_shadows;

  // Being noreturn, it may stand at the end of value-returning functions such as bcres and
  // barr_key.
  [[noreturn]] static void refuse(std::string why) { throw Bc_refuse{std::move(why)}; }

  // ---- the trigger check ----

  std::optional<std::pair<std::string, CoreTerm>> trig(const CoreTerm& t0) {
    // Searches depth first and gives back the first construct that rules the loop out, with a
    // reason for the trace; nullopt means the body may be planned.
    Core::check_depth(t0->span);
    CoreTerm t = strip_ann_term(t0);
    auto fail = [&](const char* why) { return std::optional<std::pair<std::string, CoreTerm>>({why, t}); };
    // The literal function arguments of runMut and loopWhile are opened by thunk_body further down
    // and so do not trip this test. A Delay or Lam that arrives here is a value of its own, for
    // which the plan has no form.
    if (std::holds_alternative<Kind::Delay>(t->kind) || std::holds_alternative<Kind::App>(t->kind) ||
        std::holds_alternative<Kind::Lam>(t->kind) || std::holds_alternative<Kind::LetRec>(t->kind) ||
        std::holds_alternative<Kind::LetTop>(t->kind) || std::holds_alternative<Kind::CaseMulti>(t->kind) ||
        std::holds_alternative<Kind::Handle>(t->kind))
      return fail("lam/delay/handle/app/letrec/lettop/casemulti");
    std::vector<CoreTerm> next;
    if (auto* p = as_prim(t)) {
      using Prim::Op;
      const auto& args = p->args;
      if (is_basic(p->prim, Op::catch_) || is_basic(p->prim, Op::runAtBind) || is_basic(p->prim, Op::runConcur) ||
          is_basic(p->prim, Op::bracket) || is_basic(p->prim, Op::once))
        return fail("runner prim");
      if (is_basic(p->prim, Op::runMut)) {
        if (args.size() != 1) return fail("runner prim");
        const CoreTerm* b = thunk_body(args[0]);
        if (!b) return fail("non-literal runMut");
        next.push_back(*b);
      } else if (is_basic(p->prim, Op::loopWhile) && args.size() == 2) {
        const CoreTerm* c = thunk_body(args[0]);
        const CoreTerm* b = thunk_body(args[1]);
        if (!c || !b) return fail("loop-arg shape");
        // Only the nested body is screened. The nested condition must be a literal thunk, and its
        // content is judged later, when classify_loop plans it.
        next.push_back(*b);
      } else if (is_basic(p->prim, Op::forList)) {
        return fail("for-list");
      } else if (auto* f = std::get_if<Prim::Perform>(&p->prim)) {
        static const char* const ops[] = {"readRef", "writeRef", "newRef", "getArr",
                                          "setArr",  "newArr",   "lenArr", "swapArr"};
        // A Mut operation outside this list is refused as well, under the same reason as a foreign
        // effect.
        bool mut = f->effect.view() == "Mut" &&
                   std::any_of(std::begin(ops), std::end(ops), [&](const char* o) { return f->op.view() == o; });
        if (!mut) return fail("non-Mut effect");
        next = args;
      } else if (std::holds_alternative<Prim::Sys>(p->prim) || is_basic(p->prim, Op::printLine) ||
                 is_basic(p->prim, Op::putStr) || is_basic(p->prim, Op::readLine) || is_basic(p->prim, Op::getArgs) ||
                 is_basic(p->prim, Op::clockMillis)) {
        return fail("world prim");
      } else {
        next = args;
      }
    } else {
      Core::iter_subterms([&](const CoreTerm& c) { next.push_back(c); }, t);
    }
    for (const auto& n : next)
      if (auto r = trig(n)) return r;
    return std::nullopt;
  }

  // ---- per-run tables ----

  void collect(const CoreTerm& t) {
    Core::check_depth(t->span);
    if (auto* p = as_prim(t)) {
      if (is_mut_op(p->prim, "writeRef") && p->args.size() == 2)
        if (auto* c = as_var(strip_ann_term(p->args[0]))) {
          auto& w = written[c->name];
          w.insert(w.begin(), p->args[1]);
          touched.insert(c->name);
        }
      if (is_mut_op(p->prim, "readRef") && p->args.size() == 1)
        if (auto* c = as_var(strip_ann_term(p->args[0]))) touched.insert(c->name);
    }
    if (auto* d = std::get_if<Kind::Do>(&t->kind))
      for (const auto& st : d->stmts) {
        if (auto* l = std::get_if<Stmt::LetStmt>(&st)) lets[l->name] = l->term;
        if (auto* b = std::get_if<Stmt::Bind>(&st))
          if (auto* v = std::get_if<Pat::Var>(&b->pattern->desc)) {
            Sym x = v->binder.name;
            lets[x] = b->term;
            auto* p = as_prim(strip_ann_term(b->term));
            // A newRef counts as a birth only when its binder is recognised as a mutable cell;
            // classify_stmt applies the same test, so the two agree on which cells are born here.
            if (p && is_mut_op(p->prim, "newRef") && p->args.size() == 1 && Binder_origin::var_of_mut_cell(x.view()))
              births[x] = p->args[0];
          }
      }
    Core::iter_subterms([&](const CoreTerm& c) { collect(c); }, t);
  }

  // Follows names through lets until a constant appears, spending one unit of depth per name. From
  // depth 4, a value a with a = b, b = c, c = True is accepted (4, 3, 2, 1), and one more name in
  // the chain reaches 0 and fails. The bound also stops a chain that loops. A comparison is not
  // accepted, so a cell written with one counts as Int, has no raw form at that write and ends up
  // demoted.
  bool is_bool_val(const CoreTerm& t0, int depth) {
    if (depth <= 0) return false;
    CoreTerm t = strip_ann_term(t0);
    if (is_con(t, "True") || is_con(t, "False")) return true;
    if (auto* v = as_var(t))
      if (auto it = lets.find(v->name); it != lets.end()) return is_bool_val(it->second, depth - 1);
    return false;
  }

  // Looks at all writes together with the initial value. With no known value the answer is Int,
  // since an empty list must not pass as all Bool.
  Cell_kind cell_kind(Sym c) {
    if (ctx.lane_cells.count(c)) return Cell_kind::Other;
    std::vector<CoreTerm> vals;
    if (auto it = written.find(c); it != written.end()) vals = it->second;
    if (auto it = births.find(c); it != births.end()) vals.push_back(it->second);
    if (!vals.empty() && std::all_of(vals.begin(), vals.end(), [&](const CoreTerm& v) { return is_bool_val(v, 4); }))
      return Cell_kind::Bool;
    return Cell_kind::Int;
  }

  // Both parts are needed: an opened cell of another kind has no Bool form, and a Bool cell that
  // nobody opened has no local to read.
  bool opened_bool(const BcEnv& env, Sym c) {
    return (ctx.opened_cells.count(c) || env.open_bools.count(c)) && cell_kind(c) == Cell_kind::Bool;
  }

  // ---- raw values ----

  std::optional<std::string> leaf_raw(Sym x) {
    // Gives the C name of the raw value of a variable from outside the loop. A name asked for
    // twice gets the same leaf, and one that is already a long local is used directly without a
    // new leaf. Otherwise a leaf is registered in raw_leaves, to be handed over with the plan.
    // Globals, names bound inside the loop, and names held in lanes or cells give nullopt.
    for (const auto& l : raw_leaves)
      if (l.var == x) return l.value;
    if (!loop_free.count(x) || ctx.top_arity.count(x) || ctx.dbl_lanes.count(x) || ctx.lane_cells.count(x) ||
        ctx.opened_cells.count(x) || ctx.raw_cell_locals.count(x))
      return std::nullopt;
    if (auto it = ctx.long_locals.find(x); it != ctx.long_locals.end()) return it->second;
    std::string flag = fresh() + "_bf";
    std::string value = fresh() + "_bv";
    raw_leaves.push_back({x, flag, value});
    return value;
  }

  // Builds the raw integer form of a term, or gives nullopt when some part has none. It is not
  // free of effects: in a sum whose second operand fails, the first operand may already have
  // registered a leaf, which stays for the rest of the attempt.
  std::optional<BcExpr> bres(const BcEnv& env, const CoreTerm& t0) {
    Core::check_depth(t0->span);
    CoreTerm t = strip_co(t0);
    if (std::holds_alternative<Kind::IntLit>(t->kind)) {
      if (auto d = small_int_lit(t)) return bx(Bx::Lit{*d});
      return std::nullopt;
    }
    if (auto* v = as_var(t)) {
      if (const BcExpr* e = BcEnv::find(env.raw_binds, v->name)) return *e;
      if (auto l = leaf_raw(v->name)) return bx(Bx::Leaf{*l});
      return std::nullopt;
    }
    if (auto* l = std::get_if<Kind::Let>(&t->kind)) {
      auto r = bres(env, l->rhs);
      if (!r) return std::nullopt;
      BcEnv inner = env;
      // The name stands for the expression itself, with no local made: let a = n + 1 in a * a
      // becomes Mul of two copies of Add(n, 1).
      inner.raw_binds.emplace_back(l->name, *r);
      return bres(inner, l->body);
    }
    auto* p = as_prim(t);
    auto* b = p ? std::get_if<Prim::Basic>(&p->prim) : nullptr;
    if (!b) return std::nullopt;
    const auto& args = p->args;
    // The left operand is resolved first, and the right one only if that succeeds, so leaves and
    // their fresh names follow the order of the operands.
    auto binary = [&](auto make) -> std::optional<BcExpr> {
      if (args.size() != 2) return std::nullopt;
      auto x = bres(env, args[0]);
      if (!x) return std::nullopt;
      auto y = bres(env, args[1]);
      if (!y) return std::nullopt;
      return make(*x, *y);
    };
    using Prim::Op;
    switch (b->op) {
      case Op::add: case Op::natAdd: return binary([](BcExpr x, BcExpr y) { return bx(Bx::Add{x, y}); });
      case Op::sub: return binary([](BcExpr x, BcExpr y) { return bx(Bx::Sub{x, y}); });
      case Op::mul: case Op::natMul: return binary([](BcExpr x, BcExpr y) { return bx(Bx::Mul{x, y}); });
      case Op::div: case Op::natDiv: return binary([](BcExpr x, BcExpr y) { return bx(Bx::Div{x, y}); });
      case Op::mod: case Op::natMod: return binary([](BcExpr x, BcExpr y) { return bx(Bx::Mod{x, y}); });
      case Op::negate: {
        if (args.size() != 1) return std::nullopt;
        auto x = bres(env, args[0]);
        if (!x) return std::nullopt;
        return bx(Bx::Neg{*x});
      }
      case Op::Z:
        if (!args.empty()) return std::nullopt;
        return bx(Bx::Lit{"0"});
      // Successors become additions: S(S(Z)) gives Add(Add(0, 1), 1).
      case Op::S: {
        if (args.size() != 1) return std::nullopt;
        auto x = bres(env, args[0]);
        if (!x) return std::nullopt;
        return bx(Bx::Add{*x, bx(Bx::Lit{"1"})});
      }
      default:
        return std::nullopt;
    }
  }

  // ---- conditions ----

  BcCond bcres(int depth, const BcEnv& env, const CoreTerm& t0) {
    // Builds the native form of a Bool term and refuses the whole plan when there is none, so
    // callers need no failure branch. The depth counts calls unfolded so far, not the nesting of
    // the term.
    Core::check_depth(t0->span);
    CoreTerm t = strip_ann_term(t0);
    if (auto* v = as_var(t))
      if (const BcCond* c = BcEnv::find(env.cond_binds, v->name)) return *c;
    if (is_con(t, "True")) return bc(Bc::Const{true});
    if (is_con(t, "False")) return bc(Bc::Const{false});
    if (auto* d = std::get_if<Kind::Delay>(&t->kind)) return bcres(depth, env, d->term);
    // A saturated call of a top-level function is replaced by its body with the arguments put in.
    // Depths 0, 1 and 2 may unfold, so at most three calls deep; a recursive predicate therefore
    // runs into the refusal at the end instead of unfolding forever.
    if (std::holds_alternative<Kind::App>(t->kind) && depth < 3) {
      auto [head, args] = Core::app_spine_onto({}, t);
      if (auto* f = as_var(strip_ann_term(head)))
        if (auto def = ctx.top_defs.find(f->name); def != ctx.top_defs.end()) {
          int arity = C_ownership::arity_of(def->second);
          if (arity != 0 && size_t(arity) == args.size()) {
            auto [params, lam_body] = C_ownership::strip_lams(arity, def->second);
            std::vector<std::pair<Sym, CoreTerm>> map;
            for (size_t i = 0; i < params.size(); ++i) map.emplace_back(params[i], args[i]);
            return bcres(depth + 1, env, subst_naive(map, lam_body));
          }
        }
    }
    if (auto* l = std::get_if<Kind::Let>(&t->kind)) {
      BcEnv inner = env;
      // The raw form is tried first. If it fails, the right-hand side must be a condition, and
      // when it is not, the plan is refused even if the body never uses the name.
      if (auto r = bres(env, l->rhs)) {
        inner.raw_binds.emplace_back(l->name, *r);
      } else {
        inner.cond_binds.emplace_back(l->name, bcres(depth, env, l->rhs));
      }
      return bcres(depth, inner, l->body);
    }
    if (auto* p = as_prim(t); p && p->args.size() == 2)
      if (auto* b = std::get_if<Prim::Basic>(&p->prim)) {
        using Prim::Op;
        // Stays null for any other two-argument primitive, which then falls through to the refusal
        // at the end.
        const char* op = nullptr;
        switch (b->op) {
          case Op::eq: case Op::natEq: op = "=="; break;
          case Op::ne: op = "!="; break;
          case Op::lt: case Op::natLt: op = "<"; break;
          case Op::gt: op = ">"; break;
          case Op::le: case Op::natLe: op = "<="; break;
          case Op::ge: op = ">="; break;
          default: break;
        }
        if (op) {
          auto l = bres(env, p->args[0]);
          auto r = l ? bres(env, p->args[1]) : std::nullopt;
          if (!l || !r) refuse("cond comparison over non-raw operands");
          return bc(Bc::Cmp{op, *l, *r});
        }
      }
    if (auto* c = std::get_if<Kind::Case>(&t->kind); c && c->arms.size() == 2) {
      auto p0 = bool_pat(c->arms[0].pattern), p1 = bool_pat(c->arms[1].pattern);
      if (p0 && p1 && *p0 != *p1) {
        // The arms may come in either order; from here on they are told apart by pattern. The
        // false arm is classified before the true one, as for a case in statement position, and
        // the numbering of fresh names depends on that order.
        const CoreTerm& on_true = *p0 ? c->arms[0].body : c->arms[1].body;
        const CoreTerm& on_false = *p0 ? c->arms[1].body : c->arms[0].body;
        BcCond s = bcres(depth, env, c->scrutinee);
        BcCond f = bcres(depth, env, on_false);
        BcCond tr = bcres(depth, env, on_true);
        return bc(Bc::If{s, tr, f});
      }
    }
    // Takes a match on two values where only the first decides the row. Scrutinees a, b with rows
    // (True, y -> y) and (False, _ -> False) give If{a, b, False}: in the true row y is bound to
    // the condition of b. The second scrutinee must be a variable, a delay or a bare constructor.
    if (auto* m = std::get_if<Kind::CaseMulti>(&t->kind); m && m->scrutinees.size() == 2 && m->rows.size() == 2) {
      CoreTerm second = strip_ann_term(m->scrutinees[1]);
      bool second_ok = as_var(second) || std::holds_alternative<Kind::Delay>(second->kind) ||
                       (std::holds_alternative<Kind::Con>(second->kind) &&
                        std::get<Kind::Con>(second->kind).args.empty());
      const CaseRow* true_row = nullptr;
      const CaseRow* false_row = nullptr;
      bool rows_ok = second_ok;
      for (const auto& row : m->rows) {
        if (!rows_ok || row.patterns.size() != 2) {
          rows_ok = false;
          break;
        }
        auto first = bool_pat(row.patterns[0]);
        const auto& p2 = row.patterns[1]->desc;
        if (!first || !(std::holds_alternative<Pat::Wild>(p2) || std::holds_alternative<Pat::Var>(p2))) {
          rows_ok = false;
          break;
        }
        (*first ? true_row : false_row) = &row;
      }
      // Two rows with the same first pattern leave one of the pointers null and are turned down
      // here.
      if (rows_ok && true_row && false_row) {
        auto row_env = [&](const CaseRow& row) {
          BcEnv e = env;
          if (auto* v = std::get_if<Pat::Var>(&row.patterns[1]->desc)) {
            // A second scrutinee without a condition form matters only if the row uses its
            // variable: the lookup then finds nothing and refuses the plan.
            try {
              e.cond_binds.emplace_back(v->binder.name, bcres(depth, env, m->scrutinees[1]));
            } catch (const Bc_refuse&) {
              // the row's variable stays unbound
            }
          }
          return e;
        };
        BcCond s = bcres(depth, env, m->scrutinees[0]);
        BcCond f = bcres(depth, row_env(*false_row), false_row->body);
        BcCond tr = bcres(depth, row_env(*true_row), true_row->body);
        return bc(Bc::If{s, tr, f});
      }
    }
    refuse("cond shape: " + (ctx.debug ? excerpt(t, 120) : std::string("-")));
  }

  // Accepts a plain condition, or a do-block of cell reads closed by one condition line. With cell
  // i in a raw local, x <- readRef i; x < 10 becomes a comparison of that local with 10. The
  // environment is a copy, so names bound here are not seen by the body.
  BcCond classify_cond(BcEnv env, const CoreTerm& c0) {
    CoreTerm c = strip_ann_term(c0);
    auto* d = std::get_if<Kind::Do>(&c->kind);
    if (!d) return bcres(0, env, c);
    if (d->stmts.empty()) refuse("cond spine shape");
    for (size_t i = 0; i < d->stmts.size(); ++i) {
      const CoreStmt& st = d->stmts[i];
      const bool last = i + 1 == d->stmts.size();
      if (auto* line = std::get_if<Stmt::Line>(&st)) {
        if (!last) refuse("cond spine shape");
        return bcres(0, env, line->term);
      }
      auto* b = std::get_if<Stmt::Bind>(&st);
      auto* v = b ? std::get_if<Pat::Var>(&b->pattern->desc) : nullptr;
      if (!v || last) refuse("cond spine shape");
      auto* p = as_prim(strip_ann_term(b->term));
      auto* cell = p && is_mut_op(p->prim, "readRef") && p->args.size() == 1 ? as_var(strip_ann_term(p->args[0]))
                                                                             : nullptr;
      if (!cell) refuse("cond spine statement is not a cell read");
      Sym x = v->binder.name;
      if (const std::string* local = BcEnv::find(env.cell_locals, cell->name)) {
        // The name stands for the cell's own local with no copy taken. That holds because only
        // reads may come before the final line, so nothing can change the cell between its read
        // and its use; the body, which may write, copies instead.
        env.raw_binds.emplace_back(x, bx(Bx::Leaf{*local}));
      } else if (opened_bool(env, cell->name)) {
        env.cond_binds.emplace_back(x, bc(Bc::BoolCell{o_name(cell->name)}));
      } else {
        // A demoted cell ends here too, so demoting a cell that the condition reads turns the next
        // attempt into a refusal.
        refuse("cond reads an unopened cell " + std::string(cell->name.view()));
      }
    }
    refuse("cond spine shape");
  }

  // ---- arrays ----

  void collect_arrays() {
    // Runs over the whole body, nested loops included, before any statement is classified;
    // barr_key and tagged_safe then only look arrays up. The order list keeps first appearance, so
    // that names are handed out in a fixed sequence.
    std::vector<Sym> order;
    std::set<Sym> marked;
    std::vector<const TermNode*> stack;
    Binding_audit::iter_subterms(
        [&](const CoreTerm& n) {
          auto* p = as_prim(n);
          if (!p || p->args.empty()) return;
          if (!is_mut_op(p->prim, "swapArr") && !is_mut_op(p->prim, "lenArr") && !is_mut_op(p->prim, "getArr") &&
              !is_mut_op(p->prim, "setArr"))
            return;
          auto* v = as_var(strip_co(p->args[0]));
          // The array must be the same for the whole loop: a name free in it, not one bound by
          // some statement inside.
          if (!v || !hoistable(v->name)) refuse("array operand is not a hoistable bind-once Var");
          if (arrd_operand(p->args[0])) refuse("Af_dbl array in a boolcond body (v1)");
          Sym a = v->name;
          if (std::find(order.begin(), order.end(), a) == order.end()) order.push_back(a);
          if (arri_operand(ctx, p->args[0]) || int_or_nat(std::optional<CoreType>(n->node_type)) ||
              int_or_nat(std::optional<CoreType>(strip_ann_term(n)->node_type)) ||
              (p->args.size() == 3 && int_or_nat(std::optional<CoreType>(p->args[2]->node_type))))
            marked.insert(a);
        },
        body);
    for (Sym a : order)
      if (!marked.count(a)) refuse("array without Array Int/Nat node_ty at any site: " + std::string(a.view()));
    for (Sym a : order) {
      std::string p = fresh() + "_bp";
      std::string l = fresh() + "_bl";
      std::string c = fresh() + "_bc";
      std::string h = fresh() + "_bh";
      arrays.push_back({a, ArrayLocals{h, c, l, ArrayFlavour::Af_imm, p}});
    }
  }

  // Stricter than leaf_raw in one point: a name that is already a long local is excluded, since it
  // holds a raw integer and not an array.
  bool hoistable(Sym x) const {
    return loop_free.count(x) && !ctx.top_arity.count(x) && !ctx.dbl_lanes.count(x) && !ctx.long_locals.count(x) &&
           !ctx.lane_cells.count(x) && !ctx.raw_cell_locals.count(x) && !ctx.opened_cells.count(x);
  }

  std::optional<Sym> hoisted(const CoreTerm& a) const {
    auto* v = as_var(strip_co(a));
    if (!v) return std::nullopt;
    for (const auto& [name, l] : arrays)
      if (name == v->name) return name;
    return std::nullopt;
  }

  // Gives the name under which the array's locals are filed. An operand that collect_arrays did
  // not enter has no such locals, so it is refused.
  Sym barr_key(const CoreTerm& a) const {
    if (auto h = hoisted(a)) return *h;
    refuse("array operand is not a pre-seeded hoisted Var");
  }

  // ---- statements ----

  std::optional<BcCond> bool_srcf(const BcEnv& env, const CoreTerm& t0, int depth) {
    // Limits the source of a Bool store to a constant or another Bool cell. The environment is
    // asked before the lets, because a name read from a cell is bound there to its own snapshot,
    // while its let entry is just the read. Any compound condition gives nullopt, and the caller
    // then falls back on a tagged form.
    if (depth <= 0) return std::nullopt;
    CoreTerm t = strip_ann_term(t0);
    if (is_con(t, "True")) return bc(Bc::Const{true});
    if (is_con(t, "False")) return bc(Bc::Const{false});
    if (auto* v = as_var(t)) {
      if (const BcCond* c = BcEnv::find(env.cond_binds, v->name)) {
        if (std::holds_alternative<Bc::Const>((*c)->desc) || std::holds_alternative<Bc::BoolCell>((*c)->desc))
          return *c;
        return std::nullopt;
      }
      if (auto it = lets.find(v->name); it != lets.end()) return bool_srcf(env, it->second, depth - 1);
    }
    return std::nullopt;
  }

  // Statements that stay tagged inside the native loop: no nested loop, no unproven store
  // into a hoisted array, and no write to a cell that lives in a raw local.
  void tagged_safe(const BcEnv& env, const CoreTerm& t) {
    Core::check_depth(t->span);
    if (auto* p = as_prim(t)) {
      if (is_basic(p->prim, Prim::Op::loopWhile) || is_basic(p->prim, Prim::Op::forList))
        refuse("loop inside a tagged island");
      if (is_mut_op(p->prim, "setArr") && p->args.size() == 3)
        if (auto a = hoisted(p->args[0]); a && !small_int_lit(strip_co(p->args[2]))) {
          if (ctx.debug) dbg(ctx, "bc tagged-store host: %s", excerpt(t, 200).c_str());
          refuse("unproven tagged store into hoisted array " + std::string(a->view()));
        }
      if (is_mut_op(p->prim, "writeRef") && p->args.size() == 2)
        if (auto* c = as_var(strip_ann_term(p->args[0]))) {
          Sym cell = c->name;
          bool raw = BcEnv::find(raw_cells, cell) || BcEnv::find(env.cell_locals, cell);
          bool outer_int = cell_kind(cell) == Cell_kind::Int && !births.count(cell) && !demoted.count(cell);
          // A tagged write would pass the raw local by and leave it stale. Demoting the cell lets
          // the next attempt keep it tagged throughout, where refusing would give up the loop.
          if (raw || outer_int) throw Bc_demote{cell};
        }
    }
    Core::iter_subterms([&](const CoreTerm& c) { tagged_safe(env, c); }, t);
  }

  std::string new_local() { return fresh() + "_bw"; }

  void shadow(Sym x) { shadows.insert(o_name(x)); }

  // A binder that receives a unit result may only be returned by the next statement.
  void unit_binder(BcEnv& env, Sym x, const char* kind, std::span<const CoreStmt> rest) {
    // Allows do { u <- loop; u } but not a use of u inside a larger term or further on. The scan
    // continues after the first bad use, so the debug trace shows all of them.
    bool used_later = false;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (absent(x, stmt_term(rest[i]))) continue;
      if (ctx.debug) dbg(ctx, "bc use of %s in: %s", std::string(x.view()).c_str(), excerpt(stmt_term(rest[i]), 160).c_str());
      auto* line = i == 0 ? std::get_if<Stmt::Line>(&rest[i]) : nullptr;
      auto* v = line ? as_var(strip_ann_term(line->term)) : nullptr;
      if (!v || v->name != x) used_later = true;
    }
    if (used_later) refuse(std::string(kind) + "-result binder used: " + std::string(x.view()));
    shadows.insert(o_name(x));
    unit_shadows.insert(o_name(x));
    env.units.insert(x);
  }

  // Classifies the statements in order, each one seeing the names bound by those before it. A term
  // that is no do-block is treated as a block of one line.
  BcBlock classify_block(const BcEnv& env0, const CoreTerm& t0) {
    CoreTerm t = strip_ann_term(t0);
    std::vector<CoreStmt> stmts;
    if (auto* d = std::get_if<Kind::Do>(&t->kind))
      stmts = d->stmts;
    else
      stmts.push_back(Stmt::Line{t});
    BcBlock block;
    Span span = t->span;
    std::optional<CoreType> ty = t->node_type;
    // Makes a do-block from a list of statements with the span and type of the original one; both
    // are captured by value, so the function outlives the term.
    block.rebuild = [span, ty](const std::vector<CoreStmt>& s) {
      CoreTerm out = Core::mk(Kind::Do{s}, span);
      out->node_type = ty;
      return out;
    };
    // A copy: names and cells introduced in this block vanish at its end and cannot leak into the
    // other branch of an if or into the code after it. Raw leaves and shadows belong to the
    // planner and do stay.
    BcEnv env = env0;
    for (size_t i = 0; i < stmts.size(); ++i) {
      BcItem item = classify_stmt(env, stmts[i], std::span<const CoreStmt>(stmts).subspan(i + 1));
      block.entries.push_back({stmts[i], std::move(item)});
    }
    return block;
  }

  // Chooses the item for one statement and records in env what its name stands for. The special
  // forms are tried before the general ones, and a tagged item comes last, after tagged_safe has
  // agreed to it. A wildcard bind leaves x empty and is handled like a plain line.
  BcItem classify_stmt(BcEnv& env, const CoreStmt& st, std::span<const CoreStmt> rest) {
    std::optional<Sym> x;
    if (auto* l = std::get_if<Stmt::LetStmt>(&st)) {
      // A check only; the term is resolved again further down, where it gets its local. Asking
      // twice is harmless, as leaf_raw finds the leaf it made the first time.
      if (!bres(env, l->term)) refuse("ES_let not raw: " + std::string(l->name.view()));
      x = l->name;
    } else if (auto* b = std::get_if<Stmt::Bind>(&st)) {
      if (auto* v = std::get_if<Pat::Var>(&b->pattern->desc))
        x = v->binder.name;
      else if (!std::holds_alternative<Pat::Wild>(b->pattern->desc))
        refuse("irrefutable non-var bind pattern");
    }
    CoreTerm t = strip_ann_term(stmt_term(st));
    if (ctx.debug)
      dbg(ctx, "bc stmt%s: %s", x ? ("(" + std::string(x->view()) + ")").c_str() : "", excerpt(t, 100).c_str());
    // peel the raw lets around the statement's term
    while (auto* l = std::get_if<Kind::Let>(&t->kind)) {
      auto r = bres(env, l->rhs);
      // A let without a raw form stays on the term, which then matches none of the special forms
      // and is left to the tagged case at the end.
      if (!r) break;
      env.raw_binds.emplace_back(l->name, *r);
      t = strip_ann_term(l->body);
    }
    // A line that only returns a known name or Unit does nothing in a loop body, so no code is
    // needed for it.
    if (!x) {
      if (auto* v = as_var(t);
          v && (BcEnv::find(env.raw_binds, v->name) || BcEnv::find(env.cond_binds, v->name) || env.units.count(v->name)))
        return Bi::Skip{};
      if (is_con(t, "Unit")) return Bi::Skip{};
    }
    const Kind::Prim* p = as_prim(t);
    const auto* args = p ? &p->args : nullptr;
    using Prim::Op;
    if (p && is_basic(p->prim, Op::runMut) && args->size() == 1) {
      const CoreTerm* b = thunk_body((*args)[0]);
      if (!b) refuse("non-literal runMut");
      if (x) unit_binder(env, *x, "region", rest);
      return Bi::Block{classify_block(env, *b)};
    }
    if (p && is_basic(p->prim, Op::loopWhile) && args->size() == 2) {
      if (x) unit_binder(env, *x, "loop", rest);
      auto* c = std::get_if<Kind::Lam>(&strip_ann_term((*args)[0])->kind);
      if (!c) refuse("loop cond shape");
      auto* b = std::get_if<Kind::Lam>(&strip_ann_term((*args)[1])->kind);
      if (!b) refuse("loop body shape");
      return classify_loop(env, c->body, b->body);
    }
    if (x && p && is_mut_op(p->prim, "readRef") && args->size() == 1)
      if (auto* c = as_var(strip_ann_term((*args)[0]))) {
        if (const std::string* local = BcEnv::find(env.cell_locals, c->name)) {
          shadow(*x);
          // The value is copied into a local of its own. After x <- readRef i; writeRef i (x + 1),
          // x must still be the old value, which it would not be if it stood for the cell's local.
          std::string r = new_local();
          env.raw_binds.emplace_back(*x, bx(Bx::Leaf{r}));
          return Bi::RawLet{*x, r, Raw_source::Expr{bx(Bx::Leaf{*local})}};
        }
        if (opened_bool(env, c->name)) {
          shadow(*x);
          // The name gets its own Bool variable, a snapshot, so that a later store into the cell
          // does not change it.
          env.cond_binds.emplace_back(*x, bc(Bc::BoolCell{o_name(*x)}));
          return Bi::BindCond{*x, bc(Bc::BoolCell{o_name(c->name)})};
        }
        // Here x gets no raw form. If it is later written into a raw cell, that cell has no raw
        // value either and is demoted in turn, so demotion can spread over several attempts.
        tagged_safe(env, t);
        shadow(*x);
        return Bi::TaggedBind{*x, t};
      }
    if (p && is_mut_op(p->prim, "swapArr") && args->size() == 3) {
      Sym a = barr_key((*args)[0]);
      auto i = bres(env, (*args)[1]);
      auto j = i ? bres(env, (*args)[2]) : std::nullopt;
      if (!i || !j) refuse("swapArr index not raw");
      return Bi::ArrSwap{a, *i, *j};
    }
    if (x && p && is_mut_op(p->prim, "newRef") && args->size() == 1 && Binder_origin::var_of_mut_cell(x->view())) {
      // The statements that follow decide whether the cell can live in a local at all.
      if (!cell_localizable(ctx.handlers, ctx.run_case, *x, rest))
        refuse("cell not localizable: " + std::string(x->view()));
      shadow(*x);
      Cell_kind kind = cell_kind(*x);
      if (kind == Cell_kind::Other) refuse("non-int cell birth " + std::string(x->view()));
      const CoreTerm& init = (*args)[0];
      if (kind == Cell_kind::Bool) {
        env.open_bools.insert(*x);
        if (auto src = bool_srcf(env, init, 4)) return Bi::BoolBirth{*x, *src};
        return Bi::TaggedBirth{*x, init};
      }
      // Must come before the raw form is tried: an initial value without one would demote the same
      // cell again on every attempt until the budget ran out.
      if (demoted.count(*x)) return Bi::TaggedBirth{*x, init};
      auto e = bres(env, init);
      if (!e) throw Bc_demote{*x};
      std::string r = new_local();
      env.cell_locals.emplace_back(*x, r);
      // Lets install present the cell as opened to the planner of a nested counted loop.
      env.born_cells.push_back(*x);
      return Bi::IntBirth{*x, r, *e};
    }
    if (x && p && is_mut_op(p->prim, "lenArr") && args->size() == 1) {
      Sym a = barr_key((*args)[0]);
      shadow(*x);
      std::string r = new_local();
      env.raw_binds.emplace_back(*x, bx(Bx::Leaf{r}));
      return Bi::RawLet{*x, r, Raw_source::ArrLen{a}};
    }
    if (x && p && is_mut_op(p->prim, "getArr") && args->size() == 2) {
      Sym a = barr_key((*args)[0]);
      auto i = bres(env, (*args)[1]);
      if (!i) refuse("getArr index not raw");
      shadow(*x);
      std::string r = new_local();
      env.raw_binds.emplace_back(*x, bx(Bx::Leaf{r}));
      return Bi::RawLet{*x, r, Raw_source::ArrGet{a, *i}};
    }
    if (p && is_mut_op(p->prim, "setArr") && args->size() == 3) {
      Sym a = barr_key((*args)[0]);
      auto i = bres(env, (*args)[1]);
      auto v = i ? bres(env, (*args)[2]) : std::nullopt;
      if (!i || !v) refuse("setArr index/value not raw");
      return Bi::ArrSet{a, *i, *v};
    }
    if (p && is_mut_op(p->prim, "writeRef") && args->size() == 2)
      if (auto* c = as_var(strip_ann_term((*args)[0]))) {
        if (const std::string* local = BcEnv::find(env.cell_locals, c->name)) {
          auto e = bres(env, (*args)[1]);
          // No tagged fallback is possible here, since the cell's content is in the local; the
          // cell is demoted and the attempt starts over.
          if (!e) throw Bc_demote{c->name};
          return Bi::RawStore{*local, *e};
        }
        if (opened_bool(env, c->name))
          if (auto src = bool_srcf(env, (*args)[1], 4)) return Bi::BoolStore{o_name(c->name), *src};
        tagged_safe(env, t);
        return Bi::Tagged{t};
      }
    if (auto* c = std::get_if<Kind::Case>(&t->kind)) {
      if (x) unit_binder(env, *x, "if", rest);
      std::optional<bool> p0 = c->arms.size() == 2 ? bool_pat(c->arms[0].pattern) : std::nullopt;
      std::optional<bool> p1 = c->arms.size() == 2 ? bool_pat(c->arms[1].pattern) : std::nullopt;
      // A case with other patterns refuses the plan instead of becoming a tagged item, because its
      // arms would need a classification of their own.
      if (!p0 || !p1 || *p0 == *p1) refuse("non-Bool case in body");
      const CoreTerm& on_true = *p0 ? c->arms[0].body : c->arms[1].body;
      const CoreTerm& on_false = *p0 ? c->arms[1].body : c->arms[0].body;
      BcCond s = bcres(0, env, c->scrutinee);
      BcBlock f = classify_block(env, on_false);
      BcBlock tr = classify_block(env, on_true);
      return Bi::Branch{s, std::move(tr), std::move(f)};
    }
    if (std::holds_alternative<Kind::Do>(t->kind)) {
      if (x) unit_binder(env, *x, "block", rest);
      return Bi::Block{classify_block(env, t)};
    }
    if (!x) {
      tagged_safe(env, t);
      return Bi::Tagged{t};
    }
    // A pure integer result is computed once into a local, unlike a peeled let, whose expression
    // is repeated at each use.
    if (auto e = bres(env, t)) {
      shadow(*x);
      std::string r = new_local();
      env.raw_binds.emplace_back(*x, bx(Bx::Leaf{r}));
      return Bi::RawLet{*x, r, Raw_source::Expr{*e}};
    }
    if (is_con(t, "True") || is_con(t, "False")) {
      shadow(*x);
      BcCond k = bc(Bc::Const{is_con(t, "True")});
      env.cond_binds.emplace_back(*x, k);
      return Bi::BindCond{*x, k};
    }
    tagged_safe(env, t);
    shadow(*x);
    return Bi::TaggedBind{*x, t};
  }

  // ---- nested loops ----

  // Runs f with the context extended by the environment: the raw cells and born cells, the
  // raw values as long locals, the hoisted arrays, one more level of nesting. Everything is
  // put back on every exit.
  template <typename F>
  auto install(const BcEnv& env, F f) {
    // The destructor does the restoring, so it also happens when f throws a refusal or a demotion.
    // For opened cells only the names added here are noted, and a cell that was open before stays
    // open.
    struct Saved {
      LoopPlanContext& ctx;
      std::unordered_map<Sym, std::string> raw_cell_locals, long_locals;
      int depth;
      std::unordered_set<Sym> hoisted_names;
      std::vector<std::pair<Sym, ArrayLocals>> hoisted_arrays;
      std::vector<Sym> added_cells;
      ~Saved() {
        ctx.raw_cell_locals = std::move(raw_cell_locals);
        ctx.long_locals = std::move(long_locals);
        for (Sym c : added_cells) ctx.opened_cells.erase(c);
        ctx.depth = depth;
        ctx.hoisted_names = std::move(hoisted_names);
        ctx.hoisted_arrays = std::move(hoisted_arrays);
      }
    } saved{ctx, ctx.raw_cell_locals, ctx.long_locals, ctx.depth, ctx.hoisted_names, ctx.hoisted_arrays, {}};
    for (const auto& [c, l] : env.cell_locals) ctx.raw_cell_locals[c] = l;
    // Only a value that already sits in a C variable can be offered by name; a compound expression
    // is left out. The emplace keeps an entry that the context already has.
    for (const auto& [x, e] : env.raw_binds)
      if (auto* leaf = std::get_if<Bx::Leaf>(&e->desc)) ctx.long_locals.emplace(x, leaf->c_name);
    for (const auto& l : raw_leaves) ctx.long_locals.emplace(l.var, l.value);
    for (Sym c : env.born_cells)
      if (ctx.opened_cells.insert(c).second) saved.added_cells.push_back(c);
    ctx.hoisted_arrays.insert(ctx.hoisted_arrays.begin(), arrays.begin(), arrays.end());
    for (const auto& [a, l] : arrays) ctx.hoisted_names.insert(a);
    ctx.depth += 1;
    return f();
  }

  // An innermost loop is first offered to the counted planner. If that gives no plan, or one that
  // counted_stands turns down, the loop is classified like the outer one, with its condition and
  // body under the present environment.
  BcItem classify_loop(const BcEnv& env, const CoreTerm& c, const CoreTerm& b) {
    if (!contains_loop(b)) {
      auto plan = install(env, [&] { return counted_plan(ctx, fresh, c, b); });
      if (plan) {
        // A leaf taken from a variable means that the nested loop would open that value itself.
        // Registering each one as a raw leaf of this loop, and planning again once all have
        // succeeded, lets the second plan find them as long locals. Should the second planning
        // fail, the general form is used.
        bool from_outer = false, all_raw = true;
        for (const auto& l : plan->leaves)
          if (auto* v = std::get_if<Leaf_source::Var>(&l.source)) {
            from_outer = true;
            all_raw = leaf_raw(v->name).has_value() && all_raw;
          }
        if (from_outer && all_raw) plan = install(env, [&] { return counted_plan(ctx, fresh, c, b); });
      }
      if (plan && counted_stands(env, *plan, b))
        return Bi::Counted{CountedPlanRef(new CountedLoopPlan(std::move(*plan))), b};
    }
    BcCond k = classify_cond(env, c);
    return Bi::Loop{k, classify_block(env, b)};
  }

  // Of the cells held in a raw local here (raw cells and cells born in the loop), the nested
  // body may write only the plan's counters: the nested loop steps such a counter's local in
  // place, and the loop-nest analysis may prove its range once, at entry of this loop, so
  // that the nested loop runs bare. Any other write to such a local has no raw form there.
  bool counted_stands(const BcEnv& env, const CountedLoopPlan& plan, const CoreTerm& b) {
    // Starts from acceptance and is cleared by the first violation, either in the body walk or in
    // the comparison of arrays below.
    bool ok = true;
    Binding_audit::iter_subterms(
        [&](const CoreTerm& n) {
          auto* p = as_prim(n);
          if (!ok || !p) return;
          if (is_mut_op(p->prim, "writeRef") && !p->args.empty())
            if (auto* v = as_var(strip_ann_term(p->args[0])); v && BcEnv::find(env.cell_locals, v->name))
              ok = std::any_of(plan.counters.begin(), plan.counters.end(),
                               [&](const LoopCounter& k) { return k.cell == v->name; });
          // A store into an array hoisted here keeps its elements immediate: a small literal,
          // or a value whose class the nested plan proves (its guards check it).
          if (is_mut_op(p->prim, "setArr") && p->args.size() == 3 && hoisted(p->args[0]))
            for (const auto& [site, sp] : plan.sites)
              if (const auto* set = std::get_if<Sp::Set>(&sp); set && site.get() == strip_ann_term(n).get() &&
                                                                !set->store_class &&
                                                                !small_int_lit(strip_co(p->args[2])))
                ok = false;
        },
        b);
    // An array hoisted by both loops must use identical locals in both; otherwise the nested plan
    // is rejected.
    for (const auto& [a, l] : plan.arrays)
      for (const auto& [h, hl] : arrays)
        if (a == h && !(l == hl)) ok = false;
    return ok;
  }

  // ---- attempts ----

  BoolCondPlan build() {
    // Starts an attempt from empty lists but keeps the demoted set. The fresh counter is not set
    // back between attempts, so a retry works with new names.
    raw_cells.clear();
    raw_leaves.clear();
    arrays.clear();
    shadows.clear();
    unit_shadows.clear();
    // Has to run before any classification, as barr_key and tagged_safe look into the list it
    // fills.
    collect_arrays();
    // An Int cell the enclosing code holds in its C local is taken raw too: the loop loads it
    // at entry and boxes it back at exit and on every bail.
    for (Sym c : touched) {
      // Cells born inside get their local at birth, demoted ones stay tagged, and Bool cells are
      // reached through their opened variable.
      if (births.count(c) || demoted.count(c) || cell_kind(c) != Cell_kind::Int) continue;
      raw_cells.emplace_back(c, new_local());
    }
    BcEnv env;
    env.cell_locals = raw_cells;
    BoolCondPlan plan;
    plan.cond = classify_cond(env, cond);
    plan.body = classify_block(env, body);
    // Both lists are handed over reversed: cells a, b, c arrive as c, b, a, and leaves newest
    // first.
    plan.raw_cells.assign(raw_cells.rbegin(), raw_cells.rend());
    plan.raw_leaves.assign(raw_leaves.rbegin(), raw_leaves.rend());
    plan.arrays = arrays;
    plan.shadows.assign(shadows.begin(), shadows.end());
    plan.unit_shadows.assign(unit_shadows.begin(), unit_shadows.end());
    // Reads the finished plan, so the cells, leaves and arrays must be in place before it; its two
    // results complete the plan.
    auto [pre, checks] = nest_analyze(ctx, plan);
    plan.prehoisted = std::move(pre);
    plan.entry_checks = std::move(checks);
    return plan;
  }

  std::optional<BoolCondPlan> plan() {
    // Screens the body only. The condition needs no such pass, because classify_cond accepts
    // nothing but cell reads and a native condition.
    if (auto r = trig(body)) {
      if (ctx.debug) dbg(ctx, "bc trigger: %s — %s", r->first.c_str(), excerpt(r->second, 140).c_str());
      dbg(ctx, "bc: trigger refused (call/effect/capture in body)");
      return std::nullopt;
    }
    // Both terms are collected before the first attempt, since a cell's kind depends on writes
    // that may come later than the statement being classified.
    collect(body);
    collect(cond);
    loop_free = C_ownership::free(body);
    Name_set::add_all(loop_free, C_ownership::free(cond));
    // Each failed round either returns or demotes a cell, and the attempt limit caps the work.
    // Other exceptions are not caught here and reach the caller.
    for (int n = 0;; ++n) {
      if (n >= max_boolcond_attempts) {
        dbg(ctx, "bc: retry budget exhausted");
        return std::nullopt;
      }
      try {
        return build();
      } catch (const Bc_refuse& r) {
        dbg(ctx, "bc: refused — %s", r.reason.c_str());
        return std::nullopt;
      } catch (const Bc_demote& d) {
        demoted.insert(d.cell);
        dbg(ctx, "bc: cell %s demoted to tagged — retry", std::string(d.cell.view()).c_str());
      }
    }
  }
};

}  // namespace

// Visits an item before the items nested in it, the true branch before the false one. A counted
// loop is visited as one item: its body is a Core term, not a block, so nothing inside it is seen.
void each_item(const BcBlock& b, const std::function<void(const BcItem&)>& f) {
  for (const auto& e : b.entries) {
    f(e.item);
    std::visit(overloaded{
                   [&](const Bi::Branch& x) {
                     each_item(x.then_block, f);
                     each_item(x.else_block, f);
                   },
                   [&](const Bi::Loop& x) { each_item(x.body, f); },
                   [&](const Bi::Block& x) { each_item(x.block, f); },
                   [](const auto&) {},
               },
               e.item);
  }
}

// The counter must be the one that fresh draws from, otherwise setting it back after a refusal has
// no effect. After a success the names used up by failed attempts stay used, which leaves gaps in
// the numbering.
std::optional<BoolCondPlan> boolcond_plan(LoopPlanContext& ctx, int& counter, const Fresh& fresh,
                                          const CoreTerm& cond, const CoreTerm& body) {
  // A refused plan leaves the generator's fresh names as they were.
  const int entry = counter;
  // Set only once a plan exists, so an exception that leaves the planner restores the counter as
  // well.
  bool planned = false;
  ScopeExit restore([&] {
    if (!planned) counter = entry;
  });
  // Initialises by position: the four references, then eleven empty tables. A field added to the
  // planner or moved within it must be matched here.
  Boolcond_planner p{ctx, fresh, cond, body, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  auto plan = p.plan();
  planned = plan.has_value();
  return plan;
}

}  // namespace zorv::C_loop
