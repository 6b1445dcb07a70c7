// The analysis' shared services: the private-comment test, the bare parse of a possibly
// incomplete text, and the JSON string escaping of every answer the analysis writes.
#include "analysis/analysis.h"

#include <algorithm>

#include "parser/grammar.h"

namespace zorv::Analysis {

Span empty_span() {
  Span s;
  s.file = Sym("");
  return s;
}

bool is_private_comment(std::string_view text, const Span& span) {
  const int64_t n = static_cast<int64_t>(text.size());
  const int64_t s = std::max<int64_t>(span.start.offset, 0);
  const int64_t e = std::min<int64_t>(n, span.stop.offset);
  if (s >= e) return false;
  int64_t i = s;
  if (e - s >= 2 && text[static_cast<size_t>(s)] == '{' && text[static_cast<size_t>(s + 1)] == '-') {
    i = s + 2;  // block comment: the mark follows brace and dash at once
  } else {
    while (i < e && text[static_cast<size_t>(i)] == '-') ++i;
  }
  return i < e && text[static_cast<size_t>(i)] == '!';
}

SurfaceProgram parse_as_program(std::vector<Token> tokens) {
  auto parsed = Parser::parse_decls(std::move(tokens), Parser::default_options());
  SurfaceProgram p;
  p.decls = std::move(parsed.first);
  p.entry = Surface::mk_expr(Surface::EKeyword{"", {}}, empty_span());
  return p;
}

std::string json_escape(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    const unsigned char b = static_cast<unsigned char>(c);
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 32) {
          out += "\\u00";
          out += hex[b >> 4];
          out += hex[b & 15];
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace zorv::Analysis
