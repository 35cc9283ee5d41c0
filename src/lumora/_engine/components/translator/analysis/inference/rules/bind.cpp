// The binding functions: a table of rows; BIND_VALUES rows must fold to constants and
// match the declared types of the INPUT features they feed.

#include "lumora/_engine/components/translator/model/evaluation_kind.hpp"
#include "lumora/_engine/components/translator/rewrites/eval_const.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"

namespace lumora::translator::inference::rules {

namespace {

// The text by which messages show a referenced feature: its name, or the formula of an
// unnamed one.
std::string readable_name(const std::string& name, const LocalFeatures& lf) {
  if (!is_unnamed_feature_name(name)) return name;
  const Feature* f = lf.get(name);
  if (f != nullptr && f->formula && !f->formula->empty()) return *f->formula;
  return "an unnamed intermediary feature";
}

bool bind_row_matches_positional(const TypePtr& declared, const TypePtr& actual) {
  if (declared->is_row() && actual->is_row()) {
    const auto& a = declared->get_row_inner_type();
    const auto& b = actual->get_row_inner_type();
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!bind_row_matches_positional(a[i].field_type, b[i].field_type)) return false;
    }
    return true;
  }
  // The table casts each value to its input's type: an untyped NULL, and a number of another
  // width or family (the DECIMAL literal 1.5 for a DOUBLE input), read as the input's type.
  if (actual->is_unspecified()) return true;
  if (declared->is_array() && actual->is_array())
    return bind_row_matches_positional(declared->get_array_inner_type(),
                                       actual->get_array_inner_type());
  // A number with digits after the point would be rounded by an integer input's cast (1.5
  // read as 2): refused, as a value of another type.
  const auto fractional = [](const datamodel::Type& t) {
    if (t.is_float() || t.is_double()) return true;
    const datamodel::ScalarType* s = t.is_decimal() ? datamodel::as_scalar(t) : nullptr;
    return s != nullptr && s->scale().value_or(0) > 0;
  };
  const auto number = [](const datamodel::Type& t) {
    return t.is_xxxint() || t.is_decimal() || t.is_float() || t.is_double();
  };
  if (number(*declared) && number(*actual)) return !declared->is_xxxint() || !fractional(*actual);
  // A time stamp binds to an input of its time-zone kind whatever their precisions: the
  // literal TIMESTAMP '...' leaves the time zone unsaid where INPUT(TIMESTAMP) says none.
  if (declared->is_timestamp() && actual->is_timestamp()) {
    const datamodel::ScalarType* d = datamodel::as_scalar(*declared);
    const datamodel::ScalarType* a = datamodel::as_scalar(*actual);
    return d != nullptr && a != nullptr &&
           datamodel::timestamp_tz_key(*d) == datamodel::timestamp_tz_key(*a);
  }
  return declared->equals_ignoring_entity(*actual);
}

// The function the request wrote for a feature: the EVAL_CONST a value was evaluated from,
// else the feature's own.
std::string written_function(const Feature& f) {
  const pycompat::Value* written =
      f.meta.is_dict() ? f.meta.as_dict().find(rewrites::kWrittenFunctionKey) : nullptr;
  return written != nullptr && written->is_str() ? std::string(written->as_str()) : f.function;
}

// The function and shown text of an offending element.
std::pair<std::string, std::string> describe(const ExprPtr& e, const LocalFeatures& lf) {
  if (e->is_identifier() && !e->get_value_identifier().empty()) {
    const std::string name = e->get_value_identifier();
    const Feature* f = lf.get(name);
    return {f != nullptr ? written_function(*f) : model::get_feature_function(name, lf),
            readable_name(name, lf)};
  }
  return {"expression", e->get_value().str()};
}

constexpr std::string_view kForConstants =
    "For compile-time constants use CONST + @eval_as_literal(...); for runtime keysets use "
    "BIND_COLUMNS or BIND_SQL.";

void check_array(InferenceContext& ctx, const DefiningLabel& label) {
  const LocalFeatures& lf = *ctx.local_features;
  const ExprPtr& array = ctx.param("array");
  if (!array->is_identifier() || !lf.contains(array->get_value_identifier())) return;
  const std::string name = array->get_value_identifier();
  const Feature& af = *lf.get(name);
  // The message names the feature by its formula: written only for a refusal, as writing
  // it costs as much as the formula is long.
  const auto prefix = [&label] {
    return "BIND_VALUES() only accepts foldable closed ARRAY/ROW/NULL/EMPTY constructors (or "
           "SEQUENCE / GENERATE_SERIES with foldable closed args) when defining " +
           label;
  };
  if (af.function == "SEQUENCE" || af.function == "GENERATE_SERIES") {
    if (feature_is_bind_keyset_foldable(name, lf)) return;
    ctx.raise_user_exception(
        "BIND-VALUES-NON-LITERAL-SEQUENCE",
        af.function +
            "() inside BIND_VALUES() requires foldable closed start/stop/step "
            "arguments (no feature references) when defining " +
            label + ". Use " + af.function +
            "(1, @eval_as_literal(...)) with CONST, or BIND_COLUMNS / BIND_SQL "
            "when the range is computed at runtime.");
  }
  if (af.function == "ARRAY_CONSTRUCTOR" && af.params.find("expressions") != nullptr) {
    if (!is_unnamed_feature_name(name)) {
      ctx.raise_user_exception("BIND-VALUES-NON-LITERAL-ARRAY",
                               prefix() + "; parameter 'array' resolves through " +
                                   written_function(af) + "() (" + readable_name(name, lf) +
                                   "), which is not allowed here. Use ARRAY[…] inline, or CONST + "
                                   "@eval_as_literal(...).");
    }
    // One walk for all the elements: elements that read one chain walk it once.
    FoldableClosedTest foldable(lf);
    for (const ExprPtr& e : (*af.params.find("expressions"))->get_inner_exprs(&lf)) {
      if (e->is_literal() || e->is_empty()) continue;
      const Feature* ref = e->is_identifier() && !e->get_value_identifier().empty()
                               ? lf.get(e->get_value_identifier())
                               : nullptr;
      if (ref != nullptr && ref->function == "ROW_CONSTRUCTOR" &&
          ref->params.find("expressions") != nullptr) {
        for (const ExprPtr& field : (*ref->params.find("expressions"))->get_inner_exprs(&lf)) {
          if (field->is_literal() || field->is_empty() || foldable.expr(field)) {
            continue;
          }
          const auto [fn, shown] = describe(field, lf);
          ctx.raise_user_exception(
              "BIND-VALUES-NON-LITERAL-ARRAY",
              "BIND_VALUES() only accepts foldable closed ARRAY/ROW/NULL/EMPTY "
              "constructors when defining " +
                  label + "; one ROW field resolves through " + fn + "() (" + shown +
                  "), which is not allowed here. " + std::string(kForConstants));
        }
        continue;
      }
      if (foldable.expr(e)) continue;
      const auto [fn, shown] = describe(e, lf);
      ctx.raise_user_exception("BIND-VALUES-NON-LITERAL-ARRAY",
                               prefix() + "; one array element resolves through " + fn + "() (" +
                                   shown + "), which is not allowed here. " +
                                   std::string(kForConstants));
    }
    return;
  }
  if (feature_is_bind_keyset_foldable(name, lf)) return;
  ctx.raise_user_exception("BIND-VALUES-NON-LITERAL-ARRAY",
                           prefix() + "; parameter 'array' resolves through " +
                               written_function(af) + "() (" + readable_name(name, lf) +
                               "), which is not allowed here. " + std::string(kForConstants));
}

void check_bound_types(InferenceContext& ctx, const DefiningLabel& label) {
  const LocalFeatures& lf = *ctx.local_features;
  const TypePtr array_type = ctx.param_type("array");
  // The rows are the elements of an array; a single value (NULL and EMPTY among them) is no
  // table of rows.
  // A value written in place (a text, a number, NULL) is never an array: an array literal
  // is a feature of its own.
  const bool in_place = !ctx.param("array")->is_identifier();
  if (in_place || (array_type && !array_type->is_array() && !array_type->is_unknown())) {
    ctx.raise_user_exception("BIND-VALUES-ARRAY-REQUIRED",
                             "BIND_VALUES() binds the elements of an array when defining " + label +
                                 "; got " + type_text(array_type) +
                                 ". Write the values as ARRAY(...), or bind one value with "
                                 "BIND_VALUE().");
  }
  if (!array_type || !array_type->is_array()) return;
  const TypePtr element = array_type->get_array_inner_type();
  const std::vector<ExprPtr>& bound = ctx.param("features")->get_inner_exprs(&lf);
  const bool single = bound.size() == 1;
  // One column comes out of an array of scalars: the other targets would stay unbound, a
  // column that no table of the binding holds (refused here, before either road).
  if (!single && !element->is_row() && !element->is_unknown() && !element->is_unspecified()) {
    ctx.raise_user_exception("BIND-VALUES-SCALAR-MULTIPLE-FEATURES",
                             "BIND_VALUES() over an array of scalars binds one feature, not " +
                                 std::to_string(bound.size()) +
                                 "; bind an array of rows to bind several when defining " + label +
                                 ".");
  }
  // Several targets take the fields of each row by position: one field per target (the
  // SQL of the binding reads the k-th field for the k-th target).
  if (!single && element->is_row() && element->get_row_inner_type().size() != bound.size()) {
    ctx.raise_user_exception("BIND-VALUES-ROW-FIELD-COUNT-MISMATCH",
                             "BIND_VALUES() over rows of " +
                                 std::to_string(element->get_row_inner_type().size()) +
                                 " fields cannot bind " + std::to_string(bound.size()) +
                                 " targets by position when defining " + label + ".");
  }
  for (std::size_t i = 0; i < bound.size(); ++i) {
    const ExprPtr& e = bound[i];
    if (!e->is_identifier()) continue;
    const Feature* input = lf.get(e->get_value_identifier());
    if (input == nullptr || input->function != "INPUT") continue;
    const ExprPtr* type_param = input->params.find("type");
    if (type_param == nullptr) continue;
    const TypePtr declared = (*type_param)->get_value_type();
    TypePtr actual = element;
    // Rows bind their fields to the targets by position; a row of one field binds it to the
    // one target that is no row, as (A) := BIND_VALUES(ARRAY(ROW(1), ROW(2))) does.
    if (element->is_row() && (!single || (declared && !declared->is_row() &&
                                          element->get_row_inner_type().size() == 1))) {
      const auto& fields = element->get_row_inner_type();
      actual = i < fields.size() ? fields[i].field_type : nullptr;
    }
    if (actual == nullptr || declared == nullptr || declared->is_unknown() ||
        actual->is_unknown()) {
      continue;
    }
    if (!bind_row_matches_positional(declared, actual)) {
      ctx.raise_user_exception(
          "BOUND-FEATURE-WRONG-TYPE",
          "BIND_VALUES() row values must match INPUT(" + quoted(e->get_value_identifier()) +
              ")'s declared type when defining " + label + "; expected " + type_text(declared) +
              "; got " + type_text(actual) + " from the binding array.",
          "array");
    }
  }
}

}  // namespace

RuleResult _infer_bind(InferenceContext& ctx) {
  const FunctionName& f = ctx.function;
  if (f == "BIND_VALUES" && ctx.feature->params.find("array") != nullptr &&
      ctx.feature->params.find("features") != nullptr) {
    const DefiningLabel label(ctx);
    if (const ExprPtr* ordinality = ctx.feature->params.find("ordinality");
        ordinality != nullptr && rewrites::bind_values_asks_ordinality(*ordinality)) {
      ctx.raise_user_exception("BIND-VALUES-ORDINALITY-NOT-SUPPORTED",
                               rewrites::bind_values_ordinality_message(label.str()));
    }
    check_array(ctx, label);
    check_bound_types(ctx, label);
  }
  return ctx.r(datamodel::make_scalar("TABLE"));
}

void check_bind_values_bound_types(std::string_view binder_name, Feature& binder,
                                   LocalFeatures& local_features) {
  InferenceContext ctx(binder_name, binder.function, binder, local_features,
                       local_features.get_language().value_or(shared::LanguageEnum::OMREL));
  const DefiningLabel label(ctx);
  check_bound_types(ctx, label);
}

}  // namespace lumora::translator::inference::rules
