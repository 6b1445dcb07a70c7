// The line index: per-line classification, documentation lines, whole-text lists, and the
// incremental re-reading checked against a fresh index after every edit of a seeded random
// sequence.
#include "lexer/line_kind.h"

#include <gtest/gtest.h>

#include <random>

#include "golden_support.h"

namespace zorv {
namespace {

using golden::default_syntax_ptr;

// Builds the index that classifies the lines of a text, with the default syntax definition, and
// checks its queries in two ways. First, fixed texts pin single answers: blank, code, comment,
// heading, documentation, names and glyphs. Then relire, which takes an existing index and the new
// text, is checked against an index built from scratch: random_edits changes a text step by step,
// hands each index to the next step, and compares both through describe, which writes the answers
// out as one string. Lines are numbered from 1; line_starts and doc_lines have an extra slot at
// either end.
LineIndexRef line_index_of(std::string_view text, bool memo = false) {
  return Line_kind::of_source(default_syntax_ptr(), text, memo);
}

TEST(LineKind, EmptyText) {
  LineIndexRef idx = line_index_of("");
  EXPECT_EQ(idx->line_count, 1);
  EXPECT_TRUE(Line_kind::is_blank(*idx, 1));
  EXPECT_FALSE(Line_kind::is_comment_only(*idx, 1));
  // Blank and code do not exclude each other: an empty line is both.
  EXPECT_TRUE(Line_kind::is_code(*idx, 1));
  std::vector<DocLine> docs = Line_kind::doc_lines(*idx);
  ASSERT_EQ(docs.size(), 3u);
  for (const DocLine& d : docs) EXPECT_TRUE(std::holds_alternative<DocLine::NoDoc>(d.v));
}

TEST(LineKind, LineStartsAndOutOfRange) {
  const std::string text = "a\nbc\n";
  LineIndexRef idx = line_index_of(text);
  ASSERT_EQ(idx->line_count, 3);
  EXPECT_EQ(idx->line_starts, (std::vector<int64_t>{0, 0, 2, 5, 6}));
  EXPECT_EQ(idx->line_starts[3], static_cast<int64_t>(text.size()));  // the empty last line
  EXPECT_TRUE(Line_kind::is_blank(*idx, 3));
  // Numbers outside the text are answered, not refused: such a line is code, with no tokens and
  // nothing else.
  for (int32_t out : {0, 4}) {
    EXPECT_TRUE(Line_kind::is_code(*idx, out));
    EXPECT_FALSE(Line_kind::is_blank(*idx, out));
    EXPECT_FALSE(Line_kind::is_comment_only(*idx, out));
    EXPECT_TRUE(Line_kind::toks_of(*idx, out).empty());
    EXPECT_FALSE(Line_kind::heading(*idx, out));
  }
  EXPECT_EQ(Line_kind::ligne_de(*idx, 0), 1);
  EXPECT_EQ(Line_kind::ligne_de(*idx, 1), 1);
  EXPECT_EQ(Line_kind::ligne_de(*idx, 2), 2);
  EXPECT_EQ(Line_kind::ligne_de(*idx, 5), 3);
}

TEST(LineKind, TripleQuotedStringInterior) {
  const std::string text = "x = 1\n\ns = \"\"\"\n  a\n  b\n  \"\"\"\n";
  LineIndexRef idx = line_index_of(text);
  // Lines wholly inside a literal are none of the three kinds; the line with the closing quotes is
  // code again.
  for (int32_t l : {4, 5}) {
    EXPECT_FALSE(Line_kind::is_code(*idx, l)) << l;
    EXPECT_FALSE(Line_kind::is_blank(*idx, l)) << l;
    EXPECT_FALSE(Line_kind::is_comment_only(*idx, l)) << l;
  }
  EXPECT_TRUE(Line_kind::is_code(*idx, 6));
  EXPECT_TRUE(Line_kind::is_blank(*idx, 6));  // nothing after the closing quotes
  std::vector<Line_kind::StringLit> ss = Line_kind::strings(*idx);
  ASSERT_EQ(ss.size(), 1u);
  EXPECT_TRUE(ss[0].kept.has_value());
}

TEST(LineKind, CommentsAndDocumentation) {
  const std::string text =
      "-- | Doubles\n"          // 1
      "--   its argument\n"     // 2
      "f x = x -- ^ after\n"    // 3
      "{- block\n"              // 4
      "   more\n"               // 5
      "-}\n"                    // 6
      "# Title\n"               // 7
      "g = 1 -- plain\n";       // 8
  LineIndexRef idx = line_index_of(text);
  EXPECT_TRUE(Line_kind::is_comment_only(*idx, 1));
  EXPECT_EQ(Line_kind::comment_kind(*idx, 1), CommentKind::LineComment);
  EXPECT_FALSE(Line_kind::is_comment_only(*idx, 3));
  EXPECT_FALSE(Line_kind::is_blank(*idx, 3));
  for (int32_t l : {4, 5, 6}) EXPECT_TRUE(idx->commented[l]) << l;
  EXPECT_EQ(idx->line_comments[4].size(), 1u);
  EXPECT_TRUE(idx->line_comments[5].empty());
  EXPECT_EQ(Line_kind::comment_kind(*idx, 5), CommentKind::BlockComment);
  ASSERT_TRUE(Line_kind::heading(*idx, 7));
  EXPECT_EQ(Line_kind::heading(*idx, 7)->level, 1);
  EXPECT_EQ(Line_kind::headings(*idx).size(), 1u);

  std::vector<DocLine> docs = Line_kind::doc_lines(*idx);
  ASSERT_EQ(docs.size(), 11u);  // nine lines, the last one empty
  EXPECT_EQ(docs[1], (DocLine{DocLine::CommentLine{DocKind::DocBefore, "Doubles"}}));
  EXPECT_EQ(docs[2], (DocLine{DocLine::CommentLine{DocKind::Plain, "its argument"}}));
  EXPECT_EQ(docs[3], (DocLine{DocLine::CodeLine{8, DocLine::Trailing{8, "after"}}}));
  EXPECT_EQ(docs[5], (DocLine{DocLine::CommentLine{DocKind::Plain, "more"}}));
  EXPECT_TRUE(std::holds_alternative<DocLine::NoDoc>(docs[7].v));  // a heading
  EXPECT_EQ(docs[8], (DocLine{DocLine::CodeLine{6, std::nullopt}}));
  EXPECT_TRUE(std::holds_alternative<DocLine::NoDoc>(docs[9].v));

  EXPECT_EQ(Line_kind::block_comments(*idx).size(), 1u);
  EXPECT_EQ(Line_kind::comments(*idx).size(), 6u);
}

TEST(LineKind, NamesAndGlyphs) {
  const std::string text = "f : a -> b\ng x = x <= 1 && λy → y\n";
  LineIndexRef idx = line_index_of(text);
  std::vector<Line_kind::NameAt> ns = Line_kind::names(*idx);
  ASSERT_GE(ns.size(), 5u);
  EXPECT_EQ(ns[0].kind, NameKind::Ident);
  EXPECT_EQ(ns[1].kind, NameKind::Symbol);
  // Only ASCII spellings get a glyph: "->" and "<=" do, the written arrow "→" does not.
  std::vector<Line_kind::GlyphAt> gs = Line_kind::glyphs(*idx);
  std::vector<std::string> glyphs;
  for (const auto& g : gs) glyphs.push_back(g.glyph);
  EXPECT_EQ(glyphs, (std::vector<std::string>{"⟶", "≤", "∧"}));
}

TEST(LineKind, NameOfText) {
  auto syntax = default_syntax_ptr();
  EXPECT_EQ(Line_kind::name_of_text(syntax, "map"), NameKind::Ident);
  EXPECT_EQ(Line_kind::name_of_text(syntax, "Maybe"), NameKind::Upper);
  EXPECT_EQ(Line_kind::name_of_text(syntax, "<+>"), NameKind::Operator);
  // The text must be exactly one name: a blank, a line feed or a comment beside it is enough to
  // refuse it.
  for (const char* no : {"map x", " map", "map\n", "map -- c", "42", ""})
    EXPECT_FALSE(Line_kind::name_of_text(syntax, no)) << no;
}

TEST(LineKind, ReservedWords) {
  const auto& r = Line_kind::reserved_words();
  ASSERT_EQ(r.size(), 30u);
  EXPECT_EQ(r.front(), "where");
  EXPECT_EQ(r.back(), "rec");
}

TEST(LineKind, OfDefaultUsesTheDefaultDefinition) {
  Line_kind::reset_for_tests();
  auto idx = Line_kind::of_default("f = 1\n");
  ASSERT_TRUE(idx);
  EXPECT_EQ((*idx)->line_count, 2);
  EXPECT_EQ(Line_kind::toks_of(**idx, 1).size(), 3u);
}

// --- incremental re-reading ---------------------------------------------------------------

TEST(LineKindRelire, SameTextGivesTheSameIndex) {
  LineIndexRef idx = line_index_of("a = 1\n");
  EXPECT_EQ(Line_kind::relire(idx, "a = 1\n").get(), idx.get());
}

TEST(LineKindRelire, EditInsideACommentRelexesOneLine) {
  const std::string before = "a = 1\n-- note\nb = 2\nc = \"s\"\n";
  const std::string after = "a = 1\n-- nXote\nb = 2\nc = \"s\"\n";
  LineIndexRef old_idx = line_index_of(before);
  LineIndexRef idx = Line_kind::relire(old_idx, after);
  for (int32_t l : {3, 4}) {
    // The token list is shared with the old index, so its positions are those of the old text; the
    // shifts beside it say how far they moved.
    EXPECT_EQ(idx->line_tokens[l].get(), old_idx->line_tokens[l].get()) << "line " << l << " reused";
    EXPECT_EQ(idx->offset_shift[l], 1);
    EXPECT_EQ(idx->line_shift[l], 0);
  }
  std::vector<Token> b = Line_kind::toks_of(*idx, 3);
  ASSERT_FALSE(b.empty());
  // b stood at offset 14; toks_of adds the shift of 1 and gives 15.
  EXPECT_EQ(b[0].span.start, (Position{15, 3, 0}));
  EXPECT_EQ(Line_kind::toks_of(*line_index_of(after), 3), b);
}

TEST(LineKindRelire, MemoIndexRelexesFromTheStart) {
  const std::string before = "a = 1\n-- note\nb = 2\n";
  const std::string after = "a = 1\n-- nXote\nb = 2\n";
  LineIndexRef idx = Line_kind::relire(line_index_of(before, true), after);
  // Zero shifts everywhere mean that no tokens were carried over at old positions, unlike in the
  // test above.
  for (int32_t l = 1; l <= idx->line_count; ++l) EXPECT_EQ(idx->offset_shift[l], 0);
  EXPECT_EQ(Line_kind::toks_of(*idx, 3), Line_kind::toks_of(*line_index_of(after), 3));
}

// Every query of the index, clean line starts aside, as one comparable text.
std::string describe(const LineIndex& idx) {
  std::string out = "lines " + std::to_string(idx.line_count) + "\n";
  for (int32_t l = 0; l <= idx.line_count + 1; ++l) {
    out += std::to_string(l) + ": start " + std::to_string(idx.line_starts[l]);
    out += Line_kind::is_code(idx, l) ? " code" : "";
    out += Line_kind::is_blank(idx, l) ? " blank" : "";
    out += Line_kind::is_comment_only(idx, l) ? " comment" : "";
    if (auto k = Line_kind::comment_kind(idx, l)) out += " kind" + std::to_string(static_cast<int>(*k));
    if (auto h = Line_kind::heading(idx, l))
      out += " h" + std::to_string(h->level) + "," + std::to_string(h->start) + "," + std::to_string(h->stop);
    // toks_of applies the shifts, so an index with reused lines writes the same text as a fresh
    // one if its positions are right. The shifts themselves are not written, as they rightly
    // differ.
    for (const Token& t : Line_kind::toks_of(idx, l)) out += " " + Token::show(t);
    if (auto s = Line_kind::signature_name(idx, l)) out += " sig:" + *s;
    if (auto d = Line_kind::definition_head(idx, l)) out += " def:" + *d;
    if (auto w = Line_kind::opens_keyword(idx, l)) out += " opens:" + *w;
    out += "\n";
  }
  for (auto [a, b] : Line_kind::comments(idx)) out += "c " + std::to_string(a) + "-" + std::to_string(b) + "\n";
  for (const auto& c : Line_kind::comment_texts(idx))
    out += "ct " + std::to_string(c.start) + " " + std::to_string(static_cast<int>(c.doc)) + " " +
           std::to_string(c.text_start) + "-" + std::to_string(c.text_stop) + "\n";
  for (auto [a, b] : Line_kind::block_comments(idx)) out += "bc " + std::to_string(a) + "-" + std::to_string(b) + "\n";
  for (const auto& s : Line_kind::strings(idx)) {
    out += "s " + std::to_string(s.start) + "-" + std::to_string(s.stop);
    if (s.kept)
      for (auto [a, b] : *s.kept) out += " " + std::to_string(a) + "-" + std::to_string(b);
    out += "\n";
  }
  for (const auto& n : Line_kind::names(idx))
    out += "n " + std::to_string(n.start) + "-" + std::to_string(n.stop) + " " + std::to_string(static_cast<int>(n.kind)) + "\n";
  for (const auto& g : Line_kind::glyphs(idx)) out += "g " + std::to_string(g.start) + " " + g.glyph + "\n";
  std::vector<DocLine> docs = Line_kind::doc_lines(idx);
  for (size_t l = 0; l < docs.size(); ++l) {
    if (auto* c = std::get_if<DocLine::CommentLine>(&docs[l].v))
      out += "doc " + std::to_string(l) + " " + std::to_string(static_cast<int>(c->kind)) + " " + c->text + "\n";
    if (auto* c = std::get_if<DocLine::CodeLine>(&docs[l].v)) {
      out += "code " + std::to_string(l) + " " + (c->comment_col ? std::to_string(*c->comment_col) : "-");
      if (c->trailing) out += " " + std::to_string(c->trailing->col) + " " + c->trailing->text;
      out += "\n";
    }
  }
  for (auto [l, k] : Line_kind::entry(idx)) out += "entry " + std::to_string(l) + " " + std::to_string(static_cast<int>(k)) + "\n";
  return out;
}

// Edits that open and close every construct that spans lines or changes how later text lexes.
const char* const kFragments[] = {
    "\n",     "\n  ",  "\"",   "\"\"\"", "{-",  "-}",   "-- ",    "-- | ", "x",     " ",
    "\\{",    "}",     "# ",   "> ",     "'a'", "let ", "(",      ")",     "main ", "= ",
    "where ", ":",     "|||",  "\t",     "é",   "{",    "f x = ", "\r\n",  "--",    "\"a \\{b} c\"",
};

// The text each sequence starts from, and returns to when it gets too short or too long. Its
// triple-quoted string and nested comment span lines, so one edit can change how later lines read.
const char* const kStart =
    "-- | The entry\n"
    "main : IO ()\n"
    "main = run \"hello \\{name} !\"\n"
    "  where\n"
    "    name = \"\"\"\n"
    "      multi\n"
    "      line\n"
    "      \"\"\"\n"
    "{- a {- nested -} block\n"
    "   over lines -}\n"
    "# Heading\n"
    "> 1 + 2\n"
    "f x | x > 0 = 'c'   -- ^ trailing\n"
    "(x :: xs) ++ ys = r\n"
    "|||  alternative doc\n"
    "pub g : Int -> Int\n";

// Returns how many edits reused lines after the change (shifted positions).
int random_edits(bool memo, uint32_t seed, int steps) {
  // The seed fixes the whole sequence: mt19937 gives the same numbers on every platform, and %
  // stands in place of a library distribution, whose results may vary. A failing step can be
  // replayed from its message.
  std::mt19937 rng(seed);
  std::string text = kStart;
  LineIndexRef idx = line_index_of(text, memo);
  int reused = 0;
  const size_t n_frag = sizeof(kFragments) / sizeof(kFragments[0]);
  for (int step = 0; step < steps; ++step) {
    // Offsets count bytes and run up to the end of the text, so an edit may append, or cut through
    // the two bytes of "é".
    const size_t at = rng() % (text.size() + 1);
    const size_t del = std::min<size_t>(rng() % 6, text.size() - at);
    std::string ins;
    // Zero to two pieces; with none and nothing deleted the text is unchanged, which relire must
    // handle too.
    const int pieces = static_cast<int>(rng() % 3);
    for (int k = 0; k < pieces; ++k) ins += kFragments[rng() % n_frag];
    std::string next = text.substr(0, at) + ins + text.substr(at + del);
    // Keep the text from growing without bound or vanishing.
    if (next.size() > 2000 || next.size() < 20) next = kStart;
    // The index comes from the step before, not from a fresh reading, so shifts build up over many
    // edits and a fault left by one can show in a later one.
    idx = Line_kind::relire(idx, next);
    text = next;
    const std::string fresh = describe(*line_index_of(text, false));
    EXPECT_EQ(describe(*idx), fresh) << "step " << step << " seed " << seed << " text:\n" << text;
    // The entry lines read from the text alone, without an index, are the index's.
    EXPECT_EQ(Line_kind::entry(*default_syntax_ptr(), text), Line_kind::entry(*idx))
        << "step " << step << " seed " << seed << " text:\n" << text;
    // Later steps would build on a wrong index. HasFailure looks at the whole running test, so
    // after a failure the remaining seeds stop at their first step.
    if (::testing::Test::HasFailure()) return reused;
    for (int32_t l = 1; l <= idx->line_count; ++l)
      if (idx->offset_shift[l] != 0 || idx->line_shift[l] != 0) {
        // Counted once per edit, however many lines moved. Lines reused without moving are not
        // seen here, so the count is a lower bound.
        ++reused;
        break;
      }
  }
  return reused;
}

TEST(LineKindRelire, RandomEditsAgreeWithAFreshIndex) {
  int reused = 0;
  // Of 4 × 400 = 1600 edits, more than 400 must have moved lines that were kept.
  for (uint32_t seed : {1u, 2u, 3u, 4u}) reused += random_edits(false, seed, 400);
  // The sequence must exercise the incremental path, not only full re-lexing.
  EXPECT_GT(reused, 400);
}

// Only the first index is made with memo set; the fresh ones it is compared with never are. The
// number of edits that reused lines is not checked here.
TEST(LineKindRelire, RandomEditsAgreeWithAFreshIndexFromAMemoIndex) {
  (void)random_edits(true, 7u, 200);
}

}  // namespace
}  // namespace zorv
