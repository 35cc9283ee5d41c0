// The parser's result model: kind queries over collections of actions, the shared action
// dictionaries, indexing and the construction from dictionaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "pycompat/errors.hpp"

namespace lumora::parser {
namespace {

using pycompat::Value;

// Without properties the key is left out altogether instead of being stored as None, which lets
// the tests cover records that have no such key.
Value action(std::string_view kind, Value properties = {}) {
  Value data = Value::dict({{Value("action_type"), Value(kind)}});
  if (!properties.is_none()) data.as_dict().set(Value("properties"), properties);
  return data;
}

// The mode is stored as given, so the same helper makes temporary and permanent creates.
Value temporary(std::string_view mode) {
  return action("CREATE_FEATURES", Value::dict({{Value("mode_temporary"), Value(mode)}}));
}

// Passes neither debug logs nor comment attachments. The values are handles, so the collection
// refers to the caller's own dictionaries.
AntlrActions of(std::vector<Value> actions) { return AntlrActions::from_dict_list(actions); }

TEST(ParserActions, MultiStatementAndTransactions) {
  struct Case {
    const char* name;
    std::vector<Value> actions;
    bool multistatement;
    bool transaction;
  };
  // The rows fix the rules. Selects and explains do not make a multistatement however many there
  // are. A create beside a select does, unless its mode is TEMPORARY; a missing mode counts as not
  // temporary. A USE beside a create does not, but adding a select to the pair does. Transaction
  // boundaries need both a start and a commit, in either order, so a start alone gives false for
  // both queries.
  const std::vector<Case> cases = {
      {"empty", {}, false, false},
      {"select and explain", {action("SELECT_FEATURES"), action("EXPLAIN")}, false, false},
      {"two selects", {action("SELECT_FEATURES"), action("SELECT_FEATURES")}, false, false},
      {"select and temporary create",
       {action("SELECT_FEATURES"), temporary("TEMPORARY")},
       false,
       false},
      {"select and other create", {action("SELECT_FEATURES"), temporary("PERMANENT")}, true, false},
      {"select and plain create",
       {action("SELECT_FEATURES"), action("CREATE_FEATURES")},
       true,
       false},
      {"use and create", {action("USE_GLOBAL_PROPERTIES"), action("CREATE_FEATURE")}, false, false},
      {"use, create and select",
       {action("USE_GLOBAL_PROPERTIES"), action("CREATE_FEATURE"), action("SELECT_FEATURES")},
       true,
       false},
      {"transaction",
       {action("START_TRANSACTION"), action("SELECT_FEATURES"), action("COMMIT_TRANSACTION")},
       true,
       true},
      {"commit before start",
       {action("COMMIT_TRANSACTION"), action("START_TRANSACTION")},
       true,
       true},
      {"start alone", {action("START_TRANSACTION")}, false, false},
      {"drop alone", {action("DROP_FEATURES")}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AntlrActions actions = of(c.actions);
    EXPECT_EQ(actions.is_multistatement(), c.multistatement);
    EXPECT_EQ(actions.has_transaction_boundaries(), c.transaction);
  }
}

TEST(ParserActions, KindQueries) {
  // Built from an empty list, which is a valid collection of size 0. It differs from a
  // default-constructed one, whose size throws, as the last test shows.
  const AntlrActions empty = of({});
  EXPECT_EQ(empty.size(), 0u);
  // With no actions each kind query answers false, not true for want of a counterexample.
  EXPECT_FALSE(empty.is_explain_only() || empty.is_format_only() || empty.is_prepared_statement() ||
               empty.is_explain_parsing_only() || empty.includes_any({}));
  EXPECT_EQ(empty.where_type(shared::OmrelActionType::EXPLAIN).size(), 0u);

  // The handle is kept so that the record can be changed after the collection is built.
  Value explain = action("EXPLAIN");
  AntlrActions actions =
      AntlrActions::from_dict_list(std::vector<Value>{action("SELECT_FEATURES"), explain},
                                   std::string("trace"), Value::dict({{Value("a"), Value(1)}}));
  // The query holds although a select stands beside the explain.
  EXPECT_TRUE(actions.is_explain_only());
  EXPECT_FALSE(actions.is_format_only());
  // One match is enough: there is no FORMAT here, but there is a select.
  EXPECT_TRUE(actions.includes_any(
      {shared::OmrelActionType::FORMAT, shared::OmrelActionType::SELECT_FEATURES}));
  EXPECT_FALSE(actions.is_explain_parsing_only());
  // The change is made through the outside handle, and the collection's answer turns from false to
  // true. So the record is shared, and the query reads it anew on each call.
  explain.as_dict().set(Value("output"), Value::list({Value("SQL"), Value("PARSING")}));
  EXPECT_TRUE(actions.is_explain_parsing_only());

  // where_type shares the records and carries neither logs nor attachments.
  AntlrActions explains = actions.where_type(shared::OmrelActionType::EXPLAIN);
  ASSERT_EQ(explains.size(), 1u);
  EXPECT_FALSE(explains.debug_logs.has_value());
  EXPECT_TRUE(explains.comment_attachments.is_none());
  // Compares identity, not content: an equal copy of the dictionary would fail here.
  EXPECT_TRUE(explains[0].data.is(explain));

  // A predicate filter is lazy and keeps the order.
  int calls = 0;
  auto selects = actions.filter([&](const AntlrAction& a) {
    ++calls;
    return a.get_action_type() == shared::OmrelActionType::SELECT_FEATURES;
  });
  // Nothing has been examined yet. The predicate runs only when the view is walked, as the
  // distance call below does.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(std::ranges::distance(selects), 1);
}

// Every statement kind is read back from its name, whichever slot of the kinds' table it
// takes; a name that no kind has, or one that differs only in case, is refused.
TEST(ParserActions, EveryKindReadsBackFromItsName) {
  // The kinds come from the enum itself, so a newly added one is covered without a change here.
  for (const shared::OmrelActionType kind : shared::enum_members<shared::OmrelActionType>()) {
    const AntlrAction read = AntlrAction::from_dict(action(shared::enum_name(kind)));
    EXPECT_EQ(read.get_action_type(), kind) << shared::enum_name(kind);
  }
  // The last name has a trailing space, so names are not trimmed before the lookup.
  for (const char* name : {"SELECT", "select_features", "", "SELECT_FEATURES "}) {
    EXPECT_THROW(AntlrAction::from_dict(action(name)).get_action_type(), pycompat::TypeError)
        << name;
  }
}

TEST(ParserActions, SharedDictionariesAndIndexing) {
  Value first = action("SELECT_FEATURES");
  Value last = action("FORMAT");
  AntlrActions actions = of({first, last});
  // Writes 2 through the collection, then 3 through a separate record made from the same
  // dictionary. Reading 3 from the exported list shows that all of them refer to one dictionary.
  actions[0].data.as_dict().set(Value("query_num"), Value(2));
  AntlrAction record = AntlrAction::from_dict(first);
  record.set("query_num", Value(3));
  EXPECT_EQ(actions.to_dict_list().as_list()[0].as_dict().at(Value("query_num")), Value(3));
  // Negative indexes count from the end. With two actions the valid range is -2 to 1, so 2 and -3
  // are the first values outside it on either side.
  EXPECT_TRUE(actions[-1].data.is(last));
  EXPECT_THROW(actions[2], pycompat::IndexError);
  EXPECT_THROW(actions[-3], pycompat::IndexError);
  EXPECT_EQ(record.get("missing", Value("x")), Value("x"));
  EXPECT_FALSE(record.has_property("mode_temporary"));
  // The default is returned although the record has no properties key at all.
  EXPECT_EQ(record.get_property("mode_temporary", Value(0)), Value(0));
}

TEST(ParserActions, KindsMustBeMembers) {
  // The argument must be a list and its elements dictionaries. A bare string or number is refused
  // while the collection is being built.
  EXPECT_THROW(AntlrActions::from_dict_list(Value::list({Value("SELECT")})), pycompat::TypeError);
  EXPECT_THROW(AntlrActions::from_dict_list(Value(1)), pycompat::TypeError);
  // A dictionary without a kind is accepted at construction. The error comes only when a query
  // needs the kind, so building a collection does not prove its records valid.
  const AntlrActions bad = of({Value::dict(), action("SELECT_FEATURES")});
  EXPECT_THROW(bad.is_multistatement(), pycompat::TypeError);
  // An unknown kind raises instead of counting as no match, so a misspelt name cannot pass for a
  // plain false.
  EXPECT_THROW(of({action("SELECT")}).any_of_type(shared::OmrelActionType::SELECT_FEATURES),
               pycompat::TypeError);
  // A record that is not a temporary create is answered without reading its properties.
  EXPECT_FALSE(AntlrAction::from_dict(action("SELECT_FEATURES", Value(5))).is_temporary_create());
  // A collection whose actions were never set fails like a missing attribute.
  EXPECT_THROW(AntlrActions{}.size(), pycompat::AttributeError);
}

}  // namespace
}  // namespace lumora::parser
