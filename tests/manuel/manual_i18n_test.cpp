// The translation file: units cut from page sources, reading and writing, reconciling with
// edited pages, the states of an entry and the code-span check.
#include <gtest/gtest.h>

#include <cmark.h>

#include "manuel/manual_i18n.h"

namespace zorv::Manual_i18n {
namespace {

// Flattens the units of a page into strings so that a table can compare them: a translatable unit
// gives its text, an untranslatable one its line and what it is, as in "5: an HTML block". The
// strings are copies, so the document can be freed before they are returned.
std::vector<std::string> unit_texts(const std::string& source) {
  cmark_node* doc = cmark_parse_document(source.data(), source.size(), CMARK_OPT_DEFAULT | CMARK_OPT_SOURCEPOS);
  std::vector<std::string> out;
  for (const auto& u : units(source, doc)) {
    if (const auto* t = std::get_if<Unit_kind::Unit>(&u)) out.push_back(t->text);
    else {
      const auto& bad = std::get<Unit_kind::Untranslatable>(u);
      out.push_back(std::to_string(bad.line) + ": " + bad.what);
    }
  }
  cmark_node_free(doc);
  return out;
}

// The text of a unit is its source, not its rendering: inline markup stays, while line breaks with
// the blanks around them fold to one space. Closing hashes go only when a blank sets them apart,
// so "# C# " keeps "C#". An empty heading, a code block, a rule and a link definition give no
// unit.
TEST(ManualI18nUnits, SourceTextsOfHeadingsAndParagraphs) {
  struct Case {
    std::string source;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases{
      {"# Title #\n", {"Title"}},
      {"## Title ##   \n", {"Title"}},
      {"# C# \n", {"C#"}},
      {"#  \n", {}},
      {"Setext *title*\nwith two lines\n===\n", {"Setext *title* with two lines"}},
      {"See `f x`\n   and [there](a.md#b)\n\t  then.\n", {"See `f x` and [there](a.md#b) then."}},
      {"> quoted\n\n- item one\n- item **two**\n", {"quoted", "item one", "item **two**"}},
      {"```\ncode\n```\n\n---\n\n[ref]: x.md\n", {}},
      {"Text\n\n1. one\n\n   <div>\n   raw\n   </div>\n", {"Text", "one", "5: an HTML block"}},
  };
  for (const Case& c : cases) EXPECT_EQ(unit_texts(c.source), c.texts) << c.source;
}

TEST(ManualI18nFile, ReadsWritesAndRefuses) {
  const std::vector<TranslationEntry> entries{
      {"index.md", "Line\nwith \"quotes\" and \\ back", std::nullopt, "Ligne\navec \"guillemets\" et \\ barre\t!"},
      {"tour/a.md", "New", std::string("Old"), "Vieux"},
      {"tour/a.md", "Nothing yet", std::nullopt, ""},
  };
  const std::string text = to_string("fr", entries);
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // the header.
  EXPECT_EQ(text.rfind(header("fr"), 0), 0u);
  auto back = of_string("fr.toml", "fr", text);
  // Ends the test here with the reader's message, as value() below needs a successful read.
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back.value().size(), 3u);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(back.value()[i].page, entries[i].page);
    EXPECT_EQ(back.value()[i].en, entries[i].en);
    EXPECT_EQ(back.value()[i].en_prev, entries[i].en_prev);
    EXPECT_EQ(back.value()[i].fr, entries[i].fr);
  }
  // The state follows from two fields: French without en_prev is translated, French with en_prev
  // is late, and an empty French is missing whether or not en_prev is set.
  EXPECT_EQ(state(back.value()[0]), TranslationState::Translated);
  EXPECT_EQ(state(back.value()[1]), TranslationState::Late);
  EXPECT_EQ(state(back.value()[2]), TranslationState::Missing);
  EXPECT_EQ(state({"p", "e", std::string("old"), ""}), TranslationState::Missing);

  struct Case {
    std::string text;
    std::string result;  // entry count, or the error
  };
  const std::vector<Case> cases{
      {header("fr"), "0"},
      {"[other]\npage = \"a.md\"\nen = \"x\"\n", "0"},
      {"[phrase]\npage = \"a.md\"\nen = \"x\"\nfr = \"\"\n", "1"},
      {"[phrase]\npage = \"a.md\"\nen = \"x\"\n\n[phrase]\npage = \"b.md\"\nen = 3\n\n[phrase]\nen = \"y\"\n",
       "f.toml:5: an entry needs its page and its en"},
      {"[phrase\n", "f.toml: "},
  };
  for (const Case& c : cases) {
    auto r = of_string("f.toml", "fr", c.text);
    // An error is cut to the expected length, so the last row checks only the file name in front
    // and leaves the wording of the syntax error open.
    const std::string got = r.ok() ? std::to_string(r.value().size()) : r.error().substr(0, c.result.size());
    EXPECT_EQ(got, c.result) << c.text;
  }
}

TEST(ManualI18nReconcile, EditedInsertedAndDeleted) {
  using E = TranslationEntry;
  // The common starting file: three translated entries, one still without French, and one of a
  // page that the call to reconcile does not list.
  const std::vector<E> old{
      {"a.md", "One", std::nullopt, "Un"},
      {"a.md", "Two", std::nullopt, "Deux"},
      {"a.md", "Three", std::nullopt, "Trois"},
      {"a.md", "Four", std::nullopt, ""},
      {"gone.md", "Lost", std::nullopt, "Perdu"},
  };
  struct Case {
    const char* what;
    std::vector<E> before;
    std::vector<std::string> texts;
    std::vector<E> after;
  };
  // With One, Two, Three!, Four against the old entries, the unchanged texts keep theirs, and
  // Three! takes over the French of Three with "Three" as en_prev. A second edit leaves en_prev
  // alone, because it names the English that the French was written for. An inserted text starts
  // with no French and does not disturb its neighbours.
  const std::vector<Case> cases{
      {"third paragraph edited: late, with the English it was written for",
       old,
       {"One", "Two", "Three!", "Four"},
       {{"a.md", "One", std::nullopt, "Un"},
        {"a.md", "Two", std::nullopt, "Deux"},
        {"a.md", "Three!", std::string("Three"), "Trois"},
        {"a.md", "Four", std::nullopt, ""}}},
      {"edited a second time: the first en_prev stays",
       {{"a.md", "Three!", std::string("Three"), "Trois"}},
       {"Three!!"},
       {{"a.md", "Three!!", std::string("Three"), "Trois"}}},
      {"an untranslated paragraph edited stays missing",
       {{"a.md", "Four", std::string("Old"), ""}},
       {"Four!"},
       {{"a.md", "Four!", std::string("Old"), ""}}},
      {"a paragraph inserted before an unchanged one",
       old,
       {"New", "One", "Two", "Three", "Four"},
       {{"a.md", "New", std::nullopt, ""},
        {"a.md", "One", std::nullopt, "Un"},
        {"a.md", "Two", std::nullopt, "Deux"},
        {"a.md", "Three", std::nullopt, "Trois"},
        {"a.md", "Four", std::nullopt, ""}}},
      {"a removed paragraph drops its entry",
       old,
       {"One", "Three", "Four"},
       {{"a.md", "One", std::nullopt, "Un"},
        {"a.md", "Three", std::nullopt, "Trois"},
        {"a.md", "Four", std::nullopt, ""}}},
  };
  for (const Case& c : cases) {
    // Only a.md is listed: the entries of a deleted page leave the file.
    const auto got = reconcile(c.before, {{"a.md", c.texts}});
    // The loop below indexes both lists by the same i, so their sizes must agree first.
    ASSERT_EQ(got.size(), c.after.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].en, c.after[i].en) << c.what;
      EXPECT_EQ(got[i].en_prev, c.after[i].en_prev) << c.what;
      EXPECT_EQ(got[i].fr, c.after[i].fr) << c.what;
    }
  }
}

// Code spans are compared by text and by order, so swapping `a` and `b` counts as a difference. An
// entry without French does not differ, as there is nothing to compare yet.
TEST(ManualI18nSpans, OrderAndTextCount) {
  struct Case {
    std::string en, fr;
    bool differ;
  };
  const std::vector<Case> cases{
      {"Apply `f x`.", "Appliquez `f y`.", true},
      {"`a` then `b`", "`b` puis `a`", true},
      {"`a` then `b`", "`a` puis `b`", false},
      {"`a`", "", false},
      {"no code", "pas de code", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(spans_differ({"p.md", c.en, std::nullopt, c.fr}), c.differ) << c.en << " / " << c.fr;
}

}  // namespace
}  // namespace zorv::Manual_i18n
