// Lints run beside compilation: checks of the parsed program that need no typing, and the
// checks of unused or never-executed local definitions and discarded do-block lines that
// read the typed Core program.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "analysis/analysis.h"
#include "core/core_term.h"
#include "errors/diagnostic.h"
#include "surface/surface.h"

namespace zorv::Surface_lints {

// `source` is the text of the file as written (the spec-extraction input); `fixity` resolves
// operators for the parenthesis check (the empty environment when not given). `braces` false
// says that no string literal of the program holds a brace (the text parsed has neither a
// brace nor a backslash): the braced-name check is then left out.
std::vector<Diagnostic> scan(bool dialect, const std::string& file, const std::optional<std::string>& source,
                             const SurfaceProgram& program, const FixityEnv* fixity = nullptr, bool braces = true);
// What `scan` gives on the declarations from index FIRST on (the earlier ones scanned before,
// their own warnings unchanged by what follows), but W0013: the checks that relate
// declarations to each other (a near miss of a signature's name, the interfaces the program
// declares, the top-level names a braced text can name) see every declaration. A braced text
// of an earlier declaration naming a name added from FIRST on is the caller's to look for.
std::vector<Diagnostic> scan_from(bool dialect, const SurfaceProgram& program, size_t first,
                                  const FixityEnv* fixity = nullptr, bool braces = true);
// Whether a string literal read from this text may hold a brace: the text holds one, or an
// escape that could write one.
bool may_hold_braces(std::string_view text);
// The local definitions never used, but for one whose name a braces warning (W0012) of its
// declaration names: `lints` is what `scan` gave for the same program.
std::vector<Analysis::Unused_definition> unused_definitions(bool dialect, const SurfaceProgram& program,
                                                            const std::vector<Diagnostic>& lints);
bool performs_effect(const CoreType& t);
// Keyed by (file, start offset, stop offset, fabrication number).
using Span_key = std::tuple<std::string, int64_t, int64_t, int64_t>;
using Natures = std::map<Span_key, bool>;
Natures definition_natures(const CoreTerm& program);
std::vector<Diagnostic> judge_unused(const CoreTerm& program, const std::vector<Analysis::Unused_definition>& unused);
bool value_is_only_a_variable(const CoreTerm& t);
std::vector<Diagnostic> judge_discarded(const std::set<std::string>& files, const CoreTerm& program);

}  // namespace zorv::Surface_lints
