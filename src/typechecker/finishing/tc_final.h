// The last steps of a check, shared by the files that build them: stamping the recorded
// types into the program, the laziness coercion, and the self-read warnings.
#pragma once

#include <unordered_set>
#include <utility>
#include <vector>

#include "typechecker/checking/checker.h"

namespace zorv::Typechecker {

// ---- stamping ----------------------------------------------------------------------------
// The two steps of the stamping walk, on one node (a check takes both in the first walk of
// the laziness coercion, in pre-order: a node's spine is looked at before any node below it
// is rewritten).
// Adds the number of the dictionary hole the node passes straight to a Prelude function.
void note_escaping_hole(std::unordered_set<int64_t>& table, const CoreTerm& node);
// A known name becomes a variable: bare inside the Prelude, "Prelude."-qualified elsewhere.
void write_known_ref(const Tcx& ctx, const CoreTerm& node);
// A node's Core type (zonk_stamped), a computation with no effect left shown as pure.
CoreType stamp(Zonk_memo& memo, const Tcx& ctx, const Ity& type);
// An unannotated lambda whose parameter is lazy gets that type as annotation.
void stamp_lazy_param(const CoreTerm& node);
// The records of the dictionary holes, `prelude_argument` left to the stamping walk. The
// context's hole table is emptied on the way (unless associated effects are in play): nothing
// reads it after the records.
std::vector<DictHoleRecord> dict_hole_records(const Tcx& ctx);
namespace tc_stamp_detail {
// The positions of the records grouped by the region of memory their node lies in, regions in
// address order; stable.
std::vector<uint32_t> in_memory_order(const InferredLog& recorded);
}  // namespace tc_stamp_detail
// Converts ahead the types of the nodes and joins recorded since the last call that are
// closed (see zonk_stamped_closed), while they are still in cache: called when a top-level
// group is done. The stamping writes them into their nodes with the others, in the same order.
void convert_closed_types(const Tcx& ctx);
// Called when a top-level group is done: the node types and dictionary-hole obligations
// recorded since the last call let go of the links they reach (see without_links). What they
// mean is unchanged; the cells only they held are freed (a long program's metavariables,
// bound long ago, were most of its inference types). When the caller reads no node types,
// the group's own go instead. Not inside a trial, which may unwind the links, nor while
// something queued may still explain the group from its cells: the records wait for the
// next group then.
void release_finished_group(const Tcx& ctx);
// Every stamping step but the walk: the hole records first, then the recorded node types,
// the joined nodes, the node copies and the lazy parameters. Answers the records.
std::vector<DictHoleRecord> stamp_types(const Tcx& ctx);

// ---- laziness coercion ---------------------------------------------------------------------
// LetRec and LetTop nodes in the order of a walk, each with whether it stood as the term of a
// do-block statement when met.
using Met_groups = std::vector<std::pair<CoreTerm, bool>>;
// Inserts the Delay and Force nodes each position needs. With `lint`, the typer-invariant
// checks run and their failures throw InternalError. With `escaping`, its first walk (which
// goes through every node) is the stamping walk as well, the escaping holes added there.
// With `groups`, the groups its walk meets are noted there, before any is wrapped in a Delay
// or a Force. With `escaping` and `met_do_block`, whether that first walk met a do-block is
// set there.
void coerce_laziness(const Tcx& ctx, const CoreTerm& program, bool lint,
                     std::unordered_set<int64_t>* escaping = nullptr, Met_groups* groups = nullptr,
                     bool* met_do_block = nullptr);

}  // namespace zorv::Typechecker
