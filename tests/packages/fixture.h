// Sandboxes for the package manager's tests: a temporary directory holding the package
// cache, a home without personal git settings, a git identity, and helpers that build
// repositories with the real git.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_support/test_support.h"

namespace zorv::packages_test {

class Sandbox {
 public:
  Sandbox();
  const std::string& root() const { return tmp_.path(); }
  std::string path(const std::string& relative) const { return root() + "/" + relative; }
  std::string cache() const { return path("cache"); }
  // Runs a shell command in `dir` (the sandbox root when empty); fails the test when it
  // does not succeed, and returns its standard output.
  std::string sh(const std::string& command, const std::string& dir = "") const;
  // A repository `name` with these files committed (path -> content) and tagged `tag`
  // when non-empty; returns its directory.
  std::string repo(const std::string& name, const std::map<std::string, std::string>& files,
                   const std::string& tag = "v1") const;
  // Commits more files to an existing repository, tagging when `tag` is non-empty;
  // returns the new commit id.
  std::string commit(const std::string& repo_dir, const std::map<std::string, std::string>& files,
                     const std::string& tag = "") const;
  // A bare clone of a repository, as a served remote is.
  std::string bare(const std::string& repo_dir, const std::string& name) const;
  // Every file and link under the sandbox that lies outside the cache and the sources
  // the test made (a test expects nothing new there).
  std::vector<std::string> entries_outside(const std::vector<std::string>& allowed) const;

 private:
  testing_support::TempDir tmp_;
  std::vector<std::unique_ptr<testing_support::ScopedEnv>> env_;
};

// The message of the package manager's refusal, or "(no error)".
std::string error_of(const std::function<void()>& f);

// Shell quoting for a word.
std::string shq(const std::string& word);

// The tool's output: standard output, standard error and exit status.
struct Run {
  std::string out, err;
  int status = -1;
};
Run zorv(const std::string& dir, const std::string& args, const std::string& env = "");

}  // namespace zorv::packages_test
