// The place and sources of a world compiled beside the unit under test: its virtual folder
// (the world's name followed by ".world" in the unit's folder), the entry file importing each
// of its modules, the environment that serves its files from memory, and the module interface
// text a packed reference is compiled against.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pipeline/compile_env.h"
#include "spec_tests/world.h"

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

}  // namespace zorv::World
