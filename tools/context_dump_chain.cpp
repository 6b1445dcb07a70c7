// context-dump chain.
#include <iostream>

#include "context_dump.h"

int context_dump_chain(const std::vector<std::string>&) {
  std::cerr << "context-dump: chain is not built yet\n";
  return 70;
}
