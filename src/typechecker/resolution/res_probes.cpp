// Binder records (the inferred type of each written binder, the binder that introduced a
// rigid variable) and the probes that compare a candidate's type with a call without
// committing anything: freed copies of a function type, head tags, and whether an
// implementation may exist for given argument types.
#include "core/dict_resolve.h"
#include "support/overloaded.h"
#include "typechecker/resolution/resolve.h"

namespace zorv::Typechecker {

// Looks up where `name` is written within the lambda's span and files the type under that
// position. When the lookup finds no written binder, nothing is recorded.
void record_lam_binder(const Tcx& ctx, const Span& lambda, Sym name, const Ity& t) {
  if (auto written = Binders::find(lambda, name.view())) ctx->node_types.set(*written, t);
}

void record_pat_binder(const Tcx& ctx, const Span& binder, const Ity& t) {
  if (binder.start.line == 0) return;  // synthetic
  ctx->node_types.set(binder, t);
}

// Remembers which binder introduced a rigid constant. The type is dereferenced first, and anything
// but a constant, or a constant already in `skolem_binders`, is ignored. Binder names containing
// '$' are skipped too.
void note_skolem_binder(const Tcx& ctx, Sym binder, const Ity& t) {
  Ity d = deref(t);
  const auto* c = std::get_if<It::ICon>(&d->desc);
  if (!c || ctx->skolem_binders.contains(c->name)) return;
  if (binder.view().find('$') != std::string_view::npos) return;
  // The first binder recorded for a constant wins; later calls leave it in place.
  if (ctx->skolem_origins.contains(c->name)) return;
  ctx->skolem_origins.set(c->name, binder);
}

// Rebuilds the arrow spine with its parameters kept and the final result replaced by a fresh
// variable: Int -> Char -> String becomes Int -> Char -> v. It yields nullopt when the result is
// already a variable, since there is nothing to free, and that nullopt passes up through every
// enclosing arrow.
std::optional<Ity> free_result(const Tcx& ctx, const Ity& t) {
  check_type_depth();
  Ity d = deref(t);
  if (const auto* a = std::get_if<It::IArrow>(&d->desc)) {
    auto r = free_result(ctx, a->result);
    if (!r) return std::nullopt;
    return Itys::arrow(a->arg, *r);
  }
  // A computation keeps its row; only the type it results in is freed.
  if (const auto* c = std::get_if<It::IComp>(&d->desc)) {
    if (std::holds_alternative<It::IVar>(deref(c->result)->desc)) return std::nullopt;
    return Itys::comp(c->row, fresh_var(ctx, 0));
  }
  if (std::holds_alternative<It::IVar>(d->desc)) return std::nullopt;
  return fresh_var(ctx, 0);
}

// The counterpart of `free_result`: each parameter becomes a fresh variable and the final result
// stays, so Int -> Char -> String becomes v2 -> v1 -> String. A type that is not an arrow comes
// back unchanged.
Ity free_args(const Tcx& ctx, const Ity& t) {
  check_type_depth();
  Ity d = deref(t);
  const auto* a = std::get_if<It::IArrow>(&d->desc);
  if (!a) return t;
  // The later parameters' variables are drawn first.
  Ity rest = free_args(ctx, a->result);
  Ity param = fresh_var(ctx, 0);
  return Itys::arrow(param, rest);
}

// Finds the node that decides a type's head by following applications to their head. The pointer
// is borrowed, so the caller must keep the type alive while using it. Null means there is no fixed
// head, as for a variable or a skolem.
const ItyNode* tag_node(const Ity& t) {
  check_type_depth();
  Ity d = deref(t);
  const ItyDesc& k = d->desc;
  if (const auto* a = std::get_if<It::IApp>(&k)) return tag_node(a->head);
  if (const auto* c = std::get_if<It::ICon>(&k)) return is_skolem_name(c->name.view()) ? nullptr : d.get();
  // The first four alternatives are accepted by position. Reordering `ItyDesc` would change which
  // nodes count as tagged, and `type_tag` throws for one it has no case for.
  if (k.index() <= 3 || std::holds_alternative<It::IArrow>(k)) return d.get();
  return nullptr;
}

std::optional<std::string> type_tag(const Ity& t) {
  const ItyNode* n = tag_node(t);
  if (!n) return std::nullopt;
  return std::visit(overloaded{
                        [](const It::Int&) -> std::string { return "Int"; },
                        [](const It::Double&) -> std::string { return "Double"; },
                        [](const It::Char&) -> std::string { return "Char"; },
                        [](const It::String&) -> std::string { return "String"; },
                        [](const It::ICon& c) -> std::string { return c.name.str(); },
                        [](const It::IArrow&) -> std::string { return "->"; },
                        [](const auto&) -> std::string { throw InternalError("type_tag: a node without a tag"); },
                    },
                    n->desc);
}

namespace res_probes_detail {

// Distinct prefixes keep metavariables, generic variables, skolems and written variables
// apart; the forms that cannot take part in matching become fresh anonymous variables.
CoreType probe_core(const Ity& t, int& anon) {
  check_type_depth();
  Ity d = deref(t);
  // The counter is shared by reference through the whole recursion, so two unmatched forms become
  // ?1 and ?2 and are not taken for the same type.
  auto fresh_anon = [&] { return Core::ty_var(Sym("?" + std::to_string(anon++))); };
  return std::visit(overloaded{
                        [](const It::Int&) { return Core::ty_int(); },
                        [](const It::Double&) { return Core::ty_double(); },
                        [](const It::Char&) { return Core::ty_char(); },
                        [](const It::String&) { return Core::ty_string(); },
                        [&](const It::ILazy& l) { return probe_core(l.type, anon); },
                        [](const It::ICon& c) {
                          if (is_skolem_name(c.name.view())) return Core::ty_var(Sym("?s" + c.name.str()));
                          return Core::ty_named(c.name);
                        },
                        [](const It::IVar& v) {
                          // Reading `Unbound` relies on the `deref` above having followed solved
                          // variables. The id keeps repeated occurrences linked: the same variable
                          // gets the same name everywhere.
                          return Core::ty_var(Sym("?m" + std::to_string(std::get<Unbound>(v.cell->state).id)));
                        },
                        [](const It::IGen& g) { return Core::ty_var(Sym("?g" + std::to_string(g.index))); },
                        [&](const It::IApp& a) {
                          // Separate statements fix the numbering of anonymous variables from left
                          // to right; C++ leaves the evaluation order of call arguments
                          // unspecified.
                          CoreType head = probe_core(a.head, anon);
                          CoreType arg = probe_core(a.arg, anon);
                          return Core::ty_app(head, arg);
                        },
                        [&](const It::IArrow& a) {
                          CoreType arg = probe_core(a.arg, anon);
                          CoreType result = probe_core(a.result, anon);
                          return Core::ty_arrow(arg, result);
                        },
                        [&](const It::IDict&) { return fresh_anon(); },
                        [&](const It::IForall&) { return fresh_anon(); },
                        [&](const It::IComp&) { return fresh_anon(); },
                    },
                    d->desc);
}

}  // namespace res_probes_detail

bool implementation_may_exist(const Tcx& ctx, Sym iface, const std::vector<Ity>& args) {
  if (args.size() == 1) {
    Ity d = deref(args.front());
    const auto& k = d->desc;
    // Only these leaf forms are cached by node. An application or arrow can contain variables
    // solved later, which could change the answer for the same node.
    if (std::holds_alternative<It::Int>(k) || std::holds_alternative<It::Double>(k) ||
        std::holds_alternative<It::Char>(k) || std::holds_alternative<It::String>(k) ||
        std::holds_alternative<It::ICon>(k)) {
      auto key = std::make_pair(iface, d.get());
      if (auto it = ctx->impl_answers.find(key); it != ctx->impl_answers.end()) return it->second.second;
      int anon = 1;
      bool answer = Dict_resolve::implementation_may_exist(ctx->iface_env, iface,
                                                           {res_probes_detail::probe_core(d, anon)}, 0);
      // The entry stores `d` beside the answer because the key holds only its raw address; keeping
      // the node alive stops that address from being reused by another type.
      ctx->impl_answers.emplace(key, std::make_pair(d, answer));
      return answer;
    }
  }
  // One counter serves all arguments, so anonymous variables from different arguments stay
  // distinct.
  int anon = 1;
  std::vector<CoreType> heads;
  heads.reserve(args.size());
  for (const Ity& a : args) heads.push_back(res_probes_detail::probe_core(a, anon));
  return Dict_resolve::implementation_may_exist(ctx->iface_env, iface, heads, 0);
}

}  // namespace zorv::Typechecker
