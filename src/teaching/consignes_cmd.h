// `zorv consignes [--function f] <cible>`: the instruction list of a target, or the verdicts
// of one function once the tests that use it have run; the instruction block printed after
// `test --function`; the REPL's instruction list.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clauses/clause_analysis.h"
#include "errors/catalog.h"
#include "eval/limits.h"
#include "pipeline/compile_env.h"
#include "sealed/seal.h"
#include "spec_tests/spec_results.h"
#include "spec_tests/spec_uses.h"
#include "support/result.h"
#include "syntax_def/syntax_def.h"
#include "teaching/consignes_banque.h"
#include "teaching/consignes_verif.h"

namespace zorv::Consignes_cmd {

using Source = std::pair<std::string, std::string>;  // (path, text)
using Clause_op = std::function<std::optional<Clauses::ClauseFnResult>(const std::string& file, const std::string& fn)>;

// What the driver lends the command: its environment loader (plain, and with a resolver of
// module texts), the clause analysis of one function of a file, and its flat units (sibling
// files without a module header compiled as one program).
struct ConsignesServices {
  std::function<std::shared_ptr<const CompileEnv>()> load_env;
  std::function<std::shared_ptr<const CompileEnv>(std::shared_ptr<const Source_resolver>)> load_env_with;
  Clause_op clauses;
  std::function<bool(const std::string& file, const std::string& text)> declares_module;
  // The joined text and, per file, the line at which it starts there.
  std::function<std::pair<std::string, std::vector<int32_t>>(const std::vector<Source>& files)> concat;
};

struct Resolved {
  std::optional<std::string> manifest;
  std::vector<Source> sources;
};

using Harvest = std::vector<std::pair<std::string, std::vector<Consignes_verif::InstructionLine>>>;

int run(const std::shared_ptr<const Syntax_def>& syntax, const errors::Catalog& catalog, const RunLimits& limits,
        const ConsignesServices& services, const std::string& target, const std::optional<std::string>& function);

std::vector<std::string> geste_block(const std::shared_ptr<const Syntax_def>& syntax, const errors::Catalog& catalog,
                                     const Spec_runner::ReportCounts& counts, int status,
                                     const std::vector<Source>& sources, const std::optional<std::string>& manifest,
                                     const Clause_op& clauses, const std::string& fn);

std::vector<std::string> list_lines(const std::optional<std::string>& function,
                                    const std::shared_ptr<const Syntax_def>& syntax, const errors::Catalog& catalog,
                                    const std::optional<std::string>& manifest, const std::vector<Source>& sources);

void print_list(const std::shared_ptr<const Syntax_def>& syntax, const errors::Catalog& catalog,
                const std::optional<std::string>& manifest, const std::vector<Source>& sources,
                const std::string& label);

int print_verdicts(const std::shared_ptr<const Syntax_def>& syntax, const errors::Catalog& catalog,
                   const RunLimits& limits, const ConsignesServices& services,
                   const std::optional<std::string>& manifest, const std::vector<Source>& sources,
                   const std::string& label, const std::string& fn);

Result<Resolved, std::string> resolve(const std::string& target);
Harvest harvest(const std::shared_ptr<const Syntax_def>& syntax, const std::vector<Source>& sources);
std::optional<std::string> read_file(const std::string& path);

// f's verdict sheet over the sources: their facts, f's own instruction lines, and the clause
// operation asked (at most once) for f in the file that defines it.
Consignes_verif::FunctionVerdicts sheet_of(const std::shared_ptr<const Syntax_def>& syntax,
                                           const std::vector<Source>& sources,
                                           const std::optional<std::string>& manifest, const Consignes_gate::Gate& gate,
                                           const Clause_op& clauses, const std::string& fn);

// ---- the tests that use one function

// A sealed suite found beside a unit.
struct Suite {
  std::string path;
  Seal::SealedBundle bundle;
};
// The .ztest files of a directory that can be read and decoded, in name order; the others
// (and a directory that cannot be listed) are left out without a message.
std::vector<Suite> suites_in(const std::string& dir);
// The census of a unit: its sources, then every module of the suites beside it under its
// census name ("ztest:", the suite file's name, "/" and the module's name).
std::vector<Source> census_of(const std::vector<Source>& sources, const std::vector<Suite>& suites);
// The report of the selected items of one source, run for `fn` in the test-context scope.
Spec_runner::SpecReport report_for(const std::shared_ptr<const CompileEnv>& env, const RunLimits& limits,
                                   const errors::Catalog& catalog, const std::string& fn, const std::string& path,
                                   const std::string& text, const Spec_uses::File_selection& selection);
// The modules of a suite that the selection picks, with their lines.
using Suite_picks = std::vector<std::pair<const Seal::Module*, Spec_uses::File_selection>>;
Suite_picks suite_picks(const Suite& suite, const Spec_uses::Selection& selection);
using Env_loader = std::function<std::shared_ptr<const CompileEnv>(std::shared_ptr<const Source_resolver>)>;
// One report per picked module, each run under the suite's directory joined with the
// module's name, in an environment that serves the suite's modules.
std::vector<Spec_runner::SpecReport> run_suite(const Suite& suite, const Suite_picks& picks,
                                               const Env_loader& load_env_with, const RunLimits& limits,
                                               const errors::Catalog& catalog, const std::string& fn);

// The catalogue's label (no interpolation) or the built-in text.
std::string chrome(const errors::Catalog& catalog, const std::string& key, const std::string& builtin);
std::string mark_of(const Consignes_banque::Instruction& instruction);
std::string item(const errors::Catalog& catalog, const Consignes_banque::Instruction& instruction);
// A flat unit's selection in its joined text: each file's selected lines moved to where the
// file starts there (its first line, from `starts`: file and first line, in the unit's order).
Spec_uses::File_selection joined_selection(const Spec_uses::Selection& selection,
                                           const std::vector<std::pair<std::string, int32_t>>& starts);
// The gate's line, when the gate holds the automatic checks back.
std::optional<std::string> gate_line(const errors::Catalog& catalog, const Consignes_gate::Gate& gate);

}  // namespace zorv::Consignes_cmd
