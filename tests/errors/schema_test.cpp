// The lexical-fault schema: selection, left-hand-side offences, refusals and validation.
#include "errors/schema.h"

#include <gtest/gtest.h>

#include <cctype>

namespace zorv {
namespace {

using Schema::LineToken;

// A small tokenizer for test lines: words, numbers, strings, operator runs, and single
// brackets and separators.
std::vector<LineToken> tokens_of(std::string_view line) {
  // Characters missing from this set, such as brackets, commas and semicolons, match no scanning
  // branch and become one-byte tokens. Since a run is taken whole, `::` and `:=` are single
  // tokens, while `(-1)` gives `(`, `-`, `1`, `)`.
  const std::string_view ops = "+-*/<>=:!&|^~?@$%.";
  std::vector<LineToken> r;
  size_t i = 0;
  while (i < line.size()) {
    // The cast matters because the `<cctype>` tests are undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    unsigned char c = static_cast<unsigned char>(line[i]);
    // Starting `j` one past `i` gives a token at least one byte, so the loop always advances, even
    // on a character that no branch extends.
    size_t j = i + 1;
    if (c == ' ') {
      ++i;
      continue;
    }
    if (std::isalpha(c) || c == '_') {
      while (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '_' || line[j] == '\'')) ++j;
    } else if (std::isdigit(c)) {
      while (j < line.size() && (std::isdigit(static_cast<unsigned char>(line[j])) || line[j] == '.' || line[j] == '_')) ++j;
    } else if (c == '"') {
      while (j < line.size() && line[j] != '"') ++j;
      // The closing quote joins the token when there is one; an unterminated string simply ends
      // with the line. Backslash escapes are not recognised.
      if (j < line.size()) ++j;
    } else if (ops.find(static_cast<char>(c)) != std::string_view::npos) {
      while (j < line.size() && ops.find(line[j]) != std::string_view::npos) ++j;
    }
    // Offsets are half-open byte positions. In `x = 3,14` the tokens `3`, `,` and `14` cover 4-5,
    // 5-6 and 6-8 and touch; in `x = 3, 14` the last one starts at 7, and that gap is what the
    // decimal comma cases rely on.
    r.push_back({static_cast<int64_t>(i), static_cast<int64_t>(j), std::string(line.substr(i, j - i))});
    i = j;
  }
  return r;
}

// Tokenizes the same text it passes on, so token offsets and the line agree.
std::optional<Schema::SchemaMatch> select(std::string_view line, const Schema::Check& check) {
  return Schema::select(line, tokens_of(line), check);
}

// The check decides whether a proposed rewrite of the whole line stands. These two constant
// answers separate entries that need an accepted rewrite from those that can match without one.
const Schema::Check accept_all = [](const std::string&) { return true; };
const Schema::Check refuse_all = [](const std::string&) { return false; };

// The same line is selected twice with different checks, showing that the answer depends on the
// verdict on the rewrite as well as on the text.
TEST(Schema, FrenchThenElseRewritesOrFallsThrough) {
  const std::string line = "classify n = if n > 0 alors \"positif\" else \"negatif\"";
  const int64_t at = static_cast<int64_t>(line.find("alors"));
  // Accepts a candidate only if it contains ` then `, so a rewrite that puts in another word or
  // deletes `alors` is turned down.
  auto accept_then = [](const std::string& l) { return l.find(" then ") != std::string::npos; };
  auto m = select(line, accept_then);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->entry.id, "french_then_else_keyword");
  EXPECT_EQ(m->start, at);
  // `alors` is five bytes long and the stop offset is exclusive, so the match covers bytes 22 to
  // 27.
  EXPECT_EQ(m->stop, at + 5);
  EXPECT_EQ(m->rewritten, std::optional<std::string>("classify n = if n > 0 then \"positif\" else \"negatif\""));

  // With the rewrites refused, selection ends at the entry that carries no rewrite, so the
  // diagnosis survives without a proposed correction.
  auto fallback = select(line, refuse_all);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->entry.id, "french_then_else");
  EXPECT_FALSE(fallback->rewritten.has_value());
}

TEST(Schema, DeletingAWordTakesOneSpaceWithIt) {
  // Refuse "then" and "else" in place of the stray word so that deletion is tried.
  auto m = select("message n = \"reponse : \" ++ alors if n > 0 then \"oui\" else \"non\"",
                  [](const std::string& l) {
                    // The line already holds a legitimate `then` and `else`, so the check looks
                    // for them right after `++`, where the stray word stood. Deletion leaves `++
                    // if` and passes.
                    return l.find("++ then") == std::string::npos && l.find("++ else") == std::string::npos;
                  });
  ASSERT_TRUE(m);
  EXPECT_EQ(m->entry.id, "french_then_else_extra");
  // Removing just the word would leave two spaces between `++` and `if`; the expected text has
  // one.
  EXPECT_EQ(m->rewritten, std::optional<std::string>("message n = \"reponse : \" ++ if n > 0 then \"oui\" else \"non\""));
}

TEST(Schema, LexicalMatching) {
  // An empty id means that nothing was selected, either because no pattern fits or because the
  // fitting entry needs a rewrite that the check refused.
  struct Case {
    const char* line;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"alors x = 1", std::nullopt},  // framed: nothing before the word
      {"x = 1 alors", std::nullopt},  // framed: nothing after
      {"y = f x alors g", "french_then_else"},
      {"x = 3,14", "decimal_comma"},
      {"x = 3, 14", std::nullopt},  // the second number is not glued
      {"x = y est z", "french_connective"},  // the exact entry needs an accepted rewrite
      {"f n := n + 1", std::nullopt},         // likewise: no unproven entry to fall back on
  };
  // Refusing the rewrites leaves just the entries that can stand without one, so this table tests
  // the patterns and their fallbacks.
  for (const auto& c : cases) {
    auto m = select(c.line, refuse_all);
    EXPECT_EQ(m ? std::optional<std::string>(m->entry.id) : std::nullopt, c.id) << c.line;
  }
  // With an accepting check the proven entries rewrite.
  EXPECT_EQ(select("f n := n + 1", accept_all)->rewritten, std::optional<std::string>("f n = n + 1"));
  EXPECT_EQ(select("xs = [1; 2]", accept_all)->rewritten, std::optional<std::string>("xs = [1, 2]"));
  // The line that gave `french_connective` under refusal now gives the exact entry, so the entry
  // with a rewrite is preferred when its result is accepted.
  auto exact = select("x = y est z", accept_all);
  EXPECT_EQ(exact->entry.id, "french_connective_exact");
  EXPECT_EQ(exact->rewritten, std::optional<std::string>("x = y z"));
  // No items never match; offsets past the line never read past it.
  EXPECT_FALSE(Schema::match_lexical("a", tokens_of("a"), {}, false));
  // The line is nine bytes long, but the second and third tokens claim bytes 50 to 61. The matcher
  // has to reject them instead of slicing the text there.
  std::vector<LineToken> wild{{0, 1, "x"}, {50, 55, "alors"}, {60, 61, "y"}};
  EXPECT_FALSE(Schema::match_lexical("x alors y", wild, std::get<Schema::Lexical>(Schema::table()[0].pattern).items, true));
}

TEST(Schema, ConstructorPatternGetsParentheses) {
  auto m = select("premier x :: xs = x", accept_all);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->entry.id, "pattern_ctor_needs_parens");
  EXPECT_EQ(m->start, 0);
  // The match spans the whole left-hand side, bytes 0 to 15, although the inserted parentheses
  // enclose just `x :: xs`, from byte 8.
  EXPECT_EQ(m->stop, 15);
  EXPECT_EQ(m->rewritten, std::optional<std::string>("premier (x :: xs) = x"));

  auto fallback = select("premier x :: xs = x", refuse_all);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->entry.id, "pattern_is_computation");
  EXPECT_FALSE(fallback->rewritten.has_value());
}

TEST(Schema, LeftHandSideOffences) {
  using K = Schema::OffenceKind;
  // An empty kind covers two situations: a left-hand side that is acceptable, and a line with no
  // `=` outside brackets, which has no left-hand side to judge.
  struct Case {
    const char* line;
    std::optional<K> kind;
  };
  const Case cases[] = {
      {"x :: xs = e", std::nullopt},  // infix definition
      {"a + b = e", std::nullopt},
      {"f (n + 1) = n", K::Computation},
      {"f (-1) = 0", std::nullopt},
      {"f (g x) = 0", K::Call},
      {"f (x) = 0", std::nullopt},
      {"f (x :: xs) = 0", std::nullopt},
      {"f (Just x) = 0", std::nullopt},
      {"f x + 1 = 0", K::Computation},
      {"f x | x > (a = b) = 0", std::nullopt},  // the guard is cut off
      {"f (x = y) z", std::nullopt},            // no "=" at depth 0
      {"f x = (g x) + 1", std::nullopt},
      {"= 1", std::nullopt},
      {":: xs ys = 1", K::UnparenthesizedConstructor},
      {"f ) (g x = 0", K::Call},  // an unclosed group runs to the end of the left-hand side
  };
  for (const auto& c : cases) {
    auto o = Schema::bad_lhs(tokens_of(c.line));
    EXPECT_EQ(o ? std::optional<K>(o->kind) : std::nullopt, c.kind) << c.line;
  }
  // The reported span takes in both parentheses: `(` is at byte 4 and `)` at byte 10, hence the
  // exclusive stop of 11.
  auto group = Schema::bad_lhs(tokens_of("f y (n + 1) = n"));
  ASSERT_TRUE(group);
  EXPECT_EQ(group->start, 4);
  EXPECT_EQ(group->stop, 11);
  // No operand precedes the operator here, so the range to wrap starts at the operator itself. It
  // stops at 8, right after `ys`, leaving out the space before `=`.
  auto first_op = Schema::bad_lhs(tokens_of(":: xs ys = 1"));
  ASSERT_TRUE(first_op);
  EXPECT_EQ(first_op->fix_start, 0);
  EXPECT_EQ(first_op->fix_stop, 8);
}

TEST(Schema, Refusals) {
  Schema::RepairGesture insert_eq{Schema::RepairAction::Insert, "=", "equation"};
  const std::string first = "un `=` de tête existe déjà sur la ligne — elle est déjà une équation, il n'en manque pas un second";
  const std::string second = "la ligne porte un `=` hors parenthèses : elle ne peut pas devenir une signature";
  // Refusal messages are compared word for word, so a change of wording in the schema must be
  // repeated in these strings.
  EXPECT_EQ(Schema::refuses(tokens_of("f x = 1"), insert_eq), std::optional<std::string>(first));
  // An `=` inside parentheses does not make the line an equation, so inserting one at the top
  // level remains possible; `admits` must agree with `refuses` on this.
  EXPECT_FALSE(Schema::refuses(tokens_of("f (x = 1)"), insert_eq).has_value());
  EXPECT_TRUE(Schema::admits(tokens_of("f (x = 1)"), insert_eq));
  Schema::RepairGesture to_sig{Schema::RepairAction::Replace, ":", "signature"};
  EXPECT_EQ(Schema::refuses(tokens_of("f x = Int"), to_sig), std::optional<std::string>(second));
  EXPECT_FALSE(Schema::refuses(tokens_of("f x : Int"), to_sig).has_value());
  // Deleting `=` is allowed on the very line where inserting one was refused: the action counts,
  // not just the symbol.
  Schema::RepairGesture delete_eq{Schema::RepairAction::Delete, "=", "equation"};
  EXPECT_FALSE(Schema::refuses(tokens_of("f x = 1"), delete_eq).has_value());
}

TEST(Schema, TablesFamiliesAndPredicates) {
  // `family_order` yields groups of table indices. Turning them into ids lets the comparison pin
  // the order of families and the order inside them.
  std::vector<std::vector<std::string>> families;
  for (const auto& fam : Schema::family_order(Schema::table())) {
    families.emplace_back();
    for (size_t i : fam) families.back().push_back(Schema::table()[i].id);
  }
  EXPECT_EQ(families, (std::vector<std::vector<std::string>>{
                          {"french_then_else_keyword", "french_then_else_extra", "french_then_else",
                           "french_connective_exact", "french_connective"},
                          {"decimal_comma"},
                          {"pascal_assignment"},
                          {"semicolon_separator"},
                          {"pattern_calls_function", "pattern_ctor_needs_parens", "pattern_is_computation"}}));
  EXPECT_EQ(Schema::rung_of_variant("french_then_else"), std::optional<Schema::Rung>(Schema::Rung::C));
  EXPECT_FALSE(Schema::rung_of_variant("nope").has_value());
  EXPECT_EQ(Schema::rung_letter(Schema::Rung::G), "G");
  for (const auto& e : Schema::table()) EXPECT_EQ(e.code, "E0022");
  // `std::get` throws if the entry's gesture is of another kind, so this line also checks that the
  // entry carries a proved rewrite.
  auto proved = std::get<Schema::Proved>(Schema::find_by_id("pascal_assignment")->gesture);
  EXPECT_EQ(proved.good, "f : Nat -> Nat\nf n = n + 1\ng : Nat -> Nat\ng n = n\n");

  // These cases pin the boundaries: `@` and `_` are not symbolic operators, `::` does not count as
  // computation, and a lone `:` is not a constructor operator although `:+` is.
  EXPECT_TRUE(Schema::is_sym_op("<$>"));
  EXPECT_FALSE(Schema::is_sym_op("@"));
  EXPECT_FALSE(Schema::is_sym_op("_"));
  EXPECT_FALSE(Schema::is_sym_op(""));
  EXPECT_FALSE(Schema::is_calc_op("::"));
  EXPECT_TRUE(Schema::is_ctor_op(":+"));
  EXPECT_FALSE(Schema::is_ctor_op(":"));
  EXPECT_TRUE(Schema::is_upper("Just"));
  EXPECT_FALSE(Schema::is_lower("Just"));
}

// The next test damages a copy of this table and expects an exact list of faults, so the starting
// table has to report none.
TEST(Schema, BuiltInTableIsSound) { EXPECT_TRUE(Schema::table_faults().empty()); }

TEST(Schema, ValidationReportsEveryFaultInOrder) {
  std::vector<Schema::SchemaEntry> t = Schema::table();
  // Returns a reference into `t`, which a `push_back` may invalidate. Results are used at once,
  // and the edits come before the table grows.
  auto by_id = [&](const char* id) -> Schema::SchemaEntry& {
    for (auto& e : t)
      if (e.id == id) return e;
    throw std::runtime_error(id);
  };
  // One edit, two faults: an entry that is its own parent is reported for that and again as a
  // cyclic chain.
  by_id("pascal_assignment").parent = "pascal_assignment";
  by_id("decimal_comma").parent = "ghost";
  by_id("french_connective").rung = Schema::Rung::G;             // NoGesture at G
  by_id("semicolon_separator").rung = Schema::Rung::L;           // Proved below G
  // A witness made of whitespace alone must count as missing, not just an empty one.
  std::get<Schema::Proved>(by_id("french_then_else_extra").gesture).good = " \n";
  // Pushing an element of the vector into itself is required to work even when the storage is
  // reallocated.
  t.push_back(t.back());  // duplicate pattern_is_computation, after the others
  t.push_back(t.front());  // and french_then_else_keyword

  // Duplicates come first, and `french_then_else_keyword` leads although its copy was appended
  // last. The remaining faults follow the order in which the families test lists the entries, not
  // the order of the edits above.
  EXPECT_EQ(Schema::faults_of(t), (std::vector<std::string>{
                                      "identifiant en double : « french_then_else_keyword »",
                                      "identifiant en double : « pattern_is_computation »",
                                      "« french_then_else_extra » : témoin incomplet",
                                      "« french_connective » : déclare l'échelon G (« je dis quoi faire ») sans aucun geste",
                                      "« decimal_comma » : parent inconnu « ghost »",
                                      "« pascal_assignment » : se déclare son propre parent",
                                      "« pascal_assignment » : chaîne de parents cyclique",
                                      "« semicolon_separator » : porte un geste PROUVÉ mais ne déclare que l'échelon L",
                                  }));
  // Families still terminate on the cyclic table.
  EXPECT_FALSE(Schema::family_order(t).empty());
}

}  // namespace
}  // namespace zorv
