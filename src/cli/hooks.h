// Cells through which the driver reaches the manual's code (the Markdown page checker, the
// manual builder, the manual page explainer), which itself depends on the driver. The entry
// fills them before the driver runs; an empty cell makes its command say that this build
// cannot serve it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zorv::Cli {

// What the explainer answers for a key: a whole page to print, or the code (and variant)
// for the catalogue's explanation followed by the keys of the pages worth reading.
struct Explain_page {
  std::string text;
};
struct Explain_index {
  std::string code;
  std::optional<std::string> variant;
  std::vector<std::string> page_keys;
};
using Explain_answer = std::variant<Explain_page, Explain_index>;

struct Hooks {
  // (page path, promote flag) -> exit status
  std::function<int(const std::string&, bool)> page_check;
  // (root, output directory, code highlighter, update-translations flag) -> exit status
  std::function<int(const std::string&, const std::string&, const std::function<std::string(const std::string&)>&,
                    bool)>
      manual;
  // (key as typed) -> answer
  std::function<Explain_answer(const std::string&)> explain;
};

// The process's one set of cells.
Hooks& hooks();

}  // namespace zorv::Cli
