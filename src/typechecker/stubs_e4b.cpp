// Placeholders for the constructor and pattern operations not written yet.
#include "support/failure.h"
#include "typechecker/constructors.h"

namespace zorv::Typechecker {

// Bodies for the constructor, pattern and list-literal operations, all made from one macro that
// throws an InternalError naming the operation. The throw is expanded inside each function, so the
// compiler sees that control does not reach the closing brace and no return value is needed. The
// argument must be a string literal, since it is joined to the prefix by placing two literals side
// by side: "con_infos" gives "not built yet: Typechecker::con_infos". The macro leaves out the
// semicolon, which each use supplies, and it is undefined again after the last body.
#define ZORV_E4B_STUB(name) throw InternalError("not built yet: Typechecker::" name)

void warn_if_deprecated(const Tcx&, const TcEnv&, Sym, const Span&) { ZORV_E4B_STUB("warn_if_deprecated"); }
// Throws for every term, literal or not, so callers cannot use this as a test that falls through
// to other handling.
std::optional<std::pair<Span, Big_int>> as_fromnat_lit(const CoreTerm&) { ZORV_E4B_STUB("as_fromnat_lit"); }
CoreTerm negate_head(const CoreTerm&) { ZORV_E4B_STUB("negate_head"); }
std::optional<std::pair<Span, Big_int>> as_negated_lit(const std::function<bool(const CoreTerm&)>&, const CoreTerm&) {
  ZORV_E4B_STUB("as_negated_lit");
}
// The exception goes past the TcResult: a caller that inspects the returned result for an error is
// unwound before it has one to look at.
TcResult<Unit> fixed_lit_range_check(const Span&, std::string_view, bool, int, const Big_int&) {
  ZORV_E4B_STUB("fixed_lit_range_check");
}
Diagnostics too_many_arguments_error(const std::optional<FunctionNameTest>&, const Span&, std::string_view, int, int,
                                     const CoreTerm&, const std::vector<CoreTerm>&) {
  ZORV_E4B_STUB("too_many_arguments_error");
}
std::optional<Diagnostics> evicted_value_error(const Tcx&, const DataEnv&, const Span&, Sym) {
  ZORV_E4B_STUB("evicted_value_error");
}
std::optional<std::pair<Sym, Sym>> opaque_hidden_constructor(const Tcx&, Sym) {
  ZORV_E4B_STUB("opaque_hidden_constructor");
}
Diagnostics opaque_constructor_hidden_error(const Span&, std::string_view, Sym, Sym) {
  ZORV_E4B_STUB("opaque_constructor_hidden_error");
}

// Takes the span and the flag ahead of the context, where con_infos takes them last; the two
// signatures are easily mixed up when adding a call.
std::vector<ConstructorInfo> con_infos_inner(const Span&, bool, const Tcx&, Sym) { ZORV_E4B_STUB("con_infos_inner"); }
std::vector<ConstructorInfo> con_infos(const Tcx&, Sym, const Span&, bool) { ZORV_E4B_STUB("con_infos"); }
bool con_qualifier_matches(const Tcx&, std::string_view, Sym, const Span&) { ZORV_E4B_STUB("con_qualifier_matches"); }
bool con_hidden_owner(const Span&, Sym, const ConstructorInfo&) { ZORV_E4B_STUB("con_hidden_owner"); }
std::vector<ConstructorInfo> con_candidates_that_fit(const Tcx&, int, std::optional<int>,
                                                     const std::optional<std::vector<Ity>>&, const std::optional<Ity>&,
                                                     const std::vector<ConstructorInfo>&) {
  ZORV_E4B_STUB("con_candidates_that_fit");
}
std::vector<ConstructorInfo> con_nearest(const Span&, const std::vector<ConstructorInfo>&) {
  ZORV_E4B_STUB("con_nearest");
}
ConResolution resolve_con_by(const Tcx&, int, Sym, const Ity&, const Span&) { ZORV_E4B_STUB("resolve_con_by"); }
// resolve_con_by does not go through this one: each throws on its own, so the name in the message
// is the one that was called.
std::optional<ConstructorInfo> resolve_con_by_inner(const Span&, const Tcx&, int, Sym, const Ity&) {
  ZORV_E4B_STUB("resolve_con_by_inner");
}
Sym strip_con_qualifier(const Tcx&, Sym) { ZORV_E4B_STUB("strip_con_qualifier"); }
// Returns nothing, so the throw is the only sign that the term was left as it was; an empty body
// would let checking go on with an unchanged term.
void normalise_con_term(const Tcx&, const CoreTerm&, Sym, const std::vector<CoreTerm>&) {
  ZORV_E4B_STUB("normalise_con_term");
}
void normalise_con_pat(const Tcx&, const CorePattern&, Sym, const std::vector<CorePattern>&) {
  ZORV_E4B_STUB("normalise_con_pat");
}
bool con_is_gadt(const ConstructorInfo&) { ZORV_E4B_STUB("con_is_gadt"); }
bool scrut_type_is_gadt(const Tcx&, const Ity&) { ZORV_E4B_STUB("scrut_type_is_gadt"); }
bool con_pat_shape_fits(const ConstructorInfo&, int) { ZORV_E4B_STUB("con_pat_shape_fits"); }
Diagnostics con_pat_shape_error(const Span&, Sym, const ConstructorInfo&, int) { ZORV_E4B_STUB("con_pat_shape_error"); }
std::optional<Diagnostics> hidden_con_error(const Span&, Sym) { ZORV_E4B_STUB("hidden_con_error"); }
std::optional<Diagnostics> out_of_reach_con_error(const Span&, Sym, const std::vector<ConstructorInfo>&) {
  ZORV_E4B_STUB("out_of_reach_con_error");
}
std::optional<Rejection> unanimous_rejection(const Tcx&, const std::vector<Ity>&, const Ity&) {
  ZORV_E4B_STUB("unanimous_rejection");
}
bool first_order_ity(const Ity&) { ZORV_E4B_STUB("first_order_ity"); }

TcResult<PatBindings> pat_infer(const Tcx&, int, const CorePattern&, const Ity&) { ZORV_E4B_STUB("pat_infer"); }
TcResult<PatBindings> pat_infer_row(const Tcx&, int, const std::vector<PatColumn>&, const PatRow&) {
  ZORV_E4B_STUB("pat_infer_row");
}
// Together with row_of_mbranch this is declared to yield the PatRow that pat_infer_row takes, one
// from a CaseArm and the other from a CaseRow.
PatRow row_of_branch(const CaseArm&) { ZORV_E4B_STUB("row_of_branch"); }
PatRow row_of_mbranch(const CaseRow&) { ZORV_E4B_STUB("row_of_mbranch"); }
PatColumn column_of(const Tcx&, const CoreTerm&, const Ity&) { ZORV_E4B_STUB("column_of"); }
bool report_redundancy_of(CaseOrigin) { ZORV_E4B_STUB("report_redundancy_of"); }
// Throws even for an empty list. The shared entries are not touched, so each stays in the state
// its owners left it.
TcResult<Unit> drain_pending_pat_cons(const Tcx&, int, const std::vector<std::shared_ptr<PendingConPat>>&) {
  ZORV_E4B_STUB("drain_pending_pat_cons");
}
bool con_pat_deferrable(const Tcx&, const Ity&, const std::vector<ConstructorInfo>&) {
  ZORV_E4B_STUB("con_pat_deferrable");
}
std::optional<NumPatForm> num_pat_form_of(const Ity&) { ZORV_E4B_STUB("num_pat_form_of"); }
PatDesc normalize_overloaded_pat(const Ity&, const PatDesc&) { ZORV_E4B_STUB("normalize_overloaded_pat"); }
bool carries_literal_instance(const Tcx&, Sym, const Ity&) { ZORV_E4B_STUB("carries_literal_instance"); }
CorePattern ghost_pat(const PatDesc&) { ZORV_E4B_STUB("ghost_pat"); }
void record_head_of_app(const Tcx&, const CoreTerm&, const Ity&) { ZORV_E4B_STUB("record_head_of_app"); }

// A bool can carry only yes or no; the exception keeps a failed question from being read as
// either.
bool con_may_be_undersaturated(const Tcx&, Sym, int, const Span&) { ZORV_E4B_STUB("con_may_be_undersaturated"); }
std::optional<std::pair<ConstructorInfo, int>> resolve_con_saturation(const Tcx&, int, Sym, int, const Ity&,
                                                                      const Span&) {
  ZORV_E4B_STUB("resolve_con_saturation");
}
void eta_expand_con(const CoreTerm&, Sym, const std::vector<CoreTerm>&, int) { ZORV_E4B_STUB("eta_expand_con"); }
std::optional<std::vector<CoreTerm>> list_literal_elements(const CoreTerm&) { ZORV_E4B_STUB("list_literal_elements"); }
bool owns_list_cons(const Tcx&, Sym, const Span&) { ZORV_E4B_STUB("owns_list_cons"); }
CoreKind list_literal_adapter(const Tcx&, const Span&, const CoreTerm&) { ZORV_E4B_STUB("list_literal_adapter"); }
bool is_list_adapter(const Tcx&, const CoreTerm&) { ZORV_E4B_STUB("is_list_adapter"); }

#undef ZORV_E4B_STUB

}  // namespace zorv::Typechecker
