// The immediate children of a surface node, visited or rebuilt by one traversal: a pass
// writes only the cases it changes and hands every other node to `each_child` or
// `map_children`, so that a new node kind is handled in one place.
//
// The children of a node are the located nodes (expressions, patterns, types, declarations)
// its fields hold, directly or through statements, branches, guards, handler clauses, ranges,
// records and constructor definitions, in the order `parts()` lists them. That is the
// written order, except in a comprehension, whose head (written first) is stored and visited
// after the qualifiers that bind its names. They are found from `parts()`, which every case
// must list (a case without it does not compile), so no list of children can fall behind.
//
// The walk over the cases is compiled once (surface_children.cpp, over node_slots.h): the
// templates below only hand it the caller's function, one plain function per kind of child,
// so that a file calling the traversal compiles its own function and nothing of the walk.
#pragma once

#include <memory>
#include <type_traits>

#include "support/rc.h"
#include "surface/surface.h"
#include "surface/walk_depth.h"

namespace zorv::Surface {

namespace Children_detail {

// The kinds of child a value can hold (checked against its fields in surface_children.cpp):
// a type holds types only, a pattern patterns and types (annotations), a statement no type
// of its own, a handler clause patterns and an expression.
template <typename Of, typename Child>
inline constexpr bool can_hold = true;
template <typename Child>
inline constexpr bool can_hold<TypeDesc, Child> = std::is_same_v<Child, SurfaceType>;
template <typename Child>
inline constexpr bool can_hold<PatternDesc, Child> =
    std::is_same_v<Child, SurfacePattern> || std::is_same_v<Child, SurfaceType>;
template <>
inline constexpr bool can_hold<SurfaceStmt, SurfaceType> = false;
template <>
inline constexpr bool can_hold<SurfaceHandlerClause, SurfaceType> = false;
template <>
inline constexpr bool can_hold<SurfaceHandlerClause, SurfaceDecl> = false;

// The caller's function object, and one entry per kind of child that calls it; an entry is
// null where the value cannot hold that kind (the function need not accept it).
struct Visit {
  void* f;
  void (*expr)(void*, const SurfaceExpr&);
  void (*pattern)(void*, const SurfacePattern&);
  void (*type)(void*, const SurfaceType&);
  void (*decl)(void*, const SurfaceDecl&);
};
struct Map {
  void* f;
  SurfaceExpr (*expr)(void*, const SurfaceExpr&);
  SurfacePattern (*pattern)(void*, const SurfacePattern&);
  SurfaceType (*type)(void*, const SurfaceType&);
  SurfaceDecl (*decl)(void*, const SurfaceDecl&);
};

template <typename F, typename Child>
void visit_one(void* f, const Child& c) {
  (*static_cast<F*>(f))(c);
}
template <typename F, typename Child>
Child map_one(void* f, const Child& c) {
  return Child((*static_cast<F*>(f))(c));
}

template <typename Of, typename F, typename Child>
constexpr auto visit_entry() {
  if constexpr (can_hold<Of, Child>) return &visit_one<F, Child>;
  else return static_cast<void (*)(void*, const Child&)>(nullptr);
}
template <typename Of, typename F, typename Child>
constexpr auto map_entry() {
  if constexpr (can_hold<Of, Child>) return &map_one<F, Child>;
  else return static_cast<Child (*)(void*, const Child&)>(nullptr);
}

// F is the function's own type, const when it was passed as a const object.
template <typename Of, typename F>
Visit visit_of(F& f) {
  return Visit{const_cast<void*>(static_cast<const void*>(std::addressof(f))),
               visit_entry<Of, F, SurfaceExpr>(), visit_entry<Of, F, SurfacePattern>(),
               visit_entry<Of, F, SurfaceType>(), visit_entry<Of, F, SurfaceDecl>()};
}
template <typename Of, typename F>
Map map_of(F& f) {
  return Map{const_cast<void*>(static_cast<const void*>(std::addressof(f))),
             map_entry<Of, F, SurfaceExpr>(), map_entry<Of, F, SurfacePattern>(),
             map_entry<Of, F, SurfaceType>(), map_entry<Of, F, SurfaceDecl>()};
}

// The walk itself (surface_children.cpp).
void each_child(const SurfaceType& node, const Visit& f);
void each_child(const SurfacePattern& node, const Visit& f);
void each_child(const SurfaceExpr& node, const Visit& f);
void each_child(const SurfaceDecl& node, const Visit& f);
void each_child(const SurfaceStmt& s, const Visit& f);
void each_child(const SurfaceHandlerClause& c, const Visit& f);
SurfaceType map_children(const SurfaceType& node, const Map& f);
SurfacePattern map_children(const SurfacePattern& node, const Map& f);
SurfaceExpr map_children(const SurfaceExpr& node, const Map& f);
SurfaceDecl map_children(const SurfaceDecl& node, const Map& f);
SurfaceStmt map_children(const SurfaceStmt& s, const Map& f);
SurfaceHandlerClause map_children(const SurfaceHandlerClause& c, const Map& f);

}  // namespace Children_detail

// Calls f on each child of the node, in order: f(const SurfaceExpr&), f(const SurfacePattern&),
// f(const SurfaceType&) and f(const SurfaceDecl&) must be callable for the kinds the node can
// hold (a generic lambda or an overloaded set). Throws Walk_too_deep at the node when little
// stack is left.
template <typename Desc, typename F>
void each_child(const Rc<const Located<Desc>>& node, F&& f) {
  Children_detail::each_child(node, Children_detail::visit_of<Desc>(f));
}

// The node with each child replaced by f's result, children taken in the order of
// each_child (f's side effects happen in that order). When f gives back every child itself,
// the result is the node itself: an unchanged subtree is shared, never copied. Throws
// Walk_too_deep at the node when little stack is left.
template <typename Desc, typename F>
Rc<const Located<Desc>> map_children(const Rc<const Located<Desc>>& node, F&& f) {
  return Children_detail::map_children(node, Children_detail::map_of<Desc>(f));
}

// The same over a statement and a handler clause, which are not located nodes of their own.
template <typename F>
void each_child(const SurfaceStmt& s, F&& f) {
  Children_detail::each_child(s, Children_detail::visit_of<SurfaceStmt>(f));
}
template <typename F>
void each_child(const SurfaceHandlerClause& c, F&& f) {
  Children_detail::each_child(c, Children_detail::visit_of<SurfaceHandlerClause>(f));
}
template <typename F>
SurfaceStmt map_children(const SurfaceStmt& s, F&& f) {
  return Children_detail::map_children(s, Children_detail::map_of<SurfaceStmt>(f));
}
template <typename F>
SurfaceHandlerClause map_children(const SurfaceHandlerClause& c, F&& f) {
  return Children_detail::map_children(c, Children_detail::map_of<SurfaceHandlerClause>(f));
}

}  // namespace zorv::Surface
