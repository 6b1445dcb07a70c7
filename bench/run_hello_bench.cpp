// The floor of every command: `zorv run examples/hello.zorv` (the Prelude prepared afresh in
// each process) against CPython running hello.py, spawned alternately, 20 times each. CPython
// is the interpreter `python3` runs (its sys.executable, asked once before timing), not
// `python3` through PATH, which may be a launcher script that costs more than the run itself.
// Prints the median wall time of both and their ratio (target: at most 1.0x). With
// ZORV_PHASES=1 in the environment, zorv's own Prelude timing lines pass through on standard
// error.
//
// Usage: run_hello_bench [ZORV] [HELLO.zorv]  (defaults: the zorv and example of this build)
#include "bench_programs.h"

#include <fcntl.h>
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

// Runs argv to completion with standard output discarded; the wall time in ms, or a
// negative value when the program cannot run or fails.
double spawn_ms(const std::vector<std::string>& argv) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return -1;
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
  waitpid(pid, &status, 0);
  auto stop = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(stop - start).count();
}

// The interpreter `python3` runs: its sys.executable; "" when python3 cannot be run or prints
// nothing.
std::string python_executable() {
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

  std::vector<double> zorv_ms, py_ms;
  for (int i = 0; i < kRounds; ++i) {
    double z = spawn_ms({zorv, "run", hello});
    double p = spawn_ms({python, py});
    if (z < 0 || p < 0) {
      std::fprintf(stderr, "run_hello_bench: %s failed\n", z < 0 ? "zorv run" : "python3");
      unlink(py.c_str());
      rmdir(dir);
      return 1;
    }
    zorv_ms.push_back(z);
    py_ms.push_back(p);
  }
  unlink(py.c_str());
  rmdir(dir);
  double mz = median(zorv_ms), mp = median(py_ms);
  std::printf("zorv run hello.zorv   median %7.1f ms  (min %.1f, max %.1f)\n", mz,
              *std::min_element(zorv_ms.begin(), zorv_ms.end()), *std::max_element(zorv_ms.begin(), zorv_ms.end()));
  std::printf("python3 hello.py      median %7.1f ms  (min %.1f, max %.1f)\n", mp,
              *std::min_element(py_ms.begin(), py_ms.end()), *std::max_element(py_ms.begin(), py_ms.end()));
  std::printf("ratio zorv/python     %.2fx  (target: at most 1.0x; python: %s)\n", mz / mp, python.c_str());
  return 0;
}

}  // namespace run_hello_bench
