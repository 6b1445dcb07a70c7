// Which declaration a written constructor names: candidate lookup at a source position,
// narrowing by the expected type, the nearest-owner tie-break, normalisation of the written
// name in Core, GADT detection, and the errors for hidden, out-of-reach and mis-applied
// constructors. Also two checks used by call explanations.
#include <algorithm>

#include "common/qname.h"
#include "elaborator/name_scope.h"
#include "support/overloaded.h"
#include "typechecker/engine/schemes.h"
#include "typechecker/engine/unify.h"
#include "typechecker/resolution/constructors.h"
#include "typechecker/resolution/name_visibility.h"

namespace zorv::Typechecker {

namespace con_resolve_detail {

bool is_none_span(const Span& s) { return s.file == span_no_file(); }

// The home module of a data type, when it has one.
std::optional<std::string> type_home(const Tcx& ctx, std::string_view owner) {
  if (const Sym* h = ctx->opaque_type_homes.find(Sym(owner))) return h->str();
  return std::nullopt;
}

// (parameters, result) along the arrows of a type, links followed.
std::pair<std::vector<Ity>, Ity> split_arrows(const Ity& t) {
  std::vector<Ity> params;
  Ity cur = deref(t);
  while (const auto* a = std::get_if<It::IArrow>(&cur->desc)) {
    params.push_back(a->arg);
    cur = deref(a->result);
  }
  return {params, cur};
}

std::optional<std::string> first_home(std::string_view owner) {
  for (const std::string& m : Name_scope::identity_modules(owner))
    if (!m.empty()) return m;
  return std::nullopt;
}

}  // namespace con_resolve_detail

bool con_qualifier_matches(const Tcx& ctx, std::string_view qualifier, Sym owner, const Span& span) {
  Name_scope::Home_lookup home = [&ctx](std::string_view o) { return con_resolve_detail::type_home(ctx, o); };
  if (Name_scope::con_qualifier_matches(home, qualifier, owner.view())) return true;
  auto id = Name_scope::lookup_type_identity(span.file.view(),
                                             Qname::qualify(qualifier, Qname::bare_of(owner.view())));
  return id && *id == owner.view();
}

bool con_hidden_owner(const Span& span, Sym written, const ConstructorInfo& con) {
  if (Qname::is_qualified(written.view())) return false;
  return Name_scope::con_owner_hidden(span.file.view(), written.view(), con.type_name.view());
}

namespace con_resolve_detail {

// The constructors filed under a written name or key, before any test of what the asker may
// see: by key (a key holds a comma), by bare name, or under the bare part of a qualified name.
// `f` gets each with the qualifier that the last way leaves to match against its type (null
// for the first two).
template <typename F>
void each_filed_con(const DataEnv& env, Sym name, F&& f) {
  if (name.view().find(',') != std::string_view::npos) {
    if (const ConstructorInfo* c = env.constructors_by_key.find(name)) f(*c, nullptr);
  } else if (const auto* all = env.constructors_by_name.find(name)) {
    for (const ConstructorInfo& c : *all) f(c, nullptr);
  } else if (auto cut = Name_scope::split_con_qualifier(name.view())) {
    if (const auto* under = env.constructors_by_name.find(Sym(cut->second)))
      for (const ConstructorInfo& c : *under) f(c, &cut->first);
  }
}

std::vector<const ConstructorInfo*> computed_con_records(const Span& span, bool reach, const Tcx& ctx, Sym name) {
  std::vector<const ConstructorInfo*> cands;
  each_filed_con(ctx->data_env, name, [&](const ConstructorInfo& c, const std::string* qualifier) {
    if (!qualifier || con_qualifier_matches(ctx, *qualifier, c.type_name, span)) cands.push_back(&c);
  });
  std::erase_if(cands, [&](const ConstructorInfo* c) {
    return opaque_hidden(ctx, c->type_name) || con_hidden_owner(span, name, *c);
  });
  if (reach) {
    std::vector<const ConstructorInfo*> kept;
    bool by_file = !con_resolve_detail::is_none_span(span);
    for (const ConstructorInfo* c : cands) {
      bool ok = by_file ? Name_scope::type_reachable(span.file.view(), c->type_name.view())
                        : Name_scope::type_reachable_from_unit(ctx.current_namespace, c->type_name.view());
      if (ok) kept.push_back(c);
    }
    if (by_file || !kept.empty()) cands = std::move(kept);
  }
  // One record per owner: the first met from the newest, the kept ones in reverse order.
  std::vector<const ConstructorInfo*> firsts;
  for (const ConstructorInfo* c : cands)
    if (std::none_of(firsts.begin(), firsts.end(), [&](const ConstructorInfo* k) { return k->type_name == c->type_name; }))
      firsts.push_back(c);
  std::reverse(firsts.begin(), firsts.end());
  return firsts;
}

}  // namespace con_resolve_detail

// The answer depends on the written name, the file of the span (none: the unit asking), the
// unit asking (opaque types are hidden outside their home) and on tables that stay as they
// are for the whole check: the data environment, the opaque types and the scope facts. The
// patterns and constructions of a program ask about the same few names again and again.
// Every list stays in place until the check ends, so that a caller may go through one while
// asking about others.
struct Con_records_memo {
  struct Key {
    Sym file;
    Sym name;
    bool reach;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Key_hash {
    size_t operator()(const Key& k) const noexcept {
      return (std::hash<Sym>()(k.file) * 31 + std::hash<Sym>()(k.name)) * 2 + size_t(k.reach);
    }
  };
  using Lists = std::unordered_map<Key, std::vector<const ConstructorInfo*>, Key_hash>;
  std::unordered_map<std::string, Lists> by_unit;
  // The unit asked last, whose lists nearly every query reads.
  std::string last_unit;
  Lists* last = nullptr;
};

const std::vector<const ConstructorInfo*>& con_records(const Span& span, bool reach, const Tcx& ctx, Sym name) {
  auto& memo = ctx->con_records_memo;
  if (!memo) memo = std::make_shared<Con_records_memo>();
  if (!memo->last || memo->last_unit != ctx.current_namespace) {
    memo->last = &memo->by_unit[ctx.current_namespace];
    memo->last_unit = ctx.current_namespace;
  }
  Con_records_memo::Key key{span.file, name, reach};
  if (auto it = memo->last->find(key); it != memo->last->end()) return it->second;
  // Computed before the entry is made: the computation may ask about other names.
  std::vector<const ConstructorInfo*> records = con_resolve_detail::computed_con_records(span, reach, ctx, name);
  return memo->last->emplace(key, std::move(records)).first->second;
}

std::vector<ConstructorInfo> con_infos_inner(const Span& span, bool reach, const Tcx& ctx, Sym name) {
  std::vector<ConstructorInfo> kept;
  for (const ConstructorInfo* c : con_records(span, reach, ctx, name)) kept.push_back(*c);
  return kept;
}

std::vector<ConstructorInfo> con_infos(const Tcx& ctx, Sym name, const Span& span, bool reach) {
  return con_infos_inner(span, reach, ctx, name);
}

std::vector<ConstructorInfo> con_candidates_that_fit(const Tcx& ctx, int level, std::optional<int> arity,
                                                     const std::optional<std::vector<Ity>>& args,
                                                     const std::optional<Ity>& expected,
                                                     const std::vector<ConstructorInfo>& cands) {
  std::vector<ConstructorInfo> out;
  for (const ConstructorInfo& c : cands) {
    auto [fields, result] = instantiate_con(false, ctx, level, c);
    if (arity && static_cast<int>(fields.size()) != *arity) continue;
    if (expected && !unifiable(ctx, *expected, result)) continue;
    if (args) {
      if (args->size() != fields.size()) continue;
      bool all = true;
      for (size_t i = 0; i < fields.size() && all; ++i) all = unifiable(ctx, fields[i], (*args)[i]);
      if (!all) continue;
    }
    out.push_back(c);
  }
  return out;
}

std::vector<ConstructorInfo> con_nearest(const Span& span, const std::vector<ConstructorInfo>& cands) {
  std::vector<ConstructorInfo> plain;
  for (const ConstructorInfo& c : cands)
    if (!con_is_gadt(c)) plain.push_back(c);
  if (plain.empty()) plain = cands;
  std::function<std::string(const ConstructorInfo&)> owner = [](const ConstructorInfo& c) { return c.type_name.str(); };
  return Name_scope::nearest_owners<ConstructorInfo>(span.file.view(), owner, plain);
}

ConResolution resolve_con_by(const Tcx& ctx, int level, Sym name, const Ity& expected, const Span& span) {
  // The usual single candidate is answered in place.
  const std::vector<const ConstructorInfo*>& records = con_records(span, true, ctx, name);
  if (records.empty()) return Con_res::NoCandidate{};
  if (records.size() == 1) return Con_res::Resolved{records.front()};
  std::vector<ConstructorInfo> cands;
  cands.reserve(records.size());
  for (const ConstructorInfo* c : records) cands.push_back(*c);
  std::vector<ConstructorInfo> fit = con_candidates_that_fit(ctx, level, std::nullopt, std::nullopt, expected, cands);
  if (fit.empty()) return Con_res::NoCandidate{};
  if (fit.size() == 1) return Con_res::Resolved{nullptr, std::move(fit.front())};
  std::vector<ConstructorInfo> near = con_nearest(span, fit);
  if (near.size() == 1) return Con_res::Resolved{nullptr, std::move(near.front())};
  return Con_res::Ambiguous{std::move(near)};
}

std::optional<ConstructorInfo> resolve_con_by_inner(const Span& span, const Tcx& ctx, int level, Sym name,
                                                    const Ity& expected) {
  ConResolution r = resolve_con_by(ctx, level, name, expected, span);
  if (auto* res = std::get_if<Con_res::Resolved>(&r)) {
    if (res->own) return std::move(*res->own);
    return *res->record;
  }
  return std::nullopt;
}

Sym strip_con_qualifier(const Tcx& ctx, Sym name) {
  if (ctx->data_env.constructors_by_name.contains(name)) return name;
  // An elaborated key is already settled: its type part may hold namespace dots.
  if (name.view().find(',') != std::string_view::npos) return name;
  return Sym(Qname::bare_of(name.view()));
}

void normalise_con_term(const Tcx& ctx, const CoreTerm& term, Sym name, const std::vector<CoreTerm>& args) {
  Sym stripped = strip_con_qualifier(ctx, name);
  if (stripped != name) term->kind = Kind::Con{stripped, args};
}

void normalise_con_pat(const Tcx& ctx, const CorePattern& pat, Sym name, const std::vector<CorePattern>& subs) {
  Sym stripped = strip_con_qualifier(ctx, name);
  if (stripped != name) pat->desc = Pat::Con{stripped, subs};
}

bool con_is_gadt(const ConstructorInfo& con) {
  std::vector<Sym> seen;
  for (const CoreType& a : con.result_args) {
    const auto* v = std::get_if<Ty::Var>(&a->desc);
    if (!v) return true;
    if (std::find(seen.begin(), seen.end(), v->name) != seen.end()) return true;
    seen.push_back(v->name);
  }
  return false;
}

bool scrut_type_is_gadt(const Tcx& ctx, const Ity& scrutinee) {
  auto head = type_head(scrutinee);
  if (!head) return false;
  if (ctx->gadt_types_unit != ctx.current_namespace) {
    ctx->gadt_types.clear();
    ctx->gadt_types_unit = ctx.current_namespace;
  }
  if (auto known = ctx->gadt_types.find(*head); known != ctx->gadt_types.end()) return known->second;
  bool gadt = false;
  if (const auto* names = ctx->data_env.type_constructors.find(*head)) {
    // The records the unit sees are among the constructors filed under the type's keys: when
    // none of those is a GADT one (nearly every type), no visibility is asked.
    bool declared = false;
    for (Sym n : *names)
      con_resolve_detail::each_filed_con(ctx->data_env, n, [&](const ConstructorInfo& c, const std::string*) {
        declared = declared || (c.type_name == *head && con_is_gadt(c));
      });
    if (declared)
      for (Sym n : *names)
        for (const ConstructorInfo* c : con_records(Span::none, true, ctx, n))
          if (c->type_name == *head && con_is_gadt(*c)) gadt = true;
  }
  ctx->gadt_types.emplace(*head, gadt);
  return gadt;
}

bool con_pat_shape_fits(const ConstructorInfo& con, int subs) {
  return subs == static_cast<int>(con.constraints.size() + con.fields.size());
}

Diagnostics con_pat_shape_error(const Span& span, Sym written, const ConstructorInfo& con, int subs) {
  return type_error_list(span, "constructor_pattern_arity_type",
                         {{"name", written.str()},
                          {"type", con.type_name.str()},
                          {"expected", std::to_string(con.fields.size())},
                          {"got", std::to_string(subs - static_cast<int>(con.constraints.size()))}});
}

std::optional<Diagnostics> hidden_con_error(const Span& span, Sym written) {
  if (Qname::is_qualified(written.view())) return std::nullopt;
  if (!Name_scope::con_name_hidden(span.file.view(), written.view())) return std::nullopt;
  auto q = Name_scope::hidden_qualifier(span.file.view(), written.view());
  if (!q) return std::nullopt;
  return type_error_list(span, "hidden_by_import", {{"name", written.str()}, {"module", *q}});
}

std::optional<Diagnostics> out_of_reach_con_error(const Span& span, Sym written,
                                                  const std::vector<ConstructorInfo>& cands) {
  std::vector<std::pair<const ConstructorInfo*, std::string>> homed;
  for (const ConstructorInfo& c : cands)
    if (auto m = con_resolve_detail::first_home(c.type_name.view())) homed.emplace_back(&c, *m);
  if (homed.empty()) return std::nullopt;
  std::string bare = Qname::bare_of(written.view());
  if (homed.size() == 1) {
    const auto& [c, module] = homed.front();
    if (bare == Qname::bare_of(c->type_name.view()))
      return Diagnostics{
          Diagnostic::make("E0099", "type_in_module", Severity::Error, span, {{"name", bare}, {"module", module}})};
    return type_error_list(span, "member_in_module",
                           {{"name", bare}, {"owner", c->type_name.str()}, {"module", module}});
  }
  std::vector<std::string> modules;
  for (const auto& h : homed) modules.push_back(h.second);
  std::sort(modules.begin(), modules.end());
  modules.erase(std::unique(modules.begin(), modules.end()), modules.end());
  std::string joined;
  for (const std::string& m : modules) joined += (joined.empty() ? "`" : ", `") + m + "`";
  return type_error_list(span, "name_in_modules", {{"name", bare}, {"modules", joined}});
}

std::optional<Rejection> unanimous_rejection(const Tcx& ctx, const std::vector<Ity>& cand_types,
                                             const Ity& call_type) {
  using con_resolve_detail::split_arrows;
  if (cand_types.empty()) return std::nullopt;
  auto [args, result] = split_arrows(call_type);
  std::vector<std::pair<std::vector<Ity>, Ity>> cands;
  for (const Ity& t : cand_types) cands.push_back(split_arrows(t));
  for (size_t i = 0; i < args.size(); ++i) {
    bool rejected = true;
    for (const auto& [params, res] : cands)
      if (i >= params.size() || unifiable(ctx, params[i], args[i])) rejected = false;
    if (rejected) return Rejections::Arg{static_cast<int>(i) + 1, args[i]};
  }
  if (std::holds_alternative<It::IVar>(result->desc)) return std::nullopt;
  for (const auto& [params, res] : cands)
    if (params.size() != args.size() || unifiable(ctx, res, result)) return std::nullopt;
  return Rejections::Result{result};
}

bool first_order_ity(const Ity& t, const Tcx* ctx) {
  check_type_depth();
  if (const auto* v = std::get_if<It::IVar>(&t->desc); ctx && v && std::holds_alternative<Link>(v->cell->state))
    if (std::optional<Occurs_seen> seen = occurs_memo_seen(*ctx, v->cell)) return !seen->higher;
  Ity d = deref(t);
  return std::visit(overloaded{
                        [](const It::Int&) { return true; },
                        [](const It::Double&) { return true; },
                        [](const It::Char&) { return true; },
                        [](const It::String&) { return true; },
                        [](const It::ILazy&) { return false; },
                        [](const It::ICon&) { return true; },
                        [](const It::IVar&) { return true; },
                        [&](const It::IApp& a) { return first_order_ity(a.head, ctx) && first_order_ity(a.arg, ctx); },
                        [&](const It::IDict& x) {
                          return std::all_of(x.args.begin(), x.args.end(),
                                             [&](const Ity& a) { return first_order_ity(a, ctx); });
                        },
                        [](const It::IArrow&) { return false; },
                        [](const It::IGen&) { return true; },
                        [](const It::IForall&) { return false; },
                        [](const It::IComp&) { return false; },
                    },
                    d->desc);
}

}  // namespace zorv::Typechecker
