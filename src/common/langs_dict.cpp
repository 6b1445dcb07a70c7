// Prior-language names and the setting that lists them.
#include "common/langs_dict.h"


namespace zorv::Langs_dict {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string r(text);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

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
  std::string wanted = ascii_lower(trim(text));
  for (const auto& lang : all())
    if (ascii_lower(lang) == wanted) return lang;
  return std::nullopt;
}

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
  std::string whole = ascii_lower(trim(text));
  if (whole.empty() || whole == "none") return std::vector<std::string>{};
  if (whole == "all") return all();
  std::vector<std::string> found;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view piece = trim(
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    auto lang = of_string(piece);
    if (!lang) return Err(std::string(piece));
    found.push_back(*lang);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return normalize(found);
}

}  // namespace zorv::Langs_dict
