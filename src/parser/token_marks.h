// Token marks: one byte per token naming the few kinds and texts that the parser's scans of a
// whole token list ask about (where items end, what a trial needs ahead, the nesting cap).
// A program parse reads its tokens once into marks, so that each scan tests a byte rather
// than a kind and then a text.
#pragma once

#include <cstdint>
#include <vector>

#include "lexer/token.h"

namespace zorv::Parser {

enum class Mark : uint8_t {
  plain,    // a token no scan asks about: a literal, Eof, another keyword, symbol or operator
  newline,
  word,     // an Ident or an Upper: the memo tests it for a misspelt `then` or `else`
  // Keywords.
  kw_in,
  kw_let,
  kw_then,
  kw_else,
  kw_of,
  kw_the,
  // Symbols.
  sym_bar,         // `|`
  sym_colon,       // `:`
  sym_back_arrow,  // `<-`
  sym_fat_arrow,   // `=>`
  // Operators.
  op_equals,  // `=`
  op_dot,     // `.`
  // Delimiters, written or put in by layout.
  open_paren,
  open_bracket,
  open_brace,
  close_paren,
  close_bracket,
  close_brace,
  semicolon,
  comma,
  // The pieces of an interpolated string that open and close it.
  interp_start,
  interp_end,
};

// What one pass over a token list reads off it for the scans of a program parse: the mark of
// each token, and the facts the memo's look-aheads and the item ends table ask for.
struct Token_marks {
  std::vector<Mark> of_token;  // in token order
  // The indices, ascending, of the tokens a trial needs ahead (parse_memo.h): `=`, `:` or `|`;
  // `=` alone; `<-`; `=>`.
  std::vector<int> defines, equals, back_arrows, fat_arrows;
  // The indices, ascending, of the words that may be a misspelt `then` or `else`: the tokens a
  // keyword trial may replace.
  std::vector<int> near_then_or_else;
  bool has_the = false;  // the reserved word `the` occurs
  // The brace depth after the last token, and the lowest and highest depths met (a stray `}`
  // takes it below 0).
  int final_depth = 0, lowest_depth = 0, highest_depth = 0;

  static Token_marks of(const std::vector<Token>& tokens);
  Mark operator[](size_t k) const { return of_token[k]; }
  size_t size() const { return of_token.size(); }
};

}  // namespace zorv::Parser
