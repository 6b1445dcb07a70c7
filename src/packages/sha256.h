// SHA-256 digests printed as 64 lower-case hexadecimal digits (package cache names and
// content hashes). Computed by the system's libcrypto,
// loaded when the first digest is made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zorv::Sha256 {

std::string digest_string(std::string_view bytes);

// The 32-bit right rotation of the compression rounds.
constexpr uint32_t rotr(uint32_t word, unsigned count) {
  count &= 31;
  return count == 0 ? word : (word >> count) | (word << (32 - count));
}

// A digest fed piece by piece: the same digits as digest_string of the concatenation.
class Stream {
 public:
  Stream();
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  void update(std::string_view bytes);
  std::string finish();  // the hex digits; the stream is spent afterwards

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorv::Sha256
