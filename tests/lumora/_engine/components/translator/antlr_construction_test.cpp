// Parser features to local features: generated names, definitions of calls, aliases and
// selected literals, subquery fields and their grouping, positions, formatting details,
// comment propagation, duplicate bindings and the user-defined functions a request
// defines or calls. The corpus dump prints, for every statement script of the parser's
// golden corpus and the scripts beside the dumps, the whole local feature set
// (parser_corpus.hpp).

#include "support/udf_compiler.hpp"
#include "lumora/_engine/components/translator/translation/antlr_construction.hpp"
#include "lumora/_engine/components/translator/translation/construction/parser_feature.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>

#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "fixtures.hpp"
#include "parser_corpus.hpp"
#include "lumora/_engine/components/translator/translation/antlr.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/interned.hpp"

namespace {

namespace t = lumora::translator;
namespace dm = lumora::datamodel;
namespace fs = std::filesystem;
using lumora::shared::ApplicationException;
using lumora::shared::FunctionCategoryEnum;
using lumora::shared::UserException;
using pycompat::Value;

// --- a fixed catalogue, so that the dumps do not move with the catalogue's chapters ---------

void add(std::string name, std::vector<std::string> positions,
         FunctionCategoryEnum category = FunctionCategoryEnum::MATH_ROUNDING,
         std::vector<std::string> aliases = {}) {
  // Aliases are set only when some are given, so a function registered without them keeps the
  // default of FunctionConfig for that field rather than an explicit empty list.
  dm::FunctionConfig c;
  c.name = std::move(name);
  c.category = category;
  c.positions = std::move(positions);
  if (!aliases.empty()) c.aliases = std::move(aliases);
  dm::register_function(std::move(c));
}

// The expected texts of the tests lean on these position names: a comment of the second operand of
// ADD is filed under 'b', while CONCAT has the one position "values" for a list, whose items are
// filed as '__variadic_0', '__variadic_1' and so on. Renaming a position here changes those texts
// and the corpus dumps.
void load_chapter() {
  // PLUS is the one alias of the chapter; CalledUserFunctionsAreLoaded looks it up as "plus", so
  // it covers both the alias and a name written in lower case.
  add("ADD", {"a", "b"}, FunctionCategoryEnum::MATH_ROUNDING, {"PLUS"});
  add("MULTIPLY", {"a", "b"});
  add("GREATER_THAN", {"a", "b"});
  add("CONCAT", {"values"});
  add("ARRAY_CONSTRUCTOR", {"values"});
  add("ROW_CONSTRUCTOR", {"names", "values"});
  add("INPUT", {"type"});
  add("INPUT_PARAMETER", {"name"});
  add("CONST_DEFINITION", {"name", "value"});
  add("PI", {});
  add("VERSION", {});
  add("TRANSFORM", {"array", "query", "p3", "p4", "p5"});
  add("EXTRACT", {"base", "position", "field", "key"});
  add("UDF", {"param_names", "signatures", "impl_dialects", "impl_sqls"});
  // The GROUP_BY category sets this function apart from the others here, which take the default
  // category. SubqueryFieldsAndGrouping relies on it: an aggregate inside a subquery is given a
  // group_by expression that its parser feature does not carry.
  add("AGG_SUM", {"expr", "group_by"}, FunctionCategoryEnum::GROUP_BY);
  add("SUBQUERY", {"source", "group_by"});
  add("BIND_VALUE", {"value", "features", "nested"});
  add("BIND_VALUES", {"array", "features", "p3", "p4", "nested"});
  add("BIND_SQL", {"sql", "features", "nested"});
  add("BIND_SQL_OR", {"queries", "tables", "features", "keyset", "nested"});
  add("BIND_COLUMNS", {"columns", "source_kind", "source", "features", "nested"});
  add("BIND_KEYSET", {"keyset", "row", "features", "nested"});
}

class Construction : public ::testing::Test {
 protected:
  // GoogleTest runs this once for each suite that uses the fixture, so both for Construction and
  // for the corpus suite derived from it. The once_flag lets the chapter be installed by the first
  // of them alone.
  static void SetUpTestSuite() {
    static std::once_flag once;
    std::call_once(once, [] {
      dm::use_catalogue_modules_for_testing({{"tests.construction_chapter", {&load_chapter}}});
    });
  }
  // GoogleTest builds a new fixture object for each test, so each test opens a registry scope of
  // its own and closes it when the object is destroyed. Tests that need another scope open it on
  // top of this one, inside their body.
  dm::LocalFunctionRegistryScope scope_;
};

using lumora::testing::global_properties;

lumora::parser::AntlrActions parse(const std::string& text) {
  return lumora::testing::parse_actions(text);
}

using translator_test::expr_text;
using translator_test::feature_text;

// Prints one feature as a line of text followed by indented lines for properties, metadata and
// formatting. Parts that are absent or empty print nothing. Metadata entries come in the order
// they were set, so a change of that order shows in the dumps as well as a change of value.
void dump_feature(std::ostringstream& out, const std::string& key, const dm::Feature& f) {
  // The key is printed only where it differs from the name the feature itself bears: a feature
  // "TOTAL" held under "TOTAL" prints its text alone, while one held under another key prints that
  // key and an arrow first.
  out << "  " << (key == f.name ? "" : key + " -> ") << feature_text(f) << "\n";
  if (f.properties.is_dict() && !f.properties.as_dict().empty())
    out << "      properties " << f.properties.get().repr() << "\n";
  if (f.meta.is_dict()) {
    for (const auto& e : f.meta.as_dict())
      out << "      " << e.key.str() << " " << e.value.repr() << "\n";
  }
  // The formatting is gathered first and written only if something was set, so a feature without
  // any formatting does not leave an empty line in the dump.
  std::string formatting;
  if (f.query_clause)
    formatting += " clause=" + std::string(lumora::shared::enum_name(*f.query_clause));
  if (f.stylistic_form)
    formatting += " form=" + std::string(lumora::shared::enum_name(*f.stylistic_form));
  if (f.chaining_operator)
    formatting += " chain=" + std::string(lumora::shared::enum_name(*f.chaining_operator));
  if (f.declaration_order) formatting += " order=" + std::to_string(*f.declaration_order);
  if (!f.stylistic_details.is_none()) formatting += " details=" + f.stylistic_details.repr();
  if (!formatting.empty()) out << "     " << formatting << "\n";
}

// Reads one entry of a dictionary and gives None both for a key that is missing and for a map that
// is no dictionary, so calls can be chained without checks. The result is a reference into the
// map: it holds only as long as the map does, unless the caller copies it.
const Value& pf_entry(const Value& map, const char* key) {
  // Static, because a reference to it is returned and must outlive the call.
  static const Value kNone;
  const Value* v = map.is_dict() ? map.as_dict().find(key) : nullptr;
  return v != nullptr ? *v : kNone;
}

// --- parser features by hand -------------------------------------------------------------------

using Entries = std::vector<std::pair<const char*, Value>>;

// Makes a parser feature as the dictionary the parser would give. The entries are set in turn
// after "feature_name" and "function", and this order shows in the error texts that print the
// whole feature. A key given twice keeps the later value, which lets the helpers below pass
// defaults first and let a test override them.
Value pf(const char* id, const char* function, Entries entries = {}) {
  Value f = Value::dict({{Value("feature_name"), Value(id)}, {Value("function"), Value(function)}});
  for (auto& [key, value] : entries) f.as_dict().set(Value(key), value);
  return f;
}

// A list of parameter ids. An item may itself be a list, as for the values of CONCAT, or None for
// a parameter left out.
Value ids(std::initializer_list<Value> items) { return Value::list(items); }

// An integer literal feature; its value is the text of the number, as written in a statement, not
// a number. The extra entries come last and so replace a default of the same key.
Value literal(const char* id, const char* value, Entries extra = {}) {
  Entries entries = {{"value", Value(value)}, {"type", Value("IntegerLiteral")}};
  for (auto& e : extra) entries.push_back(e);
  return pf(id, "FEATURE_LITERAL", entries);
}

// A plain reference to a name in the MAIN namespace. It has no "as_name" entry, which is what
// tells it from the features made by alias().
Value identifier(const char* id, const char* used, Entries extra = {}) {
  Entries entries = {{"feature_used", Value(used)}, {"namespace", Value("MAIN")}};
  for (auto& e : extra) entries.push_back(e);
  return pf(id, "FEATURE_IDENTIFIER", entries);
}

// An alias item: its own id, the name it gives and, under "expression", the id of the feature it
// names. Tests pass another "namespace" through the extra entries to move the alias from the
// select list to a WITH ("_") or a FOR ("__FOR__") site.
Value alias(const char* id, const char* name, const char* expression, Entries extra = {}) {
  Entries entries = {{"as_name", Value(true)},
                     {"feature_used", Value(name)},
                     {"expression", Value(expression)},
                     {"namespace", Value("MAIN")},
                     {"context", Value("AS_NAME")}};
  for (auto& e : extra) entries.push_back(e);
  return pf(id, "FEATURE_IDENTIFIER", entries);
}

// Runs the construction on features made by hand. The order of the vector is the order the
// construction meets them in, and many tests depend on it: for the order of the names, and for
// which of two features of one name stays.
t::ConstructedFeatures construct(std::vector<Value> features, bool skip = true) {
  return t::get_features_from_antlr_features(Value::list(std::move(features)), Value::list(), skip);
}

// Turns the outcome of a call into a text that can stand in a table of cases: code and message of
// the error, or "no error". An exception that is not derived from LumoraError is not caught here
// and fails the test.
template <class F>
std::string code_of(F&& f) {
  try {
    f();
  } catch (const lumora::shared::LumoraError& e) {
    return e.code() + ": " + e.message();
  }
  return "no error";
}

// A table made too small grows as texts come: every text keeps its value through the
// moves, a text met again keeps the first value, and texts never stored (the empty text
// among them) are not found.
TEST(TextTable, GrowsAndKeepsTheFirstValueOfAText) {
  std::vector<std::string> texts;
  // The ids go up in steps of 7919, from ID_0 and ID_7919 on, so that "ID_1", looked up below, is
  // certain not to be among them.
  for (int i = 0; i < 300; ++i) texts.push_back("ID_" + std::to_string(i * 7919));
  t::TextTable<int> table(1);
  for (int i = 0; i < 300; ++i) EXPECT_TRUE(table.try_emplace(texts[i], i).second);
  // The second member of the result tells whether the text was added, the first points at the
  // value now held. For a text already there the offered -1 is dropped and the pointer leads to
  // the 5 stored before.
  const auto again = table.try_emplace(texts[5], -1);
  EXPECT_FALSE(again.second);
  EXPECT_EQ(*again.first, 5);
  EXPECT_EQ(table.size(), 300u);
  // A loop of its own with a fatal check, so that the next loop, which reads through the pointers,
  // is reached only if every text was found.
  for (int i = 0; i < 300; ++i) ASSERT_NE(table.find(texts[i]), nullptr) << texts[i];
  for (int i = 0; i < 300; ++i) EXPECT_EQ(*table.find(texts[i]), i);
  EXPECT_EQ(table.find("ID_1"), nullptr);
  EXPECT_FALSE(table.contains(""));
  EXPECT_TRUE(table.try_emplace("", 7).second);
  // A default string_view has a null data pointer as well as no length. It must still find the
  // entry stored under "", so the lookup may go by length and bytes but not by the pointer.
  EXPECT_EQ(*table.find(std::string_view()), 7);
}

// Texts compared word by word: at every length up to 20 and at any start within a buffer, a
// text equals itself and differs from each text one byte apart (first, middle, last byte),
// as plain comparison says; a table keyed by such texts tells them apart too.
TEST(TextTable, TellsApartTextsThatDifferInOneByteAtAnyLength) {
  const std::string buffer = "abcdefghijklmnopqrstuvwxyz0123456789";
  t::TextTable<int> table;
  std::vector<std::string> stored;
  // Short strings keep their characters inside the object, so a vector that grew would move them
  // and leave earlier views pointing at old places. One text for each length from 0 to 20 makes 21
  // entries, well below 200, so the vector never moves them while the table is in use.
  stored.reserve(200);
  for (std::size_t length = 0; length <= 20; ++length) {
    // Starts 0, 3 and 7 give texts that lie differently against the bounds of a machine word. The
    // longest one ends at byte 27 of a buffer of 36, so no view runs past the end or is cut short.
    for (std::size_t start : {std::size_t{0}, std::size_t{3}, std::size_t{7}}) {
      const std::string_view text = std::string_view(buffer).substr(start, length);
      // The copy lies at another address than the view into the buffer, so the two are equal by
      // their bytes and not because they are the same memory.
      const std::string copy(text);
      EXPECT_TRUE(t::pf::same_text(text, copy)) << text;
      // For length 5 the changed bytes are 0, 2 and 4; for length 1 all three are byte 0. For
      // length 0 the expression length - 1 wraps round to a huge number, so the loop is left
      // before that position is used.
      for (const std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
        if (length == 0) break;
        std::string other = copy;
        other[at] = '#';
        EXPECT_FALSE(t::pf::same_text(text, other)) << text << " " << other;
        // This pair also differs in length by one byte, so that a comparison covering only the
        // shorter of the two lengths would not be enough.
        EXPECT_FALSE(t::pf::same_text(other, copy + "x"));
      }
      // Only the texts that start the buffer go into the table, one for each length. They are all
      // different, being prefixes of distinct lengths, which is why each insertion must report a
      // new entry.
      if (start != 0) continue;
      stored.push_back(copy);
      ASSERT_TRUE(table.try_emplace(stored.back(), static_cast<int>(length)).second);
      // Lookups of texts that are nearly stored: one byte longer than a stored text, then of equal
      // length with another last byte. The buffer holds no '#', so neither can be equal to a
      // prefix stored earlier.
      std::string other = copy + "#";
      EXPECT_EQ(table.find(other), nullptr);
      if (length > 0) {
        other = copy;
        other[length - 1] = '#';
        EXPECT_EQ(table.find(other), nullptr) << other;
      }
    }
  }
  for (std::size_t length = 0; length <= 20; ++length) {
    // The text looked up is a temporary that is gone after this line. The pointer stays good, as
    // it leads to the value in the table and not into the text.
    const int* found = table.find(buffer.substr(0, length));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, static_cast<int>(length));
  }
}

// Of parser features sharing an id, the first-wins index keeps the first and the last-wins
// one the last; only then does the construction build the second index.
TEST_F(Construction, ParserFeatureIndexOfRepeatedIds) {
  // The id "a" comes twice with the values 1 and 3 and "b" stands between them. The first index
  // must answer 1 and the second 3, while "b" is 2 in either, and an id that is not in the list
  // gives a null pointer.
  const Value repeated = Value::list({literal("a", "1"), literal("b", "2"), literal("a", "3")});
  const t::ParserFeatureIndex first(repeated, true);
  const t::ParserFeatureIndex last(repeated, false);
  EXPECT_TRUE(first.has_repeated_ids());
  EXPECT_EQ(pf_entry(*first.find("a")->dict, "value"), Value("1"));
  EXPECT_EQ(pf_entry(*last.find("a")->dict, "value"), Value("3"));
  EXPECT_EQ(pf_entry(*last.find("b")->dict, "value"), Value("2"));
  EXPECT_EQ(last.find("c"), nullptr);
  EXPECT_FALSE(t::ParserFeatureIndex(Value::list({literal("a", "1"), literal("b", "2")}), true)
                   .has_repeated_ids());
}

// Views are made through the key sequences kept from earlier views: of more kinds of
// dictionaries than the few met last, viewed in turn, including kinds alike in size and in
// their first, middle and last keys but not in between, each view reads every entry as a
// lookup by key does, and misses every key its dictionary lacks.
TEST_F(Construction, ViewsOfManyKeySequencesReadEveryEntry) {
  using namespace pycompat::literals;
  using Slot = const Value* t::ParserFeature::*;
  // Each key of a dictionary is paired with the member of the view that should point at its entry,
  // so the checks below can go through all of them by number. The member for "namespace" is called
  // ns, as the key is a reserved word of the language.
  const std::vector<std::pair<const Value*, Slot>> inner = {
      {&"value"_pv, &t::ParserFeature::value},
      {&"type"_pv, &t::ParserFeature::type},
      {&"params"_pv, &t::ParserFeature::params},
      {&"context"_pv, &t::ParserFeature::context},
      {&"namespace"_pv, &t::ParserFeature::ns},
      {&"expression"_pv, &t::ParserFeature::expression},
      {&"start_line"_pv, &t::ParserFeature::start_line},
      {&"stop_line"_pv, &t::ParserFeature::stop_line}};
  // Each sequence: "function", some inner keys, "feature_name"; each odd one has the first and
  // last of its inner keys swapped from the even one before it.
  std::vector<std::vector<std::size_t>> sequences;
  // The step of 3 shares no factor with the eight inner keys, so the three to seven keys picked
  // are all different. For s = 2 the picks are 1, 4, 7, 2, 5, sorted to 1, 2, 4, 5, 7; the
  // sequence after it is 7, 2, 4, 5, 1. Twelve turns give 24 sequences.
  for (std::size_t s = 0; s < 24; s += 2) {
    std::vector<std::size_t> picked;
    for (std::size_t k = 0; k < 3 + s % 5; ++k) picked.push_back((s / 2 + 3 * k) % inner.size());
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    sequences.push_back(picked);
    std::swap(picked.front(), picked.back());
    sequences.push_back(picked);
  }
  std::vector<Value> dicts;
  for (std::size_t d = 0; d < sequences.size(); ++d) {
    Value dict = Value::dict();
    dict.as_dict().set("function"_pv, Value("CALL"));
    // The value tells where it was stored: key 5 of dictionary 3 holds 305. As there are only
    // eight keys, no two entries share a number, so a view that read the wrong slot or used the
    // places of another sequence would show it.
    for (const std::size_t k : sequences[d])
      dict.as_dict().set(*inner[k].first, Value(static_cast<std::int64_t>(100 * d + k)));
    dict.as_dict().set("feature_name"_pv, Value("ID_" + std::to_string(d)));
    dicts.push_back(std::move(dict));
  }
  // The first round meets each sequence for the first time, the later ones meet it again after 23
  // others. Both ways of making a view must read the same entries.
  for (int round = 0; round < 3; ++round) {
    for (std::size_t d = 0; d < dicts.size(); ++d) {
      const t::ParserFeature view(dicts[d]);
      EXPECT_EQ(view.id, "ID_" + std::to_string(d));
      for (std::size_t k = 0; k < inner.size(); ++k) {
        const Value* entry = view.*inner[k].second;
        const bool held =
            std::find(sequences[d].begin(), sequences[d].end(), k) != sequences[d].end();
        // A member of the view is to be read only after has() says the dictionary held its key.
        // The check is fatal, so the comparison below does not read an entry that was wrongly
        // reported.
        ASSERT_EQ(t::ParserFeature::has(entry), held) << "dictionary " << d << " key " << k;
        if (held) {
          EXPECT_EQ(*entry, Value(static_cast<std::int64_t>(100 * d + k)));
        }
      }
    }
  }
}

// The kinds the passes tell apart are classified when a view is made; a kind differing by
// one character, or by case, or a defining call, is no such kind.
TEST_F(Construction, ParserFeatureKnownKinds) {
  using K = t::KnownKind;
  // The near misses are chosen against shortcuts: "FEATURE_LITERAX" has the right length and
  // beginning, "XIELD_IDENTIFIER" the right length and end, and "FEATURE_LITERALS" starts with a
  // whole known kind. A classification by length or by part of the characters would accept one of
  // them.
  const std::vector<std::pair<const char*, K>> cases = {
      {"FEATURE_IDENTIFIER", K::kFeatureIdentifier},
      {"FIELD_IDENTIFIER", K::kFieldIdentifier},
      {"NAMESPACE_IDENTIFIER", K::kNamespaceIdentifier},
      {"OTHER_IDENTIFIER", K::kOtherIdentifier},
      {"FEATURE_OR_FIELD_IDENTIFIER", K::kFeatureOrFieldIdentifier},
      {"FEATURE_LITERAL", K::kFeatureLiteral},
      {"FIELD_LITERAL", K::kFieldLiteral},
      {"OTHER_LITERAL", K::kOtherLiteral},
      {"FEATURE_OR_FIELD_LITERAL", K::kFeatureOrFieldLiteral},
      {"TYPE_LITERAL", K::kTypeLiteral},
      {"KEYWORD_LITERAL", K::kKeywordLiteral},
      {"BATCH_COLUMN_LITERAL", K::kBatchColumnLiteral},
      {"BATCH_TABLE_LITERAL", K::kBatchTableLiteral},
      {"NAMESPACE_MAPPING", K::kNamespaceMapping},
      {"RECURSE_WHERE_TEXT", K::kRecurseWhereText},
      {"", K::kOther},
      {"ADD", K::kOther},
      {"VALUE", K::kOther},
      {"feature_literal", K::kOther},
      {"FEATURE_LITERAX", K::kOther},
      {"XIELD_IDENTIFIER", K::kOther},
      {"FEATURE_LITERALS", K::kOther},
      {"BATCH_TABLE_LITERAX", K::kOther},
  };
  for (const auto& [kind, expected] : cases) {
    // The kind is asked for twice, from the text alone and through a view of a feature, as both
    // ways must classify alike.
    EXPECT_EQ(t::known_kind_of(kind), expected) << kind;
    EXPECT_EQ(t::ParserFeature(pf("ID_A", kind, {})).known_kind, expected) << kind;
  }
  // A function that is no text has no kind.
  EXPECT_EQ(t::ParserFeature(Value::dict({{Value("function"), Value(1)}})).known_kind, K::kOther);
}

// A generated name is a prefix and the first six characters of the id after "ID_": ID_Q7M2K9XA
// gives UNNAMED_FEATURE_Q7M2K9. The prefix turns to UNNAMED_FIELD inside a subquery and to
// ANONYMOUS for an id in the selected list. An id with fewer characters, such as ID_AB, gives all
// it has.
TEST_F(Construction, GeneratedNames) {
  const Value plain = pf("ID_Q7M2K9XA", "ADD", {{"params", ids({})}});
  const Value nested =
      pf("ID_Q7M2K9XA", "ADD", {{"params", ids({})}, {"nested_query_name", Value("ID_S")}});
  // EXTRACT and EVAL_CONST are named by a hash and not by their id. Without parameters only the
  // name of the function goes into it, so ID_E1 with an empty list and ID_E2 with no list get the
  // same name. The expected text is built with the same hash function, so the test does not fix
  // the hash itself.
  const std::string extract_alone =
      "UNNAMED_FEATURE_" + lumora::shared::alphanum_hash("EXTRACT").substr(0, 6);
  const std::string eval_alone =
      "UNNAMED_FEATURE_" + lumora::shared::alphanum_hash("EVAL_CONST").substr(0, 6);
  // Two extractions from sources of the same written name at equal positions.
  const Value all =
      Value::list({identifier("ID_R1", "R"), identifier("ID_R2", "R"), literal("ID_P1", "2"),
                   literal("ID_P2", "2"), literal("ID_P3", "3")});
  auto extract = [](const char* id, Value params) {
    return pf(id, "EXTRACT", {{"params", params}});
  };
  struct Case {
    Value feature;
    Value selected;
    std::string expected;
  } cases[] = {
      {plain, Value::list(), "UNNAMED_FEATURE_Q7M2K9"},
      {nested, Value::list(), "UNNAMED_FIELD_Q7M2K9"},
      {plain, ids({Value("ID_Q7M2K9XA")}), "ANONYMOUS_Q7M2K9"},
      {pf("ID_AB", "ADD"), Value::list(), "UNNAMED_FEATURE_AB"},
      {extract("ID_E1", ids({})), Value::list(), extract_alone},
      {pf("ID_E2", "EXTRACT"), Value::list(), extract_alone},
      {pf("ID_C1", "EVAL_CONST", {{"params", Value()}}), Value::list(), eval_alone},
  };
  for (const Case& c : cases)
    EXPECT_EQ(t::_create_unnamed_name(c.feature, c.selected, all), c.expected) << c.feature.repr();

  // ID_X1 and ID_X2 refer to different ids, but these resolve to the same texts, R and 2, so the
  // names are equal. ID_X3 takes its position from ID_P3, which is 3, and must be named apart.
  const std::string a = t::_create_unnamed_name(
      extract("ID_X1", ids({Value("ID_R1"), Value("ID_P1")})), Value::list(), all);
  const std::string b = t::_create_unnamed_name(
      extract("ID_X2", ids({Value("ID_R2"), Value("ID_P2")})), Value::list(), all);
  const std::string c = t::_create_unnamed_name(
      extract("ID_X3", ids({Value("ID_R2"), Value("ID_P3")})), Value::list(), all);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

// The identity of a parameter is the text its reference finally leads to: ID_W is a WRAP of ID_I
// and so gives CITY. Lists are written in brackets without spaces, None is an empty text even
// inside a list, and an id that no feature has stands for itself.
TEST_F(Construction, ParameterIdentities) {
  const Value all =
      Value::list({literal("ID_1", "1"), literal("ID_2", "2"), identifier("ID_I", "CITY"),
                   pf("ID_W", "WRAP", {{"params", ids({Value("ID_I")})}}),
                   pf("ID_A", "WRAP", {{"params", ids({Value("ID_B")})}}),
                   pf("ID_B", "WRAP", {{"params", ids({Value("ID_A")})}})});
  struct Case {
    Value param;
    std::string expected;
  } cases[] = {
      {Value(), ""},
      {ids({Value("ID_1"), Value("ID_2")}), "[1,2]"},
      {ids({Value("ID_1"), ids({Value("ID_2"), Value()})}), "[1,[2,]]"},
      {Value("ID_NOWHERE"), "ID_NOWHERE"},
      {Value("ID_W"), "CITY"},
      {Value("ID_A"), "ID_A"},  // the loop ends at the repeated reference
  };
  for (const Case& c : cases)
    EXPECT_EQ(t::_resolve_param_identity(c.param, all), c.expected) << c.param.repr();
  // With no "feature_used" entry to read, the result is a placeholder that prints the whole
  // feature. The call does not raise.
  EXPECT_EQ(t::_get_absolute_name(pf("ID_1", "ADD"), "feature_used"),
            "UNKNOWN_ABSOLUTE_NAME_FOR_antlr_feature={'feature_name': 'ID_1', 'function': 'ADD'}");
}

// An entry of the first dictionary wins unless it is null, and the second fills the gap. A pair of
// Nones is null, so namespace_in becomes LU.G; an empty text and false are values, so
// namespace_used stays empty. A key like "other" is dropped. The text of the result also fixes the
// order, with the entry taken from the second dictionary last.
TEST_F(Construction, ApplicableProperties) {
  const Value pair_of_nones = Value::tuple({Value(), Value()});
  const Value got =
      t::applicable_properties(Value::dict({{Value("namespace_in"), pair_of_nones},
                                            {Value("namespace_used"), Value("")},
                                            {Value("other"), Value(1)}}),
                               Value::dict({{Value("namespace_in"), Value("LU.G")},
                                            {Value("namespace_used"), Value("LU.U")}}));
  EXPECT_EQ(got.repr(), "{'namespace_used': '', 'namespace_in': 'LU.G'}");
  EXPECT_TRUE(t::_property_is_null(pair_of_nones));
  EXPECT_FALSE(t::_property_is_null(Value(false)));
}

// A feature that binds the given names through its "features" parameter. It is called B whatever
// it binds; the tests store it under keys of their own, so a clash must come from the names bound
// and the binding function, not from the name of the feature.
dm::Feature binding(const char* function, std::vector<std::string> bound) {
  dm::FeatureArgs args;
  args.name = "B";
  args.function = function;
  args.params.set("features", dm::Expression::IdentifierList(bound));
  return dm::create_feature_or_raise(std::move(args));
}

// A feature with a name and a function but no parameters, such as an INPUT or a VALUE.
dm::Feature plain(const char* name, const char* function) {
  dm::FeatureArgs args;
  args.name = name;
  args.function = function;
  return dm::create_feature_or_raise(std::move(args));
}

TEST_F(Construction, DuplicateBindings) {
  // One step of a case: the key to store under, the feature, and whether this store is to be
  // checked against the bindings before it. With check false even a second INPUT of the same name
  // goes in.
  struct Store {
    std::string name;
    dm::Feature feature;
    bool check = true;
  };
  struct Case {
    const char* label;
    std::vector<Store> stores;
    std::string expected;
  } cases[] = {
      {"input after a binding",
       {{"U1", binding("BIND_VALUE", {"b"})}, {"b", plain("b", "INPUT")}},
       "no error"},
      {"the same binding twice",
       {{"U1", binding("BIND_VALUE", {"b"})}, {"U2", binding("BIND_VALUE", {"b"})}},
       "DUPLICATE-BINDING-DEFINITION: Feature binding 'b' is defined multiple times in the "
       "statement."},
      {"another binding function",
       {{"U1", binding("BIND_VALUE", {"b"})}, {"U2", binding("BIND_SQL", {"b"})}},
       "no error"},
      {"two inputs",
       {{"b", plain("b", "INPUT")}, {"b", plain("b", "INPUT")}},
       "DUPLICATE-BINDING-DEFINITION: Feature binding 'b' is defined multiple times in the "
       "statement."},
      {"an ordinary redefinition",
       {{"b", plain("b", "VALUE")}, {"b", plain("b", "VALUE")}},
       "no error"},
      {"without the check",
       {{"b", plain("b", "INPUT")}, {"b", plain("b", "INPUT"), false}},
       "no error"},
      {"a replaced binding no longer counts",
       {{"U1", binding("BIND_VALUE", {"b"})},
        {"U1", plain("U1", "VALUE")},
        {"U2", binding("BIND_VALUE", {"b"})}},
       "no error"},
  };
  // Each case begins with an empty set and a check made over it, then stores its features in turn.
  // The outcome depends on the order: in the last case the VALUE stored under U1 takes away the
  // binding of b, so U2 may bind it again.
  for (Case& c : cases) {
    dm::LocalFeatures local;
    t::BindingCheck check(local);
    const std::string got = code_of([&] {
      for (Store& s : c.stores) check.store(local, s.name, s.feature, s.check);
    });
    EXPECT_EQ(got, c.expected) << c.label;
  }
  // The one-call form reads the bindings the set holds.
  dm::LocalFeatures held;
  held.set("U1", binding("BIND_VALUES", {"a", "b"}));
  EXPECT_EQ(code_of([&] {
              t::_set_local_feature_or_raise_if_exists(held, "U2", binding("BIND_VALUES", {"b"}));
            }),
            "DUPLICATE-BINDING-DEFINITION: Feature binding 'b' is defined multiple times in the "
            "statement.");
  // The error comes before the write, so the refused feature must not be left in the set.
  EXPECT_FALSE(held.contains("U2"));
}

TEST_F(Construction, PositionsAndFormatting) {
  const Value position = Value::dict({{Value("start_line"), Value(1)},
                                      {Value("start_column"), Value(2)},
                                      {Value("stop_line"), Value(1)},
                                      {Value("stop_column"), Value(5)}});
  const Value comments = Value::list({Value("-- c")});
  // Without a start_line no record is made, even if there are comments or parameter positions.
  // With one, missing numbers become None, an empty position dictionary becomes None in its place
  // in the list, and empty lists of comments or positions are left out altogether.
  struct Case {
    Value feature;
    std::string expected;
  } cases[] = {
      {pf("ID_1", "ADD", {{"leading_comments", comments}, {"param_positions", ids({position})}}),
       "{}"},
      {pf("ID_1", "ADD", {{"start_line", Value(3)}}),
       "{'meta': {'position_info': (3, None, None, None)}}"},
      {pf("ID_1", "ADD",
          {{"start_line", Value(1)},
           {"param_positions", ids({position, Value::dict(), position})},
           {"leading_comments", comments},
           {"trailing_comments", Value::list()}}),
       "{'meta': {'position_info': (1, None, None, None), 'param_positions': [(1, 2, 1, 5), None, "
       "(1, 2, 1, 5)], "
       "'leading_comments': ['-- c']}}"},
      {pf("ID_1", "ADD", {{"start_line", Value(1)}, {"param_positions", Value::list()}}),
       "{'meta': {'position_info': (1, None, None, None)}}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(t::get_position_info_for_feature(c.feature).repr(), c.expected);
  // The copies are new lists.
  const Value with_comments =
      pf("ID_1", "ADD", {{"start_line", Value(1)}, {"leading_comments", comments}});
  // The comment is added to the record and not to the parser feature. If the record held the
  // feature's own list, the list made at the top of the test would grow to two.
  Value record = t::get_position_info_for_feature(with_comments);
  record.as_dict()
      .at(Value("meta"))
      .as_dict()
      .at(Value("leading_comments"))
      .as_list()
      .append(Value("x"));
  EXPECT_EQ(comments.as_list().size(), 1U);

  // An entry that is None counts as absent, so chaining_operator is dropped. The record has an
  // order of its own: stylistic_form comes first although the feature gives declaration_order
  // before it.
  EXPECT_EQ(t::get_formatting_info_for_feature(pf("ID_1", "ADD",
                                                  {{"chaining_operator", Value()},
                                                   {"declaration_order", Value(7)},
                                                   {"stylistic_form", Value("OPERATOR")}}))
                .repr(),
            "{'stylistic_form': 'OPERATOR', 'declaration_order': 7}");
  EXPECT_EQ(t::get_formatting_info_for_feature(pf("ID_1", "ADD")).repr(), "{}");
}

// The position tuples are shared by the features of one place: each feature still gets the
// tuple of its own four numbers, among more places than the thread keeps tuples for (the
// later ones get tuples of their own), and asked again in any order.
TEST_F(Construction, PositionTuplesOfManyPlaces) {
  // Four different numbers are needed to see a mix-up, so the stop line is one after the start
  // line for the feature but the same line for the parameter, and the two columns differ by one.
  auto position_of = [](std::int64_t line, std::int64_t column, std::int64_t param_column) {
    const Value param = Value::dict({{Value("start_line"), Value(line)},
                                     {Value("start_column"), Value(param_column)},
                                     {Value("stop_line"), Value(line)},
                                     {Value("stop_column"), Value(param_column + 2)}});
    return t::get_position_info_for_feature(pf("ID_1", "ADD",
                                               {{"start_line", Value(line)},
                                                {"start_column", Value(column)},
                                                {"stop_line", Value(line + 1)},
                                                {"stop_column", Value(column + 3)},
                                                {"param_positions", ids({param})}}))
        .repr();
  };
  auto expected = [](std::int64_t line, std::int64_t column, std::int64_t param_column) {
    auto n = [](std::int64_t v) { return std::to_string(v); };
    return "{'meta': {'position_info': (" + n(line) + ", " + n(column) + ", " + n(line + 1) + ", " +
           n(column + 3) + "), 'param_positions': [(" + n(line) + ", " + n(param_column) + ", " +
           n(line) + ", " + n(param_column + 2) + ")]}}";
  };
  // The first round goes up through the places and the second comes back down, so it begins with
  // the places met last and ends with the earliest. The column differs for each of the 3000
  // places, so all of them are distinct though only seven lines are used.
  for (int round = 0; round < 2; ++round) {
    for (std::int64_t i = 0; i < 3000; ++i) {
      const std::int64_t at = round == 0 ? i : 2999 - i;
      const std::int64_t line = 1 + at % 7;
      const std::int64_t column = at;
      ASSERT_EQ(position_of(line, column, column + 1), expected(line, column, column + 1)) << at;
    }
  }
}

// The records of positions alone are shared by the features of one place: each is what the
// record would be made as, for every shape of record the table keeps or leaves to be made, and
// a kept record written into in place is not handed out again.
TEST_F(Construction, KeptPositionRecordsAreThoseMadeAlone) {
  using namespace pycompat::literals;
  // The position of one operand: it stays on one line and is two columns wide.
  const auto at = [](std::int64_t line, std::int64_t column) {
    Value p = Value::dict();
    p.as_dict().set("start_line"_pv, Value(line));
    p.as_dict().set("start_column"_pv, Value(column));
    p.as_dict().set("stop_line"_pv, Value(line));
    p.as_dict().set("stop_column"_pv, Value(column + 2));
    return p;
  };
  const auto call = [](Entries extra) {
    Entries entries = {{"start_line", Value(4)},
                       {"start_column", Value(1)},
                       {"stop_line", Value(4)},
                       {"stop_column", Value(9)}};
    for (auto& e : extra) entries.push_back(e);
    return pf("ID_1", "ADD", entries);
  };
  const Value empty_slots = Value::dict();
  const Value held_slots = Value::dict({{Value("0"), Value::list()}});
  // A null pointer for the slots stands for None, that is, no dictionary of operand comments at
  // all, which is another case than an empty dictionary. The cases vary the number of positions
  // from none to four, the lines they lie on, a position without numbers, a comment, filled slots
  // and a column that is a text.
  struct Case {
    Value feature;
    const Value* slots;
  } cases[] = {
      {call({{"param_positions", ids({at(4, 1), at(4, 6)})}}), &empty_slots},
      {call({{"param_positions", ids({at(4, 1), at(4, 6)})}}), nullptr},
      {call({{"param_positions", ids({at(4, 2), at(4, 6)})}}), &empty_slots},
      {call({{"param_positions", ids({at(4, 1), at(5, 6)})}}), &empty_slots},
      {call({{"param_positions", ids({at(4, 1)})}}), &empty_slots},
      {call({}), &empty_slots},
      {call({}), nullptr},
      {call({{"param_positions", ids({at(4, 1), at(4, 3), at(4, 5), at(4, 7)})}}), &empty_slots},
      {call({{"param_positions", ids({at(4, 1), Value::dict()})}}), &empty_slots},
      {call({{"param_positions", ids({at(4, 1)})},
             {"trailing_comments", Value::list({Value("-- c")})}}),
       &empty_slots},
      {call({{"param_positions", ids({at(4, 1)})}}), &held_slots},
      {call({{"start_column", Value("1")}}), nullptr},
      {pf("ID_1", "ADD"), &empty_slots},
  };
  // The first round may have to make a record, and the second can meet the one kept from it.
  // Either way the result must read the same as that of position_meta_for_feature, which serves as
  // the measure.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const t::ParserFeature view(cases[i].feature);
      // The choice between the stored value and a new None yields a temporary, whose life the
      // reference extends to the end of the loop body.
      const Value& slots = cases[i].slots != nullptr ? *cases[i].slots : Value();
      EXPECT_EQ(t::kept_position_meta_for_feature(view, slots).repr(),
                t::position_meta_for_feature(view, slots).repr())
          << round << " " << i;
    }
  }
  // A record written into in place is left to its holder: the next feature of the place gets
  // the record made for it. Each write is made at a place of its own.
  const std::function<void(Value&)> writes[] = {
      [](Value& m) { m.as_dict().at(Value("param_positions")).as_list().append(Value("x")); },
      [](Value& m) {
        m.as_dict().at(Value("param_positions")).as_list().items()[1] =
            Value::tuple({Value(9), Value(9), Value(9), Value(9)});
      },
      [](Value& m) { m.as_dict().set(Value("position_info"), Value::tuple({Value(9)})); },
      [](Value& m) {
        m.as_dict().at(Value("inline_operand_comments")).as_dict().set(Value("0"), Value(1));
      },
      [](Value& m) { m.as_dict().set(Value("note"), Value(1)); },
  };
  for (std::size_t i = 0; i < std::size(writes); ++i) {
    const auto line = static_cast<std::int64_t>(20 + i);
    const Value feature =
        call({{"start_line", Value(line)}, {"param_positions", ids({at(line, 1), at(line, 6)})}});
    const t::ParserFeature view(feature);
    Value written = t::kept_position_meta_for_feature(view, empty_slots);
    // Made after the record was taken but before it is written into, so it holds the text the
    // place should still give afterwards.
    const std::string made = t::position_meta_for_feature(view, empty_slots).repr();
    writes[i](written);
    EXPECT_EQ(t::kept_position_meta_for_feature(view, empty_slots).repr(), made) << i;
  }
}

// The clause of a site comes from its own query_clause if there is one. Otherwise an alias in
// namespace "_" is in WITH, one in "__FOR__" in FOR, and one in any other given namespace in
// SELECT. A reference that is no alias has no clause in "_", nor has a feature without a
// namespace.
TEST_F(Construction, SiteClausesAndOperands) {
  struct Case {
    Entries entries;
    std::optional<std::string> expected;
  } cases[] = {
      {{{"query_clause", Value("WHERE")}, {"namespace", Value("__FOR__")}}, "WHERE"},
      {{{"as_name", Value(true)}, {"namespace", Value("_")}}, "WITH"},
      {{{"as_name", Value(true)}, {"namespace", Value("__FOR__")}}, "FOR"},
      {{{"as_name", Value(true)}, {"namespace", Value("N")}}, "SELECT"},
      {{{"namespace", Value("MAIN")}}, "SELECT"},
      {{{"namespace", Value("__FOR__")}}, "FOR"},
      {{{"namespace", Value("_")}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(t::_site_query_clause(pf("ID_1", "FEATURE_IDENTIFIER", c.entries)), c.expected);
  const Value features =
      Value::list({pf("ID_C", "CONCAT", {{"params", ids({ids({Value("ID_Y"), Value("ID_Z")})})}}),
                   pf("ID_A", "ADD", {{"params", ids({Value("ID_X"), Value()})}}),
                   pf("ID_I", "FEATURE_IDENTIFIER", {{"params", ids({Value("ID_Q")})}}),
                   pf("ID_U", "NO_SUCH_FUNCTION", {{"params", ids({Value("ID_Q")})}})});
  // Lists inside the parameter list are opened, so ID_Y and ID_Z are collected from CONCAT, and
  // the None given to ADD is collected as the text "None". The call of an unregistered function
  // does not stop the collection.
  EXPECT_EQ(t::_antlr_ids_used_as_function_params(features),
            (std::set<std::string, std::less<>>{"ID_Q", "ID_X", "ID_Y", "ID_Z", "None"}));
}

// The alias decides what is made. A call takes the alias as its name, a renamed identifier becomes
// an ALIAS feature, and a literal becomes a VALUE.
TEST_F(Construction, AliasesAndSelectedLiterals) {
  const auto built = construct({
      pf("ID_CALL", "ADD", {{"params", ids({Value("ID_A"), Value("ID_ONE")})}}),
      identifier("ID_A", "A"),
      literal("ID_ONE", "1", {{"to_select", Value(true)}, {"query_clause", Value("SELECT")}}),
      alias("ID_T", "TOTAL", "ID_CALL"),
      identifier("ID_B", "B",
                 {{"stylistic_details",
                   Value::dict({{Value("quoted"), Value(true)}, {Value("x"), Value(1)}})},
                  {"declaration_order", Value(3)}}),
      alias("ID_Q", "Q", "ID_B",
            {{"declaration_order", Value(9)},
             {"stylistic_details", Value::dict({{Value("alias_placement"), Value("AS")}})}}),
      literal("ID_TWO", "2", {{"leading_comments", Value::list({Value("-- two")})}}),
      alias("ID_L", "L", "ID_TWO", {{"namespace", Value("_")}}),
      alias("ID_SAME", "B", "ID_B"),
      alias("ID_FOR", "F", "ID_B", {{"namespace", Value("__FOR__")}}),
      pf("ID_K", "KEYWORD_LITERAL",
         {{"value", Value("ALL")}, {"type", Value("KeywordLiteral")}, {"to_select", Value(true)}}),
  });
  const dm::LocalFeatures& local = *built.local_features;
  // ID_A and ID_B make no features of their own, nor do the alias that gives B its own name, the
  // alias in the FOR namespace and the keyword literal, even though that one is marked to_select.
  // UNNAMED_FEATURE_ONE is there because ID_ONE is marked so.
  EXPECT_EQ(local.keys(), (std::vector<std::string>{"TOTAL", "UNNAMED_FEATURE_ONE", "Q", "L"}));
  EXPECT_EQ(local.at("TOTAL").function, "ADD");  // the call takes the alias's name
  const dm::Feature& q = local.at("Q");
  EXPECT_EQ(q.function, "ALIAS");
  EXPECT_EQ(q.param("feature")->get_value_str(), "B");
  // The alias wins over the identifier it names: its order 9 replaces the 3 of ID_B. The details
  // of the two are merged, with "quoted" dropped, "x" kept and the alias's placement added last.
  EXPECT_EQ(q.declaration_order, 9);
  EXPECT_EQ(q.stylistic_details.repr(), "{'x': 1, 'alias_placement': 'AS'}");
  EXPECT_EQ(q.query_clause, lumora::shared::QueryClauseEnum::SELECT);
  const dm::Feature& l = local.at("L");
  EXPECT_EQ(l.function, "VALUE");
  EXPECT_EQ(l.stylistic_form, lumora::shared::StylisticFormEnum::LITERAL);
  EXPECT_EQ(l.query_clause, lumora::shared::QueryClauseEnum::WITH);
  // The comment was written at the literal ID_TWO. It travels to the feature L, since no feature
  // is made under the literal's own id.
  EXPECT_EQ(l.meta.get().repr(), "{'leading_comments': ['-- two']}");
  EXPECT_EQ(*built.ids_to_feature_names.find("ID_CALL"), "TOTAL");
}

// A generated name holds six characters of the hash of the id: two hashes that share them
// once gave two features one name, the later one replacing the earlier under its readers.
TEST_F(Construction, IdsSharingTheCharactersOfAGeneratedNameNameTwoFeatures) {
  // All three ids give ABCDEF as their six characters. The first keeps the short name, the second
  // takes all its characters, ABCDEF34, and the third, whose longer name would be the same text
  // again, gets the ending _2, its index in the list.
  const auto built = construct({
      pf("ID_ABCDEF12", "ADD", {{"params", ids({Value("ID_X"), Value("ID_ONE")})}}),
      pf("ID_ABCDEF34", "ADD", {{"params", ids({Value("ID_ONE"), Value("ID_ONE")})}}),
      // Its longer name is taken as well: it is named by its place.
      pf("XX_ABCDEF34", "ADD", {{"params", ids({Value("ID_ONE"), Value("ID_X")})}}),
      pf("ID_TOP", "ADD", {{"params", ids({Value("ID_ABCDEF12"), Value("ID_ABCDEF34")})}}),
      identifier("ID_X", "X"),
      literal("ID_ONE", "1"),
      alias("ID_T", "T", "ID_TOP"),
  });
  EXPECT_EQ(*built.ids_to_feature_names.find("ID_ABCDEF12"), "UNNAMED_FEATURE_ABCDEF");
  EXPECT_EQ(*built.ids_to_feature_names.find("ID_ABCDEF34"), "UNNAMED_FEATURE_ABCDEF34");
  EXPECT_EQ(*built.ids_to_feature_names.find("XX_ABCDEF34"), "UNNAMED_FEATURE_ABCDEF_2");
  const dm::LocalFeatures& local = *built.local_features;
  // The identifiers each feature's parameters name.
  const auto read = [&local](const std::string& name) {
    std::vector<std::string> out;
    for (const auto& [param, expr] : local.at(name).params)
      if (expr && expr->is_identifier()) out.push_back(expr->get_value_str());
    return out;
  };
  EXPECT_EQ(read("UNNAMED_FEATURE_ABCDEF"), std::vector<std::string>{"X"});
  EXPECT_EQ(read("UNNAMED_FEATURE_ABCDEF34"), std::vector<std::string>{});
  EXPECT_EQ(read("UNNAMED_FEATURE_ABCDEF_2"), std::vector<std::string>{"X"});
  EXPECT_EQ(read("T"),
            (std::vector<std::string>{"UNNAMED_FEATURE_ABCDEF", "UNNAMED_FEATURE_ABCDEF34"}));
}

// An id met again keeps its first place among the names, and takes its last written name
// whatever else names it (a generated name, an alias of another id).
TEST_F(Construction, RepeatedIdsKeepTheirPlaceAndTheirLastWrittenName) {
  const auto call = [](const char* id) {
    return pf(id, "ADD", {{"params", ids({Value("ID_ONE"), Value("ID_ONE")})}});
  };
  // The pairs are compared as a list, so a case fixes the order of the names as well as the names.
  // ID_R stays in front of ID_ONE even where its name is settled by a feature that comes later.
  struct Case {
    const char* label;
    std::vector<Value> features;
    std::vector<std::pair<std::string, std::string>> names;
  };
  // In the last case the alias T decides the name of ID_C, although identifiers of that id write Y
  // before the alias and Z after it. The alias item ID_T is listed too, under the same name.
  const std::vector<Case> cases = {
      {"two written names",
       {identifier("ID_R", "A"), literal("ID_ONE", "1"), identifier("ID_R", "B")},
       {{"ID_R", "B"}, {"ID_ONE", "UNNAMED_FEATURE_ONE"}}},
      {"a written name, then a call of the id",
       {identifier("ID_R", "A"), literal("ID_ONE", "1"), call("ID_R")},
       {{"ID_R", "A"}, {"ID_ONE", "UNNAMED_FEATURE_ONE"}}},
      {"a call, then a written name of its id",
       {call("ID_R"), literal("ID_ONE", "1"), identifier("ID_R", "A")},
       {{"ID_R", "A"}, {"ID_ONE", "UNNAMED_FEATURE_ONE"}}},
      {"an aliased call whose id is written twice",
       {call("ID_C"), identifier("ID_C", "Y"), literal("ID_ONE", "1"), alias("ID_T", "T", "ID_C"),
        identifier("ID_C", "Z")},
       {{"ID_C", "T"}, {"ID_ONE", "UNNAMED_FEATURE_ONE"}, {"ID_T", "T"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const t::ConstructedFeatures built = construct(c.features);
    std::vector<std::pair<std::string, std::string>> names;
    for (const auto& [id, name] : built.ids_to_feature_names) names.emplace_back(id, name);
    EXPECT_EQ(names, c.names);
  }
}

// Both literals are named X, one in WITH and one in the select list. The selected one with the
// value 2 takes the place in the set, and the WITH form with the value 1 is kept aside, so both
// written forms can still be read.
TEST_F(Construction, SelectAliasOverWithFeatureKeepsTheWithForm) {
  const auto built =
      construct({literal("ID_1", "1"), alias("ID_W", "X", "ID_1", {{"namespace", Value("_")}}),
                 literal("ID_2", "2"), alias("ID_S", "X", "ID_2")});
  const dm::LocalFeatures& local = *built.local_features;
  EXPECT_EQ(local.at("X").param("value")->get_value().repr(), "2");
  ASSERT_TRUE(local.format_preserved_with().contains("X"));
  // One star reads the pointer that find returns, the other the feature that the entry holds. The
  // check before it is fatal because a null result must not be read here.
  const dm::Feature& kept = **local.format_preserved_with().find("X");
  EXPECT_EQ(kept.query_clause, lumora::shared::QueryClauseEnum::WITH);
  EXPECT_EQ(kept.param("value")->get_value().repr(), "1");
}

// The names, the features with their metadata in order, and the WITH forms kept.
std::string construction_dump(const t::ConstructedFeatures& built) {
  std::ostringstream out;
  for (const auto& [id, name] : built.ids_to_feature_names) out << id << " " << name << "\n";
  for (const std::string& name : built.local_features->keys())
    dump_feature(out, name, built.local_features->at(name));
  for (const auto& [name, f] : built.local_features->format_preserved_with()) {
    out << "kept ";
    dump_feature(out, name, *f);
  }
  return out.str();
}

// The construction of a request without a trace names calls and gives them their slots of
// operand comments as they are made; a traced one builds every definition first and runs
// every pass. Both must give the same names, metadata and kept WITH forms, whatever later
// feature takes a call's name.
TEST_F(Construction, CallsAndTheirAliasesAreBuiltAsTheTracedConstructionBuildsThem) {
  // A call of ADD with one identifier and one literal as operands. The two operands are not part
  // of the cases; the loop adds them after the features of each case.
  const auto add_call = [](const char* id, Entries extra = {}) {
    Entries entries = {{"params", ids({Value("ID_A"), Value("ID_ONE")})}, {"start_line", Value(1)}};
    for (auto& e : extra) entries.push_back(e);
    return pf(id, "ADD", entries);
  };
  // The second position is an empty dictionary, so the metadata must read [(1, 2, 1, 5), None]: a
  // missing position keeps its place in the list.
  const Value positions = Value::list({Value::dict({{"start_line", Value(1)},
                                                    {"start_column", Value(2)},
                                                    {"stop_line", Value(1)},
                                                    {"stop_column", Value(5)}}),
                                       Value::dict()});
  struct Case {
    const char* label;
    std::vector<Value> features;
    // The name the first call's id is known by, and the features made.
    const char* call;
    const char* name;
    std::vector<std::string> made;
  };
  // The cases differ in what claims the name of the call: two aliases, an absolute name, a later
  // alias or call of the same name, a selected value over a WITH call, or an identifier with the
  // call's own id. With two aliases the call is known by the second, and the first makes a feature
  // of its own after it.
  const std::vector<Case> cases = {
      {"an aliased call",
       {add_call("ID_C"), alias("ID_T", "TOTAL", "ID_C")},
       "ID_C",
       "TOTAL",
       {"TOTAL"}},
      {"a call with its parameters' positions",
       {add_call("ID_C", {{"param_positions", positions}}), alias("ID_T", "TOTAL", "ID_C")},
       "ID_C",
       "TOTAL",
       {"TOTAL"}},
      {"a call with its parameters' positions and a comment",
       {add_call("ID_C", {{"param_positions", positions},
                          {"trailing_comments", Value::list({Value("-- c")})}}),
        alias("ID_T", "TOTAL", "ID_C")},
       "ID_C",
       "TOTAL",
       {"TOTAL"}},
      {"a call with two aliases",
       {add_call("ID_C"), alias("ID_F", "FIRST", "ID_C"), alias("ID_S", "SECOND", "ID_C")},
       "ID_C",
       "SECOND",
       {"SECOND", "FIRST"}},
      {"a call whose alias has an absolute name",
       {add_call("ID_C"),
        alias("ID_T", "TOTAL", "ID_C", {{"feature_absolute_name", Value("LU.NS.TOTAL")}})},
       "ID_C",
       "LU.NS.TOTAL",
       {"LU.NS.TOTAL", "TOTAL"}},
      {"a call whose name a later alias takes",
       {add_call("ID_C"), alias("ID_T", "TOTAL", "ID_C"), identifier("ID_B", "B"),
        alias("ID_U", "TOTAL", "ID_B")},
       "ID_C",
       "TOTAL",
       {"TOTAL"}},
      {"a WITH call a selected value replaces",
       {add_call("ID_W", {{"query_clause", Value("WITH")}}),
        alias("ID_WN", "X", "ID_W", {{"namespace", Value("_")}}), literal("ID_2", "2"),
        alias("ID_S", "X", "ID_2")},
       "ID_W",
       "X",
       {"X"}},
      {"a call and a later feature of its name",
       {add_call("ID_C1"), alias("ID_N1", "N", "ID_C1"), pf("ID_C2", "PI", {{"params", ids({})}}),
        alias("ID_N2", "N", "ID_C2")},
       "ID_C1",
       "N",
       {"N"}},
      {"a call whose id a later identifier holds",
       {add_call("ID_C"), alias("ID_T", "TOTAL", "ID_C"), identifier("ID_C", "Z")},
       "ID_C",
       "TOTAL",
       {"TOTAL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Value> all = c.features;
    all.push_back(identifier("ID_A", "A"));
    all.push_back(literal("ID_ONE", "1"));
    const t::ConstructedFeatures built = construct(all);
    EXPECT_EQ(*built.ids_to_feature_names.find(c.call), c.name);
    EXPECT_EQ(built.local_features->keys(), c.made);
    const std::string plain = construction_dump(built);
    // Two equal dumps would prove little if both lacked the metadata in question, so these checks
    // make sure it is present in the first. They go by place in the table, so the first two cases
    // must stay where they are.
    if (&c == &cases[0]) {
      EXPECT_NE(plain.find("inline_operand_comments {}"), std::string::npos);
    }
    if (&c == &cases[1]) {
      EXPECT_NE(plain.find("param_positions [(1, 2, 1, 5), None]"), std::string::npos) << plain;
    }
    // Opened only now, so the construction above ran without a trace. The debug mode and the
    // output stack must both be set before the second construction, and the scope ends with the
    // turn of the loop, so the next case starts untraced again.
    lumora::shared::RequestContext context;
    const lumora::shared::RequestContextScope in_request(context);
    context.debug_mode = true;
    lumora::shared::set_output_data_stack("r");
    EXPECT_EQ(plain, construction_dump(construct(all)));
  }
}

// The construction gives the identifier map the strs its names were read from; the map must
// be the one made from the names alone, entry for entry, however an id got its name.
TEST_F(Construction, IdentifiersOfNamesReadFromStrsAreThoseOfTheNamesAlone) {
  const auto add_call = [](const char* id) {
    return pf(id, "ADD", {{"params", ids({Value("ID_A"), Value("ID_ONE")})}});
  };
  struct Case {
    const char* label;
    std::vector<Value> features;
  };
  const std::vector<Case> cases = {
      {"an aliased call and an identifier of its name",
       {add_call("ID_C"), alias("ID_T", "TOTAL", "ID_C"), identifier("ID_R", "TOTAL")}},
      {"a call with two aliases",
       {add_call("ID_C"), alias("ID_F", "FIRST", "ID_C"), alias("ID_S", "SECOND", "ID_C")}},
      {"an alias with an absolute name",
       {add_call("ID_C"),
        alias("ID_T", "TOTAL", "ID_C", {{"feature_absolute_name", Value("LU.NS.TOTAL")}})}},
      {"two alias items of one id",
       {add_call("ID_C"), alias("ID_T", "FIRST", "ID_C"), alias("ID_T", "SECOND", "ID_C")}},
      {"an alias item naming the call of its own id",
       {alias("ID_C", "UNNAMED_1", "ID_C"), add_call("ID_C")}},
      {"calls without aliases and one of a generated name's text",
       {add_call("ID_ABCDEF12"), add_call("ID_ABCDEF34"),
        identifier("ID_G", "UNNAMED_FEATURE_ABCDEF")}},
      {"an alias of an id that is no text, which an alias item holds",
       {add_call("ID_C"), alias("7", "SEVEN", "ID_C"),
        pf("ID_M", "FEATURE_IDENTIFIER",
           {{"as_name", Value(true)},
            {"feature_used", Value("M")},
            {"expression", Value(7)},
            {"namespace", Value("MAIN")}})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Value> all = c.features;
    all.push_back(identifier("ID_A", "A"));
    all.push_back(literal("ID_ONE", "1"));
    const Value list = Value::list(all);
    // Called directly and not through construct(), because the same list is needed again for the
    // map made from the names alone.
    const t::ConstructedFeatures built =
        t::get_features_from_antlr_features(list, Value::list(), true);
    const t::IdsToExprs alone = t::build_ids_to_exprs(list, built.ids_to_feature_names);
    // Fatal, as the loop below reads each id of one map in the other and relies on it being there.
    ASSERT_EQ(built.ids_to_exprs.keys(), alone.keys());
    for (const auto& [id, expr] : alone) {
      EXPECT_TRUE(dm::exprs_equal(*built.ids_to_exprs.find(id), expr)) << id;
      EXPECT_EQ(expr_text(*built.ids_to_exprs.find(id)), expr_text(expr)) << id;
    }
  }
}

// The type literals written as plain scalars share the details the first of them is given,
// and those of one type name share one expression on the thread; every type literal must
// still have the details it would have alone and the type it was written with, in this
// request and the next (which meets the kept expressions).
TEST_F(Construction, TypeLiteralsHaveTheDetailsTheyWouldHaveAlone) {
  // Both rounds run on one thread: the first makes the expressions that are kept there, the second
  // translates the same script with these already present.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    lumora::parser::AntlrActions actions = parse(
        "WITH A := INPUT(BIGINT), B := INPUT(DECIMAL(10, 2)), C := INPUT(ARRAY<BIGINT>), "
        "D := INPUT(TIMESTAMP(3)), V := INPUT(VARCHAR), K := INPUT(BIGINT#A), "
        "W := INPUT(VARCHAR), B2 := INPUT(DECIMAL(12, 4)) SELECT A, B, C, D, V, K, W, B2");
    const t::FeatureDetails details =
        t::get_feature_details_from_antlr_actions(actions, global_properties(actions));
    std::vector<std::string> types;
    for (const Value& f : details.antlr_features.list().as_list()) {
      // Only the type literals are looked at. They come in the order they are written, so the list
      // of types below can be read against the script.
      if (pf_entry(f, "function").str() != "TYPE_LITERAL") continue;
      const std::string id = pf_entry(f, "feature_name").str();
      SCOPED_TRACE(id);
      const dm::ExprPtr& expr = *details.ids_to_exprs.find(id);
      // A list of this one feature, with no names, leaves nothing that could be shared with
      // another literal, so its details serve as the measure.
      const t::IdsToExprs alone = t::build_ids_to_exprs(Value::list({f}), {});
      EXPECT_EQ(expr->stylistic_details().repr(), (*alone.find(id))->stylistic_details().repr());
      types.push_back(expr->get_value_type()->repr());
    }
    // The cases where sharing by type name could go wrong stand side by side: DECIMAL with two
    // different widths, BIGINT with and without the entity A, and VARCHAR written twice. Each must
    // keep what was written at its own place.
    EXPECT_EQ(types, (std::vector<std::string>{
                         "ScalarType(name='BIGINT')",
                         "ScalarType(name='DECIMAL', width=10, scale=2)",
                         "ArrayType(element_type=ScalarType(name='BIGINT'))",
                         "ScalarType(name='TIMESTAMP', precision=3, with_time_zone=False)",
                         "ScalarType(name='VARCHAR')",
                         "ScalarType(name='BIGINT', entity='A')",
                         "ScalarType(name='VARCHAR')",
                         "ScalarType(name='DECIMAL', width=12, scale=4)",
                     }));
  }
}

// The calls made straight from their parser features share their empty dictionaries (the
// properties the parser gave none, the slots of operand comments): a write into one
// feature's properties or metadata reaches no other.
TEST_F(Construction, FeaturesSharingEmptyDictionariesAreWrittenApart) {
  const auto add_call = [](const char* id) {
    return pf(id, "ADD",
              {{"params", ids({Value("ID_A"), Value("ID_ONE")})}, {"start_line", Value(1)}});
  };
  // Two calls alike in all but their ids and names, each with no properties and no operand
  // comments, so both have the empty dictionaries that may be shared.
  t::ConstructedFeatures built =
      construct({add_call("ID_C1"), alias("ID_N1", "N1", "ID_C1"), add_call("ID_C2"),
                 alias("ID_N2", "N2", "ID_C2"), identifier("ID_A", "A"), literal("ID_ONE", "1")});
  dm::LocalFeatures& local = *built.local_features;
  ASSERT_EQ(local.keys(), (std::vector<std::string>{"N1", "N2"}));
  // One write goes into the properties and one into the metadata of N1. The checks then look at
  // N2, whose properties must still be empty and whose metadata must have no "note".
  local.update_feature_property("N1", "mode_temporary", Value("TEMPORARY"));
  local.get("N1")->meta.mut().as_dict().set(Value("note"), Value("n1"));
  EXPECT_EQ(local.get("N1")->properties.as_dict().size(), 1u);
  EXPECT_TRUE(local.get("N2")->properties.as_dict().empty());
  EXPECT_EQ(local.get("N2")->meta.as_dict().find(Value("note")), nullptr);
  // The slots must still be present in N2 and empty; a write to N1 that dropped or replaced the
  // shared dictionary would be seen here.
  const Value* slots = local.get("N2")->meta.as_dict().find(Value("inline_operand_comments"));
  ASSERT_NE(slots, nullptr);
  EXPECT_TRUE(slots->as_dict().empty());
}

TEST_F(Construction, DefinitionsAndTheirErrors) {
  EXPECT_EQ(code_of([] { construct({pf("ID_1", "ADD")}); }),
            "PARAMS-ENTRY-MISSING: Missing key 'params' in dict antlr_feature={'feature_name': "
            "'ID_1', 'function': 'ADD'}");
  // A feature without a function is a definition, refused after the features before it.
  EXPECT_EQ(
      code_of([] {
        construct({literal("ID_ONE", "1"), Value::dict({{Value("feature_name"), Value("ID_9")}})});
      }),
      "ANTLR-FEATURE-INVALID: Missing key 'function' in antlr_feature={'feature_name': "
      "'ID_9'}");
  // The first feature without a name is refused before anything is made.
  EXPECT_EQ(code_of([] {
              construct({literal("ID_ONE", "1"), Value::dict({{Value("function"), Value("ADD")}}),
                         Value::dict({{Value("function"), Value("SUB")}})});
            }),
            "ANTLR-FEATURE-INVALID: Missing key 'feature_name' in antlr_feature={'function': "
            "'ADD'}");
  // A non-definition kind is skipped even with parameters.
  EXPECT_TRUE(construct({pf("ID_1", "OTHER_IDENTIFIER",
                            {{"params", ids({})}, {"feature_used", Value("O")}})})
                  .local_features->empty());
  // Both features have a written name that begins with an underscore. In the set they get a name
  // made of UNNAMED_CTE_ and eight more characters, while the map of ids keeps the written _P.
  // Their parameters differ only in one id, and that must be enough to give two names.
  const auto built =
      construct({pf("ID_1", "ADD",
                    {{"params", ids({Value("ID_A"), Value()})}, {"feature_used", Value("_P")}}),
                 pf("ID_2", "ADD",
                    {{"params", ids({Value("ID_B"), Value()})}, {"feature_used", Value("_Q")}})});
  const std::vector<std::string> names = built.local_features->keys();
  ASSERT_EQ(names.size(), 2U);
  // Only the length is checked, so the test does not fix the characters that are generated.
  for (const std::string& name : names)
    EXPECT_EQ(name.size(), std::string("UNNAMED_CTE_").size() + 8) << name;
  EXPECT_NE(names[0], names[1]);
  EXPECT_EQ(*built.ids_to_feature_names.find("ID_1"), "_P");
}

// Kind places found over other views are found again: the construction of four views
// through the places of their first two makes what the views make alone.
TEST_F(Construction, KindPlacesOfOtherViewsAreFoundAgain) {
  const Value features =
      Value::list({identifier("ID_A", "A"), literal("ID_ONE", "1"),
                   pf("ID_C", "ADD", {{"params", ids({Value("ID_A"), Value("ID_ONE")})}}),
                   alias("ID_N", "N", "ID_C")});
  const std::vector<t::ParserFeature> views = t::view_parser_features(features);
  // Copies of the first two views, the identifier and the literal. The places found over them know
  // nothing of the call and its alias, which the construction needs to reach the name N.
  const std::vector<t::ParserFeature> first_two(views.begin(), views.begin() + 2);
  const t::ConstructedFeatures built =
      t::features_from_views(views, t::KindPlaces(first_two), Value::list(), true);
  EXPECT_EQ(built.local_features->keys(), std::vector<std::string>{"N"});
  ASSERT_NE(built.ids_to_feature_names.find("ID_C"), nullptr);
  EXPECT_EQ(*built.ids_to_feature_names.find("ID_C"), "N");
}

// A definition whose fields a feature refuses is refused only where it is made into a
// feature: after every definition (a later definition's own error comes first), and not
// at all when a later definition of the same name replaces it.
TEST_F(Construction, RefusedFieldsOfDefinitions) {
  // A null form leaves the entry out, while "NO_FORM" gives one that is not a member of the enum.
  // The two calls of a case share a name where one is meant to replace the other.
  auto call = [](const char* id, const char* name, const char* form) {
    Entries entries = {{"params", ids({Value("ID_A"), Value()})}, {"feature_used", Value(name)}};
    if (form != nullptr) entries.emplace_back("stylistic_form", Value(form));
    return pf(id, "ADD", entries);
  };
  const std::string refused =
      "FEATURE-FIELD-INVALID: stylistic_form = 'NO_FORM' is not a member of StylisticFormEnum.";
  struct Case {
    const char* what;
    std::vector<Value> features;
    std::string error;
  };
  // In the second case the missing params of ID_2 are reported although the bad form of ID_1 comes
  // earlier in the list. In the last two the outcome goes by which definition of X comes last: a
  // good one hides the refused one, a refused one is still reported.
  const Case cases[] = {
      {"refused alone", {call("ID_1", "X", "NO_FORM")}, refused},
      {"a later missing parameter list first",
       {call("ID_1", "X", "NO_FORM"), pf("ID_2", "ADD", {{"feature_used", Value("Y")}})},
       "PARAMS-ENTRY-MISSING: Missing key 'params' in dict antlr_feature={'feature_name': "
       "'ID_2', 'function': 'ADD', 'feature_used': 'Y'}"},
      {"replaced by a later one",
       {call("ID_1", "X", "NO_FORM"), call("ID_2", "X", nullptr)},
       "no error"},
      {"replacing an earlier one",
       {call("ID_1", "X", nullptr), call("ID_2", "X", "NO_FORM")},
       refused},
  };
  for (const Case& c : cases) EXPECT_EQ(code_of([&] { construct(c.features); }), c.error) << c.what;
}

TEST_F(Construction, DebugArtefactsOfTheTranslation) {
  lumora::shared::RequestContext context;
  const lumora::shared::RequestContextScope in_request(context);
  context.debug_mode = true;
  lumora::shared::set_output_data_stack("r");
  // Even with no features at all the construction must leave its record, here with an empty
  // dictionary of definitions.
  const auto empty = construct({});
  EXPECT_TRUE(empty.ids_to_feature_names.empty() && empty.ids_to_exprs.empty() &&
              empty.local_features->empty());
  // The entry is copied out of the data returned by this call, so it does not depend on how long
  // that data lives.
  Value recorded = pf_entry(lumora::shared::get_output_data(), "r");
  EXPECT_EQ(pf_entry(recorded, "local_feature_definition_dicts").repr(),
            "{'local_feature_definition_dicts': {}}");

  lumora::parser::AntlrActions actions = parse("SELECT A := ADD(B, 1);");
  t::get_feature_details_from_antlr_actions(actions, Value::dict());
  recorded = pf_entry(lumora::shared::get_output_data(), "r");
  // The keys are cut to 38 characters, the length of "get_feature_details_from_antlr_actions". A
  // further entry whose key adds something to that name would be counted too, so the count of 1
  // shows that the translation was recorded once.
  std::vector<std::string> keys;
  for (const auto& e : recorded.as_dict())
    keys.push_back(std::string(e.key.as_str()).substr(0, 38));
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "get_feature_details_from_antlr_actions"), 1);
  const Value details = pf_entry(recorded, "get_feature_details_from_antlr_actions");
  std::vector<std::string> parts;
  for (const auto& e : details.as_dict()) parts.emplace_back(e.key.as_str());
  EXPECT_EQ(parts, (std::vector<std::string>{"antlr_features", "ids_to_feature_names",
                                             "ids_to_exprs", "local_features"}));
}

TEST_F(Construction, SubqueryFieldsAndGrouping) {
  // An aggregate over ID_X that belongs to the subquery whose id is given. It has no grouping
  // parameter of its own, so any group_by seen later was added by the construction.
  auto aggregate = [](const char* id, const char* sub) {
    return pf(id, "AGG_SUM", {{"params", ids({Value("ID_X")})}, {"nested_query_name", Value(sub)}});
  };
  // Without a grouping: the fake key is the last field and both aggregates use it.
  auto built = construct({pf("ID_S", "SUBQUERY", {{"params", ids({Value("ID_SRC"), Value()})}}),
                          aggregate("ID_A1", "ID_S"), aggregate("ID_A2", "ID_S")});
  // A reference into the first construction, so it must not be read once built is given the second
  // one further down.
  const dm::Feature& sub = built.local_features->at("UNNAMED_FEATURE_S");
  std::vector<std::string> fields;
  for (const dm::ExprPtr& field : sub.param("fields")->get_inner_exprs()) {
    const dm::ConstFeaturePtr f = field->get_value_feature();
    // A field without a group_by is written with "-". Only the key added last is such a field; it
    // is a plain VALUE on which the two aggregates are grouped.
    fields.push_back(f->name + "=" + f->function + ":" +
                     (f->param("group_by") ? expr_text(f->param("group_by")) : "-"));
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"UNNAMED_FIELD_A1=AGG_SUM:[FAKE_AGGREGATION_KEY]",
                                              "UNNAMED_FIELD_A2=AGG_SUM:[FAKE_AGGREGATION_KEY]",
                                              "FAKE_AGGREGATION_KEY=VALUE:-"}));
  EXPECT_EQ(built.local_features->size(), 1U);  // fields live in their subquery only

  // With a grouping: every aggregate shares the subquery's grouping expression.
  built = construct({identifier("ID_G", "G"),
                     pf("ID_S", "SUBQUERY", {{"params", ids({Value("ID_SRC"), Value("ID_G")})}}),
                     aggregate("ID_A1", "ID_S")});
  const dm::Feature& grouped = built.local_features->at("UNNAMED_FEATURE_S");
  const dm::ExprPtr& first = grouped.param("fields")->get_inner_exprs()[0];
  // Compares addresses: the aggregate must hold the very expression object of the subquery, not an
  // equal one made anew.
  EXPECT_EQ(first->get_value_feature()->param("group_by").get(), grouped.param("group_by").get());
}

TEST_F(Construction, CommentPasses) {
  // Gives an identifier one trailing comment with its anchor, and a leading comment besides. The
  // anchor decides whether the trailing comment moves to the call: "Terminal" lets it,
  // "SelectSingleExpr" does not.
  auto trailing = [](const char* text, const char* anchor) {
    return Entries{{"trailing_comments", Value::list({Value(text)})},
                   {"trailing_comment_anchors", Value::list({Value(anchor)})},
                   {"leading_comments", Value::list({Value("-- lead")})}};
  };
  const auto built = construct({
      pf("ID_C", "CONCAT",
         {{"params", ids({ids({Value("ID_P0"), Value("ID_P1"), Value("ID_P2")})})}}),
      alias("ID_N", "C", "ID_C"),
      pf("ID_P0", "ADD",
         {{"params", ids({Value("ID_X"), Value("ID_Y")})},
          {"start_line", Value(1)},
          {"leading_comments", Value::list({Value("-- lead")})},
          {"trailing_comments", Value::list({Value("/* zero */")})},
          {"trailing_comment_anchors", Value::list({Value("Terminal")})}}),
      identifier("ID_P1", "NAMED", trailing("/* item */", "SelectSingleExpr")),
      identifier("ID_P2", "OTHER", trailing("/* two */", "Terminal")),
      identifier("ID_X", "X", trailing("[UNRECOGNIZED]/* lost */", "Terminal")),
      identifier("ID_Y", "Y",
                 {{"trailing_comments", Value::list({Value("/* y */"), Value("/* y */")})}}),
  });
  const dm::LocalFeatures& local = *built.local_features;
  // The operands of CONCAT stand in a list, so their slots are numbered. The middle one, anchored
  // at SelectSingleExpr, gives nothing, and the numbers are not closed up: the third operand stays
  // '__variadic_2'.
  EXPECT_EQ(pf_entry(local.at("C").meta.get(), "inline_operand_comments").repr(),
            "{'__variadic_0': ['/* zero */'], '__variadic_2': ['/* two */']}");
  // The unnamed operand gives its trailing comments to the call and keeps its leading ones;
  // an unrecognised comment stays where it was, a repeated one is stored once.
  EXPECT_EQ(local.at("UNNAMED_FEATURE_P0").meta.get().repr(),
            "{'position_info': (1, None, None, None), 'leading_comments': ['-- lead'], "
            "'inline_operand_comments': {'b': ['/* y */']}}");
}

TEST_F(Construction, CommentedLiteralsAndReferenceSites) {
  auto commented = [](const char* clause, const char* text) {
    return Entries{{"query_clause", Value(clause)},
                   {"trailing_comments", Value::list({Value(text)})}};
  };
  const auto built = construct({
      pf("ID_X", "NO_SUCH_CALL",
         {{"params", ids({Value("ID_LIT")})},
          {"query_clause", Value("SELECT")},
          {"feature_used", Value("X")},
          {"start_line", Value(1)},
          {"trailing_comments", Value::list({Value("-- x")})}}),
      literal("ID_LIT", "5",
              {{"leading_comments", Value::list({Value("-- five")})}, {"start_line", Value(2)}}),
      identifier("ID_R1", "X", commented("SELECT", "-- same clause")),
      identifier("ID_R2", "X", commented("WHERE", "-- x")),
      identifier("ID_R3", "X", commented("WHERE", "-- x")),
  });
  const dm::LocalFeatures& local = *built.local_features;
  // An unselected literal without comments or a position makes no feature, as the alias cases show
  // with ID_ONE. ID_LIT carries a comment and a position, and becomes a VALUE feature that keeps
  // them.
  const dm::Feature& five = local.at("UNNAMED_FEATURE_LIT");
  EXPECT_EQ(five.function, "VALUE");
  EXPECT_EQ(five.stylistic_form, lumora::shared::StylisticFormEnum::LITERAL);
  EXPECT_EQ(five.meta.get().repr(),
            "{'position_info': (2, None, None, None), 'leading_comments': ['-- five']}");
  // Only the reference in another clause files its comment there, once, and the comment
  // leaves the feature's own list; the call of an unknown name holds its operands' slots.
  EXPECT_EQ(local.at("X").meta.get().repr(),
            "{'position_info': (1, None, None, None), 'trailing_comments': [], "
            "'comments_by_clause': {'WHERE': {'leading_comments': [], "
            "'trailing_comments': ['-- x']}}, 'inline_operand_comments': {}}");
}

TEST_F(Construction, CalledUserFunctionsAreLoaded) {
  // F is a macro and H an ordinary feature of the request, so a call by either name finds a
  // feature that cannot be loaded as a function. G is found neither here nor in the registry and
  // gets an error of its own.
  dm::LocalFeatures local;
  local.set("F", plain("F", "MACRO"));
  local.set("H", plain("H", "ADD"));
  struct Case {
    std::vector<std::string> names;
    std::string expected;
  } cases[] = {
      {{}, "no error"},
      {{"FEATURE_IDENTIFIER", "POTENTIAL-MACRO-OR-UDF", "ADD", "plus"}, "no error"},
      {{"G"},
       "PARSER-FUNCTION-NOT-REGISTERED: Function G is not found in the registry. Check the "
       "spelling or register "
       "the feature as a UDF or a MACRO."},
      {{"F"}, "MACRO-NOT-SUPPORTED: Calling MACRO 'F' as a function is not supported yet."},
      {{"H"}, "FUNCTION-NOT-CALLABLE: Only UDF or MACRO features are callable; 'H' is neither."},
  };
  // The list that passes holds two names that are no functions of the chapter, FEATURE_IDENTIFIER
  // and POTENTIAL-MACRO-OR-UDF. They must be passed over and not looked up as missing functions.
  for (const Case& c : cases) {
    EXPECT_EQ(code_of([&] { t::load_functions_in_local_function_registry(c.names, local); }),
              c.expected);
  }
  // A UDF feature of the request is registered and seen by later lookups.
  lumora::parser::AntlrActions actions = parse(
      "CREATE FEATURE MY_F AS UDF(SIGNATURE (X INT) RETURNS INT IMPLEMENTED AS DUCKDB SQL (X + "
      "1));");
  const t::FeatureDetails details =
      t::get_feature_details_from_antlr_actions(actions, Value::dict(), true);
  // Opened after the translation, so the check that follows sees a scope in which MY_F has not
  // been loaded. The function must then come from the feature in the local set, through the call
  // below.
  dm::LocalFunctionRegistryScope fresh;
  EXPECT_FALSE(t::is_function_registered_or_alias("MY_F"));
  t::load_functions_in_local_function_registry({"MY_F"}, *details.local_features);
  EXPECT_TRUE(t::is_function_registered_or_alias("MY_F"));
}

TEST_F(Construction, UserFunctionsDefinedInTheRequestAreCalledAsRegistered) {
  // A null scope is put over the one the fixture opened, so the translation starts without a local
  // registry and has to manage its own for MY_G.
  const dm::LocalFunctionRegistryScope outside_a_request(nullptr);
  lumora::parser::AntlrActions actions = parse(
      "CREATE FEATURE MY_G AS UDF(SIGNATURE (X INT) RETURNS INT IMPLEMENTED AS DUCKDB SQL (X + "
      "1));\n"
      "SELECT S := MY_G(1), U := NOT_DEFINED(1);");
  const t::FeatureDetails details =
      t::get_feature_details_from_antlr_actions(actions, Value::dict(), true);
  // The argument is bound to the name X from the signature, although the call gives it by
  // position. This shows that the function was known while the second statement was translated.
  EXPECT_EQ(feature_text(details.local_features->at("S")), "S = MY_G(X=1:BIGINT)");
  // With name resolution skipped, a call of an unknown function is no error but is kept under this
  // marker.
  EXPECT_EQ(details.local_features->at("U").function, "POTENTIAL-MACRO-OR-UDF");
  EXPECT_FALSE(t::is_function_registered_or_alias("MY_G"));  // nothing kept beyond the translation
}

TEST_F(Construction, ParameterReferences) {
  t::IdsToExprs map;
  map.set("ID_1", dm::Expression::LiteralBigint(1));
  // None and an empty list both give a single empty expression and not an empty list of them.
  EXPECT_TRUE(t::replace_id_by_feature_in_params(Value(), map).single->is_empty());
  EXPECT_TRUE(t::replace_id_by_feature_in_params(Value::list(), map).single->is_empty());
  const t::ParamExprs both =
      t::replace_id_by_feature_in_params(ids({Value("ID_1"), Value("ID_2")}), map);
  ASSERT_EQ(both.list.size(), 2U);
  // A known id gives the expression object held in the map, checked by its address, so it is
  // shared and not rebuilt. An id that is not in the map is no error and keeps its own text.
  EXPECT_EQ(both.list[0].get(), map.find("ID_1")->get());
  EXPECT_EQ(both.list[1]->get_value_str(), "ID_2");
}

TEST_F(Construction, AliasLocalNames) {
  // The name is put behind the namespace it belongs to, from the properties or from the feature's
  // own entry, so LU.X gives LU.X.total. MAIN and "_" add nothing, and with skip true even a
  // namespace in the properties is left out.
  struct Case {
    Entries entries;
    bool skip;
    std::string expected;
  } cases[] = {
      {{{"properties", Value::dict({{Value("namespace_in"), Value("N")}})}}, false, "N.total"},
      {{{"namespace", Value("MAIN")}}, false, "total"},
      {{{"namespace", Value("_")}}, false, "total"},
      {{{"namespace", Value("LU.X")}}, false, "LU.X.total"},
      {{{"properties", Value::dict({{Value("namespace_in"), Value("N")}})}}, true, "total"},
  };
  for (const Case& c : cases) {
    Entries entries = c.entries;
    entries.emplace_back("feature_used", Value("total"));
    EXPECT_EQ(t::_as_name_local_feature_name(pf("ID_1", "FEATURE_IDENTIFIER", entries), c.skip),
              c.expected);
  }
}

// The whole translation of a script: the name map, then every local feature with its
// parameters, metadata and formatting, then the features kept for formatting.
std::string dump(const std::string& script) {
  std::ostringstream out;
  lumora::parser::AntlrActions actions = parse(script);
  // Filled by one of the two attempts. If both are refused the function returns early, so from the
  // printing of the names on there is a value to read.
  std::optional<t::FeatureDetails> details;
  try {
    details = t::get_feature_details_from_antlr_actions(actions, global_properties(actions));
  } catch (const UserException& e) {
    out << "with names resolved: " << e.code() << ": " << e.message() << "\n";
    out << "with resolution skipped:\n";
    // The second attempt works on a new parse, so nothing the failed one did to its actions can
    // carry over into the dump.
    lumora::parser::AntlrActions again = parse(script);
    try {
      details = t::get_feature_details_from_antlr_actions(again, global_properties(again), true);
    } catch (const UserException& e2) {
      out << "refused: " << e2.code() << ": " << e2.message() << "\n";
      return out.str();
    }
  }
  out << "names\n";
  for (const auto& [id, name] : details->ids_to_feature_names)
    out << "  " << id << " " << name << "\n";
  out << "local features\n";
  for (const auto& [name, f] : details->local_features->iter_all()) dump_feature(out, name, *f);
  if (!details->local_features->format_preserved_with().empty()) {
    out << "kept for formatting\n";
    for (const auto& [name, f] : details->local_features->format_preserved_with())
      dump_feature(out, name, *f);
  }
  return out.str();
}

// kCorpus holds the statement scripts, and kExpected the dumps together with further scripts of
// its own. Both are passed to the listing of the scripts and to the comparison, so a script is
// found in the same way in each.
const fs::path kCorpus = LUMORA_PARSER_GOLDEN_DIR;
const fs::path kExpected = LUMORA_TRANSLATOR_CONSTRUCT_GOLDEN_DIR;

// Derived from Construction so that the scripts are translated with the small fixed catalogue and
// a registry scope for each of them; the chapter's position names are part of the dumps.
class ConstructionGolden : public Construction,
                           public ::testing::WithParamInterface<std::string> {};

TEST_P(ConstructionGolden, LocalFeaturesMatchTheDump) {
  lumora::testing::expect_golden_dump(kCorpus, kExpected, GetParam(), dump);
}

INSTANTIATE_TEST_SUITE_P(Corpus, ConstructionGolden,
                         ::testing::ValuesIn(lumora::testing::corpus_scripts(kCorpus, kExpected)),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // The name of the script becomes the name of its test. GoogleTest
                           // accepts only letters, digits and underscores there and wants each
                           // name once, which binds the names that scripts may have.
                           return info.param;
                         });

}  // namespace
