// The child processes of the package manager (`git` and `tar`, one at a time) and the
// cache operations built on them: bare clones, pins resolved to commits, commits extracted
// into content-addressed trees, and locked entries brought back with their integrity check.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/exe_path.h"
#include "packages/deps.h"
#include "packages/sha256.h"
#include "support/strf.h"

extern char** environ;

namespace zorv::Deps {

namespace git_ops_detail {

Settings state;

std::string tmp_dir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? std::string(t) : std::string("/tmp");
}

// A fresh file in the temporary directory, named prefix + unique part + suffix.
std::pair<int, std::string> temp_file(const std::string& prefix, const std::string& suffix) {
  std::string path = tmp_dir() + "/" + prefix + "XXXXXX" + suffix;
  int fd = ::mkstemps(path.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw Sys_error(errno, "mkstemps", path);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return {fd, path};
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string pid_text() { return std::to_string(static_cast<long>(::getpid())); }

// The command as a message names it: the program and its first word that is not an
// option (skipping the repository of "-C").
std::string command_label(const std::vector<std::string>& argv) {
  std::string label = argv[0];
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "-C") {
      ++i;
      continue;
    }
    if (!argv[i].empty() && argv[i][0] != '-') return label + " " + argv[i];
  }
  return label;
}

std::string duration_text(int64_t ms) {
  if (ms % 60000 == 0) return strf("%lld minute%s", static_cast<long long>(ms / 60000), ms == 60000 ? "" : "s");
  return strf("%lld ms", static_cast<long long>(ms));
}

// The environment of a child: ours, with git never asking for credentials on a terminal.
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "GIT_TERMINAL_PROMPT=", 20) != 0) env.emplace_back(*e);
  env.emplace_back("GIT_TERMINAL_PROMPT=0");
  return env;
}

// Waits for the child at most `ms` milliseconds; true when it ended (status filled).
bool wait_for(pid_t pid, int64_t ms, int& status) {
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  auto elapsed = [&] {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
  };
#ifdef SYS_pidfd_open
  int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pfd >= 0) {
    for (;;) {
      int64_t left = ms - elapsed();
      if (left < 0) left = 0;
      struct pollfd p{pfd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
      if (r < 0 && errno == EINTR) continue;
      ::close(pfd);
      if (r == 0) return false;
      break;
    }
    while (::waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return true;
    return true;
  }
#endif
  // Without process descriptors: poll the child with growing pauses.
  long pause_us = 200;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (elapsed() >= ms) return false;
    ::usleep(static_cast<useconds_t>(pause_us));
    pause_us = std::min(pause_us * 2, 50000L);
  }
}

void refuse_option_like(const char* what, const std::string& text) {
  if (!text.empty() && text[0] == '-')
    throw Dep_error(strf("refusing the git %s %s: it begins with \"-\", which git would read as an option", what,
                         zorv::quoted(text).c_str()));
}

// Moves a finished temporary entry to its final name; a lost race keeps the winner's.
void place(const std::string& tmp, const std::string& dest) {
  if (::rename(tmp.c_str(), dest.c_str()) == 0) return;
  int e = errno;
  rm_rf_best_effort(tmp);
  if (exists(dest)) return;
  throw Sys_error(e, "rename", tmp);
}

bool is_content_hash(const std::string& hash) {
  if (hash.size() != 71 || hash.compare(0, 7, "sha256:") != 0) return false;
  for (size_t i = 7; i < hash.size(); ++i)
    if (!((hash[i] >= '0' && hash[i] <= '9') || (hash[i] >= 'a' && hash[i] <= 'f'))) return false;
  return true;
}

// The commit, looked up again after fetching the tags and, for a revision, the branches
// (a commit pushed to a branch after the clone was made). The URL is passed to each fetch:
// the clone's configuration never holds its credentials.
std::optional<std::string> find_commit(const std::string& repo, const std::string& url, const std::string& rev,
                                       bool fetch_heads) {
  if (auto c = rev_parse(repo, rev)) return c;
  git({"-C", repo, "fetch", "--quiet", "--tags", "--", url});
  if (auto c = rev_parse(repo, rev)) return c;
  if (!fetch_heads) return std::nullopt;
  git({"-C", repo, "fetch", "--quiet", "--", url, "+refs/heads/*:refs/heads/*"});
  return rev_parse(repo, rev);
}

std::pair<std::string, std::string> extract(const std::string& repo, const std::string& commit,
                                            const std::string& what) {
  const std::string content = content_dir();
  mkdir_private(content);
  const std::string tmp = content + "/tmp-" + commit + "-" + pid_text();
  rm_rf(tmp);
  if (::mkdir(tmp.c_str(), 0755) != 0) throw Sys_error(errno, "mkdir", tmp);
  auto [fd, tar] = temp_file("zorv-arch", ".tar");
  ::close(fd);
  Capture archived = git({"-C", repo, "archive", "--format=tar", "-o", tar, commit});
  if (archived.status != 0) {
    ::unlink(tar.c_str());
    rm_rf_best_effort(tmp);
    throw Dep_error(strf("git archive failed at %s:\n%s", commit.c_str(), trimmed(archived.err).c_str()));
  }
  try {
    check_archive(read_file_bin(tar), what, commit);
  } catch (...) {
    ::unlink(tar.c_str());
    rm_rf_best_effort(tmp);
    throw;
  }
  Capture extracted = capture({"tar", "-xf", tar, "-C", tmp});
  ::unlink(tar.c_str());
  if (extracted.status != 0) {
    rm_rf_best_effort(tmp);
    throw Dep_error("tar extract failed:\n" + trimmed(extracted.err));
  }
  std::string hash;
  try {
    hash = tree_hash(tmp);
  } catch (...) {
    rm_rf_best_effort(tmp);
    throw;
  }
  const std::string dest = content + "/" + strip_sha256(hash);
  if (exists(dest)) rm_rf_best_effort(tmp);
  else place(tmp, dest);
  return {hash, dest};
}

}  // namespace git_ops_detail

using namespace git_ops_detail;

Settings& settings() { return git_ops_detail::state; }

void reset_settings() { git_ops_detail::state = Settings{}; }

std::optional<std::string> find_exe(const std::string& name) { return Exe_path::find(name); }

Capture capture(const std::vector<std::string>& argv) {
  auto found = find_exe(argv[0]);
  if (!found) throw Dep_error(argv[0] + ": command not found in PATH");
  // (plain locals: clang 14 lets no lambda capture a structured binding)
  const std::pair<int, std::string> out_file = temp_file("zorv-dep-out", ".tmp");
  const std::pair<int, std::string> err_file = temp_file("zorv-dep-err", ".tmp");
  const int out_fd = out_file.first, err_fd = err_file.first;
  const std::string& out_path = out_file.second;
  const std::string& err_path = err_file.second;
  auto cleanup = [&] {
    ::unlink(out_path.c_str());
    ::unlink(err_path.c_str());
  };
  std::vector<std::string> args = argv;
  args[0] = *found;
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  std::vector<std::string> env = child_environment();
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // No input: a child that would ask a question gets end of file instead of hanging.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // The child leads a process group of its own, so that a time-out ends it together with
  // the helpers it started (git's remote helpers, ssh, its pack processes).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, found->c_str(), &actions, &attr, cargs.data(), cenv.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_fd);
  ::close(err_fd);
  if (spawned != 0) {
    cleanup();
    throw Dep_error(*found + ": command not found in PATH");
  }
  int status = 0;
  const int64_t limit = settings().child_timeout_ms;
  if (!wait_for(pid, limit, status)) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // in case the group was not formed
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    cleanup();
    throw Dep_error(strf("%s timed out after %s", command_label(argv).c_str(), duration_text(limit).c_str()));
  }
  Capture r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  try {
    r.out = read_file_bin(out_path);
  } catch (const Sys_error&) {
  }
  try {
    r.err = read_file_bin(err_path);
  } catch (const Sys_error&) {
  }
  cleanup();
  return r;
}

std::string redact_credentials(std::string_view text) {
  std::string out;
  size_t from = 0;
  for (size_t scheme = text.find("://"); scheme != std::string_view::npos; scheme = text.find("://", scheme + 3)) {
    const size_t start = scheme + 3;
    size_t end = start;
    while (end < text.size() && std::string_view("/?#\"'<> \t\r\n").find(text[end]) == std::string_view::npos) ++end;
    const size_t at = text.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos || start < from) continue;
    out.append(text.substr(from, start - from));
    out += "***";
    from = start + at;
  }
  out.append(text.substr(from));
  return out;
}

Capture git(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  return capture(argv);
}

std::string ensure_bare_clone(const std::string& url) {
  refuse_option_like("URL", url);
  const std::string clones = clones_dir();
  mkdir_private(clones);
  const std::string dest = clones + "/" + Sha256::digest_string(url) + ".git";
  const std::string shown = public_url(url);
  if (exists(dest)) {
    // A clone made by an earlier version may still hold the credentials in its configuration.
    if (shown != url) (void)git({"-C", dest, "config", "remote.origin.url", shown});
    return dest;
  }
  const std::string tmp = dest + ".tmp-" + pid_text();
  rm_rf(tmp);
  Capture cloned = git({"clone", "--bare", "--quiet", "--", url, tmp});
  if (cloned.status != 0) {
    rm_rf_best_effort(tmp);
    throw Dep_error(strf("git clone failed for %s:\n%s", url.c_str(), trimmed(cloned.err).c_str()));
  }
  // Placeholders expanded by archives ($Format:...$) would depend on this clone's refs:
  // switched off, one commit gives the same tree, and hash, everywhere. The remote is
  // recorded without its credentials (later fetches are given the whole URL).
  try {
    if (shown != url) {
      Capture set = git({"-C", tmp, "config", "remote.origin.url", shown});
      if (set.status != 0) throw Dep_error("git config failed:\n" + trimmed(set.err));
    }
    mkdir_p(tmp + "/info");
    write_file(tmp + "/info/attributes", "* -export-subst\n");
  } catch (...) {
    rm_rf_best_effort(tmp);
    throw;
  }
  place(tmp, dest);
  return dest;
}

std::optional<std::string> rev_parse(const std::string& repo, const std::string& rev) {
  Capture r = git({"-C", repo, "rev-parse", "--verify", "--quiet", "--end-of-options", rev + "^{commit}"});
  if (r.status != 0) return std::nullopt;
  return trimmed(r.out);
}

std::string resolve_commit(const std::string& url, const std::string& repo, const GitPin& pin) {
  const std::string& rev = pin.text();
  refuse_option_like(std::holds_alternative<GitPin::Tag>(pin.v) ? "tag" : "rev", rev);
  auto commit = find_commit(repo, url, rev, std::holds_alternative<GitPin::Rev>(pin.v));
  if (!commit) throw Dep_error(strf("ref %s not found in %s", zorv::quoted(rev).c_str(), url.c_str()));
  return *commit;
}

std::pair<std::string, std::string> materialise_commit(const std::string& repo, const std::string& commit) {
  return extract(repo, commit, repo);
}

Fetched fetch(const std::string& url, const GitPin& pin) {
  refuse_option_like(std::holds_alternative<GitPin::Tag>(pin.v) ? "tag" : "rev", pin.text());
  const std::string clone = ensure_bare_clone(url);
  std::string commit = resolve_commit(url, clone, pin);
  auto [hash, dir] = extract(clone, commit, url);
  return {commit, hash, dir};
}

std::string ensure_locked(const LockEntry& entry) {
  // The hash names a directory of the cache: anything else could name any directory.
  if (!is_content_hash(entry.hash))
    throw Dep_error(strf("zorv.lock pins %s for %s, which is not a content hash — run `zorv install`",
                         zorv::quoted(entry.hash).c_str(), entry.name.c_str()));
  const std::string expected = content_dir() + "/" + strip_sha256(entry.hash);
  if (exists(expected)) return expected;
  const std::string clone = ensure_bare_clone(entry.git);
  auto commit = find_commit(clone, entry.git, entry.commit, true);
  if (!commit)
    throw Dep_error(strf("locked commit %s of %s not found in %s", entry.commit.c_str(), entry.name.c_str(),
                         entry.git.c_str()));
  auto [hash, dir] = extract(clone, *commit, entry.git);
  if (hash != entry.hash)
    throw Dep_error(strf("integrity check failed for %s: zorv.lock pins %s but commit %s produced %s — the source "
                         "moved under a fixed pin",
                         entry.name.c_str(), entry.hash.c_str(), entry.commit.c_str(), hash.c_str()));
  return dir;
}

}  // namespace zorv::Deps
