// The builder context, node helpers and the dispatch of one expression.

#include "lumora/_engine/components/translator/trees/expr.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_tables.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/components/translator/common/word_parameters.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "sqltree/builders.hpp"

namespace lumora::sqlg {

namespace model = translator::model;
using shared::ApplicationException;
using shared::UserException;

namespace {
const datamodel::OrderedMap<std::int64_t> kNoFirstLayers;
}  // namespace

SqlgContext::SqlgContext(const datamodel::LocalFeatures& local_features_,
                         shared::LanguageEnum base_language_, shared::LanguageEnum language_,
                         std::vector<FeatureName> explicit_nodes_,
                         const datamodel::OrderedMap<std::int64_t>* layer_for_feature_min_)
    : local_features(local_features_),
      base_language(base_language_),
      language(language_),
      owned_explicit_nodes_(std::move(explicit_nodes_)),
      explicit_nodes(owned_explicit_nodes_),
      layer_for_feature_min(layer_for_feature_min_ != nullptr ? *layer_for_feature_min_
                                                              : kNoFirstLayers) {
  index_explicit_nodes();
}

SqlgContext::SqlgContext(const datamodel::LocalFeatures& local_features_,
                         shared::LanguageEnum base_language_, shared::LanguageEnum language_,
                         const std::vector<FeatureName>* explicit_nodes_,
                         const datamodel::OrderedMap<std::int64_t>* layer_for_feature_min_)
    : local_features(local_features_),
      base_language(base_language_),
      language(language_),
      explicit_nodes(explicit_nodes_ != nullptr ? *explicit_nodes_ : owned_explicit_nodes_),
      layer_for_feature_min(layer_for_feature_min_ != nullptr ? *layer_for_feature_min_
                                                              : kNoFirstLayers) {
  index_explicit_nodes();
}

void SqlgContext::index_explicit_nodes() {
  if (explicit_nodes.empty()) return;
  explicit_places_.reserve(explicit_nodes.size());
  // A name listed twice is filed once, at its first place.
  for (const FeatureName& name : explicit_nodes)
    explicit_places_.file(name, &name,
                          [](const FeatureName* place) -> const FeatureName& { return *place; });
}

bool SqlgContext::is_explicit_node(std::string_view name) const {
  return explicit_places_.find(name, [](const FeatureName* place) -> const FeatureName& {
    return *place;
  }) != nullptr;
}

// --- node helpers --------------------------------------------------------------------------

SqlglotNode col(std::string_view name) {
  return sqltree::column(sqltree::to_identifier(name, true));
}

ExprPtr identifier_expr(const FeatureName& name) { return datamodel::Expression::Identifier(name); }

bool expr_not_empty(const ExprPtr& expr) {
  if (!expr) return false;
  const datamodel::TypePtr type = expr->get_type();
  if (type && type->is_empty()) return false;
  return !expr->is_empty();
}

// --- SqlgBuild -----------------------------------------------------------------------------

const ExprPtr& SqlgBuild::p(std::string_view param_name) const {
  if (feature_ != nullptr) {
    if (const ExprPtr* param = feature_->params.find(param_name)) return *param;
  }
  // A name the call does not have is refused by the lookup, with its message; what the lookup
  // answers is kept with the builder, where it stays for the call (a list keeps its
  // elements in place).
  return looked_up_.emplace_front(
      model::get_feature_param(identifier, param_name, ctx.local_features));
}

SqlglotNode SqlgBuild::recurse(const ExprPtr& expr, LowerOptions options) const {
  options.layer = layer_;
  return expr_to_sqlglot(expr, ctx, options);
}

SqlglotNode SqlgBuild::recurse(const ExprPtr& expr) const { return recurse(expr, LowerOptions{}); }

SqlglotNode SqlgBuild::recurse_constant(const ExprPtr& expr) const {
  // A context without explicit nodes or layers makes no feature a column, at any depth.
  const SqlgContext inlined(ctx.local_features, ctx.base_language, ctx.language);
  return expr_to_sqlglot(expr, inlined, LowerOptions{.layer = layer_});
}

SqlglotNode SqlgBuild::recurse_operand(const ExprPtr& expr,
                                       const datamodel::TypePtr& target) const {
  SqlglotNode node = recurse(expr);
  const datamodel::TypePtr operand = gto(expr);
  if (!operand) return node;
  return widened_operand(std::move(node), *operand,
                         target ? target : model::get_feature_type(identifier, ctx.local_features),
                         ctx.base_language);
}

SqlglotNode widened_operand(SqlglotNode node, const datamodel::Type& operand,
                            const datamodel::TypePtr& target, shared::LanguageEnum base_language) {
  if (!target || !datamodel::holds_more_integer_digits(operand, *target)) return node;
  return sqltree::cast(std::move(node), type_to_sqlglot(*target, base_language));
}

SqlglotNode SqlgBuild::col(std::string_view name) const { return sqlg::col(name); }

SqlglotNode SqlgBuild::type_for(std::string_view feature_name) const {
  if (feature_name.empty() && feature_ != nullptr) return sqlg::type_for(*feature_, ctx);
  return sqlg::type_for(feature_name.empty() ? identifier : feature_name, ctx);
}

datamodel::TypePtr SqlgBuild::gto(const ExprPtr& expr) const {
  // The template helper's answer, read from the expression in place: an identifier's feature
  // type, a literal's, array's or row's own type. Anything else takes the helper's refusal.
  if (expr) {
    if (expr->is_identifier()) {
      // The name the helper reads: the text the expression holds (an identifier holds no
      // feature; one that holds a type is the helper's to read).
      const pycompat::Value& name = expr->get_value();
      if (name.is_str() && !expr->get_value_type())
        return model::get_feature_type(name.as_str(), ctx.local_features);
    } else if (expr->is_literal() || expr->is_array() || expr->is_row()) {
      return expr->get_type();
    }
  }
  return translator::get_type_object(translator::expr_value(expr), ctx.local_features);
}

std::vector<ExprPtr> SqlgBuild::inner_exprs(const ExprPtr& expr) const {
  return model::inner_exprs(expr, ctx.local_features);
}

bool SqlgBuild::ne(const ExprPtr& expr) const { return expr_not_empty(expr); }

std::string SqlgBuild::defining_feature_label() const {
  return translator::feature_label(identifier, &ctx.local_features);
}

void SqlgBuild::raise_user_exception(std::string code, std::string message,
                                     pycompat::Value extensions) const {
  model::raise_feature_user_exception(identifier, ctx.local_features, std::move(code),
                                      std::move(message), std::move(extensions));
}

// --- dispatch ------------------------------------------------------------------------------

namespace {

// Whether the function's record names the dialect (or, failing it, generic SQL) without a
// template: a function of that record is written in no form for the dialect, which the
// template road tells the user too.
bool written_in_no_form(const datamodel::FunctionConfig& config, shared::LanguageEnum language) {
  for (const shared::LanguageEnum tried : {language, shared::LanguageEnum::SQL}) {
    const datamodel::TemplateSlot* slot = config.templates.find(tried);
    if (slot != nullptr) return std::holds_alternative<std::monostate>(*slot);
  }
  return false;
}

// What a caller has looked up of a name already: its first layer (null when it has none)
// and the name's hash in the feature maps, which the lookup of the feature reuses.
struct KnownFirst {
  const std::int64_t* first;
  std::size_t hash;
};

// `known`: the caller's lookup of the name's first layer, or null to look it up here.
SqlglotNode lower_identifier(std::string_view name, const SqlgContext& ctx,
                             const LowerOptions& options, const KnownFirst* known = nullptr) {
  // Only a request with constants can name one as a feature: the check, which compares the
  // name with each constant's, is skipped when there are none (most requests).
  if (ctx.local_features.has_const_values())
    model::raise_if_const_used_as_feature(name, ctx.local_features);
  // The four column tests; the feature test, which may ask the registry store, last.
  bool as_column = (options.forced_explicit_nodes != nullptr &&
                    translator::contains(*options.forced_explicit_nodes, name)) ||
                   (options.check_explicit_node && ctx.is_explicit_node(name));
  if (!as_column) {
    const std::int64_t* first =
        known != nullptr ? known->first : ctx.layer_for_feature_min.find(name);
    as_column = first != nullptr && *first != options.layer;
  }
  // A column needs nothing more of the feature.
  if (as_column && !options.force_display_recursively) return col(name);
  // One lookup in the request's features answers the feature test and gives the
  // defining function; the registry store is asked only for names the set lacks.
  const datamodel::Feature* local = nullptr;
  if (known != nullptr) {
    const datamodel::FeaturePtr* held = ctx.local_features.features().find(name, known->hash);
    if (held != nullptr) local = held->get();
  } else {
    local = ctx.local_features.get(name);
  }
  if (!as_column && !local) as_column = !model::is_feature(name, ctx.local_features);
  if (as_column && !options.force_display_recursively) return col(name);

  // The feature is resolved once: its function, the word and interval checks and the
  // builder all read it.
  const datamodel::Feature& feature = local ? *local : model::get_feature(name, ctx.local_features);
  const std::string& function = feature.function;
  // The function's configuration, its availability and its builder are checked once for the
  // features of one function that the context lowers, while it keeps the function.
  const bool skip_availability = shared::get_skip_function_availability();
  const SqlgContext::CheckedFunction* checked = ctx.checked_function(function, skip_availability);
  if (checked == nullptr) {
    datamodel::FunctionConfigPtr config = registry::get_function_config(function);
    static const datamodel::DialectTokens kNoTokens;
    if (!skip_availability &&
        !datamodel::is_available_for_language(config->allowlist ? *config->allowlist : kNoTokens,
                                              config->denylist ? *config->denylist : kNoTokens,
                                              ctx.base_language))
      registry::ensure_function_available_for_language(function, ctx.base_language);  // raises
    // A source's display is no SQL of the dialect: one left unsplit is refused here.
    model::check_source_display_in_sql(function, name, ctx.local_features, ctx.base_language);
    if (!config->sqlglot_builder && model::is_input_function(function))
      translator::rewrites::raise_input_not_rewritten(std::string(name), ctx.local_features);
    if (!config->sqlglot_builder && translator::rewrites::is_external_extraction_function(function))
      translator::rewrites::raise_external_extraction_without_rows(name, ctx.local_features);
    // A function that no dialect writes (a MACRO or a UDF definition selected without a
    // call) is the user's to fix, refused as the template road refuses it.
    if (!config->sqlglot_builder && written_in_no_form(*config, ctx.base_language)) {
      std::string code = function;
      std::replace(code.begin(), code.end(), '_', '-');
      model::raise_feature_user_exception(
          name, ctx.local_features, code + "-NOT-SUPPORTED-DIALECT",
          function + "() is not available for SQL dialect " +
              std::string(shared::enum_name(ctx.base_language)) + " when defining " +
              translator::feature_label(name, &ctx.local_features) + ".");
    }
    if (!config->sqlglot_builder)
      throw ApplicationException("FUNCTION-BUILDER-NOT-IMPLEMENTED",
                                 "SQL emission has no builder for function '" + function +
                                     "' (feature " + std::string(name) +
                                     "); add one to its FunctionConfig.");
    const bool word_parameter = translator::has_function_word_parameter(config->name);
    ctx.keep_checked_function(function, skip_availability, {std::move(config), word_parameter});
    checked = ctx.checked_function(function, skip_availability);
  }
  // Held here: the builder lowers other features, which may keep another function.
  const datamodel::FunctionConfigPtr config = checked->config;
  // A call of a function without a word parameter of its own and without window keywords
  // has no word to check.
  if (checked->word_parameter || translator::holds_window_keywords(feature))
    translator::check_word_parameters(config->name, checked->word_parameter, feature,
                                      ctx.local_features, ctx.base_language,
                                      translator::EmitterRoad::Tree);
  // Mixed intervals are refused on Trino alone.
  if (ctx.base_language == shared::LanguageEnum::TRINO)
    translator::check_trino_mixed_intervals(name, feature, ctx.local_features, ctx.base_language);
  const SqlgBuild build(name, ctx, options.layer, feature);
  try {
    return config->sqlglot_builder(build);
  } catch (UserException& error) {
    translator::locate_type_value_refusal(error, name, &ctx.local_features);
    throw;
  }
}

}  // namespace

SqlglotNode expr_to_sqlglot(const ExprPtr& node, const SqlgContext& ctx, LowerOptions options) {
  if (!node)
    throw ApplicationException("EXPR-MUST-BE-EXPR", "SQL emission expects an Expr, got NoneType");
  if (node->is_array()) {
    sqltree::NodeList elements;
    for (const ExprPtr& element : model::inner_exprs(node, ctx.local_features))
      elements.push_back(expr_to_sqlglot(element, ctx, options));
    return sqltree::array(std::move(elements));
  }
  if (node->is_empty())
    throw ApplicationException("EMPTY-EXPR", "SQL emission received an empty expression");
  if (node->is_literal()) return literal_to_exp(node, ctx.base_language);
  if (node->is_identifier()) {
    // The name is read in place when the value holds it as text.
    const pycompat::Value& value = node->get_value();
    if (value.is_str()) return lower_identifier(value.as_str(), ctx, options);
    return lower_identifier(node->get_value_identifier(), ctx, options);
  }
  throw ApplicationException(
      "NODE-NOT-LITERAL-OR-IDENTIFIER",
      "SQL emission only accepts a literal or feature identifier; got expression kind " +
          std::string(shared::enum_name(node->kind())) + ".");
}

// A stage's column names its feature: the identifier is lowered from the name, without the
// expression that would only carry it.
SqlglotNode feature_to_sqlglot(const FeatureName& name, const SqlgContext& ctx,
                               LowerOptions options) {
  return lower_identifier(name, ctx, options);
}

SqlglotNode feature_to_sqlglot(const FeatureName& name, std::size_t hash,
                               const std::int64_t* first_layer, const SqlgContext& ctx,
                               LowerOptions options) {
  const KnownFirst known{first_layer, hash};
  return lower_identifier(name, ctx, options, &known);
}

}  // namespace lumora::sqlg
