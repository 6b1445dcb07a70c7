// Spec-block extraction: everything the rest of the system needs about the spec sections,
// `test` blocks, `oracle` and `budget` lines of one source text, in one `SpecBlock`: the code
// with every spec line blanked (line numbers kept), examples, properties, tests, oracle,
// ignored blocks, budget and clause-variant information. Extraction is memoised by content;
// the side results of the last extraction (owners, sections, heads, ...) are read through
// accessors right after it. Single-threaded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "common/span.h"
#include "errors/diagnostic.h"
#include "spec_block/spec_claim_text.h"
#include "surface/surface.h"
#include "syntax_def/syntax_def.h"

namespace zorv::Spec_block {

// The textual scope a claim is compiled in: `prefix` (empty at the top level) before it.
struct SpecScope {
  std::string prefix;
  std::vector<std::optional<int32_t>> origins;  // per prefix line: its source line, none if tool-written
  int indent = 0;
};

// The bounds of a ranged binder, with where each starts in the user's file (none when not
// given) so that an error about a bound points at it.
struct Below {
  std::string hi;
  std::optional<Position> hi_at = std::nullopt;
};
struct Range {  // lo .. hi
  std::string lo;
  std::string hi;
  std::optional<Position> lo_at = std::nullopt;
  std::optional<Position> hi_at = std::nullopt;
};
using Binder_range = std::variant<std::monostate, Below, Range>;

struct PropertyBinder {
  std::string name;
  std::optional<std::string> type_text;
  std::optional<std::string> gen_type;  // type_text without an outer Lazy
  Binder_range range;
};

struct Equiv {
  std::string lhs;
  std::string rhs;
};
struct Holds {
  std::string prop;
};
using Property_shape = std::variant<Equiv, Holds>;

struct SpecProperty {
  std::string fn;
  std::vector<PropertyBinder> binders;
  std::optional<std::string> guard;
  Property_shape shape;
  std::string connector;  // as written, "" when none
  bool parsed = false;
  std::optional<std::string> untestable;
  std::string text;
  int32_t line = 0;
  SpecScope scope;
  Claim_anchors anchors;
  bool checkable = true;
};

struct Text {
  ClaimText text;
};
struct Property {
  SpecProperty property;
};
using DoItem = std::variant<Text, Property>;

struct DoBlock {
  std::vector<std::string> lines;
  bool trial = false;
  std::vector<DoItem> items;
};

struct SpecExample {
  std::string fn;
  std::string lhs;
  std::string rhs;
  std::string connector;  // display form: "≡", "↝" or "↠"
  std::string written;    // as written in the file
  bool bare = false;      // no connector
  int32_t line = 0;
  std::optional<Span> lhs_span;  // file name ""
  std::optional<Span> rhs_span;
  SpecScope scope;
};

struct Do {
  DoBlock block;
};
using Test_body = std::variant<Property, Do>;

struct SpecTest {
  std::string name;
  Test_body body;
  int32_t line = 0;
  std::string fn;  // "" for a top-level `test` block
  SpecScope scope;
};

struct NoBudget {};
struct TimeMs {
  int64_t ms;
};
struct Invalid {
  std::string text;
};
using BudgetDecl = std::variant<NoBudget, TimeMs, Invalid>;

// One function written in several clause groups: (index, label or "", scope) per group.
struct VariantSet {
  std::string fn;
  std::vector<std::tuple<int, std::string, SpecScope>> groups;
};

struct VariantCount {
  std::string fn;
  int32_t line = 0;
  std::optional<int64_t> declared;
  int64_t written = 0;
  std::string text;
};

struct SpecBlock {
  std::string code;
  std::vector<SpecExample> examples;
  std::vector<SpecProperty> properties;
  std::vector<SpecTest> tests;
  std::optional<std::string> oracle;  // dotted module path
  std::vector<std::pair<int32_t, std::string>> ignored;
  BudgetDecl budget;
  std::pair<std::vector<VariantSet>, std::vector<VariantCount>> variants;
};

struct SpecSection {
  std::string word;
  Span span;  // of the header word
  int32_t line = 0;
  int32_t last = 0;
  int32_t last_blank = 0;
  std::string fn;
  std::optional<std::string> local;  // the local owner's name
  std::vector<int32_t> item_lines;
  std::vector<int32_t> all_item_lines;
};

// --- the syntax definition --------------------------------------------------------------
void set_syntax(std::shared_ptr<const Syntax_def> syntax);
// The installed definition, else the built-in one (installed); InternalError when neither.
std::shared_ptr<const Syntax_def> get_syntax();

// --- extraction -----------------------------------------------------------------------
// The result is shared with the memo (a hit copies nothing): never cast its constness away.
std::shared_ptr<const SpecBlock> extract(std::string_view text);        // memoised; sets the side results
std::shared_ptr<const SpecBlock> extract_fresh(std::string_view text);  // no memo; sets the side results
int64_t extract_reads();                         // memo misses since start-up

// Side results of the last extraction (newest first unless said otherwise).
const std::vector<std::pair<std::string, int32_t>>& last_owners();
const std::vector<SpecSection>& last_sections();
const std::vector<std::pair<std::string, Span>>& last_heads();
const std::vector<std::tuple<std::string, int32_t, std::string>>& last_consignes();
const std::vector<std::tuple<int32_t, std::string, std::string>>& last_misplaced();
const std::vector<Diagnostic>& last_parse_diags();
const std::vector<std::pair<int32_t, std::string>>& last_header_args();  // source order
const std::vector<std::string>& last_line_keys();  // one per line, "" for code

// Empties the memo, the counter, the side results and the syntax slot (tests only).
void reset_for_tests();

// --- scopes and small texts -------------------------------------------------------------
std::string in_scope(const SpecScope& scope, std::string_view text);
bool is_scoped(const SpecScope& scope);
int indent_of(std::string_view text);               // leading " " only
std::string connector_display(std::string_view conn);  // "↠", "↝" or "≡"
std::string one_line(std::string_view text);        // lines trimmed, empties dropped, " "-joined
// The scope made of groups of (definition span, column), each line prefixed by `indent`.
SpecScope render_scope(std::string_view text, const std::vector<std::vector<std::pair<Span, int32_t>>>& groups,
                       int indent = 0);
BudgetDecl budget_decl(std::string_view text);
std::string ignored_note(std::string_view file, int32_t line, std::string_view name);

// --- properties and their do blocks -----------------------------------------------------
using Slice = std::function<std::string(const Span&)>;
SpecProperty property_of_claim(const Slice& slice, std::string text, std::string fn, const Surface::Claim& claim,
                               std::optional<int32_t> line = std::nullopt,
                               std::optional<SpecScope> scope = std::nullopt,
                               std::optional<bool> checkable = std::nullopt);
SpecProperty empty_property(std::string name, std::optional<int32_t> line = std::nullopt,
                            std::optional<SpecScope> scope = std::nullopt);
ClaimText lower_property_to_do(const SpecProperty& p);
ClaimText do_text(const std::vector<DoItem>& items);
DoBlock do_block(bool trial, std::vector<DoItem> items);
DoBlock do_of_property(const SpecProperty& p);

// --- queries on a text (side results that callers may still read are put back) -------------
bool genre_masque(bool properties, bool examples, std::string_view word);
std::vector<std::tuple<std::string, int32_t, int32_t>> masked_sections(bool properties, bool examples,
                                                                       std::string_view text);
int count_sections(std::string_view word, std::string_view text);
std::vector<std::tuple<Span, std::string, std::string>> misplaced_eqn_sites(std::string_view file,
                                                                            std::string_view text);
std::vector<std::string> spec_line_keys(std::string_view text);

}  // namespace zorv::Spec_block

namespace zorv {
using Spec_block::BudgetDecl;
using Spec_block::DoBlock;
using Spec_block::DoItem;
using Spec_block::PropertyBinder;
using Spec_block::SpecBlock;
using Spec_block::SpecExample;
using Spec_block::SpecProperty;
using Spec_block::SpecScope;
using Spec_block::VariantCount;
using Spec_block::VariantSet;
}  // namespace zorv
