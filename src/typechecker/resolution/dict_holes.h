// Dictionary holes: their numbering and registration in the context, reservation for
// undecided callees, placement at the head of applications, matching against local
// evidence, snapshots; the dictionary parameters of function types; and the defaulting of
// literal containers and numeric variables that the final passes run.
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "typechecker/engine/schemes.h"

namespace zorv {

// The live set's version and the log at one moment; later registrations leave it as it was.
struct DictHoleSnapshot {
  Dict_hole_table::Version live = 0;
  size_t logged = 0;  // the length of the log
};

namespace Typechecker {

Ity register_dict_hole(const Tcx& ctx, int level, int64_t n, const Span& span);
std::vector<int64_t> reserve_dict_holes(const Tcx& ctx, int level, const Span& span, int count);
void release_dict_hole(const Tcx& ctx, int64_t n);
CoreTerm dict_hole_term(const Span& span, int64_t n);
bool is_dict_hole_term(const CoreTerm& t);
std::vector<CoreTerm> leading_dict_holes(const std::vector<CoreTerm>& args);
std::optional<Sym> named_occurrence(const CoreTerm& t);

// (the term now standing for the callee, the node rewritten in place if any)
std::pair<CoreTerm, std::optional<CoreTerm>> set_head_holes(const CoreTerm& app, const CoreTerm& head,
                                                            const std::vector<CoreTerm>& holes);
void type_dict_holes(const Tcx& ctx, int level, const Span& span, const std::vector<CoreTerm>& holes,
                     const std::vector<Ity>& params);
std::pair<CoreTerm, std::vector<CoreTerm>> place_reserved_holes(const Tcx& ctx, const CoreTerm& app,
                                                                const CoreTerm& head,
                                                                const std::vector<int64_t>& reserved, int arity);

bool same_type_var(const Ity& a, const Ity& b);
std::optional<LocalEvidence> resolve_hole_by_evidence(const Tcx& ctx, int64_t n, const Rc<Ity_ref>& ref);
// The same, for a hole whose local evidence at its registration is `evidence` (null: none noted).
std::optional<LocalEvidence> matching_evidence(const Rc<Ity_ref>& ref, const PList<LocalEvidence>* evidence);
DictHoleSnapshot dict_hole_ids(const Tcx& ctx);
std::vector<std::pair<int64_t, Rc<Ity_ref>>> new_dict_holes_since(const Tcx& ctx, const DictHoleSnapshot& snap);
bool blocking_new_dict_holes(const Tcx& ctx, const DictHoleSnapshot& snap);
void note_unsigned_binder_holes(const Tcx& ctx, const DictHoleSnapshot& snap, Sym name, const Ity& t);

bool is_dict_ity(const Ity& t);
int dict_arity(const Ity& t);
std::vector<Ity> take_params(int n, const Ity& t);
Ity drop_arrows(int n, const Ity& t);
Ity mk_arrows(const std::vector<Ity>& params, const Ity& result);
std::optional<int> value_arity_if_concrete(const Ity& t);
bool returns_dict(const Ity& t);
CoreTerm spine_head(const CoreTerm& t);
// Whether the term builds a dictionary (a local instance): its head is a variable whose
// directly visible binding has a type that returns one.
bool built_evidence(const Tcx& ctx, const TcEnv& env, const CoreTerm& t);

// ---- defaulting ------------------------------------------------------------------------
using CellFilter = std::function<bool(const TypeCell&)>;
using NumericObligation = std::pair<Sym, std::vector<Ity>>;
std::optional<Ity> container_default_of_site(const IsListSite& site);
bool pin_free_container(const CellFilter& accept, const Tcx& ctx, const Ity& t, const Ity& container);
bool default_stuck_containers(const CellFilter& accept, const Tcx& ctx);
std::vector<NumericObligation> numeric_obligations(const Tcx& ctx);
std::optional<TypeCell> numeric_var_of(const Ity& t);
// The first matching rule for the variable: FromDecimal gives Double; AdditiveGroup gives Int;
// being the exponent of Pow gives Nat; FromNat, Additive or Multiplicative give Int.
std::optional<Ity> numeric_default_in(const std::vector<NumericObligation>& obligations, const TypeCell& cell);
// Every variable the obligations' arguments mention, in the order of first mention, with its
// default as numeric_default_in gives it.
std::vector<std::pair<TypeCell, std::optional<Ity>>> numeric_defaults(
    const std::vector<NumericObligation>& obligations);

}  // namespace Typechecker
}  // namespace zorv
