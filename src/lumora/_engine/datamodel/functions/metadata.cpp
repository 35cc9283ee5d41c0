#include "lumora/_engine/datamodel/functions/metadata.hpp"

#include <algorithm>

namespace lumora::datamodel {

namespace {

pycompat::Value optional_str(const std::optional<std::string>& s) {
  return s ? pycompat::Value(*s) : pycompat::Value();
}
pycompat::Value optional_int(const std::optional<int>& i) {
  return i ? pycompat::Value(*i) : pycompat::Value();
}

pycompat::Value str_list(const std::vector<std::string>& items) {
  pycompat::Value out = pycompat::Value::list();
  for (const std::string& s : items) out.as_list().append(pycompat::Value(s));
  return out;
}

}  // namespace

bool FunctionDoc::has_tag(Tag tag) const noexcept {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

pycompat::Value FunctionDoc::to_dict() const {
  using pycompat::Value;
  Value tag_list = Value::list();
  for (Tag t : tags) tag_list.as_list().append(Value(shared::enum_name(t)));
  Value sigs = Value::list();
  for (const DocSignature& s : signatures) {
    Value params = Value::list();
    for (const DocParam& p : s.parameters) {
      params.as_list().append(Value::dict({{"name", p.name},
                                           {"type", p.type},
                                           {"description", p.description},
                                           {"optional", p.optional}}));
    }
    sigs.as_list().append(
        Value::dict({{"parameters", params},
                     {"return_type", Value::dict({{"type", s.return_type.type},
                                                  {"description", s.return_type.description}})}}));
  }
  return Value::dict({{"description", optional_str(description)},
                      {"display_order", optional_int(display_order)},
                      {"tags", tag_list},
                      {"signatures", sigs},
                      {"notes", str_list(notes)}});
}

pycompat::Value OperatorDoc::to_dict() const {
  using pycompat::Value;
  return Value::dict({{"description", optional_str(description)},
                      {"display_order", optional_int(display_order)},
                      {"text_diagram", optional_str(text_diagram)},
                      {"notes", str_list(notes)}});
}

}  // namespace lumora::datamodel
