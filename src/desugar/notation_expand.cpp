// Expansion of notation uses in declarations and expressions, with the substitution of a
// notation's body and the delimited weight that decides what an expansion costs.
#include <cstdint>
#include <deque>
#include <span>
#include <unordered_map>

#include "desugar/desugar_depth.h"
#include "desugar/handler_clause_map.h"
#include "desugar/node_address_set.h"
#include "desugar/node_prefetch.h"
#include "desugar/notation_expand.h"
#include "desugar/program_parts.h"
#include "desugar/same_nodes.h"
#include "surface/surface_children.h"

namespace zorv::Notation {

using namespace Surface;

namespace {

bool is_leaf(const SurfaceExpr& e) {
  return std::holds_alternative<ELit>(e->desc) || std::holds_alternative<EVar>(e->desc) ||
         std::holds_alternative<EKnown>(e->desc) || std::holds_alternative<ECon>(e->desc) ||
         std::holds_alternative<EQualVar>(e->desc) || std::holds_alternative<EHole>(e->desc) ||
         std::holds_alternative<EForeign>(e->desc);
}

// The delimited weight, memoised per node: a long guard chain asks for the weight of each
// of its tails, which would make the expansion quadratic. Memoised nodes are kept alive so
// that an address is never reused while the memo lasts.
struct Weigher {
  std::unordered_map<const Located<ExprDesc>*, int> memo;
  std::vector<SurfaceExpr> keep;
  // Set while weighing a notation body with stand-ins for its parameters: whether a guard
  // chain's closing test is a stand-in (the weight then depends on the argument's text).
  const std::vector<SurfaceExpr>* stand_ins = nullptr;
  bool closing_guard_on_stand_in = false;

  int expr(const SurfaceExpr& e) {
    if (is_leaf(e)) return 0;
    if (auto it = memo.find(e.get()); it != memo.end()) return it->second;
    Desugar_depth::check(e->span);
    const int w = compute(e);
    memo.emplace(e.get(), w);
    keep.push_back(e);
    return w;
  }

  int all(const std::vector<SurfaceExpr>& es) {
    int w = 0;
    for (const SurfaceExpr& x : es) w += expr(x);
    return w;
  }

  // The weight of the sub-expressions, plus one per element of a delimited form and three per
  // if form a guard chain becomes. Declarations (local definitions) weigh nothing, nor do
  // patterns and types.
  int compute(const SurfaceExpr& e) {
    auto n = [](const std::vector<SurfaceExpr>& es) { return static_cast<int>(es.size()); };
    if (const auto* k = std::get_if<EKeyword>(&e->desc)) return all(k->args) + n(k->args);
    if (const auto* t = std::get_if<ETuple>(&e->desc)) return all(t->elems) + n(t->elems);
    if (const auto* l = std::get_if<EList>(&e->desc)) return all(l->elems) + n(l->elems);
    if (const auto* g = std::get_if<EGuarded>(&e->desc)) {
      // As the nested if forms of `guard_chain`: three elements per form, the conditions (a
      // closing `otherwise` weighs nothing) and the results.
      if (g->guards.empty()) return 0;
      int w = 0;
      for (const auto& [c, b] : g->guards) w += expr(c) + expr(b);
      if (stand_ins)
        for (const SurfaceExpr& x : *stand_ins)
          if (x == g->guards.back().first) closing_guard_on_stand_in = true;
      const int forms = static_cast<int>(g->guards.size()) - (closes_guard_chain(g->guards.back().first) ? 1 : 0);
      return w + 3 * forms;
    }
    int w = 0;
    each_child(e, overloaded{
                      [&](const SurfaceExpr& x) { w += expr(x); },
                      [](const auto&) {},
                  });
    return w;
  }
};

// ---- Substitution

struct Substituter {
  const Span& span;
  const Bindings& bindings;
  const NotationHead& head;

  const Binding* lookup(const std::string& name) const {
    for (const auto& [p, b] : bindings)
      if (p == name) return &b;
    return nullptr;
  }

  SurfaceExpr at(ExprDesc d) const { return mk_expr(std::move(d), span); }

  SurfaceExpr rest_form(const std::vector<SurfaceExpr>& es) const {
    if (es.size() == 1 && std::holds_alternative<Head_paren>(head)) return es.front();
    return at(delimited_expr(head, es));
  }

  std::vector<SurfaceExpr> elems(const std::vector<SurfaceExpr>& es) const {
    std::vector<SurfaceExpr> out;
    for (const SurfaceExpr& x : es) {
      if (const auto* v = std::get_if<EVar>(&x->desc)) {
        const Binding* b = lookup(v->name);
        if (!b) {
          out.push_back(x);
        } else if (const auto* r = std::get_if<Rest>(b)) {
          out.insert(out.end(), r->args.begin(), r->args.end());
        } else {
          out.push_back(std::get<Single>(*b).arg);
        }
        continue;
      }
      out.push_back(expr(x));
    }
    return out;
  }

  std::vector<SurfaceExpr> each(const std::vector<SurfaceExpr>& es) const {
    std::vector<SurfaceExpr> out;
    out.reserve(es.size());
    for (const SurfaceExpr& x : es) out.push_back(expr(x));
    return out;
  }

  std::optional<SurfaceExpr> opt(const std::optional<SurfaceExpr>& x) const {
    if (!x) return std::nullopt;
    return expr(*x);
  }

  std::vector<std::pair<std::string, SurfaceExpr>> fields(const std::vector<std::pair<std::string, SurfaceExpr>>& fs) const {
    std::vector<std::pair<std::string, SurfaceExpr>> out;
    for (const auto& [n, v] : fs) out.emplace_back(n, expr(v));
    return out;
  }

  SurfaceStmt stmt(const SurfaceStmt& s) const {
    return std::visit(overloaded{
                          [&](const SDefs& d) { return SurfaceStmt(SDefs{local_decls(d.decls)}); },
                          [&](const SBind& b) { return SurfaceStmt(SBind{b.pat, expr(b.expr)}); },
                          [&](const SExpr& x) { return SurfaceStmt(SExpr{expr(x.expr)}); },
                          [&](const SVar& v) { return SurfaceStmt(SVar{v.var, expr(v.init)}); },
                          [&](const SAssign& a) { return SurfaceStmt(SAssign{a.var, expr(a.value)}); },
                      },
                      s);
  }
  std::vector<SurfaceStmt> stmts(const std::vector<SurfaceStmt>& ss) const {
    std::vector<SurfaceStmt> out;
    out.reserve(ss.size());
    for (const SurfaceStmt& s : ss) out.push_back(stmt(s));
    return out;
  }

  // Local declarations of the body: their right-hand sides substituted.
  SurfaceDecl local_decl(const SurfaceDecl& d) const {
    if (const auto* q = std::get_if<DEquation>(&d->desc))
      return mk_decl(DEquation{q->name, q->params, expr(q->body)}, span);
    if (const auto* o = std::get_if<DOnce>(&d->desc)) return mk_decl(DOnce{local_decl(o->inner)}, span);
    return d;
  }
  std::vector<SurfaceDecl> local_decls(const std::vector<SurfaceDecl>& ds) const {
    std::vector<SurfaceDecl> out;
    out.reserve(ds.size());
    for (const SurfaceDecl& d : ds) out.push_back(local_decl(d));
    return out;
  }

  SurfaceExpr expr(const SurfaceExpr& x) const {
    Desugar_depth::check(x->span);
    return std::visit(
        overloaded{
            [&](const ELit& l) { return at(l); },
            [&](const EVar& v) {
              const Binding* b = lookup(v.name);
              if (!b) return at(v);
              if (const auto* s = std::get_if<Single>(b)) return s->arg;
              return rest_form(std::get<Rest>(*b).args);
            },
            [&](const EKnown& k) { return at(k); },
            [&](const ECon& c) { return at(c); },
            [&](const EQualVar& q) { return at(q); },
            [&](const EApp& a) {
              SurfaceExpr fn = expr(a.fn);
              SurfaceExpr arg = expr(a.arg);
              return at(EApp{fn, arg});
            },
            [&](const ELambda& l) { return at(ELambda{l.binder, l.annot, expr(l.body)}); },
            [&](const ELet& l) {
              SurfaceExpr bound = expr(l.bound);
              SurfaceExpr body = expr(l.body);
              return at(ELet{l.binder, l.annot, bound, body});
            },
            [&](const EOpChain& c) {
              std::vector<ChainItem> items;
              for (const ChainItem& item : c.items) {
                if (const auto* o = std::get_if<COperand>(&item))
                  items.push_back(COperand{expr(o->expr)});
                else
                  items.push_back(item);
              }
              return at(EOpChain{std::move(items)});
            },
            [&](const EParen& p) {
              if (const auto* v = std::get_if<EVar>(&p.inner->desc)) {
                if (const Binding* b = lookup(v->name)) {
                  if (const auto* s = std::get_if<Single>(b)) return at(EParen{s->arg});
                  const auto& es = std::get<Rest>(*b).args;
                  if (es.size() == 1) return es.front();
                  return at(ETuple{es});
                }
              }
              return at(EParen{expr(p.inner)});
            },
            [&](const ENeg& n) { return at(ENeg{expr(n.operand)}); },
            [&](const ECase& c) {
              SurfaceExpr scrutinee = expr(c.scrutinee);
              std::vector<Branch> branches;
              for (const Branch& b : c.branches) branches.push_back(Branch{b.pat, expr(b.body)});
              return at(ECase{scrutinee, std::move(branches), c.origin});
            },
            [&](const EAnnot& a) { return at(EAnnot{expr(a.expr), a.ty}); },
            [&](const EKeyword& k) { return at(EKeyword{k.keyword, elems(k.args)}); },
            [&](const ETuple& t) { return at(ETuple{elems(t.elems)}); },
            [&](const ESection& s) { return at(ESection{s.side, s.op, expr(s.operand)}); },
            [&](const EEqualsOp& q) {
              auto left = opt(q.eq.left);
              auto right = opt(q.eq.right);
              return at(EEqualsOp{EqualsOp{q.eq.eq_span, left, right}});
            },
            [&](const EList& l) { return at(EList{elems(l.elems)}); },
            [&](const ERange& r) {
              return at(ERange{map_range([&](const SurfaceExpr& y) { return expr(y); }, r.range)});
            },
            [&](const EMarked& m) { return at(EMarked{m.mark, expr(m.expr)}); },
            [&](const EHole& h) { return at(h); },
            [&](const EGuarded& g) {
              std::vector<Guard> guards;
              for (const auto& [c, b] : g.guards) {
                SurfaceExpr c2 = expr(c);
                SurfaceExpr b2 = expr(b);
                guards.emplace_back(c2, b2);
              }
              return at(EGuarded{std::move(guards), g.fall});
            },
            [&](const EForeign& f) { return at(f); },
            [&](const ERecord& r) { return at(ERecord{fields(r.fields)}); },
            [&](const ERecordUpdate& u) {
              SurfaceExpr target = expr(u.target);
              return at(ERecordUpdate{target, fields(u.fields)});
            },
            [&](const EBlock& b) { return at(EBlock{stmts(b.stmts)}); },
            [&](const EDo& d) { return at(EDo{stmts(d.stmts)}); },
            [&](const EComprehension& c) { return at(EComprehension{stmts(c.stmts)}); },
            [&](const EWhere& w) {
              SurfaceExpr body = expr(w.body);
              return at(EWhere{body, local_decls(w.decls)});
            },
            [&](const EHandle& h) {
              SurfaceExpr body = expr(h.body);
              std::vector<SurfaceHandlerClause> clauses;
              for (const SurfaceHandlerClause& c : h.clauses)
                clauses.push_back(Desugar_clauses::map_clause_body(c, [&](const SurfaceExpr& b) { return expr(b); }));
              return at(EHandle{body, std::move(clauses)});
            },
            [&](const EWhile& w) {
              SurfaceExpr cond = expr(w.cond);
              SurfaceExpr body = expr(w.body);
              return at(EWhile{cond, body});
            },
            [&](const EFor& f) {
              SurfaceExpr collection = expr(f.collection);
              SurfaceExpr body = expr(f.body);
              return at(EFor{f.var, collection, body});
            },
        },
        x->desc);
  }
};

// ---- Expansion

// bind_vars into `out`, cleared first: an expansion run reuses one list for all its uses.
void bind_vars_into(const CompiledNotation& c, std::span<const SurfaceExpr> args, Bindings& out) {
  out.clear();
  out.reserve(c.params.size());
  if (!c.variadic) {
    for (size_t i = 0; i < c.params.size() && i < args.size(); ++i) out.emplace_back(c.params[i], Single{args[i]});
    return;
  }
  const size_t fixed = std::min(static_cast<size_t>(c.arity), args.size());
  for (size_t i = 0; i < fixed; ++i) out.emplace_back(c.params[i], Single{args[i]});
  out.emplace_back(c.params.back(), Rest{std::vector<SurfaceExpr>(args.begin() + static_cast<std::ptrdiff_t>(fixed), args.end())});
}

// How a notation without a rest parameter changes the delimited weight. Its body, the
// parameters put in as opaque arguments, weighs `own` plus `uses[i]` times the weight of
// argument i, whatever the arguments are: so an expansion costs when
// own + sum((uses[i] - 1) * weight(arg i)) >= the number of arguments, and only the
// arguments whose parameter is not used exactly once need weighing.
struct Weight_shape {
  bool exact = false;  // false: weigh the substituted body itself
  int own = 0;
  std::vector<int> uses;
  // The body is made only of applications, parentheses and leaves: with settled
  // arguments put in, the expansion's result holds no use and needs no further walk.
  bool plain = false;
};

bool plain_body(const SurfaceExpr& e) {
  Desugar_depth::check(e->span);
  if (is_leaf(e)) return true;
  if (const auto* a = std::get_if<EApp>(&e->desc)) return plain_body(a->fn) && plain_body(a->arg);
  if (const auto* p = std::get_if<EParen>(&e->desc)) return plain_body(p->inner);
  return false;
}

Weight_shape weight_shape(const CompiledNotation& c) {
  Weight_shape shape;
  if (c.variadic) return shape;
  const Span none = Span::none;
  std::vector<SurfaceExpr> stand_ins;
  for (size_t i = 0; i < c.params.size(); ++i) stand_ins.push_back(mk_expr(EParen{mk_expr(EHole{}, none)}, none));
  const SurfaceExpr probe = subst_expr(none, bind_vars(c, stand_ins), c.head, c.body);
  // The weight with stand-in i weighing `one_at == i` and the others nothing.
  auto weigh = [&](size_t one_at, bool& text_dependent) {
    Weigher w;
    w.stand_ins = &stand_ins;
    for (size_t i = 0; i < stand_ins.size(); ++i) w.memo.emplace(stand_ins[i].get(), i == one_at ? 1 : 0);
    const int total = w.expr(probe);
    text_dependent = text_dependent || w.closing_guard_on_stand_in;
    return total;
  };
  bool text_dependent = false;
  shape.own = weigh(stand_ins.size(), text_dependent);
  for (size_t i = 0; i < stand_ins.size(); ++i) shape.uses.push_back(weigh(i, text_dependent) - shape.own);
  shape.exact = !text_dependent;
  shape.plain = plain_body(c.body);
  return shape;
}

// The module's process-wide state. A deque keeps the references shape_of hands out valid
// while later shapes are added.
struct Expand_state {
  std::deque<std::pair<SurfaceExpr, Weight_shape>> shapes;
};
Expand_state expand_state;

// One expansion run under one environment. Each expansion reports whether its result is
// "settled": it holds no use left to expand, so expanding it again gives it back unchanged.
// The settled arguments of a use are remembered, so that the second walk over them inside
// the expanded body (an if chain of guards) stops at once instead of walking the whole tail
// again.
struct Expander {
  const NotationEnv& env;
  Weigher weigher{};
  Node_address_set settled{};
  std::vector<SurfaceExpr> keep{};
  Bindings bindings{};  // of the use being substituted (finish_use), kept for its storage

  // The weight shapes of the notations met, by body, shared by every expansion (each
  // top-level expression has an expander of its own, and a program uses the same few
  // notations throughout). The bodies are kept so that an address stays theirs.
  static const Weight_shape& shape_of(const CompiledNotation& c) {
    auto& shapes = expand_state.shapes;
    for (const auto& [body, shape] : shapes)
      if (body == c.body) return shape;
    if (shapes.size() >= 256) shapes.clear();
    Weight_shape shape = weight_shape(c);
    shapes.emplace_back(c.body, std::move(shape));
    return shapes.back().second;
  }

  // Whether expanding a use of c with these arguments into r does not shrink the
  // delimited weight.
  bool costs(const CompiledNotation& c, std::span<const SurfaceExpr> args, const SurfaceExpr& r) {
    const int n = static_cast<int>(args.size());
    const Weight_shape& shape = shape_of(c);
    if (shape.exact && shape.uses.size() == args.size()) {
      int surplus = shape.own - n;
      for (size_t i = 0; i < args.size(); ++i)
        if (shape.uses[i] != 1) surplus += (shape.uses[i] - 1) * weigher.expr(args[i]);
      return surplus >= 0;
    }
    int w_in = n;
    for (const SurfaceExpr& a : args) w_in += weigher.expr(a);
    return weigher.expr(r) >= w_in;
  }

  bool is_settled(const SurfaceExpr& e) const { return is_leaf(e) || settled.contains(e.get()); }

  SurfaceExpr sub(int b, const SurfaceExpr& x, bool& ok) { return expr(b, x, ok); }
  SurfaceStmt stmt(int b, const SurfaceStmt& s) {
    bool ignored = true;
    return std::visit(overloaded{
                          [&](const SDefs& d) {
                            std::vector<SurfaceDecl> ds;
                            ds.reserve(d.decls.size());
                            for (const SurfaceDecl& x : d.decls) ds.push_back(local_decl(b, x));
                            return SurfaceStmt(SDefs{std::move(ds)});
                          },
                          [&](const SBind& bd) {
                            SurfacePattern p = expand_pat(env, b, bd.pat);
                            return SurfaceStmt(SBind{p, sub(b, bd.expr, ignored)});
                          },
                          [&](const SExpr& x) { return SurfaceStmt(SExpr{sub(b, x.expr, ignored)}); },
                          [&](const SVar& v) { return SurfaceStmt(SVar{v.var, sub(b, v.init, ignored)}); },
                          [&](const SAssign& a) { return SurfaceStmt(SAssign{a.var, sub(b, a.value, ignored)}); },
                      },
                      s);
  }
  std::vector<SurfaceStmt> stmts(int b, const std::vector<SurfaceStmt>& ss) {
    std::vector<SurfaceStmt> out;
    out.reserve(ss.size());
    for (const SurfaceStmt& s : ss) out.push_back(stmt(b, s));
    return out;
  }

  SurfaceDecl local_decl(int b, const SurfaceDecl& d) {
    Desugar_depth::check(d->span);
    if (const auto* s = std::get_if<DSig>(&d->desc)) {
      SurfaceType ty = expand_ty(env, b, s->ty);
      return ty == s->ty ? d : mk_decl(DSig{s->name, ty}, d->span);
    }
    if (const auto* q = std::get_if<DEquation>(&d->desc)) {
      std::vector<SurfacePattern> params;
      params.reserve(q->params.size());
      for (const SurfacePattern& p : q->params) params.push_back(expand_pat(env, b, p));
      bool ignored = true;
      SurfaceExpr body = sub(b, q->body, ignored);
      if (body == q->body && Same_nodes::same(params, q->params)) return d;
      return mk_decl(DEquation{q->name, std::move(params), body}, d->span);
    }
    if (const auto* o = std::get_if<DOnce>(&d->desc)) {
      SurfaceDecl inner = local_decl(b, o->inner);
      return inner == o->inner ? d : mk_decl(DOnce{inner}, d->span);
    }
    return d;
  }

  void remember_settled(const SurfaceExpr& e) {
    if (settled.insert(e.get())) keep.push_back(e);
  }

  // A use whose expansion `expr(b, x, ...)` would begin: the head and elements of x.
  struct Nested {
    NotationHead head;
    const std::vector<SurfaceExpr>* elems;
  };
  std::optional<Nested> nested_use(int b, const SurfaceExpr& x) const {
    if (b <= 0 || is_settled(x)) return std::nullopt;
    if (const auto* k = std::get_if<EKeyword>(&x->desc)) return Nested{Head_keyword{k->keyword}, &k->args};
    if (const auto* t = std::get_if<ETuple>(&x->desc)) return Nested{Head_paren{}, &t->elems};
    return std::nullopt;
  }

  // A use being expanded: a keyword form or a tuple (e), or one if form of a guard chain,
  // which is never built when the `if` notation expands it (only its span is needed).
  // The expanded arguments of the frames of one run lie in one list (`Args`), each frame's
  // after those of the frame around it: the frames are finished innermost first, so that
  // when a frame is finished its arguments are the end of the list.
  struct Frame {
    SurfaceExpr e;  // null for a form of a guard chain
    Span span;
    NotationHead head;
    const std::vector<SurfaceExpr>* elems = nullptr;  // e's elements
    size_t form = 0;                                  // the guard of a chain's form
    size_t first_arg = 0;                             // where its arguments begin in the list
    bool ok = true;
    bool last_ok = true;  // whether the expansion of the last element is settled
    // The settled arguments among the first 64, remembered only if the use's result is
    // walked again (most notation bodies are plain, and their result never is): a long
    // guard chain would otherwise fill the set with nodes nobody asks about.
    uint64_t settled_args = 0;
  };

  using Args = std::vector<SurfaceExpr>;
  static std::span<const SurfaceExpr> args_of(const Frame& f, const Args& args) {
    return std::span<const SurfaceExpr>(args).subspan(f.first_arg);
  }

  // One argument of a use expanded; a settled result is noted.
  void add_arg(int b, const SurfaceExpr& x, Frame& f, Args& args) {
    bool arg_ok = true;
    args.push_back(expr(b, x, arg_ok));
    settle_arg(f, args, arg_ok);
  }
  void settle_arg(Frame& f, const Args& args, bool arg_ok) {
    const SurfaceExpr& arg = args.back();
    const size_t at = args.size() - 1 - f.first_arg;
    if (arg_ok && !is_leaf(arg)) {
      if (at < 64)
        f.settled_args |= uint64_t{1} << at;
      else
        remember_settled(arg);
    }
    f.ok = f.ok && arg_ok;
  }
  // Before the use's result is walked again: its settled arguments stop that walk at once.
  void remember_settled_args(const Frame& f, std::span<const SurfaceExpr> args) {
    for (uint64_t bits = f.settled_args; bits; bits &= bits - 1) remember_settled(args[static_cast<size_t>(__builtin_ctzll(bits))]);
  }
  // The guard chain being expanded: its guards, its innermost alternative, its number of
  // if forms. A form's span (as `guard_chain` gives it) covers its guard and every form
  // inside it: the guard's span is kept in the form's frame while the guard is read, and
  // merged with the inner form's when the forms are finished, innermost first, so that no
  // guard is read a second time.
  struct Chain {
    const std::vector<Guard>* guards = nullptr;
    SurfaceExpr end;
    size_t forms = 0;
  };

  // A keyword form or a tuple: expanded by the notation that matches it, else rebuilt
  // from its expanded elements.
  SurfaceExpr use(int b, const SurfaceExpr& e, const NotationHead& head, const std::vector<SurfaceExpr>& elems,
                  bool& settled_out) {
    std::vector<Frame> frames;
    frames.push_back(Frame{e, e->span, head, &elems});
    return run_frames(b, std::move(frames), Chain{}, settled_out);
  }

  // A non-empty guard chain, as the nested if forms of `guard_chain` under the `if`
  // notation that matches them.
  SurfaceExpr guards_use(int b, const EGuarded& g, bool& settled_out) {
    Chain chain;
    chain.guards = &g.guards;
    const bool closed = closes_guard_chain(g.guards.back().first);
    const size_t forms = g.guards.size() - (closed ? 1 : 0);
    chain.end = closed ? g.guards.back().second : mk_expr(EGuarded{{}, g.fall}, g.fall);
    if (forms == 0) return expr(b, chain.end, settled_out);
    chain.forms = forms;
    std::vector<Frame> frames;
    frames.reserve(forms + 1);
    frames.push_back(Frame{SurfaceExpr(), Span::none, Head_keyword{"if"}, nullptr, 0});
    return run_frames(b, std::move(frames), chain, settled_out);
  }

  // A use nested as the last element of a use (an if chain of guards, `else if`, a tuple
  // nested on the right) is expanded in a loop rather than by recursion, in the same
  // order: every use down the chain takes its other elements first, then the innermost
  // use is finished, then each one around it.
  SurfaceExpr run_frames(int b, std::vector<Frame> frames, const Chain& chain, bool& settled_out) {
    Args args;
    args.reserve(chain.guards ? 2 * chain.forms + 1 : frames.back().elems->size());
    for (;;) {
      Frame& f = frames.back();
      SurfaceExpr last;
      if (!f.e) {
        const Guard& guard = (*chain.guards)[f.form];
        // The guards ahead are read next: ask for them while this one is walked.
        if (f.form + 8 < chain.guards->size()) {
          const Guard& ahead = (*chain.guards)[f.form + 8];
          Node_prefetch::node(ahead.first);
          Node_prefetch::node(ahead.second);
        }
        f.span = guard.first->span;  // read while the guard is at hand; merged below
        add_arg(b, guard.first, f, args);
        add_arg(b, guard.second, f, args);
        const size_t next = f.form + 1;
        if (next < chain.forms) {
          frames.push_back(Frame{SurfaceExpr(), Span::none, Head_keyword{"if"}, nullptr, next, args.size()});
          continue;
        }
        last = chain.end;
      } else {
        const std::vector<SurfaceExpr>& es = *f.elems;
        for (size_t i = 0; i + 1 < es.size(); ++i) add_arg(b, es[i], f, args);
        if (es.empty()) break;
        last = es.back();
      }
      std::optional<Nested> inner = nested_use(b, last);
      if (!inner) {
        add_arg(b, last, f, args);
        break;
      }
      Node_prefetch::node(last);
      const Span span = last->span;
      frames.push_back(Frame{std::move(last), span, std::move(inner->head), inner->elems, 0, args.size()});
    }
    // Each frame is finished, innermost first, and dropped at once: its arguments' counts
    // are released while the substitution has them at hand, not in a second pass over a
    // chain's worth of nodes.
    SurfaceExpr r;
    Span inner;
    const size_t n = frames.size();
    for (size_t k = n; k-- > 0;) {
      Frame& f = frames[k];
      // Finishing a form touches its arguments again (their counts): ask for the next ones.
      if (k >= 2)
        for (size_t i = frames[k - 2].first_arg; i < frames[k - 1].first_arg; ++i) __builtin_prefetch(args[i].get(), 1);
      const bool innermost = k + 1 == n;
      if (!f.e) f.span = Span::merge(f.span, innermost ? chain.end->span : inner);
      if (!innermost) {
        args.push_back(std::move(r));
        settle_arg(f, args, f.last_ok);
      }
      r = finish_use(b, f, args, k == 0 ? settled_out : frames[k - 1].last_ok);
      args.resize(f.first_arg);
      inner = f.span;
      frames.pop_back();
    }
    return r;
  }

  // A use whose elements are expanded.
  // Its arguments are the end of `all`, from f.first_arg; the caller drops them.
  SurfaceExpr finish_use(int b, Frame& f, Args& all, bool& settled_out) {
    const std::span<const SurfaceExpr> args = args_of(f, all);
    const int n = static_cast<int>(args.size());
    const CompiledNotation* c = matching(env, f.head, n);
    if (!c) {
      // Never for a form of a guard chain: the chain is walked so only under a notation.
      settled_out = settled_out && f.ok;
      remember_settled_args(f, args);
      if (std::equal(args.begin(), args.end(), f.elems->begin(), f.elems->end())) return f.e;
      auto first = all.begin() + static_cast<std::ptrdiff_t>(f.first_arg);
      return mk_expr(delimited_expr(f.head, Args(std::make_move_iterator(first), std::make_move_iterator(all.end()))), f.span);
    }
    bind_vars_into(*c, args, bindings);
    SurfaceExpr body = subst_expr(f.span, bindings, f.head, c->body);
    bindings.clear();
    SurfaceExpr r = body->span == f.span ? body : mk_expr(body->desc, f.span);
    const int next = costs(*c, args, r) ? b - 1 : b;
    // Settled arguments in a plain body: walking the result would give it back as it is.
    if (f.ok && next > 0 && !c->variadic && shape_of(*c).plain) return r;
    remember_settled_args(f, args);
    return expr(next, r, settled_out);
  }

  // A binder's type annotation expanded. Only an annotation the expansion changed leaves its
  // node unsettled (a use may remain in what it made); one given back as it is holds no use,
  // so the node stays shared and settled: a tuple of many annotated lambdas is then walked
  // once, not once per element it is peeled into.
  std::optional<SurfaceType> annotation(int b, const std::optional<SurfaceType>& annot, bool& ok) {
    if (!annot) return annot;
    SurfaceType t = expand_ty(env, b, *annot);
    if (t == *annot) return annot;
    ok = false;
    return t;
  }

  // The expansion of e; settled_out is cleared when the result may still hold a use.
  SurfaceExpr expr(int b, const SurfaceExpr& e, bool& settled_out) {
    // No use, pattern or type below: every case would give the node back, settled.
    if (b > 0 && !(e->work & Pass_work::notation)) return e;
    Node_prefetch::node(e);
    if (is_settled(e)) return e;
    if (b <= 0) {
      settled_out = false;
      return e;
    }
    Desugar_depth::check(e->span);
    bool ok = true;
    // Rebuilt only when a part changed, so that untouched subtrees stay shared.
    auto keep_or = [&](bool same, auto&& make) -> SurfaceExpr {
      settled_out = settled_out && ok;
      if (same) return e;
      return mk_expr(make(), e->span);
    };
    auto unsettled = [&](SurfaceExpr x) {
      settled_out = false;
      return x;
    };
    // Hand-written: the uses, guard chains, and the nodes that hold a pattern, a type or a
    // statement (rebuilt when annotated, and left unsettled: a use may remain in what
    // the expanded pattern or type holds).
    return std::visit(
        overloaded{
            [&](const ELambda& l) {
              const std::optional<SurfaceType> annot = annotation(b, l.annot, ok);
              SurfaceExpr body = sub(b, l.body, ok);
              return keep_or(annot == l.annot && body == l.body,
                             [&] { return ExprDesc(ELambda{l.binder, annot, body}); });
            },
            [&](const ELet& l) {
              const std::optional<SurfaceType> annot = annotation(b, l.annot, ok);
              SurfaceExpr bound = sub(b, l.bound, ok);
              SurfaceExpr body = sub(b, l.body, ok);
              return keep_or(annot == l.annot && bound == l.bound && body == l.body,
                             [&] { return ExprDesc(ELet{l.binder, annot, bound, body}); });
            },
            [&](const ECase& c) {
              SurfaceExpr scrutinee = sub(b, c.scrutinee, ok);
              bool same = scrutinee == c.scrutinee;
              std::vector<Branch> branches;
              branches.reserve(c.branches.size());
              for (const Branch& br : c.branches) {
                SurfacePattern pat = expand_pat(env, b, br.pat);
                SurfaceExpr body = sub(b, br.body, ok);
                same = same && pat == br.pat && body == br.body;
                branches.push_back(Branch{pat, body});
              }
              return unsettled(same ? e : mk_expr(ECase{scrutinee, std::move(branches), c.origin}, e->span));
            },
            [&](const EAnnot& a) {
              SurfaceExpr x = sub(b, a.expr, ok);
              const SurfaceType ty = *annotation(b, a.ty, ok);
              return keep_or(x == a.expr && ty == a.ty, [&] { return ExprDesc(EAnnot{x, ty}); });
            },
            [&](const EKeyword& k) { return use(b, e, Head_keyword{k.keyword}, k.args, settled_out); },
            [&](const ETuple& t) { return use(b, e, Head_paren{}, t.elems, settled_out); },
            [&](const EGuarded& g) {
              if (g.guards.empty()) return e;
              if (matching(env, Head_keyword{"if"}, 3)) return guards_use(b, g, settled_out);
              return expr(b, guard_chain(g.guards, g.fall), settled_out);
            },
            [&](const EBlock& bl) {
              std::vector<SurfaceStmt> ss = stmts(b, bl.stmts);
              return unsettled(Same_nodes::same(ss, bl.stmts) ? e : mk_expr(EBlock{std::move(ss)}, e->span));
            },
            [&](const EDo& d) {
              std::vector<SurfaceStmt> ss = stmts(b, d.stmts);
              return unsettled(Same_nodes::same(ss, d.stmts) ? e : mk_expr(EDo{std::move(ss)}, e->span));
            },
            [&](const EComprehension& c) {
              std::vector<SurfaceStmt> ss = stmts(b, c.stmts);
              return unsettled(Same_nodes::same(ss, c.stmts) ? e : mk_expr(EComprehension{std::move(ss)}, e->span));
            },
            [&](const EWhere& w) {
              SurfaceExpr body = sub(b, w.body, ok);
              std::vector<SurfaceDecl> ds;
              ds.reserve(w.decls.size());
              for (const SurfaceDecl& d : w.decls) ds.push_back(local_decl(b, d));
              return unsettled(body == w.body && Same_nodes::same(ds, w.decls) ? e : mk_expr(EWhere{body, std::move(ds)}, e->span));
            },
            [&](const EHandle& h) {
              SurfaceExpr body = sub(b, h.body, ok);
              std::vector<SurfaceHandlerClause> clauses;
              for (const SurfaceHandlerClause& c : h.clauses)
                clauses.push_back(std::visit(
                    overloaded{
                        [&](const HOp& op) {
                          std::vector<SurfacePattern> args;
                          for (const SurfacePattern& p : op.args) args.push_back(expand_pat(env, b, p));
                          SurfaceExpr hb = sub(b, op.body, ok);
                          return SurfaceHandlerClause(HOp{op.op, std::move(args), op.resume, hb});
                        },
                        [&](const HReturn& r) {
                          SurfacePattern p = expand_pat(env, b, r.pat);
                          SurfaceExpr hb = sub(b, r.body, ok);
                          return SurfaceHandlerClause(HReturn{p, hb});
                        },
                    },
                    c));
              return unsettled(mk_expr(EHandle{body, std::move(clauses)}, e->span));
            },
            // Every other node: its sub-expressions expanded in order, rebuilt only when one
            // changed; settled when they all are. (A pattern, type or declaration below would
            // be expanded too, and leave the node unsettled, as in the cases above.)
            [&](const auto&) {
              SurfaceExpr out = map_children(e, overloaded{
                                                    [&](const SurfaceExpr& x) { return sub(b, x, ok); },
                                                    [&](const SurfacePattern& p) {
                                                      ok = false;
                                                      return expand_pat(env, b, p);
                                                    },
                                                    [&](const SurfaceType& t) {
                                                      ok = false;
                                                      return expand_ty(env, b, t);
                                                    },
                                                    [&](const SurfaceDecl& d) {
                                                      ok = false;
                                                      return local_decl(b, d);
                                                    },
                                                });
              settled_out = settled_out && ok;
              return out;
            },
        },
        static_cast<const ExprDesc::Base&>(e->desc));
  }
};

SurfaceExpr top_expr(const NotationEnv& env, const SurfaceExpr& e) { return expand_expr(env, expansion_budget, e); }

std::vector<SurfaceType> tys(const NotationEnv& env, const std::vector<SurfaceType>& ts) {
  std::vector<SurfaceType> out;
  out.reserve(ts.size());
  for (const SurfaceType& t : ts) out.push_back(expand_ty(env, expansion_budget, t));
  return out;
}

std::vector<SurfaceDecl> members(const NotationEnv& env, const std::vector<SurfaceDecl>& ds) {
  std::vector<SurfaceDecl> out;
  out.reserve(ds.size());
  for (const SurfaceDecl& d : ds) out.push_back(expand_decl(env, d));
  return out;
}

}  // namespace

Bindings bind_vars(const CompiledNotation& c, const std::vector<SurfaceExpr>& args) {
  Bindings out;
  bind_vars_into(c, args, out);
  return out;
}

ExprDesc delimited_expr(const NotationHead& head, std::vector<SurfaceExpr> elems) {
  return std::visit(overloaded{
                        [&](const Head_paren&) { return ExprDesc(ETuple{std::move(elems)}); },
                        [&](const Head_bracket&) { return ExprDesc(EList{std::move(elems)}); },
                        [&](const Head_keyword& k) { return ExprDesc(EKeyword{k.text, std::move(elems)}); },
                    },
                    head);
}

SurfaceExpr subst_expr(const Span& span, const Bindings& bindings, const NotationHead& head, const SurfaceExpr& body) {
  return Substituter{span, bindings, head}.expr(body);
}

int delim_weight(const SurfaceExpr& e) { return Weigher{}.expr(e); }

SurfaceExpr expand_expr(const NotationEnv& env, int budget, const SurfaceExpr& e) {
  if (budget > 0 && !(e->work & Pass_work::notation)) return e;
  Expander x{env};
  bool settled = true;
  return x.expr(budget, e, settled);
}

SurfaceDecl expand_decl(const NotationEnv& env, const SurfaceDecl& d) {
  Desugar_depth::check(d->span);
  const Span& span = d->span;
  auto at = [&](DeclDesc desc) { return mk_decl(std::move(desc), span); };
  auto same = [&](const auto&) { return d; };
  auto ty = [&](const SurfaceType& t) { return expand_ty(env, expansion_budget, t); };
  return std::visit(overloaded{
                        [&](const DSig& s) {
                          SurfaceType t = ty(s.ty);
                          return t == s.ty ? d : at(DSig{s.name, t});
                        },
                        [&](const DEquation& q) {
                          std::vector<SurfacePattern> params;
                          params.reserve(q.params.size());
                          for (const SurfacePattern& p : q.params) params.push_back(expand_pat(env, expansion_budget, p));
                          SurfaceExpr body = top_expr(env, q.body);
                          if (body == q.body && Same_nodes::same(params, q.params)) return d;
                          return at(DEquation{q.name, std::move(params), body});
                        },
                        [&](const DVariant& x) { return same(x); },
                        [&](const DData& x) {
                          std::vector<std::vector<SurfaceType>> args;
                          args.reserve(x.cons.size());
                          bool same = true;
                          for (const ConDef& c : x.cons) {
                            args.push_back(tys(env, c.args));
                            same = same && Same_nodes::same(args.back(), c.args);
                          }
                          if (same) return d;
                          DData copy = x;
                          for (size_t i = 0; i < args.size(); ++i) copy.cons[i].args = std::move(args[i]);
                          return at(std::move(copy));
                        },
                        [&](const DDerive& x) { return same(x); },
                        [&](const DFixity& x) { return same(x); },
                        [&](const DRecord& x) {
                          DRecord copy = x;
                          for (auto& f : copy.decl.fields) f.second = ty(f.second);
                          return at(std::move(copy));
                        },
                        [&](const DTypeAlias& x) {
                          SurfaceType body = ty(x.body);
                          return body == x.body ? d : at(DTypeAlias{x.name, x.params, body});
                        },
                        [&](const DNotation& x) { return same(x); },
                        [&](const DAssocType& x) {
                          AssocTypeDecl copy = x.decl;
                          copy.args = tys(env, copy.args);
                          if (copy.default_) copy.default_ = ty(*copy.default_);
                          return at(DAssocType{std::move(copy)});
                        },
                        [&](const DAssocEffect& x) {
                          AssocEffectDecl copy = x.decl;
                          copy.args = tys(env, copy.args);
                          if (copy.default_) copy.default_ = tys(env, *copy.default_);
                          return at(DAssocEffect{std::move(copy)});
                        },
                        [&](const DInterface& x) {
                          InterfaceDecl copy = x.decl;
                          copy.body = members(env, copy.body);
                          return at(DInterface{std::move(copy)});
                        },
                        [&](const DEffect& x) {
                          EffectDecl copy = x.decl;
                          for (auto& op : copy.ops) op.second = ty(op.second);
                          return at(DEffect{std::move(copy)});
                        },
                        [&](const DImpl& x) {
                          ImplDecl copy = x.decl;
                          copy.types = tys(env, copy.types);
                          copy.body = members(env, copy.body);
                          return at(DImpl{std::move(copy)});
                        },
                        [&](const DModule& x) { return same(x); },
                        [&](const DNamespace& x) { return same(x); },
                        [&](const DImport& x) { return same(x); },
                        [&](const DPub& p) {
                          SurfaceDecl inner = expand_decl(env, p.inner);
                          return inner == p.inner ? d : at(DPub{inner});
                        },
                        [&](const DOnce& o) {
                          SurfaceDecl inner = expand_decl(env, o.inner);
                          return inner == o.inner ? d : at(DOnce{inner});
                        },
                        [&](const DExport& x) { return same(x); },
                    },
                    d->desc);
}

std::pair<NotationEnv, std::vector<SurfaceDecl>> expand_decls(const NotationEnv& env, const std::vector<SurfaceDecl>& decls) {
  NotationEnv current = env;
  std::vector<SurfaceDecl> out;
  out.reserve(decls.size());
  for (const SurfaceDecl& d : decls) {
    if (const auto* n = std::get_if<DNotation>(&d->desc)) {
      current = add(n->decl, current);
      out.push_back(d);
    } else {
      out.push_back(expand_decl(current, d));
    }
  }
  return {current, std::move(out)};
}

std::pair<NotationEnv, SurfaceProgram> expand_program_env(const NotationEnv& env, const SurfaceProgram& program) {
  auto [final_env, decls] = expand_decls(env, program.decls);
  SurfaceProgram out = Program_parts::all_but_decls(program);
  out.decls = std::move(decls);
  out.entry = top_expr(final_env, program.entry);
  return {final_env, std::move(out)};
}

SurfaceProgram expand_program(const NotationEnv& env, const SurfaceProgram& program) {
  return expand_program_env(env, program).second;
}

void reset_expand_state() { expand_state = Expand_state{}; }

}  // namespace zorv::Notation
