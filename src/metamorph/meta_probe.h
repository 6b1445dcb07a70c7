// Questions the metamorphic harness asks the compiler about a program that does not compile:
// a small probe declaration is appended to the program's text, the whole is compiled in
// process, and only the errors located inside the probe count. A few answers need only the
// lexer or the parser. Nothing is cached and nothing is printed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/span.h"
#include "core/core_type.h"
#include "errors/diagnostic.h"
#include "pipeline/compile_env.h"
#include "surface/surface.h"

namespace zorv::Meta_probe {

// Compiled probes `fresh_name` tries before it gives up: a program that leaves a construct
// open can swallow every appended line, so that no candidate ever shows an error.
inline constexpr int64_t fresh_name_attempts = 32;

// The error diagnostics of program + probe whose primary span starts inside the probe (the
// program's own errors lie before it). A newline separates the two when the program does not
// end with one.
std::vector<Diagnostic> errors_in_probe(const CompileEnv& env, const std::string& file, const std::string& program,
                                        const std::string& probe);
// The texts of the identifier and capitalised-identifier tokens, in order, repeats included.
std::vector<std::string> name_tokens(const CompileEnv& env, std::string_view text);

// "mv1", "mv2"… ("Mv1"… for a constructor): the first one the program does not write and
// that nothing in scope defines (referring to it fails). None once `fresh_name_attempts`
// probes were compiled without finding one.
std::optional<std::string> fresh_name(const CompileEnv& env, const std::string& file, const std::string& program,
                                      bool constructor = false);
// `count` names "tv1", "tv2"… that the text does not write, in increasing order.
std::vector<std::string> fresh_tyvars(const CompileEnv& env, std::string_view text, int64_t count);

// Whether the text lexes to exactly one identifier (capitalised or not).
bool is_ident_name(const CompileEnv& env, std::string_view text);
// The name as a value: itself, or in parentheses for an operator.
std::string ref_text(const CompileEnv& env, const std::string& name);

// The parameter types of a chain of arrows and its result.
std::pair<std::vector<CoreType>, CoreType> arrows(const CoreType& t);
CoreType rebuild(const std::vector<CoreType>& params, const CoreType& result);

// Whether the function typechecks at its own type with parameters i and j (from 0)
// exchanged; none when i = j or either is not a parameter (nothing is compiled then).
std::optional<bool> transposition(const CompileEnv& env, const std::string& file, const std::string& program,
                                  const std::string& name, const CoreType& type, int64_t i, int64_t j);
// The same question with the exchanged type already written.
bool transposition_text(const CompileEnv& env, const std::string& file, const std::string& program,
                        const std::string& name, const std::string& type_text);
// Whether an error still lies inside `kept` once the bytes of `blanked` are replaced by a
// hole (only the regions' offsets are read).
bool faulty_alone(const CompileEnv& env, const std::string& file, const std::string& program, const Span& kept,
                  const Span& blanked);

// The type the text reads as, when "_t : TEXT" parses cleanly to one signature.
std::optional<Surface::SurfaceType> parse_type(const CompileEnv& env, std::string_view text);
bool is_type_syntax(const CompileEnv& env, std::string_view text);

// Whether a function taking any value of the general type can stand where one taking the
// specific type is expected.
bool instance(const CompileEnv& env, const std::string& file, const std::string& program, const std::string& general,
              const std::string& specific);

}  // namespace zorv::Meta_probe
