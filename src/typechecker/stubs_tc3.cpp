// Placeholders for checker operations still being written; each fails loudly when called.
#include "support/failure.h"
#include "typechecker/checker.h"

namespace zorv::Typechecker {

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
std::optional<TcResult<Ity>> infer_adapter_app(const Tcx&, int, const TcEnv&, const CoreTerm&) {
  throw InternalError("not built yet: Typechecker::infer_adapter_app");
}
TcResult<Ity> infer_con(const Tcx&, int, const TcEnv&, const CoreTerm&) {
  throw InternalError("not built yet: Typechecker::infer_con");
}
TcResult<Ity> infer_site(const Tcx&, int, const TcEnv&, const CoreTerm&) {
  throw InternalError("not built yet: Typechecker::infer_site");
}

}  // namespace zorv::Typechecker
