#include "lumora/_engine/components/translator/rewrites/eval_const.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <set>
#include <vector>

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/rewrites/formula_analysis.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_variants.hpp"
#include "lumora/_engine/components/translator/rewrites/utils.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::rewrites {

using pycompat::Value;
using shared::ApplicationException;
using shared::UserException;

namespace {

// The class name of an error caught by the evaluation guard, as the outer layer names it.
std::string error_class_name(const std::exception& error) {
  if (const auto* lumora = dynamic_cast<const shared::LumoraError*>(&error))
    return std::string(lumora->type_name());
  if (const auto* python = dynamic_cast<const pycompat::Error*>(&error)) return python->type_name();
  return "Exception";
}

constexpr std::size_t kMaxEvalConstFormulaBytes = kMaxEvaluatedFormulaBytes;

struct PendingEvalConst {
  std::string name;
  std::string formula;
  std::string expected_type;
  datamodel::TypePtr declared;  // the type written after AS
};

[[noreturn]] void raise_unresolvable(std::vector<const PendingEvalConst*> unresolvable) {
  std::sort(unresolvable.begin(), unresolvable.end(),
            [](const PendingEvalConst* a, const PendingEvalConst* b) { return a->name < b->name; });
  static const shared::TemplateCompiled message_template(
      "{{ n }} EVAL_CONST {{ 'feature uses' if n == 1 else 'features use' }} constants that have "
      "not been defined in the CONST block; see causes for details.");
  Value causes = Value::list();
  for (const PendingEvalConst* pending : unresolvable) {
    causes.as_list().append(
        Value::dict({{"feature_name", pending->name},
                     {"message", "formula '" + pending->formula +
                                     "' references constants not defined in CONST"}}));
  }
  const std::string message =
      message_template.render({{"n", Value(static_cast<std::int64_t>(unresolvable.size()))}});
  throw UserException("EVAL-CONST-UNRESOLVABLE-DEPENDENCIES", message, Value(),
                      Value::dict({{"causes", causes}}));
}

void refuse_oversized_formulas(const std::vector<PendingEvalConst>& pending) {
  std::size_t bytes = 0;
  for (const PendingEvalConst& feature : pending) bytes += feature.formula.size();
  if (bytes <= kMaxEvalConstFormulaBytes) return;
  throw UserException("REQUEST-TOO-COMPLEX",
                      "The request is too complex to compile: its EVAL_CONST formulas are " +
                          std::to_string(bytes) + " bytes long; at most " +
                          std::to_string(kMaxEvalConstFormulaBytes) +
                          " bytes are evaluated at compile time.");
}

// The column the evaluation query gives the value of the pending feature at `index`: its
// name, when that is a plain identifier, else one made from the place (a dotted name such as
// that of a namespaced feature comes back from the evaluation under another column name).
std::string evaluation_column(const PendingEvalConst& feature, std::size_t index) {
  const std::string& name = feature.name;
  const bool plain =
      !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') &&
      std::all_of(name.begin(), name.end(),
                  [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
  return plain ? name : "EVAL_CONST_RESULT_" + std::to_string(index);
}

std::string build_evaluation_query(const Value& const_values,
                                   const std::vector<PendingEvalConst>& pending) {
  std::string declarations;
  for (const pycompat::DictEntry& entry : const_values.as_dict()) {
    if (!declarations.empty()) declarations += ", ";
    declarations += entry.key.str() + " := " + format_const_value_for_omrel(entry.value);
  }
  std::string items;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const PendingEvalConst& feature = pending[i];
    const std::string column = evaluation_column(feature, i);
    if (!items.empty()) items += ", ";
    items += "(" + feature.formula + ") AS " + column + ", TYPEOF((" + feature.formula + ")) AS " +
             column + "_TYPE";
  }
  if (declarations.empty()) return "SELECT " + items;
  return "WITH " + declarations + " SELECT " + items;
}

const Value& row_entry(const Value& row, const std::string& column) {
  const Value* found = row.is_dict() ? row.as_dict().find(Value(column)) : nullptr;
  if (found == nullptr) throw pycompat::KeyError(pycompat::repr_str(column));
  return *found;
}

// The family name (a DataTypeEnum member name) of a type written in the query language's
// form; a text that names no type is kept as it is, for the mismatch message.
std::string type_family_name(const std::string& written) {
  try {
    if (const datamodel::TypePtr type = datamodel::deserialize_type(written))
      return std::string(shared::enum_name(type->get_family()));
  } catch (const shared::LumoraError&) {
  }
  return written;
}

// A text literal holds its text as written between its quotes, each quote doubled (as the
// parser keeps it); the evaluated text is written so.
Value varchar_literal_payload(const Value& text) {
  return text.is_str() ? Value(pycompat::replace(text.as_str(), "'", "''")) : text;
}

// The elements of an evaluated array as literals of its element type. Only arrays of
// plain scalars with at least one element and no NULL among them are kept as values: an
// empty array would lose its element type, and the other element types have no literal
// form of their own.
datamodel::ExprPtr array_of_literals(const PendingEvalConst& feature, const Value& value,
                                     const std::string& written_type, const std::string& query) {
  static const std::set<std::string, std::less<>> kElementTypes = {
      "TINYINT", "SMALLINT", "INT", "BIGINT", "FLOAT", "DOUBLE", "VARCHAR", "BOOLEAN"};
  const datamodel::TypePtr type = datamodel::deserialize_type(written_type);
  const datamodel::TypePtr element = type ? type->get_array_inner_type() : nullptr;
  const std::string element_name =
      element ? std::string(shared::enum_name(element->get_family())) : std::string();
  const auto& items = value.as_list();
  const bool plain =
      kElementTypes.contains(element_name) && !items.empty() &&
      std::none_of(items.begin(), items.end(), [](const Value& item) { return item.is_none(); });
  if (!plain) {
    throw UserException("EVAL-CONST-TYPE-NOT-SUPPORTED",
                        "eval_const formula in " + feature.name + " evaluated to " + written_type +
                            " " + value.repr() +
                            "; an array is kept as a constant only when it holds at least one "
                            "element, no NULL, and elements of a numeric, VARCHAR or BOOLEAN "
                            "type. Evaluation query: " +
                            query);
  }
  const shared::DataTypeEnum element_type =
      *shared::enum_find_name<shared::DataTypeEnum>(element_name);
  std::vector<datamodel::ExprPtr> literals;
  literals.reserve(items.size());
  for (const Value& item : items) {
    literals.push_back(datamodel::Expression::Literal(
        element_type == shared::DataTypeEnum::VARCHAR ? varchar_literal_payload(item) : item,
        element_type));
  }
  return datamodel::ArrayExpr(std::move(literals));
}

// Whether the number written `text` ("-12345.5"), rounded half away from zero to `scale`
// fractional digits as a cast rounds it, keeps at most `width - scale` digits before the
// point, so that a DECIMAL(width, scale) holds it. A text in another form is taken to fit.
bool decimal_digits_fit(std::string_view text, std::int64_t width, std::int64_t scale) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  const std::size_t point = text.find('.');
  std::string whole(text.substr(0, point));
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const auto digits = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.empty() || !digits(whole) || !digits(fraction) || scale < 0 || width < scale)
    return true;
  // A carry out of the kept fractional digits reaches the whole part when they are all 9.
  const std::size_t kept = static_cast<std::size_t>(scale);
  if (fraction.size() > kept && fraction[kept] >= '5' &&
      fraction.substr(0, kept).find_first_not_of('9') == std::string_view::npos) {
    std::size_t i = whole.size();
    while (i > 0 && whole[i - 1] == '9') whole[--i] = '0';
    if (i == 0) {
      whole.insert(whole.begin(), '1');
    } else {
      ++whole[i - 1];
    }
  }
  const std::size_t first = whole.find_first_not_of('0');
  const std::size_t used = first == std::string::npos ? 0 : whole.size() - first;
  return used <= static_cast<std::size_t>(width - scale);
}

// Steps under the evaluation guard: compile, run, read and check each result; the
// replacements, all made before any is stored.
datamodel::OrderedMap<datamodel::FeaturePtr> evaluate_pending(
    const std::vector<PendingEvalConst>& pending, const std::string& query) {
  const Value rows = evaluate_constant_query(query, "eval_const_rewrite");
  const std::size_t count = rows.is_list() ? rows.as_list().size() : 0;
  if (count != 1) {
    throw UserException(
        "EVAL-CONST-EVALUATION-UNEXPECTED-RESULT",
        "EVAL_CONST() evaluation must return exactly one row; got " + std::to_string(count) + ".");
  }
  const Value& row = rows.as_list()[0];
  datamodel::OrderedMap<datamodel::FeaturePtr> replacements;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const PendingEvalConst& feature = pending[i];
    const std::string column = pycompat::upper(evaluation_column(feature, i));
    Value value = row_entry(row, column);
    const Value& type_value = row_entry(row, column + "_TYPE");
    // The evaluation names the value's type as the query language writes it (ARRAY<BIGINT>);
    // the declared type is compared by its family's name (ARRAYBIGINT).
    const std::string actual_type = type_family_name(type_value.str());
    if (actual_type == "DATE") value = Value(date_literal_payload_for_omrel(value));
    if (actual_type == "INTERVAL") value = Value(interval_literal_payload_for_omrel(value));
    if (actual_type == "VARCHAR" && value.is_str()) value = varchar_literal_payload(value);
    if (actual_type != feature.expected_type) {
      throw UserException("EVAL-CONST-TYPE-MISMATCH", "eval_const formula in " + feature.name +
                                                          " evaluated to " + actual_type +
                                                          ", expected " + feature.expected_type +
                                                          ". Evaluation query: " + query);
    }
    const shared::DataTypeEnum* type = shared::enum_find_name<shared::DataTypeEnum>(actual_type);
    if (type == nullptr) throw pycompat::KeyError(pycompat::repr_str(actual_type));
    datamodel::FeatureArgs args;
    args.name = feature.name;
    // The value stands for the EVAL_CONST the request wrote: a refusal of the feature names
    // that call, not the VALUE or array it became.
    args.meta = Value::dict({{Value(kWrittenFunctionKey), Value("EVAL_CONST")}});
    if (value.is_dict()) {
      // A row has no literal to stand for it in the query: refused on either emitter alike.
      throw UserException("EVAL-CONST-ROW-NOT-SUPPORTED",
                          "EVAL_CONST() of feature " + feature.name +
                              " evaluates to a ROW, which cannot stand as a constant; write the "
                              "ROW(...) itself, or evaluate each of its fields with EVAL_CONST.");
    }
    if (value.is_list()) {
      // An array is no literal of its own: it is the array of its elements' literals.
      args.function = "ARRAY_CONSTRUCTOR";
      args.params.set("expressions", array_of_literals(feature, value, type_value.str(), query));
    } else {
      args.function = "VALUE";
      // A DECIMAL is the literal of the width and scale written after AS, not of its digits
      // (EVAL_CONST(C * 2 AS DECIMAL(10,2)) of 2.50 is DECIMAL(10,2), not DECIMAL(3,2)).
      const datamodel::ScalarType* decimal =
          feature.declared->is_decimal() ? datamodel::as_scalar(*feature.declared) : nullptr;
      const bool declared_decimal = decimal != nullptr && decimal->width() && decimal->scale();
      // A value the declared DECIMAL cannot hold is refused here, as the cast of the formula
      // to it would be, rather than written as a literal that fails where the query runs.
      if (declared_decimal && !value.is_none() &&
          !decimal_digits_fit(value.str(), *decimal->width(), *decimal->scale())) {
        throw UserException(
            "EVAL-CONST-TYPE-MISMATCH",
            "eval_const formula in " + feature.name + " evaluated to " + value.str() +
                ", expected " + feature.declared->serialize(shared::LanguageEnum::OMREL) +
                ", which holds at most " + std::to_string(*decimal->width() - *decimal->scale()) +
                " digits before the decimal point. Evaluation query: " + query);
      }
      args.params.set("value", declared_decimal ? datamodel::LiteralExpr(feature.declared, value)
                                                : datamodel::Expression::Literal(value, *type));
    }
    replacements.set(feature.name, std::make_shared<datamodel::Feature>(
                                       datamodel::create_feature_or_raise(args)));
    shared::get_logger().info("Replaced EVAL_CONST " + feature.name + " with literal value " +
                              value.str() + " (" + actual_type + ")");
  }
  return replacements;
}

}  // namespace

// --- the evaluation road -------------------------------------------------------------------

ConstantEvaluationServices& constant_evaluation_services() {
  static ConstantEvaluationServices services;
  return services;
}

Value evaluate_constant_query(std::string_view query, std::string_view reference) {
  const ConstantEvaluationServices& services = constant_evaluation_services();
  shared::require_hook("constant_evaluation_services.compile_duckdb_sql",
                       services.compile_duckdb_sql);
  shared::require_hook("constant_evaluation_services.run_duckdb_local", services.run_duckdb_local);
  const std::string sql = services.compile_duckdb_sql(query, reference);
  return services.run_duckdb_local(sql);
}

Value evaluate_query(std::string_view query) {
  const ConstantEvaluationServices& services = constant_evaluation_services();
  shared::require_hook("constant_evaluation_services.compile_duckdb_sql",
                       services.compile_duckdb_sql);
  shared::require_hook("constant_evaluation_services.run_duckdb_local", services.run_duckdb_local);
  // The nested compilation's errors reach the caller as the nested entry gives them.
  const std::string sql = services.compile_duckdb_sql(query, "meta_evaluation");
  Value rows;
  try {
    rows = services.run_duckdb_local(sql);
  } catch (const ApplicationException&) {
    throw;
  } catch (const shared::UserException&) {
    throw;  // a limit of the evaluating connection, with its own code
  } catch (const std::exception& error) {
    const auto* lumora = dynamic_cast<const shared::LumoraError*>(&error);
    throw ApplicationException("META-QUERY-EVALUATION-FAILED",
                               "Meta query evaluation failed for query: " + sql + " with error: " +
                                   (lumora != nullptr ? lumora->message() : error.what()));
  }
  const std::size_t count = rows.is_list() ? rows.as_list().size() : 0;
  if (count != 1) {
    throw ApplicationException("META-QUERY-EVALUATION-UNEXPECTED-RESULT",
                               "Expected 1 row, got " + std::to_string(count));
  }
  return rows.as_list()[0];
}

// --- literals ---------------------------------------------------------------------------------

std::string format_const_value_for_omrel(const Value& value) {
  if (value.is_none()) return "NULL";
  if (value.is_bool()) return value.as_bool() ? "TRUE" : "FALSE";
  if (value.is_int() || value.is_decimal() || value.is_float()) return value.str();
  if (value.is_str()) return "'" + pycompat::replace(std::string(value.as_str()), "'", "''") + "'";
  if (value.is_datetime()) return "TIMESTAMP '" + value.str() + "'";
  if (value.is_date()) return "DATE '" + date_literal_payload_for_omrel(value) + "'";
  if (value.is_timedelta()) return interval_with_clause_literal(value);
  if (value.is_list()) {
    std::string out = "ARRAY[";
    bool first = true;
    for (const Value& element : value.as_list()) {
      if (!first) out += ", ";
      first = false;
      out += format_const_value_for_omrel(element);
    }
    return out + "]";
  }
  return value.str();
}

namespace {

// Whether the text between the enclosing quotes of a quoted text holds each quote doubled,
// that is, whether the whole text is one string literal.
bool is_one_string_literal(std::string_view text) {
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return false;
  const std::string_view inner = text.substr(1, text.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '\'') continue;
    if (i + 1 >= inner.size() || inner[i + 1] != '\'') return false;
    ++i;
  }
  return true;
}

}  // namespace

std::string _eval_const_formula_text(const datamodel::Expr& formula_param) {
  // A formula kept as a string literal ('X * 3') is unwrapped; a formula as written is kept
  // as it is, since its doubled quotes are the escapes of its own string literals and its
  // first and last quotes may belong to two different literals ('a' || 'b').
  std::string text = formula_param.get_value().str();
  if (!is_one_string_literal(text)) return text;
  return pycompat::replace(text.substr(1, text.size() - 2), "''", "'");
}

// --- the rewrite ------------------------------------------------------------------------------

namespace {

// The name that a "MACRO-NOT-FOUND" refusal names, as its message quotes it ("MACRO 'F' is
// not defined ..."), upper-cased; empty when the message reads otherwise.
std::string called_name_of(const std::string& message) {
  constexpr std::string_view kLead = "MACRO ";
  if (!message.starts_with(kLead) || message.size() <= kLead.size()) return {};
  const char quote = message[kLead.size()];
  if (quote != '\'' && quote != '"') return {};
  const std::size_t end = message.find(quote, kLead.size() + 1);
  if (end == std::string::npos) return {};
  return pycompat::upper(message.substr(kLead.size() + 1, end - kLead.size() - 1));
}

// Where the request writes the formula that the nested failure `error` comes from: the first
// formula that names the function its "MACRO-NOT-FOUND" cause names, else the first formula.
std::vector<datamodel::Location> formula_location(const std::vector<PendingEvalConst>& pending,
                                                  const UserException& error,
                                                  const datamodel::LocalFeatures& lf) {
  // Each wrapping message holds its cause's code and message: "... [MACRO-NOT-FOUND] MACRO ...".
  constexpr std::string_view kCause = "[MACRO-NOT-FOUND] ";
  const std::size_t at_cause = error.message().find(kCause);
  const std::string called = at_cause == std::string::npos
                                 ? std::string()
                                 : called_name_of(error.message().substr(at_cause + kCause.size()));
  const PendingEvalConst* at = &pending.front();
  for (const PendingEvalConst& feature : pending) {
    if (!called.empty() && pycompat::upper(feature.formula).find(called) != std::string::npos) {
      at = &feature;
      break;
    }
  }
  return datamodel::param_name_to_location(at->name, "formula", &lf);
}

// A formula the evaluation query refuses (a literal out of range, two types that do not
// compare) is the user's fault in that formula: its refusal is raised with its own code and
// message, located at the formula in the request, where it came back as the internal nested
// failure showing the generated query. With several formulas, the one refused alone is found
// by evaluating each again: only a failed request pays for it.
void raise_formula_refusal(const std::vector<PendingEvalConst>& pending, const Value& const_values,
                           const UserException& error, const datamodel::LocalFeatures& lf) {
  const std::optional<UserException> cause = rewrites::innermost_user_cause(error);
  if (!cause || cause->code() == "MACRO-NOT-FOUND") return;
  const PendingEvalConst* at = &pending.front();
  if (pending.size() > 1) {
    const Value values = const_values.is_dict() ? const_values : Value::dict();
    for (const PendingEvalConst& feature : pending) {
      try {
        const std::vector<PendingEvalConst> alone{feature};
        evaluate_pending(alone, build_evaluation_query(values, alone));
      } catch (const std::exception&) {
        at = &feature;
        break;
      }
    }
  }
  const std::string label = feature_label(at->name, &lf);
  throw UserException(
      cause->code(),
      std::string(pycompat::rstrip(cause->message())) + " The EVAL_CONST() formula of " + label +
          " was refused where it was evaluated.",
      datamodel::locations_to_value(datamodel::param_name_to_location(at->name, "formula", &lf)),
      Value::dict({{"feature_name", Value(at->name)}, {"feature_label", Value(label)}}));
}

// An EVAL_CONST without a result type, written as a call of the name (EVAL_CONST(1)) where
// the form is EVAL_CONST(<expression> AS <type>), is refused at the call.
[[noreturn, gnu::cold, gnu::noinline]] void refuse_missing_type(
    const std::string& name, const datamodel::LocalFeatures& lf) {
  const std::string label = feature_label(name, &lf);
  throw UserException(
      "EVAL-CONST-TYPE-NOT-A-TYPE",
      "EVAL_CONST() of " + label +
          " gives no result type: write EVAL_CONST(<expression> AS <type>), as in "
          "EVAL_CONST(1 + 2 AS BIGINT).",
      datamodel::locations_to_value(datamodel::feature_name_to_location(name, &lf)),
      Value::dict({{"feature_name", Value(name)}, {"feature_label", Value(label)}}));
}

}  // namespace

void rewrite_eval_const(datamodel::LocalFeatures& local_features) {
  if (!holds_function(local_features, {"EVAL_CONST"})) return;
  const Value& const_values = local_features.get_const_values();
  std::vector<PendingEvalConst> pending;
  // A FOR binding's values lie off the closure of the selection, yet an EVAL_CONST among
  // them (BIND_VALUES(ARRAY(1, EVAL_CONST(2 AS BIGINT)))) gives a row of the binding: it is
  // evaluated too, where it reached the SQL as an EVAL_CONST call no dialect has.
  std::vector<std::string> calls;
  std::vector<std::string> off_closure;
  std::vector<std::string> binders;
  for (const auto& [name, feature] : local_features.iter_all()) {
    const std::string_view function = feature->function;
    if (function == "BIND_VALUES" || function == "BIND_VALUE") binders.push_back(name);
    if (function != "EVAL_CONST") continue;
    (local_features.is_off_closure(name) ? off_closure : calls).push_back(name);
  }
  if (!off_closure.empty() && !binders.empty()) {
    const std::vector<std::string> bound =
        get_upstream_dependencies(binders, local_features, nullptr, false);
    const std::set<std::string, std::less<>> values(bound.begin(), bound.end());
    for (std::string& name : off_closure)
      if (values.contains(name)) calls.push_back(std::move(name));
  }
  for (const std::string& name : calls) {
    const datamodel::ExprPtr formula_param =
        model::get_feature_param(name, "formula", local_features);
    const datamodel::ExprPtr type_param = model::get_feature_param(name, "type", local_features);
    const datamodel::TypePtr& declared = type_param->get_value_type();
    // Written as a plain call, EVAL_CONST(1) gives no type: the user's text is refused.
    if (declared == nullptr) refuse_missing_type(name, local_features);
    PendingEvalConst record{name, _eval_const_formula_text(*formula_param),
                            std::string(shared::enum_name(declared->get_family())), declared};
    shared::get_logger().info("Found EVAL_CONST " + name + " with formula " + record.formula +
                              " and type " + record.expected_type);
    pending.push_back(std::move(record));
  }
  if (pending.empty()) return;
  refuse_oversized_formulas(pending);

  std::set<std::string, std::less<>> available;
  if (const_values.is_dict()) {
    for (const pycompat::DictEntry& entry : const_values.as_dict())
      available.insert(entry.key.str());
  }
  std::vector<const PendingEvalConst*> unresolvable;
  for (const PendingEvalConst& feature : pending) {
    if (!_formula_is_resolvable(feature.formula, available)) unresolvable.push_back(&feature);
  }
  if (!unresolvable.empty()) raise_unresolvable(std::move(unresolvable));

  const std::string query =
      build_evaluation_query(const_values.is_dict() ? const_values : Value::dict(), pending);
  datamodel::OrderedMap<datamodel::FeaturePtr> replacements;
  try {
    replacements = evaluate_pending(pending, query);
  } catch (UserException& error) {
    // A formula that calls no function is told by the request's entry from that formula in
    // the request, not at the places of the evaluation query; only this failure pays for
    // finding the formula.
    if (error.code() == "INTERNAL-NESTED-QUERY-FAILED") {
      raise_formula_refusal(pending, const_values, error, local_features);
      if (error.extensions().is_dict())
        error.extensions().as_dict().set(
            Value(rewrites::kNestedPlaceKey),
            datamodel::locations_to_value(formula_location(pending, error, local_features)));
    } else if (error.location().is_none() && error.extensions().is_dict() &&
               error.extensions().as_dict().find(kNestedQueryKey) != nullptr) {
      // A function the evaluation's dialect does not have comes back without its place in
      // the evaluation query: it is placed at the formula, from where the request's entry
      // finds the refused part.
      error.set_location(
          datamodel::locations_to_value(formula_location(pending, error, local_features)));
    }
    throw;
  } catch (const std::exception& error) {
    throw UserException("EVAL-CONST-EVALUATION-FAILED",
                        "EVAL_CONST() evaluation failed; check the formula and available CONST "
                        "bindings.",
                        Value(), Value::dict({{"cause_type", error_class_name(error)}}));
  }
  local_features.update(replacements);
}

}  // namespace lumora::translator::rewrites
