// Golden tests of the program checker: every tests/typechecker/check_golden/*.zorv file goes
// through check-dump against the test Prelude (options on a first line "-- check-dump: ..."),
// and every tests/typechecker/check_corpus/*.zorv program against the shipped Prelude; both
// with the typer-invariant checks on. ZORV_REGEN=1 rewrites the .out files.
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

// A constructor given more arguments than it has fields, wherever it stands: one
// constructor_arity_mismatch for the whole application, before any argument is typed (the
// "r" and the under-applied Rect are never looked at). A constructor without fields that is
// given an argument stays a value applied like a function.
TEST(CheckDump, ConstructorGivenTooManyArguments) {
  struct Case {
    std::string program;
    std::string dump;
  };
  const std::vector<Case> cases = {
      {"one : Shape\none = Circle 1 2\n",
       "E0200 constructor_arity_mismatch 4:6\n  name = Circle\n  expected = 1\n  got = 2\n"},
      {"two = Rect 1 2 \"three\"\n",
       "E0200 constructor_arity_mismatch 3:6\n  name = Rect\n  expected = 2\n  got = 3\n"},
      {"nested : Maybe Shape\nnested = Just (Circle \"r\" 2)\n",
       "E0200 constructor_arity_mismatch 4:15\n  name = Circle\n  expected = 1\n  got = 2\n"},
      {"inner = Circle (Rect 1) 2\n",
       "E0200 constructor_arity_mismatch 3:8\n  name = Circle\n  expected = 1\n  got = 2\n"},
      {"flag = True False\n", "E0200 apply_non_function 3:7\n  got = Bool\n"},
  };
  testing_support::TempDir dir;
  for (const Case& c : cases) {
    const std::string text = "-- check-dump: --slots\ndata Shape = Circle Int | Rect Int Int\n" + c.program;
    const std::string path = dir.write("case.zorv", text);
    EXPECT_EQ(run_check_dump(path, text), c.dump + "<exit 1>\n") << c.program;
  }
}

}  // namespace
}  // namespace zorv
