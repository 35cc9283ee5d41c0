// The compile-time parameters of a keyset binding: one named ROW whose fields fill the
// keyset query's `:name` placeholders. The check on the canonical base refuses fields that
// depend on what the binding itself binds; reading the ROW takes literals and constants as
// they are and evaluates every other field while compiling.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "lumora/_engine/components/translator/format/doc.hpp"
#include "lumora/_engine/components/translator/format/tplexpr_format.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/bind_keyset.hpp"
#include "lumora/_engine/components/translator/rewrites/eval_const.hpp"
#include "lumora/_engine/shared/thread_stand_in_definition.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/temporal.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::rewrites {

using pycompat::Value;
using shared::UserException;

namespace {

struct RowFields {
  std::vector<std::string> names;
  std::vector<ExprPtr> values;
};

// The field names (as written) and value expressions of a ROW feature, paired by position;
// the longer list's extra items are dropped.
RowFields row_fields(const std::string& row_name, LocalFeatures& local_features) {
  RowFields out;
  const std::vector<ExprPtr>& values =
      model::get_feature_param(row_name, "expressions", local_features)
          ->get_inner_exprs(&local_features);
  const std::vector<ExprPtr>& fields = model::get_feature_param(row_name, "fields", local_features)
                                           ->get_inner_exprs(&local_features);
  const std::size_t n = std::min(values.size(), fields.size());
  for (std::size_t i = 0; i < n; ++i) {
    out.names.push_back(fields[i]->get_value_str());
    out.values.push_back(values[i]);
  }
  return out;
}

bool names_constant(const ExprPtr& expr, const LocalFeatures& local_features) {
  const Value& constants = local_features.get_const_values();
  return expr->is_identifier() && constants.is_dict() &&
         constants.as_dict().find(std::string_view(expr->get_value_identifier())) != nullptr;
}

[[noreturn]] void raise_not_constant(const std::string& field, const std::string& row_name,
                                     LocalFeatures& local_features) {
  throw UserException("BIND-KEYSET-PARAM-NOT-CONSTANT",
                      "@BIND_KEYSET() parameter '" + field +
                          "' must be compile-time evaluable; replace it with a literal or CONST "
                          "expression.",
                      model::feature_location(row_name, local_features));
}

[[noreturn]] void raise_not_row(Value location) {
  throw UserException("BIND-KEYSET-PARAMS-NOT-ROW",
                      "@BIND_KEYSET() parameters must be one named ROW expression; wrap values in "
                      "ROW(name := expression).",
                      std::move(location));
}

// The value a literal field stands for. DATE and TIMESTAMP literals hold their text: they
// are read as a date or a time stamp, so that the keyset query gets a typed literal (a
// plain string compares with a date column on DuckDB, not on Trino); text that does not
// read stays text.
Value literal_value(const datamodel::Expr& literal) {
  const Value& value = literal.get_value();
  const datamodel::TypePtr type = literal.get_type();
  if (!value.is_str() || !type) return value;
  // NULL is held as its keyword; a text 'NULL' is a VARCHAR literal.
  if (!type->is_varchar() && value.as_str() == "NULL") return Value();
  // A text literal holds its quotes doubled, as written; the parameter is the text itself,
  // which the substitution quotes once.
  if (type->is_varchar()) return Value(undouble_single_quotes(value.as_str()));
  try {
    if (type->is_date())
      return Value(pycompat::Date::fromisoformat(pycompat::strip(value.as_str())));
    if (type->is_timestamp()) {
      return Value(pycompat::DateTime::fromisoformat(pycompat::strip(value.as_str())));
    }
  } catch (const pycompat::ValueError&) {
  }
  return value;
}

bool is_unnamed_field(const std::string& name) {
  return name.empty() || pycompat::lower(name).starts_with("field_");
}

// The query-language text of a field's expression as written, on one line.
std::string formatted_field(const ExprPtr& expr, const LocalFeatures& local_features) {
  if (const ExpressionFormatterStandIn::Formatter* stand_in = ExpressionFormatterStandIn::current())
    return std::string(pycompat::strip((*stand_in)(expr, local_features)));
  const format::TplexprFn fn = format::tplexpr_format_factory(local_features);
  return std::string(pycompat::strip(format::pretty_print(fn(expr, true), 200)));
}

// "name := literal, ..." of the request's constants, so that the evaluated text can use them.
std::string constant_prefix(const LocalFeatures& local_features) {
  const Value& constants = local_features.get_const_values();
  std::string prefix;
  if (!constants.is_dict()) return prefix;
  for (const auto& entry : constants.as_dict()) {
    if (!prefix.empty()) prefix += ", ";
    prefix += entry.key.str() + " := " + format_const_value_for_omrel(entry.value);
  }
  return prefix;
}

// The single value of one field evaluated at compile time; any failure of the evaluation
// is the field's "BIND-KEYSET-PARAM-NOT-CONSTANT".
Value evaluate_field(const std::string& field, const ExprPtr& expr, const std::string& row_name,
                     LocalFeatures& local_features) {
  const std::string formatted = formatted_field(expr, local_features);
  const std::string prefix = constant_prefix(local_features);
  const std::string query = (prefix.empty() ? std::string() : "WITH " + prefix + " ") +
                            "SELECT BIND_KEYSET_PARAM := " + formatted + ";";
  Value row;
  try {
    row = evaluate_query(query);
  } catch (const std::exception&) {
    raise_not_constant(field, row_name, local_features);
  }
  if (!row.is_dict() || row.as_dict().empty()) raise_not_constant(field, row_name, local_features);
  return row.as_dict().entries().front().value;
}

}  // namespace

ExpressionFormatterStandIn::ExpressionFormatterStandIn(Formatter formatter)
    : formatter_(std::move(formatter)) {}

bool _row_field_depends_on_forbidden(const ExprPtr& expression, LocalFeatures& local_features,
                                     const std::set<std::string, std::less<>>& forbidden) {
  const ExprPtr resolved = _resolved_expr(expression, local_features);
  if (!resolved || resolved->is_literal() || !resolved->is_identifier()) return false;
  if (names_constant(resolved, local_features)) return false;
  const std::string name = resolved->get_value_identifier();
  datamodel::FeatureDependencyList no_extra;
  NameList upstream = get_upstream_dependencies({name}, local_features, &no_extra, false);
  upstream.push_back(name);
  for (const std::string& dependency : upstream) {
    if (forbidden.contains(dependency)) return true;
  }
  return false;
}

void validate_bind_keyset_params_are_constant(LocalFeatures& local_features) {
  // The walk may load features: it reads the binders listed first.
  std::vector<LocalFeatures::Entry> binders;
  for (const LocalFeatures::Entry& entry : local_features.iter_all()) {
    if (std::string_view(entry.second->function) == "BIND_KEYSET") binders.push_back(entry);
  }
  for (const auto& [name, binder] : binders) {
    const ExprPtr params = binder->param("params");
    if (!params || params->is_empty() || !params->is_identifier()) continue;
    const std::string row_name = params->get_value_identifier();
    if (model::get_feature_function(row_name, local_features) != "ROW_CONSTRUCTOR") continue;
    const std::set<std::string, std::less<>> forbidden =
        _bound_for_targets(*binder, local_features);
    if (forbidden.empty()) continue;
    const RowFields fields = row_fields(row_name, local_features);
    for (std::size_t i = 0; i < fields.names.size(); ++i) {
      if (_row_field_depends_on_forbidden(fields.values[i], local_features, forbidden)) {
        raise_not_constant(pycompat::lower(fields.names[i]), row_name, local_features);
      }
    }
  }
}

Value _row_values(const ExprPtr& params, LocalFeatures& local_features) {
  Value values = Value::dict();
  if (!params || params->is_empty()) return values;
  if (!params->is_identifier()) raise_not_row(Value());
  const std::string row_name = params->get_value_identifier();
  if (model::get_feature_function(row_name, local_features) != "ROW_CONSTRUCTOR") {
    raise_not_row(model::feature_location(row_name, local_features));
  }
  const RowFields fields = row_fields(row_name, local_features);
  for (const std::string& field : fields.names) {
    if (is_unnamed_field(field)) {
      throw UserException("BIND-KEYSET-PARAM-UNNAMED",
                          "@BIND_KEYSET() parameter ROW fields must all be named; use ROW(name := "
                          "expression) or ROW(expression AS name).",
                          model::feature_location(row_name, local_features));
    }
  }
  std::vector<std::string> lowered;
  for (const std::string& field : fields.names) {
    std::string name = pycompat::lower(field);
    if (std::find(lowered.begin(), lowered.end(), name) != lowered.end()) {
      throw UserException("BIND-KEYSET-PARAM-DUPLICATE",
                          "@BIND_KEYSET() parameter ROW field names must be unique; rename the "
                          "duplicate field.",
                          model::feature_location(row_name, local_features));
    }
    lowered.push_back(std::move(name));
  }
  const Value& constants = local_features.get_const_values();
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    const ExprPtr resolved = _resolved_expr(fields.values[i], local_features);
    if (resolved && resolved->is_literal()) {
      values.as_dict().set(Value(lowered[i]), literal_value(*resolved));
    } else if (resolved && names_constant(resolved, local_features)) {
      values.as_dict().set(
          Value(lowered[i]),
          *constants.as_dict().find(std::string_view(resolved->get_value_identifier())));
    } else {
      values.as_dict().set(Value(lowered[i]),
                           evaluate_field(lowered[i], fields.values[i], row_name, local_features));
    }
  }
  return values;
}

}  // namespace lumora::translator::rewrites

// The stand-in's per-thread variable lives here, in the engine.
template class lumora::shared::ThreadStandIn<
    lumora::translator::rewrites::ExpressionFormatterStandIn>;
