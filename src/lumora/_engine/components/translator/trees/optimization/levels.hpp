#pragma once
// The optimisation levels of SQL-tree emission, the ordered pipeline of tree passes of
// each, and the level's travel forms: a member, free text, and the request-options entry
// "optimize:<level>".

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/trees/optimization/pass.hpp"
#include "lumora/_engine/shared/enum_base.hpp"

namespace lumora::sqlg {

enum class SqlgOptimizationLevel : std::uint8_t {
  NONE,
  FLAT,
  FLAT_COLLAPSED,
  FLAT_COLLAPSED_PRUNED,
  FLAT_COLLAPSED_OPT
};
struct SqlgOptimizationLevelEnumTraits_ {
  static constexpr std::string_view type_name = "SqlgOptimizationLevel";
  static constexpr std::array<std::string_view, 5> names = {
      "NONE", "FLAT", "FLAT_COLLAPSED", "FLAT_COLLAPSED_PRUNED", "FLAT_COLLAPSED_OPT"};
  static constexpr std::array<std::string_view, 5> values = {
      "none", "flat", "flat_collapsed", "flat_collapsed_pruned", "flat_collapsed_opt"};
};
constexpr SqlgOptimizationLevelEnumTraits_ lumora_enum_traits(SqlgOptimizationLevel) { return {}; }
constexpr bool operator==(SqlgOptimizationLevel e, std::string_view text) {
  return shared::enum_value(e) == text;
}

inline constexpr SqlgOptimizationLevel DEFAULT_SQLG_OPTIMIZATION_LEVEL =
    SqlgOptimizationLevel::FLAT;
inline constexpr std::string_view SQLG_OPTIMIZATION_DEFAULT_SENTINEL = "default";
inline constexpr std::string_view OPTIMIZE_OPTION_PREFIX = "optimize:";

// One step of a pipeline: its label and an adapter that calls the pass with the tree and
// the dialect name (the pass's other parameters keep their defaults). `in_place`, where
// set, does the same on a tree the pipeline owns, changing it instead of a copy.
struct OptimizationStep {
  std::string name;
  TreePass fn;
  TreePass in_place{};
};

// The shared, immutable steps of a level (empty for none).
std::span<const OptimizationStep> pipeline_for_level(SqlgOptimizationLevel level);

// The level a name gives: trimmed, lower-cased, "-" read as "_", "off" read as "none",
// "default" read as the default level. Fails with pycompat::ValueError
// "Unknown SQLG optimization level '<raw>'; expected one of: default, none, ...".
SqlgOptimizationLevel normalize_sqlg_optimization_level(std::string_view raw);

// The level of a request: a non-blank `explicit_level`, else the first options entry that
// begins with "optimize:", else the default.
SqlgOptimizationLevel parse_sqlg_optimization_level(
    const std::optional<std::vector<std::string>>& options,
    const std::optional<std::string>& explicit_level = std::nullopt);

// The options with every "optimize:" entry replaced by one last entry for `level`
// (normalised text, not validated); the options unchanged when `level` is none.
std::optional<std::vector<std::string>> inject_optimize_option(
    const std::optional<std::vector<std::string>>& options,
    const std::optional<std::string>& level);
std::optional<std::vector<std::string>> inject_optimize_option(
    const std::optional<std::vector<std::string>>& options, SqlgOptimizationLevel level);

// Runs the level's pipeline on `tree` (the tree itself for none).
NodePtr run_pipeline(SqlgOptimizationLevel level, const NodePtr& tree, std::string_view dialect);
// The same for a tree the caller gives up (no node of it held elsewhere): steps that can
// change a tree in place do so instead of copying it.
NodePtr run_pipeline_owned(SqlgOptimizationLevel level, NodePtr tree, std::string_view dialect);

}  // namespace lumora::sqlg
