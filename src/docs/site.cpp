/*
 * Builds a static documentation site from a tree of modules. generate first turns the module texts
 * into filtered models, entries and implementation headers; only then does it fill the link tables
 * and write the pages, because pages link to one another and each sidebar lists them all. The
 * rendering functions return HTML strings. Instance lists, type links and the synopsis are spliced
 * into a rendered body by searching its text, so they depend on the exact markup of to_html.
 * Anchors and article ids agree because both apply slug to the same filtered names. A failed write
 * throws Write_error.
 */
#include "docs/site.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "common/module_tree.h"
#include "common/qname.h"
#include "docs/assets.h"
#include "support/text.h"

namespace zorv::docs::Site {
namespace {

using Render::slug;
using Render::starts_with;
using Render::trim;

// The kind as the search data names it. Class names in the pages use Render::kind_name instead,
// where a signature is "sig".
std::string_view kind_label(DeclKind k) {
  switch (k) {
    case DeclKind::Sig: return "fn";
    case DeclKind::Data: return "data";
    case DeclKind::Interface: return "interface";
  }
  return "fn";
}

std::string first_line(const DocDecl& d) { return d.lines.empty() ? std::string() : d.lines.front(); }

// ---- files

void mkdir_p(const std::string& dir) {
  // Parents are made first: "a/b/c" creates "a", then "a/b", then itself. The recursion stops at a
  // path that exists, and "/a" leaves an empty parent, which returns here.
  if (dir.empty() || dir == "." || dir == "/") return;
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) return;
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos) mkdir_p(dir.substr(0, slash));
  ::mkdir(dir.c_str(), 0755);  // a failure shows when a file is written inside it
}

void write_file(const std::string& path, std::string_view contents) {
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos) mkdir_p(path.substr(0, slash));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw Write_error(path, std::strerror(errno));
  bool ok = std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
  // errno is kept before fclose, which may change it.
  int saved = errno;
  // Buffered bytes may be written out only by fclose, so its failure counts as a failed write. If
  // fwrite failed earlier, its error is the one reported.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) throw Write_error(path, std::strerror(saved));
}

// The separator is not doubled: "out" and "out/" both give "out/a" for the name "a". An empty dir
// gives the bare name.
std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Consecutive pages with the same group, in page order.
std::vector<std::pair<std::string, std::vector<const SitePage*>>> group_by_top(const std::vector<SitePage>& pages) {
  std::vector<std::pair<std::string, std::vector<const SitePage*>>> groups;
  for (const auto& p : pages) {
    // Only the last group is compared, so a name that comes back after another group opens a
    // second group. The stored pointers refer to the elements of pages, which must outlive the
    // result and must not be moved by a resize.
    if (groups.empty() || groups.back().first != p.group) groups.push_back({p.group, {}});
    groups.back().second.push_back(&p);
  }
  return groups;
}

// Gives the text before the first sep, or the whole text when sep is absent. It returns a copy, so
// the argument may be a temporary string.
std::string cut(std::string_view text, std::string_view sep) {
  auto at = text.find(sep);
  return std::string(at == std::string_view::npos ? text : text.substr(0, at));
}

// Looks at the first byte only, and only for an ASCII capital; an empty text gives false.
bool is_upper(std::string_view s) { return !s.empty() && s[0] >= 'A' && s[0] <= 'Z'; }

// Stops at the first byte that is not an ASCII letter, a digit, "_" or an apostrophe: "List a)"
// gives "List". The result may be empty or start with a digit, so parse_impl checks it with
// is_upper.
std::string take_ident(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '\'')) break;
    ++i;
  }
  return std::string(s.substr(0, i));
}

// The texts of the page chrome in one language: English for "en", French otherwise.
struct Labels {
  // Several of these texts contain markup, so the page functions insert them without escaping and
  // a new text must be valid HTML, also inside a quoted attribute for the search and theme ones.
  // index_title is different: head escapes it. labels fills the fields by position, so both tables
  // must follow this order.
  std::string_view search_placeholder, search_label, theme_title, theme_label;
  std::string_view prelude_tag, prelude_note, import_note;
  std::string_view on_this_page, instances;
  std::string_view index_title, index_heading, index_intro;
  std::string_view prelude_heading, prelude_tier_note, imported_heading, imported_tier_note;
};

const Labels& labels(std::string_view lang) {
  static const Labels fr{
      "Rechercher… ( / )", "Rechercher", "Basculer clair / sombre", "Basculer le thème", "Prélude",
      "Chargé par défaut — aucun <code>import</code> nécessaire.", "Pour l'utiliser : ", "Sur cette page",
      "Instances :", "Référence d'API — zorv", "Référence d'API",
      "La bibliothèque standard de zorv. Tapez <kbd>/</kbd> pour rechercher un symbole, ou parcourez les modules "
      "ci-dessous.",
      "Le Prélude — chargé par défaut", "Disponibles dans tout programme <strong>sans <code>import</code></strong>.",
      "Modules à importer", "Écrivez <code>import Nom.Module</code> pour utiliser l'un de ces modules."};
  static const Labels en{
      "Search… ( / )", "Search", "Toggle light / dark", "Toggle the theme", "Prelude",
      "Loaded by default — no <code>import</code> needed.", "To use it: ", "On this page", "Instances:",
      "API reference — zorv", "API reference",
      "The standard library of zorv. Type <kbd>/</kbd> to search for a symbol, or browse the modules below.",
      "The Prelude — loaded by default", "Available in every program <strong>without <code>import</code></strong>.",
      "Modules to import", "Write <code>import Name.Module</code> to use one of these modules."};
  return lang == "en" ? en : fr;
}

// Adds a newline unless the piece already ends with one; an empty piece gives an empty line.
void append_line(std::string& out, std::string_view piece) {
  out += piece;
  if (piece.empty() || piece.back() != '\n') out += '\n';
}

}  // namespace

// ---- the model of a module

// In a module that marks some declarations `pub`, only those, its data types, interfaces
// and namespace members (but those of a namespace Private) are shown; a module with no `pub`
// shows everything it documents.
DocModel filter(const DocModel& model, bool all) {
  auto is_pub = [](const DocDecl& d) { return starts_with("pub ", trim(first_line(d))); };
  // This needs a pass of its own: whether a plain signature is kept depends on declarations that
  // may come after it.
  bool has_pub = false;
  for (const auto& item : model)
    if (const auto* d = std::get_if<DocItem::Decl>(&item.v); d && is_pub(d->decl)) has_pub = true;
  DocModel out;
  for (const auto& item : model) {
    const auto* d = std::get_if<DocItem::Decl>(&item.v);
    // Headings are kept even when the declarations below them are dropped.
    if (d == nullptr) {
      out.push_back(item);
      continue;
    }
    const DocDecl& decl = d->decl;
    // A namespace Private holds a module's helpers (the Prelude's among them): not documented.
    if (!all && (starts_with("Private.", decl.name) || starts_with("pub Private.", decl.name))) continue;
    // In a module with "pub f", a plain signature g is dropped, while N.g stays for its dot and a
    // data type T stays for its kind. Without any pub declaration, or with all set, g stays too.
    bool keep = all || decl.name.find('.') != std::string::npos || !has_pub || decl.kind != DeclKind::Sig ||
                is_pub(decl);
    if (!keep) continue;
    // The prefix is removed from a copy, in the name and in the shown signature alike, because
    // entries, anchors and link tables are built from the bare name.
    DocDecl n = decl;
    if (starts_with("pub ", n.name)) n.name.erase(0, 4);
    if (!n.lines.empty() && starts_with("pub ", n.lines.front())) n.lines.front().erase(0, 4);
    out.push_back(DocItem{DocItem::Decl{std::move(n)}});
  }
  return out;
}

// A signature written over several lines reads as one: its trimmed lines joined by spaces.
// A data type or an interface keeps its head line; the lines after it are its body.
std::string signature_of(const DocDecl& decl) {
  if (decl.lines.empty()) return decl.name;
  if (decl.kind != DeclKind::Sig) return decl.lines.front();
  std::string out;
  // The lines "foo : Int ->" and "  Int" give "foo : Int -> Int". Blank lines are skipped so that
  // they add no double spaces, and if nothing is left the name stands in.
  for (const auto& line : decl.lines) {
    std::string t = trim(line);
    if (t.empty()) continue;
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out.empty() ? decl.name : out;
}

std::vector<SiteEntry> entries_of(const DocModel& filtered) {
  std::vector<SiteEntry> entries;
  for (const auto& item : filtered) {
    const auto* d = std::get_if<DocItem::Decl>(&item.v);
    if (d == nullptr) continue;
    const DocDecl& decl = d->decl;
    // The anchor must equal the article id that to_html makes from the same name, so the entries
    // have to come from the very model that is rendered. The summary is just the first
    // documentation line.
    entries.push_back(SiteEntry{decl.name, decl.kind, signature_of(decl),
                                decl.doc.empty() ? std::string() : decl.doc.front(), slug(decl.name)});
  }
  return entries;
}

// Turns include lines into module names: "include Data/List.zorv" gives "Data.List". Whatever
// follows the first space after the path is ignored. generate compares the results with module
// names, so the dotted form matters.
std::vector<std::string> prelude_includes(std::string_view text) {
  std::vector<std::string> names;
  for (const auto& raw : Render::split_lines(text)) {
    std::string line = trim(raw);
    if (!starts_with("include ", line)) continue;
    std::string rest = cut(trim(line.substr(8)), " ");
    if (rest.size() >= 5 && rest.compare(rest.size() - 5, 5, ".zorv") == 0) rest.resize(rest.size() - 5);
    if (rest.empty()) continue;
    std::replace(rest.begin(), rest.end(), '/', '.');
    names.push_back(rest);
  }
  return names;
}

// ---- page chrome

std::string html_escape(std::string_view text) { return Text::html_escape(text); }

// Opens the html and body elements; render_module and render_index close them at their end.
std::string head(std::string_view lang, std::string_view title) {
  std::string out = "<!doctype html>\n<html lang=\"" + html_escape(lang) + "\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>" + html_escape(title) + "</title>\n";
  out += "<link rel=\"stylesheet\" href=\"zorv-docs.css\">\n";
  out += "<link rel=\"icon\" href=\"data:,\">\n";  // no favicon.ico to ask the server for
  // The stored theme is applied in the head, before the body is read, so that the page is not
  // first drawn in the other theme. Access to localStorage can throw when storage is blocked, and
  // the page then keeps its default.
  out += "<script>try{var t=localStorage.getItem('zorv-theme');if(t)document.documentElement.setAttribute("
         "'data-theme',t);}catch(e){}</script>\n";
  out += "</head>\n<body>\n";
  return out;
}

std::string sidebar(std::string_view lang, const std::optional<std::string>& current,
                    const std::vector<SitePage>& pages) {
  const Labels& l = labels(lang);
  std::string out;
  append_line(out, "<aside class=\"sidebar\">");
  append_line(out, "<a class=\"brand\" href=\"index.html\">zorv</a>");
  append_line(out, "<div class=\"search\"><input id=\"q\" type=\"search\" placeholder=\"" +
                       std::string(l.search_placeholder) +
                       "\" autocomplete=\"off\" spellcheck=\"false\" aria-label=\"" + std::string(l.search_label) +
                       "\"><ul id=\"results\" class=\"results\" hidden></ul></div>");
  append_line(out, "<nav class=\"modtree\">");
  for (const auto& [group, members] : group_by_top(pages)) {
    // The index page has no current module and shows its groups open. A module page opens only a
    // group that holds its module.
    bool open = !current || std::any_of(members.begin(), members.end(),
                                        [&](const SitePage* p) { return p->module_name == *current; });
    std::string piece = std::string("<details") + (open ? " open" : "") + "><summary>" + html_escape(group) +
                        "</summary><ul>\n";
    for (const SitePage* p : members) {
      bool is_current = current && p->module_name == *current;
      piece += std::string("<li class=\"") + (is_current ? "mod current" : "mod") + "\"><a href=\"" + p->file +
               "\">" + html_escape(p->module_name) + "</a>";
      // Symbols are listed for the current page alone, since their links are bare fragments and
      // work only within that page.
      if (is_current) {
        piece += "\n<ul class=\"symbols\">\n";
        for (const auto& e : p->entries)
          piece += "<li class=\"k-" + std::string(Render::kind_name(e.kind)) + "\"><a href=\"#" + e.anchor + "\">" +
                   html_escape(Qname::bare_of(e.name)) + "</a></li>\n";
        piece += "</ul>\n";
      }
      piece += "</li>\n";
    }
    piece += "</ul></details>";
    append_line(out, piece);
  }
  out += "</nav>\n</aside>\n";
  return out;
}

std::string breadcrumb(std::string_view module_name) {
  std::string out = "zorv";
  size_t start = 0;
  // "Data.List" gives zorv, Data and List with separators between them. The test uses <= so that a
  // name ending in a dot still gives a last, empty segment; start is at most the size there, which
  // substr accepts.
  while (start <= module_name.size()) {
    auto dot = module_name.find('.', start);
    std::string_view seg = module_name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    out += " <span class=\"sep\">›</span> " + html_escape(seg);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// crumbs is inserted as HTML, so the caller must have escaped it, as breadcrumb does. lang_link
// holds the label first and the address second; without it the switch is left out.
std::string topbar(std::string_view lang, const std::optional<std::pair<std::string, std::string>>& lang_link,
                   const std::string& crumbs) {
  const Labels& l = labels(lang);
  std::string out = "<header class=\"topbar\">\n<nav class=\"breadcrumb\">" + crumbs + "</nav>\n";
  if (lang_link)
    out += "<a class=\"lang-switch\" href=\"" + html_escape(lang_link->second) +
           "\" title=\"Switch language / changer de langue\">" + html_escape(lang_link->first) + "</a>\n";
  out += "<button id=\"theme-toggle\" class=\"theme-toggle\" type=\"button\" title=\"" + std::string(l.theme_title) +
         "\" aria-label=\"" + std::string(l.theme_label) + "\">◐</button>\n</header>\n";
  return out;
}

std::string usage_banner(std::string_view lang, const SitePage& page) {
  const Labels& l = labels(lang);
  if (page.in_prelude)
    return "<div class=\"usage prelude\"><span class=\"usage-tag\">" + std::string(l.prelude_tag) + "</span><span>" +
           std::string(l.prelude_note) + "</span></div>\n";
  return "<div class=\"usage import\"><span class=\"usage-tag\">import</span><span>" + std::string(l.import_note) +
         "<code>import " + html_escape(page.module_name) + "</code></span></div>\n";
}

std::string synopsis(const std::vector<SiteEntry>& entries) {
  // The empty result tells inject_synopsis that there is nothing to insert.
  if (entries.empty()) return "";
  std::string out = "<details class=\"synopsis\" open><summary>Synopsis</summary>\n<ul class=\"synopsis-list\">\n";
  for (const auto& e : entries)
    out += "<li class=\"k-" + std::string(Render::kind_name(e.kind)) + "\"><a href=\"#" + e.anchor + "\"><code>" +
           html_escape(e.signature) + "</code></a></li>\n";
  out += "</ul></details>\n";
  return out;
}

std::string onthispage(std::string_view lang, const std::vector<SiteEntry>& entries) {
  std::string out = "<aside class=\"onthispage\"><div class=\"rail-title\">" + std::string(labels(lang).on_this_page) +
                    "</div>\n<ul>\n";
  for (const auto& e : entries)
    out += "<li class=\"k-" + std::string(Render::kind_name(e.kind)) + "\"><a href=\"#" + e.anchor + "\">" +
           html_escape(Qname::bare_of(e.name)) + "</a></li>\n";
  out += "</ul></aside>\n";
  return out;
}

std::string inject_synopsis(const std::string& syn, const std::string& body) {
  if (syn.empty()) return body;
  // The synopsis goes before the first article, so headings that open the module stay above it. A
  // body without an article gets it at the end.
  auto at = body.find("<article");
  if (at == std::string::npos) return body + syn;
  return body.substr(0, at) + syn + body.substr(at);
}

// One left-to-right pass: every constructor span whose name is in the table becomes a link
// around the same span.
std::string link_typenames(const LinkTable& type_names, const std::string& html) {
  // This text must match the highlighter's span exactly, including its attributes, or no name is
  // linked. The name is looked up as it stands in the HTML, without undoing escapes.
  static constexpr std::string_view open = "<span class=\"t-constructor\">";
  static constexpr std::string_view close = "</span>";
  std::string out;
  out.reserve(html.size());
  size_t pos = 0;
  while (true) {
    auto at = html.find(open, pos);
    if (at == std::string::npos) break;
    auto name_start = at + open.size();
    auto end = html.find(close, name_start);
    // A span that is not closed ends the loop, and the rest of the text is copied unchanged after
    // it.
    if (end == std::string::npos) break;
    out.append(html, pos, at - pos);
    std::string_view span(html.data() + at, end + close.size() - at);
    auto hit = type_names.find(html.substr(name_start, end - name_start));
    if (hit == type_names.end()) {
      out += span;
    } else {
      out += "<a class=\"xref\" href=\"" + html_escape(hit->second) + "\">";
      out += span;
      out += "</a>";
    }
    // The search resumes after the closing tag, so a span just wrapped is not seen again.
    pos = end + close.size();
  }
  out.append(html, pos, std::string::npos);
  return out;
}

std::string render_module(std::string_view lang, const LangLink& lang_link, const std::vector<SitePage>& pages,
                          const LinkTable& symbols, const LinkTable& type_names, const InstanceTable& instances,
                          const Render::Highlighter& highlight, const SitePage& page) {
  std::unordered_set<std::string> local;
  for (const auto& item : page.model) {
    if (const auto* d = std::get_if<DocItem::Decl>(&item.v)) {
      local.insert(d->decl.name);
      for (const auto& c : d->decl.ctors) local.insert(c.first);
    }
  }
  Render::Resolver resolve = [&](const std::string& name) -> std::optional<std::string> {
    // The page's own names get no address here, because to_html already links them to their
    // anchors on the page.
    if (local.count(name) != 0) return std::nullopt;
    auto hit = symbols.find(name);
    if (hit == symbols.end()) return std::nullopt;
    return hit->second;
  };
  // The body is rendered first and then extended step by step. Each step searches the text left by
  // the one before, so the articles must exist before instance lists and the synopsis can be
  // placed.
  std::string body = link_typenames(type_names, Render::to_html(resolve, highlight, page.model));
  for (const auto& e : page.entries) {
    if (e.kind != DeclKind::Interface) continue;
    // The table is keyed by the interface name as written in the implementation headers, hence the
    // lookup by bare name.
    auto hit = instances.find(Qname::bare_of(e.name));
    if (hit != instances.end() && !hit->second.empty())
      body = inject_into_article(e.anchor, instances_html(lang, hit->second), body);
  }
  body = inject_synopsis(synopsis(page.entries), body);

  std::string out = head(lang, page.module_name + " — zorv");
  out += "<div class=\"layout\">\n";
  out += sidebar(lang, page.module_name, pages);
  out += "<main class=\"main\">\n";
  out += topbar(lang, lang_link(page.file), breadcrumb(page.module_name));
  out += "<div class=\"content\">\n";
  out += usage_banner(lang, page);
  out += body;
  out += "</div>\n</main>\n";
  out += onthispage(lang, page.entries);
  // search-index.js sets window.ZORV_SEARCH_INDEX, so it is loaded before zorv-docs.js.
  out += "</div>\n<script src=\"search-index.js\"></script>\n<script src=\"zorv-docs.js\"></script>\n</body>\n</html>\n";
  return out;
}

// ---- index page and search data

namespace {

// level is the heading level of the group names; only groups inside a tier, at level 3, get the
// extra class.
std::string groups_html(const std::vector<SitePage>& pages, int level) {
  std::string out;
  std::string lv = std::to_string(level);
  for (const auto& [group, members] : group_by_top(pages)) {
    out += "<section class=\"group\"><h" + lv + (level == 3 ? " class=\"ns\"" : "") + " id=\"ns-" + slug(group) +
           "\">" + html_escape(group) + "</h" + lv + ">\n<ul class=\"modlist\">\n";
    for (const SitePage* p : members)
      out += "<li><a href=\"" + p->file + "\">" + html_escape(p->module_name) + "</a></li>\n";
    out += "</ul>\n</section>\n";
  }
  return out;
}

// heading and note are inserted as HTML and come from the labels.
std::string tier(std::string_view id, std::string_view heading, std::string_view note,
                 const std::vector<SitePage>& pages) {
  std::string out = "<section class=\"tier\" id=\"" + std::string(id) + "\"><h2 class=\"tier-head\">" +
                    std::string(heading) + "</h2>\n<p class=\"tier-note\">" + std::string(note) + "</p>\n";
  out += groups_html(pages, 3);
  out += "</section>\n";
  return out;
}

}  // namespace

std::string render_index(std::string_view lang, const LangLink& lang_link, const std::vector<SitePage>& pages) {
  const Labels& l = labels(lang);
  std::string out = head(lang, l.index_title);
  out += "<div class=\"layout\">\n";
  out += sidebar(lang, std::nullopt, pages);
  out += "<main class=\"main\">\n";
  out += topbar(lang, lang_link("index.html"), "zorv");
  out += "<div class=\"content index\">\n<h1>" + std::string(l.index_heading) + "</h1>\n";
  out += "<p class=\"intro\">" + std::string(l.index_intro) + "</p>\n";
  std::vector<SitePage> prelude, imported;
  // Copying in page order keeps the pages of a group next to each other, which group_by_top relies
  // on.
  for (const auto& p : pages) (p.in_prelude ? prelude : imported).push_back(p);
  // Without prelude pages the groups come directly under the h1 and take level 2. Otherwise the
  // tier headings hold level 2 and the groups move down to 3, and a tier with no imported pages is
  // left out.
  if (prelude.empty()) {
    out += groups_html(pages, 2);
  } else {
    out += tier("prelude", l.prelude_heading, l.prelude_tier_note, prelude);
    if (!imported.empty()) out += tier("imported", l.imported_heading, l.imported_tier_note, imported);
  }
  out += "</div>\n</main>\n</div>\n<script src=\"search-index.js\"></script>\n<script src=\"zorv-docs.js\"></script>\n</body>\n</html>\n";
  return out;
}

// Returns the text as a JSON string with its quotes. Bytes from 0x20 up are copied as they are,
// apart from the quote and the backslash, so UTF-8 text passes through unchanged.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string search_index(const std::vector<SitePage>& pages) {
  std::string out = "[";
  // One flag serves all pages, so a page without entries leaves no stray comma and the first
  // object of a later page still gets its own.
  bool first = true;
  for (const auto& p : pages) {
    for (const auto& e : p.entries) {
      if (!first) out += ',';
      first = false;
      out += "{\"name\":" + json_string(e.name) + ",\"module\":" + json_string(p.module_name) +
             ",\"kind\":" + json_string(kind_label(e.kind)) + ",\"sig\":" + json_string(e.signature) +
             ",\"summary\":" + json_string(e.summary) + ",\"href\":" + json_string(p.file + "#" + e.anchor) + "}";
    }
  }
  out += "]\n";
  return out;
}

std::string search_script(const std::vector<SitePage>& pages) {
  std::string data = search_index(pages);
  // search_index ends with a newline, which is removed so that the semicolon follows the closing
  // bracket. If that ending changes, this line must change with it.
  data.pop_back();  // the newline
  return "window.ZORV_SEARCH_INDEX=" + data + ";\n";
}

// ---- implementation lists of interfaces

std::optional<std::pair<std::string, std::string>> parse_impl(std::string_view line) {
  // Reads the interface and the head of its first argument from one line. For "implementation Show
  // a => Show (List a) where", the cuts leave "Show a => Show (List a)", dropping the constraints
  // leaves "Show (List a)", and the result is Show and List.
  std::string s = trim(line);
  if (starts_with("pub ", s)) s.erase(0, 4);
  static constexpr std::string_view kw = "implementation ";
  if (!starts_with(kw, s)) return std::nullopt;
  std::string rest = cut(cut(std::string_view(s).substr(kw.size()), " where"), "{");
  // The constraints must go before the cut at "=" below, which would otherwise stop inside "=>"
  // and keep only them.
  if (auto arrow = rest.rfind("=>"); arrow != std::string::npos) rest = rest.substr(arrow + 2);
  rest = trim(cut(rest, "="));
  std::vector<std::string> words;
  {
    size_t i = 0;
    while (i < rest.size()) {
      auto sp = rest.find(' ', i);
      if (sp == std::string::npos) sp = rest.size();
      if (sp > i) words.push_back(rest.substr(i, sp - i));
      i = sp + 1;
    }
  }
  // A header needs an interface and at least one argument. A first word that is not capitalised,
  // such as a bracketed name, gives no result.
  if (words.size() < 2 || !is_upper(words[0])) return std::nullopt;
  std::string iface = words[0];
  std::string after = trim(std::string_view(rest).substr(rest.find(iface) + iface.size()));
  // One opening parenthesis is dropped, so "(List a)" and "List" lead to the same type name.
  if (!after.empty() && after[0] == '(') after = trim(std::string_view(after).substr(1));
  std::string type = take_ident(after);
  // A type variable, as in "implementation Show a", has no page to link to and gives no result.
  if (!is_upper(type)) return std::nullopt;
  return std::make_pair(iface, type);
}

std::vector<ImplHeader> impls_of(const std::string& module_name, std::string_view text) {
  std::vector<ImplHeader> out;
  // Lines are taken one at a time, indented ones included, so a header is found only if its
  // interface and type stand on the same line as the keyword.
  for (const auto& line : Render::split_lines(text))
    if (auto h = parse_impl(line)) out.push_back(ImplHeader{h->first, h->second, module_name});
  return out;
}

InstanceTable build_instances(const std::vector<ImplHeader>& headers, const LinkTable& symbols,
                              const std::function<bool(const std::string&)>& has_page) {
  InstanceTable table;
  std::unordered_set<std::string> seen;
  for (const auto& h : headers) {
    // The zero byte keeps the two names apart: without it "AB" with "C" and "A" with "BC" would
    // make the same key. The first header of a pair is the one kept.
    if (!seen.insert(h.interface_name + '\0' + h.type_name).second) continue;
    std::string link;
    // The link goes to the type's own documentation if it has any, else to the page of the module
    // that holds the implementation. With neither, the instance is left out so that no link leads
    // nowhere.
    if (auto hit = symbols.find(h.type_name); hit != symbols.end()) {
      link = hit->second;
    } else if (has_page(h.module_name)) {
      link = h.module_name + ".html";
    } else {
      continue;
    }
    table[h.interface_name].emplace_back(h.type_name, link);
  }
  for (auto& [iface, items] : table)
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return table;
}

std::string instances_html(std::string_view lang, const std::vector<std::pair<std::string, std::string>>& items) {
  std::string out =
      "<div class=\"instances\"><span class=\"instances-label\">" + std::string(labels(lang).instances) + "</span> ";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += "<a class=\"xref\" href=\"" + html_escape(items[i].second) + "\">" + html_escape(items[i].first) + "</a>";
  }
  out += "</div>\n";
  return out;
}

std::string inject_into_article(std::string_view anchor, const std::string& text, const std::string& html) {
  // The closing quote and bracket belong to the marker, so the anchor "Eq" does not match the id
  // "EqAll". The text goes in just before the end of that article; if either search fails, html
  // comes back unchanged.
  std::string marker = "id=\"" + std::string(anchor) + "\">";
  auto at = html.find(marker);
  if (at == std::string::npos) return html;
  auto end = html.find("</article>", at + marker.size());
  if (end == std::string::npos) return html;
  return html.substr(0, end) + text + html.substr(end);
}

// ---- the site

SiteSummary generate(const Options& options, const std::function<bool(const std::string&)>& is_module_name,
                     const std::string& root, const std::string& out, bool all,
                     const std::vector<std::string>& exclude, const Render::Highlighter& highlight) {
  // If Prelude.zorv cannot be read the set stays empty, no page counts as part of the prelude, and
  // the index shows its groups without tiers.
  std::unordered_set<std::string> prelude_set;
  if (auto text = Text::read_file(join_path(root, "Prelude.zorv")))
    for (auto& name : prelude_includes(*text)) prelude_set.insert(std::move(name));

  std::vector<SitePage> pages;
  std::vector<ImplHeader> headers;
  int skipped = 0;
  for (const auto& m : Module_tree::modules(is_module_name, root, exclude)) {
    // A module that cannot be read is treated as an empty text and does not stop the run.
    std::string text = Text::read_file(m.path).value_or("");
    if (options.translate) text = options.translate(m.name, text);
    std::vector<ImplHeader> own = impls_of(m.name, text);
    // Headers of later modules go in front, and build_instances keeps the first of a pair, so the
    // last module read wins. This happens before the test for entries: a module without a page
    // still contributes its implementations.
    headers.insert(headers.begin(), own.begin(), own.end());
    DocModel model = filter(Render::model_deep(text), all);
    std::vector<SiteEntry> entries = entries_of(model);
    // A module with nothing to show gets no page, and is counted so that the summary can report
    // it.
    if (entries.empty()) {
      ++skipped;
      continue;
    }
    SitePage page;
    page.module_name = m.name;
    page.file = m.name + ".html";
    page.group = m.segments.empty() ? m.name : m.segments.front();
    page.in_prelude = prelude_set.count(m.name) != 0;
    page.model = std::move(model);
    page.entries = std::move(entries);
    pages.push_back(std::move(page));
  }

  // These tables need the complete list of pages, since a module may refer to one read after it.
  LinkTable symbols, type_names;
  std::unordered_set<std::string> page_set;
  for (const auto& p : pages) {
    page_set.insert(p.module_name);
    for (const auto& item : p.model) {
      const auto* d = std::get_if<DocItem::Decl>(&item.v);
      if (d == nullptr) continue;
      const DocDecl& decl = d->decl;
      std::string link = p.file + "#" + slug(decl.name);
      // emplace leaves an existing key alone, so a bare name used in several modules belongs to
      // the first page that has it. The qualified name added next still reaches the others.
      symbols.emplace(decl.name, link);
      symbols.emplace(p.module_name + "." + decl.name, link);
      // The type is entered before its constructors, so when both have the same name, as in a data
      // type Pair with a constructor Pair, the link leads to the type.
      if (decl.kind != DeclKind::Sig) type_names.emplace(decl.name, link);
      for (const auto& [ctor, doc] : decl.ctors) {
        std::string own = p.file + "#" + slug(ctor);
        symbols.emplace(ctor, own);
        symbols.emplace(p.module_name + "." + ctor, own);
        if (is_upper(ctor)) type_names.emplace(ctor, own);
      }
    }
  }
  InstanceTable instances =
      build_instances(headers, symbols, [&](const std::string& name) { return page_set.count(name) != 0; });
  LangLink lang_link = [&](const std::string& file) -> std::optional<std::pair<std::string, std::string>> {
    if (!options.lang_switch) return std::nullopt;
    // The prefix and the file name are simply joined, so the prefix must bring its own final
    // slash: "../en/" and "index.html" give "../en/index.html".
    return std::make_pair(options.lang_switch->first, options.lang_switch->second + file);
  };

  // Writing starts only after all the modules have been read. If a write fails, the exception
  // leaves the files written so far in place.
  mkdir_p(out);
  int symbol_count = 0;
  for (const auto& p : pages) {
    write_file(join_path(out, p.file),
               render_module(options.lang, lang_link, pages, symbols, type_names, instances, highlight, p));
    // Counts the entries, so constructors are not included even though they can be linked.
    symbol_count += static_cast<int>(p.entries.size());
  }
  write_file(join_path(out, "index.html"), render_index(options.lang, lang_link, pages));
  write_file(join_path(out, "search-index.json"), search_index(pages));
  write_file(join_path(out, "search-index.js"), search_script(pages));
  write_file(join_path(out, "zorv-docs.css"), Assets::css());
  write_file(join_path(out, "zorv-docs.js"), Assets::js());
  // write_file creates the fonts directory when it writes the first file there.
  for (const auto& [name, bytes] : Doc_fonts::fonts()) write_file(join_path(out, "fonts/" + std::string(name)), bytes);
  return SiteSummary{static_cast<int>(pages.size()), symbol_count, skipped, out};
}

}  // namespace zorv::docs::Site
