// The standard globals of the environment and the Python builtins a host may add.

#include <cmath>

#include "jinja/lexer.hpp"
#include "jinja/runtime.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/text.hpp"

namespace jinja::detail {

namespace {

using pycompat::KwArg;

// Accepts an int or a bool, so True counts as 1, and raises TypeError for other types instead of
// converting them.
std::int64_t index_arg(const Value& v) {
  if (v.is_int() || v.is_bool()) return v.as_int();
  throw pycompat::TypeError("'" + std::string(v.type_name()) +
                            "' object cannot be interpreted as an integer");
}

// A lazy Python range: only the three bounds are stored, and length, indexing, truth and equality
// are computed from them. The step must not be zero; the range global refuses that, and slice()
// multiplies two non-zero steps.
class Range final : public pycompat::Object {
 public:
  Range(std::int64_t start, std::int64_t stop, std::int64_t step)
      : start_(start), stop_(stop), step_(step) {}
  std::string_view type_name() const override { return "range"; }
  std::optional<std::size_t> length() const override { return size(); }
  std::optional<Value> iterate() const override {
    std::size_t n = size();
    // Iterating builds every item up front, so memory grows with the length. The cap is tested
    // before reserve(); length and indexing have no such limit.
    if (n > 10'000'000) throw pycompat::OverflowError("range too large to iterate in a template");
    std::vector<Value> items;
    items.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      items.emplace_back(start_ + static_cast<std::int64_t>(i) * step_);
    return Value::list(std::move(items));
  }
  std::optional<Value> get_item(const Value& key) const override {
    // nullopt says the key is not an index for this object, whereas an integer outside the range
    // raises IndexError below.
    if (!key.is_int() && !key.is_bool()) return std::nullopt;
    std::int64_t i = key.as_int();
    std::int64_t n = static_cast<std::int64_t>(size());
    // Negative indexes count from the end: range(0, 10, 3) has 4 items, so -1 becomes 3 and yields
    // 0 + 3 * 3 = 9.
    if (i < 0) i += n;
    if (i < 0 || i >= n) throw pycompat::IndexError("range object index out of range");
    return Value(start_ + i * step_);
  }
  std::optional<Value> get_attr(std::string_view name) const override {
    if (name == "start") return Value(start_);
    if (name == "stop") return Value(stop_);
    if (name == "step") return Value(step_);
    return std::nullopt;
  }
  bool truthy() const override { return size() > 0; }
  // r[start:stop:step], a range again (as CPython computes it).
  Value slice(const Value& start_v, const Value& stop_v, const Value& step_v) const {
    auto index = [](const Value& v) {
      if (!v.is_int() && !v.is_bool())
        throw pycompat::TypeError(
            "slice indices must be integers or None or have an __index__ method");
      return v.as_int();
    };
    std::int64_t step = step_v.is_none() ? 1 : index(step_v);
    if (step == 0) throw pycompat::ValueError("slice step cannot be zero");
    std::int64_t n = static_cast<std::int64_t>(size());
    // Turns one slice bound into a position, clamping instead of raising. For a negative step the
    // limits are -1 and n - 1 rather than 0 and n, because the walk starts at the last item and
    // must be able to stop just before item 0.
    auto clamp = [&](const Value& v, std::int64_t dflt) {
      if (v.is_none()) return dflt;
      std::int64_t i = index(v);
      if (i < 0) {
        i += n;
        if (i < 0) i = step < 0 ? -1 : 0;
      } else if (i >= n) {
        i = step < 0 ? n - 1 : n;
      }
      return i;
    };
    // For range(0, 10, 2)[::-1], n is 5, lo is 4 and hi is -1, which gives range(8, -2, -2): 8, 6,
    // 4, 2, 0. With [1:4] the result is range(2, 8, 2).
    std::int64_t lo = clamp(start_v, step < 0 ? n - 1 : 0);
    std::int64_t hi = clamp(stop_v, step < 0 ? -1 : n);
    return Value::make_object<Range>(start_ + lo * step_, start_ + hi * step_, step_ * step);
  }
  std::string repr() const override {
    std::string s = "range(" + std::to_string(start_) + ", " + std::to_string(stop_);
    if (step_ != 1) s += ", " + std::to_string(step_);
    return s + ")";
  }
  // Compares the sequences produced, not the stored bounds: range(0, 3, 2) equals range(0, 4, 2),
  // since both yield 0 and 2. Empty ranges are equal whatever their bounds, and with one item the
  // step does not matter.
  bool equals(const Object& other) const override {
    auto* r = dynamic_cast<const Range*>(&other);
    if (!r) return false;
    std::size_t n = size();
    if (n != r->size()) return false;
    if (n == 0) return true;
    if (start_ != r->start_) return false;
    return n == 1 || step_ == r->step_;
  }

 private:
  // The count is rounded up: range(0, 10, 3) has (10 - 0 - 1) / 3 + 1 = 4 items. The direction is
  // tested first because the formula holds only when the bounds run the same way as the step;
  // otherwise the range is empty.
  std::size_t size() const {
    if (step_ > 0 && start_ < stop_)
      return static_cast<std::size_t>((stop_ - start_ - 1) / step_ + 1);
    if (step_ < 0 && start_ > stop_)
      return static_cast<std::size_t>((start_ - stop_ - 1) / (-step_) + 1);
    return 0;
  }
  std::int64_t start_, stop_, step_;
};

// Hands out its items in rotation. items_ must not be empty, as current and next index it and next
// takes a modulus by its size; the cycler global enforces this.
class Cycler final : public pycompat::Object {
 public:
  explicit Cycler(std::vector<Value> items) : items_(std::move(items)) {}
  std::string_view type_name() const override { return "Cycler"; }
  std::optional<Value> get_attr(std::string_view name) const override {
    if (name == "current") return items_[pos_];
    if (name == "items") return Value::list(items_);
    return std::nullopt;
  }
  Value call_method(std::string_view name, Args args, KwArgs kwargs) override {
    if (name == "next" || name == "__next__") {
      // The item is taken before the position moves, so next returns what current showed just
      // before the call. With items a and b, three calls give a, b, a, and current then reads b.
      Value v = items_[pos_];
      pos_ = (pos_ + 1) % items_.size();
      return v;
    }
    if (name == "reset") {
      pos_ = 0;
      return Value();
    }
    return Object::call_method(name, args, kwargs);
  }

 private:
  std::vector<Value> items_;
  std::size_t pos_ = 0;
};

// Gives an empty string on the first call and the separator on each later one, so a loop that
// calls it before every item gets separators only between items. Nothing resets used_, so each
// joined list needs its own object.
class Joiner final : public pycompat::Object {
 public:
  explicit Joiner(Value sep) : sep_(std::move(sep)) {}
  std::string_view type_name() const override { return "Joiner"; }
  Value call(Args, KwArgs) override {
    if (!used_) {
      used_ = true;
      return Value("");
    }
    return sep_;
  }

 private:
  Value sep_;
  bool used_ = false;
};

// Builds a new dict from at most one positional source, either a dict or an iterable of pairs,
// plus keywords. `what` is only the name shown in the argument count error.
Value make_dict(Args args, KwArgs kwargs, const char* what) {
  if (args.size() > 1)
    throw pycompat::TypeError(std::string(what) + " expected at most 1 argument, got " +
                              std::to_string(args.size()));
  Value d = Value::dict();
  if (!args.empty()) {
    const Value& src = args[0];
    require_defined(src);
    if (src.is_dict()) {
      d.as_dict().update(src.as_dict());
    } else {
      std::size_t i = 0;
      for (const Value& pair : pycompat::iterate(src)) {
        std::vector<Value> kv;
        // The try covers just the iteration of one pair. A TypeError from src itself, or from
        // storing a key, passes through with its own message.
        try {
          kv = pycompat::iterate(pair);
        } catch (const pycompat::TypeError&) {
          throw pycompat::TypeError("cannot convert dictionary update sequence element #" +
                                    std::to_string(i) + " to a sequence");
        }
        if (kv.size() != 2)
          throw pycompat::ValueError("dictionary update sequence element #" + std::to_string(i) +
                                     " has length " + std::to_string(kv.size()) +
                                     "; 2 is required");
        d.as_dict().set(kv[0], kv[1]);
        ++i;
      }
    }
  }
  // Keywords are stored last, so they win over the positional source: dict({'a': 1}, a=2) holds 2
  // under a.
  for (const KwArg& kw : kwargs) d.as_dict().set(Value(kw.name), kw.value);
  return d;
}

}  // namespace

// Lets other source files slice a range, whose class is local to this one. nullopt means the value
// is not a range, while bad bounds on a real range still throw.
std::optional<Value> slice_range(const Value& value, const Value& start, const Value& stop,
                                 const Value& step) {
  if (!value.is_object()) return std::nullopt;
  auto* r = value.object_as<Range>();
  if (!r) return std::nullopt;
  return r->slice(start, stop, step);
}

void install_globals(Environment& env) {
  env.add_function("range", [](Args a, KwArgs k) {
    if (!k.empty()) throw pycompat::TypeError("range() takes no keyword arguments");
    if (a.empty()) throw pycompat::TypeError("range expected at least 1 argument, got 0");
    if (a.size() > 3)
      throw pycompat::TypeError("range expected at most 3 arguments, got " +
                                std::to_string(a.size()));
    // stop needs no initial value because both branches assign it: a lone argument is the stop,
    // while two or three begin with the start.
    std::int64_t start = 0, stop, step = 1;
    if (a.size() == 1) {
      stop = index_arg(a[0]);
    } else {
      start = index_arg(a[0]);
      stop = index_arg(a[1]);
      if (a.size() == 3) step = index_arg(a[2]);
    }
    // Refused before the object exists, so the methods of Range need not test for a zero step.
    if (step == 0) throw pycompat::ValueError("range() arg 3 must not be zero");
    return Value::make_object<Range>(start, stop, step);
  });
  env.add_function("dict", [](Args a, KwArgs k) { return make_dict(a, k, "dict"); });
  env.add_function("namespace", [](Args a, KwArgs k) {
    // Going through make_dict gives namespace the same argument forms as dict, and its errors name
    // dict as well.
    Value d = make_dict(a, k, "dict");
    auto* ns = new Namespace();
    for (const pycompat::DictEntry& e : d.as_dict()) ns->set(e.key, e.value);
    return Value::object(ns);
  });
  env.add_function("cycler", [](Args a, KwArgs) {
    if (a.empty()) throw pycompat::RuntimeError("at least one item has to be provided");
    return Value::make_object<Cycler>(std::vector<Value>(a.begin(), a.end()));
  });
  env.add_function("joiner", [](Args a, KwArgs k) {
    Value sep = a.empty() ? Value(", ") : a[0];
    if (const Value* s = pycompat::find_kwarg(k, "sep")) sep = *s;
    return Value::make_object<Joiner>(sep);
  });
}

}  // namespace jinja::detail

namespace jinja {

using detail::Args;
using detail::KwArgs;

namespace {

// Shared check for builtins that take positional arguments only. Callers that allow a span all
// pass lo = 0, so there a count can fail only by being too high, which is why "at most" fits that
// branch.
void expect_args(const char* name, Args a, KwArgs k, std::size_t lo, std::size_t hi) {
  if (!k.empty()) throw pycompat::TypeError(std::string(name) + "() takes no keyword arguments");
  if (a.size() < lo || a.size() > hi) {
    if (lo == hi)
      throw pycompat::TypeError(std::string(name) + "() takes exactly " +
                                (lo == 1 ? "one argument" : std::to_string(lo) + " arguments") +
                                " (" + std::to_string(a.size()) + " given)");
    throw pycompat::TypeError(std::string(name) + " expected at most " + std::to_string(hi) +
                              " arguments, got " + std::to_string(a.size()));
  }
}

// Shared body of min and max. A single argument is iterated for candidates, while several are the
// candidates themselves, so max(3, 7) and max([3, 7]) compare the same items.
Value extreme(const char* name, Args a, KwArgs k, bool is_max) {
  if (a.empty())
    throw pycompat::TypeError(std::string(name) + " expected at least 1 argument, got 0");
  std::vector<Value> items =
      a.size() == 1 ? pycompat::iterate(a[0]) : std::vector<Value>(a.begin(), a.end());
  const Value* key = pycompat::find_kwarg(k, "key");
  if (items.empty()) throw pycompat::ValueError(std::string(name) + "() arg is an empty sequence");
  auto keyof = [&](const Value& v) {
    return key && !key->is_none() ? pycompat::call(*key, std::vector<Value>{v}) : v;
  };
  std::size_t best = 0;
  // The key is computed once per item and the best one is kept, so the key function does not run
  // again for each comparison.
  Value best_key = keyof(items[0]);
  for (std::size_t i = 1; i < items.size(); ++i) {
    Value kx = keyof(items[i]);
    // The strict comparison keeps the first of equal items. For max over 3, -5, 5 with key=abs the
    // keys are 3, 5, 5 and the result is -5, the item and not its key.
    if (is_max ? pycompat::gt(kx, best_key) : pycompat::lt(kx, best_key)) {
      best = i;
      best_key = kx;
    }
  }
  return items[best];
}

}  // namespace

// Picks a builtin by name and wraps it as a function value. An unknown name gives a
// default-constructed Value, not an exception, so the caller has to check for it.
Value python_builtin(std::string_view name) {
  using pycompat::NativeFunction;
  NativeFunction fn;
  if (name == "abs") {
    fn = [](Args a, KwArgs k) {
      expect_args("abs", a, k, 1, 1);
      detail::require_defined(a[0]);
      return pycompat::abs(a[0]);
    };
  } else if (name == "len") {
    fn = [](Args a, KwArgs k) {
      expect_args("len", a, k, 1, 1);
      return Value(pycompat::len(a[0]));
    };
  } else if (name == "zip") {
    fn = [](Args a, KwArgs k) {
      if (!k.empty()) throw pycompat::TypeError("zip() takes no keyword arguments");
      std::vector<std::vector<Value>> columns;
      // SIZE_MAX lets the first column's size win the min below. Without arguments the count must
      // start at 0, or the row loop would go on producing empty rows.
      std::size_t n = a.empty() ? 0 : SIZE_MAX;
      for (std::size_t i = 0; i < a.size(); ++i) {
        try {
          columns.push_back(detail::iterate_items(a[i]));
        } catch (const pycompat::TypeError&) {
          throw pycompat::TypeError("'" + std::string(a[i].type_name()) +
                                    "' object is not iterable");
        }
        n = std::min(n, columns.back().size());
      }
      std::vector<Value> rows;
      // Stops at the shortest column: lengths 3 and 2 give two rows, and the third item is
      // ignored.
      for (std::size_t r = 0; r < n; ++r) {
        std::vector<Value> row;
        for (auto& c : columns) row.push_back(c[r]);
        rows.push_back(Value::tuple(std::move(row)));
      }
      // All rows exist before the Generator is made, so an error in an argument shows up at the
      // call and not later in a loop.
      return Value::make_object<detail::Generator>("zip", "", std::move(rows));
    };
  } else if (name == "enumerate") {
    fn = [](Args a, KwArgs k) {
      if (a.empty()) throw pycompat::TypeError("enumerate() missing required argument 'iterable'");
      std::int64_t start = a.size() > 1 ? a[1].as_int() : 0;
      // Read after the positional argument, so the keyword wins.
      if (const Value* s = pycompat::find_kwarg(k, "start")) start = s->as_int();
      std::vector<Value> rows;
      for (Value& v : detail::iterate_items(a[0]))
        rows.push_back(Value::tuple({Value(start++), std::move(v)}));
      return Value::make_object<detail::Generator>("enumerate", "", std::move(rows));
    };
  } else if (name == "sorted") {
    fn = [](Args a, KwArgs k) {
      if (a.size() != 1)
        throw pycompat::TypeError("sorted expected 1 argument, got " + std::to_string(a.size()));
      const Value* key = pycompat::find_kwarg(k, "key");
      const Value* reverse = pycompat::find_kwarg(k, "reverse");
      return Value::list(pycompat::sorted(detail::iterate_items(a[0]), key ? *key : Value(),
                                          reverse && reverse->truthy()));
    };
  } else if (name == "min" || name == "max") {
    bool is_max = name == "max";
    // is_max is captured by value because the function outlives this call.
    fn = [is_max](Args a, KwArgs k) { return extreme(is_max ? "max" : "min", a, k, is_max); };
  } else if (name == "str") {
    fn = [](Args a, KwArgs k) {
      expect_args("str", a, k, 0, 1);
      return a.empty() ? Value("") : Value(a[0].str());
    };
  } else if (name == "repr") {
    fn = [](Args a, KwArgs k) {
      expect_args("repr", a, k, 1, 1);
      return Value(a[0].repr());
    };
  } else if (name == "int") {
    fn = [](Args a, KwArgs k) {
      expect_args("int", a, k, 0, 2);
      if (a.empty()) return Value(0);
      if (a.size() == 1) return pycompat::to_int(a[0]);
      if (!a[0].is_str())
        throw pycompat::TypeError("int() can't convert non-string with explicit base");
      std::int64_t base = a[1].as_int();
      // The range is checked on the 64-bit value, before the cast to int could cut it down. Base 0
      // is let through; in Python it means that the literal's prefix decides.
      if (base != 0 && (base < 2 || base > 36))
        throw pycompat::ValueError("int() base must be >= 2 and <= 36, or 0");
      return pycompat::parse_int(a[0].as_str(), static_cast<int>(base));
    };
  } else if (name == "float") {
    fn = [](Args a, KwArgs k) {
      expect_args("float", a, k, 0, 1);
      return a.empty() ? Value(0.0) : pycompat::to_float(a[0]);
    };
  } else if (name == "bool") {
    fn = [](Args a, KwArgs k) {
      expect_args("bool", a, k, 0, 1);
      return Value(!a.empty() && a[0].truthy());
    };
  } else if (name == "list") {
    fn = [](Args a, KwArgs k) {
      expect_args("list", a, k, 0, 1);
      return a.empty() ? Value::list() : Value::list(detail::iterate_items(a[0]));
    };
  } else if (name == "tuple") {
    fn = [](Args a, KwArgs k) {
      expect_args("tuple", a, k, 0, 1);
      return a.empty() ? Value::tuple() : Value::tuple(detail::iterate_items(a[0]));
    };
  } else if (name == "sum") {
    fn = [](Args a, KwArgs k) {
      if (a.empty())
        throw pycompat::TypeError("sum() takes at least 1 positional argument (0 given)");
      Value total = a.size() > 1 ? a[1] : Value(0);
      if (const Value* s = pycompat::find_kwarg(k, "start")) total = *s;
      // Adds from left to right onto the start value, which is returned unchanged for an empty
      // iterable.
      for (const Value& v : detail::iterate_items(a[0])) total = pycompat::add(total, v);
      return total;
    };
  } else if (name == "any" || name == "all") {
    bool is_any = name == "any";
    fn = [is_any](Args a, KwArgs k) {
      expect_args(is_any ? "any" : "all", a, k, 1, 1);
      // One loop serves both: any stops with true at the first true item, all stops with false at
      // the first false one. With no items, any gives false and all gives true.
      for (const Value& v : detail::iterate_items(a[0]))
        if (v.truthy() == is_any) return Value(is_any);
      return Value(!is_any);
    };
  } else {
    return Value();
  }
  return Value::function(std::string(name), std::move(fn));
}

}  // namespace jinja
