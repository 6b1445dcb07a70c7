// Placeholders for checker operations still being written; each fails loudly when called.
#include "support/failure.h"
#include "typechecker/checker.h"

namespace zorv {

// Lets the checker link with two kinds of body. The PhaseTimer constructor and mark do nothing and
// return, so code that marks phases runs on and simply measures nothing. The typing, recording and
// query functions throw an InternalError naming themselves, so a run stops at the first of them it
// reaches. No function here calls another, and no side table is read or written.
PhaseTimer::PhaseTimer() {}
// The label is dropped unread, so the viewed text need not outlive the call.
void PhaseTimer::mark(std::string_view) const {}

namespace Typechecker {

// Throws here without entering typecheck_inner, so the message names typecheck and no
// TypingOutcome is produced.
TypingOutcome typecheck(const TypecheckArgs&) { throw InternalError("not built yet: Typechecker::typecheck"); }
TypingOutcome typecheck_inner(const TypecheckArgs&) {
  throw InternalError("not built yet: Typechecker::typecheck_inner");
}
TcResult<Ity> infer_node(const Tcx&, int, const TcEnv&, const CoreTerm&) {
  throw InternalError("not built yet: Typechecker::infer_node");
}
TcResult<Ity> infer_name(const Tcx&, int, const TcEnv&, const CoreTerm&) {
  throw InternalError("not built yet: Typechecker::infer_name");
}
TcResult<Ity> value_occurrence(const Tcx&, int, const TcEnv&, const CoreTerm&, const CoreTerm&, bool, Sym,
                               const OccurrenceResolution&) {
  throw InternalError("not built yet: Typechecker::value_occurrence");
}
TcResult<Unit> subsume_meet(const Tcx&, const Span&, int, bool, const Ity&, const Ity&) {
  throw InternalError("not built yet: Typechecker::subsume_meet");
}
// With no result to inspect, a silent return would look like a recorded type; the exception rules
// that out.
void record_joined(const Tcx&, const CoreTerm&, const Ity&, const std::vector<CoreTerm>&) {
  throw InternalError("not built yet: Typechecker::record_joined");
}
void record_spine_types(const Tcx&, const CoreTerm&, const std::vector<CoreTerm>&, const Ity&) {
  throw InternalError("not built yet: Typechecker::record_spine_types");
}
void record_ite_spine(const Tcx&, const CoreTerm&, const CoreTerm&, const CoreTerm&, const Ity&) {
  throw InternalError("not built yet: Typechecker::record_ite_spine");
}
std::vector<CoreTerm> spine_apps(const CoreTerm&) { throw InternalError("not built yet: Typechecker::spine_apps"); }
void record_definition_links(const Tcx&, const CoreTerm&, const CoreTerm&, const Ity&) {
  throw InternalError("not built yet: Typechecker::record_definition_links");
}
SplitResolutions split_resolutions(const std::vector<DictHoleRecord>&) {
  throw InternalError("not built yet: Typechecker::split_resolutions");
}
std::vector<int64_t> original_instance_holes(const std::vector<DictHoleRecord>&) {
  throw InternalError("not built yet: Typechecker::original_instance_holes");
}
// Throws whatever number is asked about, so std::nullopt is not an answer callers get from it.
std::optional<Sym> tdnr_resolution_at(const TypingSideTables&, int64_t) {
  throw InternalError("not built yet: Typechecker::tdnr_resolution_at");
}
std::optional<std::string> type_at_query(const TypingSideTables&, int64_t) {
  throw InternalError("not built yet: Typechecker::type_at_query");
}
std::vector<std::tuple<int64_t, int64_t, std::string>> type_at_dump(const TypingSideTables&) {
  throw InternalError("not built yet: Typechecker::type_at_dump");
}

}  // namespace Typechecker
}  // namespace zorv
