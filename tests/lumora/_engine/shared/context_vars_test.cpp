/*
 * Tests the state that belongs to one request: scoped overrides, reset, the output path, local
 * feature bases, warnings and the snapshot taken for exceptions. The fixture installs its own
 * RequestContext around each test, so the free functions and the direct accesses to context_ meet
 * in the same object. Pushing and popping names changes the output path, and that path decides
 * where warnings land and which base a lookup finds. The last test uses no fixture and runs two
 * threads at once to check that their state stays apart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

using namespace lumora::shared;
using pycompat::Value;

namespace {

// Opaque handles for state whose types belong to other modules: only their identity
// matters here, so they point at objects the test owns.
template <class T>
std::shared_ptr<T> handle(std::shared_ptr<int> owner) {
  // The aliasing constructor shares the owner's reference count but stores a pointer of another
  // type. The result may be compared, copied and released, but never dereferenced, since no T
  // lives there.
  return std::shared_ptr<T>(owner, reinterpret_cast<T*>(owner.get()));
}

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override { scope_ = std::make_unique<RequestContextScope>(context_); }
  // Ends the scope while context_ is still alive, before the fixture's members are destroyed.
  void TearDown() override { scope_.reset(); }
  RequestContext context_;
  std::unique_ptr<RequestContextScope> scope_;
};

}  // namespace

// Each scope puts back what was set before it, not a default: leaving inner gives a again, and
// only leaving outer gives null.
TEST_F(ContextTest, ScopesNestAndRestore) {
  auto a = handle<lumora::registry::RegistryStore>(std::make_shared<int>(0));
  auto b = handle<lumora::registry::RegistryStore>(std::make_shared<int>(0));
  EXPECT_EQ(get_registry_store(), nullptr);
  {
    RegistryStoreScope outer(a);
    EXPECT_EQ(get_registry_store(), a);
    {
      RegistryStoreScope inner(b);
      EXPECT_EQ(get_registry_store(), b);
    }
    EXPECT_EQ(get_registry_store(), a);
  }
  EXPECT_EQ(get_registry_store(), nullptr);

  // Unwinding destroys skip before the handler runs, so the flag is restored on a throw as well.
  try {
    SkipFunctionAvailability skip;
    EXPECT_TRUE(get_skip_function_availability());
    throw std::runtime_error("body failed");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "body failed");
  }
  EXPECT_FALSE(get_skip_function_availability());
}

// Sets one value of each sort, resets, then checks both halves of the contract: what is cleared
// and what must survive.
TEST_F(ContextTest, ResetDoesExactlyItsSteps) {
  auto store = handle<lumora::registry::RegistryStore>(std::make_shared<int>(0));
  RegistryStoreScope scope(store);
  auto graph = std::make_shared<lumora::translator::FeatureGraph>();
  set_feature_graph_parsed(graph);
  context_.debug_mode = true;
  context_.debug_level = "trace";
  context_.non_strict_mode = true;
  context_.user_context = IdentityCtx{"u", "p", {}};
  context_.extend_compile_depth = 2;
  context_.jinja_trace_seq = 7;
  set_output_data_stack("r");
  context_.duckdb_connection = handle<lumora::db::DuckDB>(std::make_shared<int>(1));
  // Watches the connection without owning it. The context holds the sole owner, so expired() below
  // proves that the reset let it go.
  std::weak_ptr<lumora::db::DuckDB> connection = context_.duckdb_connection;

  reset_context_vars();

  EXPECT_EQ(context_.debug_level, "debug");
  EXPECT_FALSE(context_.debug_mode);
  EXPECT_FALSE(context_.non_strict_mode);
  // After a reset the output is an empty dict and the stack an empty vector, not none and null.
  EXPECT_TRUE(context_.output_data.is_dict() && context_.output_data.as_dict().empty());
  ASSERT_NE(get_output_data_stack(), nullptr);
  EXPECT_TRUE(get_output_data_stack()->empty());
  EXPECT_FALSE(context_.user_context.has_value());
  EXPECT_TRUE(connection.expired());
  EXPECT_EQ(context_.duckdb_connection, nullptr);
  // Left alone: graphs, store, EXTEND depth, template counter.
  EXPECT_EQ(get_feature_graph_parsed(), graph);
  EXPECT_EQ(get_registry_store(), store);
  EXPECT_EQ(context_.extend_compile_depth, 2);
  EXPECT_EQ(context_.jinja_trace_seq, 7);
  reset_context_vars();  // nothing to close the second time

  // The reset cleared the user context, so asking for a required identity must throw, with a
  // "stack" entry in the exception's extensions.
  try {
    get_current_identity_required();
    FAIL();
  } catch (const ApplicationException& e) {
    EXPECT_EQ(e.code(), "UNAUTHORIZED");
    EXPECT_EQ(e.message(), "User context is required but not set");
    EXPECT_NE(e.extensions().as_dict().find("stack"), nullptr);
  }
}

TEST_F(ContextTest, ReferencePath) {
  EXPECT_EQ(get_current_reference(), "");
  EXPECT_EQ(get_current_reference("x"), "x");
  set_output_data_stack("a");
  // Holds the path as it was at "a", to show that the next push builds a new vector instead of
  // changing this one.
  OutputDataStack before = get_output_data_stack();
  set_output_data_stack("b");
  EXPECT_EQ(get_current_reference(), "a.b");
  EXPECT_EQ(get_current_reference("x"), "a.b.x");
  // An empty name is not the same as no name: it still adds its dot.
  EXPECT_EQ(get_current_reference(""), "a.b.");
  EXPECT_EQ(get_output_data_stack()->size(), 2u);
  EXPECT_EQ(*before, std::vector<std::string>{"a"});  // a handed-out stack never changes
  pop_output_data_stack();
  EXPECT_EQ(*get_output_data_stack(), std::vector<std::string>{"a"});
  pop_output_data_stack();
  // Two names were pushed, so this third pop meets an empty stack and must do nothing.
  pop_output_data_stack();
  EXPECT_TRUE(get_output_data_stack()->empty());
}

// A base is stored under the path current at the time, here "a" and then "a.b". A lookup starts at
// the current path and drops segments from the end until it meets a base.
TEST_F(ContextTest, CanonicalBasesFindTheNearestAncestor) {
  auto base_a = handle<lumora::datamodel::LocalFeatures>(std::make_shared<int>(1));
  auto base_ab = handle<lumora::datamodel::LocalFeatures>(std::make_shared<int>(2));
  EXPECT_EQ(find_local_features_base(), nullptr);
  set_output_data_stack("a");
  set_local_features_base(base_a);
  set_output_data_stack("b");
  set_local_features_base(base_ab);
  set_output_data_stack("c");
  EXPECT_EQ(find_local_features_base(), base_ab);  // a.b.c -> a.b
  context_.output_data_stack =
      std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a", "c"});
  EXPECT_EQ(find_local_features_base(), base_a);  // a.c -> a
  context_.output_data_stack =
      std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"b"});
  // Paths match from the root, so "b" alone does not find the base of "a.b".
  EXPECT_EQ(find_local_features_base(), nullptr);
  // A name that holds "." splits into segments for the lookup.
  context_.output_data_stack =
      std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a.b.z"});
  // "a.b.z" is read as a, b, z, and its nearest ancestor with a base is "a.b".
  EXPECT_EQ(find_local_features_base(), base_ab);
  // A parent never finds a child's base.
  context_.local_features_bases = std::make_shared<LocalFeaturesBases>();
  context_.output_data_stack =
      std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a", "b"});
  set_local_features_base(base_ab);
  context_.output_data_stack =
      std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a"});
  EXPECT_EQ(find_local_features_base(), nullptr);
}

TEST_F(ContextTest, WarningsAppendInOrderForTheResponse) {
  reset_context_vars();
  set_output_data_stack("req");
  add_output_warning(Value::dict({{"code", "W-1"}, {"message", "first"}}));
  add_output_warning(Value::dict({{"code", "W-2"}, {"message", "second"}}));
  // With one name on the stack, warnings go to "default", where the client response is built from.
  const Value* warnings = get_output_data().as_dict().find("default")->as_dict().find("warnings");
  ASSERT_NE(warnings, nullptr);
  ASSERT_EQ(warnings->as_list().size(), 2u);
  EXPECT_EQ(warnings->as_list()[1].as_dict().find("code")->as_str(), "W-2");
  // In a nested compilation they go to the namespace of the path.
  set_output_data_stack("inner");
  add_output_warning(Value::dict({{"code", "W-3"}, {"message", "nested"}}));
  EXPECT_NE(get_output_data().as_dict().find("req.inner"), nullptr);
  // Something other than a list under "warnings" is refused.
  get_output_data().as_dict().find("req.inner")->as_dict().set(Value("warnings"), Value("oops"));
  try {
    add_output_warning(Value::dict({{"code", "W-4"}}));
    FAIL();
  } catch (const ApplicationException& e) {
    EXPECT_EQ(e.code(), "OUTPUT-NOT-A-LIST");
    EXPECT_EQ(e.message(), "Output warnings in namespace req.inner is not a list");
  }
}

TEST_F(ContextTest, SnapshotAndComputationTokens) {
  Value snapshot = capture_exception_trace();
  // Without a graph the snapshot has no "feature_graph_context" key at all.
  EXPECT_EQ(snapshot.repr(), "{'stack': [], 'segment_sizes': {}}");
  context_.output_data_stack =
      std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"r", "n"});
  context_.output_data = Value::dict({{"r", Value::dict({{"a", 1}, {"b", 2}, {"c", 3}})},
                                      {"a.b", Value::dict({{"x", 1}})},
                                      {"default", Value::dict({{"q", 1}, {"w", 2}})},
                                      {"metadata", Value::dict({{"artifacts", Value::dict()}})}});
  // Sizes are listed for each prefix of the path: "r" holds 3 entries, and "r.n" counts 0 because
  // it has no namespace. Namespaces off the path, such as "a.b", are left out.
  EXPECT_EQ(capture_exception_trace().repr(),
            "{'stack': ['r', 'n'], 'segment_sizes': {'r': 3, 'r.n': 0}}");
  // Adds up the entries of the namespaces, 3 + 1 + 2 = 6; "metadata" does not count.
  EXPECT_EQ(get_computations_tokens(), 6);
  auto graph = std::make_shared<lumora::translator::FeatureGraph>();
  graph->stage = "parsed";
  lumora::translator::FeatureNode node;
  node.name = "F";
  node.function = "ADD";
  graph->nodes.set("F", std::move(node));
  graph->final_nodes = {"F"};
  set_feature_graph_parsed(graph);
  EXPECT_EQ(capture_exception_trace().as_dict().find("feature_graph_context")->repr(),
            "{'stage': 'parsed', 'feature_count': 1, 'final_nodes': ['F']}");
}

// Two threads each run many requests: set, override and reset their state, and check
// at every step that they see only their own values.
TEST(RequestContextThreads, ThreadsNeverSeeEachOthersState) {
  // Atomic because both threads add to it; the assertion itself is made once, on the main thread.
  std::atomic<int> failures{0};
  auto worker = [&failures](const std::string& name) {
    // Each thread owns a different store, so a leak between threads shows up as a pointer
    // mismatch.
    auto store = handle<lumora::registry::RegistryStore>(std::make_shared<int>(0));
    for (int i = 0; i < 2000; ++i) {
      // Clears the warning of the round before, so that exactly one is expected below.
      reset_context_vars();
      const std::string ref = name + std::to_string(i);
      set_output_data_stack(ref);
      current_context().debug_level = name;
      // True in thread "a" and false in thread "b", so a shared flag would be wrong for one of
      // them.
      set_non_strict_mode(name == "a");
      {
        RegistryStoreScope scope(store);
        SkipFunctionAvailability skip;
        add_output_warning(Value::dict({{"code", ref}}));
        if (get_registry_store() != store || !get_skip_function_availability()) ++failures;
        // Gives the other thread a chance to run while this one's overrides are in force.
        std::this_thread::yield();
        if (get_current_reference() != ref || current_context().debug_level != name) ++failures;
      }
      const Value* w = get_output_data().as_dict().find("default")->as_dict().find("warnings");
      if (w == nullptr || w->as_list().size() != 1 ||
          w->as_list()[0].as_dict().find("code")->as_str() != ref) {
        ++failures;
      }
      // The scoped overrides must be gone by now, while the non-strict flag, set without a scope,
      // must still hold.
      if (get_registry_store() != nullptr || get_skip_function_availability() ||
          get_non_strict_mode() != (name == "a")) {
        ++failures;
      }
    }
  };
  std::thread t1(worker, "a");
  std::thread t2(worker, "b");
  // Both threads must finish before the count is read.
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
}
