/*
 * Converts values between Python and the engine in both directions and keeps the Python classes
 * registered for C++ enumerations. to_python builds an object from a Value by its kind.
 * from_python goes through convert, which tracks the containers still being filled, so that a list
 * or dictionary reached from within itself becomes a cyclic Value. An object convert has no branch
 * for travels as a PyObjectHandle, and to_python hands that same object back. Containers are
 * rebuilt at each crossing, so a change on one side does not reach the other.
 */
#include "bindings/shared_pybridge.hpp"

#include <map>
#include <unordered_map>

#include "bindings/module_registry.hpp"
#include "pycompat/ops.hpp"

namespace py = pybind11;
using pycompat::Value;

namespace lumora::py {

namespace {

// A Python object carried inside a Value. Reading its attributes, calling it and its
// text forms go back to Python.
class PyObjectHandle final : public pycompat::Object {
 public:
  // The type's name is read once, while the GIL is held for the conversion, so type_name() can
  // later return a view without touching Python.
  explicit PyObjectHandle(pybind11::object obj) : obj_(std::move(obj)) {
    type_name_ = pybind11::cast<std::string>(pybind11::type::handle_of(obj_).attr("__name__"));
  }
  ~PyObjectHandle() override {
    if (Py_IsInitialized()) {
      pybind11::gil_scoped_acquire gil;
      // The reference is dropped inside the GIL's scope. The member's own destructor runs after
      // the GIL is given back, and by then it holds nothing to release.
      obj_ = pybind11::object();
    } else {
      obj_.release();  // the interpreter is gone: nothing left to free
    }
  }

  const pybind11::object& object() const { return obj_; }
  std::string_view type_name() const override { return type_name_; }
  std::optional<Value> get_attr(std::string_view name) const override {
    pybind11::gil_scoped_acquire gil;
    std::string n(name);
    // A failed attribute lookup counts as no attribute. The name was copied first because a
    // string_view need not end in a null character, which the C API expects.
    if (!pybind11::hasattr(obj_, n.c_str())) return std::nullopt;
    return from_python(obj_.attr(n.c_str()));
  }
  Value call_method(std::string_view name, pycompat::Args args, pycompat::KwArgs kwargs) override {
    pybind11::gil_scoped_acquire gil;
    return call_object(obj_.attr(std::string(name).c_str()), args, kwargs);
  }
  Value call(pycompat::Args args, pycompat::KwArgs kwargs) override {
    pybind11::gil_scoped_acquire gil;
    return call_object(obj_, args, kwargs);
  }
  std::string repr() const override {
    pybind11::gil_scoped_acquire gil;
    return pybind11::cast<std::string>(pybind11::repr(obj_));
  }
  std::string str() const override {
    pybind11::gil_scoped_acquire gil;
    return pybind11::cast<std::string>(pybind11::str(obj_));
  }
  bool equals(const pycompat::Object& other) const override {
    // A handle equals only another handle, and then Python's own == decides, which may run user
    // code and raise.
    const auto* o = dynamic_cast<const PyObjectHandle*>(&other);
    if (o == nullptr) return false;
    pybind11::gil_scoped_acquire gil;
    return obj_.equal(o->obj_);
  }
  bool truthy() const override {
    pybind11::gil_scoped_acquire gil;
    return PyObject_IsTrue(obj_.ptr()) == 1;
  }

 private:
  // Arguments are converted to new Python objects, so a callee that changes a list argument does
  // not change the engine's Value. Handles among them arrive as the original objects. Callers must
  // hold the GIL.
  static Value call_object(const pybind11::object& callee, pycompat::Args args,
                           pycompat::KwArgs kwargs) {
    pybind11::tuple positional(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) positional[i] = to_python(args[i]);
    pybind11::dict named;
    for (const pycompat::KwArg& kw : kwargs) named[pybind11::str(kw.name)] = to_python(kw.value);
    return from_python(callee(*positional, **named));
  }

  pybind11::object obj_;
  std::string type_name_;
};

std::map<std::type_index, pybind11::object>& enum_classes() {
  // Allocated and never deleted, because a static map would release its Python classes during
  // program exit, when the interpreter may already be gone.
  static auto* classes =
      new std::map<std::type_index, pybind11::object>();  // lives as long as the interpreter
  return *classes;
}

}  // namespace

pybind11::object python_enum_class_if_made(std::type_index type) {
  auto it = enum_classes().find(type);
  return it == enum_classes().end() ? pybind11::object() : it->second;
}

pybind11::object python_enum_class(std::type_index type) {
  pybind11::object cls = python_enum_class_if_made(type);
  if (cls) return cls;
  // Binding the home module runs make_python_enum, which registers the class, hence the second
  // lookup. The result is still empty when the binding registered no class for this type, so
  // callers have to test it.
  bind_enum_home(type);
  return python_enum_class_if_made(type);
}

std::vector<std::pair<std::type_index, pybind11::object>> python_enum_classes() {
  return {enum_classes().begin(), enum_classes().end()};
}

void register_python_enum_class(std::type_index type, pybind11::object cls) {
  // Registering a type again replaces its class; the type caster then no longer takes members of
  // the earlier class as members.
  enum_classes()[type] = std::move(cls);
}

namespace {

// The Python objects of the str keys of the dictionaries met in one conversion, by the key's
// text: the many dictionaries of one shape (a long script's actions) then share one object
// per key, as Python's own do, instead of holding a copy each.
thread_local std::unordered_map<const char*, pybind11::object>* key_objects = nullptr;

}  // namespace

pybind11::object to_python(const Value& v) {
  // Only the outermost container sets up the key cache. The call below enters again with the
  // pointer set and goes on to the switch, as do all nested values.
  if (key_objects == nullptr && (v.is_list() || v.is_tuple() || v.is_dict())) {
    std::unordered_map<const char*, pybind11::object> keys;
    key_objects = &keys;
    // Clears the pointer on return and on an exception alike. Being declared after `keys`, it is
    // destroyed first, so the pointer does not outlast the map.
    struct Forget {
      ~Forget() { key_objects = nullptr; }
    } forget;
    return to_python(v);
  }
  switch (v.kind()) {
    case pycompat::Kind::None:
      return pybind11::none();
    case pycompat::Kind::Bool:
      return pybind11::bool_(v.as_bool());
    case pycompat::Kind::Int:
      return pybind11::int_(v.as_int());
    case pycompat::Kind::BigInt:
      // Large integers cross as decimal text: 2**70 goes through "1180591620717411303424".
      // PyLong_FromString returns a new reference, which is taken over without another increment.
      return pybind11::reinterpret_steal<pybind11::object>(
          PyLong_FromString(v.as_bigint().to_string().c_str(), nullptr, 10));
    case pycompat::Kind::Float:
      return pybind11::float_(v.as_float());
    case pycompat::Kind::Str:
      return pybind11::str(v.as_str().data(), v.as_str().size());
    case pycompat::Kind::Bytes:
      return pybind11::bytes(v.as_bytes().data(), v.as_bytes().size());
    case pycompat::Kind::List: {
      // Made at its size and filled in place: each item's reference moves into its slot.
      // (A list left part-filled by an error holds empty slots, which its release skips.)
      const auto& items = v.as_list();
      pybind11::list out(items.size());
      for (std::size_t i = 0; i < items.size(); ++i)
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), to_python(items[i]).release().ptr());
      return out;
    }
    case pycompat::Kind::Tuple: {
      pybind11::tuple out(v.as_tuple().size());
      for (std::size_t i = 0; i < v.as_tuple().size(); ++i) out[i] = to_python(v.as_tuple()[i]);
      return out;
    }
    case pycompat::Kind::Dict: {
      pybind11::dict out;
      // Entries stored with the dictionary's own call: the generic item assignment would
      // look the type's slot up for each entry.
      const auto store = [&out](PyObject* key, const pybind11::object& value) {
        // PyDict_SetItem takes its own references to key and value, unlike PyList_SET_ITEM above,
        // so the temporaries passed in are still released by their owners.
        if (PyDict_SetItem(out.ptr(), key, value.ptr()) != 0) throw pybind11::error_already_set();
      };
      for (const auto& e : v.as_dict()) {
        if (!e.key.is_str()) {
          store(to_python(e.key).ptr(), to_python(e.value));
          continue;
        }
        // The cache compares text addresses, not letters. Keys share one str when their text lies
        // at the same address; an equal text stored elsewhere gets its own object, which costs
        // memory but leaves the dictionary correct.
        auto [known, fresh] = key_objects->try_emplace(e.key.as_str().data());
        if (fresh) known->second = to_python(e.key);
        store(known->second.ptr(), to_python(e.value));
      }
      return out;
    }
    case pycompat::Kind::Set:
    case pycompat::Kind::FrozenSet: {
      // Items are gathered in a list first because a frozenset cannot be filled after it is made.
      pybind11::list items;
      for (const auto& e : v.as_set()) items.append(to_python(e.key));
      pybind11::object builtins = pybind11::module_::import("builtins");
      return builtins.attr(v.is_set() ? "set" : "frozenset")(items);
    }
    case pycompat::Kind::Date: {
      pycompat::Date d = v.as_date();
      return pybind11::module_::import("datetime").attr("date")(d.year, d.month, d.day);
    }
    case pycompat::Kind::DateTime: {
      const pycompat::DateTime& d = v.as_datetime();
      pybind11::object dt = pybind11::module_::import("datetime");
      // Without an offset the result is a naive datetime. With one it gets a fixed-offset zone:
      // 19800 seconds gives UTC+05:30. A named zone that came in through from_python therefore
      // returns as its offset at that moment.
      pybind11::object tz = pybind11::none();
      if (d.utc_offset)
        tz = dt.attr("timezone")(dt.attr("timedelta")(pybind11::arg("seconds") = *d.utc_offset));
      return dt.attr("datetime")(d.date.year, d.date.month, d.date.day, d.hour, d.minute, d.second,
                                 d.microsecond, tz);
    }
    case pycompat::Kind::TimeDelta: {
      pycompat::TimeDelta t = v.as_timedelta();
      return pybind11::module_::import("datetime")
          .attr("timedelta")(t.days, t.seconds, t.microseconds);
    }
    case pycompat::Kind::Decimal:
      // Built from text, so the decimal digits are kept without passing through a binary float.
      return pybind11::module_::import("decimal").attr("Decimal")(v.str());
    case pycompat::Kind::Object:
      // A wrapped Python object comes back as itself, identity included. Other engine objects have
      // no Python form here and become their repr text.
      if (auto* handle = v.object_as<PyObjectHandle>()) return handle->object();
      return pybind11::str(v.repr());
    case pycompat::Kind::Function: {
      // The lambda holds its own copy of the Value, since Python may keep and call the function
      // long after this conversion has ended.
      Value fn = v;
      return pybind11::cpp_function([fn](pybind11::args args, pybind11::kwargs kwargs) {
        std::vector<Value> positional;
        for (pybind11::handle a : args) positional.push_back(from_python(a));
        std::vector<pycompat::KwArg> named;
        for (auto item : kwargs)
          named.push_back({pybind11::cast<std::string>(item.first), from_python(item.second)});
        return to_python(fn.as_function()(positional, named));
      });
    }
  }
  return pybind11::none();
}

namespace {

// The containers of one conversion that are still being filled, by their Python identity.
struct Conversion {
  // A stack of the containers from the outermost to the current one. The Python pointers are
  // borrowed, which holds because each container stays alive while its items are being read.
  std::vector<std::pair<PyObject*, Value>> open;
  std::vector<Value>* cycles;
};

Value convert(pybind11::handle o, Conversion& conversion);

// A container converted with its elements; one that its elements reach again is the same
// value (a cycle), and it is listed so that the cycle can be broken after the call.
template <class Fill>
Value container(pybind11::handle o, Value made, Conversion& conversion, Fill fill) {
  // As deep as Python's own printing goes; deeper values would exhaust the stack.
  if (conversion.open.size() >= 1000)
    throw pycompat::RecursionError("maximum recursion depth exceeded while converting a value");
  // Listed before it is filled, so that an item leading back to this container finds it. The
  // listed copy must share its contents with `made`, or a cycle would point to a list that stays
  // empty.
  conversion.open.emplace_back(o.ptr(), made);
  struct Close {
    Conversion& conversion;
    // Runs on errors too, so the stack again matches the real nesting.
    ~Close() { conversion.open.pop_back(); }
  } close{conversion};
  fill(made);
  return made;
}

Value convert(pybind11::handle o, Conversion& conversion) {
  if (o.is_none()) return Value();
  // Must come before the integer test, because Python's bool is a subclass of int and True would
  // otherwise become 1.
  if (PyBool_Check(o.ptr())) return Value(o.ptr() == Py_True);
  if (PyLong_Check(o.ptr())) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o.ptr(), &overflow);
    // 2**63 - 1 still fits and becomes a 64-bit integer; 2**63 sets `overflow` and goes through
    // its decimal text into a BigInt.
    if (overflow == 0) return Value(static_cast<std::int64_t>(v));
    return Value(pycompat::BigInt::parse(pybind11::cast<std::string>(pybind11::str(o))));
  }
  if (PyFloat_Check(o.ptr())) return Value(PyFloat_AsDouble(o.ptr()));
  // Subclasses of str match as well, so a member of a string enumeration becomes its plain value
  // text.
  if (PyUnicode_Check(o.ptr())) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(o.ptr(), &size);
    // A str with a lone surrogate has no UTF-8 form; Python's error is passed on.
    if (data == nullptr) throw pybind11::error_already_set();
    return Value(std::string_view(data, static_cast<std::size_t>(size)));
  }
  if (PyBytes_Check(o.ptr())) {
    return Value::bytes(std::string_view(PyBytes_AsString(o.ptr()),
                                         static_cast<std::size_t>(PyBytes_Size(o.ptr()))));
  }
  // Only containers still open are searched. With a = [1], the list [a, a] yields two separate
  // equal lists, since the first is closed before the second is met. With a = [] and a.append(a),
  // the inner a is still open, so the new list contains itself.
  for (const auto& [open, made] : conversion.open) {
    if (open != o.ptr()) continue;
    // A tuple is made only once its elements are; one that contains itself through a list
    // or a dictionary cannot be rebuilt.
    if (made.is_none()) throw pycompat::ValueError("Circular reference detected");
    // One container may be recorded several times, once for each way back to it; break_cycles only
    // clears an emptied container again.
    if (conversion.cycles != nullptr) conversion.cycles->push_back(made);
    return made;
  }
  if (PyList_Check(o.ptr())) {
    return container(o, Value::list(), conversion, [&](Value& out) {
      for (pybind11::handle item : pybind11::reinterpret_borrow<pybind11::list>(o))
        out.as_list().append(convert(item, conversion));
    });
  }
  if (PyTuple_Check(o.ptr())) {
    std::vector<Value> items;
    // The None value is a placeholder that marks an open tuple, which the circular reference test
    // above recognizes. For t = ([],) with t appended to its own list, the conversion fails there.
    // The value returned by container is not used; the items go into the vector.
    container(o, Value(), conversion, [&](Value&) {
      for (pybind11::handle item : pybind11::reinterpret_borrow<pybind11::tuple>(o))
        items.push_back(convert(item, conversion));
    });
    return Value::tuple(std::move(items));
  }
  if (PyDict_Check(o.ptr())) {
    return container(o, Value::dict(), conversion, [&](Value& out) {
      for (auto item : pybind11::reinterpret_borrow<pybind11::dict>(o))
        out.as_dict().set(convert(item.first, conversion), convert(item.second, conversion));
    });
  }
  // Sets are not listed as open: Python's own lists and dictionaries are unhashable, so they
  // cannot be among the items.
  if (PyAnySet_Check(o.ptr())) {
    std::vector<Value> items;
    for (pybind11::handle item : pybind11::reinterpret_borrow<pybind11::iterable>(o))
      items.push_back(convert(item, conversion));
    if (PyFrozenSet_Check(o.ptr())) return Value::frozenset(std::move(items));
    return Value::set(std::move(items));
  }
  pybind11::object dt = pybind11::module_::import("datetime");
  // Tested before date, because datetime is a subclass of date and would otherwise lose its time
  // of day.
  if (pybind11::isinstance(o, dt.attr("datetime"))) {
    std::optional<std::int32_t> offset;
    pybind11::object utcoffset = o.attr("utcoffset")();
    if (!utcoffset.is_none())
      offset = static_cast<std::int32_t>(utcoffset.attr("total_seconds")().cast<double>());
    return Value(pycompat::DateTime::make(
        o.attr("year").cast<int>(), o.attr("month").cast<int>(), o.attr("day").cast<int>(),
        o.attr("hour").cast<int>(), o.attr("minute").cast<int>(), o.attr("second").cast<int>(),
        o.attr("microsecond").cast<int>(), offset));
  }
  if (pybind11::isinstance(o, dt.attr("date"))) {
    return Value(pycompat::Date::make(o.attr("year").cast<int>(), o.attr("month").cast<int>(),
                                      o.attr("day").cast<int>()));
  }
  if (pybind11::isinstance(o, dt.attr("timedelta"))) {
    // Python keeps seconds and microseconds non-negative and puts the sign in the days: minus one
    // second is days -1 and seconds 86399. to_python passes the same three parts back.
    return Value(pycompat::TimeDelta::make(o.attr("days").cast<std::int64_t>(),
                                           o.attr("seconds").cast<std::int64_t>(),
                                           o.attr("microseconds").cast<std::int64_t>()));
  }
  // Everything unmatched so far, decimal.Decimal included, is carried as a handle that owns a
  // reference.
  return Value::make_object<PyObjectHandle>(pybind11::reinterpret_borrow<pybind11::object>(o));
}

}  // namespace

Value from_python(pybind11::handle o, std::vector<Value>* cycles) {
  Conversion conversion{{}, cycles};
  return convert(o, conversion);
}

// Empties the recorded containers in place, so any copy of the Value that shares them loses its
// contents too; call it only when the value is finished with. Lists and dictionaries suffice,
// since a tuple on a cycle makes the conversion fail.
void break_cycles(std::vector<Value>& cycles) noexcept {
  for (Value& made : cycles) {
    if (made.is_list()) made.as_list().clear();
    if (made.is_dict()) made.as_dict().clear();
  }
  cycles.clear();
}

pybind11::object parse_enum_text(const std::string& text) {
  // Only the text is passed, so the class name in a printed form is not compared with the class
  // asked. from_string then uses cls[name], so a printed form with an unknown member name raises
  // KeyError, not ApplicationException.
  shared::enum_detail::PrintedForm form = shared::enum_detail::parse_printed_form(text);
  if (form.matched) return pybind11::str(form.name);
  return pybind11::none();
}

pybind11::object better_enum_base() {
  // Built once, on the first call, and never deleted, so no Python reference is dropped after the
  // interpreter has ended.
  static pybind11::object* base = [] {
    pybind11::dict scope;
    // `scope` becomes the globals of the class's methods, which is where from_string finds this
    // function; their reference keeps the dictionary alive after the lambda returns. The
    // `__name__` entry supplies the class's `__module__`.
    scope["_parse_enum_text"] = pybind11::cpp_function(&parse_enum_text);
    scope["__name__"] = "lumora._engine.shared.enums";
    // The source starts on its first line: pybind11 dedents one that starts with a line
    // break, through textwrap.
    pybind11::exec(R"(import enum

class BetterEnum(str, enum.Enum):
    """String enumeration whose member values are their names."""

    @staticmethod
    def _generate_next_value_(name, start, count, last_values):
        return name

    @classmethod
    def has_value(cls, value):
        return value in cls._value2member_map_

    @classmethod
    def from_string(cls, enum_str):
        name = _parse_enum_text(enum_str)
        if name is not None:
            return cls[name]
        if enum_str in cls.__members__:
            return cls[enum_str]
        from lumora._engine import ApplicationException
        raise ApplicationException(
            "STRING-DOES-NOT-MATCH-ANY-KNOWN-ENUM-FORMAT",
            "String '" + enum_str + "' does not match any known enum format.",
        )
)",
                   scope);
    return new pybind11::object(scope["BetterEnum"]);
  }();
  return *base;
}

}  // namespace lumora::py
