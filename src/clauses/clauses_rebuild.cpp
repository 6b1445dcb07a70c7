// Rebuilding the equations of multi-equation functions from typed Core.
#include <cstdlib>

#include "clauses/clause_term.h"
#include "clauses/clauses.h"
#include "common/known_names.h"
#include "common/qname.h"
#include "errors/render.h"
#include "support/overloaded.h"
#include "support/text.h"

namespace zorv::Clauses {

namespace {

// Why a function is given up; never leaves this library.
struct Unrecognized {
  std::string reason;
};

// Both the index built by collect_bindings and the lookup in at_span go through this key, so they
// agree on its form. The NUL keeps the file name from running into the offsets: offsets 12 and 40
// give the file, a NUL, then "12:40".
std::string span_key(const Span& s) {
  return s.file.str() + '\0' + std::to_string(s.start.offset) + ':' + std::to_string(s.stop.offset);
}

// The rows of the case under a candidate's lambdas: (patterns, body) each, or none.
struct Row {
  // Points into the case node for a CaseMulti row and stays null for a Case arm, whose one pattern
  // is in `single`. A Row must therefore not outlive the candidate term it was taken from.
  const std::vector<CorePattern>* patterns = nullptr;
  CorePattern single;
  CoreTerm body;
  const CorePattern& first() const { return patterns ? (*patterns)[0] : single; }
  std::vector<CorePattern> all() const { return patterns ? *patterns : std::vector<CorePattern>{single}; }
  bool empty() const { return patterns ? patterns->empty() : !single; }
};

// A Case has one scrutinee and so fits arity 1 alone; a CaseMulti needs exactly as many scrutinees
// as the arity. The lambdas themselves are not counted: arity 2 over a plain Case gives none
// however many lambdas were peeled.
std::optional<std::vector<Row>> rows_of(const CoreTerm& candidate, int arity) {
  CoreTerm t = peel_lams(candidate);
  std::vector<Row> rows;
  if (const auto* c = std::get_if<Kind::Case>(&t->kind)) {
    if (arity != 1) return std::nullopt;
    for (const CaseArm& arm : c->arms) rows.push_back(Row{nullptr, arm.pattern, arm.body});
    return rows;
  }
  if (const auto* c = std::get_if<Kind::CaseMulti>(&t->kind)) {
    if (c->scrutinees.size() != size_t(arity)) return std::nullopt;
    for (const CaseRow& row : c->rows) rows.push_back(Row{&row.patterns, nullptr, row.body});
    return rows;
  }
  return std::nullopt;
}

// The first column of the first row stands for the whole case. A term with no case under its
// lambdas, or a case without rows, has no such span and stays out of the index.
std::optional<Span> first_pattern_span(const CoreTerm& candidate) {
  CoreTerm t = peel_lams(candidate);
  if (const auto* c = std::get_if<Kind::Case>(&t->kind); c && !c->arms.empty()) return c->arms[0].pattern->span;
  if (const auto* c = std::get_if<Kind::CaseMulti>(&t->kind); c && !c->rows.empty() && !c->rows[0].patterns.empty())
    return c->rows[0].patterns[0]->span;
  return std::nullopt;
}

// Compares the first argument's pattern only; the other columns are not checked. A row without
// patterns, or a site without recorded spans, never matches.
bool row_at(const Row& row, const Clause_sites::ClauseSite& site) {
  return !row.empty() && !site.pattern_spans.empty() && row.first()->span == site.pattern_spans[0];
}

// When `falls` is unset the whole body is one unguarded alternative, even if it starts with a
// conditional of its own. Otherwise the body must yield one conditional per recorded alternative,
// and guard m is paired with source text m by position.
std::optional<std::vector<ClauseAlternative>> alts_of(const Clause_sites::ClauseSite& site, const CoreTerm& body) {
  if (!site.falls) return std::vector<ClauseAlternative>{ClauseAlternative{std::nullopt, std::nullopt, body}};
  const int n = int(site.alternatives.size());
  // Zero recorded alternatives also end here with none, because peel_guards refuses a count below
  // 1.
  std::optional<std::vector<std::pair<CoreTerm, CoreTerm>>> guards = peel_guards(n, body);
  if (!guards) return std::nullopt;
  std::vector<ClauseAlternative> out;
  for (int m = 0; m < n; ++m)
    out.push_back(ClauseAlternative{(*guards)[size_t(m)].first, source_of(site.alternatives[size_t(m)].first),
                                    (*guards)[size_t(m)].second});
  return out;
}

// Holds references only, so the bindings, types and group must outlive it; rebuild uses it as a
// temporary within one expression.
struct Rebuilder {
  const Bindings& bindings;
  const Types& types;
  const Clause_sites::ClauseGroup& group;

  // The shared empty list lets a missing name return a reference like a found one, so callers can
  // loop without a test.
  const std::vector<CoreTerm>& named(const std::string& name) const {
    static const std::vector<CoreTerm> none;
    auto it = bindings.by_name.find(name);
    return it == bindings.by_name.end() ? none : it->second;
  }

  // The right-hand sides and lambdas whose case starts at `span`, in program order.
  std::vector<CoreTerm> at_span(const Span& span) const {
    std::vector<CoreTerm> out;
    auto it = bindings.by_first_pattern.find(span_key(span));
    if (it != bindings.by_first_pattern.end())
      for (size_t i : it->second) out.push_back(bindings.ordered[i]);
    return out;
  }

  // The variable is read at the time of the failure. Without it the reason is the bare binding
  // name, such as "f$g2" when the third equation of a cascade for `f` cannot be found.
  std::string reason(const std::string& binding, bool cascaded) const {
    if (!std::getenv("ZORV_CLAUSES_DEBUG")) return binding;
    return binding + " [nom=" + group.name + " arite=" + std::to_string(group.arity) +
           " clauses=" + std::to_string(group.clauses.size()) + " cascade=" + (cascaded ? "true" : "false") + "]";
  }

  // All equations from one candidate whose rows are the group's entries, or none.
  std::optional<std::vector<ClauseEquation>> equations(const CoreTerm& candidate) const {
    // Rows and clause sites are paired by index, and only their number is checked here; positions
    // are the business of lines_up. Each body becomes one unguarded alternative, which fits
    // because run takes this road only when no site falls.
    std::optional<std::vector<Row>> rows = rows_of(candidate, group.arity);
    if (!rows || rows->size() != group.clauses.size()) return std::nullopt;
    std::vector<ClauseEquation> out;
    for (size_t k = 0; k < rows->size(); ++k) {
      const Clause_sites::ClauseSite& site = group.clauses[k];
      out.push_back(ClauseEquation{site.index, site.span, (*rows)[k].all(),
                                   {ClauseAlternative{std::nullopt, std::nullopt, (*rows)[k].body}}, false});
    }
    return out;
  }

  // Stricter than equations: every row must also start at its site's recorded first pattern. One
  // row out of place rejects the candidate.
  bool lines_up(const CoreTerm& candidate) const {
    std::optional<std::vector<Row>> rows = rows_of(candidate, group.arity);
    if (!rows || rows->size() != group.clauses.size()) return false;
    for (size_t k = 0; k < rows->size(); ++k)
      if (!row_at((*rows)[k], group.clauses[k])) return false;
    return true;
  }

  // Goes from the strictest evidence to the weakest: a binding of the right name with all rows in
  // position, then any right-hand side or lambda at the first pattern's span, then a binding of
  // the right name with just the right number of rows. Several bindings can share a written name,
  // so trying the count alone first could pick the wrong one.
  std::vector<ClauseEquation> plain() const {
    const std::vector<CoreTerm>& own = named(group.name);
    // The dereference below relies on lines_up having made the same arity and row count tests as
    // equations, so a candidate that lines up has a value.
    for (const CoreTerm& c : own)
      if (lines_up(c)) return *equations(c);
    if (!group.clauses.empty() && !group.clauses[0].pattern_spans.empty())
      for (const CoreTerm& c : at_span(group.clauses[0].pattern_spans[0]))
        if (lines_up(c)) return *equations(c);
    // Last resort, without any check of positions.
    for (const CoreTerm& c : own)
      if (std::optional<std::vector<ClauseEquation>> eqs = equations(c)) return *eqs;
    throw Unrecognized{reason(group.name, false)};
  }

  // Equation k of a cascade, from the first row of one candidate.
  std::optional<ClauseEquation> equation(const CoreTerm& candidate, const Clause_sites::ClauseSite& site) const {
    // Reads only row 0 of the candidate; further rows are ignored, since each equation of a
    // cascade is looked up in a binding of its own.
    std::optional<std::vector<Row>> rows = rows_of(candidate, group.arity);
    if (!rows || rows->empty()) return std::nullopt;
    const Row& row = (*rows)[0];
    std::optional<std::vector<ClauseAlternative>> alts = alts_of(site, row.body);
    if (!alts) return std::nullopt;
    bool guarded = false;
    for (const ClauseAlternative& a : *alts) guarded = guarded || a.guard.has_value();
    return ClauseEquation{site.index, site.span, row.all(), std::move(*alts), guarded};
  }

  bool first_row_at(const CoreTerm& candidate, const Clause_sites::ClauseSite& site) const {
    std::optional<std::vector<Row>> rows = rows_of(candidate, group.arity);
    return rows && !rows->empty() && row_at((*rows)[0], site);
  }

  // Equation 0 is sought under the group's name and equation k under that name with "$g" and k
  // added: three clauses of `f` are looked up as f, f$g1 and f$g2. Each one falls back from name
  // and position, to position, to name, independently of the others.
  std::vector<ClauseEquation> cascaded() const {
    std::vector<ClauseEquation> out;
    for (size_t k = 0; k < group.clauses.size(); ++k) {
      const Clause_sites::ClauseSite& site = group.clauses[k];
      const std::string name = k == 0 ? group.name : group.name + "$g" + std::to_string(k);
      const std::vector<CoreTerm>& own = named(name);
      std::optional<ClauseEquation> eq;
      // The assignment inside the condition is intended. A candidate at the right position whose
      // guards cannot be peeled leaves `eq` empty, and the search goes on to the next one.
      for (const CoreTerm& c : own)
        if (first_row_at(c, site) && (eq = equation(c, site))) break;
      if (!eq && !site.pattern_spans.empty())
        for (const CoreTerm& c : at_span(site.pattern_spans[0]))
          if (first_row_at(c, site) && (eq = equation(c, site))) break;
      // The position is dropped here, but the arity and the guard count must still fit.
      if (!eq)
        for (const CoreTerm& c : own)
          if ((eq = equation(c, site))) break;
      // One equation that cannot be found gives up the whole function; no partial list is
      // returned.
      if (!eq) throw Unrecognized{reason(name, true)};
      out.push_back(std::move(*eq));
    }
    return out;
  }

  // A single site with `falls` set sends the whole group down the cascade road, including the
  // sites that do not fall.
  ClauseFn run() const {
    bool falls = false;
    for (const Clause_sites::ClauseSite& s : group.clauses) falls = falls || s.falls;
    ClauseFn fn;
    fn.name = group.name;
    fn.file = group.file;
    fn.span = group.clauses.empty() ? Span::none : group.clauses[0].span;
    fn.arity = group.arity;
    fn.equations = falls ? cascaded() : plain();
    // A name without a recorded type is no failure: fn_type stays empty and `effectful` false.
    auto ty = types.find(group.name);
    if (ty != types.end()) fn.fn_type = ty->second;
    fn.effectful = fn.fn_type && has_effect(*fn.fn_type);
    return fn;
  }
};

// One step of the walks over a program: a term to walk, or a binding to record.
struct Step {
  // Either `term` is set, or `name` and `rhs` are. The pointers lead into the program's own nodes,
  // so the program must stay alive and unchanged during a walk.
  const CoreTerm* term = nullptr;
  const Sym* name = nullptr;
  const CoreTerm* rhs = nullptr;
};

}  // namespace

// Uses an explicit stack instead of recursion, so the depth of the program does not consume call
// stack. Children are gathered in program order and pushed in reverse, so the first child and
// everything below it is handled before the second.
Bindings collect_bindings(const CoreTerm& program) {
  Bindings out;
  auto record = [&](Sym name, const CoreTerm& rhs) {
    // Bindings that differ only in their uniquifying suffix land in one list, which is why a name
    // can have several candidates.
    out.by_name[Clause_term::written(name.view())].push_back(rhs);
    out.ordered.push_back(rhs);
  };
  std::vector<Step> todo{Step{&program}};
  std::vector<Step> children;
  while (!todo.empty()) {
    Step step = todo.back();
    todo.pop_back();
    if (step.name) {
      record(*step.name, *step.rhs);
      continue;
    }
    const CoreTerm& t = *step.term;
    children.clear();
    auto walk = [&](const CoreTerm& c) { children.push_back(Step{&c}); };
    // Recording is a step of its own, placed before the walk of the right-hand side, so a binding
    // enters `ordered` ahead of the bindings and lambdas inside it.
    auto bind = [&](const Sym& n, const CoreTerm& rhs) {
      children.push_back(Step{nullptr, &n, &rhs});
      children.push_back(Step{&rhs});
    };
    std::visit(overloaded{
                   [&](const Kind::Let& l) {
                     bind(l.name, l.rhs);
                     walk(l.body);
                   },
                   [&](const Kind::LetRec& l) {
                     for (const CoreBinding& b : l.bindings) bind(b.name, b.rhs);
                     walk(l.body);
                   },
                   [&](const Kind::LetTop& l) {
                     for (const BindingGroup& g : l.groups)
                       for (const CoreBinding& b : g.bindings) bind(b.name, b.rhs);
                     walk(l.body);
                   },
                   [&](const Kind::Lam& l) {
                     // A bound function is entered more than once: a right-hand side with two
                     // nested lambdas over a case gives three entries, the right-hand side and
                     // each lambda, all under the same first pattern. The searches stop at the
                     // first that fits.
                     out.ordered.push_back(t);
                     walk(l.body);
                   },
                   [&](const Kind::App& a) {
                     walk(a.fn);
                     walk(a.arg);
                   },
                   [&](const Kind::Con& c) {
                     for (const CoreTerm& a : c.args) walk(a);
                   },
                   [&](const Kind::Prim& p) {
                     for (const CoreTerm& a : p.args) walk(a);
                   },
                   [&](const Kind::Delay& d) { walk(d.term); }, [&](const Kind::Force& d) { walk(d.term); },
                   [&](const Kind::Annot& d) { walk(d.term); }, [&](const Kind::Site& d) { walk(d.term); },
                   [&](const Kind::Case& c) {
                     walk(c.scrutinee);
                     for (const CaseArm& arm : c.arms) walk(arm.body);
                   },
                   [&](const Kind::CaseMulti& c) {
                     for (const CoreTerm& s : c.scrutinees) walk(s);
                     for (const CaseRow& row : c.rows) walk(row.body);
                   },
                   [&](const Kind::Handle& h) {
                     walk(h.body);
                     if (h.value) walk(h.value->body);
                   },
                   [&](const Kind::Do& d) {
                     // The explicit reference return type matters: `walk` keeps the address of
                     // what it gets, and a returned copy would be gone before the step is taken.
                     for (const CoreStmt& s : d.stmts)
                       walk(std::visit([](const auto& st) -> const CoreTerm& { return st.term; }, s));
                   },
                   [&](const Kind::Known& k) { Core::ref_after_typing(k.name); },
                   [&](const auto&) {},
               },
               t->kind);
    todo.insert(todo.end(), children.rbegin(), children.rend());
  }
  // Positions are added in ascending order, so each list keeps program order.
  for (size_t i = 0; i < out.ordered.size(); ++i)
    if (std::optional<Span> s = first_pattern_span(out.ordered[i])) out.by_first_pattern[span_key(*s)].push_back(i);
  return out;
}

// Follows only the chain of directly nested top-level lets and stops at the first other term; a
// program that starts with something else gives an empty list.
std::vector<BindingGroup> top_groups(const CoreTerm& program) {
  std::vector<BindingGroup> out;
  for (CoreTerm t = program; const auto* l = std::get_if<Kind::LetTop>(&t->kind); t = l->body)
    out.insert(out.end(), l->groups.begin(), l->groups.end());
  return out;
}

// The same stack walk as collect_bindings. When two typed bindings share a written name, the one
// visited last wins, so a binding in the body of a let replaces one of the let's own groups.
Types collect_types(const CoreTerm& program) {
  Types out;
  std::vector<const CoreTerm*> todo{&program};
  std::vector<const CoreTerm*> children;
  while (!todo.empty()) {
    const CoreTerm& t = *todo.back();
    todo.pop_back();
    children.clear();
    auto walk = [&](const CoreTerm& c) { children.push_back(&c); };
    auto typed = [&](const CoreBinding& b) {
      // A binding without a type leaves an earlier entry for the name in place.
      if (b.type) out[Clause_term::written(b.name.view())] = *b.type;
      walk(b.rhs);
    };
    std::visit(overloaded{
                   [&](const Kind::App& a) {
                     walk(a.fn);
                     walk(a.arg);
                   },
                   [&](const Kind::Lam& l) { walk(l.body); },
                   [&](const Kind::Let& l) {
                     walk(l.rhs);
                     walk(l.body);
                   },
                   [&](const Kind::LetRec& l) {
                     for (const CoreBinding& b : l.bindings) typed(b);
                     walk(l.body);
                   },
                   [&](const Kind::LetTop& l) {
                     for (const BindingGroup& g : l.groups)
                       for (const CoreBinding& b : g.bindings) typed(b);
                     walk(l.body);
                   },
                   [&](const Kind::Case& c) {
                     walk(c.scrutinee);
                     for (const CaseArm& arm : c.arms) walk(arm.body);
                   },
                   [&](const Kind::CaseMulti& c) {
                     for (const CoreTerm& s : c.scrutinees) walk(s);
                     for (const CaseRow& row : c.rows) walk(row.body);
                   },
                   [&](const Kind::Con& c) {
                     for (const CoreTerm& a : c.args) walk(a);
                   },
                   [&](const Kind::Prim& p) {
                     for (const CoreTerm& a : p.args) walk(a);
                   },
                   [&](const Kind::Delay& d) { walk(d.term); }, [&](const Kind::Annot& d) { walk(d.term); },
                   [&](const auto&) {},
               },
               t->kind);
    todo.insert(todo.end(), children.rbegin(), children.rend());
  }
  return out;
}

// Turns both ways of failing into a value: the private Unrecognized thrown by the searches becomes
// the public Unrecognised, spelled with an s, and running out of depth reports the plain group
// name.
Rebuilt rebuild(const Bindings& bindings, const Types& types, const Clause_sites::ClauseGroup& group) {
  try {
    return Rebuilder{bindings, types, group}.run();
  } catch (const Unrecognized& u) {
    return Unrecognised{u.reason};
  } catch (const Core_too_deep&) {
    return Unrecognised{group.name};
  }
}

// Catches the depth error only; other exceptions pass through. Whatever `work` did before it was
// cut short is not undone.
std::optional<Unrecognised> guarded_by_depth(const std::string& fn, const std::function<void()>& work) {
  try {
    work();
    return std::nullopt;
  } catch (const Core_too_deep&) {
    return Unrecognised{fn};
  }
}

// Strips lambdas and annotations in whatever mix they come, without reporting how many; a term
// that starts with neither comes back as it is.
CoreTerm peel_lams(const CoreTerm& t) {
  CoreTerm out = t;
  for (;;) {
    if (const auto* l = std::get_if<Kind::Lam>(&out->kind))
      out = l->body;
    else if (const auto* a = std::get_if<Kind::Annot>(&out->kind))
      out = a->term;
    else
      return out;
  }
}

// Each level must be ifThenElse applied to exactly three arguments, or the whole result is none.
// With n = 2, "if g1 then a else if g2 then b else r" gives (g1, a) and (g2, b); the last else
// branch r is dropped.
std::optional<std::vector<std::pair<CoreTerm, CoreTerm>>> peel_guards(int n, const CoreTerm& t) {
  if (n <= 0) return std::nullopt;
  std::vector<std::pair<CoreTerm, CoreTerm>> out;
  CoreTerm rest = t;
  // Takes off one Delay if there is one. Only the branches pass through it; the condition is kept
  // as found.
  auto undelayed = [](const CoreTerm& b) {
    const auto* d = std::get_if<Kind::Delay>(&b->kind);
    return d ? d->term : b;
  };
  for (int i = 0; i < n; ++i) {
    auto [head, args] = Clause_term::spine(rest);
    const auto* v = std::get_if<Kind::Var>(&head->kind);
    if (!v || args.size() != 3) return std::nullopt;
    std::optional<Known_names> k = Known_names::of_binding(v->name.view());
    if (!k || k->which != Known_names::ifThenElse) return std::nullopt;
    out.emplace_back(args[0], undelayed(args[1]));
    rest = undelayed(args[2]);
  }
  return out;
}

// No span, no source text for it, and text that is blank after trimming all give none, so a caller
// never gets an empty string.
std::optional<std::string> source_of(const std::optional<Span>& span) {
  if (!span) return std::nullopt;
  std::optional<std::string> text = errors::Render::source_slice(*span);
  if (!text) return std::nullopt;
  const std::string_view trimmed = Text::trim(*text, Text::spaces_tabs_breaks);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Follows arrow results and forall bodies down to the first computation type, which decides. An
// effect that occurs only in an argument's type does not count, while a row with no labels but an
// open tail does.
bool has_effect(const CoreType& t) {
  CoreType cur = t;
  for (;;) {
    if (const auto* a = std::get_if<Ty::Arrow>(&cur->desc))
      cur = a->result;
    else if (const auto* f = std::get_if<Ty::Forall>(&cur->desc))
      cur = f->body;
    else if (const auto* c = std::get_if<Ty::Comp>(&cur->desc))
      return !c->row.labels.empty() || c->row.tail.has_value();
    else
      return false;
  }
}

}  // namespace zorv::Clauses
