// The offside rule over a token list (see layout.h).
#include "lexer/layout.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace zorv::Layout {

namespace {

const std::string* text_of_delim(const Token& t) {
  if (auto* d = std::get_if<TokenKind::Delim>(&t.kind.v)) return &d->text.str();
  return nullptr;
}

bool is_delim(const Token& t, std::string_view text) {
  const std::string* s = text_of_delim(t);
  return s && *s == text;
}

bool is_kw(const Token& t, std::string_view text) {
  auto* k = std::get_if<TokenKind::Kw>(&t.kind.v);
  return k && k->text == text;
}

bool is_sym(const Token& t, std::string_view text) {
  auto* s = std::get_if<TokenKind::Sym>(&t.kind.v);
  return s && s->text == text;
}

bool is_op(const Token& t, std::string_view text) {
  auto* o = std::get_if<TokenKind::Op>(&t.kind.v);
  return o && o->text == text;
}

int col_of(const Token& t) { return t.span.start.col; }

// The texts the pass looks for in every token, interned once: a token's text is interned too,
// so each test is a comparison of two addresses.
struct Pass_texts {
  Token_text paren_open{"("}, bracket_open{"["}, paren_close{")"}, bracket_close{"]"}, case_kw{"case"};
  Token_text budget{"budget"}, test{"test"}, variant{"variant"}, oracle{"oracle"};
};
const Pass_texts& pass_texts() {
  static const Pass_texts texts;
  return texts;
}

// An opening "(" or "[", a closing ")" or "]", or neither.
enum class Bracket { none, open, close };
Bracket bracket_of(const Token& t, const Pass_texts& texts) {
  const auto* d = std::get_if<TokenKind::Delim>(&t.kind.v);
  if (!d) return Bracket::none;
  if (d->text == texts.paren_open || d->text == texts.bracket_open) return Bracket::open;
  if (d->text == texts.paren_close || d->text == texts.bracket_close) return Bracket::close;
  return Bracket::none;
}

// Every word `contextualise` marks besides the section names (may_hold_spec_word searches them).
constexpr std::array<std::string_view, 4> kContextual_words = {"budget", "test", "variant", "oracle"};

// The lexer's tokens as the pass reads them: the input, but for the few tokens that
// contextualisation gave a spec kind, kept aside (a working copy of the whole array would
// add a third to the front end's peak memory). References stay valid as tokens change.
class Layout_tokens {
 public:
  explicit Layout_tokens(const std::vector<Token>& in) : in_(in), changed_(in.size(), 0) {}
  const Token& operator[](size_t k) const { return changed_[k] ? changes_.find(k)->second : in_[k]; }
  size_t size() const { return in_.size(); }
  // The input's tokens from `from` to `to`, when contextualisation changed none of them.
  const Token* unchanged_run(size_t from, size_t to) const {
    for (size_t k = from; k < to; ++k)
      if (changed_[k]) return nullptr;
    return in_.data() + from;
  }
  void set_kind(size_t k, TokenKind kind) {
    auto [it, fresh] = changes_.try_emplace(k, in_[k]);
    (void)fresh;
    it->second.kind = std::move(kind);
    changed_[k] = 1;
  }

 private:
  const std::vector<Token>& in_;
  std::vector<uint8_t> changed_;  // bytes, not bits: read at every token
  std::unordered_map<size_t, Token> changes_;  // only looked up, never iterated
};

// The state of one call: the tokens (contextualisation changes some ahead of the cursor),
// the output, the block stack and the bracket depth.
class Pass {
 public:
  Pass(const Syntax_def& syntax, const std::vector<Token>& tokens, bool spec,
       const std::vector<Span>& spans)
      : syntax_(syntax), texts_(pass_texts()), arr_(tokens), n_(arr_.size()), spec_(spec) {
    triggers_.assign(syntax.layout_triggers.begin(), syntax.layout_triggers.end());
    for (const SpecSection& s : syntax.spec_sections) section_names_.emplace_back(s.name);
    for (const Span& s : spans)
      for (int32_t l = s.start.line; l <= s.stop.line; ++l) comment_lines_.insert(l);
  }

  std::vector<Token> run() {
    size_t i = 0;
    out_.reserve(n_ + n_ / 4);
    contextualise(0);
    // Contextualisation only rewrites tokens ahead of i, and the array never grows, so
    // references to the current token stay valid.
    while (i < n_) {
      const Token& t = arr_[i];
      const Bracket bracket = bracket_of(t, texts_);
      if (is_trigger(i)) {
        i = trigger(i);
      } else if (bracket == Bracket::open) {
        ++depth_;
        emit_real(t);
        ++i;
      } else if (bracket == Bracket::close) {
        if (depth_ > 0) {
          while (!stack_.empty() && stack_.back().bracket_depth > depth_ - 1) {
            stack_.pop_back();
            emit(virtual_close(last_real_, t));
          }
        }
        --depth_;
        emit_real(t);
        ++i;
      } else if (is_newline(t)) {
        i = newline(i);
      } else if (is_eof(t)) {
        while (!stack_.empty()) {
          stack_.pop_back();
          emit(virtual_close(last_real_, t));
        }
        emit(t);
        ++i;
      } else {
        i = plain_run(i);
      }
    }
    return std::move(out_);
  }

 private:
  // Past the end of the array reads as an Eof.
  const TokenKind& kind_at(size_t k) const {
    return k < n_ ? arr_[k].kind : eof_kind_;
  }
  bool newline_or_eof_at(size_t k) const {
    const TokenKind& kk = kind_at(k);
    return std::holds_alternative<TokenKind::Newline>(kk.v) ||
           std::holds_alternative<TokenKind::Eof>(kk.v);
  }

  bool is_trigger(size_t i) const {
    const Token& t = arr_[i];
    if (auto* k = std::get_if<TokenKind::Kw>(&t.kind.v)) {
      if (std::find(triggers_.begin(), triggers_.end(), k->text) != triggers_.end()) return true;
      return k->text == texts_.case_kw && i > 0 && is_sym(arr_[i - 1], "\\");
    }
    return is_section_trigger(t);
  }

  // A token the main loop copies as it is: no trigger, bracket, newline or end.
  bool plain(size_t k) const {
    const Token& t = arr_[k];
    return !is_trigger(k) && bracket_of(t, texts_) == Bracket::none && !is_newline(t) && !is_eof(t);
  }

  // The plain token at i and the plain ones after it, copied in one append (a token is plain
  // bytes); returns the next index to look at.
  size_t plain_run(size_t i) {
    size_t m = i + 1;
    while (m < n_ && plain(m)) ++m;
    if (const Token* run = arr_.unchanged_run(i, m)) {
      out_.insert(out_.end(), run, run + (m - i));
      last_real_ = &arr_[m - 1];
    } else {
      for (size_t k = i; k < m; ++k) emit_real(arr_[k]);
    }
    return m;
  }

  // Rule for a trigger at index i; returns the next index to look at.
  size_t trigger(size_t i) {
    const Token& t = arr_[i];
    const bool spec_trigger = std::holds_alternative<TokenKind::SpecKw>(t.kind.v);
    emit_real(t);
    ++i;
    // The rest of a section header line, or a namespace path, is copied unexamined. A
    // namespace path ends at a written brace on its line: that brace opens the block itself.
    if (spec_trigger || is_kw(t, "namespace")) {
      const bool ns = !spec_trigger;
      while (i < n_ && !is_newline(arr_[i]) && !is_eof(arr_[i]) && !(ns && is_delim(arr_[i], "{")))
        emit_real(arr_[i++]);
    }
    const size_t i0 = i;
    size_t j = i;
    while (j < n_ && is_newline(arr_[j])) ++j;
    i = j;
    if (j == n_) return i;
    // A written brace on the trigger's line opens the block itself.
    if (j == i0 && is_delim(arr_[j], "{")) return i;
    const int c = col_of(arr_[j]);
    int bound = stack_.empty() ? 0 : stack_.back().col;
    if (spec_trigger) bound = std::max(bound, col_of(t));
    if (c > bound) {
      LayoutContext ctx;
      ctx.col = c;
      ctx.bracket_depth = depth_;
      ctx.is_spec = spec_trigger;
      ctx.holds_tests = false;
      if (spec_trigger) {
        const auto& w = std::get<TokenKind::SpecKw>(t.kind.v).word;
        if (auto* s = std::get_if<SpecWord::Section>(&w.v))
          ctx.holds_tests = s->section().items == SpecItems::Tests;
      }
      ctx.trigger_col = col_of(t);
      stack_.push_back(ctx);
      emit(virtual_delim("{", arr_[j]));
    } else {
      emit(virtual_delim("{", t));
      emit(virtual_delim("}", t));
      // The newlines after an empty section go through the newline rule: they may close
      // blocks or separate items.
      if (spec_trigger && j > i0) i = i0;
    }
    if (j > i0 && i == j) contextualise(j);
    return i;
  }

  // Rule for a Newline at index i; returns the next index to look at.
  size_t newline(size_t i) {
    const Token& t = arr_[i];
    const size_t i0 = i;
    size_t j = i + 1;
    while (j < n_ && is_newline(arr_[j])) ++j;
    i = j;
    if (j == n_ || is_eof(arr_[j])) {
      if (stack_.empty()) emit(t);
      return i;
    }
    const int c = col_of(arr_[j]);
    // A line inside brackets opened within a spec block continues it untouched.
    if (!stack_.empty() && stack_.back().is_spec && depth_ > stack_.back().bracket_depth &&
        c > stack_.back().col) {
      emit(t);
      return i;
    }
    while (!stack_.empty() && stack_.back().col > c) {
      stack_.pop_back();
      emit(virtual_close(last_real_, arr_[j]));
    }
    contextualise(j);
    if (stack_.empty()) {
      emit(t);
    } else if (c == stack_.back().col) {
      // A `where` at the item column continues the previous item.
      if (!is_kw(arr_[j], "where")) emit(virtual_delim(";", arr_[j]));
    } else {
      emit(t);
      if (stack_.back().is_spec && j - i0 >= 2 && has_blank_line_between(t, arr_[j])) emit(t);
    }
    return i;
  }

  // Some line strictly between the two tokens' lines holds no comment.
  bool has_blank_line_between(const Token& a, const Token& b) const {
    for (int32_t l = a.span.start.line + 1; l < b.span.start.line; ++l)
      if (!comment_lines_.count(l)) return true;
    return false;
  }

  // Gives an identifier that starts a line its spec kind when the line's shape asks for it.
  void contextualise(size_t k) {
    if (!spec_ || k >= n_) return;
    const Token& t = arr_[k];
    auto* id = std::get_if<TokenKind::Ident>(&t.kind.v);
    if (!id) return;
    const Token_text& name = id->text;
    const int c = col_of(t);
    std::optional<SpecWord> word;
    const SpecSection* section = nullptr;
    if (c > 0) {
      for (size_t s = 0; s < section_names_.size(); ++s)
        if (section_names_[s] == name) {
          section = &syntax_.spec_sections[s];
          break;
        }
    }
    if (section) {
      word = SpecWord{SpecWord::Section{*section}};
    } else if (name == texts_.budget && c == 0) {
      word = SpecWord{SpecWord::Contextual{"budget"}};
    } else if (name == texts_.test && std::holds_alternative<TokenKind::String>(kind_at(k + 1).v) &&
               (c == 0 || (!stack_.empty() && stack_.back().holds_tests &&
                           stack_.back().trigger_col < c && c <= stack_.back().col))) {
      word = SpecWord{SpecWord::Contextual{"test"}};
    } else if (name == texts_.variant && c == 0 && (newline_or_eof_at(k + 1) || newline_or_eof_at(k + 2))) {
      word = SpecWord{SpecWord::Contextual{"variant"}};
    } else if (name == texts_.oracle && c == 0 && oracle_path_follows(k + 1)) {
      word = SpecWord{SpecWord::Contextual{"oracle"}};
    }
    if (word) arr_.set_kind(k, TokenKind{TokenKind::SpecKw{std::move(*word)}});
  }

  // An `Upper` name, any number of "." `Upper` pairs, then the end of the line.
  bool oracle_path_follows(size_t k) const {
    if (!std::holds_alternative<TokenKind::Upper>(kind_at(k).v)) return false;
    size_t m = k + 1;
    while (m < n_ && is_op(arr_[m], ".") &&
           std::holds_alternative<TokenKind::Upper>(kind_at(m + 1).v))
      m += 2;
    return newline_or_eof_at(m);
  }

  void emit(Token t) { out_.push_back(std::move(t)); }
  // t is a token of arr_, whose references stay valid for the whole pass.
  void emit_real(const Token& t) {
    last_real_ = &t;
    out_.push_back(t);
  }

  const Syntax_def& syntax_;
  const Pass_texts& texts_;
  std::vector<Token_text> triggers_;  // the syntax's layout triggers
  std::vector<Token_text> section_names_;  // the syntax's spec sections' names, in its order
  Layout_tokens arr_;
  size_t n_;
  bool spec_;
  std::unordered_set<int32_t> comment_lines_;  // only looked up, never iterated
  std::vector<Token> out_;
  const Token* last_real_ = nullptr;  // the last token of arr_ emitted
  std::vector<LayoutContext> stack_;
  int depth_ = 0;
  const TokenKind eof_kind_{TokenKind::Eof{}};
};

}  // namespace

std::vector<Token> apply(const Syntax_def& syntax, const std::vector<Token>& tokens, bool spec,
                         const std::vector<Span>& spans) {
  if (syntax.layout_triggers.empty()) return tokens;
  return Pass(syntax, tokens, spec, spans).run();
}

bool is_layout_trigger(const std::vector<std::string>& triggers, const Token& token) {
  auto* k = std::get_if<TokenKind::Kw>(&token.kind.v);
  return k && std::find(triggers.begin(), triggers.end(), k->text) != triggers.end();
}

bool may_hold_spec_word(const Syntax_def& syntax, std::string_view text) {
  // Only an identifier whose text is one of the words is marked, and identifiers are spelled
  // by their source bytes. A word holding another needs no search of its own.
  std::vector<std::string_view> words(kContextual_words.begin(), kContextual_words.end());
  for (const SpecSection& s : syntax.spec_sections) words.push_back(s.name);
  auto holds_another = [&](std::string_view w) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view v) { return v.size() < w.size() && w.find(v) != std::string_view::npos; });
  };
  std::vector<std::string_view> searched;
  for (std::string_view w : words) {
    if (w.empty()) return true;
    if (!holds_another(w)) searched.push_back(w);
  }
  if (searched.empty()) return false;
  // A word lies inside a run of bytes that all occur in some word, at least as long as the
  // word: one pass finds the runs as long as the shortest word, and only those are searched.
  // Every run ends at a byte outside the words, so when the byte the shortest word would end
  // at is outside, no such run starts before it.
  std::array<bool, 256> in_words{};
  size_t shortest = searched.front().size();
  for (std::string_view w : searched) {
    shortest = std::min(shortest, w.size());
    for (char c : w) in_words[static_cast<unsigned char>(c)] = true;
  }
  auto inside = [&](size_t k) { return in_words[static_cast<unsigned char>(text[k])]; };
  const size_t n = text.size();
  size_t from = 0;  // 0, or just past a byte outside the words
  while (from + shortest <= n) {
    const size_t probe = from + shortest - 1;
    if (!inside(probe)) {
      from = probe + 1;
      continue;
    }
    size_t start = probe, stop = probe + 1;
    while (start > from && inside(start - 1)) --start;
    while (stop < n && inside(stop)) ++stop;
    const std::string_view run = text.substr(start, stop - start);
    if (run.size() >= shortest)
      for (std::string_view w : searched)
        if (w.size() <= run.size() && run.find(w) != std::string_view::npos) return true;
    from = stop + 1;
  }
  return false;
}

bool is_section_trigger(const Token& token) {
  auto* s = std::get_if<TokenKind::SpecKw>(&token.kind.v);
  return s && std::holds_alternative<SpecWord::Section>(s->word.v);
}

bool is_newline(const Token& token) { return std::holds_alternative<TokenKind::Newline>(token.kind.v); }
bool is_eof(const Token& token) { return std::holds_alternative<TokenKind::Eof>(token.kind.v); }
bool is_open_delim(const Token& token) { return bracket_of(token, pass_texts()) == Bracket::open; }
bool is_close_delim(const Token& token) { return bracket_of(token, pass_texts()) == Bracket::close; }

namespace {

// The kind of a virtual delimiter: the three the pass makes for every block and item are
// built once, not interned again for each token.
TokenKind delim_kind(std::string_view text) {
  static const TokenKind open{TokenKind::Delim{"{"}}, semi{TokenKind::Delim{";"}}, close{TokenKind::Delim{"}"}};
  if (text.size() == 1) {
    if (text[0] == '{') return open;
    if (text[0] == ';') return semi;
    if (text[0] == '}') return close;
  }
  return TokenKind{TokenKind::Delim{text}};
}

}  // namespace

Token virtual_delim(std::string_view text, const Token& token) { return Token{delim_kind(text), token.span}; }

Token virtual_close(const Token* last_real, const Token& cause) {
  if (!last_real) return virtual_delim("}", cause);
  Span s = last_real->span;
  s.start = s.stop;
  return Token{delim_kind("}"), s};
}

}  // namespace zorv::Layout
