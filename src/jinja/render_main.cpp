// jinja-render: renders a template file with values read from a JSON file.
//
//   jinja-render TEMPLATE_FILE VALUES_JSON    prints the rendered text; on an error
//                                             prints "Kind: message" to stderr and exits 1
//   jinja-render --batch CASES_JSON           CASES_JSON holds [{"template": ..., "values": ...}];
//                                             prints [{"output": ...} | {"error": kind,
//                                             "message": ..., "line": n}] as JSON
//
// Values are JSON with a few objects standing for host objects (the same fixtures
// exist on the reference side of the differential test):
//   {"$tuple": [...]}                     a tuple
//   {"$echo": "text"}                     an object that prints as its text; any attribute
//                                         or call gives a new echo of the longer text
//                                         ("p('x').name" -> "p(x).name"); iterates as empty
//   {"$object": "Type", "attrs": {...}, "methods": {...}}
//                                         an object with attributes and methods returning
//                                         fixed values
//   {"$map": {...}}                       a function returning the entry of its first argument
//                                         (None when absent)
//   {"$attr": "name", "default": v}       a function returning that attribute of its argument
//                                         (the default when it has none; AttributeError
//                                         when no default is given)

#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "jinja/environment.hpp"
#include "pycompat/ops.hpp"

namespace {

using jinja::Value;
using json = nlohmann::ordered_json;

class Echo final : public pycompat::Object {
 public:
  explicit Echo(std::string text) : text_(std::move(text)) {}
  std::string_view type_name() const override { return "Echo"; }
  std::optional<Value> get_attr(std::string_view name) const override {
    if (name.empty() || name[0] == '_' || name == "jinja_pass_arg") return std::nullopt;
    return Value::make_object<Echo>(text_ + "." + std::string(name));
  }
  Value call_method(std::string_view name, pycompat::Args args, pycompat::KwArgs kwargs) override {
    std::optional<Value> m = get_attr(name);
    if (!m)
      throw pycompat::AttributeError("'Echo' object has no attribute '" + std::string(name) + "'");
    return m->as_object().call(args, kwargs);
  }
  Value call(pycompat::Args args, pycompat::KwArgs kwargs) override {
    std::string s = text_ + "(";
    bool first = true;
    for (const Value& a : args) {
      if (!first) s += ", ";
      first = false;
      s += a.str();
    }
    for (const pycompat::KwArg& k : kwargs) {
      if (!first) s += ", ";
      first = false;
      s += k.name + "=" + k.value.str();
    }
    return Value::make_object<Echo>(s + ")");
  }
  std::optional<Value> iterate() const override { return Value::list(); }
  std::string repr() const override { return text_; }

 private:
  std::string text_;
};

class Fixture final : public pycompat::Object {
 public:
  Fixture(std::string type, Value attrs, Value methods)
      : type_(std::move(type)), attrs_(std::move(attrs)), methods_(std::move(methods)) {}
  std::string_view type_name() const override { return type_; }
  std::optional<Value> get_attr(std::string_view name) const override {
    if (const Value* v = attrs_.as_dict().find(name)) return *v;
    if (const Value* m = methods_.as_dict().find(name)) {
      Value result = *m;
      return Value::function(std::string(name),
                             [result](pycompat::Args, pycompat::KwArgs) { return result; });
    }
    return std::nullopt;
  }
  Value call_method(std::string_view name, pycompat::Args args, pycompat::KwArgs kwargs) override {
    if (const Value* m = methods_.as_dict().find(name)) return *m;
    return Object::call_method(name, args, kwargs);
  }
  std::string repr() const override { return "<" + type_ + ">"; }

 private:
  std::string type_;
  Value attrs_;
  Value methods_;
};

Value to_value(const json& j) {
  switch (j.type()) {
    case json::value_t::null:
      return Value();
    case json::value_t::boolean:
      return Value(j.get<bool>());
    case json::value_t::number_integer:
      return Value(j.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return Value(j.get<std::uint64_t>());
    case json::value_t::number_float:
      return Value(j.get<double>());
    case json::value_t::string:
      return Value(j.get<std::string>());
    case json::value_t::array: {
      std::vector<Value> items;
      for (const json& e : j) items.push_back(to_value(e));
      return Value::list(std::move(items));
    }
    case json::value_t::object: {
      if (j.contains("$tuple")) {
        std::vector<Value> items;
        for (const json& e : j["$tuple"]) items.push_back(to_value(e));
        return Value::tuple(std::move(items));
      }
      if (j.contains("$echo")) return Value::make_object<Echo>(j["$echo"].get<std::string>());
      if (j.contains("$object")) {
        Value attrs = j.contains("attrs") ? to_value(j["attrs"]) : Value::dict();
        Value methods = j.contains("methods") ? to_value(j["methods"]) : Value::dict();
        return Value::make_object<Fixture>(j["$object"].get<std::string>(), attrs, methods);
      }
      if (j.contains("$map")) {
        Value table = to_value(j["$map"]);
        return Value::function("lookup", [table](pycompat::Args a, pycompat::KwArgs) {
          if (a.empty()) return Value();
          const Value* v = table.as_dict().find(Value(a[0].str()));
          return v ? *v : Value();
        });
      }
      if (j.contains("$attr")) {
        std::string name = j["$attr"].get<std::string>();
        std::optional<Value> fallback;
        if (j.contains("default")) fallback = to_value(j["default"]);
        return Value::function("attr", [name, fallback](pycompat::Args a, pycompat::KwArgs) {
          if (a.empty()) return Value();
          if (fallback) return pycompat::try_getattr(a[0], name).value_or(*fallback);
          return pycompat::getattr(a[0], name);
        });
      }
      Value d = Value::dict();
      for (auto it = j.begin(); it != j.end(); ++it)
        d.as_dict().set(Value(it.key()), to_value(it.value()));
      return d;
    }
    default:
      return Value();
  }
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void setup(jinja::Environment& env) {
  env.add_global("zip", jinja::python_builtin("zip"));
  env.add_global("abs", jinja::python_builtin("abs"));
}

json render_case(const jinja::Environment& env, const std::string& source, const json& values) {
  json result;
  try {
    jinja::Template t = env.from_string(source);
    result["output"] = t.render(to_value(values));
  } catch (const jinja::TemplateError& e) {
    result["error"] = e.kind();
    result["message"] = e.message();
    result["line"] = e.line();
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    jinja::Environment env;
    setup(env);
    if (argc == 3 && std::string(argv[1]) == "--batch") {
      json cases = json::parse(read_file(argv[2]));
      json results = json::array();
      for (const json& c : cases)
        results.push_back(render_case(env, c["template"].get<std::string>(), c["values"]));
      std::cout << results.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
      return 0;
    }
    if (argc != 3) {
      std::cerr
          << "usage: jinja-render TEMPLATE_FILE VALUES_JSON | jinja-render --batch CASES_JSON\n";
      return 2;
    }
    std::string source = read_file(argv[1]);
    json values = json::parse(read_file(argv[2]));
    json r = render_case(env, source, values);
    if (r.contains("output")) {
      std::cout << r["output"].get<std::string>();
      return 0;
    }
    std::cerr << r["error"].get<std::string>() << ": " << r["message"].get<std::string>()
              << " (line " << r["line"].get<int>() << ")\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "jinja-render: " << e.what() << "\n";
    return 2;
  }
}
