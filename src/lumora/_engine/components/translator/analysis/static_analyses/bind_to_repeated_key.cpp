/*
 * Reports BIND TO keys whose values repeat in sources with literal rows. run() walks the parsed
 * names, keeps the literal sources, takes their keys from _bind_column_groups and puts each key to
 * repeated_key. Only the answer Repeated becomes a finding; any other answer is passed over
 * silently. Position hints from the graph speed nothing but the name lookup and must advance in
 * step with the names.
 */
#include "lumora/_engine/components/translator/analysis/static_analyses/bind_to_repeated_key.hpp"

#include <algorithm>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_codes.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_constant_sources.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_helpers.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator::static_analyses {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;

namespace {

// "a" for one item, "(a, b)" for several.
std::string label_of(const std::vector<std::string>& items) {
  // A single item is returned bare; an empty list would come out as "()".
  if (items.size() == 1) return items.front();
  std::string out = "(";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out + ")";
}

}  // namespace

const std::string& BindToRepeatedKeyCheck::id() const {
  // Static because the function returns a reference, which must stay valid after the call.
  static const std::string code(codes::BIND_TO_REPEATED_KEY);
  return code;
}

const std::string& BindToRepeatedKeyCheck::stage() const { return base_stage(); }

// Groups are kept in a vector and searched linearly, which preserves the order of first
// appearance. Columns (a, b, c) bound to targets (x, y, x) form the groups x: a, c and y: b, so
// the result is the keys (a, c) and (b).
std::vector<std::vector<std::string>> BindToRepeatedKeyCheck::_bind_column_groups(
    const std::string& source_name, LocalFeatures& lf) {
  const datamodel::Feature& source = registry::get_feature(source_name, lf);
  const ExprPtr& bound_columns = feature_param(source, source_name, "bound_columns", lf);
  const ExprPtr& bound_features = feature_param(source, source_name, "bound_features", lf);
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  if (bound_columns->is_empty() || bound_features->is_empty()) return {};
  const auto& columns = model::inner_exprs_in_place(bound_columns, lf);
  const auto& targets = model::inner_exprs_in_place(bound_features, lf);
  // Lists of unequal length are paired up to the end of the shorter one; what is left over joins
  // no key.
  for (std::size_t i = 0; i < std::min(columns.size(), targets.size()); ++i) {
    // Grouping is by target name, so a column bound to a literal or an expression is left out of
    // the keys.
    if (columns[i]->is_empty() || !targets[i]->is_identifier()) continue;
    const std::string target = targets[i]->get_value_identifier();
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& group) { return group.first == target; });
    // Inserting can reallocate the vector, so the iterator is taken afresh from insert() before it
    // is used below.
    if (it == groups.end()) it = groups.insert(groups.end(), {target, {}});
    it->second.push_back(columns[i]->get_value_str());
  }
  std::vector<std::vector<std::string>> keys;
  for (auto& group : groups) keys.push_back(std::move(group.second));
  return keys;
}

std::vector<ValidationIssue> BindToRepeatedKeyCheck::run(const FeatureGraph& graph,
                                                         const CheckContext* context) const {
  std::vector<ValidationIssue> findings;
  LocalFeatures* features = check_local_features(context);
  if (features == nullptr) return findings;
  LocalFeatures& lf = *features;
  // The parsed names are a sorted set: read in place, in its ascending order. The graph the
  // checks read is often built from this set, in its order, from these names: the place of
  // a name's node is where the set's feature of the name is tried first, until a place is
  // met that holds another name (the graph's nodes are then in another order, and the names
  // are looked up).
  const std::vector<std::size_t>& hints = graph.parsed_positions();
  constexpr std::size_t npos = datamodel::OrderedMap<datamodel::FeaturePtr>::npos;
  bool hinting = true;
  std::size_t ordinal = 0;
  for (const std::string& name : context->parsed_feature_names) {
    std::size_t hint = hinting && ordinal < hints.size() ? hints[ordinal] : npos;
    // Advanced for each name, ahead of the continue below, so that ordinal stays the name's
    // position in the set.
    ++ordinal;
    const bool literal = is_literal_bind_source(name, lf, hint);
    // Must run before non-literal names are skipped, since they too can end the hinting. Once off
    // it stays off: with three hints and five names, the fourth name gets npos and so does the
    // fifth.
    if (hint == npos) hinting = false;
    if (!literal) continue;
    for (const std::vector<std::string>& key : _bind_column_groups(name, lf)) {
      // Keys are judged separately, so a source with two repeated keys gets two findings.
      const KeyRepeat repeat = repeated_key(name, key, lf);
      if (repeat.answer != KeyRepeat::Answer::Repeated) continue;
      const std::vector<std::string>& values = repeat.values;
      // Key columns and values are labelled alike: columns a and b holding 1 and 2 read as key (a,
      // b) with value (1, 2).
      std::string message = "A BIND TO key must resolve to at most one row per value; " +
                            check_feature_label(name, &lf) +
                            " has duplicate values for BIND TO key " + label_of(key) + " (value " +
                            label_of(values) +
                            " appears more than once). Duplicate keys silently inflate the "
                            "result \u2014 pre-aggregate or de-duplicate in the mapping source so "
                            "each key is unique.";
      findings.push_back(ValidationIssue{
          .feature_name = name, .code = id(), .message = std::move(message), .severity = "error"});
    }
  }
  return findings;
}

}  // namespace lumora::translator::static_analyses
