// The SQL-tree passes of the optimisation levels on query trees the size of a request with
// N features (N/10 layers of 10 features, each layer a CTE over the one below, with struct
// features read field by field a layer later). Run with N = 50 ... 400 to see the cost grow
// linearly with N.

#include <benchmark/benchmark.h>

#include "lumora/_engine/components/translator/trees/optimization/column_pruning.hpp"
#include "lumora/_engine/components/translator/trees/optimization/cte_flatten.hpp"
#include "lumora/_engine/components/translator/trees/optimization/cte_unique_names.hpp"
#include "lumora/_engine/components/translator/trees/optimization/fold_struct_fields.hpp"
#include "lumora/_engine/components/translator/trees/optimization/fold_structs.hpp"
#include "lumora/_engine/components/translator/trees/optimization/qualify_columns.hpp"
#include "lumora/_engine/components/translator/trees/optimization/sqlg_optimize.hpp"
#include "lumora/_engine/components/translator/trees/optimization/uppercase_pass.hpp"
#include "lumora/_engine/components/translator/trees/render.hpp"
#include "sqltree/builders.hpp"

using namespace sqltree;
using lumora::sqlg::NodePtr;

namespace {

// Builds the tree directly with the node builders, without features or a context. Each CTE selects
// from the one before it, and the first from events.
NodePtr build_request(int features) {
  NodePtr q = select({});
  int layers = std::max(1, features / 10);
  NodeList outputs;
  for (int layer = 0; layer < layers; ++layer) {
    std::string name = "CTE_" + std::to_string(layer);
    std::string prev = layer == 0 ? "events" : "CTE_" + std::to_string(layer - 1);
    // ENTITY is passed up through each layer, so that the CTE above can select it from this one.
    NodeList items{alias_(column("ENTITY", prev, true), "ENTITY", false, true)};
    for (int f = 0; f < 10; ++f) {
      std::string feature = "F_" + std::to_string(layer) + "_" + std::to_string(f);
      NodePtr value;
      // Feature 0 of each layer is a struct of two fields. Only field a is read, by feature 1 of
      // the layer above; nothing in the tree reads b.
      if (f == 0) {
        NodePtr st = Node::make(Kind::Struct);
        st->put(Key::expressions,
                NodeList{binary(Kind::PropertyEQ, to_identifier("a"), column("amount", prev)),
                         binary(Kind::PropertyEQ, to_identifier("b"), column("kind", prev))});
        // Layer 0 has no struct below it, so its feature 1 falls through to the plain sum, amount
        // + 1. In layer 3 the same feature is field a of F_2_0.
        value = st;
      } else if (f == 1 && layer > 0) {
        value =
            dot(column("F_" + std::to_string(layer - 1) + "_0", prev, true), to_identifier("a"));
      } else {
        value = binary(Kind::Add, column("amount", prev), number_literal(f));
      }
      items.push_back(alias_(value, feature, false, true));
      if (f > 0) outputs.push_back(column(feature, name, true));
    }
    // These two columns are carried along unchanged because the layer above needs them: amount for
    // its sums, struct and filter, kind for its struct. Dropping either would leave those
    // references without a source.
    items.push_back(alias_(column("amount", prev), "amount", false, false));
    items.push_back(alias_(column("kind", prev), "kind", false, false));
    NodePtr body = select(std::move(items))->from_(to_table(prev));
    body->where(binary(Kind::GT, column("amount", prev), number_literal(0)));
    q->with_(name, body, false, true);
  }
  q->select(std::move(outputs));
  q->from_(to_table("CTE_" + std::to_string(layers - 1), true));
  return q;
}

// The tree is built once, outside the timing, and the same pointer is handed to the pass in each
// iteration. The feature count is recorded as the complexity variable, against which the library
// fits the measured times.
template <class Pass>
void run(benchmark::State& state, Pass pass) {
  NodePtr tree = build_request(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(pass(tree));
  state.SetComplexityN(state.range(0));
}

// CALL is pasted into a lambda whose parameter is called t, so the expression given must refer to
// the tree by that name. PASS_BENCH(CteFlatten, ...) defines BM_CteFlatten and registers it for 5,
// 10, 20 and 40 layers, with a linear fit over the four sizes.
#define PASS_BENCH(NAME, CALL)                         \
  void BM_##NAME(benchmark::State& state) {            \
    run(state, [](const NodePtr& t) { return CALL; }); \
  }                                                    \
  BENCHMARK(BM_##NAME)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Complexity(benchmark::oN);

// Each benchmark starts from its own tree from build_request, not from the result of the pass
// listed above it, so the times do not describe the passes run in sequence.
PASS_BENCH(UniqueNames, lumora::sqlg::uniquify_cte_names(t))
PASS_BENCH(CteFlatten, lumora::sqlg::cte_flatten(t))
PASS_BENCH(Uppercase, lumora::sqlg::uppercase_pass_struct_columns(t))
PASS_BENCH(QualifyColumns, lumora::sqlg::qualify_tree_columns(t))
PASS_BENCH(FoldStructFields, lumora::sqlg::fold_struct_fields(t))
PASS_BENCH(FoldStructs, lumora::sqlg::fold_structs(t))
PASS_BENCH(ColumnPruning, lumora::sqlg::column_pruning(t))
PASS_BENCH(LibraryOptimiser, lumora::sqlg::sqlg_optimize_tree(t))
PASS_BENCH(RenderDuckDB,
           std::make_shared<std::string>(lumora::sqlg::sqlglot_expression_to_sql(*t, "duckdb")))

}  // namespace

// Defines main, so this file cannot be linked into one program with another that does the same.
BENCHMARK_MAIN();
