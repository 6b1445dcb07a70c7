// Running a page's examples: each in a copy of this process that enters the driver as
// `zorv --lang LANG VERB example.zorv` would, with its outputs and error keys in files of a
// scratch directory, under a time limit. The catalogue and the Prelude are made ready
// before the first copy, so that every copy starts with them in memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>

#include "cli/driver.h"
#include "cli/entry.h"
#include "loader/prelude_load.h"
#include "common/io.h"
#include "errors/diagnostic.h"
#include "errors/render.h"
#include "manuel/page_check.h"
#include "spec_tests/spec_claims.h"
#include "support/strf.h"
#include "support/text.h"

namespace zorv::Page_check {

namespace fs = std::filesystem;

namespace {

File_error system_error(const std::string& path, int err) { return File_error(path + ": " + std::strerror(err)); }

// Text of a file a child wrote; a missing file reads as empty.
std::string read_if_any(const std::string& path) {
  auto text = Io::read_file(path);
  return text.ok() ? std::move(text.value()) : std::string();
}

void write_whole(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

// Puts a new file (created and truncated) on the descriptor `target`; -1 when it cannot.
int open_onto(const std::string& path, int flags, mode_t mode, int target) {
  int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) return -1;
  if (target >= 0) {
    if (::dup2(fd, target) < 0) return -1;
    ::close(fd);
    return target;
  }
  return fd;
}

// The copy of the process: never returns, and never unwinds into the parent's frames (their
// guards would remove the scratch directory and restore the parent's environment).
[[noreturn]] void run_child(const std::string& dir, const std::string& lang, const BlockNature& nature) {
  // Its own process group, so that programs it starts can be ended with it.
  ::setpgid(0, 0);
  auto [out, err, keys] = child_files(dir, lang);
  if (open_onto("/dev/null", O_RDONLY, 0, 0) < 0 || open_onto(out, O_WRONLY | O_CREAT | O_TRUNC, 0644, 1) < 0 ||
      open_onto(err, O_WRONLY | O_CREAT | O_TRUNC, 0644, 2) < 0) {
    std::fprintf(stderr, "zorv: %s: %s\n", dir.c_str(), std::strerror(errno));
    std::fflush(stderr);
    ::_exit(2);
  }
  int keys_fd = open_onto(keys, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666, -1);
  errors::Render::set_observer([keys_fd](const Diagnostic& d) {
    if (keys_fd < 0 || d.severity != Severity::Error) return;
    write_whole(keys_fd, d.code + "." + d.key + "\n");
  });
  // The alarm must end the copy, whatever the parent did with the signal.
  std::signal(SIGALRM, SIG_DFL);
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  ::pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
  ::alarm(time_limit_s);
  std::vector<std::string> args{"--lang", lang, verb(nature).value_or("check"), dir + "/example.zorv"};
  int status = Cli::Entry::guarded([&] { return Cli::main_args(args); });
  status = Cli::Entry::after_output_written(status);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

Process_status status_of(int wstatus) {
  if (WIFEXITED(wstatus)) return Exited{WEXITSTATUS(wstatus)};
  if (WIFSIGNALED(wstatus)) return Killed{WTERMSIG(wstatus)};
  return Killed{WSTOPSIG(wstatus)};
}

// Restores the environment variable and removes the scratch directory on every way out.
struct Scratch_guard {
  std::string dir;
  std::optional<std::string> saved_config_home;
  ~Scratch_guard() {
    if (saved_config_home) ::setenv("XDG_CONFIG_HOME", saved_config_home->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    rm_rf(dir);
  }
};

void make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) throw system_error(path, errno);
}

}  // namespace

std::tuple<std::string, std::string, std::string> child_files(const std::string& dir, const std::string& lang) {
  return {dir + "/out." + lang, dir + "/err." + lang, dir + "/keys." + lang};
}

int max_children() {
  long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  return int(std::max(1L, processors / 2));
}

int start_child(const std::string& dir, const std::string& lang, const BlockNature& nature) {
  // Nothing buffered may be written twice, once by each process.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw system_error(dir, errno);
  if (pid == 0) run_child(dir, lang, nature);
  return int(pid);
}

std::pair<int, Process_status> wait_no_eintr() {
  for (;;) {
    int wstatus = 0;
    pid_t pid = ::waitpid(-1, &wstatus, 0);
    if (pid >= 0) return {int(pid), status_of(wstatus)};
    if (errno != EINTR) throw File_error(std::string("wait: ") + std::strerror(errno));
  }
}

BlockRun collect(const std::string& dir, const std::string& lang, Process_status status) {
  auto [out, err, keys] = child_files(dir, lang);
  BlockRun run;
  run.status = status;
  run.output = replace_all(dir + "/", "", read_if_any(out) + read_if_any(err));
  std::string key_text = read_if_any(keys);
  for (size_t start = 0; start < key_text.size();) {
    size_t stop = key_text.find('\n', start);
    if (stop == std::string::npos) stop = key_text.size();
    if (stop > start) run.keys.push_back(key_text.substr(start, stop - start));
    start = stop + 1;
  }
  return run;
}

std::vector<BlockRun> judge_all(int max_children, const std::vector<BlockJob>& jobs) {
  std::vector<std::optional<BlockRun>> runs(jobs.size());
  std::map<int, size_t> running;  // process id -> job
  size_t next = 0;
  while (next < jobs.size() || !running.empty()) {
    if (next < jobs.size() && int(running.size()) < max_children) {
      running[start_child(jobs[next].dir, jobs[next].lang, jobs[next].nature)] = next;
      ++next;
      continue;
    }
    auto [pid, status] = wait_no_eintr();
    auto it = running.find(pid);
    if (it == running.end()) continue;
    // A copy ended by its alarm leaves behind what it started (a program waited for
    // through the language's process operations): its whole group goes with it.
    if (const auto* killed = std::get_if<Killed>(&status); killed && killed->signal == SIGALRM)
      ::kill(-pid, SIGKILL);
    const BlockJob& job = jobs[it->second];
    runs[it->second] = collect(job.dir, job.lang, status);
    running.erase(it);
  }
  std::vector<BlockRun> out;
  out.reserve(runs.size());
  for (auto& run : runs) out.push_back(std::move(*run));
  return out;
}

std::map<Job_key, BlockRun> judge_pages(const std::vector<std::pair<std::string, std::vector<PageBlock>>>& pages) {
  errors::Catalog catalog = Cli::load_catalog(Spec_runner::locale());
  Cli::warm_prelude(catalog);
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  std::string dir_template = fs::absolute(temp / "zorv-page-XXXXXX", ec).string();
  if (::mkdtemp(dir_template.data()) == nullptr) throw system_error(dir_template, errno);
  Scratch_guard guard{dir_template, std::nullopt};
  if (const char* home = std::getenv("XDG_CONFIG_HOME")) guard.saved_config_home = home;
  const std::string config = guard.dir + "/config";
  make_dir(config);
  // The children's personal settings: an empty directory, so that no reader's own settings
  // show in what the pages record.
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

  std::vector<BlockJob> jobs;
  std::vector<Job_key> keys;
  for (size_t p = 0; p < pages.size(); ++p) {
    for (const PageBlock& block : pages[p].second) {
      const auto* nature = std::get_if<BlockNature>(&block.nature);
      if (!nature || std::holds_alternative<Nature::Text>(*nature)) continue;
      std::string block_dir = guard.dir + strf("/p%zub%d", p, block.number);
      make_dir(block_dir);
      auto written = Io::write_file(block_dir + "/example.zorv", block.code);
      if (!written.ok()) throw File_error(written.error());
      for (const std::string& lang : languages()) {
        jobs.push_back(BlockJob{block_dir, lang, *nature});
        keys.emplace_back(pages[p].first, block.number, lang);
      }
    }
  }
  std::vector<BlockRun> runs = judge_all(max_children(), jobs);
  std::map<Job_key, BlockRun> table;
  for (size_t k = 0; k < jobs.size(); ++k) table.emplace(keys[k], std::move(runs[k]));
  return table;
}

std::string replace_all(const std::string& part, const std::string& replacement, const std::string& text) {
  return zorv::Text::replace_all(text, part, replacement);
}

void rm_rf(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace zorv::Page_check
