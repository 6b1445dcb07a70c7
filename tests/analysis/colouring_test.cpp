// Lexical roles, HTML highlighting, semantic roles, structure intervals and the colouring
// answer, compared as exact bytes and parsed as JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analysis/analysis.h"
#include "analysis_fixture.h"
#include "desugar/fixity.h"
#include "errors/catalog.h"

namespace zorv {
namespace {

using testing_analysis::parsed;
using testing_analysis::syntax;

// Pins down the colouring output at several levels: the complete JSON answer, the lexical roles
// and their HTML, the semantic role at a given offset, and the structure intervals. The JSON tests
// go through colour() and compare against this fixed opening, followed by the expected segments.
// expect_well_formed() then parses the same answer and checks that its pieces rebuild the text.
// The later tests call the separate passes directly on a parsed program, so a failure there points
// to one pass and not to the merged answer.
const std::string opening = "{\"schemes\":[\"structure\",\"kinds\",\"lexical\"],\"segments\":[";

// Runs the analysis with no user fixities and English messages, which the exact explanations below
// depend on. The nullopt is the place where a later test supplies a parsed text that differs from
// the shown one.
std::string colour(const std::string& text, const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  return Analysis::analyze(syntax(), Fixity::empty_env(), errors::Locale::En, "", text, std::nullopt, extra);
}

// The answer parses, and its segments give back the text exactly once, in order.
void expect_well_formed(const std::string& answer, const std::string& text) {
  // Malformed JSON makes parse throw, which fails the test before any field is read.
  nlohmann::json j = nlohmann::json::parse(answer);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["schemes"], nlohmann::json({"structure", "kinds", "lexical"}));
  std::string joined;
  for (const auto& seg : j["segments"]) {
    ASSERT_TRUE(seg.is_array());
    // Four fields are the minimum: the text and one role for each of the three schemes. An
    // explanation and the mark "strong" may follow, so the size is not checked for equality.
    ASSERT_GE(seg.size(), 4u);
    joined += seg[0].get<std::string>();
  }
  // A lost, doubled or reordered segment shows up here, even when its roles look right.
  EXPECT_EQ(joined, text);
}

TEST(AnalysisColouring, EdgeCasesAsExactJson) {
  struct Case {
    std::string text;
    std::string segments;  // between the opening and "]}"
  };
  // The raw strings use the delimiter J because the expected JSON contains a quoted closing
  // parenthesis, whose )" would end a plain raw string. After the text, each segment lists its
  // roles in the order structure, kinds, lexical, so double is a defname, a function and a
  // variable in turn.
  const Case cases[] = {
      {"", ""},
      {"   ", R"J(["   ","plain","plain","plain"])J"},
      {"double x = x + x\n",
       R"J(["double","defname","function","variable"],[" ","plain","plain","plain"],)J"
       R"J(["x","pattern","boundvar","variable"],[" ","plain","plain","plain"],)J"
       R"J(["=","syntax","operator","operator"],[" ","plain","plain","plain"],)J"
       R"J(["x","expression","boundvar","variable"],[" ","plain","plain","plain"],)J"
       R"J(["+","expression","operator","operator"],[" ","plain","plain","plain"],)J"
       R"J(["x","expression","boundvar","variable"],["\n","plain","plain","plain"])J"},
      {"data Box a = Box a\n",
       R"J(["data","syntax","keyword","keyword"],[" ","plain","plain","plain"],)J"
       R"J(["Box","typehead","type","constructor"],[" ","plain","plain","plain"],)J"
       R"J(["a","type","variable","variable"],[" ","plain","plain","plain"],)J"
       R"J(["=","syntax","operator","operator"],[" ","plain","plain","plain"],)J"
       R"J(["Box","expression","constructor","constructor"],[" ","plain","plain","plain"],)J"
       R"J(["a","type","typevar","variable"],["\n","plain","plain","plain"])J"},
      // An atomic pair carries "strong", a non-atomic one only its explanation.
      {"g = (x) + (f 1)\n",
       R"J(["g","defname","function","variable"],[" ","plain","plain","plain"],)J"
       R"J(["=","syntax","operator","operator"],[" ","plain","plain","plain"],)J"
       R"J(["(","expression","punctuation","punctuation","A simple value: the parentheses around it change nothing.","strong"],)J"
       R"J(["x","expression","function","variable"],)J"
       R"J([")","expression","punctuation","punctuation","A simple value: the parentheses around it change nothing.","strong"],)J"
       R"J([" ","plain","plain","plain"],["+","expression","operator","operator"],[" ","plain","plain","plain"],)J"
       R"J(["(","expression","punctuation","punctuation","Application binds tighter than '+': the parentheses are redundant."],)J"
       R"J(["f","expression","function","variable"],[" ","plain","plain","plain"],["1","expression","number","number"],)J"
       R"J([")","expression","punctuation","punctuation","Application binds tighter than '+': the parentheses are redundant."],)J"
       R"J(["\n","plain","plain","plain"])J"},
      // Private comment, heading, and a hole whose inside keeps its roles.
      {"--! secret\n#### Title\nf x = (?! x )\n",
       R"J(["--! secret","comment-private","comment-private","comment-private"],["\n","plain","plain","plain"],)J"
       R"J(["#### Title","heading3","heading3","heading3"],["\n","plain","plain","plain"],)J"
       R"J(["f","defname","function","variable"],[" ","plain","plain","plain"],)J"
       R"J(["x","pattern","boundvar","variable"],[" ","plain","plain","plain"],)J"
       R"J(["=","syntax","operator","operator"],[" ","plain","plain","plain"],)J"
       R"J(["(","hole","hole","hole","At this level, the parentheses don't enclose anything that needs them.","strong"],)J"
       R"J(["?!","hole","hole","hole"],[" ","plain","plain","plain"],["x","expression","boundvar","variable"],)J"
       R"J([" ","plain","plain","plain"],)J"
       R"J([")","hole","hole","hole","At this level, the parentheses don't enclose anything that needs them.","strong"],)J"
       R"J(["\n","plain","plain","plain"])J"},
      // A syntax error: every token still gets a segment.
      {"f x = = 1 )\n",
       R"J(["f","defname","function","variable"],[" ","plain","plain","plain"],)J"
       R"J(["x","pattern","boundvar","variable"],[" ","plain","plain","plain"],)J"
       R"J(["=","syntax","operator","operator"],[" ","plain","plain","plain"],)J"
       R"J(["=","expression","operator","operator"],[" ","plain","plain","plain"],)J"
       R"J(["1","expression","number","number"],[" ","plain","plain","plain"],)J"
       R"J([")","syntax","punctuation","punctuation"],["\n","plain","plain","plain"])J"},
  };
  for (const Case& c : cases) {
    const std::string answer = colour(c.text);
    // The segments are wrapped in the opening and the closing brackets, so the empty text must
    // give an empty array and not a missing field.
    EXPECT_EQ(answer, opening + c.segments + "]}") << c.text;
    expect_well_formed(answer, c.text);
  }
}

TEST(AnalysisColouring, ExtraFieldsCloseTheObject) {
  const std::string answer = colour("x\n", {{"version", "2"}});
  // The tail ],"version":2} is 14 characters long. The value 2 appears without quotes, so an extra
  // field is inserted as raw JSON and the next line can read it back as a number.
  EXPECT_EQ(answer.substr(answer.size() - 14), "],\"version\":2}");
  EXPECT_EQ(nlohmann::json::parse(answer)["version"], 2);
}

TEST(AnalysisColouring, EscapedTextAndSpecRegions) {
  // The source holds a backslash escape and escaped quotes, so it is escaped once more in the
  // answer; parsing must undo exactly that layer.
  const std::string text = "s = \"a\\tb\\\"\"\n";
  expect_well_formed(colour(text), text);
  // Where the parsed text differs from the shown one, the structure role is the lexical one.
  const std::string shown = "f = 1\ng = 2\n";
  // Five spaces replace g = 2, so both texts have the same length and offsets in one hold for the
  // other.
  const std::string blank = "f = 1\n     \n";
  const std::string answer =
      Analysis::analyze(syntax(), Fixity::empty_env(), errors::Locale::En, "", shown, blank);
  // The parser never sees g, so the first role is the lexical variable and not defname. The
  // lexical roles still come from the shown text.
  EXPECT_NE(answer.find(R"J(["g","variable","variable","variable"])J"), std::string::npos) << answer;
}

TEST(AnalysisColouring, TooDeepFallsBackToLexicalRoles) {
  // Deep enough to get past what the parser will nest. The roles are not compared; what must hold
  // is that the answer is valid JSON and covers the whole text.
  const int depth = 100000;
  const std::string text = "f = " + std::string(depth, '(') + "x" + std::string(depth, ')') + "\n";
  const std::string answer = colour(text);
  expect_well_formed(answer, text);
}

TEST(AnalysisLexical, RolesAndHtml) {
  EXPECT_EQ(Analysis::highlight_html(syntax(), ""), "");
  // Spaces, newlines and the comment are copied without a span, while T gets the constructor class
  // from its capital letter alone, as nothing has been parsed.
  EXPECT_EQ(Analysis::highlight_html(syntax(), "s = \"<a\" -- note\nT\n"),
            "<span class=\"t-variable\">s</span> <span class=\"t-operator\">=</span> "
            "<span class=\"t-string\">&quot;&lt;a&quot;</span> -- note\n<span class=\"t-constructor\">T</span>\n");
  // The apostrophe stays as it is, unlike the double quote.
  EXPECT_EQ(Analysis::html_escape("a&'\"<>"), "a&amp;'&quot;&lt;&gt;");
  // The x inside the interpolated part must be highlighted as code and not be swallowed by the
  // string around it.
  const std::string interp = Analysis::highlight_html(syntax(), "s = \"a\\{x}b\"\n");
  EXPECT_NE(interp.find("<span class=\"t-variable\">x</span>"), std::string::npos) << interp;
  // Layout tokens have no role, which is told apart from an empty role by nullopt.
  EXPECT_EQ(Analysis::lexical_role(TokenKind{TokenKind::Newline{}}), std::nullopt);
  EXPECT_EQ(Analysis::lexical_role(TokenKind{TokenKind::Delim{"("}}), "punctuation");
}

// The semantic role at the n-th occurrence of `needle` in the text.
std::string role_at(const std::string& text, const std::string& needle, int nth = 0) {
  // The needle must occur at least nth + 1 times. Each further search starts one byte after the
  // last hit, so nth 1 finds the second occurrence.
  size_t at = text.find(needle);
  while (nth-- > 0) at = text.find(needle, at + 1);
  // Roles are keyed by the byte offset where a token starts, so a needle may run past its token:
  // "y -> y" picks out the y of the pattern.
  Analysis::Role_table roles = Analysis::semantic_roles(parsed(text));
  auto it = roles.find(static_cast<int64_t>(at));
  // A dash stands for "no role", so tests can expect its absence with the same comparison.
  return it == roles.end() ? "-" : std::string(it->second);
}

TEST(AnalysisSemanticRoles, NamesBindersAndTypes) {
  const std::string eq = "f x = length x\n";
  EXPECT_EQ(role_at(eq, "f"), "function");
  EXPECT_EQ(role_at(eq, "x"), "boundvar");
  EXPECT_EQ(role_at(eq, "length"), "function");
  // The first x is the parameter and this one its use; both must get the same role.
  EXPECT_EQ(role_at(eq, "x", 1), "boundvar");
  // A where name used before its definition is written.
  const std::string wh = "f = helper\n  where\n    helper = 1\n";
  // The first occurrence is the use on the opening line, ahead of the definition, so the where
  // names must be in scope before the body is walked.
  EXPECT_EQ(role_at(wh, "helper"), "boundvar");
  // A do-bound name: no role where bound, bound afterwards.
  const std::string d = "f = do\n  v <- get\n  pure v\n";
  EXPECT_EQ(role_at(d, "v"), "-");
  EXPECT_EQ(role_at(d, "v", 1), "boundvar");
  const std::string c = "f m = case m of\n  Just y -> y\n";
  EXPECT_EQ(role_at(c, "Just"), "constructor");
  EXPECT_EQ(role_at(c, "y -> y"), "boundvar");
  const std::string sig = "g : Eq a => a -> Bool\n";
  // The class name in a constraint gets no semantic role, while the type variable after the arrow
  // does.
  EXPECT_EQ(role_at(sig, "Eq"), "-");
  // The needle includes the arrow to skip the a of the constraint, which is followed by =>
  // instead.
  EXPECT_EQ(role_at(sig, "a -> "), "typevar");
  EXPECT_EQ(role_at(sig, "Bool"), "type");
  // The qualified name is looked up at its first letter, M, and answers function where the bare
  // Just in the pattern above is a constructor.
  EXPECT_EQ(role_at("h = M.Just\n", "M.Just"), "function");
}

TEST(AnalysisStructure, IntervalsLastFirstAndMarks) {
  const std::string text = "f a b = a\ng : Int\ng = 1\n";
  Analysis::Structure s = Analysis::structure_intervals(parsed(text));
  // Must be an ASSERT: the lines below index back from the end, and a shorter vector would be read
  // out of bounds.
  ASSERT_GE(s.intervals.size(), 4u);
  // The entry interval comes first; then g's, then f's body, b, a.
  const size_t n = s.intervals.size();
  // Read from the back, the list gives a at offset 2, b at offset 4 and then the body, which shows
  // that later parts of an equation are added before earlier ones.
  EXPECT_EQ(s.intervals[n - 1].kind, "pattern");
  EXPECT_EQ(s.intervals[n - 1].start, 2);
  EXPECT_EQ(s.intervals[n - 2].start, 4);
  EXPECT_EQ(s.intervals[n - 3].kind, "expression");
  EXPECT_EQ(s.marks.at(0), "defname");
  // Offset 10 is the g of the signature and 18 the g of its equation; each is marked in its own
  // right.
  EXPECT_EQ(s.marks.at(10), "defname");
  EXPECT_EQ(s.marks.at(18), "defname");
  // A where equation gets no defname and no pattern interval; its case arm does.
  const std::string wh = "f = g 1\n  where\n    g n = case n of\n      0 -> 1\n";
  Analysis::Structure w = Analysis::structure_intervals(parsed(wh));
  // The single mark belongs to f, the one name defined at top level.
  EXPECT_EQ(w.marks.size(), 1u);
  int inner = 0, patterns = 0;
  for (const auto& iv : w.intervals) {
    // The comparison adds 0 or 1, so both kinds are counted in one pass.
    inner += iv.kind == "innerpattern";
    patterns += iv.kind == "pattern";
  }
  // The one inner pattern is the 0 of the case arm; the parameter n of the where equation adds
  // nothing to either count.
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(patterns, 0);
  // pub and data with their spaces take nine bytes, so the head T is at offset 9 and not at the
  // start of the declaration.
  EXPECT_EQ(Analysis::type_head_offsets(parsed("pub data T = A\n")), std::vector<int64_t>{9});
}

}  // namespace
}  // namespace zorv
