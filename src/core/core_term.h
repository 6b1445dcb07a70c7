// Core terms and patterns: the small expression language every stage after elaboration
// works on, with the marks elaboration leaves for later stages, the generic traversals
// every pass walks or rebuilds a term with, and a few builders and predicates.
//
// Nodes are heap records held by non-const `Rc`s: identity is the pointer (side tables key
// on it), and three fields may be rewritten in place after elaboration, so that every
// parent sees the change: a term's `kind` and `node_type`, and a pattern's `desc`.
// Everything else is rebuilt by the passes. A node never holds itself: to wrap a node in
// place, give its old kind to a fresh node first (`Core::wrap_in_place`).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "common/known_names.h"
#include "common/notation_mark.h"
#include "common/qname.h"
#include "common/span.h"
#include "core/core_type.h"
#include "core/prim.h"
#include "support/rc.h"
#include "support/sym.h"
#include "surface/big_int.h"

namespace zorv {

struct Diagnostic;
struct TermNode;
struct PatNode;
using CoreTerm = Rc<TermNode>;
using CorePattern = Rc<PatNode>;

// The binder of a Lam and of a variable pattern.
struct CoreBinder {
  Sym name;
  Binder_origin origin;
};

// One binding of LetRec and LetTop.
struct CoreBinding {
  Sym name;
  std::optional<CoreType> type;
  CoreTerm rhs;
};

// One LetTop group.
struct BindingGroup {
  bool recursive = false;
  std::vector<CoreBinding> bindings;
};

// Written (0), Equations (1), Generated (2, named Fabricated in Case_origin): only the
// first two are scanned for unreachable clauses.
using CaseOrigin = Case_origin::Kind;

// What a Hole node stands for.
namespace Holes {
struct Fall {};     // a guard of an equation row failed: fall through to the next row
struct NoMatch {};
struct User { std::optional<Sym> name; };  // "?" or "?name"
struct Stub { std::string text; };
struct Kept { std::string text; };
struct Foreign { std::string symbol; };
}  // namespace Holes
using HoleKind = std::variant<Holes::Fall, Holes::NoMatch, Holes::User, Holes::Stub, Holes::Kept, Holes::Foreign>;

// The run-time failure class of a hole.
namespace Hole_failures {
struct Silent {};  // reported by the back ends as a failed guard
struct ForeignUnavailable { std::string symbol; };
struct Undefined { std::string name; };
}  // namespace Hole_failures
using HoleFailure = std::variant<Hole_failures::Silent, Hole_failures::ForeignUnavailable, Hole_failures::Undefined>;

// Which literal or generator form produced the term a Site wraps.
namespace Sites {
struct ListLiteral {};
struct Comprehension {};
struct Range { bool infinite; };
struct Mark { Notation_mark mark; };
}  // namespace Sites
using ContainerSite = std::variant<Sites::ListLiteral, Sites::Comprehension, Sites::Range, Sites::Mark>;
using ComprehensionMark = Notation_mark;

// One operation clause of a Handle. Only `body` is a subterm.
struct HandlerClause {
  Sym effect;
  Sym op;
  Sym op_binding;  // the Core binding whose scheme types the operation
  std::vector<Sym> params;
  Sym resume;
  CoreTerm body;
};

struct ValueClause {
  Sym binder;
  CoreTerm body;
};
// A handler without a value clause has one with no body.
template <>
struct Packed_none<ValueClause> {
  static ValueClause make() { return ValueClause{}; }
  static bool is(const ValueClause& v) { return !v.body; }
};

struct CaseArm {
  CorePattern pattern;
  CoreTerm body;
};

struct CaseRow {
  std::vector<CorePattern> patterns;  // one per scrutinee
  CoreTerm body;
};

// Statements of a Do node.
namespace Stmt {
struct LetStmt { Sym name; CoreTerm term; };
struct Bind { CorePattern pattern; CoreTerm term; };
struct Line { CoreTerm term; };
}  // namespace Stmt
using CoreStmt = std::variant<Stmt::LetStmt, Stmt::Bind, Stmt::Line>;

// The 23 node kinds, in declared order: index() is the kind's number.
namespace Kind {
struct IntLit { Big_int value; };
struct DoubleLit { double value; };
struct CharLit { int32_t code_point; };
struct StringLit { std::string value; };  // bytes
struct Var { Sym name; };                 // qualified names keep their dots
struct Known { Known_names name; };
struct Con { Sym key; std::vector<CoreTerm> args; };
struct Delay { CoreTerm term; };
struct Force { CoreTerm term; };
struct App { CoreTerm fn; CoreTerm arg; };  // ONE argument: calls are curried
struct Lam { CoreBinder binder; Packed_optional<CoreType> type; CoreTerm body; };
struct Let { Sym name; Packed_optional<CoreType> type; CoreTerm rhs; CoreTerm body; };
struct LetRec { std::vector<CoreBinding> bindings; CoreTerm body; };
struct LetTop { std::vector<BindingGroup> groups; CoreTerm body; };
struct Prim { CorePrim prim; std::vector<CoreTerm> args; };
struct Case { CoreTerm scrutinee; std::vector<CaseArm> arms; CaseOrigin origin; };
struct CaseMulti { std::vector<CoreTerm> scrutinees; std::vector<CaseRow> rows; CaseOrigin origin; };
struct Handle { CoreTerm body; std::vector<HandlerClause> clauses; Packed_optional<ValueClause> value; };
struct Annot { CoreTerm term; CoreType type; };
struct DictHole { int64_t hole; };
struct Hole { HoleKind what; };
struct Do { std::vector<CoreStmt> stmts; };
struct Site { ContainerSite site; CoreTerm term; };
}  // namespace Kind

using CoreKind = std::variant<Kind::IntLit, Kind::DoubleLit, Kind::CharLit, Kind::StringLit, Kind::Var,
                              Kind::Known, Kind::Con, Kind::Delay, Kind::Force, Kind::App, Kind::Lam, Kind::Let,
                              Kind::LetRec, Kind::LetTop, Kind::Prim, Kind::Case, Kind::CaseMulti, Kind::Handle,
                              Kind::Annot, Kind::DictHole, Kind::Hole, Kind::Do, Kind::Site>;

// The constructors and destructors of the two nodes, and Core::mk and Core::mk_pat, are out
// of line: inline, they compiled the moving and destruction of every case of the two sums
// into each file that builds a node.
// One word a pass may write into a node for its own bookkeeping (the simplifier marks the
// nodes it found unchanged): it sits in the padding after the base's count, so no node
// grows, and a copied node starts at 0, as its count does.
struct Node_scratch {
  uint32_t word = 0;
  Node_scratch() = default;
  Node_scratch(const Node_scratch&) {}
  Node_scratch& operator=(const Node_scratch&) { return *this; }
};

struct TermNode final : RcObject {
  TermNode(CoreKind k, Span s, std::optional<CoreType> t = std::nullopt);
  // Frees long chains (a 100,000-element list) without recursing once per level.
  ~TermNode() override;

  Node_scratch scratch;                // first, so that it fills the base's padding
  CoreKind kind;                       // rewritten in place by the type checker
  Span span;                           // Span::none for nodes the compiler makes up
  Packed_optional<CoreType> node_type;  // filled in place once the node's type is known
};
// A large program holds millions of term nodes: 128 bytes is an allocator size class, and
// one byte more costs 32 per node.
static_assert(sizeof(TermNode) <= 128, "a term node must fit a 128-byte allocation");

// The pattern forms: the three without fields, then the ten with fields.
namespace Pat {
struct Wild {};
struct Zero {};         // the natural number zero, natively represented
struct EmptyString {};  // ""
struct IntLit { Big_int value; };
struct DecimalLit { double value; };
struct Con { Sym key; std::vector<CorePattern> args; };
struct Var { CoreBinder binder; };
struct Succ { CorePattern pred; };                 // a native natural: successor of pred
struct Cons { CorePattern head; CorePattern tail; };  // a native string: first char, rest
struct StringLit { std::string value; };
struct CharLit { int32_t code_point; };
struct As { Sym name; CorePattern pattern; };
struct Annot { CorePattern pattern; CoreType type; };
}  // namespace Pat

using PatDesc = std::variant<Pat::Wild, Pat::Zero, Pat::EmptyString, Pat::IntLit, Pat::DecimalLit, Pat::Con,
                             Pat::Var, Pat::Succ, Pat::Cons, Pat::StringLit, Pat::CharLit, Pat::As, Pat::Annot>;

struct PatNode final : RcObject {
  PatNode(PatDesc d, Span s, std::optional<CoreType> a = std::nullopt);
  ~PatNode() override;
  PatDesc desc;  // rewritten in place when a constructor's key is normalised
  Span span;
  // Built empty by elaboration and carried unchanged by every rewrite; free for a later
  // stage to record the pattern's type. Packed: the node then fits a smaller allocation.
  Packed_optional<CoreType> aux;
};

// A recursive walk ran out of stack on this node. The pipeline reports it as E0020
// "nesting_too_deep" (`Core::nesting_too_deep`).
struct Core_too_deep {
  Span span;
};

namespace Core {

// ---- building ------------------------------------------------------------------------
CoreTerm mk(CoreKind k, Span s = Span::none);
CorePattern mk_pat(PatDesc d, Span s = Span::none);
CoreBinder written(Sym name);
CoreBinder fab(Sym name);
CoreBinder fabricated(Binder_origin origin, Sym name);

// Replaces t's kind by `wrap(inner)` where inner is a fresh node holding t's old kind,
// span and node type: every parent of t then sees the wrapper.
void wrap_in_place(const CoreTerm& t, const std::function<CoreKind(CoreTerm inner)>& wrap);

// The process-wide dictionary-hole counter: 0, 1, 2, ... for the whole run.
int64_t fresh_dict_hole();
void reset_dict_holes_for_tests();

std::string user_hole_text(const std::optional<Sym>& name);
std::string hole_kind_debug(const HoleKind& h);
std::string container_site_debug(const ContainerSite& s);
HoleFailure hole_failure(const HoleKind& h);
// Every stage after type checking calls this on a Known node, which typing turns into a
// Var: meeting one is a compiler bug.
[[noreturn]] void ref_after_typing(Known_names k);

// ---- predicates ------------------------------------------------------------------------
bool term_is_lam(const CoreTerm& t);
bool binding_is_fn(const std::optional<CoreType>& type, const CoreTerm& rhs);
// The pattern under its type annotations: `(p : T)` matches what `p` matches.
inline const CorePattern& unannotated(const CorePattern& p) {
  const CorePattern* cur = &p;
  while (const auto* a = std::get_if<Pat::Annot>(&(*cur)->desc)) cur = &a->pattern;
  return *cur;
}

// ---- traversals ------------------------------------------------------------------------
// Each immediate subterm, in source order (see core_term.cpp); no recursion.
void iter_subterms(const std::function<void(const CoreTerm&)>& f, const CoreTerm& t);
// f applied to each immediate subterm: t itself when f gives every subterm back unchanged
// (the same node), else a new node with span and node type copied. The order f is called in
// differs from iter_subterms for App, Let, LetRec, LetTop, Case, CaseMulti and Handle (the
// later parts first): stateful callers (hole numbering) rely on it. The result may share
// nodes with t: a caller that then writes into nodes it got back must copy them first.
CoreTerm map_children(const std::function<CoreTerm(const CoreTerm&)>& f, const CoreTerm& t);
// As map_children, but always a new node, for callers whose output must share no node with
// their input.
CoreTerm copy_children(const std::function<CoreTerm(const CoreTerm&)>& f, const CoreTerm& t);
// Deep copies with every span replaced; each span is passed once, children before their
// node, in map_children's order.
CoreTerm map_spans(const std::function<Span(const Span&)>& f, const CoreTerm& t);
CorePattern map_pat_spans(const std::function<Span(const Span&)>& f, const CorePattern& p);

std::vector<Sym> pat_vars(const CorePattern& p);
// (head, arguments) of nested applications, the spine's own arguments first.
std::pair<CoreTerm, std::vector<CoreTerm>> app_spine_onto(std::vector<CoreTerm> args, CoreTerm t);
std::pair<CoreTerm, std::vector<CoreTerm>> app_spine(const CoreTerm& t);
// The head of t's application spine (t itself when it is no application), without the
// arguments: for the many callers that look at the head first.
const CoreTerm& app_head(const CoreTerm& t);
// The term inside any Force and Annot layers.
CoreTerm occurrence_head(const CoreTerm& t);
// The term inside any Delay and Annot layers.
CoreTerm inside_delays(const CoreTerm& t);
// Rebuilds the Force/Annot layers (own spans and node types) around f of the inside.
CoreTerm map_occurrence_head(const std::function<CoreTerm(const CoreTerm&)>& f, const CoreTerm& t);
// Names of the non-function bindings along the program's chain of LetTop bodies
// (membership only).
std::unordered_set<Sym> suspended_top_names(const CoreTerm& program);
// a and b are equal, or b is a with a qualifier in front.
bool resolution_names(std::string_view a, std::string_view b);

// Throws Core_too_deep on `at` when little stack remains. Recursive walks call it first, on
// every node, so the common case is one comparison of the frame address with this thread's
// floor (the largest address until the floor is learnt, which sends the first call to
// check_depth_slow).
extern constinit thread_local uintptr_t depth_floor;
void check_depth_slow(const Span& at);
inline void check_depth(const Span& at) {
  if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < depth_floor) check_depth_slow(at);
}
// The E0020 "nesting_too_deep" diagnostic for a walk that ran out of stack.
Diagnostic nesting_too_deep(const Core_too_deep& e);

}  // namespace Core

// The spans of primitive calls that form the whole body of a Prelude wrapper function.
namespace Wrapper_body {
CoreTerm unannotated(const CoreTerm& t);
void mark_bodies(const CoreTerm& t);
bool is_body(const Span& s);
void reset_for_tests();
}  // namespace Wrapper_body

}  // namespace zorv
