// The C++ allocation functions of the extension module: every operator new and delete
// that code linked into the module calls (the engine, its bindings, the ANTLR runtime,
// fmt, spdlog and the C++ runtime itself, all linked in as archives) goes to mimalloc.
// The module exports PyInit__core alone (exports.map), so these definitions bind inside
// it and nowhere else: the interpreter keeps its malloc, and another extension in the
// same process keeps the shared C++ runtime's operator new. No block crosses the module's
// edge with its allocator: what the module allocates through operator new, it frees.
//
// mimalloc is opened privately (RTLD_LOCAL): a library linked as a dependency would put
// its own exported malloc and operator new where other libraries of the process look up
// theirs. Where it cannot be opened, the functions fall back to the C library's.
//
// LUMORA_ALLOCATOR_CHECK=1 in the environment makes every delete first check that mimalloc
// owns the block, and abort with a message when it does not (for the tests).
#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using MallocFn = void* (*)(std::size_t);
using AlignedFn = void* (*)(std::size_t, std::size_t);
using FreeFn = void (*)(void*);
using OwnsFn = bool (*)(const void*);

void* libc_aligned(std::size_t size, std::size_t alignment) {
  void* p = nullptr;
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

struct Allocator {
  MallocFn allocate = nullptr;
  AlignedFn allocate_aligned = nullptr;
  FreeFn release = nullptr;
  OwnsFn owns = nullptr;
  FreeFn owned_release = nullptr;
};

Allocator g_allocator;

void checked_free(void* p);

// Chosen once, before the first allocation, and never changed: each block is freed by the
// allocator that made it.
__attribute__((noinline)) void choose() {
  if (g_allocator.allocate != nullptr) return;
  Allocator chosen;
  chosen.allocate = &std::malloc;
  chosen.allocate_aligned = &libc_aligned;
  chosen.release = &std::free;
  if (void* lib = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
    auto allocate = reinterpret_cast<MallocFn>(dlsym(lib, "mi_malloc"));
    auto allocate_aligned = reinterpret_cast<AlignedFn>(dlsym(lib, "mi_malloc_aligned"));
    auto release = reinterpret_cast<FreeFn>(dlsym(lib, "mi_free"));
    auto owns = reinterpret_cast<OwnsFn>(dlsym(lib, "mi_is_in_heap_region"));
    if (allocate != nullptr && allocate_aligned != nullptr && release != nullptr) {
      chosen.allocate = allocate;
      chosen.allocate_aligned = allocate_aligned;
      chosen.release = release;
      chosen.owns = owns;
      chosen.owned_release = release;
    }
  }
  const char* check = std::getenv("LUMORA_ALLOCATOR_CHECK");
  if (check != nullptr && std::strcmp(check, "1") == 0 && chosen.owns != nullptr)
    chosen.release = &checked_free;
  g_allocator = chosen;
}

// Runs before the module's other initialisers (a prioritised constructor), so that the
// allocation path below seldom has to choose.
__attribute__((constructor(101))) void choose_at_load() { choose(); }

void checked_free(void* p) {
  if (!g_allocator.owns(p)) {
    std::fprintf(stderr, "lumora: operator delete of a block mimalloc did not allocate: %p\n", p);
    std::abort();
  }
  g_allocator.owned_release(p);
}

[[noreturn]] void out_of_memory() { throw std::bad_alloc(); }

inline void* allocate(std::size_t size) {
  if (__builtin_expect(g_allocator.allocate == nullptr, 0)) choose();
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = g_allocator.allocate(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) out_of_memory();
    handler();
  }
}

inline void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  if (__builtin_expect(g_allocator.allocate == nullptr, 0)) choose();
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = g_allocator.allocate_aligned(size, static_cast<std::size_t>(alignment))) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) out_of_memory();
    handler();
  }
}

template <typename Allocate>
inline void* allocate_nothrow(Allocate&& allocate_fn) noexcept {
  try {
    return allocate_fn();
  } catch (...) {
    return nullptr;
  }
}

inline void release(void* p) noexcept {
  if (p != nullptr) g_allocator.release(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_nothrow([&] { return allocate(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_nothrow([&] { return allocate(size); });
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_nothrow([&] { return allocate_aligned(size, alignment); });
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_nothrow([&] { return allocate_aligned(size, alignment); });
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
