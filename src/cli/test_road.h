// The `test` command: the text report of one file's spec items, the walk over a directory
// tree, and the checks that a unit compiles before its items run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/run_road.h"
#include "errors/catalog.h"
#include "eval/limits.h"
#include "spec_tests/spec_results.h"

namespace zorv::Cli {

// Lines of the selected examples and properties, lines of the selected `test` items.
using Test_selection = std::pair<std::vector<int32_t>, std::vector<int32_t>>;

// Compiles the unit; on errors renders them and ends the process with status 1.
void test_unit_compiles_or_die(const std::optional<Remapper>& remap, const errors::Catalog& catalog,
                               const std::optional<std::string>& source, const std::string& file);

// "examples", "properties", "tests" as the section headings of the resolved locale.
std::string tr_section(const std::string& word);

// Runs every example, property and `test` item of one file and prints the text report;
// answers 0 when nothing failed, else 1. `progress` counts the items run; `totals` gets the
// file's counts added. With `against`, the file is compared with that reference instead.
int test_file_core(const std::optional<std::string>& source, const std::optional<Test_selection>& selection,
                   const std::optional<std::string>& function_target, int64_t* progress,
                   Spec_runner::ReportCounts* totals, const errors::Catalog& catalog, const RunLimits& limits,
                   const std::optional<std::string>& against, const std::string& file);

// The text reports of a directory tree; the greatest status of its parts.
int test_dir(const std::string& dir, const errors::Catalog& catalog, const RunLimits& limits,
             const std::optional<std::string>& against);

// The Test case of the driver: the option checks, then a file, a directory, a flat unit or a
// sealed suite; answers the exit status.
int test_command(const errors::Catalog& catalog, const RunLimits& limits, bool json, const std::string& path,
                 const std::optional<std::string>& against, const std::optional<std::string>& function);

}  // namespace zorv::Cli
