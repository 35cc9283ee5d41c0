#pragma once
// The engine road with full LL prediction and with two-stage prediction, for the grammar
// tests' statements: the exporter's node records, errors and hidden tokens, and the parse
// entry's actions or user error, must not depend on the prediction mode.

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "lumora/_engine/components/parser/native_tree.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/native_parser/ast_builder.hpp"
#include "lumora/_engine/native_parser/record_text.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

namespace grammar_test {

using native_parser_test::append;
using native_parser_test::describe;

// The exporter's result for `text` from `rule` is the same with either prediction mode,
// except for the warnings that only full LL prediction reports.
inline void expect_same_records_either_way(const std::string& text, const std::string& rule) {
  using lumora::native_parser::Prediction;
  lumora::native_parser::ASTBuilder builder;
  const auto full = builder.parse(text, rule, false, true, Prediction::FullLL);
  const auto two_stage = builder.parse(text, rule, false, true, Prediction::TwoStage);
  EXPECT_EQ(describe(two_stage.errors), describe(full.errors));
  EXPECT_EQ(describe(two_stage.hidden_tokens), describe(full.hidden_tokens));
  ASSERT_EQ(two_stage.nodes.size(), full.nodes.size());
  for (std::size_t i = 0; i < full.nodes.size(); ++i) {
    ASSERT_EQ(describe(two_stage.nodes[i]), describe(full.nodes[i])) << "record " << i;
  }
}

// What parse_actions gives for `text`: the actions and the comment plan, or the user error.
inline std::string road_outcome(const std::string& text) {
  std::optional<lumora::parser::ParseActionsResult> outcome;
  try {
    outcome.emplace(lumora::parser::parse_actions(text, {}));
  } catch (const std::exception& e) {
    std::string out;
    append(out, "exception ", e.what());
    return out;
  }
  const lumora::parser::ParseActionsResult& result = *outcome;
  std::string out;
  if (!result.is_success()) {
    const auto& error = result.failure();
    append(out, "error ", error.code(), " ", error.message(), " ", error.location().repr(), " ",
           error.extensions().repr());
    return out;
  }
  append(out, "actions");
  for (const auto& action : *result.unwrap().actions) append(out, " ", action.data.repr());
  append(out, " comments ", result.unwrap().comment_attachments.repr());
  return out;
}

// The parse entry gives the same outcome with two-stage prediction (outside debug mode) as
// with full LL prediction (a request that keeps debug artefacts).
inline void expect_same_actions_either_way(const std::string& text) {
  std::string full;
  {
    lumora::shared::RequestContext context;
    context.debug_mode = true;
    lumora::shared::RequestContextScope scope(context);
    full = road_outcome(text);
  }
  lumora::shared::RequestContext context;
  lumora::shared::RequestContextScope scope(context);
  EXPECT_EQ(road_outcome(text), full);
}

}  // namespace grammar_test
