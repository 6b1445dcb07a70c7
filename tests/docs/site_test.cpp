// The documentation site's pure parts: which declarations a page keeps, implementation
// headers, type-name links, the search data and the page pieces that carry ids.
#include <gtest/gtest.h>

#include "docs/site.h"

namespace zorv::docs::Site {
namespace {

// Lists declaration names in model order and skips the other items, for which get_if gives null.
// Comparing the whole list checks what filter kept, what it removed and the order at the same
// time.
std::vector<std::string> names(const DocModel& m) {
  std::vector<std::string> out;
  for (const auto& item : m)
    if (const auto* d = std::get_if<DocItem::Decl>(&item.v)) out.push_back(d->decl.name);
  return out;
}

TEST(SiteFilter, PubMarksHideUnmarkedSignaturesOnly) {
  const std::string with_pub =
      "data Color = Red | Blue\n"
      "interface Paint a where\n  paint : a -> Color\n"
      "pub shown : Int\nhidden : Int\n"
      "namespace Ns where\n  inner : Int\n";
  // One `pub` in the source is enough to hide `hidden`, a plain top-level signature. The data
  // type, the interface and the namespaced `Ns.inner` stay although they carry no mark. The kept
  // name has lost its "pub ".
  EXPECT_EQ(names(filter(Render::model_deep(with_pub), false)),
            (std::vector<std::string>{"Color", "Paint", "shown", "Ns.inner"}));
  // With true as second argument `hidden` comes back at its place in the source, and the "pub " is
  // still removed.
  EXPECT_EQ(names(filter(Render::model_deep(with_pub), true)),
            (std::vector<std::string>{"Color", "Paint", "shown", "hidden", "Ns.inner"}));
  // No pub at all: everything documented stays.
  EXPECT_EQ(names(filter(Render::model("a : Int\nb : Int\n"), false)), (std::vector<std::string>{"a", "b"}));
  // A namespace Private holds helpers: left out unless everything is asked for.
  const std::string helpers = "sort : Int\nnamespace Private\n  sortRuns : Int\n";
  // This source has no `pub`, so it is the namespace name alone that removes sortRuns. The model
  // has to come from model_deep, which puts the `Private.` qualifier into the name.
  EXPECT_EQ(names(filter(Render::model_deep(helpers), false)), (std::vector<std::string>{"sort"}));
  EXPECT_EQ(names(filter(Render::model_deep(helpers), true)), (std::vector<std::string>{"sort", "Private.sortRuns"}));
  // The first signature line loses its "pub " too.
  const DocModel kept = filter(Render::model("pub a : Int\n"), false);
  EXPECT_EQ(std::get<DocItem::Decl>(kept.at(0).v).decl.lines.at(0), "a : Int");
}

TEST(SiteImpl, HeadersGiveInterfaceAndType) {
  struct Row {
    std::string line;
    std::optional<std::pair<std::string, std::string>> want;
  };
  // Leading blanks, `pub`, a constraint before `=>` and a trailing `where` or `{` are passed over.
  // An applied type gives its head, so `(Tree a)` yields Tree. The lines that yield nothing have a
  // type variable or a lower-case word where a capitalised name is needed, a tab instead of a
  // space after the keyword, or a longer word than the keyword.
  for (const Row& r : std::vector<Row>{
           {"pub implementation Show (List a) where", std::pair<std::string, std::string>{"Show", "List"}},
           {"implementation Eq Color", std::pair<std::string, std::string>{"Eq", "Color"}},
           {"implementation Show a => Show (Tree a) where", std::pair<std::string, std::string>{"Show", "Tree"}},
           {"   implementation Ord Nat {", std::pair<std::string, std::string>{"Ord", "Nat"}},
           {"implementation Functor f where", std::nullopt},
           {"implementation\tEq Color", std::nullopt},
           {"implementation show Color", std::nullopt},
           {"implementations Eq Color", std::nullopt},
       }) {
    EXPECT_EQ(parse_impl(r.line), r.want) << r.line;
  }
}

TEST(SiteImpl, InstanceTableDeduplicatesAndFallsBackToThePage) {
  // Maps a type name to the address of its declaration; a name found here takes precedence over
  // the page of the implementing module.
  LinkTable symbols{{"Color", "A.html#Color"}};
  // Later modules first, as the generator collects them.
  std::vector<ImplHeader> headers{{"Eq", "Color", "B"}, {"Eq", "Color", "A"}, {"Eq", "Local", "B"},
                                  {"Eq", "Ghost", "Nopage"}, {"Eq", "Alpha", "B"}};
  // Color comes from two modules but gives one row, linked through symbols. Local is not in
  // symbols and gets the page of its module, B.html. Ghost has neither a symbol nor a page,
  // because the callback refuses its module, so it is left out.
  InstanceTable t = build_instances(headers, symbols, [](const std::string& m) { return m != "Nopage"; });
  using Items = std::vector<std::pair<std::string, std::string>>;
  // Rows are sorted by type name: Alpha comes first although its header was last.
  EXPECT_EQ(t["Eq"], (Items{{"Alpha", "B.html"}, {"Color", "A.html#Color"}, {"Local", "B.html"}}));
  // The heading and the article share an id, and a second article follows. A search that stopped
  // at the first match, or that took the last closing tag, would put the line in the wrong place.
  const std::string html =
      "<h2 id=\"Eq\">Eq</h2>\n<article class=\"decl decl-interface\" id=\"Eq\">x</article><article>y</article>";
  // The marker first matches the heading: the line goes to the end of the next article.
  EXPECT_EQ(inject_into_article("Eq", "[I]", html),
            "<h2 id=\"Eq\">Eq</h2>\n<article class=\"decl decl-interface\" id=\"Eq\">x[I]</article><article>y</article>");
  // An interface without an article on this page leaves the HTML as it was.
  EXPECT_EQ(inject_into_article("Missing", "[I]", html), html);
}

TEST(SiteLinks, ConstructorSpansInTheTableBecomeLinks) {
  LinkTable types{{"Color", "A.html#Color"}, {"A&B", "x.html"}};
  const std::string html =
      "<span class=\"t-constructor\">Color</span> -> <span class=\"t-constructor\">Other</span>"
      "<span class=\"t-variable\">Color</span>";
  // The link goes around the span, so the highlighting class survives inside it. Both the class
  // and the name count: Other is not in the table, and the last Color is a variable.
  EXPECT_EQ(link_typenames(types, html),
            "<a class=\"xref\" href=\"A.html#Color\"><span class=\"t-constructor\">Color</span></a> -> "
            "<span class=\"t-constructor\">Other</span><span class=\"t-variable\">Color</span>");
  // Text that ends inside a span is copied to the end unchanged.
  EXPECT_EQ(link_typenames(types, "<span class=\"t-constructor\">Col"), "<span class=\"t-constructor\">Col");
}

TEST(SiteSearch, JsonEscapesAndEmptySite) {
  // Tab, line feed and carriage return take their short forms, other control bytes the four-digit
  // form, and the UTF-8 bytes of é pass through.
  EXPECT_EQ(json_string("a\"b\\c\td\x01\x1b" "é\n\r"), "\"a\\\"b\\\\c\\td\\u0001\\u001bé\\n\\r\"");
  EXPECT_EQ(search_index({}), "[]\n");
  SitePage p;
  p.module_name = "Data.List";
  p.file = "Data.List.html";
  // The last field is the anchor. It is kept apart from the name since the two can differ, as with
  // `(&&)` and `amp-amp` in the label test below.
  p.entries = {{"map", DeclKind::Sig, "map : (a -> b) -> List a -> List b", "Applies.", "map"},
               {"Tree", DeclKind::Data, "data Tree", "", "Tree"}};
  // The href is the page's file, a `#` and the entry's anchor. The kind is written as a word for
  // the script, so Sig becomes "fn". An empty summary is still written, which gives the objects
  // the same keys.
  EXPECT_EQ(search_index({p}),
            "[{\"name\":\"map\",\"module\":\"Data.List\",\"kind\":\"fn\",\"sig\":\"map : (a -> b) -> List a -> List "
            "b\",\"summary\":\"Applies.\",\"href\":\"Data.List.html#map\"},{\"name\":\"Tree\",\"module\":"
            "\"Data.List\",\"kind\":\"data\",\"sig\":\"data Tree\",\"summary\":\"\",\"href\":\"Data.List.html#Tree\"}]\n");
}

TEST(SiteChrome, SynopsisGoesBeforeTheFirstArticle) {
  // An empty synopsis changes nothing, while a page without an article gets the synopsis at its
  // end.
  EXPECT_EQ(inject_synopsis("", "<h2>x</h2><article>"), "<h2>x</h2><article>");
  EXPECT_EQ(inject_synopsis("S", "<h2>x</h2><article>"), "<h2>x</h2>S<article>");
  EXPECT_EQ(inject_synopsis("S", "<p>none</p>"), "<p>none</p>S");
  EXPECT_EQ(breadcrumb("Data.List"), "zorv <span class=\"sep\">›</span> Data <span class=\"sep\">›</span> List");
  // The apostrophe is not escaped, so an attribute filled with this text has to be written in
  // double quotes.
  EXPECT_EQ(html_escape("a&<>\"'"), "a&amp;&lt;&gt;&quot;'");
}

TEST(SiteChrome, EachRunHasTheLabelsOfItsLanguage) {
  SitePage prelude;
  prelude.module_name = "Core.Basics";
  prelude.file = "Core.Basics.html";
  prelude.group = "Core";
  // This flag selects between the two index headings and between the two usage banners, so one
  // page of each sort is needed to bring out all the labels.
  prelude.in_prelude = true;
  prelude.entries = {{"(&&)", DeclKind::Sig, "(&&) : Bool -> Bool -> Bool", "", "amp-amp"}};
  SitePage imported = prelude;
  imported.module_name = "Data.Map";
  imported.file = "Data.Map.html";
  imported.group = "Data";
  imported.in_prelude = false;
  const LangLink none = [](const std::string&) { return std::nullopt; };
  const std::vector<SitePage> pages{prelude, imported};
  // Entry i here and entry i of the English list are the same label. The loop below runs to this
  // list's size and indexes both, so a label must be added to the two lists together.
  const std::vector<std::string> french{"Référence d'API", "Le Prélude — chargé par défaut", "Modules à importer",
                                        "Rechercher", "Sur cette page", "Basculer", "Pour l'utiliser",
                                        "Chargé par défaut", "Instances :"};
  const std::vector<std::string> english{"API reference", "The Prelude — loaded by default", "Modules to import",
                                         "Search… ( / )", "On this page", "Toggle light / dark", "To use it: ",
                                         "Loaded by default", "Instances:"};
  // Joins the index, the table of contents, both banners and the instance list into one text,
  // since no single piece holds all the labels.
  auto pieces = [&](std::string_view lang) {
    return render_index(lang, none, pages) + onthispage(lang, prelude.entries) + usage_banner(lang, prelude) +
           usage_banner(lang, imported) + instances_html(lang, {{"Int", "Core.Basics.html#Int"}});
  };
  const std::string fr = pieces("fr"), en = pieces("en");
  for (size_t i = 0; i < french.size(); ++i) {
    EXPECT_NE(fr.find(french[i]), std::string::npos) << french[i];
    // A French label left in the English output fails here. Labels must therefore not be contained
    // in their English partner: "Instances :" differs from "Instances:" by the space before the
    // colon.
    EXPECT_EQ(en.find(french[i]), std::string::npos) << french[i];
    EXPECT_NE(en.find(english[i]), std::string::npos) << english[i];
  }
  EXPECT_NE(fr.find("La bibliothèque standard de zorv."), std::string::npos);
  EXPECT_EQ(fr.find("d'zorv"), std::string::npos);
  EXPECT_NE(en.find("<html lang=\"en\">"), std::string::npos);
  // Every page names an icon of its own: no request for a missing favicon.ico.
  EXPECT_NE(fr.find("<link rel=\"icon\" href=\"data:,\">"), std::string::npos);
  // The search data comes as a script too, loaded before the page script.
  const auto data = fr.find("<script src=\"search-index.js\"></script>\n<script src=\"zorv-docs.js\"></script>");
  // Both tags are searched as one string, so the test also fails if they are swapped or something
  // comes between them.
  EXPECT_NE(data, std::string::npos);
}

TEST(SiteSearch, TheScriptCarriesTheSameData) {
  SitePage p;
  p.module_name = "M";
  p.file = "M.html";
  p.entries = {{"f", DeclKind::Sig, "f : Int", "", "f"}};
  // The index ends in a line feed. Dropping that one character lets the semicolon follow the
  // closing bracket directly.
  EXPECT_EQ(search_script({p}), "window.ZORV_SEARCH_INDEX=" + search_index({p}).substr(0, search_index({p}).size() - 1) +
                                    ";\n");
  EXPECT_EQ(search_script({}), "window.ZORV_SEARCH_INDEX=[];\n");
}

TEST(SiteEntries, AMultiLineSignatureReadsWhole) {
  const DocModel m = filter(Render::model("perimeter : Shape\n  -> Int\nperimeter s = 1\n\ndata Shape\n  = Circle Int\n  | Square Int\n"), false);
  const std::vector<SiteEntry> e = entries_of(m);
  ASSERT_EQ(e.size(), 2u);
  // The lines of a signature are trimmed and joined by single spaces, and the equation below it is
  // not included.
  EXPECT_EQ(e[0].signature, "perimeter : Shape -> Int");
  // A data type shows just its header line; its constructors are not joined on as the signature's
  // lines were.
  EXPECT_EQ(e[1].signature, "data Shape");
  EXPECT_NE(synopsis(e).find("<code>perimeter : Shape -&gt; Int</code>"), std::string::npos);
}

}  // namespace
}  // namespace zorv::docs::Site
