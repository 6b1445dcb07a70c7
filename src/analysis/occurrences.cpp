// The occurrence walk: one pass over a parsed program recording every name written in an
// expression or a pattern, what it refers to, where each local binder is defined and the
// tree of blocks that local definitions open. It works on the tree as parsed, before any
// desugaring.
#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "analysis/analysis.h"
#include "analysis/decl_wrappers.h"
#include "common/qname.h"
#include "support/big_stack.h"
#include "support/guard.h"
#include "support/plist.h"
#include "support/plist_chain_index.h"
#include "surface/surface_children.h"

namespace zorv::Analysis {

using namespace Surface;

namespace {

// Newest binding first: an inner binding hides every outer one. The names view the walked
// tree's own strings, which outlive the walk.
using Scope = zorv::PList<std::pair<std::string_view, int64_t>>;

// Scopes a few binders deep are walked; deeper ones go through an index of the last deep
// scope looked in, which the next one mostly shares (see Plist_chain_index).
class Scope_lookup {
 public:
  std::optional<int64_t> operator()(const Scope& s, std::string_view name) {
    Scope cur = s;
    for (int i = 0; i < walk_limit; ++i, cur = cur.tail()) {
      if (cur.empty()) return std::nullopt;
      if (cur.head().first == name) return cur.head().second;
    }
    index_.move_to(s, [](const Scope&) { return false; });
    if (const int64_t* b = index_.find(name)) return *b;
    return std::nullopt;
  }

 private:
  static constexpr int walk_limit = 32;
  Plist_chain_index<std::string_view, int64_t> index_;
};

// The head name of a signature or an equation.
const LocatedName* head_of(const SurfaceDecl& d) {
  const SurfaceDecl& b = without_wrappers(d);
  if (const auto* s = std::get_if<DSig>(&b->desc)) return &s->name;
  if (const auto* e = std::get_if<DEquation>(&b->desc)) return &e->name;
  return nullptr;
}

class Occurrence_walk {
 public:
  // Locals only: the walk records the occurrences of local binders alone, and the names of
  // their binding places alone (a use's name is left empty); binders and blocks are whole.
  explicit Occurrence_walk(bool locals_only, bool definitions_only = false)
      : locals_only_(locals_only), definitions_only_(definitions_only) {}

  Occurrences out;

  void program(const SurfaceProgram& p) {
    for (const SurfaceDecl& d : p.decls) decl(d);
    if (p.entry) expr(p.entry, Scope());
    std::reverse(out.occurrences.begin(), out.occurrences.end());
  }

 private:
  bool locals_only_;
  // The walk follows local definitions alone (lets, where groups, a block's definitions).
  // Declarations without one are passed over: a declaration starts with no local in scope,
  // so nothing in it can use another declaration's local. So is any expression holding no
  // definition while none is in scope, since nothing in it can use one. Every other binder
  // (a parameter, a pattern's name, a lambda's, a continuation) is bound as 0 and only
  // hides the definitions of its name: it gets no number, no entry and no occurrence.
  bool definitions_only_;
  bool definition_open_ = false;  // a local definition is in scope
  int64_t counter_ = 0;
  Scope_lookup lookup;
  std::optional<int64_t> block_;  // the current block
  std::unordered_set<int64_t> continuations_;

  int64_t draw() { return ++counter_; }

  // An expression that can neither define a local nor use one the walk follows.
  bool passes_over(const SurfaceExpr& e) const {
    return definitions_only_ && !definition_open_ && !(e->work & Pass_work::locals);
  }

  // A binder that is no local definition: numbered and entered as Plain, or 0 when the walk
  // follows definitions alone.
  int64_t plain_binder(const Span& span) {
    if (definitions_only_) return 0;
    const int64_t n = draw();
    out.binders[n] = Plain{span};
    return n;
  }
  // The scope with a binder that is no local definition: when the walk follows definitions
  // alone and none is in scope, there is nothing for it to hide.
  Scope push_plain(const Scope& s, std::string_view name, int64_t n) const {
    if (definitions_only_ && !definition_open_) return s;
    return s.push({name, n});
  }

  void room(const Span& at) {
    if (!Big_stack::has_room(128 * 1024)) throw Walk_too_deep{at};
  }

  void record(const Span& s, std::string_view name, OccurrenceKind kind, bool binding) {
    if (definitions_only_) {
      const auto* l = std::get_if<Local>(&kind);
      if (!l || l->binder == 0) return;
    }
    if (locals_only_) {
      if (!std::holds_alternative<Local>(kind)) return;
      if (!binding) name = {};
    }
    out.occurrences.push_back(Occurrence{s.start.offset, s.stop.offset, std::string(name), std::move(kind), binding});
  }
  // A global occurrence, its name made only when it is recorded.
  void record_global(const Span& s, const std::string& name) {
    if (!locals_only_) record(s, name, Global{name}, false);
  }
  void record_name(const LocatedName& n, OccurrenceKind kind, bool binding) {
    if (n.span) record(*n.span, n.text, std::move(kind), binding);
  }

  // A new block; the tree of blocks is not kept when the walk follows definitions alone.
  int64_t open_block() {
    int64_t b = draw();
    if (!definitions_only_) out.parents.emplace(b, block_);
    return b;
  }

  void decl(const SurfaceDecl& d) {
    room(d->span);
    std::visit(overloaded{
                   [&](const DSig& s) {
                     if (!locals_only_) record_name(s.name, Global{s.name.text}, true);
                   },
                   [&](const DEquation& e) {
                     if (!locals_only_) record_name(e.name, Global{e.name.text}, true);
                     if (definitions_only_ && !(e.body->work & Pass_work::locals)) return;
                     Scope s;
                     for (const SurfacePattern& p : e.params) s = bind(p, s);
                     expr(e.body, s);
                   },
                   [&](const DNotation& n) {
                     if (definitions_only_ && !(n.decl.rhs->work & Pass_work::locals)) return;
                     expr(n.decl.rhs, Scope());
                   },
                   // Every other declaration: the declarations it holds (interface and
                   // implementation members, the declaration under a modifier).
                   [&](const auto&) {
                     each_child(d, overloaded{
                                       [&](const SurfaceDecl& x) { decl(x); },
                                       [](const auto&) {},
                                   });
                   },
               },
               static_cast<const DeclDesc::Base&>(d->desc));
  }

  // A use of an operator: only a locally bound one is recorded.
  void op_use(const OpRef& op, const Scope& s) {
    if (auto b = lookup(s, op.text)) record(op.span, op.text, Local{*b}, false);
  }

  void expr(const SurfaceExpr& e, const Scope& s) {
    if (passes_over(e)) return;
    room(e->span);
    std::visit(
        overloaded{
            [&](const EVar& v) {
              if (auto b = lookup(s, v.name)) {
                if (*b == 0) return;  // a binder the walk does not follow
                if (continuations_.count(*b))
                  record(e->span, v.name, Resumption{*b}, false);
                else
                  record(e->span, v.name, Local{*b}, false);
              } else {
                record_global(e->span, v.name);
              }
            },
            [&](const EQualVar& q) {
              if (locals_only_) return;
              std::string path;
              for (const std::string& seg : q.path) path += (path.empty() ? "" : ".") + seg;
              record_global(e->span, Qname::qualify(path, q.name));
            },
            [&](const ELambda& l) {
              const int64_t n = plain_binder(l.binder.span ? *l.binder.span : Span::none);
              record_name(l.binder, Local{n}, true);
              expr(l.body, push_plain(s, l.binder.text, n));
            },
            [&](const ELet& l) {
              if (!l.binder.span) {  // a made-up binder: no definition a learner wrote
                const int64_t n = plain_binder(Span::none);
                record_name(l.binder, Local{n}, true);
                Restore<std::optional<int64_t>> in_block(block_, open_block());
                const Scope inner = push_plain(s, l.binder.text, n);
                expr(l.bound, inner);
                expr(l.body, inner);
                return;
              }
              int64_t n = draw();
              record_name(l.binder, Local{n}, true);
              int64_t b = open_block();
              out.binders[n] = LetBound{b, Span::merge(*l.binder.span, l.bound->span), l.binder.span->start.col,
                                        l.bound->span};
              Restore<std::optional<int64_t>> in_block(block_, b);
              Restore<bool> open(definition_open_, true);
              Scope inner = s.push({l.binder.text, n});
              expr(l.bound, inner);
              expr(l.body, inner);
            },
            [&](const EFor& f) {
              expr(f.collection, s);
              const int64_t n = plain_binder(f.var.span ? *f.var.span : Span::none);
              record_name(f.var, Local{n}, true);
              expr(f.body, push_plain(s, f.var.text, n));
            },
            [&](const EOpChain& c) {
              for (const ChainItem& it : c.items)
                std::visit(overloaded{[&](const COperand& o) { expr(o.expr, s); },
                                      [&](const COperator& o) { op_use(o.op, s); }},
                           it);
            },
            // The operand before the operator, whichever side it is written on.
            [&](const ESection& x) {
              expr(x.operand, s);
              op_use(x.op, s);
            },
            [&](const ECase& c) {
              expr(c.scrutinee, s);
              for (const Branch& br : c.branches)
                if (!passes_over(br.body)) expr(br.body, bind(br.pat, s));
            },
            [&](const EBlock& b) { stmts(b.stmts, 0, s); }, [&](const EDo& d) { stmts(d.stmts, 0, s); },
            [&](const EComprehension& c) { stmts(c.stmts, 0, s); },
            [&](const EWhere& w) { where(w.decls, s, [&](const Scope& inner) { expr(w.body, inner); }); },
            [&](const EHandle& h) {
              expr(h.body, s);
              for (const SurfaceHandlerClause& c : h.clauses) clause(c, s);
            },
            [](const ELit&) {}, [](const ECon&) {}, [](const EKnown&) {},
            // Every other node: its sub-expressions, in the same scope.
            [&](const auto&) {
              each_child(e, overloaded{
                                [&](const SurfaceExpr& x) { expr(x, s); },
                                [](const auto&) {},
                            });
            },
        },
        static_cast<const ExprDesc::Base&>(e->desc));
  }

  // A recursive group of local definitions over a body: every name of the group is seen by
  // every equation of the group and by the body.
  template <typename Body>
  void where(const std::vector<SurfaceDecl>& decls, const Scope& s, const Body& body) {
    int64_t b = open_block();
    std::vector<std::pair<std::string_view, int64_t>> names;
    for (const SurfaceDecl& d : decls) {
      const LocatedName* h = head_of(d);
      if (!h) continue;
      bool seen = false;
      for (const auto& nm : names) seen = seen || nm.first == h->text;
      if (!seen) names.emplace_back(h->text, draw());
    }
    Scope inner = s;
    Restore<bool> open(definition_open_, true);
    for (const auto& [name, n] : names) {
      std::vector<SurfaceDecl> group;
      for (const SurfaceDecl& d : decls)
        if (const LocatedName* h = head_of(d); h && h->text == name) group.push_back(d);
      int32_t col = group.empty() ? 0 : group.front()->span.start.col;
      out.binders[n] = Defined{b, std::move(group), col};
      inner = inner.push({name, n});
    }
    for (const SurfaceDecl& d : decls)
      if (const LocatedName* h = head_of(d)) record_name(*h, Local{*lookup(inner, h->text)}, true);
    Restore<std::optional<int64_t>> in_block(block_, b);
    for (const SurfaceDecl& d : decls) {
      if (const auto* eq = std::get_if<DEquation>(&without_wrappers(d)->desc)) {
        Scope sc = inner;
        for (const SurfacePattern& p : eq->params) sc = bind(p, sc);
        expr(eq->body, sc);
      }
    }
    body(inner);
  }

  void stmts(const std::vector<SurfaceStmt>& ss, size_t from, Scope s) {
    for (size_t i = from; i < ss.size(); ++i) {
      const SurfaceStmt& st = ss[i];
      if (const auto* d = std::get_if<SDefs>(&st)) {
        // The rest of the block is the body of the definitions.
        where(d->decls, s, [&](const Scope& inner) { stmts(ss, i + 1, inner); });
        return;
      }
      std::visit(overloaded{
                     [&](const SDefs&) {},
                     [&](const SBind& b) {
                       expr(b.expr, s);
                       s = bind(b.pat, s);
                     },
                     [&](const SExpr& x) { expr(x.expr, s); },
                     [&](const SVar& v) {
                       expr(v.init, s);
                       const int64_t n = plain_binder(v.var.span ? *v.var.span : Span::none);
                       record_name(v.var, Local{n}, true);
                       s = push_plain(s, v.var.text, n);
                     },
                     [&](const SAssign& a) {
                       expr(a.value, s);
                       if (auto b = lookup(s, a.var.text)) record_name(a.var, Local{*b}, false);
                     },
                 },
                 st);
    }
  }

  void clause(const SurfaceHandlerClause& c, const Scope& s) {
    std::visit(overloaded{
                   [&](const HOp& op) {
                     const int64_t k = definitions_only_ ? 0 : draw();
                     if (k != 0) continuations_.insert(k);
                     Scope sc = push_plain(s, op.resume.text, k);
                     for (const SurfacePattern& p : op.args) sc = bind(p, sc);
                     expr(op.body, sc);
                   },
                   [&](const HReturn& r) { expr(r.body, bind(r.pat, s)); },
               },
               c);
  }

  Scope bind_var(const std::string& name, const Span& span, const Scope& s) {
    const int64_t n = plain_binder(span);
    record(span, name, Local{n}, true);
    return push_plain(s, name, n);
  }

  Scope bind(const SurfacePattern& p, Scope s) {
    if (definitions_only_ && !definition_open_) return s;  // nothing for its names to hide
    room(p->span);
    return std::visit(overloaded{
                          [&](const PVar& v) { return bind_var(v.name, p->span, s); },
                          [&](const PAs& a) { return bind(a.inner, bind_var(a.name, p->span, s)); },
                          // Every other pattern: the binders of its sub-patterns, in order.
                          [&](const auto&) {
                            each_child(p, overloaded{
                                              [&](const SurfacePattern& x) { s = bind(x, s); },
                                              [](const auto&) {},
                                          });
                            return s;
                          },
                      },
                      static_cast<const PatternDesc::Base&>(p->desc));
  }
};

}  // namespace

Occurrences rename_occurrences_full(const SurfaceProgram& program) {
  Occurrence_walk w(false);
  w.program(program);
  return std::move(w.out);
}

Occurrences local_occurrences(const SurfaceProgram& program) {
  Occurrence_walk w(true);
  w.program(program);
  return std::move(w.out);
}

Occurrences local_definition_occurrences(const SurfaceProgram& program) {
  Occurrence_walk w(true, true);
  w.program(program);
  return std::move(w.out);
}

std::vector<Occurrence> rename_occurrences(const SurfaceProgram& program) {
  return rename_occurrences_full(program).occurrences;
}

}  // namespace zorv::Analysis
