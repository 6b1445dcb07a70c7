// Line tools, the symbol index, the outline and the symbol answers with name resolution.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analysis/analysis.h"
#include "analysis_fixture.h"

namespace zorv {
namespace {

using testing_analysis::syntax;

TEST(AnalysisLineTools, StripVisibility) {
  // One keyword goes, together with the one space after it: the indentation before it stays, a
  // second space stays, and so does a second keyword. A tab does not count as the separator, and a
  // lone pub is left as it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pub f = 1", "f = 1"},       {"  export g", "  g"},          {"private\tx", "private\tx"},
      {"pub", "pub"},               {"publish = 3", "publish = 3"}, {"pub  f", " f"},
      {"pub export f = 1", "export f = 1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Analysis::strip_visibility(in), out) << in;
}

TEST(AnalysisLineTools, DropTypeLevelDeclarations) {
  using Lines = std::vector<std::string>;
  // The blank line before the indented deriving goes with the declaration, since the declaration
  // continues after it. The blank line before f = 1 is followed by unindented text, so it
  // survives.
  EXPECT_EQ(Analysis::drop_type_level_decls(nullptr, {"data T = A", "  | B", "", "  deriving Show", "", "f = 1"}),
            (Lines{"", "f = 1"}));
  // The last line alone; blank lines after it stay; a blank-only indented line goes.
  EXPECT_EQ(Analysis::drop_type_level_decls(nullptr, {"f = 1", "type N = Int"}), (Lines{"f = 1"}));
  EXPECT_EQ(Analysis::drop_type_level_decls(nullptr, {"type N = Int", "", ""}), (Lines{"", ""}));
  EXPECT_EQ(Analysis::drop_type_level_decls(nullptr, {"type N = Int", "  ", "g = 2"}), (Lines{"g = 2"}));
  // Kept: a `pub` line, an indented declaration; removed: fixity and notation lines.
  EXPECT_EQ(Analysis::drop_type_level_decls(nullptr, {"pub data T = A", "h = let", "  data U = B"}),
            (Lines{"pub data T = A", "h = let", "  data U = B"}));
  EXPECT_EQ(Analysis::drop_type_level_decls(nullptr, {"infixl 6 +++", "x = 1"}), (Lines{"x = 1"}));
  // After a reset the default syntax is loaded again.
  Analysis::reset_default_syntax();
  EXPECT_NE(Analysis::default_syntax(), nullptr);
}

TEST(AnalysisSymbolIndex, DeclarationsAndDocs) {
  const std::string text =
      "-- | Adds two numbers.\n"
      "add : Int -> Int -> Int\n"
      "add x y = x + y\n"
      "add : Int -> Int\n"
      "-- | Lost doc.\n"
      "\n"
      "pub data Shape = Circle Float | Rect Float Float\n"
      "  | Tri Float\n"
      "data Pair a = a :*: a\n"
      "-- | Ordering.\n"
      "interface Eq a => Ord a where\n"
      "  cmp : a -> a -> Int\n"
      "namespace Geo\n"
      "  area : Shape -> Float\n"
      "area = 1\n"
      "type  Name = String\n"
      "type Nom = String\n"
      "Circle = 3\n"
      "sub x = x\n";
  const Analysis::SymbolIndex idx = Analysis::symbol_index(nullptr, text);
  // Shows a missing signature as a dash. A name that is not in the index makes at() throw, which
  // fails the test instead of passing as a dash.
  auto sig = [&](const std::string& n) { return idx.at(n).signature.value_or("-"); };
  // The second signature replaces the first; the doc is read over the first one.
  EXPECT_EQ(sig("add"), "add : Int -> Int");
  EXPECT_EQ(idx.at("add").line, 4);
  // Constructors on the declaration's own line share its line number and its whole text as
  // signature, with pub stripped. The alternative on the next line is not part of that text.
  for (const char* n : {"Shape", "Circle", "Rect"}) {
    EXPECT_EQ(sig(n), "data Shape = Circle Float | Rect Float Float") << n;
    EXPECT_EQ(idx.at(n).line, 7) << n;
    EXPECT_EQ(idx.at(n).doc, "") << n;  // a blank line drops the doc
  }
  // A constructor found on a continuation line gets its own alternative as signature, without the
  // leading bar.
  EXPECT_EQ(sig("Tri"), "Tri Float");
  EXPECT_EQ(sig(":*:"), "data Pair a = a :*: a");
  EXPECT_EQ(sig("Ord"), "interface Eq a => Ord a where");
  // The method has no doc comment of its own and takes the interface's. The check on the next line
  // keeps two empty docs from passing as equal.
  EXPECT_EQ(idx.at("cmp").doc, idx.at("Ord").doc);
  EXPECT_FALSE(idx.at("Ord").doc.empty());
  // An indented name under a namespace is stored with the namespace as prefix, so it does not
  // collide with the later top-level area.
  EXPECT_EQ(sig("Geo.area"), "area : Shape -> Float");
  EXPECT_EQ(sig("area"), "-");  // after the namespace: a plain equation
  // Two spaces after type keep Name out of the index, whereas Nom on the following line, written
  // with one space, gets in.
  EXPECT_EQ(idx.count("Name"), 0u);
  EXPECT_EQ(sig("Nom"), "type Nom = String");
  EXPECT_EQ(idx.at("Circle").line, 7);  // an equation never replaces
  EXPECT_EQ(idx.at("sub").line, 19);

  EXPECT_EQ(Analysis::symbol_index(nullptr, "-- | Doc.\nf : Int\n").at("f").doc, "Doc.");
  EXPECT_EQ(Analysis::symbol_index(nullptr, "-- | Doc.\n\nf : Int\n").at("f").doc, "");
}

TEST(AnalysisSymbolIndex, LineHelpers) {
  // The first part of the pair is the type's name, the second its constructors. An infix
  // alternative yields its operator, and the empty and the lower-case alternatives yield nothing.
  EXPECT_EQ(Analysis::data_names("data T a = A a | b :+: b | | lower"),
            (std::pair<std::optional<std::string>, std::vector<std::string>>{"T", {"A", ":+:"}}));
  EXPECT_EQ(Analysis::data_names("data").first, std::nullopt);
  EXPECT_EQ(Analysis::interface_class_name("interface Show a where"), "Show");
  // The class name is read after the context arrow, so neither Eq nor Show from the parenthesised
  // constraints is taken for it.
  EXPECT_EQ(Analysis::interface_class_name("interface (Eq a, Show a) => Ord a where"), "Ord");
  EXPECT_EQ(Analysis::interface_class_name("interface where"), std::nullopt);
  EXPECT_TRUE(Analysis::is_op_token(".:"));
  EXPECT_FALSE(Analysis::is_op_token("a+"));
  EXPECT_FALSE(Analysis::is_op_token(""));
}

// Prints the symbol tree one symbol a line: two spaces of indent for each level, then kind, name,
// full range, selection range and, where there is one, the detail in brackets. The lambda is held
// in a std::function because it has to call itself for the children.
std::string outline(const std::string& text) {
  std::string out;
  std::function<void(const std::vector<Analysis::DocumentSymbol>&, int)> put =
      [&](const std::vector<Analysis::DocumentSymbol>& ss, int depth) {
        for (const auto& s : ss) {
          out += std::string(static_cast<size_t>(2 * depth), ' ') + std::string(s.kind) + " " + s.name + " " +
                 std::to_string(s.range.first) + "-" + std::to_string(s.range.second) + " " +
                 std::to_string(s.selection.first) + "-" + std::to_string(s.selection.second) +
                 (s.detail ? " [" + *s.detail + "]" : "") + "\n";
          put(s.children, depth + 1);
        }
      };
  put(Analysis::document_symbols(syntax(), text), 0);
  return out;
}

TEST(AnalysisDocumentSymbols, ValuesMergeByName) {
  // One symbol covers the signature and both equations: 22 and 20 characters for the first two
  // lines and 23 for the last, ending at 65 without the final newline. The selection stays on the
  // first occurrence of the name.
  EXPECT_EQ(outline("area : Shape -> Float\narea (Circle r) = r\narea (Rect w h) = w * h\n"),
            "function area 0-65 0-4 [area : Shape -> Float]\n");
  // An equation with a parameter is enough to make the merged symbol a function, even though the
  // first equation of x has none.
  EXPECT_EQ(outline("pi : Float\npi = 3.14\nx = 1\nx y = y\n"),
            "constant pi 0-20 0-2 [pi : Float]\nfunction x 21-34 21-22\n");
  // With a signature alone, the arrow decides: parentheses around Int leave val a constant, and a
  // leading forall does not hide the arrow of f.
  EXPECT_EQ(outline("twice : (a -> a) -> a -> a\nval : (Int)\nf : forall a. a -> a\n"),
            "function twice 0-26 0-5 [twice : (a -> a) -> a -> a]\nconstant val 27-38 27-30 [val : (Int)]\n"
            "function f 39-59 39-40 [f : forall a. a -> a]\n");
}

TEST(AnalysisDocumentSymbols, TypesAndMembers) {
  EXPECT_EQ(outline("data S = A | B Int | C\nrecord P = { x : Int, y : Int }\n"),
            "type S 0-22 5-6\n  constructor A 9-10 9-10\n  constructor B 13-14 13-14\n  constructor C 21-22 21-22\n"
            "record P 23-54 30-31\n  field x 36-37 36-37\n  field y 45-46 45-46\n");
  // The range of q starts after pub, at 4. The namespace and its inner value give no symbol, and
  // the interface that follows starts at 36.
  EXPECT_EQ(outline("pub q = 1\nnamespace Geo\n  inner = 1\ninterface Sh a where\n  sh : a -> String\n"),
            "constant q 4-9 4-5\ninterface Sh 36-75 46-48\n  method sh 59-75 59-61 [sh : a -> String]\n");
  // The returned function maps an offset to the range of the definition round it. The end counts
  // as inside, so 5 still belongs to the first definition, while 6, the blank line, belongs to
  // none.
  const auto lookup = Analysis::definitions_of(syntax(), "a = 1\n\nb x = x\n");
  EXPECT_EQ(lookup(5), (std::pair<int64_t, int64_t>{0, 5}));
  EXPECT_EQ(lookup(6), std::nullopt);
  EXPECT_EQ(lookup(9), (std::pair<int64_t, int64_t>{7, 14}));
}

// A generated record of 200,000 fields: each field's name is found in one pass over the
// record's tokens, not by a scan from the record's start per field (minutes at this size).
// As before, a field named like the record's parameter is placed at the parameter, the first
// token of the declaration spelling it.
TEST(AnalysisDocumentSymbols, HugeRecordsAndEffectsFindTheirNamesInOnePass) {
  const int fields = 200000;
  std::string text = "record Big a = { ";
  for (int i = 0; i < fields; ++i) text += (i ? ", f" : "f") + std::to_string(i) + " : Int";
  text += " }\n";
  const std::vector<Analysis::DocumentSymbol> symbols = Analysis::document_symbols(syntax(), text);
  ASSERT_EQ(symbols.size(), 1u);
  ASSERT_EQ(symbols[0].children.size(), size_t(fields));
  const std::string last = "f" + std::to_string(fields - 1);
  // Field names are all distinct and the last one is followed by its type, so searching from the
  // end gives its true position without relying on the code under test.
  const int64_t at = static_cast<int64_t>(text.rfind(last + " : Int"));
  EXPECT_EQ(symbols[0].children.back().selection, (std::pair<int64_t, int64_t>{at, at + int64_t(last.size())}));
  // The operation b of the effect is placed at 49 in its own declaration, not at the record field
  // b at 22. The search for a name must therefore start afresh with each declaration.
  EXPECT_EQ(outline("record R a = { a : a, b : Int }\neffect E where\n  b : Int -> Unit\n"),
            "record R 0-31 7-8\n  field a 9-10 9-10\n  field b 22-23 22-23\n"
            "effect E 32-64 39-40\n  operation b 49-50 49-50\n");
}

Analysis::SymbolInfo info(std::optional<std::string> sig, std::string doc, int32_t line) {
  return Analysis::SymbolInfo{std::move(sig), std::move(doc), line};
}

TEST(AnalysisSymbolAnswers, JsonForms) {
  // The forms are compared as text, so the order of the keys is fixed too, a missing signature
  // must be null and not an empty string, and quotes and newlines in the doc must be escaped.
  EXPECT_EQ(Analysis::sym_json(nullptr, "file", "f", info(std::nullopt, "a \"q\"\nb", 3)),
            R"({"kind":"file","name":"f","signature":null,"doc":"a \"q\"\nb","line":3})");
  EXPECT_EQ(Analysis::lib_json(nullptr, "g.zorv", "Data.G", "n", info("n : Int", "", 2)),
            R"({"kind":"lib","file":"g.zorv","module":"Data.G","name":"n","signature":"n : Int","doc":"","line":2})");
  EXPECT_EQ(Analysis::project_json("p.zorv", "m", info(std::nullopt, "", 1)),
            R"({"kind":"project","file":"p.zorv","name":"m","signature":null,"doc":"","line":1})");
  EXPECT_EQ(Analysis::unknown_json("x\"y"), R"({"kind":"unknown","name":"x\"y"})");
  EXPECT_EQ(Analysis::local_hover_json("v", 4), R"({"kind":"local","name":"v","line":4})");
  // The shadowed answers are already JSON and are put into the array as they are, not quoted as
  // strings. With no shadows the answer is returned without the extra key.
  EXPECT_EQ(Analysis::with_shadows(Analysis::local_def_json("v", 4), {"{}", "[]"}),
            R"({"kind":"local","name":"v","signature":null,"doc":"","line":4,"shadows":[{},[]]})");
  EXPECT_EQ(Analysis::with_shadows("{}", {}), "{}");
  EXPECT_EQ(Analysis::primitive_json("Int", *Analysis::primitive_note("Int")),
            R"({"kind":"primitive","name":"Int","signature":"Int","doc":"Built-in: arbitrary-precision integers.","line":0})");
  EXPECT_EQ(Analysis::primitive_note("Integer"), std::nullopt);
  // The override answers to both the plain and the qualified name, so the checks below show which
  // kinds consult it, not which spelling they pass. Prelude and library docs are replaced; a
  // symbol of the open file keeps its own doc.
  const Analysis::DocOverride over = [](std::string_view n) -> std::optional<std::string> {
    return n == "f" || n == "M.f" ? std::optional<std::string>("new") : std::nullopt;
  };
  EXPECT_EQ(nlohmann::json::parse(Analysis::sym_json(&over, "prelude", "f", info(std::nullopt, "old", 1)))["doc"], "new");
  EXPECT_EQ(nlohmann::json::parse(Analysis::sym_json(&over, "file", "f", info(std::nullopt, "old", 1)))["doc"], "old");
  EXPECT_EQ(nlohmann::json::parse(Analysis::lib_json(&over, "", "M", "f", info(std::nullopt, "old", 1)))["doc"], "new");
}

TEST(AnalysisSymbolAnswers, RankingAndFiles) {
  Analysis::SymbolIndex prelude;
  for (const char* k : {"Data.length", "String.length", "List.length", "length2", "Maybe.lengthy"})
    prelude[k] = info(std::nullopt, "", 1);
  std::vector<std::string> keys;
  // Only keys whose last component is exactly length qualify, which leaves out length2 and
  // Maybe.lengthy. The order comes from the rank of the namespace and not from the alphabet, which
  // would put Data first.
  for (const auto& c : Analysis::namespaced_candidates(prelude, "length")) keys.push_back(c.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"List.length", "String.length", "Data.length"}));
  EXPECT_EQ(Analysis::ns_rank("map"), 9);
  EXPECT_EQ(Analysis::ns_rank("Either.x"), 4);
  EXPECT_EQ(Analysis::prelude_entries(nullptr, prelude, "length").size(), 3u);

  // Indented imports count. An as with nothing after it leaves the alias empty but keeps the
  // import, and an import without a module is dropped, so four lines give three entries.
  const auto imports = Analysis::imports_of("import Data.Graph as G\nimport Data.Set\n  import Data.Map as\nimport\n");
  ASSERT_EQ(imports.size(), 3u);
  EXPECT_EQ(imports[0].module, "Data.Graph");
  EXPECT_EQ(imports[0].alias, "G");
  EXPECT_EQ(imports[1].alias, std::nullopt);
  EXPECT_EQ(imports[2].module, "Data.Map");
  EXPECT_EQ(imports[2].alias, std::nullopt);
  EXPECT_EQ(Analysis::module_name_of("-- x\n  module Geo.Shape where\n"), "Geo.Shape");
  // The extension goes and slashes become dots, but no source root is removed, so src stays the
  // first component.
  EXPECT_EQ(Analysis::module_of_path("src/Geo/Shape.zorv"), "src.Geo.Shape");
  EXPECT_EQ(Analysis::line_of_byte("a\nb\nc", 2), 2);
  // An offset past the end is answered with the last line.
  EXPECT_EQ(Analysis::line_of_byte("a\nb\nc", 99), 3);
}

TEST(AnalysisSymbolAnswers, LibraryResolution) {
  Analysis::SymbolIndex graph;
  graph["neighbours"] = info("neighbours : Graph -> List Node", "", 3);
  // This key carries a namespace equal to the last component of the module, the case checked
  // further down through Data.Graph.edge.
  graph["Graph.edge"] = info(std::nullopt, "", 7);
  const std::vector<Analysis::LibraryIndex> libs = {{"Data.Graph", "lib/Data/Graph.zorv", graph}};
  const auto imports = Analysis::imports_of("import Data.Graph as G\n");
  // With the import in force, the alias, the last component of the module and the full module name
  // all lead to the same entry, and the answer gives the plain name, not the spelling asked for.
  for (const char* n : {"G.neighbours", "Graph.neighbours", "Data.Graph.neighbours"}) {
    const auto a = Analysis::lib_resolve(nullptr, libs, imports, n);
    ASSERT_TRUE(a) << n;
    const auto j = nlohmann::json::parse(*a);
    EXPECT_EQ(j["module"], "Data.Graph") << n;
    EXPECT_EQ(j["name"], "neighbours") << n;
    EXPECT_EQ(j["line"], 3) << n;
  }
  // Without imports only the full module name resolves; the short form needs the import.
  EXPECT_TRUE(Analysis::lib_resolve(nullptr, libs, {}, "Data.Graph.neighbours"));
  EXPECT_FALSE(Analysis::lib_resolve(nullptr, libs, {}, "Graph.neighbours"));
  // The edge function is stored under Graph.edge, yet the module name followed by edge finds it.
  // The answer keeps the stored key as its name.
  EXPECT_EQ(nlohmann::json::parse(*Analysis::lib_resolve(nullptr, libs, {}, "Data.Graph.edge"))["name"], "Graph.edge");
  EXPECT_TRUE(Analysis::lib_resolve(nullptr, libs, imports, "neighbours"));
  EXPECT_FALSE(Analysis::lib_resolve(nullptr, {}, imports, "neighbours"));
  Analysis::SymbolIndex prelude;
  prelude["map"] = info(std::nullopt, "", 1);
  EXPECT_EQ(nlohmann::json::parse(*Analysis::def_of_resolved(nullptr, prelude, libs, "map"))["kind"], "prelude");
  EXPECT_EQ(nlohmann::json::parse(*Analysis::def_of_resolved(nullptr, prelude, libs, "Data.Graph.neighbours"))["kind"],
            "lib");
}

TEST(AnalysisSymbolAnswers, QualifiedNameUnderCursor) {
  const std::string text = "x = List.map f\ny = List .map\n";
  auto toks = Analysis::parse_for_rename(syntax(), text)->tokens;
  using Q = std::optional<std::pair<std::string, int>>;
  // Positions on either component and on the dot between them all give the whole name, and the
  // number counts its components.
  for (int64_t p : {4, 8, 9, 11}) EXPECT_EQ(Analysis::qualified_name_at(toks, text, p), (Q{{"List.map", 2}})) << p;
  // A space before the dot breaks the chain. On List (19) and on the dot (24) the answer is List
  // alone, and on map (26) it is map alone.
  EXPECT_EQ(Analysis::qualified_name_at(toks, text, 19), (Q{{"List", 1}}));
  EXPECT_EQ(Analysis::qualified_name_at(toks, text, 24), (Q{{"List", 1}}));
  EXPECT_EQ(Analysis::qualified_name_at(toks, text, 26), (Q{{"map", 1}}));
  EXPECT_EQ(Analysis::qualified_name_at(toks, text, 2), std::nullopt);
}

}  // namespace
}  // namespace zorv
