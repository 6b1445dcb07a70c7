// The inference engine's basic operations on inference types: fresh metavariables and
// skolems, link following, zonking to Core types, row normal forms and purity, occurs and
// escape checks, effect labels and regions, local evidence and family holes, variance,
// errors and warnings, message types and qualified display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/core_term.h"
#include "core/core_type.h"
#include "errors/diagnostic.h"
#include "inference_types/ity.h"
#include "support/big_stack.h"
#include "support/guard.h"
#include "typechecker/engine/tcx.h"

namespace zorv::Typechecker {

// ---- metavariables, skolems, schemes --------------------------------------------------
Ity fresh_var(const Tcx& ctx, int level);
Ity fresh_binder_var(const Tcx& ctx, int level, const CoreBinder& binder);
// (binder type, underlying variable)
std::pair<Ity, Ity> fresh_open_binder(const Tcx& ctx, int level);
std::pair<Ity, Ity> fresh_lam_binder(const Tcx& ctx, int level, const CoreBinder& binder);
// The open binder t's chain of links passes through (its cell, what it is linked to), if any.
// Most of the time no binder is open, or t is no variable: those answers are inline.
std::optional<std::pair<TypeCell, Ity>> held_open_binder(const Tcx& ctx, const Ity& t);
inline std::optional<std::pair<TypeCell, Ity>> open_binder(const Tcx& ctx, const Ity& t) {
  if (ctx->open_binders.empty() || !std::holds_alternative<It::IVar>(t->desc)) return std::nullopt;
  return held_open_binder(ctx, t);
}
void settle_binder(const Tcx& ctx, const TypeCell& cell, const Ity& t);
bool forward_unbound(const Tcx& ctx, const Ity& t);
Irow fresh_row_var(const Tcx& ctx, int level);
Irow fresh_row_rest(const Tcx& ctx, int level);
Irow fresh_row_absorb(const Tcx& ctx, int level);
int tail_rank(RowKind kind);
Ity fresh_skolem(std::optional<Sym> name, const Tcx& ctx);
Irow rigid_row(const Tcx& ctx, Sym name);
std::optional<int> skolem_level(const Tcx& ctx, Sym name);
// The same read in the shared state alone (what a skolem lookup holds).
std::optional<int> skolem_level(const Tcx_state& state, Sym name);
std::optional<RegionBinder> region_binder_of(const Tcx& ctx, Sym name);
bool is_sig_skolem(const Tcx& ctx, Sym name);
bool is_skolem_name(std::string_view name);
std::optional<std::string> skolem_source_name(std::string_view name);
std::optional<int> skolem_id(std::string_view name);
bool is_existential_skolem(std::string_view name);
Ity refine_rigid(const Tcx& ctx, const Ity& t);
CoreType demote_named_skolems(const CoreType& t);
// The written variable that a signature's skolem named `name` is shown as; none for a name
// that is no such skolem.
std::optional<CoreType> demoted_skolem(Sym name);
// A row whose labels were demoted: with no tail, its first variable label becomes the open
// tail (the flag cleared), the other labels keep their order, variables after the rest.
CoreEffectRow tail_from_demoted_labels(CoreEffectRow row);
Scheme mono(const Ity& t);
Scheme binder_scheme(const CoreBinder& binder, const Ity& t);
bool bound_forward(const TcEnv& env, Sym name);
bool bound_forward(const std::vector<std::pair<Sym, Scheme>>& env, Sym name);
// A literal type (the first four forms) or a named type without arguments: a type with
// nothing inside, no metavariable in particular.
inline bool atomic_type(const ItyDesc& d) { return d.index() <= 3 || std::holds_alternative<It::ICon>(d); }
// The end of t's chain of links. Links are never shortened (blame reads the cells along a
// chain); each cell passed remembers the end instead (`TypeCellNode::far`). Most types met
// are no variable at all: that test is inline, the walk along a chain is not.
Ity deref_chain(const Ity& t);
// One step along a chain: the cell's shortcut when it still holds, else its link; null at an
// unbound cell.
inline const ItyNode* next_in_chain(const TypeCellNode& c) {
  if (Shortcut_epochs::alive(c.far_epoch)) return c.far;
  const auto* link = std::get_if<Link>(&c.state);
  return link ? link->type.get() : nullptr;
}
inline Ity deref(const Ity& t) {
  if (!std::holds_alternative<It::IVar>(t->desc)) return t;
  return deref_chain(t);
}
Irow row_repr(const Irow& r);
Ity ity_head(const Ity& t);
// t with every linked variable replaced by what it stands for, as deep as it goes: a type
// equal to t for unification and display that no longer holds the linked cells. The parts
// without links are shared with t (t itself when it has none).
Ity without_links(const Ity& t);
Irow without_links(const Irow& r);
// The same over many types while no cell changes: a part reached from many of them (a bound
// variable's solution, each nesting level's type holding the one below) is rebuilt once and
// shared. The memo holds every part it met until it goes, so that no address is reused.
struct Unlink_memo {
  std::unordered_map<const ItyNode*, std::pair<Ity, Ity>> types;  // part -> (part, without links)
  std::unordered_map<const IrowNode*, std::pair<Irow, Irow>> rows;
};
Ity without_links(const Ity& t, Unlink_memo& memo);
Irow without_links(const Irow& r, Unlink_memo& memo);

// ---- zonking ---------------------------------------------------------------------------
// The zonks of a stretch of work in which no cell changes, such as the stamping of a checked
// program: each linked cell is zonked once, its Core type shared by every type reaching it.
// Function and application types of the same two parts are also built once (`shared`): the
// stamped program's types are then a few nodes, which stay in cache for the walks reading
// them, instead of one fresh node per occurrence. Dictionary and suspended types are built
// once per parts too. The built types live in a `Zonk_shares` table, the memo's own or one
// that several memos share: the memos of one check share the context's (`check_zonk_shares`),
// so that `Int -> Int` is one node for the whole program rather than one per definition.
struct Zonk_shares;
// The check's table, made on first use (`Tcx_state::zonk_shares`).
std::shared_ptr<Zonk_shares> check_zonk_shares(const Tcx& ctx);
class Zonk_memo {
 public:
  // `shares` null: a table of the memo's own.
  explicit Zonk_memo(std::shared_ptr<Zonk_shares> shares = nullptr);
  ~Zonk_memo();
  Zonk_memo(const Zonk_memo&) = delete;
  Zonk_memo& operator=(const Zonk_memo&) = delete;
  // The zonk of a linked cell, noted in the cell itself (`TypeCellNode::zonked`): the cell
  // has just been read, so the answer costs no further trip to memory.
  const TypeNode* find(const TypeCellNode& cell) const {
    return number_ != 0 && cell.zonked_by == number_ ? cell.zonked : nullptr;
  }
  // Whether the zonk noted for the cell reached an unsolved variable or a computation type
  // (noted by a zonk that tracks it, see add).
  bool open(const TypeCellNode& cell) const {
    const bool* o = open_.find(&cell);
    return o && *o;
  }
  // The numbers run out after 2^32 - 1 memos in one process (one per top-level group checked
  // and one per stamping): the memos made after that note nothing, as a number given twice
  // could take a stale entry (a type since freed) for its own. For the tests: answers the
  // number it replaces.
  static uint32_t set_last_number(uint32_t n);
  // The first type given for a cell stays; `open` as the zonk that made it found.
  void add(const TypeCellNode& cell, CoreType type, bool open = false);
  // The arrow (`app` false) or the application of the two parts, built once per pair.
  CoreType shared(bool app, const CoreType& a, const CoreType& b);
  // The dictionary type of the interface over the n arguments, built once per arguments.
  CoreType shared_dict(Sym iface, const CoreType* args, size_t n);
  // The named type, a signature's skolem shown as its written variable, built once per name.
  CoreType shared_named(Sym name);
  // The suspended type of the part, built once per part.
  CoreType shared_lazy(const CoreType& inner);
  // The zonk of a function, application or dictionary node found closed under this memo,
  // noted in the node like a cell's: the types of a group share such nodes (a callee's type
  // at each of its calls, a call's type in the nodes that read it), and a hit skips the walk
  // of every part below it. Such a zonk is built by `shared` or `shared_dict`, so the shared
  // table, which the memo holds, keeps it while the memo lives.
  const TypeNode* find_closed(const ItyNode& node) const {
    return number_ != 0 && node.zonked_by == number_ ? node.zonked : nullptr;
  }
  void add_closed(const ItyNode& node, const TypeNode* type);

 private:
  uint32_t number_;  // 0: none left, the memo notes nothing
  // The types noted in cells, held while the memo lives; each built type holds its parts, so
  // no freed address is met again.
  std::vector<CoreType> noted_;
  std::shared_ptr<Zonk_shares> shares_;
  // Whether the zonk noted in a cell is open, for the cells noted open (only ever read for a
  // cell this memo noted).
  OrderedMap<const TypeCellNode*, bool> open_;
};
// The zonk of t with the skolems of signatures shown as their written variables, that is
// demote_named_skolems(zonk(ctx, t)), in one walk.
CoreType zonk_stamped(Zonk_memo& memo, const Tcx& ctx, const Ity& t);
// zonk_stamped(memo, ctx, t) when t is closed: it reaches no unsolved variable and no
// computation type, so no later binding can change its zonk. None otherwise.
std::optional<CoreType> zonk_stamped_closed(Zonk_memo& memo, const Tcx& ctx, const Ity& t);
CoreType zonk_with(const std::vector<int>& rest, const Tcx& ctx, const Ity& t);
// zonk_with({}, ctx, t), with `open` set on every unsolved variable and every computation
// type met (its row is not looked into): left alone, t holds no unsolved metavariable.
CoreType zonk_noting_open(const Tcx& ctx, const Ity& t, bool& open);
CoreEffectRow zonk_row_with(const std::vector<int>& rest, const Tcx& ctx, const Irow& r);
CoreType zonk(const Tcx& ctx, const Ity& t);
CoreEffectRow zonk_row(const Tcx& ctx, const Irow& r);
CoreType zonk_scheme(const Tcx& ctx, const Scheme& s);
std::string pp_ity(const Tcx& ctx, const Ity& t);
bool ity_open(const Ity& t);
bool irow_open(const Irow& r);
std::string var_name(int n);
std::string row_var_name(int n);

// ---- rows and purity -------------------------------------------------------------------
struct NormalRow {
  std::vector<Ity> labels;
  Irow tail;  // REmpty, an unbound RVar or an RGen
};
enum class Purity : uint8_t { Closed_empty, Bare_rest, Pending, Effectful };
NormalRow normalize_row_raw(const Irow& r);
NormalRow normalize_row(const Tcx& ctx, const Irow& r);
std::optional<std::vector<Ity>> reduce_assoc_label(const Tcx& ctx, const Ity& label);
bool is_stuck_assoc_label(const Tcx& ctx, const Ity& label);
std::vector<Ity> dedup_nullary_labels(const std::vector<Ity>& labels);
Purity action_row_purity(const Tcx& ctx, const Irow& r);
std::optional<Ity> value_of_pure_action(const Tcx& ctx, const Ity& t);

// ---- occurs and escape checks ----------------------------------------------------------
// A skolem's level, when it has one; an empty function answers none for every skolem.
using SkolemLookup = std::function<std::optional<int>(Sym)>;
SkolemLookup skolem_lookup(const Tcx& ctx);
struct CheckResult {
  enum class Kind : uint8_t { Ok, Occurs, Escape } kind = Kind::Ok;
  Sym skolem;  // for Escape
  bool ok() const { return kind == Kind::Ok; }
};
CheckResult occurs_check(const SkolemLookup& lookup, int id, int level, const Ity& t);
// The occurs check of a binding of metavariable `id` to t (with the context's skolems), then,
// once the cell is linked, note_occurs_binding. While no cell is written after that link, a
// later walk that meets the cell at a level no lower, looking for an id outside the range the
// walk met, takes its answer instead of walking again: binding each element type of a deep
// literal to the one inside it costs one level, not the whole depth.
CheckResult occurs_check_binding(const Tcx& ctx, int id, int level, const Ity& t);
void note_occurs_binding(const Tcx& ctx, const TypeCell& cell);
// What the last binding's walk met under `cell`, while that walk still stands for it (no cell
// written since its link), so that a walk which lowers no level (a trial's occurs check, the
// first-order test) may take it instead of walking the type again.
struct Occurs_seen {
  int lo = 0, hi = -1;  // the ids of the unbound cells met (none when lo > hi)
  bool higher = false;  // a lazy, function, polymorphic or computation type met
};
std::optional<Occurs_seen> occurs_memo_seen(const Tcx& ctx, const TypeCell& cell);
CheckResult occurs_check_row(const SkolemLookup& lookup, int id, int level, const Irow& r);
CheckResult occurs_check_rowvar(const SkolemLookup& lookup, int row_id, int level, const Irow& r);
bool skolem_escapes(const SkolemLookup& lookup, int level, Sym name);
std::optional<Sym> deeper_skolem(const SkolemLookup& lookup, int level, const Ity& t);
std::optional<Sym> deeper_skolem_row(const SkolemLookup& lookup, int level, const Irow& r);
bool ty_has_existential_since(int since, const CoreType& t);

// ---- effect labels, regions, named substitution ----------------------------------------
using NamedSubst = std::vector<std::pair<Sym, Ity>>;
std::optional<Sym> label_head(const Tcx& ctx, const Ity& label);
std::vector<Ity> label_args(const Ity& label);
std::vector<Ity> label_scope_args(const Tcx& ctx, const Ity& label);
std::vector<Ity> scope_args(const Tcx& ctx, const Ity& t);
bool same_label(const Tcx& ctx, const Ity& a, const Ity& b);
std::optional<Ity> label_partner(const Tcx& ctx, const Ity& label, const std::vector<Ity>& candidates);
Irow build_row(const std::vector<Ity>& labels, const Irow& tail);
void birth_region(const Tcx& ctx, const Irow& row);
// The term under any Let, LetRec and Annot wrappers.
CoreTerm skip_binding_wrappers(const CoreTerm& t);
bool executes_its_lines(const CoreTerm& t);
bool row_is_effect_variable(const Tcx& ctx, const Irow& row);
bool ity_ground(const Ity& t);
// The answers of the linked cells met by ity_ground over many types while no cell changes: a
// later type that reaches a cell reads its answer instead of walking it again.
using Ground_answers = std::unordered_map<const TypeCellNode*, bool>;
bool ity_ground(const Ity& t, Ground_answers& known);
bool row_ground(const Irow& r);
std::optional<int> row_level(const Irow& r);
int rows_level(const Irow& a, const Irow& b);
Ity subst_named(const NamedSubst& s, const Ity& t);
Irow subst_named_row(const NamedSubst& s, const Irow& r);

// ---- local evidence, received variables, result positions, family holes --------------
void push_evidence(const Tcx& ctx, Sym binder, const Ity& t);
template <typename F>
auto with_evidence(const Tcx& ctx, const CoreBinder& binder, const Ity& t, F&& f) {
  Restore<PList<LocalEvidence>> saved(ctx->local_evidence);
  if (binder.origin.kind == Binder_origin::Kind::Evidence) push_evidence(ctx, binder.name, t);
  return f();
}
template <typename F>
auto with_pattern_evidence(const Tcx& ctx, const std::vector<std::pair<Sym, Scheme>>& bound, F&& f) {
  Restore<PList<LocalEvidence>> saved(ctx->local_evidence);
  for (const auto& [name, scheme] : bound)
    if (scheme.origin.kind == Binder_origin::Kind::Evidence) push_evidence(ctx, name, scheme.body);
  return f();
}
void mark_received(const Tcx& ctx, const Ity& t);
void mark_received_binder(const Tcx& ctx, const CoreBinder& binder, const Ity& t);
bool is_received(const Tcx& ctx, const TypeCell& cell);
std::vector<CoreTerm> run_positions(const CoreTerm& t);
std::pair<Ity, std::vector<Ity>> peel_iapp(const Ity& t);
Ity flatten_families(const Tcx& ctx, int level, const Ity& t);
std::optional<FamilyHole> find_family_hole(const Tcx& ctx, const TypeCell& cell);

// ---- variance --------------------------------------------------------------------------
std::optional<std::vector<Variance>> type_variance(const Tcx& ctx, Sym type_name);
Variance v_join(Variance a, Variance b);
Variance v_compose(Variance outer, Variance inner);
bool is_gadt(const ConstructorInfo& con);

// ---- errors and warnings ---------------------------------------------------------------
struct Type_error_extras {
  std::string code = "E0200";
  std::vector<Suggestion> suggestions;
  std::vector<DiagnosticLabel> secondary;
  Rc<Names> names;  // null: the diagnostic's own fresh supply
};
// An error result of one diagnostic (code E0200 unless the extras give another).
Diagnostics type_error_list(const Span& span, std::string key, Slots slots, Type_error_extras extras = {});
template <typename T = Unit>
TcResult<T> type_error(const Span& span, std::string key, Slots slots, Type_error_extras extras = {}) {
  return Err(type_error_list(span, std::move(key), std::move(slots), std::move(extras)));
}
void emit_warning(const Tcx& ctx, Diagnostic d);
// The warnings in emission order.
std::vector<Diagnostic> warnings_in_order(const Tcx& ctx);

// ---- message types ---------------------------------------------------------------------
CoreType zonk_msg(const Tcx& ctx, const Ity& t);
CoreEffectRow zonk_msg_row(const Tcx& ctx, const Irow& r);
std::vector<CoreType> render_ity_msgs(const Tcx& ctx, Names& names, const std::vector<Ity>& tys);
std::vector<std::string> pp_ity_msgs(const Tcx& ctx, Names& names, const std::vector<Ity>& tys);
std::string pp_ity_msg(const Tcx& ctx, Names& names, const Ity& t);
Rc<Names> msg_names(const Tcx& ctx);
std::vector<std::string> pp_effect_label_rows(const Tcx& ctx, const std::vector<Irow>& rows);
std::string pp_effect_labels(const Tcx& ctx, const Irow& row);

// ---- qualified types for display -------------------------------------------------------
std::optional<Predicate> dict_pred(const CoreType& t);
std::pair<std::vector<Predicate>, CoreType> split_qualified(const CoreType& t);
std::string render_qualified(const CoreType& t);
// The text of a type in a message (after `render_ity_msgs`): as `render_qualified`, and any
// dictionary type left in it shows as its constraint ("Eq Int"), so that the internal name
// of a dictionary never reaches a reader.
std::string pp_msg_ty(const CoreType& t);
std::string render_declared_sig(const Tcx& ctx, Sym name, const CoreType& t);

// Fails cleanly (InternalError) when a walk over a type has nearly no stack left. Every
// level of every type walk asks (a quarter of a million times in a check of 10,000 lines),
// so the usual answer, a frame well above the thread's known floor, is a comparison forced
// inline: left to itself the compiler kept one shared copy, called at every level. The
// address of a local stands for the frame's (taking the frame's own address would make
// every walk keep a frame pointer). A thread whose floor is not yet known, and a frame near
// the floor, go out of line to `Big_stack::has_room`, and the failure with them.
inline constexpr size_t type_walk_stack_margin = 256 * 1024;
[[noreturn]] void type_too_deep();
void type_depth_slow();
[[gnu::always_inline]] inline void check_type_depth() {
  char here;
  const uintptr_t floor = Big_stack::detail::stack_floor;
  const auto at = reinterpret_cast<uintptr_t>(&here);
  if (floor != 0 && at > floor && at - floor >= type_walk_stack_margin) [[likely]]
    return;
  type_depth_slow();
}

}  // namespace zorv::Typechecker
