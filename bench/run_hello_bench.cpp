// The floor of every command: `zorv run examples/hello.zorv` (the Prelude prepared afresh in
// each process) against CPython running hello.py, spawned alternately, 20 times each. CPython
// is Debian's /usr/bin/python3 when there is one, else the interpreter `python3` runs (its
// sys.executable, asked once before timing), never a launcher or a version manager's shim in
// front of it, which may cost more than the run itself. Prints the median wall time, processor
// time (user + system) and peak resident memory of both and their ratios (target: at most 1.0x
// in time). With ZORV_PHASES=1 in the environment, zorv's own Prelude timing lines pass through
// on standard error.
//
// Usage: run_hello_bench [ZORV] [HELLO.zorv]  (defaults: the zorv and example of this build)
#include "bench_programs.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace run_hello_bench {

namespace {

constexpr int kRounds = 20;

struct Spawned {
  double wall_ms = -1;  // negative when the program cannot run or fails
  double cpu_ms = 0;    // user + system
  double peak_mb = 0;   // peak resident set
};

// Runs argv to completion with standard output discarded.
Spawned spawn(const std::vector<std::string>& argv) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  auto stop = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  auto ms = [](const timeval& t) { return 1000.0 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1000.0; };
  Spawned out;
  out.wall_ms = std::chrono::duration<double, std::milli>(stop - start).count();
  out.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  out.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return out;
}

// Debian's interpreter, else the one `python3` runs (its sys.executable); "" when python3
// cannot be run or prints nothing.
std::string python_executable() {
  if (access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
  std::string out = zorv::Bench_programs::capture_out("python3 -c 'import sys; print(sys.executable)' 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  size_t n = xs.size();
  return n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2;
}

}  // namespace

ZORV_BENCH_PROGRAM(argc, argv) {
#ifdef ZORV_BENCH_SOURCE_DIR
  std::string zorv = ZORV_BENCH_BINARY_DIR "/bin/zorv";
  std::string hello = ZORV_BENCH_SOURCE_DIR "/examples/hello.zorv";
#else
  std::string zorv = "build/bin/zorv", hello = "examples/hello.zorv";
#endif
  if (argc > 1) zorv = argv[1];
  if (argc > 2) hello = argv[2];
  const std::string python = python_executable();
  if (python.empty()) {
    std::fprintf(stderr, "run_hello_bench: python3 cannot be run (sys.executable unknown)\n");
    return 1;
  }
  char dir_template[] = "/tmp/zorv-hello-bench-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) {
    std::perror("mkdtemp");
    return 2;
  }
  std::string py = std::string(dir) + "/hello.py";
  std::ofstream(py) << "print(\"Hello, world!\")\n";

  std::vector<Spawned> zorv_runs, py_runs;
  for (int i = 0; i < kRounds; ++i) {
    Spawned z = spawn({zorv, "run", hello});
    Spawned p = spawn({python, py});
    if (z.wall_ms < 0 || p.wall_ms < 0) {
      std::fprintf(stderr, "run_hello_bench: %s failed\n", z.wall_ms < 0 ? "zorv run" : "python3");
      unlink(py.c_str());
      rmdir(dir);
      return 1;
    }
    zorv_runs.push_back(z);
    py_runs.push_back(p);
  }
  unlink(py.c_str());
  rmdir(dir);
  auto med = [](const std::vector<Spawned>& runs, double Spawned::*field) {
    std::vector<double> xs;
    for (const Spawned& r : runs) xs.push_back(r.*field);
    return median(xs);
  };
  const double zw = med(zorv_runs, &Spawned::wall_ms), pw = med(py_runs, &Spawned::wall_ms);
  const double zc = med(zorv_runs, &Spawned::cpu_ms), pc = med(py_runs, &Spawned::cpu_ms);
  const double zm = med(zorv_runs, &Spawned::peak_mb), pm = med(py_runs, &Spawned::peak_mb);
  std::printf("                      %10s %10s %10s   (medians of %d, in turn)\n", "wall ms", "cpu ms", "peak MB",
              kRounds);
  std::printf("zorv run hello.zorv   %10.1f %10.1f %10.1f\n", zw, zc, zm);
  std::printf("python3 hello.py      %10.1f %10.1f %10.1f\n", pw, pc, pm);
  std::printf("ratio zorv/python     %9.2fx %9.2fx %9.2fx  (target: at most 1.0x; python: %s)\n", zw / pw, zc / pc,
              zm / pm, python.c_str());
  return 0;
}

}  // namespace run_hello_bench
