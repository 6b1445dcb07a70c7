// The built-in lexical-fault table, its selection, its refusal guards and its validation.
#include "errors/schema.h"

#include <algorithm>
#include <map>

#include "support/strf.h"
#include "support/text.h"

namespace zorv::Schema {

namespace {

// ---------------------------------------------------------------- the built-in table

Lexical words(std::vector<std::string> ws, bool framed) {
  // A single pattern item holds all the words, so one token equal to any of them matches. `framed`
  // goes on to `match_lexical`, where it demands text on both sides of the match.
  return Lexical{{PatternItem{Words{std::move(ws)}, false}}, framed};
}

// A witness is the lines of one program, each ended by a newline.
std::string program(std::initializer_list<const char*> lines) {
  std::string r;
  for (const char* l : lines) {
    r += l;
    r += '\n';
  }
  return r;
}

// The order of the entries matters. `family_order` takes the entries without a parent in table
// order and puts children before their parent, and `select` stops at the first match. By index,
// the families here are {0,1,2,3,4}, {5}, {6}, {7} and {8,9,10}. Moving an entry can change which
// diagnosis a line gets.
std::vector<SchemaEntry> built_in_table() {
  const std::string code = "E0022";
  std::vector<SchemaEntry> t;
  t.push_back({"french_then_else_keyword", code, "french_then_else", words({"alors", "sinon"}, true),
               Replace{{"then", "else"}},
               Proved{program({"classify : Int -> String",
                               "classify n = if n > 0 alors \"positif\" else \"negatif\"",
                               "autre : Int -> Int", "autre n = n + 1"}),
                      program({"classify : Int -> String",
                               "classify n = if n > 0 then \"positif\" else \"negatif\"",
                               "autre : Int -> Int", "autre n = n + 1"})},
               Rung::G});
  // The empty replacement deletes the word. This entry is tried after the one above, so deletion
  // is attempted only when neither `then` nor `else` in place of the word gave a line that `check`
  // accepts.
  t.push_back({"french_then_else_extra", code, "french_then_else", words({"alors", "sinon"}, true),
               Replace{{""}},
               Proved{program({"message : Int -> String",
                               "message n = \"reponse : \" ++ alors if n > 0 then \"oui\" else \"non\"",
                               "autre : Int -> Int", "autre n = n + 1"}),
                      program({"message : Int -> String",
                               "message n = \"reponse : \" ++ if n > 0 then \"oui\" else \"non\"",
                               "autre : Int -> Int", "autre n = n + 1"})},
               Rung::G});
  // Without a rewrite the match needs no accepted candidate, so this entry catches a framed
  // `alors` or `sinon` that neither child could repair.
  t.push_back({"french_then_else", code, "french_connective", words({"alors", "sinon"}, true), NoRewrite{},
               Unproved{}, Rung::C});
  t.push_back(
      {"french_connective_exact", code, "french_connective", words({"est", "vaut", "egale", "donc"}, true),
       Replace{{""}},
       Proved{program({"parityMsg : Int -> String",
                       "parityMsg n = \"Le nombre \" ++ show n ++ est if even n then \"pair\" else \"impair\"",
                       "even : Int -> Bool", "even n = mod n 2 == 0"}),
              program({"parityMsg : Int -> String",
                       "parityMsg n = \"Le nombre \" ++ show n ++ if even n then \"pair\" else \"impair\"",
                       "even : Int -> Bool", "even n = mod n 2 == 0"})},
       Rung::G});
  // The parent of the connective entries is tried last in its family, after `french_then_else`
  // with its two children and after `french_connective_exact`.
  t.push_back({"french_connective", code, std::nullopt,
               words({"est", "vaut", "egale", "alors", "sinon", "donc"}, true), NoRewrite{}, NoGesture{},
               Rung::C});
  // Both later items are glued to the token before them, so the tokens of `3,14` match while those
  // of `3, 14` do not.
  t.push_back({"decimal_comma", code, std::nullopt,
               Lexical{{PatternItem{Number{}, false}, PatternItem{Words{{","}}, true}, PatternItem{Number{}, true}},
                       false},
               NoRewrite{}, Unproved{}, Rung::G});
  t.push_back({"pascal_assignment", code, std::nullopt, words({":="}, false), Replace{{"="}},
               Proved{program({"f : Nat -> Nat", "f n := n + 1", "g : Nat -> Nat", "g n = n"}),
                      program({"f : Nat -> Nat", "f n = n + 1", "g : Nat -> Nat", "g n = n"})},
               Rung::G});
  t.push_back({"semicolon_separator", code, std::nullopt, words({";"}, false), Replace{{","}},
               Proved{program({"xs : List Nat", "xs = [1; 2]", "g : Nat -> Nat", "g n = n"}),
                      program({"xs : List Nat", "xs = [1, 2]", "g : Nat -> Nat", "g n = n"})},
               Rung::G});
  // Restricted to one offence kind, this entry reports the match with no repaired line. Other
  // kinds fall through to its sibling or its parent.
  t.push_back({"pattern_calls_function", code, "pattern_is_computation", Lhs{OffenceKind::Call}, NoRewrite{},
               Unproved{}, Rung::G});
  // The brackets go around the fix range of the offence, not around the whole left-hand side, so
  // the function name stays outside them.
  t.push_back({"pattern_ctor_needs_parens", code, "pattern_is_computation",
               Lhs{OffenceKind::UnparenthesizedConstructor}, Parenthesize{},
               Proved{program({"premier : List Nat -> Nat", "premier x :: xs = x", "premier Nil = 0"}),
                      program({"premier : List Nat -> Nat", "premier (x :: xs) = x", "premier Nil = 0"})},
               Rung::G});
  // With no kind set, any offence matches. As the parent it comes after its two children, so it
  // takes computations, and also constructor patterns whose parenthesised form `check` turned
  // down.
  t.push_back({"pattern_is_computation", code, std::nullopt, Lhs{std::nullopt}, NoRewrite{}, Unproved{},
               Rung::G});
  return t;
}

// The first three fields select gestures by action, token and result, and an unset one selects
// all. The next lists tokens that must not stand outside brackets on the line, and the last is the
// reason given when one does.
std::vector<RepairGuard> built_in_guards() {
  return {
      {RepairAction::Insert, std::string("="), std::nullopt, {"="},
       "un `=` de tête existe déjà sur la ligne — elle est déjà une équation, il n'en manque pas un second"},
      {std::nullopt, std::nullopt, std::string("signature"), {"="},
       "la ligne porte un `=` hors parenthèses : elle ne peut pas devenir une signature"},
  };
}

// The table, the guards and the families of the table, built once and never freed.
struct Tables {
  std::vector<SchemaEntry> table = built_in_table();
  std::vector<RepairGuard> guards = built_in_guards();
  // Members are initialised in declaration order, so this one must stay after `table`, which it
  // reads. It holds indices into `table`, not copies of entries.
  std::vector<std::vector<size_t>> families = family_order(table);
};

const Tables& tables() {
  // The tables are built on the first call. Since the object is never destroyed, the references
  // that `table` and `guards` hand out stay valid until the program ends.
  static const Tables* t = new Tables();
  return *t;
}

// ---------------------------------------------------------------- text helpers

bool is_open(std::string_view t) { return t == "(" || t == "[" || t == "{"; }
bool is_close(std::string_view t) { return t == ")" || t == "]" || t == "}"; }

// This tests the characters, not the syntax of a number: `1_000` and `3.14` pass, while `-1` and
// `1e5` do not.
bool is_number_text(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '_' || c == '.')) return false;
  return true;
}

bool class_accepts(const TokenClass& cls, std::string_view text) {
  return std::visit(
      [&](const auto& c) -> bool {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Number>) {
          return is_number_text(text);
        } else {
          // This branch serves whatever alternative is not `Number`, so a new token class without
          // a `words` member stops the build here.
          return std::find(c.words.begin(), c.words.end(), text) != c.words.end();
        }
      },
      cls);
}

int64_t length_of(std::string_view line) { return static_cast<int64_t>(line.size()); }

// Callers must ensure 0 <= from <= to and from <= line.size(): a larger `from` makes `substr`
// throw, and a negative length would become a huge count that runs to the end of the line.
std::string_view slice(std::string_view line, int64_t from, int64_t to) {
  return line.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

// ---------------------------------------------------------------- selection

std::optional<SchemaMatch> verify(const SchemaEntry& e, std::string_view line, int64_t s, int64_t end,
                                  std::optional<std::pair<int64_t, int64_t>> fix, const Check& check) {
  const int64_t len = length_of(line);
  return std::visit(
      [&](const auto& rw) -> std::optional<SchemaMatch> {
        using R = std::decay_t<decltype(rw)>;
        // `check` is not called and the range is not tested here, so an entry without a rewrite
        // matches as soon as its pattern does.
        if constexpr (std::is_same_v<R, NoRewrite>) {
          return SchemaMatch{e, s, end, std::nullopt};
        } else if constexpr (std::is_same_v<R, Replace>) {
          // Offsets come from the tokens, so they are tested against the line before any slicing;
          // a range that does not fit counts as no match.
          if (!(0 <= s && s <= end && end <= len)) return std::nullopt;
          // The words are tried in order and the first accepted candidate wins, so their order in
          // the table is a preference.
          for (const std::string& word : rw.words) {
            // In `a ++ alors if`, s is 5 and end is 10. With an empty word and a space on each
            // side, `cut` becomes 11 and the candidate is `a ++ if`, with one space left between
            // the parts.
            int64_t cut = end;
            // Deleting a word between two spaces takes one of the spaces with it.
            if (word.empty() && s > 0 && line[static_cast<size_t>(s - 1)] == ' ' && end < len &&
                line[static_cast<size_t>(end)] == ' ')
              cut = end + 1;
            std::string candidate(slice(line, 0, s));
            candidate += word;
            candidate += slice(line, cut, len);
            // `check` sees the candidate with its indentation and trailing blanks; only the text
            // stored in the match is trimmed.
            if (check(candidate)) return SchemaMatch{e, s, end, std::string(Text::trim(candidate))};
          }
          // No accepted word means that this entry does not match at all, which lets `select` go
          // on to the next entry of the family.
          return std::nullopt;
        } else {
          // A new kind of rewrite must get its own branch above, or this assertion stops the
          // build.
          static_assert(std::is_same_v<R, Parenthesize>);
          // Only left-hand-side patterns supply a fix range; `attempt` passes none for a lexical
          // pattern.
          if (!fix) return std::nullopt;
          auto [fs, fe] = *fix;
          if (!(0 <= fs && fs <= fe && fe <= len)) return std::nullopt;
          // For `premier x :: xs = x`, the fix range is 8 to 15, which gives `premier (x :: xs) =
          // x`.
          std::string candidate(slice(line, 0, fs));
          candidate += '(';
          candidate += slice(line, fs, fe);
          candidate += ')';
          candidate += slice(line, fe, len);
          if (!check(candidate)) return std::nullopt;
          return SchemaMatch{e, s, end, std::string(Text::trim(candidate))};
        }
      },
      e.rewrite);
}

std::optional<SchemaMatch> attempt(const SchemaEntry& e, std::string_view line, const std::vector<LineToken>& tokens,
                                   const std::optional<LhsOffence>& offence, const Check& check) {
  return std::visit(
      [&](const auto& p) -> std::optional<SchemaMatch> {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, Lexical>) {
          auto range = match_lexical(line, tokens, p.items, p.framed);
          if (!range) return std::nullopt;
          return verify(e, line, range->first, range->second, std::nullopt, check);
        } else {
          // `select` computes the offence once per line, so an absent one rules out the
          // left-hand-side entries without another scan.
          if (!offence) return std::nullopt;
          if (p.kind && *p.kind != offence->kind) return std::nullopt;
          // The match reports the range of the offence, while the fix range only says where a
          // rewrite puts its brackets. The two differ for an unparenthesised constructor.
          return verify(e, line, offence->start, offence->stop,
                        std::make_pair(offence->fix_start, offence->fix_stop), check);
        }
      },
      e.pattern);
}

// Children are appended before the entry itself, at each level, so that a specific diagnosis is
// tried before the general one that would also fit. Starting from `french_connective`, index 4,
// the result is 0, 1, 2, 3, 4.
void family_of(const std::vector<SchemaEntry>& entries, size_t i, size_t budget, std::vector<size_t>& out) {
  // Each level down spends one unit. Starting with the number of entries is enough for any chain
  // of parents without a cycle.
  if (budget > 0) {
    for (size_t c = 0; c < entries.size(); ++c)
      if (entries[c].parent && *entries[c].parent == entries[i].id) family_of(entries, c, budget - 1, out);
  }
  out.push_back(i);
}

// `items_of` keeps only the opening bracket in the head of a group, so the first head token tells
// a group from a single token.
bool is_group(const LhsItem& item) { return !item.head.empty() && is_open(item.head.front().text); }

std::string_view item_text(const LhsItem& item) {
  return item.head.empty() ? std::string_view() : std::string_view(item.head.front().text);
}

}  // namespace

// ---------------------------------------------------------------- public operations

const std::vector<SchemaEntry>& table() { return tables().table; }
const std::vector<RepairGuard>& guards() { return tables().guards; }

// Returns a copy of the entry. If identifiers were repeated, the first in table order would win,
// as in `rung_of_variant`.
std::optional<SchemaEntry> find_by_id(std::string_view id) {
  for (const auto& e : table())
    if (e.id == id) return e;
  return std::nullopt;
}

std::optional<Rung> rung_of_variant(std::string_view id) {
  for (const auto& e : table())
    if (e.id == id) return e.rung;
  return std::nullopt;
}

std::string_view rung_letter(Rung r) {
  switch (r) {
    case Rung::E: return "E";
    case Rung::L: return "L";
    case Rung::C: return "C";
    case Rung::G: return "G";
  }
  return "E";  // unreachable: every case returns
}

std::vector<std::vector<size_t>> family_order(const std::vector<SchemaEntry>& entries) {
  std::vector<std::vector<size_t>> families;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Only entries without a parent start a family. One whose parent names no entry ends up in no
    // family, so `select` would not try it; `faults_of` reports that case.
    if (entries[i].parent) continue;
    std::vector<size_t> fam;
    // The budget bounds the descent, so a cyclic table cannot recurse forever.
    family_of(entries, i, entries.size(), fam);
    families.push_back(std::move(fam));
  }
  return families;
}

std::optional<SchemaMatch> select(std::string_view line, const std::vector<LineToken>& tokens, const Check& check) {
  const Tables& t = tables();
  // Computed before the loops because it depends on the tokens alone and several entries consult
  // it.
  const std::optional<LhsOffence> offence = bad_lhs(tokens);
  for (const auto& family : t.families)
    for (size_t i : family)
      if (auto m = attempt(t.table[i], line, tokens, offence, check)) return m;
  return std::nullopt;
}

// The first guard that applies decides, and its reason is returned. Inserting `=` is refused on `f
// n = n` but not on `f (a = b)`, where the `=` lies inside brackets.
std::optional<std::string> refuses(const std::vector<LineToken>& tokens, const RepairGesture& gesture) {
  for (const RepairGuard& g : guards()) {
    // A field that is set must equal the gesture's, and all the set fields must agree before the
    // guard's tokens are looked for.
    if (g.action && *g.action != gesture.action) continue;
    if (g.token && *g.token != gesture.token) continue;
    if (g.becomes && *g.becomes != gesture.becomes) continue;
    for (const std::string& a : g.absent)
      if (has_at_depth0(tokens, a)) return g.reason;
  }
  return std::nullopt;
}

bool admits(const std::vector<LineToken>& tokens, const RepairGesture& gesture) {
  return !refuses(tokens, gesture).has_value();
}

// Slides a window of as many tokens as there are items and returns the range of the first window
// that fits, from the start of its first token to the stop of its last. For `3,14` read as three
// tokens, the decimal comma items give 0 to 4; in `3, 14` the last token starts at 3 instead of 2
// and is not glued.
std::optional<std::pair<int64_t, int64_t>> match_lexical(std::string_view line, const std::vector<LineToken>& tokens,
                                                         const std::vector<PatternItem>& items, bool framed) {
  const size_t k = items.size();
  // With no items, `i + k - 1` below would wrap around at i = 0.
  if (k == 0) return std::nullopt;
  const int64_t len = length_of(line);
  // Written as a sum because `tokens.size() - k` would wrap around when there are fewer tokens
  // than items.
  for (size_t i = 0; i + k <= tokens.size(); ++i) {
    bool ok = true;
    for (size_t j = 0; j < k && ok; ++j) {
      const LineToken& tok = tokens[i + j];
      if (!class_accepts(items[j].token_class, tok.text)) ok = false;
      else if (j > 0 && items[j].glued && tok.start != tokens[i + j - 1].stop) ok = false;
    }
    if (!ok) continue;
    int64_t s = tokens[i].start, e = tokens[i + k - 1].stop;
    if (!framed) return std::make_pair(s, e);
    // Nothing can precede a match at the start of the line. The search goes on instead of failing,
    // since a later occurrence may have text on both sides.
    if (s <= 0) continue;
    // Offsets come from the caller: clamp them to the line rather than read past it.
    int64_t before_end = std::min(s, len);
    int64_t after_start = std::clamp<int64_t>(e, 0, len);
    // Blanks do not count as framing: `est` matches in `x est y` but not in `x est` followed by
    // spaces. The pair returned keeps the caller's offsets unclamped, which is why `verify` tests
    // them before it rewrites.
    if (!Text::trim(slice(line, 0, before_end)).empty() && !Text::trim(slice(line, after_start, len)).empty())
      return std::make_pair(s, e);
  }
  return std::nullopt;
}

// In `f (a = b) = c` this finds the second `=`. The three kinds of bracket share one counter and
// are not paired by kind. After a surplus closing bracket the depth is negative, and nothing
// matches until an opening one brings it back to zero.
std::optional<LineToken> find_at_depth0(const std::vector<LineToken>& tokens, std::string_view text) {
  int depth = 0;
  for (const LineToken& t : tokens) {
    if (depth == 0 && t.text == text) return t;
    if (is_open(t.text)) ++depth;
    else if (is_close(t.text)) --depth;
  }
  return std::nullopt;
}

bool has_at_depth0(const std::vector<LineToken>& tokens, std::string_view text) {
  return find_at_depth0(tokens, text).has_value();
}

// An absent `text` gives no value, while a `text` in first place gives an empty vector; `bad_lhs`
// relies on telling the two apart.
std::optional<std::vector<LineToken>> before_at_depth0(const std::vector<LineToken>& tokens, std::string_view text) {
  int depth = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const LineToken& t = tokens[i];
    if (depth == 0 && t.text == text)
      return std::vector<LineToken>(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(i));
    if (is_open(t.text)) ++depth;
    else if (is_close(t.text)) --depth;
  }
  return std::nullopt;
}

// `f (g x) y` gives three items: `f`, a group whose inner tokens are `g` and `x`, and `y`.
// Brackets nested in a group stay as plain tokens in its `inner`.
std::vector<LhsItem> items_of(const std::vector<LineToken>& tokens) {
  std::vector<LhsItem> items;
  size_t i = 0;
  while (i < tokens.size()) {
    const LineToken& t = tokens[i];
    if (!is_open(t.text)) {
      items.push_back(LhsItem{t.start, t.stop, {t}, {}});
      ++i;
      continue;
    }
    // A group runs to its matching closing bracket, or to the end when unclosed.
    int depth = 1;
    size_t j = i + 1;
    for (; j < tokens.size(); ++j) {
      if (is_open(tokens[j].text)) ++depth;
      else if (is_close(tokens[j].text) && --depth == 0) break;
    }
    LhsItem g;
    g.start = t.start;
    g.head = {t};
    if (j < tokens.size()) {
      g.stop = tokens[j].stop;
      // `inner` leaves out both outer brackets, whereas `start` and `stop` include them, so an
      // offence reported on the group covers the brackets too.
      g.inner.assign(tokens.begin() + static_cast<std::ptrdiff_t>(i + 1), tokens.begin() + static_cast<std::ptrdiff_t>(j));
      i = j + 1;
    } else {
      g.stop = tokens.back().stop;
      g.inner.assign(tokens.begin() + static_cast<std::ptrdiff_t>(i + 1), tokens.end());
      i = tokens.size();
    }
    items.push_back(std::move(g));
  }
  return items;
}

// Judges the tokens inside one bracketed argument: `(n + 1)` is a computation and `(f x)` a call,
// while `(x :: xs)` and `(Just x)` are accepted. The range of the whole group serves both as the
// offence and as the fix.
std::optional<LhsOffence> group_offence(const LhsItem& group) {
  const auto& in = group.inner;
  // A negative literal such as (-1) is a valid pattern.
  if (in.size() == 2 && in[0].text == "-" && !in[1].text.empty() && in[1].text[0] >= '0' && in[1].text[0] <= '9')
    return std::nullopt;
  // Operators are looked for first, so `(f x + 1)` is a computation rather than a call. Tokens of
  // nested brackets are in `inner` as well and are scanned too.
  for (const LineToken& t : in)
    if (is_calc_op(t.text)) return LhsOffence{OffenceKind::Computation, group.start, group.stop, group.start, group.stop};
  // A call needs an argument: a lone parenthesised variable is a pattern.
  if (in.size() >= 2 && is_lower(in[0].text) && !is_sym_op(in[1].text))
    return LhsOffence{OffenceKind::Call, group.start, group.stop, group.start, group.stop};
  return std::nullopt;
}

// Cuts the line down to what is being defined, groups it into items and returns the first offence
// from left to right. A line with no `=` outside brackets, such as a signature, has none.
std::optional<LhsOffence> bad_lhs(const std::vector<LineToken>& tokens) {
  auto lhs = before_at_depth0(tokens, "=");
  if (!lhs) return std::nullopt;
  // In `f n | n > 0 = 1` the part before `=` still holds the guard. Cutting at `|` leaves `f n`,
  // so the `>` of the condition is not taken for a computation in the pattern.
  if (auto guarded = before_at_depth0(*lhs, "|")) lhs = std::move(guarded);
  std::vector<LhsItem> items = items_of(*lhs);
  if (items.empty()) return std::nullopt;
  auto is_op_item = [](const LhsItem& it) { return !is_group(it) && is_sym_op(item_text(it)); };
  // x :: xs = e, a + b = e: an infix definition.
  if (items.size() == 3 && is_op_item(items[1])) return std::nullopt;
  // The infix exemption above needs exactly three items. `premier x :: xs` has four, so it goes on
  // to the loop.
  const int64_t whole_start = items.front().start, whole_stop = items.back().stop;
  // Item 0 is normally the name being defined and is skipped; it is examined only when it is
  // itself an operator.
  for (size_t i = is_op_item(items[0]) ? 0 : 1; i < items.size(); ++i) {
    const LhsItem& it = items[i];
    if (is_op_item(it)) {
      if (is_ctor_op(item_text(it))) {
        // The fix starts at the operand just before the operator and runs to the end of the
        // left-hand side, so `f x :: y :: ys` is bracketed as one pattern, `(x :: y :: ys)`. An
        // operator in first place has no operand before it, hence the fallback to its own start.
        int64_t fix_start = i > 0 ? items[i - 1].start : it.start;
        return LhsOffence{OffenceKind::UnparenthesizedConstructor, whole_start, whole_stop, fix_start, whole_stop};
      }
      // No single argument can be blamed for a bare operator, so in `f n + 1 = n` the range covers
      // all of `f n + 1`.
      return LhsOffence{OffenceKind::Computation, whole_start, whole_stop, whole_start, whole_stop};
    }
    if (is_group(it))
      if (auto o = group_offence(it)) return o;
  }
  return std::nullopt;
}

// Only the first byte is examined, against ASCII letters, so a name that starts with an accented
// letter is neither lower nor upper here.
bool is_lower(std::string_view text) { return !text.empty() && text[0] >= 'a' && text[0] <= 'z'; }
bool is_upper(std::string_view text) { return !text.empty() && text[0] >= 'A' && text[0] <= 'Z'; }

bool is_sym_op(std::string_view text) {
  // An empty text would pass the loop below, so it is refused first. `@` is among the operator
  // bytes and has to be excluded by name; a longer operator that contains it still counts.
  if (text.empty() || text == "_" || text == "@") return false;
  constexpr std::string_view op_bytes = "+-*/<>=:!&|^~?@$%.";
  for (char c : text)
    if (op_bytes.find(c) == std::string_view::npos) return false;
  return true;
}

// `::` is excepted because it builds a pattern instead of computing a value; `bad_lhs` handles it
// apart, through `is_ctor_op`.
bool is_calc_op(std::string_view text) { return is_sym_op(text) && text != "::"; }
bool is_ctor_op(std::string_view text) { return text.size() >= 2 && text[0] == ':'; }

// ---------------------------------------------------------------- validation

std::vector<std::string> faults_of(const std::vector<SchemaEntry>& entries) {
  // Faults are collected rather than stopping at the first: repeated identifiers come first, then
  // the faults of each entry in table order. An empty result means that none of these rules is
  // broken.
  std::vector<std::string> out;
  std::map<std::string, int> counts;  // std::string orders by bytes
  for (const auto& e : entries) ++counts[e.id];
  for (const auto& [id, n] : counts)
    if (n > 1) out.push_back(strf("identifiant en double : « %s »", id.c_str()));

  // Returns a pointer into `entries`, to the first entry with that identifier, or null when there
  // is none.
  auto find = [&](const std::string& id) -> const SchemaEntry* {
    for (const auto& e : entries)
      if (e.id == id) return &e;
    return nullptr;
  };

  for (const auto& e : entries) {
    const char* id = e.id.c_str();
    // An entry that names itself is reported here and, when its identifier is unique, once more by
    // the cycle test below.
    if (e.parent) {
      if (*e.parent == e.id)
        out.push_back(strf("« %s » : se déclare son propre parent", id));
      else if (!find(*e.parent))
        out.push_back(strf("« %s » : parent inconnu « %s »", id, e.parent->c_str()));
    }
    size_t steps = 0;
    // Among n entries, a chain without a cycle has at most n - 1 links, so taking more than n
    // steps proves a cycle. An entry that merely leads into a cycle is reported as well. An
    // unknown parent ends the walk quietly, since the test above reports it on the entry that
    // names it.
    for (const SchemaEntry* cur = &e; cur->parent;) {
      cur = find(*cur->parent);
      if (!cur) break;
      if (++steps > entries.size()) {
        out.push_back(strf("« %s » : chaîne de parents cyclique", id));
        break;
      }
    }
    // Rung G needs some gesture, proved or not: `decimal_comma` passes with an unproved one. In
    // the other direction, a proved gesture requires rung G.
    const bool no_gesture = std::holds_alternative<NoGesture>(e.gesture);
    const Proved* proved = std::get_if<Proved>(&e.gesture);
    if (e.rung == Rung::G && no_gesture)
      out.push_back(strf("« %s » : déclare l'échelon G (« je dis quoi faire ») sans aucun geste", id));
    if (proved && e.rung != Rung::G)
      out.push_back(strf("« %s » : porte un geste PROUVÉ mais ne déclare que l'échelon %s", id,
                         std::string(rung_letter(e.rung)).c_str()));
    // Only blank witnesses are caught here; whether the bad program fails and the good one
    // compiles is not tested by this function.
    if (proved && (Text::trim(proved->bad).empty() || Text::trim(proved->good).empty()))
      out.push_back(strf("« %s » : témoin incomplet", id));
  }
  return out;
}

std::vector<std::string> table_faults() { return faults_of(table()); }

}  // namespace zorv::Schema
