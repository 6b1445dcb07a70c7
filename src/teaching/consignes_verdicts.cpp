// The verdicts of one function: the tests that use it run (the unit's own items and those of
// the sealed suites beside it), their counts decide the gate, then each instruction of the
// function gets its line.
#include <cstdio>
#include <filesystem>

#include "common/io.h"
#include "common/io_dir.h"
#include "sealed/oracle_resolve.h"
#include "spec_tests/spec_context.h"
#include "spec_tests/spec_report.h"
#include "support/strf.h"
#include "teaching/consignes_cmd.h"
#include "teaching/consignes_gate.h"
#include "teaching/sujet_manifest.h"

namespace zorv::Consignes_cmd {

namespace fs = std::filesystem;
namespace SR = Spec_runner;

namespace {

// Either half is enough: a selection with only lines or only test lines still asks for a run.
bool picks(const Spec_uses::File_selection& s) { return !s.first.empty() || !s.second.empty(); }

// Sealed modules go into the census under a made-up path: module "M.zorv" of "tp/a.ztest" becomes
// "ztest:a.ztest/M.zorv". census_of and suite_picks must both build it here, since the selection
// is looked up by that same path.
std::string census_name(const Suite& suite, const std::string& module) {
  return "ztest:" + fs::path(suite.path).filename().string() + "/" + module;
}

// The directory a path lies in, "." for a bare name.
std::string dir_of(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

// A suite that cannot be read or decoded is left out without a message, and the others still
// count.
std::vector<Suite> suites_in(const std::string& dir) {
  std::vector<Suite> out;
  for (const std::string& path : Io::entries_ending(dir, ".ztest")) {
    auto text = Io::read_file(path);
    if (!text.ok()) continue;
    auto bundle = Seal::decode(text.value());
    if (bundle.ok()) out.push_back(Suite{path, std::move(bundle).value()});
  }
  return out;
}

// The unit's own sources keep their real paths and come first; the sealed modules follow under
// their census names.
std::vector<Source> census_of(const std::vector<Source>& sources, const std::vector<Suite>& suites) {
  std::vector<Source> out = sources;
  for (const Suite& suite : suites)
    for (const auto& [name, text] : suite.bundle.modules) out.emplace_back(census_name(suite, name), text);
  return out;
}

// Reports on one text, limited to the selected items. The two halves of the selection feed
// separate options: the first gives the lines, the second the test lines.
SR::SpecReport report_for(const std::shared_ptr<const CompileEnv>& env, const RunLimits& limits,
                          const errors::Catalog& catalog, const std::string& fn, const std::string& path,
                          const std::string& text, const Spec_uses::File_selection& selection) {
  SR::Report_options options;
  options.gesture_target = fn;
  options.selected_lines = selection.first;
  options.selected_test_lines = selection.second;
  return SR::with_ctx_scope(env, "", [&] { return SR::report_of_source(options, env, limits, catalog, path, text); });
}

// Each kept entry points into suite.bundle.modules, so the suite must outlive the result and its
// module list must not change meanwhile.
Suite_picks suite_picks(const Suite& suite, const Spec_uses::Selection& selection) {
  Suite_picks kept;
  for (const Seal::Module& m : suite.bundle.modules)
    if (auto s = selection.per_file(census_name(suite, m.first)); picks(s)) kept.emplace_back(&m, std::move(s));
  return kept;
}

std::vector<SR::SpecReport> run_suite(const Suite& suite, const Suite_picks& kept, const Env_loader& load_env_with,
                                      const RunLimits& limits, const errors::Catalog& catalog, const std::string& fn) {
  // One environment, resolved through the suite's own modules, serves all the kept ones.
  // print_verdicts calls this only when something was kept, so no environment is loaded for
  // nothing.
  const auto env = load_env_with(Oracle_resolve::suite_resolver(suite.path, suite.bundle.modules));
  const std::string dir = dir_of(suite.path);
  std::vector<SR::SpecReport> reports;
  for (const auto& [module, s] : kept)
    reports.push_back(
        report_for(env, limits, catalog, fn, (fs::path(dir) / module->first).string(), module->second, s));
  return reports;
}

// Needs at least one source, as the directory comes from the first. Returns 1 when the function is
// not found and 0 once the sheet is printed, even if instructions are not followed.
int print_verdicts(const std::shared_ptr<const Syntax_def>& syntax, const errors::Catalog& catalog,
                   const RunLimits& limits, const ConsignesServices& services,
                   const std::optional<std::string>& manifest, const std::vector<Source>& sources,
                   const std::string& label, const std::string& fn) {
  // Without a manifest the sealed suites take part; only a manifest can leave them out.
  const bool sealed = !(manifest && Sujet_manifest::geste_excludes_sealed_of_string(*manifest));
  const std::string test_dir = dir_of(sources.front().first);
  const std::vector<Suite> suites = sealed ? suites_in(test_dir) : std::vector<Suite>{};

  const std::optional<Spec_uses::Selection> selection =
      Spec_uses::unit_selection(syntax, census_of(sources, suites), fn);
  if (!selection) {
    // Output already buffered goes out first, so the error does not appear ahead of it on a shared
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "error: no top-level function '%s' in %s\n", fn.c_str(), label.c_str());
    return 1;
  }

  const auto env = services.load_env();
  std::vector<SR::SpecReport> reports;
  // Joining needs at least two sources and no module declaration among them; otherwise each file
  // runs by itself.
  bool flat = sources.size() >= 2;
  for (const auto& [path, text] : sources) flat = flat && !services.declares_module(path, text);
  if (flat) {
    // One run of the joined text, each file's lines moved to where the file starts there.
    const auto [joined, first_lines] = services.concat(sources);
    std::vector<std::pair<std::string, int32_t>> starts;
    for (size_t i = 0; i < sources.size(); ++i)
      starts.emplace_back(sources[i].first, i < first_lines.size() ? first_lines[i] : 1);
    const Spec_uses::File_selection all = joined_selection(*selection, starts);
    // The joined text belongs to no single file, so it is reported under the directory.
    if (picks(all)) reports.push_back(report_for(env, limits, catalog, fn, test_dir + "/", joined, all));
  } else {
    for (const auto& [path, text] : sources)
      if (const auto s = selection->per_file(path); picks(s))
        reports.push_back(report_for(env, limits, catalog, fn, path, text, s));
  }
  for (const Suite& suite : suites)
    if (const Suite_picks kept = suite_picks(suite, *selection); !kept.empty())
      for (auto& r : run_suite(suite, kept, services.load_env_with, limits, catalog, fn)) reports.push_back(std::move(r));

  // The gate is decided only after the own and the sealed runs, because a failure in either must
  // hold back the checks.
  const Consignes_gate::Gate gate = Consignes_gate::of_reports(reports);
  const Consignes_verif::FunctionVerdicts sheet = sheet_of(syntax, sources, manifest, gate, services.clauses, fn);
  std::printf("%s — %s\n", chrome(catalog, "hd_titre", "instructions").c_str(), fn.c_str());
  if (const auto line = gate_line(catalog, gate)) std::printf("  (%s)\n", line->c_str());
  // The null decorator makes render_lignes leave the clause report undecorated.
  for (const std::string& text : Consignes_verif::textes(Consignes_verif::render_lignes(nullptr, catalog, sheet)))
    std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace zorv::Consignes_cmd
