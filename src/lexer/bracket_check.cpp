// Bracket check over the lexer's tokens (see bracket_check.h).
#include "lexer/bracket_check.h"

#include <optional>

namespace zorv::Bracket_check {

namespace {

const std::string* delim_text(const Token& t) {
  if (auto* d = std::get_if<TokenKind::Delim>(&t.kind.v)) return &d->text.str();
  return nullptr;
}

bool is_closer_text(const std::string& s) { return s == ")" || s == "]" || s == "}"; }

struct Open {
  std::string text;
  Token token;
  bool has_range = false;  // a ".." met while this "[" was innermost
};

class Checker {
 public:
  explicit Checker(const std::vector<Token>& tokens) : tokens_(tokens) {}

  std::vector<Diagnostic> run() {
    for (size_t k = 0; k < tokens_.size(); ++k) step(k);
    report_unclosed();
    return std::move(out_);
  }

 private:
  void step(size_t k) {
    const Token& t = tokens_[k];
    const std::string* d = delim_text(t);
    const bool newline = std::holds_alternative<TokenKind::Newline>(t.kind.v);
    const bool eof = std::holds_alternative<TokenKind::Eof>(t.kind.v);
    // A declaration starting at the margin cannot sit inside a bracket: report the outermost
    // one there, and forgive a stray closer on that same line (it most likely belongs to it).
    if (t.span.start.col == 0 && !newline && !eof && !(d && is_closer_text(*d)) &&
        !stack_.empty()) {
      const Open& o = stack_.front();
      out_.push_back(unclosed_margin(o.token, o.text, t.span.start.line));
      forgiven_line_ = t.span.start.line;
      stack_.clear();
    }
    if (eof) {
      report_unclosed();
      return;
    }
    if (auto* s = std::get_if<TokenKind::Sym>(&t.kind.v)) {
      if (s->text == ".." && !stack_.empty() && stack_.back().text == "[")
        stack_.back().has_range = true;
      return;
    }
    if (!d) return;
    if (*d == "(" || *d == "{") {
      stack_.push_back(Open{*d, t});
    } else if (*d == "[") {
      if (!stack_.empty() && stack_.back().text == "[" && stack_.back().has_range &&
          classify_lbrack(tokens_, k))
        stack_.pop_back();
      else
        stack_.push_back(Open{*d, t});
    } else if (is_closer_text(*d)) {
      close(t, *d);
    }
  }

  void close(const Token& t, const std::string& closer) {
    if (stack_.empty()) {
      if (!forgiven_close(t)) out_.push_back(unexpected_close(t, closer));
      return;
    }
    const Open& top = stack_.back();
    const bool fits = matching(top.text) == closer ||
                      (closer == ")" && top.text == "[" && top.has_range);  // [a .. b)
    if (!fits) out_.push_back(mismatched(t, top.text, closer));
    stack_.pop_back();
  }

  bool forgiven_close(const Token& t) const { return t.span.start.line == forgiven_line_; }

  void report_unclosed() {
    if (!stack_.empty()) out_.push_back(unclosed(stack_.front().token, stack_.front().text));
    stack_.clear();
  }

  const std::vector<Token>& tokens_;
  std::vector<Open> stack_;  // front is the outermost bracket
  int32_t forgiven_line_ = -1;
  std::vector<Diagnostic> out_;
};

}  // namespace

std::vector<Diagnostic> check(const std::vector<Token>& tokens) { return Checker(tokens).run(); }

std::string matching(std::string_view open) {
  if (open == "(") return ")";
  if (open == "[") return "]";
  if (open == "{") return "}";
  return "?";
}

Diagnostic unclosed(const Token& open_token, std::string_view open) {
  return Diagnostic::make("E0020", "unclosed_bracket", Severity::Error, open_token.span,
                          {{"open", std::string(open)}, {"close", matching(open)}});
}

Diagnostic unclosed_margin(const Token& open_token, std::string_view open, int32_t line) {
  return Diagnostic::make(
      "E0020", "unclosed_bracket_margin", Severity::Error, open_token.span,
      {{"open", std::string(open)}, {"close", matching(open)}, {"line", std::to_string(line)}});
}

Diagnostic unexpected_close(const Token& close_token, std::string_view close) {
  return Diagnostic::make("E0020", "unexpected_close", Severity::Error, close_token.span,
                          {{"close", std::string(close)}});
}

Diagnostic mismatched(const Token& close_token, std::string_view open, std::string_view close) {
  return Diagnostic::make(
      "E0020", "mismatched_bracket", Severity::Error, close_token.span,
      {{"open", std::string(open)}, {"close", std::string(close)}, {"expected", matching(open)}});
}

bool classify_lbrack(const std::vector<Token>& tokens, size_t k) {
  int depth = 1;
  bool seen = false;
  for (size_t m = k + 1; m < tokens.size(); ++m) {
    const Token& t = tokens[m];
    if (std::holds_alternative<TokenKind::Eof>(t.kind.v)) return true;
    const bool newline = std::holds_alternative<TokenKind::Newline>(t.kind.v);
    if (newline) continue;
    if (t.span.start.col == 0) return true;
    const std::string* d = delim_text(t);
    if (d && (*d == "(" || *d == "[" || *d == "{")) {
      ++depth;
      seen = true;
    } else if (d && (*d == ")" || *d == "}")) {
      if (depth == 1) return true;
      --depth;
      seen = true;
    } else if (d && *d == "]") {
      if (depth == 1) return !seen;
      --depth;
      seen = true;
    } else {
      seen = true;
    }
  }
  return true;
}

}  // namespace zorv::Bracket_check
