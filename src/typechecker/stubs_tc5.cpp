// Placeholders for checker operations still being written; each fails loudly when called.
#include "support/failure.h"
#include "typechecker/checker.h"

namespace zorv::Typechecker {

TcResult<std::pair<PendingApps, PendingCons>> drive(CheckerRun&, bool, bool, bool, const OwnsCell&, bool, PendingApps,
                                                    PendingCons) {
  throw InternalError("not built yet: Typechecker::drive");
}
TcResult<Unit> report_definition_ambiguity(CheckerRun&, const std::pair<Sym, Ity>&, const PendingApps&,
                                           const PendingCons&) {
  throw InternalError("not built yet: Typechecker::report_definition_ambiguity");
}
TcResult<Unit> error_leftovers(CheckerRun&, const PendingApps&) {
  throw InternalError("not built yet: Typechecker::error_leftovers");
}
TcResult<Unit> error_con(CheckerRun&, const PendingCons&) { throw InternalError("not built yet: Typechecker::error_con"); }
bool default_stuck_numerics(const Tcx&, const std::vector<TypeCell>&) {
  throw InternalError("not built yet: Typechecker::default_stuck_numerics");
}
std::optional<std::pair<std::vector<Sym>, std::optional<Sym>>> classify_undetermined(const Tcx&, int64_t, const Ity&) {
  throw InternalError("not built yet: Typechecker::classify_undetermined");
}
void drain_joined(const Tcx&) { throw InternalError("not built yet: Typechecker::drain_joined"); }
TcResult<Unit> launched_row_check(const Tcx&, const CoreTerm&, const Ity&) {
  throw InternalError("not built yet: Typechecker::launched_row_check");
}
TypingResult check_array_literals(CheckerRun&) {
  throw InternalError("not built yet: Typechecker::check_array_literals");
}
TypingResult lower_list_literals(CheckerRun&) {
  throw InternalError("not built yet: Typechecker::lower_list_literals");
}
TypingResult final_checks(CheckerRun&) { throw InternalError("not built yet: Typechecker::final_checks"); }
Diagnostic refine_error(const Tcx&, const Diagnostic&) {
  throw InternalError("not built yet: Typechecker::refine_error");
}

}  // namespace zorv::Typechecker
