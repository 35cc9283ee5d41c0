// Call-form hints: the table of heads with a dedicated syntax, the derived maps and the
// hint sources in their order (catalogue diagram, table, generated syntax).
#include <gtest/gtest.h>
#include <algorithm>

#include <memory>
#include <set>
#include <string>

#include "lumora/_engine/components/parser/explicit_call_form.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using datamodel::DocParam;
using datamodel::DocSignature;
using datamodel::FunctionConfig;
using datamodel::FunctionMap;
using datamodel::OperatorConfig;
using datamodel::OperatorMap;

void add_operator(OperatorMap& operators, const std::string& name,
                  std::optional<std::string> diagram, std::vector<std::string> linked = {}) {
  auto config = std::make_shared<OperatorConfig>();
  config->name = name;
  config->linked_functions = std::move(linked);
  if (diagram) {
    config->doc.emplace();
    config->doc->text_diagram = std::move(diagram);
  }
  operators.set(name, config);
}

void add_function(FunctionMap& functions, const std::string& name,
                  std::vector<DocSignature> signatures,
                  std::optional<std::vector<std::string>> positions = {}) {
  auto config = std::make_shared<FunctionConfig>();
  config->name = name;
  if (!signatures.empty()) {
    config->doc.emplace();
    config->doc->signatures = std::move(signatures);
  }
  config->positions = std::move(positions);
  functions.set(name, config);
}

DocSignature signature(std::vector<std::pair<std::string, bool>> params) {
  DocSignature out;
  for (auto& [name, optional] : params)
    out.parameters.push_back(DocParam{name, "ANY", "", optional});
  return out;
}

TEST(CallForms, TableAndDerivedMaps) {
  std::size_t heads = 0;
  std::set<std::string> seen;
  for (const CallFormCategory& category : explicit_call_form_by_category()) {
    for (const auto& [head, form] : category.forms) {
      ++heads;
      EXPECT_TRUE(seen.insert(head).second) << head;
    }
  }
  EXPECT_EQ(explicit_call_form_by_category().size(), 25u);
  EXPECT_EQ(heads, 109u);
  const CallFormMaps& maps = _explicit_call_form_heads_and_fallbacks();
  EXPECT_EQ(maps.look_alike.size(), 110u);
  EXPECT_EQ(maps.fallback.size(), 110u);
  EXPECT_EQ(&get_operators_that_look_like_functions(), &maps.look_alike);
  for (const auto& [head, name] :
       std::vector<std::pair<std::string, std::string>>{{"CONCAT", "CONCAT_FN"},
                                                        {"ZIP", "ZIP_FN"},
                                                        {"PRINTF", "FORMAT_FN"},
                                                        {"SQL", "SQL"},
                                                        {"CONCAT_WS", "CONCAT_WS_FN"}}) {
    ASSERT_NE(maps.find_look_alike(head), nullptr) << head;
    EXPECT_EQ(*maps.find_look_alike(head), name);
  }
  // Every head is found by the indexed search (past its class filter), and names that
  // differ from a head by a letter, a suffix or the case are not.
  for (const auto& [head, name] : maps.look_alike) {
    ASSERT_NE(maps.find_look_alike(head), nullptr) << head;
    ASSERT_NE(maps.find_fallback(head), nullptr) << head;
    for (const std::string& other : {head + "S", head.substr(1), head + "_X",
                                     std::string("X") + head, pycompat::lower(head)}) {
      if (std::find_if(maps.look_alike.begin(), maps.look_alike.end(), [&](const auto& entry) {
            return entry.first == other;
          }) != maps.look_alike.end())
        continue;
      EXPECT_EQ(maps.find_look_alike(other), nullptr) << other;
      EXPECT_EQ(maps.find_fallback(other), nullptr) << other;
    }
  }
  EXPECT_EQ(maps.find_look_alike(""), nullptr);
  EXPECT_EQ(*maps.find_fallback("COUNT"), "COUNT(expr) [FILTER (WHERE ...)] [OVER (...)]");
  EXPECT_EQ(*maps.find_fallback("NTH_VALUE"), "NTH_VALUE(...) OVER (...)");
  HeadMap bind = get_bind_functions();
  EXPECT_EQ(bind.size(), 5u);
  bind.clear();
  EXPECT_EQ(get_bind_functions().front(),
            (std::pair<std::string, std::string>{"BIND_VALUES", "BIND_VALUES"}));
  EXPECT_EQ(_registry_candidates("POSITION"),
            (std::vector<std::string>{"POSITION", "POSITION_OP", "POSITION", "POSITION_OP",
                                      "AGG_POSITION_OP", "WF_POSITION_OP", "POSITION_FN"}));
}

TEST(CallForms, HintSourcesInOrder) {
  const FunctionMap no_functions;
  const OperatorMap no_operators;
  EXPECT_EQ(get_dedicated_operator_syntax_hint("CSV", no_functions, no_operators), "FROM CSV(...)");
  EXPECT_EQ(get_dedicated_operator_syntax_hint("PRINTF", no_functions, no_operators),
            "PRINTF(...) / FORMAT(...) or FORMAT_FN(...)");
  EXPECT_EQ(get_dedicated_operator_syntax_hint("NOT_A_HEAD", no_functions, no_operators),
            std::nullopt);

  FunctionMap functions;
  OperatorMap operators;
  // A diagram over three indented lines comes back on one line, and wins over the table.
  add_operator(operators, "AGG_COUNT_OP", "COUNT(\n    expr\n  ) [FILTER]");
  EXPECT_EQ(get_dedicated_operator_syntax_hint("COUNT", functions, operators),
            "COUNT( expr ) [FILTER]");
  // A diagram of white space only is taken: the hint is empty text.
  add_operator(operators, "IN_LIST_OP", "  \n ");
  EXPECT_EQ(get_dedicated_operator_syntax_hint("IN", functions, operators), "");
  // An operator linked to a candidate function documents it.
  add_function(functions, "LEAD", {});
  add_operator(operators, "WINDOW_LEAD", "LEAD(x) OVER (...)", {"LEAD"});
  EXPECT_EQ(get_dedicated_operator_syntax_hint("LEAD", functions, operators), "LEAD(x) OVER (...)");
  // Heads outside the table get a syntax generated from signatures, then from positions.
  add_function(functions, "F", {signature({}), signature({{"x", false}, {"y", true}})});
  EXPECT_EQ(get_dedicated_operator_syntax_hint("F", functions, operators), "F(x, [y])");
  add_function(functions, "G_FN", {signature({})}, std::vector<std::string>{"a", "b"});
  EXPECT_EQ(get_dedicated_operator_syntax_hint("G", functions, operators), "G(a, b)");
  add_function(functions, "H", {signature({})});
  EXPECT_EQ(get_dedicated_operator_syntax_hint("H", functions, operators), std::nullopt);
}

TEST(CallForms, HintFromTheRegistryInForce) {
  // A head of the table has a hint whatever the catalogue holds.
  EXPECT_TRUE(get_dedicated_operator_syntax_hint("TABLE").has_value());
  EXPECT_EQ(_compact_text_diagram("  a \n\t b  "), "a b");
  EXPECT_EQ(_format_param_for_hint("x", true), "[x]");
}

}  // namespace
}  // namespace lumora::parser
