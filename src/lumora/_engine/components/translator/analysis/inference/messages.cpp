// The message of a call that matches none of its signatures, and the parameter to blame.
//
// Calls are shown in the plain function form: the query-text formatter, which would
// write operator-form calls in their written shape, is not part of the engine yet.

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"

namespace lumora::translator::inference {

using shared::DataTypeEnum;

namespace {

// The separator goes only between items, so an empty list gives an empty text and a call without
// parameters reads as f().
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

// Entries keep the order of the documentation and are joined with " or ". For a function F, a
// required parameter A, an optional B and the return type R read as F(A, B?) -> R; an empty return
// type drops the arrow.
std::string format_expected_from_doc_signatures(
    std::string_view function, const std::vector<datamodel::DocSignature>& doc_signatures) {
  std::vector<std::string> entries;
  for (const datamodel::DocSignature& sig : doc_signatures) {
    if (sig.parameters.empty()) continue;
    std::vector<std::string> params;
    for (const datamodel::DocParam& p : sig.parameters) {
      params.push_back(p.type + (p.optional ? "?" : ""));
    }
    std::string entry = std::string(function) + "(" + join(params, ", ");
    entry += sig.return_type.type.empty() ? ")" : ") -> " + sig.return_type.type;
    entries.push_back(std::move(entry));
  }
  return join(entries, " or ");
}

// The last element of a key is the return type and those before it are the parameters, so the key
// (A, EMPTY, R) reads as F(A) -> R.
std::string format_expected_from_signatures(std::string_view function,
                                            const datamodel::FunctionSignatures& signatures) {
  std::vector<std::string> entries;
  for (const auto& [key, value] : signatures) {
    if (key.empty()) continue;
    std::vector<std::string> params;
    // Writing i + 1 < size keeps the return type out of the parameters. EMPTY slots are left out
    // of the text.
    for (std::size_t i = 0; i + 1 < key.size(); ++i) {
      if (key[i] != DataTypeEnum::EMPTY) params.push_back(shared::display_name(key[i]));
    }
    const std::string out = shared::display_name(key.back());
    std::string entry = std::string(function) + "(" + join(params, ", ");
    entry += out == "GUESS" ? ")" : ") -> " + out;
    // Different keys can give one text once EMPTY slots are dropped, as (A, R) and (A, EMPTY, R)
    // do; only the first is kept, in signature order.
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) {
      entries.push_back(std::move(entry));
    }
  }
  return join(entries, " or ");
}

std::string format_type_error_message(std::string_view function, std::string_view feature_name,
                                      const ParamFamilies& param_types, const Feature* /*feature*/,
                                      const LocalFeatures* local_features) {
  const datamodel::FunctionConfigPtr config = registry::get_function_config(function);
  std::vector<std::string> found;
  for (const auto& [name, family] : param_types) {
    if (family != DataTypeEnum::EMPTY) found.push_back(shared::display_name(family));
  }
  const std::string found_text = std::string(function) + "(" + join(found, ", ") + ")";
  std::string expected;
  // Documented signatures take precedence and the two sources are not mixed; the registered keys
  // serve only when there are none.
  if (config->doc && !config->doc->signatures.empty()) {
    expected = format_expected_from_doc_signatures(function, config->doc->signatures);
  } else {
    expected = format_expected_from_signatures(function, config->signatures);
  }
  const std::string label = local_features != nullptr ? feature_label(feature_name, local_features)
                                                      : "feature " + std::string(feature_name);
  return std::string(function) +
         "() has no matching signature for the inferred argument types when defining " + label +
         "; got " + found_text + ". Expected one of: " + expected + ".";
}

// Positions are checked independently, so nullopt means that each parameter is accepted by some
// signature, not that one signature takes the whole call: with (A, B) and (B, A), the call (A, A)
// gives nullopt. The parameters must stand in signature order.
std::optional<std::string> find_first_mismatching_param(
    const ParamFamilies& param_types, std::span<const datamodel::SignatureKey> signatures) {
  for (std::size_t i = 0; i < param_types.size(); ++i) {
    const std::string_view inferred = shared::enum_name(param_types[i].second);
    bool accepted = false;
    for (const datamodel::SignatureKey& key : signatures) {
      // The empty test comes first because size() - 1 would wrap around on an empty key. Position
      // size() - 1 holds the return type, so a key of three elements is compared only at 0 and 1.
      if (key.empty() || i >= key.size() - 1) continue;
      const std::string_view it = shared::enum_name(key[i]);
      if (equivalent_types(inferred, it) || is_wildcard(it)) {
        accepted = true;
        break;
      }
    }
    // A parameter beyond the end of every key is blamed too, and without signatures the first
    // parameter is.
    if (!accepted) return param_types[i].first;
  }
  return std::nullopt;
}

}  // namespace lumora::translator::inference
