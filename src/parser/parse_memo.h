// Parse_memo: the results of the statement and declaration rules at a position, kept for one
// parse so that reading the same text again (a trial parse, then the real one; a spec claim
// read once for a test and once for its entry) replays the first result instead of parsing
// again. The grammar decides many constructs by a trial followed by a second parse, and the
// trials nest with the blocks: without this table a nesting of depth n costs 2^n parses.
//
// An entry is valid for the exact state it was computed in: the key holds every field of the
// state that a rule reads (position, fence, statement column, flags, depths, block column,
// and whether the reserved name was already refused; of the local depth only whether it is
// above 0, the one thing the rules read of it). Replaying an entry moves the cursor to
// where the rule stopped and pushes again what the rule pushed onto the state's lists.
// While a trial has replaced a token by a keyword (Parser::reads_with_keyword) the table is
// neither read nor written. Parses that do not go through the program entry have no table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "parser/parser_state.h"

namespace zorv::Parser {

struct Token_marks;  // token_marks.h

enum class Memo_rule : uint8_t { Decl, Stmt, Stmt_defs, Fallen, Claim };

struct Memo_key {
  Memo_rule rule;
  bool in_guard, in_range_bound, refused;
  int pos, fence, stmt_col, bracket_depth, local_depth, block_col;
  friend bool operator==(const Memo_key&, const Memo_key&) = default;
};

struct Memo_key_hash {
  size_t operator()(const Memo_key& k) const;
};

// What a rule pushed onto one of the state's lists: the list before the rule and after it
// (`to` reaches `from` through the pushed cells). Kept as the cells themselves, not copies:
// a rule around nested rules would otherwise copy everything they pushed once per level.
template <typename T>
struct Memo_pushed {
  Splice_list<T> from, to;
};

// What a rule pushed onto the state's lists.
struct Memo_effects {
  Memo_pushed<Diagnostic> diags;
  Memo_pushed<Surface::SpecItem> specs;
  Memo_pushed<Surface::TeachingMark> marks;
  Memo_pushed<Span_word> keyword_hints;
  Memo_pushed<Span_word> modifier_words;
};

template <typename T>
struct Memo_entry {
  T result;
  int end_pos = 0;
  Memo_effects effects;
};

class Parse_memo {
 public:
  // Over a program's tokens, whose marks (token_marks.h) hold the tokens its look-aheads ask for.
  Parse_memo(const std::vector<Token>& tokens, const Token_marks& marks);

  // The table of a state, or nullptr (no table, or a token is replaced right now).
  static Parse_memo* usable(const ParserState& st);

  // Whether a token that a trial needs lies ahead within the fence: `=`, `:` or `|` for a
  // local definition, `=` for a pattern binding, `<-` for a bind statement. When it does not,
  // the trial cannot succeed and is skipped.
  static bool may_define(const ParserState& st);
  static bool may_bind_pattern(const ParserState& st);
  static bool may_back_arrow(const ParserState& st);
  // Whether a `=>` lies ahead within the fence: an interface constraint needs one.
  static bool may_constrain(const ParserState& st);

  Memo_key key(const ParserState& st, Memo_rule rule) const;
  Memo_key range_key(const ParserState& st, Memo_rule rule, int a, int b) const;

  std::unordered_map<Memo_key, Memo_entry<std::optional<SurfaceDecl>>, Memo_key_hash> decls;
  std::unordered_map<Memo_key, Memo_entry<std::vector<SurfaceStmt>>, Memo_key_hash> stmts;
  std::unordered_map<Memo_key, std::optional<std::string>, Memo_key_hash> fallen;
  std::unordered_map<Memo_key, Surface::Claim, Memo_key_hash> claims;

  // Registers the table of a state for its life (the program entry makes one per parse).
  class Scope {
   public:
    Scope(const ParserState& st, Parse_memo& memo);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    const ParserState* st_;
  };

  // The process-wide registry of live tables, by state; reset by tests.
  struct Registry {
    std::unordered_map<const ParserState*, Parse_memo*> live;
    // The table asked for last, in front of the map: one parse at a time is the rule.
    const ParserState* last_state = nullptr;
    Parse_memo* last_memo = nullptr;
    bool enabled = true;  // tests switch the tables off to compare results
  };
  static Registry& registry();
  static void reset();
  static void set_enabled(bool on);

 private:
  // Whether a token of `at` lies at or after the cursor and before the fence.
  bool ahead(const ParserState& st, const std::vector<int>& at) const;

  bool has_reserved_word_ = false;
  int n_tokens_ = 0;
  // The indices of the tokens each look-ahead asks for, ascending (a few per line: a
  // table of the next one for every token would cost three words a token).
  std::vector<int> defines_, equals_, arrows_, fat_arrows_;
  // The tokens a trial may replace by a keyword, with their kinds: while one of them holds
  // another kind, the table stays out of the way.
  std::vector<std::pair<int, TokenKind>> replaceable_;
};

// Effects pushed since `before` (nullopt when a rule rewrote older cells of a list). Replaying
// onto the very list the rule started from shares the cells; onto another, splices them in
// (one cell, so replays nested n deep cost n, not n^2).
std::optional<Memo_effects> effects_since(const ParserState& st, const Snapshot& before);
void replay(ParserState& st, const Memo_effects& effects);

// Runs a rule through the table: a stored result is replayed, otherwise the rule runs and
// its result is stored.
template <typename T, typename Map, typename F>
T memoized(ParserState& st, Memo_rule rule, Map Parse_memo::*map, F&& run) {
  Parse_memo* memo = Parse_memo::usable(st);
  if (!memo) return run();
  const Memo_key key = memo->key(st, rule);
  if (auto it = (memo->*map).find(key); it != (memo->*map).end()) {
    st.pos = it->second.end_pos;
    replay(st, it->second.effects);
    return it->second.result;
  }
  const Snapshot before = Snapshot::take(st);
  T result = run();
  if (Parse_memo::usable(st) == memo)
    if (std::optional<Memo_effects> effects = effects_since(st, before))
      (memo->*map).insert_or_assign(key, Memo_entry<T>{result, st.pos, std::move(*effects)});
  return result;
}

// The same for rules that run as trials and change nothing: only the result is kept.
// Such a trial reads the range [a, b] with a state it sets itself, so the range is the key.
template <typename T, typename Map, typename F>
T memoized_pure(ParserState& st, Memo_rule rule, int a, int b, Map Parse_memo::*map, F&& run) {
  Parse_memo* memo = Parse_memo::usable(st);
  if (!memo) return run();
  const Memo_key key = memo->range_key(st, rule, a, b);
  if (auto it = (memo->*map).find(key); it != (memo->*map).end()) return it->second;
  T result = run();
  if (Parse_memo::usable(st) == memo) (memo->*map).insert_or_assign(key, result);
  return result;
}

}  // namespace zorv::Parser
