// The located node slots of a surface value, found at compile time from the `parts()` of its
// cases and records: the generic walk under the shared traversal (surface_children.cpp) and
// the work bits of new expression nodes (surface_nodes.cpp). Included by those two files
// only: the walk is compiled there once, never in the files that call the traversal.
//
// The children of a node are the located nodes (expressions, patterns, types, declarations)
// its fields hold, directly or through statements, branches, guards, handler clauses, ranges,
// records and constructor definitions, in the order `parts()` lists them.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "support/rc.h"
#include "surface/surface.h"
#include "surface/surface_fields.h"

namespace zorv::Surface {

namespace Children_detail {

template <typename T>
struct is_std_optional : std::false_type {};
template <typename T>
struct is_std_optional<std::optional<T>> : std::true_type {};

// Whether a value of type T can hold a located node of type Node (any node when Node is
// void), at any depth short of the node: the walks skip, at compile time, every field that
// cannot (names, literals, spans, constraints).
template <typename T, typename Node = void>
constexpr bool holds_nodes();

template <typename Tuple, typename Node>
struct parts_hold_nodes;
template <typename... Ps, typename Node>
struct parts_hold_nodes<std::tuple<Ps...>, Node> {
  static constexpr bool value = (holds_nodes<std::remove_cvref_t<Ps>, Node>() || ...);
};
template <typename Node, typename... Ts>
constexpr bool cases_hold_nodes(const std::variant<Ts...>*) {
  return (holds_nodes<Ts, Node>() || ...);
}

template <typename T, typename Node>
constexpr bool holds_nodes() {
  if constexpr (Fields::is_node<T>::value) {
    return std::is_void_v<Node> || std::is_same_v<T, Node>;
  } else if constexpr (Fields::is_vector<T>::value || is_std_optional<T>::value) {
    return holds_nodes<typename T::value_type, Node>();
  } else if constexpr (Fields::is_pair<T>::value) {
    return holds_nodes<typename T::first_type, Node>() || holds_nodes<typename T::second_type, Node>();
  } else if constexpr (Fields::Record<T>) {
    return parts_hold_nodes<decltype(std::declval<const T&>().parts()), Node>::value;
  } else if constexpr (Fields::Sum<T>) {
    using V = std::remove_cvref_t<decltype(Fields::as_variant(std::declval<const T&>()))>;
    return cases_hold_nodes<Node>(static_cast<const V*>(nullptr));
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

}  // namespace Children_detail

}  // namespace zorv::Surface
