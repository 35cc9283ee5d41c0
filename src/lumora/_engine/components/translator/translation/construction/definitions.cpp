// Feature definitions as the construction builds them, and the features made from them.

#include "lumora/_engine/components/translator/translation/antlr_construction.hpp"
#include "lumora/_engine/components/translator/translation/construction/parser_feature.hpp"
#include "lumora/_engine/datamodel/expr_and_features/feature_fields.hpp"
#include "pycompat/interned.hpp"

namespace lumora::translator {

using pycompat::Value;
using namespace pycompat::literals;

// Builds up a FeatureDefinition from positions and formatting, then turns it into a dictionary or
// a Feature. A merged position replaces `meta` whole, and a source without one leaves the earlier
// `meta` in place. Formatting merges key by key, the later value winning.
void FeatureDefinition::merge_position_info(const Value& position_record) {
  if (const Value* meta_entry = position_record.as_dict().find(pycompat::StrKey("meta")))
    meta = *meta_entry;
}

void FeatureDefinition::merge_position_of(const Value& antlr_feature) {
  merge_position_of(ParserFeature(antlr_feature));
}

void FeatureDefinition::merge_position_of(const ParserFeature& antlr_feature) {
  if (Value position_meta = position_meta_for_feature(antlr_feature); !position_meta.is_none())
    meta = std::move(position_meta);
}

void FeatureDefinition::merge_formatting(const Value& formatting_record) {
  for (const auto& e : formatting_record.as_dict()) formatting.as_dict().set(e.key, e.value);
}

// Takes the whole dictionary over when no entry is held yet; otherwise the held entries must
// survive, so the new ones are copied in over them.
void FeatureDefinition::merge_formatting(Value&& formatting_record) {
  if (formatting.as_dict().empty() && formatting_record.is_dict()) {
    formatting = std::move(formatting_record);
    return;
  }
  // A named rvalue reference is an lvalue, so this reaches the copying overload and does not
  // recurse.
  merge_formatting(static_cast<const Value&>(formatting_record));
}

namespace {

Value fields_without_params(const FeatureDefinition& d) {
  Value fields = Value::dict({{"name"_pv, Value(d.name)},
                              {"function"_pv, Value(d.function)},
                              {"properties"_pv, d.properties}});
  if (!d.meta.is_none()) fields.as_dict().set("meta"_pv, d.meta);
  // Formatting entries become top-level keys, written last: one that shares a key with a field
  // above replaces it.
  for (const auto& e : d.formatting.as_dict()) fields.as_dict().set(e.key, e.value);
  return fields;
}

}  // namespace

// features_from_views hashes the printed form of this dictionary into "UNNAMED_CTE_" names, so a
// changed key or value here renames those features.
Value FeatureDefinition::to_value() const {
  Value fields = fields_without_params(*this);
  Value params_value = Value::dict();
  for (const auto& [param, expr] : params)
    pf::set(params_value, param, datamodel::expr_to_json(expr));
  pf::set(fields, "params", std::move(params_value));
  return fields;
}

datamodel::Feature create_feature_from_definition(FeatureDefinition&& definition) {
  // The fields held as plain values go in directly; only the formatting entries are read by
  // name, as the dictionary form reads them (fields_without_params writes the same fields).
  datamodel::FeatureArgs args;
  args.name = std::move(definition.name);
  args.function = std::move(definition.function);
  args.params = std::move(definition.params);
  args.properties = std::move(definition.properties);
  args.meta = std::move(definition.meta);
  // If this throws, the caller's definition has already been moved from.
  return datamodel::create_feature_or_raise_with_fields(std::move(args), definition.formatting);
}

datamodel::Feature create_feature_from_definition(const FeatureDefinition& definition) {
  // The move overload empties its argument; set_subquery_fields passes const definitions, which
  // must stay whole.
  FeatureDefinition copy = definition;
  return create_feature_from_definition(std::move(copy));
}

}  // namespace lumora::translator
