// Structure intervals: the syntactic regions of a program (types, patterns, expressions and
// the patterns nested in expressions), the starts of definitions and the type heads.
#include <algorithm>

#include "analysis/analysis.h"
#include "analysis/decl_wrappers.h"
#include "support/big_stack.h"
#include "surface/surface_children.h"

namespace zorv::Analysis {

using namespace Surface;

namespace {

// Collects intervals and marks into one Structure. decl adds the regions of a declaration, and
// inner descends into expressions adding nothing but nested patterns.
class Structure_walk {
 public:
  Structure out;

  Structure_walk() { out.marks.reserve(32); }

  // Regions are appended with an enclosing one before those inside it, and the final reversal puts
  // the inner ones first. An entry holding one case branch is recorded as expression, innerpattern
  // and comes out as innerpattern, expression. The reversal covers the whole list, so this must
  // run once per walker.
  void program(const SurfaceProgram& p) {
    for (const SurfaceDecl& d : p.decls) decl(d);
    if (p.entry) {
      add(p.entry->span, "expression");
      inner(p.entry);
    }
    std::reverse(out.intervals.begin(), out.intervals.end());
  }

 private:
  // Guards the two recursive methods that follow the nesting of the source, decl and inner. The
  // exception passes through structure_intervals to its caller.
  static void room() {
    if (!Big_stack::has_room(128 * 1024)) throw Colouring_too_deep();
  }
  // Keeps both ends of the span, as byte offsets; the kind is a string literal at every call.
  void add(const Span& s, std::string_view kind) {
    out.intervals.push_back(Interval{s.start.offset, s.stop.offset, kind});
  }
  void types(const std::vector<SurfaceType>& ts) {
    for (const SurfaceType& t : ts) add(t->span, "type");
  }

  // Adds the regions of one declaration. The visit has no generic case, so a new declaration kind
  // must be listed before this compiles.
  void decl(const SurfaceDecl& d) {
    room();
    std::visit(overloaded{
                   [&](const DSig& s) {
                     // The mark is placed at the start of the declaration visited. For one inside
                     // a wrapper that is the inner declaration's own start, since the wrapper
                     // cases recurse with it.
                     out.marks[d->span.start.offset] = "defname";
                     add(s.ty->span, "type");
                   },
                   [&](const DEquation& q) {
                     out.marks[d->span.start.offset] = "defname";
                     for (const SurfacePattern& p : q.params) add(p->span, "pattern");
                     // The body is one expression interval however deeply it nests. It must be
                     // added before inner runs, so that after the reversal the nested patterns
                     // precede it.
                     add(q.body->span, "expression");
                     inner(q.body);
                   },
                   [&](const DData& x) {
                     // The constructors contribute the types of their arguments; their names get
                     // neither an interval nor a mark.
                     for (const ConDef& c : x.cons) types(c.args);
                   },
                   [&](const DRecord& r) {
                     for (const auto& f : r.decl.fields) add(f.second->span, "type");
                   },
                   [&](const DTypeAlias& a) { add(a.body->span, "type"); },
                   [&](const DAssocType& a) {
                     types(a.decl.args);
                     // The first dereference opens the optional, the second reaches the type node.
                     if (a.decl.default_) add((*a.decl.default_)->span, "type");
                   },
                   [&](const DAssocEffect& a) {
                     types(a.decl.args);
                     if (a.decl.default_) types(*a.decl.default_);
                   },
                   [&](const DEffect& x) {
                     for (const auto& op : x.decl.ops) add(op.second->span, "type");
                   },
                   [&](const DInterface& i) {
                     for (const SurfaceDecl& m : i.decl.body) decl(m);
                   },
                   [&](const DImpl& i) {
                     types(i.decl.types);
                     for (const SurfaceDecl& m : i.decl.body) decl(m);
                   },
                   [&](const DNotation& n) {
                     add(n.decl.rhs->span, "expression");
                     inner(n.decl.rhs);
                   },
                   [&](const DPub& p) { decl(p.inner); },
                   [&](const DOnce& o) { decl(o.inner); },
                   [&](const DVariant&) {}, [&](const DDerive&) {}, [&](const DFixity&) {},
                   [&](const DModule&) {}, [&](const DNamespace&) {}, [&](const DImport&) {},
                   [&](const DExport&) {},
               },
               d->desc);
  }

  // The bodies of local equations; their parameters get no interval.
  void local_bodies(const std::vector<SurfaceDecl>& decls) {
    for (const SurfaceDecl& d : decls) {
      // Local signatures are passed over, and the body gets no expression interval of its own, as
      // it already lies within an enclosing one.
      if (const auto* q = std::get_if<DEquation>(&without_once(d)->desc)) inner(q->body);
    }
  }

  // A flat loop is enough here: no set of names is carried, so definitions need not treat the
  // later statements as their body. The pattern of a bind gets no interval.
  void stmts(const std::vector<SurfaceStmt>& ss) {
    for (const SurfaceStmt& st : ss)
      std::visit(overloaded{
                     [&](const SDefs& d) { local_bodies(d.decls); },
                     [&](const SBind& x) { inner(x.expr); },
                     [&](const SExpr& x) { inner(x.expr); },
                     [&](const SVar& v) { inner(v.init); },
                     [&](const SAssign& a) { inner(a.value); },
                 },
                 st);
  }

  // The patterns nested in an expression.
  void inner(const SurfaceExpr& e) {
    room();
    std::visit(overloaded{
                   [&](const ECase& c) {
                     inner(c.scrutinee);
                     for (const Branch& br : c.branches) {
                       // The pattern is added before the branch body is walked, so patterns from
                       // deeper inside the body end up ahead of it in the reversed list.
                       add(br.pat->span, "innerpattern");
                       inner(br.body);
                     }
                   },
                   [&](const EHandle& h) {
                     inner(h.body);
                     for (const SurfaceHandlerClause& c : h.clauses)
                       std::visit(overloaded{
                                      [&](const HOp& op) {
                                        for (const SurfacePattern& p : op.args) add(p->span, "innerpattern");
                                        inner(op.body);
                                      },
                                      [&](const HReturn& r) {
                                        add(r.pat->span, "innerpattern");
                                        inner(r.body);
                                      },
                                  },
                                  c);
                   },
                   [&](const EWhere& w) {
                     // The body is walked before the definitions, so after the reversal the
                     // patterns found in the definitions come first.
                     inner(w.body);
                     local_bodies(w.decls);
                   },
                   [&](const EBlock& x) { stmts(x.stmts); },
                   [&](const EDo& x) { stmts(x.stmts); },
                   [&](const EComprehension& x) { stmts(x.stmts); },
                   // Every other node: the patterns nested in its sub-expressions.
                   [&](const auto&) {
                     // Patterns, types and declarations met directly under such a node are
                     // ignored; only its sub-expressions are followed.
                     each_child(e, overloaded{
                                       [&](const SurfaceExpr& x) { inner(x); },
                                       [](const auto&) {},
                                   });
                   },
               },
               static_cast<const ExprDesc::Base&>(e->desc));
  }
};

}  // namespace

// The walker's member is moved out, as returning it plainly would copy the intervals and marks.
Structure structure_intervals(const SurfaceProgram& program) {
  Structure_walk w;
  w.program(program);
  return std::move(w.out);
}

// Lists the byte offsets of the names in data and interface declarations, and of the interface
// name in implementations, in declaration order. Names without a span are left out, and
// declarations nested in a body are not visited.
std::vector<int64_t> type_head_offsets(const SurfaceProgram& program) {
  std::vector<int64_t> out;
  auto at = [&](const LocatedName& n) {
    if (n.span) out.push_back(n.span->start.offset);
  };
  for (const SurfaceDecl& top : program.decls) {
    // Wrappers are removed first so that a wrapped declaration counts like a plain one. A
    // declaration has one kind, so at most one of the three tests below succeeds.
    const SurfaceDecl* d = &without_wrappers(top);
    if (const auto* x = std::get_if<DData>(&(*d)->desc)) at(x->name);
    if (const auto* x = std::get_if<DInterface>(&(*d)->desc)) at(x->decl.name);
    if (const auto* x = std::get_if<DImpl>(&(*d)->desc)) at(x->decl.iface);
  }
  return out;
}

}  // namespace zorv::Analysis
