// Times `zorv run FILE` as a process, standard output discarded, with one of the optimiser's
// switches set to "1" or unset: what a user waits for with a pass on and off.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

// The wall time in ms, or a negative value when the run fails.
inline double run_with_switch_ms(const std::string& zorv, const std::string& file, const char* switch_name,
                                 bool switched_off) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    if (switched_off)
      setenv(switch_name, "1", 1);
    else
      unsetenv(switch_name);
    execl(zorv.c_str(), zorv.c_str(), "run", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto stop = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(stop - start).count();
}
