#pragma once
// Writes the debug artefacts of the current request to files in development mode.
//
// One directory per flush under the artefact root (LUMORA_DEBUG_ROOT, "/code/logs" by
// default): "request_" and the UTC time to the second, with "_2", "_3", ... when a
// directory of that second exists already, so that two flushes never mix their files.
// Every raw artefact lands in the range-named directories of its namespace and stage;
// namespaces and keys are cleaned so that no name climbs out of the request directory.

#include <optional>
#include <string>
#include <string_view>

#include "pycompat/value.hpp"

namespace lumora::shared {

inline constexpr std::string_view kDefaultDebugArtifactRoot = "/code/logs";

// The root: the environment's LUMORA_DEBUG_ROOT when set and not empty, else the default.
std::string debug_artifact_root();

// Nothing unless development mode is on and `debug_mode` is set; returns the request
// directory it wrote, if any.
std::optional<std::string> write_debug_artifacts_if_dev(
    bool debug_mode, std::optional<std::string_view> debug_level = std::nullopt);

// The file extension of an artefact: "sql" for text under a key that ends in "sql",
// "txt" for other text, "json" for everything else.
std::string infer_extension(std::string_view key, const pycompat::Value& value);
// Creates the file's directory and writes the value (text as it is, others as JSON).
void write_artifact_file(const std::string& path, const pycompat::Value& value);

}  // namespace lumora::shared
