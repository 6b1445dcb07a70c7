// Spellings of the language profiles.
#include "common/profile.h"

#include "support/ascii.h"

namespace zorv {

// Converts between profile constants and spellings through one list whose positions equal the
// constants' values: "Total" is lower-cased, found at position 4 and becomes total. A new constant
// needs its spelling at the same position.
const std::vector<std::string_view>& Profile::spellings() {
  static const auto* list = new std::vector<std::string_view>{"beginner",  "core",  "intermediate",
                                                              "effectful", "total", "full"};
  return *list;
}

std::optional<Profile> Profile::of_string(std::string_view text) {
  const auto& s = spellings();
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == Ascii::lower(text)) return Profile(static_cast<Id>(i));
  return std::nullopt;
}

std::string_view Profile::to_string(Profile p) { return spellings()[p.which]; }

}  // namespace zorv
