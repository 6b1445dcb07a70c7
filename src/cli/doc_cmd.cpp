/*
 * Carries out the documentation command by sending it down one of three roads: a symbol listing, a
 * two-language site or a single page. The single page and the site share a shape, in which text
 * becomes HTML through a highlighter that carries the loaded syntax. The site adds translation
 * catalogues found on disk and runs the generator twice, French first and English in a
 * subdirectory. The listing instead compiles a made-up entry program and reads back which modules
 * the loader reached. Each road prints its own errors and returns the exit status, and the project
 * directory and locale come from the driver's state, which must be filled beforehand.
 */
#include "cli/doc_cmd.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <set>
#include <string>

#include "analysis/analysis.h"
#include "cli/driver.h"
#include "common/paths.h"
#include "cli/package_roots.h"
#include "loader/prelude_files.h"
#include "loader/prelude_load.h"
#include "docs/render.h"
#include "docs/site.h"
#include "lexer/lexer.h"
#include "packages/api_diff.h"
#include "pipeline/compile.h"
#include "pipeline/import_loader.h"
#include "pipeline/pipeline.h"
#include "support/text.h"

namespace zorv::Cli {
namespace {

// Writes `text` to `path` whole; on failure prints "error: cannot write PATH: REASON".
bool write_file(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "error: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  // A short count means the write failed. errno is saved at once because fclose may change it
  // before the message is printed.
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int saved = errno;
  // The file is closed whether or not the write succeeded, since fclose is the left operand.
  // Buffered bytes may only reach the disk here, so a failed close counts as a failed write, but
  // it does not replace the reason of an earlier failure.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) std::fprintf(stderr, "error: cannot write %s: %s\n", path.c_str(), std::strerror(saved));
  return ok;
}

int single_page(const Cmd::Doc& c) {
  std::string path;
  if (c.file) {
    path = *c.file;
  } else if (auto prelude = find_prelude()) {
    path = *prelude;
  } else {
    std::fputs("error: cannot find the Prelude to document\n", stderr);
    return 1;
  }
  auto text = assemble_prelude(path);
  if (!text.ok()) {
    std::fprintf(stderr, "error: %s\n", text.error().c_str());
    return 1;
  }
  docs::DocModel model = docs::Render::model(text.value());
  // Without the HTML flag the Markdown goes to standard output, and c.out is not consulted.
  if (!c.html) {
    std::string md = docs::Render::to_markdown(model, driver_state().locale == errors::Locale::Fr ? "fr" : "en");
    std::fwrite(md.data(), 1, md.size(), stdout);
    return 0;
  }
  std::shared_ptr<const Syntax_def> syntax = load_syntax();
  // The lambda holds its own shared pointer, so the syntax lives as long as any copy of the
  // highlighter.
  docs::Render::Highlighter highlight = [syntax](const std::string& code) {
    return Analysis::highlight_html(*syntax, code);
  };
  // The title is the file name without directory or last extension: lib/List.zorv gives List.
  std::string title = std::filesystem::path(path).stem().string();
  std::string html = docs::Render::page(title, docs::Render::to_html(std::nullopt, highlight, model));
  if (!c.out) {
    std::fwrite(html.data(), 1, html.size(), stdout);
    return 0;
  }
  ::mkdir(c.out->c_str(), 0755);  // an existing directory is fine; a real failure shows at the write
  std::string index = (std::filesystem::path(*c.out) / "index.html").string();
  if (!write_file(index, html)) return 1;
  std::printf("wrote %s\n", index.c_str());
  return 0;
}

// The error_code overload does not throw: a path that is missing or cannot be examined counts as
// not a directory.
bool is_dir(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// --root, else the project's src/ when it has one, else the project directory, else ".".
std::string default_root(const Cmd::Doc& c) {
  if (c.root) return *c.root;
  const auto& project = driver_state().project_dir;
  if (!project) return ".";
  // With project /p, the result is /p/src if that directory exists, otherwise /p.
  std::string src = (std::filesystem::path(*project) / "src").string();
  return is_dir(src) ? src : *project;
}

int site(const Cmd::Doc& c) {
  std::string out = c.out ? *c.out : "./zorv-docs";
  std::string root = default_root(c);
  // This check comes before the generator runs, so a refused output directory receives no page.
  if (refuse_tree_output(root, out)) return 1;
  std::shared_ptr<const Syntax_def> syntax = load_syntax();
  docs::Render::Highlighter highlight = [syntax](const std::string& code) {
    return Analysis::highlight_html(*syntax, code);
  };
  auto is_module = [syntax](const std::string& segment) { return Lexer::is_module_name(*syntax, segment); };
  std::optional<docs::DocCatalog> prelude_cat = load_cat("prelude", root);
  std::optional<docs::DocCatalog> lib_cat = load_cat("lib", root);
  // Only the Prelude catalogue is announced when missing. Without the library one, translate
  // returns library text unchanged and nothing is printed.
  if (!prelude_cat)
    std::fputs(
        "warning: no French doc catalog found (data/i18n/prelude/fr.toml) — the French site falls back to English "
        "text.\n",
        stderr);
  docs::Site::Options fr;
  fr.lang = "fr";
  // The catalogues are captured by reference, which holds because both generate calls finish
  // before these locals end.
  fr.translate = [&](const std::string& module, const std::string& text) {
    return translate(prelude_cat, lib_cat, module, text);
  };
  // The links are relative to where each language is written: French sits at the root of the
  // output and points down to en/, English sits one level below and points back up with ../.
  fr.lang_switch = std::make_pair(std::string("EN"), std::string("en/"));
  docs::Site::Options en;
  en.lang = "en";
  en.lang_switch = std::make_pair(std::string("FR"), std::string("../"));
  docs::Site::SiteSummary summary;
  try {
    // The summary printed at the end comes from the French pass; the result of the English pass is
    // dropped. If the English pass fails, the French pages already written stay in place.
    summary = docs::Site::generate(fr, is_module, root, out, c.all, c.exclude, highlight);
    docs::Site::generate(en, is_module, root, (std::filesystem::path(out) / "en").string(), c.all, c.exclude,
                         highlight);
  } catch (const docs::Site::Write_error& e) {
    std::fprintf(stderr, "error: cannot write %s: %s\n", e.path.c_str(), e.reason.c_str());
    return 1;
  }
  std::string note;
  if (summary.skipped > 0) note = "  [" + std::to_string(summary.skipped) + " module(s) had no documented decl, skipped]";
  std::printf(
      "wrote %d module page(s) (%d symbols) to %s/ (français) + %s/en/ (English, FR⇄EN toggle) — index.html + "
      "search-index.json + zorv-docs.css/js + fonts/%s\n",
      summary.pages, summary.symbols, summary.out_dir.c_str(), summary.out_dir.c_str(), note.c_str());
  return 0;
}

// Every public name of every module of the tree, by compiling one entry that imports them all.
int list_symbols(const errors::Catalog& catalog, const Cmd::Doc& c) {
  std::string root = default_root(c);
  std::shared_ptr<const Syntax_def> syntax = load_syntax();
  // Prelude joins the caller's exclusions, so it is neither imported by the entry nor expected by
  // the completeness check below.
  std::vector<std::string> excluded{"Prelude"};
  excluded.insert(excluded.end(), c.exclude.begin(), c.exclude.end());
  std::vector<std::string> modules = Api_diff::modules_under(*syntax, root, excluded);
  if (modules.empty()) {
    std::fprintf(stderr, "doc --list-symbols: no .zorv modules under %s\n", root.c_str());
    return 1;
  }
  CompileEnv env = load_env(catalog, command_env_settings());
  // This replaces the dependency roots that load_env set, so that imports are resolved from the
  // documented tree.
  env.dependency_roots = roots_for(root);
  std::string entry;
  // Modules A and B.C give the two lines "import A" and "import B.C".
  for (const auto& m : modules) entry += "import " + m + "\n";
  Pipeline::Compile_settings settings;
  settings.optimize = false;
  Pipeline::last().public_infos = nullptr;  // only this compilation's loading counts
  // Its diagnostics are not shown: what counts is which modules the loader reached.
  (void)Pipeline::compile_program(env, (std::filesystem::path(root) / "__zorv_listsym_entry__.zorv").string(), entry,
                                  settings);
  auto infos = std::static_pointer_cast<const Pipeline::Public_infos>(Pipeline::public_infos_of_last());
  std::set<std::string> loaded;
  // When the compilation left no record, loaded stays empty. As modules is not empty here, every
  // module then counts as missing and the function returns before infos is dereferenced below.
  if (infos)
    for (const auto& [name, names] : *infos) loaded.insert(name);
  std::vector<std::string> missing;
  for (const auto& m : modules)
    if (loaded.count(m) == 0) missing.push_back(m);
  if (!missing.empty()) {
    std::string joined;
    for (const auto& m : missing) joined += (joined.empty() ? "" : ", ") + m;
    std::fprintf(stderr, "doc --list-symbols: load INCOMPLETE — %zu module(s) never loaded: %s\n", missing.size(),
                 joined.c_str());
    return 1;
  }
  // The set sorts the lines and drops duplicates, so the order printed does not depend on load
  // order. Each line is the module, a tab and the name.
  std::set<std::string> lines;
  for (const auto& [name, names] : *infos)
    for (const auto& n : names) lines.insert(name + "\t" + n);
  for (const auto& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}

bool starts(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool refuse_tree_output(const std::string& root, const std::string& out) {
  // Compared as the file system sees them, links and ".." resolved: the pages written into
  // the documented tree would mix with, and could replace, its files.
  if (!Paths::within(out, root)) return false;
  std::fprintf(stderr, "error: refusing to write into %s: it holds the sources it documents (%s)\n", out.c_str(),
               root.c_str());
  return true;
}

std::optional<std::string> i18n_dir(std::string_view kind, const std::string& root) {
  const char* env = std::getenv(kind == "prelude" ? "ZORV_I18N_DIR" : "ZORV_I18N_LIB_DIR");
  std::vector<std::string> candidates;
  if (env != nullptr && *env != '\0') candidates.emplace_back(env);
  candidates.push_back((std::filesystem::path("data/i18n") / kind).string());
  // For root /p/src this gives /p/src/../data/i18n/lib, which is /p/data/i18n/lib, so a project's
  // catalogue is found from another working directory.
  candidates.push_back((std::filesystem::path(root) / ".." / "data/i18n" / kind).string());
  // A variable naming something that is not a directory is passed over silently, and the next
  // candidate is tried.
  for (const auto& dir : candidates)
    if (is_dir(dir)) return dir;
  return std::nullopt;
}

std::optional<docs::DocCatalog> load_cat(std::string_view kind, const std::string& root) {
  auto dir = i18n_dir(kind, root);
  // The directory is settled before fr.toml is looked for: if the chosen one has no readable file,
  // the later candidates are not tried.
  if (!dir) return std::nullopt;
  const std::optional<std::string> text = Text::read_file((std::filesystem::path(*dir) / "fr.toml").string());
  if (!text) return std::nullopt;
  return docs::Catalog::load("fr", *text);
}

std::string translate(const std::optional<docs::DocCatalog>& prelude, const std::optional<docs::DocCatalog>& lib,
                      const std::string& module_name, const std::string& text) {
  // The dot is part of the prefix: Core.List matches, while a module called just Core falls
  // through and keeps its text.
  if (module_name == "Prelude" || starts(module_name, "Core.")) {
    return prelude ? docs::Catalog::render("", "fr", *prelude, text) : text;
  }
  if (starts(module_name, "Data.") || starts(module_name, "System.")) {
    // For Data.List the key prefix is "Data.List.", whereas Prelude and Core modules are looked up
    // with no prefix.
    return lib ? docs::Catalog::render(module_name + ".", "fr", *lib, text) : text;
  }
  return text;
}

int run_doc(const errors::Catalog& catalog, const Cmd::Doc& c) {
  // The order decides when several flags are set: the listing wins over the site, and the site
  // over the single page.
  if (c.list_symbols) return list_symbols(catalog, c);
  if (c.site) return site(c);
  return single_page(c);
}

}  // namespace zorv::Cli
