#pragma once
// The stack that parses run on, and the extent of the stack that the calling code runs on.
//
// run_on_parse_stack runs a function on a large stack of the calling thread's own: each
// thread keeps one such stack, mapped at its first use and reused by its later calls, and
// switches to it and back like a coroutine, so a parse costs neither a thread nor a new
// mapping. Pages that a deep parse touched far below the top are handed back to the system
// after the call. Guards that bound recursion by the stack's extent read it through
// current_stack_bounds, which knows about the parse stack.

#include <cstddef>
#include <functional>

namespace lumora::native_parser {

// The lowest usable address of the stack that the caller runs on and its size in bytes;
// a null `low` when the extent is unknown.
struct StackBounds {
  const char* low = nullptr;
  std::size_t size = 0;
};

// The stack the calling code runs on: the thread's parse stack while a function runs on it,
// else the thread's own stack (looked up once per thread: the main thread's comes from
// /proc).
StackBounds current_stack_bounds();

// The size of the parse stack that the calling code runs on, or 0 outside one.
std::size_t current_parse_stack_bytes();

// Runs `function` on the thread's parse stack of at least `stack_bytes` and returns when it
// has; what `function` throws is thrown again on the caller's stack. Returns false without
// calling it when no such stack can be had: the thread's stack is in use by an outer call
// (the caller runs on it already and needs a larger one) or cannot be mapped.
bool run_on_parse_stack(const std::function<void()>& function, std::size_t stack_bytes);

}  // namespace lumora::native_parser
