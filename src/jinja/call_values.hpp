#pragma once

// A short run of values made in place: the first few need no allocation.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <span>

namespace jinja {

// Values kept in one contiguous run, the first N in place, so that the usual few allocate
// nothing (the evaluated arguments of one call, the texts a render keeps). The places in
// place are raw storage: only those filled are made and destroyed (a call of one argument
// pays for one value, not N). The values are read through one pointer, to the places in place or,
// once a call gives more, to a block of the heap that holds them all.
template <typename T, std::size_t N>
class CallValues {
 public:
  CallValues() = default;
  CallValues(const CallValues&) = delete;
  CallValues& operator=(const CallValues&) = delete;
  ~CallValues() {
    std::destroy_n(data_, size_);
    if (data_ != in_place()) std::allocator<T>().deallocate(data_, capacity_);
  }

  void reserve(std::size_t n) {
    if (n > capacity_) grow(n);
  }
  void push_back(T value) {
    if (size_ == capacity_) grow(std::max(2 * capacity_, size_ + 1));
    std::construct_at(data_ + size_, std::move(value));
    ++size_;
  }
  // Never a null pointer, even without values: the run of one call is told from another's
  // by its address (see take_print_output).
  std::span<const T> span() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }

 private:
  T* in_place() { return std::launder(reinterpret_cast<T*>(inline_)); }
  // Moves the values to a block of the heap with room for `room`.
  void grow(std::size_t room) {
    T* block = std::allocator<T>().allocate(room);
    for (std::size_t i = 0; i < size_; ++i) {
      std::construct_at(block + i, std::move(data_[i]));
      std::destroy_at(data_ + i);
    }
    if (data_ != in_place()) std::allocator<T>().deallocate(data_, capacity_);
    data_ = block;
    capacity_ = room;
  }

  alignas(T) unsigned char inline_[N == 0 ? 1 : N * sizeof(T)];
  T* data_ = in_place();
  std::size_t size_ = 0;
  std::size_t capacity_ = N;
};

}  // namespace jinja
