// Pipeline state, declaration texts, module search, qualification and signature spans.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "lexer/bracket_check.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "pipeline/pipeline.h"
#include "support/text.h"
#include "surface/surface_dump.h"
#include "syntax_def/syntax_toml_embedded.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

// Warning severity lets a batch made only of these pass `gate_diags`, and the key tells them apart
// once they are taken back.
Diagnostic warn(const std::string& key) { return Diagnostic::make("W0001", key, Severity::Warning, Span::none, {}); }

// The pending list is state shared by the whole process, so the test starts from `reset_state`.
// Warnings of a batch that passes are stored, and replayed ones go after them, which gives a, b,
// c.
TEST(PipelineState, WarningsKeepEmissionOrderAndReplayAppends) {
  Pipeline::reset_state();
  ASSERT_TRUE(Pipeline::gate_diags({warn("a")}).ok());
  ASSERT_TRUE(Pipeline::gate_diags({warn("b")}).ok());
  Pipeline::replay_warnings({warn("c")});
  // One error fails the whole batch: both diagnostics come back in the error, the warning x among
  // them, and x does not join the pending list. That is why three warnings are taken below and not
  // four.
  auto err = Pipeline::gate_diags({warn("x"), Diagnostic::make("E0001", "e", Severity::Error, Span::none, {})});
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().size(), 2u);
  auto w = Pipeline::take_warnings();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].key, "a");
  EXPECT_EQ(w[2].key, "c");
  // Taking empties the list, so a second call finds nothing.
  EXPECT_TRUE(Pipeline::take_warnings().empty());
}

// The typo is noted under the qualified name `M.lenght`, yet the bare `lenght` must find it too. A
// name that was never noted gives no value.
TEST(PipelineState, ClauseTypoFallsBackOnBareNames) {
  Pipeline::reset_state();
  Pipeline::note_clause_typos({Diagnostic::make("W0011", "clause_name_typo", Severity::Warning, Span::none,
                                                {{"sig", "M.lenght"}, {"written", "lengt"}})});
  EXPECT_EQ(Pipeline::clause_typo_of("lenght").value_or(""), "lengt");
  EXPECT_EQ(Pipeline::clause_typo_of("M.lenght").value_or(""), "lengt");
  EXPECT_FALSE(Pipeline::clause_typo_of("other"));
}

TEST(PipelineState, QuickRefusesProofsAndRestores) {
  Pipeline::reset_state();
  // `quick` returns the callback's value together with a flag that tells whether a proof was
  // refused while it ran. Here the callback asks once, gets false, and the flag becomes true.
  auto [v, refused] = Pipeline::quick([] { return Pipeline::proof_allowed(); });
  EXPECT_FALSE(v);
  EXPECT_TRUE(refused);
  EXPECT_TRUE(Pipeline::proof_allowed());
  // The permission must come back when the callback throws as well; otherwise one failing quick
  // run would leave proofs refused for whatever runs next in the process.
  EXPECT_THROW(Pipeline::quick([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_TRUE(Pipeline::proof_allowed());
}

TEST(PipelineState, VerificationSwitchCountsPresenceOnly) {
  {
    // The value "0" still counts as set, because only the presence of the variable matters. It is
    // set before `reset_state`, so the state checked below is one established with the variable
    // present.
    testing_support::ScopedEnv env("ZORV_NO_VERIFY_PARSE", "0");
    Pipeline::reset_state();
    EXPECT_FALSE(std::get<1>(Pipeline::comfort_state()));
    EXPECT_TRUE(Pipeline::env_set("ZORV_NO_VERIFY_PARSE"));
  }
  // No value means the variable is absent here even if the shell that runs the tests exports it.
  testing_support::ScopedEnv env("ZORV_NO_VERIFY_PARSE", std::nullopt);
  Pipeline::reset_state();
  EXPECT_TRUE(std::get<1>(Pipeline::comfort_state()));
}

// Verified parsing: the segmented parse when it has any diagnostic, else the unsegmented
// one, unless that fails, when the segmented tree is kept. The parser is asked for the
// whole parse first and skips the segments when they cannot differ; the result must be the
// one the rule gives, tree and diagnostics, on every program.
namespace verified {

namespace fs = std::filesystem;

// The definition is loaded once and kept by the static pointer, so the returned reference stays
// valid for later calls.
const Syntax_def& syntax() {
  static std::shared_ptr<const Syntax_def> s = Syntax_def::load_from_string(Syntax_toml_embedded::text).value();
  return *s;
}

// Written as line:column-line:column, with "~" after a fabricated span, so that two trees
// differing only in whether a place was made up do not compare equal.
std::string place(const Span& s) {
  return std::to_string(s.start.line) + ":" + std::to_string(s.start.col) + "-" + std::to_string(s.stop.line) + ":" +
         std::to_string(s.stop.col) + (s.fabricated ? "~" : "");
}

// The tree with its places and every diagnostic, fabrication numbers left out.
std::string shown(const Pipeline::Parsed& p) {
  std::string out = Surface_dump::dump(p.first, {true, 100});
  for (const Diagnostic& d : p.second) {
    out += "\n" + d.code + " " + d.key + " " + place(d.primary.span) + (d.at_eof ? " [eof]" : "");
    for (const auto& [name, value] : d.slots) out += " " + name + "=" + value;
    // A secondary label is shown by its chrome key when it has one, else by its own text.
    for (const auto& l : d.secondary) out += " +" + l.chrome_key.value_or(l.text) + place(l.span);
  }
  return out;
}

// The reference the pipeline is compared with, always parsing in the plain order. The two tests
// are not symmetric: any diagnostic, even a warning, settles on the segmented parse, while the
// whole parse is given up only for an error and may carry warnings.
Pipeline::Parsed by_segments_first(const ParseOptions& options, const std::vector<Token>& tokens) {
  Pipeline::Parsed segmented = Parser::parse_program(tokens, options, true);
  if (!segmented.second.empty()) return segmented;
  Pipeline::Parsed whole = Parser::parse_program(tokens, options, false);
  for (const Diagnostic& d : whole.second)
    if (d.severity == Severity::Error) return segmented;
  return whole;
}

// The laid-out tokens of a text that lexes and whose brackets match (what the parser is
// given), or nothing.
std::optional<std::vector<Token>> laid_out(const std::string& name, const std::string& text, bool idris) {
  // A text with a lexing error or unmatched brackets gives nothing, and the caller leaves it out
  // of the comparison.
  LexResult lexed = Lexer::lex_full(syntax(), name, text, idris, false);
  for (const Diagnostic& d : lexed.diagnostics)
    if (d.severity == Severity::Error) return std::nullopt;
  if (!Bracket_check::check(*lexed.tokens).empty()) return std::nullopt;
  return Layout::apply(syntax(), *lexed.tokens);
}

// Compares the pipeline with the reference in both of its parsing orders. A text that cannot be
// laid out returns early without a failure, so `compared` goes up only for texts really checked,
// and callers must test it.
void expect_rule(const std::string& name, const std::string& text, bool idris, size_t& compared) {
  const std::optional<std::vector<Token>> tokens = laid_out(name, text, idris);
  if (!tokens) return;
  const ParseOptions options = idris ? Parser::idris_options() : Parser::default_options();
  const std::string expected = shown(by_segments_first(options, *tokens));
  // What was parsed before influences which order is tried, so the state is cleared to get the
  // whole parse first.
  Pipeline::reset_state();
  EXPECT_EQ(shown(Pipeline::parse_verified_raw(options, *tokens)), expected) << name << " (whole first)";
  // After a text that fails, the next is parsed by its segments first.
  static const std::vector<Token> failing = *laid_out("failing.zorv", "f x = x +\n", false);
  // Clearing and then parsing the failing text puts the pipeline in the other order, whatever the
  // first comparison left behind.
  Pipeline::reset_state();
  (void)Pipeline::parse_verified_raw(Parser::default_options(), failing);
  EXPECT_EQ(shown(Pipeline::parse_verified_raw(options, *tokens)), expected) << name << " (segments first)";
  ++compared;
}

}  // namespace verified

TEST(VerifiedParse, WholeFirstGivesTheSegmentsFirstResult) {
  // Margins the whole parse reads across or stops at, and declarations the segments cut.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"paren_closed_at_margin", "xs = (1\n  + 2\n)\n"},
      {"operator_at_margin", "x = 1\n+ 2\n"},
      {"body_at_margin", "f : Int -> Int\nf x =\nx + 1\n"},
      {"branches_at_margin", "f x = if x then 1\nelse 2\n"},
      {"where_at_margin", "f x = y\nwhere y = x\n"},
      {"case_arm_at_margin", "f m = case m of\nJust x -> x\n  Nothing -> 0\n"},
      {"let_in_at_margin", "x = let a = 1\nin a\n"},
      {"modifier_line", "private\nf : Int\nf = 1\n"},
      {"signature_alias", "Name : Type\nName = Int\n"},
      {"entry_expression", "f x = x\nf 3\n"},
      {"entry_mid_program", "f x = x\nf 3\ng = 2\n"},
      {"two_on_a_line", "f = 1; g = 2\nh = 3\n"},
      {"namespace_margin_body", "namespace A\nf = 1\n  g = 2\n"},
      {"broken_first", "f x = x +\ng = 2\nh y = y\n"},
      {"broken_last", "f x = x\ng y = y\nh =\n"},
      {"imperative_line", "main = do\n  var x := 1\n  x := 2\n  print x\n"},
      {"plain", "data T = A | B\nf : T -> Int\nf A = 0\nf B = 1\nmain : Unit with Stdout\nmain = print (f A)\n"},
  };
  size_t compared = 0;
  for (const auto& [name, text] : cases) verified::expect_rule(name, text, false, compared);
  // Proves that no case was dropped silently: each one must lex and have matching brackets.
  EXPECT_EQ(compared, cases.size());
}

// Folders that do not exist are passed over, and the extension decides whether the Idris options
// apply.
TEST(VerifiedParse, WholeFirstGivesTheSegmentsFirstResultOnEveryProgram) {
  namespace fs = std::filesystem;
  size_t compared = 0;
  for (const char* dir : {"tests", "lib", "examples", "bench", "fuzz"}) {
    const fs::path root = fs::path(ZORV_SOURCE_DIR) / dir;
    if (!fs::exists(root)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".zorv" && ext != ".idr")) continue;
      const std::string text = Text::read_file(e.path().string()).value_or("");
      verified::expect_rule(e.path().string(), text, ext == ".idr", compared);
    }
  }
  // Without a floor the test would pass when the walk finds no programs, for instance from a wrong
  // source root.
  EXPECT_GE(compared, 500u);
}

TEST(VerifiedParse, SegmentsAreSkippedOnlyWhenAligned) {
  auto aligned = [](const char* text) {
    // The result of `laid_out` is dereferenced unchecked, so texts given here must lex and have
    // matching brackets.
    return Parser::parse_program_whole(*verified::laid_out("t.zorv", text, false)).aligned;
  };
  EXPECT_TRUE(aligned("f : Int -> Int\nf x = x + 1\ng = f 2\n"));
  // The closing parenthesis stands at the margin, where a segment would be cut, while the whole
  // parse reads on across it. The two could differ, so the segments may not be skipped.
  EXPECT_FALSE(aligned("xs = (1\n  + 2\n)\ng = 2\n"));
}

TEST(DeclReuse, BlankRangesKeepsLineFeedsAndLength) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(7);
  const std::string text = "f x =\n  x + 1\n\ng : Int\ng = 2\n";
  for (int i = 0; i < 500; ++i) {
    // Bounds run from -5 to five past the end and are drawn independently, so ranges may be
    // negative, too long, reversed or overlapping. Output must still keep its length and its line
    // feeds, which keeps offsets and line numbers valid.
    std::uniform_int_distribution<int64_t> d(-5, static_cast<int64_t>(text.size()) + 5);
    std::vector<std::pair<int64_t, int64_t>> ranges{{d(rng), d(rng)}, {d(rng), d(rng)}};
    const std::string out = Decl_reuse::blank_ranges(text, ranges);
    ASSERT_EQ(out.size(), text.size());
    for (size_t k = 0; k < text.size(); ++k) ASSERT_EQ(out[k] == '\n', text[k] == '\n');
  }
}

// The project folder comes first, then a dependency root, then the standard library. The root
// `dep` replaces the first name of the import: `dep.M` becomes `/x/dep/M`, while `dep` alone
// leaves no module name to look for there.
TEST(ModuleSearch, BasesInOrder) {
  const Pipeline::Roots deps{{"dep", "/x/dep"}};
  EXPECT_EQ(Pipeline::module_search_bases(".", deps, "", {"dep", "M"}),
            (std::vector<std::string>{"./dep/M", "/x/dep/M"}));
  EXPECT_EQ(Pipeline::module_search_bases(".", deps, "", {"dep"}), (std::vector<std::string>{"./dep"}));
  EXPECT_EQ(Pipeline::module_search_bases(".", {}, "/std", {"A"}), (std::vector<std::string>{"./A", "/std/A"}));
  EXPECT_TRUE(Pipeline::is_idris_stdlib_import({"Data", "Vect"}));
  EXPECT_FALSE(Pipeline::is_idris_stdlib_import({"Prelude", "Types"}));
}

// The file exists on disk throughout, so reading "memory" shows that a resolver takes precedence
// over it. Without a resolver, a missing file gives no value.
TEST(ModuleSearch, ResolverHidesDisk) {
  testing_support::TempDir dir;
  const std::string path = dir.write("M.zorv", "disk");
  CompileEnv env;
  EXPECT_EQ(Pipeline::read_module_source(env, path).value_or(""), "disk");
  env.source_resolver = std::make_shared<const Source_resolver>(
      [](const std::string&) -> std::optional<std::string> { return std::string("memory"); });
  EXPECT_EQ(Pipeline::read_module_source(env, path).value_or(""), "memory");
  EXPECT_FALSE(Pipeline::read_module_source(CompileEnv{}, dir.path() + "/none.zorv"));
}

}  // namespace
}  // namespace zorv
