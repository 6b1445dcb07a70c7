// Reading a marked correction: placement refusals and warnings, the exercise test, holes.
#include <gtest/gtest.h>

#include "teaching/exercise_markers.h"
#include "teaching_fixture.h"

namespace zorv::Exercise_markers {
namespace {

using teaching_test::syntax;

// Unwraps a text that is expected to parse; if it gives diagnostics instead, the exception fails
// the test and quotes the text. Misplaced markers do not take that path: they still yield a
// correction, which carries its own refusals and warnings.
MarkedCorrection read(const std::string& text) {
  Reading r = parse_marked(syntax(), "C.zorv", text);
  if (!std::holds_alternative<MarkedCorrection>(r)) throw std::runtime_error("does not read: " + text);
  return std::get<MarkedCorrection>(std::move(r));
}

TEST(ExerciseMarkers, RefusalsAndWarnings) {
  struct Case {
    std::string text;
    std::vector<std::string> refusals;
    std::vector<std::string> warnings;
  };
  // Once the `exercises` header is present, each declaration needs its own marker; a file with
  // neither header nor markers is accepted as it is. Repeating the same marker on a definition is
  // just a warning, while putting both `exercise` and `given` on it is a refusal. The last row has
  // markers but no header: the older scope rule applies with a warning, and the marker lying
  // between the signature and the equation of `h` is refused with a different text than in a file
  // with the header.
  const std::vector<Case> cases = {
      {"x : Int\nx = 1\n", {}, {}},
      {"exercises\nexercise\nf : Int\nf = 1\ngiven\nrecord P = { a : Int }\n", {}, {}},
      {"exercises\nexercises\ngiven\nx = 1\n", {"C.zorv: l'en-tête `exercises` est écrit 2 fois."}, {}},
      {"given\nx = 1\nexercises\ngiven\ny = 2\n",
       {"C.zorv:3: `exercises` doit précéder la PREMIÈRE déclaration du fichier."}, {}},
      {"exercises\nexercise\nf : Int\nf = 1\ny : Int\ny = 2\n",
       {"C.zorv:5: `y` ne porte ni `exercise` ni `given`, dans un fichier `exercises` — marquez-la."}, {}},
      {"exercises\ngiven\nx = 1\nrecord P = { a : Int }\n",
       {"C.zorv:4: cette déclaration `record` ne porte ni `exercise` ni `given`, dans un fichier `exercises` — "
        "marquez-la `given` (le strip ne sait pas vider ce corps-là)."},
       {}},
      {"exercises\nexercise\ninterface Sh a where\n  area : a -> Int\n",
       {"C.zorv:3: `exercise` sur une déclaration `interface` : le strip ne sait pas en vider le corps, la promesse "
        "« ce sera un trou dans le sujet » ne peut pas être tenue. Sortez l'exercice en fonction de premier niveau et "
        "branchez `interface` dessus, ou marquez-la `given`."},
       {}},
      {"exercises\nexercise\ngiven\nf : Int\nf = 1\n",
       {"C.zorv:2: cette définition porte À LA FOIS `exercise` et `given` — choisissez."}, {}},
      {"exercises\nexercise\nexercise\nf : Int\nf = 1\n", {},
       {"C.zorv:2: marqueur `exercise` en double sur la même définition."}},
      {"exercises\ngiven\nf : Int\nf = 1\nexercise\n",
       {"C.zorv:5: marqueur `exercise` SANS EFFET — aucune déclaration ne le suit. Placez-le en tête de la "
        "définition (avant sa SIGNATURE, §2 ③), pas entre sa signature et ses équations."},
       {}},
      // A marker between a signature and its equations attaches past the whole definition.
      {"exercises\ngiven\nf : Int\ngiven\nf = 1\n",
       {"C.zorv:4: marqueur `given` SANS EFFET — aucune déclaration ne le suit. Placez-le en tête de la "
        "définition (avant sa SIGNATURE, §2 ③), pas entre sa signature et ses équations."},
       {}},
      {"exercise\nf : Int\nf = 1\nh : Int\nexercise\nh = 3\n",
       {"C.zorv:5: marqueur `exercise` SANS EFFET — il est posé DANS une définition (entre sa signature et ses "
        "équations), donc il n'en vide aucune et la solution partirait dans le sujet. Placez-le en tête de la "
        "définition, avant sa SIGNATURE (§2 ③)."},
       {"C.zorv: fichier NON MIGRÉ (marqueurs de portée, pas d'en-tête `exercises`) — règle de portée appliquée en "
        "transition. Migrez-le : `zorv exercise plan` puis scripts/quality/migrate-markers.py."}},
  };
  for (const auto& c : cases) {
    const MarkedCorrection m = read(c.text);
    // Whole lists are compared, so an extra message fails a row just as a missing one does, and
    // the rows with empty lists check that nothing is reported.
    EXPECT_EQ(m.refusals, c.refusals) << c.text;
    EXPECT_EQ(m.warnings, c.warnings) << c.text;
  }
}

TEST(ExerciseMarkers, WhichNamesAreExercises) {
  struct Case {
    std::string text;
    std::vector<std::string> exercises;
    std::vector<std::string> given;
  };
  // A name counts as given unless a marker makes it an exercise, which is why `f` in the unmarked
  // file is expected to be given. In the scope row, `a` stands before the first marker and stays
  // given, `f` is covered, `g` is exempted by its own `given`, and `h` is covered again because
  // that exemption ends with `g`.
  const std::vector<Case> cases = {
      {"f : Int\nf = 1\n", {}, {"f"}},
      {"exercises\nexercise\nf : Int\nf = 1\ngiven\ng = 2\n", {"f"}, {"g"}},
      {"exercises\nexercise pub\nf : Int\nf = 1\n", {"f"}, {}},
      // Scope rule: an `exercise` marker covers what follows, a `given` marker exempts one.
      {"a = 0\nexercise\nf : Int\nf = 1\ngiven\ng = 2\nh = 3\n", {"f", "h"}, {"a", "g"}},
  };
  for (const auto& c : cases) {
    const MarkedCorrection m = read(c.text);
    for (const auto& n : c.exercises) EXPECT_TRUE(m.is_exercise(n)) << n << " in " << c.text;
    for (const auto& n : c.given) EXPECT_FALSE(m.is_exercise(n)) << n << " in " << c.text;
  }
}

TEST(ExerciseMarkers, HolesAndMarkerOrder) {
  // One definition with a hole and one without, so the marks and the holes can be counted apart.
  const std::string text = "exercises\nexercise\nf : Int -> Int\nf x = (?! x + 1)\nexercise\ng : Int\ng = 2\n";
  const MarkedCorrection m = read(text);
  ASSERT_EQ(m.holes.size(), 1u);
  // The stop offset is exclusive, so stop minus start is the length. The span takes in both
  // parentheses, not just the expression inside.
  EXPECT_EQ(text.substr(m.holes[0].start.offset, m.holes[0].stop.offset - m.holes[0].start.offset), "(?! x + 1)");
  ASSERT_EQ(m.exercise_marks.size(), 2u);
  // The marks run from the end of the file to its start; code that reads them must not assume
  // source order.
  EXPECT_GT(m.exercise_marks[0].start.offset, m.exercise_marks[1].start.offset);  // last one first
  ASSERT_EQ(m.headers.size(), 1u);
}

TEST(ExerciseMarkers, UnreadableTextGivesDiagnostics) {
  // The open parenthesis is not closed, so the text cannot be parsed and the other alternative, a
  // list of diagnostics, is returned.
  EXPECT_TRUE(std::holds_alternative<std::vector<Diagnostic>>(parse_marked(syntax(), "C.zorv", "f = (1\n")));
}

TEST(ExerciseMarkers, LineHelpers) {
  // Eight bytes in three lines that start at offsets 0, 3 and 6; the newlines are at 2 and 5, and
  // the last line has none.
  const std::string t = "ab\ncd\nef";
  // An offset beyond the end is accepted and counts as lying on the last line.
  EXPECT_EQ(line_start(t, 100), 6);
  EXPECT_EQ(line_start(t, 4), 3);
  EXPECT_EQ(line_end_incl(t, 2), 3);  // the newline's own offset
  // Without a final newline the line ends at the size of the text, 8. With one, the result is the
  // offset just after the newline, as in the check above.
  EXPECT_EQ(line_end_incl(t, 7), 8);
  // Line numbers start at 1.
  EXPECT_EQ(line_of(t, 6), 3);
}

}  // namespace
}  // namespace zorv::Exercise_markers
