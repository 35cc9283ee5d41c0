// repr/str, JSON, text functions, number parsing and formatting, arithmetic:
// tables of cases whose expected outputs were taken from CPython 3.11.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>

#include "pycompat/json.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/text.hpp"
#include "pycompat/utf8.hpp"
#include "pycompat/value.hpp"

namespace pycompat {
namespace {

using namespace std::literals;

TEST(pycompatRepr, StringsFloatsBytesAndContainers) {
  // The sv suffix on the literals with \x00 keeps their full length; as a plain C string the text
  // would end at its first NUL.
  const std::pair<Value, std::string_view> cases[] = {
      {Value("a'b"), R"("a'b")"},
      {Value("a'\"b"), R"('a\'"b')"},
      {Value("\x00\t\u0085\u00ad\u200b\U000e0001\U0001F600"sv),
       R"('\x00\t\x85\xad\u200b\U000e0001😀')"},
      {Value(0.1), "0.1"},
      {Value(1e16), "1e+16"},
      {Value(1e-5), "1e-05"},
      {Value(123456789.0), "123456789.0"},
      {Value(1.7976931348623157e308), "1.7976931348623157e+308"},
      {Value(5e-324), "5e-324"},
      {Value(-0.0), "-0.0"},
      {Value(0.0001), "0.0001"},
      {Value(12345678901234567.0), "1.2345678901234568e+16"},
      {Value(HUGE_VAL), "inf"},
      {Value(std::nan("")), "nan"},
      {Value::bytes("a'\x00\xff"sv), R"(b"a'\x00\xff")"},
      {Value::tuple({1}), "(1,)"},
      {Value::set(), "set()"},
      {Value::frozenset({}), "frozenset()"},
      {Value::dict({{Value(), true}, {Value::tuple({}), false}}), "{None: True, (): False}"},
      {Value(Decimal::parse("1.50")), "Decimal('1.50')"},
      {Value(DateTime::make(2024, 1, 2, 3, 4, 5, 6, 0)),
       "datetime.datetime(2024, 1, 2, 3, 4, 5, 6, tzinfo=datetime.timezone.utc)"},
      {Value(TimeDelta::make(1, 7384, 5)),
       "datetime.timedelta(days=1, seconds=7384, microseconds=5)"},
      {Value::function("f", [](Args, KwArgs) { return Value(); }), "<built-in function f>"},
  };
  // EXPECT rather than ASSERT lets the loop go on, so one run reports each row that differs.
  for (const auto& [v, text] : cases) EXPECT_EQ(v.repr(), text);
}

// Offsets and durations are given in seconds: 19800 is 5 * 3600 + 30 * 60 and prints +05:30, and
// 7384 is 2 * 3600 + 3 * 60 + 4 and prints 2:03:04. In a negative duration the days alone carry
// the sign, hence "-2 days, 0:00:03".
TEST(pycompatRepr, StrOfDatesDecimalsAndTimedeltas) {
  // A decimal keeps its digits and exponent, so 100E-2 prints as 1.00 and not 1. The exponent form
  // depends on the place of the leading digit: 123.456E-10 has it at 10^-8 and prints 1.23456E-8.
  // Spaces around the number and underscores between digits are accepted.
  const std::pair<Value, std::string_view> cases[] = {
      {Value(DateTime::make(2024, 1, 2, 3, 4, 5, 6, 19800)), "2024-01-02 03:04:05.000006+05:30"},
      {Value(TimeDelta::make(1, 7384, 5)), "1 day, 2:03:04.000005"},
      {Value(TimeDelta::make(-2, 3)), "-2 days, 0:00:03"},
      {Value(Date::make(2024, 2, 29)), "2024-02-29"},
      {Value(Decimal::parse("0.0000001")), "1E-7"},
      {Value(Decimal::parse("123.456E-10")), "1.23456E-8"},
      {Value(Decimal::parse(" 1_000.5 ")), "1000.5"},
      {Value(Decimal::parse("100E-2")), "1.00"},
      {Value(Decimal::parse("-Infinity")), "-Infinity"},
      {Value::list({"a"}), "['a']"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(v.str(), text);
  // from_double takes the exact binary value of the double, not the short text repr gives, so all
  // 55 decimals appear.
  EXPECT_EQ(Decimal::from_double(0.1).str(),
            "0.1000000000000000055511151231257827021181583404541015625");
  EXPECT_THROW(Decimal::parse("1.2.3"), InvalidOperation);
}

// By default the output is pure ASCII: a code point above U+FFFF is written as a surrogate pair
// (U+1F600 as d83d, de00), and even 0x7f is escaped.
TEST(pycompatJson, DumpsWithPythonOptions) {
  Value v = Value::dict({{"a", Value::list({1, 2.5, Value(), true})}, {"é", "\U0001F600\x7f\n"}});
  EXPECT_EQ(dumps(v), R"({"a": [1, 2.5, null, true], "\u00e9": "\ud83d\ude00\u007f\n"})");
  DumpOptions pretty;
  // With an indent each item gets its own line, two spaces deeper per level, but an empty list or
  // dict stays closed on one line as [] or {}.
  pretty.indent = 2;
  pretty.sort_keys = true;
  EXPECT_EQ(
      dumps(Value::dict({{"b", Value::list()}, {"a", Value::list({1, Value::dict()})}}), pretty),
      "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": []\n}");
  DumpOptions compact;
  // The pair holds the item separator first and the key separator second; both lose the space that
  // the default output has after them.
  compact.separators = std::make_pair(",", ":");
  compact.ensure_ascii = false;
  EXPECT_EQ(dumps(Value::dict({{"a", 1}, {"é", Value::list({1, 2})}}), compact),
            R"({"a":1,"é":[1,2]})");
  // Keys that are not strings become JSON texts: True is "true" and None is "null", not their
  // Python spellings. A key 1 could not be added beside True, since the two are equal as keys.
  EXPECT_EQ(dumps(Value::dict({{true, 1}, {Value(), 2}, {1.5, 3}, {2, 4}, {HUGE_VAL, 5}})),
            R"({"true": 1, "null": 2, "1.5": 3, "2": 4, "Infinity": 5})");
  // The second argument turns key sorting on, so "a" comes first although "b" was inserted first.
  EXPECT_EQ(json_dumps(Value::dict({{"b", 1}, {"a", 2}}), true), R"({"a": 2, "b": 1})");
}

// Failures reach the caller as exceptions of the matching Python class, whose text names the
// offending type.
TEST(pycompatJson, DumpsErrorsAndDefaultHook) {
  const std::pair<Value, std::string_view> errors[] = {
      {Value::set({1}), "TypeError: Object of type set is not JSON serializable"},
      {Value::dict({{Value::tuple({1}), 2}}),
       "TypeError: keys must be str, int, float, bool or None, not tuple"},
      {Value::dict({{1, 2}, {"a", 3}}),
       "TypeError: '<' not supported between instances of 'str' and 'int'"},
  };
  // All rows share sorted keys because the last one fails only while its keys are compared. The
  // dict with a tuple key has a single key, so nothing is compared and the key type error is what
  // shows.
  DumpOptions sorted_keys;
  sorted_keys.sort_keys = true;
  for (const auto& [v, text] : errors) {
    try {
      dumps(v, sorted_keys);
      // Reached only when dumps returns without throwing; without it a missing error would pass
      // unnoticed.
      ADD_FAILURE() << v.repr();
    } catch (const Error& e) {
      // python_text puts the class name before the message, so this checks the kind of error as
      // well as its wording.
      EXPECT_EQ(e.python_text(), text);
    }
  }
  Value loop = Value::list();
  // The list now holds itself, and dumps must detect this and throw instead of recursing without
  // end.
  loop.as_list().append(loop);
  EXPECT_THROW(dumps(loop), ValueError);
  // Emptying the list drops its reference to itself; otherwise the cycle would keep it alive after
  // the test.
  loop.as_list().clear();
  DumpOptions strict;
  strict.allow_nan = false;
  EXPECT_THROW(dumps(Value(std::nan("")), strict), ValueError);
  DumpOptions hook;
  // The hook is called for a value JSON has no form for, and what it returns is written in its
  // place: the date and the set both arrive as strings.
  hook.default_fn = [](const Value& v) { return Value(v.str()); };
  EXPECT_EQ(dumps(Value::list({Value(Date::make(2024, 1, 2)), Value::set({1})}), hook),
            R"(["2024-01-02", "{1}"])");
}

// Loading accepts what Python's json does beyond the standard: NaN and the infinities. 1e400
// overflows to inf, -0 without a fraction is the int 0, and a long integer keeps all its digits.
// Of two equal keys the last value wins.
TEST(pycompatJson, LoadsAcceptanceAndErrors) {
  EXPECT_EQ(
      loads(
          R"({"a": 1, "a": 2, "b": [1, 2.0, -0, 1e400, NaN, -Infinity, 12345678901234567890123]})")
          .repr(),
      "{'a': 2, 'b': [1, 2.0, 0, inf, nan, -inf, 12345678901234567890123]}");
  // Two escaped surrogate halves join into one code point, and \/ is read as a plain slash.
  EXPECT_EQ(loads(R"("\ud83d\ude00\u00e9\/")").repr(), "'😀é/'");
  const std::pair<std::string_view, std::string_view> errors[] = {
      {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
      {R"({"a":1,})",
       "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
      {R"({"a" 1})", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {R"("abc)", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {R"("\x")", "Invalid \\escape: line 1 column 2 (char 1)"},
      {"\"a\nb\"", "Invalid control character at: line 1 column 3 (char 2)"},
      {"[1]\n x", "Extra data: line 2 column 2 (char 5)"},
      {"", "Expecting value: line 1 column 1 (char 0)"},
  };
  for (const auto& [text, msg] : errors) {
    try {
      loads(text);
      ADD_FAILURE() << text;
    } catch (const JSONDecodeError& e) {
      // message() is the text without the class name; the catch clause already settles the type.
      EXPECT_EQ(e.message(), msg);
    }
  }
}

// Mappings may change the length or depend on context: ß becomes SS, İ lowers to i plus a
// combining dot, and ǅ is a title form distinct from Ǆ. A Σ that ends a word lowers to ς, while
// casefold gives σ everywhere. In title case a letter after a digit starts a new word, hence 3Rd.
TEST(pycompatText, FullCaseMapping) {
  struct Case {
    // The rows fill these fields by position, so their order must match the table.
    std::string_view in, up, low, fold, tit;
  };
  const Case cases[] = {
      {"straße", "STRASSE", "straße", "strasse", "Straße"},
      {"ǅungla", "ǄUNGLA", "ǆungla", "ǆungla", "ǅungla"},
      {"ΣΑΣ", "ΣΑΣ", "σας", "σασ", "Σας"},
      {"İ", "İ", "i̇", "i̇", "İ"},
      {"ﬁ", "FI", "ﬁ", "fi", "Fi"},
      {"hello wORLD 3rd", "HELLO WORLD 3RD", "hello world 3rd", "hello world 3rd",
       "Hello World 3Rd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upper(c.in), c.up);
    EXPECT_EQ(lower(c.in), c.low);
    EXPECT_EQ(casefold(c.in), c.fold);
    EXPECT_EQ(title(c.in), c.tit);
  }
}

TEST(pycompatUtf8, LenientAndStrictReading) {
  // text, code points read leniently, first offset strict reading refuses (-1: none)
  const std::tuple<std::string_view, std::u32string_view, int> cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00e9\u20ac\U0001F600", -1},
      {"\xED\xA0\x80x", U"\xD800x", 0},                      // a lone surrogate: kept, not strict
      {"a\xC0\xAF", U"a\uFFFD\uFFFD", 1},                    // overlong
      {"\xE2\x82", U"\uFFFD\uFFFD", 0},                      // truncated
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", 0},  // above U+10FFFF
      {"ok\xFF", U"ok\uFFFD", 2},
  };
  for (const auto& [text, lenient, bad] : cases) {
    // Lenient reading gives one U+FFFD per malformed byte: the truncated two-byte text yields two
    // of them.
    EXPECT_EQ(utf8::decode(text), lenient) << text;
    std::u32string strict;
    std::optional<size_t> at = utf8::decode_strict(text, strict);
    // Offset 0 is a real answer, so the code tests whether the optional holds a value, not whether
    // that value is zero; -1 stands for a text read to its end.
    EXPECT_EQ(at ? static_cast<int>(*at) : -1, bad) << text;
  }
  // The malformed parts CPython's decoder reports and replaces.
  EXPECT_EQ(utf8::decode_step("\xE0\xA0x", 0, false).length, 2u);
  // E0 A0 is a good beginning, but x stands where the third byte belongs.
  EXPECT_EQ(utf8::decode_step("\xE0\xA0x", 0, false).fault, utf8::Fault::InvalidContinuation);
  // Here the three bytes present are all valid and the text stops before the fourth, which is a
  // different fault from a wrong byte.
  EXPECT_EQ(utf8::decode_step("\xF0\x9F\x98", 0, false).fault, utf8::Fault::UnexpectedEnd);
  EXPECT_EQ(utf8::decode_step("\x80", 0, false).fault, utf8::Fault::InvalidStart);
  // Repair keeps an encoded lone surrogate as it is. 80 cannot follow E0, so both bytes are
  // replaced, each by the three bytes of U+FFFD.
  EXPECT_EQ(utf8::repair("a\xED\xA0\x80\xE0\x80"), "a\xED\xA0\x80\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(pycompatUtf8, ScanFindsAnyNonAsciiByteWhereverItStands) {
  // Every length around the word and block sizes, with one é (two bytes), one stray
  // continuation byte or nothing at each place: the count and the ASCII flag do not depend
  // on which load of the text holds the byte.
  for (std::size_t n = 0; n <= 70; ++n) {
    const std::string plain(n, 'q');
    std::size_t points = 0;
    bool ascii = false;
    // The two outputs start at 0 and false, so the checks below show that scan sets them. Length 0
    // counts as well formed and ASCII.
    ASSERT_TRUE(utf8::scan(plain, points, ascii)) << n;
    EXPECT_EQ(points, n);
    EXPECT_TRUE(ascii) << n;
    for (std::size_t at = 0; at < n; ++at) {
      std::string accented = plain;
      // One byte gives way to two, so the text grows to n + 1 bytes but still has n code points.
      accented.replace(at, 1, "\xC3\xA9");
      ASSERT_TRUE(utf8::scan(accented, points, ascii)) << n << " " << at;
      EXPECT_EQ(points, n) << n << " " << at;
      EXPECT_FALSE(ascii) << n << " " << at;
      std::string stray = plain;
      stray[at] = '\x80';
      // With only ASCII before it, 0x80 has no lead byte and must be refused; the outputs are not
      // read after a refusal.
      EXPECT_FALSE(utf8::scan(stray, points, ascii)) << n << " " << at;
    }
  }
}

TEST(pycompatText, WhitespaceAndLineBreakSets) {
  // Whitespace here is Python's set for str, which includes the separators \x1c to \x1f, the
  // no-break space and U+0085.
  EXPECT_EQ(strip("\x1c\x1f\u00a0\u3000 a \u2029\u0085"), "a");
  EXPECT_EQ(strip("\u200b a"), "\u200b a");  // ZERO WIDTH SPACE is not whitespace
  // A limit of 1 means one cut. Leading whitespace is dropped, \x1d and the space after it count
  // as one gap, and the remainder keeps its inner and trailing whitespace.
  auto parts = split(" a\x1d b\u00a0c ", 1);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1], "b\u00a0c ");
  // The literal is cut into pieces because a hex escape takes every hex digit after it: "\x0bc"
  // would be read as one escape. With true the line ends are kept, \r\n counts as one break, and
  // the final \n adds no empty seventh line.
  auto lines = splitlines(
      "a\r\nb\x0b"
      "c\x1e"
      "d\u2028e\u0085f\n",
      true);
  const char* expected[] = {"a\r\n", "b\x0b", "c\x1e", "d\u2028", "e\u0085", "f\n"};
  // ASSERT stops here on a wrong count, since the loop below indexes six lines.
  ASSERT_EQ(lines.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(lines[i], expected[i]);
  EXPECT_THROW(split("a", ""), ValueError);
}

TEST(pycompatText, Predicates) {
  struct Case {
    std::string_view s;
    bool digit, alnum, alpha, space, ident;
  };
  // The classes overlap unevenly: ² is a digit although int() would refuse it, an underscore
  // spoils isalnum but suits an identifier, and the empty string answers false to each question.
  const Case cases[] = {
      {"123", true, true, false, false, false}, {"²", true, true, false, false, false},
      {"٣", true, true, false, false, false},   {"abc_1", false, false, false, false, true},
      {"é", false, true, true, false, true},    {" \x1f", false, false, false, true, false},
      {"", false, false, false, false, false},  {"_x", false, false, false, false, true},
      {"1x", false, true, false, false, false}, {"ǅ", false, true, true, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isdigit(c.s), c.digit) << c.s;
    EXPECT_EQ(isalnum(c.s), c.alnum) << c.s;
    EXPECT_EQ(isalpha(c.s), c.alpha) << c.s;
    EXPECT_EQ(isspace(c.s), c.space) << c.s;
    EXPECT_EQ(isidentifier(c.s), c.ident) << c.s;
  }
}

TEST(pycompatText, IntAndFloatParsing) {
  // Base 0 takes the base from the prefix, and an underscore may follow that prefix: -0x_1F is
  // -(16 + 15) = -31. An explicit base accepts its own prefix too, as in 0o17. Digits of other
  // scripts count, and values past 64 bits stay exact.
  const std::tuple<std::string_view, int, std::string_view> ints[] = {
      {"  12  ", 10, "12"},
      {"1_000", 10, "1000"},
      {"-0x_1F", 0, "-31"},
      {"0b101", 0, "5"},
      {"0o17", 8, "15"},
      {"00", 0, "0"},
      {"١٢٣", 10, "123"},
      {"z", 36, "35"},
      {"99999999999999999999", 10, "99999999999999999999"},
  };
  for (const auto& [text, base, expected] : ints)
    EXPECT_EQ(parse_int(text, base).repr(), expected) << text;
  // With base 0 a leading zero is refused unless the whole number is zeros, so 010 fails here
  // while 00 passes above.
  const std::pair<std::string_view, std::string_view> bad_ints[] = {
      {"_1", "invalid literal for int() with base 10: '_1'"},
      {"1__0", "invalid literal for int() with base 10: '1__0'"},
      {"010", "invalid literal for int() with base 0: '010'"},
      {"", "invalid literal for int() with base 10: ''"},
  };
  for (const auto& [text, msg] : bad_ints) {
    try {
      // The rows have no base column, so the base is read from the expected message. "base 10"
      // does not contain "base 0", so the search cannot confuse them.
      parse_int(text, std::string_view(msg).find("base 0") != std::string_view::npos ? 0 : 10);
      ADD_FAILURE() << text;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), msg);
    }
  }
  EXPECT_EQ(repr_float(parse_float(" -1_0.5e-1 ")), "-1.05");
  EXPECT_EQ(repr_float(parse_float("+Infinity")), "inf");
  // Underflow gives zero and overflow would give inf; neither is an error in parsing.
  EXPECT_EQ(repr_float(parse_float("1e-400")), "0.0");
  // The nearest double is the smallest subnormal, whose shortest text is 5e-324.
  EXPECT_EQ(repr_float(parse_float("4.9e-324")), "5e-324");
  try {
    parse_float("1_");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "could not convert string to float: '1_'");
  }
}

TEST(pycompatOps, ArithmeticWithPythonSemantics) {
  // Results leaving the 64-bit range become big integers. Floor division rounds down and mod takes
  // the divisor's sign: -7 = 3 * -3 + 2, and 7 = -3 * -3 - 2. Ties round to the even digit (2.5 to
  // 2, 1250 to 1200), but 2.675 is stored slightly below the tie and gives 2.67.
  const std::pair<Value, std::string_view> cases[] = {
      {add(Value(INT64_MAX), Value(1)), "9223372036854775808"},
      {sub(Value(INT64_MIN), Value(1)), "-9223372036854775809"},
      {mul(Value(int64_t{1} << 62), Value(4)), "18446744073709551616"},
      {floordiv(Value(-7), Value(2)), "-4"},
      {mod(Value(-7), Value(3)), "2"},
      {mod(Value(7), Value(-3)), "-2"},
      {floordiv(Value(-7.5), Value(2)), "-4.0"},
      {mod(Value(-7.5), Value(2)), "0.5"},
      {pow(Value(2), Value(100)), "1267650600228229401496703205376"},
      {truediv(Value(10), Value(4)), "2.5"},
      {mul(Value("ab"), Value(3)), "'ababab'"},
      {mul(Value::list({1}), Value(-1)), "[]"},
      {round(Value(2.5)), "2"},
      {round(Value(0.125), Value(2)), "0.12"},
      {round(Value(2.675), Value(2)), "2.67"},
      {round(Value(1250), Value(-2)), "1200"},
      {abs(Value(INT64_MIN)), "9223372036854775808"},
      {sub(Value(3), Value(true)), "2"},
      {mod(Value("%s-%d"), Value::tuple({"a", 3})), "'a-3'"},
      {add(Value(Date::make(2024, 2, 28)), Value(TimeDelta::make(2))), "datetime.date(2024, 3, 1)"},
      {sub(Value(Date::make(2024, 3, 1)), Value(Date::make(2023, 3, 1))),
       "datetime.timedelta(days=366)"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(v.repr(), text);
}

TEST(pycompatOps, ErrorTextsMatchCPython) {
  // Each call is wrapped in a function so that it throws inside the loop's try block and not while
  // the table is being built. Comparing two lists fails on their first differing items, so that
  // message names int and str, not list.
  const std::pair<std::function<void()>, std::string_view> cases[] = {
      {[] { truediv(Value(1), Value(0)); }, "ZeroDivisionError: division by zero"},
      {[] { floordiv(Value(1.0), Value(0)); }, "ZeroDivisionError: float floor division by zero"},
      {[] { add(Value("a"), Value(1)); },
       "TypeError: can only concatenate str (not \"int\") to str"},
      {[] { add(Value(1), Value("a")); },
       "TypeError: unsupported operand type(s) for +: 'int' and 'str'"},
      {[] { lt(Value::list({1}), Value::list({"a"})); },
       "TypeError: '<' not supported between instances of 'int' and 'str'"},
      {[] { len(Value(1)); }, "TypeError: object of type 'int' has no len()"},
      {[] { contains(Value("a"), Value(1)); },
       "TypeError: 'in <string>' requires string as left operand, not int"},
      {[] { getitem(Value::tuple({1}), Value(5)); }, "IndexError: tuple index out of range"},
      {[] { getitem(Value("abc"), Value("x")); },
       "TypeError: string indices must be integers, not 'str'"},
      {[] { percent_format("%s %s", Value::tuple({1})); },
       "TypeError: not enough arguments for format string"},
      {[] {
         // An explicit {0} followed by an automatic {} is refused even though enough arguments are
         // given.
         str_format("{0}{}", std::vector<Value>{1, 2});
       },
       "ValueError: cannot switch from manual field specification to automatic field numbering"},
  };
  for (const auto& [fn, text] : cases) {
    try {
      fn();
      ADD_FAILURE() << text;
    } catch (const Error& e) {
      EXPECT_EQ(e.python_text(), text);
    }
  }
}

TEST(pycompatOps, FormatSpecifications) {
  // The width counts signs, prefixes and separators: "#010b" leaves eight binary digits after 0b,
  // and "010," pads 1234 to 00,001,234. Underscores group hex digits by four. Centring "ab" in 7
  // leaves five fill characters, the odd one on the right. For a string, a leading 0 fills on the
  // right.
  const std::tuple<Value, std::string_view, std::string_view> cases[] = {
      {Value(1234.5), ",.2f", "1,234.50"}, {Value(1234567), "_", "1_234_567"},
      {Value(1234567), "_x", "12_d687"},   {Value(-5), "+08d", "-0000005"},
      {Value(5), "#010b", "0b00000101"},   {Value(0.5), ".1%", "50.0%"},
      {Value(1e-7), "g", "1e-07"},         {Value(HUGE_VAL), "08f", "00000inf"},
      {Value(-0.0), "z.1f", "0.0"},        {Value("ab"), "*^7", "**ab***"},
      {Value("ab"), "06", "ab0000"},       {Value(1.0), ".0", "1e+00"},
      {Value(1234), "010,", "00,001,234"}, {Value(true), "d", "1"},
      {Value(1.5), "10", "       1.5"},
  };
  for (const auto& [v, spec, text] : cases) EXPECT_EQ(format(v, spec), text) << spec;
  std::vector<Value> args = {Value("a"), Value(3.14159)};
  KwArg kw[] = {{"x", Value::list({9})}};
  // !r is applied before the width, so the three characters 'a' are padded to six. x[0] indexes
  // into the keyword argument, and doubled braces print as single ones.
  EXPECT_EQ(str_format("{0!r:>6}|{1:.2f}|{x[0]}|{{}}", args, kw), "   'a'|3.14|9|{}");
  // Six values serve seven conversions, because %% takes none; %c turns the number 65 into its
  // character.
  EXPECT_EQ(
      percent_format("%5.2f|%-5d|%05d|%x|%r|%c|%%", Value::tuple({3.14159, 42, 42, 255, "a", 65})),
      " 3.14|42   |00042|ff|'a'|A|%");
}

TEST(pycompatBigInt, DigestBaseConversion) {
  // int.from_bytes(hashlib.sha256(b"abc").digest(), "big")
  const std::string_view digest =
      "\xba\x78\x16\xbf\x8f\x01\xcf\xea\x41\x41\x40\xde\x5d\xae\x22\x23\xb0\x03\x61\xa3\x96\x17\x7a\x9c\xb4\x10\xff\x61\xf2\x00\x15\xad"sv;
  // The bytes are read as unsigned, most significant first: the top bit of the first byte is set,
  // yet the number is positive.
  BigInt n = BigInt::from_bytes_be(digest);
  EXPECT_EQ(n.to_string(),
            "84342368487090800366523834928142263660104883695016514377462985829716817089965");
  EXPECT_EQ(n.to_string(16), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Only the first 30 octal digits are compared.
  EXPECT_EQ(n.to_string(8).substr(0, 30), "135170055376170034775220240500");
  EXPECT_EQ(BigInt::parse(n.to_string(36), 36), n);
  BigInt q, r;
  // Division rounds down, so a negative dividend with a positive divisor leaves a remainder that
  // is not negative. The identity checked next would also hold for truncating division, which is
  // why the sign is checked separately.
  BigInt::divmod(-n, BigInt(1000000007), q, r);
  EXPECT_EQ((q * BigInt(1000000007) + r), -n);
  EXPECT_FALSE(r.is_negative());
  EXPECT_EQ(BigInt::parse("-9223372036854775808").to_int64(), INT64_MIN);
  // One past the largest int64 gives an empty result, not a wrapped number.
  EXPECT_FALSE(BigInt::parse("9223372036854775808").to_int64().has_value());
}

// ASCII texts are mapped eight bytes at a time, the rest one by one: every ASCII byte, at
// every place of a word and of the rest, maps as the C library maps it (the bytes next to
// the letters, '@', '[', '`' and '{', stay), and a text whose non-ASCII byte comes after a
// mapped word is mapped from its own bytes.
TEST(pycompatText, AsciiCaseMappingByWords) {
  for (int c = 0; c < 128; ++c) {
    // 19 bytes make two full words and three bytes over, so places 0 to 15 fall in words and 16 to
    // 18 in the rest. The filler 'm' is a letter, so its neighbours must be mapped in the same
    // pass.
    for (std::size_t at = 0; at < 19; ++at) {
      std::string text(19, 'm');
      text[at] = static_cast<char>(c);
      std::string up = text, low = text;
      // toupper is defined only for unsigned char values and EOF, hence the cast through unsigned
      // char.
      for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      for (char& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      ASSERT_EQ(upper(text), up) << c << " " << at;
      ASSERT_EQ(lower(text), low) << c << " " << at;
      ASSERT_EQ(casefold(text), low) << c << " " << at;
    }
  }
  // The first eight letters fill a word before the ß is met, and the result is still complete and
  // in order.
  EXPECT_EQ(upper("abcdefghij straße"), "ABCDEFGHIJ STRASSE");
  EXPECT_EQ(lower("ABCDEFGHIJ ΣΑΣ"), "abcdefghij σας");
}

TEST(pycompatText, AsciiUpperOfBytesAndComparison) {
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    // Bytes from 128 up come back unchanged, so the parts of a UTF-8 sequence are never altered.
    const char want = c < 128 ? static_cast<char>(std::toupper(c)) : ch;
    ASSERT_EQ(ascii_upper(ch), want) << c;
  }
  struct Case {
    std::string_view a, b;
    bool same;
  };
  // '[' and '{' differ by 0x20 just as a letter's two cases do, as do the last bytes of é and É,
  // so ignoring that bit alone would wrongly match them. The 19-byte names put differences both
  // inside the second word and in the three-byte tail.
  for (const Case& c :
       {Case{"", "", true}, Case{"amount_7", "AMOUNT_7", true}, Case{"Amount", "amounts", false},
        Case{"a_b", "A-B", false}, Case{"\xc3\xa9t\xc3\xa9", "\xc3\xa9T\xc3\xa9", true},
        Case{"\xc3\xa9", "\xc3\x89", false}, Case{"[", "{", false},
        // Eight-byte words: equal ones are passed over, the others compared letter by letter.
        Case{"feature_amount_0017", "feature_amount_0017", true},
        Case{"feature_amount_0017", "FEATURE_Amount_0017", true},
        Case{"feature_amount_0017", "feature_amount_0018", false},
        Case{"feature_amount_0017", "feature_AMOUNT-0017", false},
        Case{"feature\xc3\xa9mount_0017", "FEATURE\xc3\x89MOUNT_0017", false}}) {
    EXPECT_EQ(same_ascii_upper(c.a, c.b), c.same) << c.a << " " << c.b;
  }
  // These run at compile time, so the comparison must stay usable in constant expressions, where
  // memory cannot be reread through a cast pointer.
  static_assert(same_ascii_upper("feature_amount_0017", "FEATURE_AMOUNT_0017"));
  static_assert(!same_ascii_upper("feature_amount_0017", "FEATURE_AMOUNT_0018"));
}

}  // namespace
}  // namespace pycompat
