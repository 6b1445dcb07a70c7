// Value uses and the module header, signature help, completion scope, hover and definition.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analysis/analysis.h"
#include "analysis_fixture.h"

namespace zorv {
namespace {

using testing_analysis::syntax;

// The UTF-16 offset of the nth occurrence of `needle` plus `shift` bytes.
int64_t at(const std::string& text, const std::string& needle, int64_t shift = 0, int nth = 0) {
  // Matches may overlap, since each further search starts one byte after the last hit. `nth`
  // counts from 0, so `at(text, "v", 0, 1)` finds the second `v`.
  size_t p = text.find(needle);
  while (nth-- > 0) p = text.find(needle, p + 1);
  // An EXPECT rather than an ASSERT: gtest's fatal checks return without a value, so they don't
  // compile in a function that returns `int64_t`.
  EXPECT_NE(p, std::string::npos) << needle;
  return Analysis::utf16_of_byte(text, static_cast<int64_t>(p) + shift);
}

TEST(AnalysisValueUses, PerDefinitionAndFree) {
  const std::string text =
      "h y = y\n"
      "f x = g (h x) + length x\n"
      "g : Int -> Int\n"
      "g y = h y + M.f y\n"
      "k z = w z\n"
      "  where w q = h q\n"
      "g 0 = 1\n";
  const auto u = Analysis::value_uses(syntax(), text);
  // Fatal, because the lines below dereference `u`.
  ASSERT_TRUE(u);
  using Uses = std::vector<std::pair<std::string, std::vector<std::string>>>;
  // Definitions come in source order, the names each one uses last use first. The clauses of `g`
  // share one entry although `k` stands between them. Parameters and where names are left out, so
  // `k` reports `h` but neither `w`, `q` nor `z`, and the `Int` of the signature isn't a use.
  EXPECT_EQ(u->per_definition, (Uses{{"h", {}}, {"f", {"length", "h", "g"}}, {"g", {"M.f", "h"}}, {"k", {"h"}}}));
  // `length` and `M.f` aren't defined in this text, yet they are listed under the definitions that
  // use them and not here.
  EXPECT_TRUE(u->free.empty());
}

TEST(AnalysisValueUses, ModuleHeader) {
  const auto h = Analysis::module_header(
      syntax(), "module A.B\nmodule C\nimport Data.List as L exposing (map, filter)\nimport Foo hiding (bar)\nx = 1\n");
  // The first module line wins; the `module C` after it is ignored.
  EXPECT_EQ(h.name, "A.B");
  ASSERT_EQ(h.imports.size(), 2u);
  EXPECT_EQ(h.imports[0].module, "Data.List");
  EXPECT_EQ(h.imports[0].alias, "L");
  EXPECT_EQ(h.imports[0].exposing, (std::vector<std::string>{"map", "filter"}));
  // An import without a hiding clause gives no list at all, which differs from an empty list.
  EXPECT_EQ(h.imports[0].hiding, std::nullopt);
  EXPECT_EQ(h.imports[1].hiding, (std::vector<std::string>{"bar"}));
}

// Packs the result as "name active start": the function's name, the argument's index from 0 and
// the offset where the name begins. For `x = f a b` with the cursor after `a` that is "f 0 4".
std::string call_at(const std::string& text, int64_t cursor) {
  const auto c = Analysis::signature_help_at(syntax(), text, cursor);
  return c ? c->name + " " + std::to_string(c->active) + " " + std::to_string(c->start) : "none";
}

TEST(AnalysisSignatureHelp, CursorAroundCalls) {
  const std::string fab = "x = f a b\n";
  EXPECT_EQ(call_at(fab, 4), "f 0 4");  // on the name itself
  EXPECT_EQ(call_at(fab, 7), "f 0 4");  // just after a
  EXPECT_EQ(call_at(fab, 8), "f 1 4");  // after the blank
  EXPECT_EQ(call_at(fab, 9), "f 1 4");  // just after b
  // The index may pass the last written argument: after the trailing blank the cursor stands where
  // a third one would start.
  EXPECT_EQ(call_at("x = f a b \n", 10), "f 2 4");
  const std::string nested = "x = f (g y) z\n";
  // The innermost call wins. Back outside the group, `(g y)` counts as argument 0 of `f`, so `z`
  // is argument 1.
  EXPECT_EQ(call_at(nested, at(nested, "y")), "g 0 7");
  EXPECT_EQ(call_at(nested, at(nested, "z")), "f 1 4");
  EXPECT_EQ(call_at("x = length \n", 11), "length 0 4");
  // A bare name in argument position isn't a call of its own, so the cursor inside `length` still
  // belongs to `f`.
  EXPECT_EQ(call_at("x = f length\n", 8), "f 0 4");
  // The start is that of the name inside the parentheses, 5, not that of the parenthesis at 4.
  EXPECT_EQ(call_at("x = (f) x\n", 9), "f 0 5");
  EXPECT_EQ(call_at("x = List.map f xs\n", 14), "List.map 0 4");
  EXPECT_EQ(call_at("x = (\\y -> y) (g 1)\n", 17), "g 0 15");
  // Signatures and data declarations hold no calls, even where a name is followed by something
  // that looks like an argument.
  EXPECT_EQ(call_at("f : Int -> Int\nf x = x\n", 3), "none");
  EXPECT_EQ(call_at("data T = A Int\n", 10), "none");
  // The start is in UTF-16 units: é is two bytes, one unit.
  EXPECT_EQ(call_at("-- é\nx = f a\n", 11), "f 0 9");
}

std::vector<std::string> scope(const std::string& text, int64_t cursor) {
  return Analysis::scope_at(syntax(), text, cursor);
}

TEST(AnalysisScope, LocalNamesAtCursor) {
  using Names = std::vector<std::string>;
  const std::string eq = "f x y = x + y\nf : Int\n";
  // The parameters are in scope from the equation's first character on. The signature below, at
  // offset 16, sees none of them, and `f` itself is not listed because it is top-level.
  EXPECT_EQ(scope(eq, 0), (Names{"x", "y"}));
  EXPECT_EQ(scope(eq, 10), (Names{"x", "y"}));
  EXPECT_EQ(scope(eq, 16), Names{});
  const std::string let = "g n = let k = n * 2 in k + 1\n";
  EXPECT_EQ(scope(let, at(let, "k + 1")), (Names{"k", "n"}));
  // A let is recursive: `k` is visible inside its own right-hand side.
  EXPECT_EQ(scope(let, at(let, "n * 2")), (Names{"k", "n"}));
  // This needle lands on the blank right after `in` (offset 22), where `k` isn't offered yet; one
  // unit further, at the body, it is.
  EXPECT_EQ(scope(let, at(let, " k + 1")), Names{"n"});
  const std::string cs = "h m = case m of\n  Just a -> a\n  Nothing -> 0\n";
  EXPECT_EQ(scope(cs, at(cs, "a\n")), (Names{"a", "m"}));
  // Names bound by a branch's pattern end with that branch, so `a` is gone here.
  EXPECT_EQ(scope(cs, at(cs, "0")), Names{"m"});
  const std::string dob = "m = do\n  a <- act1\n  use a\n  b <- act2\n  pure b\n";
  // A do binding is visible from the next statement on, not in its own right-hand side.
  EXPECT_EQ(scope(dob, at(dob, "act1")), Names{});
  EXPECT_EQ(scope(dob, at(dob, "use")), Names{"a"});
  const std::string wh = "w x = go x\n  where\n    go y = y + z\n    z = 1\n";
  // The body sees the names of the where group but not `y`, which belongs to `go` alone.
  EXPECT_EQ(scope(wh, at(wh, "go x")), (Names{"go", "x", "z"}));
  EXPECT_EQ(scope(wh, at(wh, "y + z")), (Names{"go", "x", "y", "z"}));
  EXPECT_EQ(scope("interface I a where\n  m x = x\n", 25), Names{});
}

Analysis::SymbolIndex prelude_index() {
  // `length` stands in two namespaces so that the bare name is ambiguous, while `fromMaybe` stands
  // in one and can be found without its qualifier.
  return Analysis::symbol_index(nullptr,
                                "namespace List\n  length : List a -> Int\nnamespace String\n  length : String -> Int\n"
                                "(++) : List a -> List a -> List a\nmap : (a -> b) -> List a -> List b\n"
                                "namespace Maybe\n  fromMaybe : a -> Maybe a -> a\n");
}

nlohmann::json hover(const std::string& text, int64_t cursor, const Analysis::SymbolIndex& prelude) {
  return nlohmann::json::parse(Analysis::symbol_at(syntax(), text, cursor, prelude));
}

TEST(AnalysisHover, NamesUnderCursor) {
  const Analysis::SymbolIndex prelude = prelude_index();
  const std::string text = "x = length y\nz = a ++ b\nt : Int\nq = let v = 1 in v\nr = List.length\nu = fromMaybe\n";
  const auto amb = hover(text, at(text, "length"), prelude);
  EXPECT_EQ(amb["kind"], "ambiguous");
  EXPECT_EQ(amb["candidates"][0]["name"], "List.length");
  EXPECT_EQ(amb["candidates"][1]["name"], "String.length");
  // An operator written bare is looked up and reported under its parenthesised name.
  EXPECT_EQ(hover(text, at(text, "++"), prelude)["name"], "(++)");
  EXPECT_EQ(hover(text, at(text, "++"), prelude)["kind"], "prelude");
  // Compared as raw text, so the order of the fields counts too, which a comparison of parsed JSON
  // would ignore.
  EXPECT_EQ(Analysis::symbol_at(syntax(), text, at(text, "Int"), prelude),
            R"({"kind":"primitive","name":"Int","signature":"Int","doc":"Built-in: arbitrary-precision integers.","line":0})");
  EXPECT_EQ(Analysis::symbol_at(syntax(), text, at(text, "v", 0, 1), prelude), R"({"kind":"local","name":"v","line":4})");
  // The shifts put the cursor on the qualifier, on the dot and inside `length`. Each must give the
  // whole qualified name, which resolves where the bare `length` was ambiguous.
  for (int64_t shift : {0, 4, 6}) {
    const auto j = hover(text, at(text, "List.length", shift), prelude);
    EXPECT_EQ(j["kind"], "prelude");
    EXPECT_EQ(j["name"], "List.length");
  }
  EXPECT_EQ(hover(text, at(text, "fromMaybe"), prelude)["name"], "Maybe.fromMaybe");
  // A name that resolves to nothing is "unknown"; a cursor on no name, as on the blank below, is
  // "none".
  EXPECT_EQ(hover("x = Nope\n", 5, prelude), nlohmann::json::parse(R"({"kind":"unknown","name":"Nope"})"));
  EXPECT_EQ(hover("x = 1\n", 3, prelude)["kind"], "none");
}

nlohmann::json definition(const std::string& text, int64_t cursor, const Analysis::SymbolIndex& prelude,
                          const Analysis::Outside& outside = {}) {
  return nlohmann::json::parse(Analysis::def_at(syntax(), text, text, cursor, prelude, outside));
}

TEST(AnalysisDefinition, FileLocalAndOutside) {
  const Analysis::SymbolIndex prelude = prelude_index();
  const std::string text = "map f xs = xs\nmine = 1\nq = let map = 1 in map + xs.len\ny = mine , (1)\n";
  // Offset 0 is the definition's own name: it resolves to itself and reports the Prelude's `map`
  // that it hides.
  const auto shadowing = definition(text, 0, prelude);
  EXPECT_EQ(shadowing["kind"], "file");
  EXPECT_EQ(shadowing["shadows"][0]["name"], "map");
  const auto own = definition(text, at(text, "mine"), prelude);
  EXPECT_EQ(own["kind"], "file");
  // The key is absent when nothing is hidden, rather than holding an empty list.
  EXPECT_FALSE(own.contains("shadows"));
  // The third `map` is the use in the let's body, after the top-level definition and the let's own
  // binding.
  const auto local = definition(text, at(text, "map", 0, 2), prelude);
  EXPECT_EQ(local["kind"], "local");
  EXPECT_EQ(local["line"], 3);
  EXPECT_EQ(local["shadows"].size(), 2u);  // the file's map, then the Prelude's
  EXPECT_EQ(definition(text, at(text, "xs.len", 2), prelude), nlohmann::json::parse(R"({"kind":"unknown","name":"xs.len"})"));
  for (const char* blank : {" , ", "(1"}) EXPECT_EQ(definition(text, at(text, blank), prelude)["kind"], "none") << blank;
  // A cursor past the end of the text is accepted and finds nothing.
  EXPECT_EQ(definition(text, static_cast<int64_t>(text.size()) + 5, prelude)["kind"], "none");

  Analysis::SymbolIndex graph;
  graph["neighbours"] = Analysis::SymbolInfo{std::nullopt, "", 2};
  Analysis::Outside outside;
  outside.libs.push_back({"Data.Graph", "Graph.zorv", graph});
  outside.project.push_back({"src/Geo/Shape.zorv", "area : Int\narea = 1\n"});
  // One library reached in two ways, through the alias `G` and through the last part of its module
  // name, and a project file reached by its path with dots for slashes, without an import.
  const std::string uses = "import Data.Graph as G\nx = G.neighbours\ny = Graph.neighbours\nz = src.Geo.Shape.area\n";
  // The reply gives the module's full name, not the alias used in the text.
  EXPECT_EQ(definition(uses, at(uses, "G.neighbours"), prelude, outside)["module"], "Data.Graph");
  EXPECT_EQ(definition(uses, at(uses, "Graph.neighbours", 7), prelude, outside)["kind"], "lib");
  const auto project = definition(uses, at(uses, "area"), prelude, outside);
  EXPECT_EQ(project["kind"], "project");
  EXPECT_EQ(project["name"], "area");
  // Hover takes the same outside sources and must agree with the definition lookup.
  EXPECT_EQ(nlohmann::json::parse(Analysis::symbol_at(syntax(), uses, at(uses, "G.neighbours"), prelude, outside))["kind"],
            "lib");
}

}  // namespace
}  // namespace zorv
