// The read that lets the pipeline leave out the comprehension, record and imperative passes:
// it must find each construct wherever it stands, and where it finds none the pass must indeed
// give the program back as it is.
#include "desugar/held_constructs.h"

#include <filesystem>

#include "decl_pass_fixture.h"
#include "desugar/imperative.h"
#include "desugar/monadic.h"
#include "desugar/records.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using namespace decl_pass_test;

// The program of a text; the test fails on a syntax error (a `var` outside the full profile is
// only warned about).
SurfaceProgram program_of(std::string_view text) {
  LexResult lexed = Lexer::lex_full(syntax(), "t.zorv", text, false, false);
  auto [program, diags] = Parser::parse_program(Layout::apply(syntax(), *lexed.tokens));
  for (const Diagnostic& d : diags)
    if (d.severity == Severity::Error) ADD_FAILURE() << "parser: " << d.code << " " << d.key << " in " << text;
  return program;
}

TEST(HeldConstructs, FindsEachConstructWhereverItStands) {
  struct Row {
    const char* src;
    bool comprehensions;
    bool records;
    bool imperative;
  };
  const Row rows[] = {
      {"f x = case x of\n  Just y -> y + 1\n  Nothing -> 0\n", false, false, false},
      {"f xs = g where\n  g = [x | x <- xs, x > 0]\n", true, false, false},
      {"f xs = \\y -> case y of\n  z -> [z | True]\n", true, false, false},
      {"record P = { x : Int }\n", false, true, false},
      {"f = { x = 1 }\n", false, true, false},
      {"u p = let q = p { x := 1 } in q\n", false, true, false},
      {"n v = case v of\n  { y = q } -> q\n", false, true, false},
      {"g = [p { x := 1 } | p <- ps]\n", true, true, false},
      {"main = [x | x <- [1, 2]]\n", true, false, false},
      {"t =\n  var x := 1\n  x\n", false, false, true},
      {"t x = do\n  x := 2\n  pure x\n", false, false, true},
      {"s xs =\n  for x in xs\n    print x\n", false, false, true},
      {"s xs = map (\\x -> forEach x print) xs\n", false, false, true},
      {"s xs = xs `forEach` print\n", false, false, true},
      {"s = (`forEach` print)\n", false, false, true},
      {"s xs = xs `fold` print\n", false, false, false},
  };
  for (const Row& r : rows) {
    const Held_constructs::Held held = Held_constructs::of(program_of(r.src));
    EXPECT_EQ(held.comprehensions, r.comprehensions) << r.src;
    EXPECT_EQ(held.records, r.records) << r.src;
    EXPECT_EQ(held.imperative, r.imperative) << r.src;
  }
}

// The notations an expansion may put into the program: only a body holding a loop, a `var`,
// an assignment or the name `forEach` counts.
TEST(HeldConstructs, NotationBodiesMayBringImperativeConstructsIn) {
  auto env_of = [](std::string_view text) {
    NotationEnv env = Notation::empty();
    for (const SurfaceDecl& d : program_of(text).decls)
      if (const auto* n = std::get_if<Surface::DNotation>(&d->desc)) env = Notation::add(n->decl, env);
    return env;
  };
  EXPECT_FALSE(Held_constructs::bodies_may_hold_imperative(Notation::empty()));
  EXPECT_FALSE(Held_constructs::bodies_may_hold_imperative(env_of("notation \"(\" a \",\" b \")\" => pair a b\n")));
  EXPECT_TRUE(Held_constructs::bodies_may_hold_imperative(
      env_of("notation \"(\" a \",\" b \")\" => pair a b\nnotation \"(\" a \",\" b \",\" c \")\" => forEach a b\n")));
}

TEST(HeldConstructs, ATreeDeeperThanTheReadMayHoldAll) {
  // An else-if chain nests one level per branch without reaching the parser's nesting limit.
  std::string chain = "f x = ";
  for (int i = 0; i < 400; ++i) chain += "if x == " + std::to_string(i) + " then " + std::to_string(i) + " else ";
  chain += "0\n";
  const Held_constructs::Held held = Held_constructs::of(program_of(chain));
  EXPECT_TRUE(held.comprehensions);
  EXPECT_TRUE(held.records);
  EXPECT_TRUE(held.imperative);
}

// Every program of the tests and examples that the read finds without a construct comes back
// from that construct's pass as the very nodes parsed, with nothing reported.
TEST(HeldConstructs, WhereNoneIsFoundThePassesChangeNothing) {
  int comprehension_free = 0, record_free = 0, imperative_free = 0;
  for (const char* dir : {"tests", "examples"})
    for (const auto& e : fs::recursive_directory_iterator(fs::path(ZORV_SOURCE_DIR) / dir)) {
      if (!e.is_regular_file() || e.path().extension() != ".zorv") continue;
      const std::string text = testing_support::read_text(e.path().string());
      LexResult lexed = Lexer::lex_full(syntax(), e.path().string(), text, false, false);
      auto [program, diags] = Parser::parse_program(Layout::apply(syntax(), *lexed.tokens));
      if (!lexed.diagnostics.empty() || !diags.empty()) continue;
      const Held_constructs::Held held = Held_constructs::of(program);
      auto same = [&](const SurfaceProgram& out) {
        if (out.entry != program.entry || out.decls.size() != program.decls.size()) return false;
        for (size_t i = 0; i < out.decls.size(); ++i)
          if (out.decls[i] != program.decls[i]) return false;
        return true;
      };
      if (!held.comprehensions) {
        ++comprehension_free;
        EXPECT_TRUE(same(Monadic::desugar_program(program))) << e.path();
      }
      if (!held.records) {
        ++record_free;
        auto r = Record_desugar::desugar_program(program);
        EXPECT_TRUE(r.ok() && same(r.value())) << e.path();
      }
      if (!held.imperative) {
        ++imperative_free;
        auto r = Imperative_desugar::desugar_program(program);
        EXPECT_TRUE(r.ok() && same(r.value())) << e.path();
      }
    }
  EXPECT_GT(comprehension_free, 100);
  EXPECT_GT(record_free, 100);
  EXPECT_GT(imperative_free, 100);
}

}  // namespace
}  // namespace zorv
