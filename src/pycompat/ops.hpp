#pragma once

// Python's operators and built-in protocols on Values: item and attribute access,
// len, iteration, `in`, arithmetic, comparison, calls and format().
// Errors are raised as the exceptions CPython raises, with its texts.

#include <string>
#include <string_view>
#include <vector>

#include "pycompat/value.hpp"

namespace pycompat {

// --- access --------------------------------------------------------------------
// obj[key]: list/tuple/str/bytes indices and slices are not here (see slice());
// dict lookup raises KeyError; objects use Object::get_item.
Value getitem(const Value& obj, const Value& key);
// obj[start:stop:step] with Python's clamping; None means omitted.
Value slice(const Value& obj, const Value& start, const Value& stop, const Value& step = Value());
// getattr(obj, name): methods of built-in types come back as bound callables;
// AttributeError "'int' object has no attribute 'x'" when missing.
Value getattr(const Value& obj, std::string_view name);
// getattr without raising: nullopt when missing.
std::optional<Value> try_getattr(const Value& obj, std::string_view name);
// obj.name(*args, **kwargs) without materialising the bound method.
Value call_method(const Value& obj, std::string_view name, Args args = {}, KwArgs kwargs = {});
// obj(*args, **kwargs); TypeError "'int' object is not callable".
Value call(const Value& callee, Args args = {}, KwArgs kwargs = {});

// len(obj); TypeError "object of type 'int' has no len()".
size_t len(const Value& obj);
// The elements that `for x in obj` visits (list(obj)): str gives its characters,
// dict its keys; TypeError "'int' object is not iterable".
std::vector<Value> iterate(const Value& obj);
// `item in container`.
bool contains(const Value& container, const Value& item);

// --- arithmetic ------------------------------------------------------------------
Value add(const Value& a,
          const Value& b);  // a + b (numbers, str/list/tuple/bytes concatenation, date + timedelta)
Value sub(const Value& a, const Value& b);       // a - b
Value mul(const Value& a, const Value& b);       // a * b (with sequence repetition)
Value truediv(const Value& a, const Value& b);   // a / b
Value floordiv(const Value& a, const Value& b);  // a // b
Value mod(const Value& a, const Value& b);       // a % b (with printf-style str formatting)
Value pow(const Value& a, const Value& b);       // a ** b
Value neg(const Value& a);                       // -a
Value pos(const Value& a);                       // +a
Value abs(const Value& a);                       // abs(a)
// round(x) and round(x, ndigits): half-even on the exact value; round(float) without
// ndigits (or None) gives an int, with ndigits a float; ints stay ints.
Value round(const Value& x, const Value& ndigits = Value());

// --- comparison ------------------------------------------------------------------
// Python ordering; TypeError "'<' not supported between instances of 'int' and 'str'".
bool lt(const Value& a, const Value& b);
bool le(const Value& a, const Value& b);
bool gt(const Value& a, const Value& b);
bool ge(const Value& a, const Value& b);
// sorted(values) with Python's stable sort and ordering; `key` may be None.
std::vector<Value> sorted(std::vector<Value> values, const Value& key = Value(),
                          bool reverse = false);

// --- conversions -------------------------------------------------------------------
// int(x) for numbers and strings (base 10); float(x); str(x) is Value::str().
Value to_int(const Value& v);
Value to_float(const Value& v);
// format(value, spec): Python's format-specification mini-language
// ("{:>10}", "{:.2f}", "{:,}", "{:08.3e}", ...).
std::string format(const Value& v, std::string_view spec);
// printf-style `fmt % args` for str (args is one value or a tuple/dict).
std::string percent_format(std::string_view fmt, const Value& args);
// str.format(*args, **kwargs).
std::string str_format(std::string_view fmt, Args args, KwArgs kwargs = {});

}  // namespace pycompat
