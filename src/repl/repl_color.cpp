/*
 * Colours a line by splitting it through the source analysis and gluing the pieces back together.
 * The analysis answers in JSON, whose "segments" are arrays with the text at index 0 and, when
 * there is one, the role at index 2. Each role is looked up in a fixed table, and a piece without
 * a match is copied bare. An exception or an answer of another shape returns the input as it came.
 */
#include "repl/repl_color.h"

#include <nlohmann/json.hpp>

#include "analysis/analysis.h"
#include "errors/catalog.h"

namespace zorv::Repl_color {

std::optional<std::string_view> role_sgr(std::string_view role) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"keyword", "\x1b[1;38;2;148;163;184m"},
      {"function", "\x1b[38;2;165;180;252m"},
      {"constructor", "\x1b[38;2;210;168;255m"},
      {"type", "\x1b[38;2;86;212;221m"},
      {"typevar", "\x1b[3;38;2;86;212;221m"},
      {"string", "\x1b[38;2;126;231;135m"},
      {"number", "\x1b[38;2;121;192;255m"},
      {"operator", "\x1b[38;2;255;166;87m"},
      {"comment", "\x1b[3;38;2;169;180;191m"},
      {"comment-private", "\x1b[2;3;38;2;169;180;191m"},
      {"heading1", "\x1b[1;38;2;165;180;252m"},
      {"heading2", "\x1b[1;38;2;165;180;252m"},
      {"heading3", "\x1b[1;38;2;165;180;252m"},
  };
  for (const auto& [name, sgr] : table)
    if (name == role) return sgr;
  return std::nullopt;
}

std::string colorize(const Syntax_def& syntax, const FixityEnv& fixities, const std::string& text) {
  std::string answer;
  try {
    answer = Analysis::analyze(syntax, fixities, errors::Locale::En, "<repl>", text);
  } catch (...) {
    return text;
  }
  // With false as the last argument a syntax error yields a discarded value, not an exception;
  // this call stands outside the try block.
  nlohmann::json json = nlohmann::json::parse(answer, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return text;
  auto segments = json.find("segments");
  if (segments == json.end() || !segments->is_array()) return text;
  std::string out;
  out.reserve(text.size() * 2);
  for (const auto& segment : *segments) {
    if (!segment.is_array() || segment.empty() || !segment[0].is_string()) continue;
    const std::string& piece = segment[0].get_ref<const std::string&>();
    std::optional<std::string_view> sgr;
    if (segment.size() >= 3 && segment[2].is_string()) sgr = role_sgr(segment[2].get_ref<const std::string&>());
    if (sgr) {
      // Each coloured piece closes with its own reset, so no style runs into the next.
      out += *sgr;
      out += piece;
      out += reset;
    } else {
      out += piece;
    }
  }
  return out;
}

}  // namespace zorv::Repl_color
