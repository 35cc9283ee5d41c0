#pragma once
// A value a thread reaches through a pointer for as long as a scope lives: the scope owns the
// value, points the thread's pointer at it, and gives the pointer back what it held (an
// enclosing scope's value, or none) when it ends. Scopes nest: an inner one hides the outer
// one's value until it ends.

#include <utility>

namespace lumora::shared {

template <class T>
class ThreadScope {
 public:
  explicit ThreadScope(T*& slot, T value = T{})
      : slot_(slot), value_(std::move(value)), previous_(slot) {
    slot_ = &value_;
  }
  ~ThreadScope() { slot_ = previous_; }
  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;

 private:
  T*& slot_;
  T value_;
  T* previous_;
};

}  // namespace lumora::shared
