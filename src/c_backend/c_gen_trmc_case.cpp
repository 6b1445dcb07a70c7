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
    const NameSet& fb = free_of(body);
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
      text = dmatch_block(key, n, binds, sv, fv, rv);
      Tokens hs = arm_husks;
      hs.emplace_back(rv, heap_arity(key, n));
      return {con_test(fv, key), text + cc_trmc(cx, hs, owned_plus(arm_owned, names), body)};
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
