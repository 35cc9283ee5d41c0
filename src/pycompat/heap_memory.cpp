#include "pycompat/heap_memory.hpp"

#include <cstdlib>

#ifdef PYCOMPAT_PRIVATE_ALLOCATOR
#include <dlfcn.h>
#endif

namespace pycompat::detail {

namespace {

struct Backend {
  HeapAllocateFn allocate = &std::malloc;
  HeapFreeFn release = &std::free;
  bool is_private = false;
};

Backend choose_backend() noexcept {
  Backend backend;
#ifdef PYCOMPAT_PRIVATE_ALLOCATOR
  // A program that links mimalloc already has it loaded, and this opens the same copy. The
  // library stays loaded for the life of the process: blocks may be freed until its end.
  void* library = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (library == nullptr) return backend;
  auto allocate = reinterpret_cast<HeapAllocateFn>(dlsym(library, "mi_malloc"));
  auto release = reinterpret_cast<HeapFreeFn>(dlsym(library, "mi_free"));
  if (allocate == nullptr || release == nullptr) return backend;
  backend.allocate = allocate;
  backend.release = release;
  backend.is_private = true;
#endif
  return backend;
}

// Made once for the process (every thread that races to the first block waits for it and
// gets the same answer).
const Backend& backend() noexcept {
  static const Backend chosen = choose_backend();
  return chosen;
}

void* choose_then_allocate(std::size_t bytes) {
  const Backend& chosen = backend();
  // The free function first: whoever sees the new allocator sees its free function too.
  heap_free_fn.store(chosen.release, std::memory_order_release);
  heap_allocate_fn.store(chosen.allocate, std::memory_order_release);
  return chosen.allocate(bytes);
}

void choose_then_free(void* block) { backend().release(block); }

}  // namespace

constinit std::atomic<HeapAllocateFn> heap_allocate_fn{&choose_then_allocate};
constinit std::atomic<HeapFreeFn> heap_free_fn{&choose_then_free};

bool heap_uses_private_allocator() noexcept { return backend().is_private; }

}  // namespace pycompat::detail
