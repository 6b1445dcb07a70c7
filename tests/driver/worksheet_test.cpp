// Worksheet lines: which lines are items, what each evaluates, and how results are written
// back after them.
#include <gtest/gtest.h>

#include "cli/worksheet.h"

namespace zorv::Cli {
namespace {

std::shared_ptr<const Syntax_def> syntax() { return Syntax_def::load_default().value(); }

// Expected result for one worksheet line. When is_item is false the remaining fields are not
// compared.
struct Item_case {
  const char* line;
  bool is_item;
  const char* expr;
  bool run;
  bool type_query;
  // Zero-based and counted in the original line, past the marker, any :t or :type command and the
  // blanks after it: in "> :t  map" the expression starts at 6.
  int64_t column;  // where the expression starts in the line
};

TEST(Worksheet, ItemsOfMarkedLines) {
  const Item_case cases[] = {
      {"> 1 + 2", true, "1 + 2", false, false, 2},
      {"   >   1 + 2   ", true, "1 + 2", false, false, 7},
      {">> printLine \"x\"", true, "printLine \"x\"", true, false, 3},
      {"> 5 - 2  -- 3", true, "5 - 2", false, false, 2},
      {">> 5 - 2 -- an older result", true, "5 - 2", true, false, 3},
      {"> :t  map", true, "map", false, true, 6},
      {"> :type foldr f", true, "foldr f", false, true, 8},
      {">> :t x", true, "x", true, true, 6},
      {"> :quit", false, "", false, false, 0},  // any other command: no item
      {">", false, "", false, false, 0},
      {">1 + 2", false, "", false, false, 0},
      {"x > 1", false, "", false, false, 0},
  };
  for (const Item_case& c : cases) {
    Worksheet_lines w = extract_worksheet_lines(*syntax(), std::string("a = 1\n") + c.line + "\nb = 2\n");
    // This must be an ASSERT: the checks below index items[0], which would be out of range on an
    // empty vector.
    ASSERT_EQ(w.items.size(), c.is_item ? 1u : 0u) << c.line;
    if (!c.is_item) continue;
    EXPECT_EQ(w.items[0].expr, c.expr) << c.line;
    EXPECT_EQ(w.items[0].line, 1) << c.line;
    EXPECT_EQ(w.items[0].run, c.run) << c.line;
    EXPECT_EQ(w.items[0].type_query, c.type_query) << c.line;
    EXPECT_EQ(w.items[0].column, c.column) << c.line;
  }
}

TEST(Worksheet, ProgramTextKeepsEveryLineInPlace) {
  const std::string text = "> f 1\nf : Int -> Int\n> :quit\nf x = x\n>> g\n";
  Worksheet_lines w = extract_worksheet_lines(*syntax(), text);
  // Marked lines become empty but keep their newline, so positions in the program text still match
  // the worksheet. The line "> :quit" is blanked too, although it yields no item.
  EXPECT_EQ(w.program, "\nf : Int -> Int\n\nf x = x\n\n");
  // Five newlines give six pieces, the last one empty. Joining the pieces with newlines then
  // restores the final newline.
  EXPECT_EQ(w.lines.size(), 6u);
  ASSERT_EQ(w.items.size(), 2u);
  EXPECT_EQ(w.items[1].line, 4);

  // A copy is needed because the loaded syntax is shared and const.
  Syntax_def no_marker = *syntax();
  no_marker.worksheet_marker = "";
  Worksheet_lines none = extract_worksheet_lines(no_marker, text);
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(none.program, text);
}

TEST(Worksheet, EchoRepeatsTheMarker) {
  EXPECT_EQ(ws_echo(">", Worksheet_item{"1 + 2", 0, false, false}), "> 1 + 2");
  EXPECT_EQ(ws_echo(">", Worksheet_item{"go", 0, true, false}), ">> go");
  // The marker is doubled for a run item whatever its text is, and a type query is echoed in the
  // long form even if :t was typed.
  EXPECT_EQ(ws_echo("%", Worksheet_item{"f", 0, true, true}), "%% :type f");
}

TEST(Worksheet, ResultsAreWrittenOnceAfterTheirLines) {
  // The cut is made at the first "--" that has a blank before it, and trailing blanks go as well.
  // "a--b" has no such blank and stays whole.
  const std::pair<const char*, const char*> bases[] = {
      {"> 5 - 2  -- 3", "> 5 - 2"}, {"> x -- a -- b", "> x"}, {"> x  \t", "> x"}, {"> a--b", "> a--b"}};
  for (auto [line, base] : bases) EXPECT_EQ(worksheet_line_base(line), base) << line;

  std::vector<std::string> lines = {"> 1 + 2  -- 4", ">> run  -- old", "> broken  -- kept", "> ", "code", ""};
  std::vector<Worksheet_item> items = {{"1 + 2", 0, false, false}, {"run", 1, true, false},
                                       {"broken", 2, false, false}, {"", 3, false, false}};
  // Outcome i belongs to item i, whose line number picks the line to rewrite. Text replaces an old
  // result, No_value removes it, and Failed and None leave the line as it was, including the old
  // comment or the trailing space.
  std::vector<Worksheet_outcome> outcomes = {Ws_outcome::Text{"3"}, Ws_outcome::No_value{}, Ws_outcome::Failed{},
                                             Ws_outcome::None{}};
  EXPECT_EQ(worksheet_updated_text(lines, items, outcomes), "> 1 + 2  -- 3\n>> run\n> broken  -- kept\n> \ncode\n");
  // A result that spans lines stays one comment; a CRLF line keeps its ending.
  EXPECT_EQ(worksheet_updated_text({"> s\r"}, {{"s", 0, false, false}}, {Ws_outcome::Text{"a\nb"}}),
            "> s  -- a b\r");
}

}  // namespace
}  // namespace zorv::Cli
