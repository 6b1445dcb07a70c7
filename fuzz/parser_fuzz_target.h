// The parser's fuzz target: arbitrary bytes through the whole front end (lexer, bracket
// check, layout, parser), as the pipeline runs it. Shared by the libFuzzer target
// (parser_fuzz.cpp) and the plain replay driver run by the tests (tools/parser_fuzz_replay.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "lexer/bracket_check.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "support/big_stack.h"
#include "syntax_def/syntax_toml_embedded.h"

namespace zorv::Parser_fuzz {

// The built-in syntax definition, loaded once for the process.
inline const Syntax_def& syntax() {
  static const Syntax_def* s = new Syntax_def(*Syntax_def::load_from_string(Syntax_toml_embedded::text).value());
  return *s;
}

// The stack the front end runs on: the driver's big stack is 1 GiB; a smaller one keeps a
// thread per input cheap under the sanitizers while leaving the depth checks room to act.
inline constexpr size_t stack_size = size_t(256) << 20;

// One input. The last byte picks the dialect and the entry's switches, so that a text ending
// in a line break (every seed file) is read as a plain program.
inline int one_input(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const uint8_t mode = size == 0 || data[size - 1] == '\n' ? 0 : data[size - 1] & 7;
  const bool idris = mode & 1;
  const bool segmented = !(mode & 2);
  const bool margin_rule = !(mode & 4);
  return Big_stack::run(
      [&] {
        LexResult lexed = Lexer::lex_full(syntax(), idris ? "fuzz.idr" : "fuzz.zorv", text, idris, false);
        std::vector<Diagnostic> brackets = Bracket_check::check(*lexed.tokens);
        std::vector<Token> laid = Layout::apply(syntax(), *lexed.tokens);
        lexed.tokens.reset();
        auto result = Parser::parse_program(std::move(laid), idris ? Parser::idris_options() : Parser::default_options(),
                                            segmented, margin_rule);
        return static_cast<int>((brackets.size() + result.second.size()) & 0);
      },
      stack_size);
}

}  // namespace zorv::Parser_fuzz
