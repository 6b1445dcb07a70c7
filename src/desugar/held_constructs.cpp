// The read of a program for the constructs of the comprehension, record and imperative passes.
#include "desugar/held_constructs.h"

#include "support/big_stack.h"
#include "support/overloaded.h"
#include "surface/surface_children.h"

namespace zorv::Held_constructs {

using namespace Surface;

namespace {

// Below this many levels, and with this much stack left, no pass of the front end can run
// short of stack on the tree: a deeper or a tighter read gives up and answers "may hold".
constexpr int max_depth = 256;
constexpr size_t needed_stack = size_t(64) << 20;

// Types hold none of the constructs; everything else is read down to its leaves. A read that
// would go deeper than max_depth stops there and gives up (without unwinding by an
// exception, which would cost more than the read).
struct Reader {
  Held found{false, false, false};
  int depth = 0;
  bool gave_up = false;

  bool all_found() const { return found.comprehensions && found.records && found.imperative; }
  void statements(const std::vector<SurfaceStmt>& ss) {
    for (const SurfaceStmt& s : ss)
      if (std::holds_alternative<SVar>(s) || std::holds_alternative<SAssign>(s)) found.imperative = true;
  }
  // False when the read stops here; else the caller reads the node, then calls leave().
  bool enter() {
    if (gave_up) return false;
    if (depth == max_depth) {
      gave_up = true;
      return false;
    }
    ++depth;
    return true;
  }
  void leave() { --depth; }

  void operator()(const SurfaceExpr& e) {
    if (!enter()) return;
    // One dispatch on the case; the cases that hold none of the constructs do nothing.
    std::visit(overloaded{
                   [&](const EComprehension& c) {
                     found.comprehensions = true;
                     statements(c.stmts);
                   },
                   [&](const ERecord&) { found.records = true; },
                   [&](const ERecordUpdate&) { found.records = true; },
                   [&](const EBlock& b) { statements(b.stmts); },
                   [&](const EDo& d) { statements(d.stmts); },
                   [&](const EFor&) { found.imperative = true; },
                   [&](const EVar& v) {
                     if (v.name == "forEach") found.imperative = true;
                   },
                   [&](const EOpChain& c) {
                     // `forEach` written between backquotes: the fixity pass makes it a name.
                     for (const ChainItem& item : c.items)
                       if (const auto* op = std::get_if<COperator>(&item); op && op->op.text == "forEach")
                         found.imperative = true;
                   },
                   [&](const ESection& s) {
                     if (s.op.text == "forEach") found.imperative = true;
                   },
                   [](const auto&) {},
               },
               static_cast<const ExprDesc::Base&>(e->desc));
    each_child(e, *this);
    leave();
  }
  void operator()(const SurfacePattern& p) {
    if (!enter()) return;
    if (std::holds_alternative<PRecord>(p->desc)) found.records = true;
    each_child(p, *this);
    leave();
  }
  void operator()(const SurfaceType&) {}
  void operator()(const SurfaceDecl& d) {
    if (!enter()) return;
    if (std::holds_alternative<DRecord>(d->desc)) found.records = true;
    each_child(d, *this);
    leave();
  }
};

}  // namespace

Held of(const SurfaceProgram& program) {
  if (!Big_stack::has_room(needed_stack)) return Held{};
  Reader r;
  try {
    for (const SurfaceDecl& d : program.decls) {
      r(d);
      if (r.gave_up) return Held{};
      if (r.all_found()) return r.found;
    }
    if (program.entry) r(program.entry);
  } catch (const Walk_too_deep&) {
    return Held{};
  }
  return r.gave_up ? Held{} : r.found;
}

bool bodies_may_hold_imperative(const NotationEnv& env) {
  if (!Big_stack::has_room(needed_stack)) return true;
  Reader r;
  try {
    for (const CompiledNotation& c : env) {
      if (c.body) r(c.body);
      if (r.gave_up || r.found.imperative) return true;
    }
  } catch (const Walk_too_deep&) {
    return true;
  }
  return false;
}

}  // namespace zorv::Held_constructs
