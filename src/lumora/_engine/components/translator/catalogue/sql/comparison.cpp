/*
 * Turns comparison calls into SQL trees. A call enters at trees::comparison_tree, which picks the
 * kept builder of its ComparisonOp and runs it on an adapter of the lowering context. For floating
 * operands or given digits the builders compare in DECIMAL behind NaN, infinity and overflow
 * guards; DECIMALs whose common type would pass the digit cap get a sign test; other operands get
 * the plain operator. Arrays and rows are mostly wrapped in a guard that yields NULL when a NULL
 * sits inside them, and nested_null_guard_function lends that guard to templates holding SQL text.
 */
#include "lumora/_engine/components/translator/catalogue/sql/comparison.hpp"

#include <array>
#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;

namespace {
// The tree lowering's builder context seen through the interface of the builders here.
class LoweringBuild final : public ComparisonBuild {
 public:
  explicit LoweringBuild(const sqlg::SqlgBuild& b) : b_(b) {}
  LanguageEnum base_language() const override { return b_.ctx.base_language; }
  dm::ExprPtr p(std::string_view name) const override { return b_.p(name); }
  sqltree::NodePtr recurse(const dm::ExprPtr& expr) const override { return b_.recurse(expr); }
  sqltree::NodePtr recurse_operand(const dm::ExprPtr& expr) const override {
    return b_.recurse_operand(expr);
  }
  dm::TypePtr gto(const dm::ExprPtr& expr) const override { return b_.gto(expr); }
  bool ne(const dm::ExprPtr& expr) const override { return b_.ne(expr); }
  std::vector<dm::ExprPtr> inner_exprs(const dm::ExprPtr& expr) const override {
    return b_.inner_exprs(expr);
  }
  std::string defining_feature_label() const override { return b_.defining_feature_label(); }
  [[noreturn]] void raise_user_exception(std::string code, std::string message) const override {
    b_.raise_user_exception(std::move(code), std::move(message));
  }

 private:
  // Held by reference, so the adapter must not outlive the build it wraps.
  const sqlg::SqlgBuild& b_;
};

}  // namespace

sqltree::NodePtr run_on_lowering(const sqlg::SqlgBuild& b, const ComparisonTreeBuilder& builder) {
  // The adapter is a temporary that dies when the call returns: a builder must finish its tree
  // here and not keep the reference.
  return builder(LoweringBuild(b));
}

namespace {
std::string dialect_key(LanguageEnum language) {
  std::string key(shared::get_sqlglot_name(language));
  // The cast to unsigned char matters because tolower is undefined for negative char values.
  for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return key;
}

// The staging type. BigQuery's NUMERIC holds at most 29 integer digits, too few for
// DECIMAL(38, scale); its BIGNUMERIC holds them. The dialect's kept type of the text is
// copied rather than the text parsed again for every comparison.
sqltree::NodePtr decimal_type(LanguageEnum language, std::int64_t scale) {
  const char* name = language == LanguageEnum::BIGQUERY ? "BIGNUMERIC(" : "DECIMAL(";
  return sqlg::dialect_data_type(language, name + std::to_string(kFloatCompareDecimalWidth) + "," +
                                               std::to_string(scale) + ")");
}

// Needs at least one predicate, which its callers check first; a single one is returned bare,
// without an OR around it.
sqltree::NodePtr or_preds(sqltree::NodeList preds) {
  return preds.size() == 1 ? preds.front() : sqltree::or_(std::move(preds));
}

// A NULL cast to BOOLEAN, so that a CASE branch made of it has the same type as the comparisons in
// the other branches.
sqltree::NodePtr null_bool(const ComparisonBuild& b) {
  return sqltree::cast(sqltree::null(), sqlg::dialect_data_type(b.base_language(), "BOOLEAN"));
}

// Trino and BigQuery get the function by its own name; the other dialects get the tree's IsNan
// node and leave the spelling to the generator.
sqltree::NodePtr is_nan_pred(const ComparisonBuild& b, const sqltree::NodePtr& expr) {
  switch (b.base_language()) {
    case LanguageEnum::TRINO:
      return sqltree::func("is_nan", {expr});
    case LanguageEnum::BIGQUERY:
      return sqltree::func("IS_NAN", {expr});
    default:
      return sqltree::Node::make(sqltree::Kind::IsNan, {{sqltree::Key::this_, expr}});
  }
}

// True for both positive and negative infinity; the comparison that follows in the CASE tells the
// signs apart.
sqltree::NodePtr is_infinite_pred(const ComparisonBuild& b, const sqltree::NodePtr& expr) {
  switch (b.base_language()) {
    case LanguageEnum::TRINO:
      return sqltree::func("is_infinite", {expr});
    case LanguageEnum::BIGQUERY:
      return sqltree::func("IS_INF", {expr});
    default:
      return sqltree::Node::make(sqltree::Kind::IsInf, {{sqltree::Key::this_, expr}});
  }
}

sqltree::NodePtr row_field_access(const ComparisonBuild& b, const sqltree::NodePtr& row_expr,
                                  const std::string& field_name) {
  return sqlg_row_field(b.base_language(), row_expr, field_name);
}

// Whether a composite value holds a NULL at some depth.
sqltree::NodePtr composite_contains_null(const ComparisonBuild& b, const sqltree::NodePtr& node,
                                         const dm::TypePtr& typ) {
  // Accepts a missing type and counts it as not nested; `typ` itself is dereferenced below, so it
  // must not be null.
  const auto nested = [](const dm::TypePtr& t) { return t && (t->is_row() || t->is_array()); };
  if (typ->is_row()) {
    sqltree::NodeList preds;
    // One predicate for each field. For ROW(a INT, b ARRAY(INT)) the result is a IS NULL OR b IS
    // NULL OR the count of NULL elements of b > 0.
    for (const dm::RowField& field : typ->get_row_inner_type()) {
      sqltree::NodePtr access = row_field_access(b, node, field.name);
      sqltree::NodePtr pred = sqltree::is_null(access);
      if (nested(field.field_type)) {
        // The field's own NULL test stays beside the recursive one: inside a NULL array the
        // element count is NULL, not true, and would not report it.
        pred = sqltree::or_({pred, composite_contains_null(b, row_field_access(b, node, field.name),
                                                           field.field_type)});
      }
      preds.push_back(std::move(pred));
    }
    // A row without fields holds nothing that could be NULL, and or_preds must not get an empty
    // list.
    if (preds.empty()) return sqltree::false_();
    return or_preds(std::move(preds));
  }
  if (typ->is_array()) {
    const dm::TypePtr element = typ->get_array_inner_type();
    // Each nesting level names its lambda parameter x. For an array of arrays, the inner filter
    // takes the outer x as its array and binds a new x in its own body.
    const sqltree::NodePtr x = sqltree::to_identifier("x");
    sqltree::NodePtr pred = sqltree::is_null(x);
    if (nested(element)) {
      pred = sqltree::or_({pred, composite_contains_null(b, sqltree::to_identifier("x"), element)});
    }
    const sqltree::NodePtr filter = sqltree::Node::make(
        sqltree::Kind::ArrayFilter,
        {{sqltree::Key::this_, node}, {sqltree::Key::expression, sqltree::lambda({"x"}, pred)}});
    // Keeps the elements that are or contain a NULL and asks whether some are left: [1, NULL, 3]
    // leaves one, so 1 > 0 is true; an empty array gives 0 > 0, false.
    return sqltree::binary(
        sqltree::Kind::GT,
        sqltree::Node::make(sqltree::Kind::ArraySize, {{sqltree::Key::this_, filter}}),
        sqltree::number_literal(0));
  }
  // A scalar holds a NULL only by being NULL.
  return sqltree::is_null(node);
}

// The staging type of a comparison of the named arguments: DECIMAL(38, digits) when
// `digits` is given (15 unless it is a literal), DECIMAL(38,15) when an operand is
// FLOAT/DOUBLE, else none.
sqltree::NodePtr compare_staging_type(const ComparisonBuild& b,
                                      const std::vector<std::string_view>& names) {
  const dm::ExprPtr digits = b.p("digits");
  if (b.ne(digits)) {
    // Digits that are not a literal have no value while the tree is built, so the default scale
    // stands in for them.
    std::int64_t scale = kFloatCompareDecimalScale;
    if (digits->is_literal()) scale = digits->get_value().as_int();
    return decimal_type(b.base_language(), scale);
  }
  // Without names the comparison is staged whatever its operand types.
  if (names.empty()) return decimal_type(b.base_language(), kFloatCompareDecimalScale);
  // One floating operand is enough to stage the whole comparison; an operand of unknown type does
  // not count as floating.
  for (std::string_view name : names) {
    const dm::TypePtr t = b.gto(b.p(name));
    if (t && t->is_xxxfloat()) return decimal_type(b.base_language(), kFloatCompareDecimalScale);
  }
  // Null means that the operands are compared as they are; callers must test for it before staging
  // an operand.
  return nullptr;
}

}  // namespace

// Casts one operand to the staging type. TRY_CAST turns a value that does not fit into NULL
// instead of failing the query, and the overflow branch of sqlg_precision_staged_compare depends
// on that NULL.
sqltree::NodePtr sqlg_staged_operand(const ComparisonBuild& b, const sqltree::NodePtr& node,
                                     const dm::TypePtr& type, const sqltree::NodePtr& staging) {
  // FLOAT passes through DOUBLE first, so the decimal is taken from the widened value. With a
  // 32-bit FLOAT, 0.1 widens to 0.10000000149..., which at scale 15 still differs from the DOUBLE
  // 0.1.
  if (type && type->is_float() && b.base_language() != LanguageEnum::BIGQUERY) {
    return sqltree::try_cast(
        sqltree::cast(node, sqlg::dialect_data_type(b.base_language(), "DOUBLE")), staging);
  }
  return sqltree::try_cast(node, staging);
}

sqltree::NodePtr sqlg_precision_staged_compare(const ComparisonBuild& b,
                                               const std::vector<sqltree::NodePtr>& raw_operands,
                                               const sqltree::NodePtr& float_comparison,
                                               const sqltree::NodePtr& decimal_comparison,
                                               const sqltree::NodePtr& staging_type) {
  // Without raw operands there is nothing to guard, and the decimal comparison stands alone.
  if (raw_operands.empty()) return decimal_comparison;
  sqltree::NodeList nan, inf, overflow;
  for (const sqltree::NodePtr& operand : raw_operands) {
    nan.push_back(is_nan_pred(b, operand));
    inf.push_back(is_infinite_pred(b, operand));
    // In DECIMAL(38, 15) 23 digits are left for the integer part, so 1e30 casts to NULL and is
    // compared as a float. A NULL operand lands in this branch too, and there an ordinary
    // comparison gives NULL by itself.
    overflow.push_back(sqltree::is_null(sqltree::try_cast(operand, staging_type)));
  }
  // The order of the branches matters: NaN must be caught first, so that the result is NULL even
  // when the other operand is infinite or too large. The decimal comparison is reached only when
  // every operand fits the staging type.
  return sqltree::case_({{or_preds(std::move(nan)), null_bool(b)},
                         {or_preds(std::move(inf)), float_comparison},
                         {or_preds(std::move(overflow)), float_comparison}},
                        decimal_comparison);
}

// Makes a comparison of arrays or rows NULL when an operand is NULL or holds a NULL at some depth,
// whatever the engine's own rule for NULL elements is. So [1, NULL] = [1, NULL] is NULL, not true.
sqltree::NodePtr sqlg_wrap_nested_null_unknown(const ComparisonBuild& b,
                                               const std::vector<TypedNode>& typed_nodes,
                                               sqltree::NodePtr comparison) {
  sqltree::NodeList top, nested;
  for (const TypedNode& t : typed_nodes) {
    // Scalars and operands of unknown type add no guard.
    if (!t.type || !(t.type->is_array() || t.type->is_row())) continue;
    top.push_back(sqltree::is_null(t.node));
    nested.push_back(composite_contains_null(b, t.node, t.type));
  }
  // With scalars only, the comparison goes back unchanged, so callers may wrap without checking
  // types first.
  if (top.empty()) return comparison;
  // The operands' own NULL tests come before the ones that look inside them, since a field or
  // element count of a NULL composite is itself NULL.
  return sqltree::case_(
      {{or_preds(std::move(top)), null_bool(b)}, {or_preds(std::move(nested)), null_bool(b)}},
      std::move(comparison));
}

// The DECIMAL an operand counts as in the cap check: a DECIMAL is itself, an integer type becomes
// a DECIMAL of scale 0, and other types give null.
dm::TypePtr compared_decimal(const dm::TypePtr& t) {
  if (!t || t->is_decimal()) return t;
  std::int64_t digits = 0;
  // The digits of each type's largest value: 127 has 3, 32767 has 5, 2147483647 has 10 and
  // 9223372036854775807 has 19.
  if (t->is_tinyint()) digits = 3;
  if (t->is_smallint()) digits = 5;
  if (t->is_int()) digits = 10;
  if (t->is_bigint()) digits = 19;
  if (digits == 0) return nullptr;
  return dm::make_scalar("DECIMAL", {.width = digits, .scale = 0});
}

namespace {

// Keeps one entry for each operand, null where the type has no DECIMAL form.
std::vector<dm::TypePtr> compared_decimals(std::span<const dm::TypePtr> types) {
  std::vector<dm::TypePtr> out;
  out.reserve(types.size());
  for (const dm::TypePtr& t : types) out.push_back(compared_decimal(t));
  return out;
}

}  // namespace

// Whether the common DECIMAL of the operands would need more digits than the cap allows.
// DECIMAL(20, 0) with DECIMAL(38, 37) needs 20 integer and 37 fractional digits, 57 in all.
// BigQuery always answers false and so keeps the plain operator.
bool decimals_compare_past_cap(LanguageEnum language, std::span<const dm::TypePtr> types) {
  return language != LanguageEnum::BIGQUERY &&
         dm::widens_past_decimal_cap(compared_decimals(types));
}

// Compares two DECIMALs or integers without failing on a value their capped common type cannot
// hold. Such a value is larger in magnitude than everything that type holds, so its sign alone
// decides: 12345678901234567890 < 1.5 becomes 12345678901234567890 < 0, false. Pairs within the
// cap get the plain operator.
sqltree::NodePtr sqlg_decimal_exact_compare(const ComparisonBuild& b, sqltree::Kind kind,
                                            const TypedNode& l, const TypedNode& r) {
  const dm::TypePtr pair[] = {l.type, r.type};
  if (!decimals_compare_past_cap(b.base_language(), pair))
    return sqltree::binary(kind, l.node, r.node);
  // Both DECIMAL forms are dereferenced below, so this part relies on the cap check having passed
  // only pairs that have them.
  const dm::TypePtr lt = compared_decimal(l.type);
  const dm::TypePtr widened = dm::widen_type(lt, compared_decimal(r.type));
  // Finds the side that may not fit. With DECIMAL(20, 0) on the left and a common DECIMAL(38, 37),
  // 20 integer digits exceed the 1 available, so the left is the value to fit; otherwise the right
  // is taken.
  const bool left_outside = dm::holds_more_integer_digits(*lt, *widened);
  const TypedNode& value = left_outside ? l : r;
  const TypedNode& other = left_outside ? r : l;
  const sqltree::NodePtr fitted =
      sqltree::try_cast(value.node, sqlg::type_to_sqlglot(*widened, b.base_language()));
  // The operands keep their written sides here and in the sign test, because swapping them would
  // reverse LT, LTE, GT and GTE.
  sqltree::NodePtr compared = left_outside ? sqltree::binary(kind, fitted, other.node)
                                           : sqltree::binary(kind, other.node, fitted);
  sqltree::NodePtr zero = sqltree::number_literal(0);
  // For equality the test is still right: a value outside the type is never 0, so = gives false
  // and != gives true.
  sqltree::NodePtr by_sign = left_outside ? sqltree::binary(kind, value.node, std::move(zero))
                                          : sqltree::binary(kind, std::move(zero), value.node);
  // Outside: a value the TRY_CAST made NULL. A NULL other operand leaves the plain comparison
  // NULL, except for the null-safe kinds, which tell a value from NULL.
  sqltree::NodeList outside{sqltree::is_null(fitted), sqltree::not_(sqltree::is_null(value.node))};
  const bool null_safe = kind == sqltree::Kind::NullSafeEQ || kind == sqltree::Kind::NullSafeNEQ;
  if (!null_safe) outside.push_back(sqltree::not_(sqltree::is_null(other.node)));
  // A NULL value fails the second condition of `outside` and falls through to the ordinary
  // comparison, so only a real overflow is decided by sign.
  return sqltree::case_({{sqltree::and_(std::move(outside)), std::move(by_sign)}},
                        std::move(compared));
}

// Builds the orderings and NOT_EQUALS. Without a staging type the result is one comparison,
// guarded for composites; with one, a raw and a staged comparison are both built and the CASE of
// sqlg_precision_staged_compare picks between them.
sqltree::NodePtr sqlg_binary_cmp(const ComparisonBuild& b, sqltree::Kind cmp_kind) {
  const dm::ExprPtr e1 = b.p("expr1");
  const dm::ExprPtr e2 = b.p("expr2");
  const dm::TypePtr t1 = b.gto(e1);
  const dm::TypePtr t2 = b.gto(e2);
  const sqltree::NodePtr r1 = b.recurse(e1);
  const sqltree::NodePtr r2 = b.recurse(e2);
  const sqltree::NodePtr staging = compare_staging_type(b, {"expr1", "expr2"});
  // Each operand is lowered once: the staged comparison takes the lowered operands
  // themselves, and every later use of them (the raw comparison and its guards) attaches a
  // copy, since a node lives in one place of a tree.
  if (!staging) {
    const dm::TypePtr types[] = {t1, t2};
    // Returns without the nested-NULL guard, which would add nothing to DECIMAL and integer
    // operands.
    if (decimals_compare_past_cap(b.base_language(), types))
      return sqlg_decimal_exact_compare(b, cmp_kind, {r1, t1}, {r2, t2});
  }
  sqltree::NodePtr s1 = r1;
  sqltree::NodePtr s2 = r2;
  if (staging) {
    s1 = sqlg_staged_operand(b, s1, t1, staging);
    s2 = sqlg_staged_operand(b, s2, t2, staging);
  }
  sqltree::NodePtr staged =
      sqlg_wrap_nested_null_unknown(b, {{s1, t1}, {s2, t2}}, sqltree::binary(cmp_kind, s1, s2));
  // Nothing was staged, so s1 and s2 are still the raw operands and this is the plain comparison.
  if (!staging) return staged;
  sqltree::NodePtr raw =
      sqlg_wrap_nested_null_unknown(b, {{r1, t1}, {r2, t2}}, sqltree::binary(cmp_kind, r1, r2));
  return sqlg_precision_staged_compare(b, {r1, r2}, raw, staged, staging);
}

// Equality for operands that are already lowered. It stages at the default scale whatever their
// types are, reads no `digits` argument and adds no composite guard.
sqltree::NodePtr sqlg_float_equals(const ComparisonBuild& b, const sqltree::NodePtr& l,
                                   const dm::TypePtr& lt, const sqltree::NodePtr& r,
                                   const dm::TypePtr& rt) {
  const sqltree::NodePtr staging = decimal_type(b.base_language(), kFloatCompareDecimalScale);
  return sqlg_precision_staged_compare(
      b, {l, r}, sqltree::eq(l, r),
      sqltree::eq(sqlg_staged_operand(b, l, lt, staging), sqlg_staged_operand(b, r, rt, staging)),
      staging);
}

// Picks one path in a fixed order: given digits first, then a composite left operand, then a
// floating operand on either side, and last the DECIMAL and plain case.
sqltree::NodePtr sqlg_equals(const ComparisonBuild& b) {
  const dm::ExprPtr e1 = b.p("expr1");
  const dm::ExprPtr e2 = b.p("expr2");
  const dm::TypePtr t1 = b.gto(e1);
  const dm::TypePtr t2 = b.gto(e2);
  // A lambda, so that the operands are lowered only on the path that uses them.
  const auto nan_guarded = [&] {
    const sqltree::NodePtr l = b.recurse(e1);
    const sqltree::NodePtr r = b.recurse(e2);
    // The empty name list makes the staging type non-null in every case: the given digits, or the
    // default scale.
    const sqltree::NodePtr staging = compare_staging_type(b, {});
    return sqlg_precision_staged_compare(
        b, {l, r}, sqltree::eq(l, r),
        sqltree::eq(sqlg_staged_operand(b, l, t1, staging), sqlg_staged_operand(b, r, t2, staging)),
        staging);
  };
  if (b.ne(b.p("digits"))) return nan_guarded();
  if (t1 && (t1->is_array() || t1->is_row())) {
    // Refused before the operands are lowered, so this error comes ahead of one that lowering them
    // could raise.
    if (b.base_language() == LanguageEnum::BIGQUERY) {
      b.raise_user_exception("EQUALS-COMPOSITE-NOT-SUPPORTED-DIALECT",
                             "EQUALS() on composite types is not available for SQL dialect "
                             "BIGQUERY when defining " +
                                 b.defining_feature_label() + ".");
    }
    const sqltree::NodePtr l = b.recurse(e1);
    const sqltree::NodePtr r = b.recurse(e2);
    return sqlg_wrap_nested_null_unknown(b, {{l, t1}, {r, t2}}, sqltree::eq(l, r));
  }
  if ((t1 && t1->is_xxxfloat()) || (t2 && t2->is_xxxfloat())) return nan_guarded();
  // The operands are lowered in the order written, so that a refusal names the first one.
  sqltree::NodePtr l = b.recurse(e1);
  sqltree::NodePtr r = b.recurse(e2);
  return sqlg_decimal_exact_compare(b, sqltree::Kind::EQ, {std::move(l), t1}, {std::move(r), t2});
}

// `exact_decimals`: each bound is compared as sqlg_decimal_exact_compare compares it (the
// operands are the values themselves, not staged ones).
sqltree::NodePtr sqlg_between_pair(const ComparisonBuild& b, const TypedNode& value,
                                   const TypedNode& lower, const TypedNode& upper, bool not_between,
                                   bool exact_decimals = false) {
  const auto compare = [&](sqltree::Kind kind, const TypedNode& bound) {
    return exact_decimals ? sqlg_decimal_exact_compare(b, kind, value, bound)
                          : sqltree::binary(kind, value.node, bound.node);
  };
  // Each bound has its own guard, and AND then follows three-valued logic: 5 BETWEEN NULL AND 3 is
  // NULL AND FALSE, which is FALSE, so its NOT BETWEEN is TRUE.
  sqltree::NodePtr low =
      sqlg_wrap_nested_null_unknown(b, {value, lower}, compare(sqltree::Kind::GTE, lower));
  sqltree::NodePtr high =
      sqlg_wrap_nested_null_unknown(b, {value, upper}, compare(sqltree::Kind::LTE, upper));
  sqltree::NodePtr both = sqltree::and_({std::move(low), std::move(high)});
  // The parentheses make NOT cover both bounds; a NULL result stays NULL under it.
  return not_between ? sqltree::not_(sqltree::paren(std::move(both))) : both;
}

// Lowers the three operands once and builds the pair of bounds raw and, when needed, staged. One
// floating operand among them stages all three.
sqltree::NodePtr sqlg_between(const ComparisonBuild& b, bool not_between) {
  static constexpr std::string_view kNames[] = {"expr", "lower", "upper"};
  std::vector<TypedNode> raw, staged;
  const sqltree::NodePtr staging = compare_staging_type(b, {kNames[0], kNames[1], kNames[2]});
  for (std::string_view name : kNames) {
    const dm::ExprPtr e = b.p(name);
    const dm::TypePtr t = b.gto(e);
    // Lowered once, as in a binary comparison: the raw uses attach copies.
    sqltree::NodePtr s = b.recurse(e);
    raw.push_back({s, t});
    // Without a staging type, both lists share the same lowered node.
    staged.push_back({staging ? sqlg_staged_operand(b, s, t, staging) : s, t});
  }
  // Only unstaged operands ask for the exact DECIMAL comparison, which falls back to the plain
  // operator for types within the cap.
  if (!staging) return sqlg_between_pair(b, raw[0], raw[1], raw[2], not_between, true);
  sqltree::NodePtr decimal = sqlg_between_pair(b, staged[0], staged[1], staged[2], not_between);
  // The guards cover the whole test, not one bound: a NaN in one of the three gives NULL, for NOT
  // BETWEEN too since the negation sits inside the branches, and one overflow moves both bounds to
  // the raw comparison.
  return sqlg_precision_staged_compare(b, {raw[0].node, raw[1].node, raw[2].node},
                                       sqlg_between_pair(b, raw[0], raw[1], raw[2], not_between),
                                       decimal, staging);
}

namespace {

// GREATEST or LEAST of operands whose DECIMALs compare past the 38-digit cap. The database
// would cast every operand to the widened type, which fails for a value it cannot hold even
// where another operand is the answer (LEAST of 12345678901234567890 and 1.5 in
// DECIMAL(38, 37)). The operands are compared pairwise as the comparisons compare them, and
// only the chosen one is given in the call's type: the first that is at least (at most) every
// later one, which is the first place of the extreme value.
sqltree::NodePtr past_cap_minmax(const ComparisonBuild& b, const std::vector<dm::ExprPtr>& exprs,
                                 std::span<const dm::TypePtr> types, sqltree::Kind minmax_kind) {
  // The inclusive operators let a tie go to the earlier operand; with strict ones, equal extremes
  // would match no branch of their own.
  const sqltree::Kind order =
      minmax_kind == sqltree::Kind::Greatest ? sqltree::Kind::GTE : sqltree::Kind::LTE;
  sqltree::NodeList raw;
  sqltree::NodeList any_null;
  for (const dm::ExprPtr& e : exprs) {
    raw.push_back(b.recurse(e));
    any_null.push_back(sqltree::is_null(raw.back()->copy()));
  }
  std::vector<std::pair<sqltree::NodePtr, sqltree::NodePtr>> branches;
  // This branch must come first: the comparisons after it may then assume that no operand is NULL.
  branches.emplace_back(or_preds(std::move(any_null)), sqltree::null());
  // Comparing with later operands is enough, because a branch is reached only after the earlier
  // ones lost. GREATEST(2, 5, 3): 2 >= 5 fails, then 5 >= 3 holds and gives 5. The last operand
  // needs no test and is the ELSE, so the list must not be empty.
  for (std::size_t i = 0; i + 1 < exprs.size(); ++i) {
    sqltree::NodeList beats;
    for (std::size_t j = i + 1; j < exprs.size(); ++j) {
      beats.push_back(sqlg_decimal_exact_compare(b, order, {raw[i]->copy(), types[i]},
                                                 {raw[j]->copy(), types[j]}));
    }
    branches.emplace_back(sqltree::and_(std::move(beats)), b.recurse_operand(exprs[i]));
  }
  return sqltree::case_(std::move(branches), b.recurse_operand(exprs.back()));
}

}  // namespace

// Builds GREATEST or LEAST with a NULL result when an argument is NULL. Engines differ on this,
// some skipping NULL arguments, so the CASE settles it for all of them.
sqltree::NodePtr sqlg_variadic_minmax(const ComparisonBuild& b, sqltree::Kind minmax_kind) {
  const std::vector<dm::ExprPtr> exprs = b.inner_exprs(b.p("exprs"));
  std::vector<dm::TypePtr> types;
  types.reserve(exprs.size());
  for (const dm::ExprPtr& e : exprs) types.push_back(b.gto(e));
  // Decided from the types before the arguments are lowered, since the two paths lower them
  // differently.
  if (!exprs.empty() && decimals_compare_past_cap(b.base_language(), types))
    return past_cap_minmax(b, exprs, types, minmax_kind);
  sqltree::NodeList values;
  for (const dm::ExprPtr& e : exprs) values.push_back(b.recurse_operand(e));
  const char* name = minmax_kind == sqltree::Kind::Greatest ? "Greatest" : "Least";
  // Must stay ahead of the code below, which takes the first value and would read past an empty
  // list.
  if (values.empty()) {
    b.raise_user_exception("VARIADIC-MINMAX-EMPTY",
                           std::string(name) + "() requires at least one argument when defining " +
                               b.defining_feature_label() + ".");
  }
  sqltree::NodeList any_null;
  for (const sqltree::NodePtr& v : values) any_null.push_back(sqltree::is_null(v));
  const sqltree::NodeList rest(values.begin() + 1, values.end());
  // The node holds its first argument apart from the others: GREATEST(a, b, c) has a under `this_`
  // and b, c under `expressions`.
  sqltree::NodePtr call = sqltree::Node::make(
      minmax_kind, {{sqltree::Key::this_, values.front()}, {sqltree::Key::expressions, rest}});
  return sqltree::case_({{or_preds(std::move(any_null)), sqltree::null()}}, std::move(call));
}

namespace {

// What the composite guard needs of a build when it wraps SQL text: the language and the
// spelling of row fields.
class TextBuild final : public ComparisonBuild {
 public:
  explicit TextBuild(LanguageEnum language) : language_(language) {}
  LanguageEnum base_language() const override { return language_; }
  dm::ExprPtr p(std::string_view) const override { unavailable(); }
  sqltree::NodePtr recurse(const dm::ExprPtr&) const override { unavailable(); }
  dm::TypePtr gto(const dm::ExprPtr&) const override { unavailable(); }
  bool ne(const dm::ExprPtr&) const override { unavailable(); }
  std::vector<dm::ExprPtr> inner_exprs(const dm::ExprPtr&) const override { unavailable(); }
  std::string defining_feature_label() const override { unavailable(); }
  [[noreturn]] void raise_user_exception(std::string, std::string) const override { unavailable(); }

 private:
  // Being noreturn lets the overrides above have no return statement. A guard change that starts
  // to read the call through TextBuild ends in this exception.
  [[noreturn]] static void unavailable() {
    throw shared::ApplicationException("NESTED-NULL-GUARD-NO-CALL",
                                       "The nested-NULL guard of a template reads no call.");
  }
  LanguageEnum language_;
};

}  // namespace

// Makes the template function nested_null_guard(comparison, sql1, type1, sql2, type2, ...), which
// returns SQL text. The language is captured by value, so the function can outlive this call.
pycompat::Value nested_null_guard_function(LanguageEnum language) {
  return pycompat::Value::function(
      "nested_null_guard", [language](pycompat::Args args, pycompat::KwArgs) {
        // The comparison text plus whole pairs is always an odd count: 1, 3, 5 and so on. An even
        // count means that a pair is incomplete.
        if (args.empty() || args.size() % 2 != 1 || !args[0].is_str()) {
          throw pycompat::TypeError(
              "nested_null_guard() takes the comparison text and (sql, type) pairs");
        }
        std::vector<TypedNode> typed;
        bool composite = false;
        for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
          const dm::TypePtr* type = translator::type_in_value(args[i + 1]);
          // An argument that holds no type becomes a null type, which the guard treats as a
          // scalar.
          const dm::TypePtr t = type ? *type : nullptr;
          composite = composite || (t && (t->is_array() || t->is_row()));
          // The parentheses keep an operand such as a || b whole when IS NULL or a field access is
          // attached to it.
          typed.push_back({sqltree::paren(sqltree::raw_sql(args[i].str())), t});
        }
        // Without an array or row the text is returned as it came, with no trip through the tree
        // and its generator.
        if (!composite) return args[0];
        const TextBuild b(language);
        return pycompat::Value(
            sqlg_wrap_nested_null_unknown(b, typed, sqltree::raw_sql(args[0].as_str()))
                ->sql(dialect_key(language)));
      });
}

// Maps a comparison to its builder. The small factories below capture their settings by value, so
// a returned builder does not refer to this function's locals.
ComparisonTreeBuilder comparison_tree_builder(ComparisonOp op) {
  using sqltree::Kind;
  // The null-safe (in)equality: one node for every dialect and every operand type.
  const auto null_safe = [](Kind kind) -> ComparisonTreeBuilder {
    return [kind](const ComparisonBuild& b) {
      sqltree::NodePtr l = b.recurse(b.p("expr1"));
      sqltree::NodePtr r = b.recurse(b.p("expr2"));
      // There is no composite guard here: a null-safe comparison answers true or false for NULLs,
      // and the guard would turn that answer into NULL.
      return sqlg_decimal_exact_compare(b, kind, {std::move(l), b.gto(b.p("expr1"))},
                                        {std::move(r), b.gto(b.p("expr2"))});
    };
  };
  const auto binary = [](Kind kind) -> ComparisonTreeBuilder {
    return [kind](const ComparisonBuild& b) { return sqlg_binary_cmp(b, kind); };
  };
  const auto like = [](bool negated, bool ilike) -> ComparisonTreeBuilder {
    return [negated, ilike](const ComparisonBuild& b) { return sqlg_like(b, negated, ilike); };
  };
  const auto in_list = [](bool negated) -> ComparisonTreeBuilder {
    return [negated](const ComparisonBuild& b) { return sqlg_in_list(b, negated); };
  };
  const auto between = [](bool negated) -> ComparisonTreeBuilder {
    return [negated](const ComparisonBuild& b) { return sqlg_between(b, negated); };
  };
  const auto minmax = [](Kind kind) -> ComparisonTreeBuilder {
    return [kind](const ComparisonBuild& b) { return sqlg_variadic_minmax(b, kind); };
  };
  switch (op) {
    case ComparisonOp::LessThan:
      return binary(Kind::LT);
    case ComparisonOp::GreaterThan:
      return binary(Kind::GT);
    case ComparisonOp::LessThanOrEquals:
      return binary(Kind::LTE);
    case ComparisonOp::GreaterThanOrEquals:
      return binary(Kind::GTE);
    case ComparisonOp::Equals:
      // EQUALS has its own builder while NOT_EQUALS takes the general one, so a change to
      // sqlg_equals does not reach NOT_EQUALS.
      return &sqlg_equals;
    case ComparisonOp::NotEquals:
      return binary(Kind::NEQ);
    case ComparisonOp::Between:
      return between(false);
    case ComparisonOp::NotBetween:
      return between(true);
    // The null tests test the expression alone; the type argument never reaches SQL.
    case ComparisonOp::IsNull:
      return [](const ComparisonBuild& b) { return sqltree::is_null(b.recurse(b.p("expr"))); };
    case ComparisonOp::IsNotNull:
      return [](const ComparisonBuild& b) {
        return sqltree::not_(sqltree::is_null(b.recurse(b.p("expr"))));
      };
    // DisplaysAs and IsNotDistinctFrom build the same tree, as do their two negations.
    case ComparisonOp::DisplaysAs:
      return null_safe(Kind::NullSafeEQ);
    case ComparisonOp::NotDisplaysAs:
      return null_safe(Kind::NullSafeNEQ);
    case ComparisonOp::IsDistinctFrom:
      return null_safe(Kind::NullSafeNEQ);
    case ComparisonOp::IsNotDistinctFrom:
      return null_safe(Kind::NullSafeEQ);
    case ComparisonOp::GreatestFn:
      return minmax(Kind::Greatest);
    case ComparisonOp::LeastFn:
      return minmax(Kind::Least);
    case ComparisonOp::Like:
      return like(false, false);
    case ComparisonOp::NotLike:
      return like(true, false);
    case ComparisonOp::Ilike:
      return like(false, true);
    case ComparisonOp::NotIlike:
      return like(true, true);
    case ComparisonOp::InList:
      return in_list(false);
    case ComparisonOp::NotInList:
      return in_list(true);
    case ComparisonOp::CompareChain:
      return &sqlg_compare_chain;
  }
  // Reached only by a value that has no case above; the switch has no default.
  throw shared::ApplicationException("COMPARISON-BUILDER-UNKNOWN",
                                     "No comparison tree builder for this comparison.");
}

// The tree builder the comparison records name (catalogue/data/comparison.json, and ILIKE
// and NOT ILIKE in like_quantified.json) with their comparison: the chapter's builder of it
// over the lowering's context. Each comparison's builder is made once.
namespace trees {

sqltree::NodePtr comparison_tree(const sqlg::SqlgBuild& b, ComparisonOp op) {
  // Counts on CompareChain being the last enumerator and on the values running from 0 without
  // gaps; an enumerator added after it would fall outside the table.
  static constexpr std::size_t kCount = static_cast<std::size_t>(ComparisonOp::CompareChain) + 1;
  // Filled once, on the first call, for all comparisons together. An enumerator without a case in
  // comparison_tree_builder would throw here and so fail every comparison, not only its own.
  static const std::array<ComparisonTreeBuilder, kCount> builders = [] {
    std::array<ComparisonTreeBuilder, kCount> all;
    for (std::size_t i = 0; i < kCount; ++i)
      all[i] = comparison_tree_builder(static_cast<ComparisonOp>(i));
    return all;
  }();
  // at() throws for a value outside the table instead of reading past it.
  return run_on_lowering(b, builders.at(static_cast<std::size_t>(op)));
}

}  // namespace trees

}  // namespace lumora::translator::functions
