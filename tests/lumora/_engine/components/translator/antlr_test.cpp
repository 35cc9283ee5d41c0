// Parser output to named parser features: collection with properties and selection flags,
// the FOR-clause check, namespace declarations and absolute names, on real parses. The
// corpus dump lists, for every statement script of the parser's golden corpus, each
// collected parser feature with its absolute name (parser_corpus.hpp).

#include "lumora/_engine/components/translator/translation/antlr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lumora/_engine/components/parser/comment_extraction.hpp"
#include "lumora/_engine/components/parser/kept_parses.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "parser_corpus.hpp"
#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/common/lookup_labels.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace {

namespace t = lumora::translator;
namespace fs = std::filesystem;
using lumora::shared::UserException;
using pycompat::Value;

using lumora::testing::global_properties;

lumora::parser::AntlrActions parse(const std::string& text) {
  return lumora::testing::parse_actions(text);
}

// Reads a key of a feature dictionary without inserting it. A missing key gives a reference to one
// static empty Value, so that callers can chain is_str() or truthy() without testing a pointer,
// and the reference stays valid after the return.
const Value& entry(const Value& f, const char* key) {
  static const Value kNone;
  const Value* v = f.as_dict().find(key);
  return v ? *v : kNone;
}

// feature_used -> feature_absolute_name of the identifiers.
std::map<std::string, std::string> absolute_names(const std::string& text) {
  lumora::parser::AntlrActions actions = parse(text);
  // Collection has to come first: it makes the list of features, into whose dictionaries the next
  // call writes feature_absolute_name.
  Value features =
      t::get_antlr_features_from_antlr_actions(actions.list(), global_properties(actions));
  t::add_absolute_names_to_antlr_features(features);
  std::map<std::string, std::string> out;
  for (const Value& f : features.as_list().items()) {
    const Value& abs = entry(f, "feature_absolute_name");
    // Features without a text there are left out. A name used more than once takes a single entry,
    // the last one, since the map is keyed by the written name.
    if (abs.is_str())
      out[std::string(entry(f, "feature_used").as_str())] = std::string(abs.as_str());
  }
  return out;
}

// Shows which names a namespace reaches. An unaliased USE qualifies the name that is read (Z
// becomes LU.U.Z) but not the one defined (B stays B), an aliased USE acts through its alias, and
// CREATE FEATURES IN qualifies both and turns lu.ns into upper case.
TEST(AntlrFeatures, AbsoluteNamesOfRealStatements) {
  struct Case {
    const char* text;
    std::map<std::string, std::string> expected;
  } cases[] = {
      // An aliased USE reaches the resolver.
      {"USE LU.A AS _X;\nSELECT B := _X.F + 1;", {{"B", "B"}, {"_X.F", "LU.A.F"}}},
      {"USE LU.U;\nSELECT B := Z + 1;", {{"B", "B"}, {"Z", "LU.U.Z"}}},
      {"SELECT B := Z + 1;", {{"B", "B"}, {"Z", "Z"}}},
      // Without a namespace a qualified name keeps its namespace, but not "LOCAL.".
      {"SELECT B := LOCAL.Z + LU.A.F;", {{"B", "B"}, {"LOCAL.Z", "Z"}, {"LU.A.F", "LU.A.F"}}},
      {"CREATE FEATURES IN lu.ns AS SELECT Y := Z + 1;", {{"Y", "LU.NS.Y"}, {"Z", "LU.NS.Z"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(absolute_names(c.text), c.expected) << c.text;

  // Scripts whose resolution must stop with a given error code. In the first, LU.A from USE and
  // LU.B from CREATE FEATURES IN both claim the names written without a namespace.
  const struct {
    const char* text;
    const char* code;
  } refused[] = {
      {"USE LU.A;\nCREATE FEATURES IN LU.B AS SELECT Y := 1;", "MULTIPLE-UNNAMED-NAMESPACES"},
      // An alias nothing declares, and a name defined twice, with no namespace declared.
      {"SELECT B := _X.F + 1;", "ALIAS-NOT-FOUND"},
      {"SELECT B := 1, B := 2;", "DUPLICATE-FEATURE-DEFINITION"},
  };
  for (const auto& c : refused) {
    try {
      // Reaching the next line means nothing was thrown. The script is printed with the failure,
      // as the loop goes on with the other rows.
      absolute_names(c.text);
      ADD_FAILURE() << c.text;
    } catch (const UserException& e) {
      EXPECT_EQ(e.code(), c.code) << c.text;
    }
  }
}

// A dictionary may stand twice in the list, and one whose entries are full moves them when
// its name is added: what is read through its other place must be the moved entries, for a
// name resolved through a namespace and for one that stands for itself.
TEST(AntlrFeatures, AbsoluteNameOfADictionaryListedTwice) {
  struct Case {
    const char* text;
    const char* used;
    const char* absolute;
  };
  for (const Case& c : {Case{"USE LU.A AS _X;\nSELECT B := _X.F + 1;", "_X.F", "LU.A.F"},
                        Case{"SELECT B := F + 1;", "F", "F"}}) {
    SCOPED_TRACE(c.text);
    lumora::parser::AntlrActions actions = parse(c.text);
    Value features =
        t::get_antlr_features_from_antlr_actions(actions.list(), global_properties(actions));
    Value twice = Value::list();
    for (const Value& f : features.as_list().items()) {
      // Appending puts the same dictionary into the new list, not a copy of its entries; that is
      // what lets the second append further down list one dictionary twice.
      twice.as_list().append(f);
      if (entry(f, "feature_used") != Value(c.used)) continue;
      // Extra keys make the dictionary grow after it was first listed, so that adding the absolute
      // name later can force its entries to move.
      for (int i = 0; i < 8; ++i) f.as_dict().set(Value("padding_" + std::to_string(i)), Value(i));
      twice.as_list().append(f);
    }
    t::add_absolute_names_to_antlr_features(twice);
    for (const Value& f : twice.as_list().items()) {
      // Both places of the dictionary pass this filter, so the name is checked through the first
      // as well as through the second.
      if (entry(f, "feature_used") != Value(c.used)) continue;
      EXPECT_EQ(entry(f, "feature_absolute_name"), Value(c.absolute));
    }
  }
}

// The resolution writes each name beside the parser's dictionary, which stays as it was;
// views of features held read-only are refused rather than written through.
TEST(AntlrFeatures, AbsoluteNamesAreHeldBesideTheParserDictionaries) {
  lumora::parser::AntlrActions actions = parse("USE LU.A AS _X;\nSELECT B := _X.F + 1;");
  // The collected features own the entries and the views write into them, so this object has to
  // live as long as the views made from it.
  t::CollectedFeatures features =
      t::collect_parser_features(actions.list(), global_properties(actions));
  std::vector<t::ParserFeature> views = t::view_parser_features(features);
  t::add_absolute_names(views);
  std::map<std::string, std::string> names;
  for (const t::CollectedFeature& f : features.entries()) {
    // The key must be missing from the dictionary even though the name is resolved. The flag
    // has_absolute_name tells whether absolute_name was set.
    EXPECT_EQ(f.dict.as_dict().find("feature_absolute_name"), nullptr);
    if (f.has_absolute_name)
      names[std::string(entry(f.dict, "feature_used").as_str())] =
          std::string(f.absolute_name.as_str());
  }
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"B", "B"}, {"_X.F", "LU.A.F"}}));

  // Reaching the same features through a const reference is what makes the views read-only.
  const t::CollectedFeatures& read_only = features;
  std::vector<t::ParserFeature> read_views = t::view_parser_features(read_only);
  EXPECT_THROW(t::add_absolute_names(read_views), lumora::shared::ApplicationException);
}

// The views of the requests over a kept parse are copies of views made once for the parse:
// each must read this request's entries (its own copies of the calls' dictionaries, the
// properties, flags and absolute names held beside them) exactly as a view made afresh does.
TEST(AntlrFeatures, ViewsOverAKeptParseAreThoseMadeAfresh) {
  lumora::shared::RequestContext context;
  const lumora::shared::RequestContextScope scope(context);
  context.debug_records_dropped = true;
  const std::string text =
      "USE LU.A AS _X;\nWITH N := INPUT(BIGINT), M := N * 2, P := _X.F + M\n"
      "SELECT M, P FOR N := BIND_VALUES(ARRAY(1, 2))";
  // Compares two views slot by slot through pointers to members. The slots are pointers to Values
  // and are compared as addresses: both views must point at the very same entries, and equal
  // content in another dictionary does not count. Two null slots are equal. A slot added to
  // ParserFeature is not compared until it is listed here.
  auto same_view = [](const t::ParserFeature& a, const t::ParserFeature& b) {
    using F = t::ParserFeature;
    for (const Value* F::*slot : {&F::dict,
                                  &F::function,
                                  &F::feature_name,
                                  &F::feature_used,
                                  &F::feature_absolute_name,
                                  &F::as_name,
                                  &F::ns,
                                  &F::context,
                                  &F::expression,
                                  &F::params,
                                  &F::properties,
                                  &F::subquery_properties,
                                  &F::nested_query_name,
                                  &F::to_select,
                                  &F::value,
                                  &F::type,
                                  &F::stylistic_details,
                                  &F::start_line,
                                  &F::start_column,
                                  &F::stop_line,
                                  &F::stop_column,
                                  &F::param_positions,
                                  &F::leading_comments,
                                  &F::trailing_comments,
                                  &F::trailing_comment_anchors,
                                  &F::stylistic_form,
                                  &F::chaining_operator,
                                  &F::declaration_order,
                                  &F::query_clause,
                                  &F::from}) {
      if (a.*slot != b.*slot) return false;
    }
    // Beyond the slots, the kind, the id with its hash and the links to the collected entry must
    // agree, and the view under test must not be stale.
    return a.kind == b.kind && a.known_kind == b.known_kind && a.id == b.id &&
           a.id_hash == b.id_hash && a.collected == b.collected &&
           a.writable_collected == b.writable_collected && a.is_as_name() == b.is_as_name() &&
           !a.is_stale();
  };
  std::vector<std::map<std::string, std::string>> names_of_requests;
  // Four requests for the same text cover the stages: the first has no kept parse, the second
  // keeps it, and the last two read what is kept.
  for (int request = 0; request < 4; ++request) {
    lumora::parser::ParseActionsResult parsed = lumora::parser::parse_request_actions(text, {});
    ASSERT_TRUE(parsed.is_success());
    // A reference into parsed, which therefore has to stay alive to the end of the round.
    const lumora::parser::AntlrActions& actions = parsed.unwrap();
    // The second request keeps the parse, and reads it as the later ones do.
    EXPECT_EQ(actions.kept_memo != nullptr, request >= 1) << request;
    t::CollectedFeatures features =
        t::collect_parser_features(actions.list(), global_properties(actions));
    // On the first request kept_memo is empty and get() passes a null pointer, so the views are
    // built without a memo. On the later ones they can come from it.
    std::vector<t::ParserFeature> views =
        t::view_parser_features(features, actions.kept_memo.get());
    // The same features viewed without the memo are the standard to compare with.
    const std::vector<t::ParserFeature> fresh = t::view_parser_features(features);
    ASSERT_EQ(views.size(), fresh.size());
    // The comparison runs before add_absolute_names, while neither set of views has been written
    // through yet.
    for (std::size_t i = 0; i < views.size(); ++i)
      EXPECT_TRUE(same_view(views[i], fresh[i]))
          << "request " << request << ": " << fresh[i].repr();
    t::add_absolute_names(views);
    std::map<std::string, std::string> names;
    // The names are read from the collected features and not from the views, so this also checks
    // that copied views write into the entries of this request.
    for (const t::CollectedFeature& f : features.entries()) {
      if (f.has_absolute_name && entry(f.dict, "feature_used").is_str())
        names[std::string(entry(f.dict, "feature_used").as_str())] = f.absolute_name.repr();
    }
    names_of_requests.push_back(std::move(names));
  }
  // Anchors the result to a known name; without it four empty maps would pass the comparison
  // below. The inner quotes are there because the map holds repr.
  EXPECT_EQ(names_of_requests.front().at("_X.F"), "'LU.A.F'");
  for (const auto& names : names_of_requests) EXPECT_EQ(names, names_of_requests.front());
}

// Uses actions made by hand, so that the order of the result, the merged properties and the
// selection flags can each be set apart from what the parser would produce.
TEST(AntlrFeatures, CollectionOrderPropertiesAndSelection) {
  auto action = [](const char* kind, std::vector<Value> features, Value props = Value::dict(),
                   int num = 0) {
    return lumora::parser::AntlrAction::from_dict(
        Value::dict({{Value("action_type"), Value(kind)},
                     {Value("features"), Value::list(features)},
                     {Value("properties"), props},
                     {Value("query_num"), Value(num)}}));
  };
  // Each feature starts with a to_select of "stale", a truthy text. A flag that is not rewritten
  // by the collection would therefore read as selected.
  auto pf = [](const char* id, const char* used) {
    return Value::dict({{Value("feature_name"), Value(id)},
                        {Value("feature_used"), Value(used)},
                        {Value("to_select"), Value("stale")}});
  };
  const Value a = pf("ID_A", "a");
  // The CREATE_FEATURE action stands second but its feature "c" must come out first. The
  // SELECT_FEATURES action holds a plain name and not a dictionary.
  const std::vector<lumora::parser::AntlrAction> actions = {
      action("CREATE_FEATURES", {a, pf("ID_B", "b")},
             Value::dict({{Value("mode_temporary"), Value("TEMPORARY")}}), 0),
      action("CREATE_FEATURE", {pf("ID_C", "c")}, Value::dict(), 1),
      action("SELECT_FEATURES", {Value("b")}),
  };
  // Of the two global properties namespace_used reaches the features, while "other" must not show
  // up in them.
  const Value got = t::get_antlr_features_from_antlr_actions(
      actions, Value::dict({{Value("namespace_used"), Value("LU.G")}, {Value("other"), Value(1)}}));
  std::vector<std::string> order;
  std::vector<bool> selected;
  for (const Value& f : got.as_list().items()) {
    order.emplace_back(entry(f, "feature_used").as_str());
    selected.push_back(entry(f, "to_select").truthy());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "b"}));
  // "c" is selected although the select list does not name it, "b" because the list does. "a"
  // turns false, which proves that the stale flag was replaced.
  EXPECT_EQ(selected, (std::vector<bool>{true, false, true}));
  // The global namespace comes first and the action's own mode_temporary after it. The text is
  // compared by repr, so the order of the keys counts.
  EXPECT_EQ(entry(got.as_list()[1], "properties").repr(),
            "{'namespace_used': 'LU.G', 'mode_temporary': 'TEMPORARY'}");
  EXPECT_EQ(entry(got.as_list()[1], "query_num"), Value(0));
  EXPECT_EQ(entry(a, "to_select"), Value("stale"));  // the action's own map is untouched
  // A key the parser's map holds keeps its place; the others follow in order.
  std::vector<std::string> keys;
  for (const auto& e : got.as_list()[1].as_dict()) keys.emplace_back(e.key.as_str());
  EXPECT_EQ(keys, (std::vector<std::string>{"feature_name", "feature_used", "to_select",
                                            "properties", "query_num"}));
}

// Two checks on dictionaries made by hand: an ordinary assignment inside FOR is refused, and the
// namespace context is gathered from the properties and from entries of all features.
TEST(AntlrFeatures, ForClauseAndBindings) {
  // The namespace "__FOR__" together with as_name marks a name assigned in the FOR clause. No BIND
  // function stands behind it, so it has to be refused under its name X.
  const Value bad = Value::list({Value::dict({{Value("as_name"), Value(true)},
                                              {Value("namespace"), Value("__FOR__")},
                                              {Value("context"), Value("AS_NAME")},
                                              {Value("feature_used"), Value("X")}})});
  try {
    t::_validate_for_clause_only_bind_assignments(bad);
    ADD_FAILURE();
  } catch (const UserException& e) {
    EXPECT_EQ(
        e.message(),
        "FOR only accepts BIND family functions (BIND_COLUMNS(), BIND_KEYSET(), BIND_SQL(), "
        "BIND_SQL_OR(), BIND_VALUE(), BIND_VALUES()); got a regular feature assignment for 'X'.");
  }
  const Value props_a = Value::dict({{Value("namespace_used"), Value("lu.a")}});
  // Several USE entries in one property: two aliases of the same namespace, and one entry with a
  // blank namespace, which must not reach the result.
  const Value multi = Value::dict(
      {{Value("namespace_used_multiple"),
        Value::list(
            {Value::dict({{Value("namespace"), Value("LU.A")}, {Value("alias"), Value("_x")}}),
             Value::dict({{Value("namespace"), Value("LU.A")}, {Value("alias"), Value("_y")}}),
             Value::dict({{Value("namespace"), Value("")}, {Value("alias"), Value("_z")}})})},
       {Value("namespace_in"), Value("LU.Q")}});
  const Value features =
      Value::list({Value::dict({{Value("properties"), props_a}}),
                   Value::dict({{Value("properties"), props_a},
                                {Value("from"), Value::dict({{Value(""), Value("_f")}})}}),
                   Value::dict({{Value("properties"), multi}})});
  const t::NamespaceContext ctx = t::namespace_context_from_antlr_features(features);
  // LU.A without an alias appears once although two features carry it, and each alias has an entry
  // of its own. Names and aliases come out in upper case: lu.a as LU.A, _x as _X.
  EXPECT_EQ(ctx.ns_use,
            (t::NamespaceMappings{{"LU.A", std::nullopt}, {"LU.A", "_X"}, {"LU.A", "_Y"}}));
  EXPECT_EQ(ctx.ns_create_in, "LU.Q");
  // A blank name is kept here, unlike in ns_use: the alias _f of the empty "from" key comes out as
  // _F.
  EXPECT_EQ(ctx.ns_from, (t::NamespaceMappings{{"", "_F"}}));
}

// The translation step keeps the namespace context its name resolution read from every
// parser feature, for the base steps: it must be the one read afresh from the features the
// step sets. Where the resolution read another set (nested queries) or did not run (names
// kept as written), none is kept and the base steps read it themselves.
TEST(AntlrFeatures, KeptNamespaceContextIsTheOneOfTheFeatures) {
  // Compares the three parts one by one, so a failure tells which of them differs.
  auto same = [](const t::NamespaceContext& kept, const t::NamespaceContext& fresh) {
    EXPECT_EQ(kept.ns_use, fresh.ns_use);
    EXPECT_EQ(kept.ns_create_in, fresh.ns_create_in);
    EXPECT_EQ(kept.ns_from, fresh.ns_from);
  };
  // The kept column is the expectation: true for the rows whose names are resolved, false for the
  // row that keeps its names as written.
  const struct {
    const char* text;
    bool as_written;
    bool kept;
  } cases[] = {
      {"USE LU.A AS _X;\nSELECT B := _X.F + 1;", false, true},
      {"USE LU.U;\nUSE LU.V AS _V;\nSELECT B := Z + _V.W;\nSELECT C := B * 2;", false, true},
      {"CREATE FEATURES IN lu.ns AS SELECT Y := Z + 1;", false, true},
      {"SELECT B := Z + 1;", false, true},
      {"USE LU.U;\nSELECT B := Z + 1;", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    lumora::parser::AntlrActions actions = parse(c.text);
    t::BaseState state{.antlr_actions = actions,
                       .language = lumora::shared::LanguageEnum::DUCKDB,
                       .emitter = lumora::shared::SqlEmitter::SQLGLOT};
    t::translate_request(state, global_properties(actions), c.as_written, false);
    // ASSERT and not EXPECT, because the rows that expect a context dereference the pointer next.
    ASSERT_EQ(state.namespace_context != nullptr, c.kept);
    if (c.kept)
      same(*state.namespace_context,
           t::namespace_context_from_antlr_features(state.antlr_features));
  }
  // A feature of a nested query: the resolution reads the others only.
  const Value used = Value::dict({{Value("namespace_used"), Value("lu.a")}});
  // The second feature belongs to the query of the first through nested_query_name and names
  // another namespace, lu.b. The context read from the outer features alone would thus differ from
  // that of the whole list.
  const Value nested = Value::list(
      {Value::dict({{Value("feature_name"), Value("ID_1")}, {Value("properties"), used}}),
       Value::dict({{Value("feature_name"), Value("ID_2")},
                    {Value("properties"), Value::dict({{Value("namespace_used"), Value("lu.b")}})},
                    {Value("nested_query_name"), Value("ID_1")}})});
  std::vector<t::ParserFeature> views = t::view_parser_features(nested);
  // Filled through the last argument of add_absolute_names. It must still be null after the first
  // call and be set by the second.
  std::shared_ptr<const t::NamespaceContext> context;
  t::add_absolute_names(views, false, &context);
  EXPECT_EQ(context, nullptr);
  // Without it every feature is read.
  const Value top = Value::list({nested.as_list()[0]});
  views = t::view_parser_features(top);
  t::add_absolute_names(views, false, &context);
  ASSERT_NE(context, nullptr);
  same(*context, t::namespace_context_from_antlr_features(top));
}

// The entry function does the whole translation in one call. First it must refuse a name defined
// in two statements, then build the local features and the dictionary forms of a single one.
TEST(AntlrFeatures, EntryRefusesDuplicatesAndBuildsTheFeatures) {
  lumora::parser::AntlrActions actions = parse("SELECT A := 1;\nSELECT A := 2;");
  try {
    t::get_feature_details_from_antlr_actions(actions, Value::dict(), true);
    ADD_FAILURE();
  } catch (const UserException& e) {
    EXPECT_EQ(e.code(), "DUPLICATE-FEATURE-DEFINITION");
  }
  lumora::parser::AntlrActions single = parse("SELECT A := 1;");
  const t::FeatureDetails details =
      t::get_feature_details_from_antlr_actions(single, Value::dict());
  ASSERT_TRUE(details.local_features);
  EXPECT_EQ(details.local_features->keys(), (std::vector<std::string>{"A"}));
  const Value& forms = details.antlr_features.list();
  // As many forms as ids: in this script no id is met twice, so each feature adds one of each.
  EXPECT_EQ(forms.as_list().size(), details.ids_to_feature_names.size());
  // The alias's form: the parser's keys, then the collection's, then the resolved name.
  const Value& alias = forms.as_list()[forms.as_list().size() - 1];
  std::vector<std::string> keys;
  for (const auto& e : alias.as_dict()) keys.emplace_back(e.key.as_str());
  // Needed before the next check, which steps back four places from the end of the vector.
  ASSERT_GE(keys.size(), 4U);
  EXPECT_EQ(
      std::vector<std::string>(keys.end() - 4, keys.end()),
      (std::vector<std::string>{"properties", "query_num", "to_select", "feature_absolute_name"}));
}

// The lookup is made with a raw generated name, and the message must speak of an unnamed
// intermediary feature without showing that name. The labels are installed before the lookup, and
// the empty set of local features gives the "(none)" at the end.
TEST(LookupLabels, MissingUnnamedFeatureIsNamedByItsLabel) {
  t::install_feature_lookup_labels();
  lumora::datamodel::LocalFeatures empty;
  try {
    lumora::registry::get_feature("UNNAMED_FEATURE_ABC123", empty);
    ADD_FAILURE();
  } catch (const UserException& e) {
    EXPECT_EQ(e.message(),
              "an unnamed intermediary feature is not defined in this query and was not found in "
              "the registry; available local features: (none).");
  }
}

// --- corpus dump ---------------------------------------------------------------------------

const fs::path kCorpus = LUMORA_PARSER_GOLDEN_DIR;
// Holds the expected dumps. It can also hold scripts of its own, which EntryForms prefers to those
// of the corpus.
const fs::path kExpected = LUMORA_TRANSLATOR_NAMES_GOLDEN_DIR;

// A missing value prints as "-", so that a column is never blank for that reason. Text is printed
// bare and other values by repr.
std::string text_of(const Value& v) {
  return v.is_none() ? "-" : (v.is_str() ? std::string(v.as_str()) : v.repr());
}

// One line per collected parser feature: statement number, id, kind, name as written,
// absolute name, whether it defines, whether it is selected.
std::string dump(const std::string& script) {
  // A refused resolution does not end the dump: the error becomes its first line and the features
  // are still listed, with "-" for each name that was not set. The expected files can thus cover
  // scripts with errors too.
  std::ostringstream out;
  lumora::parser::AntlrActions actions = parse(script);
  Value features =
      t::get_antlr_features_from_antlr_actions(actions.list(), global_properties(actions));
  try {
    t::add_absolute_names_to_antlr_features(features);
  } catch (const UserException& e) {
    out << "resolution refused: " << e.code() << ": " << e.message() << "\n";
  }
  out << "query  id           kind                       written              absolute             "
         "def sel\n";
  for (const Value& f : features.as_list().items()) {
    char line[512];
    // The widths are minimums: a longer name pushes the later columns to the right. snprintf never
    // writes past the buffer, so a row is cut at 511 characters.
    std::snprintf(line, sizeof line, "%-6s %-12s %-26s %-20s %-20s %-3s %s",
                  text_of(entry(f, "query_num")).c_str(), text_of(entry(f, "feature_name")).c_str(),
                  text_of(entry(f, "function")).c_str(), text_of(entry(f, "feature_used")).c_str(),
                  text_of(entry(f, "feature_absolute_name")).c_str(),
                  entry(f, "as_name").truthy() ? "yes" : "",
                  entry(f, "to_select").truthy() ? "yes" : "");
    std::string s(line);
    // The last columns are often blank and would leave trailing spaces in the expected files. If a
    // row were all blanks, find_last_not_of would give npos, plus one is zero, and the whole row
    // would be erased.
    s.erase(s.find_last_not_of(' ') + 1);
    out << s << "\n";
  }
  return out.str();
}

// --- the entry's dictionary forms ------------------------------------------------------------

// What the translation of a script leaves: the dictionary forms of its parser features, the
// unrecognised comments and, per parser dictionary, its keys (or the error code).
struct Translated {
  // The repr of all forms, or just the error code if the translation was refused, so that one
  // string comparison covers both outcomes.
  std::string forms;
  std::string parser_keys;
};

// One line per dictionary with its keys in order, which makes an added, removed or moved key
// visible. Values are not recorded.
std::string keys_of(const lumora::parser::AntlrActions& actions) {
  std::string out;
  for (const auto& a : actions.list()) {
    const Value features = a.get("features", Value::list());
    if (!features.is_list()) continue;
    for (const Value& f : features.as_list().items()) {
      // A select list holds plain names among its features; they have no keys and are passed over.
      if (!f.is_dict()) continue;
      for (const auto& e : f.as_dict()) out += e.key.str() + " ";
      out += "\n";
    }
  }
  return out;
}

// Through the entry, which shares the parser's dictionaries.
Translated through_entry(const std::string& script) {
  lumora::parser::AntlrActions actions = parse(script);
  // The keys are written down before the translation, as the check at the end needs the state the
  // parser left.
  Translated out{.parser_keys = keys_of(actions)};
  try {
    const t::FeatureDetails details =
        t::get_feature_details_from_antlr_actions(actions, global_properties(actions));
    out.forms = details.antlr_features.list().repr();
  } catch (const UserException& e) {
    // Only the code is kept, not the message: both roads have to refuse a script for the same
    // reason.
    out.forms = e.code();
  }
  // The parser's dictionaries keep their keys.
  EXPECT_EQ(keys_of(actions), out.parser_keys) << script;
  return out;
}

// Step by step over copies of the parser's dictionaries.
Translated step_by_step(const std::string& script) {
  // Parses the script again, so nothing that the entry did to its own actions can leak into this
  // side of the comparison.
  lumora::parser::AntlrActions actions = parse(script);
  Translated out{.parser_keys = keys_of(actions)};
  try {
    // The steps keep the order of the entry. With more than one error in a script the first step
    // to refuse decides the code, and as the forms are compared by repr, the order in which keys
    // are added counts as well.
    Value features =
        t::get_antlr_features_from_antlr_actions(actions.list(), global_properties(actions));
    t::_validate_for_clause_only_bind_assignments(features);
    const Value& attachments = actions.comment_attachments;
    // Without attachments the step is left out, which is the usual case for a script that has no
    // comments.
    if (attachments.is_dict() && !attachments.as_dict().empty())
      lumora::parser::comments::apply_comment_attachments(features, attachments);
    t::validate_no_duplicate_feature_definitions(features);
    t::add_absolute_names_to_antlr_features(features);
    // The returned features are not needed; the call is here for what it may write into the
    // dictionaries and for the errors it may raise.
    t::get_features_from_antlr_features(features, Value::list());
    out.forms = features.repr();
  } catch (const UserException& e) {
    out.forms = e.code();
  }
  return out;
}

// Compares the forms alone. That the parser's dictionaries keep their keys is checked inside
// through_entry.
void expect_same_translation(const std::string& script) {
  const Translated entry = through_entry(script);
  const Translated steps = step_by_step(script);
  EXPECT_EQ(entry.forms, steps.forms) << script;
}

// Comments in different places: before and after a statement, inside an expression, between two
// features and after the last statement. The last script has none and takes the road without
// attachments.
TEST(AntlrFeatures, EntryFormsAreThoseOfTheStepsWithComments) {
  const char* scripts[] = {
      "-- leading\nSELECT A := 1 + 2; -- trailing",
      "SELECT A := B /* inside */ + 1,\n  C := A * 2 -- after C\n;\n-- stray at the end",
      "USE LU.S AS _S;\n/* before */ SELECT X := _S.F + 1;",
      "SELECT A := 1;",
  };
  for (const char* script : scripts) expect_same_translation(script);
}

// The parameter is the name of a script without its extension; it also serves as the name of the
// test.
class EntryForms : public ::testing::TestWithParam<std::string> {};

TEST_P(EntryForms, AreThoseOfTheSteps) {
  // A script in the expected directory takes the place of the corpus script of the same name;
  // otherwise the corpus one is read.
  const fs::path own = kExpected / (GetParam() + ".omrel");
  expect_same_translation(
      lumora::testing::read_file(fs::exists(own) ? own : kCorpus / (GetParam() + ".omrel")));
}

// One test per script. The name generator returns the script's name as it is, so these names must
// be unique and made of letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Corpus, EntryForms,
                         ::testing::ValuesIn(lumora::testing::corpus_scripts(kCorpus, kExpected)),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

class NamesGolden : public ::testing::TestWithParam<std::string> {};

// Passes dump as the function that turns a script into text, so a change to its columns changes
// each expected file.
TEST_P(NamesGolden, AbsoluteNamesMatchTheDump) {
  lumora::testing::expect_golden_dump(kCorpus, kExpected, GetParam(), dump);
}

// The prefix Corpus can be used again because the test suite is a different one; the list of
// scripts is the same as for EntryForms.
INSTANTIATE_TEST_SUITE_P(Corpus, NamesGolden,
                         ::testing::ValuesIn(lumora::testing::corpus_scripts(kCorpus, kExpected)),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
