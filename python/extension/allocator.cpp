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
using FreeFn = void (*)(void*) noexcept;
using OwnsFn = bool (*)(const void*);

void* libc_aligned(std::size_t size, std::size_t alignment) {
  void* p = nullptr;
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* first_allocate(std::size_t size);
void* first_allocate_aligned(std::size_t size, std::size_t alignment);
void first_release(void* p) noexcept;

// The allocator's entries. Until the first call chooses, they point at functions that
// choose and then call the chosen entry; the pointers are constants, set before any code
// of the module runs, so that the allocation path has no test of its own for a choice not
// yet made.
struct Allocator {
  MallocFn allocate = &first_allocate;
  AlignedFn allocate_aligned = &first_allocate_aligned;
  FreeFn release = &first_release;
  OwnsFn owns = nullptr;
  FreeFn owned_release = nullptr;
};

constinit Allocator g_allocator;
bool g_chosen = false;

void checked_free(void* p) noexcept;

// Chosen once, before the first allocation, and never changed: each block is freed by the
// allocator that made it.
__attribute__((noinline)) void choose() {
  if (g_chosen) return;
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
  g_chosen = true;
}

void* first_allocate(std::size_t size) {
  choose();
  return g_allocator.allocate(size);
}

void* first_allocate_aligned(std::size_t size, std::size_t alignment) {
  choose();
  return g_allocator.allocate_aligned(size, alignment);
}

void first_release(void* p) noexcept {
  choose();
  g_allocator.release(p);
}

// Runs before the module's other initialisers (a prioritised constructor), so that the
// allocation path below seldom has to choose.
__attribute__((constructor(101))) void choose_at_load() { choose(); }

void checked_free(void* p) noexcept {
  if (p == nullptr) return;
  if (!g_allocator.owns(p)) {
    std::fprintf(stderr, "lumora: operator delete of a block mimalloc did not allocate: %p\n", p);
    std::abort();
  }
  g_allocator.owned_release(p);
}

[[noreturn]] void out_of_memory() { throw std::bad_alloc(); }

// What follows a null block: a request of no bytes asks for one (both allocators return a
// block of their own for none, so this is seldom reached), else the new handler runs and
// the allocation is tried again, until there is no handler, which throws.
__attribute__((noinline)) void* allocate_again(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) out_of_memory();
    handler();
    if (void* p = g_allocator.allocate(size)) return p;
  }
}

__attribute__((noinline)) void* allocate_aligned_again(std::size_t size, std::size_t alignment) {
  if (size == 0) size = 1;
  for (;;) {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) out_of_memory();
    handler();
    if (void* p = g_allocator.allocate_aligned(size, alignment)) return p;
  }
}

// The first try is one call of the chosen allocator, so that the common path costs a
// call and a test.
inline void* allocate(std::size_t size) {
  if (void* p = g_allocator.allocate(size); __builtin_expect(p != nullptr, 1)) return p;
  return allocate_again(size);
}

inline void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  if (void* p = g_allocator.allocate_aligned(size, align); __builtin_expect(p != nullptr, 1))
    return p;
  return allocate_aligned_again(size, align);
}

template <typename Allocate>
inline void* allocate_nothrow(Allocate&& allocate_fn) noexcept {
  try {
    return allocate_fn();
  } catch (...) {
    return nullptr;
  }
}

// Every release function takes a null block (free, mi_free and checked_free do).
inline void release(void* p) noexcept { g_allocator.release(p); }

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
