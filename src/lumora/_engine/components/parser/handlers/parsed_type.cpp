/*
 * Looks up, prints, compares and hashes a written type through its class name and keyword
 * arguments alone; the type of the type model takes no part.
 */
#include "lumora/_engine/components/parser/handlers/parsed_type.hpp"

namespace lumora::parser {

using pycompat::Value;

Value ParsedType::kwarg(std::string_view name) const {
  const Value* found = kwargs_.as_dict().find(name);
  return found != nullptr ? *found : Value();
}

// Tells a missing argument (nullopt) from one stored as null, which kwarg() returns alike.
std::optional<Value> ParsedType::get_attr(std::string_view name) const {
  const Value* found = kwargs_.as_dict().find(name);
  if (found == nullptr) return std::nullopt;
  return *found;
}

std::string ParsedType::repr() const {
  std::string out = class_name_ + "(";
  bool first = true;
  for (const pycompat::DictEntry& entry : kwargs_.as_dict()) {
    if (!first) out += ", ";
    first = false;
    out += entry.key.as_str();
    out += '=';
    entry.value.repr_to(out);
  }
  out += ')';
  return out;
}

bool ParsedType::equals(const pycompat::Object& other) const {
  const auto* o = dynamic_cast<const ParsedType*>(&other);
  return o != nullptr && o->class_name_ == class_name_ && o->kwargs_ == kwargs_;
}

// Hashes the printed form, so nested types count through their own text.
std::int64_t ParsedType::hash() const { return Value(repr()).hash(); }

}  // namespace lumora::parser
