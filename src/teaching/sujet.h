// `zorv gen-sujet`: a teacher's correction project becomes the subject handed to students
// (stripped sources, sealed test suites, a packed reference when the policy asks for one,
// copies of the dependencies, the recall of the project's default instructions). Refusals are
// fixed texts returned as errors; the strip, the reference and the sealing print their own lines.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/catalog.h"
#include "errors/diagnostic.h"
#include "support/result.h"
#include "syntax_def/syntax_def.h"
#include "teaching/sujet_manifest.h"

namespace zorv::Sujet {

using Named = std::pair<std::string, std::string>;  // (name, path or text)

// What the project configuration and the package manager say of a correction's dependencies.
// The driver fills it: this library sits below both.
struct Dependencies {
  std::vector<Named> paths;           // path dependencies as (name, root), relative roots joined to the project
  std::vector<std::string> declared;  // names of the git and registry dependencies
  std::vector<Named> locked;          // their source roots; none when they could not be resolved
};
using Dependency_lookup = std::function<Dependencies(const std::string& correction_dir)>;

// Compiles a test file of the correction, spec items included, as its suite will run: with the
// reference the subject synthesises when the correction has no Reference.zorv; gives the
// diagnostics. The driver fills it (loading the Prelude is its job); an empty function skips
// the check.
using Test_compiler = std::function<std::vector<Diagnostic>(const std::string& file, const std::string& text)>;

// --- the command ------------------------------------------------------------------------------

// Prints "gen-sujet: DIR ready" (0) or "gen-sujet: ERROR" on standard error (1).
int run_gen_sujet(const std::shared_ptr<const Syntax_def>& syntax, const errors::Catalog& catalog,
                  const Dependency_lookup& deps, const Test_compiler& compile, const std::string& dir,
                  const std::optional<std::string>& out);

// (correction without one trailing "/", output directory: `out` or the correction + "-sujet").
std::pair<std::string, std::string> sujet_out_dir(const std::string& dir, const std::optional<std::string>& out);

// The subject is built in a staging directory beside `out` and moved into place only once every
// step has passed: a refusal leaves no new file, and an earlier subject stays as it was.
Result<void, std::string> build_sujet(const std::shared_ptr<const Syntax_def>& syntax, const errors::Catalog& catalog,
                                      const Dependency_lookup& deps, const Test_compiler& compile,
                                      const std::string& dir, const std::string& out);

// Why the output directory may not receive the subject, if it may not: it is the correction,
// lies inside it or contains it (symbolic links resolved), or is the home directory or "/".
std::optional<std::string> refuse_output(const std::string& dir, const std::string& out);
// Whether an existing output may be replaced: only an empty directory or a subject written
// before (its manifest names a project ending in "-sujet") may; `clear_output` removes it.
Result<void, std::string> replaceable_output(const std::string& out);
Result<void, std::string> clear_output(const std::string& out);
// Whether an existing directory may receive a subject: it is empty, or holds a subject
// written before (its manifest names a project ending in "-sujet").
bool may_hold_subject(const std::string& dir);

// The instruction lines of the correction's sources and its `[consignes]` defaults read
// strictly; the first problem as "consignes : …".
Result<void, std::string> validate_consignes(const std::shared_ptr<const Syntax_def>& syntax, const std::string& dir);

// The `src` value of the manifest's `[build]` section, "src" when it sets none.
std::string build_src_of_string(std::string_view manifest);

// The first source of the subject that is not a test nor the reference, by name.
std::optional<std::string> recall_target(const Sujet_manifest::SujetPolicy& policy, const std::string& src_dir);
// Writes the recall of the manifest's default instructions at the head of that source.
Result<void, std::string> write_recall(const errors::Catalog& catalog, const std::optional<std::string>& manifest,
                                       const std::string& src_dir, const Sujet_manifest::SujetPolicy& policy);

// Removes a file or a directory tree, best effort. A symbolic link is unlinked, never entered.
void rm_rf(const std::string& path);

// Whether the subject's copy of a test file still names the module Reference.
bool names_reference(const Syntax_def& syntax, const std::string& test_file);

// --- the reference world and the dependency copies --------------------------------------------

// The modules a text imports (spec blocks left out).
std::vector<std::string> imports_of(std::string_view text);
// The synthesised reference as the one module Reference, type-level declarations left out.
std::string importable_reference(std::string_view reference);
// The packed exercise modules of the correction ("exported/") and the correction modules they
// import ("given/"); none when no module carries exercise markers.
std::optional<std::string> reference_world(const Syntax_def& syntax, const std::string& src_dir);

// The `.zorv` and `.zpack` files of every dependency copied under `out`/vendor/NAME, the
// subject's manifest pointed at the copies and its lock removed; the error names what is missing.
Result<void, std::string> vendor_dependencies(const Dependencies& deps, const std::string& dir,
                                              const std::string& out);
// The `[dependencies]` section replaced (or appended) with `NAME = { path = "vendor/NAME" }` lines.
std::string rewrite_deps_to_paths(std::string_view manifest, const std::vector<std::string>& names);

// --- files of a finished subject ----------------------------------------------------------------

enum class Role { Manifest, Editable, Readonly, Sealed, Support };
std::string role_to_string(Role role);
std::optional<Role> role_of_string(std::string_view text);
// Each (relative path, text) of a subject tree with its role, in order.
std::vector<std::pair<std::string, Role>> roles_of_subject(const std::vector<Named>& tree);
// Every file under the directory as (path relative to it, text), sorted by path.
Result<std::vector<Named>, std::string> read_subject_tree(const std::string& dir);

}  // namespace zorv::Sujet
