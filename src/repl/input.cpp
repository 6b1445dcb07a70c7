// When an input is complete, and whether it is a declaration, an expression or nothing.
#include <algorithm>

#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "repl/repl.h"
#include "support/ascii.h"

namespace zorv::Repl {

namespace repl_input_detail {

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

const std::string* text_of(const Token& t, bool keyword) {
  if (keyword) {
    if (auto* k = std::get_if<TokenKind::Kw>(&t.kind.v)) return &k->text.str();
    return nullptr;
  }
  return nullptr;
}

bool ends_with_trigger(const Syntax_def& syntax, const std::string& text) {
  LexResult lexed = Lexer::lex(syntax, file_name, text);
  return ends_with_layout_trigger(syntax, *lexed.tokens);
}

bool inside_open_construct(const Syntax_def& syntax, const std::string& text) {
  LexResult lexed = Lexer::lex(syntax, file_name, text);
  return Lexer::ends_inside_open_construct(lexed.diagnostics);
}

// A line the session asked for continues the input: one typed at the margin would start a
// new declaration under the offside rule, so it is moved one column in. Lines inside an
// open string or comment are text and stay as typed.
bool starts_at_margin(std::string_view line) { return !line.empty() && line[0] != ' ' && line[0] != '\t'; }

void append_continuation(const Syntax_def& syntax, std::string& buffer, const std::string& line) {
  const bool shift = starts_at_margin(line) && !inside_open_construct(syntax, buffer);
  buffer += '\n';
  if (shift) buffer += ' ';
  buffer += line;
}

bool is_declaration(const Syntax_def& syntax, const std::string& text) {
  return classify_input(*Lexer::lex(syntax, file_name, text).tokens) == InputClass::Decl;
}

}  // namespace repl_input_detail

using namespace repl_input_detail;

bool is_keyword(const Token& token, std::string_view word) {
  const auto* k = std::get_if<TokenKind::Kw>(&token.kind.v);
  return k && k->text.str() == word;
}

bool starts_with_keyword(const std::vector<Token>& meaningful, std::string_view word) {
  return !meaningful.empty() && is_keyword(meaningful[0], word);
}

bool lone_let(const std::vector<Token>& meaningful) {
  if (!starts_with_keyword(meaningful, "let")) return false;
  return std::none_of(meaningful.begin(), meaningful.end(), [](const Token& t) { return is_keyword(t, "in"); });
}

std::vector<Token> meaningful_tokens(const std::vector<Token>& tokens) {
  std::vector<Token> out;
  for (const Token& t : tokens)
    if (!Layout::is_newline(t) && !Layout::is_eof(t)) out.push_back(t);
  return out;
}

bool ends_with_layout_trigger(const Syntax_def& syntax, const std::vector<Token>& tokens) {
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it)
    if (!Layout::is_newline(*it) && !Layout::is_eof(*it)) return Layout::is_layout_trigger(syntax.layout_triggers, *it);
  return false;
}

bool is_decl_keyword(std::string_view word) {
  static constexpr std::string_view words[] = {"data",   "type",     "newtype", "record",    "interface",
                                                "implementation", "module", "namespace", "mutual",
                                                "notation", "infix", "infixl", "infixr", "effect",
                                                "foreign", "import", "export", "once", "pub"};
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

bool has_toplevel_eq(const std::vector<Token>& meaningful) {
  int depth = 0;
  for (size_t i = 1; i < meaningful.size(); ++i) {
    const auto& v = meaningful[i].kind.v;
    if (auto* d = std::get_if<TokenKind::Delim>(&v)) {
      if (d->text == "(" || d->text == "[" || d->text == "{") ++depth;
      else if ((d->text == ")" || d->text == "]" || d->text == "}") && depth > 0) --depth;
    } else if (auto* op = std::get_if<TokenKind::Op>(&v); op && op->text == "=" && depth == 0) {
      return true;
    }
  }
  return false;
}

InputClass classify_input(const std::vector<Token>& tokens) {
  const std::vector<Token> m = meaningful_tokens(tokens);
  if (m.empty()) return InputClass::Empty;
  if (const std::string* kw = text_of(m[0], true))
    return is_decl_keyword(*kw) ? InputClass::Decl : InputClass::Expr;
  if (std::holds_alternative<TokenKind::Ident>(m[0].kind.v)) {
    if (m.size() > 1)
      if (auto* sym = std::get_if<TokenKind::Sym>(&m[1].kind.v); sym && sym->text == ":") return InputClass::Decl;
    return has_toplevel_eq(m) ? InputClass::Decl : InputClass::Expr;
  }
  return InputClass::Expr;
}

bool typed_spec_block(const Syntax_def& syntax, const std::vector<Token>& tokens) {
  const std::vector<Token> laid = Layout::apply(syntax, tokens, true);
  return std::any_of(laid.begin(), laid.end(),
                     [](const Token& t) { return std::holds_alternative<TokenKind::SpecKw>(t.kind.v); });
}

bool needs_continuation(const Syntax_def& syntax, const std::string& text) {
  LexResult lexed = Lexer::lex(syntax, file_name, text);
  if (!lexed.diagnostics.empty()) return Lexer::ends_inside_open_construct(lexed.diagnostics);
  const std::vector<Token> meaningful = meaningful_tokens(*lexed.tokens);
  if (meaningful.empty()) return false;
  if (lone_let(meaningful) && !ends_with_layout_trigger(syntax, *lexed.tokens)) return false;
  auto parsed = Parser::parse_program(Layout::apply(syntax, *lexed.tokens, true), ParseOptions{}, false, false);
  return std::any_of(parsed.second.begin(), parsed.second.end(), [](const Diagnostic& d) { return d.at_eof; });
}

std::string read_continuation(const Syntax_def& syntax, const Line_reader& read_line, std::string buffer) {
  // The block's first line tells how it is typed: at the margin, every line of the block at
  // the margin is moved in with it (the block stays one input); indented, the lines stay as
  // typed and one back at the margin starts a new declaration, as in a file.
  std::optional<bool> at_margin;
  for (;;) {
    std::optional<std::string> line = read_line(continuation_prompt);
    if (!line || blank(*line)) return buffer;
    if (!at_margin) at_margin = starts_at_margin(*line);
    if (*at_margin) {
      append_continuation(syntax, buffer, *line);
    } else {
      buffer += '\n';
      buffer += *line;
    }
  }
}

std::optional<std::string> read_input(const Line_reader& read_line, const Syntax_def& syntax,
                                      const Line_waiting& indented_ahead) {
  std::optional<std::string> first = read_line(prompt);
  if (!first) return std::nullopt;
  std::string buffer = std::move(*first);
  const bool command = Ascii::trim(buffer).starts_with(":");  // a command is one line
  if (ends_with_trigger(syntax, buffer)) return read_continuation(syntax, read_line, std::move(buffer));
  for (;;) {
    const bool unfinished = needs_continuation(syntax, buffer);
    // A complete declaration goes on with an indented line already typed, pasted or piped
    // after it (a `where` under its equation), which would otherwise arrive on its own once
    // the declaration is compiled. After an expression such a line may be a program's input.
    if (!unfinished && (command || !indented_ahead || !is_declaration(syntax, buffer) || !indented_ahead()))
      return buffer;
    std::optional<std::string> line = read_line(continuation_prompt);
    if (!line || blank(*line)) return buffer;
    append_continuation(syntax, buffer, *line);
    if (ends_with_trigger(syntax, buffer)) return read_continuation(syntax, read_line, std::move(buffer));
  }
}

}  // namespace zorv::Repl
