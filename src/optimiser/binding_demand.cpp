// Demand (what a term certainly evaluates), forcing (what it may set off) and termination
// (whether it certainly finishes): the three judgements behind eager evaluation of by-need
// bindings.
#include "optimiser/binding_audit.h"

#include "support/overloaded.h"

namespace zorv::Binding_audit {

namespace {

// Strips every nested annotation, so callers that look for a variable or a delay also find one
// written under a type annotation.
CoreTerm demand_unannot(CoreTerm t) {
  while (auto* a = std::get_if<Kind::Annot>(&t->kind)) t = a->term;
  return t;
}

// A node without a type counts as not lazy, so demanded_uncached reports an untyped variable as
// evaluated.
bool node_is_lazy(const CoreTerm& t) {
  return t->node_type && std::holds_alternative<Ty::Lazy>((*t->node_type)->desc);
}

// Names bound by the patterns belong to the arm, so they must go before its set is joined with
// anything outside. Otherwise an outer variable of the same name would look demanded.
NameSet demand_minus_pats(NameSet s, const std::vector<CorePattern>& pats) {
  for (const auto& p : pats)
    for (Sym v : Core::pat_vars(p)) s.erase(v);
  return s;
}

}  // namespace

// Keeps what is common to every set: {a, b} and {b, c} give {b}. An empty list gives the empty
// set, so a case without arms adds nothing to its scrutinee's demand. The loop stops early once
// nothing is left in common.
NameSet inter_list(const std::vector<NameSet>& sets) {
  if (sets.empty()) return {};
  NameSet out = sets[0];
  for (size_t i = 1; i < sets.size() && !out.empty(); ++i) out = Name_set::inter(out, sets[i]);
  return out;
}

// Position i counts only when the arity is known and i lies below it. With arity 2, positions 0
// and 1 are strict and 2 is not; with no arity, no position is.
bool strict_at(int i, std::optional<int> n) { return n && i < *n; }

namespace {

NameSet demanded_in(const ArityTable& A, const CoreTerm& t, Demand_memo* memo);
std::pair<NameSet, NameSet> group_demand_in(const ArityTable& A, const std::vector<CoreBinding>& bindings,
                                            const CoreTerm& body, Demand_memo* memo);

// Differs from demanded_in for a bare variable, annotated or not: its name is returned even when
// its node type is Lazy, where demanded_in returns nothing. Force and the right side of a Let need
// this, because there the variable's value is wanted and not just its thunk.
NameSet read_in(const ArityTable& arities, const CoreTerm& t, Demand_memo* memo) {
  CoreTerm u = demand_unannot(t);
  if (auto* v = std::get_if<Kind::Var>(&u->kind)) return {v->name};
  return demanded_in(arities, t, memo);
}

NameSet demanded_uncached(const ArityTable& A, const CoreTerm& t, Demand_memo* memo) {
  // These lambdas shadow the namespace functions of the same names so that each recursive step
  // passes the memo on. Calling the outer two-argument versions would restart with a null memo and
  // lose the cached answers.
  auto demanded = [memo](const ArityTable& A, const CoreTerm& t) { return demanded_in(A, t, memo); };
  auto read = [memo](const ArityTable& A, const CoreTerm& t) { return read_in(A, t, memo); };
  auto group_demand = [memo](const ArityTable& A, const std::vector<CoreBinding>& bindings, const CoreTerm& body) {
    return group_demand_in(A, bindings, body, memo);
  };
  auto union_of = [&](const std::vector<CoreTerm>& ts) {
    NameSet s;
    for (const auto& a : ts) Name_set::add_all(s, demanded(A, a));
    return s;
  };
  // The result must never claim too much, so a form gives the empty set wherever evaluation is not
  // certain: delays, lambdas, handlers, do-blocks and effectful primitives contribute nothing of
  // their contents.
  return std::visit(
      overloaded{
          [](const Kind::IntLit&) { return NameSet{}; }, [](const Kind::DoubleLit&) { return NameSet{}; },
          [](const Kind::CharLit&) { return NameSet{}; }, [](const Kind::StringLit&) { return NameSet{}; },
          [](const Kind::DictHole&) { return NameSet{}; }, [](const Kind::Hole&) { return NameSet{}; },
          [&](const Kind::Var& k) { return node_is_lazy(t) ? NameSet{} : NameSet{k.name}; },
          [](const Kind::Known& k) -> NameSet { Core::ref_after_typing(k.name); },
          [&](const Kind::Con& k) { return union_of(k.args); },
          [](const Kind::Delay&) { return NameSet{}; }, [](const Kind::Lam&) { return NameSet{}; },
          [](const Kind::Handle&) { return NameSet{}; }, [](const Kind::Do&) { return NameSet{}; },
          [&](const Kind::Force& k) { return read(A, k.term); },
          [&](const Kind::App&) {
            // Nested applications are flattened into one head and its full argument list, so that
            // argument positions can be compared with the head's arity.
            auto [head, args] = Core::app_spine_onto({}, t);
            CoreTerm h = Core::occurrence_head(head);
            std::optional<int> n;
            if (auto* v = std::get_if<Kind::Var>(&h->kind)) {
              auto it = A.find(v->name);
              if (it != A.end()) n = it->second;
            } else if (std::holds_alternative<Kind::Lam>(h->kind)) {
              n = lam_arity(head);
            }
            // The head itself is evaluated whatever its arity. For f of arity 1 applied to a and
            // b, the result holds the demands of f and a, but not b, which lies past the arity. An
            // argument that is a delay adds nothing even in a strict position.
            NameSet s = demanded(A, head);
            for (size_t i = 0; i < args.size(); ++i)
              if (strict_at(int(i), n)) Name_set::add_all(s, demanded(A, args[i]));
            return s;
          },
          [&](const Kind::Let& k) {
            // The right side counts only if the body demands the name. The name is erased before
            // the right side is added because Let is not recursive: in `let x = x in x` the inner
            // read is of an outer x, which has to stay in the result.
            NameSet b = demanded(A, k.body);
            bool used = b.erase(k.name) > 0;
            if (used) Name_set::add_all(b, read(A, k.rhs));
            return b;
          },
          [&](const Kind::LetRec& k) { return group_demand(A, k.bindings, k.body).second; },
          [&](const Kind::LetTop& k) {
            // All top-level groups are treated as one, which the fixpoint in group_demand_in
            // allows since it does not depend on the order of bindings.
            std::vector<CoreBinding> all;
            for (const auto& g : k.groups) all.insert(all.end(), g.bindings.begin(), g.bindings.end());
            return group_demand(A, all, k.body).second;
          },
          [&](const Kind::Prim& k) { return effectful_prim(k.prim) ? NameSet{} : union_of(k.args); },
          [&](const Kind::Case& k) {
            // The scrutinee is evaluated whichever arm is taken, while an arm's demand is certain
            // only if all arms share it. Arms demanding {a, b} and {b} add just b.
            NameSet s = demanded(A, k.scrutinee);
            std::vector<NameSet> arms;
            for (const auto& a : k.arms) arms.push_back(demand_minus_pats(demanded(A, a.body), {a.pattern}));
            Name_set::add_all(s, inter_list(arms));
            return s;
          },
          [&](const Kind::CaseMulti& k) {
            NameSet s = union_of(k.scrutinees);
            std::vector<NameSet> rows;
            for (const auto& r : k.rows) rows.push_back(demand_minus_pats(demanded(A, r.body), r.patterns));
            Name_set::add_all(s, inter_list(rows));
            return s;
          },
          [&](const Kind::Annot& k) { return demanded(A, k.term); },
          [&](const Kind::Site& k) { return demanded(A, k.term); },
      },
      t->kind);
}

NameSet demanded_in(const ArityTable& A, const CoreTerm& t, Demand_memo* memo) {
  Core::check_depth(t->span);
  const bool binding = std::holds_alternative<Kind::LetRec>(t->kind) || std::holds_alternative<Kind::Let>(t->kind) ||
                       std::holds_alternative<Kind::LetTop>(t->kind);
  // Only binding forms are cached, since a nested one would otherwise be walked again for each
  // enclosing binding that asks about its body.
  if (!memo || !binding) return demanded_uncached(A, t, memo);
  if (const auto it = memo->at.find(t.get()); it != memo->at.end()) return it->second.second;
  NameSet s = demanded_uncached(A, t, memo);
  // The key is the node's address, so the term is stored beside its set to keep that node alive
  // and its address from being reused. The arity table is not part of the key: one memo must be
  // used with one table only.
  memo->at.emplace(t.get(), std::pair{t, s});
  return s;
}

// Returns the group's own names that get evaluated, then the demand on names outside the group. If
// the body demands a, a's right side demands b and z, and b's demands y, the result is {a, b} and
// {z, y}.
std::pair<NameSet, NameSet> group_demand_in(const ArityTable& A, const std::vector<CoreBinding>& bindings,
                                            const CoreTerm& body, Demand_memo* memo) {
  NameSet names;
  for (const auto& b : bindings) names.insert(b.name);
  std::vector<NameSet> di;
  di.reserve(bindings.size());
  // Each right side is analysed once up front, so the loop below only combines finished sets.
  for (const auto& b : bindings) di.push_back(demanded_in(A, b.rhs, memo));
  NameSet db = demanded_in(A, body, memo);
  NameSet forced = Name_set::inter(db, names);
  // Spreads demand from forced bindings to the members they demand until a pass adds nothing. It
  // ends because forced only grows and stays within names.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < bindings.size(); ++i) {
      if (!forced.count(bindings[i].name)) continue;
      for (Sym m : di[i])
        if (names.count(m) && forced.insert(m).second) changed = true;
    }
  }
  NameSet outside = db;
  // Bindings that were not forced are left out, as their right sides are not certain to be
  // evaluated.
  for (size_t i = 0; i < bindings.size(); ++i)
    if (forced.count(bindings[i].name)) Name_set::add_all(outside, di[i]);
  Name_set::remove_all(outside, names);
  return {std::move(forced), std::move(outside)};
}

}  // namespace

NameSet read(const ArityTable& arities, const CoreTerm& t) { return read_in(arities, t, nullptr); }

NameSet demanded(const ArityTable& A, const CoreTerm& t) { return demanded_in(A, t, nullptr); }

NameSet demanded(const ArityTable& A, const CoreTerm& t, Demand_memo& memo) { return demanded_in(A, t, &memo); }

std::pair<NameSet, NameSet> group_demand(const ArityTable& A, const std::vector<CoreBinding>& bindings,
                                         const CoreTerm& body) {
  return group_demand_in(A, bindings, body, nullptr);
}

// Errs the other way from demanded: it collects what could be evaluated, so branches are united
// instead of intersected and a variable counts whatever its node type. An application yields all
// its free names, because the callee may force anything it can reach.
NameSet may_force(const CoreTerm& t) {
  Core::check_depth(t->span);
  return std::visit(
      overloaded{
          [](const Kind::IntLit&) { return NameSet{}; }, [](const Kind::DoubleLit&) { return NameSet{}; },
          [](const Kind::CharLit&) { return NameSet{}; }, [](const Kind::StringLit&) { return NameSet{}; },
          [](const Kind::DictHole&) { return NameSet{}; }, [](const Kind::Hole&) { return NameSet{}; },
          [](const Kind::Var& k) { return NameSet{k.name}; },
          [](const Kind::Known& k) -> NameSet { Core::ref_after_typing(k.name); },
          [](const Kind::Con& k) {
            NameSet s;
            for (const auto& a : k.args) Name_set::add_all(s, may_force(a));
            return s;
          },
          [](const Kind::Delay&) { return NameSet{}; }, [](const Kind::Lam&) { return NameSet{}; },
          [](const Kind::Handle&) { return NameSet{}; }, [](const Kind::Do&) { return NameSet{}; },
          [](const Kind::Force& k) { return may_force_forced(k.term); },
          [&](const Kind::App&) { return free(t); },
          [](const Kind::Let& k) {
            // The right side counts even if the body never uses the name, unlike in
            // demanded_uncached.
            NameSet s = may_force(k.rhs);
            Name_set::add_all(s, may_force(k.body));
            s.erase(k.name);
            return s;
          },
          [](const Kind::LetRec& k) {
            NameSet s = may_force(k.body);
            for (const auto& b : k.bindings) Name_set::add_all(s, may_force(b.rhs));
            // Names are erased only after all right sides are added, since each of them may refer
            // to any member of the group.
            for (const auto& b : k.bindings) s.erase(b.name);
            return s;
          },
          [](const Kind::LetTop& k) {
            NameSet s = may_force(k.body);
            for (const auto& g : k.groups)
              for (const auto& b : g.bindings) Name_set::add_all(s, may_force(b.rhs));
            for (const auto& g : k.groups)
              for (const auto& b : g.bindings) s.erase(b.name);
            return s;
          },
          [](const Kind::Prim& k) {
            NameSet s;
            if (effectful_prim(k.prim)) return s;
            // Arguments of the remaining primitives are taken as forced, so the inside of a
            // delayed argument counts too.
            for (const auto& a : k.args) Name_set::add_all(s, may_force_forced(a));
            return s;
          },
          [](const Kind::Case& k) {
            NameSet s = may_force_forced(k.scrutinee);
            for (const auto& a : k.arms) Name_set::add_all(s, demand_minus_pats(may_force(a.body), {a.pattern}));
            return s;
          },
          [](const Kind::CaseMulti& k) {
            NameSet s;
            for (const auto& x : k.scrutinees) Name_set::add_all(s, may_force(x));
            for (const auto& r : k.rows) Name_set::add_all(s, demand_minus_pats(may_force(r.body), r.patterns));
            return s;
          },
          [](const Kind::Annot& k) { return may_force(k.term); },
          [](const Kind::Site& k) { return may_force(k.term); },
      },
      t->kind);
}

// For a position whose value is wanted: a delay, which may_force alone treats as empty, is opened
// and its inside examined.
NameSet may_force_forced(const CoreTerm& t) {
  CoreTerm u = demand_unannot(t);
  if (auto* d = std::get_if<Kind::Delay>(&u->kind)) return may_force(d->term);
  return may_force(t);
}

// True is a promise, false only means not known. S holds names whose calls with enough arguments
// are taken to finish, and L gives a name's arity, if it has one.
bool terminates(const NameSet& S, const ArityLookup& L, const CoreTerm& t) {
  Core::check_depth(t->span);
  auto all = [&](const std::vector<CoreTerm>& ts) {
    for (const auto& a : ts)
      if (!terminates(S, L, a)) return false;
    return true;
  };
  return std::visit(
      overloaded{
          [](const Kind::IntLit&) { return true; }, [](const Kind::DoubleLit&) { return true; },
          [](const Kind::CharLit&) { return true; }, [](const Kind::StringLit&) { return true; },
          [](const Kind::DictHole&) { return true; }, [](const Kind::Hole&) { return true; },
          [&](const Kind::Var& k) {
            // Only a name with known arity 0 is refused. One with a positive arity, or one L does
            // not know, passes as a mere mention.
            std::optional<int> a = L(k.name);
            return !(a && *a == 0);
          },
          [](const Kind::Known& k) -> bool { Core::ref_after_typing(k.name); },
          [&](const Kind::Con& k) { return all(k.args); },
          [](const Kind::Delay&) { return true; }, [](const Kind::Lam&) { return true; },
          [](const Kind::Handle&) { return true; }, [](const Kind::Do&) { return true; },
          [](const Kind::Force&) { return false; },
          [&](const Kind::App&) {
            auto [head, args] = Core::app_spine_onto({}, t);
            // Arguments are checked before the head, so one that may not finish spoils even a
            // constructor or a partial application.
            if (!all(args)) return false;
            CoreTerm h = Core::occurrence_head(head);
            if (std::holds_alternative<Kind::Con>(h->kind)) return true;
            if (auto* v = std::get_if<Kind::Var>(&h->kind)) {
              std::optional<int> a = L(v->name);
              if (!a) return false;
              // Too few arguments run no body: two passed to a function of arity 3 finish without
              // consulting S. From three on, the name has to be in S.
              if (int(args.size()) < *a) return true;
              return S.count(v->name) > 0;
            }
            return false;
          },
          [&](const Kind::Let& k) { return terminates(S, L, k.rhs) && terminates(S, L, k.body); },
          [&](const Kind::LetRec& k) {
            for (const auto& b : k.bindings)
              if (!terminates(S, L, b.rhs)) return false;
            return terminates(S, L, k.body);
          },
          [&](const Kind::LetTop& k) {
            for (const auto& g : k.groups)
              for (const auto& b : g.bindings)
                if (!terminates(S, L, b.rhs)) return false;
            return terminates(S, L, k.body);
          },
          [&](const Kind::Prim& k) {
            // Order matters: a primitive that is both effectful and discharged by the native
            // runner is refused, because that test comes before the effectful one.
            if (total_prim(k.prim)) return all(k.args);
            if (Core::native_runner_discharges(k.prim)) return false;
            if (effectful_prim(k.prim)) return all(k.args);
            return false;
          },
          [&](const Kind::Case& k) {
            if (!forced_terminates(S, L, k.scrutinee)) return false;
            // Which arm runs is unknown, so every one has to finish.
            for (const auto& a : k.arms)
              if (!terminates(S, L, a.body)) return false;
            return true;
          },
          [&](const Kind::CaseMulti& k) {
            for (const auto& x : k.scrutinees)
              if (!forced_terminates(S, L, x)) return false;
            for (const auto& r : k.rows)
              if (!terminates(S, L, r.body)) return false;
            return true;
          },
          [&](const Kind::Annot& k) { return terminates(S, L, k.term); },
          [&](const Kind::Site& k) { return terminates(S, L, k.term); },
      },
      t->kind);
}

// A plain delay always finishes, but here it is about to be run, so its inside is judged instead.
bool forced_terminates(const NameSet& S, const ArityLookup& L, const CoreTerm& t) {
  CoreTerm u = demand_unannot(t);
  if (auto* d = std::get_if<Kind::Delay>(&u->kind)) return terminates(S, L, d->term);
  return terminates(S, L, t);
}

}  // namespace zorv::Binding_audit
