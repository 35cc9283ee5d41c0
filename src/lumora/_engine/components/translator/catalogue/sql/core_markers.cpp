// ENTITY and INPUT, and the internal markers INPUT_TRANSFORM_L (a field of the rows that
// TRANSFORM_L compiles) and INPUT_PARAMETER (a numbered parameter of the query text).
#include "lumora/_engine/components/translator/catalogue/sql/core.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/core_records.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;

// ENTITY takes no arguments, so positions and evaluation_kind are both empty. The two lists have
// equal lengths in each record of this file, one evaluation kind for each parameter name.
dm::FunctionConfig entity_function() {
  dm::FunctionConfig fn;
  fn.name = "ENTITY";
  fn.category = FunctionCategoryEnum::CORE_SEMANTICS;
  // The generic SQL key is present but holds std::monostate, so the entry is there and carries no
  // template text.
  fn.templates = records::no_sql_template();
  fn.positions = std::vector<std::string>{};
  fn.evaluation_kind = std::vector<EvaluationKindEnum>{};
  fn.inference_mode = InferenceModeEnum::STATIC;
  // A signature lists the argument types and then the result type. With no arguments, the single
  // type here is the result.
  dm::add_signature(fn.signatures, {DataTypeEnum::ENTITY});
  fn.doc = records::function_doc(
      "Returns a reference to an entity.", 100, {}, {},
      dm::DocReturn{"ENTITY", "An ENTITY type marker"},
      records::note_text(
          {"- Defines an entity in the Lumora system",
           "- Entities represent the primary keys around which features are organized",
           "- Used in feature definitions to specify entity relationships",
           "- Part of the Lumora core type system",
           "- Essential for feature materialization and keyset operations"}));
  fn.authored_slt_playgrounds = {
      {"cast_annotations", "ENTITY() with INPUT and bindings (2-types.slt)"}};
  return fn;
}

dm::FunctionConfig input_function() {
  dm::FunctionConfig fn;
  fn.name = "INPUT";
  // No other record in this file sets this flag.
  fn.has_operator_form = true;
  fn.category = FunctionCategoryEnum::CORE_SEMANTICS;
  fn.templates = records::no_sql_template();
  fn.positions = std::vector<std::string>{"type"};
  // The argument is a type rather than a row value, so it is settled at compile time.
  fn.evaluation_kind = std::vector<EvaluationKindEnum>{EvaluationKindEnum::COMPILE_TIME};
  // The DYNAMIC records in this file add no signatures, while the STATIC ones, ENTITY and
  // INPUT_PARAMETER, do.
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  fn.doc = records::function_doc(
      "Returns a reference to an input.", 200, {},
      {dm::DocParam{"type", "TYPE", "The data type of the input parameter"}},
      dm::DocReturn{"INPUT", "An INPUT marker of the specified type"},
      records::note_text({"- Defines an input parameter for a feature",
                          "- Input parameters allow features to be parameterized",
                          "- The type parameter specifies what kind of value is expected",
                          "- Used in feature definitions that accept runtime parameters",
                          "- Enables reusable, parameterized feature logic",
                          "- Part of the Lumora core system"}));
  fn.authored_slt_playgrounds = {
      {"cast_annotations", "INPUT() with ENTITY and FOR / BIND (2-types.slt)"}};
  return fn;
}

// Unlike the other markers here, this one has a tree builder. The column takes its name from the
// builder context's identifier: an identifier `price` gives the column `price`.
dm::FunctionConfig input_transform_l_function() {
  dm::FunctionConfig fn;
  fn.name = "INPUT_TRANSFORM_L";
  fn.category = FunctionCategoryEnum::INTERNAL;
  fn.templates = records::no_sql_template();
  // A field of the transformed rows is a column of the rows the inner query reads.
  fn.sqlglot_builder = [](const sqlg::SqlgBuild& b) { return b.col(b.identifier); };
  // The tree builder does not read this argument; it affects the record's description only, not
  // the column produced.
  fn.positions = std::vector<std::string>{"type"};
  fn.evaluation_kind = std::vector<EvaluationKindEnum>{EvaluationKindEnum::COMPILE_TIME};
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  return fn;
}

// Each signature takes the same BIGINT position and differs only in its result, so the argument
// alone cannot tell them apart: position 3 fits the signature of every scalar type.
dm::FunctionConfig input_parameter_function() {
  dm::FunctionConfig fn;
  fn.name = "INPUT_PARAMETER";
  fn.category = FunctionCategoryEnum::INTERNAL;
  fn.templates = records::no_sql_template();
  fn.positions = std::vector<std::string>{"position"};
  // One entry, to match the single name in positions.
  fn.evaluation_kind = records::dynamic_full(1);
  fn.inference_mode = InferenceModeEnum::STATIC;
  // The position is a BIGINT; the parameter may stand for any scalar type.
  for (DataTypeEnum t : shared::subset("scalar"))
    dm::add_signature(fn.signatures, {DataTypeEnum::BIGINT, t});
  return fn;
}

}  // namespace lumora::translator::functions
