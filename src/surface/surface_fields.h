// Compile-time classification of the field types of the surface tree, for the generic
// walks that follow `parts()` (structural equality, the test dump): which values are
// located nodes, lists, options, pairs, sums or records.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "surface/surface.h"

namespace zorv::Surface::Fields {

template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {};

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <>
struct is_optional<Opt_span> : std::true_type {};

template <typename T>
struct is_pair : std::false_type {};
template <typename A, typename B>
struct is_pair<std::pair<A, B>> : std::true_type {};

// Rc<const Located<D>>, the handle of a located node.
template <typename T>
struct is_node : std::false_type {};
template <typename D>
struct is_node<Rc<const Located<D>>> : std::true_type {};

// A record or a case: it lists its fields.
template <typename T>
concept Record = requires(const T& t) {
  t.parts();
  T::tag;
};

// A closed sum: a std::variant, or one of the node descs derived from it.
template <typename T>
concept Sum = requires(const T& t) {
  { t.index() } -> std::convertible_to<size_t>;
  t.valueless_by_exception();
};

// The std::variant a sum is (or derives from), so std::visit sees the base.
template <typename... Ts>
const std::variant<Ts...>& as_variant(const std::variant<Ts...>& v) {
  return v;
}

}  // namespace zorv::Surface::Fields
