// Js_backend: handlers as calls of the runtime's engine RT.handle, their clause objects, and
// the test for a visible call of a resume binder.
//
// A clause that returns a function of a state (`put v -> \st -> resume Unit v`) has every
// operation call the next clause's function from inside the previous one. So that such a
// handler runs in constant host stack, clause code follows a bounce protocol: the function
// a clause returns ends its tail call by returning a bounce {bnc, ba} instead of making it,
// every other call in clause code goes through RT.tramp, and the runtime wraps a function
// that leaves the handler so that its callers trampoline. No bounce reaches other code.
#include "core/core_children.h"
#include "core/resume_await.h"
#include "js_backend/js_backend.h"
#include "js_backend/js_runtime.h"
#include "js_backend/js_translate.h"
#include "support/guard.h"
#include "support/overloaded.h"

namespace zorv::Js_backend {

namespace {

// The clause function's parameter: a name no Core name mangles to.
const char* const args_param = "$_a";

struct Clause_code_guard {
  explicit Clause_code_guard(Sym resume) : resume_name(state().clause_resume, resume) {}
  Restore<bool> clause_code{state().clause_code, true};
  Restore<bool> first_class{state().resume_first_class, false};
  Restore<Sym> resume_name;
};

// The body of a function a clause returns, when it waits for the value of the resume it
// makes (`\s -> let r = resume s (s + 1) in r * 2`): the resumed body may stop at an operation
// of an enclosing handler, so the code after the resume is cut into an RT.bind chain, and the
// resume runs the body at once (`n`), handing back its value or the operation.
std::string awaiting(Sym resume, const CoreTerm& body) {
  Restore<bool> first_class(state().resume_first_class, true);
  return jsq({resume}, body);
}

std::string bouncing(Sym resume, const CoreTerm& t);

// The resume call in tail position of `t` (`resume a b`, or `(resume a) b` under forces and
// annotations): its arguments, or none.
std::vector<CoreTerm> tail_resume_args(Sym resume, const CoreTerm& t) {
  const CoreTerm u = un(t);
  if (!std::holds_alternative<Kind::App>(u->kind)) return {};
  auto [head, args] = Core::app_spine_onto({}, u);
  if (args.size() == 1) {
    CoreTerm h = head;
    for (;;) {
      if (const auto* a = std::get_if<Kind::Annot>(&h->kind)) h = a->term;
      else if (const auto* f = std::get_if<Kind::Force>(&h->kind)) h = f->term;
      else break;
    }
    if (const auto* ha = std::get_if<Kind::App>(&h->kind)) head = ha->fn, args.insert(args.begin(), ha->arg);
  }
  const auto* hv = std::get_if<Kind::Var>(&un(head)->kind);
  if (!hv || hv->name != resume) return {};
  return args;
}

// Whether the code of a function a clause returns ends (through lets and case arms) in a
// block that calls the resume (`\s -> r <- resume s (s + 1); emit r; r * 2`): the block runs
// the call as a computation, so the resume must hand back an operation the resumed body
// performs for an enclosing handler (`n`) rather than throw it past the handler, which has
// returned by the time the function is called.
bool block_resumes(Sym resume, const CoreTerm& t) {
  const CoreTerm u = un(t);
  return std::visit(overloaded{
                        [&](const Kind::Do&) { return vis_resume({resume}, u); },
                        [&](const Kind::Let& l) { return block_resumes(resume, l.body); },
                        [&](const Kind::Case& c) {
                          for (const CaseArm& a : c.arms)
                            if (block_resumes(resume, a.body)) return true;
                          return false;
                        },
                        [&](const Kind::CaseMulti& c) {
                          for (const CaseRow& r : c.rows)
                            if (block_resumes(resume, r.body)) return true;
                          return false;
                        },
                        [](const auto&) { return false; },
                    },
                    u->kind);
}

// A body in tail position of a function a clause returns: a call becomes a bounce. A resume
// given the state (`resume v st`) resumes through `n`, so that an operation the body performs
// for an enclosing handler travels on as the bounce's computation.
std::string bounce_tail(Sym resume, const CoreTerm& t) {
  const CoreTerm u = un(t);
  if (std::holds_alternative<Kind::App>(u->kind)) {
    if (std::vector<CoreTerm> ra = tail_resume_args(resume, u); ra.size() >= 2) {
      // The resumed body's computation is bounced with every further argument, so that an
      // operation it stops at for an enclosing handler is bound before they are applied.
      std::string out = "{bnc:RT.f(" + jsname(resume.view()) + ".n(" + js(ra[0]) + ")),ba:[";
      for (size_t i = 1; i < ra.size(); ++i) out += (i > 1 ? "," : "") + js(ra[i]);
      return out + "]}";
    }
    auto [head, args] = Core::app_spine_onto({}, u);
    CoreTerm fn = head;
    for (size_t i = 0; i + 1 < args.size(); ++i) fn = make_rc<TermNode>(Kind::App{fn, args[i]}, u->span);
    const std::string f = js(fn);
    return "{bnc:RT.f(" + f + "),ba:[" + js(args.back()) + "]}";
  }
  return std::visit(overloaded{
                        [&](const Kind::Lam&) { return bouncing(resume, u); },
                        [&](const Kind::Let& l) {
                          std::string rhs = js(l.rhs);
                          std::string body = bounce_tail(resume, l.body);
                          return "((" + binder(l.name.view()) + ")=>(" + body + "))(" + rhs + ")";
                        },
                        [&](const Kind::Case& c) {
                          return js_case_gen([&](const CoreTerm& b) { return bounce_tail(resume, b); }, c.scrutinee,
                                             c.arms);
                        },
                        [&](const Kind::CaseMulti& c) {
                          return js_case_multi_gen([&](const CoreTerm& b) { return bounce_tail(resume, b); },
                                                   c.scrutinees, c.rows);
                        },
                        [&](const auto&) { return js(u); },
                    },
                    u->kind);
}

bool waits_for(Sym resume, const CoreTerm& body) {
  return Core::awaits_resume({resume}, body) || block_resumes(resume, body);
}

// A clause's result: the functions it returns (through lets and case arms) bounce.
std::string bouncing(Sym resume, const CoreTerm& t) {
  const CoreTerm u = un(t);
  return std::visit(overloaded{
                        [&](const Kind::Lam& l) {
                          std::string body = waits_for(resume, l.body) ? awaiting(resume, l.body) : bounce_tail(resume, l.body);
                          return "((" + binder(l.binder.name.view()) + ")=>(" + body + "))";
                        },
                        [&](const Kind::Let& l) {
                          std::string rhs = js(l.rhs);
                          std::string body = bouncing(resume, l.body);
                          return "((" + binder(l.name.view()) + ")=>(" + body + "))(" + rhs + ")";
                        },
                        [&](const Kind::Case& c) {
                          return js_case_gen([&](const CoreTerm& b) { return bouncing(resume, b); }, c.scrutinee, c.arms);
                        },
                        [&](const Kind::CaseMulti& c) {
                          return js_case_multi_gen([&](const CoreTerm& b) { return bouncing(resume, b); }, c.scrutinees,
                                                   c.rows);
                        },
                        [&](const auto&) { return js(u); },
                    },
                    u->kind);
}

// A state-threading clause `op x.. -> \s -> resume a b`, `a` and `b` each a variable other
// than the resume, a literal or a constructor without fields: the engine answers it in place
// (`sa` gives the value resumed with, `ss` the next state) while the handler's function of the
// state runs, with no capture and no function per operation.
std::string state_clause(const HandlerClause& c, const std::string& decls) {
  const CoreTerm u = un(c.body);
  const auto* lam = std::get_if<Kind::Lam>(&u->kind);
  if (!lam) return "";
  std::vector<CoreTerm> args = tail_resume_args(c.resume, lam->body);
  if (args.size() != 2) return "";
  auto leaf = [&](const CoreTerm& t) {
    const CoreTerm v = un(t);
    if (const auto* x = std::get_if<Kind::Var>(&v->kind)) return x->name != c.resume;
    if (const auto* k = std::get_if<Kind::Con>(&v->kind)) return k->args.empty();
    return v->kind.index() < Core::kind_index<Kind::Var>;
  };
  if (!leaf(args[0]) || !leaf(args[1])) return "";
  const std::string head = "(" + std::string(args_param) + "," + binder(lam->binder.name.view()) + ")=>{" + decls;
  return ",sa:" + head + "return (" + js(args[0]) + ");},ss:" + head + "return (" + js(args[1]) + ");}";
}

std::string clause(const Resume_scope& scope, const HandlerClause& c) {
  std::string decls;
  for (size_t i = 0; i < c.params.size(); ++i)
    decls += "const " + binder(c.params[i].view()) + "=" + args_param + "[" + std::to_string(i) + "];";
  Resume_scope inner = scope;
  inner.insert(inner.begin(), c.resume);
  std::string body;
  {
    Clause_code_guard guard(c.resume);
    body = vis_resume(inner, c.body) ? jsq(inner, c.body) : bouncing(c.resume, c.body);
  }
  std::string sc;
  {
    Clause_code_guard guard(c.resume);
    sc = state_clause(c, decls);
  }
  // A clause whose body is a function keeps its resume for after it returns (`kp`).
  const bool kept = std::holds_alternative<Kind::Lam>(un(c.body)->kind);
  return "{eff:" + jstr(c.effect.view()) + ",op:" + jstr(c.op.view()) + ",fn:(" + args_param + "," +
         binder(c.resume.view()) + ")=>{" + decls + "return (" + body + ");}" + sc + (kept ? ",kp:true" : "") + "}";
}

// ---- a handled body in direct style under state-threading clauses ---------------------------
//
// `handle f a.. with` clauses that are all of the state-threading kind above (and no value
// clause), where `f` is a top-level function whose body is a block that performs only
// operations those clauses answer, calls itself only in tail position and calls no other
// computation: the body is written a second time as a loop in which each operation is answered
// by its clause's `sa` and `ss` on the state, a variable of the loop's function, with no node,
// continuation or capture per operation. `RT.stateDirect` gives the handler's
// function of the state, which runs that loop. The block must begin with an operation whose
// arguments are literals, so that nothing it would have evaluated before its first operation
// is put off until the function is called.

CoreTerm un_site(const CoreTerm& t) {
  CoreTerm cur = t;
  for (;;) {
    if (const auto* a = std::get_if<Kind::Annot>(&cur->kind)) cur = a->term;
    else if (const auto* s = std::get_if<Kind::Site>(&cur->kind)) cur = s->term;
    else return cur;
  }
}

struct Direct_op {
  const Prim::Perform* perform;
  std::vector<CoreTerm> args;
  bool applied = false;  // the arguments of a function applied to them: translated as a call's
  std::vector<std::pair<Sym, CoreTerm>> lets;  // bound first (`let x = s + 1 in perform put x`)
};

// An operation performed by `t`: a perform primitive, a top-level name bound to one of no
// arguments (`s <- get`, the name forced or not), or a function of the operation's arguments
// applied to them (`(\x -> perform put x) (s + 1)`).
std::optional<Direct_op> direct_op(const CoreTerm& t) {
  CoreTerm u = un_site(t);
  if (const auto* l = std::get_if<Kind::Let>(&u->kind)) {
    auto o = direct_op(l->body);
    if (!o) return std::nullopt;
    o->lets.insert(o->lets.begin(), {l->name, l->rhs});
    return o;
  }
  if (std::holds_alternative<Kind::App>(u->kind)) {
    auto [head, actual] = Core::app_spine_onto({}, u);
    CoreTerm f = un_site(head);
    std::vector<Sym> params;
    while (const auto* l = std::get_if<Kind::Lam>(&f->kind)) {
      params.push_back(l->binder.name);
      f = un_site(l->body);
    }
    if (params.empty() || params.size() != actual.size()) return std::nullopt;
    const auto* p = std::get_if<Kind::Prim>(&f->kind);
    const auto* pf = p ? std::get_if<Prim::Perform>(&p->prim) : nullptr;
    if (!pf || p->args.size() != params.size() || int(params.size()) != pf->arity) return std::nullopt;
    for (size_t i = 0; i < params.size(); ++i) {
      const auto* v = std::get_if<Kind::Var>(&un_site(p->args[i])->kind);
      if (!v || v->name != params[i]) return std::nullopt;
    }
    return Direct_op{pf, actual, true, {}};
  }
  if (const auto* f = std::get_if<Kind::Force>(&u->kind)) {
    const CoreTerm x = un_site(f->term);
    if (std::holds_alternative<Kind::Var>(x->kind)) u = x;
  }
  if (const auto* v = std::get_if<Kind::Var>(&u->kind)) {
    const auto& tops = state().top_rhs;
    auto it = tops.find(v->name);
    if (it == tops.end()) return std::nullopt;
    u = un_site(it->second);
    const auto* p = std::get_if<Kind::Prim>(&u->kind);
    if (!p || !p->args.empty()) return std::nullopt;
  }
  const auto* p = std::get_if<Kind::Prim>(&u->kind);
  if (!p) return std::nullopt;
  const auto* f = std::get_if<Prim::Perform>(&p->prim);
  if (!f || int(p->args.size()) != f->arity) return std::nullopt;
  return Direct_op{f, p->args, false, {}};
}

struct Direct_state {
  Sym fn;
  std::vector<Sym> params;
  std::vector<std::string> loop_vars;
  const std::vector<HandlerClause>& clauses;
  std::vector<bool> threading;  // per clause: of the state-threading kind

  // The clause answering an operation, the first for it as the engine's lookup finds it, when
  // it threads the state.
  std::optional<size_t> answering(const Prim::Perform& f) const {
    for (size_t i = 0; i < clauses.size(); ++i)
      if (clauses[i].effect == f.effect && clauses[i].op == f.op) return threading[i] ? std::optional(i) : std::nullopt;
    return std::nullopt;
  }

  // (declarations, the value resumed with): the operation answered by its clause's `sa` and
  // `ss`, given the arguments and the state `$_s` it reads before replacing it.
  std::optional<std::pair<std::string, std::string>> op(const CoreTerm& t) const {
    auto o = direct_op(t);
    if (!o) return std::nullopt;
    auto i = answering(*o->perform);
    if (!i) return std::nullopt;
    std::string pre;
    for (const auto& [x, rhs] : o->lets) pre += "const " + binder(x.view()) + "=" + js(rhs) + ";";
    std::vector<std::string> args;
    for (const CoreTerm& a : o->args)
      args.push_back(o->applied ? js(a) : Js_runtime::jsforce([](const CoreTerm& x) { return js(x); }, a));
    const std::string a = fresh(), st = fresh(), v = fresh(), cl = "$_c[" + std::to_string(*i) + "]";
    pre += "if(--RT.b<=0)RT.bud();const " + a + "=[" + joined(args) + "];const " + st + "=$_s;const " + v +
           "=RT.f(" + cl + ".sa(" + a + "," + st + "));$_s=" + cl + ".ss(" + a + "," + st + ");";
    return std::pair{pre, v};
  }

  // The statements of a computation in tail position: they return its value, the last state
  // left in the state cell, or go round the loop with a self call's arguments.
  std::optional<std::string> tail(const CoreTerm& t) const {
    const CoreTerm u = un_site(t);
    if (const auto* d = std::get_if<Kind::Do>(&u->kind)) return block(d->stmts);
    if (std::holds_alternative<Kind::Lam>(u->kind)) return "$_d.s=$_s;return (" + js(u) + ");";
    if (auto o = op(u)) return o->first + "$_d.s=$_s;return " + o->second + ";";
    if (const auto* c = std::get_if<Kind::Case>(&u->kind)) {
      auto b = bool_case_parts(c->scrutinee, c->arms);
      if (!b) return std::nullopt;
      auto a0 = tail(c->arms[0].body), a1 = tail(c->arms[1].body);
      if (!a0 || !a1) return std::nullopt;
      return "if(" + b->condition + "){" + (b->true_first ? *a0 : *a1) + "}else{" + (b->true_first ? *a1 : *a0) + "}";
    }
    auto [head, args] = Core::app_spine_onto({}, u);
    const auto* h = std::get_if<Kind::Var>(&un_site(head)->kind);
    if (!h || h->name != fn || args.size() != params.size()) return std::nullopt;
    std::string out = "{";
    std::vector<std::string> tmps;
    for (const CoreTerm& a : args) {
      tmps.push_back(fresh());
      out += "const " + tmps.back() + "=" + js(a) + ";";
    }
    for (size_t i = 0; i < tmps.size(); ++i) out += loop_vars[i] + "=" + tmps[i] + ";";
    return out + "if(--RT.b<=0)RT.bud();continue;}";
  }

  std::optional<std::string> block(const std::vector<CoreStmt>& stmts) const {
    std::string out = "{";
    for (size_t i = 0; i < stmts.size(); ++i) {
      const bool last = i + 1 == stmts.size();
      const CoreStmt& st = stmts[i];
      if (const auto* l = std::get_if<Stmt::LetStmt>(&st)) {
        if (last) return std::nullopt;
        out += "const " + binder(l->name.view()) + "=" + js(l->term) + ";";
      } else if (const auto* b = std::get_if<Stmt::Bind>(&st)) {
        auto o = op(b->term);
        if (!o || last) return std::nullopt;
        if (std::holds_alternative<Pat::Wild>(b->pattern->desc)) out += o->first + o->second + ";";
        else if (const auto* v = std::get_if<Pat::Var>(&b->pattern->desc))
          out += o->first + "const " + binder(v->binder.name.view()) + "=" + o->second + ";";
        else return std::nullopt;
      } else {
        const CoreTerm& e = std::get<Stmt::Line>(st).term;
        if (last) {
          auto t = tail(e);
          if (!t) return std::nullopt;
          out += *t;
        } else {
          auto o = op(e);
          if (!o) return std::nullopt;
          out += o->first + o->second + ";";
        }
      }
    }
    return out + "}";
  }
};

// Whether the first statement of a block performs an operation whose arguments are literals.
bool starts_with_plain_op(const std::vector<CoreStmt>& stmts) {
  if (stmts.empty()) return false;
  const CoreTerm* t = nullptr;
  if (const auto* b = std::get_if<Stmt::Bind>(&stmts.front())) t = &b->term;
  else if (const auto* l = std::get_if<Stmt::Line>(&stmts.front())) t = &l->term;
  if (!t) return false;
  auto o = direct_op(*t);
  if (!o || !o->lets.empty()) return false;
  for (const CoreTerm& a : o->args)
    if (un_site(a)->kind.index() >= Core::kind_index<Kind::Var>) return false;
  return true;
}

std::optional<std::string> direct_state_handle(const Resume_scope& scope, const CoreTerm& body,
                                               const std::vector<HandlerClause>& clauses,
                                               const std::optional<ValueClause>& value) {
  State& s = state();
  if ((value && value->body) || !scope.empty() || s.clause_code || s.resume_first_class || clauses.empty())
    return std::nullopt;
  auto [head, args] = Core::app_spine_onto({}, un_site(body));
  const auto* h = std::get_if<Kind::Var>(&un_site(head)->kind);
  if (!h) return std::nullopt;
  auto it = s.top_rhs.find(h->name);
  if (it == s.top_rhs.end()) return std::nullopt;
  std::vector<Sym> params;
  CoreTerm fbody = it->second;
  for (;;) {
    fbody = un_site(fbody);
    const auto* l = std::get_if<Kind::Lam>(&fbody->kind);
    if (!l) break;
    params.push_back(l->binder.name);
    fbody = l->body;
  }
  if (params.size() != args.size()) return std::nullopt;
  const auto* d = std::get_if<Kind::Do>(&fbody->kind);
  if (!d || !starts_with_plain_op(d->stmts)) return std::nullopt;
  Direct_state ds{h->name, params, {}, clauses, {}};
  for (const HandlerClause& c : clauses) {
    Clause_code_guard guard(c.resume);
    ds.threading.push_back(!state_clause(c, "").empty());
  }
  for (size_t i = 0; i < params.size(); ++i) ds.loop_vars.push_back(fresh());
  auto loop = ds.block(d->stmts);
  if (!loop) return std::nullopt;
  std::string cls;
  for (size_t i = 0; i < clauses.size(); ++i) cls += (i ? "," : "") + clause(scope, clauses[i]);
  // The arguments are evaluated where the handler is, as the call of `f` would have them; each
  // round of the loop reads its own copies of the loop's variables, so that a function made in
  // one round keeps that round's values.
  std::string outer, actual, lets, inits;
  for (size_t i = 0; i < params.size(); ++i) {
    std::string o = fresh();
    outer += (i ? "," : "") + o;
    actual += (i ? "," : "") + js(args[i]);
    lets += "let " + ds.loop_vars[i] + "=" + o + ";";
    inits += "const " + binder(params[i].view()) + "=" + ds.loop_vars[i] + ";";
  }
  return "((" + outer + ")=>RT.stateDirect(($_d)=>{const $_c=$_d.c;let $_s=$_d.s;" + lets + "for(;;){" + inits + *loop +
         "}},[" + cls + "]))(" + actual + ")";
}

bool vis_resume_node(const Resume_scope& scope, const CoreTerm& t);

bool any_vis(const Resume_scope& scope, const std::vector<CoreTerm>& ts) {
  for (const CoreTerm& t : ts)
    if (vis_resume(scope, t)) return true;
  return false;
}

}  // namespace

std::optional<std::string> awaiting_body(const CoreTerm& body) {
  const State& st = state();
  if (!st.clause_code || st.resume_first_class || !waits_for(st.clause_resume, body)) return std::nullopt;
  return awaiting(st.clause_resume, body);
}

std::string js_handle(const Resume_scope& scope, const CoreTerm& body, const std::vector<HandlerClause>& clauses,
                      const std::optional<ValueClause>& value) {
  if (auto direct = direct_state_handle(scope, body, clauses, value)) return *direct;
  std::string cls;
  for (size_t i = 0; i < clauses.size(); ++i) cls += (i ? "," : "") + clause(scope, clauses[i]);
  std::string vc = "null";
  if (value && value->body) {
    std::string b = jsq(scope, value->body);
    vc = "((" + binder(value->binder.view()) + ")=>(" + b + "))";
  }
  // The body runs inside the engine, under the handler (RT.handleT), so that a function of a
  // handler that has returned, called from it, finds this handler running.
  std::string b = jsq(scope, body);
  return "RT.handleT(()=>(" + b + "),[" + cls + "]," + vc + ")";
}

bool vis_resume(const Resume_scope& scope, const CoreTerm& t) {
  if (scope.empty()) return false;
  // Variables and literals answer at once; the other nodes are remembered.
  if (t->kind.index() <= Core::kind_index<Kind::Var>) return vis_resume_node(scope, t);
  State& st = state();
  if (st.vis_scope != scope) {
    st.vis_scope = scope;
    st.vis_memo.clear();
  }
  if (auto it = st.vis_memo.find(t.get()); it != st.vis_memo.end()) return it->second.second;
  const bool v = vis_resume_node(scope, t);
  st.vis_memo.emplace(t.get(), std::pair<CoreTerm, bool>{t, v});
  return v;
}

namespace {
bool vis_resume_node(const Resume_scope& scope, const CoreTerm& t) {
  auto in_scope = [&](Sym x) {
    for (Sym s : scope)
      if (s == x) return true;
    return false;
  };
  auto vis = [&](const CoreTerm& u) { return vis_resume(scope, u); };
  return std::visit(
      overloaded{
          [](const Kind::Known& k) -> bool { Core::ref_after_typing(k.name); },
          [&](const Kind::App&) {
            auto [head, args] = Core::app_spine_onto({}, t);
            if (const auto* v = std::get_if<Kind::Var>(&head->kind); v && in_scope(v->name)) return true;
            return vis(head) || any_vis(scope, args);
          },
          [&](const Kind::Con& c) { return any_vis(scope, c.args); },
          [&](const Kind::Prim& p) { return any_vis(scope, p.args); },
          [&](const Kind::Force& f) { return vis(f.term); },
          [&](const Kind::Annot& a) { return vis(a.term); },
          [&](const Kind::Site& s) { return vis(s.term); },
          [&](const Kind::Let& l) { return vis(l.rhs) || vis(l.body); },
          [&](const Kind::LetRec& r) {
            for (const CoreBinding& b : r.bindings)
              if (vis(b.rhs)) return true;
            return vis(r.body);
          },
          [&](const Kind::LetTop& r) {
            for (const BindingGroup& g : r.groups)
              for (const CoreBinding& b : g.bindings)
                if (vis(b.rhs)) return true;
            return vis(r.body);
          },
          [&](const Kind::Case& c) {
            if (vis(c.scrutinee)) return true;
            for (const CaseArm& a : c.arms)
              if (vis(a.body)) return true;
            return false;
          },
          [&](const Kind::CaseMulti& c) {
            if (any_vis(scope, c.scrutinees)) return true;
            for (const CaseRow& r : c.rows)
              if (vis(r.body)) return true;
            return false;
          },
          [&](const Kind::Handle& h) {
            if (vis(h.body)) return true;
            for (const HandlerClause& c : h.clauses)
              if (vis(c.body)) return true;
            return h.value && h.value->body && vis(h.value->body);
          },
          [&](const Kind::Do& d) {
            for (const CoreStmt& st : d.stmts) {
              bool v = std::visit(overloaded{
                                      [&](const Stmt::LetStmt& l) { return vis(l.term); },
                                      [&](const Stmt::Bind& b) { return vis(b.term); },
                                      [&](const Stmt::Line& l) { return vis(l.term); },
                                  },
                                  st);
              if (v) return true;
            }
            return false;
          },
          [](const auto&) { return false; },
      },
      t->kind);
}
}  // namespace

}  // namespace zorv::Js_backend
