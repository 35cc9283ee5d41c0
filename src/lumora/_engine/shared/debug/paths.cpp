/*
 * Decides which artefact records reach the disk and builds the directory and file names they get,
 * without touching the disk itself. Two walks over the flushable records gather the lowest and
 * highest order per namespace and per stage, and the directory builders print those ranges as name
 * prefixes. The bounds therefore have to be computed first, from the same output data and write
 * level as the paths. A stage without bounds has a fallback range, but a nested namespace without
 * bounds throws.
 */
#include "lumora/_engine/shared/debug/paths.hpp"

#include <algorithm>

#include "lumora/_engine/shared/debug/collect.hpp"

namespace lumora::shared {

using pycompat::Value;

namespace {

// The sign goes in front after padding, so -5 gives "-005"; 1234 stays whole.
std::string padded(std::int64_t n) {
  std::string text = std::to_string(n < 0 ? -n : n);
  if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
  return n < 0 ? "-" + text : text;
}

// A name as one path component: "/", "\\" and NUL are written "_", so that no namespace
// or key can reach outside the directory it is written into (the range prefix in front
// keeps "." and ".." from standing alone).
std::string one_component(std::string_view name) {
  std::string safe(name);
  for (char& c : safe) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  return safe;
}

// An empty base gets no slash, so the result stays relative instead of starting at the filesystem
// root.
std::string join(std::string base, std::string_view part) {
  if (!base.empty() && base.back() != '/') base += '/';
  return base + std::string(part);
}

// By value: the fallback may be a temporary of the caller's expression.
StepBounds bounds_or(const StageBounds& map, const std::string& ns, std::string_view key,
                     const StepBounds& fallback) {
  const StepBounds* found = map.find({ns, std::string(key)});
  return found ? *found : fallback;
}

}  // namespace

std::string meta_text(const Value& meta, std::string_view field) {
  const Value* v = meta.as_dict().find(field);
  if (!v || v->is_none()) return "None";
  return v->is_str() ? std::string(v->as_str()) : v->repr();
}

std::int64_t meta_order(const Value& meta) {
  const Value* v = meta.as_dict().find("order");
  if (!v || v->is_none()) return 0;
  if (v->is_int64()) return v->as_int();
  // The bounds walk asks for the order only after filtering, so a malformed order on a skipped
  // record does no harm, while one on a flushable record throws out of the bounds computation.
  throw std::invalid_argument("artifact order is not an integer: " + v->repr());
}

bool is_orchestrator_namespace(std::string_view ns) { return ns == "default"; }

// A name without a dot, such as "child", is neither orchestrator nor nested by these tests.
// raw_artifact_dir still places its artefacts under "nested", because it asks only whether the
// namespace is the orchestrator's.
bool is_nested_namespace(std::string_view ns) {
  return ns != "metadata" && ns != "default" && ns.find('.') != std::string_view::npos;
}

std::string prefixed_dir_name(std::int64_t min_idx, std::int64_t max_idx,
                              std::string_view segment) {
  // The segment goes in as given; a free-form name has to pass through one_component first, as
  // nested_namespace_dir_name does.
  return padded(min_idx) + "-" + padded(max_idx) + "." + std::string(segment);
}

std::string nested_namespace_dir_name(std::string_view ns, std::int64_t min_idx,
                                      std::int64_t max_idx) {
  // Namespace "a/b.c" with range 4 to 12 gives "004-012.a_b.c".
  return prefixed_dir_name(min_idx, max_idx, one_component(ns));
}

std::string artifact_filename(std::string_view file_index, std::string_view key,
                              std::string_view extension) {
  // Only the key is cleaned; index and extension are used as they come. Index "007", key "a/b" and
  // extension "sql" give "007.a_b.sql".
  return std::string(file_index) + "." + one_component(key) + "." + std::string(extension);
}

// Folds the rewrite stages of a nested namespace into one directory, so they share one range
// there. A stage not listed gets "raw", and since raw_artifact_dir appends its own "raw", such
// files end up in a path like "004-012.raw/raw".
std::string_view nested_scope_subdir(std::string_view stage) {
  if (stage == "output") return "output";
  if (stage == "inference") return "inference";
  if (stage == "explain") return "explain";
  if (stage == "sql_generation") return "sql_generation";
  if (stage == "rewrites" || stage == "rewrites/user_normalization" ||
      stage == "rewrites/canonical_base" || stage == "rewrites/internal_rewrites" ||
      stage == "nested_root") {
    return "rewrites";
  }
  return "raw";
}

// Only a boolean true in "for_client_response" excludes a record. A level text that matches no
// DebugLevel excludes it too.
bool should_flush_artifact_meta(const Value& meta, DebugLevel write_level) {
  if (const Value* client = meta.as_dict().find("for_client_response");
      client && client->is_bool() && client->as_bool()) {
    return false;
  }
  const DebugLevel* level = enum_find_value<DebugLevel>(meta_text(meta, "level"));
  return level && includes(write_level, *level);
}

bool is_flushable_artifact(const Value& output_dict, const Value& meta, DebugLevel write_level) {
  if (!should_flush_artifact_meta(meta, write_level)) return false;
  const std::string ns = meta_text(meta, "namespace");
  if (ns == "metadata") return false;
  const std::string key = meta_text(meta, "key");
  const Value* entry =
      output_dict.is_dict() ? output_dict.as_dict().find(std::string_view(ns)) : nullptr;
  if (!entry) return false;
  if (!entry->is_dict()) return false;
  // The flush dereferences its own lookup of this key without a null test, so this presence check
  // has to stay part of the filter.
  return entry->as_dict().find(std::string_view(key)) != nullptr;
}

std::string orchestrator_summary_dir(const std::string& request_dir, const std::string& ns,
                                     std::string_view segment, const StageBounds& stage_bounds) {
  // With no counted record for the segment the range is 1 to 1, giving for example
  // "001-001.rewrites".
  const StepBounds b = bounds_or(stage_bounds, ns, segment, StepBounds{1, 1});
  return join(request_dir, prefixed_dir_name(b.first, b.second, segment));
}

std::string nested_namespace_dir(const std::string& request_dir, const std::string& ns,
                                 const NamespaceBounds& namespace_bounds) {
  // Throws std::out_of_range when the namespace has no counted record, so callers pass names taken
  // from the bounds or from flushable records.
  const StepBounds& b = namespace_bounds.at(ns);
  return join(join(request_dir, "nested"), nested_namespace_dir_name(ns, b.first, b.second));
}

std::string nested_summary_dir(const std::string& request_dir, const std::string& ns,
                               std::string_view segment, const NamespaceBounds& namespace_bounds,
                               const StageBounds& stage_bounds) {
  const StepBounds& own = namespace_bounds.at(ns);
  // A segment without records borrows the whole namespace's range: with 4 to 12 the directory is
  // "004-012.rewrites".
  const StepBounds b = bounds_or(stage_bounds, ns, segment, own);
  return join(nested_namespace_dir(request_dir, ns, namespace_bounds),
              prefixed_dir_name(b.first, b.second, segment));
}

namespace {

// The walk both bounds maps share: the counted records in ascending step index.
template <class Visit>
void walk_counted(const Value& output_dict, DebugLevel write_level, Visit visit) {
  for (const Value& meta : iter_artifact_meta(output_dict)) {
    // The same filter as the raw artefact loop of the flush. If the two differed, an artefact
    // could be written whose namespace has no bounds, and the lookup would throw.
    if (!is_flushable_artifact(output_dict, meta, write_level)) continue;
    const std::string ns = meta_text(meta, "namespace");
    if (ns == "metadata") continue;
    visit(meta, ns, meta_order(meta));
  }
}

}  // namespace

NamespaceBounds compute_namespace_bounds(const Value& output_dict, DebugLevel write_level) {
  NamespaceBounds out;
  // The range comes from the records' "order" values, not their positions: orders 3, 9 and 5 give
  // 3 to 9.
  walk_counted(output_dict, write_level,
               [&](const Value&, const std::string& ns, std::int64_t i) { out.widen(ns, i); });
  return out;
}

StageBounds compute_stage_bounds(const Value& output_dict, DebugLevel write_level) {
  StageBounds out;
  walk_counted(output_dict, write_level,
               [&](const Value& meta, const std::string& ns, std::int64_t i) {
                 const DebugStage* stage = enum_find_value<DebugStage>(meta_text(meta, "stage"));
                 // A record of unknown stage still counts in the namespace's range, only not in a
                 // stage's.
                 if (!stage) return;
                 if (!is_orchestrator_namespace(ns)) {
                   // Keyed by the folded directory name, which is also the key raw_artifact_dir
                   // looks up for nested namespaces.
                   out.widen({ns, std::string(nested_scope_subdir(enum_value(*stage)))}, i);
                   return;
                 }
                 const std::string value = *stage == DebugStage::NESTED_ROOT
                                               ? std::string("rewrites")
                                               : std::string(enum_value(*stage));
                 out.widen({ns, value}, i);
                 // Widens each parent stage as well, so a parent directory's range covers its
                 // children. Orders 3 in "rewrites/user_normalization" and 7 in
                 // "rewrites/canonical_base" give "rewrites" the range 3 to 7.
                 for (std::size_t slash = value.find('/'); slash != std::string::npos;
                      slash = value.find('/', slash + 1)) {
                   out.widen({ns, value.substr(0, slash)}, i);
                 }
               });
  return out;
}

std::string raw_artifact_dir(const std::string& request_dir, const std::string& ns,
                             DebugStage stage, const NamespaceBounds& namespace_bounds,
                             const StageBounds& stage_bounds) {
  // Returns before any bounds lookup, so this stage works even for a namespace without bounds.
  if (stage == DebugStage::REQUEST_OVERFLOW) return join(request_dir, "raw");
  const std::string value(enum_value(stage));
  if (is_orchestrator_namespace(ns)) {
    const StepBounds one{1, 1};
    // Each half of a two-part stage gets its own range prefix. With "rewrites" at 3 to 7 and
    // "rewrites/canonical_base" at 7 to 7, the path below the request directory is
    // "003-007.rewrites/007-007.canonical_base/raw".
    if (std::size_t slash = value.find('/'); slash != std::string::npos) {
      const std::string head = value.substr(0, slash);
      const std::string tail = value.substr(slash + 1);
      // bounds_or returns by value; binding the result to a const reference keeps that temporary
      // alive until the end of the scope.
      const StepBounds& h = bounds_or(stage_bounds, ns, head, one);
      const StepBounds& t = bounds_or(stage_bounds, ns, value, one);
      return join(join(join(request_dir, prefixed_dir_name(h.first, h.second, head)),
                       prefixed_dir_name(t.first, t.second, tail)),
                  "raw");
    }
    const StepBounds& b = bounds_or(stage_bounds, ns, value, one);
    return join(join(request_dir, prefixed_dir_name(b.first, b.second, value)), "raw");
  }
  const StepBounds& own = namespace_bounds.at(ns);
  const std::string subdir(nested_scope_subdir(value));
  // Falls back to the namespace's own range, as nested_summary_dir does, so both name the same
  // stage directory.
  const StepBounds& st = bounds_or(stage_bounds, ns, subdir, own);
  return join(
      join(join(join(request_dir, "nested"), nested_namespace_dir_name(ns, own.first, own.second)),
           prefixed_dir_name(st.first, st.second, subdir)),
      "raw");
}

}  // namespace lumora::shared
