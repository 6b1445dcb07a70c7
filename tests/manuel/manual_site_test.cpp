// The manual builder's pieces: local links, page discovery, the contents of the home page,
// heading identifiers, the HTML of a page in both languages, and the page explainer.
#include <gtest/gtest.h>

#include <cmark.h>

#include "docs/site.h"
#include "errors/manual.h"
#include "manuel/manual_site.h"
#include "spec_tests/spec_claims.h"
#include "test_support/test_support.h"
#include "unicode/utf8.h"

namespace zorv::Manual_site {
namespace {

using testing_support::TempDir;

TEST(ManualSiteLinks, Destinations) {
  // written is the destination as typed without its fragment, fragment keeps its "#", and target
  // is the page path from the manual's root.
  struct Case {
    std::string page, dest;
    std::optional<std::string> written, fragment, target;  // none when not local
  };
  // A destination is resolved from the folder of the page that holds it: from tour/a.md,
  // "../erreurs/E0001/x.md" leaves tour and gives "erreurs/E0001/x.md". Single dots and doubled
  // slashes vanish from the target but stay in written. A scheme, a bare fragment, an absolute
  // path or another extension makes the link not local.
  const std::vector<Case> cases{
      {"tour/a.md", "../erreurs/E0001/x.md#why", "../erreurs/E0001/x.md", "#why", "erreurs/E0001/x.md"},
      {"tour/a.md", "../index.md", "../index.md", "", "index.md"},
      {"a.md", "../../x.md", "../../x.md", "", "../../x.md"},  // above the root: names no page
      {"a.md", "./b/./c//d.md", "./b/./c//d.md", "", "b/c/d.md"},
      {"a.md", "page.md#sec", "page.md", "#sec", "page.md"},
      {"a.md", "p.md#x#y", "p.md#x", "#y", std::nullopt},
      {"a.md", "other:x.md", std::nullopt, std::nullopt, std::nullopt},
      {"a.md", "mailto:a", std::nullopt, std::nullopt, std::nullopt},
      {"a.md", "#top", std::nullopt, std::nullopt, std::nullopt},
      {"a.md", "/abs.md", std::nullopt, std::nullopt, std::nullopt},
      {"a.md", "notes.markdown", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto link = local_page(c.page, c.dest);
    // The target alone decides: without one, no link may come back, and the row's other two fields
    // are not read.
    if (!c.target) {
      EXPECT_FALSE(link) << c.dest;
      continue;
    }
    // Ends the test before the empty link would be dereferenced.
    ASSERT_TRUE(link) << c.dest;
    EXPECT_EQ(link->written, *c.written) << c.dest;
    EXPECT_EQ(link->fragment, *c.fragment) << c.dest;
    EXPECT_EQ(link->target, *c.target) << c.dest;
  }
}

// Files are written out of order to show that the result is sorted by the bytes of the whole
// relative path: "." comes before "Z", and "Z" before the small letters. The page under
// tour/_attendu and the .markdown file are left out, while the hidden .md file is listed. A folder
// that does not exist throws instead of giving an empty list.
TEST(ManualSiteFiles, DiscoveryOrder) {
  TempDir dir;
  for (const char* name : {"tour/b.md", "tour/a.md", "index.md", "Zeta.md", "alpha.md", "erreurs/E1/x.md",
                           "tour/_attendu/a.md", "notes.markdown", ".hidden.md"})
    dir.write(std::string("m/") + name, "# x\n");
  EXPECT_EQ(md_files(dir.path() + "/m"), (std::vector<std::string>{".hidden.md", "Zeta.md", "alpha.md",
                                                                   "erreurs/E1/x.md", "index.md", "tour/a.md",
                                                                   "tour/b.md"}));
  EXPECT_THROW(md_files(dir.path() + "/none"), Build_failure);
}

TEST(ManualSiteContents, PartsAndEarlyLinks) {
  TempDir dir;
  dir.write("m/index.md",
            "# Home\n\nSee [a](tour/a.md) first.\n\n## Empty part\n\nNo link.\n\n## Tour\n\n"
            "- [a](tour/a.md)\n- [b](tour/b.md#x) and [a again](tour/a.md)\n\n> [q](q.md)\n\n"
            "## Other\n\n[a](tour/a.md) [out](https://x.org/y.md) ![img](i.md)\n");
  ManualPage home = load_page(dir.path() + "/m", "index.md");
  ManualContents contents = contents_of(home);
  // A link placed before the first second-level heading belongs to no part and is kept apart.
  EXPECT_EQ(contents.before_first_part, std::vector<std::string>{"tour/a.md"});
  // Three second-level headings give two parts, because the one without a page link is dropped.
  ASSERT_EQ(contents.parts.size(), 2u);
  EXPECT_EQ(plain(contents.parts[0].first), "Tour");
  // Fragments are removed, a page linked twice in a part is listed once, and a link inside a
  // quotation counts too.
  EXPECT_EQ(contents.parts[0].second, (std::vector<std::string>{"tour/a.md", "tour/b.md", "q.md"}));
  EXPECT_EQ(plain(contents.parts[1].first), "Other");
  // Repeats are dropped within a part only, so tour/a.md appears here again. The outside link and
  // the image are not pages of the manual.
  EXPECT_EQ(contents.parts[1].second, std::vector<std::string>{"tour/a.md"});
}

TEST(ManualSiteIds, HeadingIdentifiers) {
  TempDir dir;
  dir.write("m/p.md", "# Été 2024: *news*!\n\n## Hello\n\n## Hello\n\n## ---\n\n## hello\n");
  ManualPage page = load_page(dir.path() + "/m", "p.md");
  std::vector<std::string> ids;
  // Identifiers are looked up by document node, and at() throws for a node without one; this page
  // has nothing but headings at its top level.
  for (cmark_node* n = cmark_node_first_child(page.document.get()); n; n = cmark_node_next(n)) ids.push_back(page.ids.at(n));
  // Blanks become hyphens, punctuation goes and ASCII letters are lowered, while "É" stays as it
  // is. A heading with nothing left is called "section". Repeats are counted after lowering, so
  // the last "hello" is the third of its name and gets "-2".
  EXPECT_EQ(ids, (std::vector<std::string>{"Été-2024-news", "hello", "hello-1", "section", "hello-2"}));
  EXPECT_EQ(plain(page.title), "Été 2024: news!");
}

// One page written in a language, with its examples' outputs given.
std::string page_html(const ManualLanguage& lang, const std::string& path, const std::string& source,
                      const Outcomes& outcomes = {}) {
  TempDir dir;
  // The home page links to the page under test so that the page has a place in the contents handed
  // to render_page.
  dir.write("m/index.md", "# Home\n\n## Part\n\n[p](" + path + ")\n");
  dir.write("m/" + path, source);
  std::vector<ManualPage> pages;
  pages.push_back(load_page(dir.path() + "/m", "index.md"));
  pages.push_back(load_page(dir.path() + "/m", path));
  const ManualContents contents = contents_of(pages[0]);
  // Callers leave the file part of each key empty, since they cannot know the temporary path; here
  // it is replaced by the file of the loaded page, with the example's number and the language
  // kept.
  Outcomes keyed;
  for (const auto& [key, run] : outcomes)
    keyed[{pages[1].file, std::get<1>(key), std::get<2>(key)}] = run;
  return render_page(lang, [](const std::string& code) { return "<hl>" + docs::Site::html_escape(code) + "</hl>"; }, keyed, contents,
                     pages, pages[0], pages[1]);
}

bool has(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }

TEST(ManualSitePage, SafeBodyLinksAndExamples) {
  const std::string source =
      "# Page\n\n<div>raw</div>\n\nText <b>bold</b> [js](javascript:alert(1)) [ok](https://x.org/a?b&c) "
      "[up](../index.md#top) ![i](data:x)\n\n"
      "```zorv run\nmain = 1\n```\n\n```zorv run\nmain = 2\n```\n\n```text\nplain <text>\n```\n\n"
      "```zorv nonsense\nx\n```\n";
  // Examples are numbered from 1 within the page. The second one succeeds but prints nothing.
  Outcomes outcomes{{{"", 1, "en"}, {Page_check::Exited{0}, "1\n", {}}},
                    {{"", 2, "en"}, {Page_check::Exited{0}, "", {}}}};
  const std::string html = page_html(english_language(), "tour/p.md", source, outcomes);
  EXPECT_TRUE(has(html, "<!-- CommonMark HTML block omitted -->")) << html;
  EXPECT_TRUE(has(html, "Text <!-- CommonMark raw HTML omitted -->bold<!-- CommonMark raw HTML omitted -->"));
  EXPECT_FALSE(has(html, "javascript:"));
  // A refused address costs the link its href but not its text, and likewise the image below loses
  // its src and keeps its alt text.
  EXPECT_TRUE(has(html, "<a>js</a>"));
  EXPECT_TRUE(has(html, "<a href=\"https://x.org/a?b&amp;c\">ok</a>"));
  EXPECT_TRUE(has(html, "<a href=\"../index.html#top\">up</a>"));
  EXPECT_TRUE(has(html, "<img alt=\"i\" />"));
  // The final newline of the output is not carried into the box.
  EXPECT_TRUE(has(html, "<pre class=\"code\"><code><hl>main = 1\n</hl></code></pre>\n<div class=\"output run\">"
                        "<p class=\"output-label\">Output</p><pre><code>1</code></pre></div>"));
  EXPECT_TRUE(has(html, "<hl>main = 2\n</hl></code></pre>\n</div>"));  // an empty output has no box
  EXPECT_TRUE(has(html, "<pre class=\"text\"><code>plain &lt;text&gt;\n</code></pre>"));
  // A fence with an unknown word after zorv is shown as plain text, without highlighting.
  EXPECT_TRUE(has(html, "<pre class=\"text\"><code>x\n</code></pre>"));
  EXPECT_TRUE(has(html, "<link rel=\"stylesheet\" href=\"../zorv-docs.css\">"));
  // The page lies at en/manual/tour/p.html, so three steps up leave tour, manual and en before
  // going down into manuel. The stylesheet above needs one step only, as it lies in the language's
  // own folder.
  EXPECT_TRUE(has(html, "href=\"../../../manuel/tour/p.html\" hreflang=\"fr\""));
  EXPECT_TRUE(has(html, "Every example on this page was checked by the Zorv compiler, version "));
  EXPECT_FALSE(has(html, "class=\"late\""));
  EXPECT_FALSE(has(html, "onthispage"));
}

TEST(ManualSitePage, FrenchLateTextsAndRail) {
  // The two folders are this language's own and the other one's, as the hreflang link checked
  // below shows. The function gives the translated block, or null when there is none to use; the
  // page then shows the English marked as late.
  ManualLanguage fr{"fr", &french_labels(), "manuel", "en/manual",
                    [](const ManualPage&, cmark_node* block) -> cmark_node* {
                      // The vector keeps the parsed documents; it is static so that the returned
                      // node is still there after the call ends.
                      static std::vector<Document> keep;
                      return plain(block) == "Kept" ? parse_inline("Gardé", keep) : nullptr;
                    }};
  const std::string html = page_html(fr, "erreurs/E1/x.md", "# Kept\n\n## Part *one*\n\nLate text.\n\n#### Deep\n");
  // The identifier comes from the English heading even when the French is shown, so a fragment
  // works in both languages.
  EXPECT_TRUE(has(html, "<h1 id=\"kept\">Gardé</h1>")) << html;
  EXPECT_TRUE(has(html, "<p lang=\"en\" class=\"late\">Late text. <span class=\"late-note\" lang=\"fr\">"
                        "(traduction en retard : le texte anglais)</span></p>"));
  // The side list takes the plain text of a heading, without its emphasis. The list closes right
  // after this item, so the fourth-level heading is not in it.
  EXPECT_TRUE(has(html, "<li><a href=\"#part-one\">Part one</a></li>\n</ul></aside>"));
  EXPECT_TRUE(has(html, "href=\"../../zorv-manual.css\""));
  EXPECT_TRUE(has(html, "href=\"../../../en/manual/erreurs/E1/x.html\" hreflang=\"en\""));
  EXPECT_TRUE(has(html, "<title>Gardé — Le manuel d'Zorv</title>"));
  EXPECT_TRUE(has(html, "Chaque exemple de ce manuel a été vérifié"));
}

// Only a text that parses to exactly one paragraph is accepted; a line break inside it is fine.
// Empty text, a heading, two paragraphs, a list or an HTML block gives null.
TEST(ManualSiteParseInline, OneParagraphOnly) {
  std::vector<Document> keep;
  EXPECT_NE(parse_inline("Un *paragraphe*\nsur deux lignes", keep), nullptr);
  for (const char* text : {"", "# Titre", "Un.\n\nDeux.", "- point", "<div>x</div>"})
    EXPECT_EQ(parse_inline(text, keep), nullptr) << text;
}

TEST(ManualExplain, WrapAndIndent) {
  std::string words;
  for (int i = 0; i < 20; ++i) words += "abcdéfghi ";
  for (const std::string indent : {"", "  "}) {
    // Each word has 9 characters. Seven of them with their blanks take 69, or 71 with the indent,
    // and an eighth would pass 78, so twenty words fill three lines of 7, 7 and 6.
    const std::string text = wrap(indent, words);
    size_t start = 0, lines = 0;
    while (start < text.size()) {
      // The walk counts on every line, the last one included, ending in a newline.
      const size_t nl = text.find('\n', start);
      const std::string line = text.substr(start, nl - start);
      EXPECT_EQ(line.rfind(indent + "abc", 0), 0u) << line;
      // Width is counted in characters, not bytes, as "é" takes two bytes.
      EXPECT_LE(Utf8::length(line) - indent.size(), 78 - indent.size()) << line;
      start = nl + 1;
      ++lines;
    }
    EXPECT_EQ(lines, 3u);
  }
  // A word longer than the width is not split but stands on a line of its own.
  EXPECT_EQ(wrap("", std::string(90, 'x') + " y"), std::string(90, 'x') + "\ny\n");
  // Empty lines get no indent, and the last line gains a newline.
  EXPECT_EQ(indented("    ", "a\n\nb"), "    a\n\n    b\n");
}

// The page index, the embedded pages and the locale are shared by the whole process. Declared
// first in a test, this clears both page stores on entry, and on exit clears them again and puts
// the locale back to English, even when a failed ASSERT returns early.
struct Explain_state {
  Explain_state() {
    Manual_pages_index::reset();
    Manual_pages_embedded::reset();
  }
  ~Explain_state() {
    Manual_pages_index::reset();
    Manual_pages_embedded::reset();
    Spec_runner::set_locale(errors::Locale::En);
  }
};

TEST(ManualExplain, IndexAnswers) {
  Explain_state guard;
  // The variants are listed out of order; the answers below expect them sorted.
  Manual_pages_index::current().pages = {{"E0001", "x"}, {"E0001", "a"}};
  struct Case {
    std::string key, code;
    std::optional<std::string> variant;
  };
  // A key is split at its dot only when both sides have text, so "E0001." and ".x" stay whole as
  // codes and match no page. With no embedded page, "E0001.x" gets the index as its answer rather
  // than a page.
  for (const Case& c : std::vector<Case>{{"E0001", "E0001", std::nullopt},
                                         {"E0001.", "E0001.", std::nullopt},
                                         {".x", ".x", std::nullopt},
                                         {"E0001.x", "E0001", "x"},  // listed, not embedded
                                         {"E0001.none", "E0001", "none"}}) {
    auto answer = explain(c.key);
    ASSERT_TRUE(std::holds_alternative<Cli::Explain_index>(answer)) << c.key;
    const auto& index = std::get<Cli::Explain_index>(answer);
    EXPECT_EQ(index.code, c.code);
    EXPECT_EQ(index.variant, c.variant);
    EXPECT_EQ(index.page_keys, (c.code == "E0001" ? std::vector<std::string>{"E0001.a", "E0001.x"}
                                                  : std::vector<std::string>{}));
  }
}

TEST(ManualExplain, PageAsTerminalText) {
  Explain_state guard;
  Manual_pages_index::current().pages = {{"E0001", "x"}};
  std::string long_line;
  for (int i = 0; i < 20; ++i) long_line += "word" + std::to_string(i) + " padding ";
  // The French file has one current entry, the title, and one with en_prev, the list item, which
  // is therefore late.
  Manual_pages_embedded::current().pages = {
      {"erreurs/E0001/x.md",
       "# Écrit\n\n" + long_line +
           "\n\nPress <kbd>q</kbd> to quit.\n\n- item `code` and **strong** [link](y.md)\n\n> quoted away\n\n"
       "```text\nas is\n```\n\n```zorv run\nmain : Unit with IO\nmain = printLine \"forty\"\n```\n"},
      {"i18n/fr.toml",
       "[phrase]\npage = \"erreurs/E0001/x.md\"\nen = \"Écrit\"\nfr = \"Écrite\"\n\n"
       "[phrase]\npage = \"erreurs/E0001/x.md\"\nen_prev = \"old\"\nen = \"item `code` and **strong** [link](y.md)\"\n"
       "fr = \"point `code`\"\n"},
  };
  auto answer = explain("E0001.x");
  ASSERT_TRUE(std::holds_alternative<Cli::Explain_page>(answer));
  const std::string text = std::get<Cli::Explain_page>(answer).text;
  // The underline is as long as the title in characters: five for "Écrit", six for "Écrite" in the
  // French check below.
  EXPECT_EQ(text.rfind("\nÉcrit\n=====\n\nword0 padding", 0), 0u) << text;
  // List items are indented by two and code by four. Code spans keep their backquotes, while
  // emphasis marks and the link's address go.
  EXPECT_NE(text.find("\n  item `code` and strong link\n\n    as is\n\n"), std::string::npos) << text;
  // The output is not stored in the embedded page above; it is what the example's main prints.
  EXPECT_NE(text.find("\n    as is\n\n    main : Unit with IO\n    main = printLine \"forty\"\n\n  Output\n    forty\n\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nPress q to quit.\n\n"), std::string::npos) << text;  // raw HTML left out
  // Block quotations are left out of the terminal text.
  EXPECT_EQ(text.find("quoted"), std::string::npos);
  EXPECT_NE(text.find("https://docs.zorv.dev/en/manual/erreurs/E0001/x.html\n"), std::string::npos);

  Spec_runner::set_locale(errors::Locale::Fr);
  // The same key is asked again, now under the French locale: title, output label and web address
  // change, with no reset of the pages in between.
  const std::string french = std::get<Cli::Explain_page>(explain("E0001.x")).text;
  EXPECT_EQ(french.rfind("\nÉcrite\n======\n", 0), 0u) << french;
  EXPECT_NE(french.find("  item `code` and strong link\n"), std::string::npos);  // late: English, no note
  EXPECT_NE(french.find("\n  Sortie\n    forty\n"), std::string::npos);
  EXPECT_NE(french.find("https://docs.zorv.dev/manuel/erreurs/E0001/x.html\n"), std::string::npos);
}

}  // namespace
}  // namespace zorv::Manual_site
