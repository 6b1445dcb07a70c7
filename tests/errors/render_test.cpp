// Diagnostic rendering: the exact layout, excerpts, colours, secondary labels, hints,
// the further-reading line, key lines on standard error and the registered sources.
#include "errors/render.h"

#include <gtest/gtest.h>

#include "errors/manual.h"
#include "errors/catalog_fixture.h"
#include "test_support/test_support.h"

namespace zorv::errors {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

// Compares rendered diagnostics with exact text, so spacing, gutter width and the order of the
// parts are fixed here. A test registers source text under a file name, builds a diagnostic whose
// span points into it, and renders it with this small catalogue. The head comes first, then the
// location with its excerpt, and lines that begin with an equals sign come last. Registered
// sources and the page index are shared by the whole program, so the fixture resets them around
// each of its tests.
const char* kRenderCatalog =
    "[severity]\nwarning = \"avertissement\"\n"
    "[chrome]\n"
    "did_you_mean = \"did you mean `{replacement}`?\"\n"
    "insert_here = \"insert `{replacement}` here\"\n"
    "further_reading = \"more: zorv explain {key}\"\n"
    "then_probably_here = \"`then` probably goes before this\"\n"
    "[langs]\nrewrite = \"in zorv: {line}\"\n"
    "[E0020.bad.full]\ntemplate = \"bad token {what}\"\n"
    "[W0005.deprecated_name.full]\ntemplate = \"`{old}` is deprecated\"\n"
    "[FF.false_friend_def.full]\ntemplate = \"no def in zorv\"\n";

// Lines count from 1 and columns from 0, with the stop column excluded. The offsets stay 0 because
// excerpts are placed by line and column; tests that need offsets build their own spans.
Span span(const char* file, int32_t line, int32_t col, int32_t stop_line, int32_t stop_col) {
  Span s;
  s.file = Sym(file);
  s.start = Position{0, line, col};
  s.stop = Position{0, stop_line, stop_col};
  return s;
}

// Gives each test the catalogue and a registered text t.zorv of 130 lines, enough for line numbers
// of one, two and three digits. The resets run on both sides of a test, so neither earlier state
// nor its own registrations carry over.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Render_state::reset();
    Manual_pages_index::reset();
    std::string text;
    for (int i = 1; i <= 130; ++i) text += "line " + std::to_string(i) + " of the text\n";
    Render::register_source("t.zorv", text);
  }
  void TearDown() override {
    Render_state::reset();
    Manual_pages_index::reset();
  }
  Catalog c_ = catalog_from(kRenderCatalog);
};

TEST_F(RenderTest, LayoutOfAOneLineSpanWithANoteAndFurtherReading) {
  Render::register_source("f.zorv", std::string(11, '\n') + "    result = foo bar\n");
  // The further-reading line needs this switch as well as a listed page, so both are set before
  // rendering.
  Render::set_explain_hint(true);
  Manual_pages_index::current().pages.push_back({"E0020", "bad"});
  Diagnostic d = Diagnostic::make("E0020", "bad", Severity::Error, span("f.zorv", 12, 4, 12, 9), {{"what", "x"}});
  d = Diagnostic::with_note(d, DiagnosticNote{"rewrite", {{"line", "r = 1"}}, std::nullopt});
  EXPECT_EQ(Render::render_to_string(c_, d),
            "error[E0020]: bad token x\n"
            " --> f.zorv:12:4-9\n"
            "    |\n"
            " 12 |     result = foo bar\n"
            "    |     ^^^^^\n"
            "  = in zorv: r = 1\n"
            "  = more: zorv explain E0020.bad\n");
  // The chrome entry missing: the plain command.
  std::string bare = Render::render_to_string(catalog_from("[E0020.bad.full]\ntemplate = \"b\"\n"), d);
  const std::string last = "\n  = zorv explain E0020.bad\n";
  EXPECT_EQ(bare.substr(bare.size() - last.size()), last);
}

TEST_F(RenderTest, LayoutOfAMultiLineSpanAndASecondaryLabel) {
  Diagnostic d = Diagnostic::make("W0005", "deprecated_name", Severity::Warning, span("t.zorv", 7, 5, 9, 2),
                                  {{"old", "readInt"}});
  // An empty span still gets one caret. The gutter is sized for each excerpt, so 123 widens this
  // one and leaves the first as it was. The label's own text is empty and its wording comes from
  // the chrome entry.
  d = Diagnostic::with_secondary(d, Diagnostic::labelled(span("t.zorv", 123, 0, 123, 0), "",
                                                         std::string("then_probably_here")));
  EXPECT_EQ(Render::render_to_string(c_, d),
            "avertissement[W0005]: `readInt` is deprecated\n"
            " --> t.zorv:7:5-9:2\n"
            "   |\n"
            " 7 | line 7 of the text\n"
            "   |      ^^^^^^^^^^^^^\n"
            " --> t.zorv:123:0-0\n"
            "     |\n"
            " 123 | line 123 of the text\n"
            "     | ^ `then` probably goes before this\n");
}

TEST_F(RenderTest, SyntheticOrUnreadableSpansGiveNoExcerpt) {
  Diagnostic synthetic = Diagnostic::make("E0020", "bad", Severity::Error, Span::none, {{"what", "y"}});
  // A suggestion with an empty span replaces nothing, so it is worded with insert_here and not
  // with did_you_mean.
  synthetic = Diagnostic::with_suggestion(synthetic, Suggestion{Span::none, "z"});
  EXPECT_EQ(Render::render_to_string(c_, synthetic),
            "error[E0020]: bad token y\n --> <none>:0:0-0\n  = insert `z` here\n");
  Diagnostic past = Diagnostic::make("E0020", "bad", Severity::Error, span("t.zorv", 500, 0, 500, 1), {});
  EXPECT_EQ(Render::render_to_string(c_, past), "error[E0020]: bad token {what}\n --> t.zorv:500:0-1\n");
  Diagnostic nowhere = Diagnostic::make("E0020", "bad", Severity::Error, span("/no/such/file", 1, 0, 1, 1), {});
  EXPECT_EQ(Render::render_to_string(c_, nowhere), "error[E0020]: bad token {what}\n --> /no/such/file:1:0-1\n");
}

TEST_F(RenderTest, MissingTemplateAndMissingChromeFallBack) {
  // The catalogue has neither this template nor a word for Info, so the head uses the built-in
  // word and a marker that names the key to add.
  Diagnostic d = Diagnostic::make("E0555", "unknown", Severity::Info, span("t.zorv", 2, 0, 2, 0), {});
  // The chrome key has no entry, so the label's own text is shown. The next label has neither and
  // gets its carets alone.
  d = Diagnostic::with_secondary(d, Diagnostic::labelled(span("t.zorv", 3, 0, 3, 4), "literal text",
                                                         std::string("no_such_chrome")));
  d = Diagnostic::with_secondary(d, Diagnostic::labelled(span("t.zorv", 4, 1, 4, 2), ""));
  // A label on a fresh span leaves no trace, not even a location line.
  d = Diagnostic::with_secondary(d, Diagnostic::labelled(Span::fresh(), "never shown"));
  EXPECT_EQ(Render::render_to_string(c_, d),
            "info[E0555]: <E0555.unknown: missing template>\n"
            " --> t.zorv:2:0-0\n"
            "   |\n"
            " 2 | line 2 of the text\n"
            "   | ^\n"
            " --> t.zorv:3:0-4\n"
            "   |\n"
            " 3 | line 3 of the text\n"
            "   | ^^^^ literal text\n"
            " --> t.zorv:4:1-2\n"
            "   |\n"
            " 4 | line 4 of the text\n"
            "   |  ^\n");
}

TEST_F(RenderTest, RepeatedHintsAreShownOnce) {
  Diagnostic d = Diagnostic::make("E0020", "bad", Severity::Error, Span::none, {{"what", "w"}});
  // The second suggestion repeats the first and is dropped. The span covers three columns, so the
  // wording is did_you_mean.
  for (const char* r : {"parseInt", "parseInt", "other"})
    d = Diagnostic::with_suggestion(d, Suggestion{span("t.zorv", 1, 0, 1, 3), r});
  EXPECT_EQ(Render::render_to_string(c_, d),
            "error[E0020]: bad token w\n --> <none>:0:0-0\n"
            "  = did you mean `parseInt`?\n  = did you mean `other`?\n");
  // Without its chrome entry a suggestion is left out altogether, whereas the further-reading line
  // falls back to a plain command.
  EXPECT_EQ(Render::render_to_string(catalog_from("[E0020.bad.full]\ntemplate = \"b\"\n"), d),
            "error[E0020]: b\n --> <none>:0:0-0\n");
}

TEST_F(RenderTest, FurtherReadingNeedsBothTheSwitchAndAListedPage) {
  Diagnostic d = Diagnostic::make("E0020", "bad", Severity::Error, Span::none, {});
  // Renders again on each call, so the same diagnostic shows the effect of the switch and of the
  // index at that moment.
  auto has_line = [&] { return Render::render_to_string(c_, d).find("explain") != std::string::npos; };
  Render::set_explain_hint(true);
  EXPECT_FALSE(has_line());  // the page index is empty
  Manual_pages_index::current().pages.push_back({"E0020", "bad"});
  EXPECT_TRUE(has_line());
  Render::set_explain_hint(false);
  EXPECT_FALSE(has_line());
}

TEST_F(RenderTest, ColourWrapsTheHeadArrowsCaretsAndEqualsOnly) {
  Diagnostic d = Diagnostic::make("E0020", "bad", Severity::Error, span("t.zorv", 1, 0, 1, 4), {{"what", "x"}});
  d = Diagnostic::with_suggestion(d, Suggestion{span("t.zorv", 1, 0, 1, 0), ";"});
  std::string plain = Render::render_to_string(c_, d);
  // Colour is off by default, and the plain text must then hold no escape byte at all.
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  // The accent of the severity, 1;31 for an error, wraps both the head and the carets. The arrow
  // and the equals sign have codes of their own, while the message, gutter and source text have
  // none.
  EXPECT_EQ(Render::render_to_string(c_, d, true),
            "\x1b[1;31merror[E0020]:\x1b[0m bad token x\n"
            " \x1b[1;34m-->\x1b[0m t.zorv:1:0-4\n"
            "   |\n"
            " 1 | line 1 of the text\n"
            "   | \x1b[1;31m^^^^\x1b[0m\n"
            "  \x1b[1;36m=\x1b[0m insert `;` here\n");
  EXPECT_EQ(Render::accent_code(Severity::Warning), "1;33");
  EXPECT_EQ(Render::accent_code(Severity::Info), "1;36");
}

TEST_F(RenderTest, ControlCharactersInSourcesAndSlotsAreShownEscaped) {
  // A program's text must not drive the terminal: the escape starts an ANSI sequence.
  Render::register_source("c.zorv", "x = \"\x1b[2J\" ++ y\tz\r\n");
  // The escape byte at column 5 is shown as four characters, three more than it has in the source,
  // so the carets for column 10 start at 13.
  Diagnostic d = Diagnostic::make("E0020", "bad", Severity::Error, span("c.zorv", 1, 10, 1, 12),
                                  {{"what", "\x1b]0;title\x07 and\nmore\twith tab"}});
  d = Diagnostic::with_note(d, DiagnosticNote{"rewrite", {{"line", "a\x1b"}}, std::nullopt});
  // A newline in a slot is written as \n, which keeps the head on one line, while a tab passes
  // through. The CR that ends the source line appears neither raw nor escaped.
  EXPECT_EQ(Render::render_to_string(c_, d),
            "error[E0020]: bad token \\x1b]0;title\\x07 and\\nmore\twith tab\n"
            " --> c.zorv:1:10-12\n"
            "   |\n"
            " 1 | x = \"\\x1b[2J\" ++ y\tz\n"
            "   | " + std::string(13, ' ') + "^^\n"
            "  = in zorv: a\\x1b\n");
  // Carets under a span that covers the escaped character widen with it.
  Diagnostic on_escape = Diagnostic::make("E0020", "bad", Severity::Error, span("c.zorv", 1, 5, 1, 6), {});
  EXPECT_NE(Render::render_to_string(c_, on_escape).find("\n   |      ^^^^\n"), std::string::npos);
  // The last character is a control character encoded in two bytes, so it is escaped by its code
  // point. The é and the guillemets are also two bytes each but print as they are.
  EXPECT_EQ(Render::escape_controls("caf\xc3\xa9 \xc2\xab q \xc2\xbb \xc2\x9b"), "caf\xc3\xa9 \xc2\xab q \xc2\xbb \\u009b");
}

TEST_F(RenderTest, CaretsCountCharactersNotBytes) {
  Render::register_source("u.zorv", "l\xc3\xa9t x = \xce\xbb\n");  // "lét x = λ"
  // The é is two bytes but one column, so λ is at column 8 and gets eight spaces before its caret.
  // The span ends on a later line, so the carets run to the end of this one, which is a single
  // character.
  Diagnostic d = Diagnostic::make("E0020", "bad", Severity::Error, span("u.zorv", 1, 8, 3, 0), {});
  EXPECT_NE(Render::render_to_string(c_, d).find("\n   |         ^\n"), std::string::npos);
}

// A line longer than 200 characters is shown as 200 of them, from 60 before the span's start
// (or as near as the line's ends allow), with "…" at each cut end; carets follow the window.
TEST_F(RenderTest, LongLinesAreShownAsAWindowAroundTheSpan) {
  // 1,000 characters, every tenth an "é" (two bytes), so characters and bytes differ.
  std::vector<std::string> chars;
  // The letters repeat every 9 characters and the é every 10, so the pattern as a whole repeats
  // only after 90, and a window that starts slightly off does not match.
  for (int i = 0; i < 1000; ++i) chars.push_back(i % 10 == 9 ? "\xc3\xa9" : std::string(1, char('a' + i % 9)));
  auto text = [&](int from, int to) {
    std::string t;
    for (int i = from; i < to; ++i) t += chars[size_t(i)];
    return t;
  };
  Render::register_source("long.zorv", text(0, 1000) + "\n" + text(0, 200) + "\n");
  struct Case {
    int line, col, stop_line, stop_col;
    std::string shown;
    int lead;  // columns before the first caret
    int carets;
  };
  const Case cases[] = {
      {1, 500, 1, 503, "…" + text(440, 640) + "…", 61, 3},
      {1, 10, 1, 12, text(0, 200) + "…", 10, 2},
      {1, 995, 1, 1000, "…" + text(800, 1000), 196, 5},
      {1, 500, 2, 0, "…" + text(440, 640) + "…", 61, 140},  // to the end of the window
      {2, 150, 2, 151, text(0, 200), 150, 1},                 // 200 characters: whole
  };
  for (const Case& k : cases) {
    Diagnostic d = Diagnostic::make("E0020", "bad", Severity::Error,
                                    span("long.zorv", k.line, k.col, k.stop_line, k.stop_col), {});
    std::string out = Render::render_to_string(c_, d);
    // The quoted line and its caret row are matched as one string, so a window and carets that
    // disagree also fail.
    std::string want = " " + std::to_string(k.line) + " | " + k.shown + "\n   | " + std::string(size_t(k.lead), ' ') +
                       std::string(size_t(k.carets), '^') + "\n";
    EXPECT_NE(out.find(want), std::string::npos) << "col " << k.col << ":\n" << out;
  }
}

// A generated line of two megabytes with a diagnostic every hundred characters: each excerpt
// costs its window, not the line nor the text (reading them per diagnostic took minutes).
// A text registered again under the same name is shown afresh.
TEST_F(RenderTest, ManyDiagnosticsOnOneLongLineEachCostTheirWindow) {
  const int64_t width = 2'000'000;
  std::string line(size_t(width), 'a');
  for (int64_t i = 0; i < width; i += 100) line[size_t(i)] = 'b';
  Render::register_source("gen.zorv", "first\n" + line + "\nlast\n");
  size_t shown = 0;
  // Steps of 100 over 2,000,000 characters make 20,000 diagnostics, each on one of the b
  // characters.
  for (int64_t col = 0; col < width; col += 100) {
    Diagnostic d = Diagnostic::make("E0020", "bad", Severity::Error, span("gen.zorv", 2, col, 2, col + 1), {});
    const std::string out = Render::render_to_string(c_, d);
    // At column 0 nothing is cut on the left, so there is no "…" and no lead. Elsewhere only the
    // last 60 spaces before the caret are matched, so the extra column of the "…" and the longer
    // lead near the line's end still pass.
    shown += out.find(" 2 | " + std::string(col > 0 ? "…" : "")) != std::string::npos &&
             out.find(std::string(size_t(std::min<int64_t>(col, 60)), ' ') + "^\n") != std::string::npos;
  }
  EXPECT_EQ(shown, size_t(width / 100));
  // Anything kept from the first registration would still show a b here. The b characters stand at
  // multiples of 100, so the 60 characters before this one are all a.
  line[1'000'000] = 'z';
  Render::register_source("gen.zorv", "first\n" + line + "\nlast\n");
  Diagnostic d = Diagnostic::make("E0020", "bad", Severity::Error, span("gen.zorv", 2, 1'000'000, 2, 1'000'001), {});
  EXPECT_NE(Render::render_to_string(c_, d).find("…" + std::string(60, 'a') + "z"), std::string::npos);
  // The short line after the long one must still be found under its own number.
  d = Diagnostic::make("E0020", "bad", Severity::Error, span("gen.zorv", 3, 0, 3, 4), {});
  EXPECT_NE(Render::render_to_string(c_, d).find(" 3 | last\n"), std::string::npos);
}

TEST_F(RenderTest, KeyLinesPrecedeTheDiagnosticOnStderrAndTheObserverSeesIt) {
  Catalog c = catalog_from(kRenderCatalog);
  // Only full templates exist, so the lookup falls back from Beginner, and the key line names the
  // level that was used, full.
  Catalog::set_detail(c, DetailLevel::Beginner);
  std::vector<std::string> seen;
  Render::set_observer([&](const Diagnostic& d) { seen.push_back(d.key); });
  Diagnostic ff = Diagnostic::make("E0021", "false_friend_def", Severity::Error, Span::none, {});
  {
    // Setting the variable is enough to turn key lines on, even with an empty value.
    ScopedEnv keys("ZORV_DIAG_KEYS", "");
    ::testing::internal::CaptureStderr();
    Render::render_to_stderr(c, ff);
    // The key line and the head keep the diagnostic's own code, E0021, although the template is
    // stored under FF.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "#zorv-key\tE0021.false_friend_def.full\nerror[E0021]: no def in zorv\n --> <none>:0:0-0\n");
  }
  {
    ScopedEnv keys("ZORV_DIAG_KEYS", std::nullopt);
    ::testing::internal::CaptureStderr();
    Render::render_to_stderr(c, ff);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "error[E0021]: no def in zorv\n --> <none>:0:0-0\n");
  }
  // The observer is called once for each diagnostic written, with key lines on or off.
  EXPECT_EQ(seen, (std::vector<std::string>{"false_friend_def", "false_friend_def"}));
}

TEST_F(RenderTest, RegisteredTextsWinOverTheDisk) {
  TempDir dir;
  std::string path = dir.write("p.zorv", "one\ntwo\nthree\n");
  EXPECT_EQ(Render::read_source_line(path, 3), "three");
  // In a file read from disk the final newline opens no further line. A registered text differs:
  // there an empty last line follows it, as SplitAtNewlines shows.
  EXPECT_EQ(Render::read_source_line(path, 4), std::nullopt);
  EXPECT_EQ(Render::source_text(path), "one\ntwo\nthree\n");
  EXPECT_EQ(Render::registered_source(path), std::nullopt);  // reading does not register
  Render::register_source(path, "only\n");
  EXPECT_EQ(Render::read_source_line(path, 1), "only");
  // The registered text hides the file as a whole, so a line it lacks is not looked up on disk.
  EXPECT_EQ(Render::read_source_line(path, 3), std::nullopt);
  Diagnostic d = Diagnostic::make("E0020", "bad", Severity::Error, span(path.c_str(), 3, 0, 3, 1), {});
  // Without an excerpt there is no gutter, so no bar may appear anywhere in the output.
  EXPECT_EQ(Render::render_to_string(c_, d).find('|'), std::string::npos);
  // Dropping the registration brings the file on disk back into view.
  Render::clear_source(path);
  EXPECT_EQ(Render::read_source_line(path, 3), "three");
}

TEST_F(RenderTest, SourceSlicesComeFromRegisteredTextsOnly) {
  Render::register_source("s.zorv", "abcdef");
  auto slice = [](const char* file, int64_t a, int64_t b) {
    // The slice is cut by the offsets, the first field of each position; line and column are the
    // same for every call.
    Span s;
    s.file = Sym(file);
    s.start = Position{int32_t(a), 1, 0};
    s.stop = Position{int32_t(b), 1, 0};
    return Render::source_slice(s);
  };
  // The end is excluded, so 6, the length of the text, is the largest end allowed, and 7 gives
  // nothing.
  EXPECT_EQ(slice("s.zorv", 2, 6), "cdef");
  // Equal offsets give an empty text, which is a different answer from no text.
  EXPECT_EQ(slice("s.zorv", 3, 3), "");
  EXPECT_EQ(slice("s.zorv", 2, 7), std::nullopt);
  EXPECT_EQ(slice("s.zorv", -1, 2), std::nullopt);
  EXPECT_EQ(slice("s.zorv", 4, 2), std::nullopt);
  EXPECT_EQ(slice("other.zorv", 0, 1), std::nullopt);
}

TEST_F(RenderTest, InvalidUtf8IsShownEscaped) {
  struct Case {
    std::string in, out;
  };
  // Each byte of a malformed sequence is escaped separately, so a bad four-byte form gives four
  // escapes, and the text after a bad byte is kept.
  const std::vector<Case> cases = {
      {"caf\xc3\xa9 \xce\xbb \xe2\x88\x80 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xce\xbb \xe2\x88\x80 \xf0\x9f\x98\x80"},
      {"a\xff" "b", "a\\xffb"},                 // never a UTF-8 byte
      {"a\x80" "b", "a\\x80b"},                 // stray continuation byte
      {"a\xc3", "a\\xc3"},                      // cut short at the end
      {"a\xc3(", "a\\xc3("},                    // cut short before ASCII
      {"\xc0\xaf", "\\xc0\\xaf"},                // overlong form
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},        // surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xc2\x9b", "\\u009b"},                   // C1 control, as before
  };
  for (const auto& c : cases) EXPECT_EQ(Render::escape_controls(c.in), c.out) << c.in;
  // In an excerpt the carets stay under the characters after the escaped byte.
  Render::register_source("bad.zorv", "x\xff = y\n");
  // The bad byte is one column in the source and four on the screen, so the caret for column 4
  // stands at 4 + 3 = 7.
  Diagnostic d = Diagnostic::make("E0020", "bad", Severity::Error, span("bad.zorv", 1, 4, 1, 5), {});
  const std::string text = Render::render_to_string(c_, d);
  EXPECT_NE(text.find(" 1 | x\\xff = y\n   |        ^\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\xff'), std::string::npos);
}

TEST(RenderLines, SplitAtNewlines) {
  EXPECT_EQ(Render::read_source_line_from_string("a\rb\rc", 2), "b");  // lone CRs end lines
  EXPECT_EQ(Render::read_source_line_from_string("a\r\nb\r\n", 2), "b\r");  // the excerpt drops the CR
  EXPECT_EQ(Render::read_source_line_from_string("a\nb\n", 2), "b");
  // The final newline opens an empty third line, but no fourth.
  EXPECT_EQ(Render::read_source_line_from_string("a\nb\n", 3), "");
  EXPECT_EQ(Render::read_source_line_from_string("a\nb\n", 4), std::nullopt);
  // Lines count from 1, so 0 is out of range even when the text has a line.
  EXPECT_EQ(Render::read_source_line_from_string("a", 0), std::nullopt);
  // A registered text splits the same way.
  for (const char* text : {"a\rb\rc", "a\r\nb\r\n", "a\nb\n", "a", ""})
    for (int64_t n = 0; n <= 4; ++n) {
      // Registering under the same name on every round also means that line positions kept from
      // the previous text would show up as a mismatch.
      Render::register_source("split.zorv", text);
      EXPECT_EQ(Render::read_source_line("split.zorv", n), Render::read_source_line_from_string(text, n))
          << n << " of " << text;
    }
  // This test runs without the fixture, so it has to drop its registered text itself.
  Render_state::reset();
}

}  // namespace
}  // namespace zorv::errors
