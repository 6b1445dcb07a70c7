// The last steps of a check, shared by the files that build them: stamping the recorded
// types into the program, the laziness coercion, and the self-read warnings.
#pragma once

#include <unordered_set>
#include <vector>

#include "typechecker/checker.h"

namespace zorv::Typechecker {

// ---- stamping ----------------------------------------------------------------------------
// The next two, each alone over a program; stamp_program does both in one walk.
// Adds the numbers of the dictionary holes passed straight to a Prelude function.
void escape_holes(std::unordered_set<int64_t>& table, const CoreTerm& program);
// Known names become variables: bare inside the Prelude, "Prelude."-qualified elsewhere.
void write_known_refs(const Tcx& ctx, const CoreTerm& program);
// A node's Core type (zonk_stamped), a computation with no effect left shown as pure.
CoreType stamp(Zonk_memo& memo, const Tcx& ctx, const Ity& type);
// An unannotated lambda whose parameter is lazy gets that type as annotation.
void stamp_lazy_param(const CoreTerm& node);
std::vector<DictHoleRecord> dict_hole_records(const Tcx& ctx, const std::unordered_set<int64_t>& escaping);
// Every stamping step in order; answers the dictionary-hole records.
std::vector<DictHoleRecord> stamp_program(const Tcx& ctx, const CoreTerm& program);

// ---- laziness coercion ---------------------------------------------------------------------
// Inserts the Delay and Force nodes each position needs. With `lint`, the typer-invariant
// checks run and their failures throw InternalError.
void coerce_laziness(const Tcx& ctx, const CoreTerm& program, bool lint);

}  // namespace zorv::Typechecker
