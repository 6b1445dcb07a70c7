// The search: indexing sources and directories, reading queries, the tiers of type matching,
// ranking and the rendered lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "search/search.h"
#include "support/overloaded.h"
#include "syntax_def/syntax_toml_embedded.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using testing_support::source_path;
using testing_support::TempDir;

// Tests the search by name and by type, from source text to printed lines. Sources or directory
// trees become a SearchIndex, which pairs each entry with its optional parsed type and carries the
// type aliases. A query text becomes either a name or a type, Search::run turns index and query
// into ranked hits, and Search::render prints them. The scan tests write temporary trees, except
// for one that reads the project's library, while the rendering tests make their hits by hand and
// so do not depend on matching.
const Syntax_def& syntax() {
  static std::shared_ptr<const Syntax_def> s = Syntax_def::load_from_string(Syntax_toml_embedded::text).value();
  return *s;
}

// Compares the entry's name as it was declared, without its module path, and returns the first
// match. The pointer leads into the index and is valid as long as that index lives; a caller that
// passes a temporary may use it just within the same expression.
const SearchEntry* find(const SearchIndex& index, const std::string& name) {
  for (const auto& [entry, ty] : index.entries)
    if (entry.name == name) return &entry;
  return nullptr;
}

SearchQuery query(const std::string& text) {
  auto q = Search::parse_query(syntax(), text);
  EXPECT_TRUE(q.ok()) << text;
  // The expectation above does not stop the test, so a failed parse falls back to a name query
  // instead of reading a value that is not there.
  return q.ok() ? q.value() : SearchQuery(QueryName{text});
}

// ---------------------------------------------------------------------------------------
// Indexing

TEST(SearchIndex, EveryTypedDeclarationBecomesAnEntry) {
  const char* source =
      "module Shapes\n"
      "type Pair2 a b = (a, b)\n"
      "type Pair2 a = a\n"
      "area : Shape -> Double\n"
      "area s = 0.0\n"
      "data Tree a = Leaf | Node (Tree a) a (Tree a)\n"
      "opaque data Handle = MkHandle Int\n"
      "data Expr a where\n"
      "  Lit : Show a => a -> Expr a\n"
      "record Point = { x : Double, y : Double }\n"
      "interface Sized f where\n"
      "  size : Ord a => f a -> Int\n"
      "effect Log where\n"
      "  say : String -> Unit\n";
  SearchIndex index = Search::index_of_source(syntax(), SearchOrigin::Workspace, "Ignored", source);
  struct Case {
    const char* name;
    const char* signature;
    bool visible;
  };
  // The cases follow the order of the entries. A constructor becomes a function from its fields to
  // its type, so Node with the fields Tree a, a and Tree a has three arguments. A record gives its
  // constructor and one accessor per field, and an interface method gets the interface itself as
  // first constraint. The constructor of an opaque type is indexed but not visible. Type aliases
  // give no entries.
  const std::vector<Case> cases = {
      {"area", "Shape -> Double", true},
      {"Leaf", "Tree a", true},
      {"Node", "Tree a -> a -> Tree a -> Tree a", true},
      {"MkHandle", "Int -> Handle", false},
      {"Lit", "Show a => a -> Expr a", true},
      {"Point", "Double -> Double -> Point", true},
      {"x", "Point -> Double", true},
      {"y", "Point -> Double", true},
      {"size", "Sized f => Ord a => f a -> Int", true},
      {"say", "String -> Unit", true},
  };
  // Must stop the test when the sizes differ, since the loop indexes both lists with the same i.
  ASSERT_EQ(index.entries.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const SearchEntry& e = index.entries[i].first;
    EXPECT_EQ(e.name, cases[i].name);
    EXPECT_EQ(e.signature, cases[i].signature) << e.name;
    EXPECT_EQ(e.visible, cases[i].visible) << e.name;
    EXPECT_EQ(e.module_path, "Shapes") << e.name;  // the module header wins
    EXPECT_TRUE(index.entries[i].second.has_value());
  }
  // The aliases of one source, last declared first.
  ASSERT_EQ(index.aliases.size(), 2u);
  // Both declarations of Pair2 are kept. The number of parameters tells them apart: one for the
  // later declaration, two for the earlier.
  EXPECT_EQ(index.aliases[0].params.size(), 1u);
  EXPECT_EQ(index.aliases[1].params.size(), 2u);
}

TEST(SearchIndex, OnePubMarkerHidesTheUnmarkedSignatures) {
  SearchIndex open = Search::index_of_source(syntax(), SearchOrigin::Workspace, "M", "a : Int\nb : Int\n");
  // Without a pub marker in the source, unmarked signatures count as visible; a single marker
  // elsewhere in the file changes that for b below.
  EXPECT_TRUE(find(open, "a")->visible && find(open, "b")->visible);
  SearchIndex marked = Search::index_of_source(syntax(), SearchOrigin::Workspace, "M",
                                               "pub a : Int\nb : Int\nrecord R = { f : Int }\n");
  EXPECT_TRUE(find(marked, "a")->visible);
  EXPECT_FALSE(find(marked, "b")->visible);
  EXPECT_TRUE(find(marked, "f")->visible);  // fields are always visible
}

TEST(SearchIndex, AFileThatFailsToParseKeepsWhatParsed) {
  // The second line leaves a parenthesis open. The declaration after it must still be found, so
  // parsing has to pick up again at the next declaration instead of giving up on the rest of the
  // file.
  SearchIndex index = Search::index_of_source(syntax(), SearchOrigin::Workspace, "M",
                                              "before : Int -> Int\nbroken = (\nafter : Bool\n");
  EXPECT_NE(find(index, "before"), nullptr);
  EXPECT_NE(find(index, "after"), nullptr);
}

TEST(SearchPrint, TypesPrintWithTheParenthesesTheyNeed) {
  // The texts are already written with no more parentheses than they need, so parsing and printing
  // must give them back unchanged. A lost pair would change the meaning: (a -> b) -> c takes a
  // function, a -> b -> c takes two arguments.
  for (const char* text : {"(a -> b) -> List a -> List b", "Maybe (List a) -> f (g a) b", "(Int, a -> b) -> ()",
                           "Eq a => Ord b => a -> b", "(Int -> a with IO) -> a with (State Int), IO",
                           "(forall a. a -> a) -> Int", "(x : Int) -> Vect x"}) {
    auto q = query(text);
    // Stops here when the text was read as a name, because std::get would throw on the wrong
    // alternative.
    ASSERT_TRUE(std::holds_alternative<QueryType>(q)) << text;
    std::string printed = Search::pp_ty(std::get<QueryType>(q).ty);
    // "()" is the unit type's spelling; it prints by name.
    EXPECT_EQ(printed, std::string(text) == "(Int, a -> b) -> ()" ? "(Int, a -> b) -> Unit" : text);
  }
  // Grouping parentheses of the source are dropped.
  EXPECT_EQ(Search::pp_ty(std::get<QueryType>(query("((List) (a)) -> ((b))")).ty), "List a -> b");
}

// ---------------------------------------------------------------------------------------
// Walking directories

TEST(SearchScan, ModulePathsFollowTheTreeAndSkippedNamesStayOut) {
  TempDir dir;
  dir.write("a/b/c.zorv", "deep : Int\n");
  dir.write("top.zorv", "shallow : Int\n");
  dir.write(".hidden/h.zorv", "hidden : Int\n");
  dir.write("_build/g.zorv", "generated : Int\n");
  dir.write("dist/d.zorv", "dist : Int\n");
  dir.write("node_modules/n.zorv", "npm : Int\n");
  dir.write("lib/Core.zorv", "stdlib : Int\n");
  dir.write("notes.txt", "text : Int\n");
  // Of the eight files written, two remain: lib is left out by the exclusion list, notes.txt by
  // its extension, and the other four by the name of their folder.
  SearchIndex all = Search::scan_dir({dir.path() + "/lib"}, true, syntax(), SearchOrigin::Workspace, dir.path());
  ASSERT_EQ(all.entries.size(), 2u);
  // Merged in the reverse of the visiting order (a/ before top.zorv).
  EXPECT_EQ(all.entries[0].first.name, "shallow");
  EXPECT_EQ(all.entries[0].first.module_path, "top");
  EXPECT_EQ(all.entries[1].first.module_path, "a.b.c");
  EXPECT_EQ(Search::full_name(all.entries[1].first), "a.b.c.deep");

  // With the second argument false the scan stays in the top folder. The exclusion list is empty
  // here, yet lib/Core.zorv stays out because it lies in a subfolder.
  SearchIndex flat = Search::scan_dir({}, false, syntax(), SearchOrigin::Workspace, dir.path());
  ASSERT_EQ(flat.entries.size(), 1u);
  EXPECT_EQ(flat.entries[0].first.name, "shallow");
}

TEST(SearchScan, ALinkToAParentIsNotFollowedButLinkedFilesAreRead) {
  TempDir dir;
  dir.write("ws/sub/A.zorv", "inner : Int\n");
  dir.write("elsewhere/B.zorv", "linked : Int\n");
  // A relative link is resolved from the folder that holds it, so up leads from ws/sub back to ws.
  // Following it would visit the same tree again and again.
  fs::create_directory_symlink("..", dir.path() + "/ws/sub/up");
  fs::create_directory_symlink(dir.path() + "/elsewhere", dir.path() + "/ws/other");
  fs::create_symlink(dir.path() + "/elsewhere/B.zorv", dir.path() + "/ws/B.zorv");
  SearchIndex index = Search::scan_dir({}, true, syntax(), SearchOrigin::Workspace, dir.path() + "/ws");
  // B.zorv in elsewhere can be reached through the folder link other and through the file link
  // B.zorv, yet it gives a single entry, whose module path comes from the file link's name.
  ASSERT_EQ(index.entries.size(), 2u);
  EXPECT_EQ(Search::full_name(index.entries[0].first), "sub.A.inner");
  EXPECT_EQ(Search::full_name(index.entries[1].first), "B.linked");
}

TEST(SearchScan, AnEditedFileIsIndexedAgainAndAnUnchangedOneComesFromTheCache) {
  // The cache outlives a single scan and the counts are running totals, so they have to start from
  // zero here.
  Search::reset_file_cache();
  TempDir dir;
  dir.write("M.zorv", "first : Int\n");
  dir.write("N.zorv", "other : Int\n");
  auto scan = [&] { return Search::scan_dir({}, true, syntax(), SearchOrigin::Workspace, dir.path()); };
  EXPECT_NE(find(scan(), "first"), nullptr);
  EXPECT_EQ(Search::file_cache_stats().indexed, 2);
  dir.write("M.zorv", "second : Int\n");
  SearchIndex again = scan();
  EXPECT_EQ(find(again, "first"), nullptr);
  EXPECT_NE(find(again, "second"), nullptr);
  EXPECT_EQ(Search::file_cache_stats().indexed, 3);  // N.zorv was served from the cache
  // Two scans of two files make four lookups. Three of them had to index: both files in the first
  // scan and the edited M.zorv in the second.
  EXPECT_EQ(Search::file_cache_stats().lookups, 4);
}

TEST(SearchScan, TheLibraryInsideAWorkspaceIsIndexedOnceAndItsPreludeIsOneModule) {
  TempDir dir;
  // The include makes Core/Base.zorv a part of the Prelude, so its map gets neither Prelude nor
  // Core.Base in front of its name; List comes from the namespace block.
  dir.write("ws/lib/Prelude.zorv", "include Core/Base.zorv\n");
  dir.write("ws/lib/Core/Base.zorv", "namespace List\n  map : (a -> b) -> List a -> List b\n");
  dir.write("ws/lib/Core/Extra.zorv", "extra : Int\n");  // not included: a module of its own
  dir.write("ws/Main.zorv", "main : Unit\n");
  // Gives the library a second path outside the workspace. The scan of the library starts at this
  // link, so a root that is itself a link has to be entered.
  fs::create_directory_symlink(dir.path() + "/ws/lib", dir.path() + "/stdlib");
  SearchIndex stdlib = Search::scan_stdlib(syntax(), dir.path() + "/stdlib");
  ASSERT_EQ(stdlib.entries.size(), 2u);
  EXPECT_EQ(Search::full_name(stdlib.entries[0].first), "List.map");  // modules in name order
  EXPECT_EQ(Search::full_name(stdlib.entries[1].first), "Core.Extra.extra");
  // The library's root is excluded whether it is named through the link or not.
  for (const std::string& excluded : {dir.path() + "/stdlib", dir.path() + "/ws/./lib/"}) {
    // The second spelling has a dot component and a trailing slash, and the first goes through the
    // link. Comparing paths as text would miss both, and the library's entries would appear in the
    // workspace as well.
    SearchIndex workspace = Search::scan_dir({excluded}, true, syntax(), SearchOrigin::Workspace, dir.path() + "/ws");
    ASSERT_EQ(workspace.entries.size(), 1u) << excluded;
    EXPECT_EQ(workspace.entries[0].first.name, "main");
  }
}

TEST(SearchScan, ThePreludeAndItsPartsAreOneModule) {
  std::string lib = source_path("lib");
  SearchIndex index = Search::scan_stdlib(syntax(), lib);
  // The entry's name already holds the namespace prefix, so it is looked up as List.map and not as
  // map.
  const SearchEntry* list_map = find(index, "List.map");
  ASSERT_NE(list_map, nullptr);
  EXPECT_EQ(list_map->origin, SearchOrigin::Stdlib);
  EXPECT_EQ(Search::full_name(*list_map), "List.map");
  const SearchEntry* to_int8 = find(index, "toInt8");
  ASSERT_NE(to_int8, nullptr);
  // A module that is not part of the Prelude keeps its path in front of the name.
  EXPECT_EQ(Search::full_name(*to_int8), "Data.Int.toInt8");

  // The list map is the one exact hit for its type, ahead of every relaxed hit.
  std::vector<SearchHit> hits = Search::run(index, query("(a -> b) -> List a -> List b"));
  // The check needs the exact hit and at least one relaxed hit; with a single hit the loop below
  // would test nothing.
  ASSERT_GT(hits.size(), 1u);
  EXPECT_EQ(Search::full_name(hits[0].entry), "List.map");
  EXPECT_TRUE(hits[0].relax.empty());
  for (size_t i = 1; i < hits.size(); ++i) EXPECT_FALSE(hits[i].relax.empty()) << Search::full_name(hits[i].entry);
}

// ---------------------------------------------------------------------------------------
// Queries and matching

TEST(SearchQueryText, OneWordIsANameAndAnythingElseAType) {
  struct Case {
    const char* text;
    int kind;  // 0 name, 1 type, 2 empty error, 3 diagnostics
    const char* name;
  };
  // A single word is read as a name even when it could be a type, as with Int, and whitespace
  // around it is dropped. A second word or an arrow makes the text a type. Text that is blank
  // fails without diagnostics, whereas an unfinished type fails with some.
  for (const Case& c : std::vector<Case>{{"map", 0, "map"},
                                         {"  List.map \n", 0, "List.map"},
                                         {"Int", 0, "Int"},
                                         {"x'", 0, "x'"},
                                         {"List a", 1, ""},
                                         {"Int -> Int", 1, ""},
                                         {"", 2, ""},
                                         {" \t ", 2, ""},
                                         {"Int ->", 3, ""},
                                         {"(a", 3, ""}}) {
    auto q = Search::parse_query(syntax(), c.text);
    // A failure gives 2 or 3, depending on whether it carries diagnostics. On success the number
    // is the variant's index, so the table relies on QueryName being the first alternative and
    // QueryType the second.
    int kind = !q.ok() ? (q.error().empty() ? 2 : 3) : static_cast<int>(q.value().index());
    EXPECT_EQ(kind, c.kind) << c.text;
    if (kind == 0) {
      EXPECT_EQ(std::get<QueryName>(q.value()).text, c.name);
    }
  }
}

// One fixture index, and for each query the tier and cost of one of its entries.
TEST(SearchMatch, TiersOfTypeMatches) {
  // Twice is defined through Pair2, so Twice Int has to be expanded twice to become (Int, Int). In
  // wrongArity, Pair2 has one argument where its alias takes two, and the entry does not match a
  // tuple.
  const char* source =
      "type Pair2 a b = (a, b)\n"
      "type Twice a = Pair2 a a\n"
      "intId : Int -> Int\n"
      "same : b -> b\n"
      "narrowed : e -> a\n"
      "strIntBool : String -> Int -> Bool\n"
      "constrained : Eq b => b -> b\n"
      "permFacets : Eq x => List x -> Int -> Int\n"
      "maybeInt : Maybe Int\n"
      "eitherEA : Either e a\n"
      "twoArgs : Int -> Int -> Int\n"
      "sixArgs : A -> B -> C -> D -> E -> F -> R\n"
      "sevenArgs : A -> B -> C -> D -> E -> F -> G -> R\n"
      "swapPair : Pair2 a b -> Pair2 b a\n"
      "twice : Twice Int -> Int\n"
      "wrongArity : Pair2 Int -> Int\n"
      "logged : a -> a with Log\n"
      "permUnified : List Int -> b -> Bool\n"
      "tupled : (Int, Bool) -> Int\n";
  SearchIndex index = Search::index_of_source(syntax(), SearchOrigin::Workspace, "", source);
  using R = SearchRelax;
  struct Case {
    const char* query;
    const char* entry;
    // An empty list and no list mean opposite things: the first is an exact match, the second says
    // that the entry must not be among the hits.
    std::optional<std::vector<SearchRelax>> relax;  // none: no match
    // The costs agree with a count of the variables, on either side, that had to stand for
    // something other than a variable. For m a against Maybe Int, m becomes Maybe and a becomes
    // Int, which makes 2. Against Either e a, m takes Either e while a meets a variable, which
    // makes 1. Against e -> a, the query a -> a binds variables to variables and costs 0.
    int64_t cost;
  };
  // The number of arguments has to agree: twoArgs is found neither by Int -> Int nor by Int.
  // Reordering works for the six arguments of sixArgs but not for the seven of sevenArgs, which
  // still match in their written order. The last case shows that the items of a tuple argument may
  // be reordered too.
  const std::vector<Case> cases = {
      {"a -> a", "intId", std::vector{R::Unified}, 1},
      {"a -> a", "same", std::vector<R>{}, 0},
      {"a -> a", "narrowed", std::vector{R::Unified}, 0},
      {"Int -> String -> Bool", "strIntBool", std::vector{R::Permuted}, 0},
      {"a -> a", "constrained", std::vector{R::Facets}, 0},
      {"Int -> List a -> Int", "permFacets", std::vector{R::Permuted, R::Facets}, 0},
      {"m a", "maybeInt", std::vector{R::Unified}, 2},
      {"m a", "eitherEA", std::vector{R::Unified}, 1},
      {"Int -> Int", "twoArgs", std::nullopt, 0},
      {"Int", "twoArgs", std::nullopt, 0},
      {"F -> E -> D -> C -> B -> A -> R", "sixArgs", std::vector{R::Permuted}, 0},
      {"G -> F -> E -> D -> C -> B -> A -> R", "sevenArgs", std::nullopt, 0},
      {"A -> B -> C -> D -> E -> F -> G -> R", "sevenArgs", std::vector<R>{}, 0},
      {"(x, y) -> (y, x)", "swapPair", std::vector<R>{}, 0},
      {"(Int, Int) -> Int", "twice", std::vector<R>{}, 0},
      {"(Int, a) -> Int", "wrongArity", std::nullopt, 0},
      {"a -> a with Log", "logged", std::vector<R>{}, 0},
      {"a -> a", "logged", std::vector{R::Facets}, 0},
      {"Int -> List a -> Bool", "permUnified", std::vector{R::Permuted, R::Unified}, 2},
      {"(Bool, Int) -> Int", "tupled", std::vector{R::Permuted}, 0},
  };
  for (const Case& c : cases) {
    // A constraint or effect on one side alone does not prevent a hit but marks it with Facets: a
    // -> a finds logged that way, while a -> a with Log finds it exactly.
    std::vector<SearchHit> hits = Search::run(index, query(c.query));
    const SearchHit* hit = nullptr;
    for (const SearchHit& h : hits)
      if (h.entry.name == c.entry) hit = &h;
    // Compares presence before anything is read through the pointer. After this check a null hit
    // can just mean that none was expected.
    ASSERT_EQ(hit != nullptr, c.relax.has_value()) << c.query << " / " << c.entry;
    if (!hit) continue;
    EXPECT_EQ(hit->relax, *c.relax) << c.query << " / " << c.entry;
    EXPECT_EQ(hit->cost, c.cost) << c.query << " / " << c.entry;
  }
}

// Writes a normal form with a different bracket for each shape, so that the expected string shows
// how a type was grouped and not merely what it contains. Variables get a leading quote, which
// keeps the variable a apart from a constructor of the same spelling.
std::string show(const NormType& t) {
  return std::visit(overloaded{
                        [](const NVar& v) { return "'" + v.name; },
                        [](const NCon& c) { return c.name; },
                        [](const NApp& a) {
                          std::string out = "(" + show(a.head);
                          for (const NormType& x : a.args) out += " " + show(x);
                          return out + ")";
                        },
                        [](const NArrow& a) {
                          // An arrow holds all its parameters in one list, so a -> b -> c comes
                          // out as one bracket with two parameters and not as two nested ones.
                          std::string out = "[";
                          for (const NormType& x : a.params) out += show(x) + ", ";
                          return out + "=> " + show(a.result) + "]";
                        },
                        [](const NTuple& tu) {
                          std::string out = "<";
                          for (const NormType& x : tu.items) out += show(x) + ";";
                          return out + ">";
                        },
                    },
                    t->desc);
}

// The normal form on its own, and the same tiers through match_entry as through run.
TEST(SearchMatch, NormalFormsAndMatchingOneEntry) {
  SearchIndex index = Search::index_of_source(
      syntax(), SearchOrigin::Workspace, "",
      "type Twice a = (a, a)\ntype Loop = Loop\nswapped : Bool -> Int -> Int\nsame : b -> b\n");
  auto norm = [&](const char* text) { return Search::normalize(index.aliases, std::get<QueryType>(query(text)).ty); };
  // Twice b becomes a tuple of two b, and m a c becomes one application of m to two arguments.
  // Loop is an alias of itself, so its expansion has to stop, and it remains as a constructor. The
  // constraints and effects are taken out of the type and returned as facets.
  auto [t, facets] = norm("Eq a => Show f a => (a -> Twice b) -> m a c -> Loop with IO, State Int");
  EXPECT_EQ(show(t), "[['a, => <'b;'b;>], ('m 'a 'c), => Loop]");
  EXPECT_EQ(facets.constraints,
            (std::vector<std::pair<std::string, std::vector<std::string>>>{{"Eq", {"a"}}, {"Show", {"f", "a"}}}));
  // An effect with an argument is kept as one text, and the effects stay in their written order.
  EXPECT_EQ(facets.effects, (std::vector<std::string>{"IO", "State Int"}));

  // Aliases add no entries, so entries[0] is swapped and entries[1] is same. The query has the
  // argument types of swapped in the other order.
  auto hit = Search::match_entry(index.aliases, norm("Int -> Bool -> Int"), index.entries[0]);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->relax, std::vector<SearchRelax>{SearchRelax::Permuted});
  hit = Search::match_entry(index.aliases, norm("a -> a"), index.entries[1]);
  ASSERT_TRUE(hit.has_value());
  EXPECT_TRUE(hit->relax.empty());
  // Takes the entry that has just matched exactly and removes its type: without a type there is
  // nothing to match, and the result is empty instead of an error.
  EXPECT_FALSE(Search::match_entry(index.aliases, norm("a -> a"), {index.entries[1].first, std::nullopt}));
}

TEST(SearchMatch, NamesMatchByCaseInsensitiveRank) {
  SearchEntry entry{"mapMaybe", "Data.List", SearchOrigin::Stdlib, "", true};
  struct Case {
    const char* query;
    std::optional<int64_t> rank;
  };
  // Rank 0 means that the query equals the name or the full name, 1 that one of them begins with
  // it, and 2 that it occurs further inside. Data.L is a beginning of Data.List.mapMaybe and gets
  // 1, while list.map lies in its middle and gets 2.
  for (const Case& c : std::vector<Case>{{"MAPMAYBE", 0},
                                         {"data.list.mapmaybe", 0},
                                         {"map", 1},
                                         {"Data.L", 1},
                                         {"Maybe", 2},
                                         {"list.map", 2},
                                         {"fold", std::nullopt}})
    EXPECT_EQ(Search::name_match(c.query, entry), c.rank) << c.query;
  // A name written in a namespace block carries its prefix; its last component typed alone is
  // an exact match, so List.sort ranks with the names that equal the query.
  SearchEntry qualified{"List.sort", "", SearchOrigin::Stdlib, "", true};
  EXPECT_EQ(Search::name_match("sort", qualified), 0);
  EXPECT_EQ(Search::name_match("SORT", qualified), 0);
  EXPECT_EQ(Search::name_match("list.sort", qualified), 0);
  // The rule for the last component asks for the whole component. A mere beginning of it, such as
  // sor, counts as text inside List.sort and gets 2 instead of 1.
  EXPECT_EQ(Search::name_match("sor", qualified), 2);
}

// ---------------------------------------------------------------------------------------
// Ranking and rendering

TEST(SearchRank, BucketsThenCostThenOriginThenName) {
  // Names that sort against the expected order, so that only the buckets can order them.
  const char* source =
      "z0 : Int -> Bool -> Bool\n"
      "y1 : Bool -> Int -> Bool\n"
      "x2 : Int -> Bool -> Bool with IO\n"
      "w3 : a -> Bool -> Bool\n"
      "v3 : a -> b -> b\n"
      "u4 : Bool -> Int -> Bool with IO\n"
      "t5 : Bool -> a -> Bool\n";
  SearchIndex index = Search::index_of_source(syntax(), SearchOrigin::Workspace, "", source);
  std::vector<std::string> order;
  for (const SearchHit& h : Search::run(index, query("Int -> Bool -> Bool"))) order.push_back(h.entry.name);
  // The digit in each name is its bucket. z0 is exact, y1 permuted, x2 differs in its effects, w3
  // and v3 are unified, u4 is permuted with other effects, and t5 is permuted and unified. Cost
  // separates the two in bucket 3: w3 binds a to Int for 1, v3 also binds b to Bool for 2.
  EXPECT_EQ(order, (std::vector<std::string>{"z0", "y1", "x2", "w3", "v3", "u4", "t5"}));

  // Equal names: the standard library before the workspace before the session, whatever
  // the full names; then byte order of full names.
  SearchIndex session = Search::index_of_source(syntax(), SearchOrigin::Session, "", "map : Int\n");
  SearchIndex workspace = Search::index_of_source(syntax(), SearchOrigin::Workspace, "A", "map : Int\nconcatMap : Int\n");
  SearchIndex stdlib = Search::index_of_source(syntax(), SearchOrigin::Stdlib, "Zeta",
                                               "mapMaybe : Int\nmap : Int\nB.map : Int\n");
  std::vector<std::string> names;
  // The indexes are merged with the least preferred origin first, so the order of the result
  // cannot come from the merge. Zeta.map precedes A.map because origin is compared before the full
  // name. The prefix match mapMaybe and the inner match concatMap come after all exact names,
  // whatever their origin.
  for (const SearchHit& h : Search::run(Search::merge({session, workspace, stdlib}), query("map")))
    names.push_back(Search::full_name(h.entry));
  // Zeta.B.map ends in the query, so it is an exact match too, first by its full name.
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta.B.map", "Zeta.map", "A.map", "map", "Zeta.mapMaybe", "A.concatMap"}));
}

TEST(SearchRank, HiddenEntriesNeedTheAllFlag) {
  SearchIndex index = Search::index_of_source(syntax(), SearchOrigin::Workspace, "M", "pub shown : Int\nhidden : Int\n");
  EXPECT_EQ(Search::run(index, query("hidden")).size(), 0u);
  // The third argument of run lets entries that are not visible into the result; left at its
  // default, the same query finds nothing.
  EXPECT_EQ(Search::run(index, query("hidden"), true).size(), 1u);
}

TEST(SearchRender, LinesLimitsAndTheMoreLine) {
  errors::Catalog none;  // every label falls back to its built-in text
  std::vector<SearchHit> hits;
  // These hits come from the standard library and have no relaxations, so their lines carry no
  // label and end with the signature.
  for (int i = 0; i < 30; ++i)
    hits.push_back(SearchHit{SearchEntry{"f" + std::to_string(i), "", SearchOrigin::Stdlib, "Int", true}, {}, 0});
  struct Case {
    int64_t limit;
    size_t lines;
    std::string last;
  };
  // A limit of 25 gives 25 hits and one closing line for the other 5, hence 26 lines. With 0 just
  // the closing line is left, and it counts all 30. A negative limit shows everything and adds no
  // closing line.
  for (const Case& c : std::vector<Case>{{25, 26, "⟨… and 5 more⟩"}, {0, 1, "⟨… and 30 more⟩"}, {-1, 30, "f29 : Int"}}) {
    std::vector<std::string> lines = Search::render(none, false, c.limit, "q", hits);
    EXPECT_EQ(lines.size(), c.lines) << c.limit;
    EXPECT_EQ(lines.back(), c.last) << c.limit;
  }
  EXPECT_EQ(Search::render(none, false, 25, "xyz", {}), std::vector<std::string>{"⟨no results for xyz⟩"});
  // The second argument turns on terminal styling: the message is wrapped in the codes for faint
  // italic text and the reset after it.
  EXPECT_EQ(Search::render(none, true, 25, "xyz", {}),
            std::vector<std::string>{"\x1b[2;3m⟨no results for xyz⟩\x1b[0m"});

  std::vector<SearchHit> mixed = {
      SearchHit{SearchEntry{"size", "Tree", SearchOrigin::Workspace, "Tree a -> Int", true}, {SearchRelax::Unified}, 1},
      SearchHit{SearchEntry{"List.map", "List", SearchOrigin::Session, "T", true},
                {SearchRelax::Permuted, SearchRelax::Facets}, 0},
      SearchHit{SearchEntry{"id", "", SearchOrigin::Stdlib, "a -> a", true}, {}, 0},
  };
  // The origin is written out for workspace and session entries but not for the standard library.
  // Relaxations share one pair of brackets and are joined by commas, and an exact hit has no
  // brackets at all. The cost does not appear in the line.
  EXPECT_EQ(Search::render(none, false, 25, "q", mixed),
            (std::vector<std::string>{"Tree.size : Tree a -> Int   (workspace)   ⟨generalized⟩",
                                      "List.map : T   (session)   ⟨arguments permuted, constraints/effects ignored⟩",
                                      "id : a -> a"}));
  // The styling covers the relaxation label alone; name, signature and origin stay plain.
  EXPECT_EQ(Search::render(none, true, 25, "q", {mixed[0]})[0],
            "Tree.size : Tree a -> Int   (workspace)   \x1b[2;3m⟨generalized⟩\x1b[0m");

  // The catalogue's labels, with their slots.
  auto fr = errors::Catalog::load_from_file(source_path("data/errors/fr.toml"));
  ASSERT_TRUE(fr.ok());
  // With a limit of 0 the one hit is left over, so the count put into the French label is 1.
  EXPECT_EQ(Search::render(fr.value(), false, 0, "q", {mixed[0]})[0], "⟨… et 1 de plus⟩");
  EXPECT_EQ(Search::render(fr.value(), false, 1, "q", {mixed[0]})[0],
            "Tree.size : Tree a -> Int   (espace de travail)   ⟨généralisé⟩");
}

TEST(SearchRender, FullNamesWriteARepeatedSegmentOnce) {
  struct Case {
    const char* module_path;
    const char* name;
    const char* full;
  };
  // When the name starts with the last segment of the module path, that segment is written once:
  // Data.List and List.map share List and give Data.List.map. The operator named by a single dot
  // has to pass through whole instead of being split at its dot, so in module M it gives M
  // followed by two dots, and with no module path it stays a single dot.
  for (const Case& c : std::vector<Case>{{"List", "map", "List.map"},
                                         {"List", "List.map", "List.map"},
                                         {"", "map", "map"},
                                         {"Data.List", "List.map", "Data.List.map"},
                                         {"M", ".", "M.."},
                                         {"", ".", "."}}) {
    SearchEntry e{c.name, c.module_path, SearchOrigin::Stdlib, "", true};
    EXPECT_EQ(Search::full_name(e), c.full) << c.module_path << " " << c.name;
  }
}

}  // namespace
}  // namespace zorv
