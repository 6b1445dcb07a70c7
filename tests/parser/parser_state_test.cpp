// The parser state: the cursor and its fence, speculation (everything restored, also when a
// rule raises), keyword reading, item bounds, the item step and the margin refusals.
#include <stdexcept>

#include "parse_fixture.h"

namespace zorv {
namespace {

using namespace Parser;

TEST(ParserCursor, EmptyInputReadsAsEofWithoutPlace) {
  ParserState st = make_state({});
  EXPECT_TRUE(is_eof(peek(st)));
  EXPECT_EQ(peek(st).span, Span::none);
  advance(st);
  EXPECT_EQ(st.pos, 0);

  st = parse_test::state("f x");
  st.fence = 0;
  EXPECT_TRUE(is_eof(peek(st)));
  EXPECT_EQ(peek(st).span, Span::none);
}

TEST(ParserCursor, LoweredFenceEofSitsAtTheEndOfTheItem) {
  ParserState st = parse_test::state("f x\n\ng y\n");
  // Fence on g: the token before it is a Newline.
  int g = 0;
  while (!(is_ident(st.tokens[static_cast<size_t>(g)]) && text_of(st.tokens[static_cast<size_t>(g)]) == "g")) ++g;
  ASSERT_TRUE(is_newline(st.tokens[static_cast<size_t>(g - 1)]));
  st.fence = g;
  const Token& e = peek_at(st, g);
  EXPECT_TRUE(is_eof(e));
  EXPECT_EQ(parse_test::at(e.span), "@1:3-1:3");
  // Reading past the fence stays on the fence Eof; advancing there does nothing.
  st.pos = g;
  advance(st);
  EXPECT_EQ(st.pos, g);
  EXPECT_TRUE(is_eof(peek_at(st, 100)));
}

TEST(ParserCursor, LineAndItemTests) {
  ParserState st = parse_test::state("f x\ng\n");
  EXPECT_TRUE(opens_line(st));
  st.pos = 1;
  EXPECT_FALSE(opens_line(st));
  EXPECT_FALSE(at_line_boundary(st));
  st.pos = 2;  // the Newline
  EXPECT_TRUE(at_line_boundary(st));
  st.pos = 3;  // g at the margin
  EXPECT_TRUE(opens_line(st));
  EXPECT_TRUE(at_item_boundary(st, peek(st)));
  EXPECT_TRUE(at_construct_gap(st));
  st.margin_rule = false;
  EXPECT_FALSE(at_item_boundary(st, peek(st)));

  EXPECT_TRUE(is_ctor_op_string("::"));
  EXPECT_FALSE(is_ctor_op_string(":"));
  EXPECT_FALSE(is_ctor_op_string("+:"));
  EXPECT_EQ(ctor_op_name(TokenKind{TokenKind::Op{":+"}}), std::optional<std::string>(":+"));
  EXPECT_EQ(ctor_op_name(TokenKind{TokenKind::Sym{"::"}}), std::nullopt);
}

TEST(ParserCursor, AtomStarts) {
  ParserState st = parse_test::state("? _ ( [ 1 2.0 'c' \"s\" x X { - then ]");
  std::string starts;
  for (const Token& t : st.tokens.to_vector())
    if (!is_eof(t)) starts += is_atom_start(t) ? '1' : '0';
  EXPECT_EQ(starts, "11111111110000");
}

// A rule that reports, records, moves far and changes every nesting field.
void scribble(ParserState& st) {
  st.pos = static_cast<int>(st.tokens.size()) - 1;
  report(st, "E0020", "scribbled", Span::none);
  st.marks = st.marks.push(Surface::MarkGiven{Span::none});
  st.specs = st.specs.push(Surface::SpecBudgetItem{Span::none, std::nullopt});
  st.keyword_hints = st.keyword_hints.push({Span::none, "else"});
  st.modifier_words = st.modifier_words.push({Span::none, "pub"});
  st.stmt_col = 3;
  st.in_guard = true;
  st.in_range_bound = true;
  st.fence = 2;
  st.local_depth = 5;
  st.bracket_depth = 6;
  st.block_col = 7;
}

void expect_as_before(const ParserState& st, const Splice_list<Diagnostic>& diags) {
  EXPECT_EQ(st.pos, 1);
  EXPECT_TRUE(Splice_list<Diagnostic>::same(st.diags, diags));
  EXPECT_TRUE(st.marks.empty());
  EXPECT_TRUE(st.specs.empty());
  EXPECT_TRUE(st.keyword_hints.empty());
  EXPECT_TRUE(st.modifier_words.empty());
  EXPECT_EQ(st.stmt_col, ParserState::max_col);
  EXPECT_FALSE(st.in_guard);
  EXPECT_FALSE(st.in_range_bound);
  EXPECT_EQ(st.fence, static_cast<int>(st.tokens.size()));
  EXPECT_EQ(st.local_depth, 0);
  EXPECT_EQ(st.bracket_depth, 0);
  EXPECT_EQ(st.block_col, 0);
}

TEST(ParserSpeculation, RestoresEverything) {
  ParserState st = parse_test::state("a b c d e f");
  st.pos = 1;
  report(st, "E0020", "before", Span::none);
  const Splice_list<Diagnostic> before = st.diags;
  bool clean = speculate(st, [&](const Splice_list<Diagnostic>& snap) {
    EXPECT_TRUE(Splice_list<Diagnostic>::same(snap, before));
    scribble(st);
    return Splice_list<Diagnostic>::same(st.diags, snap);
  });
  EXPECT_FALSE(clean);
  expect_as_before(st, before);
}

TEST(ParserSpeculation, RestoresWhenTheRuleRaises) {
  ParserState st = parse_test::state("a b c d e f");
  st.pos = 1;
  const Splice_list<Diagnostic> before = st.diags;
  EXPECT_THROW(speculate(st,
                         [&](const Splice_list<Diagnostic>&) -> int {
                           scribble(st);
                           throw std::runtime_error("raised");
                         }),
               std::runtime_error);
  expect_as_before(st, before);
}

TEST(ParserSpeculation, KeywordReadingPutsTheTokenBack) {
  ParserState st = parse_test::state("if c thn a");
  const Token original = st.tokens[2];
  bool seen = reads_with_keyword(st, 2, "then", [&](const Splice_list<Diagnostic>&) {
    return is_kw(st.tokens[2], "then") && st.tokens[2].span == original.span;
  });
  EXPECT_TRUE(seen);
  EXPECT_EQ(st.tokens[2], original);
  EXPECT_THROW(reads_with_keyword(st, 2, "then",
                                  [&](const Splice_list<Diagnostic>&) -> bool { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(st.tokens[2], original);
}

TEST(ParserSpeculation, NestingGuardsRestoreOnRaise) {
  ParserState st = parse_test::state("x");
  EXPECT_THROW(in_brackets(st, [&]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(st.bracket_depth, 0);
  EXPECT_THROW(with_block_col(st, 4, [&]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(st.block_col, 0);
  EXPECT_EQ(with_block_col(st, 4, [&] { return st.block_col; }), 4);
  EXPECT_EQ(in_brackets(st, [&] { return st.bracket_depth; }), 1);
}

TEST(ParserWindows, SiblingBound) {
  // Inside a where block the layout separates the items with ";".
  ParserState st = parse_test::state("g = 1\n  where\n    pub\n    f = 1\n    h = 2\n");
  int pub = 0;
  while (!is_kw(st.tokens[static_cast<size_t>(pub)], "pub")) ++pub;
  st.pos = pub;
  int bound = sibling_bound(st);
  // The modifier-only item belongs to the next one: the bound is the ";" before h.
  ASSERT_TRUE(is_delim(st.tokens[static_cast<size_t>(bound)], ";"));
  EXPECT_TRUE(is_ident(st.tokens[static_cast<size_t>(bound + 1)]));
  EXPECT_EQ(text_of(st.tokens[static_cast<size_t>(bound + 1)]), "h");
  // Braces nest: a `}` at depth 0 ends the item.
  st = parse_test::state("x { a ; b } ; c");
  EXPECT_EQ(sibling_bound(st), 6);
  st.fence = 3;
  EXPECT_EQ(sibling_bound(st), 3);
}

// The item ends table against its definition, read the slow way: from each token, the first
// `;` or `}` whose brace depth before it is the depth before that token, or the list's end.
// Stray closers take the depth below zero and unclosed braces leave it above.
TEST(ParserWindows, ItemEndsMatchTheirDefinition) {
  for (std::string_view text : {"x { a ; b } ; c", "} } a ; { b ; { c } ; d", "{ { a ; b", "a ; } b { c ; } ; d }",
                                "f = case x of\n  A -> 1\n  B -> let y = 1 in y\ng = 2\n"}) {
    const std::vector<Token> tokens = parse_test::tokens(text);
    const int n = static_cast<int>(tokens.size());
    auto at = [&](int i) -> const Token& { return tokens[static_cast<size_t>(i)]; };
    std::vector<int> depth_before;
    for (int i = 0, depth = 0; i < n; ++i) {
      depth_before.push_back(depth);
      depth += is_delim(at(i), "{") ? 1 : is_delim(at(i), "}") ? -1 : 0;
    }
    std::vector<int> expected(static_cast<size_t>(n), n);
    for (int i = 0; i < n; ++i)
      for (int j = i; j < n; ++j)
        if ((is_delim(at(j), ";") || is_delim(at(j), "}")) &&
            depth_before[static_cast<size_t>(j)] == depth_before[static_cast<size_t>(i)]) {
          expected[static_cast<size_t>(i)] = j;
          break;
        }
    EXPECT_EQ(item_ends_of(tokens), expected) << text;
  }
}

TEST(ParserWindows, BlockColumnAfterBrace) {
  ParserState st = parse_test::state("where\n    f = 1\n");
  st.pos = 1;  // the virtual brace
  st.pos = 2;
  EXPECT_EQ(block_col_after_brace(st), 4);
}

// The item step calls into the declaration grammar (the declaration test, spec salvage).
class ParserItemStep : public ::testing::Test {
 protected:
  void SetUp() override { init(); }
};

TEST_F(ParserItemStep, ReportsLeftoversOnceAndSkipsThem) {
  // The item reads one token; what is left of the item is reported once (unexpected
  // trailing after a result, an expected declaration after none) and skipped.
  for (bool result : {true, false}) {
    ParserState st = parse_test::state("a b c ; d");
    std::vector<int> got = inner_step(st, [&]() -> std::optional<int> {
      advance(st);
      return result ? std::optional<int>(1) : std::nullopt;
    });
    EXPECT_EQ(got.size(), result ? 1u : 0u);
    EXPECT_EQ(st.pos, 3);  // at the ";", the item's bound
    EXPECT_EQ(st.fence, static_cast<int>(st.tokens.size()));
    EXPECT_EQ(parse_test::diags(st), result ? "E0020 unexpected_trailing @1:2-1:3 got=Ident(b) got_kind=name got_value=b"
                                            : "E0020 expected_token @1:2-1:3 expected=a declaration got=Ident(b) "
                                              "got_kind=name got_value=b");
  }
  // An item that reported something already gets no second report.
  ParserState st = parse_test::state("a b c");
  inner_step(st, [&]() -> std::optional<int> {
    report(st, "E0020", "own", Span::none);
    advance(st);
    return 1;
  });
  EXPECT_EQ(parse_test::diags(st), "E0020 own @0:0-0:0");
  EXPECT_EQ(st.pos, static_cast<int>(st.tokens.size()));
}

TEST_F(ParserItemStep, MisalignedDeclarationsAreFurtherItemsReportedOnce) {
  ParserState st = parse_test::state("g = 1\n  where\n    f = 1\n        h = 2\n        k = 3\n    m = 4\n");
  while (text_of(peek(st)) != "f") advance(st);
  st.block_col = 4;
  std::vector<SurfaceDecl> items = inner_step(st, [&] { return try_parse_decl(st); });
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(parse_test::dump(items[1]), "(DEquation h [] (ELit (LInt 2)))");
  EXPECT_EQ(parse_test::diags(st), "E0020 decl_misaligned @4:8-4:9 col=8 base=4");
  EXPECT_TRUE(is_delim(peek(st), ";"));
}

TEST_F(ParserItemStep, ReadsAsDeclarationLeavesNoTrace) {
  ParserState st = parse_test::state("f x = (1\ng = 2\n");
  st.stmt_col = 3;
  st.in_guard = true;
  // A declaration that reports is not one; the trial leaves the state as it was.
  EXPECT_FALSE(reads_as_declaration(st));
  EXPECT_TRUE(st.diags.empty());
  EXPECT_EQ(st.pos, 0);
  EXPECT_EQ(st.stmt_col, 3);
  EXPECT_TRUE(st.in_guard);
  st = parse_test::state("f x = 1\n");
  EXPECT_TRUE(reads_as_declaration(st));
  st = parse_test::state("f x y\n");
  EXPECT_FALSE(reads_as_declaration(st));
}

TEST(ParserRefusals, OffMarginOncePerRun) {
  ParserState st = parse_test::state("  f = 1\n  g = 2\n  h = 3\nk = 4\n  m = 5\n");
  bool reported = false;
  bool failed = false;
  std::string seen;
  for (int k = 0; k < static_cast<int>(st.tokens.size()); ++k) {
    st.pos = k;
    if (!opens_line(st)) continue;
    refuse_decl_off_margin(st, reported, failed);
  }
  EXPECT_EQ(parse_test::diags(st),
            "E0020 decl_off_margin @1:2-1:3 col=2\nE0020 decl_off_margin @5:2-5:3 col=2");
  // None after a declaration that already failed, none without the margin rule.
  st = parse_test::state("  f = 1\n");
  reported = false;
  failed = true;
  refuse_decl_off_margin(st, reported, failed);
  st.margin_rule = false;
  failed = false;
  refuse_decl_off_margin(st, reported, failed);
  EXPECT_TRUE(st.diags.empty());
}

TEST(ParserRefusals, Misaligned) {
  ParserState st = parse_test::state("        f = 1");
  refuse_misaligned_decl(st, peek(st));
  st.block_col = 4;
  refuse_misaligned_decl(st, peek(st));
  EXPECT_EQ(parse_test::diags(st), "E0020 decl_off_margin @1:8-1:9 col=8\nE0020 decl_misaligned @1:8-1:9 col=8 base=4");
}

}  // namespace
}  // namespace zorv
