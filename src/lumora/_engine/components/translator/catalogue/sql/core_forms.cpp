// The forms the rewrites expand or evaluate before SQL is generated: UDF declarations,
// VARIANT, MACRO, POTENTIAL-MACRO-OR-UDF (a call naming a macro or a UDF, resolved by the
// expansion), PREPARED_STATEMENT and EVAL_CONST.
#include "lumora/_engine/components/translator/catalogue/sql/core.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/core_records.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::FunctionCategoryEnum;

using records::rewrite_only_entry;

// The four parameters are lists that line up. As documented below, a signature holds one type for
// each name in param_names and then the return type, so two names need three types in each entry,
// and impl_sqls holds one body for each dialect in impl_dialects. The factory only describes this
// layout; the rewrites act on it.
dm::FunctionConfig udf_function() {
  // The DocParam entries below repeat these names in the same order. The two lists are written
  // separately, so a renamed or added parameter has to change in both.
  dm::FunctionConfig fn =
      rewrite_only_entry("UDF", FunctionCategoryEnum::CORE_FUNCTIONS,
                         {"param_names", "signatures", "impl_dialects", "impl_sqls"});
  // note_text joins the seven items with line feeds. Adjacent string literals without a comma form
  // one item, so a dropped comma merges two bullets and a stray one splits a sentence. The space
  // after the escaped bytes also counts, because a hex escape takes in every hex digit that
  // follows it.
  fn.doc = records::function_doc(
      "Defines a polymorphic user-defined function with typed signatures and dialect SQL "
      "expressions.",
      500, {},
      {dm::DocParam{"param_names", "ARRAY<VARCHAR>",
                    "Ordered parameter names shared by every SIGNATURE"},
       dm::DocParam{"signatures", "ARRAY<ARRAY<TYPE>>",
                    "Each entry is parameter types followed by the return type"},
       dm::DocParam{"impl_dialects", "ARRAY<VARCHAR>",
                    "SQL dialects with an explicit implementation body"},
       dm::DocParam{"impl_sqls", "ARRAY<VARCHAR>",
                    "Scalar SQL expression body for each dialect in impl_dialects"}},
      dm::DocReturn{"UDF", "A UDF function reference"},
      records::note_text(
          {"- Declares a compile-time scalar UDF with one or more SIGNATURE overloads (same "
           "parameter names and arity)",
           "- Declare `IMPLEMENTED AS <dialect> SQL (...)` for each backend that should run the "
           "UDF (DUCKDB, TRINO, BIGQUERY, DATAFUSION)",
           "- There is no DEFAULT fallback and no cross-dialect rewrite of user SQL; a missing "
           "body raises UE/UDF-NOT-SUPPORTED-DIALECT",
           "- DEFAULT IMPLEMENTED AS is rejected (UE/UDF-DEFAULT-NOT-ALLOWED); the keyword "
           "remains in the grammar only",
           "- Parameter names in SQL bodies are replaced with call-site argument expression trees",
           "- Bodies are plain scalar SQL only \xE2\x80\x94 no subqueries/tables, and no template "
           "helpers in the body",
           "- Prefer MACRO() when polymorphism or dialect-specific SQL is not required"}));
  // The outer braces are the list and the inner pair is one entry; a further playground is a
  // further inner pair, as in variant_function.
  fn.authored_slt_playgrounds = {
      {"udfs", "Polymorphic UDF with per-dialect SQL bodies (4-udfs.slt)"}};
  return fn;
}

// origin and replacement are read as pairs, which is why the notes ask for equal lengths: origin
// [a, b] with replacement [x, y] puts x in place of a and y in place of b among the dependencies
// of base.
dm::FunctionConfig variant_function() {
  dm::FunctionConfig fn = rewrite_only_entry("VARIANT", FunctionCategoryEnum::CORE_FUNCTIONS,
                                             {"base", "origin", "replacement"});
  // The display orders of this chapter do not repeat within a category: the core functions
  // VARIANT, MACRO and UDF have 300, 400 and 500. UDF shares 500 with VERSION, which is in the
  // METADATA category.
  fn.doc = records::function_doc(
      "Returns a reference to a variant of the given feature with the given replacements in its "
      "dependencies.",
      300, {},
      {dm::DocParam{"base", "FEATURE", "The base feature to create a variant of"},
       dm::DocParam{"origin", "ARRAY<FEATURE>", "Array of features to be replaced"},
       dm::DocParam{"replacement", "ARRAY<FEATURE>", "Array of replacement features"}},
      dm::DocReturn{"FEATURE", "A variant feature with substituted dependencies"},
      records::note_text({"- Creates a variant of a feature with dependency substitution",
                          "- Replaces specified origin features with replacement features",
                          "- Useful for A/B testing and feature experimentation",
                          "- Origin and replacement arrays must have matching length",
                          "- Enables creating alternate versions of features",
                          "- Part of the Lumora core system"}));
  fn.authored_slt_playgrounds = {
      {"variant_one_variant", "Minimal REPLACING substitution (2-variants-base.slt)"},
      {"variant_two_variants", "Two independent VARIANTs of the same base expression"}};
  return fn;
}

// Here inputs lists the features of base that become parameters, with no replacements given;
// VARIANT instead takes the replacements along with the features they replace.
dm::FunctionConfig macro_function() {
  dm::FunctionConfig fn =
      rewrite_only_entry("MACRO", FunctionCategoryEnum::CORE_FUNCTIONS, {"base", "inputs"});
  fn.doc = records::function_doc(
      "Returns a reference to a macro of the given feature with the given inputs.", 400, {},
      {dm::DocParam{"base", "FEATURE", "The base feature to create a macro from"},
       dm::DocParam{"inputs", "ARRAY<FEATURE>",
                    "Array of input features to parameterize the macro"}},
      dm::DocReturn{"FEATURE", "A macro feature with parameterized inputs"},
      records::note_text(
          {"- Creates a reusable macro from a feature with input parameters",
           "- Macros allow features to be parameterized and reused",
           "- Input array specifies which inputs the macro accepts",
           "- Enables creating template features that can be instantiated with different inputs",
           "- Part of the Lumora core system for feature reusability"}));
  fn.authored_slt_playgrounds = {{"udfs_as_macro", "MACRO(...) USING inputs (4-udfs-base.slt)"}};
  return fn;
}

// Sets neither documentation nor playgrounds, unlike the other factories here, since the entry is
// an internal placeholder for a call whose name is not yet known to be a macro or a UDF. The name
// is spelled with hyphens, not underscores, and a lookup has to match that.
dm::FunctionConfig potential_macro_function() {
  return rewrite_only_entry("POTENTIAL-MACRO-OR-UDF", FunctionCategoryEnum::INTERNAL, {"function"});
}

// inputs and positions belong together: the first holds the values to bind and the second says
// where each one is used.
dm::FunctionConfig prepared_statement_function() {
  dm::FunctionConfig fn = rewrite_only_entry("PREPARED_STATEMENT", FunctionCategoryEnum::METADATA,
                                             {"base", "inputs", "positions", "logging_level"});
  // The trailing true on logging_level goes with the note that calls it optional; the other
  // parameters leave that field at its default. NO_EXAMPLES marks the documented records of this
  // file that list no playgrounds, this one and EVAL_CONST.
  fn.doc = records::function_doc(
      "Returns a reference to a prepared statement of the given feature with the given inputs.",
      200, {dm::Tag::NO_EXAMPLES},
      {dm::DocParam{"base", "FEATURE", "The base feature to prepare"},
       dm::DocParam{"inputs", "ARRAY<FEATURE>", "Array of input values to bind"},
       dm::DocParam{"positions", "ARRAY<BIGINT>", "Array of parameter positions"},
       dm::DocParam{"logging_level", "FEATURE", "Logging level configuration", true}},
      dm::DocReturn{"FEATURE", "A prepared statement feature ready for execution"},
      records::note_text({"- Creates a prepared statement from a feature with bound inputs",
                          "- Inputs are bound at statement preparation time",
                          "- Positions specify where each input is used",
                          "- Optional logging level controls execution verbosity",
                          "- Enables efficient execution of parameterized features",
                          "- Part of the Lumora core execution system"}));
  return fn;
}

// The record is named EVAL_CONST, not after the factory, so a search for the SQL name finds the
// string and not the function.
dm::FunctionConfig external_sql_function() {
  dm::FunctionConfig fn =
      rewrite_only_entry("EVAL_CONST", FunctionCategoryEnum::METAPROGRAMMING, {"formula", "type"});
  // function_doc copies the display order as it is, so std::nullopt leaves the record without one,
  // which is different from an order of 0.
  fn.doc = records::function_doc(
      "Returns the result of evaluating a constant formula as a literal.", std::nullopt,
      {dm::Tag::NO_EXAMPLES},
      {dm::DocParam{"formula", "VARCHAR", "A constant formula string to evaluate"},
       dm::DocParam{"type", "TYPE", "The expected result type"}},
      dm::DocReturn{"VARCHAR", "The evaluated constant value as a literal"},
      records::note_text({"- Evaluates a constant formula at compile/definition time",
                          "- The formula must be a constant expression (no runtime dependencies)",
                          "- Result is materialized as a literal value",
                          "- Type parameter specifies the expected return type",
                          "- Restricted to offline use only",
                          "- Useful for computed constants in feature definitions",
                          "- Part of the Lumora core system"}));
  return fn;
}

}  // namespace lumora::translator::functions
