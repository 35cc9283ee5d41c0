#pragma once
// The frame of the static checks: what a check receives beside the frozen feature graph,
// the interface every check implements, the two registries of the check package (one per
// graph stage) and the runner that collects the findings of a registry in order.

#include <memory>
#include <string>
#include <vector>

#include "lumora/_engine/components/translator/model/closure.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {
class LocalFeatures;
}

namespace lumora::translator {

// The extra information a check may use. A fresh record for every request.
struct CheckContext {
  // The request's local feature set (the orchestrator passes the base local features).
  const datamodel::LocalFeatures* local_features = nullptr;
  // Names of the features the user's statements defined.
  NameSet parsed_feature_names;
  // The request's namespace context.
  pycompat::Value namespace_context;
  // Strict checking requested; nothing sets or reads it yet.
  bool strict_mode = false;

  friend bool operator==(const CheckContext&, const CheckContext&) = default;
};

// One static check: `id` is the code of the finding it reports, `stage` the graph stage
// whose registry holds it ("base" for every check of this system).
class QueryCheck {
 public:
  virtual ~QueryCheck() = default;
  virtual const std::string& id() const = 0;
  virtual const std::string& stage() const = 0;
  // The findings about the graph; empty when there is nothing to report. `context` may be
  // null, and reaches the check as given.
  virtual std::vector<ValidationIssue> run(const FeatureGraph& graph,
                                           const CheckContext* context) const = 0;
};

using CheckRegistry = std::vector<std::shared_ptr<const QueryCheck>>;

// The check package's registries, shared by every request (the package's own lists).
const CheckRegistry& base_checks();
const CheckRegistry& parsed_checks();

// Runs the checks in registry order and returns their issues in that order, each check's
// own order kept; nothing is filtered, sorted or merged. A failing check's error passes
// through and the issues collected so far are dropped.
std::vector<ValidationIssue> run_checks(const CheckRegistry& checks, const FeatureGraph& graph,
                                        const CheckContext* context);

}  // namespace lumora::translator
