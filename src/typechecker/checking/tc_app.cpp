// Application inference: the spine of a call is analysed once (head resolution, dictionary
// holes at the head, over-application, overloaded heads), then applied one argument at a
// time, each argument judged against its parameter; a head that is not a function gets the
// most specific explanation available.
#include <algorithm>
#include <utility>

#include "core/con_key.h"
#include "support/failure.h"
#include "support/guard.h"
#include "typechecker/checking/tc_app_internal.h"
#include "typechecker/explanations/explain.h"

namespace zorv::Typechecker {

namespace tc_app_detail {

// diag-keys: E0200 keyword_typo_argument two_texts_adjacent apply_non_function constructor_arity_mismatch.

bool real_span(const Span& s) { return s.start.line > 0 && s.fabricated == 0; }

int value_arity(const Tcx& ctx, int level, const Scheme& scheme) {
  Ity t = instantiate(ctx, level, scheme);
  t = drop_arrows(dict_arity(t), t);
  int n = 0;
  for (Ity cur = deref(t); const auto* a = std::get_if<It::IArrow>(&cur->desc); cur = deref(a->result)) ++n;
  return n;
}

FunctionNameTest known_fn(const Tcx& ctx, const TcEnv& env) {
  return [ctx, env](std::string_view name) {
    if (const DeclaredSig* sig = ctx->declared_signatures.find(Sym(name))) {
      if (!sig->params.empty()) return true;
    } else {
      for (const auto& [key, sig2] : ctx->declared_signatures)
        if (Qname::extends(key.view(), name) && !sig2.params.empty()) return true;
    }
    for (const auto& [bound, scheme] : env)
      if (bound.view() == name) {
        const Ity body = deref(scheme.body);
        return std::holds_alternative<It::IArrow>(body->desc) || std::holds_alternative<It::IForall>(body->desc);
      }
    return false;
  };
}

// Whether an application builds a local dictionary. The engine's evidence builder reports it;
// until that is wired here, no argument counts as built evidence.
bool builds_evidence(const App_call& c, const CoreTerm& arg) { return built_evidence(c.ctx, c.env, arg); }

bool is_evidence_arg(const App_call& c, const CoreTerm& arg) {
  return is_dict_hole_term(arg) || builds_evidence(c, arg);
}

std::vector<CoreTerm> non_hole(const std::vector<CoreTerm>& args) {
  std::vector<CoreTerm> out;
  for (const CoreTerm& a : args)
    if (!is_dict_hole_term(a)) out.push_back(a);
  return out;
}

std::optional<Diagnostics> regrouped_overapplication(const App_call& c, const CoreTerm& head, Sym name, int arity,
                                                     const std::vector<CoreTerm>& args, const Diagnostics& ds) {
  if (ds.size() != 1) return std::nullopt;
  if (ds[0].key != "function_missing_arguments" && ds[0].key != "function_missing_arguments_named") return std::nullopt;
  if (arity < 1 || args.size() <= size_t(arity)) return std::nullopt;
  const CoreTerm& last = args[size_t(arity) - 1];
  const std::vector<CoreTerm> extra(args.begin() + arity, args.end());
  const size_t k = extra.size();
  std::optional<std::string> n_text = Diagnostic::slot(ds[0].slots, "n");
  if (!n_text) return std::nullopt;
  size_t n = 0;
  for (char ch : *n_text) {
    if (ch < '0' || ch > '9' || n > 1000000) return std::nullopt;
    n = n * 10 + size_t(ch - '0');
  }
  const Ity* last_type = c.ctx->node_types.find(last->span);
  if (n_text->empty() || n != k || !last_type) return std::nullopt;
  std::vector<Ity> params;
  Ity cur = *last_type;
  for (size_t i = 0; i < k; ++i) {
    const Ity d = deref(cur);
    const auto* arrow = std::get_if<It::IArrow>(&d->desc);
    if (!arrow) return std::nullopt;
    params.push_back(arrow->arg);
    cur = arrow->result;
  }
  for (size_t i = 0; i < k; ++i) {
    TcResult<Ity> t = infer(c.ctx, c.level, c.env, extra[i]);
    if (!t.ok()) return std::nullopt;
    std::optional<Trial_subst> s = unify_capture(c.ctx, t.value(), params[i]);
    if (!s || !constraints_ok(c.ctx, *s)) return std::nullopt;
  }
  return too_many_arguments_error(known_fn(c.ctx, c.env), head->span, name.view(), arity, int(args.size()), head,
                                  args);
}

// The callee's names for an argument origin: (qualified name, written name).
std::optional<std::pair<Sym, Sym>> callee_names(const Tcx& ctx, const CoreTerm& head) {
  if (const auto* v = std::get_if<Kind::Var>(&head->kind)) return std::make_pair(resolved_name(ctx, head->span, v->name), v->name);
  if (const auto* k = std::get_if<Kind::Known>(&head->kind))
    return std::make_pair(known_spelling(ctx, k->name), known_written_name(k->name));
  return std::nullopt;
}

// The one argument of the current App node against its parameter.
TcResult<Unit> check_arg(const App_call& c, const CoreTerm& f, const CoreTerm& x, const Ity& fn_type,
                         const Ity& param) {
  const CoreTerm& head = Core::app_head(f);
  std::optional<std::pair<Sym, Sym>> names = callee_names(c.ctx, head);
  if (!names) return check(c.ctx, c.level, c.env, x, param);
  // The arguments before x, read off the spine without building it: the values are counted
  // (judge_argument gathers them from f only to explain a failure) and the numbers of the
  // dictionary holes are gathered in order. The holes are read (by open_call and
  // judge_argument) only when no value comes before x, so they are gathered only then.
  size_t n_values = 0, n_holes = 0;
  for (const TermNode* p = f.get(); const auto* a = std::get_if<Kind::App>(&p->kind); p = a->fn.get())
    ++(std::holds_alternative<Kind::DictHole>(a->arg->kind) ? n_holes : n_values);
  std::vector<int64_t> holes;
  if (n_values == 0 && n_holes > 0) {
    holes.reserve(n_holes);
    for (const TermNode* p = f.get(); const auto* a = std::get_if<Kind::App>(&p->kind); p = a->fn.get())
      if (const auto* h = std::get_if<Kind::DictHole>(&a->arg->kind)) holes.push_back(h->hole);
    std::reverse(holes.begin(), holes.end());
  }
  const int position = int(n_values) + 1;
  if (n_values == 0 && !is_dict_hole_term(x)) {
    // The photo looks the callee's name up directly in c.env. The head's resolution did the
    // same lookup of its written name when the name it found is the one the photo asks for,
    // and nothing since changed what that lookup reads (the scope, its floors and segments,
    // the hidden and unit-scoped names): only the spine's head and its dictionary holes were
    // inferred in between, the first argument being the one about to be judged.
    const Candidate* direct = c.head_direct && c.head_direct->qname == names->first ? c.head_direct : nullptr;
    open_call(c.ctx, c.env, head, names->first, holes, std::nullopt, fn_type, direct);
  }
  if (!real_span(head->span)) return check(c.ctx, c.level, c.env, x, param);
  // The origin imposes the parameter type: a mismatch note is live only for the type it imposed.
  const ExpectOrigin site{head->span, Reason::ArgHere{names->second, position}, param};
  // One reference captured, so that the std::function holds the check without allocating.
  const struct {
    const App_call& c;
    const CoreTerm& x;
    const Ity& param;
  } arg{c, x, param};
  return judge_argument(c.ctx, c.level, c.env, c.node->span, head, names->first, position,
                        Preceding_args::of_spine(f.get()), x, param, site,
                        holes, [&arg] { return check(arg.c.ctx, arg.c.level, arg.c.env, arg.x, arg.param); });
}

bool unbound_here(const App_call& c, const CoreTerm& arg) {
  if (const auto* v = std::get_if<Kind::Var>(&arg->kind))
    return !direct_binding_of_cell(c.ctx, v->name, direct_cell(c.ctx, c.env, v->name)) &&
           tdnr_candidates(c.ctx, c.env, v->name).empty();
  if (const auto* k = std::get_if<Kind::Con>(&arg->kind))
    return k->args.empty() && !c.ctx->data_env.constructors_by_key.contains(k->key);
  return false;
}

// A function part that is not a function: the most specific explanation first.
TcResult<Ity> error_path(const App_call& c, const CoreTerm& f, const CoreTerm& x, const Ity& fn_type) {
  auto [head, fargs] = Core::app_spine(f);
  std::vector<CoreTerm> arguments = non_hole(fargs);
  arguments.push_back(x);
  for (const CoreTerm& a : arguments) {
    std::optional<std::string> found;
    if (const auto* v = std::get_if<Kind::Var>(&a->kind)) found = v->name.str();
    if (const auto* k = std::get_if<Kind::Con>(&a->kind); k && k->args.empty()) found = k->key.str();
    if (!found) continue;
    for (const auto& [span, keyword] : c.ctx->keyword_typos)
      if (span == a->span && unbound_here(c, a))
        return type_error<Ity>(a->span, "keyword_typo_argument", {{"found", *found}, {"keyword", keyword.str()}});
  }
  if (const auto* v = std::get_if<Kind::Var>(&head->kind))
    if (auto binding = head_binding(c.ctx, c.env, head, v->name))
      if (std::optional<int> k = value_arity_if_concrete(binding->second.body); k && int(arguments.size()) > *k)
        return Err(too_many_arguments_error(known_fn(c.ctx, c.env), f->span, v->name.view(), *k,
                                            int(arguments.size()), head, arguments));
  if (std::holds_alternative<Kind::StringLit>(f->kind))
    for (const auto& rewrite : c.ctx->notation_rewrites)
      if (rewrite->head == f) return type_error<Ity>(f->span, "two_texts_adjacent", {});
  Rc<Names> names = msg_names(c.ctx);
  Type_error_extras extras;
  extras.names = names;
  return type_error<Ity>(f->span, "apply_non_function", {{"got", pp_ity_msg(c.ctx, *names, fn_type)}},
                         std::move(extras));
}

// A constructor builds a data value, never a function, so arguments past its fields are
// one too many: reported for the whole application, with the count the student gave, before
// any argument is typed. The elaborator made the head for a declaration taking exactly its
// arguments; without one (an unknown name) the head is left to report itself. A constructor
// without fields given an argument is a value applied like a function (`apply_non_function`).
std::optional<Diagnostics> overapplied_constructor(const App_call& c, const CoreTerm& head,
                                                   const std::vector<CoreTerm>& args) {
  const auto* con = std::get_if<Kind::Con>(&head->kind);
  if (!con) return std::nullopt;
  const size_t extra = non_hole(args).size();
  const size_t fields = non_hole(con->args).size();
  if (extra == 0 || fields == 0) return std::nullopt;
  const std::vector<const ConstructorInfo*>& records = con_records(head->span, true, c.ctx, con->key);
  const auto built_for = [&](const ConstructorInfo* r) { return r->fields.size() == fields; };
  if (std::none_of(records.begin(), records.end(), built_for)) return std::nullopt;
  return type_error_list(c.node->span, "constructor_arity_mismatch",
                         {{"name", Con_key::display(con->key.view())},
                          {"expected", std::to_string(fields)},
                          {"got", std::to_string(fields + extra)}});
}

// One argument at a time: the function part is inferred (a shorter spine goes through the
// whole case again), then its type is applied to the argument.
TcResult<Ity> generic_path(const App_call& c) {
  const auto* app = std::get_if<Kind::App>(&c.node->kind);
  if (!app) throw InternalError("infer_app: not an application");
  const CoreTerm f = app->fn;
  const CoreTerm x = app->arg;
  {
    const CoreTerm& head = Core::app_head(c.node);
    const bool named = std::holds_alternative<Kind::Var>(head->kind) || std::holds_alternative<Kind::Known>(head->kind);
    if (named && real_span(head->span)) {
      int count = 0;
      for (const TermNode* p = c.node.get(); const auto* a = std::get_if<Kind::App>(&p->kind); p = a->fn.get())
        if (!is_dict_hole_term(a->arg)) ++count;
      if (count > 0) {
        CallNotes& notes = c.ctx->calls[head];
        notes.arity = std::max(notes.arity, count);
      }
    }
  }
  ZORV_TRY(fn_type, infer(c.ctx, c.level, c.env, f));
  Ity t = deref(fn_type);
  if (const auto* l = std::get_if<It::ILazy>(&t->desc)) t = l->type;
  // An action that performs nothing (a handler that handles every effect of its body) is
  // its value: it is that value which is applied.
  if (std::optional<Ity> value = value_of_pure_action(c.ctx, t)) {
    ZORV_CHECK(unify_row(std::nullopt, c.ctx, f->span, std::get<It::IComp>(deref(t)->desc).row, Itys::empty_row()));
    t = deref(*value);
  }
  const Ity rho = deref(inst_rho(c.ctx, c.level, t));
  if (const auto* arrow = std::get_if<It::IArrow>(&rho->desc)) {
    Ity param = arrow->arg;
    const Ity p = deref(arrow->arg);
    if (const auto* pv = std::get_if<It::IVar>(&p->desc)) {
      const auto* u = std::get_if<Unbound>(&pv->cell->state);
      if (u && c.ctx->forward_placeholders.contains(u->id)) {
        auto [open, var] = fresh_open_binder(c.ctx, u->level);
        pv->cell->set(Link{open});
        param = var;
      }
    }
    ZORV_CHECK(check_arg(c, f, x, rho, param));
    return arrow->result;
  }
  if (const auto* v = std::get_if<It::IVar>(&rho->desc); v && std::holds_alternative<Unbound>(v->cell->state)) {
    auto [open, var] = fresh_open_binder(c.ctx, c.level);
    const Ity result = fresh_var(c.ctx, c.level);
    v->cell->set(Link{Itys::arrow(open, result)});
    mark_received(c.ctx, result);
    ZORV_CHECK(check_arg(c, f, x, rho, var));
    return result;
  }
  return error_path(c, f, x, fn_type);
}

int leading_evidence_count(const App_call& c, const std::vector<CoreTerm>& args) {
  int n = 0;
  while (size_t(n) < args.size() && is_evidence_arg(c, args[size_t(n)])) ++n;
  return n;
}

TcResult<Ity> over_application(const App_call& c, const CoreTerm& head, Sym name) {
  // head_binding looks the resolved name up directly in c.env. The head's candidate from that
  // lookup, when it is for that name, is its answer: infer_app made it just before, in this
  // env, with nothing typed in between.
  std::optional<std::pair<Sym, Scheme>> binding;
  const Scheme* scheme = nullptr;
  if (c.head_direct && c.head_direct->qname == resolved_name(c.ctx, head->span, name)) scheme = &c.head_direct->scheme;
  else if ((binding = head_binding(c.ctx, c.env, head, name))) scheme = &binding->second;
  if (!scheme) return generic_path(c);
  const std::optional<int> concrete = value_arity_if_concrete(scheme->body);
  if (!concrete) return generic_path(c);
  const int arity = *concrete;
  // The arguments less the leading evidence can outnumber the parameters only when the
  // arguments do: the spine is taken apart only then.
  int written = 0;
  for (const TermNode* p = c.node.get(); const auto* a = std::get_if<Kind::App>(&p->kind); p = a->fn.get()) ++written;
  if (written <= arity) return generic_path(c);
  const std::vector<CoreTerm> args = Core::app_spine(c.node).second;
  const int given = int(args.size()) - leading_evidence_count(c, args);
  if (given <= arity) return generic_path(c);
  std::vector<CoreTerm> values;
  for (const CoreTerm& a : args)
    if (!is_evidence_arg(c, a)) values.push_back(a);
  CoreTerm inner = c.node;
  for (int extra = given - arity; extra > 0; --extra) {
    const auto* app = std::get_if<Kind::App>(&inner->kind);
    if (!app) break;
    inner = app->fn;
  }
  TcResult<Ity> typed = infer(c.ctx, c.level, c.env, inner);
  if (!typed.ok()) {
    if (auto regrouped = regrouped_overapplication(c, head, name, arity, values, typed.error()))
      return Err(std::move(*regrouped));
    return Err(std::move(typed).error());
  }
  return Err(too_many_arguments_error(known_fn(c.ctx, c.env), inner->span, name.view(), arity, given, head, values));
}

// The first n of the dictionary holes that lead a call's spine, in order: the innermost
// arguments, those Core::app_spine lists before the first value argument.
std::vector<CoreTerm> leading_holes(const CoreTerm& node, size_t n) {
  size_t args = 0, run = 0;  // run: the holes met last, walking from the outermost argument inward
  for (const TermNode* p = node.get(); const auto* a = std::get_if<Kind::App>(&p->kind); p = a->fn.get()) {
    ++args;
    run = std::holds_alternative<Kind::DictHole>(a->arg->kind) ? run + 1 : 0;
  }
  const size_t take = std::min(n, run);
  std::vector<CoreTerm> holes;
  if (take == 0) return holes;
  holes.reserve(take);
  size_t i = 0;
  for (const TermNode* p = node.get(); const auto* a = std::get_if<Kind::App>(&p->kind); p = a->fn.get())
    if (i++ >= args - take) holes.push_back(a->arg);
  std::reverse(holes.begin(), holes.end());
  return holes;
}

OccurrenceResolution occurrence_of(const Resolution& r) {
  if (const auto* b = std::get_if<Res::Bound>(&r)) return b->cand;
  if (const auto* t = std::get_if<Res::ByType>(&r)) return t->cands;
  throw InternalError("infer_app: an occurrence without a binding");
}

}  // namespace tc_app_detail

TcResult<Ity> infer_app(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node) {
  using namespace tc_app_detail;
  App_call c{ctx, level, env, node};
  const CoreTerm head = Core::app_head(node);
  // The spine is read where it is: its first (innermost) argument, whether all its arguments
  // are dictionary holes, and its leading holes when holes are placed. The arguments as a list
  // are made only on the paths that need them all: a constructor, an overloaded head, an
  // over-applied call.
  const CoreTerm* first = nullptr;
  bool only_holes = true;
  size_t leading_holes_now = 0;  // the holes the spine starts with (its innermost arguments)
  for (const CoreTerm* p = &node; const auto* a = std::get_if<Kind::App>(&(*p)->kind); p = &a->fn) {
    first = &a->arg;
    const bool hole = std::holds_alternative<Kind::DictHole>(a->arg->kind);
    only_holes = only_holes && hole;
    leading_holes_now = hole ? leading_holes_now + 1 : 0;
  }
  const auto* var = std::get_if<Kind::Var>(&head->kind);
  const auto* known = std::get_if<Kind::Known>(&head->kind);
  if (var) probe_scope(ctx, env, var->name);

  // A constrained name applied to its dictionary holes alone is a plain occurrence.
  auto placed = [&] {
    const CallNotes* notes = ctx->calls.find(head);
    return notes && notes->holes_placed;
  };
  if (var && first && !placed()) {
    if (only_holes && !std::holds_alternative<Res::Unbound>(resolve_name(ctx, env, head->span, var->name, false))) {
      const Resolution r = resolve_name(ctx, env, head->span, var->name);
      return value_occurrence(ctx, level, env, node, head, false, var->name, occurrence_of(r));
    }
  }

  // Inferred again after holes were put at its head, or as the function part of a longer call
  // with the same head: the head resolves as it just did (nothing between the two asks
  // changes the answer). That resolution is read where it is: it lives in the frame of the
  // infer_app that made it, which encloses this one.
  const HeadResolution* kept = std::exchange(ctx->head_resolution, nullptr);
  const bool again = kept && kept->head == head.get();
  const bool arity_checked = again && kept->arity_checked;
  std::optional<Resolution> made;
  const Resolution* resolution = nullptr;
  // The name the head's span had recorded before its resolution here (which records it).
  // Only resolve_name records one: a head resolved again records nothing, so its span is read
  // only when a namespace's or an alias's candidate asks for it below.
  std::optional<Sym> recorded_before;
  auto read_recorded = [&] {
    if (const Sym* r = ctx->resolutions.find(head->span)) recorded_before = *r;
  };
  if (var) {
    if (again) {
      resolution = &resolve_name_again(var->name, head->span, *kept->resolution);
    } else {
      read_recorded();
      resolution = &made.emplace(resolve_name(ctx, env, head->span, var->name));
    }
  }
  if (known) resolution = again ? kept->resolution : &made.emplace(known_resolution(ctx, env, known->name));
  const bool built = first && !is_dict_hole_term(*first) && builds_evidence(c, *first);

  const Res::Bound* bound = resolution ? std::get_if<Res::Bound>(&*resolution) : nullptr;
  // A variable's Direct or Binder candidate comes from resolve_steps: the scheme of the direct
  // lookup of the written name in env, and the rank prov_rank_of_cell gives that lookup (a
  // Binder's hit lies outside the Prelude, whose rank is always R1). An earlier resolution of
  // the same head, passed down the spine, was made in the same env.
  if (var && bound && (bound->cand.kind == CandKind::Direct || bound->cand.kind == CandKind::Binder))
    c.head_direct = &bound->cand;
  if ((var || known) && bound && !placed()) {
    ctx->calls[head].holes_placed = true;
    const int d = built ? 0 : dict_arity(bound->cand.scheme.body);
    // A callee without dictionary parameters whose first argument is a value, or a spine that
    // starts with exactly as many holes as the callee takes: no hole to place and none to take
    // away (set_head_holes would keep those it finds and say so).
    if (!built && (d > 0 || !first || is_dict_hole_term(*first)) && leading_holes_now != size_t(d)) {
      std::vector<CoreTerm> holes = leading_holes(node, size_t(d));
      while (holes.size() < size_t(d)) holes.push_back(dict_hole_term(head->span, Core::fresh_dict_hole()));
      // The holes_placed note makes the second pass skip this step.
      if (set_head_holes(node, head, holes).second) {
        const HeadResolution reinferred{head.get(), resolution};
        Restore<const HeadResolution*> kept_here(ctx->head_resolution, var ? &reinferred : nullptr);
        return infer_node(ctx, level, env, node);
      }
    }
  }

  // The generic path infers the function part first, down the spine to the head itself.
  HeadResolution here{head.get(), resolution};
  const HeadResolution* descent = resolution ? &here : nullptr;
  if (!var || (bound && bound->cand.kind == CandKind::Defining)) {
    if (std::holds_alternative<Kind::Con>(head->kind))
      if (std::optional<Diagnostics> over = overapplied_constructor(c, head, Core::app_spine(node).second))
        return Err(std::move(*over));
    Restore<const HeadResolution*> down(ctx->head_resolution, descent);
    return generic_path(c);
  }
  const bool by_type = resolution && std::holds_alternative<Res::ByType>(*resolution);
  const bool through_ns = bound && (bound->cand.kind == CandKind::Ns || bound->cand.kind == CandKind::Alias);
  if (through_ns && again && var) read_recorded();
  const bool first_through_ns = through_ns && (!recorded_before || recorded_before->view() != bound->cand.qname);
  if (by_type || first_through_ns) {
    if (built) return generic_path(c);
    return infer_overloaded(c, head, var->name, *resolution, Core::app_spine(node).second);
  }
  here.arity_checked = true;
  Restore<const HeadResolution*> down(ctx->head_resolution, descent);
  if (arity_checked) return generic_path(c);
  return over_application(c, head, var->name);
}

}  // namespace zorv::Typechecker
