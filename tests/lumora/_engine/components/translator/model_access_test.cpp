// The model reads of the translator: the element lists of arrays, read in place or copied.

#include <gtest/gtest.h>

#include <vector>

#include "dependencies_fixture.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator {
namespace {

using datamodel::ExprPtr;
using testing::array;
using testing::empty;
using testing::feature;
using testing::features;
using testing::id;
using testing::num;

// The list read in place is the array's own, or that of the array constructor an identifier
// names; the copying read gives the same elements; an empty expression has none, and an
// identifier of another function is refused alike by both.
TEST(ModelAccess, InnerExpressionsInPlaceAndCopied) {
  const ExprPtr elements = array({num(1), id("V"), num(3)});
  datamodel::LocalFeatures lf = features(
      {feature("ARR", "ARRAY_CONSTRUCTOR", {{"expressions", elements}}), feature("V", "INPUT")});
  const ExprPtr named = id("ARR");
  EXPECT_EQ(&model::inner_exprs_in_place(elements, lf), &elements->get_inner_exprs());
  EXPECT_EQ(
      &model::inner_exprs_in_place(named, lf),
      &lf.features().find("ARR")->get()->params.find("expressions")->get()->get_inner_exprs());
  EXPECT_EQ(model::inner_exprs(named, lf), elements->get_inner_exprs());
  EXPECT_EQ(model::inner_exprs(elements, lf), elements->get_inner_exprs());
  EXPECT_TRUE(model::inner_exprs_in_place(empty(), lf).empty());
  EXPECT_TRUE(model::inner_exprs(nullptr, lf).empty());
  for (const auto& read : {+[](const ExprPtr&e, const datamodel::LocalFeatures&f) {
                             return model::inner_exprs(e, f).size();
                           },
                           +[](const ExprPtr&e, const datamodel::LocalFeatures&f) {
                             return model::inner_exprs_in_place(e, f).size();
                           }}) {
    try {
      read(id("V"), lf);
      ADD_FAILURE() << "an identifier of an INPUT has no elements to read";
    } catch (const shared::ApplicationException& e) {
      EXPECT_EQ(e.code(), "GET-INNER-EXPRS-IDENTIFIER-FUNCTION");
    }
  }
}

}  // namespace
}  // namespace lumora::translator
