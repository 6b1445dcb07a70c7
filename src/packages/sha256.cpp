// SHA-256 through libcrypto's EVP interface. libcrypto is loaded when a digest is first
// needed, not with the program: its relocations and symbol tables take about 1.5 MB of
// resident memory, which every run would pay, and only the package manager hashes so.
#include "packages/sha256.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <stdexcept>

#include "packages/deps.h"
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

// The entries of libcrypto the digest calls, typed by its headers.
struct Crypto_entries {
  decltype(&EVP_MD_CTX_new) ctx_new;
  decltype(&EVP_MD_CTX_free) ctx_free;
  decltype(&EVP_sha256) sha256;
  decltype(&EVP_DigestInit_ex) init;
  decltype(&EVP_DigestUpdate) update;
  decltype(&EVP_DigestFinal_ex) finish;
};

}  // namespace sha256_detail

namespace {

#define ZORV_SHA256_TEXT(x) #x
#define ZORV_SHA256_SONAME(v) "libcrypto.so." ZORV_SHA256_TEXT(v)
// The library of the ABI whose headers this file is compiled against.
constexpr const char* crypto_soname = ZORV_SHA256_SONAME(OPENSSL_SHLIB_VERSION);
#undef ZORV_SHA256_SONAME
#undef ZORV_SHA256_TEXT

template <typename F>
void bind_entry(void* lib, const char* name, F& entry) {
  void* found = dlsym(lib, name);
  if (found == nullptr)
    throw Deps::Dep_error(std::string("SHA-256: ") + crypto_soname + " has no " + name);
  entry = reinterpret_cast<F>(found);
}

sha256_detail::Crypto_entries load_crypto() {
  void* lib = dlopen(crypto_soname, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    throw Deps::Dep_error(std::string("SHA-256 needs the system's ") + crypto_soname +
                          ", which could not be loaded" + (why != nullptr ? std::string(": ") + why : ""));
  }
  sha256_detail::Crypto_entries e{};
  bind_entry(lib, "EVP_MD_CTX_new", e.ctx_new);
  bind_entry(lib, "EVP_MD_CTX_free", e.ctx_free);
  bind_entry(lib, "EVP_sha256", e.sha256);
  bind_entry(lib, "EVP_DigestInit_ex", e.init);
  bind_entry(lib, "EVP_DigestUpdate", e.update);
  bind_entry(lib, "EVP_DigestFinal_ex", e.finish);
  return e;
}

// Loaded once and kept to the end of the process; a failed load is tried again next time.
const sha256_detail::Crypto_entries& crypto() {
  static const sha256_detail::Crypto_entries e = load_crypto();
  return e;
}

}  // namespace

struct Stream::Impl {
  const sha256_detail::Crypto_entries* entries = nullptr;
  EVP_MD_CTX* ctx = nullptr;
};

Stream::Stream() : impl_(std::make_unique<Impl>()) {
  const sha256_detail::Crypto_entries& e = crypto();
  impl_->entries = &e;
  impl_->ctx = e.ctx_new();
  if (!impl_->ctx || e.init(impl_->ctx, e.sha256(), nullptr) != 1)
    throw InternalError("SHA-256: libcrypto could not start a digest");
}

Stream::~Stream() {
  if (impl_->entries != nullptr) impl_->entries->ctx_free(impl_->ctx);
}

void Stream::update(std::string_view bytes) {
  if (!bytes.empty() && impl_->entries->update(impl_->ctx, bytes.data(), bytes.size()) != 1)
    throw InternalError("SHA-256: libcrypto refused the data");
}

std::string Stream::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (impl_->entries->finish(impl_->ctx, out, &n) != 1) throw InternalError("SHA-256: libcrypto could not finish");
  return sha256_detail::hex_of(out, n);
}

std::string digest_string(std::string_view bytes) {
  Stream s;
  s.update(bytes);
  return s.finish();
}

}  // namespace zorv::Sha256
