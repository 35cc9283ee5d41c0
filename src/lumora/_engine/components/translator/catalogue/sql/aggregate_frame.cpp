// The frame of the aggregate chapter: its constants, the signature tables, the record
// shapes of an entry pair, the internal AGGREGATE entry, and the order in which the
// chapter's loaders register their entries.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/aggregate.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/aggregate_support.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;

const std::string kAggOperatorSyntaxSuffix =
    "\n [ FILTER (WHERE condition) ]\n  [ GROUP BY feature [, feature ...] ]";
const std::string kAggWhere =
    "{% if ne(p('where')) %}FILTER (WHERE {{ tplexpr(p('where')) }}) {% endif %}";
const std::string kDuckOnlyAggNotes =
    "- NULL values are ignored where the underlying aggregate skips NULLs\n"
    "- Can be used with FILTER (WHERE condition) and GROUP BY like other aggregates";

// --- signature tables ----------------------------------------------------------------------

namespace {

using TypeList = std::vector<DataTypeEnum>;

TypeList list_types_of(const TypeList& types) {
  TypeList out;
  for (DataTypeEnum type : types) out.push_back(shared::type_to_typelist(type));
  return out;
}

// The result type is the first input type.
bool result_is_first_input(const std::vector<DataTypeEnum>& inputs, DataTypeEnum output) {
  return !inputs.empty() && inputs.front() == output;
}

// The result type is the array type of the first input type.
bool result_is_list_of_first_input(const std::vector<DataTypeEnum>& inputs, DataTypeEnum output) {
  return !inputs.empty() && shared::type_to_typelist(inputs.front()) == output;
}

}  // namespace

const dm::FunctionSignatures& signatures_min_max() {
  static const dm::FunctionSignatures table =
      generate_signatures({shared::subset("partial_ordering"),
                           shared::subset("aggregate"),
                           shared::subset("where"),
                           {DataTypeEnum::EMPTY},
                           shared::subset("partial_ordering")},
                          result_is_first_input);
  return table;
}

const dm::FunctionSignatures& signatures_min_max_values() {
  static const dm::FunctionSignatures table =
      generate_signatures({shared::subset("partial_ordering"),
                           shared::subset("aggregate"),
                           shared::subset("where"),
                           {DataTypeEnum::BIGINT},
                           list_types_of(shared::subset("partial_ordering"))},
                          result_is_list_of_first_input);
  return table;
}

const dm::FunctionSignatures& signatures_min_max_by() {
  static const dm::FunctionSignatures table =
      generate_signatures({shared::subset("expr"),
                           shared::subset("aggregate"),
                           shared::subset("where"),
                           shared::subset("partial_ordering"),
                           {DataTypeEnum::EMPTY},
                           shared::subset("expr")},
                          result_is_first_input);
  return table;
}

const dm::FunctionSignatures& signatures_min_max_by_values() {
  static const dm::FunctionSignatures table =
      generate_signatures({shared::subset("expr"),
                           shared::subset("aggregate"),
                           shared::subset("where"),
                           shared::subset("partial_ordering"),
                           {DataTypeEnum::BIGINT},
                           shared::subset("expr")},
                          result_is_first_input);
  return table;
}

dm::FunctionSignatures array_agg_signatures() {
  const TypeList optional_bigint = {DataTypeEnum::BIGINT, DataTypeEnum::EMPTY};
  const TypeList optional_words = {DataTypeEnum::ARRAYVARCHAR, DataTypeEnum::EMPTY};
  return generate_signatures({shared::subset("hashable"),
                              {DataTypeEnum::BOOLEAN, DataTypeEnum::EMPTY},
                              shared::subset("aggregate"),
                              shared::subset("where"),
                              {DataTypeEnum::ARRAYROW, DataTypeEnum::EMPTY},
                              optional_words,
                              optional_words,
                              optional_bigint,
                              optional_bigint,
                              list_types_of(shared::subset("hashable"))},
                             result_is_list_of_first_input);
}

// --- entry records -------------------------------------------------------------------------

bool literal_flag(const sqlg::SqlgBuild& b, std::string_view param_name) {
  const dm::ExprPtr flag = b.p(param_name);
  return b.ne(flag) && flag->get_value().truthy();
}

void add_aggregate_operator(AggregateOperator op) {
  dm::OperatorConfig config;
  config.name = "AGG_" + op.base + "_OP";
  config.display_name = op.base + "() GROUP BY ...";
  config.category = op.category;
  config.linked_functions = std::move(op.linked_functions);
  dm::OperatorDoc doc;
  doc.description = std::move(op.description);
  doc.display_order = op.display_order;
  doc.text_diagram = std::move(op.text_diagram);
  doc.notes = {std::move(op.notes)};
  config.doc = std::move(doc);
  config.examples = std::move(op.examples);
  dm::register_operator(std::move(config));
}

void add_aggregate_function(AggregateFunction fn) {
  dm::FunctionConfig config;
  config.name = "AGG_" + fn.base;
  config.aliases = std::move(fn.aliases);
  config.category = fn.category;
  config.has_operator_form = true;
  dm::FunctionDoc doc;
  doc.tags = {dm::Tag::SKIP_DOC_GENERATION, dm::Tag::NO_EXAMPLES};
  config.doc = std::move(doc);
  config.templates = std::move(fn.templates);
  config.denylist = std::move(fn.denylist);
  if (fn.evaluation_kind.empty()) {
    fn.evaluation_kind.assign(fn.positions.size(), EvaluationKindEnum::DYNAMIC_FULL);
  }
  config.positions = std::move(fn.positions);
  config.evaluation_kind = std::move(fn.evaluation_kind);
  config.evaluation_kind_overrides = std::move(fn.evaluation_kind_overrides);
  if (fn.dynamic_inference) config.inference_mode = shared::InferenceModeEnum::DYNAMIC;
  config.signatures = std::move(fn.signatures);
  config.sqlglot_builder = std::move(fn.builder);
  dm::register_function(std::move(config));
}

void add_plain_pair(PlainAggregate a) {
  const std::string function = "AGG_" + a.base;
  std::string diagram = a.text_diagram.empty() ? aggregation_operator_text_diagram(a.base)
                                               : std::move(a.text_diagram);
  add_aggregate_operator({a.base, a.category, std::move(a.description), a.display_order,
                          std::move(a.notes), std::move(diagram), std::move(a.examples)});
  AggregateFunction fn{a.base,
                       a.category,
                       std::move(a.positions),
                       std::move(a.evaluation_kind),
                       generate_all_aggregation_templates(function),
                       make_aggregation_sqlglot_builder(function)};
  fn.aliases = std::move(a.aliases);
  add_aggregate_function(std::move(fn));
}

dm::Example aggregate_example(std::string call, std::string orl, std::string value,
                              DataTypeEnum dtype, std::string note, std::optional<int> precision,
                              dm::ExampleOptions options) {
  std::vector<dm::ExampleOutItem> out = {dm::ExampleOutItem(std::move(value)),
                                         dm::ExampleOutItem(dtype)};
  if (precision) out.emplace_back(pycompat::Value(static_cast<std::int64_t>(*precision)));
  return dm::example(std::move(call), std::move(orl), dm::ExampleOutSpec::tuple(std::move(out)),
                     std::move(note), std::move(options));
}

std::string note_lines(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::string_view line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// --- the AGGREGATE entry -------------------------------------------------------------------

void load_aggregate_internal() {
  // The internal features that gather several aggregates computed at one grouping: their
  // grouping keys and the aggregated features. Other stages create and compile them.
  dm::FunctionConfig config;
  config.name = "AGGREGATE";
  config.category = FunctionCategoryEnum::INTERNAL;
  config.templates.set(shared::LanguageEnum::SQL, std::monostate{});
  config.positions = std::vector<std::string>{"group_by", "features"};
  config.evaluation_kind = std::vector<EvaluationKindEnum>(2, EvaluationKindEnum::DYNAMIC_ARRAY);
  config.inference_mode = shared::InferenceModeEnum::DYNAMIC;
  dm::register_function(std::move(config));
}

namespace {
constexpr std::string_view kModule = "lumora._engine.components.translator.functions.sql.aggregate";
}  // namespace

LUMORA_CATALOGUE_CHAPTER(kModule, "1_internal", &load_aggregate_internal);
LUMORA_CATALOGUE_CHAPTER(kModule, "2_collection_and_boolean",
                         &load_aggregate_collection_and_boolean);
LUMORA_CATALOGUE_CHAPTER(kModule, "3_min_max", &load_aggregate_min_max);
LUMORA_CATALOGUE_CHAPTER(kModule, "4_by_sum_distinct", &load_aggregate_by_sum_distinct);
LUMORA_CATALOGUE_CHAPTER(kModule, "5_dispersion", &load_aggregate_dispersion);
LUMORA_CATALOGUE_CHAPTER(kModule, "6_correlation", &load_aggregate_correlation);
LUMORA_CATALOGUE_CHAPTER(kModule, "7_approx_percentile", &load_aggregate_approx_percentile);
LUMORA_CATALOGUE_CHAPTER(kModule, "8_duckdb_only", &load_aggregate_duckdb_only);

}  // namespace lumora::translator::functions
