#pragma once
// The output data of the current request: named values (artefacts) that the steps of a
// compilation record under a namespace and a key, beside a metadata index. This is the
// single write path for them.
//
// An artefact is stored when debugging is on, when it is meant for the response, or when
// the call runs inside a nested compilation (an output-data stack of two or more names);
// otherwise it is dropped at once. The value is deep-copied only when debugging is on.

#include <optional>
#include <string>
#include <string_view>

#include "lumora/_engine/shared/debug/types.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::shared {

struct OutputOptions {
  bool for_client_response = false;
  std::optional<std::string> description;
  AddOutputMode mode = AddOutputMode::CREATE;
  // The namespace to use where no rule overrides it (an empty text counts as none).
  std::optional<std::string> namespace_;
};

// Records `value` under `key`:
//   add_output_data("query_sql", sql, DebugStage::OUTPUT, DebugLevel::INFO,
//                   {.for_client_response = true});
// CREATE stores under the key, or under the key, "_" and eight random characters when it
// is taken; OVERWRITE replaces; APPEND appends to the list under the key and fails with
// "OUTPUT-NOT-A-LIST" when the entry is not a list.
void add_output_data(std::string_view key, const pycompat::Value& value, DebugStage stage,
                     DebugLevel level, const OutputOptions& options = {});

// The output data itself when it is non-empty, else a new empty dictionary (not stored).
pycompat::Value get_output_data();

// Drops from the request's output data every artefact whose record says it is not for
// the client's response, with its record. Nested requests store all they record (the
// enclosing request reads their answers from their namespaces); once the outermost
// request is done and debugging is off, only the response values are kept. A namespace
// left empty goes too ("default" stays); entries without a record stay.
void drop_unmarked_output_data();

bool should_collect(bool debug_mode, bool for_client_response);
// Whether what is recorded for debugging alone can reach a response: the current request
// debugs, or no outermost request outside debug mode will drop the record at its end. A
// record that only debugging keeps need not be built otherwise.
bool debug_records_kept();
std::string resolve_output_namespace(bool for_client_response,
                                     const std::optional<std::string>& namespace_,
                                     const std::vector<std::string>* stack);
// True when output_dict["default"]["request_kind"] is "explain".
bool is_explain_request(const pycompat::Value& output_dict);

// --- metadata index ----------------------------------------------------------------------

// The identity of an artefact: namespace, ".", key.
std::string artifact_meta_key(std::string_view namespace_, std::string_view key);
// The "metadata" entry of the output data, created empty when missing.
pycompat::Value ensure_metadata(pycompat::Value& output_dict);
struct ArtifactMeta {
  std::string namespace_;
  std::string key;
  DebugStage stage;
  DebugLevel level;
  bool for_client_response = false;
  std::optional<std::string> description;
  std::int64_t order = 0;
};
void record_artifact_meta(pycompat::Value& output_dict, const ArtifactMeta& meta);
// The record of one artefact (the stored dictionary itself), or None.
pycompat::Value get_artifact_meta(const pycompat::Value& output_dict, std::string_view namespace_,
                                  std::string_view key);
// The records of the request (or of one namespace), sorted stably by "order".
std::vector<pycompat::Value> iter_artifact_meta(
    const pycompat::Value& output_dict,
    const std::optional<std::string>& namespace_ = std::nullopt);

}  // namespace lumora::shared
