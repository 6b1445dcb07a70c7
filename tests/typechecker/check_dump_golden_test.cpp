// Golden tests of the program checker: every tests/typechecker/check_golden/*.zorv file goes
// through check-dump against the test Prelude (options on a first line "-- check-dump: ..."),
// and every tests/typechecker/check_corpus/*.zorv program against the shipped Prelude; both
// with the typer-invariant checks on. ZORV_UPDATE_GOLDEN=1 rewrites the .out files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "test_support/test_support.h"

namespace zorv {
namespace {

// The shipped Prelude when `prelude` is empty.
std::string run_check_dump_with(const std::string& prelude, const std::string& path, const std::string& text) {
  const std::string marker = "-- check-dump:";
  const std::string first = text.substr(0, text.find('\n'));
  const std::string extra = first.rfind(marker, 0) == 0 ? first.substr(marker.size()) : "";
  const std::string prelude_arg = prelude.empty() ? "" : "--prelude \"" + prelude + "\" ";
  const std::string cmd = std::string("ZORV_CORE_LINT=1 \"") + ZORV_BINARY_DIR + "/tools/check-dump\" " + prelude_arg +
                          extra + " \"" + path + "\" 2>&1";
  testing_support::Command_output run = testing_support::run_command(cmd);
  const int code = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
  if (code != 0) run.out += "<exit " + std::to_string(code) + ">\n";
  return run.out;
}

std::string run_check_dump(const std::string& path, const std::string& text) {
  return run_check_dump_with(testing_support::source_path("tests/typechecker/check_prelude.zorv"), path, text);
}

TEST(CheckDumpGolden, EveryCaseMatchesItsDump) {
  testing_support::check_golden("tests/typechecker/check_golden", {".zorv"}, run_check_dump);
}

// Small real programs (data types, cases, folds, records, actions): every top-level binding
// with its type.
TEST(CheckDumpGolden, CorpusChecksAgainstTheShippedPrelude) {
  testing_support::check_golden("tests/typechecker/check_corpus", {".zorv"},
                                [](const std::string& path, const std::string& text) {
                                  return run_check_dump_with("", path, text);
                                });
}

}  // namespace
}  // namespace zorv
