// Parameter ownership under reference counting (fresh arguments, escapes, reuse), and the
// questions the compilers ask of it: borrowed arguments, lazy cons arguments and the
// variables that an expression may consume in place of its holder (moves).
#include <map>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"

namespace zorv::C_backend {

namespace {

// Every direct child of t, after the stop on a known Prelude name that typing leaves none of.
void each_child(const CoreTerm& t, const std::function<void(const CoreTerm&)>& f) {
  if (const auto* k = std::get_if<Kind::Known>(&t->kind)) Core::ref_after_typing(k->name);
  Core::iter_subterms(f, t);
}


}  // namespace

// ---- parameter ownership -------------------------------------------------------------------

std::unordered_set<Sym> Generator::laned_params(Sym f, const CoreTerm& rhs) const {
  // Collects the parameters of f that worker_params flags, matching flags to lambda parameters by
  // position and stopping at the shorter list. analyse_params hands the set to mark_fresh as
  // avoid, so passing one of them bare counts as passing a fresh reference.
  std::unordered_set<Sym> out;
  const auto* lanes = worker_params.find(f);
  if (!lanes) return out;
  auto [params, _] = C_ownership::strip_lams(C_ownership::arity_of(rhs), rhs);
  for (size_t i = 0; i < params.size() && i < lanes->size(); ++i)
    if ((*lanes)[i]) out.insert(params[i]);
  return out;
}

// Marks a parameter as owned when some call passes it more than a bare local, since the caller
// keeps no reference of its own to such a value. In f x (g y), with x a local outside avoid,
// position 0 is left alone and position 1 is marked. Flags only go from false to true, so the
// order in which bodies are visited does not matter.
void Generator::mark_fresh(const std::unordered_set<Sym>& avoid, const CoreTerm& e) {
  Core::check_depth(e->span);
  if (std::holds_alternative<Kind::App>(e->kind)) {
    auto [head, args] = Core::app_spine_onto({}, e);
    if (const auto* f = std::get_if<Kind::Var>(&head->kind))
      if (auto* flags = param_flags.find(f->name))
        for (size_t i = 0; i < args.size() && i < flags->size(); ++i) {
          // Only a local of the caller, written bare, is a reference the caller keeps.
          const auto* x = std::get_if<Kind::Var>(&args[i]->kind);
          if (!(x && !top_arity.count(x->name) && !avoid.count(x->name))) (*flags)[i] = true;
        }
  }
  // The descent also meets the shorter prefixes of an application's spine. Their arguments keep
  // the same positions, so they mark the same flags again.
  each_child(e, [&](const CoreTerm& c) { mark_fresh(avoid, c); });
}

// Makes all parameters of f owned. A name without flags, such as a local, is left alone.
void Generator::force_all_owned(Sym f) {
  if (auto* flags = param_flags.find(f))
    for (size_t i = 0; i < flags->size(); ++i) (*flags)[i] = true;
}

// Looks for top-level functions that are used as values or given too few arguments, and makes
// their parameters owned. Such a function is later called through a closure, where the call does
// not name it: arg_borrowed then finds no flags and the caller passes owned references, so the
// function must expect them.
void Generator::esc(const CoreTerm& e) {
  Core::check_depth(e->span);
  auto top_fn = [&](Sym x) {
    // Zero stands both for a name that is not top-level and for a top-level value without
    // parameters, neither of which has parameters to mark.
    auto a = top_arity.find(x);
    return a != top_arity.end() && a->second >= 1 ? a->second : 0;
  };
  if (const auto* v = std::get_if<Kind::Var>(&e->kind)) {
    if (top_fn(v->name)) force_all_owned(v->name);
    return;
  }
  if (std::holds_alternative<Kind::App>(e->kind)) {
    auto [head, args] = Core::app_spine_onto({}, e);
    if (const auto* f = std::get_if<Kind::Var>(&head->kind)) {
      // With an arity of 3 and two arguments, 2 < 3 marks all three parameters. Three or more
      // arguments make a direct call and leave the flags as they are.
      const int n = top_fn(f->name);
      if (n && static_cast<int>(args.size()) < n) force_all_owned(f->name);  // a partial application
    } else {
      esc(head);
    }
    for (const CoreTerm& a : args) esc(a);
    // Returning here matters: each_child would go on to the shorter prefixes of this spine and
    // take a full call for a partial application.
    return;
  }
  each_child(e, [&](const CoreTerm& c) { esc(c); });
}

// Says whether some tail position of e builds a constructor whose heap size is m, the size of a
// cell being taken apart. It follows the bodies of lets and the arms of cases, and one arm that
// rebuilds is enough. Bound right-hand sides and scrutinees are not looked at, as they are not the
// result.
bool Generator::spine_rebuilds(int m, const CoreTerm& e) const {
  Core::check_depth(e->span);
  CoreTerm t = strip_ann_sp(e);
  if (const auto* c = std::get_if<Kind::Con>(&t->kind)) return heap_arity(c->key, static_cast<int>(c->args.size())) == m;
  if (const auto* l = std::get_if<Kind::Let>(&t->kind)) return spine_rebuilds(m, l->body);
  if (const auto* r = std::get_if<Kind::LetRec>(&t->kind)) return spine_rebuilds(m, r->body);
  if (const auto* c = std::get_if<Kind::Case>(&t->kind)) {
    for (const CaseArm& arm : c->arms)
      if (spine_rebuilds(m, arm.body)) return true;
    return false;
  }
  if (const auto* c = std::get_if<Kind::CaseMulti>(&t->kind)) {
    for (const CaseRow& row : c->rows)
      if (spine_rebuilds(m, row.body)) return true;
    return false;
  }
  return false;
}

// Collects the variables that a case takes apart where some arm builds a cell of the same heap
// size again. analyse_spines makes such parameters owned, because a cell can be reused only by a
// function that holds the reference to it.
std::unordered_set<Sym> Generator::reuse_scrutinees(const CoreTerm& body) const {
  std::unordered_set<Sym> found;
  std::function<void(const CoreTerm&)> walk = [&](const CoreTerm& e) {
    Core::check_depth(e->span);
    CoreTerm t = strip_ann_sp(e);
    if (const auto* l = std::get_if<Kind::Let>(&t->kind)) return walk(l->body);
    if (const auto* c = std::get_if<Kind::Case>(&t->kind)) {
      // Only a bare variable is of interest, since the answer is a set of names to be compared
      // with parameters.
      if (const auto* x = std::get_if<Kind::Var>(&c->scrutinee->kind)) {
        for (const CaseArm& arm : c->arms) {
          const auto* p = std::get_if<Pat::Con>(&arm.pattern->desc);
          // A constructor pattern without fields has no cell contents to take apart, so its arm
          // gives nothing to reuse.
          if (!p || p->args.empty()) continue;
          const int m = heap_arity(p->key, static_cast<int>(p->args.size()));
          bool rebuilds;
          // With the switch on, an arm such as "let y = g h in Cons y t" counts, because its tail
          // builds the cell. With it off, the arm's body must itself be the constructor.
          if (sw.reuse_ext_on) {
            rebuilds = spine_rebuilds(m, arm.body);
          } else {
            CoreTerm b = strip_ann_sp(arm.body);
            const auto* k = std::get_if<Kind::Con>(&b->kind);
            rebuilds = k && heap_arity(k->key, static_cast<int>(k->args.size())) == m;
          }
          if (rebuilds) {
            found.insert(x->name);
            // One arm settles the question for this variable. The break leaves only this loop, and
            // the arms are still walked below for inner cases.
            break;
          }
        }
      }
      for (const CaseArm& arm : c->arms) walk(arm.body);
      return;
    }
    if (const auto* c = std::get_if<Kind::CaseMulti>(&t->kind))
      for (const CaseRow& row : c->rows) walk(row.body);
  };
  walk(body);
  return found;
}

// Decides for each parameter of a reachable function whether it is owned (true) or borrowed
// (false). All start as borrowed, and the two passes raise flags wherever a call or an escaping
// use rules borrowing out.
void Generator::analyse_params() {
  // The flags of all functions have to exist before the first body is walked: a body may call a
  // function defined later, and marking a function without flags does nothing.
  for (const auto& [f, rhs] : defs) {
    if (!is_reachable(f)) continue;
    const int n = C_ownership::arity_of(rhs);
    if (n >= 1) param_flags.set(f, std::vector<bool>(static_cast<size_t>(n), false));
  }
  if (!sw.rc_mode) return;
  for (const auto& [f, rhs] : defs)
    if (is_reachable(f)) mark_fresh(laned_params(f, rhs), rhs);
  // The entry expression has no parameters of its own, so there is nothing to avoid. Its calls
  // count like those in function bodies.
  mark_fresh({}, entry_expr);
  for (const auto& [f, rhs] : defs)
    if (is_reachable(f)) esc(rhs);
  esc(entry_expr);
}

// Raises to owned the parameters whose cells the body could reuse. It has to run after
// analyse_params, which creates the flags; a function without them is skipped.
void Generator::analyse_spines() {
  if (!sw.rc_mode) return;
  for (const Top_fn& fn : top_fns) {
    std::unordered_set<Sym> reused = reuse_scrutinees(fn.body);
    auto* flags = param_flags.find(fn.name);
    if (reused.empty() || !flags) continue;
    for (size_t i = 0; i < fn.params.size() && i < flags->size(); ++i)
      if (reused.count(fn.params[i])) (*flags)[i] = true;
  }
}

// ---- borrowed arguments and moves ------------------------------------------------------------

bool Generator::arg_borrowed(Sym f, int i) const {
  // A position without a flag counts as owned. With flags {false, true}, index 0 is borrowed,
  // index 1 is owned, and index 2, an argument beyond the arity, is owned as well. The same holds
  // for the arguments of a local function value.
  if (!sw.rc_mode || i < 0) return false;
  const auto* flags = param_flags.find(f);
  return flags && static_cast<size_t>(i) < flags->size() && !(*flags)[static_cast<size_t>(i)];
}

// Returns the term under a constructor argument's Delay when it is to stay suspended. The answer
// is empty when the switch is off, when there is no Delay, or when the term is cheap enough to
// compute at once.
std::optional<CoreTerm> Generator::lazycons_arg(const CoreTerm& t) const {
  if (!sw.lazycons_on) return std::nullopt;
  CoreTerm s = strip_ann_sp(t);
  const auto* d = std::get_if<Kind::Delay>(&s->kind);
  if (!d || cheap_eager(d->term)) return std::nullopt;
  return d->term;
}

// Accepts only expressions built from forms with no branch and no binder, so that an occurrence
// counted by movable_in_v1 is also one that is evaluated. Kinds not listed fall to the final
// false, so a new kind is refused until it is added here.
bool Generator::move_safe(const CoreTerm& e) const {
  Core::check_depth(e->span);
  auto all = [&](const std::vector<CoreTerm>& args) {
    for (const CoreTerm& a : args)
      if (!move_safe(a)) return false;
    return true;
  };
  const CoreKind& k = e->kind;
  if (const auto* n = std::get_if<Kind::Known>(&k)) Core::ref_after_typing(n->name);
  if (std::holds_alternative<Kind::IntLit>(k) || std::holds_alternative<Kind::DoubleLit>(k) ||
      std::holds_alternative<Kind::CharLit>(k) || std::holds_alternative<Kind::StringLit>(k) ||
      std::holds_alternative<Kind::Var>(k) || std::holds_alternative<Kind::DictHole>(k) ||
      std::holds_alternative<Kind::Hole>(k))
    return true;
  if (const auto* c = std::get_if<Kind::Con>(&k)) return all(c->args);
  if (const auto* p = std::get_if<Kind::Prim>(&k)) return all(p->args);
  // A real suspension would hold its variables beyond this evaluation, so a Delay passes only if
  // its term is computed in place.
  if (const auto* d = std::get_if<Kind::Delay>(&k)) return cheap_eager(d->term) && move_safe(d->term);
  if (const auto* f = std::get_if<Kind::Force>(&k)) return move_safe(f->term);
  if (const auto* a = std::get_if<Kind::Annot>(&k)) return move_safe(a->term);
  if (const auto* s = std::get_if<Kind::Site>(&k)) return move_safe(s->term);
  if (const auto* a = std::get_if<Kind::App>(&k)) return move_safe(a->fn) && move_safe(a->arg);
  return false;
}

// Picks the candidates that e may consume instead of their holder: those that occur exactly once,
// in a position that takes a reference. The first version gives up on the whole of e when it meets
// a form it does not handle; the second bars only the names concerned.
Move_set Generator::movable_in(const Move_set& candidates, const CoreTerm& e) const {
  return sw.reuse_ext_on ? movable_in_v2(candidates, e) : movable_in_v1(candidates, e);
}

namespace {

// Occurrences of the candidates: in all, and in positions that consume a reference.
struct Counts {
  std::map<std::string, std::pair<int, int>> seen;  // C name -> (total, owned)
  // Names barred from moving whatever their counts, because an occurrence may be skipped or may be
  // captured.
  std::set<std::string> poisoned;
  void occur(const std::string& c, bool owned) {
    auto& [total, own] = seen[c];
    ++total;
    if (owned) ++own;
  }
  Move_set answer(const Move_set& candidates) const {
    Move_set out;
    for (const std::string& c : candidates) {
      auto it = seen.find(c);
      // The pair has to be (1, 1). For f x x with both parameters owned it is (2, 2): moving x at
      // the first use would leave the second without a reference. A single borrowed use gives (1,
      // 0) and consumes nothing.
      if (it != seen.end() && it->second == std::make_pair(1, 1) && !poisoned.count(c)) out.insert(c);
    }
    return out;
  }
};

}  // namespace

Move_set Generator::movable_in_v1(const Move_set& cands, const CoreTerm& e) const {
  if (!sw.rc_mode || cands.empty() || !move_safe(e)) return {};
  Counts n;
  // owned tells whether the position at hand takes over a reference. The walk starts with true,
  // since the result of e is handed on.
  std::function<void(bool, const CoreTerm&)> walk = [&](bool owned, const CoreTerm& t) {
    Core::check_depth(t->span);
    const CoreKind& k = t->kind;
    if (const auto* v = std::get_if<Kind::Var>(&k)) {
      if (std::string c = cname_of(v->name); cands.count(c)) n.occur(c, owned);
    } else if (const auto* c = std::get_if<Kind::Con>(&k)) {
      for (const CoreTerm& a : c->args) walk(true, a);
    } else if (const auto* d = std::get_if<Kind::Delay>(&k)) {
      // move_safe has let only cheap suspensions through. What stands directly inside one counts
      // as a read, so a bare variable there is not moved.
      walk(false, d->term);
    } else if (std::holds_alternative<Kind::App>(k)) {
      auto [head, args] = Core::app_spine_onto({}, t);
      if (const auto* f = std::get_if<Kind::Var>(&head->kind)) {
        // Calling a local function value consumes it.
        if (std::string c = cname_of(f->name); !top_arity.count(f->name) && cands.count(c)) n.occur(c, true);
        // A head that is a local has no flags, so all its arguments are walked as owned.
        for (size_t i = 0; i < args.size(); ++i) walk(!arg_borrowed(f->name, static_cast<int>(i)), args[i]);
      } else {
        walk(true, head);
        for (const CoreTerm& a : args) walk(true, a);
      }
    } else if (const auto* p = std::get_if<Kind::Prim>(&k)) {
      // Operands of primitives are counted as reads whatever the primitive, so a bare variable
      // used as one is not moved. A constructor nested in an operand still takes its fields as
      // owned.
      for (const CoreTerm& a : p->args) walk(false, a);
    } else if (const auto* a = std::get_if<Kind::Annot>(&k)) {
      walk(owned, a->term);
    } else if (const auto* f = std::get_if<Kind::Force>(&k)) {
      walk(owned, f->term);
    } else if (const auto* s = std::get_if<Kind::Site>(&k)) {
      walk(owned, s->term);
    }
  };
  walk(true, e);
  return n.answer(cands);
}

// Works on the whole language by carrying a second flag, g, which stays true while the position is
// reached whenever e is evaluated. Names met where g is false, or inside forms that are not
// walked, are poisoned, while other candidates in the same expression can still be moved.
Move_set Generator::movable_in_v2(const Move_set& cands, const CoreTerm& e) const {
  if (!sw.rc_mode || cands.empty()) return {};
  Counts n;
  // Bars the candidates that are free in a term the walk does not enter.
  auto poison = [&](const CoreTerm& t) {
    for (Sym x : C_ownership::free(t))
      if (std::string c = cname_of(x); cands.count(c)) n.poisoned.insert(c);
  };
  auto occur = [&](Sym x, bool owned, bool eager) {
    std::string c = cname_of(x);
    if (!cands.count(c)) return;
    n.occur(c, owned);
    // Inside a case arm the use happens only if that arm is chosen, so the reference cannot be
    // promised away for the whole expression.
    if (!eager) n.poisoned.insert(c);
  };
  std::function<void(bool, bool, const CoreTerm&)> walk = [&](bool o, bool g, const CoreTerm& t) {
    Core::check_depth(t->span);
    const CoreKind& k = t->kind;
    if (const auto* known = std::get_if<Kind::Known>(&k)) Core::ref_after_typing(known->name);
    if (const auto* v = std::get_if<Kind::Var>(&k)) {
      occur(v->name, o, g);
    } else if (const auto* c = std::get_if<Kind::Con>(&k)) {
      for (const CoreTerm& a : c->args) {
        if (auto d = lazycons_arg(a)) {
          // The lazy cons site captures each free variable as an owned reference.
          for (Sym x : C_ownership::free(*d)) occur(x, true, g);
        } else {
          walk(true, g, a);
        }
      }
    } else if (const auto* d = std::get_if<Kind::Delay>(&k)) {
      // A cheap suspension is computed on the spot and walked like a read. One that is really
      // built bars all the candidates it mentions.
      if (cheap_eager(d->term)) walk(false, g, d->term);
      else poison(t);
    } else if (const auto* f = std::get_if<Kind::Force>(&k)) {
      walk(o, g, f->term);
    } else if (const auto* a = std::get_if<Kind::Annot>(&k)) {
      walk(o, g, a->term);
    } else if (const auto* s = std::get_if<Kind::Site>(&k)) {
      walk(o, g, s->term);
    } else if (std::holds_alternative<Kind::App>(k)) {
      auto [head, args] = Core::app_spine_onto({}, t);
      if (const auto* f = std::get_if<Kind::Var>(&head->kind)) {
        if (!top_arity.count(f->name)) occur(f->name, true, g);
        for (size_t i = 0; i < args.size(); ++i) walk(!arg_borrowed(f->name, static_cast<int>(i)), g, args[i]);
      } else {
        walk(true, g, head);
        for (const CoreTerm& a : args) walk(true, g, a);
      }
    } else if (const auto* p = std::get_if<Kind::Prim>(&k)) {
      for (const CoreTerm& a : p->args) walk(false, g, a);
    } else if (const auto* l = std::get_if<Kind::Let>(&k)) {
      // The bound variable takes a reference to its value, so the right-hand side is an owned
      // position. Both parts run, so g passes to each, while the body keeps the o of the let
      // itself.
      walk(true, g, l->rhs);
      walk(o, g, l->body);
    } else if (const auto* r = std::get_if<Kind::LetRec>(&k)) {
      // Right-hand sides of recursive bindings are not walked; the candidates free in them are
      // barred, and only the body is searched for moves.
      for (const CoreBinding& b : r->bindings) poison(b.rhs);
      walk(o, g, r->body);
    } else if (const auto* c = std::get_if<Kind::Case>(&k)) {
      // The scrutinee is evaluated before an arm is chosen, so a candidate used only there can
      // move. If an arm mentions it too, its total becomes 2 and it is poisoned, so it stays with
      // its holder.
      walk(true, g, c->scrutinee);
      for (const CaseArm& arm : c->arms) walk(o, false, arm.body);
    } else if (const auto* c = std::get_if<Kind::CaseMulti>(&k)) {
      for (const CoreTerm& s : c->scrutinees) walk(true, g, s);
      for (const CaseRow& row : c->rows) walk(o, false, row.body);
    } else if (std::holds_alternative<Kind::Lam>(k) || std::holds_alternative<Kind::LetTop>(k) ||
               std::holds_alternative<Kind::Handle>(k) || std::holds_alternative<Kind::Do>(k)) {
      // These forms are not entered: a closure, for one, may run later or more than once, so a
      // single occurrence in its text does not mean a single use.
      poison(t);
    }
  };
  walk(true, true, e);
  return n.answer(cands);
}

}  // namespace zorv::C_backend
