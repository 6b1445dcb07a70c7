// The message catalogue: finding and reading the file of a locale, the tables, template
// lookup with its fallback to full, interpolation, ordinals and capability phrases.
#include "errors/catalog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "errors/catalog_fixture.h"
#include "test_support/test_support.h"

namespace zorv::errors {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

TEST(CatalogLoad, SectionsFillTheirTablesAndOthersAreIgnored) {
  // The ignored entries are the point here: a key before any header, the number count = 3, the
  // subtable chrome.extra, a second key beside template, and a section of unknown name. None of
  // them is an error.
  Catalog c = catalog_from(
      "stray = \"before any header\"\n"
      "[chrome]\nhello = \"Hello\"\ncount = 3\n"
      "[chrome.extra]\nignored = \"x\"\n"
      "[tokens]\neof = \"end\"\n"
      "[severity]\nerror = \"erreur\"\n"
      "[capability]\nEq = \"compare\"\n"
      "[langs]\nfact = \"F\"\n"
      "[langs.role]\n\"python.return\" = \"a statement\"\n"
      "[langs.reserve]\nx = \"r\"\n"
      "[E0020.some_key.full]\ntemplate = \"t1\"\nother = \"ignored\"\n"
      "[[Q0001.listed.beginner]]\ntemplate = \"t2\"\n"
      "[unknown]\nx = \"y\"\n"
      "[[Q0001.listed.beginner]]\ntemplate = \"t3\"\n");
  // Comparing whole tables, rather than looking up one key, also proves that count and ignored
  // were left out.
  EXPECT_EQ(c.chrome, (StringTable{{"hello", "Hello"}}));
  EXPECT_EQ(c.tokens.at("eof"), "end");
  EXPECT_EQ(c.severities.at("error"), "erreur");
  EXPECT_EQ(c.capabilities.at("Eq"), "compare");
  // The subtables of langs are flattened into the same table with role. or reserve. in front. The
  // quoted key python.return keeps its own dot and becomes role.python.return.
  EXPECT_EQ(c.langs, (StringTable{{"fact", "F"}, {"role.python.return", "a statement"}, {"reserve.x", "r"}}));
  // An array of tables may repeat; its last template is kept.
  EXPECT_EQ(c.templates, (StringTable{{"E0020.some_key.full", "t1"}, {"Q0001.listed.beginner", "t3"}}));
  // No text sets the level, so a loaded catalogue starts at Full until set_detail is called.
  EXPECT_EQ(c.detail, DetailLevel::Full);
}

// A table from the catalogue's image is built when it is first read whole (or after a few
// single lookups), once for all its copies; a copy that is changed gets a table of its own.
TEST(CatalogTable, ADeferredTableIsBuiltOnceAndCopiesChangeApart) {
  struct Counted final : Table_source {
    // The counter lives outside the source, because the source is handed over to the table and the
    // test still has to read how often make() ran.
    int* made;
    explicit Counted(int* m) : made(m) {}
    StringTable make() const override {
      ++*made;
      return {{"a", "1"}, {"b", "2"}};
    }
    // This must give the same answers as make(), since a table may answer from either one,
    // depending on whether it has been built yet. It leaves the counter alone, which lets the test
    // tell the two paths apart.
    std::optional<std::string> lookup(const std::string& key) const override {
      if (key == "a") return "1";
      if (key == "b") return "2";
      return std::nullopt;
    }
  };
  int made = 0;
  Catalog_table table = Catalog_table::deferred(std::make_shared<Counted>(&made));
  // The copy is taken before anything is built, so the test can check that one build serves both
  // tables.
  Catalog_table copy = table;
  // The first few keys are looked up without building the table, then it is built.
  ASSERT_NE(table.entry("a"), nullptr);
  EXPECT_EQ(*table.entry("a"), "1");
  // An unknown key gives a null pointer, and asking for it does not force a build.
  EXPECT_EQ(copy.entry("z"), nullptr);
  EXPECT_EQ(made, 0);
  // Eight more lookups are enough to trigger the build, without the test fixing the exact number
  // it takes. The counter then reads 1, not 8.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(*copy.entry("b"), "2");
  EXPECT_EQ(made, 1);
  EXPECT_EQ(copy.at("a"), "1");
  // The copy's lookups did the building. Reading the size of the other table finds that result, so
  // the counter stays at 1.
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(made, 1);
  // Each side is now changed in its own way. The copy must still have b, and the table must still
  // have a = 1, or the two would be sharing what they write.
  copy["a"] = "changed";
  table.erase("b");
  EXPECT_EQ(copy, (StringTable{{"a", "changed"}, {"b", "2"}}));
  EXPECT_EQ(table, (StringTable{{"a", "1"}}));
  Catalog_table alone = Catalog_table::deferred(std::make_shared<Counted>(&made));
  // Writing to a table that has not been built must first bring in the source's entries. Otherwise
  // a and b would be lost and c would stand alone. This is a second source on the same counter,
  // hence 2.
  alone["c"] = "3";
  EXPECT_EQ(alone, (StringTable{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  EXPECT_EQ(made, 2);
}

TEST(CatalogLoad, FaultyLinesAreJoinedIntoOneMessage) {
  // Reading goes on after the first faulty line, so one load reports both, in line order and
  // separated by a newline. The position is counted from 0: in x = "open the quote is at 4.
  auto r = Catalog::load_from_string("[chrome]\nx = \"open\n[bad\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "line 2: unterminated string starting at position 4\nline 3: malformed section header: [bad");
}

// What standard TOML forbids is refused, even though the shared reader accepts it: a repeated
// table would otherwise let its later keys silently win, and other tools read these files.
TEST(CatalogLoad, RepeatedTablesAndKeysAreRefused) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& k : {
           Case{"[chrome]\na = \"1\"\n[tokens]\nb = \"2\"\n[chrome]\nc = \"3\"\n[chrome]\n",
                "line 5: the table [chrome] is declared a second time (first on line 1); merge them\n"
                "line 7: the table [chrome] is declared a second time (first on line 1); merge them"},
           Case{"[E0020.x.full]\ntemplate = \"a\"\n\n[E0020.x.full]\ntemplate = \"b\"\n",
                "line 4: the table [E0020.x.full] is declared a second time (first on line 1); merge them"},
           Case{"[chrome]\na = \"1\"\nb = \"2\"\na = \"3\"\n", "line 1: the table [chrome] has the key \"a\" twice"},
           Case{"a = \"1\"\na = \"2\"\n", "the key \"a\" is written twice before the first table"},
       }) {
    auto r = Catalog::load_from_string(k.text);
    ASSERT_FALSE(r.ok()) << k.text;
    EXPECT_EQ(r.error(), k.error);
  }
  // Keys repeat only within one table: the same key in the next table is its own.
  auto shared = Catalog::load_from_string("[chrome]\na = \"1\"\n[tokens]\na = \"2\"\n[severity]\na = \"3\"\n");
  ASSERT_TRUE(shared.ok()) << shared.error();
  EXPECT_EQ(shared.value().tokens.at("a"), "2");
}

TEST(CatalogLoad, LocaleNames) {
  // Surrounding spaces and letter case do not matter, but the match is otherwise exact: a name
  // with a region, such as en_US, is not cut down to en.
  EXPECT_EQ(Catalog::locale_of_string(" EN "), Locale::En);
  EXPECT_EQ(Catalog::locale_of_string("fr"), Locale::Fr);
  EXPECT_EQ(Catalog::locale_of_string("en_US"), std::nullopt);
  EXPECT_EQ(Catalog::locale_of_string(""), std::nullopt);
  EXPECT_EQ(Catalog::locale_filename(Locale::Fr), "fr.toml");
}

// The search order, run from a scratch current directory.
class CatalogDir : public ::testing::Test {
 protected:
  // The current directory belongs to the whole process, so the old one is saved before the switch.
  // Relative paths such as ./data/errors then resolve inside cwd_.
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(cwd_.path());
  }
  // The fixture's members are destroyed after TearDown, so the process has already left cwd_ when
  // that TempDir goes away.
  void TearDown() override { std::filesystem::current_path(old_cwd_); }
  TempDir cwd_;
  TempDir elsewhere_;
  std::filesystem::path old_cwd_;
};

TEST_F(CatalogDir, TheVariableWinsWhenItNamesSomethingThatExists) {
  cwd_.write("data/errors/en.toml", "[chrome]\nwho = \"cwd\"\n");
  elsewhere_.write("en.toml", "[chrome]\nwho = \"env\"\n");
  {
    // The inner block ends this setting before the loop below makes its own. Both directories hold
    // an en.toml with a different who, so the value read shows which one was used.
    ScopedEnv env("ZORV_ERRORS_TOML_DIR", elsewhere_.path());
    EXPECT_EQ(Catalog::find_catalog_dir(), elsewhere_.path());
    EXPECT_EQ(Catalog::load(Locale::En).value().chrome.at("who"), "env");
  }
  // The first value names a path where nothing exists. It is not an error: the search moves on to
  // the current directory.
  for (std::optional<std::string> value : {std::optional<std::string>(elsewhere_.path() + "/nothing"),
                                           std::optional<std::string>("")}) {
    ScopedEnv env("ZORV_ERRORS_TOML_DIR", value);
    EXPECT_EQ(Catalog::find_catalog_dir(), "./data/errors");
    EXPECT_EQ(Catalog::load(Locale::En).value().chrome.at("who"), "cwd");
  }
}

TEST_F(CatalogDir, ADirectoryWithoutTheLocalesFileIsPassedOver) {
  // An unrelated data/errors of the user's own project must not hide the real catalogue.
  cwd_.write("data/errors/notes.txt", "mine");
  // At this point the current directory has a data/errors with no catalogue in it, and elsewhere_
  // has French but no English.
  elsewhere_.write("fr.toml", "[chrome]\nwho = \"env\"\n");
  ScopedEnv env("ZORV_ERRORS_TOML_DIR", elsewhere_.path());
  EXPECT_EQ(Catalog::find_catalog_dir(), elsewhere_.path());  // no locale: existence only
  cwd_.write("data/errors/fr.toml", "[chrome]\nwho = \"cwd\"\n");
  // This second setting takes over while the first is still in scope; the two are undone in
  // reverse order at the end of the test. It points nowhere, so the French file written just above
  // has to be found through the current directory.
  ScopedEnv env2("ZORV_ERRORS_TOML_DIR", cwd_.path() + "/nowhere");
  EXPECT_EQ(Catalog::load(Locale::Fr).value().chrome.at("who"), "cwd");
  // The English file is nowhere near: the cwd directory is passed over for it, and the
  // search goes on beside the executable (which the test binary does not have).
  auto en = Catalog::load(Locale::En);
  ASSERT_FALSE(en.ok());
  EXPECT_EQ(en.error(), "cannot find data/errors/ catalog directory");
}

TEST_F(CatalogDir, AnUnreadableFileGivesTheReadersMessage) {
  cwd_.mkdir("data/errors/en.toml");  // a directory where the file should be
  ScopedEnv env("ZORV_ERRORS_TOML_DIR", std::nullopt);
  auto r = Catalog::load_from_file("./data/errors/en.toml");
  ASSERT_FALSE(r.ok());
  // The test looks for the path alone, so the rest of the reader's wording can change freely.
  EXPECT_NE(r.error().find("./data/errors/en.toml"), std::string::npos);
}

// The keys cover the combinations of levels: both, full alone, beginner alone, and a level that
// does not exist. None has an intermediate template, so asking for that level exercises the
// fallback.
const char* kTemplates =
    "[E0020.both.full]\ntemplate = \"both full\"\n"
    "[E0020.both.beginner]\ntemplate = \"both beginner\"\n"
    "[E0020.only_full.full]\ntemplate = \"only full\"\n"
    "[E0020.only_beginner.beginner]\ntemplate = \"only beginner\"\n"
    "[E0020.odd.unknownlevel]\ntemplate = \"never looked up\"\n"
    "[FF.false_friend_return.full]\ntemplate = \"no return\"\n";

TEST(CatalogLookup, DetailFallsBackToFullOnly) {
  Catalog c = catalog_from(kTemplates);
  using P = std::pair<std::string, std::string>;
  // The second half of the pair is the level where the text was found, which may differ from the
  // level asked for.
  EXPECT_EQ(Catalog::resolve_template(c, "E0020", "both", DetailLevel::Beginner), (P{"both beginner", "beginner"}));
  EXPECT_EQ(Catalog::resolve_template(c, "E0020", "both", DetailLevel::Intermediate), (P{"both full", "full"}));
  EXPECT_EQ(Catalog::resolve_template(c, "E0020", "only_full", DetailLevel::Beginner), (P{"only full", "full"}));
  // There is no step from intermediate down to beginner: without a full template the result is
  // empty, even though a beginner text exists.
  EXPECT_EQ(Catalog::resolve_template(c, "E0020", "only_beginner", DetailLevel::Intermediate), std::nullopt);
  // lookup_template looks at exactly the level asked for. The fallback belongs to
  // resolve_template.
  EXPECT_EQ(Catalog::lookup_template(c, "E0020", "only_full", DetailLevel::Beginner), std::nullopt);
  EXPECT_EQ(Catalog::template_key("E0020", "x", DetailLevel::Intermediate), "E0020.x.intermediate");
}

TEST(CatalogLookup, ResolvedKeysShowTheLevelFoundAndTheDiagnosticsOwnCode) {
  Catalog c = catalog_from(kTemplates);
  // The catalogue is captured by reference, so the helper sees the level changes made between its
  // calls.
  auto key = [&](const char* code, const char* variant) {
    return Catalog::resolved_key(c, Diagnostic::make(code, variant, Severity::Error, Span::none, {}));
  };
  Catalog::set_detail(c, DetailLevel::Beginner);
  EXPECT_EQ(key("E0020", "both"), "E0020.both.beginner");
  EXPECT_EQ(key("E0020", "only_full"), "E0020.only_full.full");
  Catalog::set_detail(c, DetailLevel::Intermediate);
  // When no level fits, the marker stands where the level would be and the rest of the key is
  // still built.
  EXPECT_EQ(key("E0020", "only_beginner"), "E0020.only_beginner.<AUCUN-GABARIT>");
  // A false friend reported under E0021 is looked up under FF but keyed by its own code.
  EXPECT_EQ(Catalog::home_code("E0021", "false_friend_return"), "FF");
  EXPECT_EQ(Catalog::home_code("E0021", "missing_body"), "E0021");
  // The level is still Intermediate here. The template is found at full under FF, yet the key
  // starts with E0021, so a key made this way need not be a key of the templates table.
  EXPECT_EQ(key("E0021", "false_friend_return"), "E0021.false_friend_return.full");
}

TEST(CatalogLookup, ExplainListsEachVariantOnceAtTheActiveLevelOrFull) {
  Catalog c = catalog_from(kTemplates);
  Catalog::set_detail(c, DetailLevel::Beginner);
  using L = std::vector<std::pair<std::string, std::string>>;
  // The variants come in alphabetical order, not in the order of the text, where only_full
  // precedes only_beginner. The key both has two templates but is listed once, and odd is left out
  // because its level is unknown.
  EXPECT_EQ(Catalog::explain_code(c, "E0020"), (L{{"both", "both beginner"},
                                                   {"only_beginner", "only beginner"},
                                                   {"only_full", "only full"}}));
  EXPECT_EQ(Catalog::explain_code(c, "FF"), (L{{"false_friend_return", "no return"}}));
  EXPECT_TRUE(Catalog::explain_code(c, "E9999").empty());
}

TEST(CatalogLookup, SeverityWordsFallBackToTheDefaultWord) {
  Catalog c = catalog_from("[severity]\nwarning = \"avertissement\"\n");
  EXPECT_EQ(Catalog::lookup_severity(c, Severity::Warning), "avertissement");
  EXPECT_EQ(Catalog::lookup_severity(c, Severity::Info), "info");
}

TEST(CatalogInterpolate, Placeholders) {
  struct Case {
    const char* tmpl;
    Slots slots;
    const char* want;
  };
  // A placeholder runs from an opening brace to the next closing one, so {a{b} asks for a slot
  // named a{b. One that cannot be filled is copied unchanged, braces included. In the plural form
  // with three choices, 0 takes the first, 1 the second and other counts the third; with two
  // choices 0 takes the plural.
  const Case cases[] = {
      {"a {x} b {y}", {{"x", "1"}}, "a 1 b {y}"},
      {"{x}", {{"x", "first"}, {"x", "second"}}, "first"},
      {"open { and more", {{"x", "1"}}, "open { and more"},
      {"{x} then {", {{"x", "1"}}, "1 then {"},
      {"{a{b}", {{"a{b", "whole"}, {"b", "inner"}}, "whole"},
      {"{}", {}, "{}"},
      {"{x}", {{"x", "{y}\nline"}, {"y", "no"}}, "{y}\nline"},  // values are not interpolated again
      {"{with space}", {{"with space", "ok"}}, "ok"},
      // plural forms agree with the count: two forms (English), three with a zero form (French)
      {"{n} {n|argument|arguments}", {{"n", "1"}}, "1 argument"},
      {"{n} {n|argument|arguments}", {{"n", "0"}}, "0 arguments"},
      {"{n} {n|argument|arguments}", {{"n", "3"}}, "3 arguments"},
      {"{n} {n|argument|argument|arguments}", {{"n", "0"}}, "0 argument"},
      {"{n} {n|argument|argument|arguments}", {{"n", "2"}}, "2 arguments"},
      {"{n} {n|argument|arguments}", {{"n", "1 or 2"}}, "1 or 2 arguments"},  // no single count: plural
      {"{n|a|b}", {{"n|a|b", "whole"}}, "whole"},                              // a slot of that name wins
      {"{m|a|b} {n|a}", {{"n", "1"}}, "{m|a|b} {n|a}"},                       // no slot, or one form only
  };
  // The cases share this one line, so the template is printed to show which of them failed.
  for (const Case& k : cases) EXPECT_EQ(Catalog::interpolate(k.tmpl, k.slots), k.want) << k.tmpl;
}

TEST(CatalogOrdinals, WordsThenTheGeneralFormThenDigits) {
  Catalog c = catalog_from("[chrome]\nord_1 = \"first\"\nord_n = \"{n}th\"\n");
  EXPECT_EQ(Catalog::ordinal(c, 1), "first");
  // The general form is filled in mechanically: the number replaces {n} with no grammar applied,
  // so 3 gives 3th and -2 keeps its sign.
  EXPECT_EQ(Catalog::ordinal(c, 3), "3th");
  EXPECT_EQ(Catalog::ordinal(c, -2), "-2th");
  EXPECT_EQ(Catalog::ordinal(catalog_from(""), 3), "3");
}

TEST(CatalogOrdinals, OrdinalSlotsAreAddedInFrontForIntegerValues) {
  Catalog c = catalog_from("[chrome]\nord_2 = \"second\"\n");
  // The new name swaps the ending _n for _ord, so arg_n = 2 gives arg_ord = second. The slot n = x
  // is not an integer and adds nothing.
  EXPECT_EQ(Catalog::ordinal_slots(c, {{"arg_n", "2"}, {"n", "x"}}),
            (Slots{{"arg_ord", "second"}, {"arg_n", "2"}, {"n", "x"}}));
  // The list comes back unchanged, and the ord slot that was given keeps its value.
  EXPECT_EQ(Catalog::ordinal_slots(c, {{"n", "2"}, {"ord", "kept"}}), (Slots{{"n", "2"}, {"ord", "kept"}}));
  // A name that is nothing but _n has no stem to build on, and 2x does not count as an integer
  // although it starts with a digit.
  EXPECT_EQ(Catalog::ordinal_slots(c, {{"_n", "2"}, {"n", "2x"}}), (Slots{{"_n", "2"}, {"n", "2x"}}));
}

TEST(CatalogCapability, PhraseOfTheInterfaceOrTheDefault) {
  Catalog c = catalog_from("[capability]\nEq = \"compare\"\n_default = \"do that\"\n");
  EXPECT_EQ(Catalog::capability_slots(c, {{"iface", "Eq"}}), (Slots{{"capability", "compare"}, {"iface", "Eq"}}));
  // Show has no phrase of its own, so the `_default` entry is used.
  EXPECT_EQ(Catalog::capability_slots(c, {{"iface", "Show"}}), (Slots{{"capability", "do that"}, {"iface", "Show"}}));
  EXPECT_EQ(Catalog::capability_slots(catalog_from(""), {{"iface", "Show"}}),
            (Slots{{"capability", "use that way"}, {"iface", "Show"}}));
  // A capability slot already present is respected, and no second one is put in front of it.
  EXPECT_EQ(Catalog::capability_slots(c, {{"iface", "Eq"}, {"capability", "mine"}}),
            (Slots{{"iface", "Eq"}, {"capability", "mine"}}));
  // Without an iface slot there is nothing to look up, so not even the default phrase is added.
  EXPECT_EQ(Catalog::capability_slots(c, {{"x", "1"}}), (Slots{{"x", "1"}}));
}

TEST(CatalogChrome, LabelsGetOrdinalAndCapabilitySlots) {
  Catalog c = catalog_from("[chrome]\nlabel = \"the {arg_ord} argument cannot {capability}\"\nord_2 = \"second\"\n"
                   "[capability]\nNum = \"add\"\n");
  // The caller passes just arg_n and iface. The label text goes through the same derivation as
  // messages do: 2 becomes second, and Num becomes add.
  EXPECT_EQ(Catalog::chrome_label(c, "label", {{"arg_n", "2"}, {"iface", "Num"}}),
            "the second argument cannot add");
  // A missing label gives no value, unlike a missing message template, which is rendered as a
  // visible marker.
  EXPECT_EQ(Catalog::chrome_label(c, "absent", {}), std::nullopt);
}

TEST(CatalogLangs, LanguageSpecificWordBeforeTheGeneralOne) {
  Catalog c = catalog_from("[langs.role]\nreturn = \"a keyword\"\n\"python.return\" = \"a statement\"\n"
                   "[langs]\nfact = \"F\"\n");
  // For python the key role.python.return is tried before role.return. For c there is no specific
  // entry, so the general word serves.
  EXPECT_EQ(Catalog::langs_word(c, "role", "python", "return"), "a statement");
  EXPECT_EQ(Catalog::langs_word(c, "role", "c", "return"), "a keyword");
  EXPECT_EQ(Catalog::langs_word(c, "reserve", "c", "return"), std::nullopt);
  // The keys come back sorted, with their prefixes: fact is first although its section is written
  // last.
  EXPECT_EQ(Catalog::langs_word_keys(c), (std::vector<std::string>{"fact", "role.python.return", "role.return"}));
}

}  // namespace
}  // namespace zorv::errors
