#pragma once
// SQL-tree builders of the business catalogue: the activity bitmap (pack, decode, age and
// query), time travel over slowly changing data, the deterministic hash of a key and the
// samplers and rollout built on it, with the small tree pieces they share.
//
// The activity bitmap is one BIGINT read relative to a reference day it does not store:
// bit i (0..55) is activity i days before the reference day, bit 56 the flag of activity
// before that window.

#include <cstdint>
#include <string_view>

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "sqltree/node.hpp"

namespace lumora::translator::functions::business {

using sqltree::NodePtr;
using Build = sqlg::SqlgBuild;

// The number of day bits of the activity bitmap, and the position of its flag bit.
inline constexpr std::int64_t kActivityBitsMaxDays = 56;
// The branches of the Poisson ladder, and the draw of its default branch.
inline constexpr std::int64_t kMaxPoissonK = 40;

// --- shared pieces

// The data type node of a type name as the target dialect spells it.
NodePtr sqlg_data_type(const Build& b, std::string_view type_sql);
NodePtr sqlg_bigint(const Build& b, NodePtr expr);
NodePtr sqlg_double(const Build& b, NodePtr expr);
// CAST(POWER(2, n) AS BIGINT) - 1: the mask of the n lowest bits.
NodePtr sqlg_power_of_two_mask(const Build& b, NodePtr length_days);
// Whole days from `start` to `end` (positive when `end` is later).
NodePtr sqlg_date_diff_days(const Build& b, NodePtr start, NodePtr end);
NodePtr sqlg_dpipe(NodePtr left, NodePtr right);
// The number of set bits of a BIGINT; DataFusion counts bits 0 to 56 only.
NodePtr sqlg_bit_count(const Build& b, NodePtr value);
// The call's `offset_days`, or 0.
NodePtr sqlg_offset_days(const Build& b);
// The call's `length_days_previous`, or its `length_days_current`.
NodePtr sqlg_length_days_previous(const Build& b);
// (bits >> offset) & mask(length): one period of the bitmap moved down to bit 0.
NodePtr sqlg_activity_window_bits(const Build& b, NodePtr bits, NodePtr length_days,
                                  NodePtr offset_days);

// --- activity bitmap builders
NodePtr sqlg_to_activity_bits(const Build& b);
NodePtr sqlg_from_activity_bits(const Build& b);
NodePtr sqlg_update_activity_bit(const Build& b);
NodePtr sqlg_is_active(const Build& b);
NodePtr sqlg_count_active(const Build& b);
NodePtr sqlg_recency(const Build& b);
NodePtr sqlg_binary_representation(const Build& b);
NodePtr sqlg_activity_status(const Build& b);

// --- time travel
NodePtr sqlg_scd_at_time(const Build& b);
// The value in force at a point in time: the field `value` of the first record of the
// latest time at or before it, NULL when none is in force (DuckDB and Trino).
NodePtr sqlg_scd_value_at_time(shared::LanguageEnum language, NodePtr scd_array,
                               NodePtr point_in_time);
// The value in force as a scalar subquery over the unnested records (DataFusion field
// access by name).
NodePtr sqlg_scd_value_at_time_df(NodePtr scd_array, NodePtr point_in_time);
NodePtr sqlg_accumulation_at_time(const Build& b);
NodePtr sqlg_accumulation_at_time_df(const Build& b);

// --- deterministic hash and draws

// The fraction in [0, 1) of a key: the first 15 hexadecimal digits of its MD5 digest over
// 2^60 (DuckDB, Trino), the engine's hash01 on DataFusion; refused elsewhere with
// "HASH01-NOT-SUPPORTED-DIALECT".
NodePtr sqlg_hash01(const Build& b, NodePtr key);
// lower + (upper - lower) * hash01(key).
NodePtr sqlg_hash01_uniform(const Build& b, NodePtr key, NodePtr lower, NodePtr upper);
// hash01 of the text `prefix` followed by the key.
NodePtr sqlg_hash01_key_with_prefix(const Build& b, std::string_view prefix, NodePtr key);
// mean + stdev * (SQRT(-2 * LN(u1)) * SIN(2 * (PI() * u2))), u1 and u2 the fractions of
// "X_" and "Y_" followed by the key.
NodePtr sqlg_box_muller(const Build& b, NodePtr key, NodePtr mean, NodePtr stdev);
// GREATEST(lower, LEAST(upper, value)).
NodePtr sqlg_clamp(NodePtr lower, NodePtr upper, NodePtr value);
// The sum of rate^j / j! for j from 0 to k in Horner form (1 for k <= 0).
NodePtr sqlg_horner_partial_sum(std::int64_t k, NodePtr rate);
// The seconds from `start` to `end`.
NodePtr sqlg_timestamp_diff_seconds(NodePtr start, NodePtr end);

NodePtr sqlg_hash01_fn(const Build& b);
NodePtr sqlg_sample_uniform(const Build& b);
NodePtr sqlg_sample_gaussian(const Build& b);
NodePtr sqlg_sample_bool(const Build& b);
NodePtr sqlg_sample_value(const Build& b);
NodePtr sqlg_sample_exponential(const Build& b);
NodePtr sqlg_sample_poisson(const Build& b);
NodePtr sqlg_sample_lognormal(const Build& b);
NodePtr sqlg_sample_geometric(const Build& b);
NodePtr sqlg_sample_weibull(const Build& b);
NodePtr sqlg_gradual_rollout(const Build& b);

}  // namespace lumora::translator::functions::business
