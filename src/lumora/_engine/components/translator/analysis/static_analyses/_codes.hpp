#pragma once
// The codes of the static analyses: the codes of the aggregate-grain errors and the ids of
// the registered checks (the codes of their findings). Every code begins with
// "STATIC-ANALYSIS-", so that an error raised inside a TRANSFORM inner query leaves the
// nested compilation unchanged.

#include <string_view>

namespace lumora::translator::static_analyses::codes {

inline constexpr std::string_view AGGREGATE_MISSING_EXPLICIT_GROUP_BY =
    "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY";
inline constexpr std::string_view AGGREGATE_WHERE_WITHOUT_GROUP_KEY =
    "STATIC-ANALYSIS-AGGREGATE-WHERE-WITHOUT-GROUP-KEY";
inline constexpr std::string_view AGGREGATE_WHERE_NOT_IN_GROUP_BY =
    "STATIC-ANALYSIS-AGGREGATE-WHERE-NOT-IN-GROUP-BY";
inline constexpr std::string_view IMPLICIT_GROUPING = "STATIC-ANALYSIS-IMPLICIT-GROUPING";
inline constexpr std::string_view TRANSFORM_GRAIN_CONFLICT =
    "STATIC-ANALYSIS-TRANSFORM-GRAIN-CONFLICT";
inline constexpr std::string_view TRANSFORM_GROUP_BY_KEYS_NOT_EXPLICIT =
    "STATIC-ANALYSIS-TRANSFORM-GROUP-BY-KEYS-NOT-EXPLICIT";
inline constexpr std::string_view PRESENTATION_GRAIN_CONFLICT =
    "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT";
inline constexpr std::string_view SOURCE_ENTITY_SELF_REFERENCE =
    "STATIC-ANALYSIS-SOURCE-ENTITY-SELF-REFERENCE";
inline constexpr std::string_view SOURCE_BIND_TO_ENTITIES =
    "STATIC-ANALYSIS-SOURCE-BIND-TO-ENTITIES";
inline constexpr std::string_view BIND_TO_REPEATED_KEY = "STATIC-ANALYSIS-BIND-TO-REPEATED-KEY";
inline constexpr std::string_view RELATED_GROUPING_NOOP = "STATIC-ANALYSIS-RELATED-GROUPING-NOOP";
inline constexpr std::string_view RELATED_BODY_PARENT_GRAIN =
    "STATIC-ANALYSIS-RELATED-BODY-PARENT-GRAIN";
inline constexpr std::string_view RELATED_ON_GRAIN_COUNT = "STATIC-ANALYSIS-RELATED-ON-GRAIN-COUNT";
inline constexpr std::string_view RELATED_ON_ANCHOR = "STATIC-ANALYSIS-RELATED-ON-ANCHOR";
inline constexpr std::string_view RELATED_ON_ENTITY_MISMATCH =
    "STATIC-ANALYSIS-RELATED-ON-ENTITY-MISMATCH";
inline constexpr std::string_view BINDING_GRAIN_EXCESS = "STATIC-ANALYSIS-BINDING-GRAIN-EXCESS";
inline constexpr std::string_view RELATED_SELF_REFERENCE = "STATIC-ANALYSIS-RELATED-SELF-REFERENCE";

}  // namespace lumora::translator::static_analyses::codes
