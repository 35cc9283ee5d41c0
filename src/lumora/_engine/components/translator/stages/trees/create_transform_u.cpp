// The TRANSFORM_U stage on the tree road: the array unnested beside the carried features
// (SOURCE), the inner query's own tree (TRANSFORMATION), its rows packed back into one
// array per key (PACKING) and that array joined onto the input rows (MAIN).

#include <utility>

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/stages/trees/create.hpp"
#include "lumora/_engine/components/translator/trees/dialects/datafusion.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"

namespace lumora::sqlg {

using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

namespace {

constexpr const char* kFromAlias = "_source_keys";

NodePtr any_value(NodePtr value) {
  NodePtr n = Node::make(Kind::AnyValue);
  n->put(Key::this_, std::move(value));
  return n;
}

// The input rows, one per key (one in all for an array of one value): the keys, any value of
// the other carried features and of the array.
NodePtr source_keys_subquery(const std::string& prev_cte, const TransformUShape& shape) {
  NodeList items;
  for (const std::string& k : shape.features_key) items.push_back(col(k));
  for (const std::string& f : shape.features_source_outer) {
    if (std::find(shape.features_key.begin(), shape.features_key.end(), f) !=
            shape.features_key.end() ||
        f == shape.feature_base)
      continue;
    items.push_back(sqltree::alias_(any_value(col(f)), f, false, true));
  }
  items.push_back(
      sqltree::alias_(any_value(col(shape.feature_base)), shape.feature_base, false, true));
  NodePtr select = sqltree::select(std::move(items));
  select->from_(prev_cte);
  NodeList keys;
  for (const std::string& k : shape.features_key) keys.push_back(col(k));
  if (!keys.empty()) select->group_by(std::move(keys));
  return sqltree::subquery(std::move(select), kFromAlias);
}

// One row of each key of the input rows, each key under the name the inner query knows it by:
// what the inner query over no elements for each key reads.
NodePtr zero_keys_tree(const std::string& prev_cte, const TransformUShape& shape) {
  NodeList items;
  NodeList keys;
  for (const std::string& k : shape.features_key) {
    items.push_back(
        sqltree::alias_(col(k), lookup_outer_rename(shape.outer_renames, k), false, true));
    keys.push_back(col(k));
  }
  NodePtr select = sqltree::select(std::move(items));
  select->from_(prev_cte);
  select->group_by(std::move(keys));
  return select;
}

// The carried features of the input rows, each under the name the inner query knows it by.
NodeList outer_feature_cols(const TransformUShape& shape, bool quote_aliases) {
  NodeList out;
  for (const std::string& f : shape.features_source_outer) {
    NodePtr column = qualified_col(f, kFromAlias);
    const std::string alias = lookup_outer_rename(shape.outer_renames, f);
    if (alias != f || quote_aliases)
      column = sqltree::alias_(std::move(column), alias, false, true);
    out.push_back(std::move(column));
  }
  return out;
}

NodePtr source_tree(const SqlgContext& ctx, const std::string& prev_cte,
                    const TransformUShape& shape) {
  const LanguageEnum language = ctx.base_language;
  NodePtr from = !shape.features_key.empty() || shape.one_value
                     ? source_keys_subquery(prev_cte, shape)
                     : aliased_table(prev_cte, kFromAlias);
  const datamodel::TypePtr base_type =
      translator::model::get_feature_type(shape.feature_base, ctx.local_features);
  std::vector<datamodel::RowField> fields;
  if (base_type && base_type->is_array_of_rows())
    fields = base_type->get_array_inner_type()->get_row_inner_type();
  if (language == LanguageEnum::TRINO) {
    // The fields are named between quotes: a field named as a reserved word (order) is no
    // column name bare. Trino reads quoted names without regard to case, as bare ones.
    NodeList items = outer_feature_cols(shape, true);
    std::vector<std::string> columns;
    for (const datamodel::RowField& f : fields) {
      const std::string n = pycompat::lower(f.name);
      items.push_back(sqltree::alias_(sqltree::column(n, "t", true), n, false, true));
      columns.push_back(n);
    }
    const std::string ordinal = pycompat::lower(shape.ordinal);
    items.push_back(sqltree::alias_(sqltree::column(ordinal, "t"), ordinal, false, true));
    columns.push_back(ordinal);
    NodePtr select = sqltree::select(std::move(items));
    select->from_(std::move(from));
    // A CROSS JOIN, as on the other dialects: an array without elements gives no row, so
    // neither an inner aggregate nor the packed array sees a row of NULL fields.
    NodePtr unnest =
        sqltree::unnest({qualified_col(shape.feature_base, kFromAlias)}, "", {}, sqltree::true_());
    unnest->put(sqltree::Key::alias, sqltree::table_alias("t", std::move(columns), true));
    select->join(std::move(unnest), nullptr, "CROSS");
    return select;
  }
  if (language == LanguageEnum::BIGQUERY) {
    // BigQuery reads UNNEST only in FROM: each field of the element beside the carried
    // features, numbered by the element's offset (from 0; the packing only orders by it).
    NodeList items = outer_feature_cols(shape, true);
    for (const datamodel::RowField& f : fields) {
      const std::string n = pycompat::lower(f.name);
      items.push_back(sqltree::alias_(
          sqltree::dot(sqltree::column("st"), sqltree::to_identifier(n, true)), n, false, true));
    }
    const std::string ordinal = pycompat::lower(shape.ordinal);
    items.push_back(sqltree::column(ordinal));
    NodePtr select = sqltree::select(std::move(items));
    select->from_(std::move(from));
    select->join(sqltree::unnest({qualified_col(shape.feature_base, kFromAlias)}, "st", {},
                                 sqltree::to_identifier(ordinal)),
                 nullptr, "CROSS");
    return select;
  }
  if (language == LanguageEnum::DATAFUSION) {
    // Each element is read at its position, unnested from 1 to the array's length, so that
    // its number is its place in the array and not the order the rows happen to come in.
    NodeList unnest_cols = outer_feature_cols(shape, true);
    const auto base = [&] { return qualified_col(shape.feature_base, kFromAlias); };
    const auto named = [](const char* name) {
      return sqltree::column(sqltree::to_identifier(name, true));
    };
    NodePtr length = sqltree::cast(Node::make(Kind::ArraySize, {{Key::this_, base()}}), "BIGINT",
                                   dialect_name(language));
    NodePtr positions = Node::make(Kind::Unnest);
    positions->put(
        Key::expressions,
        NodeList{sqlg_func("generate_series", {sqltree::number_literal(1), std::move(length)})});
    unnest_cols.push_back(sqltree::alias_(base(), sqltree::to_identifier("st_array", true)));
    unnest_cols.push_back(
        sqltree::alias_(std::move(positions), sqltree::to_identifier("st_ordinal", true)));
    NodePtr unnesting = sqltree::select(std::move(unnest_cols));
    unnesting->from_(std::move(from));
    NodeList projected;
    for (const std::string& f : shape.features_source_outer) {
      const std::string r = lookup_outer_rename(shape.outer_renames, f);
      projected.push_back(sqltree::alias_(col(r), r, false, true));
    }
    for (const datamodel::RowField& f : fields) {
      NodePtr element = sqltree::bracket(named("st_array"), {named("st_ordinal")});
      projected.push_back(sqltree::alias_(
          sqltree::bracket(std::move(element), {sqltree::string_literal(pycompat::lower(f.name))}),
          pycompat::upper(f.name), false, true));
    }
    projected.push_back(sqltree::alias_(named("st_ordinal"), shape.ordinal, false, true));
    NodePtr select = sqltree::select(std::move(projected));
    select->from_(sqltree::subquery(std::move(unnesting), "_unnested"));
    return select;
  }
  NodeList projected = outer_feature_cols(shape, false);
  NodePtr st =
      sqltree::column(sqltree::to_identifier("st", false), sqltree::to_identifier("t", false));
  for (const datamodel::RowField& f : fields) {
    const std::string n = pycompat::lower(f.name);
    projected.push_back(sqltree::alias_(
        sqltree::dot(st->copy(), row_field_identifier(f.name, LanguageEnum::DUCKDB)), n, false,
        true));
  }
  projected.push_back(sqltree::alias_(sqltree::column(sqltree::to_identifier("ordinality", false),
                                                      sqltree::to_identifier("t", false)),
                                      pycompat::lower(shape.ordinal), false, true));
  NodePtr select = sqltree::select(std::move(projected));
  select->from_(std::move(from));
  select->join(sqltree::unnest({qualified_col(shape.feature_base, kFromAlias)}, "t", {"st"},
                               sqltree::to_identifier("ordinality", false)),
               nullptr, "CROSS");
  return select;
}

// One output element: a ROW cast to the element's row type on Trino, a struct of named
// members elsewhere; each value is the inner query's column of the field (upper case).
NodePtr packing_row(const SqlgContext& ctx, const std::vector<datamodel::RowField>& fields) {
  if (ctx.base_language == LanguageEnum::TRINO) {
    NodeList values;
    for (const datamodel::RowField& f : fields) values.push_back(col(pycompat::upper(f.name)));
    std::vector<datamodel::RowField> lowered;
    for (const datamodel::RowField& f : fields)
      lowered.emplace_back(pycompat::lower(f.name), f.field_type);
    return sqltree::cast(
        sqlg_func("ROW", std::move(values)),
        type_to_sqlglot(*datamodel::make_row(std::move(lowered)), LanguageEnum::TRINO));
  }
  NodeList members;
  for (const datamodel::RowField& f : fields) {
    NodePtr eq = Node::make(Kind::PropertyEQ);
    // DataFusion folds every quoted name to lower case, so a quoted lower-case member
    // would be a second spelling of the column's name: the member stays unquoted there.
    eq->put(Key::this_, ctx.base_language == LanguageEnum::DATAFUSION
                            ? sqltree::to_identifier(pycompat::lower(f.name), false)
                            : row_field_identifier(f.name, ctx.base_language));
    eq->put(Key::expression, col(pycompat::upper(f.name)));
    members.push_back(std::move(eq));
  }
  NodePtr s = Node::make(Kind::Struct);
  s->put(Key::expressions, std::move(members));
  return s;
}

std::string value_text(const ExprPtr& e) {
  const pycompat::Value& v = e->get_value();
  return v.is_str() ? std::string(v.as_str()) : v.str();
}

// BigQuery's ARRAY_SLICE takes offsets from 0, both kept, and reads a negative end from the
// array's end: OFFSET n starts at offset n, LIMIT n ends at offset + n - 1, and LIMIT 0 (which
// would end at -1, the last element) keeps nothing by starting past its end. Counts written as
// integers are summed here.
std::optional<std::int64_t> written_count(const ExprPtr& e) {
  const pycompat::Value& v = e->get_value();
  if (!v.is_int64() || v.as_int() < 0 || v.as_int() > (std::int64_t{1} << 40)) return std::nullopt;
  return v.as_int();
}

bool keeps_nothing(const datamodel::QueryAttributes& qa) {
  const std::optional<std::int64_t> n =
      qa.limit->is_not_empty() ? written_count(qa.limit) : std::nullopt;
  return n && *n == 0;
}

NodePtr bigquery_slice_start(const datamodel::QueryAttributes& qa, const SqlgContext& ctx) {
  if (keeps_nothing(qa)) return sqltree::number_literal(1);
  return qa.offset->is_not_empty() ? expr_to_sqlglot(qa.offset, ctx, {})
                                   : sqltree::number_literal(0);
}

NodePtr bigquery_slice_end(const datamodel::QueryAttributes& qa, const SqlgContext& ctx) {
  if (qa.limit->is_empty()) return sqltree::number_literal(9999999);
  if (keeps_nothing(qa)) return sqltree::number_literal(0);
  const bool offset = qa.offset->is_not_empty();
  const std::optional<std::int64_t> n = written_count(qa.limit);
  const std::optional<std::int64_t> skip =
      offset ? written_count(qa.offset) : std::optional<std::int64_t>(0);
  if (n && skip) return sqltree::number_literal(*skip + *n - 1);
  return sqltree::binary(
      Kind::Sub,
      sqltree::binary(Kind::Add, bigquery_slice_start(qa, ctx), expr_to_sqlglot(qa.limit, ctx, {})),
      sqltree::number_literal(1));
}

NodePtr packing_tree(const SqlgContext& ctx, const std::string& transformation_cte,
                     const TransformUShape& shape) {
  const datamodel::LocalFeatures& lf = ctx.local_features;
  const datamodel::QueryAttributes& qa = *shape.inner_query_attributes;
  const bool keyed = !shape.features_key.empty();
  NodeList columns;
  if (keyed)
    for (const std::string& k : shape.features_key)
      columns.push_back(col(lookup_outer_rename(shape.outer_renames, k)));
  NodePtr row = packing_row(ctx, shape.list_of_fields_final);
  NodeList ordered;
  if (qa.order_by->is_not_empty()) {
    const std::vector<ExprPtr> items = qa.order_by->get_inner_exprs(&lf);
    const std::vector<ExprPtr> dirs = qa.order_by_asc_desc->get_inner_exprs(&lf);
    const std::vector<ExprPtr> nulls = qa.order_by_nulls->get_inner_exprs(&lf);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const bool desc =
          i < dirs.size() && !dirs[i]->is_empty() && pycompat::upper(value_text(dirs[i])) == "DESC";
      const bool nulls_first = i < nulls.size() && !nulls[i]->is_empty() &&
                               pycompat::upper(value_text(nulls[i])) == "FIRST";
      ordered.push_back(sqltree::ordered(col(value_text(items[i])), desc, nulls_first));
    }
  }
  if (!shape.inner_has_aggregation)
    ordered.push_back(sqltree::ordered(col(shape.ordinal), false, false));
  NodePtr inner = std::move(row);
  if (!ordered.empty()) {
    NodePtr order = Node::make(Kind::Order);
    order->put(Key::this_, std::move(inner));
    order->put(Key::expressions, std::move(ordered));
    inner = std::move(order);
  }
  NodePtr aggregated = Node::make(Kind::ArrayAgg);
  aggregated->put(Key::this_, std::move(inner));
  // OFFSET n skips the first n rows: the slice starts at the element after them and ends LIMIT
  // elements later, as an index on the dialects whose slice ends at one and as the length on
  // Trino's.
  const bool offset = qa.offset->is_not_empty();
  NodePtr start = offset ? sqltree::binary(Kind::Add, expr_to_sqlglot(qa.offset, ctx, {}),
                                           sqltree::number_literal(1))
                         : sqltree::number_literal(1);
  NodePtr end = sqltree::number_literal(9999999);
  if (qa.limit->is_not_empty()) {
    end = expr_to_sqlglot(qa.limit, ctx, {});
    if (offset && ctx.base_language != LanguageEnum::TRINO)
      end = sqltree::binary(Kind::Add, expr_to_sqlglot(qa.offset, ctx, {}), std::move(end));
  }
  if (ctx.base_language == LanguageEnum::DATAFUSION) {
    ensure_sqlg_dialects();
    start = sqltree::cast(std::move(start), "INT", "datafusion");
    end = sqltree::cast(std::move(end), "INT", "datafusion");
  }
  NodePtr sliced;
  if (ctx.base_language == LanguageEnum::BIGQUERY) {
    // The tree's slice is the 1-based one of the other dialects: BigQuery's is its own call.
    sliced = sqltree::anonymous(
        "ARRAY_SLICE",
        {std::move(aggregated), bigquery_slice_start(qa, ctx), bigquery_slice_end(qa, ctx)});
  } else {
    sliced = Node::make(Kind::ArraySlice);
    sliced->put(Key::this_, std::move(aggregated));
    sliced->put(Key::start, std::move(start));
    sliced->put(Key::end, std::move(end));
  }
  columns.push_back(sqltree::alias_(std::move(sliced), shape.feature_final, false, true));
  NodePtr select = sqltree::select(std::move(columns));
  select->from_(transformation_cte);
  if (keyed) {
    NodeList keys;
    for (const std::string& k : shape.features_key)
      keys.push_back(col(lookup_outer_rename(shape.outer_renames, k)));
    select->group_by(std::move(keys));
  }
  return select;
}

// `zero_packing_cte`, when not empty, is the one-row packing of the inner query over no rows:
// the array of a row whose packed array is missing.
NodePtr main_tree(const std::string& packing_cte, const std::string& prev_cte,
                  const TransformUShape& shape, const std::string& zero_packing_cte) {
  NodeList items;
  for (const std::string& k : shape.features_key) items.push_back(qualified_col(k, "s"));
  for (const std::string& f : shape.features_any_value) items.push_back(qualified_col(f, "s"));
  NodePtr coalesce = Node::make(Kind::Coalesce);
  coalesce->put(Key::this_, qualified_col(shape.feature_final, "p"));
  NodeList fallbacks;
  if (!zero_packing_cte.empty()) fallbacks.push_back(qualified_col(shape.feature_final, "z"));
  fallbacks.push_back(sqltree::array({}));
  coalesce->put(Key::expressions, std::move(fallbacks));
  items.push_back(sqltree::alias_(std::move(coalesce), shape.feature_final, false, true));
  NodePtr select = sqltree::select(std::move(items));
  select->from_(aliased_table(prev_cte, "s"));
  // A NULL key is a group of its own, as the source's GROUP BY makes it: its packed array is
  // found by a comparison that holds NULL equal to NULL.
  auto keys_match = [&](const std::string& packed) {
    if (shape.features_key.empty()) return sqltree::true_();
    NodePtr on;
    for (const std::string& k : shape.features_key) {
      NodePtr eq = sqltree::binary(
          Kind::NullSafeEQ, qualified_col(lookup_outer_rename(shape.outer_renames, k), packed),
          qualified_col(k, "s"));
      on = on ? sqltree::binary(Kind::And, std::move(on), std::move(eq)) : std::move(eq);
    }
    return on;
  };
  select->join(aliased_table(packing_cte, "p"), keys_match("p"), "LEFT");
  if (!zero_packing_cte.empty())
    select->join(aliased_table(zero_packing_cte, "z"),
                 shape.zero_rows_per_key ? keys_match("z") : sqltree::true_(), "LEFT");
  return select;
}

}  // namespace

std::string emit_transform_u_sqlglot(const TransformUTail& tail, const TransformUShape& shape) {
  const std::string feature = tail.feature_name_for_stage && !tail.feature_name_for_stage->empty()
                                  ? *tail.feature_name_for_stage
                                  : shape.feature_final;
  if (!shape.inner_tree) {
    throw shared::ApplicationException(
        "TRANSFORM-U-NO-INNER-TREE",
        "SQL emission expected the inner TRANSFORM query to carry an expression tree for feature " +
            pycompat::repr_str(feature) + "; got none.");
  }
  const LanguageEnum language = tail.ctx.language;
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO &&
      language != LanguageEnum::DATAFUSION && language != LanguageEnum::BIGQUERY) {
    throw shared::UserException(
        "TRANSFORM-U-NOT-SUPPORTED-DIALECT",
        "TRANSFORM_U() is only available on DUCKDB, TRINO, DATAFUSION and BIGQUERY; got " +
            std::string(shared::enum_name(language)) + " when defining " +
            translator::feature_label(feature, &tail.ctx.local_features) + ".",
        datamodel::locations_to_value(
            datamodel::feature_name_to_location(feature, &tail.ctx.local_features)));
  }
  const std::string prefix = tail.cte_prefix + std::to_string(tail.layer);
  const std::string prev_cte = tail.ph(tail.cte_prefix, tail.layer - 1);
  tail.plan.add(tail.cte_type, feature, source_tree(tail.ctx, prev_cte, shape),
                "CTE_SOURCE_" + shape.feature_final);
  const std::string transformation =
      tail.plan.add(tail.cte_type, feature, shape.inner_tree, prefix + "_transformation");
  const std::string packing = tail.plan.add(
      tail.cte_type, feature, packing_tree(tail.ctx, transformation, shape), prefix + "_packing");
  std::string zero_packing;
  if (shape.zero_rows_tree) {
    if (shape.zero_rows_per_key)
      tail.plan.add(tail.cte_type, feature, zero_keys_tree(prev_cte, shape),
                    "CTE_KEYS_" + shape.feature_final);
    const std::string zero_transformation = tail.plan.add(
        tail.cte_type, feature, shape.zero_rows_tree, prefix + "_zero_transformation");
    TransformUShape over_none = shape;
    if (!shape.zero_rows_per_key) over_none.features_key.clear();
    over_none.inner_has_aggregation = shape.zero_rows_has_aggregation;
    over_none.inner_query_attributes = shape.zero_rows_query_attributes;
    zero_packing = tail.plan.add(tail.cte_type, feature,
                                 packing_tree(tail.ctx, zero_transformation, over_none),
                                 prefix + "_zero_packing");
  }
  return tail.plan.add(tail.cte_type, feature, main_tree(packing, prev_cte, shape, zero_packing),
                       prefix);
}

}  // namespace lumora::sqlg
