// The `[sujet]` section: its file lists, its policy and every error text, the roles of the
// files of a project, and the manifest the subject ships with.
#include <gtest/gtest.h>

#include "teaching/sujet_manifest.h"

namespace zorv::Sujet_manifest {
namespace {

// Puts the section header in front, so a case holds just the lines under it. Success becomes the
// text "(no error)", which lets passing and failing inputs share one table.
std::string policy_error(const std::string& section) {
  auto p = sujet_policy_of_string("[sujet]\n" + section);
  return p.ok() ? "(no error)" : p.error();
}

TEST(SujetManifest, PolicyErrorTexts) {
  struct Case {
    std::string section;
    std::string want;
  };
  // Messages quote the value after its quotes are removed, so the bare word cachees is reported as
  // "cachees". A key with no equals sign, as in the geste line, gets the same message as a value
  // that is not an inline table. When one entry is valid and the next is not, as with A.zorv and
  // B.zorv, the error names the bad one. Matching is case-sensitive: "Masques" is refused.
  const std::vector<Case> cases = {
      {"tests = \"Test.zorv\"\n",
       "[sujet] tests : attendu une table en ligne, par exemple { \"Test.zorv\" = \"scelle\" }"},
      {"geste\n", "[sujet] geste : attendu une table en ligne, par exemple { \"Test.zorv\" = \"scelle\" }"},
      {"tests = { \"A.zorv\" = \"visible\", \"B.zorv\" = \"sealed\" }\n",
       "[sujet] tests : visibilité inconnue \"sealed\" pour \"B.zorv\" (attendu : \"visible\" ou \"scelle\")"},
      {"geste = { \"Test.zorv\" = \"tous\" }\n",
       "[sujet] geste : scope \"Test.zorv\" pas encore servi — seul le scope global \"*\" existe aujourd'hui (la "
       "granularité par fichier/fonction viendra)"},
      {"geste = { \"*\" = \"aucun\" }\n",
       "[sujet] geste : valeur inconnue \"aucun\" pour \"*\" (attendu : \"tous\" ou \"sans-scelles\")"},
      {"reference = \"publique\"\n",
       "[sujet] reference : valeur inconnue \"publique\" (attendu : \"aucune\", \"privee\" ou \"interrogeable\")"},
      {"proprietes = cachees\n",
       "[sujet] proprietes : valeur inconnue \"cachees\" (attendu : \"affichees\" ou \"masquees\")"},
      {"exemples = \"Masques\"\n",
       "[sujet] exemples : valeur inconnue \"Masques\" (attendu : \"affiches\" ou \"masques\")"},
      // The first error wins; later entries are not read.
      {"reference = \"x\"\nexemples = \"y\"\n",
       "[sujet] reference : valeur inconnue \"x\" (attendu : \"aucune\", \"privee\" ou \"interrogeable\")"},
      // Outside the section nothing is read.
      {"[other]\nreference = \"x\"\n", "(no error)"},
  };
  for (const auto& c : cases) EXPECT_EQ(policy_error(c.section), c.want) << c.section;
}

TEST(SujetManifest, RoleErrorTexts) {
  const std::vector<std::string> files = {"p/src/A.zorv", "p/tests/T.zorv"};
  // T.zorv is found through its base name at p/tests/T.zorv, so the error falls on U.zorv, which
  // no path ends with.
  auto missing = sorts_of_string("p", "[sujet]\ntests = { \"T.zorv\" = \"scelle\", \"U.zorv\" = \"visible\" }\n", files);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "[sujet] tests déclare \"U.zorv\", introuvable dans p");
  // A file cannot be both a test and hidden: the two lists would give it conflicting roles, so
  // this is an error and neither list takes precedence.
  auto both = sorts_of_string("p", "[sujet]\ntests = { \"T.zorv\" = \"scelle\" }\nhidden = [\"T.zorv\"]\n", files);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error(),
            "\"T.zorv\" est déclaré à la fois dans [sujet] tests et dans exclude/hidden — un fichier de tests ne peut "
            "pas être les deux");
  // U.zorv is missing here as well, but the bad exemples value is what gets reported: the policy
  // is read before the declared files are looked up.
  auto policy_first = sorts_of_string("p", "[sujet]\ntests = { \"U.zorv\" = \"visible\" }\nexemples = \"?\"\n", files);
  ASSERT_FALSE(policy_first.ok());
  EXPECT_EQ(policy_first.error(), "[sujet] exemples : valeur inconnue \"?\" (attendu : \"affiches\" ou \"masques\")");
}

TEST(SujetManifest, PolicyReads) {
  // Gathers the forms the reader tolerates: an indented header with trailing blanks, a value
  // without quotes, tabs around the equals sign, repeated keys and an unknown key.
  const std::string text =
      "[project]\nname = \"x\"\n  [sujet]  \n"
      "tests = { \"Test.zorv\" = \"visible\", \"Seal.zorv\" = \"scelle\" }\n"
      "exemples = masques\nproprietes = \"affichees\"\nreference = \"aucune\"\nreference = \"interrogeable\"\n"
      "tests = {}\ngeste = { \"*\"\t=\t\"sans-scelles\" }\nunknown = 3\n";
  // Runs the same checks on the text and on a copy with CRLF line ends, built on the spot by the
  // lambda. A carriage return left on the line would turn masques into an unknown value.
  for (const std::string& t : {text, [&] {
         std::string crlf;
         for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }()}) {
    auto p = sujet_policy_of_string(t);
    ASSERT_TRUE(p.ok()) << p.error();
    const SujetPolicy& pol = p.value();
    // Still two entries after the later "tests = {}": an empty table adds nothing and does not
    // clear what came before. The order is that of the declaration.
    ASSERT_EQ(pol.tests.size(), 2u);
    EXPECT_EQ(pol.tests[0], std::pair(std::string("Test.zorv"), TestVisibility::Visible));
    EXPECT_EQ(pol.tests[1], std::pair(std::string("Seal.zorv"), TestVisibility::Scelle));
    EXPECT_TRUE(pol.exemples_masques);
    EXPECT_FALSE(pol.proprietes_masquees);
    // reference is given twice, first aucune and then interrogeable; the last value holds.
    EXPECT_EQ(pol.reference, ReferencePolicy::Interrogeable);
    ASSERT_EQ(pol.geste.size(), 1u);
    EXPECT_EQ(pol.geste[0].second, GesteValue::SansScelles);
    EXPECT_TRUE(geste_excludes_sealed_of_string(t));
  }
  // A header followed by a comment is not the section.
  auto commented = sujet_policy_of_string("[sujet] # subject\nexemples = \"masques\"\n");
  ASSERT_TRUE(commented.ok());
  // The value stays at its default, false, since the line below that header is not read as part of
  // the section.
  EXPECT_FALSE(commented.value().exemples_masques);
}

TEST(SujetManifest, GesteFallsBackToALenientScan) {
  // The scope "f" is one the strict policy reader rejects, as PolicyErrorTexts shows with
  // "Test.zorv". The answer is still true, because the "*" entry is found without a valid policy.
  EXPECT_TRUE(geste_excludes_sealed_of_string("[sujet]\ngeste = { \"*\" = \"sans-scelles\", \"f\" = \"tous\" }\n"));
  // The value alone is not enough: it must belong to the scope "*". The two lines after this vary
  // the value and the section in turn.
  EXPECT_FALSE(geste_excludes_sealed_of_string("[sujet]\ngeste = { \"f\" = \"sans-scelles\" }\n"));
  EXPECT_FALSE(geste_excludes_sealed_of_string("[sujet]\ngeste = { \"*\" = \"tous\" }\n"));
  EXPECT_FALSE(geste_excludes_sealed_of_string("[project]\ngeste = { \"*\" = \"sans-scelles\" }\n"));
}

TEST(SujetManifest, FileListsGatherLastFirst) {
  const SubjectFileLists l = subject_file_lists_of_string(
      "[sujet]\nexclude = [\"a\", \"b\"]\nhidden = [\"h\"]\nexclude = [\"c\"]\nreadonly = [\"r\",\n  \"s\"]\n"
      "[project]\nexclude = [\"z\"]\n");
  // Items go to the front as they are read: a, then b, a, then c, b, a. The second exclude adds to
  // the first, and the z under [project] is ignored.
  EXPECT_EQ(l.exclude, (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(l.hidden, (std::vector<std::string>{"h"}));
  EXPECT_EQ(l.readonly, (std::vector<std::string>{"r"}));  // a continued array is read on its first line only
}

TEST(SujetManifest, RolesByBaseName) {
  // H.zorv sits in two directories and zorv.toml in two, to show that a base name decides the role
  // wherever the file lies. Test.zorv is not declared anywhere.
  const std::vector<std::string> files = {"p/zorv.toml", "p/src/A.zorv",   "p/Notes.md",    "p/src/H.zorv",
                                          "p/lib/H.zorv", "p/Test.zorv",   "p/t/Seal.zorv", "p/sub/zorv.toml"};
  auto roles = sorts_of_string(
      "p", "[sujet]\ntests = { \"Seal.zorv\" = \"scelle\" }\nexclude = [\"Notes.md\"]\nhidden = [\"H.zorv\"]\n", files);
  ASSERT_TRUE(roles.ok()) << roles.error();
  std::string got;
  // Roles come back in the order of the input paths, which is deliberately unsorted here.
  for (const auto& [path, role] : roles.value().files) got += path + " " + nom_du_sort(role) + "\n";
  EXPECT_EQ(got,
            "p/zorv.toml manifeste-reecrit\np/src/A.zorv livre\np/Notes.md exclu\np/src/H.zorv support-scelle\n"
            "p/lib/H.zorv support-scelle\np/Test.zorv tests-lisibles\np/t/Seal.zorv tests-scelles\n"
            "p/sub/zorv.toml manifeste-reecrit\n");
  ASSERT_EQ(roles.value().tests.size(), 2u);  // the implicit Test.zorv follows the declared tests
  EXPECT_EQ(roles.value().tests[1].first, "Test.zorv");

  // Without a manifest the defaults apply: Test.zorv is still taken as a visible test, even in a
  // subdirectory, and the reference policy is Privee.
  auto bare = sorts_of_string("p", std::nullopt, {"p/A.zorv", "p/x/Test.zorv", "p/zorv.toml"});
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare.value().files[0].second, FileRole::Livre);
  EXPECT_EQ(bare.value().files[1].second, FileRole::TestsLisibles);
  EXPECT_EQ(bare.value().policy.reference, ReferencePolicy::Privee);
}

TEST(SujetManifest, RewriteManifest) {
  struct Case {
    std::string text;
    std::vector<std::string> readonly;
    bool sans_scelles;
    std::string want;
  };
  // The old [sujet] section is dropped and a new one goes at the end, but just when there is
  // something to put in it. The name gains -sujet once: demo-sujet is left alone. The value demo
  // gains quotes while the blanks before the equals sign stay, and a name under [other] is not
  // touched. In the last case nothing remains before the new section, so the text starts with the
  // separating blank line.
  const std::vector<Case> cases = {
      {"[project]\nname = \"demo\"\n\n[sujet]\nexclude = [\"a\"]\n\n[run]\nbudget_ms = 5\n", {"T.zorv"}, false,
       "[project]\nname = \"demo-sujet\"\n\n[run]\nbudget_ms = 5\n\n[sujet]\nreadonly = [\"T.zorv\"]\n"},
      {"[project]\nname=\"demo-sujet\"\n", {}, false, "[project]\nname=\"demo-sujet\"\n"},
      {"[project]\nname   =demo\n[other]\nname = \"keep\"\n", {}, true,
       "[project]\nname   = \"demo-sujet\"\n[other]\nname = \"keep\"\n\n[sujet]\ngeste = { \"*\" = \"sans-scelles\" }\n"},
      {"[sujet]\ntests = { \"T.zorv\" = \"visible\" }\n", {"A.zorv", "T.zorv"}, false,
       "\n[sujet]\nreadonly = [\"A.zorv\", \"T.zorv\"]\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_manifest(c.text, c.readonly, c.sans_scelles), c.want) << c.text;
}

TEST(SujetManifest, Vocabulary) {
  // Blanks around the quotes are trimmed before the quotes come off.
  EXPECT_EQ(unquote_value("  \"masques\" "), "masques");
  // A single quote character is not a pair, so it comes back as it is.
  EXPECT_EQ(unquote_value("\""), "\"");
  // The vocabulary is matched exactly: a leading blank is enough to refuse the word, as a capital
  // letter is on the next line.
  EXPECT_FALSE(visibility_of_string(" visible"));
  EXPECT_FALSE(examples_visibility_of_string("Masques"));
  EXPECT_EQ(string_of_reference_policy(ReferencePolicy::Aucune), "aucune");
  EXPECT_EQ(string_of_geste_v(GesteValue::SansScelles), "sans-scelles");
}

}  // namespace
}  // namespace zorv::Sujet_manifest
