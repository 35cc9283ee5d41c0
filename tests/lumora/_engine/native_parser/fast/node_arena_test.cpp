// The fast parser's node arena: every node it makes is destroyed exactly once, by clear() or
// by the arena's end, nodes across blocks keep their own aligned memory, each context's
// children list is placed in the arena and moves there as it grows, and the thread's next
// arena starts in the block of the one before; nodes made as copies of an image are copies
// only where the image's bytes do not depend on where or what its constructor allocated.
#include "lumora/_engine/native_parser/node_arena.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace lumora::native_parser {
namespace {

// A rule context that counts its destructions. Its constructor may fill its children list
// (memory of its own, which an image must not copy); nodes of the arena are made with an
// empty one, which the arena gives its room.
struct Counted : antlr4::ParserRuleContext {
  explicit Counted(int& destroyed, std::size_t children = 0) : destroyed_(&destroyed) {
    for (std::size_t i = 0; i < children; ++i) this->children.push_back(this);
  }
  ~Counted() override { ++*destroyed_; }
  int* destroyed_;
};

// Larger than a block, so that it needs a block of its own.
struct Large : Counted {
  using Counted::Counted;
  std::byte payload[40000] = {};
};

// The i-th child that fill() gives `node`: an address told from both.
antlr4::tree::ParseTree* tag(const antlr4::tree::ParseTree* node, std::size_t i) {
  return reinterpret_cast<antlr4::tree::ParseTree*>(reinterpret_cast<std::uintptr_t>(node) +
                                                    8 * (i + 1));
}

// Adds `count` more children to `node`, each told from `node` and its place.
void fill(NodeArena& arena, antlr4::tree::ParseTree* node, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) arena.add(node, tag(node, node->children.size()));
}

// Whether `node` holds the `count` children that fill() gave it.
bool filled(const antlr4::tree::ParseTree* node, std::size_t count) {
  if (node->children.size() != count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (node->children[i] != tag(node, i)) return false;
  }
  return true;
}

TEST(NodeArena, DestroysEveryNodeOnceAcrossBlocks) {
  struct Round {
    int small;
    int large;
  };
  const Round kRounds[] = {{1, 0}, {3000, 0}, {5, 2}, {2000, 3}};
  int destroyed = 0;
  int made = 0;
  {
    NodeArena arena;
    for (const Round& round : kRounds) {
      std::set<std::uintptr_t> addresses;
      for (int i = 0; i < round.small + round.large; ++i) {
        Counted* node =
            i < round.large ? arena.make<Large>(destroyed) : arena.make<Counted>(destroyed);
        fill(arena, node, static_cast<std::size_t>(i % 4));
        const auto at = reinterpret_cast<std::uintptr_t>(node);
        EXPECT_EQ(at % alignof(std::max_align_t), 0u);
        EXPECT_TRUE(addresses.insert(at).second);
        ++made;
      }
      arena.clear();
      EXPECT_EQ(destroyed, made);
    }
    fill(arena, arena.make<Counted>(destroyed), 2);
    ++made;
    fill(arena, arena.make<Large>(destroyed), 1);
    ++made;
  }
  EXPECT_EQ(destroyed, made);
}

// A context's list starts right after it, with the room asked for and what the node's
// rounding leaves; a full list moves to a place of its own, also past a block's size, and
// keeps its children. The lists of many nodes filled in turn do not overlap, and nodes not
// destroyed leave nothing to free (a leak shows under the sanitizers).
TEST(NodeArena, GivesEachContextAListOfItsMemory) {
  using Context = antlr4::ParserRuleContext;
  int destroyed = 0;
  NodeArena arena;
  for (int round = 0; round < 2; ++round) {
    auto* one = arena.make<Context, NodeArena::kChildrenOnly>();
    auto* three = arena.make<Context, NodeArena::kChildrenOnly, 3>();
    auto* counted = arena.make<Counted, NodeArena::kDestroy, 2>(destroyed);
    const struct {
      antlr4::tree::ParseTree* node;
      std::size_t size;
      std::size_t slots;
    } kLists[] = {
        {one, sizeof(Context), 1}, {three, sizeof(Context), 3}, {counted, sizeof(Counted), 2}};
    for (const auto& list : kLists) {
      EXPECT_TRUE(list.node->children.empty());
      EXPECT_GE(list.node->children.capacity(), list.slots);
      EXPECT_EQ(static_cast<const void*>(list.node->children.data()),
                reinterpret_cast<const std::byte*>(list.node) + list.size);
      // The list ends before the next node.
      EXPECT_LE(reinterpret_cast<std::uintptr_t>(list.node->children.data() +
                                                 list.node->children.capacity()),
                reinterpret_cast<std::uintptr_t>(list.node) +
                    (list.size + list.slots * 8 + alignof(std::max_align_t) - 1) /
                        alignof(std::max_align_t) * alignof(std::max_align_t));
    }
    std::vector<Context*> nodes;
    for (std::size_t i = 0; i < 300; ++i)
      nodes.push_back(arena.make<Context, NodeArena::kChildrenOnly>());
    // In turn, so that their lists move past one another.
    for (std::size_t count = 1; count <= 40; ++count) {
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (i % 40 >= count - 1) fill(arena, nodes[i], 1);
      }
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_TRUE(filled(nodes[i], i % 40 + 1)) << i;
    fill(arena, one, 6000);  // past a block's size
    EXPECT_TRUE(filled(one, 6000));
    fill(arena, three, 3);  // its own room
    EXPECT_EQ(static_cast<const void*>(three->children.data()),
              reinterpret_cast<const std::byte*>(three) + sizeof(Context));
    fill(arena, counted, 5);
    EXPECT_TRUE(filled(three, 3));
    EXPECT_TRUE(filled(counted, 5));
    arena.clear();
    EXPECT_EQ(destroyed, round + 1);
  }
}

// The thread's next arena starts in the first block of the one before.
TEST(NodeArena, PassesItsFirstBlockToTheThreadsNextArena) {
  std::thread([] {
    const void* first = nullptr;
    {
      NodeArena arena;
      first = arena.make<antlr4::ParserRuleContext, NodeArena::kChildrenOnly>();
      for (int i = 0; i < 1000; ++i)
        arena.make<antlr4::ParserRuleContext, NodeArena::kChildrenOnly>();
    }
    NodeArena next;
    EXPECT_EQ(
        static_cast<const void*>(next.make<antlr4::ParserRuleContext, NodeArena::kChildrenOnly>()),
        first);
  }).join();
}

// A node that keeps its own address, as a node pointing into itself would.
struct SelfPointing : antlr4::ParserRuleContext {
  SelfPointing() : self(this) {}
  SelfPointing* self;
};

TEST(NodeImage, CopiesOnlyNodesWhoseBytesDependOnNothing) {
  int destroyed = 0;
  EXPECT_TRUE(NodeImage<antlr4::ParserRuleContext>(nullptr, std::size_t{7}).copyable());
  EXPECT_TRUE(NodeImage<antlr4::tree::TerminalNodeImpl>(nullptr).copyable());
  EXPECT_TRUE(NodeImage<Counted>(destroyed, std::size_t{0}).copyable());
  // A filled children list is memory of its own; a self pointer differs by where.
  EXPECT_FALSE(NodeImage<Counted>(destroyed, std::size_t{2}).copyable());
  EXPECT_FALSE(NodeImage<SelfPointing>().copyable());
  // Each image made two nodes and destroyed both.
  EXPECT_EQ(destroyed, 4);
}

TEST(NodeImage, CopiesAreNodesOfTheClassThatTheArenaDestroys) {
  int destroyed = 0;
  {
    const NodeImage<Counted> image(destroyed, std::size_t{0});
    const NodeImage<antlr4::ParserRuleContext> context(nullptr, std::size_t{7});
    NodeArena arena;
    for (int round = 0; round < 2; ++round) {
      Counted* node = arena.copy(image);
      fill(arena, node, 3);
      antlr4::ParserRuleContext* plain =
          arena.copy<antlr4::ParserRuleContext, NodeArena::kChildrenOnly>(context);
      EXPECT_EQ(plain->invokingState, 7u);
      EXPECT_EQ(plain->getRuleIndex(), antlr4::ParserRuleContext().getRuleIndex());
      EXPECT_NE(dynamic_cast<Counted*>(static_cast<antlr4::tree::ParseTree*>(node)), nullptr);
      arena.clear();
      // The image made two nodes and destroyed one; clear() destroys each copy.
      EXPECT_EQ(destroyed, 2 + round);
    }
  }
  // The image's own node ends with it.
  EXPECT_EQ(destroyed, 4);
}

// A lazy image is not copyable until it is made, is made once (the nodes of a second make
// are not constructed), and then copies as the eager image does; a node whose bytes depend on
// where it is stays made by its constructor.
TEST(LazyNodeImage, IsMadeOnceOnFirstUseAndCopiesAsTheEagerImage) {
  int destroyed = 0;
  LazyNodeImage<Counted> image;
  EXPECT_FALSE(image.copyable());
  image.make(destroyed, std::size_t{0});
  EXPECT_TRUE(image.copyable());
  EXPECT_EQ(destroyed, 2);  // both nodes of the comparison, not kept
  image.make(destroyed, std::size_t{0});
  EXPECT_EQ(destroyed, 2);
  const NodeImage<Counted> eager(destroyed, std::size_t{0});
  EXPECT_EQ(std::memcmp(image.bytes(), eager.bytes(), sizeof(Counted)), 0);

  LazyNodeImage<SelfPointing> self;
  self.make();
  EXPECT_FALSE(self.copyable());
  std::thread([&] {
    NodeArena arena;
    Counted* node = arena.copy(image);
    fill(arena, node, 1);
    EXPECT_NE(dynamic_cast<Counted*>(static_cast<antlr4::tree::ParseTree*>(node)), nullptr);
    arena.clear();
  }).join();
  EXPECT_EQ(destroyed, 4);  // and the eager image's second node and the copy
}

}  // namespace
}  // namespace lumora::native_parser
