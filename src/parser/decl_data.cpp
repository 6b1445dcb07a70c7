// Declarations that define types and fixities (constructors, GADT signatures, `deriving`,
// type parameters, `data` / `newtype` / `record`, `infixl` / `infixr` / `infix`), and the
// destructuring pattern bindings that `where` blocks accept.
#include <charconv>

#include "common/qname.h"
#include "parser/decl_util.h"
#include "parser/parse_memo.h"
#include "surface/pretty.h"

namespace zorv::Parser {

using namespace Surface;

namespace {

// Argument atoms of a constructor: `_`, `(`, or a name; a literal, `[` or Newline ends them.
std::vector<SurfaceType> constructor_args(ParserState& st) {
  std::vector<SurfaceType> args;
  for (;;) {
    const Token& t = peek(st);
    if (!(is_sym(t, "_") || is_delim(t, "(") || is_ident(t) || is_upper(t))) break;
    args.push_back(parse_ty_atom(st));
  }
  return args;
}

// Constructor operators may be lexed as operators or as symbols, so both kinds are checked before
// the spelling is.
bool is_ctor_op_token(const Token& t) {
  return (is_op_any(t) || is_sym_any(t)) && is_ctor_op_string(text_of(t));
}

// Builds a constructor that has no constraints, no `forall` variables and no result type of its
// own. The `forall` branch of parse_constructor_def fills in its variables afterwards, and only
// parse_gadt_cons supplies a result type.
ConDef make_con(LocatedName name, std::vector<SurfaceType> args) {
  return ConDef{std::move(name), std::move(args), {}, {}, std::nullopt};
}

// The infix form a :+ b once its left operand is read.
ConDef infix_con(ParserState& st, SurfaceType left) {
  // op is used again after the right operand has been parsed, so the reference has to stay valid
  // while the parser advances.
  const Token& op = peek(st);
  advance(st);
  skip_newlines(st);
  // The right operand is read as a type application, so in `a :+ Maybe b` the second argument is
  // the whole of Maybe b.
  SurfaceType right = parse_ty_app(st);
  return make_con(ln(text_of(op), op.span), {left, right});
}

}  // namespace

// Reads one constructor in prefix form (`Node a b`), with its operator in parentheses (`(:+) a
// b`), or infix (`a :+ b`), with an optional `forall` in front. The infix form is recognised only
// after its left operand has been read. On failure it reports and returns a placeholder, so
// callers always get a ConDef to store.
ConDef parse_constructor_def(ParserState& st) {
  const Nesting_guard nesting_guard(st);
  skip_newlines(st);
  const Token& t = peek(st);
  if (is_kw(t, "forall")) {
    advance(st);
    std::vector<std::string> vars;
    while (is_ident(peek(st))) {
      vars.emplace_back(text_of(peek(st)));
      advance(st);
    }
    if (is_op(peek(st), "."))
      advance(st);
    else
      (void)expect_kind(st, k_op("."), "'.' after the constructor's `forall` variables");
    // The rest is an ordinary constructor, read by the same function and then given the variables
    // collected here.
    ConDef c = parse_constructor_def(st);
    c.forall_vars = std::move(vars);
    return c;
  }
  if (is_delim(t, "(")) {
    advance(st);
    skip_newlines(st);
    const Token& op = peek(st);
    if (!is_op_any(op) && !is_sym_any(op)) {
      report_expected_at(st, op, "operator symbol");
      return placeholder_condef();
    }
    advance(st);
    (void)expect_kind(st, k_delim(")"), "')'");
    // The parenthesised operator is the name and the atoms after it are the arguments, so `(:+) a
    // b` gives the same shape as `a :+ b`.
    return make_con(ln(text_of(op), op.span), constructor_args(st));
  }
  if (is_upper(t)) {
    advance(st);
    std::vector<SurfaceType> args = constructor_args(st);
    // Int :+ Int: a capitalised left operand of an infix constructor.
    if (is_ctor_op_token(peek(st))) {
      // What was read as a constructor and its arguments turns out to be a type. For `Maybe a :+
      // b`, the name Maybe and the argument a are folded back into the application Maybe a, which
      // becomes the left operand.
      SurfaceType left = mk_type(TCon{text_of(t)}, t.span);
      for (const auto& a : args) left = mk_type(TApp{left, a}, Span::merge(t.span, a->span));
      return infix_con(st, left);
    }
    return make_con(ln(text_of(t), t.span), std::move(args));
  }
  if (is_ident(t)) {
    // A lowercase name is valid here only as the type to the left of an infix constructor, as in
    // `a :+ b`. The atom is parsed first, and the token after it decides.
    SurfaceType left = parse_ty_atom(st);
    skip_newlines(st);
    if (is_ctor_op_token(peek(st))) return infix_con(st, left);
    std::string name(text_of(t));
    std::string suggestion = name;
    // Only an ASCII first letter is raised: `circle` suggests `Circle`, and a name starting with
    // anything else is suggested unchanged.
    if (!suggestion.empty() && suggestion[0] >= 'a' && suggestion[0] <= 'z') suggestion[0] = char(suggestion[0] - 'a' + 'A');
    report(st, "E0099", "lowercase_constructor", t.span, {{"name", name}, {"suggestion", suggestion}});
    return placeholder_condef();
  }
  report_expected_at(st, t, "constructor name");
  return placeholder_condef();
}

// Reads the signatures after `where`, which must be the current token. The block is delimited by
// `{`, `;` and `}` tokens; without the opening one the result is empty. A token that cannot start
// a signature is reported and ends the loop unread, keeping the constructors gathered so far.
std::vector<ConDef> parse_gadt_cons(ParserState& st) {
  advance(st);  // where
  if (!expect_kind(st, k_delim("{"), "'{'").ok()) return {};
  std::vector<ConDef> cons;
  for (;;) {
    skip_newlines(st);
    const Token& t = peek(st);
    if (is_eof(t)) break;
    if (is_delim(t, ";")) {
      advance(st);
      continue;
    }
    if (is_delim(t, "}")) {
      advance(st);
      break;
    }
    if (!is_upper(t)) {
      report_expected_at(st, t, "a GADT constructor signature (Name : type)");
      break;
    }
    advance(st);
    (void)expect_kind(st, k_sym(":"), "':' in a GADT constructor signature");
    SurfaceType ty = parse_ty_expr(st, true);
    std::vector<Constraint> constraints;
    if (const auto* q = std::get_if<TQual>(&ty->desc)) {
      // The constraints are copied out before ty is reassigned, because q points into the node
      // that ty holds and must not be used afterwards.
      constraints = q->constraints;
      ty = q->body;
    }
    // `Cons : a -> List a -> List a` gives the arguments a and List a and the result List a. A
    // signature with no arrow has no arguments.
    auto [args, result] = peel_arrow_ty(ty);
    cons.push_back(ConDef{ln(text_of(t), t.span), std::move(args), std::move(constraints), {}, result});
  }
  return cons;
}

// Follows only the codomain side of the arrows, so a function type in argument position stays in
// one piece: `(a -> b) -> f a` gives the single argument a -> b and the result f a.
std::pair<std::vector<SurfaceType>, SurfaceType> peel_arrow_ty(const SurfaceType& t) {
  std::vector<SurfaceType> args;
  SurfaceType cur = t;
  while (const auto* a = std::get_if<TArrow>(&cur->desc)) {
    args.push_back(a->domain);
    cur = a->codomain;
  }
  return {std::move(args), cur};
}

// Returns the classes named after `deriving`, or an empty list when the word is absent. Newlines
// passed while looking for it are not given back, so callers that need the end of the code must
// not take it from the position alone.
std::vector<LocatedName> parse_deriving_clause(ParserState& st) {
  skip_newlines(st);
  if (!is_kw(peek(st), "deriving")) return {};
  advance(st);
  skip_newlines(st);
  std::vector<LocatedName> classes;
  const Token& t = peek(st);
  if (is_delim(t, "(")) {
    advance(st);
    for (;;) {
      skip_newlines(st);
      const Token& c = peek(st);
      if (!is_upper(c)) break;
      classes.push_back(ln(text_of(c), c.span));
      advance(st);
      skip_newlines(st);
      // The comma is optional and may trail: `(Eq, Ord,)` reads the same two classes as `(Eq,
      // Ord)`. The loop ends at the first token that is not a capitalised name.
      if (is_delim(peek(st), ",")) advance(st);
    }
    (void)expect_kind(st, k_delim(")"), "')'");
  } else if (is_upper(t)) {
    classes.push_back(ln(text_of(t), t.span));
    advance(st);
  }
  return classes;
}

// Reads one type parameter, either `a` or `(r : Region)`; the flag is true for a region. An empty
// result means that nothing was consumed, which is how parse_data_decl knows the parameters are
// over.
std::optional<std::pair<std::string, bool>> parse_decl_param(ParserState& st) {
  const Token& t = peek(st);
  if (is_ident(t)) {
    advance(st);
    return std::pair<std::string, bool>{std::string(text_of(t)), false};
  }
  if (is_delim(t, "(") && is_ident(peek_at(st, st.pos + 1)) && is_sym(peek_at(st, st.pos + 2), ":") &&
      is_delim(peek_at(st, st.pos + 4), ")")) {
    std::string name(text_of(peek_at(st, st.pos + 1)));
    const Token& sort = peek_at(st, st.pos + 3);
    // Five tokens: `(`, the name, `:`, the sort and `)`. All were checked above except the sort,
    // which is judged next.
    for (int i = 0; i < 5; ++i) advance(st);
    if (is_upper_named(sort, region_sort)) return std::pair<std::string, bool>{name, true};
    report(st, "E0020", "unknown_param_sort", sort.span, slots_found(st, sort, "`Region`"));
    // After the report the parameter is kept as an ordinary one, so the type still has the number
    // of parameters that was written.
    return std::pair<std::string, bool>{name, false};
  }
  return std::nullopt;
}

// Reads a `data` or `newtype` declaration from its keyword on. Problems with the constructors are
// reported, but a DData is returned in every case, so the type's name stays declared for the code
// that uses it.
SurfaceDecl parse_data_decl(ParserState& st, bool newtype, bool opaque) {
  const Token& kw = peek(st);
  advance(st);
  skip_newlines(st);
  const Token& n = peek(st);
  LocatedName name = declared_name(st, "type name");

  std::vector<std::string> params, regions;
  for (;;) {
    skip_newlines(st);
    auto p = parse_decl_param(st);
    if (!p) break;
    params.push_back(p->first);
    // A region is listed in params as well, which keeps its position: `data T a (r : Region) =
    // ...` has params a, r and regions r.
    if (p->second) regions.push_back(p->first);
  }

  skip_newlines(st);
  std::vector<ConDef> cons;
  if (is_kw(peek(st), "where")) {
    cons = parse_gadt_cons(st);
  } else {
    (void)expect_kind(st, k_op("="), "'='");
    // Copied before the newlines are skipped, so that a report of missing constructors can refer
    // to the last token before the gap.
    std::optional<Token> e;
    if (const Token* p = prev_token(st)) e = *p;
    skip_newlines(st);
    if (at_construct_gap(st)) {
      report_incomplete(st, "missing_constructors", e ? &*e : nullptr, {{"name", name.text}});
    } else {
      cons.push_back(parse_constructor_def(st));
      for (;;) {
        // A `|` may stand on a later line, so newlines are skipped to look for it. If there is
        // none, the position returns to just after the last constructor.
        int q = st.pos;
        skip_newlines(st);
        if (!is_sym(peek(st), "|")) {
          st.pos = q;
          break;
        }
        advance(st);
        cons.push_back(parse_constructor_def(st));
      }
    }
  }

  if (newtype) {
    Span at = Span::merge(kw.span, n.span);
    // A newtype needs exactly one constructor with exactly one argument. The count is tested
    // first, so cons[0] is touched only when it exists.
    if (cons.size() != 1)
      report(st, "E0020", "newtype_one_constructor", at, {{"name", name.text}});
    else if (cons[0].args.size() != 1)
      report(st, "E0020", "newtype_one_arg", at, {{"name", name.text}});
  }

  std::vector<LocatedName> deriving = parse_deriving_clause(st);
  // Computed after the `deriving` clause has been read, so the clause falls within the
  // declaration. With no constructors the span is just the keyword.
  Span span = cons.empty() ? kw.span : span_to_code(st, kw.span);
  return mk_decl(DData{name, std::move(params), std::move(cons), std::move(deriving), opaque, std::move(regions)}, span);
}

SurfaceDecl parse_record_decl(ParserState& st) {
  const Token& kw = peek(st);
  advance(st);
  // A starting value for the declaration's end, used if no field and no `}` is ever read. It later
  // moves to the last token of each field and finally to the closing brace.
  Token last = raw_token(st, st.pos);
  skip_newlines(st);
  LocatedName name = declared_name(st, "record name");
  std::vector<std::string> params;
  for (;;) {
    skip_newlines(st);
    if (!is_ident(peek(st))) break;
    params.emplace_back(text_of(peek(st)));
    advance(st);
  }
  (void)expect_kind(st, k_op("="), "'='");
  skip_newlines(st);
  (void)expect_kind(st, k_delim("{"), "'{'");

  std::vector<std::pair<std::string, SurfaceType>> fields;
  for (;;) {
    skip_newlines(st);
    const Token& t = peek(st);
    if (is_eof(t)) break;
    if (is_delim(t, ",")) {
      advance(st);
      // Commas are skipped wherever they appear, so fields may be separated by newlines alone and
      // a trailing comma is accepted.
      continue;
    }
    if (is_delim(t, "}")) {
      last = t;
      advance(st);
      break;
    }
    if (!is_ident(t)) {
      report_expected_at(st, t, "field name or '}'");
      break;
    }
    advance(st);
    (void)expect_kind(st, k_sym(":"), "':'");
    SurfaceType ty = parse_ty_expr(st);
    last = *last_read(st);
    fields.emplace_back(std::string(text_of(t)), ty);
  }

  std::vector<LocatedName> deriving = parse_deriving_clause(st);
  // Without a `deriving` clause the end comes from last, since the search for the clause may have
  // moved the position past newlines.
  Span end = deriving.empty() ? last.span : last_read_span(st, last.span);
  return mk_decl(DRecord{RecordDecl{name, std::move(params), std::move(fields), std::move(deriving)}},
                 Span::merge(kw.span, end));
}

SurfaceDecl parse_fixity_decl(ParserState& st) {
  const Token& kw = peek(st);
  Assoc assoc = is_kw(kw, "infixl") ? Assoc::AssocLeft : is_kw(kw, "infixr") ? Assoc::AssocRight : Assoc::AssocNone;
  advance(st);

  // The precedence used when none is written or the written one is rejected: `infixl 12` is
  // reported and keeps 9.
  int precedence = 9;
  const Token& p = peek(st);
  if (const auto* lit = std::get_if<TokenKind::Int>(&p.kind.v)) {
    advance(st);
    int v = -1;
    const char* b = lit->text.data();
    const char* e = b + lit->text.size();
    auto r = std::from_chars(b, e, v);
    // The whole lexeme must be plain decimal digits. In `0x5` the conversion stops at the x with
    // the value 0, and the test on r.ptr rejects it; a number too large for int fails through
    // r.ec.
    if (r.ec == std::errc() && r.ptr == e && v >= 0 && v <= 9)
      precedence = v;
    else
      report_expected_at(st, p, "a precedence (0-9)");
  } else {
    // The token is not consumed, so in `infixl +` the `+` is still there to be read as the
    // operator.
    report_expected_at(st, p, "a precedence (0-9)");
  }

  Token last = *last_read(st);
  std::vector<std::string> ops;
  // Reads one operator and moves last onto it, which sets where the declaration ends. A false
  // result stops the list after a single report, without consuming the token.
  auto read_op = [&] {
    const Token& t = peek(st);
    if (is_op_any(t) || is_sym_any(t)) {
      ops.emplace_back(text_of(t));
      last = t;
      advance(st);
      return true;
    }
    report_expected_at(st, t, "an operator");
    return false;
  };
  if (read_op())
    while (is_delim(peek(st), ",")) {
      advance(st);
      if (!read_op()) break;
    }
  return mk_decl(DFixity{assoc, precedence, std::move(ops)}, Span::merge(kw.span, last.span));
}

// A wildcard, a constructor with arguments, a tuple, a list or a record; an as-pattern (never
// an ordinary definition, whatever it names); such a pattern under an annotation.
bool binds_by_matching(const SurfacePattern& p) {
  // Grouping parentheses are removed first, so `(Just x)` is judged as Just x. A constructor
  // without arguments, a plain variable and a literal are all refused.
  SurfacePattern bare = ungroup_pat(p);
  if (const auto* con = std::get_if<PCon>(&bare->desc)) return !con->args.empty();
  if (const auto* a = std::get_if<PAnnot>(&bare->desc)) return binds_by_matching(a->pat);
  return std::holds_alternative<PWild>(bare->desc) || std::holds_alternative<PTuple>(bare->desc) ||
         std::holds_alternative<Surface::PList>(bare->desc) || std::holds_alternative<PRecord>(bare->desc) ||
         std::holds_alternative<PAs>(bare->desc);
}

// Tries to read `pattern = expression`. Until the `=` is confirmed, a failure puts back the
// position and the diagnostics, so the caller can read the same tokens as an ordinary definition.
// Once the `=` is consumed there is no way back, and errors in the right-hand side are kept.
std::optional<Pattern_binding_parts> try_pattern_binding_parts(ParserState& st, std::optional<int> col) {
  if (!Parse_memo::may_bind_pattern(st)) return std::nullopt;
  const int pos0 = st.pos;
  const Splice_list<Diagnostic> diags0 = st.diags;
  skip_newlines(st);
  // Index of the pattern's first token. It goes into the binder's name, so two bindings with the
  // same pattern text at different places get different inputs for their names.
  const int index = st.pos;
  SurfacePattern pat = parse_pattern(st);
  // A pattern that raised any diagnostic is given up as well, so a failed trial leaves no messages
  // behind.
  if (!binds_by_matching(pat) || !Splice_list<Diagnostic>::same(st.diags, diags0) || !is_op(peek(st), "=")) {
    st.pos = pos0;
    st.diags = diags0;
    return std::nullopt;
  }
  advance(st);
  SurfaceExpr rhs = col ? parse_rhs(st, *col) : parse_expr(st);

  if (auto twice = first_nonlinear_binder({pat}))
    report(st, "E0099", "nonlinear_pattern", twice->second, {{"name", twice->first}});

  std::string text;
  try {
    // The rendered text only helps to form the binder's name. If rendering throws, the name is
    // made from the index and an empty text, and the binding goes on.
    text = Pretty::render_isolated([&] { Pretty::pp_pat(pat); });
  } catch (...) {
    text.clear();
  }
  LocatedName binder = ln_fab(fabricated_origin(), Qname::pattern_binder(index, text));
  Span span = Span::merge(pat->span, rhs->span);
  std::vector<std::pair<LocatedName, SurfaceExpr>> projections;
  // Each variable gets its own match on the shared binder. For `(a, b) = e`, a becomes a case on
  // the binder with the branch `(a, b)` returning a, and b likewise. A pattern without variables
  // yields no projections.
  for (const auto& [var, var_span] : pat_var_spans(pat)) {
    SurfaceExpr pick = mk_expr(
        ECase{mk_var(binder.text, span), {Branch{pat, mk_var(var, span)}}, Case_origin::Kind::Fabricated}, span);
    projections.emplace_back(ln(var, var_span), pick);
  }
  return Pattern_binding_parts{pat, binder, rhs, std::move(projections)};
}

// Turns a pattern binding into plain equations: the binder first, then one for each variable, so
// `(a, b) = e` gives three. The right-hand side appears only in the first, so it is not repeated
// for every variable.
std::optional<std::vector<SurfaceDecl>> try_pattern_binding(ParserState& st, std::optional<int> col) {
  std::optional<Pattern_binding_parts> parts = try_pattern_binding_parts(st, col);
  if (!parts) return std::nullopt;
  Span span = Span::merge(parts->pat->span, parts->rhs->span);
  std::vector<SurfaceDecl> out;
  out.push_back(mk_decl(DEquation{parts->binder, {}, parts->rhs}, span));
  for (auto& [name, expr] : parts->projections) out.push_back(mk_decl(DEquation{name, {}, expr}, span));
  return out;
}

// Tells whether a token can begin a pattern, without consuming anything. Of the delimiters only
// the three openers qualify, and an operator does not, so a leading `-` is refused here.
bool is_pattern_start(const Token& tok) {
  using K = TokenKind;
  const auto& v = tok.kind.v;
  if (is_kw(tok, "the") || is_sym(tok, "_")) return true;
  if (const auto* d = std::get_if<K::Delim>(&v)) return d->text == "(" || d->text == "[" || d->text == "{";
  return std::holds_alternative<K::Int>(v) || std::holds_alternative<K::Float>(v) ||
         std::holds_alternative<K::Char>(v) || std::holds_alternative<K::String>(v) ||
         std::holds_alternative<K::Ident>(v) || std::holds_alternative<K::Upper>(v);
}

}  // namespace zorv::Parser
