// The fast parser's node arena: every node it makes is destroyed exactly once, by clear() or
// by the arena's end, nodes across blocks keep their own aligned memory, and the children
// lists of destroyed nodes go to later nodes, also of the thread's next arena; nodes made as
// copies of an image are copies only where the image's bytes do not depend on where or what
// its constructor allocated.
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

// A rule context that counts its destructions and fills its children list, which the
// destructor must free (a leak shows under the sanitizers).
struct Counted : antlr4::ParserRuleContext {
  Counted(int& destroyed, std::size_t children) : destroyed_(&destroyed) {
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
        Counted* node = i < round.large
                            ? arena.make<Large>(destroyed, std::size_t{3})
                            : arena.make<Counted>(destroyed, static_cast<std::size_t>(i % 4));
        const auto at = reinterpret_cast<std::uintptr_t>(node);
        EXPECT_EQ(at % alignof(std::max_align_t), 0u);
        EXPECT_TRUE(addresses.insert(at).second);
        ++made;
      }
      arena.clear();
      EXPECT_EQ(destroyed, made);
    }
    arena.make<Counted>(destroyed, std::size_t{2});
    ++made;
    arena.make<Large>(destroyed, std::size_t{1});
    ++made;
  }
  EXPECT_EQ(destroyed, made);
}

// Each round runs on a thread of its own, whose arenas start with no lists kept.
TEST(NodeArena, HandsTheListsOfDestroyedNodesToLaterNodes) {
  std::thread([] {
    int destroyed = 0;
    NodeArena::Children list;
    {
      NodeArena arena;
      EXPECT_FALSE(arena.provide(list));
      for (int i = 0; i < 5; ++i) arena.make<Counted>(destroyed, std::size_t{3});
      arena.make<Counted>(destroyed, std::size_t{0});  // no list to keep
      arena.clear();
      EXPECT_EQ(destroyed, 6);
      std::vector<NodeArena::Children> handed(6);
      for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(arena.provide(handed[i])) << i;
        EXPECT_TRUE(handed[i].empty());
        EXPECT_GE(handed[i].capacity(), 3u);
      }
      EXPECT_FALSE(arena.provide(handed[5]));
      EXPECT_EQ(handed[5].capacity(), 0u);
      // Two lists are left with the arena's nodes when it ends.
      arena.make<Counted>(destroyed, std::size_t{1});
      arena.make<Counted>(destroyed, std::size_t{2});
    }
    EXPECT_EQ(destroyed, 8);
    NodeArena next;
    EXPECT_TRUE(next.provide(list));
    EXPECT_GE(list.capacity(), 1u);
    NodeArena::Children second;
    EXPECT_TRUE(next.provide(second));
    NodeArena::Children third;
    EXPECT_FALSE(next.provide(third));
  }).join();
}

// Nodes whose lists alone are taken back: the arena keeps as many lists as it has room for
// and frees the others (a leak shows under the sanitizers).
TEST(NodeArena, TakesBackTheListsOfNodesItDoesNotDestroy) {
  std::thread([] {
    constexpr std::size_t kNodes = 5000;  // more than the arena keeps
    NodeArena arena;
    for (std::size_t i = 0; i < kNodes; ++i) {
      auto* node = arena.make<antlr4::ParserRuleContext, NodeArena::kChildrenOnly>();
      for (int k = 0; k < 3; ++k) node->children.push_back(node);
    }
    arena.clear();
    std::size_t handed = 0;
    for (NodeArena::Children list; arena.provide(list); list = NodeArena::Children()) {
      EXPECT_TRUE(list.empty());
      EXPECT_GE(list.capacity(), 3u);
      ++handed;
    }
    EXPECT_GT(handed, 0u);
    EXPECT_LT(handed, kNodes);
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
      node->children.push_back(node);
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
    node->children.push_back(node);
    EXPECT_NE(dynamic_cast<Counted*>(static_cast<antlr4::tree::ParseTree*>(node)), nullptr);
    arena.clear();
  }).join();
  EXPECT_EQ(destroyed, 4);  // and the eager image's second node and the copy
}

}  // namespace
}  // namespace lumora::native_parser
