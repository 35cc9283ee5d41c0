#pragma once
// One parsed function call as a call record: a function the registry knows (by name or
// alias) gets its canonical name and its arguments under the function's parameter names;
// any other name is held for the later expansion of macros and user-defined functions as
// "POTENTIAL-MACRO-OR-UDF" with the called name and positional arguments.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/translation/construction/parser_feature.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator {

inline constexpr std::string_view kPotentialMacroOrUdf = "POTENTIAL-MACRO-OR-UDF";

// Parser feature id to the expression that stands for it, in the order entries were made.
using IdsToExprs = datamodel::OrderedMap<datamodel::ExprPtr>;

struct CallRecord {
  std::string function;
  datamodel::Params params;
  // The name as written, when it differs from the canonical one.
  std::optional<std::string> original_function_name;
  // Whether the called name is a registered function or alias (else a possible macro or
  // user-defined function).
  bool registered = false;
};

// `antlr_feature` is a parser feature map with "function" and "params"; a registered
// function called with fewer arguments than it has parameters gets its "params" list
// filled up with None in place. "INVALID-ARGUMENT-COUNT" for too many arguments.
CallRecord extract_function_call(pycompat::Value& antlr_feature, const IdsToExprs& ids_to_exprs,
                                 std::string_view feature_name);
// The same read through the parser feature's view (its "params" list is filled up the same).
CallRecord extract_function_call(const ParserFeature& antlr_feature, const IdsToExprs& ids_to_exprs,
                                 std::string_view feature_name);

// The sentence a refused call base.NAME(...) adds to its error when its base is a bare name:
// the grammar reads that text as the chained call NAME(base, ...), so a user who meant the
// feature whose dotted name it spells learns that only the quoted name calls that feature.
// `more_arguments`: whether the call has arguments besides its base.
std::string chained_call_reading(std::string_view base, std::string_view called,
                                 bool more_arguments);

// Whether a call of a name the catalogue does not know, chained with "." (base.NAME(...)), was
// extracted on this thread since the last ask; the ask forgets it. It gates the search for
// macros called by their dotted names, which most requests do not need.
bool take_dotted_unregistered_call();

CallRecord _extract_function(pycompat::Value& antlr_feature, const IdsToExprs& ids_to_exprs,
                             std::string_view feature_name);
CallRecord _extract_function(const ParserFeature& antlr_feature, const IdsToExprs& ids_to_exprs,
                             std::string_view feature_name);
CallRecord _extract_udf(const pycompat::Value& antlr_feature, const IdsToExprs& ids_to_exprs);
CallRecord _extract_udf(const ParserFeature& antlr_feature, const IdsToExprs& ids_to_exprs);
// The empty expression, made once for the process: expressions are immutable (nothing
// writes into one), so every empty parameter and valueless literal shares it.
const datamodel::ExprPtr& empty_expr();
// None: empty; text: the mapped expression or an identifier; list: an array (empty when
// the list is). Anything else is a TypeError.
datamodel::ExprPtr _param_to_expr(const pycompat::Value& param, const IdsToExprs& ids_to_exprs);
std::string _get_canonical_function_name(std::string_view function_name);
bool _is_function_registered_or_alias(std::string_view function_name);

// The refusal of a query in parentheses written as an expression or a selected item
// ((SELECT 1) AS a, x + (SELECT 2)), located at `location`: the language reads no value from a
// query of its own.
[[noreturn]] void refuse_selection_inside_expression(const pycompat::Value& location);
// Refuses the first query in parentheses written as an expression among the parser features
// (the listener writes one as a feature of its own, in the special form), at its place.
void refuse_subquery_expressions(const std::vector<ParserFeature>& antlr_features);

// While one lives on the thread, _is_function_registered_or_alias,
// _get_canonical_function_name and _function_config ask the registry once per name and
// keep the answer: for a stretch of work that registers no function (the
// passes over the parser features after their user-defined functions are registered).
// Where the functions are the catalogue's alone, the answers are those the thread's earlier
// such scopes kept.
// The configuration of a function by its canonical name (registry::get_function_config),
// kept per name while a RegisteredNamesScope lives.
datamodel::FunctionConfigPtr _function_config(std::string_view canonical_name);

class RegisteredNamesScope {
 public:
  RegisteredNamesScope();
  ~RegisteredNamesScope();
  RegisteredNamesScope(const RegisteredNamesScope&) = delete;
  RegisteredNamesScope& operator=(const RegisteredNamesScope&) = delete;

  struct Answers;

 private:
  std::unique_ptr<Answers> answers_;
  Answers* previous_;
};
std::vector<datamodel::Location> _extract_location(const pycompat::Value& antlr_feature);

}  // namespace lumora::translator
