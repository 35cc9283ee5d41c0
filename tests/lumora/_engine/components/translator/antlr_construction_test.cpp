// Parser features to local features: generated names, definitions of calls, aliases and
// selected literals, subquery fields and their grouping, positions, formatting details,
// comment propagation, duplicate bindings and the user-defined functions a request
// defines or calls. The corpus dump prints, for every statement script of the parser's
// golden corpus and the scripts beside the dumps, the whole local feature set;
// LUMORA_UPDATE_GOLDEN=1 rewrites the expected dumps (review the diff).

#include "lumora/_engine/components/translator/antlr_construction.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/translator/antlr.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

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
  dm::FunctionConfig c;
  c.name = std::move(name);
  c.category = category;
  c.positions = std::move(positions);
  if (!aliases.empty()) c.aliases = std::move(aliases);
  dm::register_function(std::move(c));
}

void load_chapter() {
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
  static void SetUpTestSuite() {
    static std::once_flag once;
    std::call_once(once, [] { dm::use_catalogue_modules_for_testing({{"tests.construction_chapter", {&load_chapter}}}); });
  }
  dm::LocalFunctionRegistryScope scope_;
};

lumora::parser::AntlrActions parse(const std::string& text) {
  lumora::parser::ParseQueryOutput out = lumora::parser::parse_query(text);
  lumora::parser::AntlrActions actions;
  actions.actions.emplace();
  for (const Value& a : out.actions.as_list().items()) {
    actions.actions->push_back(lumora::parser::AntlrAction::from_dict(a));
  }
  actions.comment_attachments = out.comment_attachments;
  return actions;
}

Value global_properties(const lumora::parser::AntlrActions& actions) {
  Value out = Value::dict();
  for (const auto& a : actions.list()) {
    if (a.get("action_type") != Value("USE_GLOBAL_PROPERTIES")) continue;
    for (const auto& e : a.get("properties", Value::dict()).as_dict()) out.as_dict().set(e.key, e.value);
  }
  return out;
}

// A compact written form of an expression: NAME for an identifier, 1:BIGINT for a
// literal, "type T" for a type literal, - for the empty one, [..] for arrays, {...} for
// feature literals.
std::string expr_text(const dm::ExprPtr& e);

std::string feature_text(const dm::Feature& f) {
  std::string out = f.name + " = " + f.function + "(";
  bool first = true;
  for (const auto& [name, expr] : f.params) {
    out += (first ? "" : ", ") + name + "=" + expr_text(expr);
    first = false;
  }
  return out + ")";
}

std::string expr_text(const dm::ExprPtr& e) {
  if (!e) return "null";
  if (e->is_empty()) return "-";
  if (e->is_identifier()) return e->get_value_str();
  if (e->is_feature_literal()) return "{" + feature_text(*e->get_value_feature()) + "}";
  if (e->is_type_literal()) return "type " + e->get_value_type()->serialize(lumora::shared::LanguageEnum::OMREL);
  if (e->is_array() || e->is_row()) {
    std::string out = e->is_array() ? "[" : "(";
    bool first = true;
    for (const dm::ExprPtr& inner : e->get_inner_exprs()) {
      out += (first ? "" : ", ") + expr_text(inner);
      first = false;
    }
    return out + (e->is_array() ? "]" : ")");
  }
  const dm::TypePtr type = e->get_type();
  return e->get_value().repr() + ":" + (type ? type->serialize(lumora::shared::LanguageEnum::OMREL) : "?");
}

void dump_feature(std::ostringstream& out, const std::string& key, const dm::Feature& f) {
  out << "  " << (key == f.name ? "" : key + " -> ") << feature_text(f) << "\n";
  if (f.properties.is_dict() && !f.properties.as_dict().empty()) out << "      properties " << f.properties.repr() << "\n";
  if (f.meta.is_dict()) {
    for (const auto& e : f.meta.as_dict()) out << "      " << e.key.str() << " " << e.value.repr() << "\n";
  }
  std::string formatting;
  if (f.query_clause) formatting += " clause=" + std::string(lumora::shared::enum_name(*f.query_clause));
  if (f.stylistic_form) formatting += " form=" + std::string(lumora::shared::enum_name(*f.stylistic_form));
  if (f.chaining_operator) formatting += " chain=" + std::string(lumora::shared::enum_name(*f.chaining_operator));
  if (f.declaration_order) formatting += " order=" + std::to_string(*f.declaration_order);
  if (!f.stylistic_details.is_none()) formatting += " details=" + f.stylistic_details.repr();
  if (!formatting.empty()) out << "     " << formatting << "\n";
}

// The whole translation of a script: the name map, then every local feature with its
// parameters, metadata and formatting, then the features kept for formatting.
std::string dump(const std::string& script) {
  std::ostringstream out;
  lumora::parser::AntlrActions actions = parse(script);
  std::optional<t::FeatureDetails> details;
  try {
    details = t::get_feature_details_from_antlr_actions(actions, global_properties(actions));
  } catch (const UserException& e) {
    out << "with names resolved: " << e.code() << ": " << e.message() << "\n";
    out << "with resolution skipped:\n";
    lumora::parser::AntlrActions again = parse(script);
    try {
      details = t::get_feature_details_from_antlr_actions(again, global_properties(again), true);
    } catch (const UserException& e2) {
      out << "refused: " << e2.code() << ": " << e2.message() << "\n";
      return out.str();
    }
  }
  out << "names\n";
  for (const auto& [id, name] : details->ids_to_feature_names) out << "  " << id << " " << name << "\n";
  out << "local features\n";
  for (const auto& [name, f] : details->local_features->iter_all()) dump_feature(out, name, *f);
  if (!details->local_features->format_preserved_with().empty()) {
    out << "kept for formatting\n";
    for (const auto& [name, f] : details->local_features->format_preserved_with()) dump_feature(out, name, *f);
  }
  return out.str();
}

const fs::path kCorpus = LUMORA_PARSER_GOLDEN_DIR;
const fs::path kExpected = LUMORA_TRANSLATOR_CONSTRUCT_GOLDEN_DIR;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> corpus() {
  std::vector<std::string> names;
  for (const fs::path& dir : {kCorpus, kExpected}) {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".omrel") names.push_back(e.path().stem().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ConstructionGolden : public Construction, public ::testing::WithParamInterface<std::string> {};

TEST_P(ConstructionGolden, LocalFeaturesMatchTheDump) {
  const fs::path own = kExpected / (GetParam() + ".omrel");
  const std::string actual = dump(read_file(fs::exists(own) ? own : kCorpus / (GetParam() + ".omrel")));
  const fs::path expected = kExpected / (GetParam() + ".txt");
  if (const char* update = std::getenv("LUMORA_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
    std::ofstream(expected, std::ios::binary) << actual;
    return;
  }
  ASSERT_TRUE(fs::exists(expected)) << expected;
  EXPECT_EQ(actual, read_file(expected));
}

INSTANTIATE_TEST_SUITE_P(Corpus, ConstructionGolden, ::testing::ValuesIn(corpus()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
