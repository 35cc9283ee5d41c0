// Functions of a fixed type, or of a type passed through from one argument or feature.

#include <algorithm>
#include <string>
#include <vector>

#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"

namespace lumora::translator::inference::rules {

using datamodel::make_scalar;

namespace {

RuleResult infer_sequence(InferenceContext& ctx) {
  const DefiningLabel label(ctx);
  const TypePtr start = ctx.param_type("start");
  if (ctx.param("stop")->is_empty()) {
    ctx.raise_user_exception(
        "SEQUENCE-STOP-EMPTY",
        "SEQUENCE() requires a non-empty stop argument when defining " + label + ".");
  }
  // A series counts numbers or steps through dates and times: a start of another type (a
  // text, a truth value, an array) has no series in any database.
  if (!start->is_xxxint() && !start->is_xxxfloat() && !start->is_decimal() && !start->is_date() &&
      !start->is_timestamp() && !start->is_unspecified()) {
    ctx.raise_user_exception(
        "SEQUENCE-START-TYPE",
        "SEQUENCE() requires a number, DATE or TIMESTAMP start when defining " + label + "; got " +
            type_text(start) + ".");
  }
  // DuckDB's and DataFusion's series functions count integers, dates and timestamps only:
  // a DOUBLE or DECIMAL start has no overload there. BigQuery's GENERATE_ARRAY takes one,
  // and Trino's series is counted over integer positions and scaled by the step.
  if ((start->is_xxxfloat() || start->is_decimal()) &&
      (ctx.language == shared::LanguageEnum::DUCKDB ||
       ctx.language == shared::LanguageEnum::DATAFUSION)) {
    ctx.raise_user_exception(
        "SEQUENCE-FRACTION-NOT-SUPPORTED-DIALECT",
        "SEQUENCE() of a " + type_text(start) + " start is not available for SQL dialect " +
            std::string(shared::enum_name(ctx.language)) +
            ", whose series counts integers, dates and timestamps only, when defining " + label +
            "; count an integer series and scale each of its elements by the step.");
  }
  // The bounds are of the start's kind: the databases' series functions take no text or
  // fraction where an integer series has its stop or step, nor a number as a date's stop.
  const bool temporal = start->is_date() || start->is_timestamp();
  if (temporal || start->is_xxxint()) {
    const auto refuse_bound = [&](const char* what, const ExprPtr& bound, bool ok_temporal) {
      if (bound->is_empty()) return;
      const TypePtr bt = get_expr_type(bound, *ctx.local_features);
      if (bt->is_unspecified()) return;
      if (ok_temporal ? (bt->is_date() || bt->is_timestamp()) : bt->is_xxxint()) return;
      ctx.raise_user_exception("SEQUENCE-BOUND-TYPE",
                               std::string("SEQUENCE() requires ") +
                                   (temporal ? "a DATE or TIMESTAMP " : "an integer ") + what +
                                   " when start is " + type_text(start) + " when defining " +
                                   label + "; got " + type_text(bt) + ".");
    };
    refuse_bound("stop", ctx.param("stop"), temporal);
    if (!temporal) refuse_bound("step", ctx.param("step"), false);
  }
  if (temporal) {
    const ExprPtr& step = ctx.param("step");
    if (step->is_empty()) {
      ctx.raise_user_exception("SEQUENCE-TEMPORAL-STEP-REQUIRED",
                               "SEQUENCE() requires an INTERVAL step when start is " +
                                   type_text(start) + " when defining " + label + ".");
    }
    const TypePtr st = get_expr_type(step, *ctx.local_features);
    if (!st->is_interval() && !st->is_unspecified()) {
      ctx.raise_user_exception(
          "SEQUENCE-TEMPORAL-STEP-TYPE",
          "SEQUENCE() requires an INTERVAL step when start is a DATE or TIMESTAMP when defining " +
              label + "; got " + type_text(st) + ".");
    }
  }
  return ctx.r(datamodel::make_array(start));
}

RuleResult infer_null(InferenceContext& ctx) {
  const ExprPtr& t = ctx.param("type");
  if (t->is_empty()) return ctx.r(datamodel::make_scalar("UNSPECIFIED"));
  const TypePtr own = t->get_type(ctx.local_features);
  if (own != nullptr && own->is_type() && t->get_value_type() != nullptr) {
    return ctx.r(t->get_value_type());
  }
  // A feature whose value is a type (TT := TYPE 'VARCHAR') holds no type the call can read
  // while it is typed: the type is written in the call itself.
  if (own != nullptr && own->is_type()) {
    const std::string shown = t->is_identifier() && t->get_value().is_str()
                                  ? feature_label(t->get_value().as_str(), ctx.local_features)
                                  : std::string("a value");
    ctx.raise_user_exception("NULL-TYPE-EMPTY",
                             "NULL() type argument must be a type written in the call, as in "
                             "NULL(VARCHAR) or NULL(TYPE 'VARCHAR'), or empty when defining " +
                                 ctx.defining_feature_label() + "; got " + shown +
                                 ", whose value is a type.");
  }
  const TypePtr shown = t->get_value_type() != nullptr ? t->get_value_type() : own;
  ctx.raise_user_exception("NULL-TYPE-EMPTY",
                           "NULL() type argument must be a type value or empty when defining " +
                               ctx.defining_feature_label() + "; got " + type_text(shown) + ".");
}

}  // namespace

RuleResult _infer_parenthesized(InferenceContext& ctx) { return ctx.r(ctx.param_type("expr")); }

RuleResult _infer_empty(InferenceContext& ctx) { return ctx.r(datamodel::make_scalar("EMPTY")); }

RuleResult _infer_null(InferenceContext& ctx) { return infer_null(ctx); }

RuleResult _infer_json_parse_as(InferenceContext& ctx) {
  const TypePtr text = ctx.param_type("expr");
  if (!text->is_varchar() && !text->is_unspecified() && !text->is_unknown()) {
    ctx.raise_user_exception("JSON-PARSE-AS-EXPR-NOT-VARCHAR",
                             "JSON_PARSE_AS() parses a VARCHAR when defining " +
                                 ctx.defining_feature_label() + "; got " + type_text(text) + ".",
                             "expr");
  }
  // The type is written as a type (TYPE 'ROW(...)' or ARRAY(BIGINT)); a plain string holds no
  // type to parse into.
  TypePtr as_type = ctx.param("as_type")->get_value_type();
  if (as_type == nullptr) {
    ctx.raise_user_exception("JSON-PARSE-AS-TYPE-NOT-A-TYPE",
                             "JSON_PARSE_AS() takes a type as its second argument when defining " +
                                 ctx.defining_feature_label() +
                                 "; write it as a type, e.g. TYPE 'ARRAY(BIGINT)', not as a "
                                 "string.",
                             "as_type");
  }
  // DuckDB reads the keys of the parsed text as the fields of the row type, by name: under
  // the debug suffix on row fields no key of the text names a field, and DuckDB refuses the
  // cast when the query runs.
  if (ctx.language == shared::LanguageEnum::DUCKDB &&
      shared::debug_identifier_suffix_enabled().load() &&
      datamodel::holds_type(*as_type, [](const datamodel::Type& t) { return t.is_row(); })) {
    ctx.raise_user_exception("JSON-PARSE-AS-ROW-DEBUG-SUFFIX",
                             "JSON_PARSE_AS() cannot parse into a ROW type on DuckDB while the "
                             "debug suffix on row fields is on, when defining " +
                                 ctx.defining_feature_label() + ".",
                             "as_type");
  }
  return ctx.r(as_type);
}

RuleResult _infer_value(InferenceContext& ctx) { return ctx.r(ctx.param_type("value")); }

RuleResult _infer_alias(InferenceContext& ctx) {
  const std::optional<std::string> target = ctx.param("feature")->get_value_feature_name();
  return ctx.r(get_feature_type(target.value_or(std::string()), *ctx.local_features));
}

RuleResult _infer_sequence(InferenceContext& ctx) { return infer_sequence(ctx); }

RuleResult _infer_boolean(InferenceContext& ctx) {
  return ctx.r(datamodel::make_scalar("BOOLEAN"));
}

// PREPARED_STATEMENT, MACRO and UDF: a scalar type named as the function.
RuleResult _infer_named_after_function(InferenceContext& ctx) {
  return ctx.r(make_scalar(ctx.function));
}

// The base may be a registry feature that the set does not hold, or a feature of the set
// that is not typed yet: the base is no structural dependency of the VARIANT, so the
// layering may reach the VARIANT first.
// Typing such a base first types its own base in turn; a chain of bases that comes back to a
// VARIANT being typed (B := VARIANT(B ...), or two VARIANTs each the other's base) defines
// itself and is refused as the query's compilation refuses it, instead of never ending. So
// is a VARIANT met again while its base is typed, whose base reads the VARIANT itself
// (B := VARIANT(B * 2 ...), whose base is the formula B * 2).
RuleResult _infer_variant(InferenceContext& ctx) {
  thread_local std::vector<std::string> typing;
  LocalFeatures& lf = *ctx.local_features;
  const ExprPtr& identifier = ctx.param("base");
  TypePtr base = ctx.param_type("base");
  // The VARIANT a macro call is expanded to names its base with the type FEATURE, which
  // says what the name is, not what the base holds: the base feature's own type is read.
  // That base may be one of the unnamed features stored with a persisted macro, reading
  // persisted features the set does not hold: they are loaded before it is typed.
  const bool named_base = identifier->is_identifier() && base->is_scalar() &&
                          static_cast<const datamodel::ScalarType&>(*base).name() == "FEATURE";
  if (named_base) [[unlikely]] {
    base = load_for_typing(identifier->get_value_identifier(), lf);
  }
  if (base->is_unknown() && identifier->is_identifier() &&
      lf.contains(identifier->get_value_identifier())) {
    const std::string base_name = identifier->get_value_identifier();
    const bool again = std::find(typing.begin(), typing.end(), ctx.feature_name) != typing.end();
    if (base_name == ctx.feature_name || again ||
        std::find(typing.begin(), typing.end(), base_name) != typing.end()) {
      const std::string shown = again ? std::string(ctx.feature_name) : base_name;
      throw shared::UserException("FEATURE-SELF-REFERENCE",
                                  "A feature cannot reference itself when defining " +
                                      feature_label(shown, ctx.local_features) +
                                      ": the VARIANT reads itself through its base.",
                                  datamodel::locations_to_value(datamodel::feature_name_to_location(
                                      shown, ctx.local_features)));
    }
    typing.emplace_back(ctx.feature_name);
    struct Pop {
      std::vector<std::string>& names;
      ~Pop() { names.pop_back(); }
    } pop{typing};
    // A base the set holds may read registry features it does not (a stored formula that a
    // VARIANT copied into the set after the request's registry features were loaded): the
    // typing reads only features of the set, so the walk loads them first.
    try {
      compute_local_features_with_inferred_attributes({base_name}, lf, false);
    } catch (const shared::UserException& error) {
      if (error.code() != "FEATURE-NOT-FOUND-INFER" || shared::get_registry_store() == nullptr)
        throw;
      get_upstream_dependencies({base_name}, lf, nullptr, false);
      compute_local_features_with_inferred_attributes({base_name}, lf, false);
    }
    base = named_base ? get_feature_type(base_name, lf) : ctx.param_type("base");
  }
  return ctx.r(base);
}

RuleResult _infer_varchar(InferenceContext& ctx) {
  return ctx.r(datamodel::make_scalar("VARCHAR"));
}

RuleResult _infer_version(InferenceContext& ctx) {
  return ctx.r(
      datamodel::make_row({datamodel::RowField("version", datamodel::make_scalar("VARCHAR")),
                           datamodel::RowField("reloaded_at", datamodel::make_scalar("VARCHAR"))}));
}

}  // namespace lumora::translator::inference::rules
