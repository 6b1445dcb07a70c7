// The driver runs on one thread with a large stack so that deep but legitimate recursion
// (nested expressions, long lists) works; recursive code that could still go deeper asks
// how much stack is left and fails cleanly instead of crashing.
#pragma once

#include <cstddef>
#include <functional>

namespace zorv::Big_stack {

// The stack size the driver asks for: 1 GiB of reserved address space.
inline constexpr size_t default_size = size_t(1) << 30;

// Runs `body` on a fresh thread with a stack of `size` bytes and waits for it; returns
// body's result. Exceptions thrown by body (ExitRequest included) are carried back and
// rethrown on the calling thread. If the thread cannot be made, runs body here.
int run(const std::function<int()>& body, size_t size = default_size);

// Bytes left below the current stack frame on this thread (a large number when the
// bounds of this thread's stack are unknown).
size_t remaining();

// True in a build under the address sanitizer, where a stack counts as at most 48 MiB deep
// (see big_stack.cpp): tests that nest deeply scale their depth to it.
bool depth_limited();

// True when at least `needed` bytes of stack remain.
inline bool has_room(size_t needed = 256 * 1024) { return remaining() >= needed; }

}  // namespace zorv::Big_stack
