// Handlers that turn a fatal signal of the tool into a reported internal failure.
#include "support/fatal_signal.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "support/out_of_memory.h"
#include "support/sanitizer.h"

namespace zorv::Fatal_signal {

namespace {

struct Fatal {
  int sig;
  const char* text;
};
constexpr Fatal fatal_signals[] = {{SIGSEGV, "segmentation fault"},
                                   {SIGBUS, "bus error"},
                                   {SIGILL, "illegal instruction"},
                                   {SIGFPE, "arithmetic exception"},
                                   {SIGABRT, "aborted"}};

constexpr size_t alt_stack_size = size_t(64) << 10;
thread_local void* alt_stack = nullptr;

// Only async-signal-safe calls from here on: the process may be in any state.
void say(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  while (n > 0) {
    ssize_t w = write(STDERR_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= size_t(w);
  }
}

void on_fatal(int sig) {
  // An abort after an allocation failed (std::bad_alloc leaving a function that may not
  // throw, an allocator giving up) is the memory running out, not a fault of the tool.
  if (sig == SIGABRT && Out_of_memory::seen()) {
    Out_of_memory::report();
    _exit(Out_of_memory::exit_status);
  }
  const char* text = "fatal signal";
  for (const Fatal& f : fatal_signals)
    if (f.sig == sig) text = f.text;
  // Standard output is left as it is: flushing it here could wait forever on a lock the
  // crashed code holds. Each printed line is flushed when printed.
  say("zorv: internal compiler error: ");
  say(text);
  say("\n");
  _exit(70);
}

}  // namespace

bool available() {
#ifdef ZORV_ASAN
  return false;
#else
  return true;
#endif
}

void install() {
  if (!available()) return;
  on_this_thread();
  struct sigaction sa {};
  sa.sa_handler = on_fatal;
  sigemptyset(&sa.sa_mask);
  // A fault inside the handler takes the default action instead of looping.
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (const Fatal& f : fatal_signals) sigaction(f.sig, &sa, nullptr);
}

void on_this_thread() {
  if (!available() || alt_stack != nullptr) return;
  stack_t old{};
  if (sigaltstack(nullptr, &old) == 0 && (old.ss_flags & SS_DISABLE) == 0) return;  // one is set already
  void* mem = std::malloc(alt_stack_size);
  if (mem == nullptr) return;
  stack_t ss{};
  ss.ss_sp = mem;
  ss.ss_size = alt_stack_size;
  if (sigaltstack(&ss, nullptr) != 0) {
    std::free(mem);
    return;
  }
  alt_stack = mem;
}

void release_this_thread() {
  if (alt_stack == nullptr) return;
  stack_t ss{};
  ss.ss_flags = SS_DISABLE;
  sigaltstack(&ss, nullptr);
  std::free(alt_stack);
  alt_stack = nullptr;
}

}  // namespace zorv::Fatal_signal
