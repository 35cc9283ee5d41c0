/*
 * Collects strict-syntax findings for one request and renders them as dicts or as a readable
 * message. The collector hangs on the current request context: it has to be started before
 * findings are recorded, and each finding passes through one function that looks it up there.
 * Positions stay as the loosely typed records they arrived as, and are read field by field only
 * when a report is built. The non-strict flag is kept apart and does not affect collecting.
 */
#include "lumora/_engine/components/parser/strict_syntax.hpp"

#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/query_mode.hpp"

namespace lumora::parser {

using pycompat::Value;

namespace {

// A field of a position record: a dict entry, or an attribute of another record; none when
// absent.
Value position_field(const Value& position, std::string_view name) {
  if (position.is_dict()) {
    if (const Value* found = position.as_dict().find(name)) return *found;
    return Value();
  }
  if (position.is_object()) {
    if (std::optional<Value> found = position.as_object().get_attr(name)) return *found;
  }
  return Value();
}

// The position as a dict: a dict as it is, another record as the dict of its fields.
Value position_dict(const Value& position) {
  // A record whose "__dict__" is absent or not a dict falls through and is returned unchanged, so
  // a caller may still get something other than a dict.
  if (position.is_object()) {
    if (std::optional<Value> fields = position.as_object().get_attr("__dict__")) {
      if (fields->is_dict()) return *fields;
    }
  }
  return position;
}

}  // namespace

void record_strict_infringement(std::string code, std::string message, Value location) {
  StrictSyntaxInfringement infringement{std::move(code), std::move(message), {}};
  // A list or tuple is flattened into separate positions, and a single record becomes a list of
  // one. None adds nothing, so the location stays empty and to_dict leaves that key out.
  if (location.is_list() || location.is_tuple()) {
    for (const Value& position : location.items()) infringement.location.push_back(position);
  } else if (!location.is_none()) {
    infringement.location.push_back(location);
  }
  add_strict_infringement(std::move(infringement));
}

Value StrictSyntaxInfringement::to_dict() const {
  Value out = Value::dict({{Value("code"), Value(code)}, {Value("message"), Value(message)}});
  if (!location.empty()) {
    Value positions = Value::list();
    for (const Value& position : location) positions.as_list().append(position_dict(position));
    out.as_dict().set(Value("location"), std::move(positions));
  }
  return out;
}

Value StrictSyntaxCollector::to_dict_list() const {
  Value out = Value::list();
  for (const StrictSyntaxInfringement& infringement : infringements)
    out.as_list().append(infringement.to_dict());
  return out;
}

std::string StrictSyntaxCollector::format_error_message() const {
  const std::size_t n = infringements.size();
  std::string out =
      "Strict syntax: " + std::to_string(n) + " issue" + (n == 1 ? "" : "s") + " found.\n";
  std::size_t number = 0;
  for (const StrictSyntaxInfringement& infringement : infringements) {
    std::string suffix;
    if (!infringement.location.empty()) {
      const Value line = position_field(infringement.location.front(), "line");
      const Value column = position_field(infringement.location.front(), "column");
      if (!line.is_none()) {
        suffix = " (line " + line.str();
        if (!column.is_none()) suffix += ", col " + column.str();
        suffix += ")";
      }
    }
    out += "\n  " + std::to_string(++number) + ". [" + infringement.code + "] " +
           infringement.message + suffix;
  }
  out += "\n\nTo disable strict mode, add /* NON-STRICT */ to your query.";
  return out;
}

std::shared_ptr<StrictSyntaxCollector> init_strict_syntax_collector() {
  auto collector = std::make_shared<StrictSyntaxCollector>();
  // The context and the caller share this one object, so findings added later show through the
  // returned pointer. A collector already in the context is replaced, not merged.
  shared::current_context().strict_syntax = collector;
  return collector;
}

std::shared_ptr<StrictSyntaxCollector> get_strict_syntax_collector() {
  return shared::current_context().strict_syntax;
}

void add_strict_infringement(StrictSyntaxInfringement infringement) {
  if (const std::shared_ptr<StrictSyntaxCollector> collector = get_strict_syntax_collector()) {
    collector->add(std::move(infringement));
  }
}

// Only the context's reference is dropped; a caller that kept the pointer from
// init_strict_syntax_collector can still read its findings.
void reset_strict_syntax_collector() { shared::current_context().strict_syntax.reset(); }

bool _query_has_non_strict_comment(std::string_view query) {
  // The keyword counts only as the whole text of a comment: a text without "--" and "/*"
  // (most requests) has none, and is not read again quote by quote.
  if (query.find("--") == std::string_view::npos && query.find("/*") == std::string_view::npos)
    return false;
  return shared::check_keyword_in_comments(query, "NON-STRICT");
}

void enforce_strict_syntax(std::string_view query) {
  // The present flag comes first, so a request already non-strict skips the comment search, and
  // the write below can never switch the flag off.
  const bool on = shared::get_non_strict_mode() || _query_has_non_strict_comment(query);
  shared::set_non_strict_mode(on);
}

}  // namespace lumora::parser
