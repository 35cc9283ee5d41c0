#include "lumora/_engine/components/translator/common/model_access.hpp"

#include <atomic>

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/registry/store_base.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator::model {

using datamodel::ExprPtr;
using datamodel::TypePtr;
using pycompat::Value;
using shared::DataTypeEnum;
using shared::LanguageEnum;

std::string literal_item_token(const Value& item, LanguageEnum language,
                               bool lowercase_identifiers) {
  if (const ExprPtr* node = literal_in_value(item)) {
    return display_literal_token(**node, language, lowercase_identifiers);
  }
  return display_literal_token(item, language, lowercase_identifiers);
}

const ExprPtr* literal_in_value(const Value& value) { return expr_in_value(value); }

std::optional<std::string> binary_literal_text(const datamodel::Expr& node) {
  const Value& details = node.stylistic_details();
  if (!details.is_dict()) return std::nullopt;
  const Value* text = details.as_dict().find("literal_text");
  if (text == nullptr || !text->is_str()) return std::nullopt;
  return std::string(text->as_str());
}

ExprPtr null_literal(const TypePtr& type) { return datamodel::LiteralExpr(type, Value()); }

ExprPtr container_literal(const TypePtr& type, std::vector<ExprPtr> elements) {
  std::vector<Value> items;
  items.reserve(elements.size());
  for (ExprPtr& e : elements) items.push_back(expr_value(std::move(e)));
  return datamodel::LiteralExpr(type, Value::list(std::move(items)));
}

std::string identifier_for_language(std::string_view name, LanguageEnum language) {
  if (language != LanguageEnum::OMREL) return omrel_identifier_to_flexible_sql(name, language);
  if (sqltext::is_plain_name(name)) return std::string(name);
  std::string out = "`";
  for (const char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

namespace {

// The feature the request's registry store holds under the name, or null (no store open).
datamodel::FeaturePtr registry_feature(std::string_view name) {
  const std::shared_ptr<registry::RegistryStore> store = shared::get_registry_store();
  return store ? store->get_feature(std::string(name)) : nullptr;
}

}  // namespace

const datamodel::Feature& get_feature(std::string_view name,
                                      const datamodel::LocalFeatures& local_features) {
  if (const datamodel::Feature* f = local_features.get(name)) return *f;
  // The store keeps every feature it answers with for as long as it lives.
  if (const datamodel::FeaturePtr f = registry_feature(name)) return *f;
  // A compile-time constant is no feature: its own refusal says how to use it.
  raise_if_const_used_as_feature(name, local_features);
  // A name that no feature may have is refused as the registry's lookup refuses it, whether
  // a store is open or not; the request tells the user's error from it.
  ::lumora::registry::raise_if_invalid_feature_name(name);
  // Located where a feature of the request reads the name.
  const std::vector<datamodel::Location> at =
      registry::_location_for_missing_reference(name, local_features);
  // Worded as the registry's lookup words it.
  throw shared::UserException("REGISTRY-FEATURE-NOT-FOUND",
                              registry::missing_feature_message(name, local_features),
                              at.empty() ? Value() : datamodel::locations_to_value(at));
}

namespace {

// Whether the expression is an identifier of the name, or an array or row holding one.
bool reads_name(const ExprPtr& expr, std::string_view name) {
  if (!expr) return false;
  if (expr->is_identifier()) {
    const pycompat::Value& value = expr->get_value();
    return value.is_str() && value.as_str() == name;
  }
  if (!expr->is_array() && !expr->is_row()) return false;
  for (const ExprPtr& inner : expr->get_inner_exprs())
    if (reads_name(inner, name)) return true;
  return false;
}

// Where a feature of the set reads the name, through its dependencies or a parameter, an
// element of an array or row parameter included; empty when none with a place does.
std::vector<datamodel::Location> reader_location(std::string_view name,
                                                 const datamodel::LocalFeatures& local_features) {
  std::vector<datamodel::Location> at =
      registry::_location_for_missing_reference(name, local_features);
  if (!at.empty()) return at;
  for (const auto& [feature_name, feature] : local_features.iter_all()) {
    const pycompat::Value* position =
        feature->meta.is_dict() ? feature->meta.as_dict().find("position_info") : nullptr;
    if (position == nullptr || position->is_none()) continue;
    for (const auto& [param, expr] : feature->params.entries()) {
      if (reads_name(expr, name)) return datamodel::position_info_to_locations(*position);
    }
  }
  return {};
}

}  // namespace

void refuse_invalid_read_name(std::string_view name, const datamodel::LocalFeatures& local_features,
                              pycompat::Value written) {
  if (written.is_none()) {
    const std::vector<datamodel::Location> at = reader_location(name, local_features);
    if (!at.empty()) written = datamodel::locations_to_value(at);
  }
  throw shared::UserException("INVALID-FEATURE-NAME-TO-SELECT",
                              "The name " + pycompat::Value::str(name).repr() +
                                  " is not a valid feature identifier for SELECT.",
                              std::move(written));
}

ExprPtr get_feature_param(std::string_view name, std::string_view param_name,
                          const datamodel::LocalFeatures& local_features) {
  const datamodel::Feature& feature = get_feature(name, local_features);
  if (const ExprPtr* p = feature.params.find(param_name)) return *p;
  std::vector<Value> keys;
  for (const auto& entry : feature.params) keys.emplace_back(entry.first);
  throw shared::ApplicationException(
      "PARAM-NOT-FOUND", "get_feature_param: param_name=" + pycompat::repr_str(param_name) +
                             " of feature_name=" + pycompat::repr_str(name) +
                             " not found in feature.params.keys()=dict_keys(" +
                             Value::list(std::move(keys)).repr() + ")");
}

std::string get_feature_function(std::string_view name,
                                 const datamodel::LocalFeatures& local_features) {
  return get_feature(name, local_features).function;
}

TypePtr get_feature_type(std::string_view name, const datamodel::LocalFeatures& local_features) {
  return get_feature(name, local_features).feature_type;
}

std::vector<ExprPtr> inner_exprs(const ExprPtr& expr,
                                 const datamodel::LocalFeatures& local_features) {
  return inner_exprs_in_place(expr, local_features);
}

const std::vector<ExprPtr>& inner_exprs_in_place(const ExprPtr& expr,
                                                 const datamodel::LocalFeatures& local_features) {
  static const std::vector<ExprPtr> kNone;
  if (!expr || expr->is_empty()) return kNone;
  if (expr->is_identifier()) {
    const datamodel::Feature& feature = get_feature(expr->get_value_identifier(), local_features);
    if (feature.function != "ARRAY_CONSTRUCTOR") {
      throw shared::ApplicationException(
          "GET-INNER-EXPRS-IDENTIFIER-FUNCTION",
          "get_inner_exprs: expr=" + expr->repr() +
              " is an identifier of a function feature.function=" + feature.function);
    }
    // The feature holds the expression, and with it the list.
    const ExprPtr* expressions = feature.params.find("expressions");
    return expressions != nullptr && *expressions ? (*expressions)->get_inner_exprs() : kNone;
  }
  return expr->get_inner_exprs();
}

bool is_feature(std::string_view name, const datamodel::LocalFeatures& local_features) {
  if (local_features.contains(name)) return true;
  const std::shared_ptr<registry::RegistryStore> store = shared::get_registry_store();
  return store != nullptr && store->is_feature(std::string(name));
}

bool is_empty_expr_universal(const ExprPtr& expr, const datamodel::LocalFeatures& local_features) {
  if (expr->is_empty()) return true;
  if (!expr->is_identifier()) return false;
  const datamodel::Feature* f = local_features.get(expr->get_value_identifier());
  return f != nullptr && f->function == "EMPTY";
}

bool is_binding_function(std::string_view function) {
  return is_binding_function(datamodel::find_function_record(function));
}

bool is_binding_function(const datamodel::FunctionConfig* record) {
  return record != nullptr && record->binding;
}

bool has_nested_query_stage(std::string_view function) {
  return has_nested_query_stage(datamodel::find_function_record(function));
}

bool has_nested_query_stage(const datamodel::FunctionConfig* record) {
  return record != nullptr && record->stage_kind &&
         (*record->stage_kind == "extend" || *record->stage_kind == "related");
}

bool is_table_binder_function(std::string_view function) {
  const datamodel::FunctionConfig* record = datamodel::find_function_record(function);
  return record != nullptr && record->table_binding;
}

namespace {

// The stage kinds of the functions that the rewrites write, which have no catalogue record.
constexpr std::pair<std::string_view, std::string_view> kInternalStageKinds[] = {
    {"TRANSFORM_L", "transform"},
    {"TRANSFORM_A", "transform"},
};

}  // namespace

std::string_view stage_kind_of(std::string_view function) {
  return stage_kind_of(function, datamodel::find_function_record(function));
}

std::string_view stage_kind_of(std::string_view function, const datamodel::FunctionConfig* record) {
  if (record != nullptr) return record->stage_kind ? std::string_view(*record->stage_kind) : "";
  for (const auto& [name, kind] : kInternalStageKinds) {
    if (name == function) return kind;
  }
  return "";
}

bool has_stage_kind(std::string_view function, std::string_view kind) {
  return stage_kind_of(function) == kind;
}

bool makes_own_stage(std::string_view function) {
  return !stage_kind_of(function).empty() || is_binding_function(function);
}

bool is_input_function(std::string_view function) { return has_stage_kind(function, "input"); }

bool is_transform_function(std::string_view function) {
  return has_stage_kind(function, "transform");
}

bool is_keys_table_source(std::string_view function) {
  if (is_binding_function(function)) return true;
  // A field lookup (stage kind "extract") gives a value, not rows: one placed on the keys
  // layer reads only constants and is a column of the cross product.
  const std::string_view kind = stage_kind_of(function);
  return kind == "input" || kind == "parameter" || kind == "table_extract" || kind == "external";
}

bool is_row_source_function(std::string_view function) {
  return is_row_source_stage_kind(stage_kind_of(function));
}

bool is_row_source_stage_kind(std::string_view kind) {
  return kind == "input" || kind == "parameter" || kind == "table_extract" || kind == "external" ||
         kind == "source";
}

namespace {

// Whether the catalogue was seen ready. The catalogue is one object for the process, and
// once loaded it stays loaded, so the flag, once set by any thread, stays true; a thread
// that reads it false asks the catalogue itself. Setting it publishes what the setting
// thread saw of the loaded catalogue to the threads that read it set. A flag of the process
// is read with one load, where a flag of the thread is found through the thread's storage
// first.
std::atomic<bool> catalogue_seen_ready{false};

}  // namespace

bool functions_are_catalogue_alone() {
  const auto& local = shared::current_context().local_function_registry;
  if (local != nullptr && !local->function_map().empty()) return false;
  if (!catalogue_seen_ready.load(std::memory_order_acquire)) {
    if (!datamodel::global_catalogue().is_ready()) return false;
    catalogue_seen_ready.store(true, std::memory_order_release);
  }
  return true;
}

std::string_view literal_edge_of(std::string_view function) {
  return literal_edge_of(datamodel::find_function_record(function));
}

std::string_view literal_edge_of(const datamodel::FunctionConfig* record) {
  return record != nullptr && record->literal_edge ? std::string_view(*record->literal_edge) : "";
}

void raise_if_const_used_as_feature(std::string_view name,
                                    const datamodel::LocalFeatures& local_features) {
  registry::raise_if_const_used_as_feature(name, local_features);
}

Value feature_location(std::string_view name, const datamodel::LocalFeatures& local_features) {
  return datamodel::locations_to_value(datamodel::feature_name_to_location(name, &local_features));
}

void raise_feature_user_exception(std::string_view name,
                                  const datamodel::LocalFeatures& local_features, std::string code,
                                  std::string message, Value extensions) {
  Value ext = Value::dict();
  pycompat::Dict& entries = ext.as_dict();
  entries.set(Value("feature_name"), Value(std::string(name)));
  entries.set(Value("feature_label"), Value(feature_label(name, &local_features)));
  if (extensions.is_dict()) entries.update(extensions.as_dict());
  throw shared::UserException(std::move(code), std::move(message),
                              feature_location(name, local_features), std::move(ext));
}

namespace {
thread_local bool t_source_record_display = false;
}  // namespace

SourceRecordDisplay::SourceRecordDisplay() : previous_(t_source_record_display) {
  t_source_record_display = true;
}
SourceRecordDisplay::~SourceRecordDisplay() { t_source_record_display = previous_; }

bool displays_as_source_record(std::string_view function) {
  static constexpr std::string_view kRecords[] = {
      "EXTERNAL_SQL", "EXTERNAL_SQL_QUERY", "EXTERNAL_VIEW", "EXTERNAL_VIEW_QUERY",
      "SOURCE_JDBC",  "SOURCE_REDIS",       "SOURCE_HTTP"};
  for (const std::string_view record : kRecords)
    if (function == record) return true;
  return false;
}

void check_source_display_in_sql(std::string_view function, std::string_view feature_name,
                                 const datamodel::LocalFeatures& local_features,
                                 shared::LanguageEnum language) {
  if (language == shared::LanguageEnum::OMREL || t_source_record_display ||
      !displays_as_source_record(function))
    return;
  raise_feature_user_exception(
      feature_name, local_features, "SOURCE-DISPLAY-NOT-SQL",
      std::string(function) + "() of " + feature_label(feature_name, &local_features) +
          " was not split into its query and its fields before SQL emission for dialect " +
          std::string(shared::enum_name(language)) +
          "; its display is a record of the source, not SQL that reads it.");
}

}  // namespace lumora::translator::model
