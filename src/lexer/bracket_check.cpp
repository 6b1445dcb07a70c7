// Bracket check over the lexer's tokens (see bracket_check.h).
#include "lexer/bracket_check.h"

#include <optional>

namespace zorv::Bracket_check {

namespace {

// Walks the token list once with a stack of the brackets still open, and turns those that do not
// pair up into diagnostics. `check` builds a Checker for a single run: `step` pushes openers,
// hands closers to `close`, and takes a token at the left margin as proof that whatever is still
// open was never closed. Half-open ranges are the exception to strict pairing: a stack entry
// remembers a `..` met directly inside its `[`, so that `[a .. b)` is accepted, and
// `classify_lbrack` looks ahead to decide what a second `[` means.
const std::string* delim_text(const Token& t) {
  if (auto* d = std::get_if<TokenKind::Delim>(&t.kind.v)) return &d->text.str();
  return nullptr;
}

// The texts the check compares every token with, interned once per check so that each
// comparison is one of addresses (token texts are interned).
struct Texts {
  Token_text paren_open{"("}, paren_close{")"}, bracket_open{"["}, bracket_close{"]"}, brace_open{"{"},
      brace_close{"}"}, range{".."};
};

struct Open {
  Token_text text;
  size_t at;               // the bracket's index among the tokens
  bool has_range = false;  // a ".." met while this "[" was innermost
};

class Checker {
 public:
  explicit Checker(const std::vector<Token>& tokens) : tokens_(tokens) {}

  std::vector<Diagnostic> run() {
    for (size_t k = 0; k < tokens_.size(); ++k) step(k);
    // Needed for a token list without an Eof; after an Eof the stack is already empty and this
    // adds nothing.
    report_unclosed();
    return std::move(out_);
  }

 private:
  bool is_closer(const Token_text& d) const {
    return d == texts_.paren_close || d == texts_.bracket_close || d == texts_.brace_close;
  }

  const Token_text& closer_of(const Token_text& open) const {
    return open == texts_.paren_open ? texts_.paren_close
           : open == texts_.bracket_open ? texts_.bracket_close
                                         : texts_.brace_close;
  }

  void step(size_t k) {
    const Token& t = tokens_[k];
    const auto* delim = std::get_if<TokenKind::Delim>(&t.kind.v);
    const bool newline = std::holds_alternative<TokenKind::Newline>(t.kind.v);
    const bool eof = std::holds_alternative<TokenKind::Eof>(t.kind.v);
    // A declaration starting at the margin cannot sit inside a bracket: report the outermost
    // one there, and forgive a stray closer on that same line (it most likely belongs to it).
    if (t.span.start.col == 0 && !newline && !eof && !(delim && is_closer(delim->text)) && !stack_.empty()) {
      // With `f = (a` on one line and `g = b)` on the next, `g` causes the report of the `(`, and
      // the `)` then finds an empty stack and is forgiven. The token itself is still handled
      // below, so an opener at the margin starts a fresh stack.
      const Open& o = stack_.front();
      out_.push_back(unclosed_margin(tokens_[o.at], o.text, t.span.start.line));
      forgiven_line_ = t.span.start.line;
      stack_.clear();
    }
    if (eof) {
      report_unclosed();
      return;
    }
    if (auto* s = std::get_if<TokenKind::Sym>(&t.kind.v)) {
      // Marks the innermost bracket only: in `[(a .. b)]` the top is the `(`, so the `[` does not
      // become a range.
      if (s->text == texts_.range && !stack_.empty() && stack_.back().text == texts_.bracket_open)
        stack_.back().has_range = true;
      return;
    }
    if (!delim) return;
    const Token_text& d = delim->text;
    if (d == texts_.paren_open || d == texts_.brace_open) {
      stack_.push_back(Open{d, k});
    } else if (d == texts_.bracket_open) {
      // In `[a .. b[` the second `[` ends the range, so the first is popped and nothing is pushed.
      // In `[a .. f [x]]` the look-ahead meets the inner bracket's own `]`, and it is pushed as
      // usual.
      if (!stack_.empty() && stack_.back().text == texts_.bracket_open && stack_.back().has_range &&
          classify_lbrack(tokens_, k))
        stack_.pop_back();
      else
        stack_.push_back(Open{d, k});
    } else if (is_closer(d)) {
      close(t, d);
    }
  }

  void close(const Token& t, const Token_text& closer) {
    if (stack_.empty()) {
      if (!forgiven_close(t)) out_.push_back(unexpected_close(t, closer));
      return;
    }
    const Open& top = stack_.back();
    const bool fits = closer_of(top.text) == closer ||
                      (closer == texts_.paren_close && top.text == texts_.bracket_open && top.has_range);  // [a .. b)
    // A wrong closer still pops, so `(a]` gives one report and the brackets around it go on
    // pairing.
    if (!fits) out_.push_back(mismatched(t, top.text, closer));
    stack_.pop_back();
  }

  bool forgiven_close(const Token& t) const { return t.span.start.line == forgiven_line_; }

  void report_unclosed() {
    // One report for the outermost bracket stands for everything nested in it.
    if (!stack_.empty()) out_.push_back(unclosed(tokens_[stack_.front().at], stack_.front().text));
    stack_.clear();
  }

  const std::vector<Token>& tokens_;
  const Texts texts_;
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

// Placed at the closer, where the unclosed reports point at the opener.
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
    // The same margin rule as in `step`: the search for a matching `]` must not run into the next
    // declaration.
    if (t.span.start.col == 0) return true;
    const std::string* d = delim_text(t);
    if (d && (*d == "(" || *d == "[" || *d == "{")) {
      ++depth;
      seen = true;
    } else if (d && (*d == ")" || *d == "}")) {
      // This closer belongs to a bracket further out, as in `([a .. b[)`, so the `[` has no
      // partner of its own.
      if (depth == 1) return true;
      --depth;
      seen = true;
    } else if (d && *d == "]") {
      // An empty `[]` counts as closing the range, its `]` being left for an outer bracket, as in
      // `[[a .. b[]`; with any token between, the pair is a bracket of its own.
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
