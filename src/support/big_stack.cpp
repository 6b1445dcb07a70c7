// A pthread with a large stack, and the remaining-stack measure for this thread.
#include "support/big_stack.h"

#include <pthread.h>

#include <cstdint>
#include <exception>

namespace zorv::Big_stack {
namespace {

// The lowest usable address of the current thread's stack, learnt once per thread.
thread_local uintptr_t stack_low = 0;
thread_local bool stack_known = false;

void learn_bounds() {
  stack_known = true;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr) {
    // Keep a guard margin above the guard page.
    stack_low = reinterpret_cast<uintptr_t>(addr) + 64 * 1024;
  }
  pthread_attr_destroy(&attr);
}

struct Job {
  const std::function<int()>* body = nullptr;
  int result = 0;
  std::exception_ptr error;
};

}  // namespace

size_t remaining() {
  if (!stack_known) learn_bounds();
  if (stack_low == 0) return SIZE_MAX;
  char here;
  auto p = reinterpret_cast<uintptr_t>(&here);
  return p > stack_low ? p - stack_low : 0;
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
                    try {
                      j->result = (*j->body)();
                    } catch (...) {
                      j->error = std::current_exception();
                    }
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
