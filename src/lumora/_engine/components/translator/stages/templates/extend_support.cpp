// What every EXTEND road shares: the generated-column suffix, the base fields and their
// refusal, the unescaping of ON texts, the pass-through list, the inner feature slice and
// the output type without ON.

#include <algorithm>
#include <memory>
#include <set>

#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/feature_lookup.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"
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

// The union of the request's canonical base and the set an inference pass types (the set
// wins by name), and the positions of its binders, built on the first EXTEND the pass
// types and read by the pass's other EXTENDs; without it each EXTEND copied every feature
// and scanned every feature for binders, quadratic in a request of many EXTENDs.
//
// Why the union stays what a fresh one would be for the rest of the pass: it holds the
// features themselves, not copies, so what the pass writes into them (types, signatures,
// restrictions, the types of their parameters) is seen through it; the pass adds, removes
// or replaces no entry of the set it types nor of the base (features are written in place,
// and the slices, the nested compilations and their inference work on sets of their own),
// nor does it change which features are binders (inference writes no function). A
// load into the union (a walk of a slice meeting a name it lacks) drops it; a base that
// is another object, or a set or base of another size than when it was built, is rebuilt.
struct ExtendUnionOverBase {
  std::shared_ptr<dm::LocalFeatures> base;  // kept alive: its address is part of the key
  std::size_t base_size = 0;
  std::size_t set_size = 0;
  dm::LocalFeatures whole;
  std::size_t whole_size = 0;
  std::vector<std::size_t> binders;
};

namespace {

ExtendUnionOverBase build_union_over_base(const std::shared_ptr<dm::LocalFeatures>& base,
                                          const dm::LocalFeatures& lf) {
  ExtendUnionOverBase out;
  out.base = base;
  out.base_size = base ? base->size() : 0;
  out.set_size = lf.size();
  const dm::LocalFeatures no_base;
  out.whole = (base ? *base : no_base) | lf;
  out.whole_size = out.whole.size();
  out.binders = binder_positions(out.whole);
  return out;
}

// The union for `lf`: the pass's own when `lf` is the set the running pass types and
// nothing it was built from changed size; else one for this call alone. The caller holds
// it while it reads it (a typing reached from inside may replace the pass's own).
std::shared_ptr<ExtendUnionOverBase> union_over_base(const std::shared_ptr<dm::LocalFeatures>& base,
                                                     const dm::LocalFeatures& lf) {
  inference::InferencePassScratch* pass = inference::current_inference_pass_scratch();
  if (pass == nullptr || pass->features != &lf)
    return std::make_shared<ExtendUnionOverBase>(build_union_over_base(base, lf));
  std::shared_ptr<ExtendUnionOverBase> kept = pass->extend_union;
  const bool current = kept != nullptr && kept->base == base &&
                       kept->base_size == (base ? base->size() : 0) &&
                       kept->set_size == lf.size() && kept->whole.size() == kept->whole_size;
  if (!current) {
    kept = std::make_shared<ExtendUnionOverBase>(build_union_over_base(base, lf));
    pass->extend_union = kept;
  }
  return kept;
}

void forget_union_over_base(const ExtendUnionOverBase* over) {
  inference::InferencePassScratch* pass = inference::current_inference_pass_scratch();
  if (pass != nullptr && pass->extend_union.get() == over) pass->extend_union.reset();
}

}  // namespace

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
  const std::shared_ptr<dm::LocalFeatures> base_set = shared::find_local_features_base();
  const std::shared_ptr<ExtendUnionOverBase> over = union_over_base(base_set, lf);
  dm::LocalFeatures inner = inner_feature_slice(names, over->whole, {}, "extend_type_slice", false,
                                                &over->binders, over->whole_size)
                                .clone();
  // A walk of the slice loaded features the union lacked: the next EXTEND starts again
  // from a fresh union, as it would have without the reuse.
  if (over->whole.size() != over->whole_size) forget_union_over_base(over.get());
  // The settings the whole set's copy carries (the base's): constants, options, added
  // dependencies; read from the base as it is now.
  const dm::LocalFeatures no_base;
  const dm::LocalFeatures& settings = base_set ? *base_set : no_base;
  inner.set_const_values(settings.const_values().deep_copy());
  inner.options() = settings.options();
  inner.set_additional_dependencies(settings.additional_dependencies());
  inner.for_cross() = settings.for_cross();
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
