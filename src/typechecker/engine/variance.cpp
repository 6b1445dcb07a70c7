// Variance of data-type parameters: a fixed point over the data types met while walking
// constructor fields, cached in the context.
#include "support/overloaded.h"
#include "typechecker/engine/engine.h"

namespace zorv::Typechecker {

// Finds how each parameter of a data type varies by solving every type reached through constructor
// fields together. type_variance seeds a table with Phantom, then param_variance walks the fields
// through occurrences and applied, which ask var_of for the variance of a head's parameters.
// var_of can add types to the table, so passes repeat until one neither changes a value nor adds a
// type. v_join only moves upward, from Phantom to Covariant or Contravariant to Invariant, so an
// entry changes at most twice. Results reach the memo only after the last pass.
Variance v_join(Variance a, Variance b) {
  if (a == Variance::Phantom) return b;
  if (b == Variance::Phantom) return a;
  if (a == b) return a;
  return Variance::Invariant;
}

// Phantom is tested before Invariant, so an argument to an unused parameter counts for nothing
// even in an invariant position. Two Contravariant steps give Covariant: x in (x -> Int) -> Int is
// Covariant.
Variance v_compose(Variance outer, Variance inner) {
  if (outer == Variance::Phantom || inner == Variance::Phantom) return Variance::Phantom;
  if (outer == Variance::Invariant || inner == Variance::Invariant) return Variance::Invariant;
  if (outer == Variance::Covariant) return inner;
  return inner == Variance::Covariant ? Variance::Contravariant : Variance::Covariant;
}

// False only when the result arguments are the type parameters themselves, in order; a constructor
// of parameter a returning the type at Int counts as a GADT.
bool is_gadt(const ConstructorInfo& con) {
  if (con.result_args.size() != con.type_params.size()) return true;
  for (size_t i = 0; i < con.type_params.size(); ++i)
    if (!Core::ty_equal(con.result_args[i], Core::ty_var(con.type_params[i]))) return true;
  return false;
}

namespace {

// One call's working state: the types being solved together, in insertion order.
struct Variance_work {
  const Tcx& ctx;
  OrderedMap<Sym, std::vector<Variance>> table;
  bool grew = false;

  std::vector<ConstructorInfo> constructors(Sym type) const {
    std::vector<ConstructorInfo> out;
    if (const auto* keys = ctx->data_env.type_constructors.find(type))
      for (Sym k : *keys)
        if (const ConstructorInfo* c = ctx->data_env.constructors_by_key.find(k)) out.push_back(*c);
    return out;
  }

  size_t param_count(Sym type) const {
    const auto* p = ctx->data_env.type_params.find(type);
    return p ? p->size() : 0;
  }

  Variance var_of(Sym type, size_t i) {
    if (const auto* cached = ctx->variance_memo.find(type)) return i < cached->size() ? (*cached)[i] : Variance::Invariant;
    if (ctx->data_env.type_constructors.contains(type) && !table.contains(type)) {
      table.set(type, std::vector<Variance>(param_count(type), Variance::Phantom));
      // The caller is about to read the provisional Phantom of a type not yet walked, so another
      // pass must follow.
      grew = true;
    }
    const auto* cur = table.find(type);
    return cur && i < cur->size() ? (*cur)[i] : Variance::Invariant;
  }

  // Joins p over every place x is met, where p is the variance of t's own position; Phantom means
  // x does not occur.
  Variance occurrences(Sym x, const CoreType& t, Variance p) {
    check_type_depth();
    return std::visit(
        overloaded{
            [](const Ty::Int&) { return Variance::Phantom; }, [](const Ty::Double&) { return Variance::Phantom; },
            [](const Ty::Char&) { return Variance::Phantom; }, [](const Ty::String&) { return Variance::Phantom; },
            [&](const Ty::Lazy& l) { return occurrences(x, l.type, p); },
            [](const Ty::Named&) { return Variance::Phantom; },
            [&](const Ty::Var& v) { return v.name == x ? p : Variance::Phantom; },
            [&](const Ty::TApp&) {
              auto [head, args] = Core::ty_spine(t);
              return applied(x, head, args, p);
            },
            [&](const Ty::Dict& d) {
              return applied(x, Core::ty_named(Sym("$Dict_" + d.iface.str())), d.args, p);
            },
            [&](const Ty::Arrow& a) {
              Variance r = occurrences(x, a.result, p);
              return v_join(r, occurrences(x, a.arg, v_compose(p, Variance::Contravariant)));
            },
            [&](const Ty::Forall& f) {
              // A quantifier that rebinds x hides it, so occurrences in the body belong to another
              // variable.
              for (Sym n : f.vars)
                if (n == x) return Variance::Phantom;
              return occurrences(x, f.body, p);
            },
            [&](const Ty::Comp& c) {
              Variance r = occurrences(x, c.result, p);
              for (const CoreType& l : c.row.labels) r = v_join(r, occurrences(x, l, v_compose(p, Variance::Invariant)));
              return r;
            },
        },
        t->desc);
  }

  Variance applied(Sym x, const CoreType& head, const std::vector<CoreType>& args, Variance p) {
    const auto* named = std::get_if<Ty::Named>(&head->desc);
    Variance r = Variance::Phantom;
    for (size_t i = 0; i < args.size(); ++i) {
      // Nothing is known about the parameters of a head that is not a named type, so its arguments
      // count as Invariant.
      Variance vi = named ? var_of(named->name, i) : Variance::Invariant;
      r = v_join(r, occurrences(x, args[i], v_compose(p, vi)));
    }
    // Covers x standing as the head itself; a named head adds only Phantom here.
    return v_join(r, occurrences(x, head, v_compose(p, Variance::Invariant)));
  }

  Variance param_variance(Sym type, size_t i) {
    std::vector<ConstructorInfo> cons = constructors(type);
    for (const ConstructorInfo& c : cons)
      if (is_gadt(c)) return Variance::Invariant;
    Variance r = Variance::Phantom;
    for (const ConstructorInfo& c : cons) {
      if (i >= c.type_params.size()) {
        r = Variance::Invariant;
        continue;
      }
      // Parameters are matched by position, since each constructor carries its own names for them.
      Sym x = c.type_params[i];
      for (const CoreType& f : c.fields) r = v_join(r, occurrences(x, f, Variance::Covariant));
      for (const CoreType& d : c.constraints) r = v_join(r, occurrences(x, d, Variance::Invariant));
    }
    return r;
  }
};

}  // namespace

std::optional<std::vector<Variance>> type_variance(const Tcx& ctx, Sym type_name) {
  if (const auto* cached = ctx->variance_memo.find(type_name)) return *cached;
  if (!ctx->data_env.type_constructors.contains(type_name)) return std::nullopt;
  Variance_work w{ctx, {}, false};
  w.table.set(type_name, std::vector<Variance>(w.param_count(type_name), Variance::Phantom));
  bool changed = true;
  // For a list with a field a and a field of the list at a, pass one gives Covariant from the
  // first field, and pass two confirms it through the recursive field and stops.
  while (changed || w.grew) {
    changed = false;
    w.grew = false;
    // Types added during the pass are visited in the same pass (index loop over a growing table).
    for (size_t k = 0; k < w.table.size(); ++k) {
      Sym type = w.table.at_index(k).first;
      size_t n = w.table.at_index(k).second.size();
      for (size_t i = 0; i < n; ++i) {
        Variance pv = w.param_variance(type, i);
        // Looked up only after param_variance, which can add entries to the table and so could
        // invalidate a reference taken earlier.
        std::vector<Variance>& cur = *w.table.find(type);
        Variance v = v_join(cur[i], pv);
        if (v != cur[i]) {
          cur[i] = v;
          changed = true;
        }
      }
    }
  }
  for (const auto& [type, vs] : w.table) ctx->variance_memo.set(type, vs);
  return *ctx->variance_memo.find(type_name);
}

}  // namespace zorv::Typechecker
