// Translatable units, the catalogue file, reconciliation, translated rendering and the
// code-span check; then the real Prelude through the whole round.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "docs/catalog.h"
#include "test_support/test_support.h"

namespace zorv::docs::Catalog {
namespace {

// Reduces each extracted unit to "path slot", kept in extraction order, so a row checks which
// units exist and in what order, but not their text or code hash.
std::vector<std::string> keys(const std::string& src) {
  std::vector<std::string> out;
  for (const DocUnit& u : extract_units("", src)) out.push_back(u.path + " " + u.slot);
  return out;
}

TEST(DocUnits, IdentitiesOfUnits) {
  struct Row {
    std::string src;
    std::vector<std::string> keys;
  };
  const std::string hash_of_lost = comment_key("Lost.");
  // Each list is the exact result, so an extra unit fails a row as surely as a missing one.
  // Arguments count from 1 and the last type is the result. A part without a comment gives no
  // unit, as with the final Int of h and the constructor (:+), and neither does an empty
  // documentation comment.
  for (const Row& r : std::vector<Row>{
           {"-- | Adds.\nadd : Int -> Int -> Int\n", {"add leading-doc"}},
           // Detached by a blank line: a free comment keyed by its text.
           {"-- | Lost.\n\nf : Int\n", {hash_of_lost + " comment"}},
           // A free comment then a documentation comment: two units.
           {"-- free\n-- | Doc.\nf : Int\n", {comment_key("free") + " comment", "f leading-doc"}},
           // Documentation before a line that declares nothing.
           {"-- | Expr.\nmain = 1\n", {comment_key("Expr.") + " comment"}},
           {"# Lists\n", {"Lists section"}},
           {"namespace Geo\n  -- | Area.\n  area : Int\n", {"Geo.area leading-doc"}},
           {"f : Int -- ^ first\n  -> Int -- ^ second\n  -> Int -- ^ result\n",
            {"f sig.arg:1", "f sig.arg:2", "f sig.result"}},
           {"g : Int -> Int -- ^ whole\n", {"g sig.result"}},
           // The arrow of a higher-order argument does not count.
           {"h : (Int -> Int) -- ^ fn\n  -> Int -- ^ n\n  -> Int\n", {"h sig.arg:1", "h sig.arg:2"}},
           {"data T\n  = A -- ^ the a\n  | B Int -- ^ the b\n  | (:+) Int\n", {"T ctor:A", "T ctor:B"}},
           {"-- |\nf : Int\n", {}},
       })
    EXPECT_EQ(keys(r.src), r.keys) << r.src;
}

TEST(DocUnits, CodeHashFollowsTheCodeNotTheName) {
  auto hash = [](const std::string& src) { return extract_units("", src).at(0).code_hash; };
  // The base has one documented declaration whose hash covers its signature and its equation. The
  // lines below change one thing at a time and compare against it.
  const std::string base = hash("-- | Doc.\nsize : List a -> Int\nsize xs = length xs\n");
  EXPECT_EQ(base.substr(0, 2), "c:");
  // The prefix "c:" plus twelve characters.
  EXPECT_EQ(base.size(), 14u);
  EXPECT_EQ(hash("-- | Doc.\ncount : List a -> Int\ncount xs = length xs\n"), base);
  EXPECT_EQ(hash("-- | Doc.\nsize  : List a ->  Int\nsize xs = length xs\n"), base);  // spacing only
  // Only the declared name is neutral: renaming the parameter xs to ys changes the hash.
  EXPECT_NE(hash("-- | Doc.\nsize : List a -> Int\nsize ys = length ys\n"), base);
  // An ordinary comment at the end of the signature counts towards the hash, unlike extra spaces.
  EXPECT_NE(hash("-- | Doc.\nsize : List a -> Int -- note\nsize xs = length xs\n"), base);
  // The declared name becomes a star only where it stands as a whole name: f' and f.x are left
  // alone, the last f is replaced.
  EXPECT_EQ(normalise("f", "f' f.x f"), "f' f.x \u2605");
}

TEST(DocCatalogFile, ReconciliationStatuses) {
  // The fields run path, slot, code hash, English, previous English, previous code hash, status,
  // translation. Each path names the case its entry goes through.
  const DocCatalog prev{
      {"ok", "leading-doc", "c:1", "Same.", {}, {}, DocStatus::Ok, "Pareil."},
      {"fuzzy", "leading-doc", "c:2", "Old words.", {}, {}, DocStatus::Ok, "Vieux."},
      {"stale", "leading-doc", "c:3", "Old.", {}, {}, DocStatus::Ok, "Ancien."},
      {"untranslated", "leading-doc", "c:4", "X.", {}, {}, DocStatus::New, ""},
      {"renamed", "leading-doc", "c:5", "R.", {}, {}, DocStatus::Ok, "Renommé."},
      {"dropped", "leading-doc", "c:6", "D.", {}, {}, DocStatus::Ok, "Parti."},
  };
  const std::vector<DocUnit> units{{"ok", "leading-doc", "c:1", "Same."},
                                   {"fuzzy", "leading-doc", "c:2", "New words."},
                                   {"stale", "leading-doc", "c:9", "New."},
                                   {"untranslated", "leading-doc", "c:4", "X."},
                                   {"new-name", "leading-doc", "c:5", "R."},
                                   {"fresh", "leading-doc", "", "F."}};
  // The result follows the units, not the old catalogue: six units give six entries in the same
  // order, and "dropped", matched by neither path nor hash, disappears.
  const DocCatalog got = reconcile(prev, units);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].status, DocStatus::Ok);
  EXPECT_EQ(got[1].status, DocStatus::Fuzzy);
  EXPECT_EQ(got[1].en_prev, "Old words.");
  // The previous code hash is kept only when the code changed; here c:2 is the same on both sides
  // and only the English differs.
  EXPECT_FALSE(got[1].code_prev);
  // Both the code (c:3 to c:9) and the English changed, and the code change decides the status.
  // The old English and the old translation are still carried over.
  EXPECT_EQ(got[2].status, DocStatus::StaleCode);
  EXPECT_EQ(got[2].code_prev, "c:3");
  EXPECT_EQ(got[2].en_prev, "Old.");
  EXPECT_EQ(got[2].tr, "Ancien.");
  // Nothing changed here, but an entry without a translation stays New.
  EXPECT_EQ(got[3].status, DocStatus::New);
  EXPECT_EQ(got[4].status, DocStatus::Ok);  // found by its code hash
  EXPECT_EQ(got[4].tr, "Renommé.");
  EXPECT_EQ(got[5].status, DocStatus::New);
  EXPECT_EQ(counts(got), (std::vector<std::pair<DocStatus, int>>{
                             {DocStatus::New, 2}, {DocStatus::Ok, 2}, {DocStatus::Fuzzy, 1}, {DocStatus::StaleCode, 1}}));
}

TEST(DocCatalogFile, WriteAndLoad) {
  // The translation holds a quote, a backslash, a tab and a newline, so each of these must survive
  // escaping and reading back.
  const DocCatalog c{{"p", "sig.arg:1", "c:1", "En \"q\"", std::string("prev"), std::string("c:0"), DocStatus::StaleCode,
                      "a \" b \\ c\td\ne"}};
  const std::string text = to_string("fr", c);
  EXPECT_EQ(text.rfind("# Prelude documentation translations \u2014 GENERATED", 0), 0u);
  // The translation is stored under the language code as its key, which is why load is given the
  // same "fr" below.
  EXPECT_NE(text.find("\n[doc]\npath = \"p\"\nslot = \"sig.arg:1\"\nstatus = \"stale-code\"\ncode_hash = \"c:1\"\n"
                      "code_prev = \"c:0\"\nen_prev = \"prev\"\nen = \"En \\\"q\\\"\"\nfr = \"a \\\" b \\\\ c\\td\\ne\"\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(load("fr", text), c);
  // A table without path is dropped; one without slot is documentation before a declaration.
  const DocCatalog partial = load("fr", "[doc]\nen = \"x\"\n\n[doc]\npath = \"q\"\nstatus = \"weird\"\n");
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial[0].slot, "leading-doc");
  // An unrecognised status word is read as New.
  EXPECT_EQ(partial[0].status, DocStatus::New);
  // A malformed table header yields an empty catalogue.
  EXPECT_TRUE(load("fr", "[doc\n").empty());
  // Every status is listed in a fixed order, even when its count is zero.
  EXPECT_EQ(counts({}), (std::vector<std::pair<DocStatus, int>>{
                            {DocStatus::New, 0}, {DocStatus::Ok, 0}, {DocStatus::Fuzzy, 0}, {DocStatus::StaleCode, 0}}));
}

TEST(DocCatalogRender, TranslationsReplaceTheirComments) {
  const std::string src =
      "# Numbers\n"
      "  -- | Two\n"
      "  -- lines.\n"
      "  f : Int\n"
      "g : Int -> Int -- ^ note\n";
  DocCatalog c = reconcile({}, extract_units("", src));
  EXPECT_EQ(render("", "fr", c, src), src);  // nothing translated: byte for byte
  // Only the translation is filled in and the status stays as reconcile set it, so rendering here
  // depends on the text being present, not on an Ok status.
  for (DocEntry& e : c) {
    if (e.slot == "leading-doc") e.tr = "Trois\nlignes\nici.";
    if (e.slot == "section") e.tr = "Nombres";
    if (e.slot == "sig.result") e.tr = "une\nnote";
  }
  // A leading comment may grow, here from two lines to three, keeping its indentation and putting
  // the bar on the first line only. A trailing note shares its line with code, so its line break
  // becomes a space.
  EXPECT_EQ(render("", "fr", c, src),
            "# Nombres\n"
            "  -- | Trois\n"
            "  -- lignes\n"
            "  -- ici.\n"
            "  f : Int\n"
            "g : Int -> Int -- ^ une note\n");
}

TEST(DocCatalogLint, CodeSpansMustMatch) {
  // An empty pair of backticks counts as an empty span; an unclosed backtick opens none.
  EXPECT_EQ(code_spans("a `x` b `` c `unclosed"), (std::vector<std::string>{"x", ""}));
  // "same" has its spans in another order, which is accepted, and "none" has no translation to
  // compare. Only "drift" is reported.
  const DocCatalog c{{"same", "leading-doc", "", "`a` then `b`", {}, {}, DocStatus::Ok, "`b` puis `a`"},
                     {"drift", "leading-doc", "", "`map f`", {}, {}, DocStatus::Ok, "`fmap f`"},
                     {"none", "leading-doc", "", "`x`", {}, {}, DocStatus::New, ""}};
  const auto found = lint(c);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(std::get<0>(found[0]), "drift");
  // The reported span is the one found in the translation but not in the English.
  EXPECT_EQ(std::get<2>(found[0]), std::vector<std::string>{"fmap f"});
}

// The Prelude's parts: extracted, written, read back, reconciled with themselves, and
// rendered back unchanged while nothing is translated.
TEST(DocCatalogPrelude, RoundTrip) {
  std::string prelude;
  std::ifstream list(testing_support::source_path("lib/Prelude.zorv"));
  for (std::string line; std::getline(list, line);) {
    if (line.rfind("include ", 0) != 0) continue;
    // "include " is eight characters long, so the rest of the line is the file name. The added
    // newline keeps the last line of one part from running into the first line of the next.
    prelude += testing_support::read_text(testing_support::source_path("lib/" + line.substr(8))) + "\n";
  }
  const std::vector<DocUnit> units = extract_units("", prelude);
  // Guards the checks below, which would pass trivially on an empty text, for example if the list
  // could not be opened.
  ASSERT_GT(units.size(), 100u);
  DocCatalog c = reconcile({}, units);
  const std::string text = to_string("fr", c);
  EXPECT_EQ(load("fr", text), c);
  EXPECT_EQ(render("", "fr", c, prelude), prelude);
  // Using the English as its own translation gives every entry a text, so after writing, loading
  // and reconciling with unchanged units the entries must move from New to Ok.
  for (DocEntry& e : c) e.tr = e.en;
  const DocCatalog again = reconcile(load("fr", to_string("fr", c)), units);
  for (const DocEntry& e : again) EXPECT_EQ(e.status, DocStatus::Ok) << e.path << " " << e.slot;
}

}  // namespace
}  // namespace zorv::docs::Catalog
