// The place and sources of a world compiled beside the unit under test: its virtual folder
// (the world's name followed by ".world" in the unit's folder), the entry file importing each
// of its modules, the environment that serves its files from memory, and the module interface
// text a packed reference is compiled against.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/core_type.h"
#include "errors/diagnostic.h"
#include "pipeline/compile_env.h"
#include "sealed/world.h"

namespace zorv::World {

std::string world_dir(const std::string& source_dir, const std::string& world_name);
std::string entry_file(const std::string& source_dir, const std::string& world_name);
// "import M\n" for each module of the world, in order.
std::string entry_source(const World& world);

// A copy of the environment whose source resolver serves the world's files under its folder
// (then the unit's folder for paths the world does not hold) and whose linked-world slot is
// empty, so that a world is never linked into itself.
CompileEnv world_env(const CompileEnv& env, const std::string& source_dir, const World& world);

// "module W", the world's import lines and an import of each of its other modules (each
// once), an empty line, then its signatures ("pub " before the public ones) and the inferred
// signature texts; one line feed at the end.
std::string interface_text(const World& world, const std::vector<std::pair<std::string, std::string>>& inferred);

// Environments travel shared and are compared by identity: a cached world or link is reused
// only for the very environment value it was made for.
using Env = std::shared_ptr<const CompileEnv>;

// The MD5 digest (raw bytes) of the source the environment serves for the path, or of the
// empty text when it serves none.
std::string digest_of(const CompileEnv& env, const std::string& path);
// "name : type", or nothing when the type mentions a dictionary.
std::optional<std::string> rendered_signature(const std::string& name, const CoreType& type);

// A world compiled for one environment.
struct Compiled_world {
  Env env;
  std::vector<std::pair<std::string, std::string>> deps;  // (file loaded, digest of its text)
  ReferenceWorld::Compiled outcome;  // the renamed world, or E0030 then the world's diagnostics
  std::vector<std::pair<std::string, std::string>> inferred;  // (bare name, signature) without a written one
};
using Compiled_ptr = std::shared_ptr<const Compiled_world>;

// The world compiled as the program of its entry file, renamed for linking. Cached per
// environment object and content: a hit checks the digest of every file the compilation
// loaded, so an edited module on disk compiles again. A failure is never cached.
Compiled_ptr compile(const Env& env, const std::string& source_dir, const World& world);

// What linking a world gives: the environment whose linked-world slot holds it, and the texts
// the harness and a packed reference need.
struct Link_result {
  Env env;
  std::string hash;                          // "" when the world does not compile
  std::vector<std::string> signature_lines;  // written signatures, then inferred ones
  std::vector<std::string> imports;
  std::string interface;
  std::vector<Diagnostic> errors;  // of a failed compilation
};

// Compiles the world beside the unit and gives a copy of ENV linked with it, its stubs
// also reachable under ALIASES. FOR_IMPORT: the world stands for a module the file imports
// (no base environment is kept). The same environment object and compiled world give the
// same linked environment object.
Link_result link(const Env& env, const std::string& unit_path, const World& world,
                 const std::vector<std::string>& aliases = {}, bool for_import = false);

// Compilations that missed the cache since start-up (or the last reset).
int64_t stats();
// Empties both caches and the counter (tests, benchmarks).
void reset_caches();

}  // namespace zorv::World
