/*
 * Builds the SQL layer that merges arrays of rows, as syntax trees or as text.
 * query_array_merge_join gathers the keys, join fields and element fields into one
 * ArrayMergeShape, which has to be complete before a route is chosen because each route reads it.
 * When the caller supplies a tree stage, emit_tail adds the layer to that stage's plan and the
 * returned text is empty. Otherwise DuckDB gets rendered Jinja templates, while other dialects go
 * through finish_stage_of_trees, which writes trees out as text. Both text routes end in
 * finish_stage, which registers the helper CTEs ahead of the layer's own CTE.
 */
#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/components/translator/model/stage_types.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/components/translator/stages/trees/create.hpp"
#include "lumora/_engine/components/translator/trees/render.hpp"
#include "lumora/_engine/components/translator/trees/stage_plan.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"

// The array merge join stage: per row of the previous layer, the arrays of rows are
// unnested with their positions, the elements of the following arrays are left-joined to
// those of the first on the entity keys and the join fields, and the joined elements are
// packed back into one array ordered by the positions.

namespace lumora::translator {

namespace {

using pycompat::Value;

// Inside the stage the keys and the arrays are columns of names the stage makes
// (array_merge_key_<i>, array_merge_array_<i>), which no field of the elements meets up to
// case; each array is read from one row per key (one in all without keys): the arrays are
// values of the keys, and a row repeated under one key would repeat its elements. The
// carried features stay in the previous layer's rows, which the main projection reads.
const char* const kUnnest =
    "SELECT\n    {% for key in key_cols %}{{ key }}, {% endfor %}\n    UNNEST({{ array_info.col "
    "}}) AS {{ array_info.unnested_alias }},\n    UNNEST(GENERATE_SERIES(1, ARRAY_LENGTH({{ "
    "array_info.col }}))) AS {{ array_info.ord_col }}\nFROM {{ array_info.source }}";
// The loop over arrays_info[1:] starts one element late while loop.index starts at 1, so its first
// pass names unnested_1, the second array's CTE. Keys are compared with IS NOT DISTINCT FROM so
// that rows under a NULL key still find each other; join fields use plain equality, so a NULL join
// field matches nothing. With one key and the join field id the condition is key AND id; with
// neither, TRUE stands in so that ON is not left empty.
const char* const kJoined =
    "SELECT\n    {% for field in arrays_info[0].fields %}\n    {{ arrays_info[0].alias }}.{{ "
    "arrays_info[0].unnested_alias }}.{{ field.member }} AS {{ field.name }},\n    {% endfor %}\n  "
    "  {% for item in subsequent_non_join_fields %}\n    {{ item.alias }}.{{ item.unnested_alias "
    "}}.{{ item.field_member }} AS {{ item.field_name }},\n    {% endfor %}\n    {% for key in "
    "key_cols %}{{ arrays_info[0].alias }}.{{ key }} AS {{ key }}, {% endfor %}\n    {% for "
    "array_info in arrays_info %}{{ array_info.alias }}.{{ array_info.ord_col }} AS {{ "
    "array_info.ord_col }}{{ ', ' if not loop.last else '' }}{% endfor %}\nFROM {{ "
    "ph(cte_prefix, layer, \"unnested_0\") }} {{ arrays_info[0].alias }}\n{% for array_info in "
    "arrays_info[1:] %}\nLEFT JOIN {{ ph(cte_prefix, layer, \"unnested_\" ~ loop.index|string) "
    "}} {{ array_info.alias }}\n    ON {% for key in key_cols %}{{ arrays_info[0].alias }}.{{ key "
    "}} IS NOT DISTINCT FROM {{ array_info.alias }}.{{ key }}{{ ' AND ' if not loop.last or "
    "join_field_names else '' }}{% endfor %}{% for join_field in join_field_names %}{{ "
    "arrays_info[0].alias }}.{{ arrays_info[0].unnested_alias }}.{{ "
    "join_field_members[loop.index0] }} = {{ array_info.alias }}.{{ array_info.unnested_alias "
    "}}.{{ join_field_members[loop.index0] }}{{ ' AND ' if not "
    "loop.last else '' }}{% endfor %}{{ 'TRUE' if not key_cols and not join_field_names else '' "
    "}}\n{% endfor %}";
// Ordering by every array's position, first array first, keeps the first array's order and makes
// the order of several matches repeatable. An element with two matches in the second array and
// three in the third appears six times. Without keys there is no GROUP BY, so the aggregate yields
// exactly one row even for no input; its LIST is then NULL, which the COALESCE in kMain turns into
// an empty array.
const char* const kReaggregated =
    "SELECT\n    {% for key in key_cols %}{{ key }}, {% endfor %}\n    LIST({\n        {% for "
    "field in output_fields %}\n        {{ wi(dtn(field.name)) }}: {{ wi(field.name) }}{{ ',' "
    "if not loop.last else '' }}\n        {% endfor %}\n    } ORDER BY {% for array_info in "
    "arrays_info %}{{ array_info.ord_col }}{{ ', ' if not loop.last else '' }}{% endfor %}) AS "
    "{{ wi(feature_final) }}\nFROM {{ ph(cte_prefix, layer, \"joined\") }}\n{% if key_cols %}\n"
    "GROUP BY {% for key in key_cols %}{{ key }}{{ ', ' if not loop.last else '' }}{% endfor "
    "%}\n{% endif %}";
// The two UNNEST calls in one select list advance together, which pairs each element with its
// 1-based position. The outer query then spreads the element's members into ordinary columns, so
// that the ON predicate can name a field directly instead of going through the unnested alias.
const char* const kOnLeft =
    "SELECT\n    {% for key in key_cols %}s.{{ key }} AS {{ key }}, {% endfor %}\n    "
    "s.array_merge_left_ord AS array_merge_left_ord,\n    {% for field in left.fields %}s.{{ "
    "left.unnested_alias }}.{{ field.member }} AS {{ wi(field.name) }}{{ ',' if not loop.last else "
    "'' }}{% endfor %}\nFROM (\n    SELECT\n        {% for key in key_cols %}{{ key }}, {% endfor "
    "%}\n        UNNEST({{ left.col }}) AS {{ left.unnested_alias }},\n        "
    "UNNEST(GENERATE_SERIES(1, ARRAY_LENGTH({{ left.col }}))) AS array_merge_left_ord\n    FROM "
    "{{ left.source }}\n) s";
// The right side carries the keys too: an element is matched only with the elements of its
// own row's arrays.
const char* const kOnRight =
    "SELECT\n    {% for key in key_cols %}s.{{ key }} AS {{ key }}, {% endfor %}\n    "
    "s.array_merge_right_ord AS array_merge_right_ord,\n    {% for field in right.fields %}s.{{ "
    "right.unnested_alias }}.{{ field.member }} AS {{ wi(field.name) }}{{ ',' if not loop.last "
    "else '' }}{% endfor %}\nFROM (\n    SELECT\n        {% for key in key_cols %}{{ key }}, {% "
    "endfor %}\n        UNNEST({{ right.col }}) AS {{ right.unnested_alias }},\n        "
    "UNNEST(GENERATE_SERIES(1, ARRAY_LENGTH({{ right.col }}))) AS array_merge_right_ord\n    "
    "FROM {{ right.source }}\n) s";
// With keys present the predicate is put in parentheses, because AND binds tighter than OR: key
// AND a OR b would let b match elements of another key. The output fields are written without l.
// or r., so a field name has to occur on one side only for the reference to be unambiguous. A left
// element with no match stays, with NULL in the right position and the right fields.
const char* const kOnJoined =
    "SELECT\n    {% for key in key_cols %}l.{{ key }} AS {{ key }}, {% endfor %}\n    "
    "l.array_merge_left_ord AS array_merge_left_ord,\n    r.array_merge_right_ord AS "
    "array_merge_right_ord,\n    {% for field in output_fields %}{{ wi(field.name) }} AS {{ "
    "wi(field.name) }}{{ ',' if not loop.last else '' }}{% endfor %}\nFROM {{ ph(cte_prefix, "
    "layer, \"left_unnested\") }} l\nLEFT JOIN {{ ph(cte_prefix, layer, \"right_unnested\") }} r\n "
    "   ON {% for key in key_cols %}l.{{ key }} IS NOT DISTINCT FROM r.{{ key }} AND {% endfor "
    "%}{% if key_cols %}({{ on_predicate }}){% else %}{{ on_predicate }}{% endif %}";
// Left position comes first, then right: if left element 1 matches right elements 2 and 3, and
// left element 2 matches right element 1, the output order is (1,2), (1,3), (2,1). The grouping
// follows the same rule as in the form without a predicate: one array per key, or a single array
// when there are no keys.
const char* const kOnReaggregated =
    "SELECT\n    {% for key in key_cols %}{{ key }}, {% endfor %}\n    LIST({\n        {% for "
    "field in output_fields %}\n        {{ wi(dtn(field.name)) }}: {{ wi(field.name) }}{{ ',' "
    "if not loop.last else '' }}\n        {% endfor %}\n    } ORDER BY array_merge_left_ord, "
    "array_merge_right_ord) AS {{ wi(feature_final) }}\nFROM {{ ph(cte_prefix, layer, "
    "\"joined\") }}\n{% if key_cols %}\nGROUP BY {% for key in key_cols %}{{ key }}{{ ', ' if "
    "not loop.last else '' }}{% endfor %}\n{% endif %}";
// Every row of the previous layer keeps its own columns and gets the merged array of its key:
// a row whose first array has no element gets the empty array, and one whose first array is
// NULL gets NULL, as a function of a NULL array gives.
const char* const kMain =
    "SELECT\n    {% for key in features_key %}s.{{ wi(key) }}, {% endfor %}\n    {% for feature "
    "in features_non_affected_filtered %}s.{{ wi(feature) }}, {% endfor %}\n    {% for arr in "
    "arrays_info %}s.{{ wi(arr.name) }}, {% endfor %}\n    CASE WHEN s.{{ "
    "wi(arrays_info[0].name) }} IS NULL THEN NULL ELSE COALESCE(p.{{ wi(feature_final) }}, "
    "[]) END AS {{ wi(feature_final) }}\nFROM {{ ph(cte_prefix, layer - 1) }} s\nLEFT JOIN {{ "
    "ph(cte_prefix, layer, \"reaggregated\") }} p\n    ON {% if features_key %}{% for key in "
    "features_key %}p.{{ key_cols[loop.index0] }} IS NOT DISTINCT FROM s.{{ wi(key) }}{{ ' AND ' "
    "if not loop.last else '' }}{% endfor %}{% else %}TRUE{% endif %}";

// One helper CTE of the layer. The name is only the part after the layer, such as joined, whereas
// depends_on holds full names as p.ph gives them. Those stay in that form even where the body has
// been rewritten to the legacy names.
struct SubCte {
  std::string name;
  std::string body;
  std::vector<std::string> depends_on;
};

// Registers the sub-CTEs and then the layer's own CTE; outside the root, the fragments.
std::string finish_stage(const StageParams& p, const std::optional<std::string>& feature_name,
                         const std::vector<SubCte>& subs, const std::string& main_body,
                         const std::vector<std::string>& main_depends_on) {
  const shared::CteTypeEnum kind = p.cte_type;
  std::string fragment;
  // The helpers are registered in the order given, so callers list a CTE after those it reads.
  for (const SubCte& s : subs) {
    p.stage_plan->register_cte(p.ph(p.layer, s.name), s.body, s.depends_on, kind, feature_name,
                               p.query_path);
    // Each helper ends with a comma and a line break, so the fragment can be followed directly by
    // the next CTE definition; the layer's own CTE is added last through legacy_fragment.
    fragment += p.legacy_name(s.name) + " AS (\n" + s.body + "\n), \n";
  }
  p.stage_plan->register_cte(p.ph(p.layer), main_body, main_depends_on, kind, feature_name,
                             p.query_path);
  // In the root plan the registered entries carry the layer, so no text is handed back. Elsewhere
  // the caller receives the same bodies as a fragment too.
  if (p.is_root_stage_plan) return "";
  return fragment + p.legacy_fragment(p.legacy_name(), main_body);
}

// Applies the pairs one after another, so a later pair also sees the text put in by earlier ones.
// A token must not be empty, since an empty one is found at every position and the search would
// not end.
std::string replace_all(std::string body,
                        const std::vector<std::pair<std::string, std::string>>& map) {
  for (const auto& [token, name] : map) {
    // The search resumes behind the inserted name. Resuming at its start would loop forever if the
    // name contained its own token, for instance when replacing a with ab.
    for (std::size_t at = body.find(token); at != std::string::npos;
         at = body.find(token, at + name.size()))
      body.replace(at, token.size(), name);
  }
  return body;
}

}  // namespace

// Gives the ON predicate as SQL text for the DuckDB templates. Its scope comes from build_on_scope
// with the same arguments as in array_merge_on_predicate_exp, so both forms resolve field names
// against the same element fields. on_param is dereferenced here and must not be null.
std::string _render_array_merge_on_predicate(
    const std::string& feature_final, const datamodel::ExprPtr& on_param,
    const std::vector<std::vector<datamodel::RowField>>& arrays, const datamodel::LocalFeatures& lf,
    shared::LanguageEnum language) {
  const datamodel::LocalFeatures scope =
      build_on_scope(feature_final, on_param, arrays, lf, language);
  const Tplexpr renderer = tplexpr_factory(
      scope, language, std::nullopt, std::nullopt,
      [language](std::string_view f) -> FunctionTemplate {
        return registry::get_function_template(f, language);
      },
      [](std::string_view n) { return std::string(n); });
  TplexprOptions options;
  options.layer = 0;
  options.check_explicit_node = true;
  return renderer(*on_param, options);
}

// Gives the ON predicate as a syntax tree for the tree routes, with its column names in lower
// case.
sqltree::NodePtr array_merge_on_predicate_exp(
    const std::string& feature_final, const datamodel::ExprPtr& on_param,
    const std::vector<std::vector<datamodel::RowField>>& arrays, const datamodel::LocalFeatures& lf,
    shared::LanguageEnum language) {
  const datamodel::LocalFeatures scope =
      build_on_scope(feature_final, on_param, arrays, lf, language);
  // Every field is a column: named as declared and upper-cased (the explicit-node test
  // compares exact names, and the fields' features carry the declared names).
  std::set<std::string> explicit_names;
  // A field declared as Price enters as both PRICE and Price. The set holds a spelling once, so a
  // name already in upper case, or one shared by the two arrays, adds no duplicate. Unnamed fields
  // are skipped because nothing can refer to them.
  for (const auto& fields : arrays) {
    for (const datamodel::RowField& f : fields) {
      if (f.name.empty()) continue;
      explicit_names.insert(pycompat::upper(f.name));
      explicit_names.insert(f.name);
    }
  }
  const sqlg::SqlgContext ctx(
      scope, language, language,
      std::vector<std::string>(explicit_names.begin(), explicit_names.end()));
  sqltree::NodePtr tree = sqlg::expr_to_sqlglot(on_param, ctx);
  // Price and PRICE in the predicate both end up as price. Only the column's own identifier is
  // changed, and a column whose inner node is not an identifier is left as it is.
  for (const sqltree::NodePtr& column : tree->find_all(sqltree::Kind::Column)) {
    const sqltree::NodePtr name = column->this_();
    if (name && name->is(sqltree::Kind::Identifier))
      name->set(sqltree::Key::this_, pycompat::lower(name->name()));
  }
  return tree;
}

// Does not return: it throws a user error naming the feature and the number of arrays found.
// Callers can therefore rely on exactly two arrays after the check.
void _raise_array_merge_on_arity(const std::string& feature_final,
                                 const datamodel::LocalFeatures& local_features,
                                 std::size_t array_count) {
  throw shared::UserException("ARRAY-MERGE-ON-ARITY",
                              "ARRAY_MERGE() ON only joins exactly two arrays when defining " +
                                  feature_label(feature_final, &local_features) + "; got " +
                                  std::to_string(array_count) + ".");
}

namespace {

// Emits the layer's bodies through the tree road into `plan`: the ON form when the merge has a
// predicate, the VIA form otherwise. Returns the main CTE's name.
std::string emit_tail(const StageParams& p, sqlg::StagePlanSqlglot& plan,
                      const sqlg::SqlgContext& ctx, const sqlg::CteNameResolver& ph,
                      const sqlg::ArrayMergeShape& shape, const datamodel::ExprPtr& on_param,
                      const datamodel::LocalFeatures& lf) {
  const sqlg::ArrayMergeTail tail{.plan = plan,
                                  .ctx = ctx,
                                  .layer = p.layer,
                                  .cte_prefix = p.cte_prefix,
                                  .ph = ph,
                                  .cte_type = p.cte_type,
                                  .feature_name_for_stage = p.feature_name_for_stage};
  // This test selects the form, so on_param must be a valid pointer even when the merge has no
  // predicate; an empty expression stands for its absence.
  if (!on_param->is_not_empty()) return sqlg::emit_array_merge_join_sqlglot(tail, shape);
  std::vector<std::vector<datamodel::RowField>> fields;
  for (const sqlg::MergeArray& a : shape.arrays) fields.push_back(a.fields);
  return sqlg::emit_array_merge_on_sqlglot(
      tail, shape,
      array_merge_on_predicate_exp(shape.feature_final, on_param, fields, lf, ctx.base_language));
}

// The template road's layers unnest in the select list and gather DuckDB struct literals with
// LIST, which only DuckDB reads: on the other dialects the layer's bodies are the tree road's,
// built in a plan of their own and written for the dialect over the template road's CTE
// names, so that both roads give one text.
std::string finish_stage_of_trees(const StageParams& p, const datamodel::LocalFeatures& lf,
                                  const sqlg::ArrayMergeShape& shape,
                                  const datamodel::ExprPtr& on_param,
                                  const std::optional<std::string>& feature_name) {
  const sqlg::SqlgContext ctx(lf, p.language, p.language);
  // The scratch plan only collects the bodies. Nothing in it reaches the stage's real plan until
  // finish_stage registers the rendered text under the template names.
  sqlg::StagePlanSqlglot scratch;
  // Layer 0 has no previous CTE, so the resolver gets no name and no dependency on one is
  // recorded.
  const std::optional<std::string> previous =
      p.layer > 0 ? std::optional<std::string>(p.ph(p.layer - 1)) : std::nullopt;
  const sqlg::CteNameResolver resolver(p.layer, previous);
  emit_tail(p, scratch, ctx, resolver, shape, on_param, lf);
  // The plan's bodies come in order, the layer's own last; each names the others by the
  // layer's name and its part ("CTE_3_joined"), which become the template road's tokens.
  const std::string own = p.cte_prefix + std::to_string(p.layer);
  // Maps a tree CTE name to its template token. An entry is added only after that CTE's body has
  // been handled, so a lookup finds just the CTEs that came earlier in the plan.
  std::map<std::string, std::string> tokens;
  std::vector<std::pair<std::string, std::string>> legacy;
  // The trees already carry the previous layer under its p.ph name, so it needs no entry in
  // tokens, only the change to the legacy name made outside the root plan.
  if (previous) legacy.emplace_back(*previous, p.cte_prefix + std::to_string(p.layer - 1));
  const std::string dialect = dialect_name(p.language);
  std::vector<SubCte> subs;
  std::string main_body;
  std::vector<std::string> main_reads;
  const auto& entries = scratch.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const sqlg::StagePlanSqlglot::Entry& entry = entries[i];
    // The last entry is the layer's own CTE. It goes to finish_stage separately and must not be
    // cut into a part name below, since it has none.
    const bool is_main = i + 1 == entries.size();
    std::vector<std::string> reads;
    if (previous) reads.push_back(*previous);
    for (const sqltree::NodePtr& table : entry.body->find_all(sqltree::Kind::Table)) {
      const sqltree::NodePtr name = table->this_();
      if (!name || !name->is(sqltree::Kind::Identifier)) continue;
      // Renaming the table node and recording the dependency happen together, so the reads list
      // agrees with the names in the body. This has to come before the body is rendered, because
      // the SQL text is taken from the changed tree.
      if (auto it = tokens.find(name->name()); it != tokens.end()) {
        reads.push_back(it->second);
        name->set(sqltree::Key::this_, it->second);
      }
    }
    std::string body = sqlg::sqlglot_expression_to_sql(*entry.body, dialect);
    // Only the text moves to the legacy names; reads keeps the tokens, which are the names the
    // plan registers. At this point legacy already holds every earlier helper, which is enough
    // because a body names only CTEs before it.
    if (!p.is_root_stage_plan) body = replace_all(std::move(body), legacy);
    if (is_main) {
      main_body = std::move(body);
      main_reads = std::move(reads);
      break;
    }
    // Cuts off the layer name and the underscore: with CTE_3 as own, five characters, CTE_3_joined
    // is cut from position 6 and leaves joined. The entry's name therefore has to begin with own
    // and a separator.
    const std::string sub = entry.name.substr(own.size() + 1);
    const std::string token = p.ph(p.layer, sub);
    tokens.emplace(entry.name, token);
    legacy.emplace_back(token, p.legacy_name(sub));
    subs.push_back({sub, std::move(body), std::move(reads)});
  }
  return finish_stage(p, feature_name, subs, main_body, main_reads);
}

}  // namespace

// Returns the CTE fragment for a text plan outside the root, and an empty string for the root plan
// or a tree stage, where the result lives in the plan. Any route may throw the arity error first
// when an ON predicate is given.
std::string query_array_merge_join(const std::string& feature_final,
                                   const StageParams& jinja_params,
                                   const datamodel::LocalFeatures& lf,
                                   const std::vector<std::string>& features_non_affected) {
  const StageParams& p = jinja_params;
  const std::vector<datamodel::ExprPtr> arrays =
      model::inner_exprs(model::get_feature_param(feature_final, "expressions", lf), lf);
  // Join fields are compared in lower case and kept once: Id, id and Day become day, id after the
  // sort. The sort makes the generated condition independent of the order in which they were
  // written.
  std::vector<std::string> join_field_names;
  for (const datamodel::ExprPtr& e :
       model::inner_exprs(model::get_feature_param(feature_final, "joined", lf), lf)) {
    const std::string n = pycompat::lower(e->get_value_str());
    if (std::find(join_field_names.begin(), join_field_names.end(), n) == join_field_names.end())
      join_field_names.push_back(n);
  }
  std::sort(join_field_names.begin(), join_field_names.end());
  std::vector<std::string> features_key;
  for (const datamodel::ExprPtr& e :
       model::inner_exprs(model::get_feature_param(feature_final, "feature_keys", lf), lf))
    features_key.push_back(e->get_value_str());
  // Runs parallel to features_key: kMain pairs the two lists by index, so neither may be reordered
  // or filtered alone.
  std::vector<std::string> key_cols;
  for (std::size_t i = 0; i < features_key.size(); ++i)
    key_cols.push_back("array_merge_key_" + std::to_string(i));
  // Expects a name already in lower case, as the stored join fields are; passing a declared
  // spelling such as Id would miss.
  auto is_join = [&](const std::string& lowered) {
    return std::find(join_field_names.begin(), join_field_names.end(), lowered) !=
           join_field_names.end();
  };

  std::vector<std::string> array_names;
  // Lets a join field enter the output once, from the first array that has it. For elements (id,
  // price) and (ID, qty) joined on id, the output fields are id, price, qty, and the later arrays'
  // non-join fields are just qty.
  std::set<std::string> seen;
  sqlg::ArrayMergeShape shape{.feature_final = feature_final,
                              .join_field_names = join_field_names,
                              .features_key = features_key};
  shape.key_cols = key_cols;
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    const std::string name = arrays[i]->get_value_str();
    array_names.push_back(name);
    const datamodel::TypePtr type = arrays[i]->get_type(&lf);
    // An array whose type is unknown or has no element type still gets its entry, only without
    // fields, so that positions in shape.arrays keep matching those in arrays.
    const datamodel::TypePtr element = type ? type->get_array_inner_type() : nullptr;
    const std::string alias = "u" + std::to_string(i);
    const std::string unnested = "array_" + std::to_string(i) + "_unnested";
    // The reference points into shape.arrays and may be invalidated by the next emplace_back, so
    // it must not be used beyond this iteration.
    sqlg::MergeArray& typed = shape.arrays.emplace_back(
        sqlg::MergeArray{.name = name,
                         .alias = alias,
                         .unnested_alias = unnested,
                         .ord_col = "array_merge_ord_" + std::to_string(i),
                         .fields = {}});
    if (element) {
      for (const datamodel::RowField& f : element->get_row_inner_type()) {
        typed.fields.push_back(f);
        const std::string lowered = pycompat::lower(f.name);
        if (!f.name.empty() && is_join(lowered)) {
          if (seen.insert(lowered).second) shape.output_fields.push_back(f);
        } else {
          shape.output_fields.push_back(f);
          if (!f.name.empty()) seen.insert(lowered);
        }
        // Fields of the first array are left out here because kJoined selects all of them in a
        // loop of its own. A later array's join fields are left out as well, since the first array
        // supplies that column.
        if (!f.name.empty() && !is_join(lowered) && i > 0)
          shape.subsequent_non_join_fields.push_back(
              {.alias = alias, .unnested_alias = unnested, .field_name = f.name});
      }
    }
    typed.column = "array_merge_array_" + std::to_string(i);
  }
  // kMain writes the keys and the source arrays in loops of their own, so leaving them in this
  // list would select them twice. Names are compared exactly, including case.
  std::vector<std::string> filtered;
  for (const std::string& n : features_non_affected) {
    if (std::find(features_key.begin(), features_key.end(), n) != features_key.end() ||
        std::find(array_names.begin(), array_names.end(), n) != array_names.end())
      continue;
    filtered.push_back(n);
  }
  shape.features_non_affected_filtered = filtered;
  const datamodel::ExprPtr on_param = model::get_feature_param(feature_final, "on", lf);
  const bool on_form = on_param->is_not_empty();
  // The check stands before the routes split, so each one rejects a wrong count alike, and the
  // later use of arrays_info[1] in the ON form is within bounds.
  if (on_form && arrays.size() != 2) _raise_array_merge_on_arity(feature_final, lf, arrays.size());
  // With a tree stage the caller owns the plan and learns the layer's CTE through main_name; no
  // text is built.
  if (sqlg::TreeStage* tree = p.sqlg_stage) {
    tree->main_name = emit_tail(p, tree->plan, tree->ctx, tree->ph, shape, on_param, lf);
    return "";
  }

  const std::optional<std::string> feature_name(p.stage_feature_or(feature_final));
  if (p.language != shared::LanguageEnum::DUCKDB)
    return finish_stage_of_trees(p, lf, shape, on_param, feature_name);

  // The template road's values: each array with its element fields (its non-join ones apart),
  // read from one row per key of the previous layer with the keys and the array under the
  // stage's names; the fields of an output element; the later arrays' non-join fields.
  const IdentifierWriter wi = wi_sql_factory(p.language);
  // Gives the derived table that an unnest reads. For one key and the second array it selects the
  // key as array_merge_key_0 and ANY_VALUE of the array as array_merge_array_1, grouped by the
  // key. If three rows share a key, its array is thus unnested once, not three times. GROUP BY
  // puts NULL keys into one group, which agrees with the IS NOT DISTINCT FROM joins. Without keys
  // the aggregate alone reduces the input to one row.
  auto source_of = [&](const std::string& array, const std::string& column) {
    std::vector<std::string> items;
    std::vector<std::string> keys;
    for (std::size_t k = 0; k < features_key.size(); ++k) {
      items.push_back(wi(features_key[k]) + " AS " + key_cols[k]);
      keys.push_back(wi(features_key[k]));
    }
    items.push_back("ANY_VALUE(" + wi(array) + ") AS " + column);
    return "(\n    SELECT " + pycompat::join(", ", items) + "\n    FROM " + p.ph(p.layer - 1) +
           (keys.empty() ? std::string() : "\n    GROUP BY " + pycompat::join(", ", keys)) +
           "\n) _merge_source";
  };
  // A field is read from an unnested element by its bare name, which DuckDB matches without
  // regard to case; under the debug suffix the element names it with the suffix.
  auto member = [&](const std::string& name) {
    const std::optional<std::string> suffixed = shared::suffixed_duckdb_row_field(name);
    return suffixed ? shared::sql_quoted_identifier(*suffixed, false) : name;
  };
  // Carries two names for a field: name is the output column, member is how the field is reached
  // inside the unnested element. They differ under the debug suffix, so the templates must not
  // swap them.
  auto field_value = [&](const datamodel::RowField& f) {
    return Value::dict({{"name", f.name},
                        {"member", member(f.name)},
                        {"field_type", Value(f.field_type->serialize(p.language))}});
  };
  std::vector<Value> arrays_info;
  for (const sqlg::MergeArray& a : shape.arrays) {
    std::vector<Value> fields;
    std::vector<Value> non_join;
    for (const datamodel::RowField& f : a.fields) {
      fields.push_back(field_value(f));
      if (!f.name.empty() && !is_join(pycompat::lower(f.name))) non_join.push_back(fields.back());
    }
    arrays_info.push_back(Value::dict({{"name", a.name},
                                       {"col", a.column},
                                       {"source", source_of(a.name, a.column)},
                                       {"alias", a.alias},
                                       {"unnested_alias", a.unnested_alias},
                                       {"ord_col", a.ord_col},
                                       {"fields", Value::list(std::move(fields))},
                                       {"non_join_fields", Value::list(std::move(non_join))}}));
  }
  std::vector<Value> output_fields;
  for (const datamodel::RowField& f : shape.output_fields) output_fields.push_back(field_value(f));
  std::vector<Value> subsequent;
  for (const sqlg::MergeSubsequentField& f : shape.subsequent_non_join_fields)
    subsequent.push_back(Value::dict({{"alias", f.alias},
                                      {"unnested_alias", f.unnested_alias},
                                      {"field_name", f.field_name},
                                      {"field_member", member(f.field_name)}}));
  std::vector<std::string> join_field_members;
  for (const std::string& f : join_field_names) join_field_members.push_back(member(f));
  const Value arrays_value = Value::list(arrays_info);
  // Values are layered: the stage's own first, then the common ones, then those of the single
  // call, and a later one replaces an earlier one of the same name. The bodies come out with p.ph
  // tokens; callers change them to legacy names afterwards where needed.
  auto render = [&](const char* source,
                    std::initializer_list<std::pair<std::string_view, Value>> extra) {
    Value values = p.values();
    const std::pair<std::string_view, Value> common[] = {
        {"feature_final", Value(feature_final)},
        {"features_non_affected_filtered", text_list(filtered)},
        {"arrays_info", arrays_value},
        {"join_field_names", text_list(join_field_names)},
        {"join_field_members", text_list(join_field_members)},
        {"features_key", text_list(features_key)},
        {"output_fields", Value::list(output_fields)},
        {"subsequent_non_join_fields", Value::list(subsequent)},
        {"key_cols", text_list(key_cols)}};
    for (const auto& [k, v] : common) values.as_dict().set(Value(k), v);
    for (const auto& [k, v] : extra) values.as_dict().set(Value(k), v);
    return shared::TemplateCompiled(source).render(values);
  };
  const std::string previous = p.ph(p.layer - 1);
  std::vector<std::pair<std::string, std::string>> legacy;
  std::vector<SubCte> subs;
  if (on_form) {
    std::vector<std::vector<datamodel::RowField>> fields;
    for (const datamodel::ExprPtr& e : arrays) fields.push_back(row_fields_of(e->get_type(&lf)));
    const std::string predicate =
        _render_array_merge_on_predicate(feature_final, on_param, fields, lf, p.language);
    // The order matters: tokens follows it, and the dependency lists below refer to tokens by
    // index, 0 and 1 for the two sides, 2 for joined and 3 for reaggregated.
    const char* const names[] = {"left_unnested", "right_unnested", "joined", "reaggregated"};
    std::vector<std::string> tokens;
    for (const char* n : names) {
      tokens.push_back(p.ph(p.layer, std::string(n)));
      legacy.emplace_back(tokens.back(), p.legacy_name(std::string(n)));
    }
    if (p.layer > 0) legacy.emplace_back(previous, p.cte_prefix + std::to_string(p.layer - 1));
    // Being a named variable, the list keeps its backing array alive until the end of this block,
    // so it can be passed to all five render calls.
    const std::initializer_list<std::pair<std::string_view, Value>> sides = {
        {"left", arrays_info[0]}, {"right", arrays_info[1]}, {"on_predicate", Value(predicate)}};
    std::string bodies[5] = {render(kOnLeft, sides), render(kOnRight, sides),
                             render(kOnJoined, sides), render(kOnReaggregated, sides),
                             render(kMain, sides)};
    if (!p.is_root_stage_plan)
      for (std::string& b : bodies) b = replace_all(b, legacy);
    // Both unnested sides read the previous layer, and so does the main body, which joins the
    // merged arrays back to its rows. The two CTEs between them read only this layer's helpers.
    const std::vector<std::string> reads =
        p.layer > 0 ? std::vector<std::string>{previous} : std::vector<std::string>{};
    subs = {{names[0], bodies[0], reads},
            {names[1], bodies[1], reads},
            {names[2], bodies[2], {tokens[0], tokens[1]}},
            {names[3], bodies[3], {tokens[2]}}};
    std::vector<std::string> main_reads = reads;
    main_reads.push_back(tokens[3]);
    return finish_stage(p, feature_name, subs, bodies[4], main_reads);
  }
  if (p.layer > 0) legacy.emplace_back(previous, p.cte_prefix + std::to_string(p.layer - 1));
  std::vector<std::string> unnest_tokens;
  // Renders one unnest CTE per array. Their legacy names are only collected here; the replacement
  // waits until the tokens of joined and reaggregated are in the list too, so that a single map
  // serves every body.
  for (std::size_t i = 0; i < arrays_info.size(); ++i) {
    const std::string sub = "unnested_" + std::to_string(i);
    const std::string token = p.ph(p.layer, sub);
    unnest_tokens.push_back(token);
    legacy.emplace_back(token, p.legacy_name(sub));
    subs.push_back({sub,
                    render(kUnnest, {{"is_first", Value(i == 0)}, {"array_info", arrays_info[i]}}),
                    p.layer > 0 ? std::vector<std::string>{previous} : std::vector<std::string>{}});
  }
  const std::string joined_token = p.ph(p.layer, "joined");
  const std::string reaggregated_token = p.ph(p.layer, "reaggregated");
  legacy.emplace_back(joined_token, p.legacy_name("joined"));
  legacy.emplace_back(reaggregated_token, p.legacy_name("reaggregated"));
  // kJoined and kMain address arrays_info[0] directly, so this form needs at least one array. With
  // exactly one, no LEFT JOIN is written and the elements are packed again in their own order.
  std::string joined = render(kJoined, {});
  std::string reaggregated = render(kReaggregated, {});
  std::string main = render(kMain, {});
  if (!p.is_root_stage_plan) {
    for (SubCte& s : subs) s.body = replace_all(s.body, legacy);
    joined = replace_all(joined, legacy);
    reaggregated = replace_all(reaggregated, legacy);
    main = replace_all(main, legacy);
  }
  // Added after the unnest CTEs, and in this order, so that each helper follows what it reads. The
  // dependencies are given as tokens, not as the legacy names that may now stand in the bodies.
  subs.push_back({"joined", joined, unnest_tokens});
  subs.push_back({"reaggregated", reaggregated, {joined_token}});
  // The layer's own CTE reads the previous layer for its rows and reaggregated for the merged
  // array; at layer 0 only the latter is recorded.
  std::vector<std::string> main_reads;
  if (p.layer > 0) main_reads.push_back(previous);
  main_reads.push_back(reaggregated_token);
  return finish_stage(p, feature_name, subs, main, main_reads);
}

}  // namespace lumora::translator
