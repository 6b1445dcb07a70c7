// Local definitions: the items of `where` bodies (with the associated types and effects of
// interfaces and implementations), the definitions after `let`, the `let` expression, and
// the block definitions that statement blocks read.
#include "parser/decl_util.h"
#include "parser/parse_memo.h"

namespace zorv::Parser {

using namespace Surface;

namespace {

// Runs f with `local_depth` raised by one, lowered again on every exit.
template <typename F>
auto deeper(ParserState& st, F&& f) -> decltype(f()) {
  Restore<int> depth(st.local_depth, st.local_depth + 1);
  return f();
}

// The name of an associated declaration, or "_" after reporting what stands there.
std::string assoc_name(ParserState& st, std::string_view expected) {
  const Token& t = peek(st);
  if (is_upper(t)) {
    std::string name(text_of(t));
    advance(st);
    return name;
  }
  report_expected_at(st, t, expected);
  return "_";
}

// Collects type atoms up to the first token that starts none of the accepted ones. Newlines are
// not skipped, so the arguments and a following `=` must be on the line of the name.
std::vector<SurfaceType> assoc_args(ParserState& st) {
  std::vector<SurfaceType> args;
  while (is_delim(peek(st), "(") || is_ident(peek(st)) || is_upper(peek(st))) args.push_back(parse_ty_atom(st));
  return args;
}

}  // namespace

// Returns a list because a pattern binding may stand for several declarations; an empty list means
// that nothing was read. `allow_assoc` decides whether `type` and `effect` open associated
// declarations here.
std::vector<SurfaceDecl> parse_where_decl(ParserState& st, bool allow_assoc) {
  skip_newlines(st);
  int pos0 = st.pos;
  Splice_list<Diagnostic> diags0 = st.diags;
  const Token& t = peek(st);
  if (allow_assoc && is_kw(t, "type")) return {parse_assoc_type_decl(st)};
  if (allow_assoc && is_kw(t, "effect")) return {parse_assoc_effect_decl(st)};
  // A fixity among the members of an interface or an implementation governs those members;
  // one among local definitions is kept in the tree (the fixity pass leaves it alone).
  if (is_kw(t, "infixl") || is_kw(t, "infixr") || is_kw(t, "infix")) return {parse_fixity_decl(st)};
  if (is_kw(t, "once")) {
    advance(st);
    skip_newlines(st);
    std::vector<SurfaceDecl> items = parse_where_decl(st, allow_assoc);
    if (items.empty()) return {};
    // When one item expands to several declarations, the first alone is wrapped in DOnce and the
    // rest follow unchanged.
    items[0] = mk_decl(DOnce{items[0]}, Span::merge(t.span, items[0]->span));
    return items;
  }
  // Tried before the equation reader; when it gives no value the item goes on to be read as an
  // equation or a signature.
  if (auto binding = try_pattern_binding(st, st.block_col)) return *binding;
  if (auto d = parse_equation_or_sig_decl(st, pos0, diags0)) return {*d};
  return {};
}

// An empty result does not tell a missing `where` or `{` from an empty block; the callers treat
// these alike. On success the raised depth and the block column last for the block and end with
// it.
std::vector<SurfaceDecl> parse_where_body(ParserState& st, bool allow_assoc) {
  if (!expect_kind(st, k_kw("where"), "'where'").ok()) return {};
  if (!expect_kind(st, k_delim("{"), "'{'").ok()) return {};
  return deeper(st, [&] {
    return with_block_col(st, block_col_after_brace(st), [&] {
      std::vector<SurfaceDecl> items;
      for (;;) {
        skip_newlines(st);
        const Token& t = peek(st);
        if (is_eof(t)) break;
        if (is_spec_section_kw(t)) {
          // A spec section belongs to the item before it; at the head of the block there is none,
          // and the owner is of kind Other with an empty name.
          SpecOwner owner = items.empty() ? spec_owner(st, "", t.span, SpecOwnerKind::Other) : decl_owner(st, items.back());
          attach_specs(st, owner);
          continue;
        }
        if (is_delim(t, ";")) {
          advance(st);
          continue;
        }
        if (is_delim(t, "}")) {
          advance(st);
          break;
        }
        int p = st.pos;
        std::vector<std::vector<SurfaceDecl>> read = inner_step(st, [&]() -> std::optional<std::vector<SurfaceDecl>> {
          std::vector<SurfaceDecl> ds = parse_where_decl(st, allow_assoc);
          // An empty list is passed on as nullopt so that the lists gathered below hold
          // declarations; `items.back()` after the loop over them relies on that.
          if (ds.empty()) return std::nullopt;
          return ds;
        });
        if (read.empty()) break;
        for (auto& ds : read) items.insert(items.end(), ds.begin(), ds.end());
        attach_specs(st, decl_owner(st, items.back()));
        // A step that consumed nothing would be repeated at the same token without end, so the
        // block is closed with what was read.
        if (st.pos == p) break;
      }
      return items;
    });
  });
}

SurfaceDecl parse_assoc_type_decl(ParserState& st) {
  const Token& kw = peek(st);
  advance(st);
  skip_newlines(st);
  std::string name = assoc_name(st, "an associated type family name");
  std::vector<SurfaceType> args = assoc_args(st);
  // Stays empty for `type Elem a`; `type Elem a = Int` fills it with `Int`.
  std::optional<SurfaceType> dflt;
  if (is_op(peek(st), "=")) {
    advance(st);
    dflt = parse_ty_expr(st);
  }
  return mk_decl(DAssocType{AssocTypeDecl{name, std::move(args), dflt}}, span_to_code(st, kw.span));
}

SurfaceDecl parse_assoc_effect_decl(ParserState& st) {
  const Token& kw = peek(st);
  advance(st);
  skip_newlines(st);
  std::string name = assoc_name(st, "an associated effect name");
  std::vector<SurfaceType> args = assoc_args(st);
  // An absent default differs from a list: `effect E` leaves this empty, `effect E = A, B` gives
  // two entries. A line break is allowed after a comma but not before it.
  std::optional<std::vector<SurfaceType>> dflt;
  if (is_op(peek(st), "=")) {
    advance(st);
    std::vector<SurfaceType> effects{parse_ty_expr(st)};
    while (is_delim(peek(st), ",")) {
      advance(st);
      skip_newlines(st);
      effects.push_back(parse_ty_expr(st));
    }
    dflt = std::move(effects);
  }
  return mk_decl(DAssocEffect{AssocEffectDecl{name, std::move(args), dflt}}, span_to_code(st, kw.span));
}

// Adds the joined form to parse_where_decl: `x : Int = 5` is first read as a signature, and the
// `=` left behind then gives an equation for the same name without parameters. Both end up in the
// list, signature first.
std::vector<SurfaceDecl> parse_local_def(ParserState& st) {
  std::vector<SurfaceDecl> items = parse_where_decl(st, false);
  if (items.size() == 1 && is_op(peek(st), "="))
    if (const auto* sig = std::get_if<DSig>(&items[0]->desc)) {
      advance(st);
      SurfaceExpr rhs = parse_rhs(st, st.block_col);
      items.push_back(mk_decl(DEquation{sig->name, {}, rhs}, rhs->span));
    }
  return items;
}

// Judges the kind alone and accepts no keyword, so the `in` that closes a `let` group does not
// count as another definition.
bool is_let_decl_start(const TokenKind& kind) {
  using K = TokenKind;
  if (const auto* s = std::get_if<K::Sym>(&kind.v)) return s->text == "_";
  if (const auto* d = std::get_if<K::Delim>(&kind.v)) return d->text == "(" || d->text == "[";
  return std::holds_alternative<K::Ident>(kind.v) || std::holds_alternative<K::Upper>(kind.v);
}

// Runs the cheap token tests first and then up to three trial readings: signature, pattern
// binding, equation head. A trial counts just when it leaves the diagnostics as they were, since a
// reader may recover from bad input by reporting and still return a result.
bool reads_as_local_definition(ParserState& st) {
  if (is_kw(peek(st), "once")) return true;
  if (!Parse_memo::may_define(st)) return false;
  // A signature's head is one of four short shapes, the `:` right after it.
  const Token& t = peek(st);
  // In `x : Int` the `:` is one token after the head, in `(+) : T` three, past `(`, `+` and `)`.
  // Where no `:` stands at the right distance the trial is spared.
  const bool sig_shape = ((is_ident(t) || is_kw(t, "the")) && is_sym(peek_at(st, st.pos + 1), ":")) ||
                         ((is_delim(t, "(") || is_upper(t)) && is_sym(peek_at(st, st.pos + 3), ":"));
  bool sig = sig_shape && speculate(st, [&](const Splice_list<Diagnostic>& snap) {
    return parse_head_name(st).has_value() && is_sym(peek(st), ":") && Splice_list<Diagnostic>::same(st.diags, snap);
  });
  if (sig) return true;
  bool binding = Parse_memo::may_bind_pattern(st) && speculate(st, [&](const Splice_list<Diagnostic>& snap) {
    parse_pattern(st);
    return Splice_list<Diagnostic>::same(st.diags, snap) && is_op(peek(st), "=");
  });
  if (binding) return true;
  return speculate(st, [&](const Splice_list<Diagnostic>& snap) {
    auto follows = [](ParserState& s, const Span& span) { return equation_rest_follows(s, span.start.col); };
    return parse_equation_head(st, follows).has_value() && Splice_list<Diagnostic>::same(st.diags, snap);
  });
}

// Raises the depth but keeps the block column of the enclosing block, whereas parse_let_decls sets
// a column of its own.
std::vector<SurfaceDecl> parse_block_def(ParserState& st) {
  return deeper(st, [&] { return parse_local_def(st); });
}

std::vector<SurfaceDecl> parse_let_decls(ParserState& st) {
  skip_newlines(st);
  return deeper(st, [&] {
    // The first definition fixes the column of the group. If it starts at column 4, a later line
    // at 4 continues the group, a deeper one that reads as a declaration is refused but still
    // read, and a line at 2 ends the group.
    int col = col_of(peek(st));
    return with_block_col(st, col, [&] {
      std::vector<SurfaceDecl> all;
      // Neighbouring misaligned lines share one report; an aligned line clears the flag, so a
      // later run is reported again.
      bool reported = false;
      for (;;) {
        std::vector<SurfaceDecl> ds = parse_local_def(st);
        if (ds.empty()) break;
        all.insert(all.end(), ds.begin(), ds.end());
        int q = st.pos;
        skip_newlines(st);
        const Token& t = peek(st);
        if (is_let_decl_start(t.kind) && col_of(t) == col) {
          reported = false;
          continue;
        }
        if (is_let_decl_start(t.kind) && col_of(t) > col && reads_as_declaration(st)) {
          if (!reported) {
            reported = true;
            refuse_misaligned_decl(st, peek(st));
          }
          continue;
        }
        // Gives back the newlines skipped while looking for another definition, so the caller sees
        // the input right after the last one.
        st.pos = q;
        break;
      }
      return all;
    });
  });
}

SurfaceExpr parse_let_block(ParserState& st) {
  const Token& let = peek(st);
  advance(st);
  std::vector<SurfaceDecl> ds = parse_let_decls(st);
  skip_newlines(st);
  if (is_kw(peek(st), "in")) {
    advance(st);
  } else if (!is_eof(peek(st)) && !ds.empty()) {
    // A missing `in` is reported, yet reading goes on: the next expression is taken as the body
    // and the definitions are kept.
    refuse_let_without_in(st, let, true);
  }
  skip_newlines(st);
  // With no definition read, this walks over a name and an optional type so that the report of the
  // missing `=` lands where it was expected. The whole expression becomes a placeholder.
  if (ds.empty()) {
    const Token& t = peek(st);
    if (is_ident(t)) {
      advance(st);
      if (is_sym(peek(st), ":")) {
        advance(st);
        parse_ty_expr(st);
      }
      (void)expect_kind_ctx(st, k_op("="), "expected_eq_in_let");
    } else {
      report(st, "E0020", "expected_ident_after_let", t.span, slots_found(st, t));
    }
    return recovery_placeholder(let.span);
  }
  // Definitions were read but the input ends before a body, so there is no expression to parse;
  // the report is placed with the help of the last token read.
  if (is_eof(peek(st))) {
    auto [span, slots] = missing_token(&st, prev_token(st), peek(st));
    push_diag(st, note_if_at_eof(st, Diagnostic::make("E0020", "expected_in_after_let", Severity::Error, span,
                                                      std::move(slots))));
    return recovery_placeholder(let.span);
  }
  SurfaceExpr body = parse_expr(st);
  return let_expr(let.span, ds, body);
}

}  // namespace zorv::Parser
