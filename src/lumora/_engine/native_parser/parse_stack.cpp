#include "lumora/_engine/native_parser/parse_stack.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define LUMORA_ANNOTATE_STACK_SWITCH 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMORA_ANNOTATE_STACK_SWITCH 1
#endif
#endif
#ifdef LUMORA_ANNOTATE_STACK_SWITCH
#include <sanitizer/common_interface_defs.h>
#endif
// ThreadSanitizer follows a switch of stacks as a switch of fibers.
#if defined(__SANITIZE_THREAD__)
#define LUMORA_ANNOTATE_FIBER_SWITCH 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMORA_ANNOTATE_FIBER_SWITCH 1
#endif
#endif
#ifdef LUMORA_ANNOTATE_FIBER_SWITCH
#include <sanitizer/tsan_interface.h>
#endif

// Without ThreadSanitizer (which follows stacks as fibers through ucontext), a parse runs on
// its stack by a plain call made on that stack: the caller's stack pointer is kept in a
// callee-saved register, so the function's own return brings it back. swapcontext instead
// saves and restores the signal mask, three system calls per parse.
#if !defined(LUMORA_ANNOTATE_FIBER_SWITCH) && defined(__linux__) && \
    (defined(__x86_64__) || defined(__aarch64__))
#define LUMORA_DIRECT_STACK_CALL 1
extern "C" void lumora_call_on_stack(void* argument, void (*function)(void*), void* top);
#if defined(__x86_64__)
// The frame is described to the unwinder (its frame pointer names the caller's stack), so
// backtraces taken on the parse stack continue into the caller.
asm(R"(
    .text
    .p2align 4
    .globl lumora_call_on_stack
    .hidden lumora_call_on_stack
    .type lumora_call_on_stack, @function
lumora_call_on_stack:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    andq $-16, %rdx
    movq %rdx, %rsp
    callq *%rsi
    movq %rbp, %rsp
    popq %rbp
    .cfi_def_cfa %rsp, 8
    ret
    .cfi_endproc
    .size lumora_call_on_stack, .-lumora_call_on_stack
)");
#else
asm(R"(
    .text
    .p2align 4
    .globl lumora_call_on_stack
    .hidden lumora_call_on_stack
    .type lumora_call_on_stack, %function
lumora_call_on_stack:
    .cfi_startproc
    stp x29, x30, [sp, -16]!
    .cfi_def_cfa_offset 16
    .cfi_offset x29, -16
    .cfi_offset x30, -8
    mov x29, sp
    .cfi_def_cfa_register x29
    and x2, x2, #-16
    mov sp, x2
    blr x1
    mov sp, x29
    .cfi_def_cfa sp, 16
    ldp x29, x30, [sp], 16
    .cfi_def_cfa_offset 0
    .cfi_restore x29
    .cfi_restore x30
    ret
    .cfi_endproc
    .size lumora_call_on_stack, .-lumora_call_on_stack
)");
#endif
#endif

namespace lumora::native_parser {

namespace {

StackBounds thread_stack_bounds() {
  thread_local const StackBounds bounds = [] {
    StackBounds b;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* address = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attr, &address, &size) == 0) {
        b.low = static_cast<const char*>(address);
        b.size = size;
      }
      pthread_attr_destroy(&attr);
    }
    return b;
  }();
  return bounds;
}

// The top of the parse stack that stays mapped between calls: ordinary parses never reach
// below it, so they touch no new page.
constexpr std::size_t kResidentBytes = std::size_t{2} << 20;
// A deep parse's pages are handed back at the latest after this many calls, even when the
// marker page below the resident top (see trim) was left as it was.
constexpr unsigned kResidencyCheckPeriod = 64;
constexpr std::uint64_t kMarkerWord = 0x5a3c96e1f00dcafeull;

// A thread's parse stack: a private mapping with an inaccessible page below it, so that
// running off its end faults like any stack overflow.
class ParseStack {
 public:
  ParseStack() = default;
  ParseStack(const ParseStack&) = delete;
  ParseStack& operator=(const ParseStack&) = delete;
  ~ParseStack() {
    unmap();
#ifdef LUMORA_ANNOTATE_FIBER_SWITCH
    if (fiber_ != nullptr) __tsan_destroy_fiber(fiber_);
#endif
  }

  bool busy() const { return busy_; }
  StackBounds bounds() const { return {low_, size_}; }

  bool run(const std::function<void()>& function, std::size_t bytes) {
    if (busy_ || !reserve(bytes)) return false;
    function_ = &function;
    error_ = nullptr;
#ifndef LUMORA_DIRECT_STACK_CALL
    if (getcontext(&stack_context_) != 0) return false;
    stack_context_.uc_stack.ss_sp = low_;
    stack_context_.uc_stack.ss_size = size_;
    stack_context_.uc_link = &caller_context_;
    makecontext(&stack_context_, &ParseStack::entry, 0);
#endif
    busy_ = true;
#ifdef LUMORA_ANNOTATE_STACK_SWITCH
    void* fake_stack = nullptr;
    __sanitizer_start_switch_fiber(&fake_stack, low_, size_);
#endif
#ifdef LUMORA_ANNOTATE_FIBER_SWITCH
    if (fiber_ == nullptr) fiber_ = __tsan_create_fiber(0);
    caller_fiber_ = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(fiber_, 0);
#endif
#ifdef LUMORA_DIRECT_STACK_CALL
    lumora_call_on_stack(nullptr, &ParseStack::direct_entry, low_ + size_);
    const int switched = 0;
#else
    const int switched = swapcontext(&caller_context_, &stack_context_);
#endif
#ifdef LUMORA_ANNOTATE_STACK_SWITCH
    __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
#ifdef LUMORA_ANNOTATE_FIBER_SWITCH
    // A failed switch never left the caller's stack.
    if (switched != 0) __tsan_switch_to_fiber(caller_fiber_, 0);
#endif
    busy_ = false;
    if (switched != 0) return false;
    trim();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    return true;
  }

 private:
  // Runs on the parse stack; returning resumes the caller (through uc_link on the
  // ucontext road).
  static void entry();
  static void direct_entry(void*) { entry(); }

  static std::size_t page_size() {
    static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return page;
  }

  bool reserve(std::size_t bytes) {
    const std::size_t page = page_size();
    bytes = (bytes + page - 1) / page * page;
    if (low_ != nullptr && size_ >= bytes) return true;
    unmap();
    void* base = mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return false;
    if (mprotect(base, page, PROT_NONE) != 0) {
      munmap(base, bytes + page);
      return false;
    }
    // Small pages: a deep parse then maps only what it uses, and trimming is exact.
    madvise(base, bytes + page, MADV_NOHUGEPAGE);
    base_ = base;
    low_ = static_cast<char*>(base) + page;
    size_ = bytes;
    set_marker();
    return true;
  }

  // The page just below the resident top, filled with a known word: a call whose frames
  // reached below the top wrote over some of it (return addresses and saved registers land
  // in every page a call chain passes through).
  std::uint64_t* marker_page() const {
    if (size_ <= kResidentBytes + page_size()) return nullptr;
    return reinterpret_cast<std::uint64_t*>(low_ + size_ - kResidentBytes - page_size());
  }

  void set_marker() {
    if (std::uint64_t* words = marker_page())
      std::fill(words, words + page_size() / sizeof(std::uint64_t), kMarkerWord);
  }

  static bool marker_intact(const std::uint64_t* words) {
    const std::size_t n = page_size() / sizeof(std::uint64_t);
    std::uint64_t differ = 0;
    for (std::size_t i = 0; i < n; ++i) differ |= words[i] ^ kMarkerWord;
    return differ == 0;
  }

  // Hands back the pages below the resident top when the last call reached them. The marker
  // page tells at no system call; a frame larger than a page could step over it without a
  // write, so every kResidencyCheckPeriod calls the page below it is asked of the system
  // too (the stack grows down without gaps, so that page decides).
  void trim() {
    std::uint64_t* marker = marker_page();
    if (marker == nullptr) return;
    if (marker_intact(marker)) {
      if (++calls_since_check_ < kResidencyCheckPeriod) return;
      calls_since_check_ = 0;
      unsigned char resident = 0;
      if (mincore(reinterpret_cast<char*>(marker) - page_size(), page_size(), &resident) != 0 ||
          (resident & 1) == 0) {
        return;
      }
    }
    calls_since_check_ = 0;
    madvise(low_, reinterpret_cast<char*>(marker) - low_, MADV_DONTNEED);
    set_marker();
  }

  void unmap() {
    if (base_ == nullptr) return;
    munmap(base_, size_ + page_size());
    base_ = nullptr;
    low_ = nullptr;
    size_ = 0;
  }

  void* base_ = nullptr;
  char* low_ = nullptr;
  std::size_t size_ = 0;
  bool busy_ = false;
  unsigned calls_since_check_ = 0;
  const std::function<void()>* function_ = nullptr;
  std::exception_ptr error_;
#ifndef LUMORA_DIRECT_STACK_CALL
  ucontext_t caller_context_{};
  ucontext_t stack_context_{};
#endif
#ifdef LUMORA_ANNOTATE_STACK_SWITCH
  const void* caller_bottom_ = nullptr;
  std::size_t caller_size_ = 0;
#endif
#ifdef LUMORA_ANNOTATE_FIBER_SWITCH
  void* fiber_ = nullptr;         // the parse stack, as ThreadSanitizer knows it
  void* caller_fiber_ = nullptr;  // the stack that switched to it
#endif
};

thread_local ParseStack parse_stack;

void ParseStack::entry() {
  ParseStack& stack = parse_stack;
#ifdef LUMORA_ANNOTATE_STACK_SWITCH
  __sanitizer_finish_switch_fiber(nullptr, &stack.caller_bottom_, &stack.caller_size_);
#endif
  try {
    (*stack.function_)();
  } catch (...) {
    stack.error_ = std::current_exception();
  }
#ifdef LUMORA_ANNOTATE_STACK_SWITCH
  __sanitizer_start_switch_fiber(nullptr, stack.caller_bottom_, stack.caller_size_);
#endif
#ifdef LUMORA_ANNOTATE_FIBER_SWITCH
  // Back to the caller without returning: ThreadSanitizer would record the return of this
  // function on the caller's stack, which it now follows.
  __tsan_switch_to_fiber(stack.caller_fiber_, 0);
  swapcontext(&stack.stack_context_, &stack.caller_context_);
#endif
}

}  // namespace

StackBounds current_stack_bounds() {
  const ParseStack& stack = parse_stack;
  return stack.busy() ? stack.bounds() : thread_stack_bounds();
}

std::size_t current_parse_stack_bytes() {
  const ParseStack& stack = parse_stack;
  return stack.busy() ? stack.bounds().size : 0;
}

bool run_on_parse_stack(const std::function<void()>& function, std::size_t stack_bytes) {
  return parse_stack.run(function, stack_bytes);
}

}  // namespace lumora::native_parser
