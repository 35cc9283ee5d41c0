/*
 * Ranks function categories for display and gives their sub-areas readable titles. One array,
 * kDisplayOrder, is the only source of the order: three lookup tables are derived from it on first
 * use, for areas, for sub-areas inside an area and for single categories. The query functions at
 * the end only read these tables, and an unlisted area or category gets the position after the
 * last listed one. Moving an entry of the array can therefore change all three rankings.
 */
#include "lumora/_engine/datamodel/functions/ordering.hpp"

#include <array>
#include <map>
#include <string_view>
#include <utility>

namespace lumora::datamodel {

using shared::FunctionCategoryEnum;
using C = shared::FunctionCategoryEnum;

namespace {

// Fixed titles that take precedence over title_case, which could not produce the slash in
// "Date/timestamp arithmetic" or the lower-case second word of "Calendar queries".
constexpr std::pair<FunctionCategoryEnum, std::string_view> kSubcategoryTitles[] = {
    {C::DATE_AND_TIME_DATE_TIMESTAMP_ARITHMETIC, "Date/timestamp arithmetic"},
    {C::DATE_AND_TIME_CALENDAR_QUERIES, "Calendar queries"},
    {C::DATE_AND_TIME_SEQUENCE_GENERATION, "Sequence generation"},
    {C::DATE_AND_TIME_EXTRACTION, "Extraction"},
    {C::DATE_AND_TIME_TRUNCATION_AND_FORMATTING, "Truncation and formatting"},
    {C::DATE_AND_TIME_PARSING_AND_CONSTRUCTION, "Parsing and construction"},
    {C::DATE_AND_TIME_UNIX_TIME_CONVERSION, "Unix time conversion"},
    {C::DATE_AND_TIME_TIMEZONE_CONVERSION, "Timezone conversion"},
    {C::DATE_AND_TIME_INTERVAL_OPERATIONS, "Interval operations"},
};

// The position in this array is the rank. An area or sub-area takes its place from its first
// member here, so a later member of the same area does not move it.
constexpr std::array kDisplayOrder = {
    C::CORE_SEMANTICS,
    C::CORE_BIND,
    C::CORE_STRUCTURAL,
    C::CORE_TYPES,
    C::CORE_FUNCTIONS,
    C::SOURCE_CONNECTION,
    C::SOURCE_MAPPING,
    C::CONDITIONAL,
    C::LOGICAL,
    C::COMPARISON_EQUALITY,
    C::COMPARISON_ORDERING,
    C::COMPARISON_PATTERN_MATCHING,
    C::MATH_ARITHMETIC,
    C::MATH_ROUNDING,
    C::MATH_SIGN_AND_ABSOLUTE,
    C::MATH_EXPONENTIAL,
    C::MATH_TRIGONOMETRIC,
    C::MATH_HYPERBOLIC,
    C::MATH_ANGLE_CONVERSION,
    C::MATH_BASE_CONVERSION,
    C::MATH_CONSTANT,
    C::MATH_VALIDATION_MATH,
    C::MATH_BUCKETING,
    C::BITWISE,
    C::STRING_CASE_CONVERSION,
    C::STRING_PADDING_AND_TRIMMING,
    C::STRING_SEARCH_STRING,
    C::STRING_EXTRACTION_STRING,
    C::STRING_TRANSFORMATION_STRING,
    C::STRING_CONCATENATION,
    C::STRING_CHARACTER,
    C::STRING_DISTANCE,
    C::STRING_PHONETIC,
    C::STRING_VALIDATION_STRING,
    C::DATE_AND_TIME_DATE_TIMESTAMP_ARITHMETIC,
    C::DATE_AND_TIME_CALENDAR_QUERIES,
    C::DATE_AND_TIME_SEQUENCE_GENERATION,
    C::DATE_AND_TIME_EXTRACTION,
    C::DATE_AND_TIME_TRUNCATION_AND_FORMATTING,
    C::DATE_AND_TIME_PARSING_AND_CONSTRUCTION,
    C::DATE_AND_TIME_UNIX_TIME_CONVERSION,
    C::DATE_AND_TIME_TIMEZONE_CONVERSION,
    C::DATE_AND_TIME_INTERVAL_OPERATIONS,
    C::JSON,
    C::ARRAY_ELEMENT_ACCESS,
    C::ARRAY_SEARCH_AND_LOOKUP,
    C::ARRAY_FILTERING_AND_TRANSFORMATION,
    C::ARRAY_SET_OPERATIONS,
    C::ARRAY_AGGREGATION_AND_STATISTICS,
    C::ARRAY_BOOLEAN_OPERATIONS,
    C::ARRAY_ARRAY_COMBINATION,
    C::ARRAY_ARRAY_GENERATION,
    C::ARRAY_STRING_CONVERSION,
    C::ARRAY_VECTOR_OPERATIONS,
    C::ROW,
    C::ARRAY_OF_ROWS,
    C::ARRAY_OF_ROWS_INDEXING,
    C::GROUP_BY_NUMERIC,
    C::GROUP_BY_COUNTING,
    C::GROUP_BY_BOOLEAN,
    C::GROUP_BY_COLLECTION,
    C::WINDOW_FUNCTION_NUMERIC,
    C::WINDOW_FUNCTION_COUNTING,
    C::WINDOW_FUNCTION_BOOLEAN,
    C::WINDOW_FUNCTION_NUMBERING,
    C::WINDOW_FUNCTION_OFFSET,
    C::WINDOW_FUNCTION_COLLECTION,
    C::METADATA_EXPLORATION,
    C::BUSINESS_TIME_TRAVEL,
    C::BUSINESS_GROWTH_ACCOUNTING,
    C::BUSINESS_EXPERIMENTATION,
    C::BUSINESS_SIMULATIONS,
};
// Adding or removing a category means changing this number too. The same count is the rank that
// member_order gives to a category missing from the array.
static_assert(kDisplayOrder.size() == 72);

using NameOrder = std::map<std::string, int, std::less<>>;

// The derived maps, built once on first use (function-local statics are thread-safe).
const NameOrder& category_order() {
  static const NameOrder order = [] {
    NameOrder m;
    for (C member : kDisplayOrder) {
      std::string_view name = shared::category_name(member);
      // The size is read before the insertion, so the numbers run 0, 1, 2 without gaps; a name met
      // again is skipped and keeps its first number.
      if (m.find(name) == m.end()) m.emplace(std::string(name), static_cast<int>(m.size()));
    }
    return m;
  }();
  return order;
}

const std::map<std::string, NameOrder, std::less<>>& subcategory_order() {
  static const std::map<std::string, NameOrder, std::less<>> order = [] {
    std::map<std::string, NameOrder, std::less<>> m;
    for (C member : kDisplayOrder) {
      std::optional<std::string_view> sub = shared::subcategory_name(member);
      // A category without a sub-area creates no inner map. An area made up of such categories
      // alone is thus absent here, and get_subcategory_display_order answers 0 for it.
      if (!sub) continue;
      NameOrder& inner = m[std::string(shared::category_name(member))];
      // Numbering starts again at 0 in each area, so these numbers can be compared only between
      // sub-areas of the same area.
      if (inner.find(*sub) == inner.end())
        inner.emplace(std::string(*sub), static_cast<int>(inner.size()));
    }
    return m;
  }();
  return order;
}

const std::array<int, shared::enum_count<C>()>& member_order() {
  static const std::array<int, shared::enum_count<C>()> order = [] {
    std::array<int, shared::enum_count<C>()> a{};
    // Every slot starts at 72 and the listed ones are then overwritten with their index:
    // CORE_SEMANTICS gets 0 and the last entry, BUSINESS_SIMULATIONS, gets 71. The enumerator's
    // value is the array index, so the values must lie below enum_count.
    a.fill(static_cast<int>(kDisplayOrder.size()));
    for (std::size_t i = 0; i < kDisplayOrder.size(); ++i)
      a[static_cast<std::size_t>(kDisplayOrder[i])] = static_cast<int>(i);
    return a;
  }();
  return order;
}

// Every run of letters starts upper case and continues lower case (ASCII names).
std::string title_case(std::string_view name) {
  std::string out;
  bool in_run = false;
  for (char c : name) {
    char ch = c == '_' ? ' ' : c;
    // Anything but an ASCII letter ends the run, digits included: "DATE_AND_TIME" becomes "Date
    // And Time", and "A1b" becomes "A1B".
    bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
    if (letter) {
      if (!in_run && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      if (in_run && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    in_run = letter;
    out += ch;
  }
  return out;
}

}  // namespace

std::vector<FunctionCategoryEnum> get_display_order() {
  return {kDisplayOrder.begin(), kDisplayOrder.end()};
}

std::string subcategory_display_title(FunctionCategoryEnum category) {
  std::optional<std::string_view> sub = shared::subcategory_name(category);
  if (!sub) return title_case(shared::category_name(category));
  for (const auto& [member, title] : kSubcategoryTitles) {
    if (member == category) return std::string(title);
  }
  return title_case(*sub);
}

int get_category_display_order(FunctionCategoryEnum category) {
  const NameOrder& order = category_order();
  auto it = order.find(shared::category_name(category));
  // The fallback is the number of known areas, one past the highest rank, so an unlisted area
  // sorts last.
  return it == order.end() ? static_cast<int>(order.size()) : it->second;
}

int get_member_display_order(FunctionCategoryEnum member) {
  return member_order()[static_cast<std::size_t>(member)];
}

int get_subcategory_display_order(FunctionCategoryEnum category,
                                  shared::FunctionSubcategoryEnum subcategory) {
  const auto& order = subcategory_order();
  auto area = order.find(shared::category_name(category));
  // There is nothing to rank in an area without sub-areas, so its members all get 0 and tie.
  if (area == order.end()) return 0;
  auto it = area->second.find(shared::enum_value(subcategory));
  return it == area->second.end() ? static_cast<int>(area->second.size()) : it->second;
}

}  // namespace lumora::datamodel
