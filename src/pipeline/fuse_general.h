// The two process-wide settings of general list-pipeline fusion: the back end the program
// is compiled for, and whether the program (or an import) declares its own `List`, in which
// case fusion and list-iteration specialisation stay off.
#pragma once

#include <string>

namespace zorv::Fuse_general {

struct Settings {
  std::string backend_target;
  bool user_defines_list = false;
};
Settings& settings();
void reset();

}  // namespace zorv::Fuse_general
