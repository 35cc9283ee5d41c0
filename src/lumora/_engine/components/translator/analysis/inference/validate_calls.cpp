// The call validators that run before the type rules: variadic argument types, entity
// annotations, functions allowed only in constant evaluation, dialect-specific
// parameters, and the signature check of dynamically typed functions.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <span>

#include "lumora/_engine/components/parser/typed_literal_validation.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/common/feature_lookup.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/common/word_parameters.hpp"
#include "lumora/_engine/components/translator/model/evaluation_kind.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator::inference {

void raise_variadic_homogeneous_type_mismatch(const InferenceContext& ctx,
                                              std::string_view sqlish_name,
                                              std::span<const TypePtr> arg_types) {
  std::string got = std::string(sqlish_name) + "(";
  for (std::size_t i = 0; i < arg_types.size(); ++i) {
    if (i > 0) got += ", ";
    got += type_text(arg_types[i]);
  }
  got += ")";
  const std::string expected =
      std::string(sqlish_name) + "(T, T...) where all parameters have the same type";
  ctx.raise_user_exception("OPERATOR-VARIADIC-MIXED-ARGUMENT-TYPES",
                           "Every argument to " + std::string(sqlish_name) +
                               " must share one compatible type when defining " +
                               ctx.defining_feature_label() + "; got mixed types in " + got +
                               ". Expected: " + expected + ".");
}

TypePtr unify_variadic_arg_types_or_operator_signature_unknown(
    const InferenceContext& ctx, std::string_view sqlish_name,
    std::span<const TypePtr> concrete_types) {
  if (concrete_types.empty()) {
    throw shared::ApplicationException("VARIADIC-TYPES-EMPTY",
                                       "Variadic unification needs at least one type.");
  }
  const std::string key = datamodel::normalize_type_for_comparison(*concrete_types.front());
  for (const TypePtr& t : concrete_types) {
    if (datamodel::normalize_type_for_comparison(*t) != key) {
      raise_variadic_homogeneous_type_mismatch(ctx, sqlish_name, concrete_types);
    }
  }
  TypePtr out = concrete_types.front();
  for (std::size_t i = 1; i < concrete_types.size(); ++i) {
    out = datamodel::widen_type(out, concrete_types[i]);
  }
  return out;
}

bool variadic_param_types_checked(std::string_view function) {
  return variadic_param_name(function).has_value();
}

void validate_variadic_param_types(InferenceContext& ctx) {
  const std::optional<std::string_view> param = variadic_param_name(ctx.function);
  if (!param) return;
  const LocalFeatures& lf = *ctx.local_features;
  const ExprPtr& args = ctx.param(*param);
  if (args->is_identifier()) {
    const Feature* f = lf.get(args->get_value_identifier());
    if (f != nullptr && (f->function == "CAST" || f->function == "CAST_PG" ||
                         f->function == "TRY_CAST" || f->function == "UNSAFE_CAST")) {
      return;
    }
  }
  if (is_variadic_unify_types_function(ctx.function)) return;
  std::vector<TypePtr> types;
  std::vector<std::string> texts;
  std::set<std::string> distinct;
  for (const ExprPtr& e : args->get_inner_exprs(&lf)) {
    types.push_back(get_expr_type(e, lf));
    texts.push_back(type_text(types.back()));
    distinct.insert(texts.back());
  }
  if (distinct.size() <= 1) return;
  const pycompat::Value& details = ctx.feature->stylistic_details;
  if (details.is_dict()) {
    const pycompat::Value* style = details.as_dict().find("concat_style");
    if (style != nullptr && style->is_str() && style->as_str() == "INFIX") {
      ctx.raise_user_exception(
          "OPERATOR-CONCAT-INFIX-VARCHAR-REQUIRED",
          "String concatenation (`||`) requires both operands to be VARCHAR when defining " +
              ctx.defining_feature_label() + "; got " + texts[0] + " || " + texts[1] +
              ". Expected: VARCHAR || VARCHAR.");
    }
  }
  std::string_view sqlish = ctx.function;
  if (sqlish.ends_with("_FN")) sqlish.remove_suffix(3);
  raise_variadic_homogeneous_type_mismatch(ctx, sqlish, types);
}

// The candidates of IN and NOT IN are compared with the value tested one by one, as `=`
// compares two operands. The list is typed by its first candidate, which the signature
// matches with the value; a later candidate of another family ('a' after 1) would reach the
// database, which refuses to convert it.
bool in_list_checked(std::string_view f) { return f == "IN_LIST" || f == "NOT_IN_LIST"; }

void validate_in_list(InferenceContext& ctx) {
  if (!in_list_checked(ctx.function)) return;
  const ExprPtr* probe = ctx.feature->params.find("expr");
  const ExprPtr* list = ctx.feature->params.find("list_of_exprs");
  if (probe == nullptr || *probe == nullptr || list == nullptr || *list == nullptr ||
      !(*list)->is_array())
    return;
  const LocalFeatures& lf = *ctx.local_features;
  const std::vector<ExprPtr>& candidates = (*list)->get_inner_exprs(&lf);
  if (candidates.size() < 2) return;
  TypePtr tested = get_expr_type(*probe, lf);
  // A NULL tested takes no side: the candidates are then checked against the first one.
  if (tested->is_unspecified()) tested = get_expr_type(candidates.front(), lf);
  if (tested->is_unknown() || tested->is_unspecified()) return;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const TypePtr t = get_expr_type(candidates[i], lf);
    // A NULL written in the list is compared as the value's type.
    if (t->is_unknown() || (t->is_unspecified() && candidates[i]->is_literal())) continue;
    const auto [a, b] = make_xxxint_types_compatible_with_xxxint_or_decimal_or_floating(tested, t);
    if (datamodel::comparison_operand_types_match(*a, *b)) continue;
    ctx.raise_user_exception("IN-LIST-TYPES-NOT-SAME",
                             ctx.function +
                                 "() requires every candidate to have the type of the value "
                                 "tested when defining " +
                                 ctx.defining_feature_label() + "; got " + type_text(tested) +
                                 " and " + type_text(t) + ".",
                             "list_of_exprs");
  }
}

// The patterns of a quantified LIKE written as a list are matched one by one as text: a
// list element of another type (a number, a nested array) has no LIKE in the databases.
bool pattern_list_checked(std::string_view f) {
  return f.find("LIKE_") != std::string_view::npos &&
         (f.ends_with("_ANY") || f.ends_with("_ALL") || f.ends_with("_NONE"));
}

void validate_pattern_list(InferenceContext& ctx) {
  if (!pattern_list_checked(ctx.function)) return;
  const ExprPtr* found = ctx.feature->params.find("patterns");
  if (found == nullptr || *found == nullptr || !(*found)->is_array()) return;
  const ExprPtr& patterns = *found;
  for (const ExprPtr& e : patterns->get_inner_exprs(ctx.local_features)) {
    const TypePtr t = get_expr_type(e, *ctx.local_features);
    // A NULL written in the list takes the list's type; a computed one is a column the
    // database types on its own (DuckDB: INTEGER).
    if (t->is_varchar() || t->is_unknown() || (t->is_unspecified() && e->is_literal())) continue;
    ctx.raise_user_exception("LIKE-PATTERN-NOT-VARCHAR",
                             ctx.function + "() patterns must be VARCHAR when defining " +
                                 ctx.defining_feature_label() + "; got " + type_text(t) + ".",
                             "patterns");
  }
}

// The ESCAPE of a LIKE names the one character that makes the next pattern character a
// plain one (or none, when it is empty): the databases refuse a longer text when the query
// runs, and DuckDB one of more than one byte.
bool like_escape_checked(std::string_view f) {
  return f.ends_with("LIKE") || pattern_list_checked(f);
}

// The function a LIKE is written as: a one-pattern LIKE written with ESCAPE is compiled as the
// ANY form, and the messages name the one-pattern function.
std::string written_like_function(const InferenceContext& ctx) {
  if (ctx.feature->stylistic_details.is_dict()) {
    const pycompat::Value* single =
        ctx.feature->stylistic_details.as_dict().find("single_pattern_function");
    if (single != nullptr && single->is_str()) return std::string(single->as_str());
  }
  return ctx.function;
}

// A pattern written as a text that ends with its escape character escapes nothing: the
// databases refuse it when they match it against a column (DuckDB: "Like pattern must not
// end with escape character"), or give FALSE for a constant.
void validate_like_pattern_end(InferenceContext& ctx, std::string_view escape) {
  const bool listed = pattern_list_checked(ctx.function);
  const char* param = listed ? "patterns" : "expr2";
  const ExprPtr* found = ctx.feature->params.find(param);
  if (found == nullptr || *found == nullptr) return;
  const auto ends_with_escape = [&](const ExprPtr& e) {
    if (!e->is_literal() || !e->get_value().is_str()) return false;
    std::string_view text = e->get_value().as_str();
    std::size_t run = 0;
    while (text.ends_with(escape)) {
      text.remove_suffix(escape.size());
      ++run;
    }
    return run % 2 == 1;
  };
  const std::vector<ExprPtr> one{*found};
  const std::vector<ExprPtr>& patterns =
      listed && (*found)->is_array() ? (*found)->get_inner_exprs(ctx.local_features) : one;
  for (const ExprPtr& written : patterns) {
    // A pattern held in a constant of the request (P := 'a\', then X LIKE P) reaches the
    // database as that text, as a literal one does.
    const ExprPtr pattern =
        written->is_identifier() ? named_literal(written, *ctx.local_features) : written;
    if (pattern == nullptr || !ends_with_escape(pattern)) continue;
    ctx.raise_user_exception(
        "LIKE-PATTERN-ENDS-WITH-ESCAPE",
        "The pattern " + pattern->get_value().repr() + " of " + written_like_function(ctx) +
            "() ends with its escape character " + pycompat::Value(std::string(escape)).repr() +
            ", which escapes nothing, when defining " + ctx.defining_feature_label() +
            "; double it to match the character itself.",
        param);
  }
}

void validate_like_escape(InferenceContext& ctx) {
  if (!like_escape_checked(ctx.function)) return;
  // Without an ESCAPE, or with an empty one, the SQL escapes with a backslash.
  std::string_view escape = "\\";
  const ExprPtr* found = ctx.feature->params.find("escape");
  if (found != nullptr && *found != nullptr && (*found)->is_not_empty()) {
    // An escape held in a constant of the request is checked as the literal one.
    const ExprPtr held =
        (*found)->is_identifier() ? named_literal(*found, *ctx.local_features) : *found;
    if (held == nullptr || !held->is_literal()) return;
    const pycompat::Value& value = held->get_value();
    if (!value.is_str()) return;
    const std::string_view text = value.as_str();
    // Characters, not bytes: the bytes that continue a UTF-8 character are not counted.
    const auto characters = std::count_if(text.begin(), text.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    });
    if (characters > 1 || (ctx.language == shared::LanguageEnum::DUCKDB && text.size() > 1)) {
      ctx.raise_user_exception(
          "LIKE-ESCAPE-NOT-ONE-CHARACTER",
          "The ESCAPE of " + written_like_function(ctx) + "() must be one " +
              (characters <= 1 ? "ASCII character at most for SQL dialect DUCKDB"
                               : "character at most") +
              " when defining " + ctx.defining_feature_label() + "; got " + value.repr() + ".",
          "escape");
    }
    if (!text.empty()) escape = text;
  }
  validate_like_pattern_end(ctx, escape);
}

// Literal arguments that DuckDB refuses whenever the call runs: a LPAD or RPAD that must pad
// with an empty text, a CHR of no character, a format that reads more values than it is
// given or a text as a number; and a SPLIT limit below 1, which caps the pieces at no size.
// Each is checked on the literal alone.
bool literal_arguments_checked(std::string_view f) {
  return f == "LPAD" || f == "RPAD" || f == "CHR" || f == "FORMAT_FN" || f == "ABS" || f == "POW" ||
         f == "SPLIT";
}

namespace {

// ABS and POW of integer constants keep the operand's type (the wider one for POW), which
// their exact result must fit: ABS of the least value and POW(2, 63) of BIGINT would fail in
// the database.
void validate_constant_integer_result(InferenceContext& ctx) {
  const bool pow = ctx.function == "POW";
  const ExprPtr* base = ctx.feature->params.find("expr");
  const ExprPtr* power = pow ? ctx.feature->params.find("power") : nullptr;
  if (base == nullptr || *base == nullptr || (pow && (power == nullptr || *power == nullptr)))
    return;
  TypePtr out = ctx.arg_type(*base);
  if (!out->is_xxxint()) return;
  if (pow) {
    const TypePtr& t = ctx.arg_type(*power);
    if (!t->is_xxxint()) return;
    out = datamodel::get_xxxint_type_from_xxxint_types(out, t);
  }
  // The result is computed from the operands: folding the whole call visits a few features
  // at most, and a call over a longer chain of constants is no call out of bounds.
  const auto constant = [&](const ExprPtr& e) {
    const Feature* named = ctx.arg_feature(e);
    return named == nullptr || named->function == "VALUE"
               ? literal_int_from_expr(e, *ctx.local_features)
               : folded_int_call(*named, ctx.arg_type(e), *ctx.local_features);
  };
  const std::optional<std::int64_t> x = constant(*base);
  if (!x) return;
  std::optional<std::int64_t> y;
  if (pow) {
    y = constant(*power);
    if (!y || *y < 0) return;
  }
  const auto result = exact_integer_result(ctx.function, *x, y.value_or(0));
  const datamodel::ScalarType* s = datamodel::as_scalar(*out);
  const parser::IntegerBounds* bounds =
      s != nullptr ? parser::find_integer_bounds(s->name()) : nullptr;
  if (!result || bounds == nullptr || (*result >= bounds->minimum && *result <= bounds->maximum))
    return;
  const std::string text = pow ? "POW(" + std::to_string(*x) + ", " + std::to_string(*y) + ")"
                               : "ABS(" + std::to_string(*x) + ")";
  ctx.raise_user_exception("CONSTANT-ARITHMETIC-OVERFLOW",
                           "Constant expression " + text + " overflows " + type_text(out) +
                               " when defining " + ctx.defining_feature_label() + ".");
}

const ExprPtr* literal_param(const InferenceContext& ctx, std::string_view name) {
  const ExprPtr* found = ctx.feature->params.find(name);
  return found != nullptr && *found != nullptr && (*found)->is_literal() ? found : nullptr;
}

std::size_t character_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

void validate_pad(InferenceContext& ctx) {
  const ExprPtr* expr = literal_param(ctx, "expr");
  const ExprPtr* length = literal_param(ctx, "length");
  const ExprPtr* pad = literal_param(ctx, "pad");
  if (expr == nullptr || length == nullptr || pad == nullptr) return;
  const pycompat::Value& text = (*expr)->get_value();
  const pycompat::Value& pad_text = (*pad)->get_value();
  if (!text.is_str() || !pad_text.is_str() || !pad_text.as_str().empty() ||
      !(*length)->get_value().is_int())
    return;
  const std::int64_t wanted = (*length)->get_value_int();
  if (wanted <= 0 || static_cast<std::uint64_t>(wanted) <= character_count(text.as_str())) return;
  ctx.raise_user_exception("PAD-TEXT-EMPTY",
                           ctx.function + "() cannot pad " + text.repr() + " to " +
                               std::to_string(wanted) +
                               " characters with the empty text when defining " +
                               ctx.defining_feature_label() + "; give a text to pad with.",
                           "pad");
}

// A limit keeps its first pieces and joins the rest into its last: one below 1 has no last
// piece (Trino's split fails on it, and the slices of the other dialects would give pieces
// twice or none), so a written one is refused.
void validate_split_limit(InferenceContext& ctx) {
  const ExprPtr* limit = ctx.feature->params.find("limit");
  if (limit == nullptr || *limit == nullptr || (*limit)->is_empty()) return;
  const std::optional<std::int64_t> value = literal_int_from_expr(*limit, *ctx.local_features);
  if (!value || *value >= 1) return;
  ctx.raise_user_exception("SPLIT-LIMIT-NOT-POSITIVE",
                           "SPLIT() takes a limit of 1 or more when defining " +
                               ctx.defining_feature_label() + "; got " + std::to_string(*value) +
                               ".",
                           "limit");
}

void validate_chr(InferenceContext& ctx) {
  const ExprPtr* code = literal_param(ctx, "expr");
  if (code == nullptr || !(*code)->get_value().is_int()) return;
  const std::int64_t value = (*code)->get_value_int();
  if (value >= 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) return;
  ctx.raise_user_exception("CHR-CODE-POINT-INVALID",
                           "CHR() takes a Unicode code point (0 to 1114111, not 55296 to 57343) "
                           "when defining " +
                               ctx.defining_feature_label() + "; got " + std::to_string(value) +
                               ".",
                           "expr");
}

// The placeholders of a format: how many values it reads, and the conversion of each value
// read in order (0 for a width or precision given as a value); none for a format whose text
// DuckDB does not read (a lone % at its end).
struct FormatReads {
  std::size_t values = 0;
  std::vector<char> conversions;
  bool positional = false;
  bool broken = false;
};

FormatReads format_reads(std::string_view format) {
  FormatReads out;
  const auto digit = [&](std::size_t i) {
    return i < format.size() && format[i] >= '0' && format[i] <= '9';
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    if (i < format.size() && format[i] == '%') continue;
    // A position n$ names the value read.
    std::size_t j = i;
    std::size_t position = 0;
    while (digit(j)) position = std::min<std::size_t>(position * 10 + (format[j++] - '0'), 1000);
    if (j > i && j < format.size() && format[j] == '$') {
      out.positional = true;
      out.values = std::max(out.values, position);
      i = j + 1;
    }
    while (i < format.size() &&
           std::string_view("-+ #0'").find(format[i]) != std::string_view::npos)
      ++i;
    const auto width = [&] {
      if (i < format.size() && format[i] == '*') {
        out.conversions.push_back(0);
        ++i;
      }
      while (digit(i)) ++i;
    };
    width();
    if (i < format.size() && format[i] == '.') {
      ++i;
      width();
    }
    while (i < format.size() &&
           std::string_view("hlLqjzt").find(format[i]) != std::string_view::npos)
      ++i;
    if (i >= format.size()) {
      out.broken = true;
      return out;
    }
    out.conversions.push_back(format[i]);
  }
  if (!out.positional) out.values = out.conversions.size();
  return out;
}

void validate_format(InferenceContext& ctx) {
  const ExprPtr* format = literal_param(ctx, "format_string");
  if (format == nullptr || !(*format)->get_value().is_str()) return;
  const std::string_view text = (*format)->get_value().as_str();
  if (text.find('%') == std::string_view::npos) return;
  const ExprPtr* values = ctx.feature->params.find("values");
  std::vector<ExprPtr> given;
  if (values != nullptr && *values != nullptr && (*values)->is_array())
    given = (*values)->get_inner_exprs(ctx.local_features);
  else if (values != nullptr && *values != nullptr && !(*values)->is_empty())
    return;  // the values come as one array feature: their count is not written here
  const FormatReads reads = format_reads(text);
  if (reads.broken) {
    ctx.raise_user_exception("FORMAT-PLACEHOLDER-UNKNOWN",
                             "The format " + (*format)->get_value().repr() +
                                 " of FORMAT() ends "
                                 "inside a placeholder when defining " +
                                 ctx.defining_feature_label() + "; write %% for a percent sign.",
                             "format_string");
  }
  if (reads.values > given.size()) {
    ctx.raise_user_exception("FORMAT-VALUES-MISSING",
                             "The format " + (*format)->get_value().repr() + " of FORMAT() reads " +
                                 std::to_string(reads.values) + " value" +
                                 (reads.values == 1 ? "" : "s") + " but is given " +
                                 std::to_string(given.size()) + " when defining " +
                                 ctx.defining_feature_label() + ".",
                             "format_string");
  }
  if (reads.positional) return;
  // A number read from a text: DuckDB refuses the conversion of any text.
  for (std::size_t k = 0; k < reads.conversions.size() && k < given.size(); ++k) {
    const char conversion = reads.conversions[k];
    if (std::string_view("diuxXocbfFeEgGaA").find(conversion) == std::string_view::npos &&
        conversion != 0)
      continue;
    const TypePtr type = get_expr_type(given[k], *ctx.local_features);
    if (type == nullptr || !type->is_varchar()) continue;
    ctx.raise_user_exception(
        "FORMAT-VALUE-TYPE-MISMATCH",
        "The format " + (*format)->get_value().repr() + " of FORMAT() reads value " +
            std::to_string(k + 1) + " as a number" +
            (conversion != 0 ? std::string(" (%") + conversion + ")" : std::string(" (*)")) +
            " but it is a VARCHAR when defining " + ctx.defining_feature_label() +
            "; use %s for a text.",
        "values");
  }
}

}  // namespace

void validate_literal_arguments(InferenceContext& ctx) {
  if (ctx.function == "ABS" || ctx.function == "POW")
    validate_constant_integer_result(ctx);
  else if (ctx.function == "LPAD" || ctx.function == "RPAD")
    validate_pad(ctx);
  else if (ctx.function == "CHR")
    validate_chr(ctx);
  else if (ctx.function == "SPLIT")
    validate_split_limit(ctx);
  else if (ctx.function == "FORMAT_FN")
    validate_format(ctx);
}

// The function's arguments are checked for annotations: it is none of the exempt, aggregate,
// window and pass-through functions.
bool annotations_checked(const InferenceContext& ctx) {
  return !is_annotation_exempt_function(ctx.function) && !ctx.is_aggregate_function() &&
         !ctx.is_window_function() && !is_annotation_passthrough_function(ctx.function);
}

void validate_annotations(InferenceContext& ctx) {
  if (annotations_checked(ctx)) validate_argument_annotations(ctx);
}

void validate_argument_annotations(InferenceContext& ctx) {
  for (const auto& [name, expr] : ctx.feature->params) {
    // Array and row literals have array and row types, which carry no annotation here.
    if (expr->is_array() || expr->is_row() || expr->is_empty()) continue;
    const TypePtr& t = ctx.arg_type(expr);
    const datamodel::ScalarType* s = t != nullptr ? datamodel::as_scalar(*t) : nullptr;
    if (s != nullptr && s->entity() && !s->entity()->empty()) {
      ctx.raise_user_exception("ANNOTATIONS-NOT-ALLOWED",
                               "Function " + ctx.function +
                                   "() does not support entity annotations in its parameter " +
                                   quoted(name) + " when defining " + ctx.defining_feature_label() +
                                   ". Check your usage of this function or remove the annotation "
                                   "with UNSAFE_CAST().");
    }
  }
}

bool function_availability_checked(std::string_view function) {
  return function == "CURRENT_TIMESTAMP" || function == "RANDOM" || function == "SHUFFLE";
}

void validate_function_availability(InferenceContext& ctx) {
  if (!function_availability_checked(ctx.function)) return;
  // The two constant-evaluation compilations run one level below the request's own
  // reference, whatever that reference is called.
  const shared::OutputDataStack stack = shared::get_output_data_stack();
  if (stack != nullptr && !stack->empty()) {
    const std::string path = shared::get_current_reference();
    const std::string& request = stack->front();
    if (path == request + ".eval_const_rewrite" || path == request + ".meta_evaluation") return;
  }
  ctx.raise_user_exception("FUNCTION-NOT-SUPPORTED",
                           ctx.function +
                               "() is only supported in constant-evaluation contexts when "
                               "defining " +
                               ctx.defining_feature_label() +
                               ". Use @eval_as_text() or @eval_as_literal() where appropriate.");
}

namespace {

// The placeholders of a DuckDB strftime and strptime format: each letter after "%" (or
// after "%-", which drops the leading zeros), and "%%" for the percent sign. DuckDB refuses
// a format with any other, or with a "%" at its end, when the query is bound.
bool duckdb_format_placeholder(char c, bool unpadded) {
  constexpr std::string_view kPlaceholders = "abcdfghjmnpuwxyzABGHIMSTUVWXYZ%";
  constexpr std::string_view kUnpadded = "djmyHIMS";
  return (unpadded ? kUnpadded : kPlaceholders).find(c) != std::string_view::npos;
}

void validate_duckdb_date_format(InferenceContext& ctx) {
  const ExprPtr& format = ctx.param("format");
  if (!format->is_literal() || !format->get_value().is_str()) return;
  const std::string_view text = format->get_value().as_str();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    const bool unpadded = i + 1 < text.size() && text[i + 1] == '-';
    const std::size_t at = unpadded ? i + 2 : i + 1;
    if (at < text.size() && duckdb_format_placeholder(text[at], unpadded)) {
      i = at;
      continue;
    }
    const std::string_view written = text.substr(i, std::min<std::size_t>(at + 1, text.size()) - i);
    ctx.raise_user_exception("DATE-FORMAT-PLACEHOLDER-UNKNOWN",
                             "The format of " + ctx.function + "() holds the placeholder " +
                                 pycompat::Value(std::string(written)).repr() +
                                 ", which SQL dialect DUCKDB does not know, when defining " +
                                 ctx.defining_feature_label() + ".",
                             "format");
  }
}

// Trino's date_format and date_parse spell the placeholders otherwise (%i for the minutes, %W
// for the weekday's name) and have none for some: a literal format with one of those is
// refused, where it would be written in a placeholder of another meaning or as text.
void validate_trino_date_format(InferenceContext& ctx) {
  const ExprPtr& format = ctx.param("format");
  if (!format->is_literal() || !format->get_value().is_str()) return;
  const sqltext::TrinoDateFormat spelled = sqltext::trino_date_format(format->get_value().as_str());
  if (!spelled.unknown) return;
  ctx.raise_user_exception("DATE-FORMAT-PLACEHOLDER-UNKNOWN",
                           "The format of " + ctx.function + "() holds the placeholder " +
                               pycompat::Value(*spelled.unknown).repr() +
                               ", which SQL dialect TRINO has no placeholder of the same "
                               "meaning for, when defining " +
                               ctx.defining_feature_label() + ".",
                           "format");
}

// DuckDB binds a few arguments only when they are constants: a column there is refused
// when the query is prepared.
void validate_duckdb_constant_params(InferenceContext& ctx) {
  // A constant delimiter that is not written (a typed NULL, a value the request named, a
  // formula over constants) is written out in place; an aggregate or a window call reads no
  // feature yet is a column to DuckDB.
  if (ctx.function == "CONCAT_WS_FN" && !ctx.param("delimiter")->is_literal() &&
      !expr_is_compile_time_constant(ctx.param("delimiter"), *ctx.local_features)) {
    ctx.raise_user_exception("CONCAT-WS-DELIMITER-NOT-CONSTANT",
                             "The delimiter of CONCAT_WS() must be a literal for SQL dialect "
                             "DUCKDB when defining " +
                                 ctx.defining_feature_label() + ".",
                             "delimiter");
  }
  if (ctx.function == "DATE_FORMAT" || ctx.function == "DATE_PARSE")
    validate_duckdb_date_format(ctx);
  // DuckDB numbers the groups of a match 0 (the whole match) to 9; another number, written,
  // named (G := -3) or computed from constants (5 + 5), fails the query, or is read as no
  // group at all.
  if (ctx.function == "REGEX_EXTRACT_FIRST" || ctx.function == "REGEX_EXTRACT_ALL") {
    if (const std::optional<std::int64_t> g =
            constant_int_from_expr(ctx.param("group_num"), *ctx.local_features);
        g && (*g < 0 || *g > 9)) {
      ctx.raise_user_exception("REGEX-EXTRACT-GROUP-OUT-OF-RANGE",
                               "The group number of " + ctx.function +
                                   "() must lie within 0 to 9 for SQL dialect DUCKDB when "
                                   "defining " +
                                   ctx.defining_feature_label() + "; got " + std::to_string(*g) +
                                   ".",
                               "group_num");
    }
  }
  if (ctx.function == "ROUND" && ctx.param("digits")->is_not_empty() &&
      !ctx.param("digits")->is_literal() && ctx.param_type("expr")->is_decimal()) {
    ctx.raise_user_exception("ROUND-DIGITS-NOT-CONSTANT",
                             "ROUND() of a DECIMAL needs literal decimal_places for SQL dialect "
                             "DUCKDB when defining " +
                                 ctx.defining_feature_label() + ".",
                             "digits");
  }
}

}  // namespace

// The arguments the databases read as a 32-bit integer (a non-literal one is cast to it
// where the SQL is written): a literal out of that range is refused here.
bool int32_params_checked(const datamodel::FunctionConfig* config) {
  return config != nullptr && !config->int32_arguments.empty();
}

void validate_int32_params(InferenceContext& ctx) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  // The context's record is the registry's, looked up once for the run.
  const datamodel::FunctionConfig* config = ctx.found_config();
  if (!int32_params_checked(config)) return;
  for (const datamodel::Int32Argument& p : config->int32_arguments) {
    const datamodel::ExprPtr& value = ctx.param(p.position);
    if (!value->is_literal()) continue;
    const datamodel::TypePtr type = value->get_type(ctx.local_features);
    if (type == nullptr || !type->is_xxxint()) continue;
    const std::int64_t v = value->get_value_int();
    if (v <= kMax && v >= -kMax) continue;
    ctx.raise_user_exception(p.code,
                             ctx.function + "() " + p.label +
                                 " must lie within +/-2147483647 when defining " +
                                 ctx.defining_feature_label() + "; got " + std::to_string(v) + ".",
                             p.position);
  }
}

bool language_params_checked(std::string_view function, shared::LanguageEnum language) {
  if (language == shared::LanguageEnum::DUCKDB)
    return function == "CONCAT_WS_FN" || function == "ROUND" || function == "DATE_FORMAT" ||
           function == "DATE_PARSE" || function == "REGEX_EXTRACT_FIRST" ||
           function == "REGEX_EXTRACT_ALL";
  if (language == shared::LanguageEnum::BIGQUERY)
    return function == "STRPOS" || function == "SPLIT";
  if (language == shared::LanguageEnum::TRINO)
    return function == "DATE_FORMAT" || function == "DATE_PARSE";
  return false;
}

void validate_language_params(InferenceContext& ctx) {
  if (!language_params_checked(ctx.function, ctx.language)) return;
  if (ctx.language == shared::LanguageEnum::DUCKDB) validate_duckdb_constant_params(ctx);
  if (ctx.language == shared::LanguageEnum::TRINO) validate_trino_date_format(ctx);
  if (ctx.language != shared::LanguageEnum::BIGQUERY) return;
  const DefiningLabel label(ctx);
  const std::string dialect(shared::enum_name(ctx.language));
  if (ctx.function == "STRPOS" && ctx.param("instance")->is_not_empty()) {
    ctx.raise_user_exception("STRPOS-INSTANCE-NOT-SUPPORTED",
                             "The instance argument of STRPOS() is not available for SQL dialect " +
                                 dialect + " when defining " + label + ".");
  }
  if (ctx.function == "SPLIT" && ctx.param("limit")->is_not_empty()) {
    ctx.raise_user_exception("SPLIT-LIMIT-NOT-SUPPORTED",
                             "The limit argument of SPLIT() is not available for SQL dialect " +
                                 dialect + " when defining " + label + ".");
  }
}

ParamFamilies param_families(const InferenceContext& ctx) {
  ParamFamilies out;
  // The record's positions are read in place.
  const std::optional<std::vector<std::string>>& positions = ctx.function_config().positions;
  if (!positions) return out;
  out.reserve(positions->size());
  for (const std::string& p : *positions)
    out.emplace_back(p, ctx.arg_type(ctx.param(p))->get_family());
  return out;
}

bool dynamic_pre_validation_checked(const datamodel::FunctionConfig* config) {
  // An unknown name is refused by the record's lookup.
  if (config == nullptr) return true;
  const shared::InferenceModeEnum mode = config->inference_mode;
  return (mode == shared::InferenceModeEnum::DYNAMIC ||
          mode == shared::InferenceModeEnum::PARTIAL) &&
         !config->signatures.empty();
}

void dynamic_pre_validation(InferenceContext& ctx) {
  const datamodel::FunctionConfig& config = ctx.function_config();
  if (!dynamic_pre_validation_checked(&config)) return;
  const shared::InferenceModeEnum mode = config.inference_mode;
  if (mode == shared::InferenceModeEnum::PARTIAL) {
    // The rules of these functions type what they are given; an argument omitted where
    // every signature names a type is refused here, else the SQL would hold an empty
    // argument. A position some signature does not reach (an optional one) passes. Every
    // argument is typed (a type that cannot be read fails here, as before the rule), but
    // the families are only listed once one is omitted (the argument types are kept, and
    // nothing changes them in between).
    const std::optional<std::vector<std::string>>& positions = config.positions;
    if (!positions) return;
    bool omitted = false;
    for (const std::string& p : *positions)
      omitted = ctx.arg_type(ctx.param(p))->get_family() == shared::DataTypeEnum::EMPTY || omitted;
    // Only an omitted argument is checked against the signatures.
    if (!omitted) return;
    std::vector<shared::DataTypeEnum> args;
    args.reserve(positions->size());
    for (const std::string& p : *positions)
      args.push_back(ctx.arg_type(ctx.param(p))->get_family());
    const FunctionFact<std::vector<datamodel::SignatureKey>> kept =
        cached_function_signatures(ctx.function);
    const std::vector<datamodel::SignatureKey>& signatures = *kept;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] != shared::DataTypeEnum::EMPTY) continue;
      bool required = !signatures.empty();
      for (const datamodel::SignatureKey& key : signatures) {
        if (key.empty() || i >= key.size() - 1 || key[i] == shared::DataTypeEnum::EMPTY)
          required = false;
      }
      if (!required) continue;
      const ParamFamilies families = param_families(ctx);
      ctx.raise_user_exception("FUNCTION-SIGNATURE-UNKNOWN_1",
                               format_type_error_message(ctx.function, ctx.feature_name, families,
                                                         ctx.feature, ctx.local_features),
                               families[i].first);
    }
    return;
  }
  // The families are read without their position names, which only a refusal reads (it
  // reads the same kept argument types again); a few are held in place, without a block.
  constexpr std::size_t kInPlace = 8;
  std::array<shared::DataTypeEnum, kInPlace> in_place{};
  std::vector<shared::DataTypeEnum> more;
  std::span<const shared::DataTypeEnum> args;
  if (const std::optional<std::vector<std::string>>& positions = config.positions) {
    shared::DataTypeEnum* out = in_place.data();
    if (positions->size() > kInPlace) {
      more.resize(positions->size());
      out = more.data();
    }
    std::size_t n = 0;
    for (const std::string& p : *positions) out[n++] = ctx.arg_type(ctx.param(p))->get_family();
    args = {out, n};
  }
  const FunctionFact<std::vector<datamodel::SignatureKey>> kept =
      cached_function_signatures(ctx.function);
  const std::vector<datamodel::SignatureKey>& signatures = *kept;
  // Only whether one fits is asked here: its text is not made.
  if (find_fitting_signature(args, signatures) != nullptr) return;
  const ParamFamilies families = param_families(ctx);
  const std::optional<std::string> blame = find_first_mismatching_param(families, signatures);
  ctx.raise_user_exception("FUNCTION-SIGNATURE-UNKNOWN_1",
                           format_type_error_message(ctx.function, ctx.feature_name, families,
                                                     ctx.feature, ctx.local_features),
                           blame.value_or(std::string()));
}

}  // namespace lumora::translator::inference
