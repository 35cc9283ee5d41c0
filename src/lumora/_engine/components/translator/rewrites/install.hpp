#pragma once
// The rewrites of a request's feature set, installed as operations of the feature model
// (`LocalFeatures::rewrite_*`, `validate_bind_keyset_params_are_constant`) and as the
// services of source query generation (`source_services()`).
//
// Each family installs itself through one function of its own file; `install_rewrites`
// runs them all once per process. An installer only fills slots that are still empty,
// so a host or a test that put its own function in a slot keeps it.

namespace lumora::translator::rewrites {

// Every family below, once per process.
void install_rewrites();

// User-level rewrites: TRANSFORM methods, EVAL_CONST, rewrite merging.
void install_user_level_rewrites();
// BIND_VALUE into BIND_VALUES, bound feature definitions, element access by key, the
// external-model rewrite.
void install_bound_value_rewrites();
// Inline CSV, TSV and JSON payloads and the select items of sources.
void install_inline_source_services();
// EXTERNAL_COLUMNS sources and BIND_COLUMNS bindings into SQL sources.
void install_external_columns_rewrites();
// EXTERNAL_SQL and EXTERNAL_VIEW into query sources and extracts.
void install_function_external_rewrite();
// @BIND_KEYSET parameter checks and compile-time resolution.
void install_bind_keyset_rewrites();
// RELATED batching and the RELATED_EXTEND rewrite.
void install_related_rewrites();

}  // namespace lumora::translator::rewrites
