/*
 * Implements signed integers of unbounded size, with Python's rules for floor division, hashing
 * and conversion to float. A number is a sign flag and a magnitude in base 2^32, stored as 32-bit
 * limbs with the least significant first. The magnitude helpers know nothing of signs: the
 * operators pick a helper from the operands' signs, then set the sign of the result. A finished
 * value has a nonzero top limb, and zero is an empty list with the sign flag clear. Comparison,
 * bit length and division rely on that form, so code that writes limbs directly must restore it.
 */
#include "pycompat/bigint.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "pycompat/errors.hpp"

namespace pycompat {

namespace {
using Limbs = std::vector<uint32_t>;

void trim_limbs(Limbs& a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
}

Limbs add_mag(const Limbs& a, const Limbs& b) {
  const Limbs& x = a.size() >= b.size() ? a : b;
  const Limbs& y = a.size() >= b.size() ? b : a;
  // The spare limb takes the final carry: 0xFFFFFFFF + 1 gives the limbs 0 and 1. Without a carry
  // it stays zero and is trimmed off.
  Limbs r(x.size() + 1);
  uint64_t carry = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    uint64_t s = static_cast<uint64_t>(x[i]) + (i < y.size() ? y[i] : 0) + carry;
    r[i] = static_cast<uint32_t>(s);
    carry = s >> 32;
  }
  r[x.size()] = static_cast<uint32_t>(carry);
  trim_limbs(r);
  return r;
}

// |a| - |b| with |a| >= |b|.
Limbs sub_mag(const Limbs& a, const Limbs& b) {
  Limbs r(a.size());
  int64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // The difference can fall as low as -2^32, so it needs a signed 64-bit type. If |a| were below
    // |b|, the last borrow would be dropped and the result wrong.
    int64_t d = static_cast<int64_t>(a[i]) - (i < b.size() ? b[i] : 0) - borrow;
    borrow = d < 0 ? 1 : 0;
    if (d < 0) d += int64_t{1} << 32;
    r[i] = static_cast<uint32_t>(d);
  }
  trim_limbs(r);
  return r;
}

Limbs mul_mag(const Limbs& a, const Limbs& b) {
  if (a.empty() || b.empty()) return {};
  Limbs r(a.size() + b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < b.size(); ++j) {
      // This sum just fits 64 bits: (2^32-1)^2 + 2*(2^32-1) is exactly 2^64-1.
      uint64_t t = static_cast<uint64_t>(a[i]) * b[j] + r[i + j] + carry;
      r[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    size_t k = i + b.size();
    // Earlier rows end one place lower, so r[k] is still zero here and one pass absorbs the carry.
    while (carry) {
      uint64_t t = static_cast<uint64_t>(r[k]) + carry;
      r[k++] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
  }
  trim_limbs(r);
  return r;
}

// Divides in place by a small divisor; returns the remainder.
uint32_t divmod_small(Limbs& a, uint32_t d) {
  uint64_t rem = 0;
  for (size_t i = a.size(); i-- > 0;) {
    // The remainder carried down is below d, so cur / d fits one limb.
    uint64_t cur = (rem << 32) | a[i];
    a[i] = static_cast<uint32_t>(cur / d);
    rem = cur % d;
  }
  trim_limbs(a);
  return static_cast<uint32_t>(rem);
}

// Sets a to a * m + add, the step by which parse and from_bytes_be take in one digit. An empty
// list with add 0 stays empty, so leading zeros create no limbs.
void mul_small_add(Limbs& a, uint32_t m, uint32_t add) {
  uint64_t carry = add;
  for (auto& limb : a) {
    uint64_t t = static_cast<uint64_t>(limb) * m + carry;
    limb = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  if (carry) a.push_back(static_cast<uint32_t>(carry));
}

int cmp_mag(const Limbs& a, const Limbs& b) {
  // Length decides only because both operands are trimmed; a high zero limb would make a smaller
  // number compare as larger.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// Knuth's algorithm D on magnitudes: q = a / b, r = a % b (b non-empty).
void divmod_mag(const Limbs& a, const Limbs& b, Limbs& q, Limbs& r) {
  if (cmp_mag(a, b) < 0) {
    q.clear();
    r = a;
    return;
  }
  if (b.size() == 1) {
    q = a;
    uint32_t rem = divmod_small(q, b[0]);
    r.clear();
    if (rem) r.push_back(rem);
    return;
  }
  // Scaling both operands by the same power of two keeps the quotient and sets the divisor's top
  // bit. That bit keeps the digit estimates below close to the true digit.
  int shift = std::countl_zero(b.back());
  auto shl = [&](const Limbs& x, size_t extra) {
    Limbs y(x.size() + extra, 0);
    for (size_t i = 0; i < x.size(); ++i) {
      uint64_t v = static_cast<uint64_t>(x[i]) << shift;
      y[i] |= static_cast<uint32_t>(v);
      if (i + 1 < y.size()) y[i + 1] |= static_cast<uint32_t>(v >> 32);
    }
    return y;
  };
  Limbs v = shl(b, 0);
  // The dividend gets an extra top limb for the bits shifted out, so u[j + n] exists for the first
  // digit, j = m.
  Limbs u = shl(a, 1);
  size_t n = v.size(), m = a.size() - b.size();
  q.assign(m + 1, 0);
  for (size_t j = m + 1; j-- > 0;) {
    uint64_t num = (static_cast<uint64_t>(u[j + n]) << 32) | u[j + n - 1];
    uint64_t qhat = num / v[n - 1];
    uint64_t rhat = num % v[n - 1];
    // The second divisor limb corrects an estimate that is too high. The range test comes first,
    // so the product is formed only when qhat fits 32 bits and cannot overflow.
    while (qhat >= (uint64_t{1} << 32) || qhat * v[n - 2] > ((rhat << 32) | u[j + n - 2])) {
      --qhat;
      rhat += v[n - 1];
      // Once rhat needs more than 32 bits, shifting it would lose its top, and the product test
      // could no longer hold anyway.
      if (rhat >= (uint64_t{1} << 32)) break;
    }
    int64_t borrow = 0;
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
      uint64_t p = qhat * v[i] + carry;
      carry = p >> 32;
      int64_t t = static_cast<int64_t>(u[i + j]) - borrow - static_cast<int64_t>(p & 0xFFFFFFFFu);
      borrow = t < 0 ? 1 : 0;
      u[i + j] = static_cast<uint32_t>(t);
    }
    int64_t t = static_cast<int64_t>(u[j + n]) - borrow - static_cast<int64_t>(carry);
    u[j + n] = static_cast<uint32_t>(t);
    // A negative result means qhat was still one too large, so one divisor is added back. The
    // carry out of the top limb cancels the borrow and is dropped on purpose.
    if (t < 0) {
      --qhat;
      uint64_t c = 0;
      for (size_t i = 0; i < n; ++i) {
        uint64_t s = static_cast<uint64_t>(u[i + j]) + v[i] + c;
        u[i + j] = static_cast<uint32_t>(s);
        c = s >> 32;
      }
      u[j + n] = static_cast<uint32_t>(static_cast<uint64_t>(u[j + n]) + c);
    }
    q[j] = static_cast<uint32_t>(qhat);
  }
  trim_limbs(q);
  // What is left in the low n limbs of u is the remainder, still scaled, so it is shifted back
  // down.
  r.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    uint64_t lo = u[i] >> shift;
    uint64_t hi =
        (shift && i + 1 < u.size()) ? (static_cast<uint64_t>(u[i + 1]) << (32 - shift)) : 0;
    r[i] = static_cast<uint32_t>(lo | hi);
  }
  trim_limbs(r);
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 exceeds the largest base, 36, so the caller's d >= base test rejects these characters.
  return 99;
}
}  // namespace

BigInt::BigInt(int64_t v) {
  if (v < 0) negative_ = true;
  // Negating in unsigned arithmetic also covers INT64_MIN, whose magnitude 2^63 has no int64_t
  // form.
  uint64_t m = v < 0 ? (~static_cast<uint64_t>(v) + 1) : static_cast<uint64_t>(v);
  while (m) {
    limbs_.push_back(static_cast<uint32_t>(m));
    m >>= 32;
  }
}

BigInt BigInt::from_uint64(uint64_t v) {
  BigInt r;
  while (v) {
    r.limbs_.push_back(static_cast<uint32_t>(v));
    v >>= 32;
  }
  return r;
}

BigInt BigInt::parse(std::string_view s, int base) {
  if (base < 2 || base > 36) throw ValueError("int() base must be >= 2 and <= 36, or 0");
  BigInt r;
  size_t i = 0;
  bool neg = false;
  // One sign is accepted. Blanks, underscores and prefixes get no special treatment: "0x1" in base
  // 16 fails at the x, whose digit value is 33.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= s.size())
    throw ValueError("invalid literal for int() with base " + std::to_string(base) + ": " +
                     std::string(s));
  for (; i < s.size(); ++i) {
    int d = digit_value(s[i]);
    if (d >= base)
      throw ValueError("invalid literal for int() with base " + std::to_string(base) + ": " +
                       std::string(s));
    mul_small_add(r.limbs_, static_cast<uint32_t>(base), static_cast<uint32_t>(d));
  }
  r.trim();
  // "-0" becomes plain zero, since zero must not carry a sign.
  r.negative_ = neg && !r.limbs_.empty();
  return r;
}

BigInt BigInt::from_bytes_be(std::string_view bytes) {
  BigInt r;
  // The cast keeps bytes from 0x80 up positive. The bytes 1, 2 give 1 * 256 + 2 = 258; no bytes
  // give zero.
  for (char c : bytes) mul_small_add(r.limbs_, 256, static_cast<unsigned char>(c));
  r.trim();
  return r;
}

BigInt BigInt::from_double(double d) {
  if (std::isinf(d)) throw OverflowError("cannot convert float infinity to integer");
  if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
  d = std::trunc(d);
  BigInt r;
  bool neg = d < 0;
  d = std::fabs(d);
  if (d < 18446744073709551616.0) {
    r = from_uint64(static_cast<uint64_t>(d));
  } else {
    int e;
    double m = std::frexp(d, &e);  // d = m * 2^e, 0.5 <= m < 1
    // This is exact, as a double has 53 significant bits. For 2^100, m is 0.5 and e is 101, so
    // mant is 2^63 and the remaining shift is 37: one whole limb and 5 bits.
    auto mant = static_cast<uint64_t>(std::ldexp(m, 64));
    r = from_uint64(mant);
    // Multiply by 2^(e-64).
    int sh = e - 64;
    size_t limb_shift = static_cast<size_t>(sh / 32);
    int bit_shift = sh % 32;
    Limbs out(limb_shift, 0);
    uint32_t carry = 0;
    for (uint32_t limb : r.limbs_) {
      out.push_back(static_cast<uint32_t>((static_cast<uint64_t>(limb) << bit_shift) | carry));
      carry =
          bit_shift ? static_cast<uint32_t>(static_cast<uint64_t>(limb) >> (32 - bit_shift)) : 0;
    }
    if (carry) out.push_back(carry);
    r.limbs_ = std::move(out);
    r.trim();
  }
  r.negative_ = neg && !r.limbs_.empty();
  return r;
}

void BigInt::trim() noexcept {
  trim_limbs(limbs_);
  if (limbs_.empty()) negative_ = false;
}

bool BigInt::fits_int64() const noexcept { return to_int64().has_value(); }

std::optional<int64_t> BigInt::to_int64() const noexcept {
  if (limbs_.size() > 2) return std::nullopt;
  uint64_t m = 0;
  if (!limbs_.empty()) m = limbs_[0];
  if (limbs_.size() == 2) m |= static_cast<uint64_t>(limbs_[1]) << 32;
  if (negative_) {
    // The negative range reaches one further than the positive: a magnitude of 2^63 is accepted
    // here and becomes INT64_MIN.
    if (m > (uint64_t{1} << 63)) return std::nullopt;
    return static_cast<int64_t>(~m + 1);
  }
  if (m > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(m);
}

double BigInt::to_double() const {
  if (limbs_.empty()) return 0.0;
  size_t bits = bit_length();
  if (bits > 1024) throw OverflowError("int too large to convert to float");
  double r;
  if (bits <= 64) {
    uint64_t m = limbs_[0] | (limbs_.size() > 1 ? static_cast<uint64_t>(limbs_[1]) << 32 : 0);
    r = static_cast<double>(m);
  } else {
    // Take the top 64 bits plus a sticky bit for correct rounding.
    size_t shift = bits - 64;
    BigInt t = *this;
    t.negative_ = false;
    bool sticky = false;
    size_t limb_shift = shift / 32, bit_shift = shift % 32;
    for (size_t i = 0; i < limb_shift; ++i) sticky |= limbs_[i] != 0;
    if (bit_shift && (limbs_[limb_shift] & ((1u << bit_shift) - 1))) sticky = true;
    uint64_t top = 0;
    for (size_t b = 0; b < 64; ++b) {
      size_t pos = shift + b;
      if ((limbs_[pos / 32] >> (pos % 32)) & 1u) top |= uint64_t{1} << b;
    }
    // Round top (64 bits) to 53 bits with round-half-even including sticky.
    uint64_t mant = top >> 11;
    uint64_t rest = top & 0x7FF;
    // Ties go to the even mantissa, unless a lower set bit, recorded in sticky, shows the value
    // lies above the halfway point.
    bool round_up = rest > 0x400 || (rest == 0x400 && (sticky || (mant & 1)));
    if (round_up) ++mant;
    r = std::ldexp(static_cast<double>(mant), static_cast<int>(shift + 11));
    // Rounding up can pass the largest double: 2^1024 - 1 has 1024 bits and passes the length
    // check, but rounds to 2^1024.
    if (std::isinf(r)) throw OverflowError("int too large to convert to float");
  }
  return negative_ ? -r : r;
}

std::string BigInt::to_string(int base) const {
  if (base < 2 || base > 36) throw ValueError("base must be between 2 and 36");
  if (limbs_.empty()) return "0";
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  Limbs t = limbs_;
  // Peel off chunks of several digits per division.
  uint32_t chunk = static_cast<uint32_t>(base);
  int per = 1;
  // Finds the largest power of the base that fits a limb: for base 10, chunk is 10^9 and per is 9.
  while (static_cast<uint64_t>(chunk) * static_cast<uint64_t>(base) <= 0xFFFFFFFFull) {
    chunk *= static_cast<uint32_t>(base);
    ++per;
  }
  while (!t.empty()) {
    uint32_t rem = divmod_small(t, chunk);
    for (int k = 0; k < per; ++k) {
      out.push_back(digits[rem % static_cast<uint32_t>(base)]);
      rem /= static_cast<uint32_t>(base);
      // Lower chunks must give all their digits, inner zeros included; only the topmost one may
      // stop early.
      if (t.empty() && rem == 0) break;
    }
  }
  while (out.size() > 1 && out.back() == '0') out.pop_back();
  if (negative_) out.push_back('-');
  std::reverse(out.begin(), out.end());
  return out;
}

size_t BigInt::bit_length() const noexcept {
  if (limbs_.empty()) return 0;
  return (limbs_.size() - 1) * 32 + (32 - static_cast<size_t>(std::countl_zero(limbs_.back())));
}

BigInt BigInt::operator-() const {
  BigInt r = *this;
  if (!r.limbs_.empty()) r.negative_ = !r.negative_;
  return r;
}

BigInt BigInt::abs() const {
  BigInt r = *this;
  r.negative_ = false;
  return r;
}

BigInt operator+(const BigInt& a, const BigInt& b) {
  BigInt r;
  if (a.negative_ == b.negative_) {
    r.limbs_ = add_mag(a.limbs_, b.limbs_);
    r.negative_ = a.negative_;
  } else {
    // With unlike signs the smaller magnitude is taken from the larger, as sub_mag requires, and
    // the larger one gives the sign.
    int c = cmp_mag(a.limbs_, b.limbs_);
    if (c == 0) return r;
    if (c > 0) {
      r.limbs_ = sub_mag(a.limbs_, b.limbs_);
      r.negative_ = a.negative_;
    } else {
      r.limbs_ = sub_mag(b.limbs_, a.limbs_);
      r.negative_ = b.negative_;
    }
  }
  r.trim();
  return r;
}

BigInt operator-(const BigInt& a, const BigInt& b) { return a + (-b); }

BigInt operator*(const BigInt& a, const BigInt& b) {
  BigInt r;
  r.limbs_ = mul_mag(a.limbs_, b.limbs_);
  // A zero product of unlike signs is marked negative here until trim clears the flag.
  r.negative_ = a.negative_ != b.negative_;
  r.trim();
  return r;
}

void BigInt::divmod(const BigInt& a, const BigInt& b, BigInt& quotient, BigInt& remainder) {
  if (b.is_zero()) throw ZeroDivisionError("integer division or modulo by zero");
  // Results are built in locals, so quotient or remainder may be the same object as a or b.
  BigInt q, r;
  divmod_mag(a.limbs_, b.limbs_, q.limbs_, r.limbs_);
  q.negative_ = a.negative_ != b.negative_;
  r.negative_ = a.negative_;
  q.trim();
  r.trim();
  // Floor semantics: adjust when the remainder's sign differs from the divisor's.
  if (!r.is_zero() && r.negative_ != b.negative_) {
    // Truncation gives -7 / 2 the quotient -3 and remainder -1; this step makes them -4 and 1, so
    // a = q * b + r still holds.
    q = q - BigInt(1);
    r = r + b;
  }
  quotient = std::move(q);
  remainder = std::move(r);
}

BigInt BigInt::floordiv(const BigInt& b) const {
  BigInt q, r;
  divmod(*this, b, q, r);
  return q;
}

BigInt BigInt::mod(const BigInt& b) const {
  BigInt q, r;
  divmod(*this, b, q, r);
  return r;
}

BigInt BigInt::pow(uint64_t e) const {
  BigInt result(1), base = *this;
  while (e) {
    // Squares the base once per exponent bit and multiplies in those whose bit is set: 3^5 is 3 *
    // 81. An exponent of 0 gives 1, even for base 0.
    if (e & 1) result = result * base;
    e >>= 1;
    if (e) base = base * base;
  }
  return result;
}

int64_t BigInt::python_hash() const noexcept {
  // Sum of limbs times 2^(32 i), reduced modulo 2^61 - 1.
  const uint64_t P = (uint64_t{1} << 61) - 1;
  uint64_t x = 0;
  for (size_t i = limbs_.size(); i-- > 0;) {
    // x = (x * 2^32 + limb) mod P, as a rotation in the 61-bit field.
    x = ((x << 32) & P) | (x >> (61 - 32));
    x += limbs_[i];
    // The limb added is far below P, so one subtraction is enough to reduce the sum.
    if (x >= P) x -= P;
  }
  auto r = static_cast<int64_t>(x);
  if (negative_) r = -r;
  // CPython reserves the hash -1 for errors, so -1 hashes to -2, the same as -2 itself.
  return r == -1 ? -2 : r;
}

std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) noexcept {
  if (a.negative_ != b.negative_)
    return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
  int c = cmp_mag(a.limbs_, b.limbs_);
  // Of two negative numbers, the one with the larger magnitude is the smaller.
  if (a.negative_) c = -c;
  return c < 0   ? std::strong_ordering::less
         : c > 0 ? std::strong_ordering::greater
                 : std::strong_ordering::equal;
}

int BigInt::compare_magnitude(const std::vector<uint32_t>& a,
                              const std::vector<uint32_t>& b) noexcept {
  return cmp_mag(a, b);
}

}  // namespace pycompat
