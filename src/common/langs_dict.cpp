// Prior-language names and the setting that lists them.
#include "common/langs_dict.h"

#include "support/ascii.h"

namespace zorv::Langs_dict {

// Keeps one fixed list of canonical spellings on which text lookup, ordering and setting parsing
// are all built. parse_setting turns each comma-separated piece into its canonical spelling
// through of_string, then has normalize remove repeats and impose the list's order.
const std::vector<std::string>& all() {
  static const auto* list = new std::vector<std::string>{"Python",  "Java",  "C",     "JavaScript",
                                                         "Haskell", "Idris", "Scala", "OCaml"};
  return *list;
}

std::string file(std::string_view language) {
  std::string r = "langs";
  r += '/';
  r += language;
  r += ".zorv";
  return r;
}

std::optional<std::string> of_string(std::string_view text) {
  std::string wanted = Ascii::lower(Ascii::trim(text));
  for (const auto& lang : all())
    if (Ascii::lower(lang) == wanted) return lang;
  return std::nullopt;
}

// Walking the fixed list on the outside gives the canonical order, and the break adds a language
// once however often it is repeated. The match is exact, so "python" is dropped without an error.
std::vector<std::string> normalize(const std::vector<std::string>& languages) {
  std::vector<std::string> r;
  for (const auto& lang : all())
    for (const auto& l : languages)
      if (l == lang) {
        r.push_back(lang);
        break;
      }
  return r;
}

Result<std::vector<std::string>, std::string> parse_setting(std::string_view text) {
  std::string whole = Ascii::lower(Ascii::trim(text));
  if (whole.empty() || whole == "none") return std::vector<std::string>{};
  if (whole == "all") return all();
  std::vector<std::string> found;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view piece = Ascii::trim(
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // An empty piece matches no language, so a trailing comma as in "C," ends in an error with
    // empty text.
    auto lang = of_string(piece);
    if (!lang) return Err(std::string(piece));
    found.push_back(*lang);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return normalize(found);
}

}  // namespace zorv::Langs_dict
