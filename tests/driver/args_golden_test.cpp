// Command-line grammar tables: each line of a golden/*.args file is one command line
// (words split at spaces); the .out file holds what args-dump prints for each, warnings
// included.
#include <gtest/gtest.h>

#include <sstream>

#include "test_support/test_support.h"

namespace zorv {
namespace {

std::string shell_word(const std::string& w) {
  std::string out = "'";
  for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST(ArgsDump, GoldenTables) {
  testing_support::check_golden("tests/driver/golden", {".args"}, [](const std::string&, const std::string& text) {
    std::string result;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::string command = std::string(ZORV_BINARY_DIR) + "/tools/args-dump";
      std::istringstream words(line);
      std::string w;
      while (line != "<none>" && words >> w) command += " " + shell_word(w);
      auto r = testing_support::run_command(command + " 2>&1");
      result += "$ " + line + "\n" + r.out;
    }
    return result;
  });
}

}  // namespace
}  // namespace zorv
