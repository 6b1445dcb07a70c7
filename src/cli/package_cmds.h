// The package commands whose handling lives in the driver: `audit`, `diff`, `publish` and
// `registry page`, with the API snapshot of a package directory and the API step between
// two published versions they share.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/args.h"
#include "errors/catalog.h"
#include "packages/api_diff.h"
#include "pipeline/compile_env.h"

namespace zorv::Cli {

using Snapshot_result = Result<Api_diff::ApiSnapshot, std::vector<Diagnostic>>;

// The package's modules qualified with `ns` and a dot, and their snapshot, compiled with
// the roots (ns, dir) and the directory's own dependency roots.
std::pair<std::vector<std::string>, Snapshot_result> snapshot_package(const CompileEnv& env,
                                                                      const Api_diff::ApiBaseline& baseline,
                                                                      const std::string& ns, const std::string& dir);

// The step of the API change between two published versions of a package, or why it
// cannot be measured.
Result<Api_diff::Magnitude, std::string> registry_api_magnitude(const CompileEnv& env,
                                                                const Api_diff::ApiBaseline& baseline,
                                                                const std::string& coord, const std::string& from,
                                                                const std::string& to);

// The environment and baseline, built the first time a caller needs them.
using Lazy_env = std::function<const std::pair<CompileEnv, Api_diff::ApiBaseline>&()>;

// How `audit` labels an upgrade from `current` to `fix`.
std::string level_str(const std::string& coord, const std::string& current, const std::string& fix,
                      const Lazy_env& env);

// The singular when the count is 1, else the plural.
const char* plural(int64_t count, const char* singular, const char* plural_form);

// Prints "error: MESSAGE" on standard error and ends the process with status 1.
[[noreturn]] void die(const std::string& message);

int run_audit(const errors::Catalog& catalog, const std::string& dir);
int run_diff(const errors::Catalog& catalog, const Cmd::Diff& command);
int run_publish(const errors::Catalog& catalog, const Cmd::Publish& command, const std::string& dir);
int run_registry_page(const Cmd::RegistryPage& command);

}  // namespace zorv::Cli
