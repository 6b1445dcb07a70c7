// Let-polymorphism and the conversions around it: instantiation and generalisation of
// schemes, written Core types made inference types, constructor instantiation, and the
// enclosing-row frames and undecided list-literal sites that generalisation must respect.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "inference_types/origin.h"
#include "typechecker/engine/engine.h"
#include "typechecker/resolution/name_visibility.h"

namespace zorv {

// A constructor occurrence whose owner type was not decided on the spot: the argument types
// gathered so far and the metavariable standing for the occurrence's type (the two fields
// generalisation reads), with what the deferred resolution needs to decide it later.
struct PendingCon {
  std::vector<Ity> args;
  Ity occurrence;
  Span span;
  Sym name;                                  // as written
  std::vector<ConstructorInfo> candidates;   // one per owner type
  CoreTerm node;                             // the Con node
  std::vector<bool> forward_args;            // per argument: a forward-bound variable
};

// An application (or bare occurrence) of an overloaded name whose resolution was deferred:
// the inferred value-argument types and the result metavariable, as for PendingCon, with
// the rest of the call as it stood when it was queued.
struct PendingApplication {
  std::vector<Ity> args;
  Ity occurrence;
  Span head_span;
  Sym name;                                  // as written
  std::vector<Candidate> candidates;
  std::vector<int64_t> hole_ids;             // existing leading holes first, then reserved ones
  std::string scope;                         // the context's current unit at that moment
  Span node_span;
  PList<ExpectOrigin> origins;
  CoreTerm head;
  std::vector<CoreTerm> value_args;
  TcEnv env;
  CoreTerm node;
  std::vector<CoreTerm> spine;               // the App nodes of the spine, innermost first
};

// An enclosing effect row (absent: none declared) and whether the frame starts a definition.
struct EnclosingFrame {
  std::optional<Irow> row;
  bool in_definition = false;
};

// A list literal whose container type is decided after the surrounding code is typed.
struct IsListSite {
  Span span;
  Ity ty;
  bool may_be_statement = false;
  bool bare = false;  // the only field that changes after registration
  std::optional<Irow> site_row;
  bool site_in_definition = false;
  // The caller's value with the local evidence in force at registration.
  std::optional<std::pair<CoreTerm, PList<LocalEvidence>>> payload;
};

namespace Typechecker {

// ---- enclosing rows, definition barriers, literal sites -------------------------------
template <typename F>
auto push_enclosing(const Tcx& ctx, EnclosingFrame frame, F&& f) {
  // Only the innermost frame is ever read: it stays here, in this call's frame.
  Restore<const EnclosingFrame*> saved(ctx->enclosing_frame, &frame);
  return f();
}
template <typename F>
auto with_enclosing_row(const Tcx& ctx, std::optional<Irow> row, F&& f) {
  return push_enclosing(ctx, EnclosingFrame{std::move(row), false}, std::forward<F>(f));
}
template <typename F>
auto with_definition_barrier(const Tcx& ctx, std::optional<Irow> declared, F&& f) {
  bool barrier = !declared.has_value();
  return push_enclosing(ctx, EnclosingFrame{std::move(declared), barrier}, std::forward<F>(f));
}
std::optional<Irow> current_enclosing_row(const Tcx& ctx);
bool current_in_definition(const Tcx& ctx);
std::optional<Irow> declared_row_of(const Ity& t);
void register_islist_site(const std::optional<CoreTerm>& value, const Tcx& ctx, const Span& span, const Ity& ty,
                          bool may_be_statement);
void mark_islist_stmt_bare(const Tcx& ctx, const Span& span);
void mark_executed_literal(const Tcx& ctx, const CoreTerm& t);
// Notes that `copy` takes the kind of `source` (in node_copies and its index by source).
void note_node_copy(const Tcx& ctx, const CoreTerm& copy, const CoreTerm& source);
void propagate_node_copies(const Tcx& ctx, const CoreTerm& node);
// Brings the context's index of list sites (open sites, spans) up to date with list_sites.
void sync_list_sites(const Tcx& ctx);

// ---- instantiation and generalisation --------------------------------------------------
Ity instantiate(const Tcx& ctx, int level, const Scheme& s);
Scheme generalize(const Tcx& ctx, int level, const Ity& t);
Scheme mono_at(const Tcx& ctx, int level, const Ity& t);
void lower_levels(int level, const Ity& t);
void close_binders(const Tcx& ctx, int level);
std::vector<Ity> pending_owned_types(const Tcx& ctx);
OrderedSet<int> weak_var_ids(const Tcx& ctx);
std::vector<TypeCell> binders_held_by_pending(const Tcx& ctx, const std::vector<TypeCell>& candidates);
std::vector<TypeCell> pending_result_refs(const Tcx& ctx);
bool is_pending_result(const Tcx& ctx, const TypeCell& cell);
std::vector<Sym> free_tvars(const CoreType& t);
std::vector<Sym> free_row_vars(const CoreType& t);

// ---- Core types to inference types -----------------------------------------------------
using TyVarEnv = std::vector<std::pair<Sym, Ity>>;   // first entry wins
using RowVarEnv = std::vector<std::pair<Sym, Irow>>;
using RowGroups = std::vector<std::vector<Sym>>;
Ity core_ty_to_ity_with_vars(const TyVarEnv& tvars, const RowVarEnv& rows, const CoreType& t);
Ity core_ty_to_ity(const Tcx& ctx, int level, const CoreType& t);
RowVarEnv fresh_row_env(const Tcx& ctx, int level, const RowVarEnv& given, const CoreType& t);
RowGroups row_var_groups(const std::vector<Sym>& exclude, const CoreType& t);
std::vector<TypeCell> free_metas(const Ity& t);
// Appends free_metas(t) to out, in the same order, without a vector of its own.
void append_free_metas(const Ity& t, std::vector<TypeCell>& out);
// The ids of the unbound metavariables the types reach, each linked cell met gone through once.
OrderedSet<int> free_meta_ids(const std::vector<Ity>& types);
// Whether t holds no cell at all, bound or not (no type or row variable): then it never will,
// and never has a metavariable.
bool ity_frozen(const Ity& t);
std::vector<Sym> skolem_names_in(const CoreType& t);
Ity inst_rho(const Tcx& ctx, int level, const Ity& t);
std::pair<std::vector<Sym>, Ity> skolemise_forall(const Tcx& ctx, const Ity& t);

// ---- constructors ----------------------------------------------------------------------
// (field types, hidden leading fields first; result type).
std::pair<std::vector<Ity>, Ity> instantiate_con(bool pattern, const Tcx& ctx, int level,
                                                 const ConstructorInfo& con);
std::optional<Sym> type_head(const Ity& t);

}  // namespace Typechecker
}  // namespace zorv
