#pragma once
// Memory for the payloads of values (texts, dictionaries and every other heap object).
//
// Values are made and released by the million per request, and only this library frees
// what it allocates here. In a build with PYCOMPAT_PRIVATE_ALLOCATOR the blocks come from
// mimalloc, loaded privately (RTLD_LOCAL) and reached only through its own mi_ functions:
// the process's malloc and operator new stay what the host made them (a Python
// interpreter keeps the C library's), so no block ever crosses from one allocator to the
// other. Without the library on the machine, or in other builds, the C library's malloc
// serves. The choice is made once, before the first block, and holds for the process.

#include <atomic>
#include <cstddef>
#include <new>

namespace pycompat::detail {

using HeapAllocateFn = void* (*)(std::size_t);
using HeapFreeFn = void (*)(void*);

// The chosen functions; until the first block they point at the choosing step.
extern std::atomic<HeapAllocateFn> heap_allocate_fn;
extern std::atomic<HeapFreeFn> heap_free_fn;

// A block of at least `bytes` bytes, aligned as malloc's are; std::bad_alloc when none.
inline void* heap_allocate(std::size_t bytes) {
  void* block = heap_allocate_fn.load(std::memory_order_acquire)(bytes == 0 ? 1 : bytes);
  if (block == nullptr) [[unlikely]]
    throw std::bad_alloc();
  return block;
}
// Frees a block of heap_allocate (null is ignored). A block exists only once the choice
// is made, so this never reaches the choosing step.
inline void heap_free(void* block) noexcept {
  if (block != nullptr) heap_free_fn.load(std::memory_order_acquire)(block);
}
// Whether the blocks come from the private allocator (for the tests and the benchmarks).
bool heap_uses_private_allocator() noexcept;

}  // namespace pycompat::detail
