/*
 * A failed allocation sets a flag that outlives the exception, and the text to print waits in a
 * static buffer, so reporting allocates nothing.
 */
#include "support/out_of_memory.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>

namespace zorv::Out_of_memory {

namespace {

std::atomic<bool> ran_out{false};

// A fixed buffer: `report` reads it from a signal handler, and setting it never allocates.
char message[2048] = "error: zorv ran out of memory: the system refused the memory this work needs\n";
size_t message_size = std::strlen(message);

void on_failed_new() {
  // Set before the throw, so it holds even if the exception ends in an abort.
  ran_out.store(true, std::memory_order_relaxed);
  throw std::bad_alloc();
}

}  // namespace

void install() { std::set_new_handler(on_failed_new); }

void set_message(const std::string& text) {
  // An empty text, or one of 2048 bytes or more, leaves the previous message whole.
  if (text.empty() || text.size() >= sizeof message) return;
  std::memcpy(message, text.data(), text.size());
  // No terminator is copied: this length alone ends the text.
  message_size = text.size();
}

bool seen() { return ran_out.load(std::memory_order_relaxed); }

void report() {
  const char* p = message;
  size_t n = message_size;
  while (n > 0) {
    ssize_t w = write(STDERR_FILENO, p, n);
    if (w <= 0) return;
    // A partial write resumes here.
    p += w;
    n -= size_t(w);
  }
}

void stop() {
  ran_out.store(true, std::memory_order_relaxed);
  report();
  _exit(exit_status);
}

}  // namespace zorv::Out_of_memory
