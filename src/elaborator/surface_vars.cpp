// Names mentioned by desugared surface expressions outside the binders they contain, and
// the names a surface pattern binds. The interface elaborator asks the first of the
// equations of a default method; the handler elaborator asks the second.
#include "common/qname.h"
#include "core/core_term.h"
#include "elaborator/elaborator.h"
#include "surface/range_guard.h"
#include "surface/surface_children.h"

namespace zorv::Elaborator {

using namespace Surface;

namespace {

void mention_add(NameSet& into, const NameSet& more) { into.insert(more.begin(), more.end()); }

// Takes names by value, so the caller's set stays as it was and a temporary can be moved in
// without a copy. A bound name that is not in the set is ignored.
NameSet mention_minus(NameSet names, const NameSet& bound) {
  for (Sym b : bound) names.erase(b);
  return names;
}

NameSet mention_without(NameSet names, const std::string& name) {
  names.erase(Sym(name));
  return names;
}

NameSet mention_stmts(const Span& block, const std::vector<SurfaceStmt>& stmts);

// The names each equation of a where's declarations mentions, minus what the
// declarations define; the body's names are added by the caller before the removal.
NameSet mention_where(const SurfaceExpr& body, const std::vector<SurfaceDecl>& decls) {
  // The body's names go into the same set as those of the equations, so the removal at the end
  // takes the defined names out of both.
  NameSet names = collect_surface_vars(body);
  NameSet defined;
  for (const SurfaceDecl& d : decls) {
    // A signature defines its name even when no equation for it follows in the list.
    if (const auto* sig = std::get_if<DSig>(&d->desc)) {
      defined.insert(Sym(sig->name.text));
    } else if (const auto* eq = std::get_if<DEquation>(&d->desc)) {
      defined.insert(Sym(eq->name.text));
      NameSet bound;
      for (const SurfacePattern& p : eq->params) mention_add(bound, collect_surface_pat_vars(p));
      // Parameters hide names in their own equation only. For a body mentioning f and a, with the
      // equation f x = g x, the set grows from {f, a} to {f, a, g}; x is dropped here and f at the
      // end, leaving {a, g}.
      mention_add(names, mention_minus(collect_surface_vars(eq->body), bound));
    }
  }
  // Removal waits until every declaration has been read, so an equation may mention a name that is
  // defined further down without it counting as an outside mention.
  return mention_minus(std::move(names), defined);
}

// Scope runs downwards: bound holds what earlier statements have introduced, and each statement's
// names are reduced by it before they join out. A name used before the statement that binds it
// therefore still counts as mentioned.
NameSet mention_stmts(const Span& block, const std::vector<SurfaceStmt>& stmts) {
  NameSet out;
  NameSet bound;
  for (size_t i = 0; i < stmts.size(); ++i) {
    const SurfaceStmt& s = stmts[i];
    if (const auto* defs = std::get_if<SDefs>(&s)) {
      // Local definitions scope over all the statements after them, so these are packed with the
      // definitions into one expression and collected together. The return is needed because the
      // rest has then been counted; going on with the loop would count it again without the
      // definitions hiding anything.
      std::vector<SurfaceStmt> rest(stmts.begin() + static_cast<std::ptrdiff_t>(i) + 1, stmts.end());
      mention_add(out, mention_minus(collect_surface_vars(defs_over_rest(block, defs->decls, rest)), bound));
      return out;
    }
    // Definitions have left the loop by now, so their case does nothing. For an assignment only
    // the assigned value is searched; the target does not become a mention.
    std::visit(overloaded{
                   [&](const SDefs&) {},
                   [&](const SBind& b) {
                     // The expression is read before the pattern's names become bound, so binding
                     // x from f x still mentions the outer x. Swapping these two steps would lose
                     // it.
                     mention_add(out, mention_minus(collect_surface_vars(b.expr), bound));
                     mention_add(bound, collect_surface_pat_vars(b.pat));
                   },
                   [&](const SExpr& x) { mention_add(out, mention_minus(collect_surface_vars(x.expr), bound)); },
                   [&](const SVar& v) {
                     // As with a bind, the initial value cannot see the variable it initialises.
                     mention_add(out, mention_minus(collect_surface_vars(v.init), bound));
                     bound.insert(Sym(v.var.text));
                   },
                   [&](const SAssign& a) { mention_add(out, mention_minus(collect_surface_vars(a.value), bound)); },
               },
               s);
  }
  return out;
}

}  // namespace

// Appends binders from left to right and keeps repeats, so a caller can see the order and any
// duplicates. The output holds views, not copies, so the storage of the names must outlive the
// vector.
void surface_pat_binders(const SurfacePattern& p, std::vector<std::string_view>& out) {
  Core::check_depth(p->span);
  if (const auto* v = std::get_if<PVar>(&p->desc)) {
    out.push_back(v->name);
  } else if (const auto* a = std::get_if<PAs>(&p->desc)) {
    // The inner pattern's binders come before the name the whole is bound to.
    surface_pat_binders(a->inner, out);
    out.push_back(a->name);
  } else if (const auto* c = std::get_if<PCon>(&p->desc)) {
    // The usual inner node, read in place rather than through the generic walk of children.
    for (const SurfacePattern& arg : c->args) surface_pat_binders(arg, out);
  } else if (const auto* g = std::get_if<PParen>(&p->desc)) {
    surface_pat_binders(g->inner, out);
  } else {
    // Other patterns go through the generic walk. Children that are not patterns fall to the empty
    // case and add no binder.
    each_child(p, overloaded{
                      [&](const SurfacePattern& q) { surface_pat_binders(q, out); },
                      [](const auto&) {},
                  });
  }
}

// Turning the list into a set loses order and repeats, which is fine for callers that only
// subtract the names.
NameSet collect_surface_pat_vars(const SurfacePattern& p) {
  std::vector<std::string_view> names;
  surface_pat_binders(p, names);
  NameSet out;
  for (std::string_view n : names) out.insert(Sym(n));
  return out;
}

// The names mentioned: the cases that name or bind something; every other expression
// mentions what its sub-expressions mention.
NameSet collect_surface_vars(const SurfaceExpr& e) {
  // The recursion is as deep as the nesting of the expression, so depth is checked on entry,
  // before any case descends.
  Core::check_depth(e->span);
  auto one = [](const std::string& name) { return NameSet{Sym(name)}; };
  return std::visit(
      overloaded{
          [&](const EVar& v) { return one(v.name); },
          [&](const EKnown& k) { return one(std::string(Known_names::name(k.name))); },
          [&](const EQualVar& q) { return one(qual_string(q.path, q.name)); },
          [](const ELambda& l) { return mention_without(collect_surface_vars(l.body), l.binder.text); },
          [](const ELet& l) {
            // The binder is removed from the body's names before those of the bound expression are
            // added. In let x = x in x the result is {x}, from the bound side; removing it last
            // would give an empty set.
            NameSet out = mention_without(collect_surface_vars(l.body), l.binder.text);
            mention_add(out, collect_surface_vars(l.bound));
            return out;
          },
          [](const EOpChain& c) {
            NameSet out;
            for (const ChainItem& item : c.items) {
              // An operator is a name like any other here: a + b yields a, + and b.
              if (const auto* operand = std::get_if<COperand>(&item))
                mention_add(out, collect_surface_vars(operand->expr));
              else
                out.insert(Sym(std::get<COperator>(item).op.text));
            }
            return out;
          },
          [](const ECase& c) {
            // The scrutinee lies outside every branch, so no pattern hides its names. Each pattern
            // hides names in its own branch body alone.
            NameSet out = collect_surface_vars(c.scrutinee);
            for (const Branch& b : c.branches)
              mention_add(out, mention_minus(collect_surface_vars(b.body), collect_surface_pat_vars(b.pat)));
            return out;
          },
          [](const ESection& s) {
            // The operator of a section is mentioned along with its one operand.
            NameSet out = collect_surface_vars(s.operand);
            out.insert(Sym(s.op.text));
            return out;
          },
          [&](const ERange& r) { return collect_surface_vars(Range_guard::call(e->span, r.range)); },
          [&](const EBlock& b) { return mention_stmts(e->span, b.stmts); },
          [&](const EDo& d) { return mention_stmts(e->span, d.stmts); },
          [&](const EComprehension& c) { return mention_stmts(e->span, c.stmts); },
          [](const EWhere& w) { return mention_where(w.body, w.decls); },
          [](const EHandle& h) {
            // The handled body is collected with nothing removed, since the names bound by the
            // clauses are visible only inside those clauses.
            NameSet out = collect_surface_vars(h.body);
            for (const SurfaceHandlerClause& c : h.clauses) {
              std::visit(overloaded{
                             [&](const HOp& op) {
                               NameSet bound;
                               for (const SurfacePattern& p : op.args) mention_add(bound, collect_surface_pat_vars(p));
                               // The resume name is in scope in the operation's body just as its
                               // arguments are, so it must be removed with them.
                               bound.insert(Sym(op.resume.text));
                               mention_add(out, mention_minus(collect_surface_vars(op.body), bound));
                             },
                             [&](const HReturn& r) {
                               mention_add(out,
                                           mention_minus(collect_surface_vars(r.body), collect_surface_pat_vars(r.pat)));
                             },
                         },
                         c);
            }
            return out;
          },
          [](const EFor& f) {
            // The loop variable hides names in the body but not in the collection, which is added
            // after the removal.
            NameSet out = mention_without(collect_surface_vars(f.body), f.var.text);
            mention_add(out, collect_surface_vars(f.collection));
            return out;
          },
          [&](const auto&) {
            // Fallback for expressions that bind nothing and name nothing themselves. A new
            // expression form that introduces a binder needs its own case above, or its binder
            // would be reported as an outside mention.
            NameSet out;
            each_child(e, overloaded{
                              [&](const SurfaceExpr& x) { mention_add(out, collect_surface_vars(x)); },
                              [](const auto&) {},
                          });
            return out;
          },
      },
      static_cast<const ExprDesc::Base&>(e->desc));
}

}  // namespace zorv::Elaborator
