// The table of commands: every command of the command line is one row, from which the
// driver dispatches, the help lists the commands, a command's usage lines are answered and
// a misspelt command word finds its "did you mean". A command with several forms in the
// help (`doc --html`, `test <x.ztest>`) has a further row for each, with only the word,
// usage and summary: the help lists the rows in table order.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.h"
#include "errors/catalog.h"

namespace zorv::Cli {

struct Command_row {
  using Parse = Parsed_command (*)(const std::vector<std::string>& words, const CliOptions& options);
  using Owns = bool (*)(const Command& cmd);
  using Run = int (*)(const errors::Catalog& catalog, const Command& cmd);

  std::string_view word = {};     // the command's first word
  std::string_view usage = {};    // its syntax, one line per form ('\n' between), without "zorv "
  // The help's description, one line per help line; it starts on the last usage line when
  // that line is short enough (20 characters or fewer). A usage line may carry its own
  // description after a gap of spaces: the syntax ends at the first two spaces.
  std::string_view summary = {};
  // Of two command words as near to a misspelt one, the one of lower rank is offered (the
  // commands used most rank first); 0 for a further form.
  int rank = 0;
  // Without its argument, what is missing ("no file given"): the answer is then the
  // command's usage; empty when a bad line of the command answers otherwise.
  std::string_view missing = {};
  Parse parse = nullptr;  // the command's words (its own word first) to the command
  Owns owns = nullptr;    // the parsed commands that this row runs
  Run run = nullptr;
  std::string_view file = {};  // the file where the command lives, under src/
};

std::span<const Command_row> command_table();

// The command's row (the first row of the word), or null.
const Command_row* command_row(std::string_view word);
// The row that runs a parsed command, or null (--help, --version).
const Command_row* command_row_of(const Command& cmd);

// The usage lines of a command, every form's: "usage: zorv run <file>".
std::string command_usage(std::string_view word);
// The help's list of commands, a line per help line, each ending in '\n'.
std::string commands_help();
// The command words, in rank order (for the "did you mean" of a misspelt one).
const std::vector<std::string>& command_words();

// Whether the command is one of these alternatives (a row's `owns`).
template <typename... Cmds>
bool holds(const Command& cmd) {
  return (std::holds_alternative<Cmds>(cmd) || ...);
}

}  // namespace zorv::Cli
