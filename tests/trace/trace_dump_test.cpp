// trace-dump goldens: every file of tests/trace/dump given as --in with the expression of
// its first line ("-- expr: EXPR"). The Prelude's own definitions and bare constructor keys
// and the sites inside Prelude code are left out of the comparison: the goldens follow the
// traced files, not the Prelude.
#include <gtest/gtest.h>

#include <sstream>

#include "test_support/test_support.h"

namespace zorv {
namespace {

std::string without_prelude(const std::string& out) {
  std::istringstream in(out);
  std::string line, kept, section;
  while (std::getline(in, line)) {
    if (!line.starts_with(" ")) section = line;
    const bool prelude_def = section == "environment:" && line.ends_with("[Prelude]");
    const bool bare_con = section == "constructor keys:" && line.starts_with(" ") && line.find(',') == std::string::npos;
    const bool prelude_site = line.starts_with("  Prelude:");
    if (!prelude_def && !bare_con && !prelude_site) kept += line + "\n";
  }
  return kept;
}

TEST(TraceDump, Golden) {
  testing_support::check_golden("tests/trace/dump", {".zorv"}, [](const std::string& path, const std::string& text) {
    const std::string marker = "-- expr: ";
    const std::string expr = text.substr(marker.size(), text.find('\n') - marker.size());
    // Run beside the file, as a student runs the command: its modules are found there.
    const std::string dir = path.substr(0, path.rfind('/'));
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string cmd = "cd '" + dir + "' && " + std::string(ZORV_BINARY_DIR) + "/tools/trace-dump --in '" + name +
                            "' '" + expr + "' 2>&1";
    return without_prelude(testing_support::run_command(cmd).out);
  });
}

}  // namespace
}  // namespace zorv
