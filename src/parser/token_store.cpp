// The chunk size of the parser's token lists (see token_store.h).
#include "parser/token_store.h"

namespace zorv::Parser {

Chunk_settings& Chunk_settings::get() {
  static Chunk_settings s;
  return s;
}

}  // namespace zorv::Parser
