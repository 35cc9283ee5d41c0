#pragma once
// The catalogue's records as constant tables. The chapters written as data
// (catalogue/data/*.json) are turned into these rows at build time by
// scripts/gen_catalogue_tables.py; `register_rows` turns the rows of one chapter into
// function and operator configurations and registers them, in the order of the rows.
//
// A text member that is null is absent (none); an optional member without a value is
// absent; a list is always present (possibly empty) unless its `has_` flag says otherwise.
// A record's SQL-tree builder is hand-written C++, named in the data file and reached
// through the chapter's builder table.

#include <cstdint>
#include <optional>
#include <span>

#include "lumora/_engine/datamodel/functions/function.hpp"
#include "lumora/_engine/datamodel/functions/metadata.hpp"
#include "lumora/_engine/shared/enums.hpp"

namespace lumora::translator::functions::rows {

using Texts = std::span<const char* const>;

struct OutRow {
  const char* value;
  std::optional<shared::DataTypeEnum> dtype;
  std::optional<std::int64_t> precision;
};

// One entry of an example list: a label when `label` is set, else an example.
struct ExampleRow {
  const char* label;
  const char* call;
  const char* orl;
  OutRow out;
  const char* note;
  Texts onlyif;
  Texts skipif;
  const char* slt_schema_type;
};
using Examples = std::span<const ExampleRow>;

struct ParamRow {
  const char* name;
  const char* type;
  const char* description;
  bool optional;
};

struct GenericRow {
  const char* letter;
  datamodel::DocGenericTypeFamily family;
  std::span<const shared::DataTypeEnum> custom_types;
  const char* description;
};

struct DocSignatureRow {
  std::span<const ParamRow> parameters;
  const char* return_type;
  const char* return_description;
  const char* label;
  std::optional<shared::FunctionCategoryEnum> category;
  std::optional<int> display_order;
  const char* description;
  std::span<const GenericRow> generics_types;
  const char* sig_notes;
  Examples examples;
};

struct FunctionDocRow {
  const char* description;
  std::optional<int> display_order;
  std::span<const datamodel::Tag> tags;
  std::span<const DocSignatureRow> signatures;
  Texts notes;
};

struct OperatorDocRow {
  const char* description;
  std::optional<int> display_order;
  const char* text_diagram;
  Texts notes;
  const char* railroad_diagram;
  Texts see_also;
};

// One template slot; a null text is a slot that must not fall back to another language.
struct TemplateRow {
  shared::LanguageEnum language;
  const char* text;
};

// A dialect of an allow- or deny-list: a base language, or a text as written.
struct DialectRow {
  std::optional<shared::LanguageEnum> language;
  const char* text;
};

// The argument types of one signature followed by its result type.
using SignatureRow = std::span<const shared::DataTypeEnum>;

struct EvaluationKindRow {
  const char* position;
  shared::EvaluationKindEnum kind;
};
struct EvaluationOverrideRow {
  shared::LanguageEnum language;
  std::span<const EvaluationKindRow> kinds;
};

struct PlaygroundRow {
  const char* snippet_name;
  const char* title;
};

// One place of a signature product: the members of a type group (`group` set), or the
// types listed.
struct TypeChoiceRow {
  const char* group;
  std::span<const shared::DataTypeEnum> types;
};
// The places of a signature product: the arguments, then the result.
using SignatureProductRow = std::span<const TypeChoiceRow>;

// An argument read as a 32-bit integer: its position, the name messages give it, the code
// of the refusal of a literal out of range.
struct Int32ArgumentRow {
  const char* position;
  const char* label;
  const char* code;
};

using TreeBuilder = datamodel::SqlglotBuilder::result_type (*)(const sqlg::SqlgBuild&);
// The signatures of a record computed from the type tables (hand-written C++).
using SignatureSource = datamodel::FunctionSignatures (*)();
// The documentation of a record written when the chapter loads (hand-written C++).
using DocSource = datamodel::FunctionDoc (*)();

struct FunctionRow {
  const char* name;
  bool has_aliases;
  Texts aliases;
  std::optional<shared::FunctionCategoryEnum> category;
  bool has_operator_form;
  const FunctionDocRow* doc;
  std::span<const TemplateRow> templates;
  bool has_allowlist;
  std::span<const DialectRow> allowlist;
  bool has_denylist;
  std::span<const DialectRow> denylist;
  bool has_positions;
  Texts positions;
  bool has_evaluation_kind;
  std::span<const shared::EvaluationKindEnum> evaluation_kind;
  bool has_evaluation_kind_overrides;
  std::span<const EvaluationOverrideRow> evaluation_kind_overrides;
  shared::InferenceModeEnum inference_mode;
  std::span<const SignatureRow> signatures;
  Examples examples;
  TreeBuilder builder;
  Texts linked_operators;
  std::span<const PlaygroundRow> authored_slt_playgrounds;
  // When set, the signatures are this function's (the row lists none).
  SignatureSource signatures_from;
  // Signatures added after `signatures`: every combination of each product in turn, a
  // key met again keeping its first place.
  std::span<const SignatureProductRow> signature_products;
  // When set, the documentation is this function's (the row has none).
  DocSource doc_from;
  // The properties the translator asks of a function instead of testing its name; a null
  // rule and a false flag are absent.
  const char* result_rule;
  bool has_window_argument_counts;
  int window_argument_low;
  int window_argument_high;
  std::span<const Int32ArgumentRow> int32_arguments;
  bool operands_written_once;
  bool operands_written_repeatedly;
  bool float_operands_written_repeatedly;
  // The dialects, separated by spaces, whose SQL writes an operand more than once (null: none
  // but those of the two flags above).
  const char* operands_written_repeatedly_on;
  // The same for a call with a FLOAT or DOUBLE operand alone (null: no dialect).
  const char* float_operands_written_repeatedly_on;
  // The same for a call with an INTERVAL operand alone (null: no dialect).
  const char* interval_operands_written_repeatedly_on;
  // The same for a call with an operand after the first that is no literal (null: no dialect).
  const char* computed_operands_written_repeatedly_on;
  // The id of the type rule that types a call (null: the signatures alone).
  const char* inference_rule;
  // The id of the rule that finds a feature's direct dependencies (null: the default).
  const char* dependency_rule;
  // The name a chained call shows (null: the function's own).
  const char* chained_display_name;
  bool chained_spread;
  bool binding;
  // The kind of stage a feature makes (null: a column of the stage that reads it).
  const char* stage_kind;
  // The kind of edge to the features that literal arguments name (null: value references).
  const char* literal_edge;
  bool table_binding;
};

struct OperatorRow {
  const char* name;
  const char* display_name;
  std::optional<shared::FunctionCategoryEnum> category;
  Texts linked_functions;
  const OperatorDocRow* doc;
  Examples examples;
};

// The records of one chapter, functions first, each list in registration order.
struct ChapterRows {
  std::span<const FunctionRow> functions;
  std::span<const OperatorRow> operators;
};

// Registers the chapter's records in the catalogue that is loading.
void register_rows(const ChapterRows& chapter);

// The configuration of one row (for tools and tests).
datamodel::FunctionConfig function_config(const FunctionRow& row);
datamodel::OperatorConfig operator_config(const OperatorRow& row);

}  // namespace lumora::translator::functions::rows
