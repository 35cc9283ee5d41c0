/*
 * Builds, prints, compares and hashes exact decimal values held as a sign, a string of coefficient
 * digits and a power-of-ten exponent. Each factory starts from a default zero and fills in the
 * fields, leaving no leading zeros in the digits. The zero test, the printing rules and the
 * comparison all depend on that form, because they take the digit count as a measure of size. A
 * NaN keeps its payload in the same digit string, so the special kind has to be examined before
 * the digits are read as a number.
 */
#include "pycompat/decimal.hpp"

#include <cmath>
#include <cstdlib>

#include "pycompat/bigint.hpp"
#include "pycompat/errors.hpp"

namespace pycompat {

namespace {
// Products of two residues below 2^61 need up to 122 bits, more than uint64_t holds.
__extension__ typedef unsigned __int128 u128;
// This modulus is prime, so ten has an inverse, which python_hash needs for negative exponents.
constexpr uint64_t kModulus = (uint64_t{1} << 61) - 1;

uint64_t mulmod(uint64_t a, uint64_t b) {
  return static_cast<uint64_t>(static_cast<u128>(a) * b % kModulus);
}
// Square and multiply: for e = 5, binary 101, the result takes in b and b^4, skipping b^2.
uint64_t powmod(uint64_t b, uint64_t e) {
  uint64_t r = 1;
  b %= kModulus;
  while (e) {
    if (e & 1) r = mulmod(r, b);
    b = mulmod(b, b);
    e >>= 1;
  }
  return r;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Setting bit 0x20 folds the case of ASCII letters. It would also equate some punctuation, such as
// '@' and '`', so one side must consist of letters only.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

[[noreturn]] void syntax_error() { throw InvalidOperation("[<class 'decimal.ConversionSyntax'>]"); }

// Digits with single underscores between them (Python's numeric literal rule).
bool take_digits(std::string_view s, size_t& i, std::string& out) {
  // The output may already hold integer digits, so the underscore rule and the result count just
  // what this call appends. In "1._5" the underscore is left unread and the caller's end check
  // rejects the text.
  size_t start = out.size();
  while (i < s.size()) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      out.push_back(c);
      ++i;
    } else if (c == '_' && out.size() > start && i + 1 < s.size() && s[i + 1] >= '0' &&
               s[i + 1] <= '9') {
      ++i;
    } else {
      break;
    }
  }
  return out.size() > start;
}

void strip_leading_zeros(std::string& d) {
  // An empty string also ends up as "0", which parse_nan relies on for a NaN without a payload.
  size_t k = d.find_first_not_of('0');
  if (k == std::string::npos)
    d.assign(1, '0');
  else
    d.erase(0, k);
}
}  // namespace

Decimal Decimal::parse(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  std::string_view s = text.substr(b, e - b);
  Decimal d;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) d.negative_ = s[i++] == '-';
  std::string_view rest = s.substr(i);
  if (iequals(rest, "inf") || iequals(rest, "infinity")) {
    d.special_ = Special::Infinity;
    return d;
  }
  auto parse_nan = [&](size_t skip, Special kind) {
    d.special_ = kind;
    std::string payload;
    size_t k = i + skip;
    // A payload is optional, but anything after the name must be digits. "NaN007" stores "7",
    // while plain "NaN" stores "0", which str() leaves out.
    if (k < s.size() && !take_digits(s, k, payload)) syntax_error();
    if (k != s.size()) syntax_error();
    strip_leading_zeros(payload);
    d.digits_ = payload;
    return d;
  };
  if (rest.size() >= 3 && iequals(rest.substr(0, 3), "nan")) return parse_nan(3, Special::NaN);
  if (rest.size() >= 4 && iequals(rest.substr(0, 4), "snan")) return parse_nan(4, Special::SNaN);
  std::string digits;
  // Integer and fraction digits go into one string, and the fraction's length becomes a negative
  // exponent: "1.50" gives "150" with exponent -2.
  bool int_part = take_digits(s, i, digits);
  int64_t exponent = 0;
  bool frac_part = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t before = digits.size();
    frac_part = take_digits(s, i, digits);
    exponent = -static_cast<int64_t>(digits.size() - before);
  }
  // Accepts "5." and ".5" but rejects "." and "e5".
  if (!int_part && !frac_part) syntax_error();
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    std::string ed;
    if (!take_digits(s, i, ed)) syntax_error();
    strip_leading_zeros(ed);
    // At most 17 digits keeps strtoll in range and leaves ample room for adding the fraction's
    // length to the exponent.
    if (ed.size() > 17) syntax_error();
    int64_t ev = std::strtoll(ed.c_str(), nullptr, 10);
    exponent += eneg ? -ev : ev;
  }
  if (i != s.size()) syntax_error();
  // Dropping leading zeros leaves the exponent alone: "0.05" becomes "5" with exponent -2, and
  // "0.00" becomes "0" with exponent -2.
  strip_leading_zeros(digits);
  d.digits_ = std::move(digits);
  d.exponent_ = exponent;
  return d;
}

Decimal Decimal::from_int64(int64_t v) {
  Decimal d;
  d.negative_ = v < 0;
  // Negating as a BigInt avoids the overflow that INT64_MIN would cause in int64_t.
  d.digits_ = BigInt(v).abs().to_string();
  return d;
}

Decimal Decimal::from_double(double v) {
  Decimal d;
  // signbit, unlike v < 0, also sees the sign of -0.0 and of a NaN.
  d.negative_ = std::signbit(v);
  if (std::isnan(v)) {
    d.special_ = Special::NaN;
    return d;
  }
  if (std::isinf(v)) {
    d.special_ = Special::Infinity;
    return d;
  }
  v = std::fabs(v);
  if (v == 0.0) return d;
  int e;
  double m = std::frexp(v, &e);
  // frexp returns m in [0.5, 1), so scaling by 2^53 gives an exact integer for any double.
  auto mant = static_cast<int64_t>(std::ldexp(m, 53));
  e -= 53;
  // Removes spare factors of two so that the result has no more decimal places than needed. For
  // 0.5 this turns 2^52 with e = -53 into 1 with e = -1.
  while (mant % 2 == 0 && e < 0) {
    mant /= 2;
    ++e;
  }
  BigInt coeff(mant);
  if (e >= 0) {
    coeff = coeff * BigInt(2).pow(static_cast<uint64_t>(e));
    d.exponent_ = 0;
  } else {
    // Since 2^-k equals 5^k * 10^-k, the value stays exact: 0.75 is 3 * 2^-2, which becomes 3 * 25
    // = 75 with exponent -2.
    coeff = coeff * BigInt(5).pow(static_cast<uint64_t>(-e));
    d.exponent_ = e;
  }
  d.digits_ = coeff.to_string();
  return d;
}

bool Decimal::is_integral() const noexcept {
  if (!is_finite()) return false;
  if (exponent_ >= 0 || digits_ == "0") return true;
  auto frac = static_cast<size_t>(-exponent_);
  // With no digit left of the point, a nonzero value lies below one. This return also keeps the
  // subtraction in the loop from wrapping.
  if (frac >= digits_.size()) return false;
  for (size_t k = digits_.size() - frac; k < digits_.size(); ++k)
    if (digits_[k] != '0') return false;
  return true;
}

std::string Decimal::str() const {
  std::string out = negative_ ? "-" : "";
  switch (special_) {
    case Special::Infinity:
      return out + "Infinity";
    case Special::NaN:
      return out + "NaN" + (digits_ == "0" ? "" : digits_);
    case Special::SNaN:
      return out + "sNaN" + (digits_ == "0" ? "" : digits_);
    case Special::Finite:
      break;
  }
  auto len = static_cast<int64_t>(digits_.size());
  // The exponent the first digit has in scientific form. Plain notation needs exponent_ <= 0 and
  // this at least -6, so "0.000001" stays plain while "0.0000001" prints as "1E-7" and "1E+3"
  // keeps its exponent.
  int64_t adjusted = exponent_ + len - 1;
  if (exponent_ <= 0 && adjusted >= -6) {
    if (exponent_ == 0) return out + digits_;
    // Number of digits before the point: "150" with exponent -2 gives 1, hence "1.50". If it is
    // zero or negative, zeros fill the gap: "5" with exponent -3 gives -2, hence "0.005".
    int64_t point = len + exponent_;
    if (point > 0)
      return out + digits_.substr(0, static_cast<size_t>(point)) + "." +
             digits_.substr(static_cast<size_t>(point));
    return out + "0." + std::string(static_cast<size_t>(-point), '0') + digits_;
  }
  out += digits_[0];
  if (len > 1) {
    out += '.';
    out += digits_.substr(1);
  }
  out += 'E';
  out += adjusted < 0 ? '-' : '+';
  out += std::to_string(adjusted < 0 ? -adjusted : adjusted);
  return out;
}

std::string Decimal::repr() const { return "Decimal('" + str() + "')"; }

double Decimal::to_double() const {
  switch (special_) {
    case Special::Infinity:
      return negative_ ? -HUGE_VAL : HUGE_VAL;
    case Special::NaN:
    case Special::SNaN:
      return negative_ ? -std::nan("") : std::nan("");
    case Special::Finite:
      break;
  }
  // Leaves the rounding to one strtod call. The text has no decimal point, so the locale's point
  // character plays no part, and a value out of range becomes HUGE_VAL rather than an exception.
  std::string t = (negative_ ? "-" : "") + digits_ + "e" + std::to_string(exponent_);
  return std::strtod(t.c_str(), nullptr);
}

int Decimal::compare(const Decimal& o) const {
  auto sign_of = [](const Decimal& d) { return d.is_zero() ? 0 : (d.negative_ ? -1 : 1); };
  if (special_ == Special::Infinity || o.special_ == Special::Infinity) {
    // Infinities rank as -2 and 2, outside the -1 to 1 of finite signs, and two infinities of the
    // same sign compare equal.
    int a = special_ == Special::Infinity ? (negative_ ? -2 : 2) : sign_of(*this);
    int b = o.special_ == Special::Infinity ? (o.negative_ ? -2 : 2) : sign_of(o);
    return a < b ? -1 : a > b ? 1 : 0;
  }
  int sa = sign_of(*this), sb = sign_of(o);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  // Same sign: compare magnitudes by adjusted exponent, then digits.
  int64_t adj_a = exponent_ + static_cast<int64_t>(digits_.size());
  int64_t adj_b = o.exponent_ + static_cast<int64_t>(o.digits_.size());
  int mag;
  if (adj_a != adj_b) {
    mag = adj_a < adj_b ? -1 : 1;
  } else {
    // The leading digits now have the same place value, so the shorter string is read as if padded
    // with zeros: "15" and "150" compare equal for 1.5 and 1.50.
    size_t n = std::max(digits_.size(), o.digits_.size());
    mag = 0;
    for (size_t k = 0; k < n && mag == 0; ++k) {
      char x = k < digits_.size() ? digits_[k] : '0';
      char y = k < o.digits_.size() ? o.digits_[k] : '0';
      if (x != y) mag = x < y ? -1 : 1;
    }
  }
  return sa < 0 ? -mag : mag;
}

int64_t Decimal::python_hash() const {
  if (special_ == Special::SNaN) throw TypeError("Cannot hash a signaling NaN value.");
  if (special_ == Special::NaN) return 0;
  if (special_ == Special::Infinity) return negative_ ? -314159 : 314159;
  // Ten times this number is 9 * kModulus + 1, so its powers act as negative powers of ten under
  // the modulus.
  constexpr uint64_t kTenInverse = 2075258708292324556ull;
  uint64_t exp_hash = exponent_ >= 0 ? powmod(10, static_cast<uint64_t>(exponent_))
                                     : powmod(kTenInverse, static_cast<uint64_t>(-exponent_));
  uint64_t coeff = 0;
  // Reduces after each digit, so coefficients of any length work. The 128-bit step is needed
  // because ten times a residue can exceed 64 bits.
  for (char c : digits_)
    coeff = static_cast<uint64_t>((static_cast<u128>(coeff) * 10 + static_cast<uint64_t>(c - '0')) %
                                  kModulus);
  auto h = static_cast<int64_t>(mulmod(coeff, exp_hash));
  if (negative_) h = -h;
  // CPython reserves -1 as the error result of a hash function.
  return h == -1 ? -2 : h;
}

}  // namespace pycompat
