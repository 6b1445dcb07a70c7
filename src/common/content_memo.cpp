// The memo switch and the rank registries of the content memo tables.
#include "common/content_memo.h"

#include <cstdlib>
#include <cstring>

#include <openssl/md5.h>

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
  // The one-call digest of the library's MD5 itself: the general digest interface loads and
  // searches the library's providers on first use, which costs a millisecond, more than
  // digesting the whole Prelude.
  unsigned char out[MD5_DIGEST_LENGTH];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  MD5(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
#pragma GCC diagnostic pop
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

Ranks ranks() { return Ranks{}; }

int rank(Ranks& registry, std::shared_ptr<const void> value) {
  for (size_t i = 0; i < registry.values.size(); ++i)
    if (registry.values[i].get() == value.get()) return static_cast<int>(i);
  registry.values.push_back(std::move(value));
  return static_cast<int>(registry.values.size() - 1);
}

}  // namespace zorv::Content_memo
