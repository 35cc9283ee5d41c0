#include "lumora/_engine/native_parser/node_arena.hpp"

namespace lumora::native_parser {

namespace {

// The memory kept for the thread's next arena. A plain pointer, which stays readable while
// the thread's other objects are destroyed (an arena may end after the thread's objects
// that free this one: it then frees its memory itself).
thread_local void* kept_memory = nullptr;
thread_local bool memory_released = false;

// Frees the kept memory when the thread ends.
template <class Memory>
struct Release {
  ~Release() {
    delete static_cast<Memory*>(kept_memory);
    kept_memory = nullptr;
    memory_released = true;
  }
};

}  // namespace

std::unique_ptr<NodeArena::Memory> NodeArena::take_thread_memory() {
  if (kept_memory != nullptr) {
    std::unique_ptr<Memory> memory(static_cast<Memory*>(kept_memory));
    kept_memory = nullptr;
    return memory;
  }
  return std::make_unique<Memory>();
}

void NodeArena::keep_thread_memory(std::unique_ptr<Memory> memory) {
  if (memory_released || kept_memory != nullptr) return;
  thread_local Release<Memory> release;
  kept_memory = memory.release();
}

}  // namespace lumora::native_parser
