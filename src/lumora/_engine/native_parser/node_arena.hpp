#pragma once
// Parse tree nodes placed in large blocks rather than allocated one by one, as the fast
// parser makes them. A tree of a few hundred nodes then costs a few allocations, and its
// teardown runs each node's destructor (a rule context frees its children lists) without
// freeing the node itself.

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "antlr4-runtime.h"

namespace lumora::native_parser {

class NodeArena {
 public:
  NodeArena() = default;
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;
  ~NodeArena() { clear(); }

  // A new node of class T, which lives until clear() or the arena's end.
  template <class T, class... Args>
  T* make(Args&&... args) {
    static_assert(std::is_base_of_v<antlr4::tree::ParseTree, T>, "a parse tree node");
    static_assert(alignof(T) <= alignof(std::max_align_t), "blocks align to max_align_t");
    constexpr std::size_t kAlign = alignof(std::max_align_t);
    constexpr std::size_t size = (sizeof(T) + kAlign - 1) / kAlign * kAlign;
    if (size > left_) grow(size);
    T* node = ::new (static_cast<void*>(next_)) T(std::forward<Args>(args)...);
    next_ += size;
    left_ -= size;
    nodes_.push_back(node);
    return node;
  }

  // Destroys every node, in the order made, and frees the blocks but the first (a parser that
  // is reset parses again).
  void clear() {
    for (antlr4::tree::ParseTree* node : nodes_) node->~ParseTree();
    nodes_.clear();
    if (blocks_.size() > 1) blocks_.resize(1);
    next_ = blocks_.empty() ? nullptr : blocks_.front().get();
    left_ = blocks_.empty() ? 0 : kBlockBytes;
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{32} << 10;
  static constexpr std::align_val_t kBlockAlign{alignof(std::max_align_t)};

  // A block of at least `size` bytes, which then takes the next nodes; what the block before
  // has left stays unused. Blocks align to max_align_t.
  void grow(std::size_t size) {
    const std::size_t bytes = size > kBlockBytes ? size : kBlockBytes;
    Owned block(static_cast<std::byte*>(::operator new(bytes, kBlockAlign)));
    blocks_.push_back(std::move(block));
    next_ = blocks_.back().get();
    left_ = bytes;
  }

  struct Free {
    void operator()(std::byte* block) const { ::operator delete(block, kBlockAlign); }
  };
  using Owned = std::unique_ptr<std::byte, Free>;

  std::vector<antlr4::tree::ParseTree*> nodes_;
  std::vector<Owned> blocks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace lumora::native_parser
