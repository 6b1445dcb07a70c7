// The import-context cache: a test unit's import declarations compiled once as a chain of
// compiled contexts (one link per import), kept across units in a 64-link LRU cache keyed by
// digests of their inputs, checked against the current content of every file they loaded, and
// re-based onto a rebuilt predecessor whose interface did not change.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pipeline/context.h"

namespace zorv::Import_context {

// Diagnostics computed on first use, then kept.
class Lazy_diags {
 public:
  explicit Lazy_diags(std::vector<Diagnostic> ready) : value_(std::move(ready)) {}
  explicit Lazy_diags(std::function<std::vector<Diagnostic>()> compute) : compute_(std::move(compute)) {}
  const std::vector<Diagnostic>& get() const;

 private:
  mutable std::function<std::vector<Diagnostic>()> compute_;
  mutable std::optional<std::vector<Diagnostic>> value_;
};

using Env = std::shared_ptr<const CompileEnv>;
// (file name, raw MD5 of its current source)
using Deps = std::vector<std::pair<std::string, std::string>>;

struct ChainLink {
  std::string key;
  Pipeline::Context context;
  std::shared_ptr<const Lazy_diags> warnings;
  Deps dependencies;   // files loaded beyond the predecessor's
  Env env;             // compared by identity
  std::string interface_key;
  std::vector<BindingGroup> base_groups;  // the predecessor's groups
};
using Link = std::shared_ptr<const ChainLink>;

struct Failed_link {
  Deps dependencies;
  Env env;
};
using Link_result = std::variant<Link, Failed_link>;

struct ChainContext {
  std::string key;
  Pipeline::Context context;  // re-homed onto the unit's declarations
  std::vector<std::shared_ptr<const Lazy_diags>> warning_parts;  // in link order
  std::vector<std::pair<int64_t, int64_t>> import_places;        // in source order
  std::string interface_key;
  // Every link's warnings, in link order (computing the lazy ones).
  std::vector<Diagnostic> warnings() const;
};

// The chain of a test unit; none when the cache is off, the unit has no import, an import
// has an `exposing` list, a link fails, or the chain loads the unit itself.
std::optional<ChainContext> for_file(const Env& env, const std::string& file, const std::string& source);

// ZORV_IMPORT_CTX is "0" (read on every call).
bool off();

Link_result link(const Env& env, const std::string& chain_file, const Pipeline::Context& pred,
                 const std::string& label, const std::string& text, const std::string& key);
Link_result build(const Env& env, const std::string& chain_file, const Pipeline::Context& pred,
                  const std::string& label, const std::string& text, const std::string& cache_key);
void touch(const std::string& cache_key);

std::string digest_of(const CompileEnv& env, const std::string& file);
std::string interface_digest(const CompileEnv& env, const std::string& file);
bool deps_valid(const CompileEnv& env, const Deps& deps);
Deps new_deps(const CompileEnv& env, const Pipeline::Context& pred, const std::vector<std::string>& loaded);
bool has_exposing(const CompileEnv& env, const std::string& file, const std::string& source);
std::string why(const Env& env, const Env& entry_env, const Deps& deps);
std::string unit_file_of(const std::string& source_root, const std::string& unit_file);

// Process-wide state (tests and the dump tool).
void reset();
// The "[chaine]" lines; on at start-up when ZORV_PHASES is "1".
void set_trace(bool on);
size_t cache_size();
bool cached(const std::string& cache_key);
// The cache keys, most recently used first.
std::vector<std::string> recency();

}  // namespace zorv::Import_context
