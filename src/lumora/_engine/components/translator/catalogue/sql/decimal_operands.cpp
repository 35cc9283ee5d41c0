// The template globals of the calls whose operands' DECIMAL types widen together (IF, CASE,
// COALESCE, GREATEST, LEAST, CLAMP, MOD, array constructors, set operations, searches and
// comparisons):
// widened_operand casts an operand to the widened type where the database's own common type
// would drop digits after the point, and compares_past_decimal_cap tells a search whose two
// sides no widened type holds, which the tree builder writes (see search_operands).

#include <mutex>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/chapter_setup.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/comparison.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::LanguageEnum;

namespace {

// The target type a template names: a type, or a list of types that stands for their widening
// (the type in which two operands are compared), for which each must be a DECIMAL with a width
// and a scale; none otherwise.
dm::TypePtr target_in_value(const pycompat::Value& value) {
  if (!value.is_list()) {
    const dm::TypePtr* type = translator::type_in_value(value);
    return type != nullptr ? *type : nullptr;
  }
  dm::TypePtr widened;
  for (const pycompat::Value& item : value.as_list().items()) {
    const dm::TypePtr* type = translator::type_in_value(item);
    if (type == nullptr || !*type || dm::sized_decimal(**type) == nullptr) return nullptr;
    widened = widened ? dm::widen_type(widened, *type) : *type;
  }
  return widened;
}

// widened_operand(text, operand_type, target, language): the text of an operand of a call that
// gives its operands' values in the type `target`, cast to it as the tree road's
// sqlg::widened_operand casts it; an array operand of a scalar target is given in the array of
// it. The text itself where no cast is needed.
pycompat::Value widened_operand_value(pycompat::Args args, pycompat::KwArgs) {
  if (args.size() != 4 || !args[3].is_str()) {
    throw pycompat::TypeError(
        "widened_operand() takes the text, the operand's type, the target type and the language");
  }
  const dm::TypePtr* operand = translator::type_in_value(args[1]);
  dm::TypePtr target = target_in_value(args[2]);
  const LanguageEnum* language = shared::enum_find_value<LanguageEnum>(args[3].as_str());
  if (operand == nullptr || !*operand || !target || language == nullptr) return args[0];
  if ((*operand)->is_array() && !target->is_array()) target = dm::make_array(target);
  if (!dm::holds_more_integer_digits(**operand, *target)) return args[0];
  return pycompat::Value(
      sqlg::widened_operand(sqltree::raw_sql(args[0].str()), **operand, target, *language)
          ->sql(sqlg::dialect_name(*language)));
}

// compares_past_decimal_cap(array_type, element_type): whether the array's elements and the
// element are DECIMALs that widen past the 38-digit cap.
pycompat::Value compares_past_decimal_cap_value(pycompat::Args args, pycompat::KwArgs) {
  if (args.size() != 2) {
    throw pycompat::TypeError(
        "compares_past_decimal_cap() takes the array's type and the element's type");
  }
  const dm::TypePtr* array = translator::type_in_value(args[0]);
  const dm::TypePtr* element = translator::type_in_value(args[1]);
  if (array == nullptr || !*array || element == nullptr || !*element) return pycompat::Value(false);
  const dm::TypePtr inner = (*array)->get_array_inner_type();
  return pycompat::Value(inner != nullptr && dm::widens_past_decimal_cap(*inner, **element));
}

// decimals_compare_past_cap(language, types): whether the dialect compares DECIMAL operands of
// these types in a widening past the 38-digit cap, which the tree builder writes (see
// compares_past_decimal_cap).
pycompat::Value decimals_compare_past_cap_value(pycompat::Args args, pycompat::KwArgs) {
  if (args.size() != 2 || !args[0].is_str() || !args[1].is_list()) {
    throw pycompat::TypeError(
        "decimals_compare_past_cap() takes the language and the list of the operands' types");
  }
  const LanguageEnum* language = shared::enum_find_value<LanguageEnum>(args[0].as_str());
  if (language == nullptr) return pycompat::Value(false);
  std::vector<dm::TypePtr> types;
  for (const pycompat::Value& item : args[1].as_list().items()) {
    const dm::TypePtr* type = translator::type_in_value(item);
    types.push_back(type != nullptr ? *type : nullptr);
  }
  return pycompat::Value(decimals_compare_past_cap(*language, types));
}

// holds_unsized_decimal(type): whether the type is or holds a DECIMAL without width and scale,
// which a template does not cast to (see datamodel::holds_unsized_decimal).
pycompat::Value holds_unsized_decimal_value(pycompat::Args args, pycompat::KwArgs) {
  if (args.size() != 1) throw pycompat::TypeError("holds_unsized_decimal() takes a type");
  const dm::TypePtr* type = translator::type_in_value(args[0]);
  return pycompat::Value(type != nullptr && *type && dm::holds_unsized_decimal(**type));
}

}  // namespace

// Run by the loader of every chapter whose templates call these globals, before its records are
// registered.
namespace prepare {
void install_decimal_operand_globals() {
  static std::once_flag once;
  std::call_once(once, [] {
    shared::jinja_env().add_function("widened_operand", &widened_operand_value);
    shared::jinja_env().add_function("compares_past_decimal_cap", &compares_past_decimal_cap_value);
    shared::jinja_env().add_function("holds_unsized_decimal", &holds_unsized_decimal_value);
    shared::jinja_env().add_function("decimals_compare_past_cap", &decimals_compare_past_cap_value);
  });
}
}  // namespace prepare

}  // namespace lumora::translator::functions
