// The colouring of a line of the session: the source analysis's segments, each whose role
// has a colour wrapped in a 24-bit escape sequence and a reset. Only escape sequences are
// added; the characters of the text stay as they are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desugar/fixity.h"
#include "syntax_def/syntax_def.h"

namespace zorv::Repl_color {

inline constexpr std::string_view reset = "\x1b[0m";

// The escape sequence of a colouring role, none for a role without colour.
std::optional<std::string_view> role_sgr(std::string_view role);

// Any failure of the analysis or of its answer gives the text unchanged.
std::string colorize(const Syntax_def& syntax, const FixityEnv& fixities, const std::string& text);

}  // namespace zorv::Repl_color
