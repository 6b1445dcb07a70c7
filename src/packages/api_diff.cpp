#include "packages/api_diff.h"

#include "common/module_tree.h"
#include "lexer/lexer.h"

namespace zorv::Api_diff {

std::vector<std::string> modules_under(const Syntax_def& syntax, const std::string& dir,
                                       const std::vector<std::string>& excluded) {
  std::vector<std::string> names;
  for (const auto& m : Module_tree::modules([&](const std::string& w) { return Lexer::is_module_name(syntax, w); }, dir,
                                            excluded))
    names.push_back(m.name);
  return names;
}

}  // namespace zorv::Api_diff
