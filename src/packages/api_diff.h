// The public API of a package: its modules, a snapshot of what other packages can see of
// them (values with their declared types, data types, interfaces, implementations), and
// the comparison of two snapshots into changes classified by the semantic-version step
// they need.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/core_type.h"
#include "errors/diagnostic.h"
#include "support/result.h"
#include "syntax_def/syntax_def.h"

namespace zorv {
struct CompileEnv;
}  // namespace zorv

namespace zorv::Api_diff {

// The dotted module names of the .zorv files under `dir`, every directory and file name
// read as a module name under the syntax; modules whose first component is in `excluded`
// are left out. Sorted by name.
std::vector<std::string> modules_under(const Syntax_def& syntax, const std::string& dir,
                                       const std::vector<std::string>& excluded);

// ---------------------------------------------------------------------------------------
// Snapshots

struct ApiValue {
  std::string name;
  std::optional<CoreType> type;  // absent: the definition has no type signature
};

struct ApiConstructor {
  std::string name;  // the display name of its key
  std::vector<CoreType> fields;
  std::vector<std::string> existentials;
  std::vector<CoreType> result_args;
};

struct ApiType {
  std::string name;
  std::vector<std::string> params;
  std::vector<ApiConstructor> constructors;  // empty: the type is abstract
};

struct ApiMethod {
  std::string name;
  CoreType type;
  bool has_default = false;
};

struct ApiInterface {
  std::string name;
  std::vector<std::string> params;
  std::vector<std::string> superclasses;
  std::vector<ApiMethod> methods;
  std::vector<std::pair<std::string, int>> families;  // (family, number of parameters)
};

// One constraint of an implementation's context: the interface and its arguments.
using ApiConstraint = std::pair<std::string, std::vector<std::string>>;

struct ApiInstance {
  std::string iface;
  std::vector<std::string> heads;  // one head type name per type argument
  std::vector<ApiConstraint> context;
  std::vector<CoreType> args;
  bool orphan = false;
};

struct ApiSnapshot {
  std::vector<ApiValue> values = {};          // by name
  std::vector<ApiType> types = {};            // by name
  std::vector<ApiInterface> interfaces = {};  // by name
  std::vector<ApiInstance> instances = {};    // found by key, in no particular order
};

// What the Prelude already declares: left out of every snapshot.
struct ApiBaseline {
  std::unordered_set<std::string> values, types, interfaces, impl_keys, dict_types;
};

ApiBaseline capture_baseline(const CompileEnv& env);

// Compiles one entry importing `modules` (unoptimised, as a file of `dir` that is never
// written) and reads the public API of the program; the error diagnostics when it fails.
Result<ApiSnapshot, std::vector<Diagnostic>> snapshot(const CompileEnv& env, const ApiBaseline& baseline,
                                                      const std::string& dir, const std::vector<std::string>& modules);

// A compiler-made name (it holds "$") or a Prelude one.
bool is_generated(std::string_view name);

// ---------------------------------------------------------------------------------------
// Changes and version rules

enum class Magnitude { patch, minor, major };

struct ApiChange {
  Magnitude magnitude;
  std::string kind;  // value, type, constructor, interface, superclass, family, method, instance
  std::string name;
  std::string detail;
};

// The changes from `old_api` to `new_api`, from the largest magnitude down, then by kind
// and name.
std::vector<ApiChange> diff(const ApiSnapshot& old_api, const ApiSnapshot& new_api);
Magnitude magnitude_of(const std::vector<ApiChange>& changes);
bool magnitude_le(Magnitude a, Magnitude b);
const char* magnitude_to_string(Magnitude m);
// "patch", "minor" or "major" after trimming blanks and lower-casing ASCII letters.
std::optional<Magnitude> magnitude_of_string(std::string_view text);
// The step from one version to the next (parts of plain decimal digits; others read as 0),
// or none when the new version is not greater.
std::optional<Magnitude> version_jump(std::string_view old_version, std::string_view new_version);
// The next version for a step, or none unless the version has exactly three integer parts.
std::optional<std::string> bump(Magnitude m, std::string_view version);

// Types compared after their effect rows are sorted and their variables renamed in order
// of appearance ($0, $1, ...).
CoreType normalize(const CoreType& t);
bool ty_eq(const CoreType& a, const CoreType& b);
bool tys_eq(const std::vector<CoreType>& a, const std::vector<CoreType>& b);
std::string ty_str(const CoreType& t);
// The key of an implementation: the interface, a space, its head type names sorted and
// joined by spaces.
std::string inst_key(const ApiInstance& instance);

}  // namespace zorv::Api_diff
