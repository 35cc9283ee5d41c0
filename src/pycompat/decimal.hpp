#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pycompat {

// decimal.Decimal as an exact value: sign, coefficient digits and exponent, or a
// special (Infinity, NaN, sNaN). It keeps the literal's exactness and trailing
// zeros (Decimal('1.50') stays 1.50); arithmetic is not provided.
class Decimal {
 public:
  enum class Special : uint8_t { Finite, Infinity, NaN, SNaN };

  Decimal() = default;  // Decimal('0')
  // Python's Decimal(str) syntax (surrounding whitespace, underscores between
  // digits, "Inf", "Infinity", "NaN", "sNaN", case-insensitive); throws
  // InvalidOperation on anything else.
  static Decimal parse(std::string_view text);
  static Decimal from_int64(int64_t v);
  // Exact value of a double, as Decimal(float) gives.
  static Decimal from_double(double d);

  bool is_negative() const noexcept { return negative_; }
  Special special() const noexcept { return special_; }
  bool is_finite() const noexcept { return special_ == Special::Finite; }
  bool is_nan() const noexcept { return special_ == Special::NaN || special_ == Special::SNaN; }
  bool is_zero() const noexcept { return is_finite() && digits_ == "0"; }
  // Coefficient digits without leading zeros ("0" for zero).
  const std::string& digits() const noexcept { return digits_; }
  int64_t exponent() const noexcept { return exponent_; }
  // True when the value is an integer (no fractional part).
  bool is_integral() const noexcept;

  std::string str() const;   // Python's str(Decimal): scientific form rules of to_sci_string
  std::string repr() const;  // "Decimal('1.50')"
  double to_double() const;  // nearest double (float(Decimal))
  // Compares numerically (ignores trailing zeros): -1, 0, 1. NaN compares as unordered:
  // callers check is_nan() first.
  int compare(const Decimal& other) const;
  // Python's hash(Decimal), equal to the hash of an equal int or float.
  int64_t python_hash() const;

 private:
  bool negative_ = false;
  Special special_ = Special::Finite;
  std::string digits_ = "0";
  int64_t exponent_ = 0;
};

}  // namespace pycompat
