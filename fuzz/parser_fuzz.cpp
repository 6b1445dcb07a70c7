// fuzz-libs: zorv_parser
// libFuzzer target of the front end: any bytes must end in diagnostics or a tree, never in a
// crash, a hang or a sanitizer report. Seeds: fuzz/corpus/parser and tests/parser/corpus.
#include "fuzz_options.h"
#include "parser_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zorv::Parser_fuzz::one_input(data, size);
}
