// Operations of explain.h not built yet: each throws until its real body lands.
#include "support/failure.h"
#include "typechecker/explain.h"

namespace zorv::Typechecker {

namespace stubs_e5_detail {
// Answers calls to the diagnostic and call-explanation operations by throwing an InternalError
// that carries the operation's name. The helper sits in a named namespace and a using-declaration
// brings it into Typechecker, so the bodies below can call it unqualified. It is noreturn, and
// that is why functions with a Diagnostic, a TcResult or an optional as result need no return
// statement. The throw is the first thing a body does, so no argument is inspected and the outcome
// is the same for every input.
[[noreturn]] void not_built(const char* name) {
  throw InternalError(std::string("not built yet: Typechecker::") + name);
}
}  // namespace stubs_e5_detail
using stubs_e5_detail::not_built;

void take_call_photo(const Tcx&, const TcEnv&, Sym, const CoreTerm&, const std::vector<int64_t>&, const Ity&) {
  not_built("take_call_photo");
}
PhotoCopies photo_copies(const Tcx&, const CallPhoto&) { not_built("photo_copies"); }
Ity to_photo_world(const PhotoWorld&, const Ity&) { not_built("to_photo_world"); }
RequirementStatus requirement_status(const Tcx&, const Ity&) { not_built("requirement_status"); }
bool obligation_ground(const std::vector<Ity>&) { not_built("obligation_ground"); }
std::optional<Refutation> eager_refutation(const Tcx&, const CallPhoto&, const std::vector<RequirementStatus>&) {
  not_built("eager_refutation");
}
bool c_style_call_founded(const Tcx&, const CallPhoto&, const CoreTerm&, int, const CoreTerm&) {
  not_built("c_style_call_founded");
}
Diagnostic unsatisfied_arg_diag(const Tcx&, const std::string&, int, const CoreTerm&, Sym, const std::vector<Ity>&,
                                bool, bool) {
  not_built("unsatisfied_arg_diag");
}
// The photo is taken by non-const reference, yet is unchanged when the exception leaves.
TcResult<Unit> flush_pending_culprit(const Tcx&, CallPhoto&, std::string_view, const CoreTerm&, int) {
  not_built("flush_pending_culprit");
}
std::optional<Ity> param_from_context(const Tcx&, const CoreTerm&, int) { not_built("param_from_context"); }
bool callee_narrows_a_method(const Tcx&, Sym) { not_built("callee_narrows_a_method"); }
// The TcResult passed in by value ends with the call: whether it held a success or an error, the
// caller gets the InternalError in its place.
TcResult<Unit> notation_function_note(const Tcx&, int, const CoreTerm&, const Ity&, TcResult<Unit>) {
  not_built("notation_function_note");
}
// An empty cell makes no difference; the optional is not looked at.
TcResult<Unit> wake_obligations(const Tcx&, const Span&, bool, const std::optional<TypeCell>&, int, const Ity&) {
  not_built("wake_obligations");
}
std::optional<std::pair<std::string, bool>> written_form(const Tcx&, Sym) { not_built("written_form"); }
BridgeGroups bridges(const Tcx&, int, const TcEnv&, const Span&, const Ity&, const Ity&) { not_built("bridges"); }
std::string encode_bridges(const BridgeGroups&) { not_built("encode_bridges"); }
// The Diagnostic is taken by value, so one moved in by the caller is destroyed during unwinding
// and its report is lost; a caller that passed a copy still has its own.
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
// The term comes in as a const reference and the function returns nothing, so a caller has only
// the exception to tell it that no rewriting took place.
void rewrite_application_notation(const Tcx&, const TcEnv&, const CoreTerm&) {
  not_built("rewrite_application_notation");
}
ExpectOrigin list_elem_origin(const Tcx&, const CoreTerm&, const Ity&, const Ity&) { not_built("list_elem_origin"); }
TcResult<Unit> infinite_range_needs_lazylist(const Tcx&, const TcEnv&, const Span&, bool) {
  not_built("infinite_range_needs_lazylist");
}
std::optional<ConstructedPair> constructed_pair(const Tcx&, const Ity&, const Ity&) { not_built("constructed_pair"); }

}  // namespace zorv::Typechecker
