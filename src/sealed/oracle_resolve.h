// Modules handed out in support bundles (.zpack) beside a student's file, and the
// property-test settings the test runner reads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pipeline/compile_env.h"
#include "sealed/seal.h"
#include "sealed/world.h"

namespace zorv::Oracle_resolve {

// Environments are shared and compared by identity: a memo entry is reused only for the very
// environment value it was made for.
using Env = std::shared_ptr<const CompileEnv>;

// --- property-test settings (the driver writes them before a command runs) ---------------
inline constexpr int64_t default_property_trials = 100;
inline constexpr int64_t default_property_seed = 1;
inline constexpr int64_t generator_size = 30;
int64_t property_trials();
void set_property_trials(int64_t trials);
int64_t property_seed();
void set_property_seed(int64_t seed);
// Discarded trials allowed before a property gives up: 20 per trial.
int64_t property_max_discards();

// --- support bundles ----------------------------------------------------------------------
// Module name -> source, from every readable, well-formed .zpack file of the unit's source
// directory, files taken in byte order of their names (a later file wins a repeated name).
// Nothing when there is no such module.
using Support_table = std::map<std::string, std::string>;
std::optional<Support_table> zpack_table(const std::string& unit_path);
std::optional<std::string> zpack_module(const std::string& unit_path, const std::string& name);

// The support table's pairs sorted by name, or none. Replaceable (the teaching tools do).
using Support_entries_fn = std::function<std::vector<Seal::Module>(const std::string& unit_path)>;
std::vector<Seal::Module> support_entries(const std::string& unit_path);
void set_support_entries(Support_entries_fn fn);  // an empty function restores the default

// The environment whose source resolver also serves the support modules of the unit's
// directory (by base name), before the previous resolver. Unchanged when there are none.
Env add_zpack_resolver(const Env& env, const std::string& unit_path);

// A packed reference the file imports (directly or through its modules), linked as a world:
// the first support entry C.zorv (or bundle C.world) whose module the file imports and that
// is a real reference (an overlay on other modules, with every value owned) is compiled
// apart, and the environment serves its interface text as module C, so the file compiles
// against C's signatures and gets C's definitions from the world. The environment unchanged
// when none is.
Env link_sealed_reference(const Env& env, const std::string& unit_path, const std::string& text,
                          const std::vector<Seal::Module>& entries, bool keep_spec = true);
// What `check`, `run` and worksheets compile a file with: the support resolver added, and a
// packed reference linked.
Env with_sealed_reference(const Env& env, const std::string& unit_path, const std::string& text,
                          bool keep_spec = true);
// What the test runner's harnesses compile with: the environment linked with a packed
// reference when one is, otherwise the environment given (no support resolver added).
Env sealed_import_env(const Env& env, const std::string& unit_path, const std::string& text);

// --- sealed suites -----------------------------------------------------------------------
// The resolver a sealed suite runs with: its modules are served as files of the suite's own
// directory (a path in that directory gets the module named by its base name).
std::shared_ptr<const Source_resolver> suite_resolver(const std::string& suite_path,
                                                      const std::vector<Seal::Module>& modules);

// --- oracle resolution ---------------------------------------------------------------------

// Where `oracle NAME` found its reference: a text or an unpacked bundle, with the notes of a
// generated reference; or the path of the reference file that was looked for.
struct Found {
  World::Reference_source source;
  std::vector<std::string> notes;
};
struct Missing {
  std::string path;
};
using Oracle_resolution = std::variant<Found, Missing>;

// The reference generated from a folder's sources, with its notes. Installed by the teaching
// tools; without it, resolution does not generate one.
using Generated_reference_fn = std::function<std::optional<std::pair<std::string, std::vector<std::string>>>(
    const Syntax_def& syntax, const std::string& dir)>;
void set_generated_reference(Generated_reference_fn fn);

// NAME.world (a bundle) first, then NAME.zorv beside the unit (through the environment's
// resolver when it has one), then the support bundles, then a generated reference.
Oracle_resolution resolve_oracle(const Env& env, const std::string& unit_path, const std::string& name);

// Every import met from the file, depth first through the modules readable from its folder
// (each module followed once), repeats kept: (module path, alias).
std::vector<std::pair<std::string, std::optional<std::string>>> import_closure(const Env& env, const std::string& file,
                                                                              const std::string& text,
                                                                              bool keep_spec = true);

// Empties the process-wide memos (tests).
void reset_memos();

}  // namespace zorv::Oracle_resolve
