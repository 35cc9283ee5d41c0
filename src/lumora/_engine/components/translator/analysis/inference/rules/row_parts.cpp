// MAKE_DATE, MAKE_TIMESTAMP and MAKE_INTERVAL: a ROW of exactly the expected parts, each of a
// type the SQL forms of the constructor take.

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/shared/jinja.hpp"

namespace lumora::translator::inference::rules {

namespace {

// Field names are matched ignoring case: the parser may hand them over upper-cased.
std::string part_key(const std::string& name) {
  std::string key = datamodel::standardize_identifier(name);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

// A part with no type of its own (an untyped NULL) is taken by every form.
bool untyped(const TypePtr& t) { return t->is_unknown() || t->is_unspecified() || t->is_empty(); }

}  // namespace

RuleResult _infer_make_from_row_parts(InferenceContext& ctx) {
  const FunctionName& f = ctx.function;
  const DefiningLabel label(ctx);
  const TypePtr row = ctx.param_type("row");
  if (!row->is_row()) {
    ctx.raise_user_exception(
        "MAKE-PARTS-ROW-TYPE-1",
        f + "() requires a ROW argument when defining " + label + "; got " + type_text(row) + ".");
  }
  // Standardised name to the name as written (a later field of the same name wins).
  std::map<std::string, std::string> present;
  for (const datamodel::RowField& field : row->get_row_inner_type()) {
    if (!field.name.empty()) present[part_key(field.name)] = field.name;
  }
  std::vector<std::string> written;
  for (const auto& [key, name] : present) written.push_back(name);
  std::sort(written.begin(), written.end());
  const std::string present_display = written.empty() ? "(none)" : join(written);
  std::set<std::string> present_keys;
  for (const auto& [key, name] : present) present_keys.insert(key);

  // The databases' constructors take whole numbers for the calendar and clock parts (a
  // fraction, a date or a text is refused when the SQL is bound, not cast), and any number
  // for the parts the forms carry as fractions. Runs once the names are known to be right.
  auto check_part_types = [&](const std::set<std::string>& fractional) {
    for (const datamodel::RowField& field : row->get_row_inner_type()) {
      const TypePtr& t = field.field_type;
      if (field.name.empty() || untyped(t)) continue;
      if (fractional.contains(part_key(field.name))) {
        if (!t->is_numeric()) {
          ctx.raise_user_exception("FUNCTION-NOT-NUMERIC",
                                   "The function " + f + " used when defining " + label.str() +
                                       " requires a numeric ROW field " + field.name + "; got " +
                                       type_text(t) + ".");
        }
      } else if (!t->is_xxxint()) {
        ctx.raise_user_exception("FUNCTION-NOT-INTEGER",
                                 "The function " + f + " used when defining " + label.str() +
                                     " requires an integer ROW field " + field.name + "; got " +
                                     type_text(t) + ".");
      }
    }
  };

  auto exact = [&](const std::vector<std::string>& expected, const std::string& code) {
    std::map<std::string, std::string> wanted;
    for (const std::string& e : expected) wanted[part_key(e)] = e;
    std::set<std::string> wanted_keys;
    for (const auto& [key, name] : wanted) wanted_keys.insert(key);
    if (wanted_keys != present_keys) {
      std::vector<std::string> missing;
      for (const auto& [key, name] : wanted) {
        if (!present_keys.contains(key)) missing.push_back(name);
      }
      std::vector<std::string> unexpected;
      for (const auto& [key, name] : present) {
        if (!wanted_keys.contains(key)) unexpected.push_back(name);
      }
      std::string message =
          f + "() requires the ROW argument to use exactly these field names: " + join(expected) +
          "; got " + present_display + " when defining " + label + ".";
      if (!missing.empty()) message += " Missing: " + join(missing) + ".";
      if (!unexpected.empty()) message += " Unexpected: " + join(unexpected) + ".";
      ctx.raise_user_exception(code, message);
    }
  };

  if (f == "MAKE_DATE") {
    exact({"year", "month", "day"}, "MAKE-DATE-ROW-FIELDS-1");
    check_part_types({});
    return ctx.r(datamodel::make_scalar("DATE"));
  }
  if (f == "MAKE_INTERVAL") {
    exact({"years", "months", "weeks", "days", "hours", "minutes", "seconds", "milliseconds",
           "microseconds"},
          "MAKE-INTERVAL-ROW-FIELDS-1");
    check_part_types({part_key("seconds"), part_key("milliseconds")});
    return ctx.r(datamodel::make_scalar("INTERVAL"));
  }

  std::set<std::string> required;
  for (const char* n : {"year", "month", "day", "hour", "minute", "second"}) {
    required.insert(part_key(n));
  }
  std::set<std::string> with_micro = required;
  with_micro.insert(part_key("microsecond"));
  if (present_keys != required && present_keys != with_micro) {
    static const shared::TemplateCompiled message(
        "MAKE_TIMESTAMP() requires the ROW argument to contain exactly the fields year, month, "
        "day, "
        "hour, minute, and second, optionally plus microsecond (no other fields); got {{ "
        "present_display }} when defining {{ defining_feature_label }}.");
    ctx.raise_user_exception("MAKE-TIMESTAMP-ROW-FIELDS-1",
                             message.render({{"present_display", present_display},
                                             {"defining_feature_label", label.str()}}));
  }
  check_part_types({part_key("second"), part_key("microsecond")});
  return ctx.r(datamodel::make_scalar("TIMESTAMP"));
}

}  // namespace lumora::translator::inference::rules
