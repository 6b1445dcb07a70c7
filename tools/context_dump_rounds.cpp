// context-dump degraded, collect and reuse.
#include <iostream>

#include "context_dump.h"

int context_dump_degraded(const std::vector<std::string>&) {
  std::cerr << "context-dump: degraded is not built yet\n";
  return 70;
}

int context_dump_collect(const std::vector<std::string>&) {
  std::cerr << "context-dump: collect is not built yet\n";
  return 70;
}

int context_dump_reuse(const std::vector<std::string>&) {
  std::cerr << "context-dump: reuse is not built yet\n";
  return 70;
}
