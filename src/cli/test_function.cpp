// `zorv test --function f PATH`: every unit under the path's directory (the walk of `test`);
// the unit that defines f runs the items that use f (its own, then the sealed suites'), then
// the counts and the instruction block for f.
#include "cli/test_function.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli/consignes_road.h"
#include "cli/driver.h"
#include "loader/prelude_files.h"
#include "loader/prelude_load.h"
#include "cli/targets.h"
#include "cli/test_road.h"
#include "common/io.h"
#include "optimiser/fuse_general.h"
#include "spec_tests/spec_uses.h"
#include "support/failure.h"
#include "teaching/consignes_cmd.h"
#include "teaching/sujet_manifest.h"

namespace zorv::Cli {

namespace fs = std::filesystem;
namespace SR = Spec_runner;
using Consignes_cmd::Source;

namespace {

// What one request gathers over the whole walk. `catalog` and `limits` are references and must
// outlive it. `selected` counts the items chosen, `visible` and `sealed` those reported, and
// `failed` is a status of 0 or 1. If several units define `f`, the counts add up, while
// `unit_sources` and `unit_dir` are those of the last one.
struct Function_run {
  Function_run(const errors::Catalog& c, const RunLimits& l, std::shared_ptr<const Syntax_def> s, std::string fn)
      : catalog(c), limits(l), syntax(std::move(s)), f(std::move(fn)) {}
  const errors::Catalog& catalog;
  const RunLimits& limits;
  std::shared_ptr<const Syntax_def> syntax;
  std::string f;
  bool found = false;
  int64_t selected = 0;
  int failed = 0;
  int64_t visible = 0;
  int64_t sealed = 0;
  SR::ReportCounts counts;
  std::vector<Source> unit_sources;
  std::string unit_dir;
};

// `first` holds the lines of examples, properties and variants, `second` those of named tests, as
// `test_file_core` reads them.
bool picks(const Test_selection& s) { return !s.first.empty() || !s.second.empty(); }

// The text of the zorv.toml that governs a directory, when there is one and it can be read.
std::optional<std::string> governing_manifest(const std::string& dir) {
  // The search starts from the parent of a file path, so a made-up file name is added to make it
  // start at `dir` itself.
  const auto manifest_dir = governing_manifest_dir((fs::path(dir) / "_.zorv").string());
  if (!manifest_dir) return std::nullopt;
  auto text = Io::read_file((fs::path(*manifest_dir) / "zorv.toml").string());
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

// Without a readable manifest nothing is excluded.
bool sealed_excluded(const std::string& dir) {
  const auto manifest = governing_manifest(dir);
  return manifest && Sujet_manifest::geste_excludes_sealed_of_string(*manifest);
}

// An exclusion empties the list before the census, so excluded suites are neither counted in the
// selection nor run.
std::vector<Consignes_cmd::Suite> suites_of(const std::string& dir) {
  if (sealed_excluded(dir)) return {};
  return Consignes_cmd::suites_in(dir);
}

// Unreadable files are left out, so the result can be shorter than `files`.
std::vector<Source> read_all(const std::vector<std::string>& files) {
  std::vector<Source> out;
  for (const std::string& file : files)
    if (auto text = Io::read_file(file); text.ok()) out.emplace_back(file, std::move(text).value());
  return out;
}

std::string base_of(const std::string& path) { return fs::path(path).filename().string(); }

void run_sealed(Function_run& run, const std::vector<Consignes_cmd::Suite>& suites, const Spec_uses::Selection& sel) {
  // Each call builds an environment around the resolver it is given, so one suite's modules do not
  // reach the next suite's environment.
  const Consignes_cmd::Env_loader loader = [&run](std::shared_ptr<const Source_resolver> resolver) {
    return std::make_shared<const CompileEnv>(load_env(run.catalog, command_env_settings(), std::move(resolver)));
  };
  for (const Consignes_cmd::Suite& suite : suites) {
    const Consignes_cmd::Suite_picks kept = Consignes_cmd::suite_picks(suite, sel);
    // Tested before the heading, so a suite with no item for `f` leaves no trace in the output.
    if (kept.empty()) continue;
    std::printf("== %s ==\n", base_of(suite.path).c_str());
    std::fflush(stdout);
    // The partial reports of a suite are merged first: two reports of 2 and 3 items give one total
    // of 5 instead of two closing lines.
    SR::SpecReport joined;
    for (SR::SpecReport& r : Consignes_cmd::run_suite(suite, kept, loader, run.limits, run.catalog, run.f)) {
      for (auto& section : r.sections) joined.sections.push_back(std::move(section));
      for (auto& note : r.notes) joined.notes.push_back(std::move(note));
    }
    const SR::ReportCounts c = SR::report_counts(joined);
    SR::add_counts(run.counts, c);
    run.sealed += c.total;
    run.failed = std::max(run.failed, print_ztest_report(suite.bundle.reveal, joined));
    std::printf("\n");
    std::fflush(stdout);
  }
}

// Does nothing when the unit does not define `f`, and leaves `found` as it was. Otherwise
// compilation comes before any item, then the visible items, then the sealed suites.
void run_unit(Function_run& run, const Directory_target& target) {
  if (const auto* flat = std::get_if<Flat_target>(&target)) {
    const std::vector<Consignes_cmd::Suite> suites = suites_of(flat->dir);
    std::vector<Source> files = read_all(flat->files);
    const auto sel = Spec_uses::unit_selection(run.syntax, Consignes_cmd::census_of(files, suites), run.f);
    if (!sel) return;
    run.found = true;
    const std::string name = unit_name(flat->dir);
    test_unit_compiles_or_die(remapper_of(flat->unit.segments), run.catalog, flat->unit.text, name);
    run.selected += sel->count;
    // Moved only now, because the census above still needed the texts.
    run.unit_sources = std::move(files);
    run.unit_dir = flat->dir;
    // Each file's lines moved to where its segment starts in the joined text.
    std::vector<std::pair<std::string, int32_t>> starts;
    for (const std::string& file : flat->files) {
      int32_t first = 1;
      for (const FlatSegment& seg : flat->unit.segments)
        if (seg.file == file) first = seg.first_line;
      starts.emplace_back(file, first);
    }
    const Test_selection joined = Consignes_cmd::joined_selection(*sel, starts);
    // Skipped when only sealed items were picked; `test_file_core` would otherwise announce that
    // it found nothing.
    if (picks(joined))
      run.failed = std::max(run.failed, test_file_core(flat->unit.text, joined, run.f, &run.visible, &run.counts,
                                                       run.catalog, run.limits, std::nullopt, name));
    run_sealed(run, suites, *sel);
    return;
  }
  const std::string unit_dir = std::get<Dir_target>(target).dir;
  const std::vector<Consignes_cmd::Suite> suites = suites_of(unit_dir);
  const std::vector<Source> files = read_all(dir_zorv_files(unit_dir));
  const auto sel = Spec_uses::unit_selection(run.syntax, Consignes_cmd::census_of(files, suites), run.f);
  if (!sel) return;
  run.found = true;
  // Every item runs only once the unit compiles: the file that defines f, then each file
  // with items to run.
  for (const auto& [file, text] : files)
    if (file == sel->defining_file) test_unit_compiles_or_die(std::nullopt, run.catalog, text, file);
  for (const auto& [file, text] : files)
    if (file != sel->defining_file && picks(sel->per_file(file)))
      test_unit_compiles_or_die(std::nullopt, run.catalog, text, file);
  run.selected += sel->count;
  // A copy, unlike in the flat case, because the loop below still reads `files`.
  run.unit_sources = files;
  run.unit_dir = unit_dir;
  for (const auto& [file, text] : files) {
    const Test_selection s = sel->per_file(file);
    if (!picks(s)) continue;
    std::printf("== %s ==\n", base_of(file).c_str());
    std::fflush(stdout);
    run.failed = std::max(run.failed, test_file_core(text, s, run.f, &run.visible, &run.counts, run.catalog,
                                                     run.limits, std::nullopt, file));
    std::printf("\n");
    std::fflush(stdout);
  }
  run_sealed(run, suites, *sel);
}

}  // namespace

void test_target_function(const errors::Catalog& catalog, const RunLimits& limits, const std::string& f,
                          const std::string& path) {
  Fuse_general::settings().backend_target = 0;
  Function_run run(catalog, limits, load_syntax(), f);
  std::error_code ec;
  std::string start = path;
  // For a file, its directory is walked, so siblings and subdirectories take part. A bare file
  // name has an empty parent, which becomes `.`.
  if (path != "." && !fs::is_directory(path, ec)) {
    start = fs::path(path).parent_path().string();
    if (start.empty()) start = ".";
  }
  walk_units(start, [&run](const std::string&, const Directory_target* target) {
    if (target) run_unit(run, *target);
  });
  if (!run.found) {
    // Flushed first so the error on stderr comes after what was already printed.
    std::fflush(stdout);
    std::fprintf(stderr, "error: no top-level function '%s' in %s\n", f.c_str(), start.c_str());
    throw ExitRequest{1};
  }
  // Not the same as not found: `f` is defined, but no item uses it. The instruction block is
  // printed all the same.
  if (run.selected == 0) {
    std::printf("no test uses '%s' in %s — no example, property, or named test\n", f.c_str(), start.c_str());
  } else {
    // With 3 and 2 this prints `ran: 3 visible · 2 sealed`; with sealed items alone, `ran: 2
    // sealed`, without the separator.
    std::string parts;
    if (run.visible > 0) parts = std::to_string(run.visible) + " visible";
    if (run.sealed > 0) parts += (parts.empty() ? "" : " · ") + std::to_string(run.sealed) + " sealed";
    if (!parts.empty()) std::printf("ran: %s\n", parts.c_str());
  }
  const Consignes_cmd::Clause_op clauses = [&catalog](const std::string& file, const std::string& name) {
    return consignes_clauses(catalog, file, name);
  };
  for (const std::string& line :
       Consignes_cmd::geste_block(run.syntax, catalog, run.counts, run.failed, run.unit_sources,
                                  governing_manifest(run.unit_dir), clauses, f))
    std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  // Success leaves this way as well, with status 0, since the function never returns.
  throw ExitRequest{run.failed};
}

}  // namespace zorv::Cli
