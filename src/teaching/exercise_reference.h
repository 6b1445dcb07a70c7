// The reference module generated from a correction: the modules that carry exercise markers,
// without what concerns a type the student designs (two different sets of constructors can
// both be right, so no reference solution over such a type is comparable). `exercise
// reference` prints it; the test runner's oracle resolution asks for it through the hook
// `install_oracle_hooks` fills.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "syntax_def/syntax_def.h"
#include "teaching/exercise_markers.h"

namespace zorv::Exercise {

using Source = std::pair<std::string, std::string>;  // file name with its extension, text

// (item, type): a student type T as (T, T), a function f whose signature mentions T as (f, T),
// an implementation of interface I over T as ("implementation I", T).
struct ExcludedItem {
  std::string item;
  std::string type;
};

struct Contribution {
  std::string text;
  std::vector<ExcludedItem> excluded;  // sorted by (item, type)
};

bool module_has_markers(const Syntax_def& syntax, const std::string& name, const std::string& text);
Contribution reference_contribution(const Syntax_def& syntax, const std::string& name, const std::string& text,
                                    const Exercise_markers::Name_set& student_types);

struct ReferenceModules {
  std::vector<std::pair<std::string, std::string>> modules;  // (module file name, contribution text)
  std::vector<std::string> notes;
};
// None when no source carries markers.
std::optional<ReferenceModules> reference_modules_with_notes(const Syntax_def& syntax,
                                                             const std::vector<Source>& sources);
std::optional<std::pair<std::string, std::vector<std::string>>> reference_of_sources_with_notes(
    const Syntax_def& syntax, const std::vector<Source>& sources);
std::optional<std::string> reference_of_sources(const Syntax_def& syntax, const std::vector<Source>& sources);
// The same over the `.zorv` files of a directory (subdirectories not entered).
std::optional<std::pair<std::string, std::vector<std::string>>> synthesized_reference_with_notes(
    const Syntax_def& syntax, const std::string& dir);
std::optional<std::string> synthesized_reference(const Syntax_def& syntax, const std::string& dir);

// `zorv exercise reference PATH [--out F]`: 0, or 1 (messages on standard error).
// `shown` names `out` in the message when it differs from where the file is written.
int run_reference(const Syntax_def& syntax, const std::string& path, const std::optional<std::string>& out,
                  const std::optional<std::string>& shown = std::nullopt);

// Lets the test runner generate the reference of an oracle from its folder's sources.
void install_oracle_hooks();

}  // namespace zorv::Exercise
