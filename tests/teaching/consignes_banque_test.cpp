// The instruction bank: one line read, the manifest's [consignes] section, assembling a
// function's instructions with the project defaults.
#include "teaching/consignes_banque.h"

#include <gtest/gtest.h>

namespace zorv::Consignes_banque {
namespace {

// Checks the instruction bank from a single line up to the list that applies to one function. A
// line parses into a Bank, Lifted or Free instruction or an error text; a manifest yields default
// instructions and a display mode; assemble then merges those defaults with the function's own
// instructions. The helpers named shown turn results into strings, so the tables can compare
// successes and errors alike. The manifest readers come in a strict form, which reports an error,
// and a tolerant one, which keeps what it can. This constant is the key list that several error
// messages quote, in this exact order.
const std::string served =
    "@recursive, @not-recursive, @clauses, @use, @without, @no-helpers, @pattern-matching, "
    "@general-cases-first, @independent-clauses, @lifted <clé>";

std::string shown(const Result<Instruction, std::string>& r) {
  if (!r.ok()) return "error: " + r.error();
  return std::visit(
      [](const auto& i) -> std::string {
        using T = std::decay_t<decltype(i)>;
        if constexpr (std::is_same_v<T, Bank>) {
          std::string s = "bank " + i.key;
          // Each argument gets its own brackets, so a wrong split shows up: `map filter` read as
          // one name would print [map filter] and not [map] [filter].
          for (const auto& a : i.args) s += " [" + a + "]";
          return s;
        } else if constexpr (std::is_same_v<T, Lifted>) {
          return "lifted " + i.key;
        } else {
          return "free " + i.text;
        }
      },
      r.value());
}

TEST(ConsignesBanque, ParseLineTable) {
  // French and unaccented spellings come out under one English key: `@levee sans-auxiliaire` gives
  // `lifted no-helpers`. Commas and spaces both separate arguments, but a tab does not end the
  // key, so `@use\tmap` is an unknown instruction. Text after ` -- ` is dropped, which leaves " --
  // note" empty and therefore an error, while "-- note" with no leading blank stays a free
  // sentence. A count keeps its digits as typed: 007 is stored as "007".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"@clauses 3", "bank clauses [3]"},
      {"@use map, filter", "bank use [map] [filter]"},
      {"@utiliser map filter", "bank use [map] [filter]"},
      {"@use map,filter", "bank use [map] [filter]"},
      {"@sans-auxiliaires -- pas de where", "bank no-helpers"},
      {"@levée filtrage", "lifted pattern-matching"},
      {"@levee sans-auxiliaire", "lifted no-helpers"},
      {"@lifted recursive", "lifted recursive"},
      {"@récursive", "bank recursive"},
      {"@recursive -- le cas de base d'abord", "bank recursive"},
      {"@non-recursive", "bank not-recursive"},
      {"@cas-generaux-d-abord", "bank general-cases-first"},
      {"@clauses-indépendantes", "bank independent-clauses"},
      {"@clauses 007", "bank clauses [007]"},
      {"@clauses 2147483647", "bank clauses [2147483647]"},
      {"Écris-la sans accumulateur", "free Écris-la sans accumulateur"},
      {"-- note", "free -- note"},
      {"   ", "error: ligne de consigne vide"},
      {" -- note", "error: ligne de consigne vide"},
      {"@", "error: consigne vide : « @ » sans clé (clés servies : " + served + ")"},
      {"@ , ,", "error: consigne vide : « @ » sans clé (clés servies : " + served + ")"},
      {"@   ", "error: consigne vide : « @ » sans clé (clés servies : " + served + ")"},
      {"@levée", "error: @levée attend exactement UNE clé de la banque (ex. : @levée pattern-matching)"},
      {"@levée use map", "error: @levée attend exactement UNE clé de la banque (ex. : @levée pattern-matching)"},
      {"@levée nope", "error: @levée : clé inconnue « nope » (clés servies : " + served + ")"},
      {"@Recursive", "error: consigne inconnue de la banque : « @Recursive » (clés servies : " + served +
                         ") — pour une consigne libre, écrivez la phrase sans @"},
      {"@use\tmap", "error: consigne inconnue de la banque : « @use\tmap » (clés servies : " + served +
                        ") — pour une consigne libre, écrivez la phrase sans @"},
      {"@recursive vite", "error: @recursive ne prend pas d'argument"},
      {"@filtrage oui", "error: @pattern-matching ne prend pas d'argument"},
      {"@clauses", "error: @clauses attend exactement un entier positif (ex. : @clauses 1)"},
      {"@clauses 1 2", "error: @clauses attend exactement un entier positif (ex. : @clauses 1)"},
      {"@clauses deux", "error: @clauses attend exactement un entier positif (ex. : @clauses 1)"},
      {"@clauses 0", "error: @clauses attend exactement un entier positif (ex. : @clauses 1)"},
      {"@clauses 00", "error: @clauses attend exactement un entier positif (ex. : @clauses 1)"},
      // A count beyond what the checks hold is refused before any conversion.
      {"@clauses 2147483648", "error: @clauses attend exactement un entier positif (ex. : @clauses 1)"},
      {"@clauses 99999999999999999999999", "error: @clauses attend exactement un entier positif (ex. : @clauses 1)"},
      {"@use", "error: @use attend un ou plusieurs noms de fonctions (ex. : @use map filter)"},
      {"@use \"map\"", "error: @use attend un ou plusieurs noms de fonctions (ex. : @use map filter)"},
      {"@sans-utiliser a@b", "error: @without attend un ou plusieurs noms de fonctions (ex. : @without map filter)"},
  };
  // The input line is printed on failure, since the rows carry no name of their own.
  for (const auto& [line, want] : cases) EXPECT_EQ(shown(parse_line(line)), want) << line;
}

TEST(ConsignesBanque, ChecksAndVariants) {
  EXPECT_TRUE(std::holds_alternative<Manual>(check_of("general-cases-first", {})));
  // A key the bank does not know gives Manual here, not an error; unknown keys are refused
  // earlier, by parse_line.
  EXPECT_TRUE(std::holds_alternative<Manual>(check_of("anything", {})));
  EXPECT_TRUE(std::holds_alternative<Clauses>(check_of("independent-clauses", {})));
  // std::get throws when the check is not a Structural holding a Clause_count, so a wrong kind of
  // check fails the test as well as a wrong number.
  auto count = [](const std::vector<std::string>& args) {
    return std::get<Clause_count>(std::get<Structural>(check_of("clauses", args)).check).n;
  };
  // The digits stored by parse_line become a number only at this point: "007" gives 7. Without
  // exactly one argument the count falls back to 1, as the next two lines show for none and for
  // two.
  EXPECT_EQ(count({"007"}), 7);
  EXPECT_EQ(count({}), 1);
  EXPECT_EQ(count({"2", "3"}), 1);
  EXPECT_EQ(std::get<Use>(std::get<Structural>(check_of("use", {"map", "filter"})).check).names,
            (std::vector<std::string>{"map", "filter"}));
  // The variant name is the key with its dashes turned into underscores, behind a `bank_` prefix.
  EXPECT_EQ(variant_of_key("general-cases-first"), "bank_general_cases_first");
  EXPECT_EQ(served_keys(), served);
}

struct ManifestCase {
  std::string text;
  std::string defaults;   // joined raw strings, or "error: ..."
  std::string affichage;  // "discret", "complet" or "error: ..."
};

// The entries are joined with " | " because a free sentence may itself contain commas or spaces.
// An empty list gives "", which differs from every error since those start with "error: ".
std::string shown_defaults(const Result<std::vector<std::string>, std::string>& r) {
  if (!r.ok()) return "error: " + r.error();
  std::string s;
  for (const auto& x : r.value()) s += (s.empty() ? "" : " | ") + x;
  return s;
}

std::string shown_mode(const Result<DisplayMode, std::string>& r) {
  if (!r.ok()) return "error: " + r.error();
  return r.value() == DisplayMode::Complet ? "complet" : "discret";
}

TEST(ConsignesBanque, ManifestTable) {
  // Each text goes through two readers that fail separately. A wrong value is reported only by the
  // reader of that key: "Complet" breaks the display mode but leaves the defaults empty and valid.
  // An unknown key, an unreadable line or a list that is not closed stops both. A # inside quotes
  // belongs to the string, the mode is accepted with or without quotes, and when `defaut` appears
  // twice the last one wins.
  const std::vector<ManifestCase> cases = {
      {"[package]\nname = \"x\"\n", "", "discret"},
      {"[consignes]\ndefaut = []\n", "", "discret"},
      {"[consignes]\ndefaut = [\"@recursive\", \"Sans # boucle\"] # deux\naffichage = complet\n",
       "@recursive | Sans # boucle", "complet"},
      {"[consignes]\naffichage=\"complet\"\n", "", "complet"},
      {"[consignes]\naffichage = \"Complet\"\n", "",
       "error: [consignes] affichage : valeur inconnue « Complet » (attendu : \"discret\" ou \"complet\")"},
      {"[consignes]\ndefaut = [\n  \"@use map\",\n  \"@no-helpers\"\n]\n[other]\nx = 1\n", "@use map | @no-helpers",
       "discret"},
      {"[consignes]\ndefaut = [\n  \"@use map\",\n",
       "error: [consignes] defaut : liste jamais refermée", "error: [consignes] defaut : liste jamais refermée"},
      {"[consignes]\ndefaut = \"@recursive\"\n",
       "error: [consignes] defaut : attendu une liste de chaînes (ex. : defaut = [\"@pattern-matching\"])", "discret"},
      {"[consignes]\nstyle = 1\n",
       "error: [consignes] : clé inconnue « style » (servies : « defaut », « affichage »)",
       "error: [consignes] : clé inconnue « style » (servies : « defaut », « affichage »)"},
      {"[consignes]\njuste du texte\n", "error: [consignes] : ligne illisible « juste du texte »",
       "error: [consignes] : ligne illisible « juste du texte »"},
      // A header written with spaces is another section.
      {"[ consignes ]\ndefaut = [\"@recursive\"]\n", "", "discret"},
      {"[consignes]\ndefaut = [\"@a\"]\ndefaut = [\"@recursive\"]\n", "@recursive", "discret"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_defaults(raw_defaults(c.text)), c.defaults) << c.text;
    EXPECT_EQ(shown_mode(affichage_of_manifest(c.text)), c.affichage) << c.text;
  }
  // The strict reader rejects this same manifest in the table above; the tolerant one falls back
  // to Discret.
  EXPECT_EQ(affichage_of_manifest_tolerant("[consignes]\naffichage = \"Complet\"\n"), DisplayMode::Discret);
}

TEST(ConsignesBanque, StrictAndTolerantDefaults) {
  // Two entries are wrong for different reasons: @nope is not in the bank, and @levée has no place
  // among defaults even though its key exists.
  const std::string bad = "[consignes]\ndefaut = [\"@recursive\", \"@nope\", \"@levée filtrage\", \"Libre\"]\n";
  auto strict = defaults_of_manifest(bad);
  ASSERT_FALSE(strict.ok());
  // rfind with position 0 tests for a prefix. The rest of the message, with the list of served
  // keys, is left out of the comparison. The error names @nope, the first wrong entry in list
  // order.
  EXPECT_EQ(strict.error().rfind("[consignes] defaut : consigne inconnue de la banque : « @nope »", 0), 0u);
  auto lift = defaults_of_manifest("[consignes]\ndefaut = [\"@levée filtrage\"]\n");
  ASSERT_FALSE(lift.ok());
  EXPECT_EQ(lift.error(),
            "[consignes] defaut : « @levée filtrage » — @levée n'a de sens que dans la section consignes d'une "
            "fonction");
  // The tolerant form sorts the same four entries in two: the valid ones parsed, the others as raw
  // text, both in their original order.
  auto [kept, rejected] = defaults_of_manifest_tolerant(bad);
  EXPECT_EQ(kept, (std::vector<Instruction>{Bank{"recursive", {}}, Free{"Libre"}}));
  EXPECT_EQ(rejected, (std::vector<std::string>{"@nope", "@levée filtrage"}));
  // A list that is not closed yields no entry at all, so nothing is kept and nothing is reported
  // as rejected either.
  auto unreadable = defaults_of_manifest_tolerant("[consignes]\ndefaut = [\n");
  EXPECT_TRUE(unreadable.first.empty() && unreadable.second.empty());
}

TEST(ConsignesBanque, AssembleLiftsAndReplacesDefaults) {
  // The three defaults meet three different fates: recursive is lifted, use is replaced because
  // the function has its own use, and the free sentence stays.
  const std::vector<Instruction> defaults = {Bank{"recursive", {}}, Bank{"use", {"map"}}, Free{"Commente"}};
  const std::vector<Instruction> own = {Bank{"use", {"filter"}}, Lifted{"recursive"}, Lifted{"pattern-matching"}};
  const AssembledInstructions a = assemble(defaults, own);
  // The flag is false for a default and true for the function's own instruction. Replacement goes
  // by key and not by arguments, so `use map` disappears entirely in favour of `use filter`; the
  // two name lists are not merged.
  EXPECT_EQ(a.items, (std::vector<std::pair<bool, Instruction>>{{false, Free{"Commente"}},
                                                                 {true, Bank{"use", {"filter"}}}}));
  EXPECT_EQ(a.lifted, (std::vector<std::pair<bool, std::string>>{{false, "recursive"}}));
  // No default asks for pattern-matching, so lifting it changes nothing and the key is reported
  // apart from the lifts that took effect.
  EXPECT_EQ(a.unmatched_lifts, (std::vector<std::string>{"pattern-matching"}));
}

}  // namespace
}  // namespace zorv::Consignes_banque
