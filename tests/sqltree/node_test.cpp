/*
 * Checks the node tree that the SQL builders and the parser produce: how arguments are ordered and
 * replaced, who owns a node, how trees are walked, edited, copied and released. The tests build
 * trees with the builders or parse_one, change them through set, put, replace or pop, then read
 * back links, keys or rendered text. One rule runs through them: a node has at most one parent, so
 * attaching a node that already has one attaches a copy, and a held handle keeps naming the
 * original. Later tests check facts kept on every node about its subtree, which must stay true
 * when something far below it changes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"
#include "sqltree/parser.hpp"

using namespace sqltree;

namespace {

// Turns a walk into kind names in the same order, so that it can be compared with a plain list and
// a failed comparison prints readable names.
std::vector<std::string> kinds(const std::vector<NodePtr>& nodes) {
  std::vector<std::string> out;
  for (auto& n : nodes) out.emplace_back(n->kind_name());
  return out;
}

}  // namespace

TEST(sqltreeNode, ArgumentsKeepTheirCanonicalOrder) {
  // The arguments are set as limit, expressions, from_, with_, and must still come back in the
  // order in which the clauses stand in a SELECT.
  NodePtr s = Node::make(Kind::Select);
  s->set("limit", Node::make(Kind::Limit));
  s->set("expressions", NodeList{number_literal(1)});
  s->set("from_", Node::make(Kind::From));
  s->set("with_", Node::make(Kind::With));
  std::vector<std::string> keys;
  for (auto& a : s->args()) keys.push_back(a.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"with_", "expressions", "from_", "limit"}));
  // Setting a null node takes the argument away, so has() must turn false instead of reporting a
  // present but empty one.
  s->set("from_", nullptr);
  EXPECT_FALSE(s->has("from_"));
}

TEST(sqltreeNode, ParentLinksAndAttachingAnAttachedNodeCopiesIt) {
  NodePtr x = column("x");
  // x has no parent yet, so the sum takes x itself and not a copy; the next checks depend on that
  // identity.
  NodePtr sum = binary(Kind::Add, x, number_literal(1));
  EXPECT_EQ(x->parent(), sum.get());
  EXPECT_EQ(x->arg_key(), "this");
  // Using x again elsewhere does not steal it from `sum`.
  NodePtr other = binary(Kind::Mul, x, number_literal(2));
  EXPECT_EQ(x->parent(), sum.get());
  // The product holds a different node that is equal in content, so equals() must compare what the
  // subtrees say and not where they hang.
  EXPECT_NE(other->this_().get(), x.get());
  EXPECT_TRUE(other->this_()->equals(*x));
  // A node cannot become its own descendant.
  sum->set("expression", sum);
  // The argument is a copy of the sum as it stood before the change, with 1 still on its right.
  // That gives x + (x + 1) and no cycle, and the brackets come from the rendering, as no Paren
  // node was added.
  EXPECT_EQ(sum->sql(), "x + (x + 1)");
  // A child outlives its parent safely.
  NodePtr child;
  {
    // The parent's last handle goes at the end of this block while the child is still held, so the
    // release must clear the child's parent link or it would dangle.
    NodePtr parent = paren(column("y"));
    child = parent->this_();
  }
  EXPECT_EQ(child->parent(), nullptr);
  // List elements know their position.
  NodePtr arr = array({number_literal(1), number_literal(2)});
  EXPECT_EQ(arr->expressions()[1]->index(), std::optional<std::size_t>(1));
}

// `select` fills its new node's list in place: it stores what `put` of the same list stores.
TEST(sqltreeNode, SelectListIsStoredAsPutStoresIt) {
  struct Case {
    const char* name;
    // The test must own the tree that goes into `held`: if that tree were released inside the
    // lambda, the item would become parentless again and nothing would force a copy.
    std::function<NodeList(NodePtr& held)> items;  // `held` keeps a tree that one item belongs to
  };
  const std::vector<Case> cases = {
      {"fresh items",
       [](NodePtr&) {
         return NodeList{column("a"), column("b", "t")};
       }},
      {"null items dropped",
       [](NodePtr&) {
         return NodeList{nullptr, column("a"), nullptr};
       }},
      {"only nulls", [](NodePtr&) { return NodeList{nullptr}; }},
      {"empty", [](NodePtr&) { return NodeList{}; }},
      {"attached item copied",
       [](NodePtr& held) {
         NodePtr col = column("x", "q");
         // From here col belongs to the Paren, so a list that receives col has to store a copy of
         // it.
         held = paren(col);
         return NodeList{col};
       }},
      {"one item twice",
       [](NodePtr&) {
         // The first use of col can take the node itself, but the second finds it already attached
         // and must become a copy, since one node cannot stand at two positions.
         NodePtr col = column("x", "t");
         return NodeList{col, col};
       }},
  };
  for (const Case& c : cases) {
    NodePtr held_a, held_b;
    // items() runs once for each side because the nodes it returns become attached to the first
    // Select; sharing one list would make the second side store copies.
    NodePtr built = select(c.items(held_a));
    NodePtr put = Node::make(Kind::Select);
    put->put(Key::expressions, c.items(held_b));
    EXPECT_TRUE(built->equals(*put)) << c.name;
    // The argument count is compared as well, so that an empty list stored as an argument on one
    // side and left out on the other shows up.
    EXPECT_EQ(built->args().size(), put->args().size()) << c.name;
    EXPECT_EQ(built->qualifier_bits(), put->qualifier_bits()) << c.name;
    EXPECT_EQ(built->may_hold_references(), put->may_hold_references()) << c.name;
    for (const NodePtr& item : built->expressions())
      EXPECT_EQ(item->parent(), built.get()) << c.name;
    // Only the case with an attached item fills held_a. There the original must still hang under
    // its Paren, which shows that the copy was taken without moving the node.
    if (held_a) {
      EXPECT_EQ(held_a->this_()->parent(), held_a.get()) << c.name;
    }
  }
}

TEST(sqltreeNode, WalkOrders) {
  NodePtr tree = parse_one("SELECT a + 1, b FROM t WHERE c");
  // Breadth first goes level by level: Select, then its four children Add, Column b, From and
  // Where, then their children, and the three deepest identifiers last.
  EXPECT_EQ(kinds(tree->bfs()),
            (std::vector<std::string>{"Select", "Add", "Column", "From", "Where", "Column",
                                      "Literal", "Identifier", "Table", "Column", "Identifier",
                                      "Identifier", "Identifier"}));
  // Depth first gives a node before its children and finishes each branch before the next, so Add
  // is followed by everything under a + 1 before Column b appears.
  EXPECT_EQ(kinds(tree->dfs()),
            (std::vector<std::string>{"Select", "Add", "Column", "Identifier", "Literal", "Column",
                                      "Identifier", "From", "Table", "Identifier", "Where",
                                      "Column", "Identifier"}));
  std::vector<std::string> names;
  for (auto& c : tree->find_all(Kind::Column)) names.push_back(c->name());
  // Without a second argument find_all walks breadth first: b is a direct child of the Select,
  // while a and c lie one level deeper under Add and Where, hence b, a, c.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c"}));
  NodePtr lit = tree->find(Kind::Literal);
  ASSERT_TRUE(lit);
  EXPECT_EQ(lit->find_ancestor(Kind::Select).get(), tree.get());
  // The Where is in another branch of the same tree, not above the literal, so the climb to the
  // root ends with null.
  EXPECT_EQ(lit->find_ancestor(Kind::Where), nullptr);
}

// find_all gives the nodes themselves, in the order of the walks bfs() and dfs(), the root
// included when it is of a kind asked for.
TEST(sqltreeNode, FindAllFollowsTheWalkOrder) {
  struct Case {
    const char* sql;
    std::vector<Kind> kinds;
  };
  const std::vector<Case> cases = {
      {"SELECT a + 1, b FROM t WHERE c", {Kind::Column}},
      {"SELECT a + 1, b FROM t WHERE c", {Kind::Select, Kind::Identifier}},
      {"WITH x AS (SELECT a FROM t), y AS (SELECT a FROM x) SELECT * FROM y JOIN x ON y.a = x.a",
       {Kind::Table, Kind::Select}},
      {"SELECT (SELECT MAX(b) FROM (SELECT b FROM u) AS s) AS m FROM t",
       {Kind::Column, Kind::Table}},
  };
  for (const Case& c : cases) {
    NodePtr tree = parse_one(c.sql);
    for (bool breadth_first : {true, false}) {
      // Raw pointers make the comparison one of identity, so an equal copy would fail; `tree`
      // keeps the nodes alive while they are compared.
      std::vector<const Node*> expected;
      for (const NodePtr& n : breadth_first ? tree->bfs() : tree->dfs()) {
        if (std::find(c.kinds.begin(), c.kinds.end(), n->kind()) != c.kinds.end())
          expected.push_back(n.get());
      }
      std::vector<const Node*> found;
      std::vector<NodePtr> all;
      // find_all is called with a braced list, whose length is fixed in the source, so one and two
      // kinds need separate calls. A case with three kinds would have its third ignored here and
      // needs a branch of its own.
      if (c.kinds.size() == 1) {
        all = tree->find_all({c.kinds[0]}, breadth_first);
      } else {
        all = tree->find_all({c.kinds[0], c.kinds[1]}, breadth_first);
      }
      for (const NodePtr& n : all) found.push_back(n.get());
      // If the filter matched nothing, two empty lists would compare equal and the case would
      // prove nothing.
      EXPECT_FALSE(expected.empty()) << c.sql;
      EXPECT_EQ(found, expected) << c.sql
                                 << (breadth_first ? " (breadth first)" : " (depth first)");
    }
  }
}

TEST(sqltreeNode, ReplacePopAndCopy) {
  NodePtr tree = parse_one("SELECT a, b FROM t");
  // The copy is taken before any edit and read after them, to show that it shares no node with the
  // tree being changed.
  NodePtr copy = tree->copy();
  NodePtr a = tree->expressions()[0];
  // replace returns the node that now stands in the tree, while `a` stays valid through its own
  // handle but is detached.
  NodePtr fresh = a->replace(alias_(column("z"), "a"));
  EXPECT_EQ(fresh->parent(), tree.get());
  EXPECT_EQ(a->parent(), nullptr);
  EXPECT_EQ(tree->sql(), "SELECT z AS a, b FROM t");
  // The replacement kept position 0, so index 1 is still b; popping it must also close the gap in
  // the list.
  tree->expressions()[1]->pop();
  EXPECT_EQ(tree->sql(), "SELECT z AS a FROM t");
  EXPECT_EQ(copy->sql(), "SELECT a, b FROM t");
  // Wrapping a node in place: the wrapper takes a copy, replace puts it where the node was.
  NodePtr where = parse_one("SELECT 1 FROM t WHERE x OR y");
  NodePtr cond = where->get("where")->this_();
  // cond is attached, so paren(cond) wraps a copy. If it took cond itself, the wrapper would
  // contain the very node it is about to replace.
  cond->replace(paren(cond));
  EXPECT_EQ(where->sql(), "SELECT 1 FROM t WHERE (x OR y)");
}

TEST(sqltreeNode, Transform) {
  NodePtr tree = parse_one("SELECT a + b FROM t WHERE a > 1");
  NodePtr out = tree->transform([](const NodePtr& n) -> NodePtr {
    // The new column is called "renamed", so it does not match this test again, even if the
    // callback were to see it.
    if (n->is(Kind::Column) && n->name() == "a") return column("renamed", "s");
    return n;
  });
  EXPECT_EQ(out->sql(), "SELECT s.renamed + b FROM t WHERE s.renamed > 1");
  // transform leaves the tree it is called on as it was, which lets the next call start from the
  // same text.
  EXPECT_EQ(tree->sql(), "SELECT a + b FROM t WHERE a > 1");
  // Returning null drops the node with all that is below it, so the whole WHERE clause goes,
  // condition included.
  NodePtr dropped =
      tree->transform([](const NodePtr& n) -> NodePtr { return n->is(Kind::Where) ? nullptr : n; });
  EXPECT_EQ(dropped->sql(), "SELECT a + b FROM t");
}

TEST(sqltreeNode, Placeholders) {
  NodePtr snippet = parse_one("CAST(CEIL((:stop - :start) * 1E0 / :step) AS BIGINT)", "trino");
  // start has no parent, so a plain attach would take the node itself; the later check on its
  // parent shows that the filling copies it even so.
  NodePtr start = column("s");
  NodePtr filled = replace_placeholders(
      snippet, {{"start", start}, {"stop", number_literal(10)}, {"step", number_literal(2)}});
  EXPECT_EQ(filled->sql("trino"), "CAST(CEIL((10 - s) * 1E0 / 2) AS BIGINT)");
  // The snippet keeps its placeholders and can be filled again with other values.
  EXPECT_EQ(snippet->sql("trino"), "CAST(CEIL((:stop - :start) * 1E0 / :step) AS BIGINT)");
  EXPECT_EQ(start->parent(), nullptr);  // the replacement was copied
  // Unnamed placeholders take the nodes of the third argument in the order in which they stand in
  // the text.
  NodePtr positional =
      replace_placeholders(parse_one("? + ?"), {}, {number_literal(1), number_literal(2)});
  EXPECT_EQ(positional->sql(), "1 + 2");
}

TEST(sqltreeNode, FuncByName) {
  struct Case {
    const char* name;
    std::size_t args;
    const char* kind;
  };
  const Case cases[] = {
      {"COALESCE", 3, "Coalesce"},
      {"coalesce", 1, "Coalesce"},
      {"ARRAY_SIZE", 1, "ArraySize"},
      {"CARDINALITY", 1, "ArraySize"},
      {"my_udf", 2, "Anonymous"},
      {"ROW", 2, "Anonymous"},
      {"SUM", 1, "Sum"},
      {"SUM", 2, "Anonymous"},
      {"REGEXP_EXTRACT", 3, "RegexpExtract"},
      {"STRUCT_PACK", 1, "Struct"},
  };
  // The kind depends on the name, in either case of letters, and on the number of arguments: SUM
  // with one argument is a Sum, but with two it stays an Anonymous call.
  for (const auto& c : cases) {
    NodeList args;
    for (std::size_t i = 0; i < c.args; ++i)
      args.push_back(number_literal(static_cast<std::int64_t>(i)));
    EXPECT_EQ(func(c.name, args)->kind_name(), c.kind) << c.name;
  }
  NodePtr anon = func("my_udf", {number_literal(1), number_literal(2), number_literal(3)});
  // An Anonymous call keeps its name as text under "this" and all of its arguments in the list,
  // unlike the known functions below.
  EXPECT_EQ(anon->text("this"), "my_udf");
  EXPECT_EQ(anon->expressions().size(), 3u);
  // A known function spreads its arguments over named places: the first goes to "this" and the
  // other two to the list, so code that reads only the list misses a.
  NodePtr coalesce = func("COALESCE", {column("a"), column("b"), column("c")});
  EXPECT_EQ(coalesce->this_()->name(), "a");
  EXPECT_EQ(coalesce->expressions().size(), 2u);
  NodePtr extract = func("REGEXP_EXTRACT", {column("s"), string_literal("p"), number_literal(1)});
  EXPECT_EQ(extract->get("group")->name(), "1");
}

TEST(sqltreeNode, BuildersAndNames) {
  // Null operands are skipped, so optional conditions can be passed without a check; the OR gets
  // brackets because it binds more loosely than AND.
  EXPECT_EQ(and_({column("a"), nullptr, or_({column("b"), column("c")})})->sql(), "a AND (b OR c)");
  EXPECT_EQ(and_({column("a")})->sql(), "a");
  // With no operands there is no condition at all, and the result is a null handle that callers
  // must test before use.
  EXPECT_EQ(and_({}), nullptr);
  EXPECT_EQ(not_(or_({column("a"), column("b")}))->sql(), "NOT (a OR b)");
  NodePtr q = select({column("a"), alias_(column("b"), "bee"), number_literal(1)})->from_("db.t");
  EXPECT_EQ(q->named_selects(), (std::vector<std::string>{"a", "bee", "1"}));
  EXPECT_EQ(q->sql(), "SELECT a, b AS bee, 1 FROM db.t");
  // A second where() does not replace the first condition but joins it with AND.
  q->where(column("x"))->where(column("y"));
  EXPECT_EQ(q->sql(), "SELECT a, b AS bee, 1 FROM db.t WHERE x AND y");
  q->with_("c1", select({number_literal(1)}));
  ASSERT_EQ(q->ctes().size(), 1u);
  EXPECT_EQ(q->ctes()[0]->alias(), "c1");
  EXPECT_EQ(column("x", "t")->alias_or_name(), "x");
  EXPECT_EQ(q->subquery("sq")->alias(), "sq");
  EXPECT_EQ(var("DAY")->sql(), "DAY");
  // The double nearest to 0.1 is not exactly 0.1, so this fails if the literal is written with all
  // 17 digits, as 0.10000000000000001.
  EXPECT_EQ(number_literal(0.1)->sql(), "0.1");
  EXPECT_EQ(number_literal(-2.5)->sql(), "-2.5");
}

TEST(sqltreeNode, KeysAndNamesAreTheSameArguments) {
  EXPECT_EQ(Key::this_.name(), "this");
  // The underscore keeps the C++ name clear of a keyword and is not part of the text here, whereas
  // the keys "with_" and "from_" do carry it.
  EXPECT_EQ(Key::using_.name(), "using");
  EXPECT_EQ(Key::intern("expressions"), Key::expressions);
  EXPECT_EQ(Key::find("this"), std::optional<Key>(Key::this_));
  // Reading a name never seen does not make it a key; storing one does.
  EXPECT_FALSE(Key::find("sqltree_test_reader_only").has_value());
  // Asking a node for an unknown name must not register it, or reads with arbitrary names would
  // grow the key table. The checks before and after it hold only while nothing else in the process
  // stores this name.
  EXPECT_FALSE(column("x")->has("sqltree_test_reader_only"));
  EXPECT_FALSE(Key::find("sqltree_test_reader_only").has_value());
  NodePtr n = Node::make(Kind::Anonymous);
  n->set("sqltree_test_custom", true);
  n->set(Key::expressions, NodeList{number_literal(1)});
  n->put(Key::this_, "f");
  auto custom = Key::find("sqltree_test_custom");
  ASSERT_TRUE(custom.has_value());
  EXPECT_EQ(custom->name(), "sqltree_test_custom");
  EXPECT_TRUE(n->flag(*custom));
  EXPECT_EQ(n->text("this"), n->text(Key::this_));
  // get() reads an argument that is a single node, so it gives null for one that holds a list; the
  // next line reads the same argument with list().
  EXPECT_EQ(n->get(Key::expressions), nullptr);
  EXPECT_EQ(n->list("expressions").size(), 1u);
  // Canonical arguments first, in their order; names the kind does not know last, as they came.
  std::vector<std::string> keys;
  for (auto& a : n->args()) keys.push_back(a.key);
  // The custom argument was set first and still comes last, since the kind's own arguments go
  // before names it does not know.
  EXPECT_EQ(keys, (std::vector<std::string>{"this", "expressions", "sqltree_test_custom"}));
  EXPECT_EQ(n->args()[0].key, "this");
  // Integers and floating values are stored as what they are, never as a flag.
  n->set("sqltree_test_int", std::int64_t{7});
  // A plain int converts to bool as readily as to a 64-bit integer, so this shows that 3 is kept
  // as a number and not turned into true.
  n->set("sqltree_test_small", 3);
  n->set(Key::intern("sqltree_test_double"), 2.5);
  EXPECT_EQ(n->integer("sqltree_test_int"), std::optional<std::int64_t>(7));
  EXPECT_EQ(n->integer("sqltree_test_small"), std::optional<std::int64_t>(3));
  const ArgValue* d = n->arg("sqltree_test_double");
  ASSERT_NE(d, nullptr);
  // std::get throws if the value holds another type, so this line checks the stored type as well
  // as the number.
  EXPECT_EQ(std::get<double>(*d), 2.5);
}

TEST(sqltreeNode, ManyArgumentsKeepOrderBeyondInlineStorage) {
  // Set in reverse canonical order, more arguments than a node stores inline.
  NodePtr s = Node::make(Kind::Select);
  // set() returns the node, which lets the clause be built and filled in one expression.
  s->set(Key::offset, Node::make(Kind::Offset)->set(Key::expression, number_literal(2)));
  s->set(Key::limit, Node::make(Kind::Limit)->set(Key::expression, number_literal(1)));
  s->order_by({column("a")});
  s->qualify(column("q"));
  s->having(column("h"));
  s->group_by({column("a")});
  s->where(column("w"));
  s->join(to_table("j"), column("on_j"));
  s->from_("t");
  s->select({column("a")});
  s->with_("c", select({number_literal(1)}));
  std::vector<std::string> keys;
  for (auto& a : s->args()) keys.push_back(a.key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"with_", "expressions", "from_", "joins", "where", "group",
                                      "having", "qualify", "order", "limit", "offset"}));
  EXPECT_EQ(
      s->sql(),
      "WITH c AS (SELECT 1) SELECT a FROM t JOIN j ON on_j WHERE w GROUP BY a HAVING h QUALIFY q "
      "ORDER BY a LIMIT 1 OFFSET 2");
  // Removing and replacing keeps the rest in place.
  s->unset(Key::joins);
  s->set("where", column("w2"));
  keys.clear();
  for (auto& a : s->args()) keys.push_back(a.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"with_", "expressions", "from_", "where", "group",
                                            "having", "qualify", "order", "limit", "offset"}));
  // The new condition must point back to this Select even though the arguments around it have
  // moved.
  EXPECT_EQ(s->get(Key::where)->parent(), s.get());
  EXPECT_TRUE(s->copy()->equals(*s));
}

// Trees made on some threads and released on others (node memory is kept per thread).
TEST(sqltreeNode, TreesCrossThreads) {
  // The vector gets its full size before the threads start, so each worker writes only its own
  // element and no lock is needed.
  std::vector<NodePtr> made(8);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < made.size(); ++i) {
    // i is captured by value because the loop goes on changing it while the worker runs.
    workers.emplace_back([&made, i] {
      NodePtr q = select({star()});
      for (int c = 0; c < 50; ++c)
        q->with_(std::string("c").append(std::to_string(c)),
                 select({alias_(binary(Kind::Add, column("x"), number_literal(c)), "y")}));
      NodePtr scratch = q->copy();  // released on this thread
      made[i] = q;
    });
  }
  // Joining comes before any read of `made`: it makes each worker's writes visible here and ends
  // the threads that created the nodes.
  for (auto& w : workers) w.join();
  std::string first = made[0]->sql("duckdb");
  for (auto& q : made) EXPECT_EQ(q->sql("duckdb"), first);
  made.clear();  // released on the main thread
  // A fresh thread builds and releases a tree after the nodes of ended threads were freed
  // elsewhere, to show that allocation still works then.
  std::thread later([] { EXPECT_EQ(parse_one("SELECT 1 + 2")->sql(), "SELECT 1 + 2"); });
  later.join();
}

// Releasing a tree destroys it in a loop: a chain far deeper than the stack could hold as
// nested destructor calls goes in one release, through node and list arguments alike, and
// a node that another handle holds survives it, detached.
TEST(sqltreeNode, ReleasingADeepChainKeepsNodesHeldElsewhere) {
  constexpr int kDepth = 1'000'000;
  NodePtr kept;
  NodePtr chain = column("x");
  for (int i = 0; i < kDepth; ++i) {
    // Every third level hangs its child in a list and the others in a single argument, so the
    // release has to follow both forms in one chain.
    NodePtr up = Node::make(i % 3 == 0 ? Kind::Array : Kind::Not);
    if (up->is(Kind::Array)) {
      // The chain is moved and not copied, so each level has its parent as its only owner; an
      // extra handle would stop the release at that level.
      up->put(Key::expressions, NodeList{number_literal(i), std::move(chain)});
    } else {
      up->put(Key::this_, std::move(chain));
    }
    // The middle is i = 500000, which leaves 2 when divided by 3, so the kept node is a Not;
    // 499999 leaves 1, so its child is a Not too. The checks after the release rely on both, and
    // another depth may change them.
    if (i == kDepth / 2) kept = up;
    chain = std::move(up);
  }
  ASSERT_NE(kept->parent(), nullptr);
  // This frees the levels above the kept node and must stop there, cutting its parent link and
  // leaving the half million levels below it whole.
  chain.reset();
  EXPECT_EQ(kept->parent(), nullptr);
  EXPECT_TRUE(kept->is(Kind::Not));
  EXPECT_TRUE(kept->get_raw(Key::this_)->is(Kind::Not));
  // The lower half is just as deep, so this release needs the loop as much as the first one did.
  kept.reset();
}

// Setting an argument that is already there replaces it in its place, whatever its value's
// kind and wherever it stands: last, before the last, or outside the kind's order.
TEST(sqltreeNode, SettingAPresentArgumentReplacesIt) {
  const Key custom = Key::intern("sqltree_test_again");
  // With these arguments alias stands last, this stands before the last, and the custom key comes
  // after the kind's own.
  for (Key key : {Key::alias, Key::this_, custom}) {
    NodePtr n = Node::make(Kind::Alias);
    n->put(Key::this_, column("x"));
    n->put(Key::alias, to_identifier("a"));
    std::vector<std::string> expected{"this", "alias"};
    if (key == custom) {
      n->put(custom, true);
      expected.push_back("sqltree_test_again");
    }
    // The value goes from node to text to flag and back to node, so each step must drop the old
    // form and store another in the same place.
    n->put(key, to_identifier("first"));
    n->put(key, std::string("second"));
    n->put(key, false);
    n->put(key, to_identifier("third"));
    EXPECT_EQ(n->text(key), "third") << key.name();
    std::vector<std::string> keys;
    for (auto& a : n->args()) keys.push_back(a.key);
    // A put that added a second entry instead of replacing the first would show here as a repeated
    // or misplaced key.
    EXPECT_EQ(keys, expected) << key.name();
  }
}

// The record of a subtree that may hold references must be true wherever one lies below,
// however it got there: built in place, attached to a node already in a tree, qualified
// after it was attached, read by the parser or copied.
TEST(sqltreeNode, MayHoldReferencesFollowsEveryWayATreeChanges) {
  struct Case {
    const char* name;
    std::function<NodePtr()> build;  // the root whose record is read
    bool expected;
  };
  const std::vector<Case> cases = {
      {"bare column in expressions", [] { return alias_(cast(column("x"), "BIGINT"), "y"); },
       false},
      {"literal and identifier",
       [] { return binary(Kind::Add, number_literal(1), to_identifier("a")); }, false},
      {"qualified column built whole", [] { return alias_(cast(column("x", "t"), "BIGINT"), "y"); },
       true},
      {"column qualified once attached",
       [] {
         NodePtr col = column("x");
         NodePtr root = alias_(paren(cast(col, "BIGINT")), "y");
         // col itself, not a copy, lies under the cast, so this change happens three levels below
         // the root and has to be carried up to it.
         col->set(Key::table, to_identifier("t"));
         return root;
       },
       true},
      {"column given a db part as text once attached",
       [] {
         NodePtr col = column("x");
         NodePtr root = paren(paren(col));
         // Plain text adds no node, so the record must also follow a put of a string and not just
         // the attaching of subtrees.
         col->put(Key::db, std::string("d"));
         return root;
       },
       true},
      {"query put under an attached node",
       [] {
         NodePtr inner = paren(number_literal(1));
         NodePtr root = alias_(paren(inner), "y");
         // The query has no qualified column, only a star: the Select itself is what makes the
         // record true.
         inner->set(Key::this_, select({star()}));
         return root;
       },
       true},
      {"table pushed to an attached list",
       [] {
         NodePtr arr = array({number_literal(1)});
         NodePtr root = paren(arr);
         arr->append(Key::expressions, to_table("t"));
         return root;
       },
       true},
      {"parsed select item without qualifier",
       [] { return parse_one("SELECT a + 1 AS b FROM t")->selects().front()->copy(); }, false},
      {"parsed select item with qualifier",
       [] { return parse_one("SELECT t.a + 1 AS b FROM t")->selects().front()->copy(); }, true},
      {"copy of a tree whose column was qualified late",
       [] {
         NodePtr col = column("x");
         NodePtr root = paren(col);
         col->set(Key::table, to_identifier("t"));
         // The copy has to show a qualifier that reached the original only after its nodes were
         // joined.
         return paren(root)->copy();
       },
       true},
  };
  // Equality is asked for, so the false cases matter too: a record that is simply true everywhere
  // would fail them.
  for (const Case& c : cases) EXPECT_EQ(c.build()->may_hold_references(), c.expected) << c.name;
}

// The qualifier bits of every node hold the bit of each table and db part's name, as `text`
// reads it, of every column at or below it, whichever way the part or its name got there.
TEST(sqltreeNode, QualifierBitsFollowEveryChangeOfAColumnsParts) {
  struct Case {
    const char* name;
    std::function<NodePtr()> build;
  };
  const std::vector<Case> cases = {
      {"qualified column built whole",
       [] { return alias_(cast(column("x", "t"), "BIGINT"), "y"); }},
      {"qualified once attached",
       [] {
         NodePtr col = column("x");
         NodePtr root = paren(paren(col));
         col->set(Key::table, to_identifier("t"));
         return root;
       }},
      {"db part as text, then another text in its place",
       [] {
         NodePtr col = column("x", "t");
         NodePtr root = paren(paren(col));
         col->put(Key::db, std::string("d"));
         // The second text replaces the first, so the bit for "e" must reach the root although the
         // column already had a db part.
         col->put(Key::db, std::string("e"));
         return root;
       }},
      {"table part's identifier renamed once attached",
       [] {
         NodePtr col = column("x", "t");
         NodePtr root = paren(paren(col));
         // The change is made on the identifier, not on the column, so the column and everything
         // above it must hear of a change one level below.
         col->get(Key::table)->put(Key::this_, std::string("renamed"));
         return root;
       }},
      {"table part's identifier renamed through set",
       [] {
         NodePtr col = column("x", "t");
         NodePtr root = binary(Kind::Add, paren(col), number_literal(1));
         col->get(Key::table)->set(Key::this_, std::string("other_name"));
         return root;
       }},
      {"table part's identifier loses its text",
       [] {
         NodePtr col = column("x", "t");
         NodePtr root = paren(col);
         // The table part stays present without its text, so the check still runs, using whatever
         // text() gives for such a part.
         col->get(Key::table)->unset(Key::this_);
         return root;
       }},
      {"table part's identifier over a node renamed below",
       [] {
         NodePtr inner = to_identifier("t");
         NodePtr col = column("x", "u");
         NodePtr root = paren(col);
         col->get(Key::table)->set(Key::this_, inner);
         // text() reads through nested nodes, so a rename two levels below the column changes the
         // name of its table part and must update the bits as well.
         col->get(Key::table)->get(Key::this_)->set(Key::this_, std::string("deep"));
         return root;
       }},
      {"table part replaced in place",
       [] {
         NodePtr col = column("x", "t");
         NodePtr root = paren(paren(col));
         col->get(Key::table)->replace(to_identifier("v"));
         return root;
       }},
      {"table part of another kind", [] { return paren(column(to_identifier("x"), star())); }},
      {"renamed in place, then noted",
       [] {
         NodePtr col = column("x", "t");
         NodePtr root = paren(paren(col));
         NodePtr id = col->get(Key::table);
         *const_cast<std::string*>(id->string_arg(Key::this_)) = "in_place";
         // Writing straight into the stored string bypasses put, so nothing updates the bits by
         // itself. This call must follow the write and names the part whose text changed.
         col->note_text_changed(Key::table);
         return root;
       }},
      {"copy of a tree renamed once attached",
       [] {
         NodePtr col = column("x", "t");
         NodePtr root = paren(col);
         col->get(Key::table)->put(Key::this_, std::string("renamed"));
         return paren(root)->copy();
       }},
      {"parsed", [] { return parse_one("SELECT s.f + a.b.c AS x, u.v FROM t WHERE w.z > 1"); }},
  };
  for (const Case& c : cases) {
    const NodePtr root = c.build();
    // Records that at least one table or db part was examined; without it, a case whose columns
    // had none would pass unchecked.
    bool columns = false;
    for (const NodePtr& n : root->dfs()) {
      if (!n->is(Kind::Column)) continue;
      for (const Key part : {Key::table, Key::db}) {
        if (!n->has(part)) continue;
        columns = true;
        // The bits fit in 16, so different names can share one. A set bit means that the name may
        // lie below, while a clear one means that it does not.
        const std::uint16_t bit = Node::qualifier_bit(n->text(part));
        // The climb starts at the column and ends at the root. It tests only that the bit is
        // present, so bits left over from an earlier name are allowed.
        for (const Node* up = n.get(); up; up = up->parent())
          EXPECT_EQ(up->qualifier_bits() & bit, bit)
              << c.name << ": " << n->text(part) << " at " << up->kind_name();
      }
    }
    EXPECT_TRUE(columns) << c.name;
  }
}

// A data type node's type is the name table's answer for its name, however often and in
// whatever order names are asked for: the short names (at most 8 bytes) that are
// remembered per thread among them, names that differ only in length or case, names that
// share a remembered slot, an empty name and longer ones.
TEST(sqltreeNode, DataTypeKindFollowsTheNameOnEveryAsking) {
  const std::vector<std::string> names = {
      "INT",       "INT1",        "INT128",  "INTE",     "int",     "BIGINT", "UBIGINT", "TEXT",
      "DATE",      "DATETIME",    "DOUBLE",  "DECIMAL",  "BOOLEAN", "",       "X",       "MYTYPE",
      "TIMESTAMP", "TIMESTAMPTZ", "VARCHAR", "VARCHAR2", "STRUCT",  "MAP",    "ARRAY",   "NULL"};
  for (int round = 0; round < 3; ++round) {
    // Round 2 visits the even indexes and then the odd ones: with 24 names, i = 11 gives 22, i =
    // 12 gives 0 + 1 and i = 23 gives 22 + 1. Each name comes up once only while the count is
    // even, so names should be added in pairs.
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Forward, then backward, then every other name first.
      const std::string& name = round == 1 ? names[names.size() - 1 - i]
                                : round == 2
                                    ? names[(2 * i) % names.size() + (2 * i >= names.size())]
                                    : names[i];
      // A new node for every question means that a repeated answer can come only from the name,
      // not from something kept on the node.
      NodePtr t = Node::make(Kind::DataType);
      t->put(Key::this_, std::string(name));
      // A name that the table does not know must give USERDEFINED, and it must do so again when a
      // remembered answer is used.
      EXPECT_EQ(DataType::type_of(*t), type_from_name(name).value_or(Type::USERDEFINED))
          << '"' << name << "\" in round " << round;
    }
  }
}
