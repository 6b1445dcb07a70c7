// fuzz-libs: zorv_errors
// libFuzzer target of the TOML reader as it reads a message catalogue: any bytes must end in
// a catalogue or an error message. Seeds: fuzz/corpus/toml_catalog.
#include <string_view>

#include "errors/catalog.h"
#include "fuzz_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto catalog = zorv::errors::Catalog::load_from_string(std::string_view(reinterpret_cast<const char*>(data), size));
  return catalog.ok() ? 0 : 0;
}
