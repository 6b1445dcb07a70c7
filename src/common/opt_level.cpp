// Spellings and tuning numbers of the optimisation levels.
#include "common/opt_level.h"

#include "support/ascii.h"

namespace zorv {

// Ties each level's constant to its spelling and its limits. The spellings stand in constant
// order, because to_string indexes the list by the constant and of_string casts the matching
// position back; reordering only one of them would silently swap levels.
const std::vector<std::string_view>& Opt_level::spellings() {
  static const auto* list = new std::vector<std::string_view>{"size", "balanced", "speed"};
  return *list;
}

std::optional<Opt_level> Opt_level::of_string(std::string_view text) {
  const auto& s = spellings();
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == Ascii::lower(text)) return Opt_level(static_cast<Id>(i));
  return std::nullopt;
}

std::string_view Opt_level::to_string(Opt_level l) { return spellings()[l.which]; }

Opt_level::Params Opt_level::params(Opt_level l) {
  switch (l.which) {
    // The values follow the field order of Params: dict_inline_limit 20, inline_limit 6,
    // specialise_limit 4.
    case size: return {20, 6, 4};
    case balanced: return {60, 12, 24};
    case speed: return {160, 32, 96};
  }
  return {60, 12, 24};  // unreachable: every case returns
}

}  // namespace zorv
