// The API documentation site of a source tree in one language: one page per documented
// module, the index page, the search data, the stylesheet, the script and the fonts.
// `generate` reads the tree and writes the output directory; the rest are pure functions
// from texts to texts, used by it.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "docs/render.h"

namespace zorv::docs::Site {

struct SiteEntry {
  std::string name;  // without "pub "; a namespace member stays qualified (Map.insert)
  DeclKind kind = DeclKind::Sig;
  std::string signature;  // the first signature line, or the name
  std::string summary;    // the first documentation line, or ""
  std::string anchor;     // slug of the name: the article's id
};

struct SitePage {
  std::string module_name;  // Data.List
  std::string file;         // Data.List.html
  std::string group;        // Data
  bool in_prelude = false;
  DocModel model;  // filtered
  std::vector<SiteEntry> entries;
};

struct SiteSummary {
  int pages = 0;
  int symbols = 0;
  int skipped = 0;
  std::string out_dir;
};

// Name → link ("File.html#anchor"); the first insertion of a name wins.
using LinkTable = std::unordered_map<std::string, std::string>;
// Interface name → (type name, link), sorted by type name.
using InstanceTable = std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>>;
// File name → (label, href) of the page in the other language, if any.
using LangLink = std::function<std::optional<std::pair<std::string, std::string>>(const std::string&)>;

struct ImplHeader {
  std::string interface_name, type_name, module_name;
};

// A file that could not be written: its path and the system's reason.
struct Write_error : std::runtime_error {
  std::string path, reason;
  Write_error(std::string p, std::string r)
      : std::runtime_error(p + ": " + r), path(std::move(p)), reason(std::move(r)) {}
};

struct Options {
  std::string lang = "fr";
  // Applied to every module's source (module name, text) before it is read.
  std::function<std::string(const std::string&, const std::string&)> translate;
  // The other language's site: (label, prefix of every page's file).
  std::optional<std::pair<std::string, std::string>> lang_switch;
};

// Writes the site of `root` into `out`. Throws Write_error when a file cannot be written.
SiteSummary generate(const Options& options, const std::function<bool(const std::string&)>& is_module_name,
                     const std::string& root, const std::string& out, bool all,
                     const std::vector<std::string>& exclude, const Render::Highlighter& highlight);

// ---- the model of a module
// Keeps headings, and the declarations a reader of the module may use (see site.cpp).
DocModel filter(const DocModel& model, bool all);
std::vector<SiteEntry> entries_of(const DocModel& filtered);
std::string signature_of(const DocDecl& decl);  // a multi-line signature on one line
std::vector<std::string> prelude_includes(std::string_view prelude_text);  // dotted names

// ---- page chrome and pages
std::string html_escape(std::string_view text);
std::string head(std::string_view lang, std::string_view title);
// The chrome's texts are English when lang is "en", French otherwise.
std::string sidebar(std::string_view lang, const std::optional<std::string>& current,
                    const std::vector<SitePage>& pages);
std::string breadcrumb(std::string_view module_name);
std::string topbar(std::string_view lang, const std::optional<std::pair<std::string, std::string>>& lang_link,
                   const std::string& crumbs);
std::string usage_banner(std::string_view lang, const SitePage& page);
std::string synopsis(const std::vector<SiteEntry>& entries);
std::string onthispage(std::string_view lang, const std::vector<SiteEntry>& entries);
std::string inject_synopsis(const std::string& synopsis, const std::string& body);
std::string link_typenames(const LinkTable& type_names, const std::string& html);
std::string render_module(std::string_view lang, const LangLink& lang_link, const std::vector<SitePage>& pages,
                          const LinkTable& symbols, const LinkTable& type_names, const InstanceTable& instances,
                          const Render::Highlighter& highlight, const SitePage& page);
std::string render_index(std::string_view lang, const LangLink& lang_link, const std::vector<SitePage>& pages);
std::string json_string(std::string_view text);
std::string search_index(const std::vector<SitePage>& pages);
// The same data as a script assigning it to `window.ZORV_SEARCH_INDEX`: a page opened from
// disk may load a script, where the browser refuses it the JSON file.
std::string search_script(const std::vector<SitePage>& pages);

// ---- implementation lists of interfaces
std::optional<std::pair<std::string, std::string>> parse_impl(std::string_view line);
std::vector<ImplHeader> impls_of(const std::string& module_name, std::string_view text);
InstanceTable build_instances(const std::vector<ImplHeader>& headers, const LinkTable& symbols,
                              const std::function<bool(const std::string&)>& has_page);
std::string instances_html(std::string_view lang, const std::vector<std::pair<std::string, std::string>>& items);
std::string inject_into_article(std::string_view anchor, const std::string& text, const std::string& html);

}  // namespace zorv::docs::Site
