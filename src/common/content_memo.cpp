// The memo switch and the rank registries of the content memo tables.
#include "common/content_memo.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <nettle/md5.h>
#include <nettle/sha2.h>

namespace zorv::Content_memo {

namespace {
bool memo_switched_off() {
  const char* v = std::getenv("ZORV_NO_LEX_MEMO");
  return v != nullptr && std::strcmp(v, "1") == 0;
}
}  // namespace

State& state() {
  static State* s = new State{memo_switched_off()};
  return *s;
}

void reset() { state() = State{memo_switched_off()}; }

std::string md5(std::string_view text) {
  // One compilation keys several memo tables by the same source text: a large text's digest
  // is kept beside a copy of it, and a text equal to that copy (compared byte for byte, some
  // thirty times cheaper than digesting it) gets it again.
  struct Last {
    std::string text;
    std::string digest;
  };
  constexpr size_t kept_from = 64 * 1024;
  thread_local Last last;
  const bool large = text.size() >= kept_from;
  if (large && !last.digest.empty() && std::string_view(last.text) == text) return last.digest;
  // Nettle's MD5: every run digests its sources, and nettle is cheap to load, where
  // libcrypto's relocations and symbol tables take 1.5 MB of resident memory (only the
  // package manager loads libcrypto, for SHA-256, when it first needs it).
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
  std::string out(MD5_DIGEST_SIZE, '\0');
  md5_digest(&ctx, MD5_DIGEST_SIZE, reinterpret_cast<uint8_t*>(out.data()));
  if (large) last = Last{std::string(text), out};
  return out;
}

std::string sha256_hex(std::string_view text) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

Ranks ranks() { return Ranks{}; }

int rank(Ranks& registry, std::shared_ptr<const void> value) {
  for (size_t i = 0; i < registry.values.size(); ++i)
    if (registry.values[i].get() == value.get()) return static_cast<int>(i);
  registry.values.push_back(std::move(value));
  return static_cast<int>(registry.values.size() - 1);
}

}  // namespace zorv::Content_memo
