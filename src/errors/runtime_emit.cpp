// Run-time message pieces for the code generators.
#include "errors/runtime_emit.h"

#include "support/strf.h"

namespace zorv::Runtime_emit {

// The base class is initialised before the members, so the message reads `c` and `v` before they
// are moved from.
Missing_template::Missing_template(std::string c, std::string v)
    : InternalError(strf("no run-time message template for %s.%s", c.c_str(), v.c_str())),
      code(std::move(c)),
      variant(std::move(v)) {}

// "a {x} b" gives the literal "a ", the slot "x" and the literal " b". Literals gather in `buffer`
// and are pushed only when not empty, so "{x}{y}" gives two slots with nothing between them.
std::vector<TemplatePiece> split_template(std::string_view tmpl) {
  std::vector<TemplatePiece> out;
  std::string buffer;
  auto flush = [&] {
    if (!buffer.empty()) {
      out.push_back(TemplatePiece{TemplatePiece::Lit{buffer}});
      buffer.clear();
    }
  };
  size_t i = 0;
  while (i < tmpl.size()) {
    if (tmpl[i] == '{') {
      size_t close = tmpl.find('}', i + 1);
      if (close == std::string_view::npos) {
        // What `buffer` already holds joins the rest, so "ab{c" comes out as the one literal
        // "ab{c" through the flush after the loop.
        buffer.append(tmpl.substr(i));
        break;
      }
      flush();
      out.push_back(TemplatePiece{TemplatePiece::Slot{std::string(tmpl.substr(i + 1, close - i - 1))}});
      i = close + 1;
      continue;
    }
    buffer += tmpl[i];
    ++i;
  }
  flush();
  return out;
}

std::pair<std::string, std::vector<TemplatePiece>> core_line(const errors::Catalog& c, std::string_view code,
                                                             std::string_view variant) {
  std::optional<std::string> t = errors::Catalog::lookup_template(c, code, variant, c.detail);
  if (!t) t = errors::Catalog::lookup_template(c, code, variant, errors::DetailLevel::Full);
  if (!t) throw Missing_template(std::string(code), std::string(variant));
  std::string word = errors::Catalog::lookup_severity(c, Severity::Error);
  // A string_view need not end in a null byte, so the code is printed with an explicit length.
  std::string prefix = strf("%s[%.*s]: ", word.c_str(), static_cast<int>(code.size()), code.data());
  return {std::move(prefix), split_template(*t)};
}

const std::vector<std::string_view>& library_stop_keys() {
  // The views point at string literals, which last as long as the program, so callers may keep
  // them.
  static const std::vector<std::string_view> keys = {
      "negative_exponent",  "list_head_empty",    "list_tail_empty",    "list_last_empty",
      "list_minimum_empty", "list_maximum_empty", "index_out_of_range", "fraction_zero_denominator",
      "range_step_zero",    "array_from_list_value", "guard_no_match_args", "guard_no_match_case",
      "guard_no_match_fn"};
  return keys;
}

}  // namespace zorv::Runtime_emit
