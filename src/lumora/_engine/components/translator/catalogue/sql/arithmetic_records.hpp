/*
 * Builds the datamodel records for functions and operators from short C++ descriptions. A chain of
 * example calls gathers one list, which is then moved into a function record or an operator entry.
 * The two paths end differently: a function record is handed back for the caller to complete and
 * register, while an operator entry is registered at once. The string constants are template text,
 * so their braces are plain characters to C++ and get their meaning only when a template is
 * rendered.
 */
#pragma once
// Record-building helpers shared by the arithmetic chapter's files: example lists, the
// operator entries and the templates' recurring fragments.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/core_records.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace lumora::translator::functions::arith {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;

inline constexpr const char* kMathModule =
    "lumora._engine.components.translator.functions.sql.math";

// An example list built in order: labels and examples.
class Examples {
 public:
  // A label goes into the same list as the examples, so its place in the chain is its place in the
  // result.
  Examples& label(std::string name) {
    list_.emplace_back(dm::examples_label(std::move(name)));
    return *this;
  }
  // One example; `precision` is the third element of `out` (5 for the DOUBLE results).
  Examples& ex(std::string call, std::string orl, std::string value, DataTypeEnum dtype,
               std::string note, std::optional<std::int64_t> precision = std::nullopt,
               std::vector<std::string> skipif = {}) {
    dm::ExampleOptions options;
    // An empty list leaves the option at its default instead of overwriting it with an empty
    // value.
    if (!skipif.empty()) options.skipif = std::move(skipif);
    // The expected result has two elements, or three with a precision: fp with "-1.0" gives
    // ("-1.0", DOUBLE, 5).
    const dm::ExampleOutSpec out =
        precision ? dm::ExampleOutSpec::tuple({value, dtype, pycompat::Value(*precision)})
                  : dm::ExampleOutSpec::tuple({value, dtype});
    list_.emplace_back(
        dm::example(std::move(call), std::move(orl), out, std::move(note), std::move(options)));
    return *this;
  }
  // A DOUBLE (or FLOAT) result compared to five digits.
  Examples& fp(std::string call, std::string orl, std::string value, std::string note,
               DataTypeEnum dtype = DataTypeEnum::DOUBLE) {
    return ex(std::move(call), std::move(orl), std::move(value), dtype, std::move(note), 5);
  }
  // Call this last: it moves the list out, so the builder's contents can't be relied on
  // afterwards.
  dm::ExampleList take() { return std::move(list_); }

 private:
  dm::ExampleList list_;
};

using records::note_text;

struct OperatorEntry {
  std::string name;
  std::string display_name;
  std::string function;
  std::string description;
  std::optional<int> display_order;
  std::string text_diagram;
  std::string notes;
  std::string railroad_diagram;
  dm::ExampleList examples;
  // An operator of another category must set this itself, as registration copies it unchanged.
  FunctionCategoryEnum category = FunctionCategoryEnum::MATH_ARITHMETIC;
};

// Takes the entry by value because its strings and examples are moved into the record; a caller
// that still needs its entry must pass a copy.
inline void register_operator_entry(OperatorEntry e) {
  dm::OperatorConfig oper;
  oper.name = std::move(e.name);
  oper.display_name = std::move(e.display_name);
  oper.category = e.category;
  oper.linked_functions = {std::move(e.function)};
  dm::OperatorDoc doc;
  doc.description = std::move(e.description);
  doc.display_order = e.display_order;
  doc.text_diagram = std::move(e.text_diagram);
  doc.notes = {std::move(e.notes)};
  doc.railroad_diagram = std::move(e.railroad_diagram);
  oper.doc = std::move(doc);
  oper.examples = std::move(e.examples);
  dm::register_operator(std::move(oper));
}

// A function record with the fields every arithmetic entry sets.
inline dm::FunctionConfig function_record(std::string name, FunctionCategoryEnum category,
                                          std::vector<std::string> positions,
                                          InferenceModeEnum mode) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.category = category;
  // Gives one evaluation kind per position, so {"expr"} gets a single DYNAMIC_FULL. The size must
  // be read before the next statement moves positions away.
  fn.evaluation_kind =
      std::vector<EvaluationKindEnum>(positions.size(), EvaluationKindEnum::DYNAMIC_FULL);
  fn.positions = std::move(positions);
  fn.inference_mode = mode;
  return fn;
}

// Signatures from rows of argument types followed by the result type.
inline dm::FunctionSignatures signatures(const std::vector<dm::SignatureKey>& rows) {
  dm::FunctionSignatures out;
  // Rows are added in the order given, and no rows give an empty set.
  for (const dm::SignatureKey& row : rows) dm::add_signature(out, row);
  return out;
}

// The four integer types followed by FLOAT, DOUBLE and DECIMAL; each call returns a fresh vector
// the caller may change.
inline std::vector<DataTypeEnum> numeric_types() {
  return {DataTypeEnum::TINYINT, DataTypeEnum::SMALLINT, DataTypeEnum::INT,    DataTypeEnum::BIGINT,
          DataTypeEnum::FLOAT,   DataTypeEnum::DOUBLE,   DataTypeEnum::DECIMAL};
}
inline std::vector<DataTypeEnum> integer_types() {
  return {DataTypeEnum::TINYINT, DataTypeEnum::SMALLINT, DataTypeEnum::INT, DataTypeEnum::BIGINT};
}

// The letter is the one the documented parameters and return type use, such as "T" in the unary
// sign records, which leave custom empty.
inline dm::DocGenericType generic(std::string letter, dm::DocGenericTypeFamily family,
                                  std::vector<DataTypeEnum> custom = {}) {
  return dm::DocGenericType{std::move(letter), family, std::move(custom)};
}

// The SQL of an operand and the dialect's DOUBLE, as the templates write them.
inline constexpr const char* kE1 = "{{ tplexpr(p('expr1')) }}";
inline constexpr const char* kE2 = "{{ tplexpr(p('expr2')) }}";
inline constexpr const char* kDouble = "{{ get_data_type_string('DOUBLE', language) }}";
// Reads the type of the template variable identifier, not of a parameter fetched through p().
inline constexpr const char* kFeatureType = "{{ get_data_type_string(gt(identifier), language) }}";

}  // namespace lumora::translator::functions::arith
