// EXTEND on the tree road: the two stage builders, what the tails share, the row helpers
// and the three EXTEND_ROW tails (without aggregation, with aggregation, ON).

#include <memory>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/stages/trees/extend.hpp"
#include "lumora/_engine/components/translator/stages/trees/extend_internal.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"

namespace lumora::sqlg {

using shared::ApplicationException;
using shared::CteTypeEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

// --- what the tails share -------------------------------------------------------------------

namespace extend_detail {

// Hands out a mutable reference although the parameters are const, since they hold a pointer to
// the stage. This is how add_cte and finish can change the plan and the main name through const
// parameters.
TreeStage& tree_of(const translator::StageParams& jinja_params) {
  if (jinja_params.sqlg_stage == nullptr)
    throw ApplicationException("EXTEND-TREE-STAGE-MISSING",
                               "SQL emission of an EXTEND stage needs the tree stage in its stage "
                               "parameters; the template road has none.");
  return *jinja_params.sqlg_stage;
}

std::string stage_label(const translator::StageParams& jinja_params,
                        std::string_view feature_final) {
  // An unset name and an empty one are treated alike; both fall back to the final feature.
  if (jinja_params.feature_name_for_stage && !jinja_params.feature_name_for_stage->empty())
    return *jinja_params.feature_name_for_stage;
  return std::string(feature_final);
}

std::string name_hint(const translator::StageParams& jinja_params, std::string_view suffix) {
  // With the prefix "p" and layer 3 the hint is "p3", and with the suffix "inner_agg" it is
  // "p3_inner_agg". The main CTE of a stage takes the form without a suffix.
  std::string hint = jinja_params.cte_prefix + std::to_string(jinja_params.layer);
  if (!suffix.empty()) hint += "_" + std::string(suffix);
  return hint;
}

std::string previous_layer(const translator::StageParams& jinja_params) {
  // The resolver was built in build_extend_stage from this stage's layer and the previous CTE's
  // name, so the name comes from there and is not put together by hand here.
  return tree_of(jinja_params).ph(jinja_params.cte_prefix, jinja_params.layer - 1);
}

void require_inner_tree(const NodePtr& inner_tree, const char* code, const char* what,
                        const std::string& label) {
  // The label is needed only for the message, where repr_str puts it in quotes. The code differs
  // per tail, which tells the caller which road lacked its tree.
  if (inner_tree) return;
  throw ApplicationException(code, std::string("SQL emission expected the inner ") + what +
                                       " to carry an expression tree for feature " +
                                       pycompat::repr_str(label) + "; got none.");
}

TailStart start_tail(const translator::StageParams& jinja_params, const NodePtr& inner_tree,
                     std::string_view feature_final, const char* code, const char* what) {
  // The order is deliberate in effect: the stage is checked first, then the label is found,
  // because the error for a missing inner tree names it. The result holds a reference to the
  // stage, so it must not outlive the build_extend_stage call that owns the stage.
  TreeStage& tree = tree_of(jinja_params);
  std::string label = stage_label(jinja_params, feature_final);
  require_inner_tree(inner_tree, code, what, label);
  return {tree, std::move(label)};
}

std::string add_cte(const translator::StageParams& jinja_params, const std::string& label,
                    NodePtr body, std::string_view suffix) {
  // The CTEs of one stage share the type and label of its parameters and differ by suffix. The
  // body is moved into the plan. Callers must refer to the CTE by the returned name, since the
  // last argument is just a hint.
  return tree_of(jinja_params)
      .plan.add(jinja_params.cte_type, label, std::move(body), name_hint(jinja_params, suffix));
}

NodePtr quoted_alias(NodePtr expression, std::string_view name) {
  // The last flag asks for quotes, so the name keeps its exact spelling and case in the output.
  return sqltree::alias_(std::move(expression), name, false, true);
}

std::string finish(const translator::StageParams& jinja_params, std::string main_name) {
  // The name travels through the stage and not through the return value: build_extend_stage
  // ignores what the compiler returns and reads main_name. A tail that ends without this call
  // makes the stage fail with "EXTEND-TREE-NO-MAIN-CTE".
  tree_of(jinja_params).main_name = std::move(main_name);
  return "";
}

// NAMED_STRUCT('f1', e1, 'f2', e2, ...) over the fields of a row type, names lower-cased;
// the values must match the fields one for one.
NodePtr named_struct(const std::vector<datamodel::RowField>& fields, NodeList values,
                     std::string_view feature_final) {
  // The check has to come before the loop, which indexes values by the field count and would read
  // past the end if there were fewer. Surplus values would otherwise be lost silently.
  if (fields.size() != values.size())
    throw ApplicationException("EXTEND-ROW-FIELD-COUNT-MISMATCH",
                               "The row type of " + pycompat::repr_str(feature_final) + " has " +
                                   std::to_string(fields.size()) +
                                   " fields; the EXTEND stage built " +
                                   std::to_string(values.size()) + " values for it.");
  // Names and values alternate: fields A and B with values x and y give NAMED_STRUCT('a', x, 'b',
  // y).
  NodeList args;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    args.push_back(sqltree::string_literal(pycompat::lower(fields[i].name)));
    args.push_back(std::move(values[i]));
  }
  return sqlg_func("NAMED_STRUCT", std::move(args));
}

// The fields of the element row of an ARRAY(ROW) feature (none for another type).
std::vector<datamodel::RowField> element_row_fields(const SqlgContext& ctx,
                                                    const FeatureName& feature_final) {
  // A feature without a known type, or whose type has no array element, yields an empty list
  // instead of an error. If named_struct then gets values for it, the count check reports the
  // mismatch.
  const datamodel::TypePtr type =
      translator::model::get_feature_type(feature_final, ctx.local_features);
  const datamodel::TypePtr element = type ? type->get_array_inner_type() : nullptr;
  return element ? element->get_row_inner_type() : std::vector<datamodel::RowField>{};
}

// Left-deep AND of the conditions in order (null for none).
NodePtr and_chain(NodeList conditions) {
  // Three conditions a, b and c become (a AND b) AND c; a single condition is returned as it is,
  // without an AND around it.
  NodePtr out;
  for (NodePtr& c : conditions)
    out = out ? sqltree::binary(Kind::And, std::move(out), std::move(c)) : std::move(c);
  return out;
}

const std::string& outer_rename(const std::map<std::string, std::string>& outer_renames,
                                const std::string& name) {
  // Returns a reference either into the map or to the name passed in, without a copy. Both must
  // outlive the result, so a temporary string must not be passed as the name if the reference is
  // kept.
  const auto it = outer_renames.find(name);
  return it == outer_renames.end() ? name : it->second;
}

// The test of a NULL base row read from the table alias, or none when the base is a row
// constructor, which is never NULL (or a column the request does not define).
NodePtr base_null_test(const SqlgContext& ctx, const std::string& base, std::string_view alias) {
  // A null return means "no test needed", which extend_row_cast takes as a sign to leave out its
  // CASE. Where there is a test, the column name is quoted and the table alias is not.
  const datamodel::Feature* feature = ctx.local_features.get(base);
  if (feature == nullptr || feature->function == "ROW_CONSTRUCTOR") return nullptr;
  return sqltree::is_null(
      sqltree::column(sqltree::to_identifier(base, true), sqltree::to_identifier(alias)));
}

std::vector<std::string> external_features(const ExtendStageColumns& columns) {
  // The order matters: the tail without aggregation passes these columns to extend_row_cast, which
  // matches them to the row type's fields by position.
  std::vector<std::string> out = columns.features_external_base_features;
  out.insert(out.end(), columns.features_external_added.begin(),
             columns.features_external_added.end());
  return out;
}

}  // namespace extend_detail

using namespace extend_detail;

// --- stage builders -------------------------------------------------------------------------

std::string build_extend_stage(const translator::QueryPlanStage& stage, const SqlgContext& ctx,
                               StagePlanSqlglot& plan, const std::optional<std::string>& prev_cte,
                               const ExtendStageCompiler& compile) {
  // The resolver and the tree stage are locals of this call, and the parameters lead back to them.
  // Nothing the compiler builds may keep the parameters or the stage beyond the return.
  const CteNameResolver ph(stage.layer, prev_cte);
  TreeStage tree{.plan = plan, .ctx = ctx, .ph = ph, .main_name = {}};
  translator::StageParams params = tree_stage_params(stage, ctx, tree);
  // A sorted copy of the first layers that serves twice: the loop fills the parameters from it,
  // then it is moved into the expression factory. The loop therefore has to stay ahead of the
  // move.
  std::map<FeatureName, std::int64_t> first_layers(ctx.layer_for_feature_min.begin(),
                                                   ctx.layer_for_feature_min.end());
  for (const auto& [name, layer] : first_layers) params.layer_for_feature_min.set(name, layer);
  params.tplexpr = std::make_shared<translator::Tplexpr>(translator::tplexpr_factory(
      ctx.local_features, ctx.base_language, ctx.explicit_nodes, std::move(first_layers)));
  params.last_layer = stage.layer;
  params.query_path = "";
  // The compiler may change the feature set it is given; the query's own stays as it is.
  // An EXTEND with an ON join types and annotates its features in place and gets a copy
  // of every feature; the other roads only read the features, and a copy of the set that
  // shares them keeps a request of many EXTEND stages from copying every feature per stage.
  const FeatureName& feature_final = stage.fields_or_features_to_compute.front();
  // The stage must name at least one feature to compute, as front() on an empty list is undefined.
  // The first one decides which road is taken.
  const datamodel::ExprPtr on =
      translator::model::get_feature(feature_final, ctx.local_features).param("on_condition");
  datamodel::LocalFeatures local_features = on && on->is_not_empty()
                                                ? ctx.local_features.clone()
                                                : ctx.local_features | datamodel::LocalFeatures();
  compile(feature_final, local_features, params, stage.fields_or_features_to_report);
  // The compiler's result is judged by its side effect: finish must have recorded a main name.
  // Without this check the next stage would select from a CTE with an empty name.
  if (tree.main_name.empty())
    throw ApplicationException("EXTEND-TREE-NO-MAIN-CTE",
                               "The EXTEND stage of layer " + std::to_string(stage.layer) +
                                   " registered no main CTE on the tree road.");
  return tree.main_name;
}

// --- row helpers ----------------------------------------------------------------------------

NodePtr extend_row_value(const SqlgContext& ctx, NodeList field_exprs) {
  // The fields are given without names in both forms, so their order is what ties them to the row
  // type. In extend_row_cast the cast that follows supplies names and types.
  if (ctx.base_language == LanguageEnum::BIGQUERY)
    return Node::make(Kind::Struct, {{Key::expressions, std::move(field_exprs)}});
  return sqlg_func("ROW", std::move(field_exprs));
}

NodePtr extend_row_cast(const SqlgContext& ctx, const FeatureName& feature_final,
                        NodeList field_exprs, NodePtr null_when) {
  NodePtr row_value;
  if (ctx.base_language == LanguageEnum::DATAFUSION) {
    // An unknown type gives an empty field list, so named_struct raises its count error instead of
    // building a struct with missing names.
    const datamodel::TypePtr type =
        translator::model::get_feature_type(feature_final, ctx.local_features);
    row_value = named_struct(type ? type->get_row_inner_type() : std::vector<datamodel::RowField>{},
                             std::move(field_exprs), feature_final);
  } else {
    row_value = extend_row_value(ctx, std::move(field_exprs));
  }
  // A NULL base row is extended to NULL, not to a row of NULL fields.
  if (null_when) row_value = sqltree::case_({{std::move(null_when), sqltree::null()}}, row_value);
  // The cast goes around the CASE and not inside it, so the NULL branch has the row type of the
  // feature as well.
  return sqltree::cast(std::move(row_value), type_for(feature_final, ctx));
}

NodePtr extend_row_field_from_table(const SqlgContext& ctx, std::string_view base_column,
                                    std::string_view field_name, std::string_view table_alias) {
  // The column is quoted to keep the feature's exact name, while the alias is one the tails set
  // themselves and stays bare.
  NodePtr base = sqltree::column(sqltree::to_identifier(base_column, true),
                                 sqltree::to_identifier(table_alias));
  return translator::functions::sqlg_row_field(ctx.base_language, std::move(base), field_name);
}

// --- EXTEND_ROW tails -------------------------------------------------------------------------

std::string emit_extend_row_without_aggregation_sqlglot(
    const translator::StageParams& jinja_params, const NodePtr& inner_tree,
    const FeatureName& feature_final, const ExtendStageColumns& columns,
    const std::map<std::string, std::string>& outer_renames) {
  const auto [tree, label] = start_tail(jinja_params, inner_tree, feature_final,
                                        "EXTEND-ROW-NO-INNER-TREE", "EXTEND query");
  // The inner query becomes a CTE of its own and the main query only reshapes its columns: no join
  // is needed, because the base fields, the added fields and the carried features are all read
  // from it.
  const std::string base = add_cte(jinja_params, label, inner_tree, "base_other_key");
  NodeList items;
  // The inner query may return a carried feature under another name. With a rename of "x" to
  // "x_1", the item is x_1 AS "x", so later layers see the original name; a feature without a
  // rename is read under its own.
  for (const std::string& n : columns.features_non_affected)
    items.push_back(quoted_alias(col(outer_rename(outer_renames, n)), n));
  NodeList fields;
  for (const std::string& x : external_features(columns)) fields.push_back(col(x));
  // null_base_col names an inner column that serves as the CASE condition: where it is true the
  // whole row becomes NULL. An empty name means that there is no such test.
  items.push_back(quoted_alias(
      extend_row_cast(tree.ctx, feature_final, std::move(fields),
                      columns.null_base_col.empty() ? nullptr : col(columns.null_base_col)),
      feature_final));
  NodePtr main = sqltree::select(std::move(items));
  main->from_(base);
  return finish(jinja_params, add_cte(jinja_params, label, std::move(main)));
}

std::string emit_extend_row_with_aggregation_sqlglot(
    const translator::StageParams& jinja_params, const NodePtr& inner_tree,
    const FeatureName& feature_final, const ExtendStageColumns& columns,
    const std::string& base_feature_name,
    const std::vector<std::pair<std::string, std::string>>& binding_field_to_feature) {
  const auto [tree, label] = start_tail(jinja_params, inner_tree, feature_final,
                                        "EXTEND-ROW-NO-INNER-TREE", "EXTEND aggregation query");
  const SqlgContext& ctx = tree.ctx;
  // Registered ahead of the main CTE, which joins it. The inner tree holds the aggregates per key,
  // while the rows themselves are read again from the previous layer.
  const std::string base_aggregation = add_cte(jinja_params, label, inner_tree, "base_aggregation");
  const std::string previous = previous_layer(jinja_params);

  // The items refer to the alias "previous_layer", not to the real CTE name. Both FROM forms below
  // use this alias, so the select list is the same for every language.
  NodeList items;
  for (const std::string& n : columns.features_non_affected)
    items.push_back(quoted_alias(qualified_col(n, "previous_layer"), n));
  // The base fields keep the row's own values (a row whose key has no aggregate keeps them
  // too); the added fields come from the aggregation.
  NodeList row_fields;
  // Base fields first, then the added ones: this has to be the field order of the final row type,
  // since extend_row_cast matches by position.
  for (const std::string& field : columns.features_external_base_fields)
    row_fields.push_back(
        extend_row_field_from_table(ctx, base_feature_name, field, "previous_layer"));
  for (const std::string& added : columns.features_external_added)
    row_fields.push_back(qualified_col(added, "base_aggregation"));
  // Because of the LEFT join, a NULL in the added fields can also mean an unmatched key. The test
  // therefore looks at the base row itself, so an unmatched row stays a row and just a NULL base
  // row becomes NULL.
  items.push_back(
      quoted_alias(extend_row_cast(ctx, feature_final, std::move(row_fields),
                                   base_null_test(ctx, base_feature_name, "previous_layer")),
                   feature_final));

  NodeList conditions;
  NodePtr from;
  if (ctx.base_language != LanguageEnum::DATAFUSION) {
    // Each binding pairs a field of the base row with the inner query's key column. For the pair
    // (k, f) the condition is field k of the base row equal to base_aggregation.f; several pairs
    // are joined by AND.
    for (const auto& [field, feature] : binding_field_to_feature)
      conditions.push_back(sqltree::binary(
          Kind::EQ, extend_row_field_from_table(ctx, base_feature_name, field, "previous_layer"),
          qualified_col(feature, "base_aggregation")));
    from = aliased_table(previous, "previous_layer");
  } else {
    // DataFusion reads the binding fields in a subquery under join keys of their own, so
    // that the join condition compares plain columns.
    NodeList projection;
    // The base row is needed outside the subquery for its fields and its NULL test, even when it
    // is not carried. It is added once only, as a second column of the same name would make those
    // reads ambiguous.
    bool base_carried = false;
    for (const std::string& n : columns.features_non_affected) {
      projection.push_back(qualified_col(n, previous));
      base_carried = base_carried || n == base_feature_name;
    }
    if (!base_carried) projection.push_back(qualified_col(base_feature_name, previous));
    for (std::size_t i = 0; i < binding_field_to_feature.size(); ++i) {
      const auto& [field, feature] = binding_field_to_feature[i];
      // The index makes the key unique when several fields bind: two bindings give
      // __lu_extend_join_0 and __lu_extend_join_1. The keys serve the join alone and are not
      // selected by the main query.
      const std::string key = "__lu_extend_join_" + std::to_string(i);
      projection.push_back(
          quoted_alias(extend_row_field_from_table(ctx, base_feature_name, field, previous), key));
      // The field is read under the real CTE name inside the subquery, but the condition sits
      // outside it and has to use the subquery's alias.
      conditions.push_back(sqltree::binary(Kind::EQ, qualified_col(key, "previous_layer"),
                                           qualified_col(feature, "base_aggregation")));
    }
    NodePtr inner = sqltree::select(std::move(projection));
    inner->from_(previous);
    from = sqltree::subquery(std::move(inner), "previous_layer");
  }
  NodePtr main = sqltree::select(std::move(items));
  main->from_(std::move(from));
  // LEFT keeps the rows of the previous layer that have no aggregate. They come out with their
  // base fields intact and the added fields NULL.
  main->join(aliased_table(base_aggregation, "base_aggregation"), and_chain(std::move(conditions)),
             "LEFT");
  return finish(jinja_params, add_cte(jinja_params, label, std::move(main)));
}

std::string emit_extend_on_row_sqlglot(const translator::StageParams& jinja_params,
                                       const FeatureName& feature_final,
                                       const ExtendOnInnerContext& inner_context,
                                       const NodePtr& inner_tree,
                                       const std::vector<std::string>& features_non_affected) {
  const auto [tree, label] =
      start_tail(jinja_params, inner_tree, feature_final, "EXTEND-ON-ROW-NO-INNER-TREE",
                 "EXTEND ON aggregation query");
  const SqlgContext& ctx = tree.ctx;
  const std::string previous = previous_layer(jinja_params);
  // The aggregation is joined back to the previous layer on the outer key features, so a base row
  // is not exploded here as it is for arrays; its fields are read directly.
  const std::string aggregation = add_cte(jinja_params, label, inner_tree, "inner_agg");

  NodeList items;
  for (const std::string& n : features_non_affected)
    items.push_back(quoted_alias(qualified_col(n, "prev"), n));
  // The order is the base fields, then the aggregates under their AS names. extend_row_cast relies
  // on it matching the final row type.
  NodeList fields;
  for (const datamodel::RowField& f : inner_context.base_fields)
    fields.push_back(extend_row_field_from_table(ctx, inner_context.base_name, f.name, "prev"));
  for (const std::string& a : inner_context.as_field_names)
    fields.push_back(qualified_col(a, "agg"));
  // The NULL test reads the base row from "prev". A base built by a row constructor gets no test,
  // so its cast has no CASE around it.
  items.push_back(
      quoted_alias(extend_row_cast(ctx, feature_final, std::move(fields),
                                   base_null_test(ctx, inner_context.base_name, "prev")),
                   feature_final));

  // The keys have the same name on both sides, so each feature yields one comparison between
  // "prev" and "agg". The inner query must return the key features under their own names.
  NodeList conditions;
  // The inner query groups a NULL key too (its aggregates count nothing), so the keys are
  // matched null-safely and a NULL key gets that group's value, as an unmatched key does.
  for (const std::string& k : inner_context.outer_key_features)
    conditions.push_back(
        sqltree::binary(Kind::NullSafeEQ, qualified_col(k, "prev"), qualified_col(k, "agg")));
  NodePtr main = sqltree::select(std::move(items));
  main->from_(aliased_table(previous, "prev"));
  // LEFT, so that a row of the previous layer whose key has no group is kept, with NULL in the
  // fields taken from "agg".
  main->join(aliased_table(aggregation, "agg"), and_chain(std::move(conditions)), "LEFT");
  // Added last and without a suffix, since this CTE reads the other and stands for the stage:
  // later layers read from the name recorded here.
  return finish(jinja_params, add_cte(jinja_params, label, std::move(main)));
}

}  // namespace lumora::sqlg
