// The documentation model, its Markdown and its HTML, on small sources.
#include <gtest/gtest.h>

#include <set>

#include "docs/render.h"

namespace zorv::docs::Render {
namespace {

// Hands the tests one item of a model as a declaration. A bad index makes at() throw and an item
// of another kind, such as a heading, makes std::get throw, so a model of unexpected shape fails
// the test at once. The result refers into m, so callers keep the model in a named local.
const DocDecl& decl(const DocModel& m, size_t k) { return std::get<DocItem::Decl>(m.at(k).v).decl; }

TEST(DocModel, DocumentationAttachesByTheLineRules) {
  struct Row {
    std::string src;
    std::vector<std::string> doc;  // of the one declaration
  };
  for (const Row& r : std::vector<Row>{
           {"-- | Doubles.\ndouble : Int -> Int\n", {"Doubles."}},
           // A plain comment after a documentation comment joins it.
           {"-- | One.\n-- two\nf : Int\n", {"One.", "two"}},
           // A plain comment alone neither starts nor clears documentation.
           {"-- plain\nf : Int\n", {}},
           // A blank line detaches it.
           {"-- | Lost.\n\nf : Int\n", {}},
       }) {
    const DocModel m = model(r.src);
    // ASSERT leaves the test here when the item count is wrong, before decl would index a missing
    // item. The rows after the failing one are then not tried.
    ASSERT_EQ(m.size(), 1u) << r.src;
    EXPECT_EQ(decl(m, 0).doc, r.doc) << r.src;
  }
}

TEST(DocModel, SignaturesDataInterfacesAndHeadings) {
  const std::string src =
      "# Numbers\n"
      "pub twice : Int -> Int\n"
      "weird:Int\n"
      "add : Int -- ^ first\n"
      "  -> Int  -- ^ second\n"
      "  -> Int  -- ^ the sum\n"
      "inc : Int -> Int -- ^ one more\n"
      "data Shape\n"
      "  = Circle Double\n"
      "  | Square Double -- ^ four sides\n"
      "interface Eq a => Ord a where\n"
      "  compare : a -> a -> Ordering\n"
      "\n"
      "  (<) : a -> a -> Bool\n"
      "(+++) : Int -> Int -> Int\n"
      "infixl 6 +++, ***\n";
  const DocModel m = model(src);
  // The heading, twice, add, inc, Shape, Ord and (+++) make seven. The fixity line adds no item of
  // its own, and neither does `***`, which has a fixity but no signature.
  ASSERT_EQ(m.size(), 7u);
  EXPECT_EQ(std::get<DocItem::Heading>(m[0].v).text, "# Numbers");
  // At this stage the mark is still part of the name; the site's filter is what takes "pub " off.
  EXPECT_EQ(decl(m, 1).name, "pub twice");
  // `weird:Int` has no spaced colon: no declaration.
  const DocDecl& add = decl(m, 2);
  // The `-- ^` notes are cut from the shown lines together with the blanks before them, while the
  // indentation of the continuation lines stays.
  EXPECT_EQ(add.lines, (std::vector<std::string>{"add : Int", "  -> Int", "  -> Int"}));
  // On a signature spread over lines, a note belongs to the type on its own line. The last of the
  // three notes therefore describes the result and goes to returns, not into params.
  EXPECT_EQ(add.params, (std::vector<std::pair<std::string, std::string>>{{"Int", "first"}, {"Int", "second"}}));
  EXPECT_EQ(add.returns, "the sum");
  const DocDecl& inc = decl(m, 3);
  // A one-line signature is not split at its arrow: the note goes with the whole type `Int ->
  // Int`, as a single parameter entry, and returns stays empty.
  EXPECT_EQ(inc.params, (std::vector<std::pair<std::string, std::string>>{{"Int -> Int", "one more"}}));
  EXPECT_FALSE(inc.returns);
  const DocDecl& shape = decl(m, 4);
  EXPECT_EQ(shape.kind, DeclKind::Data);
  EXPECT_EQ(shape.lines, (std::vector<std::string>{"data Shape", "  = Circle Double", "  | Square Double"}));
  // A constructor is listed under its bare name, without its field types, and one without a note
  // is still listed, with empty text.
  EXPECT_EQ(shape.ctors,
            (std::vector<std::pair<std::string, std::string>>{{"Circle", ""}, {"Square", "four sides"}}));
  const DocDecl& ord = decl(m, 5);
  // The name is read after the `=>`; taking the first word after `interface` would give the
  // constraint, Eq.
  EXPECT_EQ(ord.name, "Ord");
  // The header and two method lines. The blank line between the methods neither ends the interface
  // nor counts as a line.
  EXPECT_EQ(ord.lines.size(), 3u);
  // A fixity declared later in the file annotates the operator's signature.
  EXPECT_EQ(decl(m, 6).lines.front(), "(+++) : Int -> Int -> Int  -- infixl 6");
}

TEST(DocModel, NamespacesQualifyDeclarations) {
  const DocModel m = model_deep(
      "namespace Outer\n"
      "  f : Int\n"
      "  pub g : Int\n"
      "  namespace Inner\n"
      "    h : Int\n"
      "top : Int\n");
  std::vector<std::string> names;
  for (size_t k = 0; k < m.size(); ++k) names.push_back(decl(m, k).name);
  // The qualifier goes between the mark and the name, so `pub g` becomes `pub Outer.g` and a test
  // for a leading "pub " still works. Inner's path builds on Outer's, and the return to column
  // zero closes both, leaving `top` bare.
  EXPECT_EQ(names, (std::vector<std::string>{"Outer.f", "pub Outer.g", "Outer.Inner.h", "top"}));
}

TEST(DocMarkdown, Renderings) {
  struct Row {
    std::string src, md;
  };
  // The equation of `double` is not copied into the page. A documentation line with a space after
  // the `@` becomes a list item, while `@y` stays plain text. Constructors without notes add no
  // list below the code block. generate labels the result in French.
  for (const Row& r : std::vector<Row>{
           {"", ""},
           {"-- | Doubles.\ndouble : Int -> Int\ndouble x = x * 2\n",
            "### `double`\n\n```zorv\ndouble : Int -> Int\n```\n\nDoubles.\n\n"},
           {"f : Int\n", "### `f`\n\n```zorv\nf : Int\n```\n\n"},
           {"-- | Adds.\n-- @ x the first\n-- @y stays\nf : Int\n",
            "### `f`\n\n```zorv\nf : Int\n```\n\nAdds.\n- `x` \u2014 the first\n@y stays\n\n"},
           {"data T\n  = A\n  | B\n", "### `T`\n\n```zorv\ndata T\n  = A\n  | B\n```\n\n"},
           {"g : Int\n  -> Int -- ^ result\n",
            "### `g`\n\n```zorv\ng : Int\n  -> Int\n```\n\n- **renvoie** \u2014 result\n\n"},
       })
    EXPECT_EQ(generate(r.src), r.md) << r.src;
  // The result line's label follows the language: English text, English label.
  EXPECT_EQ(to_markdown(model("g : Int\n  -> Int -- ^ result\n"), "en"),
            "### `g`\n\n```zorv\ng : Int\n  -> Int\n```\n\n- **returns** \u2014 result\n\n");
}

TEST(DocHtml, InlineMarkupAndLinks) {
  const Resolver none;
  struct Row {
    std::string in, out;
  };
  // Leading blanks, capitals or a line feed inside the scheme do not get a script link through.
  // Parentheses are counted: in `a_(b)) c)` the first closes the inner pair, the second ends the
  // destination and the third is text. `[u](f(1)` opens two and closes one, so it stays literal.
  // Of the `zorv:` destinations tried, `zorv:sym:` is kept and `zorv:other` is dropped. Markers
  // without a partner come out as typed.
  for (const Row& r : std::vector<Row>{
           {"[x](  JavaScript:void)", "x"},
           // The destination takes balanced parentheses; an unsafe one leaves the text only.
           {"[x](\tjava\nscript:alert(1))", "x"},
           {"[the guide](javascript:alert(1)).", "the guide."},
           {"[w](https://e.x/a_(b)) c)", "<a href=\"https://e.x/a_(b)\">w</a> c)"},
           {"[u](f(1)", "[u](f(1)"},
           {"[y](https://e.x)", "<a href=\"https://e.x\">y</a>"},
           {"[z](page.html)", "<a href=\"page.html\">z</a>"},
           {"[s](zorv:sym:map)", "<a href=\"zorv:sym:map\">s</a>"},
           {"[s](zorv:other)", "s"},
           {"**a** *b* <c>", "<strong>a</strong> <em>b</em> &lt;c&gt;"},
           {"**a*", "*<em>a</em>"},
           {"`x < y` and `", "<code>x &lt; y</code> and `"},
       })
    EXPECT_EQ(inline_html(none, r.in), r.out) << r.in;
}

TEST(DocHtml, SlugsKeepNamesApart) {
  // Operator characters are spelled as words joined by hyphens, and the enclosing parentheses
  // leave no trace. Letters outside ASCII are kept as they are.
  EXPECT_EQ(slug("(&&)"), "amp-amp");
  EXPECT_EQ(slug("(||)"), "bar-bar");
  EXPECT_EQ(slug("(<=)"), "lt-eq");
  EXPECT_EQ(slug("map"), "map");
  EXPECT_EQ(slug("Map.insert"), "Map-dot-insert");
  EXPECT_EQ(slug("Lists and maps"), "Lists-and-maps");
  EXPECT_EQ(slug("a+b é"), "a-plus-b-é");
  // Names that the old one-hyphen-per-byte rule merged now differ.
  const std::vector<std::string> names{"(&&)", "(||)", "(++)", "(<>)", "(<|)", "(|>)", "(.)", "(==)", "(/=)", "é", "è"};
  std::set<std::string> seen;
  // insert reports false in second when the slug is already in the set, so two names sharing a
  // slug fail here, with the later name in the message.
  for (const auto& n : names) EXPECT_TRUE(seen.insert(slug(n)).second) << n << " -> " << slug(n);
}

TEST(DocHtml, Blocks) {
  const Resolver none;
  // The brackets show which code went through the highlighter. It escapes its own input, because
  // blocks_to_html puts the result into the page without escaping it again.
  const Highlighter hl = [](const std::string& s) { return "[" + escape(s) + "]"; };
  // Code in another language is escaped but skips the highlighter, hence no brackets around `a<b`.
  // Seven hashes are held to h6, the deepest HTML heading. Neighbouring numbered lines share one
  // list, and neighbouring text lines join into one paragraph.
  EXPECT_EQ(blocks_to_html(none, hl, {"```py", "a<b", "```", "####### deep", "@ x the x", "1. one", "2. two", "a", "b"}),
            "<pre class=\"language-py\"><code>a&lt;b\n</code></pre>\n"
            "<h6>deep</h6>\n"
            "<ul>\n<li><code>x</code> \u2014 the x</li>\n</ul>\n"
            "<ol>\n<li>one</li>\n<li>two</li>\n</ol>\n"
            "<p>a b</p>\n");
  // A fence without a language counts as zorv. One that is never closed runs to the end of the
  // input, so its text is not lost.
  EXPECT_EQ(blocks_to_html(none, hl, {"```", "f x"}), "<pre class=\"zorv\"><code>[f x\n]</code></pre>\n");
}

TEST(DocHtml, PageLinksItsOwnNames) {
  const std::string html = to_html(std::nullopt, std::nullopt,
                                   model("-- | See `Leaf`, `size` and `other`.\ndata Tree\n  = Leaf\n  | Node\n"
                                         "size : Tree -> Int\n"));
  // Constructors are link targets as well as declarations: this href lands on the dt id checked
  // below.
  EXPECT_NE(html.find("<a class=\"xref\" href=\"#Leaf\"><code>Leaf</code></a>"), std::string::npos) << html;
  EXPECT_NE(html.find("<a class=\"xref\" href=\"#size\"><code>size</code></a>"), std::string::npos);
  EXPECT_NE(html.find("<code>other</code>"), std::string::npos);
  EXPECT_NE(html.find("<article class=\"decl decl-data\" id=\"Tree\">"), std::string::npos);
  EXPECT_NE(html.find("<dt id=\"Leaf\"><code>Leaf</code></dt>\n<dd></dd>"), std::string::npos);
  const std::string p = page(std::string("a<b"), html);
  // rfind with position 0 can match only at the start, so this asks whether the page begins with
  // the text.
  EXPECT_EQ(p.rfind("<!doctype html>\n<html lang=\"fr\">", 0), 0u);
  EXPECT_NE(p.find("<title>a&lt;b</title>"), std::string::npos);
  EXPECT_NE(p.find("--t-constructor: #8250df"), std::string::npos);
}

}  // namespace
}  // namespace zorv::docs::Render
