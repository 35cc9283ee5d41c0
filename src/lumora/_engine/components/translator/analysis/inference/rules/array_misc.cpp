// Array utilities: enumerations, histograms, rotations, combinations and n-grams in
// every case; the set, order and search functions only over arrays of rows or arrays
// (plain scalar arrays are typed by their registered signatures).

#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"
#include "lumora/_engine/shared/text.hpp"

namespace lumora::translator::inference::rules {

using datamodel::make_array;
using datamodel::make_row;
using datamodel::make_scalar;
using datamodel::RowField;
using datamodel::RowType;
using datamodel::Type;

namespace {

bool nested(const TypePtr& t) { return t->is_array_of_rows() || t->is_array_of_arrays(); }

TypePtr element(const TypePtr& t) { return t->get_array_inner_type(); }

void require_array(InferenceContext& ctx, const TypePtr& t, const char* code,
                   const std::string& function, const DefiningLabel& label) {
  if (t->is_array()) return;
  ctx.raise_user_exception(code,
                           function + "() requires an array argument; got " + type_text(t) +
                               " when defining " + label + ".",
                           "array");
}

// Whether comparing a value of `a` with one of `b` meets a TIMESTAMP beside a TIMESTAMPTZ:
// arrays by their elements, rows by their fields of one name and by those at one position (the
// dialects pair them one way or the other).
bool mixed_time_zones(const Type& a, const Type& b) {
  if (a.is_timestamp() && b.is_timestamp())
    return datamodel::normalize_type_for_comparison(a) !=
           datamodel::normalize_type_for_comparison(b);
  if (a.is_array() && b.is_array())
    return mixed_time_zones(*a.get_array_inner_type(), *b.get_array_inner_type());
  const RowType* ra = datamodel::as_row(a);
  const RowType* rb = datamodel::as_row(b);
  if (ra == nullptr || rb == nullptr) return false;
  const std::vector<RowField>& fa = ra->fields();
  const std::vector<RowField>& fb = rb->fields();
  for (std::size_t i = 0; i < fa.size(); ++i) {
    if (i < fb.size() && mixed_time_zones(*fa[i].field_type, *fb[i].field_type)) return true;
    for (const RowField& f : fb) {
      if (shared::text::lower(fa[i].name) == shared::text::lower(f.name) &&
          mixed_time_zones(*fa[i].field_type, *f.field_type))
        return true;
    }
  }
  return false;
}

// The parameters a search compares: the array and the element (CONTAINS, ARRAY_REMOVE...), or
// two arrays whose elements are compared with each other (ARRAYS_OVERLAP, CONTAINS_SEQUENCE).
struct ComparedOperands {
  std::string_view array = "array";
  std::string_view other = "element";
  bool other_is_array = false;
};

// A search of a TIMESTAMP among TIMESTAMPTZ elements (or the other way round, at any depth of
// rows and arrays) compares them in the session's time zone, which the request does not fix,
// as `=` does not: it is refused. `e` is the element's type, or the other array's element type.
void refuse_mixed_time_zones(InferenceContext& ctx, const TypePtr& array, const TypePtr& e,
                             const ComparedOperands& names = {}) {
  const TypePtr inner = array->is_array() ? element(array) : nullptr;
  if (!inner || !e || !mixed_time_zones(*inner, *e)) return;
  const std::string first(names.array);
  const std::string other(names.other);
  ctx.raise_user_exception(
      "ARRAY-SEARCH-TIME-ZONE-MISMATCH",
      ctx.function + "() requires " +
          (names.other_is_array ? "the elements of " + first + " and " + other
                                : std::string("the element and the array elements")) +
          " to be time stamps of one kind, both with or both without a time zone, when "
          "defining " +
          ctx.defining_feature_label() + "; " +
          (names.other_is_array ? "the elements of " + first : std::string("array elements")) +
          " are " + type_text(inner) + " but " +
          (names.other_is_array ? "the elements of " + other + " are "
                                : std::string("the element is ")) +
          type_text(e) + ".",
      names.other);
}

// CONTAINS and ARRAY_POSITION over arrays of rows or arrays: the element must have the
// array's element type; the result is `result`. Over scalars, time stamps must be of one kind.
RuleResult element_search(InferenceContext& ctx, const char* result) {
  const FunctionName& f = ctx.function;
  const TypePtr t = ctx.param_type("array");
  const TypePtr e = ctx.param_type("element");
  if (!nested(t)) {
    refuse_mixed_time_zones(ctx, t, e);
    return std::nullopt;
  }
  const DefiningLabel label(ctx);
  if (type_text(element(t)) != type_text(e)) {
    ctx.raise_user_exception("CONTAINS-ROW-SCHEMA-MISMATCH",
                             f +
                                 "() requires the element to have the same type as the array "
                                 "elements when defining " +
                                 label + "; array elements are " + type_text(element(t)) +
                                 " but the element is " + type_text(e) + ".",
                             "element");
  }
  return ctx.r(make_scalar(result));
}

// The type of a NULL of no type, of a feature not typed yet or of an argument left out (which
// the check of the required arguments refuses).
bool untyped(const Type& t) { return t.is_unspecified() || t.is_unknown() || t.is_empty(); }

// A scalar type other than an untyped one.
bool known_scalar(const TypePtr& t) { return t->is_scalar() && !untyped(*t); }

}  // namespace

void require_array_argument(InferenceContext& ctx, const TypePtr& t, std::string_view position) {
  if (!known_scalar(t)) return;
  ctx.raise_user_exception(
      "FUNCTION-SIGNATURE-UNKNOWN_2",
      format_type_error_message(ctx.function, ctx.feature_name, param_families(ctx), ctx.feature,
                                ctx.local_features),
      position);
}

RuleResult _infer_array_concat(InferenceContext& ctx) {
  const LocalFeatures& lf = *ctx.local_features;
  const std::vector<ExprPtr>& items = ctx.param("list_of_exprs")->get_inner_exprs(&lf);
  if (items.empty()) {
    ctx.raise_user_exception("ARRAY-CONCAT-EMPTY",
                             "ARRAY_CONCAT() requires at least one array "
                             "when defining " +
                                 ctx.defining_feature_label() + ".");
  }
  // The arguments share one type (the variadic check): a scalar one is flattened as an
  // array, which DuckDB refuses (flatten(INTEGER[])).
  TypePtr first = get_expr_type(items.front(), lf);
  if (known_scalar(first)) {
    ctx.raise_user_exception("ARRAY-CONCAT-ARG-NOT-ARRAY",
                             "ARRAY_CONCAT() requires array arguments; got " + type_text(first) +
                                 " when defining " + ctx.defining_feature_label() + ".",
                             "list_of_exprs");
  }
  return ctx.r(std::move(first));
}

RuleResult _infer_array_histogram(InferenceContext& ctx) {
  const DefiningLabel label(ctx);
  const TypePtr t = ctx.param_type("array");
  require_array_argument(ctx, t, "array");
  if (t->is_array_of_rows()) {
    ctx.raise_user_exception("ARRAY-HISTOGRAM-ROW-NOT-SUPPORTED",
                             "ARRAY_HISTOGRAM() requires a scalar element type; arrays of rows "
                             "are not supported when defining " +
                                 label + ".",
                             "array");
  }
  if (t->is_array_of_arrays()) {
    ctx.raise_user_exception("ARRAY-HISTOGRAM-ROW-NOT-SUPPORTED_2",
                             "ARRAY_HISTOGRAM() requires a scalar element type; got nested "
                             "arrays (" +
                                 type_text(element(t)) + ") when defining " + label + ".",
                             "array");
  }
  return ctx.r(make_array(make_row({RowField("value", t->get_array_inner_type_scalar(t)),
                                    RowField("count", datamodel::make_scalar("BIGINT"))})));
}

RuleResult _infer_array_enumerate(InferenceContext& ctx) {
  const FunctionName& f = ctx.function;
  const DefiningLabel label(ctx);
  const TypePtr t = ctx.param_type("array");
  require_array(ctx, t, "ARRAY-ENUMERATE-ARG-NOT-ARRAY", f, label);
  return ctx.r(make_array(make_row(
      {RowField("index", datamodel::make_scalar("BIGINT")), RowField("value", element(t))})));
}

RuleResult _infer_array_enumerate_flatten(InferenceContext& ctx) {
  const DefiningLabel label(ctx);
  const TypePtr t = ctx.param_type("array");
  if (!t->is_array_of_rows()) {
    const bool array = t->is_array();
    ctx.raise_user_exception(
        array ? "ARRAY-ENUMERATE-FLATTEN-ARG-NOT-ARRAY-OF-ROWS-ARRAY"
              : "ARRAY-ENUMERATE-FLATTEN-ARG-NOT-ARRAY-OF-ROWS",
        "ARRAY_ENUMERATE_FLATTEN() requires an array of rows argument; got " + type_text(t) +
            " when defining " + label +
            (array ? ". Use ZIP() to build an array of rows from parallel arrays." : "."),
        "array");
  }
  std::vector<RowField> fields = {RowField("index", datamodel::make_scalar("BIGINT"))};
  for (const RowField& field : element(t)->get_row_inner_type()) {
    if (field.name == "index") {
      ctx.raise_user_exception("ARRAY-ENUMERATE-FLATTEN-FIELD-CONFLICT",
                               "ARRAY_ENUMERATE_FLATTEN() cannot flatten a row that already "
                               "contains a field named 'index'; rename the conflicting field "
                               "before enumerating when defining " +
                                   label + ".",
                               "array");
    }
    fields.push_back(field);
  }
  return ctx.r(make_array(make_row(std::move(fields))));
}

RuleResult _infer_array_rotate(InferenceContext& ctx) {
  const FunctionName& f = ctx.function;
  const DefiningLabel label(ctx);
  const TypePtr t = ctx.param_type("array");
  require_array(ctx, t, "ARRAY-ROTATE-ARG-NOT-ARRAY", f, label);
  const TypePtr amount = ctx.param_type("amount");
  if (!amount->is_xxxint()) {
    ctx.raise_user_exception("ARRAY-ROTATE-AMOUNT-NOT-INTEGER",
                             "ARRAY_ROTATE() requires an integer rotation amount; got " +
                                 type_text(amount) + " when defining " + label + ".",
                             "amount");
  }
  return ctx.r(make_array(element(t)));
}

RuleResult _infer_combinations(InferenceContext& ctx) {
  const TypePtr t = ctx.param_type("array");
  require_array(ctx, t, "COMBINATIONS-PERMUTATIONS-ARG-NOT-ARRAY", ctx.function,
                DefiningLabel(ctx));
  return ctx.r(make_array(make_array(element(t))));
}

RuleResult _infer_ngrams(InferenceContext& ctx) {
  const DefiningLabel label(ctx);
  const TypePtr t = ctx.param_type("array");
  require_array(ctx, t, "NGRAMS-ARG-NOT-ARRAY", ctx.function, label);
  const TypePtr nt = ctx.param_type("n");
  if (!nt->is_xxxint()) {
    ctx.raise_user_exception(
        "NGRAMS-N-NOT-INTEGER",
        "NGRAMS() requires an integer n; got " + type_text(nt) + " when defining " + label + ".",
        "n");
  }
  const ExprPtr& n = ctx.param("n");
  if (n->is_literal() && n->get_value_int() <= 0) {
    ctx.raise_user_exception("NGRAMS-N-NON-POSITIVE",
                             "NGRAMS() requires a positive integer n; got " +
                                 std::to_string(n->get_value_int()) + " when defining " + label +
                                 ".",
                             "n");
  }
  return ctx.r(make_array(make_array(element(t))));
}

RuleResult _infer_array_distinct(InferenceContext& ctx) {
  const FunctionName& f = ctx.function;
  const DefiningLabel label(ctx);
  const TypePtr t = ctx.param_type("array");
  require_array(ctx, t, "ARRAY-DISTINCT-ARG-NOT-ARRAY", f, label);
  if (!nested(t)) return std::nullopt;
  return ctx.r(make_array(element(t)));
}

RuleResult _infer_array_reorder(InferenceContext& ctx) {
  const TypePtr t = ctx.param_type("array");
  if (!nested(t)) return std::nullopt;
  return ctx.r(make_array(element(t)));
}

namespace {

// The kinds of scalar between which DuckDB has no cast at all: a comparison that meets two of
// them fails for every value ("Unimplemented type for cast (INTEGER -> DATE)"). Text casts to
// any of them, and the other types are left to the database.
enum class CastKind { Number, Time, Interval, Other };

CastKind cast_kind(const Type& t) {
  if (t.is_numeric() || t.is_boolean()) return CastKind::Number;
  if (t.is_date() || t.is_timestamp()) return CastKind::Time;
  if (t.is_interval()) return CastKind::Interval;
  return CastKind::Other;
}

// Whether DuckDB can compare a value of `a` with one of `b` for no value: rows by their fields
// of one name (it matches row fields by name, in any order), arrays by their elements, a row or
// an array beside a scalar other than text, and scalars of two kinds with no cast between them.
bool never_comparable(const Type& a, const Type& b) {
  // A NULL of no type compares with anything.
  if (untyped(a) || untyped(b)) return false;
  const RowType* ra = datamodel::as_row(a);
  const RowType* rb = datamodel::as_row(b);
  if (ra != nullptr && rb != nullptr) {
    for (const RowField& fa : ra->fields()) {
      for (const RowField& fb : rb->fields()) {
        if (shared::text::lower(fa.name) == shared::text::lower(fb.name) &&
            never_comparable(*fa.field_type, *fb.field_type))
          return true;
      }
    }
    return false;
  }
  if (a.is_array() && b.is_array())
    return never_comparable(*a.get_array_inner_type(), *b.get_array_inner_type());
  const bool nested_a = ra != nullptr || a.is_array();
  const bool nested_b = rb != nullptr || b.is_array();
  if (nested_a || nested_b) return nested_a != nested_b && !a.is_varchar() && !b.is_varchar();
  const CastKind ka = cast_kind(a);
  const CastKind kb = cast_kind(b);
  return ka != kb && ka != CastKind::Other && kb != CastKind::Other;
}

}  // namespace

// ARRAY_REMOVE compares its element with each of the array's, as the searches do: a time stamp
// among time stamps of the other kind is refused as the searches refuse it. On DuckDB, which
// pairs row fields by name, an element of rows or arrays that cannot be compared with the
// array's elements for any value (a DATE field beside a BIGINT field of the same name) is
// refused too: the SQL failed in the database. Trino casts the element to the array's element
// type, pairing fields by position, BigQuery refuses removing rows and arrays when the SQL is
// written, and DataFusion's comparison is left to the database. Otherwise the rule of
// reordering types the result.
RuleResult _infer_array_remove(InferenceContext& ctx) {
  const TypePtr t = ctx.param_type("array");
  const TypePtr e = ctx.param_type("element");
  refuse_mixed_time_zones(ctx, t, e);
  if (ctx.language == shared::LanguageEnum::DUCKDB && nested(t) && e &&
      never_comparable(*element(t), *e)) {
    ctx.raise_user_exception("ARRAY-REMOVE-ROW-SCHEMA-MISMATCH",
                             "ARRAY_REMOVE() requires an element that can be compared with the "
                             "array elements when defining " +
                                 ctx.defining_feature_label() + "; array elements are " +
                                 type_text(element(t)) + " but the element is " + type_text(e) +
                                 ".",
                             "element");
  }
  return _infer_array_reorder(ctx);
}

RuleResult _infer_array_set_operation(InferenceContext& ctx) {
  const FunctionName& f = ctx.function;
  const TypePtr t1 = ctx.param_type("array1");
  const TypePtr t2 = ctx.param_type("array2");
  if (!nested(t1) && !nested(t2)) return std::nullopt;
  const DefiningLabel label(ctx);
  if (type_text(t1) != type_text(t2)) {
    ctx.raise_user_exception("ARRAY-SET-OP-ROW-SCHEMA-MISMATCH",
                             f +
                                 "() requires both arrays to have the same element type when "
                                 "defining " +
                                 label + "; got " + type_text(t1) + " and " + type_text(t2) + ".");
  }
  return ctx.r(make_array(element(t1)));
}

RuleResult _infer_repeat(InferenceContext& ctx) {
  const TypePtr t = ctx.param_type("element");
  if (t->is_row()) return ctx.r(make_array(t));
  if (t->is_array()) {
    ctx.raise_user_exception("REPEAT-ARRAY-ELEMENT-NOT-SUPPORTED",
                             "REPEAT() does not support array elements when defining " +
                                 ctx.defining_feature_label() + "; got element type " +
                                 type_text(t) + ". Use ARRAY_CONCAT or TRANSFORM instead.",
                             "element");
  }
  return std::nullopt;
}

RuleResult _infer_array_extremum(InferenceContext& ctx) {
  const TypePtr t = ctx.param_type("array");
  if (!nested(t)) return std::nullopt;
  return ctx.r(element(t));
}

// The sum of an array of DECIMAL(p, s) is DECIMAL(38, s), as the SUM of the same values: every
// digit after the point is kept, and a sum that outgrows the 38 - s digits before it is an
// error of the database, as SUM's is; the other element types are typed by the registered
// signatures (the element type, which a sum of large integers can overflow).
RuleResult _infer_array_sum(InferenceContext& ctx) {
  const TypePtr t = ctx.param_type("array");
  if (!t->is_array() || !element(t)->is_decimal()) return std::nullopt;
  return ctx.r(datamodel::decimal_sum_type(element(t)));
}

RuleResult _infer_contains(InferenceContext& ctx) { return element_search(ctx, "BOOLEAN"); }

RuleResult _infer_array_position(InferenceContext& ctx) { return element_search(ctx, "BIGINT"); }

RuleResult _infer_array_pair_search(InferenceContext& ctx) {
  const ComparedOperands names = ctx.function == "CONTAINS_SEQUENCE"
                                     ? ComparedOperands{"array", "sequence", true}
                                     : ComparedOperands{"array1", "array2", true};
  const TypePtr t2 = ctx.param_type(names.other);
  if (t2->is_array()) refuse_mixed_time_zones(ctx, ctx.param_type(names.array), element(t2), names);
  return std::nullopt;
}

}  // namespace lumora::translator::inference::rules
