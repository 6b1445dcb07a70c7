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

std::optional<std::pair<std::string, bool>> written_form(const Tcx&, Sym) { not_built("written_form"); }
BridgeGroups bridges(const Tcx&, int, const TcEnv&, const Span&, const Ity&, const Ity&) { not_built("bridges"); }
std::string encode_bridges(const BridgeGroups&) { not_built("encode_bridges"); }
Diagnostic attach_bridges(const Tcx&, int, const TcEnv&, const CoreTerm&, const Ity&, Diagnostic) {
  not_built("attach_bridges");
}
Diagnostic drop_bridges(Diagnostic) { not_built("drop_bridges"); }
Diagnostic blame_call_argument(const Tcx&, int, const TcEnv&, const std::string&, int, const std::vector<CoreTerm>&,
                               const CoreTerm&, const Ity&, const CoreTerm&, Diagnostic) {
  not_built("blame_call_argument");
}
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
Diagnostic section_subject(const Tcx&, Diagnostic) { not_built("section_subject"); }
std::string drop_first_param(std::string_view) { not_built("drop_first_param"); }
std::optional<CoreTerm> con_fn_level(const TcEnv&, const CoreTerm&) { not_built("con_fn_level"); }
std::optional<AppNotation> application_notation(const Tcx&, const TcEnv&, const CoreTerm&) {
  not_built("application_notation");
}
void rewrite_application_notation(const Tcx&, const TcEnv&, const CoreTerm&) {
  not_built("rewrite_application_notation");
}
ExpectOrigin list_elem_origin(const Tcx&, const CoreTerm&, const Ity&, const Ity&) { not_built("list_elem_origin"); }
TcResult<Unit> infinite_range_needs_lazylist(const Tcx&, const TcEnv&, const Span&, bool) {
  not_built("infinite_range_needs_lazylist");
}
std::optional<ConstructedPair> constructed_pair(const Tcx&, const Ity&, const Ity&) { not_built("constructed_pair"); }

}  // namespace zorv::Typechecker
