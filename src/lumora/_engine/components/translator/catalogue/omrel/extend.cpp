// Catalogue entries of EXTEND and its operator form: computed feature fields added to a
// base row or array of rows, with field bindings. No template and no SQL-tree builder: the
// EXTEND stage compilers compile it (the RELATED_EXTEND rewrite produces EXTEND features).

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using T = shared::DataTypeEnum;

namespace {

// One base kind (ROW or ARRAYROW) and the same kind as result; the other positions are
// typed alike for both.
dm::FunctionSignatures extend_signatures(DataTypeEnum base) {
  // Nine argument places followed by the result. Three places offer a choice, the sixth with 2
  // types, the seventh with 3 and the eighth with 2, so one base gives 2 * 3 * 2 = 12
  // combinations. EMPTY is the choice for an argument that is left out. The base type stands both
  // first and last, which ties the result to the kind of the input.
  return generate_signatures({{base},
                              {T::ARRAYFEATURE},
                              {T::ARRAYFIELD},
                              {T::ARRAYFIELD},
                              {T::ARRAYFEATURE},
                              {T::ARRAYVARCHAR, T::EMPTY},
                              {T::VARCHAR, T::QUERY, T::EMPTY},
                              {T::ARRAYFEATURE, T::EMPTY},
                              {T::ARRAYFEATURE},
                              {base}});
}

}  // namespace

// Registers the function first and then its operator form. The two records name each other, so
// renaming either one means changing the link in the other as well.
void load_row_extend() {
  dm::FunctionConfig fn;
  fn.name = "EXTEND";
  fn.category = shared::FunctionCategoryEnum::ARRAY_OF_ROWS;
  fn.has_operator_form = true;
  fn.linked_operators = {"EXTEND_OP"};
  catalogue::Positions positions;
  // The nine names stand in the same order as the nine argument places in extend_signatures. An
  // argument added, removed or moved here needs the same change there.
  for (const char* p : {"base", "features", "as_fields", "binding_fields", "binding_features",
                        "on_fields", "on_condition", "on_outer_keys", "catalog"}) {
    positions.emplace_back(p, shared::EvaluationKindEnum::DYNAMIC_FULL);
  }
  catalogue::set_positions(fn, positions);
  // The array-of-rows signatures win on equal keys.
  for (const DataTypeEnum base : {T::ROW, T::ARRAYROW}) {
    // Two passes of 12 combinations give 24 signatures. Their keys differ in the first place, ROW
    // in one pass and ARRAYROW in the other.
    for (auto& [key, value] : extend_signatures(base)) {
      dm::add_signature(fn.signatures, key, value);
    }
  }
  // The function's own documentation holds just two tags; the description and the syntax are given
  // on the operator below.
  dm::FunctionDoc doc;
  doc.tags = {dm::Tag::SKIP_HOMEPAGE, dm::Tag::NO_EXAMPLES};
  fn.doc = std::move(doc);
  dm::register_function(std::move(fn));

  // The inner brackets carry a rule of the syntax: BIND TO sits inside the optional VIA part, so
  // it can be written only after VIA, while VIA can stand without it.
  dm::OperatorDoc op = catalogue::operator_doc(
      "Adds computed feature fields to a base row or array of rows with field bindings", 900,
      "EXTEND(\n  base\n  WITH feature AS field [, feature AS field ...]\n  [ VIA field [, field "
      "...] [ BIND TO feature [, feature ...] ] ]\n)",
      catalogue::note_lines({"- Allows adding computed features as new fields to existing rows",
                             "- BINDING clause maps base fields to feature inputs",
                             "- Features are computed using the bound field values",
                             "- Works with both single rows and arrays of rows",
                             "- New field names must not conflict with existing fields"},
                            true));
  // Draws the same grammar as the text diagram above, with the BIND TO choice nested in the VIA
  // choice. A change to the syntax has to be made in both.
  op.railroad_diagram =
      "\nDiagram(\n  Sequence(\n    Terminal(\"EXTEND\"),\n    Terminal(\"(\"),\n    "
      "NonTerminal(\"base\"),\n    Terminal(\"WITH\"),\n    NonTerminal(\"feature AS field [ , ... "
      "]\"),\n    Choice(0, Skip(),\n      Sequence(\n        Terminal(\"VIA\"),\n        "
      "NonTerminal(\"field [ , ... ]\"),\n        Choice(0, Skip(),\n          Sequence(\n         "
      " "
      "  Terminal(\"BIND\"),\n            Terminal(\"TO\"),\n            NonTerminal(\"feature [ , "
      "... ]\")\n          )\n        )\n      )\n    ),\n    Terminal(\")\"),\n  )\n)";
  // Moves the operator documentation away, so every member of it, the railroad diagram included,
  // must be set before this call.
  catalogue::register_operator_entry("EXTEND_OP", "EXTEND",
                                     shared::FunctionCategoryEnum::ARRAY_OF_ROWS, {"EXTEND"},
                                     std::move(op));
}

// Hands the loader over as a function pointer; nothing else in this file calls it.
LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.omrel.row", "row_2_extend",
                         &load_row_extend);

}  // namespace lumora::translator::functions
