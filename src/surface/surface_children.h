// The immediate children of a surface node, visited or rebuilt by one traversal: a pass
// writes only the cases it changes and hands every other node to `each_child` or
// `map_children`, so that a new node kind is handled in one place.
//
// The children of a node are the located nodes (expressions, patterns, types, declarations)
// its fields hold, directly or through statements, branches, guards, handler clauses, ranges,
// records and constructor definitions, in the order `parts()` lists them. That is the
// written order, except in a comprehension, whose head (written first) is stored and visited
// after the qualifiers that bind its names. They are found from `parts()`, which every case
// must list (a case without it does not compile here), so no list of children can fall behind.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "support/big_stack.h"
#include "support/rc.h"
#include "surface/surface.h"
#include "surface/surface_fields.h"
#include "surface/walk_depth.h"

namespace zorv::Surface {

namespace Children_detail {

template <typename T>
struct is_std_optional : std::false_type {};
template <typename T>
struct is_std_optional<std::optional<T>> : std::true_type {};

template <typename T>
constexpr bool holds_nodes();

template <typename Tuple>
struct parts_hold_nodes;
template <typename... Ps>
struct parts_hold_nodes<std::tuple<Ps...>> {
  static constexpr bool value = (holds_nodes<std::remove_cvref_t<Ps>>() || ...);
};
template <typename... Ts>
constexpr bool cases_hold_nodes(const std::variant<Ts...>*) {
  return (holds_nodes<Ts>() || ...);
}

// Whether a value of type T can hold a located node (at any depth short of the node): the
// walks skip, at compile time, every field that cannot (names, literals, spans, constraints).
template <typename T>
constexpr bool holds_nodes() {
  if constexpr (Fields::is_node<T>::value) {
    return true;
  } else if constexpr (Fields::is_vector<T>::value || is_std_optional<T>::value) {
    return holds_nodes<typename T::value_type>();
  } else if constexpr (Fields::is_pair<T>::value) {
    return holds_nodes<typename T::first_type>() || holds_nodes<typename T::second_type>();
  } else if constexpr (Fields::Record<T>) {
    return parts_hold_nodes<decltype(std::declval<const T&>().parts())>::value;
  } else if constexpr (Fields::Sum<T>) {
    using V = std::remove_cvref_t<decltype(Fields::as_variant(std::declval<const T&>()))>;
    return cases_hold_nodes(static_cast<const V*>(nullptr));
  } else {
    return false;
  }
}

// A case of a node sum must list its fields: its children are read from them.
template <typename... Ts>
constexpr bool all_records(const std::variant<Ts...>*) {
  return (Fields::Record<Ts> && ...);
}
template <typename Desc>
inline constexpr bool cases_listed = all_records(static_cast<const typename Desc::Base*>(nullptr));
static_assert(cases_listed<TypeDesc> && cases_listed<PatternDesc> && cases_listed<ExprDesc> &&
                  cases_listed<DeclDesc>,
              "every case of a node sum lists its fields with parts()");

// Calls f on every located node slot a value holds, in the order of its fields: a const
// slot when V is const, a writable one when V is the walk's own copy of a value.
template <typename V, typename F>
void each_slot(V& v, F& f) {
  using T = std::remove_const_t<V>;
  if constexpr (!holds_nodes<T>()) {
    return;
  } else if constexpr (Fields::is_node<T>::value) {
    f(v);
  } else if constexpr (Fields::is_vector<T>::value) {
    for (auto& x : v) each_slot(x, f);
  } else if constexpr (is_std_optional<T>::value) {
    if (v) each_slot(*v, f);
  } else if constexpr (Fields::is_pair<T>::value) {
    each_slot(v.first, f);
    each_slot(v.second, f);
  } else if constexpr (Fields::Record<T>) {
    // parts() gives const references; a copy the walk owns is never a const object, so its
    // fields may be written through them.
    std::apply(
        [&](const auto&... p) {
          if constexpr (std::is_const_v<V>) (each_slot(p, f), ...);
          else (each_slot(const_cast<std::remove_cvref_t<decltype(p)>&>(p), f), ...);
        },
        std::as_const(v).parts());
  } else {
    using Variant = std::remove_cvref_t<decltype(Fields::as_variant(v))>;
    using Same_const = std::conditional_t<std::is_const_v<V>, const Variant, Variant>;
    std::visit([&](auto& x) { each_slot(x, f); }, static_cast<Same_const&>(v));
  }
}

// The children f replaced, by their position in the walk; empty while none was. The first
// few are held in place: a rebuilt node (a read lifted out of an application) then costs no
// allocation beyond the node itself.
class Replaced {
 public:
  using Entry = std::pair<uint32_t, Rc<const RcObject>>;
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  const Entry& operator[](size_t i) const { return i < inline_size ? near_[i] : far_[i - inline_size]; }
  void emplace_back(uint32_t at, Rc<const RcObject> node) {
    if (size_ < inline_size) near_[size_] = Entry(at, std::move(node));
    else far_.emplace_back(at, std::move(node));
    ++size_;
  }

 private:
  static constexpr size_t inline_size = 3;
  Entry near_[inline_size];
  std::vector<Entry> far_;
  size_t size_ = 0;
};

// Calls f on every located node of v and records those it replaced.
template <typename T, typename F>
void map_in(const T& v, F& f, Replaced& replaced) {
  uint32_t at = 0;
  auto one = [&](const auto& node) {
    std::remove_cvref_t<decltype(node)> r = f(node);
    if (r.get() != node.get()) replaced.emplace_back(at, Rc<const RcObject>(r));
    ++at;
  };
  each_slot(v, one);
}

// Puts the replaced children into v, a copy of the value they were found in, walking it in
// the same order.
template <typename T>
void put_in(T& v, const Replaced& replaced) {
  uint32_t at = 0;
  size_t next = 0;
  auto one = [&](auto& slot) {
    if (next < replaced.size() && replaced[next].first == at) {
      using Node = std::remove_const_t<std::remove_pointer_t<decltype(slot.get())>>;
      slot = std::remove_cvref_t<decltype(slot)>(static_cast<const Node*>(replaced[next].second.get()));
      ++next;
    }
    ++at;
  };
  each_slot(v, one);
}

// A value of the same shape as v whose children are f's results: v itself (a copy) when f
// gave back every child unchanged.
template <typename T, typename F>
T map_value(const T& v, F& f) {
  Replaced replaced;
  map_in(v, f, replaced);
  T out = v;
  if (!replaced.empty()) put_in(out, replaced);
  return out;
}

// Asks for the cache lines of the node's direct node fields, so that reading them overlaps
// the walk of the earlier ones (a node is read cold, and is larger than a line).
template <typename X>
void prefetch_children(const X& x) {
  std::apply(
      [&](const auto&... p) {
        [[maybe_unused]] auto one = [&](const auto& field) {
          if constexpr (Fields::is_node<std::remove_cvref_t<decltype(field)>>::value) {
            if (field) {
              const char* desc = reinterpret_cast<const char*>(&field->desc);
              __builtin_prefetch(desc);
              __builtin_prefetch(desc + sizeof(field->desc) - 1);
            }
          }
        };
        (one(p), ...);
      },
      x.parts());
}

// The traversal's stack check: below the margins of the passes that check at every node
// themselves, so that it is only the backstop of those that do not.
inline void check_depth(const Span& span) {
  if (!Big_stack::has_room(96 * 1024)) throw Walk_too_deep{span};
}

}  // namespace Children_detail

// Calls f on each child of the node, in order: f(const SurfaceExpr&), f(const SurfacePattern&),
// f(const SurfaceType&) and f(const SurfaceDecl&) must all be callable (a generic lambda or an
// overloaded set). Throws Walk_too_deep at the node when little stack is left.
template <typename Desc, typename F>
void each_child(const Rc<const Located<Desc>>& node, F&& f) {
  Children_detail::check_depth(node->span);
  std::visit(
      [&](const auto& x) {
        Children_detail::prefetch_children(x);
        Children_detail::each_slot(x, f);
      },
      static_cast<const typename Desc::Base&>(node->desc));
}

// The node with each child replaced by f's result, children taken in the order of
// each_child (f's side effects happen in that order). When f gives back every child itself,
// the result is the node itself: an unchanged subtree is shared, never copied. Throws
// Walk_too_deep at the node when little stack is left.
template <typename Desc, typename F>
Rc<const Located<Desc>> map_children(const Rc<const Located<Desc>>& node, F&& f) {
  Children_detail::check_depth(node->span);
  return std::visit(
      [&](const auto& x) -> Rc<const Located<Desc>> {
        using X = std::remove_cvref_t<decltype(x)>;
        if constexpr (!Children_detail::holds_nodes<X>()) {
          return node;
        } else {
          Children_detail::prefetch_children(x);
          Children_detail::Replaced replaced;
          Children_detail::map_in(x, f, replaced);
          if (replaced.empty()) return node;
          X copy = x;
          Children_detail::put_in(copy, replaced);
          return located<Desc>(std::move(copy), node->span);
        }
      },
      static_cast<const typename Desc::Base&>(node->desc));
}

// The same over a statement and a handler clause, which are not located nodes of their own.
template <typename F>
void each_child(const SurfaceStmt& s, F&& f) {
  Children_detail::each_slot(s, f);
}
template <typename F>
void each_child(const SurfaceHandlerClause& c, F&& f) {
  Children_detail::each_slot(c, f);
}
template <typename F>
SurfaceStmt map_children(const SurfaceStmt& s, F&& f) {
  return Children_detail::map_value(s, f);
}
template <typename F>
SurfaceHandlerClause map_children(const SurfaceHandlerClause& c, F&& f) {
  return Children_detail::map_value(c, f);
}

}  // namespace zorv::Surface
