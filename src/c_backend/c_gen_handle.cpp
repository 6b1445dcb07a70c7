// Effect handlers: a Handle node becomes one call of the runtime's handler engine,
// zorv_handle(body, clause array, value clause). Each operation clause is a closure waiting
// for the performed operation's arguments array and its resume closure, and its body is
// compiled with sequenced resumes (c_gen_cont.cpp); the value clause is a closure waiting
// for the body's value, or 0 when the handler has none.
#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "support/guard.h"

namespace zorv::C_backend {

std::string Generator::clause_array(const Kind::Handle& h, std::string (Generator::*clos)(const HandlerClause&)) {
  const int n = static_cast<int>(h.clauses.size());
  std::string clauses = fill("({zorv _cs=zorv_alloc(TAG_ARR,%d);CELL(_cs)->f[0]=%d;", {num(n + 1), num(n)});
  for (int i = 0; i < n; ++i)
    clauses += fill("CELL(_cs)->f[%d]=%s;", {num(i + 1), (this->*clos)(h.clauses[static_cast<size_t>(i)])});
  return clauses + "_cs;})";
}

std::string Generator::value_clause_clos(const Kind::Handle& h, bool ignores_state) {
  if (!h.value) {
    if (!ignores_state) return "0";
    const std::string f = fresh_lam();
    add_lifted(f, 2, fill("static zorv %s(zorv v, zorv s){ zorv_dec(s); return v; }\n", {f}));
    return build_clos_owned(f, 2, {});
  }
  const Sym x = h.value->binder;
  const CoreTerm& b = h.value->body;
  std::vector<Sym> caps;
  for (Sym y : captures_of(b, "value clause"))
    if (y != x) caps.push_back(y);
  const std::string f = fresh_lam();
  const std::string s = ignores_state ? cname_of(Sym(fresh())) : "";
  std::vector<std::string> params{"zorv " + cname_of(x)};
  if (ignores_state) params.push_back("zorv " + s);
  const Capture_frame frame = capture_frame(caps, params);
  std::string decs;
  for (Sym y : caps) decs += fill("zorv_dec(%s);", {cname_of(y)});
  decs += fill("zorv_dec(%s);", {cname_of(x)});
  if (ignores_state) decs += fill("zorv_dec(%s);", {s});
  // The step engine runs what a value clause gives; the state handler's loop does not, so
  // the clause of a handler run as one runs it itself.
  std::string value = cc(b);
  if (ignores_state) value = fill("zorv_run_comp(%s)", {value});
  std::string code;
  fill_to(code, "static zorv %s(%s){ %szorv _kret=%s; %s return _kret; }\n",
          {f, frame.params, frame.unpack.empty() ? "" : frame.unpack + " ", value, decs});
  add_lifted(f, frame.arity, std::move(code));
  return build_clos_owned(f, frame.arity, frame.values);
}

std::string Generator::handled_body(const CoreTerm& body) {
  // The body runs under its handler's frame, so that the running handlers are the dynamic
  // context of what it calls (a function a clause returned, called after its handler
  // returned, performs for them). A body over raw locals cannot be packaged: it is evaluated
  // here, under a barrier, where nothing it performs is answered on the spot (its operations
  // reach the handler as nodes).
  for (Sym x : free_of(body))
    if (dbl_locals.count(x) || fix_locals.count(x) || long_locals.count(x) || opened_counters.count(x))
      return fill("ZORV_UNANSWERED(%s)", {cc(body)});
  return package(packaged_captures(free_of(body), "handled body"), [&] { return cc(body); });
}

std::string Generator::cc_handle(const Kind::Handle& h) {
  if (tail_handle(h)) {
    // Run as a state handler whose state (the unit) nothing reads: each clause answers where
    // the operation is performed, and no continuation is captured.
    std::string clauses = clause_array(h, &Generator::tail_clause_clos);
    std::string value = value_clause_clos(h, true);
    std::string out;
    fill_to(out, "zorv_handle_state(%s,%s,%s,%s)", {handled_body(h.body), clauses, value, unit_singleton()});
    return out;
  }
  std::string clauses = clause_array(h, &Generator::clause_clos);
  std::string value = value_clause_clos(h);
  std::string out;
  fill_to(out, "zorv_handle(%s,%s,%s)", {handled_body(h.body), clauses, value});
  return out;
}

namespace {

bool is_builtin_effect(Sym e) { return e.view() == "Throw" || e.view() == "Concur" || e.view() == "Mut"; }

// The handler has clauses, each for an operation of a user's effect and of the shape `fits`
// asks for: the condition of every handler the runtime answers without a continuation.
template <class Fits>
bool every_user_clause(const Kind::Handle& h, Fits fits) {
  if (h.clauses.empty()) return false;
  for (const HandlerClause& c : h.clauses)
    if (is_builtin_effect(c.effect) || !fits(c)) return false;
  return true;
}

// A name, a literal (an Int literal is its conversion from Nat) or a constant constructor.
bool atom(const CoreTerm& t) {
  const CoreKind& k = Generator::strip(t)->kind;
  if (const auto* p = std::get_if<Kind::Prim>(&k)) {
    const auto* b = std::get_if<Prim::Basic>(&p->prim);
    return b && b->op == Prim::Op::toInt && p->args.size() == 1 &&
           std::holds_alternative<Kind::IntLit>(Generator::strip(p->args[0])->kind);
  }
  if (const auto* c = std::get_if<Kind::Con>(&k)) return c->args.empty();
  return std::holds_alternative<Kind::Var>(k) || std::holds_alternative<Kind::IntLit>(k) ||
         std::holds_alternative<Kind::CharLit>(k) || std::holds_alternative<Kind::DoubleLit>(k) ||
         std::holds_alternative<Kind::StringLit>(k);
}

// A name, a literal, or a constructor of them: taking it changes nothing and cannot fail.
bool plain_state(const CoreTerm& t) {
  if (atom(t)) return true;
  const auto* c = std::get_if<Kind::Con>(&Generator::strip(t)->kind);
  if (!c) return false;
  for (const CoreTerm& a : c->args)
    if (!atom(a)) return false;
  return true;
}

// The parts of a state clause's body `\s -> resume a b`: the lambda, a and b.
struct State_clause {
  const Kind::Lam* lam = nullptr;
  CoreTerm a, b;
};

std::optional<State_clause> state_clause(const HandlerClause& c) {
  const CoreTerm body = Generator::strip(c.body);
  const auto* lam = std::get_if<Kind::Lam>(&body->kind);
  if (!lam) return std::nullopt;
  const CoreTerm e = Generator::strip(lam->body);
  const auto* outer = std::get_if<Kind::App>(&e->kind);
  if (!outer) return std::nullopt;
  const CoreTerm f = Generator::strip(outer->fn);
  const auto* inner = std::get_if<Kind::App>(&f->kind);
  if (!inner) return std::nullopt;
  const auto* r = std::get_if<Kind::Var>(&Generator::strip(inner->fn)->kind);
  if (!r || r->name != c.resume || !plain_state(outer->arg)) return std::nullopt;
  return State_clause{lam, inner->arg, outer->arg};
}

// v when the clause's body is `resume v` and v does not name the resume: the clause gives v
// back to the handled body and nothing waits for the body's value.
std::optional<CoreTerm> tail_resume_value(const HandlerClause& c) {
  const auto* app = std::get_if<Kind::App>(&Generator::strip(c.body)->kind);
  if (!app) return std::nullopt;
  const auto* r = std::get_if<Kind::Var>(&Generator::strip(app->fn)->kind);
  if (!r || r->name != c.resume) return std::nullopt;
  return app->arg;
}

// The handle that fn runs: the handle itself, or a handle whose computation is run where it
// is bound (runAtBind), under annotations and forces.
const Kind::Handle* handle_run_by(const CoreTerm& fn) {
  CoreTerm t = fn;
  for (;;) {
    t = Generator::strip(t);
    if (const auto* f = std::get_if<Kind::Force>(&t->kind)) {
      t = f->term;
      continue;
    }
    const auto* p = std::get_if<Kind::Prim>(&t->kind);
    const auto* b = p ? std::get_if<Prim::Basic>(&p->prim) : nullptr;
    if (b && b->op == Prim::Op::runAtBind && p->args.size() == 1) {
      t = p->args[0];
      continue;
    }
    return std::get_if<Kind::Handle>(&t->kind);
  }
}

}  // namespace

// The clause gives a back to the handled body at once and b becomes the state: under the
// handler's state, a (the value performing the operation answers) and b are its only work,
// so the runtime calls it where the operation is performed, or on the node that comes back.
// b is a name, a literal or a constructor of them, so that taking it before the body goes
// on instead of after changes nothing.
const Kind::Handle* Generator::state_handle(const Kind::App& app) { return state_handle(app.fn, app.arg); }

const Kind::Handle* Generator::state_handle(const CoreTerm& fn, const CoreTerm& st0) {
  if (!sw.state_handlers_on || !atom(st0)) return nullptr;
  const Kind::Handle* h = handle_run_by(fn);
  const bool fits = h && every_user_clause(*h, [&](const HandlerClause& c) {
    const auto sc = state_clause(c);
    return sc && !free_of(sc->a).count(c.resume) && !free_of(sc->b).count(c.resume);
  });
  return fits ? h : nullptr;
}

std::optional<Generator::Bound_state> Generator::bound_state_handle(const std::vector<CoreStmt>& stmts, size_t i) {
  if (i + 2 != stmts.size()) return std::nullopt;
  const auto* b = std::get_if<Stmt::Bind>(&stmts[i]);
  const auto* line = std::get_if<Stmt::Line>(&stmts[i + 1]);
  if (!b || !line) return std::nullopt;
  const auto* f = std::get_if<Pat::Var>(&Core::unannotated(b->pattern)->desc);
  const auto* app = std::get_if<Kind::App>(&strip(line->term)->kind);
  if (!f || !app) return std::nullopt;
  const auto* g = std::get_if<Kind::Var>(&strip(app->fn)->kind);
  if (!g || g->name != f->binder.name || free_of(app->arg).count(g->name)) return std::nullopt;
  const Kind::Handle* h = state_handle(b->term, app->arg);
  if (!h) return std::nullopt;
  return Bound_state{h, app->arg, line->term};
}

bool Generator::tail_handle(const Kind::Handle& h) {
  return sw.tail_resume_on && every_user_clause(h, [&](const HandlerClause& c) {
    const auto v = tail_resume_value(c);
    return v && !free_of(*v).count(c.resume);
  });
}

std::string Generator::cc_handle_state(const Move_set& m, const CoreTerm& t, const Kind::Handle& h,
                                       const CoreTerm& st0) {
  std::string clauses = clause_array(h, &Generator::state_clause_clos);
  std::string value = value_clause_clos(h);
  std::string out;
  fill_to(out, "zorv_handle_state(%s,%s,%s,%s)", {handled_body(h.body), clauses, value, sub(Move_set{}, st0)});
  // Each part above took its own references: the names the caller moved in are let go after.
  const std::string moved = released_moves(m, t);
  if (moved.empty()) return out;
  const std::string r = fresh();
  return fill("({zorv %s=%s;%s%s;})", {r, out, moved, r});
}

std::string Generator::state_clause_clos(const HandlerClause& c) {
  const State_clause sc = *state_clause(c);
  return answering_clause_clos(c, sc.a, State_update{sc.lam->binder.name, sc.b});
}

std::string Generator::tail_clause_clos(const HandlerClause& c) {
  return answering_clause_clos(c, *tail_resume_value(c), std::nullopt);
}

std::string Generator::answering_clause_clos(const HandlerClause& c, const CoreTerm& answer,
                                             const std::optional<State_update>& update) {
  const std::optional<Sym> s = update ? std::optional<Sym>(update->state) : std::nullopt;
  const std::vector<Sym> caps = clause_captures(c, s);
  const std::string args = cname_of(Sym(fresh()));
  const std::string box = cname_of(Sym(fresh()));
  // The arguments and the state are borrowed, and the box too: the arguments array holds the
  // arguments until the clause lets it go, last, and the box holds the state until the
  // update replaces it, after the answer and the next state took their own references.
  std::string extract;
  for (size_t i = 0; i < c.params.size(); ++i)
    extract += fill("zorv %s=ZORV_ARG(%s,%d);", {cname_of(c.params[i]), args, num(static_cast<int64_t>(i))});
  if (s) extract += fill("zorv %s=ZORV_SH_STATE(%s);", {cname_of(*s), box});
  const std::string f = fresh_lam();
  const Capture_frame frame = capture_frame(caps, {"zorv " + args, "zorv " + box});
  std::string decs;
  for (Sym x : caps) decs += fill("zorv_dec(%s);", {cname_of(x)});
  decs += fill("zorv_dec(%s);", {args});
  const std::string a = cc(answer);
  // A clause that hands the state on unchanged (`\s -> resume s s`) leaves the box alone:
  // storing its own value back would only take a reference and let one go.
  const auto* next = update ? std::get_if<Kind::Var>(&strip(update->next)->kind) : nullptr;
  const bool same = next && next->name == update->state;
  const std::string set = update && !same ? fill(" zorv_sh_set(%s,%s);", {box, cc(update->next)}) : "";
  add_lifted(f, frame.arity,
             fill("static zorv %s(%s){ %s%s zorv _kret=%s;%s %s return _kret; }\n",
                  {f, frame.params, frame.unpack, extract, a, set, decs}));
  // Its direct form, for a perform site that knows it is the clause answering it: the same
  // body over the arguments themselves, which it owns. An argument that becomes the state,
  // named nowhere else, is stored as it is; the others are let go last.
  std::string direct;
  if (caps.empty() && c.params.size() <= 2) {
    direct = f + "d";
    std::optional<Sym> stored;
    if (next && !same && std::find(c.params.begin(), c.params.end(), next->name) != c.params.end() &&
        !free_of(answer).count(next->name))
      stored = next->name;
    std::vector<std::string> params;
    std::string releases;
    for (Sym x : c.params) {
      params.push_back("zorv " + cname_of(x));
      if (x != stored) releases += fill("zorv_dec(%s);", {cname_of(x)});
    }
    params.push_back("zorv " + box);
    const std::string state = s ? fill("zorv %s=ZORV_SH_STATE(%s);", {cname_of(*s), box}) : "";
    const std::string dset = stored ? fill(" zorv_sh_set(%s,%s);", {box, cname_of(*stored)}) : set;
    add_lifted(direct, static_cast<int>(params.size()),
               fill("static zorv %s(%s){ %s zorv _kret=%s;%s %s return _kret; }\n",
                    {direct, join(params, ","), state, a, dset, releases}));
  }
  answering_fns[std::string(c.effect.view()) + "." + std::string(c.op.view())].push_back(Answering_fn{&c, f, direct});
  return clause_entry(c, f, frame);
}

std::vector<Sym> Generator::clause_captures(const HandlerClause& c, std::optional<Sym> also) {
  std::vector<Sym> caps;
  for (Sym x : captures_of(c.body, "handler clause")) {
    bool own = x == c.resume || x == also;
    for (Sym a : c.params) own = own || x == a;
    if (!own) caps.push_back(x);
  }
  return caps;
}

std::string Generator::clause_args(const HandlerClause& c, const std::string& args) {
  std::string out;
  for (size_t i = 0; i < c.params.size(); ++i)
    out += fill("zorv %s=zorv_inc(ZORV_ARG(%s,%d));", {cname_of(c.params[i]), args, num(static_cast<int64_t>(i))});
  return out + fill("zorv_dec(%s);", {args});
}

std::string Generator::clause_entry(const HandlerClause& c, const std::string& f, const Capture_frame& frame) {
  // A clause whose body is a function keeps its resume for after it returns.
  const bool kept = std::holds_alternative<Kind::Lam>(strip(c.body)->kind);
  return fill(kept ? R"(zorv_clause_kept(ZORV_NAME("%s"),ZORV_NAME("%s"),%s))" : R"(zorv_clause(ZORV_NAME("%s"),ZORV_NAME("%s"),%s))",
              {C_emit::c_string_lit(c.effect.view()), C_emit::c_string_lit(c.op.view()),
               build_clos_owned(f, frame.arity, frame.values)});
}

std::string Generator::clause_clos(const HandlerClause& c) {
  const std::vector<Sym> caps = clause_captures(c, std::nullopt);
  const std::string args = cname_of(Sym(fresh()));
  const std::string extract = clause_args(c, args);
  const std::string f = fresh_lam();
  const std::string r = cname_of(c.resume);
  resume_binders.insert(c.resume);
  const Capture_frame frame = capture_frame(caps, {"zorv " + args, "zorv " + r});
  // A body that waits on its resume is compiled whole by cc_q; any other has its case arms
  // come back to it all the same, so that a resume in an arm is the sequenced one too (the
  // resume closure called there would run the body in a fresh engine, which is not the
  // handler's when the clause answers an operation in place).
  const CoreTerm clause_body = delayed_resumes_sunk(c.resume, c.body);
  if (!seq_scope_for(Resumes{c.resume}, false, clause_body)) {
    seq_scopes.push_back({Resumes{c.resume}, false});
    mark_seq(seq_scopes.size() - 1, clause_body);
  }
  std::string body;
  {
    Restore<bool> protocol(seq_first_class, false);
    body = cc_q(Resumes{c.resume}, clause_body);
  }
  std::string decs;
  for (Sym x : caps) decs += fill("zorv_dec(%s);", {cname_of(x)});
  decs += fill("zorv_dec(%s);", {r});
  for (Sym a : c.params) decs += fill("zorv_dec(%s);", {cname_of(a)});
  add_lifted(f, frame.arity,
             fill("static zorv %s(%s){ %s%s zorv _kret=%s; %s return _kret; }\n",
                  {f, frame.params, frame.unpack, extract, body, decs}));
  return clause_entry(c, f, frame);
}

}  // namespace zorv::C_backend
