// A user-defined function registered from its "UDF" feature of the request.

#include <gtest/gtest.h>

#include "support/udf_compiler.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/datamodel/test_support.hpp"

namespace lumora::datamodel {
namespace {

using pycompat::Value;

// Registers a user-defined function from the request feature that declares it, and checks the
// refusals on that path. The helpers turn plain strings into array expressions and store them as a
// feature's parameters in LocalFeatures, from which the registry then reads the definition by
// feature name.
ExprPtr texts(std::vector<std::string> values) {
  std::vector<ExprPtr> out;
  for (std::string& v : values) out.push_back(LiteralExpr(make_scalar("VARCHAR"), Value(v)));
  return ArrayExpr(std::move(out));
}

// Dialects and bodies are separate lists paired by position, so a caller can pass unequal lengths
// to provoke a refusal. The two signatures are fixed.
LocalFeatures udf_request(std::vector<std::string> dialects, std::vector<std::string> sqls) {
  FeatureArgs args;
  args.name = "TWICE";
  args.function = "UDF";
  args.params.set("param_names", texts({"value"}));
  args.params.set("signatures", ArrayExpr({ArrayExpr({TypeLiteralExpr(make_scalar("BIGINT")),
                                                      TypeLiteralExpr(make_scalar("BIGINT"))}),
                                           ArrayExpr({TypeLiteralExpr(make_scalar("DOUBLE")),
                                                      TypeLiteralExpr(make_scalar("DOUBLE"))})}));
  args.params.set("impl_dialects", texts(std::move(dialects)));
  args.params.set("impl_sqls", texts(std::move(sqls)));
  LocalFeatures local;
  // The key has to match the name later given to the registry, which looks the feature up by it.
  local.set("TWICE", create_feature_or_raise(std::move(args)));
  return local;
}

TEST(UdfFeature, RegistersTheDeclaredFunction) {
  FunctionRegistry r;
  LocalFeatures local = udf_request({"duckdb", "TRINO"}, {"VALUE * 2", "VALUE + VALUE"});
  r.add_function_from_udf_feature("TWICE", local);
  FunctionConfigPtr c = r.get_function("TWICE");
  EXPECT_EQ(c->positions, std::vector<std::string>{"VALUE"});
  ASSERT_EQ(c->signatures.size(), 2u);
  EXPECT_EQ(c->signatures[1].first,
            (SignatureKey{shared::DataTypeEnum::DOUBLE, shared::DataTypeEnum::DOUBLE}));
}

TEST(UdfFeature, Refusals) {
  FunctionRegistry r;
  // Two dialects with one body cannot be paired. Here this is a UserException, unlike the form
  // built from parser groups.
  LocalFeatures unequal = udf_request({"duckdb", "trino"}, {"VALUE * 2"});
  EXPECT_ERROR(r.add_function_from_udf_feature("TWICE", unequal), "UserException",
               "UDF-IMPLEMENTATION-MISMATCH",
               "UDF 'TWICE' has 2 implementation dialect(s) but 1 SQL body(ies).");
  EXPECT_FALSE(r.is_registered("TWICE"));
  EXPECT_ERROR_CODE(r.add_function_from_udf_feature("OTHER", unequal), "UserException",
                    "REGISTRY-FEATURE-NOT-FOUND");
  // Removing the parameter altogether makes reading it fail, so the comparison of list lengths no
  // longer decides the error.
  unequal.at("TWICE").params.erase("impl_sqls");
  EXPECT_ERROR(r.add_function_from_udf_feature("TWICE", unequal), "ApplicationException",
               "PARAM-NOT-FOUND",
               "get_feature_param: param_name='impl_sqls' not found in feature.params.keys()="
               "['param_names', 'signatures', 'impl_dialects'] of feature_name='TWICE'");
}

}  // namespace
}  // namespace lumora::datamodel
