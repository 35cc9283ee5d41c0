#pragma once
// The slots the rewrites fill once per process: the check of a keyset's parameters that
// the feature model's base completion runs (`validate_bind_keyset_params_are_constant`,
// an operation of the feature model, as the model sits below the rewrites), the formula
// analysis of the dependency walks and the services of source query generation
// (`source_services()`). The rewrites of a request's feature set themselves are direct
// calls of the base steps (`base_rewrites.cpp`, `internal_rewrites.cpp`).
//
// Each family installs itself through one function of its own file; `install_rewrites`
// runs them all once per process. An installer only fills slots that are still empty,
// so a host or a test that put its own function in a slot keeps it.

namespace lumora::translator::rewrites {

// Every family below, once per process.
void install_rewrites();

// The formula identifier extractor of the dependency walks.
void install_user_level_rewrites();
// Inline CSV, TSV and JSON payloads and the select items of sources.
void install_inline_source_services();
// The @BIND_KEYSET parameter check of the base completion.
void install_bind_keyset_rewrites();

}  // namespace lumora::translator::rewrites
