// Helpers for unit tests: scratch directories and files, fixture paths, scoped env vars.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorv::testing_support {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file (making parent directories) and returns its path.
  std::string write(const std::string& relative, const std::string& content) const;
  std::string mkdir(const std::string& relative) const;

 private:
  std::string path_;
};

// Sets (or unsets, with nullopt) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Path of a file of the source tree, e.g. source_path("data/syntax.toml").
std::string source_path(const std::string& relative);
std::string read_text(const std::string& path);

// What a shell command printed on standard output, and its status as pclose gives it
// (-1 when it could not be started).
struct Command_output {
  std::string out;
  int status = -1;
};
Command_output run_command(const std::string& command);

// Whether the golden tests rewrite their expected files instead of comparing: ZORV_REGEN=1,
// the one switch every golden kind honours (ZORV_UPDATE_GOLDEN=1, its older name, too).
bool regen_goldens();

// The golden tests of one folder: every file of `relative_dir` (below the source tree)
// whose extension is in `extensions`, in name order, is given to `produce` with its text,
// and the answer is compared with the file's ".out" sibling. Under regen_goldens() the
// ".out" files are rewritten instead (review the diff). Reports through GoogleTest.
void check_golden(const std::string& relative_dir, const std::vector<std::string>& extensions,
                  const std::function<std::string(const std::string& path, const std::string& text)>& produce);

}  // namespace zorv::testing_support
