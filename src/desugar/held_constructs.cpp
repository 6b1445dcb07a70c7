// The read of a program for the constructs of the comprehension, record and imperative passes.
#include "desugar/held_constructs.h"

#include "support/big_stack.h"
#include "surface/surface_children.h"

namespace zorv::Held_constructs {

using namespace Surface;

namespace {

// Below this many levels, and with this much stack left, no pass of the front end can run
// short of stack on the tree: a deeper or a tighter read gives up and answers "may hold".
constexpr int max_depth = 256;
constexpr size_t needed_stack = size_t(64) << 20;

struct Too_deep_to_tell {};

// Types hold neither construct; everything else is read down to its leaves.
struct Reader {
  Held found{false, false, false};

  bool all_found() const { return found.comprehensions && found.records && found.imperative; }
  void statements(const std::vector<SurfaceStmt>& ss) {
    for (const SurfaceStmt& s : ss)
      if (std::holds_alternative<SVar>(s) || std::holds_alternative<SAssign>(s)) found.imperative = true;
  }
  int depth = 0;

  struct Level {
    Reader& r;
    explicit Level(Reader& reader) : r(reader) {
      if (++r.depth > max_depth) throw Too_deep_to_tell{};
    }
    ~Level() { --r.depth; }
  };

  void operator()(const SurfaceExpr& e) {
    Level level(*this);
    const ExprDesc& desc = e->desc;
    if (const auto* c = std::get_if<EComprehension>(&desc)) {
      found.comprehensions = true;
      statements(c->stmts);
    } else if (std::holds_alternative<ERecord>(desc) || std::holds_alternative<ERecordUpdate>(desc)) {
      found.records = true;
    } else if (const auto* b = std::get_if<EBlock>(&desc)) {
      statements(b->stmts);
    } else if (const auto* d = std::get_if<EDo>(&desc)) {
      statements(d->stmts);
    } else if (std::holds_alternative<EFor>(desc)) {
      found.imperative = true;
    } else if (const auto* v = std::get_if<EVar>(&desc); v && v->name == "forEach") {
      found.imperative = true;
    }
    each_child(e, *this);
  }
  void operator()(const SurfacePattern& p) {
    Level level(*this);
    if (std::holds_alternative<PRecord>(p->desc)) found.records = true;
    each_child(p, *this);
  }
  void operator()(const SurfaceType&) {}
  void operator()(const SurfaceDecl& d) {
    Level level(*this);
    if (std::holds_alternative<DRecord>(d->desc)) found.records = true;
    each_child(d, *this);
  }
};

}  // namespace

Held of(const SurfaceProgram& program) {
  if (!Big_stack::has_room(needed_stack)) return Held{};
  Reader r;
  try {
    for (const SurfaceDecl& d : program.decls) {
      r(d);
      if (r.all_found()) return r.found;
    }
    if (program.entry) r(program.entry);
  } catch (const Too_deep_to_tell&) {
    return Held{};
  } catch (const Walk_too_deep&) {
    return Held{};
  }
  return r.found;
}

}  // namespace zorv::Held_constructs
