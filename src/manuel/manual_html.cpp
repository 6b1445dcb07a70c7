// The HTML of one manual page: our own renderer over the library's tree (safe: no raw HTML,
// no unsafe destination), with the manual's overrides for examples, translated or late
// texts and links between pages, inside the fixed page template.
#include <cmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/version.h"
#include "docs/assets.h"
#include "docs/render.h"
#include "docs/site.h"
#include "manuel/manual_site.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::Manual_site {

using docs::Site::html_escape;

namespace {

ManualLabels make_english() {
  ManualLabels l;
  l.manual_title = "The Zorv manual";
  l.contents = "Contents of the manual";
  l.on_this_page = "On this page";
  l.breadcrumb = "You are here";
  l.theme = "Switch between light and dark";
  l.other_language = "Français";
  // Stays empty because `text_in` does not mark text as late when the language code is "en".
  l.late_note = "";
  l.output = "Output";
  l.test_result = "Result of the examples";
  l.values = "Values";
  l.check = "The compiler says";
  // A function, since the key lands in the middle of the sentence: "a.b" gives "The compiler
  // refuses this program (a.b):".
  l.refusal = [](const std::string& key) { return "The compiler refuses this program (" + key + "):"; };
  l.footer_page = [](const std::string& v) {
    return "Every example on this page was checked by the Zorv compiler, version " + v + ".";
  };
  l.footer_manual = [](const std::string& v) {
    return "Every example of this manual was checked by the Zorv compiler, version " + v + ".";
  };
  return l;
}

// Must set the same fields as `make_english`: a label left out would show up as empty text, and an
// unset function would throw when called. `other_language` names the language being switched to,
// in that language.
ManualLabels make_french() {
  ManualLabels l;
  l.manual_title = "Le manuel d'Zorv";
  l.contents = "Sommaire du manuel";
  l.on_this_page = "Sur cette page";
  l.breadcrumb = "Vous êtes ici";
  l.theme = "Passer du clair au sombre";
  l.other_language = "English";
  l.late_note = "traduction en retard : le texte anglais";
  l.output = "Sortie";
  l.test_result = "Résultat des exemples";
  l.values = "Valeurs";
  l.check = "Le compilateur dit";
  l.refusal = [](const std::string& key) { return "Le compilateur refuse ce programme (" + key + ") :"; };
  l.footer_page = [](const std::string& v) {
    return "Chaque exemple de cette page a été vérifié par le compilateur d'Zorv, version " + v + ".";
  };
  l.footer_manual = [](const std::string& v) {
    return "Chaque exemple de ce manuel a été vérifié par le compilateur d'Zorv, version " + v + ".";
  };
  return l;
}

// The library's link escaping: safe bytes kept, "&" and "'" as entities, others %XX.
std::string escape_href(const std::string& url) {
  // "%" is in the list, so a destination that is already percent-encoded is not encoded twice.
  // Quotes, spaces and angle brackets are not, so they cannot end the attribute.
  static const char* const safe =
      "-_.+!*(),%#@?=;:/$~"
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  // The unsigned type matters for bytes above 127: "é" in UTF-8 becomes %C3%A9, where a signed
  // char would be widened to a negative number and print too many digits.
  for (unsigned char c : url) {
    if (c == '&') out += "&amp;";
    else if (c == '\'') out += "&#x27;";
    else if (c != 0 && std::strchr(safe, c) != nullptr) out += static_cast<char>(c);
    else out += strf("%%%02X", c);
  }
  return out;
}

// Starts a new line only when the output is not already at one, so block elements can call it
// freely without leaving blank lines.
void cr(std::string& out) {
  if (!out.empty() && out.back() != '\n') out += '\n';
}

// Walks the tree once and appends to `out`, which the caller owns. `render` picks the markup,
// `children` recurses, and `text_in` swaps in translations for headings and paragraphs. Fill
// `by_line` first: an example missing from it would be shown as an ordinary code block without its
// output.
struct Page_renderer {
  const ManualLanguage& language;
  const Highlight& highlight;
  std::function<std::string(const Page_check::PageBlock&)> outcome;
  const ManualPage& page;
  std::map<int, const Page_check::PageBlock*> by_line;
  std::string& out;

  void children(cmark_node* node) {
    for (cmark_node* n = cmark_node_first_child(node); n != nullptr; n = cmark_node_next(n)) render(n);
  }

  // The text of a heading or paragraph: its translation, the English, or the English marked late.
  void text_in(const std::string& tag, const std::string& attrs, cmark_node* block) {
    cr(out);
    // `lookup` may be unset, as it is for English; the block's own text is then used.
    cmark_node* translation = language.lookup ? language.lookup(page, block) : nullptr;
    if (translation != nullptr || language.code == "en") {
      out += "<" + tag + attrs + ">";
      // Only the children of the translation are rendered, so the tag and its attributes still
      // come from the English block.
      children(translation != nullptr ? translation : block);
      out += "</" + tag + ">\n";
      return;
    }
    // The element is marked as English because the page around it declares another language, while
    // the note after it switches back to the page's language.
    out += "<" + tag + attrs + " lang=\"en\" class=\"late\">";
    children(block);
    out += strf(" <span class=\"late-note\" lang=\"%s\">(%s)</span></%s>\n", language.code.c_str(),
                html_escape(language.labels->late_note).c_str(), tag.c_str());
  }

  void render(cmark_node* n) {
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_DOCUMENT: children(n); break;
      case CMARK_NODE_BLOCK_QUOTE:
        cr(out);
        out += "<blockquote>\n";
        children(n);
        cr(out);
        out += "</blockquote>\n";
        break;
      case CMARK_NODE_LIST: {
        cr(out);
        const bool bullet = cmark_node_get_list_type(n) == CMARK_BULLET_LIST;
        const int start = cmark_node_get_list_start(n);
        // The `start` attribute is written only when the list does not begin at 1: a list starting
        // at 3 gives <ol start="3">.
        out += bullet ? "<ul>\n" : (start == 1 ? "<ol>\n" : strf("<ol start=\"%d\">\n", start));
        children(n);
        out += bullet ? "</ul>\n" : "</ol>\n";
        break;
      }
      case CMARK_NODE_ITEM:
        cr(out);
        out += "<li>";
        // Paragraphs inside an item go through `text_in` like the others, so they keep their <p>
        // even in a tight list.
        children(n);
        out += "</li>\n";
        break;
      case CMARK_NODE_CODE_BLOCK: {
        // A block found by its start line is drawn by `render_block`. The rest falls through to
        // plain <pre><code> markup.
        auto it = by_line.find(cmark_node_get_start_line(n));
        cr(out);
        if (it != by_line.end()) {
          out += render_block(*language.labels, highlight, outcome, *it->second);
          break;
        }
        const char* info = cmark_node_get_fence_info(n);
        std::string word = info ? info : "";
        // Only the first word of the fence info names the language: "c linenos" gives "c". With no
        // blank, `find_first_of` returns npos and the whole string is kept.
        word = word.substr(0, word.find_first_of(" \t"));
        out += word.empty() ? "<pre><code>" : "<pre><code class=\"language-" + html_escape(word) + "\">";
        out += html_escape(cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "") + "</code></pre>\n";
        break;
      }
      case CMARK_NODE_HTML_BLOCK:
        cr(out);
        // The raw HTML itself is dropped; this fixed comment marks its place.
        out += "<!-- CommonMark HTML block omitted -->\n";
        break;
      case CMARK_NODE_CUSTOM_BLOCK:
      case CMARK_NODE_CUSTOM_INLINE: children(n); break;
      case CMARK_NODE_PARAGRAPH: text_in("p", "", n); break;
      case CMARK_NODE_HEADING: {
        // The id is looked up by the page's own heading node, not by its translation, so the
        // anchor is still found when the text shown is translated.
        auto id = page.ids.find(n);
        text_in(strf("h%d", cmark_node_get_heading_level(n)),
                id == page.ids.end() ? "" : " id=\"" + html_escape(id->second) + "\"", n);
        break;
      }
      case CMARK_NODE_THEMATIC_BREAK:
        cr(out);
        out += "<hr />\n";
        break;
      case CMARK_NODE_TEXT: out += html_escape(cmark_node_get_literal(n)); break;
      case CMARK_NODE_SOFTBREAK: out += "\n"; break;
      case CMARK_NODE_LINEBREAK: out += "<br />\n"; break;
      case CMARK_NODE_CODE: out += "<code>" + html_escape(cmark_node_get_literal(n)) + "</code>"; break;
      case CMARK_NODE_HTML_INLINE: out += "<!-- CommonMark raw HTML omitted -->"; break;
      case CMARK_NODE_EMPH:
        out += "<em>";
        children(n);
        out += "</em>";
        break;
      case CMARK_NODE_STRONG:
        out += "<strong>";
        children(n);
        out += "</strong>";
        break;
      case CMARK_NODE_LINK: {
        const std::string dest = link_dest(n).value_or("");
        // A link to another manual page points at its HTML file: "a.md" with the fragment "#x"
        // becomes "a.html#x". The link's title is not carried over in this case.
        if (auto local = local_page(page.path, dest)) {
          out += "<a href=\"" + html_escape(html_of(local->written) + local->fragment) + "\">";
        } else {
          out += "<a";
          // When the destination is refused, the <a> is still written without an href, so the link
          // text stays on the page.
          if (docs::Render::url_safe(dest)) out += " href=\"" + escape_href(dest) + "\"";
          const char* title = cmark_node_get_title(n);
          if (title != nullptr && *title != '\0') out += " title=\"" + html_escape(title) + "\"";
          out += ">";
        }
        children(n);
        out += "</a>";
        break;
      }
      case CMARK_NODE_IMAGE: {
        const std::string dest = link_dest(n).value_or("");
        out += "<img";
        if (docs::Render::url_safe(dest)) out += " src=\"" + escape_href(dest) + "\"";
        // An attribute cannot hold tags, so the image's description is flattened to plain text.
        out += " alt=\"" + html_escape(plain(n)) + "\"";
        const char* title = cmark_node_get_title(n);
        if (title != nullptr && *title != '\0') out += " title=\"" + html_escape(title) + "\"";
        out += " />";
        break;
      }
      case CMARK_NODE_NONE: break;
    }
  }
};

std::string plain_in(const ManualLanguage& language, const ManualPage& page, cmark_node* node) {
  cmark_node* translation = language.lookup ? language.lookup(page, node) : nullptr;
  return plain(translation != nullptr ? translation : node);
}

// "errors/a.md" gives "a". Only the part after the last slash is searched for a dot, so a dot in a
// directory name is not mistaken for an extension.
std::string stem_of(const std::string& path) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string title_of_page(const ManualLanguage& language, const ManualPage& page) {
  return page.title != nullptr ? plain_in(language, page, page.title) : stem_of(page.path);
}

// A path that is not among the pages still gets a readable name from its file, so an entry in the
// contents is not left blank.
std::string title_of(const ManualLanguage& language, const std::vector<ManualPage>& pages, const std::string& path) {
  for (const ManualPage& p : pages)
    if (p.path == path) return title_of_page(language, p);
  return stem_of(path);
}

// Decides between the two footers: a page whose blocks are all plain text, or that has none, must
// not claim that its own examples were checked.
bool has_examples(const ManualPage& page) {
  for (const auto& b : page.blocks)
    if (const auto* n = std::get_if<Page_check::BlockNature>(&b.nature))
      if (!std::holds_alternative<Page_check::Nature::Text>(*n)) return true;
  return false;
}

// Puts the finished body inside the page frame. `body` is inserted as it stands and must already
// be HTML, while titles, labels and rail entries arrive as plain text and are escaped here. Links
// to the assets and the other pages start from `base`, so the site works from whatever directory
// it is served.
std::string layout(const ManualLanguage& language, const ManualContents& contents,
                   const std::vector<ManualPage>& pages, const ManualPage& home, const ManualPage& page,
                   const std::string& head_title, const std::string& page_title, bool examples,
                   const std::string& body, const std::vector<std::pair<std::string, std::string>>& rail) {
  const ManualLabels& l = *language.labels;
  const std::string base = base_of(page.path);
  std::string o;
  o.reserve(8192 + body.size());
  o += "<!doctype html>\n<html lang=\"" + language.code + "\">\n<head>\n<meta charset=\"utf-8\">\n";
  o += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  o += "<title>" + html_escape(head_title) + "</title>\n";
  o += "<link rel=\"stylesheet\" href=\"" + base + "zorv-docs.css\">\n";
  o += "<link rel=\"stylesheet\" href=\"" + base + "zorv-manual.css\">\n";
  // Runs in the head, so a stored theme is set before the body is drawn. Reading localStorage can
  // throw when storage is blocked; the catch then leaves the default theme.
  o += "<script>try{var t=localStorage.getItem('zorv-theme');if(t)document.documentElement.setAttribute('data-"
       "theme',t);}catch(e){}</script>\n";
  o += "</head>\n<body>\n<div class=\"layout\">\n";
  o += "<aside class=\"sidebar\">\n";
  o += "<a class=\"brand\" href=\"" + base + "index.html\">" + html_escape(l.manual_title) + "</a>\n";
  o += "<nav class=\"modtree\" aria-label=\"" + html_escape(l.contents) + "\">\n";
  for (const auto& [heading, targets] : contents.parts) {
    // The part headings are nodes of the home page, so their translations are looked up against
    // `home`, not against the page being drawn.
    o += "<details open><summary>" + html_escape(plain_in(language, home, heading)) + "</summary><ul>\n";
    for (const std::string& target : targets) {
      const bool current = target == page.path;
      o += strf("<li class=\"%s\"><a href=\"%s%s\"%s>%s</a></li>\n", current ? "mod current" : "mod", base.c_str(),
                html_escape(html_of(target)).c_str(), current ? " aria-current=\"page\"" : "",
                html_escape(title_of(language, pages, target)).c_str());
    }
    o += "</ul></details>\n";
  }
  o += "</nav>\n</aside>\n<main class=\"main\">\n";
  // `trail` is built as HTML with its parts already escaped, so it is inserted below without
  // another pass.
  const std::string trail =
      page.path == "index.md"
          ? html_escape(l.manual_title)
          : strf("<a href=\"%sindex.html\">%s</a> <span class=\"sep\" aria-hidden=\"true\">›</span> %s", base.c_str(),
                 html_escape(l.manual_title).c_str(), html_escape(page_title).c_str());
  const std::string other_code = language.code == "en" ? "fr" : "en";
  // Climbs from the page to the language's root, then out of the language directory. For
  // "errors/a.md" in "en/manual", `base` is "../" and "en/manual/x" has two slashes, so with
  // "manuel" as the other directory the link is "../../../manuel/errors/a.html". This needs both
  // languages to have the same page paths.
  const std::string switch_to =
      base + up(depth(language.directory + "/x")) + language.other_directory + "/" + html_of(page.path);
  o += "<header class=\"topbar\">\n";
  o += "<nav class=\"breadcrumb\" aria-label=\"" + html_escape(l.breadcrumb) + "\">" + trail + "</nav>\n";
  o += strf("<a class=\"lang-switch\" href=\"%s\" hreflang=\"%s\" lang=\"%s\">%s</a>\n", html_escape(switch_to).c_str(),
            other_code.c_str(), other_code.c_str(), html_escape(l.other_language).c_str());
  o += "<button id=\"theme-toggle\" class=\"theme-toggle\" type=\"button\" aria-label=\"" + html_escape(l.theme) +
       "\">◐</button>\n";
  o += "</header>\n";
  o += "<div class=\"content\">\n<article class=\"zorv-doc\">\n";
  o += body;
  if (!body.empty() && body.back() != '\n') o += '\n';
  o += "</article>\n";
  o += "<footer class=\"manual-foot\"><p>" +
       html_escape(examples ? l.footer_page(Version::version) : l.footer_manual(Version::version)) + "</p></footer>\n";
  o += "</div>\n</main>\n";
  // Without any section to list, the whole side column is left out.
  if (!rail.empty()) {
    o += "<aside class=\"onthispage\" aria-label=\"" + html_escape(l.on_this_page) + "\"><div class=\"rail-title\">" +
         html_escape(l.on_this_page) + "</div>\n<ul>\n";
    for (const auto& [id, text] : rail) o += "<li><a href=\"#" + html_escape(id) + "\">" + html_escape(text) + "</a></li>\n";
    o += "</ul></aside>\n";
  }
  o += "</div>\n<script src=\"" + base + "zorv-docs.js\"></script>\n</body>\n</html>\n";
  return o;
}

}  // namespace

// Built on first use and deliberately not destroyed, so the reference and the pointers kept in
// `ManualLanguage` stay valid until the program ends.
const ManualLabels& english_labels() {
  static const ManualLabels* labels = new ManualLabels(make_english());
  return *labels;
}

const ManualLabels& french_labels() {
  static const ManualLabels* labels = new ManualLabels(make_french());
  return *labels;
}

// The null lookup means that no translation is sought and each text is shown from its source.
ManualLanguage english_language() { return {"en", &english_labels(), "en/manual", "manuel", nullptr}; }

// Counts slashes, so the file name itself adds nothing: "index.md" is 0 and "a/b/c.md" is 2.
int depth(const std::string& path) { return static_cast<int>(std::count(path.begin(), path.end(), '/')); }

std::string up(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "../";
  return out;
}

// The way from a page back to the root of its language: "" for "index.md", "../" for
// "errors/a.md".
std::string base_of(const std::string& path) { return up(depth(path)); }

// Replaces the extension, or adds one when the last part has none: "x/y.md" gives "x/y.html" and
// "a.b/c" gives "a.b/c.html". The slash test keeps a dot in a directory name from being cut.
std::string html_of(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".html";
  return path.substr(0, dot) + ".html";
}

// Collects the text below a node, not that of the node itself, so a text or code node passed
// directly gives an empty string. Line breaks become spaces and inline HTML is dropped.
std::string plain(cmark_node* node) {
  std::string out;
  // A lambda cannot name itself, so it receives itself as `self` in order to recurse.
  auto walk = [&](auto& self, cmark_node* n) -> void {
    for (cmark_node* c = cmark_node_first_child(n); c != nullptr; c = cmark_node_next(c)) {
      switch (cmark_node_get_type(c)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE: out += cmark_node_get_literal(c); break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK: out += ' '; break;
        case CMARK_NODE_HTML_INLINE: break;
        default: self(self, c);
      }
    }
  };
  walk(walk, node);
  return out;
}

// Accepts only text that parses to exactly one paragraph. Empty text, a heading, a list or two
// paragraphs give null, and callers then keep the English. The result belongs to the document
// stored in `keep`, so it is valid only as long as that vector holds it.
cmark_node* parse_inline(const std::string& text, std::vector<Document>& keep) {
  Document doc(cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT));
  cmark_node* first = cmark_node_first_child(doc.get());
  if (first == nullptr || cmark_node_next(first) != nullptr || cmark_node_get_type(first) != CMARK_NODE_PARAGRAPH)
    return nullptr;
  keep.push_back(std::move(doc));
  return first;
}

// No output means no box at all, not an empty one. `kind` becomes a second CSS class beside
// "output", which is how `manual_css` can style an error apart.
std::string output_box(const std::string& kind, const std::string& label, const std::string& output) {
  if (output.empty()) return "";
  return strf("<div class=\"output %s\"><p class=\"output-label\">%s</p><pre><code>%s</code></pre></div>\n",
              kind.c_str(), html_escape(label).c_str(), html_escape(output).c_str());
}

// Blocks that are not examples are escaped and shown without highlighting or output. For examples,
// `highlight` receives raw code and must return escaped HTML, since its result is inserted as it
// is.
std::string render_block(const ManualLabels& labels, const Highlight& highlight,
                         const std::function<std::string(const Page_check::PageBlock&)>& outcome,
                         const Page_check::PageBlock& block) {
  const auto* nature = std::get_if<Page_check::BlockNature>(&block.nature);
  if (nature == nullptr || std::holds_alternative<Page_check::Nature::Text>(*nature))
    return "<pre class=\"text\"><code>" + html_escape(block.code) + "</code></pre>\n";
  const std::string code = "<pre class=\"code\"><code>" + highlight(block.code) + "</code></pre>\n";
  const std::string output = outcome(block);
  // The arm for plain text cannot be reached after the return above, but `std::visit` needs one
  // for each alternative.
  const std::string box = std::visit(
      overloaded{
          [&](const Page_check::Nature::Run&) { return output_box("run", labels.output, output); },
          [&](const Page_check::Nature::Test&) { return output_box("test", labels.test_result, output); },
          [&](const Page_check::Nature::Worksheet&) { return output_box("worksheet", labels.values, output); },
          [&](const Page_check::Nature::Check&) { return output_box("check", labels.check, output); },
          [&](const Page_check::Nature::Text&) { return std::string(); },
          [&](const Page_check::Nature::Error& e) { return output_box("error", labels.refusal(e.key), output); },
      },
      *nature);
  return "<div class=\"example\">\n" + code + box + "</div>\n";
}

// The body is rendered first, then the titles and the rail are gathered, and `layout` joins them.
// The page is only read, so rendering it again with the same arguments gives the same text.
std::string render_page(const ManualLanguage& language, const Highlight& highlight, const Outcomes& outcomes,
                        const ManualContents& contents, const std::vector<ManualPage>& pages, const ManualPage& home,
                        const ManualPage& page) {
  auto outcome = [&](const Page_check::PageBlock& block) -> std::string {
    // Results are filed by file, block number and language. A block without one yields an empty
    // string, and `output_box` then draws nothing.
    auto it = outcomes.find({page.file, block.number, language.code});
    if (it == outcomes.end()) return "";
    std::string text = it->second.output;
    // Removes a single final newline, which would otherwise show as an empty line in the box.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  std::string body;
  body.reserve(8192);
  // The renderer keeps a reference to `body` and writes straight into it, so `body` is complete
  // once `render` returns.
  Page_renderer r{language, highlight, outcome, page, {}, body};
  for (const auto& b : page.blocks) r.by_line[b.line] = &b;
  r.render(page.document.get());
  const std::string page_title = title_of_page(language, page);
  const std::string head_title =
      page.path == "index.md" ? language.labels->manual_title : page_title + " — " + language.labels->manual_title;
  std::vector<std::pair<std::string, std::string>> rail;
  // Lists the level 2 headings in document order, skipping those without an id because the rail
  // could not link to them.
  auto walk = [&](auto& self, cmark_node* node) -> void {
    for (cmark_node* n = cmark_node_first_child(node); n != nullptr; n = cmark_node_next(n)) {
      if (cmark_node_get_type(n) == CMARK_NODE_HEADING) {
        auto id = page.ids.find(n);
        if (cmark_node_get_heading_level(n) == 2 && id != page.ids.end())
          rail.emplace_back(id->second, plain_in(language, page, n));
      } else if (cmark_node_get_type(n) < CMARK_NODE_PARAGRAPH) {
        self(self, n);
      }
    }
  };
  walk(walk, page.document.get());
  return layout(language, contents, pages, home, page, head_title, page_title, has_examples(page), body, rail);
}

std::string write_site(const ManualLanguage& language, const Highlight& highlight, const Outcomes& outcomes,
                       const std::string& out, const ManualContents& contents,
                       const std::vector<ManualPage>& pages, const ManualPage& home) {
  // Adds a slash only where one is missing: "site" and "site/" both give "site/en/manual" for
  // English. An empty `out` gives a path relative to the current directory.
  const std::string dir = (out.empty() || out.back() == '/' ? out : out + "/") + language.directory;
  for (const ManualPage& page : pages)
    write_file(dir + "/" + html_of(page.path), render_page(language, highlight, outcomes, contents, pages, home, page));
  // The style sheets and the script go in the root of the language directory, which is where the
  // `base` links of `layout` look for them.
  write_file(dir + "/zorv-docs.css", std::string(docs::Assets::css()));
  write_file(dir + "/zorv-manual.css", manual_css);
  write_file(dir + "/zorv-docs.js", std::string(docs::Assets::js()));
  for (const auto& [name, bytes] : docs::Doc_fonts::fonts()) write_file(dir + "/fonts/" + std::string(name), std::string(bytes));
  return dir;
}

// Linked after zorv-docs.css, whose variables it uses and some of whose rules it overrides, so the
// order of the two links in `layout` matters. The class names must stay in step with those written
// by `text_in`, `output_box`, `render_block` and `layout`.
const char* const manual_css =
    "/* The manual's own rules, over the tokens of zorv-docs.css. */\n"
    ".example { margin: 1.2em 0; }\n"
    ".example pre.code { margin-bottom: 0; border-bottom-left-radius: 0; border-bottom-right-radius: 0; }\n"
    ".output { border: 1px solid var(--border); border-top: none; background: var(--pane); border-radius: 0 0 6px 6px; "
    "padding: .45em .9em .6em; }\n"
    ".output-label { margin: 0 0 .25em; font-size: .82em; font-weight: 600; color: var(--fg-dim); }\n"
    ".output pre { margin: 0; padding: 0; border: none; background: none; white-space: pre-wrap; }\n"
    ".output.error pre { color: var(--text); }\n"
    "article pre.text { white-space: pre-wrap; }\n"
    ".late { border-left: 3px solid var(--border-strong); padding-left: .6em; }\n"
    ".late-note { font-size: .85em; font-style: italic; color: var(--fg-dim); }\n"
    ".onthispage a { font-family: var(--font-ui); white-space: normal; overflow: visible; min-height: 24px; "
    "display: flex; align-items: center; }\n"
    ".manual-foot { margin-top: 3em; padding-top: 1em; border-top: 1px solid var(--border); color: var(--fg-dim); "
    "font-size: .9em; }\n";

}  // namespace zorv::Manual_site
