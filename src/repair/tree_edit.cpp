// Walks, searches, rebuilt trees and the span-free print used by the repairs.
#include <algorithm>
#include "repair/tree_edit.h"

#include "formatter/pretty_print.h"
#include "surface/pretty.h"
#include "surface/walk_depth.h"

namespace zorv::Repair {

using namespace Surface;

SurfaceDecl unwrap_marked(const SurfaceDecl& d) {
  SurfaceDecl cur = d;
  for (;;) {
    if (auto* p = std::get_if<DPub>(&cur->desc)) cur = p->inner;
    else if (auto* o = std::get_if<DOnce>(&cur->desc)) cur = o->inner;
    else return cur;
  }
}

std::pair<SurfaceExpr, Args> spine(const SurfaceExpr& e) {
  Args args;
  SurfaceExpr cur = e;
  while (auto* a = std::get_if<EApp>(&cur->desc)) {
    args.push_back(a->arg);
    cur = a->fn;
  }
  std::reverse(args.begin(), args.end());
  return {cur, args};
}

namespace {

struct Walker {
  const On_app& on_app;
  const On_expr& on_expr;

  void decls(const std::vector<SurfaceDecl>& ds) {
    for (const auto& d : ds) decl(d);
  }
  void decl(const SurfaceDecl& d) {
    const SurfaceDecl u = unwrap_marked(d);
    if (auto* e = std::get_if<DEquation>(&u->desc)) expr(e->body);
    else if (auto* i = std::get_if<DInterface>(&u->desc)) decls(i->decl.body);
    else if (auto* m = std::get_if<DImpl>(&u->desc)) decls(m->decl.body);
  }
  void stmts(const std::vector<SurfaceStmt>& ss) {
    for (const auto& s : ss)
      std::visit(overloaded{[&](const SDefs& x) { decls(x.decls); }, [&](const SBind& x) { expr(x.expr); },
                            [&](const SExpr& x) { expr(x.expr); }, [&](const SVar& x) { expr(x.init); },
                            [&](const SAssign& x) { expr(x.value); }},
                 s);
  }
  void expr(const SurfaceExpr& e) {
    check_walk_depth(e->span);
    if (on_expr) on_expr(e);
    if (std::holds_alternative<EApp>(e->desc)) {
      auto [head, args] = spine(e);
      if (on_app) on_app(e, head, args);
      expr(head);
      for (const auto& a : args) expr(a);
      return;
    }
    std::visit(
        overloaded{
            [](const ELit&) {}, [](const EVar&) {}, [](const EKnown&) {}, [](const ECon&) {}, [](const EQualVar&) {},
            [](const EApp&) {}, [&](const ELambda& x) { expr(x.body); },
            [&](const ELet& x) {
              expr(x.bound);
              expr(x.body);
            },
            [&](const EOpChain& x) {
              for (const auto& i : x.items)
                if (auto* o = std::get_if<COperand>(&i)) expr(o->expr);
            },
            [&](const EParen& x) { expr(x.inner); }, [&](const ENeg& x) { expr(x.operand); },
            [&](const ECase& x) {
              expr(x.scrutinee);
              for (const auto& b : x.branches) expr(b.body);
            },
            [&](const EAnnot& x) { expr(x.expr); },
            [&](const EKeyword& x) {
              for (const auto& a : x.args) expr(a);
            },
            [&](const ETuple& x) {
              for (const auto& a : x.elems) expr(a);
            },
            [&](const ESection& x) { expr(x.operand); },
            [&](const EEqualsOp& x) {
              if (x.eq.left) expr(*x.eq.left);
              if (x.eq.right) expr(*x.eq.right);
            },
            [&](const EList& x) {
              for (const auto& a : x.elems) expr(a);
            },
            [&](const ERange& x) {
              for (const auto& a : range_terms(x.range)) expr(a);
            },
            [&](const EMarked& x) { expr(x.expr); }, [](const EHole&) {},
            [&](const EGuarded& x) {
              for (const auto& [c, b] : x.guards) {
                expr(c);
                expr(b);
              }
            },
            [](const EForeign&) {},
            [&](const ERecord& x) {
              for (const auto& f : x.fields) expr(f.second);
            },
            [&](const ERecordUpdate& x) {
              expr(x.target);
              for (const auto& f : x.fields) expr(f.second);
            },
            [&](const EBlock& x) { stmts(x.stmts); }, [&](const EDo& x) { stmts(x.stmts); },
            [&](const EComprehension& x) { stmts(x.stmts); },
            [&](const EWhere& x) {
              expr(x.body);
              decls(x.decls);
            },
            [&](const EHandle& x) {
              expr(x.body);
              for (const auto& c : x.clauses)
                std::visit(overloaded{[&](const HOp& h) { expr(h.body); }, [&](const HReturn& h) { expr(h.body); }},
                           c);
            },
            [&](const EWhile& x) {
              expr(x.cond);
              expr(x.body);
            },
            [&](const EFor& x) {
              expr(x.collection);
              expr(x.body);
            }},
        e->desc);
  }
};

}  // namespace

void walk_program(const On_app& on_app, const On_expr& on_expr, const std::vector<SurfaceDecl>& decls) {
  Walker w{on_app, on_expr};
  w.decls(decls);
}

bool span_covers(const Span& a, const Span& b) {
  return a.start.offset <= b.start.offset && b.stop.offset <= a.stop.offset;
}
int64_t span_width(const Span& s) { return s.stop.offset - s.start.offset; }

std::optional<Arg_site> innermost_arg(const std::vector<SurfaceDecl>& decls, const Span& target) {
  std::optional<Arg_site> best;
  int64_t best_width = 0;
  walk_program(
      [&](const SurfaceExpr& app, const SurfaceExpr& head, const Args& args) {
        for (size_t i = 0; i < args.size(); ++i) {
          if (!span_covers(args[i]->span, target)) continue;
          const int64_t w = span_width(args[i]->span);
          if (best && best_width <= w) continue;
          best = Arg_site{app, head, args, i};
          best_width = w;
        }
      },
      nullptr, decls);
  return best;
}

std::optional<std::tuple<SurfaceExpr, SurfaceExpr, SurfaceExpr>> infix_parts(const SurfaceExpr& e) {
  auto* outer = std::get_if<EApp>(&e->desc);
  if (!outer) return std::nullopt;
  auto* inner = std::get_if<EApp>(&outer->fn->desc);
  if (!inner) return std::nullopt;
  const SurfaceExpr& op = inner->fn;
  const SurfaceExpr& l = inner->arg;
  const SurfaceExpr& r = outer->arg;
  if (l->span.stop.offset <= op->span.start.offset && op->span.stop.offset <= r->span.start.offset &&
      op->span.stop.offset > op->span.start.offset)
    return std::tuple{op, l, r};
  return std::nullopt;
}

std::optional<SurfaceExpr> rightmost_last_arg(const SurfaceExpr& e) {
  SurfaceExpr cur = e;
  while (auto p = infix_parts(cur)) cur = std::get<2>(*p);
  if (!std::holds_alternative<EApp>(cur->desc)) return std::nullopt;
  return spine(cur).second.back();
}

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

SurfaceExpr mk_app(const SurfaceExpr& f, const SurfaceExpr& x) { return mk_expr(EApp{f, x}, f->span); }
SurfaceExpr mk_paren(const SurfaceExpr& e) { return mk_expr(EParen{e}, e->span); }

SurfaceExpr rebuild_spine(const SurfaceExpr& head, const Args& args) {
  SurfaceExpr cur = head;
  for (const auto& a : args) cur = mk_app(cur, a);
  return cur;
}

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

SurfaceExpr moved(const SurfaceExpr& e) { return atomic(e) ? e : mk_paren(e); }

SurfaceExpr spine_swapped(const SurfaceExpr& head, const Args& args, size_t i, size_t j) {
  Args a = args;
  a[i] = moved(args[j]);
  a[j] = moved(args[i]);
  return rebuild_spine(head, a);
}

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
  a.back() = mk_paren(mk_app(mk_app(op, args.back()), r));
  return rebuild_spine(h, a);
}

// ---- the print

namespace {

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
  void stmts(std::string_view head, const std::vector<SurfaceStmt>& ss) {
    s(head);
    for (const auto& st : ss) {
      s(" ");
      stmt(st);
    }
    s(")");
  }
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
              s("(chain");
              for (const auto& i : x.items) {
                s(" ");
                if (auto* o = std::get_if<COperand>(&i)) expr(o->expr);
                else s(std::get<COperator>(i).op.text);
              }
              s(")");
            },
            [&](const EParen& x) {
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
  const SurfaceExpr& target;
  const SurfaceExpr& replacement;

  SurfaceExpr ex(const SurfaceExpr& e) {
    if (e.get() == target.get()) return replacement;
    check_walk_depth(e->span);
    auto same = [&](auto&& x) { return mk_expr(std::move(x), e->span); };
    return std::visit(
        overloaded{
            [&](const ELit&) { return e; }, [&](const EVar&) { return e; }, [&](const EKnown&) { return e; },
            [&](const ECon&) { return e; }, [&](const EQualVar&) { return e; }, [&](const EHole&) { return e; },
            [&](const EForeign&) { return e; },
            [&](const EApp& x) { return same(EApp{ex(x.fn), ex(x.arg)}); },
            [&](const ELambda& x) { return same(ELambda{x.binder, x.annot, ex(x.body)}); },
            [&](const ELet& x) { return same(ELet{x.binder, x.annot, ex(x.bound), ex(x.body)}); },
            [&](const EOpChain& x) {
              EOpChain c = x;
              for (auto& i : c.items)
                if (auto* o = std::get_if<COperand>(&i)) o->expr = ex(o->expr);
              return same(std::move(c));
            },
            [&](const EParen& x) { return same(EParen{ex(x.inner)}); },
            [&](const ENeg& x) { return same(ENeg{ex(x.operand)}); },
            [&](const ECase& x) {
              ECase c = x;
              c.scrutinee = ex(x.scrutinee);
              for (auto& b : c.branches) b.body = ex(b.body);
              return same(std::move(c));
            },
            [&](const EAnnot& x) { return same(EAnnot{ex(x.expr), x.ty}); },
            [&](const EKeyword& x) { return same(EKeyword{x.keyword, list(x.args)}); },
            [&](const ETuple& x) { return same(ETuple{list(x.elems)}); },
            [&](const ESection& x) { return same(ESection{x.side, x.op, ex(x.operand)}); },
            [&](const EEqualsOp& x) {
              EEqualsOp c = x;
              if (c.eq.left) c.eq.left = ex(*c.eq.left);
              if (c.eq.right) c.eq.right = ex(*c.eq.right);
              return same(std::move(c));
            },
            [&](const EList& x) { return same(EList{list(x.elems)}); },
            [&](const ERange& x) {
              return same(ERange{map_range([&](const SurfaceExpr& b) { return ex(b); }, x.range)});
            },
            [&](const EMarked& x) { return same(EMarked{x.mark, ex(x.expr)}); },
            [&](const EGuarded& x) {
              EGuarded c = x;
              for (auto& [cond, b] : c.guards) cond = ex(cond), b = ex(b);
              return same(std::move(c));
            },
            [&](const ERecord& x) {
              ERecord c = x;
              for (auto& f : c.fields) f.second = ex(f.second);
              return same(std::move(c));
            },
            [&](const ERecordUpdate& x) {
              ERecordUpdate c = x;
              c.target = ex(x.target);
              for (auto& f : c.fields) f.second = ex(f.second);
              return same(std::move(c));
            },
            [&](const EBlock& x) { return same(EBlock{stmts(x.stmts)}); },
            [&](const EDo& x) { return same(EDo{stmts(x.stmts)}); },
            [&](const EComprehension& x) { return same(EComprehension{stmts(x.stmts)}); },
            [&](const EWhere& x) { return same(EWhere{ex(x.body), decls(x.decls)}); },
            [&](const EHandle& x) {
              EHandle c = x;
              c.body = ex(x.body);
              for (auto& cl : c.clauses)
                std::visit(overloaded{[&](HOp& h) { h.body = ex(h.body); }, [&](HReturn& h) { h.body = ex(h.body); }},
                           cl);
              return same(std::move(c));
            },
            [&](const EWhile& x) { return same(EWhile{ex(x.cond), ex(x.body)}); },
            [&](const EFor& x) { return same(EFor{x.var, ex(x.collection), ex(x.body)}); }},
        e->desc);
  }
  std::vector<SurfaceExpr> list(const std::vector<SurfaceExpr>& es) {
    std::vector<SurfaceExpr> out;
    for (const auto& e : es) out.push_back(ex(e));
    return out;
  }
  std::vector<SurfaceStmt> stmts(const std::vector<SurfaceStmt>& ss) {
    std::vector<SurfaceStmt> out;
    for (const auto& st : ss)
      out.push_back(std::visit(overloaded{[&](const SDefs& x) { return SurfaceStmt(SDefs{decls(x.decls)}); },
                                          [&](const SBind& x) { return SurfaceStmt(SBind{x.pat, ex(x.expr)}); },
                                          [&](const SExpr& x) { return SurfaceStmt(SExpr{ex(x.expr)}); },
                                          [&](const SVar& x) { return SurfaceStmt(SVar{x.var, ex(x.init)}); },
                                          [&](const SAssign& x) { return SurfaceStmt(SAssign{x.var, ex(x.value)}); }},
                               st));
    return out;
  }
  std::vector<SurfaceDecl> decls(const std::vector<SurfaceDecl>& ds) {
    std::vector<SurfaceDecl> out;
    for (const auto& d : ds) {
      if (auto* e = std::get_if<DEquation>(&d->desc))
        out.push_back(mk_decl(DEquation{e->name, e->params, ex(e->body)}, d->span));
      else out.push_back(d);
    }
    return out;
  }
};

}  // namespace

std::string shape(const SurfaceExpr& e) {
  Shaper sh;
  sh.out.reserve(256);
  sh.expr(e);
  return sh.out;
}

SurfaceExpr replace_node(const SurfaceExpr& target, const SurfaceExpr& replacement, const SurfaceExpr& e) {
  Replacer r{target, replacement};
  return r.ex(e);
}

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
