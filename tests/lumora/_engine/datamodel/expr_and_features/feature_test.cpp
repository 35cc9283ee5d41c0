// Features: construction and its refusals, copies, the dictionary form.

#include <gtest/gtest.h>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/test_support.hpp"

namespace lumora::datamodel {
namespace {

using pycompat::Value;

// Builds features, copies them in several ways and turns them into dictionaries and back, checking
// what each copy shares with its source. Several tests start from this sample, whose parameters,
// dependency, metadata and properties are filled so that a lost or wrongly shared part shows up.
// Dictionaries in a feature's fields are read with as_dict() and written through mut(), and it is
// the call to mut() that separates a deep copy from its source. Plain and shallow copies keep
// sharing their dictionaries after a write. The remaining tests cover refused definitions, the
// order of the dictionary form and new identifiers.
Feature sample_feature() {
  Feature unnamed = create_feature_or_raise(
      {.name = "UNNAMED_1",
       .function = "ADD",
       .params = {{"x", Expression::Identifier("a")}, {"y", Expression::LiteralBigint(1)}}});
  UnnamedDependencies deps;
  // The map holds a pointer to the feature, so copying the map alone would leave both sides with
  // the same dependency object. The deep copy test changes the function through this pointer to
  // check that.
  deps.set("UNNAMED_1", std::make_shared<Feature>(unnamed));
  // The id is passed in upper case and the clause as text; creation turns them into lower case and
  // an enum value, which the creation test reads back.
  Feature f = create_feature_or_raise(
      {.name = "LOCAL.total",
       .function = "MUL",
       .params = {{"x", Expression::Identifier("UNNAMED_1")}, {"y", Expression::LiteralBigint(2)}},
       .properties = Value::dict({{"mode_temporary", true}}),
       .meta = Value::dict({{"position_info", Value::list({1, 7, 1, 20})}}),
       .id = "8F1C2D3E-4A5B-4C6D-8E7F-0123456789AB",
       .unnamed_dependencies = deps,
       .stylistic_form = shared::StylisticFormEnum::OPERATOR,
       .declaration_order = 3,
       .query_clause = "SELECT"});
  f.feature_type = make_scalar("BIGINT");
  // The numbers are distances: the feature reads UNNAMED_1 directly, at depth 1, and reaches "a"
  // through it, at depth 2.
  f.dependencies = DependencyDepths{{"UNNAMED_1", 1}, {"a", 2}};
  f.restrictions = {"DUCKDB"};
  return f;
}

TEST(Feature, CreationKeepsFieldsAndParameterOrder) {
  Feature f = sample_feature();
  EXPECT_EQ(f.name, "LOCAL.total");
  EXPECT_EQ(f.function, "MUL");
  // Parameters keep the order they were given in, so the keys are compared as a sequence and not
  // as a set.
  EXPECT_EQ(f.params.keys(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(f.id, "8f1c2d3e-4a5b-4c6d-8e7f-0123456789ab");
  EXPECT_EQ(f.query_clause, shared::QueryClauseEnum::SELECT);
  // The sample gives no status, so this is the default.
  EXPECT_EQ(f.status, shared::FeatureStatusEnum::DEV);
  // Without a type the feature is not inferred yet.
  Feature bare = create_feature_or_raise({.name = "f", .function = "INPUT"});
  EXPECT_TRUE(bare.feature_type->is_unknown());
  // Metadata defaults to an empty dictionary but properties to None, so code must test properties
  // before reading them as a dictionary.
  EXPECT_TRUE(bare.meta.is_dict());
  EXPECT_TRUE(bare.properties.is_none());
  // Emptiness depends on the function, not on missing parameters: this feature has none and is
  // still not empty, while one with the function EMPTY is.
  EXPECT_FALSE(bare.is_empty());
  EXPECT_TRUE(create_feature_or_raise({.name = "e", .function = "EMPTY"}).is_empty());
}

TEST(Feature, CreationRefusesInvalidDefinitions) {
  // The arguments are held by value and moved into the call below, so each case can be used for
  // one creation.
  struct Case {
    const char* label;
    FeatureArgs args;
    const char* code;
  };
  std::vector<Case> cases;
  cases.push_back({"no name", {.function = "F"}, "FEATURE-NAME-REQUIRED"});
  cases.push_back({"empty name", {.name = "", .function = "F"}, "FEATURE-NAME-REQUIRED"});
  cases.push_back({"no function", {.name = "f"}, "FEATURE-FUNCTION-REQUIRED"});
  // A null expression and an empty parameter name share one error code. A parameter without a
  // value has to hold an empty expression instead.
  cases.push_back({"null param",
                   {.name = "f", .function = "F", .params = {{"x", nullptr}}},
                   "FEATURE-PARAM-INVALID"});
  cases.push_back({"empty param name",
                   {.name = "f", .function = "F", .params = {{"", Expression::Empty()}}},
                   "FEATURE-PARAM-INVALID"});
  cases.push_back(
      {"bad id", {.name = "f", .function = "F", .id = "not-a-uuid"}, "FEATURE-ID-INVALID"});
  cases.push_back({"bad clause",
                   {.name = "f", .function = "F", .query_clause = "GROUP"},
                   "FEATURE-QUERY-CLAUSE-INVALID"});
  // An integer stands for any value that is not a dictionary; it is refused at creation, before
  // code that reads the metadata by key could meet it.
  cases.push_back({"meta not a map",
                   {.name = "f", .function = "F", .meta = Value(3)},
                   "FEATURE-FIELD-INVALID"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_ERROR_CODE(create_feature_or_raise(std::move(c.args)), "ApplicationException", c.code);
  }
  // The full message is checked here: a name that was not given is printed as Python's None.
  EXPECT_ERROR(create_feature_or_raise({.function = "F"}), "ApplicationException",
               "FEATURE-NAME-REQUIRED", "name = None must be a non-empty text.");
}

TEST(Feature, DeepCopySharesNothingMutable) {
  Feature f = sample_feature();
  Feature copy = f.deep_copy();
  // Equality goes by content, so the copy equals its source until the edits below.
  EXPECT_TRUE(copy == f);
  copy.meta.mut().as_dict().set(Value("position_info"), Value());
  copy.properties.mut().as_dict().set(Value("mode_temporary"), false);
  // Writes through the pointer in the copy's map. The source keeps "ADD" only because the deep
  // copy made a dependency object of its own.
  copy.unnamed_dependencies.find("UNNAMED_1")->get()->function = "SUB";
  // Expressions are immutable, so retyping puts a new expression in the copy's parameter. The
  // source still holds the old one, typed BIGINT.
  copy.set_param_type("y", make_scalar("INT"));
  EXPECT_EQ(f.meta.as_dict().find("position_info")->repr(), "[1, 7, 1, 20]");
  EXPECT_EQ(f.properties.get().repr(), "{'mode_temporary': True}");
  EXPECT_EQ(f.unnamed_dependencies.find("UNNAMED_1")->get()->function, "ADD");
  EXPECT_TRUE(f.param("y")->get_type()->is_bigint());
  EXPECT_TRUE(copy.param("y")->get_type()->is_int());
  EXPECT_FALSE(copy == f);

  // Feature literals among the parameters are copied too; plain expressions are shared.
  Feature holder =
      create_feature_or_raise({.name = "h",
                               .function = "VARIANT",
                               .params = {{"v", Expression::LiteralFeature(sample_feature())},
                                          {"n", Expression::LiteralBigint(1)}}});
  Feature holder_copy = holder.deep_copy();
  EXPECT_TRUE(holder_copy == holder);
  // The two literals hold different feature objects, although the line above finds the holders
  // equal by content.
  EXPECT_NE(holder_copy.param("v")->get_value_feature(), holder.param("v")->get_value_feature());
  // The same pointer on both sides: an immutable expression without a feature inside needs no
  // copy.
  EXPECT_EQ(holder_copy.param("n"), holder.param("n"));
  // This is a plain copy of the feature inside the copied literal, so it shares that feature's
  // metadata. The write below therefore reaches the copied holder, and the check shows that it
  // stops short of the original.
  Feature inner_copy = *holder_copy.param("v")->get_value_feature();
  inner_copy.meta.mut().as_dict().set(Value("changed"), true);
  EXPECT_FALSE(holder.param("v")->get_value_feature()->meta.as_dict().contains(Value("changed")));

  // The shallow copy shares the dictionaries, as the parser-output pass relies on.
  Feature shallow = _shallow_copy_feature(f);
  shallow.meta.mut().as_dict().set(Value("seen"), true);
  EXPECT_TRUE(f.meta.as_dict().contains(Value("seen")));
  // Retyping does not add a parameter; an unknown name is an error.
  EXPECT_ERROR_CODE(f.set_param_type("absent", make_scalar("INT")), "ApplicationException",
                    "PARAM-NOT-FOUND");
}

// A deep copy shares the metadata and statement properties until one side writes; the
// writer, whichever side it is, gets its own dictionary, and plain copies keep sharing
// with the feature they were made from.
TEST(Feature, DeepCopiesShareDictionariesUntilAWrite) {
  Feature f = sample_feature();
  Feature copy = f.deep_copy();
  // Equal addresses show that the deep copy has not duplicated the dictionary yet.
  EXPECT_EQ(&copy.meta.as_dict(), &f.meta.as_dict());
  EXPECT_EQ(&copy.properties.as_dict(), &f.properties.as_dict());

  // Here the source writes first. It moves to a dictionary of its own and the copy keeps the
  // earlier content, so holding a deep copy is enough to preserve the old state.
  f.meta.mut().as_dict().set(Value("position_info"), Value());
  f.properties.mut().as_dict().set(Value("added"), true);
  EXPECT_EQ(copy.meta.as_dict().find("position_info")->repr(), "[1, 7, 1, 20]");
  EXPECT_EQ(copy.properties.get().repr(), "{'mode_temporary': True}");
  EXPECT_TRUE(f.meta.as_dict().find("position_info")->is_none());

  // The plain copy joins the dictionary that the deep copy holds, so the write below shows in
  // both. The original feature left that dictionary with its own write above and does not see it.
  Feature plain = copy;
  plain.properties.mut().as_dict().set(Value("seen"), true);
  EXPECT_TRUE(copy.properties.as_dict().contains(Value("seen")));
  EXPECT_FALSE(f.properties.as_dict().contains(Value("seen")));

  // What the dictionary form hands out is the caller's own.
  Value dict = feature_to_dict(copy);
  // These writes go straight into the returned value without mut(), so they would change the
  // feature if the dictionary form handed out the field's own dictionary.
  dict.as_dict().find("meta")->as_dict().set(Value("position_info"), Value(0));
  dict.as_dict().find("properties")->as_dict().set(Value("mode_temporary"), false);
  EXPECT_EQ(copy.meta.as_dict().find("position_info")->repr(), "[1, 7, 1, 20]");
  EXPECT_TRUE(copy.properties.as_dict().find("mode_temporary")->truthy());
}

// A field holds its dictionary itself until a plain copy is made: from then on a write
// through any of the plain copies, the first one among them, is seen by all of them, and by
// no deep copy.
TEST(Feature, PlainCopiesShareWritesThroughEverySide) {
  Feature f = sample_feature();
  Feature plain = f;
  // The write goes through the source after the plain copy was made, and the copy sees it: neither
  // side counts as the owner.
  f.meta.mut().as_dict().set(Value("seen"), true);
  EXPECT_TRUE(plain.meta.as_dict().contains(Value("seen")));
  // Taken after "seen" was written and before "again", so it holds the first key but must not gain
  // the second.
  Feature deep = f.deep_copy();
  Feature assigned = sample_feature();
  // Assignment drops the dictionary this feature had and joins the one of the right side. The next
  // write therefore reaches f as well, although f was not part of the assignment.
  assigned = plain;
  assigned.meta.mut().as_dict().set(Value("again"), true);
  EXPECT_TRUE(f.meta.as_dict().contains(Value("again")));
  EXPECT_TRUE(plain.meta.as_dict().contains(Value("again")));
  EXPECT_FALSE(deep.meta.as_dict().contains(Value("again")));

  // A field that holds nothing shares nothing: a copy's first dictionary is its own.
  Feature bare = create_feature_or_raise({.name = "b", .function = "F"});
  Feature bare_copy = bare;
  // The source had no properties when it was copied, so there was no dictionary to share, and this
  // assignment stays with the copy.
  bare_copy.properties = Value::dict();
  bare_copy.properties.mut().as_dict().set(Value("own"), true);
  EXPECT_TRUE(bare.properties.is_none());
}

// Features made without metadata or computed properties, by either maker or by default,
// start with the one shared empty dictionary: a write into one of them is its own, and
// neither the other features nor a feature made later see it; a plain copy made before the
// write still sees it, as with any dictionary.
TEST(Feature, EmptyDictionariesSharedByNewFeaturesStayEmptyAfterAWrite) {
  Feature a = create_feature_or_raise({.name = "a", .function = "F"});
  Feature b = create_feature_or_raise({.name = "b", .function = "F"});
  Feature by_default;
  // Confirms that both features start with the same dictionary object. Without that, the checks
  // after the write would prove nothing about sharing.
  ASSERT_EQ(&a.meta.as_dict(), &b.meta.as_dict());
  ASSERT_EQ(&a.computed_properties.as_dict(), &by_default.computed_properties.as_dict());
  Feature plain = a;
  a.meta.mut().as_dict().set(Value("seen"), true);
  a.computed_properties.mut().as_dict().set(Value("keyset_resolution"), Value(1));
  // Made after the write, so it would show the new keys if the write had gone into the common
  // empty dictionary.
  Feature later = create_feature_or_raise({.name = "c", .function = "F"});
  for (const Feature* f : {&b, &by_default, &later}) {
    EXPECT_TRUE(f->meta.as_dict().empty()) << f->name;
    EXPECT_TRUE(f->computed_properties.as_dict().empty()) << f->name;
  }
  EXPECT_TRUE(plain.meta.as_dict().contains(Value("seen")));
  EXPECT_TRUE(plain.computed_properties.as_dict().contains(Value("keyset_resolution")));
  // The source still holds the common empty dictionary, so a write through its deep copy must
  // leave both the source and newly made features empty.
  Feature deep = b.deep_copy();
  deep.computed_properties.mut().as_dict().set(Value("config_as_json"), Value("{}"));
  EXPECT_TRUE(b.computed_properties.as_dict().empty());
  EXPECT_TRUE(Feature().computed_properties.as_dict().empty());
}

TEST(Feature, DictionaryFormListsEveryFieldInDeclarationOrder) {
  Feature f = create_feature_or_raise({.name = "LOCAL.n",
                                       .function = "VALUE",
                                       .params = {{"value", Expression::LiteralBigint(5)}}});
  // Fields that were not set are written too, as None, {} or [], and an uninferred type as
  // 'UNKNOWN'. Adding or moving a field changes this text.
  EXPECT_EQ(feature_to_dict(f).repr(),
            "{'id': None, 'name': 'LOCAL.n', 'function': 'VALUE', 'feature_type': 'UNKNOWN', "
            "'params': {'value': {'kind': 'LITERAL', 'type': 'BIGINT', 'value': 5}}, 'meta': {}, "
            "'status': 'DEV', 'description': None, 'unnamed_dependencies': {}, 'dependencies': "
            "None, 'dependencies_full': None, 'signature': None, 'restrictions': [], "
            "'computed_properties': {}, 'formula': None, 'properties': None, 'literal_status': "
            "None, 'query_clause': None, 'declaration_order': None, 'stylistic_form': None, "
            "'stylistic_details': None, 'chaining_operator': None}");
  std::vector<std::string> keys;
  Value dict = feature_to_dict(f);
  for (const auto& e : dict.as_dict()) keys.emplace_back(e.key.as_str());
  // The keys must match the field list in order as well as in content, so the list and the code
  // that writes the dictionary have to change together.
  EXPECT_EQ(keys, std::vector<std::string>(Feature::model_fields().begin(),
                                           Feature::model_fields().end()));
}

TEST(Feature, DictionaryFormReadsBackToAnEqualFeature) {
  Feature f = sample_feature();
  // The sample leaves these fields unset; filling them makes the round trip carry an enum, a text
  // and a computed property too.
  f.literal_status = shared::LiteralStatusEnum::NOT_LITERAL;
  f.signature = "MUL.BIGINT.BIGINT.BIGINT";
  f.computed_properties.mut().as_dict().set(Value("keyset_resolution"), "direct");
  Value dict = feature_to_dict(f);
  Feature back = create_feature_or_raise_from_dict(dict);
  EXPECT_TRUE(back == f) << dict.repr();
  // Comparing the texts also covers details that equality may skip, such as the stylistic details
  // of expressions.
  EXPECT_EQ(feature_to_dict(back).repr(), dict.repr());

  // An unknown key is refused and not ignored, so a misspelt field cannot be dropped silently. A
  // known key with an unknown value gets the same code below.
  EXPECT_ERROR_CODE(create_feature_or_raise_from_dict(
                        Value::dict({{"name", "f"}, {"function", "F"}, {"colour", 1}})),
                    "ApplicationException", "FEATURE-FIELD-INVALID");
  EXPECT_ERROR_CODE(create_feature_or_raise_from_dict(
                        Value::dict({{"name", "f"}, {"function", "F"}, {"status", "LIVE"}})),
                    "ApplicationException", "FEATURE-FIELD-INVALID");
  EXPECT_ERROR(create_feature_or_raise_from_dict(
                   Value::dict({{"name", "f"}, {"function", "F"}, {"unnamed_dependencies", 1}})),
               "ApplicationException", "UNNAMED-DEPENDENCIES-MUST-BE-A-DICTIONARY",
               "Unnamed dependencies must be a dictionary, got <class 'int'>");
}

TEST(Feature, NewIdentifiersAreDistinctVersion4Uuids) {
  std::string a = new_feature_id();
  std::string b = new_feature_id();
  EXPECT_NE(a, b);
  EXPECT_TRUE(is_uuid_text(a));
  // Position 14 opens the third group, after 8 + 1 + 4 + 1 characters, and holds the version
  // digit.
  EXPECT_EQ(a[14], '4');
  // Position 19 opens the fourth group. Its top two bits are fixed at 10, which leaves the digits
  // 8, 9, a and b.
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  // The hyphens are required: the same 32 digits without them are refused, as is a last character
  // that is not a hexadecimal digit.
  EXPECT_FALSE(is_uuid_text("8f1c2d3e4a5b4c6d8e7f0123456789ab"));
  EXPECT_FALSE(is_uuid_text("8f1c2d3e-4a5b-4c6d-8e7f-0123456789ag"));
}

}  // namespace
}  // namespace lumora::datamodel
