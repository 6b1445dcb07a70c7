// fuzz-libs: zorv_fuzz_road
// libFuzzer target of the road of `check`: any program text must end in a compiled program
// or diagnostics, never in a crash, an internal error, a hang or a sanitizer report.
#include "fuzz_options.h"
#include "program_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zorv::Program_fuzz::one_input(data, size, false);
}
