// Placeholders for checker operations still being written; each fails loudly when called.
#include "support/failure.h"
#include "typechecker/checker.h"

namespace zorv::Typechecker {

// Supplies bodies for a second group of checker operations, covering let, application, constructor
// and whole-run steps. Each body throws an InternalError naming the operation, so no TcResult or
// TypingResult is ever produced and nothing that depends on one can continue. The functions are
// independent of each other and hold no state, so they impose no order of calls.
TcResult<std::pair<TcEnv, CoreTerm>> peel_let_spine(const Tcx&, int, const TcEnv&, const CoreTerm&) {
  throw InternalError("not built yet: Typechecker::peel_let_spine");
}
TcResult<Ity> infer_let_top(const Tcx&, int, const TcEnv&, const CoreTerm&) {
  throw InternalError("not built yet: Typechecker::infer_let_top");
}
// Both the run and the optional definition go unread, so an empty optional and a filled one end in
// the same throw.
TcResult<Unit> settle_definition(CheckerRun&, bool, const std::optional<std::pair<Sym, Ity>>&, int) {
  throw InternalError("not built yet: Typechecker::settle_definition");
}
TypingResult finish_top_inference(CheckerRun&, const Ity&) {
  throw InternalError("not built yet: Typechecker::finish_top_inference");
}
TypingResult run_final_resolution(CheckerRun&) {
  throw InternalError("not built yet: Typechecker::run_final_resolution");
}
TypingResult check_type_families(CheckerRun&) {
  throw InternalError("not built yet: Typechecker::check_type_families");
}
TypingResult replay_deferred_rows(CheckerRun&) {
  throw InternalError("not built yet: Typechecker::replay_deferred_rows");
}
TcResult<Ity> infer_app(const Tcx&, int, const TcEnv&, const CoreTerm&) {
  throw InternalError("not built yet: Typechecker::infer_app");
}
// The return type can say "no answer" with an empty optional as well as success or failure inside
// it; throwing keeps a call from being taken for any of these.
std::optional<TcResult<Ity>> infer_adapter_app(const Tcx&, int, const TcEnv&, const CoreTerm&) {
  throw InternalError("not built yet: Typechecker::infer_adapter_app");
}
TcResult<Ity> infer_con(const Tcx&, int, const TcEnv&, const CoreTerm&) {
  throw InternalError("not built yet: Typechecker::infer_con");
}
TcResult<Ity> infer_site(const Tcx&, int, const TcEnv&, const CoreTerm&) {
  throw InternalError("not built yet: Typechecker::infer_site");
}
// The throw comes before the list of branches is looked at, so an empty list fails in the same way
// as a full one.
TcResult<Ity> reconcile_junction(std::optional<JoinMode>, int, const Tcx&, const Span&,
                                 const std::vector<std::pair<Span, Ity>>&) {
  throw InternalError("not built yet: Typechecker::reconcile_junction");
}

}  // namespace zorv::Typechecker
