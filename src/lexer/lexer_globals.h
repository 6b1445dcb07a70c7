// The lexer's process-wide state: the one-entry table cache and the token memo. Used from the
// one thread of the program, without locks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/content_memo.h"
#include "lexer/lex_state.h"

namespace zorv::Lexer {

// What the memo keeps of one lexing.
struct Stored {
  std::shared_ptr<const std::vector<Token>> tokens;
  std::vector<Diagnostic> diagnostics;
  std::shared_ptr<const std::vector<Span>> comments;
};

struct Globals {
  // The tables of the syntax definition used last, and its serial number.
  uint64_t tables_serial = 0;
  std::unique_ptr<LexTables> tables;
  // Memo of whole-text lexings, weighed by text length. A lexing weighs over a hundred
  // times its text, so the memo keeps a quarter of a megabyte of text a generation (some
  // 35 MB of tokens): the files an editor or a session lexes again, not a long program,
  // whose tokens would otherwise stay to the end of its compilation.
  static constexpr int64_t capacity = 256 * 1024;
  Content_memo::Table<std::shared_ptr<const Stored>> memo =
      Content_memo::create<std::shared_ptr<const Stored>>(capacity);
  // Serial numbers of the syntax definitions met, in order: a definition's rank in memo
  // keys is its position here.
  std::vector<uint64_t> syntax_ranks;
};

Globals& globals();

}  // namespace zorv::Lexer
