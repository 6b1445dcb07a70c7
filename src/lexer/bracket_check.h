// Written brackets checked before parsing: a bracket never closed, closed by the wrong kind,
// or closed when nothing is open is reported at the opening bracket, where the parser's own
// messages would often land far from the cause. Only reports; changes no token.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errors/diagnostic.h"
#include "lexer/token.h"

namespace zorv::Bracket_check {

// Every report has code E0020, in the order found. Run it on the lexer's tokens, before
// layout, so that virtual braces are never seen.
std::vector<Diagnostic> check(const std::vector<Token>& tokens);

// ")" for "(", "]" for "[", "}" for "{", "?" for anything else.
std::string matching(std::string_view open);

Diagnostic unclosed(const Token& open_token, std::string_view open);
Diagnostic unclosed_margin(const Token& open_token, std::string_view open, int32_t line);
Diagnostic unexpected_close(const Token& close_token, std::string_view close);
Diagnostic mismatched(const Token& close_token, std::string_view open, std::string_view close);

// Whether the "[" at index k closes an open range written half-open ([a .. b[ ) rather than
// opening a bracket of its own.
bool classify_lbrack(const std::vector<Token>& tokens, size_t k);

}  // namespace zorv::Bracket_check
