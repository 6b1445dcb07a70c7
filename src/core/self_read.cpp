// Self-read detection over recursive groups of typed Core.
#include "core/self_read.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/con_key.h"
#include "core/core_children.h"
#include "support/overloaded.h"

namespace zorv::Self_read {

// A name starting with `$`, or an empty one, does not count as written: `x` passes, `$x` does not.
// Findings are named after and list only names that pass, so a reported cycle can be shorter than
// the path actually found.
bool written(std::string_view name) { return !name.empty() && name.front() != '$'; }

namespace {

struct Read {
  Sym name;
  Span span;
  ReadPosition position;
};

// The certain reads of one right-hand side: forced values of the group met on the way
// that evaluation cannot avoid.
struct Reads_walk {
  // Held by reference, so the set must outlive the walk; check_group keeps it alive across its
  // whole loop.
  const std::unordered_set<Sym>& watched;
  // Counts binders per name, since nested lets may rebind the same one; an entry exists only while
  // its count is above zero, which is what `watches` relies on.
  std::unordered_map<Sym, int> shadowed;
  std::vector<Read> out;

  bool watches(Sym n) const { return watched.count(n) != 0 && shadowed.count(n) == 0; }
  void shadow(Sym n) { ++shadowed[n]; }
  // Must be paired with an earlier `shadow` of the same name, because the entry is used without a
  // check that it exists.
  void unshadow(Sym n) {
    auto it = shadowed.find(n);
    if (--it->second == 0) shadowed.erase(it);
  }

  // `pos` says where the value of t goes. It passes unchanged through forces, annotations and
  // sites, is replaced for arguments and fields, and otherwise becomes None. Case arms, lambda
  // bodies and the right-hand sides of inner lets are not entered, since evaluation may not reach
  // them. A bare variable falls to the last handler and is no read; only a forced one is.
  void walk(const CoreTerm& t, const ReadPosition& pos) {
    Core::check_depth(t->span);
    static const ReadPosition none = Position::None{};
    std::visit(overloaded{
                   [&](const Kind::Force& f) {
                     if (const auto* v = std::get_if<Kind::Var>(&f.term->kind); v && watches(v->name)) {
                       out.push_back({v->name, t->span, pos});
                     } else {
                       walk(f.term, pos);
                     }
                   },
                   [&](const Kind::App&) {
                     auto [head, args] = Core::app_spine(t);
                     walk(head, none);
                     const auto* callee = std::get_if<Kind::Var>(&Core::occurrence_head(head)->kind);
                     int n = 0;
                     for (const auto& a : args) {
                       // Skipped before counting, so positions number only the other arguments:
                       // for a hole, `a`, `b`, the term `a` is 1 and `b` is 2.
                       if (std::holds_alternative<Kind::DictHole>(a->kind)) continue;
                       ++n;
                       if (callee) {
                         walk(a, Position::Argument{callee->name.str(), n});
                       } else {
                         walk(a, none);
                       }
                     }
                   },
                   [&](const Kind::Con& c) {
                     std::string shown = Con_key::display(c.key.view());
                     int n = 0;
                     for (const auto& a : c.args) {
                       if (std::holds_alternative<Kind::DictHole>(a->kind)) continue;
                       ++n;
                       walk(a, Position::Field{shown, n});
                     }
                   },
                   [&](const Kind::Prim& p) {
                     for (const auto& a : p.args) walk(a, none);
                   },
                   [&](const Kind::Case& c) { walk(c.scrutinee, none); },
                   [&](const Kind::CaseMulti& c) {
                     for (const auto& s : c.scrutinees) walk(s, none);
                   },
                   [&](const Kind::Let& l) {
                     // While the body is walked, the let's name hides a group member of the same
                     // name; without this, a force of the local would be recorded as a read of the
                     // group.
                     shadow(l.name);
                     walk(l.body, none);
                     unshadow(l.name);
                   },
                   [&](const Kind::LetRec& r) {
                     for (const auto& b : r.bindings) shadow(b.name);
                     walk(r.body, none);
                     for (const auto& b : r.bindings) unshadow(b.name);
                   },
                   [&](const Kind::Annot& a) { walk(a.term, pos); },
                   [&](const Kind::Site& s) { walk(s.term, pos); },
                   [&](const Kind::Known& k) { Core::ref_after_typing(k.name); },
                   [&](const auto&) {},
               },
               t->kind);
  }
};

CoreTerm self_read_peel(CoreTerm t) {
  while (const auto* a = std::get_if<Kind::Annot>(&t->kind)) t = a->term;
  return t;
}

struct Path {
  Read first;
  std::vector<Sym> names;  // the definitions after the start, in path order
};

// Breadth-first search by levels, so the path found is a shortest one back to start. If a reads b,
// b reads c and c reads a, the result for a holds its read of b and the names b, c. If a reads
// itself, the names are empty. Each name enters a frontier at most once, which ends the search on
// cycles that miss start.
std::optional<Path> path_back(Sym start, const std::unordered_map<Sym, std::vector<Read>>& reads) {
  struct Entry {
    Sym name;
    std::optional<Read> first;
    std::vector<Sym> path;
  };
  std::vector<Entry> frontier{{start, std::nullopt, {}}};
  std::unordered_set<Sym> visited;
  while (!frontier.empty()) {
    std::vector<Entry> next;
    for (const auto& e : frontier) {
      auto it = reads.find(e.name);
      if (it == reads.end()) continue;
      for (const auto& r : it->second) {
        if (r.name == start) return Path{e.first ? *e.first : r, e.path};
        if (visited.insert(r.name).second) {
          Entry n{r.name, e.first ? *e.first : r, e.path};
          n.path.push_back(r.name);
          next.push_back(std::move(n));
        }
      }
    }
    frontier = std::move(next);
  }
  return std::nullopt;
}

std::vector<std::string> written_only(const std::vector<Sym>& names, size_t from) {
  std::vector<std::string> out;
  for (size_t i = from; i < names.size(); ++i)
    if (written(names[i].view())) out.push_back(names[i].str());
  return out;
}

// Gives at most one finding per group. Lambdas and bindings of arrow type are left out, so neither
// they nor reads of them form edges of the graph.
std::optional<Finding> check_group(const std::vector<CoreBinding>& bindings, bool in_block) {
  std::vector<const CoreBinding*> values;
  for (const auto& b : bindings)
    if (!Core::term_is_lam(b.rhs) && !Core::ty_is_arrow(b.type)) values.push_back(&b);
  if (values.empty()) return std::nullopt;
  std::unordered_set<Sym> watched;
  for (const auto* b : values) watched.insert(b->name);
  std::unordered_map<Sym, std::vector<Read>> reads;
  for (const auto* b : values) {
    Reads_walk w{watched, {}, {}};
    CoreTerm r = self_read_peel(b->rhs);
    // A right-hand side that is just another member, as in `x = y`, has no force for the walk to
    // record, so the read is added by hand.
    if (const auto* v = std::get_if<Kind::Var>(&r->kind); v && watched.count(v->name) != 0) {
      w.out.push_back({v->name, r->span, Position::None{}});
    } else {
      w.walk(b->rhs, Position::None{});
    }
    reads[b->name] = std::move(w.out);
  }
  auto make = [&](std::string name, std::vector<std::string> cycle, const Read& f) {
    return Finding{std::move(name), std::move(cycle), f.span, f.position, in_block};
  };
  std::vector<std::optional<Path>> paths;
  for (const auto* v : values) {
    auto p = path_back(v->name, reads);
    // Cycles whose first read has a written name win over the rest. When `$t` reads x and x reads
    // `$t`, starting from `$t` gives the names {x}; x becomes the subject and index 1 drops it
    // from the cycle.
    if (p && written(p->first.name.view())) {
      if (written(v->name.view())) return make(v->name.str(), written_only(p->names, 0), p->first);
      // The finding speaks of the first value read; it leaves the cycle.
      return make(p->first.name.str(), written_only(p->names, 1), p->first);
    }
    // Pushed even when there is no path, so that `paths[i]` belongs to `values[i]` below.
    paths.push_back(std::move(p));
  }
  // Reached only when no path found begins with a read of a written name; a written value whose
  // cycle starts through a `$` name is still reported here.
  for (size_t i = 0; i < values.size(); ++i)
    if (paths[i] && written(values[i]->name.view()))
      return make(values[i]->name.str(), written_only(paths[i]->names, 0), paths[i]->first);
  return std::nullopt;
}

}  // namespace

// Looks at this node alone; `find` does the descending. Top-level groups are never marked as in a
// block.
void find_at(const CoreTerm& node, bool in_block, std::vector<Finding>& out) {
  if (const auto* r = std::get_if<Kind::LetRec>(&node->kind)) {
    if (auto f = check_group(r->bindings, in_block)) out.push_back(std::move(*f));
  } else if (const auto* lt = std::get_if<Kind::LetTop>(&node->kind)) {
    for (const auto& g : lt->groups)
      if (g.recursive)
        if (auto f = check_group(g.bindings, false)) out.push_back(std::move(*f));
  }
}

// Pre-order over the program with an explicit stack (programs can be very deep), each node
// with whether it stands as the term of a do-block statement.
std::vector<Finding> find(const CoreTerm& program) {
  std::vector<Finding> out;
  // The entries point at child handles inside the tree, so the program must stay alive and
  // unchanged during the walk.
  std::vector<std::pair<const CoreTerm*, bool>> stack{{&program, false}};
  while (!stack.empty()) {
    // Copied out before the pop, which destroys the entry.
    auto [at, stmt_term] = stack.back();
    stack.pop_back();
    const CoreTerm& t = *at;
    find_at(t, stmt_term, out);
    // The children go on the stack last first, so that the first is visited next.
    const size_t base = stack.size();
    // The mark reaches direct children only: a recursive let under an annotation in a statement is
    // no longer marked.
    const bool stmts = std::holds_alternative<Kind::Do>(t->kind);
    Core::each_child(std::as_const(t->kind), [&](const CoreTerm& c) { stack.emplace_back(&c, stmts); });
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end());
  }
  return out;
}

}  // namespace zorv::Self_read
