// The immediate subterms of a Core kind, visited without a std::function: for the walks
// that run over whole programs and want the generic order at the cost of a direct call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/core_term.h"
#include "support/variant_index.h"

namespace zorv::Core {

template <typename T, typename... Ts>
inline constexpr bool is_one_of = (std::is_same_v<T, Ts> || ...);

// The position of kind T in CoreKind (what `kind.index()` answers for it): for a switch over
// a term's kind, or to keep a kind as a number.
template <typename T>
inline constexpr size_t kind_index = variant_index<T, CoreKind>;

// Calls f on every immediate subterm slot of the kind, in source order (the order of
// Core::iter_subterms). K is CoreKind or const CoreKind. A kind missing from both the
// branches and the leaf list stops the build.
template <typename K, typename F>
void each_child(K& kind, F&& f) {
  std::visit(
      [&](auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (is_one_of<T, Kind::Con, Kind::Prim>) {
          for (auto& a : x.args) f(a);
        } else if constexpr (is_one_of<T, Kind::Delay, Kind::Force, Kind::Annot, Kind::Site>) {
          f(x.term);
        } else if constexpr (std::is_same_v<T, Kind::App>) {
          f(x.fn);
          f(x.arg);
        } else if constexpr (std::is_same_v<T, Kind::Lam>) {
          f(x.body);
        } else if constexpr (std::is_same_v<T, Kind::Let>) {
          f(x.rhs);
          f(x.body);
        } else if constexpr (std::is_same_v<T, Kind::LetRec>) {
          for (auto& b : x.bindings) f(b.rhs);
          f(x.body);
        } else if constexpr (std::is_same_v<T, Kind::LetTop>) {
          for (auto& g : x.groups)
            for (auto& b : g.bindings) f(b.rhs);
          f(x.body);
        } else if constexpr (std::is_same_v<T, Kind::Case>) {
          f(x.scrutinee);
          for (auto& arm : x.arms) f(arm.body);
        } else if constexpr (std::is_same_v<T, Kind::CaseMulti>) {
          for (auto& s : x.scrutinees) f(s);
          for (auto& row : x.rows) f(row.body);
        } else if constexpr (std::is_same_v<T, Kind::Handle>) {
          f(x.body);
          for (auto& c : x.clauses) f(c.body);
          if (x.value) f(x.value->body);
        } else if constexpr (std::is_same_v<T, Kind::Do>) {
          for (auto& st : x.stmts) std::visit([&](auto& s) { f(s.term); }, st);
        } else {
          static_assert(is_one_of<T, Kind::IntLit, Kind::DoubleLit, Kind::CharLit, Kind::StringLit, Kind::Var,
                                  Kind::Known, Kind::DictHole, Kind::Hole>,
                        "a kind with subterms is missing from each_child");
        }
      },
      kind);
}

// Calls f on every immediate subterm of the kind in the order Core::map_children calls its
// function: as each_child, but the later parts first for App (argument, then function), Let
// (body, then bound term), LetRec and LetTop (body, then the bindings), Case (the arms, then
// the scrutinee), CaseMulti (the rows, then the scrutinees) and Handle (the value clause, the
// operation clauses, then the handled body). For a walk that reports what a rewriting pass
// reports, in the same order, without rebuilding anything, or for a pass that rewrites the
// slots of a node it alone holds in place. K is CoreKind or const CoreKind.
template <typename K, typename F>
void each_child_in_map_order(K& kind, F&& f) {
  std::visit(
      [&](auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Kind::App>) {
          f(x.arg);
          f(x.fn);
        } else if constexpr (std::is_same_v<T, Kind::Let>) {
          f(x.body);
          f(x.rhs);
        } else if constexpr (std::is_same_v<T, Kind::LetRec>) {
          f(x.body);
          for (auto& b : x.bindings) f(b.rhs);
        } else if constexpr (std::is_same_v<T, Kind::LetTop>) {
          f(x.body);
          for (auto& g : x.groups)
            for (auto& b : g.bindings) f(b.rhs);
        } else if constexpr (std::is_same_v<T, Kind::Case>) {
          for (auto& arm : x.arms) f(arm.body);
          f(x.scrutinee);
        } else if constexpr (std::is_same_v<T, Kind::CaseMulti>) {
          for (auto& row : x.rows) f(row.body);
          for (auto& s : x.scrutinees) f(s);
        } else if constexpr (std::is_same_v<T, Kind::Handle>) {
          if (x.value) f(x.value->body);
          for (auto& c : x.clauses) f(c.body);
          f(x.body);
        } else {
          each_child(kind, f);
        }
      },
      kind);
}

// Calls f on every node of the term in pre-order (a node, then its subterms in source order),
// without recursion (programs can be very deep). The stack holds the parents' own child slots:
// no reference is taken, and f may rewrite a node's kind only where it has no children.
template <typename F>
void each_node(const CoreTerm& root, F&& f) {
  std::vector<const CoreTerm*> stack{&root};
  while (!stack.empty()) {
    const CoreTerm& t = *stack.back();
    stack.pop_back();
    f(t);
    // The children go on the stack last first, so that the first is visited next.
    const size_t base = stack.size();
    each_child(std::as_const(t->kind), [&](const CoreTerm& c) { stack.push_back(&c); });
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end());
  }
}

}  // namespace zorv::Core
