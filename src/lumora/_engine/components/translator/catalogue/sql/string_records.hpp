#pragma once
// Small builders shared by the files of the string chapter: example lists, notes, the
// common shape of a function record and the node constructors the tree builders use.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/core_records.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/string.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::strings {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Kind;
using sqltree::NodePtr;

// One item of an example list: a label when `orl` is null, else an example whose
// expected value is `value` (null for a NULL result).
struct Row {
  const char* call;
  const char* orl = nullptr;
  const char* value = nullptr;
  const char* note = nullptr;
};

inline dm::ExampleList examples(DataTypeEnum type, std::initializer_list<Row> rows) {
  dm::ExampleList list;
  for (const Row& r : rows) {
    if (!r.orl) {
      list.emplace_back(dm::examples_label(r.call));
    } else if (r.value) {
      list.emplace_back(dm::example(r.call, r.orl, {r.value, type}, r.note));
    } else {
      list.emplace_back(dm::example(r.call, r.orl, {nullptr, type}, r.note));
    }
  }
  return list;
}

// A documentation note list: a leading line feed and every bullet ended by one.
inline std::string notes(std::initializer_list<std::string_view> bullets) {
  std::string out = "\n";
  for (std::string_view line : bullets) {
    out += line;
    out += '\n';
  }
  return out;
}

inline dm::FunctionDoc doc(std::string description, std::optional<int> order,
                           std::vector<dm::DocParam> parameters, dm::DocReturn result,
                           std::string note_text, std::vector<dm::Tag> tags = {}) {
  return records::function_doc(std::move(description), order, std::move(tags),
                               std::move(parameters), std::move(result), std::move(note_text));
}

inline dm::DocParam optional_param(std::string name, std::string type, std::string description) {
  return dm::DocParam{std::move(name), std::move(type), std::move(description), true};
}

// A function record of the chapter: every position evaluated in full, static inference.
inline dm::FunctionConfig function(std::string name, FunctionCategoryEnum category,
                                   std::vector<std::string> positions,
                                   dm::FunctionTemplates templates, dm::SqlglotBuilder builder,
                                   std::initializer_list<dm::SignatureKey> signatures,
                                   dm::FunctionDoc documentation, dm::ExampleList example_list) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.category = category;
  fn.templates = std::move(templates);
  fn.evaluation_kind = records::dynamic_full(positions.size());
  fn.positions = std::move(positions);
  fn.inference_mode = InferenceModeEnum::STATIC;
  for (const dm::SignatureKey& key : signatures) dm::add_signature(fn.signatures, key);
  fn.sqlglot_builder = std::move(builder);
  fn.doc = std::move(documentation);
  fn.examples = std::move(example_list);
  return fn;
}

using records::operator_entry;

// ---- tree building
inline NodePtr arg(const sqlg::SqlgBuild& b, std::string_view name) { return b.recurse(b.p(name)); }
inline NodePtr node(Kind kind,
                    std::initializer_list<std::pair<sqltree::Key, sqltree::ArgValue>> args) {
  return sqltree::Node::make(kind, args);
}
inline NodePtr node(Kind kind, std::vector<std::pair<std::string, sqltree::ArgValue>> args) {
  return sqltree::Node::make(kind, std::move(args));
}
inline NodePtr unary_fn(Kind kind, NodePtr operand) {
  return node(kind, {{sqltree::Key::this_, std::move(operand)}});
}
inline NodePtr bin(Kind kind, NodePtr left, NodePtr right) {
  return sqltree::binary(kind, std::move(left), std::move(right));
}
inline NodePtr num(int value) { return sqltree::number_literal(value); }
inline NodePtr str(std::string_view text) { return sqltree::string_literal(text); }
inline NodePtr null_test(NodePtr operand) {
  return bin(Kind::Is, std::move(operand), sqltree::null());
}
inline bool on(const sqlg::SqlgBuild& b, LanguageEnum language) {
  return b.ctx.base_language == language;
}

}  // namespace lumora::translator::functions::strings

namespace lumora::translator::functions::strings {

// Array helpers of the search and split builders (string_frame.cpp).
// A cast to the target dialect's INT.
NodePtr df_int(const sqlg::SqlgBuild& b, NodePtr value);
// ARRAY_SLICE with every bound cast to INT (DataFusion's slice wants INT bounds).
NodePtr df_array_slice(const sqlg::SqlgBuild& b, NodePtr array, NodePtr start, NodePtr end);

}  // namespace lumora::translator::functions::strings
