// fuzz-libs: zorv_lexer
// libFuzzer target of the TOML reader as it reads a syntax file: any bytes must end in a
// definition or an error message; a definition that loads must lex and lay out a small
// program. Seeds: fuzz/corpus/toml_syntax.
#include <string_view>

#include "fuzz_options.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "syntax_def/syntax_def.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto syntax = zorv::Syntax_def::load_from_string(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!syntax.ok()) return 0;
  static constexpr std::string_view program =
      "module M\n-- | doc\nf : Int -> Int\nf x = case x of\n  0 -> 1\n  n -> n * f (n - 1)\n  examples\n"
      "    f 3 --> 6\ng = do\n  y <- pure \"s \\{x}\"\n  [a | a <- [1 .. 3]]\n{- block -}\n";
  zorv::LexResult lexed = zorv::Lexer::lex_full(*syntax.value(), "fuzz.zorv", program, false, false);
  return static_cast<int>(zorv::Layout::apply(*syntax.value(), *lexed.tokens).size() & 0);
}
