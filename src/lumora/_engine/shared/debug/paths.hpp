#pragma once
// Disk path routing from artifact metadata: which collected artefacts reach the disk,
// and under which directory and file name. Pure functions of their arguments.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/shared/debug/types.hpp"
#include "pycompat/value.hpp"

namespace lumora::shared {

using StepBounds = std::pair<std::int64_t, std::int64_t>;

// Maps that keep the order in which their keys were first met.
template <class Key>
class OrderedBounds {
 public:
  void widen(const Key& key, std::int64_t index) {
    for (auto& [k, bounds] : entries_) {
      if (k == key) {
        bounds.first = std::min(bounds.first, index);
        bounds.second = std::max(bounds.second, index);
        return;
      }
    }
    entries_.emplace_back(key, StepBounds{index, index});
  }
  const StepBounds* find(const Key& key) const {
    for (const auto& [k, bounds] : entries_) {
      if (k == key) return &bounds;
    }
    return nullptr;
  }
  // The entry, or a missing-key error (std::out_of_range).
  const StepBounds& at(const Key& key) const {
    if (const StepBounds* found = find(key)) return *found;
    throw std::out_of_range("no step bounds for this namespace");
  }
  const std::vector<std::pair<Key, StepBounds>>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<std::pair<Key, StepBounds>> entries_;
};

using NamespaceBounds = OrderedBounds<std::string>;
using StageBounds = OrderedBounds<std::pair<std::string, std::string>>;

bool is_orchestrator_namespace(std::string_view namespace_);
bool is_nested_namespace(std::string_view namespace_);
// "001-012.rewrites"; numbers padded to three digits, never cut.
std::string prefixed_dir_name(std::int64_t min_idx, std::int64_t max_idx, std::string_view segment);
std::string nested_namespace_dir_name(std::string_view namespace_, std::int64_t min_idx,
                                      std::int64_t max_idx);
// index "." key "." extension, with every "/" of the key written "_".
std::string artifact_filename(std::string_view file_index, std::string_view key,
                              std::string_view extension);
std::string_view nested_scope_subdir(std::string_view stage_value);
bool should_flush_artifact_meta(const pycompat::Value& meta, DebugLevel write_level);
bool is_flushable_artifact(const pycompat::Value& output_dict, const pycompat::Value& meta,
                           DebugLevel write_level);

std::string orchestrator_summary_dir(const std::string& request_dir, const std::string& namespace_,
                                     std::string_view segment, const StageBounds& stage_bounds);
std::string nested_namespace_dir(const std::string& request_dir, const std::string& namespace_,
                                 const NamespaceBounds& namespace_bounds);
std::string nested_summary_dir(const std::string& request_dir, const std::string& namespace_,
                               std::string_view segment, const NamespaceBounds& namespace_bounds,
                               const StageBounds& stage_bounds);

NamespaceBounds compute_namespace_bounds(const pycompat::Value& output_dict,
                                         DebugLevel write_level);
StageBounds compute_stage_bounds(const pycompat::Value& output_dict, DebugLevel write_level);

std::string raw_artifact_dir(const std::string& request_dir, const std::string& namespace_,
                             DebugStage stage, const NamespaceBounds& namespace_bounds,
                             const StageBounds& stage_bounds);

// The text of a record's field: its text, the printed form of another value, "None" when
// missing.
std::string meta_text(const pycompat::Value& meta, std::string_view field);
// The record's "order", 0 when missing.
std::int64_t meta_order(const pycompat::Value& meta);

}  // namespace lumora::shared
