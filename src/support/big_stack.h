// The driver runs on one thread with a large stack so that deep but legitimate recursion
// (nested expressions, long lists) works; recursive code that could still go deeper asks
// how much stack is left and fails cleanly instead of crashing.
#pragma once

#include <cstddef>
#include <cstdint>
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

// On a thread made by `run`, gives back to the system the pages of the stack below the
// current frame (less a margin): the frames of a deep recursion stay resident after it has
// returned, and the stages that follow would keep them beside their own memory (a nest of
// 16,000 lets left 40 MB of parser frames under the type checker's heap). Elsewhere, nothing.
void release_unused();

// True in a build under the address sanitizer, where a stack counts as at most 48 MiB deep
// (see big_stack.cpp): tests that nest deeply scale their depth to it.
bool depth_limited();

namespace detail {
// The lowest address this thread's frames may reach, learnt by the first remaining() of the
// thread: 0 before, 1 when the bounds cannot be learnt (every frame then has room).
extern thread_local constinit uintptr_t stack_floor;
}  // namespace detail

// True when at least `needed` bytes of stack remain. Recursive passes ask it at every level,
// so once the thread's floor is known it is a comparison with the frame address, inline.
inline bool has_room(size_t needed = 256 * 1024) {
  const uintptr_t floor = detail::stack_floor;
  if (floor == 0) return remaining() >= needed;
  const auto p = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return p > floor && p - floor >= needed;
}

}  // namespace zorv::Big_stack
