// The audit-bindings report (one AUDITSTAT line of by-need classification counts) and the
// reachability queries over the code the program's entry can reach.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "optimiser/binding_audit.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::Binding_audit {

namespace {

// On only when the variable is exactly "1": unset, "0" and "true" all read as off.
bool report_env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}

// The stats and the analysis are held by reference, so both must outlive the walker. walk visits
// the terms and picks the flags for each binding; bind hands one binding and its flags to
// classify, which does the counting in st.
struct Audit_walk {
  AuditStats& st;
  const AnalysisCtx& ctx;
  ArityLookup lookup;

  // top, hot and cyclic are three adjacent bools in the order classify takes them; a swapped pair
  // would still compile and move counts between columns.
  void bind(const CoreBinding& b, const CoreTerm& scope, bool top, bool hot, bool cyclic) {
    classify(st, ctx.lambda_arities, ctx.safe_cafs, lookup, ctx.top_names, top, hot, cyclic, b, scope);
  }

  // h says whether the code around t counts as hot. It goes down unchanged except under LetTop,
  // where each right-hand side gets its own value. The visitor has no catch-all, so a new Kind
  // fails to compile here until someone decides how to walk it.
  void walk(bool h, const CoreTerm& t) {
    Core::check_depth(t->span);
    std::visit(
        overloaded{
            [](const Kind::IntLit&) {}, [](const Kind::DoubleLit&) {}, [](const Kind::CharLit&) {},
            [](const Kind::StringLit&) {}, [](const Kind::Var&) {}, [](const Kind::DictHole&) {},
            [](const Kind::Hole&) {},
            [](const Kind::Known& k) { Core::ref_after_typing(k.name); },
            [&](const Kind::Let& k) {
              // A Let node holds no CoreBinding, so one is made from its fields. Its cyclic flag
              // is plainly false: the cycle question is put only to LetRec and LetTop groups.
              bind(CoreBinding{k.name, k.type, k.rhs}, k.body, false, h, false);
              walk(h, k.rhs);
              walk(h, k.body);
            },
            [&](const Kind::LetRec& k) {
              // Cycles are a property of the whole group, so the set is computed once, before any
              // member is classified. The group is then classified in full before its right-hand
              // sides are walked, which puts its members ahead of bindings nested inside them in
              // the recorded order.
              NameSet cyc = cyclic_value_names(k.bindings);
              for (const auto& b : k.bindings) bind(b, k.body, false, h, cyc.count(b.name) > 0);
              for (const auto& b : k.bindings) walk(h, b.rhs);
              walk(h, k.body);
            },
            [&](const Kind::LetTop& k) {
              // Unlike LetRec, each top-level binding is classified and its right-hand side walked
              // before the next one, so nested bindings are recorded right after the binding that
              // holds them.
              for (const auto& g : k.groups) {
                NameSet cyc = cyclic_value_names(g.bindings);
                for (const auto& b : g.bindings) {
                  bind(b, k.body, true, false, cyc.count(b.name) > 0);
                  // A function body is hot when the function sits among the cyclic CAFs,
                  // which hold values only: no body is walked hot.
                  bool hot = Core::binding_is_fn(b.type, b.rhs) && ctx.cyclic_cafs.count(b.name) > 0;
                  walk(hot, b.rhs);
                }
              }
              walk(h, k.body);
            },
            [&](const Kind::Lam& k) { walk(h, k.body); },
            [&](const Kind::App& k) {
              walk(h, k.fn);
              walk(h, k.arg);
            },
            [&](const Kind::Con& k) { for (const auto& a : k.args) walk(h, a); },
            [&](const Kind::Prim& k) { for (const auto& a : k.args) walk(h, a); },
            [&](const Kind::Delay& k) { walk(h, k.term); }, [&](const Kind::Force& k) { walk(h, k.term); },
            [&](const Kind::Annot& k) { walk(h, k.term); }, [&](const Kind::Site& k) { walk(h, k.term); },
            [&](const Kind::Case& k) {
              walk(h, k.scrutinee);
              for (const auto& a : k.arms) walk(h, a.body);
            },
            [&](const Kind::CaseMulti& k) {
              for (const auto& s : k.scrutinees) walk(h, s);
              for (const auto& r : k.rows) walk(h, r.body);
            },
            [&](const Kind::Handle& k) {
              walk(h, k.body);
              for (const auto& c : k.clauses) walk(h, c.body);
              if (k.value) walk(h, k.value->body);
            },
            [&](const Kind::Do& k) {
              // The loop variable st hides the member st here. Names introduced by the statements
              // are not classified; just their terms are walked, for the lets inside them.
              for (const auto& st : k.stmts)
                std::visit(overloaded{[&](const Stmt::LetStmt& s) { walk(h, s.term); },
                                      [&](const Stmt::Bind& s) { walk(h, s.term); },
                                      [&](const Stmt::Line& s) { walk(h, s.term); }},
                           st);
            },
        },
        t->kind);
  }
};

// Label for the debug line in reachable_code. The catch-all gives "autre" to the kinds not listed,
// so a new Kind compiles here unnoticed, unlike in Audit_walk::walk.
std::string entry_kind(const CoreTerm& t) {
  return std::visit(overloaded{
                        [](const Kind::Var& k) { return "Var " + k.name.str(); },
                        [](const Kind::App&) { return std::string("App"); },
                        [](const Kind::Lam&) { return std::string("Lam"); },
                        [](const Kind::Let&) { return std::string("Let"); },
                        [](const Kind::LetRec&) { return std::string("LetRecGroup"); },
                        [](const Kind::Case&) { return std::string("Case"); },
                        [](const Kind::Handle&) { return std::string("Handle"); },
                        [](const Kind::Do&) { return std::string("EffSeq"); },
                        [](const auto&) { return std::string("autre"); },
                    },
                    t->kind);
}

}  // namespace

// The analysis has to exist before the walk, because the flags and the arity lookup read from it;
// the lookup captures ctx by reference, so it is usable only within this call.
std::string report(const std::string& label, const CoreTerm& program) {
  AnalysisCtx ctx = analyze(nullptr, program);
  AuditStats st = fresh_stats();
  Audit_walk w{st, ctx, [&ctx](Sym n) { return ctx_arity_of(ctx, n); }};
  w.walk(false, program);
  // Values are matched to the names by position, so a new column needs its argument at the same
  // place. v_eager_safe is not a stored counter but a sum: with v_cheap=3, v_demanded=2 and
  // v_terminating=1 it prints 6.
  std::string out = strf(
      "AUDITSTAT %s fn=%d v_total=%d v_cheap=%d v_demanded=%d v_terminating=%d v_eager_safe=%d v_cyclic=%d "
      "v_residual=%d top_v=%d top_residual=%d local_v=%d local_residual=%d hot_local_v=%d hot_local_residual=%d "
      "ctfe_eligible=%d ctfe_demanded=%d\n",
      label.c_str(), st.fn, st.v_total, st.v_cheap, st.v_demanded, st.v_terminating,
      st.v_cheap + st.v_demanded + st.v_terminating, st.v_cyclic, st.v_residual, st.top_v, st.top_residual,
      st.local_v, st.local_residual, st.hot_local_v, st.hot_local_residual, st.ctfe_eligible, st.ctfe_demanded);
  if (report_env_on("ZORV_AUDIT_VERBOSE")) {
    // The lists hold the most recent first; classification order is the reverse.
    for (auto it = st.residuals.rbegin(); it != st.residuals.rend(); ++it)
      out += strf("  RESIDUAL[%s] %s\n", it->second.c_str(), it->first.c_str());
    for (auto it = st.cyclics.rbegin(); it != st.cyclics.rend(); ++it) out += strf("  CYCLIC %s\n", it->c_str());
  }
  return out;
}

// The text goes out by length and not as a format string, so a percent sign in the label is
// printed as it is. It already ends in a newline.
void run(const std::string& label, const CoreTerm& program) {
  std::string text = report(label, program);
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// Gathers definitions by name, strips the outer lets to find the entry expression, then follows
// free variables from there. The first element returned is the entry itself, so the result is
// never empty; the right-hand sides of the reached names follow.
std::vector<CoreTerm> reachable_code(const CoreTerm& program) {
  std::unordered_map<Sym, CoreTerm> defs;
  defs.reserve(4096);
  // emplace keeps the first definition of a repeated name, while the loop below assigns and so
  // replaces it. That loop records nothing for LetTop, so the names of its groups have to come
  // from here.
  for (const auto& b : all_top_bindings(program)) defs.emplace(b.name, b.rhs);
  CoreTerm entry = program;
  // Each turn moves into a body, so the loop ends at the first node that is not a let form. For
  // "let a = 1 in let b = a in f b" it records a and b and leaves "f b" as the entry.
  for (;;) {
    if (auto* l = std::get_if<Kind::Let>(&entry->kind)) {
      defs[l->name] = l->rhs;
      entry = l->body;
    } else if (auto* r = std::get_if<Kind::LetRec>(&entry->kind)) {
      for (const auto& b : r->bindings) defs[b.name] = b.rhs;
      entry = r->body;
    } else if (auto* top = std::get_if<Kind::LetTop>(&entry->kind)) {
      entry = top->body;
    } else {
      break;
    }
  }
  NameSet entry_free = free(entry);
  NameSet seen;
  // Pushed in reverse so that the back of the stack is the first name in set order: for a, b, c
  // the stack is c, b, a and a is handled first.
  std::vector<Sym> todo(entry_free.rbegin(), entry_free.rend());
  while (!todo.empty()) {
    Sym n = todo.back();
    todo.pop_back();
    if (!seen.insert(n).second) continue;
    auto it = defs.find(n);
    // A name with no definition stays in seen, so the debug output lists it, but it adds no code
    // to the result.
    if (it == defs.end()) continue;
    NameSet fv = free(it->second);
    for (auto j = fv.rbegin(); j != fv.rend(); ++j)
      if (!seen.count(*j)) todo.push_back(*j);
  }
  if (report_env_on("ZORV_EFFOPS_DEBUG")) {
    std::string kind = entry_kind(entry);
    std::fprintf(stderr, "DEBUG entry=%s |free(entry)|=%d |seen|=%d\n", kind.c_str(), int(entry_free.size()),
                 int(seen.size()));
    for (Sym n : seen) std::fprintf(stderr, "DEBUG seen: %s\n", n.c_str());
  }
  std::vector<CoreTerm> out{entry};
  for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
    auto d = defs.find(*it);
    if (d != defs.end()) out.push_back(d->second);
  }
  return out;
}

// f sees a node before anything below it, and may leave the whole traversal by throwing, as
// reaches_hole does.
void iter_subterms(const std::function<void(const CoreTerm&)>& f, const CoreTerm& t) {
  Core::check_depth(t->span);
  if (auto* k = std::get_if<Kind::Known>(&t->kind)) Core::ref_after_typing(k->name);
  f(t);
  Core::iter_subterms([&](const CoreTerm& c) { iter_subterms(f, c); }, t);
}

// Returns the table names whose primitive occurs in reachable code, each once and sorted. Two
// names for the same primitive are both reported; an effectful primitive that the table lacks is
// passed over silently.
std::vector<std::string> reachable_effect_ops(const std::vector<std::pair<std::string, CorePrim>>& table,
                                              const CoreTerm& program) {
  std::vector<std::string> found;
  found.reserve(32);
  for (const CoreTerm& term : reachable_code(program))
    iter_subterms(
        [&](const CoreTerm& n) {
          auto* p = std::get_if<Kind::Prim>(&n->kind);
          if (!p || !effectful_prim(p->prim)) return;
          for (const auto& [name, prim] : table)
            if (Core::prim_equal(prim, p->prim) && std::find(found.begin(), found.end(), name) == found.end())
              found.push_back(name);
        },
        term);
  std::sort(found.begin(), found.end());
  return found;
}

// The exception is a way out of the nested recursion at the first hole. Its type is local to this
// function, so the handler cannot swallow a failure raised by the traversal itself. A hole in a
// definition the entry does not reach gives false.
bool reaches_hole(const CoreTerm& program) {
  struct Found {};
  try {
    for (const CoreTerm& term : reachable_code(program))
      iter_subterms(
          [](const CoreTerm& n) {
            if (std::holds_alternative<Kind::Hole>(n->kind)) throw Found{};
          },
          term);
  } catch (const Found&) {
    return true;
  }
  return false;
}

}  // namespace zorv::Binding_audit
