// Primitive arguments and operands: every argument of a primitive becomes an evaluated
// value, owned where the primitive consumes it and borrowed (with its set-up and clean-up)
// where it only reads it.
#include <algorithm>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"

namespace zorv::C_backend {

namespace {


// Says whether the term is an integer literal strictly between -2^62 and 2^62. A value too large
// for int64_t gives no v and so false. 2^62-1 passes and 2^62 does not. prim_operand writes a
// literal that passes straight into the call, with no temporary and no release.
bool small_literal(const CoreTerm& t) {
  const auto* z = std::get_if<Kind::IntLit>(&t->kind);
  if (!z) return false;
  auto v = z->value.to_int64();
  constexpr int64_t limit = int64_t{1} << 62;
  return v && *v > -limit && *v < limit;
}

}  // namespace

// Says whether an argument may stay inside the call text, where C fixes no order between it and
// its siblings. False is the cautious answer and costs at most a temporary in sequence_args or
// prim_args. forced means that the value will be evaluated there, not just built or read.
bool Generator::certain_arg(const CoreTerm& e0, bool forced, int depth) const {
  // (a bound on the look into nested arguments keeps it linear; past it, unsure)
  if (depth > 6) return false;
  // Peeling a Force switches forced on for what lies beneath it, so a variable under it must then
  // be known to be evaluated.
  CoreTerm e = e0;
  for (;;) {
    if (const auto* a = std::get_if<Kind::Annot>(&e->kind)) e = a->term;
    else if (const auto* f = std::get_if<Kind::Force>(&e->kind)) e = f->term, forced = true;
    else break;
  }
  const CoreKind& k = e->kind;
  if (std::holds_alternative<Kind::IntLit>(k) || std::holds_alternative<Kind::DoubleLit>(k) ||
      std::holds_alternative<Kind::CharLit>(k) || std::holds_alternative<Kind::StringLit>(k) ||
      std::holds_alternative<Kind::Lam>(k))
    return true;
  if (const auto* x = std::get_if<Kind::Var>(&k)) {
    // These locals are held in raw form and only need boxing, so reading one runs no suspended
    // code.
    if (dbl_locals.count(x->name) || fix_locals.count(x->name) || long_locals.count(x->name)) return true;
    // A top-level value is computed at its first use; a function is a closure.
    if (auto a = top_arity.find(x->name); a != top_arity.end()) return a->second > 0;
    // Reading a variable is harmless, but forcing it may run a suspension unless whnf_names
    // records it as evaluated.
    return !forced || whnf_names.count(cname_of(x->name)) > 0;
  }
  // A suspension is built, or, where the argument is evaluated, its term computed.
  if (const auto* d = std::get_if<Kind::Delay>(&k)) return !forced || certain_arg(d->term, true, depth + 1);
  if (const auto* c = std::get_if<Kind::Con>(&k)) {
    // Constructor fields are stored without being evaluated, so they are asked about unforced. The
    // operands of a primitive, further down, are asked about forced.
    for (const CoreTerm& a : c->args)
      if (!certain_arg(a, false, depth + 1)) return false;
    return true;
  }
  if (const auto* p = std::get_if<Kind::Prim>(&k)) {
    if (!C_ownership::cheap_prim(p->prim)) return false;
    for (const CoreTerm& a : p->args)
      if (!certain_arg(a, true, depth + 1)) return false;
    return true;
  }
  return false;
}

// Appends a declaration of a new temporary holding text to pre and returns its name. Since pre is
// a list of statements, the order of calls to this function is the order in which the values are
// computed.
std::string Generator::to_local(std::string& pre, const std::string& text) {
  const std::string t = fresh();
  pre += fill("zorv %s=%s;", {t, text});
  return t;
}

// C leaves the evaluation order of call arguments unspecified, so two or more uncertain texts are
// moved into temporaries from left to right. With certain = {false, true, false}, texts 0 and 2
// become names and text 1 stays in place. A single uncertain text has no rival and stays too.
// certain needs an entry for each text.
std::string Generator::sequence_args(std::vector<std::string>& texts, const std::vector<bool>& certain) {
  if (std::count(certain.begin(), certain.end(), false) < 2) return "";
  std::string pre;
  for (size_t i = 0; i < texts.size(); ++i)
    if (!certain[i]) texts[i] = to_local(pre, texts[i]);
  return pre;
}

// Gives the text of an evaluated argument, used for consumed positions and, without reference
// counts, for all positions. Terms whose code already yields an evaluated value are emitted bare,
// and the rest are wrapped in zorv_force_field.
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
  // The force is dropped only if the switch is on and whnf_expr holds for the term; otherwise it
  // stays, as the cautious choice.
  if (sw.operand_force_elide_on && whnf_expr([this](Sym f) { return known(f); }, e)) return cc(m, e);
  return fill("zorv_force_field(%s)", {cc(m, e)});
}

// Gives a borrowed operand as three texts: set-up to run before the primitive, the expression it
// reads, and the release to run after it. Delay layers are peeled here along with annotations and
// forces, because the operand is evaluated at once and no suspension is needed.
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
      // Boxing the raw double makes a value that only this temporary holds, so it is released
      // after the primitive has read it.
      return {fill("zorv %s=zorv_dbl(%s);", {d, c}), d, fill("zorv_dec(%s);", {d})};
    }
    if (auto f = fix_locals.find(x->name); f != fix_locals.end()) {
      const std::string d = fresh();
      return {fill("zorv %s=zorv_fix_box64(%s,%d);", {d, c, f->second.is_signed ? "1" : "0"}), d,
              fill("zorv_dec(%s);", {d})};
    }
    if (long_locals.count(x->name)) return {"", fill("MK_INT(%s)", {c}), ""};
    // A local that is not being moved keeps its holder's reference: it is read with no count taken
    // and none dropped. If c is in m, control falls through instead, and the temporary below takes
    // the reference over and releases it.
    if (!top_arity.count(x->name) && !m.count(c))
      return {"", whnf_names.count(c) ? c : fill("zorv_force(%s)", {c}), ""};
  }
  if (const auto* c = std::get_if<Kind::Con>(&e->kind); c && c->args.empty()) return {"", cc(e), ""};
  const std::string t = fresh();
  const std::string value = cc(m, e);
  const bool evaluated = sw.operand_force_elide_on && whnf_expr([this](Sym f) { return known(f); }, e);
  // The release names the temporary that received the reference, even where the primitive reads
  // the result of forcing it.
  return {fill("zorv %s=%s;", {t, value}), evaluated ? t : fill("zorv_force(%s)", {t}), fill("zorv_dec(%s);", {t})};
}

// Builds the argument texts of a primitive call, with the statements to run before and after it.
// Without reference counts nothing needs releasing, so post stays empty and pre holds just the
// sequencing temporaries.
Prim_args Generator::prim_args(const Move_set& m, const CorePrim& p, const std::vector<CoreTerm>& args) {
  std::vector<bool> certain;
  for (const CoreTerm& a : args) certain.push_back(certain_arg(a, true));
  Prim_args out;
  if (!sw.rc_mode) {
    for (const CoreTerm& a : args) out.texts.push_back(prim_arg(m, a));
    out.pre = sequence_args(out.texts, certain);
    return out;
  }
  // Uses the same threshold of two as sequence_args, but the temporaries are made inside the loop,
  // so that they interleave with the operands' own set-up.
  const bool in_order = std::count(certain.begin(), certain.end(), false) >= 2;
  auto consumes = C_ownership::prim_consumes(p);
  // The operands' set-up runs in argument order: an argument to sequence is computed there
  // too, after those before it.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string text;
    // A consumed argument passes its reference to the primitive and adds nothing to post. A
    // borrowed one may add a release there.
    if (consumes(static_cast<int>(i))) {
      text = prim_arg(m, args[i]);
    } else {
      Triple o = prim_operand(m, args[i]);
      out.pre += o.pre;
      text = std::move(o.expr);
      out.post += o.post;
    }
    // For a borrowed operand the text may still contain a force, and this runs it in turn. Two
    // uncertain operands a and b give: t=a, u=force(t), t2=b, u2=force(t2). The releases in post
    // still name t and t2.
    if (in_order && !certain[i]) text = to_local(out.pre, text);
    out.texts.push_back(std::move(text));
  }
  return out;
}

// Wraps the call in a statement expression when its operands need set-up or release. The result is
// saved in r before post runs, so the operands stay alive until the primitive has finished with
// them.
std::string Generator::cc_prim_managed(const Span& span, const Move_set& m, const CorePrim& p,
                                       const std::vector<CoreTerm>& args) {
  Prim_args a = prim_args(m, p, args);
  std::string call = cc_prim(span, p, a.texts);
  if (a.pre.empty() && a.post.empty()) return call;
  const std::string r = fresh();
  return fill("({%szorv %s=%s;%s%s;})", {a.pre, r, call, a.post, r});
}

// Does the same for a caller's own template in place of cc_prim. The template takes two operands,
// and at() throws if the primitive has fewer.
std::string Generator::cc_prim_with(const Move_set& m, const Kind::Prim& p, const std::string& tmpl) {
  Prim_args a = prim_args(m, p.prim, p.args);
  std::string call = fill(tmpl, {a.texts.at(0), a.texts.at(1)});
  if (a.pre.empty() && a.post.empty()) return call;
  const std::string r = fresh();
  return fill("({%szorv %s=%s;%s%s;})", {a.pre, r, call, a.post, r});
}

// Compares an operand with the literal n by placing op between the operand's text and MK_INT(n),
// so op has to be a C comparison operator. With op "==" and n 5, an operand x gives
// MK_BOOL(x==MK_INT(5)). A release, if there is one, waits until the result is in r.
std::string Generator::cmp_lit(const Move_set& m, const CoreTerm& e, const Big_int& n, std::string_view op) {
  const Triple o = raw_operand(m, e);
  const std::string cmp = fill("MK_BOOL(%s%sMK_INT(%s))", {o.expr, op, n.decimal()});
  if (o.pre.empty() && o.post.empty()) return cmp;
  const std::string r = fresh();
  return fill("({%szorv %s=%s;%s%s;})", {o.pre, r, cmp, o.post, r});
}

}  // namespace zorv::C_backend
