// The signature tables of the aggregate chapter and the flag reader its builders share.
// The chapter's records are data (catalogue/data/aggregate.json).

#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/aggregate.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/aggregate_support.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;

// --- signature tables ----------------------------------------------------------------------

namespace {

using TypeList = std::vector<DataTypeEnum>;

// Maps each type on its own, so the result keeps the order, the length and any repeats of `types`,
// and an empty list stays empty.
TypeList list_types_of(const TypeList& types) {
  TypeList out;
  for (DataTypeEnum type : types) out.push_back(shared::type_to_typelist(type));
  return out;
}

// The result type is the first input type.
bool result_is_first_input(const std::vector<DataTypeEnum>& inputs, DataTypeEnum output) {
  // The emptiness test has to come first, since front() on an empty vector is undefined behaviour;
  // a call without inputs matches no output.
  return !inputs.empty() && inputs.front() == output;
}

// The result type is the array type of the first input type.
bool result_is_list_of_first_input(const std::vector<DataTypeEnum>& inputs, DataTypeEnum output) {
  // With BIGINT as the first input, the one output accepted is type_to_typelist(BIGINT); the later
  // inputs play no part.
  return !inputs.empty() && shared::type_to_typelist(inputs.front()) == output;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. Initialisation of a function-local static is thread-safe. The fourth slot takes only
// EMPTY here, the form without a count, where signatures_min_max_values requires a BIGINT in the
// same place.
const dm::FunctionSignatures& signatures_min_max() {
  static const dm::FunctionSignatures table =
      generate_signatures({shared::subset("partial_ordering"),
                           shared::subset("aggregate"),
                           shared::subset("where"),
                           {DataTypeEnum::EMPTY},
                           shared::subset("partial_ordering")},
                          result_is_first_input);
  return table;
}

// The result slot lists the array types of the same subset that types the first input, so for each
// input type the predicate finds its own array type among them. Changing the first subset means
// changing the last one with it.
const dm::FunctionSignatures& signatures_min_max_values() {
  static const dm::FunctionSignatures table =
      generate_signatures({shared::subset("partial_ordering"),
                           shared::subset("aggregate"),
                           shared::subset("where"),
                           {DataTypeEnum::BIGINT},
                           list_types_of(shared::subset("partial_ordering"))},
                          result_is_list_of_first_input);
  return table;
}

// The result follows the first operand, the value handed back, and not the operand in the fourth
// slot that is compared. That is why the first slot and the result draw on "expr" while only the
// compared one is limited to "partial_ordering".
const dm::FunctionSignatures& signatures_min_max_by() {
  static const dm::FunctionSignatures table =
      generate_signatures({shared::subset("expr"),
                           shared::subset("aggregate"),
                           shared::subset("where"),
                           shared::subset("partial_ordering"),
                           {DataTypeEnum::EMPTY},
                           shared::subset("expr")},
                          result_is_first_input);
  return table;
}

const dm::FunctionSignatures& signatures_min_max_by_values() {
  static const dm::FunctionSignatures table =
      generate_signatures({shared::subset("expr"),
                           shared::subset("aggregate"),
                           shared::subset("where"),
                           shared::subset("partial_ordering"),
                           {DataTypeEnum::BIGINT},
                           shared::subset("expr")},
                          result_is_first_input);
  return table;
}

// Returned by value and built anew on each call, unlike the static tables above. Six slots admit
// EMPTY, which alone gives 2^6 = 64 combinations of present and absent arguments for one element
// type.
dm::FunctionSignatures array_agg_signatures() {
  const TypeList optional_bigint = {DataTypeEnum::BIGINT, DataTypeEnum::EMPTY};
  const TypeList optional_words = {DataTypeEnum::ARRAYVARCHAR, DataTypeEnum::EMPTY};
  return generate_signatures({shared::subset("hashable"),
                              {DataTypeEnum::BOOLEAN, DataTypeEnum::EMPTY},
                              shared::subset("aggregate"),
                              shared::subset("where"),
                              {DataTypeEnum::ARRAYROW, DataTypeEnum::EMPTY},
                              optional_words,
                              optional_words,
                              optional_bigint,
                              optional_bigint,
                              list_types_of(shared::subset("hashable"))},
                             result_is_list_of_first_input);
}

// An absent flag and a literal false both give false, so a caller cannot tell them apart. The
// presence test runs first and short-circuits, so the value is read only from a parameter that was
// given.
bool literal_flag(const sqlg::SqlgBuild& b, std::string_view param_name) {
  const dm::ExprPtr flag = b.p(param_name);
  return b.ne(flag) && flag->get_value().truthy();
}

}  // namespace lumora::translator::functions
