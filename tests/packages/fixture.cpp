/*
 * Builds throwaway git repositories and runs the zorv binary on them, with the environment pointed
 * away from the user's own files. A Sandbox must exist before any command is run, because its
 * constructor sets the variables that git and zorv inherit. From there repo() creates a directory
 * and hands over to commit(), and both go through sh(), which reports a failing command as a test
 * failure. Paths pass through shq() on their way into a shell line.
 */
#include "packages/fixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "packages/deps.h"

namespace zorv::packages_test {

namespace fs = std::filesystem;

// Only Dep_error is turned into text; any other exception passes through and fails the calling
// test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Deps::Dep_error& e) {
    return e.what();
  }
  return "(no error)";
}

// A quote inside the word closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string shq(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

Sandbox::Sandbox() {
  auto set = [&](const char* name, std::optional<std::string> value) {
    // Kept in a member so that the settings last as long as the Sandbox, not just this
    // constructor. The fixed names and dates make commit ids repeatable, since git hashes them
    // into each commit.
    env_.push_back(std::make_unique<testing_support::ScopedEnv>(name, std::move(value)));
  };
  fs::create_directories(path("home"));
  set("ZORV_CACHE", cache());
  set("HOME", path("home"));
  set("XDG_CACHE_HOME", std::nullopt);
  set("XDG_CONFIG_HOME", std::nullopt);
  set("ZORV_REGISTRY", std::nullopt);
  set("ZORV_CONFIG", std::nullopt);
  set("GIT_CONFIG_NOSYSTEM", "1");
  set("GIT_AUTHOR_NAME", "Test");
  set("GIT_AUTHOR_EMAIL", "test@example.org");
  set("GIT_COMMITTER_NAME", "Test");
  set("GIT_COMMITTER_EMAIL", "test@example.org");
  set("GIT_AUTHOR_DATE", "2026-01-01T00:00:00Z");
  set("GIT_COMMITTER_DATE", "2026-01-01T00:00:00Z");
}

std::string Sandbox::sh(const std::string& command, const std::string& dir) const {
  // The parentheses make the redirection cover the whole command, even one that chains several
  // with &&.
  auto r = testing_support::run_command("cd " + shq(dir.empty() ? root() : dir) + " && (" + command + ") 2>&1");
  EXPECT_EQ(r.status, 0) << command << "\n" << r.out;
  return r.out;
}

static void write_all(const std::string& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [rel, content] : files) {
    fs::path p = fs::path(dir) / rel;
    // Git does not need the directories beforehand, but opening the stream would fail without
    // them.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
}

std::string Sandbox::repo(const std::string& name, const std::map<std::string, std::string>& files,
                          const std::string& tag) const {
  const std::string dir = path(name);
  fs::create_directories(dir);
  // Naming the branch keeps it independent of git's configured default.
  sh("git init -q -b main .", dir);
  commit(dir, files, tag);
  return dir;
}

std::string Sandbox::commit(const std::string& repo_dir, const std::map<std::string, std::string>& files,
                            const std::string& tag) const {
  write_all(repo_dir, files);
  // Allows a commit whose files are unchanged, so a test can always get a new commit to tag.
  sh("git add -A && git commit -q --allow-empty -m change", repo_dir);
  if (!tag.empty()) sh("git tag " + shq(tag), repo_dir);
  std::string id = sh("git rev-parse HEAD", repo_dir);
  while (!id.empty() && id.back() == '\n') id.pop_back();
  return id;
}

std::string Sandbox::bare(const std::string& repo_dir, const std::string& name) const {
  sh("git clone -q --bare " + shq(repo_dir) + " " + shq(path(name)));
  return path(name);
}

std::vector<std::string> Sandbox::entries_outside(const std::vector<std::string>& allowed) const {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root()); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root()).string();
    // The added slash stops an allowed "cache" from also covering "cache2".
    bool inside = false;
    for (const auto& a : allowed)
      if (rel == a || rel.rfind(a + "/", 0) == 0) inside = true;
    if (inside) {
      // Skips everything below an allowed directory instead of testing each entry.
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_directory()) out.push_back(rel);
  }
  return out;
}

Run zorv(const std::string& dir, const std::string& args, const std::string& env) {
  const std::string bin = std::string(ZORV_BINARY_DIR) + "/bin/zorv";
  testing_support::TempDir io;
  const std::string err = io.path() + "/err";
  // env and args are left unquoted so the shell splits them into assignments and words; stderr
  // goes to a file to keep it apart from stdout.
  auto r = testing_support::run_command("cd " + shq(dir) + " && " + env + " " + shq(bin) + " " + args + " 2>" + shq(err));
  Run out;
  out.out = r.out;
  out.err = testing_support::read_text(err);
  out.status = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
  return out;
}

}  // namespace zorv::packages_test
