// The shared traversal of the surface tree (surface_children.h), compiled once for every
// caller: the walk over each case's slots is instantiated here for the four node sums, the
// statements and the handler clauses, and calls the caller's function through the entries
// of a Visit or a Map.
#include "surface/surface_children.h"

#include <variant>

#include "support/big_stack.h"
#include "surface/node_slots.h"

namespace zorv::Surface::Children_detail {

namespace {

// The header's list of the kinds each value can hold is the one its fields give.
template <typename Of>
constexpr bool kinds_agree() {
  return can_hold<Of, SurfaceExpr> == holds_nodes<Of, SurfaceExpr>() &&
         can_hold<Of, SurfacePattern> == holds_nodes<Of, SurfacePattern>() &&
         can_hold<Of, SurfaceType> == holds_nodes<Of, SurfaceType>() &&
         can_hold<Of, SurfaceDecl> == holds_nodes<Of, SurfaceDecl>();
}
static_assert(kinds_agree<TypeDesc>() && kinds_agree<PatternDesc>() && kinds_agree<ExprDesc>() &&
                  kinds_agree<DeclDesc>() && kinds_agree<SurfaceStmt>() &&
                  kinds_agree<SurfaceHandlerClause>(),
              "can_hold lists the kinds of child each value holds");

// The caller's function as the slot walk calls it.
struct Visit_slot {
  const Visit& v;
  void operator()(const SurfaceExpr& c) { v.expr(v.f, c); }
  void operator()(const SurfacePattern& c) { v.pattern(v.f, c); }
  void operator()(const SurfaceType& c) { v.type(v.f, c); }
  void operator()(const SurfaceDecl& c) { v.decl(v.f, c); }
};
struct Map_slot {
  const Map& m;
  SurfaceExpr operator()(const SurfaceExpr& c) { return m.expr(m.f, c); }
  SurfacePattern operator()(const SurfacePattern& c) { return m.pattern(m.f, c); }
  SurfaceType operator()(const SurfaceType& c) { return m.type(m.f, c); }
  SurfaceDecl operator()(const SurfaceDecl& c) { return m.decl(m.f, c); }
};

// The traversal's stack check: below the margins of the passes that check at every node
// themselves, so that it is only the backstop of those that do not.
void check_depth(const Span& span) {
  if (!Big_stack::has_room(96 * 1024)) throw Walk_too_deep{span};
}

template <typename Desc>
void each_node_child(const Rc<const Located<Desc>>& node, const Visit& v) {
  check_depth(node->span);
  Visit_slot f{v};
  std::visit(
      [&](const auto& x) {
        prefetch_children(x);
        each_slot(x, f);
      },
      static_cast<const typename Desc::Base&>(node->desc));
}

template <typename Desc>
Rc<const Located<Desc>> map_node_children(const Rc<const Located<Desc>>& node, const Map& m) {
  check_depth(node->span);
  Map_slot f{m};
  return std::visit(
      [&](const auto& x) -> Rc<const Located<Desc>> {
        using X = std::remove_cvref_t<decltype(x)>;
        if constexpr (!holds_nodes<X>()) {
          return node;
        } else {
          prefetch_children(x);
          Replaced replaced;
          map_in(x, f, replaced);
          if (replaced.empty()) return node;
          X copy = x;
          put_in(copy, replaced);
          return located<Desc>(std::move(copy), node->span);
        }
      },
      static_cast<const typename Desc::Base&>(node->desc));
}

template <typename T>
void each_value_child(const T& x, const Visit& v) {
  Visit_slot f{v};
  each_slot(x, f);
}

template <typename T>
T map_value_children(const T& x, const Map& m) {
  Map_slot f{m};
  return map_value(x, f);
}

}  // namespace

void each_child(const SurfaceType& node, const Visit& f) { each_node_child(node, f); }
void each_child(const SurfacePattern& node, const Visit& f) { each_node_child(node, f); }
void each_child(const SurfaceExpr& node, const Visit& f) { each_node_child(node, f); }
void each_child(const SurfaceDecl& node, const Visit& f) { each_node_child(node, f); }
void each_child(const SurfaceStmt& s, const Visit& f) { each_value_child(s, f); }
void each_child(const SurfaceHandlerClause& c, const Visit& f) { each_value_child(c, f); }

SurfaceType map_children(const SurfaceType& node, const Map& f) { return map_node_children(node, f); }
SurfacePattern map_children(const SurfacePattern& node, const Map& f) { return map_node_children(node, f); }
SurfaceExpr map_children(const SurfaceExpr& node, const Map& f) { return map_node_children(node, f); }
SurfaceDecl map_children(const SurfaceDecl& node, const Map& f) { return map_node_children(node, f); }
SurfaceStmt map_children(const SurfaceStmt& s, const Map& f) { return map_value_children(s, f); }
SurfaceHandlerClause map_children(const SurfaceHandlerClause& c, const Map& f) {
  return map_value_children(c, f);
}

}  // namespace zorv::Surface::Children_detail
