#pragma once
// Parse tree nodes placed in large blocks rather than allocated one by one, as the fast
// parser makes them. A tree of a few hundred nodes then costs a few allocations, and its
// teardown runs each rule context's destructor without freeing the node itself.
//
// The children lists of the nodes are the runtime's std::vectors, each of which would be an
// allocation of its own; the arena places them in its blocks too. A node is made with room
// for its first children right after it (a context of the runtime's own size has room for
// one in the bytes that round it up to the next node), and a list that fills up moves to a
// place twice its size in the block. So a list costs nothing to hand out or take back: the
// arena's memory is released with its nodes. The memory of an arena outlives it: its first
// block and its node list go to the next arena made on the same thread, so that a parser
// made for each parse allocates almost nothing once warm.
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

  // What clear() does with a node: runs its destructor, or nothing, for a node whose
  // destructor would free nothing but its children list (its maker knows that its class
  // owns nothing else), which is the arena's memory.
  enum Teardown { kDestroy, kChildrenOnly };

  // A new node of class T, which lives until clear() or the arena's end. A rule context
  // gets a children list in the arena with room for `slots` children at least (and for as
  // many more as fit in the bytes that round the node up); its constructor must leave the
  // list empty, as the runtime's do, and its children are added with add() (a list of the
  // arena must not grow by the vector's own allocation).
  template <class T, Teardown teardown = kDestroy, std::size_t slots = 1, class... Args>
  T* make(Args&&... args) {
    return place<T, teardown, slots>(
        [&](void* where) { return ::new (where) T(std::forward<Args>(args)...); });
  }

  // A new node of class T, a copy of `image` (whose copyable() must be true), which lives
  // until clear() or the arena's end, with its children list as make() gives it.
  template <class T, Teardown teardown = kDestroy, std::size_t slots = 1,
            template <class> class Image = NodeImage>
  T* copy(const Image<T>& image) {
    return place<T, teardown, slots>([&](void* where) {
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

  // The bytes that a node of class T takes in a block, with the room of its children list
  // for `slots` children (none for a leaf of the runtime's class), as make() places it.
  template <class T, std::size_t slots = 1>
  static constexpr std::size_t node_bytes() {
    constexpr bool leaf = std::is_same_v<T, antlr4::tree::TerminalNodeImpl>;
    return rounded(sizeof(T) + (leaf ? 0 : slots * kSlot));
  }

  // `size` bytes of the current block (of a new one where it has less left) for a run of
  // nodes that the caller places one after another itself, node_bytes() apart, with
  // copy_in_run and copy_leaf_in_run: so that a run of nodes made together (a lone operand's
  // chain) tests the block's room once. The nodes must need no teardown, as those two make
  // sure.
  std::byte* take_run(std::size_t size) { return take(size); }

  // A rule context of class T at `where` (node_bytes<T>() bytes of a run), a copy of
  // `image` (whose copyable() must be true), whose children list, right after it, is empty
  // with its room; set_only_child then gives it its one child. T must own nothing but its
  // list, which is the arena's, so that the node needs no teardown.
  template <class T, template <class> class Image>
  [[gnu::always_inline]] static T* copy_in_run(std::byte* where, const Image<T>& image) {
    static_assert(sizeof(T) == sizeof(antlr4::ParserRuleContext),
                  "a context that owns nothing but its children list");
    std::memcpy(where, image.bytes(), sizeof(T));
    return std::launder(reinterpret_cast<T*>(where));
  }
  // Gives a context of copy_in_run of class T its children list, holding `child` alone.
  template <class T>
  [[gnu::always_inline]] static void set_only_child(T* node, antlr4::tree::ParseTree* child) {
    auto* list =
        reinterpret_cast<antlr4::tree::ParseTree**>(reinterpret_cast<std::byte*>(node) + sizeof(T));
    list[0] = child;
    set_list(node->children, list, 1, (node_bytes<T>() - sizeof(T)) / kSlot);
  }
  // A leaf of the runtime's class at `where` (node_bytes of one, in a run), a copy of
  // `image` (whose copyable() must be true).
  template <class Image>
  [[gnu::always_inline]] static antlr4::tree::TerminalNodeImpl* copy_leaf_in_run(
      std::byte* where, const Image& image) {
    using Leaf = antlr4::tree::TerminalNodeImpl;
    std::memcpy(where, image.bytes(), sizeof(Leaf));
    return std::launder(reinterpret_cast<Leaf*>(where));
  }

  // Appends `child` to the children list of a node of this arena.
  void add(antlr4::tree::ParseTree* node, antlr4::tree::ParseTree* child) {
    Children& children = node->children;
    if (children.size() == children.capacity()) [[unlikely]]
      widen(children);
    children.push_back(child);
  }

  // Moves a full children list of a node of this arena to a place in the block with twice
  // its room (four children at least); the place it leaves stays unused.
  [[gnu::noinline]] void widen(Children& children) {
    const std::size_t size = children.size();
    const std::size_t room = size < 2 ? 4 : 2 * size;
    auto* place = reinterpret_cast<antlr4::tree::ParseTree**>(take(rounded(room * kSlot)));
    if (size == 1) {
      place[0] = children[0];
    } else {
      std::memcpy(static_cast<void*>(place), children.data(), size * kSlot);
    }
    set_list(children, place, size, room);
  }

  // Destroys every node that needs it, in the order made, and frees the blocks but the first
  // (a parser that is reset parses again).
  void clear() {
    Memory& m = *memory_;
    for (antlr4::tree::ParseTree* node : m.nodes) {
      // The list is the arena's: the node's destructor must not free it.
      set_list(node->children, nullptr, 0, 0);
      node->~ParseTree();
    }
    m.nodes.clear();
    if (m.blocks.size() > 1) m.blocks.resize(1);
    m.next = m.blocks.empty() ? nullptr : m.blocks.front().get();
    m.left = m.blocks.empty() ? 0 : kBlockBytes;
  }

 private:
  static constexpr std::size_t kSlot = sizeof(antlr4::tree::ParseTree*);
  // A vector's three words: where its elements start, end and where its room ends, in that
  // order (the layout of the standard libraries the project builds with; a test checks it).
  // The arena writes them to give a node a list of its memory, or to take it back.
  static_assert(sizeof(Children) == 3 * sizeof(antlr4::tree::ParseTree**),
                "a vector is its three words");
  static void set_list(Children& children, antlr4::tree::ParseTree** place, std::size_t size,
                       std::size_t room) {
    antlr4::tree::ParseTree** const words[3] = {place, place + size, place + room};
    std::memcpy(static_cast<void*>(&children), words, sizeof(words));
  }

  // A new node of class T, made in the arena's memory by `construct`, which is given where.
  template <class T, Teardown teardown, std::size_t slots, class Construct>
  [[gnu::always_inline]] T* place(Construct construct) {
    static_assert(std::is_base_of_v<antlr4::tree::ParseTree, T>, "a parse tree node");
    static_assert(alignof(T) <= alignof(std::max_align_t), "blocks align to max_align_t");
    // A leaf of the runtime's own class holds a token pointer and an empty children list
    // (nothing gives a leaf children): it gets no list, and its destructor has nothing to
    // do, so it is not run.
    constexpr bool leaf = std::is_same_v<T, antlr4::tree::TerminalNodeImpl>;
    static_assert(sizeof(T) % kSlot == 0, "the list starts right after the node");
    constexpr std::size_t size = rounded(sizeof(T) + (leaf ? 0 : slots * kSlot));
    Memory& m = *memory_;
    if (size > m.left) grow(size);
    T* node = construct(static_cast<void*>(m.next));
    if constexpr (!leaf) {
      auto* list = reinterpret_cast<antlr4::tree::ParseTree**>(m.next + sizeof(T));
      set_list(node->children, list, 0, (size - sizeof(T)) / kSlot);
    }
    m.next += size;
    m.left -= size;
    if constexpr (!leaf && teardown == kDestroy) m.nodes.push_back(node);
    return node;
  }

  // `size` bytes of the current block (a multiple of max_align_t's alignment), or of a new
  // one.
  std::byte* take(std::size_t size) {
    Memory& m = *memory_;
    if (size > m.left) grow(size);
    std::byte* at = m.next;
    m.next += size;
    m.left -= size;
    return at;
  }

  // The memory a node of `size` bytes takes in a block (where the next node aligns).
  static constexpr std::size_t rounded(std::size_t size) {
    constexpr std::size_t kAlign = alignof(std::max_align_t);
    return (size + kAlign - 1) / kAlign * kAlign;
  }

  static constexpr std::size_t kBlockBytes = std::size_t{32} << 10;
  static constexpr std::align_val_t kBlockAlign{alignof(std::max_align_t)};

  struct Free {
    void operator()(std::byte* block) const { ::operator delete(block, kBlockAlign); }
  };
  using Owned = std::unique_ptr<std::byte, Free>;

  struct Memory {
    // The nodes to destroy: all but the runtime's leaves and those made kChildrenOnly.
    std::vector<antlr4::tree::ParseTree*> nodes;
    std::vector<Owned> blocks;
    std::byte* next = nullptr;
    std::size_t left = 0;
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
