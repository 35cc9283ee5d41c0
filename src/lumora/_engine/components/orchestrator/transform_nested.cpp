// The nested request through which the TRANSFORM stages compile their inner queries.

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/stages/templates/array_transforms.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"
#include "lumora/_engine/shared/debug/params.hpp"

namespace lumora::orchestrator {

using pycompat::Value;

namespace {

// The span borrows from `value`, which has to outlive it. A text gives none, so it is not read as
// a sequence of characters.
std::optional<std::span<const Value>> sequence_items(const Value& value) {
  if (value.is_list() || value.is_tuple()) return value.items();
  return std::nullopt;
}

translator::TransformNestedAnswer run_transform_nested(
    const translator::TransformNestedRequest& request) {
  QueryArgs args{.query = request.query,
                 .language = request.language,
                 .emitter = request.emitter,
                 .debug = std::string(shared::DEBUG_OFF),
                 .options = request.options,
                 .reference = request.reference};
  // An empty function is left out of the map: an entry holding it would look like a given hook,
  // and calling it throws std::bad_function_call.
  if (request.local_features_parsing) {
    args.transform_funcs =
        TransformFuncs{{"local_features_parsing", request.local_features_parsing}};
  }
  // May be empty; the select step tests the hook before it registers it.
  args.query_attributes_hook = request.query_attributes;
  // A request compiles the inner query of one feature more than once (its type, then its
  // text) under one reference: each compilation answers from its own outputs.
  forget_nested_outputs(request.reference);
  const Value response = safe_query_lu_helper(args);
  if (!response.is_dict()) {
    throw shared::ApplicationException("NESTED-RESPONSE-NOT-A-DICT",
                                       "The nested answer is not a dictionary: " + response.repr());
  }
  const Value details = get_details_from_response(response);
  translator::TransformNestedAnswer answer;
  // Details that are no dictionary end in the same refusal as a missing or non-text "query_sql".
  // Past this check `details` is known to be a dictionary, which the lookup of the outputs relies
  // on.
  const Value* sql = details.is_dict() ? details.as_dict().find("query_sql") : nullptr;
  if (sql == nullptr || !sql->is_str()) {
    throw shared::ApplicationException("NESTED-QUERY-WITHOUT-SQL",
                                       "The nested answer has no query_sql: " + details.repr());
  }
  answer.query_sql = std::string(sql->as_str());
  // Outputs are optional: without the entry, or when it is neither list nor tuple,
  // `answer.outputs` stays empty.
  if (const Value* outputs = details.as_dict().find("query_outputs")) {
    if (const auto entries = sequence_items(*outputs)) {
      for (const Value& entry : *entries) {
        const auto pair = sequence_items(entry);
        // The size is tested before the two elements are read. ("OUTPUT", "VARCHAR") passes, while
        // a triple or a pair with a None type is refused.
        if (!pair || pair->size() != 2 || !(*pair)[0].is_str() || !(*pair)[1].is_str()) {
          throw shared::ApplicationException(
              "NESTED-QUERY-OUTPUT-MALFORMED",
              "A nested output is not a (name, type) pair: " + entry.repr());
        }
        answer.outputs.emplace_back(std::string((*pair)[0].as_str()),
                                    std::string((*pair)[1].as_str()));
      }
    }
  }
  return answer;
}

}  // namespace

void install_transform_services() {
  translator::install_array_transform_stages();
  auto& hook = translator::transform_nested_query_hook();
  // A hook that is already set is kept, so calling this again changes nothing here.
  if (!hook) hook = run_transform_nested;
}

}  // namespace lumora::orchestrator
