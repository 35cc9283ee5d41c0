/*
 * Checks how the names of a snapshot are split into seeds, direct, indirect and unused tiers by
 * two kinds of upstream walk, one along structural edges and one along literal edges as well. A
 * small edge-table helper answers both walks and logs each call, so the tests pin which walks run
 * and in what order, besides the tiers. Partitions are computed with a walk per seed or with one
 * walk for all seeds, and are also built directly from tier sets to test refusals, queries and the
 * scoped view.
 */
#include <gtest/gtest.h>

#include <map>

#include "lumora/_engine/components/translator/model/closure.hpp"
#include "pycompat/errors.hpp"

using namespace lumora::translator;
using Names = std::vector<std::string>;

namespace {

// Upstream walks over fixed edge tables, counting their calls.
struct Walks {
  // The order of these fields matters: the tier cases fill the struct by position, with an empty
  // call log last.
  std::map<std::string, Names> structural, literal;
  std::vector<std::string> calls;

  // A depth-first walk that marks a name as seen before stacking it, so cycles end. The start is
  // not marked, so it is left out of the result unless an edge leads back to it: with a to b and b
  // to a, walking from a gives b, a.
  Names walk(const std::string& start, bool follow_literals) {
    calls.push_back((follow_literals ? "full:" : "structural:") + start);
    NameSet seen;
    Names stack{start}, out;
    while (!stack.empty()) {
      const std::string n = stack.back();
      stack.pop_back();
      auto push = [&](const std::map<std::string, Names>& edges) {
        if (auto it = edges.find(n); it != edges.end()) {
          for (const auto& d : it->second) {
            if (seen.insert(d).second) {
              out.push_back(d);
              stack.push_back(d);
            }
          }
        }
      };
      push(structural);
      // Literal edges are followed at every node, and structural edges below them too. That is how
      // s2 reaches w: a literal edge to v, then a structural one to w.
      if (follow_literals) push(literal);
    }
    return out;
  }
  ClosurePartition compute(const Names& all, const Names& seeds) {
    return compute_closure_partition(
        all, seeds, [this](const std::string& s) { return walk(s, false); },
        [this](const std::string& s) { return walk(s, true); });
  }
};

}  // namespace

TEST(ClosurePartition, Tiers) {
  struct Case {
    const char* label;
    Names all, seeds;
    std::map<std::string, Names> structural, literal;
    TierNames seeds_tier, direct, indirect, unused;
    Names calls;
  };
  // In the last case the structural walks find only x, from s1. The full walk from s2 finds x, v
  // and w; x is already direct, so v and w become indirect and u is unused. The call lists show
  // that structural walks for all seeds come before the full ones, that a repeated seed is walked
  // once, and that a seed outside the snapshot is not walked.
  const std::vector<Case> cases = {
      {"no seeds", {"a", "b"}, {}, {{"a", {"b"}}}, {}, {}, {}, {}, {"a", "b"}, {}},
      {"empty snapshot", {}, {"a"}, {}, {}, {}, {}, {}, {}, {}},
      {"seed outside the snapshot, walked name outside dropped",
       {"a", "b"},
       {"zz", "a", "a"},
       {{"a", {"q", "b"}}},
       {},
       {"a"},
       {"b"},
       {},
       {},
       {"structural:a", "full:a"}},
      {"seed depending on a seed stays a seed",
       {"a", "b", "c"},
       {"a", "b"},
       {{"a", {"b", "c"}}},
       {},
       {"a", "b"},
       {"c"},
       {},
       {},
       {"structural:a", "structural:b", "full:a", "full:b"}},
      {"structural beats literal; a literal anywhere on the chain makes it indirect",
       {"s1", "s2", "x", "v", "w", "u"},
       {"s1", "s2"},
       {{"s1", {"x"}}, {"v", {"w"}}},
       {{"s2", {"x", "v"}}},
       {"s1", "s2"},
       {"x"},
       {"v", "w"},
       {"u"},
       {"structural:s1", "structural:s2", "full:s1", "full:s2"}},
  };
  for (const auto& c : cases) {
    // A new helper for each case, so the call log starts empty.
    Walks w{c.structural, c.literal, {}};
    const ClosurePartition p = w.compute(c.all, c.seeds);
    EXPECT_EQ(p.seeds(), c.seeds_tier) << c.label;
    EXPECT_EQ(p.direct_deps(), c.direct) << c.label;
    EXPECT_EQ(p.indirect_deps(), c.indirect) << c.label;
    EXPECT_EQ(p.unused(), c.unused) << c.label;
    EXPECT_EQ(w.calls, c.calls) << c.label;
    // Together the tiers cover exactly the snapshot: the outside names zz and q are not added, and
    // no listed name is lost.
    EXPECT_EQ(p.all_names(), NameSet(c.all.begin(), c.all.end())) << c.label;
  }
}

TEST(ClosurePartition, WalkErrorPassesThrough) {
  EXPECT_THROW(compute_closure_partition(
                   {"a"}, {"a"}, [](const std::string&) -> Names { throw pycompat::KeyError("x"); },
                   [](const std::string&) { return Names{}; }),
               pycompat::KeyError);
}

TEST(ClosurePartition, OverlapIsRefusedWithTheOverlappingPairs) {
  // Returns the error's text, or an empty string if the tiers were accepted, so a missing refusal
  // fails the comparison.
  auto message = [](TierNames s, TierNames d, TierNames i, TierNames u) {
    try {
      ClosurePartition p(std::move(s), std::move(d), std::move(i), std::move(u));
    } catch (const pycompat::ValueError& e) {
      return e.message();
    }
    return std::string();
  };
  EXPECT_EQ(message({"a"}, {}, {}, {"a"}),
            "ClosurePartition tiers overlap: {'seeds&unused': frozenset({'a'})}");
  // Only pairs that overlap are named, in tier order. "a" is in three tiers and so appears in
  // three pairs, while "b" appears in just one.
  EXPECT_EQ(message({"a", "b"}, {"a"}, {}, {"a", "b"}),
            "ClosurePartition tiers overlap: {'seeds&direct': frozenset({'a'}), 'seeds&unused': "
            "frozenset({'a', 'b'}), 'direct&unused': frozenset({'a'})}");
}

TEST(ClosurePartition, QueriesAndScopedView) {
  const ClosurePartition p({"s"}, {"d"}, {"i"}, {"u"});
  EXPECT_EQ(p.structural_closure(), (NameSet{"d", "s"}));
  EXPECT_EQ(p.full_closure(), (NameSet{"d", "i", "s"}));
  EXPECT_TRUE(p.is_unused("u"));
  // A name in no tier is not unused; the scoped view below answers differently for names it was
  // told to leave out.
  EXPECT_FALSE(p.is_unused("nowhere"));
  EXPECT_EQ(p, ClosurePartition({"s"}, {"d"}, {"i"}, {"u"}));
  EXPECT_EQ(p.hash(), ClosurePartition({"s"}, {"d"}, {"i"}, {"u"}).hash());
  // Both sides have the same full closure, d, i and s, but equality looks at the tiers, and d has
  // moved from direct to indirect.
  EXPECT_NE(p, ClosurePartition({"s"}, {}, {"d", "i"}, {"u"}));

  const ScopedPartition same(p);
  EXPECT_EQ(same.structural_closure(), p.structural_closure());
  EXPECT_EQ(same.full_closure(), p.full_closure());
  // The second argument lists names to leave out. Removing s and i leaves d in both closures, and
  // each name left out counts as unused, even "elsewhere", which the base doesn't know. The base
  // partition itself stays unchanged.
  const ScopedPartition scoped(p, {"s", "i", "elsewhere"});
  EXPECT_EQ(scoped.structural_closure(), NameSet{"d"});
  EXPECT_EQ(scoped.full_closure(), NameSet{"d"});
  EXPECT_TRUE(scoped.is_unused("s"));
  EXPECT_TRUE(scoped.is_unused("elsewhere"));
  EXPECT_TRUE(scoped.is_unused("u"));
  EXPECT_FALSE(scoped.is_unused("d"));
  EXPECT_EQ(scoped.base(), p);
}

// The one-walk form gives the partition of the per-seed form with one walk per tier for all
// seeds (a walk per seed costs the seeds times the graph).
TEST(ClosurePartition, OneWalkForAllSeedsGivesTheSamePartition) {
  Walks w;
  // Structural edges reach b and c from the seeds; literal ones add e (through c) and f (from d).
  // So b and c are direct, e and f indirect, and g is unused.
  w.structural = {{"a", {"b"}}, {"b", {"c"}}, {"d", {"c"}}};
  w.literal = {{"c", {"e"}}, {"d", {"f"}}};
  const Names all{"a", "b", "c", "d", "e", "f", "g"};
  const Names seeds{"a", "d", "a", "zz"};
  const ClosurePartition per_seed = w.compute(all, seeds);
  Names calls;
  auto union_walk = [&](bool full) {
    // `full` is captured by copy because the returned lambda outlives the call that made it; a
    // reference to the parameter would dangle.
    return [&, full](const Names& from) {
      calls.push_back((full ? "full:" : "structural:") + std::to_string(from.size()));
      Names out;
      for (const std::string& s : from) {
        // The joined result may repeat names, such as c, which both a and d reach, so the
        // partition must cope with duplicates.
        for (std::string& n : w.walk(s, full)) out.push_back(std::move(n));
      }
      return out;
    };
  };
  const ClosurePartition one =
      compute_closure_partition_in_one_walk(all, seeds, union_walk(false), union_walk(true));
  EXPECT_EQ(one.seeds(), per_seed.seeds());
  EXPECT_EQ(one.direct_deps(), per_seed.direct_deps());
  EXPECT_EQ(one.indirect_deps(), per_seed.indirect_deps());
  EXPECT_EQ(one.unused(), per_seed.unused());
  // Of the seeds a, d, a and zz, two reach the walks: the repeated a and the unknown zz are
  // dropped first.
  EXPECT_EQ(calls, (Names{"structural:2", "full:2"}));
}

// A long tier listed out of order is sorted; the order a listing of the same length was
// sorted into before is tried first and must give way to the right order whenever it does
// not sort the new listing (reversed, two names swapped, other names).
TEST(ClosurePartition, LongTiersAreSortedWhateverWasListedBefore) {
  auto names = [](const char* prefix, std::size_t count) {
    Names out;
    // Numbers are not padded, so numeric order is not text order ("n10" sorts before "n2") and
    // even the plain listing needs sorting.
    for (std::size_t i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
    return out;
  };
  const Names plain = names("n", 40);
  const Names reversed(plain.rbegin(), plain.rend());
  Names swapped = reversed;
  // Same length and nearly the same listing as `reversed`: an order kept from that one would
  // misplace just these two names.
  std::swap(swapped[3], swapped[17]);
  // The cases build on each other, as each listing follows the one whose order was kept; moving
  // one changes what it tests.
  const struct Case {
    const char* label;
    Names seeds;
  } cases[] = {
      {"listed in numeric order", plain},
      {"reversed", reversed},
      {"reversed again", reversed},
      {"two names swapped", swapped},
      {"other names, same length", names("m", 40)},
      {"a longer listing", names("n", 41)},
      {"the first listing again", plain},
  };
  const auto none = [](const Names&) { return Names{}; };
  for (const Case& c : cases) {
    Names all = c.seeds;
    all.push_back("left_out");
    const ClosurePartition p = compute_closure_partition_in_one_walk(all, c.seeds, none, none);
    EXPECT_EQ(p.seeds(), TierNames(c.seeds.begin(), c.seeds.end())) << c.label;
    EXPECT_EQ(p.unused(), TierNames{"left_out"}) << c.label;
  }
}
