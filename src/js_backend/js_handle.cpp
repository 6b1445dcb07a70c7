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
