// Golden tests of the declaration driver: every tests/elaborator/core_golden/*.zorv file
// goes through core-dump against the test Prelude (options on a first line
// "-- core-dump: ..."); ZORV_REGEN=1 rewrites the .out files. Also the test
// Prelude's guards and a very long list literal.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/big_stack.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;

std::string run_core_dump(const std::string& prelude, const fs::path& file, const std::string& extra) {
  std::string cmd = std::string("\"") + ZORV_BINARY_DIR + "/tools/core-dump\" --prelude \"" + prelude + "\" " + extra +
                    " \"" + file.string() + "\" 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "<cannot run core-dump>";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code != 0) out += "<exit " + std::to_string(code) + ">\n";
  return out;
}

std::string test_prelude() { return testing_support::source_path("tests/elaborator/prelude.zorv"); }

TEST(CoreDumpGolden, EveryCaseMatchesItsDump) {
  const fs::path dir = fs::path(ZORV_SOURCE_DIR) / "tests/elaborator/core_golden";
  const bool rewrite = testing_support::regen_goldens();
  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".zorv") inputs.push_back(e.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty());
  for (const fs::path& in : inputs) {
    const std::string text = testing_support::read_text(in.string());
    const std::string first = text.substr(0, text.find('\n'));
    const std::string marker = "-- core-dump:";
    const std::string extra = first.rfind(marker, 0) == 0 ? first.substr(marker.size()) : "";
    const std::string got = run_core_dump(test_prelude(), in, extra);
    fs::path expected = in;
    expected += ".out";
    if (rewrite) {
      std::ofstream(expected, std::ios::binary) << got;
      continue;
    }
    ASSERT_TRUE(fs::exists(expected)) << "missing " << expected << " (run with ZORV_REGEN=1)";
    EXPECT_EQ(got, testing_support::read_text(expected.string())) << in.filename();
  }
}

// Copies of the test Prelude that break each guard fail with the guard's text.
TEST(CoreDumpGolden, PreludeGuardsStopTheCompilation) {
  const std::string base = testing_support::read_text(test_prelude());
  struct Case {
    std::string from, to, expected;
  } cases[] = {
      {"data Unit = Unit", "data Unit = Unit | Nothing",
       "zorv INVARIANT Con_key (garde G1) : le constructeur \"Nothing\" est declare par PLUSIEURS types du Prelude "
       "(Maybe, Unit)."},
      {"data Ordering = LT | EQ | GT", "data Ordering = LT | EQ",
       "zorv INVARIANT Con_key (garde G2) : le constructeur Ordering.GT"},
      {"data String = Empty | Cons Char String", "data String = Empty | Cons Char String | Other",
       "zorv INVARIANT (garde G3) : le constructeur \"Other\" de la vue \"String\" n'a pas de forme native"},
  };
  const testing_support::TempDir tmp;  // a fixed name would collide with a suite run beside this one
  const fs::path dir = tmp.path();
  const fs::path program = dir / "main.zorv";
  std::ofstream(program) << "main = 1\n";
  for (const Case& c : cases) {
    std::string text = base;
    size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    const fs::path prelude = dir / "prelude.zorv";
    std::ofstream(prelude, std::ios::binary) << text;
    std::string got = run_core_dump(prelude.string(), program, "");
    EXPECT_NE(got.find(c.expected), std::string::npos) << got;
    EXPECT_NE(got.find("<exit 70>"), std::string::npos) << got;
  }
}

// A 100,000-element list literal goes through without exhausting the stack. Under the
// address sanitizer, whose usable stack is far smaller, a tenth of it does, and the whole
// one ends in E0020, never in a crash.
TEST(CoreDumpGolden, LongListLiteral) {
  const bool limited = Big_stack::depth_limited();
  const testing_support::TempDir tmp;
  const fs::path file = fs::path(tmp.path()) / "long_list.zorv";
  auto write_list = [&](int n) {
    std::ofstream out(file);
    out << "main = [";
    for (int i = 0; i < n; ++i) out << (i ? ", " : "") << (i % 10);
    out << "]\n";
  };
  write_list(limited ? 10000 : 100000);
  std::string got = run_core_dump(test_prelude(), file, "");
  EXPECT_EQ(got.find("<exit"), std::string::npos) << got.substr(0, 300);
  EXPECT_NE(got.find("(main"), std::string::npos) << got.substr(0, 300);
  if (!limited) return;
  write_list(100000);
  got = run_core_dump(test_prelude(), file, "");
  EXPECT_NE(got.find("E0020 nesting_too_deep"), std::string::npos) << got.substr(0, 300);
  EXPECT_NE(got.find("<exit 1>"), std::string::npos) << got.substr(0, 300);
}

}  // namespace
}  // namespace zorv
