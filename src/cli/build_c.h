// `build-c TARGET`: the C program of a target, printed on standard output.
#pragma once

#include <string>

#include "errors/catalog.h"

namespace zorv::Cli {

int build_c_target(const errors::Catalog& catalog, const std::string& target);

}  // namespace zorv::Cli
