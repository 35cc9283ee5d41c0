/*
 * Gives internal feature names readable labels, both inside text and as a Markdown glossary table.
 * A snapshot is picked from one namespace of the output data, the registered factory turns it into
 * label functions, and the constructor builds the glossary entries from them once. Annotation and
 * glossary output read those stored entries, while resolve asks the label function on each call.
 * Without a usable snapshot or factory there are no entries, and annotated text comes back
 * unchanged.
 */
#include "lumora/_engine/shared/debug/resolver.hpp"

#include <algorithm>
#include <array>

namespace lumora::shared {

using pycompat::Value;

namespace {

// Tried in this order; the first one with the shape of a snapshot wins.
constexpr std::array<std::string_view, 5> kPreferredSnapshotKeys = {
    "specific_final", "specific_create_query", "local_features_base", "local_features_parsing",
    "specific_before_rewrites"};

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty pattern would match without moving forward and never end the loop.
  if (from.empty()) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = text.find(from, pos);
    if (at == std::string::npos) break;
    out.append(text, pos, at - pos);
    out.append(to);
    // Continues behind the match in the source text, so inserted text is not searched again. The
    // annotation relies on this, as its replacement contains the internal name itself.
    pos = at + from.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

}  // namespace

// Shared by the whole process and empty until assigned through the reference. The constructor
// reads it, so a factory set later does not affect resolvers that exist already.
FeatureLabelSourceFactory& feature_label_source_factory() {
  static FeatureLabelSourceFactory factory;
  return factory;
}

bool is_local_features_snapshot(const Value& value) {
  if (!value.is_dict()) return false;
  const Value* features = value.as_dict().find("features");
  // "final_nodes" only has to be present, but "features" must be a dict, because build_glossary
  // dereferences and iterates it unchecked.
  return features != nullptr && features->is_dict() &&
         value.as_dict().find("final_nodes") != nullptr;
}

FeatureNameResolver::FeatureNameResolver(const Value& local_features) {
  if (!is_local_features_snapshot(local_features)) return;
  const FeatureLabelSourceFactory& factory = feature_label_source_factory();
  if (!factory) return;
  labels_ = factory(local_features);
  if (labels_.display) build_glossary(local_features);
}

void FeatureNameResolver::build_glossary(const Value& local_features) {
  std::vector<std::string> names;
  for (const auto& entry : local_features.as_dict().find("features")->as_dict()) {
    names.push_back(entry.key.is_str() ? std::string(entry.key.as_str()) : entry.key.str());
  }
  // Sorting makes the table independent of dict order and brings equal names together for unique;
  // a number key 1 and a text key "1" can print alike.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (std::string& name : names) {
    std::string display = labels_.display(name);
    if (display == name) continue;
    std::string formula = labels_.formula ? labels_.formula(name) : display;
    // The name is moved only here, after the display and formula lookups have used it.
    entries_.push_back({std::move(name), std::move(display), std::move(formula)});
  }
}

std::string FeatureNameResolver::resolve(std::string_view internal_name, bool markdown) const {
  const std::string name(internal_name);
  const std::string label = has_local_features() ? labels_.display(name) : name;
  // A label equal to the name adds nothing, so the name stands alone. Otherwise "f1" labelled
  // "Revenue" gives "Revenue (internal: f1)".
  if (label == name) return markdown ? "`" + name + "`" : name;
  if (markdown) return "`" + label + "` (internal: `" + name + "`)";
  return label + " (internal: " + name + ")";
}

std::string FeatureNameResolver::annotate_summary_text(std::string_view text) const {
  std::string out(text);
  for (const GlossaryEntry& entry : entries_) {
    out = replace_all(std::move(out), entry.internal,
                      entry.display + " (internal: " + entry.internal + ")");
  }
  return out;
}

std::string FeatureNameResolver::glossary_markdown() const {
  if (entries_.empty()) return "# Feature glossary\n\n(no UNNAMED features in this scope)\n";
  std::string out = "# Feature glossary\n\n| Internal name | Display | Formula |\n|---|---|---|\n";
  for (const GlossaryEntry& e : entries_) {
    out += "| `" + e.internal + "` | `" + e.display + "` | " + e.formula + " |\n";
  }
  return out;
}

FeatureNameResolver build_resolver_from_output_dict(const Value& output_dict,
                                                    std::string_view namespace_) {
  const Value* ns = output_dict.as_dict().find(namespace_);
  if (ns == nullptr || !ns->is_dict()) return FeatureNameResolver(Value());
  for (const std::string_view key : kPreferredSnapshotKeys) {
    if (const Value* v = ns->as_dict().find(key); v != nullptr && is_local_features_snapshot(*v)) {
      return FeatureNameResolver(*v);
    }
  }
  // No preferred key fits, so the first entry of the namespace with the right shape is taken.
  for (const auto& entry : ns->as_dict()) {
    if (is_local_features_snapshot(entry.value)) return FeatureNameResolver(entry.value);
  }
  // A default value fails the snapshot test, which leaves the resolver without entries.
  return FeatureNameResolver(Value());
}

}  // namespace lumora::shared
