// The generated reference: which modules take part, what a student-designed type takes out
// with it (signatures, equations, spec blocks, the test items right after, implementations),
// the notes, and the hook through which the test runner's oracle resolution asks for it.
#include <gtest/gtest.h>

#include "pipeline/compile_env.h"
#include "sealed/oracle_resolve.h"
#include "teaching/exercise_reference.h"
#include "teaching_fixture.h"
#include "test_support/test_support.h"

namespace zorv::Exercise {
namespace {

using teaching_test::syntax;

// A correction in which the student designs two types, `Shape` and `Pen`. `mk`, `size` and `draw`
// mention them in their signatures, `draw` from inside a tuple and a list. `area` and the
// interface `Named` do not, so they can stay, but the implementation of `Named` for `Pen` cannot.
const std::string designed =
    "exercises\n\nexercise\ndata Shape = Dot | Line Int\n\nexercise\ndata Pen = Up | Down\n\n"
    "exercise\nmk : Int -> Shape\nmk n = Line n\n\n"
    "exercise\nsize : Shape -> Int\n  examples\n    size (mk 2) === 2\nsize Dot = 0\nsize (Line n) = n\n"
    "test \"size of a line\"\n  size (mk 3) == 3\n\n"
    "given\narea : Int -> Int\narea n = n\n\n"
    "exercise\ndraw : (Pen, List Shape) -> Int\ndraw p = 0\n\n"
    "given\ninterface Named a where\n  nameOf : a -> String\n\n"
    "given\nimplementation Named Pen where\n  nameOf p = \"pen\"\n";

TEST(Reference, StudentDesignedTypesAreLeftOut) {
  // B.zorv has no marker, so it must leave no trace in the text or in the notes.
  auto r = reference_of_sources_with_notes(syntax(), {{"B.zorv", "x : Int\nx = 1\n"}, {"A.zorv", designed}});
  ASSERT_TRUE(r);
  // The two types come first, then what depends on them, and this is not source order: `Pen` is
  // listed before `Shape` although it is declared after it. `draw` gets a single note that names
  // `Pen`, although it mentions `Shape` too.
  const std::vector<std::string> notes = {
      "A.zorv: `Pen` reste hors de la reference : c'est le type CONCU PAR L'ETUDIANT (deux jeux de constructeurs "
      "differents peuvent etre corrects tous les deux)",
      "A.zorv: `Shape` reste hors de la reference : c'est le type CONCU PAR L'ETUDIANT (deux jeux de constructeurs "
      "differents peuvent etre corrects tous les deux)",
      "A.zorv: `draw` reste hors de la reference : son type mentionne `Pen`, concu par l'etudiant — aucune solution "
      "de reference n'est comparable ; cet exercice se juge sur le COMPORTEMENT OBSERVABLE",
      "A.zorv: le bloc `implementation Named Pen` reste hors de la reference : il porte sur `Pen`, concu par "
      "l'etudiant — la reference l'ecrirait pour ses propres constructeurs",
      "A.zorv: `mk` reste hors de la reference : son type mentionne `Shape`, concu par l'etudiant — aucune solution "
      "de reference n'est comparable ; cet exercice se juge sur le COMPORTEMENT OBSERVABLE",
      "A.zorv: `size` reste hors de la reference : son type mentionne `Shape`, concu par l'etudiant — aucune solution "
      "de reference n'est comparable ; cet exercice se juge sur le COMPORTEMENT OBSERVABLE",
  };
  EXPECT_EQ(r->second, notes);
  // The notes are repeated at the top of the generated text, each as a comment line, so the
  // expected header is built from the list checked above.
  std::string header = "-- Reference GENEREE depuis les modules marques `exercise` de la correction.\n";
  for (const std::string& n : notes) header += "-- " + n + "\n";
  // Definitions go but their markers stay. The four bare `exercise` lines before `area` belonged
  // to `Shape`, `Pen`, `mk` and `size`, the next one to `draw`, and the final `given` to the
  // implementation. The test item after `size` leaves with it.
  EXPECT_EQ(r->first, header +
                          "exercises\n\nexercise\n\nexercise\n\nexercise\n\nexercise\n\n"
                          "given\narea : Int -> Int\narea n = n\n\n"
                          "exercise\n\n"
                          "given\ninterface Named a where\n  nameOf : a -> String\n\n"
                          "given\n");
}

TEST(Reference, MarkedModulesOnlyInNameOrder) {
  const std::string b = "exercises\nexercise\nf : Int -> Int\nf n = n\n";
  // No marker here, but the hole is enough for the module to take part, and it is copied with its
  // solution still inside.
  const std::string a = "g : Int\ng = (?! 1)\n";
  // Given as B, C, A and expected as A then B, each copied whole with two newlines between them. C
  // has neither marker nor hole and is left out.
  EXPECT_EQ(reference_of_sources(syntax(), {{"B.zorv", b}, {"C.zorv", "h : Int\nh = 2\n"}, {"A.zorv", a}}),
            "-- Reference GENEREE depuis les modules marques `exercise` de la correction.\n" + a + "\n\n" + b);
  // When no module qualifies there is no reference at all, not a text made of the header alone.
  // The unreadable D.zorv is passed over without an error.
  EXPECT_FALSE(reference_of_sources(syntax(), {{"C.zorv", "h : Int\nh = 2\n"}, {"D.zorv", "f = (\n"}}));
}

TEST(Reference, OracleResolutionGeneratesIt) {
  install_oracle_hooks();
  testing_support::TempDir dir;
  dir.write("A.zorv", designed);
  CompileEnv base;
  base.syntax = Syntax_def::load_default().value();
  // The directory holds just A.zorv, so there is no file for the requested `Reference` and its
  // text has to be generated from the modules beside Main.zorv.
  auto r = Oracle_resolve::resolve_oracle(std::make_shared<const CompileEnv>(base), dir.path() + "/Main.zorv",
                                          "Reference");
  // The hook is shared by the whole process. It is cleared before the first assertion on the
  // result, because a failing ASSERT leaves the test at once and would otherwise keep the hook set
  // for later tests.
  Oracle_resolve::set_generated_reference({});
  ASSERT_TRUE(std::holds_alternative<Oracle_resolve::Found>(r));
  const auto& found = std::get<Oracle_resolve::Found>(r);
  auto want = reference_of_sources_with_notes(syntax(), {{"A.zorv", designed}});
  ASSERT_TRUE(want);
  // The source must hold the text itself; another alternative of the variant would make this throw
  // and fail the test.
  EXPECT_EQ(std::get<std::string>(found.source), want->first);
  EXPECT_EQ(found.notes, want->second);
}

}  // namespace
}  // namespace zorv::Exercise
