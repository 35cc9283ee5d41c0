#pragma once
// What the EXTEND emission tails share: the tree stage of their stage parameters, the
// label and name hints of their CTEs, and the refusal of a missing inner tree.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/components/translator/stages/trees/create.hpp"
#include "lumora/_engine/components/translator/stages/trees/extend.hpp"
#include "sqltree/node.hpp"

namespace lumora::sqlg::extend_detail {

// The tree stage of the parameters ("EXTEND-TREE-STAGE-MISSING" on the template road).
TreeStage& tree_of(const translator::StageParams& jinja_params);
// The label of the stage's CTEs: "feature_name_for_stage" unless empty, else the feature.
std::string stage_label(const translator::StageParams& jinja_params,
                        std::string_view feature_final);
// The prefix and the layer, with "_" and the suffix for an auxiliary CTE.
std::string name_hint(const translator::StageParams& jinja_params, std::string_view suffix = {});
// The name of the previous layer's CTE.
std::string previous_layer(const translator::StageParams& jinja_params);
// Raises "<code>" when the inner tree is null: "SQL emission expected the inner <what> to
// carry an expression tree for feature '<label>'; got none."
void require_inner_tree(const sqltree::NodePtr& inner_tree, const char* code, const char* what,
                        const std::string& label);
// `expression AS "name"`.
sqltree::NodePtr quoted_alias(sqltree::NodePtr expression, std::string_view name);
// The tree stage and the label of a tail, once its inner tree is known to be there.
struct TailStart {
  TreeStage& tree;
  std::string label;
};
TailStart start_tail(const translator::StageParams& jinja_params,
                     const sqltree::NodePtr& inner_tree, std::string_view feature_final,
                     const char* code, const char* what);
// Registers one CTE of the stage under its kind and label, hinted by the prefix and the
// layer (and "_" and the suffix); returns its name.
std::string add_cte(const translator::StageParams& jinja_params, const std::string& label,
                    sqltree::NodePtr body, std::string_view suffix = {});
// NAMED_STRUCT('f1', e1, ...) over a row type's fields, names lower-cased; a count that
// differs from the fields is "EXTEND-ROW-FIELD-COUNT-MISMATCH".
sqltree::NodePtr named_struct(const std::vector<datamodel::RowField>& fields,
                              sqltree::NodeList values, std::string_view feature_final);
// The fields of the element row of an ARRAY(ROW) feature (none for another type).
std::vector<datamodel::RowField> element_row_fields(const SqlgContext& ctx,
                                                    const FeatureName& feature_final);
// The name under which the inner query returns a carried feature: its outer rename, else
// its own name.
const std::string& outer_rename(const std::map<std::string, std::string>& outer_renames,
                                const std::string& name);
// The base features, then the added features: the fields of the extended row in order.
std::vector<std::string> external_features(const ExtendStageColumns& columns);
// The conditions in order as a left-deep AND chain (null for none).
sqltree::NodePtr and_chain(sqltree::NodeList conditions);
// The ordered array aggregate of the element, positions above 0 only: a FILTER clause, or
// on BigQuery an IF inside an aggregate that ignores NULLs. `ordinality` makes a fresh
// node of the position column at each use.
sqltree::NodePtr filtered_array_agg(const SqlgContext& ctx, sqltree::NodePtr element,
                                    const std::function<sqltree::NodePtr()>& ordinality);
// Records the main CTE's name for the stage builder; returns the empty text.
std::string finish(const translator::StageParams& jinja_params, std::string main_name);

}  // namespace lumora::sqlg::extend_detail
