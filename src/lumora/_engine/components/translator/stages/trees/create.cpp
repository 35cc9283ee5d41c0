#include "lumora/_engine/components/translator/stages/trees/create.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/components/translator/stages/stage_kinds.hpp"
#include "lumora/_engine/components/translator/stages/trees/own_sql.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/parser.hpp"

namespace lumora::sqlg {

using shared::ApplicationException;
using shared::CteTypeEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

std::string CteNameResolver::operator()(std::string_view prefix, std::int64_t layer,
                                        std::optional<std::string_view> suffix) const {
  if (suffix) return std::string(prefix) + std::to_string(layer) + "_" + std::string(*suffix);
  if (layer == stage_layer_ - 1 && prev_cte_) return *prev_cte_;
  return std::string(prefix) + std::to_string(layer);
}

NodePtr qualified_col(std::string_view name, std::string_view table) {
  return sqltree::column(sqltree::to_identifier(name, true), sqltree::to_identifier(table));
}

NodePtr aliased_table(std::string_view name, std::string_view alias) {
  return sqltree::table(sqltree::to_identifier(name), alias);
}

NodePtr where_predicates(const ExprPtr& where_for_layer, const SqlgContext& ctx,
                         std::int64_t layer) {
  if (!where_for_layer || where_for_layer->is_empty()) return nullptr;
  NodePtr running;
  for (const ExprPtr& inner : where_for_layer->get_inner_exprs(&ctx.local_features)) {
    NodePtr p = expr_to_sqlglot(inner, ctx, {.layer = layer, .force_display_recursively = true});
    running = running ? combine_and_predicates(std::move(running), std::move(p)) : std::move(p);
  }
  return running;
}

namespace {

// A body used as a FROM source: a query becomes an aliased subquery, anything else (a
// table reference, a table function) is aliased as a table.
NodePtr as_source(NodePtr body, const std::string& alias) {
  if (has_flag(body->kind(), sqltree::QUERY) && !body->is(Kind::Subquery))
    return sqltree::subquery(std::move(body), alias);
  // A source text kept as written (one nested too deep for the SQL reader) is a query: it
  // needs its brackets to stand in FROM.
  if (body->is(Kind::RawSQL)) return sqltree::alias_(sqltree::paren(std::move(body)), alias, true);
  return sqltree::alias_(std::move(body), alias, true);
}

}  // namespace

std::string build_keys(const std::vector<std::string>& features_to_compute, const SqlgContext& ctx,
                       StagePlanSqlglot& plan, const std::optional<std::string>& prev_cte) {
  if (features_to_compute.empty())
    throw ApplicationException("KEYS-AND-INPUTS-WITHOUT-BINDINGS",
                               "A keys-and-inputs stage needs at least one binding.");
  NodeList parts;
  NodeList columns{sqltree::star()};
  for (const std::string& name : features_to_compute) {
    NodePtr value = feature_to_sqlglot(name, ctx, {.force_display_recursively = true});
    const datamodel::Feature* feature = ctx.local_features.get(name);
    if (feature == nullptr || translator::is_keys_table_function(feature->function))
      parts.push_back(std::move(value));
    else
      columns.push_back(sqltree::alias_(std::move(value), name, false, true));
  }
  if (parts.empty())
    throw ApplicationException("KEYS-AND-INPUTS-WITHOUT-BINDINGS",
                               "A keys-and-inputs stage needs at least one binding.");
  NodePtr body;
  if (prev_cte) {
    // Bindings placed above the first layer read its columns (a bound array computed
    // there) and carry them: the previous layer is the first table of the cross product.
    body = sqltree::select(std::move(columns));
    body->from_(*prev_cte);
    for (std::size_t i = 0; i < parts.size(); ++i)
      body->join(as_source(std::move(parts[i]), "_keys_" + std::to_string(i)), nullptr, "CROSS");
  } else if (parts.size() == 1 && columns.size() == 1) {
    body = std::move(parts.front());
  } else {
    // The text road's form: the first binding as the FROM source, each further one by
    // CROSS JOIN, subqueries aliased _keys_<i>; a constant computed here is a column.
    body = sqltree::select(std::move(columns));
    body->from_(as_source(std::move(parts[0]), "_keys_0"));
    for (std::size_t i = 1; i < parts.size(); ++i)
      body->join(as_source(std::move(parts[i]), "_keys_" + std::to_string(i)), nullptr, "CROSS");
  }
  return plan.add(CteTypeEnum::KEYS_AND_INPUTS, features_to_compute.front(), std::move(body));
}

// --- AGGREGATE -----------------------------------------------------------------------------

std::vector<ExprPtr> deduplicate_identifier_expr_preserve_order(const std::vector<ExprPtr>& items) {
  std::vector<ExprPtr> out;
  out.reserve(items.size());
  // The names seen, read in place from the items' values (which the items hold for the
  // call); a name that is no text is written once and kept beside them. The first few are
  // compared one by one, which costs less than a tree of them; past those, every name seen
  // is in the tree.
  constexpr std::size_t kCompared = 16;
  std::array<std::string_view, kCompared> first;
  std::size_t first_count = 0;
  std::set<std::string_view> seen;
  std::vector<std::unique_ptr<std::string>> written;
  for (const ExprPtr& item : items) {
    if (!item || !item->is_identifier())
      throw ApplicationException(
          "ITEM-IS-NOT-AN-IDENTIFIER-EXPR",
          "item=" + (item ? item->repr() : std::string("None")) + " is not an IdentifierExpr");
    const pycompat::Value& value = item->get_value();
    std::string_view name;
    if (value.is_str()) {
      name = value.as_str();
    } else {
      written.push_back(std::make_unique<std::string>(item->get_value_identifier()));
      name = *written.back();
    }
    bool fresh;
    if (first_count < kCompared) {
      fresh = std::find(first.begin(), first.begin() + first_count, name) ==
              first.begin() + first_count;
      if (fresh) first[first_count++] = name;
    } else {
      if (seen.empty()) seen.insert(first.begin(), first.end());
      fresh = seen.insert(name).second;
    }
    if (fresh) out.push_back(item);
  }
  return out;
}

NodePtr aggregate_struct_tree(const SqlgContext& ctx, const std::vector<ExprPtr>& features,
                              std::int64_t layer) {
  NodeList fields;
  for (const ExprPtr& f : features) {
    const std::string name = f->get_value_feature_name().value_or("");
    NodePtr eq = Node::make(Kind::PropertyEQ);
    // The struct's fields are read back as its row type names them (on DuckDB with the
    // debug suffix when it is on).
    eq->put(Key::this_, sqltree::to_identifier(ctx.base_language == LanguageEnum::DUCKDB
                                                   ? shared::duckdb_row_type_field_name(name)
                                                   : pycompat::lower(name)));
    NodePtr value = expr_to_sqlglot(f, ctx, {.layer = layer, .force_display_recursively = true});
    // Trino writes a row of named fields as a cast of ROW(...) to their types, read from the
    // fields' casts: an aggregate its lowering does not cast (ARRAY_AGG) is cast to its type.
    if (ctx.base_language == LanguageEnum::TRINO && !value->is(Kind::Cast) &&
        !value->is(Kind::TryCast))
      value = sqltree::cast(std::move(value), type_for(name, ctx));
    eq->put(Key::expression, std::move(value));
    fields.push_back(std::move(eq));
  }
  NodePtr s = Node::make(Kind::Struct);
  s->put(Key::expressions, std::move(fields));
  return s;
}

NodePtr aggregate_main_col(const ExprPtr& item, const SqlgContext& ctx, std::int64_t layer) {
  if (item->is_identifier()) return col(item->get_value_feature_name().value_or(""));
  return expr_to_sqlglot(item, ctx, {.layer = layer});
}

std::string emit_aggregate_sqlglot(const AggregateTail& tail, const FeatureName& feature_final,
                                   const std::vector<ExprPtr>& features_non_affected_exprs,
                                   const std::vector<ExprPtr>& features_to_aggregate,
                                   const std::vector<ExprPtr>* fields_aggregate) {
  const std::string feature_name =
      tail.feature_name_for_stage && !tail.feature_name_for_stage->empty()
          ? *tail.feature_name_for_stage
          : feature_final;
  const std::string source = tail.ph(tail.cte_prefix, tail.layer - 1);
  std::vector<ExprPtr> carried_in;
  carried_in = tail.joined_to_rows ? tail.grouped_carried : features_non_affected_exprs;
  if (fields_aggregate)
    carried_in.insert(carried_in.end(), fields_aggregate->begin(), fields_aggregate->end());
  const std::vector<ExprPtr> carried = deduplicate_identifier_expr_preserve_order(carried_in);

  NodePtr value = features_to_aggregate.size() == 1
                      ? expr_to_sqlglot(features_to_aggregate.front(), tail.ctx,
                                        {.layer = tail.layer, .force_display_recursively = true})
                      : aggregate_struct_tree(tail.ctx, features_to_aggregate, tail.layer);
  // The carried items are lowered once: the GROUP BY holds copies of the selected ones.
  NodeList items;
  items.reserve(carried.size() + 1);
  for (const ExprPtr& c : carried)
    items.push_back(expr_to_sqlglot(c, tail.ctx, {.layer = tail.layer}));
  NodeList group;
  group.reserve(carried.size());
  for (const NodePtr& item : items) group.push_back(item->copy());
  items.push_back(sqltree::alias_(std::move(value), feature_final, false, true));
  NodePtr body = sqltree::select(std::move(items));
  // At layer 0 nothing comes before: the aggregate runs over the one row of a FROM-less
  // SELECT.
  if (tail.layer > 0 && !tail.grain_columns.empty()) {
    // The previous stage's rows grouped by the columns the aggregate reads and groups by.
    NodeList read;
    NodeList grouped;
    for (const std::string& c : tail.grain_columns) {
      read.push_back(col(c));
      grouped.push_back(col(c));
    }
    NodePtr groups = sqltree::select(std::move(read));
    groups->from_(source);
    groups->group_by(std::move(grouped));
    body->from_(sqltree::subquery(std::move(groups), "_groups"));
  } else if (tail.layer > 0) {
    body->from_(source);
  }
  if (!carried.empty()) body->group_by(std::move(group));
  const std::string aggregation =
      tail.plan.add(tail.cte_type, feature_name, std::move(body),
                    tail.cte_prefix + std::to_string(tail.layer) + "_aggregation");

  if (tail.joined_to_rows) {
    // The previous stage's rows, each with its group's value (NULL-safe on the keys).
    NodeList row_items;
    for (const ExprPtr& item :
         deduplicate_identifier_expr_preserve_order(features_non_affected_exprs))
      row_items.push_back(
          sqltree::column(item->get_value_feature_name().value_or(""), "_rows", true));
    row_items.push_back(sqltree::column(feature_final, "_agg", true));
    NodePtr main = sqltree::select(std::move(row_items));
    if (tail.rows_grouped) {
      // One row per group of the carried items and the keys.
      std::vector<ExprPtr> listed = features_non_affected_exprs;
      listed.insert(listed.end(), carried.begin(), carried.end());
      NodeList items;
      NodeList group;
      for (const ExprPtr& item : deduplicate_identifier_expr_preserve_order(listed)) {
        items.push_back(col(item->get_value_feature_name().value_or("")));
        group.push_back(items.back()->copy());
      }
      NodePtr rows = sqltree::select(std::move(items));
      rows->from_(source);
      rows->group_by(std::move(group));
      main->from_(sqltree::subquery(std::move(rows), "_rows"));
    } else {
      main->from_(sqltree::table(sqltree::to_identifier(source), "_rows"));
    }
    NodeList on;
    for (const ExprPtr& key : carried) {
      const std::string name = key->get_value_feature_name().value_or("");
      on.push_back(sqltree::binary(Kind::NullSafeEQ, sqltree::column(name, "_rows", true),
                                   sqltree::column(name, "_agg", true)));
    }
    NodePtr joined = sqltree::table(sqltree::to_identifier(aggregation), "_agg");
    if (on.empty())
      main->join(std::move(joined), nullptr, "CROSS");
    else
      main->join(std::move(joined), sqltree::and_(std::move(on)));
    return tail.plan.add(tail.cte_type, feature_name, std::move(main),
                         tail.cte_prefix + std::to_string(tail.layer));
  }
  // The main projection: the carried items (the distinct ones of the same list), then the
  // aggregated value unless a carried item has its name.
  NodeList main_items;
  main_items.reserve(carried.size() + 1);
  bool value_carried = false;
  for (const ExprPtr& item : carried) {
    const pycompat::Value& name = item->get_value();
    value_carried =
        value_carried || (name.is_str() ? name.as_str() == feature_final
                                        : item->get_value_identifier() == feature_final);
    main_items.push_back(aggregate_main_col(item, tail.ctx, tail.layer));
  }
  if (!value_carried) main_items.push_back(col(feature_final));
  NodePtr main = sqltree::select(std::move(main_items));
  main->from_(aggregation);
  return tail.plan.add(tail.cte_type, feature_name, std::move(main),
                       tail.cte_prefix + std::to_string(tail.layer));
}

// --- UNNEST --------------------------------------------------------------------------------

std::string emit_unnest_sqlglot(const UnnestTail& tail, const FeatureName& feature_final,
                                const std::string& feature_base,
                                const std::vector<FeatureName>& features_non_affected,
                                std::int64_t layer, const std::optional<std::string>& prev_cte) {
  const std::string feature_name =
      tail.feature_name_for_stage && !tail.feature_name_for_stage->empty()
          ? *tail.feature_name_for_stage
          : feature_final;
  NodeList items;
  for (const FeatureName& n : features_non_affected) items.push_back(col(n));
  const bool from_prev = layer > 0 && prev_cte.has_value();
  NodePtr select;
  if (tail.ctx.base_language == LanguageEnum::BIGQUERY) {
    // BigQuery unnests in FROM only: the element column is named after the feature.
    items.push_back(col(feature_final));
    select = sqltree::select(std::move(items));
    NodePtr unnest = sqltree::unnest({col(feature_base)}, "_unnest", {feature_final});
    if (from_prev) {
      select->from_(*prev_cte);
      select->join(std::move(unnest), nullptr, "CROSS");
    } else {
      select->from_(std::move(unnest));
    }
  } else if (tail.ctx.base_language != LanguageEnum::TRINO) {
    items.push_back(
        sqltree::alias_(sqltree::unnest({col(feature_base)}), feature_final, false, true));
    select = sqltree::select(std::move(items));
    if (from_prev) select->from_(*prev_cte);
  } else {
    // Trino unnests a row array into its fields: the table alias lists them, and they are
    // packed back into one row of the element type.
    const datamodel::TypePtr type =
        translator::model::get_feature_type(feature_final, tail.ctx.local_features);
    std::vector<std::string> columns;
    NodePtr element;
    if (type && type->is_row()) {
      NodeList fields;
      for (const datamodel::RowField& f : type->get_row_inner_type()) {
        columns.push_back(pycompat::lower(f.name));
        fields.push_back(sqltree::column(row_field_identifier(f.name, LanguageEnum::TRINO)));
      }
      element = sqltree::cast(sqlg_func("ROW", std::move(fields)),
                              type_to_sqlglot(*type, LanguageEnum::TRINO));
    } else {
      columns.push_back(feature_final);
      element = col(feature_final);
    }
    items.push_back(sqltree::alias_(std::move(element), feature_final, false, true));
    select = sqltree::select(std::move(items));
    NodePtr unnest = sqltree::unnest({col(feature_base)}, "_unnest", columns);
    if (from_prev) {
      select->from_(*prev_cte);
      select->join(std::move(unnest), nullptr, "CROSS");
    } else {
      select->from_(std::move(unnest));
    }
  }
  return tail.plan.add(tail.cte_type, feature_name, std::move(select),
                       tail.cte_prefix + std::to_string(layer));
}

}  // namespace lumora::sqlg

namespace lumora::sqlg {

std::string emit_recurse_sqlglot(const RecurseTail& tail, const std::string& main_body,
                                 const std::optional<std::string>& feature_name,
                                 std::string_view mode) {
  std::string stage_feature = "recurse";
  if (feature_name && !feature_name->empty())
    stage_feature = *feature_name;
  else if (tail.feature_name_for_stage && !tail.feature_name_for_stage->empty())
    stage_feature = *tail.feature_name_for_stage;
  sqltree::NodePtr body;
  try {
    body = sqltree::parse_one(main_body, dialect_name(shared::LanguageEnum::DUCKDB));
  } catch (const sqltree::SqlTreeError& e) {
    if (tail.ctx.base_language != shared::LanguageEnum::DUCKDB)
      throw shared::ApplicationException(
          "RECURSE-PARSE-FAILED",
          "SQL emission could not parse the assembled RECURSE (" + std::string(mode) +
              ") SQL for feature " + pycompat::repr_str(stage_feature) + ".",
          pycompat::Value(),
          pycompat::Value::dict(
              {{pycompat::Value("dialect"),
                pycompat::Value(std::string(shared::enum_name(tail.ctx.base_language)))},
               {pycompat::Value("parse_error"), pycompat::Value(std::string(e.what()))}}));
    // Read and written in the same dialect: the text stands as written.
    body = sqltree::raw_sql(main_body);
  }
  return tail.plan.add(tail.cte_type, stage_feature, std::move(body),
                       tail.cte_prefix + std::to_string(tail.layer));
}

}  // namespace lumora::sqlg

namespace lumora::sqlg {

namespace {

std::vector<std::string> value_names(const ExprPtr& expr, const datamodel::LocalFeatures& lf) {
  std::vector<std::string> out;
  if (!expr) return out;
  for (const pycompat::Value& v : expr->get_inner_values(&lf))
    out.push_back(v.is_str() ? std::string(v.as_str()) : v.str());
  return out;
}

}  // namespace

std::string build_standard(const translator::QueryPlanStage& stage, const SqlgContext& ctx,
                           StagePlanSqlglot& plan, const std::optional<std::string>& prev_cte,
                           const std::vector<translator::QueryPlanStage>& query_plan,
                           const datamodel::QueryAttributes& query_attributes,
                           const std::map<std::int64_t, ExprPtr>& where_by_layer) {
  const auto found = where_by_layer.find(stage.layer);
  const ExprPtr where_for_layer = found != where_by_layer.end() && found->second
                                      ? found->second
                                      : datamodel::Expression::Empty();
  const std::vector<std::string> where_values = value_names(where_for_layer, ctx.local_features);
  // A column is left out only when the layer's WHERE reads it and neither the selection nor
  // the next layer's report does: without a WHERE on the layer every column stays, and the
  // selection's names (as many as the selected features, in every stage) are not gathered.
  std::vector<std::string> next_layer_report;
  std::vector<std::string> select_values;
  if (!where_values.empty()) {
    if (stage.layer + 1 < static_cast<std::int64_t>(query_plan.size()))
      next_layer_report =
          query_plan[static_cast<std::size_t>(stage.layer + 1)].fields_or_features_to_report;
    select_values = value_names(query_attributes.select, ctx.local_features);
  }

  NodeList columns;
  columns.reserve(stage.fields_or_features_to_compute.size() +
                  stage.fields_or_features_to_report.size());
  auto add_column = [&](const std::string& node) {
    if (!where_values.empty() &&
        !translator::_is_node_displayed(node, where_values, select_values, next_layer_report))
      return;
    // One lookup of the first layer serves the column test and the alias, and its hash the
    // lowering's lookup of the feature.
    const std::size_t hash = datamodel::OrderedMap<std::int64_t>::key_hash(node);
    const std::int64_t* first = ctx.layer_for_feature_min.find(node, hash);
    NodePtr value = feature_to_sqlglot(node, hash, first, ctx,
                                       {.layer = stage.layer, .check_explicit_node = false});
    if (first != nullptr && *first == stage.layer)
      value = sqltree::alias_(std::move(value), node, false, true);
    columns.push_back(std::move(value));
  };
  for (const std::string& node : stage.fields_or_features_to_compute) add_column(node);
  for (const std::string& node : stage.fields_or_features_to_report) add_column(node);
  NodePtr select = sqltree::select(std::move(columns));
  if (prev_cte) select->from_(*prev_cte);
  if (NodePtr where = where_predicates(where_for_layer, ctx, stage.layer))
    select->where(std::move(where));
  std::optional<std::string> feature_name;
  if (!stage.fields_or_features_to_compute.empty())
    feature_name = stage.fields_or_features_to_compute.front();
  return plan.add(CteTypeEnum::STANDARD, std::move(feature_name), std::move(select));
}

}  // namespace lumora::sqlg

namespace lumora::sqlg {

NodePtr build_final(const SqlgContext& ctx, const std::string& last_cte, std::int64_t final_layer,
                    const datamodel::QueryAttributes& qa, bool discard_limit_offset) {
  const datamodel::LocalFeatures& lf = ctx.local_features;
  const LowerOptions at_layer{.layer = final_layer};
  const std::vector<ExprPtr>& selected = qa.select->get_inner_exprs(&lf);
  NodeList columns;
  columns.reserve(selected.size());
  for (const ExprPtr& feature : selected) {
    const pycompat::Value& v = feature->get_value();
    NodePtr value = expr_to_sqlglot(feature, ctx, at_layer);
    columns.push_back(v.is_str() ? sqltree::alias_(std::move(value), v.as_str(), false, true)
                                 : sqltree::alias_(std::move(value), v.str(), false, true));
  }
  NodePtr select = sqltree::select(std::move(columns));
  select->from_(last_cte);
  if (qa.where && qa.where->is_not_empty()) select->where(expr_to_sqlglot(qa.where, ctx, at_layer));
  if (qa.order_by && qa.order_by->is_not_empty()) {
    const auto& order_exprs = qa.order_by->get_inner_exprs(&lf);
    const std::vector<ExprPtr> none;
    const auto& asc = qa.order_by_asc_desc ? qa.order_by_asc_desc->get_inner_exprs(&lf) : none;
    const auto& nulls = qa.order_by_nulls ? qa.order_by_nulls->get_inner_exprs(&lf) : none;
    auto word = [](const ExprPtr& e) {
      const pycompat::Value& v = e->get_value();
      return pycompat::upper(v.is_str() ? std::string(v.as_str()) : v.str());
    };
    NodeList ordered;
    for (std::size_t i = 0; i < order_exprs.size(); ++i) {
      const bool desc = i < asc.size() && !asc[i]->is_empty() && word(asc[i]) == "DESC";
      std::optional<bool> nulls_first;
      if (i < nulls.size() && !nulls[i]->is_empty()) {
        const std::string w = word(nulls[i]);
        if (w == "FIRST") nulls_first = true;
        if (w == "LAST") nulls_first = false;
      } else if (ctx.base_language == LanguageEnum::SQLITE) {
        nulls_first = true;
      }
      ordered.push_back(
          sqltree::ordered(expr_to_sqlglot(order_exprs[i], ctx, at_layer), desc, nulls_first));
    }
    select->order_by(std::move(ordered));
  }
  if (!discard_limit_offset && qa.limit && qa.limit->is_not_empty())
    select->limit(expr_to_sqlglot(qa.limit, ctx, at_layer));
  if (!discard_limit_offset && qa.offset && qa.offset->is_not_empty()) {
    NodePtr o = Node::make(Kind::Offset);
    o->put(Key::expression, expr_to_sqlglot(qa.offset, ctx, at_layer));
    select->set(Key::offset, o);
  }
  return select;
}

NodePtr create_query_sqlglot(const CreateQuerySqlglotArgs& args) {
  const SqlgContext ctx(args.local_features, args.base_language, args.sqlg_language,
                        &args.explicit_nodes, &args.layer_for_feature_min);
  StagePlanSqlglot plan;
  const std::map<std::int64_t, ExprPtr>& where_by_layer = args.where_by_layer;
  // The CTE built last for each layer, the layers in the order of their first stage: a
  // query has a few, and a stage reads the one of the layer below its own, which it is
  // handed in place.
  std::vector<std::pair<std::int64_t, std::optional<std::string>>> cte_by_layer;
  cte_by_layer.reserve(args.query_plan.size());
  const auto cte_of = [&cte_by_layer](std::int64_t layer) -> std::optional<std::string>* {
    for (auto& [at, name] : cte_by_layer)
      if (at == layer) return &name;
    return nullptr;
  };
  static const std::optional<std::string> kNoPreviousCte;
  for (const translator::QueryPlanStage& stage : args.query_plan) {
    const std::optional<std::string>* below = cte_of(stage.layer - 1);
    const std::optional<std::string>& prev_cte = below != nullptr ? *below : kNoPreviousCte;
    const translator::StageKind* kind = translator::find_stage_kind(stage.cte_type);
    if (kind == nullptr || kind->build_tree == nullptr) {
      throw ApplicationException("STAGE-NOT-IMPLEMENTED",
                                 "SQL emission does not yet implement pipeline stage " +
                                     std::string(shared::enum_name(stage.cte_type)) + " (layer " +
                                     std::to_string(stage.layer) + ").");
    }
    std::string name = kind->build_tree({.stage = stage,
                                         .ctx = ctx,
                                         .plan = plan,
                                         .prev_cte = prev_cte,
                                         .query_plan = args.query_plan,
                                         .query_attributes = args.query_attributes,
                                         .where_by_layer = where_by_layer});
    if (std::optional<std::string>* own = cte_of(stage.layer))
      *own = std::move(name);
    else
      cte_by_layer.emplace_back(stage.layer, std::move(name));
  }
  const std::optional<std::string>* last = cte_of(args.last_layer);
  if (last == nullptr)
    throw ApplicationException(
        "NO-TERMINAL-CTE",
        "SQL emission produced no CTE for terminal layer " + std::to_string(args.last_layer) + ".");
  const bool discard =
      std::find(args.options.begin(), args.options.end(), "transform_u") != args.options.end() ||
      std::find(args.options.begin(), args.options.end(), "transform_c") != args.options.end();
  return plan.assemble(
      build_final(ctx, **last, args.last_layer + 1, args.query_attributes, discard));
}

}  // namespace lumora::sqlg

namespace lumora::sqlg {

namespace {

// Calls `fn` with each feature a source stage reads: the stage's own features and the members
// of each batch of bindings among them.
template <class Fn>
void for_each_source_member(const translator::QueryPlanStage& stage,
                            const datamodel::LocalFeatures& lf, Fn&& fn) {
  for (const std::string& name : stage.fields_or_features_to_compute) {
    const datamodel::Feature* feature = lf.get(name);
    if (feature == nullptr) continue;
    fn(*feature);
    if (std::string_view(feature->function) != "EXTERNAL_WITH_BINDINGS") continue;
    const datamodel::ExprPtr* catalog = feature->params.find("catalog");
    if (catalog == nullptr || *catalog == nullptr) continue;
    for (const datamodel::ExprPtr& member : (*catalog)->get_inner_exprs()) {
      if (member == nullptr) continue;
      if (const datamodel::ConstFeaturePtr held = member->get_value_feature(&lf)) fn(*held);
    }
  }
}

// Whether a source stage reads a binding that reads the rows of the query around it
// (rewrites::is_enclosing_binding). That binding's query names the CTEs of the enclosing plan,
// which the tree must hold as tables so that they are renamed and ordered with the CTEs they name.
bool reads_enclosing_ctes(const translator::QueryPlanStage& stage,
                          const datamodel::LocalFeatures& lf) {
  bool found = false;
  for_each_source_member(stage, lf, [&](const datamodel::Feature& feature) {
    if (translator::rewrites::is_enclosing_binding(feature, lf)) found = true;
  });
  return found;
}

// The request's own SQL texts among the stage's sources.
std::vector<std::string> stage_own_sql(const translator::QueryPlanStage& stage,
                                       const datamodel::LocalFeatures& lf) {
  std::vector<OwnSqlText> own;
  for_each_source_member(
      stage, lf, [&](const datamodel::Feature& feature) { add_own_sql_text(feature, lf, own); });
  std::vector<std::string> out;
  for (OwnSqlText& o : own) out.push_back(std::move(o.text));
  return out;
}

}  // namespace

std::string build_source(const translator::QueryPlanStage& stage, const SqlgContext& ctx,
                         StagePlanSqlglot& plan, const std::optional<std::string>& prev_cte) {
  if (stage.fields_or_features_to_compute.empty())
    throw ApplicationException("SOURCE-STAGE-WITHOUT-FEATURE",
                               "A source stage needs a source feature.");
  translator::SourceStageParams params;
  params.identifiers = stage.fields_or_features_to_compute;
  params.language = ctx.base_language;
  params.layer = stage.layer;
  params.cte_prefix = "CTE_";
  const CteNameResolver ph(stage.layer, prev_cte);
  params.ph = [&ph](std::string_view prefix, std::int64_t layer) { return ph(prefix, layer); };
  const std::string text = translator::create_source_query(params, ctx.local_features).first;
  NodePtr body;
  // The text was written for the dialect it is rendered in by the generator the template road
  // uses, and it may hold the user's own SQL, which reaches the engine unchanged there: read
  // back and rendered again, that SQL could be refused or changed where the template road
  // passes it on. DuckDB's own texts are read, as its reader knows the user's DuckDB SQL, and
  // so are the texts that read the enclosing query's CTEs: left as text, those names would
  // keep their names of before the CTEs are renamed, and the CTE each reads could come after
  // it in the WITH list.
  const bool reads_enclosing =
      ctx.language == ctx.base_language && reads_enclosing_ctes(stage, ctx.local_features);
  const bool reads_verbatim =
      ctx.language == ctx.base_language && ctx.base_language != LanguageEnum::DUCKDB;
  if (reads_verbatim && !reads_enclosing) {
    body = sqltree::raw_sql(text);
  } else if (reads_verbatim) {
    // Only the engine's text around the request's own SQL is read: that SQL, rendered again by
    // the tree road's generator, could change its meaning for the engine (a BigQuery triple-
    // quoted or bytes literal, a Trino Unicode literal). Without any, the text is read whole.
    try {
      body = parse_around_own_sql(text, stage_own_sql(stage, ctx.local_features),
                                  dialect_name(ctx.base_language));
      if (body == nullptr) body = sqltree::parse_one_kept(text, dialect_name(ctx.base_language));
    } catch (const sqltree::SqlTreeError&) {
      body = sqltree::raw_sql(text);
    }
  } else {
    try {
      body = sqltree::parse_one_kept(text, dialect_name(ctx.base_language));
    } catch (const sqltree::SqlTreeError& e) {
      // Text that reads the enclosing query's CTEs cannot stand as written: the request's own
      // SQL in it stays verbatim and the rest is read.
      if (reads_enclosing) {
        try {
          body = parse_around_own_sql(text, stage_own_sql(stage, ctx.local_features),
                                      dialect_name(ctx.base_language));
        } catch (const sqltree::SqlTreeError&) {
        }
      }
      if (body == nullptr && ctx.language != ctx.base_language)
        throw ApplicationException(
            "SOURCE-PARSE-FAILED",
            "SQL emission could not read the source SQL of " +
                pycompat::repr_str(stage.fields_or_features_to_compute.front()) + " written for " +
                std::string(shared::enum_name(ctx.base_language)) + " to render it for " +
                std::string(shared::enum_name(ctx.language)) + ": " + e.what());
      if (body == nullptr) body = sqltree::raw_sql(text);
    }
  }
  // A constant on the source's layer is a column over the source's rows.
  const std::vector<std::string> columns =
      translator::source_stage_columns(stage.fields_or_features_to_compute, ctx.local_features);
  if (!columns.empty()) {
    NodeList select_list{sqltree::star()};
    for (const std::string& name : columns)
      select_list.push_back(sqltree::alias_(
          feature_to_sqlglot(name, ctx, {.force_display_recursively = true}), name, false, true));
    NodePtr outer = sqltree::select(std::move(select_list));
    outer->from_(as_source(std::move(body), "_source"));
    body = std::move(outer);
  }
  return plan.add(CteTypeEnum::SOURCE, stage.fields_or_features_to_compute.front(),
                  std::move(body));
}

}  // namespace lumora::sqlg

namespace lumora::sqlg {

// The stage parameters a template-road compiler reads on the tree road: the stage's
// layer, kind and feature, the "CTE_" prefix, the base language, and the tree stage.
translator::StageParams tree_stage_params(const translator::QueryPlanStage& stage,
                                          const SqlgContext& ctx, TreeStage& tree) {
  if (stage.fields_or_features_to_compute.empty())
    throw ApplicationException("TREE-STAGE-WITHOUT-FEATURE",
                               "SQL emission needs the feature that the " +
                                   std::string(shared::enum_name(stage.cte_type)) +
                                   " stage of layer " + std::to_string(stage.layer) + " computes.");
  translator::StageParams p;
  p.local_features = &ctx.local_features;
  p.language = ctx.base_language;
  p.cte_prefix = "CTE_";
  p.is_root_stage_plan = true;
  p.layer = stage.layer;
  p.identifiers = stage.fields_or_features_to_compute;
  p.identifiers.insert(p.identifiers.end(), stage.fields_or_features_to_report.begin(),
                       stage.fields_or_features_to_report.end());
  p.cte_type = stage.cte_type;
  p.feature_name_for_stage = stage.fields_or_features_to_compute.front();
  p.sqlg_stage = &tree;
  return p;
}

std::string build_aggregate(const translator::QueryPlanStage& stage, const SqlgContext& ctx,
                            StagePlanSqlglot& plan, const std::optional<std::string>& prev_cte) {
  const CteNameResolver ph(stage.layer, prev_cte);
  TreeStage tree{.plan = plan, .ctx = ctx, .ph = ph, .main_name = {}};
  const translator::StageParams params = tree_stage_params(stage, ctx, tree);
  translator::query_aggregate(stage.fields_or_features_to_compute.front(), ctx.local_features,
                              params, stage.fields_or_features_to_report, stage.keeps_rows,
                              stage.regroups_by ? &*stage.regroups_by : nullptr);
  return tree.main_name;
}

std::string build_array_merge_join(const translator::QueryPlanStage& stage, const SqlgContext& ctx,
                                   StagePlanSqlglot& plan,
                                   const std::optional<std::string>& prev_cte) {
  const CteNameResolver ph(stage.layer, prev_cte);
  TreeStage tree{.plan = plan, .ctx = ctx, .ph = ph, .main_name = {}};
  const translator::StageParams params = tree_stage_params(stage, ctx, tree);
  translator::query_array_merge_join(stage.fields_or_features_to_compute.front(), params,
                                     ctx.local_features, stage.fields_or_features_to_report);
  return tree.main_name;
}

}  // namespace lumora::sqlg
