// The position of an alternative in a std::variant, as a constant: what `v.index()` answers
// when `v` holds a T, for a `switch` over a variant's alternatives.
#pragma once

#include <cstddef>
#include <type_traits>
#include <variant>

namespace zorv {

template <typename T, typename... Ts>
constexpr size_t index_in(const std::variant<Ts...>*) {
  constexpr bool same[] = {std::is_same_v<T, Ts>...};
  for (size_t i = 0; i < sizeof...(Ts); ++i)
    if (same[i]) return i;
  return sizeof...(Ts);
}

// `variant_index<T, V>`: T's position among V's alternatives (V's size when T is not one).
template <typename T, typename V>
inline constexpr size_t variant_index = index_in<T>(static_cast<const V*>(nullptr));

}  // namespace zorv
