// A pthread with a large stack, and the remaining-stack measure for this thread.
#include "support/big_stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <exception>

#include "support/fatal_signal.h"
#include "support/sanitizer.h"

namespace zorv::Big_stack {

thread_local constinit uintptr_t detail::stack_floor = 0;

namespace {

#ifdef ZORV_ASAN
// The address sanitizer clears its marks on the stack an exception unwinds only when the
// unwound stretch is under 64 MiB (beyond, it warns and may report false errors later): the
// depth checks count a stack as at most this deep.
constexpr size_t usable_stack = size_t(48) << 20;
#endif

// The lowest usable address of the current thread's stack, learnt once per thread.
thread_local uintptr_t stack_low = 0;
thread_local bool stack_known = false;
thread_local bool made_by_run = false;  // the thread's stack is the one `run` asked for

void learn_bounds() {
  stack_known = true;
  detail::stack_floor = 1;  // until the bounds are known: every frame has room
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr) {
    // Keep a guard margin above the guard page.
    stack_low = reinterpret_cast<uintptr_t>(addr) + 64 * 1024;
#ifdef ZORV_ASAN
    const uintptr_t top = reinterpret_cast<uintptr_t>(addr) + size;
    if (top - stack_low > usable_stack) stack_low = top - usable_stack;
#endif
    detail::stack_floor = stack_low;
  }
  pthread_attr_destroy(&attr);
}

struct Job {
  const std::function<int()>* body = nullptr;
  int result = 0;
  std::exception_ptr error;
};

}  // namespace

// The frame address is the machine stack pointer's side of the frame: the address of a local
// would not do, as the address sanitizer's use-after-return mode moves locals to a heap
// "fake stack".
__attribute__((noinline)) size_t remaining() {
  if (!stack_known) learn_bounds();
  if (stack_low == 0) return SIZE_MAX;
  auto p = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return p > stack_low ? p - stack_low : 0;
}

void release_unused() {
#ifndef ZORV_ASAN
  if (!made_by_run) return;
  if (!stack_known) learn_bounds();
  if (stack_low == 0) return;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (stack_low + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - 64 * 1024) & ~(page - 1);
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
#endif
}

bool depth_limited() {
#ifdef ZORV_ASAN
  return true;
#else
  return false;
#endif
}

int run(const std::function<int()>& body, size_t size) {
  Job job;
  job.body = &body;
  pthread_attr_t attr;
  pthread_t thread;
  bool made = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, size) == 0 &&
              pthread_create(
                  &thread, &attr,
                  [](void* arg) -> void* {
                    auto* j = static_cast<Job*>(arg);
                    made_by_run = true;
                    Fatal_signal::on_this_thread();
                    try {
                      j->result = (*j->body)();
                    } catch (...) {
                      j->error = std::current_exception();
                    }
                    Fatal_signal::release_this_thread();
                    return nullptr;
                  },
                  &job) == 0;
  pthread_attr_destroy(&attr);
  if (!made) return body();
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
  return job.result;
}

}  // namespace zorv::Big_stack
