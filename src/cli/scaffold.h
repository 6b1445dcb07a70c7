// `zorv new NAME`: a starter project in a new directory, a manifest choosing the beginner
// profile and a first program that runs as it is.
#pragma once

#include <string>

namespace zorv::Cli {

// The manifest of a new project: the name quoted as the TOML reader reads it back.
std::string scaffold_manifest(const std::string& name);
// The first program of a new project.
std::string scaffold_main();

// Creates NAME/ with zorv.toml and Main.zorv and prints the next steps; 0, or 1 after a
// message on standard error. A failure after the directory was made removes what this run
// created, so the same command can be tried again.
int scaffold_new(const std::string& name);

}  // namespace zorv::Cli
