// The direct dependency rules: one rule per defining function (or group of functions),
// looked up in a table by name, and the generic rule for every other function. Every
// rule's list goes through the finishing step of `compute_direct_dependencies`.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "lumora/_engine/shared/text_map.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/dependencies/internal.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/feature_lookup.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/components/translator/translation/namespaces.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/regex.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator {

namespace {

using datamodel::Feature;
using model::get_feature;
using model::get_feature_param;

struct RuleFacts;

// What one rule sees of the call.
struct RuleCall {
  std::string_view feature_name;
  LocalFeatures& local_features;
  FeatureDependencyList& additional_dependencies;
  bool follow_feature_literals;
  const std::string& function;
  // The kept facts of the function; null when they are looked up on every call.
  RuleFacts* facts;
  // The feature of the set the function was read from, or null (a registry feature).
  const Feature* feature;
  // The set's features revision when `feature` was read from it.
  std::uint64_t revision;
  // Where a rule that lists its structural names before the names of followed literals
  // marks the end of the structural ones, when one call with literals followed gives both
  // lists; null otherwise.
  std::size_t* structural_end = nullptr;
};

// A rule appends the feature's direct dependencies to `out`, which is empty when it is
// called: a caller that asks for many features' lists keeps one list's storage for them all.
using Rule = void (*)(const RuleCall&, NameList& out);

// Whether a rule that lists its structural names first stops once they are listed: when
// literals are not followed. The end of the structural names (`listed` of them) is marked
// for a call that gives both lists.
bool stops_before_literals(const RuleCall& c, std::size_t listed) {
  if (c.structural_end != nullptr) *c.structural_end = listed;
  return !c.follow_feature_literals;
}

// The names already put in a dependency list. A feature has few dependencies: a short
// list is searched directly, and only a long one is indexed in a set, made then, so that
// the common case neither allocates nor builds and tears down an empty set.
class DistinctNames {
 public:
  // True when `name` is not among the first `count` names of `list` yet; those are
  // every name inserted so far.
  bool insert(const NameList& list, std::size_t count, const FeatureName& name) {
    if (count < kDirectSearchLimit) {
      for (std::size_t i = 0; i < count; ++i) {
        if (list[i] == name) return false;
      }
      return true;
    }
    if (index_ == nullptr)
      index_ = std::make_unique<std::unordered_set<std::string>>(
          list.begin(), list.begin() + static_cast<std::ptrdiff_t>(count));
    return index_->insert(name).second;
  }
  bool insert(const NameList& list, const FeatureName& name) {
    return insert(list, list.size(), name);
  }

  // Keeps the first occurrence of each name of `list`, in order, in place. Most lists hold
  // one name: a list of fewer than two is distinct as it is.
  void keep_first_occurrences(NameList& list) {
    if (list.size() < 2) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!insert(list, kept, list[i])) continue;
      if (kept != i) list[kept] = std::move(list[i]);
      ++kept;
    }
    list.resize(kept);
  }

 private:
  static constexpr std::size_t kDirectSearchLimit = 16;
  std::unique_ptr<std::unordered_set<std::string>> index_;
};

[[noreturn]] void refuse_self_reference(std::string_view feature_name,
                                        const LocalFeatures& local_features) {
  throw shared::UserException("FEATURE-SELF-REFERENCE",
                              "A feature cannot reference itself when defining " +
                                  feature_label(feature_name, &local_features) + ".",
                              model::feature_location(feature_name, local_features));
}

// The generic rule's list finished: constants left out, each name once (first place
// kept), then the names listed for the feature as added dependencies.
void finish_generic_list(NameList& list, const LocalFeatures& local_features,
                         const NameList* listed) {
  const pycompat::Dict& constants = local_features.get_const_values().as_dict();
  if (!constants.empty()) {
    std::erase_if(
        list, [&](const FeatureName& d) { return constants.find(std::string_view(d)) != nullptr; });
  }
  DistinctNames seen;
  seen.keep_first_occurrences(list);
  if (listed != nullptr) {
    for (const FeatureName& d : *listed) {
      if (seen.insert(list, d)) list.push_back(d);
    }
  }
}

// The feature the name gives in the set, when it is still the one the rule was chosen for:
// the set has stored no other feature under any name since it was read (a rule may load
// features into the set). Null otherwise: the feature is then looked up by its name.
const Feature* feature_still_held(const RuleCall& c) {
  return c.feature != nullptr && c.local_features.features_revision() == c.revision ? c.feature
                                                                                    : nullptr;
}

// A parameter the feature the name gives lacks: refused by the lookup by name, which raises
// "PARAM-NOT-FOUND" for the feature it has just been found without the parameter.
[[noreturn]] void refuse_missing_param(const RuleCall& c, std::string_view name) {
  (void)get_feature_param(c.feature_name, name, c.local_features);
  std::abort();  // not reached: the lookup above raises
}

// The parameter, read in place (no copy of its pointer is made): in the held feature, else in
// the feature the name gives (the set's or the registry's), which each rule reads before the set
// next changes.
const ExprPtr& param(const RuleCall& c, std::string_view name) {
  if (const Feature* f = feature_still_held(c)) {
    if (const ExprPtr* p = f->params.find(name)) return *p;
  }
  if (const ExprPtr* p = get_feature(c.feature_name, c.local_features).params.find(name)) return *p;
  refuse_missing_param(c, name);
}

// The optional parameter, or null.
const ExprPtr* optional_param(const RuleCall& c, std::string_view name) {
  if (const Feature* f = feature_still_held(c)) return f->params.find(name);
  return get_feature(c.feature_name, c.local_features).params.find(name);
}

// Literals of the feature type name the feature they hold.
bool is_feature_typed_literal(const ExprPtr& e, const LocalFeatures& local_features) {
  if (!e->is_literal()) return false;
  const datamodel::TypePtr t = e->get_type(&local_features);
  return t != nullptr && t->is_feature();
}

void append_identifier_elements(NameList& out, const ExprPtr& e, const LocalFeatures& lf) {
  for (const ExprPtr& element : e->get_inner_exprs(&lf)) {
    if (element->is_identifier()) out.push_back(element->get_value_identifier());
  }
}

void append_identifier_and_feature_elements(NameList& out, const ExprPtr& e,
                                            const LocalFeatures& lf) {
  for (const ExprPtr& element : e->get_inner_exprs(&lf)) {
    if (element->is_identifier()) {
      out.push_back(element->get_value_identifier());
    } else if (is_feature_typed_literal(element, lf)) {
      if (auto name = element->get_value_feature_name()) out.push_back(*name);
    }
  }
}

void no_edge(const RuleCall&, NameList&) {}

void value_rule(const RuleCall& c, NameList& out) {
  const ExprPtr& value = param(c, "value");
  if (value->is_identifier()) out.push_back(value->get_value_identifier());
}

void graph_test_rule(const RuleCall&, NameList& out) {
  out.emplace_back("NAME");
  out.emplace_back("DEPENDENCIES");
}

void transform_rule(const RuleCall& c, NameList& out) {
  // A base written as a literal (NULL.TRANSFORM(...)) names no feature: the type rule
  // refuses it as no array of rows.
  if (const ExprPtr& from = param(c, "from"); from->is_identifier())
    out.push_back(from->get_value_identifier());
  const Feature& f = get_feature(c.feature_name, c.local_features);
  if (const ExprPtr* by = f.params.find("by")) {
    if ((*by)->is_not_empty() && (*by)->is_identifier()) {
      out.push_back((*by)->get_value_identifier());
    } else if ((*by)->is_not_empty() && is_feature_typed_literal(*by, c.local_features)) {
      if (auto name = (*by)->get_value_feature_name()) out.push_back(*name);
    }
  }
  if (const ExprPtr* keys = f.params.find("feature_keys"); keys && (*keys)->is_not_empty()) {
    append_identifier_and_feature_elements(out, *keys, c.local_features);
  }
}

void recurse_rule(const RuleCall& c, NameList& out) {
  // A seed written as a literal (NULL.RECURSE(...)) names no feature: the type rule refuses
  // it as no row.
  const ExprPtr& from = param(c, "from");
  if (from->is_identifier()) out.push_back(from->get_value_identifier());
  if (stops_before_literals(c, out.size())) return;
  const Feature& f = get_feature(c.feature_name, c.local_features);
  for (std::string_view list : {"bind_features", "follow_features"}) {
    if (const ExprPtr* e = f.params.find(list); e && (*e)->is_not_empty()) {
      append_identifier_elements(out, *e, c.local_features);
    }
  }
  const ExprPtr& raw_query = param(c, "raw_query");
  if (raw_query->is_not_empty()) {
    const std::string text = undouble_single_quotes(raw_query->get_value_str());
    const std::vector<std::string> refs = recurse_step_refs_from_raw_query(text);
    if (!refs.empty()) {
      const StepFieldResolver step_field(c.feature_name, c.local_features);
      for (const std::string& ref : refs)
        if (std::optional<FeatureName> name = step_field(ref)) out.push_back(std::move(*name));
    }
  }
}

// A value written in place of the base ('a'.EXTEND(...)) is no row to extend: refused as a
// base feature of another type is.
[[noreturn, gnu::cold]] void refuse_extend_literal_base(const RuleCall& c, const ExprPtr& base) {
  const datamodel::TypePtr type = base->get_type(&c.local_features);
  const std::string written =
      type != nullptr ? type->serialize(shared::LanguageEnum::OMREL) : std::string("UNSPECIFIED");
  const bool array = type != nullptr && type->is_array();
  throw shared::UserException(
      array ? "EXTEND-BASE-TYPE-ERROR-ARRAY" : "EXTEND-BASE-TYPE-ERROR",
      "EXTEND() base must be ROW or ARRAY(ROW(...)) when defining " +
          feature_label(c.feature_name, &c.local_features) + "; got " + written +
          (array ? ". Use ZIP() to build an array of rows from parallel arrays." : "."),
      model::feature_location(c.feature_name, c.local_features));
}

void extend_rule(const RuleCall& c, NameList& out) {
  const ExprPtr& base = param(c, "base");
  if (!base->is_identifier()) [[unlikely]]
    refuse_extend_literal_base(c, base);
  out.push_back(base->get_value_identifier());
  for (FeatureName& k : extend_on_outer_keys(c.feature_name, c.local_features)) {
    out.push_back(std::move(k));
  }
  if (stops_before_literals(c, out.size())) return;
  const Feature& f = get_feature(c.feature_name, c.local_features);
  if (const ExprPtr* e = f.params.find("features"); e && (*e)->is_not_empty()) {
    append_identifier_and_feature_elements(out, *e, c.local_features);
  }
  if (const ExprPtr* e = f.params.find("binding_features"); e && (*e)->is_not_empty()) {
    append_identifier_elements(out, *e, c.local_features);
  }
}

void related_rule(const RuleCall& c, NameList& out) {
  if (const ExprPtr& base = param(c, "base"); base->is_identifier()) {
    out.push_back(base->get_value_identifier());
  }
  for (FeatureName& k : related_on_outer_keys(c.feature_name, c.local_features)) {
    out.push_back(std::move(k));
  }
  // The inputs a lookup reads from the outer row are columns of the layer below its stage.
  if (const ExprPtr* inputs = optional_param(c, "outer_inputs"))
    append_identifier_elements(out, *inputs, c.local_features);
  if (stops_before_literals(c, out.size())) return;
  if (const ExprPtr& add = param(c, "add"); add->is_identifier()) {
    out.push_back(add->get_value_identifier());
  }
  if (const ExprPtr& bindings = param(c, "binding_features"); bindings->is_not_empty()) {
    append_identifier_elements(out, bindings, c.local_features);
  }
  if (const ExprPtr& on = param(c, "on"); on->is_identifier()) {
    out.push_back(on->get_value_identifier());
  }
}

void array_merge_join_rule(const RuleCall& c, NameList& out) {
  append_identifier_elements(out, param(c, "expressions"), c.local_features);
  if (const ExprPtr* keys = optional_param(c, "feature_keys"); keys && (*keys)->is_not_empty()) {
    append_identifier_and_feature_elements(out, *keys, c.local_features);
  }
}

// VARIANT, MACRO, PREPARED_STATEMENT: the base and the identifiers of a list parameter,
// only when literals are followed.
void base_and_list_rule(const RuleCall& c, std::string_view list, NameList& out) {
  if (stops_before_literals(c, 0)) return;
  // A value written as the base reads no feature; the rewrite of the construct refuses it.
  if (const ExprPtr& base = param(c, "base"); base->is_identifier())
    out.push_back(base->get_value_identifier());
  append_identifier_elements(out, param(c, list), c.local_features);
}
void variant_rule(const RuleCall& c, NameList& out) { base_and_list_rule(c, "replacement", out); }
void macro_rule(const RuleCall& c, NameList& out) { base_and_list_rule(c, "inputs", out); }

// A base written as a literal (NULL["f"], 1["f"]) reads no feature; type inference refuses
// it, as it refuses a feature that is no row.
void extract_rule(const RuleCall& c, NameList& out) {
  const ExprPtr& base = param(c, "base");
  if (!base->is_identifier()) [[unlikely]]
    return;
  out.push_back(base->get_value_identifier());
}
void extract_from_table_rule(const RuleCall& c, NameList& out) {
  out.push_back(param(c, "table")->get_value_identifier());
}
// The array of the bound values: a feature, or a literal written in place (which reads
// nothing, and which type inference refuses unless it is an array).
void bind_values_rule(const RuleCall& c, NameList& out) {
  const ExprPtr& array = param(c, "array");
  if (!array->is_identifier()) return;
  out.push_back(array->get_value_identifier());
}
void redis_rule(const RuleCall& c, NameList& out) {
  out.push_back(param(c, "key")->get_value_identifier());
}

void bind_keyset_rule(const RuleCall& c, NameList& out) {
  // A reference that names no feature (a literal) depends on nothing: the binding's rewrite
  // refuses it at its place.
  const ExprPtr reference = param(c, "keyset_or_source");
  if (!reference->is_identifier()) return;
  FeatureName keyset = reference->get_value_identifier();
  if (const Feature* f = c.local_features.get(keyset)) {
    static constexpr std::array<std::string_view, 5> kLocalSources = {
        "EXTERNAL_COLUMNS", "INLINE_COLUMNS", "EXTERNAL_SQL", "EXTERNAL_SQL_QUERY",
        "EXTERNAL_VIEW_QUERY"};
    if (name_in(kLocalSources, f->function)) return;
  }
  if (keyset.empty()) return;
  out.push_back(std::move(keyset));
}

// The text `get_value_str` gives for the expression, read in place where the expression holds
// it as a text value (no feature literal, no type value), else made in `made`.
std::string_view value_text(const datamodel::Expr& e, std::string& made) {
  if (!e.is_feature_literal() && !e.get_value_type() && e.get_value().is_str())
    return e.get_value().as_str();
  made = e.get_value_str();
  return made;
}

void external_query_rule(const RuleCall& c, NameList& out) {
  std::string made;
  // A pattern names the feature of the request that the replacement of the patterns by their
  // columns finds for it.
  const auto request_name = [&c](const std::string& name) {
    return sqltext::find_pattern_feature(
        name, [&c](const std::string& wanted) -> std::optional<std::string> {
          if (c.local_features.contains(wanted)) return wanted;
          return std::nullopt;
        });
  };
  // A "${NAME}" pattern that the request does not hold is looked up as written.
  const auto add_braced = [&](std::string_view text) {
    for (const auto& pattern : extract_feature_patterns_in_sql(text))
      out.push_back(request_name(pattern.feature_name).value_or(pattern.feature_name));
  };
  if (const ExprPtr query = param(c, "query"); query->is_literal())
    add_braced(value_text(*query, made));
  const ExprPtr on = param(c, "on_condition");
  if (!on->is_literal()) return;
  // The join condition's text is read once for both of its passes.
  const std::string_view on_text = value_text(*on, made);
  add_braced(on_text);
  // The join condition reads the features the source is bound to ("%ORDER_ID" for BIND TO
  // ORDER_ID): the source's rows are those of their bindings, also when no bound feature
  // is selected.
  const shared::LanguageEnum language =
      c.local_features.get_language().value_or(shared::LanguageEnum::DUCKDB);
  for (const std::string& name : sqltext::extract_feature_patterns(on_text, language)) {
    if (std::optional<std::string> held = request_name(name)) out.push_back(std::move(*held));
  }
}

// The generic rule's list for a feature already looked up.
NameList generic_dependencies_of(const Feature& f, std::string_view feature_name,
                                 LocalFeatures& local_features,
                                 const FeatureDependencyList* additional_dependencies,
                                 bool follow_feature_literals);

// The generic rule's two lists from one pass over the parameters, made in `out` (whose
// lists are empty): identifiers go to both, feature literals to the full list only. It
// only reads the set. With `once`, a full list equal to the structural one is not copied
// (`full_same` is set).
void generic_dependencies_both(const Feature& f, std::string_view feature_name,
                               const LocalFeatures& local_features,
                               const FeatureDependencyList* additional_dependencies,
                               StructuralAndFullDependencies& out, bool once = false);

// The inline features of an aggregate, each under its name, in the order a set of them
// lists them. They are only read: the map holds the literals' own features, not copies.
using InlineFeatures = datamodel::OrderedMap<datamodel::FeaturePtr>;
InlineFeatures inline_features_of(const RuleCall& c) {
  InlineFeatures inline_features;
  for (const ExprPtr& element : param(c, "features")->get_inner_exprs(&c.local_features)) {
    if (auto f = element->get_value_feature()) {
      inline_features.set(f->name, std::const_pointer_cast<Feature>(f));
    }
  }
  return inline_features;
}

// One inline feature's list. Its parameters are read against the set: a parameter's names
// and literals look no feature up, and the constants are the set's. Only a refusal names
// the inline feature, which the set joined with the inline features holds under its name:
// the list is then asked again from that join (made only then, as it copies the set, and
// the set of the inline features with it).
NameList inline_feature_dependencies(const RuleCall& c, const InlineFeatures& aggregated,
                                     const FeatureName& name, const Feature& feature,
                                     bool follow_feature_literals) {
  try {
    return generic_dependencies_of(feature, name, c.local_features, &c.additional_dependencies,
                                   follow_feature_literals);
  } catch (const shared::UserException&) {
    LocalFeatures both = c.local_features | LocalFeatures(aggregated);
    return generic_dependencies_of(feature, name, both, &c.additional_dependencies,
                                   follow_feature_literals);
  }
}

void aggregate_features_rule(const RuleCall& c, NameList& out) {
  const InlineFeatures aggregated = inline_features_of(c);
  for (const auto& [name, feature] : aggregated) {
    for (FeatureName& d :
         inline_feature_dependencies(c, aggregated, name, *feature, c.follow_feature_literals))
      out.push_back(std::move(d));
  }
}

const datamodel::FunctionConfig* aggregate_record_of(std::string_view function, RuleFacts* facts);

void aggregate_function_rule(const RuleCall& c, NameList& out) {
  // The set is as it was when the function was read: it is the feature's function still.
  if (const datamodel::FunctionConfig* record = aggregate_record_of(c.function, c.facts))
    out = aggregate_sql_operand_dependencies_of_record(c.feature_name, *record, c.local_features,
                                                       feature_still_held(c));
  const ExprPtr& group_by = param(c, "group_by");
  const ExprPtr& where = param(c, "where");
  // The feature's label and location are made only for a refusal.
  auto label = [&c] { return feature_label(c.feature_name, &c.local_features); };
  auto location = [&c] { return model::feature_location(c.feature_name, c.local_features); };
  if (where->is_not_empty()) {
    if (where->is_literal()) {
      throw shared::UserException(
          "AGGREGATE-WHERE-NOT-BOOLEAN_1",
          "The WHERE argument of the aggregate defining " + label() +
              " must name a boolean-typed feature; literal constants (including TRUE and FALSE) "
              "are not supported.",
          location());
    }
    out.push_back(where->get_value_identifier());
  }
  for (const ExprPtr& dep : group_by->get_inner_exprs(&c.local_features)) {
    if (dep->is_literal()) {
      throw shared::UserException(
          "AGGREGATE-GROUP-BY-NOT-IDENTIFIER_1",
          "Each GROUP BY entry in the aggregate defining " + label() +
              " must be a feature identifier; literal constants are not supported (including "
              "numeric literals such as GROUP BY 1). For a single aggregate over all rows, use "
              "aggregate functions and omit GROUP BY.",
          location());
    }
    if (group_by_key_folds_to_constant(dep, c.local_features)) {
      throw shared::UserException(
          "AGGREGATE-GROUP-BY-NOT-IDENTIFIER_2",
          "Each GROUP BY entry must be a feature identifier; the expression '" +
              group_by_expression_display(dep, c.local_features) +
              "' folds to a constant. Constant GROUP BY keys (including computed ones) are not "
              "supported. For a single aggregate over all rows, omit GROUP BY.",
          location());
    }
    out.push_back(dep->get_value_identifier());
  }
}

void column_source_rule(const RuleCall& c, NameList& out) {
  const Feature& f = get_feature(c.feature_name, c.local_features);
  for (const auto& [name, expr] : f.params) {
    if (name == "bound_features") {
      if (expr->is_not_empty()) append_identifier_elements(out, expr, c.local_features);
      continue;
    }
    for (FeatureName& d :
         extract_dependencies_from_expr(expr, c.local_features, c.follow_feature_literals)) {
      out.push_back(std::move(d));
    }
  }
}

bool known_to_global_registry(std::string_view function, RuleFacts* facts);

void generic_rule(const RuleCall& c, NameList& out) {
  if (!known_to_global_registry(c.function, c.facts)) {
    c.additional_dependencies.set(std::string(c.feature_name), {c.function});
  }
  // Nothing above changes the set: the feature read at the start is still the one named.
  if (c.feature != nullptr) {
    out = generic_dependencies_of(*c.feature, c.feature_name, c.local_features,
                                  &c.additional_dependencies, c.follow_feature_literals);
    return;
  }
  out = compute_direct_dependencies_generic(c.feature_name, c.local_features,
                                            &c.additional_dependencies, c.follow_feature_literals);
}

// EXTERNAL_SQL and EXTERNAL_VIEW as written: what each parameter reads, and the features that
// their query and join condition name through patterns, as the query source each becomes
// reads them, so that a source bound by its join condition ('SELF.id = %ORDER_ID') rests on
// that input before it is split as after.
void external_source_rule(const RuleCall& c, NameList& out) {
  generic_rule(c, out);
  if (optional_param(c, "query") == nullptr || optional_param(c, "on_condition") == nullptr) return;
  external_query_rule(c, out);
}

// The rules by id, the `dependency_rule` a function's record names. Functions of the
// aggregate family take the aggregate-function rule unless their own rule comes before
// that test (every rule but the column sources'); every other function the generic rule.
struct DependencyRule {
  std::string_view id;
  Rule rule;
  bool precedes_aggregate_test;
};

constexpr DependencyRule kDependencyRules[] = {
    {"no_edge", no_edge, true},
    {"value", value_rule, true},
    {"graph_test", graph_test_rule, true},
    {"transform", transform_rule, true},
    {"recurse", recurse_rule, true},
    {"extend", extend_rule, true},
    {"related", related_rule, true},
    {"array_merge_join", array_merge_join_rule, true},
    {"variant", variant_rule, true},
    {"macro", macro_rule, true},
    {"extract", extract_rule, true},
    {"extract_from_table", extract_from_table_rule, true},
    {"bind_keyset", bind_keyset_rule, true},
    {"bind_values", bind_values_rule, true},
    {"external_query", external_query_rule, true},
    {"external_source", external_source_rule, true},
    {"redis", redis_rule, true},
    {"aggregate_features", aggregate_features_rule, true},
    {"column_source", column_source_rule, false},
};

// The functions of the features that the rewrites make, which have no catalogue record.
constexpr std::pair<std::string_view, std::string_view> kInternalFunctionRules[] = {
    {"TRANSFORM_L", "transform"},
    {"TRANSFORM_A", "transform"},
    {"INLINE_COLUMNS", "column_source"},
};

const DependencyRule& dependency_rule_of_id(std::string_view function, std::string_view id) {
  for (const DependencyRule& rule : kDependencyRules) {
    if (rule.id == id) return rule;
  }
  throw shared::ApplicationException("FUNCTION-NOT-IMPLEMENTED",
                                     "Function " + std::string(function) +
                                         " names the dependency rule '" + std::string(id) +
                                         "', which is unknown.");
}

// The rule that `config` (the function's record, none for a function without one) or the
// table of internal functions names.
const DependencyRule* named_rule_of(std::string_view function,
                                    const datamodel::FunctionConfig* config) {
  if (config != nullptr && config->dependency_rule) {
    return &dependency_rule_of_id(function, *config->dependency_rule);
  }
  for (const auto& [name, id] : kInternalFunctionRules) {
    if (name == function) return &dependency_rule_of_id(function, id);
  }
  return nullptr;
}

Rule looked_up_rule_for(std::string_view function) {
  // The record is looked up once for both tests.
  const datamodel::FunctionConfig* config = datamodel::find_function_record(function);
  const DependencyRule* named = named_rule_of(function, config);
  if (named != nullptr && named->precedes_aggregate_test) return named->rule;
  if (registry::is_aggregate_function_record(config)) return aggregate_function_rule;
  if (named != nullptr) return named->rule;
  return generic_rule;
}

// How a rule gives both of a feature's lists from one call (compute_structural_and_full_
// dependencies_into): the generic rule, a rule that ignores the flag, one with a call of its
// own for both lists, one that lists the names of followed literals last, or any other.
enum class RuleShape : std::uint8_t {
  UNKNOWN,
  GENERIC,
  IGNORES_FLAG,
  BOTH_LISTS,
  LITERALS_LAST,
  OTHER
};

struct RuleFacts {
  Rule rule = nullptr;
  // The shape of `rule`, once asked.
  RuleShape shape = RuleShape::UNKNOWN;
  std::optional<bool> known_globally;
  // The parameter in which the function declares a type (which may name ENTITY markers),
  // as declare_type_param gives it; read once `type_param_known` is set.
  bool type_param_known = false;
  std::optional<std::string_view> type_param;
  // `type_param` of the facts' function, asked of declare_type_param the first time.
  const std::optional<std::string_view>& declared_type_param(std::string_view function);
  // The function's record when it is an aggregate function's (null otherwise), read once
  // `aggregate_record_known` is set.
  bool aggregate_record_known = false;
  const datamodel::FunctionConfig* aggregate_record = nullptr;
};

}  // namespace

struct DirectRuleFactsScope::Facts {
  shared::TextMap<RuleFacts> by_function;
  // The entry met last: the features of a long request come in runs of one function.
  const std::string* last_function = nullptr;
  RuleFacts* last_facts = nullptr;
  // The entries met lately, each in the slot its text's few bytes choose (shared::recent_slot): a
  // walk over a short request meets a handful of functions in turn, and a slot that holds
  // the function is found with one comparison, where the map would hash the whole text. An
  // entry stays where it is while the map grows, so the slots point into it.
  static constexpr std::size_t kRecentSlots = 32;
  std::array<std::pair<const std::string*, RuleFacts*>, kRecentSlots> recent{};
};

namespace {

// The thread's facts, read through one thread-local record: the scope in force, and the
// facts kept for the thread (set the first time the catalogue is seen ready, and kept for
// the thread's life).
struct ThreadRuleFacts {
  DirectRuleFactsScope::Facts* active = nullptr;
  DirectRuleFactsScope::Facts* kept = nullptr;
};
thread_local ThreadRuleFacts thread_facts;

// The facts kept for the thread while the records they are read from cannot change
// (model::functions_are_catalogue_alone); none otherwise.
DirectRuleFactsScope::Facts* thread_rule_facts(ThreadRuleFacts& thread) {
  if (!model::functions_are_catalogue_alone()) return nullptr;
  if (thread.kept == nullptr) {
    thread_local DirectRuleFactsScope::Facts facts;
    thread.kept = &facts;
  }
  return thread.kept;
}

// The entry of a function other than the one met last, from its slot, else from the map
// (made when absent), which then takes the slot. Kept out of line: the test of the last
// one stays small.
[[gnu::noinline]] RuleFacts* entered_rule_facts(DirectRuleFactsScope::Facts& facts,
                                                std::string_view function) {
  const std::size_t slot = shared::recent_slot(function, DirectRuleFactsScope::Facts::kRecentSlots);
  auto& [key, found] = facts.recent[slot];
  if (found == nullptr || !pycompat::same_text(*key, function)) {
    shared::TextMap<RuleFacts>& map = facts.by_function;
    auto it = map.find(function);
    if (it == map.end()) it = map.emplace(std::string(function), RuleFacts{}).first;
    key = &it->first;
    found = &it->second;
  }
  facts.last_function = key;
  facts.last_facts = found;
  return found;
}

// The facts the thread keeps answer wherever they may (the same answers a scope would work
// out afresh, from the same closed records); a scope's own serve a request with functions
// of its own.
RuleFacts* rule_facts_of(std::string_view function) {
  ThreadRuleFacts& thread = thread_facts;
  DirectRuleFactsScope::Facts* facts = thread_rule_facts(thread);
  if (facts == nullptr) facts = thread.active;
  if (facts == nullptr) return nullptr;
  if (facts->last_facts != nullptr && pycompat::same_text(*facts->last_function, function))
    return facts->last_facts;
  return entered_rule_facts(*facts, function);
}

Rule rule_for(std::string_view function, RuleFacts* facts) {
  if (facts == nullptr) return looked_up_rule_for(function);
  if (facts->rule == nullptr) facts->rule = looked_up_rule_for(function);
  return facts->rule;
}

// The function's record when it is an aggregate function's, else null: kept in the facts, which
// are kept only while the records cannot change.
const datamodel::FunctionConfig* aggregate_record_of(std::string_view function, RuleFacts* facts) {
  const auto look_up = [&]() -> const datamodel::FunctionConfig* {
    const datamodel::FunctionConfig* config = datamodel::find_function_record(function);
    return registry::is_aggregate_function_record(config) ? config : nullptr;
  };
  if (facts == nullptr) return look_up();
  if (!facts->aggregate_record_known) {
    facts->aggregate_record = look_up();
    facts->aggregate_record_known = true;
  }
  return facts->aggregate_record;
}

bool known_to_global_registry(std::string_view function, RuleFacts* facts) {
  auto look_up = [&] {
    const datamodel::FunctionConfigPtr* config =
        datamodel::get_global_function_registry().function_map().find(function);
    return config != nullptr && *config != nullptr;
  };
  if (facts == nullptr) return look_up();
  if (!facts->known_globally) facts->known_globally = look_up();
  return *facts->known_globally;
}

[[noreturn]] void follow_flag_not_set() {
  throw shared::ApplicationException(
      "FOLLOW-FEATURE-LITERALS-NOT-SET",
      "follow_feature_literals needs to be explicitely set to True or False.");
}

}  // namespace

DirectRuleFactsScope::DirectRuleFactsScope()
    : facts_(std::make_unique<Facts>()), previous_(thread_facts.active) {
  thread_facts.active = facts_.get();
}

DirectRuleFactsScope::~DirectRuleFactsScope() { thread_facts.active = previous_; }

bool is_dependency_rule(std::string_view id) {
  for (const DependencyRule& rule : kDependencyRules) {
    if (rule.id == id) return true;
  }
  return false;
}

void require_follow_flag(const std::optional<bool>& follow_feature_literals) {
  if (!follow_feature_literals.has_value()) follow_flag_not_set();
}

std::optional<std::string_view> declare_type_param(std::string_view function) {
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {"INPUT", "type"},
      {"INPUT_TRANSFORM_L", "type"},
      {"EXTERNAL_COLUMNS", "types"},
      {"INLINE_COLUMNS", "types"},
      {"EXTERNAL_SQL", "type"},
      {"EXTERNAL_VIEW", "type"},
      {"EXTERNAL_SQL_EXTRACT", "type"},
      {"EXTERNAL_VIEW_EXTRACT", "type"},
      {"EXTRACT_FROM_TABLE", "type"},
      {"CAST", "as_type"},
      {"CAST_PG", "as_type"},
      {"TRY_CAST", "as_type"},
      {"UNSAFE_CAST", "as_type"},
      {"NULL", "type"},
      {"EVAL_CONST", "type"},
      {"JSON_PARSE_AS", "as_type"},
  };
  auto it = table.find(function);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

const std::optional<std::string_view>& RuleFacts::declared_type_param(std::string_view function) {
  if (!type_param_known) {
    type_param = declare_type_param(function);
    type_param_known = true;
  }
  return type_param;
}

namespace {

// What is known of the feature's ENTITY markers before they are worked out, as long as the set
// still holds the feature the rule was chosen for (the one the name then gives): none when its
// function declares no type, which the function's kept facts say without reading the
// parameters, else those of that feature's declared types. Otherwise they are worked out from
// the name (`entity_marker_dependencies_for_load`).
// `held_current`: the caller knows the set is unchanged since `held` was read from it, so
// the set still holds it and is not asked again.
enum class EntityMarkers : std::uint8_t { NONE, OF_HELD, BY_NAME };
EntityMarkers entity_markers_known(std::string_view feature_name,
                                   const LocalFeatures& local_features, const Feature* held,
                                   RuleFacts* facts, bool held_current) {
  if (held != nullptr && facts != nullptr && shared::is_valid_name(feature_name) &&
      (held_current || local_features.get(feature_name) == held)) {
    return facts->declared_type_param(held->function) ? EntityMarkers::OF_HELD
                                                      : EntityMarkers::NONE;
  }
  return EntityMarkers::BY_NAME;
}

}  // namespace

namespace {

[[noreturn]] void refuse_empty_dependency() {
  throw shared::ApplicationException("DEPENDENCY-EMPTY", "Dependency is empty");
}

// The finishing step: constants dropped, empty names refused, then ENTITY markers (when
// literals are followed) and the additional dependencies that are features of the set,
// each name once. The rule's own list is filtered in place.
// `generic_list`: `out` is the generic rule's finished list read against `extra`, which
// holds each name once, no constant, and already ends with every name `extra` lists for
// the feature. With no constants in the set, dropping and deduplicating keep it as it is
// and the listed names are all there, so both steps are left out.
// `known_markers`, when given, is what entity_markers_known answers for the call (the caller
// asked it already), which is then not asked again.
[[gnu::noinline]] void finish_direct_dependencies_fully(
    NameList& out, std::string_view feature_name, const LocalFeatures& local_features,
    const Feature* held, RuleFacts* facts, const FeatureDependencyList& extra, bool follow,
    bool held_current, bool generic_list, const EntityMarkers* known_markers) {
  const pycompat::Dict& constants = local_features.get_const_values().as_dict();
  const bool finished = generic_list && constants.empty();
  if (!constants.empty()) {
    std::erase_if(out, [&](const FeatureName& name) {
      return constants.find(std::string_view(name)) != nullptr;
    });
  }
  for (const FeatureName& name : out) {
    if (name.empty()) refuse_empty_dependency();
  }
  // A finished list without markers to add is complete.
  if (finished && !follow) return;
  DistinctNames seen;
  if (!finished) seen.keep_first_occurrences(out);
  auto add = [&](const FeatureName& name) {
    if (seen.insert(out, name)) out.push_back(name);
  };
  if (follow) {
    const EntityMarkers known =
        known_markers != nullptr
            ? *known_markers
            : entity_markers_known(feature_name, local_features, held, facts, held_current);
    if (known != EntityMarkers::NONE) {
      for (const FeatureName& name :
           known == EntityMarkers::OF_HELD
               ? entity_marker_dependencies_for_load_of(*held, *facts->type_param, local_features)
               : entity_marker_dependencies_for_load(feature_name, local_features)) {
        add(name);
      }
    }
  }
  if (finished) return;
  if (const NameList* listed = extra.find(feature_name)) {
    for (const FeatureName& name : *listed) {
      if (local_features.contains(name)) add(name);
    }
  }
}

// The commonest case, the generic rule's finished list with literals not followed in a set
// without constants, has only its names checked for emptiness: it is complete as it is. It is
// tested where the list is finished, and the call made for the other cases only.
[[gnu::always_inline]] inline void finish_direct_dependencies(
    NameList& out, std::string_view feature_name, const LocalFeatures& local_features,
    const Feature* held, RuleFacts* facts, const FeatureDependencyList& extra, bool follow,
    bool held_current = false, bool generic_list = false,
    const EntityMarkers* known_markers = nullptr) {
  if (generic_list && !follow && local_features.get_const_values().as_dict().empty()) {
    for (const FeatureName& name : out) {
      if (name.empty()) refuse_empty_dependency();
    }
    return;
  }
  finish_direct_dependencies_fully(out, feature_name, local_features, held, facts, extra, follow,
                                   held_current, generic_list, known_markers);
}

// The rules whose list does not depend on whether literals are followed: one call serves
// both lists (only the finishing step differs).
bool rule_ignores_follow_flag(Rule rule) {
  static constexpr Rule kRules[] = {no_edge,
                                    value_rule,
                                    graph_test_rule,
                                    transform_rule,
                                    extract_rule,
                                    array_merge_join_rule,
                                    extract_from_table_rule,
                                    bind_keyset_rule,
                                    bind_values_rule,
                                    redis_rule,
                                    external_query_rule,
                                    aggregate_function_rule};
  for (Rule r : kRules) {
    if (r == rule) return true;
  }
  return false;
}

// The rules whose structural list is the start of their full one (they mark where it ends):
// one call with literals followed gives both lists.
bool lists_literals_last(Rule rule) {
  static constexpr Rule kRules[] = {recurse_rule, extend_rule, related_rule, variant_rule,
                                    macro_rule};
  for (Rule r : kRules) {
    if (r == rule) return true;
  }
  return false;
}

// The aggregate-features rule's two lists from one call (made with literals followed): each
// inline feature's parameters are read once for both, as the generic rule reads a
// feature's. An inline feature whose joint reading refuses has each list asked as the rule
// asks it, so that its refusal and the join it retries on are the rule's own.
void aggregate_features_both(const RuleCall& c, StructuralAndFullDependencies& out) {
  const InlineFeatures aggregated = inline_features_of(c);
  for (const auto& [name, feature] : aggregated) {
    StructuralAndFullDependencies deps;
    try {
      generic_dependencies_both(*feature, name, c.local_features, &c.additional_dependencies, deps);
    } catch (const shared::UserException&) {
      deps.structural = inline_feature_dependencies(c, aggregated, name, *feature, false);
      deps.full = inline_feature_dependencies(c, aggregated, name, *feature, true);
    }
    for (FeatureName& d : deps.structural) out.structural.push_back(std::move(d));
    for (FeatureName& d : deps.full) out.full.push_back(std::move(d));
  }
}

// The column-source rule's two lists from one pass over the parameters: the bound features
// in both, and in each other parameter identifiers in both and feature literals in the full
// list only.
void column_source_both(const RuleCall& c, StructuralAndFullDependencies& out) {
  const Feature& f = get_feature(c.feature_name, c.local_features);
  for (const auto& [name, expr] : f.params) {
    if (name == "bound_features") {
      if (expr->is_not_empty()) {
        const std::size_t from = out.structural.size();
        append_identifier_elements(out.structural, expr, c.local_features);
        out.full.insert(out.full.end(), out.structural.begin() + static_cast<std::ptrdiff_t>(from),
                        out.structural.end());
      }
      continue;
    }
    walk_expr_names(*expr, c.local_features, [&](std::string_view d, bool is_literal) {
      if (!is_literal) out.structural.emplace_back(d);
      out.full.emplace_back(d);
    });
  }
}

using BothListsRule = void (*)(const RuleCall&, StructuralAndFullDependencies&);

// The rule's own way to give both lists from one call, if it has one.
BothListsRule both_lists_rule_of(Rule rule) {
  if (rule == aggregate_features_rule) return aggregate_features_both;
  if (rule == column_source_rule) return column_source_both;
  return nullptr;
}

RuleShape looked_up_shape_of(Rule rule) {
  if (rule == generic_rule) return RuleShape::GENERIC;
  if (rule_ignores_follow_flag(rule)) return RuleShape::IGNORES_FLAG;
  if (both_lists_rule_of(rule) != nullptr) return RuleShape::BOTH_LISTS;
  if (lists_literals_last(rule)) return RuleShape::LITERALS_LAST;
  return RuleShape::OTHER;
}

// The shape of the function's rule, kept in its facts when it has them.
RuleShape shape_of(Rule rule, RuleFacts* facts) {
  if (facts == nullptr) return looked_up_shape_of(rule);
  if (facts->shape == RuleShape::UNKNOWN) facts->shape = looked_up_shape_of(rule);
  return facts->shape;
}

}  // namespace

namespace {

// The feature of the set the function is read from; a registry feature's function name
// is copied. Before a rule that may replace or drop the feature runs, `hold` keeps it alive,
// so that its function name stays valid and its address is not taken by another feature.
// The generic rule only reads the set and needs no hold, nor does a rule whose list does not
// depend on the flag when both lists are asked at once.
struct HeldFunction {
  const datamodel::FeaturePtr* slot;
  const Feature* feature;
  datamodel::FeaturePtr held;
  std::string registry_function;
  // The set's features revision when the feature was read.
  std::uint64_t revision;

  // `stored`, when given, is the set's slot of the feature (found by the caller already).
  HeldFunction(std::string_view feature_name, LocalFeatures& local_features,
               const datamodel::FeaturePtr* stored = nullptr)
      : slot(stored != nullptr ? stored : local_features.features().find(feature_name)),
        feature(slot != nullptr ? slot->get() : nullptr),
        revision(local_features.features_revision()) {
    if (feature == nullptr)
      registry_function = model::get_feature_function(feature_name, local_features);
  }
  const std::string& function() const {
    return feature != nullptr ? feature->function : registry_function;
  }
  // Whether the set still holds the feature read under the name: it has stored no feature
  // under any name since.
  bool still_held(const LocalFeatures& local_features) const {
    return local_features.features_revision() == revision;
  }
  // Called while the set is as it was when the feature was read.
  void hold() {
    if (slot != nullptr) held = *slot;
  }
};

}  // namespace

namespace {

// The caller's additional-dependency map when it is given and not empty, else a fresh one
// made in `own` (only then, as most calls get the caller's).
FeatureDependencyList& map_for_call(FeatureDependencyList* caller,
                                    std::optional<FeatureDependencyList>& own) {
  return (caller != nullptr && !caller->empty()) ? *caller : own.emplace();
}

}  // namespace

namespace {

// `compute_direct_dependencies` where `stored`, when given, is the set's slot of the feature.
NameList direct_dependencies_of_slot(std::string_view feature_name, LocalFeatures& local_features,
                                     FeatureDependencyList* additional_dependencies,
                                     std::optional<bool> follow_feature_literals,
                                     const datamodel::FeaturePtr* stored) {
  std::optional<FeatureDependencyList> own;
  FeatureDependencyList& extra = map_for_call(additional_dependencies, own);
  require_follow_flag(follow_feature_literals);
  const bool follow = *follow_feature_literals;
  HeldFunction of(feature_name, local_features, stored);
  const Feature* held = of.feature;
  const std::string& function = of.function();
  // The function's facts are looked up once for the rule and for what it asks.
  RuleFacts* facts = rule_facts_of(function);
  const RuleCall call{feature_name, local_features, extra, follow,
                      function,     facts,          held,  of.revision};
  const Rule rule = rule_for(function, facts);
  if (rule != generic_rule) of.hold();
  NameList out;
  rule(call, out);
  // A set whose features revision is unchanged still holds `held` under the name.
  finish_direct_dependencies(out, feature_name, local_features, held, facts, extra, follow,
                             of.still_held(local_features), rule == generic_rule);
  return out;
}

}  // namespace

NameList compute_direct_dependencies(std::string_view feature_name, LocalFeatures& local_features,
                                     FeatureDependencyList* additional_dependencies,
                                     std::optional<bool> follow_feature_literals) {
  return direct_dependencies_of_slot(feature_name, local_features, additional_dependencies,
                                     follow_feature_literals, nullptr);
}

NameList compute_direct_dependencies_at(std::string_view feature_name, std::size_t at,
                                        LocalFeatures& local_features,
                                        FeatureDependencyList* additional_dependencies,
                                        std::optional<bool> follow_feature_literals) {
  // The entry at the place is the name's only while it holds that name: a place found before
  // the set changed is not trusted.
  const auto& features = local_features.features();
  const datamodel::FeaturePtr* stored =
      features.holds_at(at, feature_name) ? &features[at].second : nullptr;
  return direct_dependencies_of_slot(feature_name, local_features, additional_dependencies,
                                     follow_feature_literals, stored);
}

namespace {

// Whether the expression is or holds (in its arrays and rows) a feature literal: the only
// expressions whose names the generic walk gives differently when literals are followed.
bool holds_feature_literal(const datamodel::Expr& e) {
  if (e.is_feature_literal()) return true;
  if (!e.is_array() && !e.is_row()) return false;
  for (const ExprPtr& inner : e.get_inner_exprs()) {
    if (holds_feature_literal(*inner)) return true;
  }
  return false;
}

// Whether the aggregate's inline features (the feature literals among the elements of its
// `features`, as inline_features_of reads them) hold no feature literal in any parameter:
// each inline feature's generic list is then the same under either flag, and so is the
// rule's. False where the feature lacks `features` (the rule refuses it).
bool inline_features_hold_no_literal(const Feature& aggregate, const LocalFeatures& lf) {
  const ExprPtr* features = aggregate.params.find("features");
  if (features == nullptr) return false;
  for (const ExprPtr& element : (*features)->get_inner_exprs(&lf)) {
    const auto inline_feature = element->get_value_feature();
    if (inline_feature == nullptr) continue;
    for (const auto& [param, e] : inline_feature->params) {
      if (holds_feature_literal(*e)) return false;
    }
  }
  return true;
}

}  // namespace

bool followed_dependencies_are_structural(std::string_view feature_name,
                                          LocalFeatures& local_features) {
  const Feature* held = local_features.get(feature_name);
  if (held == nullptr) return false;
  RuleFacts* facts = rule_facts_of(held->function);
  const Rule rule = rule_for(held->function, facts);
  // The aggregate-features rule follows literals only inside its inline features.
  if (!rule_ignores_follow_flag(rule) &&
      !(rule == aggregate_features_rule && inline_features_hold_no_literal(*held, local_features)))
    return false;
  if (facts == nullptr)
    return entity_marker_dependencies_for_load_of(*held, local_features).empty();
  // A function that declares no type gives no markers; the facts keep which parameter does.
  const std::optional<std::string_view>& type_param = facts->declared_type_param(held->function);
  return !type_param ||
         entity_marker_dependencies_for_load_of(*held, *type_param, local_features).empty();
}

StructuralAndFullDependencies compute_structural_and_full_dependencies(
    std::string_view feature_name, LocalFeatures& local_features,
    FeatureDependencyList* additional_dependencies, const datamodel::FeaturePtr* stored,
    bool once) {
  StructuralAndFullDependencies out;
  compute_structural_and_full_dependencies_into(feature_name, local_features,
                                                additional_dependencies, stored, once, out);
  return out;
}

// Asked once per feature in every walk of the set: the choice of the rule, the rules that give
// both lists from one call and the finishing of the lists are made in line.
[[gnu::flatten]] void compute_structural_and_full_dependencies_into(
    std::string_view feature_name, LocalFeatures& local_features,
    FeatureDependencyList* additional_dependencies, const datamodel::FeaturePtr* stored, bool once,
    StructuralAndFullDependencies& out) {
  out.structural.clear();
  out.full.clear();
  out.full_same = false;
  std::optional<FeatureDependencyList> own;
  FeatureDependencyList& extra = map_for_call(additional_dependencies, own);
  HeldFunction of(feature_name, local_features, stored);
  const Feature* held = of.feature;
  const std::string& function = of.function();
  RuleFacts* facts = rule_facts_of(function);
  const Rule rule = rule_for(function, facts);
  const RuleShape shape = shape_of(rule, facts);
  // Whether the set is known unchanged since `held` was read: the generic rule only reads it.
  bool held_current = false;
  const bool generic = shape == RuleShape::GENERIC;
  // The feature's ENTITY markers as entity_markers_known gives them, once asked: the set
  // does not change between that question and the finishing of the full list, which then
  // reads the answer instead of asking again.
  std::optional<EntityMarkers> markers;
  const auto markers_now = [&](bool current) {
    markers = entity_markers_known(feature_name, local_features, held, facts, current);
    return *markers;
  };
  // The generic rule, the most common one, is tested first.
  if (generic) {
    // As the generic rule: a function the global registry lacks is a dependency of the
    // feature, then the parameters are read once for both lists.
    if (!known_to_global_registry(function, facts)) {
      extra.set(std::string(feature_name), {function});
    }
    held_current = true;
    // The full list's finishing differs from the structural one's by the ENTITY markers
    // alone: where there are none, lists equal before it are equal after it, and the full
    // one need not be made. The held feature's markers are those of its declared types, which
    // mostly name none to load: lists equal before the finishing are left as one until the
    // markers are read, and the full one is made only where they name one.
    const EntityMarkers known = once ? markers_now(held_current) : EntityMarkers::BY_NAME;
    generic_dependencies_both(
        held != nullptr ? *held : get_feature(feature_name, local_features), feature_name,
        local_features, &extra, out,
        once && (known == EntityMarkers::NONE || known == EntityMarkers::OF_HELD));
    if (known == EntityMarkers::OF_HELD && out.full_same) {
      // The finishing leaves a list of the generic rule as it is: the full list is the
      // structural one before or after it, and is finished with the markers after it.
      finish_direct_dependencies(out.structural, feature_name, local_features, held, facts, extra,
                                 false, false, true);
      if (entity_marker_dependencies_for_load_of(*held, *facts->type_param, local_features).empty())
        return;
      out.full_same = false;
      out.full = out.structural;
      finish_direct_dependencies(out.full, feature_name, local_features, held, facts, extra, true,
                                 true, true, &known);
      return;
    }
  } else if (shape == RuleShape::IGNORES_FLAG) {
    const RuleCall call{feature_name, local_features, extra, false,
                        function,     facts,          held,  of.revision};
    rule(call, out.structural);
    // As for the generic rule: without ENTITY markers both lists finish alike.
    const EntityMarkers known =
        once ? markers_now(of.still_held(local_features)) : EntityMarkers::BY_NAME;
    if (known == EntityMarkers::NONE) {
      out.full_same = true;
    } else if (known == EntityMarkers::OF_HELD && of.still_held(local_features)) {
      // The held feature's markers are those of its declared types, which mostly name no
      // ENTITY feature: the full list is then the structural one, finished alike, and is not
      // made. Where they name one, the list (which the rule gives alike under either flag) is
      // asked again for the full one.
      finish_direct_dependencies(out.structural, feature_name, local_features, held, facts, extra,
                                 false);
      if (entity_marker_dependencies_for_load_of(*held, *facts->type_param, local_features)
              .empty()) {
        out.full_same = true;
        return;
      }
      rule(call, out.full);
      finish_direct_dependencies(out.full, feature_name, local_features, held, facts, extra, true,
                                 of.still_held(local_features), false, &known);
      return;
    } else {
      out.full = out.structural;
    }
  } else if (shape == RuleShape::BOTH_LISTS || shape == RuleShape::LITERALS_LAST) {
    const BothListsRule both = shape == RuleShape::BOTH_LISTS ? both_lists_rule_of(rule) : nullptr;
    // One call with literals followed, where a call per flag would ask the same things twice.
    of.hold();
    const std::uint64_t revision = local_features.features_revision();
    constexpr std::size_t kUnmarked = static_cast<std::size_t>(-1);
    std::size_t structural_end = kUnmarked;
    const RuleCall call{feature_name, local_features, extra,       true,           function,
                        facts,        held,           of.revision, &structural_end};
    if (both != nullptr) {
      both(call, out);
    } else {
      rule(call, out.full);
      // A rule that returned without marking where its structural names end is asked per
      // flag, as the rules outside lists_literals_last are.
      if (structural_end == kUnmarked) {
        out.structural = compute_direct_dependencies(feature_name, local_features, &extra, false);
        out.full = compute_direct_dependencies(feature_name, local_features, &extra, true);
        return;
      }
      out.structural.assign(out.full.begin(),
                            out.full.begin() + static_cast<std::ptrdiff_t>(structural_end));
    }
    // A rule that loaded features into the set (an ON join's walk reaches registry features)
    // made its structural names as a call without literals would have; the call with
    // literals that came after it would have read the grown set, and is made now.
    if (local_features.features_revision() != revision) {
      finish_direct_dependencies(out.structural, feature_name, local_features, held, facts, extra,
                                 false);
      out.full = compute_direct_dependencies(feature_name, local_features, &extra, true);
      return;
    }
  } else {
    out.structural = compute_direct_dependencies(feature_name, local_features, &extra, false);
    out.full = compute_direct_dependencies(feature_name, local_features, &extra, true);
    return;
  }
  finish_direct_dependencies(out.structural, feature_name, local_features, held, facts, extra,
                             false, false, generic);
  if (!out.full_same)
    finish_direct_dependencies(out.full, feature_name, local_features, held, facts, extra, true,
                               held_current || of.still_held(local_features), generic,
                               markers ? &*markers : nullptr);
}

NameList extract_dependencies_from_expr(const ExprPtr& expr, const LocalFeatures& local_features,
                                        bool follow_feature_literals) {
  NameList out;
  append_dependencies_from_expr(out, expr, local_features, follow_feature_literals);
  return out;
}

void append_dependencies_from_expr(NameList& out, const ExprPtr& expr,
                                   const LocalFeatures& local_features,
                                   bool follow_feature_literals) {
  walk_expr_names(*expr, local_features, [&](std::string_view name, bool is_literal) {
    if (!is_literal || follow_feature_literals) out.emplace_back(name);
  });
}

NameList imported_feature_names(const Feature& feature, const LocalFeatures& local_features) {
  const ExprPtr* imports = feature.params.find("imports");
  if (imports == nullptr || *imports == nullptr || !(*imports)->is_not_empty()) return {};
  return import_list_names(**imports, local_features);
}

NameList import_list_names(const datamodel::Expr& list, const LocalFeatures& local_features) {
  NameList out;
  for (const ExprPtr& item : list.get_inner_exprs(&local_features)) {
    if (item == nullptr) continue;
    if (item->is_identifier()) {
      out.push_back(item->get_value_identifier());
    } else if (item->is_literal() && item->get_value().is_str()) {
      out.emplace_back(item->get_value().as_str());
    }
  }
  return out;
}

NameList compute_direct_dependencies_generic(std::string_view feature_name,
                                             LocalFeatures& local_features,
                                             const FeatureDependencyList* additional_dependencies,
                                             std::optional<bool> follow_feature_literals) {
  require_follow_flag(follow_feature_literals);
  return generic_dependencies_of(get_feature(feature_name, local_features), feature_name,
                                 local_features, additional_dependencies, *follow_feature_literals);
}

namespace {

NameList generic_dependencies_of(const Feature& f, std::string_view feature_name,
                                 LocalFeatures& local_features,
                                 const FeatureDependencyList* additional_dependencies,
                                 bool follow_feature_literals) {
  NameList out;
  // Most parameters name at most one feature: one allocation in the common case.
  out.reserve(f.params.size() + 2);
  // As `append_dependencies_from_expr` for each parameter, the walk made here in line.
  for (const auto& [name, expr] : f.params) {
    walk_expr_names(*expr, local_features, [&](std::string_view d, bool is_literal) {
      if (!is_literal || follow_feature_literals) out.emplace_back(d);
    });
  }
  for (const FeatureName& d : out) {
    if (d == feature_name) refuse_self_reference(feature_name, local_features);
  }
  finish_generic_list(
      out, local_features,
      additional_dependencies != nullptr ? additional_dependencies->find(feature_name) : nullptr);
  return out;
}

// The walk of the parameters and the finishing of both lists are made in line: the generic
// rule answers for most features, once per feature in every walk.
[[gnu::flatten]] void generic_dependencies_both(
    const Feature& f, std::string_view feature_name, const LocalFeatures& local_features,
    const FeatureDependencyList* additional_dependencies, StructuralAndFullDependencies& out,
    bool once) {
  out.structural.reserve(f.params.size() + 2);
  // In the order of `append_dependencies_from_expr`: identifiers in both lists, feature
  // literals in the full one only. Until a literal is met the full list is the structural
  // one, and it is made only then: most features name no feature literal.
  bool literal_met = false;
  for (const auto& [name, expr] : f.params) {
    walk_expr_names(*expr, local_features, [&](std::string_view d, bool is_literal) {
      if (is_literal && !literal_met) {
        literal_met = true;
        out.full.reserve(f.params.size() + 2);
        out.full.assign(out.structural.begin(), out.structural.end());
      }
      if (!is_literal) out.structural.emplace_back(d);
      if (literal_met) out.full.emplace_back(d);
    });
  }
  // The structural list is part of the full one: the full list refuses a self reference
  // whenever the structural one would.
  for (const FeatureName& d : literal_met ? out.full : out.structural) {
    if (d == feature_name) refuse_self_reference(feature_name, local_features);
  }
  const NameList* listed =
      additional_dependencies != nullptr ? additional_dependencies->find(feature_name) : nullptr;
  finish_generic_list(out.structural, local_features, listed);
  // Equal lists are finished alike.
  if (literal_met) {
    finish_generic_list(out.full, local_features, listed);
  } else if (once) {
    out.full_same = true;
  } else {
    out.full = out.structural;
  }
}

}  // namespace

datamodel::OrderedMap<pycompat::Value> parsed_features_by_name(const pycompat::Value& actions) {
  using pycompat::Value;
  datamodel::OrderedMap<Value> index;
  if (!actions.is_list()) return index;
  for (const Value& action : actions.as_list()) {
    const Value* features = action.is_dict() ? action.as_dict().find("features") : nullptr;
    if (features == nullptr || !features->is_list()) continue;
    for (const Value& f : features->as_list()) {
      const Value* name = f.is_dict() ? f.as_dict().find("feature_name") : nullptr;
      if (name != nullptr && name->is_str() && !name->as_str().empty())
        index.set(std::string(name->as_str()), f);
    }
  }
  return index;
}

RecurseRowReads recurse_row_reads(const pycompat::Value& actions) {
  using pycompat::Value;
  RecurseRowReads out;
  if (!actions.is_list()) return out;
  const datamodel::OrderedMap<Value> index = parsed_features_by_name(actions);
  const auto get = [](const Value& dict, const char* key) -> const Value* {
    return dict.is_dict() ? dict.as_dict().find(key) : nullptr;
  };
  const auto text = [&get](const Value& dict, const char* key) -> std::string {
    const Value* v = get(dict, key);
    return v != nullptr && v->is_str() ? std::string(v->as_str()) : std::string();
  };
  // The row that a field access reads: its base, with the brackets around it taken off.
  const auto row_of = [&](const Value& base) -> std::string {
    if (!base.is_str()) return "";
    const Value* at = index.find(std::string(base.as_str()));
    for (std::size_t depth = 0; at != nullptr && depth <= index.size(); ++depth) {
      if (text(*at, "function") != "PARENTHESIZED")
        return pycompat::upper(text(*at, "feature_used"));
      const Value* params = get(*at, "params");
      if (params == nullptr || !params->is_list() || params->as_list().size() != 1 ||
          !params->as_list()[0].is_str())
        return "";
      at = index.find(std::string(params->as_list()[0].as_str()));
    }
    return "";
  };
  std::unordered_set<std::string> step_taken;
  std::unordered_set<std::string> prev_taken;
  for (const auto& [name, f] : index) {
    if (text(f, "function") != "EXTRACT") continue;
    const Value* params = get(f, "params");
    if (params == nullptr || !params->is_list() || params->as_list().size() < 3) continue;
    const std::string row = row_of(params->as_list()[0]);
    if (row != "STEP" && row != "PREV") continue;
    const Value& keys = params->as_list()[2];
    const std::vector<Value> key_list =
        keys.is_list() ? keys.as_list().items() : std::vector<Value>{keys};
    for (const Value& key : key_list) {
      const Value* key_feature = key.is_str() ? index.find(std::string(key.as_str())) : nullptr;
      if (key_feature == nullptr) continue;
      std::string field = pycompat::upper(text(*key_feature, "value"));
      if (field.empty()) continue;
      if (row == "STEP" && step_taken.insert(field).second) out.step.push_back(std::move(field));
      if (row == "PREV" && prev_taken.insert(field).second) out.prev.push_back(std::move(field));
    }
  }
  return out;
}

// The RECURSE bodies parsed by the request being compiled while its output data keeps debug
// records, which the parse writes there: a request keeps these parses for itself alone.
namespace {
std::unordered_map<std::string, NameList>& debug_parsed_bodies() {
  thread_local std::unordered_map<std::string, NameList> parsed;
  return parsed;
}
}  // namespace

void forget_debug_body_parses() {
  std::unordered_map<std::string, NameList>& parsed = debug_parsed_bodies();
  if (!parsed.empty()) parsed.clear();
}

std::vector<std::string> step_field_texts(std::string_view raw_query) {
  static const pycompat::re::PatternPtr pattern = pycompat::re::compile(
      R"(step(?:[\s)]|/\*[\s\S]*?\*/|--[^\n]*)*\[(?:\s|/\*[\s\S]*?\*/|--[^\n]*)*([^\]]+?)(?:\s|/\*[\s\S]*?\*/|--[^\n]*)*\])",
      pycompat::re::IGNORECASE);
  // The texts of the body's string literals are blanked first (their quotes kept, a doubled
  // quote read as one), so that a literal such as 'step /* x */ [' names no field.
  // Comments are passed over as they stand (a quote in them opens nothing).
  std::string scanned(raw_query);
  for (std::size_t i = 0; i < scanned.size(); ++i) {
    if (scanned.compare(i, 2, "--") == 0) {
      i = std::min(scanned.find('\n', i), scanned.size());
      continue;
    }
    if (scanned.compare(i, 2, "/*") == 0) {
      const std::size_t end = scanned.find("*/", i + 2);
      i = end == std::string::npos ? scanned.size() : end + 1;
      continue;
    }
    if (scanned[i] != '\'') continue;
    for (++i; i < scanned.size(); ++i) {
      if (scanned[i] == '\'') {
        if (i + 1 < scanned.size() && scanned[i + 1] == '\'') {
          scanned[i] = scanned[i + 1] = ' ';
          ++i;
          continue;
        }
        break;
      }
      scanned[i] = ' ';
    }
  }
  std::vector<std::string> out;
  for (const auto& m : pattern->finditer(scanned))
    out.push_back(pycompat::upper(pycompat::strip(m.group_text(1))));
  return out;
}

// The fields the body reads from STEP: those of its parse first (whatever brackets, case or
// comments it writes), then those that the text scan finds and the parse does not (the scan
// alone when the parser rejects the body). The parse of one body is kept for the next walk.
// While debug records are kept, a request parses each body once and records it, as a process
// meeting the body for the first time does, and takes no parse of an earlier request.
NameList recurse_step_refs_from_raw_query(std::string_view raw_query) {
  thread_local std::unordered_map<std::string, NameList> kept_bodies;
  std::unordered_map<std::string, NameList>& parsed_bodies =
      shared::should_collect(shared::current_context().debug_mode, false) &&
              shared::debug_records_kept()
          ? debug_parsed_bodies()
          : kept_bodies;
  NameList out;
  std::unordered_set<std::string> seen;
  if (const auto it = parsed_bodies.find(std::string(raw_query)); it != parsed_bodies.end()) {
    out = it->second;
  } else {
    try {
      out = recurse_row_reads(parser::parse_query(std::string(raw_query) + ";").actions).step;
    } catch (const std::exception&) {
      out.clear();
    }
    if (parsed_bodies.size() >= 64) parsed_bodies.clear();
    parsed_bodies.emplace(std::string(raw_query), out);
  }
  for (const std::string& ref : out) seen.insert(ref);
  for (std::string& ref : step_field_texts(raw_query)) {
    if (ref.empty() || !seen.insert(ref).second) continue;
    out.push_back(std::move(ref));
  }
  return out;
}

namespace {

StepFieldResolver::Declared declared_namespaces(const Feature& feature) {
  using pycompat::Value;
  if (!feature.properties.is_dict()) return {};
  const pycompat::Dict& properties = feature.properties.as_dict();
  StepFieldResolver::Declared out = used_namespaces(properties);
  if (!out.unnamed) {
    if (const Value* in = properties.find("namespace_in");
        in != nullptr && in->is_str() && !in->as_str().empty())
      out.unnamed = pycompat::upper(in->as_str());
  }
  return out;
}

// Whether `key` upper-cased is `upper` (itself upper-cased). A name of ASCII letters alone,
// as nearly every name is, is compared in place: only a name outside ASCII is upper-cased
// into a copy, so that a scan of the set for one field allocates nothing per name.
bool upper_is(std::string_view key, std::string_view upper) {
  if (pycompat::isascii(key)) return pycompat::same_ascii_upper(key, upper);
  return pycompat::upper(key) == upper;
}

}  // namespace

StepFieldResolver::StepFieldResolver(std::string_view feature_name,
                                     const LocalFeatures& local_features)
    : feature_name_(feature_name),
      local_features_(local_features),
      feature_(get_feature(feature_name, local_features)),
      declared_(declared_namespaces(feature_)) {}

const std::string& StepFieldResolver::owner() const {
  if (owner_) return *owner_;
  std::string owner(feature_name_);
  if (owner.find('.') == std::string::npos) {
    const ExprPtr* from = feature_.params.find("from");
    if (from != nullptr && (*from)->is_identifier()) owner = (*from)->get_value_identifier();
  }
  for (const char* list : {"bind_features", "follow_features"}) {
    if (owner.find('.') != std::string::npos) break;
    const ExprPtr* e = feature_.params.find(list);
    if (e == nullptr || !(*e)->is_not_empty()) continue;
    NameList edges;
    append_identifier_elements(edges, *e, local_features_);
    for (const FeatureName& edge : edges) {
      if (edge.find('.') == std::string::npos) continue;
      owner = edge;
      break;
    }
  }
  return owner_.emplace(std::move(owner));
}

std::optional<FeatureName> StepFieldResolver::operator()(std::string_view written) const {
  const LocalFeatures& local_features = local_features_;
  const std::string name = pycompat::upper(pycompat::strip(std::string(written)));
  if (name.starts_with("LU.")) return resolve_recurse_body_feature_name(name, local_features);
  if (declared_.any()) {
    if (name.starts_with('_')) {
      const std::size_t dot = name.find('.');
      if (dot == std::string::npos) return std::nullopt;
      for (const auto& [alias, ns] : declared_.aliases) {
        if (alias == std::string_view(name).substr(0, dot))
          return resolve_recurse_body_feature_name(ns + name.substr(dot), local_features);
      }
      return std::nullopt;
    }
    if (name.find('.') == std::string::npos) {
      for (const auto& [key, feature] : local_features.iter_all()) {
        if (key.find('.') == std::string::npos && upper_is(key, name)) return key;
      }
    }
    if (declared_.unnamed)
      return resolve_recurse_body_feature_name(*declared_.unnamed + "." + name, local_features);
    return resolve_recurse_body_feature_name(name, local_features);
  }
  if (std::optional<FeatureName> found = resolve_recurse_body_feature_name(name, local_features))
    return found;
  const std::string& owner = this->owner();
  const std::size_t dot = owner.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  return resolve_recurse_body_feature_name(owner.substr(0, dot + 1) + name, local_features);
}

std::optional<FeatureName> resolve_recurse_body_feature_name(std::string_view name,
                                                             const LocalFeatures& local_features) {
  // A field written as no feature name could be (STEP[""]) names no feature: the body's
  // compiler refuses it as a field of no STEP row.
  if (!shared::is_valid_name(name)) return std::nullopt;
  if (lookup::get_feature_or_none(name, local_features) != nullptr) return FeatureName(name);
  const std::string upper = pycompat::upper(name);
  for (const auto& [key, feature] : local_features.iter_all()) {
    if (upper_is(key, upper)) return key;
  }
  return std::nullopt;
}

}  // namespace lumora::translator
