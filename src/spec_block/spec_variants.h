// The variant sets of a file: one per function written in two or more clause groups, each
// later group given the scope that binds its own equations under the function's name.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "spec_block/spec_block.h"

namespace zorv::Spec_block {

// `first_sig` maps a function name to its first top-level signature, wrappers removed.
std::vector<VariantSet> variant_sets(const std::vector<SurfaceDecl>& decls, std::string_view text,
                                     const std::unordered_map<std::string, SurfaceDecl>& first_sig);

}  // namespace zorv::Spec_block
