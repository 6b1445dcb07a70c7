// Facts about the program that the compilers read: suspended top-level values and the
// evaluated-value adapters, the reference-count operations and immortal types, the let
// spine with reachability and arities, cheap eager terms, and the constructor
// representations (sum-immediate payloads, enumerations, packed constructors).
#include <functional>
#include <variant>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "core/core_children.h"
#include "support/overloaded.h"

namespace zorv::C_backend {

namespace {

// Compares only the name of a nominal type; a type of any other form gives false, so callers can
// pass any type without checking its form first.
bool named(const CoreType& t, std::string_view name) {
  const auto* n = std::get_if<Ty::Named>(&t->desc);
  return n && n->name.view() == name;
}

}  // namespace

// ---- suspended top-level values --------------------------------------------------------------

void Generator::note(Sym name, const CoreTerm& rhs) {
  // Only definitions of arity 0 are recorded. A name bound to a function stays out of
  // value_globals, so is_suspended never treats a reference to it as a suspended value, whatever
  // its type.
  if (C_ownership::arity_of(rhs) == 0) value_globals.insert(name);
}

// Follows the chain of bindings from body to body in a loop, so its length costs no stack.
// Bindings nested inside a right-hand side are not visited: only names on the outer chain count as
// top-level values. The walk ends at the first node that is none of the three binding forms.
void Generator::spine(const CoreTerm& program) {
  for (CoreTerm t = program;;) {
    if (const auto* let = std::get_if<Kind::Let>(&t->kind)) {
      note(let->name, let->rhs);
      t = let->body;
    } else if (const auto* rec = std::get_if<Kind::LetRec>(&t->kind)) {
      for (const CoreBinding& b : rec->bindings) note(b.name, b.rhs);
      t = rec->body;
    } else if (const auto* top = std::get_if<Kind::LetTop>(&t->kind)) {
      for (const BindingGroup& g : top->groups)
        for (const CoreBinding& b : g.bindings) note(b.name, b.rhs);
      t = top->body;
    } else {
      return;
    }
  }
}

// All three conditions must hold: the term is a variable, it carries a type whose outermost form
// is Lazy, and spine has recorded its name. A variable without a type is never suspended.
bool Generator::is_suspended(const CoreTerm& t) const {
  const auto* v = std::get_if<Kind::Var>(&t->kind);
  return v && t->node_type && std::holds_alternative<Ty::Lazy>((*t->node_type)->desc) && value_globals.count(v->name);
}

// Gives a new variable node with the same name and span but typed with what Lazy wraps: x of type
// Lazy Int comes back as x of type Int. The original node is left as it was.
std::optional<CoreTerm> Generator::suspended(const CoreTerm& t) const {
  if (!is_suspended(t)) return std::nullopt;
  return make_rc<TermNode>(t->kind, t->span, std::get<Ty::Lazy>((*t->node_type)->desc).type);
}

// Works bottom-up and records each suspended use together with all its ancestors up to t, which is
// the set of nodes go has to rebuild.
bool Generator::find_suspended(const CoreTerm& t, std::unordered_set<const TermNode*>& on_path) const {
  Core::check_depth(t->span);
  bool found = is_suspended(t);
  // The recursive call stands to the left of the ||. The other way round, one hit would
  // short-circuit the remaining siblings, and their suspended uses would be missing from on_path
  // and left unrewritten.
  Core::iter_subterms([&](const CoreTerm& c) { found = find_suspended(c, on_path) || found; }, t);
  if (found) on_path.insert(t.get());
  return found;
}

// Swaps the two ways of using a suspended value. Force(x), with x of type Lazy T, becomes plain x
// of type T; a bare x becomes Force of x typed T, and that node keeps the type Lazy T. spine must
// have filled value_globals first, since is_suspended depends on it.
CoreTerm Generator::go(const CoreTerm& program) {
  // Only the nodes above a suspended use are rebuilt; every other subtree is shared as it is.
  std::unordered_set<const TermNode*> on_path;
  find_suspended(program, on_path);
  std::function<CoreTerm(const CoreTerm&)> rewrite = [&](const CoreTerm& t) -> CoreTerm {
    // The set holds raw node addresses, which stay valid because program keeps the old tree alive
    // throughout the rewrite.
    if (!on_path.count(t.get())) return t;
    Core::check_depth(t->span);
    // A variable has no subterms, so it can be in on_path only by being suspended itself; the
    // dereference of suspended(*t) therefore has a value.
    if (std::holds_alternative<Kind::Var>(t->kind))
      return make_rc<TermNode>(Kind::Force{*suspended(t)}, t->span, std::optional<CoreType>(t->node_type));
    // Must come before the general descent. map_children would first turn the inner variable into
    // a Force and leave a Force around a Force. A Force over any other term falls through to that
    // descent.
    if (const auto* f = std::get_if<Kind::Force>(&t->kind))
      if (auto inner = suspended(f->term)) return *inner;
    return Core::map_children(rewrite, t);
  };
  return rewrite(program);
}

bool Generator::field_read_proves_whnf(Sym key, int i, const std::optional<CoreType>& scrutinee_ty) const {
  return C_ownership::field_read_proves_whnf(data_env, key, i, scrutinee_ty);
}

void Generator::mark_whnf_binds(Sym key, const std::optional<CoreType>& scrutinee_ty,
                                const std::vector<CorePattern>& subs) {
  C_ownership::mark_whnf_binds(data_env, key, scrutinee_ty, subs, whnf_names);
}

// Removes the annotations wrapped around the term and stops at the first other node; annotations
// further inside stay.
CoreTerm Generator::strip(const CoreTerm& t) {
  CoreTerm e = t;
  while (const auto* a = std::get_if<Kind::Annot>(&e->kind)) e = a->term;
  return e;
}

// The lookup goes through the C name, because thunk_globals is keyed by emitted names and not by
// source symbols.
bool Generator::is_byneed_thunk_var(const CoreTerm& e) const {
  CoreTerm s = strip(e);
  const auto* v = std::get_if<Kind::Var>(&s->kind);
  return v && thunk_globals.count(C_emit::cname(v->name.view())) != 0;
}

// ---- reference counts and immortal types -----------------------------------------------------

void Generator::fill_immortal_types() {
  // Added before the data_env check, so these three are immortal even when there is no data
  // environment.
  for (const char* n : {"Unit", "Bool", "Ordering"}) immortal_types.insert(Sym(n));
  if (!data_env) return;
  for (const auto& [type, keys] : data_env->type_constructors) {
    // Without this skip, a type with no constructors would pass the test below vacuously and be
    // listed as immortal.
    if (keys.empty()) continue;
    bool all_nullary = true;
    for (Sym k : keys) {
      // A constructor with no information counts as having fields, so its type is left out.
      const ConstructorInfo* info = data_env->constructors_by_key.find(k);
      if (!info || !info->fields.empty()) all_nullary = false;
    }
    if (all_nullary) immortal_types.insert(type);
  }
}

// Gives an expression, usable inside a larger one: zorv_inc(x) in rc_mode, otherwise x itself. dec
// gives a whole statement with its semicolon, or nothing.
std::string Generator::inc(std::string_view e) const {
  return sw.rc_mode ? fill("zorv_inc(%s)", {e}) : std::string(e);
}

std::string Generator::dec(std::string_view e) const { return sw.rc_mode ? fill("zorv_dec(%s);", {e}) : ""; }

// Unlike dec, this still emits e when counting is off, so its evaluation and effects remain in the
// generated code.
std::string Generator::discard(std::string_view e) const {
  return fill(sw.rc_mode ? "zorv_dec(%s);" : "(void)(%s);", {e});
}

// With rc_drop_elide_on the expression is evaluated but its result is not released, so it may be
// used only for results that need no release, such as the unit.
std::string Generator::discard_unit(std::string_view e) const {
  return sw.rc_drop_elide_on ? fill("(void)(%s);", {e}) : discard(e);
}

bool Generator::ty_all_immortal(const std::optional<CoreType>& t) const {
  return C_ownership::ty_all_immortal(immortal_types, t);
}

// ---- the let spine and reachability ----------------------------------------------------------

CoreTerm Generator::collect(const CoreTerm& program) {
  // defs keeps program order, which fill_top_fns carries over into top_fns.
  auto push = [this](Sym name, const std::optional<CoreType>& type, const CoreTerm& rhs) {
    defs.emplace_back(name, rhs);
    top_types[name] = type;
  };
  CoreTerm t = program;
  for (;;) {
    if (const auto* let = std::get_if<Kind::Let>(&t->kind)) {
      push(let->name, std::optional<CoreType>(let->type), let->rhs);
      t = let->body;
    } else if (const auto* rec = std::get_if<Kind::LetRec>(&t->kind)) {
      for (const CoreBinding& b : rec->bindings) push(b.name, b.type, b.rhs);
      t = rec->body;
    } else if (const auto* top = std::get_if<Kind::LetTop>(&t->kind)) {
      for (const BindingGroup& g : top->groups)
        for (const CoreBinding& b : g.bindings) push(b.name, b.type, b.rhs);
      t = top->body;
    } else {
      break;
    }
  }
  for (const auto& [name, rhs] : defs) top_defs.emplace(name, rhs);
  // What remains after the last binding is the program's main expression.
  return t;
}

void Generator::mark(Sym name) {
  // A worklist rather than one recursion per definition: a chain of 10^4 definitions, each
  // calling the next, must not take 10^4 frames.
  std::vector<Sym> work{name};
  while (!work.empty()) {
    Sym x = work.back();
    work.pop_back();
    // Two definitions can both push a name before it is popped, so the check at the push is not
    // enough.
    if (reached.count(x)) continue;
    auto def = top_defs.find(x);
    // Names without a top-level definition are dropped here and never enter reached.
    if (def == top_defs.end()) continue;
    // Recorded before its references are followed, so cycles end: if f uses g and g uses f, g
    // finds f already reached and does not push it.
    reached.insert(x);
    for (Sym y : C_ownership::free(def->second))
      if (!reached.count(y)) work.push_back(y);
  }
}

// Binding a function performs nothing, whatever its body does. For other right-hand sides the type
// decides, and the syntactic test is used only when there is no type.
bool Generator::is_effectful_local(const CoreTerm& rhs) const {
  if (C_ownership::arity_of(rhs) != 0) return false;
  if (rhs->node_type) return !Binding_audit::is_pure_ty(*rhs->node_type);
  return !Binding_audit::syn_pure(rhs);
}

// A constructor or cheap primitive is cheap only if all its arguments are, so a constructor over 1
// and a lambda-bound variable may qualify, while one holding an application does not. With no
// arguments, all gives true.
bool Generator::cheap_eager(const CoreTerm& e) const {
  Core::check_depth(e->span);
  auto all = [this](const std::vector<CoreTerm>& args) {
    for (const CoreTerm& a : args)
      if (!cheap_eager(a)) return false;
    return true;
  };
  // The visitor has no catch-all, so a new term kind fails to compile until it is classified here.
  return std::visit(
      overloaded{
          [](const Kind::IntLit&) { return true; },
          [](const Kind::DoubleLit&) { return true; },
          [](const Kind::CharLit&) { return true; },
          [](const Kind::StringLit&) { return true; },
          [&](const Kind::Var& v) {
            auto a = top_arity.find(v.name);
            if (a != top_arity.end() && a->second == 0) return false;
            // Compared with an engaged 0, so a name whose arity is unknown passes as cheap; only a
            // known arity of 0 is refused.
            return Binding_audit::ctx_arity_of(binding_ctx, v.name) != std::optional<int>(0);
          },
          [](const Kind::Known&) { return false; },
          [&](const Kind::Con& c) { return all(c.args); },
          [](const Kind::Delay&) { return false; },
          [](const Kind::Force&) { return false; },
          [](const Kind::App&) { return false; },
          [](const Kind::Lam&) { return false; },
          [](const Kind::Let&) { return false; },
          [](const Kind::LetRec&) { return false; },
          [](const Kind::LetTop&) { return false; },
          [&](const Kind::Prim& p) { return C_ownership::cheap_prim(p.prim) && all(p.args); },
          [](const Kind::Case&) { return false; },
          [](const Kind::CaseMulti&) { return false; },
          [](const Kind::Handle&) { return false; },
          [&](const Kind::Annot& a) { return cheap_eager(a.term); },
          [](const Kind::DictHole&) { return true; },
          [](const Kind::Hole&) { return false; },
          [](const Kind::Do&) { return false; },
          [](const Kind::Site&) { return false; },
      },
      e->kind);
}

// Looks through at most one annotation, unlike strip.
bool Generator::is_delay(const CoreTerm& e) {
  if (std::holds_alternative<Kind::Delay>(e->kind)) return true;
  const auto* a = std::get_if<Kind::Annot>(&e->kind);
  return a && std::holds_alternative<Kind::Delay>(a->term->kind);
}

// ---- constructor representations -------------------------------------------------------------

void Generator::unbox_con_site(Sym key, const std::vector<CoreTerm>& args) {
  // A single qualifying construction site is enough to record the key, and no later site removes
  // it.
  if (!sw.sum_unbox_on || args.size() != 1) return;
  const CoreTerm& a = args[0];
  if (a->node_type && std::holds_alternative<Ty::Int>((*a->node_type)->desc) && !is_delay(a))
    unboxed_cons.insert(key);
}

// Runs in two passes because the second looks up field types in enum_types, and a field's type may
// be listed after the type that uses it.
void Generator::fill_representation_tables() {
  if (!sw.enum_field_unbox_on || !data_env) return;
  auto plain = [](const ConstructorInfo& info) { return info.constraints.empty() && info.existentials.empty(); };
  for (const auto& [type, keys] : data_env->type_constructors) {
    // Both bounds are inclusive: types of 2 to 16 constructors are considered.
    if (keys.size() < 2 || keys.size() > 16) continue;
    bool enumeration = true;
    for (Sym k : keys) {
      const ConstructorInfo* info = data_env->constructors_by_key.find(k);
      if (!info || !info->fields.empty() || !plain(*info)) enumeration = false;
    }
    if (enumeration) enum_types.set(type, keys);
  }
  for (const auto& [type, keys] : data_env->type_constructors) {
    for (Sym k : keys) {
      const ConstructorInfo* info = data_env->constructors_by_key.find(k);
      if (!info || !plain(*info) || info->fields.size() < 2) continue;
      // Its result must be the type applied to its own parameters, in order.
      if (info->result_args.size() != info->type_params.size()) continue;
      bool own_params = true;
      // For parameters a, b the result arguments must be exactly a, b; both b, a and Int, b are
      // refused.
      for (size_t i = 0; i < info->result_args.size(); ++i) {
        const auto* v = std::get_if<Ty::Var>(&info->result_args[i]->desc);
        if (!v || v->name != info->type_params[i]) own_params = false;
      }
      if (!own_params) continue;
      // Only the first field is examined. If Color is an enumeration of Red, Green and Blue, a
      // constructor with fields Color and Int is recorded with the name Color and those three
      // keys.
      const auto* first = std::get_if<Ty::Named>(&info->fields[0]->desc);
      if (!first) continue;
      if (const std::vector<Sym>* e = enum_types.find(first->name)) packed_cons.set(k, Packed_con{first->name, *e});
    }
  }
}

// Needs defs from collect and finished reachability marking. Unreachable definitions and those of
// arity 0 are skipped.
void Generator::fill_top_fns() {
  for (const auto& [name, rhs] : defs) {
    if (!is_reachable(name)) continue;
    int n = C_ownership::arity_of(rhs);
    if (n < 1) continue;
    auto [params, body] = C_ownership::strip_lams(n, rhs);
    top_fns.push_back(Top_fn{name, std::move(params), std::move(body)});
  }
}

// Maps each name to the ascending indices in top_fns of the bodies mentioning it, so the result is
// valid only while top_fns keeps its order. If function 0 mentions g twice and function 2 once, g
// maps to 0, 2.
std::unordered_map<Sym, std::vector<size_t>> Generator::top_fn_readers() const {
  std::unordered_map<Sym, std::vector<size_t>> readers;
  std::unordered_set<Sym> named;
  for (size_t i = 0; i < top_fns.size(); ++i) {
    // Cleared for each function, so repeats are dropped within one body but not across bodies.
    named.clear();
    Core::each_node(top_fns[i].body, [&](const CoreTerm& t) {
      if (const auto* v = std::get_if<Kind::Var>(&t->kind); v && named.insert(v->name).second)
        readers[v->name].push_back(i);
    });
  }
  return readers;
}

// ---- fixed-width kinds -------------------------------------------------------------------------

std::optional<std::pair<bool, int>> fix_ty_of(const CoreType& t) {
  // The pair is signedness, then width: Int8 gives true, 8 and Word64 gives false, 64. Plain Int
  // matches no width and gives nothing.
  const auto* n = std::get_if<Ty::Named>(&t->desc);
  if (!n) return std::nullopt;
  for (int w : {8, 16, 32, 64}) {
    if (named(t, "Int" + std::to_string(w))) return std::pair{true, w};
    if (named(t, "Word" + std::to_string(w))) return std::pair{false, w};
  }
  return std::nullopt;
}

// Val, Popcount, Clz and Ctz answer nothing, although Wrap and the Fix operations report their
// kind. Each primitive is listed by hand, so a new one must be classified here before this
// compiles.
std::optional<std::pair<bool, int>> fix_prim_kind(const CorePrim& p) {
  auto kind = [](const auto& f) { return std::optional<std::pair<bool, int>>(std::pair{f.is_signed, f.width}); };
  // Spells out the empty optional's type because std::visit requires every alternative to return
  // the same type.
  auto none = [](const auto&) { return std::optional<std::pair<bool, int>>(); };
  return std::visit(overloaded{
                        [&](const Prim::Basic& b) { return none(b); },
                        [&](const Prim::Sys& s) { return none(s); },
                        [&](const Prim::Perform& f) { return none(f); },
                        [&](const Prim::ArrOfList& a) { return none(a); },
                        [&](const Prim::Wrap& f) { return kind(f); },
                        [&](const Prim::Val& f) { return none(f); },
                        [&](const Prim::Popcount& f) { return none(f); },
                        [&](const Prim::Clz& f) { return none(f); },
                        [&](const Prim::Ctz& f) { return none(f); },
                        [&](const Prim::FixAdd& f) { return kind(f); },
                        [&](const Prim::FixSub& f) { return kind(f); },
                        [&](const Prim::FixMul& f) { return kind(f); },
                        [&](const Prim::FixNeg& f) { return kind(f); },
                        [&](const Prim::FixAnd& f) { return kind(f); },
                        [&](const Prim::FixOr& f) { return kind(f); },
                        [&](const Prim::FixXor& f) { return kind(f); },
                        [&](const Prim::FixComplement& f) { return kind(f); },
                        [&](const Prim::FixShl& f) { return kind(f); },
                        [&](const Prim::FixShr& f) { return kind(f); },
                        [&](const Prim::FixDiv& f) { return kind(f); },
                        [&](const Prim::FixMod& f) { return kind(f); },
                    },
                    p);
}

}  // namespace zorv::C_backend
