// The relation checker on hand-made views: places through the offset image, slots through
// the translation, type differences judged by the compiler, suggestions rebuilt.
#include "metamorph/meta_check.h"

#include <gtest/gtest.h>

#include "loader/prelude_load.h"

namespace zorv {
// Named, not anonymous: the folder's tests are compiled together.
namespace meta_check_test {

using namespace Meta_variant;
using Metamorph::DiagnosticView;

// Built once on the first call and then shared: judge passes it to every check, and loading the
// Prelude for each table row would be wasteful.
const CompileEnv& env() {
  static const CompileEnv loaded = [] {
    auto catalog = errors::Catalog::load(errors::Locale::En);
    return Cli::load_env(catalog.value(), {});
  }();
  return loaded;
}

// The line is fixed at 1 and the column equals the offset, even for spans that fall on a text's
// second line. Only the offsets of these spans are meaningful.
Span at(int64_t start, int64_t stop) {
  Span s;
  s.file = Sym("c.zorv");
  s.start = Position{int32_t(start), 1, static_cast<int32_t>(start)};
  s.stop = Position{int32_t(stop), 1, static_cast<int32_t>(stop)};
  return s;
}

// Secondaries and suggestions start empty; the tests that need them add them afterwards.
DiagnosticView view(std::string key, Span primary, Slots slots = {}) {
  DiagnosticView v;
  v.key = std::move(key);
  v.primary = primary;
  v.slots = std::move(slots);
  return v;
}

// The three outcomes get distinct prefixes. Anything that is neither Holds nor OrderDependent must
// be Broken, otherwise std::get throws.
std::string verdict(const RelationOutcome& o) {
  if (std::holds_alternative<Holds>(o)) return "TIENT";
  if (const auto* x = std::get_if<OrderDependent>(&o)) return "ORDRE " + x->detail;
  return "CASSE " + std::get<Broken>(o).detail;
}

// Offsets used below: "f" is [0, 1), "a" is [2, 3), "bb" is [4, 6), and the second line starts at
// 7.
const std::string text = "f a bb\nxyz = 1\n";

// Both texts default to the same string, so excerpts in messages about the variant are cut from
// the unswapped text unless a test passes its own. That is why a span at [5, 6) is shown as «b».
std::string judge(const MetaVariant& v, const Views& base, const Views& variant, MetaRelation r,
                  const std::string& base_text = text, const std::string& variant_text = text) {
  return verdict(check(env(), "c.zorv", base_text, variant_text, base, variant, v, r));
}

TEST(MetaCheck, CountsKeysAndPlaces) {
  MetaVariant plain;
  // "f a bb" -> "f bb a": [2, 6) replaced by "bb a", carrying "a" and "bb" along.
  MetaVariant swapped;
  // Each carried piece gives its base range, then its offset inside the replacement. "a" at [2, 3)
  // lands 3 into "bb a", so at 2 + 3 = 5, and its image is [5, 6); "bb" at [4, 6) lands at offset
  // 0, so its image is [2, 4).
  swapped.edits = {{{2, 6, "bb a"}, {{2, 3, 3}, {4, 6, 0}}}};
  const Views none;
  const Views ab{view("A.x.full", at(0, 1)), view("B.y.full", at(2, 3))};
  // The same two keys as in the base list but in reverse order, with the second primary moved to
  // where the swap puts "a". It agrees by place only under the swapped variant.
  const Views ba{view("B.y.full", at(5, 6)), view("A.x.full", at(0, 1))};
  const Views aa{view("A.x.full", at(0, 1)), view("A.x.full", at(0, 1))};
  struct Case {
    const MetaVariant& v;
    Views base, variant;
    MetaRelation r;
    std::string expected;
  };
  const Case cases[] = {
      {plain, none, none, MetaRelation::RT, "TIENT"},
      {plain, none, none, MetaRelation::RU, "TIENT"},
      {plain, ab, none, MetaRelation::RN, "CASSE 2 diagnostic(s) contre 0"},
      {plain, ab, ba, MetaRelation::RK, "TIENT"},  // sorted before comparing
      {plain, ab, aa, MetaRelation::RK, "CASSE clés A.x.full,B.y.full contre A.x.full,A.x.full"},
      // The primary on "a" moved with it to offset 5.
      {swapped, ab, ba, MetaRelation::RS, "TIENT"},
      {plain, ab, ba, MetaRelation::RS,
       "CASSE primaire(s) sans image : B.y.full«a» ; variante : B.y.full«b» A.x.full«f»"},
      {swapped, ab, ba, MetaRelation::RSigma, "TIENT"},
      {plain, ab, none, MetaRelation::RT, "CASSE diagnostic de base sans homologue"},
      {plain, ab, none, MetaRelation::RL, "CASSE diagnostic de base sans homologue"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(judge(c.v, c.base, c.variant, c.r), c.expected) << relation_name(c.r);
}

// Both diagnostics point to the same places and differ only in the label of the secondary. RS2
// therefore reports the base one as without an image and the variant one as extra, printing "?"
// for the absent label.
TEST(MetaCheck, SecondariesBothWays) {
  MetaVariant plain;
  DiagnosticView b = view("A.x.full", at(0, 1));
  b.secondaries.emplace_back(at(2, 3), std::string("because"), Slots{});
  DiagnosticView w = view("A.x.full", at(0, 1));
  w.secondaries.emplace_back(at(2, 3), std::nullopt, Slots{});
  EXPECT_EQ(judge(plain, {b}, {w}, MetaRelation::RS2),
            "CASSE secondaire(s) sans image : A.x.full«a»[because] ; en trop : A.x.full«a»[?]");
  EXPECT_EQ(judge(plain, {b}, {w}, MetaRelation::RSigma), "TIENT");  // labels ignored
}

TEST(MetaCheck, SlotsThroughTheTranslation) {
  MetaVariant t1p;
  // The pair maps ordinal 1 in the base to 2 in the variant. It applies here because the primary,
  // [0, 6), coincides with the permuted call listed below.
  t1p.translation.ordinals = std::make_pair(int64_t(1), int64_t(2));
  t1p.translation.exchange = true;
  t1p.translation.permuted_calls = {at(0, 6)};
  MetaVariant plain;
  MetaVariant renamed;
  renamed.translation.renaming = {{"xs", "mv1"}};
  MetaVariant as_pattern;
  as_pattern.translation.inserted = {"mv1@"};
  struct Case {
    std::string name;
    // Variants are held by reference, so they must be declared before the table and outlive it.
    const MetaVariant& v;
    Slots base, variant;
    std::string expected;
  };
  const Case cases[] = {
      {"ordinal on a permuted call", t1p, {{"n", "1"}, {"callee", "f"}}, {{"n", "2"}, {"callee", "f"}}, "TIENT"},
      {"expected and got exchanged", t1p, {{"expected", "Int"}, {"got", "Bool"}},
       {{"expected", "Bool"}, {"got", "Int"}}, "TIENT"},
      {"renamed identifier, whole words only", renamed, {{"name", "xs ++ xss"}}, {{"name", "mv1 ++ xss"}}, "TIENT"},
      {"inserted text stripped", as_pattern, {{"pat", "(x :: _)"}}, {{"pat", "mv1@(x :: _)"}}, "TIENT"},
      {"letters renamed alike", plain, {{"ty", "a -> b"}}, {{"ty", "c -> d"}}, "TIENT"},
      {"instance: order of inference", plain, {{"ty", "a -> a"}}, {{"ty", "c -> d"}},
       "ORDRE types comparables, dépend de l'ordre : ty: a -> a / c -> d"},
      {"incomparable types", plain, {{"ty", "Int -> Int"}}, {{"ty", "Bool"}},
       "CASSE types INCOMPARABLES : ty: Int -> Int / Bool"},
      {"missing slot", plain, {{"ty", "Int"}, {"n", "1"}}, {{"ty", "Int"}}, "CASSE slots : n=1 ty=Int | ty=Int"},
      {"not a type", plain, {{"n", "1"}}, {{"n", "2"}}, "CASSE slots : n=1 | n=2"},
  };
  // Instances are judged by compiling probes after the program: it must parse.
  const std::string program = "xyz : Int\nxyz = 1\n";
  // The outcome depends on how far two types differ. Letters renamed one to one hold. "a -> a"
  // against "c -> d" is only an instance of it, which counts as order-dependent. "Int -> Int"
  // against "Bool" matches neither way and breaks, as do a missing slot and a differing value that
  // is not a type.
  for (const Case& c : cases)
    EXPECT_EQ(judge(c.v, {view("A.x.full", at(0, 6), c.base)}, {view("A.x.full", at(0, 6), c.variant)},
                    MetaRelation::RT, program, program),
              c.expected)
        << c.name;
}

TEST(MetaCheck, SignatureLetters) {
  MetaVariant v;
  // Letters listed here belong to the signature and must follow the map exactly: a becomes tv1 and
  // b becomes tv2. Others are free, but must correspond one to one, so c and d may not both become
  // e. Nor may a free letter of the variant stand for a signature letter, as e does for the second
  // a in "a -> a".
  v.translation.renaming = {{"a", "tv1"}, {"b", "tv2"}};
  struct Case {
    Slots base, variant;
    std::string expected;
  };
  const Case cases[] = {
      {{{"ty", "a -> b"}}, {{"ty", "tv1 -> tv2"}}, "TIENT"},
      {{{"ty", "a -> c"}}, {{"ty", "tv1 -> e"}}, "TIENT"},  // a free letter may change
      {{{"ty", "a -> b"}}, {{"ty", "tv2 -> tv1"}}, "CASSE ty : « a » ne suit pas la signature (base a -> b, variante tv2 -> tv1)"},
      {{{"ty", "a -> a"}}, {{"ty", "tv1 -> e"}},
       "CASSE ty : la lettre inventée « a » est une lettre de la signature (base a -> a, variante tv1 -> e)"},
      {{{"ty", "c -> d"}}, {{"ty", "e -> e"}}, "CASSE ty : lettres libres non bijectives (base c -> d, variante e -> e)"},
      {{{"candidates", "map, max"}}, {{"candidates", "max"}}, "CASSE candidates : candidats map, max | max"},
      {{{"ty", "Int"}}, {}, "CASSE ty : slot sans homologue"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(judge(v, {view("A.x.full", at(0, 1), c.base)}, {view("A.x.full", at(0, 1), c.variant)},
                    MetaRelation::RL),
              c.expected);
}

TEST(MetaCheck, SuggestionsRebuildThePrograms) {
  const std::string base = "x : Int\nx = 1 + 2\n";
  const std::string variant = "x : Int\nx = (1 + 2)\n";
  MetaVariant v;
  // The suggestion reuses the primary span, so one argument sets both the place of the diagnostic
  // and the range that is replaced.
  auto with = [](Span s, std::string replacement) {
    DiagnosticView d = view("A.x.full", s);
    d.suggestions.emplace_back(s, std::move(replacement));
    return d;
  };
  // Replacing the right-hand side: equal programs once redundant parentheses are gone.
  EXPECT_EQ(judge(v, {with(at(12, 17), "3 + 4")}, {with(at(12, 19), "((3 + 4))")}, MetaRelation::RU, base, variant),
            "TIENT");
  // The first line takes 8 characters and "x = " four more, so the right-hand side starts at 12.
  // It ends at 17 in the base and at 19 in the variant, which has two parentheses more. Here the
  // rebuilt programs differ by their operator.
  EXPECT_EQ(judge(v, {with(at(12, 17), "3 + 4")}, {with(at(12, 19), "3 - 4")}, MetaRelation::RU, base, variant),
            "CASSE suggestions : base 3 + 4 | variante 3 - 4");
  EXPECT_EQ(judge(v, {with(at(12, 17), "3")}, {}, MetaRelation::RU, base, variant), "CASSE 1 suggestion(s) contre 0");
  // A suggestion located outside its own text is never applied: two such agree by their
  // replacements, one against a rebuilt program differs.
  EXPECT_EQ(judge(v, {with(at(500, 510), "y")}, {with(at(600, 610), "y")}, MetaRelation::RU, base, variant), "TIENT");
  // Offset 500 lies beyond the base text, so that suggestion stays a bare replacement, while the
  // other one is applied. The outcome is broken although both replacements are "3".
  EXPECT_EQ(judge(v, {with(at(500, 510), "3")}, {with(at(12, 19), "3")}, MetaRelation::RU, base, variant),
            "CASSE suggestions : base 3 | variante 3");
}

TEST(MetaCheck, DescribeCutsAndEscapes) {
  const std::string long_text(60, 'x');
  // The excerpt keeps 37 bytes, and the ellipsis takes three more in UTF-8, which makes 40. An
  // empty label prints no brackets.
  EXPECT_EQ(describe(long_text, {"K", {0, 60}, ""}), "K«" + std::string(37, 'x') + "…»");
  EXPECT_EQ(describe("a\"b\n", {"K", {0, 4}, "lbl"}), "K«a\\\"b\\n»[lbl]");
  // The range ends at 9 in a text of two characters, so a "?" replaces the excerpt instead of a
  // read past the end.
  EXPECT_EQ(describe("ab", {"K", {1, 9}, ""}), "K«?»");
}

}  // namespace meta_check_test
}  // namespace zorv
