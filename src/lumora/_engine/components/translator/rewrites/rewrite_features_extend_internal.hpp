#pragma once
// What the EXTEND rewrite hands its binding resolution for one group of EXTEND features
// over one base.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend.hpp"

namespace lumora::translator::rewrites {

struct ExtendGroup {
  datamodel::TypePtr base_type;
  // (field name as declared, entity annotation) per field of the base row, in row order.
  std::vector<std::pair<std::string, std::optional<std::string>>> base_fields;
  // The VIA fields (upper-cased) and BIND TO features of every EXTEND feature of the group.
  std::vector<std::string> pooled_fields;
  std::vector<datamodel::FeatureName> pooled_features;
  // The features the group adds, each once, in order.
  std::vector<datamodel::FeatureName> features_to_add;
  std::vector<datamodel::FeatureName> extend_names;
};

// Base fields (upper-cased) and the features they bind, aligned; never empty.
struct KeyPairs {
  std::vector<std::string> fields;
  std::vector<datamodel::FeatureName> features;
};

// The INPUT features that the added features of a group without aggregation read, not
// through a bound feature, and that a binder of the outer rows binds beside a bound feature
// (FOR (K, A) := ... with VIA k BIND TO K): the inner query leaves that binder out, as the
// base rows supply the bound feature, so such an input takes the outer row's value, which
// the stage before the EXTEND must carry. That holds only where every base row writes the
// field bound to such a key as the key itself (ROW(K AS k)); any other base is refused with
// EXTEND-INPUT-NOT-BOUND-BY-KEY, as its rows may bind the key to another row's value. Then
// the inputs that a binder of rows of its own binds apart from every key (FOR CROSS O := ...,
// C := ...), whose value each outer row holds: the inner query leaves that binder out too.
std::vector<datamodel::FeatureName> inputs_bound_beside_keys(
    const ExtendGroup& group, const KeyPairs& pairs, const datamodel::FeatureName& base_name,
    datamodel::LocalFeatures& live, datamodel::LocalFeatures& snapshot);

// The key pairs of a group without ON clause: the written ones, else those inferred from
// entity annotations; checked for type, for the reach of every INPUT the added features
// need and for the FOR binding of their GROUP BY inputs. Walks run on `live`; the key-type
// check and the errors read `snapshot`.
KeyPairs resolve_extend_bindings(const ExtendGroup& group, datamodel::LocalFeatures& live,
                                 datamodel::LocalFeatures& snapshot);

// The added features of a group whose key pairs bind features of more than one binder, split
// by the binders each of them reads: one inner query over the rows of two binders would pair
// every row of one with every row of the other, so a base row joined on both keys would find
// a row only where both bindings hold its key, and as many as they hold. Each part is added
// by an EXTEND of its own, over the previous one, joined on the pairs of its binders. A
// feature that reads no bound feature keeps every pair. One part, the whole group, when the
// pairs bind features of one binder only.
struct BindingPart {
  std::vector<datamodel::FeatureName> features_to_add;
  KeyPairs pairs;
};
std::vector<BindingPart> binding_parts(const ExtendGroup& group, const KeyPairs& pairs,
                                       datamodel::LocalFeatures& live);

// An aggregate that one of the added features reaches (an aggregate is followed through its
// GROUP BY keys only, the walk stops at the bound features and at FOR-bound ones), with a
// GROUP BY key that leads, without passing through a bound feature, to a FOR-bound feature
// whose rows the grouped inner query enumerates: the aggregate then has several values for
// one value of the bound features.
struct GroupByFinerThanKeys {
  datamodel::FeatureName added;
  datamodel::FeatureName aggregate;
  datamodel::FeatureName group_by_key;
  datamodel::FeatureName enumerated;
};
std::optional<GroupByFinerThanKeys> group_by_finer_than_keys(
    const std::vector<datamodel::FeatureName>& features_to_add,
    const std::vector<datamodel::FeatureName>& bound, const NameSet& for_bound,
    datamodel::LocalFeatures& live);

}  // namespace lumora::translator::rewrites
