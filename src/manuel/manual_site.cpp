// The manual builder: pages found under the root, the contents of the home page, local
// links, the checks that must all pass, the translation report, and both sites written.
#include "manuel/manual_site.h"

#include <cmark.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sys/stat.h>

#include "common/io.h"
#include "errors/manual.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv {

Manual_pages_embedded& Manual_pages_embedded::current() {
  // The object is allocated once and not deleted, so references to it stay usable while other
  // statics are being destroyed at exit.
  static Manual_pages_embedded* state = new Manual_pages_embedded();
  return *state;
}

void Manual_pages_embedded::reset() { current().pages.clear(); }

namespace Manual_site {

namespace fs = std::filesystem;
using Manual_i18n::TranslationEntry;
using Manual_i18n::TranslationState;

// cmark_node_free releases the node with its whole subtree, so this deleter belongs on the root of
// a tree only. Pointers to headings and links inside that tree die with it.
void Cmark_free::operator()(cmark_node* node) const { cmark_node_free(node); }

namespace {

// Every level of a walk over a cmark tree, children in order.
template <typename F>
void each_child(cmark_node* node, F&& f) {
  // The next sibling is read after f returns, so f must not unlink or free the node it is given.
  for (cmark_node* n = cmark_node_first_child(node); n != nullptr; n = cmark_node_next(n)) f(n);
}

// Every link of a subtree in document order (link texts included, images not reported).
template <typename F>
void each_link(cmark_node* node, F&& f) {
  each_child(node, [&](cmark_node* n) {
    if (cmark_node_get_type(n) == CMARK_NODE_LINK) f(n);
    each_link(n, f);
  });
}

// Problems are collected instead of stopping at the first, so that one run shows them together.
// late_pages is only reported at the end and does not block the writing.
struct Build_state {
  std::vector<std::string> problems;
  int checked = 0;
  int late_pages = 0;
};

void problem(Build_state& st, std::string text) { st.problems.push_back(std::move(text)); }

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A page at the root gives ".", a part that local_page drops again when it resolves a link.
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string joined(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

bool fully_translated(const std::string& path) {
  // rfind with position 0 tests for a prefix. The answer only decides which pages count in the
  // closing notice about late texts; a missing translation stops no build.
  return path == "index.md" || path.rfind("tour/", 0) == 0 || path.rfind("erreurs/", 0) == 0;
}

std::string read_file(const std::string& path) {
  auto text = Io::read_file(path);
  // Turns a returned error into the exception that build() catches and prints.
  if (!text.ok()) throw Build_failure(text.error());
  return std::move(text.value());
}

void mkdir_p(const std::string& path) {
  if (path.empty() || path == "." || path == "/") return;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    // Something that exists under this name but is not a directory cannot hold the output, so it
    // is reported as ENOTDIR.
    throw Build_failure(strf("%s: %s", path.c_str(), std::strerror(ENOTDIR)));
  }
  const size_t slash = path.find_last_of('/');
  // Parents are made first. The slash > 0 test keeps "/a" from recursing on an empty name.
  if (slash != std::string::npos && slash > 0) mkdir_p(path.substr(0, slash));
  // EEXIST is accepted because another process may create the directory after the stat. It also
  // covers a trailing slash: for "out/en/" the recursion has already made "out/en".
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
    throw Build_failure(strf("%s: %s", path.c_str(), std::strerror(errno)));
}

void write_file(const std::string& path, const std::string& text) {
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) mkdir_p(path.substr(0, slash));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw Build_failure(strf("%s: %s", path.c_str(), std::strerror(errno)));
  // fwrite may only fill a buffer, so a full disk can show up as late as fclose; both results are
  // needed to know that the text was written.
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose may overwrite errno, so the value left by a failed fwrite is kept for the message.
  const int saved = errno;
  if (std::fclose(f) != 0 || !written)
    throw Build_failure(strf("%s: %s", path.c_str(), std::strerror(written ? errno : saved)));
}

std::vector<std::string> md_files(const std::string& root) {
  std::vector<std::string> out;
  auto walk = [&](auto& self, const std::string& dir, const std::string& rel) -> void {
    std::error_code ec;
    // The directory is read whole before any descent, so it can be sorted: the file system
    // promises no order, and the pages, the report and the catalog all follow this one.
    std::vector<std::pair<std::string, bool>> entries;  // name, is a directory
    fs::directory_iterator it(dir, ec);
    if (ec) throw Build_failure(strf("%s: %s", dir.c_str(), ec.message().c_str()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) throw Build_failure(strf("%s: %s", dir.c_str(), ec.message().c_str()));
      std::error_code kind;
      // If the kind of an entry cannot be read, is_directory answers false and the entry is
      // treated as a file. The separate error code keeps that from ending the listing.
      entries.emplace_back(it->path().filename().string(), it->is_directory(kind));
    }
    // A failed increment sets the iterator to the end, which leaves the loop, so the error has to
    // be looked at once more here.
    if (ec) throw Build_failure(strf("%s: %s", dir.c_str(), ec.message().c_str()));
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, is_dir] : entries) {
      const std::string path = rel.empty() ? name : rel + "/" + name;
      if (is_dir) {
        // Directories with this name are left out at any depth, so Markdown files inside them do
        // not become pages.
        if (name != "_attendu") self(self, joined(dir, name), path);
      } else if (name.size() >= 3 && name.compare(name.size() - 3, 3, ".md") == 0) {
        out.push_back(path);
      }
    }
  };
  walk(walk, root, "");
  return out;
}

cmark_node* first_title(cmark_node* document) {
  cmark_node* found = nullptr;
  auto walk = [&](auto& self, cmark_node* node) -> void {
    each_child(node, [&](cmark_node* n) {
      // each_child cannot be stopped early, so the remaining siblings are passed over once a title
      // is found.
      if (found != nullptr) return;
      // cmark numbers its container blocks below CMARK_NODE_PARAGRAPH, so this comparison descends
      // into quotes, lists and items but not into inline content. A page without a level 1 heading
      // gives null.
      if (cmark_node_get_type(n) == CMARK_NODE_HEADING && cmark_node_get_heading_level(n) == 1) found = n;
      else if (cmark_node_first_child(n) != nullptr && cmark_node_get_type(n) < CMARK_NODE_PARAGRAPH) self(self, n);
    });
  };
  walk(walk, document);
  return found;
}

std::string heading_id(const std::string& text) {
  std::string out;
  bool gap = false;
  for (unsigned char c : text) {
    // Bytes from 0x80 up belong to UTF-8 sequences and are kept whole, so accented letters
    // survive. The unsigned char matters, since isalnum is undefined for negative values other
    // than EOF.
    const bool keep = std::isalnum(c) != 0 || c >= 0x80;
    if (!keep) {
      gap = true;
      continue;
    }
    // The dash is written only when a kept character follows, so a run of others gives one dash
    // and none lands at either end: "Hello, World!" becomes "hello-world".
    if (gap && !out.empty()) out += '-';
    gap = false;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  }
  // A heading made of punctuation alone still needs an identifier to link to.
  return out.empty() ? "section" : out;
}

ManualPage load_page(const std::string& root, const std::string& path) {
  ManualPage page;
  page.path = path;
  page.file = joined(root, path);
  page.source = read_file(page.file);
  // title and the keys of ids are bare pointers into this tree, so they are valid only while the
  // page keeps its document.
  page.document.reset(
      cmark_parse_document(page.source.data(), page.source.size(), CMARK_OPT_DEFAULT | CMARK_OPT_SOURCEPOS));
  page.title = first_title(page.document.get());
  page.blocks = Page_check::blocks_of_markdown(page.file, page.source);
  page.lines = Manual_i18n::line_starts(page.source);
  // Identifiers of every heading in document order; a repeat gets "-1", "-2"...
  std::map<std::string, int> seen;
  auto walk = [&](auto& self, cmark_node* node) -> void {
    each_child(node, [&](cmark_node* n) {
      if (cmark_node_get_type(n) == CMARK_NODE_HEADING) {
        std::string id = heading_id(plain(n));
        // A new identifier starts at 0: three headings "Notes" give "notes", "notes-1" and
        // "notes-2".
        int& count = seen[id];
        page.ids[n] = count == 0 ? id : id + "-" + std::to_string(count);
        ++count;
      } else if (cmark_node_get_type(n) < CMARK_NODE_PARAGRAPH) {
        self(self, n);
      }
    });
  };
  walk(walk, page.document.get());
  return page;
}

std::optional<std::string> link_dest(cmark_node* link) {
  // The library resolves reference links to their definition; one without a definition
  // stays text and never reaches here.
  const char* url = cmark_node_get_url(link);
  if (url == nullptr) return std::nullopt;
  return std::string(url);
}

std::optional<LocalLink> local_page(const std::string& page_path, const std::string& destination) {
  // A colon marks a destination with a scheme, such as https: or mailto:, which names no page of
  // the manual.
  if (destination.find(':') != std::string::npos) return std::nullopt;
  // A bare fragment stays on the same page, and a leading slash is not relative to it.
  if (!destination.empty() && (destination[0] == '#' || destination[0] == '/')) return std::nullopt;
  LocalLink link;
  const size_t hash = destination.rfind('#');
  link.written = hash == std::string::npos ? destination : destination.substr(0, hash);
  // The fragment keeps its mark: "b.md#top" splits into "b.md" and "#top".
  link.fragment = hash == std::string::npos ? "" : destination.substr(hash);
  if (link.written.size() < 3 || link.written.compare(link.written.size() - 3, 3, ".md") != 0) return std::nullopt;
  // A link is relative to the directory of its page, while targets are relative to the root. From
  // "tour/a.md", "../erreurs/b.md" is read as "tour/../erreurs/b.md" and comes out as
  // "erreurs/b.md".
  const std::string whole = directory_of(page_path) + "/" + link.written;
  std::vector<std::string> kept;
  size_t i = 0;
  while (i <= whole.size()) {
    size_t slash = whole.find('/', i);
    if (slash == std::string::npos) slash = whole.size();
    std::string part = whole.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    // A ".." with nothing left to remove is kept, so a link that climbs above the root has a
    // target that matches no page and is reported.
    if (part == ".." && !kept.empty() && kept.back() != "..") kept.pop_back();
    else kept.push_back(std::move(part));
  }
  for (size_t k = 0; k < kept.size(); ++k) link.target += (k ? "/" : "") + kept[k];
  return link;
}

ManualContents contents_of(const ManualPage& home) {
  struct Part {
    cmark_node* heading;
  };
  struct Page {
    std::string target;
  };
  // Headings and links are first laid out in one flat list in document order, since the part a
  // link belongs to depends on the last level 2 heading before it, however deep in lists either
  // one is.
  std::vector<std::variant<Part, Page>> items;
  auto walk = [&](auto& self, cmark_node* node) -> void {
    each_child(node, [&](cmark_node* n) {
      const cmark_node_type type = cmark_node_get_type(n);
      if (type == CMARK_NODE_HEADING && cmark_node_get_heading_level(n) == 2) {
        items.push_back(Part{n});
        // The walk does not enter the heading, so a link inside a part title is not an entry of
        // the contents.
        return;
      }
      if (type == CMARK_NODE_LINK) {
        if (auto dest = link_dest(n))
          if (auto local = local_page(home.path, *dest)) {
            // The target is stored without its fragment, so links to two sections of a page count
            // as one page.
            items.push_back(Page{local->target});
            return;
          }
      }
      self(self, n);
    });
  };
  walk(walk, home.document.get());
  ManualContents contents;
  bool open = false;
  for (auto& item : items) {
    std::visit(overloaded{
                   [&](Part& p) {
                     contents.parts.push_back({p.heading, {}});
                     open = true;
                   },
                   [&](Page& p) {
                     if (!open) {
                       // With no part open there is nowhere to put the page; it is set aside so
                       // that the build can report it.
                       contents.before_first_part.push_back(p.target);
                       return;
                     }
                     auto& pages = contents.parts.back().second;
                     // A page linked twice in one part is listed once, at its first place. The
                     // same page may still appear in two parts.
                     if (std::find(pages.begin(), pages.end(), p.target) == pages.end()) pages.push_back(p.target);
                   },
               },
               item);
  }
  // Empty parts are removed only at the end, since a heading cannot be judged before the links
  // after it have been seen.
  std::erase_if(contents.parts, [](const auto& part) { return part.second.empty(); });
  return contents;
}

namespace {

int build_inner(const std::string& root, const std::string& out, const Highlight& highlight, bool update) {
  // Checked before any work, as no output gathered under such a setting could be shown. Here and
  // below, 2 means that the build could not run and 1 that it ran and found problems.
  if (auto name = Page_check::refusing_env()) {
    std::fprintf(stderr, "error: %s is set; it changes what the compiler writes, and the manual would show it\n",
                 name->c_str());
    return 2;
  }
  // A directory of that name passes an existence test but is no home page.
  std::error_code ec;
  if (!fs::is_regular_file(joined(root, "index.md"), ec)) {
    std::fprintf(stderr, "error: %s has no index.md — the home page of the manual, whose links are its contents\n",
                 root.c_str());
    return 2;
  }
  auto loaded = Manual_i18n::load(root, "fr");
  if (!loaded.ok()) {
    std::fprintf(stderr, "error: the translation does not read: %s\n", loaded.error().c_str());
    return 2;
  }
  // The vector is filled completely before home is set, because growing it would move the pages
  // and leave that pointer dangling.
  std::vector<ManualPage> pages;
  for (const std::string& path : md_files(root)) pages.push_back(load_page(root, path));
  const ManualPage* home = nullptr;
  std::set<std::string> paths;
  for (const ManualPage& p : pages) {
    paths.insert(p.path);
    if (p.path == "index.md") home = &p;
  }
  if (home == nullptr) {  // the file vanished between the two looks
    std::fprintf(stderr, "error: %s has no index.md — the home page of the manual, whose links are its contents\n",
                 root.c_str());
    return 2;
  }
  const ManualContents contents = contents_of(*home);
  Build_state st;

  // 1. links of every page
  for (const ManualPage& page : pages)
    each_link(page.document.get(), [&](cmark_node* link) {
      // Links that local_page does not recognise, such as web addresses, are passed over here
      // without a check.
      auto dest = link_dest(link);
      if (!dest) return;
      auto local = local_page(page.path, *dest);
      if (local && paths.count(local->target) == 0)
        problem(st, strf("%s: the link to %s leads to no page", page.path.c_str(), local->written.c_str()));
    });
  // 2. links before the first part
  for (const std::string& target : contents.before_first_part)
    problem(st, strf("index.md: %s is linked before the first part title (## …)", target.c_str()));
  // 3. reachability
  std::set<std::string> reached;
  // Only links under a part count. A page linked solely before the first part is therefore
  // reported twice, once by the check above and once as unreached.
  for (const auto& part : contents.parts) reached.insert(part.second.begin(), part.second.end());
  for (const ManualPage& page : pages)
    if (page.path != "index.md" && reached.count(page.path) == 0)
      problem(st, strf("%s: no link of index.md reaches this page", page.path.c_str()));
  // 4. untranslatable blocks, and the texts of each page
  std::vector<std::pair<std::string, std::vector<std::string>>> texts;
  for (const ManualPage& page : pages) {
    std::vector<std::string> mine;
    for (const auto& unit : Manual_i18n::units(page.source, page.document.get()))
      std::visit(overloaded{
                     [&](const Manual_i18n::Unit_kind::Unit& u) { mine.push_back(u.text); },
                     [&](const Manual_i18n::Unit_kind::Untranslatable& u) {
                       problem(st, strf("%s:%d: %s cannot be translated yet — write it as text", page.path.c_str(),
                                        u.line, u.what.c_str()));
                     },
                 },
                 unit);
    // A page without units still gets its place here, so texts runs parallel to pages.
    texts.emplace_back(page.path, std::move(mine));
  }
  // 5. translations
  const std::vector<TranslationEntry> entries = Manual_i18n::reconcile(loaded.value(), texts);
  // french holds bare node pointers obtained through parse_inline, so kept has to live at least as
  // long as it does, until the French site is written.
  std::vector<Document> kept;
  std::map<std::pair<std::string, std::string>, cmark_node*> french;
  for (const TranslationEntry& e : entries) {
    // Late and missing entries get no node, so the lookup below finds nothing for them and their
    // English is shown.
    if (Manual_i18n::state(e) != TranslationState::Translated) continue;
    if (Manual_i18n::spans_differ(e))
      problem(st, strf("%s: the code between backquotes differs between the English and the translation of « %s »",
                       e.page.c_str(), e.en.c_str()));
    cmark_node* inline_ = parse_inline(e.fr, kept);
    if (inline_ == nullptr)
      problem(st, strf("%s: the translation of « %s » is not a single paragraph", e.page.c_str(), e.en.c_str()));
    else
      french[{e.page, e.en}] = inline_;
  }
  ManualLanguage fr{"fr", &french_labels(), "manuel", "en/manual",
                    [&french](const ManualPage& page, cmark_node* block) -> cmark_node* {
                      // The text is derived again exactly as units() derived it, which is what
                      // makes the key match. Null means that the block has no usable translation.
                      // The lambda refers to french, so fr must not outlive this function.
                      auto text = Manual_i18n::source_text(page.source, page.lines, block);
                      if (!text) return nullptr;
                      auto it = french.find({page.path, *text});
                      return it == french.end() ? nullptr : it->second;
                    }};
  // 6. examples, judged in both languages at once
  std::vector<std::pair<std::string, std::vector<Page_check::PageBlock>>> judged;
  for (const ManualPage& page : pages) judged.emplace_back(page.file, page.blocks);
  // The pages are judged in a single call, and its outcomes serve both the verdicts below and the
  // two sites, so the output shown is the output that was checked.
  const Outcomes outcomes = Page_check::judge_pages(judged);
  for (const ManualPage& page : pages)
    for (const Page_check::PageBlock& block : page.blocks) {
      if (const auto* refused = std::get_if<Page_check::Refused>(&block.nature)) {
        problem(st, strf("%s:%d: %s", page.path.c_str(), block.line, refused->message.c_str()));
        // A refused block holds no nature, so going on would make the std::get below throw.
        continue;
      }
      const auto& nature = std::get<Page_check::BlockNature>(block.nature);
      if (std::holds_alternative<Page_check::Nature::Text>(nature)) continue;
      // Counted once per block and not once per language, while a block that fails in two
      // languages adds two problems.
      ++st.checked;
      for (const std::string& lang : Page_check::languages()) {
        // Outcomes are looked up by page.file, the name handed to judge_pages, and not by the
        // shorter page.path used in messages.
        auto it = outcomes.find({page.file, block.number, lang});
        if (it == outcomes.end()) continue;
        if (auto why = Page_check::verdict(nature, it->second))
          problem(st, strf("%s:%d (%s, %s): %s", page.path.c_str(), block.line,
                           Page_check::nature_name(nature).c_str(), lang.c_str(), why->c_str()));
      }
    }

  // This comes before the problems are looked at, so the catalog is updated even when the build
  // then ends with 1. A translator can thus get the new entries while the pages still have faults.
  if (update) {
    const std::string path = Manual_i18n::catalog_path(root, "fr");
    write_file(path, Manual_i18n::to_string("fr", entries));
    std::printf("translation brought in step with the pages: %s\n", path.c_str());
  }
  for (const ManualPage& page : pages) {
    int translated = 0, late = 0, missing = 0, total = 0;
    for (const TranslationEntry& e : entries) {
      if (e.page != page.path) continue;
      ++total;
      switch (Manual_i18n::state(e)) {
        case TranslationState::Translated: ++translated; break;
        case TranslationState::Late: ++late; break;
        case TranslationState::Missing: ++missing; break;
      }
    }
    // Late and missing texts are counted, not added to the problems, so an unfinished translation
    // does not hold back the English pages.
    if ((late > 0 || missing > 0) && fully_translated(page.path)) ++st.late_pages;
    std::string tail;
    if (late > 0) tail += strf(", %d late", late);
    if (missing > 0) tail += strf(", %d not yet", missing);
    // With ten units, seven translated, two late and one missing, the line ends in "7/10
    // translated, 2 late, 1 not yet".
    std::printf("  fr  %s : %d/%d translated%s\n", page.path.c_str(), translated, total, tail.c_str());
  }
  if (!st.problems.empty()) {
    // stdout is buffered and stderr is not, so without the flush the problems could appear ahead
    // of the report.
    std::fflush(stdout);
    for (const std::string& p : st.problems) std::fprintf(stderr, "  %s\n", p.c_str());
    std::fprintf(stderr, "the manual is not written: %d problem(s) above (a manual that is wrong is not published)\n",
                 static_cast<int>(st.problems.size()));
    return 1;
  }
  // Nothing is written to the output before this point, so a manual with problems leaves the sites
  // of an earlier run as they were.
  const std::string en_dir = write_site(english_language(), highlight, outcomes, out, contents, pages, *home);
  const std::string fr_dir = write_site(fr, highlight, outcomes, out, contents, pages, *home);
  std::printf(
      "wrote %d page(s) in English and French to %s/, %s/ — %d block(s) checked in %d languages, each output "
      "written by the compiler\n",
      static_cast<int>(pages.size()), en_dir.c_str(), fr_dir.c_str(), st.checked,
      static_cast<int>(Page_check::languages().size()));
  if (st.late_pages > 0)
    std::printf(
        "%d page(s) of the Tour, the error messages or the home page are not fully translated: the French site "
        "shows their late texts in English\n",
        st.late_pages);
  return 0;
}

}  // namespace

int build(const std::string& root, const std::string& out, const Highlight& highlight, bool update) {
  try {
    // A failure while reading or writing arrives as an exception and ends in 2, like a refused
    // start. Other exception types pass through to the caller.
    return build_inner(root, out, highlight, update);
  } catch (const Build_failure& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
  } catch (const Page_check::File_error& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
  }
  return 2;
}

void install() {
  Cli::hooks().manual = build;
  Cli::hooks().explain = explain;
  // Pages are appended to shared lists, so a second call without clearing them would enter each
  // page twice.
  for (const auto& [name, text] : embedded_manual()) {
    Manual_pages_embedded::current().pages.emplace_back(std::string(name), std::string(text));
    // erreurs/CODE/VARIANT.md
    const std::string path(name);
    // The search starts at 8, the length of "erreurs/", to find the slash after the code; a
    // shorter name simply finds none.
    const size_t slash = path.find('/', 8);
    // The size test leaves at least one character before ".md". In "erreurs/E1/V.md" the slash is
    // at 10 and the size is 15, so the code is "E1" and the variant takes 15 - 10 - 4 = 1
    // character, "V".
    if (path.rfind("erreurs/", 0) == 0 && slash != std::string::npos && path.size() > slash + 4)
      Manual_pages_index::current().pages.emplace_back(path.substr(8, slash - 8),
                                                       path.substr(slash + 1, path.size() - slash - 4));
  }
}

}  // namespace Manual_site
}  // namespace zorv
