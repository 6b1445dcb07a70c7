// The declarative table of lexical faults that error repair consults when a line fails to
// parse (French connectives, a decimal comma, Pascal assignment, semicolons in lists, a
// computation on the left of an equation...): how each is recognised on the tokens of one
// line, the correction it proposes, how far its message goes, and, for a proven
// correction, a witness pair of programs. Also the guards that veto senseless repairs.
// Built into the program; nothing here reads files or the catalogue.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorv::Schema {

// One token of the faulty line: byte offsets within the line text and its source text.
struct LineToken {
  int64_t start = 0;
  int64_t stop = 0;
  std::string text;
};

// Token classes of a lexical pattern.
struct Number {};  // digits, "_" and "." only, not empty
struct Words {
  std::vector<std::string> words;
};
using TokenClass = std::variant<Number, Words>;

struct PatternItem {
  TokenClass token_class;
  bool glued = false;  // starts exactly where the previous matched token stops
};

enum class OffenceKind : uint8_t { Computation, Call, UnparenthesizedConstructor };

// How a fault is recognised.
struct Lexical {
  std::vector<PatternItem> items;
  bool framed = false;  // non-blank text must stand before and after the match
};
struct Lhs {
  std::optional<OffenceKind> kind;  // none: any offence
};
using FaultPattern = std::variant<Lexical, Lhs>;

// How a corrected line is built.
struct NoRewrite {};
struct Parenthesize {};
struct Replace {
  std::vector<std::string> words;  // tried in order; "" deletes the matched text
};
using Rewrite = std::variant<NoRewrite, Parenthesize, Replace>;

// Whether the correction is stated, absent, or proven by a faulty program and its twin.
struct Unproved {};
struct NoGesture {};
struct Proved {
  std::string bad;
  std::string good;
};
using Gesture = std::variant<Unproved, NoGesture, Proved>;

// How far the message goes, in increasing order; G says what to do.
enum class Rung : uint8_t { E, L, C, G };

struct SchemaEntry {
  std::string id;
  std::string code;
  std::optional<std::string> parent;
  FaultPattern pattern;
  Rewrite rewrite;
  Gesture gesture;
  Rung rung = Rung::E;
};

struct SchemaMatch {
  SchemaEntry entry;
  int64_t start = 0;
  int64_t stop = 0;
  std::optional<std::string> rewritten;  // trimmed; only when the caller's check accepted it
};

// One element of a left-hand side: a single token, or a bracketed group.
struct LhsItem {
  int64_t start = 0;
  int64_t stop = 0;
  std::vector<LineToken> head;   // the single token, or the group's opening bracket
  std::vector<LineToken> inner;  // the group's tokens without its brackets
};

struct LhsOffence {
  OffenceKind kind = OffenceKind::Computation;
  int64_t start = 0;
  int64_t stop = 0;
  int64_t fix_start = 0;  // the range a Parenthesize rewrite wraps
  int64_t fix_stop = 0;
};

enum class RepairAction : uint8_t { Insert, Replace, Delete };

// What the repair component intends to do to a line.
struct RepairGesture {
  RepairAction action = RepairAction::Insert;
  std::string token;    // the text inserted or replaced
  std::string becomes;  // what the repaired line becomes ("signature", "equation", "")
};

struct RepairGuard {
  std::optional<RepairAction> action;
  std::optional<std::string> token;
  std::optional<std::string> becomes;
  std::vector<std::string> absent;  // texts that must not occur at bracket depth 0
  std::string reason;
};

using Check = std::function<bool(const std::string&)>;

// The most specific entry matching the line, over the families in order; a rewrite is
// offered only when `check` accepts the rewritten line.
std::optional<SchemaMatch> select(std::string_view line, const std::vector<LineToken>& tokens,
                                  const Check& check);
// The reason of the first guard that vetoes the gesture on this line.
std::optional<std::string> refuses(const std::vector<LineToken>& tokens, const RepairGesture& gesture);
bool admits(const std::vector<LineToken>& tokens, const RepairGesture& gesture);

const std::vector<SchemaEntry>& table();
const std::vector<RepairGuard>& guards();
std::optional<SchemaEntry> find_by_id(std::string_view id);
std::optional<Rung> rung_of_variant(std::string_view id);
std::string_view rung_letter(Rung r);

// Validation messages of a table (French), empty for a sound one.
std::vector<std::string> faults_of(const std::vector<SchemaEntry>& entries);
std::vector<std::string> table_faults();

// Families: for each root in table order, its descendants children first, then itself.
// Indices into `entries`.
std::vector<std::vector<size_t>> family_order(const std::vector<SchemaEntry>& entries);

// The first (start, stop) where a lexical pattern matches.
std::optional<std::pair<int64_t, int64_t>> match_lexical(std::string_view line,
                                                         const std::vector<LineToken>& tokens,
                                                         const std::vector<PatternItem>& items,
                                                         bool framed);
std::optional<LhsOffence> bad_lhs(const std::vector<LineToken>& tokens);
std::vector<LhsItem> items_of(const std::vector<LineToken>& tokens);
std::optional<LhsOffence> group_offence(const LhsItem& group);

std::optional<LineToken> find_at_depth0(const std::vector<LineToken>& tokens, std::string_view text);
bool has_at_depth0(const std::vector<LineToken>& tokens, std::string_view text);
std::optional<std::vector<LineToken>> before_at_depth0(const std::vector<LineToken>& tokens,
                                                       std::string_view text);

bool is_lower(std::string_view text);
bool is_upper(std::string_view text);
bool is_sym_op(std::string_view text);
bool is_calc_op(std::string_view text);
bool is_ctor_op(std::string_view text);

}  // namespace zorv::Schema
