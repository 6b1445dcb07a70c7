// fuzz-libs: zorv_parser
// libFuzzer target of the lexer and the bracket check: any bytes must end in tokens and
// diagnostics. Seeds: fuzz/corpus/parser and tests/parser/corpus.
#include "fuzz_options.h"
#include "parser_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool idris = size > 0 && (data[size - 1] & 1);
  zorv::LexResult lexed = zorv::Lexer::lex_full(zorv::Parser_fuzz::syntax(), idris ? "fuzz.idr" : "fuzz.zorv", text,
                                                idris, false);
  return static_cast<int>(zorv::Bracket_check::check(*lexed.tokens).size() & 0);
}
