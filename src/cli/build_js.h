// `build-js TARGET`: the JavaScript program of a target, printed on standard output.
#pragma once

#include <string>

#include "errors/catalog.h"

namespace zorv::Cli {

int build_js_target(const errors::Catalog& catalog, const std::string& target);

}  // namespace zorv::Cli
