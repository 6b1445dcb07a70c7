// The reporting operations every grammar rule shares: expecting a token, incomplete
// constructs, the slots that describe the token found, false-friend keys, the end-of-input
// mark, recovery placeholders, fixed refusals and the conversion of numeric lexemes.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "errors/false_friends.h"
#include "parser/parse_util.h"
#include "support/overloaded.h"

namespace zorv::Parser {

// std::to_chars writes no terminating null, so the string is cut at r.ptr. 32 bytes hold the
// longest 64-bit value, 20 characters with its minus sign, which is why r.ec is not tested.
std::string dec(long long v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The newest report becomes the head of the list, so a reader who wants the order of reporting
// must reverse it, as the program entry does with to_vector_reversed.
void push_diag(ParserState& st, Diagnostic d) { st.diags = st.diags.push(std::move(d)); }

void report(ParserState& st, std::string code, std::string key, const Span& span, Slots slots) {
  push_diag(st, Diagnostic::make(std::move(code), std::move(key), Severity::Error, span, std::move(slots)));
}

std::string token_tag(const TokenKind& kind) {
  using K = TokenKind;
  // There is no catch-all case: a token kind added to the variant needs its own tag here, or the
  // visit does not compile. Several kinds share one tag, so Int and Float both give "number".
  return std::visit(overloaded{
                        [](const K::Newline&) { return "newline"; },
                        [](const K::Eof&) { return "eof"; },
                        [](const K::Kw&) { return "keyword"; },
                        [](const K::SpecKw&) { return "keyword"; },
                        [](const K::Sym&) { return "symbol"; },
                        [](const K::Delim&) { return "delim"; },
                        [](const K::Op&) { return "operator"; },
                        [](const K::Int&) { return "number"; },
                        [](const K::Float&) { return "number"; },
                        [](const K::Char&) { return "char"; },
                        [](const K::String&) { return "string"; },
                        [](const K::StrInterpStart&) { return "string"; },
                        [](const K::StrInterpMid&) { return "string"; },
                        [](const K::StrInterpEnd&) { return "string"; },
                        [](const K::Ident&) { return "name"; },
                        [](const K::Upper&) { return "name"; },
                    },
                    kind.v);
}

// The text is empty for kinds that carry no word to show: newlines, the end of input and
// characters. ff_variant relies on this, since it looks up only a value that is not empty.
std::string token_value(const TokenKind& kind) {
  using K = TokenKind;
  return std::visit(overloaded{
                        [](const K::Newline&) { return std::string(); },
                        [](const K::Eof&) { return std::string(); },
                        [](const K::Kw& k) { return k.text.str(); },
                        [](const K::SpecKw& k) { return SpecWord::text(k.word); },
                        [](const K::Sym& k) { return k.text.str(); },
                        [](const K::Delim& k) { return k.text.str(); },
                        [](const K::Op& k) { return k.text.str(); },
                        [](const K::Int& k) { return k.text.str(); },
                        [](const K::Float& k) { return k.text.str(); },
                        [](const K::Char&) { return std::string(); },
                        [](const K::String& k) { return k.text.str(); },
                        [](const K::StrInterpStart& k) { return k.text.str(); },
                        [](const K::StrInterpMid& k) { return k.text.str(); },
                        [](const K::StrInterpEnd& k) { return k.text.str(); },
                        [](const K::Ident& k) { return k.text.str(); },
                        [](const K::Upper& k) { return k.text.str(); },
                    },
                    kind.v);
}

std::string pp_kind(const TokenKind& kind) { return Token::show_kind(kind); }

// The kind is described three ways: printed for the reader, as a coarse tag, and as its bare text.
// "expected" comes first and is left out altogether when the caller has none.
Slots slots_got(const TokenKind& kind, std::optional<std::string_view> expected) {
  Slots s;
  if (expected) s.emplace_back("expected", std::string(*expected));
  s.emplace_back("got", pp_kind(kind));
  s.emplace_back("got_kind", token_tag(kind));
  s.emplace_back("got_value", token_value(kind));
  return s;
}

// The text found, not the token wanted, picks the key: if False_friends knows the word, its
// variant replaces default_key. A missing or empty "got_value", as at the end of a definition,
// keeps the default.
std::string ff_variant(const Slots& slots, std::string_view default_key) {
  std::optional<std::string> v = Diagnostic::slot(slots, "got_value");
  if (v && !v->empty())
    if (auto key = False_friends::variant_of(*v)) return *key;
  return std::string(default_key);
}

namespace {

// The token found stands for the end of a definition: a made-up token (its span starts on
// line 0), or the Eof of a fence lowered below the end of the input.
bool found_window_end(const ParserState* st, const Token& got) {
  // With 10 tokens, an Eof met under a fence of 6 is the end of a definition, while under a fence
  // of 10 it is the real end of the input. Without a state the two cannot be told apart, and the
  // Eof is taken as real.
  if (is_eof(got)) return st && st->fence < static_cast<int>(st->tokens.size());
  return got.span.start.line == 0;
}

Slots found_slots(const ParserState* st, const Token& t, std::optional<std::string_view> expected) {
  if (!found_window_end(st, t)) return slots_got(t.kind, expected);
  // The same slot names as in slots_got, so message templates work for both. The empty value keeps
  // ff_variant from finding a word here.
  Slots s;
  if (expected) s.emplace_back("expected", std::string(*expected));
  s.emplace_back("got", "the end of the definition");
  s.emplace_back("got_kind", "eob");
  s.emplace_back("got_value", "");
  return s;
}

}  // namespace

Slots slots_found(const ParserState& st, const Token& t, std::optional<std::string_view> expected) {
  return found_slots(&st, t, expected);
}

// Chooses where a missing token is reported. An Eof or a made-up token has no useful place in the
// text, so the report moves back to prev, unless prev is null or itself an Eof; then got's own
// span has to serve. The slots carry no "expected": expect_impl puts it in front when it has one.
std::pair<Span, Slots> missing_token(const ParserState* st, const Token* prev, const Token& got) {
  bool got_eof = is_eof(got);
  bool fabricated = !got_eof && got.span.start.line == 0;
  Span span = (fabricated || got_eof) && prev && !is_eof(*prev) ? prev->span : got.span;
  return {span, found_slots(st, got, std::nullopt)};
}

// Marks d only when nothing but newlines lies between the position and the end of the input. From
// newline, newline, Eof the report is marked; from newline, `)`, Eof it comes back unchanged.
Diagnostic note_if_at_eof(const ParserState& st, Diagnostic d) {
  int n = static_cast<int>(st.tokens.size());
  // A lowered fence means that a segment ended, not the input, so more text at the end would not
  // help.
  if (st.fence < n) return d;
  for (int k = st.pos; k < n; ++k) {
    const Token& t = st.tokens[static_cast<size_t>(k)];
    if (is_eof(t)) break;
    if (!is_newline(t)) return d;
  }
  return Diagnostic::with_at_eof(std::move(d));
}

namespace {

Result<Token, Diagnostic> expect_impl(ParserState& st, const TokenKind& kind, std::optional<std::string_view> expected,
                                      std::string_view key) {
  // Kept from before the newlines are skipped, because the report looks back from here for its
  // previous token. On failure the position stays after those newlines, with the token found still
  // unread.
  const int at = st.pos;
  skip_newlines(st);
  Token got = peek(st);
  if (got.kind == kind) {
    advance(st);
    return got;
  }
  // The token before the position met, copied: the report may outlive a swapped token.
  // Skipping the newlines changes no token, so it is read only when the report is made.
  const Token* before = token_before(st, at);
  const std::optional<Token> prev = before ? std::optional<Token>(*before) : std::nullopt;
  auto [span, slots] = missing_token(&st, prev ? &*prev : nullptr, got);
  std::string k(key);
  if (expected) {
    slots.insert(slots.begin(), {"expected", std::string(*expected)});
    // Only a caller that names what it expected gets a false-friend key; expect_kind_ctx passes no
    // expectation and keeps its own key.
    k = ff_variant(slots, key);
  }
  Diagnostic d = note_if_at_eof(st, Diagnostic::make("E0020", k, Severity::Error, span, std::move(slots)));
  // A written `)` or `]` where the other one closes: the bracket check reports the mismatch.
  const bool other_closer = (kind == k_delim(")") && is_delim(got, "]")) || (kind == k_delim("]") && is_delim(got, ")"));
  if (!other_closer) push_diag(st, d);
  // The error is returned even when it was not pushed, so the caller still learns that the token
  // is missing.
  return Err(std::move(d));
}

}  // namespace

Result<Token, Diagnostic> expect_kind(ParserState& st, const TokenKind& kind, std::string_view expected) {
  return expect_impl(st, kind, expected, "expected_token");
}

Result<Token, Diagnostic> expect_kind_ctx(ParserState& st, const TokenKind& kind, std::string_view key) {
  return expect_impl(st, kind, std::nullopt, key);
}

Result<Token, Diagnostic> expect_arrow(ParserState& st, bool accept_fat, std::string_view key) {
  if (accept_fat && is_sym(peek(st), "=>")) {
    Token t = peek(st);
    advance(st);
    return t;
  }
  // Built on the first call and reused by later ones.
  static const TokenKind arrow = k_sym("->");
  return expect_kind_ctx(st, arrow, key);
}

// Reads the token found without consuming it. Only the span of missing_token is used; the slots
// are the caller's own.
Span report_incomplete(ParserState& st, std::string_view key, const Token* prev, Slots slots) {
  Token got = peek(st);
  Span span = missing_token(&st, prev, got).first;
  push_diag(st, note_if_at_eof(st, Diagnostic::make("E0021", std::string(key), Severity::Error, span, std::move(slots))));
  return span;
}

// An ordinary literal 0, so the tree stays complete after an error. It must go with a report,
// since nothing in the node marks it as made up.
SurfaceExpr recovery_placeholder(const Span& span) {
  return Surface::mk_expr(Surface::ELit{Surface::LInt{Big_int(0)}}, span);
}

SurfaceType recovery_ty(const Span& span) { return Surface::mk_type(Surface::TCon{"_"}, span); }

// Searches every report held so far, so refuse_reserved_name adds nothing for a second use, even
// at another span.
bool the_refused(const ParserState& st) {
  for (const Diagnostic& d : st.diags)
    if (d.key == "the_is_reserved") return true;
  return false;
}

void refuse_reserved_name(ParserState& st, const Span& span) {
  if (!the_refused(st)) report(st, "E0099", "the_is_reserved", span);
}

void refuse_let_without_in(ParserState& st, const Token& tok, bool before_expr) {
  report(st, "E0020", before_expr ? "let_without_in_before_expr" : "let_without_in", tok.span);
}

// Turns an earlier let_without_in report at exactly this span into the more precise key, instead
// of adding a second report for the same `let`. The list is rebuilt in its old order, and only if
// something changed.
void redire_let_before_expr(ParserState& st, const Span& span) {
  std::vector<Diagnostic> all = st.diags.to_vector();
  bool changed = false;
  for (Diagnostic& d : all)
    if (d.key == "let_without_in" && d.primary.span == span) {
      d = Diagnostic::make("E0020", "let_without_in_before_expr", Severity::Error, span, {});
      changed = true;
    }
  if (changed) st.diags = Splice_list<Diagnostic>::from_vector(all);
}

void emit_invalid_number(ParserState& st, const Span& span, std::string_view lexeme) {
  report(st, "E0001", "invalid_number", span, {{"literal", std::string(lexeme)}});
}

namespace {
// Drops every underscore wherever it stands: `1_000` becomes `1000`.
std::string without_underscores(std::string_view lexeme) {
  std::string s;
  for (char c : lexeme)
    if (c != '_') s += c;
  return s;
}
}  // namespace

Big_int int_of_lexeme(ParserState& st, const Span& span, std::string_view lexeme) {
  // Most lexemes have no `_`: they are read as they stand, without a copy.
  std::optional<Big_int> v = lexeme.find('_') == std::string_view::npos ? Big_int::parse(lexeme)
                                                                        : Big_int::parse(without_underscores(lexeme));
  if (v) return std::move(*v);
  // The report shows the lexeme as written, underscores included, and the value 0 lets parsing go
  // on.
  emit_invalid_number(st, span, lexeme);
  return Big_int(0);
}

double float_of_lexeme(ParserState& st, const Span& span, std::string_view lexeme) {
  std::string s = without_underscores(lexeme);
  double v = 0.0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up: `1.5x` stops at the `x` and is invalid, as is a lexeme made of
  // underscores alone.
  if (!s.empty() && r.ptr == s.data() + s.size()) {
    if (r.ec == std::errc()) return v;
    // A well-formed literal beyond the range of doubles reads as infinity or zero.
    if (r.ec == std::errc::result_out_of_range) {
      // from_chars leaves v unchanged when out of range, so the sign of the exponent decides:
      // `1e-999` gives 0.0 and `1e999` gives HUGE_VAL. Neither is reported.
      size_t e = s.find_first_of("eE");
      bool tiny = e != std::string::npos && e + 1 < s.size() && s[e + 1] == '-';
      return tiny ? 0.0 : HUGE_VAL;
    }
  }
  emit_invalid_number(st, span, lexeme);
  return 0.0;
}

}  // namespace zorv::Parser
