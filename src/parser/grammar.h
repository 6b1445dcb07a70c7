// Every grammar rule of the parser, one declaration each, grouped by the file that defines
// it. Rules run on a ParserState (parser/parser_state.h), never stop on bad input (each
// error is a keyed diagnostic in the state and a placeholder node), and call each other
// freely. The expression grammar (types, patterns, atoms, chains, expressions) calls a few
// rules of the declaration and statement grammar through the forward references at the
// end of this header, which the module initialiser `Parser::init` binds.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/parser_state.h"
#include "support/big_stack.h"

namespace zorv::Parser {

using Surface::Claim;
using Surface::ClaimSegment;
using Surface::ConDef;
using Surface::Constraint;
using Surface::SpecEntry;
using Surface::SpecItem;
using Surface::SpecOwner;
using Surface::SpecOwnerKind;
using Surface::SpecSectionNode;
using Surface::SpecTest;

// A token range (first index, last index), both inclusive.
using Token_range = std::pair<int, int>;

// ---------------------------------------------------------------------------------------
// program.cpp: program and declaration-list entry points

// Every switch off / every switch on (used for .idr sources).
ParseOptions default_options();
ParseOptions idris_options();
// The placeholder name "_" (no span, origin written) and the placeholder constructor.
LocatedName placeholder_name();
ConDef placeholder_condef();
// Raised by the spec-claim grammar inside a binder list and caught in its claim parser.
struct Spec_binder_syntax {};

// The module initialiser: binds the forward references below. Idempotent.
void init();

// Raised by Nesting_guard when a declaration nests too deeply; the program entry catches it,
// reports E0020 `nesting_too_deep` at `span` and skips the rest of the declaration. Every
// state guard restores its field on the way out.
struct Too_deep {
  Span span;
};
// The most recursive rules that may be open at once. A nesting level of an expression opens
// about two ((1 + (…)) and [[…]] both open parse_expr and parse_atom_base per level), so the
// cap is near 100,000 levels: far above what a written program nests, deep enough for what
// the later passes manage on the driver's stack, and reached after a small part of that
// stack, so a deeper input is refused quickly instead of after filling and unwinding it.
inline constexpr int max_rule_depth = 250'000;
// Held on entry by the recursive rules: throws Too_deep when the cap is passed or little
// stack remains (a thread with a small stack), and closes the level on the way out.
class Nesting_guard {
 public:
  // Inline: nearly every rule opens one per token, and the refusal is rare.
  explicit Nesting_guard(ParserState& st) : st_(st) {
    // Unwinding and the reports made on the way out need some stack of their own.
    constexpr size_t margin = 1024 * 1024;
    if (st.rule_depth >= max_rule_depth || !Big_stack::has_room(margin)) [[unlikely]]
      refuse(st);
    ++st.rule_depth;
  }
  ~Nesting_guard() { --st_.rule_depth; }
  Nesting_guard(const Nesting_guard&) = delete;
  Nesting_guard& operator=(const Nesting_guard&) = delete;

 private:
  // Throws Too_deep at the token reached.
  [[noreturn, gnu::noinline]] static void refuse(const ParserState& st);
  ParserState& st_;
};

// A list handed over is given back chunk by chunk as the parse moves past it; a list the
// caller keeps is copied into the parser's chunks.
std::pair<Surface::SurfaceProgram, std::vector<Diagnostic>> parse_program(
    std::vector<Token>&& tokens, ParseOptions options = {}, bool segmented = true, bool margin_rule = true);
std::pair<Surface::SurfaceProgram, std::vector<Diagnostic>> parse_program(
    const std::vector<Token>& tokens, ParseOptions options = {}, bool segmented = true, bool margin_rule = true);
// The unsegmented parse of a whole token list, and whether it is aligned with the declaration
// segments: every segment starts exactly where this parse starts a top-level declaration, so
// that no declaration of it reaches across a line at the margin. A parse that reports an error
// stops after the declaration that reported it.
struct Whole_parse {
  std::pair<Surface::SurfaceProgram, std::vector<Diagnostic>> parsed;
  bool aligned = false;
};
Whole_parse parse_program_whole(const std::vector<Token>& tokens, ParseOptions options = {}, bool margin_rule = true);
std::pair<std::vector<SurfaceDecl>, std::vector<Diagnostic>> parse_decls(std::vector<Token> tokens,
                                                                         ParseOptions options = {});
bool defines_entry(const std::vector<SurfaceDecl>& decls);
// Some token of the input starts at the name's span start and is an Ident with that text.
bool head_is_user_written(const ParserState& st, std::string_view name, const Span& span);

// ---------------------------------------------------------------------------------------
// types.cpp: grammar of types

SurfaceType parse_ty_expr(ParserState& st, bool drop_forall = false, bool strict_effects = false);
SurfaceType parse_forall_ty(ParserState& st, bool drop_forall = false, bool strict_effects = false);
std::optional<std::pair<std::vector<Constraint>, SurfaceType>> try_parse_constraints(ParserState& st);
std::optional<std::pair<Constraint, Span>> try_parse_single_constraint(ParserState& st);
SurfaceType parse_ty_expr_no_constraint(ParserState& st, bool strict_effects = false);
SurfaceType maybe_parse_with(ParserState& st, SurfaceType t, bool strict_effects = false);
SurfaceType parse_ty_app(ParserState& st);
SurfaceType parse_ty_atom(ParserState& st);

// ---------------------------------------------------------------------------------------
// expr.cpp: grammar of expressions

// One lambda parameter: a simple binder (with its optional annotation), a pattern, the end
// of the parameter list, or an error already reported (which abandons the lambda).
struct Param_binder {
  std::string name;
  Span span;
  std::optional<SurfaceType> annot;
};
struct Param_pattern {
  SurfacePattern pat;
};
struct Param_end {};
struct Param_error {};
using Lambda_param = std::variant<Param_binder, Param_pattern, Param_end, Param_error>;

SurfaceExpr parse_expr(ParserState& st);
SurfaceExpr parse_expr_inner(ParserState& st);
SurfaceExpr parse_let(ParserState& st);
SurfaceExpr parse_lambda(ParserState& st);
Lambda_param parse_one_param(ParserState& st);
SurfaceExpr parse_if(ParserState& st);
SurfaceExpr parse_branch_body(ParserState& st);
SurfaceExpr parse_case(ParserState& st);
std::vector<Surface::Branch> parse_branches(ParserState& st);
Surface::Branch parse_one_branch(ParserState& st);
SurfaceExpr parse_handle(ParserState& st);
std::vector<SurfaceHandlerClause> parse_handle_clauses(ParserState& st);
SurfaceHandlerClause parse_handle_clause(ParserState& st);
std::string parse_qual_op_head(ParserState& st);

// ---------------------------------------------------------------------------------------
// atoms.cpp: atoms and literals

SurfaceExpr parse_atom_base(ParserState& st);

// ---------------------------------------------------------------------------------------
// patterns.cpp: grammar of patterns

SurfacePattern parse_pattern(ParserState& st);
SurfacePattern parse_pattern_prefix(ParserState& st);
SurfacePattern parse_pattern_atom(ParserState& st);
// t is the capitalised token just consumed.
std::pair<Surface::Name, Span> parse_upper_path(ParserState& st, const Token& t);
bool is_pattern_atom_start(const Token& tok);

// ---------------------------------------------------------------------------------------
// op_chain.cpp: operator chains, application and postfix forms

using Field_updates = std::vector<std::pair<std::string, SurfaceExpr>>;
using Index_updates = std::vector<std::pair<SurfaceExpr, SurfaceExpr>>;

SurfaceExpr parse_op_chain(ParserState& st);
SurfaceExpr parse_unary(ParserState& st);
SurfaceExpr parse_app_expr(ParserState& st);
SurfaceExpr parse_the(ParserState& st);
SurfaceExpr parse_atom(ParserState& st);
SurfaceExpr parse_field_access(ParserState& st, SurfaceExpr e);
// From `{` to `}`: the fields in source order and the closing span.
std::pair<Field_updates, Span> parse_record_update_fields(ParserState& st);
std::pair<Index_updates, Span> parse_indexed_update_fields(ParserState& st);

// ---------------------------------------------------------------------------------------
// decl_data.cpp: constructor, data, record and fixity declarations, pattern bindings

struct Pattern_binding_parts {
  SurfacePattern pat;
  LocatedName binder;
  SurfaceExpr rhs;
  std::vector<std::pair<LocatedName, SurfaceExpr>> projections;
};

ConDef parse_constructor_def(ParserState& st);
std::vector<ConDef> parse_gadt_cons(ParserState& st);
std::pair<std::vector<SurfaceType>, SurfaceType> peel_arrow_ty(const SurfaceType& t);
std::vector<LocatedName> parse_deriving_clause(ParserState& st);
// (name, is_region), or nothing (nothing consumed).
std::optional<std::pair<std::string, bool>> parse_decl_param(ParserState& st);
SurfaceDecl parse_data_decl(ParserState& st, bool newtype = false, bool opaque = false);
SurfaceDecl parse_record_decl(ParserState& st);
SurfaceDecl parse_fixity_decl(ParserState& st);
// Whether a pattern written before `=` binds by matching: not a variable (an ordinary
// definition) nor a bare constructor or literal.
bool binds_by_matching(const SurfacePattern& p);
std::optional<Pattern_binding_parts> try_pattern_binding_parts(ParserState& st,
                                                                std::optional<int> col = std::nullopt);
std::optional<std::vector<SurfaceDecl>> try_pattern_binding(ParserState& st,
                                                            std::optional<int> col = std::nullopt);
bool is_pattern_start(const Token& tok);

// ---------------------------------------------------------------------------------------
// stmt.cpp: statements and offside blocks

std::vector<SurfaceStmt> parse_stmt(ParserState& st, bool allow_defs = true);
bool is_stmt_start(const Token& tok);
SurfaceExpr parse_one_stmt(ParserState& st);
SurfaceExpr parse_offside_block(ParserState& st);
SurfaceExpr parse_rhs(ParserState& st, int col = 0);
SurfaceExpr parse_inline_stmts(ParserState& st);
SurfaceExpr parse_clause_body(ParserState& st);
SurfaceExpr parse_do_block(ParserState& st);
SurfaceExpr tag_do(ParserState& st, SurfaceExpr e);
std::vector<SurfaceStmt> group_defs(std::vector<SurfaceStmt> stmts);
SurfaceExpr attach_where(ParserState& st, SurfaceExpr e);
void push_imperative_warn(ParserState& st, const Span& span, std::string_view construct);
void push_opaque_full_only(ParserState& st, const Span& span);
void push_foreign_full_only(ParserState& st, const Span& span);

// ---------------------------------------------------------------------------------------
// spec_blocks.cpp: specification blocks

// (is_spec_section_kw is a token test of parser_state.h.)
SpecSectionNode parse_spec_section(ParserState& st);
SpecTest parse_spec_test(ParserState& st);
std::optional<Token_range> spec_slice_range(ParserState& st, bool one_line = false);
std::optional<Span> spec_slice(ParserState& st, bool one_line = false);
std::pair<Span, SpecEntry> spec_item_of_range(ParserState& st, Token_range range);
std::optional<std::string> read_fallen_equation(ParserState& st, int lo, int fence);
std::vector<Token_range> absorb_forall_ranges(const std::function<std::optional<Claim>(Token_range)>& claim_of,
                                              std::vector<Token_range> ranges);
SpecOwner spec_owner(const ParserState& st, std::string name, const Span& span, SpecOwnerKind kind);
SpecOwner sig_owner(const ParserState& st, const LocatedName& name);
SpecOwner eqn_owner(const ParserState& st, const LocatedName& name);
SpecOwner decl_owner(const ParserState& st, const SurfaceDecl& decl);
void attach_specs(ParserState& st, const SpecOwner& owner);
void salvage_specs(ParserState& st);

// ---------------------------------------------------------------------------------------
// spec_claims.cpp: specification claims and spec token ranges

// Reads a claim; leaves the cursor and the diagnostics as they were.
Claim parse_spec_claim(ParserState& st, Token_range range);
bool claim_lacks_body(const Claim& c);
bool is_connector(const Token& tok);
bool spec_is_virtual(const ParserState& st, int i);
Span spec_range_span(const ParserState& st, Token_range range);
int spec_depth_bump(const Token& tok);

// ---------------------------------------------------------------------------------------
// decl_dispatch.cpp: declaration dispatcher and modifiers

std::optional<SurfaceDecl> try_parse_decl(ParserState& st);
void skip_to_guarded_decl(ParserState& st);
TokenKind first_sig(const ParserState& st, int index);
bool ends(const ParserState& st, int index);

// ---------------------------------------------------------------------------------------
// decl_sig.cpp: signatures and equations

struct Equation_head {
  LocatedName name;
  std::vector<SurfacePattern> params;
  Span span;
};
// Whether what follows a head (given its span) can continue an equation.
using Head_follows = std::function<bool(ParserState&, const Span&)>;

std::optional<SurfaceDecl> parse_equation_or_sig_decl(ParserState& st, int pos0,
                                                      const Splice_list<Diagnostic>& diags0);
// The tokens a head name at the cursor takes (`the` or a name: 1; `(op)` or `Upper.name`:
// 3), 0 when none stands there; parse_head_name reads it.
int head_name_width(const ParserState& st);
std::optional<std::pair<Surface::Name, Span>> parse_head_name(ParserState& st);
void refuse_equals_definition(ParserState& st, std::string_view name, const Span& span);
SurfaceDecl parse_signature_decl(ParserState& st, const Surface::Name& name, const Span& span);
std::optional<Equation_head> parse_equation_head(ParserState& st, const Head_follows& follows);
bool equation_rest_follows(ParserState& st, int head_col);
std::optional<SurfaceDecl> parse_equation_rest(ParserState& st, const LocatedName& name,
                                               std::vector<SurfacePattern> params, const Span& head_span);

// ---------------------------------------------------------------------------------------
// decl_local.cpp: local definitions, where bodies and let

std::vector<SurfaceDecl> parse_where_decl(ParserState& st, bool allow_assoc = false);
std::vector<SurfaceDecl> parse_where_body(ParserState& st, bool allow_assoc = false);
SurfaceDecl parse_assoc_type_decl(ParserState& st);
SurfaceDecl parse_assoc_effect_decl(ParserState& st);
std::vector<SurfaceDecl> parse_local_def(ParserState& st);
bool is_let_decl_start(const TokenKind& kind);
bool reads_as_local_definition(ParserState& st);
std::vector<SurfaceDecl> parse_block_def(ParserState& st);
std::vector<SurfaceDecl> parse_let_decls(ParserState& st);
SurfaceExpr parse_let_block(ParserState& st);

// ---------------------------------------------------------------------------------------
// decl_iface.cpp: interfaces, implementations, effects and notations

SurfaceDecl parse_interface_decl(ParserState& st);
SurfaceDecl parse_impl_decl(ParserState& st, bool keyword = true);
SurfaceDecl parse_effect_decl(ParserState& st);
SurfaceDecl parse_notation_decl(ParserState& st);

// ---------------------------------------------------------------------------------------
// decl_module.cpp: modules, imports, exports, aliases, derive directives, foreign imports

std::pair<std::vector<std::string>, Span> parse_module_path(ParserState& st);
SurfaceDecl parse_module_decl(ParserState& st);
SurfaceDecl parse_export_decl(ParserState& st);
SurfaceDecl parse_import_decl(ParserState& st);
std::vector<std::string> parse_name_list(ParserState& st);
SurfaceDecl parse_type_alias_decl(ParserState& st);
bool looks_like_type_alias(const ParserState& st);
SurfaceDecl parse_idris_type_alias(ParserState& st);
bool looks_like_instance(const ParserState& st);
std::vector<std::string> parse_bracketed_list(
    ParserState& st, std::string_view expected,
    const std::function<std::optional<std::string>(const TokenKind&)>& element);
SurfaceDecl parse_runelab_derive(ParserState& st);
SurfaceDecl parse_foreign_import(ParserState& st, const Token& tok);

// ---------------------------------------------------------------------------------------
// decl_namespace.cpp: namespace and mutual blocks

std::vector<SurfaceDecl> parse_namespace_block(ParserState& st);
std::vector<SurfaceDecl> parse_mutual_block(ParserState& st);
SurfaceDecl prefix_decl_name(std::string_view prefix, const SurfaceDecl& d);
SpecItem prefix_spec(std::string_view prefix, const SpecItem& item);
std::optional<std::string> name_of(const SurfaceDecl& d);

// ---------------------------------------------------------------------------------------
// Forward references (forward_refs.cpp)
//
// The expression grammar sits below the declaration and statement grammar in the files but
// calls back into it (lambda and branch bodies, let, comprehension bindings, the
// declaration test). It does so through this table, which `Parser::init` fills with the
// rules above; calling an unbound reference is an internal error.

struct Grammar_refs {
  std::optional<SurfaceDecl> (*try_parse_decl)(ParserState&) = nullptr;
  void (*salvage_specs)(ParserState&) = nullptr;
  bool (*reads_as_local_definition)(ParserState&) = nullptr;
  SurfaceExpr (*parse_do_block)(ParserState&) = nullptr;
  SurfaceExpr (*parse_offside_block)(ParserState&) = nullptr;
  SurfaceExpr (*parse_one_stmt)(ParserState&) = nullptr;
  SurfaceExpr (*parse_clause_body)(ParserState&) = nullptr;
  SurfaceExpr (*parse_let_block)(ParserState&) = nullptr;
  std::vector<SurfaceDecl> (*parse_let_decls)(ParserState&) = nullptr;
};

// The process-wide table (one per process, filled once by init).
Grammar_refs& grammar_refs();
void bind_grammar_refs(const Grammar_refs& refs);
// Empties the table (tests only).
void reset_grammar_refs();

}  // namespace zorv::Parser
