// pycompat-eval: evaluates requests against the pycompat library, for checking
// behaviour by hand and for the differential test against CPython.
//
// Each request is one JSON object; with an argument the argument is the request,
// otherwise every line of standard input is one request and every answer one line.
//
//   pycompat-eval '{"op": "repr", "value": "it\u2019s"}'
//   {"result": "'it’s'"}
//
// Values are JSON, with tagged objects for what JSON cannot spell:
//   {"$tuple": [...]}, {"$set": [...]}, {"$frozenset": [...]}, {"$dict": [[k, v], ...]},
//   {"$bytes": "hex"}, {"$decimal": "1.50"}, {"$date": [y, m, d]},
//   {"$datetime": [y, m, d, H, M, S, us, offset_seconds_or_null]}, {"$timedelta": [d, s, us]}.
// Answers are {"result": text} (usually a repr) or {"error": type, "message": text}.

#include <iostream>
#include <string>

#include "pycompat/difflib.hpp"
#include "pycompat/json.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/regex.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"

using namespace pycompat;

namespace {

Value decode(const Value& j);

std::vector<Value> decode_items(const Value& j) {
  std::vector<Value> out;
  for (const auto& x : j.as_list()) out.push_back(decode(x));
  return out;
}

std::string from_hex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

Value decode(const Value& j) {
  if (j.is_list()) return Value::list(decode_items(j));
  if (!j.is_dict()) return j;
  const Dict& d = j.as_dict();
  if (d.size() == 1) {
    const DictEntry& e = d.entries()[0];
    std::string_view tag = e.key.as_str();
    const Value& v = e.value;
    if (tag == "$tuple") return Value::tuple(decode_items(v));
    if (tag == "$set") return Value::set(decode_items(v));
    if (tag == "$frozenset") return Value::frozenset(decode_items(v));
    if (tag == "$dict") {
      Value out = Value::dict();
      for (const auto& pair : v.as_list())
        out.as_dict().set(decode(pair.items()[0]), decode(pair.items()[1]));
      return out;
    }
    if (tag == "$bytes") return Value::bytes(from_hex(v.as_str()));
    if (tag == "$decimal") return Value(Decimal::parse(v.as_str()));
    if (tag == "$date") {
      auto x = v.items();
      return Value(Date::make(static_cast<int>(x[0].as_int()), static_cast<int>(x[1].as_int()),
                              static_cast<int>(x[2].as_int())));
    }
    if (tag == "$datetime") {
      auto x = v.items();
      std::optional<int32_t> off;
      if (!x[7].is_none()) off = static_cast<int32_t>(x[7].as_int());
      return Value(DateTime::make(static_cast<int>(x[0].as_int()), static_cast<int>(x[1].as_int()),
                                  static_cast<int>(x[2].as_int()), static_cast<int>(x[3].as_int()),
                                  static_cast<int>(x[4].as_int()), static_cast<int>(x[5].as_int()),
                                  static_cast<int>(x[6].as_int()), off));
    }
    if (tag == "$timedelta") {
      auto x = v.items();
      return Value(TimeDelta::make(x[0].as_int(), x[1].as_int(), x[2].as_int()));
    }
  }
  Value out = Value::dict();
  for (const auto& e : d) out.as_dict().set(e.key, decode(e.value));
  return out;
}

const Value& field(const Dict& req, const char* name) {
  const Value* v = req.find(name);
  if (!v) throw KeyError(repr_str(name));
  return *v;
}

Value opt_field(const Dict& req, const char* name, Value fallback = Value()) {
  const Value* v = req.find(name);
  return v ? *v : fallback;
}

Value match_value(const std::optional<re::Match>& m) {
  if (!m) return Value();
  std::vector<Value> spans;
  for (size_t g = 0; g <= m->group_count(); ++g)
    spans.push_back(Value::tuple({Value(m->start(g)), Value(m->end(g))}));
  Value lastindex = m->lastindex() ? Value(static_cast<int64_t>(*m->lastindex())) : Value();
  Value lastgroup = m->lastgroup() ? Value(*m->lastgroup()) : Value();
  return Value::tuple({m->group(0), m->groups(), Value::tuple(std::move(spans)), m->groupdict(),
                       lastindex, lastgroup});
}

Value run_regex(const Dict& req) {
  std::string_view func = field(req, "func").as_str();
  int flags = static_cast<int>(opt_field(req, "flags", Value(0)).as_int());
  re::PatternPtr p = re::compile(field(req, "pattern").as_str(), flags);
  std::string_view s = field(req, "string").as_str();
  if (func == "search") return match_value(p->search(s));
  if (func == "match") return match_value(p->match(s));
  if (func == "fullmatch") return match_value(p->fullmatch(s));
  if (func == "findall") return p->findall(s);
  if (func == "finditer") {
    std::vector<Value> out;
    for (const auto& m : p->finditer(s)) out.push_back(match_value(m));
    return Value::list(std::move(out));
  }
  if (func == "split") return p->split(s, opt_field(req, "maxsplit", Value(0)).as_int());
  if (func == "sub" || func == "subn") {
    auto [text, n] =
        p->subn(field(req, "repl").as_str(), s, opt_field(req, "count", Value(0)).as_int());
    if (func == "sub") return Value(text);
    return Value::tuple({Value(text), Value(n)});
  }
  if (func == "groups") return Value(static_cast<int64_t>(p->groups()));
  throw ValueError("unknown regex function " + repr_str(func));
}

std::string run(const Dict& req) {
  std::string_view op = field(req, "op").as_str();
  auto value = [&]() { return decode(field(req, "value")); };
  if (op == "repr") return value().repr();
  if (op == "str") return value().str();
  if (op == "dumps") {
    DumpOptions o;
    o.sort_keys = opt_field(req, "sort_keys", Value(false)).truthy();
    Value indent = opt_field(req, "indent");
    if (!indent.is_none()) o.indent = static_cast<int>(indent.as_int());
    o.ensure_ascii = opt_field(req, "ensure_ascii", Value(true)).truthy();
    o.allow_nan = opt_field(req, "allow_nan", Value(true)).truthy();
    Value seps = opt_field(req, "separators");
    if (!seps.is_none())
      o.separators = std::make_pair(std::string(seps.items()[0].as_str()),
                                    std::string(seps.items()[1].as_str()));
    return dumps(value(), o);
  }
  if (op == "loads") return loads(field(req, "text").as_str()).repr();
  if (op == "call_method") {
    std::vector<Value> args = decode_items(opt_field(req, "args", Value::list()));
    std::vector<KwArg> kwargs;
    Value kw = opt_field(req, "kwargs", Value::dict());
    for (const auto& e : kw.as_dict())
      kwargs.push_back({std::string(e.key.as_str()), decode(e.value)});
    return call_method(value(), field(req, "name").as_str(), args, kwargs).repr();
  }
  if (op == "map_predicate") {
    std::string out;
    std::string_view name = field(req, "name").as_str();
    for (const auto& c : iterate(value())) out.push_back(call_method(c, name).truthy() ? '1' : '0');
    return out;
  }
  if (op == "int")
    return parse_int(field(req, "text").as_str(),
                     static_cast<int>(opt_field(req, "base", Value(10)).as_int()))
        .repr();
  if (op == "float") return repr_float(parse_float(field(req, "text").as_str()));
  if (op == "format") return format(value(), field(req, "spec").as_str());
  if (op == "binop" || op == "compare") {
    Value a = decode(field(req, "a")), b = decode(field(req, "b"));
    std::string_view o = field(req, "operator").as_str();
    if (o == "+") return add(a, b).repr();
    if (o == "-") return sub(a, b).repr();
    if (o == "*") return mul(a, b).repr();
    if (o == "/") return truediv(a, b).repr();
    if (o == "//") return floordiv(a, b).repr();
    if (o == "%") return mod(a, b).repr();
    if (o == "**") return pow(a, b).repr();
    if (o == "<") return Value(lt(a, b)).repr();
    if (o == "<=") return Value(le(a, b)).repr();
    if (o == ">") return Value(gt(a, b)).repr();
    if (o == ">=") return Value(ge(a, b)).repr();
    if (o == "==") return Value(a == b).repr();
    if (o == "in") return Value(contains(b, a)).repr();
    throw ValueError("unknown operator " + repr_str(o));
  }
  if (op == "round") return round(value(), decode(opt_field(req, "ndigits"))).repr();
  if (op == "hash") return Value(value().hash()).repr();
  if (op == "len") return Value(static_cast<int64_t>(len(value()))).repr();
  if (op == "sorted") return Value::list(sorted(iterate(value()))).repr();
  if (op == "re") return run_regex(req).repr();
  if (op == "date_fromisoformat")
    return Value(Date::fromisoformat(field(req, "text").as_str())).repr();
  if (op == "datetime_fromisoformat")
    return Value(DateTime::fromisoformat(field(req, "text").as_str())).repr();
  if (op == "escape") return re::escape(field(req, "text").as_str());
  if (op == "ratio")
    return repr_float(difflib::ratio(field(req, "a").as_str(), field(req, "b").as_str(),
                                     opt_field(req, "autojunk", Value(true)).truthy()));
  if (op == "ratio_lines") {
    std::vector<std::string> a, b;
    for (const auto& x : field(req, "a").as_list()) a.emplace_back(x.as_str());
    for (const auto& x : field(req, "b").as_list()) b.emplace_back(x.as_str());
    return repr_float(difflib::ratio(a, b, opt_field(req, "autojunk", Value(true)).truthy()));
  }
  if (op == "close_matches") {
    std::vector<std::string> poss;
    for (const auto& x : field(req, "possibilities").as_list()) poss.emplace_back(x.as_str());
    std::vector<Value> out;
    for (auto& s :
         difflib::get_close_matches(field(req, "word").as_str(), poss,
                                    static_cast<size_t>(opt_field(req, "n", Value(3)).as_int()),
                                    opt_field(req, "cutoff", Value(0.6)).as_float()))
      out.emplace_back(s);
    return Value::list(std::move(out)).repr();
  }
  throw ValueError("unknown op " + repr_str(op));
}

std::string answer(std::string_view line) {
  Value response = Value::dict();
  try {
    Value req = loads(line);
    if (!req.is_dict()) throw TypeError("a request is a JSON object");
    response.as_dict().set("result", Value(run(req.as_dict())));
  } catch (const Error& e) {
    response.as_dict().set("error", Value(e.type_name()));
    response.as_dict().set("message", Value(e.message()));
  } catch (const std::exception& e) {
    response.as_dict().set("error", Value("InternalError"));
    response.as_dict().set("message", Value(e.what()));
  }
  return dumps(response);
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  if (argc > 1) {
    std::cout << answer(argv[1]) << '\n';
    return 0;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    std::cout << answer(line) << '\n' << std::flush;
  }
  return 0;
}
