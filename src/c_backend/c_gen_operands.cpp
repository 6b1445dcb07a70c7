// Primitive arguments and operands: every argument of a primitive becomes an evaluated
// value, owned where the primitive consumes it and borrowed (with its set-up and clean-up)
// where it only reads it.
#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"

namespace zorv::C_backend {

namespace {


bool small_literal(const CoreTerm& t) {
  const auto* z = std::get_if<Kind::IntLit>(&t->kind);
  if (!z) return false;
  auto v = z->value.to_int64();
  constexpr int64_t limit = int64_t{1} << 62;
  return v && *v > -limit && *v < limit;
}

}  // namespace

std::string Generator::prim_arg(const Move_set& m, const CoreTerm& e0) {
  CoreTerm e = e0;
  for (;;) {
    if (const auto* a = std::get_if<Kind::Annot>(&e->kind)) e = a->term;
    else if (const auto* f = std::get_if<Kind::Force>(&e->kind)) e = f->term;
    else break;
  }
  const CoreKind& k = e->kind;
  if (std::holds_alternative<Kind::IntLit>(k) || std::holds_alternative<Kind::DoubleLit>(k) ||
      std::holds_alternative<Kind::CharLit>(k) || std::holds_alternative<Kind::StringLit>(k) ||
      std::holds_alternative<Kind::Con>(k) || std::holds_alternative<Kind::Lam>(k) ||
      std::holds_alternative<Kind::Prim>(k))
    return cc(m, e);
  if (const auto* x = std::get_if<Kind::Var>(&k);
      x && (dbl_locals.count(x->name) || fix_locals.count(x->name) || long_locals.count(x->name)))
    return cc(m, e);
  if (const auto* d = std::get_if<Kind::Delay>(&k)) {
    // The suspension is not built: the argument is evaluated at once.
    if (C_ownership::is_cheap(d->term)) return cc(m, d->term);
    e = d->term;
  }
  if (sw.operand_force_elide_on && whnf_expr([this](Sym f) { return known(f); }, e)) return cc(m, e);
  return fill("zorv_force_field(%s)", {cc(m, e)});
}

Triple Generator::prim_operand(const Move_set& m, const CoreTerm& e0) {
  CoreTerm e = e0;
  for (;;) {
    if (const auto* a = std::get_if<Kind::Annot>(&e->kind)) e = a->term;
    else if (const auto* f = std::get_if<Kind::Force>(&e->kind)) e = f->term;
    else if (const auto* d = std::get_if<Kind::Delay>(&e->kind)) e = d->term;
    else break;
  }
  if (small_literal(e)) return {"", cc(e), ""};
  if (const auto* x = std::get_if<Kind::Var>(&e->kind)) {
    const std::string c = cname_of(x->name);
    if (dbl_locals.count(x->name)) {
      const std::string d = fresh();
      return {fill("zorv %s=zorv_dbl(%s);", {d, c}), d, fill("zorv_dec(%s);", {d})};
    }
    if (auto f = fix_locals.find(x->name); f != fix_locals.end()) {
      const std::string d = fresh();
      return {fill("zorv %s=zorv_fix_box64(%s,%d);", {d, c, f->second.is_signed ? "1" : "0"}), d,
              fill("zorv_dec(%s);", {d})};
    }
    if (long_locals.count(x->name)) return {"", fill("MK_INT(%s)", {c}), ""};
    if (!top_arity.count(x->name) && !m.count(c))
      return {"", whnf_names.count(c) ? c : fill("zorv_force(%s)", {c}), ""};
  }
  if (const auto* c = std::get_if<Kind::Con>(&e->kind); c && c->args.empty()) return {"", cc(e), ""};
  const std::string t = fresh();
  const std::string value = cc(m, e);
  const bool evaluated = sw.operand_force_elide_on && whnf_expr([this](Sym f) { return known(f); }, e);
  return {fill("zorv %s=%s;", {t, value}), evaluated ? t : fill("zorv_force(%s)", {t}), fill("zorv_dec(%s);", {t})};
}

std::string Generator::cc_prim_managed(const Span& span, const Move_set& m, const CorePrim& p,
                                       const std::vector<CoreTerm>& args) {
  std::vector<std::string> texts;
  if (!sw.rc_mode) {
    for (const CoreTerm& a : args) texts.push_back(prim_arg(m, a));
    return cc_prim(span, p, texts);
  }
  auto consumes = C_ownership::prim_consumes(p);
  std::string setup, cleanup;
  for (size_t i = 0; i < args.size(); ++i) {
    if (consumes(static_cast<int>(i))) {
      texts.push_back(prim_arg(m, args[i]));
      continue;
    }
    Triple o = prim_operand(m, args[i]);
    setup += o.pre;
    texts.push_back(o.expr);
    cleanup += o.post;
  }
  std::string call = cc_prim(span, p, texts);
  if (setup.empty() && cleanup.empty()) return call;
  const std::string r = fresh();
  return fill("({%szorv %s=%s;%s%s;})", {setup, r, call, cleanup, r});
}

std::string Generator::cmp_lit(const Move_set& m, const CoreTerm& e, const Big_int& n, std::string_view op) {
  const Triple o = raw_operand(m, e);
  const std::string cmp = fill("MK_BOOL(%s%sMK_INT(%s))", {o.expr, op, n.decimal()});
  if (o.pre.empty() && o.post.empty()) return cmp;
  const std::string r = fresh();
  return fill("({%szorv %s=%s;%s%s;})", {o.pre, r, cmp, o.post, r});
}

}  // namespace zorv::C_backend
