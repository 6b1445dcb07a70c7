// The `test` command: the text report of one file's spec items, the walk over a directory
// tree, and the checks that a unit compiles before its items run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/run_road.h"
#include "errors/diagnostic.h"
#include "pipeline/compile_env.h"
#include "errors/catalog.h"
#include "eval/limits.h"
#include "loader/flat_unit.h"
#include "sealed/seal.h"
#include "spec_tests/spec_results.h"

namespace zorv::Cli {

// Lines of the selected examples and properties, lines of the selected `test` items.
using Test_selection = std::pair<std::vector<int32_t>, std::vector<int32_t>>;

// While a correction's folder holds no Reference.zorv, the module Reference is the reference
// gen-sujet synthesises from the folder's marked modules, as its sealed suites will get it:
// a resolver asking `first` (when given), then the disk, then synthesising.
std::shared_ptr<const Source_resolver> correction_reference_resolver(std::shared_ptr<const Source_resolver> first);
// The environment with that resolver for a file that imports `Reference`; unchanged otherwise.
std::shared_ptr<const CompileEnv> with_correction_reference(const std::shared_ptr<const CompileEnv>& env,
                                                            const std::string& text);
// The diagnostics of a correction's test file, its spec items included, compiled with that
// resolver.
std::vector<Diagnostic> test_file_errors(const errors::Catalog& catalog, const std::string& file,
                                         const std::string& text);

// Compiles the unit; on errors (a function still without its body is none) renders them and
// answers false.
bool test_unit_compiles(const std::optional<Remapper>& remap, const errors::Catalog& catalog,
                        const std::optional<std::string>& source, const std::string& file);
// The same, ending the process with status 1 on errors.
void test_unit_compiles_or_die(const std::optional<Remapper>& remap, const errors::Catalog& catalog,
                               const std::optional<std::string>& source, const std::string& file);

// "examples", "properties", "tests" as the section headings of the resolved locale.
std::string tr_section(const std::string& word);

// Compares the student's file with a reference function by function; ends the process with
// status 1 when the file does not compile or some function differs.
void run_against(const errors::Catalog& catalog, const RunLimits& limits, const std::string& file,
                 const std::string& reference);

// Runs every example, property and `test` item of one file and prints the text report;
// answers 0 when nothing failed, else 1. `progress` counts the items run; `totals` gets the
// file's counts added. With `against`, the file is compared with that reference instead.
int test_file_core(const std::optional<std::string>& source, const std::optional<Test_selection>& selection,
                   const std::optional<std::string>& function_target, int64_t* progress,
                   Spec_runner::ReportCounts* totals, const errors::Catalog& catalog, const RunLimits& limits,
                   const std::optional<std::string>& against, const std::string& file);

// One outcome as a compact JSON object, at the given location.
std::string json_of_outcome(const std::string& file, int32_t line, Spec_runner::SectionKind kind,
                            const Spec_runner::TestOutcome& outcome);
// One JSON line per outcome of the file; with the segments of its flat unit, outcomes are
// placed in the member file and line they come from. 1 when some outcome is failing.
int test_file_json(const std::optional<std::string>& source, const std::optional<std::vector<FlatSegment>>& segments,
                   const errors::Catalog& catalog, const RunLimits& limits, const std::string& file);
int test_dir_json(const std::string& dir, const errors::Catalog& catalog, const RunLimits& limits);

// An example's name with its expected side hidden: the part before the first relation glyph
// that splits it (not at its very start or end), the glyph and "…".
std::string masked_name(const std::string& name);
// The object of a sealed suite as its reveal level allows, and whether some outcome failed.
std::pair<std::string, bool> json_of_ztest_report(Seal::RevealLevel level, const Spec_runner::SpecReport& report);
// The text report of a sealed suite; 1 when some outcome failed.
int print_ztest_report(Seal::RevealLevel level, const Spec_runner::SpecReport& report);
// Runs a sealed suite against the directory that holds it: its modules are served as files of
// that directory. An unreadable or undecodable bundle ends the process with status 1.
int run_ztest_code(const errors::Catalog& catalog, const RunLimits& limits, bool json, const std::string& path);
// The same, ending the process with the suite's status.
int run_ztest(const errors::Catalog& catalog, const RunLimits& limits, bool json, const std::string& path);

// The text reports of a directory tree; the greatest status of its parts.
int test_dir(const std::string& dir, const errors::Catalog& catalog, const RunLimits& limits,
             const std::optional<std::string>& against);

// The Test case of the driver: the option checks, then a file, a directory, a flat unit or a
// sealed suite; answers the exit status.
int test_command(const errors::Catalog& catalog, const RunLimits& limits, bool json, const std::string& path,
                 const std::optional<std::string>& against, const std::optional<std::string>& function);

}  // namespace zorv::Cli
