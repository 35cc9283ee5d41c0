// The inference context: the one argument of every validator and type rule.

#include <cstring>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "pycompat/interned.hpp"

namespace lumora::translator::inference {

using pycompat::Value;
using shared::ApplicationException;

// Holds what a type rule needs to type one feature: the feature, its function's name, the set it
// belongs to and the language. The function's record and the arguments' types are found on demand
// and kept in the context, so even const methods change its state. A rule reads its argument types
// here and ends in r(), which checks the type and pairs it with a signature text; refusals and
// warnings go out with the feature's or parameter's location. The feature and the set are held by
// pointer and must outlive the context.
InferenceContext::InferenceContext(std::string_view feature_name_, std::string_view function_,
                                   Feature& feature_, LocalFeatures& local_features_,
                                   shared::LanguageEnum language_)
    : feature_name(feature_name_),
      function(function_),
      feature(&feature_),
      local_features(&local_features_),
      language(language_) {}

// The slots are raw storage filled by placement new in new_arg_type, so only the first
// arg_types_kept_ of them hold an object: with two kept, slots 0 and 1 are destroyed and the
// others are left untouched.
InferenceContext::~InferenceContext() {
  for (std::size_t i = 0; i < arg_types_kept_; ++i) arg_types_[i].kept.~KeptArgType();
}

// A null answer is remembered too, which is why a flag stands beside the pointer: null alone could
// mean unknown or not asked yet. Outside a driver run own_config_ keeps the record alive; within
// one, the run's facts do.
const datamodel::FunctionConfig* InferenceContext::look_up_config() const {
  config_ = find_cached_function_config(*this, own_config_);
  config_looked_up_ = true;
  return config_;
}

// Does not return normally: should the registry's lookup succeed after all, the second throw still
// ends the call.
void InferenceContext::missing_config() const {
  registry::get_function_config(function);  // raises the registry's error
  throw ApplicationException("REGISTRY-FUNCTION-CONFIG-NOT-FOUND", function);
}

namespace {
// A null record or one without a category answers false, so an unknown function counts as neither
// aggregate nor window here instead of raising.
bool has_category_family(const datamodel::FunctionConfig* config, std::string_view family) {
  return config != nullptr && config->category &&
         shared::category_name(*config->category) == family;
}
}  // namespace

bool InferenceContext::is_aggregate_function() const {
  return has_category_family(found_config(), "GROUP_BY");
}
bool InferenceContext::is_window_function() const {
  return has_category_family(found_config(), "WINDOW_FUNCTION");
}

RuleAnswer InferenceContext::r(const TypePtr& output_type) const {
  if (function_config().inference_mode == shared::InferenceModeEnum::STATIC) {
    throw ApplicationException(
        "FUNCTION-INFERENCE-MODE-CONFLICT",
        "Function " + function +
            " has inference_mode=STATIC but is returning a dynamically computed type. Either "
            "change inference_mode to DYNAMIC/PARTIAL, or remove the custom inference block.");
  }
  // This test has to come before the next one, which reads through the pointer.
  if (output_type == nullptr) {
    throw ApplicationException("OUTPUT-TYPE-NOT-TYPE",
                               "output_type should be a Type, not output_type=None");
  }
  if (output_type->is_unknown()) {
    throw ApplicationException(
        "OUTPUT-TYPE-UNKNOWN",
        "output_type should not be unknown at this stage for self.feature_name=" +
            quoted(feature_name));
  }
  // A signature is the function's name, ".custom." and the type's text, and a type never
  // changes: the text kept for the same function's facts and type object is the one made
  // again. The features of a query often call one function and answer one type, one after
  // the other (each sum of two BIGINT operands, say).
  const KeptRuleSignature* kept = kept_signature;
  // Both sides are compared by identity: an equal type in another object misses and has its text
  // built again, with the same result. The kept entry owns its type, so that address cannot pass
  // to a new type while the entry stands.
  if (kept != nullptr && kept->function == signature_function && kept->type == output_type)
    return {output_type, kept->text};
  return {output_type, made_signature(output_type)};
}

std::string InferenceContext::made_signature(const TypePtr& output_type) const {
  std::string own;
  const std::string* text = nullptr;
  try {
    // The result may refer to `own` or to a text kept for the thread, so `own` has to live as long
    // as `text` is read.
    text = &cached_type_text(output_type, own);
  } catch (const std::exception& e) {
    throw ApplicationException("TYPE-SERIALIZATION-ERROR",
                               "Error serializing type " + output_type->repr() + " for feature " +
                                   std::string(feature_name) + ": " + e.what());
  }
  // Made in one block, each part copied into its place.
  constexpr std::string_view kCustom = ".custom.";
  // The size must be the exact sum of the three parts copied below: a name of 3 characters, the 8
  // of ".custom." and a type text of 6 give 17.
  std::string signature(function.size() + kCustom.size() + text->size(), '\0');
  char* out = signature.data();
  std::memcpy(out, function.data(), function.size());
  out += function.size();
  std::memcpy(out, kCustom.data(), kCustom.size());
  std::memcpy(out + kCustom.size(), text->data(), text->size());
  // A text is kept only when the same pair is made twice in a row. For answers A, A, A the first
  // notes the addresses, the second stores the text and the third is served by r() without coming
  // here; A, B, A, B stores nothing, so one-off types do not push out a useful text.
  if (KeptRuleSignature* kept = kept_signature) {
    // The last text not kept is only told by its addresses: a type made since at the address
    // of a freed one only gets its own text kept a text earlier.
    if (kept->unkept_function == signature_function && kept->unkept_type == output_type.get()) {
      kept->function = signature_function;
      kept->type = output_type;
      kept->text = signature;
    } else {
      kept->unkept_function = signature_function;
      kept->unkept_type = output_type.get();
    }
  }
  return signature;
}

std::string InferenceContext::defining_feature_label() const {
  return feature_label(feature_name, local_features);
}

namespace {

// An empty parameter name stands for the feature as a whole.
Value location_of(const InferenceContext& ctx, std::string_view param_name) {
  if (!param_name.empty()) {
    return datamodel::locations_to_value(
        datamodel::param_name_to_location(ctx.feature_name, param_name, ctx.local_features));
  }
  return datamodel::locations_to_value(
      datamodel::feature_name_to_location(ctx.feature_name, ctx.local_features));
}

}  // namespace

void InferenceContext::raise_user_exception(const std::string& code, const std::string& message,
                                            std::string_view param_name,
                                            const Value& extensions) const {
  Value location = location_of(*this, param_name);
  Value ext = Value::dict(
      {{"feature_name", std::string(feature_name)}, {"feature_label", defining_feature_label()}});
  // Copied in after the two default entries, so a caller's own "feature_name" or "feature_label"
  // takes the default's place; a value that is not a dict adds nothing.
  if (extensions.is_dict()) {
    for (const pycompat::DictEntry& e : extensions.as_dict()) ext.as_dict().set(e.key, e.value);
  }
  throw shared::UserException(code, message, std::move(location), ext);
}

// Unlike raise_user_exception this returns, and inference goes on. The room reserved for the
// record matches its four distinct keys.
void InferenceContext::add_inference_warning(const std::string& code, const std::string& message,
                                             std::string_view param_name) const {
  using namespace pycompat::literals;
  // The record is made in one block, under the shared key texts.
  Value warning = Value::dict_with_room(4);
  pycompat::Dict& record = warning.as_dict();
  record.insert_new("code"_pv, Value(code));
  record.insert_new("message"_pv, Value(message));
  record.insert_new("location"_pv, location_of(*this, param_name));
  record.insert_new("feature"_pv, Value(feature_name));
  shared::add_output_warning(warning);
}

// Refuses only a zero that can be read from the expression now. An argument without an integer
// type, or whose value is not an integer at this stage, passes without complaint: 0 raises, 5 does
// not.
void InferenceContext::require_param_nonzero(std::string_view param_name,
                                             const std::string& error_code,
                                             bool allow_empty) const {
  const ExprPtr& expr = model::get_feature_param(feature_name, param_name, *local_features);
  if (allow_empty && expr->is_empty()) return;
  const TypePtr t = expr->get_type(local_features);
  if (t == nullptr || !t->is_xxxint()) return;
  const Value& v = expr->get_value();
  if (!v.is_int() || !(v == Value(0))) return;
  const std::string upper = shared::text::upper(param_name);
  raise_user_exception(error_code,
                       function + "() requires parameter " + upper +
                           " to be a non-zero integer when defining " + defining_feature_label() +
                           ".",
                       param_name);
}

// The lookup is repeated for the error it raises; the throw after it covers a lookup that returns,
// so callers never get control back.
void InferenceContext::missing_param(std::string_view param_name) const {
  model::get_feature_param(feature_name, param_name, *local_features);  // reports it
  throw ApplicationException("PARAM-NOT-FOUND", "Parameter " + quoted(param_name) + " of feature " +
                                                    quoted(feature_name) + " not found.");
}

// Works the type out on each call and neither reads nor fills the kept argument slots.
TypePtr InferenceContext::param_type(std::string_view param_name) const {
  return get_expr_type(param(param_name), *local_features);
}

// Adds a record without searching for an earlier one of the same expression. The returned
// reference stays good as more arguments are added, since neither the slots nor the overflow list
// move their entries.
const TypePtr& InferenceContext::new_arg_type(const ExprPtr& expr) const {
  const Feature* named = nullptr;
  TypePtr t = get_expr_type(expr, *local_features, named);
  // Past the last slot only the type is kept and `named` is dropped, so arg_feature answers null
  // for such an argument.
  if (arg_types_kept_ == kKeptArgTypes) return more_arg_types_.emplace_front(std::move(t));
  // Made in its slot, without a temporary record.
  KeptArgType* kept =
      new (&arg_types_[arg_types_kept_].kept) KeptArgType{expr, std::move(t), named};
  // Counted only once the record is built, so the destructor never meets a slot whose construction
  // failed.
  ++arg_types_kept_;
  return kept->type;
}

// Null can mean that the expression was never typed here, that it overflowed the slots or that it
// names no feature; set_feature_expr_types then falls back to a full lookup. The pointer is the
// one found at typing time, so that caller first checks that the set's revision has not moved.
const Feature* InferenceContext::arg_feature(const ExprPtr& expr) const {
  for (std::size_t i = 0; i < arg_types_kept_; ++i) {
    if (arg_types_[i].kept.expr == expr) return arg_types_[i].kept.named;
  }
  return nullptr;
}

// The returned function captures this context by pointer and must not be called after it is gone.
std::function<void(const std::string&, const std::string&)> InferenceContext::raiser() const {
  return [this](const std::string& code, const std::string& message) {
    raise_user_exception(code, message);
  };
}

}  // namespace lumora::translator::inference
