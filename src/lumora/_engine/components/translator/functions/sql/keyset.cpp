// The keyset entries of the binding chapter: KEYSET and KEYSET_GROUP (persisted key
// populations), the @BIND_KEYSET operator with its internal BIND_KEYSET call (resolved by
// the binding rewrites into a BIND_SQL_OR or BIND_SQL binding before emission), and the
// internal EXTRACT_FROM_TABLE that reads a bound feature's column out of its table.
#include <string>
#include <utility>

#include "lumora/_engine/components/translator/functions/sql/bind.hpp"
#include "lumora/_engine/components/translator/functions/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/utils.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;

// Registers each entry from its own braced block. A block fills a local config and moves it into
// the registry as its last step, so a moved-from config is out of scope before the next block
// starts. New entries should follow the same shape, with every field set before the move.
void load_keyset_functions() {
  using catalogue::function_doc;
  using catalogue::note_lines;
  // kFull marks a position that takes one operand, and kArray one that takes a list, such as the
  // members of a group or the bound features.
  constexpr EvaluationKindEnum kFull = EvaluationKindEnum::DYNAMIC_FULL;
  constexpr EvaluationKindEnum kArray = EvaluationKindEnum::DYNAMIC_ARRAY;
  {
    dm::FunctionConfig fn;
    fn.name = "KEYSET";
    fn.category = FunctionCategoryEnum::METADATA;
    // The SQL slot is filled but holds no template text, unlike EXTRACT_FROM_TABLE below, so this
    // entry offers no SQL rendering of its own.
    fn.templates.set(LanguageEnum::SQL, std::monostate{});
    // The call accepts four positions, but the doc signature lists just entity and query. The two
    // legacy positions are accepted without being advertised.
    catalogue::set_positions(
        fn, {{"entity", kFull}, {"query", kFull}, {"legacy_arg1", kFull}, {"legacy_arg2", kFull}});
    fn.inference_mode = InferenceModeEnum::PARTIAL;
    // Read in order, the lists are ENTITY, VARCHAR and the TABLE result, the same shape as the doc
    // signature. The legacy positions have no type here.
    fn.signatures = generate_signatures(
        {{DataTypeEnum::ENTITY}, {DataTypeEnum::VARCHAR}, {DataTypeEnum::TABLE}});
    fn.doc = function_doc(
        "Returns a reference to a keyset.", 100, {dm::Tag::NO_EXAMPLES},
        dm::DocSignature{{{"entity", "ENTITY", "The entity type this keyset represents"},
                          {"query", "VARCHAR",
                           "SQL query defining how to retrieve entity keys; may contain named "
                           ":parameters"}},
                         {"TABLE", "A table representing the defined keyset"}},
        note_lines({"- The persisted feature name is the keyset identity",
                    "- Keysets define collections of entity identifiers for batch processing",
                    "- Source lineage is derived from the query; no table hints are required",
                    "- Use named :parameters with a named ROW in @BIND_KEYSET()"}));
    dm::register_function(std::move(fn));
  }
  {
    dm::FunctionConfig fn;
    fn.name = "KEYSET_GROUP";
    fn.category = FunctionCategoryEnum::METADATA;
    fn.templates.set(LanguageEnum::SQL, std::monostate{});
    catalogue::set_positions(fn, {{"members", kArray}});
    // No signatures are set for the group, because its single argument is a list whose length
    // varies from call to call. KEYSET, by contrast, declares its types and uses PARTIAL.
    fn.inference_mode = InferenceModeEnum::DYNAMIC;
    fn.doc = function_doc(
        "Defines an ordered set of interchangeable keysets.", 110, {dm::Tag::NO_EXAMPLES},
        dm::DocSignature{{{"members", "ARRAY<KEYSET>", "Ordered keyset feature references"}},
                         {"TABLE", "An ordered keyset group"}},
        note_lines({"- Every member must use the same entity and named parameter set",
                    "- @BIND_KEYSET() selects the first member aligned with any active external "
                    "source",
                    "- Group order breaks ties and supplies the warned fallback member"}));
    dm::register_function(std::move(fn));
  }
  // The public spelling and the internal call are separate entries. This one documents what a user
  // writes, while the BIND_KEYSET function below supplies the argument positions; both use order
  // 600.
  catalogue::register_operator_entry(
      "BIND_KEYSET_OP", "@BIND_KEYSET", FunctionCategoryEnum::CORE_BIND, {"KEYSET", "KEYSET_GROUP"},
      catalogue::operator_doc(
          "Binds entity keys from a keyset, keyset group, or active mapped source.", 600,
          "@BIND_KEYSET(feature [, ROW(name := expression, ...)])",
          note_lines({"- A KEYSET reference pins that population",
                      "- A KEYSET_GROUP selects by active-source alignment and group order",
                      "- A named ROW supplies compile-time values for :parameters",
                      "- An active EXTERNAL_COLUMNS() or INLINE_COLUMNS() source may directly "
                      "drive matching entity keys"})));
  {
    dm::FunctionConfig fn;
    fn.name = "BIND_KEYSET";
    fn.has_operator_form = true;
    fn.category = FunctionCategoryEnum::CORE_BIND;
    fn.templates.set(LanguageEnum::SQL, std::monostate{});
    // The features and nested positions belong to the internal call and are absent from the
    // documented signature, which covers the two arguments a user can write.
    catalogue::set_positions(
        fn,
        {{"keyset_or_source", kFull}, {"params", kFull}, {"features", kArray}, {"nested", kFull}});
    fn.inference_mode = InferenceModeEnum::DYNAMIC;
    // The trailing true goes with params, the argument shown in brackets in the operator syntax
    // above.
    fn.doc = function_doc(
        "Internal representation of the @BIND_KEYSET metaprogramming binder.", 600,
        {dm::Tag::SKIP_DOC_GENERATION},
        dm::DocSignature{
            {{"keyset_or_source", "FEATURE", "Referenced keyset, group, or mapped source"},
             {"params", "ROW", "Named compile-time parameter values", true}},
            {"TABLE<T>", "A table containing the keyset keys bound to features"}},
        "Use the public @BIND_KEYSET operator form.");
    dm::register_function(std::move(fn));
  }
  {
    dm::FunctionConfig fn;
    fn.name = "EXTRACT_FROM_TABLE";
    fn.category = FunctionCategoryEnum::INTERNAL;
    // Both halves of the cast come from the feature argument: wi gives the expression and gt the
    // target type. The table, type and source positions are not read by this text. The name inside
    // p() has to match a position name set below.
    fn.templates.set(LanguageEnum::SQL, std::string("CAST({{ wi(p('feature').get_value()) }} AS {{ "
                                                    "gt(p('feature').get_value()) }})"));
    // This entry carries a tree builder as well as a text template, so a change to how the call
    // renders has to be considered in both.
    fn.sqlglot_builder = &sqlg_extract_from_table;
    catalogue::set_positions(
        fn, {{"table", kFull}, {"feature", kFull}, {"type", kFull}, {"source", kFull}});
    fn.inference_mode = InferenceModeEnum::DYNAMIC;
    dm::register_function(std::move(fn));
  }
}

// The module string ends in sql.bind, so these entries are filed with the binding chapter and not
// under a module of their own. The macro receives the loader's address, and registration happens
// when that loader is called.
LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.bind", "2_keyset",
                         &load_keyset_functions);

}  // namespace lumora::translator::functions
