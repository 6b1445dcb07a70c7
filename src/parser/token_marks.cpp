// Token marks (see token_marks.h).
#include "parser/token_marks.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "common/suggest.h"
#include "support/variant_index.h"

namespace zorv::Parser {

namespace {

// Whether the word may be one edit away from the keyword (four letters): any such word keeps
// at least three of the keyword's letters. A cheap test before the distance itself.
bool near_keyword(std::string_view w, std::string_view kw) {
  if (w.size() < 3 || w.size() > 5) return false;
  int common = 0;
  bool used[8] = {};
  for (char c : w) {
    char l = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    for (size_t j = 0; j < kw.size(); ++j)
      if (!used[j] && kw[j] == l) {
        used[j] = true;
        ++common;
        break;
      }
  }
  return common >= 3 && Suggest::keyword_typo(w, kw);
}

// The ASCII letters of a word as a set of bits, `A` to `Z` read as `a` to `z`.
constexpr uint32_t letter_set(std::string_view w) {
  uint32_t set = 0;
  for (char c : w) {
    const char l = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    if (l >= 'a' && l <= 'z') set |= 1u << (l - 'a');
  }
  return set;
}

// Whether the word may be a misspelt `then` or `else` (near_then_or_else), and the cheap test
// before it. near_keyword keeps the words of three to five bytes with three of the keyword's
// letters; such a word holds three distinct letters of `then`, or two of `else` (whose `e`
// counts twice), which its letter set shows without the matching.
constexpr uint32_t then_letters = letter_set("then"), else_letters = letter_set("else");

// Whether the set holds at least two or three members: each step clears the lowest one (a
// count by std::popcount is a library call on a build for the baseline processor).
constexpr bool two_or_more(uint32_t set) { return (set & (set - 1)) != 0; }
constexpr bool three_or_more(uint32_t set) { return two_or_more(set & (set - 1)); }

bool may_be_near_then_or_else(std::string_view w) {
  if (w.size() < 3 || w.size() > 5) return false;
  const uint32_t letters = letter_set(w);
  return three_or_more(letters & then_letters) || two_or_more(letters & else_letters);
}

bool near_then_or_else(std::string_view w) {
  const uint32_t letters = letter_set(w);
  return (three_or_more(letters & then_letters) && near_keyword(w, "then")) ||
         (two_or_more(letters & else_letters) && near_keyword(w, "else"));
}

// The position of case K in the token kind's sum, which is its declared number.
template <typename K>
constexpr size_t case_of = variant_index<K, TokenKind::Sum>;

// The texts the marks name, interned once: a token's text is interned too, so each test
// compares two addresses.
struct Mark_texts {
  Token_text in{"in"}, let{"let"}, then{"then"}, else_{"else"}, of{"of"}, the{"the"};
  Token_text bar{"|"}, colon{":"}, back_arrow{"<-"}, fat_arrow{"=>"};
  Token_text equals{"="}, dot{"."};
  Token_text open_paren{"("}, open_bracket{"["}, open_brace{"{"}, close_paren{")"}, close_bracket{"]"},
      close_brace{"}"}, semicolon{";"}, comma{","};
};

Mark keyword_mark(const Mark_texts& x, const Token_text& t) {
  if (t == x.in) return Mark::kw_in;
  if (t == x.let) return Mark::kw_let;
  if (t == x.then) return Mark::kw_then;
  if (t == x.else_) return Mark::kw_else;
  if (t == x.of) return Mark::kw_of;
  if (t == x.the) return Mark::kw_the;
  return Mark::plain;
}

Mark symbol_mark(const Mark_texts& x, const Token_text& t) {
  if (t == x.bar) return Mark::sym_bar;
  if (t == x.colon) return Mark::sym_colon;
  if (t == x.back_arrow) return Mark::sym_back_arrow;
  if (t == x.fat_arrow) return Mark::sym_fat_arrow;
  return Mark::plain;
}

Mark delimiter_mark(const Mark_texts& x, const Token_text& t) {
  if (t == x.semicolon) return Mark::semicolon;
  if (t == x.open_paren) return Mark::open_paren;
  if (t == x.close_paren) return Mark::close_paren;
  if (t == x.open_brace) return Mark::open_brace;
  if (t == x.close_brace) return Mark::close_brace;
  if (t == x.comma) return Mark::comma;
  if (t == x.open_bracket) return Mark::open_bracket;
  if (t == x.close_bracket) return Mark::close_bracket;
  return Mark::plain;
}

}  // namespace

Token_marks Token_marks::of(const std::vector<Token>& tokens) {
  static const Mark_texts texts;
  Token_marks m;
  m.of_token.resize(tokens.size());
  // Whether a word may be a misspelt `then` or `else`, kept by the address of its interned
  // text: a program repeats a few thousand words, and a hit here costs less than the letter
  // test. A slot holds the last word that fell on it; another word there is tested afresh
  // (the answer depends on the text alone).
  struct Near_word {
    const std::string* text = nullptr;
    bool near = false;
  };
  // A slot for every eight tokens, up to 1,024: a short text clears a few slots only.
  const size_t near_slots = std::bit_ceil(std::clamp<size_t>(tokens.size() / 8, 16, 1024));
  std::vector<Near_word> near_words(near_slots);
  int depth = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const TokenKind::Sum& v = tokens[i].kind.v;
    const int at = static_cast<int>(i);
    Mark mark = Mark::plain;
    switch (v.index()) {
      case case_of<TokenKind::Newline>:
        mark = Mark::newline;
        break;
      case case_of<TokenKind::Ident>:
      case case_of<TokenKind::Upper>: {
        mark = Mark::word;
        const auto* id = std::get_if<TokenKind::Ident>(&v);
        const Token_text& word = id ? id->text : std::get_if<TokenKind::Upper>(&v)->text;
        const std::string* text = &word.str();
        Near_word& seen = near_words[(reinterpret_cast<uintptr_t>(text) / sizeof(std::string)) & (near_slots - 1)];
        if (seen.text != text)
          seen = {text, may_be_near_then_or_else(word.view()) && Parser::near_then_or_else(word.view())};
        if (seen.near) m.near_then_or_else.push_back(at);
        break;
      }
      case case_of<TokenKind::Kw>:
        mark = keyword_mark(texts, std::get_if<TokenKind::Kw>(&v)->text);
        if (mark == Mark::kw_the) m.has_the = true;
        break;
      case case_of<TokenKind::Sym>:
        mark = symbol_mark(texts, std::get_if<TokenKind::Sym>(&v)->text);
        if (mark == Mark::sym_colon || mark == Mark::sym_bar) m.defines.push_back(at);
        else if (mark == Mark::sym_back_arrow) m.back_arrows.push_back(at);
        else if (mark == Mark::sym_fat_arrow) m.fat_arrows.push_back(at);
        break;
      case case_of<TokenKind::Delim>:
        mark = delimiter_mark(texts, std::get_if<TokenKind::Delim>(&v)->text);
        if (mark == Mark::open_brace) m.highest_depth = std::max(m.highest_depth, ++depth);
        else if (mark == Mark::close_brace) m.lowest_depth = std::min(m.lowest_depth, --depth);
        break;
      case case_of<TokenKind::Op>: {
        const Token_text& t = std::get_if<TokenKind::Op>(&v)->text;
        if (t == texts.equals) {
          mark = Mark::op_equals;
          m.defines.push_back(at);
          m.equals.push_back(at);
        } else if (t == texts.dot) {
          mark = Mark::op_dot;
        }
        break;
      }
      case case_of<TokenKind::StrInterpStart>:
        mark = Mark::interp_start;
        break;
      case case_of<TokenKind::StrInterpEnd>:
        mark = Mark::interp_end;
        break;
      default:
        break;
    }
    m.of_token[i] = mark;
  }
  m.final_depth = depth;
  return m;
}

}  // namespace zorv::Parser
