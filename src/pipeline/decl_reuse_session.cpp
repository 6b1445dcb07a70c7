// Reuse sessions. Until reuse is built, no session ever opens: the pipeline compiles every
// text as given and every finished attempt records its own groups.
#include "pipeline/decl_reuse.h"

namespace zorv::Decl_reuse {

std::string view(const std::string&, const std::string& text) { return text; }

void open_compile(bool, const std::string&, const std::shared_ptr<const std::vector<BindingGroup>>&, Decl_parser,
                  Source_reader) {}

std::optional<Finished> finish(const std::vector<BindingGroup>& own_groups) { return Finished{own_groups}; }

void abandon() {}

bool reused_last_build() { return false; }

}  // namespace zorv::Decl_reuse
