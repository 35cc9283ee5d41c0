// The readying of an inner RELATED query for the SQL driver.

#include <algorithm>

#include "lumora/_engine/components/translator/query_sql/extend_internal.hpp"
#include "lumora/_engine/components/translator/query_sql/related.hpp"
#include "lumora/_engine/components/translator/rewrites/internal_rewrites.hpp"

namespace lumora::translator {
void related_prepare_inner_query(datamodel::LocalFeatures& inner,
                                 const std::vector<std::string>& select) {
  std::vector<std::string> seeds = select;
  for (const auto& [name, feature] : inner.iter_all()) {
    const bool binder = std::find(kExtendBinderFunctions.begin(), kExtendBinderFunctions.end(),
                                  feature->function) != kExtendBinderFunctions.end();
    if (binder && std::find(seeds.begin(), seeds.end(), name) == seeds.end()) seeds.push_back(name);
  }
  inner.set_final_nodes(std::move(seeds));
  // The rewrites that follow the canonical base make new features (the queries and
  // extractions of external sources); they are typed here, before the table binding
  // reads their types.
  rewrites::run_internal_rewrites(inner);
  inner.refresh();
  inner.recompute_closure();
  inner.infer_attributes(inner.keys(), false);
}

}  // namespace lumora::translator
