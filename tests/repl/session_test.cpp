// The session's rendering, commands and limits, over the shipped Prelude and catalogues.
#include <gtest/gtest.h>

#include "pipeline/context.h"
#include "repl/repl_fixture.h"

namespace zorv::Repl {
namespace {

using testing_fixture::count;
using testing_fixture::Output;
using testing_fixture::run_inputs;

TEST(ReplSession, MissingModuleInOneLanguageThenInBoth) {
  Session session = testing_fixture::session();
  Output one = run_inputs(session, {"import Missing.Module"});
  EXPECT_EQ(count(one.err, "error[E0030]"), 1u) << one.err;
  EXPECT_EQ(count(one.err, "─ en ─"), 0u);
  EXPECT_TRUE(session.session_source.empty());

  session.display_lang.reset();  // English, then French
  Output both = run_inputs(session, {"import Missing.Module"});
  const size_t en = both.err.find("─ en ─\n"), fr = both.err.find("─ fr ─\n");
  ASSERT_NE(en, std::string::npos) << both.err;
  ASSERT_NE(fr, std::string::npos) << both.err;
  EXPECT_LT(en, fr);
  EXPECT_EQ(count(both.err, "E0030"), 2u) << both.err;
  EXPECT_NE(both.err.find("not found", en), std::string::npos);
  EXPECT_NE(both.err.substr(fr).find("introuvable"), std::string::npos) << both.err;
}

TEST(ReplSession, WarningsOncePerSession) {
  Session session = testing_fixture::session();
  Output first = run_inputs(session, {"k x = x where\n    y = 2", "m = 1", "k m"});
  EXPECT_EQ(count(first.err, "W0015"), 1u) << first.err;
  EXPECT_EQ(first.out, "1\n");
}

TEST(ReplSession, PendingEquations) {
  Session session = testing_fixture::session();
  Output held = run_inputs(session, {"f 0 = 1"});
  EXPECT_EQ(held.err, "");
  EXPECT_EQ(session.pending_name, "f");
  // Another declaration is refused while f is incomplete; f stays pending.
  Output refused = run_inputs(session, {"g x = x"});
  EXPECT_NE(refused.err.find("do not cover every value"), std::string::npos) << refused.err;
  EXPECT_EQ(session.pending_source, "f 0 = 1\n");
  Output done = run_inputs(session, {"f 1 = 2", "f n = 3", "f 1 + f 9"});
  EXPECT_EQ(done.out, "5\n") << done.err;
  EXPECT_EQ(session.session_source, "f 0 = 1\nf 1 = 2\nf n = 3\n");
  EXPECT_FALSE(session.pending_name);
}

// INPUTS run in SESSION print what they print when every input compiles the whole session
// text (ZORV_NO_DECL_REUSE=1); that output.
Output printed_as_whole_text(Session& session, const std::vector<std::string>& inputs) {
  Output whole;
  {
    testing_support::ScopedEnv off("ZORV_NO_DECL_REUSE", "1");
    Session fresh = testing_fixture::session();
    whole = run_inputs(fresh, inputs);
  }
  Output got = run_inputs(session, inputs);
  EXPECT_EQ(got.out, whole.out);
  EXPECT_EQ(got.err, whole.err);
  return whole;
}

// Expressions compile against the session's declarations compiled once: whatever they
// print is what compiling the whole session text again with each of them prints
// (ZORV_NO_DECL_REUSE=1), and the declarations are compiled once for all of them.
TEST(ReplSession, ExpressionsAgainstTheDeclarationsPrintAsTheWholeText) {
  const std::vector<std::string> inputs = {
      "f x = x * 2",
      "g = 0",
      "f 21",
      "h : Int -> Int",
      "h n = n `div` 0",
      "h 3",                   // a run-time error placed in a declaration
      "10 `div` (g + 0)",      // and in the line, after the session's lines
      "h 3 + True",            // a type error of the line
      "zz",                    // an unknown name
      "xs = []",
      "length xs",             // a value whose type its uses settle
      "data Color = Red | Green",
      "[Red, Green]",
      "k 0 = 1",
      "k n = n * k (n - 1)",
      "k 5",
      "f x = x + 100",         // a second version of f
      "f 1",
      "do\n  printLine \"a\"\n  pure 7",
      "(\\y -> y) 1.5",
      "\\x -> x",
      "1 / 0",
  };
  Session session = testing_fixture::session();
  const Output whole = printed_as_whole_text(session, inputs);
  EXPECT_NE(whole.err.find("<repl>:5:"), std::string::npos) << whole.err;

  const int before = Pipeline::file_compiles();
  Output more = run_inputs(session, {"f 2 + k 3", "k 4", "[f 0, f 1]"});
  EXPECT_EQ(more.out, "10\n24\n[0, 2]\n") << more.err;
  EXPECT_EQ(Pipeline::file_compiles() - before, 0);
}

// A declaring input is checked alone on top of the session's declarations compiled once;
// whatever the session prints is still what compiling the whole text with every input prints.
TEST(ReplSession, DeclarationsCheckedAlonePrintAsTheWholeText) {
  const std::vector<std::string> inputs = {
      "double : Int -> Int\ndouble x = x * 2",
      "quad x = double (double x)",
      "quad 3",
      ":type quad",
      "bad : Int -> Bool\nbad n = quad n",    // a type error against an earlier signature
      "warned x = x where\n    unused = 2",  // a warning of the input itself
      "warned 4",
      "xs = []",
      "ys = 1 : xs",                          // a value whose type its uses settle
      "length ys",
      "quad x = x + 1",                       // a second version
      "quad 1",
      "map f = f",                            // a name of the Prelude
      "map 5",
      "data Shape = Dot | Square Int",
      "area s = case s of\n  Dot -> 0\n  Square n -> quad n * n",
      "area (Square 3)",
      "g 0 = 1",
      "g n = n * g (n - 1)",                  // equations held back, then committed
      "g 5 + area Dot",
      "evens 0 = True\nevens n = odds (n - 1)\nodds 0 = False\nodds n = evens (n - 1)",
      "evens 10",
      "loose = undefinedName + 1",            // an unknown name
      "xs +++ ys = ys ++ xs ++ [0]",          // an operator
      "[1] +++ [2, 3]",
      "size : List Int -> Int",
      "sise ys = 0",                          // a near miss of a signature's name
      "p = 1",
      "q = 2",
      "p = 3",                                // after two inputs checked alone
      "p + q",
      // suspended values, each read by the next, over more inputs checked alone than the
      // checker's table of them reuses in a row
      "k0 : Int\nk0 = 1", "k1 : Int\nk1 = k0 + 1", "k2 : Int\nk2 = k1 * 2", "k3 : Int\nk3 = k2 + k0",
      "k4 : Int\nk4 = k3 + 1", "k5 : Int\nk5 = k4 * k1", "k6 : Int\nk6 = k5 + 1", "k7 : Int\nk7 = k6 + k2",
      "k8 : Int\nk8 = k7 + 1", "k9 : Int\nk9 = k8 + k3", "k10 : List Int\nk10 = [k9, k0]", "k10",
      "boom : Int -> Int\nboom n = n `div` 0",
      "boom 3",                               // a run-time error placed in an input checked alone
      "data Suit = Hearts | Spades deriving (Eq, Show)",
      "[Hearts, Spades]",
      "Hearts == Spades",
      "data Pair = Pair Int Suit",
      "Pair 1 Hearts",                        // no `show` for the type
      ":type Pair",
      "data Suit = Clubs",                    // a type declared again
      "suitName s = case s of\n  Hearts -> \"h\"\n  Spades -> \"s\"",
      "suitName Spades",
      ":type evens",
      "broken x = (x +",                      // errors of an input parsed alone
      "lexed = 'ab'",
      "-- | Twice its argument.\ntwice x = x + x",
      ":doc twice",
      "sise2 n = twice n",
      "twice 4 + sise2 1",
      "greet : Int -> String\ngreet n = \"{helper} of \" ++ show n",
      "helper : Int -> Int\nhelper y = y",   // a name an earlier text braces
      "near x = z where\n    zz : Int\n    z = 2",  // a near miss inside the input
  };
  Session session = testing_fixture::session();
  const Output whole = printed_as_whole_text(session, inputs);
  EXPECT_NE(whole.err.find("W0015"), std::string::npos) << whole.err;
  EXPECT_NE(whole.err.find("<repl>:3:"), std::string::npos) << whole.err;

  // The last declaration compiled was the input alone, not the session's text again.
  Session small = testing_fixture::session();
  Output built = run_inputs(small, {"a = 1", "b x = x + a", "c : Int -> Int\nc y = b y * 2"});
  EXPECT_EQ(built.err, "");
  std::vector<std::string> compiled;
  for (const BindingGroup& g : Pipeline::own_items_of_last())
    for (const CoreBinding& b : g.bindings) compiled.push_back(b.name.str());
  EXPECT_EQ(compiled, std::vector<std::string>{"c"});
  EXPECT_EQ(small.session_source, "a = 1\nb x = x + a\nc : Int -> Int\nc y = b y * 2\n");
  EXPECT_EQ(run_inputs(small, {"c 4", "[a, b 1]"}).out, "10\n[1, 2]\n");
}

TEST(ReplSession, CommandsAndHelp) {
  EXPECT_EQ(command_table().size(), 15u);
  const std::pair<const char*, std::optional<std::string>> names[] = {
      {":h", "help"}, {":?", "help"}, {"help", "help"}, {":t", "type"}, {":q", "quit"}, {"::help", std::nullopt},
      {":HELP", std::nullopt}, {":", std::nullopt}, {"", std::nullopt}, {":tr", "trace"},
  };
  for (const auto& [word, want] : names) EXPECT_EQ(canonical_command(word), want) << word;

  Session session = testing_fixture::session();
  EXPECT_EQ(command_help(session, "doc"), "  :doc\n      show the documentation of a name");
  EXPECT_EQ(command_help(session, "help").value().substr(0, 24), "  :help (:h, :?)\n      l");
  EXPECT_EQ(command_help(session, "h"), std::nullopt);  // aliases are not looked up here
  // A help key the catalogue lacks shows as itself.
  session.catalog_en.chrome.erase("repl_h_type");
  EXPECT_EQ(command_help(session, "type"), "  :type (:t)\n      repl_h_type");
}

TEST(ReplSession, QuitEndsThroughAnExitRequest) {
  Session session = testing_fixture::session();
  for (const char* line : {":quit", ":q", "  :q  "}) {
    try {
      handle_input(session, line);
      ADD_FAILURE() << line << " did not end the session";
    } catch (const ExitRequest& e) {
      EXPECT_EQ(e.status, 0);
    }
  }
}

TEST(ReplSession, FunctionsAndInspection) {
  Session session = testing_fixture::session();
  Output o = run_inputs(session, {"\\x -> x + 1", ":i Just 2", "data Box = Box Int", "Box 1"});
  EXPECT_EQ(o.out,
            "⟨a function of type `Int -> Int`⟩\n"
            "Just 2 : Maybe Int   ⟨the value as the interpreter holds it⟩\n"
            "Box 1 : Box   ⟨no `show` for `Box`⟩\n")
      << o.err;
  session.inspect_types = "data";
  session.printer = "display";
  // No interface declares `display`: the note cannot say more; a number shows no type.
  Output data = run_inputs(session, {"Box 2", "1 + 1"});
  EXPECT_EQ(data.out, "Box 2 : Box   ⟨`Box`, shown without `show`⟩\n2   ⟨`Int`, shown without `show`⟩\n") << data.err;
  session.inspect_types = "none";
  EXPECT_EQ(run_inputs(session, {"Box 3"}).out, "Box 3   ⟨`Box`, shown without `show`⟩\n");
}

TEST(ReplSession, RunLimits) {
  reset_state();
  EXPECT_EQ(show_limit(LimitKind::run_budget_ms), "run.budget_ms = 5000   (default)");
  EXPECT_EQ(show_limit(LimitKind::run_budget_steps), "run.budget_steps = unlimited   (default)");
  state().limit_overrides.push_back({LimitKind::run_max_depth, 1000});
  EXPECT_EQ(show_limit(LimitKind::run_max_depth), "run.max_depth = 1000   (session)");
  EXPECT_EQ(repl_budget().max_depth, 1000);
  state().explicit_limit = [](LimitKind k) -> std::optional<std::pair<int64_t, LimitOrigin>> {
    if (k == LimitKind::run_budget_steps) return std::pair<int64_t, LimitOrigin>{50, LimitOrigin::flag};
    return std::nullopt;
  };
  EXPECT_EQ(show_limit(LimitKind::run_budget_steps), "run.budget_steps = 50   (flag)");
  reset_state();
}

TEST(ReplSession, CompletionCandidates) {
  Session session = testing_fixture::session();
  const std::vector<std::string> words = static_candidates(session);
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
  for (const std::string& w : words) EXPECT_NE(w.front(), '_') << w;
  EXPECT_EQ(complete(session, words, ":q"), std::vector<std::string>{":quit"});
  EXPECT_EQ(complete(session, words, "List.fo"), std::vector<std::string>{});
  EXPECT_EQ(complete(session, words, ":").size(), 15u);
  run_inputs(session, {"myFunction x = x", "_hidden = 1", "map f xs = xs"});
  EXPECT_EQ(complete(session, words, "myF"), std::vector<std::string>{"myFunction"});
  EXPECT_EQ(complete(session, words, "_hid"), std::vector<std::string>{"_hidden"});
  auto maps = complete(session, words, "map");
  EXPECT_EQ(std::count(maps.begin(), maps.end(), "map"), 1);
}

}  // namespace
}  // namespace zorv::Repl
