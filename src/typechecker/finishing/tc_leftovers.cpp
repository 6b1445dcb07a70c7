// The one diagnostic that explains what the deferred resolution could not decide: an
// ambiguity between equally close candidates, an unbound name, a constraint without an
// implementation, the mismatch with the candidate most likely meant, a rejection every
// candidate agrees on, or the list of candidates with their types; and the ambiguity of a
// definition whose own type depends on an undecided name.
#include <algorithm>
#include <unordered_set>

#include "core/env.h"
#include "typechecker/finishing/deferred.h"
#include "typechecker/resolution/constructors.h"
#include "typechecker/resolution/dict_holes.h"

namespace zorv::Typechecker {

namespace tc_leftovers_detail {

// The constraint arrives as text and is cut at its spaces: the first word is the interface, the
// second the type, and anything later is dropped. "Show List Int" reports interface "Show" and
// type "List". Text without a space is taken whole as the interface and leaves the type empty.
TcResult<Unit> refuted_constraint_error(const Tcx& ctx, const Span& span, const std::string& c) {
  size_t space = c.find(' ');
  std::string iface = c.substr(0, space);
  std::string rest = space == std::string::npos ? std::string() : c.substr(space + 1);
  std::string type = rest.substr(0, rest.find(' '));
  // The key is built from the type's first word alone, so a hidden implementation is looked up per
  // type head, whatever the head's arguments are. A hit changes only which message is chosen; the
  // slots stay the same.
  bool shadowed = ctx->iface_env.hidden_impls.contains(Sym(Core::impl_key(iface, {type})));
  return type_error(span, shadowed ? "no_implementation_shadowed" : "no_implementation",
                    Slots{{"iface", iface}, {"type", type}});
}

std::string backquoted_list(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += "`" + item + "`";
  }
  return out;
}

// The replacement of the photo's metavariables; a metavariable met again inside its own
// replacement is left as it is.
Ity substitute(const Trial_subst& subst, const Ity& t, std::unordered_set<int>& active) {
  check_type_depth();
  Ity d = deref(t);
  if (const auto* v = std::get_if<It::IVar>(&d->desc)) {
    // std::get throws on any other state, so this relies on deref having followed bound variables
    // until only an unbound one can remain.
    int id = std::get<Unbound>(v->cell->state).id;
    auto it = subst.find(id);
    // `active` holds the ids being expanded on the current path. With 1 mapped to `List ?1`,
    // expanding `?1` enters the replacement, meets `?1` again and returns it untouched, giving
    // `List ?1` instead of recursing without end.
    if (it == subst.end() || active.count(id)) return d;
    active.insert(id);
    Ity out = substitute(subst, it->second, active);
    // The id is released once its replacement is done, so the guard covers nesting and not
    // repetition: in `?1 -> ?1` with 1 mapped to `Int`, both sides become `Int`. Without the erase
    // the second would stay `?1`.
    active.erase(id);
    return out;
  }
  if (const auto* l = std::get_if<It::ILazy>(&d->desc)) return Itys::lazy(substitute(subst, l->type, active));
  if (const auto* a = std::get_if<It::IApp>(&d->desc))
    return Itys::app(substitute(subst, a->head, active), substitute(subst, a->arg, active));
  if (const auto* k = std::get_if<It::IDict>(&d->desc)) {
    std::vector<Ity> args;
    for (const Ity& x : k->args) args.push_back(substitute(subst, x, active));
    return Itys::dict(k->iface, std::move(args));
  }
  if (const auto* f = std::get_if<It::IArrow>(&d->desc))
    return Itys::arrow(substitute(subst, f->arg, active), substitute(subst, f->result, active));
  // Only the result of a computation type is rewritten; its row is carried over as it stands.
  if (const auto* c = std::get_if<It::IComp>(&d->desc)) return Itys::comp(c->row, substitute(subst, c->result, active));
  return d;
}

}  // namespace tc_leftovers_detail

// Each call starts with an empty set of active ids, so one substitution can be applied to several
// types independently.
Ity photo_substitute(const Trial_subst& subst, const Ity& t) {
  std::unordered_set<int> active;
  return tc_leftovers_detail::substitute(subst, t, active);
}

// Positions count from 1: with two value arguments, 1 and 2 give their own spans, while 0 or 3
// falls back to the span of the head.
Span arg_span(const PendingApplication& x, int i) {
  if (i >= 1 && i <= int(x.value_args.size())) return x.value_args[size_t(i - 1)]->span;
  return x.head_span;
}

std::string describe_cands(CheckerRun& run, const Names& st, const std::vector<Candidate>& cands) {
  const Tcx& ctx = run.ctx;
  std::vector<std::string> reserved = Names::taken(st);
  std::vector<std::string> descriptions;
  for (const Candidate& c : cands) {
    // Every candidate gets its own name table, started from the names already taken in `st`, so
    // naming the variables of one candidate does not use up names for the next.
    Rc<Names> names = Names::create(reserved);
    Judged f = fit_of(run, c);
    // The dictionary parameters go first and the type itself last, which is why the loop below
    // stops one short: two parameters give `q : D1 => D2 => T`. The type is always pushed, so
    // there is a last element to read.
    std::vector<Ity> shown = f.dict_params;
    shown.push_back(f.core_type);
    std::vector<CoreType> rendered = render_ity_msgs(ctx, *names, shown);
    std::string text = c.qname.str() + " : ";
    for (size_t i = 0; i + 1 < rendered.size(); ++i) {
      text += pp_msg_ty(rendered[i]);
      text += " => ";
    }
    text += pp_msg_ty(rendered.back());
    descriptions.push_back(std::move(text));
  }
  // Sorting the finished texts makes the message independent of the order in which candidates were
  // collected.
  std::sort(descriptions.begin(), descriptions.end());
  std::string out;
  for (const std::string& d : descriptions) {
    if (!out.empty()) out += ", ";
    out += d;
  }
  return out;
}

// Returns Unit when the candidates share no common reason for rejecting the use, which lets the
// caller go on to a more general message. A shared rejection of the result is placed on the whole
// node, one of an argument on the span that `arg_span` gives for its position.
TcResult<Unit> report_unanimous(CheckerRun& run, Sym name, const ArgSpanFn& arg_span, const Span& node_span,
                                const std::vector<Ity>& types, const Ity& fn_type) {
  const Tcx& ctx = run.ctx;
  std::optional<Rejection> r = unanimous_rejection(ctx, types, fn_type);
  if (!r) return Unit{};
  Rc<Names> names = msg_names(ctx);
  Type_error_extras extras;
  extras.names = names;
  if (const auto* res = std::get_if<Rejections::Result>(&*r))
    return type_error(node_span, "no_definition_returns",
                      Slots{{"name", name.str()}, {"type", pp_ity_msg(ctx, *names, res->type)}}, extras);
  const auto& arg = std::get<Rejections::Arg>(*r);
  return type_error(arg_span(arg.pos), "no_definition_accepts",
                    Slots{{"name", name.str()}, {"type", pp_ity_msg(ctx, *names, arg.type)},
                          {"n", std::to_string(arg.pos)}},
                    extras);
}

// Replays the application against the single chosen candidate, so that the argument and result
// checks themselves produce the error. Success means the replay found no mismatch, and the caller
// must then report something else.
TcResult<Unit> report_app_mismatch(CheckerRun& run, const PendingApplication& x, const Judged& verdict) {
  const Tcx& ctx = run.ctx;
  // Read before the replay begins, so the fixer of each argument receives the id counter as it
  // stood beforehand.
  int mark = ctx->next_id;
  return with_expect_origins(ctx, x.origins, [&]() -> TcResult<Unit> {
    int n = int(x.args.size());
    std::vector<Ity> params = take_params(n, verdict.core_type);
    // Fewer parameters than arguments means the type ran out of arrows: three arguments against
    // `Int -> Int -> Int` yield two parameters and this error.
    if (int(params.size()) < n)
      return Err(too_many_arguments_error(std::nullopt, x.head_span, x.name.view(), int(params.size()), n, x.head,
                                          x.value_args));
    Sym qname(verdict.cand.qname);
    open_call(ctx, x.env, x.head, qname, x.hole_ids, std::pair{n, x.occurrence}, verdict.core_type);
    std::vector<CoreTerm> preceding;
    size_t count = std::min({params.size(), x.value_args.size(), x.args.size()});
    for (size_t i = 0; i < count; ++i) {
      const CoreTerm& a = x.value_args[i];
      const Ity& p = params[i];
      const Ity& t = x.args[i];
      int position = int(i) + 1;
      ExpectOrigin origin{x.head_span, Reason::ArgHere{x.name, position}, p};
      TcResult<Unit> judged = judge_argument(ctx, 0, x.env, x.node_span, x.head, qname, position, preceding, a, p,
                                             origin, x.hole_ids, [&]() -> TcResult<Unit> {
                                               return confront_inferred(ctx, 0, x.env, a, p, t,
                                                                        fixer_of_argument(a, mark));
                                             });
      // The first failing argument ends the replay, so the error concerns the leftmost mismatch
      // and `preceding` holds only arguments that passed.
      if (!judged) return judged;
      preceding.push_back(a);
    }
    drop_open_call(ctx, x.head);
    // What remains after removing one arrow per argument is compared with the type expected at the
    // use: for `A -> B -> C` and one argument, that is `B -> C`.
    TcResult<Unit> r = subsume_meet(ctx, x.node_span, 0, false, x.occurrence, drop_arrows(n, verdict.core_type));
    if (n == 0) {
      r = name_var_subject(ctx, x.name, verdict.core_type, std::move(r));
      r = lazy_mode_lambda(ctx, x.name.str(), x.occurrence, verdict.core_type, std::move(r));
    }
    return r;
  });
}

// Reports on the first pending application only. The causes are tried from the most specific to
// the most general, and once there is an application every path ends in an error.
TcResult<Unit> error_leftovers(CheckerRun& run, const PendingApps& apps) {
  if (apps.empty()) return Unit{};
  const Tcx& ctx = run.ctx;
  const PendingApplication& x = *apps.front();
  std::vector<std::string> names = closest_names(run, x);
  // The remembered resolution replaces the closest names when it holds at least two entries, or
  // when there are no closest names. A single remembered entry does not override closest names
  // that were found.
  if (const std::vector<Sym>* memo = ctx->resolution_memo.find(x.head_span))
    if (memo->size() >= 2 || names.empty()) {
      names.clear();
      for (Sym s : *memo) names.push_back(s.str());
    }
  Judgement j = judge_app(run, x);

  if (names.empty() && !j.refuted.empty())
    return tc_leftovers_detail::refuted_constraint_error(ctx, x.head_span, j.refuted.front().second);

  std::optional<Diagnostics> evicted = evicted_value_error(ctx, ctx->data_env, x.head_span, x.name);
  if (names.empty() && evicted) return Err(std::move(*evicted));

  if (names.empty() && !x.candidates.empty()) {
    if (std::optional<Judged> d = designate_applied(run, x)) {
      // A replay that succeeds explains nothing, so control falls through to the candidate list
      // below.
      TcResult<Unit> mismatch = report_app_mismatch(run, x, *d);
      if (!mismatch) return mismatch;
    } else {
      std::vector<Ity> types;
      for (const Candidate& c : x.candidates) types.push_back(fit_of(run, c).core_type);
      TcResult<Unit> unanimous = report_unanimous(
          run, x.name, [&x](int i) { return arg_span(x, i); }, x.node_span, types, mk_arrows(x.args, x.occurrence));
      if (!unanimous) return unanimous;
    }
    Rc<Names> st = msg_names(ctx);
    Type_error_extras extras;
    extras.names = st;
    std::string type = pp_ity_msg(ctx, *st, mk_arrows(x.args, x.occurrence));
    // This must follow the rendering of the use's type: the names taken in `st` are copied on
    // entry, and the candidates' names start from that copy.
    std::string candidates = describe_cands(run, *st, x.candidates);
    return type_error(x.head_span, "no_candidate_fits",
                      Slots{{"name", x.name.str()}, {"type", type}, {"candidates", candidates}}, extras);
  }

  Type_error_extras extras;
  // The name as already written is left out, since suggesting it would change nothing.
  for (const std::string& n : names)
    if (n != x.name.view()) extras.suggestions.push_back(Suggestion{x.head_span, n});
  return type_error(x.head_span, names.empty() ? "unbound_variable" : "ambiguous_name", Slots{{"name", x.name.str()}},
                    extras);
}

TcResult<Unit> report_definition_ambiguity(CheckerRun& run, const std::pair<Sym, Ity>& definition,
                                           const PendingApps& apps, const PendingCons&) {
  if (apps.empty()) return Unit{};
  const Tcx& ctx = run.ctx;
  const PendingApplication& x = *apps.front();
  const auto& [def_name, def_type] = definition;
  std::vector<std::string> qnames;
  std::vector<Ity> shown, def_types;
  for (const Judged& v : closest_fits(judge_app(run, x))) {
    ArbPhoto photo = arb_photo(ctx, x.args, x.occurrence, v.core_type);
    // A candidate without a substitution is skipped before any push, which keeps the three vectors
    // aligned by index.
    if (!photo.subst) continue;
    qnames.push_back(v.cand.qname.str());
    shown.push_back(v.core_type);
    def_types.push_back(photo_substitute(*photo.subst, def_type));
  }
  // With fewer than two candidates left there is no choice to report, so the definition passes
  // here.
  if (qnames.size() < 2) return Unit{};
  size_t m = qnames.size();
  // Candidate types and definition types are rendered in one call with one name table. For two
  // candidates, entries 0 and 1 are their types and 2 and 3 the matching signatures, hence the
  // index `m + i` below.
  shown.insert(shown.end(), def_types.begin(), def_types.end());
  Rc<Names> st = msg_names(ctx);
  std::vector<CoreType> rendered = render_ity_msgs(ctx, *st, shown);
  std::vector<std::string> candidates, signatures;
  for (size_t i = 0; i < m; ++i) {
    candidates.push_back(qnames[i] + " : " + pp_msg_ty(rendered[i]));
    signatures.push_back(def_name.str() + " : " + pp_msg_ty(rendered[m + i]));
  }
  Type_error_extras extras;
  extras.names = st;
  return type_error(x.head_span, "ambiguous_at_definition",
                    Slots{{"def", def_name.str()},
                          {"name", x.name.str()},
                          {"candidates", tc_leftovers_detail::backquoted_list(candidates)},
                          {"signatures", tc_leftovers_detail::backquoted_list(signatures)}},
                    extras);
}

}  // namespace zorv::Typechecker
