// Kept data types, the checks of a produced subject and the comments refusal.
#include <gtest/gtest.h>

#include "teaching/exercise_strip.h"
#include "teaching_fixture.h"

namespace zorv::Exercise {
namespace {

using teaching_test::syntax;

// Strips one file and returns the subject. A refusal becomes an exception carrying its message, so
// a table row with a faulty source fails with the reason instead of comparing a wrong text.
std::string subject_of(const std::string& path, const std::string& source) {
  auto s = strip_source(syntax(), path, source);
  if (auto* r = std::get_if<Sujet_plan::Refusal>(&s)) throw std::runtime_error(Sujet_plan::refusal_message(*r));
  return std::get<std::string>(s);
}

// Strips each file, hands path, source and subject of all of them to the decision in one call,
// then writes one line per decision: path, type, "keep" or "stub", and the constructors still in
// use. The files must go in together, since a constructor may be named in a file other than the
// one that declares its type.
std::string decisions(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::tuple<std::string, std::string, std::string>> texts;
  for (const auto& [path, source] : files) texts.emplace_back(path, source, subject_of(path, source));
  std::string out;
  for (const DataDecision& d : data_decisions(syntax(), texts)) {
    out += d.path + " " + d.type_name + (d.keep ? " keep" : " stub");
    for (const auto& c : d.still_referenced) out += " " + c;
    out += "\n";
  }
  return out;
}

TEST(DataDecisions, Table) {
  const std::string shape = "exercises\nexercise\ndata Shape = Dot | Line Int\n";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string want;
  };
  // A type is kept when one of its constructors is still named in the subjects after the solutions
  // are gone. In the first row `Dot` and `Line` occur in the equations of `size`, which are
  // removed; the signature still says `Shape`, but that is the type and not a constructor, so the
  // result is a stub. A name that another visible type also declares does not count as a use.
  const std::vector<Case> cases = {
      {"named only in its declaration and removed solutions",
       {{"A.zorv", shape + "exercise\nsize : Shape -> Int\nsize Dot = 0\nsize (Line n) = n\n"}},
       "A.zorv Shape stub\n"},
      {"a given function builds a value", {{"A.zorv", shape + "given\ndot : Shape\ndot = Dot\n"}},
       "A.zorv Shape keep Dot\n"},
      {"a test file names a constructor",
       {{"A.zorv", shape}, {"Test.zorv", "t : Int\nt = size (Line 2)\n"}}, "A.zorv Shape keep Line\n"},
      {"an ordinary type of the same file explains the name",
       {{"A.zorv", shape + "given\ndata Pt = Dot\ngiven\np : Pt\np = Dot\n"}}, "A.zorv Shape stub\n"},
      {"an imported module's type explains the name",
       {{"A.zorv", "module A\n" + shape}, {"B.zorv", "module B\ndata Pt = Dot\n"},
        {"T.zorv", "import B\np : Pt\np = Dot\n"}},
       "A.zorv Shape stub\n"},
      {"comments and strings do not count",
       {{"A.zorv", shape + "given\n-- Dot\nname : String\nname = \"Line\"\n"}}, "A.zorv Shape stub\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(decisions(c.files), c.want) << c.name;
  // A source that does not parse yields no constructors and raises no error.
  EXPECT_TRUE(exercise_data_ctors(syntax(), "X.zorv", "data = (\n").empty());
}

TEST(SubjectVerification, Faults) {
  // A signature without equations is a valid subject, so no fault is returned.
  EXPECT_FALSE(verify_subject_text(syntax(), "S.zorv", "f : Int\n"));
  // The one fault here that carries diagnostics along with its message.
  auto unreadable = verify_subject_text(syntax(), "S.zorv", "f = (\n");
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->message, "le sujet produit ne se relit plus (lex/parse)");
  EXPECT_FALSE(unreadable->diagnostics.empty());
  // This text parses, so it passes the first check and is stopped by the marker that is left in
  // it.
  auto marker = verify_subject_text(syntax(), "S.zorv", "given\nf : Int\nf = 1\n");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->message, "un marqueur exercise/given survit dans le sujet produit");
  // A `--!` note is something the strip removes, so stripping this text once more would change it.
  // A finished subject must come out of the strip unchanged.
  auto unstable = verify_subject_text(syntax(), "S.zorv", "x = 1 --! note\n");
  ASSERT_TRUE(unstable);
  EXPECT_EQ(unstable->message,
            "le sujet produit n'est pas un point fixe du strip (borne de retrait instable — fuite possible)");
}

TEST(CommentsRefusal, Text) {
  // With no comment to report there is no refusal, rather than a message with an empty list.
  EXPECT_FALSE(refus_commentaires("C.zorv", {}));
  // Both comments are reported in one message, each with its own path and line, and the advice is
  // written once at the end. The last field of the second entry is true, which adds the sentence
  // saying that the correction has no equation for `g`.
  const auto text = refus_commentaires("C.zorv", {{4, "-- idea", "f", false}, {9, "-- g x = x", "g", true}});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "C.zorv:4 : ce commentaire est à l'endroit de la solution de `f` et partirait TEL QUEL dans le sujet :\n"
            "      -- idea\n"
            "   C.zorv:9 : ce commentaire est à l'endroit de la solution de `g` et partirait TEL QUEL dans le sujet :\n"
            "      -- g x = x\n"
            "      (la correction ne donne aucune équation de `g` : si c'est sa solution, décommentez-la)\n"
            "   Dites à qui chacun s'adresse — aux étudiants : collez-le à la déclaration qui le suit (sans ligne "
            "vide), ou ouvrez une section par un titre `#` au-dessus ; à la correction : placez-le sous une équation "
            "de la solution, plus indenté qu'elle (il part avec elle) ; à vous seul : `--!`. Sujet NON écrit.");
}

}  // namespace
}  // namespace zorv::Exercise
