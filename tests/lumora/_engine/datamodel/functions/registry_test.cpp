// The function registry: registration, aliases, the merged view, the query builder,
// user-defined functions and the catalogue's loading states.

#include <gtest/gtest.h>

#include "support/udf_compiler.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/datamodel/test_support.hpp"
#include "lumora/_engine/shared/logging.hpp"

namespace lumora::datamodel {
namespace {

using pycompat::Value;
using shared::FunctionCategoryEnum;
using shared::LanguageEnum;

// Exercises the function registry from single entries up to a loaded catalogue. Registration
// stores a shared config under its exact name, compiles its text templates and records its aliases
// in upper case for later name resolution. A merged view lays a request's registry over another
// one, and queries filter, sort and cut the functions of either. User-defined functions pass
// definition checks before they are registered, and a Catalogue runs loader functions once and
// then closes. Tests build registries of their own, except that the request test also reads the
// global registry and the loaders share the counter alpha_runs.
FunctionConfigPtr fn(
    std::string name, std::vector<std::string> aliases = {},
    std::optional<FunctionCategoryEnum> category = FunctionCategoryEnum::MATH_ARITHMETIC) {
  auto c = std::make_shared<FunctionConfig>();
  c->name = std::move(name);
  if (!aliases.empty()) c->aliases = std::move(aliases);
  c->category = category;
  return c;
}

// Keeps the order of the configs, so comparing the result checks sorting and position as well as
// content. It reads the name inside each config, not the key it was registered under.
std::vector<std::string> names(const std::vector<FunctionConfigPtr>& configs) {
  std::vector<std::string> out;
  for (const auto& c : configs) out.push_back(c->name);
  return out;
}

// --- registration --------------------------------------------------------------------

TEST(Registry, AddsAndFindsByExactName) {
  FunctionRegistry r;
  auto first = fn("ABS");
  // Two separate objects with the same name let the pointer comparison below show that the second
  // registration replaces the first instead of adding an entry.
  auto second = fn("ABS");
  r.add_function("ABS", first);
  r.add_function("ABS", second);
  EXPECT_EQ(r.get_function("ABS"), second);
  EXPECT_EQ(r.function_map().size(), 1u);
  EXPECT_TRUE(r.is_registered("ABS"));
  EXPECT_FALSE(r.is_registered("abs"));
  // Passing true as the second argument turns a missing name into a null pointer; the plain call
  // further down throws for the same name.
  EXPECT_EQ(r.get_function("abs", true), nullptr);
  EXPECT_EQ(r.get_function("ABS", false, false), second);
  EXPECT_ERROR(r.get_function("abs"), "UserException", "FUNCTION-REGISTRY-NAME-NOT-FOUND",
               "Function abs not found.");
  // The live map, not a copy.
  EXPECT_EQ(r.get_all_functions().get(), &r.function_map());
}

TEST(Registry, TextTemplatesBecomeCompiledTemplatesAtRegistration) {
  FunctionRegistry r;
  auto c = fn("F");
  shared::TemplateCompiled precompiled("{{ x }}+1");
  // Covers the three states a slot can hold: text, an already compiled template and empty. Only
  // the text changes at registration.
  c->templates = {{LanguageEnum::SQL, std::string("{{ p('x') }} + 1")},
                  {LanguageEnum::DUCKDB, precompiled},
                  {LanguageEnum::TRINO, std::monostate{}}};
  r.add_function("F", c);
  // The slots are read through c, not through the registry, because registration replaces the text
  // inside the shared config itself. A config handed to add_function() is therefore changed for
  // its other holders too.
  const TemplateSlot* sql = c->templates.find(LanguageEnum::SQL);
  ASSERT_TRUE(std::holds_alternative<shared::TemplateCompiled>(*sql));
  EXPECT_EQ(std::get<shared::TemplateCompiled>(*sql).source(), "{{ p('x') }} + 1");
  EXPECT_TRUE(
      std::holds_alternative<shared::TemplateCompiled>(*c->templates.find(LanguageEnum::DUCKDB)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*c->templates.find(LanguageEnum::TRINO)));
  // Registering again compiles nothing twice and keeps the slots as they are.
  r.add_function("F", c);
  EXPECT_EQ(std::get<shared::TemplateCompiled>(*c->templates.find(LanguageEnum::SQL)).source(),
            "{{ p('x') }} + 1");

  // A broken template is registered with its function and refused at its first use.
  auto broken = fn("BROKEN", {"BRK"});
  broken->templates = {{LanguageEnum::SQL, std::string("{{ x ")}};
  r.add_function("BROKEN", broken);
  // The alias resolves only if registration ran to its end, so the unclosed template must not
  // interrupt add_function().
  EXPECT_TRUE(r.is_function_registered_or_alias("BRK"));
  EXPECT_THROW(std::get<shared::TemplateCompiled>(*broken->templates.find(LanguageEnum::SQL))
                   .render(pycompat::Value::dict()),
               jinja::TemplateSyntaxError);
}

// --- aliases -------------------------------------------------------------------------

TEST(Aliases, RecordAndResolve) {
  FunctionRegistry r;
  // Naming "len" twice is no conflict because both entries lead to the same function.
  r.add_function("LENGTH", fn("LENGTH", {"len", "Char_Length", "len"}));
  r.add_function("LENGTH", fn("LENGTH", {"len"}));  // the same aliases again: no conflict
  r.add_function("SIZE", fn("SIZE", {"LENGTH"}));   // an alias equal to another function's name
  // The three keys are LEN and CHAR_LENGTH, both leading to LENGTH, and LENGTH itself, leading to
  // SIZE. The last can exist because an alias is not checked against function names.
  EXPECT_EQ(r.alias_map().size(), 3u);
  EXPECT_EQ(*r.alias_map().find("CHAR_LENGTH"), "LENGTH");

  struct Case {
    std::string name;
    std::string canonical;
    bool known;
  };
  const std::vector<Case> cases = {
      {"LENGTH", "LENGTH", true},  // the function map first
      {"len", "LENGTH", true},     // alias keys are upper case
      {"char_length", "LENGTH", true},
      {"length", "SIZE", true},  // another case of a name is only an alias
      {"nothing", "nothing", false},
  };
  for (const Case& c : cases) {
    // An unknown name comes back unchanged, so the result alone does not tell whether the function
    // exists; that takes the second call.
    EXPECT_EQ(r.get_canonical_function_name(c.name), c.canonical) << c.name;
    EXPECT_EQ(r.is_function_registered_or_alias(c.name), c.known) << c.name;
  }
  // An absent name is an error, whereas an unknown one merely gives false.
  EXPECT_ERROR(r.is_function_registered_or_alias(std::nullopt), "ApplicationException",
               "FUNCTION-NAME-IS-NONE", "Function name is None");
}

TEST(Aliases, RefuseConflicts) {
  FunctionRegistry r;
  r.add_function("LENGTH", fn("LENGTH", {"len"}));
  // Aliases are taken in list order: "a" is recorded as A, "Len" meets the existing key LEN, and
  // "b" is never reached. The message keeps the spelling the caller gave, not the upper-case key.
  EXPECT_ERROR(r.add_function("Size", fn("Size", {"a", "Len", "b"})), "ApplicationException",
               "ALIAS-CONFLICT",
               "Alias conflict: alias 'Len' is already mapped to function 'LENGTH' but trying to "
               "map it to 'Size'");
  // Stored first, aliases up to the conflict kept, nothing rolled back.
  EXPECT_TRUE(r.is_registered("Size"));
  EXPECT_TRUE(r.alias_map().contains("A"));
  EXPECT_FALSE(r.alias_map().contains("B"));
  EXPECT_EQ(*r.alias_map().find("LEN"), "LENGTH");

  // The rebuild meets the same conflict after emptying the map.
  EXPECT_ERROR_CODE(r.build_aliases_dictionary(), "ApplicationException", "ALIAS-CONFLICT");
  EXPECT_EQ(r.alias_map().size(), 2u);  // LEN (LENGTH), then A (Size) before the conflict

  FunctionRegistry clean;
  clean.add_function("F", fn("F", {"x", "y"}));
  clean.add_function("G", fn("G", {"z"}));
  // The entries are copied first because the rebuild empties the map. Comparing vectors also
  // requires the rebuilt aliases to come back in the same order, X, Y and then Z.
  std::vector<AliasMap::Entry> before = clean.alias_map().entries();
  clean.build_aliases_dictionary();
  EXPECT_EQ(clean.alias_map().entries(), before);
  FunctionRegistry empty;
  empty.build_aliases_dictionary();
  EXPECT_TRUE(empty.alias_map().empty());

  // Both registries define alias X, which already leads to F in the first one. A merge compares
  // the function names behind an alias, not the config objects, so X to F is accepted from a
  // different config while X to H is refused.
  FunctionRegistry other;
  other.add_function("H", fn("H", {"x"}));
  FunctionRegistry same;
  same.add_function("F", fn("F", {"x"}));
  EXPECT_NO_THROW(clean.merge_aliases_from(same));
  EXPECT_ERROR(clean.merge_aliases_from(other), "ApplicationException",
               "ALIAS-CONFLICT-DURING-MERGE",
               "Alias conflict during merge: alias 'X' is mapped to 'F' in current registry but to "
               "'H' in other registry");
  EXPECT_TRUE(clean.function_map().size() == 2u);  // function maps are not merged
}

// --- merged view ---------------------------------------------------------------------

TEST(MergedView, RequestFunctionsWin) {
  FunctionRegistry global;
  global.add_function("ABS", fn("ABS"));
  global.add_function("SQRT", fn("SQRT", {"ROOT"}));
  global.add_operator("+", std::make_shared<OperatorConfig>(OperatorConfig{.name = "+"}));
  auto local = std::make_shared<FunctionRegistry>();
  auto own_abs = fn("ABS", {}, FunctionCategoryEnum::UDF);
  local->add_function("ABS", own_abs);
  // The alias SQRT deliberately equals the name of a function in the global registry, which makes
  // name resolution and direct lookup give different answers below.
  local->add_function("MINE", fn("MINE", {"SQRT"}));
  MergedRegistryProxy view(global, local);

  EXPECT_EQ(view.get_function("ABS"), own_abs);
  // A local function with a known name takes over that entry's place, and new local names follow
  // at the end. ABS therefore stays first, SQRT second, and MINE is appended.
  EXPECT_EQ(names(view.query().to_list()), (std::vector<std::string>{"ABS", "SQRT", "MINE"}));
  EXPECT_EQ(view.functions()->entries()[0].second, own_abs);  // at the catalogue entry's position
  EXPECT_EQ(view.operators()->size(), 1u);
  EXPECT_TRUE(view.is_registered("MINE"));
  EXPECT_TRUE(view.is_registered("SQRT"));
  EXPECT_FALSE(view.is_registered("NOPE"));
  // A local alias equal to a catalogue name wins for the canonical name, not the lookup.
  EXPECT_EQ(view.get_canonical_function_name("SQRT"), "MINE");
  EXPECT_EQ(view.get_canonical_function_name("sqrt"), "MINE");
  EXPECT_EQ(view.get_function("SQRT")->name, "SQRT");
  // The local registry has no alias ROOT, so resolution falls through to the aliases of the global
  // one.
  EXPECT_EQ(view.get_canonical_function_name("root"), "SQRT");
  EXPECT_EQ(*view.aliases_to_canonical()->find("SQRT"), "MINE");
  EXPECT_TRUE(view.is_function_registered_or_alias("root"));
  EXPECT_ERROR_CODE(view.get_function("NOPE"), "UserException", "FUNCTION-REGISTRY-NAME-NOT-FOUND");
  EXPECT_EQ(view.get_function("NOPE", true), nullptr);

  // A query over the view is a snapshot; one over a single registry reads the live map.
  FunctionQuery view_query = view.query();
  // Both queries are created before LATE and LATER are added, so the results show which of them
  // follows later registrations.
  FunctionQuery global_query = global.query();
  local->add_function("LATE", fn("LATE"));
  global.add_function("LATER", fn("LATER"));
  EXPECT_EQ(view_query.to_list().size(), 3u);
  EXPECT_EQ(names(global_query.to_list()), (std::vector<std::string>{"ABS", "SQRT", "LATER"}));
  EXPECT_TRUE(view.is_registered("LATE"));  // maps are computed on every access
}

TEST(MergedView, ChosenOnlyWhenTheRequestHasFunctions) {
  // The capture has to exist before the calls outside a request, since each of them logs a warning
  // and both are counted.
  shared::LogCapture capture;
  // Outside a request: a new empty registry per call, the global registry itself.
  auto a = get_local_function_registry();
  auto b = get_local_function_registry();
  EXPECT_NE(a, b);
  EXPECT_EQ(
      capture.find("cv_local_function_registry is not set. Are you outside of a request context?")
          .size(),
      2u);
  EXPECT_EQ(get_function_registry().get(), &get_global_function_registry());

  // While this scope object lives, the local lookup returns its registry. It is declared only
  // after the checks that need the state without a request.
  LocalFunctionRegistryScope scope;
  EXPECT_EQ(get_local_function_registry(), scope.registry());
  scope.registry()->add_operator("OP",
                                 std::make_shared<OperatorConfig>(OperatorConfig{.name = "OP"}));
  EXPECT_EQ(get_function_registry().get(),
            &get_global_function_registry());  // only functions count
  scope.registry()->add_function("MY_UDF", fn("MY_UDF"));
  auto view = get_function_registry();
  // One local function is enough to switch from the global registry to a merged view; the operator
  // added before was not.
  EXPECT_NE(view.get(), &get_global_function_registry());
  EXPECT_EQ(view->get_function("MY_UDF")->name, "MY_UDF");
}

// --- query builder -------------------------------------------------------------------

TEST(Query, FiltersSortsAndCuts) {
  FunctionRegistry r;
  auto add = [&](const char* name, FunctionCategoryEnum category) {
    r.add_function(name, fn(name, {}, category));
  };
  // The insertion order D, B, A, C matches neither the names nor the categories, so each expected
  // list below reveals which keys and direction were applied.
  add("D", FunctionCategoryEnum::MATH_ROUNDING);
  add("B", FunctionCategoryEnum::CONDITIONAL);
  add("A", FunctionCategoryEnum::MATH_ROUNDING);
  add("C", FunctionCategoryEnum::CONDITIONAL);
  // Sorts by the text of the category, which puts CONDITIONAL before MATH_ROUNDING. It
  // dereferences the optional, so each config it sees needs a category.
  auto by_category = [](const FunctionConfig& c) { return Value(shared::enum_name(*c.category)); };
  auto by_name = [](const FunctionConfig& c) { return Value(c.name); };

  EXPECT_EQ(names(r.query().to_list()), (std::vector<std::string>{"D", "B", "A", "C"}));
  // With no keys there is nothing to compare, so even a descending sort leaves the map order
  // alone.
  EXPECT_EQ(names(r.query().sort_by({}, true).to_list()),
            (std::vector<std::string>{"D", "B", "A", "C"}));
  // Descending keeps equal keys in map order.
  EXPECT_EQ(names(r.query().sort_by({by_category}, true).to_list()),
            (std::vector<std::string>{"D", "A", "B", "C"}));
  // The last call decides the direction for all keys.
  EXPECT_EQ(names(r.query().sort_by({by_category}, true).sort_by({by_name}).to_list()),
            (std::vector<std::string>{"B", "C", "A", "D"}));
  struct Cut {
    std::optional<std::int64_t> n;
    std::vector<std::string> expected;
  };
  // Limits behave like the end of a Python slice. With four functions, -1 drops the last and
  // leaves three, -9 reaches past the start and leaves none, and 9 takes all four.
  for (const Cut& c : std::vector<Cut>{
           {0, {}}, {-1, {"D", "B", "A"}}, {-9, {}}, {9, {"D", "B", "A", "C"}}, {2, {"D", "B"}}}) {
    EXPECT_EQ(names(r.query().limit(c.n).to_list()), c.expected);
  }
  // Neither a limit of 5 nor an absent limit cuts anything from four functions.
  EXPECT_EQ(names(r.query().limit(5).limit(std::nullopt).to_list()).size(), 4u);

  int calls = 0;
  FunctionQuery q = r.query();
  // The builder calls change q itself, so their result need not be assigned. Predicates must all
  // accept a function and run in the order they were added. D, A and C pass the first one, the
  // second rejects D, and sorting leaves A and C, which a limit of 3 does not shorten.
  q.where([](const FunctionConfig& c) { return c.name != "B"; })
      .where([&](const FunctionConfig& c) {
        ++calls;
        return c.name != "D";
      })
      .sort_by({by_name})
      .limit(3);
  EXPECT_EQ(names(q.to_list()), (std::vector<std::string>{"A", "C"}));
  // The counter is read before the second to_list(), because that run calls the predicates again
  // and raises it.
  EXPECT_EQ(calls, 3);  // the rejected B never reaches the second predicate
  EXPECT_EQ(names(q.to_list()), (std::vector<std::string>{"A", "C"}));  // runs again unchanged

  // Gives the number 1 for A and text for the others. As in Python, the two kinds have no order
  // between them, so the sort fails instead of choosing one.
  auto mixed = [](const FunctionConfig& c) { return c.name == "A" ? Value(1) : Value(c.name); };
  EXPECT_ERROR_CODE(r.query().sort_by({mixed}).to_list(), "TypeError", "");
}

TEST(Query, PublicFunctions) {
  FunctionConfig internal;
  internal.category = FunctionCategoryEnum::INTERNAL;
  EXPECT_FALSE(is_function_public(internal));
  FunctionConfig plain;
  plain.category = FunctionCategoryEnum::LOGICAL;
  EXPECT_TRUE(is_function_public(plain));
  // A function without documentation is public, and so is one whose tags only say that it has no
  // examples.
  plain.doc = FunctionDoc{.tags = {Tag::NO_EXAMPLES}};
  EXPECT_TRUE(is_function_public(plain));
  // This tag hides the function even though the earlier tag is still in the list, so one match is
  // enough.
  plain.doc->tags.push_back(Tag::SKIP_DOC_GENERATION);
  EXPECT_FALSE(is_function_public(plain));
}

// --- user-defined functions ----------------------------------------------------------

using Impl = FunctionRegistry::UdfImplementation;

TEST(Udf, RegistersACheckedDefinition) {
  FunctionRegistry r;
  // Parameter names are trimmed and upper-cased, and types and dialects are read without regard to
  // case. The last type of a signature is its return type. {"bigint", "BIGINT"} and {"BIGINT",
  // "bigint"} become the same key, so three given signatures leave two.
  r.add_function_from_udf_definition(
      "SQUARE", {" x "}, {{"bigint", "BIGINT"}, {"BIGINT", "bigint"}, {"INT", "INT"}},
      {{"duckdb", "x * x"}, {"TRINO", "'{{ 7 * 7 }}' || CAST(x AS VARCHAR)"}});
  FunctionConfigPtr c = r.get_function("SQUARE");
  EXPECT_EQ(c->category, FunctionCategoryEnum::UDF);
  EXPECT_EQ(c->positions, std::vector<std::string>{"X"});
  EXPECT_EQ(c->evaluation_kind,
            std::vector<shared::EvaluationKindEnum>{shared::EvaluationKindEnum::DYNAMIC_FULL});
  EXPECT_EQ(c->inference_mode, shared::InferenceModeEnum::STATIC);
  EXPECT_EQ(c->signatures.size(), 2u);  // a repeated signature is one key
  // Bodies are never template source: template syntax inside a body stays text, and the
  // parameter becomes a slot for the call's argument.
  const Value globals = lumora::testing::argument_marking_globals();
  const auto& trino = std::get<shared::TemplateCompiled>(*c->templates.find(LanguageEnum::TRINO));
  EXPECT_EQ(trino.render(globals), "('{{ 7 * 7 }}' || CAST(<X> AS VARCHAR))");
  // Each operand gets its own parentheses, and so does the whole body. With a + b as the argument
  // the product stays (a + b) * (a + b); without them it would read a + b * a + b and group
  // differently.
  EXPECT_EQ(
      std::get<shared::TemplateCompiled>(*c->templates.find(LanguageEnum::DUCKDB)).render(globals),
      "((<X>) * (<X>))");

  r.add_function_from_udf_definition("SQUARE", {"y"}, {{"INT", "INT"}}, {{"DUCKDB", "y + 0"}});
  EXPECT_EQ(r.get_function("SQUARE")->positions, std::vector<std::string>{"Y"});  // the second wins
}

TEST(Udf, RefusesBrokenDefinitions) {
  struct Case {
    std::vector<std::string> params;
    std::vector<std::vector<std::string>> signatures;
    std::vector<Impl> impls;
    std::string code;
    std::string message;
  };
  // Cases with more than one fault pin down the order of the checks: the second has a bad dialect
  // and no parameters, and the dialect is reported. Comparison happens after normalising, so "x"
  // and " X" are duplicates, as are "duckdb" and "DuckDB", and a body of blanks counts as empty. A
  // signature needs one type per parameter plus the return type, so one parameter with only
  // {"INT"} is one type short.
  const std::vector<Case> cases = {
      {{"x"},
       {{"INT", "INT"}},
       {{"postgres", "x"}},
       "UDF-UNKNOWN-DIALECT",
       "UDF implementations only accept SQL dialects DUCKDB, TRINO, BIGQUERY, or DATAFUSION; got "
       "'postgres'."},
      {{},
       {{"INT"}},
       {{"SQL", "1"}},
       "UDF-UNKNOWN-DIALECT",  // dialects are checked first
       "UDF implementations only accept SQL dialects DUCKDB, TRINO, BIGQUERY, or DATAFUSION; got "
       "'SQL'."},
      {{},
       {{"INT"}},
       {{"duckdb", "1"}},
       "UDF-NO-PARAMETERS",
       "UDF 'SQ' requires at least one named parameter in SIGNATURE."},
      {{"x", " X"},
       {{"INT", "INT", "INT"}},
       {{"duckdb", "x"}},
       "UDF-DUPLICATE-PARAMETER",
       "UDF 'SQ' SIGNATURE parameter names must be unique."},
      {{"x"},
       {},
       {{"duckdb", "x"}},
       "UDF-NO-SIGNATURES_2",
       "UDF 'SQ' requires at least one SIGNATURE."},
      {{"x"},
       {{"INT", "INT"}},
       {},
       "UDF-NO-IMPLEMENTATION_2",
       "UDF 'SQ' requires at least one IMPLEMENTED AS <dialect> SQL (...) clause."},
      {{"x"},
       {{"INT"}},
       {{"duckdb", "x"}},
       "UDF-SIGNATURE-ARITY",
       "UDF 'SQ' SIGNATURE must declare 1 parameter type(s) and one return type; got 1 type(s)."},
      {{"x"},
       {{"INT", " wat "}},
       {{"duckdb", "x"}},
       "UDF-SIGNATURE-UNKNOWN-TYPE",
       "UDF 'SQ' SIGNATURE contains unknown type 'WAT'."},
      {{"x"},
       {{"INT", "INT"}},
       {{"duckdb", "x"}, {"DuckDB", "x + 1"}},
       "UDF-DUPLICATE-DIALECT",
       "UDF 'SQ' declares more than one implementation for dialect DUCKDB."},
      {{"x"},
       {{"INT", "INT"}},
       {{"trino", "  \n "}},
       "UDF-EMPTY-EXPRESSION",
       "UDF 'SQ' requires a non-empty SQL expression for dialect TRINO."},
      {{"x"},
       {{"INT", "INT"}},
       {{"duckdb", "SELECT x"}},
       "UDF-EXPRESSION-NOT-SCALAR",
       "UDF 'SQ' only accepts a scalar SQL expression for dialect DUCKDB; statements, subqueries, "
       "and table "
       "references are not supported."},
      {{"x"},
       {{"INT", "INT"}},
       {{"duckdb", "x + (SELECT 1)"}},
       "UDF-EXPRESSION-NOT-SCALAR",
       "UDF 'SQ' only accepts a scalar SQL expression for dialect DUCKDB; statements, subqueries, "
       "and table "
       "references are not supported."},
      {{"x"},
       {{"INT", "INT"}},
       {{"duckdb", "x + y"}},
       "UDF-UNKNOWN-COLUMN",
       "UDF \"SQ\" SQL expression for dialect DUCKDB references column y that is not declared "
       "parameters (X)."},
  };
  for (const Case& c : cases) {
    FunctionRegistry r;
    // SQ exists beforehand, so a refused definition that had already replaced or removed the entry
    // would show up in the pointer comparison.
    r.add_function("SQ", fn("SQ"));
    auto before = r.get_function("SQ");
    EXPECT_ERROR(r.add_function_from_udf_definition("SQ", c.params, c.signatures, c.impls),
                 "UserException", c.code, c.message);
    EXPECT_EQ(r.get_function("SQ"), before);  // a refused definition changes nothing
  }
  FunctionRegistry r;
  EXPECT_ERROR_CODE(
      r.add_function_from_udf_definition("P", {"x"}, {{"INT", "INT"}}, {{"duckdb", "x +"}}),
      "UserException", "UDF-EXPRESSION-PARSE-ERROR");
  EXPECT_FALSE(r.is_registered("P"));
  // The exception is caught by hand to read its extensions, which go beyond the class, code and
  // message checked elsewhere. FAIL() stops the test from passing if nothing is thrown.
  try {
    r.add_function_from_udf_definition("P", {}, {}, {{"duckdb", "1"}});
    FAIL();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.extensions().as_dict().at(Value("feature_name")), Value("P"));
    EXPECT_EQ(e.extensions().as_dict().at(Value("feature_label")), Value("UDF P"));
  }
}

TEST(Udf, FromParserGroups) {
  // Groups name their parts by id, and this map leads each id to its expression. A type may be a
  // type literal or plain text: t3 is the string "double" and still yields DOUBLE.
  std::map<std::string, ExprPtr, std::less<>> ids = {
      {"p1", LiteralExpr(make_scalar("VARCHAR"), Value("val"))},
      {"t1", TypeLiteralExpr(make_scalar("BIGINT"))},
      {"t2", TypeLiteralExpr(make_array(make_scalar("VARCHAR")))},
      {"t3", LiteralExpr(make_scalar("VARCHAR"), Value("double"))},
      {"d1", LiteralExpr(make_scalar("VARCHAR"), Value("duckdb"))},
      {"s1", LiteralExpr(make_scalar("VARCHAR"), Value("len(VAL)"))},
      {"s2", LiteralExpr(make_scalar("VARCHAR"), Value("VAL"))},
  };
  using Group = FunctionRegistry::UdfParamGroup;
  // Builds a flat group. The signatures need one list per signature, so they use the second member
  // of Group instead.
  auto group = [](std::vector<std::string> ids_) { return Group{std::move(ids_), std::nullopt}; };
  FunctionRegistry r;
  // The groups are read by position: parameter names, signatures, dialects, then bodies. The body
  // says VAL while the parameter is declared as "val", and both meet in upper case.
  r.add_function_from_udf_antlr_params(
      "LEN_OF",
      {group({"p1"}),
       Group{std::nullopt, std::vector<std::vector<std::string>>{{"t2", "t1"}, {"t3", "t3"}}},
       group({"d1"}), group({"s1"})},
      ids);
  FunctionConfigPtr c = r.get_function("LEN_OF");
  EXPECT_EQ(c->positions, std::vector<std::string>{"VAL"});
  ASSERT_EQ(c->signatures.size(), 2u);
  EXPECT_EQ(c->signatures[0].first,
            (SignatureKey{shared::DataTypeEnum::ARRAYVARCHAR, shared::DataTypeEnum::BIGINT}));
  EXPECT_EQ(c->signatures[1].first,
            (SignatureKey{shared::DataTypeEnum::DOUBLE, shared::DataTypeEnum::DOUBLE}));

  // The number of groups is checked before their content, so three empty groups report the count
  // and not missing parameters.
  EXPECT_ERROR(r.add_function_from_udf_antlr_params("U", {group({}), group({}), group({})}, ids),
               "UserException", "UDF-PARAM-COUNT",
               "UDF 'U' definition requires param_names, signatures, impl_dialects, and impl_sqls; "
               "got 3 parameter "
               "group(s).");
  EXPECT_ERROR(
      r.add_function_from_udf_antlr_params(
          "U",
          {group({"p1"}), Group{std::nullopt, std::vector<std::vector<std::string>>{{"t1", "zz"}}},
           group({"d1"}), group({"s2"})},
          ids),
      "UserException", "UDF-PARAM-UNRESOLVED",
      "UDF 'U' definition references unknown parameter id 'zz'.");
  // Empty groups reach the definition checks.
  EXPECT_ERROR_CODE(
      r.add_function_from_udf_antlr_params("U", {Group{}, Group{}, Group{}, Group{}}, ids),
      "UserException", "UDF-NO-PARAMETERS");
  // Unequal dialects and bodies: an internal error in this form.
  EXPECT_ERROR_CODE(
      r.add_function_from_udf_antlr_params(
          "U",
          {group({"p1"}), Group{std::nullopt, std::vector<std::vector<std::string>>{{"t1", "t1"}}},
           group({"d1", "d1"}), group({"s2"})},
          ids),
      "ApplicationException", "UDF-IMPLEMENTATION-PAIRING");
  // Each refusal above used the name U, and none of them may leave a partial entry behind.
  EXPECT_FALSE(r.is_registered("U"));
}

// --- the catalogue -------------------------------------------------------------------

int alpha_runs = 0;
// Counts its runs so that a test can tell a repeated load from a reused one. What it registers
// goes into the catalogue whose initialize() is running.
void load_alpha() {
  ++alpha_runs;
  FunctionConfig c;
  c.name = "ALPHA";
  c.aliases = std::vector<std::string>{"A1"};
  c.templates = {{LanguageEnum::SQL, std::string("ALPHA({{ x }})")}};
  register_function(std::move(c));
  register_operator(OperatorConfig{.name = "~"});
}
// Harmless when loaded alone: the clash arises only once load_alpha has recorded A1, since aliases
// are compared in upper case.
void load_beta() {
  FunctionConfig c;
  c.name = "BETA";
  c.aliases = std::vector<std::string>{"a1"};  // conflicts with ALPHA's alias
  register_function(std::move(c));
}
void load_broken() { throw shared::ApplicationException("CHAPTER-BROKEN", "chapter exploded"); }
void load_gamma() {
  FunctionConfig c;
  c.name = "GAMMA";
  register_function(std::move(c));
}

TEST(Catalogue, LoadsOnceAndCounts) {
  // Another test also runs load_alpha, so the shared counter is reset to keep the expected 1
  // independent of test order.
  alpha_runs = 0;
  // A module without loaders is accepted and does not disturb the modules around it.
  Catalogue catalogue({{"m.alpha", {&load_alpha}}, {"m.empty", {}}, {"m.gamma", {&load_gamma}}});
  EXPECT_FALSE(catalogue.is_ready());
  RegistryStats stats = catalogue.initialize();
  EXPECT_EQ(stats, (RegistryStats{2, 2}));
  // The second call returns the stored result without running the loaders, which the counter
  // confirms on the next line.
  EXPECT_EQ(catalogue.initialize(), stats);
  EXPECT_EQ(alpha_runs, 1);
  FunctionRegistry& r = catalogue.registry();
  EXPECT_EQ(names(r.query().to_list()), (std::vector<std::string>{"ALPHA", "GAMMA"}));
  EXPECT_EQ(r.get_canonical_function_name("a1"), "ALPHA");
  EXPECT_TRUE(r.operator_map().contains("~"));
  EXPECT_TRUE(std::holds_alternative<shared::TemplateCompiled>(
      *r.get_function("ALPHA")->templates.find(LanguageEnum::SQL)));
  // The catalogue is closed once ready.
  EXPECT_ERROR_CODE(catalogue.register_function(FunctionConfig{.name = "LATE"}),
                    "ApplicationException", "FUNCTION-REGISTRY-CLOSED");
}

TEST(Catalogue, AFailedLoadIsReportedAndStays) {
  shared::LogCapture capture;
  // The failing module comes first, so the loader of m.gamma runs only if the load goes on after a
  // failure.
  Catalogue catalogue({{"m.broken", {&load_broken}}, {"m.gamma", {&load_gamma}}});
  // The count covers failed modules only, hence 1 although two were listed. Each entry gives the
  // error as code and message, and the traceback text adds the exception class in front.
  const std::string message =
      "Failed to load 1 function modules: [{'module': 'm.broken', 'error': 'CHAPTER-BROKEN: "
      "chapter exploded', "
      "'traceback': 'ApplicationException: CHAPTER-BROKEN: chapter exploded'}]";
  EXPECT_ERROR(catalogue.initialize(), "ApplicationException", "ERROR-LOADING-FUNCTIONS", message);
  auto events = capture.find("Error loading module m.broken");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*shared::log_field(events[0], "error"), "CHAPTER-BROKEN: chapter exploded");
  // Every module was attempted; the failure is raised again, never served as a load.
  EXPECT_ERROR(catalogue.initialize(), "ApplicationException", "ERROR-LOADING-FUNCTIONS", message);
  EXPECT_ERROR(catalogue.registry(), "ApplicationException", "ERROR-LOADING-FUNCTIONS", message);
  EXPECT_FALSE(catalogue.is_ready());
}

TEST(Catalogue, AliasConflictsBetweenChaptersFailTheLoad) {
  Catalogue catalogue({{"m.alpha", {&load_alpha}}, {"m.beta", {&load_beta}}});
  // The error is captured as an object because only part of its message is compared. The conflict
  // raised inside the second loader does not surface under its own code: the load error wraps it,
  // and the original code appears only in the text.
  auto caught = testing::catch_error([&] { catalogue.initialize(); });
  ASSERT_TRUE(caught.has_value());
  EXPECT_EQ(caught->code, "ERROR-LOADING-FUNCTIONS");
  EXPECT_NE(caught->message.find(
                "ALIAS-CONFLICT: Alias conflict: alias 'a1' is already mapped to function 'ALPHA' "
                "but trying to map it to 'BETA'"),
            std::string::npos);
}

TEST(Catalogue, BuiltInModuleList) {
  auto modules = function_modules();
  // The size and four positions pin the order of the list. A module inserted before index 13, for
  // example, moves like_quantified to 14, and the expectations here have to move with it.
  ASSERT_EQ(modules.size(), 30u);
  EXPECT_EQ(modules[0], "lumora._engine.components.translator.functions.business.activity");
  EXPECT_EQ(modules[13], "lumora._engine.components.translator.functions.sql.like_quantified");
  EXPECT_EQ(modules[20], "lumora._engine.components.translator.functions.sql.make_from_row");
  EXPECT_EQ(modules[29], "lumora._engine.components.translator.functions.sql.window");
}

}  // namespace
}  // namespace lumora::datamodel
