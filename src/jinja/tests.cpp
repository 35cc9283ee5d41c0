// The standard tests (`x is defined`, `x is divisibleby 3`, ...).

#include "jinja/runtime.hpp"
#include "pycompat/ops.hpp"

namespace jinja::detail {

namespace {

using TestImpl = bool (*)(Context&, const Value&, Args, KwArgs);

// The one argument of a two-place test written as an operator (`x is eq y`), with the
// messages of Python's operator functions.
const Value& operator_operand(const char* function, Args args, KwArgs kwargs) {
  // Keywords are refused before the count is looked at, so a call with both faults gets the
  // keyword message.
  if (!kwargs.empty())
    throw pycompat::TypeError(std::string(function) + "() takes no keyword arguments");
  // The tested value arrives apart from `args` but counts as the first operand, hence the 1 added:
  // `x is eq(1, 2)` has two arguments and reports "got 3".
  if (args.size() != 1)
    throw pycompat::TypeError(std::string(function) + " expected 2 arguments, got " +
                              std::to_string(1 + args.size()));
  // The result is a reference into the call's arguments, not a copy, so it must not be kept after
  // the test returns.
  return args[0];
}

// The one argument of a two-place test (`x is sameas y`); TypeError when missing.
const Value& operand(const char* function, Args args, KwArgs kwargs, const char* name) {
  if (args.size() == 1 && kwargs.empty()) return args[0];
  // The argument may also come by keyword, but only under the parameter's own name: `x is
  // divisibleby(num=3)` is accepted because the caller passed "num" as `name`.
  if (args.empty() && kwargs.size() == 1 && kwargs[0].name == name) return kwargs[0].value;
  if (args.empty() && kwargs.empty())
    throw pycompat::TypeError(std::string(function) +
                              "() missing 1 required positional argument: '" + name + "'");
  throw pycompat::TypeError(std::string(function) + "() takes 2 positional arguments but " +
                            std::to_string(1 + args.size() + kwargs.size()) + " were given");
}

// Called first in the tests that take nothing but the value, so wrong arguments are reported
// before the value is looked at. The count in the message takes in the tested value, positional
// arguments and keywords: `x is odd(1)` says "2 were given".
void no_arguments(const char* function, Args args, KwArgs kwargs) {
  if (!args.empty() || !kwargs.empty())
    throw pycompat::TypeError(std::string(function) + "() takes 1 positional argument but " +
                              std::to_string(1 + args.size() + kwargs.size()) + " were given");
}

// An object counts as callable unless it is ruled out here, so a new object type that can't be
// called has to be added to the exclusions. An undefined value is an object too and gives true.
// Generators are recognised by class because their type name is whatever text they were built
// with; the last three types are told apart by name.
bool is_callable(const Value& v) {
  if (v.is_function()) return true;
  if (!v.is_object()) return false;
  const pycompat::Object& o = v.as_object();
  if (dynamic_cast<const Namespace*>(&o) || dynamic_cast<const Generator*>(&o)) return false;
  std::string_view type = o.type_name();
  return type != "range" && type != "_GroupTuple" && type != "Cycler";
}

// Checks both operands before `op` sees them, the left one first: when both are undefined, the
// error raised is that of `a`. The equality tests don't come through here and so raise no such
// error themselves.
bool ordered(const Value& a, const Value& b, bool (*op)(const Value&, const Value&)) {
  require_defined(a);
  require_defined(b);
  return op(a, b);
}

}  // namespace

// Registers the tests with `env`. `TestImpl` is a plain function pointer, so the lambdas can't
// capture anything; a test that needs the environment reaches it through its `Context`.
void install_tests(Environment& env) {
  auto add = [&](const char* name, TestImpl f) { env.add_test(name, f); };
  add("odd", [](Context&, const Value& v, Args a, KwArgs k) {
    no_arguments("test_odd", a, k);
    // Raises the value's own UndefinedError, which says how it arose, before any arithmetic is
    // tried.
    require_defined(v);
    // Comparing with 1 suits negative numbers when the remainder takes the divisor's sign, as in
    // Python: -3 mod 2 is 1 there, while the C++ `%` gives -1.
    return pycompat::mod(v, Value(2)) == Value(1);
  });
  add("even", [](Context&, const Value& v, Args a, KwArgs k) {
    no_arguments("test_even", a, k);
    require_defined(v);
    return pycompat::mod(v, Value(2)) == Value(0);
  });
  add("divisibleby", [](Context&, const Value& v, Args a, KwArgs k) {
    const Value& num = operand("test_divisibleby", a, k, "num");
    require_defined(v);
    require_defined(num);
    return pycompat::mod(v, num) == Value(0);
  });
  add("defined", [](Context&, const Value& v, Args a, KwArgs k) {
    no_arguments("test_defined", a, k);
    // Must not call `require_defined`: being undefined is an answer here, not an error.
    return !is_undefined(v);
  });
  add("undefined", [](Context&, const Value& v, Args a, KwArgs k) {
    no_arguments("test_undefined", a, k);
    return is_undefined(v);
  });
  add("filter", [](Context& ctx, const Value& v, Args a, KwArgs k) {
    no_arguments("test_filter", a, k);
    // The string check comes first so that `as_str` is reached only for strings; a value of
    // another kind gives false.
    return v.is_str() && ctx.environment().find_filter(v.as_str()) != nullptr;
  });
  add("test", [](Context& ctx, const Value& v, Args a, KwArgs k) {
    no_arguments("test_test", a, k);
    return v.is_str() && ctx.environment().find_test(v.as_str()) != nullptr;
  });
  add("none", [](Context&, const Value& v, Args a, KwArgs k) {
    no_arguments("test_none", a, k);
    return v.is_none();
  });
  add("boolean", [](Context&, const Value& v, Args a, KwArgs k) {
    no_arguments("test_boolean", a, k);
    return v.is_bool();
  });
  add("false", [](Context&, const Value& v, Args a, KwArgs k) {
    no_arguments("test_false", a, k);
    // The kind is checked before the value, so 0, an empty string or none is not `false` here,
    // though each is falsy.
    return v.is_bool() && !v.as_bool();
  });
  add("true", [](Context&, const Value& v, Args a, KwArgs k) {
    no_arguments("test_true", a, k);
    return v.is_bool() && v.as_bool();
  });
  add("integer", [](Context&, const Value& v, Args a, KwArgs k) {
    no_arguments("test_integer", a, k);
    return v.is_int();
  });
  add("float", [](Context&, const Value& v, Args a, KwArgs k) {
    no_arguments("test_float", a, k);
    return v.is_float();
  });
  add("lower", [](Context&, const Value& v, Args a, KwArgs k) {
    no_arguments("test_lower", a, k);
    // Works on the printed text, so a value that is not a string is converted first; an undefined
    // value is tested as empty text.
    return pycompat::call_method(Value(v.str()), "islower").truthy();
  });
  add("upper", [](Context&, const Value& v, Args a, KwArgs k) {
    no_arguments("test_upper", a, k);
    return pycompat::call_method(Value(v.str()), "isupper").truthy();
  });
  add("string", [](Context&, const Value& v, Args a, KwArgs k) {
    no_arguments("test_string", a, k);
    return v.is_str();
  });
  add("mapping", [](Context&, const Value& v, Args a, KwArgs k) {
    no_arguments("test_mapping", a, k);
    return v.is_dict();
  });
  add("number", [](Context&, const Value& v, Args a, KwArgs k) {
    no_arguments("test_number", a, k);
    return v.is_number() || v.is_decimal();
  });
  add("sequence", [](Context&, const Value& v, Args a, KwArgs k) {
    no_arguments("test_sequence", a, k);
    switch (v.kind()) {
      case pycompat::Kind::Str:
      case pycompat::Kind::Bytes:
      case pycompat::Kind::List:
      case pycompat::Kind::Tuple:
      case pycompat::Kind::Dict:
        return true;
      // Sets are left out of the kinds above, though `iterable` accepts them: they have a length
      // but no positions.
      case pycompat::Kind::Object: {
        if (is_undefined(v)) return true;
        const pycompat::Object& o = v.as_object();
        // Asks whether a length exists, not how large it is, so an empty object still counts. A
        // namespace is refused whatever it reports.
        return o.length().has_value() && !dynamic_cast<const Namespace*>(&o);
      }
      default:
        return false;
    }
  });
  add("iterable", [](Context&, const Value& v, Args a, KwArgs k) {
    no_arguments("test_iterable", a, k);
    switch (v.kind()) {
      case pycompat::Kind::Str:
      case pycompat::Kind::Bytes:
      case pycompat::Kind::List:
      case pycompat::Kind::Tuple:
      case pycompat::Kind::Dict:
      case pycompat::Kind::Set:
      case pycompat::Kind::FrozenSet:
        return true;
      case pycompat::Kind::Object:
        return v.as_object().iterate().has_value();
      default:
        return false;
    }
  });
  add("callable", [](Context&, const Value& v, Args a, KwArgs k) {
    // Has its own checks instead of `no_arguments` because the wording differs: one extra argument
    // gives "exactly one argument (2 given)".
    if (!k.empty()) throw pycompat::TypeError("callable() takes no keyword arguments");
    if (!a.empty())
      throw pycompat::TypeError("callable() takes exactly one argument (" +
                                std::to_string(1 + a.size()) + " given)");
    return is_callable(v);
  });
  add("sameas", [](Context&, const Value& v, Args a, KwArgs k) {
    // Compares identity rather than equality, and does not reject undefined values.
    return v.is(operand("test_sameas", a, k, "other"));
  });
  add("escaped", [](Context&, const Value&, Args a, KwArgs k) {
    no_arguments("test_escaped", a, k);
    return false;
  });
  add("in", [](Context&, const Value& v, Args a, KwArgs k) {
    const Value& seq = operand("test_in", a, k, "seq");
    // An undefined container holds nothing, so the answer is false and `contains` is not called.
    return !is_undefined(seq) && pycompat::contains(seq, v);
  });
  TestImpl eq = [](Context&, const Value& v, Args a, KwArgs k) {
    return v == operator_operand("eq", a, k);
  };
  TestImpl ne = [](Context&, const Value& v, Args a, KwArgs k) {
    return v != operator_operand("ne", a, k);
  };
  TestImpl gt = [](Context&, const Value& v, Args a, KwArgs k) {
    // The operand is fetched before `ordered` runs, so a wrong argument count is reported ahead of
    // an undefined value.
    return ordered(v, operator_operand("gt", a, k), pycompat::gt);
  };
  TestImpl ge = [](Context&, const Value& v, Args a, KwArgs k) {
    return ordered(v, operator_operand("ge", a, k), pycompat::ge);
  };
  TestImpl lt = [](Context&, const Value& v, Args a, KwArgs k) {
    return ordered(v, operator_operand("lt", a, k), pycompat::lt);
  };
  TestImpl le = [](Context&, const Value& v, Args a, KwArgs k) {
    return ordered(v, operator_operand("le", a, k), pycompat::le);
  };
  // The aliases share one function, so messages use its short name: `x is equalto(1, 2)` reports
  // "eq expected 2 arguments, got 3".
  for (const char* n : {"==", "eq", "equalto"}) add(n, eq);
  for (const char* n : {"!=", "ne"}) add(n, ne);
  for (const char* n : {">", "gt", "greaterthan"}) add(n, gt);
  for (const char* n : {">=", "ge"}) add(n, ge);
  for (const char* n : {"<", "lt", "lessthan"}) add(n, lt);
  for (const char* n : {"<=", "le"}) add(n, le);
}

}  // namespace jinja::detail
