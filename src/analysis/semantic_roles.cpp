// Semantic roles: one walk over the parsed program telling, without typing, whether each
// name is a global function, a locally bound variable, a constructor, a type or a type
// variable. A name is local when an enclosing binder introduced it.
#include "analysis/analysis.h"
#include "analysis/decl_wrappers.h"
#include "common/qname.h"
#include "support/big_stack.h"
#include "support/plist.h"
#include "surface/surface_children.h"

namespace zorv::Analysis {

using namespace Surface;

namespace {

using Bound_names = zorv::PList<std::string>;

// The walk fills one table while passing the set of bound names down as an argument. Bound_names
// is a list whose push returns the extended list, so an inner scope can be built from an outer one
// without altering it, and nothing has to be undone on the way back up.
class Role_walk {
 public:
  Role_table roles;

  Role_walk() { roles.reserve(256); }

  // Declarations and the entry each start with no bound names, so a top-level name used in an
  // expression is reported as a function unless a local binder has the same name.
  void program(const SurfaceProgram& p) {
    for (const SurfaceDecl& d : p.decls) decl(d);
    if (p.entry) expr(p.entry, Bound_names());
  }

 private:
  // Called at the start of type, pattern, expr and decl, the methods through which the recursion
  // passes. A new recursive method needs the same call, or must recurse through one of these four.
  static void room() {
    if (!Big_stack::has_room(128 * 1024)) throw Colouring_too_deep();
  }
  // The key is the start offset alone: a name spanning 10 to 13 is stored under 10 and its length
  // is not kept. A second entry at the same offset replaces the first, so the order of calls
  // matters where two nodes start together.
  void put(const Span& s, std::string_view role) { roles[s.start.offset] = role; }
  // A name without a span has no place in the text and gets no entry.
  void put_name(const LocatedName& n, std::string_view role) {
    if (n.span) put(*n.span, role);
  }

  // A linear search for membership. A shadowed name may appear more than once in the list, which
  // does not change the answer.
  static bool bound(const Bound_names& b, const std::string& name) {
    for (const std::string& n : b)
      if (n == name) return true;
    return false;
  }
  // Adds the variables a pattern binds but colours nothing; pattern does the colouring. Callers
  // need both calls, one for the table and one for the scope.
  static Bound_names with_vars(Bound_names b, const SurfacePattern& p) {
    for (std::string& v : pat_vars(p)) b = b.push(std::move(v));
    return b;
  }

  // Colours the leaves of a type, and reaches them through children for composite types. The empty
  // name set is passed on because a type is not read in the scope of local variables here.
  void type(const SurfaceType& t) {
    room();
    std::visit(overloaded{
                   [&](const TWild&) { put(t->span, "typevar"); },
                   [&](const TCon&) { put(t->span, "type"); },
                   [&](const TVar&) { put(t->span, "typevar"); },
                   [&](const auto&) { children(t, Bound_names()); },
               },
               static_cast<const TypeDesc::Base&>(t->desc));
  }

  void pattern(const SurfacePattern& p) {
    room();
    // Variables and constructors get a role directly. Kinds not listed fall through to their
    // parts, so a new pattern kind compiles without a case of its own and is coloured only through
    // what it contains.
    std::visit(overloaded{
                   [&](const PVar&) { put(p->span, "boundvar"); },
                   [&](const PCon& c) {
                     put_name(c.con, "constructor");
                     for (const SurfacePattern& a : c.args) pattern(a);
                   },
                   [&](const PAnnot& x) { pattern(x.pat); },  // its type is not coloured
                   [&](const PAs& x) {
                     // The entry goes at the start of the whole pattern, before the inner pattern
                     // is walked, so an inner entry at the same offset would win.
                     put(p->span, "boundvar");
                     pattern(x.inner);
                   },
                   [&](const auto&) { children(p, Bound_names()); },
               },
               static_cast<const PatternDesc::Base&>(p->desc));
  }

  // Every other node: its sub-expressions (seeing the names b binds), patterns and types.
  template <typename Node>
  void children(const Node& n, const Bound_names& b) {
    // Nested declarations are skipped here because they need a scope built for them. The where and
    // statement cases do that through local_decls.
    each_child(n, overloaded{
                      [&](const SurfaceExpr& x) { expr(x, b); },
                      [&](const SurfacePattern& x) { pattern(x); },
                      [&](const SurfaceType& x) { type(x); },
                      [](const SurfaceDecl&) {},
                  });
  }

  // Colours an expression given the names bound around it. Cases that introduce a binder pass an
  // extended list to the parts that see it; the final generic case passes the list on unchanged,
  // so a new node that binds names needs its own case, or its variables would be reported as
  // functions.
  void expr(const SurfaceExpr& e, const Bound_names& b) {
    room();
    std::visit(
        overloaded{
            [&](const EVar& v) { put(e->span, bound(b, v.name) ? "boundvar" : "function"); },
            // The parser keeps a module-qualified constructor as a dotted constructor name: a
            // qualified name, coloured as every qualified name is.
            [&](const ECon& c) { put(e->span, Qname::namespace_dot(c.name) ? "function" : "constructor"); },
            [&](const EQualVar&) { put(e->span, "function"); },
            [&](const EHole&) { put(e->span, "function"); },
            [&](const EForeign&) { put(e->span, "function"); },
            [&](const ELambda& l) {
              // The annotation is coloured separately from the body, since children is not called
              // for this node.
              if (l.annot) type(*l.annot);
              expr(l.body, b.push(l.binder.text));
            },
            [&](const ELet& l) {
              if (l.annot) type(*l.annot);
              // The extended list is used for the bound expression too, so a recursive use of the
              // binder counts as a bound variable.
              Bound_names inner = b.push(l.binder.text);
              expr(l.bound, inner);
              expr(l.body, inner);
            },
            [&](const ECase& c) {
              expr(c.scrutinee, b);
              for (const Branch& br : c.branches) {
                pattern(br.pat);
                // The extension is made from the outer list for each branch, which keeps one
                // branch's variables out of the next.
                expr(br.body, with_vars(b, br.pat));
              }
            },

            [&](const EBlock& x) { stmts(x.stmts, 0, b); },
            [&](const EDo& x) { stmts(x.stmts, 0, b); },
            [&](const EComprehension& x) { stmts(x.stmts, 0, b); },
            [&](const EWhere& w) {
              // The definitions come first because the body needs the extended list they return.
              Bound_names inner = local_decls(w.decls, b);
              expr(w.body, inner);
            },
            [&](const EHandle& h) {
              expr(h.body, b);
              for (const SurfaceHandlerClause& c : h.clauses) clause(c, b);
            },
            [&](const EFor& f) {
              // The collection is read outside the scope of the loop variable.
              expr(f.collection, b);
              expr(f.body, b.push(f.var.text));
            },
            [&](const auto&) { children(e, b); },
        },
        static_cast<const ExprDesc::Base&>(e->desc));
  }

  // The local definitions of a where (or of a block's definition statement): every name is
  // seen by every local body and by what follows. Returns the extended set.
  Bound_names local_decls(const std::vector<SurfaceDecl>& decls, Bound_names b) {
    // The names are all pushed before any body is walked. With f calling g and g defined after it,
    // g is then already bound and gets the role of a bound variable rather than a function.
    for (const SurfaceDecl& d : decls) {
      const SurfaceDecl& u = without_once(d);
      if (const auto* s = std::get_if<DSig>(&u->desc)) b = b.push(s->name.text);
      if (const auto* q = std::get_if<DEquation>(&u->desc)) b = b.push(q->name.text);
    }
    for (const SurfaceDecl& d : decls) {
      const SurfaceDecl& u = without_once(d);
      if (const auto* s = std::get_if<DSig>(&u->desc)) type(s->ty);
      if (const auto* q = std::get_if<DEquation>(&u->desc)) {
        // Parameters extend a copy, so they are seen by this equation's body but are absent from
        // the next equation and from the returned list.
        Bound_names inner = b;
        for (const SurfacePattern& p : q->params) {
          pattern(p);
          inner = with_vars(inner, p);
        }
        expr(q->body, inner);
      }
    }
    return b;
  }

  // Walks the statements from the given index on. The list is taken by value and grows as binders
  // are met, so a name is bound for the statements after it. An empty list, or an index at the
  // end, does nothing.
  void stmts(const std::vector<SurfaceStmt>& ss, size_t from, Bound_names b) {
    for (size_t i = from; i < ss.size(); ++i) {
      const SurfaceStmt& st = ss[i];
      if (const auto* d = std::get_if<SDefs>(&st)) {
        // The rest of the block is the body of these definitions.
        Bound_names inner = local_decls(d->decls, b);
        // The recursion takes over from the next statement with the definitions in scope, and the
        // return keeps those statements from being walked twice. For definitions at index 2, it
        // resumes at index 3.
        stmts(ss, i + 1, inner);
        return;
      }
      std::visit(overloaded{
                     [&](const SDefs&) {},
                     [&](const SBind& x) {
                       // The expression is walked first, so a name the pattern rebinds still means
                       // the outer one there.
                       expr(x.expr, b);
                       b = with_vars(b, x.pat);
                     },
                     [&](const SExpr& x) { expr(x.expr, b); },
                     [&](const SVar& v) {
                       // As with a bind, the initial value does not see the new variable.
                       expr(v.init, b);
                       b = b.push(v.var.text);
                     },
                     [&](const SAssign& a) { expr(a.value, b); },
                 },
                 st);
    }
  }

  // Both kinds of clause start from the names around the handler. An operation adds its resume
  // name and argument variables, a return clause the variables of its pattern.
  void clause(const SurfaceHandlerClause& c, const Bound_names& b) {
    std::visit(overloaded{
                   [&](const HOp& op) {
                     Bound_names inner = b.push(op.resume.text);
                     for (const SurfacePattern& p : op.args) {
                       pattern(p);
                       inner = with_vars(inner, p);
                     }
                     expr(op.body, inner);
                   },
                   [&](const HReturn& r) {
                     pattern(r.pat);
                     expr(r.body, with_vars(b, r.pat));
                   },
               },
               c);
  }

  // Unlike the expression, type and pattern visits, this one has no generic case: a new
  // declaration kind fails to compile until it is listed here, even if it has nothing to colour.
  // The nested bodies of interfaces and implementations come back through this method.
  void decl(const SurfaceDecl& d) {
    room();
    std::visit(overloaded{
                   [&](const DSig& s) {
                     put_name(s.name, "function");
                     type(s.ty);
                   },
                   [&](const DEquation& q) {
                     put_name(q.name, "function");
                     // Starts empty even when the equation sits inside an interface or
                     // implementation, so its own parameters are the first names bound.
                     Bound_names b;
                     for (const SurfacePattern& p : q.params) {
                       pattern(p);
                       b = with_vars(b, p);
                     }
                     expr(q.body, b);
                   },
                   [&](const DData& x) {
                     for (const ConDef& c : x.cons)
                       for (const SurfaceType& t : c.args) type(t);
                   },
                   [&](const DRecord& r) {
                     for (const auto& f : r.decl.fields) type(f.second);
                   },
                   [&](const DTypeAlias& a) { type(a.body); },
                   [&](const DAssocType& a) {
                     // Arguments and the optional default are coloured as types; the default is
                     // read only when present.
                     for (const SurfaceType& t : a.decl.args) type(t);
                     if (a.decl.default_) type(*a.decl.default_);
                   },
                   [&](const DAssocEffect& a) {
                     for (const SurfaceType& t : a.decl.args) type(t);
                     if (a.decl.default_)
                       for (const SurfaceType& t : *a.decl.default_) type(t);
                   },
                   [&](const DEffect& x) {
                     for (const auto& op : x.decl.ops) type(op.second);
                   },
                   [&](const DInterface& i) {
                     for (const SurfaceDecl& m : i.decl.body) decl(m);
                   },
                   [&](const DImpl& i) {
                     for (const SurfaceType& t : i.decl.types) type(t);
                     for (const SurfaceDecl& m : i.decl.body) decl(m);
                   },
                   [&](const DNotation& n) { expr(n.decl.rhs, Bound_names()); },
                   [&](const DPub& p) { decl(p.inner); },
                   [&](const DOnce& o) { decl(o.inner); },
                   [&](const DVariant&) {}, [&](const DDerive&) {}, [&](const DFixity&) {},
                   [&](const DModule&) {}, [&](const DNamespace&) {}, [&](const DImport&) {},
                   [&](const DExport&) {},
               },
               d->desc);
  }
};

}  // namespace

// Colouring_too_deep is not caught here, so a caller must be ready for it. No partial table is
// returned in that case.
Role_table semantic_roles(const SurfaceProgram& program) {
  Role_walk w;
  w.program(program);
  return std::move(w.roles);
}

}  // namespace zorv::Analysis
