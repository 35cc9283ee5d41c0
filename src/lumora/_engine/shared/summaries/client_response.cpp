/*
 * Turns a request's output store into the payload sent back to the client. build_client_response
 * copies the flagged artefacts out of the "default" dictionary and, with debugging on, adds the
 * whole store after convert_for_json has run over it. That conversion recurses through containers
 * and hands other objects to my_json_default.
 */
#include "lumora/_engine/shared/summaries/client_response.hpp"

#include <algorithm>

#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::shared {

using pycompat::Value;

namespace {

// `path` holds the addresses of the values still being converted, from the root down, not of all
// values seen. A list referenced twice side by side is thus converted twice, and only a value met
// inside itself becomes the marker: a list holding just itself gives ["<circular_ref>"].
Value convert(const Value& v, std::vector<const void*>& path) {
  switch (v.kind()) {
    case pycompat::Kind::None:
    case pycompat::Kind::Bool:
    case pycompat::Kind::Int:
    case pycompat::Kind::BigInt:
    case pycompat::Kind::Float:
    case pycompat::Kind::Str:
      return v;
    default:
      break;
  }
  const void* id = v.heap();
  if (std::find(path.begin(), path.end(), id) != path.end()) return Value("<circular_ref>");
  path.push_back(id);
  Value out;
  if (v.is_dict()) {
    out = Value::dict();
    for (const auto& e : v.as_dict())
      out.as_dict().set(e.key.is_str() ? e.key : Value(e.key.str()), convert(e.value, path));
  } else if (v.is_list() || v.is_tuple()) {
    std::vector<Value> items;
    for (const Value& item : v.items()) items.push_back(convert(item, path));
    out = Value::list(std::move(items));
  } else {
    // The replacement may itself be a container or another object, so it is converted again while
    // the original stays on the path.
    out = convert(my_json_default(v), path);
  }
  path.pop_back();
  return out;
}

}  // namespace

Value convert_for_json(const Value& value) {
  std::vector<const void*> path;
  return convert(value, path);
}

Value build_client_response(const Value& output_dict, bool debug_mode) {
  Value defaults = Value::dict();
  if (output_dict.is_dict()) {
    if (const Value* d = output_dict.as_dict().find("default"); d && d->is_dict()) defaults = *d;
  }
  Value result = Value::dict();
  for (const Value& record : iter_artifact_meta(output_dict, std::string("default"))) {
    const Value* flag = record.as_dict().find("for_client_response");
    if (flag == nullptr || !flag->truthy()) continue;
    const Value* key = record.as_dict().find("key");
    if (key == nullptr || !key->is_str()) continue;
    // The record only names the artefact; a flagged key with no stored value adds nothing.
    if (const Value* stored = defaults.as_dict().find(*key)) result.as_dict().set(*key, *stored);
  }
  pycompat::Dict& r = result.as_dict();
  // Presence of the key decides, so a stored but empty query is left as it is.
  if (r.find("query_sql") == nullptr) {
    if (const Value* warnings = r.find("warnings"); warnings && warnings->truthy()) {
      r.set(Value("query_sql"), Value(kEmptyQueryWithWarnings));
    }
  }
  if (debug_mode) r.set(Value("debug_logs"), convert_for_json(output_dict));
  return result;
}

}  // namespace lumora::shared
