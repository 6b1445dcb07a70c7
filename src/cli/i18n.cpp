/*
 * Brings translation catalogues in line with the documentation now in the sources. For the Prelude
 * and for the library alike, the saved catalogue is loaded, documentation units are extracted from
 * the source, the two are reconciled and the result is rendered as text. Both actions share this
 * work and part only at the end: one writes the text, the other compares it with the file on disk.
 * The Prelude's catalogue can fail a check by being out of date, while an outdated library
 * catalogue only earns a note.
 */
#include "cli/i18n.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "loader/prelude_files.h"
#include "common/io.h"
#include "docs/catalog.h"

namespace zorv::Cli {

namespace {

namespace fs = std::filesystem;

// Only an unset variable falls back; one set to an empty string is used as it is.
std::string setting_dir(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  return v ? std::string(v) : std::string(fallback);
}

// An unreadable file gives an empty catalogue, not an error, so extraction for a new language can
// start without a file.
docs::DocCatalog load_catalog(const std::string& lang, const std::string& path) {
  auto text = Io::read_file(path);
  return text.ok() ? docs::Catalog::load(lang, text.value()) : docs::DocCatalog{};
}

// A missing file reads as empty text, which the check then finds different from any non-empty
// catalogue.
std::string existing_text(const std::string& path) {
  auto text = Io::read_file(path);
  return text.ok() ? text.value() : std::string();
}

void summary(const docs::DocCatalog& c) {
  for (const auto& [status, n] : docs::Catalog::counts(c))
    if (n > 0) std::printf("  %-11s %d\n", std::string(docs::Catalog::status_to_string(status)).c_str(), n);
}

// The spans a and b come out each in backquotes with one blank between them; no spans give an
// empty string.
std::string spans_text(const std::vector<std::string>& spans) {
  std::string out;
  for (size_t k = 0; k < spans.size(); ++k) out += (k ? " `" : "`") + spans[k] + "`";
  return out;
}

// The library modules, lib/Data then lib/System then lib/System/File.
std::vector<std::pair<std::string, std::string>> library_sources() {
  std::vector<std::pair<std::string, std::string>> out;
  // Directories are not searched recursively, so lib/System/File needs its own entry. A file
  // List.zorv in lib/Data is named Data.List. The prefix goes through an init-capture because a
  // lambda cannot capture a structured binding directly before C++20.
  for (const auto& [dir, prefix] : std::vector<std::pair<std::string, std::string>>{
           {"lib/Data", "Data."}, {"lib/System", "System."}, {"lib/System/File", "System.File."}})
    for (auto& m : read_dir_zorv(dir, [&p = prefix](const std::string& stem) { return p + stem; })) out.push_back(std::move(m));
  return out;
}

// Returns an exit status, so the caller can stop at the first catalogue that fails. Missing
// folders are made first, since writing the file needs them.
int write_catalog(const std::string& path, const std::string& text, size_t entries, const docs::DocCatalog& c) {
  std::string error;
  const std::string dir = fs::path(path).parent_path().string();
  if (!dir.empty() && !mkdir_p(dir, error)) {
    std::fprintf(stderr, "error: cannot write %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  if (auto w = Io::write_file(path, text); !w.ok()) {
    std::fprintf(stderr, "error: cannot write %s\n", w.error().c_str());
    return 1;
  }
  std::printf("i18n extract: wrote %s (%zu entries)\n", path.c_str(), entries);
  summary(c);
  return 0;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> read_dir_zorv(const std::string& dir,
                                                              const std::function<std::string(const std::string&)>& name_of) {
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  std::vector<fs::path> files;
  // The error code forms do not throw: a missing directory sets the code and the loop ends with no
  // files.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".zorv" && !it->is_directory(ec)) files.push_back(it->path());
  // Directory iteration has no set order; sorting keeps the catalogue text the same from run to
  // run, which the check's text comparison depends on.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  for (const fs::path& f : files)
    if (auto text = Io::read_file(f.string()); text.ok()) out.emplace_back(name_of(f.stem().string()), text.value());
  return out;
}

// Works from the top down by recursion: for a/b/c it first ensures a/b, which ensures a, then
// makes each on the way back. A relative path ends at an empty parent, which counts as present.
bool mkdir_p(const std::string& dir, std::string& error) {
  if (dir.empty() || dir == "." || dir == "/") return true;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return true;
  const std::string parent = fs::path(dir).parent_path().string();
  // The comparison stops the recursion where a path is its own parent.
  if (parent != dir && !mkdir_p(parent, error)) return false;
  // An existing directory is no failure: another process may have made it since the test above,
  // and for a/b/ the recursion has just made a/b itself.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

// Everything is computed before the first write, so a missing Prelude or a failed assembly leaves
// both catalogues as they were.
int run_i18n(const std::string& action, const std::string& lang, bool all) {
  const std::string prelude_path = setting_dir("ZORV_I18N_DIR", "data/i18n/prelude") + "/" + lang + ".toml";
  const std::string lib_path = setting_dir("ZORV_I18N_LIB_DIR", "data/i18n/lib") + "/" + lang + ".toml";
  const docs::DocCatalog old_prelude = load_catalog(lang, prelude_path);
  const auto prelude = find_prelude();
  if (!prelude) {
    std::fprintf(stderr, "i18n: cannot find the Prelude\n");
    return 1;
  }
  auto assembled = assemble_prelude(*prelude);
  if (!assembled.ok()) {
    std::fprintf(stderr, "i18n: %s\n", assembled.error().c_str());
    return 1;
  }
  const docs::DocCatalog new_prelude =
      docs::Catalog::reconcile(old_prelude, docs::Catalog::extract_units("", assembled.value()));
  const std::string new_prelude_text = docs::Catalog::to_string(lang, new_prelude);
  const docs::DocCatalog old_lib = load_catalog(lang, lib_path);
  std::vector<docs::DocUnit> lib_units;
  // The module name and a full stop go in front of each unit, keeping equal names in different
  // modules apart; the Prelude's units take no prefix.
  for (const auto& [module, text] : library_sources())
    for (auto& u : docs::Catalog::extract_units(module + ".", text)) lib_units.push_back(std::move(u));
  const docs::DocCatalog new_lib = docs::Catalog::reconcile(old_lib, lib_units);
  const std::string new_lib_text = docs::Catalog::to_string(lang, new_lib);

  // Any action but check writes. A failed Prelude write returns at once, before the library's
  // catalogue is touched.
  if (action != "check") {
    if (int status = write_catalog(prelude_path, new_prelude_text, new_prelude.size(), new_prelude)) return status;
    if (all) return write_catalog(lib_path, new_lib_text, new_lib.size(), new_lib);
    std::printf("i18n extract: catalogue lib carve-out NON touché (défaut = prélude seul ; `--all` pour le batcher).\n");
    return 0;
  }

  size_t drift = 0;
  // The saved catalogues are examined, not the reconciled ones. Drift in the library counts too
  // and fails the check, unlike its being out of date.
  for (const docs::DocCatalog* c : {&old_prelude, &old_lib})
    for (const auto& [path, en, tr] : docs::Catalog::lint(*c)) {
      std::fprintf(stderr, "  code drift in %s: English code [%s] vs translation [%s]\n", path.c_str(),
                   spans_text(en).c_str(), spans_text(tr).c_str());
      ++drift;
    }
  const bool stale = existing_text(prelude_path) != new_prelude_text;
  if (stale)
    std::fprintf(stderr, "i18n check: %s is out of date — run `zorv i18n extract %s`\n", prelude_path.c_str(),
                 lang.c_str());
  if (drift > 0) std::fprintf(stderr, "i18n check: %zu entry(ies) have code drift (see above)\n", drift);
  // Only new entries and those whose code went stale count as backlog.
  const size_t backlog = size_t(std::count_if(new_lib.begin(), new_lib.end(), [](const docs::DocEntry& e) {
    return e.status == docs::DocStatus::New || e.status == docs::DocStatus::StaleCode;
  }));
  // Either cause brings the note: a library file that matches exactly but holds 3 new entries
  // still reports a backlog of 3. The exit status does not change.
  if (existing_text(lib_path) != new_lib_text || backlog > 0)
    std::printf(
        "i18n note (NON bloquant — carve-out lib batché) : %s a un backlog de %zu entrée(s) à synchroniser/traduire — "
        "`zorv i18n extract %s --all` puis traduire.\n",
        lib_path.c_str(), backlog, lang.c_str());
  else
    std::printf("i18n check: %s up to date (%zu entries)\n", lib_path.c_str(), new_lib.size());
  if (stale || drift > 0) return 1;
  std::printf("i18n check: %s up to date (%zu entries, code intact)\n", prelude_path.c_str(), new_prelude.size());
  summary(new_prelude);
  return 0;
}

}  // namespace zorv::Cli
