// EXTEND ... ON compiled: the inner query run as a nested request (typed only, or cut to a
// standalone feature set and compiled), the stage that joins its aggregates back to the
// base rows on both roads, and the output type of the ON form.

#include <algorithm>
#include <array>
#include <set>
#include <tuple>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/stages/fetch.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/stages/templates/array_transforms.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend_internal.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend_on.hpp"
#include "lumora/_engine/components/translator/stages/templates/inner_slice.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/stages/trees/extend.hpp"
#include "lumora/_engine/components/translator/trees/render.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"
#include "pycompat/text.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator {

namespace dm = lumora::datamodel;
using pycompat::Value;
using shared::LanguageEnum;

namespace {

// Each string converts to one Value in the same order. No names gives an empty list, not a null,
// so a template's loop over it writes nothing and a test such as `or as_field_names` counts as
// false, which drops the trailing comma after the last base field.
Value texts(const std::vector<std::string>& items) {
  return Value::list(std::vector<Value>(items.begin(), items.end()));
}

// The fields as the templates read them from the base row: one {"name": ...} per field,
// named as the stage reads it (on DuckDB under the debug suffix with the suffix).
Value field_records(const StageParams& p, const std::vector<dm::RowField>& fields) {
  // The order of the fields is kept because the templates work by position: the unnest template
  // pairs field i with element_field_cols[i], and the ROW templates list the fields in the order
  // of the target type.
  Value out = Value::list();
  for (const dm::RowField& f : fields)
    out.as_list().append(Value::dict({{"name", Value(extend_base_field_read(p, f.name))}}));
  return out;
}

// Turns the outputs of a compiled selection into (name, type text) pairs, the shape in which the
// nested request already gives its own. It is lenient: anything but a list gives no pairs, and an
// entry that is not a tuple or list of exactly two items is skipped. So [("k", t1), ("x",)] gives
// only (k, t1).
std::vector<std::pair<std::string, std::string>> output_pairs(const Value& outputs) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!outputs.is_list()) return out;
  for (const Value& entry : outputs.as_list().items()) {
    // The span only views the entry's items and owns nothing. The two texts are copied into `out`
    // below, so the result does not depend on `outputs` staying alive.
    const std::optional<std::span<const Value>> pair =
        entry.is_tuple() || entry.is_list() ? std::optional(entry.items()) : std::nullopt;
    if (!pair || pair->size() != 2) continue;
    out.emplace_back((*pair)[0].str(), (*pair)[1].str());
  }
  return out;
}

// The base row widened by the added fields, shaped like the base (ROW or ARRAY(ROW)).
dm::TypePtr widened_base(std::vector<dm::RowField> fields, std::vector<dm::RowField> added,
                         bool row) {
  // The added fields must follow the base fields, since the ROW and STRUCT bodies write the base
  // values first and the aggregates after them before casting to this type. Base fields (a, b)
  // widened by (total) give (a, b, total). Both vectors are by-value parameters, so moving out of
  // `added` leaves the caller's fields alone.
  fields.insert(fields.end(), std::make_move_iterator(added.begin()),
                std::make_move_iterator(added.end()));
  dm::TypePtr element = dm::make_row(std::move(fields));
  return row ? element : dm::make_array(std::move(element));
}

std::string marked_inner_sql(const std::string& feature_final, const std::string& sql) {
  return "/* OMREL START (" + feature_final + ") */ " + sql + " /* OMREL END (" + feature_final +
         ") */";
}

// Hands the names chosen by the inner context to the tree builders, so that the tree road and the
// templates use the same column names. Designated initialisers have to follow the order in which
// the target struct declares its members, so a new member must be added here at its matching
// place.
sqlg::ExtendOnInnerContext tree_context(const ExtendOnContext& c) {
  return {.base_name = c.base_name,
          .base_fields = c.base_fields,
          .as_field_names = c.as_field_names,
          .outer_key_features = c.outer_key_features,
          .unique_id_col = c.unique_id_col,
          .ordinality_col = c.ordinality_col,
          .composite_key_col = c.composite_key_col,
          .unnested_data_id = c.unnested_data_id,
          .element_field_cols = c.element_field_cols,
          .null_element_col = c.null_element_col};
}

// One of the two plans is enough: sqlg_stage selects the tree road, stage_plan the template road.
// The check has to run before the template road uses stage_plan, which query_extend_on_row
// dereferences to resolve the name of the previous layer.
void require_stage_plan(const StageParams& p) {
  if (p.sqlg_stage == nullptr && p.stage_plan == nullptr)
    throw shared::ApplicationException("STAGE-PLAN-NOT-SET",
                                       "CTE plan is required for EXTEND ON emission.");
}

// The ROW form's main body: the pass-through features of the previous layer and the new
// row of the base fields and the aggregates (a STRUCT on BigQuery, which has no ROW), cast to
// the feature's type; base rows that no aggregate row matches keep NULL aggregates.
constexpr const char* kOnRow = R"(
SELECT
    {% for feature in features_non_affected %}{{ '\n\t' }}prev.{{ wi(feature) }} AS {{ wi(feature) }}, {% endfor %}
    CAST(
        {% if base_may_be_null %}CASE WHEN prev.{{ wi(base_name) }} IS NULL THEN NULL ELSE {% endif %}{% if language == LanguageEnum.DATAFUSION %}
        NAMED_STRUCT(
            {% for field in base_fields %}'{{ field.name|lower }}', prev.{{ wi(base_name) }}['{{ field.name|lower }}']{{ ',' if not loop.last or as_field_names else '' }}{% endfor %}
            {% for as_field in as_field_names %}'{{ field_names[loop.index0]|lower }}', agg.{{ wi(as_field) }}{{ ',' if not loop.last }}{% endfor %}
        )
        {% elif language == LanguageEnum.BIGQUERY %}
        STRUCT(
            {% for field in base_fields %}prev.{{ wi(base_name) }}.{{ wi(field.name) }}{{ ',' if not loop.last or as_field_names else '' }}{% endfor %}
            {% for as_field in as_field_names %}agg.{{ wi(as_field) }}{{ ',' if not loop.last }}{% endfor %}
        )
        {% else %}
        ROW(
            {% for field in base_fields %}prev.{{ wi(base_name) }}.{{ wi(field.name) }}{{ ',' if not loop.last or as_field_names else '' }}{% endfor %}
            {% for as_field in as_field_names %}agg.{{ wi(as_field) }}{{ ',' if not loop.last }}{% endfor %}
        )
        {% endif %}{% if base_may_be_null %} END{% endif %}
        AS {{ feature_final_type_sql }}
    ) AS {{ wi(feature_final) }}
FROM {{ ph(cte_prefix, layer - 1) }} prev
LEFT JOIN {{ ph(cte_prefix, layer, "inner_agg") }} agg
    ON {{ join_on_sql }}
)";

// The ARRAY(ROW) form's exploded elements: every base row numbered, then repeated for the
// positions 0 to its array's length (position 0 carries no element, so a row whose array is
// empty or NULL still reaches the main body), each repetition numbered and carrying its
// element's fields.
constexpr const char* kOnUnnest = R"(
WITH
base2 AS (
    SELECT
        ROW_NUMBER() OVER () AS {{ unique_id_col }},
        {% for feature in features_non_affected %}{{ wi(feature) }}{{ ',' if not loop.last or not base_already_reported else '' }} {% endfor %}
        {% if not base_already_reported %}{{ wi(base) }}{% endif %}
    FROM {{ ph(cte_prefix, layer - 1) }}
)
SELECT
    {{ unique_id_col }},
    ordinality_num AS {{ ordinality_col }},
    ROW_NUMBER() OVER () AS {{ composite_key_col }},
    {% for feature in features_non_affected %}{{ wi(feature) }}, {% endfor %}
    {% for field in base_fields %}list_extract({{ wi(base) }}, ordinality_num).{{ wi(field.name) }} AS {{ element_field_cols[loop.index0] }}{{ ',' if not loop.last }}{% endfor %}{% if null_element_col %},
    list_extract({{ wi(base) }}, ordinality_num) IS NULL AS {{ null_element_col }}{% endif %}
FROM base2
CROSS JOIN UNNEST(generate_series(0, COALESCE(array_length({{ wi(base) }}), 0))) AS t(ordinality_num)
)";

// The ARRAY(ROW) form's main body: the elements joined to their aggregates and packed back
// per base row in position order; an empty array where a row has no element.
constexpr const char* kOnArrayAggregation = R"(
SELECT
    unnested_data.{{ unique_id_col }},
    {% for feature in features_non_affected %}{{ '\n\t' }}ANY_VALUE(unnested_data.{{ wi(feature, hashed=True) }}) AS {{ wi(feature, hashed=True) }}, {% endfor %}
    COALESCE(
        CAST(
            ARRAY_AGG(
                {% if null_element_col %}CASE WHEN unnested_data.{{ null_element_col }} THEN NULL ELSE {% endif %}{{ 'STRUCT' if language == LanguageEnum.BIGQUERY else 'ROW' }}(
                    {% for column in element_field_cols %}{{ '\n\t' }}unnested_data.{{ column }}{{ ',' if not loop.last or as_field_names else '' }}{% endfor %}
                    {% for as_field in as_field_names %}{{ '\n\t' }}inner_agg.{{ wi(as_field) }}{{ ',' if not loop.last }}{% endfor %}
                ){% if null_element_col %} END{% endif %}
                ORDER BY unnested_data.{{ ordinality_col }}
            ) FILTER (WHERE unnested_data.{{ ordinality_col }} > 0)
            AS {{ feature_final_type_sql }}
        ),
        CAST([] AS {{ feature_final_type_sql }})
    )
    AS {{ wi(feature_final, hashed=True) }}
FROM {{ ph(cte_prefix, layer, "unnested_data") }} AS unnested_data
LEFT JOIN {{ ph(cte_prefix, layer, "inner_agg") }} AS inner_agg
    ON unnested_data.{{ composite_key_col }} = inner_agg.{{ wi(unnested_data_id) }}
GROUP BY unnested_data.{{ unique_id_col }}
)";

// Writes the feature's type in the stage's dialect for use as a CAST target. The array body uses
// this one text for both the packed array and the empty one, which gives the two arguments of its
// COALESCE the same type.
std::string stage_type_sql(const std::string& feature_final, const dm::LocalFeatures& lf,
                           const StageParams& p) {
  return sqlg::type_sql_text(*model::get_feature_type(feature_final, lf), p.language);
}

// Partitions every window of the inner query by the columns that name its base row as well:
// the inner query crosses every base row with the inner source's rows, so a window over the
// inner rows alone ran over the copies of them that every base row holds.
void partition_windows_by_base_row(dm::LocalFeatures& inner,
                                   const std::vector<std::string>& base_row) {
  // The changed features are gathered here first and written back after the loop, because setting
  // entries in `inner` while iter_all walks it could disturb the walk.
  std::vector<std::pair<std::string, dm::Feature>> partitioned;
  for (const auto& [name, feature] : inner.iter_all()) {
    if (!feature || !registry::is_window_function(feature->function)) continue;
    dm::Feature copy = *feature;
    // An existing PARTITION BY is kept and the base row columns are added after it: PARTITION BY a
    // with the base row column id becomes PARTITION BY a, id. A window with no partition, or an
    // empty one, is partitioned by the base row columns alone.
    const dm::ExprPtr current = copy.param("partition_by");
    std::vector<dm::ExprPtr> items;
    if (current && current->is_not_empty()) items = current->get_inner_exprs(&inner);
    for (const std::string& column : base_row) items.push_back(dm::IdentifierExpr(column));
    copy.params.set("partition_by", dm::ArrayExpr(std::move(items)));
    partitioned.emplace_back(name, std::move(copy));
  }
  for (auto& [name, feature] : partitioned) inner.set(name, std::move(feature));
}

}  // namespace

// --- inner compilation ----------------------------------------------------------------------

std::shared_ptr<dm::LocalFeatures> _extend_on_merge_parsed_shell(const dm::LocalFeatures& shell,
                                                                 const dm::LocalFeatures& parsed) {
  // Works on a clone, so the shell that the parsing callback holds stays as it was built, even if
  // the callback runs more than once.
  auto merged = std::make_shared<dm::LocalFeatures>(shell.clone() | parsed);
  merged->for_cross() = true;
  // Binder dependencies are registered in two passes, first from the shell and then from the
  // merged set itself. The second pass has to come after the merge, as only the merged set also
  // holds the features of the parsed query.
  _extend_on_register_binder_deps(*merged, shell, true);
  _extend_on_register_binder_deps(*merged, *merged, false);
  return merged;
}

// Finds the features kept in the request context for a reference: first by the exact key, then by
// a key that ends in a dot and the reference, and failing both, the context's general base. Every
// road returns a clone, so the caller can cut and change the result without touching the shared
// one.
dm::LocalFeatures _extend_on_get_canonical_base(const std::string& reference) {
  const std::shared_ptr<shared::LocalFeaturesBases>& bases =
      shared::current_context().local_features_bases;
  if (bases && !bases->empty()) {
    // A key that is present but holds a null base does not count as found, and the search goes on
    // to the suffix match.
    if (const auto it = bases->find(reference); it != bases->end() && it->second)
      return it->second->clone();
    // The leading dot makes the match stop at a name boundary: for the reference
    // extend_on_emission_F the key q.extend_on_emission_F matches, while my_extend_on_emission_F
    // does not. If several keys match, the first one in the map's order is taken.
    const std::string tail = "." + reference;
    for (const auto& [key, base] : *bases) {
      if (base && key.size() >= tail.size() && key.ends_with(tail)) return base->clone();
    }
  }
  return shared::get_local_features_base()->clone();
}

// Cuts the parsed inner query down to what its final selection needs. The roots are the features
// behind the aggregates, the grain and base features, and the binders of that grain. They overlap,
// hence the deduplication, which keeps the first occurrence of each.
dm::LocalFeatures _extend_on_finalize_standalone_inner_features(dm::LocalFeatures& canonical,
                                                                const ExtendOnContext& c) {
  std::vector<std::string> roots =
      _extend_on_resolve_aggregate_feature_names(c.as_field_names, canonical);
  const std::vector<std::string> grain = _extend_on_grain_and_base_feature_names(c);
  roots.insert(roots.end(), grain.begin(), grain.end());
  // The binders are looked up in the full set and made roots themselves, so the cut below keeps
  // them even where no aggregate refers to them.
  const std::vector<std::string> binders = _extend_on_find_binders_for_features(canonical, grain);
  roots.insert(roots.end(), binders.begin(), binders.end());
  dm::LocalFeatures standalone = build_standalone_inner_features_for_aggregation(
      shared::deduplicate_preserve_order(roots), canonical, {}, "extend_on_inner");
  // Pruning has to follow the cut: a binder can be judged an orphan only once it is settled which
  // features remain.
  _extend_on_prune_orphan_binders(standalone);
  return standalone;
}

// Types the AS fields from the columns of the inner query. The columns named in the grain are
// dropped, ignoring case, and the rest are matched to the AS names by position, not by name. With
// outputs (K, t1), (N, t2), grain {k} and the name cnt, the result is one field cnt of type t2.
std::vector<dm::RowField> _extend_on_added_fields_from_outputs(
    const std::vector<std::pair<std::string, std::string>>& query_outputs,
    const std::vector<std::string>& grain_names, const std::vector<std::string>& as_field_names) {
  std::set<std::string> grain;
  for (const std::string& g : grain_names) grain.insert(pycompat::upper(g));
  // Holds pointers into `query_outputs`, which outlives this vector, and keeps the order of the
  // query's columns, on which the matching by position depends.
  std::vector<const std::pair<std::string, std::string>*> aggregates;
  for (const auto& output : query_outputs) {
    if (!grain.contains(pycompat::upper(output.first))) aggregates.push_back(&output);
  }
  // Has to come before the loop below, which indexes `aggregates` by the position of the AS name.
  // Two names with a single aggregate column would otherwise read past the end.
  if (aggregates.size() != as_field_names.size())
    throw shared::ApplicationException(
        "EXTEND-ON-INNER-OUTPUT-ARITY",
        "EXTEND() ON inner query returned " + std::to_string(aggregates.size()) +
            " aggregate column(s) but " + std::to_string(as_field_names.size()) +
            " AS field name(s) were declared.");
  std::vector<dm::RowField> out;
  // The position given to create_field_name counts from 1, while the index into the aggregates
  // counts from 0.
  for (std::size_t i = 0; i < as_field_names.size(); ++i)
    out.emplace_back(dm::create_field_name(as_field_names[i], static_cast<std::int64_t>(i + 1)),
                     dm::deserialize_type(aggregates[i]->second));
  return out;
}

// Serves both typing and emission. The query text is always sent through the nested request first.
// With "inference_only" among the options, its output columns are the whole answer; otherwise the
// parsed features are fetched back, cut to a standalone set and compiled, which gives the SQL text
// and its tree.
ExtendOnCompileResult _extend_on_compile_inner_query(const std::string& feature_final,
                                                     dm::LocalFeatures& lf, LanguageEnum language,
                                                     const ExtendOnContext& c,
                                                     const ExtendOnCompileOptions& options) {
  // The depth lives in the request context, so it is seen across the nested request made below.
  // The first compile finds 0 and raises it to 1 for as long as the guard lives; an EXTEND ON
  // compile started inside that span finds 1 and throws.
  const int depth = shared::current_context().extend_compile_depth;
  if (depth >= 1)
    throw shared::ApplicationException("EXTEND-ON-RECURSIVE-COMPILE",
                                       "EXTEND() ON inner compilation must not recurse when "
                                       "defining " +
                                           feature_label(feature_final, &lf) + ".");
  const shared::ScopedOverride<int> guard(&shared::RequestContext::extend_compile_depth, depth + 1);

  // Shared ownership, because the parsing callback captures the shell by value and so keeps it
  // alive for as long as the request holds the callback.
  const auto shell =
      std::make_shared<dm::LocalFeatures>(_extend_on_build_inner_shell_local_features(c));
  // The conditional yields a temporary in both cases, a copy of the given options or an empty
  // vector, and the reference keeps it alive to the end of the function.
  const std::vector<std::string>& given =
      options.options ? *options.options : std::vector<std::string>{};
  const bool inference = std::find(given.begin(), given.end(), "inference_only") != given.end();
  // When SQL is wanted, the query text is built from a copy of the context with
  // count_inner_rows_only set. Only the text is built from that copy: the column names, the cut
  // and the partitioning below read `c` itself.
  std::optional<ExtendOnContext> counting;
  if (!inference) counting.emplace(c).count_inner_rows_only = true;
  const ExtendOnContext& text_context = counting ? *counting : c;
  // The columns to select: the ones that identify the outer row first, then the aggregates. The
  // ROW form is identified by its outer keys, the ARRAY form by the single id of the unnested
  // element. Keys {k} with the aggregate n give {k, n}, and a name in both lists is selected once.
  std::vector<std::string> select_names;
  std::string query;
  if (c.is_row()) {
    query =
        _extend_on_build_inner_select_omrel_row(text_context, options.prev_cte_sql_ref, language);
    select_names = c.outer_key_features;
  } else {
    query =
        _extend_on_build_inner_select_omrel(text_context, options.unnested_cte_sql_ref, language);
    select_names = {c.unnested_data_id};
  }
  select_names.insert(select_names.end(), c.as_field_names.begin(), c.as_field_names.end());
  select_names = shared::deduplicate_preserve_order(select_names);
  // This name ties the request to the later lookup of its features, so both must use the same
  // string. The suffix keeps typing and emission of one feature apart: extend_on_inference_F and
  // extend_on_emission_F.
  const std::string reference = "extend_on_" + options.reference_suffix + "_" + feature_final;

  const auto& hook = transform_nested_query_hook();
  shared::require_hook("transform_nested_query_hook", hook);
  // The request asks for inference only even when SQL is to be produced. The parse and the types
  // come from here, while the SQL is written further down from the standalone set.
  const TransformNestedAnswer answer =
      hook(TransformNestedRequest{.query = query,
                                  .language = language,
                                  .emitter = lf.get_emitter(),
                                  .reference = reference,
                                  .options = {"inference_only"},
                                  .local_features_parsing =
                                      [shell](const std::shared_ptr<dm::LocalFeatures>& parsed) {
                                        return _extend_on_merge_parsed_shell(*shell, *parsed);
                                      },
                                  .query_attributes = {}});
  if (inference) return {.query_sql = "", .query_outputs = answer.outputs, .query_tree = nullptr};

  // The lookup has to follow the nested request, and uses the reference that the request was
  // given.
  dm::LocalFeatures canonical = _extend_on_get_canonical_base(reference);
  dm::LocalFeatures standalone = _extend_on_finalize_standalone_inner_features(canonical, c);
  standalone.set_compilation_target(language, lf.get_emitter());
  // Runs after the cut, so only windows that are still needed are changed, and before the fetch,
  // which writes the SQL. The partition columns are the same ones that lead the selection: the
  // outer keys for a ROW base, the element id for an ARRAY base.
  partition_windows_by_base_row(
      standalone, c.is_row() ? c.outer_key_features : std::vector<std::string>{c.unnested_data_id});
  const FetchSqlQueryResult result =
      fetch_standalone_selection(standalone, select_names, language, reference, true, true,
                                 // One row per outer key (or element): every selected column
                                 // is one per outer row.
                                 select_names);
  // Text and tree describe the same query. The template road embeds the text in its inner_agg CTE,
  // the tree road passes the tree on to its emitter.
  return {.query_sql = result.query,
          .query_outputs = output_pairs(result.outputs),
          .query_tree = result.query_tree};
}

// --- the stage ------------------------------------------------------------------------------

std::string query_extend_on_placeholder(const std::string& feature_final, dm::LocalFeatures& lf,
                                        const StageParams& p,
                                        const std::vector<std::string>& non_affected) {
  // The form follows from the type of the base alone. Whatever is not a ROW goes to the array
  // form, which itself rejects a base that is not an array of rows.
  const std::string base = model::get_feature_param(feature_final, "base", lf)->get_value_str();
  if (model::get_feature_type(base, lf)->is_row())
    return query_extend_on_row(feature_final, lf, p, non_affected);
  return query_extend_on_array_of_rows(feature_final, lf, p, non_affected);
}

// Emits the stage for a ROW base. The inner query reads the previous layer and returns one
// aggregate row per distinct set of outer keys; the main body then left joins the previous layer
// to it on those keys. Base rows sharing the same keys therefore share one aggregate row, and no
// base row is lost or doubled.
std::string query_extend_on_row(const std::string& feature_final, dm::LocalFeatures& lf,
                                const StageParams& p,
                                const std::vector<std::string>& non_affected) {
  const ExtendOnContext c = _extend_on_inner_context(feature_final, lf);
  if (!c.base_type->is_row())
    _raise_extend_base_must_be_row_or_array(feature_label(feature_final, &lf), *c.base_type);
  require_stage_plan(p);
  // The inner query is post-processed as a query of its own (DataFusion folds it to lower
  // case), so it names the previous layer by its final name rather than by a token.
  std::string prev_ref;
  // On the tree road layer 0 has no layer before it, so the reference is empty there.
  if (p.sqlg_stage != nullptr)
    prev_ref = p.layer > 0 ? p.ph(p.layer - 1) : std::string();
  else
    prev_ref = p.stage_plan->replace_placeholders(p.ph(p.layer - 1));
  const ExtendOnCompileResult compiled = _extend_on_compile_inner_query(
      feature_final, lf, p.language, c,
      {.options = std::nullopt, .prev_cte_sql_ref = prev_ref, .reference_suffix = "emission"});
  if (p.sqlg_stage != nullptr)
    return sqlg::emit_extend_on_row_sqlglot(p, feature_final, tree_context(c), compiled.query_tree,
                                            non_affected);

  // The tokens serve twice: as dependencies handed to the finishing step, and as the text to look
  // for when a stage outside the root plan swaps them for legacy names.
  const std::string prev_token = p.ph(p.layer - 1);
  const std::string agg_token = p.ph(p.layer, "inner_agg");
  const IdentifierWriter wi = wi_sql_factory(p.language);
  std::vector<std::string> join_on;
  // The inner query groups a NULL key too (its aggregates count nothing), so the keys are
  // matched null-safely and a NULL key gets that group's value, as an unmatched key does.
  for (const std::string& k : c.outer_key_features)
    join_on.push_back("prev." + wi(k) + " IS NOT DISTINCT FROM agg." + wi(k));
  // A base built by ROW_CONSTRUCTOR is a row even when all its fields are NULL, so the test for a
  // NULL base is left out. For any other base the CASE keeps a NULL row NULL; without it the
  // result would be a row made of NULL fields and the aggregates.
  std::string main_body = render_extend_template(
      kOnRow, p,
      {{"features_non_affected", texts(non_affected)},
       {"base_name", Value(c.base_name)},
       {"base_may_be_null",
        Value(model::get_feature_function(c.base_name, lf) != "ROW_CONSTRUCTOR")},
       {"base_fields", field_records(p, c.base_fields)},
       {"as_field_names", texts(c.as_field_names)},
       {"field_names", texts(c.field_names)},
       {"feature_final", Value(feature_final)},
       {"feature_final_type_sql", Value(stage_type_sql(feature_final, lf, p))},
       {"join_on_sql", Value(pycompat::join(" AND ", join_on))}});
  // The inner aggregation reads only the previous layer, the main body reads both. At layer 0
  // there is no previous layer to depend on, so the inner aggregation depends on nothing and the
  // main body on the aggregation alone.
  std::vector<std::string> sub_depends;
  std::vector<std::string> main_depends;
  if (p.layer > 0) {
    sub_depends.push_back(prev_token);
    main_depends.push_back(prev_token);
  }
  main_depends.push_back(agg_token);
  // Only the main body needs the replacement, as the inner SQL was compiled with the resolved name
  // of the previous layer. With the prefix cte_ and layer 3, the token of the previous layer
  // becomes cte_2.
  if (!p.is_root_stage_plan) {
    main_body = replace_text(main_body, agg_token, p.legacy_name("inner_agg"));
    if (p.layer > 0)
      main_body = replace_text(main_body, prev_token, p.cte_prefix + std::to_string(p.layer - 1));
  }
  const std::vector<ExtendSubCte> subs = {
      {"inner_agg",
       sqltext::indent_nonempty_lines(marked_inner_sql(feature_final, compiled.query_sql), 1,
                                      p.language),
       sub_depends}};
  return extend_finish_stage(p, feature_final, subs, main_body, main_depends);
}

namespace {

// The unnested data and the main body of EXTEND ... ON over ARRAY(ROW) written from the SQL
// trees of the tree road for the stage's dialect; `names` are the previous layer, the
// unnested data and the inner aggregation as the stage plan names them.
std::pair<std::string, std::string> array_of_rows_bodies_of_trees(
    const std::string& feature_final, const dm::LocalFeatures& lf, const StageParams& p,
    const ExtendOnContext& c, const std::vector<std::string>& carried,
    const std::array<std::string, 3>& names) {
  // The trees are built over the CTE names exactly as given, tokens included, and written out as
  // text at once. The caller can then swap tokens for legacy names in them just as it does in the
  // rendered templates.
  const sqlg::SqlgContext ctx(lf, p.language, p.language);
  const std::string dialect = sqlg::dialect_name(p.language);
  const sqlg::ExtendOnInnerContext inner = tree_context(c);
  const sqltree::NodePtr unnested = sqlg::extend_on_unnested_data_of(ctx, inner, names[0], carried);
  const sqltree::NodePtr main =
      sqlg::extend_on_main_of(ctx, inner, feature_final, names[1], names[2], carried);
  return {sqlg::sqlglot_expression_to_sql(*unnested, dialect),
          sqlg::sqlglot_expression_to_sql(*main, dialect)};
}

}  // namespace

// Emits the stage for an ARRAY(ROW) base in three steps: explode the elements, aggregate per
// element, pack them back. On DuckDB a row with two elements becomes positions 0, 1 and 2; each
// position is joined to its aggregates by its own number, and packing drops position 0, leaving
// two. A row with an empty or NULL array has only position 0 and ends as an empty array.
std::string query_extend_on_array_of_rows(const std::string& feature_final, dm::LocalFeatures& lf,
                                          const StageParams& p,
                                          const std::vector<std::string>& non_affected) {
  const ExtendOnContext c = _extend_on_inner_context(feature_final, lf);
  if (!c.base_type->is_array_of_rows())
    _raise_extend_base_must_be_row_or_array(feature_label(feature_final, &lf), *c.base_type);
  // The inner query is compiled before the unnested CTE is written, so it must be told that CTE's
  // name in advance. Outside the root plan this is a plain name, cte_2_unnested_data for the
  // prefix cte_ and layer 2; the root plan uses the token, and the tree road asks for its own
  // hint.
  std::string unnested_ref = p.cte_prefix + std::to_string(p.layer) + "_unnested_data";
  std::string prev_token, unnested_token, agg_token;
  if (p.sqlg_stage == nullptr) {
    require_stage_plan(p);
    prev_token = p.ph(p.layer - 1);
    unnested_token = p.ph(p.layer, "unnested_data");
    agg_token = p.ph(p.layer, "inner_agg");
    if (p.is_root_stage_plan) unnested_ref = unnested_token;
  } else {
    unnested_ref = sqlg::extend_on_unnested_data_hint(p);
  }
  const ExtendOnCompileResult compiled =
      _extend_on_compile_inner_query(feature_final, lf, p.language, c,
                                     {.options = std::nullopt,
                                      .unnested_cte_sql_ref = unnested_ref,
                                      .reference_suffix = "emission"});
  const std::vector<std::string>& carried = non_affected;
  if (p.sqlg_stage != nullptr)
    return sqlg::emit_extend_on_array_of_rows_sqlglot(p, feature_final, tree_context(c),
                                                      compiled.query_tree, carried);

  // If the base is itself among the carried features, the numbering CTE already selects it, and
  // adding it again would give two columns of one name. The template uses the same flag for the
  // comma after the last carried feature.
  const bool base_already_reported =
      std::find(carried.begin(), carried.end(), c.base_name) != carried.end();
  const std::string type_sql = stage_type_sql(feature_final, lf, p);
  std::string unnest_body, main_body;
  if (p.language != LanguageEnum::DUCKDB) {
    // The templates spell DuckDB's list functions: the other dialects write the two bodies
    // as the tree road builds them, in their own functions, over the same CTE names.
    std::tie(unnest_body, main_body) = array_of_rows_bodies_of_trees(
        feature_final, lf, p, c, carried, {prev_token, unnested_token, agg_token});
  } else {
    // When null_element_col is set, this body records for each position whether the element is
    // NULL, and the main body turns such elements back into NULL instead of a row of NULL fields.
    // Both templates must get the same value, or the main body would read a column that was never
    // written.
    unnest_body = render_extend_template(kOnUnnest, p,
                                         {{"features_non_affected", texts(carried)},
                                          {"base", Value(c.base_name)},
                                          {"base_fields", field_records(p, c.base_fields)},
                                          {"element_field_cols", texts(c.element_field_cols)},
                                          {"null_element_col", Value(c.null_element_col)},
                                          {"unique_id_col", Value(c.unique_id_col)},
                                          {"ordinality_col", Value(c.ordinality_col)},
                                          {"composite_key_col", Value(c.composite_key_col)},
                                          {"base_already_reported", Value(base_already_reported)}});
    // element_field_cols has to match base_fields by position: the unnest body stores field i
    // under column i, and this body packs the columns in that order ahead of the aggregates before
    // the cast to the final type.
    main_body = render_extend_template(kOnArrayAggregation, p,
                                       {{"features_non_affected", texts(carried)},
                                        {"element_field_cols", texts(c.element_field_cols)},
                                        {"null_element_col", Value(c.null_element_col)},
                                        {"as_field_names", texts(c.as_field_names)},
                                        {"feature_final", Value(feature_final)},
                                        {"feature_final_type_sql", Value(type_sql)},
                                        {"unique_id_col", Value(c.unique_id_col)},
                                        {"ordinality_col", Value(c.ordinality_col)},
                                        {"composite_key_col", Value(c.composite_key_col)},
                                        {"unnested_data_id", Value(c.unnested_data_id)}});
  }
  // Only the unnested data reads the previous layer, and at layer 0 there is none to depend on.
  std::vector<std::string> unnest_depends;
  if (p.layer > 0) unnest_depends.push_back(prev_token);
  if (!p.is_root_stage_plan) {
    // Outside the root plan the bodies name the stage's CTEs by their legacy names.
    for (std::string* body : {&unnest_body, &main_body}) {
      // Both bodies go through the same replacements, though each uses only some of the tokens.
      // The compiled inner query is not in this loop, because it was given its name for the
      // unnested data before it was compiled.
      if (p.layer > 0)
        *body = replace_text(*body, prev_token, p.cte_prefix + std::to_string(p.layer - 1));
      *body = replace_text(*body, unnested_token, p.legacy_name("unnested_data"));
      *body = replace_text(*body, agg_token, p.legacy_name("inner_agg"));
    }
  }
  // The CTEs are listed in the order in which they read each other: the aggregation reads the
  // unnested data. The main body needs no dependency on the previous layer, since the carried
  // features travel through the unnested data and are taken from there with ANY_VALUE.
  const std::vector<ExtendSubCte> subs = {
      {"unnested_data", unnest_body, unnest_depends},
      {"inner_agg",
       sqltext::indent_nonempty_lines(marked_inner_sql(feature_final, compiled.query_sql), 1,
                                      p.language),
       {unnested_token}}};
  return extend_finish_stage(p, feature_final, subs, main_body, {unnested_token, agg_token});
}

// --- output type ----------------------------------------------------------------------------

dm::TypePtr query_extend_on_return_output_type(const std::string& feature_name,
                                               dm::LocalFeatures& lf, const std::string& caller) {
  // Works out the output type by typing the inner query without producing SQL, then stores it on
  // the feature and returns it. It also gives the feature its catalogue where one is due, so
  // calling it changes `lf`.
  const std::string label = feature_label(feature_name, &lf);
  const std::string base = model::get_feature_param(feature_name, "base", lf)->get_value_str();
  const dm::TypePtr base_type = model::get_feature_type(base, lf);
  if (!base_type->is_row() && !base_type->is_array_of_rows())
    _raise_extend_base_must_be_row_or_array(label, *base_type);
  const std::optional<LanguageEnum> language = lf.get_language();
  if (!language)
    throw shared::ApplicationException("LANGUAGE-NOT-SET", "Language should not be None");
  const std::vector<dm::RowField> base_fields = extract_base_fields_from_base_row_feature(base, lf);
  const std::vector<std::string> as_names = extend_param_texts(feature_name, "as_fields", lf);
  std::vector<std::string> base_field_names;
  for (const dm::RowField& f : base_fields) base_field_names.push_back(f.name);
  const bool row = base_type->is_row();
  // Recorded before the inner query is typed, so the inputs are already noted if that step throws.
  shared::add_output_data("extend_on_inference_" + feature_name,
                          Value::dict({{"caller", Value(caller)},
                                       {"feature", Value(feature_name)},
                                       {"base", Value(base)},
                                       {"base_field_names", texts(base_field_names)},
                                       {"as_field_names", texts(as_names)},
                                       {"on_active", Value(true)},
                                       {"base_kind", Value(row ? "row" : "array_of_rows")}}),
                          shared::DebugStage::INFERENCE, shared::DebugLevel::DEBUG);

  const ExtendOnContext c = _extend_on_inner_context(feature_name, lf);
  dm::Feature& feature = lf.at(feature_name);
  // A definition typed before any selection binds it (a CREATE's) keeps no catalogue: the
  // selection that reads it cuts its own from its features, which that catalogue, made of
  // the definitions as the CREATE held them, would replace.
  const dm::ExprPtr* catalog = feature.params.find("catalog");
  // A catalogue that is present and not empty is kept, so typing the feature again does not
  // replace it.
  if ((catalog == nullptr || !(*catalog)->is_not_empty()) && !c.definition_only)
    feature.params.set("catalog", rewrites::extend_catalogue_expr(*c.catalog_local_features));

  // Only the column names and types of the answer are read and no SQL comes back, so the previous
  // layer and the unnested data go by fixed names here instead of the CTE names of a stage.
  const ExtendOnCompileResult compiled =
      _extend_on_compile_inner_query(feature_name, lf, *language, c,
                                     {.options = std::vector<std::string>{"inference_only"},
                                      .prev_cte_sql_ref = "prev",
                                      .unnested_cte_sql_ref = "UNNESTED_DATA_CTE",
                                      .reference_suffix = "inference"});
  // These are the columns that the compile puts ahead of the aggregates in its selection. They
  // have to be the same ones, because whatever output is not named here counts as an aggregate and
  // is matched to an AS field.
  const std::vector<std::string> grain =
      c.is_row() ? c.outer_key_features : std::vector<std::string>{c.unnested_data_id};
  // The fields take their names from field_names, matched by position with the aggregate columns.
  // A base ROW(a) with one aggregate named cnt gives ROW(a, cnt); an ARRAY(ROW(a)) base gives
  // ARRAY(ROW(a, cnt)).
  const dm::TypePtr type = widened_base(
      base_fields,
      _extend_on_added_fields_from_outputs(compiled.query_outputs, grain, c.field_names),
      c.is_row());

  Value outputs = Value::list();
  for (const auto& [name, type_text] : compiled.query_outputs)
    outputs.as_list().append(Value::tuple({Value(name), Value(type_text)}));
  // The array form has to be unwrapped once to reach the row whose field names are recorded.
  std::vector<std::string> output_names;
  for (const dm::RowField& f :
       (c.is_row() ? type : type->get_array_inner_type())->get_row_inner_type())
    output_names.push_back(f.name);
  shared::add_output_data(
      "extend_on_inference_result_" + feature_name,
      Value::dict({{"caller", Value(caller)},
                   {"feature", Value(feature_name)},
                   {"query_outputs", outputs},
                   {"output_field_names", texts(output_names)},
                   {"output_type", Value(type->serialize(LanguageEnum::OMREL))}}),
      shared::DebugStage::INFERENCE, shared::DebugLevel::DEBUG);
  // The feature is looked up again by name, because the compile in between received `lf` as a
  // mutable reference.
  lf.at(feature_name).feature_type = type;
  return type;
}

}  // namespace lumora::translator
