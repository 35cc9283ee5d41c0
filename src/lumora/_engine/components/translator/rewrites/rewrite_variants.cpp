#include "lumora/_engine/components/translator/rewrites/rewrite_variants.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/registry/store_base.hpp"
#include "lumora/_engine/components/translator/model/base_steps.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/formula_analysis.hpp"
#include "lumora/_engine/components/translator/rewrites/related_support.hpp"
#include "lumora/_engine/components/translator/rewrites/utils.hpp"
#include "lumora/_engine/components/translator/translation/antlr_construction.hpp"
#include "lumora/_engine/components/translator/translation/call_extraction.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/json.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator::rewrites {

namespace dm = lumora::datamodel;
using dm::ExprPtr;
using dm::Feature;
using dm::LocalFeatures;
using pycompat::Value;
using shared::ApplicationException;
using shared::UserException;

namespace {

constexpr std::string_view kVariant = "VARIANT";
constexpr std::string_view kMacro = "MACRO";
constexpr std::string_view kUdfFunction = "UDF";

// A feature that a call can name: a MACRO, which the call expands, or a UDF, which it calls.
bool is_callable_feature(const Feature& feature) {
  return feature.function == kMacro || feature.function == kUdfFunction;
}
constexpr std::string_view kCall = "POTENTIAL-MACRO-OR-UDF";
constexpr std::string_view kPrepared = "PREPARED_STATEMENT";
constexpr std::string_view kPositionPrefix = "position_";

// Serialized text to the expression last serialized to it, shared by every request; each
// lookup and insertion is atomic.
struct ExprCatalog {
  std::mutex mutex;
  std::unordered_map<std::string, ExprPtr> entries;
};

ExprCatalog& expr_catalog() {
  static ExprCatalog catalog;
  return catalog;
}

void remember(const std::string& text, const ExprPtr& expr) {
  ExprCatalog& catalog = expr_catalog();
  std::lock_guard lock(catalog.mutex);
  catalog.entries[text] = expr;
}

ExprPtr recall(std::string_view text) {
  ExprCatalog& catalog = expr_catalog();
  std::lock_guard lock(catalog.mutex);
  auto it = catalog.entries.find(std::string(text));
  return it == catalog.entries.end() ? nullptr : it->second;
}

std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

dm::TypePtr feature_scalar() { return dm::make_scalar("FEATURE"); }
dm::TypePtr feature_array() { return dm::make_array(feature_scalar()); }

// The printed form of a name in messages: single quotes, or double quotes when the name
// holds a single quote and no double quote.
std::string quoted_name(std::string_view name) { return pycompat::repr_str(name); }

dm::FeaturePtr find_feature(std::string_view name, const LocalFeatures& lf) {
  return registry::get_feature_or_none(name, lf);
}

bool is_external_or_inline_function(std::string_view function) {
  return function.starts_with("EXTERNAL_") || function.starts_with("INLINE_");
}

std::vector<std::string> direct_dependencies(const std::string& name, LocalFeatures& lf) {
  return compute_direct_dependencies(name, lf, nullptr, true);
}

// A VARIANT that the registry holds, selected or used by the request directly or through
// other registry features, is expanded like one of the request's own: it is copied into the
// set. Each name is looked at once. A VARIANT's expansion reads every feature between its
// base and its origins, and a registry feature among them whose definition holds unnamed
// features (a sub-expression, a WITH helper) brings them only from the set: when the set
// holds a VARIANT, such features are copied into it too, as the request would hold them
// written in it.
// Walks the features the set reaches, from its final nodes and every feature it holds over
// their dependencies, those the registry holds included, and hands each registry feature the
// set does not hold to `visit` once, before reading its dependencies (from the set's copy
// when `visit` copied it in).
// A registry feature the set does not hold names its unnamed features, which the registry
// holds only inside it: the walk goes on through what they read (a stored call read inside
// a formula, NULLIF(amt + f, p) over f := m(2)).
template <typename Visit>
void visit_registry_features(LocalFeatures& lf, Visit visit) {
  std::set<std::string> seen;
  std::deque<std::string> queue;
  std::map<std::string, dm::FeaturePtr, std::less<>> unnamed_of_stored;
  for (const std::string& name : lf.final_nodes()) queue.push_back(name);
  for (const auto& [name, feature] : lf.iter_all()) queue.push_back(name);
  while (!queue.empty()) {
    std::string name = std::move(queue.front());
    queue.pop_front();
    if (!seen.insert(name).second) continue;
    dm::FeaturePtr feature = lf.get_ptr(name);
    if (feature == nullptr) {
      feature = find_feature(name, lf);
      if (feature == nullptr) {
        const auto unnamed = unnamed_of_stored.find(name);
        if (unnamed == unnamed_of_stored.end() || unnamed->second == nullptr) continue;
        for (const auto& [param, expr] : unnamed->second->params) {
          if (expr == nullptr) continue;
          for (std::string& dep : extract_dependencies_from_expr(expr, lf, true)) {
            if (!seen.contains(dep)) queue.push_back(std::move(dep));
          }
        }
        continue;
      }
      visit(name, feature);
      for (const auto& [unnamed, held] : feature->unnamed_dependencies)
        unnamed_of_stored.emplace(unnamed, held);
    }
    for (std::string& dep : direct_dependencies(name, lf)) {
      if (!seen.contains(dep)) queue.push_back(std::move(dep));
    }
    // The features a TRANSFORM or RECURSE imports are no dependencies, yet its inner query
    // copies them from the set: a stored one joins it as one the request reads.
    if (!feature->function.starts_with("TRANSFORM") && feature->function != "RECURSE") continue;
    std::vector<std::string> imports = imported_feature_names(*feature, lf);
    // A stored one names its list through an unnamed feature of its own definition.
    if (const ExprPtr list = feature->param("imports");
        imports.empty() && list && list->is_identifier()) {
      const dm::FeaturePtr* held = feature->unnamed_dependencies.find(list->get_value_identifier());
      const ExprPtr items = held != nullptr && *held ? (*held)->param("expressions") : nullptr;
      if (items && items->is_array()) imports = import_list_names(*items, lf);
    }
    for (const std::string& import : imports) {
      if (!shared::is_valid_name(import)) continue;
      if (const dm::FeaturePtr found = find_feature(import, lf); found && !found->name.empty()) {
        if (!seen.contains(found->name)) queue.push_back(found->name);
      }
    }
  }
}

void load_registry_variants(LocalFeatures& lf) {
  if (shared::get_registry_store() == nullptr) return;
  std::vector<std::pair<std::string, dm::FeaturePtr>> with_unnamed;
  visit_registry_features(lf, [&](const std::string& name, const dm::FeaturePtr& stored) {
    if (stored->function == kVariant) {
      lf.set(name, *stored);
    } else if (!stored->unnamed_dependencies.empty()) {
      with_unnamed.emplace_back(name, stored);
    }
  });
  if (with_unnamed.empty() || !holds_function(lf, {kVariant})) return;
  for (const auto& [name, stored] : with_unnamed) {
    if (!lf.contains(name)) lf.set(name, *stored);
  }
}

// Every feature `start` reaches over direct dependencies, `start` included.
std::set<std::string> upstream_set(const std::string& start, LocalFeatures& lf) {
  std::set<std::string> visited;
  std::deque<std::string> queue{start};
  while (!queue.empty()) {
    std::string name = std::move(queue.front());
    queue.pop_front();
    if (!visited.insert(name).second) continue;
    for (std::string& dep : direct_dependencies(name, lf)) {
      if (!visited.contains(dep)) queue.push_back(std::move(dep));
    }
  }
  return visited;
}

std::vector<std::string> inner_value_texts(const ExprPtr& expr, const LocalFeatures& lf) {
  std::vector<std::string> out;
  if (!expr) return out;
  for (const Value& v : expr->get_inner_values(&lf))
    out.push_back(v.is_str() ? std::string(v.as_str()) : v.str());
  return out;
}

ExprPtr required_param(const Feature& feature, std::string_view name) {
  ExprPtr p = feature.param(name);
  if (!p) {
    throw ApplicationException("PARAMETER-NOT-FOUND", "Parameter " + std::string(name) +
                                                          " not found in feature " + feature.name);
  }
  return p;
}

// The name of the feature a VARIANT, MACRO or PREPARED_STATEMENT is made of. A value written
// in its place (VARIANT(0 REPLACING X WITH 1), MACRO(1 USING X)) names no feature: it is
// refused at the definition, where it was read as the name of a feature that no request
// defines.
std::string base_name(const std::string& name, const Feature& feature, const LocalFeatures& lf) {
  const ExprPtr base = required_param(feature, "base");
  if (!base->is_identifier()) [[unlikely]] {
    const std::string kind =
        feature.function == kPrepared ? "PREPARED-STATEMENT" : feature.function;
    throw UserException(
        kind + "-BASE-NOT-A-FEATURE",
        feature.function + "() is made of a feature or a formula of features, not of the value " +
            base->get_value_str() + ", when defining " + feature_label(name, &lf) + ".",
        dm::locations_to_value(dm::feature_name_to_location(name, &lf)),
        Value::dict({{"feature_name", Value(name)}}));
  }
  return base->get_value_str();
}

std::size_t count_positional(const Feature& call) {
  std::size_t n = 0;
  for (const auto& [name, expr] : call.params) {
    if (name.starts_with(kPositionPrefix)) ++n;
  }
  return n;
}

ExprPtr positional(const Feature& call, std::size_t i) {
  return required_param(call, std::string(kPositionPrefix) + std::to_string(i));
}

// The VARIANT of `base` replacing each origin by the replacement at its place.
// A VARIANT that a call of a MACRO expands to records the MACRO's name in its metadata
// (kCalledMacroKey), so that an error found in it later names the MACRO the request wrote.
Feature make_variant(const std::string& name, const std::string& base,
                     const std::vector<std::string>& origin_names,
                     std::vector<ExprPtr> replacements, const std::string* called_macro = nullptr,
                     const std::optional<std::string>& written = std::nullopt) {
  std::vector<ExprPtr> origins;
  for (const std::string& o : origin_names) origins.push_back(dm::IdentifierExpr(o));
  dm::Params params;
  params.set("base", dm::IdentifierExpr(base, feature_scalar()));
  params.set("origin", dm::ArrayExpr(std::move(origins), feature_array()));
  params.set("replacement", dm::ArrayExpr(std::move(replacements), feature_array()));
  pycompat::Value meta;
  if (called_macro != nullptr || written) meta = pycompat::Value::dict();
  if (called_macro != nullptr)
    meta.as_dict().set(pycompat::Value(kCalledMacroKey), pycompat::Value(*called_macro));
  if (written) meta.as_dict().set(pycompat::Value(kWrittenFormulaKey), pycompat::Value(*written));
  return dm::create_feature_or_raise({.name = name,
                                      .function = std::string(kVariant),
                                      .params = std::move(params),
                                      .meta = std::move(meta)});
}

}  // namespace

// --- texts ----------------------------------------------------------------------------------

std::string hash_str(std::string_view text) { return shared::sha256_hex(text).substr(0, 8); }

std::string serialize_expr(const ExprPtr& expr, const LocalFeatures& local_features) {
  if (!expr) throw ApplicationException("EXPR-NOT-AN-EXPR", "None of type NoneType is not an Expr");
  std::string text;
  if (expr->is_literal()) {
    const dm::TypePtr type = expr->get_type(&local_features);
    std::string type_name = "UNKNOWN";
    if (type && type->is_decimal()) {
      type_name = "DECIMAL";
    } else if (type && type->is_timestamp()) {
      type_name = "TIMESTAMP";
    } else if (type && type->is_scalar()) {
      type_name = static_cast<const dm::ScalarType&>(*type).name();
    }
    const std::string json = pycompat::json_dumps(dm::expr_to_json(expr));
    text = "#" + upper_ascii(hash_str(json)) + ":" + type_name + "_" + expr->get_value_str();
  } else if (expr->is_identifier()) {
    text = expr->get_value_str();
  } else if (expr->is_array()) {
    Value elements = Value::list();
    for (const ExprPtr& e : expr->get_inner_exprs(&local_features))
      elements.as_list().append(Value(serialize_expr(e, local_features)));
    text = pycompat::json_dumps(elements);
  } else if (expr->is_empty()) {
    text = "#EMPTY";
  } else {
    throw ApplicationException("SERIALIZATION-TYPE-NOT-SUPPORTED",
                               expr->repr() + " is of an unsupported type for serialization " +
                                   "ExpressionTypeEnum." +
                                   std::string(shared::enum_name(expr->kind())));
  }
  remember(text, expr);
  return text;
}

std::string serialize_held_reference(const ExprPtr& expr) {
  const std::string json = pycompat::json_dumps(dm::expr_to_json(expr));
  std::string text = "#" + upper_ascii(hash_str(json)) + ":HELD_" + expr->get_value_str();
  remember(text, expr);
  return text;
}

bool is_serialized_array(std::string_view node) {
  if (!node.starts_with("[")) return false;
  try {
    return pycompat::loads(node).is_list();
  } catch (const std::exception&) {
    return false;
  }
}

ExprPtr deserialize_expr(std::string_view data, const LocalFeatures& local_features) {
  if (ExprPtr known = recall(data)) return known;
  if (is_serialized_array(data)) {
    const Value parsed = pycompat::loads(data);
    std::vector<ExprPtr> elements;
    for (const Value& v : parsed.as_list()) {
      if (!v.is_str()) {
        throw ApplicationException("SERIALIZATION-TYPE-NOT-SUPPORTED",
                                   v.repr() + " is of an unsupported type for serialization str");
      }
      elements.push_back(deserialize_expr(v.as_str(), local_features));
    }
    return dm::ArrayExpr(std::move(elements), dm::make_array(dm::make_unknown()));
  }
  return dm::Expression::Identifier(data);
}

std::string extract_string_from_json_list_of_one(std::string_view input) {
  // Only a text whose first non-blank character opens a list can read as one; a plain name
  // is given back without a parse that fails (and throws) for it.
  const std::size_t first = input.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos || input[first] != '[') return std::string(input);
  try {
    const Value parsed = pycompat::loads(input);
    if (parsed.is_list() && parsed.as_list().size() == 1 && parsed.as_list()[0].is_str())
      return std::string(parsed.as_list()[0].as_str());
  } catch (const std::exception&) {
  }
  return std::string(input);
}

std::string sanitize_replacement_name(std::string_view replacement_name) {
  std::string out(replacement_name);
  // A literal reference ends with the literal's own text ('big corp', 'it''s'), which may hold
  // characters that no feature name holds, and the copies named after it are looked up as
  // features: those characters become "_". Two literals stay apart by the hash of the
  // reference, which covers the whole literal.
  const bool literal = out.starts_with('#');
  auto name_char = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("_./:@#").find(c) != std::string_view::npos;
  };
  for (char& c : out) {
    if (c == '-' || (literal && !name_char(c))) c = '_';
  }
  return out;
}

std::string create_unique_node_name(std::string_view base_name, const Context& replacements) {
  if (replacements.empty()) return std::string(base_name);
  std::string out(base_name);
  out += kVariantCopyMarker;
  bool first = true;
  for (const auto& [key, value] : replacements) {  // std::map: character-code key order
    if (!first) out += "_";
    first = false;
    out += key;
    out += "_";
    out += sanitize_replacement_name(value);
  }
  return out;
}

std::string base_name_of_unique_node_name(std::string_view name) {
  const std::size_t at = name.find(kVariantCopyMarker);
  return std::string(at == std::string_view::npos ? name : name.substr(0, at));
}

std::string _generate_new_feature_name(std::string_view feature_name, std::string_view rewrite_id) {
  const std::size_t dot = feature_name.rfind('.');
  const std::string_view last =
      dot == std::string_view::npos ? feature_name : feature_name.substr(dot + 1);
  return std::string(last) + "_" + std::string(rewrite_id);
}

std::string prepared_statement_rewrite_id(std::string_view prepared_statement_name) {
  return upper_ascii(hash_str(prepared_statement_name));
}

// --- path validation ------------------------------------------------------------------------

namespace {

// The replaced features among `reached`, in the order they were given, as a list.
Value replaced_among(const std::vector<std::string>& origin_names,
                     const std::set<std::string>& reached) {
  Value blocked = Value::list();
  for (const std::string& o : origin_names) {
    if (reached.contains(o)) blocked.as_list().append(Value(o));
  }
  return blocked;
}

// Refuses the expansion of `variant_feature_name` with `code` and `message`, at the feature's
// location and naming it.
[[noreturn]] void refuse_at_variant(std::string_view code, std::string message,
                                    std::string_view variant_feature_name,
                                    const LocalFeatures& local_features) {
  const std::string label = feature_label(variant_feature_name, &local_features);
  throw UserException(
      std::string(code), std::move(message),
      dm::locations_to_value(dm::feature_name_to_location(variant_feature_name, &local_features)),
      Value::dict(
          {{"feature_name", Value(variant_feature_name)}, {"feature_label", Value(label)}}));
}

}  // namespace

void _validate_no_external_or_inline_in_path(std::string_view base_name,
                                             const std::vector<std::string>& origin_names,
                                             LocalFeatures& local_features,
                                             std::string_view context_label,
                                             std::string_view variant_feature_name) {
  const std::set<std::string> origins(origin_names.begin(), origin_names.end());
  std::set<std::string> visited;
  std::deque<std::string> queue{std::string(base_name)};
  std::vector<std::pair<std::string, std::string>> sources;
  while (!queue.empty()) {
    std::string name = std::move(queue.front());
    queue.pop_front();
    if (!visited.insert(name).second) continue;
    dm::FeaturePtr feature = find_feature(name, local_features);
    if (!feature) continue;
    if (is_external_or_inline_function(feature->function))
      sources.emplace_back(name, feature->function);
    if (origins.contains(name)) continue;
    for (std::string& dep : direct_dependencies(name, local_features)) {
      if (!visited.contains(dep)) queue.push_back(std::move(dep));
    }
  }
  for (const auto& [source, function] : sources) {
    const std::set<std::string> upstream = upstream_set(source, local_features);
    const Value blocked = replaced_among(origin_names, upstream);
    if (blocked.as_list().empty()) continue;
    static const shared::TemplateCompiled message(
        "Cannot use {{ context_label }} because {{ ext_name }} ({{ ext_function }}) depends on "
        "the replaced {{ 'feature' if blocked|length == 1 else 'features' }} {{ blocked|join(', ') "
        "}}. VARIANT and MACRO can only parametrize pure functions \xE2\x80\x94 no EXTERNAL or "
        "INLINE data source can be affected by the replacement. Consider replacing {{ 'a feature' "
        "if blocked|length == 1 else 'features' }} that {{ 'is' if blocked|length == 1 else 'are' "
        "}} downstream of {{ ext_name }} in the dependency chain instead.");
    refuse_at_variant("VARIANT-EXTERNAL-IN-PATH",
                      message.render({{"context_label", Value(context_label)},
                                      {"ext_name", Value(source)},
                                      {"ext_function", Value(function)},
                                      {"blocked", blocked}}),
                      variant_feature_name, local_features);
  }
}

namespace {

// The names that the WITH and ON formulas of an EXTEND ... ON use, in code-point order; none
// for any other feature. The inner query compiles these formulas later, so the names are
// no parameters the variant walk can follow: BASE, UNNESTED and UNNESTED_DATA_ID, which the
// inner query declares itself, are left out, and so is a formula that does not parse.
std::set<std::string> extend_on_formula_features(const Feature& feature, const LocalFeatures& lf) {
  std::set<std::string> out;
  if (!model::has_stage_kind(feature.function, "extend")) return out;
  const ExprPtr condition = feature.param("on_condition");
  if (!condition || condition->is_empty()) return out;
  std::vector<std::string> texts{condition->get_value_str()};
  if (const ExprPtr fields = feature.param("on_fields"); fields && fields->is_array()) {
    for (const ExprPtr& e : fields->get_inner_exprs(&lf)) texts.push_back(e->get_value_str());
  }
  for (const std::string& text : texts) {
    const std::string formula(pycompat::strip(shared::text::undouble_single_quotes(text)));
    if (formula.empty()) continue;
    const auto identifiers = _extract_identifiers_from_formula(formula);
    if (!identifiers) continue;
    for (const std::string& name : *identifiers) {
      const std::string upper = upper_ascii(name);
      if (upper != "BASE" && upper != "UNNESTED" && upper != "UNNESTED_DATA_ID") out.insert(name);
    }
  }
  return out;
}

// The features a TRANSFORM (or RECURSE) imports into its inner query by IMPORT: the inner
// query copies their definitions by name, out of reach of a VARIANT's replacements.
std::set<std::string> imported_features(const Feature& feature, const LocalFeatures& lf) {
  if (!feature.function.starts_with("TRANSFORM") && feature.function != "RECURSE") return {};
  NameList names = imported_feature_names(feature, lf);
  return std::set<std::string>(std::make_move_iterator(names.begin()),
                               std::make_move_iterator(names.end()));
}

// Visits each feature the expansion copies once, in breadth-first order: those `base_name`
// reaches over direct dependencies without passing a replaced feature (`origins`).
template <class Visit>
void visit_copied_features(std::string_view base_name, const std::set<std::string>& origins,
                           LocalFeatures& local_features, Visit visit) {
  std::set<std::string> visited;
  std::deque<std::string> queue{std::string(base_name)};
  while (!queue.empty()) {
    std::string name = std::move(queue.front());
    queue.pop_front();
    if (!visited.insert(name).second || origins.contains(name)) continue;
    const dm::FeaturePtr feature = find_feature(name, local_features);
    if (!feature) continue;
    visit(name, *feature);
    for (std::string& dep : direct_dependencies(name, local_features)) {
      if (!visited.contains(dep)) queue.push_back(std::move(dep));
    }
  }
}

// Refuses the expansion of `variant_feature_name` with `code` when `reached`, what the
// feature `reader` lets keep its own value, holds replaced features: `message` is rendered
// with the context label, the reader and those features (`blocked`, in the order given).
void refuse_if_replaced_reached(std::string_view code, const shared::TemplateCompiled& message,
                                const std::string& reader, const std::set<std::string>& reached,
                                const std::vector<std::string>& origin_names,
                                std::string_view context_label,
                                std::string_view variant_feature_name,
                                const LocalFeatures& local_features) {
  const Value blocked = replaced_among(origin_names, reached);
  if (blocked.as_list().empty()) return;
  refuse_at_variant(code,
                    message.render({{"context_label", Value(context_label)},
                                    {"reader", Value(reader)},
                                    {"blocked", blocked}}),
                    variant_feature_name, local_features);
}

}  // namespace

void _validate_no_extend_on_formula_in_path(std::string_view base_name,
                                            const std::vector<std::string>& origin_names,
                                            LocalFeatures& local_features,
                                            std::string_view context_label,
                                            std::string_view variant_feature_name) {
  const std::set<std::string> origins(origin_names.begin(), origin_names.end());
  std::vector<std::pair<std::string, std::set<std::string>>> readers;
  std::vector<std::pair<std::string, std::set<std::string>>> importers;
  std::vector<std::pair<std::string, std::set<std::string>>> walkers;
  std::vector<std::pair<std::string, std::set<std::string>>> mergers;
  visit_copied_features(
      base_name, origins, local_features, [&](const std::string& name, const Feature& feature) {
        // What a RECURSE reads besides its seed: the features of its step row, those it binds
        // and follows and those its body reads from STEP by name.
        if (feature.function == "RECURSE") {
          const ExprPtr from = feature.param("from");
          const std::string seed =
              from && from->is_identifier() ? from->get_value_identifier() : std::string();
          std::set<std::string> step;
          for (std::string& dep : direct_dependencies(name, local_features)) {
            if (dep != seed) step.insert(std::move(dep));
          }
          if (!step.empty()) walkers.emplace_back(name, std::move(step));
        }
        if (std::set<std::string> formula = extend_on_formula_features(feature, local_features);
            !formula.empty())
          readers.emplace_back(name, std::move(formula));
        if (std::set<std::string> imported = imported_features(feature, local_features);
            !imported.empty())
          importers.emplace_back(name, std::move(imported));
        // The features an ARRAY_MERGE ... ON predicate reads, which its held definitions name.
        if (feature.function == "ARRAY_MERGE_JOIN_FN") {
          std::set<std::string> read;
          for (std::string& root : held_feature_roots(feature)) {
            if (find_feature(root, local_features)) read.insert(std::move(root));
          }
          if (!read.empty()) mergers.emplace_back(name, std::move(read));
        }
      });
  // What each such formula reads, over direct dependencies and the formulas of the
  // EXTEND ... ON features met on the way: a replaced feature there would keep its own value.
  for (const auto& [extend_name, formula] : readers) {
    std::set<std::string> reached;
    std::deque<std::string> pending(formula.begin(), formula.end());
    while (!pending.empty()) {
      std::string name = std::move(pending.front());
      pending.pop_front();
      if (!reached.insert(name).second) continue;
      const dm::FeaturePtr feature = find_feature(name, local_features);
      if (!feature) continue;
      for (const std::string& inner : extend_on_formula_features(*feature, local_features))
        pending.push_back(inner);
      for (std::string& dep : direct_dependencies(name, local_features)) {
        if (!reached.contains(dep)) pending.push_back(std::move(dep));
      }
    }
    static const shared::TemplateCompiled message(
        "Cannot use {{ context_label }} because {{ reader }} (EXTEND ... ON) reads the replaced "
        "{{ 'feature' if blocked|length == 1 else 'features' }} {{ blocked|join(', ') }} in its "
        "WITH or ON formulas, which its inner query compiles from their text: the replacement "
        "cannot reach them. Write an EXTEND ... ON whose formulas read the replacement "
        "instead.");
    refuse_if_replaced_reached("VARIANT-EXTEND-ON-IN-PATH", message, extend_name, reached,
                               origin_names, context_label, variant_feature_name, local_features);
  }
  // Refuses the expansion with `code` where a reader of `readers` reaches a replaced feature
  // through the features it names or what they read.
  const auto refuse_where_reached = [&](const auto& readers_of, std::string_view code,
                                        const shared::TemplateCompiled& message) {
    for (const auto& [reader, names] : readers_of) {
      std::set<std::string> reached(names.begin(), names.end());
      for (std::string& name : get_upstream_dependencies(NameList(names.begin(), names.end()),
                                                         local_features, nullptr, true))
        reached.insert(std::move(name));
      refuse_if_replaced_reached(code, message, reader, reached, origin_names, context_label,
                                 variant_feature_name, local_features);
    }
  };
  // What each TRANSFORM imports, and what that reads: a replaced feature there would keep its
  // own value in the inner query.
  static const shared::TemplateCompiled import_message(
      "Cannot use {{ context_label }} because {{ reader }} (TRANSFORM ... IMPORT) "
      "imports the replaced {{ 'feature' if blocked|length == 1 else 'features' }} "
      "{{ blocked|join(', ') }} into its inner query, which copies "
      "{{ 'its definition' if blocked|length == 1 else 'their definitions' }} by name: the "
      "replacement cannot reach {{ 'it' if blocked|length == 1 else 'them' }}. Pass the value "
      "into the array with CARRY instead.");
  refuse_where_reached(importers, "VARIANT-IMPORT-IN-PATH", import_message);
  // What each RECURSE reads through its step row, and what that reads: its body is compiled
  // from its text, which names the features of the step row as written, so a replaced feature
  // there would keep its own value.
  static const shared::TemplateCompiled recurse_message(
      "Cannot use {{ context_label }} because {{ reader }} (RECURSE ... VIA) reads the "
      "replaced {{ 'feature' if blocked|length == 1 else 'features' }} {{ blocked|join(', ') "
      "}} through the step row of its walk, which its body reads by name: the replacement "
      "cannot reach {{ 'it' if blocked|length == 1 else 'them' }}. Write a RECURSE whose body "
      "reads the replacement instead.");
  refuse_where_reached(walkers, "VARIANT-RECURSE-IN-PATH", recurse_message);
  // What each ARRAY_MERGE ... ON predicate reads, and what that reads: the predicate is kept
  // as written in the copy, so a replaced feature there would keep its own value.
  static const shared::TemplateCompiled merge_message(
      "Cannot use {{ context_label }} because {{ reader }} (ARRAY_MERGE ... ON) reads the "
      "replaced {{ 'feature' if blocked|length == 1 else 'features' }} {{ blocked|join(', ') "
      "}} in its predicate, which the copy keeps as written: the replacement cannot reach "
      "{{ 'it' if blocked|length == 1 else 'them' }}. Carry the value into the rows of an "
      "array as a field and compare that field instead.");
  refuse_where_reached(mergers, "VARIANT-ARRAY-MERGE-ON-IN-PATH", merge_message);
}

void _validate_no_transform_key_replaced_by_value(std::string_view base_name,
                                                  const std::vector<std::string>& origin_names,
                                                  const std::vector<ExprPtr>& replacements,
                                                  LocalFeatures& local_features,
                                                  std::string_view context_label,
                                                  std::string_view variant_feature_name) {
  // The replacement of each replaced feature that is no feature: a value or an array.
  std::map<std::string, ExprPtr, std::less<>> values;
  for (std::size_t i = 0; i < origin_names.size() && i < replacements.size(); ++i) {
    if (replacements[i] && !replacements[i]->is_identifier())
      values.emplace(origin_names[i], replacements[i]);
  }
  if (values.empty()) return;
  const std::set<std::string> origins(origin_names.begin(), origin_names.end());
  visit_copied_features(
      base_name, origins, local_features, [&](const std::string& name, const Feature& feature) {
        // A KEY written as a name is rewritten to the replacement, and a KEY must name a
        // feature: the copy would have none to gather its rows by.
        if (!feature.function.starts_with("TRANSFORM")) return;
        const ExprPtr by = feature.param("by");
        if (!by || !by->is_identifier() || !values.contains(by->get_value_identifier())) return;
        static const shared::TemplateCompiled message(
            "Cannot use {{ context_label }} because {{ transform_label }} (TRANSFORM ... KEY) is "
            "keyed by the replaced feature {{ key }}, which the replacement makes a value: a KEY "
            "must name a feature. Replace {{ key }} with a feature, or key the TRANSFORM by a "
            "feature that is not replaced.");
        refuse_at_variant(
            "VARIANT-KEY-IN-PATH",
            message.render({{"context_label", Value(context_label)},
                            {"transform_label", Value(feature_label(name, &local_features))},
                            {"key", Value(by->get_value_identifier())}}),
            variant_feature_name, local_features);
      });
}

void _validate_no_lookup_of_replaced_value(std::string_view base_name,
                                           const std::vector<std::string>& origin_names,
                                           const std::vector<ExprPtr>& replacements,
                                           LocalFeatures& local_features,
                                           std::string_view context_label,
                                           std::string_view variant_feature_name) {
  // The feature each replaced feature is replaced with, or none for a value.
  std::map<std::string, std::optional<std::string>, std::less<>> replaced_by;
  for (std::size_t i = 0; i < origin_names.size() && i < replacements.size(); ++i) {
    replaced_by[origin_names[i]] =
        replacements[i] && replacements[i]->is_identifier()
            ? std::optional<std::string>(replacements[i]->get_value_identifier())
            : std::nullopt;
  }
  const std::set<std::string> origins(origin_names.begin(), origin_names.end());
  visit_copied_features(
      base_name, origins, local_features, [&](const std::string& name, const Feature& feature) {
        if (feature.function != "RELATED" && feature.function != "RELATED_EXTEND") return;
        const ExprPtr add = feature.param("add");
        if (!add || !add->is_identifier()) return;
        // A lookup of an aggregate (by its grouping key, or over the rows an ON predicate
        // matches) reads rows whatever its values are.
        const ExprPtr on = feature.param("on");
        if ((on && on->is_not_empty()) ||
            !local_aggregates_from(add->get_value_identifier(), local_features).empty())
          return;
        // What the copy's added feature reads: the replaced features met are read as their
        // replacements, which read their own features as defined (the replacement is made
        // in the copy alone).
        std::set<std::pair<std::string, bool>> reached;
        std::set<std::string> blocked;
        bool rests_on_input = false;
        // Each name with whether it is read past a replacement.
        std::deque<std::pair<std::string, bool>> pending{{add->get_value_identifier(), false}};
        while (!pending.empty() && !rests_on_input) {
          auto [at, past] = std::move(pending.front());
          pending.pop_front();
          if (!reached.emplace(at, past).second) continue;
          if (const auto replaced = replaced_by.find(at); !past && replaced != replaced_by.end()) {
            blocked.insert(at);
            if (replaced->second) pending.emplace_back(*replaced->second, true);
            continue;
          }
          const dm::FeaturePtr read = find_feature(at, local_features);
          if (!read) continue;
          if (name_in(kRelatedInputFunctions, read->function)) rests_on_input = true;
          for (std::string& dep : direct_dependencies(at, local_features))
            pending.emplace_back(std::move(dep), past);
        }
        if (rests_on_input || blocked.empty()) return;
        static const shared::TemplateCompiled message(
            "Cannot use {{ context_label }} because {{ reader }} ({{ lookup }}) looks up {{ added "
            "}}, "
            "which the replacement of {{ blocked|join(', ') }} leaves reading no INPUT feature: "
            "a value that rests on no entity has no row to be looked up in. Replace "
            "{{ reader }} itself, or the key it is looked up by, instead.");
        refuse_at_variant(
            "VARIANT-LOOKUP-IN-PATH",
            message.render({{"context_label", Value(context_label)},
                            {"reader", Value(feature_label(name, &local_features))},
                            {"lookup", Value(feature.function)},
                            {"added", Value(readable_feature_names({add->get_value_identifier()},
                                                                   &local_features)
                                                .front())},
                            {"blocked", replaced_among(origin_names, blocked)}}),
            variant_feature_name, local_features);
      });
}

// --- the expansions -------------------------------------------------------------------------

std::string macro_arity_message(std::string_view macro_name_display, std::int64_t expected_arity,
                                std::string_view defining_feature_label,
                                std::int64_t actual_arity) {
  static const shared::TemplateCompiled message(
      "MACRO {{ macro_name_display }} requires {{ expected_arity }} {{ 'argument' if "
      "expected_arity == 1 else 'arguments' }} when defining {{ defining_feature_label }}; "
      "got {{ actual_arity }}.");
  return message.render({{"macro_name_display", Value(macro_name_display)},
                         {"expected_arity", Value(expected_arity)},
                         {"defining_feature_label", Value(defining_feature_label)},
                         {"actual_arity", Value(actual_arity)}});
}

std::string macro_arity_hint(std::int64_t expected_arity) {
  static const shared::TemplateCompiled hint(
      "Pass exactly {{ expected_arity }} {{ 'argument' if expected_arity == 1 else "
      "'arguments' }} matching the MACRO USING list.");
  return hint.render({{"expected_arity", Value(expected_arity)}});
}

namespace {

// A registry feature that the set reaches only through its dependencies (read through an
// alias or inside a formula of the request, or by another registry feature) joins the set
// only once the query's closure is computed, after the calls are expanded: one that calls a
// MACRO or a UDF, itself or in a formula it holds, is copied into the set here, with those
// formulas, so that its calls are expanded as those of a feature selected by its own name.
void load_registry_calls(LocalFeatures& lf) {
  if (shared::get_registry_store() == nullptr) return;
  bool loaded = false;
  visit_registry_features(lf, [&](const std::string& name, const dm::FeaturePtr& stored) {
    bool calls = stored->function == kCall;
    for (const auto& [unnamed, feature] : stored->unnamed_dependencies) {
      if (calls) break;
      calls = feature && feature->function == kCall;
    }
    if (!calls) return;
    lf.set(name, *stored);
    loaded = true;
  });
  if (loaded) lf.load_unnamed_features("rewrite_macros");
}

// A call written base.NAME(...) on a bare name, read as the chained call NAME(base, ...):
// the dotted name base.NAME (in upper case) and the words that tell how the call was read
// (chained_call_reading).
struct ChainedOuterMacro {
  std::string name;
  std::string reading;
};

// The "MACRO-NOT-FOUND" refusal of such a chained call: its message ends with the reading,
// and it carries the reading as data, by which a body that refuses it tells the MACRO the
// call may have meant.
class ChainedMacroNotFound : public UserException {
 public:
  ChainedMacroNotFound(std::string message, Value location, const Value& extensions,
                       ChainedOuterMacro chained)
      : UserException("MACRO-NOT-FOUND", std::move(message), std::move(location), extensions),
        chained_(std::move(chained)) {}
  const ChainedOuterMacro& chained() const { return chained_; }

 private:
  ChainedOuterMacro chained_;
};

// The "MACRO-NOT-FOUND" refusal nested (at any depth) inside `error`, if any, with the text
// of the nested query it is located in (that of the failure that wraps it directly) and the
// chained call it refused, when it refused one.
struct NestedMacroNotFound {
  UserException cause;
  std::optional<std::string> nested_query;
  std::optional<ChainedOuterMacro> chained;
};
// Refuses the call `call` of `called`, a name no MACRO has, when defining `label`. A call
// written base.NAME(...) on a bare name tells how that text was read (the chained call
// NAME(base, ...)), and carries that reading.
[[noreturn]] void refuse_macro_not_found(const Feature& call, const std::string& called,
                                         const std::string& label, const Value& location,
                                         const Value& extensions) {
  std::string message = macro_not_found_message(called, label);
  const ExprPtr base = call.param("position_0");
  if (call.chaining_operator != shared::ChainingOperatorEnum::DOT || !base ||
      !base->is_identifier())
    throw UserException("MACRO-NOT-FOUND", std::move(message), location, extensions);
  ChainedOuterMacro chained{
      pycompat::upper(base->get_value_str()) + "." + pycompat::upper(called),
      chained_call_reading(base->get_value_str(), called, call.param("position_1") != nullptr)};
  message += chained.reading;
  throw ChainedMacroNotFound(std::move(message), location, extensions, std::move(chained));
}

// The innermost refusal under `error` whose code is `code` (MACRO-NOT-FOUND by default).
std::optional<NestedMacroNotFound> nested_macro_not_found(
    const std::exception& error, std::string_view code = "MACRO-NOT-FOUND") {
  try {
    std::rethrow_if_nested(error);
  } catch (const UserException& cause) {
    if (cause.code() != code) return nested_macro_not_found(cause, code);
    std::optional<std::string> text;
    if (const auto* wrapper = dynamic_cast<const UserException*>(&error);
        wrapper != nullptr && wrapper->extensions().is_dict()) {
      if (const Value* query = wrapper->extensions().as_dict().find(kNestedQueryKey);
          query != nullptr && query->is_str())
        text = std::string(query->as_str());
    }
    std::optional<ChainedOuterMacro> chained;
    if (const auto* refusal = dynamic_cast<const ChainedMacroNotFound*>(&cause))
      chained = refusal->chained();
    return NestedMacroNotFound{cause, std::move(text), std::move(chained)};
  } catch (const std::exception& cause) {
    return nested_macro_not_found(cause, code);
  } catch (...) {
  }
  return std::nullopt;
}

bool is_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The text of the call the refusal's single place points at in `text`, if any.
std::string call_text_at_location(std::string_view text, const Value& location) {
  if (!location.is_list() || location.as_list().size() != 1) return {};
  const Value& place = location.as_list()[0];
  const Value* line = place.is_dict() ? place.as_dict().find("line") : nullptr;
  const Value* column = place.is_dict() ? place.as_dict().find("column") : nullptr;
  if (line == nullptr || column == nullptr || !line->is_int() || !column->is_int()) return {};
  const std::optional<std::size_t> at =
      datamodel::offset_of_place(text, line->as_int(), column->as_int());
  return at ? normalized_call_text(text, *at) : std::string();
}

}  // namespace

std::string normalized_call_text(std::string_view text, std::size_t at) {
  std::size_t i = at;
  std::string out;
  while (i < text.size() && is_word_char(text[i])) {
    const char c = text[i++];
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  if (out.empty()) return {};
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  if (i >= text.size() || text[i] != '(') return {};
  int depth = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      // A text or a quoted name, its quote doubled inside, kept as written.
      const std::size_t start = i;
      for (++i; i < text.size(); ++i) {
        if (text[i] != c) continue;
        if (i + 1 < text.size() && text[i + 1] == c) {
          ++i;
          continue;
        }
        break;
      }
      if (i >= text.size()) return {};
      out.append(text.substr(start, i + 1 - start));
      ++i;
      continue;
    }
    ++i;
    if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return out;
  }
  return {};
}

namespace {

// The innermost refusal of the user nested inside `error`, with the text of the nested query
// it is located in.
std::optional<std::pair<UserException, std::string>> innermost_located_cause(
    const std::exception& error) {
  try {
    std::rethrow_if_nested(error);
  } catch (const UserException& cause) {
    if (auto deeper = innermost_located_cause(cause)) return deeper;
    if (cause.code().starts_with("INTERNAL-")) return std::nullopt;
    const auto* wrapper = dynamic_cast<const UserException*>(&error);
    if (wrapper == nullptr || !wrapper->extensions().is_dict()) return std::nullopt;
    const Value* query = wrapper->extensions().as_dict().find(kNestedQueryKey);
    if (query == nullptr || !query->is_str()) return std::nullopt;
    return std::make_pair(cause, std::string(query->as_str()));
  } catch (const std::exception& cause) {
    return innermost_located_cause(cause);
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<UserException> innermost_user_cause(const std::exception& error) {
  try {
    std::rethrow_if_nested(error);
  } catch (const UserException& cause) {
    if (std::optional<UserException> deeper = innermost_user_cause(cause)) return deeper;
    if (!cause.code().starts_with("INTERNAL-")) return cause;
  } catch (const std::exception& cause) {
    return innermost_user_cause(cause);
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::size_t>> nested_text_and_offset_at_cause(
    const std::exception& error) {
  const auto found = innermost_located_cause(error);
  if (!found) return std::nullopt;
  const Value& location = found->first.location();
  if (!location.is_list() || location.as_list().empty()) return std::nullopt;
  const Value& place = location.as_list()[0];
  const Value* line = place.is_dict() ? place.as_dict().find("line") : nullptr;
  const Value* column = place.is_dict() ? place.as_dict().find("column") : nullptr;
  if (line == nullptr || column == nullptr || !line->is_int() || !column->is_int())
    return std::nullopt;
  // The nested request's places count the lines of its text that hold more than white space
  // (a generated inner query leaves lines empty where it writes nothing).
  std::string text;
  for (std::size_t start = 0; start < found->second.size();) {
    const std::size_t end = std::min(found->second.find('\n', start), found->second.size());
    const std::string_view one = std::string_view(found->second).substr(start, end - start);
    if (one.find_first_not_of(" \t\r\f\v") != std::string_view::npos) {
      if (!text.empty()) text.push_back('\n');
      text.append(one);
    }
    start = end + 1;
  }
  const std::optional<std::size_t> at =
      datamodel::offset_of_place(text, line->as_int(), column->as_int());
  if (!at) return std::nullopt;
  return std::make_pair(std::move(text), *at);
}

std::string nested_text_at_cause(const std::exception& error) {
  const auto found = nested_text_and_offset_at_cause(error);
  if (!found) return {};
  const std::string_view rest = std::string_view(found->first).substr(found->second);
  return std::string(rest.substr(0, std::min<std::size_t>(rest.find('\n'), 64)));
}

std::string nested_call_text_at_cause(const std::exception& error) {
  const std::optional<NestedMacroNotFound> found = nested_macro_not_found(error);
  if (!found || !found->nested_query) return {};
  return call_text_at_location(*found->nested_query, found->cause.location());
}

namespace {

// The quoted name a refusal's message names first ("MACRO 'M' is not ...": M), after `lead`.
std::optional<std::string> first_quoted_after(const std::string& message, std::string_view lead) {
  const std::size_t at = message.find(lead);
  if (at == std::string::npos || message.size() <= at + lead.size()) return std::nullopt;
  const std::size_t open = at + lead.size();
  const char quote = message[open];
  const std::size_t end = message.find(quote, open + 1);
  if ((quote != '\'' && quote != '"') || end == std::string::npos) return std::nullopt;
  return message.substr(open + 1, end - open - 1);
}

// A request MACRO named as a call base.NAME(...) read as the chained call NAME(base, ...):
// its name and the words the refusal of NAME added to tell how the text was read.
// The MACRO of the request (`outer`, outside the body) that the refused chained call of
// `found` may have meant, base.NAME. None when the call was not written so or the request
// defines no MACRO by that name (a stored one is read through the statement's namespaces
// instead).
std::optional<ChainedOuterMacro> chained_outer_macro(const NestedMacroNotFound& found,
                                                     const LocalFeatures& outer) {
  if (!found.chained) return std::nullopt;
  const std::string& dotted = found.chained->name;
  const dm::Feature* macro = outer.get(dotted);
  if (macro == nullptr || macro->function != kMacro || dotted.starts_with("LU."))
    return std::nullopt;
  return found.chained;
}

// A stored MACRO (or, with `udf`, a stored MACRO or UDF) by its absolute name, with the
// definition it was found as.
struct StoredMacro {
  std::string absolute;
  dm::FeaturePtr macro;
};

// The stored MACRO (or, with `udf`, the stored MACRO or UDF) the enclosing statement's
// namespaces give `called`, read as a reference of that statement would be; none when they name
// none (or refuse the name).
std::optional<StoredMacro> enclosing_stored_macro(const std::string& called,
                                                  const LocalFeatures& outer, bool udf = false) {
  const NamespaceContext* context = enclosing_statement_namespaces();
  std::optional<std::string> absolute;
  if (context != nullptr) {
    try {
      absolute = RegistryReferences(*context)(called);
    } catch (const UserException&) {
      return std::nullopt;
    }
  } else if (called.starts_with("LU.")) {
    absolute = called;
  }
  if (!absolute || !shared::is_valid_name(*absolute)) return std::nullopt;
  dm::FeaturePtr found = outer.get_ptr(*absolute);
  if (!found) {
    if (const auto store = shared::get_registry_store()) found = store->get_feature(*absolute);
  }
  if (!found || (found->function != kMacro && !(udf && found->function == kUdfFunction)))
    return std::nullopt;
  return StoredMacro{std::move(*absolute), std::move(found)};
}

// What a RECURSE body does instead of calling the stored MACRO: define one of the same
// formula over inputs of its own, its names the stored ones' last parts.
std::string recurse_stored_macro_note(const StoredMacro& stored, const LocalFeatures& outer) {
  const std::string& absolute = stored.absolute;
  const dm::Feature& macro = *stored.macro;
  const auto last = [](const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
  };
  std::string inputs;
  std::string using_list;
  std::string base = "F";
  std::string base_name;
  if (const ExprPtr read = macro.param("base"); read && read->is_identifier()) {
    base_name = read->get_value_identifier();
    base = last(base_name);
  }
  if (const ExprPtr listed = macro.param("inputs")) {
    for (const std::string& input : inner_value_texts(listed, outer)) {
      inputs += last(input) + " := INPUT(...), ";
      using_list += (using_list.empty() ? "" : ", ") + last(input);
    }
  }
  const std::string own = last(absolute);
  return " A RECURSE() body reads only its own definitions, PREV and the request's constants, "
         "and " +
         quoted_name(absolute) +
         " is a stored MACRO, which it cannot read: define a MACRO of the same formula in the "
         "body, over inputs of its own (WITH " +
         inputs + base + " := <the formula of " + (base_name.empty() ? "its base" : base_name) +
         ">, " + own + " := MACRO(" + base + " USING " + using_list + ") SELECT " + own +
         "(...) ...).";
}

// What a TRANSFORM body writes for a name that the statement's namespaces would give it.
std::string transform_full_name_note(const std::string& written, const std::string& full) {
  return " A TRANSFORM() body is compiled from its own text, which the statement's USE does not "
         "reach, so " +
         quoted_name(written) + " is not " + full + " there: write the full name in the body (" +
         full + "(...)).";
}

}  // namespace

std::string outer_macro_note(const std::exception& error, std::string_view function,
                             const LocalFeatures& outer) {
  const bool transform = function.starts_with("TRANSFORM");
  if (!transform && function != "RECURSE") return {};
  // An alias of the statement's USE, which the body does not declare: the call "_a.m"(...),
  // or _a.m(...), whose receiver _a is then refused as a name.
  const NamespaceContext* context = enclosing_statement_namespaces();
  for (const auto& [code, lead] :
       {std::pair<std::string_view, std::string_view>{"ALIAS-NOT-FOUND", "Namespace alias "},
        {"FEATURE-NAME-UNDERSCORE", "; got "}}) {
    const std::optional<NestedMacroNotFound> refused = nested_macro_not_found(error, code);
    if (!refused || context == nullptr) continue;
    const std::optional<std::string> alias = first_quoted_after(refused->cause.message(), lead);
    if (!alias) return {};
    const std::map<std::string, std::string> aliases = context->get_alias_mapping();
    const auto declared = aliases.find(*alias);
    if (declared == aliases.end()) return {};
    // A RECURSE body reads no stored MACRO, by any name: one that the alias names is told
    // what a body does instead.
    if (!transform) {
      const std::string at = nested_text_at_cause(error);
      const std::size_t begin = at.starts_with('"') ? 1 : 0;
      const std::string called = at.substr(begin, at.find_first_of("\"(", begin) - begin);
      if (called.size() > alias->size() + 1 && called.starts_with(*alias + ".")) {
        if (const std::optional<StoredMacro> stored = enclosing_stored_macro(called, outer))
          return recurse_stored_macro_note(*stored, outer);
      }
    }
    // A TRANSFORM of the request reads the aliases of its statement: one refused here is
    // stored, and read without that statement.
    const std::string reads =
        transform ? "A stored TRANSFORM() body is read without the statement that wrote it, "
                    "whose USE and FROM do not reach it"
                  : "A RECURSE() body is compiled from its own text, which the statement's USE "
                    "does not reach";
    return " " + reads + ": write the namespace " + declared->second + " in place of its alias " +
           quoted_name(*alias) + " there.";
  }
  const std::optional<NestedMacroNotFound> found = nested_macro_not_found(error);
  if (!found) return {};
  // The called name as the refusal quotes it: MACRO 'M' is not defined ...
  const std::optional<std::string> quoted = first_quoted_after(found->cause.message(), "MACRO ");
  if (!quoted || !found->cause.message().starts_with("MACRO ")) return {};
  const std::string& called = *quoted;
  const dm::Feature* macro = outer.get(called);
  // A call base.NAME(...) of a MACRO of the request named so is told as that MACRO's call.
  const std::optional<ChainedOuterMacro> chained = chained_outer_macro(*found, outer);
  if (chained || (macro != nullptr && macro->function == kMacro && !called.starts_with("LU."))) {
    const std::string& name = chained ? chained->name : called;
    const std::string reads = transform ? "A TRANSFORM() body reads only its own definitions, the "
                                          "fields of its rows and the features it imports"
                                        : "A RECURSE() body reads only its own definitions, PREV "
                                          "and the request's constants";
    return " " + reads + ", and " + quoted_name(name) +
           " is a MACRO of the request outside it: define the MACRO in the body (WITH " + name +
           " := MACRO(... USING ...) SELECT ...).";
  }
  // A TRANSFORM body calls a stored UDF by its full name as it calls a stored MACRO.
  const std::optional<StoredMacro> stored = enclosing_stored_macro(called, outer, transform);
  if (!stored) return {};
  if (!transform) return recurse_stored_macro_note(*stored, outer);
  if (stored->absolute == called) return {};
  return transform_full_name_note(called, stored->absolute);
}

std::string superseded_chained_reading(const std::exception& error, std::string_view function,
                                       const LocalFeatures& outer) {
  if (!function.starts_with("TRANSFORM") && function != "RECURSE") return {};
  const std::optional<NestedMacroNotFound> found = nested_macro_not_found(error);
  if (!found) return {};
  const std::optional<ChainedOuterMacro> chained = chained_outer_macro(*found, outer);
  return chained ? chained->reading : std::string();
}

std::string macro_not_found_message(const std::string& called, const std::string& label) {
  return "MACRO " + quoted_name(called) + " is not defined when defining " + label + ".";
}

bool names_macro_or_udf(const std::string& name, const LocalFeatures& local_features,
                        bool exactly) {
  if (!shared::is_valid_name(name)) return false;
  dm::FeaturePtr found;
  if (!exactly) {
    found = find_feature(name, local_features);
  } else if (found = local_features.get_ptr(name); !found) {
    if (const auto store = shared::get_registry_store()) found = store->get_feature(name);
  }
  return found && is_callable_feature(*found);
}

namespace {

// Hands `visit` every call feature of `feature` and of the formulas it holds, at any depth.
template <typename Visit>
void visit_calls(const dm::FeaturePtr& feature, const Visit& visit) {
  if (!feature) return;
  if (feature->function == kCall) visit(*feature);
  for (const auto& [unnamed, held] : feature->unnamed_dependencies) visit_calls(held, visit);
}

// The absolute name `references` gives `called`, when that names a MACRO or a UDF of the set
// or the registry (`exactly`: by that name alone, as names_macro_or_udf tells).
std::optional<std::string> macro_through(const RegistryReferences& references,
                                         const std::string& called,
                                         const LocalFeatures& local_features,
                                         bool exactly = false) {
  // A name through an alias the statement does not declare names none: the call is refused
  // later, at its place.
  std::optional<std::string> absolute;
  try {
    absolute = references(called);
  } catch (const UserException&) {
    return std::nullopt;
  }
  if (!absolute || !names_macro_or_udf(*absolute, local_features, exactly)) return std::nullopt;
  return absolute;
}

}  // namespace

std::optional<std::string> macro_called_under(const RegistryReferences& references,
                                              const std::string& called,
                                              const LocalFeatures& local_features) {
  if (local_features.contains(called)) return std::nullopt;
  std::optional<std::string> absolute = macro_through(references, called, local_features);
  if (!absolute || *absolute == called) return std::nullopt;
  return absolute;
}

std::optional<std::string> macro_reached(const std::string& called,
                                         const LocalFeatures& local_features,
                                         const RegistryReferences* references) {
  std::string upper = pycompat::upper(called);
  if (const dm::Feature* own = local_features.get(upper)) {
    if (!is_callable_feature(*own)) return std::nullopt;
    return upper;
  }
  if (references == nullptr) return std::nullopt;
  return macro_through(*references, called, local_features);
}

std::optional<std::string> dotted_call_name(const std::string& base, const std::string& called,
                                            const LocalFeatures& local_features,
                                            const RegistryReferences* references) {
  const std::string upper_called = pycompat::upper(called);
  // A function of the catalogue is called on the base, whatever has the whole name.
  if (translator::_is_function_registered_or_alias(upper_called)) return std::nullopt;
  const std::string upper_base = pycompat::upper(base);
  const std::string whole = upper_base + "." + upper_called;
  // An alias names a namespace and never a feature: the call is the one of the whole name, as
  // the quoted "_n.f"(...) is, refused as that is where nothing has the name.
  if (names_alias(upper_base)) {
    if (references != nullptr) {
      if (std::optional<std::string> absolute =
              macro_through(*references, whole, local_features, true))
        return absolute;
    }
    return whole;
  }
  std::optional<std::string> dotted;
  if (names_macro_or_udf(whole, local_features, true)) {
    dotted = whole;
  } else if (references != nullptr) {
    dotted = macro_through(*references, whole, local_features, true);
  }
  if (!dotted) return std::nullopt;
  // A base that names no feature has no chained call: the whole name is the only reading.
  bool base_is_feature = model::is_feature(upper_base, local_features);
  if (!base_is_feature && references != nullptr) {
    try {
      const std::optional<std::string> read = (*references)(upper_base);
      base_is_feature = read && model::is_feature(*read, local_features);
    } catch (const UserException&) {
    }
  }
  if (!base_is_feature) return dotted;
  const std::optional<std::string> method = macro_reached(called, local_features, references);
  if (method && *method != *dotted) return std::nullopt;
  return dotted;
}

void qualify_macro_calls(LocalFeatures& local_features, const NamespaceContext& context) {
  if (context.ns_use.empty() && context.ns_from.empty() &&
      (!context.ns_create_in || context.ns_create_in->empty()))
    return;
  const RegistryReferences references(context);
  for (const auto& [name, feature] : local_features.iter_all()) {
    visit_calls(feature, [&](Feature& call) {
      const ExprPtr function = call.param("function");
      if (!function || !function->is_identifier()) return;
      if (std::optional<std::string> absolute =
              macro_called_under(references, function->get_value_identifier(), local_features))
        call.params.set("function", dm::Expression::Identifier(*absolute));
    });
  }
}

void qualify_dotted_macro_calls(LocalFeatures& local_features, const NamespaceContext* context) {
  std::optional<RegistryReferences> references;
  if (context) references.emplace(*context);
  const RegistryReferences* through = references ? &*references : nullptr;
  for (const auto& [name, feature] : local_features.iter_all()) {
    visit_calls(feature, [&](Feature& call) {
      if (call.chaining_operator != shared::ChainingOperatorEnum::DOT) return;
      const ExprPtr function = call.param("function");
      const ExprPtr base = call.param("position_0");
      if (!function || !function->is_identifier() || !base || !base->is_identifier()) return;
      const std::optional<std::string> dotted = dotted_call_name(
          base->get_value_str(), function->get_value_identifier(), local_features, through);
      if (!dotted) return;
      dm::Params params;
      params.set("function", dm::Expression::Identifier(*dotted));
      const std::string prefix(kPositionPrefix);
      for (std::size_t i = 1; const ExprPtr argument = call.param(prefix + std::to_string(i)); ++i)
        params.set(prefix + std::to_string(i - 1), argument);
      call.params = std::move(params);
      call.dependencies.reset();
      call.dependencies_full.reset();
      call.stylistic_form = shared::StylisticFormEnum::FUNCTION;
      call.chaining_operator.reset();
      // The places of the arguments follow them: the base's goes.
      if (call.meta.is_dict()) {
        if (const Value* places = call.meta.as_dict().find("param_positions");
            places != nullptr && places->is_list() && !places->as_list().empty()) {
          Value kept = Value::list();
          for (std::size_t i = 1; i < places->as_list().size(); ++i)
            kept.as_list().append(places->as_list()[i]);
          call.meta.mut().as_dict().set(Value("param_positions"), std::move(kept));
        }
      }
    });
  }
}

void rewrite_macros(LocalFeatures& local_features) {
  load_registry_calls(local_features);
  // Calls written inside other formulas are unnamed features; they are expanded too.
  load_unnamed_features_once(local_features, "rewrite_macros");
  if (!holds_function(local_features, {kCall})) return;
  dm::OrderedMap<dm::FeaturePtr> written;
  for (const auto& [name, feature] : local_features.iter_full_closure()) {
    if (feature->function != kCall) continue;
    const std::string called = required_param(*feature, "function")->get_value_str();
    // A name no feature may have, written in double quotes as the called name (""(1),
    // "a b"(1)), names no macro.
    dm::FeaturePtr macro =
        shared::is_valid_name(called) ? find_feature(called, local_features) : nullptr;
    const std::string label = feature_label(name, &local_features);
    const Value location =
        dm::locations_to_value(dm::feature_name_to_location(name, &local_features));
    const Value extensions =
        Value::dict({{"feature_name", Value(name)}, {"feature_label", Value(label)}});
    if (!macro) {
      // A name through an alias the statement does not declare, or another beginning with "_",
      // is refused as such.
      if (!shared::is_valid_name(called)) {
        refuse_unresolved_underscore_name(called, enclosing_statement_namespaces(), location);
        // A MACRO defined under that name ("m x" := MACRO(...)) is refused for its name, as
        // it is where nothing calls it.
        if (local_features.contains(called)) refuse_invalid_defined_name(local_features);
      }
      refuse_macro_not_found(*feature, called, label, location, extensions);
    }
    if (macro->function != kMacro) continue;
    // A stored macro whose base is an expression brings that expression's definition
    // with it: it joins the set before the call is expanded.
    // The set's copy is read after the loads: a dependency named like one already in the set
    // but defined otherwise joins under a name of its own, which that copy reads.
    if (!local_features.contains(called)) {
      local_features.load_features({called});
      local_features.load_unnamed_features("rewrite_macros");
      if (dm::FeaturePtr loaded = local_features.get_ptr(called)) macro = std::move(loaded);
    }
    const std::string base = base_name(called, *macro, local_features);
    // A MACRO made of a call of itself (F := MACRO(F(A) USING A)) would expand into a VARIANT
    // that is its own base: it is refused here, at the call, under the MACRO's name.
    if (base == name) [[unlikely]] {
      const std::optional<std::string> formula = formula_for(name, &local_features);
      throw UserException("FEATURE-SELF-REFERENCE",
                          "A feature cannot reference itself when defining MACRO " +
                              quoted_name(called) + ": the MACRO calls itself" +
                              (formula ? " in " + *formula : std::string()) + ".",
                          location, Value::dict({{"feature_name", Value(called)}}));
    }
    const std::vector<std::string> inputs =
        inner_value_texts(required_param(*macro, "inputs"), local_features);
    const std::size_t expected = inputs.size();
    const std::size_t actual = count_positional(*feature);
    if (expected != actual) {
      const auto expected_arity = static_cast<std::int64_t>(expected);
      Value ext = extensions;
      ext.as_dict().set(Value("hint"), Value(macro_arity_hint(expected_arity)));
      throw UserException("MACRO-ARITY-MISMATCH",
                          macro_arity_message(quoted_name(called), expected_arity, label,
                                              static_cast<std::int64_t>(actual)),
                          location, ext);
    }
    _validate_no_external_or_inline_in_path(base, inputs, local_features, "MACRO '" + called + "'",
                                            name);
    _validate_no_extend_on_formula_in_path(base, inputs, local_features, "MACRO '" + called + "'",
                                           name);
    // An input no feature defines has no type for the argument to take: it is refused as a
    // feature the request does not define, not left for the base's own inputs to be asked for.
    for (const std::string& input : inputs) {
      if (!local_features.contains(input)) (void)model::get_feature(input, local_features);
    }
    // One argument per distinct input, at its first place, the last argument given for it.
    std::vector<std::string> order;
    std::map<std::string, ExprPtr, std::less<>> argument;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (!argument.contains(inputs[i])) order.push_back(inputs[i]);
      argument[inputs[i]] = positional(*feature, i);
    }
    std::vector<ExprPtr> replacements;
    for (const std::string& input : order) replacements.push_back(argument[input]);
    _validate_no_lookup_of_replaced_value(base, order, replacements, local_features,
                                          "MACRO '" + called + "'", name);
    // An unnamed call (GROUP BY M(RT)) is named in errors by what the request wrote, which
    // the expansion into the MACRO's base would leave as that base's formula (RT / 10).
    std::optional<std::string> formula;
    if (is_unnamed_feature_name(name)) [[unlikely]]
      formula = formula_for(name, &local_features);
    written.set(name, std::make_shared<Feature>(make_variant(
                          name, base, inputs, std::move(replacements), &called, formula)));
  }
  if (!written.empty()) local_features.update(written);
}

namespace {

// MACRO and UDF declarations compute no value of their own: once their calls are
// expanded they leave the final features (they stay in the set, where the function
// registry reads the UDFs), unless nothing else is left.
void drop_declarations_from_final_nodes(LocalFeatures& local_features) {
  if (!holds_function(local_features, {kMacro, kUdfFunction})) return;
  std::vector<std::string> kept;
  for (const std::string& name : local_features.final_nodes()) {
    const Feature* f = local_features.get(name);
    if (f != nullptr && is_callable_feature(*f)) continue;
    kept.push_back(name);
  }
  if (!kept.empty() && kept.size() != local_features.final_nodes().size())
    local_features.set_final_nodes(std::move(kept));
}

}  // namespace

void rewrite_udfs(LocalFeatures& local_features) {
  // Calls written inside other formulas are unnamed features; they are expanded too.
  load_unnamed_features_once(local_features, "rewrite_udfs");
  if (holds_function(local_features, {kCall})) {
    dm::OrderedMap<dm::FeaturePtr> written;
    for (const auto& [name, feature] : local_features.iter_full_closure()) {
      if (feature->function != kCall) continue;
      ExprPtr function = feature->param("function");
      if (!function) continue;
      const std::string called = function->get_value_str();
      // A UDF that the registry stores is known to the request's function registry only once
      // a call of it is met: its definition is registered then, before the call is read.
      if (dm::find_function_record(called) == nullptr)
        load_functions_in_local_function_registry({called}, local_features);
      const registry::FunctionConfigPtr config = registry::get_function_config(called);
      dm::Params params;
      const std::vector<std::string> positions =
          config->positions.value_or(std::vector<std::string>{});
      // A call of a UDF that the request defines is counted as it is read; one of a stored UDF
      // is counted here, so that an extra argument is not dropped and a missing one not left
      // unread.
      if (const std::size_t given = count_positional(*feature); given != positions.size()) {
        throw shared::invalid_argument_count(
            called, static_cast<long long>(positions.size()), static_cast<long long>(given),
            dm::locations_to_value(dm::feature_name_to_location(name, &local_features)), name);
      }
      for (std::size_t i = 0; i < positions.size(); ++i)
        params.set(positions[i], positional(*feature, i));
      written.set(name, std::make_shared<Feature>(dm::create_feature_or_raise(
                            {.name = name, .function = called, .params = std::move(params)})));
    }
    if (!written.empty()) local_features.update(written);
  }
  drop_declarations_from_final_nodes(local_features);
}

void rewrite_prepared_statements(LocalFeatures& local_features) {
  if (!holds_function(local_features, {kPrepared})) return;
  std::vector<std::pair<std::string, dm::FeaturePtr>> found;
  for (const auto& [name, feature] : local_features.iter_full_closure()) {
    if (feature->function == kPrepared) found.emplace_back(name, feature);
  }
  if (found.empty()) return;
  if (found.size() > 1) {
    throw ApplicationException("TOO_MANY_PREPARED_STATEMENTS",
                               "There should be only one stored procedure in the DAG");
  }
  const auto& [name, feature] = found.front();
  const std::string rewrite_id = prepared_statement_rewrite_id(name);
  const std::string base = base_name(name, *feature, local_features);
  const std::vector<std::string> inputs =
      inner_value_texts(required_param(*feature, "inputs"), local_features);
  std::vector<ExprPtr> replacements;
  dm::OrderedMap<dm::FeaturePtr> written;
  for (const std::string& input : inputs) {
    const std::string parameter = _generate_new_feature_name(input, rewrite_id);
    replacements.push_back(dm::IdentifierExpr(parameter));
    // A parameter that the road serving the statement does not define reads the input it
    // stands for: selected in a query, the statement is its base over the request's own
    // bindings of its inputs.
    if (local_features.contains(parameter) || written.contains(parameter)) continue;
    dm::Params params;
    params.set("feature", dm::IdentifierExpr(input));
    written.set(parameter,
                std::make_shared<Feature>(dm::create_feature_or_raise(
                    {.name = parameter, .function = "ALIAS", .params = std::move(params)})));
  }
  written.set(name,
              std::make_shared<Feature>(make_variant(name, base, inputs, std::move(replacements))));
  local_features.update(written);
}

Context variant_replacement_map(const Feature& variant, const LocalFeatures& lf) {
  const std::vector<ExprPtr>& origins = required_param(variant, "origin")->get_inner_exprs(&lf);
  const std::vector<ExprPtr>& replacements =
      required_param(variant, "replacement")->get_inner_exprs(&lf);
  Context map;
  for (std::size_t i = 0; i < std::min(origins.size(), replacements.size()); ++i) {
    std::string key = serialize_expr(origins[i], lf);
    map[std::move(key)] = serialize_expr(replacements[i], lf);
  }
  return map;
}

namespace {

// A copy of the feature under another name and, when given, with other parameters.
void write_copy(LocalFeatures& lf, const std::string& name, const Feature& feature,
                std::optional<dm::Params> params, std::set<std::string>& processed) {
  Feature copy = feature.shallow_copy();
  copy.name = name;
  if (params) copy.params = std::move(*params);
  copy.dependencies.reset();
  copy.dependencies_full.reset();
  lf.set(name, std::move(copy));
  processed.insert(name);
}

// The inputs the base of an EXTEND ... ON reads when that base is built as a ROW, or none for
// any other EXTEND: only a ROW base gives outer keys of its own, and types are not inferred
// yet.
std::optional<NameList> row_base_inputs(const Feature& extend, LocalFeatures& lf) {
  if (!model::has_stage_kind(extend.function, "extend")) return std::nullopt;
  const ExprPtr condition = extend.param("on_condition");
  const ExprPtr base = extend.param("base");
  if (!condition || condition->is_empty() || !base || !base->is_identifier()) return std::nullopt;
  const std::string& name = base->get_value_identifier();
  if (model::get_feature_function(name, lf) != "ROW_CONSTRUCTOR") return std::nullopt;
  return get_input_features_from_dependencies(name, lf, false, {"INPUT", "INPUT_TRANSFORM_L"});
}

// Whether `feature` is a definition a CREATE persists, compiled in a request that binds no
// input: a later selection binds its inputs.
bool is_unbound_definition(const Feature& feature,
                           const datamodel::OrderedMap<bool>& nested_flags) {
  if (!nested_flags.empty() || !feature.properties.is_dict()) return false;
  const pycompat::Value* mode =
      feature.properties.as_dict().find(pycompat::Value("mode_temporary"));
  return mode != nullptr && mode->is_str() && mode->as_str() == "PERSISTENT";
}

// The outer keys the ROW base of an EXTEND ... ON gives, when the request binds each of them:
// its inputs not bound NESTED. A key nothing binds gives none, since a copy computed per it
// could not be compiled, unless the copy is a definition being stored, which binds nothing
// and whose selections bind those keys.
NameList row_base_keys(const Feature& extend, LocalFeatures& lf) {
  std::optional<NameList> inputs = row_base_inputs(extend, lf);
  if (!inputs) return {};
  const datamodel::OrderedMap<bool> nested = bound_input_nested_flags(lf);
  const bool definition = is_unbound_definition(extend, nested);
  NameList out;
  for (FeatureName& input : *inputs) {
    const bool* flag = nested.find(input);
    if (flag == nullptr && !definition) return {};
    if (flag == nullptr || !*flag) out.push_back(std::move(input));
  }
  return out;
}

// A copy of an EXTEND ... ON over a ROW whose base the replacements left reading no input at
// all, and whose ON formulas reach no outer key, has the same value on every row of the outer
// keys of the EXTEND it copies (`keys`, which that EXTEND's base read): it is still computed
// per those keys, so that its inner query has a grain to join back on.
void keep_outer_keys_of_constant_row_copy(const std::string& copy_name, const NameList& keys,
                                          LocalFeatures& lf) {
  Feature* copy = lf.get(copy_name);
  if (copy == nullptr) return;
  if (const ExprPtr* stored = copy->params.find("on_outer_keys"); stored && !(*stored)->is_empty())
    return;
  const std::optional<NameList> copied = row_base_inputs(*copy, lf);
  if (!copied || !copied->empty() || !extend_on_outer_keys(copy_name, lf).empty()) return;
  copy->params.set("on_outer_keys", dm::Expression::IdentifierList(keys));
  copy->dependencies.reset();
  copy->dependencies_full.reset();
}

// The node a final VARIANT is redefined as, or none.
// `map` is the context the walk read the final VARIANT under.
std::optional<std::string> final_variant_target(const std::string& final_name,
                                                const Feature& variant, const Context& map,
                                                const VariantDag& dag, const LocalFeatures& lf) {
  const std::string base = required_param(variant, "base")->get_value_str();
  const std::string candidate_a = create_unique_node_name(final_name, map);
  const std::string candidate_b = create_unique_node_name(base, map);
  if (lf.contains(candidate_a)) return candidate_a;
  if (lf.contains(candidate_b)) return candidate_b;
  for (const auto& [name, node] : dag) {
    const auto& eq = node.equivalent_nodes;
    if (std::find(eq.begin(), eq.end(), candidate_a) != eq.end() ||
        std::find(eq.begin(), eq.end(), candidate_b) != eq.end())
      return name;
  }
  for (const auto& [name, node] : dag) {
    if (node.original_name == base && node.replacements.value_or(Context{}) == map) return name;
  }
  return std::nullopt;
}

// The feature that the walk's node `node` was written as: itself, or the node it was merged
// into.
std::optional<std::string> redirected_node(const std::string& node, const VariantDag& dag,
                                           const LocalFeatures& lf) {
  if (lf.contains(node)) return node;
  for (const auto& [name, record] : dag) {
    const auto& eq = record.equivalent_nodes;
    if (std::find(eq.begin(), eq.end(), node) != eq.end()) return name;
  }
  return std::nullopt;
}

}  // namespace

// A VARIANT whose base is one of its origins (the body of MACRO(F USING F), called as M(K))
// stands for that origin's replacement: the base computed again with itself replaced is the
// replacement. It becomes an alias of the replacement, or its value when that is no feature.
void resolve_variants_of_their_origin(LocalFeatures& local_features) {
  std::vector<std::pair<std::string, ExprPtr>> resolved;
  for (const auto& [name, feature] : local_features.iter_full_closure()) {
    if (feature->function != kVariant) continue;
    const std::string base = base_name(name, *feature, local_features);
    const std::vector<std::string> origins =
        inner_value_texts(required_param(*feature, "origin"), local_features);
    const std::vector<ExprPtr>& replacements =
        required_param(*feature, "replacement")->get_inner_exprs(&local_features);
    for (std::size_t i = 0; i < origins.size() && i < replacements.size(); ++i) {
      if (origins[i] != base) continue;
      resolved.emplace_back(name, replacements[i]);
      break;
    }
  }
  // Each is stored as a new feature: the listings and dependency walks kept for the set are
  // keyed on which feature each name holds, and an edit in place would leave them reading the
  // VARIANT, so that a VARIANT over one of these kept its base unexpanded.
  for (const auto& [name, replacement] : resolved) {
    Feature feature = local_features.at(name).shallow_copy();
    dm::Params params;
    if (replacement->is_identifier()) {
      params.set("feature", replacement);
      feature.function = "ALIAS";
    } else {
      params.set("value", replacement);
      feature.function = "VALUE";
    }
    feature.params = std::move(params);
    feature.dependencies.reset();
    feature.dependencies_full.reset();
    local_features.set(name, std::move(feature));
  }
}

void rewrite_variants(LocalFeatures& local_features) {
  load_registry_variants(local_features);
  // Calls written inside other formulas are unnamed features; they are expanded too.
  load_unnamed_features_once(local_features, "rewrite_variants");
  if (!holds_function(local_features, {kVariant})) return;
  resolve_variants_of_their_origin(local_features);
  if (!holds_function(local_features, {kVariant})) return;
  const datamodel::ClosureListing closure = local_features.iter_full_closure();
  bool any = false;
  // The VARIANTs a TRANSFORM or RECURSE imports, and the imports that read one: the inner
  // query copies them by name, and no node reads them, so they are expanded as the final
  // features are.
  std::vector<std::string> imported_variants;
  std::vector<dm::FeaturePtr> stored_imports;
  for (const auto& [name, feature] : closure) {
    if (feature->function.starts_with("TRANSFORM") || feature->function == "RECURSE") {
      for (const std::string& import : imported_features(*feature, local_features)) {
        // A stored import (one that reads a stored call) is read under its stored name.
        dm::FeaturePtr imported = local_features.get_ptr(import);
        if (imported == nullptr && shared::is_valid_name(import))
          imported = find_feature(import, local_features);
        if (imported == nullptr || imported->function == kMacro) continue;
        const std::string& held = local_features.contains(import) ? import : imported->name;
        bool reads_variant = imported->function == kVariant;
        for (const std::string& read :
             reads_variant ? std::set<std::string>{} : upstream_set(held, local_features)) {
          const Feature* f = local_features.get(read);
          if (f != nullptr && f->function == kVariant) reads_variant = true;
        }
        if (!reads_variant) continue;
        if (!local_features.contains(held)) stored_imports.push_back(imported);
        imported_variants.push_back(held);
      }
    }
    if (feature->function != kVariant) continue;
    any = true;
    const std::string base = required_param(*feature, "base")->get_value_str();
    const std::vector<std::string> origins =
        inner_value_texts(required_param(*feature, "origin"), local_features);
    _validate_no_external_or_inline_in_path(base, origins, local_features,
                                            "VARIANT on '" + base + "'", name);
    _validate_no_extend_on_formula_in_path(base, origins, local_features,
                                           "VARIANT on '" + base + "'", name);
    const std::vector<ExprPtr>& replacements =
        required_param(*feature, "replacement")->get_inner_exprs(&local_features);
    _validate_no_transform_key_replaced_by_value(base, origins, replacements, local_features,
                                                 "VARIANT on '" + base + "'", name);
    _validate_no_lookup_of_replaced_value(base, origins, replacements, local_features,
                                          "VARIANT on '" + base + "'", name);
  }
  if (!any) return;
  // The stored imports join the set, which the expansion writes.
  for (const dm::FeaturePtr& stored : stored_imports)
    if (!local_features.contains(stored->name)) local_features.set(stored->name, *stored);
  // The context each final feature was read under: for a VARIANT its own pairs and those of
  // the VARIANTs its base is, each read in the context above it.
  std::map<std::string, Context, std::less<>> final_contexts;
  std::map<std::string, std::string, std::less<>> final_redirects;
  const VariantDag dag =
      dag_with_variants(local_features, &final_contexts, imported_variants, &final_redirects);
  if (shared::current_context().debug_mode) {
    shared::add_output_data("rewrite_variants", Value(shape_decluttered_info(dag)),
                            shared::DebugStage::REWRITES, shared::DebugLevel::DEBUG);
  }
  // One feature per node that differs from the feature it stands for, in node-name order.
  std::set<std::string> processed;
  // The copies of EXTEND ... ON features over a ROW, with the outer keys their bases read.
  std::vector<std::pair<std::string, NameList>> row_keys_of_copies;
  std::vector<std::string> node_names;
  for (const auto& [name, node] : dag) node_names.push_back(name);
  std::sort(node_names.begin(), node_names.end());
  // Every node is written from the feature it stands for as the request defined it, read
  // before any node is written: a node written earlier may hold that feature's name (a copy
  // takes the name of the feature it copies, a formula is rewritten to read the copies), and
  // the node's parameters were compared with those of the feature as defined. A node of a
  // VARIANT reads like the first base of its chain that is no VARIANT: its function and
  // parameters are that base's (the variant DAG refuses a chain that comes back).
  std::map<std::string, std::pair<dm::FeaturePtr, bool>, std::less<>> originals;
  // The outer keys the ROW base of each EXTEND ... ON gives, read before any node is written:
  // a node rewritten in place (a base no other feature reads as it was) would otherwise be
  // read as the copy, whose replaced inputs are gone.
  std::map<std::string, NameList, std::less<>> row_keys_of_originals;
  for (const std::string& name : node_names) {
    if (name.starts_with("#") || is_serialized_array(name)) continue;
    const std::string& original = dag.find(name)->original_name;
    if (originals.contains(original)) continue;
    dm::FeaturePtr feature = local_features.get_ptr(original);
    if (feature == nullptr)
      feature = std::make_shared<Feature>(registry::get_feature(original, local_features));
    const bool variant = feature->function == kVariant;
    if (variant) {
      Feature base = *feature;
      while (base.function == kVariant) {
        base = registry::get_feature(required_param(base, "base")->get_value_str(), local_features);
      }
      // The node is the VARIANT as written: it keeps the VARIANT's properties (a CREATE
      // persists it, not the stored base it varies), not those of its base.
      base.properties = feature->properties;
      // An unnamed MACRO call keeps the formula it was written as.
      if (feature->meta.is_dict()) {
        if (const Value* formula = feature->meta.as_dict().find(kWrittenFormulaKey)) {
          // The base's own metadata is shared with the base: the node's is a copy of it.
          Value meta = base.meta.is_dict() ? base.meta.get().deep_copy() : Value::dict();
          meta.as_dict().set(Value(kWrittenFormulaKey), *formula);
          base.meta = dm::SharedDictField(std::move(meta));
        }
      }
      feature = std::make_shared<Feature>(std::move(base));
    }
    if (NameList keys = row_base_keys(*feature, local_features); !keys.empty())
      row_keys_of_originals.emplace(original, std::move(keys));
    originals.emplace(original, std::pair{std::move(feature), variant});
  }
  for (const std::string& name : node_names) {
    if (name.starts_with("#") || is_serialized_array(name)) continue;
    const VariantNode& node = *dag.find(name);
    const auto& [held, variant] = originals.find(node.original_name)->second;
    const Feature* feature = held.get();
    const auto row_keys = row_keys_of_originals.find(node.original_name);
    if (variant) {
      write_copy(local_features, name, *feature, std::nullopt, processed);
      if (row_keys != row_keys_of_originals.end())
        row_keys_of_copies.emplace_back(name, row_keys->second);
    }
    if (node.original_name == name && node.original_parameters == node.transformed_parameters)
      continue;
    dm::Params params = feature->params;
    const std::vector<std::string> positions =
        registry::get_function_positions(feature->function).value_or(std::vector<std::string>{});
    const std::size_t n =
        std::min(node.original_parameters.size(), node.transformed_parameters.size());
    for (std::size_t i = 0; i < n && i < positions.size(); ++i) {
      if (node.original_parameters[i] == node.transformed_parameters[i]) continue;
      ExprPtr rewritten = deserialize_expr(node.transformed_parameters[i], local_features);
      // An array read back from its text has no element type: it keeps the type it had, or
      // none, so that inference types it from its elements.
      const ExprPtr* before = params.find(positions[i]);
      if (rewritten->is_array() && before != nullptr && *before && (*before)->is_array())
        rewritten = dm::ArrayExpr(rewritten->get_inner_exprs(&local_features),
                                  (*before)->has_type() ? (*before)->get_type(nullptr) : nullptr);
      params.set(positions[i], std::move(rewritten));
    }
    if (!variant && row_keys != row_keys_of_originals.end())
      row_keys_of_copies.emplace_back(name, row_keys->second);
    Feature source = *feature;
    // An alias of a replaced feature whose replacement is a value, not a feature, is that
    // value, as an alias written of a literal is.
    if (source.function == "ALIAS") {
      const ExprPtr* target = params.find("feature");
      if (target != nullptr && *target != nullptr && !(*target)->is_identifier()) {
        const ExprPtr value = *target;
        params = dm::Params();
        params.set("value", value);
        source.function = "VALUE";
      }
    }
    // A value put in place of a feature that the copy's stage reads by name (a lookup's VIA
    // key, an EXTEND's added feature) is read from a feature holding that value, as a named
    // constant is: the stages read these as columns or features, and a literal is neither.
    const auto held_value = [&](const ExprPtr& literal, std::string_view role) {
      const std::string key = "UNNAMED_" + shared::alphanum_hash(name + "\n" + std::string(role));
      dm::Params value;
      value.set("value", literal);
      local_features.set(key, dm::create_feature_or_raise(
                                  {.name = key, .function = "VALUE", .params = std::move(value)}));
      return dm::IdentifierExpr(key, feature_scalar());
    };
    if (source.function == "RELATED") {
      const ExprPtr* via = params.find("base");
      if (via != nullptr && *via != nullptr && (*via)->is_literal())
        params.set("base", held_value(*via, "related_via_value"));
    } else if (model::has_stage_kind(source.function, "extend")) {
      const ExprPtr* added = params.find("features");
      if (added != nullptr && *added != nullptr && (*added)->is_array()) {
        const std::vector<ExprPtr>& elements = (*added)->get_inner_exprs(&local_features);
        if (std::any_of(elements.begin(), elements.end(),
                        [](const ExprPtr& e) { return e && e->is_literal(); })) {
          std::vector<ExprPtr> held;
          held.reserve(elements.size());
          for (std::size_t i = 0; i < elements.size(); ++i) {
            held.push_back(elements[i] && elements[i]->is_literal()
                               ? held_value(elements[i], "extend_value_" + std::to_string(i))
                               : elements[i]);
          }
          params.set("features",
                     dm::ArrayExpr(std::move(held),
                                   (*added)->has_type() ? (*added)->get_type(nullptr) : nullptr));
        }
      }
    }
    write_copy(local_features, name, source, std::move(params), processed);
  }
  // Every final or imported VARIANT becomes a copy of its expanded node.
  std::vector<std::string> expanded_variants = local_features.final_nodes();
  expanded_variants.insert(expanded_variants.end(), imported_variants.begin(),
                           imported_variants.end());
  for (const std::string& name : expanded_variants) {
    const Feature* feature = local_features.get(name);
    if (feature == nullptr || feature->function != kVariant) continue;
    auto context = final_contexts.find(name);
    if (context == final_contexts.end()) continue;
    // A final VARIANT whose chain reads a base it replaces is that base's replacement: a
    // value, or the node the replacement was read as.
    if (auto redirect = final_redirects.find(name); redirect != final_redirects.end()) {
      const std::string& node = redirect->second;
      std::optional<std::string> alias;
      if (!node.starts_with("#")) alias = redirected_node(node, dag, local_features);
      if (!alias && !node.starts_with("#")) continue;
      Feature resolved = feature->shallow_copy();
      dm::Params params;
      if (alias) {
        params.set("feature", dm::IdentifierExpr(*alias));
        resolved.function = "ALIAS";
      } else {
        params.set("value", deserialize_expr(node, local_features));
        resolved.function = "VALUE";
      }
      write_copy(local_features, name, resolved, std::move(params), processed);
      continue;
    }
    const std::optional<std::string> target =
        final_variant_target(name, *feature, context->second, dag, local_features);
    if (!target || !local_features.contains(*target)) continue;
    const Feature expanded = *local_features.get(*target);
    write_copy(local_features, name, expanded, std::nullopt, processed);
    for (std::size_t i = 0, n = row_keys_of_copies.size(); i < n; ++i) {
      if (row_keys_of_copies[i].first == *target)
        row_keys_of_copies.emplace_back(name, row_keys_of_copies[i].second);
    }
  }
  // Every copy is written: the inputs of the copied bases can be read.
  for (const auto& [copy, keys] : row_keys_of_copies)
    keep_outer_keys_of_constant_row_copy(copy, keys, local_features);
  // Everything written and everything downstream of it is typed again.
  if (!processed.empty()) {
    for (const std::string& name :
         get_downstream_features(NameList(processed.begin(), processed.end()), local_features)) {
      if (Feature* f = local_features.get(name)) f->feature_type = dm::make_unknown();
    }
  }
  // The layering of the expanded set: a cycle the expansion made surfaces here. Its minimum
  // layers find one as the full plan does; the plan and the recursive dependencies, which
  // nothing reads here, cost the square of a chain's length while every link of the chain is
  // still a final node.
  (void)compute_features_per_layer(local_features.final_nodes(), local_features, {}, {}, nullptr,
                                   true, LayeringDetail::MIN_LAYERS);
}

}  // namespace lumora::translator::rewrites
