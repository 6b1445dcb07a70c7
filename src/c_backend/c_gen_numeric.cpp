// Double and fixed-width expressions: arithmetic on C doubles and on canonical uint64_t words
// instead of runtime calls on boxed values. A triple is (set-up, raw expression, clean-up);
// the roots box a primitive's raw result once, or feed raw operands to a consumer.
#include <algorithm>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "optimiser/js_simplify.h"

namespace zorv::C_backend {

namespace {

using Prim::Op;

// Empty for the fixed-width primitives and Wrap, which are separate alternatives of the variant
// and are recognised by type in cc_fix.
std::optional<Op> basic_op(const CorePrim& p) {
  if (const auto* b = std::get_if<Prim::Basic>(&p)) return b->op;
  return std::nullopt;
}

// The C operator of the two-operand Double operations.
const char* dbl_op2(Op op) {
  // The null result doubles as the membership test: dbl_producer and cc_dbl both ask this function
  // whether an operation is a two-operand one, so a case added here changes both.
  switch (op) {
    case Op::dblAdd: return "+";
    case Op::dblSub: return "-";
    case Op::dblMul: return "*";
    case Op::dblDiv: return "/";
    default: return nullptr;
  }
}

// The C library function of the one-argument Double functions.
const char* dbl_fun1(Op op) {
  switch (op) {
    case Op::dblSqrt: return "sqrt";
    case Op::dblExp: return "exp";
    case Op::dblLn: return "log";
    case Op::dblSin: return "sin";
    case Op::dblCos: return "cos";
    case Op::dblTan: return "tan";
    default: return nullptr;
  }
}

// (C function, name given to zorv_dbl2int) of the rounding primitives.
std::optional<std::pair<const char*, const char*>> dbl_round(Op op) {
  // The two names differ for ceil and trunc, so the pair cannot be reduced to one string. C's
  // round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  switch (op) {
    case Op::round: return std::pair{"round", "round"};
    case Op::floor: return std::pair{"floor", "floor"};
    case Op::ceiling: return std::pair{"ceil", "ceiling"};
    case Op::truncate: return std::pair{"trunc", "truncate"};
    default: return std::nullopt;
  }
}

// The Double primitives whose raw result cc_dbl computes.
bool dbl_producer(Op op) { return dbl_op2(op) || dbl_fun1(op) || op == Op::dblNeg || op == Op::dblPow || op == Op::toDouble; }

// Removes delays, where strip_af removes forces. It serves only the evaluatedness test on a Bool
// scrutinee; the term that gets compiled keeps its delays.
CoreTerm strip_ad(const CoreTerm& t) {
  CoreTerm e = t;
  for (;;) {
    if (const auto* a = std::get_if<Kind::Annot>(&e->kind)) e = a->term;
    else if (const auto* d = std::get_if<Kind::Delay>(&e->kind)) e = d->term;
    else return e;
  }
}

// The first arm that serves for the constructor: a wildcard, or that constructor bare.
const CaseArm* branch_of(std::string_view con, const std::vector<CaseArm>& arms) {
  // Arms are tried in source order, so an early wildcard wins over a later exact match. With the
  // arms False, _ the name "True" gets the wildcard and "False" the first arm. The pointer is into
  // the given vector and lasts no longer than it.
  for (const CaseArm& a : arms) {
    if (std::holds_alternative<Pat::Wild>(a.pattern->desc)) return &a;
    if (const auto* c = std::get_if<Pat::Con>(&a.pattern->desc); c && c->key.view() == con && c->args.empty())
      return &a;
  }
  return nullptr;
}

bool tests_bool(const CaseArm& a) {
  const auto* c = std::get_if<Pat::Con>(&a.pattern->desc);
  return c && c->args.empty() && (c->key.view() == "True" || c->key.view() == "False");
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + texts[i];
  return out;
}

// Annotations and forces removed: whatever a raw compiler computes is evaluated (a lane
// variable, a primitive's result, a worker's result), and a boxed operand it falls back to is
// forced by the operand compilers, so a force around a lane value never boxes it to force it.
CoreTerm strip_af(const CoreTerm& t) {
  // The loop takes off annotations and forces in whatever order they are nested, and stops at the
  // first other node.
  CoreTerm e = t;
  for (;;) {
    if (const auto* a = std::get_if<Kind::Annot>(&e->kind)) e = a->term;
    else if (const auto* f = std::get_if<Kind::Force>(&e->kind)) e = f->term;
    else return e;
  }
}

}  // namespace

const char* Generator::dbl_cmp_op(Prim::Op op) {
  switch (op) {
    case Op::dblEq: return "==";
    case Op::dblNe: return "!=";
    case Op::dblLt: return "<";
    case Op::dblGt: return ">";
    case Op::dblLe: return "<=";
    case Op::dblGe: return ">=";
    default: return nullptr;
  }
}

// The value is stored before the clean-up runs, since the clean-up may release what the value's
// expression reads. Set-up "A;", value "v" and clean-up "B;" give "({A;zorv t=v;B;t;})". With
// neither part the text is returned as it is, without a temporary.
std::string Generator::seal(const std::string& pre, const std::string& value, const std::string& post) {
  if (pre.empty() && post.empty()) return value;
  const std::string t = fresh();
  return fill("({%szorv %s=%s;%s%s;})", {pre, t, value, post, t});
}

// The expression is still a boxed zorv: callers unbox it with DBLV or zorv_fix_pat64. Only under
// reference counting can it carry set-up and clean-up text.
Triple Generator::raw_operand(const Move_set& m, const CoreTerm& t) {
  if (sw.rc_mode) return prim_operand(m, t);
  return {"", prim_arg(m, t), ""};
}

Prim_args Generator::raw_in_order(std::vector<Triple> ops, const std::vector<CoreTerm>& args,
                                  const std::vector<const char*>& ctypes) {
  // The operands, their terms and their C types are parallel vectors; a shorter args or ctypes
  // would be read past its end.
  std::vector<bool> certain;
  for (const CoreTerm& a : args) certain.push_back(certain_arg(a, true));
  // C leaves the evaluation order of operands and call arguments open. A single uncertain operand
  // has nothing to change places with, but from two on each uncertain one is computed into a
  // temporary, left to right. For uncertain, certain, uncertain the first and third get
  // temporaries and the middle one stays inline.
  const bool in_order = std::count(certain.begin(), certain.end(), false) >= 2;
  Prim_args out;
  for (size_t i = 0; i < ops.size(); ++i) {
    out.pre += ops[i].pre;
    if (in_order && !certain[i]) {
      const std::string t = fresh();
      fill_to(out.pre, "%s %s=%s;", {ctypes[i], t, ops[i].expr});
      ops[i].expr = t;
    }
    out.texts.push_back(std::move(ops[i].expr));
    // Clean-ups are collected apart, so that they run only after the combined expression has read
    // every operand.
    out.post += ops[i].post;
  }
  return out;
}

// Calls the unboxed worker of a top-level function, provided that the call is saturated and the
// worker returns exactly this lane. A function of arity 2 given one or three arguments is refused,
// and the caller then compiles the call boxed.
std::optional<Triple> Generator::raw_worker_call(const Move_set& m, const CoreTerm& t, const Lane& lane) {
  auto [head, args] = Core::app_spine_onto({}, t);
  const auto* f = std::get_if<Kind::Var>(&head->kind);
  if (!f) return std::nullopt;
  auto ar = top_arity.find(f->name);
  std::optional<Worker> w = worker_of(f->name);
  if (ar == top_arity.end() || ar->second < 1 || static_cast<size_t>(ar->second) != args.size() || !w ||
      w->result != std::optional<Lane>(lane))
    return std::nullopt;
  auto [pre, texts] = worker_call_parts(m, f->name, w->params, args);
  const std::string r = fresh();
  // The call is made in the set-up and its result kept in a local, so the returned expression is a
  // bare name that may be moved or repeated without calling again.
  return Triple{fill("%s%s %s=w%s(%s);", {pre, lane.dbl ? "double" : "uint64_t", r, cname_of(f->name), joined(texts)}),
                r, ""};
}

// ---- Double -----------------------------------------------------------------------------------

Triple Generator::cc_dbl(const Move_set& m, const CoreTerm& t0) {
  Core::check_depth(t0->span);
  const CoreTerm t = strip_af(t0);
  // The way out for every form without a raw translation: compile it boxed, then read the double.
  // The clean-up stays separate because the box must outlive the DBLV read.
  auto fallback = [&] {
    Triple o = raw_operand(m, t);
    return Triple{o.pre, fill("DBLV(%s)", {o.expr}), o.post};
  };
  if (const auto* d = std::get_if<Kind::DoubleLit>(&t->kind)) return {"", C_emit::dbl_lit(d->value), ""};
  if (const auto* x = std::get_if<Kind::Var>(&t->kind)) {
    // A name in dbl_locals is already a C double, and DBLV must not be applied to it; any other
    // variable is boxed.
    if (dbl_locals.count(x->name)) return {"", cname_of(x->name), ""};
    return fallback();
  }
  if (std::holds_alternative<Kind::App>(t->kind)) {
    if (auto call = raw_worker_call(m, t, Lane{true})) return *call;
    return fallback();
  }
  if (const auto lp = single_let(t)) {
    if (!dbl_lane_chain(t)) return fallback();
    // The chain is walked by a loop, its set-ups appended to one text: a chain of n lets is
    // not copied once per let. Each name is in a lane for the rest of the chain.
    std::string pre;
    std::vector<Sym> added;
    CoreTerm cur = t;
    for (std::optional<Generator::Let_parts> l = lp; l; l = single_let(cur)) {
      // The first link was tested above, later ones are tested here. If the chain test fails
      // midway, the remainder goes to cc_dbl below and is compiled boxed there, while the lets
      // already walked stay raw.
      if (cur.get() != t.get() && !dbl_lane_chain(cur)) break;
      Triple r = cc_dbl(m, *l->rhs);
      // The right-hand side's clean-up can follow at once, because the double is a copy that holds
      // no reference. With x and y raw, let a = x*y in let b = a+x in a*b gives the set-up "double
      // a=(x * y);double b=(a + x);" and the expression "(a * b)", name mangling aside.
      fill_to(pre, "%sdouble %s=%s;%s", {r.pre, cname_of(l->name), r.expr, r.post});
      // Only names that were not yet in the set are recorded, so the erase below leaves an
      // enclosing chain's entry in place.
      if (dbl_locals.insert(l->name).second) added.push_back(l->name);
      cur = strip_af(*l->body);
    }
    Triple b = cc_dbl(m, cur);
    for (Sym x : added) dbl_locals.erase(x);
    return {pre + b.pre, b.expr, b.post};
  }
  const auto* p = std::get_if<Kind::Prim>(&t->kind);
  const std::optional<Op> op = p ? basic_op(p->prim) : std::nullopt;
  if (!op) return fallback();
  const auto& args = p->args;
  auto two = [&](const char* form) {
    Prim_args r = raw_in_order({cc_dbl(m, args[0]), cc_dbl(m, args[1])}, args, {"double", "double"});
    return Triple{r.pre, fill(form, {r.texts[0], r.texts[1]}), r.post};
  };
  // The parentheses keep the grouping of the Core term once the text becomes an operand itself:
  // a-(b-c) stays "(a - (b - c))".
  if (const char* o = dbl_op2(*op); o && args.size() == 2) return two((std::string("(%s ") + o + " %s)").c_str());
  if (*op == Op::dblPow && args.size() == 2) return two("pow(%s,%s)");
  if (*op == Op::dblNeg && args.size() == 1) {
    Triple a = cc_dbl(m, args[0]);
    // The blank after the minus keeps an operand that begins with a minus sign from fusing with it
    // into C's decrement operator.
    return {a.pre, fill("(- %s)", {a.expr}), a.post};
  }
  if (const char* fn = dbl_fun1(*op); fn && args.size() == 1) {
    Triple a = cc_dbl(m, args[0]);
    return {a.pre, fill("%s(%s)", {fn, a.expr}), a.post};
  }
  if (*op == Op::toDouble && args.size() == 1) {
    if (auto v = lane_site(args[0])) return {"", fill("(double)(%s)", {*v}), ""};
    Triple o = raw_operand(m, args[0]);
    const std::string r = fresh();
    // The operand appears three times in the conversion, so it is named first and evaluated once.
    // Small integers are cast directly, and the others go through the runtime.
    return {fill("%szorv %s=%s;", {o.pre, r, o.expr}), fill("(IS_INT(%s)?(double)GET_INT(%s):zorv_big2dbl(%s))", {r, r, r}),
            o.post};
  }
  if (*op == Op::ratToDouble && args.size() == 2) {
    // A decimal literal: the nearest double, rounded as the interpreter rounds it.
    std::optional<Big_int> n = Js_simplify::eval_int(args[0]), d = Js_simplify::eval_int(args[1]);
    // Folding needs both parts known at compile time; otherwise the division is left to the
    // runtime on boxed integers.
    if (n && d) return {"", C_emit::dbl_lit(Js_simplify::rat_to_double(*n, *d)), ""};
    Prim_args r = raw_in_order({raw_operand(m, args[0]), raw_operand(m, args[1])}, args, {"zorv", "zorv"});
    return {r.pre, fill("zorv_rat2dbl(%s,%s)", {r.texts[0], r.texts[1]}), r.post};
  }
  return fallback();
}

// An empty result tells the caller that the primitive has no raw form here. Since p and args are
// read beside t, they must be t's own primitive and arguments. For x*y+z only the sum is boxed;
// the product stays a C double.
std::optional<std::string> Generator::cc_dbl_root(const Move_set& m, const CoreTerm& t, const CorePrim& p,
                                                  const std::vector<CoreTerm>& args) {
  const std::optional<Op> op = basic_op(p);
  if (!op) return std::nullopt;
  if (dbl_producer(*op)) {
    Triple d = cc_dbl(m, t);
    return seal(d.pre, fill("zorv_dbl(%s)", {d.expr}), d.post);
  }
  // The consumers: each argument raw, in order, then the row's text.
  auto raw_args = [&](size_t n, const char* arity_error, auto text) {
    // A consumer with the wrong number of arguments is reported as a failure, whereas cc_dbl falls
    // back to boxed code.
    if (args.size() != n) spike_fail(arity_error);
    std::vector<Triple> ops;
    for (const CoreTerm& a : args) ops.push_back(cc_dbl(m, a));
    Prim_args r = raw_in_order(std::move(ops), args, std::vector<const char*>(n, "double"));
    return seal(r.pre, text(r.texts), r.post);
  };
  if (const char* cmp = dbl_cmp_op(*op))
    return raw_args(2, "dbl lane cmp arity",
                    [&](const auto& e) { return fill("MK_BOOL(%s %s %s)", {e[0], cmp, e[1]}); });
  if (auto r = dbl_round(*op))
    return raw_args(1, "dbl lane round arity", [&](const auto& e) {
      return fill("zorv_dbl2int(%s(%s),\"%s\")", {r->first, e[0], r->second});
    });
  if (*op == Op::dblCmp)
    return raw_args(2, "dbl lane cmp3 arity", [&](const auto& e) {
      // Each operand is read up to twice, so both are named first. The result is S_EQ when neither
      // comparison holds, which includes a NaN operand.
      return fill("({double _x=%s,_y=%s; _x<_y?S_LT:(_x>_y?S_GT:S_EQ);})", {e[0], e[1]});
    });
  if (*op == Op::showDouble)
    return raw_args(1, "dbl lane show arity", [&](const auto& e) { return fill("zorv_dbl_g(%s)", {e[0]}); });
  if (*op == Op::doubleShortest)
    return raw_args(1, "dbl lane shortest arity",
                    [&](const auto& e) { return fill("zorv_dbl_shortest(%s)", {e[0]}); });
  return std::nullopt;
}

// ---- fixed width ------------------------------------------------------------------------------

Triple Generator::cc_fix(const Move_set& m, const Lane& k, const CoreTerm& t0) {
  Core::check_depth(t0->span);
  const CoreTerm t = strip_af(t0);
  const std::string w = num(k.width), s = k.is_signed ? "1" : "0";
  // Arithmetic on uint64_t already wraps at 64 bits, so only narrower kinds need reducing. At
  // width 8, 200 + 100 leaves 300 in the word, which must be brought back into the kind before
  // anything else reads it.
  auto canon = [&](const std::string& x) {
    return k.width >= 64 ? x : fill("zorv_fix_canon(%s,%d,%d)", {x, w, s});
  };
  auto fallback = [&] {
    Triple o = raw_operand(m, t);
    return Triple{o.pre, canon(fill("zorv_fix_pat64(%s)", {o.expr})), o.post};
  };
  if (const auto* x = std::get_if<Kind::Var>(&t->kind)) {
    // The kind must match as well as the name, because the canonical word depends on width and
    // signedness.
    auto f = fix_locals.find(x->name);
    if (f != fix_locals.end() && f->second == k) return {"", cname_of(x->name), ""};
    return fallback();
  }
  if (std::holds_alternative<Kind::App>(t->kind)) {
    if (auto call = raw_worker_call(m, t, k)) return *call;
    return fallback();
  }
  if (single_let(t)) {
    // Walked by a loop as in cc_dbl. A right-hand side that may be held raw, in its own kind,
    // is a uint64_t local; any other stays boxed (released after the value under reference
    // counting, innermost first).
    std::string pre, releases;
    std::vector<std::pair<Sym, std::optional<Lane>>> saved;
    CoreTerm cur = t;
    for (std::optional<Generator::Let_parts> l = single_let(cur); l; l = single_let(cur)) {
      const std::string c = cname_of(l->name);
      // The local is held in the kind of its own right-hand side, which may differ from the kind k
      // of the whole chain.
      if (std::optional<Lane> k2 = fix_rhs_electable(*l->rhs)) {
        Triple r = cc_fix(m, *k2, *l->rhs);
        fill_to(pre, "%suint64_t %s=%s;%s", {r.pre, c, r.expr, r.post});
        auto before = fix_locals.find(l->name);
        // The map holds one kind per name, so the entry this let shadows is kept for restoring
        // after the body.
        saved.emplace_back(l->name, before == fix_locals.end() ? std::nullopt : std::optional<Lane>(before->second));
        fix_locals[l->name] = *k2;
      } else {
        fill_to(pre, "zorv %s=%s;", {c, cc(m, *l->rhs)});
        if (sw.rc_mode) releases = dec(c) + releases;
      }
      cur = strip_af(*l->body);
    }
    Triple b = cc_fix(m, k, cur);
    // Restored backwards because a chain may bind one name twice. If x was 8 bits wide outside and
    // is bound at 16 and then 32, the saved kinds are 8 and 16; undoing them in reverse ends on 8.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second) fix_locals[it->first] = *it->second;
      else fix_locals.erase(it->first);
    }
    // The releases come last: the final expression and its clean-up may still use the boxed
    // locals.
    return {pre + b.pre, b.expr, b.post + releases};
  }
  if (const auto* c = std::get_if<Kind::Case>(&t->kind)) {
    const CaseArm* yes = branch_of("True", c->arms);
    const CaseArm* no = branch_of("False", c->arms);
    // The chain test admits any case whose arms bind nothing: one over another type than
    // Bool (an arm of another constructor or literal) is compiled boxed and read, as any
    // other form, so that a wildcard arm never stands for an arm it follows.
    const bool bool_shape = std::all_of(c->arms.begin(), c->arms.end(), [](const CaseArm& a) {
      return std::holds_alternative<Pat::Wild>(a.pattern->desc) || tests_bool(a);
    });
    if (!bool_shape) return fallback();
    if (!yes || !no) spike_fail("cc_fix Case shape drifted (fix_chain_ok admitted it)");
    Triple sc = raw_operand(m, c->scrutinee);
    // The scrutinee's release is dropped only if an arm names True or False, which shows that it
    // is a Bool, and whnf_expr accepts the term. With wildcards alone its type is unknown, and the
    // release stays.
    if (sw.rc_bool_scrut_elide_on && !sc.post.empty() &&
        std::any_of(c->arms.begin(), c->arms.end(), tests_bool) &&
        whnf_expr([this](Sym f) { return known(f); }, strip_ad(c->scrutinee)))
      sc.post.clear();
    Triple a = cc_fix(m, k, yes->body);
    Triple b = cc_fix(m, k, no->body);
    const std::string r = fresh();
    // Each arm's set-up and clean-up stay inside its own branch, so only the chosen arm runs;
    // passing them up in the triple would run both. The word is copied into the result variable
    // before the arm's and the scrutinee's clean-ups, and the outer triple therefore has none.
    return {"",
            fill("({%szorv %s_c=%s;uint64_t %s;if(%s_c==S_True){%s%s=%s;%s}else{%s%s=%s;%s}%s%s;})",
                 {sc.pre, r, sc.expr, r, r, a.pre, r, a.expr, a.post, b.pre, r, b.expr, b.post, sc.post, r}),
            ""};
  }
  const auto* p = std::get_if<Kind::Prim>(&t->kind);
  if (!p) return fallback();
  auto own = fix_prim_kind(p->prim);
  // A primitive of another kind would yield a word canonical for that kind, so it is compiled
  // boxed and converted. The empty case is tested first, as own is dereferenced after it.
  if (!own || Lane{false, own->first, own->second} != k) return fallback();
  const auto& args = p->args;
  const CorePrim& q = p->prim;
  // Both operands raw in the kind, in order (see raw_in_order).
  auto both = [&] { return raw_in_order({cc_fix(m, k, args[0]), cc_fix(m, k, args[1])}, args, {"uint64_t", "uint64_t"}); };
  auto two = [&](const char* op) {
    Prim_args r = both();
    return Triple{r.pre, canon(fill("(%s %s %s)", {r.texts[0], op, r.texts[1]})), r.post};
  };
  if (std::holds_alternative<Prim::Wrap>(q) && args.size() == 1) {
    // The operand of Wrap is not itself of kind k, so it is compiled boxed and not through cc_fix;
    // its bit pattern is then reduced to the kind.
    Triple o = raw_operand(m, args[0]);
    return {o.pre, canon(fill("zorv_fix_pat64(%s)", {o.expr})), o.post};
  }
  if (args.size() == 2) {
    // One unsigned operation serves signed kinds too, since the low bits of a sum, difference or
    // product do not depend on signedness, and unsigned overflow is defined in C. At width 8, -1 +
    // 2 is 0xFF + 0x02, whose low byte is 1.
    if (std::holds_alternative<Prim::FixAdd>(q)) return two("+");
    if (std::holds_alternative<Prim::FixSub>(q)) return two("-");
    if (std::holds_alternative<Prim::FixMul>(q)) return two("*");
    if (std::holds_alternative<Prim::FixAnd>(q)) return two("&");
    if (std::holds_alternative<Prim::FixOr>(q)) return two("|");
    if (std::holds_alternative<Prim::FixXor>(q)) return two("^");
    // Quotient and remainder do depend on signedness, so these go to runtime functions that are
    // given the width and sign flag. Their result is used without a further reduction.
    if (std::holds_alternative<Prim::FixDiv>(q) || std::holds_alternative<Prim::FixMod>(q)) {
      Prim_args r = both();
      const char* fn = std::holds_alternative<Prim::FixDiv>(q) ? "zorv_fix_div_p" : "zorv_fix_mod_p";
      return {r.pre, fill("%s(%s,%s,%d,%d)", {fn, r.texts[0], r.texts[1], w, s}), r.post};
    }
    if (std::holds_alternative<Prim::FixShl>(q) || std::holds_alternative<Prim::FixShr>(q)) {
      // The amount stays a boxed Int: the runtime checks it against the width.
      Prim_args o = raw_in_order({cc_fix(m, k, args[0]), raw_operand(m, args[1])}, args, {"uint64_t", "zorv"});
      const std::string r = fresh();
      const char* fn = std::holds_alternative<Prim::FixShl>(q) ? "zorv_fix_shl_p" : "zorv_fix_shr_p";
      // The amount's clean-up follows the call, so the boxed value is still held while the runtime
      // reads it.
      return {fill("%szorv %s=%s;", {o.pre, r, o.texts[1]}), fill("%s(%s,%s,%d,%d)", {fn, o.texts[0], r, w, s}),
              o.post};
    }
  }
  if (args.size() == 1) {
    if (std::holds_alternative<Prim::FixNeg>(q)) {
      Triple a = cc_fix(m, k, args[0]);
      // Subtracting from an unsigned zero wraps instead of overflowing. At width 8, negating 1
      // sets all 64 bits, and the reduction makes that the kind's own word.
      return {a.pre, canon(fill("((uint64_t)0 - %s)", {a.expr})), a.post};
    }
    if (std::holds_alternative<Prim::FixComplement>(q)) {
      Triple a = cc_fix(m, k, args[0]);
      // The complement also flips the bits above the width: at width 8, 0x0F becomes a word with
      // all its upper bits set, hence the reduction.
      return {a.pre, canon(fill("(~%s)", {a.expr})), a.post};
    }
  }
  return fallback();
}

std::optional<std::string> Generator::cc_fix_root(const Move_set& m, const CoreTerm& t, const CorePrim& p,
                                                  const std::vector<CoreTerm>& args) {
  (void)args;
  // With the switch off, every fixed-width primitive is left to the caller's boxed code. Wrap is
  // left to it in either case, although cc_fix can compile one as an operand.
  if (!sw.fix_lane_on) return std::nullopt;
  const bool arithmetic = std::holds_alternative<Prim::FixAdd>(p) || std::holds_alternative<Prim::FixSub>(p) ||
                          std::holds_alternative<Prim::FixMul>(p) || std::holds_alternative<Prim::FixNeg>(p) ||
                          std::holds_alternative<Prim::FixAnd>(p) || std::holds_alternative<Prim::FixOr>(p) ||
                          std::holds_alternative<Prim::FixXor>(p) || std::holds_alternative<Prim::FixComplement>(p) ||
                          std::holds_alternative<Prim::FixShl>(p) || std::holds_alternative<Prim::FixShr>(p) ||
                          std::holds_alternative<Prim::FixDiv>(p) || std::holds_alternative<Prim::FixMod>(p);
  if (!arithmetic) return std::nullopt;
  auto own = fix_prim_kind(p);
  // Relies on fix_prim_kind knowing every primitive in the list above, as the result is not
  // tested. A primitive added to the list needs a kind there too.
  const Lane k{false, own->first, own->second};
  Triple d = cc_fix(m, k, t);
  // Boxing happens once, at the root; nested operations of the same kind pass plain words between
  // them.
  return seal(d.pre, fill("zorv_fix_box64(%s,%d)", {d.expr, k.is_signed ? "1" : "0"}), d.post);
}

}  // namespace zorv::C_backend
