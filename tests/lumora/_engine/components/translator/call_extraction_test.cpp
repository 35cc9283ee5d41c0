// Call records of registered functions, aliases and unknown names; argument references
// and the locations of the argument-count error.

#include "lumora/_engine/components/translator/translation/call_extraction.hpp"

#include <gtest/gtest.h>

#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/interned.hpp"

namespace {

namespace t = lumora::translator;
namespace dm = lumora::datamodel;
using pycompat::Value;

// The registry scope is a member, so SetUp fills it before a test body runs and it ends with the
// fixture; no test sees functions another one added.
class CallExtraction : public ::testing::Test {
 protected:
  void SetUp() override {
    add("ADD", {"a", "b"}, {"PLUS"});
    add("NOW", {});
    add("AGG_SUM", {"x"}, {"AGG_TOTAL"});
    // Two functions that differ by one position: three for WIDTH_BUCKET, four for
    // WIDTH_BUCKET_REGULAR. The test of registered names relies on this to see the target chosen
    // by argument count.
    add("WIDTH_BUCKET", {"v", "bounds", "n"});
    add("WIDTH_BUCKET_REGULAR", {"v", "lo", "hi", "n"});
  }
  // Without aliases the config's field is left as it was constructed instead of being set to an
  // empty list.
  void add(const std::string& name, std::vector<std::string> positions,
           std::vector<std::string> aliases = {}) {
    auto config = std::make_shared<dm::FunctionConfig>();
    config->name = name;
    config->positions = std::move(positions);
    if (!aliases.empty()) config->aliases = aliases;
    scope_.registry()->add_function(name, config);
  }
  // Builds the dict shape the extraction reads: "function" holds the written name and "params" the
  // argument list. Entries of `extra` are set last, so one with an equal key would replace the
  // basic one; the tests use it to add line and column keys.
  static Value call(const std::string& function, std::vector<Value> params,
                    Value extra = Value::dict()) {
    Value f =
        Value::dict({{Value("function"), Value(function)}, {Value("params"), Value::list(params)}});
    for (const auto& e : extra.as_dict()) f.as_dict().set(e.key, e.value);
    return f;
  }
  dm::LocalFunctionRegistryScope scope_;
};

std::vector<std::string> keys(const dm::Params& params) { return params.keys(); }

TEST_F(CallExtraction, RegisteredFunctionsAndAliases) {
  const dm::ExprPtr mapped = dm::Expression::LiteralBigint(1);
  t::IdsToExprs ids;
  ids.set("ID_1", mapped);
  Value exact = call("ADD", {Value("ID_1"), Value("X")});
  t::CallRecord r = t::extract_function_call(exact, ids, "F");
  EXPECT_EQ(r.function, "ADD");
  EXPECT_EQ(keys(r.params), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.params.find("a")->get(), mapped.get());  // shared, not copied
  // "X" has no entry in `ids`, so it becomes an identifier, while "ID_1" gives the mapped
  // expression itself.
  EXPECT_TRUE((*r.params.find("b"))->is_identifier());
  EXPECT_FALSE(r.original_function_name);

  // The lower-case "plus" still matches the alias PLUS, and the record keeps the spelling of the
  // call as its original name. One argument is given for two positions, so "b" is filled with an
  // empty expression.
  Value short_call = call("plus", {Value("ID_1")});
  r = t::extract_function_call(short_call, ids, "F");
  EXPECT_EQ(r.function, "ADD");
  EXPECT_EQ(r.original_function_name, "plus");
  EXPECT_TRUE((*r.params.find("b"))->is_empty());
  // Extraction writes to the call it is given: the params list grows from [ID_1] to [ID_1, None].
  // Code that reads the same dict afterwards sees the padded list, not the written one.
  EXPECT_EQ(short_call.as_dict().get(Value("params")), Value::list({Value("ID_1"), Value()}));

  // Name resolution where the written name and the target differ. AGG_TOTAL is an alias of
  // AGG_SUM, and its original name is reported without the AGG_ prefix, as TOTAL. WIDTH_BUCKET
  // moves to the REGULAR function with four arguments and stays itself with three; an unchanged
  // name leaves the original name unset.
  struct Case {
    std::string parsed;
    std::size_t args;
    std::string function;
    std::optional<std::string> original;
  } cases[] = {
      {"AGG_TOTAL", 1, "AGG_SUM", "TOTAL"},
      {"WIDTH_BUCKET", 4, "WIDTH_BUCKET_REGULAR", "WIDTH_BUCKET"},
      {"WIDTH_BUCKET", 3, "WIDTH_BUCKET", std::nullopt},
      {"NOW", 0, "NOW", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each argument is a None value, since only the number of arguments matters to these cases.
    Value f = call(c.parsed, std::vector<Value>(c.args, Value()));
    r = t::extract_function_call(f, {}, "F");
    EXPECT_EQ(r.function, c.function) << c.parsed;
    EXPECT_EQ(r.original_function_name, c.original) << c.parsed;
  }
}

TEST_F(CallExtraction, TooManyArguments) {
  // NOW has no positions, so a single argument is already one too many. The four location keys are
  // there to be carried into the error.
  Value f = call("NOW", {Value("X")},
                 Value::dict({{Value("start_line"), Value(2)},
                              {Value("start_column"), Value(4)},
                              {Value("stop_line"), Value(2)},
                              {Value("stop_column"), Value(9)}}));
  try {
    t::extract_function_call(f, {}, "F");
    FAIL();
  } catch (const lumora::shared::UserException& e) {
    EXPECT_EQ(e.code(), "INVALID-ARGUMENT-COUNT");
    EXPECT_EQ(e.message(), "Function NOW() expects 0 arguments but 1 was provided");
    // Start and stop differ here (columns 4 and 9), so the error lists two locations, one for each
    // end of the call.
    EXPECT_EQ(e.location().repr(), "[{'line': 2, 'column': 4}, {'line': 2, 'column': 9}]");
    EXPECT_EQ(e.extensions().as_dict().get(Value("feature_name")), Value("F"));
  }
  // A refused call keeps its params list at the one argument it came with.
  EXPECT_EQ(f.as_dict().get(Value("params")).as_list().size(), 1U);
}

TEST_F(CallExtraction, UnknownNamesAndReferences) {
  // The three arguments cover an empty reference, a list holding one empty list, and a list with a
  // name followed by a nested list.
  Value f = call("my_macro", {Value(), Value::list({Value::list()}),
                              Value::list({Value("A"), Value::list({Value("B")})})});
  const t::CallRecord r = t::extract_function_call(f, {}, "F");
  EXPECT_EQ(r.function, "POTENTIAL-MACRO-OR-UDF");
  // With no registered positions to name the arguments, they are numbered from 0, and the written
  // name itself goes first, under "function". Three arguments thus give four parameters.
  EXPECT_EQ(keys(r.params),
            (std::vector<std::string>{"function", "position_0", "position_1", "position_2"}));
  EXPECT_EQ((*r.params.find("function"))->get_value_str(), "my_macro");
  EXPECT_TRUE((*r.params.find("position_0"))->is_empty());
  // The nesting is kept level by level: [[]] is an array with one empty element, not an empty
  // expression, and ["A", ["B"]] is an array whose second element is again an array.
  const dm::ExprPtr& one_empty = *r.params.find("position_1");
  ASSERT_TRUE(one_empty->is_array());
  EXPECT_TRUE(one_empty->get_inner_exprs()[0]->is_empty());
  EXPECT_TRUE((*r.params.find("position_2"))->get_inner_exprs()[1]->is_array());
  // An integer is no valid parameter form here and is refused with an exception instead of being
  // turned into a literal.
  EXPECT_THROW(t::_param_to_expr(Value(3), {}), lumora::shared::ApplicationException);

  // A location needs all four keys: with just the start pair, or just the two lines, the result is
  // empty, not partial. When start and stop are the same point, as in (1, 1) to (1, 1), one
  // location comes back instead of two.
  struct Case {
    Value extra;
    std::size_t count;
  } cases[] = {
      {Value::dict(), 0},
      {Value::dict({{Value("start_line"), Value(1)},
                    {Value("start_column"), Value(1)},
                    {Value("stop_line"), Value(1)},
                    {Value("stop_column"), Value(1)}}),
       1},
      {Value::dict({{Value("start_line"), Value(1)}, {Value("start_column"), Value(1)}}), 0},
      {Value::dict({{Value("start_line"), Value(1)}, {Value("stop_line"), Value(1)}}), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(t::_extract_location(call("X", {}, c.extra)).size(), c.count);
}

// A called name written as a shared str (as the parser writes function names) finds its own
// target by the str's address, whatever other names took the slots before it: its record is
// the one the same name gives as a str of its own. More names than slots, each also called by
// an alias whose canonical name differs, in several rounds.
TEST_F(CallExtraction, NamesWrittenAsSharedStrsFindTheirOwnTargets) {
  constexpr int kNames = 150;
  // The number of positions cycles through 0, 1 and 2 (FN_0 none, FN_1 one, FN_2 two, FN_3 none),
  // so a target taken from a neighbouring name can show in the parameters as well as in the
  // function name.
  for (int i = 0; i < kNames; ++i) {
    add("FN_" + std::to_string(i), std::vector<std::string>(i % 3, "p"),
        {"AL_" + std::to_string(i)});
  }
  // Opened after the names are added and held over all rounds, so later rounds look names up in
  // the same scope that earlier rounds used.
  const t::RegisteredNamesScope scope;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kNames; ++i) {
      // 7 and 150 have no common factor, so each round visits every name once, in a scattered
      // order: 0, 7, 14 and so on, with i = 22 giving 154 % 150 = 4. The round shifts the start by
      // 11, so the names meet in a different sequence.
      const int n = (i * 7 + round * 11) % kNames;
      for (const std::string& name : {"FN_" + std::to_string(n), "AL_" + std::to_string(n)}) {
        Value shared = call(name, {});
        shared.as_dict().set(Value("function"), pycompat::shared_text(name));
        // Precondition of the comparison: if the text were not an immortal shared str, both calls
        // would take the ordinary road and the test would prove nothing about addresses.
        ASSERT_TRUE(shared.as_dict().find(Value("function"))->heap()->immortal());
        Value own = call(name, {});
        const t::CallRecord by_address = t::extract_function_call(shared, {}, "F");
        const t::CallRecord by_text = t::extract_function_call(own, {}, "F");
        // Pins the target by name, because the comparison with `by_text` alone would also pass if
        // both lookups were wrong in the same way.
        EXPECT_EQ(by_address.function, "FN_" + std::to_string(n)) << name;
        EXPECT_EQ(by_address.function, by_text.function) << name;
        EXPECT_EQ(keys(by_address.params), keys(by_text.params)) << name;
        EXPECT_EQ(by_address.original_function_name, by_text.original_function_name) << name;
        EXPECT_TRUE(by_address.registered);
      }
    }
  }
  // An unregistered shared str, asked after all the others, must not be given a target kept for
  // one of them.
  Value unknown = call("NOT_A_FUNCTION", {});
  unknown.as_dict().set(Value("function"), pycompat::shared_text("NOT_A_FUNCTION"));
  const t::CallRecord r = t::extract_function_call(unknown, {}, "F");
  EXPECT_EQ(r.function, "POTENTIAL-MACRO-OR-UDF");
  EXPECT_FALSE(r.registered);
}

// A parameter is found in the map it is read with, whatever place the lookups before it (in
// this map or another, small or with a table) left to try first.
TEST(ParamToExpr, FindsTheIdInTheGivenMapAfterLookupsInOthers) {
  // Stored expressions are named "of_" plus the id, so a hit ("of_a") can't be mistaken for the
  // identifier made from an id that was not found ("a").
  auto map_of = [](std::vector<std::string> ids) {
    t::IdsToExprs out;
    for (const std::string& id : ids) out.set(id, dm::Expression::Identifier("of_" + id));
    return out;
  };
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back("ID_" + std::to_string(i));
  const t::IdsToExprs first = map_of({"a", "b", "c"});
  // The same ids as in `first` but in other places: "c" is third there and first here. A place
  // remembered from one map is therefore wrong in the other.
  const t::IdsToExprs second = map_of({"c", "a", "b"});
  const t::IdsToExprs large = map_of(many);
  struct Case {
    const t::IdsToExprs* map;
    // The order of the cases matters, as each lookup follows the one before it. The list switches
    // maps, moves forwards and backwards within one, and asks for ids that are absent: "d" in
    // `first`, and "c" in `large` right after lookups that succeeded.
    const char* id;
  } cases[] = {{&first, "a"},  {&second, "b"},   {&second, "c"},   {&first, "b"},
               {&first, "c"},  {&first, "d"},    {&large, "ID_1"}, {&large, "ID_2"},
               {&second, "a"}, {&large, "ID_0"}, {&large, "c"},    {&large, "ID_39"}};
  for (const Case& c : cases) {
    const dm::ExprPtr found = t::_param_to_expr(Value(c.id), *c.map);
    // The map's own find gives the expected expression; an id it lacks must come back as an
    // expression carrying the id's text.
    if (const dm::ExprPtr* stored = c.map->find(c.id)) {
      EXPECT_EQ(found, *stored) << c.id;
    } else {
      EXPECT_EQ(found->get_value_str(), c.id) << c.id;
    }
  }
}

// A request without functions of its own is answered from what earlier such requests on the
// thread asked the catalogue; a request with its own functions never is, and the answers
// kept before it still hold after it.
TEST(CallExtractionAcrossRequests, OwnFunctionsAreNotAnsweredFromTheCatalogue) {
  dm::global_catalogue().registry();  // loaded: requests without functions read it alone
  struct Answer {
    bool registered;
    std::string function;
  };
  // Opens a names scope of its own on every call, so each use acts as a separate request. The
  // registration question is asked before the extraction, and both must agree.
  auto extract = [](const std::string& name) {
    const t::RegisteredNamesScope scope;
    Value f = Value::dict({{Value("function"), Value(name)}, {Value("params"), Value::list()}});
    return Answer{t::_is_function_registered_or_alias(name),
                  t::extract_function_call(f, {}, "F").function};
  };
  // The local registry must outlive the extraction: the result is computed before `scope` is
  // destroyed, and on return the function is gone again. Positions are set to an empty list, which
  // fits a call without arguments.
  auto own_function = [&extract](const std::string& name) {
    dm::LocalFunctionRegistryScope scope;
    auto config = std::make_shared<dm::FunctionConfig>();
    config->name = name;
    config->positions = std::vector<std::string>{};
    scope.registry()->add_function(name, config);
    return extract(name);
  };
  // The second round starts after a request that did register the name, so its first answer also
  // shows that nothing of that request was kept.
  for (int round = 0; round < 2; ++round) {
    const Answer before = extract("MY_OWN_CALL");
    EXPECT_FALSE(before.registered);
    EXPECT_EQ(before.function, "POTENTIAL-MACRO-OR-UDF");
    const Answer own = own_function("MY_OWN_CALL");
    EXPECT_TRUE(own.registered);
    EXPECT_EQ(own.function, "MY_OWN_CALL");
    const Answer after = extract("MY_OWN_CALL");
    EXPECT_FALSE(after.registered);
    EXPECT_EQ(after.function, "POTENTIAL-MACRO-OR-UDF");
  }
}

}  // namespace
