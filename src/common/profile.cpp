// Spellings of the language profiles.
#include "common/profile.h"

namespace zorv {

namespace {

// Exact match after lower-casing the text's ASCII letters (never locale-dependent).
bool equals_lowered(std::string_view spelling, std::string_view text) {
  if (spelling.size() != text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != spelling[i]) return false;
  }
  return true;
}

}  // namespace

const std::vector<std::string_view>& Profile::spellings() {
  static const auto* list = new std::vector<std::string_view>{"beginner",  "core",  "intermediate",
                                                              "effectful", "total", "full"};
  return *list;
}

std::optional<Profile> Profile::of_string(std::string_view text) {
  const auto& s = spellings();
  for (size_t i = 0; i < s.size(); ++i)
    if (equals_lowered(s[i], text)) return Profile(static_cast<Id>(i));
  return std::nullopt;
}

std::string_view Profile::to_string(Profile p) { return spellings()[p.which]; }

}  // namespace zorv
