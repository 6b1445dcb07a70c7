// The bilingual manual: a tree of Markdown pages becomes an English and a French static
// site once every link, page, example and translation is right (`zorv doc --manuel`), and
// `zorv explain CODE.variant` shows an embedded page of the manual as terminal text.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/hooks.h"
#include "manuel/manual_i18n.h"
#include "manuel/page_check.h"

struct cmark_node;

namespace zorv {

// The pages embedded in the program when it is built with a manual: (path, text), the
// translation file among them as "i18n/fr.toml". Empty by default.
struct Manual_pages_embedded {
  std::vector<std::pair<std::string, std::string>> pages;

  static Manual_pages_embedded& current();
  static void reset();
};

namespace Manual_site {

struct Cmark_free {
  void operator()(cmark_node* node) const;
};
using Document = std::unique_ptr<cmark_node, Cmark_free>;

struct ManualPage {
  std::string path;    // relative to the root, "/"-separated
  std::string file;    // root joined with path
  std::string source;
  Document document;   // strict CommonMark, source positions kept
  cmark_node* title = nullptr;  // the first level-1 heading, anywhere
  std::vector<Page_check::PageBlock> blocks;
  std::map<cmark_node*, std::string> ids;  // heading identifiers (site pages only)
  std::vector<size_t> lines;               // line starts of the source
};

struct ManualContents {
  std::vector<std::pair<cmark_node*, std::vector<std::string>>> parts;  // heading, page targets
  std::vector<std::string> before_first_part;
};

struct LocalLink {
  std::string written;
  std::string fragment;  // "" or from the last "#"
  std::string target;
};

struct ManualLabels {
  std::string manual_title, contents, on_this_page, breadcrumb, theme, other_language, late_note, output,
      test_result, values, check;
  std::function<std::string(const std::string&)> refusal;        // from an error key
  std::function<std::string(const std::string&)> footer_page;    // from a version
  std::function<std::string(const std::string&)> footer_manual;  // from a version
};
const ManualLabels& english_labels();
const ManualLabels& french_labels();

// (page path, heading or paragraph block) -> the translated paragraph, or none
using Lookup = std::function<cmark_node*(const ManualPage&, cmark_node*)>;

struct ManualLanguage {
  std::string code;
  const ManualLabels* labels;
  std::string directory;
  std::string other_directory;
  Lookup lookup;
};
ManualLanguage english_language();

using Highlight = std::function<std::string(const std::string&)>;
using Outcomes = std::map<Page_check::Job_key, Page_check::BlockRun>;

// Raised by file operations the build cannot go on without: "error: <path>: <reason>", 2.
struct Build_failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- builder
void install();
int build(const std::string& root, const std::string& out, const Highlight& highlight, bool update);
std::vector<std::string> md_files(const std::string& root);
ManualPage load_page(const std::string& root, const std::string& path);
cmark_node* first_title(cmark_node* document);
ManualContents contents_of(const ManualPage& home);
std::optional<std::string> link_dest(cmark_node* link);
std::optional<LocalLink> local_page(const std::string& page_path, const std::string& destination);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
void mkdir_p(const std::string& path);
bool fully_translated(const std::string& path);

// ---- site pages
std::string write_site(const ManualLanguage& language, const Highlight& highlight, const Outcomes& outcomes,
                       const std::string& out, const ManualContents& contents,
                       const std::vector<ManualPage>& pages, const ManualPage& home);
std::string render_page(const ManualLanguage& language, const Highlight& highlight, const Outcomes& outcomes,
                        const ManualContents& contents, const std::vector<ManualPage>& pages, const ManualPage& home,
                        const ManualPage& page);
std::string render_block(const ManualLabels& labels, const Highlight& highlight,
                         const std::function<std::string(const Page_check::PageBlock&)>& outcome,
                         const Page_check::PageBlock& block);
std::string output_box(const std::string& kind, const std::string& label, const std::string& output);
// The paragraph of a text that is exactly one paragraph; the document is kept in `keep`.
cmark_node* parse_inline(const std::string& text, std::vector<Document>& keep);
std::string plain(cmark_node* node);
std::string heading_id(const std::string& plain_text);
int depth(const std::string& path);
std::string up(int n);
std::string base_of(const std::string& path);
std::string esc(const std::string& text);
std::string html_of(const std::string& path);
extern const char* const manual_css;

// ---- explainer
Cli::Explain_answer explain(const std::string& key);
std::pair<std::string, std::optional<std::string>> split_key(const std::string& key);
std::optional<std::string> page_of_key(const std::string& key);
std::string wrap(const std::string& indent, const std::string& text);
std::string indented(const std::string& indent, const std::string& text);

}  // namespace Manual_site
}  // namespace zorv
