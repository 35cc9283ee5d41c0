/*
 * Keeps the process-wide table of formatting hooks and carries a call from the formatter to the
 * hook registered for it. A hook prints its sub-expressions through Recurse, which leads either
 * back to the bound TplexprFn or to a plain function supplied by the caller. Registration writes
 * to the same table that lookup reads, so it has to be finished before formatting starts. The
 * remaining helpers answer questions about names, comments and operators from the local features
 * or the function registry.
 */
#include "lumora/_engine/components/translator/format/hook_contract.hpp"

#include <exception>
#include <utility>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/format/value_access.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::format {

// Works on a copy of the options, so the formatter it is called on keeps its keyword; the local
// features are shared by pointer and must outlive the copy.
TplexprFn TplexprFn::with_where_display_keyword(std::string keyword) const {
  FormatOptions options = options_;
  options.where_display_keyword = std::move(keyword);
  return {local_features_, std::move(options)};
}

Recurse::Recurse(std::shared_ptr<const TplexprFn> formatter) : formatter_(std::move(formatter)) {}
Recurse::Recurse(Fn fn) : fn_(std::move(fn)) {}

// The bound formatter wins when there is one. It is called with top_level false, so an identifier
// that names a feature is not expanded as a definition's formula. Without a formatter, fn_ must
// hold a callable, or the call throws std::bad_function_call.
Doc Recurse::operator()(const ExprPtr& expr, ExprContext ctx) const {
  if (formatter_) return (*formatter_)(expr, false, ctx);
  return fn_(expr, ctx);
}

bool Recurse::lowercase_identifiers() const noexcept {
  return formatter_ && formatter_->options().lowercase_identifiers;
}

Doc Recurse::with_where_display(const ExprPtr& expr, std::string_view where_display_keyword) const {
  if (!formatter_) return (*this)(expr);
  const TplexprFn other =
      formatter_->with_where_display_keyword(std::string(where_display_keyword));
  return other(expr);
}

FormattingHookTable& formatting_hooks() {
  // Built on first use, so a registration made during static initialisation still finds a
  // constructed table.
  static FormattingHookTable table;
  return table;
}

void register_formatting_hook(std::string function_name, FormattingFn fn,
                              bool accepts_stylistic_details) {
  // The empty braces leave the plain form at NONE, so the hook is not taken for one with a
  // one-line text.
  formatting_hooks()[std::move(function_name)] =
      FormattingHook{std::move(fn), accepts_stylistic_details, {}};
}

void register_formatting_hook(std::string function_name, FormattingHook hook) {
  formatting_hooks()[std::move(function_name)] = std::move(hook);
}

const FormattingHook* find_formatting_hook(std::string_view function_name) {
  const auto& table = formatting_hooks();
  auto it = table.find(function_name);
  // An entry whose function is empty counts as no hook. The pointer refers into the map: adding
  // other names leaves it valid, while registering the same name again changes the hook behind it.
  return it == table.end() || !it->second.fn ? nullptr : &it->second;
}

Doc call_formatting_function(const FormattingHook& hook, const Recurse& recurse, const ParamFn& p,
                             const NonEmptyFn& ne, const LocalFeatures* local_features,
                             std::optional<shared::StylisticFormEnum> stylistic_form,
                             std::optional<shared::ChainingOperatorEnum> chaining_operator,
                             const pycompat::Value& stylistic_details) {
  static const pycompat::Value none;
  // Both choices are const lvalues, so the details reach the hook by reference, without a copy.
  return hook.fn(recurse, p, ne, local_features, stylistic_form, chaining_operator,
                 hook.accepts_stylistic_details ? stylistic_details : none);
}

bool is_unnamed_feature_name(std::string_view feature_name) noexcept {
  return feature_name.starts_with("UNNAMED_FEATURE_") ||
         feature_name.starts_with("UNNAMED_FIELD_") || feature_name.starts_with("ANONYMOUS_");
}

const datamodel::Feature* held_feature(std::string_view name,
                                       const LocalFeatures& local_features) noexcept {
  // A valid name holds no quote character, so the lookup's own test for quotes is implied.
  if (!shared::is_valid_name(name)) return nullptr;
  return local_features.get(name);
}

bool is_feature_level_trailing_anchor(std::string_view anchor) noexcept {
  return anchor == "SelectSingleExpr" || anchor == "SelectSingleAssign" ||
         anchor == "FeatureIdentifierDefault";
}

bool arg_has_trailing_line_comment(const ExprPtr& arg, const LocalFeatures* local_features) {
  if (local_features == nullptr || !arg || !arg->is_identifier()) return false;
  const std::string name = arg->get_value_identifier();
  // Only generated names go on to the lookup; an argument that refers to a named feature yields
  // false whatever comments that feature has.
  if (!is_unnamed_feature_name(name)) return false;
  const datamodel::Feature* feature = local_features->get(name);
  if (feature == nullptr) return false;
  bool has_line = false;
  for (const std::string& c : detail::dict_strings(feature->meta.get(), "trailing_comments"))
    if (c.starts_with("--") && !c.starts_with("[UNRECOGNIZED]")) has_line = true;
  if (!has_line) return false;
  // One feature-level anchor is enough to decide: with comments "-- a" and "-- b" and a
  // "SelectSingleExpr" anchor among others, the result is false.
  for (const std::string& a : detail::dict_strings(feature->meta.get(), "trailing_comment_anchors"))
    if (is_feature_level_trailing_anchor(a)) return false;
  return true;
}

std::vector<std::string> get_positions(std::string_view function_name) {
  try {
    const registry::FunctionConfigPtr config = registry::get_function_config(function_name);
    if (config && config->positions) return *config->positions;
  } catch (const std::exception&) {
    // A function that is not registered has no positions.
  }
  return {};
}

// For example, "pkg.fn" comes back with quotes around the whole name, not around each part, and
// "CONCAT" comes back as it is.
std::string display_function_name(std::string_view function_name) {
  if (function_name.find('.') != std::string_view::npos)
    return "\"" + std::string(function_name) + "\"";
  return std::string(function_name);
}

// The arrow and pipe carry their own spaces, so callers add none. The views point at string
// literals and stay valid.
std::string_view chaining_operator_text(std::optional<shared::ChainingOperatorEnum> op) noexcept {
  if (!op) return ".";
  switch (*op) {
    case shared::ChainingOperatorEnum::ARROW:
      return " -> ";
    case shared::ChainingOperatorEnum::PIPE:
      return " |> ";
    default:
      return ".";
  }
}

}  // namespace lumora::format
