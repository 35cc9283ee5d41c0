// What every EXTEND road shares: the generated-column suffix, the base fields and their
// refusal, the unescaping of ON texts, the pass-through list, the inner feature slice and
// the output type without ON.

#include <algorithm>
#include <set>

#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/feature_lookup.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules/nested.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend_internal.hpp"
#include "lumora/_engine/components/translator/stages/templates/inner_slice.hpp"
#include "lumora/_engine/components/translator/rewrites/bind_key_types.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator {

namespace dm = lumora::datamodel;

std::string _extend_col_suffix(std::string_view feature_final) {
  return pycompat::upper(shared::sha256_hex(feature_final).substr(0, 8));
}

std::vector<std::string> pass_through_features_excluding_added_overlap(
    const std::vector<std::string>& non_affected, const std::vector<std::string>& added) {
  if (added.empty()) return non_affected;
  const std::set<std::string, std::less<>> skip(added.begin(), added.end());
  std::vector<std::string> out;
  for (const std::string& n : non_affected) {
    if (!skip.contains(n)) out.push_back(n);
  }
  return out;
}

dm::LocalFeatures get_local_features_dependencies_extend(
    const std::string& anchor, dm::LocalFeatures& lf,
    const std::vector<std::string>& features_with_internal_bindings) {
  return inner_feature_slice({anchor}, lf, features_with_internal_bindings);
}

dm::TypePtr compute_extend_output_type(const std::string& feature_final, dm::LocalFeatures& lf) {
  const std::string function = model::get_feature_function(feature_final, lf);
  if (!model::has_stage_kind(function, "extend"))
    throw shared::UserException("EXTEND-FUNCTION-ERROR", "Expected EXTEND() when defining " +
                                                             feature_label(feature_final, &lf) +
                                                             "; got " + function + ".");
  if (inference::rules::extend_on_is_active(feature_final, lf))
    return query_extend_on_return_output_type(feature_final, lf, "compute_extend_output_type");
  const std::string base = model::get_feature_param(feature_final, "base", lf)->get_value_str();
  std::vector<dm::RowField> fields = extract_base_fields_from_base_row_feature(base, lf);
  const std::vector<std::string> names = extend_param_texts(feature_final, "features", lf);
  // An absent AS name reads as the empty text.
  const std::vector<std::string> aliases = extend_param_texts(feature_final, "as_fields", lf);

  // The added features are typed over the request's whole canonical base (the set at hand
  // may be a stage's slice), but only their own slice of it is copied: a copy of every
  // feature for each EXTEND would make a request of many EXTENDs quadratic.
  dm::LocalFeatures whole = *shared::get_local_features_base() | lf;
  dm::LocalFeatures inner =
      inner_feature_slice(names, whole, {}, "extend_type_slice", false).clone();
  // The settings the whole set's copy carried: constants, options, added dependencies.
  inner.set_const_values(whole.const_values().deep_copy());
  inner.options() = whole.options();
  inner.set_additional_dependencies(whole.additional_dependencies());
  inner.for_cross() = whole.for_cross();
  if (lf.get_language()) inner.set_compilation_target(*lf.get_language(), lf.get_emitter());
  inner.set_final_nodes(names);
  inner.refresh();
  inner.infer_attributes(names, false);
  const std::size_t n = std::min(names.size(), aliases.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& written = aliases[i].empty() ? names[i] : aliases[i];
    fields.emplace_back(dm::create_field_name(written, static_cast<std::int64_t>(i + 1)),
                        model::get_feature_type(names[i], inner));
  }
  const dm::TypePtr base_type = model::get_feature_type(base, lf);
  if (base_type->is_row()) return dm::make_row(std::move(fields));
  if (base_type->is_array_of_rows()) return dm::make_array(dm::make_row(std::move(fields)));
  _raise_extend_base_must_be_row_or_array(feature_label(feature_final, &lf), *base_type);
}

}  // namespace lumora::translator
