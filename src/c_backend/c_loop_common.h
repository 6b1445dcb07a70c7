// The native-loop planners of the C generator: what they read (the loop-planning context),
// what they answer (counted plans, Bool-condition plans and the loop-nest result types), and
// the predicates both planners and the generator share. The planners are pure: a plan or
// nothing, never a diagnostic; their trace texts are built only under ZORV_C_DEBUG_LOOPS.
#pragma once

#include <cstdarg>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/core_term.h"
#include "optimiser/binding_audit.h"
#include "support/ordered_map.h"
#include "support/rc.h"
#include "surface/big_int.h"

namespace zorv::C_loop {

// ---- integer expressions of counted plans -------------------------------------------------

struct LoopExprNode;
using LoopExpr = Rc<const LoopExprNode>;
namespace Lx {
struct Counter { Sym cell; };       // the counter's value in the current iteration
struct Local { Sym name; };         // a variable bound in the loop body
struct Leaf { std::string local; };  // a leaf's value local
struct Const { std::string digits; };  // at most 62 significant bits
struct Add { LoopExpr a, b; };
struct Sub { LoopExpr a, b; };
struct Mul { LoopExpr a, b; };
struct Neg { LoopExpr a; };
struct DivConst { LoopExpr a; std::string divisor; };  // positive, at most 62 bits
}  // namespace Lx
using LoopExprDesc =
    std::variant<Lx::Counter, Lx::Local, Lx::Leaf, Lx::Const, Lx::Add, Lx::Sub, Lx::Mul, Lx::Neg, Lx::DivConst>;
struct LoopExprNode final : RcObject {
  explicit LoopExprNode(LoopExprDesc d) : desc(std::move(d)) {}
  const LoopExprDesc desc;
};
LoopExpr lx(LoopExprDesc d);
bool lx_equal(const LoopExpr& a, const LoopExpr& b);
// Whether some node of e satisfies p (a node before its operands, left before right).
bool lx_any(const LoopExpr& e, const std::function<bool(const LoopExprDesc&)>& p);
bool lx_mentions_local(const LoopExpr& e);
bool lx_mentions_counter(const LoopExpr& e, const std::optional<Sym>& cell = std::nullopt);
std::string lx_text(const LoopExpr& e);

// ---- arrays ------------------------------------------------------------------------------

// What is proved about an array's elements, in join order.
enum class ArrayFlavour { Af_plain, Af_dbl, Af_imm };
std::string_view flavour_name(ArrayFlavour f);

struct ArrayLocals {
  std::string header;
  std::string cells;
  std::string length;
  ArrayFlavour flavour = ArrayFlavour::Af_plain;
  std::string elems;
  friend bool operator==(const ArrayLocals&, const ArrayLocals&) = default;
};
// The locals of array `a` in a list of hoisted arrays, or null.
const ArrayLocals* find_array(const std::vector<std::pair<Sym, ArrayLocals>>& arrays, Sym a);

// ---- counted plans -----------------------------------------------------------------------

namespace Sp {
struct Value { LoopExpr e; };
struct Step { LoopExpr e; };
struct Ctr_step { Sym cell; int step; };
struct Imm_step { Sym cell; Sym root; };
struct Lane { LoopExpr e; };
struct Get { Sym array; LoopExpr index; };
// The class is set only for a store whose own flavour is Af_imm: the stored value's
// resolved expression, or nothing when it is unprovable.
struct Set { Sym array; LoopExpr index; std::optional<LoopExpr> store_class; };
struct Swap { Sym array; LoopExpr i, j; };
}  // namespace Sp
using SitePlan = std::variant<Sp::Value, Sp::Step, Sp::Ctr_step, Sp::Imm_step, Sp::Lane, Sp::Get, Sp::Set, Sp::Swap>;

namespace Leaf_source {
struct Ready {};      // the value already sits in the named local
struct Var { Sym name; };
struct Cell { Sym cell; };
}  // namespace Leaf_source
using LeafSource = std::variant<Leaf_source::Ready, Leaf_source::Var, Leaf_source::Cell>;

struct LoopLeaf {
  std::string flag;  // empty when there is none
  std::string value;
  LeafSource source;
};

struct LoopCounter {
  Sym cell;
  int step;  // +1, -1, or 0 for a counter stepped by an array read
  std::string local;
};

enum class Cmp_kind { Lt = 0, Le = 1, Ne = 2 };
namespace Bound {
struct Counter_bound { Sym counter; Cmp_kind cmp; bool upward; LoopExpr bound; };
struct Counter_pair { Sym rising; Sym falling; bool strict; };
}  // namespace Bound
using LoopBound = std::variant<Bound::Counter_bound, Bound::Counter_pair>;

struct LoopGuard {
  LoopExpr e;
  std::optional<Sym> array;  // an index within that array, or else a small immediate value
};

struct LoopAccess {
  Sym array;
  LoopExpr index;
  bool write;
};

// Lists documented "newest first" are kept so.
struct CountedLoopPlan final : RcObject {
  std::vector<LoopCounter> counters;
  LoopBound test;
  std::vector<LoopLeaf> leaves;
  std::vector<std::pair<CoreTerm, SitePlan>> sites;  // keyed by node identity
  std::vector<LoopGuard> guards;
  std::vector<std::pair<Sym, ArrayLocals>> arrays;
  std::vector<LoopAccess> accesses;
};
using CountedPlanRef = Rc<const CountedLoopPlan>;

// ---- loop-nest ranges ----------------------------------------------------------------------

// An end of an integer range: its base (zero, either infinity, or a loop-invariant C local)
// plus an offset.
namespace End_base {
struct Zero {};
struct Minus_inf {};
struct Plus_inf {};
struct Local { std::string c_name; };
}  // namespace End_base
using EndBase = std::variant<End_base::Zero, End_base::Minus_inf, End_base::Plus_inf, End_base::Local>;
struct HullEnd {
  EndBase base;
  Big_int offset;
};
struct Hull {
  HullEnd low;
  HullEnd high;
};

struct PrehoistedLoop {
  CountedPlanRef plan;
  std::vector<std::pair<Sym, Hull>> ranges;  // counter cell, its range during the inner loop
};
struct EntryCheck {
  Sym cell;
  Hull hull;
};

// ---- Bool-condition plans ----------------------------------------------------------------

struct BcExprNode;
using BcExpr = Rc<const BcExprNode>;
namespace Bx {
struct Leaf { std::string c_name; };
struct Lit { std::string digits; };
struct Add { BcExpr a, b; };
struct Sub { BcExpr a, b; };
struct Mul { BcExpr a, b; };
struct Neg { BcExpr a; };
struct Div { BcExpr a, b; };
struct Mod { BcExpr a, b; };
}  // namespace Bx
using BcExprDesc = std::variant<Bx::Leaf, Bx::Lit, Bx::Add, Bx::Sub, Bx::Mul, Bx::Neg, Bx::Div, Bx::Mod>;
struct BcExprNode final : RcObject {
  explicit BcExprNode(BcExprDesc d) : desc(std::move(d)) {}
  const BcExprDesc desc;
};
BcExpr bx(BcExprDesc d);
std::string bx_text(const BcExpr& e);

struct BcCondNode;
using BcCond = Rc<const BcCondNode>;
namespace Bc {
struct BoolCell { std::string c_name; };
struct Const { bool value; };
struct Not { BcCond c; };
struct If { BcCond c, then_c, else_c; };
struct Cmp { std::string op; BcExpr l, r; };  // ==, !=, <, >, <=, >=
}  // namespace Bc
using BcCondDesc = std::variant<Bc::BoolCell, Bc::Const, Bc::Not, Bc::If, Bc::Cmp>;
struct BcCondNode final : RcObject {
  explicit BcCondNode(BcCondDesc d) : desc(std::move(d)) {}
  const BcCondDesc desc;
};
BcCond bc(BcCondDesc d);
std::string bc_text(const BcCond& c);

namespace Raw_source {
struct Expr { BcExpr e; };
struct ArrGet { Sym array; BcExpr index; };
struct ArrLen { Sym array; };
}  // namespace Raw_source
using BcRawSource = std::variant<Raw_source::Expr, Raw_source::ArrGet, Raw_source::ArrLen>;

struct BcEntry;
// A classified block: its statements with their items, in statement order, and how to
// rebuild a do-block with the block's span and node type from a statement list.
struct BcBlock {
  std::vector<BcEntry> entries;
  std::function<CoreTerm(const std::vector<CoreStmt>&)> rebuild;
};

namespace Bi {
struct Skip {};
struct RawLet { Sym binder; std::string local; BcRawSource source; };
struct BindCond { Sym binder; BcCond c; };
struct IntBirth { Sym cell; std::string local; BcExpr e; };
struct TaggedBirth { Sym cell; CoreTerm init; };
struct BoolBirth { Sym cell; BcCond source; };  // BoolCell or Const
struct RawStore { std::string local; BcExpr e; };
struct BoolStore { std::string o_name; BcCond source; };
struct ArrSet { Sym array; BcExpr index; BcExpr value; };
struct ArrSwap { Sym array; BcExpr i; BcExpr j; };
struct Branch { BcCond c; BcBlock then_block; BcBlock else_block; };
struct Loop { BcCond c; BcBlock body; };
struct Counted { CountedPlanRef plan; CoreTerm body; };
struct Block { BcBlock block; };
struct Tagged { CoreTerm term; };
struct TaggedBind { Sym binder; CoreTerm term; };
}  // namespace Bi
using BcItem = std::variant<Bi::Skip, Bi::RawLet, Bi::BindCond, Bi::IntBirth, Bi::TaggedBirth, Bi::BoolBirth,
                            Bi::RawStore, Bi::BoolStore, Bi::ArrSet, Bi::ArrSwap, Bi::Branch, Bi::Loop, Bi::Counted,
                            Bi::Block, Bi::Tagged, Bi::TaggedBind>;
struct BcEntry {
  CoreStmt stmt;
  BcItem item;
};

struct RawLeaf {
  Sym var;
  std::string flag;
  std::string value;
};

struct BoolCondPlan {
  std::vector<std::pair<Sym, std::string>> raw_cells;  // decreasing cell name
  std::vector<RawLeaf> raw_leaves;                      // newest first
  std::vector<std::pair<Sym, ArrayLocals>> arrays;
  std::vector<std::string> shadows;       // sorted
  std::vector<std::string> unit_shadows;  // sorted
  BcCond cond;
  BcBlock body;
  std::vector<PrehoistedLoop> prehoisted;
  std::vector<EntryCheck> entry_checks;
};

// ---- the context ---------------------------------------------------------------------------

// How a value travels unboxed: a raw C double, or a raw fixed-width integer of a kind
// (signedness and width); two lanes are the same only when every field is.
struct Lane {
  bool dbl = false;  // the Double lane; otherwise the fixed-width lane below
  bool is_signed = false;
  int width = 0;
  friend bool operator==(const Lane&, const Lane&) = default;
};

using Fresh = std::function<std::string()>;

// What the generator hands both planners, in this order. The generator keeps its own tables
// in the one context it owns, so the planners read (and around nested planning extend and
// restore, in the fields marked mutable) the generator's tables themselves, never copies.
struct LoopPlanContext {
  std::unordered_map<Sym, CoreTerm> top_defs;               // 1
  std::unordered_map<Sym, int> top_arity;                   // 2
  std::unordered_set<Sym> opened_cells;                     // 3 (mutable)
  std::unordered_set<Sym> lane_cells;                       // 4
  std::unordered_set<Sym> dbl_lanes;                        // 5
  std::unordered_map<Sym, std::string> raw_cell_locals;     // 6 (mutable)
  std::unordered_map<Sym, std::string> long_locals;         // 7 (mutable)
  bool int_array_lanes = true;                              // 8
  bool nest_analysis = true;                                // 9
  bool debug = false;                                       // 10
  bool handlers = false;                                    // 11
  bool run_case = true;                                     // 12
  int depth = 0;                                            // 13 (mutable)
  std::unordered_set<Sym> hoisted_names;                    // 14 (mutable)
  std::vector<PrehoistedLoop> published_checks;             // 15
  OrderedMap<Sym, std::vector<std::optional<Lane>>> worker_params;  // 16: a lane per parameter
  std::unordered_map<Sym, std::optional<Lane>> worker_results;      // 17: the result's lane
  const AnalysisCtx* by_need = nullptr;                     // 18
  bool borrow_args = false;                                 // 19
  OrderedMap<Sym, std::vector<bool>> param_owned;           // 20 (true: owned)
  std::unordered_map<Sym, Lane> fixed_lanes;                // 21
  std::vector<std::pair<Sym, ArrayLocals>> hoisted_arrays;  // 22 (mutable)
  std::vector<std::pair<CoreTerm, SitePlan>> site_plans;    // 23
};

// ---- shared predicates ---------------------------------------------------------------------

CoreTerm strip_ann_term(const CoreTerm& t);
// Annotations and one-argument toInt conversions removed, repeatedly.
CoreTerm strip_co(const CoreTerm& t);
// Replaces the mapped variables (binders are not looked at: names are unit-unique).
CoreTerm subst_naive(const std::vector<std::pair<Sym, CoreTerm>>& map, const CoreTerm& t);
// The name occurs in no variable of the term.
bool absent(Sym name, const CoreTerm& t);
// While one is alive, `absent` answers from an index instead of walking the term: the planners
// ask about the same loop bodies, for another cell, at every level of a loop nest. Each tree
// asked about is numbered once in pre-order (a node's subtree is a range of numbers) and each
// name keeps the ascending numbers of its variable nodes, so a question is a binary search.
// The trees asked about are held, so that no other term takes a node's address; terms are
// never changed in place while it lives.
class Occurrence_index {
 public:
  Occurrence_index();
  ~Occurrence_index();
  Occurrence_index(const Occurrence_index&) = delete;
  Occurrence_index& operator=(const Occurrence_index&) = delete;
  static bool live();
  struct Table;

 private:
  Table* table_;
  Table* previous_;
};
// How many variable nodes of the term name x.
int count_var(Sym x, const CoreTerm& t);
// f on the name of every variable node of the term.
void each_var(const CoreTerm& t, const std::function<void(Sym)>& f);
bool cell_localizable(bool handlers, bool run_case, Sym cell, std::span<const CoreStmt> stmts);
bool world_prim(const LoopPlanContext& ctx, const CorePrim& p);
bool is_arrd_site(const CoreTerm& t);
bool arrd_operand(const CoreTerm& t);
bool is_arri_site(const CoreTerm& t);
bool arri_operand(const LoopPlanContext& ctx, const CoreTerm& t);
bool is_dbl_node_ty(const CoreTerm& t);
const std::string& long_local_name(const LoopPlanContext& ctx, Sym name);

const CoreTerm& stmt_term(const CoreStmt& s);
// The body of a lambda whose binder does not occur in it (annotations around it ignored).
const CoreTerm* thunk_body(const CoreTerm& t);
// The operation of effect Mut named op, when p is one.
bool is_mut_op(const CorePrim& p, std::string_view op);
bool is_basic(const CorePrim& p, Prim::Op op);
// The primitive and its arguments when t is a Prim node.
const Kind::Prim* as_prim(const CoreTerm& t);
const Kind::Var* as_var(const CoreTerm& t);
bool is_con(const CoreTerm& t, std::string_view key);
// An integer literal whose magnitude needs at most 62 bits.
std::optional<std::string> small_int_lit(const CoreTerm& t);

// The planners' trace sink: the text is formatted and written on standard error only when
// the context's debug flag is set.
void dbg(const LoopPlanContext& ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The first n bytes of the term's printed Core, on one line (only for trace texts).
std::string excerpt(const CoreTerm& t, size_t n);

}  // namespace zorv::C_loop
