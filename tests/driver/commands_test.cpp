// The command table: every parsed command has the one row that runs it, every row names a
// file that exists, and a command line reaches the row of its word.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <utility>

#include "cli/args.h"
#include "cli/commands.h"

namespace zorv::Cli {
namespace {

template <size_t... I>
void expect_one_row_each(std::index_sequence<I...>) {
  auto rows_of = [](const Command& cmd) {
    int n = 0;
    for (const Command_row& row : command_table())
      if (row.owns && row.owns(cmd)) ++n;
    return n;
  };
  auto check = [&](const Command& cmd) {
    const bool option = std::holds_alternative<Cmd::Help>(cmd) || std::holds_alternative<Cmd::Version>(cmd);
    EXPECT_EQ(rows_of(cmd), option ? 0 : 1) << command_name(cmd);
  };
  (check(Command{std::in_place_index<I>}), ...);
}

TEST(CommandTable, EveryCommandHasOneRow) {
  expect_one_row_each(std::make_index_sequence<std::variant_size_v<Command>>{});
}

TEST(CommandTable, RowsAreWhole) {
  std::set<std::string_view> words;
  for (const Command_row& row : command_table()) {
    EXPECT_FALSE(row.usage.empty()) << row.word;
    EXPECT_TRUE(row.usage.starts_with(row.word)) << row.usage;
    if (!row.parse) {
      // A further form of a command listed before it.
      EXPECT_TRUE(words.count(row.word)) << row.word;
      EXPECT_FALSE(row.owns || row.run) << row.word;
      continue;
    }
    EXPECT_TRUE(words.insert(row.word).second) << "two rows parse " << row.word;
    EXPECT_TRUE(row.owns && row.run) << row.word;
    EXPECT_GT(row.rank, 0) << row.word;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::string(ZORV_SOURCE_DIR) + "/src/" + std::string(row.file)))
        << row.word << ": " << row.file;
  }
  EXPECT_EQ(command_words().size(), words.size());
}

TEST(CommandTable, LinesReachTheirRow) {
  const std::pair<std::vector<std::string>, std::string_view> cases[] = {
      {{"run", "a.zorv"}, "run"},
      {{"test", "page.md"}, "test"},
      {{"test", "a.ztest"}, "test"},
      {{"doc", "--manuel"}, "doc"},
      {{"doc"}, "doc"},
      {{"exercise", "plan", "d"}, "exercise"},
      {{"exercise", "reference", "d"}, "exercise"},
      {{"metamorph", "--socle", "a.zorv"}, "metamorph"},
      {{"metamorph", "a.zorv"}, "metamorph"},
      {{"registry", "page"}, "registry"},
      {{"lsp", "--stdio"}, "lsp"},
      {{"--config", "z.toml", "install"}, "install"},
      {{"--json", "check", "a.zorv"}, "check"},
      {{"--lang", "check", "run", "check"}, "run"},
      {{"--budget-steps", "x", "check", "a.zorv", "--assume-terminating-lets"}, "check"},
  };
  for (const auto& [words, word] : cases) {
    auto parsed = parse_args(words).first;
    ASSERT_TRUE(parsed.ok()) << word << ": " << parsed.error();
    const Command_row* row = command_row_of(parsed.value());
    ASSERT_NE(row, nullptr) << word;
    EXPECT_EQ(row->word, word);
    // The word the program's entry reads, before the driver parses the line, to set the
    // allocator up for the command.
    EXPECT_EQ(command_word(words), word);
  }
}

}  // namespace
}  // namespace zorv::Cli
