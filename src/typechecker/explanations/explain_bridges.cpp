// Conversion bridges: the wrapping constructors, the list wrap and the conversion functions
// that would turn a given type into the expected one, grouped by closeness and generality.
#include <algorithm>

#include "typechecker/explanations/explain.h"
#include "typechecker/resolution/constructors.h"
#include "support/strf.h"
#include "typechecker/explanations/explain_support.h"
#include "typechecker/resolution/resolve.h"
#include "typechecker/resolution/name_visibility.h"

namespace zorv::Typechecker {

namespace explain_bridges_detail {

struct BridgeCandidate {
  ProvRank rank;
  Ity type;
  std::string name;
};

bool exposed_into_unit(const Tcx& ctx, std::string_view key, Sym name) {
  if (ctx->exposed_names.empty()) return false;
  const OrderedSet<Sym>* names = ctx->exposed_names.find(Sym(key));
  return names && names->contains(name);
}

// x generalises y: their types unify, every binding made binds a metavariable of x.
bool generalizes(const Tcx& ctx, const BridgeCandidate& x, const BridgeCandidate& y) {
  std::optional<Trial_subst> s = unify_capture(ctx, x.type, y.type);
  if (!s) return false;
  std::vector<TypeCell> mine = free_metas(x.type);
  for (const auto& [id, to] : *s) {
    bool of_x = false;
    for (const TypeCell& c : mine) of_x = of_x || std::get<Unbound>(c->state).id == id;
    if (!of_x) return false;
  }
  return true;
}

bool strictly_above(const Tcx& ctx, const BridgeCandidate& x, const BridgeCandidate& y) {
  return generalizes(ctx, x, y) && !generalizes(ctx, y, x);
}

// Generality layers, the most general first.
std::vector<std::vector<BridgeCandidate>> layers(const Tcx& ctx, std::vector<BridgeCandidate> cands) {
  std::vector<std::vector<BridgeCandidate>> out;
  while (!cands.empty()) {
    std::vector<BridgeCandidate> top, rest;
    for (size_t i = 0; i < cands.size(); ++i) {
      bool dominated = false;
      for (size_t j = 0; j < cands.size() && !dominated; ++j)
        dominated = i != j && strictly_above(ctx, cands[j], cands[i]);
      (dominated ? rest : top).push_back(cands[i]);
    }
    if (top.empty()) {
      out.push_back(std::move(cands));
      break;
    }
    out.push_back(std::move(top));
    cands = std::move(rest);
  }
  return out;
}

// Every unbound metavariable of the result is determined by the parameter, directly or
// through a dictionary parameter that also mentions one of the parameter's.
bool converts(const Ity& param, const Ity& result, const std::vector<Ity>& dicts) {
  std::vector<TypeCell> in_param = free_metas(param);
  auto has = [](const std::vector<TypeCell>& cs, const TypeCell& c) {
    return std::find(cs.begin(), cs.end(), c) != cs.end();
  };
  for (const TypeCell& c : free_metas(result)) {
    if (has(in_param, c)) continue;
    bool through_dict = false;
    for (const Ity& d : dicts) {
      std::vector<TypeCell> ds = free_metas(d);
      if (!has(ds, c)) continue;
      for (const TypeCell& p : in_param) through_dict = through_dict || has(ds, p);
    }
    if (!through_dict) return false;
  }
  return true;
}

// The Prelude's functions that turn a value into the same value of another type. A bridge
// must keep what the student wrote: a Prelude function that computes something else from
// the value (`length`, a rounding), an internal helper (`interpolate`, `showTupleRest`) or a
// conversion that may never end (`LazyList.toList` of an infinite list) is never proposed.
// The student's own functions and imported modules are not judged here.
bool keeps_the_value(std::string_view qname) {
  static constexpr std::string_view conversions[] = {
      "show",          "toDouble",        "toInt",        "toNat",        "fromNat",
      "fromDecimal",   "String.toList",   "String.fromList", "Vector.toList", "Vector.fromList",
      "LazyList.fromList"};
  if (qname.starts_with("Prelude.")) qname.remove_prefix(8);
  return std::find(std::begin(conversions), std::end(conversions), qname) != std::end(conversions);
}

}  // namespace explain_bridges_detail

std::optional<std::pair<std::string, bool>> written_form(const Tcx& ctx, Sym qname) {
  using namespace explain_bridges_detail;
  std::string_view q = qname.view();
  std::optional<size_t> dot = Qname::namespace_dot(q);
  if (!dot) {
    if (Qname::plain_identifier(false, q)) return std::make_pair(std::string(q), true);
    return std::nullopt;
  }
  size_t i = *dot;
  if (i == 0 || i + 1 >= q.size()) return std::nullopt;
  std::string base(q.substr(i + 1));
  if (!Qname::plain_identifier(false, base) || q[0] < 'A' || q[0] > 'Z') return std::nullopt;
  std::string ns(q.substr(0, i));
  bool reachable = (tdnr_namespace_visible(ctx, ctx.current_scope, ns) && unit_sees_top(ctx, qname)) ||
                   exposed_into_unit(ctx, ctx.current_scope, qname);
  if (!reachable || hidden_from(ctx, ctx.current_scope, qname)) return std::nullopt;
  return std::make_pair(base, false);
}

BridgeGroups bridges(const Tcx& ctx, int level, const TcEnv& functions, const Span& span, const Ity& got_in,
                     const Ity& want_in) {
  using namespace explain_bridges_detail;
  Ity got = deref_strip(got_in);
  Ity want = deref_strip(want_in);
  if (!first_order_ity(got) || !first_order_ity(want) || !type_tag(got) || !type_tag(want) ||
      unify_capture(ctx, want, got))
    return {};
  bool open = !free_metas(got).empty() || !free_metas(want).empty();
  auto acceptable = [&](const Trial_subst& s) { return !open || constraints_ok(ctx, s); };

  std::vector<std::string> wraps;
  if (const auto* app = std::get_if<It::IApp>(&want->desc)) {
    std::optional<std::string> f = type_tag(app->head);
    // Only a list of a known element type: any value fits a list of anything, and
    // wrapping it then changes what the expression means (`length [s]` is always 1).
    if (f && free_metas(app->arg).empty() && unify_capture(ctx, app->arg, got) &&
        (*f == "List" || ctx->implementations().contains(Sym(Core::impl_key("IsList", {*f})))))
      wraps.push_back("[]");
  }
  Ity wanted_arrow = Itys::arrow(got, want);
  for (const auto& [k, records] : ctx->data_env.constructors_by_name) {
    if (!Qname::plain_identifier(true, k.view()) || std::find(wraps.begin(), wraps.end(), k.str()) != wraps.end())
      continue;
    std::optional<ConstructorInfo> con = resolve_con_by_inner(span, ctx, level, k, want);
    if (!con || !con->type_params.empty() || !con->result_args.empty()) continue;
    auto chosen = instantiate_con(false, ctx, level, *con);
    if (chosen.first.size() != 1) continue;
    std::optional<Trial_subst> s = unify_capture(ctx, Itys::arrow(chosen.first[0], chosen.second), wanted_arrow, 1);
    if (s && acceptable(*s)) wraps.push_back(k.str());
  }

  std::function<std::optional<BridgeCandidate>(bool, Sym, const std::string&, const Scheme&)> try_function =
      [&](bool local, Sym q, const std::string& w, const Scheme& scheme) -> std::optional<BridgeCandidate> {
    Ity t = deref(instantiate(ctx, level, scheme));
    std::vector<Ity> dicts;
    while (const auto* a = std::get_if<It::IArrow>(&t->desc)) {
      if (!dict_obligation(deref(a->arg))) break;
      dicts.push_back(a->arg);
      t = deref(a->result);
    }
    const auto* fn = std::get_if<It::IArrow>(&t->desc);
    if (!fn || !converts(fn->arg, fn->result, dicts)) return std::nullopt;
    std::optional<Trial_subst> s = unify_capture(ctx, t, wanted_arrow);
    if (!s || !acceptable(*s) || refuted_candidate_constraint(ctx, *s, dicts)) return std::nullopt;
    ProvRank rank = local ? prov_rank(ctx, functions, Sym(w), std::nullopt)
                          : rank_of_candidate(ctx, ctx.current_namespace, ctx.current_scope, q.view());
    if (rank == ProvRank::R4 && !keeps_the_value(q.view())) return std::nullopt;
    return BridgeCandidate{rank, t, w};
  };
  std::vector<BridgeCandidate> found = writable_functions(ctx, functions, try_function);

  BridgeGroups groups;
  if (!wraps.empty()) groups.push_back(wraps);
  for (ProvRank r : {ProvRank::R1, ProvRank::R2, ProvRank::R3, ProvRank::R4}) {
    std::vector<BridgeCandidate> of_rank;
    for (const BridgeCandidate& c : found)
      if (c.rank == r) of_rank.push_back(c);
    for (const auto& layer : layers(ctx, std::move(of_rank))) {
      std::vector<std::string> names;
      for (const BridgeCandidate& c : layer) names.push_back(c.name);
      groups.push_back(std::move(names));
    }
  }
  // Only narrow groups are worth showing: the first wide one ends the list.
  for (size_t i = 0; i < groups.size(); ++i)
    if (groups[i].size() > 4) {
      groups.resize(i);
      break;
    }
  return groups;
}

std::string encode_bridges(const BridgeGroups& groups) {
  std::vector<std::string> parts;
  for (const auto& g : groups) parts.push_back(join(g, " "));
  return join(parts, "|");
}

Diagnostic attach_bridges(const Tcx& ctx, int level, const TcEnv& functions, const CoreTerm& arg,
                          const Ity& expected, Diagnostic d) {
  if (d.code != "E0200" ||
      (d.key != "type_mismatch" && d.key != "type_mismatch_nat_int" && d.key != "type_mismatch_char_string") ||
      !(d.primary.span == arg->span) || Diagnostic::slot(d.slots, "bridges"))
    return d;
  const Ity* t = ctx->node_types.find(arg->span);
  if (!t) return d;
  BridgeGroups found = bridges(ctx, level, functions, arg->span, *t, expected);
  if (!found.empty()) d.slots.emplace_back("bridges", encode_bridges(found));
  return d;
}

Diagnostic drop_bridges(Diagnostic d) {
  std::erase_if(d.slots, [](const auto& s) { return s.first == "bridges"; });
  return d;
}

}  // namespace zorv::Typechecker
