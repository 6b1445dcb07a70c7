// The grammar of patterns: constructor applications (prefix and through constructor
// operators), literals and negative numbers, variables and as-patterns, tuples, lists,
// records, parenthesised and annotated patterns. It always returns a pattern: a wildcard
// stands where something is missing.
#include "parser/parse_util.h"

namespace zorv::Parser {

namespace S = Surface;

// Reads one prefix pattern, then looks for a constructor operator, which is an operator token of
// at least two characters starting with ":". The operand after it is read by calling this rule
// again, so `a :: b :: c` becomes `::` applied to `a` and to the whole of `b :: c`. Line breaks
// before the operator are skipped, and they stay skipped when no operator follows.
SurfacePattern parse_pattern(ParserState& st) {
  const Nesting_guard nesting_guard(st);
  SurfacePattern left = parse_pattern_prefix(st);
  skip_newlines(st);
  const Token& t = peek(st);
  if (std::optional<std::string> op = ctor_op_name(t.kind)) {
    advance(st);
    // Constructor operators all bind alike and nest to the right.
    SurfacePattern right = parse_pattern(st);
    return S::mk_pat(S::PCon{S::ln(*op, t.span), {left, right}}, Span::merge(left->span, right->span));
  }
  return left;
}

// Only a constructor name in head position collects arguments; any other start is a single atom.
// Arguments are atoms too, so `Some Just x` gives `Some` two arguments, and a nested application
// needs parentheses.
SurfacePattern parse_pattern_prefix(ParserState& st) {
  skip_newlines(st);
  const Token& t = peek(st);
  if (!is_upper(t)) return parse_pattern_atom(st);
  advance(st);
  auto [name, path_span] = parse_upper_path(st, t);
  std::vector<SurfacePattern> args;
  // Line breaks are not skipped before this test, so the first one ends the argument list.
  Span span = path_span;
  while (is_pattern_atom_start(peek(st))) {
    args.push_back(parse_pattern_atom(st));
    span = Span::merge(span, args.back()->span);
  }
  return S::mk_pat(S::PCon{S::ln(name, path_span), std::move(args)}, span);
}

// The caller must already have advanced past `t`, because the adjacency test takes the token
// before `pos` as the left neighbour of the dot.
std::pair<S::Name, Span> parse_upper_path(ParserState& st, const Token& t) {
  // One name is the token's interned text; a dotted path is built and interned.
  const S::Name first = is_upper(t) ? text_of(t) : S::Name();
  std::string text;
  bool dotted = false;
  Span span = t.span;
  for (;;) {
    const Token* before = prev_token(st);
    const Token& dot = peek(st);
    const Token& next = peek_at(st, st.pos + 1);
    // A segment joins only when name, dot and next name touch: `A.B` is one path, while `A . B`
    // and `A.b` stop after `A` with the dot left unread.
    if (!(before && is_op(dot, ".") && adjacent(*before, dot) && is_upper(next) && adjacent(dot, next))) break;
    if (!dotted) text = first;
    dotted = true;
    text += ".";
    text += text_of(next);
    span = Span::merge(span, next.span);
    advance(st);
    advance(st);
  }
  if (!dotted) return {first, span};
  return {S::Name(text), span};
}

// Keep this in step with parse_pattern_atom: the argument loop of parse_pattern_prefix ends only
// because each token accepted here makes that rule consume something. A `-` counts, so `Some -1`
// passes a negative number as the argument.
bool is_pattern_atom_start(const Token& tok) {
  using K = TokenKind;
  const auto& v = tok.kind.v;
  if (is_sym(tok, "_") || is_delim(tok, "(") || is_delim(tok, "[") || is_delim(tok, "{") || is_op(tok, "-"))
    return true;
  return std::holds_alternative<K::Int>(v) || std::holds_alternative<K::Float>(v) ||
         std::holds_alternative<K::Char>(v) || std::holds_alternative<K::String>(v) ||
         std::holds_alternative<K::Ident>(v) || std::holds_alternative<K::Upper>(v);
}

namespace {

// What follows the first pattern picks the node: `(x, y)` is a tuple, `(x : T)` an annotation and
// `(x)` a parenthesis node. An immediate `)` gives `Unit` without arguments.
SurfacePattern paren_pattern(ParserState& st, const Token& open) {
  if (auto close = open_bracket(st, ")")) return S::mk_pat(S::PCon{S::ln_syn("Unit"), {}}, Span::merge(open.span, *close));
  SurfacePattern p = parse_pattern(st);
  skip_newlines(st);
  if (is_delim(peek(st), ",")) {
    auto [elems, end] = parse_separated(st, ")", "')'", [&] { return parse_pattern(st); }, p);
    return S::mk_pat(S::PTuple{std::move(elems)}, Span::merge(open.span, end));
  }
  if (is_sym(peek(st), ":")) {
    advance(st);
    SurfaceType ty = parse_ty_expr(st);
    auto close = expect_kind(st, k_delim(")"), "')'");
    // Without a closer the span ends at the type, and the annotation is still returned.
    Span end = close.ok() ? close.value().span : ty->span;
    return S::mk_pat(S::PAnnot{p, ty}, Span::merge(open.span, end));
  }
  // Unlike types, the parenthesis node stays even when `)` is missing.
  auto close = expect_kind(st, k_delim(")"), "')'");
  Span end = close.ok() ? close.value().span : p->span;
  return S::mk_pat(S::PParen{p}, Span::merge(open.span, end));
}

// The first element is read here because parse_separated needs one to start from; the empty list
// has returned by then.
SurfacePattern list_pattern(ParserState& st, const Token& open) {
  if (auto close = open_bracket(st, "]")) return S::mk_pat(S::PList{{}}, Span::merge(open.span, *close));
  SurfacePattern first = parse_pattern(st);
  skip_newlines(st);
  auto [elems, end] = parse_separated(st, "]", "']'", [&] { return parse_pattern(st); }, first);
  return S::mk_pat(S::PList{std::move(elems)}, Span::merge(open.span, end));
}

// Each turn consumes a token or leaves the loop. Fields keep their source order, and a repeated
// name is kept as a second entry.
SurfacePattern record_pattern(ParserState& st, const Token& open) {
  advance(st);
  std::vector<std::pair<std::string, SurfacePattern>> fields;
  // Moves only when `}` is read, so after an error the span covers just the opening brace.
  Span end = open.span;
  for (;;) {
    skip_newlines(st);
    const Token t = peek(st);
    if (is_ident(t)) {
      advance(st);
      std::string f(text_of(t));
      // The `=` must be on the same line as the field name, since no line break is skipped here.
      // Without it the field binds a variable of its own name: `{x, y = 1}` binds `x` and matches
      // `y` against 1.
      if (is_op(peek(st), "=")) {
        advance(st);
        fields.emplace_back(f, parse_pattern(st));
      } else {
        fields.emplace_back(f, S::mk_pat(S::PVar{f, Binder_origin::written()}, t.span));
      }
    } else if (is_delim(t, ",")) {
      advance(st);  // commas separate fields but are not required
    } else if (is_delim(t, "}")) {
      end = t.span;
      advance(st);
      break;
    } else {
      // The unexpected token is left unread for the caller.
      report(st, "E0020", "expected_record_field", t.span, slots_found(st, t));
      break;
    }
  }
  return S::mk_pat(S::PRecord{std::move(fields)}, Span::merge(open.span, end));
}

// The number is converted first and then negated, so `-5` is read as 5 and turned into -5. Spaces
// after the minus are accepted, a line break is not.
SurfacePattern negative_number(ParserState& st, const Token& minus) {
  advance(st);
  const Token t = peek(st);
  if (const auto* i = std::get_if<TokenKind::Int>(&t.kind.v)) {
    advance(st);
    return S::mk_pat(S::PInt{int_of_lexeme(st, t.span, i->text).negated()}, Span::merge(minus.span, t.span));
  }
  if (const auto* f = std::get_if<TokenKind::Float>(&t.kind.v)) {
    advance(st);
    return S::mk_pat(S::PFloat{-float_of_lexeme(st, t.span, f->text)}, Span::merge(minus.span, t.span));
  }
  // Only the minus has been consumed here; the token found in place of a number stays for the
  // caller.
  report(st, "E0020", "expected_token", t.span, slots_found(st, t, "a number after '-'"));
  return S::mk_pat(S::PWild{}, minus.span);
}

}  // namespace

SurfacePattern parse_pattern_atom(ParserState& st) {
  using K = TokenKind;
  const Nesting_guard nesting_guard(st);
  skip_newlines(st);
  const Token& t = peek(st);
  const auto& v = t.kind.v;
  // is_pattern_atom_start rejects `the`, so this case is met at the start of a pattern or after
  // `@`, not as a constructor argument.
  if (is_kw(t, "the")) {
    advance(st);
    refuse_reserved_name(st, t.span);
    return S::mk_pat(S::PWild{}, t.span);
  }
  if (is_sym(t, "_")) {
    advance(st);
    return S::mk_pat(S::PWild{}, t.span);
  }
  if (is_delim(t, "(")) return paren_pattern(st, t);
  if (is_delim(t, "[")) return list_pattern(st, t);
  if (is_delim(t, "{")) return record_pattern(st, t);
  if (is_op(t, "-")) return negative_number(st, t);
  if (const auto* i = std::get_if<K::Int>(&v)) {
    advance(st);
    return S::mk_pat(S::PInt{int_of_lexeme(st, t.span, i->text)}, t.span);
  }
  if (const auto* f = std::get_if<K::Float>(&v)) {
    advance(st);
    return S::mk_pat(S::PFloat{float_of_lexeme(st, t.span, f->text)}, t.span);
  }
  if (const auto* c = std::get_if<K::Char>(&v)) {
    advance(st);
    return S::mk_pat(S::PChar{c->code_point}, t.span);
  }
  if (const auto* s = std::get_if<K::String>(&v)) {
    advance(st);
    return S::mk_pat(S::PString{s->text}, t.span);
  }
  if (is_ident(t)) {
    advance(st);
    const Token_text x = text_of(t);
    if (is_sym(peek(st), "@")) {
      advance(st);
      // The pattern after `@` is one atom: `p@Some x` binds `p` to `Some` alone and leaves `x`
      // unread, so an application needs parentheses.
      SurfacePattern inner = parse_pattern_atom(st);
      return S::mk_pat(S::PAs{x, inner}, Span::merge(t.span, inner->span));
    }
    return S::mk_pat(S::PVar{x, Binder_origin::written()}, t.span);
  }
  if (is_upper(t)) {
    advance(st);
    // A constructor in atom position takes no arguments, which leaves the atoms after it to the
    // enclosing application: `Pair None x` has two arguments.
    auto [name, span] = parse_upper_path(st, t);
    return S::mk_pat(S::PCon{S::ln(name, span), {}}, span);
  }
  report(st, "E0020", "expected_pattern", t.span, slots_found(st, t));
  // Stepping over the refused token lets the callers move on; at the fence advance does nothing,
  // so the position stays there.
  advance(st);
  return S::mk_pat(S::PWild{}, t.span);
}

}  // namespace zorv::Parser
