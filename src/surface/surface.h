// The surface tree: the parser's output, read and rebuilt by the desugaring passes, the
// formatter, the source analysis and the elaborator. It keeps the program close to what
// was written (parentheses, unresolved operator chains, records, comprehensions, blocks).
//
// Shape: expressions, patterns, types and declarations are immutable heap nodes
// `Located<Desc>` {desc, span} held by `Rc<const ...>`; a pass that changes a tree builds
// new nodes and shares the untouched subtrees. Every closed sum is a std::variant of one
// struct per case, in declared order (index() is the declared number). Each case struct
// and record lists its fields through `parts()` (a std::tie in declared order) and names
// itself through `tag`, so that generic code (structural equality, the test dump) follows
// every field without a hand-written list that could fall behind. `parts()` is a member
// template (its parameter unused) so that its tuple of references is only instantiated in
// the files that call it: as a plain member, every file including this header paid for all
// of them (about 40% of what parsing the header costs).
//
// The node types are deliberately free of operator==: identity is the pointer, and deep
// comparison is `Surface::equal_modulo_spans` (below) or the formatter's own equalities.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/known_names.h"
#include "common/notation_mark.h"
#include "common/qname.h"
#include "common/span.h"
#include "support/out_of_line.h"
#include "support/overloaded.h"
#include "support/rc.h"
#include "support/sym.h"
#include "surface/big_int.h"

namespace zorv::Surface {

using zorv::overloaded;

// ---------------------------------------------------------------------------------------
// Wrappers

struct TypeDesc;
struct PatternDesc;
struct ExprDesc;
struct DeclDesc;

// What the desugaring walks may find to rewrite under an expression (`Located::work`), so
// that a walk gives back a subtree holding none of its work without reading it. The bits
// are a safe over-approximation: a statement, a declaration, a pattern or a type below
// sets every bit.
namespace Pass_work {
inline constexpr uint8_t fixity = 1;    // an operator chain or a section
inline constexpr uint8_t notation = 2;  // a keyword form, a tuple, a guard chain, a pattern or a type
inline constexpr uint8_t locals = 4;    // a local definition: a let, a where group, a block's statements
inline constexpr uint8_t all = fixity | notation | locals;
// Of a new node, from its own case and its children's bits: names, literals and
// applications (most nodes) inline, below; the other cases in surface_nodes.cpp.
inline uint8_t of(const ExprDesc& d);
uint8_t of_compound(const ExprDesc& d);
inline uint8_t of(const TypeDesc&) { return 0; }
inline uint8_t of(const PatternDesc&) { return 0; }
inline uint8_t of(const DeclDesc&) { return 0; }
}  // namespace Pass_work

// A located node: what it is, and the source text it covers.
template <typename Desc>
struct Located final : RcObject {
  // From a description or straight from one of its cases: the description is built in
  // the node, never moved through a temporary.
  template <typename X>
  Located(X&& x, const Span& s) : desc(std::forward<X>(x)), span(s) {
    work = Pass_work::of(desc);
  }
  // Pass_work bits of an expression (0 for the other sums). Declared first, it fills the
  // padding after the reference count and costs no space.
  uint8_t work = 0;
  Desc desc;
  Span span;
};

// A node sum (TypeDesc, PatternDesc, ExprDesc, DeclDesc) is built from one of its cases by
// an out-of-line constructor per case (surface_nodes.cpp), not by the inherited converting
// constructor of std::variant: any inline constructor makes every file that builds a node
// compile the destruction of every case (a constructor may have to undo what it built).
#define ZORV_SURFACE_CASE_CTORS(D, X) \
  D(const X& x);                      \
  D(X&& x);

using SurfaceType = Rc<const Located<TypeDesc>>;
using SurfacePattern = Rc<const Located<PatternDesc>>;
using SurfaceExpr = Rc<const Located<ExprDesc>>;
using SurfaceDecl = Rc<const Located<DeclDesc>>;

// The names of the nodes most programs hold many of (variables, constructors, type names,
// operators, located names) are interned: they read as the `const std::string&` of their
// text, copy as a word, and hand their Sym to the elaborator without a lookup.
using Name = Interned_text;

// A name as written (with its span) or made up (no span). Two located names denote the
// same name when their texts are equal (`ln_eq`).
struct LocatedName {
  Name text;
  Opt_span span;
  Binder_origin origin;
  static constexpr std::string_view tag = "LocatedName";
  template <class = void> auto parts() const { return std::tie(text, span, origin); }
};

// An operator occurrence in a chain or a section.
struct OpRef {
  Name text;
  Span span;
  static constexpr std::string_view tag = "OpRef";
  template <class = void> auto parts() const { return std::tie(text, span); }
};

// ---------------------------------------------------------------------------------------
// Literals

struct LInt {
  Big_int value;  // underscores removed
  static constexpr std::string_view tag = "LInt";
  template <class = void> auto parts() const { return std::tie(value); }
};
struct LFloat {
  double value;
  static constexpr std::string_view tag = "LFloat";
  template <class = void> auto parts() const { return std::tie(value); }
};
struct LChar {
  int32_t code_point;
  static constexpr std::string_view tag = "LChar";
  template <class = void> auto parts() const { return std::tie(code_point); }
};
struct LString {
  std::string text;  // escapes resolved (UTF-8)
  static constexpr std::string_view tag = "LString";
  template <class = void> auto parts() const { return std::tie(text); }
};
using Literal = std::variant<LInt, LFloat, LChar, LString>;

// ---------------------------------------------------------------------------------------
// Types and constraints

struct CAVar {
  std::string var;
  static constexpr std::string_view tag = "CAVar";
  template <class = void> auto parts() const { return std::tie(var); }
};
// (T a b): the applied head, its variables, and the span of the parentheses.
struct CAApp {
  LocatedName head;
  std::vector<std::string> vars;
  std::optional<Span> paren_span;
  static constexpr std::string_view tag = "CAApp";
  template <class = void> auto parts() const { return std::tie(head, vars, paren_span); }
};
using ConstraintArg = std::variant<CAVar, CAApp>;

struct Constraint {
  LocatedName class_name;
  std::vector<ConstraintArg> args;
  static constexpr std::string_view tag = "Constraint";
  template <class = void> auto parts() const { return std::tie(class_name, args); }
};

struct TWild {
  static constexpr std::string_view tag = "TWild";
  template <class = void> auto parts() const { return std::tie(); }
};
// A capitalised name; "Unit" for (); the parser's placeholder type is TCon "_".
struct TCon {
  Name name;
  static constexpr std::string_view tag = "TCon";
  template <class = void> auto parts() const { return std::tie(name); }
};
struct TVar {
  Name name;
  static constexpr std::string_view tag = "TVar";
  template <class = void> auto parts() const { return std::tie(name); }
};
struct TApp {
  SurfaceType head;
  SurfaceType arg;
  static constexpr std::string_view tag = "TApp";
  template <class = void> auto parts() const { return std::tie(head, arg); }
};
struct TArrow {
  SurfaceType domain;
  SurfaceType codomain;
  static constexpr std::string_view tag = "TArrow";
  template <class = void> auto parts() const { return std::tie(domain, codomain); }
};
struct TTuple {
  std::vector<SurfaceType> elems;
  static constexpr std::string_view tag = "TTuple";
  template <class = void> auto parts() const { return std::tie(elems); }
};
struct TParen {
  SurfaceType inner;
  static constexpr std::string_view tag = "TParen";
  template <class = void> auto parts() const { return std::tie(inner); }
};
// (a : K)
struct TKinded {
  std::string var;
  SurfaceType kind;
  static constexpr std::string_view tag = "TKinded";
  template <class = void> auto parts() const { return std::tie(var, kind); }
};
// C a => t; nested constrained bodies are flattened into one list by the grammar.
struct TQual {
  std::vector<Constraint> constraints;
  SurfaceType body;
  static constexpr std::string_view tag = "TQual";
  template <class = void> auto parts() const { return std::tie(constraints, body); }
};
struct TForall {
  std::vector<std::string> vars;
  SurfaceType body;
  static constexpr std::string_view tag = "TForall";
  template <class = void> auto parts() const { return std::tie(vars, body); }
};
// t with E1, E2 | r: the row tail, when written, is the last effect.
struct TWith {
  SurfaceType ty;
  std::vector<SurfaceType> effects;
  static constexpr std::string_view tag = "TWith";
  template <class = void> auto parts() const { return std::tie(ty, effects); }
};

// The cases of TypeDesc (its constructors, below, and their definitions)
#define ZORV_SURFACE_TYPE_CASES(F, D) F(D, TWild) F(D, TCon) F(D, TVar) F(D, TApp) F(D, TArrow) \
  F(D, TTuple) F(D, TParen) F(D, TKinded) F(D, TQual) F(D, TForall) F(D, TWith)
struct TypeDesc
    : std::variant<TWild, TCon, TVar, TApp, TArrow, TTuple, TParen, TKinded, TQual, TForall,
                   TWith> {
  using Base = std::variant<TWild, TCon, TVar, TApp, TArrow, TTuple, TParen, TKinded, TQual,
                            TForall, TWith>;
  TypeDesc();
  ZORV_SURFACE_TYPE_CASES(ZORV_SURFACE_CASE_CTORS, TypeDesc)
  // Out of line (surface_nodes.cpp): copying, moving and destroying a node walks every
  // case, and compiling that once instead of in every file that builds trees keeps builds
  // fast.
  TypeDesc(const TypeDesc&);
  TypeDesc(TypeDesc&&) noexcept;
  TypeDesc& operator=(const TypeDesc&);
  TypeDesc& operator=(TypeDesc&&) noexcept;
  ~TypeDesc();
};

// ---------------------------------------------------------------------------------------
// Patterns

struct PWild {
  static constexpr std::string_view tag = "PWild";
  template <class = void> auto parts() const { return std::tie(); }
};
// A negative literal pattern holds the negative value (no negation node).
struct PInt {
  Big_int value;
  static constexpr std::string_view tag = "PInt";
  template <class = void> auto parts() const { return std::tie(value); }
};
struct PFloat {
  double value;
  static constexpr std::string_view tag = "PFloat";
  template <class = void> auto parts() const { return std::tie(value); }
};
struct PVar {
  Name name;
  Binder_origin origin;  // written for source variables, fabricated for made-up ones
  static constexpr std::string_view tag = "PVar";
  template <class = void> auto parts() const { return std::tie(name, origin); }
};
// C p q, p :: q; () is PCon "Unit" with no arguments.
struct PCon {
  LocatedName con;
  std::vector<SurfacePattern> args;
  static constexpr std::string_view tag = "PCon";
  template <class = void> auto parts() const { return std::tie(con, args); }
};
struct PTuple {
  std::vector<SurfacePattern> elems;
  static constexpr std::string_view tag = "PTuple";
  template <class = void> auto parts() const { return std::tie(elems); }
};
struct PList {
  std::vector<SurfacePattern> elems;
  static constexpr std::string_view tag = "PList";
  template <class = void> auto parts() const { return std::tie(elems); }
};
struct PParen {
  SurfacePattern inner;
  static constexpr std::string_view tag = "PParen";
  template <class = void> auto parts() const { return std::tie(inner); }
};
struct PString {
  std::string text;
  static constexpr std::string_view tag = "PString";
  template <class = void> auto parts() const { return std::tie(text); }
};
struct PChar {
  int32_t code_point;
  static constexpr std::string_view tag = "PChar";
  template <class = void> auto parts() const { return std::tie(code_point); }
};
// x@p: the name has no span of its own.
struct PAs {
  std::string name;
  SurfacePattern inner;
  static constexpr std::string_view tag = "PAs";
  template <class = void> auto parts() const { return std::tie(name, inner); }
};
struct PAnnot {
  SurfacePattern pat;
  SurfaceType ty;
  static constexpr std::string_view tag = "PAnnot";
  template <class = void> auto parts() const { return std::tie(pat, ty); }
};
// { f = p, g }: source order; punning { g } is stored as (g, PVar g).
struct PRecord {
  std::vector<std::pair<std::string, SurfacePattern>> fields;
  static constexpr std::string_view tag = "PRecord";
  template <class = void> auto parts() const { return std::tie(fields); }
};

// The cases of PatternDesc (its constructors, below, and their definitions)
#define ZORV_SURFACE_PATTERN_CASES(F, D) F(D, PWild) F(D, PInt) F(D, PFloat) F(D, PVar) \
  F(D, PCon) F(D, PTuple) F(D, PList) F(D, PParen) F(D, PString) F(D, PChar) F(D, PAs) \
  F(D, PAnnot) F(D, PRecord)
struct PatternDesc : std::variant<PWild, PInt, PFloat, PVar, PCon, PTuple, PList, PParen,
                                  PString, PChar, PAs, PAnnot, PRecord> {
  using Base = std::variant<PWild, PInt, PFloat, PVar, PCon, PTuple, PList, PParen, PString,
                            PChar, PAs, PAnnot, PRecord>;
  PatternDesc();
  ZORV_SURFACE_PATTERN_CASES(ZORV_SURFACE_CASE_CTORS, PatternDesc)
  // Out of line, as TypeDesc's.
  PatternDesc(const PatternDesc&);
  PatternDesc(PatternDesc&&) noexcept;
  PatternDesc& operator=(const PatternDesc&);
  PatternDesc& operator=(PatternDesc&&) noexcept;
  ~PatternDesc();
};

// ---------------------------------------------------------------------------------------
// Statements, handler clauses and the companions of expressions

// Statements are not located; their expressions and patterns are.
struct SDefs {
  std::vector<SurfaceDecl> decls;  // consecutive local definitions, merged in source order
  static constexpr std::string_view tag = "SDefs";
  template <class = void> auto parts() const { return std::tie(decls); }
};
struct SBind {
  SurfacePattern pat;
  SurfaceExpr expr;
  static constexpr std::string_view tag = "SBind";
  template <class = void> auto parts() const { return std::tie(pat, expr); }
};
struct SExpr {
  SurfaceExpr expr;
  static constexpr std::string_view tag = "SExpr";
  template <class = void> auto parts() const { return std::tie(expr); }
};
struct SVar {
  LocatedName var;
  SurfaceExpr init;
  static constexpr std::string_view tag = "SVar";
  template <class = void> auto parts() const { return std::tie(var, init); }
};
struct SAssign {
  LocatedName var;
  SurfaceExpr value;
  static constexpr std::string_view tag = "SAssign";
  template <class = void> auto parts() const { return std::tie(var, value); }
};
using SurfaceStmt = std::variant<SDefs, SBind, SExpr, SVar, SAssign>;

// An operation clause; the parser always makes the continuation binder "resume" with no
// span and origin fabricated.
struct HOp {
  std::string op;  // possibly dotted
  std::vector<SurfacePattern> args;
  LocatedName resume;
  SurfaceExpr body;
  static constexpr std::string_view tag = "HOp";
  template <class = void> auto parts() const { return std::tie(op, args, resume, body); }
};
struct HReturn {
  SurfacePattern pat;
  SurfaceExpr body;
  static constexpr std::string_view tag = "HReturn";
  template <class = void> auto parts() const { return std::tie(pat, body); }
};
using SurfaceHandlerClause = std::variant<HOp, HReturn>;

enum class SectionSide {
  OperandLeft,   // (e op)
  OperandRight,  // (op e)
};

// (=) as a value; the parser builds it with both operands absent.
struct EqualsOp {
  Span eq_span;
  std::optional<SurfaceExpr> left;
  std::optional<SurfaceExpr> right;
  static constexpr std::string_view tag = "EqualsOp";
  template <class = void> auto parts() const { return std::tie(eq_span, left, right); }
};

// [from ..], [from .. b], [from, then_ .. b]; the bool of `upto` marks an exclusive bound.
struct Range {
  SurfaceExpr from;
  std::optional<SurfaceExpr> then_;
  std::optional<std::pair<SurfaceExpr, bool>> upto;
  Span open_span;
  static constexpr std::string_view tag = "Range";
  template <class = void> auto parts() const { return std::tie(from, then_, upto, open_span); }
};

// The role of code produced by a desugaring; marks compare structurally.
struct NotationMark {
  Notation_mark mark;
  static constexpr std::string_view tag = "NotationMark";
  template <class = void> auto parts() const { return std::tie(mark); }
};

// A case branch; a guarded branch has an EGuarded body.
struct Branch {
  SurfacePattern pat;
  SurfaceExpr body;
  static constexpr std::string_view tag = "Branch";
  template <class = void> auto parts() const { return std::tie(pat, body); }
};

struct COperand {
  SurfaceExpr expr;
  static constexpr std::string_view tag = "COperand";
  template <class = void> auto parts() const { return std::tie(expr); }
};
struct COperator {
  OpRef op;
  static constexpr std::string_view tag = "COperator";
  template <class = void> auto parts() const { return std::tie(op); }
};
// The parser builds chains that alternate operand and operator, operands at both ends.
using ChainItem = std::variant<COperand, COperator>;

// A guard: (condition, body).
using Guard = std::pair<SurfaceExpr, SurfaceExpr>;

// ---------------------------------------------------------------------------------------
// Expressions

// The parser's placeholder for a missing expression is ELit (LInt 0) at the gap's span.
struct ELit {
  Literal lit;
  static constexpr std::string_view tag = "ELit";
  template <class = void> auto parts() const { return std::tie(lit); }
};
// A lower-case name or an operator used as a value; made-up names contain "$".
struct EVar {
  Name name;
  static constexpr std::string_view tag = "EVar";
  template <class = void> auto parts() const { return std::tie(name); }
};
// A fixed Prelude name chosen by the compiler; user definitions cannot shadow it.
struct EKnown {
  Known_names name;
  static constexpr std::string_view tag = "EKnown";
  template <class = void> auto parts() const { return std::tie(name); }
};
struct ECon {
  Name name;  // possibly dotted; "Unit" for ()
  static constexpr std::string_view tag = "ECon";
  template <class = void> auto parts() const { return std::tie(name); }
};
// M.N.x, M.(op)
struct EQualVar {
  std::vector<std::string> path;
  std::string name;
  static constexpr std::string_view tag = "EQualVar";
  template <class = void> auto parts() const { return std::tie(path, name); }
};
// One argument: f x y is EApp (EApp f x) y.
struct EApp {
  SurfaceExpr fn;
  SurfaceExpr arg;
  static constexpr std::string_view tag = "EApp";
  template <class = void> auto parts() const { return std::tie(fn, arg); }
};
// One parameter; several parameters nest.
struct ELambda {
  LocatedName binder;
  std::optional<SurfaceType> annot;
  SurfaceExpr body;
  static constexpr std::string_view tag = "ELambda";
  template <class = void> auto parts() const { return std::tie(binder, annot, body); }
};
// let x = e in body, with one parameterless definition.
struct ELet {
  LocatedName binder;
  std::optional<SurfaceType> annot;
  SurfaceExpr bound;
  SurfaceExpr body;
  static constexpr std::string_view tag = "ELet";
  template <class = void> auto parts() const { return std::tie(binder, annot, bound, body); }
};
// A flat infix chain of two or more operands, fixity not yet resolved.
struct EOpChain {
  std::vector<ChainItem> items;
  static constexpr std::string_view tag = "EOpChain";
  template <class = void> auto parts() const { return std::tie(items); }
};
struct EParen {
  SurfaceExpr inner;
  static constexpr std::string_view tag = "EParen";
  template <class = void> auto parts() const { return std::tie(inner); }
};
struct ENeg {
  SurfaceExpr operand;
  static constexpr std::string_view tag = "ENeg";
  template <class = void> auto parts() const { return std::tie(operand); }
};
struct ECase {
  SurfaceExpr scrutinee;
  std::vector<Branch> branches;
  Case_origin::Kind origin;
  static constexpr std::string_view tag = "ECase";
  template <class = void> auto parts() const { return std::tie(scrutinee, branches, origin); }
};
struct EAnnot {
  SurfaceExpr expr;
  SurfaceType ty;
  static constexpr std::string_view tag = "EAnnot";
  template <class = void> auto parts() const { return std::tie(expr, ty); }
};
// A construct named by a keyword or an opening delimiter: "if" [cond; then; else], or a
// delimited notation with its opening text.
struct EKeyword {
  std::string keyword;
  std::vector<SurfaceExpr> args;
  static constexpr std::string_view tag = "EKeyword";
  template <class = void> auto parts() const { return std::tie(keyword, args); }
};
struct ETuple {
  std::vector<SurfaceExpr> elems;
  static constexpr std::string_view tag = "ETuple";
  template <class = void> auto parts() const { return std::tie(elems); }
};
struct ESection {
  SectionSide side;
  OpRef op;
  SurfaceExpr operand;
  static constexpr std::string_view tag = "ESection";
  template <class = void> auto parts() const { return std::tie(side, op, operand); }
};
struct EEqualsOp {
  EqualsOp eq;
  static constexpr std::string_view tag = "EEqualsOp";
  template <class = void> auto parts() const { return std::tie(eq); }
};
struct EList {
  std::vector<SurfaceExpr> elems;
  static constexpr std::string_view tag = "EList";
  template <class = void> auto parts() const { return std::tie(elems); }
};
struct ERange {
  Range range;
  static constexpr std::string_view tag = "ERange";
  template <class = void> auto parts() const { return std::tie(range); }
};
// Code produced by a desugaring, marked with its role when it has one (never built by the
// parser).
struct EMarked {
  std::optional<NotationMark> mark;
  SurfaceExpr expr;
  static constexpr std::string_view tag = "EMarked";
  template <class = void> auto parts() const { return std::tie(mark, expr); }
};
struct EHole {
  std::optional<std::string> name;
  static constexpr std::string_view tag = "EHole";
  template <class = void> auto parts() const { return std::tie(name); }
};
// Guarded alternatives; with no guard, the point where no alternative applies.
struct EGuarded {
  std::vector<Guard> guards;
  Span fall;
  static constexpr std::string_view tag = "EGuarded";
  template <class = void> auto parts() const { return std::tie(guards, fall); }
};
// The body of a foreign import: the external symbol's name.
struct EForeign {
  std::string symbol;
  static constexpr std::string_view tag = "EForeign";
  template <class = void> auto parts() const { return std::tie(symbol); }
};
struct ERecord {
  std::vector<std::pair<std::string, SurfaceExpr>> fields;
  static constexpr std::string_view tag = "ERecord";
  template <class = void> auto parts() const { return std::tie(fields); }
};
// e { f := v }
struct ERecordUpdate {
  SurfaceExpr target;
  std::vector<std::pair<std::string, SurfaceExpr>> fields;
  static constexpr std::string_view tag = "ERecordUpdate";
  template <class = void> auto parts() const { return std::tie(target, fields); }
};
// An offside or inline block; a block of a single expression is that expression.
struct EBlock {
  std::vector<SurfaceStmt> stmts;
  static constexpr std::string_view tag = "EBlock";
  template <class = void> auto parts() const { return std::tie(stmts); }
};
struct EDo {
  std::vector<SurfaceStmt> stmts;
  static constexpr std::string_view tag = "EDo";
  template <class = void> auto parts() const { return std::tie(stmts); }
};
// [e | q1, q2]: the qualifiers in order, then the head as the last statement (SExpr).
struct EComprehension {
  std::vector<SurfaceStmt> stmts;
  static constexpr std::string_view tag = "EComprehension";
  template <class = void> auto parts() const { return std::tie(stmts); }
};
// body where decls; also a let with several or parameterised definitions.
struct EWhere {
  SurfaceExpr body;
  std::vector<SurfaceDecl> decls;
  static constexpr std::string_view tag = "EWhere";
  template <class = void> auto parts() const { return std::tie(body, decls); }
};
struct EHandle {
  SurfaceExpr body;
  std::vector<SurfaceHandlerClause> clauses;
  static constexpr std::string_view tag = "EHandle";
  template <class = void> auto parts() const { return std::tie(body, clauses); }
};
struct EWhile {
  SurfaceExpr cond;
  SurfaceExpr body;
  static constexpr std::string_view tag = "EWhile";
  template <class = void> auto parts() const { return std::tie(cond, body); }
};
struct EFor {
  LocatedName var;
  SurfaceExpr collection;
  SurfaceExpr body;
  static constexpr std::string_view tag = "EFor";
  template <class = void> auto parts() const { return std::tie(var, collection, body); }
};

// The cases of ExprDesc (its constructors, below, and their definitions)
#define ZORV_SURFACE_EXPR_CASES(F, D) F(D, ELit) F(D, EVar) F(D, EKnown) F(D, ECon) \
  F(D, EQualVar) F(D, EApp) F(D, ELambda) F(D, ELet) F(D, EOpChain) F(D, EParen) F(D, ENeg) \
  F(D, ECase) F(D, EAnnot) F(D, EKeyword) F(D, ETuple) F(D, ESection) F(D, EEqualsOp) \
  F(D, EList) F(D, ERange) F(D, EMarked) F(D, EHole) F(D, EGuarded) F(D, EForeign) F(D, ERecord) \
  F(D, ERecordUpdate) F(D, EBlock) F(D, EDo) F(D, EComprehension) F(D, EWhere) F(D, EHandle) \
  F(D, EWhile) F(D, EFor)
struct ExprDesc
    : std::variant<ELit, EVar, EKnown, ECon, EQualVar, EApp, ELambda, ELet, EOpChain, EParen,
                   ENeg, ECase, EAnnot, EKeyword, ETuple, ESection, EEqualsOp, EList, ERange,
                   EMarked, EHole, EGuarded, EForeign, ERecord, ERecordUpdate, EBlock, EDo,
                   EComprehension, EWhere, EHandle, EWhile, EFor> {
  using Base = std::variant<ELit, EVar, EKnown, ECon, EQualVar, EApp, ELambda, ELet, EOpChain,
                            EParen, ENeg, ECase, EAnnot, EKeyword, ETuple, ESection, EEqualsOp,
                            EList, ERange, EMarked, EHole, EGuarded, EForeign, ERecord,
                            ERecordUpdate, EBlock, EDo, EComprehension, EWhere, EHandle,
                            EWhile, EFor>;
  ExprDesc();
  ZORV_SURFACE_EXPR_CASES(ZORV_SURFACE_CASE_CTORS, ExprDesc)
  // Out of line, as TypeDesc's.
  ExprDesc(const ExprDesc&);
  ExprDesc(ExprDesc&&) noexcept;
  ExprDesc& operator=(const ExprDesc&);
  ExprDesc& operator=(ExprDesc&&) noexcept;
  ~ExprDesc();
};

inline uint8_t Pass_work::of(const ExprDesc& d) {
  if (const auto* a = std::get_if<EApp>(&d))
    return static_cast<uint8_t>((a->fn ? a->fn->work : all) | (a->arg ? a->arg->work : all));
  if (std::holds_alternative<EVar>(d) || std::holds_alternative<ELit>(d) || std::holds_alternative<EKnown>(d) ||
      std::holds_alternative<ECon>(d))
    return 0;
  return of_compound(d);
}

// ---------------------------------------------------------------------------------------
// Declarations

enum class Assoc { AssocLeft, AssocRight, AssocNone };  // infixl, infixr, infix

// A constructor of a data declaration.
struct ConDef {
  LocatedName name;
  std::vector<SurfaceType> args;
  std::vector<Constraint> gadt_constraints;  // from C : Ctx => ..., else empty
  std::vector<std::string> forall_vars;      // explicit forall a b . before the name
  std::optional<SurfaceType> result;         // generalised constructors only
  static constexpr std::string_view tag = "ConDef";
  template <class = void> auto parts() const { return std::tie(name, args, gadt_constraints, forall_vars, result); }
};

struct RecordDecl {
  LocatedName name;
  std::vector<std::string> params;
  std::vector<std::pair<std::string, SurfaceType>> fields;  // source order
  std::vector<LocatedName> deriving;
  static constexpr std::string_view tag = "RecordDecl";
  template <class = void> auto parts() const { return std::tie(name, params, fields, deriving); }
};

struct NWord {
  std::string text;  // a literal token of the notation's pattern
  static constexpr std::string_view tag = "NWord";
  template <class = void> auto parts() const { return std::tie(text); }
};
struct NSlot {
  std::string name;  // a placeholder that binds an argument
  static constexpr std::string_view tag = "NSlot";
  template <class = void> auto parts() const { return std::tie(name); }
};
using NotationPiece = std::variant<NWord, NSlot>;

struct NotationDecl {
  std::vector<NotationPiece> pieces;
  SurfaceExpr rhs;
  static constexpr std::string_view tag = "NotationDecl";
  template <class = void> auto parts() const { return std::tie(pieces, rhs); }
};

struct AssocTypeDecl {
  std::string name;
  std::vector<SurfaceType> args;
  std::optional<SurfaceType> default_;
  static constexpr std::string_view tag = "AssocTypeDecl";
  template <class = void> auto parts() const { return std::tie(name, args, default_); }
};

struct AssocEffectDecl {
  std::string name;
  std::vector<SurfaceType> args;
  std::optional<std::vector<SurfaceType>> default_;
  static constexpr std::string_view tag = "AssocEffectDecl";
  template <class = void> auto parts() const { return std::tie(name, args, default_); }
};

struct InterfaceDecl {
  LocatedName name;
  std::vector<std::string> params;
  std::vector<Constraint> supers;
  std::vector<SurfaceDecl> body;
  std::string note;  // empty when parsed
  static constexpr std::string_view tag = "InterfaceDecl";
  template <class = void> auto parts() const { return std::tie(name, params, supers, body, note); }
};

struct EffectDecl {
  LocatedName name;
  std::vector<std::string> params;
  std::vector<std::string> region_params;  // written (r : Region)
  std::vector<std::pair<std::string, SurfaceType>> ops;
  static constexpr std::string_view tag = "EffectDecl";
  template <class = void> auto parts() const { return std::tie(name, params, region_params, ops); }
};

struct ImplDecl {
  LocatedName iface;
  std::vector<SurfaceType> types;
  std::vector<Constraint> constraints;
  std::vector<SurfaceDecl> body;
  std::string note;  // empty when parsed; derived implementations fill it
  static constexpr std::string_view tag = "ImplDecl";
  template <class = void> auto parts() const { return std::tie(iface, types, constraints, body, note); }
};

struct ImportDecl {
  std::vector<std::string> path;
  std::optional<std::string> alias;
  std::optional<std::vector<std::string>> exposing;
  std::optional<std::vector<std::string>> hiding;
  Span end_span;  // the last token of the import
  static constexpr std::string_view tag = "ImportDecl";
  template <class = void> auto parts() const { return std::tie(path, alias, exposing, hiding, end_span); }
};

struct DSig {
  LocatedName name;
  SurfaceType ty;
  static constexpr std::string_view tag = "DSig";
  template <class = void> auto parts() const { return std::tie(name, ty); }
};
// f p1 p2 = body; guards make the body an EGuarded, a where an EWhere.
struct DEquation {
  LocatedName name;
  std::vector<SurfacePattern> params;
  SurfaceExpr body;
  static constexpr std::string_view tag = "DEquation";
  template <class = void> auto parts() const { return std::tie(name, params, body); }
};
// The marker `variant` between groups of equations of one function.
struct DVariant {
  std::optional<LocatedName> label;
  static constexpr std::string_view tag = "DVariant";
  template <class = void> auto parts() const { return std::tie(label); }
};
struct DData {
  LocatedName name;
  std::vector<std::string> params;
  std::vector<ConDef> cons;
  std::vector<LocatedName> deriving;
  bool opaque;
  std::vector<std::string> region_params;
  static constexpr std::string_view tag = "DData";
  template <class = void> auto parts() const { return std::tie(name, params, cons, deriving, opaque, region_params); }
};
// The Idris directive that derives interfaces for types.
struct DDerive {
  std::vector<std::string> type_names;
  std::vector<std::string> iface_names;
  static constexpr std::string_view tag = "DDerive";
  template <class = void> auto parts() const { return std::tie(type_names, iface_names); }
};
struct DFixity {
  Assoc assoc;
  int precedence;  // 0 to 9
  std::vector<std::string> ops;
  static constexpr std::string_view tag = "DFixity";
  template <class = void> auto parts() const { return std::tie(assoc, precedence, ops); }
};
struct DRecord {
  RecordDecl decl;
  static constexpr std::string_view tag = "DRecord";
  template <class = void> auto parts() const { return std::tie(decl); }
};
struct DTypeAlias {
  LocatedName name;
  std::vector<std::string> params;
  SurfaceType body;
  static constexpr std::string_view tag = "DTypeAlias";
  template <class = void> auto parts() const { return std::tie(name, params, body); }
};
struct DNotation {
  NotationDecl decl;
  static constexpr std::string_view tag = "DNotation";
  template <class = void> auto parts() const { return std::tie(decl); }
};
// Associated types and effects occur only in interface and implementation bodies.
struct DAssocType {
  AssocTypeDecl decl;
  static constexpr std::string_view tag = "DAssocType";
  template <class = void> auto parts() const { return std::tie(decl); }
};
struct DAssocEffect {
  AssocEffectDecl decl;
  static constexpr std::string_view tag = "DAssocEffect";
  template <class = void> auto parts() const { return std::tie(decl); }
};
struct DInterface {
  InterfaceDecl decl;
  static constexpr std::string_view tag = "DInterface";
  template <class = void> auto parts() const { return std::tie(decl); }
};
struct DEffect {
  EffectDecl decl;
  static constexpr std::string_view tag = "DEffect";
  template <class = void> auto parts() const { return std::tie(decl); }
};
struct DImpl {
  ImplDecl decl;
  static constexpr std::string_view tag = "DImpl";
  template <class = void> auto parts() const { return std::tie(decl); }
};
struct DModule {
  std::vector<std::string> path;
  static constexpr std::string_view tag = "DModule";
  template <class = void> auto parts() const { return std::tie(path); }
};
// The qualified names a namespace block defines (sorted, no duplicates).
struct DNamespace {
  std::vector<std::string> members;
  static constexpr std::string_view tag = "DNamespace";
  template <class = void> auto parts() const { return std::tie(members); }
};
// The located span covers the keyword through the module path.
struct DImport {
  ImportDecl decl;
  static constexpr std::string_view tag = "DImport";
  template <class = void> auto parts() const { return std::tie(decl); }
};
// pub (and export, public used as modifiers); outside DOnce when both are written.
struct DPub {
  SurfaceDecl inner;
  static constexpr std::string_view tag = "DPub";
  template <class = void> auto parts() const { return std::tie(inner); }
};
struct DOnce {
  SurfaceDecl inner;
  static constexpr std::string_view tag = "DOnce";
  template <class = void> auto parts() const { return std::tie(inner); }
};
struct DExport {
  std::vector<std::string> path;
  static constexpr std::string_view tag = "DExport";
  template <class = void> auto parts() const { return std::tie(path); }
};

// The cases of DeclDesc (its constructors, below, and their definitions)
#define ZORV_SURFACE_DECL_CASES(F, D) F(D, DSig) F(D, DEquation) F(D, DVariant) F(D, DData) \
  F(D, DDerive) F(D, DFixity) F(D, DRecord) F(D, DTypeAlias) F(D, DNotation) F(D, DAssocType) \
  F(D, DAssocEffect) F(D, DInterface) F(D, DEffect) F(D, DImpl) F(D, DModule) F(D, DNamespace) \
  F(D, DImport) F(D, DPub) F(D, DOnce) F(D, DExport)
struct DeclDesc
    : std::variant<DSig, DEquation, DVariant, DData, DDerive, DFixity, DRecord, DTypeAlias,
                   DNotation, DAssocType, DAssocEffect, DInterface, DEffect, DImpl, DModule,
                   DNamespace, DImport, DPub, DOnce, DExport> {
  using Base = std::variant<DSig, DEquation, DVariant, DData, DDerive, DFixity, DRecord,
                            DTypeAlias, DNotation, DAssocType, DAssocEffect, DInterface, DEffect,
                            DImpl, DModule, DNamespace, DImport, DPub, DOnce, DExport>;
  DeclDesc();
  ZORV_SURFACE_DECL_CASES(ZORV_SURFACE_CASE_CTORS, DeclDesc)
  // Out of line, as TypeDesc's.
  DeclDesc(const DeclDesc&);
  DeclDesc(DeclDesc&&) noexcept;
  DeclDesc& operator=(const DeclDesc&);
  DeclDesc& operator=(DeclDesc&&) noexcept;
  ~DeclDesc();
};

// ---------------------------------------------------------------------------------------
// Teaching marks and spec items

struct MarkExercise {
  Span span;
  static constexpr std::string_view tag = "MarkExercise";
  template <class = void> auto parts() const { return std::tie(span); }
};
struct MarkGiven {
  Span span;
  static constexpr std::string_view tag = "MarkGiven";
  template <class = void> auto parts() const { return std::tie(span); }
};
// A parenthesised ?! expression: span from the opening to the closing parenthesis.
struct MarkQueryBang {
  Span span;
  static constexpr std::string_view tag = "MarkQueryBang";
  template <class = void> auto parts() const { return std::tie(span); }
};
struct MarkExercises {
  Span span;
  static constexpr std::string_view tag = "MarkExercises";
  template <class = void> auto parts() const { return std::tie(span); }
};
using TeachingMark = std::variant<MarkExercise, MarkGiven, MarkQueryBang, MarkExercises>;

struct SegExpr {
  SurfaceExpr expr;
  static constexpr std::string_view tag = "SegExpr";
  template <class = void> auto parts() const { return std::tie(expr); }
};
struct SegText {
  Span span;
  static constexpr std::string_view tag = "SegText";
  template <class = void> auto parts() const { return std::tie(span); }
};
using ClaimSegment = std::variant<SegExpr, SegText>;

struct RangeInterval {
  ClaimSegment low;
  ClaimSegment high;
  static constexpr std::string_view tag = "RangeInterval";
  template <class = void> auto parts() const { return std::tie(low, high); }
};
struct RangeBelow {
  ClaimSegment bound;
  static constexpr std::string_view tag = "RangeBelow";
  template <class = void> auto parts() const { return std::tie(bound); }
};
using BinderRange = std::variant<RangeInterval, RangeBelow>;

struct ClaimBinder {
  std::vector<LocatedName> names;
  std::optional<SurfaceType> ty;
  std::optional<BinderRange> range;
  Span span;
  static constexpr std::string_view tag = "ClaimBinder";
  template <class = void> auto parts() const { return std::tie(names, ty, range, span); }
};

struct Claim {
  std::optional<Span> forall_span;
  std::vector<ClaimBinder> binders;
  std::optional<ClaimSegment> premise;
  ClaimSegment body;
  std::optional<std::pair<std::string, Span>> connector;
  std::optional<ClaimSegment> rhs;
  std::optional<Span> body_span;
  std::optional<Span> rhs_span;
  bool has_exists = false;
  static constexpr std::string_view tag = "Claim";
  template <class = void> auto parts() const {
    return std::tie(forall_span, binders, premise, body, connector, rhs, body_span, rhs_span,
                    has_exists);
  }
};

struct EntryClaim {
  Claim claim;
  static constexpr std::string_view tag = "EntryClaim";
  template <class = void> auto parts() const { return std::tie(claim); }
};
// An equation of the function written where a claim was expected.
struct EntryFallen {
  std::string function;
  static constexpr std::string_view tag = "EntryFallen";
  template <class = void> auto parts() const { return std::tie(function); }
};
using SpecEntry = std::variant<EntryClaim, EntryFallen>;

struct FormBind {
  static constexpr std::string_view tag = "FormBind";
  template <class = void> auto parts() const { return std::tie(); }
};
struct FormDefs {
  static constexpr std::string_view tag = "FormDefs";
  template <class = void> auto parts() const { return std::tie(); }
};
struct FormForall {
  static constexpr std::string_view tag = "FormForall";
  template <class = void> auto parts() const { return std::tie(); }
};
struct FormExpr {
  static constexpr std::string_view tag = "FormExpr";
  template <class = void> auto parts() const { return std::tie(); }
};
struct FormOther {
  static constexpr std::string_view tag = "FormOther";
  template <class = void> auto parts() const { return std::tie(); }
};
struct FormFallen {
  std::string function;
  static constexpr std::string_view tag = "FormFallen";
  template <class = void> auto parts() const { return std::tie(function); }
};
using TestForm = std::variant<FormBind, FormDefs, FormForall, FormExpr, FormOther, FormFallen>;

struct TestItem {
  Span span;
  TestForm form;
  std::optional<Claim> claim;
  static constexpr std::string_view tag = "TestItem";
  template <class = void> auto parts() const { return std::tie(span, form, claim); }
};

struct SpecTest {
  Span kw_span;
  std::string name;
  Span name_span;
  std::vector<TestItem> items;
  static constexpr std::string_view tag = "SpecTest";
  template <class = void> auto parts() const { return std::tie(kw_span, name, name_span, items); }
};

enum class SpecOwnerKind { Signature, Equation, Type, Other };

struct SpecOwner {
  std::string name;
  Span span;
  SpecOwnerKind kind;
  bool nested;
  static constexpr std::string_view tag = "SpecOwner";
  template <class = void> auto parts() const { return std::tie(name, span, kind, nested); }
};

struct SpecSectionNode {
  std::string word;  // the section's name
  Span word_span;
  std::optional<Span> header;
  std::vector<std::pair<Span, SpecEntry>> entries;
  std::vector<SpecTest> tests;
  Span end_span;
  static constexpr std::string_view tag = "SpecSectionNode";
  template <class = void> auto parts() const { return std::tie(word, word_span, header, entries, tests, end_span); }
};

struct SpecSectionItem {
  SpecOwner owner;
  SpecSectionNode section;
  static constexpr std::string_view tag = "SpecSectionItem";
  template <class = void> auto parts() const { return std::tie(owner, section); }
};
struct SpecTestItem {
  SpecTest test;
  static constexpr std::string_view tag = "SpecTestItem";
  template <class = void> auto parts() const { return std::tie(test); }
};
struct SpecOracleItem {
  Span kw_span;
  std::string path;  // dotted
  Span path_span;
  static constexpr std::string_view tag = "SpecOracleItem";
  template <class = void> auto parts() const { return std::tie(kw_span, path, path_span); }
};
struct SpecBudgetItem {
  Span kw_span;
  std::optional<Span> slice;
  static constexpr std::string_view tag = "SpecBudgetItem";
  template <class = void> auto parts() const { return std::tie(kw_span, slice); }
};
using SpecItem = std::variant<SpecSectionItem, SpecTestItem, SpecOracleItem, SpecBudgetItem>;

// ---------------------------------------------------------------------------------------
// The program record

// Filled by the operator-fixity pass: one application of an infix-notation operator.
struct InfixNotationUse {
  Span op_span;
  std::string op;
  bool flipped;
  static constexpr std::string_view tag = "InfixNotationUse";
  template <class = void> auto parts() const { return std::tie(op_span, op, flipped); }
};
// Filled by the operator-fixity pass: one operator section it expanded.
struct SectionSite {
  Span span;
  Span op_span;
  Span operand_span;
  bool operand_left;  // (e op)
  static constexpr std::string_view tag = "SectionSite";
  template <class = void> auto parts() const { return std::tie(span, op_span, operand_span, operand_left); }
};

struct SurfaceProgram {
  // Copying or destroying a program walks its declarations and every spec item's claims:
  // compiled once in surface_nodes.cpp.
  ZORV_SPECIAL_MEMBERS_OUT_OF_LINE(SurfaceProgram)

  std::vector<SurfaceDecl> decls;  // source order
  SurfaceExpr entry;
  std::vector<TeachingMark> marks;  // in the order met
  std::vector<SpecItem> specs;      // in the order collected
  std::optional<std::pair<std::string, Span>> entry_head;
  std::vector<std::pair<Span, std::string>> keyword_hints;  // newest first
  // The two collections of the operator-fixity pass; the parser stores them empty and every
  // pass that rebuilds the program copies them unless it sets them.
  std::vector<InfixNotationUse> infix_uses;  // newest first
  std::vector<SectionSite> sections;         // newest first
  std::vector<std::pair<Span, std::string>> modifier_words;  // by start offset, one per offset
  static constexpr std::string_view tag = "SurfaceProgram";
  template <class = void> auto parts() const {
    return std::tie(decls, entry, marks, specs, entry_head, keyword_hints, infix_uses, sections,
                    modifier_words);
  }
};

// ---------------------------------------------------------------------------------------
// Building nodes

// A new node of a sum, from a description or straight from one of its cases: the
// description is then put in the node directly, saving two moves of a description and a
// destruction on every node the parser and the passes build (mk_expr(EApp{f, x}, span)).
template <typename Desc, typename X>
Rc<const Located<Desc>> located(X&& x, const Span& s) {
  return Rc<const Located<Desc>>(new Located<Desc>(std::forward<X>(x), s));
}
template <typename X, typename Desc>
concept Case_of = !std::is_same_v<std::remove_cvref_t<X>, Desc> && std::is_constructible_v<Desc, X&&>;

inline SurfaceType mk_type(TypeDesc d, const Span& s) { return located<TypeDesc>(std::move(d), s); }
inline SurfacePattern mk_pat(PatternDesc d, const Span& s) { return located<PatternDesc>(std::move(d), s); }
inline SurfaceExpr mk_expr(ExprDesc d, const Span& s) { return located<ExprDesc>(std::move(d), s); }
inline SurfaceDecl mk_decl(DeclDesc d, const Span& s) { return located<DeclDesc>(std::move(d), s); }
template <Case_of<TypeDesc> X>
SurfaceType mk_type(X&& x, const Span& s) { return located<TypeDesc>(std::forward<X>(x), s); }
template <Case_of<PatternDesc> X>
SurfacePattern mk_pat(X&& x, const Span& s) { return located<PatternDesc>(std::forward<X>(x), s); }
template <Case_of<ExprDesc> X>
SurfaceExpr mk_expr(X&& x, const Span& s) { return located<ExprDesc>(std::forward<X>(x), s); }
template <Case_of<DeclDesc> X>
SurfaceDecl mk_decl(X&& x, const Span& s) { return located<DeclDesc>(std::forward<X>(x), s); }

// ---------------------------------------------------------------------------------------
// Shared operations

// The sort name written in region parameters (r : Region) of data and effect declarations.
inline constexpr std::string_view region_sort = "Region";

// Names.
LocatedName ln(Name text, const Span& span);      // written, with its span
LocatedName ln_syn(Name text);                    // made up: no span, written
LocatedName ln_fab(Binder_origin origin, Name text);  // made up, given origin
bool ln_eq(const LocatedName& a, const LocatedName& b);       // texts equal, byte for byte
std::string qual_string(const std::vector<std::string>& path, std::string_view name);

// Looking through parentheses: the innermost non-parenthesis desc at the OUTER span. A node
// that is not a parenthesis comes back as the very same node.
SurfacePattern ungroup_pat(const SurfacePattern& p);
SurfaceType ungroup_ty(const SurfaceType& t);

// Constraints.
std::vector<std::string> con_arg_vars(const ConstraintArg& a);
std::vector<std::string> constraint_vars(const Constraint& c);  // in order, duplicates kept
std::string con_arg_text(const ConstraintArg& a);               // a, or (T a b)
ConstraintArg map_con_arg_vars(const std::function<std::string(const std::string&)>& f,
                               const ConstraintArg& a);

// Patterns.
std::vector<std::pair<std::string, Span>> pat_var_spans(const SurfacePattern& p);
std::vector<std::string> pat_vars(const SurfacePattern& p);
// The first repeated binder across the patterns, at the span of its second occurrence.
std::optional<std::pair<std::string, Span>> first_nonlinear_binder(
    const std::vector<SurfacePattern>& pats);
// A short one-line rendering for messages and traces; `show` (the identity when empty)
// applies to constructor names only.
using Name_show = std::function<std::string(const std::string&)>;
std::string pp_pattern(const SurfacePattern& p, const Name_show& show = nullptr);

// Expressions.
SurfaceExpr let_expr(const Span& start, const std::vector<SurfaceDecl>& decls,
                     const SurfaceExpr& body);
SurfaceExpr defs_over_rest(const Span& span, const std::vector<SurfaceDecl>& decls,
                           const std::vector<SurfaceStmt>& stmts);
std::vector<SurfaceExpr> range_terms(const Range& r);
Range map_range(const std::function<SurfaceExpr(const SurfaceExpr&)>& f, const Range& r);
bool closes_guard_chain(const SurfaceExpr& e);  // EVar "otherwise", unqualified
bool guards_fall(const std::vector<Guard>& guards);
SurfaceExpr guard_chain(const std::vector<Guard>& guards, const Span& fall);
SurfaceExpr guarded(const std::vector<Guard>& guards, const Span& fall);

// Spec items.
Span spec_seg_span(const ClaimSegment& s);
Span spec_test_stop(const SpecTest& t);

// Deep structural equality that ignores every source position: the spans of nodes, of
// names and of every other record. Everything else is compared exactly, parenthesis nodes,
// binder origins and placeholder shapes included; floats compare by their bits. Identical
// pointers are equal without a walk.
bool equal_modulo_spans(const SurfaceType& a, const SurfaceType& b);
bool equal_modulo_spans(const SurfacePattern& a, const SurfacePattern& b);
bool equal_modulo_spans(const SurfaceExpr& a, const SurfaceExpr& b);
bool equal_modulo_spans(const SurfaceDecl& a, const SurfaceDecl& b);
bool equal_modulo_spans(const SurfaceStmt& a, const SurfaceStmt& b);
bool equal_modulo_spans(const SurfaceHandlerClause& a, const SurfaceHandlerClause& b);
bool equal_modulo_spans(const Literal& a, const Literal& b);
bool equal_modulo_spans(const Constraint& a, const Constraint& b);
bool equal_modulo_spans(const SpecItem& a, const SpecItem& b);
bool equal_modulo_spans(const SurfaceProgram& a, const SurfaceProgram& b);

}  // namespace zorv::Surface

namespace zorv {
// The tree's main names, used across the compiler.
using Surface::Located;
using Surface::LocatedName;
using Surface::SurfaceDecl;
using Surface::SurfaceExpr;
using Surface::SurfaceHandlerClause;
using Surface::SurfacePattern;
using Surface::SurfaceProgram;
using Surface::SurfaceStmt;
using Surface::SurfaceType;
}  // namespace zorv
