// Lowering and assembling the query tree of a request with N features: N/10 layers of 10
// features, each feature an inlined sum of a feature of the layer below (read as a
// column), a literal and an interval, registered layer by layer on the tree CTE plan,
// assembled and rendered for DuckDB. The features are set up once; every iteration makes
// the context, lowers, assembles and renders.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/trees/render.hpp"
#include "lumora/_engine/components/translator/trees/stage_plan.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "sqltree/builders.hpp"

namespace {

using namespace lumora;
using pycompat::Value;

// The builder nests to the left, giving (a + b) + c. Each operand goes back through recurse, so
// this function needs no cases of its own for a literal, a column or another feature.
void load_chapter() {
  datamodel::FunctionConfig c;
  c.name = "ADD3";
  c.category = shared::FunctionCategoryEnum::MATH_ROUNDING;
  c.positions = std::vector<std::string>{"a", "b", "c"};
  c.sqlglot_builder = [](const sqlg::SqlgBuild& b) {
    return sqltree::binary(
        sqltree::Kind::Add,
        sqltree::binary(sqltree::Kind::Add, b.recurse(b.p("a")), b.recurse(b.p("b"))),
        b.recurse(b.p("c")));
  };
  datamodel::register_function(std::move(c));
}

struct Request {
  datamodel::LocalFeatures features;
  // Feature names grouped by layer. A group's position is the layer number that first_layer holds
  // for the same names, so the two must be filled together.
  std::vector<std::vector<std::string>> layers;
  std::vector<std::string> explicit_nodes;
  datamodel::OrderedMap<std::int64_t> first_layer;
};

Request make_request(int n) {
  // The static initialiser runs once per process, so repeated calls share one installation of the
  // catalogue, and it is in place before a feature that names ADD3 is made.
  static const bool installed = [] {
    datamodel::use_catalogue_modules_for_testing({{"bench.sqlg_chapter", {&load_chapter}}});
    return true;
  }();
  (void)installed;
  Request r;
  const auto bigint = datamodel::deserialize_type("BIGINT");
  const auto interval_t = datamodel::deserialize_type("INTERVAL");
  // Integer division drops the remainder: 50 and 55 both give 5 layers, and a value below 10 still
  // gives one full layer of 10 features. Only multiples of 10 yield exactly n features.
  const int layers = std::max(1, n / 10);
  for (int layer = 0; layer < layers; ++layer) {
    r.layers.emplace_back();
    for (int i = 0; i < 10; ++i) {
      const std::string name = "F_" + std::to_string(layer) + "_" + std::to_string(i);
      datamodel::Feature f;
      f.name = name;
      f.function = "ADD3";
      f.feature_type = bigint;
      // Each feature reads the one with the same index a layer down, so F_2_3 reads F_1_3, which
      // reads F_0_3, which reads events.x. The request is ten parallel chains, as deep as there
      // are layers.
      f.params.set("a", layer == 0
                            ? datamodel::Expression::Identifier("events.x")
                            : datamodel::Expression::Identifier("F_" + std::to_string(layer - 1) +
                                                                "_" + std::to_string(i)));
      f.params.set("b", datamodel::LiteralExpr(bigint, Value(i)));
      f.params.set("c", datamodel::LiteralExpr(interval_t, Value(translator::serialize_interval(
                                                               {Value(0), Value(0), Value(i)}))));
      r.features.set(name, std::move(f));
      r.layers.back().push_back(name);
      r.explicit_nodes.push_back(name);
      r.first_layer.set(name, layer);
    }
  }
  return r;
}

// Takes the layers from the bottom up, because each CTE selects from the name returned for the one
// before it. The context is given the address of r.first_layer, so the request has to stay alive
// throughout the call.
sqltree::NodePtr lower_and_assemble(const Request& r) {
  const sqlg::SqlgContext ctx(r.features, shared::LanguageEnum::DUCKDB,
                              shared::LanguageEnum::DUCKDB, r.explicit_nodes, &r.first_layer);
  sqlg::StagePlanSqlglot plan;
  std::string prev = "events";
  for (std::size_t layer = 0; layer < r.layers.size(); ++layer) {
    sqltree::NodeList items;
    // The name lowered here is itself among the explicit nodes, and the call turns that check off
    // for it. The alias then gives the expression the feature's name, by which the layer above
    // refers to it.
    for (const std::string& name : r.layers[layer])
      items.push_back(sqltree::alias_(
          sqlg::expr_to_sqlglot(
              sqlg::identifier_expr(name), ctx,
              {.layer = static_cast<std::int64_t>(layer), .check_explicit_node = false}),
          name, false, true));
    sqltree::NodePtr body = sqltree::select(std::move(items));
    body->from_(prev);
    // The next FROM uses the name that add returns, not the one suggested in the last argument.
    prev = plan.add(shared::CteTypeEnum::STANDARD, r.layers[layer].front(), body,
                    "CTE_" + std::to_string(layer));
  }
  // Only the last layer is selected from, so the star covers its ten features: F_19_0 to F_19_9
  // for n = 200.
  sqltree::NodePtr final_select = sqltree::select({sqltree::star()});
  final_select->from_(prev);
  return plan.assemble(final_select);
}

void BM_LowerAssembleRender(benchmark::State& state) {
  const Request r = make_request(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The temporary that holds the tree lives to the end of this statement, so the renderer can
    // read it, and its release is part of the measured time.
    const std::string sql =
        sqlg::sqlglot_expression_to_sql(*lower_and_assemble(r), "duckdb", false);
    benchmark::DoNotOptimize(sql.data());
  }
  state.counters["features"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_LowerAssembleRender)->Arg(50)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);

// The two halves: lowering and assembly alone, rendering alone.
void BM_LowerAssemble(benchmark::State& state) {
  const Request r = make_request(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(lower_and_assemble(r).get());
}
BENCHMARK(BM_LowerAssemble)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_Render(benchmark::State& state) {
  const Request r = make_request(static_cast<int>(state.range(0)));
  // Built once before the loop, so lowering and assembly stay out of the timing and each iteration
  // renders the same tree.
  const sqltree::NodePtr tree = lower_and_assemble(r);
  for (auto _ : state) {
    const std::string sql = sqlg::sqlglot_expression_to_sql(*tree, "duckdb", false);
    benchmark::DoNotOptimize(sql.data());
  }
}
BENCHMARK(BM_Render)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
