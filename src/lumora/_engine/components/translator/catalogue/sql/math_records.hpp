#pragma once
// Record-building helpers of the mathematical entries (roots, logarithms, trigonometry,
// constants and their tests): most are one-argument functions over floating-point numbers
// whose records differ only in names, node class, documentation and examples.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/arithmetic_records.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::arith {

inline std::vector<DataTypeEnum> floating_types() {
  return {DataTypeEnum::FLOAT, DataTypeEnum::DOUBLE};
}

// The tree builder of a one-argument function: the node `kind` over the lowered "expr".
inline dm::SqlglotBuilder unary_node_builder(sqltree::Kind kind) {
  return [kind](const SqlgBuild& b) {
    return sqltree::Node::make(kind, {{"this", b.recurse(b.p("expr"))}});
  };
}

// The documentation of a function with one signature.
struct MathDoc {
  std::string description;
  int display_order = 0;
  std::string label;
  std::vector<dm::DocParam> parameters;
  dm::DocReturn result;
  std::vector<dm::DocGenericType> generics;
  std::string notes;
  dm::ExampleList examples;
};

inline dm::FunctionDoc math_doc(MathDoc d) {
  dm::DocSignature sig;
  sig.label = std::move(d.label);
  sig.parameters = std::move(d.parameters);
  sig.return_type = std::move(d.result);
  sig.generics_types = std::move(d.generics);
  sig.sig_notes = std::move(d.notes);
  sig.examples = std::move(d.examples);
  dm::FunctionDoc doc;
  doc.description = std::move(d.description);
  doc.display_order = d.display_order;
  doc.signatures = {std::move(sig)};
  return doc;
}

// A one-argument entry: template NAME(expr), the node builder of `kind`, one signature per
// accepted argument type with the result `result`, and its documentation.
inline dm::FunctionConfig unary_math_record(const std::string& name, FunctionCategoryEnum category,
                                            sqltree::Kind kind,
                                            const std::vector<DataTypeEnum>& arguments,
                                            DataTypeEnum result, MathDoc doc) {
  dm::FunctionConfig fn = function_record(name, category, {"expr"}, InferenceModeEnum::STATIC);
  fn.templates.set(LanguageEnum::SQL, name + "({{ tplexpr(p('expr')) }})");
  fn.sqlglot_builder = unary_node_builder(kind);
  std::vector<dm::SignatureKey> rows;
  for (DataTypeEnum t : arguments) rows.push_back({t, result});
  fn.signatures = signatures(rows);
  fn.doc = math_doc(std::move(doc));
  return fn;
}

// The generic floating-point "T" of most entries' documentation.
inline dm::DocGenericType floating_t() {
  return generic("T", dm::DocGenericTypeFamily::FLOATING_POINT);
}

// One entry of a family of one-argument functions.
struct UnaryMath {
  const char* name;
  sqltree::Kind kind;
  MathDoc doc;
};

inline void register_unary_family(std::vector<UnaryMath>& entries, FunctionCategoryEnum category,
                                  const std::vector<DataTypeEnum>& arguments) {
  for (UnaryMath& e : entries)
    dm::register_function(unary_math_record(e.name, category, e.kind, arguments,
                                            DataTypeEnum::DOUBLE, std::move(e.doc)));
}

// Every key of the first types by every key of the second, then the result type.
inline dm::FunctionSignatures pair_signatures(const std::vector<DataTypeEnum>& first,
                                              const std::vector<DataTypeEnum>& second,
                                              DataTypeEnum result) {
  std::vector<dm::SignatureKey> rows;
  for (DataTypeEnum a : first)
    for (DataTypeEnum b : second) rows.push_back({a, b, result});
  return signatures(rows);
}

}  // namespace lumora::translator::functions::arith
