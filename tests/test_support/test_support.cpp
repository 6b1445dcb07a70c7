// Scratch directories and environment guards for the unit tests.
#include "support/text.h"
#include "test_support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace zorv::testing_support {
namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp overwrites the six X's in place, so the template must
  // be a writable string and is copied to path_ only afterwards.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zorv-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor; the error
  // is dropped.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& relative, const std::string& content) const {
  fs::path p = fs::path(path_) / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
  return p.string();
}

std::string TempDir::mkdir(const std::string& relative) const {
  fs::path p = fs::path(path_) / relative;
  fs::create_directories(p);
  return p.string();
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change below, since setenv may invalidate getenv's pointer. An empty old_
  // means the variable was unset, which differs from set to "".
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

std::string source_path(const std::string& relative) {
  return std::string(ZORV_SOURCE_DIR) + "/" + relative;
}

// An unreadable file reads as "", just like an empty one.
std::string read_text(const std::string& path) { return Text::read_file(path).value_or(""); }

// Only standard output is captured, so a caller wanting errors too adds 2>&1 to the command. The
// status is a wait status, not an exit code: on Linux, exit 3 gives 768.
Command_output run_command(const std::string& command) {
  Command_output r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = pclose(p);
  return r;
}

bool regen_goldens() {
  for (const char* name : {"ZORV_REGEN", "ZORV_UPDATE_GOLDEN"})
    if (const char* v = std::getenv(name); v && std::string_view(v) == "1") return true;
  return false;
}

void check_golden(const std::string& relative_dir, const std::vector<std::string>& extensions,
                  const std::function<std::string(const std::string& path, const std::string& text)>& produce) {
  const fs::path dir = fs::path(ZORV_SOURCE_DIR) / relative_dir;
  const bool rewrite = regen_goldens();
  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(dir))
    if (std::find(extensions.begin(), extensions.end(), e.path().extension().string()) != extensions.end())
      inputs.push_back(e.path());
  // Directory iteration order is unspecified; sorting makes runs repeatable.
  std::sort(inputs.begin(), inputs.end());
  // Without this, an empty or mistyped extension list would pass with nothing compared.
  ASSERT_FALSE(inputs.empty()) << "no golden inputs in " << dir;
  for (const fs::path& in : inputs) {
    const std::string got = produce(in.string(), read_text(in.string()));
    fs::path expected = in;
    // Appends rather than replaces: a.zorv gives a.zorv.out, whose extension is .out, so listing
    // ".zorv" does not pick it up as input.
    expected += ".out";
    if (rewrite) {
      std::ofstream(expected, std::ios::binary) << got;
      continue;
    }
    // A missing file ends the whole check here, while a mismatch below lets the remaining inputs
    // run.
    ASSERT_TRUE(fs::exists(expected)) << "missing " << expected << " (run with ZORV_REGEN=1)";
    EXPECT_EQ(got, read_text(expected.string())) << in.filename();
  }
}

}  // namespace zorv::testing_support
