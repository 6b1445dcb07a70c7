// Constructors and patterns in the inference engine: which declaration a written
// constructor names, the diagnostics around literals, arities and hidden constructors,
// the typing of patterns (with deferred homonyms), partial constructor applications and
// list literals that build other containers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/core_term.h"
#include "core/env.h"
#include "inference_types/origin.h"
#include "surface/big_int.h"
#include "typechecker/engine/engine.h"

namespace zorv {

// What evicted a value name (an import or a redefinition): the name reported as "type".
struct Eviction {
  Sym by;
};

// The answer of constructor resolution.
namespace Con_res {
struct NoCandidate {};
// The record where the data environment holds it (valid for the whole check), or the
// record's own copy when it was narrowed among copies.
struct Resolved {
  const ConstructorInfo* record = nullptr;
  std::optional<ConstructorInfo> own = std::nullopt;
  const ConstructorInfo& con() const { return own ? *own : *record; }
};
struct Ambiguous { std::vector<ConstructorInfo> cands; };  // two or more
}  // namespace Con_res
using ConResolution = std::variant<Con_res::NoCandidate, Con_res::Resolved, Con_res::Ambiguous>;

// Every homonym of a called name rejects the same thing: argument `pos` (from 1) of that
// type, or the call's result type.
namespace Rejections {
struct Arg { int pos = 0; Ity type; };
struct Result { Ity type; };
}  // namespace Rejections
using Rejection = std::variant<Rejections::Arg, Rejections::Result>;

// A constructor pattern whose homonyms could not be told apart yet.
struct PendingConPat {
  Span span;
  Sym name;                              // as written
  std::vector<ConstructorInfo> cands;    // when it was deferred
  std::vector<Ity> sub_types;            // one fresh type per sub-pattern
  Ity scrutinee;
  CorePattern pattern;
  std::vector<CorePattern> subs;
};

// One arm of a case prepared for typing against its columns.
struct PatRow {
  std::vector<CorePattern> patterns;  // one per scrutinee
  CoreTerm body;
  Span span;
};

// One scrutinee of a case: its type and why its patterns are expected to have it.
struct PatColumn {
  Ity type;
  ExpectOrigin origin;
};

// The numeric family of a scrutinee type, for integer and decimal literal patterns.
enum class NumPatForm : uint8_t { NatForm, IntForm, DoubleForm };

// A pattern's bindings, left to right.
using PatBindings = std::vector<std::pair<Sym, Scheme>>;

namespace Typechecker {

// ---- literals, arity, hidden constructors ----------------------------------------------
void warn_if_deprecated(const Tcx& ctx, const TcEnv& scope, Sym written, const Span& span);
// (literal span, value) of an elaborated integer literal: (f ?dict) n.
std::optional<std::pair<Span, Big_int>> as_fromnat_lit(const CoreTerm& t);
// The head of a function term under its applications to dictionary holes.
CoreTerm negate_head(const CoreTerm& f);
// (literal span, magnitude) of a negation applied to an elaborated integer literal.
std::optional<std::pair<Span, Big_int>> as_negated_lit(const std::function<bool(const CoreTerm&)>& is_negate,
                                                       const CoreTerm& t);
TcResult<Unit> fixed_lit_range_check(const Span& span, std::string_view type_name, bool is_signed, int width,
                                     const Big_int& value);
// The "too_many_arguments" error (one diagnostic); a regrouping edit is attached when the
// surplus arguments start with a name the test accepts and everything fits on one line.
using FunctionNameTest = std::function<bool(std::string_view)>;
Diagnostics too_many_arguments_error(const std::optional<FunctionNameTest>& is_fn, const Span& span,
                                     std::string_view name, int expected, int given, const CoreTerm& head,
                                     const std::vector<CoreTerm>& args);
std::optional<Diagnostics> evicted_value_error(const Tcx& ctx, const DataEnv& env, const Span& span, Sym written);
// (owner type, home module) when every declaration of the name belongs to an opaque type
// hidden here.
std::optional<std::pair<Sym, Sym>> opaque_hidden_constructor(const Tcx& ctx, Sym written);
Diagnostics opaque_constructor_hidden_error(const Span& span, std::string_view name, Sym owner, Sym module);

// ---- constructor resolution ------------------------------------------------------------
// The candidate declarations of a written name (bare, qualified, or a Con_key), newest
// first per owner; with `reach`, only those whose owner is reachable from the span's file
// (from the current unit for the empty span).
std::vector<ConstructorInfo> con_infos_inner(const Span& span, bool reach, const Tcx& ctx, Sym name);
// The same candidates in place in the data environment (valid while it is unchanged), for
// the callers that only look at them. The list is the check's own, kept for the rest of it.
const std::vector<const ConstructorInfo*>& con_records(const Span& span, bool reach, const Tcx& ctx, Sym name);
std::vector<ConstructorInfo> con_infos(const Tcx& ctx, Sym name, const Span& span = Span::none, bool reach = true);
bool con_qualifier_matches(const Tcx& ctx, std::string_view qualifier, Sym owner, const Span& span = Span::none);
bool con_hidden_owner(const Span& span, Sym written, const ConstructorInfo& con);
std::vector<ConstructorInfo> con_candidates_that_fit(const Tcx& ctx, int level, std::optional<int> arity,
                                                     const std::optional<std::vector<Ity>>& args,
                                                     const std::optional<Ity>& expected,
                                                     const std::vector<ConstructorInfo>& cands);
std::vector<ConstructorInfo> con_nearest(const Span& span, const std::vector<ConstructorInfo>& cands);
ConResolution resolve_con_by(const Tcx& ctx, int level, Sym name, const Ity& expected,
                             const Span& span = Span::none);
// The single resolved declaration, or none.
std::optional<ConstructorInfo> resolve_con_by_inner(const Span& span, const Tcx& ctx, int level, Sym name,
                                                    const Ity& expected);
Sym strip_con_qualifier(const Tcx& ctx, Sym name);
void normalise_con_term(const Tcx& ctx, const CoreTerm& term, Sym name, const std::vector<CoreTerm>& args);
void normalise_con_pat(const Tcx& ctx, const CorePattern& pat, Sym name, const std::vector<CorePattern>& subs);
bool con_is_gadt(const ConstructorInfo& con);
bool scrut_type_is_gadt(const Tcx& ctx, const Ity& scrutinee);
bool con_pat_shape_fits(const ConstructorInfo& con, int subs);
Diagnostics con_pat_shape_error(const Span& span, Sym written, const ConstructorInfo& con, int subs);
std::optional<Diagnostics> hidden_con_error(const Span& span, Sym written);
std::optional<Diagnostics> out_of_reach_con_error(const Span& span, Sym written,
                                                  const std::vector<ConstructorInfo>& cands);
std::optional<Rejection> unanimous_rejection(const Tcx& ctx, const std::vector<Ity>& cand_types,
                                             const Ity& call_type);
// Whether t holds no lazy, function, polymorphic or computation type. With the context, a
// linked cell the last binding's occurs walk went through is answered from that walk.
bool first_order_ity(const Ity& t, const Tcx* ctx = nullptr);

// ---- pattern typing --------------------------------------------------------------------
TcResult<PatBindings> pat_infer(const Tcx& ctx, int level, const CorePattern& pat, const Ity& scrutinee);
TcResult<PatBindings> pat_infer_row(const Tcx& ctx, int level, const std::vector<PatColumn>& columns,
                                    const PatRow& row);
PatRow row_of_branch(const CaseArm& arm);
PatRow row_of_mbranch(const CaseRow& row);
PatColumn column_of(const Tcx& ctx, const CoreTerm& scrutinee, const Ity& type);
// Cases the user wrote or the equations of a definition built get redundancy reports.
bool report_redundancy_of(CaseOrigin origin);
// Resolves deferred constructor patterns (oldest first) to a fixpoint.
TcResult<Unit> drain_pending_pat_cons(const Tcx& ctx, int level,
                                      const std::vector<std::shared_ptr<PendingConPat>>& pending);
bool con_pat_deferrable(const Tcx& ctx, const Ity& scrutinee, const std::vector<ConstructorInfo>& cands);
std::optional<NumPatForm> num_pat_form_of(const Ity& t);
PatDesc normalize_overloaded_pat(const Ity& scrutinee, const PatDesc& shape);
bool carries_literal_instance(const Tcx& ctx, Sym iface, const Ity& t);
CorePattern ghost_pat(const PatDesc& shape);
void record_head_of_app(const Tcx& ctx, const CoreTerm& app, const Ity& result);

// ---- constructor saturation and list literals ------------------------------------------
bool con_may_be_undersaturated(const Tcx& ctx, Sym name, int given, const Span& span = Span::none);
// (the candidate, number of missing arguments).
std::optional<std::pair<ConstructorInfo, int>> resolve_con_saturation(const Tcx& ctx, int level, Sym name, int given,
                                                                      const Ity& expected,
                                                                      const Span& span = Span::none);
void eta_expand_con(const CoreTerm& term, Sym name, const std::vector<CoreTerm>& args, int missing);
std::optional<std::vector<CoreTerm>> list_literal_elements(const CoreTerm& t);
bool owns_list_cons(const Tcx& ctx, Sym type_name, const Span& span = Span::none);
CoreKind list_literal_adapter(const Tcx& ctx, const Span& span, const CoreTerm& literal);
bool is_list_adapter(const Tcx& ctx, const CoreTerm& t);

}  // namespace Typechecker
}  // namespace zorv
