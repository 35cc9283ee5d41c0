#pragma once
// The order in which the function catalogue is presented: areas, sub-areas within an
// area and the categories themselves, all derived from one hand-written list, and the
// titles shown for sub-areas.

#include <string>
#include <vector>

#include "lumora/_engine/shared/enums.hpp"

namespace lumora::datamodel {

// The 72 listed categories in display order (a new list per call).
std::vector<shared::FunctionCategoryEnum> get_display_order();

// The title of the category's sub-area, or of its area when it has none: the table's
// title when it has one, else the name with "_" as blanks in title case.
std::string subcategory_display_title(shared::FunctionCategoryEnum category);

// The position of the category's area (17 for an area that is not listed).
int get_category_display_order(shared::FunctionCategoryEnum category);
// The category's position in the list (72 when it is not listed).
int get_member_display_order(shared::FunctionCategoryEnum member);
// The position of `subcategory` within the category's area; a value the area does not
// list gives the number of listed sub-areas of the area.
int get_subcategory_display_order(shared::FunctionCategoryEnum category,
                                  shared::FunctionSubcategoryEnum subcategory);

}  // namespace lumora::datamodel
