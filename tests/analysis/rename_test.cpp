// Occurrence keys, rename and references answers, and unused local definitions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analysis/analysis.h"
#include "analysis_fixture.h"

namespace zorv {
namespace {

using testing_analysis::parsed;
using testing_analysis::syntax;

// Finds the needle's occurrence number nth, counted from zero, and turns its byte offset into the
// UTF-16 position that rename takes. The needle must occur more than nth times: a missed search
// leaves npos, and a further step from npos would wrap round to offset 0 and start again.
std::string rename_at_text(const std::string& text, const std::string& needle, int nth = 0) {
  size_t at = text.find(needle);
  while (nth-- > 0) at = text.find(needle, at + 1);
  return Analysis::rename(syntax(), text, Analysis::utf16_of_byte(text, static_cast<int64_t>(at)));
}

TEST(AnalysisRename, LocalAnswersInUtf16) {
  const std::string plain = "f x = x + 1\n";
  // Position 6 is the use of x, not its binding at 2, yet both spans come back. Spans are
  // half-open, so [2,3] covers one character.
  const std::string answer = Analysis::rename(syntax(), plain, 6);
  EXPECT_EQ(answer, R"({"name":"x","kind":"local","spans":[[2,3],[6,7]]})");
  EXPECT_EQ(nlohmann::json::parse(answer)["spans"], nlohmann::json({{2, 3}, {6, 7}}));
  // After a comment holding é (two bytes, one unit): shifted by 6 characters, 7 bytes.
  const std::string accented = "-- é\nf x = x + 1\n";
  // The comment line takes 5 UTF-16 units, so the binding moves from 2 to 7 and the use from 6 to
  // 11. Counted in bytes the line is 6 long and the same spans would read 8 and 12.
  EXPECT_EQ(Analysis::rename(syntax(), accented, 11), R"({"name":"x","kind":"local","spans":[[7,8],[11,12]]})");
  EXPECT_EQ(Analysis::rename(syntax(), plain, 3), R"({"name":null})");               // a space
  EXPECT_EQ(rename_at_text("g xs = length xs\n", "length"), R"({"name":null})");  // not of this file
  EXPECT_EQ(rename_at_text("g = M.f 1\nf = 2\n", "f"), R"({"name":null})");       // qualified
}

TEST(AnalysisRename, KeysOfTheFile) {
  const std::string shapes = "data Shape = Circle Int | Square Int\narea (Circle r) = r\n";
  // The question is asked from the pattern in area (occurrence 1, at 43), and the answer still
  // begins with the declaration at 13.
  EXPECT_EQ(rename_at_text(shapes, "Circle", 1), R"({"name":"Circle","kind":"constructor","spans":[[13,19],[43,49]]})");
  EXPECT_EQ(rename_at_text(shapes, "Shape"), R"({"name":"Shape","kind":"type","spans":[[5,10]]})");
  EXPECT_EQ(rename_at_text(shapes, "area"), R"({"name":"area","kind":"global","spans":[[37,41]]})");
  // A continuation and a local operator have no key.
  EXPECT_EQ(rename_at_text("g e = handle e with\n  ask x -> resume x\n", "resume"), R"({"name":null})");
  EXPECT_EQ(rename_at_text("f x = x <+> x\n  where\n    a <+> b = a\n", "<+>"), R"({"name":null})");
  // A record's name used as its constructor shares the record's key.
  const std::string rec = "record Point\n  x : Int\n  y : Int\n\norigin : Point\norigin = Point { x = 0, y = 0 }\n";
  // The flag in a tagged span marks a definition: true for the record header at 7, false for the
  // signature's type at 43 and the construction at 58.
  auto refs = Analysis::references_global_kind(syntax(), rec, "Point", "type");
  EXPECT_EQ(refs, (std::vector<Analysis::Tagged_span>{{7, 12, true}, {43, 48, false}, {58, 63, false}}));
  // The kind has to match exactly. A near miss or an empty kind gives an empty span list, not an
  // error and not a match on the name alone.
  EXPECT_EQ(Analysis::rename_global_kind(syntax(), rec, "Point", "types"), R"({"spans":[]})");
  EXPECT_EQ(Analysis::rename_global_kind(syntax(), rec, "Point", ""), R"({"spans":[]})");
  EXPECT_EQ(Analysis::rename_global(syntax(), rec, "origin"), R"({"spans":[[34,40],[49,55]]})");
  EXPECT_EQ(Analysis::rename_global(syntax(), rec, "length"), R"({"spans":[]})");
  // An interface method is no top-level value; an implementation's equation shares the key
  // of a top-level value of the same name.
  const std::string ifc = "interface Sized a where\n  size : a -> Int\n";
  EXPECT_EQ(Analysis::global_key_of(parsed(ifc), "size", "global"), std::nullopt);
  const std::string impl = ifc + "size = 1\nimplementation Sized Int where\n  size n = n\n";
  // With a top-level size present, the interface's own signature at 26 is renamed along with the
  // value at 42 and the implementation's equation at 84.
  EXPECT_EQ(Analysis::rename_global(syntax(), impl, "size"), R"({"spans":[[26,30],[42,46],[84,88]]})");
  EXPECT_EQ(Analysis::rename_global_kind(syntax(), impl, "Sized", "class"), R"({"spans":[[10,15],[66,71]]})");
}

TEST(AnalysisRename, ReferencesOfAWhereFunction) {
  const std::string text = "f x = g x\n  where\n    g : Int -> Int\n    g y = y\n";
  // Offset 22 is the g of the local signature. The signature and the equation at 41 both count as
  // definitions, while the call at 6 comes first because spans follow text order.
  auto r = Analysis::references_at(syntax(), text, 22);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "g");
  EXPECT_EQ(r->kind, "local");
  EXPECT_EQ(r->spans, (std::vector<Analysis::Tagged_span>{{6, 7, false}, {22, 23, true}, {41, 42, true}}));
  EXPECT_FALSE(Analysis::references_at(syntax(), text, 1));
}

TEST(AnalysisRename, BatchConversionMatchesOneByOne) {
  // The literal is split before b because a hex escape would otherwise take b as a further digit.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b\xE2\x82";  // cut inside its last character
  std::vector<int64_t> bytes;
  // The range starts before the text and ends past it, so both conversions must also agree on
  // offsets out of bounds and inside a character.
  for (int64_t b = -1; b <= static_cast<int64_t>(text.size()) + 2; ++b) bytes.push_back(b);
  std::vector<int64_t> batch = Analysis::utf16_of_sorted_bytes(text, bytes);
  for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(batch[i], Analysis::utf16_of_byte(text, bytes[i])) << bytes[i];
  EXPECT_EQ(Analysis::spans_json(text, {}), "[]");
  // Bytes 0 to 10 hold characters of 1, 2, 3 and 4 bytes, the last being a surrogate pair, hence 5
  // units. The spans stay in the order given, though their starts are not sorted.
  EXPECT_EQ(Analysis::spans_json(text, {{1, 3}, {0, 10}}), "[[1,2],[0,5]]");
}

TEST(AnalysisUnused, Reports) {
  const std::string text =
      "f x = g x\n  where\n    g y = y + 1\n    h z = z\n    k = 42\n    go n = go (n - 1)\n"
      "a = let y = 1 in 2\nb = let y = y in 2\nc = let y = 1 in y\nd = \\q -> case 1 of\n  w -> 3\n"
      "e = let p = 1 in \\p -> p\ng = let r = 1 in case 2 of\n  r -> r\n";
  std::vector<std::string> got;
  // Flattens each report to name@span=rhs, with a dash for a missing part, so that one comparison
  // checks the names, the order and the source text under the spans.
  for (const auto& u : Analysis::unused_local_definitions(parsed(text))) {
    auto cut = [&](const Span& s) {
      return text.substr(static_cast<size_t>(s.start.offset), static_cast<size_t>(s.stop.offset - s.start.offset));
    };
    got.push_back((u.name ? *u.name : "-") + "@" + cut(u.span) + "=" + (u.rhs ? cut(*u.rhs) : "-"));
  }
  // A use inside the definition itself does not count (go, and y = y), nor does a use of an inner
  // binding of the same name (p, r). The unused parameter q is not reported. Definitions with
  // parameters, such as h, carry no right-hand side, while k does.
  EXPECT_EQ(got, (std::vector<std::string>{"h@h=-", "k@k=42", "go@go=-", "y@y=1", "y@y=y", "p@p=1", "r@r=1"}));
}

}  // namespace
}  // namespace zorv
