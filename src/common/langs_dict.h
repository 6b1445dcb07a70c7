// The prior programming languages a user may declare, each with its dictionary file.
// A language is held as its canonical spelling.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace zorv::Langs_dict {

// Python, Java, C, JavaScript, Haskell, Idris, Scala, OCaml: the canonical order.
const std::vector<std::string>& all();
// "langs/<Language>.zorv", relative to the data root.
std::string file(std::string_view language);
// Trimmed, ASCII-case-insensitive; answers the canonical spelling.
std::optional<std::string> of_string(std::string_view text);
// The languages present in the argument, in canonical order, without duplicates.
std::vector<std::string> normalize(const std::vector<std::string>& languages);
// "none" or blank: no language; "all": every one; else a comma list. An unknown item is
// answered as the error (trimmed, as written).
Result<std::vector<std::string>, std::string> parse_setting(std::string_view text);

}  // namespace zorv::Langs_dict
