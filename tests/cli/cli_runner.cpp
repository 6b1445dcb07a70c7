// Runs one end-to-end case against the built zorv and compares its outputs with the
// expected files; --regen (or ZORV_REGEN=1, the switch of every golden kind, or its older
// name ZORV_CLI_REGEN=1) rewrites them instead.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// (its own read: the runner is built without the zorv libraries)
std::string read_file(const std::string& path, bool* exists = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (exists) *exists = static_cast<bool>(in);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string slurp_fd(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

struct Outcome {
  std::string out, err;
  int status = 0;
};

// Runs argv with stdin from /dev/null and the extra environment variables ("NAME=VALUE"),
// capturing stdout and stderr through temporary files (no pipe can fill up and block).
// A non-empty `cwd` is the child's working directory.
Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd) {
  char out_name[] = "/tmp/zorv-cli-out-XXXXXX", err_name[] = "/tmp/zorv-cli-err-XXXXXX";
  int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    for (const auto& e : env) {
      size_t eq = e.find('=');
      if (eq != std::string::npos) setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  Outcome o;
  lseek(out_fd, 0, SEEK_SET);
  lseek(err_fd, 0, SEEK_SET);
  o.out = slurp_fd(out_fd);
  o.err = slurp_fd(err_fd);
  close(out_fd);
  close(err_fd);
  unlink(out_name);
  unlink(err_name);
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return o;
}

// As run, but with standard output on a pseudo-terminal of 80 columns (so that the program
// colours what it colours on a terminal); standard error still goes to a file. Output
// processing is off, so line ends arrive as written.
Outcome run_tty(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd) {
  char err_name[] = "/tmp/zorv-cli-err-XXXXXX";
  int err_fd = mkstemp(err_name);
  struct termios mode {};
  cfmakeraw(&mode);
  struct winsize size {};
  size.ws_row = 24;
  size.ws_col = 80;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, &mode, &size);
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(err_fd, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    for (const auto& e : env) {
      size_t eq = e.find('=');
      if (eq != std::string::npos) setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  Outcome o;
  if (pid < 0) {
    o.err = "cli_runner: forkpty failed\n";
    o.status = 125;
  } else {
    // Read until the terminal closes (EIO once the program and its children are gone), so
    // that a program writing more than the terminal buffers never blocks.
    o.out = slurp_fd(master);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    close(master);
  }
  lseek(err_fd, 0, SEEK_SET);
  o.err = slurp_fd(err_fd);
  close(err_fd);
  unlink(err_name);
  return o;
}

std::string normalise(std::string text, const std::string& dir, const std::string& tmp) {
  static const std::regex stamp("[0-9a-f]{12}, [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}");
  text = std::regex_replace(text, stamp, "<stamp>");
  // A positive step count stands as <n>: the count follows the Prelude and the optimiser, the
  // line's presence and place are what a case checks.
  static const std::regex steps("^steps: [1-9][0-9]*$", std::regex::multiline);
  text = std::regex_replace(text, steps, "steps: <n>");
  for (size_t at; !tmp.empty() && (at = text.find(tmp)) != std::string::npos;)
    text.replace(at, tmp.size(), "<tmp>");
  for (size_t at; !dir.empty() && (at = text.find(dir)) != std::string::npos;)
    text.replace(at, dir.size(), "<dir>");
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string zorv, base;
  bool regen = false;
  for (const char* name : {"ZORV_REGEN", "ZORV_CLI_REGEN"})
    if (const char* v = std::getenv(name); v && std::strcmp(v, "1") == 0) regen = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--zorv" && i + 1 < argc) zorv = argv[++i];
    else if (a == "--case" && i + 1 < argc) base = argv[++i];
    else if (a == "--regen") regen = true;
    else {
      std::cerr << "usage: cli_runner --zorv PATH --case DIR/NAME [--regen]\n";
      return 2;
    }
  }
  if (zorv.empty() || base.empty()) {
    std::cerr << "usage: cli_runner --zorv PATH --case DIR/NAME [--regen]\n";
    return 2;
  }
  std::string dir = base.substr(0, base.rfind('/'));
  // {tmp}: a scratch directory of this run, for the files a command writes.
  std::string tmp_template = (std::filesystem::temp_directory_path() / "zorv-cli-XXXXXX").string();
  if (!::mkdtemp(tmp_template.data())) {
    std::cerr << "cli_runner: cannot make a scratch directory\n";
    return 2;
  }
  const std::string tmp = tmp_template;
  struct Remove_tmp {
    std::string path;
    ~Remove_tmp() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } remove_tmp{tmp};
  auto substitute = [&](std::string line) {
    for (size_t at; (at = line.find("{src}")) != std::string::npos;) line.replace(at, 5, base + ".zorv");
    for (size_t at; (at = line.find("{dir}")) != std::string::npos;) line.replace(at, 5, dir);
    for (size_t at; (at = line.find("{tmp}")) != std::string::npos;) line.replace(at, 5, tmp);
    return line;
  };
  std::vector<std::string> cmd{zorv};
  std::vector<std::string> env;
  std::string cwd;
  bool scripted = false;
  read_file(base + ".sh", &scripted);
  if (scripted) {
    // A case of several steps: the script runs in the scratch directory, with the binary
    // and the case directory in the environment.
    namespace fs = std::filesystem;
    dir = fs::absolute(dir).string();
    cmd = {"/bin/sh", fs::absolute(base + ".sh").string()};
    env = {"ZORV=" + fs::absolute(zorv).string(), "CASES=" + dir};
    cwd = tmp;
  } else {
    std::istringstream args(read_file(base + ".args"));
    for (std::string line; std::getline(args, line);) {
      if (line.empty()) continue;
      cmd.push_back(substitute(line));
    }
  }
  // <name>.files/: a case directory (several sources, a zorv.toml, ...) copied into the scratch
  // directory, where the command then runs.
  if (std::error_code ec; std::filesystem::is_directory(base + ".files", ec)) {
    std::filesystem::copy(base + ".files", tmp, std::filesystem::copy_options::recursive, ec);
    if (ec) {
      std::cerr << "cli_runner: cannot copy " << base << ".files: " << ec.message() << "\n";
      return 2;
    }
    cwd = tmp;
  }
  std::istringstream env_lines(read_file(base + ".env"));
  for (std::string line; std::getline(env_lines, line);) {
    if (line.empty()) continue;
    env.push_back(substitute(line));
  }
  // <name>.tty: standard output is a terminal.
  bool tty = false;
  read_file(base + ".tty", &tty);
  Outcome got = tty ? run_tty(cmd, env, cwd) : run(cmd, env, cwd);
  std::string out = normalise(got.out, dir, tmp), err = normalise(got.err, dir, tmp);
  std::string status = std::to_string(got.status) + "\n";
  if (regen) {
    write_file(base + ".stdout", out);
    write_file(base + ".stderr", err);
    write_file(base + ".status", status);
    std::cout << "regenerated " << base << "\n";
    return 0;
  }
  bool has_status = false;
  std::string want_status = read_file(base + ".status", &has_status);
  if (!has_status) want_status = "0\n";
  int failures = 0;
  auto compare = [&](const char* what, const std::string& want, const std::string& have) {
    if (want == have) return;
    ++failures;
    std::cerr << "--- " << what << " differs\n--- expected:\n" << want << "--- got:\n" << have << "\n";
  };
  compare("stdout", read_file(base + ".stdout"), out);
  compare("stderr", read_file(base + ".stderr"), err);
  compare("status", want_status, status);
  return failures == 0 ? 0 : 1;
}
