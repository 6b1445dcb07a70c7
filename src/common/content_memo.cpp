// The memo switch and the rank registries of the content memo tables.
#include "common/content_memo.h"

#include <cstdlib>
#include <cstring>

#include <openssl/evp.h>

#include "support/failure.h"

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
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), out, &len, EVP_md5(), nullptr) != 1)
    throw InternalError("MD5 digest failed");
  return std::string(reinterpret_cast<const char*>(out), len);
}

Ranks ranks() { return Ranks{}; }

int rank(Ranks& registry, std::shared_ptr<const void> value) {
  for (size_t i = 0; i < registry.values.size(); ++i)
    if (registry.values[i].get() == value.get()) return static_cast<int>(i);
  registry.values.push_back(std::move(value));
  return static_cast<int>(registry.values.size() - 1);
}

}  // namespace zorv::Content_memo
