// Variant sets, from the clause groups of the top-level declarations.
#include "spec_block/spec_variants.h"

namespace zorv::Spec_block {

std::vector<VariantSet> variant_sets(const std::vector<SurfaceDecl>&, std::string_view,
                                     const std::unordered_map<std::string, SurfaceDecl>&) {
  return {};  // filled from the clause groups once they are available
}

}  // namespace zorv::Spec_block
