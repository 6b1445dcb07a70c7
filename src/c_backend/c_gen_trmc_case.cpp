// Cases inside a TRMC loop (every case but a two-way Bool test): the scrutinee evaluated once,
// forced when a pattern needs its constructor, and the arms as an if / else-if chain. When the
// loop owns the scrutinee and an arm does not name it again, the arm takes a uniquely
// referenced cell apart without touching counts and offers the emptied cell as a husk, so
// that the constructor step of the same turn rebuilds its result in that very cell.
#include <algorithm>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "support/overloaded.h"

namespace zorv::C_backend {

namespace {

// How a sub-pattern is named in the internal error of a nested sub-pattern.
std::string describe(const CorePattern& p) {
  return std::visit(overloaded{
                        [](const Pat::Zero&) -> std::string { return "Pat_nat_zero"; },
                        [](const Pat::EmptyString&) -> std::string { return "Pat_string_empty"; },
                        [](const Pat::IntLit&) -> std::string { return "Pat_lit_int"; },
                        [](const Pat::DecimalLit&) -> std::string { return "Pat_lit_decimal"; },
                        [](const Pat::Con& c) { return "Pat_con " + std::string(c.key.view()); },
                        [](const Pat::Succ&) -> std::string { return "Pat_nat_succ"; },
                        [](const Pat::Cons&) -> std::string { return "Pat_string_cons"; },
                        [](const Pat::StringLit& s) { return "Pat_lit_string " + s.value; },
                        [](const Pat::CharLit& c) { return "Pat_lit_char " + num(c.code_point); },
                        [](const Pat::As& a) { return "Pat_as " + std::string(a.name.view()); },
                        [](const Pat::Annot&) -> std::string { return "Pat_ann"; },
                        [](const Pat::Wild&) -> std::string { return "Pat_wild"; },
                        [](const Pat::Var&) -> std::string { return "Pat_var"; },
                    },
                    p->desc);
}

}  // namespace

// Whether every use of x in t (in tail position when `tail`) is the whole value, an argument
// of the loop's restart or a field of a constructor: uses that consume it, where a rebuilt
// cell serves as well.
bool Generator::passes_on_whole(const Trmc_ctx& cx, Sym x, const CoreTerm& t0, bool tail) const {
  if (!free_of(t0).count(x)) return true;
  const CoreTerm t = strip(t0);
  const CoreKind& k = t->kind;
  if (std::holds_alternative<Kind::Var>(k)) return tail;
  if (const auto* l = std::get_if<Kind::Let>(&k))
    return passes_on_whole(cx, x, l->rhs, false) && passes_on_whole(cx, x, l->body, tail);
  if (const auto* c = std::get_if<Kind::Case>(&k)) {
    if (!passes_on_whole(cx, x, c->scrutinee, false)) return false;
    for (const CaseArm& a : c->arms)
      if (!passes_on_whole(cx, x, a.body, tail)) return false;
    return true;
  }
  const auto whole_or = [&](const CoreTerm& a) {
    const auto* v = std::get_if<Kind::Var>(&strip(a)->kind);
    return (v && v->name == x) || passes_on_whole(cx, x, a, false);
  };
  // A constructor's fields consume what they hold, a restart among them included.
  if (const auto* c = std::get_if<Kind::Con>(&k); c && tail)
    return std::all_of(c->args.begin(), c->args.end(), [&](const CoreTerm& a) { return passes_on_whole(cx, x, a, true); });
  if (std::holds_alternative<Kind::App>(k) && tail)
    if (auto r = trmc_groupcall(cx, t)) return std::all_of(r->args.begin(), r->args.end(), whole_or);
  return false;
}

std::string Generator::cc_trmc_case(const Trmc_ctx& cx, const Tokens& husks, const Owned& owned,
                                    const CoreTerm& scrutinee, const std::vector<CaseArm>& arms) {
  const std::string sv = fresh();
  const auto* var = std::get_if<Kind::Var>(&scrutinee->kind);
  const bool plain = var && !top_arity.count(var->name);
  const std::string scode = plain ? cname_of(var->name) : cc(Move_set{}, scrutinee);
  const std::vector<std::string> temps = plain ? std::vector<std::string>{} : std::vector<std::string>{sv};
  const std::optional<std::string> svar = var ? std::optional<std::string>(cname_of(var->name)) : std::nullopt;
  const bool scrut_owned = !plain || std::find(owned.begin(), owned.end(), *svar) != owned.end();
  Owned arm_owned;
  for (const std::string& o : owned)
    if (!(plain && o == *svar)) arm_owned.push_back(o);
  const Tokens arm_husks = sw.husk_cross_on ? husks : Tokens{};
  std::string out = sw.husk_cross_on ? std::string() : tok_frees(husks);
  bool forced = false;
  for (const CaseArm& a : arms)
    forced = forced || std::holds_alternative<Pat::Con>(a.pattern->desc) ||
             std::holds_alternative<Pat::IntLit>(a.pattern->desc);
  const bool hoisted = forced && svar && cx.hoisted && *cx.hoisted == *svar;
  const std::string fv = forced ? fresh() : sv;
  out += fill("{zorv %s=%s;", {sv, scode});
  if (forced) {
    if (hoisted)
      out += fill("zorv %s=%s;", {fv, sv});
    else if (sw.lazycons_on && scrut_owned)
      // The owned force replaces a suspension by its value in the variable itself.
      out += fill("%s=zorv_force_field(%s);%szorv %s=%s;", {sv, sv, plain ? fill("%s=%s;", {*svar, sv}) : "", fv, sv});
    else
      out += fill("zorv %s=zorv_force(%s);", {fv, sv});
  }

  auto branch = [&](const CorePattern& p, const CoreTerm& body) -> std::pair<std::optional<std::string>, std::string> {
    if (std::holds_alternative<Pat::Wild>(p->desc)) return {std::nullopt, cc_trmc(cx, arm_husks, owned_plus(owned, temps), body)};
    if (const auto* n = std::get_if<Pat::IntLit>(&p->desc))
      return {C_emit::int_lit_test(fv, n->value), cc_trmc(cx, arm_husks, owned_plus(owned, temps), body)};
    if (const auto* v = std::get_if<Pat::Var>(&p->desc)) {
      // The variable takes over the temporary's reference; a plain variable is only aliased.
      const std::string x = cname_of(v->binder.name);
      const Owned inner = plain ? owned : owned_plus(owned, {x});
      return {std::nullopt, fill("zorv %s=%s;%s", {x, sv, cc_trmc(cx, arm_husks, inner, body)})};
    }
    const auto* c = std::get_if<Pat::Con>(&p->desc);
    if (!c) spike_fail("trmc pattern kind");
    const Sym key = c->key;
    const int n = static_cast<int>(c->args.size());
    mark_whnf_binds(key, scrutinee->node_type, c->args);
    // An arm that passes the scrutinee on whole, as an argument of the loop's restart or as
    // its value (a merge's `merge xs yt`), names the rebuilt cell instead, `merge (x :: xt)
    // yt`, so that it may still take the cell apart: the rebuild retakes that cell when it
    // was not shared, where the whole list would have kept a reference to each field.
    CoreTerm arm_body = body;
    if (sw.rc_mode && sw.reuse_ext_on && scrut_owned && plain && !is_unboxed(key) && !is_packed(key) && n >= 1 &&
        free_of(body).count(var->name) &&
        std::all_of(c->args.begin(), c->args.end(),
                    [](const CorePattern& q) { return std::holds_alternative<Pat::Var>(q->desc); }) &&
        passes_on_whole(cx, var->name, body, true)) {
      std::vector<CoreTerm> fields;
      for (const CorePattern& q : c->args) fields.push_back(Core::mk(Kind::Var{std::get<Pat::Var>(q->desc).binder.name}));
      CoreTerm rebuilt = Core::mk(Kind::Con{key, std::move(fields)}, scrutinee->span);
      rebuilt->node_type = scrutinee->node_type;
      const Sym x = var->name;
      std::function<CoreTerm(const CoreTerm&)> put = [&](const CoreTerm& t) -> CoreTerm {
        if (!free_of(t).count(x)) return t;
        if (const auto* v = std::get_if<Kind::Var>(&t->kind); v && v->name == x) return rebuilt;
        return Core::map_children(put, t);
      };
      arm_body = put(body);
    }
    const NameSet& fb = free_of(arm_body);
    const bool destructive = scrut_owned && !is_unboxed(key) && n >= 1 && !(var && fb.count(var->name));
    std::string text;
    if (destructive) {
      for (const CorePattern& q : c->args)
        if (!std::holds_alternative<Pat::Var>(q->desc) && !std::holds_alternative<Pat::Wild>(q->desc))
          spike_fail("trmc nested sub-pattern: " + describe(q));
      const auto binds = live_fields(*c, fb, "trmc nested sub-pattern");
      std::vector<std::string> names;
      for (const auto& b : binds) names.push_back(b.second);
      const std::string rv = fresh();
      text = dmatch_block(key, n, binds, sv, fv, rv, scrutinee->node_type);
      Tokens hs = arm_husks;
      hs.emplace_back(rv, heap_arity(key, n));
      return {con_test(fv, key), text + cc_trmc(cx, hs, owned_plus(arm_owned, names), arm_body)};
    }
    const auto binds = live_fields(*c, fb, "trmc nested sub-pattern");
    std::vector<std::string> names;
    for (const auto& [i, x] : binds) {
      text += fill("zorv %s=zorv_inc(%s);", {x, cell_fld(key, fv, i)});
      names.push_back(x);
    }
    return {con_test(fv, key), text + cc_trmc(cx, arm_husks, owned_plus(owned_plus(owned, temps), names), body)};
  };

  return out + arm_chain(arms, branch) + "}";
}

}  // namespace zorv::C_backend
