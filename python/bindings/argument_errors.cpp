/*
 * Turns pybind11's generic errors about a refused call into messages that name the function, the
 * argument and the part of the value that does not fit. guard_functions swaps the dispatcher in a
 * function's method record for guarded_dispatch, which calls pybind11 first and runs explain only
 * when that call fails. The diagnosis then reads each overload's signature text, parses the
 * parameter types into TypeNode trees, binds the call's arguments to them and walks type and value
 * together until a Misfit appears. raise_argument_error uses the same type walk for one value and
 * a type text given by the caller. The table of enumeration types is shared state: a name must be
 * registered before a diagnosis can recognise it as an enumeration.
 */
#include "bindings/argument_errors.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace lumora::py {
namespace {

namespace pyd = pybind11::detail;

// Maps the type name as it stands in a signature to what that enumeration accepts.
std::map<std::string, EnumArgumentType, std::less<>>& enum_arguments() {
  // Built at first use and not destroyed, so the table can be filled during static initialization
  // and still be read while the process exits.
  static auto* types = new std::map<std::string, EnumArgumentType, std::less<>>();
  return *types;
}

// ---------------------------------------------------------------------------------------
// Type texts as pybind11 writes them in signatures: `str`, `Optional[List[str]]`,
// `Dict[str, int]`, `Callable[[str], str]`, `lumora._engine.x.Cls`, an enumeration's name.

struct TypeNode {
  // Empty for a bare bracket group: in `Callable[[str], str]` the first argument has no name and
  // one argument of its own, `str`.
  std::string name;
  std::vector<TypeNode> args;
};

void skip_blanks(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
}

// Recursive descent over the text, with pos shared by all levels. For `Dict[str, int]` the name
// loop stops at the bracket, then each argument is parsed by a call that stops at a comma or
// closing bracket, and the caller steps over that character. Input that ends early just ends the
// loops, so unbalanced text yields a partial tree and no error.
TypeNode parse_type(std::string_view text, std::size_t& pos) {
  TypeNode node;
  skip_blanks(text, pos);
  while (pos < text.size() && text[pos] != '[' && text[pos] != ']' && text[pos] != ',')
    node.name += text[pos++];
  while (!node.name.empty() && node.name.back() == ' ') node.name.pop_back();
  if (pos < text.size() && text[pos] == '[') {
    ++pos;
    while (pos < text.size() && text[pos] != ']') {
      node.args.push_back(parse_type(text, pos));
      skip_blanks(text, pos);
      if (pos < text.size() && text[pos] == ',') ++pos;
    }
    if (pos < text.size()) ++pos;
  }
  return node;
}

TypeNode parse_type(std::string_view text) {
  std::size_t pos = 0;
  return parse_type(text, pos);
}

// Types that accept whatever they are given, so misfit does not look at the value. A name still
// holding a % is a type placeholder that was not filled in, about which nothing can be said.
bool is_any(const TypeNode& t) {
  return t.name == "object" || t.name == "handle" || t.name == "Any" || t.name == "*args" ||
         t.name == "**kwargs" || t.name.find('%') != std::string::npos;
}

// Returns null for a name that is not registered. The pointer is into the map's node, so it stays
// valid when other names are registered later.
const EnumArgumentType* enum_type(const TypeNode& t) {
  auto it = enum_arguments().find(t.name);
  return it == enum_arguments().end() ? nullptr : &it->second;
}

std::string quoted_list(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) {
    if (!out.empty()) out += ", ";
    // Python's repr supplies the quotes and escapes, so each text appears as it would be typed in
    // Python.
    out += pybind11::repr(pybind11::str(v)).cast<std::string>();
  }
  return out;
}

// Cuts after whichever separator comes last: `lumora._engine.x.Cls` and `ns::Cls` both give `Cls`,
// and a name with no separator is returned whole.
std::string short_class_name(const std::string& dotted) {
  const std::size_t dot = dotted.rfind('.');
  const std::size_t colons = dotted.rfind("::");
  if (colons != std::string::npos && (dot == std::string::npos || colons > dot))
    return dotted.substr(colons + 2);
  return dot == std::string::npos ? dotted : dotted.substr(dot + 1);
}

// An enumeration's accepted texts: every value, or for a long enumeration the first
// ones and the count.
std::string enum_values(const EnumArgumentType& e) {
  // With 30 values the message lists the first 24 and ends in `... (30 values)`; with exactly 24
  // it lists them all.
  constexpr std::size_t kShown = 24;
  if (e.values.size() <= kShown) return quoted_list(e.values);
  std::vector<std::string> first(e.values.begin(), e.values.begin() + kShown);
  return quoted_list(first) + ", ... (" + std::to_string(e.values.size()) + " values)";
}

// What a parameter of the type accepts, as a reader would say it; `nested` for the items
// of a container, where an enumeration is named without its values.
std::string describe(const TypeNode& t, bool nested = false) {
  if (const EnumArgumentType* e = enum_type(t)) {
    if (nested) return t.name + " members or their values";
    return "a " + t.name + " member or one of " + enum_values(*e);
  }
  // The nested flag is handed on unchanged here and in a Union, since neither is a container:
  // `Optional[List[str]]` reads `a list of str or None`.
  if (t.name == "Optional" && t.args.size() == 1) return describe(t.args[0], nested) + " or None";
  if (t.name == "Union") {
    std::string out;
    for (const TypeNode& a : t.args) out += (out.empty() ? "" : " or ") + describe(a, nested);
    return out;
  }
  if ((t.name == "List" || t.name == "list" || t.name == "Sequence") && t.args.size() == 1)
    return "a list of " + describe(t.args[0], true);
  if ((t.name == "Set" || t.name == "set" || t.name == "frozenset") && t.args.size() == 1)
    return "a set of " + describe(t.args[0], true);
  if ((t.name == "Dict" || t.name == "dict") && t.args.size() == 2)
    return "a dict of " + describe(t.args[0], true) + " to " + describe(t.args[1], true);
  if ((t.name == "Tuple" || t.name == "tuple") && !t.args.empty()) {
    std::string out;
    for (const TypeNode& a : t.args) out += (out.empty() ? "" : ", ") + describe(a, true);
    return "a tuple of (" + out + ")";
  }
  if (t.name == "Callable" || t.name == "function") return "a callable";
  if (t.name == "Iterable" || t.name == "iterable") return "an iterable";
  if (t.name == "os.PathLike") return "a path (str or os.PathLike)";
  if (t.name.find('.') != std::string::npos || t.name.find("::") != std::string::npos)
    return "a " + short_class_name(t.name);
  return t.name;
}

// The Python class a dotted type text names, when it can be found.
pybind11::object python_class(const std::string& dotted) {
  const std::size_t dot = dotted.rfind('.');
  if (dot == std::string::npos) return {};
  // Looks only among the modules already imported, so a diagnosis does not trigger an import. Both
  // this dictionary and the module found in it are borrowed references; the attribute fetched
  // below is a new one, which is why it is stolen into an object.
  PyObject* modules = PyImport_GetModuleDict();
  PyObject* module = PyDict_GetItemString(modules, dotted.substr(0, dot).c_str());
  if (module == nullptr) return {};
  PyObject* cls = PyObject_GetAttrString(module, dotted.substr(dot + 1).c_str());
  // The failed lookup has set a Python error, which must be cleared before the diagnosis goes on
  // to make other Python calls.
  if (cls == nullptr) {
    PyErr_Clear();
    return {};
  }
  auto out = pybind11::reinterpret_steal<pybind11::object>(cls);
  if (!PyType_Check(out.ptr())) return {};
  return out;
}

// Why a value does not fit: its part that does not (the value or an item of it), where
// that part sits, and how it fails.
struct Misfit {
  enum class Kind { type, surrogate, overflow };
  Kind kind = Kind::type;
  // Points into the tree the caller parsed, so that tree has to live until the message is built.
  const TypeNode* type = nullptr;
  // Holds its own reference, so an item taken out of a container stays alive after the walk has
  // left it.
  pybind11::object value;
  std::string where;     // "" for the value itself, else "[0]", "['key']", " key 'k'"
  Py_ssize_t index = 0;  // of the surrogate
};

// Looks at the type's number slots without calling them, so no conversion code of the value's
// class runs. An index slot counts for both int and float.
bool has_slot(PyObject* o, bool int_slot, bool float_slot, bool bool_slot) {
  PyNumberMethods* n = Py_TYPE(o)->tp_as_number;
  if (n == nullptr) return false;
  return (int_slot && (n->nb_index != nullptr || n->nb_int != nullptr)) ||
         (float_slot && (n->nb_float != nullptr || n->nb_index != nullptr)) ||
         (bool_slot && n->nb_bool != nullptr);
}

std::optional<Misfit> misfit(const TypeNode& t, pybind11::handle v);

// Puts the outer position in front of the inner one as the recursion unwinds: for `List[Dict[str,
// int]]` and `[{'k': 'x'}]`, the inner `['k']` becomes `[0]['k']`. An empty m passes through.
std::optional<Misfit> inside(std::optional<Misfit> m, const std::string& where) {
  if (m) m->where = where + m->where;
  return m;
}

std::optional<Misfit> misfit_text(const TypeNode& t, pybind11::handle v) {
  // Bytes count as fitting a str parameter.
  if (PyBytes_Check(v.ptr())) return std::nullopt;
  if (!PyUnicode_Check(v.ptr()))
    return Misfit{Misfit::Kind::type, &t, pybind11::reinterpret_borrow<pybind11::object>(v), "", 0};
  const Py_ssize_t n = PyUnicode_GET_LENGTH(v.ptr());
  for (Py_ssize_t i = 0; i < n; ++i) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(v.ptr(), i);
    // A Python str can hold code points from 0xD800 to 0xDFFF on their own, but UTF-8 cannot
    // encode them, so such a text fails although its type is right. The index counts code points,
    // as Python indexing does.
    if (c >= 0xD800 && c <= 0xDFFF)
      return Misfit{Misfit::Kind::surrogate, &t, pybind11::reinterpret_borrow<pybind11::object>(v),
                    "", i};
  }
  return std::nullopt;
}

std::optional<Misfit> misfit_items(const TypeNode& item, pybind11::handle v) {
  auto seq = pybind11::reinterpret_borrow<pybind11::sequence>(v);
  const std::size_t n = seq.size();
  for (std::size_t i = 0; i < n; ++i) {
    pybind11::object element = seq[i];
    if (auto m = misfit(item, element)) {
      // The element object lives in the sequence; the handle stays valid for the message.
      return inside(m, "[" + std::to_string(i) + "]");
    }
  }
  return std::nullopt;
}

// Returns the first part of v that does not fit t, or nothing when v fits or the type is unknown.
// The type's name selects one branch; container branches recurse into their items and stop at the
// first bad one. Python errors raised by probing calls are cleared here, but an exception from
// reading an item or taking a repr leaves the function.
std::optional<Misfit> misfit(const TypeNode& t, pybind11::handle v) {
  PyObject* o = v.ptr();
  const Misfit wrong{Misfit::Kind::type, &t, pybind11::reinterpret_borrow<pybind11::object>(v), "",
                     0};
  if (is_any(t)) return std::nullopt;
  if (const EnumArgumentType* e = enum_type(t)) {
    pybind11::object cls = e->made_class();
    // made_class can yield an empty object, in which case only the text form of the enumeration is
    // tried.
    if (cls && pybind11::isinstance(v, cls)) return std::nullopt;
    if (PyUnicode_Check(o)) {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(o, &size);
      // The conversion to UTF-8 fails for a str with a lone surrogate. Such a text cannot name a
      // member, so it is reported as a plain misfit of the enumeration.
      if (data == nullptr) {
        PyErr_Clear();
        return wrong;
      }
      if (e->accepts_text(std::string_view(data, static_cast<std::size_t>(size))))
        return std::nullopt;
    }
    return wrong;
  }
  if (t.name == "Optional" && t.args.size() == 1) {
    if (v.is_none()) return std::nullopt;
    return misfit(t.args[0], v);
  }
  if (t.name == "Union") {
    std::optional<Misfit> first;
    for (const TypeNode& a : t.args) {
      auto m = misfit(a, v);
      if (!m) return std::nullopt;
      if (!first) first = m;
    }
    // No alternative took the value, so the whole union is blamed and the message lists its
    // alternatives, not the details of one of them.
    return wrong;
  }
  if (t.name == "None" || t.name == "NoneType")
    return v.is_none() ? std::nullopt : std::optional(wrong);
  if (t.name == "str") return misfit_text(t, v);
  if (t.name == "bytes") return PyBytes_Check(o) ? std::nullopt : std::optional(wrong);
  if (t.name == "int") {
    // Must come before the slot test at the end of this branch: a float has an int slot and would
    // pass there, yet it is refused for an integer parameter.
    if (PyFloat_Check(o)) return wrong;
    if (PyLong_Check(o)) {
      // Sorts integers by range. 2**63 overflows a signed 64-bit value but passes the unsigned
      // test; 2**64 fails both and is an overflow; anything below -2**63 gives a negative overflow
      // and skips the unsigned test.
      int overflow = 0;
      (void)PyLong_AsLongLongAndOverflow(o, &overflow);
      if (overflow > 0) {
        // Values up to 2**64 - 1 fit an unsigned parameter.
        (void)PyLong_AsUnsignedLongLong(o);
        if (PyErr_Occurred() == nullptr) return std::nullopt;
        PyErr_Clear();
      }
      if (overflow != 0)
        return Misfit{Misfit::Kind::overflow, &t, pybind11::reinterpret_borrow<pybind11::object>(v),
                      "", 0};
      return std::nullopt;
    }
    return has_slot(o, true, false, false) ? std::nullopt : std::optional(wrong);
  }
  if (t.name == "float") {
    if (PyFloat_Check(o) || PyLong_Check(o) || has_slot(o, false, true, false)) return std::nullopt;
    return wrong;
  }
  if (t.name == "bool") {
    // None and any object with a truth slot pass, not just True and False.
    if (PyBool_Check(o) || v.is_none() || has_slot(o, false, false, true)) return std::nullopt;
    return wrong;
  }
  if (t.name == "List" || t.name == "Sequence" || (t.name == "list" && !t.args.empty())) {
    // str and bytes are sequences too, so they are ruled out by name; otherwise `'abc'` would be
    // accepted as a list of three texts.
    if (!PySequence_Check(o) || PyUnicode_Check(o) || PyBytes_Check(o)) return wrong;
    if (t.args.size() == 1) return misfit_items(t.args[0], v);
    return std::nullopt;
  }
  if (t.name == "list") return PyList_Check(o) ? std::nullopt : std::optional(wrong);
  if (t.name == "Tuple" || (t.name == "tuple" && !t.args.empty())) {
    if (!PySequence_Check(o) || PyUnicode_Check(o) || PyBytes_Check(o)) return wrong;
    auto seq = pybind11::reinterpret_borrow<pybind11::sequence>(v);
    // A wrong length is a fault of the tuple as a whole, so no item is named. Checking it first
    // also keeps the index below within both the sequence and the type's arguments.
    if (seq.size() != t.args.size()) return wrong;
    for (std::size_t i = 0; i < t.args.size(); ++i) {
      pybind11::object element = seq[i];
      if (auto m = misfit(t.args[i], element)) return inside(m, "[" + std::to_string(i) + "]");
    }
    return std::nullopt;
  }
  if (t.name == "tuple") return PyTuple_Check(o) ? std::nullopt : std::optional(wrong);
  if (t.name == "Set" || t.name == "set" || t.name == "frozenset") {
    if (!PyAnySet_Check(o)) return wrong;
    if (t.args.size() == 1) {
      // A set has no positions, so the bad item is identified by its repr, as in ` element 'x'`.
      for (pybind11::handle item : pybind11::reinterpret_borrow<pybind11::iterable>(v)) {
        if (auto m = misfit(t.args[0], item))
          return inside(m, " element " + pybind11::repr(item).cast<std::string>());
      }
    }
    return std::nullopt;
  }
  if (t.name == "Dict" || t.name == "dict") {
    if (!PyDict_Check(o)) return wrong;
    if (t.args.size() == 2) {
      for (auto item : pybind11::reinterpret_borrow<pybind11::dict>(v)) {
        // The key is checked before its value, and the two are located differently: ` key 'k'`
        // blames the key itself, `['k']` the value stored under it.
        if (auto m = misfit(t.args[0], item.first))
          return inside(m, " key " + pybind11::repr(item.first).cast<std::string>());
        if (auto m = misfit(t.args[1], item.second))
          return inside(m, "[" + pybind11::repr(item.first).cast<std::string>() + "]");
      }
    }
    return std::nullopt;
  }
  if (t.name == "Callable" || t.name == "function")
    return PyCallable_Check(o) ? std::nullopt : std::optional(wrong);
  if (t.name == "Iterable" || t.name == "iterable") {
    // Only creates the iterator and drops it without advancing, so no item is drawn from a
    // generator.
    PyObject* it = PyObject_GetIter(o);
    if (it == nullptr) {
      PyErr_Clear();
      return wrong;
    }
    Py_DECREF(it);
    return std::nullopt;
  }
  if (t.name == "os.PathLike") {
    if (PyUnicode_Check(o)) return misfit_text(t, v);
    if (PyBytes_Check(o) || PyObject_HasAttrString(o, "__fspath__")) return std::nullopt;
    return wrong;
  }
  if (t.name.find("::") != std::string::npos) {
    // A C++ class that this extension shows by its C++ name (registered by another one):
    // taken when the value's class has its name.
    return short_class_name(t.name) ==
                   pybind11::str(pybind11::type::handle_of(v).attr("__name__")).cast<std::string>()
               ? std::nullopt
               : std::optional(wrong);
  }
  // A dotted name is resolved to its class for an isinstance test, so subclasses pass. When the
  // class is not found, control falls through to the last line and the value is not blamed.
  if (pybind11::object cls = python_class(t.name)) {
    return pybind11::isinstance(v, cls) ? std::nullopt : std::optional(wrong);
  }
  return std::nullopt;  // a type this diagnosis does not know: not blamed
}

std::string type_name_of(pybind11::handle v) {
  if (v.is_none()) return "None";
  return Py_TYPE(v.ptr())->tp_name;
}

std::string shown_text(pybind11::handle v) {
  std::string text = pybind11::repr(v).cast<std::string>();
  if (text.size() > 80) text = text.substr(0, 77) + "...";
  return text;
}

struct Message {
  // Borrowed: the values stored here are Python's built-in exception types, so no reference is
  // counted.
  PyObject* type;
  std::string text;
};

// Joins function, parameter and position into the subject of the sentence. A text at the start of
// a list of integers gives `f(): argument 'xs'[0] must be int, not str`.
Message misfit_message(std::string_view function, std::string_view parameter, const Misfit& m) {
  std::string subject = std::string(function) + "(): " + std::string(parameter);
  subject += m.where;
  switch (m.kind) {
    case Misfit::Kind::surrogate:
      return {PyExc_ValueError,
              subject + " must be valid Unicode text; it holds a lone surrogate at index " +
                  std::to_string(m.index)};
    case Misfit::Kind::overflow:
      return {PyExc_OverflowError,
              subject + " is out of the integer range it accepts: " + shown_text(m.value)};
    case Misfit::Kind::type:
      break;
  }
  // A text given for an enumeration is shown itself; any other value by its type.
  const bool show_value = enum_type(*m.type) != nullptr && PyUnicode_Check(m.value.ptr());
  return {PyExc_TypeError, subject + " must be " + describe(*m.type) + ", not " +
                               (show_value ? shown_text(m.value) : type_name_of(m.value))};
}

// ---------------------------------------------------------------------------------------
// The parameters of one overload, read from its signature "(a: str, *, b: int = 1) -> T".

struct Param {
  std::string name;
  TypeNode type;
  bool has_default = false;
  bool keyword_only = false;
  bool positional_only = false;
  bool var_positional = false;
  bool var_keyword = false;
};

// Splits at commas outside brackets and quotes: `a: Dict[str, int], b: str = ', '` gives two
// parts, not four. The one blank after a separating comma is dropped, and empty text gives no
// parts, so a function without parameters yields an empty list.
std::vector<std::string> split_top_level(std::string_view text) {
  std::vector<std::string> out;
  int depth = 0;
  char quote = 0;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      current += c;
      // Takes the escaped character along with its backslash, so an escaped quote inside a default
      // value does not end the quoted text.
      if (c == '\\' && i + 1 < text.size()) {
        current += text[++i];
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    if (c == '[' || c == '(' || c == '{' || c == '<') ++depth;
    if (c == ']' || c == ')' || c == '}' || c == '>') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(current);
      current.clear();
      if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
      continue;
    }
    current += c;
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

bool is_generated_name(const std::string& name) {
  // At least one digit has to follow `arg`: `arg0` and `arg12` match, while `arg` and `argument`
  // do not.
  if (name.size() < 4 || name.compare(0, 3, "arg") != 0) return false;
  for (std::size_t i = 3; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// Rebuilds the parameter list from the signature text, in declaration order. A missing signature,
// or one that does not begin with a parenthesis, gives an empty list.
std::vector<Param> parameters(const pyd::function_record& rec) {
  std::vector<Param> out;
  std::string_view sig = rec.signature != nullptr ? rec.signature : "";
  if (sig.empty() || sig[0] != '(') return out;
  // The closing parenthesis of the parameter list: the one before " -> ".
  const std::size_t arrow = sig.rfind(") -> ");
  // Drops both parentheses. In `(a: str) -> T` the closing one is at index 7, so six characters
  // from index 1 remain: `a: str`. Without an arrow the last character is taken to be the closing
  // parenthesis.
  std::string_view inner =
      sig.substr(1, (arrow == std::string_view::npos ? sig.size() - 1 : arrow) - 1);
  bool keyword_only = false;
  for (const std::string& item : split_top_level(inner)) {
    if (item == "*") {
      keyword_only = true;
      continue;
    }
    if (item == "/") {
      // The slash stands after the parameters it governs, so it marks those already collected.
      for (Param& p : out) p.positional_only = true;
      continue;
    }
    Param p;
    // The double star has to be tested first, because `**kwargs` also begins with a single star.
    if (item.rfind("**", 0) == 0) {
      p.var_keyword = true;
      p.name = item.substr(2);
    } else if (item.rfind('*', 0) == 0) {
      p.var_positional = true;
      p.name = item.substr(1);
      keyword_only = true;
    } else {
      const std::size_t colon = item.find(": ");
      p.name = item.substr(0, colon);
      // A parameter with no type text is treated as `object`, which accepts any value. For `b: int
      // = 1` the rest is `int = 1`, cut below to `int` once the default has been noted.
      std::string rest = colon == std::string::npos ? "object" : item.substr(colon + 2);
      // The default's text follows " = "; the type text has no such part.
      const std::size_t eq = rest.find(" = ");
      if (eq != std::string::npos) {
        p.has_default = true;
        rest = rest.substr(0, eq);
      }
      p.type = parse_type(rest);
      p.keyword_only = keyword_only;
      // Parameters without a declared name take no keywords.
      p.positional_only = rec.args.empty() && is_generated_name(p.name);
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::string shown_parameter(const Param& p, std::size_t index) {
  // A generated name would mean nothing to the caller, so the position is given, counted from 1:
  // `arg0` at index 0 is shown as `argument 1`.
  if (p.positional_only && is_generated_name(p.name))
    return "argument " + std::to_string(index + 1);
  return "argument '" + p.name + "'";
}

std::string function_name(const pyd::function_record& rec) {
  std::string name = rec.name != nullptr ? rec.name : "function";
  if (rec.scope && PyType_Check(rec.scope.ptr())) {
    const std::string cls = pybind11::str(rec.scope.attr("__qualname__")).cast<std::string>();
    // A constructor is shown by its class name alone, since that is what the caller wrote.
    if (name == "__init__") return cls;
    return cls + "." + name;
  }
  return name;
}

// The message for a call of one overload that pybind11 refused, or none when the
// arguments fit its parameters as far as this diagnosis can tell.
std::optional<Message> diagnose(const pyd::function_record& rec, PyObject* args, PyObject* kwargs) {
  const std::string fn = function_name(rec);
  const std::vector<Param> params = parameters(rec);
  if (params.empty() && rec.signature == nullptr) return std::nullopt;
  const Py_ssize_t given = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
  // One slot per parameter, null while nothing is bound to it. The pointers are borrowed from args
  // and kwargs, which the caller keeps alive during the diagnosis.
  std::vector<PyObject*> bound(params.size(), nullptr);
  // Holds the first fault in the shape of the call (too many positional arguments, an unknown or
  // repeated keyword) until the values bound so far have been checked.
  std::optional<Message> structure;
  // Positional arguments fill the parameters before the keyword-only ones.
  std::size_t next = 0;
  for (Py_ssize_t i = 0; i < given; ++i) {
    while (next < params.size() && params[next].var_keyword) ++next;
    if (next >= params.size() || params[next].keyword_only) {
      if (next < params.size() && params[next].var_positional) break;
      if (!structure)
        structure = Message{PyExc_TypeError, fn + "() takes " + std::to_string(next) +
                                                 " positional arguments but " +
                                                 std::to_string(given) + " were given"};
      break;
    }
    bound[next++] = PyTuple_GET_ITEM(args, i);
  }
  bool takes_any_keyword = false;
  for (const Param& p : params) takes_any_keyword |= p.var_keyword;
  if (kwargs != nullptr) {
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      const std::string name = pybind11::str(key).cast<std::string>();
      std::size_t k = 0;
      // Positional-only names and the star parameters cannot be reached by keyword, so they are
      // passed over. A keyword that matches none of the rest is a fault only if there is no `**`
      // parameter to receive it.
      while (k < params.size() && (params[k].name != name || params[k].positional_only ||
                                   params[k].var_positional || params[k].var_keyword))
        ++k;
      if (k == params.size()) {
        if (!takes_any_keyword && !structure)
          structure =
              Message{PyExc_TypeError, fn + "() got an unexpected keyword argument '" + name + "'"};
        continue;
      }
      if (bound[k] != nullptr && !structure) {
        structure =
            Message{PyExc_TypeError, fn + "() got multiple values for argument '" + name + "'"};
        continue;
      }
      bound[k] = value;
    }
  }
  // A value of the wrong type is the likelier fault: it is reported first.
  for (std::size_t k = 0; k < params.size(); ++k) {
    if (bound[k] == nullptr || params[k].var_positional || params[k].var_keyword) continue;
    // The Misfit points into params, so its message is built here, while params is still in scope.
    if (auto m = misfit(params[k].type, bound[k]))
      return misfit_message(fn, shown_parameter(params[k], k), *m);
  }
  if (structure) return structure;
  // Reached only when the bound values fit and the shape of the call raised no fault; the first
  // unfilled parameter without a default is then named.
  for (std::size_t k = 0; k < params.size(); ++k) {
    const Param& p = params[k];
    if (bound[k] == nullptr && !p.has_default && !p.var_positional && !p.var_keyword)
      return Message{PyExc_TypeError, fn + "() missing required " + shown_parameter(p, k)};
  }
  return std::nullopt;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Whether an error text is one of pybind11's own.
bool is_binding_text(std::string_view text) {
  return contains(text, "incompatible function arguments") ||
         contains(text, "incompatible constructor arguments") || contains(text, "Unable to cast") ||
         contains(text, "Unable to convert function return value") ||
         contains(text, "called with invalid or missing `self` argument") ||
         contains(text, "PYBIND11") || contains(text, "pybind11");
}

std::string signature_text(const pyd::function_record& rec) {
  std::string sig = rec.signature != nullptr ? rec.signature : "()";
  const std::size_t arrow = sig.rfind(" -> ");
  return arrow == std::string::npos ? sig : sig.substr(0, arrow);
}

Message replacement(const pyd::function_record& head, PyObject* args, PyObject* kwargs,
                    std::string_view original) {
  // Here the arguments were accepted and the function ran; only its result could not be converted,
  // so no overload is diagnosed.
  if (contains(original, "Unable to convert function return value"))
    return {PyExc_TypeError, function_name(head) + "(): its result has no Python form"};
  std::optional<Message> first;
  for (const pyd::function_record* rec = &head; rec != nullptr; rec = rec->next) {
    std::optional<Message> m = diagnose(*rec, args, kwargs);
    if (!m) {
      // Also discards the fault found for an earlier overload, so the general message at the end
      // is used instead.
      first.reset();
      break;  // an overload whose parameters the arguments fit: blame none of them
    }
    // When every overload refuses the call, the first one's fault is reported: for overloads
    // taking str and then int, a call with 1.5 says the argument must be str.
    if (!first) first = std::move(m);
  }
  if (first) return *first;
  // The arguments fit the declared parameters, and a value inside one of them (taken
  // as any object) is of a type the function cannot use.
  return {PyExc_TypeError, function_name(head) +
                               "() was given a value of a type it does not take " +
                               "(parameters: " + signature_text(head) + ")"};
}

using Dispatcher = PyObject* (*)(PyObject*, PyObject*, PyObject*);

// The method record stores a pointer to a two-argument function type, while the dispatcher takes
// three. It has to be cast back to its real type before it is called; the step through `void
// (*)()` makes the conversion explicit.
Dispatcher as_dispatcher(PyCFunction meth) {
  return reinterpret_cast<Dispatcher>(reinterpret_cast<void (*)()>(meth));
}

// pybind11's dispatcher in this extension: every function it makes calls it.
Dispatcher pybind_dispatcher() {
  // Read once from a throwaway function. The pointer refers to code, not to the probe object, so
  // it remains valid after the probe is destroyed.
  static const Dispatcher dispatcher = [] {
    pybind11::cpp_function probe([] {});
    return as_dispatcher(PyCFunction_GET_FUNCTION(probe.ptr()));
  }();
  return dispatcher;
}

// Replaces a pybind11 error text in flight with the diagnosis of the call.
void explain(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Other exception types are left in place, so an IndexError raised by the function's own body
  // reaches the caller untouched.
  if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_RuntimeError))
    return;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  // Takes the error out of the interpreter, because the Python calls that follow must not run with
  // one pending. From here on, each way out has to restore this error or set another.
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value == nullptr) {
    PyErr_Restore(type, value, traceback);
    return;
  }
  // These own the fetched references. PyErr_Restore takes ownership back, hence the releases
  // below; on the other paths the old error is dropped when they go out of scope.
  auto owned_type = pybind11::reinterpret_steal<pybind11::object>(type);
  auto owned_value = pybind11::reinterpret_steal<pybind11::object>(value);
  auto owned_traceback = pybind11::reinterpret_steal<pybind11::object>(traceback);
  try {
    const std::string text = pybind11::str(owned_value).cast<std::string>();
    // An error whose text has none of pybind11's phrases came from elsewhere, such as the function
    // itself, and is put back with its traceback.
    if (!is_binding_text(text)) {
      PyErr_Restore(owned_type.release().ptr(), owned_value.release().ptr(),
                    owned_traceback.release().ptr());
      return;
    }
    // self is the capsule that holds the head of the overload chain. The lookup requires a
    // matching name, so the capsule is asked for its own.
    auto* rec =
        static_cast<pyd::function_record*>(PyCapsule_GetPointer(self, PyCapsule_GetName(self)));
    Message m = replacement(*rec, args, kwargs, text);
    PyErr_SetString(m.type, m.text.c_str());
  } catch (pybind11::error_already_set&) {
    PyErr_SetString(PyExc_TypeError, "a bound function was called with arguments it does not take");
  } catch (...) {
    PyErr_SetString(PyExc_TypeError, "a bound function was called with arguments it does not take");
  }
}

// Successful calls pay only for the extra call and a null test. After a failure the result stays
// null: explain changes which error is pending, not the fact that there is one.
PyObject* guarded_dispatch(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* result = pybind_dispatcher()(self, args, kwargs);
  if (result == nullptr) explain(self, args, kwargs);
  return result;
}

// Puts a function object made by pybind11 in this extension (whose method record calls
// its dispatcher, and whose self is then its function record) behind the diagnosis.
void guard_function(PyObject* f) {
  if (f == nullptr || !PyCFunction_Check(f)) return;
  PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(f)->m_ml;
  // Leaves functions with another dispatcher alone. A function already guarded no longer matches
  // either, so guarding twice changes nothing.
  if (def == nullptr || as_dispatcher(def->ml_meth) != pybind_dispatcher()) return;
  // The record is changed in place, so every existing reference to this function object gets the
  // new behaviour.
  def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&guarded_dispatch));
}

// The function objects behind a class attribute: methods, static and class methods, and
// the accessors of properties.
void guard_attribute(PyObject* value) {
  if (PyInstanceMethod_Check(value)) {
    guard_function(PyInstanceMethod_GET_FUNCTION(value));
  } else if (PyObject_TypeCheck(value, &PyStaticMethod_Type) ||
             PyObject_TypeCheck(value, &PyClassMethod_Type) ||
             PyObject_TypeCheck(value, &PyProperty_Type)) {
    for (const char* name : {"__func__", "fget", "fset", "fdel"}) {
      // The names cover both kinds of wrapper: static and class methods have `__func__`,
      // properties have the three accessors. An accessor that is not set is None, which
      // guard_function ignores.
      if (!PyObject_HasAttrString(value, name)) continue;
      PyObject* inner = PyObject_GetAttrString(value, name);
      if (inner == nullptr) {
        PyErr_Clear();
        continue;
      }
      // Recursive because the inner object can itself be an instance method wrapped around the
      // function.
      guard_attribute(inner);
      Py_DECREF(inner);
    }
  } else {
    guard_function(value);
  }
}

// Covers the class's own attributes, not inherited ones; a base class has to be guarded itself. A
// class nested in this one is not entered either. The walk changes method records but not the
// dictionary, as PyDict_Next requires.
void guard_class(PyObject* cls) {
  PyObject* dict = reinterpret_cast<PyTypeObject*>(cls)->tp_dict;
  if (dict == nullptr) return;
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &key, &value)) guard_attribute(value);
}

}  // namespace

// Replaces each % in text with the name of the next entry in types, a list that ends with a null
// pointer. A % left over once the list is used up, or when types is null, is copied as it is, and
// is_any later reads it as accepting any value.
std::string filled_type_text(const char* text, const std::type_info* const* types) {
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c != '%' || types == nullptr || *types == nullptr) {
      out += *c;
      continue;
    }
    const std::type_info& type = **types++;
    if (const pyd::type_info* registered = pyd::get_type_info(type)) {
      // For a registered class this is its Python name, so `Optional[%]` becomes `Optional[` plus
      // that name and the bracket, a form parse_type can read.
      out += registered->type->tp_name;
    } else {
      // An unregistered type keeps its C++ name, made readable by clean_type_id. Its `::` is what
      // later sends misfit to the comparison by class name.
      std::string name = type.name();
      pyd::clean_type_id(name);
      // pybind11's own wrappers (pybind11::dict, ...) are the Python types of their name.
      constexpr std::string_view kPrefix = "pybind11::";
      if (name.rfind(kPrefix, 0) == 0) name = name.substr(kPrefix.size());
      out += name;
    }
  }
  return out;
}

bool register_enum_argument(std::string_view name, EnumArgumentType type) {
  // A second registration under the same name replaces the first, and the result is true in both
  // cases.
  enum_arguments().insert_or_assign(std::string(name), std::move(type));
  return true;
}

// Does not return: each path throws. For a caller that has already found the value unfit, it works
// out the reason; if the walk finds none, the value as a whole is blamed for its type.
void raise_argument_error(std::string_view function, std::string_view parameter,
                          std::string_view type_text, pybind11::handle value) {
  const TypeNode type = parse_type(type_text);
  std::optional<Misfit> m = misfit(type, value);
  if (!m)
    m = Misfit{Misfit::Kind::type, &type, pybind11::reinterpret_borrow<pybind11::object>(value), "",
               0};
  Message message = misfit_message(function, "argument '" + std::string(parameter) + "'", *m);
  if (message.type == PyExc_ValueError) throw pybind11::value_error(message.text);
  if (message.type == PyExc_OverflowError) {
    // The error is set through the C API first, and error_already_set then picks it up and carries
    // it to Python.
    PyErr_SetString(PyExc_OverflowError, message.text.c_str());
    throw pybind11::error_already_set();
  }
  throw pybind11::type_error(message.text);
}

// Accepts a module or a class and ignores other objects. It guards what the scope holds at the
// time of the call, so it has to run after the functions and classes are defined. Submodules are
// not entered and need a call of their own.
void guard_functions(pybind11::handle scope) {
  PyObject* dict = PyModule_Check(scope.ptr()) ? PyModule_GetDict(scope.ptr())
                   : PyType_Check(scope.ptr())
                       ? reinterpret_cast<PyTypeObject*>(scope.ptr())->tp_dict
                       : nullptr;
  if (dict == nullptr) return;
  if (PyType_Check(scope.ptr())) {
    guard_class(scope.ptr());
    return;
  }
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    // Classes found in a module have their attributes guarded; other values go to guard_function,
    // which skips those that are not pybind11 functions.
    if (PyType_Check(value)) {
      guard_class(value);
    } else {
      guard_function(value);
    }
  }
}

}  // namespace lumora::py
