// The CREATE, ALTER and DROP FEATURE(S) handler and its persist step.
#include "lumora/_engine/components/actions/feature_ddl.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "lumora/_engine/components/actions/select_lists.hpp"
#include "lumora/_engine/components/actions/show_entities.hpp"
#include "lumora/_engine/components/parser/formula_facts.hpp"
#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/components/translator/model/stage_types.hpp"
#include "lumora/_engine/components/translator/rewrites/eval_const.hpp"
#include "lumora/_engine/components/translator/rewrites/formula_analysis.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_variants.hpp"
#include "lumora/_engine/components/translator/rewrites/transform_method.hpp"
#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/components/translator/stages/templates/recurse.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/features/converters.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::actions {

using datamodel::ExprPtr;
using datamodel::Feature;
using datamodel::FeaturePtr;
using datamodel::LocalFeatures;
using datamodel::OrderedMap;
using pycompat::Value;
using shared::ApplicationException;
using shared::DebugLevel;
using shared::DebugStage;
using shared::LanguageEnum;
using shared::OmrelActionType;
using shared::UserException;

namespace {

bool is_persistent(const Feature& feature) {
  if (!feature.properties.is_dict()) return false;
  // Asked of every feature of the request: the key is hashed once, when compiled.
  static constexpr pycompat::StrKey kModeTemporary("mode_temporary");
  const Value* mode = feature.properties.as_dict().find(kModeTemporary);
  return mode != nullptr && mode->is_str() && mode->as_str() == "PERSISTENT";
}

std::string text_of(const Value& value) {
  return value.is_str() ? std::string(value.as_str()) : value.str();
}

std::vector<std::string> names_of(const OrderedMap<FeaturePtr>& features) {
  std::vector<std::string> names;
  for (const auto& [name, feature] : features) names.push_back(name);
  return names;
}

// The part of a dotted name after its last ".".
std::string short_name(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Step 2: WITH helpers of persisted statements become unnamed features embedded in the
// features that use them, and every reference follows the new names.
OrderedMap<FeaturePtr> rename_with_helpers(const OrderedMap<FeaturePtr>& features_to_persist) {
  std::set<std::string> reserved_names;
  for (const auto& [name, feature] : features_to_persist) reserved_names.insert(name);
  OrderedMap<std::string> rename_map;
  for (const auto& [name, feature] : features_to_persist) {
    if (feature->query_clause != shared::QueryClauseEnum::WITH) continue;
    std::string candidate = "UNNAMED_" + short_name(name);
    if (reserved_names.contains(candidate)) {
      candidate = "UNNAMED_" + short_name(name) + "_" + shared::sha256_hex(name).substr(0, 16);
    }
    rename_map.set(name, candidate);
    reserved_names.insert(candidate);
  }
  if (rename_map.empty()) return features_to_persist;
  OrderedMap<FeaturePtr> renamed;
  for (const auto& [name, feature] : features_to_persist) {
    const std::string* new_name = rename_map.find(name);
    const std::string key = new_name ? *new_name : name;
    auto copy = std::make_shared<Feature>(feature->deep_copy());
    copy->name = key;
    datamodel::Params params;
    for (const auto& [param, expr] : feature->params) {
      params.set(param, _rename_feature_references(expr, rename_map));
    }
    copy->params = std::move(params);
    // The fields a walk's body reads from STEP, and the WITH and ON texts of an EXTEND ... ON,
    // name the helpers too.
    translator::rename_text_references(*copy, rename_map);
    renamed.set(key, std::move(copy));
  }
  return renamed;
}

}  // namespace

namespace {
// The WITH and ON texts of an EXTEND ... ON, as written (none for another feature).
std::vector<std::string> extend_on_texts_of(const Feature& feature) {
  std::vector<std::string> out;
  if (feature.function != "EXTEND") return out;
  const ExprPtr on = feature.param("on_condition");
  if (!on || on->is_empty()) return out;
  std::vector<ExprPtr> texts{on};
  if (const ExprPtr fields = feature.param("on_fields"); fields && fields->is_array())
    texts.insert(texts.end(), fields->get_inner_exprs().begin(), fields->get_inner_exprs().end());
  for (const ExprPtr& text : texts) {
    if (text && text->is_literal())
      out.push_back(shared::text::undouble_single_quotes(text->get_value_str()));
  }
  return out;
}
}  // namespace

std::vector<std::string> extend_on_text_roots(const Feature& feature) {
  std::vector<std::string> out;
  for (const std::string& text : extend_on_texts_of(feature)) {
    if (const auto ids = translator::rewrites::_extract_identifiers_from_formula(text)) {
      // BASE stands for the row the EXTEND extends, never for a feature.
      for (const std::string& id : *ids) {
        if (shared::text::upper(id) != "BASE") out.push_back(id);
      }
    }
  }
  return out;
}

namespace {
// Appends the names the calls of a cut call: the name of a generic call, and for a call
// chained with "." on a name both its whole dotted name and its method's.
void append_called_names(const std::vector<parser::CalledNamePiece>& pieces,
                         std::vector<std::string>& out) {
  for (const parser::CalledNamePiece& piece : pieces) {
    const std::string name = shared::text::upper(piece.name);
    // A call chained with "." on a name (LU.T.TRIPLE(x), as the stored texts write a call
    // of LU.T.TRIPLE) calls the whole dotted name where a feature has it.
    if (!piece.base_used.empty()) out.push_back(shared::text::upper(piece.base_used) + "." + name);
    out.push_back(name);
  }
}
}  // namespace

std::vector<std::string> extend_on_text_calls(const Feature& feature) {
  std::vector<std::string> out;
  for (const std::string& text : extend_on_texts_of(feature)) {
    const translator::rewrites::FormulaAnalysisPtr analysis =
        translator::rewrites::_analyze_formula(text);
    if (analysis != nullptr) append_called_names(analysis->called_name_pieces, out);
  }
  return out;
}

std::vector<std::string> transform_body_calls(const Feature& feature) {
  std::vector<std::string> out;
  if (feature.function != "TRANSFORM") return out;
  const ExprPtr body = feature.param("raw_query");
  if (!body || !body->is_literal() || !body->get_value().is_str()) return out;
  const std::string text = shared::text::undouble_single_quotes(body->get_value_str());
  try {
    if (const std::optional<parser::FormulaFacts> facts = parser::read_formula_facts(text + ";"))
      append_called_names(facts->called_name_pieces, out);
  } catch (const std::exception&) {
    // A body the parser refuses names nothing here; its compilation reports it.
  }
  return out;
}

namespace {

// The request's registry store; every statement that writes or lists the registry needs one.
std::shared_ptr<registry::RegistryStore> required_registry_store() {
  std::shared_ptr<registry::RegistryStore> store = shared::get_registry_store();
  if (!store) {
    throw ApplicationException(
        "NO-REGISTRY-STORE",
        "DROP/ALTER/CREATE FEATURE requires an active registry store (set via "
        "registry_store_scope).");
  }
  return store;
}

Value options_of(const parser::AntlrAction& action) {
  return Value::dict(
      {{"if_exists", action.get("if_exists")}, {"if_possible", action.get("if_possible")}});
}

// The statement's property values are the texts of its string literals without their outer
// quotes, a quote inside still written twice: the store is given the text each literal means
// ('it''s' is it's).
Value meant_alterations(const Value& alterations) {
  if (!alterations.is_dict()) return alterations;
  Value out = Value::dict();
  for (const auto& entry : alterations.as_dict()) {
    out.as_dict().set(entry.key,
                      entry.value.is_str()
                          ? Value(shared::text::undouble_single_quotes(entry.value.as_str()))
                          : entry.value);
  }
  return out;
}

// The position changes of an ALTER, the feature an AFTER or BEFORE names read under the
// request's USE as the altered features are (AFTER c, BEFORE _o.b): the store looks the
// reference up by its full name.
Value positions_of(const parser::AntlrAction& action, const Value& used_global_properties) {
  Value positions = action.get("positions");
  if (!positions.is_list() || !used_global_properties.is_dict() ||
      used_global_properties.as_dict().empty())
    return positions;
  Value out = Value::list();
  for (const Value& entry : positions.as_list()) {
    const bool reference =
        entry.is_tuple() && entry.as_tuple().size() == 2 && entry.as_tuple()[1].is_str() &&
        (entry.as_tuple()[0] == Value("AFTER") || entry.as_tuple()[0] == Value("BEFORE"));
    if (!reference) {
      out.as_list().append(entry);
      continue;
    }
    std::vector<std::string> name = feature_names_under_use(
        {std::string(entry.as_tuple()[1].as_str())}, used_global_properties);
    out.as_list().append(Value::tuple(entry.as_tuple()[0], Value(std::move(name.front()))));
  }
  return out;
}

Value alteration_of(const parser::AntlrAction& action, const Value& used_global_properties) {
  return Value::dict({{"if_exists", action.get("if_exists")},
                      {"alterations", meant_alterations(action.get("alterations"))},
                      {"positions", positions_of(action, used_global_properties)}});
}

void record_answer(const std::string& sql, const Value& outputs) {
  const shared::OutputOptions for_response{.for_client_response = true};
  shared::add_output_data("query_sql", Value(sql), DebugStage::OUTPUT, DebugLevel::INFO,
                          for_response);
  shared::add_output_data("query_outputs", outputs, DebugStage::OUTPUT, DebugLevel::INFO,
                          for_response);
}

// The answer rows as SQL of the target language.
std::string answer_sql(const std::vector<std::pair<std::string, registry::FeatureOutcome>>& results,
                       LanguageEnum language) {
  auto quoted = [language](const std::string& text) {
    return "'" + translator::sql_literal_string(text, language) + "'";
  };
  std::string sql = "SELECT feature_name, status, message";
  std::string rows;
  for (const auto& [name, outcome] : results) {
    if (!rows.empty()) rows += ", ";
    if (language == LanguageEnum::BIGQUERY) {
      rows += "STRUCT(" + quoted(name) + " as feature_name, " + quoted(outcome.status) +
              " as status, " + quoted(outcome.message) + " as message)";
    } else {
      rows +=
          "(" + quoted(name) + ", " + quoted(outcome.status) + ", " + quoted(outcome.message) + ")";
    }
  }
  // Every language but BigQuery reads a VALUES table (the form DuckDB, Trino and
  // DataFusion share).
  if (language == LanguageEnum::BIGQUERY) return sql + "\nFROM UNNEST([" + rows + "])";
  return sql + "\nFROM (VALUES " + rows + ") AS t(feature_name, status, message)";
}

// Name -> depth (1 for a direct dependency) of everything the feature reaches through
// `direct`, walking only the features of the set; the shortest path decides the depth.
template <class Direct>
datamodel::DependencyDepths dependency_depths(const std::string& name, LocalFeatures& set,
                                              Direct direct) {
  datamodel::DependencyDepths depths;
  std::vector<std::string> frontier{name};
  for (std::int64_t depth = 1; !frontier.empty(); ++depth) {
    std::vector<std::string> next;
    for (const std::string& node : frontier) {
      if (!set.contains(node)) continue;
      for (const std::string& dependency : direct(node)) {
        if (dependency == name || depths.contains(dependency)) continue;
        depths.set(dependency, depth);
        next.push_back(dependency);
      }
    }
    frontier = std::move(next);
  }
  return depths;
}

// The dependency maps the registry keeps (structural edges, and every edge), for the
// features whose maps the feature model has not filled.
void fill_dependency_depths(LocalFeatures& set) {
  // The walks that follow feature literals load the persisted features those name (the
  // feature a RELATED adds, say) into the set: the features are taken as they are before.
  const std::vector<LocalFeatures::Entry> entries = set.iter_all();
  for (const auto& [name, feature] : entries) {
    if (!feature) continue;
    if (!feature->dependencies) {
      feature->dependencies = dependency_depths(name, set, [&](const std::string& node) {
        return translator::compute_direct_dependencies(node, set, nullptr, false);
      });
    }
    if (!feature->dependencies_full) {
      feature->dependencies_full = dependency_depths(name, set, [&](const std::string& node) {
        return translator::compute_direct_dependencies_generic(node, set, nullptr, true);
      });
    }
  }
}

}  // namespace

// A TRANSFORM is typed by its inner query: the fields of the rows it packs are the outputs of
// the inner selection, which the function's signature (an array of rows of no known field)
// cannot tell. The stored type is the one a selection of the same definition infers.
void prime_transform_output_types(LocalFeatures& set) {
  const translator::inference::NestedCompileHook& hook =
      translator::inference::nested_compile_hook();
  if (!hook) return;
  // Each TRANSFORM with the function its METHOD compiles it as: the unnesting form without a
  // METHOD, the correlated one for CORRELATED. Those of another METHOD are typed otherwise.
  std::vector<std::pair<std::string, std::string_view>> transforms;
  for (const auto& [name, feature] : set.iter_all()) {
    if (!feature || feature->function != "TRANSFORM") continue;
    const datamodel::ExprPtr method = feature->param("method");
    std::string_view function = translator::rewrites::kDefaultTransformFunction;
    if (method && method->is_not_empty() && !method->get_value().is_none()) {
      const pycompat::Value& written = method->get_value();
      if (!written.is_str() || written.as_str() != "CORRELATED") continue;
      function = "TRANSFORM_C";
    }
    transforms.emplace_back(name, function);
  }
  if (transforms.empty()) return;
  // Typed in a copy that loads what the arrays read from the registry, so that the set to
  // persist holds only its own features; in the order of definition, each after the features
  // its array reaches are typed. A TRANSFORM that has its type is not matched against the
  // signature, whose KEY position takes no key of a plain type.
  LocalFeatures typing = set.clone();
  for (const auto& [name, function] : transforms) {
    const datamodel::ExprPtr from = typing.at(name).param("from");
    if (from && from->is_identifier()) {
      const std::string array = from->get_value_identifier();
      if (!typing.contains(array)) typing.load_features({array});
      typing.load_unnamed_features();
      // What the array reads from the registry (the array a CARRY packs into, the values it
      // carries) is typed with it.
      translator::get_upstream_dependencies({array}, typing, nullptr, true);
      typing.load_unnamed_features();
      translator::inference::compute_local_features_with_inferred_attributes({array}, typing,
                                                                             false);
    }
    if (datamodel::TypePtr type = hook({name, std::string(function), "transform"}, typing)) {
      typing.at(name).feature_type = type;
      set.at(name).feature_type = std::move(type);
    }
  }
}

namespace {

// The dependency record the registry keeps of each feature of `set` that `recorded` keeps,
// from the maps fill_dependency_depths gave: the structural edges, then the other edges,
// never a compiler-made name.
template <class Recorded>
void record_dependencies(LocalFeatures& set, Recorded recorded) {
  for (const auto& [name, feature] : set.iter_all()) {
    if (!feature || name.starts_with("UNNAMED") || !recorded(*feature)) continue;
    // Compiler-made names never enter a stored dependency list; what they lead to does.
    datamodel::DependencyDepths merged;
    if (feature->dependencies) {
      for (const auto& [dependency, layer] : *feature->dependencies) {
        if (!dependency.starts_with("UNNAMED")) merged.set(dependency, layer);
      }
    }
    if (feature->dependencies_full) {
      for (const auto& [dependency, layer] : *feature->dependencies_full) {
        if (!dependency.starts_with("UNNAMED") && !merged.contains(dependency))
          merged.set(dependency, layer);
      }
    }
    feature->dependencies = std::move(merged);
  }

  // The features an IMPORT list names, and those a RECURSE's body reads from STEP, are read
  // by the inner query, not by an edge that the maps above follow: the stored record holds
  // them too (with what they depend on in the batch, one layer further), so that a DROP of
  // one is refused while the TRANSFORM or RECURSE reads it and the re-creating text reaches it.
  for (const auto& [name, feature] : set.iter_all()) {
    if (!feature || name.starts_with("UNNAMED") || !recorded(*feature)) continue;
    std::vector<std::string> read = translator::imported_feature_names(*feature, set);
    // A WITH helper a text of the feature names is stored inside the feature, as the helpers
    // its edges reach are.
    auto hold_unnamed = [&feature](const std::string& helper, std::int64_t layer) {
      if (!feature->dependencies_full || feature->dependencies_full->empty())
        feature->dependencies_full = feature->dependencies.value_or(datamodel::DependencyDepths{});
      if (!feature->dependencies_full->contains(helper))
        feature->dependencies_full->set(helper, layer);
    };
    // A helper with what it reads in turn: the helpers inside it too, and the stored features
    // in the feature's record, one layer further, so that a DROP of one is refused.
    auto hold_helper = [&](const std::string& helper_name) {
      hold_unnamed(helper_name, 1);
      const Feature* helper = set.get(helper_name);
      if (helper == nullptr || !helper->dependencies_full) return;
      for (const auto& [reached, layer] : *helper->dependencies_full) {
        if (reached == name) continue;
        if (reached.starts_with("UNNAMED"))
          hold_unnamed(reached, layer + 1);
        else if (!feature->dependencies->contains(reached))
          feature->dependencies->set(reached, layer + 1);
      }
    };
    if (feature->function == "RECURSE") {
      for (std::string& dependency :
           translator::compute_direct_dependencies(name, set, nullptr, true)) {
        if (!dependency.starts_with("UNNAMED")) {
          read.push_back(std::move(dependency));
          continue;
        }
        // A helper the body reads from STEP.
        hold_helper(dependency);
      }
    }
    // Those the WITH and ON texts of an EXTEND ... ON name, those the inner query of a
    // TRANSFORM calls, and those the features held in its literals name, for the feature and
    // for each unnamed feature its formula holds (an EXTEND ... ON or a TRANSFORM written
    // inside it, whose IMPORT list counts too). A name the set lacks is one of the registry (a
    // feature an earlier request created), or no feature at all (a field the texts or the
    // predicate read).
    const std::shared_ptr<registry::RegistryStore> store = shared::get_registry_store();
    std::vector<const Feature*> holders{feature.get()};
    if (feature->dependencies_full) {
      for (const auto& [dependency, layer] : *feature->dependencies_full) {
        if (!dependency.starts_with("UNNAMED")) continue;
        if (const Feature* held = set.get(dependency)) holders.push_back(held);
      }
    }
    std::vector<std::string> roots;
    for (const Feature* holder : holders) {
      for (std::string& root : extend_on_text_roots(*holder)) roots.push_back(std::move(root));
      for (std::string& called : extend_on_text_calls(*holder)) roots.push_back(std::move(called));
      for (std::string& called : transform_body_calls(*holder)) roots.push_back(std::move(called));
      for (std::string& root : translator::held_feature_roots(*holder))
        roots.push_back(std::move(root));
      if (holder != feature.get()) {
        for (std::string& imported : translator::imported_feature_names(*holder, set))
          roots.push_back(std::move(imported));
      }
    }
    for (std::string& root : roots) {
      if (!set.contains(root) && (!store || !store->is_feature(root))) continue;
      if (root.starts_with("UNNAMED")) {
        hold_helper(root);
        continue;
      }
      read.push_back(std::move(root));
    }
    for (const std::string& imported : read) {
      if (imported == name || imported.starts_with("UNNAMED")) continue;
      datamodel::DependencyDepths& record = *feature->dependencies;
      if (!record.contains(imported)) record.set(imported, 1);
      const Feature* source = set.get(imported);
      if (source == nullptr || !source->dependencies) continue;
      for (const auto& [dependency, layer] : *source->dependencies) {
        if (dependency != name && !record.contains(dependency)) record.set(dependency, layer + 1);
      }
    }
  }
}

// Whether the stored type of `feature` is its kind (MACRO or UDF) whatever its body computes,
// while each call of it takes the type its body gives. A UDF's body is SQL of the dialect,
// which calls no feature, so that only a MACRO can be a reader among them.
bool typed_by_its_calls(const Feature* feature) {
  return feature != nullptr && (feature->function == "MACRO" || feature->function == "UDF");
}

// A replaced feature may reach other features than before, and the records of the stored
// features that read it, which hold what they reach through it, would still name what it
// reached before (so that a DROP of a feature nothing reads any more was refused). Each such
// record not written by the batch is computed again from the definitions now stored in the
// open transaction, as a batch holding the reader with all it reaches would record it.
// A replaced feature keeps its type (the store refuses a replace that changes it), and so do
// the features that read it, except through a MACRO or a UDF, whose stored type is MACRO or UDF
// whatever its body computes: a body of another type changes the type of each call of it, so
// that a stored reader would compute a type other than the one the registry lists for it (and
// its own text would no longer replace it). Such a replace is refused as a change of type is;
// the readers go first. Only a feature that calls the replaced `macro` (a MACRO or a UDF),
// directly or through other MACROs, is typed again.
void refuse_reader_type_change(const std::string& reader, const std::string& macro,
                               const LocalFeatures& set) {
  const Feature* stored = set.get(reader);
  if (stored == nullptr || !stored->feature_type || typed_by_its_calls(stored)) return;
  // Typed in a copy in which the reader, and the unnamed features it holds, have no type yet.
  LocalFeatures typing = set.clone();
  std::vector<std::string> untyped;
  for (const auto& [name, feature] : typing.iter_all()) {
    if (feature && (name == reader || name.starts_with("UNNAMED"))) untyped.push_back(name);
  }
  for (const std::string& name : untyped) {
    auto copy = std::make_shared<Feature>(typing.at(name).shallow_copy());
    copy->feature_type = nullptr;
    typing.set(name, std::move(copy));
  }
  // The TRANSFORMs, the reader or those its formula holds, are typed by their inner queries,
  // which may call it, as when they are created.
  prime_transform_output_types(typing);
  if (stored->function != "TRANSFORM")
    translator::inference::compute_local_features_with_inferred_attributes({reader}, typing, false);
  const datamodel::TypePtr& now = typing.at(reader).feature_type;
  if (!now || *now == *stored->feature_type) return;
  throw UserException("REPLACE-FEATURE-TYPE-MISMATCH",
                      "Cannot replace feature " + macro + ": the type of " + reader +
                          ", which reads it, would change from " +
                          datamodel::serialize_stored(*stored->feature_type) + " to " +
                          datamodel::serialize_stored(*now) +
                          ". Drop the features that read it first if you want to change the "
                          "type it computes.",
                      Value(), Value::dict({{"feature", Value(macro)}}));
}

void refresh_downstream_records(const registry::FeatureResults& result,
                                const std::vector<std::string>& written,
                                registry::RegistryStore& store, LanguageEnum language) {
  std::vector<std::string> readers;
  // The replaced MACRO or UDF each reader calls, directly or through the MACROs that call it.
  std::map<std::string, std::string> calls_macro;
  for (const std::string& replaced : result.names_with_status("REPLACED")) {
    const datamodel::FeaturePtr stored = store.get_feature(replaced);
    const bool macro = typed_by_its_calls(stored.get());
    std::vector<std::string> frontier{replaced};
    while (!frontier.empty()) {
      std::vector<std::string> next;
      for (std::vector<std::string>& readers_of_one : store.get_downstream_of_each(frontier)) {
        for (std::string& reader : readers_of_one) {
          if (std::find(written.begin(), written.end(), reader) != written.end()) continue;
          if (std::find(readers.begin(), readers.end(), reader) == readers.end())
            readers.push_back(reader);
          if (!macro || !calls_macro.emplace(reader, replaced).second) continue;
          const datamodel::FeaturePtr calling = store.get_feature(reader);
          if (typed_by_its_calls(calling.get())) next.push_back(std::move(reader));
        }
      }
      frontier = std::move(next);
    }
  }
  for (const std::string& reader : readers) {
    LocalFeatures set;
    set.set_compilation_target(language, shared::SqlEmitter::JINJA);
    set.load_features({reader});
    if (!set.contains(reader)) continue;
    // What the reader's record names is loaded as it is now, with the unnamed features it
    // holds: the walk reads the base of an EXTEND ... ON, and what its texts name, before it
    // would load them itself.
    if (const std::optional<datamodel::DependencyDepths>& recorded = set.at(reader).dependencies) {
      std::vector<std::string> named;
      for (const auto& [dependency, layer] : *recorded) {
        if (!set.contains(dependency)) named.push_back(dependency);
      }
      if (!named.empty()) set.load_features(named);
    }
    set.load_unnamed_features();
    translator::get_upstream_dependencies({reader}, set, nullptr, true);
    set.load_unnamed_features();
    if (const auto macro = calls_macro.find(reader); macro != calls_macro.end())
      refuse_reader_type_change(reader, macro->second, set);
    // What an IMPORT list names is recorded with what it reads, as in a batch holding both.
    const std::vector<std::string> imported =
        translator::imported_feature_names(set.at(reader), set);
    if (!imported.empty()) {
      set.load_features(imported);
      translator::get_upstream_dependencies(imported, set, nullptr, true);
      set.load_unnamed_features();
    }
    // The records read with the definitions are the stale ones: every map is walked again.
    for (const auto& [name, feature] : set.iter_all()) {
      if (!feature) continue;
      feature->dependencies.reset();
      feature->dependencies_full.reset();
    }
    fill_dependency_depths(set);
    record_dependencies(set, [](const Feature&) { return true; });
    store.write_dependency_record(reader, *set.at(reader).dependencies,
                                  datamodel::direct_input_names(set.at(reader), set));
    // The serving query a prepared statement keeps computes its base as it was defined when
    // the query was compiled: it is compiled again over what the base reads now, and a base
    // its inputs no longer bind refuses the replace, as it would refuse the statement.
    Feature& feature = set.at(reader);
    if (feature.function == "PREPARED_STATEMENT") {
      const Value data = generate_additional_data_for_prepared_statement(reader, set);
      const Value* details =
          data.is_dict() ? data.as_dict().find("prepared_statement_details") : nullptr;
      Value properties =
          feature.computed_properties.is_dict() ? feature.computed_properties.get() : Value::dict();
      properties.as_dict().set(Value("prepared_statement_details"),
                               details ? *details : Value::dict());
      store.write_computed_properties(reader, properties);
    }
  }
}

// The names a DROP FEATURES or ALTER FEATURES selection lists in the registry, under the
// request's USE. A selection that names nothing acts on nothing: refused with `empty_code`,
// or that code as a warning under IF EXISTS, since the request would otherwise end without an
// answer as though it had acted on what it names.
std::vector<std::string> listed_feature_names(const parser::AntlrAction& action,
                                              const std::string& expression,
                                              const std::string& use_statement,
                                              const char* empty_code) {
  std::vector<std::string> names =
      feature_expressions_to_feature_names_after({expression}, use_statement);
  if (names.empty()) {
    // The expression is named as the statement writes it, without the listing it is read
    // through (*(FEATURES lu.x.gone)), and the refusal is placed at it.
    std::string_view written = expression;
    if (written.starts_with("*(") && written.ends_with(")"))
      written = written.substr(2, written.size() - 3);
    const std::string message = "No features found in expression: " + std::string(written);
    if (!action.get("if_exists").truthy())
      throw UserException(empty_code, message, action.get("location"));
    shared::add_output_warning(
        Value::dict({{"code", Value(empty_code)}, {"message", Value(message)}}));
  }
  return names;
}

}  // namespace

// --- the persist step ----------------------------------------------------------------------

registry::FeatureResults persist_created_features(
    const OrderedMap<FeaturePtr>& features_to_persist,
    const OrderedMap<FeaturePtr>& features_to_persist_independently,
    const std::optional<std::string>& vmps_mode, LanguageEnum language,
    registry::RegistryStore& store, const Value& const_values) {
  const std::vector<std::string> names = names_of(features_to_persist);
  // 1. The prepared set, over copies: the request's own features stay as parsed.
  OrderedMap<FeaturePtr> copies;
  for (const auto& [name, feature] : features_to_persist) {
    auto copy = std::make_shared<Feature>(feature->deep_copy());
    // The registry keys a definition's rows by its identifier.
    if (!copy->id) copy->id = datamodel::new_feature_id();
    copies.set(name, std::move(copy));
  }
  LocalFeatures features_to_persist_obj(std::move(copies));
  features_to_persist_obj.set_compilation_target(language, shared::SqlEmitter::JINJA);
  features_to_persist_obj.set_final_nodes(names);
  // A walk's STEP fields are read under the namespaces of the statement that creates it, which
  // no later request declares: each field of a registry namespace is stored by its full name.
  for (const std::string& name : names) {
    Feature* walk = features_to_persist_obj.get(name);
    if (walk == nullptr || walk->function != "RECURSE") continue;
    const datamodel::ExprPtr* body = walk->params.find("raw_query");
    if (body == nullptr || !(*body)->is_literal() || !(*body)->get_value().is_str()) continue;
    const std::string text((*body)->get_value().as_str());
    std::string stored =
        translator::step_fields_with_full_names(text, name, features_to_persist_obj);
    if (stored == text) continue;
    walk->params.set("raw_query", datamodel::LiteralExpr((*body)->own_type(), Value(stored)));
  }
  // The constants of the request's CONST block live only as long as the request: an EVAL_CONST
  // of the batch is stored as the value it evaluates to with them, as a selection of the same
  // request would compute it, since a later request reading the definition has none of them.
  if (const_values.is_dict() && !const_values.as_dict().empty()) {
    std::vector<std::pair<std::string, FeaturePtr>> evaluated;
    for (const auto& [name, feature] : features_to_persist_obj.iter_all()) {
      if (feature && feature->function == "EVAL_CONST") evaluated.emplace_back(name, feature);
    }
    features_to_persist_obj.set_const_values(const_values);
    translator::rewrites::rewrite_eval_const(features_to_persist_obj);
    // Each keeps what the batch gave it (its persistence mode, its id, its place in the
    // statement); only its definition is the value.
    for (const auto& [name, original] : evaluated) {
      const Feature* value = features_to_persist_obj.get(name);
      if (value == nullptr || value->function == "EVAL_CONST") continue;
      auto kept = std::make_shared<Feature>(value->deep_copy());
      kept->id = original->id;
      kept->properties = original->properties;
      kept->query_clause = original->query_clause;
      kept->declaration_order = original->declaration_order;
      features_to_persist_obj.set(name, std::move(kept));
    }
  }
  features_to_persist_obj.refresh();
  prime_transform_output_types(features_to_persist_obj);
  features_to_persist_obj.prepare_query();
  // The names an ARRAY_MERGE ... ON predicate reads under the statement's namespaces are
  // stored by their full names: a later request declares none of them.
  for (const std::string& name : names) {
    const Feature* merge = features_to_persist_obj.get(name);
    if (merge == nullptr || merge->function != "ARRAY_MERGE_JOIN_FN") continue;
    if (datamodel::ExprPtr fields =
            translator::array_merge_on_fields_under_namespaces(name, features_to_persist_obj)) {
      auto renamed = std::make_shared<Feature>(merge->deep_copy());
      renamed->params.set("fields", std::move(fields));
      features_to_persist_obj.set(name, std::move(renamed));
    }
  }

  // 2. One persisted INPUT per entity.
  OrderedMap<FeaturePtr> prepared;
  for (const std::string& name : names) {
    if (FeaturePtr feature = features_to_persist_obj.get_ptr(name)) prepared.set(name, feature);
  }
  _validate_unique_entity_inputs_for_persistence(prepared, store);

  // 3. Findings of the persistence graph become warnings; they never stop the persist.
  translator::FeatureGraphOptions graph_options;
  graph_options.pipeline_mode = translator::PipelineMode::PERSISTENCE;
  graph_options.stage = "persistence";
  graph_options.lightweight = true;
  const translator::FeatureGraph persistence_graph =
      translator::FeatureGraph::from_local_features(features_to_persist_obj, graph_options);
  for (const translator::ValidationIssue& issue : persistence_graph.persistence_validation()) {
    shared::add_output_warning(Value::dict({{"code", Value(issue.code)},
                                            {"message", Value(issue.message)},
                                            {"feature", Value(issue.feature_name)},
                                            {"severity", Value(issue.severity)}}));
  }

  // 4-5. The set handed to the store: the persistent features of the prepared set.
  OrderedMap<FeaturePtr> persistent;
  for (const auto& [name, feature] : features_to_persist_obj.iter_all()) {
    if (feature && is_persistent(*feature)) persistent.set(name, feature);
  }
  LocalFeatures local_features_show_formula(std::move(persistent));
  std::vector<std::string> feature_names;
  for (const std::string& name : names) {
    if (!name.starts_with("UNNAMED")) feature_names.push_back(name);
  }
  auto target = [&](LocalFeatures& set) {
    set.set_compilation_target(language, shared::SqlEmitter::JINJA);
    set.set_final_nodes(feature_names);
    set.refresh();
  };
  target(local_features_show_formula);

  // 6. Formulas, written by the query-language formatter.
  {
    LocalFeatures for_formulas = local_features_show_formula.clone();
    target(for_formulas);
    for (const auto& [name, formula] : translator::create_formula(feature_names, for_formulas)) {
      if (Feature* feature = local_features_show_formula.get(name)) {
        feature->formula =
            parser::remove_enclosing_parentheses(parser::collapse_redundant_parens(formula));
      }
    }
  }

  // 7. Source configurations.
  for (const auto& [name, feature] : local_features_show_formula.iter_full_closure()) {
    if (!feature) continue;
    if (feature->function != "SOURCE_REDIS" && feature->function != "SOURCE_HTTP" &&
        feature->function != "SOURCE_JDBC")
      continue;
    const Value data = generate_additional_data_for_sources(name, features_to_persist_obj);
    Feature& stored = local_features_show_formula.at(name);
    if (!stored.computed_properties.is_dict()) stored.computed_properties = Value::dict();
    stored.computed_properties.mut().as_dict().set(Value("config_as_json"),
                                                   *data.as_dict().find("config_as_json"));
  }

  // 8. The variant, macro or prepared statement of the batch.
  if (features_to_persist_independently.size() == 1 && vmps_mode) {
    const std::string& name = features_to_persist_independently.entries().front().first;
    Feature* stored = local_features_show_formula.get(name);
    if (*vmps_mode == "VARIANT" || *vmps_mode == "MACRO") {
      // Checked once the batch is written, below.
      if (stored) stored->computed_properties = Value::dict();
    } else if (*vmps_mode == "PREPARED_STATEMENT") {
      // Computed once the batch is written, below, and written into the stored row.
      if (stored) {
        if (!stored->computed_properties.is_dict()) stored->computed_properties = Value::dict();
        stored->computed_properties.mut().as_dict().set(Value("prepared_statement_details"),
                                                        Value::dict());
      }
    }
  }

  // 9. Dependency lists: the structural ones, then the other edges, never unnamed names.
  fill_dependency_depths(local_features_show_formula);
  record_dependencies(local_features_show_formula,
                      [](const Feature& feature) { return is_persistent(feature); });
  // A constant of the CONST block lives only as long as the request: a definition that reads
  // one as a feature is refused, as a selection of it is, since no later request that reads
  // the stored definition holds the constant.
  if (features_to_persist_obj.has_const_values()) {
    for (const auto& [name, feature] : local_features_show_formula.iter_all()) {
      if (!feature) continue;
      for (const auto* depths : {&feature->dependencies, &feature->dependencies_full}) {
        if (!*depths) continue;
        for (const auto& [dependency, layer] : **depths)
          translator::model::raise_if_const_used_as_feature(dependency, features_to_persist_obj);
      }
    }
  }

  // 10. Persist.
  registry::FeatureResults result = store.persist_features(local_features_show_formula);
  refresh_downstream_records(result, feature_names, store, language);

  // The check query of a variant or macro names its base, inputs and origins, which its
  // compilation reads from the registry: run after the batch is written in the open
  // transaction, it finds those the batch defines (the SHOW CREATE text of a macro defines
  // them with it) as a later selection will. A refusal rolls the whole batch back.
  if (features_to_persist_independently.size() == 1 && vmps_mode) {
    const std::string& name = features_to_persist_independently.entries().front().first;
    if (*vmps_mode == "VARIANT") {
      generate_additional_data_for_variant(name, features_to_persist_obj);
    } else if (*vmps_mode == "MACRO") {
      generate_additional_data_for_macro(name, features_to_persist_obj);
    } else if (*vmps_mode == "PREPARED_STATEMENT") {
      // The serving query of a prepared statement is compiled the same way: it reads its base
      // and inputs, which the batch may define, from the registry. Its text and schemas are
      // then written into the row the batch wrote.
      Feature* stored = local_features_show_formula.get(name);
      const registry::FeatureOutcome* outcome = result.find(name);
      if (stored && outcome && (outcome->status == "CREATED" || outcome->status == "REPLACED")) {
        Value data;
        try {
          data = generate_additional_data_for_prepared_statement(name, features_to_persist_obj);
        } catch (UserException& error) {
          // A fault of the serving query (an input the statement leaves unbound) is the
          // statement's: the request's entry tells it from where the request writes it.
          if (error.code() == "INTERNAL-NESTED-QUERY-FAILED" && error.extensions().is_dict())
            error.extensions().as_dict().set(
                Value(translator::rewrites::kNestedPlaceKey),
                datamodel::locations_to_value(
                    datamodel::feature_name_to_location(name, &features_to_persist_obj)));
          throw;
        }
        const Value* details =
            data.is_dict() ? data.as_dict().find("prepared_statement_details") : nullptr;
        stored->computed_properties.mut().as_dict().set(Value("prepared_statement_details"),
                                                        details ? *details : Value::dict());
        store.write_computed_properties(name, stored->computed_properties.get());
      }
    }
  }
  shared::add_output_data("features_persisted", result.to_value(), DebugStage::OUTPUT,
                          DebugLevel::DEBUG);
  return result;
}

// --- the handler -----------------------------------------------------------------------------

void feature_ddl(const parser::AntlrActions& actions, const Value& used_global_properties,
                 bool is_explain_only, LanguageEnum language,
                 const Translation& feature_details_from_antlr_actions, const Value& const_values) {
  const LocalFeatures* parsed_local_features =
      feature_details_from_antlr_actions.local_features.get();

  // 1. Definitions marked for persistence.
  OrderedMap<FeaturePtr> features_to_persist;
  if (parsed_local_features != nullptr) {
    for (const auto& [name, feature] : parsed_local_features->iter_all()) {
      if (feature && is_persistent(*feature)) features_to_persist.set(name, feature);
    }
  }
  // 2. WITH helpers under new names.
  features_to_persist = rename_with_helpers(features_to_persist);

  // 3. The caller's identity may forbid persisting.
  if (!features_to_persist.empty()) {
    const std::optional<shared::IdentityCtx>& identity = shared::get_user_context();
    if (identity && !identity->allow_persistence()) {
      throw UserException("PERSIST-NOT-ALLOWED",
                          "Current identity is not allowed to persist features");
    }
  }

  // 4. At most one variant, macro or prepared statement per batch. A WITH helper (now an
  // unnamed feature) is stored only inside the features that read it, and checked with them.
  OrderedMap<FeaturePtr> features_to_persist_independently;
  std::optional<std::string> vmps_mode;
  for (const auto& [name, feature] : features_to_persist) {
    if (name.starts_with("UNNAMED")) continue;
    if (feature->function == "VARIANT" || feature->function == "MACRO" ||
        feature->function == "PREPARED_STATEMENT") {
      features_to_persist_independently.set(name, feature);
      vmps_mode = feature->function;
    }
  }
  if (features_to_persist_independently.size() > 1) {
    std::vector<std::string> sorted = names_of(features_to_persist_independently);
    std::sort(sorted.begin(), sorted.end());
    std::string listed;
    for (const std::string& name : sorted) listed += (listed.empty() ? "" : ", ") + name;
    throw UserException(
        "PERSIST-FEATURE-INDEPENDENTLY-REQUIRED",
        "Persist at most one of VARIANT, MACRO, or PREPARED_STATEMENT per CREATE FEATURES "
        "batch; got multiple: " +
            listed + ".");
  }

  // 5. Drops. The names a selection lists are read under the request's USE, as a selection
  // of features reads them.
  const std::string use_statement = use_statement_of(used_global_properties);
  OrderedMap<Value> features_to_drop;
  // Where each dropped name is selected: the place of a refusal of its drop.
  std::map<std::string, Value> drop_places;
  for (const parser::AntlrAction& action : actions.where_type(OmrelActionType::DROP_FEATURE)) {
    features_to_drop.set(text_of(action.get("feature")), options_of(action));
  }
  for (const parser::AntlrAction& action : actions.where_type(OmrelActionType::DROP_FEATURES)) {
    const std::string expression = text_of(action.get("features_expression"));
    if (expression == "*(FEATURES)") {
      throw UserException("DROP-FEATURES-WITHOUT-SPECIFICATIONS",
                          "You cannot DROP FEATURES without any specifications.");
    }
    // The names come from a listing of the registry: without one the statement has no
    // store to act on, whatever it names.
    required_registry_store();
    for (const std::string& name : listed_feature_names(action, expression, use_statement,
                                                        "DROP-FEATURES-EXPRESSION-EMPTY")) {
      features_to_drop.set(name, options_of(action));
      drop_places.try_emplace(name, action.get("location"));
    }
  }

  // 6. Alterations.
  OrderedMap<Value> features_to_alter;
  for (const parser::AntlrAction& action : actions.where_type(OmrelActionType::ALTER_FEATURE)) {
    features_to_alter.set(text_of(action.get("feature")),
                          alteration_of(action, used_global_properties));
  }
  for (const parser::AntlrAction& action : actions.where_type(OmrelActionType::ALTER_FEATURES)) {
    required_registry_store();
    const std::string expression = text_of(action.get("features_expression"));
    for (const std::string& name :
         listed_feature_names(action, expression, use_statement, "ALTER-FEATURES-EXPRESSION-EMPTY"))
      features_to_alter.set(name, alteration_of(action, used_global_properties));
  }

  // 7. Nothing for the registry: temporary definitions alone answer "ok".
  if (features_to_persist.empty() && features_to_drop.empty() && features_to_alter.empty()) {
    if (has_temporary_create(actions) && !actions.any_of_type(OmrelActionType::SELECT_FEATURES)) {
      record_answer("SELECT 'ok' AS message",
                    Value::list({Value::tuple({Value("message"), Value("VARCHAR")})}));
    }
    return;
  }

  // 8. The registry store.
  const std::shared_ptr<registry::RegistryStore> store = required_registry_store();

  // 9. Alter, then drop, then persist, in the store's open transaction. A failure rolls
  // the transaction back, so nothing of a failed request stays pending for a later commit.
  // The transaction is opened first: the checks of what is persisted read the registry (the
  // entity inputs already stored, the features a definition reads) under the write lock, so
  // that another process's request persisting at the same moment is either seen or waits,
  // instead of both passing the checks on what the file held before either wrote.
  registry::FeatureResults altered;
  registry::FeatureResults dropped;
  registry::FeatureResults persisted;
  try {
    store->begin();
    auto as_dict = [](const OrderedMap<Value>& map) {
      Value dict = Value::dict();
      for (const auto& [name, value] : map) dict.as_dict().set(Value(name), value);
      return dict;
    };
    if (!features_to_alter.empty()) {
      altered = store->alter_features(as_dict(features_to_alter));
      shared::add_output_data("features_altered", altered.to_value(), DebugStage::OUTPUT,
                              DebugLevel::DEBUG);
    }
    if (!features_to_drop.empty()) {
      dropped = store->drop_features(as_dict(features_to_drop));
      shared::add_output_data("features_dropped", dropped.to_value(), DebugStage::OUTPUT,
                              DebugLevel::DEBUG);
    }
    if (!features_to_persist.empty()) {
      persisted = persist_created_features(features_to_persist, features_to_persist_independently,
                                           vmps_mode, language, *store, const_values);
    }
  } catch (UserException& error) {
    store->rollback();
    // A refusal that names the feature it is about (a drop that features still read, a
    // replace that changes a type) is placed where the request writes that feature.
    const Value* named =
        error.extensions().is_dict() ? error.extensions().as_dict().find("feature") : nullptr;
    if (error.location().is_none() && named != nullptr && named->is_str()) {
      const std::string name(named->as_str());
      if (error.code() == "DROP-FEATURE-DEPENDENCY") {
        if (const auto found = drop_places.find(name); found != drop_places.end())
          error.set_location(found->second);
      } else {
        std::vector<datamodel::Location> at =
            datamodel::feature_name_to_location(name, parsed_local_features);
        if (!at.empty()) error.set_location(datamodel::locations_to_value(at));
      }
    }
    throw;
  } catch (...) {
    store->rollback();
    throw;
  }

  // 10. One commit; an EXPLAIN performs everything and keeps nothing.
  if (is_explain_only) store->rollback();
  try {
    store->commit();
  } catch (const std::exception& error) {
    store->rollback();
    shared::get_logger().error("Failed to commit DROP/ALTER/CREATE FEATURE transaction",
                               {{"error", std::string(error.what())}});
    throw ApplicationException("FEATURE-TRANSACTION-FAILED",
                               "Failed to complete feature operation due to a database error.");
  }

  // 11. One result per name: the drop wins over the alteration, the alteration over the
  // persist.
  registry::FeatureResults merged;
  for (const registry::FeatureResults* part : {&persisted, &altered, &dropped}) {
    for (const auto& [name, outcome] : *part) merged.set(name, outcome.status, outcome.message);
  }
  if (merged.empty()) return;

  // 12. The request's own definitions in declaration order, then the others by name.
  std::vector<std::pair<std::string, registry::FeatureOutcome>> sorted(merged.begin(),
                                                                       merged.end());
  std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
    return result_order_key(a.first, parsed_local_features) <
           result_order_key(b.first, parsed_local_features);
  });
  Value result_value = Value::dict();
  for (const auto& [name, outcome] : sorted) {
    result_value.as_dict().set(Value(name),
                               Value::tuple({Value(outcome.status), Value(outcome.message)}));
  }
  shared::add_output_data("features_result", result_value, DebugStage::OUTPUT, DebugLevel::DEBUG);

  // 13. The answer.
  record_answer(answer_sql(sorted, language),
                Value::list({Value::tuple({Value("feature_name"), Value("VARCHAR")}),
                             Value::tuple({Value("status"), Value("VARCHAR")}),
                             Value::tuple({Value("message"), Value("VARCHAR")})}));
}

}  // namespace lumora::actions
