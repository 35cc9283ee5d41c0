// ZIP: several arrays combined element by element into one array of rows. The operator
// form ZIP(array [AS name], ...) is documented by ZIP_OP and compiled by ZIP_FN, whose
// `arrays` parameter holds the arguments and `fields` their AS names (empty where none).
//
// The tree road walks the positions 1 to the greatest length and builds one row per
// position; reading past the end of a shorter array gives NULL, which pads it. The cast
// to the feature's own type names the row fields. BigQuery, which has no lambdas, walks
// the positions in a subquery; DataFusion zips with its own array_to_structs / zip_merge
// functions instead.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/array_zip.hpp"

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;
using T = DataTypeEnum;

namespace {

// DataFusion: zip_merge over one array_to_structs per array argument, each named by its
// AS name in lower case or by its 1-based position among all arguments.
// The positions 1 to the length of the longest array: one length, or GREATEST of them all.
// Trino's SEQUENCE(1, 0) counts down to [1, 0] where the others give no position, so on
// Trino the walk runs from 0 and drops the 0, which leaves none when every array is empty.
NodePtr positions_up_to_longest(NodeList lengths, LanguageEnum language) {
  NodePtr bound;
  if (lengths.size() == 1) {
    bound = std::move(lengths.front());
  } else {
    NodePtr first = std::move(lengths.front());
    lengths.erase(lengths.begin());
    bound = Node::make(Kind::Greatest,
                       {{Key::this_, std::move(first)}, {Key::expressions, std::move(lengths)}});
  }
  if (language != LanguageEnum::TRINO)
    return Node::make(Kind::GenerateSeries,
                      {{Key::start, sqltree::number_literal(1)}, {Key::end, std::move(bound)}});
  NodePtr from_zero = Node::make(Kind::GenerateSeries, {{Key::start, sqltree::number_literal(0)},
                                                        {Key::end, std::move(bound)}});
  return sqltree::func("ARRAY_REMOVE", {std::move(from_zero), sqltree::number_literal(0)});
}

NodePtr sqlg_zip_datafusion(const sqlg::SqlgBuild& b, const std::vector<dm::ExprPtr>& arrays) {
  std::vector<dm::ExprPtr> fields;
  if (b.ne(b.p("fields"))) fields = b.inner_exprs(b.p("fields"));
  NodeList structs;
  for (std::size_t k = 0; k < arrays.size(); ++k) {
    if (!b.gto(arrays[k])->is_array()) continue;
    std::string name = "field_" + std::to_string(k + 1);
    if (k < fields.size() && fields[k] && b.ne(fields[k]) && !fields[k]->is_empty())
      name = pycompat::lower(fields[k]->get_value_str());
    structs.push_back(
        sqltree::func("array_to_structs", {b.recurse(arrays[k]), sqltree::string_literal(name)}));
  }
  return sqltree::func("zip_merge", std::move(structs));
}

// BigQuery: the walk over the positions is written as a subquery over GENERATE_ARRAY
// ordered by its offset (the dialect's rendering of the transform), each
// row a STRUCT of the elements at the position, read with SAFE_ORDINAL so that past the
// end of a shorter array it is NULL. As the row type has it, a scalar adds itself, a row
// and an array of rows one element per field, and any other array its element. A NULL
// array counts as empty, so that it pads instead of emptying the whole result. The
// position is named _lu_i, a name no feature column takes, since the subquery's own name
// would hide a column of the same name that an argument reads.
NodePtr sqlg_zip_bigquery(const sqlg::SqlgBuild& b, const std::vector<dm::ExprPtr>& arrays) {
  NodeList lengths;
  NodeList elements;
  const auto at_position = [](const NodePtr& array) {
    return sqltree::bracket(array->copy(),
                            {sqltree::anonymous("SAFE_ORDINAL", {sqltree::column("_lu_i")})});
  };
  const auto field = [](NodePtr row, const std::string& name) {
    return sqltree::dot(std::move(row), sqltree::to_identifier(pycompat::lower(name), true));
  };
  for (const dm::ExprPtr& array : arrays) {
    const dm::TypePtr type = b.gto(array);
    const NodePtr lowered = b.recurse(array);
    if (type->is_array()) {
      lengths.push_back(
          Node::make(Kind::Coalesce,
                     {{Key::this_, Node::make(Kind::ArraySize, {{Key::this_, lowered->copy()}})},
                      {Key::expressions, NodeList{sqltree::number_literal(0)}}}));
    }
    if (type->is_array_of_rows()) {
      for (const dm::RowField& f : type->get_array_inner_type()->get_row_inner_type())
        elements.push_back(field(at_position(lowered), f.name));
    } else if (type->is_array()) {
      elements.push_back(at_position(lowered));
    } else if (type->is_row()) {
      for (const dm::RowField& f : type->get_row_inner_type())
        elements.push_back(field(lowered->copy(), f.name));
    } else if (type->is_scalar()) {
      elements.push_back(lowered);
    }
  }
  NodePtr series = positions_up_to_longest(std::move(lengths), LanguageEnum::BIGQUERY);
  NodePtr row = Node::make(Kind::Struct, {{Key::expressions, std::move(elements)}});
  NodePtr transform =
      Node::make(Kind::Transform, {{Key::this_, std::move(series)},
                                   {Key::expression, sqltree::lambda({"_lu_i"}, std::move(row))}});
  return sqltree::cast(std::move(transform), b.type_for());
}

}  // namespace

void check_zip_arguments(std::string_view feature_name,
                         const std::vector<dm::TypePtr>& argument_types, LanguageEnum language,
                         const dm::LocalFeatures& local_features) {
  const auto is_array = [](const dm::TypePtr& t) { return t->is_array(); };
  if (std::none_of(argument_types.begin(), argument_types.end(), is_array)) {
    model::raise_feature_user_exception(
        feature_name, local_features, "ZIP-FN-NO-ARRAYS",
        "ZIP_FN() requires at least one array argument when defining " +
            feature_label(feature_name, &local_features) + ".");
  }
  if (language != LanguageEnum::DATAFUSION) return;
  for (const dm::TypePtr& t : argument_types) {
    if (t->is_array() && !t->is_array_of_rows()) continue;
    model::raise_feature_user_exception(
        feature_name, local_features, "ZIP-FN-ARGUMENT-NOT-SUPPORTED-DIALECT",
        "ZIP() for SQL dialect DATAFUSION zips arrays of values only; got " +
            t->serialize(LanguageEnum::OMREL) + " when defining " +
            feature_label(feature_name, &local_features) + ".");
  }
}

NodePtr sqlg_zip_fn(const sqlg::SqlgBuild& b) {
  const LanguageEnum language = b.ctx.base_language;
  const std::vector<dm::ExprPtr> arrays = b.inner_exprs(b.p("arrays"));
  std::vector<dm::TypePtr> types;
  types.reserve(arrays.size());
  for (const dm::ExprPtr& array : arrays) types.push_back(b.gto(array));
  check_zip_arguments(b.identifier, types, language, b.ctx.local_features);
  if (language == LanguageEnum::DATAFUSION) return sqlg_zip_datafusion(b, arrays);
  if (language == LanguageEnum::BIGQUERY) return sqlg_zip_bigquery(b, arrays);

  // Trino names are case-insensitive even quoted, so the lambda's own i would hide a column
  // I that an argument reads; the position there takes a name no feature column takes.
  const std::string position = language == LanguageEnum::TRINO ? "_lu_i" : "i";
  const auto at_position = [&](const NodePtr& array) {
    return sqltree::func(language == LanguageEnum::DUCKDB ? "list_element" : "element_at",
                         {array, sqltree::column(position)});
  };
  // A field of a row the row type spreads: DuckDB reads it by its key, since inside the
  // lambda a dotted name would be read as a column of a table first.
  const auto field = [language](NodePtr row, const std::string& name) {
    return sqlg_lambda_row_field(language, std::move(row), name);
  };
  NodeList lengths;
  NodeList elements;
  for (std::size_t k = 0; k < arrays.size(); ++k) {
    const dm::TypePtr& type = types[k];
    const bool is_array = type->is_array();
    // An argument is lowered once: its length takes the node and its elements copies.
    const NodePtr lowered = b.recurse(arrays[k]);
    // Trino's GREATEST is NULL once any length is: a NULL array counts as empty there, as
    // DuckDB's GREATEST, which skips NULLs, has it, so that it pads the other arrays.
    NodePtr length = is_array ? Node::make(Kind::ArraySize, {{Key::this_, lowered}})
                              : sqltree::number_literal(0);
    if (language == LanguageEnum::TRINO && is_array)
      length =
          Node::make(Kind::Coalesce, {{Key::this_, std::move(length)},
                                      {Key::expressions, NodeList{sqltree::number_literal(0)}}});
    lengths.push_back(std::move(length));
    // As the row type has it: an array of rows adds the fields of its element at the
    // position (NULL past its end), any other array that element, a row its fields and a
    // scalar itself, the same on every row.
    if (type->is_array_of_rows()) {
      for (const dm::RowField& f : type->get_array_inner_type()->get_row_inner_type())
        elements.push_back(field(at_position(lowered->copy()), f.name));
    } else if (is_array) {
      elements.push_back(at_position(lowered->copy()));
    } else if (type->is_row()) {
      for (const dm::RowField& f : type->get_row_inner_type())
        elements.push_back(field(lowered->copy(), f.name));
    } else {
      elements.push_back(lowered);
    }
  }

  NodePtr series = positions_up_to_longest(std::move(lengths), language);
  NodePtr transform = Node::make(
      Kind::Transform,
      {{Key::this_, std::move(series)},
       {Key::expression, sqltree::lambda({position}, sqlg_positional_row(std::move(elements)))}});
  return sqltree::cast(std::move(transform), b.type_for());
}

}  // namespace lumora::translator::functions
