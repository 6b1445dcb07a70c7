// Placeholders for checker operations still being written; each fails loudly when called.
#include "support/failure.h"
#include "typechecker/checker.h"

namespace zorv::Typechecker {

// Supplies bodies for the checker operations on do blocks, handlers, primitives and case analysis.
// Each throws an InternalError with its qualified name before looking at an argument, so the
// outcome is the same for every input. Some of the return types have no place for an error, and
// for those the exception is the one way to refuse.
TcResult<Ity> infer_do(const Tcx&, int, const TcEnv&, const CoreTerm&) {
  throw InternalError("not built yet: Typechecker::infer_do");
}
TcResult<Ity> infer_handler(const Tcx&, int, const TcEnv&, const CoreTerm&, const Ity&, const Irow&, const Ity&,
                            const Irow&) {
  throw InternalError("not built yet: Typechecker::infer_handler");
}
// The result is a plain pair without a TcResult around it, so a caller has no error value to test.
std::pair<std::vector<Ity>, Ity> prim_rule(const Tcx&, int, const CorePrim&) {
  throw InternalError("not built yet: Typechecker::prim_rule");
}
TcResult<Unit> check_prim_args(const Tcx&, int, const Span&, const TcEnv&, const CorePrim&,
                               const std::vector<CoreTerm>&, const std::vector<Ity>&) {
  throw InternalError("not built yet: Typechecker::check_prim_args");
}
// An empty optional would be a valid answer to a caller; the throw cannot be confused with it.
std::optional<Ity> eta_rank_n_prim(const Tcx&, int, const CoreBinder&, const CoreTerm&) {
  throw InternalError("not built yet: Typechecker::eta_rank_n_prim");
}
TcResult<Unit> check_sigma(const Tcx&, int, const TcEnv&, const CoreTerm&, const Ity&) {
  throw InternalError("not built yet: Typechecker::check_sigma");
}
// An empty vector would likewise read as a real answer, namely no variables, so the throw comes
// instead of a default value.
std::vector<Sym> forall_scope_vars(const Tcx&, const std::vector<Sym>&, const Ity&) {
  throw InternalError("not built yet: Typechecker::forall_scope_vars");
}
TcResult<Ity> infer_case(bool, const Tcx&, int, const TcEnv&, const Span&, const std::vector<Scrutinee>&,
                         const std::vector<CaseRow>&) {
  throw InternalError("not built yet: Typechecker::infer_case");
}
TcResult<Unit> check_case(bool, const Tcx&, int, const TcEnv&, const Span&, const std::vector<Scrutinee>&,
                          const std::vector<CaseRow>&, const Ity&) {
  throw InternalError("not built yet: Typechecker::check_case");
}
TcResult<Unit> check_exhaustiveness(bool, const Tcx&, const Span&, const std::vector<Ity>&,
                                    const std::vector<CaseRow>&) {
  throw InternalError("not built yet: Typechecker::check_exhaustiveness");
}

}  // namespace zorv::Typechecker
