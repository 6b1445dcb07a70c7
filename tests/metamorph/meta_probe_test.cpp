// Probes against the real Prelude: only the errors inside the probe count.
#include "metamorph/meta_probe.h"

#include <gtest/gtest.h>

#include "loader/prelude_load.h"

namespace zorv {
namespace {

const CompileEnv& probe_env() {
  static const CompileEnv loaded = [] {
    auto catalog = errors::Catalog::load(errors::Locale::En);
    return Cli::load_env(catalog.value(), {});
  }();
  return loaded;
}

// A seed with an error of its own, written before any probe.
const std::string seed = "broken : Int\nbroken = \"no\"\n";

TEST(MetaProbe, OnlyErrorsInsideTheProbeCount) {
  struct Case {
    std::string program, probe;
    bool errors;
  };
  const Case cases[] = {
      {seed, "_ok : Int\n_ok = 1", false},
      {seed, "_bad : Int\n_bad = True", true},
      {"broken : Int\nbroken = \"no\"", "_ok : Int\n_ok = 1", false},  // a newline goes between
      {"broken : Int\nbroken = \"no\"", "_bad = undefinedName", true},
      {"", "_bad = undefinedName", true},  // the probe alone, from offset 0
      {"", "_ok : Int\n_ok = 2", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(!Meta_probe::errors_in_probe(probe_env(), "p.zorv", c.program, c.probe).empty(), c.errors)
        << c.program << " + " << c.probe;
}

TEST(MetaProbe, FreshNames) {
  const CompileEnv& env = probe_env();
  EXPECT_EQ(Meta_probe::fresh_name(env, "p.zorv", seed), "mv1");
  EXPECT_EQ(Meta_probe::fresh_name(env, "p.zorv", seed + "mv1 : Int\nmv1 = 1\n"), "mv2");
  EXPECT_EQ(Meta_probe::fresh_name(env, "p.zorv", seed + "mv1 : Int\nmv1 = 1\n", true), "Mv1");
  EXPECT_EQ(Meta_probe::fresh_name(env, "p.zorv", seed + "data T = Mv1\n", true), "Mv2");
  // An unclosed comment swallows every probe: no candidate ever errs, and the search stops.
  EXPECT_EQ(Meta_probe::fresh_name(env, "p.zorv", "x : Int\nx = 1\n{- open\n"), std::nullopt);

  EXPECT_TRUE(Meta_probe::fresh_tyvars(env, "f : a -> a\n", 0).empty());
  EXPECT_EQ(Meta_probe::fresh_tyvars(env, "f : tv1 -> tv1\n", 2), (std::vector<std::string>{"tv2", "tv3"}));
}

TEST(MetaProbe, NamesAndTypeTexts) {
  const CompileEnv& env = probe_env();
  struct Case {
    const char* text;
    bool ident;
    const char* ref;
  };
  const Case names[] = {
      {"map", true, "map"}, {"Just", true, "Just"}, {"+", false, "(+)"}, {"a b", false, "(a b)"}, {"\"s", false, "(\"s)"},
  };
  for (const Case& c : names) {
    EXPECT_EQ(Meta_probe::is_ident_name(env, c.text), c.ident) << c.text;
    EXPECT_EQ(Meta_probe::ref_text(env, c.text), c.ref) << c.text;
  }
  EXPECT_EQ(Meta_probe::name_tokens(env, "f x = g X 1 -- y\n"), (std::vector<std::string>{"f", "x", "g", "X"}));

  for (const char* good : {"Int -> Int", "Eq a => List a -> Bool", "(Int, String)"})
    EXPECT_TRUE(Meta_probe::is_type_syntax(env, good)) << good;
  // Broken, empty, or two declarations.
  for (const char* bad : {"Int ->", "", "Int\nx = 1", "\"s"}) EXPECT_FALSE(Meta_probe::is_type_syntax(env, bad)) << bad;
}

TEST(MetaProbe, Transposition) {
  const CompileEnv& env = probe_env();
  const std::string program = seed + "add : Int -> Int -> Int\nadd a b = a + b\n\n"
                                     "mix : Int -> String -> Int\nmix n s = n + length s\n";
  const CoreType i = Core::ty_int(), s = Core::ty_string();
  const CoreType add = Core::ty_arrow(i, Core::ty_arrow(i, i));
  const CoreType mix = Core::ty_arrow(i, Core::ty_arrow(s, i));
  EXPECT_EQ(Meta_probe::transposition(env, "p.zorv", program, "add", add, 0, 1), true);
  EXPECT_EQ(Meta_probe::transposition(env, "p.zorv", program, "mix", mix, 1, 0), false);
  // No question, nothing compiled: one index twice, an index past the parameters, no arrow.
  EXPECT_EQ(Meta_probe::transposition(env, "p.zorv", program, "add", add, 1, 1), std::nullopt);
  EXPECT_EQ(Meta_probe::transposition(env, "p.zorv", program, "add", add, 0, 2), std::nullopt);
  EXPECT_EQ(Meta_probe::transposition(env, "p.zorv", program, "seed", i, 0, 1), std::nullopt);
  EXPECT_TRUE(Meta_probe::transposition_text(env, "p.zorv", program, "mix", "Int -> String -> Int"));
}

TEST(MetaProbe, Instance) {
  const CompileEnv& env = probe_env();
  EXPECT_TRUE(Meta_probe::instance(env, "p.zorv", seed, "a -> a", "Int -> Int"));
  EXPECT_FALSE(Meta_probe::instance(env, "p.zorv", seed, "Int -> Int", "a -> a"));
  EXPECT_TRUE(Meta_probe::instance(env, "p.zorv", "", "List a", "List Int"));
  // Constraints and a quantifier stay outside the parameter the probe gives the type.
  EXPECT_TRUE(Meta_probe::instance(env, "p.zorv", seed, "Eq a => a -> a -> Bool", "Int -> Int -> Bool"));
  EXPECT_FALSE(Meta_probe::instance(env, "p.zorv", seed, "Eq a => a -> a -> Bool", "Int -> String -> Bool"));
  EXPECT_TRUE(Meta_probe::instance(env, "p.zorv", seed, "forall b. List b -> Int", "List Char -> Int"));
}

TEST(MetaProbe, FaultyAlone) {
  const CompileEnv& env = probe_env();
  // f's body is [12, 19), g's [33, 37), h's [51, 52).
  const std::string program = "f : Int\nf = 1 + \"s\"\n\ng : Int\ng = True\n\nh : Int\nh = 3\n";
  auto region = [](int64_t start, int64_t stop) {
    Span s;
    s.start.offset = start;
    s.stop.offset = stop;
    return s;
  };
  ASSERT_EQ(program.substr(12, 7), "1 + \"s\"");
  ASSERT_EQ(program.substr(33, 4), "True");
  // g's fault stands without f's body; blanking f's seven bytes moves g's region by -3.
  EXPECT_TRUE(Meta_probe::faulty_alone(env, "p.zorv", program, region(33, 37), region(12, 19)));
  EXPECT_TRUE(Meta_probe::faulty_alone(env, "p.zorv", program, region(12, 19), region(33, 37)));
  // h has no fault, whichever body is blanked.
  EXPECT_FALSE(Meta_probe::faulty_alone(env, "p.zorv", program, region(51, 52), region(12, 19)));
}

}  // namespace
}  // namespace zorv
