// Which name a source line declares or defines, read from the tokens the line index files
// under it: kinds, texts, bracket depth and columns only, never the grammar. Lines that are
// not recognised give nothing.
#include <algorithm>

#include "lexer/line_kind.h"

namespace zorv::Line_kind {

namespace {

// Finds the name that a line of tokens declares (`f : ...`) or defines (`f x = ...`), and builds
// on that to locate the lines introducing `main` and to sort a text's lines into module names,
// imports and the rest. A definition is read in two stages: `head_fragment` cuts off what stands
// before the `=` or a guard, then `head_of_fragment` picks the name or infix operator out of that
// piece, with `head_name` reading the leading name. Signatures need only `head_name` and the colon
// after it. The public functions work from a line index, except the `entry` that lexes a text
// itself and groups the tokens by line.
const std::vector<std::string_view> kVisibility = {"pub", "export", "private"};
const std::vector<std::string_view> kDeclarationWords = {
    "data",   "interface", "implementation", "notation", "infixl", "infixr",
    "infix",  "effect",    "type",           "record",   "module", "import",
    "namespace", "mutual", "where",          "let"};

bool member(const std::vector<std::string_view>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

bool is_declaration_word(std::string_view w) { return member(kDeclarationWords, w); }

bool is_reserved_word(std::string_view w) {
  const auto& r = reserved_words();
  return std::find(r.begin(), r.end(), w) != r.end();
}

// The text of a Kw, Ident or Upper token.
const std::string* word_text(const Token& t) {
  if (auto* x = std::get_if<TokenKind::Kw>(&t.kind.v)) return &x->text.str();
  if (auto* x = std::get_if<TokenKind::Ident>(&t.kind.v)) return &x->text.str();
  if (auto* x = std::get_if<TokenKind::Upper>(&t.kind.v)) return &x->text.str();
  return nullptr;
}

const std::string* ident_or_upper(const Token& t) {
  if (auto* x = std::get_if<TokenKind::Ident>(&t.kind.v)) return &x->text.str();
  if (auto* x = std::get_if<TokenKind::Upper>(&t.kind.v)) return &x->text.str();
  return nullptr;
}

// The text of a Sym or Op token.
const std::string* sym_or_op(const Token& t) {
  if (auto* x = std::get_if<TokenKind::Sym>(&t.kind.v)) return &x->text.str();
  if (auto* x = std::get_if<TokenKind::Op>(&t.kind.v)) return &x->text.str();
  return nullptr;
}

bool is_delim(const Token& t, std::string_view s) {
  auto* d = std::get_if<TokenKind::Delim>(&t.kind.v);
  return d && d->text == s;
}

bool is_opener(const Token& t) { return is_delim(t, "(") || is_delim(t, "[") || is_delim(t, "{"); }
bool is_closer(const Token& t) { return is_delim(t, ")") || is_delim(t, "]") || is_delim(t, "}"); }

// The whole token text is compared, so `==` or `=>` does not count.
bool is_defining_equals(const Token& t) {
  const std::string* s = sym_or_op(t);
  return s && *s == "=";
}

bool is_ascription_colon(const Token& t) {
  const std::string* s = sym_or_op(t);
  return s && *s == ":";
}

// Drops one leading visibility word.
size_t skip_visibility(const std::vector<Token>& toks, size_t i) {
  if (i < toks.size()) {
    const std::string* w = word_text(toks[i]);
    if (w && member(kVisibility, *w)) return i + 1;
  }
  return i;
}

using Toks = std::vector<Token>;

// A defining equals sign at depth exactly 0 in toks[from..].
bool equals_later_at_depth0(const Toks& toks, size_t from) {
  int depth = 0;
  for (size_t k = from; k < toks.size(); ++k) {
    if (is_opener(toks[k])) {
      ++depth;
    } else if (is_closer(toks[k])) {
      // An unmatched closer takes the depth below 0, and an `=` after it is then not accepted.
      --depth;
    } else if (depth == 0 && is_defining_equals(toks[k])) {
      return true;
    }
  }
  return false;
}

// The left-hand side of an equation: the tokens before its defining "=".
std::optional<Toks> head_fragment(const Toks& toks, size_t from) {
  Toks lhs;
  int depth = 0;
  for (size_t k = from; k < toks.size(); ++k) {
    const Token& t = toks[k];
    if (is_opener(t)) {
      ++depth;
      lhs.push_back(t);
      continue;
    }
    if (is_closer(t)) {
      --depth;
      lhs.push_back(t);
      continue;
    }
    // Inside brackets everything is kept unexamined, so the `=` in `f {x = 1} y = 2` does not end
    // the head; the one after `y` does.
    if (depth > 0) {
      lhs.push_back(t);
      continue;
    }
    if (is_defining_equals(t)) return lhs;
    // A keyword outside brackets before the `=` means the line is no plain equation.
    if (std::holds_alternative<TokenKind::Kw>(t.kind.v)) return std::nullopt;
    if (auto* s = std::get_if<TokenKind::Sym>(&t.kind.v)) {
      if (s->text == "_") {
        lhs.push_back(t);
        continue;
      }
      // A guard: the head ends here when an equation follows it.
      if (s->text == "|" && equals_later_at_depth0(toks, k + 1)) return lhs;
      return std::nullopt;
    }
    lhs.push_back(t);
  }
  return std::nullopt;
}

// The first operator at depth 0 or below in toks[from..].
const std::string* first_op(const Toks& toks, size_t from) {
  int depth = 0;
  for (size_t k = from; k < toks.size(); ++k) {
    if (is_opener(toks[k])) {
      ++depth;
    } else if (is_closer(toks[k])) {
      --depth;
    } else if (depth <= 0) {
      if (auto* o = std::get_if<TokenKind::Op>(&toks[k].kind.v)) return &o->text.str();
    }
  }
  return nullptr;
}

// A leading bracketed group: what it holds and what follows it; nothing when unmatched.
std::optional<std::pair<Toks, Toks>> split_group(const Toks& toks) {
  // The tokens must begin with an opener, since the first one is dropped unseen; the caller checks
  // for a `(`. Only depth is counted, not whether the kinds of bracket agree.
  int depth = 0;
  for (size_t k = 0; k < toks.size(); ++k) {
    if (is_opener(toks[k])) {
      ++depth;
    } else if (is_closer(toks[k])) {
      if (--depth == 0)
        return std::make_pair(Toks(toks.begin() + 1, toks.begin() + static_cast<std::ptrdiff_t>(k)),
                              Toks(toks.begin() + static_cast<std::ptrdiff_t>(k) + 1, toks.end()));
    }
  }
  return std::nullopt;
}

// A name at the front may be just the left operand: `x <+> y` gives `<+>`, while `f x y` has no
// operator outside brackets and gives `f`. A head opening with a bracketed group is settled by
// what follows the group: `(f x) <+> y` gives `<+>`, `(f x) y` looks inside and gives `f`, and `(f
// x)` alone gives nothing. The recursion ends because the group is shorter than the head.
std::optional<std::string> head_of_fragment(const Toks& lhs) {
  if (auto h = head_name(lhs)) {
    // Tested before the search for an operator, so that a declaration whose left side contains one
    // is not taken for an infix definition.
    if (is_declaration_word(h->name) || is_reserved_word(h->name)) return std::nullopt;
    if (const std::string* op = first_op(lhs, h->rest)) return *op;  // an infix definition
    if (is_value_name(h->name)) return h->name;
    return std::nullopt;
  }
  if (!lhs.empty() && is_delim(lhs.front(), "(")) {
    auto group = split_group(lhs);
    if (!group) return std::nullopt;
    if (const std::string* op = first_op(group->second, 0)) return *op;
    if (group->second.empty()) return std::nullopt;
    return head_of_fragment(group->first);
  }
  return std::nullopt;
}

}  // namespace

// Returns the name with the index of the token after it, which callers use to see what follows.
// `Data.List.map` is five tokens: the loop goes from 0 to 2 to 4, collecting `Data.` and `List.`,
// then `map` completes the name and the rest starts at 5.
std::optional<HeadName> head_name(const std::vector<Token>& toks) {
  size_t i = skip_visibility(toks, 0);
  if (i + 1 < toks.size()) {
    auto* id = std::get_if<TokenKind::Ident>(&toks[i].kind.v);
    const std::string* next = word_text(toks[i + 1]);
    const bool next_kw_or_ident = std::holds_alternative<TokenKind::Kw>(toks[i + 1].kind.v) ||
                                  std::holds_alternative<TokenKind::Ident>(toks[i + 1].kind.v);
    // `opaque` is passed over only before `data` or `type`, so in `opaque x = 1` it is still the
    // name. The kind test comes first because `word_text` may have returned null.
    if (id && id->text == "opaque" && next_kw_or_ident && (*next == "data" || *next == "type")) ++i;
  }
  if (i + 2 < toks.size() && is_delim(toks[i], "(") && sym_or_op(toks[i + 1]) &&
      is_delim(toks[i + 2], ")"))
    return HeadName{"(" + *sym_or_op(toks[i + 1]) + ")", i + 3};
  std::string name;
  while (i + 2 < toks.size() && std::holds_alternative<TokenKind::Upper>(toks[i].kind.v)) {
    auto* dot = std::get_if<TokenKind::Op>(&toks[i + 1].kind.v);
    // The offsets must touch: in `A . b`, with spaces, the dot is an operator and the name is only
    // `A`.
    if (!dot || dot->text != "." || toks[i].span.stop.offset != toks[i + 1].span.start.offset ||
        toks[i + 1].span.stop.offset != toks[i + 2].span.start.offset)
      break;
    name += std::get<TokenKind::Upper>(toks[i].kind.v).text;
    name += '.';
    i += 2;
  }
  if (i >= toks.size()) return std::nullopt;
  const std::string* last = ident_or_upper(toks[i]);
  if (!last) return std::nullopt;
  name += *last;
  return HeadName{std::move(name), i + 1};
}

// Judges the part after the last dot by its first byte: `Data.List.map` is tested on `map` and
// passes, `Data.List` on `List` and fails. Bytes from 128 up pass, so a name starting with a
// non-ASCII letter counts as a value whatever its case.
bool is_value_name(std::string_view name) {
  std::string_view part = name;
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < name.size()) part = name.substr(dot + 1);
  if (part.empty()) return false;
  const unsigned char c = static_cast<unsigned char>(part.front());
  return c == '(' || c == '_' || (c >= 'a' && c <= 'z') || c >= 128;
}

bool top_level(const LineIndex& idx, int32_t line) {
  if (!is_code(idx, line)) return false;
  const Line_tokens& ts = line >= 1 && line <= idx.line_count ? idx.line_tokens[line] : nullptr;
  return ts && !ts->empty() && ts->front().span.start.col == 0;
}

// Gives the first word at the margin whatever it is, so `foo = 1` yields `foo`; callers compare it
// with the words they want. `top_level` must succeed first, as it ensures that the token list
// dereferenced here exists and is not empty.
std::optional<std::string> opens_keyword(const LineIndex& idx, int32_t line) {
  if (!top_level(idx, line)) return std::nullopt;
  const std::string* w = word_text(idx.line_tokens[line]->front());
  if (!w) return std::nullopt;
  return *w;
}

namespace {

// The colon must follow the name directly, so `f x : T` gives nothing. Unlike a definition, a
// signature may name something in upper case.
std::optional<std::string> signature_name_of(const Toks& toks) {
  if (toks.empty()) return std::nullopt;
  auto h = head_name(toks);
  if (!h || h->rest >= toks.size() || !is_ascription_colon(toks[h->rest])) return std::nullopt;
  if (is_declaration_word(h->name)) return std::nullopt;
  return h->name;
}

// Skips a visibility word and then `once`, so `pub once f x = 1` is read from `f` on.
std::optional<std::string> definition_head_of(const Toks& toks) {
  size_t i = skip_visibility(toks, 0);
  if (i < toks.size()) {
    const std::string* w = word_text(toks[i]);
    const bool kw_or_ident = std::holds_alternative<TokenKind::Kw>(toks[i].kind.v) ||
                             std::holds_alternative<TokenKind::Ident>(toks[i].kind.v);
    if (kw_or_ident && *w == "once") ++i;
  }
  auto lhs = head_fragment(toks, i);
  if (!lhs) return std::nullopt;
  return head_of_fragment(*lhs);
}

// The line's tokens opening with `main`: whether they declare or define it. The line is
// code and its first token starts at the margin.
std::optional<EntryKind> entry_kind(const Toks& toks) {
  // The signature is tried first, so a line that would pass both tests counts as a signature.
  if (signature_name_of(toks) == "main") return EntryKind::Signature;
  if (definition_head_of(toks) == "main") return EntryKind::Definition;
  return std::nullopt;
}

bool opens_with_main(const Token& first) {
  auto* id = std::get_if<TokenKind::Ident>(&first.kind.v);
  return id && id->text == "main" && first.span.start.col == 0;
}

// Whether some line of the text starts with the bytes of `main` (the first line after the
// byte-order mark the lexer skips): a line whose first token is `main` at the margin does.
bool some_line_starts_with_main(std::string_view text) {
  // A cheap test on bytes that spares lexing the whole text. It may say yes too often, for
  // `mainly` or a line within a comment, since the tokens decide afterwards. The `min` keeps
  // `substr` within a text shorter than the byte-order mark.
  constexpr std::string_view word = "main";
  if (text.starts_with(word) || text.substr(std::min(text.size(), Lexer::byte_order_mark.size())).starts_with(word))
    return true;
  for (size_t i = 0; i < text.size(); ++i)
    if (Lexer::ends_line(text, i) && text.substr(i + 1).starts_with(word)) return true;
  return false;
}

}  // namespace

std::optional<std::string> signature_name(const LineIndex& idx, int32_t line) {
  if (!is_code(idx, line)) return std::nullopt;
  return signature_name_of(toks_of(idx, line));
}

std::optional<std::string> definition_head(const LineIndex& idx, int32_t line) {
  if (!is_code(idx, line)) return std::nullopt;
  return definition_head_of(toks_of(idx, line));
}

std::vector<std::pair<int32_t, EntryKind>> entry(const LineIndex& idx) {
  std::vector<std::pair<int32_t, EntryKind>> out;
  for (int32_t l = 1; l <= idx.line_count; ++l) {
    const Line_tokens& ts = idx.line_tokens[l];
    // The token test comes first because it rejects nearly every line without collecting its
    // tokens.
    if (!ts || ts->empty() || !opens_with_main(ts->front()) || !is_code(idx, l)) continue;
    if (auto kind = entry_kind(toks_of(idx, l))) out.emplace_back(l, *kind);
  }
  return out;
}

std::vector<std::pair<int32_t, EntryKind>> entry(const Syntax_def& syntax, std::string_view text) {
  std::vector<std::pair<int32_t, EntryKind>> out;
  if (!some_line_starts_with_main(text)) return out;
  const Lexer::RegionResult r = Lexer::lex_region(syntax, "<line_kind>", text, 0, 1, Lexer::Halt());
  const std::vector<Token>& tokens = r.tokens;
  auto filed = [](const Token& t) {
    return !std::holds_alternative<TokenKind::Newline>(t.kind.v) && !std::holds_alternative<TokenKind::Eof>(t.kind.v);
  };
  // Tokens come in text order, so those filed under one line are contiguous, and a line is
  // inside a token when an earlier line's token stops below it.
  int32_t reach = 0;  // the largest stop line of the tokens of earlier lines
  size_t k = 0;
  while (k < tokens.size()) {
    if (!filed(tokens[k])) {
      ++k;
      continue;
    }
    const int32_t line = tokens[k].span.start.line;
    size_t end = k;
    int32_t stop = 0;
    // Newline and Eof tokens are swept into the current group but do not count towards `stop`; the
    // group ends at the first other token that starts on a different line.
    while (end < tokens.size() && (!filed(tokens[end]) || tokens[end].span.start.line == line)) {
      if (filed(tokens[end])) stop = std::max(stop, tokens[end].span.stop.line);
      ++end;
    }
    if (opens_with_main(tokens[k]) && !(line < reach)) {
      Toks toks;
      for (size_t j = k; j < end; ++j)
        if (filed(tokens[j])) toks.push_back(tokens[j]);
      if (auto kind = entry_kind(toks)) out.emplace_back(line, *kind);
    }
    // Raised only after the line's own test, so a `main` whose definition holds a token running
    // over several lines does not rule itself out.
    reach = std::max(reach, stop);
    k = end;
  }
  return out;
}

// Cuts the text at the places the lexer regards as line ends, so that `line` stays in step with
// the index. A module line goes into neither list of lines, only its name is kept; import lines
// lose their number, other lines keep it. An indented `import` is an other line, because
// `opens_keyword` answers only at the margin.
Partition partition(const LineIndex& idx, std::string_view text) {
  Partition out;
  int32_t line = 1;
  size_t from = 0;
  while (true) {
    size_t nl = from;
    while (nl < text.size() && !Lexer::ends_line(text, nl)) ++nl;
    // Marks the last piece, which has no line end after it. It is still filed before the loop
    // stops, so an empty text yields one empty line, and a text ending in a line end yields an
    // empty last one.
    if (nl == text.size()) nl = std::string_view::npos;
    const std::string_view piece =
        text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    const auto word = opens_keyword(idx, line);
    if (word == "module") {
      const Toks toks = toks_of(idx, line);
      if (toks.size() > 1)
        if (const std::string* m = ident_or_upper(toks[1])) out.module_names.push_back(*m);
    } else if (word == "import") {
      out.import_lines.emplace_back(piece);
    } else {
      out.other_lines.emplace_back(line, std::string(piece));
    }
    if (nl == std::string_view::npos) break;
    from = nl + 1;
    ++line;
  }
  return out;
}

}  // namespace zorv::Line_kind
