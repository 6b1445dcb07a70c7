// Walks, searches, rebuilt trees and the span-free print used by the repairs.
#include <algorithm>
#include "repair/tree_edit.h"

#include "formatter/pretty_print.h"
#include "surface/pretty.h"
#include "surface/surface_children.h"
#include "surface/walk_depth.h"

namespace zorv::Repair {

using namespace Surface;

// Peels modifiers one layer per turn, in whatever order they nest, and returns the first
// declaration that is neither `DPub` nor `DOnce`. A declaration without modifiers comes back as it
// is. The result carries the inner declaration's own span, so a caller that needs the modifier's
// text covered must keep using the span of the declaration it passed in.
SurfaceDecl unwrap_marked(const SurfaceDecl& d) {
  SurfaceDecl cur = d;
  for (;;) {
    if (auto* p = std::get_if<DPub>(&cur->desc)) cur = p->inner;
    else if (auto* o = std::get_if<DOnce>(&cur->desc)) cur = o->inner;
    else return cur;
  }
}

// Flattens curried application: `f a b` is stored as `EApp(EApp(f, a), b)` and gives head `f` with
// arguments `a`, `b`. An expression that is no application is its own head with no arguments.
// Parentheses stop the descent, because `EParen` is a node of its own.
std::pair<SurfaceExpr, Args> spine(const SurfaceExpr& e) {
  Args args;
  SurfaceExpr cur = e;
  while (auto* a = std::get_if<EApp>(&cur->desc)) {
    args.push_back(a->arg);
    cur = a->fn;
  }
  // The loop meets the last argument first, so `f a b` collects `b`, `a`; reversing restores the
  // written order that argument indexes rely on.
  std::reverse(args.begin(), args.end());
  return {cur, args};
}

namespace {

// Visits expressions in pre-order, a node before its children. The searches below lean on that
// order to settle ties between nodes of equal span. It keeps references to the callbacks, so it
// may live no longer than the `walk_program` call that makes it.
struct Walker {
  const On_app& on_app;
  const On_expr& on_expr;

  void decls(const std::vector<SurfaceDecl>& ds) {
    for (const auto& d : ds) decl(d);
  }
  // Equation bodies, through modifiers, interfaces and implementations; a notation's
  // right-hand side is not a program expression.
  void decl(const SurfaceDecl& d) {
    if (!std::holds_alternative<DNotation>(d->desc)) children(d);
  }
  void expr(const SurfaceExpr& e) {
    // Recursion follows the nesting of the program text, so the depth is checked on entry to every
    // expression, before anything deeper is visited.
    check_walk_depth(e->span);
    // Either callback may be empty, since callers pass `nullptr` for the one they do not use;
    // hence the test before each call.
    if (on_expr) on_expr(e);
    // An application is met whole, its head and arguments then visited in order.
    if (std::holds_alternative<EApp>(e->desc)) {
      // Only the whole application is reported: for `f a b` the callbacks see `f a b`, then `f`,
      // `a` and `b`, but not the partial `f a`. Going through `children` here would report the
      // partial one too, and the searches could pick a node that nobody wrote as an expression.
      auto [head, args] = spine(e);
      if (on_app) on_app(e, head, args);
      expr(head);
      for (const auto& a : args) expr(a);
      return;
    }
    children(e);
  }
  template <typename Node>
  void children(const Node& n) {
    // Only expressions and declarations carry the walk on. Any other kind of child lands in the
    // empty overload and is passed over.
    each_child(n, overloaded{
                      [&](const SurfaceExpr& x) { expr(x); },
                      [&](const SurfaceDecl& x) { decl(x); },
                      [](const auto&) {},
                  });
  }
};

}  // namespace

void walk_program(const On_app& on_app, const On_expr& on_expr, const std::vector<SurfaceDecl>& decls) {
  Walker w{on_app, on_expr};
  w.decls(decls);
}

// Compares offsets alone, ends included, so a span covers itself. Files are not compared: both
// spans must come from the same text for the answer to mean anything.
bool span_covers(const Span& a, const Span& b) {
  return a.start.offset <= b.start.offset && b.stop.offset <= a.stop.offset;
}
int64_t span_width(const Span& s) { return s.stop.offset - s.start.offset; }

// Finds the narrowest argument, at any depth, whose span holds the target, along with the
// application it belongs to. In `f (g x)` with the target on `x`, the argument `(g x)` of width 5
// is met first, then `x` of width 1 replaces it. Operators count as heads, so an operand of `a +
// b` can be the answer as well.
std::optional<Arg_site> innermost_arg(const std::vector<SurfaceDecl>& decls, const Span& target) {
  std::optional<Arg_site> best;
  int64_t best_width = 0;
  walk_program(
      [&](const SurfaceExpr& app, const SurfaceExpr& head, const Args& args) {
        for (size_t i = 0; i < args.size(); ++i) {
          if (!span_covers(args[i]->span, target)) continue;
          const int64_t w = span_width(args[i]->span);
          // On equal widths the earlier find stays, which in pre-order is the outer one.
          if (best && best_width <= w) continue;
          best = Arg_site{app, head, args, i};
          best_width = w;
        }
      },
      nullptr, decls);
  return best;
}

// An operator application has the same tree as a prefix call with two arguments, `EApp(EApp(op,
// l), r)`, so only positions tell them apart. `a + b` passes because `a` ends before `+` starts
// and `+` ends before `b` starts. `f a b` fails because `a` does not end before `f`.
std::optional<std::tuple<SurfaceExpr, SurfaceExpr, SurfaceExpr>> infix_parts(const SurfaceExpr& e) {
  auto* outer = std::get_if<EApp>(&e->desc);
  if (!outer) return std::nullopt;
  auto* inner = std::get_if<EApp>(&outer->fn->desc);
  if (!inner) return std::nullopt;
  const SurfaceExpr& op = inner->fn;
  const SurfaceExpr& l = inner->arg;
  const SurfaceExpr& r = outer->arg;
  // The operator must also have a span of non-zero width, so one that takes up no text is not
  // accepted as written between its operands.
  if (l->span.stop.offset <= op->span.start.offset && op->span.stop.offset <= r->span.start.offset &&
      op->span.stop.offset > op->span.start.offset)
    return std::tuple{op, l, r};
  return std::nullopt;
}

// Follows right operands down to the last one, then takes the last argument of the call found
// there. For `n * fact n` that is the second `n`. The result is empty when the rightmost operand
// is no application, as in `a + b`.
std::optional<SurfaceExpr> rightmost_last_arg(const SurfaceExpr& e) {
  SurfaceExpr cur = e;
  while (auto p = infix_parts(cur)) cur = std::get<2>(*p);
  if (!std::holds_alternative<EApp>(cur->desc)) return std::nullopt;
  // `back()` is valid here: the test above established an `EApp`, whose spine has at least one
  // argument.
  return spine(cur).second.back();
}

// Looks for an operator application whose left operand ends in a call, with the target inside that
// call's last argument. In `fact n - 1` with the target on `n`, it returns the whole expression,
// `n` and `1`, the pieces needed to write `fact (n - 1)`. When several fit, the narrowest last
// argument wins.
std::optional<std::tuple<SurfaceExpr, SurfaceExpr, SurfaceExpr>> innermost_reparen(
    const std::vector<SurfaceDecl>& decls, const Span& target) {
  std::optional<std::tuple<SurfaceExpr, SurfaceExpr, SurfaceExpr>> best;
  walk_program(nullptr,
               [&](const SurfaceExpr& e) {
                 auto p = infix_parts(e);
                 if (!p) return;
                 auto a = rightmost_last_arg(std::get<1>(*p));
                 if (!a || !span_covers((*a)->span, target)) return;
                 if (best && span_width((*a)->span) >= span_width(std::get<1>(*best)->span)) return;
                 best = std::tuple{e, *a, std::get<2>(*p)};
               },
               decls);
  return best;
}

// Built nodes borrow the span of a part, here the function's, so it does not cover the argument.
// Such trees are meant for `shape`, which ignores spans, and not for searches by position.
SurfaceExpr mk_app(const SurfaceExpr& f, const SurfaceExpr& x) { return mk_expr(EApp{f, x}, f->span); }
SurfaceExpr mk_paren(const SurfaceExpr& e) { return mk_expr(EParen{e}, e->span); }

// Inverse of `spine`: applies the arguments from left to right, so head `f` with `a`, `b` becomes
// `EApp(EApp(f, a), b)`. With no arguments the head itself is returned.
SurfaceExpr rebuild_spine(const SurfaceExpr& head, const Args& args) {
  SurfaceExpr cur = head;
  for (const auto& a : args) cur = mk_app(cur, a);
  return cur;
}

// Tells which expressions can stand as an argument without added parentheses. Every kind not named
// here, such as an application, a lambda or a negation, counts as not atomic through the last
// overload. The line rewrites make the same choice for their text, so text and expected tree agree
// on where parentheses appear.
bool atomic(const SurfaceExpr& e) {
  return std::visit(overloaded{[](const ELit&) { return true; }, [](const EVar&) { return true; },
                               [](const ECon&) { return true; }, [](const EQualVar&) { return true; },
                               [](const EParen&) { return true; }, [](const EKeyword&) { return true; },
                               [](const ETuple&) { return true; }, [](const ESection&) { return true; },
                               [](const EList&) { return true; }, [](const ERange&) { return true; },
                               [](const EHole&) { return true; }, [](const EForeign&) { return true; },
                               [](const ERecord&) { return true; }, [](const auto&) { return false; }},
                    e->desc);
}

// An atomic expression stays the same node. Anything else gets an explicit `EParen`, as `shape`
// tells `(g x)` from `g x`.
SurfaceExpr moved(const SurfaceExpr& e) { return atomic(e) ? e : mk_paren(e); }

// Swaps two arguments, both read from the untouched `args` so that the first write cannot spoil
// the second. `f (g x) y` with 0 and 1 becomes `f y (g x)`, the existing parentheses being atomic
// already. Both indexes must be below `args.size()`.
SurfaceExpr spine_swapped(const SurfaceExpr& head, const Args& args, size_t i, size_t j) {
  Args a = args;
  a[i] = moved(args[j]);
  a[j] = moved(args[i]);
  return rebuild_spine(head, a);
}

// Builds the tree in which the last argument of `l` takes in the operator and `r`. `n * fact n -
// 1` parses as `(n * fact n) - 1`. With `l` = `n * fact n`, the recursion goes to `fact n`, turns
// it into `fact (n - 1)` and puts `n *` back in front. It is empty when the rightmost operand is
// no application.
std::optional<SurfaceExpr> absorbed(const SurfaceExpr& l, const SurfaceExpr& op, const SurfaceExpr& r) {
  if (auto p = infix_parts(l)) {
    auto [op2, l2, r2] = *p;
    auto inner = absorbed(r2, op, r);
    if (!inner) return std::nullopt;
    return mk_app(mk_app(op2, l2), *inner);
  }
  if (!std::holds_alternative<EApp>(l->desc)) return std::nullopt;
  auto [h, args] = spine(l);
  Args a = args;
  // The parentheses belong to the expected tree because the rewritten line contains them; without
  // them the two shapes would differ.
  a.back() = mk_paren(mk_app(mk_app(op, args.back()), r));
  return rebuild_spine(h, a);
}

// ---- the print

namespace {

// A part the pretty printer refuses becomes `<?>`, so one unprintable type or pattern does not
// abandon the whole shape.
std::string printed(const std::function<void()>& f) {
  try {
    return Pretty::render_isolated(f);
  } catch (const Pretty::CannotPrint&) {
    return "<?>";
  }
}
std::string ty_text(const SurfaceType& t) {
  return printed([&] { Pretty::pp_ty(t); });
}
std::string pat_text(const SurfacePattern& p) {
  return printed([&] { Pretty::pp_pat(p); });
}

// Writes an expression as nested tagged groups on one growing string. Spans are never written, so
// equal trees from different positions print alike. Each tag names the node kind, which keeps a
// parenthesised expression apart from a bare one.
struct Shaper {
  std::string out;
  void s(std::string_view t) { out += t; }
  void items(const std::vector<SurfaceExpr>& es) {
    for (const auto& e : es) {
      s(" ");
      expr(e);
    }
  }
  void stmt(const SurfaceStmt& st) {
    std::visit(overloaded{[&](const SDefs& x) {
                            s("(sdefs");
                            for (const auto& d : x.decls) local(d);
                            s(")");
                          },
                          [&](const SBind& x) {
                            s("(bind " + pat_text(x.pat) + " ");
                            expr(x.expr);
                            s(")");
                          },
                          [&](const SExpr& x) { expr(x.expr); },
                          [&](const SVar& x) {
                            s("(svar " + x.var.text + " ");
                            expr(x.init);
                            s(")");
                          },
                          [&](const SAssign& x) {
                            s("(assign " + x.var.text + " ");
                            expr(x.value);
                            s(")");
                          }},
               st);
  }
  // `head` brings its own opening parenthesis, as in `(block`, and the closing one is added here.
  void stmts(std::string_view head, const std::vector<SurfaceStmt>& ss) {
    s(head);
    for (const auto& st : ss) {
      s(" ");
      stmt(st);
    }
    s(")");
  }
  // A local equation is printed through `expr`, so its body is compared node by node. Any other
  // local declaration is compared by its pretty-printed text.
  void local(const SurfaceDecl& d) {
    if (auto* e = std::get_if<DEquation>(&d->desc)) {
      s(" [eq " + e->name.text);
      for (const auto& p : e->params) s(" " + pat_text(p));
      s(" = ");
      expr(e->body);
      s("]");
      return;
    }
    std::string text;
    try {
      text = Pretty::render_isolated([&] { Pretty::pp_decl(0, d); });
    } catch (const Pretty::CannotPrint&) {
      text = "<?>";
    }
    s(" [" + text + "]");
  }
  void expr(const SurfaceExpr& e) {
    check_walk_depth(e->span);
    std::visit(
        overloaded{
            [&](const ELit& x) { s("(lit " + Pretty::lit(x.lit) + ")"); },
            [&](const EVar& x) { s("(var " + x.name + ")"); },
            [&](const EKnown& x) { s("(ref " + Known_names::debug(x.name) + ")"); },
            [&](const ECon& x) { s("(con " + x.name + ")"); },
            [&](const EQualVar& x) {
              std::string q;
              for (const auto& p : x.path) q += p + ".";
              s("(qual " + q + x.name + ")");
            },
            [&](const EApp& x) {
              s("(app ");
              expr(x.fn);
              s(" ");
              expr(x.arg);
              s(")");
            },
            [&](const ELambda& x) {
              s("(lam " + x.binder.text);
              if (x.annot) s(" : " + ty_text(*x.annot));
              s(" ");
              expr(x.body);
              s(")");
            },
            [&](const ELet& x) {
              s("(let " + x.binder.text);
              if (x.annot) s(" : " + ty_text(*x.annot));
              s(" ");
              expr(x.bound);
              s(" ");
              expr(x.body);
              s(")");
            },
            [&](const EOpChain& x) {
              // Items of an operator chain are kept flat in written order, operands as shapes and
              // operators as their text. A chain therefore never prints like the nested
              // applications that fixity resolution builds.
              s("(chain");
              for (const auto& i : x.items) {
                s(" ");
                if (auto* o = std::get_if<COperand>(&i)) expr(o->expr);
                else s(std::get<COperator>(i).op.text);
              }
              s(")");
            },
            [&](const EParen& x) {
              // Parentheses are kept on purpose: a rewrite that adds them must be seen to have
              // done so when the trees are compared.
              s("(paren ");
              expr(x.inner);
              s(")");
            },
            [&](const ENeg& x) {
              s("(neg ");
              expr(x.operand);
              s(")");
            },
            [&](const ECase& x) {
              s("(case ");
              expr(x.scrutinee);
              for (const auto& b : x.branches) {
                s(" [" + pat_text(b.pat) + " -> ");
                expr(b.body);
                s("]");
              }
              s(")");
            },
            [&](const EAnnot& x) {
              s("(ann ");
              expr(x.expr);
              s(" : " + ty_text(x.ty) + ")");
            },
            [&](const EKeyword& x) {
              s("(delim " + x.keyword);
              items(x.args);
              s(")");
            },
            [&](const ETuple& x) {
              s("(tuple");
              items(x.elems);
              s(")");
            },
            [&](const ESection& x) {
              s(x.side == SectionSide::OperandLeft ? "(section-left " : "(section-right ");
              s(x.op.text + " ");
              expr(x.operand);
              s(")");
            },
            [&](const EEqualsOp& x) {
              s("(stray-equals");
              // Either side may be absent, and `_` holds its place so that a missing left side
              // prints differently from a missing right one.
              for (const auto* side : {&x.eq.left, &x.eq.right}) {
                s(" ");
                if (*side) expr(**side);
                else s("_");
              }
              s(")");
            },
            [&](const EList& x) {
              s("(list");
              items(x.elems);
              s(")");
            },
            [&](const ERange& x) {
              s("(range");
              items(range_terms(x.range));
              if (x.range.upto && x.range.upto->second) s(" excl");
              s(")");
            },
            [&](const EMarked& x) {
              s("(marked ");
              expr(x.expr);
              s(")");
            },
            [&](const EHole& x) { s(x.name ? "(hole " + *x.name + ")" : "(hole)"); },
            [&](const EGuarded& x) {
              s("(guarded");
              for (const auto& [c, b] : x.guards) {
                s(" [");
                expr(c);
                s(" -> ");
                expr(b);
                s("]");
              }
              s(")");
            },
            [&](const EForeign& x) { s("(foreign " + x.symbol + ")"); },
            [&](const ERecord& x) {
              s("(rec");
              for (const auto& [n, v] : x.fields) {
                s(" " + n + "=");
                expr(v);
              }
              s(")");
            },
            [&](const ERecordUpdate& x) {
              s("(upd ");
              expr(x.target);
              for (const auto& [n, v] : x.fields) {
                s(" " + n + ":=");
                expr(v);
              }
              s(")");
            },
            [&](const EBlock& x) { stmts("(block", x.stmts); }, [&](const EDo& x) { stmts("(do", x.stmts); },
            [&](const EComprehension& x) { stmts("(comp", x.stmts); },
            [&](const EWhere& x) {
              s("(where ");
              expr(x.body);
              for (const auto& d : x.decls) local(d);
              s(")");
            },
            [&](const EHandle& x) {
              s("(handle ");
              expr(x.body);
              for (const auto& c : x.clauses)
                std::visit(overloaded{[&](const HReturn& h) {
                                        s(" [value " + pat_text(h.pat) + " -> ");
                                        expr(h.body);
                                        s("]");
                                      },
                                      [&](const HOp& h) {
                                        s(" [op " + h.op);
                                        for (const auto& p : h.args) s(" " + pat_text(p));
                                        s(" -> ");
                                        expr(h.body);
                                        s("]");
                                      }},
                           c);
              s(")");
            },
            [&](const EWhile& x) {
              s("(while ");
              expr(x.cond);
              s(" ");
              expr(x.body);
              s(")");
            },
            [&](const EFor& x) {
              s("(for " + x.var.text + " ");
              expr(x.collection);
              s(" ");
              expr(x.body);
              s(")");
            }},
        e->desc);
  }
};

// ---- rebuilding with one node replaced

struct Replacer {
  // Both members are references, so the target and its replacement must outlive the rebuild.
  const SurfaceExpr& target;
  const SurfaceExpr& replacement;

  SurfaceExpr operator()(const SurfaceExpr& e) {
    // Identity is tested before descending, so the replacement goes in whole and is not searched
    // itself. Comparing pointers rather than contents leaves an equal-looking expression elsewhere
    // untouched.
    if (e.get() == target.get()) return replacement;
    check_walk_depth(e->span);
    return map_children(e, *this);
  }
  // Local equations: their bodies (patterns, types and other declarations stay as written).
  SurfaceDecl operator()(const SurfaceDecl& d) {
    if (const auto* e = std::get_if<DEquation>(&d->desc)) {
      SurfaceExpr body = (*this)(e->body);
      // If the body came back as the same node, the declaration is reused; otherwise a new
      // equation is made with the old name, parameters and span.
      return body == e->body ? d : mk_decl(DEquation{e->name, e->params, body}, d->span);
    }
    return d;
  }
  SurfacePattern operator()(const SurfacePattern& p) const { return p; }
  SurfaceType operator()(const SurfaceType& t) const { return t; }
};

}  // namespace

// Two trees are compared by comparing these strings, which is why the print must not depend on
// where an expression stands.
std::string shape(const SurfaceExpr& e) {
  Shaper sh;
  sh.out.reserve(256);
  sh.expr(e);
  return sh.out;
}

// The target must be a node of this very tree. One taken from another parse of the same text has a
// different address, and nothing would be replaced.
SurfaceExpr replace_node(const SurfaceExpr& target, const SurfaceExpr& replacement, const SurfaceExpr& e) {
  Replacer r{target, replacement};
  return r(e);
}

// Picks the widest expression that starts exactly at the offset. In `f x + 1` the whole sum, the
// call `f x` and `f` all start together, and the sum is returned. On equal widths the first met,
// hence the outer one, stays.
std::optional<SurfaceExpr> outermost_at(const std::vector<SurfaceDecl>& decls, int64_t offset) {
  std::optional<SurfaceExpr> best;
  walk_program(nullptr,
               [&](const SurfaceExpr& e) {
                 if (e->span.start.offset != offset) return;
                 if (!best || span_width(e->span) > span_width((*best)->span)) best = e;
               },
               decls);
  return best;
}

// Takes the first expression in pre-order whose two offsets match exactly, so a parent is
// preferred to a child with the same span.
std::optional<SurfaceExpr> node_at_span(const std::vector<SurfaceDecl>& decls, const Span& span) {
  std::optional<SurfaceExpr> found;
  walk_program(nullptr,
               [&](const SurfaceExpr& e) {
                 if (!found && e->span.start.offset == span.start.offset && e->span.stop.offset == span.stop.offset)
                   found = e;
               },
               decls);
  return found;
}

}  // namespace zorv::Repair
