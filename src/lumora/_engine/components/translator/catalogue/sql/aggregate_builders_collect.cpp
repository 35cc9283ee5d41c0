// The SQL-tree builders of the collecting aggregates ARRAY_AGG and STRING_AGG.

#include <string>

#include "lumora/_engine/components/translator/catalogue/sql/aggregate.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/aggregate_support.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

namespace {

// The part of the collected array that LIMIT and OFFSET keep: from offset + 1, the limit
// as the length on Trino (its SLICE takes a length; without a limit the rest of the
// array) and as the last position elsewhere (inclusive; -1 is the last element).
NodePtr slice_collected(const sqlg::SqlgBuild& b, NodePtr aggregate) {
  const datamodel::ExprPtr limit = b.p("limit");
  const datamodel::ExprPtr offset = b.p("offset");
  const bool has_limit = b.ne(limit);
  const bool has_offset = b.ne(offset);
  if (!has_limit && !has_offset) return aggregate;
  const auto one = [] { return sqltree::number_literal(1); };
  // The offset is lowered once; the end's sum attaches a copy of it.
  const NodePtr lowered_offset = has_offset ? b.recurse(offset) : nullptr;
  NodePtr start = has_offset ? sqltree::binary(Kind::Add, lowered_offset, one()) : one();
  NodePtr end;
  if (b.ctx.base_language == LanguageEnum::TRINO) {
    end = has_limit ? b.recurse(limit) : sqltree::number_literal(INT64_MAX);
  } else if (has_limit && has_offset) {
    end = sqltree::binary(Kind::Add, lowered_offset, b.recurse(limit));
  } else {
    end = has_limit ? b.recurse(limit) : sqltree::number_literal(-1);
  }
  return Node::make(Kind::ArraySlice, {{Key::this_, std::move(aggregate)},
                                       {Key::intern("start"), std::move(start)},
                                       {Key::intern("end"), std::move(end)}});
}

}  // namespace

NodePtr sqlg_array_agg(const sqlg::SqlgBuild& b) {
  const datamodel::ExprPtr where = sqlg_agg_where(b);
  NodePtr value = b.recurse(b.p("expr"));
  // A BIGINT operand the database computes narrower is cast, so that the array's elements
  // have the type the compiler gives them.
  if (const datamodel::Feature* feature = b.ctx.local_features.get(b.identifier);
      feature != nullptr && widens_integer_operand(*feature, feature->feature_type,
                                                   b.ctx.local_features, b.ctx.base_language)) {
    value = sqltree::cast(std::move(value), sqltree::DataType::build("BIGINT"));
  }
  if (literal_flag(b, "is_distinct")) {
    value = Node::make(Kind::Distinct, {{Key::expressions, NodeList{value}}});
  }
  if (b.ne(b.p("order_by"))) {
    value = Node::make(
        Kind::Order, {{Key::this_, std::move(value)}, {Key::expressions, sqlg_order_by_terms(b)}});
  }
  // ARRAY_AGG collects NULLs, so the filter stays a FILTER clause on every dialect.
  NodePtr aggregate =
      sqlg_agg_filter(Node::make(Kind::ArrayAgg, {{Key::this_, std::move(value)}}), b, where);
  return slice_collected(b, std::move(aggregate));
}

NodePtr sqlg_string_agg(const sqlg::SqlgBuild& b) {
  const LanguageEnum language = b.ctx.base_language;
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO &&
      language != LanguageEnum::DATAFUSION && language != LanguageEnum::BIGQUERY) {
    b.raise_user_exception("STRING-AGG-NOT-SUPPORTED-DIALECT",
                           "STRING_AGG() is only available on DuckDB, Trino, BigQuery and "
                           "DataFusion; got " +
                               std::string(shared::enum_name(language)) + " when defining " +
                               b.defining_feature_label() + ".");
  }
  datamodel::ExprPtr where = sqlg_agg_where(b);
  NodePtr value = b.recurse(b.p("expr"));
  // DataFusion and BigQuery (which has no FILTER clause) fold the condition into the value:
  // STRING_AGG skips the NULLs of the rows it drops.
  if ((language == LanguageEnum::DATAFUSION || language == LanguageEnum::BIGQUERY) && where) {
    value = sqlg_fold_filter(std::move(value), b, where);
    where = nullptr;
  }
  NodePtr separator = b.recurse(b.p("delimiter"));
  NodeList terms;
  if (b.ne(b.p("order_by"))) {
    terms = sqlg_order_by_terms(b);
  } else if (language == LanguageEnum::TRINO) {
    // Trino always receives an ordering: by the aggregated value itself.
    terms.push_back(Node::make(Kind::Ordered, {{Key::this_, value->copy()}}));
  }
  if (language == LanguageEnum::TRINO) {
    // Trino has no STRING_AGG: the values that are not NULL are collected in order and
    // joined, so that a group without one gives NULL, as STRING_AGG does, and not the
    // empty text that ARRAY_JOIN makes of an array of NULLs.
    NodePtr present = sqltree::not_(sqltree::is_null(value->copy()));
    NodePtr condition = where ? sqltree::and_({b.recurse(where), std::move(present)}) : present;
    NodePtr collected =
        Node::make(Kind::ArrayAgg,
                   {{Key::this_, Node::make(Kind::Order, {{Key::this_, std::move(value)},
                                                          {Key::expressions, std::move(terms)}})}});
    NodePtr filtered = Node::make(
        Kind::Filter, {{Key::this_, std::move(collected)},
                       {Key::expression, Node::make(Kind::Where, {{Key::this_, condition}})}});
    return cast_to_feature_type(
        b, sqltree::anonymous("ARRAY_JOIN", {std::move(filtered), std::move(separator)}));
  }
  // DuckDB, DataFusion and BigQuery read the ordering after the separator:
  // STRING_AGG(x, s ORDER BY o).
  if (!terms.empty()) {
    separator = Node::make(
        Kind::Order, {{Key::this_, std::move(separator)}, {Key::expressions, std::move(terms)}});
  }
  NodePtr aggregate = Node::make(
      Kind::GroupConcat,
      {{Key::this_, std::move(value)}, {Key::intern("separator"), std::move(separator)}});
  return cast_to_feature_type(b, sqlg_agg_filter(std::move(aggregate), b, where));
}

}  // namespace lumora::translator::functions
