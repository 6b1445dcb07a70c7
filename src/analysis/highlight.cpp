// Lexical roles: the colour of a token from its kind alone, and the HTML highlighting of a
// source text built on them (the documentation's code blocks).
#include "analysis/analysis.h"
#include "lexer/lexer.h"
#include "support/overloaded.h"
#include "support/text.h"

namespace zorv::Analysis {

// There is no generic case, so a token kind added to the variant does not compile until it is
// given a role here. Newline and end of file get none.
std::optional<std::string_view> lexical_role(const TokenKind& kind) {
  using K = TokenKind;
  // Each lambda spells out its return type because std::visit needs the same type from all of
  // them, and nullopt and a string literal would deduce different ones.
  return std::visit(overloaded{
                        [](const K::Newline&) -> std::optional<std::string_view> { return std::nullopt; },
                        [](const K::Eof&) -> std::optional<std::string_view> { return std::nullopt; },
                        [](const K::Kw&) -> std::optional<std::string_view> { return "keyword"; },
                        [](const K::SpecKw&) -> std::optional<std::string_view> { return "keyword"; },
                        [](const K::Sym&) -> std::optional<std::string_view> { return "operator"; },
                        [](const K::Op&) -> std::optional<std::string_view> { return "operator"; },
                        [](const K::Delim&) -> std::optional<std::string_view> { return "punctuation"; },
                        [](const K::Int&) -> std::optional<std::string_view> { return "number"; },
                        [](const K::Float&) -> std::optional<std::string_view> { return "number"; },
                        [](const K::Char&) -> std::optional<std::string_view> { return "string"; },
                        [](const K::String&) -> std::optional<std::string_view> { return "string"; },
                        [](const K::StrInterpStart&) -> std::optional<std::string_view> { return "string"; },
                        [](const K::StrInterpMid&) -> std::optional<std::string_view> { return "string"; },
                        [](const K::StrInterpEnd&) -> std::optional<std::string_view> { return "string"; },
                        [](const K::Ident&) -> std::optional<std::string_view> { return "variable"; },
                        [](const K::Upper&) -> std::optional<std::string_view> { return "constructor"; },
                    },
                    kind.v);
}

std::string html_escape(std::string_view s) { return Text::html_escape(s); }

// Every byte of the source reaches the output exactly once and in order, escaped; the spans are
// only put around parts of it.
std::string highlight_html(const Syntax_def& syntax, std::string_view source) {
  LexResult lexed = Lexer::lex(syntax, "<doc>", source);
  const int64_t n = static_cast<int64_t>(source.size());
  std::string out;
  out.reserve(2 * source.size());
  // Everything before this offset has been written. It only moves forward and never passes n.
  int64_t cursor = 0;
  for (const Token& t : *lexed.tokens) {
    std::optional<std::string_view> role = lexical_role(t.kind);
    const int64_t s = t.span.start.offset, e = t.span.stop.offset;
    // A token that overlaps what is written, runs past the text or is empty stays in a gap.
    if (!role || s < cursor || e > n || e <= s) continue;
    // Writes the gap before the token, which holds spaces and whatever was skipped above. With the
    // cursor at 3 and a token at 5..8, bytes 3 to 4 go out plain, bytes 5 to 7 inside the span,
    // and the cursor becomes 8.
    Text::append_html_escaped(out, source.substr(static_cast<size_t>(cursor), static_cast<size_t>(s - cursor)));
    out += "<span class=\"t-";
    out += *role;
    out += "\">";
    Text::append_html_escaped(out, source.substr(static_cast<size_t>(s), static_cast<size_t>(e - s)));
    out += "</span>";
    cursor = e;
  }
  // The tail after the last span, or the whole source if no token got one. The cursor is at most
  // the size, so substr cannot throw.
  Text::append_html_escaped(out, source.substr(static_cast<size_t>(cursor)));
  return out;
}

}  // namespace zorv::Analysis
