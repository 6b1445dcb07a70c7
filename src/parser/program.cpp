// The entry points of the parser: a whole token list to a SurfaceProgram, or to its
// declarations. The input is cut into declaration segments, each parsed inside its own
// fence, so that a broken declaration is reported once and skipped while the next one is
// read normally. A program may end with a bare expression, its entry.
#include <algorithm>
#include <type_traits>

#include "errors/false_friends.h"
#include "lexer/segments.h"
#include "parser/decl_util.h"
#include "parser/parse_memo.h"
#include "parser/token_marks.h"
#include "support/big_stack.h"

namespace zorv::Parser {

using namespace Surface;

// ---------------------------------------------------------------------------------------
// Constants and the module initialiser

ParseOptions default_options() { return ParseOptions{}; }

ParseOptions idris_options() { return ParseOptions{true, true, true, true, true}; }

LocatedName placeholder_name() { return ln_syn("_"); }

ConDef placeholder_condef() { return ConDef{placeholder_name(), {}, {}, {}, std::nullopt}; }

void init() {
  Grammar_refs refs;
  refs.try_parse_decl = &try_parse_decl;
  refs.salvage_specs = &salvage_specs;
  refs.reads_as_local_definition = &reads_as_local_definition;
  refs.parse_do_block = &parse_do_block;
  refs.parse_offside_block = &parse_offside_block;
  refs.parse_one_stmt = &parse_one_stmt;
  refs.parse_clause_body = &parse_clause_body;
  refs.parse_let_block = &parse_let_block;
  refs.parse_let_decls = &parse_let_decls;
  bind_grammar_refs(refs);
}

// The recursive rules of the declaration side stop here before the stack runs out; the
// program entry reports the nesting once and skips the rest of the declaration.
void Nesting_guard::refuse(const ParserState& st) { throw Too_deep{peek(st).span}; }

// ---------------------------------------------------------------------------------------
// Helpers of the declaration side (decl_util.h)

const Token& raw_token(const ParserState& st, int k) {
  if (k >= 0 && k < n_tokens(st)) return st.tokens[static_cast<size_t>(k)];
  // Past the end: the input's own final Eof when it has one, else the fence Eof.
  if (!st.tokens.empty() && is_eof(st.tokens.back())) return st.tokens.back();
  return fence_eof(st);
}

int first_non_newline(const ParserState& st, int k) {
  while (k < st.fence && k < n_tokens(st) && is_newline(st.tokens[static_cast<size_t>(k)])) ++k;
  return k;
}

void report_expected_at(ParserState& st, const Token& t, std::string_view expected) {
  // A report caused only by the end of the input is marked so (the REPL then asks for more).
  push_diag(st, note_if_at_eof(st, Diagnostic::make("E0020", "expected_token", Severity::Error, t.span,
                                                    slots_found(st, t, expected))));
}

LocatedName declared_name(ParserState& st, std::string_view expected) {
  const Token& t = peek(st);
  if (is_upper(t)) {
    LocatedName name = ln(text_of(t), t.span);
    advance(st);
    return name;
  }
  report_expected_at(st, t, expected);
  return placeholder_name();
}

void report_warning(ParserState& st, std::string code, std::string key, const Span& span, Slots slots) {
  push_diag(st, Diagnostic::make(std::move(code), std::move(key), Severity::Warning, span, std::move(slots)));
}

const Diagnostic* newest_since(const ParserState& st, const Splice_list<Diagnostic>& before) {
  if (Splice_list<Diagnostic>::same(st.diags, before) || st.diags.empty()) return nullptr;
  return &st.diags.head();
}

// ---------------------------------------------------------------------------------------
// Entry points

bool defines_entry(const std::vector<SurfaceDecl>& decls) {
  for (const auto& d : decls) {
    if (const auto* sig = std::get_if<DSig>(&d->desc); sig && sig->name.text == "main") return true;
    if (const auto* eq = std::get_if<DEquation>(&d->desc); eq && eq->name.text == "main") return true;
  }
  return false;
}

bool head_is_user_written(const ParserState& st, std::string_view name, const Span& span) {
  // Tokens are in text order: look only at those that start exactly at the name. A name of
  // the declaration being read lies in the kept tokens; a made-up span (offset 0) in the
  // first chunk, which is never released.
  const int64_t off = span.start.offset;
  const size_t n = st.tokens.size();
  const size_t live = st.tokens.live_from();
  size_t lo = 0;
  size_t hi = n;
  if (live > 0 && live < n) {
    if (st.tokens[live].span.start.offset <= off) lo = live;
    else hi = st.tokens.first_chunk_end();
  }
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (st.tokens[mid].span.start.offset < off) lo = mid + 1;
    else hi = mid;
  }
  for (size_t k = lo; k < n && st.tokens[k].span.start.offset == off; ++k)
    if (is_ident(st.tokens[k]) && text_of(st.tokens[k]) == name) return true;
  return false;
}

namespace {

// The function of an application, peeled down to its head.
const SurfaceExpr& app_head(const SurfaceExpr& e) {
  const SurfaceExpr* h = &e;
  while (const auto* app = std::get_if<EApp>(&(*h)->desc)) h = &app->fn;
  return *h;
}

// The leftmost part of an unreadable line: through applications, the first operand of a
// chain, parentheses and annotations.
const SurfaceExpr& leftmost(const SurfaceExpr& e) {
  const SurfaceExpr* h = &e;
  for (;;) {
    const ExprDesc& d = (*h)->desc;
    if (const auto* app = std::get_if<EApp>(&d)) {
      h = &app->fn;
    } else if (const auto* chain = std::get_if<EOpChain>(&d); chain && !chain->items.empty() &&
                                                                 std::holds_alternative<COperand>(chain->items[0])) {
      h = &std::get<COperand>(chain->items[0]).expr;
    } else if (const auto* paren = std::get_if<EParen>(&d)) {
      h = &paren->inner;
    } else if (const auto* annot = std::get_if<EAnnot>(&d)) {
      h = &annot->expr;
    } else {
      return *h;
    }
  }
}

// A program's final line is an expression, never a definition or an assignment left
// unreadable: a chain holding `=` or `:=` at its top is a broken declaration.
bool defines_or_assigns(const SurfaceExpr& e) {
  const SurfaceExpr* h = &e;
  while (const auto* annot = std::get_if<EAnnot>(&(*h)->desc)) h = &annot->expr;
  const auto* chain = std::get_if<EOpChain>(&(*h)->desc);
  if (!chain) return false;
  for (const ChainItem& item : chain->items)
    if (const auto* op = std::get_if<COperator>(&item); op && (op->op.text == "=" || op->op.text == ":="))
      return true;
  return false;
}

// A written `)` or `]` left over at declaration level closes nothing the declaration opened:
// the bracket check names it, so the parser adds no report of its own.
bool stray_closer(const Token& t) { return is_delim(t, ")") || is_delim(t, "]"); }

// The first bracket, or `let`, of the rest of the segment nested past `max_rule_depth` open
// rules, if any: the declaration is refused there. The parser would stop near it anyway, but
// only after filling the stack with its frames and unwinding them all (seconds at that depth,
// and twice, as spec extraction parses the file too); a scan of the tokens finds it at once.
// In an expression each bracket level opens two rules. A bracket that starts an `if` branch
// (`then (`, `else (`) lies under two more rules, the branch's statement and expression, and
// counts twice: a nest of such ifs used half the big stack before the parser stopped it.
// A `let` right after an `in` is the body of the `let` that `in` closes and opens one rule,
// its expression; such a chain (`let a = 1 in let b = a in ...`) is counted only while it
// surely stays open: a token that may end the body at this bracket level (another `in`, a
// separator, a branch keyword) starts the count again.
// The same scan counts the nesting levels `ParseOptions::max_nesting` caps: one per open
// written bracket, per open string interpolation and per `let` of such a chain (a block's
// braces put in by layout are none: a `case` in parentheses is one level). A chain of field
// accesses (`b.v.v…`) reads flat but nests one level per `.field`: each counts while the chain
// lasts.
// The scan reads the tokens' marks (token_marks.h), which a program parse makes once; a
// token is read only to test a `.` or a `{` against its neighbours.
const Token* opener_past_cap(const ParserState& st, const Token_marks& marks) {
  struct Open {
    bool branch;  // the bracket starts an `if` branch
    int outer_lets;  // the chain of `let`s open at the bracket's level
    bool level;  // written, not a block's brace that layout put in: a nesting level
  };
  int rules = 0;  // bracket rules, then those of the chain at the current level
  int lets = 0;  // `let`s of the chain at the current bracket level
  int chained = 0;  // `let`s of the chains at every open level
  int interpolations = 0;  // open `"...\{`
  int written = 0;  // open brackets that count as levels
  int projections = 0;  // the `.field`s of the chain of accesses being read
  int last_dot = -2;  // where the chain's last `.` stands
  const int max_levels = st.options.max_nesting;
  std::vector<Open> open;
  auto end_chain = [&] {
    rules -= lets;
    chained -= lets;
    lets = 0;
  };
  // Past the list every index reads as the fence Eof, which counts for nothing.
  const int stop = std::min(st.fence, static_cast<int>(marks.size()));
  const Mark* const mark = marks.of_token.data();
  auto mark_at = [&](int k) { return k < stop ? mark[k] : Mark::plain; };
  for (int k = st.pos; k < stop; ++k) {
    switch (mark[k]) {
      case Mark::op_dot: {
        const Token& t = peek_at(st, k);
        if (k > st.pos && k + 1 < st.fence && adjacent(peek_at(st, k - 1), t) && adjacent(t, peek_at(st, k + 1))) {
          if (k != last_dot + 2) projections = 0;
          last_dot = k;
          if (written + chained + interpolations + ++projections > max_levels) return &t;
        }
        break;
      }
      case Mark::kw_in: {
        int next = k + 1;
        while (mark_at(next) == Mark::newline) ++next;
        if (mark_at(next) == Mark::kw_let) {
          ++lets;
          ++chained;
          if (++rules > max_rule_depth || written + chained + interpolations > max_levels)
            return &peek_at(st, next);
        } else {
          end_chain();
        }
        break;
      }
      case Mark::interp_start:
        if (written + chained + ++interpolations > max_levels) return &peek_at(st, k);
        break;
      case Mark::interp_end:
        if (interpolations > 0) --interpolations;
        break;
      case Mark::open_paren:
      case Mark::open_bracket:
      case Mark::open_brace: {
        const Token& t = peek_at(st, k);
        const Mark before = k > st.pos ? mark[k - 1] : Mark::plain;
        const bool branch = before == Mark::kw_then || before == Mark::kw_else;
        // (layout's "{" carries the span of the token that starts the block, next to it)
        const bool brace = mark[k] == Mark::open_brace;
        const bool level = !(brace && k + 1 < st.fence && peek_at(st, k + 1).span == t.span);
        open.push_back(Open{branch, lets, level});
        written += level;
        lets = 0;
        rules += branch ? 4 : 2;
        if (rules > max_rule_depth || written + chained + interpolations > max_levels) return &t;
        break;
      }
      case Mark::close_paren:
      case Mark::close_bracket:
      case Mark::close_brace:
        end_chain();
        // A closer that closes nothing here only ends the chain's bodies.
        if (!open.empty()) {
          rules -= open.back().branch ? 4 : 2;
          lets = open.back().outer_lets;
          written -= open.back().level;
          open.pop_back();
        }
        break;
      case Mark::comma:
      case Mark::semicolon:
      case Mark::kw_then:
      case Mark::kw_else:
      case Mark::kw_of:
      case Mark::sym_bar:
        // A separator ends the chain's bodies.
        end_chain();
        break;
      default:
        break;
    }
  }
  return nullptr;
}

struct Program_parse {
  Program_parse(ParserState& state, const Token_marks& token_marks) : st(state), marks(token_marks) {}
  ParserState& st;
  const Token_marks& marks;  // of st's tokens, for the nesting-cap scan
  std::vector<SurfaceDecl> decls;
  std::optional<SurfaceExpr> entry;
  std::optional<std::pair<std::string, Span>> entry_head;
  bool stop = false;
  bool reported_here = false;
  bool previous_failed = false;
  // When set, the token index where each top-level declaration (or block, or the entry)
  // starts, in text order; and the parse stops after the first declaration that reported an
  // error (its caller takes another parse then, and only asks that one failed).
  std::vector<int>* starts = nullptr;

  size_t diag_count() const { return st.diags.size(); }

  // The first token from k on that starts a line at the margin, or the fence.
  int next_margin_line(int k) const {
    for (; k < st.fence && k < n_tokens(st); ++k) {
      const Token& t = st.tokens[static_cast<size_t>(k)];
      if (col_of(t) == 0 && !is_newline(t) && k > 0 && is_newline(st.tokens[static_cast<size_t>(k - 1)])) return k;
    }
    return st.fence;
  }

  void add(SurfaceDecl d) {
    decls.push_back(d);
    attach_specs(st, decl_owner(st, d));
  }

  bool declares_sig(std::string_view name) const {
    for (const auto& d : decls)
      if (const auto* sig = std::get_if<DSig>(&d->desc); sig && sig->name.text == name) return true;
    return false;
  }

  // Step 5: the line reads as no declaration. Either the program's final expression, or an
  // unreadable line reported as precisely as its shape allows. False: no more declarations
  // in this segment.
  bool trailing_or_unreadable(size_t segment_diags) {
    // What a faulty declaration left behind is skipped without a further report, and never
    // becomes the entry; a later line of the segment at the margin is read again.
    if (diag_count() > segment_diags || stray_closer(peek(st))) {
      salvage_specs(st);
      st.pos = next_margin_line(st.pos + 1);
      return st.pos < st.fence;
    }
    // The entry is a line of its own: not the tail of a declaration read on its line.
    if (opens_line(st)) {
      Snapshot saved = Snapshot::take(st);
      st.fence = n_tokens(st);
      st.stmt_col = col_of(peek(st));
      SurfaceExpr e = parse_expr(st);
      skip_newlines(st);
      if (is_eof(peek(st)) && !defines_or_assigns(e)) {
        entry = e;
        if (std::holds_alternative<EApp>(e->desc)) {
          const SurfaceExpr& h = app_head(e);
          if (const auto* v = std::get_if<EVar>(&h->desc); v && head_is_user_written(st, v->name, h->span))
            entry_head = std::pair<std::string, Span>{v->name, h->span};
        }
        stop = true;
        return false;
      }
      saved.restore(st);
    }
    st.stmt_col = ParserState::max_col;
    SurfaceExpr e = parse_expr(st);
    skip_newlines(st);
    const SurfaceExpr& h = app_head(e);
    if (const auto* v = std::get_if<EVar>(&h->desc); v && head_is_user_written(st, v->name, h->span)) {
      bool spec_word = (v->name == "examples" || v->name == "properties") && !declares_sig(v->name);
      report(st, "E0021", spec_word ? "spec_block_not_indented" : "missing_equals", e->span, {{"name", v->name}});
      return true;
    }
    if (diag_count() == segment_diags) {
      const SurfaceExpr& l = leftmost(e);
      const auto* var = std::get_if<EVar>(&l->desc);
      const auto* con = std::get_if<ECon>(&l->desc);
      if (var && False_friends::variant_of(var->name) == std::optional<std::string>("false_friend_def")) {
        report(st, "E0021", "false_friend_def", l->span);
      } else if (con) {
        std::string lower = con->name;
        if (!lower.empty() && lower[0] >= 'A' && lower[0] <= 'Z') lower[0] = char(lower[0] - 'A' + 'a');
        report(st, "E0021", "uppercase_head", l->span, {{"name", con->name}, {"lower", lower}});
      } else {
        report(st, "E0021", "unreadable_decl", e->span);
      }
    }
    salvage_specs(st);
    st.pos = st.fence;
    return false;
  }

  // Step 4: one declaration (or block). False: no more declarations in this segment.
  bool one_declaration(size_t segment_diags) {
    const bool more = one_declaration_read(segment_diags);
    if (starts && st.diags.any_since(before_declaration, is_error_diag)) {
      stop = true;
      return false;
    }
    return more;
  }

  static bool is_error_diag(const Diagnostic& d) { return d.severity == Severity::Error; }
  Splice_list<Diagnostic> before_declaration;

  bool one_declaration_read(size_t segment_diags) {
    if (starts) before_declaration = st.diags;
    const int p0 = st.pos;
    skip_newlines(st);
    if (starts) starts->push_back(st.pos);
    refuse_decl_off_margin(st, reported_here, previous_failed);
    const size_t decl_diags = diag_count();
    const Token& t = peek(st);
    bool more = true;
    if (is_eof(t)) return false;
    if (is_kw(t, "namespace")) {
      for (auto& d : parse_namespace_block(st)) decls.push_back(d);
    } else if (is_kw(t, "mutual")) {
      for (auto& d : parse_mutual_block(st)) decls.push_back(d);
    } else if (std::optional<SurfaceDecl> d = try_parse_decl_unshared(st)) {
      add(*d);
    } else if (is_eof(peek(st))) {
      more = false;
    } else {
      more = trailing_or_unreadable(segment_diags);
    }
    if (diag_count() > decl_diags) previous_failed = true;
    if (more && st.pos < st.fence && st.pos == p0) {
      salvage_specs(st);
      st.pos = st.fence;
      return false;
    }
    return more;
  }

  void segment(const Segment& seg, bool last) {
    if (st.pos > seg.last) return;
    st.fence = last ? n_tokens(st) : seg.last + 1;
    if (st.pos < seg.first) st.pos = seg.first;
    release_read_tokens(st, st.pos);
    st.stmt_col = ParserState::max_col;
    st.in_guard = false;
    st.bracket_depth = 0;
    st.block_col = 0;
    const size_t segment_diags = diag_count();
    if (const Token* deep = opener_past_cap(st, marks)) {
      report(st, "E0020", "nesting_too_deep", deep->span);
      st.pos = st.fence;
      return;
    }
    try {
      while (st.pos < st.fence && !stop)
        if (!one_declaration(segment_diags)) break;
    } catch (const Too_deep& deep) {
      // Every guard has put its field back on the way out; the rest of the declaration goes.
      report(st, "E0020", "nesting_too_deep", deep.span);
      st.pos = st.fence;
      return;
    }
    if (stop) return;
    skip_newlines(st);
    if (st.pos < st.fence && !is_eof(peek(st))) {
      if (diag_count() == segment_diags && !stray_closer(peek(st)))
        report(st, "E0020", "unexpected_trailing", peek(st).span, slots_found(st, peek(st)));
      salvage_specs(st);
      st.pos = st.fence;
    }
  }
};

std::vector<Segment> whole_input(const std::vector<Token>& tokens) {
  int n = static_cast<int>(tokens.size());
  if (n > 0 && is_eof(tokens.back())) --n;
  if (n <= 0) return {};
  return {Segment{0, n - 1}};
}

// One entry per start offset, in offset order.
std::vector<Span_word> sorted_modifier_words(const Splice_list<Span_word>& words) {
  std::vector<Span_word> v = words.to_vector_reversed();
  std::stable_sort(v.begin(), v.end(),
                   [](const Span_word& a, const Span_word& b) { return a.first.start.offset < b.first.start.offset; });
  v.erase(std::unique(v.begin(), v.end(),
                      [](const Span_word& a, const Span_word& b) { return a.first.start.offset == b.first.start.offset; }),
          v.end());
  return v;
}

// Tokens is a std::vector<Token> handed over, or a const one the caller keeps.
template <typename Tokens>
std::pair<SurfaceProgram, std::vector<Diagnostic>> parse_program_of(Tokens&& tokens, ParseOptions options,
                                                                    bool segmented, bool margin_rule,
                                                                    std::vector<int>* starts = nullptr) {
  init();
  std::vector<Segment> segments = segmented ? Segments::of_tokens(tokens) : whole_input(tokens);
  // The tokens are read once into marks, which the memo, the item ends and the nesting-cap
  // scan read instead of the tokens.
  const Token_marks marks = Token_marks::of(tokens);
  Parse_memo memo(tokens, marks);
  std::vector<int> item_ends = item_ends_of(marks);
  // A list the caller keeps outlives this state: it is read in place, not copied.
  ParserState st = [&] {
    if constexpr (std::is_lvalue_reference_v<Tokens>)
      return make_state_reading(tokens, std::move(item_ends), options, margin_rule);
    else return make_state(std::move(tokens), std::move(item_ends), options, margin_rule, segments.size() > 1);
  }();
  Parse_memo::Scope memo_scope(st, memo);
  Program_parse pp(st, marks);
  pp.starts = starts;
  for (size_t i = 0; i < segments.size() && !pp.stop; ++i) pp.segment(segments[i], i + 1 == segments.size());

  st.fence = n_tokens(st);
  skip_newlines(st);
  if (!is_eof(peek(st))) report(st, "E0020", "unexpected_trailing", peek(st).span, slots_found(st, peek(st)));

  SurfaceProgram program;
  Span at = peek(st).span;
  program.entry = pp.entry ? *pp.entry
                           : defines_entry(pp.decls) ? mk_var("main", at) : mk_expr(ECon{"Unit"}, at);
  program.decls = std::move(pp.decls);
  program.marks = st.marks.to_vector_reversed();
  program.specs = st.specs.to_vector_reversed();
  program.entry_head = pp.entry_head;
  program.keyword_hints = st.keyword_hints.to_vector();
  program.modifier_words = sorted_modifier_words(st.modifier_words);
  return {std::move(program), st.diags.to_vector_reversed()};
}

}  // namespace

std::pair<SurfaceProgram, std::vector<Diagnostic>> parse_program(std::vector<Token>&& tokens, ParseOptions options,
                                                                 bool segmented, bool margin_rule) {
  return parse_program_of(std::move(tokens), options, segmented, margin_rule);
}

std::pair<SurfaceProgram, std::vector<Diagnostic>> parse_program(const std::vector<Token>& tokens,
                                                                 ParseOptions options, bool segmented,
                                                                 bool margin_rule) {
  return parse_program_of(tokens, options, segmented, margin_rule);
}

Whole_parse parse_program_whole(const std::vector<Token>& tokens, ParseOptions options, bool margin_rule) {
  std::vector<int> starts;
  Whole_parse out{parse_program_of(tokens, options, false, margin_rule, &starts), true};
  // Every segment after the first must begin where the whole parse began a declaration (both
  // lists ascend); the first begins where the whole parse does.
  const std::vector<Segment> segments = Segments::of_tokens(tokens);
  size_t k = 0;
  for (size_t i = 1; i < segments.size() && out.aligned; ++i) {
    while (k < starts.size() && starts[k] < segments[i].first) ++k;
    out.aligned = k < starts.size() && starts[k] == segments[i].first;
  }
  return out;
}

std::pair<std::vector<SurfaceDecl>, std::vector<Diagnostic>> parse_decls(std::vector<Token> tokens,
                                                                         ParseOptions options) {
  auto [program, diags] = parse_program(std::move(tokens), options, true, true);
  return {std::move(program.decls), std::move(diags)};
}

}  // namespace zorv::Parser
