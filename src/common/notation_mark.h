// The role a generated piece of code plays in a desugared comprehension or notation.
#pragma once

#include <cstdint>
#include <string_view>

namespace zorv {

struct Notation_mark {
  enum Id : uint8_t { generator, bind, guard, comprehension_head };

  Id which;
  constexpr Notation_mark(Id i) : which(i) {}
  constexpr operator Id() const { return which; }

  // "generator", "bind", "guard", "comprehension-head".
  static std::string_view debug(Notation_mark m);
};

}  // namespace zorv
