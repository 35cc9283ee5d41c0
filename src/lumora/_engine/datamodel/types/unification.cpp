/*
 * Decides whether types belong together and computes the type that covers them. unify_types first
 * compares the keys of normalize_type_for_comparison, then folds the list with widen_type, so the
 * key must separate whatever widen_type refuses to combine, such as timestamps with and without a
 * time zone. comparison_operand_types_match is the looser test, which also pairs integers with
 * decimals. The functions keep no state and hand back an operand itself where they can, and the
 * row and array branches rely on that by comparing pointers.
 */
#include "lumora/_engine/datamodel/types/unification.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {

using shared::DataTypeEnum;
using shared::LanguageEnum;

namespace {

// A broken precondition of the widening rules: callers compare keys first, so reaching
// one is an internal fault, reported as such rather than by crashing.
void require(bool condition, std::string_view what) {
  if (!condition)
    throw shared::ApplicationException("TYPE-WIDENING-PRECONDITION", std::string(what));
}

// Orders the integer families by width. Any other family ranks -1, so it loses to a ranked one,
// and two unranked types tie.
int integer_rank(DataTypeEnum family) {
  switch (family) {
    case DataTypeEnum::TINYINT:
      return 0;
    case DataTypeEnum::SMALLINT:
      return 1;
    case DataTypeEnum::INT:
      return 2;
    case DataTypeEnum::BIGINT:
      return 3;
    default:
      return -1;
  }
}

bool same_entity(const ScalarType& a, const ScalarType& b) { return a.entity() == b.entity(); }

// The operand that already is the widened scalar: types are immutable and shared, so it
// serves in place of a new equal one.
TypePtr operand_equal_to(const TypePtr& a, const TypePtr& b, const ScalarType& sa,
                         const ScalarType& sb, std::string_view name,
                         const ScalarTypeOptions& options) {
  // The options must agree as a whole, not just in width or precision. `a` is tried first, so that
  // when both operands qualify the caller sees its own first pointer and can tell that nothing
  // changed.
  if (sa.name() == name && sa.options() == options) return a;
  if (sb.name() == name && sb.options() == options) return b;
  return nullptr;
}

}  // namespace

// The argument is not checked for being a DECIMAL: without a scalar or a scale, the scale is taken
// as 0. DECIMAL(12, 2) gives DECIMAL(38, 2).
TypePtr decimal_sum_type(const TypePtr& t) {
  const ScalarType* s = as_scalar(*t);
  return make_scalar("DECIMAL",
                     ScalarTypeOptions{.width = kMaxDecimalWidth,
                                       .scale = s != nullptr ? s->scale().value_or(0) : 0});
}

// Both width and scale must be set; a DECIMAL with only one of them counts as unsized. A non-null
// result therefore lets callers dereference width() and scale() without another check.
const ScalarType* sized_decimal(const Type& t) {
  const ScalarType* s = t.is_decimal() ? as_scalar(t) : nullptr;
  return s != nullptr && s->width() && s->scale() ? s : nullptr;
}

// Recurses through rows and arrays, so a row with a field of type ARRAY<DECIMAL> is reported
// although neither the row nor the array is a DECIMAL itself.
bool holds_unsized_decimal(const Type& t) {
  if (t.is_decimal()) return sized_decimal(t) == nullptr;
  if (const RowType* row = as_row(t)) {
    return std::any_of(row->fields().begin(), row->fields().end(),
                       [](const RowField& f) { return holds_unsized_decimal(*f.field_type); });
  }
  const TypePtr inner = t.is_array() ? t.get_array_inner_type() : nullptr;
  return inner != nullptr && holds_unsized_decimal(*inner);
}

namespace {

// The widest integer part and the largest scale of DECIMALs with a width and a scale, gathered
// one at a time: they pass the 38-digit cap together where the sum does.
struct DecimalSpan {
  // Both start at zero, so a span to which nothing was added is never past the cap.
  std::int64_t digits = 0;
  std::int64_t scale = 0;
  void add(const ScalarType& s) {
    // The two maxima may come from different operands. DECIMAL(38, 0) and DECIMAL(20, 10) leave
    // digits at 38 and scale at 10, together 48, which is past the cap.
    digits = std::max(digits, *s.width() - *s.scale());
    scale = std::max(scale, *s.scale());
  }
  // A sum of exactly 38 still fits.
  bool past_cap() const { return digits + scale > kMaxDecimalWidth; }
};

}  // namespace

bool widens_past_decimal_cap(const Type& a, const Type& b) {
  const ScalarType* sa = sized_decimal(a);
  const ScalarType* sb = sized_decimal(b);
  // An unsized DECIMAL or another type has no digits to compare, so the answer is no rather than
  // an error.
  if (sa == nullptr || sb == nullptr) return false;
  DecimalSpan span;
  span.add(*sa);
  span.add(*sb);
  return span.past_cap();
}

bool widens_past_decimal_cap(std::span<const TypePtr> types) {
  DecimalSpan span;
  for (const TypePtr& t : types) {
    // Null entries are passed over as well as types that are not sized DECIMALs.
    if (const ScalarType* s = t ? sized_decimal(*t) : nullptr) span.add(*s);
  }
  return span.past_cap();
}

bool holds_more_integer_digits(const Type& operand, const Type& target) {
  if (operand.is_decimal() && target.is_decimal()) {
    const ScalarType* so = sized_decimal(operand);
    const ScalarType* st = sized_decimal(target);
    if (so == nullptr || st == nullptr) return false;
    // Compares the digits before the point only: DECIMAL(38, 0) against a target of DECIMAL(38,
    // 10) is 38 > 28, so true; DECIMAL(10, 2) against DECIMAL(10, 0) is 8 > 10, so false.
    return *so->width() - *so->scale() > *st->width() - *st->scale();
  }
  const RowType* ro = as_row(operand);
  const RowType* rt = ro != nullptr ? as_row(target) : nullptr;
  if (ro != nullptr && rt != nullptr) {
    // Fields pair up by position. Where the rows differ in length, the surplus fields have no
    // counterpart and are not examined.
    const std::size_t n = std::min(ro->fields().size(), rt->fields().size());
    for (std::size_t i = 0; i < n; ++i) {
      if (holds_more_integer_digits(*ro->fields()[i].field_type, *rt->fields()[i].field_type))
        return true;
    }
    return false;
  }
  if (operand.is_array() && target.is_array()) {
    const TypePtr o = operand.get_array_inner_type();
    const TypePtr t = target.get_array_inner_type();
    return o != nullptr && t != nullptr && holds_more_integer_digits(*o, *t);
  }
  // Types of different shapes, such as an array against a row, share no place where both hold a
  // DECIMAL.
  return false;
}

TypePtr get_xxxfloat_type_from_xxxfloat_types(const TypePtr& expr1_type,
                                              const TypePtr& expr2_type) {
  if (expr1_type->is_double() || expr2_type->is_double()) return make_scalar("DOUBLE");
  return make_scalar("FLOAT");
}

TypePtr get_xxxint_type_from_xxxint_types(const TypePtr& expr1_type, const TypePtr& expr2_type) {
  // Checked before ranking, since integer_rank would quietly turn a non-integer into -1 and let
  // the other operand win.
  if (!expr1_type->is_xxxint() || !expr2_type->is_xxxint()) {
    throw shared::ApplicationException(
        "TYPE-NOT-XXXINT", "Type expr1_type=" + expr1_type->repr() +
                               " or expr2_type=" + expr2_type->repr() + " is not a xxxint");
  }
  int r1 = integer_rank(expr1_type->get_family());
  int r2 = integer_rank(expr2_type->get_family());
  // SMALLINT (1) with BIGINT (3) returns the BIGINT argument; >= keeps the first on a tie, so its
  // pointer and attributes survive.
  return r1 >= r2 ? expr1_type : expr2_type;
}

std::int64_t timestamp_precision(const ScalarType& t) {
  return t.precision().value_or(kDefaultTimestampPrecision);
}

bool timestamp_tz_key(const ScalarType& t) { return t.with_time_zone().value_or(false); }

std::string normalize_type_for_comparison(const Type& t) {
  // Width and scale are left out of the key, so DECIMAL(10, 2) and a bare DECIMAL match here; it
  // is widen_type that rejects this pair later.
  if (t.is_decimal()) return "DECIMAL";
  if (t.is_xxxint()) return "XXXINT";
  // Precision is left out because widen_type can reconcile it, while the time-zone kind stays in
  // because it cannot.
  if (t.is_timestamp()) {
    const ScalarType* s = as_scalar(t);
    require(s != nullptr, "a timestamp type must be a ScalarType");
    return timestamp_tz_key(*s) ? "TIMESTAMP_TZ" : "TIMESTAMP_NTZ";
  }
  // Field names are part of the key, unlike in comparison_operand_types_match. A row with A INT
  // and b DECIMAL(10, 2) becomes "ROW<a XXXINT, b DECIMAL>".
  if (const RowType* row = as_row(t)) {
    std::string out = "ROW<";
    bool first = true;
    for (const RowField& f : row->fields()) {
      if (!first) out += ", ";
      first = false;
      // The name in lower case, as every form writes it: a row read back from its stored
      // text, which lower-cases the names, is of the family of the row written.
      out += shared::text::lower(f.name);
      out += ' ';
      out += normalize_type_for_comparison(*f.field_type);
    }
    out += '>';
    return out;
  }
  if (t.is_array())
    return "ARRAY<" + normalize_type_for_comparison(*t.get_array_inner_type()) + ">";
  // Other types match only on identical text, so FLOAT and DOUBLE have different keys.
  return t.serialize(LanguageEnum::OMREL);
}

bool comparison_operand_types_match(const Type& a, const Type& b) {
  // Rows are taken apart before any key is built, since their keys contain the field names, which
  // do not count here. The recursion also carries the integer-with-decimal and float rules down
  // into fields and elements.
  const RowType* ra = as_row(a);
  const RowType* rb = as_row(b);
  if (ra != nullptr && rb != nullptr) {
    // The number of fields must agree, whereas widen_type simply stops at the shorter row.
    if (ra->fields().size() != rb->fields().size()) return false;
    for (std::size_t i = 0; i < ra->fields().size(); ++i) {
      if (!comparison_operand_types_match(*ra->fields()[i].field_type, *rb->fields()[i].field_type))
        return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    return comparison_operand_types_match(*a.get_array_inner_type(), *b.get_array_inner_type());
  }
  if (normalize_type_for_comparison(a) == normalize_type_for_comparison(b)) return true;
  if ((a.is_xxxint() && b.is_decimal()) || (a.is_decimal() && b.is_xxxint())) return true;
  return a.is_xxxfloat() && b.is_xxxfloat();
}

// Works by family, one branch each, and expects operands whose keys already match. Without that
// check, operands of mixed families come back as `a` with no error.
TypePtr widen_type(const TypePtr& a, const TypePtr& b) {
  if (a->is_decimal() && b->is_decimal()) {
    const ScalarType* sa = sized_decimal(*a);
    const ScalarType* sb = sized_decimal(*b);
    if (sa == nullptr || sb == nullptr) {
      // A null from sized_decimal can mean a missing width or scale, or no ScalarType at all; the
      // second is an internal fault and is sorted out first.
      require(as_scalar(*a) != nullptr && as_scalar(*b) != nullptr,
              "decimal operands must be ScalarTypes");
      if (sa == nullptr && sb == nullptr) return a;
      // The database computes such a DECIMAL in a type of its own (TO_UNIXTIME's seconds are a
      // DOUBLE): no width and scale hold both, and a cast to one would change its digits.
      throw shared::UserException("TYPE-DECIMAL-WITHOUT-SCALE",
                                  "A DECIMAL without a width and a scale cannot be combined with " +
                                      (sa == nullptr ? b : a)->serialize(LanguageEnum::OMREL) +
                                      ": cast it to a DECIMAL(p, s) or to DOUBLE first.");
    }
    // Scale and integer digits are maximised separately, because the larger width alone can lose
    // digits. DECIMAL(10, 2) with DECIMAL(10, 8) needs 8 digits before the point and 8 after it,
    // so DECIMAL(16, 8).
    std::int64_t scale = std::max(*sa->scale(), *sb->scale());
    std::int64_t digits = std::max(*sa->width() - *sa->scale(), *sb->width() - *sb->scale());
    std::int64_t width = digits + scale;
    // At the cap the scale is kept and the integer digits give way: DECIMAL(38, 0) with
    // DECIMAL(38, 10) would need 48 and becomes DECIMAL(38, 10), with room for 28 digits before
    // the point.
    if (width >= kMaxDecimalWidth) width = kMaxDecimalWidth;
    ScalarTypeOptions options{.width = width, .scale = scale};
    if (TypePtr same = operand_equal_to(a, b, *sa, *sb, "DECIMAL", options)) return same;
    return make_scalar("DECIMAL", std::move(options));
  }
  if (a->is_timestamp() && b->is_timestamp()) {
    const ScalarType* sa = as_scalar(*a);
    const ScalarType* sb = as_scalar(*b);
    require(sa != nullptr && sb != nullptr, "timestamp operands must be ScalarTypes");
    bool tz = timestamp_tz_key(*sa);
    // unify_types separates the two kinds by key beforehand; a direct caller has to do the same.
    require(tz == timestamp_tz_key(*sb),
            "timestamps of different time-zone kinds cannot be widened");
    // Two timestamps without a precision stay without one, so that each target writes its
    // own (a TIMESTAMP(3) would round Trino's microseconds away).
    ScalarTypeOptions options{.with_time_zone = tz};
    // One explicit precision is enough to make the result explicit, the unset side counting as 6:
    // TIMESTAMP(3) with a plain TIMESTAMP gives TIMESTAMP(6).
    if (sa->precision() || sb->precision()) {
      options.precision = std::max(timestamp_precision(*sa), timestamp_precision(*sb));
    }
    // An entity is kept only when both operands agree on it; otherwise the result carries none.
    if (same_entity(*sa, *sb)) options.entity = sa->entity();
    if (TypePtr same = operand_equal_to(a, b, *sa, *sb, "TIMESTAMP", options)) return same;
    return make_scalar("TIMESTAMP", std::move(options));
  }
  if (a->is_xxxint() && b->is_xxxint()) return get_xxxint_type_from_xxxint_types(a, b);
  const RowType* ra = as_row(*a);
  const RowType* rb = ra != nullptr ? as_row(*b) : nullptr;
  if (ra != nullptr && rb != nullptr) {
    std::vector<RowField> fields;
    // Fields pair up by position up to the shorter row, and the names are those of `a`.
    std::size_t n = std::min(ra->fields().size(), rb->fields().size());
    fields.reserve(n);
    // Types are immutable and shared: when every field widens to the field of `a` itself,
    // `a` is the answer and no new row is built.
    bool unchanged = n == ra->fields().size();
    for (std::size_t i = 0; i < n; ++i) {
      TypePtr widened = widen_type(ra->fields()[i].field_type, rb->fields()[i].field_type);
      // A pointer comparison: a field counts as unchanged only if widen_type returned the very
      // object of `a`. An equal but newly built type would lead to a new row.
      unchanged = unchanged && widened == ra->fields()[i].field_type;
      fields.emplace_back(ra->fields()[i].name, std::move(widened));
    }
    if (unchanged) return a;
    return make_row(std::move(fields));
  }
  if (a->is_array() && b->is_array()) {
    const TypePtr inner = a->get_array_inner_type();
    TypePtr widened = widen_type(inner, b->get_array_inner_type());
    // The same identity test as for rows, which keeps `a` with its attributes when its element
    // type already covers the other.
    if (widened == inner) return a;
    return make_array(std::move(widened));
  }
  return a;
}

std::string untyped_null_cast_hint(std::span<const TypePtr> types) {
  bool any_null =
      std::any_of(types.begin(), types.end(), [](const TypePtr& t) { return t->is_unspecified(); });
  // The empty text lets callers append the hint unconditionally.
  if (!any_null) return "";
  std::vector<std::string> renderings;
  for (const TypePtr& t : types) {
    if (t->is_unspecified()) continue;
    std::string s = t->serialize(LanguageEnum::OMREL);
    // Repeated renderings are dropped and the order of first appearance is kept: BIGINT,
    // UNSPECIFIED, BIGINT, VARCHAR yields "NULL::BIGINT, NULL::VARCHAR".
    if (std::find(renderings.begin(), renderings.end(), s) == renderings.end())
      renderings.push_back(std::move(s));
  }
  if (renderings.empty()) {
    return " Untyped NULL literals are UNSPECIFIED; give each NULL an explicit type (for example "
           "NULL::BIGINT).";
  }
  if (renderings.size() == 1) {
    return " Untyped NULL literals are UNSPECIFIED; cast them to match the other branches (for "
           "example NULL::" +
           renderings.front() + ").";
  }
  std::string out =
      " Untyped NULL literals are UNSPECIFIED; cast each NULL to match the other branches (for "
      "example ";
  for (std::size_t i = 0; i < renderings.size(); ++i) {
    if (i > 0) out += ", ";
    out += "NULL::";
    out += renderings[i];
  }
  out += ").";
  return out;
}

TypePtr unify_types(std::span<const TypePtr> types, const std::string& error_code,
                    const std::string& error_message, const RaiseFn& raise_fn) {
  // Capturing by reference is enough, as the lambda is used only during this call.
  return unify_types(
      types, error_code, [&error_message] { return error_message; }, raise_fn);
}

TypePtr unify_types(std::span<const TypePtr> types, const std::string& error_code,
                    const std::function<std::string()>& error_message, const RaiseFn& raise_fn) {
  // Must come first: everything below reads types.front().
  if (types.empty())
    throw shared::ApplicationException("UNIFY-TYPES-EMPTY", "unify_types needs at least one type.");
  // The same shared type has the same key: the keys are built only for the types that
  // are not the first one itself.
  std::optional<std::string> first_key;
  bool all_equal = true;
  // Stops at the first differing key, since one mismatch settles the matter.
  for (std::size_t i = 1; i < types.size() && all_equal; ++i) {
    if (types[i] == types.front()) continue;
    if (!first_key) first_key = normalize_type_for_comparison(*types.front());
    all_equal = normalize_type_for_comparison(*types[i]) == *first_key;
  }
  // The message shows each type's own text instead of its key, so the reader sees DECIMAL(10,2)
  // and not just the family.
  if (!all_equal) {
    std::string message = error_message() + ": [";
    for (std::size_t i = 0; i < types.size(); ++i) {
      if (i > 0) message += ", ";
      message += pycompat::repr_str(types[i]->serialize(LanguageEnum::OMREL));
    }
    message += ']';
    message += untyped_null_cast_hint(types);
    raise_fn(error_code, message);
  }
  // The running result is always the left operand, so where names or attributes are taken from
  // `a`, the first type in the list decides.
  TypePtr result = types.front();
  try {
    for (std::size_t i = 1; i < types.size(); ++i) result = widen_type(result, types[i]);
  } catch (const shared::UserException& e) {
    // Raised again through the caller, which names the feature and its place.
    raise_fn(e.code(), e.message());
    // Reached only if raise_fn returned. A failed widening leaves no usable result, so the
    // original exception goes on, unlike after a key mismatch, where unification continues.
    throw;
  }
  return result;
}

}  // namespace lumora::datamodel
