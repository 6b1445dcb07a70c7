// The single entry of the declaration grammar: looks at the next significant token and
// hands over to the grammar of that form; modifiers (`pub`, `once`, visibility words),
// teaching markers, dialect directives and spec items met where a declaration is expected
// are handled here. Anything else is read as a signature or an equation.
#include "common/suggest.h"
#include "parser/decl_util.h"
#include "parser/parse_memo.h"

namespace zorv::Parser {

using namespace Surface;

namespace {

enum class Visibility { Public, Private };

// Runs with the visibility word `m` already consumed and reads what follows through
// try_parse_decl, so further modifiers may come after it. A public word wraps the result in DPub
// with a span that starts at the word.
std::optional<SurfaceDecl> after_visibility(ParserState& st, const Token& m, Visibility vis) {
  // Under `idris_modifiers` a public word is not recorded here; `pub` has its own branch in the
  // dispatcher, which records it whatever the option.
  if ((is_ident(m) || std::holds_alternative<TokenKind::Kw>(m.kind.v)) && vis == Visibility::Public && !st.options.idris_modifiers)
    st.modifier_words = st.modifier_words.push({m.span, std::string(text_of(m))});
  skip_to_guarded_decl(st);
  std::optional<SurfaceDecl> d = try_parse_decl(st);
  if (!d) {
    report_expected_at(st, peek(st), "a declaration after the visibility modifier");
    return std::nullopt;
  }
  // Private leaves no node in the tree: the declaration comes back bare, with a span that does not
  // cover the word.
  if (vis == Visibility::Private) return d;
  return mk_decl(DPub{*d}, Span::merge(m.span, (*d)->span));
}

// A marker word stands alone on its item, possibly followed by one visibility word that does.
bool marker_accepted(const ParserState& st) {
  // This test keeps the marker words usable as ordinary names: in `given x = x + 1` the next token
  // neither ends the item nor is a visibility word, so the line goes on to the equation reader.
  if (ends(st, st.pos + 1)) return true;
  const Token& next = peek_at(st, st.pos + 1);
  bool visibility = is_kw(next, "export") || is_kw(next, "pub") || is_ident_named(next, "private") ||
                    is_ident_named(next, "public");
  return visibility && ends(st, st.pos + 2);
}

// True for a word before a declaration keyword, as in `pubb data T = A`, or before the head of a
// signature, as in `foo bar : T`. Known modifiers must be handled before this runs, since `public
// data T = A` has the same shape.
bool unknown_modifier_shape(const ParserState& st) {
  static constexpr std::string_view declaration_words[] = {"record",         "effect",    "import",   "data", "type",
                                                           "implementation", "interface", "namespace"};
  const Token& next = peek_at(st, st.pos + 1);
  for (std::string_view kw : declaration_words)
    if (is_kw(next, kw)) return true;
  return is_ident(next) && is_sym(peek_at(st, st.pos + 2), ":");
}

// `f type = type + 1`: a keyword stands among the parameters of an equation, before its
// `=`. The index of the first such keyword, or -1. A word that reads as a misspelt modifier
// before a declaration keyword (`pubb data T = A`) is left to the unknown-modifier test.
int keyword_param_index(const ParserState& st) {
  // An `=` or a keyword inside brackets is passed over, while a newline, a `;` or the end of input
  // stops the scan at any depth.
  int depth = 0;
  int kw = -1;
  for (int k = st.pos + 1;; ++k) {
    const Token& u = peek_at(st, k);
    if (is_newline(u) || is_eof(u) || is_delim(u, ";")) return -1;
    if (is_delim(u, "(") || is_delim(u, "[")) {
      ++depth;
    } else if (is_delim(u, ")") || is_delim(u, "]")) {
      // A closing bracket with none open belongs to something around this item, so the scan gives
      // up.
      if (depth-- == 0) return -1;
    } else if (depth > 0) {
      continue;
    } else if (is_op(u, "=")) {
      break;
    } else if (std::holds_alternative<TokenKind::Kw>(u.kind.v)) {
      if (is_kw(u, "the")) return -1;  // refused by a report of its own
      if (kw < 0) kw = k;
      // Stepping over this `{` keeps it from the test below, which would return -1 for it.
      if (is_delim(peek_at(st, k + 1), "{")) ++k;  // the block a layout trigger opened
    } else if (!is_pattern_start(u) || is_delim(u, "{")) {
      return -1;
    }
  }
  // In `f type = type + 1` the token after the first `type` is `=`, not an uppercase name, so the
  // index of `type` is returned. In `pubb data T = A` the `T` after `data` gives -1.
  if (kw == st.pos + 1 && unknown_modifier_shape(st) && is_upper(peek_at(st, kw + 1))) return -1;
  return kw;
}

}  // namespace

// The result is nullopt at end of input and after some reports, so callers must test it before
// use; the modifier branches below add a report of their own in that case.
std::optional<SurfaceDecl> try_parse_decl(ParserState& st) {
  const Nesting_guard nesting_guard(st);
  // A line deeper than its block is first tried as a declaration, then read for real, and
  // such lines nest: the table keeps the first reading.
  return memoized<std::optional<SurfaceDecl>>(st, Memo_rule::Decl, &Parse_memo::decls,
                                              [&] { return try_parse_decl_unshared(st); });
}

std::optional<SurfaceDecl> try_parse_decl_unshared(ParserState& st) {
  const Nesting_guard nesting_guard(st);
  // Forms that yield a declaration return from the loop. Items that are dropped or just leave
  // something in `st`, such as specs, marks and skipped directives, go round again to find the
  // declaration after them.
  for (;;) {
    // Position and diagnostics are taken before the newlines are skipped, and anew in each round,
    // so a report made in an earlier round is already part of the snapshot given to the equation
    // reader.
    const int pos0 = st.pos;
    const Splice_list<Diagnostic> diags0 = st.diags;
    skip_newlines(st);
    const Token& t = peek(st);

    // Keywords.
    if (std::holds_alternative<TokenKind::Kw>(t.kind.v)) {
      if (is_kw(t, "data")) return parse_data_decl(st, false, false);
      if (is_kw(t, "newtype")) return parse_data_decl(st, true, false);
      if (is_kw(t, "record")) return parse_record_decl(st);
      if (is_kw(t, "infixl") || is_kw(t, "infixr") || is_kw(t, "infix")) return parse_fixity_decl(st);
      if (is_kw(t, "foreign")) return parse_foreign_import(st, t);
      if (is_kw(t, "module")) return parse_module_decl(st);
      if (is_kw(t, "import")) return parse_import_decl(st);
      if (is_kw(t, "type")) return parse_type_alias_decl(st);
      if (is_kw(t, "effect")) return parse_effect_decl(st);
      if (is_kw(t, "interface")) return parse_interface_decl(st);
      if (is_kw(t, "implementation")) return parse_impl_decl(st, true);
      if (is_kw(t, "notation")) return parse_notation_decl(st);
      if (is_kw(t, "export")) {
        if (!st.options.idris_modifiers) {
          // `export Data.List` names a module, while `export f : Int` is the deprecated visibility
          // word; the first significant token after it decides, found without moving the position.
          if (std::holds_alternative<TokenKind::Upper>(first_sig(st, st.pos + 1).v)) return parse_export_decl(st);
          report_warning(st, "E0020", "deprecated_export_visibility", t.span);
        }
        advance(st);
        return after_visibility(st, t, Visibility::Public);
      }
      if (is_kw(t, "once")) {
        advance(st);
        skip_to_guarded_decl(st);
        std::optional<SurfaceDecl> d = try_parse_decl(st);
        if (!d) {
          report_expected_at(st, peek(st), "a declaration after 'once'");
          return std::nullopt;
        }
        Span span = Span::merge(t.span, (*d)->span);
        // `once pub f` comes back from the recursion as DPub{f} and is rebuilt as DPub{DOnce{f}},
        // the nesting that `pub once f` also gives, so DPub is outermost in both orders.
        if (const auto* pub = std::get_if<DPub>(&(*d)->desc))
          return mk_decl(DPub{mk_decl(DOnce{pub->inner}, (*d)->span)}, span);
        return mk_decl(DOnce{*d}, span);
      }
      if (is_kw(t, "pub")) {
        advance(st);
        st.modifier_words = st.modifier_words.push({t.span, "pub"});
        skip_to_guarded_decl(st);
        std::optional<SurfaceDecl> d = try_parse_decl(st);
        if (!d) {
          report_expected_at(st, peek(st), "a declaration after 'pub'");
          return std::nullopt;
        }
        return mk_decl(DPub{*d}, Span::merge(t.span, (*d)->span));
      }
      return parse_equation_or_sig_decl(st, pos0, diags0);
    }

    // Spec items where a declaration is expected; the declaration after them is the result.
    if (is_spec_kw(t)) {
      if (is_contextual(t, "variant")) {
        advance(st);
        // Unlike the other spec items, a variant is returned as a declaration itself. Before a
        // separator, `}` or the end of input it has no label; another token that is not a name is
        // reported and skipped.
        std::optional<LocatedName> label;
        const Token& l = peek(st);
        if (is_ident(l)) {
          label = ln(text_of(l), l.span);
          advance(st);
        } else if (!(is_delim(l, ";") || is_delim(l, "}") || is_newline(l) || is_eof(l))) {
          report(st, "E0020", "variant_label_not_a_name", l.span, slots_found(st, l));
          advance(st);
        }
        return mk_decl(DVariant{label}, span_to_code(st, t.span));
      }
      if (is_contextual(t, "oracle")) {
        advance(st);
        if (is_upper(peek(st))) {
          Span first = peek(st).span, last = first;
          std::string path(text_of(peek(st)));
          advance(st);
          // A dot is consumed just when an uppercase name follows it: `oracle A.B.c` gives the
          // path `A.B` and leaves `.c` in the input.
          while (is_op(peek(st), ".") && is_upper(peek_at(st, st.pos + 1))) {
            advance(st);
            path += ".";
            path += text_of(peek(st));
            last = peek(st).span;
            advance(st);
          }
          st.specs = st.specs.push(SpecOracleItem{t.span, path, Span::merge(first, last)});
        }
      } else if (is_contextual(t, "budget")) {
        advance(st);
        std::optional<Span> slice = spec_slice(st, true);
        st.specs = st.specs.push(SpecBudgetItem{t.span, slice});
      } else if (is_contextual(t, "test")) {
        st.specs = st.specs.push(SpecTestItem{parse_spec_test(st)});
      } else {
        SpecSectionNode section = parse_spec_section(st);
        st.specs = st.specs.push(SpecSectionItem{spec_owner(st, "", t.span, SpecOwnerKind::Other), section});
      }
      skip_newlines(st);
      if (is_eof(peek(st))) return std::nullopt;
      continue;
    }

    // Idris directives.
    if (is_op(t, "%")) {
      if (!st.options.idris_directives) return parse_equation_or_sig_decl(st, pos0, diags0);
      // Must come before the skip below, which passes over the rest of the line and would lose the
      // derivation.
      if (is_ident_named(peek_at(st, st.pos + 1), "runElab")) return parse_runelab_derive(st);
      while (!is_newline(peek(st)) && !is_eof(peek(st))) advance(st);
      skip_newlines(st);
      if (is_eof(peek(st))) return std::nullopt;
      continue;
    }

    // Words that may qualify the declaration after them.
    if (is_ident(t)) {
      std::string_view w = text_of(t);
      // Without the option `private` is treated like an ordinary name, so `private data T = A`
      // ends in the unknown-modifier report.
      if (w == "private" && st.options.idris_modifiers) {
        advance(st);
        return after_visibility(st, t, Visibility::Private);
      }
      if (w == "public") {
        advance(st);
        // `public export` counts as one modifier. Left in place, `export` would reach its own
        // branch and add a second DPub, with a deprecation warning when `idris_modifiers` is off.
        if (is_kw(peek(st), "export")) advance(st);
        return after_visibility(st, t, Visibility::Public);
      }
      if ((w == "partial" || w == "total" || w == "covering") && st.options.idris_directives) {
        advance(st);
        skip_newlines(st);
        if (is_eof(peek(st))) return std::nullopt;
        continue;
      }
      if (w == "opaque" && (is_kw(peek_at(st, st.pos + 1), "data") || is_kw(peek_at(st, st.pos + 1), "newtype"))) {
        // Looked up before the advance, because the index is relative to the current position.
        bool newtype = is_kw(peek_at(st, st.pos + 1), "newtype");
        advance(st);
        push_opaque_full_only(st, t.span);
        return parse_data_decl(st, newtype, true);
      }
      if ((w == "exercise" || w == "exercises" || w == "given") && marker_accepted(st)) {
        advance(st);
        TeachingMark mark = w == "exercise" ? TeachingMark{MarkExercise{t.span}}
                            : w == "given"  ? TeachingMark{MarkGiven{t.span}}
                                            : TeachingMark{MarkExercises{t.span}};
        st.marks = st.marks.push(mark);
        // A visibility word after the marker is left for the next round: `exercise pub` above `f :
        // Int` gives a mark and a DPub.
        skip_to_guarded_decl(st);
        if (is_eof(peek(st))) return std::nullopt;
        continue;
      }
      // Has to run before the unknown-modifier test: `f type = type + 1` fits that shape too, and
      // `f` would be reported as a modifier.
      if (int k = keyword_param_index(st); k >= 0) {
        // One report at the word; the declaration is skipped by its caller.
        const Token& w = peek_at(st, k);
        report(st, "E0020", "keyword_as_param", w.span, {{"word", std::string(text_of(w))}});
        return std::nullopt;
      }
      if (unknown_modifier_shape(st)) {
        Diagnostic d = Diagnostic::make("E0020", "unknown_modifier", Severity::Error, t.span, {{"word", std::string(w)}});
        if (std::optional<std::string> close = Suggest::closest(w, {"pub", "public", "export", "exercise", "given"}))
          d = Diagnostic::with_suggestion(std::move(d), Suggestion{t.span, *close});
        push_diag(st, std::move(d));
        // Dropping just the word lets the declaration after it still be read.
        advance(st);
        skip_newlines(st);
        if (is_eof(peek(st))) return std::nullopt;
        continue;
      }
      return parse_equation_or_sig_decl(st, pos0, diags0);
    }

    // Both keyword-less forms begin with an uppercase name. The alias test looks at three tokens,
    // the instance test scans ahead for `where`, and what fits neither is read as an equation.
    if (is_upper(t) && st.options.idris_modifiers) {
      if (looks_like_type_alias(st)) return parse_idris_type_alias(st);
      if (looks_like_instance(st)) return parse_impl_decl(st, false);
    }
    return parse_equation_or_sig_decl(st, pos0, diags0);
  }
}

// Passes newlines and `;` alike, so a modifier or marker may stand on a line above its
// declaration.
void skip_to_guarded_decl(ParserState& st) {
  while (is_newline(peek(st)) || is_delim(peek(st), ";")) advance(st);
}

// The look-ahead twin of skip_to_guarded_decl: it passes the same tokens but leaves the position
// alone. End of input is returned as a kind, which also ends the loop.
TokenKind first_sig(const ParserState& st, int index) {
  for (int k = index;; ++k) {
    const Token& t = peek_at(st, k);
    if (is_eof(t) || (!is_newline(t) && !is_delim(t, ";"))) return t.kind;
  }
}

bool ends(const ParserState& st, int index) {
  const Token& t = peek_at(st, index);
  return is_newline(t) || is_eof(t) || is_delim(t, ";");
}

}  // namespace zorv::Parser
