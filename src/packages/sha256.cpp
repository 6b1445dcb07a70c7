// SHA-256 through libcrypto's EVP interface.
#include "packages/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "support/failure.h"

namespace zorv::Sha256 {

namespace sha256_detail {

std::string hex_of(const unsigned char* bytes, unsigned n) {
  static const char digits[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (unsigned i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace sha256_detail

struct Stream::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Stream::Stream() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1)
    throw InternalError("SHA-256: libcrypto could not start a digest");
}

Stream::~Stream() { EVP_MD_CTX_free(impl_->ctx); }

void Stream::update(std::string_view bytes) {
  if (!bytes.empty() && EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1)
    throw InternalError("SHA-256: libcrypto refused the data");
}

std::string Stream::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, out, &n) != 1) throw InternalError("SHA-256: libcrypto could not finish");
  return sha256_detail::hex_of(out, n);
}

std::string digest_string(std::string_view bytes) {
  Stream s;
  s.update(bytes);
  return s.finish();
}

}  // namespace zorv::Sha256
