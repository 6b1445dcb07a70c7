// Continuations and resumptions of monadic code: the continuation closure of the rest of a
// do-block, and clause bodies in which a `resume` written directly in the clause becomes a
// sequenced resume node (zorv_resume_q) whose surroundings run in a zorv_bind chain. A
// resume that is not visible (under a lambda or a delay, in a case arm, passed on) is an
// ordinary call of the resume closure, which the runtime resumes eagerly.
#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "core/resume_await.h"
#include "support/guard.h"

namespace zorv::C_backend {

namespace {

bool in(const Generator::Resumes& rs, Sym x) {
  for (Sym r : rs)
    if (r == x) return true;
  return false;
}

// The text of a lifted continuation: its binding text (none for a term's continuation),
// its body, then the release of every parameter (captures first, the value last).
std::string cont_text(const std::string& f, const Generator::Capture_frame& frame,
                      const std::optional<std::string>& binding, const std::string& body,
                      const std::vector<std::string>& released) {
  std::string decs;
  for (const std::string& x : released) decs += fill("zorv_dec(%s);", {x});
  if (binding)
    return fill("static zorv %s(%s){ %s%s zorv _kret=%s; %s return _kret; }\n",
                {f, frame.params, frame.unpack, *binding, body, decs});
  if (!frame.unpack.empty())
    return fill("static zorv %s(%s){ %s zorv _kret=%s; %s return _kret; }\n", {f, frame.params, frame.unpack, body, decs});
  return fill("static zorv %s(%s){ zorv _kret=%s; %s return _kret; }\n", {f, frame.params, body, decs});
}

}  // namespace

std::string Generator::cc_cont(const std::optional<CorePattern>& pattern, const std::vector<CoreStmt>& stmts,
                               size_t from) {
  const Cont_parts k = cont_parts(pattern, stmts, from);
  return build_clos_owned(k.fn, k.arity, k.values);
}

Generator::Cont_parts Generator::cont_parts(const std::optional<CorePattern>& pattern,
                                            const std::vector<CoreStmt>& stmts, size_t from, bool drop_value) {
  drop_value = drop_value && !pattern;
  NameSet bound;
  if (pattern)
    for (Sym x : Core::pat_vars(*pattern)) bound.insert(x);
  std::vector<Sym> caps;
  for (Sym x : free_effseq(stmts, from))
    if (!bound.count(x) && !top_defs.count(x)) caps.push_back(x);
  const std::string v = cname_of(Sym(fresh()));
  const std::string binding = pattern ? irref_binds(*pattern, v) : fill("(void)%s;", {v});
  const std::string f = fresh_lam();
  const Capture_frame frame = capture_frame(caps, {"zorv " + v});
  std::vector<std::string> released;
  for (Sym x : caps) released.push_back(cname_of(x));
  if (!drop_value) released.push_back(v);
  // The rest of the block is one expression: under reference counting it ends in a tail call
  // after the releases (a variable pattern holds the value's reference in place of it).
  const auto* line = from + 1 == stmts.size() ? std::get_if<Stmt::Line>(&stmts[from]) : nullptr;
  const Pat::Var* pv = pattern ? std::get_if<Pat::Var>(&(*pattern)->desc) : nullptr;
  // Only a body that applies a function value: a known function's call site is not one the
  // tail ownership of its parameters was worked out for.
  if (sw.rc_mode && line && applies_value(strip(line->term)) && !clause_block_resumes(stmts, from) &&
      (!pattern || pv || std::holds_alternative<Pat::Wild>((*pattern)->desc))) {
    if (pv) released.back() = cname_of(pv->binder.name);
    add_lifted(f, frame.arity, cont_tail_text(f, frame, pv ? binding : "", released, line->term));
  } else {
    // A rest that ends in a call of its own (effseq_tail) releases what the function owns
    // before that call; a variable pattern's name holds the value's reference.
    std::optional<std::string> tail;
    if (!pattern || pv || std::holds_alternative<Pat::Wild>((*pattern)->desc)) {
      std::vector<std::string> owned = released;
      if (pv) owned.back() = cname_of(pv->binder.name);
      tail = effseq_tail(owned, stmts, from);
    }
    if (tail) add_lifted(f, frame.arity, fill("static zorv %s(%s){ %s%s%s }\n", {f, frame.params, frame.unpack, binding, *tail}));
    else add_lifted(f, frame.arity, cont_text(f, frame, binding, cc_effseq_m(stmts, from), released));
  }
  std::vector<std::string> cap_names;
  if (!frame.wide)
    for (Sym x : caps) cap_names.push_back(cname_of(x));
  std::string clos_fn = f;
  if (drop_value) {
    clos_fn = fresh_lam();
    std::vector<std::string> args = frame.wide ? std::vector<std::string>{"_env"} : cap_names;
    args.push_back("0");
    add_lifted(clos_fn, frame.arity,
               fill("static zorv %s(%s){ zorv_dec(%s); return %s(%s); }\n", {clos_fn, frame.params, v, f, join(args, ",")}));
  }
  return Cont_parts{f, frame.arity, frame.values, std::move(cap_names), frame.wide, clos_fn};
}

bool Generator::is_atom_q(const CoreTerm& t) {
  const CoreTerm s = strip(t);
  return std::holds_alternative<Kind::IntLit>(s->kind) || std::holds_alternative<Kind::DoubleLit>(s->kind) ||
         std::holds_alternative<Kind::CharLit>(s->kind) || std::holds_alternative<Kind::StringLit>(s->kind) ||
         std::holds_alternative<Kind::Var>(s->kind);
}

// Answers are kept by node (per list of resume binders), so that the clause compiler, which
// asks again at every level of a term it takes apart, walks each node once.
bool Generator::vis_resume(const Resumes& rs, const CoreTerm& t) {
  if (rs.empty()) return false;
  auto& memo = vis_memo[rs];
  if (auto it = memo.find(t.get()); it != memo.end()) return it->second.second;
  Core::check_depth(t->span);
  auto any = [&](const std::vector<CoreTerm>& ts) {
    for (const CoreTerm& x : ts)
      if (vis_resume(rs, x)) return true;
    return false;
  };
  const bool r = std::visit(
      [&](const auto& k) -> bool {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Kind::Known>) {
          Core::ref_after_typing(k.name);
        } else if constexpr (std::is_same_v<K, Kind::Force> || std::is_same_v<K, Kind::Annot> ||
                             std::is_same_v<K, Kind::Site>) {
          return vis_resume(rs, k.term);
        } else if constexpr (std::is_same_v<K, Kind::Con> || std::is_same_v<K, Kind::Prim>) {
          return any(k.args);
        } else if constexpr (std::is_same_v<K, Kind::App>) {
          const auto spine = Core::app_spine_onto({}, t);
          if (const auto* h = std::get_if<Kind::Var>(&spine.first->kind); h && in(rs, h->name)) return true;
          return vis_resume(rs, spine.first) || any(spine.second);
        } else if constexpr (std::is_same_v<K, Kind::Let>) {
          return vis_resume(rs, k.rhs) || vis_resume(rs, k.body);
        } else if constexpr (std::is_same_v<K, Kind::LetRec>) {
          for (const CoreBinding& b : k.bindings)
            if (vis_resume(rs, b.rhs)) return true;
          return vis_resume(rs, k.body);
        } else if constexpr (std::is_same_v<K, Kind::LetTop>) {
          for (const BindingGroup& g : k.groups)
            for (const CoreBinding& b : g.bindings)
              if (vis_resume(rs, b.rhs)) return true;
          return vis_resume(rs, k.body);
        } else if constexpr (std::is_same_v<K, Kind::Case>) {
          if (vis_resume(rs, k.scrutinee)) return true;
          for (const CaseArm& a : k.arms)
            if (vis_resume(rs, a.body)) return true;
          return false;
        } else if constexpr (std::is_same_v<K, Kind::CaseMulti>) {
          if (any(k.scrutinees)) return true;
          for (const CaseRow& row : k.rows)
            if (vis_resume(rs, row.body)) return true;
          return false;
        } else if constexpr (std::is_same_v<K, Kind::Handle>) {
          if (vis_resume(rs, k.body)) return true;
          for (const HandlerClause& c : k.clauses)
            if (vis_resume(rs, c.body)) return true;
          return k.value && vis_resume(rs, k.value->body);
        } else if constexpr (std::is_same_v<K, Kind::Do>) {
          for (size_t i = 0; i < k.stmts.size(); ++i)
            if (vis_resume(rs, std::visit([](const auto& x) -> const CoreTerm& { return x.term; }, k.stmts[i])) ||
                awaited_delayed_resume(rs, k.stmts, i))
              return true;
          return false;
        } else {
          // Literals, variables, holes, and the terms under which a resume is not visible
          // (Delay, Lam).
          return false;
        }
      },
      t->kind);
  // The walk above may have grown the table: look the slot up again.
  vis_memo[rs].emplace(t.get(), std::make_pair(t, r));
  return r;
}

std::string Generator::cc_q(const Resumes& rs, const CoreTerm& t) {
  std::string out;
  cc_q_to(out, rs, t);
  return out;
}

// Written straight into the output, like the expression compiler: a resume nested n deep in
// constructors costs its own size, not n copies of it.
void Generator::cc_q_to(std::string& out, const Resumes& rs, const CoreTerm& t) {
  if (!vis_resume(rs, t)) return cc_to(out, Move_set{}, t);
  Core::check_depth(t->span);
  const Span& span = t->span;
  // A term of a body that waits on its resume: the value a force or a case waits for is
  // bound first too.
  const bool marked = seq_nodes.count(t.get()) != 0;
  auto q = [this, &rs](const CoreTerm& x) { return Piece([this, &rs, &x](std::string& o) { cc_q_to(o, rs, x); }); };
  if (const auto* a = std::get_if<Kind::Annot>(&t->kind)) return cc_q_to(out, rs, a->term);
  if (const auto* c = std::get_if<Kind::Con>(&t->kind)) {
    const Sym key = c->key;
    return lift_parts(out, rs, c->args, [key, span](std::vector<CoreTerm> parts) {
      return Core::mk(Kind::Con{key, std::move(parts)}, span);
    });
  }
  if (const auto* p = std::get_if<Kind::Prim>(&t->kind)) {
    const CorePrim prim = p->prim;
    return lift_parts(out, rs, p->args, [prim, span](std::vector<CoreTerm> parts) {
      return Core::mk(Kind::Prim{prim, std::move(parts)}, span);
    });
  }
  if (std::holds_alternative<Kind::App>(t->kind)) {
    const auto spine = Core::app_spine_onto({}, t);
    const CoreTerm& h = spine.first;
    const std::vector<CoreTerm>& args = spine.second;
    if (const auto* r = std::get_if<Kind::Var>(&h->kind); r && in(rs, r->name)) {
      if (args.size() != 1) return cc_plain_to(out, Move_set{}, t);
      const CoreTerm& a = args[0];
      if (vis_resume(rs, a)) {
        const Sym v(fresh());
        const CoreTerm again = keep(Core::mk(Kind::App{h, Core::mk(Kind::Var{v}, a->span)}, span));
        return fill_to(out, "zorv_bind(%s,%s)",
                       {q(a), Piece([&](std::string& o) { o += q_cont(rs, v, again); })});
      }
      // The resume node takes its own reference to the resume closure, which the clause
      // releases at its end like its other parameters. A lambda's resume runs the body now
      // and gives back its value or the operation it stopped at, which the bind around
      // carries on.
      return fill_to(out, seq_first_class ? "zorv_resume_fc(%s,%s)" : "zorv_resume_q(%s,%s)",
                     {inc(cname_of(r->name)), sub(Move_set{}, a)});
    }
    // `(resume v) a` with nothing else resuming: one resume applied further, which binds its
    // own value (cc_resume_over).
    if (marked) {
      if (auto over = resume_over(t)) {
        bool more = vis_resume(rs, std::get<Kind::App>(over->call->kind).arg);
        for (const CoreTerm& a : over->more) more = more || vis_resume(rs, a);
        if (!more) return cc_plain_to(out, Move_set{}, t);
      }
    }
    std::vector<CoreTerm> parts{h};
    parts.insert(parts.end(), args.begin(), args.end());
    return lift_parts(out, rs, parts, [span](std::vector<CoreTerm> ps) {
      CoreTerm f = ps[0];
      for (size_t i = 1; i < ps.size(); ++i) f = Core::mk(Kind::App{f, ps[i]}, span);
      return f;
    });
  }
  if (const auto* l = std::get_if<Kind::Let>(&t->kind)) {
    if (vis_resume(rs, l->rhs))
      return fill_to(out, "zorv_bind(%s,%s)",
                     {q(l->rhs), Piece([&](std::string& o) { o += q_cont(rs, l->name, l->body); })});
    const std::string x = cname_of(l->name);
    if (!sw.rc_mode) return fill_to(out, "({zorv %s=%s;%s;})", {x, sub(Move_set{}, l->rhs), q(l->body)});
    const std::string r = fresh();
    return fill_to(out, "({zorv %s=%s;zorv %s=%s;%s%s;})", {x, sub(Move_set{}, l->rhs), r, q(l->body), dec(x), r});
  }
  if (marked) {
    // The bind that takes the value forces it (zorv_run_comp), and a resumed value is the
    // handler's, already forced.
    if (const auto* f = std::get_if<Kind::Force>(&t->kind)) return cc_q_to(out, rs, f->term);
    // A by-need binding of a resume (unoptimised code: `letrec r = resume s x in r * 2`)
    // that the body forces on every path: taking its value first resumes at the same point,
    // as nothing else in the body performs before the force.
    if (const auto* r = std::get_if<Kind::LetRec>(&t->kind); r && r->bindings.size() == 1) {
      const CoreBinding& b = r->bindings[0];
      if (vis_resume(rs, b.rhs) && !free_of(b.rhs).count(b.name) &&
          Binding_audit::demanded(binding_ctx.arities, r->body).count(b.name))
        return fill_to(out, "zorv_bind(%s,%s)",
                       {q(b.rhs), Piece([&](std::string& o) { o += q_cont(rs, b.name, r->body); })});
    }
    if (const auto* c = std::get_if<Kind::Case>(&t->kind); c && vis_resume(rs, c->scrutinee)) {
      const Kind::Case& whole = *c;
      return lift_parts(out, rs, {c->scrutinee}, [span, &whole](std::vector<CoreTerm> parts) {
        return Core::mk(Kind::Case{std::move(parts[0]), whole.arms, whole.origin}, span);
      });
    }
    if (const auto* c = std::get_if<Kind::CaseMulti>(&t->kind)) {
      bool any = false;
      for (const CoreTerm& x : c->scrutinees) any = any || vis_resume(rs, x);
      const Kind::CaseMulti& whole = *c;
      if (any)
        return lift_parts(out, rs, c->scrutinees, [span, &whole](std::vector<CoreTerm> parts) {
          return Core::mk(Kind::CaseMulti{std::move(parts), whole.rows, whole.origin}, span);
        });
    }
  }
  if (const auto* d = std::get_if<Kind::Do>(&t->kind)) clause_blocks.emplace(&d->stmts, Seq_scope{rs, seq_first_class});
  // Force, cases, local groups, handlers: a resume inside them is called as a closure (the
  // first-class protocol), unless the body waits on it (the arms then come back here).
  cc_plain_to(out, Move_set{}, t);
}

std::optional<size_t> Generator::seq_scope_for(const Resumes& rs, bool first_class, const CoreTerm& body) {
  if (!Core::awaits_resume(rs, body)) return std::nullopt;
  seq_scopes.push_back({rs, first_class});
  mark_seq(seq_scopes.size() - 1, body);
  return seq_scopes.size() - 1;
}

void Generator::mark_seq(size_t scope, const CoreTerm& t) {
  Core::check_depth(t->span);
  seq_nodes[t.get()] = scope;
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Kind::Annot> || std::is_same_v<K, Kind::Site> ||
                      std::is_same_v<K, Kind::Force>) {
          mark_seq(scope, k.term);
        } else if constexpr (std::is_same_v<K, Kind::Con> || std::is_same_v<K, Kind::Prim>) {
          for (const CoreTerm& a : k.args) mark_seq(scope, a);
        } else if constexpr (std::is_same_v<K, Kind::App>) {
          mark_seq(scope, k.fn);
          mark_seq(scope, k.arg);
        } else if constexpr (std::is_same_v<K, Kind::Let>) {
          mark_seq(scope, k.rhs);
          mark_seq(scope, k.body);
        } else if constexpr (std::is_same_v<K, Kind::LetRec>) {
          for (const CoreBinding& b : k.bindings) mark_seq(scope, b.rhs);
          mark_seq(scope, k.body);
        } else if constexpr (std::is_same_v<K, Kind::Case>) {
          mark_seq(scope, k.scrutinee);
          for (const CaseArm& a : k.arms) mark_seq(scope, a.body);
        } else if constexpr (std::is_same_v<K, Kind::CaseMulti>) {
          for (const CoreTerm& x : k.scrutinees) mark_seq(scope, x);
          for (const CaseRow& row : k.rows) mark_seq(scope, row.body);
        }
      },
      t->kind);
}

std::string Generator::released_moves(const Move_set& m, const CoreTerm& t) {
  std::string out;
  if (!sw.rc_mode || m.empty()) return out;
  std::set<std::string> free;
  for (Sym x : free_of(t)) free.insert(cname_of(x));
  for (const std::string& c : m)
    if (free.count(c)) out += dec(c);
  return out;
}

void Generator::cc_seq_to(std::string& out, const Move_set& m, Seq_scope scope, const CoreTerm& t) {
  Restore<bool> protocol(seq_first_class, scope.first_class);
  // cc_q takes its own references: the names the caller moved into t are released after it.
  const std::string moved = released_moves(m, t);
  if (moved.empty()) return cc_q_to(out, scope.rs, t);
  const std::string r = fresh();
  fill_to(out, "({zorv %s=", {r});
  cc_q_to(out, scope.rs, t);
  fill_to(out, ";%s%s;})", {moved, r});
}

void Generator::lift_parts(std::string& out, const Resumes& rs, const std::vector<CoreTerm>& parts,
                           const std::function<CoreTerm(std::vector<CoreTerm>)>& rebuild) {
  std::vector<CoreTerm> placed;
  // The temporaries opened so far, closed after the innermost text.
  std::vector<std::string> closings;
  size_t i = 0;
  for (; i < parts.size(); ++i) {
    const CoreTerm& p = parts[i];
    if (vis_resume(rs, p)) break;
    if (is_atom_q(p)) {
      placed.push_back(p);
      continue;
    }
    // A part computed once into a temporary before the part that resumes. The variable
    // standing for it keeps the part's type, for the compilers that read it.
    const Sym v(fresh());
    const std::string cv = cname_of(v);
    CoreTerm var = Core::mk(Kind::Var{v}, p->span);
    if (p->node_type) var->node_type = *p->node_type;
    placed.push_back(var);
    if (sw.rc_mode) {
      const std::string r = fresh();
      fill_to(out, "({zorv %s=%s;zorv %s=", {cv, sub(Move_set{}, p), r});
      closings.push_back(fill(";%s%s;})", {dec(cv), r}));
    } else {
      fill_to(out, "({zorv %s=%s;", {cv, sub(Move_set{}, p)});
      closings.push_back(";})");
    }
  }
  if (i == parts.size()) {
    const CoreTerm whole = keep(rebuild(placed));
    cc_to(out, Move_set{}, whole);
  } else {
    const CoreTerm& p = parts[i];
    const Sym v(fresh());
    CoreTerm var = Core::mk(Kind::Var{v}, p->span);
    if (p->node_type) var->node_type = *p->node_type;
    std::vector<CoreTerm> next = placed;
    next.push_back(var);
    next.insert(next.end(), parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts.end());
    const CoreTerm again = keep(rebuild(std::move(next)));
    fill_to(out, "zorv_bind(%s,%s)", {Piece([&](std::string& o) { cc_q_to(o, rs, p); }),
                                      Piece([&](std::string& o) { o += q_cont(rs, v, again); })});
  }
  for (auto it = closings.rbegin(); it != closings.rend(); ++it) out += *it;
}

std::string Generator::q_cont(const Resumes& rs, Sym v, const CoreTerm& t) {
  std::vector<Sym> caps;
  for (Sym x : captures_of(t, "continuation"))
    if (x != v) caps.push_back(x);
  const std::string f = fresh_lam();
  const std::string cv = cname_of(v);
  const Capture_frame frame = capture_frame(caps, {"zorv " + cv});
  std::vector<std::string> released;
  for (Sym x : caps) released.push_back(cname_of(x));
  released.push_back(cv);
  // Under reference counting a continuation without resumes ends in a tail call after its
  // releases, so that continuations applying one another run in constant C stack.
  if (sw.rc_mode && rs.empty() && applies_value(strip(t))) add_lifted(f, frame.arity, cont_tail_text(f, frame, "", released, t));
  else add_lifted(f, frame.arity, cont_text(f, frame, std::nullopt, cc_q(rs, t), released));
  return build_clos_owned(f, frame.arity, frame.values);
}

// `resume v x ...` (a state handler's `\st -> resume v st`), or `(resume v) x` once the
// optimiser has inlined a let of it: resuming gives the handled body's result as a
// computation, which may stop at an operation of an enclosing handler, so its value is bound
// before it is applied to the other arguments. The lambda may be called long after its clause
// returned: zorv_resume_fc hands the computation back to this bind instead of jumping to a
// clause in progress.
const TermNode* Generator::resume_call(const CoreTerm& head) const {
  const TermNode* h = head.get();
  for (;;) {
    if (const auto* a = std::get_if<Kind::Annot>(&h->kind)) h = a->term.get();
    else if (const auto* f = std::get_if<Kind::Force>(&h->kind)) h = f->term.get();
    else break;
  }
  const TermNode* fn = h;
  while (const auto* a = std::get_if<Kind::App>(&fn->kind)) fn = a->fn.get();
  const auto* v = std::get_if<Kind::Var>(&fn->kind);
  return fn != h && v && resume_binders.count(v->name) ? h : nullptr;
}

std::optional<Generator::Resume_over> Generator::resume_over(const CoreTerm& t) const {
  const auto spine = Core::app_spine_onto({}, t);
  const std::vector<CoreTerm>& args = spine.second;
  if (args.empty()) return std::nullopt;
  const auto* hv = std::get_if<Kind::Var>(&spine.first->kind);
  if (!hv) {
    if (const TermNode* r = resume_call(spine.first)) return Resume_over{r, args};
    return std::nullopt;
  }
  if (args.size() > 1 && resume_binders.count(hv->name)) {
    const TermNode* call = t.get();
    for (size_t i = 1; i < args.size(); ++i) call = std::get<Kind::App>(call->kind).fn.get();
    return Resume_over{call, std::vector<CoreTerm>(args.begin() + 1, args.end())};
  }
  return std::nullopt;
}

Generator::Resume_parts Generator::resume_over_parts(const Move_set& m, const TermNode* call,
                                                     const std::vector<CoreTerm>& more, const Span& span) {
  const Sym v(fresh());
  CoreTerm rest = Core::mk(Kind::Var{v}, span);
  if (call->node_type) rest->node_type = *call->node_type;
  for (const CoreTerm& a : more) rest = Core::mk(Kind::App{rest, a}, span);
  rest = keep(std::move(rest));
  const auto& app = std::get<Kind::App>(call->kind);
  if (const auto* r = std::get_if<Kind::Var>(&app.fn->kind); r && more.size() == 1) {
    // `resume v a` with a name or a literal for a (a state handler's `\st -> resume st st`):
    // zorv_resume_ap applies the resumed value at once unless it is an operation on the way,
    // with no bind and no closure. Anything else for a would be evaluated before the resumed
    // body instead of after it, so it keeps the bind. A name the call may move (its one use,
    // which the caller then does not release) is moved into a, as into the other operands.
    const CoreKind& k = more[0]->kind;
    std::string a;
    if (std::holds_alternative<Kind::Var>(k) || std::holds_alternative<Kind::IntLit>(k) ||
        std::holds_alternative<Kind::CharLit>(k) || std::holds_alternative<Kind::DoubleLit>(k))
      cc_to(a, m, more[0]);
    if (!a.empty() && a.find("force") == std::string::npos) {
      const std::string t = fresh();
      const std::string c = cname_of(r->name);
      std::string resumption = m.count(c) ? c : inc(c), value;
      cc_to(value, m, app.arg);
      return {fill("zorv %s=%s;", {t, a}), "zorv_resume_ap", {std::move(resumption), std::move(value), t}};
    }
  }
  // `resume v` itself, or a resume over-applied in its turn (already a bind).
  std::string bound;
  if (const auto* r = std::get_if<Kind::Var>(&app.fn->kind)) {
    const std::string c = cname_of(r->name);
    fill_to(bound, "zorv_resume_fc(%s,%s)", {m.count(c) ? c : inc(c), Piece([&](std::string& p) { cc_to(p, m, app.arg); })});
  } else {
    const auto spine = Core::app_spine_onto({}, app.fn);
    std::vector<CoreTerm> args = spine.second;
    args.push_back(app.arg);
    const TermNode* first = app.fn.get();
    while (std::holds_alternative<Kind::App>(std::get<Kind::App>(first->kind).fn->kind))
      first = std::get<Kind::App>(first->kind).fn.get();
    cc_resume_over(bound, m, first, std::vector<CoreTerm>(args.begin() + 1, args.end()), span);
  }
  std::string cont = q_cont(Resumes{}, v, rest);
  return {"", "zorv_bind", {std::move(bound), std::move(cont)}};
}

void Generator::cc_resume_over(std::string& out, const Move_set& m, const TermNode* call,
                               const std::vector<CoreTerm>& more, const Span& span) {
  const Resume_parts p = resume_over_parts(m, call, more, span);
  if (p.pre.empty()) fill_to(out, "%s(%s)", {p.op, join(p.operands, ",")});
  else fill_to(out, "({%s%s(%s);})", {p.pre, p.op, join(p.operands, ",")});
}

std::string Generator::cont_tail_text(const std::string& f, const Capture_frame& frame, const std::string& binding,
                                      const std::vector<std::string>& owned, const CoreTerm& body) {
  return fill("static zorv %s(%s){ %s%s%s }\n", {f, frame.params, frame.unpack, binding, cc_tail(owned, body)});
}

}  // namespace zorv::C_backend
