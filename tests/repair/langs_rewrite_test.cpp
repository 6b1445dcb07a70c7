// The texts a dictionary definition gives at one use (arguments in place, parentheses where
// the syntax needs them, sections and eta reduction), operator aliases, the offsets of the
// backquoted text mapped back, and the proof budget of one call of `annotate`.
#include <gtest/gtest.h>

#include <map>

#include "desugar/fixity.h"
#include "repair/langs_consult.h"
#include "repair/repair_fixture.h"
#include "repair/tree_edit.h"

namespace zorv::Langs_consult {
namespace {

using Repair::testing_fixture::syntax;

// Precedences and associativity that most cases start from; a case that needs another table copies
// this one and changes the copy.
const std::map<std::string, OperatorFixity> standard{
    {"+", {6, Fixity::Assoc::Left}}, {"-", {6, Fixity::Assoc::Left}}, {"*", {7, Fixity::Assoc::Left}}};

FixityEnv env_of(const std::map<std::string, OperatorFixity>& table) {
  return Fixity::env_of_list(std::vector<std::pair<std::string, OperatorFixity>>(table.begin(), table.end()));
}

// The table is captured by value because the returned function outlives the parameter. An operator
// missing from it gets 9, which binds tighter than the 6 and 7 of the standard table.
Prec prec_of(std::map<std::string, OperatorFixity> table) {
  return [table](const std::string& op) {
    auto it = table.find(op);
    return it == table.end() ? 9 : it->second.precedence;
  };
}

// A missing name is recorded with ADD_FAILURE, which, unlike an ASSERT, may be used in a function
// that returns a value; the empty entry then lets the caller finish.
LangsEntry entry_of(const std::string& dictionary, const std::string& name) {
  auto parsed = parse_module(syntax(), "d.zorv", dictionary);
  EXPECT_TRUE(parsed.has_value()) << dictionary;
  for (auto& e : entries_of_module("Python", parsed->text, parsed->decls))
    if (e.name == name) return e;
  ADD_FAILURE() << "no entry " << name;
  return {};
}

// The arguments of `f` in `main = f a b ...`, fixity-resolved as the notes see them.
std::vector<SurfaceExpr> args_of(const std::string& source, const std::map<std::string, OperatorFixity>& table) {
  // Reads the last declaration, which must be an equation, and drops the head of the application
  // whatever its name is. `main = f` gives no arguments and `main = f 1 (2 * 3)` gives two.
  auto program = Repair::parse_text(syntax(), {}, source).first;
  auto resolved = Fixity::resolve_program({}, env_of(table), program);
  EXPECT_TRUE(resolved.ok()) << source;
  auto* eq = std::get_if<Surface::DEquation>(&resolved.value().decls.back()->desc);
  return Repair::spine(eq->body).second;
}

// `ctx` is the place the text will stand in, `fixities` serves both to resolve the user's line and
// to print the result, and an empty `want` means that no replacement may be given.
struct Row {
  std::string dictionary, name, use;  // `use` is the user's line, "main = f args..."
  SiteContext ctx;
  std::map<std::string, OperatorFixity> fixities;
  std::optional<std::string> want;
};

TEST(LangsRewrite, ReplacementTexts) {
  // Here `*` binds at 5, looser than `+` at 6, so `2 * 3` put in the place of `y` needs
  // parentheses that the standard table makes unnecessary.
  auto weak = standard;
  weak["*"] = {5, Fixity::Assoc::Left};
  const std::string add = "add x y = x + y\n";
  // With fewer arguments than parameters, the trailing parameters must cancel: `keep p xs = filter
  // p xs` given `even` loses `xs` and becomes `filter even`. In `f (f x)` the last argument is not
  // `x` itself, so `twice` with one argument gives nothing. As an operand of `*`, `1 + 2` is
  // wrapped because 6 is below 7, while `1 * 2` beside `+` stays bare. Parentheses already written
  // around a parameter are not doubled, and a block of two statements has no replacement text.
  const std::vector<Row> rows{
      {add, "add", "main = f 1 (2 * 3)", SiteContext::free(), standard, "1 + 2 * 3"},
      {add, "add", "main = f 1 (2 * 3)", SiteContext::free(), weak, "1 + (2 * 3)"},
      {add, "add", "main = f (\\z -> z) 2", SiteContext::free(), standard, "(\\z -> z) + 2"},
      {add, "add", "main = f 1 2", SiteContext::tight(), standard, "(1 + 2)"},
      {add, "add", "main = f", SiteContext::free(), standard, "(+)"},
      {"size xs = length xs\n", "size", "main = f", SiteContext::tight(), standard, "length"},
      {"keep p xs = filter p xs\n", "keep", "main = f even", SiteContext::tight(), standard, "(filter even)"},
      {"twice f x = f (f x)\n", "twice", "main = g h", SiteContext::free(), standard, std::nullopt},
      {"ident x = x\n", "ident", "main = f (1 + 2)", SiteContext::operand("*"), standard, "(1 + 2)"},
      {"ident x = x\n", "ident", "main = f (1 * 2)", SiteContext::operand("+"), standard, "1 * 2"},
      {"neg x = 0 - (x)\n", "neg", "main = f (1 + 2)", SiteContext::free(), standard, "0 - (1 + 2)"},
      {"hello name = do\n  printLine name\n  printLine name\n", "hello", "main = f \"a\"", SiteContext::free(),
       standard, std::nullopt},
  };
  for (const Row& r : rows) {
    const LangsEntry e = entry_of(r.dictionary, r.name);
    // The spans of the arguments are offsets into this exact string, so the same text must be
    // parsed and handed to `render_arg`.
    const std::string source = r.use + "\n";
    const Prec prec = prec_of(r.fixities);
    std::vector<Renderer> renderers;
    // One renderer for each argument, called with the context of the place where its parameter
    // stands, which lets the same argument be wrapped in one place and bare in another. `source`
    // outlives the renderers and is captured by reference; `a` belongs to a vector that is gone
    // after this loop, so it must be copied.
    for (const auto& a : args_of(source, r.fixities))
      renderers.push_back([&source, prec, a](const SiteContext& c) { return render_arg(source, prec, a, c); });
    EXPECT_EQ(replacement(e, prec, renderers, r.ctx), r.want) << r.dictionary << " used as " << r.use;
  }
}

// A block of several statements is refused as a replacement in the table above, but its text can
// still be shown, with the statements on one line and "who" in the place of `name`.
TEST(LangsRewrite, BlockBodiesShowTheirStatementsJoined) {
  const LangsEntry e = entry_of("hello name = do\n  printLine name\n  printLine \"!\"\n", "hello");
  Assignment a{{"name", [](const SiteContext&) { return std::string("who"); }}};
  EXPECT_EQ(body_text(e, a), "printLine who; printLine \"!\"");
}

// A name stands for an operator only if its body applies that operator to the parameters in their
// own order and its declared fixity equals the operator's. `+` is left associative at 6, so the
// refusals come from a level of 7, from swapped operands and from a missing declaration.
TEST(LangsRewrite, OperatorAliases) {
  const FixityEnv env = env_of(standard);
  EXPECT_EQ(operator_alias(entry_of("infixl 6 `plus`\nplus x y = x + y\n", "plus"), env), "+");
  EXPECT_EQ(operator_alias(entry_of("infixl 7 `plus`\nplus x y = x + y\n", "plus"), env), std::nullopt);
  EXPECT_EQ(operator_alias(entry_of("infixl 6 `plus`\nplus x y = y + x\n", "plus"), env), std::nullopt);
  EXPECT_EQ(operator_alias(entry_of("plus x y = x + y\n", "plus"), env), std::nullopt);
}

TEST(LangsRewrite, BackOffOverThreeJuxtaposedNames) {
  // `a mod b mod c mod d` becomes "a `mod` b `mod` c `mod` d": each earlier name adds two bytes.
  auto at = [](int64_t start) {
    Span s;
    s.start.offset = start;
    s.stop.offset = start + 3;
    return std::pair<std::string, Span>{"mod", s};
  };
  const std::vector<std::pair<std::string, Span>> occs{at(2), at(8), at(14)};
  // `quoted` is an offset in the text with backquotes and `original` the matching one in the
  // user's text. Offset 10 is the opening backquote of the second name, with one name before it,
  // so 10 - 2 = 8; offset 40 lies past all three, so 40 - 6 = 34.
  struct Case {
    int64_t quoted, original;
  };
  for (const Case& c : std::vector<Case>{{0, 0}, {2, 2}, {10, 8}, {16, 12}, {18, 14}, {40, 34}})
    EXPECT_EQ(back_off(occs, c.quoted), c.original) << c.quoted;
}

// One unknown name that four dictionaries define differently: four edits.
struct Budget_fixture {
  std::map<std::string, std::string> files{
      {"root/langs/Python.zorv", "len xs = length xs\n"},
      {"root/langs/Java.zorv", "len xs = List.length xs\n"},
      {"root/langs/C.zorv", "len xs = 0 + length xs\n"},
      {"root/langs/Scala.zorv", "len xs = length xs + 0\n"},
  };
  // Counts the calls of `check`, which is the number of proofs run; it keeps adding up over
  // several calls of `annotate`.
  int checks = 0;
  const std::string source = "main = len [1]\n";

  // The callbacks hold `this`, so the fixture must outlive the input it returns. A path outside
  // `files` reads as a missing dictionary.
  AnnotateInput input(std::vector<std::string> languages) {
    AnnotateInput in;
    in.syntax = &syntax();
    in.fixity = env_of(standard);
    in.read = [this](const std::string& path) -> std::optional<std::string> {
      auto it = files.find(path);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
    in.data_root = "root";
    in.languages = std::move(languages);
    in.proof_allowed = [] { return true; };
    in.file = "u.zorv";
    in.source = source;
    // Reports no diagnostics for whatever text it gets, so each edit that is tried passes its
    // proof.
    in.check = [this](const std::string&) {
      ++checks;
      return std::vector<Diagnostic>{};
    };
    return in;
  }
  // The span covers `len` in `main = len [1]`: bytes 7 to 10, the stop being excluded.
  Diagnostic unknown() const {
    Span s;
    s.file = Sym("u.zorv");
    s.start = {7, 1, 8};
    s.stop = {10, 1, 11};
    return Diagnostic::make("E0200", "unbound_variable", Severity::Error, s, {{"name", "len"}});
  }
};

// Keeps the order of the notes, which the tests compare along with the kinds.
std::vector<std::string> kinds(const Diagnostic& d) {
  std::vector<std::string> out;
  for (const auto& n : d.notes) out.push_back(n.kind);
  return out;
}

// The calls share one `budget`, which goes 3, 3, 1, 0, so their order matters. Proofs are all or
// nothing: a set of edits larger than what is left costs nothing and leaves the budget to later
// calls.
TEST(LangsRewrite, ProofBudget) {
  reset_state();
  Budget_fixture f;
  // Four edits and three proofs left: nothing is tried, the facts stay.
  int budget = 3;
  auto four = annotate(f.input({"Python", "Java", "C", "Scala"}), budget, {f.unknown()});
  EXPECT_EQ(budget, 3);
  EXPECT_EQ(f.checks, 0);
  EXPECT_EQ(kinds(four.at(0)), (std::vector<std::string>{"fact", "fact", "fact", "fact"}));
  // Two edits that both compile: both proofs run, and no single rewrite is shown.
  auto two = annotate(f.input({"Python", "Java"}), budget, {f.unknown()});
  EXPECT_EQ(budget, 1);
  EXPECT_EQ(f.checks, 2);
  EXPECT_EQ(kinds(two.at(0)), (std::vector<std::string>{"fact", "fact"}));
  // One edit spends the last proof and gives the rewritten line.
  auto one = annotate(f.input({"Python"}), budget, {f.unknown()});
  EXPECT_EQ(budget, 0);
  ASSERT_EQ(kinds(one.at(0)), (std::vector<std::string>{"fact", "rewrite"}));
  EXPECT_EQ(Diagnostic::slot(one.at(0).notes[1].params, "line"), "main = length [1]");
  // With repair switched off the fact stays and no proof runs.
  AnnotateInput off = f.input({"Python"});
  off.repair_enabled = false;
  // Refilled, so that the missing rewrite comes from the switch and not from a spent budget.
  budget = 3;
  EXPECT_EQ(kinds(annotate(off, budget, {f.unknown()}).at(0)), std::vector<std::string>{"fact"});
  EXPECT_EQ(budget, 3);
}

// Each diagnostic breaks one condition and keeps the rest of an error that does get a fact: its
// severity, its file, a span marked as fabricated, or a start line of 0.
TEST(LangsRewrite, OnlyErrorsWrittenInTheUnitGetNotes) {
  reset_state();
  Budget_fixture f;
  Diagnostic warning = f.unknown();
  warning.severity = Severity::Warning;
  Diagnostic elsewhere = f.unknown();
  elsewhere.primary.span.file = Sym("other.zorv");
  Diagnostic fabricated = f.unknown();
  fabricated.primary.span.fabricated = 1;
  Diagnostic line0 = f.unknown();
  line0.primary.span.start.line = 0;
  int budget = 3;
  for (const auto& d : annotate(f.input({"Python"}), budget, {warning, elsewhere, fabricated, line0}))
    EXPECT_TRUE(d.notes.empty());
  EXPECT_EQ(f.checks, 0);
}

TEST(LangsRewrite, JuxtaposedInfixWordsAreExaminedOncePerCall) {
  reset_state();
  Budget_fixture f;
  f.files = {{"root/langs/OCaml.zorv", "infixl 7 `mod`\nmod x y = x `mod` y\n"}};
  const std::string source = "main = 17 mod 5\n";
  AnnotateInput in = f.input({"OCaml"});
  in.source = source;
  // Places a diagnostic on the first occurrence of `word`, so the word must not appear earlier in
  // the line. With a single line, the column is the offset plus one.
  auto at = [&](const std::string& word, const std::string& key) {
    const int64_t a = int64_t(source.find(word));
    Span s;
    s.file = Sym("u.zorv");
    s.start = {int32_t(a), 1, int32_t(a + 1)};
    s.stop = {int32_t(a + int64_t(word.size())), 1, int32_t(a + 1 + word.size())};
    return Diagnostic::make("E0200", key, Severity::Error, s, {});
  };
  int budget = 3;
  auto out = annotate(in, budget, {at("17", "numeric_literal_applied"), at("5", "type_mismatch")});
  ASSERT_EQ(kinds(out.at(0)), (std::vector<std::string>{"fact", "rewrite"}));
  EXPECT_EQ(Diagnostic::slot(out[0].notes[0].params, "written"), "17 mod 5");
  EXPECT_EQ(Diagnostic::slot(out[0].notes[0].params, "zorv"), "17 `mod` 5");
  EXPECT_EQ(Diagnostic::slot(out[0].notes[1].params, "line"), "main = 17 `mod` 5");
  // The second error of the same declaration finds the word already examined.
  EXPECT_TRUE(out.at(1).notes.empty());
  // Two errors around one `mod` cost one proof in total.
  EXPECT_EQ(f.checks, 1);
}

TEST(LangsRewrite, BangHabitOnANotationOperator) {
  // `g !done` where a library gives `!` an infix notation: the call `g ! done` fails, and the
  // habit's fix puts `not` in the operator's place. A flipped notation or a plain operator is
  // not the habit.
  struct Row {
    std::optional<bool> notation;  // none: `!` is an ordinary operator
    std::vector<std::string> kinds;
  };
  // The value is the flipped flag stored with the notation: false gives the notes, while true and
  // no notation at all give none.
  for (const Row& r : std::vector<Row>{{false, {"owner_zorv", "false_friend", "rewrite"}}, {true, {}}, {std::nullopt, {}}}) {
    reset_state();
    Budget_fixture f;
    const std::string source = "main = g !done\n";
    AnnotateInput in = f.input({"Python"});
    in.source = source;
    // `!` has to be in the operator table in all three cases; the notation is a separate entry
    // added on top of it.
    auto table = standard;
    table["!"] = {9, Fixity::Assoc::Left};
    in.fixity = env_of(table);
    if (r.notation) in.fixity.infix_notations->entries.insert_or_assign("!", *r.notation);
    in.unit_decls = parse_module(syntax(), "u.zorv", source)->decls;
    in.known_name = [](const std::string& name) { return name == "!"; };
    Span s;
    s.file = Sym("u.zorv");
    // Bytes 7 to 14 are the whole call `g !done`, not just the operator.
    s.start = {7, 1, 8};
    s.stop = {14, 1, 15};
    int budget = 3;
    auto out = annotate(in, budget, {Diagnostic::make("E0200", "type_mismatch", Severity::Error, s, {})});
    ASSERT_EQ(kinds(out.at(0)), r.kinds) << (r.notation ? int(*r.notation) : -1);
    // Without notes there is nothing to index below.
    if (r.kinds.empty()) continue;
    EXPECT_EQ(Diagnostic::slot(out[0].notes[1].params, "variant"), "false_friend_bang");
    EXPECT_EQ(Diagnostic::slot(out[0].notes[2].params, "line"), "main = g not done");
  }
}

}  // namespace
}  // namespace zorv::Langs_consult
