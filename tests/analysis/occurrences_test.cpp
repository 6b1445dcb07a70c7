// The occurrence walk and local scopes.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "analysis/analysis.h"
#include "analysis_fixture.h"
#include "support/overloaded.h"

namespace zorv {
namespace {

using testing_analysis::parsed;

// Oldest first, "name:G" / "name:L<n>" / "name:R<n>", "+" for a binding occurrence.
std::string walk_of(const std::string& text) {
  auto occs = Analysis::rename_occurrences(parsed(text));
  std::string out;
  for (auto it = occs.rbegin(); it != occs.rend(); ++it) {
    std::string kind = std::visit(overloaded{
                                      [](const Analysis::Local& l) { return "L" + std::to_string(l.binder); },
                                      [](const Analysis::Global&) { return std::string("G"); },
                                      [](const Analysis::Resumption& r) { return "R" + std::to_string(r.binder); },
                                      [](const auto&) { return std::string("?"); },
                                  },
                                  it->kind);
    out += (out.empty() ? "" : " ") + it->name + ":" + kind + (it->binding ? "+" : "");
  }
  return out;
}

struct Walk_case {
  std::string text;
  std::string walk;
};

const std::vector<Walk_case>& walk_cases() {
  static const std::vector<Walk_case> cases = {
      {"f x = let y = x + 1 in y * y\n", "f:G+ x:L1+ y:L2+ x:L1 y:L2 y:L2"},
      {"f x = \\x -> x\n", "f:G+ x:L1+ x:L2+ x:L2"},
      {"h y = y\ng = h 1\n", "h:G+ y:L1+ y:L1 g:G+ h:G"},
      {"g = M.h 1\n", "g:G+ M.h:G"},
      {"f x = case x of\n  Just x -> x\n", "f:G+ x:L1+ x:L1 x:L2+ x:L2"},
      // The definitions of a block statement open a block (3) over the rest of the block.
      {"f a = do\n  x <- a\n  y = x\n  pure y\n", "f:G+ a:L1+ a:L1 x:L2+ y:L4+ x:L2 pure:G y:L4"},
      // The continuation is bound without an occurrence; its uses are resumptions.
      {"g e = handle e with\n  ask x -> resume x\n", "g:G+ e:L1+ e:L1 x:L3+ resume:R2 x:L3"},
      // A where group is recursive and seen by the body; signatures are binding occurrences.
      {"f = go 1\n  where\n    go : Int -> Int\n    go n = go n\n", "f:G+ go:L2+ go:L2+ n:L3+ go:L2 n:L3 go:L2"},
  };
  return cases;
}

TEST(AnalysisOccurrences, WalkTable) {
  for (const Walk_case& c : walk_cases()) EXPECT_EQ(walk_of(c.text), c.walk) << c.text;
}

// The locals-only walk is the full walk less every occurrence but those of local binders,
// and less the names of uses; its binders and blocks are the full walk's.
TEST(AnalysisOccurrences, LocalsOnlyWalkIsTheFullWalksLocals) {
  for (const Walk_case& c : walk_cases()) {
    const SurfaceProgram p = parsed(c.text);
    const Analysis::Occurrences full = Analysis::rename_occurrences_full(p);
    const Analysis::Occurrences locals = Analysis::local_occurrences(p);
    std::vector<std::tuple<int64_t, int64_t, int64_t, bool, std::string>> want, got;
    for (const Analysis::Occurrence& o : full.occurrences)
      if (const auto* l = std::get_if<Analysis::Local>(&o.kind))
        want.emplace_back(o.start, o.stop, l->binder, o.binding, o.binding ? o.name : "");
    for (const Analysis::Occurrence& o : locals.occurrences) {
      const auto* l = std::get_if<Analysis::Local>(&o.kind);
      ASSERT_TRUE(l) << c.text;
      got.emplace_back(o.start, o.stop, l->binder, o.binding, o.name);
    }
    EXPECT_EQ(got, want) << c.text;
    EXPECT_EQ(locals.binders.size(), full.binders.size()) << c.text;
    EXPECT_EQ(locals.parents, full.parents) << c.text;
  }
}

// Each local definition (let, where group, block definitions) with its binding places and
// its uses, by place: what the unused-locals lint reads of a walk.
std::vector<std::tuple<int64_t, int64_t, std::string, size_t, std::vector<int64_t>>> definitions_of(
    const Analysis::Occurrences& w) {
  std::vector<std::tuple<int64_t, int64_t, std::string, size_t, std::vector<int64_t>>> out;
  for (const Analysis::Occurrence& o : w.occurrences) {
    const auto* l = std::get_if<Analysis::Local>(&o.kind);
    if (!l || !o.binding) continue;
    const Analysis::BinderInfo& info = w.binders.at(l->binder);
    if (std::holds_alternative<Analysis::Plain>(info)) continue;
    std::vector<int64_t> uses;
    for (const Analysis::Occurrence& u : w.occurrences)
      if (const auto* ul = std::get_if<Analysis::Local>(&u.kind); ul && !u.binding && ul->binder == l->binder)
        uses.push_back(u.start);
    std::sort(uses.begin(), uses.end());
    out.emplace_back(o.start, o.stop, o.name, info.index(), uses);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The walk over the declarations holding a local definition finds every local definition
// and all its uses, and passes over the declarations without one.
TEST(AnalysisOccurrences, DefinitionsWalkKeepsEveryLocalDefinition) {
  std::vector<std::string> texts;
  for (const Walk_case& c : walk_cases()) texts.push_back(c.text);
  texts.insert(texts.end(), {
      "f x = x + 1\ng y = let z = y in z\nh (a, b) = \\c -> a + b + c\n",
      "f x = g x\n  where\n    g y = y\n    k = 2\nm = 1\n",
      "f a = do\n  x <- a\n  y = x\n  pure 1\ng b = [c | c <- b]\n",
      "interface Show2 a where\n  show2 : a -> String\n  show2 x = let s = \"\" in s\n",
      "f x = case x of\n  Just y -> let u = y in u + 1\n  Nothing -> 0\ng = 3\n",
      // A parameter, a pattern's name, a lambda's and a continuation hide a definition of
      // their name; bound before any definition, they hide nothing.
      "f y = let z = y in (\\z -> z) (\\y -> z y)\n",
      "f v = let g = 1 in case v of\n  g -> g\n  h -> let k = h in g\n",
      "f e = let resume = 1 in handle e with\n  ask x -> resume x\n",
      "f x = case x of\n  Just y -> y\n  Nothing -> let u = x in u\n",
      "f a = do\n  x <- a\n  y = x\n  x <- y\n  pure x\n",
  });
  for (const std::string& text : texts) {
    const SurfaceProgram p = parsed(text);
    const Analysis::Occurrences locals = Analysis::local_occurrences(p);
    const Analysis::Occurrences defs = Analysis::local_definition_occurrences(p);
    EXPECT_EQ(definitions_of(defs), definitions_of(locals)) << text;
  }
  const SurfaceProgram p = parsed(texts[texts.size() - 10]);
  EXPECT_LT(Analysis::local_definition_occurrences(p).binders.size(), Analysis::local_occurrences(p).binders.size());
}

TEST(AnalysisOccurrences, ListIsNewestFirstAndBlocksHaveParents) {
  Analysis::Occurrences w = Analysis::rename_occurrences_full(parsed("f x = let y = let z = x in z in y\n"));
  ASSERT_GE(w.occurrences.size(), 2u);
  EXPECT_EQ(w.occurrences.front().name, "y");  // the last use
  EXPECT_EQ(w.occurrences.back().name, "f");
  // y (2) opens block 3; z (4) opens block 5 inside it.
  const auto* y = std::get_if<Analysis::LetBound>(&w.binders.at(2));
  const auto* z = std::get_if<Analysis::LetBound>(&w.binders.at(4));
  ASSERT_TRUE(y && z);
  EXPECT_EQ(w.parents.at(y->block), std::nullopt);
  EXPECT_EQ(w.parents.at(z->block), std::optional<int64_t>(y->block));
}

Span binding_span(const SurfaceProgram& p, const std::string& name) {
  for (const Analysis::Occurrence& o : Analysis::rename_occurrences(p))
    if (o.binding && o.name == name && std::holds_alternative<Analysis::Local>(o.kind)) {
      Span s;
      s.start.offset = o.start;
      s.stop.offset = o.stop;
      return s;
    }
  ADD_FAILURE() << "no binding of " << name;
  return Span::none;
}

TEST(AnalysisLocalScope, CapturesThroughNeededDefinitions) {
  const std::string text = "f p q = h1 0\n  where\n    h1 y = p + h2 1\n    h2 z = q\n";
  SurfaceProgram p = parsed(text);
  auto scope = Analysis::local_scope(p, binding_span(p, "h1"));
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->name, "f");
  ASSERT_EQ(scope->groups.size(), 1u);
  ASSERT_EQ(scope->groups[0].size(), 2u);
  EXPECT_EQ(text.substr(static_cast<size_t>(scope->groups[0][0].first.start.offset), 15), "h1 y = p + h2 1");
  EXPECT_EQ(text.substr(static_cast<size_t>(scope->groups[0][1].first.start.offset), 8), "h2 z = q");
  EXPECT_EQ(scope->groups[0][0].second, 4);
  ASSERT_EQ(scope->captures.size(), 2u);
  EXPECT_EQ(scope->captures[0].name, "q");
  EXPECT_EQ(scope->captures[0].via, "h2");
  EXPECT_EQ(scope->captures[1].name, "p");
  EXPECT_EQ(scope->captures[1].via, "h1");
  EXPECT_EQ(scope->captures[1].binder.start.offset, 2);
}

TEST(AnalysisLocalScope, NestedBlocksAndNoCapture) {
  const std::string text = "g a = h 1\n  where\n    k w = w\n    h z = let m = k z in m\n";
  SurfaceProgram p = parsed(text);
  auto scope = Analysis::local_scope(p, binding_span(p, "m"));
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->name, "g");
  // m needs k from the enclosing where block: one group per block, outermost first.
  ASSERT_EQ(scope->groups.size(), 2u);
  EXPECT_EQ(text.substr(static_cast<size_t>(scope->groups[0][0].first.start.offset), 5), "k w =");
  EXPECT_EQ(text.substr(static_cast<size_t>(scope->groups[1][0].first.start.offset), 9), "m = k z i");
  ASSERT_EQ(scope->captures.size(), 1u);  // z, h's parameter
  EXPECT_EQ(scope->captures[0].name, "z");
  EXPECT_EQ(scope->captures[0].via, "m");
  auto hs = Analysis::local_scope(p, binding_span(p, "h"));
  ASSERT_TRUE(hs);
  EXPECT_TRUE(hs->captures.empty());
  ASSERT_EQ(hs->groups.size(), 1u);
  EXPECT_EQ(hs->groups[0].size(), 2u);  // k, needed by h, in source order first
  EXPECT_LT(hs->groups[0][0].first.start.offset, hs->groups[0][1].first.start.offset);
}

TEST(AnalysisLocalScope, NoneForParametersAndUnknownSpans) {
  SurfaceProgram p = parsed("f = \\x -> let y = x in y\n");
  EXPECT_FALSE(Analysis::local_scope(p, binding_span(p, "x")));
  Span off = binding_span(p, "y");
  off.stop.offset += 1;
  EXPECT_FALSE(Analysis::local_scope(p, off));
  EXPECT_TRUE(Analysis::local_scope(p, binding_span(p, "y")));
}

}  // namespace
}  // namespace zorv
