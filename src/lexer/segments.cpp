// Declaration segments (see segments.h).
#include "lexer/segments.h"

#include <string_view>

namespace zorv::Segments {

namespace {

bool is_newline(const Token& t) { return std::holds_alternative<TokenKind::Newline>(t.kind.v); }

bool is_upper(const Token& t, const std::string** text) {
  auto* u = std::get_if<TokenKind::Upper>(&t.kind.v);
  if (u) *text = &u->text.str();
  return u != nullptr;
}

bool is_sym(const Token& t, std::string_view s) {
  auto* k = std::get_if<TokenKind::Sym>(&t.kind.v);
  return k && k->text == s;
}

bool is_op(const Token& t, std::string_view s) {
  auto* k = std::get_if<TokenKind::Op>(&t.kind.v);
  return k && k->text == s;
}

// Index of the first non-Newline token of the segment, or -1.
int first_code(const std::vector<Token>& tokens, const Segment& s) {
  for (int k = s.first; k <= s.last; ++k)
    if (!is_newline(tokens[k])) return k;
  return -1;
}

// `Name :` on one line and `Name =` on the next: a capitalised name's signature and definition.
bool alias_pair(const std::vector<Token>& tokens, const Segment& a, const Segment& b) {
  const int ka = first_code(tokens, a);
  const int kb = first_code(tokens, b);
  if (ka < 0 || kb < 0 || ka + 1 > a.last || kb + 1 > b.last) return false;
  const std::string* na = nullptr;
  const std::string* nb = nullptr;
  return is_upper(tokens[ka], &na) && is_sym(tokens[ka + 1], ":") && is_upper(tokens[kb], &nb) &&
         is_op(tokens[kb + 1], "=") && *na == *nb;
}

bool modifier_only(const std::vector<Token>& tokens, const Segment& s) {
  bool any = false;
  for (int k = s.first; k <= s.last; ++k) {
    if (is_newline(tokens[k])) continue;
    if (!is_modifier_word(tokens[k].kind)) return false;
    any = true;
  }
  return any;
}

}  // namespace

bool is_modifier_word(const TokenKind& kind) {
  // Token texts compared in line (a std::string against a literal would measure the literal).
  if (auto* k = std::get_if<TokenKind::Kw>(&kind.v)) {
    const Token_text& w = k->text;
    return w == "export" || w == "once" || w == "private" || w == "public" || w == "pub";
  }
  if (auto* i = std::get_if<TokenKind::Ident>(&kind.v)) {
    const Token_text& w = i->text;
    return w == "export" || w == "given" || w == "private" || w == "public" || w == "pub" ||
           w == "exercise";
  }
  return false;
}

namespace {

// opens_segment, in line in the cut below, which asks it of every token.
[[gnu::always_inline]] inline bool opens_at(const Token& token) {
  if (token.span.start.col != 0) return false;
  const auto& v = token.kind.v;
  if (std::holds_alternative<TokenKind::Newline>(v) || std::holds_alternative<TokenKind::Eof>(v))
    return false;
  if (auto* k = std::get_if<TokenKind::Kw>(&v)) return k->text != "where";
  if (auto* d = std::get_if<TokenKind::Delim>(&v)) return d->text != ";" && d->text != "}";
  return true;
}

}  // namespace

bool opens_segment(const Token& token) { return opens_at(token); }

std::vector<Segment> of_tokens(const std::vector<Token>& tokens) {
  int n = static_cast<int>(tokens.size());
  if (n > 0 && std::holds_alternative<TokenKind::Eof>(tokens.back().kind.v)) --n;
  std::vector<Segment> out;
  if (n <= 0) return out;
  // The lines at the margin cut the tokens; a cut closes a segment, which is joined at once
  // to the one before when the two are a capitalised name's signature and definition
  // (`held`, the segment being joined so), and then to the last one given out when that
  // holds only modifier words (a run of them joins the first segment after it).
  bool pending = false;
  auto give = [&](const Segment& s) {
    if (pending) out.back().last = s.last;
    else out.push_back(s);
    pending = modifier_only(tokens, out.back());
  };
  Segment held{0, -1};
  bool holding = false;
  auto close = [&](const Segment& s) {
    if (holding && alias_pair(tokens, held, s)) {
      held.last = s.last;
      return;
    }
    if (holding) give(held);
    held = s;
    holding = true;
  };
  int start = 0;
  for (int k = 1; k < n; ++k) {
    // The braces of an empty block carry their trigger's span, which starts before the token
    // they follow: they are no line at the margin, even when the trigger is.
    if (opens_at(tokens[k]) && !(tokens[k].span.start.offset < tokens[k - 1].span.stop.offset)) {
      close(Segment{start, k - 1});
      start = k;
    }
  }
  close(Segment{start, n - 1});
  give(held);
  return out;
}

}  // namespace zorv::Segments
