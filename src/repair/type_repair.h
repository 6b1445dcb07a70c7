// Type-error repair: one-line rewrites (swapped arguments, a bridging conversion, the other
// mode of a function, a moved parenthesis) and misspelt equation heads, each offered only
// once the rewritten line re-parses to the expected tree and the whole unit compiles.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desugar/fixity.h"
#include "repair/parse_repair.h"

namespace zorv::Repair {

// The diagnostics in order, a few of them with suggestions (and labels) added; unchanged
// while `checking` (a candidate is being compiled) is true.
std::vector<Diagnostic> refine_types(const Syntax_def& syntax, const ParseOptions& options, const FixityEnv& fixity,
                                     const std::string& file, const std::string& source, const Check& check,
                                     const std::vector<Diagnostic>& diags, bool checking);

// The errors of a later stage (dictionary resolution) where a negative number follows a
// function unparenthesised, `abs -5`, rewritten to say so; the others unchanged.
std::vector<Diagnostic> refine_negative_arguments(const Syntax_def& syntax, const ParseOptions& options,
                                                  const FixityEnv& fixity, const std::string& file,
                                                  const std::string& source, const Check& check,
                                                  const std::vector<Diagnostic>& diags);

// Whether the rewrite of [edit_start, edit_stop) in the parsed program by a text of
// `replacement_length` bytes (giving `rewritten`) makes the unit compile, errors in
// unrelated functions forgiven. `compile` gives nothing when it cannot compile at all.
using Compile_fn = std::function<std::optional<std::vector<Diagnostic>>(const std::string&)>;
using Parse_fn = std::function<SurfaceProgram(const std::string&)>;
bool rewrite_compiles(const SurfaceProgram& program, const std::string& file, const Compile_fn& compile,
                      const Parse_fn& parse, int64_t edit_start, int64_t edit_stop, int64_t replacement_length,
                      const std::string& rewritten);

}  // namespace zorv::Repair
