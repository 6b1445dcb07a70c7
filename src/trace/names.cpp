// Name resolution, the choice among same-named definitions and the value test.
#include <algorithm>

#include "trace/trace.h"

namespace zorv::Trace {

using namespace Surface;

namespace {

// Puts a dot before each component but the first, so Data and Map give Data.Map and an empty path
// gives an empty string.
std::string dotted(const std::vector<std::string>& path) {
  std::string s;
  for (size_t i = 0; i < path.size(); ++i) s += (i ? "." : "") + path[i];
  return s;
}

std::vector<std::string> keys_of(const TraceEnv& env, const Ref& r, bool with_tdnr) {
  std::vector<std::string> keys;
  if (r.path.empty()) {
    keys.push_back(r.name);
    // The chosen key is a fallback: a function registered under the bare name itself takes
    // precedence.
    if (with_tdnr && !env.functions.count(r.name)) {
      const auto& t = state().tdnr;
      if (auto it = t.find(r.name); it != t.end()) keys.push_back(it->second);
    }
    return keys;
  }
  if (r.path.size() == 1)
    if (auto it = env.alias_to_module.find(r.path[0]); it != env.alias_to_module.end())
      keys.push_back(it->second + "." + r.name);
  keys.push_back(dotted(r.path) + "." + r.name);
  return keys;
}

}  // namespace

// Replaces the table that maps short names to chosen definitions; keys without a dot are ignored.
// The value memo is cleared because is_value resolves names through this table.
void set_tdnr(const std::vector<std::string>& chosen_keys) {
  auto& t = state().tdnr;
  t.clear();
  state().value_memo.clear();
  // A short name claimed by two different keys stays out, however many keys follow.
  std::unordered_set<std::string> claimed_twice;
  for (const auto& key : chosen_keys) {
    const size_t dot = key.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string short_name = key.substr(dot + 1);
    // For the keys A.f, B.f, A.f the second erases f and the third must not bring it back; without
    // this test it would look like a first claim.
    if (claimed_twice.count(short_name)) continue;
    auto it = t.find(short_name);
    if (it == t.end()) {
      t.emplace(short_name, key);
    } else if (it->second != key) {
      t.erase(it);
      claimed_twice.insert(short_name);
    }
  }
}

// The first key that is present wins. The result points into the environment, so it is valid only
// while that entry exists.
const FunctionDef* try_keys(const TraceEnv& env, const std::vector<std::string>& keys) {
  for (const auto& k : keys)
    if (auto it = env.functions.find(k); it != env.functions.end()) return &it->second;
  return nullptr;
}

// Leaves local definitions out of account; the value test uses this one, as it has no locals at
// hand.
const FunctionDef* resolve_fn_pure(const TraceEnv& env, const Ref& r) { return try_keys(env, keys_of(env, r, true)); }

std::optional<std::pair<std::string, const FunctionDef*>> resolve_fn(const TraceEnv& env, const Locals& locals,
                                                                      const Ref& r) {
  // For each key locals are asked before the environment, but the order of keys counts more: a
  // global under the first key beats a local under the second.
  for (const auto& k : keys_of(env, r, true)) {
    for (const auto& [name, def] : locals)
      if (name == k) return std::pair{k, def};
    if (auto it = env.functions.find(k); it != env.functions.end()) return std::pair{k, &it->second};
  }
  return std::nullopt;
}

std::optional<Candidates> base_candidates(const TraceEnv& env, const std::string& name) {
  auto it = env.qualified_by_short.find(name);
  if (it == env.qualified_by_short.end()) return std::nullopt;
  Candidates c;
  for (const auto& k : it->second)
    if (auto f = env.functions.find(k); f != env.functions.end()) {
      // Keeps the smallest arity, so that fewer arguments than this are too few for every
      // candidate: with arities 2 and 3 it is 2. The lists keys and defs stay parallel.
      if (c.defs.empty() || f->second.arity < c.arity) c.arity = f->second.arity;
      c.keys.push_back(k);
      c.defs.push_back(&f->second);
    }
  if (c.defs.empty()) return std::nullopt;
  return c;
}

// Reads the type head off the visible form of the value, without evaluating. Its strings must
// agree with those of ty_head, since both name type heads; a constructor is looked up by its key,
// so the expression has to be conified.
std::optional<std::string> value_ty_head(const TraceEnv& env, const SurfaceExpr& e0) {
  SurfaceExpr e = e0;
  for (;;) {
    if (const auto* p = std::get_if<EParen>(&e->desc)) e = p->inner;
    else if (const auto* t = std::get_if<EAnnot>(&e->desc)) e = t->expr;
    else break;
  }
  if (const auto* l = std::get_if<ELit>(&e->desc))
    return std::visit(overloaded{[](const LInt&) { return std::string("Int"); },
                                 [](const LFloat&) { return std::string("Double"); },
                                 [](const LChar&) { return std::string("Char"); },
                                 [](const LString&) { return std::string("String"); }},
                      l->lit);
  if (const auto* t = std::get_if<ETuple>(&e->desc)) {
    if (t->elems.size() >= 2) return std::string("(,)");
    return std::nullopt;
  }
  auto [head, args] = spine(e);
  if (const auto* c = std::get_if<ECon>(&head->desc))
    if (auto it = env.con_type.find(c->name); it != env.con_type.end()) return it->second;
  return std::nullopt;
}

Classification classify_candidate(const std::vector<SurfaceExpr>& args, const FunctionDef& d) {
  // Compares only as many arguments as the definition takes; further ones belong to the
  // application of its result.
  const size_t n = std::min(args.size(), static_cast<size_t>(std::max(d.arity, 0)));
  const std::vector<SurfaceExpr> taken(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(n));
  Classification c = Classification::No;
  for (const auto& [pats, body] : d.equations) {
    if (c == Classification::Structural) break;
    PatternOutcome r = match_list(pats, taken);
    // An equation that needs an argument forced still counts, since it may match once that is
    // done.
    if (!std::holds_alternative<Bound>(r) && !std::holds_alternative<NeedsForce>(r)) continue;
    bool structural = false;
    for (const auto& p : pats) {
      SurfacePattern q = ungroup_pat(p);
      // One pattern that is neither variable nor wildcard makes the equation structural. For
      // example, equations with patterns x and Nil applied to Nil first give General, then
      // Structural, which ends the search.
      if (!std::holds_alternative<PVar>(q->desc) && !std::holds_alternative<PWild>(q->desc)) structural = true;
    }
    c = structural ? Classification::Structural : Classification::General;
  }
  return c;
}

// Definitions needing more arguments than given are dropped, and if none is left the application
// is partial. A structural match outranks general ones: one structural and two general candidates
// still give a clear choice, while two structural ones are ambiguous.
Choice pick_by_patterns(const std::vector<SurfaceExpr>& args, const std::vector<const FunctionDef*>& defs) {
  std::vector<const FunctionDef*> kept;
  for (const auto* d : defs)
    if (d->arity <= static_cast<int>(args.size())) kept.push_back(d);
  if (kept.empty()) return Partial{};
  std::vector<const FunctionDef*> structural, general;
  for (const auto* d : kept) {
    Classification c = classify_candidate(args, *d);
    if (c == Classification::Structural) structural.push_back(d);
    if (c == Classification::General) general.push_back(d);
  }
  if (structural.size() == 1) return One{structural[0]};
  if (structural.size() > 1) return Ambiguous{};
  if (general.size() == 1) return One{general[0]};
  if (general.size() > 1) return Ambiguous{};
  return NoMatch{};
}

namespace {

bool all_values(const TraceEnv& env, const std::vector<SurfaceExpr>& xs) {
  for (const auto& x : xs)
    if (!is_value(env, x)) return false;
  return true;
}

// Decides by form, without evaluating. A name bound to a function with parameters is a value,
// whereas one of arity 0 still has a body to unfold. Forms without an arm, such as let or case,
// are not values.
bool compute_value(const TraceEnv& env, const SurfaceExpr& e) {
  return std::visit(overloaded{
      [](const ELit&) { return true; },
      [](const ECon&) { return true; },
      [](const ELambda&) { return true; },
      [&](const EParen& p) { return is_value(env, p.inner); },
      [&](const EAnnot& a) { return is_value(env, a.expr); },
      [&](const ETuple& t) { return all_values(env, t.elems); },
      [&](const EVar& v) {
        if (const FunctionDef* d = resolve_fn_pure(env, Ref{{}, v.name})) return d->arity > 0;
        // Asked only after the lookup of a definition has failed, so a definition of the same name
        // decides by its own arity.
        if (is_delta_op(v.name) || is_delta1_op(v.name) || env.methods.count(v.name)) return true;
        auto c = base_candidates(env, v.name);
        return c && c->arity > 0;
      },
      [&](const EQualVar& q) {
        const FunctionDef* d = resolve_fn_pure(env, Ref{q.path, q.name});
        return d && d->arity > 0;
      },
      [&](const EApp&) {
        auto [head, args] = spine(e);
        const int n = static_cast<int>(args.size());
        if (const auto* c = std::get_if<ECon>(&head->desc)) {
          auto it = env.con_arity.find(c->name);
          // More arguments than the constructor takes is no value. A constructor without a
          // recorded arity is judged by its arguments alone.
          if (it != env.con_arity.end() && n > it->second) return false;
          return all_values(env, args);
        }
        const FunctionDef* d = nullptr;
        if (const auto* v = std::get_if<EVar>(&head->desc)) {
          d = resolve_fn_pure(env, Ref{{}, v->name});
          if (!d) {
            auto c = base_candidates(env, v->name);
            return c && n < c->arity && all_values(env, args);
          }
        } else if (const auto* q = std::get_if<EQualVar>(&head->desc)) {
          d = resolve_fn_pure(env, Ref{q->path, q->name});
        }
        // A function application is a value only while arguments are missing: with arity 2, one
        // value argument passes and two make a call still to be computed.
        return d && n < d->arity && all_values(env, args);
      },
      [&](const EKeyword&) { return is_thunk(e) && !is_forcing_site(e); },
      [](const auto&) { return false; }},
      static_cast<const ExprDesc::Base&>(e->desc));
}

}  // namespace

bool is_value(const TraceEnv& env, const SurfaceExpr& e) {
  check_depth();
  auto& st = state();
  // Answers depend on the definitions, so the memo serves one environment at a time, recognised by
  // its address, and is emptied when another is used.
  if (st.value_memo_env != &env) {
    st.value_memo.clear();
    st.value_memo_env = &env;
  }
  if (auto it = st.value_memo.find(e.get()); it != st.value_memo.end()) return it->second.second;
  const bool v = compute_value(env, e);
  // The expression is stored beside its answer so that the node stays alive; otherwise its address
  // could be reused by another node, which would then inherit the answer. The entry is added only
  // after the computation, which itself adds entries for subexpressions.
  st.value_memo.emplace(e.get(), std::pair{e, v});
  return v;
}

}  // namespace zorv::Trace
