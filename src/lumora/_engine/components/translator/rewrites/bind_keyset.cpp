// The @BIND_KEYSET rewrite: every BIND_KEYSET binding of the closure becomes a BIND_SQL
// binding over the chosen keyset's query with its parameters filled (a BIND_SQL_OR over
// the source's own query when it names an external source), and the choice is recorded.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/bind_keyset.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/components/translator/rewrites/install.hpp"
#include "lumora/_engine/components/translator/rewrites/utils.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::rewrites {

namespace dm = lumora::datamodel;
using pycompat::Value;
using shared::DataTypeEnum;
using shared::LanguageEnum;
using shared::UserException;

void add_extra_dependencies(LocalFeatures& local_features, const std::string& binder,
                            std::span<const std::string> names) {
  dm::FeatureDependencyList deps = local_features.additional_dependencies();
  const std::vector<std::string>* existing = deps.find(binder);
  std::vector<std::string> list = existing ? *existing : std::vector<std::string>{};
  for (const std::string& name : names)
    if (!name.empty() && std::find(list.begin(), list.end(), name) == list.end())
      list.push_back(name);
  deps.set(binder, std::move(list));
  local_features.set_additional_dependencies(std::move(deps));
}

namespace {

ExprPtr param_or_empty(const Feature& feature, std::string_view name) {
  ExprPtr expr = feature.param(name);
  return expr ? expr : dm::Expression::Empty();
}

void add_extra_dependency(LocalFeatures& local_features, const std::string& binder,
                          const std::string& name) {
  add_extra_dependencies(local_features, binder, std::span<const std::string>(&name, 1));
}

std::vector<std::string> texts_of(const Value& list) {
  std::vector<std::string> out;
  for (const Value& item : list.items()) out.push_back(item.str());
  return out;
}

const Value& field(const Value& record, std::string_view key) {
  return *record.as_dict().find(key);
}

// Stores the rewritten binder (a copy, so that a feature shared with another set stays as
// it was) with its new function, parameters and resolution record.
void store_binder(LocalFeatures& local_features, const std::string& name, const Feature& binder,
                  std::string function, dm::Params params, const Value& record) {
  Feature updated = binder.deep_copy();
  updated.function = std::move(function);
  updated.params = std::move(params);
  if (!updated.computed_properties.is_dict()) updated.computed_properties = Value::dict();
  updated.computed_properties.mut().as_dict().set(Value("keyset_resolution"), record);
  local_features.set(name, std::move(updated));
}

ExprPtr nested_or_false(const Feature& binder) {
  ExprPtr nested = binder.param("nested");
  return nested ? nested : dm::Expression::Literal(Value(false), DataTypeEnum::BOOLEAN);
}

struct Binding {
  const std::string& name;
  const Feature& binder;
  std::string requested;
  const Feature& source;
  ExprPtr params;
};

// A binding over an external source: its own query drives the keys.
Value resolve_direct(LocalFeatures& local_features, const Binding& b,
                     const std::vector<std::string>& active_sources) {
  if (b.params->is_not_empty()) {
    throw UserException("BIND-KEYSET-DIRECT-SOURCE-PARAMS",
                        "@BIND_KEYSET() direct source binding does not accept parameters; remove "
                        "the ROW argument.",
                        model::feature_location(b.name, local_features));
  }
  auto [record, pairing] = _direct_source_resolution(b.name, b.requested, b.binder, b.source,
                                                     local_features, active_sources);
  std::sort(pairing.begin(), pairing.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  std::string keys;
  for (const auto& [reference, target] : pairing) {
    if (!keys.empty()) keys += ",";
    keys += reference + "=" + target;
  }
  const std::string table = param_or_empty(b.source, "source_table")->get_value_str();
  const Value& candidate = field(record, "candidates").as_list()[0];
  dm::Params params;
  params.set("queries", dm::ArrayExpr({dm::Expression::Literal(field(candidate, "substituted_sql"),
                                                               DataTypeEnum::QUERY)}));
  params.set("tables_per_query", dm::ArrayExpr({dm::Expression::LiteralVarchar("")}));
  params.set("features", param_or_empty(b.binder, "features"));
  params.set("keyset_name",
             dm::Expression::LiteralVarchar("DIRECT:" + b.requested + "|" + table + "|" + keys));
  params.set("nested", nested_or_false(b.binder));
  store_binder(local_features, b.name, b.binder, "BIND_SQL_OR", std::move(params), record);
  return std::move(record);
}

// The member names of the keyset or group the binding names, in order.
std::vector<std::string> keyset_members(LocalFeatures& local_features, const Binding& b,
                                        std::string_view kind) {
  if (kind == "KEYSET") return {b.requested};
  std::vector<std::string> members;
  for (const ExprPtr& member : _members(param_or_empty(b.source, "members"), local_features)) {
    if (member->is_identifier()) members.push_back(member->get_value_identifier());
  }
  if (members.empty()) {
    throw UserException("KEYSET-GROUP-EMPTY",
                        "KEYSET_GROUP() requires at least one KEYSET feature; add a keyset "
                        "reference to the group.",
                        model::feature_location(b.requested, local_features));
  }
  if (!members.empty()) add_extra_dependencies(local_features, b.name, members);
  return members;
}

// The FOR targets must have the keyset's entity (both sides through aliases); targets and
// keysets without one are not compared.
void check_target_entities(LocalFeatures& local_features, const Binding& b,
                           const std::string& keyset_entity) {
  if (keyset_entity.empty()) return;
  const std::string keyset_entity_name = _unaliased_name(keyset_entity, local_features);
  for (const ExprPtr& target :
       param_or_empty(b.binder, "features")->get_inner_exprs(&local_features)) {
    const std::string target_name = target->get_value_feature_name().value_or(std::string());
    // Types are not inferred yet when the bindings are rewritten: an INPUT's declared type
    // names its entity.
    const dm::TypePtr type = model::declared_or_inferred_type(target_name, local_features);
    const std::optional<std::string> target_entity = type ? type->get_entity() : std::nullopt;
    if (!target_entity || _unaliased_name(*target_entity, local_features) == keyset_entity_name) {
      continue;
    }
    const std::string binder_label = feature_label(b.name, &local_features);
    throw UserException(
        "BIND-KEYSET-ENTITY-MISMATCH",
        "@BIND_KEYSET() keyset entity " + feature_label(keyset_entity, &local_features) +
            " must match the FOR target entity " + feature_label(*target_entity, &local_features) +
            "; bind a keyset for that entity or change the INPUT annotation when defining " +
            binder_label + ".",
        model::feature_location(b.name, local_features),
        Value::dict({{Value("feature_name"), Value(b.name)},
                     {Value("feature_label"), Value(binder_label)}}));
  }
}

// Whether the response data of this compilation already holds `item` under `key`. The SQL
// driver runs the internal rewrites again on its own copy of the same canonical base; a
// binding is recorded, and warned about, once.
bool already_recorded(std::string_view key, const Value& item) {
  const shared::OutputDataStack stack = shared::get_output_data_stack();
  const std::string ns = shared::resolve_output_namespace(true, std::nullopt, stack.get());
  const Value data = shared::get_output_data();
  const Value* entry = data.as_dict().find(std::string_view(ns));
  const Value* list = entry && entry->is_dict() ? entry->as_dict().find(key) : nullptr;
  if (list == nullptr || !list->is_list()) return false;
  const auto& items = list->as_list().items();
  return std::find(items.begin(), items.end(), item) != items.end();
}

void warn(std::string_view code, std::string message) {
  const Value warning =
      Value::dict({{Value("code"), Value(std::string(code))}, {Value("message"), Value(message)}});
  if (!already_recorded("warnings", warning)) shared::add_output_warning(warning);
}

// A binding over a keyset or a keyset group: one candidate per member, the choice among
// them, and the binder as a BIND_SQL over the chosen query.
Value resolve_keyset(LocalFeatures& local_features, const Binding& b,
                     const std::vector<std::string>& active_sources, LanguageEnum language) {
  const Value values =
      b.params->is_not_empty() ? _row_values(b.params, local_features) : Value::dict();
  const std::string& function = b.source.function;
  // A mapped source becomes a direct one only when the query reads it: one still in its
  // written form is one that no feature of the query uses.
  if (function == "EXTERNAL_COLUMNS" || function == "INLINE_COLUMNS") {
    throw UserException("BIND-KEYSET-DIRECT-SOURCE-INACTIVE",
                        "@BIND_KEYSET(" + b.requested +
                            ") requires that mapped source to be active with matching BIND TO "
                            "keys; use the source in the query or bind a KEYSET instead.",
                        model::feature_location(b.name, local_features));
  }
  if (function != "KEYSET" && function != "KEYSET_GROUP") {
    throw UserException("BIND-KEYSET-UNSUPPORTED-REFERENCE",
                        "@BIND_KEYSET() only accepts KEYSET, KEYSET_GROUP, EXTERNAL_COLUMNS, or "
                        "INLINE_COLUMNS features; " +
                            feature_label(b.requested, &local_features) + " uses " + function +
                            "().",
                        model::feature_location(b.name, local_features));
  }
  const std::vector<std::string> members = keyset_members(local_features, b, function);
  // The members agree on entity and parameters before any is substituted, so that a group
  // of mixed members is reported as such and not as one member's parameter mismatch.
  std::vector<KeysetDeclaration> declared;
  for (const std::string& member : members) {
    declared.push_back(keyset_declaration(member, local_features, language));
  }
  auto differs = [&](auto part) {
    return std::any_of(declared.begin(), declared.end(), [&](const KeysetDeclaration& d) {
      return part(d) != part(declared.front());
    });
  };
  if (differs([](const KeysetDeclaration& d) { return d.entity; })) {
    throw UserException("KEYSET-GROUP-ENTITY-MISMATCH",
                        "KEYSET_GROUP() members must use the same entity; move incompatible "
                        "keysets into separate groups.",
                        model::feature_location(b.requested, local_features));
  }
  if (differs([](const KeysetDeclaration& d) { return d.parameter_names; })) {
    throw UserException("KEYSET-GROUP-PARAM-MISMATCH",
                        "KEYSET_GROUP() members must use the same named parameter set; align "
                        "their :parameters.",
                        model::feature_location(b.requested, local_features));
  }
  std::vector<Value> candidates;
  for (const std::string& member : members) {
    candidates.push_back(_keyset_candidate(member, values, local_features, language));
  }
  check_target_entities(local_features, b, field(candidates.front(), "entity").str());

  std::vector<std::size_t> aligned;
  std::vector<Value> matched;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::vector<std::string> hits;
    for (const std::string& table : texts_of(field(candidates[i], "source_lineage"))) {
      if (std::find(active_sources.begin(), active_sources.end(), table) != active_sources.end()) {
        hits.push_back(table);
      }
    }
    if (!hits.empty()) aligned.push_back(i);
    matched.push_back(text_list(hits));
  }
  std::size_t selected = 0;
  std::string reason = "PINNED";
  Value warning;
  if (function == "KEYSET_GROUP" && !aligned.empty()) {
    selected = aligned.front();
    reason = "SOURCE_ALIGNMENT";
    if (aligned.size() > 1) {
      static const shared::TemplateCompiled kAmbiguous(
          "KEYSET_GROUP {{ group }} aligns with more than one active external source; member "
          "{{ selected }} was selected by group order over {{ others|join(', ') }}. Pin the "
          "intended population with @BIND_KEYSET({{ selected }}).");
      std::vector<std::string> others;
      for (std::size_t k = 1; k < aligned.size(); ++k) {
        others.push_back(_unaliased_name(members[aligned[k]], local_features));
      }
      warning = Value("BIND-KEYSET-GROUP-AMBIGUOUS-ALIGNMENT");
      warn(warning.as_str(),
           kAmbiguous.render(
               {{"group", Value(b.requested)},
                {"selected", Value(_unaliased_name(members[selected], local_features))},
                {"others", text_list(others)}}));
    }
  } else if (function == "KEYSET_GROUP") {
    reason = "NO_ALIGNMENT_FALLBACK";
    warning = Value("BIND-KEYSET-GROUP-NO-SOURCE-ALIGNMENT");
    warn(warning.as_str(), "KEYSET_GROUP " + b.requested +
                               " does not align with any active external source; member " +
                               members[selected] +
                               " was selected by group order. Pin the intended population with "
                               "@BIND_KEYSET(" +
                               members[selected] + ").");
  }

  Value recorded = Value::list();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    recorded.as_list().append(
        Value::dict({{Value("member"), field(candidates[i], "member")},
                     {Value("source_lineage"), field(candidates[i], "source_lineage")},
                     {Value("matched_sources"), matched[i]},
                     {Value("substituted_sql"), field(candidates[i], "substituted_sql")}}));
  }
  std::vector<std::string> binding;
  for (const ExprPtr& target :
       param_or_empty(b.binder, "features")->get_inner_exprs(&local_features)) {
    binding.push_back(target->get_value_feature_name().value_or(std::string()));
  }
  // The binding reads each bound feature from the column of its name; a query whose columns
  // are all named in its text and none of them so (a keyset stored in a namespace whose SQL
  // names the column by the short name) would fail in the database, so it is refused here.
  const std::string& chosen = field(candidates[selected], "substituted_sql").str();
  if (const std::optional<std::vector<std::string>> columns =
          keyset_output_columns(chosen, language)) {
    for (const std::string& target : binding) {
      const bool given = std::any_of(columns->begin(), columns->end(), [&](const std::string& c) {
        return pycompat::upper(c) == pycompat::upper(target);
      });
      if (given) continue;
      throw UserException(
          "BIND-KEYSET-COLUMN-NOT-FOUND",
          "@BIND_KEYSET() binds " + feature_label(target, &local_features) +
              " from the column of that name, which the query of keyset " + members[selected] +
              " does not give (its columns: " + pycompat::join(", ", *columns) +
              "); name the column " + target + " in the keyset's SQL, as in AS \"" + target + "\".",
          model::feature_location(b.name, local_features));
    }
  }
  Value record = Value::dict({{Value("binding"), text_list(binding)},
                              {Value("requested_feature"), Value(b.requested)},
                              {Value("requested_kind"), Value(function)},
                              {Value("active_sources"), text_list(active_sources)},
                              {Value("candidates"), recorded},
                              {Value("selected_member"), Value(members[selected])},
                              {Value("selection_reason"), Value(reason)},
                              {Value("warning"), warning}});
  dm::Params params;
  params.set("query", dm::Expression::Literal(field(candidates[selected], "substituted_sql"),
                                              DataTypeEnum::QUERY));
  params.set("features", param_or_empty(b.binder, "features"));
  params.set("nested", nested_or_false(b.binder));
  store_binder(local_features, b.name, b.binder, "BIND_SQL", std::move(params), record);
  return record;
}

}  // namespace

Value rewrite_bind_keyset(LocalFeatures& local_features) {
  const LanguageEnum language = local_features.get_language().value_or(LanguageEnum::DUCKDB);
  // The tables the request's SQL sources read (each source query's lineage is parsed) are
  // needed only to resolve a BIND_KEYSET: they are read when the first binder is met, before
  // the loop changes anything, so every binder sees what a reading at entry would give.
  std::optional<std::vector<std::string>> active_sources;
  Value records = Value::list();
  if (!holds_function(local_features, {"BIND_KEYSET"})) return records;
  // The pairs are read first: binders stored during the loop are not visited again.
  const datamodel::ClosureListing entries = local_features.iter_full_closure();
  for (const auto& [name, binder] : entries) {
    if (std::string_view(binder->function) != "BIND_KEYSET") continue;
    if (!active_sources) active_sources = _active_sources(local_features, language);
    const ExprPtr reference = binder->param("keyset_or_source");
    if (!reference || !reference->is_identifier()) {
      throw UserException("BIND-KEYSET-REFERENCE-NOT-FEATURE",
                          "@BIND_KEYSET() requires a KEYSET, KEYSET_GROUP, EXTERNAL_COLUMNS, or "
                          "INLINE_COLUMNS feature reference.",
                          datamodel::locations_to_value(datamodel::param_name_to_location(
                              name, "keyset_or_source", &local_features)));
    }
    const std::string requested = reference->get_value_identifier();
    auto not_found = [&](const std::string& missing) {
      return UserException(
          "BIND-KEYSET-FEATURE-NOT-FOUND",
          "@BIND_KEYSET() cannot resolve " + missing + "; define or import that keyset feature.",
          model::feature_location(name, local_features));
    };
    if (!local_features.contains(requested)) {
      local_features.load_features({requested});
      if (!local_features.contains(requested)) throw not_found(requested);
    }
    const std::string resolved = _unaliased_name(requested, local_features);
    if (!local_features.contains(resolved)) throw not_found(resolved);
    // Held by handle: storing features below must not release the source or the binder.
    const dm::FeaturePtr source = local_features.get_ptr(resolved);
    const Binding b{name, *binder, requested, *source, param_or_empty(*binder, "params")};
    add_extra_dependency(local_features, name, "");
    const bool direct = is_external_sql_source(source->function);
    if (!direct) {
      add_extra_dependency(local_features, name, requested);
      add_extra_dependency(local_features, name, resolved);
    }
    if (b.params->is_identifier()) {
      add_extra_dependency(local_features, name, b.params->get_value_identifier());
    }
    records.as_list().append(direct ? resolve_direct(local_features, b, *active_sources)
                                    : resolve_keyset(local_features, b, *active_sources, language));
  }
  for (const Value& record : records.items()) {
    if (already_recorded("keyset_resolutions", record)) continue;
    shared::add_output_data("keyset_resolutions", record, shared::DebugStage::REWRITES,
                            shared::DebugLevel::INFO,
                            {.for_client_response = true,
                             .description = "Compile-time keyset resolution",
                             .mode = shared::AddOutputMode::APPEND});
  }
  return records;
}

void install_bind_keyset_rewrites() {
  auto& operations = datamodel::local_features_hooks().operations;
  operations.try_emplace("validate_bind_keyset_params_are_constant",
                         [](LocalFeatures& local_features, bool) {
                           validate_bind_keyset_params_are_constant(local_features);
                         });
}

}  // namespace lumora::translator::rewrites
