#pragma once
// Feature sets and a small function catalogue for the type-inference tests.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dependencies_fixture.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::testing {

using datamodel::TypePtr;

// Installs the inference test catalogue (once per process).
void install_inference_catalogue();

inline TypePtr T(const std::string& text) { return datamodel::deserialize_type(text); }

// A literal of the given type and integer value.
inline ExprPtr lit(long long v, const std::string& type) {
  return datamodel::LiteralExpr(T(type), pycompat::Value(v));
}
inline ExprPtr null_lit() { return datamodel::LiteralExpr(nullptr, pycompat::Value()); }
inline ExprPtr type_of(const std::string& text) { return datamodel::TypeLiteralExpr(T(text)); }

// A feature whose type is already known (stands for an input column).
inline Feature typed_input(const std::string& name, const std::string& type) {
  Feature f = feature(name, "INPUT", {{"type", type_of(type)}});
  f.feature_type = T(type);
  return f;
}

// The ENTITY marker feature an entity annotation names.
inline Feature entity(const std::string& name) {
  Feature f = feature(name, "ENTITY");
  f.feature_type = T("VARCHAR");
  return f;
}

// The type the driver gives feature `name` of the set.
inline std::string inferred(LocalFeatures& lf, const std::string& name) {
  translator::inference::compute_local_features_with_inferred_attributes({name}, lf, false);
  return lf.at(name).feature_type->serialize(shared::LanguageEnum::OMREL);
}

// Runs the driver and answers the user error it raised ("" when none).
inline shared::UserException infer_error(LocalFeatures& lf, const std::string& name) {
  try {
    translator::inference::compute_local_features_with_inferred_attributes({name}, lf, false);
  } catch (const shared::UserException& e) {
    return e;
  }
  ADD_FAILURE() << "no user error for " << name;
  return shared::UserException("NONE", "");
}

class InferenceTest : public ::testing::Test {
 protected:
  void SetUp() override { install_inference_catalogue(); }
  shared::RequestContext context_;
  shared::RequestContextScope scope_{context_};
};

}  // namespace lumora::testing
