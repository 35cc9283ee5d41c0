// Views of parser features: every entry the translation reads, found in one walk.

#include "lumora/_engine/components/translator/construction/parser_feature.hpp"

namespace lumora::translator {

using pycompat::Value;

const Value kMissingEntry;

namespace {

using Slot = const Value* ParserFeature::*;

// The view's slot for a key, or null for a key no pass reads. Keys are told apart by
// their length first, so most keys cost one or two comparisons.
Slot slot_of(std::string_view key) {
  switch (key.size()) {
    case 4:
      if (key == "type") return &ParserFeature::type;
      if (key == "from") return &ParserFeature::from;
      break;
    case 5:
      if (key == "value") return &ParserFeature::value;
      break;
    case 6:
      if (key == "params") return &ParserFeature::params;
      break;
    case 7:
      if (key == "as_name") return &ParserFeature::as_name;
      if (key == "context") return &ParserFeature::context;
      break;
    case 8:
      if (key == "function") return &ParserFeature::function;
      break;
    case 9:
      if (key == "namespace") return &ParserFeature::ns;
      if (key == "to_select") return &ParserFeature::to_select;
      if (key == "stop_line") return &ParserFeature::stop_line;
      break;
    case 10:
      if (key == "properties") return &ParserFeature::properties;
      if (key == "start_line") return &ParserFeature::start_line;
      if (key == "expression") return &ParserFeature::expression;
      break;
    case 11:
      if (key == "stop_column") return &ParserFeature::stop_column;
      break;
    case 12:
      if (key == "feature_name") return &ParserFeature::feature_name;
      if (key == "feature_used") return &ParserFeature::feature_used;
      if (key == "start_column") return &ParserFeature::start_column;
      if (key == "query_clause") return &ParserFeature::query_clause;
      break;
    case 14:
      if (key == "stylistic_form") return &ParserFeature::stylistic_form;
      break;
    case 15:
      if (key == "param_positions") return &ParserFeature::param_positions;
      break;
    case 16:
      if (key == "leading_comments") return &ParserFeature::leading_comments;
      break;
    case 17:
      if (key == "stylistic_details") return &ParserFeature::stylistic_details;
      if (key == "declaration_order") return &ParserFeature::declaration_order;
      if (key == "trailing_comments") return &ParserFeature::trailing_comments;
      if (key == "nested_query_name") return &ParserFeature::nested_query_name;
      if (key == "chaining_operator") return &ParserFeature::chaining_operator;
      break;
    case 19:
      if (key == "subquery_properties") return &ParserFeature::subquery_properties;
      break;
    case 21:
      if (key == "feature_absolute_name") return &ParserFeature::feature_absolute_name;
      break;
    case 24:
      if (key == "trailing_comment_anchors") return &ParserFeature::trailing_comment_anchors;
      break;
    default:
      break;
  }
  return nullptr;
}

}  // namespace

ParserFeature::ParserFeature(const Value& antlr_feature) : dict(&antlr_feature) {
  if (antlr_feature.is_dict()) {
    for (const auto& e : antlr_feature.as_dict()) {
      if (!e.key.is_str()) continue;
      if (const Slot slot = slot_of(e.key.as_str())) this->*slot = &e.value;
    }
  }
  if (function->is_str()) kind = function->as_str();
  id = pf::text(*feature_name);
}

std::vector<ParserFeature> view_parser_features(const Value& antlr_features) {
  std::vector<ParserFeature> out;
  const auto items = antlr_features.items();
  out.reserve(items.size());
  for (const Value& f : items) out.emplace_back(f);
  return out;
}

}  // namespace lumora::translator
