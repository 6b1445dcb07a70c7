// Completion scope: the local names (parameters, pattern variables, local definitions) in
// scope at a position inside a top-level equation. Every node whose span holds the position
// (both ends inclusive) sets the answer to the set it is walked with; nodes are reached
// before their parts, so the last containing node reached decides.
#include "analysis/analysis.h"
#include "analysis/decl_wrappers.h"
#include "support/big_stack.h"
#include "support/overloaded.h"
#include "surface/surface_children.h"

namespace zorv::Analysis {

namespace {

// Takes the set by value: a caller passing a const set gets an extended copy and keeps its own,
// while one passing std::move avoids the copy. The walk relies on this so that names added for one
// branch do not leak into its siblings. A name already present leaves the set unchanged, so
// shadowing needs no special case.
Name_set plus_names(Name_set s, const std::vector<std::string>& names) {
  for (const std::string& n : names) s.insert(n);
  return s;
}

Name_set plus_name(Name_set s, const std::string& name) {
  s.insert(name);
  return s;
}

Name_set plus_pattern(Name_set s, const SurfacePattern& p) { return plus_names(std::move(s), Surface::pat_vars(p)); }

// True for a keyword node with an empty keyword and no arguments. scope_names tests for it before
// walking the entry.
bool is_placeholder_entry(const SurfaceExpr& e) {
  const auto* k = std::get_if<Surface::EKeyword>(&e->desc);
  return k && k->keyword.empty() && k->args.empty();
}

// Carries the cursor offset and the answer found so far through one recursive walk. The answer is
// overwritten, not merged, so the order in which nodes are visited is part of the result.
class Scope_walk {
 public:
  explicit Scope_walk(int64_t pos) : pos_(pos) {}
  Name_set result;

  // Handles one top-level declaration. Anything that is not an equation once unwrapped leaves the
  // answer alone. The parameters are gathered before the span test, so a cursor on the equation's
  // name or inside a parameter pattern already sees them all.
  void top(const SurfaceDecl& d) {
    const SurfaceDecl& b = without_wrappers(d);
    const auto* e = std::get_if<Surface::DEquation>(&b->desc);
    if (!e) return;
    Name_set s;
    for (const SurfacePattern& p : e->params) s = plus_pattern(std::move(s), p);
    if (holds(b->span)) result = s;
    go(s, e->body);
  }

  void go(const Name_set& set, const SurfaceExpr& e) {
    // Must come before any other work, as the recursion follows the nesting of the source. The
    // exception ends the whole walk, and scope_names turns it into an empty set.
    if (!Big_stack::has_room(128 * 1024)) throw Walk_too_deep{e->span};
    if (holds(e->span)) result = set;
    using namespace Surface;
    std::visit(overloaded{
                   [&](const ELambda& l) { go(plus_name(set, l.binder.text), l.body); },
                   [&](const ELet& l) {
                     // The binder is in scope in its own bound expression as well as in the body,
                     // so a cursor in the right-hand side of a let on x is offered x.
                     const Name_set inner = plus_name(set, l.binder.text);
                     go(inner, l.bound);
                     go(inner, l.body);
                   },
                   [&](const ECase& c) {
                     go(set, c.scrutinee);
                     // Each branch starts again from the outer set, so the variables of one
                     // branch's pattern are not offered in another.
                     for (const Branch& b : c.branches) go(plus_pattern(set, b.pat), b.body);
                   },
                   [&](const EBlock& b) { stmts(set, e->span, b.stmts, 0); },
                   [&](const EDo& b) { stmts(set, e->span, b.stmts, 0); },
                   [&](const EComprehension& b) { stmts(set, e->span, b.stmts, 0); },
                   [&](const EWhere& w) {
                     // Two passes are needed: the first collects the names of the local signatures
                     // and equations, the second walks the bodies. With local f followed by g, the
                     // body of f therefore sees g too. A name with both a signature and an
                     // equation is simply inserted twice.
                     Name_set ws = set;
                     for (const SurfaceDecl& d : w.decls) {
                       const SurfaceDecl& b = without_wrappers(d);
                       if (const auto* s = std::get_if<DSig>(&b->desc)) ws.insert(s->name.text);
                       if (const auto* q = std::get_if<DEquation>(&b->desc)) ws.insert(q->name.text);
                     }
                     for (const SurfaceDecl& d : w.decls) {
                       const SurfaceDecl& b = without_wrappers(d);
                       if (const auto* q = std::get_if<DEquation>(&b->desc)) {
                         // Restarts from the shared local names for each equation, so parameters
                         // stay private to the equation that has them.
                         Name_set es = ws;
                         for (const SurfacePattern& p : q->params) es = plus_pattern(std::move(es), p);
                         go(es, q->body);
                       }
                     }
                     go(ws, w.body);
                   },
                   [&](const EHandle& h) {
                     go(set, h.body);
                     for (const SurfaceHandlerClause& c : h.clauses) {
                       std::visit(overloaded{
                                      [&](const HOp& op) {
                                        // The resume name is in scope in the clause body together
                                        // with the variables of the operation's argument patterns.
                                        Name_set cs = plus_name(set, op.resume.text);
                                        for (const SurfacePattern& p : op.args) cs = plus_pattern(std::move(cs), p);
                                        go(cs, op.body);
                                      },
                                      [&](const HReturn& r) { go(plus_pattern(set, r.pat), r.body); },
                                  },
                                  c);
                     }
                   },
                   [&](const EFor& f) {
                     // The collection is walked without the loop variable, which exists only in
                     // the loop body.
                     go(set, f.collection);
                     go(plus_name(set, f.var.text), f.body);
                   },
                   // Every other node: its sub-expressions, in the same scope.
                   [&](const auto&) {
                     Surface::each_child(e, overloaded{
                                                [&](const SurfaceExpr& x) { go(set, x); },
                                                [](const auto&) {},
                                            });
                   },
               },
               static_cast<const Surface::ExprDesc::Base&>(e->desc));
  }

 private:
  int64_t pos_;

  // Offsets are bytes. A span from 4 to 7 holds 4 and 7 but not 8. Two touching spans, 4 to 7 and
  // 7 to 9, both hold 7, and the one walked later then gives the answer.
  bool holds(const Span& s) const { return s.start.offset <= pos_ && pos_ <= s.stop.offset; }

  // Walks statements in order, growing its own copy of the set, so a name is visible to later
  // statements but not to earlier ones or to the caller. The span is that of the enclosing block
  // and is needed only to build the node for local definitions.
  void stmts(Name_set set, const Span& span, const std::vector<SurfaceStmt>& ss, size_t from) {
    for (size_t i = from; i < ss.size(); ++i) {
      const SurfaceStmt& s = ss[i];
      if (const auto* d = std::get_if<Surface::SDefs>(&s)) {
        // The remaining statements are the body of these definitions, so they are packed with them
        // into one expression and walked through go. The return is required: continuing the loop
        // would walk the same statements again without the defined names.
        const std::vector<SurfaceStmt> rest(ss.begin() + static_cast<std::ptrdiff_t>(i) + 1, ss.end());
        go(set, Surface::defs_over_rest(span, d->decls, rest));
        return;
      }
      std::visit(overloaded{
                     [&](const Surface::SBind& b) {
                       // The expression is walked before the pattern's variables are added, so
                       // binding x to an expression that mentions x refers to an earlier x.
                       go(set, b.expr);
                       set = plus_pattern(std::move(set), b.pat);
                     },
                     [&](const Surface::SVar& v) {
                       go(set, v.init);
                       set.insert(v.var.text);
                     },
                     [&](const Surface::SAssign& a) { go(set, a.value); },
                     [&](const Surface::SExpr& x) { go(set, x.expr); },
                     [&](const Surface::SDefs&) {},
                 },
                 s);
    }
  }
};

}  // namespace

// One walker serves all declarations and then the entry, which starts with no names because it has
// no parameters. If the walk runs too deep, any partial answer is dropped and the result is empty.
Name_set scope_names(const SurfaceProgram& program, int64_t pos) {
  Scope_walk walk(pos);
  try {
    for (const SurfaceDecl& d : program.decls) walk.top(d);
    // The tolerant parse's placeholder entry sits at offset 0 and holds nothing: walking it
    // would reset the answer for a cursor at the very start of the text.
    if (program.entry && !is_placeholder_entry(program.entry)) walk.go(Name_set(), program.entry);
  } catch (const Walk_too_deep&) {
    return Name_set();
  }
  // The result is a member of a local object, which return would otherwise copy; the explicit move
  // avoids that.
  return std::move(walk.result);
}

// Takes the cursor in UTF-16 units and converts it to a byte offset, the unit the spans are
// compared in. An empty list may mean a failed parse, a walk that went too deep, or a position
// with no local names.
std::vector<std::string> scope_at(const Syntax_def& syntax, std::string_view text, int64_t cursor) {
  auto parsed = parse_for_rename(syntax, text);
  if (!parsed) return {};
  const Name_set names = scope_names(parsed->program, byte_of_utf16(text, cursor));
  return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace zorv::Analysis
