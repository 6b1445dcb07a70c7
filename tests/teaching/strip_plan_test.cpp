// The strip plan: what a subject keeps and loses, and the refusals of untrustworthy plans.
#include <gtest/gtest.h>

#include <cstdlib>

#include "teaching/sujet_plan.h"
#include "teaching_fixture.h"

namespace zorv::Sujet_plan {
namespace {

using teaching_test::syntax;

// The exact header lines expected above the first and second exercise. The number follows the
// order of the exercises in the file.
const std::string k_rule1 = "-- ── Exercice 1 ───────────────────────────────────────────────\n";
const std::string k_rule2 = "-- ── Exercice 2 ───────────────────────────────────────────────\n";

// Plans under the fixed name C.zorv, which is why the expected refusals start with it. By default
// no type is kept and nothing is masked.
Outcome plan_of(const std::string& text, const Exercise_markers::Name_set& keep = {}, Masking masking = no_masking) {
  return strip_plan(keep, masking, syntax(), "C.zorv", text);
}

// Turns either outcome into one string, so that a single table can hold subjects and refusals. The
// "REFUSED " prefix keeps a refusal from passing for a subject.
std::string subject(const std::string& text, const Exercise_markers::Name_set& keep = {},
                    Masking masking = no_masking) {
  Outcome o = plan_of(text, keep, masking);
  if (auto* r = std::get_if<Refusal>(&o)) return "REFUSED " + refusal_message(*r);
  return std::get<Plan>(o).sujet;
}

TEST(StripPlan, Subjects) {
  // The last two members have defaults, so a row names them only when it needs them. In the rows
  // below, the first masking flag removes `properties` blocks and the third removes visibility
  // words.
  struct Case {
    std::string name, text, want;
    Exercise_markers::Name_set keep = {};
    Masking masking = no_masking;
  };
  // Marker lines go together with their newline, but blank lines stay: in
  // "exercises\n\nexercise\n" the middle newline survives, which is why several results start with
  // an empty line. An exercise header goes above the comment lines attached to a signature, not
  // between them and it. A definition with a hole keeps its equations, and just the hole becomes
  // `?`.
  const std::vector<Case> cases = {
      {"no marker: only private notes go", "--! note\nx : Int\nx = 1 --! why\n", "x : Int\nx = 1\n"},
      {"equations and continuation lines go, the spec block stays",
       "exercises\n\nexercise\ndouble : Int -> Int\n  examples\n    double 2 === 4\ndouble 0 = 0\ndouble n =\n"
       "  n * 2\n\ngiven\nmain = double 1\n",
       "\n" + k_rule1 + "double : Int -> Int\n  examples\n    double 2 === 4\n\nmain = double 1\n"},
      {"header above the comment lines of the signature",
       "exercises\nexercise\n-- | Doubles.\n-- twice\nd : Int -> Int\nd n = n * 2\n",
       k_rule1 + "-- | Doubles.\n-- twice\nd : Int -> Int\n"},
      {"a hole keeps the equations",
       "exercises\nexercise\ninc : Int -> Int\ninc x = (?! x + 1)\n", k_rule1 + "inc : Int -> Int\ninc x = ?\n"},
      {"an exercise data type keeps its head and deriving lines",
       "exercises\nexercise\ndata Colour\n  = Red\n  | Green\n  deriving (Eq)\n",
       k_rule1 + "data Colour\n  = TODO\n  deriving (Eq)\n"},
      {"a deriving line on its own keeps its indentation",
       "exercises\n\nexercise\ndata Colour = Red\n  | Green\n  deriving (Show, Eq)\n",
       "\n" + k_rule1 + "data Colour = TODO\n  deriving (Show, Eq)\n"},
      {"visibility words dropped, a word alone on its line with its line",
       "exercises\nexercise\npub f : Int\npub\nf = 1\ngiven\npub  g : Int\ng = f\n",
       k_rule1 + "f : Int\ng : Int\ng = f\n", {}, Masking{false, false, true}},
      {"a kept data type stays whole, without header", "exercises\nexercise\ndata C = R | G\n",
       "data C = R | G\n", {"C"}},
      {"exercises numbered in order", "exercises\nexercise\na : Int\na = 1\nexercise\nb : Int\nb = 2\n",
       k_rule1 + "a : Int\n" + k_rule2 + "b : Int\n"},
      {"masked properties in the middle go as whole lines",
       "sq : Int -> Int\n  properties\n    forall k. sq k === k * k\nsq n = n * n\n", "sq : Int -> Int\nsq n = n * n\n",
       {}, Masking{true, false}},
      {"masked section on the last line takes the newline before it",
       "sq : Int -> Int\nsq n = n * n\n  properties\n    forall k. sq k === k * k", "sq : Int -> Int\nsq n = n * n",
       {}, Masking{true, false}},
      {"marker refusals are the plan's", "exercises\nexercises\ngiven\nx = 1\n",
       "REFUSED C.zorv: l'en-tête `exercises` est écrit 2 fois."},
      {"overlapping edits",
       "exercises\nexercise\ndouble : Int -> Int\ndouble n = n * 2\n  properties\n    forall k. double k === k + k",
       "REFUSED C.zorv:4: deux retraits se chevauchent sans que l'un contienne l'autre (équations de double ; bloc "
       "properties masqué) — la fabrique ne sait pas dire ce que le sujet en retire ; sujet NON écrit.",
       {}, Masking{true, false}},
  };
  // In the last row the equation edit covers bytes 39 to 56, its newline at 55 included. The
  // masked block ends the text without a newline, so it takes the one before it and starts at 55.
  // Both edits claim that byte and neither contains the other, hence the refusal. The two masking
  // rows before it show each rule working alone.
  for (const auto& c : cases) EXPECT_EQ(subject(c.text, c.keep, c.masking), c.want) << c.name;
}

TEST(StripPlan, StrippingASubjectAgainChangesNothing) {
  // The spec block is part of the signature side and must survive both passes.
  const std::string once = subject(
      "exercises\n\nexercise\ndouble : Int -> Int\n  examples\n    double 2 === 4\ndouble n = n * 2\n");
  EXPECT_EQ(once, "\n" + k_rule1 + "double : Int -> Int\n  examples\n    double 2 === 4\n");
  // The first result has no marker left, so the second pass finds nothing to remove or to number,
  // and it must not add a second header either.
  EXPECT_EQ(subject(once), once);
}

TEST(StripPlan, UnreadableCorrectionCarriesDiagnostics) {
  Outcome o = plan_of("f = (1\n");
  ASSERT_TRUE(std::holds_alternative<Refusal>(o));
  // The message is generic, so the diagnostics are the part that tells where the text fails to
  // parse.
  EXPECT_FALSE(std::get<Refusal>(o).diagnostics.empty());
  EXPECT_EQ(refusal_message(std::get<Refusal>(o)), "le fichier ne se relit pas (voir les diagnostics)");
}

TEST(StripPlan, SurvivingSolutionIsRefused) {
  auto read = Exercise_markers::parse_marked(syntax(), "C.zorv", "exercises\nexercise\nf : Int\nf = 1\nexercise\ng : Int\ng = 2\n");
  // Refers into `read`, which therefore has to stay alive through the checks below.
  const auto& m = std::get<Exercise_markers::MarkedCorrection>(read);
  // Bare signatures are what a stripped exercise looks like, so nothing is reported.
  EXPECT_FALSE(survivants(syntax(), "C.zorv", m, "f : Int\ng : Int\n"));
  EXPECT_FALSE(survivants(syntax(), "C.zorv", m, "f = (\n"));  // an unreadable subject is not checked
  // One message names all the exercises whose equations are still there, not just the first.
  EXPECT_EQ(survivants(syntax(), "C.zorv", m, "f : Int\nf = 1\ng : Int\ng = 2\n"),
            "C.zorv: la solution de `f`, `g` survit dans le sujet produit alors que la correction la marque "
            "`exercise` — sujet NON écrit.");
}

TEST(StripPlan, EditsCarryUtf16Offsets) {
  // "𝕏" is four bytes and two UTF-16 units.
  Outcome o = plan_of("-- 𝕏\nexercises\nexercise\nf : Int\nf = 1\n");
  // The streamed text is evaluated only when the assertion fails, that is, when the outcome does
  // hold a refusal; on success this std::get would throw.
  ASSERT_TRUE(std::holds_alternative<Plan>(o)) << refusal_message(std::get<Refusal>(o));
  const Plan& p = std::get<Plan>(o);
  // Without this check an empty plan would pass, because the loop below would have nothing to
  // compare.
  ASSERT_FALSE(p.edits.empty());
  for (const Edit& e : p.edits) {
    // The character stands on the first line, before the first edit, so each byte offset runs
    // ahead of its UTF-16 counterpart by 4 - 2 = 2, at both ends of the range.
    EXPECT_EQ(e.de - e.de16, 2);
    EXPECT_EQ(e.a - e.a16, 2);
  }
}

TEST(StripPlan, DebugLinesFollowTheEnvironmentAtEachCall) {
  // The markers take 10 and 9 bytes, so the signature starts at 19 and the equation at 27.
  const std::string text = "exercises\nexercise\nf : Int\nf = 1\n";
  ::unsetenv("ZORV_STRIP_DEBUG");
  // Each capture must be closed by reading it before the next one starts; gtest allows one stderr
  // capture at a time.
  testing::internal::CaptureStderr();
  (void)plan_of(text);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ::setenv("ZORV_STRIP_DEBUG", "", 1);
  // The same process plans the same text again after the variable is set, so a setting remembered
  // from the first call would leave this capture empty.
  testing::internal::CaptureStderr();
  (void)plan_of(text);
  // Read before the checks, so that the captured lines can be printed with a failure.
  const std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("ZORV_STRIP_DEBUG");
  // "f : Int" is seven bytes, from 19 to 26, without its newline.
  EXPECT_NE(err.find("def f            sig [19..26]\n"), std::string::npos) << err;
  // The equation's range does include the newline, 27 + 6 = 33, so no empty line is left behind.
  EXPECT_NE(err.find("edit [27..33) équations de f -> \"\"\n"), std::string::npos) << err;
  // The header is an insertion: an empty range at the start of the signature. Bytes outside ASCII
  // are printed as decimal escapes, so the rule character shows as its three UTF-8 bytes, 226 148
  // 128.
  EXPECT_NE(err.find("edit [19..19) en-tête d'exercice -> \"-- \\226\\148\\128"), std::string::npos) << err;
}

}  // namespace
}  // namespace zorv::Sujet_plan
