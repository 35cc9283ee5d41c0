/*
 * Gives the debug levels and stages their texts and answers two questions about them at compile
 * time: whether a level takes an artefact of another level, and whether a stage holds a feature
 * set snapshot. Each enumeration has a hand-written traits struct, which the generic helpers of
 * enum_base.hpp reach through lumora_enum_traits. Those helpers index the tables with the
 * enumerator's integer value, so enumerators, names and values must keep the same order.
 */
#pragma once
// Debug logging types: levels and pipeline stages.
//
// Unlike the shared enumerations, a member's value is a lower-case text distinct from
// its name ("info" for INFO, "raw" for REQUEST_OVERFLOW); lookups by text go by value.

#include <array>
#include <string_view>

#include "lumora/_engine/shared/enum_base.hpp"

namespace lumora::shared {

// The order carries meaning: includes() compares the integer values, so a new level must stand
// between its less verbose and its more verbose neighbour.
enum class DebugLevel : std::uint8_t { INFO, DEBUG, TRACE };
struct DebugLevelEnumTraits_ {
  static constexpr std::string_view type_name = "DebugLevel";
  static constexpr std::array<std::string_view, 3> names = {"INFO", "DEBUG", "TRACE"};
  static constexpr std::array<std::string_view, 3> values = {"info", "debug", "trace"};
};
// Must stay in the namespace of the enumeration, because argument-dependent lookup finds it there;
// only its return type matters to the helpers.
constexpr DebugLevelEnumTraits_ lumora_enum_traits(DebugLevel) { return {}; }
// Compares with the value, not the name: INFO equals "info" but not "INFO".
constexpr bool operator==(DebugLevel e, std::string_view text) { return enum_value(e) == text; }

// Whether a writer working at `level` takes an artefact of level `other`: a level
// includes itself and every less verbose level.
constexpr bool includes(DebugLevel level, DebugLevel other) {
  // With DEBUG as 1, a DEBUG writer takes INFO (0) and DEBUG (1) but not TRACE (2).
  return static_cast<int>(level) >= static_cast<int>(other);
}

enum class DebugStage : std::uint8_t {
  INPUT,
  PARSING,
  FEATURE_GRAPH,
  EXPLAIN,
  REWRITES,
  REWRITES_USER,
  REWRITES_CANONICAL,
  REWRITES_INTERNAL,
  INFERENCE,
  FEATURE_GRAPH_BASE,
  SQL_GENERATION,
  OUTPUT,
  NESTED_ROOT,
  REQUEST_OVERFLOW,
};
struct DebugStageEnumTraits_ {
  static constexpr std::string_view type_name = "DebugStage";
  static constexpr std::array<std::string_view, 14> names = {"INPUT",
                                                             "PARSING",
                                                             "FEATURE_GRAPH",
                                                             "EXPLAIN",
                                                             "REWRITES",
                                                             "REWRITES_USER",
                                                             "REWRITES_CANONICAL",
                                                             "REWRITES_INTERNAL",
                                                             "INFERENCE",
                                                             "FEATURE_GRAPH_BASE",
                                                             "SQL_GENERATION",
                                                             "OUTPUT",
                                                             "NESTED_ROOT",
                                                             "REQUEST_OVERFLOW"};
  // Position decides the pairing: entry 5 belongs to REWRITES_USER, so a value moved or inserted
  // elsewhere would silently rename the stages after it. Three values hold a slash, so a value is
  // not always a plain word.
  static constexpr std::array<std::string_view, 14> values = {"input",
                                                              "parsing",
                                                              "feature_graph",
                                                              "explain",
                                                              "rewrites",
                                                              "rewrites/user_normalization",
                                                              "rewrites/canonical_base",
                                                              "rewrites/internal_rewrites",
                                                              "inference",
                                                              "feature_graph_base",
                                                              "sql_generation",
                                                              "output",
                                                              "nested_root",
                                                              "raw"};
};
constexpr DebugStageEnumTraits_ lumora_enum_traits(DebugStage) { return {}; }
constexpr bool operator==(DebugStage e, std::string_view text) { return enum_value(e) == text; }

// The stages whose artefacts are successive snapshots of the feature set.
inline constexpr std::array<DebugStage, 5> REWRITE_SNAPSHOT_STAGES = {
    DebugStage::REWRITES, DebugStage::REWRITES_USER, DebugStage::REWRITES_CANONICAL,
    DebugStage::REWRITES_INTERNAL, DebugStage::NESTED_ROOT};

// Membership follows the list above, not the text of the value: NESTED_ROOT counts although its
// value does not begin with "rewrites", while FEATURE_GRAPH_BASE does not.
constexpr bool is_rewrite_snapshot_stage(DebugStage stage) {
  for (DebugStage s : REWRITE_SNAPSHOT_STAGES) {
    if (s == stage) return true;
  }
  return false;
}

}  // namespace lumora::shared
