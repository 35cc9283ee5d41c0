/*
 * Turns the documentation records of functions and operators into dictionary values, and tells
 * whether a function carries a given tag. FunctionDoc::to_dict works from the inside out:
 * parameters and generic letters go into a signature, and signatures go into the record. The
 * absent description and display order of a record show as None, while the absent optional members
 * of a signature are left out, so a reader of the result must treat the two levels differently.
 */
#include "lumora/_engine/datamodel/functions/metadata.hpp"

#include <algorithm>

#include "lumora/_engine/datamodel/functions/function.hpp"

namespace lumora::datamodel {

namespace {

// An absent string becomes the default Value (None), so the key that holds it stays in the
// dictionary; an empty string counts as present and stays an empty string.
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
    // The parameter list is complete before it is placed here, so nothing depends on whether the
    // dictionary shares or copies it.
    Value sig =
        Value::dict({{"parameters", params},
                     {"return_type", Value::dict({{"type", s.return_type.type},
                                                  {"description", s.return_type.description}})}});
    // The optional members appear only when set, so a plain signature keeps its two keys.
    pycompat::Dict& entries = sig.as_dict();
    // These tests ask for presence and not for the value: a display_order of 0 or an empty label
    // still gets its key.
    if (s.label) entries.set(Value("label"), Value(*s.label));
    if (s.category) entries.set(Value("category"), Value(shared::enum_name(*s.category)));
    if (s.display_order) entries.set(Value("display_order"), Value(*s.display_order));
    if (s.description) entries.set(Value("description"), Value(*s.description));
    if (!s.generics_types.empty()) {
      Value generics = Value::list();
      for (const DocGenericType& g : s.generics_types) {
        Value custom = Value::list();
        for (shared::DataTypeEnum t : g.custom_types)
          custom.as_list().append(Value(shared::enum_name(t)));
        Value generic = Value::dict({{"letter", g.letter},
                                     {"family", Value(shared::enum_name(g.family))},
                                     {"custom_types", custom}});
        // Here an empty text, not an absent optional, means that there is nothing to show;
        // custom_types by contrast is written even when its list is empty.
        if (!g.description.empty())
          generic.as_dict().set(Value("description"), Value(g.description));
        generics.as_list().append(std::move(generic));
      }
      entries.set(Value("generics_types"), generics);
    }
    if (s.sig_notes) entries.set(Value("sig_notes"), Value(*s.sig_notes));
    if (!s.examples.empty()) entries.set(Value("examples"), examples_to_value(s.examples));
    sigs.as_list().append(std::move(sig));
  }
  return Value::dict({{"description", optional_str(description)},
                      {"display_order", optional_int(display_order)},
                      {"tags", tag_list},
                      {"signatures", sigs},
                      {"notes", str_list(notes)}});
}

pycompat::Value OperatorDoc::to_dict() const {
  using pycompat::Value;
  Value out = Value::dict({{"description", optional_str(description)},
                           {"display_order", optional_int(display_order)},
                           {"text_diagram", optional_str(text_diagram)},
                           {"notes", str_list(notes)}});
  // The four keys above are in every result. These two are added after them, the diagram when it
  // is set and the links when there is at least one.
  if (railroad_diagram) out.as_dict().set(Value("railroad_diagram"), Value(*railroad_diagram));
  if (!see_also.empty()) out.as_dict().set(Value("see_also"), str_list(see_also));
  return out;
}

}  // namespace lumora::datamodel
