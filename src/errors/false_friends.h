// Habits from other languages that a beginner writes by reflex (return, !x, C comments,
// def, elif). They are reported under false-friend message variants, whose templates all
// live under the catalogue code "FF" whatever code reports them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

struct FalseFriend {
  std::string variant;                  // the message variant
  std::string zorv_form;                // how the thing is written in zorv
  bool as_name = false;                 // also met as a name the type checker does not know
  std::optional<std::string> token_fix; // replaces the token in a mechanical fix
};

namespace False_friends {

// The exact written text's entry.
std::optional<FalseFriend> lookup(std::string_view written);
std::optional<std::string> variant_of(std::string_view written);
// Only for entries that can be met as a name (not "//" nor "/*").
std::optional<std::string> name_variant_of(std::string_view name);
// The six variants in table order.
std::vector<std::string> all_variants();
std::optional<std::string> token_of_variant(std::string_view variant);

}  // namespace False_friends

}  // namespace zorv
