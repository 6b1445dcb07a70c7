// Js_backend::js: a Core term in value position as one call-by-value JavaScript expression.
#include <algorithm>
#include <unordered_set>

#include "js_backend/js_backend.h"
#include "js_backend/js_runtime.h"
#include "js_backend/js_translate.h"
#include "optimiser/binding_audit.h"
#include "optimiser/host_sort.h"
#include "optimiser/js_simplify.h"
#include "optimiser/spec_recursive.h"
#include "support/failure.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::Js_backend {

void install_translation() {
  state().translation = {[](const CoreTerm& t) { return js(t); },
                         [](Sym x, const CoreTerm& rhs) { return emit_one_binding(x, rhs); }};
}

std::string emit_program(const DataEnv& denv, const CoreType& entry_type, const errors::Catalog& catalog,
                         const CoreTerm& program) {
  install_translation();
  // Recursive specialisation after the generator's simplification, its re-optimisation as
  // the closing pass (a hook already installed, a test's, is kept).
  Chain_hooks& chain = state().chain;
  if (!chain.spec_recursive)
    chain.spec_recursive = [](const std::function<CoreTerm(const CoreTerm&)>& resimplify, const CoreTerm& p) {
      Spec_recursive::Options o;
      o.post = resimplify;
      return Spec_recursive::run(p, o);
    };
  return emit_inner(&denv, entry_type, false, catalog, program);
}

CoreTerm unann(const CoreTerm& t) { return un(t); }

bool whnf(const CoreTerm& t) {
  const CoreTerm u = un(t);
  switch (u->kind.index()) {
    case 0: case 1: case 2: case 3: return true;
    default:
      return std::holds_alternative<Kind::Con>(u->kind) || std::holds_alternative<Kind::Delay>(u->kind) ||
             std::holds_alternative<Kind::Lam>(u->kind);
  }
}

int arity_of(const CoreTerm& t) { return fn_arity(t); }

bool is_effectful_local(const CoreTerm& t) {
  if (arity_of(t) != 0) return false;
  if (t->node_type) return !Binding_audit::is_pure_ty(*t->node_type);
  return !Binding_audit::syn_pure(t);
}

bool is_local_once(const CoreTerm& t) {
  const CoreTerm u = un(t);
  const auto* p = std::get_if<Kind::Prim>(&u->kind);
  if (!p || p->args.size() != 1) return false;
  const auto* b = std::get_if<Prim::Basic>(&p->prim);
  return b && b->op == Prim::Op::once && is_effectful_local(p->args[0]);
}

CoreTerm fresh_var(const CoreTerm& like, std::string& js_name) {
  std::string name = fresh();
  js_name = jsname(name);
  return make_rc<TermNode>(Kind::Var{Sym(name)}, like->span,
                           like->node_type ? std::optional<CoreType>(*like->node_type) : std::nullopt);
}

bool field_whnf(const CoreTerm& f) { return whnf(f) || (state().force_elide && Js_runtime::is_whnf(f)); }

std::string con_field(const CoreTerm& f) {
  std::string text = js(f);
  return field_whnf(f) ? text : "RT.f(" + text + ")";
}

namespace {

// Whether `body` is an arithmetic or comparison primitive whose first operand is `x`, the one
// occurrence of `x` in it: the operands are evaluated left to right, so the binding's
// right-hand side can stand there.
bool first_operand_once(Sym x, const CoreTerm& body) {
  using O = Prim::Op;
  const auto* p = std::get_if<Kind::Prim>(&un(body)->kind);
  const auto* b = p ? std::get_if<Prim::Basic>(&p->prim) : nullptr;
  if (!b || p->args.size() != 2) return false;
  switch (b->op) {
    case O::add: case O::natAdd: case O::sub: case O::mul: case O::natMul: case O::dblAdd: case O::dblSub:
    case O::dblMul: case O::eq: case O::ne: case O::lt: case O::gt: case O::le: case O::ge: break;
    default: return false;
  }
  CoreTerm a = p->args[0];
  for (;;) {
    if (const auto* f = std::get_if<Kind::Force>(&a->kind)) a = f->term;
    else if (const auto* an = std::get_if<Kind::Annot>(&a->kind)) a = an->term;
    else break;
  }
  const auto* v = std::get_if<Kind::Var>(&a->kind);
  return v && v->name == x && Js_simplify::occurs(x, body) == 1;
}

// Whether the translation of `t` only reads names and computes on constants: no function of
// the program runs while it is evaluated (a primitive may force or apply its operands, so
// those are constants).
bool inert(const CoreTerm& t, bool operand = false) {
  return std::visit(overloaded{
                        [](const Kind::IntLit&) { return true; },
                        [](const Kind::DoubleLit&) { return true; },
                        [](const Kind::CharLit&) { return true; },
                        [](const Kind::StringLit&) { return true; },
                        [&](const Kind::Var&) { return !operand; },
                        [](const Kind::Con& c) { return c.args.empty(); },
                        [](const Kind::Prim& p) {
                          for (const CoreTerm& a : p.args)
                            if (!inert(a, true)) return false;
                          return true;
                        },
                        [&](const Kind::Annot& a) { return inert(a.term, operand); },
                        [&](const Kind::Site& s) { return inert(s.term, operand); },
                        [](const auto&) { return false; },
                    },
                    t->kind);
}

std::string app(const CoreTerm& t) {
  auto [head, args] = Core::app_spine_onto({}, t);
  // A host sort of a list built front to back reads the builder's array of elements.
  if (auto b = sorted_builder(head, args); b && !state().clause_code && state().array_builders.count(b->first)) {
    std::string out = js(head) + "Arr(" + jsname(b->first.view()) + "$a(";
    for (size_t i = 0; i < b->second.size(); ++i) out += (i ? "," : "") + js(b->second[i]);
    return out + "))";
  }
  int k = known_arity(head);
  // `resume v a..` in clause code, called for its value (inside a function the clause made):
  // the resume runs the body at once (`n`) and the arguments are applied as a bounce, so that
  // a computation the body hands on (its operation for a clause that keeps its resume) has
  // them bound after it, as code that binds the function's result expects.
  if (const auto* v = std::get_if<Kind::Var>(&head->kind);
      v && args.size() >= 2 && state().clause_code && v->name == state().clause_resume) {
    std::string out = "RT.tramp({bnc:RT.f(RT.f(" + jsname(v->name.view()) + ").n(" + js(args[0]) + ")),ba:[";
    for (size_t i = 1; i < args.size(); ++i) out += (i > 1 ? "," : "") + js(args[i]);
    return out + "]})";
  }
  std::string out = js(head);
  size_t i = 0;
  // A saturated call of a worker that takes its walked structure by hand-over: the argument
  // goes into `RT.h` as the last thing evaluated before the call (every argument after it reads
  // a name or a constant), so that the callee, which empties the slot first, gets it.
  const auto* hv = std::get_if<Kind::Var>(&head->kind);
  size_t handover = handover_place(head, args, k, true);
  auto arg = [&](size_t j) {
    std::string a = js(args[j]);
    if (j == handover) return "(RT.h=" + a + ",RT.HO)";
    return a;
  };
  if (hv && k >= 2 && args.size() >= size_t(k) && state().workers.count(hv->name)) {
    out += "$w(";
    for (; i < size_t(k); ++i) out += (i ? "," : "") + arg(i);
    out += ")";
    if (state().clause_code) out = "RT.tramp(" + out + ")";
  }
  for (; i < args.size(); ++i) {
    std::string a = k > 0 && int(i) < k ? arg(i) : js(args[i]);
    out = k > 0 && int(i) < k ? out + "(" + a + ")" : "RT.f(" + out + ")(" + a + ")";
    if (state().clause_code) out = "RT.tramp(" + out + ")";
  }
  return out;
}

std::string hole(const Kind::Hole& h) {
  return std::visit(overloaded{
                        [](const Hole_failures::Silent&) { return std::string("RT.panic(ZORV_E.guard_no_match)"); },
                        [](const Hole_failures::ForeignUnavailable& f) {
                          return "RT.panic(ZORV_E.foreign_unavailable(" + jstr(f.symbol) + "))";
                        },
                        [](const Hole_failures::Undefined& u) {
                          return "RT.panic(ZORV_E.undefined_declaration(" + jstr(u.name) + "))";
                        },
                    },
                    Core::hole_failure(h.what));
}

// The operands of `t` when it is the primitive `op` or `nat_op` of two arguments.
const std::vector<CoreTerm>* prim2(const CoreTerm& t, Prim::Op op, Prim::Op nat_op) {
  const auto* p = std::get_if<Kind::Prim>(&un(t)->kind);
  if (!p || p->args.size() != 2) return nullptr;
  const auto* b = std::get_if<Prim::Basic>(&p->prim);
  return b && (b->op == op || b->op == nat_op) ? &p->args : nullptr;
}

// An operand translated and forced, as a primitive's operands are.
std::string forced_js(const CoreTerm& x) { return Js_runtime::jsforce([](const CoreTerm& y) { return js(y); }, x); }

// `z + x * y`, `x * y + z` and `z - x * y` (a sum of squares, a polynomial's step) with one
// test of the number path for both operations.
std::optional<std::string> sum_of_product(const Kind::Prim& p) {
  const auto* b = std::get_if<Prim::Basic>(&p.prim);
  if (!b || p.args.size() != 2 || (b->op != Prim::Op::add && b->op != Prim::Op::natAdd && b->op != Prim::Op::sub))
    return std::nullopt;
  const std::vector<CoreTerm>* pl = prim2(p.args[0], Prim::Op::mul, Prim::Op::natMul);
  const std::vector<CoreTerm>* pr = prim2(p.args[1], Prim::Op::mul, Prim::Op::natMul);
  if (!pl && !pr) return std::nullopt;
  // Translated left to right, as the operands are evaluated.
  auto operand = [](const CoreTerm& t, const std::vector<CoreTerm>* prod) {
    if (!prod) return Arith_operand{forced_js(t), std::nullopt};
    std::string x = forced_js((*prod)[0]);
    std::string y = forced_js((*prod)[1]);
    return Arith_operand{"", std::pair{std::move(x), std::move(y)}};
  };
  Arith_operand l = operand(p.args[0], pl);
  Arith_operand r = operand(p.args[1], pr);
  std::string text = sum_of_product_in_place(b->op != Prim::Op::sub, l, r);
  if (text.empty()) return std::nullopt;
  return text;
}

// `mod (a * b + c) m` (or `mod (a * b) m`) as one runtime call, which computes it exactly on
// Numbers when the product alone would leave the safe range (a random generator's step).
std::optional<std::string> mul_add_mod(const Kind::Prim& p) {
  const auto* b = std::get_if<Prim::Basic>(&p.prim);
  if (!b || (b->op != Prim::Op::mod && b->op != Prim::Op::natMod) || p.args.size() != 2) return std::nullopt;
  const auto& forced = forced_js;
  const std::vector<CoreTerm>* sum = prim2(p.args[0], Prim::Op::add, Prim::Op::natAdd);
  const std::vector<CoreTerm>* product = prim2(sum ? (*sum)[0] : p.args[0], Prim::Op::mul, Prim::Op::natMul);
  if (!product) return std::nullopt;
  std::string x = forced((*product)[0]);
  std::string y = forced((*product)[1]);
  std::string c = sum ? forced((*sum)[1]) : "0";
  return "RT.mulAddMod(" + x + "," + y + "," + c + "," + forced(p.args[1]) + ")";
}

// Whether the string `t` gives can hold no UTF-16 surrogate, so that its code points are its
// JavaScript length (counting them reads every unit, and first joins a concatenation into one
// string): ASCII literals, shown Ints, their concatenations, names bound to one, a case whose
// arms all are one, and saturated calls of top-level functions whose bodies are one.
bool surrogate_free(const CoreTerm& term, std::vector<Sym>& known, std::unordered_set<Sym>& open, int depth) {
  if (depth > 64) return false;
  const CoreTerm t = un(term);
  if (const auto* l = std::get_if<Kind::StringLit>(&t->kind)) {
    for (unsigned char c : l->value)
      if (c >= 0x80) return false;
    return true;
  }
  if (const auto* v = std::get_if<Kind::Var>(&t->kind)) return std::find(known.begin(), known.end(), v->name) != known.end();
  if (const auto* f = std::get_if<Kind::Force>(&t->kind)) return surrogate_free(f->term, known, open, depth + 1);
  if (const auto* p = std::get_if<Kind::Prim>(&t->kind)) {
    const auto* b = std::get_if<Prim::Basic>(&p->prim);
    if (!b) return false;
    if (b->op == Prim::Op::showInt) return true;
    return b->op == Prim::Op::strAppend && p->args.size() == 2 && surrogate_free(p->args[0], known, open, depth + 1) &&
           surrogate_free(p->args[1], known, open, depth + 1);
  }
  if (const auto* l = std::get_if<Kind::Let>(&t->kind)) {
    const bool rhs = surrogate_free(l->rhs, known, open, depth + 1);
    if (rhs) known.push_back(l->name);
    const bool body = surrogate_free(l->body, known, open, depth + 1);
    if (rhs) known.pop_back();
    return body;
  }
  if (const auto* c = std::get_if<Kind::Case>(&t->kind)) {
    for (const CaseArm& a : c->arms)
      if (!surrogate_free(a.body, known, open, depth + 1)) return false;
    return !c->arms.empty();
  }
  if (!std::holds_alternative<Kind::App>(t->kind)) return false;
  auto [head, args] = Core::app_spine_onto({}, t);
  const auto* f = std::get_if<Kind::Var>(&un(head)->kind);
  State& s = state();
  if (!f || !s.top_rhs.count(f->name) || open.count(f->name)) return false;
  if (auto memo = s.surrogate_free_fns.find(f->name); memo != s.surrogate_free_fns.end()) return memo->second;
  CoreTerm body = un(s.top_rhs.at(f->name));
  size_t params = 0;
  while (const auto* lam = std::get_if<Kind::Lam>(&body->kind)) body = un(lam->body), ++params;
  if (params != args.size()) return false;
  open.insert(f->name);
  std::vector<Sym> inner;
  const bool result = surrogate_free(body, inner, open, depth + 1);
  open.erase(f->name);
  s.surrogate_free_fns[f->name] = result;
  return result;
}

// `strLength s` of a string without surrogates: its length.
std::optional<std::string> known_length(const Kind::Prim& p) {
  const auto* b = std::get_if<Prim::Basic>(&p.prim);
  if (!b || b->op != Prim::Op::strLength || p.args.size() != 1) return std::nullopt;
  std::vector<Sym> known;
  std::unordered_set<Sym> open;
  if (!surrogate_free(p.args[0], known, open, 0)) return std::nullopt;
  return "(" + Js_runtime::jsforce([](const CoreTerm& y) { return js(y); }, p.args[0]) + ").length";
}

// `mod x y == 0` and `mod x y /= 0` (the divisibility test of a sieve) with one remainder.
std::optional<std::string> mod_zero(const Kind::Prim& p) {
  const auto* b = std::get_if<Prim::Basic>(&p.prim);
  if (!b || p.args.size() != 2 || (b->op != Prim::Op::eq && b->op != Prim::Op::natEq && b->op != Prim::Op::ne))
    return std::nullopt;
  auto zero = [](const CoreTerm& t) {
    CoreTerm u = un(t);
    if (const auto* to = std::get_if<Kind::Prim>(&u->kind); to && to->args.size() == 1) {
      const auto* c = std::get_if<Prim::Basic>(&to->prim);
      if (c && c->op == Prim::Op::toInt) u = un(to->args[0]);
    }
    const auto* l = std::get_if<Kind::IntLit>(&u->kind);
    return l && l->value.is_zero();
  };
  const int side = zero(p.args[1]) ? 0 : zero(p.args[0]) ? 1 : -1;
  if (side < 0) return std::nullopt;
  const std::vector<CoreTerm>* m = prim2(p.args[side], Prim::Op::mod, Prim::Op::natMod);
  if (!m) return std::nullopt;
  std::string text = mod_zero_test(forced_js((*m)[0]), forced_js((*m)[1]), b->op == Prim::Op::ne);
  if (text.empty()) return std::nullopt;
  return text;
}

std::string block(const std::vector<CoreBinding>& bindings, const CoreTerm& body) {
  std::string decls;
  for (const CoreBinding& b : bindings) decls += emit_one_binding(b.name, b.rhs);
  return "(()=>{" + decls + "return " + js(body) + ";})()";
}

}  // namespace

int known_arity(const CoreTerm& head) {
  const auto* v = std::get_if<Kind::Var>(&head->kind);
  if (!v) return 0;
  auto it = state().tables.arity.find(v->name);
  return it == state().tables.arity.end() ? 0 : it->second;
}

size_t handover_place(const CoreTerm& head, const std::vector<CoreTerm>& args, int k, bool inert_after) {
  const auto* v = std::get_if<Kind::Var>(&head->kind);
  if (!v || k < 1 || args.size() < size_t(k) || !state().workers.count(v->name)) return args.size();
  auto h = state().handover.find(v->name);
  if (h == state().handover.end() || h->second >= size_t(k)) return args.size();
  for (size_t j = h->second + 1; inert_after && j < size_t(k); ++j)
    if (!inert(args[j])) return args.size();
  if (const auto* x = std::get_if<Kind::Var>(&un(args[h->second])->kind)) {
    auto r = state().name_reads.find(x->name);
    if ((r != state().name_reads.end() && r->second > 1) || state().handed_parts.count(x->name)) return args.size();
  }
  return h->second;
}

std::optional<std::string> handover_return(const CoreTerm& t) {
  if (!std::holds_alternative<Kind::App>(t->kind)) return std::nullopt;
  auto [head, args] = Core::app_spine_onto({}, t);
  int k = known_arity(head);
  // Handed over in place already, or not a call that hands over.
  if (handover_place(head, args, k, true) < args.size() || handover_place(head, args, k, false) == args.size())
    return std::nullopt;
  // The arguments in order into constants, then the call, which hands over the one it may now
  // that every argument after it reads a name.
  std::string out = "{";
  std::vector<CoreTerm> named;
  for (const CoreTerm& a : args) {
    std::string n;
    named.push_back(fresh_var(a, n));
    out += "const " + n + "=" + js(a) + ";";
  }
  return out + "return " + js(apply_all(t, head, named, 0)) + ";}";
}

std::string js(const CoreTerm& t) {
  Core::check_depth(t->span);
  return std::visit(
      overloaded{
          [](const Kind::IntLit& l) { return js_int_lit(l.value); },
          [](const Kind::DoubleLit& l) { return js_dbl_lit(l.value); },
          [](const Kind::CharLit& l) { return std::to_string(l.code_point); },
          [](const Kind::StringLit& l) { return jstr(l.value); },
          [](const Kind::Var& v) {
            if (std::optional<std::string_view> m = Host_sort::runtime_member(v.name.view())) return std::string(*m);
            return jsname(v.name.view());
          },
          [](const Kind::Known& k) -> std::string { Core::ref_after_typing(k.name); },
          [&](const Kind::Con& c) {
            std::vector<std::string> fields;
            for (const CoreTerm& a : c.args) fields.push_back(con_field(a));
            if (auto r = reused_cell(t, fields)) return *r;
            return con_js(c.key.view(), fields);
          },
          [](const Kind::Delay& d) { return "{th:()=>(" + js(d.term) + "),m:false,v:0}"; },
          [](const Kind::Force& f) { return "RT.f(" + js(f.term) + ")"; },
          [&](const Kind::App&) { return app(t); },
          [](const Kind::Lam& l) {
            // A local function of a clause that waits for its resume's value is cut into binds
            // as the function the clause returns: it gives back the computation its resumed
            // body hands on, for the code that calls it to bind.
            std::optional<std::string> awaits = awaiting_body(l.body);
            std::string body = awaits ? *awaits : js(l.body);
            return "((" + binder(l.binder.name.view()) + ")=>(" + body + "))";
          },
          [](const Kind::Let& l) {
            // `let x = e in x + y`, x used there only: e in place, evaluated first as before,
            // with no function made and called for the binding.
            if (first_operand_once(l.name, l.body)) return js(Js_simplify::subst(l.name, l.rhs, l.body));
            std::string rhs = js(l.rhs);
            std::string body = js(l.body);
            return "((" + binder(l.name.view()) + ")=>(" + body + "))(" + rhs + ")";
          },
          [](const Kind::LetRec& r) { return block(r.bindings, r.body); },
          [](const Kind::LetTop& lt) {
            std::vector<CoreBinding> all;
            for (const BindingGroup& g : lt.groups) all.insert(all.end(), g.bindings.begin(), g.bindings.end());
            return block(all, lt.body);
          },
          [](const Kind::Prim& p) {
            if (auto fused = mul_add_mod(p)) return *fused;
            if (auto test = mod_zero(p)) return *test;
            if (auto sum = sum_of_product(p)) return *sum;
            if (auto n = known_length(p)) return *n;
            std::vector<std::string> args;
            args.reserve(p.args.size());
            for (const CoreTerm& a : p.args) args.push_back(forced_js(a));
            return prim_js(p.prim, args);
          },
          [](const Kind::Case& c) { return js_case(c.scrutinee, c.arms); },
          [](const Kind::CaseMulti& c) { return js_case_multi(c.scrutinees, c.rows); },
          [](const Kind::Handle& h) {
            return js_handle({}, h.body, h.clauses, h.value ? std::optional<ValueClause>(*h.value) : std::nullopt);
          },
          [](const Kind::Annot& a) { return js(a.term); },
          [](const Kind::Site& s) { return js(s.term); },
          [](const Kind::DictHole&) -> std::string {
            throw InternalError("js_backend: unresolved DictHole reached the backend");
          },
          [](const Kind::Hole& h) { return hole(h); },
          [](const Kind::Do& d) { return js_effseq(d.stmts); },
      },
      t->kind);
}

}  // namespace zorv::Js_backend
