// Tcx: the typing context of one type-checking call. The tables and cells live in one
// shared state object; a Tcx value is a small handle to it plus the scoped fields, so a
// scoped copy (a new unit, a signature's type variables) costs a few words and shares
// every table and cell with the context it was made from.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/known_names.h"
#include "common/span.h"
#include "core/core_term.h"
#include "core/env.h"
#include "errors/diagnostic.h"
#include "inference_types/ity.h"
#include "support/ordered_map.h"
#include "support/plist.h"
#include "support/rc.h"
#include "support/result.h"
#include "support/sym.h"
#include "typechecker/explanations/hole_set.h"
#include "typechecker/resolution/dict_hole_table.h"

namespace zorv {

namespace Typechecker {
struct Zonk_shares;
struct Exhaust_signatures;
struct Con_records_memo;
}

// Membership tables; kept in insertion order like every table whose contents may be listed.
template <typename K, typename Hash = std::hash<K>>
using OrderedSet = OrderedMap<K, Unit, Hash>;
using SpanSet = OrderedMap<Span, Unit, Span_key_hash>;

using Diagnostics = std::vector<Diagnostic>;
// The result of every fallible engine operation.
template <typename T>
using TcResult = Result<T, Diagnostics>;

// An environment: (name, scheme) pairs, innermost first.
using TcEnv = PList<std::pair<Sym, Scheme>>;

// Variance of a data-type parameter, in declared order.
enum class Variance : uint8_t { Phantom, Covariant, Contravariant, Invariant };

// A pending associated-type application replaced by a fresh metavariable.
struct FamilyHole {
  Sym family;
  Sym iface;
  std::vector<Ity> args;
  Ity hole;
  Span span;
  // Set when a reduction found no instance: the metavariables of `args` that were unbound
  // then. Matching reads nothing else that can change, so while all of them stay unbound a
  // new attempt would fail again.
  std::shared_ptr<const std::vector<TypeCell>> stuck_on = nullptr;
};

// The signature variable a skolem stands for.
struct SkolemBinder {
  Sym var;         // the written name
  Sym definition;  // the function whose signature declares it
  CoreType signature;
  int index = 0;   // its position among the signature's quantified variables
};

// The binder that opened a region.
struct RegionBinder {
  Sym owner;  // the callee, or "runMut"
  Span expectation;
  Span argument;
  bool fabricated = false;
};

struct TypedHole {
  std::string text;  // "?" or "?name"
  Ity type;
  std::vector<std::pair<Sym, Ity>> locals;
};

struct BindingOrigin {
  Span span;
  std::optional<Sym> head;
  Ity type;
};

// A node with the type inference gave it, to be stamped into it once the check is done.
// The record holds the inference type; once its top-level group is done, if that type is
// closed, the Core type it converts to instead (see convert_closed_types). A large program
// makes millions of records, so one word holds either, told apart by its low bit.
class InferredNode {
 public:
  InferredNode() = default;
  InferredNode(CoreTerm n, Ity t) : node(std::move(n)), word_(reinterpret_cast<uintptr_t>(t.leak())) {}
  InferredNode(const InferredNode& o) : node(o.node), word_(o.word_) {
    if (converted()) (void)CoreType(core_ptr()).leak();  // counts the copy
    else if (word_) (void)Ity(ity_ptr()).leak();
  }
  InferredNode(InferredNode&& o) noexcept : node(std::move(o.node)), word_(std::exchange(o.word_, 0)) {}
  InferredNode& operator=(InferredNode o) noexcept {
    node.swap(o.node);
    std::swap(word_, o.word_);
    return *this;
  }
  ~InferredNode() { let_go(); }

  CoreTerm node;

  // The inference type; null once converted.
  Ity type() const { return converted() ? Ity() : Ity(ity_ptr()); }
  const ItyNode* type_node() const { return converted() ? nullptr : ity_ptr(); }
  bool converted() const { return word_ & 1; }
  // The inference type gives way to the Core type it converted to.
  void convert(CoreType t) {
    let_go();
    word_ = reinterpret_cast<uintptr_t>(t.leak()) | 1;
  }
  // The Core type converted ahead, moved out; null when not converted.
  CoreType take_converted() {
    if (!converted()) return CoreType();
    return CoreType::adopt(core_ptr_and_forget());
  }

 private:
  const ItyNode* ity_ptr() const { return reinterpret_cast<const ItyNode*>(word_); }
  const TypeNode* core_ptr() const { return reinterpret_cast<const TypeNode*>(word_ & ~uintptr_t(1)); }
  const TypeNode* core_ptr_and_forget() {
    const TypeNode* p = core_ptr();
    word_ = 0;
    return p;
  }
  void let_go() {
    if (converted()) (void)CoreType::adopt(core_ptr_and_forget());
    else if (word_) (void)Ity::adopt(reinterpret_cast<const ItyNode*>(std::exchange(word_, 0)));
  }
  uintptr_t word_ = 0;  // an Ity, or a CoreType with the low bit set; each holds one count
};
static_assert(sizeof(InferredNode) == 16, "an inferred-node record is two words");

// The inferred-node records of a check. A deque, not a vector: a vector's block reaches tens of
// megabytes on a large program (25 MB at 40,000 lines), and each time it grew the records moved
// into a fresh block, every page of which the system must clear first (7 % of the check at
// 40,000 lines); a deque's blocks are small and come back from the allocator already mapped.
using InferredLog = std::deque<InferredNode>;

struct JoinedNode {
  CoreTerm node;
  Ity expected;
  std::vector<CoreTerm> parts;
  // The Core type the stamping gives the node (of the result, for a computation), converted
  // ahead when the join's top-level group was done if it was closed then; null otherwise.
  mutable CoreType stamped;
};

struct RowSubsumption {
  Ity type;
  Irow target;
  Span location;
};

struct SequenceFrame {
  PList<Ity> params;  // most recent first
  std::optional<Ity> result;
};

struct CaptureNote {
  Sym unit;
  Sym written;
  Sym winner;
};

// A signature as written: its text, its parameters, its result type and its variables.
struct DeclaredSig {
  std::string text;
  std::vector<std::pair<Span, std::string>> params;
  std::optional<std::pair<Span, std::string>> result;
  std::vector<Sym> type_vars;
};

// (file, start offset, stop offset) of a claim site.
struct ClaimKey {
  Sym file;
  int64_t start = 0;
  int64_t stop = 0;
  friend bool operator==(const ClaimKey&, const ClaimKey&) = default;
};
struct Claim_key_hash {
  size_t operator()(const ClaimKey& k) const noexcept {
    return (k.file.hash() * 1000003u) ^ std::hash<int64_t>()(k.start) ^ (std::hash<int64_t>()(k.stop) << 1);
  }
};

// An operator section as written: the whole section, its operator, its operand, and whether
// the operand stands before the operator.
struct SectionInfo {
  Span section;
  Span op;
  Span operand;
  bool left = false;
};

// An application operator occurrence: its name, and whether its left operand is the argument.
struct NotationOp {
  Sym name;
  bool reversed = false;
};

// Records owned by the operations that build them; the context only holds them.
struct Eviction;
struct PendingCon;
struct PendingApplication;
struct IsListSite;
struct EnclosingFrame;
struct ExpectOrigin;
struct Pending_origin;
struct ClaimSite;
struct Claim;
struct BindingNote;
struct Fixer;
struct PendingConPat;
struct ProbeResult;
struct DeferredRow;
struct ConFnNote;
struct CallPhoto;
struct OpenCall;
struct NotationRewrite;
struct SettleRequest;
struct ObligationIndex;
struct TopSegmentIndex;
struct QualifiedIndex;
struct HeadResolution;
struct HoleReach;
// The occurs walk of the last binding (see Typechecker::occurs_check_binding).
struct Occurs_memo;

// What the checker notes about a call, by the node of its head. A call's notes are read and
// written together, so they share one entry: one lookup, one place in memory.
struct CallNotes {
  std::shared_ptr<CallPhoto> photo;         // taken when the call opens; never replaced
  int arity = 0;                            // the most arguments written after the head (0: none)
  bool holes_placed = false;                // the head's dictionary holes are in place
  std::optional<std::pair<int, Ity>> open;  // while it is inferred: its arguments, the result it must have
  std::shared_ptr<OpenCall> params;         // the joint blame of the arguments tied to that result
};

struct Tcx;
using AssocReducer = std::function<std::optional<std::vector<Ity>>(const Tcx&, Sym, const Ity&)>;

// The tables and cells of one call, shared by every copy of its Tcx. Field order and names
// follow the context's declared layout; the scoped fields (12-15) live in Tcx itself.
struct Tcx_state final : RcObject {
  // Lets go of the largest tables first, each entry's nodes fetched a few entries ahead.
  ~Tcx_state() override;
  DataEnv data_env;                                                          // 0
  OrderedMap<Sym, Sym> opaque_type_homes;                                    // 1
  OrderedSet<Sym> opaque_types;                                              // 2
  OrderedMap<Sym, Sym> binding_homes;                                        // 3
  OrderedSet<Sym> import_gated_modules;                                      // 4
  OrderedMap<Sym, OrderedSet<Sym>> direct_imports;                           // 5
  OrderedMap<Sym, OrderedSet<Sym>> hidden_names;                             // 6
  OrderedMap<Sym, OrderedSet<Sym>> exposed_names;                            // 7
  // 8: the implementations table of `iface_env` (read in place).
  const OrderedMap<Sym, ImplInfo>& implementations() const { return iface_env.impls; }
  const OrderedMap<Sym, std::shared_ptr<const Eviction>>* evicted_values = nullptr;  // 9 (the caller's)
  bool require_effect_annotations = false;                                   // 10
  bool warn_self_read = false;                                               // 11
  bool keep_node_types = true;  // see TypecheckArgs::keep_node_types
  // 16-19, 25, 35: the dictionary holes, one record each (obligation while live, span,
  // sequence, local evidence, versions live), and their log.
  Dict_hole_table dict_holes;
  OrderedMap<int, int64_t> dict_hole_of_meta;                            // 20
  // 21: holes relayed to a metavariable id, each once; looked up on every binding, so a table
  // by id whose order never shows (a wake sorts the holes by their sequence).
  Waiting_holes waiting_obligations;
  OrderedMap<int, Unit> received_metas;                                  // 22
  PList<CoreTerm> absorbed_positions;                                        // 23
  // The result types of the handlers whose clauses are being checked: what `resume` gives
  // back is the handler's final value, never an action still to run.
  PList<TypeCell> handler_answers;
  // 24: pushed and popped as a stack by with_active_reqs; read only as a set.
  std::vector<Rc<Ity_ref>> active_requirements;
  bool wake_eagerly = true;                                                  // 26
  OrderedMap<int64_t, std::vector<std::pair<Sym, Ity>>> unsigned_binder_holes;  // 27
  int typed_hole_count = 0;                                                  // 28
  SpanTable<TypedHole> typed_holes;                                          // 29
  int scope_floor_length = 0;                                                // 30
  PList<Sym> defining;                                                       // 31
  bool statement_fallback = false;                                           // 32
  bool checking_prelude = false;                                             // 33
  SpanTable<std::vector<Sym>> resolution_memo;                               // 34
  OrderedMap<Sym, SkolemBinder> skolem_binders;                              // 36
  OrderedMap<Sym, Sym> skolem_origins;                                       // 37
  OrderedMap<Sym, RegionBinder> region_skolems;                              // 38
  SpanSet executed_literals;                                    // 39
  OrderedMap<Sym, Ity> rigid_refinements;                                    // 40
  bool gadt_refining = false;                                                // 41
  PList<LocalEvidence> local_evidence;                                       // 42
  SpanSet checked_nodes;                                      // 43
  PList<std::shared_ptr<PendingCon>> pending_cons;                           // 44
  PList<std::shared_ptr<PendingApplication>> pending_apps;                   // 45
  PList<RowSubsumption> pending_row_subsumptions;                            // 46
  PList<std::shared_ptr<IsListSite>> list_sites;                             // 47
  OrderedMap<Sym, BindingOrigin> binding_origins;                        // 48
  // 49: the innermost enclosing frame, held by the push_enclosing running (none when null).
  const EnclosingFrame* enclosing_frame = nullptr;
  PList<ExpectOrigin> expect_origins;                                        // 50
  // The newest entries of that stack, not on the list yet: each lives in the frame of the
  // with_expect_origin that pushed it, newest first (see Pending_origin). Null: none.
  Pending_origin* pending_origins = nullptr;
  std::vector<std::shared_ptr<const ClaimSite>> claim_sites;                 // 51
  OrderedMap<ClaimKey, Span, Claim_key_hash> claim_matches;                  // 52
  PList<std::pair<std::shared_ptr<const Claim>, Ity>> claims;                // 53
  PList<std::shared_ptr<const BindingNote>> binding_notes;                   // 54
  const Fixer* fixed_by = nullptr;  // 55 (none when null; the watch of the with_fix running)
  // 56: inferred nodes, and the dictionary holes placed with the type they must fill, oldest
  // first (only ever appended to, then emptied by the stamping). The records before
  // `inferred_converted` were looked at when their top-level group was done: those whose type
  // was closed then hold its Core type already (see convert_closed_types).
  InferredLog inferred_nodes;
  size_t inferred_converted = 0;
  PList<JoinedNode> joined_nodes;  // 57 (emptied by the stamping, its last reader)
  PList<JoinedNode> joins_converted;  // the joins as convert_closed_types last saw them
  // The node types and dictionary holes before these were seen to when their top-level group
  // was done (see release_finished_group).
  size_t node_types_unlinked = 0;
  size_t holes_unlinked = 0;
  PList<CoreTerm> list_adapters;                                             // 58
  PList<std::pair<CoreTerm, CoreTerm>> node_copies;                          // 59
  // The copies of node_copies by their source, newest last (see note_node_copy); the source
  // is held by node_copies, so its address stays its own.
  std::unordered_map<const TermNode*, std::vector<CoreTerm>> node_copies_of;
  PList<std::pair<CorePattern, Ity>> overloaded_patterns;                    // 60
  PList<std::shared_ptr<PendingConPat>> case_state;                          // 61
  int next_id = 0;                                                           // 62
  IfaceEnv iface_env;                                                        // 63
  OrderedSet<Sym> overriding_methods;                                        // 64
  bool family_progress = false;                                              // 65
  PList<FamilyHole> family_holes;                                            // 66
  PList<Diagnostic> family_errors;                                           // 67
  bool has_families = false;                                                 // 68
  OrderedMap<Sym, std::pair<Sym, int>> associated_types;                     // 69 (interface, arity)
  Span current_span = Span::none;                                            // 70
  std::function<void()> reduce_families_hook = [] {};                       // 71
  std::optional<Sym> probe;                                                  // 72
  PList<std::shared_ptr<const ProbeResult>> probe_results;                   // 73
  std::function<TcResult<Unit>(const Tcx&, const SettleRequest&)> settle_hook =  // 74
      [](const Tcx&, const SettleRequest&) -> TcResult<Unit> { return Unit{}; };
  OrderedMap<Sym, Sym> associated_effects;                                   // 75
  AssocReducer assoc_effect_reducer;                                         // 76
  bool has_assoc_effects = false;                                            // 77
  PList<std::shared_ptr<const DeferredRow>> deferred_rows;                   // 78
  bool defer_rows = true;                                                    // 79
  PList<Diagnostic> warnings;                                                // 80
  PList<SequenceFrame> sequence_state;                                       // 81
  SpanTable<std::shared_ptr<const ConFnNote>> con_fn_notes;                  // 82
  OrderedMap<Sym, int> skolem_levels;                                        // 83
  OrderedMap<int, CoreBinder> forward_placeholders;                          // 84
  PList<OpenBinder> open_binders;                                            // 85
  bool lazy_expected = false;                                                // 86
  int lazy_top_level = 0;                                                    // 87 (spine count)
  int lazy_rigidity = 0;                                                     // 88
  OrderedMap<Sym, std::vector<Variance>> variance_memo;                      // 89
  bool mismatch_context = false;                                             // 90
  OrderedMap<Sym, Sym> top_units;                                            // 91
  OrderedSet<Sym> wiring_names;                                              // 92
  TcEnv scope_floor;                                                         // 93
  OrderedSet<Sym> unit_scoped_names;                                         // 94
  TcEnv prelude_segments;                                                    // 95
  OrderedMap<Sym, Scheme> prelude_cells;                                 // 96
  OrderedMap<Sym, Scheme> lexical_cells;                                 // 97
  OrderedMap<Sym, Unit> top_level_names;                                 // 98
  SpanTable<Sym> resolutions;                                                // 99
  PList<CaptureNote> capture_notes;                                          // 100
  SpanTable<Ity> node_types;                                                 // 101
  NodeTable<CallNotes> calls;                                                // 102-106
  OrderedMap<int64_t, Unit> c_style_holes;                               // 107
  PList<std::pair<Sym, Scheme>> top_types;                                   // 108
  std::vector<std::pair<Sym, Span>> entry_names;                             // 109
  std::vector<std::pair<Span, Sym>> keyword_typos;                           // 110
  SpanTable<NotationOp> application_notations;  // 111: by the span of the operator occurrence
  SpanTable<SectionInfo> section_pairs;         // 112: by the spans a mismatch in the section stands at
  PList<std::shared_ptr<const NotationRewrite>> notation_rewrites;           // 113
  OrderedMap<Sym, DeclaredSig> declared_signatures;                      // 114
  SpanTable<DeclaredSig> local_signatures;                                   // 115 (by right-hand side span)
  // Links made by unification and by settling open binders, and obligations replaced (a hole
  // registered again), counted so that a cache keyed on metavariable heads (the obligation
  // index of constraint checks) knows it is stale. Whatever rewrites a hole's type in place
  // must count it here too.
  uint64_t bind_epoch = 0;
  std::shared_ptr<ObligationIndex> obligation_index;
  // Which live holes reach which unbound cell, for call photos (see holes_reaching).
  std::shared_ptr<HoleReach> hole_reach;
  // What the occurs walk of the last binding found, for the next walk that meets its cell.
  std::shared_ptr<Occurs_memo> occurs_memo;
  // Lookup cache of direct_cell over the entries between the two floors (rebuilt when they move).
  std::shared_ptr<TopSegmentIndex> top_segment_index;
  // The qualified entries from the top floor to the end of the scope list, by the name after
  // their namespace, for type-directed candidates (brought up to date when the floor moves).
  std::shared_ptr<QualifiedIndex> qualified_index;
  // Beside list_sites: the sites in recording order whose type may still hold metavariables
  // (pruned as their types become ground), the spans of every site, and the list as last
  // taken in (see sync_list_sites).
  std::vector<std::shared_ptr<IsListSite>> open_list_sites;
  SpanSet list_site_spans;
  PList<std::shared_ptr<IsListSite>> list_sites_seen;
  // Tails of scope lists whose every scheme is frozen (holds no cell, so no metavariable can
  // ever appear in it): the escape check of a polymorphic argument stops its walk of the scope
  // at one. By the first cell's address, the list kept so that the address stays its own.
  std::unordered_map<const void*, TcEnv> frozen_scope_tails;
  // The name each known name is bound under (see known_cell), made on first use: the first
  // half outside the Prelude, the second inside.
  std::array<Sym, 2 * Known_names::count> known_name_syms;
  // Whether an implementation may exist, by interface, for one argument that is a constant or
  // a named type: the implementations never change during a check. The node is held so that
  // its address stays its own.
  struct Impl_answer_hash {
    size_t operator()(const std::pair<Sym, const ItyNode*>& k) const noexcept {
      return k.first.hash() * 1000003u ^ reinterpret_cast<uintptr_t>(k.second);
    }
  };
  std::unordered_map<std::pair<Sym, const ItyNode*>, std::pair<Ity, bool>, Impl_answer_hash> impl_answers;
  // Scheme bodies, by node, with whether flattening leaves their instances as they are (see
  // instantiate).
  OrderedMap<Ity, bool, Node_address_hash> family_free_bodies;
  // The resolution of an application's head while the application is inferred again, at
  // once, after dictionary holes were put at its head, or while the function part of the
  // application is inferred (see infer_app); taken by the first inference that reads it, and
  // owned by the frame that set it.
  const HeadResolution* head_resolution = nullptr;
  // The entry that prints `main` (run's retry), taken instead of the program's entry, at the
  // program's own top, when that entry is not a computation; whether it was taken.
  CoreTerm printed_entry;
  const TermNode* printed_entry_top = nullptr;
  bool printed_entry_taken = false;
  // The Core types built by the conversions of closed types and by the stamping, shared by
  // all of them (see Zonk_memo); let go once the stamping is done.
  std::shared_ptr<Typechecker::Zonk_shares> zonk_shares;
  // The unit `hidden_from` asked about last and its hidden names (null: none), so that the
  // same unit asked again (nearly every time) is not looked up through an interned name.
  // Taken again when `hidden_names` has grown since (an entry added may move the others).
  std::string hidden_unit_asked;
  const OrderedSet<Sym>* hidden_of_unit_asked = nullptr;
  size_t hidden_names_when_asked = 0;  // 0: nothing asked yet
  // Whether the lint asks the conversions of closed types to keep the inference types (read
  // from the environment once per check; -1: not read yet).
  int lint_keeps_types = -1;
  // Under the lint, the records keep their inference types, and the Core types converted
  // ahead wait here, by record index, for the stamping to compare.
  std::unordered_map<size_t, CoreType> lint_converted_ahead;
  // Whether a data type has a constructor whose result refines its parameters, by type name,
  // as seen from the unit `gadt_types_unit` (which records are reachable depends on it): asked
  // for every constructor pattern, and the data environment never changes during a check.
  std::string gadt_types_unit;
  std::unordered_map<Sym, bool> gadt_types;
  // The constructor signatures the exhaustiveness search computed for types without
  // variables, kept for the cases after (see tc_exhaust.cpp).
  std::shared_ptr<Typechecker::Exhaust_signatures> exhaust_signatures;
  // The candidate records of each written constructor name, as con_records answers them
  // (see con_resolve.cpp).
  std::shared_ptr<Typechecker::Con_records_memo> con_records_memo;
};

struct Tcx {
  Rc<Tcx_state> state;
  // Scoped fields: changed only in copies (see at_unit and the with_ functions).
  std::string current_namespace;                 // 12
  std::string current_scope;                     // 13
  PList<std::pair<Sym, Ity>> type_var_scope;     // 14
  PList<std::pair<Sym, Irow>> row_var_scope;     // 15

  Tcx_state* operator->() const { return state.get(); }
  Tcx_state& operator*() const { return *state; }

  // A context over fresh empty tables with the two environments; the checker's driver
  // fills the remaining fields from its arguments.
  static Tcx create(DataEnv data_env, IfaceEnv iface_env);
};

namespace Typechecker {

// A copy in another unit; an empty namespace keeps the current one.
Tcx at_unit(const Tcx& ctx, std::string_view ns, std::string_view unit);
// A copy with a namespace replaced unless the given one is empty.
Tcx in_namespace(const Tcx& ctx, std::string_view ns);
// A copy with type-variable and row-variable bindings put in front of the scopes.
Tcx with_type_vars(const Tcx& ctx, const std::vector<std::pair<Sym, Ity>>& tvars,
                   const std::vector<std::pair<Sym, Irow>>& rvars = {});

// The photo of the call at `head`, or null. Read in place: a photo is never replaced or
// removed while the context lives.
CallPhoto* photo_of(const Tcx& ctx, const CoreTerm& head);
// Forgets the joint blame of the arguments of the call at `head` (its call is closed).
void drop_open_call(const Tcx& ctx, const CoreTerm& head);
// Whether nothing is queued that could judge or explain what a finished group did: no
// pending application, constructor, case, row or family hole.
bool nothing_queued(const Tcx& ctx);
// Lets go of the notes of every call once their inference is over: no call open, nothing
// queued that could judge or explain one again.
void release_finished_calls(const Tcx& ctx);

// Process-wide state of the checker: everything else belongs to one context.
struct Engine_globals {
  // Called after every binding of a metavariable (the waking of waiting obligations):
  // (context, span, bound variable on the expected side, expected-side last-link variable,
  // metavariable id, bound type). Succeeds and does nothing until the obligations land.
  TcResult<Unit> (*bind_hook)(const Tcx&, const Span&, bool, const std::optional<TypeCell>&, int,
                              const Ity&) = nullptr;
  int eta_counter = 0;     // numbers the eta binders of under-applied constructors
  std::string trace_name;  // the name whose resolutions are traced, "" for none
  void reset();
};
Engine_globals& globals();
// Sets the process-wide state up (bind hook, trace name from the environment).
void init();

}  // namespace Typechecker

}  // namespace zorv
