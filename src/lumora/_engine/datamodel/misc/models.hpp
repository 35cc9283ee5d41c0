#pragma once
// Source locations: the `location` list that a user error carries, and where to find the
// recorded position of a feature's definition or of one of its parameters.
//
// A feature's meta holds "position_info", the sequence (start line, start column, stop
// line, stop column) of its definition, and "param_positions", one such sequence (or
// None) per parameter in parameter order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {

struct Location {
  std::int64_t line = 0;
  std::int64_t column = 0;

  // {"line": ..., "column": ...}
  pycompat::Value to_value() const;
  friend bool operator==(const Location&, const Location&) = default;
};

// The byte offset in `text` of a 1-based line and a 0-based column counted in characters of
// UTF-8 text; none past the end of the text.
std::optional<std::size_t> offset_of_place(std::string_view text, std::int64_t line,
                                           std::int64_t column);

// The place in `text` (1-based line, 0-based column counted in characters) of a byte offset.
Location place_of_offset(std::string_view text, std::size_t offset);

// The list of location dictionaries, in order.
pycompat::Value locations_to_value(const std::vector<Location>& locations);

// The start of a recorded position: one location when the start line and column are
// integers, none otherwise (also for None or a value of another shape).
std::vector<Location> position_info_to_locations(const pycompat::Value& position_info);

// The locations of the definition of the named feature in `local_features` (the name as
// held, else its canonical form); empty when the set, the feature or its position is
// missing.
std::vector<Location> feature_name_to_location(std::string_view feature_name,
                                               const LocalFeatures* local_features);

// The locations of one parameter of the named feature (its entry of "param_positions"),
// else those of the feature's definition.
std::vector<Location> param_name_to_location(std::string_view feature_name,
                                             std::string_view param_name,
                                             const LocalFeatures* local_features);

}  // namespace lumora::datamodel
