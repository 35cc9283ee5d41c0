#include "lumora/_engine/datamodel/functions/ordering.hpp"

#include <array>
#include <map>
#include <string_view>
#include <utility>

namespace lumora::datamodel {

using shared::FunctionCategoryEnum;
using C = shared::FunctionCategoryEnum;

namespace {

constexpr std::pair<FunctionCategoryEnum, std::string_view> kSubcategoryTitles[] = {
    {C::DATE_AND_TIME__DATE_TIMESTAMP_ARITHMETIC, "Date/timestamp arithmetic"},
    {C::DATE_AND_TIME__CALENDAR_QUERIES, "Calendar queries"},
    {C::DATE_AND_TIME__SEQUENCE_GENERATION, "Sequence generation"},
    {C::DATE_AND_TIME__EXTRACTION, "Extraction"},
    {C::DATE_AND_TIME__TRUNCATION_AND_FORMATTING, "Truncation and formatting"},
    {C::DATE_AND_TIME__PARSING_AND_CONSTRUCTION, "Parsing and construction"},
    {C::DATE_AND_TIME__UNIX_TIME_CONVERSION, "Unix time conversion"},
    {C::DATE_AND_TIME__TIMEZONE_CONVERSION, "Timezone conversion"},
    {C::DATE_AND_TIME__INTERVAL_OPERATIONS, "Interval operations"},
};

constexpr std::array kDisplayOrder = {
    C::CORE__SEMANTICS,
    C::CORE__BIND,
    C::CORE__STRUCTURAL,
    C::CORE__TYPES,
    C::CORE__FUNCTIONS,
    C::SOURCE__CONNECTION,
    C::SOURCE__MAPPING,
    C::CONDITIONAL,
    C::LOGICAL,
    C::COMPARISON__EQUALITY,
    C::COMPARISON__ORDERING,
    C::COMPARISON__PATTERN_MATCHING,
    C::MATH__ARITHMETIC,
    C::MATH__ROUNDING,
    C::MATH__SIGN_AND_ABSOLUTE,
    C::MATH__EXPONENTIAL,
    C::MATH__TRIGONOMETRIC,
    C::MATH__HYPERBOLIC,
    C::MATH__ANGLE_CONVERSION,
    C::MATH__BASE_CONVERSION,
    C::MATH__CONSTANT,
    C::MATH__VALIDATION_MATH,
    C::MATH__BUCKETING,
    C::BITWISE,
    C::STRING__CASE_CONVERSION,
    C::STRING__PADDING_AND_TRIMMING,
    C::STRING__SEARCH_STRING,
    C::STRING__EXTRACTION_STRING,
    C::STRING__TRANSFORMATION_STRING,
    C::STRING__CONCATENATION,
    C::STRING__CHARACTER,
    C::STRING__DISTANCE,
    C::STRING__PHONETIC,
    C::STRING__VALIDATION_STRING,
    C::DATE_AND_TIME__DATE_TIMESTAMP_ARITHMETIC,
    C::DATE_AND_TIME__CALENDAR_QUERIES,
    C::DATE_AND_TIME__SEQUENCE_GENERATION,
    C::DATE_AND_TIME__EXTRACTION,
    C::DATE_AND_TIME__TRUNCATION_AND_FORMATTING,
    C::DATE_AND_TIME__PARSING_AND_CONSTRUCTION,
    C::DATE_AND_TIME__UNIX_TIME_CONVERSION,
    C::DATE_AND_TIME__TIMEZONE_CONVERSION,
    C::DATE_AND_TIME__INTERVAL_OPERATIONS,
    C::JSON,
    C::ARRAY__ELEMENT_ACCESS,
    C::ARRAY__SEARCH_AND_LOOKUP,
    C::ARRAY__FILTERING_AND_TRANSFORMATION,
    C::ARRAY__SET_OPERATIONS,
    C::ARRAY__AGGREGATION_AND_STATISTICS,
    C::ARRAY__BOOLEAN_OPERATIONS,
    C::ARRAY__ARRAY_COMBINATION,
    C::ARRAY__ARRAY_GENERATION,
    C::ARRAY__STRING_CONVERSION,
    C::ARRAY__VECTOR_OPERATIONS,
    C::ROW,
    C::ARRAY_OF_ROWS,
    C::ARRAY_OF_ROWS__INDEXING,
    C::GROUP_BY__NUMERIC,
    C::GROUP_BY__COUNTING,
    C::GROUP_BY__BOOLEAN,
    C::GROUP_BY__COLLECTION,
    C::WINDOW_FUNCTION__NUMERIC,
    C::WINDOW_FUNCTION__COUNTING,
    C::WINDOW_FUNCTION__BOOLEAN,
    C::WINDOW_FUNCTION__NUMBERING,
    C::WINDOW_FUNCTION__OFFSET,
    C::WINDOW_FUNCTION__COLLECTION,
    C::METADATA__EXPLORATION,
    C::BUSINESS__TIME_TRAVEL,
    C::BUSINESS__GROWTH_ACCOUNTING,
    C::BUSINESS__EXPERIMENTATION,
    C::BUSINESS__SIMULATIONS,
};
static_assert(kDisplayOrder.size() == 72);

using NameOrder = std::map<std::string, int, std::less<>>;

// The derived maps, built once on first use (function-local statics are thread-safe).
const NameOrder& category_order() {
  static const NameOrder order = [] {
    NameOrder m;
    for (C member : kDisplayOrder) {
      std::string_view name = shared::category_name(member);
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
      if (!sub) continue;
      NameOrder& inner = m[std::string(shared::category_name(member))];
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
  return it == order.end() ? static_cast<int>(order.size()) : it->second;
}

int get_member_display_order(FunctionCategoryEnum member) {
  return member_order()[static_cast<std::size_t>(member)];
}

int get_subcategory_display_order(FunctionCategoryEnum category,
                                  shared::FunctionSubcategoryEnum subcategory) {
  const auto& order = subcategory_order();
  auto area = order.find(shared::category_name(category));
  if (area == order.end()) return 0;
  auto it = area->second.find(shared::enum_value(subcategory));
  return it == area->second.end() ? static_cast<int>(area->second.size()) : it->second;
}

}  // namespace lumora::datamodel
