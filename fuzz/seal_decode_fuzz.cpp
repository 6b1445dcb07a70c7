// fuzz-libs: zorv_sealed
// libFuzzer target of the sealed-suite and support-bundle readers: any bytes must end in a
// bundle or one of the fixed error texts, never in a crash, an exception or an out-of-bounds
// read. The input is read twice: as a whole file, and as a payload behind a valid magic line
// (under the all-zero key, which makes scrambling the identity), so that the record framing
// is reached directly. Seeds: fuzz/corpus/seal_decode.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_options.h"
#include "sealed/seal.h"

namespace {

std::string file_of(std::string_view magic, std::string_view payload) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(magic);
  out += '\n';
  for (unsigned char c : payload) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  out += '\n';
  return out;
}

// A bundle that decodes must encode to a file that decodes to the same bundle.
void check_round_trip(const zorv::Seal::SealedBundle& b) {
  auto again = zorv::Seal::decode(zorv::Seal::encode(b));
  if (!again.ok() || !(again.value() == b)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorv::Seal;
  static const bool zero_key = set_key_hex(std::string(80, '0'));
  (void)zero_key;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto b = decode(input); b.ok()) check_round_trip(b.value());
  (void)unpack_support(input);
  if (auto b = decode(file_of(ztest_magic, input)); b.ok()) check_round_trip(b.value());
  if (auto m = unpack_support(file_of(zpack_magic, input)); m.ok()) {
    auto again = unpack_support(pack_support(m.value()));
    if (!again.ok() || again.value() != m.value()) std::abort();
  }
  return 0;
}
