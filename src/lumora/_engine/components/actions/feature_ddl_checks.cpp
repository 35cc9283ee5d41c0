// The checks and renaming of CREATE FEATURE(S): WITH-helper references, one persisted
// INPUT per entity, the column types a prepared statement may serve, the temporary-create
// test and the order of the answer rows.
#include <algorithm>
#include <cctype>

#include "lumora/_engine/components/actions/feature_ddl.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "pycompat/regex.hpp"
#include "pycompat/text.hpp"

namespace lumora::actions {

using datamodel::ExprPtr;
using datamodel::FeaturePtr;
using datamodel::OrderedMap;
using pycompat::Value;
using shared::UserException;

// --- references to renamed WITH helpers --------------------------------------------------

ExprPtr _rename_feature_references(const ExprPtr& expr, const OrderedMap<std::string>& rename_map) {
  // Nothing is decided here: the rewriting is done wholly by the datamodel function, so a change
  // to which references are renamed belongs there.
  return datamodel::rename_feature_references(expr, rename_map);
}

// --- one persisted INPUT per entity ------------------------------------------------------

namespace {

// The entity of a persisted entity input of the batch, or none.
std::optional<std::string> entity_input_entity(const std::string& name, const FeaturePtr& feature) {
  // A null feature or a name starting with UNNAMED takes no part in either uniqueness pass,
  // because both passes skip whatever yields none here.
  if (!feature || name.starts_with("UNNAMED")) return std::nullopt;
  if (feature->function != "INPUT" && feature->function != "INPUT_TRANSFORM_L") return std::nullopt;
  // The type is tested before it is dereferenced; an input that has no type yet yields no entity
  // and so cannot conflict.
  if (!feature->feature_type) return std::nullopt;
  return feature->feature_type->get_entity();
}

// The separator goes in only once the output holds text, so {"a", "b"} with ", " gives "a, b" and
// an empty list gives "".
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : std::string(separator)) + item;
  return out;
}

// Wraps the batch in a LocalFeatures just for the lookup. It is called only while an exception is
// being built, so a valid batch never pays for it.
Value location_of(const std::string& name, const OrderedMap<FeaturePtr>& features) {
  const datamodel::LocalFeatures local(features);
  return datamodel::locations_to_value(datamodel::feature_name_to_location(name, &local));
}

}  // namespace

// Works in two passes: the batch is compared with itself first, and the store is asked only once
// each entity is known to have a single input in the batch. Returning normally means no conflict
// was found; the first conflict throws.
void _validate_unique_entity_inputs_for_persistence(
    const OrderedMap<FeaturePtr>& features_to_persist, registry::RegistryStore& store) {
  // A vector of pairs keeps entities in the order they are first met, so with several duplicated
  // entities the one met first is reported.
  std::vector<std::pair<std::string, std::vector<std::string>>> batch;
  for (const auto& [name, feature] : features_to_persist) {
    const std::optional<std::string> entity = entity_input_entity(name, feature);
    if (!entity) continue;
    auto it =
        std::find_if(batch.begin(), batch.end(), [&](const auto& e) { return e.first == *entity; });
    if (it == batch.end()) {
      batch.emplace_back(*entity, std::vector<std::string>{name});
    } else {
      it->second.push_back(name);
    }
  }
  for (const auto& [entity, names] : batch) {
    if (names.size() < 2) continue;
    std::vector<std::string> sorted_names = names;
    // Sorting makes the message independent of batch order, and the location reported is that of
    // the alphabetically first name.
    std::sort(sorted_names.begin(), sorted_names.end());
    throw UserException(
        "PERSIST-ENTITY-INPUT-DUPLICATE-IN-BATCH",
        "Each ENTITY() may have at most one persisted INPUT(); got INPUT features " +
            joined(sorted_names, ", ") + " for entity #" + entity + ".",
        location_of(sorted_names.front(), features_to_persist));
  }
  const registry::EntityInputFeatures registry_inputs = store.get_entity_input_features();
  for (const auto& [name, feature] : features_to_persist) {
    const std::optional<std::string> entity = entity_input_entity(name, feature);
    if (!entity) continue;
    for (const auto& [registry_entity, registry_names] : registry_inputs) {
      if (registry_entity != *entity) continue;
      for (const std::string& existing : registry_names) {
        // The same name means the stored input is being defined again, not joined by a second one.
        // With user_id stored for an entity, persisting user_id passes while persisting uid for
        // that entity throws.
        if (existing == name) continue;
        throw UserException("PERSIST-ENTITY-INPUT-ALREADY-EXISTS",
                            "Each ENTITY() may have at most one persisted INPUT(); entity #" +
                                *entity + " already has INPUT " + existing + " when persisting " +
                                name + ".",
                            location_of(name, features_to_persist));
      }
    }
  }
}

// --- the column types a prepared statement may serve -------------------------------------

namespace {

// Compared with text already trimmed and lower-cased, so entries must be lower case. Bare decimal
// and timestamp are accepted here; their forms with parameters are matched by pattern later.
constexpr std::string_view kExactServingTypes[] = {
    "bigint", "int64",   "integer", "int",   "int32",     "tinyint", "int8",    "smallint",
    "int16",  "double",  "float64", "float", "float32",   "decimal", "varchar", "string",
    "text",   "boolean", "bool",    "date",  "timestamp", "json"};

// The accepted types are spelled out as prose, so this text has to be edited along with the exact
// list and the forms tested in is_serving_prepared_statement_schema_type.
constexpr std::string_view kUnsupportedTypeMessage =
    "Prepared statement input/output schemas only accept BIGINT, INT, TINYINT, SMALLINT, DOUBLE, "
    "FLOAT, DECIMAL(p,s), VARCHAR, BOOLEAN, DATE, TIMESTAMP(p), JSON, ARRAY<T>, and ROW(...); "
    "unsupported {{ 'type' if labels|length == 1 else 'types' }}: {{ labels|join('; ') }} when "
    "defining {{ label }}.";
constexpr std::string_view kUnsupportedTypeHint =
    "Cast or rewrite INPUT()/selected features to a supported type before PREPARED_STATEMENT(). "
    "INTERVAL, BITSTRING, BINARY, and geo types are not supported for prepared statements.";

std::string trim(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\n\r\f\v");
  // Blank text has to leave early: substr with npos as its start would throw std::out_of_range.
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\n\r\f\v");
  return std::string(text.substr(start, end - start + 1));
}

// The precision group of a full match of `pattern`, or none.
std::optional<long long> precision_of(std::string_view text, std::string_view pattern) {
  std::optional<pycompat::re::Match> match = pycompat::re::fullmatch(pattern, text);
  if (!match) return std::nullopt;
  const std::string digits(match->group_text(1));
  // Eighteen digits always fit in a long long, so std::stoll below cannot overflow; longer input
  // becomes 2^62, which the callers' upper bounds refuse.
  if (digits.size() > 18) return 1LL << 62;  // far outside every accepted range
  return std::stoll(digits);
}

// The text between a form's prefix-and-opening and its closing token, or none.
std::optional<std::string> wrapped_inner(std::string_view text, std::string_view prefix, char open,
                                         char close) {
  // The size comparison comes before the index, so text equal to the bare prefix, such as "array",
  // is never read past its end.
  if (!text.starts_with(prefix) || text.size() <= prefix.size() || text[prefix.size()] != open)
    return std::nullopt;
  // Needing two characters beyond the prefix keeps the length computed below from wrapping under
  // zero. For "array<int>" that length is 10 - 5 - 2 = 3, taken from position 6, which gives
  // "int".
  if (text.back() != close || text.size() < prefix.size() + 2) return std::nullopt;
  return trim(text.substr(prefix.size() + 1, text.size() - prefix.size() - 2));
}

}  // namespace

// Commas split only at depth zero of both bracket kinds: "a decimal(10,2), b array<int>" gives "a
// decimal(10,2)" and "b array<int>".
std::optional<std::vector<std::string>> _split_serving_type_args(std::string_view args) {
  std::vector<std::string> parts;
  int angle = 0;
  int paren = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const char c = args[i];
    if (c == '<') ++angle;
    // The decrement runs only for a closing character. Refusing as soon as the depth goes negative
    // catches text such as ")(", whose final count is zero again.
    if (c == '>' && --angle < 0) return std::nullopt;
    if (c == '(') ++paren;
    if (c == ')' && --paren < 0) return std::nullopt;
    if (c == ',' && angle == 0 && paren == 0) {
      parts.push_back(trim(args.substr(start, i - start)));
      start = i + 1;
    }
  }
  // The last part has no comma after it, so it is added here. Empty input therefore yields one
  // empty part, and a trailing comma does too; both are refused below.
  parts.push_back(trim(args.substr(start)));
  if (angle != 0 || paren != 0) return std::nullopt;
  for (const std::string& part : parts) {
    if (part.empty()) return std::nullopt;
  }
  return parts;
}

// Tries exact names, then parameterised decimal and timestamp, then arrays, then rows, calling
// itself on element and field types. A container is thus accepted only if the types nested in it
// are, at any depth.
bool is_serving_prepared_statement_schema_type(std::string_view data_type) {
  const std::string text = pycompat::lower(trim(data_type));
  for (std::string_view exact : kExactServingTypes) {
    if (text == exact) return true;
  }
  // A full match settles the answer at once. Only the first number is range-checked:
  // decimal(38,10) passes and decimal(39,0) is refused.
  if (auto precision = precision_of(text, "^decimal\\(\\s*(\\d+)\\s*,\\s*(-?\\d+)\\s*\\)$")) {
    return *precision >= 1 && *precision <= 38;
  }
  if (auto precision = precision_of(text, "^timestamp\\(\\s*(\\d+)\\s*\\)$")) {
    return *precision >= 0 && *precision <= 9;
  }
  struct Form {
    std::string_view prefix;
    char open;
    char close;
  };
  constexpr Form kArrays[] = {
      {"array", '<', '>'}, {"array", '(', ')'}, {"list", '<', '>'}, {"list", '(', ')'}};
  for (const Form& form : kArrays) {
    if (auto inner = wrapped_inner(text, form.prefix, form.open, form.close)) {
      // The whole inner text must be one type, so array<array<int>> recurses down to "int", while
      // array<int, int> is refused because "int, int" matches no form.
      return !inner->empty() && is_serving_prepared_statement_schema_type(*inner);
    }
  }
  constexpr Form kRows[] = {
      {"row", '<', '>'}, {"row", '(', ')'}, {"struct", '<', '>'}, {"struct", '(', ')'}};
  for (const Form& form : kRows) {
    std::optional<std::string> inner = wrapped_inner(text, form.prefix, form.open, form.close);
    if (!inner) continue;
    if (inner->empty()) return false;
    const std::optional<std::vector<std::string>> parts = _split_serving_type_args(*inner);
    if (!parts) return false;
    for (const std::string& part : *parts) {
      const std::size_t gap = part.find_first_of(" \t\n\r\f\v");
      // Parts arrive trimmed, so no blank means a lone word without a name and type pair:
      // row(bigint) is refused, row(id bigint) goes on to check "bigint".
      if (gap == std::string::npos) return false;
      // Always finds a character, because a trimmed part cannot end in blanks; the substr below
      // relies on that.
      const std::size_t rest = part.find_first_not_of(" \t\n\r\f\v", gap);
      // The field name, then its type: the rest of the part after the first blanks.
      const std::string field_type = part.substr(rest);
      if (!is_serving_prepared_statement_schema_type(field_type)) return false;
    }
    return true;
  }
  return false;
}

void _validate_serving_prepared_statement_schema_types(
    const std::string& feature_name, const datamodel::LocalFeatures& local_features,
    const InputSchema& input_schema, const SchemaColumns& output_schema) {
  // Refused columns are gathered from both schemas before anything is thrown, so one error lists
  // them all. Labels keep the type as it was given, for example "users.span: INTERVAL".
  std::vector<std::string> labels;
  for (const auto& [table, columns] : input_schema) {
    for (const auto& [column, type] : columns) {
      if (!is_serving_prepared_statement_schema_type(type))
        labels.push_back(table + "." + column + ": " + type);
    }
  }
  for (const auto& [column, type] : output_schema) {
    if (!is_serving_prepared_statement_schema_type(type))
      labels.push_back("output." + column + ": " + type);
  }
  if (labels.empty()) return;
  // Sorted so that the message does not depend on the order of tables and columns.
  std::sort(labels.begin(), labels.end());
  // Compiled on the first refusal and reused afterwards; calls that find nothing to refuse return
  // before reaching it.
  static const shared::TemplateCompiled message(kUnsupportedTypeMessage);
  Value label_values = Value::list();
  for (const std::string& label : labels) label_values.as_list().append(Value(label));
  throw UserException(
      "PREPARED-STATEMENT-UNSUPPORTED-SCHEMA-TYPE",
      message.render({{"labels", label_values},
                      {"label", Value(translator::feature_label(feature_name, &local_features))}}),
      datamodel::locations_to_value(
          datamodel::feature_name_to_location(feature_name, &local_features)),
      Value::dict({{"hint", Value(std::string(kUnsupportedTypeHint))}}));
}

// --- the temporary-create test and the answer order ---------------------------------------

bool has_temporary_create(const parser::AntlrActions& actions) {
  for (const parser::AntlrAction& action : actions) {
    const shared::OmrelActionType type = action.get_action_type();
    if (type != shared::OmrelActionType::CREATE_FEATURE &&
        type != shared::OmrelActionType::CREATE_FEATURES)
      continue;
    const Value mode = action.get_property("mode_temporary");
    // The string test must precede as_str; a mode that is not a string counts as not temporary,
    // and the comparison is case-sensitive.
    if (mode.is_str() && mode.as_str() == "TEMPORARY") return true;
  }
  return false;
}

// Pairs compare by number and then by name, so (0, "b") precedes (2, "a"), and undeclared names
// share 999999 and fall into alphabetical order among themselves.
std::pair<std::int64_t, std::string> result_order_key(
    const std::string& name, const datamodel::LocalFeatures* parsed_local_features) {
  constexpr std::int64_t kUndeclared = 999999;
  if (parsed_local_features != nullptr) {
    // A null feature set, an unknown name and a feature without a declaration order all end in the
    // same fallback below.
    if (const datamodel::Feature* feature = parsed_local_features->get(name);
        feature != nullptr && feature->declaration_order) {
      return {*feature->declaration_order, name};
    }
  }
  return {kUndeclared, name};
}

}  // namespace lumora::actions
