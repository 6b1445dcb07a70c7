// The false-friend table.
#include "errors/false_friends.h"

#include <utility>

namespace zorv::False_friends {

namespace {

// One table entry. The public functions copy its views into strings, so callers never hold on to
// the table.
struct Row {
  std::string_view written;
  std::string_view variant;
  std::string_view zorv_form;
  bool as_name;
  // Put in place of the written token. The fix for "!" ends in a space so that "!x" turns into
  // "not x" and not "notx".
  std::optional<std::string_view> token_fix;
};

constexpr Row kTable[] = {
    {"return", "false_friend_return", "l'expression suit le `=`", true, std::nullopt},
    {"!", "false_friend_bang", "not x", true, "not "},
    {"//", "false_friend_slash_comment", "--", false, std::nullopt},
    {"/*", "false_friend_block_comment", "{- ... -}", false, std::nullopt},
    {"def", "false_friend_def", "nom args = expression", true, std::nullopt},
    {"elif", "false_friend_elif", "else if", true, std::nullopt},
};

// Exact comparison over a handful of rows. The pointer refers to the constant table and stays
// valid for the whole run.
const Row* row_of(std::string_view written) {
  for (const Row& r : kTable)
    if (r.written == written) return &r;
  return nullptr;
}

}  // namespace

std::optional<FalseFriend> lookup(std::string_view written) {
  const Row* r = row_of(written);
  if (!r) return std::nullopt;
  FalseFriend f{std::string(r->variant), std::string(r->zorv_form), r->as_name, std::nullopt};
  if (r->token_fix) f.token_fix = std::string(*r->token_fix);
  return f;
}

std::optional<std::string> variant_of(std::string_view written) {
  const Row* r = row_of(written);
  if (!r) return std::nullopt;
  return std::string(r->variant);
}

// The comment openers are refused here even though the table knows them: variant_of("//") gives a
// variant, name_variant_of("//") gives nullopt.
std::optional<std::string> name_variant_of(std::string_view name) {
  const Row* r = row_of(name);
  if (!r || !r->as_name) return std::nullopt;
  return std::string(r->variant);
}

std::vector<std::string> all_variants() {
  std::vector<std::string> v;
  for (const Row& r : kTable) v.emplace_back(r.variant);
  return v;
}

// Searches by variant, not by written text. An unknown variant and a known one without a
// mechanical fix both give nullopt, so a caller cannot tell them apart.
std::optional<std::string> token_of_variant(std::string_view variant) {
  for (const Row& r : kTable)
    if (r.variant == variant) {
      if (!r.token_fix) return std::nullopt;
      return std::string(*r.token_fix);
    }
  return std::nullopt;
}

}  // namespace zorv::False_friends
