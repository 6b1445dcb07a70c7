// The expression, statement and declaration printers of the formatter.
#include "formatter/pretty_print.h"

#include <algorithm>
#include <string_view>

#include "common/qname.h"
#include "support/big_stack.h"
#include "support/text.h"

namespace zorv::Pretty {

using namespace Surface;

namespace {

// Printing recurses on the user's tree: give up (the formatter keeps the text as written)
// well before the stack runs out.
void check_room() {
  if (!Big_stack::has_room()) throw CannotPrint{};
}

// The separator goes before every element except the first, so an empty vector writes nothing and
// two elements with ", " give "a, b". The callback writes the element itself.
template <typename T, typename F>
void joined(const std::vector<T>& xs, std::string_view sep, F f) {
  for (size_t i = 0; i < xs.size(); ++i) {
    if (i) out(sep);
    f(xs[i]);
  }
}

// A name as written in expression position: an operator used as a value in parentheses.
void name_atom(const std::string& name) {
  if (Qname::is_operator_name(name)) {
    out("(");
    out(name);
    out(")");
  } else {
    out(name);
  }
}

// The parser's `if c then a` without `else` holds the unit constructor at the span of the
// then-branch; written back without the missing branch.
bool missing_else(const std::vector<SurfaceExpr>& args) {
  // Indexing needs three arguments, which is_if has established before pp_expr asks. The span test
  // is as necessary as the name test: a unit value the user wrote after `else` has a span of its
  // own, and its branch must stay in the text.
  const auto* c = std::get_if<ECon>(&args[2]->desc);
  return c && c->name == "Unit" && args[2]->span == args[1]->span;
}

// The parser reads r.f as the application of the field name to r: the function then stands
// after its argument in the text, which no written application does.
const EVar* field_access(const EApp& a) {
  const auto* f = std::get_if<EVar>(&a.fn->desc);
  // Offsets can only be compared when both spans come from the text. Without that the node counts
  // as an ordinary application.
  if (!f || !Span::is_written(a.fn->span) || !Span::is_written(a.arg->span)) return nullptr;
  // In `r.f` the argument r covers bytes 0 to 1 and f starts at 2, so 2 >= 1 makes it a field
  // access. In `f r` the function starts at 0 and the argument stops at 3, so the test fails and
  // the usual application is printed.
  return a.fn->span.start.offset >= a.arg->span.stop.offset ? f : nullptr;
}

// The count matters as much as the keyword, because the `if` printer and missing_else index
// args[0] to args[2] without a further check.
bool is_if(const EKeyword& k) { return k.keyword == "if" && k.args.size() == 3; }

// `assign` brings its own blanks: " = " for a record literal, " := " for an update. The braces are
// left to the caller.
void fields(int ind, const std::vector<std::pair<std::string, SurfaceExpr>>& fs, std::string_view assign) {
  joined(fs, ", ", [&](const std::pair<std::string, SurfaceExpr>& f) {
    out(f.first);
    out(assign);
    pp_expr(ind, f.second);
  });
}

// The order comes from `params`; `regions` only selects which of them are written with their sort.
// With params a, r and regions r, a is written bare and r in parentheses with region_sort. Each
// parameter brings its leading blank, so an empty list leaves nothing after the type's name.
void type_params(const std::vector<std::string>& params, const std::vector<std::string>& regions) {
  for (const std::string& p : params) {
    if (std::find(regions.begin(), regions.end(), p) != regions.end()) {
      out(" (");
      out(p);
      out(" : ");
      out(region_sort);
      out(")");
    } else {
      out(" ");
      out(p);
    }
  }
}

void plain_params(const std::vector<std::string>& params) {
  for (const std::string& p : params) {
    out(" ");
    out(p);
  }
}

void constraints_arrow(const std::vector<Constraint>& cs) {
  // Returning early keeps a lone " => " out of declarations that have no constraints.
  if (cs.empty()) return;
  pp_constraints(cs);
  out(" => ");
}

// The keyword, name and argument types of an associated type or effect.
void assoc_head(std::string_view keyword, const std::string& name, const std::vector<SurfaceType>& args) {
  // The keyword arrives with its trailing blank, as in "type " or "effect ", so the name follows
  // directly.
  out(keyword);
  out(name);
  for (const auto& a : args) {
    out(" ");
    pp_ty_atom(a);
  }
}

// A signature or an equation at the current position.
bool pp_sig_or_equation(int ind, const SurfaceDecl& d) {
  // The result tells the caller whether the declaration is done. False means that nothing has been
  // written yet, so pp_decl and pp_decl_inline can go on to their own printing from the same
  // position.
  if (const auto* s = std::get_if<DSig>(&d->desc)) {
    out(s->name.text);
    out(" : ");
    pp_ty(s->ty);
    return true;
  }
  if (const auto* e = std::get_if<DEquation>(&d->desc)) {
    out(e->name.text);
    for (const auto& p : e->params) {
      out(" ");
      // Parameters are printed as atoms because they stand side by side with only a blank between
      // them; a compound pattern would otherwise run into its neighbour.
      pp_pat_atom(p);
    }
    out(" = ");
    pp_expr(ind, e->body);
    return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Expressions

void pp_expr(int ind, const SurfaceExpr& e) {
  // The same check opens pp_atom, pp_app and pp_decl, so nesting through any of them is caught. A
  // new printer that can recurse without passing through one of these needs its own call.
  check_room();
  // There is no catch-all handler, so an alternative added to the variant needs its own line here
  // and in pp_atom. Forms that extend to the right are written here, forms without a printer
  // throw, and the rest go down to pp_app.
  std::visit(overloaded{
                 [&](const ELambda& l) {
                   out("\\");
                   out(l.binder.text);
                   out(" -> ");
                   // The body is the last thing written, so it can use the widest level without
                   // parentheses: a lambda inside a lambda comes out as `\x -> \y -> x`.
                   pp_expr(ind, l.body);
                 },
                 [&](const ELet& l) {
                   out("let ");
                   out(l.binder.text);
                   if (l.annot) {
                     out(" : ");
                     pp_ty(*l.annot);
                   }
                   out(" = ");
                   pp_expr(ind, l.bound);
                   out(" in ");
                   pp_expr(ind, l.body);
                 },
                 [&](const EOpChain& c) {
                   // Items are written in stored order and no precedence is consulted. Operands go
                   // through pp_app, so an application stays bare, as in `a + f x`, while a lambda
                   // or a nested chain gets parentheses from pp_atom.
                   joined(c.items, " ", [&](const ChainItem& item) {
                     if (const auto* o = std::get_if<COperand>(&item))
                       pp_app(ind, o->expr);
                     else
                       out(Qname::op_spelling(std::get<COperator>(item).op.text));
                   });
                 },
                 [&](const ENeg& n) {
                   out("-");
                   // An atom is needed here: negating the application `f x` must give `-(f x)`,
                   // and negating a negation gives `-(-x)` instead of two adjoining minus signs.
                   pp_atom(ind, n.operand);
                 },
                 [&](const ECase& c) {
                   out("case ");
                   pp_expr(ind, c.scrutinee);
                   out(" of");
                   for (const Branch& b : c.branches) {
                     // Each alternative starts its own line one level deeper. The body is printed
                     // at that deeper level too, so with ind 0 the alternatives stand at level 1
                     // and those of a case nested in a body at level 2.
                     nl();
                     indent(ind + 1);
                     pp_pat(b.pat);
                     out(" -> ");
                     pp_expr(ind + 1, b.body);
                   }
                 },
                 [&](const EAnnot& a) {
                   // Using pp_app puts a lambda in parentheses, as in `(\x -> x) : t`. Printed
                   // bare, the annotation would stand at the end of the lambda's body and seem to
                   // belong to it.
                   pp_app(ind, a.expr);
                   out(" : ");
                   pp_ty(a.ty);
                 },
                 [&](const EKeyword& k) {
                   // Any other keyword form is an atom, and pp_atom writes it from its keyword and
                   // arguments. The whole node `e` is passed on, not `k`.
                   if (!is_if(k)) return pp_app(ind, e);
                   out("if ");
                   pp_expr(ind, k.args[0]);
                   out(" then ");
                   pp_expr(ind, k.args[1]);
                   // Stopping before " else " keeps the unit value that the parser filled in from
                   // turning into text the user never wrote.
                   if (missing_else(k.args)) return;
                   out(" else ");
                   pp_expr(ind, k.args[2]);
                 },
                 [&](const EBlock& b) { pp_stmts_first(ind, b.stmts); },
                 [&](const EDo& d) {
                   // No blank follows the keyword, since pp_stmts begins every statement with a
                   // newline.
                   out("do");
                   pp_stmts(ind, d.stmts);
                 },
                 [&](const EWhere& w) {
                   pp_expr(ind, w.body);
                   out(" where");
                   for (const SurfaceDecl& d : w.decls) {
                     // pp_decl writes its own indentation, so there is no indent call here as
                     // there is for case alternatives; adding one would indent the line twice.
                     nl();
                     pp_decl(ind + 1, d);
                   }
                 },
                 [](const EKnown&) { throw CannotPrint{}; },
                 [](const ERange&) { throw CannotPrint{}; },
                 [](const EMarked&) { throw CannotPrint{}; },
                 [](const EGuarded&) { throw CannotPrint{}; },
                 [](const EForeign&) { throw CannotPrint{}; },
                 [](const EHandle&) { throw CannotPrint{}; },
                 [](const EWhile&) { throw CannotPrint{}; },
                 [](const EFor&) { throw CannotPrint{}; },
                 [&](const ELit&) { pp_app(ind, e); },
                 [&](const EVar&) { pp_app(ind, e); },
                 [&](const ECon&) { pp_app(ind, e); },
                 [&](const EQualVar&) { pp_app(ind, e); },
                 [&](const EApp&) { pp_app(ind, e); },
                 [&](const EParen&) { pp_app(ind, e); },
                 [&](const ETuple&) { pp_app(ind, e); },
                 [&](const ESection&) { pp_app(ind, e); },
                 [&](const EEqualsOp&) { pp_app(ind, e); },
                 [&](const EList&) { pp_app(ind, e); },
                 [&](const EHole&) { pp_app(ind, e); },
                 [&](const ERecord&) { pp_app(ind, e); },
                 [&](const ERecordUpdate&) { pp_app(ind, e); },
                 [&](const EComprehension&) { pp_app(ind, e); },
             },
             e->desc);
}

void pp_app(int ind, const SurfaceExpr& e) {
  check_room();
  // Applications nest to the left: `f a b` is the application of `f a` to b, so the function side
  // recurses here and stays bare while the argument becomes an atom, as in `f (g x)`. A field
  // access is left out because its argument must be written first; pp_atom does that.
  if (const auto* a = std::get_if<EApp>(&e->desc); a && !field_access(*a)) {
    pp_app(ind, a->fn);
    out(" ");
    pp_atom(ind, a->arg);
    return;
  }
  pp_atom(ind, e);
}

void pp_atom(int ind, const SurfaceExpr& e) {
  check_room();
  // Wrapping goes back to pp_expr, so it may only be used for forms that pp_expr or pp_app handles
  // without returning here, or that throw. A form that pp_expr passes down and pp_atom wraps again
  // would recurse until check_room gives up.
  auto wrapped = [&] {
    out("(");
    pp_expr(ind, e);
    out(")");
  };
  std::visit(overloaded{
                 [&](const ELit& l) { out(lit(l.lit)); },
                 [&](const EVar& v) { name_atom(v.name); },
                 [&](const ECon& c) { c.name == "Unit" ? out("()") : name_atom(c.name); },
                 [&](const EQualVar& q) { out(Qname::qualify(Qname::path(q.path), q.name)); },
                 [&](const EParen& p) {
                   out("(");
                   pp_expr(ind, p.inner);
                   out(")");
                 },
                 [&](const EKeyword& k) {
                   if (is_if(k)) return wrapped();
                   // The keyword can itself be an opening bracket, and then the matching closing
                   // one is added after the arguments: "[" with a and b gives `[a, b]`. Arguments
                   // need no parentheses because commas separate them.
                   out(k.keyword);
                   joined(k.args, ", ", [&](const SurfaceExpr& a) { pp_expr(ind, a); });
                   if (k.keyword == "(") out(")");
                   if (k.keyword == "[") out("]");
                   if (k.keyword == "{") out("}");
                 },
                 [&](const ETuple& t) {
                   out("(");
                   joined(t.elems, ", ", [&](const SurfaceExpr& x) { pp_expr(ind, x); });
                   out(")");
                 },
                 [&](const ESection& s) {
                   out("(");
                   // The side decides the order inside the parentheses: a left operand gives `(x
                   // +)`, a right one `(+ x)`.
                   if (s.side == SectionSide::OperandLeft) {
                     pp_expr(ind, s.operand);
                     out(" ");
                     out(Qname::op_spelling(s.op.text));
                   } else {
                     out(Qname::op_spelling(s.op.text));
                     out(" ");
                     pp_expr(ind, s.operand);
                   }
                   out(")");
                 },
                 [&](const EEqualsOp& q) {
                   // Only the bare operator has a spelling here; with an operand on either side
                   // the enclosing declaration is kept as written.
                   if (q.eq.left || q.eq.right) throw CannotPrint{};
                   out("(=)");
                 },
                 [&](const EList& l) {
                   out("[");
                   joined(l.elems, ", ", [&](const SurfaceExpr& x) { pp_expr(ind, x); });
                   out("]");
                 },
                 [&](const EHole& h) {
                   out("?");
                   if (h.name) out(*h.name);
                 },
                 [&](const ERecord& r) {
                   out("{ ");
                   fields(ind, r.fields, " = ");
                   out(" }");
                 },
                 [&](const ERecordUpdate& r) {
                   // The target has to be an atom, so an updated application is printed as `(f x)
                   // { a := e }` and the braces do not appear to belong to x alone.
                   pp_atom(ind, r.target);
                   out(" { ");
                   fields(ind, r.fields, " := ");
                   out(" }");
                 },
                 [&](const EComprehension& c) {
                   // The result expression is stored as the last statement but written first: `x
                   // <- xs` followed by `f x` becomes `[f x | x <- xs]`. The emptiness test must
                   // come first, since back() on an empty vector is undefined. The loop below
                   // stops one short to leave the result out.
                   if (c.stmts.empty() || !std::holds_alternative<SExpr>(c.stmts.back())) throw CannotPrint{};
                   out("[");
                   pp_expr(ind, std::get<SExpr>(c.stmts.back()).expr);
                   out(" | ");
                   for (size_t i = 0; i + 1 < c.stmts.size(); ++i) {
                     if (i) out(", ");
                     pp_stmt(ind, c.stmts[i]);
                   }
                   out("]");
                 },
                 [&](const EKnown&) { wrapped(); },
                 [&](const EApp& a) {
                   // A field access prints argument first. Because the argument is an atom and may
                   // be an access itself, `r.f.g` comes out by recursion: first `r.f`, then `.g`.
                   // An ordinary application takes the parentheses.
                   const EVar* field = field_access(a);
                   if (!field) return wrapped();
                   pp_atom(ind, a.arg);
                   out(".");
                   out(field->name);
                 },
                 [&](const ELambda&) { wrapped(); },
                 [&](const ELet&) { wrapped(); },
                 [&](const EOpChain&) { wrapped(); },
                 [&](const ENeg&) { wrapped(); },
                 [&](const ECase&) { wrapped(); },
                 [&](const EAnnot&) { wrapped(); },
                 [&](const ERange&) { wrapped(); },
                 [&](const EMarked&) { wrapped(); },
                 [&](const EGuarded&) { wrapped(); },
                 [&](const EForeign&) { wrapped(); },
                 [&](const EBlock&) { wrapped(); },
                 [&](const EDo&) { wrapped(); },
                 [&](const EWhere&) { wrapped(); },
                 [&](const EHandle&) { wrapped(); },
                 [&](const EWhile&) { wrapped(); },
                 [&](const EFor&) { wrapped(); },
             },
             e->desc);
}

// ---------------------------------------------------------------------------------------
// Statements

void pp_stmt(int ind, const SurfaceStmt& s) {
  // The caller has already placed the output where the statement starts, so no newline or
  // indentation is written for its first line.
  std::visit(overloaded{
                 [&](const SDefs& d) {
                   for (size_t i = 0; i < d.decls.size(); ++i) {
                     // The first definition continues the current line and the others start their
                     // own at `ind`, which lines them up with it, since pp_stmts and
                     // pp_stmts_first both pass the statement's own level.
                     if (i) {
                       nl();
                       indent(ind);
                     }
                     pp_decl_inline(ind, d.decls[i]);
                   }
                 },
                 [&](const SBind& b) {
                   pp_pat(b.pat);
                   out(" <- ");
                   pp_expr(ind, b.expr);
                 },
                 [&](const SExpr& x) { pp_expr(ind, x.expr); },
                 [&](const SVar& v) {
                   out("var ");
                   out(v.var.text);
                   out(" := ");
                   pp_expr(ind, v.init);
                 },
                 [&](const SAssign& a) {
                   out(a.var.text);
                   out(" := ");
                   pp_expr(ind, a.value);
                 },
             },
             s);
}

void pp_stmts(int ind, const std::vector<SurfaceStmt>& stmts) {
  for (const SurfaceStmt& s : stmts) {
    nl();
    indent(ind + 1);
    // Passing the deeper level on makes a `do` nested in this statement indent from here and not
    // from the enclosing block.
    pp_stmt(ind + 1, s);
  }
}

void pp_stmts_first(int ind, const std::vector<SurfaceStmt>& stmts) {
  for (size_t i = 0; i < stmts.size(); ++i) {
    if (i) {
      nl();
      indent(ind);
    }
    pp_stmt(ind, stmts[i]);
  }
}

// ---------------------------------------------------------------------------------------
// Declarations

std::optional<std::string> decl_group(const SurfaceDecl& d) {
  const DeclDesc* desc = &d->desc;
  // Only one wrapper is removed. For `pub` around `once` around an equation, desc ends at the
  // `once`, neither test below matches, and the declaration has no group.
  if (const auto* p = std::get_if<DPub>(desc)) desc = &p->inner->desc;
  else if (const auto* o = std::get_if<DOnce>(desc)) desc = &o->inner->desc;
  if (const auto* s = std::get_if<DSig>(desc)) return s->name.text;
  if (const auto* e = std::get_if<DEquation>(desc)) return e->name.text;
  return std::nullopt;
}

bool same_group(const SurfaceDecl& a, const SurfaceDecl& b) {
  std::optional<std::string> ka = decl_group(a);
  // Two empty optionals compare equal, so without these tests two neighbouring imports or data
  // types would count as one group and lose the blank line between them.
  if (!ka) return false;
  std::optional<std::string> kb = decl_group(b);
  return kb && *ka == *kb;
}

void pp_constructor(const ConDef& c) {
  // With every part present the order is `forall a. Con t : constraints => result`. The
  // constraints are written only together with an explicit result type, as they stand between its
  // colon and the type.
  if (!c.forall_vars.empty()) {
    out("forall ");
    joined(c.forall_vars, " ", [](const std::string& v) { out(v); });
    out(". ");
  }
  out(c.name.text);
  for (const auto& a : c.args) {
    out(" ");
    pp_ty_atom(a);
  }
  if (c.result) {
    out(" : ");
    constraints_arrow(c.gadt_constraints);
    pp_ty(*c.result);
  }
}

void pp_deriving(const std::vector<LocatedName>& classes) {
  if (classes.empty()) return;
  out(" deriving (");
  joined(classes, ", ", [](const LocatedName& c) { out(c.text); });
  out(")");
}

void pp_decl(int ind, const SurfaceDecl& d) {
  check_room();
  indent(ind);
  // Signatures and equations end here. Their empty handlers below remain because std::visit
  // requires one for every alternative.
  if (pp_sig_or_equation(ind, d)) return;
  std::visit(overloaded{
                 [](const DSig&) {},       // written above
                 [](const DEquation&) {},  // written above
                 [](const DVariant& v) {
                   out("variant");
                   if (v.label) {
                     out(" ");
                     out(v.label->text);
                   }
                 },
                 [](const DData& x) {
                   if (x.opaque) out("opaque ");
                   out("data ");
                   out(x.name.text);
                   type_params(x.params, x.region_params);
                   // A type without constructors gets no equals sign, but its deriving clause is
                   // still written.
                   if (!x.cons.empty()) {
                     out(" = ");
                     joined(x.cons, " | ", pp_constructor);
                   }
                   pp_deriving(x.deriving);
                 },
                 [](const DFixity& f) {
                   out(f.assoc == Assoc::AssocLeft ? "infixl" : f.assoc == Assoc::AssocRight ? "infixr" : "infix");
                   out(" ");
                   out(std::to_string(f.precedence));
                   out(" ");
                   joined(f.ops, ", ", [](const std::string& op) { out(Qname::op_spelling(op)); });
                 },
                 [](const DRecord& r) {
                   out("record ");
                   out(r.decl.name.text);
                   plain_params(r.decl.params);
                   out(" = { ");
                   joined(r.decl.fields, ", ", [](const std::pair<std::string, SurfaceType>& f) {
                     out(f.first);
                     out(" : ");
                     pp_ty(f.second);
                   });
                   out(" }");
                   pp_deriving(r.decl.deriving);
                 },
                 [](const DTypeAlias& t) {
                   out("type ");
                   out(t.name.text);
                   plain_params(t.params);
                   out(" = ");
                   pp_ty(t.body);
                 },
                 [](const DAssocType& t) {
                   assoc_head("type ", t.decl.name, t.decl.args);
                   if (t.decl.default_) {
                     out(" = ");
                     pp_ty(*t.decl.default_);
                   }
                 },
                 [](const DAssocEffect& t) {
                   assoc_head("effect ", t.decl.name, t.decl.args);
                   if (t.decl.default_) {
                     out(" = ");
                     joined(*t.decl.default_, ", ", pp_ty);
                   }
                 },
                 [&](const DInterface& i) {
                   out("interface ");
                   constraints_arrow(i.decl.supers);
                   out(i.decl.name.text);
                   plain_params(i.decl.params);
                   out(" where");
                   // The declaration's own level is passed, because pp_block adds the extra one
                   // itself.
                   pp_block(ind, i.decl.body);
                 },
                 [&](const DEffect& x) {
                   out("effect ");
                   out(x.decl.name.text);
                   type_params(x.decl.params, x.decl.region_params);
                   out(" where");
                   // Operations are pairs of name and type and not declarations, so pp_block
                   // cannot print them; newline and indentation are written here.
                   for (const auto& [name, ty] : x.decl.ops) {
                     nl();
                     indent(ind + 1);
                     out(name);
                     out(" : ");
                     pp_ty(ty);
                   }
                 },
                 [&](const DImpl& i) {
                   out("implementation ");
                   constraints_arrow(i.decl.constraints);
                   out(i.decl.iface.text);
                   for (const auto& t : i.decl.types) {
                     out(" ");
                     pp_ty_atom(t);
                   }
                   out(" where");
                   pp_block(ind, i.decl.body);
                 },
                 [](const DModule& m) {
                   out("module ");
                   out(Qname::path(m.path));
                 },
                 [](const DImport& i) {
                   out("import ");
                   out(Qname::path(i.decl.path));
                   if (i.decl.alias) {
                     out(" as ");
                     out(*i.decl.alias);
                   }
                   auto names = [](std::string_view word, const std::optional<std::vector<std::string>>& ns) {
                     // A missing list and an empty one differ: the first writes nothing, the
                     // second writes the word followed by `()`.
                     if (!ns) return;
                     out(word);
                     out(" (");
                     joined(*ns, ", ", [](const std::string& n) { out(n); });
                     out(")");
                   };
                   names(" exposing", i.decl.exposing);
                   names(" hiding", i.decl.hiding);
                 },
                 [&](const DPub& p) {
                   out("pub ");
                   // Calling pp_decl here would put indentation after the prefix, in the middle of
                   // the line.
                   pp_decl_inline(ind, p.inner);
                 },
                 [&](const DOnce& o) {
                   out("once ");
                   pp_decl_inline(ind, o.inner);
                 },
                 [](const DExport& x) {
                   out("export ");
                   out(Qname::path(x.path));
                 },
                 [](const DDerive&) { throw CannotPrint{}; },
                 [](const DNotation&) { throw CannotPrint{}; },
                 [](const DNamespace&) { throw CannotPrint{}; },
             },
             d->desc);
}

void pp_decl_inline(int ind, const SurfaceDecl& d) {
  if (pp_sig_or_equation(ind, d)) return;
  // pp_decl starts with indentation, which does not belong at the current position, so the text is
  // taken as a string and trimmed before it is written.
  const std::string text = render_isolated([&] { pp_decl(0, d); });
  out(Text::trim(text, Text::spaces_tabs_breaks));
}

void pp_decls(int ind, const std::vector<SurfaceDecl>& decls) {
  for (size_t i = 0; i < decls.size(); ++i) {
    if (i) {
      nl();
      // For a signature of f, an equation of f and a signature of g, one newline separates the
      // first two and two precede g, which leaves one empty line. The first declaration gets
      // neither, so the caller decides what comes before it.
      if (!same_group(decls[i - 1], decls[i])) nl();
    }
    pp_decl(ind, decls[i]);
  }
}

void pp_block(int ind, const std::vector<SurfaceDecl>& decls) {
  for (size_t i = 0; i < decls.size(); ++i) {
    nl();
    // Unlike in pp_decls, a newline precedes the first item as well, since the line ending in
    // `where` is still open. Testing i first also keeps decls[i - 1] in range.
    if (i && !same_group(decls[i - 1], decls[i])) nl();
    pp_decl(ind + 1, decls[i]);
  }
}

}  // namespace zorv::Pretty
