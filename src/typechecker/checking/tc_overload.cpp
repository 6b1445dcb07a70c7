// Calls of a name with several homonyms: the value arguments are inferred first, then the
// candidates are judged against their types and arbitrated; the chosen one is applied
// argument by argument, and a call that cannot be decided yet is queued for later.
#include <algorithm>

#include "support/failure.h"
#include "typechecker/checking/tc_app_internal.h"
#include "typechecker/explanations/explain.h"

namespace zorv::Typechecker {

namespace tc_overload_detail {

using tc_app_detail::App_call;

// Types one overloaded call whose value arguments have already been inferred. judge_spine either
// picks a candidate or hands over to defer, which queues the call; for a chosen candidate,
// apply_inner walks its instantiated type and passes each value argument to judge_real. The call
// and head are held by reference, so an instance must not outlive the App_call it was built from;
// what a queued call needs later is copied into its PendingApplication.
struct Overloaded_call {
  const App_call& c;
  const CoreTerm& head;
  Sym name;
  std::vector<Candidate> candidates;
  std::vector<CoreTerm> holes;       // the spine's leading dictionary holes
  std::vector<CoreTerm> value_args;  // the arguments after them
  // The value of ctx->next_id from before the arguments were inferred, passed on as the id mark of
  // each argument's Fixer.
  int counter_before = 0;

  Span head_span() const { return head->span; }

  // Postponing is not a failure: the caller gets a fresh variable as the call's type, and the same
  // variable is kept in the queued entry as its occurrence.
  TcResult<Ity> defer(const std::vector<Ity>& arg_types) {
    const Tcx& ctx = c.ctx;
    // The dictionary holes have not been typed yet on this path, since only apply_inner checks
    // them.
    for (const CoreTerm& h : holes) ZORV_CHECK(infer(ctx, c.level, c.env, h));
    int most = 0;
    for (const Candidate& cand : candidates) most = std::max(most, dict_arity(cand.scheme.body));
    std::vector<int64_t> ids;
    for (const CoreTerm& h : holes) ids.push_back(std::get<Kind::DictHole>(h->kind).hole);
    // Enough hole ids are kept for the candidate that needs the most dictionaries. With candidates
    // needing 1 and 3 and one hole on the spine, two more are reserved and ids holds three; a
    // spine that already has enough reserves none.
    for (int64_t r : reserve_dict_holes(ctx, c.level, head_span(), std::max(0, most - int(holes.size()))))
      ids.push_back(r);
    auto pending = std::make_shared<PendingApplication>();
    pending->args = arg_types;
    pending->occurrence = fresh_var(ctx, c.level);
    pending->head_span = head_span();
    pending->name = name;
    pending->candidates = candidates;
    pending->hole_ids = std::move(ids);
    pending->scope = ctx.current_scope;
    pending->node_span = c.node->span;
    pending->origins = expect_origin_list(ctx);
    pending->head = head;
    pending->value_args = value_args;
    pending->env = c.env;
    pending->node = c.node;
    pending->spine = spine_apps(c.node);
    ctx->pending_apps = ctx->pending_apps.push(pending);
    return pending->occurrence;
  }

  // Expects one type per value argument, in order.
  TcResult<Ity> judge_spine(const std::vector<Ity>& arg_types) {
    const Tcx& ctx = c.ctx;
    int arity = 0;
    // A direct candidate alone sets the arity. Otherwise the largest one counts, so one argument
    // given to homonyms of arity 1 and 2 is deferred: the longer one could still be meant.
    const auto direct = std::find_if(candidates.begin(), candidates.end(),
                                     [](const Candidate& cand) { return cand.kind == CandKind::Direct; });
    if (direct != candidates.end()) {
      arity = tc_app_detail::value_arity(ctx, c.level, direct->scheme);
    } else {
      for (const Candidate& cand : candidates) arity = std::max(arity, tc_app_detail::value_arity(ctx, c.level, cand.scheme));
    }
    if (int(arg_types.size()) < arity) return defer(arg_types);

    // The result is passed as a fresh variable, so the candidates are weighed by the argument
    // types and not by what the context expects.
    const Judgement verdicts = arb_judge_inner(ctx, c.level, true, arg_types, fresh_var(ctx, c.level), candidates);
    const Arbitration outcome = arbitrate(false, verdicts);
    std::optional<Candidate> chosen;
    int d = 0;
    if (const auto* w = std::get_if<Arb::Winner>(&outcome)) {
      note_constraint_passover(ctx, head_span(), name, w->judged.cand, verdicts.refuted);
      note_type_passover(ctx, head_span(), ctx.current_scope, name, w->judged.cand, verdicts.rejected);
      chosen = w->judged.cand;
      d = w->judged.dict_arity;
    } else if (std::holds_alternative<Arb::NoFit>(outcome)) {
      // When nothing fits, a designated candidate is still taken if its type, past the dictionary
      // arrows, unifies with the arguments. This test has its own instance; the application below
      // instantiates the scheme again.
      if (std::optional<Candidate> designated = arb_designate(candidates)) {
        const Ity t = instantiate(ctx, c.level, designated->scheme);
        const Ity wanted = mk_arrows(arg_types, fresh_var(ctx, c.level));
        if (unifiable(ctx, drop_arrows(dict_arity(t), t), wanted, int(arg_types.size()))) {
          chosen = designated;
          d = dict_arity(designated->scheme.body);
        }
      }
    }
    // Any outcome that left no candidate is queued here rather than reported.
    if (!chosen) return defer(arg_types);

    if (chosen->kind == CandKind::Defining || chosen->kind == CandKind::Ns || chosen->kind == CandKind::Alias)
      record_resolution(ctx, head_span(), Sym(chosen->qname));
    // The holes are fitted to the chosen candidate's dictionary arity: surplus ones are dropped
    // and missing ones created. With d = 2 and one hole, that hole is kept and one is added; with
    // d = 0 none is placed.
    std::vector<CoreTerm> placed(holes.begin(), holes.begin() + std::min<size_t>(size_t(d), holes.size()));
    while (placed.size() < size_t(d)) placed.push_back(dict_hole_term(head_span(), Core::fresh_dict_hole()));
    // The node gets its final holes first, because spine_apps reads the same node again below to
    // record the types along the spine.
    set_head_holes(c.node, head, placed);
    ctx->calls[head].holes_placed = true;
    std::vector<int64_t> ids;
    for (const CoreTerm& h : placed) ids.push_back(std::get<Kind::DictHole>(h->kind).hole);
    const Ity t = instantiate(ctx, c.level, chosen->scheme);
    record_spine_types(ctx, head, spine_apps(c.node), t);
    return apply_inner(*chosen, t, placed, ids, arg_types);
  }

  // The chosen type walked over the dictionary holes, then over the value arguments.
  TcResult<Ity> apply_inner(const Candidate& chosen, Ity fty, const std::vector<CoreTerm>& placed,
                            const std::vector<int64_t>& ids, const std::vector<Ity>& arg_types) {
    const Tcx& ctx = c.ctx;
    // pos is always arg + 1. With one hole and two arguments, the first arrow takes the hole, the
    // next two take positions 1 and 2, and what remains is the call's type.
    size_t hole = 0, arg = 0;
    int pos = 1;
    for (;;) {
      const bool holes_left = hole < placed.size();
      const bool args_left = arg < arg_types.size();
      if (!holes_left && !args_left) return deref(fty);
      const Ity d = deref(fty);
      if (const auto* arrow = std::get_if<It::IArrow>(&d->desc)) {
        if (holes_left) {
          ZORV_CHECK(check(ctx, c.level, c.env, placed[hole++], arrow->arg));
          fty = arrow->result;
          continue;
        }
        TcResult<Unit> judged = judge_real(chosen, pos, d, arrow->arg, arg_types[arg], ids, arg_types.size());
        if (!judged.ok()) {
          const Ity r = deref(arrow->result);
          const bool more = arg + 1 < arg_types.size();
          // Regrouping is tried only when arguments remain and the result can take none: a
          // variable could still become a function, and an arrow already is one.
          if (more && !std::holds_alternative<It::IVar>(r->desc) && !std::holds_alternative<It::IArrow>(r->desc))
            if (auto regrouped = tc_app_detail::regrouped_overapplication(
                    c, head, name, tc_app_detail::value_arity(ctx, c.level, chosen.scheme), value_args, judged.error()))
              return Err(std::move(*regrouped));
          return Err(std::move(judged).error());
        }
        ++pos;
        ++arg;
        fty = arrow->result;
        continue;
      }
      if (const auto* v = std::get_if<It::IVar>(&d->desc); v && std::holds_alternative<Unbound>(v->cell->state)) {
        // The type became open part-way: the rest is met with fresh parameter variables.
        const Ity a = fresh_var(ctx, c.level);
        const Ity b = fresh_var(ctx, c.level);
        // Linking the cell itself makes every other use of this variable see the arrow too.
        v->cell->set(Link{Itys::arrow(a, b)});
        if (holes_left) {
          ZORV_CHECK(check(ctx, c.level, c.env, placed[hole++], a));
        } else {
          ZORV_CHECK(unify_meet(ctx, head_span(), a, arg_types[arg]));
          ++pos;
          ++arg;
        }
        fty = b;
        continue;
      }
      // The type is neither an arrow nor open. If only value arguments remain, there are too many
      // of them; if a dictionary hole remains, the head is reported as no function.
      if (!holes_left)
        return Err(too_many_arguments_error(tc_app_detail::known_fn(ctx, c.env), head_span(), name.view(),
                                            tc_app_detail::value_arity(ctx, c.level, chosen.scheme),
                                            int(value_args.size()), head, value_args));
      Rc<Names> names = msg_names(ctx);
      Type_error_extras extras;
      extras.names = names;
      return type_error<Ity>(head_span(), "apply_non_function", {{"got", pp_ity_msg(ctx, *names, fty)}},
                             std::move(extras));
    }
  }

  TcResult<Unit> judge_real(const Candidate& chosen, int pos, const Ity& fty, const Ity& param, const Ity& arg_type,
                            const std::vector<int64_t>& ids, size_t n_types) {
    const Tcx& ctx = c.ctx;
    // Without exactly one term per type there is no argument to blame, so the types are simply met
    // at the head.
    if (size_t(pos) > value_args.size() || n_types != value_args.size())
      return unify_meet(ctx, head_span(), param, arg_type);
    const CoreTerm& arg = value_args[size_t(pos) - 1];
    const Sym qname(chosen.qname);
    // Opened once, before the first argument: open_call resets the call's record, and repeating it
    // would lose the failures judge_argument has gathered. The dictionary arrows are already
    // consumed, so fty starts at the first value parameter.
    if (pos == 1) open_call(ctx, c.env, head, qname, ids, std::nullopt, fty);
    const std::vector<CoreTerm> preceding(value_args.begin(), value_args.begin() + (pos - 1));
    const ExpectOrigin site{head_span(), Reason::ArgHere{name, pos}, param};
    // Success here may be provisional: judge_argument can hold back a failure until the last
    // position, so the arguments must be judged in order.
    return judge_argument(ctx, c.level, c.env, c.node->span, head, qname, pos, preceding, arg, param, site, ids, [&] {
      // The argument is not inferred again; its known type is confronted with the parameter.
      return confront_inferred(ctx, c.level, c.env, arg, param, arg_type, fixer_of_argument(arg, counter_before));
    });
  }
};

// An entry of con_fn_notes (the callee's written name, the call's environment). Its record
// is declared with the explanations that read it; until then nothing is written.
void note_con_fn(const Tcx& ctx, const Span& span, Sym callee, const TcEnv& env) {
  ctx->con_fn_notes.set(span, std::make_shared<const ConFnNote>(ConFnNote{callee.str(), env}));
}

bool is_constructor_function(const CoreTerm& t) {
  const auto* lam = std::get_if<Kind::Lam>(&t->kind);
  return lam && lam->binder.origin == Binder_origin::field_param(0) && !lam->type;
}

}  // namespace tc_overload_detail

namespace tc_app_detail {

// args holds the leading dictionary holes followed by the value arguments. A resolution that is
// not Bound must be ByType, or std::get throws.
TcResult<Ity> infer_overloaded(const App_call& c, const CoreTerm& head, Sym name, const Resolution& resolution,
                               const std::vector<CoreTerm>& args) {
  using namespace tc_overload_detail;
  const Tcx& ctx = c.ctx;
  if (const auto* bound = std::get_if<Res::Bound>(&resolution)) {
    // First resolution through a namespace or an alias: now recorded, the node is typed
    // again from the start and takes the over-application check. Should the record hold
    // another name, going on here keeps the restart from repeating.
    const Sym* recorded = ctx->resolutions.find(head->span);
    if (recorded && recorded->view() == bound->cand.qname) return infer_node(ctx, c.level, c.env, c.node);
    return over_application(c, head, name);
  }
  Overloaded_call call{c, head, name, std::get<Res::ByType>(resolution).cands, leading_dict_holes(args), {}, 0};
  // The split relies on the holes being a prefix: for one hole followed by x and y, value_args
  // becomes x and y.
  call.value_args.assign(args.begin() + call.holes.size(), args.end());
  // Constructor functions among the arguments are noted for the laziness-twin explanations.
  for (const CoreTerm& a : call.value_args)
    if (is_constructor_function(a)) note_con_fn(ctx, a->span, name, c.env);
  // Read before the loop below, so that ids drawn while inferring the arguments come after the
  // mark.
  call.counter_before = ctx->next_id;
  std::vector<Ity> arg_types;
  for (const CoreTerm& a : call.value_args) {
    ZORV_TRY(t, infer(ctx, c.level, c.env, a));
    arg_types.push_back(t);
  }
  return call.judge_spine(arg_types);
}

}  // namespace tc_app_detail

}  // namespace zorv::Typechecker
