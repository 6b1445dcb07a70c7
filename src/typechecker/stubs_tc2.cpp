// Placeholders for checker operations still being written; each fails loudly when called.
#include "support/failure.h"
#include "typechecker/checker.h"

namespace zorv::Typechecker {

// Gives these checker operations a body whose single step is to throw an InternalError that
// carries the operation's own name. The failure travels as a C++ exception and not inside a
// TcResult, so a caller that just inspects the returned result never sees it; control unwinds to
// the nearest handler. No parameter is read, which is why none has a name, and the functions
// neither call one another nor change the context or run passed to them.
TcResult<Ity> infer(const Tcx&, int, const TcEnv&, const CoreTerm&) {
  throw InternalError("not built yet: Typechecker::infer");
}
// The std::function parameter is not invoked before the throw, so work a caller hands over in it
// does not run.
TcResult<Unit> judge_argument(const Tcx&, int, const TcEnv&, const Span&, const CoreTerm&, Sym, int,
                              const std::vector<CoreTerm>&, const CoreTerm&, const Ity&, const ExpectOrigin&,
                              const std::vector<int64_t>&, const std::function<TcResult<Unit>()>&) {
  throw InternalError("not built yet: Typechecker::judge_argument");
}
// With a void return there is no result to test: the exception is the sole signal a caller gets.
void open_call(const Tcx&, const TcEnv&, const CoreTerm&, Sym, const std::vector<int64_t>&,
               const std::optional<std::pair<int, Ity>>&, const Ity&) {
  throw InternalError("not built yet: Typechecker::open_call");
}
Fixer fixer_of_argument(const CoreTerm&, int) { throw InternalError("not built yet: Typechecker::fixer_of_argument"); }
TcResult<Unit> confront_inferred(const Tcx&, int, const TcEnv&, const CoreTerm&, const Ity&, const Ity&,
                                 const Fixer&) {
  throw InternalError("not built yet: Typechecker::confront_inferred");
}
TcResult<Unit> check(const Tcx&, int, const TcEnv&, const CoreTerm&, const Ity&) {
  throw InternalError("not built yet: Typechecker::check");
}
TcResult<Unit> check_against_signature(bool, const Tcx&, int, const TcEnv&, Sym, std::string_view, std::string_view,
                                       const CoreType&, const CoreTerm&) {
  throw InternalError("not built yet: Typechecker::check_against_signature");
}
TcResult<std::pair<TcEnv, std::vector<std::pair<Sym, Scheme>>>> check_rec_group(bool, const Tcx&, int, const TcEnv&,
                                                                               const std::vector<CoreBinding>&) {
  throw InternalError("not built yet: Typechecker::check_rec_group");
}
TcResult<Unit> check_node(const Tcx&, int, const TcEnv&, const CoreTerm&, const Ity&) {
  throw InternalError("not built yet: Typechecker::check_node");
}
// The CheckerRun arrives by mutable reference but is unchanged when the exception leaves.
TypingResult type_claims(CheckerRun&) { throw InternalError("not built yet: Typechecker::type_claims"); }

}  // namespace zorv::Typechecker
