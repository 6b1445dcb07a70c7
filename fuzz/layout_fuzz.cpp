// fuzz-libs: zorv_parser
// libFuzzer target of the layout pass over the lexer's tokens, with spec sections on or off
// and the comment spans passed as the front end passes them. Seeds: fuzz/corpus/parser.
#include "fuzz_options.h"
#include "parser_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const uint8_t mode = size == 0 || data[size - 1] == '\n' ? 0 : data[size - 1] & 3;
  const bool idris = mode & 1;
  const bool spec = !(mode & 2);
  const zorv::Syntax_def& syntax = zorv::Parser_fuzz::syntax();
  zorv::LexResult lexed = zorv::Lexer::lex_full(syntax, idris ? "fuzz.idr" : "fuzz.zorv", text, idris, false);
  return static_cast<int>(zorv::Layout::apply(syntax, *lexed.tokens, spec, *lexed.comments).size() & 0);
}
