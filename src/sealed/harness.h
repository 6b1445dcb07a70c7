// Harness texts: the code of a file under test followed by a namespace block that declares a
// linked world's signatures under the world's name, so that a test can call both the file's f
// and the world's World.f in one program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sealed/world.h"
#include "sealed/world_link.h"

namespace zorv::Harness {

// What a harness needs of a linked world.
struct Link_texts {
  std::string hash;                          // "" when the world does not compile
  std::vector<std::string> signature_lines;  // written signatures, then inferred ones
  std::vector<std::string> imports;          // the world's import lines
};

// "#" then a blank or "#": a heading line of a source, left out of the harness.
bool is_heading(std::string_view line);

// The file's imports and the world's (each once), the file's code lines (spec blocks empty,
// module headers and headings out, visibility keywords dropped), then
// "-- World hash" / "namespace World" and the indented signatures; no final line feed.
std::string linked_harness(const std::string& world, const std::string& source, const Link_texts& link);

// The environment linked with a world and the harness text to compile with it.
struct Linked {
  World::Env env;
  std::string text;
};

// The file under test graded against the reference REFERENCE of `oracle NAME`.
Linked oracle_harness(const World::Env& env, const std::string& unit_path, const std::string& name,
                      const std::string& source, const World::Reference_source& reference);
// The file under test run against SOLUTION, the student's code kept in the world WORLD.
Linked solution_harness(const World::Env& env, const std::string& unit_path, const std::string& world,
                        const std::string& source, const std::string& solution);

}  // namespace zorv::Harness
