#pragma once
// Readable names for debug texts. Compiler-made feature names ("UNNAMED_FEATURE_241BRD")
// tell a reader nothing; a resolver over one local feature set shows such a name by its
// label (its formula) with the internal name beside it, builds the glossary of those
// names and annotates whole texts with it.
//
// The output data holds local feature sets as snapshots: the dictionaries that
// LocalFeatures::to_dict writes ({"features": {name: feature, ...}, "final_nodes": ...}).
// The labels come from the feature-label service of the translator, which reaches this
// layer through `feature_label_source_factory()`; while no factory is installed a
// snapshot gives no labels and the resolver acts as one without a feature set.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pycompat/value.hpp"

namespace lumora::shared {

// The labels of the features of one snapshot: `display` is the readable name of a feature
// (its own name, or a compiler-made name's formula), `formula` the message label
// ("unnamed feature defined with ..."). Neither may be empty.
struct FeatureLabelSource {
  std::function<std::string(std::string_view name)> display;
  std::function<std::string(std::string_view name)> formula;
};
using FeatureLabelSourceFactory =
    std::function<FeatureLabelSource(const pycompat::Value& local_features_snapshot)>;
// Filled once by the translator's installer; empty until then.
FeatureLabelSourceFactory& feature_label_source_factory();

// Whether a stored value is a snapshot of a local feature set.
bool is_local_features_snapshot(const pycompat::Value& value);

struct GlossaryEntry {
  std::string internal;
  std::string display;
  std::string formula;
};

class FeatureNameResolver {
 public:
  // `local_features` is a snapshot, or None for a resolver without a feature set.
  explicit FeatureNameResolver(const pycompat::Value& local_features);

  // The name in backticks, or "`LABEL` (internal: `NAME`)" when its label differs; the same
  // without backticks when `markdown` is false.
  std::string resolve(std::string_view internal_name, bool markdown = true) const;
  // Every glossary name replaced by "LABEL (internal: NAME)", entry after entry in
  // ascending name order (plain substring replacement).
  std::string annotate_summary_text(std::string_view text) const;
  // The glossary as a Markdown table under "# Feature glossary".
  std::string glossary_markdown() const;

  bool has_local_features() const { return static_cast<bool>(labels_.display); }
  const std::vector<GlossaryEntry>& entries() const { return entries_; }

 private:
  void build_glossary(const pycompat::Value& local_features);

  FeatureLabelSource labels_;
  std::vector<GlossaryEntry> entries_;
};

// The resolver of one namespace of the output data: over the first snapshot under
// "specific_final", "specific_create_query", "local_features_base", "local_features_parsing"
// or "specific_before_rewrites", else the first snapshot among the namespace's artefacts,
// else without a feature set. An absent namespace is no error.
FeatureNameResolver build_resolver_from_output_dict(const pycompat::Value& output_dict,
                                                    std::string_view namespace_);

}  // namespace lumora::shared
