#pragma once
// Parse tree nodes placed in large blocks rather than allocated one by one, as the fast
// parser makes them. A tree of a few hundred nodes then costs a few allocations, and its
// teardown runs each rule context's destructor without freeing the node itself.
//
// The children lists of the nodes are the runtime's std::vectors, each of which would be an
// allocation of its own; the arena keeps the lists of the nodes it destroys (emptied, their
// memory kept) and hands them to the next nodes. The memory of an arena outlives it: its
// first block, its node list and its spare children lists go to the next arena made on the
// same thread, so that a parser made for each parse allocates almost nothing once warm.
//
// A node may also be made as a copy of a NodeImage: the bytes of a node of its class as its
// constructor leaves them, made once. The runtime's node constructors are chains of calls
// into its library (four for a rule context, more for a leaf) that store a handful of
// words; a copy of those words takes none.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "antlr4-runtime.h"

namespace lumora::native_parser {

// The bytes of a node of class T as made by T(args...), for nodes made as copies of them
// (NodeArena::copy). A copy is a node like one made by the constructor only where the
// constructor's node holds no address of its own memory and owns nothing, so that its bytes
// do not depend on where it is or on what was allocated: the image tells this by making two
// nodes with the same arguments and comparing their bytes (copyable()). The image's own
// node lives as long as the image, which is never destroyed where it is a static.
template <class T>
class NodeImage {
 public:
  template <class... Args>
  explicit NodeImage(Args&&... args) {
    static_assert(std::is_base_of_v<antlr4::tree::ParseTree, T>, "a parse tree node");
    ::new (static_cast<void*>(bytes_)) T(args...);
    // Both start zeroed, so that bytes the constructor leaves alone (padding) agree.
    alignas(T) std::byte other[sizeof(T)] = {};
    T* second = ::new (static_cast<void*>(other)) T(args...);
    copyable_ = std::memcmp(bytes_, other, sizeof(T)) == 0;
    second->~T();
  }
  NodeImage(const NodeImage&) = delete;
  NodeImage& operator=(const NodeImage&) = delete;
  ~NodeImage() { std::launder(reinterpret_cast<T*>(bytes_))->~T(); }

  // Whether a copy of the bytes is a node as the constructor makes it.
  bool copyable() const { return copyable_; }
  const std::byte* bytes() const { return bytes_; }

 private:
  alignas(T) std::byte bytes_[sizeof(T)] = {};
  bool copyable_ = false;
};

// A NodeImage made on first use rather than when the library loads: a static one is a
// constant (zeros and a state) that costs nothing at load, and is not copyable until make()
// has made it. Any number of threads may use it; a node of its class made while it is not
// copyable is made by the constructor. It keeps the bytes alone, not a node: a node whose
// bytes a copy can take owns nothing that must be kept alive.
template <class T>
class LazyNodeImage {
 public:
  constexpr LazyNodeImage() = default;
  LazyNodeImage(const LazyNodeImage&) = delete;
  LazyNodeImage& operator=(const LazyNodeImage&) = delete;

  // Whether the image is made and a copy of its bytes is a node as the constructor makes it.
  bool copyable() const { return state_.load(std::memory_order_acquire) == kCopyable; }
  const std::byte* bytes() const { return bytes_; }

  // Makes the image of T(args...), as NodeImage does, where no thread has begun to; the
  // arguments must be the same at every call.
  template <class... Args>
  void make(Args&&... args) {
    if (state_.load(std::memory_order_relaxed) != kUnmade) return;
    std::uint8_t expected = kUnmade;
    if (!state_.compare_exchange_strong(expected, kMaking, std::memory_order_acq_rel)) return;
    // Both start zeroed, so that bytes the constructor leaves alone (padding) agree.
    alignas(T) std::byte first[sizeof(T)] = {};
    alignas(T) std::byte second[sizeof(T)] = {};
    T* one = ::new (static_cast<void*>(first)) T(args...);
    T* other = ::new (static_cast<void*>(second)) T(args...);
    const bool copyable = std::memcmp(first, second, sizeof(T)) == 0;
    if (copyable) std::memcpy(bytes_, first, sizeof(T));
    other->~T();
    one->~T();
    state_.store(copyable ? kCopyable : kNotCopyable, std::memory_order_release);
  }

 private:
  enum : std::uint8_t { kUnmade, kMaking, kCopyable, kNotCopyable };
  alignas(T) std::byte bytes_[sizeof(T)] = {};
  std::atomic<std::uint8_t> state_{kUnmade};
};

class NodeArena {
 public:
  using Children = std::vector<antlr4::tree::ParseTree*>;

  NodeArena() : memory_(take_thread_memory()) {}
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;
  ~NodeArena() {
    clear();
    keep_thread_memory(std::move(memory_));
  }

  // What clear() does with a node: runs its destructor (which frees its children list, once
  // the arena has taken that), or only takes its children list, for a node whose destructor
  // would free nothing else (its maker knows that its class owns nothing but that list).
  enum Teardown { kDestroy, kChildrenOnly };

  // A new node of class T, which lives until clear() or the arena's end.
  template <class T, Teardown teardown = kDestroy, class... Args>
  T* make(Args&&... args) {
    return place<T, teardown>(
        [&](void* where) { return ::new (where) T(std::forward<Args>(args)...); });
  }

  // A new node of class T, a copy of `image` (whose copyable() must be true), which lives
  // until clear() or the arena's end.
  template <class T, Teardown teardown = kDestroy, template <class> class Image = NodeImage>
  T* copy(const Image<T>& image) {
    return place<T, teardown>([&](void* where) {
      std::memcpy(where, image.bytes(), sizeof(T));
      return std::launder(static_cast<T*>(where));
    });
  }

  // Whether a leaf of the runtime's class can be a copy of `image` in the current block:
  // `image` is copyable and the block has room for it. Then copy_leaf_in_block makes it, and
  // allocates nothing, so that a caller's quick path need call nothing.
  template <class Image>
  bool leaf_fits(const Image& image) const {
    return image.copyable() && memory_->left >= rounded(sizeof(antlr4::tree::TerminalNodeImpl));
  }
  template <class Image>
  antlr4::tree::TerminalNodeImpl* copy_leaf_in_block(const Image& image) {
    using Leaf = antlr4::tree::TerminalNodeImpl;
    Memory& m = *memory_;
    std::memcpy(m.next, image.bytes(), sizeof(Leaf));
    Leaf* leaf = std::launder(reinterpret_cast<Leaf*>(m.next));
    m.next += rounded(sizeof(Leaf));
    m.left -= rounded(sizeof(Leaf));
    return leaf;
  }

  // Gives `children`, an empty list without memory, a list kept from destroyed nodes, and
  // tells whether there was one.
  bool provide(Children& children) {
    Memory& m = *memory_;
    if (m.kept == 0) return false;
    children.swap(m.lists[--m.kept]);
    return true;
  }

  // Destroys every node, in the order made, keeping their children lists for the next nodes,
  // and frees the blocks but the first (a parser that is reset parses again).
  void clear() {
    Memory& m = *memory_;
    std::vector<Children>& lists = m.lists;
    const std::size_t room = std::min(kMostKept, m.kept + m.nodes.size() + m.lists_only.size());
    if (lists.size() < room) lists.resize(room);
    std::size_t kept = m.kept;
    auto keep_list = [&](antlr4::tree::ParseTree* node) {
      Children& children = node->children;
      if (children.capacity() != 0 && kept < room) {
        children.clear();
        lists[kept++].swap(children);
      }
    };
    for (antlr4::tree::ParseTree* node : m.nodes) {
      keep_list(node);
      node->~ParseTree();
    }
    // A node that is not destroyed frees the list the arena has no room to keep.
    for (antlr4::tree::ParseTree* node : m.lists_only) {
      Children& children = node->children;
      if (children.capacity() == 0) continue;
      if (kept < room) {
        children.clear();
        lists[kept++].swap(children);
      } else {
        Children().swap(children);
      }
    }
    m.kept = kept;
    m.nodes.clear();
    m.lists_only.clear();
    if (m.blocks.size() > 1) m.blocks.resize(1);
    m.next = m.blocks.empty() ? nullptr : m.blocks.front().get();
    m.left = m.blocks.empty() ? 0 : kBlockBytes;
  }

 private:
  // A new node of class T, made in the arena's memory by `construct`, which is given where.
  template <class T, Teardown teardown, class Construct>
  [[gnu::always_inline]] T* place(Construct construct) {
    static_assert(std::is_base_of_v<antlr4::tree::ParseTree, T>, "a parse tree node");
    static_assert(alignof(T) <= alignof(std::max_align_t), "blocks align to max_align_t");
    constexpr std::size_t size = rounded(sizeof(T));
    Memory& m = *memory_;
    if (size > m.left) grow(size);
    T* node = construct(static_cast<void*>(m.next));
    m.next += size;
    m.left -= size;
    // A leaf of the runtime's own class holds a token pointer and an empty children list
    // (nothing gives a leaf children): its destructor has nothing to do, so it is not run.
    if constexpr (std::is_same_v<T, antlr4::tree::TerminalNodeImpl>) {
    } else if constexpr (teardown == kChildrenOnly) {
      m.lists_only.push_back(node);
    } else {
      m.nodes.push_back(node);
    }
    return node;
  }

  // The memory a node of `size` bytes takes in a block (where the next node aligns).
  static constexpr std::size_t rounded(std::size_t size) {
    constexpr std::size_t kAlign = alignof(std::max_align_t);
    return (size + kAlign - 1) / kAlign * kAlign;
  }

  static constexpr std::size_t kBlockBytes = std::size_t{32} << 10;
  static constexpr std::align_val_t kBlockAlign{alignof(std::max_align_t)};
  // The lists kept at most: those of a tree of a few thousand nodes.
  static constexpr std::size_t kMostKept = 4096;

  struct Free {
    void operator()(std::byte* block) const { ::operator delete(block, kBlockAlign); }
  };
  using Owned = std::unique_ptr<std::byte, Free>;

  struct Memory {
    // The nodes to destroy: all but the runtime's leaves and those of lists_only, whose
    // children lists alone are taken.
    std::vector<antlr4::tree::ParseTree*> nodes;
    std::vector<antlr4::tree::ParseTree*> lists_only;
    std::vector<Owned> blocks;
    std::byte* next = nullptr;
    std::size_t left = 0;
    // Emptied lists with memory for the next nodes, lists[0, kept); the others are empty
    // without memory (handed out, or not filled yet).
    std::vector<Children> lists;
    std::size_t kept = 0;
  };

  // A block of at least `size` bytes, which then takes the next nodes; what the block before
  // has left stays unused. Blocks align to max_align_t.
  void grow(std::size_t size) {
    Memory& m = *memory_;
    const std::size_t bytes = size > kBlockBytes ? size : kBlockBytes;
    m.blocks.push_back(Owned(static_cast<std::byte*>(::operator new(bytes, kBlockAlign))));
    m.next = m.blocks.back().get();
    m.left = bytes;
  }

  // The memory that the thread's last arena left, cleared, or new memory.
  static std::unique_ptr<Memory> take_thread_memory();
  // Keeps a cleared arena's memory for the thread's next arena (one at a time).
  static void keep_thread_memory(std::unique_ptr<Memory> memory);

  std::unique_ptr<Memory> memory_;
};

}  // namespace lumora::native_parser
