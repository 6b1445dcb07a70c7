// Language profiles: how much of the language a program may use.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zorv {

struct Profile {
  enum Id : uint8_t { beginner, core, intermediate, effectful, total, full };

  Id which;
  constexpr Profile(Id i) : which(i) {}
  constexpr operator Id() const { return which; }

  // The six spellings in constant order, for messages listing the valid values.
  static const std::vector<std::string_view>& spellings();
  static constexpr Profile default_profile() { return full; }
  // Exact spelling after lower-casing ASCII letters; no trimming.
  static std::optional<Profile> of_string(std::string_view text);
  static std::string_view to_string(Profile p);
};

}  // namespace zorv
