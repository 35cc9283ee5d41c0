#include "lumora/_engine/shared/debug/flush.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "lumora/_engine/shared/config.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/debug/paths.hpp"
#include "lumora/_engine/shared/debug/resolver.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/summaries/pipelines.hpp"
#include "lumora/_engine/shared/summaries/rewrite.hpp"
#include "lumora/_engine/shared/summaries/temporal.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/json.hpp"

namespace lumora::shared {

using pycompat::Value;
namespace fs = std::filesystem;

namespace {

std::string padded_index(std::int64_t n) {
  std::string text = std::to_string(n);
  if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
  return text;
}

// A new directory "request_<UTC second>" under `root`, never one that exists already.
fs::path new_request_dir(const fs::path& root) {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &utc);
  fs::create_directories(root);
  const std::string base = std::string("request_") + stamp;
  for (int n = 1;; ++n) {
    fs::path candidate = root / (n == 1 ? base : base + "_" + std::to_string(n));
    if (fs::create_directory(candidate)) return candidate;
  }
}

// True when `path` stays inside `root` once "." and ".." are resolved lexically.
bool inside(const fs::path& root, const fs::path& path) {
  const fs::path r = root.lexically_normal();
  const fs::path p = path.lexically_normal();
  auto [root_end, _] = std::mismatch(r.begin(), r.end(), p.begin(), p.end());
  return root_end == r.end();
}

}  // namespace

std::map<std::string, std::string> debug_index_mapping(const Value& output_dict) {
  std::map<std::string, std::string> index_mapping;
  const Value* metadata = output_dict.is_dict() ? output_dict.as_dict().find("metadata") : nullptr;
  if (metadata && metadata->is_dict()) {
    if (const Value* numbering = metadata->as_dict().find("numbering");
        numbering && numbering->is_list()) {
      std::int64_t i = 0;
      for (const Value& full_key : numbering->as_list()) {
        ++i;
        if (full_key.is_str())
          index_mapping.emplace(std::string(full_key.as_str()), padded_index(i));
      }
    }
  }
  return index_mapping;
}

std::string debug_artifact_root() {
  const char* env = std::getenv("LUMORA_DEBUG_ROOT");
  return env && *env ? std::string(env) : std::string(kDefaultDebugArtifactRoot);
}

std::string infer_extension(std::string_view key, const Value& value) {
  if (value.is_str()) {
    return key.size() >= 3 && key.substr(key.size() - 3) == "sql" ? "sql" : "txt";
  }
  return "json";
}

void write_artifact_file(const std::string& path, const Value& value) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (value.is_str()) {
    out << value.as_str();
  } else {
    // Values JSON has no form for (types, engine objects) are written as the engine's
    // encoding writes them, so that one such value cannot end the flush.
    JsonOptions options;
    options.indent = 2;
    out << json_dumps(value, options);
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::optional<std::string> write_debug_artifacts_if_dev(
    bool debug_mode, std::optional<std::string_view> debug_level) {
  // 1-2. Gate and store.
  if (!settings().is_dev.load() || !debug_mode) return std::nullopt;
  const Value output_dict = current_context().output_data;
  if (!output_dict.is_dict() || output_dict.as_dict().empty()) return std::nullopt;
  // 3. Write level.
  std::string level_name(debug_level && !debug_level->empty() ? *debug_level
                                                              : current_context().debug_level);
  for (char& c : level_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const DebugLevel* found = enum_find_value<DebugLevel>(level_name);
  const DebugLevel write_level = found ? *found : DebugLevel::DEBUG;
  // 4. Index mapping from the numbering of the metadata.
  const std::map<std::string, std::string> index_mapping = debug_index_mapping(output_dict);
  // 5-6. Request directory and bounds.
  const fs::path root = debug_artifact_root();
  const fs::path request_dir = new_request_dir(root);
  const std::string request = request_dir.string();
  const NamespaceBounds namespace_bounds = compute_namespace_bounds(output_dict, write_level);
  const StageBounds stage_bounds = compute_stage_bounds(output_dict, write_level);
  // 7. Raw artefacts.
  for (const Value& meta : iter_artifact_meta(output_dict)) {
    if (const Value* client = meta.as_dict().find("for_client_response");
        client && client->is_bool() && client->as_bool()) {
      continue;
    }
    const std::string ns = meta_text(meta, "namespace");
    const std::string key = meta_text(meta, "key");
    if (!is_flushable_artifact(output_dict, meta, write_level)) continue;
    const DebugStage* stage = enum_find_value<DebugStage>(meta_text(meta, "stage"));
    if (!stage) continue;
    const Value* values = output_dict.as_dict().find(std::string_view(ns));
    if (!values || !values->is_dict()) continue;
    auto mapped = index_mapping.find(ns + "." + key);
    const std::string file_index =
        mapped != index_mapping.end() ? mapped->second : padded_index(meta_order(meta));
    const std::string dir = raw_artifact_dir(request, ns, *stage, namespace_bounds, stage_bounds);
    const Value& value = *values->as_dict().find(std::string_view(key));
    const fs::path path =
        fs::path(dir) / artifact_filename(file_index, key, infer_extension(key, value));
    if (!inside(request_dir, path)) continue;
    write_artifact_file(path.string(), value);
  }
  // 8. Summaries per namespace: the orchestrator's rewrite summary, pipeline summaries and
  // temporal logs (the last two straight into the request directory), and each nested
  // namespace's directory with its rewrite summary, pipeline summaries and temporal logs.
  // The stage compilers of the top request record their pipelines in "default" itself, so
  // its pipeline summaries are written too. The writers absorb their own errors.
  for (const auto& [ns, bounds] : namespace_bounds.entries()) {
    if (is_orchestrator_namespace(ns)) {
      const fs::path rewrites = orchestrator_summary_dir(request, ns, "rewrites", stage_bounds);
      if (inside(request_dir, rewrites)) write_rewrite_summary(output_dict, ns, rewrites.string());
      summaries::write_pipeline_summaries(output_dict, index_mapping, ns, request,
                                          padded_index(bounds.second));
      write_temporal_summaries(output_dict, ns, request);
    } else if (is_nested_namespace(ns)) {
      fs::path dir = nested_namespace_dir(request, ns, namespace_bounds);
      if (!inside(request_dir, dir)) continue;
      fs::create_directories(dir);
      const fs::path rewrites =
          nested_summary_dir(request, ns, "rewrites", namespace_bounds, stage_bounds);
      if (inside(request_dir, rewrites)) write_rewrite_summary(output_dict, ns, rewrites.string());
      summaries::write_pipeline_summaries(output_dict, index_mapping, ns, dir.string(),
                                          padded_index(bounds.second));
      write_temporal_summaries(output_dict, ns, dir.string());
    }
  }
  // 9. The feature glossary of "default"; the file is emptied before its text is made.
  try {
    std::ofstream out(request_dir / "_feature_glossary.md", std::ios::binary | std::ios::trunc);
    out << build_resolver_from_output_dict(output_dict, "default").glossary_markdown();
    if (!out) throw std::runtime_error("cannot write _feature_glossary.md");
  } catch (const std::exception& e) {
    get_logger().warning("Failed to generate feature glossary", {{"error", std::string(e.what())}});
  }
  // 10. The request-wide documents and the step index.
  write_request_summary(request, output_dict, index_mapping, write_level, &stage_bounds);
  return request;
}

bool should_write_raw_artifact(DebugLevel level, DebugLevel write_level) {
  return includes(write_level, level);
}

RequestSummaryWriters& request_summary_writers() {
  static RequestSummaryWriters writers;
  return writers;
}

void write_request_summary(const std::string& request_dir, const Value& output_dict,
                           const std::map<std::string, std::string>& index_mapping,
                           DebugLevel write_level, const StageBounds* stage_bounds) {
  const RequestSummaryWriters& w = request_summary_writers();
  const fs::path dir(request_dir);
  try {
    // 1. The step index of the orchestrator's namespace, when recorded.
    const Value* step_index = nullptr;
    if (const Value* ns = output_dict.is_dict() ? output_dict.as_dict().find("default") : nullptr;
        ns != nullptr && ns->is_dict()) {
      step_index = ns->as_dict().find("step_index");
      // An entry that holds nothing (none, an empty map) counts as absent.
      if (step_index != nullptr && !step_index->truthy()) step_index = nullptr;
    }
    // 2-3. The story and the compilation tree; each file is emptied before its text is made.
    auto write_text = [&](const char* name, const auto& produce) {
      std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
      out << produce();
      if (!out) throw std::runtime_error(std::string("cannot write ") + name);
    };
    if (w.generate_story_md) {
      write_text("_story.md",
                 [&] { return w.generate_story_md(output_dict, dir.filename().string()); });
    }
    if (w.generate_compile_tree_md) {
      write_text("_compile_tree.md", [&] { return w.generate_compile_tree_md(step_index); });
    }
    // 4-9. The EXPLAIN summary (its errors end the block) and the diagnostics (each absorbs
    // its own errors).
    if (w.write_explain_summary) w.write_explain_summary(request_dir, output_dict, stage_bounds);
    for (const auto* writer :
         {&w.write_input_unrewritten_diagnostic, &w.write_registry_feature_missing_diagnostic,
          &w.write_load_trace_summary, &w.write_closure_setup_report,
          &w.write_external_function_skips}) {
      if (*writer) (*writer)(request_dir, output_dict);
    }
    // 10. The step-index file.
    if (step_index != nullptr && should_write_raw_artifact(DebugLevel::INFO, write_level)) {
      const fs::path overflow = dir / "raw";
      fs::create_directories(overflow);
      auto mapped = index_mapping.find("default.step_index");
      const std::string file_index = mapped != index_mapping.end() ? mapped->second : "999";
      JsonOptions options;
      options.indent = 4;
      write_text(("raw/" + file_index + ".step_index.json").c_str(),
                 [&] { return json_dumps(*step_index, options); });
    }
  } catch (const std::exception& e) {
    get_logger().warning("Failed to generate debug story", {{"error", std::string(e.what())}});
  }
}

}  // namespace lumora::shared
