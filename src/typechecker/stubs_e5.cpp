// Operations of explain.h not built yet: each throws until its real body lands.
#include "support/failure.h"
#include "typechecker/explain.h"

namespace zorv::Typechecker {

namespace stubs_e5_detail {
[[noreturn]] void not_built(const char* name) {
  throw InternalError(std::string("not built yet: Typechecker::") + name);
}
}  // namespace stubs_e5_detail
using stubs_e5_detail::not_built;

bool alpha_equal(bool, const Ity&, const Ity&) { not_built("alpha_equal"); }
std::vector<std::string> mode_twins(const Tcx&, int, const TcEnv&, const std::string&) { not_built("mode_twins"); }
TcResult<Unit> attach_mode_twins(const Tcx&, int, const TcEnv&, const std::string&, TcResult<Unit>) {
  not_built("attach_mode_twins");
}
TcResult<Unit> confront_section(const Tcx&, int, const TcEnv&, const Span&, const Ity&, const Ity&) {
  not_built("confront_section");
}
TcResult<Unit> confront_con_fn(const Tcx&, int, const TcEnv&, const Span&, const CoreTerm&, const Ity&, const Ity&) {
  not_built("confront_con_fn");
}

}  // namespace zorv::Typechecker
