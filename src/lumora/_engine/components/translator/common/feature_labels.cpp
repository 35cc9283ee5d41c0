#include "lumora/_engine/components/translator/common/feature_labels.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/regex.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator {

namespace {

constexpr std::array<std::string_view, 4> kUnnamedPrefixes = {"UNNAMED_FEATURE_", "UNNAMED_FIELD_",
                                                              "UNNAMED_CTE_", "ANONYMOUS_"};
constexpr std::string_view kGenericUnnamedPrefix = "UNNAMED_";
constexpr std::string_view kInferencePrefix = "inference_for_";

std::mutex& renderer_mutex() {
  static std::mutex m;
  return m;
}
FormulaRenderer& renderer_slot() {
  static FormulaRenderer r;
  return r;
}

FormulaRenderer current_renderer() {
  std::lock_guard<std::mutex> lock(renderer_mutex());
  return renderer_slot();
}

}  // namespace

void set_formula_renderer(FormulaRenderer renderer) {
  std::lock_guard<std::mutex> lock(renderer_mutex());
  renderer_slot() = std::move(renderer);
}

bool is_unnamed_feature_name(std::string_view name) {
  for (const std::string_view prefix : kUnnamedPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return name.starts_with(kGenericUnnamedPrefix);
}

std::vector<std::string> unnamed_feature_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    if (is_unnamed_feature_name(name)) out.push_back(name);
  }
  return out;
}

namespace {

// Whether the text is already in its display form: no block comment, no blank but single
// spaces between other characters, nothing outside printable ASCII. Such a text (most
// formulas, among them the long ones) needs no pattern run over it.
bool is_plain_display_text(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  char previous = '\0';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e) return false;
    if (c == ' ' && previous == ' ') return false;
    if (c == '*' && previous == '/') return false;
    previous = c;
  }
  return true;
}

}  // namespace

namespace {

// Appends the display form of `formula` to `out`: a plain text as it is, any other with its
// block comments taken out and each run of blanks made one space.
void append_display_text(std::string& out, std::string_view formula) {
  if (is_plain_display_text(formula)) {
    out += formula;
    return;
  }
  static const auto comment = pycompat::re::compile(R"(/\*.*?\*/)", pycompat::re::DOTALL);
  static const auto blanks = pycompat::re::compile(R"(\s+)");
  std::string text(formula);
  for (;;) {
    std::string next = comment->sub("", text);
    if (next == text) break;
    text = std::move(next);
  }
  text = blanks->sub(" ", text);
  out += pycompat::strip(text);
}

// `prefix` followed by the formula the request wrote for the feature where a rewrite kept it, else
// by the display form of its formula, or none where the formula cannot be written: the label is
// made in the one text.
std::optional<std::string> formula_after(std::string prefix, std::string_view name,
                                         const datamodel::LocalFeatures* local_features) {
  if (local_features != nullptr) {
    const datamodel::Feature* feature = local_features->get(name);
    if (const auto written = feature != nullptr ? written_formula(*feature) : std::nullopt) {
      prefix += *written;
      return prefix;
    }
  }
  try {
    const FormulaRenderer renderer = current_renderer();
    // Without a feature set the formatter cannot search for the feature.
    if (!renderer || local_features == nullptr) return std::nullopt;
    const std::string printed = renderer(name, *local_features);
    append_display_text(prefix, pycompat::strip(printed));
    return prefix;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string strip_block_comments_for_error_display(std::string_view formula) {
  std::string out;
  append_display_text(out, formula);
  return out;
}

std::optional<std::string> formula_for(std::string_view name,
                                       const datamodel::LocalFeatures* local_features) {
  return formula_after(std::string(), name, local_features);
}

std::string field_ref_of(std::string_view feature_name) {
  return std::string(kFieldRefPrefix) + shared::alphanum_hash(feature_name);
}

// A grouped aggregate's member is checked as a copy under its field reference (the copy keeps
// its definition, so an unnamed member's formula is the copy's). A VARIANT compiles the
// features below its base as copies named after them with the replacements appended
// ("A__CTX_K_..."). A batch of lookups is one lookup whose members extract their fields of it;
// a refusal of what they share (the VIA key, the bound key) is one of each member's.
std::string_view written_feature_name(std::string_view name,
                                      const datamodel::LocalFeatures* local_features) {
  if (local_features == nullptr) return name;
  if (const std::size_t copy = name.find(kVariantCopyMarker); copy != std::string_view::npos) {
    const std::string_view original = name.substr(0, copy);
    if (local_features->contains(original)) return original;
  }
  if (name.starts_with(kRelatedBatchPrefix) && !name.starts_with(kRelatedBatchRowPrefix)) {
    for (const auto& [candidate, feature] : local_features->iter_all()) {
      if (feature->function != "EXTRACT") continue;
      const datamodel::ExprPtr base = feature->param("base");
      if (base != nullptr && base->is_identifier() && base->get_value_identifier() == name)
        return candidate;
    }
    return name;
  }
  if (!name.starts_with(kFieldRefPrefix)) return name;
  for (const auto& [candidate, feature] : local_features->iter_all()) {
    if (candidate != name && !candidate.starts_with(kFieldRefPrefix) &&
        field_ref_of(candidate) == name)
      return candidate;
  }
  return name;
}

namespace {

// The feature whose formula stands for the unnamed `shown`, given its written name `name`: a
// VARIANT's copy and a batch of lookups show the formula the request wrote (before the
// replacements, of the member); a field reference its own, which is its member's.
std::string_view formula_source(std::string_view shown, std::string_view name) {
  return name != shown && !shown.starts_with(kFieldRefPrefix) ? name : shown;
}

}  // namespace

std::string feature_label(std::string_view shown, const datamodel::LocalFeatures* local_features) {
  const std::string_view name = written_feature_name(shown, local_features);
  if (!is_unnamed_feature_name(name)) return "feature " + std::string(name);
  if (local_features == nullptr) return std::string(kUnnamedIntermediaryLabel);
  std::optional<std::string> label =
      formula_after("unnamed feature defined with ", formula_source(shown, name), local_features);
  if (!label) return std::string(kUnnamedIntermediaryLabel);
  return std::move(*label);
}

bool is_macro_value(const datamodel::Feature& feature) {
  if (feature.function == "MACRO") return true;
  const datamodel::TypePtr& type = feature.feature_type;
  return type && type->is_scalar() &&
         static_cast<const datamodel::ScalarType&>(*type).name() == "MACRO";
}

std::string aliased_feature_name(const std::string& name,
                                 const datamodel::LocalFeatures& local_features) {
  std::string at = name;
  const datamodel::Feature* feature = local_features.get(at);
  // Bounded by the set's size: a chain of aliases names each of its features once.
  for (std::size_t hops = 0; feature != nullptr && feature->function == "ALIAS" &&
                             hops < local_features.features().entries().size();
       ++hops) {
    const datamodel::ExprPtr target = feature->param("feature");
    const std::optional<std::string> target_name =
        target ? target->get_value_feature_name() : std::nullopt;
    if (!target_name) break;
    at = *target_name;
    feature = local_features.get(at);
  }
  return at;
}

shared::UserException unbound_for_evaluation_error(const std::vector<std::string>& unbound,
                                                   const datamodel::LocalFeatures& local_features,
                                                   const std::string& reference,
                                                   const std::optional<std::string>& located_at) {
  // A nested compilation (the type inference of a TRANSFORM body) runs under a reference of
  // its own below the request's, which the request did not write.
  const shared::OutputDataStack stack = shared::get_output_data_stack();
  const std::string& request = stack && !stack->empty() ? stack->front() : reference;
  // A feature selected twice (M AS v, M AS w) is named once.
  std::vector<std::string> names;
  for (std::string& name : readable_feature_names(unbound, &local_features))
    if (std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
  return shared::UserException(
      "NOT-VALID-FOR-EVALUATION",
      "Every INPUT(), VARIANT(), and MACRO() feature in this query must be bound with "
      "BIND_VALUE(), BIND_VALUES(), or BIND_COLUMNS() in FOR before execution (query "
      "reference " +
          pycompat::repr_str(request) + "); still unbound: " + pycompat::join(", ", names) + ".",
      datamodel::locations_to_value(datamodel::feature_name_to_location(
          located_at ? *located_at : unbound.front(), &local_features)));
}

std::vector<std::string> readable_feature_names(const std::vector<std::string>& feature_names,
                                                const datamodel::LocalFeatures* local_features) {
  std::vector<std::string> out;
  out.reserve(feature_names.size());
  for (const std::string& shown : feature_names) {
    const std::string_view name = written_feature_name(shown, local_features);
    if (!is_unnamed_feature_name(name)) {
      out.emplace_back(name);
      continue;
    }
    std::optional<std::string> formula = formula_for(formula_source(shown, name), local_features);
    out.push_back(formula ? std::move(*formula) : std::string(kUnnamedIntermediaryLabel));
  }
  return out;
}

std::string nested_query_reference_label(std::optional<std::string_view> reference) {
  if (!reference || reference->empty()) return "a nested query";
  const std::size_t dot = reference->rfind('.');
  const std::string_view tail =
      dot == std::string_view::npos ? *reference : reference->substr(dot + 1);
  const std::string_view rest = tail.size() > kInferencePrefix.size()
                                    ? tail.substr(kInferencePrefix.size())
                                    : std::string_view();
  if (tail.starts_with(kInferencePrefix)) {
    if (is_unnamed_feature_name(rest)) return "type inference for an unnamed expression";
    return "type inference for feature " + std::string(rest);
  }
  if (tail.starts_with("recurse_sql_") || tail.starts_with("recurse_step_sql_")) {
    return "a recursive query step";
  }
  if (tail.starts_with("internal_omrel_")) return "an internal nested Omrel query";
  if (is_unnamed_feature_name(tail)) return "evaluation of an unnamed expression";
  return "'" + std::string(tail) + "'";
}

std::optional<std::string_view> written_formula(const datamodel::Feature& feature) {
  if (!feature.meta.is_dict()) return std::nullopt;
  const pycompat::Value* written = feature.meta.as_dict().find(kWrittenFormulaKey);
  if (written == nullptr || !written->is_str()) return std::nullopt;
  return written->as_str();
}

}  // namespace lumora::translator
