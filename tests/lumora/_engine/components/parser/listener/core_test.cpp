// The listener core over the runtime's own trees: node identity, the value store, the
// scopes kept on every rule, registration with positions and declaration order, errors and
// the statement numbering, with the handlers of handlers_fixture.cpp.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OmrelLexer.h"
#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/native_tree.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/parser/strict_syntax.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/native_parser/grammar_guard.hpp"

// After the generated parser, whose TEST() accessors the test macro would rewrite.
#include <gtest/gtest.h>

#include "handlers_fixture.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;

std::string_view key(const std::string& text) { return text; }

// One parse of an upper-case text and one walk of the listener over it.
struct Walk {
  explicit Walk(const std::string& text)
      : input(text), lexer(&input), tokens(&lexer), parser(&tokens) {
    lexer.removeErrorListeners();
    parser.removeErrorListeners();
    root = parser.multiStatement();
  }
  void run() { walk_listener(listener, root); }
  Value features() const {
    return state.get_values(AntlrSetValueEnum::REGISTER_FEATURE, Value::dict());
  }
  Value tokens_stored() const {
    return state.get_values(AntlrSetValueEnum::REGISTER_TOKEN, Value::dict());
  }

  antlr4::ANTLRInputStream input;
  omrel::OmrelLexer lexer;
  antlr4::CommonTokenStream tokens;
  native_parser::GuardedOmrelParser parser;
  OmrelParser::MultiStatementContext* root = nullptr;
  GlobalListenerState state;
  NoOpDebuggerSink sink;
  CustomOmrelListener listener{state, sink,  nullptr,
                               false, false, testing_support::fixture_handlers()};
};

// The first context of a class in pre-order.
template <class Context>
Context* find(antlr4::tree::ParseTree* node) {
  if (auto* hit = dynamic_cast<Context*>(node)) return hit;
  for (auto* child : node->children) {
    if (auto* hit = find<Context>(child)) return hit;
  }
  return nullptr;
}

TEST(Handlers, RegisteredOncePerLabel) {
  EXPECT_TRUE(listener_handlers().conflicts().empty());
  EXPECT_TRUE(testing_support::fixture_handlers().conflicts().empty());
  EXPECT_EQ(testing_support::fixture_handlers().names(),
            (std::vector<std::string>{"exitArithmeticBinary", "exitComparisonChained",
                                      "exitIntegerLiteral", "exitSelect", "exitStringLiteral"}));
}

TEST(ContextHash, PositionsOfTokensKeyTheNodes) {
  Walk walk("SELECT 1 + 23 AS A");
  auto* binary = find<OmrelParser::ArithmeticBinaryContext>(walk.root);
  ASSERT_NE(binary, nullptr);
  EXPECT_EQ(hash_key(binary), "rule-1-7-1-11");
  EXPECT_EQ(get_hash(binary), context_hash("rule-1-7-1-11"));
  auto* terminal = binary->PLUS();
  EXPECT_EQ(hash_key(terminal), "terminal-1-9");
  EXPECT_NE(get_hash(terminal), get_hash(terminal->getSymbol()));  // "token-1-9"
  // A wrapper spanning exactly its only child shares the child's hash.
  auto* literal = find<OmrelParser::IntegerLiteralContext>(walk.root);
  EXPECT_EQ(get_hash(literal), get_hash(static_cast<antlr4::tree::ParseTree*>(literal->parent)));
  EXPECT_EQ(get_hash(Value()), context_hash("NONE"));
  EXPECT_EQ(get_hash(Value(true)), context_hash("value:True"));
  EXPECT_EQ(get_hash(Value("A")), context_hash("value:A"));
  // A text never takes a node position's identifier.
  EXPECT_NE(get_hash(Value("terminal-1-9")), get_hash(terminal));
  EXPECT_THROW(get_hash(Value::list()), shared::ApplicationException);
  EXPECT_EQ(get_class_name(binary), "ArithmeticBinary");
  EXPECT_EQ(get_class_name(terminal), "Terminal");
  EXPECT_EQ(get_input_stream(binary), "1 + 23");
  EXPECT_EQ(*get_text(binary), "1+23");
}

TEST(ContextUtils, TextsAndIds) {
  Walk walk("SELECT 'it''s' AS A, \"x'y\" AS B");
  auto* literal = find<OmrelParser::StringLiteralContext>(walk.root);
  EXPECT_EQ(*get_text(literal), "it''s");
  EXPECT_EQ(raise_if_feature_used_still_id(Value("SALES")), "SALES");
  EXPECT_EQ(raise_if_feature_used_still_id(Value("id_lower")), "id_lower");
  EXPECT_THROW(raise_if_feature_used_still_id(Value("ID_ABC")), shared::ApplicationException);
  EXPECT_THROW(raise_if_feature_used_still_id(Value(3)), shared::ApplicationException);
}

TEST(Registration, FeaturesAndLiteralsWithPositionsAndOrder) {
  Walk walk("SELECT 1 + 2 AS A WHERE 3 >.2 4");
  walk.run();
  auto* binary = find<OmrelParser::ArithmeticBinaryContext>(walk.root);
  const Value features = walk.features();
  const Value* added = features.as_dict().find(key(get_hash(binary)));
  ASSERT_NE(added, nullptr);
  ASSERT_EQ(added->as_list().size(), 1u);
  const Value& record = added->as_list()[0];
  const std::string one = get_hash(find<OmrelParser::IntegerLiteralContext>(binary->left));
  const std::string two = get_hash(find<OmrelParser::IntegerLiteralContext>(binary->right));
  EXPECT_EQ(record.repr(), "{'function': 'ADD', 'params': ['" + one + "', '" + two +
                               "'], 'start_line': 1, 'start_column': 7, 'stop_line': 1, "
                               "'stop_column': 11, 'start_index': 7, "
                               "'stop_index': 11, 'param_positions': [{'start_line': 1, "
                               "'start_column': 7, 'stop_line': 1, "
                               "'stop_column': 7, 'start_index': 7, 'stop_index': 7}, "
                               "{'start_line': 1, 'start_column': 11, "
                               "'stop_line': 1, 'stop_column': 11, 'start_index': 11, "
                               "'stop_index': 11}], 'declaration_order': 2, "
                               "'stylistic_form': 'OPERATOR'}");
  // The operands were registered first (orders 0 and 1); WHERE is the clause of the rest.
  const Value tokens = walk.tokens_stored();
  EXPECT_EQ(
      tokens.as_dict().find(key(one))->as_list()[0].repr(),
      "{'function': 'FEATURE_LITERAL', 'value': '1', 'type': 'IntegerLiteral', 'start_line': 1, "
      "'start_column': 7, 'stop_line': 1, 'stop_column': 7, 'start_index': 7, 'stop_index': 7, "
      "'declaration_order': 0, 'stylistic_form': 'LITERAL'}");
  auto* comparison = find<OmrelParser::PredicatedContext>(
      find<OmrelParser::QuerySpecificationContext>(walk.root)->where);
  const Value& compare = features.as_dict().find(key(get_hash(comparison)))->as_list()[0];
  EXPECT_EQ(compare.as_dict().find("function")->repr(), "'GREATER_THAN'");
  EXPECT_EQ(compare.as_dict().find("query_clause")->repr(), "'WHERE'");
  EXPECT_EQ(compare.as_dict().find("stylistic_details")->repr(), "{'precision': 2}");
  EXPECT_EQ(compare.as_dict().find("declaration_order")->repr(), "5");
  EXPECT_EQ(walk.listener.declaration_counter, 6);
}

TEST(Registration, OperandPositionsAreTheirNodesOwnAcrossParses) {
  // An operand's position dictionary may be the one an earlier parse on this thread made for
  // an operand at the same place. Each text puts an operand where one of another text had
  // some of its numbers (the same offsets on another line and column, the same start with
  // another end), and every text is read twice.
  const std::vector<std::string> texts = {
      "SELECT A + B AS F",  "SELECT\nA + B AS F",   "SELECT AB + B AS F",
      "SELECT A + BC AS F", "SELECT\n  A + B AS F", "SELECT A + B AS F",
  };
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : texts) {
      Walk walk(text);
      walk.run();
      auto* binary = find<OmrelParser::ArithmeticBinaryContext>(walk.root);
      const Value features = walk.features();
      const Value* added = features.as_dict().find(key(get_hash(binary)));
      ASSERT_NE(added, nullptr) << text;
      const Value* positions = added->as_list()[0].as_dict().find("param_positions");
      ASSERT_NE(positions, nullptr) << text;
      ASSERT_EQ(positions->as_list().size(), 2u) << text;
      EXPECT_EQ(positions->as_list()[0].repr(), get_position_info(binary->left).repr()) << text;
      EXPECT_EQ(positions->as_list()[1].repr(), get_position_info(binary->right).repr()) << text;
    }
  }
}

TEST(Registration, OneOperandAndPairPositionListsStayApartAcrossParses) {
  // The positions of a registration's parameters may be the list an earlier registration on
  // this thread made for parameters at the same places: a registration of one parameter where
  // a pair had the same first one keeps a list of its own, and the other way round.
  for (int round = 0; round < 2; ++round) {
    for (const char* text : {"SELECT A + B AS F", "SELECT A + BC AS F"}) {
      Walk walk(text);
      walk.run();
      auto* binary = find<OmrelParser::ArithmeticBinaryContext>(walk.root);
      walk.listener.register_feature(binary->left, "ONE", Value::list(),
                                     {.param_contexts = {binary->left}});
      const Value features = walk.features();
      const Value& pair = features.as_dict().find(key(get_hash(binary)))->as_list()[0];
      const Value& one = features.as_dict().find(key(get_hash(binary->left)))->as_list()[0];
      EXPECT_EQ(
          pair.as_dict().find("param_positions")->repr(),
          Value::list({get_position_info(binary->left), get_position_info(binary->right)}).repr())
          << text;
      EXPECT_EQ(one.as_dict().find("param_positions")->repr(),
                Value::list({get_position_info(binary->left)}).repr())
          << text;
    }
  }
}

TEST(Registration, OptionsMergeInTheirOrder) {
  Walk walk("SELECT 1 AS A");
  auto* literal = find<OmrelParser::IntegerLiteralContext>(walk.root);
  CustomOmrelListener& l = walk.listener;
  l.register_feature(literal, "F", Value::list(),
                     {.additional_params = Value::dict({{Value("function"), Value("G")},
                                                        {Value("start_line"), Value(99)},
                                                        {Value("from"), Value("X")}}),
                      .chaining_operator = shared::ChainingOperatorEnum::PIPE,
                      .stylistic_details = Value::dict()});
  const Value record = walk.features().as_dict().find(key(get_hash(literal)))->as_list()[0];
  EXPECT_EQ(record.repr(),
            "{'function': 'G', 'params': [], 'start_line': 1, 'from': 'X', 'start_column': 7, "
            "'stop_line': 1, "
            "'stop_column': 7, 'start_index': 7, 'stop_index': 7, 'declaration_order': 0, "
            "'chaining_operator': 'PIPE'}");
  // Inside an SQL query scope the store drops the record, but its number is used up.
  walk.state.set_value(AntlrSetValueEnum::INSIDE_SQL_QUERY, Value("eval_const"));
  l.register_literal(literal);
  walk.state.drop_value(AntlrSetValueEnum::INSIDE_SQL_QUERY);
  l.register_literal(literal);
  EXPECT_EQ(walk.tokens_stored()
                .as_dict()
                .find(key(get_hash(literal)))
                ->as_list()[0]
                .as_dict()
                .find("declaration_order")
                ->repr(),
            "2");
  // Inside a nested query a literal is a field literal and carries the name.
  walk.state.set_value(AntlrSetValueEnum::NESTED_QUERY_NAME, Value("ID_N"));
  l.register_literal(literal);
  const Value nested = walk.tokens_stored().as_dict().find(key(get_hash(literal)))->as_list()[1];
  EXPECT_EQ(nested.as_dict().find("function")->repr(), "'FIELD_LITERAL'");
  EXPECT_EQ(nested.as_dict().find("nested_query_name")->repr(), "'ID_N'");
}

TEST(Scopes, ExtendOnIsOpaqueAndArrayMergeOnNamesTheCall) {
  // Inside EXTEND's ON condition and added fields nothing is registered.
  Walk extend("SELECT EXTEND(X WITH 1 + 2 AS F ON 3 + 4) AS A, 5 + 6 AS B");
  extend.run();
  EXPECT_EQ(extend.features().as_dict().size(), 1u);  // only 5 + 6
  EXPECT_EQ(extend.listener.extend_on_opaque_depth(), 0);

  Walk merge("SELECT ARRAY_MERGE(X, Y ON 1 + 2) AS A");
  auto* call = find<OmrelParser::ArrayMergeFunctionContext>(merge.root);
  ASSERT_NE(call, nullptr) << "grammar form of ARRAY_MERGE";
  merge.run();
  const Value features = merge.features();
  ASSERT_EQ(features.as_dict().size(), 1u);
  const Value& record = features.as_dict().begin()->value.as_list()[0];
  EXPECT_EQ(record.as_dict().find("nested_query_name")->repr(), "'" + get_hash(call) + "'");
  EXPECT_TRUE(merge.state.get_value(AntlrSetValueEnum::NESTED_QUERY_NAME).is_none());
  EXPECT_TRUE(merge.listener.array_merge_on_field_scope.empty());
}

// Inside an SQL query text (the body of EVAL_CONST) nothing is recorded, so every operand
// of a chain there is unknown; its display once read the operand's whole text at every
// level, and 200 sums of 2,000-term products (1.6 MB) took 45 s to parse (with the
// request around them, minutes). The bound is a hang check: over ten times what the linear
// walk takes alone (about 3 s), so that a loaded machine running the whole suite passes.
TEST(Scopes, ChainsInsideAnSqlQueryTextParseInBoundedTime) {
  std::string product = "X";
  for (int i = 1; i < 2000; ++i) product += " * X";
  std::string text = "CONST X := 2 SELECT EVAL_CONST(" + product;
  for (int i = 1; i < 200; ++i) text += " + " + product;
  text += " AS BIGINT) AS F";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(parse_actions(text, {}).is_success());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 40.0);
}

TEST(Statements, NumberedActions) {
  ParseQueryOutput output = parse_query("SELECT 1 AS A; SELECT 2 AS B", false, false,
                                        &testing_support::fixture_handlers());
  ASSERT_EQ(output.actions.as_list().size(), 2u);
  EXPECT_EQ(output.actions.as_list()[0].repr(),
            "{'action_type': 'SELECT_FEATURES', 'query_num': 0}");
  EXPECT_EQ(output.actions.as_list()[1].repr(),
            "{'action_type': 'SELECT_FEATURES', 'query_num': 1}");
  ParseActionsResult result =
      parse_actions("SELECT 1 AS A", {}, &testing_support::fixture_handlers());
  ASSERT_TRUE(result.is_success());
  EXPECT_EQ(result.unwrap().size(), 1u);
}

TEST(Errors, UserErrorsNameTheFeatureBeingDefined) {
  ParseActionsResult aliased =
      parse_actions("SELECT 'BAD' AS TOTAL", {}, &testing_support::fixture_handlers());
  ASSERT_FALSE(aliased.is_success());
  const shared::UserException& error = aliased.failure();
  EXPECT_EQ(error.code(), "BAD-LITERAL");
  EXPECT_EQ(error.location().repr(), "[{'line': 1, 'column': 7}]");
  EXPECT_EQ(error.extensions().as_dict().find("feature_name")->repr(), "'TOTAL'");

  ParseActionsResult bare = parse_actions("SELECT 'BAD'", {}, &testing_support::fixture_handlers());
  ASSERT_FALSE(bare.is_success());
  EXPECT_EQ(bare.failure().extensions().as_dict().find("feature_name"), nullptr);

  // Infringements go to the installed collector and the walk goes on.
  shared::RequestContext context;
  shared::RequestContextScope scope(context);
  const std::shared_ptr<StrictSyntaxCollector> collector = init_strict_syntax_collector();
  EXPECT_TRUE(
      parse_actions("SELECT 'LAX' AS T", {}, &testing_support::fixture_handlers()).is_success());
  std::vector<std::string> found;
  for (const StrictSyntaxInfringement& infringement : collector->infringements)
    found.push_back(infringement.code + ": " + infringement.message + " " +
                    Value::list(infringement.location).repr());
  EXPECT_EQ(found,
            (std::vector<std::string>{"LAX-LITERAL: This literal is lax. (defining feature T) "
                                      "[{'line': 1, 'column': 7}]"}));
}

// What a listener learns of the classes it meets is kept for the next one on the thread only
// over the same table of handlers: parses over the engine's table and the fixture's, in
// turn, each run their own table's handlers.
TEST(Handlers, EachTableRunsItsOwnHandlersInTurn) {
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(parse_actions("SELECT 'BAD' AS TOTAL", {}).is_success()) << round;
    ParseActionsResult fixture =
        parse_actions("SELECT 'BAD' AS TOTAL", {}, &testing_support::fixture_handlers());
    ASSERT_FALSE(fixture.is_success()) << round;
    EXPECT_EQ(fixture.failure().code(), "BAD-LITERAL");
  }
}

TEST(Helpers, LocationsAndFeatureNames) {
  Walk walk("SELECT 1 + 2 AS A, (3 + 4) AS B");
  auto* binary = find<OmrelParser::ArithmeticBinaryContext>(walk.root);
  EXPECT_EQ(get_error_locations(binary).repr(),
            "[{'line': 1, 'column': 7}, {'line': 1, 'column': 11}]");
  EXPECT_EQ(get_error_locations(binary->left).repr(), "[{'line': 1, 'column': 7}]");
  EXPECT_EQ(get_error_locations(binary->PLUS()).repr(), "[]");
  EXPECT_EQ(get_position_info(binary->PLUS()).repr(),
            "{'start_line': None, 'start_column': None, 'stop_line': None, 'stop_column': None, "
            "'start_index': None, 'stop_index': None}");
  EXPECT_EQ(find_feature_name(binary), "A");
  auto* item = find<OmrelParser::SelectSingleExprContext>(walk.root);
  EXPECT_EQ(find_feature_name(item), std::nullopt);  // the item itself is not examined

  std::vector<int> stack{1, 2};
  EXPECT_EQ(safe_pop(stack), 2);
  EXPECT_EQ(stack.size(), 1u);
  std::vector<int> empty;
  EXPECT_EQ(safe_pop(empty), std::nullopt);
}

TEST(Helpers, OperatorTableAndTypes) {
  struct Case {
    const char* query;
    const char* function;
    std::optional<std::int64_t> precision;
  } cases[] = {
      {"SELECT 1 // 2 AS A", "DIVIDE_TYPE", {}},
      {"SELECT 1 ^ 2 AS A", "POW", {}},
      {"SELECT 1 ** 2 AS A", "POW", {}},
      {"SELECT 1 % 2 AS A", "MODULO", {}},
  };
  for (const Case& c : cases) {
    Walk walk(c.query);
    auto* binary = find<OmrelParser::ArithmeticBinaryContext>(walk.root);
    ASSERT_NE(binary, nullptr) << c.query;
    EXPECT_EQ(walk.listener.get_corresponding_function_new(binary),
              std::make_pair(std::string(c.function), c.precision));
  }
  Walk compare("SELECT 1 <=.3 2 AS A, 1 >= 2 AS B");
  std::vector<OmrelParser::ComparisonOperatorContext*> operators;
  for (auto* chained : {find<OmrelParser::ComparisonChainedContext>(compare.root)})
    operators = chained->operators;
  EXPECT_EQ(compare.listener.get_corresponding_function_new(operators[0]),
            std::make_pair(std::string("LESS_THAN_OR_EQUALS"), std::optional<std::int64_t>(3)));
  EXPECT_THROW(compare.listener.get_corresponding_function_new(compare.root),
               shared::ApplicationException);

  EXPECT_EQ(get_canonical_type("INT64"), "BIGINT");
  EXPECT_EQ(get_canonical_type("INTEGER"), "INT");
  EXPECT_EQ(get_canonical_type("int64"), "int64");
  EXPECT_EQ(get_canonical_type(""), "");

  Walk groups("SELECT 1 AS A, 2 AS B");
  auto* spec = find<OmrelParser::QuerySpecificationContext>(groups.root);
  auto grouped = groups.listener.get_children_by_classname(spec);
  ASSERT_EQ(grouped.size(), 2u);
  EXPECT_EQ(grouped[0].first, "Terminal");  // SELECT and the comma
  EXPECT_EQ(grouped[0].second.size(), 2u);
  EXPECT_EQ(grouped[1].first, "SelectSingleExpr");
  EXPECT_EQ(grouped[1].second.size(), 2u);
  // One label's list alone is that group's list; a label no child has gives none.
  for (const auto& [label, nodes] : grouped)
    EXPECT_EQ(groups.listener.get_children_of_class(spec, label), nodes) << label;
  EXPECT_TRUE(groups.listener.get_children_of_class(spec, "Expression").empty());
  EXPECT_EQ(groups.listener.get_feature_full_name(find<OmrelParser::FeatureIdentifierContext>(spec),
                                                  "SALES"),
            "SALES.A");
  EXPECT_EQ(groups.listener.get_feature_full_name(find<OmrelParser::FeatureIdentifierContext>(spec),
                                                  "_LOCAL"),
            "A");
}

TEST(ValueStore, StorageRules) {
  GlobalListenerState state;
  const Value token = Value::dict({{Value("function"), Value("FEATURE_OR_FIELD_IDENTIFIER")}});
  state.set_value(AntlrSetValueEnum::REGISTER_TOKEN, token, "ID_1");
  state.set_value(AntlrSetValueEnum::REGISTER_TOKEN, token, "ID_1");
  EXPECT_EQ(state.get_value(AntlrSetValueEnum::REGISTER_TOKEN, "ID_1").repr(),
            "[{'function': 'FEATURE_IDENTIFIER'}]");
  state.set_value(AntlrSetValueEnum::FEATURE_NAME, Value("A"), "ID_1");
  state.set_value(AntlrSetValueEnum::FEATURE_NAME, Value("B"), "ID_1");
  EXPECT_EQ(state.display_feature("ID_1", std::string("x")), "B");
  EXPECT_EQ(state.display_feature("ID_2", std::string("x"), true), std::nullopt);
  EXPECT_EQ(state.display_feature("ID_2", std::string("x")), "UNKNOWN! ID_2 x");

  state.set_value(AntlrSetValueEnum::NESTED_QUERY_NAME, Value("ID_Q"));
  state.set_value(AntlrSetValueEnum::SELECT_FEATURE, Value::dict(), "ID_3");
  EXPECT_TRUE(state.get_value(AntlrSetValueEnum::SELECT_FEATURE, "ID_3").is_none());
  state.drop_value(AntlrSetValueEnum::NESTED_QUERY_NAME);

  state.set_value(AntlrSetValueEnum::INSIDE_SQL_QUERY, Value("select_some"));
  state.set_value(AntlrSetValueEnum::FEATURE_NAME, Value("C"), "ID_4");
  EXPECT_TRUE(state.drop_value(AntlrSetValueEnum::FEATURE_NAME, "ID_1").is_none());
  EXPECT_EQ(state.drop_value(AntlrSetValueEnum::INSIDE_SQL_QUERY).repr(), "'select_some'");
  EXPECT_TRUE(state.get_value(AntlrSetValueEnum::FEATURE_NAME, "ID_4").is_none());

  EXPECT_EQ(state.get_hash_and_log(Value("X"), "BooleanLiteral"), context_hash("value:X"));
  EXPECT_THROW(state.get_hash_and_log(Value("X"), "Unknown"), shared::ApplicationException);

  Value action = Value::dict({{Value("action_type"), Value("USE_GLOBAL_PROPERTIES")}});
  state.add_action(action, 2);
  EXPECT_EQ(action.repr(), "{'action_type': 'USE_GLOBAL_PROPERTIES'}");
  EXPECT_EQ(state.get_actions().repr(),
            "[{'action_type': 'USE_GLOBAL_PROPERTIES', 'query_num': 2}]");
  state.init_values();
  EXPECT_TRUE(state.get_value(AntlrSetValueEnum::FEATURE_NAME, "ID_1").is_none());
}

// The hash of a plain value is its key's digest whether the thread keeps it or not: texts
// met again, texts that take each other's slots, and texts too long to be kept.
TEST(ContextHash, PlainValueHashesAreTheirKeysDigests) {
  std::vector<std::string> texts = {
      "CSV",          "", "True", std::string(64, 'x'), std::string(65, 'x'), std::string(300, 'y'),
      "\u00e9t\u00e9"};
  // More texts than the thread keeps slots for, twice over.
  for (int i = 0; i < 1200; ++i) texts.push_back("word" + std::to_string(i));
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : texts)
      ASSERT_EQ(get_hash(Value(text)), context_hash("value:" + text)) << text;
  }
  EXPECT_EQ(get_hash(Value(false)), context_hash("value:False"));
  EXPECT_EQ(get_hash(Value(7)), context_hash("value:7"));
  // The boolean and the text of its name hash alike, as their keys are one text.
  EXPECT_EQ(get_hash_value(Value(true)).as_str(), get_hash_value(Value("True")).as_str());
  EXPECT_EQ(get_hash_value(Value()).as_str(), context_hash("NONE"));
}

// A plain value's token registered again keeps the one record the node holds; one of another
// kind under the same hash is kept beside it, in the order of writing, in every scope.
TEST(ValueStore, PlainValueTokensRegisteredAgainStayOnce) {
  struct Case {
    const char* name;
    std::function<void(GlobalListenerState&)> scope;
  };
  const std::vector<Case> cases = {
      {"no scope", [](GlobalListenerState&) {}},
      {"nested query",
       [](GlobalListenerState& state) {
         state.set_value(AntlrSetValueEnum::NESTED_QUERY_NAME, Value("ID_Q"));
       }},
      {"named query",
       [](GlobalListenerState& state) {
         state.set_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY,
                         Value::dict({{Value("tables"), Value::list()}}));
         state.set_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS, Value("__FOR__"));
       }},
  };
  for (const Case& c : cases) {
    GlobalListenerState state;
    state.init_values();
    c.scope(state);
    const std::string csv = state.get_hash_and_log(Value("CSV"), "CustomStringLiteral");
    state.get_hash_and_log(Value("CSV"), "CustomStringLiteral");
    state.get_hash_and_log(Value("CSV"), "QueryLiteral");
    state.get_hash_and_log(Value("CSV"), "CustomStringLiteral");
    const std::string flag = state.get_hash_and_log(Value(false), "BooleanLiteral");
    state.get_hash_and_log(Value(false), "BooleanLiteral");
    // A literal of a kind whose record names a scoped kind: the stored one is resolved.
    const std::string text = state.get_hash_and_log(Value("a"), "StringLiteral");
    state.get_hash_and_log(Value("a"), "StringLiteral");
    const Value tokens = state.get_values(AntlrSetValueEnum::REGISTER_TOKEN, Value::dict());
    const std::string nested =
        c.name == std::string("nested query") ? ", 'nested_query_name': 'ID_Q'" : "";
    EXPECT_EQ(tokens.as_dict().find(key(csv))->repr(),
              "[{'function': 'OTHER_LITERAL', 'value': 'CSV', 'type': 'CustomStringLiteral'" +
                  nested +
                  "}, {'function': 'OTHER_LITERAL', 'value': 'CSV', 'type': 'QueryLiteral'" +
                  nested + "}]")
        << c.name;
    EXPECT_EQ(
        tokens.as_dict().find(key(flag))->repr(),
        "[{'function': 'OTHER_LITERAL', 'value': False, 'type': 'BooleanLiteral'" + nested + "}]")
        << c.name;
    EXPECT_EQ(tokens.as_dict().find(key(text))->repr(),
              std::string("[{'function': '") +
                  (nested.empty() ? "FEATURE_LITERAL" : "FIELD_LITERAL") +
                  "', 'value': 'a', 'type': 'StringLiteral'" + nested + "}]")
        << c.name;
  }
}

// Inside a named query every write mirrors the details the scope holds into the subquery's
// record: the details in force at the write, kept in the record's place of first writing.
TEST(ValueStore, NamedQueryDetailsFollowTheScopeIntoTheSubquery) {
  GlobalListenerState state;
  state.init_values();
  state.set_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY,
                  Value::dict({{Value("tables"), Value::list()}}));
  auto subquery = [&state] {
    return state.get_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY).repr();
  };
  state.set_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS, Value("_"));
  EXPECT_EQ(subquery(), "{'tables': []}");
  state.set_value(AntlrSetValueEnum::FEATURE_NAME, Value("A"), "ID_1");
  state.set_value(AntlrSetValueEnum::FEATURE_NAME, Value("B"), "ID_2");
  EXPECT_EQ(subquery(), "{'tables': [], 'named_query_details': '_'}");
  // The write of new details mirrors the ones it replaces; the next write mirrors them.
  state.set_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS, Value("__FOR__"));
  EXPECT_EQ(subquery(), "{'tables': [], 'named_query_details': '_'}");
  state.set_value(AntlrSetValueEnum::FEATURE_NAME, Value("C"), "ID_3");
  EXPECT_EQ(subquery(), "{'tables': [], 'named_query_details': '__FOR__'}");
  // Equal details of another object, and a details dictionary, are mirrored as they are.
  state.set_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS,
                  Value::dict({{Value("name"), Value("Q")}}));
  state.set_value(AntlrSetValueEnum::FEATURE_NAME, Value("D"), "ID_4");
  state.set_value(AntlrSetValueEnum::FEATURE_NAME, Value("E"), "ID_5");
  EXPECT_EQ(subquery(), "{'tables': [], 'named_query_details': {'name': 'Q'}}");
}

// A node's value written by its hash str (set_node_value, the handlers' road) is stored as
// the same write by the hash's text (set_value) stores it, in every scope the store gates.
TEST(ValueStore, NodeWritesAgreeWithWritesByText) {
  struct Scope {
    const char* name;
    std::function<void(GlobalListenerState&)> enter;
  };
  const std::vector<Scope> scopes = {
      {"no scope", [](GlobalListenerState&) {}},
      {"nested query",
       [](GlobalListenerState& s) {
         s.set_value(AntlrSetValueEnum::NESTED_QUERY_NAME, Value("ID_Q"));
       }},
      {"SQL query text",
       [](GlobalListenerState& s) {
         s.set_value(AntlrSetValueEnum::INSIDE_SQL_QUERY, Value("select_some"));
       }},
      {"named query over a subquery",
       [](GlobalListenerState& s) {
         s.set_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY,
                     Value::dict({{Value("tables"), Value::list({Value("T")})}}));
         s.set_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS, Value("__FOR__"));
       }},
      {"empty named query over a subquery",
       [](GlobalListenerState& s) {
         s.set_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY,
                     Value::dict({{Value("tables"), Value::list({Value("T")})}}));
         s.set_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS, Value(""));
       }},
      {"named query alone",
       [](GlobalListenerState& s) {
         s.set_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS, Value("__FOR__"));
       }},
  };
  auto write = [](GlobalListenerState& s, bool by_node) {
    const std::vector<std::pair<AntlrSetValueEnum, Value>> writes = {
        {AntlrSetValueEnum::REGISTER_TOKEN,
         Value::dict({{Value("function"), Value("FEATURE_OR_FIELD_IDENTIFIER")}})},
        {AntlrSetValueEnum::REGISTER_TOKEN,
         Value::dict(
             {{Value("value"), Value(1)}, {Value("function"), Value("FEATURE_OR_FIELD_LITERAL")}})},
        {AntlrSetValueEnum::REGISTER_FEATURE, Value::dict({{Value("function"), Value("ADD")}})},
        {AntlrSetValueEnum::SELECT_FEATURE, Value("F")},
        {AntlrSetValueEnum::SELECT_FEATURE, Value::list({Value("G")})},
        {AntlrSetValueEnum::FEATURE_COMMENTS, Value("-- c")},
    };
    const Value hash("ID_1");
    for (const auto& [key, value] : writes) {
      if (by_node) {
        s.set_node_value(key, value, hash);
      } else {
        s.set_value(key, value, "ID_1");
      }
    }
  };
  for (const Scope& scope : scopes) {
    GlobalListenerState by_text;
    GlobalListenerState by_node;
    scope.enter(by_text);
    scope.enter(by_node);
    write(by_text, false);
    write(by_node, true);
    EXPECT_EQ(by_node.values().repr(), by_text.values().repr()) << scope.name;
  }
}

// The store read as one dictionary lists its keys in the order of writing; a dropped key
// written again comes last, and emptying the store empties it.
TEST(ValueStore, ValuesInWritingOrder) {
  GlobalListenerState state;
  state.set_value(AntlrSetValueEnum::OWNER, Value("A"));
  state.set_value(AntlrSetValueEnum::CONTEXT, Value("B"));
  state.set_value(AntlrSetValueEnum::FEATURE_NAME, Value("N"), "ID_1");
  state.set_value(AntlrSetValueEnum::OWNER, Value("C"));
  EXPECT_EQ(state.values().repr(), "{'OWNER': 'C', 'CONTEXT': 'B', 'FEATURE_NAME': {'ID_1': 'N'}}");
  state.drop_value(AntlrSetValueEnum::OWNER);
  state.set_value(AntlrSetValueEnum::OWNER, Value("D"));
  EXPECT_EQ(state.values().repr(), "{'CONTEXT': 'B', 'FEATURE_NAME': {'ID_1': 'N'}, 'OWNER': 'D'}");
  state.init_values();
  EXPECT_EQ(state.values().repr(), "{}");
  EXPECT_TRUE(state.get_values(AntlrSetValueEnum::CONTEXT).is_none());
}

// A per-node list key reads back, by every reader, as the node's distinct values in order
// of writing, whatever the values are (a list or none too), and is walked the same way.
TEST(ValueStore, PerNodeListsReadTheSameByEveryReader) {
  struct Case {
    const char* name;
    std::vector<Value> written;
    const char* listed;
  };
  const std::vector<Case> cases = {
      {"one value", {Value("a")}, "['a']"},
      {"one repeated", {Value("a"), Value("a")}, "['a']"},
      {"two", {Value("a"), Value("b")}, "['a', 'b']"},
      {"a repeat after two", {Value("a"), Value("b"), Value("a"), Value("c")}, "['a', 'b', 'c']"},
      {"a list value", {Value::list({Value(1)})}, "[[1]]"},
      {"a list, then its items", {Value::list({Value(1)}), Value(1)}, "[[1], 1]"},
      {"none", {Value()}, "[None]"},
      {"none, then a value", {Value(), Value("a")}, "[None, 'a']"},
  };
  for (const Case& c : cases) {
    GlobalListenerState state;
    for (const Value& value : c.written)
      state.set_value(AntlrSetValueEnum::REGISTER_TOKEN, value, "ID_1");
    state.set_value(AntlrSetValueEnum::REGISTER_TOKEN, Value("z"), "ID_2");
    EXPECT_EQ(state.get_value(AntlrSetValueEnum::REGISTER_TOKEN, "ID_1").repr(), c.listed)
        << c.name;
    EXPECT_EQ(state.get_node_value(AntlrSetValueEnum::REGISTER_TOKEN, Value("ID_1")).repr(),
              c.listed)
        << c.name;
    EXPECT_EQ(state.get_values(AntlrSetValueEnum::REGISTER_TOKEN).repr(),
              std::string("{'ID_1': ") + c.listed + ", 'ID_2': ['z']}")
        << c.name;
    EXPECT_EQ(state.values().repr(),
              std::string("{'REGISTER_TOKEN': {'ID_1': ") + c.listed + ", 'ID_2': ['z']}}")
        << c.name;
    Value walked = Value::list();
    state.for_each_listed(AntlrSetValueEnum::REGISTER_TOKEN,
                          [&](const Value& hash, const Value& v) {
                            walked.as_list().append(Value::tuple({hash, v}));
                          });
    Value expected = Value::list();
    const Value listed = state.get_value(AntlrSetValueEnum::REGISTER_TOKEN, "ID_1");
    for (const Value& v : listed.as_list())
      expected.as_list().append(Value::tuple({Value("ID_1"), v}));
    expected.as_list().append(Value::tuple({Value("ID_2"), Value("z")}));
    EXPECT_EQ(walked.repr(), expected.repr()) << c.name;
    // A registered node is known as one whatever it holds.
    EXPECT_EQ(state.display_feature("ID_1", std::string("x"), true), "ID_1") << c.name;
    EXPECT_EQ(state.drop_value(AntlrSetValueEnum::REGISTER_TOKEN, "ID_1").repr(), c.listed)
        << c.name;
    EXPECT_EQ(state.drop_value(AntlrSetValueEnum::REGISTER_TOKEN).repr(), "{'ID_2': ['z']}")
        << c.name;
  }
}

// A per-node list key keeps its nodes' order and values when its writes leave the nodes'
// own table for the dictionary: past the most nodes the table keeps, and at a node key that
// is not a str. Every node written twice keeps its first place and both values.
TEST(ValueStore, PerNodeListsKeepTheirNodesPastTheirTable) {
  constexpr auto kKey = AntlrSetValueEnum::SELECT_FEATURE;
  struct Case {
    const char* name;
    std::size_t nodes;
    bool other_key;  // a node keyed by a number after the str ones
  };
  const std::vector<Case> cases = {
      {"a few nodes", 3, false},
      {"more nodes than the table keeps", NodeValues::kMaxNodes + 5, false},
      {"a node key that is not a str", 3, true},
  };
  auto hash = [](std::size_t i) { return "ID_" + std::to_string(i); };
  for (const Case& c : cases) {
    GlobalListenerState state;
    for (std::size_t i = 0; i < c.nodes; ++i)
      state.set_value(kKey, Value(static_cast<std::int64_t>(i)), hash(i));
    if (c.other_key) state.set_node_value(kKey, Value("n"), Value(7));
    // The first, a middle one and the last again: each keeps its place.
    for (std::size_t i : {std::size_t{0}, c.nodes / 2, c.nodes - 1})
      state.set_value(kKey, Value("again"), hash(i));
    std::vector<std::string> order;
    std::size_t values = 0;
    state.for_each_listed(kKey, [&](const Value& node, const Value&) {
      if (order.empty() || order.back() != node.repr()) order.push_back(node.repr());
      ++values;
    });
    ASSERT_EQ(order.size(), c.nodes + (c.other_key ? 1 : 0)) << c.name;
    for (std::size_t i = 0; i < c.nodes; ++i) ASSERT_EQ(order[i], "'" + hash(i) + "'") << c.name;
    if (c.other_key) {
      EXPECT_EQ(order.back(), "7") << c.name;
    }
    EXPECT_EQ(values, order.size() + 3) << c.name;
    EXPECT_EQ(state.listed_count(kKey), values) << c.name;
    EXPECT_EQ(state.get_value(kKey, hash(c.nodes / 2)).repr(),
              "[" + std::to_string(c.nodes / 2) + ", 'again']")
        << c.name;
    EXPECT_EQ(state.get_node_value(kKey, Value(hash(c.nodes - 1))).repr(),
              "[" + std::to_string(c.nodes - 1) + ", 'again']")
        << c.name;
    if (c.other_key) {
      EXPECT_EQ(state.get_node_value(kKey, Value(7)).repr(), "['n']") << c.name;
    }
    EXPECT_TRUE(state.get_value(kKey, hash(c.nodes)).is_none()) << c.name;
    // A node dropped and written again comes last.
    EXPECT_EQ(state.drop_value(kKey, hash(0)).repr(), "[0, 'again']") << c.name;
    state.set_value(kKey, Value("back"), hash(0));
    const Value all = state.get_values(kKey);
    ASSERT_EQ(all.as_dict().size(), order.size()) << c.name;
    EXPECT_EQ(all.as_dict().entries().back().key.repr(), "'ID_0'") << c.name;
    EXPECT_EQ(all.as_dict().entries().front().key.repr(), "'ID_1'") << c.name;
    EXPECT_EQ(state.peek_value(kKey)->as_dict().entries().back().value.repr(), "'back'") << c.name;
  }
}

// An operand's reference read through the store's notes of the nodes registered last agrees
// with the full lookup after every kind of write and drop of the registered nodes, for the
// registered nodes, nodes spanning the same tokens (the single children above a literal)
// and a leaf of the same place.
TEST(ValueStore, OperandReferencesFollowRegistrationsAndDrops) {
  Walk walk("SELECT 1 + 23 AS A");
  const PositionHashScope scope;
  auto* binary = find<OmrelParser::ArithmeticBinaryContext>(walk.root);
  ASSERT_NE(binary, nullptr);
  auto* literal = find<OmrelParser::IntegerLiteralContext>(binary->left);
  ASSERT_NE(literal, nullptr);
  ASSERT_NE(static_cast<antlr4::tree::ParseTree*>(literal), binary->left);
  antlr4::tree::ParseTree* leaf = literal;
  while (!leaf->children.empty()) leaf = leaf->children.front();
  const std::vector<const antlr4::tree::ParseTree*> nodes = {binary->left, binary->right, binary,
                                                             literal, leaf};
  constexpr auto kToken = AntlrSetValueEnum::REGISTER_TOKEN;
  constexpr auto kFeature = AntlrSetValueEnum::REGISTER_FEATURE;
  GlobalListenerState& state = walk.state;
  auto add = [&](AntlrSetValueEnum key, std::size_t node) {
    return [&state, key, node, &nodes] { state.register_node(key, Value("r"), nodes[node]); };
  };
  auto drop = [&](AntlrSetValueEnum key, std::size_t node) {
    return [&state, key, node, &nodes] { state.drop_value(key, get_hash(nodes[node])); };
  };
  struct Step {
    const char* name;
    std::function<void()> apply;
  };
  const std::vector<Step> steps = {
      {"literal token", add(kToken, 3)},
      {"token 1", add(kToken, 1)},
      {"feature 2", add(kFeature, 2)},
      {"drop token 1", drop(kToken, 1)},
      {"token 1 again", add(kToken, 1)},
      {"token 1 twice", add(kToken, 1)},
      {"drop feature 2", drop(kFeature, 2)},
      {"drop absent feature 2", drop(kFeature, 2)},
      {"feature 0", add(kFeature, 0)},
      {"drop token 0", drop(kToken, 0)},
      {"leaf token", add(kToken, 4)},
      {"drop every token", [&] { state.drop_value(kToken); }},
      {"feature 1", add(kFeature, 1)},
      {"feature 2", add(kFeature, 2)},
      {"named 2",
       [&] { state.set_value(AntlrSetValueEnum::FEATURE_NAME, Value("N"), get_hash(binary)); }},
      {"drop name 2", [&] { state.drop_value(AntlrSetValueEnum::FEATURE_NAME, get_hash(binary)); }},
      {"every feature replaced", [&] { state.set_value(kFeature, Value::dict()); }},
      {"token 2", add(kToken, 2)},
      {"every token replaced by a text", [&] { state.set_value(kToken, Value("t")); }},
      {"new statement", [&] { state.init_values(); }},
      {"inside an SQL query",
       [&] { state.set_value(AntlrSetValueEnum::INSIDE_SQL_QUERY, Value(true)); }},
      {"literal token inside it", add(kToken, 3)},
      {"out of the SQL query", [&] { state.drop_value(AntlrSetValueEnum::INSIDE_SQL_QUERY); }},
      {"literal token in the new statement", add(kToken, 3)},
  };
  auto read = [](const std::function<std::string()>& reader) {
    try {
      return reader();
    } catch (const std::exception& error) {
      return std::string("raised ") + error.what();
    }
  };
  // An unknown node reads as its hash; inside an SQL query text the reference leaves out
  // the node's text.
  auto unknown_without_text = [](std::string reading) {
    if (reading.starts_with("UNKNOWN! ")) reading = reading.substr(0, reading.find(' ', 9));
    return reading;
  };
  for (const Step& step : steps) {
    step.apply();
    for (const auto* node : nodes) {
      const std::string quick =
          read([&] { return std::string(state.reference_of(node).as_str()); });
      const std::string full = read([&] { return state.display_feature(node).value_or(""); });
      EXPECT_EQ(unknown_without_text(quick), unknown_without_text(full))
          << step.name << " " << get_hash(node);
    }
  }
}

// The joined text of every node, rules and leaves (the end of input too), is the runtime's
// own getText.
TEST(NodeText, MatchesRuntimeText) {
  Walk walk(
      "SELECT ROUND(A * 1.25, 2) AS B, 'X' || \"Q\" AS C, CAST(D AS DECIMAL(10, 2)) "
      "FROM T WHERE A > 1;\nSELECT 1");
  std::vector<antlr4::tree::ParseTree*> pending{walk.root};
  std::size_t seen = 0;
  while (!pending.empty()) {
    antlr4::tree::ParseTree* node = pending.back();
    pending.pop_back();
    ++seen;
    EXPECT_EQ(node_text(node), node->getText());
    pending.insert(pending.end(), node->children.begin(), node->children.end());
  }
  EXPECT_GT(seen, 50U);
  EXPECT_EQ(node_text(nullptr), "");
}

}  // namespace
}  // namespace lumora::parser
