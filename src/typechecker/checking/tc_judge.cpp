// Between inference and checking: the recording inference entry, the opening of a call
// and the judging of its arguments (with the joint blame of several failing arguments),
// and the confrontation of an inferred type with the one expected.
// diag-keys: E0200 if_condition_not_bool
#include <algorithm>

#include "support/failure.h"
#include "support/guard.h"
#include "typechecker/checking/checking.h"
#include "typechecker/explanations/explain.h"
#include "typechecker/resolution/constructors.h"
#include "typechecker/resolution/resolve.h"

namespace zorv::Typechecker {

namespace tc_judge_detail {

bool is_dict_hole_node(const CoreTerm& t) { return std::holds_alternative<Kind::DictHole>(t->kind); }

// The one E0200 diagnostic of a failure, when it stands at the span.
const Diagnostic* single_e0200_at(const TcResult<Unit>& r, const Span& span) {
  if (r.ok() || r.error().size() != 1) return nullptr;
  const Diagnostic& d = r.error()[0];
  return d.code == "E0200" && d.primary.span == span ? &d : nullptr;
}

TcResult<Unit> one(const Diagnostic& d) { return Err(Diagnostics{d}); }

// The node type recorded last, when it is the span's. A span has one entry, so this is the
// entry a lookup of the span finds: the type just recorded is read, or recorded again (a
// node and the one it wraps may share a span), without probing the table's index.
Ity* recorded_last_at(const Tcx& ctx, const Span& span) {
  auto& types = ctx->node_types;
  if (types.empty()) return nullptr;
  auto last = types.end() - 1;
  return last->first == span ? &last->second : nullptr;
}

// The node type recorded at the span, or null: an argument's check has most often just
// recorded its type, last.
Ity* recorded_type(const Tcx& ctx, const Span& span) {
  if (Ity* last = recorded_last_at(ctx, span)) return last;
  return ctx->node_types.find(span);
}

// The record is done: one diagnostic at most, moved to the call's result when every
// failing argument agrees with the others and only the expected result disagrees.
TcResult<Unit> close_open_call(const Tcx& ctx, int level, const Span& call_span, const CoreTerm& head,
                               const std::shared_ptr<OpenCall>& q) {
  drop_open_call(ctx, head);
  if (q->failures.empty()) return Unit{};
  const Diagnostic& first = std::get<2>(q->failures.front());
  if (q->failures.size() == 1 || q->accepted_tied > 0) return one(first);
  CallPhoto* photo = photo_of(ctx, head);
  if (!photo) return one(first);
  PhotoCopies pc = photo_copies(ctx, *photo);
  Ity world_result = to_photo_world(pc.world, q->result);
  std::vector<Ity> params, found;
  for (const auto& [pos, arg, d] : q->failures) {
    if (pos < 1 || static_cast<size_t>(pos) > pc.copies.size()) return one(first);
    params.push_back(pc.copies[static_cast<size_t>(pos - 1)]);
    if (const Ity* t = ctx->node_types.find(arg->span)) found.push_back(*t);
  }
  if (found.size() < params.size()) return one(first);
  std::optional<Trial_subst> s =
      unify_capture(ctx, mk_arrows(params, world_result), mk_arrows(found, world_result));
  if (!s) return one(first);
  TcResult<Unit> r = subsume_meet(ctx, call_span, level, false, q->expected, apply_subst(*s, world_result));
  if (!r.ok()) return r;
  return one(first);
}

// The name of the variable at the head of nested applications, if the head is one.
std::optional<std::string_view> head_variable(const CoreTerm& t) {
  if (const auto* v = std::get_if<Kind::Var>(&Core::app_head(t)->kind)) return v->name.view();
  return std::nullopt;
}

// Leaf confrontation: directed subsumption, then the wording that suits the node.
TcResult<Unit> confront_leaf(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& expected,
                             const Ity& inferred, const Fixer& fixer) {
  TcResult<Unit> r =
      with_fix(ctx, fixer, [&] { return subsume_meet(ctx, node->span, level, false, expected, inferred); });
  // What follows only rewrites a failure.
  if (r.ok()) return r;
  std::optional<ExpectOrigin> origin = current_expect_origin(ctx);
  if (!r.ok() && r.error().size() == 1 && r.error()[0].code == "E0200" && r.error()[0].key == "type_mismatch" &&
      origin && std::holds_alternative<Reason::IfCond>(origin->reason)) {
    Ity e = deref(expected);
    const auto* c = std::get_if<It::ICon>(&e->desc);
    if (c && c->name.view() == "Bool") {
      Diagnostic d = r.error()[0];
      d.key = "if_condition_not_bool";
      r = Err(Diagnostics{std::move(d)});
    }
  }
  r = region_escape_with_term(ctx, node, inferred, std::move(r));
  if (std::optional<Sym> name = named_occurrence(node)) {
    TcResult<Unit> subject = name_var_subject(ctx, *name, inferred, std::move(r));
    r = lazy_mode_lambda(ctx, name->str(), inferred, expected, std::move(subject));
  }
  if (origin)
    if (const auto* arg = std::get_if<Reason::ArgHere>(&origin->reason))
      r = attach_mode_twins(ctx, level, env, arg->callee.str(), std::move(r));
  return r;
}

}  // namespace tc_judge_detail

CallPhoto* photo_of(const Tcx& ctx, const CoreTerm& head) {
  const CallNotes* notes = ctx->calls.find(head);
  return notes ? notes->photo.get() : nullptr;
}

void drop_open_call(const Tcx& ctx, const CoreTerm& head) {
  if (CallNotes* notes = ctx->calls.find(head)) notes->params.reset();
}

bool nothing_queued(const Tcx& ctx) {
  const Tcx_state& s = *ctx;
  return s.pending_apps.empty() && s.pending_cons.empty() && s.case_state.empty() && s.deferred_rows.empty() &&
         s.pending_row_subsumptions.empty() && s.family_holes.empty();
}

void release_finished_calls(const Tcx& ctx) {
  // Something queued may judge one of its calls again, or explain it, with the notes it has.
  if (!nothing_queued(ctx)) return;
  for (const auto& [head, notes] : ctx->calls)
    if (notes.open || notes.params) return;  // a call still being inferred
  ctx->calls.clear();
}

TcResult<Ity> infer(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node) {
  using namespace tc_judge_detail;
  if (ctx->has_families) ctx->current_span = node->span;
  TcResult<Ity> r = infer_node(ctx, level, env, node);
  if (!r.ok()) return r;
  const Ity& t = r.value();
  ctx->inferred_nodes.push_back({node, t});
  if (node->span.start.line != 0) {
    if (Ity* last = recorded_last_at(ctx, node->span)) *last = t;
    else ctx->node_types.set(node->span, t);
    if (std::holds_alternative<Kind::App>(node->kind)) record_head_of_app(ctx, node, t);
  }
  return r;
}

void open_call(const Tcx& ctx, const TcEnv& env, const CoreTerm& head, Sym qname, const std::vector<int64_t>& holes,
               const std::optional<std::pair<int, Ity>>& expectation, const Ity& fn_type,
               const Candidate* head_direct) {
  using namespace tc_judge_detail;
  // The call's entry, read and written below through this pointer: nothing in between adds
  // to the table of calls (the trial writes no table, the obligations' test only the answers
  // about implementations), so the entry stays where it is.
  CallNotes* notes = take_call_photo(ctx, env, qname, head, holes, fn_type, head_direct);
  std::optional<std::pair<int, Ity>> wanted = expectation;
  if (notes) {
    notes->params.reset();
    if (!wanted && notes->open) {
      wanted = std::move(notes->open);
      notes->open.reset();
    }
  }
  if (!wanted) return;
  const auto& [n, expected] = *wanted;
  bool fabricated = head->span.start.line <= 0 || head->span.fabricated != 0;
  Ity res = fn_type;
  for (int i = 0; i < n; ++i) {
    Ity d = deref(res);
    const auto* a = std::get_if<It::IArrow>(&d->desc);
    if (!a) return;
    res = a->result;
  }
  if (!first_order_ity(res, &ctx)) return;
  std::optional<Trial_subst> s = unify_capture(ctx, res, expected);
  if (!s) return;
  if (const CallPhoto* photo = notes ? notes->photo.get() : nullptr)
    for (const Rc<Ity_ref>& ob : photo->obligations)
      if (ground_refutation_under(ctx, *s, ob->type)) return;
  if (!fabricated) {
    auto q = std::make_shared<OpenCall>();
    q->n_args = n;
    q->result = res;
    q->result_vars = free_metas(res);
    q->expected = expected;
    (notes ? *notes : ctx->calls[head]).params = std::move(q);
  }
  // A failure here is met again, and explained, when the arguments are judged.
  (void)unify_meet(ctx, head->span, res, expected);
}

std::vector<CoreTerm> Preceding_args::gather() const {
  if (list_) return *list_;
  std::vector<CoreTerm> out;
  if (!spine_) return out;
  for (const TermNode* p = spine_; const auto* a = std::get_if<Kind::App>(&p->kind); p = a->fn.get())
    if (!std::holds_alternative<Kind::DictHole>(a->arg->kind)) out.push_back(a->arg);
  std::reverse(out.begin(), out.end());
  return out;
}

TcResult<Unit> judge_argument(const Tcx& ctx, int level, const TcEnv& env, const Span& call_span,
                              const CoreTerm& head, Sym qname, int position, const Preceding_args& preceding,
                              const CoreTerm& argument, const Ity& param, const ExpectOrigin& call_origin,
                              const std::vector<int64_t>& holes, const std::function<TcResult<Unit>()>& fallback) {
  using namespace tc_judge_detail;
  bool hole_arg = is_dict_hole_node(argument);
  CallPhoto* photo = hole_arg ? nullptr : photo_of(ctx, head);
  if (photo && position == 1 && c_style_call_founded(ctx, *photo, head, position, argument))
    for (int64_t h : holes) ctx->c_style_holes.set(h, Unit{});
  // Only which obligations are open before the check matters to the comparison after it.
  OpenBefore statuses;
  if (photo)
    for (const Rc<Ity_ref>& ob : photo->obligations) statuses.push(requirement_open(ob->type));

  TcResult<Unit> r =
      with_active_reqs(ctx, photo, [&] { return with_expect_origin(ctx, call_origin, [&] { return fallback(); }); });

  if (const Diagnostic* d = single_e0200_at(r, argument->span)) {
    Diagnostic blamed =
        blame_call_argument(ctx, level, env, qname.str(), position, preceding.gather(), argument, param, head, *d);
    r = one(blamed);
  } else if (r.ok()) {
    if (argument->span.start.line != 0)
      if (Ity* t = recorded_type(ctx, argument->span)) *t = deref_strip(param);
    if (photo) {
      if (statuses.empty()) {
        r = flush_pending_culprit(ctx, *photo, qname.view(), head, position);
      } else if (!callee_narrows_a_method(ctx, qname)) {
        std::optional<Refutation> x = eager_refutation(ctx, *photo, statuses);
        if (x && !photo->culprit) photo->culprit = Culprit{position, argument, x->iface, x->args, x->own};
        r = flush_pending_culprit(ctx, *photo, qname.view(), head, position);
      }
    }
  }

  // Joint blame over the arguments whose parameter is tied to the call's result.
  const CallNotes* notes = ctx->calls.find(head);
  if (!notes || !notes->params || hole_arg) return r;
  std::shared_ptr<OpenCall> q = notes->params;
  bool tied = param_from_context(ctx, head, position).has_value();
  if (const Diagnostic* d = tied ? single_e0200_at(r, argument->span) : nullptr) {
    q->failures.emplace_back(position, argument, *d);
    if (position < q->n_args) return Unit{};
    return close_open_call(ctx, level, call_span, head, q);
  }
  if (r.ok()) {
    if (tied) ++q->accepted_tied;
    if (position < q->n_args) return Unit{};
    return close_open_call(ctx, level, call_span, head, q);
  }
  drop_open_call(ctx, head);
  if (!q->failures.empty()) return one(std::get<2>(q->failures.front()));
  return r;
}

Fixer fixer_of_argument(const CoreTerm& argument, int id_mark) {
  using namespace tc_judge_detail;
  return Fixer{head_variable(argument), argument->span, id_mark};
}

TcResult<Unit> confront_inferred(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node,
                                 const Ity& expected, const Ity& inferred, const Fixer& fixer) {
  using namespace tc_judge_detail;
  Ity found = deref(inferred);
  // Links are not followed for this test: a bound metavariable still counts as open.
  bool open = std::holds_alternative<It::IVar>(expected->desc);
  const auto* comp = std::get_if<It::IComp>(&found->desc);
  if (comp && !open) {
    if (row_is_effect_variable(ctx, comp->row) && !executes_its_lines(node)) {
      // An action whose row is only a variable is taken as the value it returns.
      (void)unify(ctx, node->span, expected, comp->result);
    } else {
      NormalRow row = normalize_row(ctx, comp->row);
      bool all_stuck = std::all_of(row.labels.begin(), row.labels.end(),
                                   [&](const Ity& l) { return is_stuck_assoc_label(ctx, l); });
      if (all_stuck) {
        ZORV_CHECK(unify_row(std::nullopt, ctx, node->span, comp->row, Itys::empty_row()));
        return unify(ctx, node->span, expected, comp->result);
      }
      std::optional<ExpectOrigin> origin = current_expect_origin(ctx);
      if (origin && std::holds_alternative<Reason::ArgHere>(origin->reason)) {
        Rc<Names> names = msg_names(ctx);
        std::vector<CoreType> shown = render_ity_msgs(ctx, *names, {expected, inferred});
        if (shown.size() != 2) throw InternalError("action_used_as_value: two rendered types expected");
        std::string want = pp_msg_ty(shown[0]);
        std::string got = pp_msg_ty(shown[1]);
        Type_error_extras extras;
        extras.names = names;
        if (const auto* v = std::get_if<Kind::Var>(&node->kind))
          return type_error(node->span, "action_used_as_value_named",
                            {{"name", v->name.str()}, {"expected", want}, {"got", got}}, std::move(extras));
        return type_error(node->span, "action_used_as_value", {{"expected", want}, {"got", got}},
                          std::move(extras));
      }
      if (auto escape = region_effect_escape(ctx, row.labels, {}))
        return region_escape_error(ctx, node->span, escape->first, escape->second, node, inferred,
                                   Way_out::Leaves{});
      return type_error(node->span, "effect_not_declared", {{"effect", pp_effect_labels(ctx, comp->row)}});
    }
  }
  return confront_leaf(ctx, level, env, node, expected, inferred, fixer);
}

}  // namespace zorv::Typechecker
