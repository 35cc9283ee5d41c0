/*
 * Converts between byte offsets and line and column places, and looks up the places recorded in a
 * feature's meta. The two conversions undo each other for offsets that start a character of the
 * text. The lookups go from the feature to its meta entry to a position, and a gap on the way
 * gives an empty list, not an error.
 */
#include "lumora/_engine/datamodel/misc/models.hpp"

#include <algorithm>

namespace lumora::datamodel {

using pycompat::Value;

Value Location::to_value() const {
  return Value::dict({{Value("line"), Value(line)}, {Value("column"), Value(column)}});
}

namespace {

// Whether the byte starts a character of UTF-8 text (is no continuation byte).
bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

std::optional<std::size_t> offset_of_place(std::string_view text, std::int64_t line,
                                           std::int64_t column) {
  if (line < 1 || column < 0) return std::nullopt;
  std::size_t offset = 0;
  for (std::int64_t l = 1; l < line; ++l) {
    const std::size_t nl = text.find('\n', offset);
    if (nl == std::string_view::npos) return std::nullopt;
    offset = nl + 1;
  }
  for (std::int64_t c = 0; c < column; ++c) {
    // Tested before each step, so the place just after the last character is still valid: in
    // "é=x", which is 4 bytes long, column 3 gives offset 4 and column 4 gives none.
    if (offset >= text.size()) return std::nullopt;
    ++offset;
    while (offset < text.size() && !starts_character(text[offset])) ++offset;
  }
  return offset;
}

Location place_of_offset(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const std::size_t newline = before.rfind('\n');
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  const auto lines = std::count(before.begin(), before.end(), '\n');
  const auto columns = std::count_if(before.begin() + static_cast<std::ptrdiff_t>(line_start),
                                     before.end(), starts_character);
  return Location{1 + lines, columns};
}

Value locations_to_value(const std::vector<Location>& locations) {
  std::vector<Value> items;
  items.reserve(locations.size());
  for (const Location& l : locations) items.push_back(l.to_value());
  return Value::list(std::move(items));
}

std::vector<Location> position_info_to_locations(const Value& position_info) {
  if (!position_info.is_list() && !position_info.is_tuple()) return {};
  std::span<const Value> items = position_info.items();
  if (items.size() < 2 || !items[0].is_int64() || !items[1].is_int64()) return {};
  return {Location{items[0].as_int(), items[1].as_int()}};
}

namespace {

const Feature* find_feature(std::string_view feature_name, const LocalFeatures* local_features) {
  if (local_features == nullptr) return nullptr;
  if (const Feature* f = local_features->get(feature_name)) return f;
  std::optional<FeatureName> key = local_features->_resolve_feature_dict_key(feature_name);
  return key ? local_features->get(*key) : nullptr;
}

const Value* meta_entry(const Feature& f, const char* key) {
  return f.meta.is_dict() ? f.meta.as_dict().find(key) : nullptr;
}

}  // namespace

std::vector<Location> feature_name_to_location(std::string_view feature_name,
                                               const LocalFeatures* local_features) {
  const Feature* f = find_feature(feature_name, local_features);
  if (f == nullptr) return {};
  const Value* position = meta_entry(*f, "position_info");
  return position == nullptr ? std::vector<Location>{} : position_info_to_locations(*position);
}

std::vector<Location> param_name_to_location(std::string_view feature_name,
                                             std::string_view param_name,
                                             const LocalFeatures* local_features) {
  const Feature* f = find_feature(feature_name, local_features);
  if (f == nullptr) return {};
  std::size_t index = f->params.index_of(param_name);
  const Value* positions = meta_entry(*f, "param_positions");
  // The position list runs parallel to the parameters, so the index found in one selects in the
  // other; the size test covers a list shorter than the parameters.
  if (index != Params::npos && positions != nullptr &&
      (positions->is_list() || positions->is_tuple()) && index < positions->items().size()) {
    std::vector<Location> out = position_info_to_locations(positions->items()[index]);
    if (!out.empty()) return out;
  }
  return feature_name_to_location(feature_name, local_features);
}

}  // namespace lumora::datamodel
