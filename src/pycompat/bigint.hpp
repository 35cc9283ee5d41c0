#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pycompat {

// An arbitrary-precision signed integer with Python's int semantics for division
// (floor division, modulo with the divisor's sign) and Python's text forms.
// Magnitude is little-endian base 2^32; zero has no limbs and is never negative.
class BigInt {
 public:
  BigInt() = default;
  BigInt(int64_t v);  // NOLINT(google-explicit-constructor): widening is lossless
  static BigInt from_uint64(uint64_t v);
  // Parses digits in `base` (2..36) with an optional sign; no prefix, no underscores,
  // no whitespace (int() parsing with Python's full syntax is pycompat::parse_int).
  // Throws ValueError on a malformed text.
  static BigInt parse(std::string_view digits, int base = 10);
  // Big-endian unsigned bytes (for example a SHA-256 digest).
  static BigInt from_bytes_be(std::string_view bytes);
  // The integer part of a finite double (as int(x)); throws on inf/nan like Python.
  static BigInt from_double(double d);

  bool is_zero() const noexcept { return limbs_.empty(); }
  bool is_negative() const noexcept { return negative_; }
  int sign() const noexcept { return is_zero() ? 0 : (negative_ ? -1 : 1); }
  bool fits_int64() const noexcept;
  std::optional<int64_t> to_int64() const noexcept;
  // Nearest double, as float(int) does; throws OverflowError
  // ("int too large to convert to float") when out of range.
  double to_double() const;
  // Digits in `base` (2..36), lower-case letters, a leading '-' when negative.
  std::string to_string(int base = 10) const;
  size_t bit_length() const noexcept;

  BigInt operator-() const;
  BigInt abs() const;
  friend BigInt operator+(const BigInt& a, const BigInt& b);
  friend BigInt operator-(const BigInt& a, const BigInt& b);
  friend BigInt operator*(const BigInt& a, const BigInt& b);
  // Floor division and modulo as Python's // and %; throw ZeroDivisionError.
  static void divmod(const BigInt& a, const BigInt& b, BigInt& quotient, BigInt& remainder);
  BigInt floordiv(const BigInt& b) const;
  BigInt mod(const BigInt& b) const;
  BigInt pow(uint64_t exponent) const;
  // Python's hash of an int (modulo 2^61 - 1, -1 mapped to -2).
  int64_t python_hash() const noexcept;

  friend bool operator==(const BigInt& a, const BigInt& b) noexcept = default;
  friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) noexcept;

  const std::vector<uint32_t>& limbs() const noexcept { return limbs_; }

 private:
  void trim() noexcept;
  static int compare_magnitude(const std::vector<uint32_t>& a,
                               const std::vector<uint32_t>& b) noexcept;

  bool negative_ = false;
  std::vector<uint32_t> limbs_;
};

}  // namespace pycompat
