// fuzz-libs: zorv_fuzz_road
// libFuzzer target of the road of `run`: the program compiled as `check` does, then evaluated
// under small limits with the System operations refused.
#include "fuzz_options.h"
#include "program_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zorv::Program_fuzz::one_input(data, size, true);
}
