// A traced expression as the lines of a calculational proof: the numbered definition of the
// function it is about, the expression, then alternately a justification and the next
// expression; long traces condensed, a focused trace elided, a budget cut announced. Also
// the trace entry and the definition lines the REPL shows.
#include <cstdio>

#include "core/con_key.h"
#include "support/text.h"
#include "trace/trace.h"

namespace zorv::Trace {

using namespace Surface;

namespace {

// A finished plain trace of up to 24 recorded steps is shown step by step; from 25 on its steps
// are grouped.
constexpr size_t plain_max_steps = 24;
constexpr size_t max_def_equations = 4;
// Counted in bytes. A definition with one wider equation, or with more than max_def_equations, is
// left out entirely rather than shortened.
constexpr size_t max_def_width = 100;
constexpr size_t full_rhs_bytes = 40;

// One justification line of the proof, covering one or more recorded steps. It stores just the
// expression before them; the one after is the next item's `before`, or the end of the trace.
struct Item {
  SurfaceExpr before;
  std::vector<Justification> why;
  int64_t steps = 1;
};

// Cuts a text to at most n bytes without splitting a UTF-8 sequence.
std::string cut_bytes(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  // s[k] is the first byte dropped. While it is a continuation byte the cut would fall inside a
  // character, so it moves back: "aé" cut at 2 gives "a…". The early return above keeps the index
  // in range.
  size_t k = n;
  while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
  return s.substr(0, k) + "…";
}

std::string pattern_text(const SurfacePattern& p) {
  const std::string t = pp_pat(p);
  SurfacePattern q = ungroup_pat(p);
  // An infix constructor pattern needs parentheses as a function's parameter, as in `f (x :: xs)`.
  // The test looks beneath grouping, while the text comes from the pattern as given.
  if (const auto* c = std::get_if<PCon>(&q->desc))
    if (c->args.size() == 2 && is_operator_name(display_con(c->con.text))) return "(" + t + ")";
  return t;
}

std::string equation_text(const TraceEnv& env, const std::string& name, const std::vector<SurfacePattern>& pats,
                          const SurfaceExpr& rhs) {
  std::string s = name;
  for (const auto& p : pats) s += " " + pattern_text(p);
  return s + " = " + pp_expr(env, rhs, 0);
}

// True when the justification is an equation of one of the given names; other kinds of
// justification never match.
bool mentions_subject(const Justification& j, const std::vector<std::string>& names) {
  const auto* q = std::get_if<Just::Eq>(&j);
  return q && std::find(names.begin(), names.end(), q->function) != names.end();
}

// Condenses steps into items. A step by an equation of the subject stands alone, a structural step
// closes the group it ends, and others accumulate. With o for other, S for subject and T for
// structural, o o S o T gives {o o}, {S}, {o T}, counting 2, 1 and 2 steps.
std::vector<Item> group(const std::vector<Recorded_step>& steps, const std::vector<std::string>& subject) {
  std::vector<Item> items;
  // Points into `steps`, which must stay unchanged until the last flush.
  std::vector<const Recorded_step*> pending;
  const auto flush = [&] {
    if (pending.empty()) return;
    // The group starts from its first step's expression; the ones in between are dropped, but
    // their justifications are kept in order.
    Item it{pending.front()->before, {}, static_cast<int64_t>(pending.size())};
    for (const auto* p : pending) it.why.insert(it.why.end(), p->why.begin(), p->why.end());
    items.push_back(std::move(it));
    pending.clear();
  };
  for (const auto& s : steps) {
    const bool own = std::any_of(s.why.begin(), s.why.end(), [&](const auto& j) { return mentions_subject(j, subject); });
    if (own) {
      // The steps waiting so far happened before this one, so they are emitted first to keep the
      // proof in order.
      flush();
      items.push_back(Item{s.before, s.why, 1});
    } else if (std::any_of(s.why.begin(), s.why.end(), just_structural)) {
      pending.push_back(&s);
      flush();
    } else {
      pending.push_back(&s);
    }
  }
  // Steps after the last subject or structural one are still waiting here and would be lost
  // without this flush.
  flush();
  return items;
}

struct Renderer {
  const errors::Catalog& cat;
  bool colour;
  const TraceView& view;
  const TraceEnv& env;
  std::vector<std::string> subject;  // the subject's names, empty without one
  // Set once the numbered definition has been printed; until then a bare equation number would
  // refer to nothing the reader can see.
  bool def_shown = false;
  std::vector<std::pair<std::string, int>> spelled;  // (function, equation) spelled out in Full
  std::vector<std::string> out;

  std::string dim(const std::string& s) const { return meta(colour, s); }

  // Chooses among three wordings: a bare number for the subject once its definition is on screen,
  // the equation written out at its first use in the Full view, and the standard label otherwise.
  // It records what it has spelled out, so the order of calls affects the text.
  std::string label(const Justification& j) {
    if (const auto* q = std::get_if<Just::Eq>(&j)) {
      if (def_shown && mentions_subject(j, subject))
        return chrome(cat, "trace_eq_subject", {{"k", std::to_string(q->equation)}},
                      "équation " + std::to_string(q->equation));
      if (std::holds_alternative<View::Full>(view) && !mentions_subject(j, subject)) {
        const std::pair<std::string, int> key{q->function, q->equation};
        if (std::find(spelled.begin(), spelled.end(), key) == spelled.end()) {
          // Recorded before the lookup, so an equation whose definition isn't found is not
          // searched for again.
          spelled.push_back(key);
          const FunctionDef* d = nullptr;
          if (auto it = env.functions.find(q->function); it != env.functions.end()) d = &it->second;
          // Without an exact key, takes the first function in environment order whose qualified
          // name ends in "." plus this name. The size test demands a non-empty qualifier, and a
          // matching key must exist in env.functions because `at` throws otherwise.
          for (const auto& k : env.order) {
            if (d) break;
            if (k.size() > q->function.size() + 1 && k.ends_with("." + q->function)) d = &env.functions.at(k);
          }
          // Equations are numbered from 1, so number k sits at index k - 1 and needs at least k
          // equations.
          if (d && static_cast<int>(d->equations.size()) >= q->equation) {
            const auto& [pats, rhs] = d->equations[static_cast<size_t>(q->equation - 1)];
            std::string s = q->function;
            for (const auto& p : pats) s += " " + pattern_text(p);
            return s + " = " + cut_bytes(pp_expr(env, rhs, 0), full_rhs_bytes) + " : " + just_label(cat, j);
          }
        }
      }
    }
    return just_label(cat, j);
  }

  // Joins the labels of an item, dropping repeats by their rendered text and keeping first-seen
  // order: a group that uses one equation three times names it once.
  std::string labels(const std::vector<Justification>& why) {
    std::vector<std::string> seen;
    for (const auto& j : why) {
      std::string l = label(j);
      if (std::find(seen.begin(), seen.end(), l) == seen.end()) seen.push_back(std::move(l));
    }
    std::string s;
    for (size_t i = 0; i < seen.size(); ++i) s += (i ? " ; " : "") + seen[i];
    return s;
  }

  // The expression printed with the node that changed (New) or is about to change (Next)
  // highlighted, on a terminal only.
  std::string marked(const SurfaceExpr& e, const std::optional<SurfaceExpr>& prev, const std::optional<SurfaceExpr>& next) {
    auto& st = state();
    // New compares the previous expression with e, Next compares e with the following one; Off, or
    // a missing neighbour, leaves no mark. The node has to belong to e, since the printer matches
    // it by identity.
    std::optional<SurfaceExpr> m;
    if (colour) {
      if (st.mark == TraceMark::New && prev) m = diff_subtree(Side::New, *prev, e);
      if (st.mark == TraceMark::Next && next) m = diff_subtree(Side::Old, e, *next);
    }
    st.marked = m ? *m : SurfaceExpr();
    std::string s;
    try {
      s = pp_expr(env, e, 0);
    } catch (...) {
      st.marked = SurfaceExpr();
      throw;
    }
    // Cleared on both exits so that a later print sharing this node, such as one inside a label,
    // is not highlighted.
    st.marked = SurfaceExpr();
    return s;
  }

  void expr_line(const SurfaceExpr& e, const std::optional<SurfaceExpr>& prev, const std::optional<SurfaceExpr>& next) {
    out.push_back("  " + marked(e, prev, next));
  }

  void elision(int64_t h) {
    out.push_back(dim("⋮ { " + chrome(cat, "trace_elided", {{"n", std::to_string(h)}}, std::to_string(h) + " pas") + " }"));
  }
};

std::string reason_text(const errors::Catalog& cat, const std::string& r) {
  const std::string fallback = "construction non traçable";
  // run_steps reports a free variable as "libre:" followed by its name, and the 6 skips that
  // prefix. Any other reason is itself a catalogue key.
  if (r.size() > 6 && r.starts_with("libre:")) return chrome(cat, "trace_free_var", {{"x", r.substr(6)}}, fallback);
  return chrome(cat, r, {}, fallback);
}

}  // namespace

std::string meta(bool colour, const std::string& text) {
  if (!colour) return text;
  return "\x1b[2;3m" + text + std::string(esc_reset);
}

// Any text other than "next" and "off" selects New, so an unknown setting falls back to it.
TraceMark mark_of(std::string_view text) {
  if (text == "next") return TraceMark::Next;
  if (text == "off") return TraceMark::Off;
  return TraceMark::New;
}

std::vector<std::string> equation_lines(const TraceEnv& env, const std::string& name, const FunctionDef& d) {
  std::vector<std::string> lines;
  for (const auto& [pats, rhs] : d.equations) lines.push_back(equation_text(env, name, pats, rhs));
  return lines;
}

// Finds the function whose definition heads the proof: the head of the applied expression. A bare
// name without arguments has no subject, and neither does a method or a head that is neither a
// plain nor a qualified variable.
std::optional<Subject> subject_of(const TraceEnv& env, const SurfaceExpr& e) {
  auto [head, args] = spine(e);
  if (args.empty()) return std::nullopt;
  if (const auto* q = std::get_if<EQualVar>(&head->desc)) {
    if (auto r = resolve_fn(env, {}, Ref{q->path, q->name})) return Subject{q->name, r->first, r->second};
    return std::nullopt;
  }
  const auto* v = std::get_if<EVar>(&head->desc);
  if (!v || env.methods.count(v->name)) return std::nullopt;
  if (auto r = resolve_fn(env, {}, Ref{{}, v->name})) return Subject{v->name, r->first, r->second};
  // With several base definitions, the arguments decide; unless the patterns single out exactly
  // one, there is no subject.
  if (auto c = base_candidates(env, v->name))
    if (auto choice = pick_by_patterns(args, c->defs); std::holds_alternative<One>(choice))
      return Subject{v->name, v->name, std::get<One>(choice).def};
  return std::nullopt;
}

TraceOutcome render_trace(const errors::Catalog& cat, bool colour, const TraceView& view,
                          const std::optional<std::string>& source, const TraceEnv& env, const SurfaceExpr& e) {
  const auto* on = std::get_if<View::On>(&view);
  // Serves twice: run_steps derives its limit on recorded steps from it, and further down it
  // bounds the items displayed.
  const int cap = on ? 100 : 500;
  Run_result run = run_steps(env, e, cap);
  // A stuck run yields just the reason; the steps recorded before that point are not shown.
  if (const auto* s = std::get_if<Status::Stuck>(&run.status)) return Outcome::Untraceable{reason_text(cat, s->reason)};
  const bool interrupted = std::holds_alternative<Status::Budget>(run.status);

  std::optional<Subject> subj;
  if (on) {
    if (auto r = resolve_fn(env, {}, Ref{{}, on->function})) {
      // The focused function is taken by its resolved name first, then by a short name that
      // belongs to exactly one qualified function. An ambiguous short name gives no subject,
      // though the filter on the focus name below still applies.
      subj = Subject{on->function, r->first, r->second};
    } else if (auto it = env.qualified_by_short.find(on->function);
               it != env.qualified_by_short.end() && it->second.size() == 1) {
      if (auto f = env.functions.find(it->second[0]); f != env.functions.end())
        subj = Subject{on->function, it->second[0], &f->second};
    }
  } else {
    subj = subject_of(env, e);
  }
  Renderer R{cat, colour, view, env, {}, false, {}, {}};
  // Equations may be recorded under the name as written or under the resolved key, so both count
  // as the subject.
  if (subj) R.subject = {subj->name, subj->key};

  std::vector<Item> items;
  // Full keeps one item per step at any length. Plain does so for short, finished runs; long or
  // interrupted ones, and the focused view, are grouped.
  if (std::holds_alternative<View::Full>(view) ||
      (std::holds_alternative<View::Plain>(view) && run.steps.size() <= plain_max_steps && !interrupted)) {
    for (const auto& s : run.steps) items.push_back(Item{s.before, s.why, 1});
  } else {
    items = group(run.steps, R.subject);
  }

  std::vector<std::string> def_lines;
  if (subj && subj->def) {
    const auto eqs = equation_lines(env, subj->name, *subj->def);
    size_t w = 0;
    for (const auto& l : eqs) w = std::max(w, l.size());
    if (eqs.size() <= max_def_equations && w <= max_def_width) {
      if (subj->def->signature) def_lines.push_back(subj->name + " : " + *subj->def->signature);
      for (size_t i = 0; i < eqs.size(); ++i) {
        std::string l = eqs[i];
        // Pads to the widest equation so the numbers line up: with lines of 10 and 14 bytes, both
        // become 14 before the number is added.
        l.resize(std::max(w, l.size()), ' ');
        def_lines.push_back(l + "   (" + std::to_string(i + 1) + ")");
      }
    }
  }

  const size_t shown = std::min(items.size(), static_cast<size_t>(cap));
  const bool cut = items.size() > shown;
  // If items were cut off, the proof ends at the expression the first hidden item starts from, not
  // at the run's result.
  const SurfaceExpr end = cut ? items[shown].before : run.last;
  // Expression number i of the proof: item i's starting point, which is also the result of item i
  // - 1. Index `shown` is the end, and beyond it there is nothing.
  const auto expr_at = [&](size_t i) -> std::optional<SurfaceExpr> {
    if (i < shown) return items[i].before;
    if (i == shown) return end;
    return std::nullopt;
  };

  if (!def_lines.empty() && !run.steps.empty()) {
    // Has to be set before the loop below builds its labels, which then cite the subject's
    // equations by number.
    R.def_shown = true;
    for (const auto& l : def_lines) R.out.push_back(R.dim(l));
    R.out.emplace_back();
  }

  // The first expression, after the text as typed when that reads differently.
  const SurfaceExpr first = shown > 0 ? items[0].before : run.last;
  const std::string typed = source ? zorv::Text::trimmed(*source, zorv::Text::spaces_tabs_breaks) : "";
  // The typed text may differ from the printed form in spacing, sugar or parentheses. It then
  // opens the proof, joined to the first expression by a notation step.
  if (!typed.empty() && typed != pp_expr(env, first, 0)) {
    R.out.push_back("  " + typed);
    R.out.push_back(R.dim("= { " + chrome(cat, "trace_notation", {}, "notation") + " }"));
  }
  R.expr_line(first, std::nullopt, shown > 0 ? expr_at(1) : std::nullopt);

  const auto* focus = on ? &on->function : nullptr;
  int64_t hidden = 0;
  for (size_t i = 0; i < shown; ++i) {
    const Item& it = items[i];
    const bool visible = !focus || std::any_of(it.why.begin(), it.why.end(), [&](const Justification& j) {
                           const auto* q = std::get_if<Just::Eq>(&j);
                           return q && q->function == *focus;
                         });
    if (!visible) {
      // Adds the steps behind the item, not 1, so hidden items of 2, 1 and 4 steps are announced
      // as 7.
      hidden += it.steps;
      continue;
    }
    if (hidden > 0) {
      R.elision(hidden);
      hidden = 0;
      // After a gap the expression this item starts from has not been printed yet; without a gap
      // it is the previous item's result and already stands above.
      R.expr_line(it.before, std::nullopt, expr_at(i + 1));
    }
    R.out.push_back(R.dim("= { " + R.labels(it.why) + " }"));
    // i + 1 is at most `shown`, so the dereference holds; i + 2 may lie past the end, which simply
    // means no next expression to compare with.
    R.expr_line(*expr_at(i + 1), it.before, expr_at(i + 2));
  }
  // Items hidden after the last visible one are announced here, followed by the end expression, so
  // a focused trace still reaches its last line.
  if (hidden > 0) {
    R.elision(hidden);
    R.expr_line(end, std::nullopt, std::nullopt);
  }

  if (items.empty() && run.steps.empty() && !interrupted)
    R.out.push_back(R.dim("⟨" + chrome(cat, "trace_already_value", {}, "déjà une valeur — rien à réduire") + "⟩"));
  // An incomplete trace returns its lines and the number of items shown, and carries no final
  // value.
  if (interrupted || cut) {
    R.out.push_back(R.dim("⟨" + chrome(cat, "trace_interrupted", {{"n", std::to_string(shown)}}, "… interrompu — budget") + "⟩"));
    return Outcome::Lines{std::move(R.out), static_cast<int>(shown)};
  }
  Outcome::Traced t{std::move(R.out), std::nullopt, {}};
  // The last expression can still hold thunks inside a constructor or tuple. If forcing them
  // fails, the trace is returned without a final value or text.
  if (auto v = force_deep(env, run.last)) {
    Bridge b = new_bridge();
    t.final_value.push_back(to_value(b, *v));
    t.final_text = render_expr(env, *v);
  }
  return t;
}

namespace {

// The run settings both entries install.
void install(bool colour, const Trace_options& opts) {
  auto& st = state();
  set_sites(opts.sites);
  st.list_sugar = opts.sugar;
  st.colour = colour;
  st.prim = opts.prim;
  // These resets drop what an earlier run may have left behind. The mark style and the pending
  // list are not touched here; trace sets them itself.
  st.in_cell = false;
  st.marked = SurfaceExpr();
  st.where_defs.clear();
  set_tdnr(opts.rewrites);
}

}  // namespace

TraceOutcome trace(const errors::Catalog& cat, bool colour, const TraceView& view, const Trace_options& opts,
                   const TraceEnv& env, const SurfaceExpr& e) {
  install(colour, opts);
  state().pending.clear();
  state().mark = opts.mark;
  try {
    return render_trace(cat, colour, view, opts.source, env, e);
  } catch (const Too_deep&) {
    // A line too deep to print: the trace ends as interrupted, as its run would have.
    state().marked = SurfaceExpr();
    state().in_cell = false;
    state().pending.clear();
    return Outcome::Untraceable{chrome(cat, "trace_interrupted", {}, "construction non traçable")};
  }
}

TraceOutcome calls_run(const errors::Catalog& cat, bool colour, const std::string& function, const TraceEnv& env,
                       const SurfaceExpr& e);

TraceOutcome calls(const errors::Catalog& cat, bool colour, const std::string& function, const Trace_options& opts,
                   const TraceEnv& env, const SurfaceExpr& e) {
  install(colour, opts);
  return calls_run(cat, colour, function, env, e);
}

// Looks for an exact key first, then, unless `exact`, for qualified functions with this short
// name. Without `all` the first one is shown and the rest are listed by name. The sugar setting
// stays in the shared state after the call.
std::optional<std::vector<DefLine>> definition(bool sugar, bool all, bool exact, const TraceEnv& env,
                                               const std::string& name) {
  state().list_sugar = sugar;
  const auto lines_of = [&](const std::string& key, const FunctionDef& d) {
    const size_t dot = key.rfind('.');
    // Equations are shown under the unqualified name, the part after the last dot: key `A.B.f`
    // prints as `f`.
    const std::string s = dot == std::string::npos ? key : key.substr(dot + 1);
    std::vector<DefLine> out;
    if (d.signature) out.push_back(Def_line::Text{s + " : " + *d.signature});
    for (auto& l : equation_lines(env, s, d)) out.push_back(Def_line::Text{std::move(l)});
    return out;
  };
  if (auto it = env.functions.find(name); it != env.functions.end()) return lines_of(name, it->second);
  if (exact) return std::nullopt;
  auto q = env.qualified_by_short.find(name);
  if (q == env.qualified_by_short.end() || q->second.empty()) return std::nullopt;
  const auto& keys = q->second;
  std::vector<DefLine> out;
  if (!all) {
    auto f = env.functions.find(keys[0]);
    if (f == env.functions.end()) return std::nullopt;
    out.push_back(Def_line::Title{keys[0]});
    for (auto& l : lines_of(keys[0], f->second)) out.push_back(std::move(l));
    if (keys.size() > 1) {
      std::string others;
      for (size_t i = 1; i < keys.size(); ++i) others += (i > 1 ? ", " : "") + keys[i];
      out.push_back(Def_line::Also{others});
    }
    return out;
  }
  for (const auto& k : keys) {
    auto f = env.functions.find(k);
    // A key without a definition is skipped, so with `all` the result can be an empty list rather
    // than nullopt.
    if (f == env.functions.end()) continue;
    out.push_back(Def_line::Title{k});
    for (auto& l : lines_of(k, f->second)) out.push_back(std::move(l));
  }
  return out;
}

}  // namespace zorv::Trace
