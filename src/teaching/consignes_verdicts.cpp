// The verdicts of one function (completed once the selection of tests by function is in).
#include <cstdio>

#include "teaching/consignes_cmd.h"

namespace zorv::Consignes_cmd {

int print_verdicts(const std::shared_ptr<const Syntax_def>&, const errors::Catalog&, const RunLimits&,
                   const ConsignesServices&, const std::optional<std::string>&, const std::vector<Source>&,
                   const std::string&, const std::string&) {
  std::fprintf(stderr, "error: `zorv consignes --function` is not available in this build\n");
  return 2;
}

}  // namespace zorv::Consignes_cmd
