// The errors of the FOR-clause validation: the broken rule, then the FOR clause the
// selection needs, with every required input in its expected place.

#include "lumora/_engine/components/actions/for_clause/predicates.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/value.hpp"

namespace lumora::actions::for_clause {

namespace {

// The trailing comma stays even on the last binding, because the block closes with a semicolon on
// a line of its own.
std::string one_input_line(const std::string& label) {
  return "    " + label + " := BIND_VALUE(...) or BIND_VALUES(...) or BIND_COLUMNS(...),";
}

std::string join(const Names& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// Text made up wholly of whitespace, or empty, comes back empty.
std::string rstrip(std::string text) {
  const std::size_t end = text.find_last_not_of(" \t\n\r\f\v");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace

// Names become readable labels first, so the layout below is chosen by the number of labels. Lines
// carry no newline; the caller joins them.
Names expected_for_binding_lines(const Names& top_level_inputs, const Names& nested_inputs,
                                 const LocalFeatures& local_features,
                                 std::string_view top_level_multi_style,
                                 const Names& single_value_inputs) {
  const Names top = translator::readable_feature_names(top_level_inputs, &local_features);
  const Names nested = translator::readable_feature_names(nested_inputs, &local_features);
  Names lines;
  // A tuple needs at least two labels: a and b give "(a, b) := BIND_VALUES(ARRAY[ROW(...), ...])
  // or BIND_COLUMNS(...),", while a alone gets the plain one-input line even in the tuple layout.
  if (top.size() >= 2 && top_level_multi_style == kTupleLayout) {
    lines.push_back("    (" + join(top, ", ") +
                    ") := BIND_VALUES(ARRAY[ROW(...), ...]) or BIND_COLUMNS(...),");
  } else {
    for (const std::string& label : top) lines.push_back(one_input_line(label));
  }
  // These inputs stay out of the tuple and are offered BIND_VALUE alone, since a multi-row form
  // would add a second source of rows.
  for (const std::string& label :
       translator::readable_feature_names(single_value_inputs, &local_features))
    lines.push_back("    " + label + " := BIND_VALUE(...),");
  // Nested inputs get one line each whatever the layout, and BIND_VALUE is not among their
  // choices.
  for (const std::string& label : nested)
    lines.push_back("    NESTED " + label + " := BIND_VALUES(...) or BIND_COLUMNS(...),");
  return lines;
}

std::string format_expected_for_block(const Names& top_level_inputs, const Names& nested_inputs,
                                      const LocalFeatures& local_features,
                                      std::string_view top_level_multi_style,
                                      const Names& single_value_inputs) {
  const Names lines = expected_for_binding_lines(top_level_inputs, nested_inputs, local_features,
                                                 top_level_multi_style, single_value_inputs);
  if (lines.empty()) return {};
  return "Expected bindings:\nFOR\n" + join(lines, "\n") + "\n;";
}

void raise_for_binding_mismatch(const std::string& code, const std::string& rule_message,
                                const Names& top_level_inputs, const Names& nested_inputs,
                                const LocalFeatures& local_features,
                                std::string_view top_level_multi_style,
                                const std::optional<std::string>& hint,
                                const Names& single_value_inputs, const pycompat::Value& location) {
  const std::string block = format_expected_for_block(
      top_level_inputs, nested_inputs, local_features, top_level_multi_style, single_value_inputs);
  // A missing hint and an empty one are treated alike: the extensions keep their default value and
  // no "hint" key is added.
  pycompat::Value extensions;
  if (hint && !hint->empty())
    extensions = pycompat::Value::dict({{pycompat::Value("hint"), pycompat::Value(*hint)}});
  // With no expected bindings the block is empty, so "Rule." becomes "Rule. " and the trim removes
  // the space left over. A block that is present ends in ";", so nothing is trimmed from it.
  throw shared::UserException(code, rstrip(rule_message + " " + block), location, extensions);
}

Names bind_targets_for_bind_features(const LocalFeatures& local_features,
                                     const Names& bind_feature_names) {
  // The set both drops duplicates and sorts: bindings that target b, a and then a yield a, b.
  NameSet targets;
  for (const std::string& name : bind_feature_names) {
    // The lookup covers the local features only, without the registry, and a name not found there
    // adds no targets.
    const Feature* binding = local_features.get(name);
    if (binding == nullptr) continue;
    // The items are a temporary list owned by this loop, so their strings can be moved into the
    // set.
    for (std::string& target : identifier_items(*binding, "features", local_features))
      targets.insert(std::move(target));
  }
  return Names(targets.begin(), targets.end());
}

}  // namespace lumora::actions::for_clause
