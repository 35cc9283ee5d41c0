#pragma once

// The operator table: one row per operator spelling, read by the parser (which operators
// each binary level takes, from which tokens, in which dialects) and by the generator
// (how tightly each kind binds, whether a chain of it may drop its parentheses, and how the
// base dialect writes it). Rows without a read token are parsed by dedicated code (IS,
// LIKE, IN, BETWEEN, the prefix operators) and are listed for their precedence.

#include <array>
#include <cstddef>
#include <string_view>

#include "sqltree/node.hpp"

namespace sqltree::detail {

// Binding strength, higher binds tighter. The parser's binary levels run from `Or` to
// `Exponent`; `Atom` is everything that never needs parentheses.
enum Precedence : int {
  kBinding = 0,  // name := value, name => value, aliases, lambdas, slices
  kOr = 1,
  kAnd = 2,
  kNot = 3,
  kComparison = 4,
  kBitOr = 5,
  kBitXor = 6,
  kBitAnd = 7,
  kShift = 8,
  kAdditive = 9,
  kMultiplicative = 10,
  kExponent = 11,  // ^ as power: tighter than *, looser than a sign
  kUnary = 12,
  kAtTimeZone = 13,
  kAtom = 100,
};

enum class Assoc : unsigned char {
  Left,         // a - b - c is (a - b) - c; a right operand of equal strength is wrapped
  Associative,  // a AND b AND c: equal operands of the same kind need no parentheses
};

enum OperatorFlag : unsigned {
  kWordToken = 1,       // the read token is a keyword, not punctuation
  kPostgresOnly = 2,    // read only in the Postgres dialect
  kNotPostgres = 4,     // read in every dialect but Postgres
  kRenderedAsCall = 8,  // read as an operator but written as a function: no precedence
  kConnector = 16,      // written by the AND / OR writer (line breaks when pretty)
  kCaretPower = 32,     // read where ^ is the power operator (Postgres, DuckDB)
  kCaretXor = 64,       // read where ^ is the bitwise exclusive or
};

struct Operator {
  Kind kind;
  int precedence;
  Assoc assoc;
  std::string_view token;    // what the parser reads ("" when parsed elsewhere)
  std::string_view written;  // how the base dialect writes it ("" when written elsewhere)
  unsigned flags = 0;
};

inline constexpr Operator kOperators[] = {
    {Kind::Or, kOr, Assoc::Associative, "OR", "OR", kWordToken | kConnector},
    {Kind::And, kAnd, Assoc::Associative, "AND", "AND", kWordToken | kConnector},
    {Kind::Not, kNot, Assoc::Left, "", ""},
    {Kind::EQ, kComparison, Assoc::Left, "=", "="},
    {Kind::EQ, kComparison, Assoc::Left, "==", ""},
    {Kind::NEQ, kComparison, Assoc::Left, "<>", "<>"},
    {Kind::NEQ, kComparison, Assoc::Left, "!=", ""},
    {Kind::LT, kComparison, Assoc::Left, "<", "<"},
    {Kind::LTE, kComparison, Assoc::Left, "<=", "<="},
    {Kind::GT, kComparison, Assoc::Left, ">", ">"},
    {Kind::GTE, kComparison, Assoc::Left, ">=", ">="},
    {Kind::NullSafeEQ, kComparison, Assoc::Left, "<=>", "IS NOT DISTINCT FROM"},
    {Kind::RegexpLike, kComparison, Assoc::Left, "~", "", kPostgresOnly | kRenderedAsCall},
    {Kind::ArrayContains, kComparison, Assoc::Left, "@>", "", kPostgresOnly | kRenderedAsCall},
    {Kind::NullSafeNEQ, kComparison, Assoc::Left, "", "IS DISTINCT FROM"},
    {Kind::Is, kComparison, Assoc::Left, "", "IS"},
    {Kind::Like, kComparison, Assoc::Left, "", "LIKE"},
    {Kind::ILike, kComparison, Assoc::Left, "", "ILIKE"},
    {Kind::Escape, kComparison, Assoc::Left, "", "ESCAPE"},
    {Kind::In, kComparison, Assoc::Left, "", ""},
    {Kind::Between, kComparison, Assoc::Left, "", ""},
    {Kind::BitwiseOr, kBitOr, Assoc::Associative, "|", "|"},
    {Kind::BitwiseXor, kBitXor, Assoc::Associative, "^", "^", kCaretXor},
    {Kind::BitwiseXor, kBitXor, Assoc::Associative, "#", "", kPostgresOnly},
    {Kind::BitwiseAnd, kBitAnd, Assoc::Associative, "&", "&"},
    {Kind::BitwiseLeftShift, kShift, Assoc::Left, "<<", "<<"},
    {Kind::BitwiseRightShift, kShift, Assoc::Left, ">>", ">>"},
    {Kind::Add, kAdditive, Assoc::Left, "+", "+"},
    {Kind::Sub, kAdditive, Assoc::Left, "-", "-"},
    {Kind::DPipe, kAdditive, Assoc::Associative, "||", "||"},
    {Kind::Mul, kMultiplicative, Assoc::Left, "*", "*"},
    {Kind::Div, kMultiplicative, Assoc::Left, "/", "/"},
    {Kind::Mod, kMultiplicative, Assoc::Left, "%", "%"},
    {Kind::IntDiv, kMultiplicative, Assoc::Left, "//", "DIV"},
    {Kind::Pow, kExponent, Assoc::Left, "^", "", kCaretPower | kRenderedAsCall},
    {Kind::Neg, kUnary, Assoc::Left, "", ""},
    {Kind::BitwiseNot, kUnary, Assoc::Left, "", ""},
    {Kind::AtTimeZone, kAtTimeZone, Assoc::Left, "", ""},
    {Kind::PropertyEQ, kBinding, Assoc::Left, "", ":="},
    {Kind::Kwarg, kBinding, Assoc::Left, "", "=>"},
    {Kind::Slice, kBinding, Assoc::Left, "", ""},
    {Kind::Lambda, kBinding, Assoc::Left, "", ""},
    {Kind::Alias, kBinding, Assoc::Left, "", ""},
};

// Whether a row is read in a dialect (`postgres`: the Postgres dialect or one derived from
// it is reading; `caret_power`: the dialect reads ^ as the power operator).
constexpr bool read_in(const Operator& op, bool postgres, bool caret_power) {
  if (op.token.empty()) return false;
  if ((op.flags & kPostgresOnly) && !postgres) return false;
  if ((op.flags & kNotPostgres) && postgres) return false;
  if ((op.flags & kCaretPower) && !caret_power) return false;
  if ((op.flags & kCaretXor) && caret_power) return false;
  return true;
}

inline constexpr std::size_t kKindCount = [] {
  std::size_t n = 0;
#define X(name, flags, args, sql) ++n;
#include "sqltree/kinds.def"
#undef X
  return n;
}();

struct KindBinding {
  int precedence;
  bool associative;
};

// The generator's view of the table, by kind.
inline constexpr std::array<KindBinding, kKindCount> kBindings = [] {
  std::array<KindBinding, kKindCount> out{};
  for (KindBinding& b : out) b = KindBinding{kAtom, false};
  for (const Operator& op : kOperators) {
    if (op.flags & kRenderedAsCall) continue;
    auto& b = out[static_cast<std::size_t>(op.kind)];
    b.precedence = op.precedence;
    b.associative = op.assoc == Assoc::Associative;
  }
  return out;
}();

inline const KindBinding& binding(Kind kind) { return kBindings[static_cast<std::size_t>(kind)]; }

}  // namespace sqltree::detail
