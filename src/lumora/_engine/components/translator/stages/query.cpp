#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/components/translator/stages/templates/array_transforms.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/udf.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/function_answers.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/components/translator/stages/templates/related.hpp"
#include "lumora/_engine/components/translator/stages/trees/create.hpp"
#include "lumora/_engine/components/translator/stages/stage_kinds.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/datamodel/expr_and_features/ordered_map.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "lumora/_engine/datamodel/types/definitions.hpp"
#include "lumora/_engine/components/translator/format/tplexpr_format.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/interned.hpp"
#include "jinja/environment.hpp"
#include "pycompat/ops.hpp"

namespace lumora::translator {

using datamodel::Expr;
using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using pycompat::Args;
using pycompat::KwArgs;
using pycompat::Value;
using shared::ApplicationException;
using shared::CteTypeEnum;
using shared::LanguageEnum;
using shared::UserException;

Value text_list(const std::vector<std::string>& items) {
  std::vector<Value> out;
  out.reserve(items.size());
  for (const std::string& n : items) out.emplace_back(n);
  return Value::list(std::move(out));
}

namespace {

Value names_value(const std::vector<std::string>& names) { return text_list(names); }

Value location_value(const std::string& name, const LocalFeatures& lf) {
  return model::feature_location(name, lf);
}

// The selection as a template value: its attributes are expressions.
class QueryAttributesObject final : public pycompat::Object {
 public:
  explicit QueryAttributesObject(const datamodel::QueryAttributes* qa) : qa_(qa) {}
  std::string_view type_name() const override { return "QueryAttributes"; }
  std::string repr() const override { return qa_->to_dict().repr(); }
  std::optional<Value> get_attr(std::string_view name) const override {
    const std::pair<std::string_view, const ExprPtr*> members[] = {
        {"select", &qa_->select},
        {"where", &qa_->where},
        {"group_by", &qa_->group_by},
        {"having", &qa_->having},
        {"order_by", &qa_->order_by},
        {"order_by_asc_desc", &qa_->order_by_asc_desc},
        {"order_by_nulls", &qa_->order_by_nulls},
        {"limit", &qa_->limit},
        {"offset", &qa_->offset}};
    for (const auto& [n, e] : members)
      if (n == name) return expr_value(*e ? *e : datamodel::Expression::Empty());
    return std::nullopt;
  }

 private:
  const datamodel::QueryAttributes* qa_;
};

std::shared_ptr<const LocalFeatures> borrowed(const LocalFeatures& lf) {
  return std::shared_ptr<const LocalFeatures>(&lf, [](const LocalFeatures*) {});
}

std::string kind_words(CteTypeEnum kind) {
  std::string out(shared::enum_name(kind));
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

TemplateGetter function_template_getter(LanguageEnum language) {
  using Getter = shared::TemplateCompiled (*)(std::string_view);
  static const std::map<LanguageEnum, Getter> matching_function_templates = {
      {LanguageEnum::DUCKDB, &registry::get_function_template_duckdb},
      {LanguageEnum::TRINO, &registry::get_function_template_trino},
      {LanguageEnum::BIGQUERY, &registry::get_function_template_bigquery},
      {LanguageEnum::DATAFUSION, &registry::get_function_template_datafusion},
      {LanguageEnum::POSTGRES, &registry::get_function_template_postgres},
      {LanguageEnum::SQLITE, &registry::get_function_template_sqlite},
      {LanguageEnum::QUERYPLAN, &registry::get_function_template_queryplan},
  };
  const auto it = matching_function_templates.find(language);
  if (it == matching_function_templates.end()) {
    throw ApplicationException("LANGUAGE-NOT-IMPLEMENTED",
                               "language=" + shared::enum_repr(language) + " is not implemented!");
  }
  const Getter getter = it->second;
  // A query renders the same few functions at many calls, and each look-up in the catalogue
  // finds the record, checks its availability and picks the dialect's slot (a text slot
  // compiled anew each time). So each function's template is looked up once for the query
  // that made this getter and then read from the query's own table: the catalogue does not
  // change while one query renders. A look-up that fails is not kept, so it fails the same
  // way at every call.
  // The table searches its few names in place and indexes them once they are many.
  return CatalogueTemplateGetter{
      language, getter, std::make_shared<datamodel::OrderedMap<shared::TemplateCompiled>>()};
}

// --- stage record and kind -----------------------------------------------------------------------

Value QueryPlanStage::to_value() const {
  // The keys, made once: every stage of every compiled query is made a value.
  static const struct {
    Value layer{"layer"};
    Value layer_functions{"layer_functions"};
    Value cte_type{"cte_type"};
    Value fields_or_features_to_compute{"fields_or_features_to_compute"};
    Value fields_or_features_to_report{"fields_or_features_to_report"};
  } kKeys;
  return Value::dict(
      {{kKeys.layer, Value(layer)},
       {kKeys.layer_functions, names_value(layer_functions)},
       {kKeys.cte_type, Value(shared::enum_value(cte_type))},
       {kKeys.fields_or_features_to_compute, names_value(fields_or_features_to_compute)},
       {kKeys.fields_or_features_to_report, names_value(fields_or_features_to_report)}});
}

std::string QueryPlanStage::str() const {
  return "layer=" + std::to_string(layer) +
         " layer_functions=" + names_value(layer_functions).repr() +
         " cte_type=" + shared::enum_repr(cte_type) +
         " fields_or_features_to_compute=" + names_value(fields_or_features_to_compute).repr() +
         " fields_or_features_to_report=" + names_value(fields_or_features_to_report).repr();
}

QueryPlanStage compute_query_plan_stage(
    std::int64_t layer, std::vector<std::string> identifiers,
    const std::vector<std::string>& options,
    const datamodel::OrderedMap<std::int64_t>& layer_for_feature_min, const LocalFeatures& lf) {
  QueryPlanStage stage;
  stage.layer = layer;
  // A name is computed on the layer of its minimum and reported on the others. Each name is
  // hashed once, for the layer map and for the set (both hash names alike); a computed one's
  // function is read off the set's feature found so, or found as model::get_feature finds it.
  const auto& features = lf.features();
  const bool no_names = identifiers.empty();
  std::vector<char> computed(identifiers.size(), 0);
  std::vector<std::string_view> functions;  // of the computed names, in order
  functions.reserve(identifiers.size());
  for (std::size_t i = 0; i < identifiers.size(); ++i) {
    const std::string& n = identifiers[i];
    const std::size_t hash = datamodel::OrderedMap<std::int64_t>::key_hash(n);
    const std::int64_t* min = layer_for_feature_min.find(n, hash);
    if (min == nullptr || *min != layer) continue;
    computed[i] = 1;
    const datamodel::FeaturePtr* feature = features.find(n, hash);
    functions.push_back(feature != nullptr ? std::string_view((*feature)->function)
                                           : std::string_view(model::get_feature(n, lf).function));
  }
  // The layering lists a layer's computed names before its reported ones: the list is then
  // split where they end, and only the reported names are moved.
  const std::size_t count = functions.size();
  if (std::find(computed.begin() + static_cast<std::ptrdiff_t>(count), computed.end(), 1) ==
      computed.end()) {
    stage.fields_or_features_to_report.assign(
        std::make_move_iterator(identifiers.begin() + static_cast<std::ptrdiff_t>(count)),
        std::make_move_iterator(identifiers.end()));
    identifiers.resize(count);
    stage.fields_or_features_to_compute = std::move(identifiers);
  } else {
    stage.fields_or_features_to_compute.reserve(count);
    stage.fields_or_features_to_report.reserve(identifiers.size() - count);
    for (std::size_t i = 0; i < identifiers.size(); ++i)
      (computed[i] ? stage.fields_or_features_to_compute : stage.fields_or_features_to_report)
          .push_back(std::move(identifiers[i]));
  }
  // The functions of the computed features, each once in its first place, as views of the
  // features' own names (the features outlive the stage). A layer holds few distinct
  // functions, so they are found again by a look along the list; a layer of many (past
  // kScanned) finds them in a set. The recognition rules only ask whether a function is
  // among them, so they are given this list, not one function per feature.
  constexpr std::size_t kScanned = 16;
  std::vector<std::string_view> distinct;
  distinct.reserve(std::min(count, kScanned));
  std::unordered_set<std::string_view> seen;
  for (const std::string_view function : functions) {
    if (distinct.size() < kScanned) {
      if (std::find(distinct.begin(), distinct.end(), function) != distinct.end()) continue;
      distinct.push_back(function);
      if (distinct.size() == kScanned) seen.insert(distinct.begin(), distinct.end());
    } else if (seen.insert(function).second) {
      distinct.push_back(function);
    }
  }
  stage.layer_functions.assign(distinct.begin(), distinct.end());
  if (no_names) {
    throw ApplicationException("NO-FIELDS-OR-FEATURES-TO-COMPUTE-OR-REPORT",
                               "No fields or features to compute or report.");
  }
  stage.cte_type = recognise_stage_kind({.stage = stage,
                                         .functions = stage.layer_functions,
                                         .transform_a = contains(options, "transform_a"),
                                         .local_features = lf});
  return stage;
}

std::function<bool(const std::string&, const LocalFeatures&)>& related_has_aggregation() {
  static std::function<bool(const std::string&, const LocalFeatures&)> hook =
      [](const std::string& feature, const LocalFeatures& lf) {
        LocalFeatures united = related_stage_features(lf);
        // The FOR-clause check asks with the request's own set, which carries no constants:
        // they are taken from the base, so that the walk leaves them out as it does outside
        // a lookup, and a constant read as a feature is refused where it is written.
        if (!united.has_const_values()) {
          if (const std::shared_ptr<LocalFeatures> base = shared::find_local_features_base())
            united.set_const_values(base->get_const_values());
        }
        return has_aggregation_in_add(feature, united);
      };
  return hook;
}

// --- filters, formulas, fragments ----------------------------------------------------------------

std::map<std::int64_t, ExprPtr> get_where_by_layer(
    const datamodel::OrderedMap<std::int64_t>& layer_for_feature_min, const ExprPtr& where,
    const LocalFeatures& lf) {
  if (!where)
    throw ApplicationException("GET-WHERE-BY-LAYER-NOT-EXPR", "where=None should be an Expr");
  std::map<std::int64_t, ExprPtr> result;
  for (const auto& [name, layer] : layer_for_feature_min.entries())
    if (!result.contains(layer)) result.emplace(layer, datamodel::Expression::Empty());
  if (!contains(lf.options(), "transform_a") || where->is_empty()) return result;
  const std::int64_t* layer = layer_for_feature_min.find(where->get_value_str());
  if (layer == nullptr) return result;
  result[*layer] = datamodel::ArrayExpr({where}, datamodel::make_scalar("BOOLEAN"));
  return result;
}

datamodel::OrderedMap<std::string> create_formula(const std::vector<std::string>& feature_names,
                                                  const LocalFeatures& local_features_specific) {
  datamodel::OrderedMap<std::string> out;
  if (feature_names.empty()) return out;
  // Formulas and the labels of generated features: one line of at most 200 columns. A
  // formatting failure propagates: a formula is stored only when it was computed.
  for (const std::string& name : feature_names)
    out.set(name, format::format_feature_formula(name, local_features_specific, 200));
  return out;
}

void _append_legacy_cte_fragment(std::vector<std::string>& ctes, const std::string& fragment) {
  if (!fragment.empty()) ctes.push_back(fragment);
}

// --- stage parameters ----------------------------------------------------------------------------

std::string StageParams::ph(std::int64_t layer_of,
                            const std::optional<std::string>& sub_name) const {
  // The tree road has no flat plan: names of other layers' CTEs come from the tree stage.
  if (sqlg_stage != nullptr && stage_plan == nullptr)
    return sub_name ? sqlg_stage->ph(cte_prefix, layer_of, *sub_name)
                    : sqlg_stage->ph(cte_prefix, layer_of);
  return stage_plan->placeholder(cte_prefix, layer_of, sub_name);
}

ExprPtr StageParams::where_for_this_layer() const {
  const auto it = where_by_layer.find(layer);
  if (it == where_by_layer.end() || !it->second) return datamodel::Expression::Empty();
  return it->second;
}

ExprPtr StageParams::stage_nodes() const {
  if (nodes || !nodes_are_identifiers) return nodes;
  return datamodel::feature_names_to_expr(identifiers);
}

std::string StageParams::legacy_name(const std::optional<std::string>& sub_name) const {
  std::string name = cte_prefix + std::to_string(layer);
  if (sub_name) name += "_" + *sub_name;
  return name;
}

std::string StageParams::legacy_fragment(const std::string& name, const std::string& body) const {
  return name + " AS (\n" + body + "\n)" + (layer != last_layer ? ", \n" : "");
}

namespace {

// The fixed values that few templates read, each made on first need (see fill_lazy_values)
// and None in its place until then: by their bit among the stage value names, after the
// stage's own six.
enum LazyValue : unsigned { kLayerMap, kQueryPlan, kLanguageEnumMembers, kLazyValueCount };
constexpr unsigned kFirstLazyBit = 6;

// Their keys, made once.
const std::array<Value, kLazyValueCount>& lazy_value_keys() {
  static const std::array<Value, kLazyValueCount> keys{Value("layer_for_feature_min"),
                                                       Value("query_plan"), Value("LanguageEnum")};
  return keys;
}

Value lazy_value(const StageParams& p, LazyValue which) {
  switch (which) {
    case kLayerMap: {
      Value layer_min = Value::dict_with_room(p.layer_for_feature_min.size());
      for (const auto& [n, l] : p.layer_for_feature_min.entries())
        layer_min.as_dict().set(Value(n), Value(l));
      return layer_min;
    }
    case kQueryPlan: {
      std::vector<Value> stages;
      for (const QueryPlanStage& s : p.query_plan) stages.push_back(s.to_value());
      return Value::list(std::move(stages));
    }
    case kLanguageEnumMembers:
    case kLazyValueCount:
      break;
  }
  return language_enum_members();
}

// A text made a key shared by every dictionary that holds it: it is never counted, and its
// hash is worked out once.
Value shared_key(std::string_view text) {
  Value key(text);
  key.heap()->make_immortal();
  (void)key.hash();
  return key;
}

// The keys of the fixed values in their order, each with None: the fixed values of each query
// are a copy of it, whose values are written in place (no key is hashed or counted).
const Value& fixed_values_shape() {
  static const Value shape = [] {
    const std::array<std::string_view, 21> names = {"tplexpr",
                                                    "ne",
                                                    "wi",
                                                    "wi_clean",
                                                    "dtn",
                                                    "gt",
                                                    "gto",
                                                    "gie",
                                                    "ks",
                                                    "qluh",
                                                    "cte_prefix",
                                                    "is_root_stage_plan",
                                                    "ph",
                                                    "last_layer",
                                                    "layer_for_feature_min",
                                                    "query_attributes",
                                                    "indent",
                                                    "zip",
                                                    "language",
                                                    "LanguageEnum",
                                                    "query_plan"};
    Value made = Value::dict_with_room(names.size());
    for (const std::string_view name : names) made.as_dict().insert_new(shared_key(name), Value());
    return made;
  }();
  return shape;
}

// The fixed values of a query's stage templates that depend on the language and the emitter
// alone. They capture nothing of a request and are never changed, so they are made once per
// process for each pair and every query's fixed values hold the same objects.
struct FixedLanguageValues {
  Value ne, wi, wi_clean, dtn, qluh, indent, zip, language;
};

FixedLanguageValues make_fixed_language_values(LanguageEnum language, shared::SqlEmitter emitter) {
  FixedLanguageValues v;
  v.ne = Value::function("ne", [](Args args, KwArgs) {
    const ExprPtr* e = args.empty() ? nullptr : expr_in_value(args[0]);
    return Value(e != nullptr && ne(**e));
  });
  v.wi = writer_value(wi_sql_factory(language), "wi");
  v.wi_clean = writer_value(wi_sql_clean_factory(language), "wi_clean");
  v.dtn = Value::function("dtn", [](Args args, KwArgs) {
    return Value(shared::duckdb_row_type_field_name(args.empty() ? "" : args[0].str()));
  });
  v.qluh = query_lu_helper_factory(language, emitter, false);
  v.indent = Value::function("indent", [](Args args, KwArgs) {
    const int level = args.size() > 1 ? static_cast<int>(args[1].as_int()) : 1;
    return Value(indent(args.empty() ? "" : args[0].str(), level));
  });
  v.zip = jinja::python_builtin("zip");
  v.language = Value(shared::enum_value(language));
  return v;
}

const FixedLanguageValues& fixed_language_values(LanguageEnum language,
                                                 shared::SqlEmitter emitter) {
  static std::mutex mutex;
  // Entries are never removed, so a reference to one stays valid.
  static std::map<std::pair<LanguageEnum, shared::SqlEmitter>, FixedLanguageValues> made;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = made.find({language, emitter});
  if (it == made.end())
    it = made.emplace(std::pair(language, emitter), make_fixed_language_values(language, emitter))
             .first;
  return it->second;
}

// The template values of the fixed fields of `p`, in the order of values(). With `lazy`
// the lazy values are None in their places (see fill_lazy_values).
Value fixed_stage_values(const StageParams& p, bool lazy = false) {
  const LocalFeatures* local_features = p.local_features;
  const datamodel::QueryAttributes* query_attributes = p.query_attributes;
  const std::string& cte_prefix = p.cte_prefix;
  const bool is_root_stage_plan = p.is_root_stage_plan;
  const std::int64_t last_layer = p.last_layer;
  const LanguageEnum language = p.language;
  const std::shared_ptr<Tplexpr>& tplexpr = p.tplexpr;
  const StagePlan* stage_plan = p.stage_plan;
  const sqlg::TreeStage* sqlg_stage = p.sqlg_stage;
  const std::shared_ptr<const LocalFeatures> lf = borrowed(*local_features);
  StagePlan* plan = p.stage_plan;
  const sqlg::TreeStage* tree = stage_plan == nullptr ? sqlg_stage : nullptr;
  // The values in the order of their keys (fixed_values_shape), each written into its place
  // of a copy of the shape.
  Value out = Value::dict_from_shape(fixed_values_shape().as_dict());
  pycompat::Dict& d = out.as_dict();
  std::size_t at = 0;
  auto put = [&d, &at](Value value) { d.value_at(at++) = std::move(value); };
  const FixedLanguageValues& shared = fixed_language_values(language, lf->get_emitter());
  put(tplexpr->to_value());
  put(shared.ne);
  put(shared.wi);
  put(shared.wi_clean);
  put(shared.dtn);
  put(get_type_factory(language, "str", lf));
  put(get_type_factory(language, "object", lf));
  put(get_inner_exprs_factory(lf));
  put(get_bind_keys_query_factory(language, lf));
  put(shared.qluh);
  put(Value(cte_prefix));
  put(Value(is_root_stage_plan));
  put(Value::function("ph", [plan, tree](Args args, KwArgs kwargs) {
    if (args.size() < 2) throw pycompat::TypeError("ph() takes a prefix and a layer");
    std::optional<std::string> sub;
    const Value* s = args.size() > 2 ? &args[2] : pycompat::find_kwarg(kwargs, "sub_name");
    if (s != nullptr && !s->is_none()) sub = s->str();
    if (tree != nullptr)
      return Value(sub ? tree->ph(args[0].str(), args[1].as_int(), *sub)
                       : tree->ph(args[0].str(), args[1].as_int()));
    return Value(plan->placeholder(args[0].str(), args[1].as_int(), sub));
  }));
  put(Value(last_layer));
  put(lazy ? Value() : lazy_value(p, kLayerMap));
  // A stage compiled for the tree road has no query attributes: None, not a dangling
  // object that the render trace of debug mode would print.
  put(query_attributes != nullptr ? Value::make_object<QueryAttributesObject>(query_attributes)
                                  : Value());
  put(shared.indent);
  put(shared.zip);
  put(shared.language);
  put(lazy ? Value() : lazy_value(p, kLanguageEnumMembers));
  put(lazy ? Value() : lazy_value(p, kQueryPlan));
  return out;
}

}  // namespace

void StageParams::fix_values() {
  fixed_values = std::make_shared<const Value>(fixed_stage_values(*this, true));
}

namespace {

// Puts the lazy values of the bits of `wanted` (by LazyValue) in their places among the
// fixed values, each once, before a render that may read them: the copies of the stage
// parameters share the fixed values (the dict is changed in place, its entries keep their
// order) and the fixed fields they are made from, which no stage changes.
void fill_lazy_values(const StageParams& p, std::uint64_t wanted) {
  if (!p.fixed_values) return;
  Value fixed = *p.fixed_values;
  for (unsigned i = 0; i < kLazyValueCount; ++i) {
    if (((wanted >> i) & 1U) == 0) continue;
    Value* held = fixed.as_dict().find(lazy_value_keys()[i]);
    if (held != nullptr && held->is_none()) *held = lazy_value(p, static_cast<LazyValue>(i));
  }
}

}  // namespace

namespace {

// The names of the stage's own values, in the order of values() and of the bits of
// set_stage_values, then the lazy fixed values from bit kFirstLazyBit (by LazyValue).
const jinja::NameQuery& stage_value_names() {
  static const jinja::NameQuery names{"layer",
                                      "identifiers",
                                      "nodes",
                                      "cte_type",
                                      "query_path",
                                      "feature_name_for_stage",
                                      "layer_for_feature_min",
                                      "query_plan",
                                      "LanguageEnum"};
  return names;
}

// Sets the values of the stage's own fields in `d`, in the order of values(): those whose bit
// `read` holds (by their position in stage_value_names).
void set_stage_values(const StageParams& p, pycompat::Dict& d, std::uint64_t read = ~0ULL) {
  // The keys of the stage's own values, made once from their names as shared keys: they are
  // written without a look-up (neither the fixed values nor a new dictionary hold them).
  static const std::array<Value, 6> kKeys = [] {
    std::array<Value, 6> keys;
    const std::vector<std::string>& names = stage_value_names().names();
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = shared_key(names[i]);
    return keys;
  }();
  auto named = [read](int position) { return ((read >> position) & 1U) != 0; };
  auto put = [&d](int position, Value value) {
    const Value& key = kKeys[static_cast<std::size_t>(position)];
    d.insert_new_shared(key, key.hash(), std::move(value));
  };
  if (named(0)) put(0, Value(p.layer));
  if (named(1)) put(1, text_list(p.identifiers));
  if (named(2)) {
    datamodel::ExprPtr nodes = p.stage_nodes();
    put(2, expr_value(nodes ? std::move(nodes) : datamodel::ArrayExpr({})));
  }
  if (named(3)) put(3, Value(shared::enum_value(p.cte_type)));
  if (named(4)) put(4, Value(p.query_path));
  if (named(5)) put(5, p.feature_name_for_stage ? Value(*p.feature_name_for_stage) : Value());
}

// The key of a caller's value named `name` (see render_stage_template). The stage compilers
// name their values with a few fixed texts: each is made a key once per thread, found again
// by its bytes, so a name never meets the key of another text. Past the first few dozen
// names a key is made for the render alone.
Value own_value_key(std::string_view name) {
  struct Kept {
    std::string text;
    Value key;
  };
  constexpr std::size_t kKeptKeys = 64;
  thread_local std::vector<Kept> kept;
  for (const Kept& k : kept)
    if (k.text == name) return k.key;
  if (kept.size() == kKeptKeys) return Value(name);
  // A process-wide shared text when there is room for one, else a key of this thread's own.
  Value key = pycompat::shared_text(name);
  if (key.is_none()) key = Value(name);
  (void)key.hash();
  kept.push_back(Kept{std::string(name), key});
  return key;
}

// The stage values that a render of `compiled` may read: those its source names (a template
// reads a value only by writing its name), every one in debug mode, whose trace records them
// all, and for a source that does not compile, whose render reports the error as before.
std::uint64_t stage_values_read(const shared::TemplateCompiled& compiled) {
  if (shared::current_context().debug_mode) return ~0ULL;
  try {
    return compiled.compiled().may_read_of(stage_value_names());
  } catch (const std::exception&) {
    return ~0ULL;
  }
}

}  // namespace

Value StageParams::values() const {
  fill_lazy_values(*this, ~std::uint64_t{0});
  Value out = fixed_values ? fixed_values->shallow_copy() : fixed_stage_values(*this);
  set_stage_values(*this, out.as_dict());
  return out;
}

std::string render_stage_template(const shared::TemplateCompiled& compiled,
                                  const StageParams& params,
                                  std::initializer_list<std::pair<std::string_view, Value>> own) {
  // The features that the render's function templates expand through the stage's renderer
  // are written once for each name and options (see KeptStageWrites).
  std::optional<KeptStageWrites> kept;
  if (params.tplexpr) kept.emplace(*params.tplexpr);
  if (params.fixed_values) {
    // The stage's values and the caller's over the fixed ones, which are not copied.
    Value values = Value::dict_with_room(6 + own.size());
    const std::uint64_t read = stage_values_read(compiled);
    fill_lazy_values(params, read >> kFirstLazyBit);
    set_stage_values(params, values.as_dict(), read);
    for (const auto& [k, v] : own) values.as_dict().set(own_value_key(k), v);
    return compiled.render(values, *params.fixed_values);
  }
  Value values = params.values();
  for (const auto& [k, v] : own) values.as_dict().set(Value(k), v);
  return compiled.render(values);
}

std::string render_stage_template(std::string_view source, const StageParams& params,
                                  std::initializer_list<std::pair<std::string_view, Value>> own) {
  return render_stage_template(shared::TemplateCompiled(source), params, own);
}

std::function<bool(std::string_view)>& reference_skips_for_binding_validation() {
  static std::function<bool(std::string_view)> hook = [](std::string_view) { return false; };
  return hook;
}

std::function<std::string(const std::string&, LanguageEnum, bool)>& beautify_hook() {
  static std::function<std::string(const std::string&, LanguageEnum, bool)> hook;
  return hook;
}

namespace {
std::string beautify(const std::string& sql, LanguageEnum language, bool debug_mode) {
  const auto& hook = beautify_hook();
  return hook ? hook(sql, language, debug_mode) : sql;
}
}  // namespace

// --- the driver ----------------------------------------------------------------------------------

namespace {

// Label, location and extensions of a stage error about the stage's first feature.
struct StageErrorSubject {
  std::string label = "this pipeline stage";
  Value location;
  Value extensions;
};
StageErrorSubject stage_subject(const QueryPlanStage& stage, const LocalFeatures& lf) {
  StageErrorSubject s;
  if (stage.fields_or_features_to_compute.empty()) return s;
  const std::string& first = stage.fields_or_features_to_compute.front();
  s.label = feature_label(first, &lf);
  s.location = location_value(first, lf);
  s.extensions = Value::dict({{"feature_name", first}, {"feature_label", s.label}});
  return s;
}

void record(std::string_view key, const Value& value) {
  shared::add_output_data(key, value, shared::DebugStage::SQL_GENERATION,
                          shared::DebugLevel::DEBUG);
}

// Whether a debugging record can reach a response: it is collected, and the outermost
// request keeps it (a nested query outside debug mode collects records that the outermost
// request drops). A record costly to build is made only then.
bool records_kept() {
  return shared::should_collect(shared::current_context().debug_mode, false) &&
         shared::debug_records_kept();
}

Value groups_value(const std::map<std::int64_t, std::vector<std::string>>& groups) {
  std::vector<Value> pairs;
  for (const auto& [layer, names] : groups)
    pairs.push_back(Value::tuple({Value(layer), names_value(names)}));
  return Value::list(std::move(pairs));
}

std::string plan_display(const datamodel::QueryAttributes& qa, LocalFeatures& lf,
                         const std::vector<QueryPlanStage>& plan) {
  std::string out =
      "\n\n        -- PARAMETERS\n        query_attributes = " + shared::pprint(qa.to_dict()) +
      "\n\n        -- NODES TO COMPUTE\n        final_nodes = " +
      names_value(lf.final_nodes()).repr() +
      "\n        intermediary_nodes = " + names_value(lf.intermediary_nodes()).repr() +
      "\n        isolated_features = " + names_value(lf.isolated_features()).repr() +
      "\n\n        -- QUERY PLAN\n";
  for (const QueryPlanStage& s : plan) {
    out += "        " + s.str() + "\n";
    for (const std::string& f : s.fields_or_features_to_compute)
      out += "        " + f + " -> " + model::get_feature_function(f, lf) + "\n";
  }
  out += "\n        -- LOCAL FEATURES\n        " + shared::pprint(lf.to_dict()) + "\n\n        ";
  return out;
}

std::string debug_header(const std::optional<std::string>& reference, const QueryPlanStage& stage,
                         const std::vector<std::string>& features_non_affected,
                         const StageParams& params) {
  std::string out = "\n\n/*\n    reference = " + sqltext::comment_text(reference.value_or("None")) +
                    " [stage.layer = " + std::to_string(stage.layer) +
                    "]\n    stage.layer_functions = " + names_value(stage.layer_functions).repr() +
                    " => " + shared::enum_repr(stage.cte_type) +
                    "\n    stage.fields_or_features_to_compute = " +
                    names_value(stage.fields_or_features_to_compute).repr() +
                    "\n    stage.fields_or_features_to_report = " +
                    names_value(stage.fields_or_features_to_report).repr() + "\n    ";
  if (!features_non_affected.empty())
    out += "features_non_affected = " + names_value(features_non_affected).repr();
  out += "\n    ";
  const ExprPtr where = params.where_for_this_layer();
  if (ne(*where)) {
    out += "where_for_this_layer = ";
    const std::vector<ExprPtr> conds = where->get_inner_exprs();
    for (std::size_t i = 0; i < conds.size(); ++i) {
      if (i > 0) out += ", ";
      out += (*params.tplexpr)(*conds[i]);
    }
  }
  out += "\n    */\n\n";
  return out;
}

}  // namespace

void raise_stage_is_multiple(const QueryPlanStage& stage, const LocalFeatures& lf) {
  const std::size_t n_compute = stage.fields_or_features_to_compute.size();
  const StageErrorSubject s = stage_subject(stage, lf);
  const std::string names =
      n_compute == 0
          ? "(none)"
          : joined(readable_feature_names(stage.fields_or_features_to_compute, &lf), ", ");
  throw UserException("CTE-STAGE-IS-MULTIPLE",
                      "This pipeline stage may compute only one feature for CTE type " +
                          kind_words(stage.cte_type) + " when defining " + s.label + "; got " +
                          std::to_string(n_compute) + " (" + names + ").",
                      s.location, s.extensions);
}

namespace {

// Of two aggregates that do not read each other, the one grouped by some of the other's
// keys (a grand total beside a grouped aggregate) is computed first: its stage keeps the
// rows and gives each its value, and the finer aggregate then groups them with that value
// carried. The other order would carry the row-level inputs of the coarser one through the
// finer one's groups.
// True when it added an order to the set's additional dependencies.
bool order_coarser_aggregates_first(LocalFeatures& lf) {
  struct Aggregate {
    std::string name;
    std::set<std::string, std::less<>> keys;
    std::set<std::string, std::less<>> upstream;
  };
  std::vector<Aggregate> aggregates;
  for (const std::string& name : lf.isolated_features()) {
    const datamodel::Feature* feature = lf.get(name);
    if (feature == nullptr ||
        (feature->function != "AGGREGATE" && !registry::is_aggregate_function(feature->function)))
      continue;
    Aggregate a{name, {}, {}};
    const ExprPtr group_by = feature->param("group_by");
    if (group_by && !group_by->is_empty()) {
      for (const ExprPtr& key : group_by->get_inner_exprs(&lf))
        if (std::optional<std::string> n = key->get_value_feature_name()) a.keys.insert(*n);
    }
    aggregates.push_back(std::move(a));
  }
  if (aggregates.size() < 2) return false;
  datamodel::FeatureDependencyList extra = lf.additional_dependencies();
  for (Aggregate& a : aggregates) {
    const NameList up = get_upstream_dependencies({a.name}, lf, &extra, false);
    a.upstream.insert(up.begin(), up.end());
  }
  bool added = false;
  // Each order added is an edge the later pairs must respect: the coarser one and all it
  // reads join the upstream of the finer one and of everything that reads it, so that no
  // later order puts something before what comes after it through that edge (with C0 reading
  // B0, "C1 after C0" and then "B0 after C1" closed a cycle).
  for (Aggregate& finer : aggregates) {
    for (const Aggregate& coarser : aggregates) {
      // Of two with the same keys (which the driver's rewrites batch into one AGGREGATE), the
      // first listed goes first.
      const bool same_keys = coarser.keys.size() == finer.keys.size();
      if (&finer == &coarser || coarser.keys.size() > finer.keys.size() ||
          (same_keys && &coarser > &finer) ||
          !std::includes(finer.keys.begin(), finer.keys.end(), coarser.keys.begin(),
                         coarser.keys.end()) ||
          finer.upstream.contains(coarser.name) || coarser.upstream.contains(finer.name))
        continue;
      std::vector<std::string>* after = extra.find(finer.name);
      if (after == nullptr) after = &extra.set(finer.name, {});
      if (std::find(after->begin(), after->end(), coarser.name) == after->end()) {
        after->push_back(coarser.name);
        added = true;
      }
      for (Aggregate& reader : aggregates) {
        if (&reader != &finer && !reader.upstream.contains(finer.name)) continue;
        reader.upstream.insert(coarser.name);
        reader.upstream.insert(coarser.upstream.begin(), coarser.upstream.end());
      }
    }
  }
  if (added) lf.set_additional_dependencies(std::move(extra));
  return added;
}

// Aggregates, windows and the group keys of aggregates join the explicit nodes the rewrites
// chose (aggregates alone on their layer), so no aggregate or window call is ever inlined
// into another formula (a grand total into a grouped step, a window into an aggregate
// call) and every group key is a column of the stage before its aggregate. Only what the
// selection reads is looked at: a feature of the set that nothing selected reaches is not
// compiled. `upstream` is what the selected features read (the layering's upstream walk from
// the final nodes). True when the set's additional dependencies were changed.
bool mark_materialised_features(LocalFeatures& lf, const NameList& upstream) {
  // Whether a function aggregates or computes a window, from one catalogue look-up, asked once
  // per function for the first few met (no function is registered meanwhile).
  constexpr std::uint8_t kAggregate = 1, kWindow = 2;
  model::FunctionAnswers kind_of([](std::string_view function) -> std::uint8_t {
    const datamodel::FunctionConfig* record = datamodel::find_function_record(function);
    if (function == "AGGREGATE" || registry::is_aggregate_function_record(record))
      return kAggregate;
    return registry::is_window_function_record(record) ? kWindow : 0;
  });
  // The set's aggregates and windows, found by one look along its features: a reached name
  // is looked at further only when it is one of them (a set holds few, and many none).
  constexpr std::size_t kScanned = 16;
  std::vector<std::pair<std::string_view, const datamodel::Feature*>> marked;
  for (const auto& [name, feature] : lf.iter_all())
    if (feature && kind_of(feature->function) != 0) marked.emplace_back(name, feature.get());
  if (marked.empty()) return order_coarser_aggregates_first(lf);
  // The selected features and everything they read.
  std::vector<const std::string*> reached;
  reached.reserve(lf.final_nodes().size() + upstream.size());
  for (const std::string& name : lf.final_nodes()) reached.push_back(&name);
  for (const std::string& name : upstream) reached.push_back(&name);
  std::vector<std::string>& intermediary = lf.intermediary_nodes();
  std::vector<std::string>& isolated = lf.isolated_features();
  std::set<std::string, std::less<>> in_intermediary(intermediary.begin(), intermediary.end());
  std::set<std::string, std::less<>> in_isolated(isolated.begin(), isolated.end());
  const auto add = [](std::vector<std::string>& to, std::set<std::string, std::less<>>& present,
                      const std::string& name) {
    if (present.insert(name).second) to.push_back(name);
  };
  std::unordered_map<std::string_view, const datamodel::Feature*> marked_by_name;
  if (marked.size() > kScanned) marked_by_name.insert(marked.begin(), marked.end());
  const auto marked_feature = [&](std::string_view name) -> const datamodel::Feature* {
    if (marked.size() > kScanned) {
      const auto it = marked_by_name.find(name);
      return it != marked_by_name.end() ? it->second : nullptr;
    }
    for (const auto& [marked_name, feature] : marked)
      if (marked_name == name) return feature;
    return nullptr;
  };
  for (const std::string* reached_name : reached) {
    const std::string& name = *reached_name;
    const datamodel::Feature* feature = marked_feature(name);
    if (feature == nullptr) continue;
    const std::uint8_t kind = kind_of(feature->function);
    if (kind == kAggregate) {
      add(intermediary, in_intermediary, name);
      add(isolated, in_isolated, name);
      const ExprPtr group_by = feature->param("group_by");
      if (!group_by || group_by->is_empty()) continue;
      for (const ExprPtr& key : group_by->get_inner_exprs(&lf)) {
        const std::optional<std::string> key_name = key->get_value_feature_name();
        if (key_name && lf.contains(*key_name)) add(intermediary, in_intermediary, *key_name);
      }
    } else if (kind == kWindow) {
      add(intermediary, in_intermediary, name);
    }
  }
  return order_coarser_aggregates_first(lf);
}

// A binding computed on a keys-and-inputs stage is one of the tables of its cross product:
// the stage writes the columns it binds, never a column of the binding's own name. A
// binding that nothing reads stays in the layering (it decides the query's rows), and the
// layering lists it among the features each later stage carries; those stages would read
// a column that does not exist, so it is taken off their lists.
// A batch of sources computed on a source stage is no column either: that stage writes the
// columns of the batch's features, and a later stage that lists the batch carries those.
// A stage that listed the binding carries, in its place, the bound columns that a later
// stage reads under their own names, so a stage that lists its columns one by one (a
// RELATED lookup among them) does not drop them before they are read.
void drop_carried_bindings(std::vector<QueryPlanStage>& query_plan, const LocalFeatures& lf) {
  // The set's extracted columns, found by one look along its features: a stage's computed
  // name is looked up only when it is one of them (a set holds few, and most stages none).
  constexpr std::size_t kScanned = 16;
  std::vector<std::string_view> extracted;
  for (const auto& [name, feature] : lf.iter_all())
    if (feature && std::string_view(feature->function) == std::string_view("EXTRACT_FROM_TABLE"))
      extracted.push_back(name);
  const std::unordered_set<std::string_view> extracted_set =
      extracted.size() > kScanned
          ? std::unordered_set<std::string_view>(extracted.begin(), extracted.end())
          : std::unordered_set<std::string_view>();
  const auto is_extracted = [&](std::string_view name) {
    if (extracted.size() > kScanned) return extracted_set.contains(name);
    return std::find(extracted.begin(), extracted.end(), name) != extracted.end();
  };
  // Binding name to the extracted columns of the same name, with the stage reading each.
  std::map<std::string, std::vector<std::pair<std::string, std::size_t>>, std::less<>> columns;
  for (std::size_t i = 0; i < query_plan.size() && !extracted.empty(); ++i) {
    for (const std::string& name : query_plan[i].fields_or_features_to_compute) {
      if (!is_extracted(name)) continue;
      const datamodel::Feature* feature = lf.get(name);
      if (feature == nullptr || feature->function != "EXTRACT_FROM_TABLE") continue;
      const ExprPtr table = feature->param("table");
      const ExprPtr column = feature->param("feature");
      if (!table || !table->is_identifier() || !column) continue;
      const pycompat::Value& value = column->get_value();
      if (!value.is_str() || value.as_str() != name) continue;
      columns[table->get_value_str()].emplace_back(name, i);
    }
  }
  std::set<std::string, std::less<>> bindings;
  for (std::size_t i = 0; i < query_plan.size(); ++i) {
    QueryPlanStage& stage = query_plan[i];
    if (!bindings.empty()) {
      std::vector<std::string>& report = stage.fields_or_features_to_report;
      std::vector<std::string> carried;
      for (const std::string& name : report) {
        if (!bindings.contains(name)) continue;
        const auto it = columns.find(name);
        if (it == columns.end()) continue;
        for (const auto& [column, reader] : it->second)
          if (reader > i && std::find(report.begin(), report.end(), column) == report.end() &&
              std::find(carried.begin(), carried.end(), column) == carried.end())
            carried.push_back(column);
      }
      std::erase_if(report, [&](const std::string& name) { return bindings.contains(name); });
      report.insert(report.end(), carried.begin(), carried.end());
    }
    // A batch is carried only by the stages before a later one reads its columns: one
    // whose columns are all read by the next stage is carried by none.
    if (stage.cte_type == CteTypeEnum::SOURCE) {
      for (const std::string& name : stage.fields_or_features_to_compute) {
        const auto it = columns.find(name);
        if (it != columns.end() &&
            std::any_of(it->second.begin(), it->second.end(),
                        [i](const auto& column) { return column.second > i + 1; }) &&
            is_stage_source(name, lf))
          bindings.insert(name);
      }
    }
    if (stage.cte_type != CteTypeEnum::KEYS_AND_INPUTS) continue;
    for (const std::string& name : stage.fields_or_features_to_compute) {
      const datamodel::Feature* feature = lf.get(name);
      if (feature != nullptr && model::is_binding_function(feature->function))
        bindings.insert(name);
    }
  }
}

// A key set bound directly to a source that no source stage of this query reads (the source
// is read only inside an EXTEND's own query) is bound on a keys-and-inputs stage, from the
// source's query: its key columns are named there as the features they bind.
void name_direct_key_set_columns(const std::vector<QueryPlanStage>& query_plan, LocalFeatures& lf,
                                 LanguageEnum language) {
  for (const QueryPlanStage& stage : query_plan) {
    if (stage.cte_type != CteTypeEnum::KEYS_AND_INPUTS) continue;
    for (const std::string& name : stage.fields_or_features_to_compute) {
      const datamodel::Feature* feature = lf.get(name);
      if (feature == nullptr || feature->function != "BIND_SQL_OR") continue;
      std::optional<std::string> query = direct_key_set_query(*feature, lf, language);
      if (!query) continue;
      datamodel::Feature updated = feature->deep_copy();
      updated.params.set("queries", datamodel::ArrayExpr({datamodel::Expression::Literal(
                                        Value(std::move(*query)), shared::DataTypeEnum::QUERY)}));
      // The binding is no longer one to fold into a source.
      updated.params.set("keyset_name", datamodel::Expression::LiteralVarchar(""));
      lf.set(name, std::move(updated));
    }
  }
}

// An aggregate over aggregates reads the previous stage grouped by the columns it reads and
// the keys of the aggregates it reads (see group_grain_columns); those keys are carried to it
// from the layer that computes them, though nothing else after that layer may read them. An
// aggregate whose filter alone reads an aggregate ranges over the rows, though it may read no
// column finer than the groups (COUNT(*) FILTER (WHERE S > 5) GROUP BY K in the query of a
// lookup, which selects no column of the rows): the aggregate stages before it keep the rows.
void carry_group_grain_keys(std::vector<QueryPlanStage>& query_plan, LocalFeatures& lf,
                            const datamodel::OrderedMap<std::int64_t>& layer_min) {
  // Only a stage after an aggregate stage may read an aggregate.
  bool after_aggregate = false;
  for (std::size_t i = 0; i < query_plan.size(); ++i) {
    const QueryPlanStage& stage = query_plan[i];
    if (stage.cte_type != CteTypeEnum::AGGREGATE) continue;
    const bool first = !after_aggregate;
    after_aggregate = true;
    if (first || stage.fields_or_features_to_compute.size() != 1) continue;
    bool filter_reads_groups = false;
    const std::optional<std::vector<std::string>> columns =
        group_grain_columns(stage.fields_or_features_to_compute.front(), lf, &layer_min,
                            stage.layer, &filter_reads_groups);
    if (filter_reads_groups) {
      for (std::size_t j = 0; j < i; ++j)
        if (query_plan[j].cte_type == CteTypeEnum::AGGREGATE) query_plan[j].keeps_rows = true;
    }
    // The rows may reach this aggregate only for it to range over (its argument or its
    // filter reads them) while nothing after it reads a column finer than the groups of the
    // aggregates it carries: their keys are carried to it, so that it groups the rows back
    // to those groups (see query_aggregate) and the selection keeps their grain.
    std::vector<std::string> carried_keys;
    if (std::optional<std::vector<std::string>> keys = regrouping_keys(
            stage.fields_or_features_to_compute.front(), stage.fields_or_features_to_report, lf)) {
      carried_keys = *keys;
      query_plan[i].regroups_by = std::move(*keys);
    }
    if (!columns && carried_keys.empty()) continue;
    std::vector<std::string> to_carry = columns ? *columns : std::vector<std::string>();
    for (const std::string& key : carried_keys) {
      if (std::find(to_carry.begin(), to_carry.end(), key) == to_carry.end())
        to_carry.push_back(key);
      std::vector<std::string>& report = query_plan[i].fields_or_features_to_report;
      if (std::find(report.begin(), report.end(), key) == report.end() &&
          std::find(stage.fields_or_features_to_compute.begin(),
                    stage.fields_or_features_to_compute.end(),
                    key) == stage.fields_or_features_to_compute.end())
        report.push_back(key);
    }
    for (const std::string& column : to_carry) {
      const std::int64_t* at = layer_min.find(column);
      if (at == nullptr) continue;
      for (std::size_t j = 0; j < i; ++j) {
        QueryPlanStage& before = query_plan[j];
        if (before.layer <= *at) continue;
        const auto listed = [&](const std::vector<std::string>& list) {
          return std::find(list.begin(), list.end(), column) != list.end();
        };
        if (!listed(before.fields_or_features_to_compute) &&
            !listed(before.fields_or_features_to_report))
          before.fields_or_features_to_report.push_back(column);
      }
    }
  }
}

// An aggregate stage groups by every column it carries, so a carried column that nothing after
// it reads splits its groups. The layering keeps an isolated feature that another feature is
// only ordered after (without reading it) present up to that feature's layer, through any
// aggregate computed in between: such a column is taken off an aggregate stage's list when
// it is no selected feature, no key of the aggregate and no feature that a later stage
// computes reads it, directly or through features no stage computes (formulas written into
// the stage that reads them, such as X in D := X + S with X := M * 100). Only an isolated
// feature is carried for an order alone.
void drop_unread_aggregate_carries(std::vector<QueryPlanStage>& query_plan, LocalFeatures& lf) {
  const std::vector<std::string>& isolated = lf.isolated_features();
  if (isolated.empty()) return;
  const std::vector<std::string>& finals = lf.final_nodes();
  const auto listed = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  // The direct dependencies of the features the later stages compute, asked once each (by
  // the rare stage that carries a column it may drop).
  std::optional<datamodel::FeatureDependencyList> extra;
  std::map<std::string, NameList, std::less<>> read_by;
  const auto direct = [&](const std::string& reader) -> const NameList& {
    auto it = read_by.find(reader);
    if (it == read_by.end()) {
      if (!extra) extra = lf.additional_dependencies();
      it = read_by.emplace(reader, compute_direct_dependencies(reader, lf, &*extra, false)).first;
    }
    return it->second;
  };
  // The features the stages compute, made when a read is first asked.
  std::set<std::string, std::less<>> on_stages;
  const auto reads = [&](const std::string& reader, const std::string& name) {
    if (on_stages.empty()) {
      for (const QueryPlanStage& stage : query_plan)
        on_stages.insert(stage.fields_or_features_to_compute.begin(),
                         stage.fields_or_features_to_compute.end());
    }
    std::vector<std::string> stack{reader};
    std::set<std::string, std::less<>> visited{reader};
    while (!stack.empty()) {
      const std::string current = std::move(stack.back());
      stack.pop_back();
      for (const std::string& dependency : direct(current)) {
        if (dependency == name) return true;
        if (!on_stages.contains(dependency) && visited.insert(dependency).second)
          stack.push_back(dependency);
      }
    }
    return false;
  };
  for (std::size_t i = 0; i < query_plan.size(); ++i) {
    QueryPlanStage& stage = query_plan[i];
    if (stage.cte_type != CteTypeEnum::AGGREGATE || stage.fields_or_features_to_compute.size() != 1)
      continue;
    const std::string& computed = stage.fields_or_features_to_compute.front();
    std::vector<std::string>& report = stage.fields_or_features_to_report;
    const auto candidate = [&](const std::string& name) {
      return name != computed && listed(isolated, name) && !listed(finals, name);
    };
    if (std::none_of(report.begin(), report.end(), candidate)) continue;
    const datamodel::Feature* aggregate = lf.get(computed);
    if (aggregate == nullptr) continue;
    std::vector<std::string> keys;
    const ExprPtr group_by = aggregate->param("group_by");
    if (group_by && group_by->is_array())
      for (const ExprPtr& key : group_by->get_inner_exprs(&lf))
        if (std::optional<std::string> n = key->get_value_feature_name()) keys.push_back(*n);
    const auto read_later = [&](const std::string& name) {
      for (std::size_t j = i + 1; j < query_plan.size(); ++j)
        for (const std::string& later : query_plan[j].fields_or_features_to_compute)
          if (reads(later, name)) return true;
      return false;
    };
    std::vector<std::string> dropped;
    std::erase_if(report, [&](const std::string& name) {
      const bool drop = candidate(name) && !listed(keys, name) && !read_later(name);
      if (drop) dropped.push_back(name);
      return drop;
    });
    // A column dropped here no longer reaches the later stages, which read it nowhere.
    for (std::size_t j = i + 1; j < query_plan.size() && !dropped.empty(); ++j)
      std::erase_if(query_plan[j].fields_or_features_to_report,
                    [&](const std::string& name) { return listed(dropped, name); });
  }
}

// The template road's plans of the queries being compiled on this thread, outermost first: a
// query compiled inside another's stage (a lookup's or an EXTEND's inner query) is written into
// a CTE of the enclosing query, under a WITH of its own.
thread_local std::vector<const StagePlan*> enclosing_template_plans;

// Holds a template-road plan on the list above while its query is compiled.
class EnclosingPlanScope {
 public:
  explicit EnclosingPlanScope(const StagePlan* plan) : held_(plan != nullptr) {
    if (held_) enclosing_template_plans.push_back(plan);
  }
  ~EnclosingPlanScope() {
    if (held_) enclosing_template_plans.pop_back();
  }
  EnclosingPlanScope(const EnclosingPlanScope&) = delete;
  EnclosingPlanScope& operator=(const EnclosingPlanScope&) = delete;

 private:
  bool held_;
};

// Whether `text` holds `name` as a whole CTE name (no letter, digit or "_" either side).
bool holds_cte_name(std::string_view text, std::string_view name) {
  const auto part_of_name = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::size_t at = text.find(name); at != std::string_view::npos;
       at = text.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at == 0 || !part_of_name(text[at - 1])) &&
        (end == text.size() || !part_of_name(text[end])))
      return true;
  }
  return false;
}

// The texts of the SQL bindings of the nested queries about to be compiled, each with the
// number of template-road plans around it when it was declared.
struct NestedReads {
  std::size_t depth;
  std::vector<std::string> texts;
};
thread_local std::vector<NestedReads> nested_reads;

// The names of the enclosing plans' CTEs that a nested query reads from the query around it:
// the CTEs its SQL bindings name, by a placeholder or by the final name. A name is looked for
// in the texts only when the nested plan is about to give it, and only if an enclosing plan
// has a CTE of that name: most names of a nested plan are none of those. The enclosing plans
// and the texts are those of the queries around the nested one, whose compiles wait for it
// to end, so they are the same at each question as when the nested compile began.
class EnclosingNamesRead final : public ReservedNames {
 public:
  // Null when the query being compiled reads no enclosing query's CTEs by its SQL bindings.
  static const EnclosingNamesRead* of_nested_query(EnclosingNamesRead& storage) {
    if (nested_reads.empty() || nested_reads.back().depth != enclosing_template_plans.size())
      return nullptr;
    storage.reads_ = nested_reads.size() - 1;
    storage.depth_ = enclosing_template_plans.size();
    return &storage;
  }
  bool reserves(std::string_view name) const override {
    const std::vector<std::string>& texts = nested_reads[reads_].texts;
    for (std::size_t i = 0; i < depth_; ++i) {
      const StagePlan* enclosing = enclosing_template_plans[i];
      for (const auto& [token, cte] : enclosing->_placeholder_to_name.entries()) {
        if (token.empty() || cte != name) continue;
        for (const std::string& text : texts) {
          if (text.find(token) != std::string::npos) return true;
        }
      }
      if (!enclosing->nodes().contains(name)) continue;
      for (const std::string& text : texts) {
        if (holds_cte_name(text, name)) return true;
      }
    }
    return false;
  }

 private:
  std::size_t reads_ = 0;  // the place of the nested query's texts in nested_reads
  std::size_t depth_ = 0;  // the number of enclosing plans, outermost first
};

// Keeps a plan's reserved names set while its query compiles.
class ReservedNamesScope {
 public:
  ReservedNamesScope(StagePlan& plan, const ReservedNames* reserved) : plan_(plan) {
    plan_.set_reserved_names(reserved);
  }
  ~ReservedNamesScope() { plan_.set_reserved_names(nullptr); }
  ReservedNamesScope(const ReservedNamesScope&) = delete;
  ReservedNamesScope& operator=(const ReservedNamesScope&) = delete;

 private:
  StagePlan& plan_;
};

// The SQL texts of the set's BIND_SQL features, the texts through which a nested query reads
// the queries around it.
std::vector<std::string_view> bind_sql_texts(const LocalFeatures& nested) {
  std::vector<std::string_view> texts;
  for (const auto& [name, feature] : nested.iter_all()) {
    if (std::string_view(feature->function) != "BIND_SQL") continue;
    const ExprPtr* query = feature->params.find("query");
    if (query == nullptr || *query == nullptr) continue;
    const pycompat::Value& value = (*query)->get_value();
    if (value.is_str()) texts.emplace_back(value.as_str());
  }
  return texts;
}

}  // namespace

NestedQueryReadsScope::NestedQueryReadsScope(const LocalFeatures& nested) {
  if (enclosing_template_plans.empty()) return;
  std::vector<std::string> texts;
  for (const std::string_view text : bind_sql_texts(nested)) texts.emplace_back(text);
  if (texts.empty()) return;
  nested_reads.push_back({enclosing_template_plans.size(), std::move(texts)});
  held_ = true;
}

NestedQueryReadsScope::~NestedQueryReadsScope() {
  if (held_) nested_reads.pop_back();
}

bool append_enclosing_names_read(const LocalFeatures& nested, std::string& key) {
  if (enclosing_template_plans.empty()) {
    key += "E0|";
    return true;
  }
  // The texts NestedQueryReadsScope declares for the set.
  const std::vector<std::string_view> texts = bind_sql_texts(nested);
  // A set without such texts declares none, and the nested plan would ask the declarations
  // made around it, which are not written here.
  if (texts.empty()) return false;
  const auto any_text = [&texts](const auto& holds) {
    return std::any_of(texts.begin(), texts.end(), holds);
  };
  // Every name EnclosingNamesRead::reserves answers true for, and no other.
  std::vector<std::string_view> names;
  for (const StagePlan* enclosing : enclosing_template_plans) {
    for (const auto& [token, cte] : enclosing->_placeholder_to_name.entries()) {
      if (!token.empty() &&
          any_text([&](std::string_view t) { return t.find(token) != std::string_view::npos; }))
        names.push_back(cte);
    }
    for (const auto& [name, node] : enclosing->nodes().entries()) {
      if (any_text([&](std::string_view t) { return holds_cte_name(t, name); }))
        names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  key.push_back('E');
  key += std::to_string(names.size());
  key.push_back('|');
  for (const std::string_view name : names) {
    key += std::to_string(name.size());
    key.push_back(':');
    key += name;
  }
  return true;
}

namespace {

// Refuses the first call the selection reads (`upstream` as in mark_materialised_features)
// of a UDF that has no body for `language`, as the UDF's tree builder refuses it: the
// template road would otherwise fail to find the call's template inside the render of its
// layer.
void refuse_udf_calls_without_body(const LocalFeatures& lf, const NameList& upstream,
                                   LanguageEnum language) {
  const auto check = [&](const std::string& name) {
    const datamodel::Feature* feature = lf.get(name);
    if (feature == nullptr) return;
    const datamodel::FunctionConfig* record = datamodel::find_function_record(feature->function);
    if (record != nullptr && record->category == shared::FunctionCategoryEnum::UDF)
      functions::check_udf_dialect(*record, language, name, lf);
  };
  for (const std::string& name : lf.final_nodes()) check(name);
  for (const std::string& name : upstream) check(name);
}

// Refuses a query whose INPUT, VARIANT or MACRO features `unbound` have no value to compute,
// unless the current reference is one whose bindings are not checked.
void raise_unbound_for_evaluation(const std::vector<std::string>& unbound, const LocalFeatures& lf,
                                  const std::optional<std::string>& located_at = std::nullopt) {
  const std::string path = shared::get_current_reference();
  // The innermost reference is asked on its own as well: a feature name in it may hold
  // "." and hide its purpose from the tail of the path.
  const shared::OutputDataStack stack = shared::get_output_data_stack();
  const auto& skips = reference_skips_for_binding_validation();
  if (skips(path) || (stack && !stack->empty() && skips(stack->back()))) return;
  throw unbound_for_evaluation_error(unbound, lf, path, located_at);
}

// Both roads: the checks, the layering and the stage list, then the template road's text,
// or, when `query_tree` is given, the tree road's tree (and an empty text).
std::string create_query_impl(const datamodel::QueryAttributes* query_attributes, LocalFeatures& lf,
                              const CreateQueryArgs& args, sqltree::NodePtr* query_tree) {
  if (query_attributes == nullptr) {
    throw ApplicationException("QUERY-ATTRIBUTES-NOT-SET",
                               "query_attributes=None should not be None!");
  }
  const datamodel::QueryAttributes& qa = *query_attributes;
  {
    // A list written in the selection is read in place; one an identifier names comes as
    // model::inner_exprs gives it (which may refuse it or look the identifier up).
    std::vector<ExprPtr> owned;
    const std::vector<ExprPtr>* selected = &owned;
    if (qa.select && !qa.select->is_empty() && !qa.select->is_identifier())
      selected = &qa.select->get_inner_exprs();
    else
      owned = model::inner_exprs(qa.select, lf);
    // Only a feature of the set that computes POTENTIAL-MACRO-OR-UDF is warned about, and only
    // a MACRO is refused: a set that holds neither (nearly every one) has no selected item to
    // look up.
    constexpr std::string_view kPotentialMacro = "POTENTIAL-MACRO-OR-UDF";
    bool holds_potential_macro = false;
    bool holds_macro = false;
    for (const LocalFeatures::Entry& entry : lf.iter_all()) {
      const std::string_view function(entry.second->function);
      holds_potential_macro = holds_potential_macro || function == kPotentialMacro;
      holds_macro = holds_macro || function == "MACRO";
      if (holds_potential_macro && holds_macro) break;
    }
    // A macro selected without a call (by its name or through an alias, which is typed
    // MACRO) has no value of its own: its declaration leaves the final nodes once its calls
    // are expanded, and the query would have nothing to compute for it.
    std::vector<std::string> selected_macros;
    std::optional<std::string> first_selected;
    for (std::size_t i = 0; (holds_potential_macro || holds_macro) && i < selected->size(); ++i) {
      const std::optional<std::string> name = (*selected)[i]->get_value_feature_name();
      if (!name) continue;
      // One look-up answers both whether the set holds the feature and what it computes.
      const datamodel::Feature* feature = lf.get(*name);
      if (feature == nullptr) continue;
      if (feature->function == kPotentialMacro)
        shared::get_logger().warning("Feature " + *name +
                                     " cannot be returned in a select statement!");
      else if (holds_macro && is_macro_value(*feature)) {
        // Named by the macro an output name (M AS v) stands for, at the selected name.
        if (!first_selected) first_selected = *name;
        selected_macros.push_back(aliased_feature_name(*name, lf));
      }
    }
    if (!selected_macros.empty()) raise_unbound_for_evaluation(selected_macros, lf, first_selected);
  }
  std::vector<std::string> issues = lf.general_validation_issues();
  if (!issues.empty()) {
    std::sort(issues.begin(), issues.end());
    std::vector<Value> causes;
    for (const std::string& i : issues) causes.push_back(Value::dict({{"message", i}}));
    const std::size_t n = issues.size();
    throw UserException("NOT-VALID-IN-GENERAL",
                        "Feature definitions failed structural validation before SQL generation (" +
                            std::to_string(n) + (n == 1 ? " issue" : " issues") +
                            "); see causes for details.",
                        Value(), Value::dict({{"causes", Value::list(std::move(causes))}}));
  }
  if (!lf.is_valid_for_query_writing()) {
    throw UserException(
        "NOT-VALID-FOR-PERSISTENCE",
        "Generated SQL cannot inline EXTERNAL_SQL_* or EXTERNAL_VIEW_* extracts directly; rewrite "
        "using EXTERNAL_WITH_BINDINGS() or equivalent persisted definitions.");
  }
  if (!lf.is_valid_for_query_evaluation()) {
    std::vector<std::string> unbound;
    for (const std::string& n : lf.final_nodes()) {
      const std::string f = model::get_feature_function(n, lf);
      if (f == "INPUT" || f == "VARIANT" || f == "MACRO") unbound.push_back(n);
    }
    if (!unbound.empty()) raise_unbound_for_evaluation(unbound, lf);
  }
  const LanguageEnum language = args.language;
  const TemplateGetter getter = function_template_getter(language);
  const bool keep_records = records_kept();
  if (keep_records)
    record("nodes", Value::dict({{"final_nodes", names_value(lf.final_nodes())},
                                 {"intermediary_nodes", names_value(lf.intermediary_nodes())},
                                 {"isolated_features", names_value(lf.isolated_features())}}));
  // The refresh compares the closure's record with the set: the walk below takes the
  // closure's structural lists from it (only the final nodes change in between).
  const datamodel::ClosureTiers::StructuralLists* kept_lists = lf.refresh_and_structural_lists();
  const std::uint64_t revision_refreshed = lf.features_revision();
  if (!qa.closure_final_nodes().empty()) lf.set_final_nodes(qa.closure_final_nodes());
  // One upstream walk serves the marking and the layering, unless the marking changes the
  // additional dependencies the layering walks with.
  StructuralUpstreamWalk walked =
      walk_upstream_structural(lf.final_nodes(), lf, &lf.additional_dependencies(), kept_lists);
  // Only a request that declares functions of its own can call a UDF.
  if (!lf.is_sqlglot_emitter() && language != LanguageEnum::QUERYPLAN &&
      !model::functions_are_catalogue_alone())
    refuse_udf_calls_without_body(lf, walked.upstream, language);
  const bool dependencies_changed = mark_materialised_features(lf, walked.upstream);
  LayeringKept layering_kept;
  datamodel::ComputeFeaturesPerLayerOutput layering =
      dependencies_changed || !datamodel::local_features_hooks().compute_layers
          ? lf.prepare_query()
          : layer_query(lf, &walked, &layering_kept);
  // Lists handed on by the refresh above mean the record of the closure's inputs held for the
  // set then. Where neither the marking nor the layering changed what the record compares (the
  // additional dependencies, the features, their parameters; every load gives the set a new
  // revision), and the types are unchanged or the record passes a change of types alone (its
  // walks loaded nothing and no rule of the set reads types), the refresh would find the record
  // holding again and change nothing, and is not made. The check of the closure's memo makes
  // it, after confirming that the record holds.
  const auto& hooks = datamodel::local_features_hooks();
  const datamodel::ClosureTiers* closure = lf.get_closure();
  const bool record_holds =
      kept_lists != nullptr && closure != nullptr && layering_kept.features &&
      lf.features_revision() == revision_refreshed && !hooks.refresh_derived &&
      (layering_kept.types ||
       (!closure->walks_loaded && hooks.rules_read_types && !hooks.rules_read_types(lf)));
  if (!record_holds || LocalFeatures::closure_memo_checked()) {
    if (record_holds && lf.closure_structural_lists() == nullptr) {
      std::fprintf(stderr, "closure record taken to hold after the layering does not\n");
      std::abort();
    }
    lf.refresh();
  }
  const bool debugging = shared::current_context().debug_mode;
  if (debugging) record("create_query_before_prepare", lf.to_dict());
  if (keep_records)
    record("features_per_layer_create",
           Value::dict(
               {{"features_per_layer_min_sorted", groups_value(layering.features_per_layer_min)},
                {"features_per_layer_max_sorted", groups_value(layering.features_per_layer_max)},
                {"features_per_layer_with_report_sorted",
                 groups_value(layering.features_per_layer_with_report)}}));
  if (debugging) record("create_query", lf.to_dict());
  if (layering.features_per_layer_with_report.empty()) {
    throw ApplicationException("NO-LAYER-TO-COMPILE", "The selection has no layer to compile.");
  }

  StagePlan own_plan;
  StageParams base;
  base.stage_plan = args.stage_plan != nullptr ? args.stage_plan : &own_plan;
  base.is_root_stage_plan = args.stage_plan == nullptr;
  // A nested query's CTEs are named apart from the enclosing queries' CTEs it reads: its WITH
  // would otherwise hide the enclosing CTE its rows come from (the previous layer of a lookup
  // or an EXTEND, named in the text of its SQL binding) behind one of its own of that name.
  const bool template_root = base.is_root_stage_plan && !lf.is_sqlglot_emitter();
  EnclosingNamesRead enclosing_names;
  const ReservedNames* reserved = nullptr;
  if (template_root && !enclosing_template_plans.empty())
    reserved = EnclosingNamesRead::of_nested_query(enclosing_names);
  const ReservedNamesScope reserved_scope(own_plan, reserved);
  const EnclosingPlanScope enclosing_scope(template_root ? &own_plan : nullptr);
  base.local_features = &lf;
  base.query_attributes = &qa;
  base.language = language;
  base.last_layer = layering.features_per_layer_with_report.rbegin()->first;
  base.where_by_layer = get_where_by_layer(layering.layer_for_feature_min, qa.where, lf);

  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO &&
      language != LanguageEnum::BIGQUERY && language != LanguageEnum::DATAFUSION &&
      language != LanguageEnum::QUERYPLAN) {
    throw UserException(
        "LANGUAGE-NOT-SUPPORTED",
        "SQL generation for language " + std::string(shared::enum_name(language)) +
            " is not supported. Use one of: DuckDB, Trino, BigQuery, DataFusion, or QUERYPLAN.");
  }
  // The layers' lists are moved into their stages: nothing reads them afterwards.
  for (auto& [layer, names] : layering.features_per_layer_with_report) {
    QueryPlanStage stage = compute_query_plan_stage(layer, std::move(names), lf.options(),
                                                    layering.layer_for_feature_min, lf);
    if (stage.fields_or_features_to_compute.empty() && stage.fields_or_features_to_report.empty()) {
      throw ApplicationException("NO-FIELDS-OR-FEATURES-TO-COMPUTE-OR-REPORT-ON-ONE-LAYER",
                                 "No fields or features to compute or report on one layer!");
    }
    base.query_plan.push_back(std::move(stage));
  }
  drop_carried_bindings(base.query_plan, lf);
  drop_unread_aggregate_carries(base.query_plan, lf);
  carry_group_grain_keys(base.query_plan, lf, layering.layer_for_feature_min);
  name_direct_key_set_columns(base.query_plan, lf, language);
  if (query_tree != nullptr) {
    if (!lf.is_sqlglot_emitter()) {
      throw ApplicationException("SQL-TREE-EMITTER-REQUIRED",
                                 "A query tree is assembled only for the SQL-tree emitter.");
    }
    *query_tree =
        sqlg::create_query_sqlglot({.query_plan = base.query_plan,
                                    .local_features = lf,
                                    .query_attributes = qa,
                                    .base_language = language,
                                    .sqlg_language = language,
                                    .explicit_nodes = layering.explicit_nodes,
                                    .layer_for_feature_min = layering.layer_for_feature_min,
                                    .where_by_layer = base.where_by_layer,
                                    .last_layer = base.last_layer,
                                    .options = args.options});
    return {};
  }
  if (lf.is_sqlglot_emitter()) {
    throw ApplicationException("SQL-TREE-ASSEMBLY-NOT-AVAILABLE",
                               "The SQL-tree emitter's query is assembled by create_query_tree.");
  }
  // From here on the query is rendered from templates. The renderer, the CTE prefix and the
  // stage parameters' copy of the first layers are made only here: the tree road above
  // lowers from the layering and the plan and reads none of them.
  const bool transform_a = contains(lf.options(), "transform_a");
  // The renderer reads the layering's map of first layers as it is (hashed), not a sorted
  // copy of it.
  base.tplexpr = std::make_shared<Tplexpr>(tplexpr_factory(TplexprBinding{
      .local_features = borrowed(lf),
      .language = language,
      .explicit_nodes = std::make_shared<const ExplicitNodes>(std::move(layering.explicit_nodes)),
      .layer_for_feature_min = std::make_shared<const datamodel::OrderedMap<std::int64_t>>(
          layering.layer_for_feature_min),
      .get_function_template_func = getter,
      .identifier_wrapper_factory =
          transform_a ? WrapperFunction([](std::string_view n) { return "x." + std::string(n); })
                      : WrapperFunction([](std::string_view n) { return std::string(n); })}));
  base.cte_prefix = "CTE_" + shared::alphanum_hash(joined(lf.final_nodes(), "|")) + "_";
  // The layering is not read after this: its map moves to the stage parameters.
  base.layer_for_feature_min = std::move(layering.layer_for_feature_min);
  // The display prints the whole feature set: it is made only when it is returned or kept
  // (a nested query outside debug mode collects it, but the outermost request drops it).
  if (language == LanguageEnum::QUERYPLAN) return plan_display(qa, lf, base.query_plan);
  if (keep_records) record("query_plan_to_display", Value(plan_display(qa, lf, base.query_plan)));
  if (keep_records) {
    std::vector<Value> stages;
    for (const QueryPlanStage& s : base.query_plan) stages.push_back(s.to_value());
    record("query_plan", Value::list(std::move(stages)));
  }

  const std::string query_path = shared::get_current_reference();
  std::vector<std::string> ctes;
  base.fix_values();
  // The stages are compiled over the fixed fields themselves, not a copy of them (which
  // copied the layer of every feature and the whole plan): a stage compiler reads its
  // parameters and never changes them, so each stage sets the fields of its own, which are
  // put back as they were once the last stage and the final one are compiled.
  StageParams& params = base;
  const std::optional<std::string> no_stage_feature = base.feature_name_for_stage;
  for (const QueryPlanStage& stage : base.query_plan) {
    const std::size_t n_compute = stage.fields_or_features_to_compute.size();
    const StageKind* kind = find_stage_kind(stage.cte_type);
    if (kind != nullptr && kind->single_feature && n_compute != 1)
      raise_stage_is_multiple(stage, lf);
    params.layer = stage.layer;
    params.identifiers = stage.fields_or_features_to_compute;
    params.identifiers.insert(params.identifiers.end(), stage.fields_or_features_to_report.begin(),
                              stage.fields_or_features_to_report.end());
    params.nodes_are_identifiers = true;
    params.cte_type = stage.cte_type;
    params.query_path = query_path;
    params.feature_name_for_stage =
        n_compute > 0 ? std::optional<std::string>(stage.fields_or_features_to_compute.front())
                      : no_stage_feature;

    const ExprPtr where = params.where_for_this_layer();
    if (!where->get_inner_exprs().empty() && (kind == nullptr || !kind->accepts_where)) {
      const StageErrorSubject s = stage_subject(stage, lf);
      std::string message =
          "WHERE may only filter standard row CTE stages (STANDARD or STANDARD_ARRAY); layer " +
          std::to_string(stage.layer) + " uses CTE type " + kind_words(stage.cte_type) +
          ", which does not accept WHERE predicates on this stage";
      message += n_compute > 0 ? " when defining " + s.label + "." : ".";
      throw UserException("WHERE-FOR-THIS-LAYER-NOT-EMPTY", message, s.location, s.extensions);
    }
    if (args.debug_mode)
      ctes.push_back(debug_header(args.reference, stage, args.features_non_affected, params));

    if (kind == nullptr) query_error(params);
    _append_legacy_cte_fragment(
        ctes, kind->compile_template(
                  {.stage = stage, .params = params, .local_features = lf, .args = args}));
  }
  _append_legacy_cte_fragment(
      ctes, transform_a
                ? query_final_array(params, args.features_non_affected)
                : query_final(params, args.options, args.reference, args.columns_by_feature_name));
  // The fields of a stage, as they were before the first.
  base.layer = 0;
  base.identifiers.clear();
  base.nodes = nullptr;
  base.nodes_are_identifiers = false;
  base.cte_type = shared::CteTypeEnum::STANDARD;
  base.query_path.clear();
  base.feature_name_for_stage = no_stage_feature;

  std::string query;
  if (base.is_root_stage_plan) {
    if (keep_records) {
      std::vector<Value> nodes;
      for (const CTENode* node : own_plan.topological_sort_depth_first()) {
        nodes.push_back(Value::dict(
            {{"name", node->name},
             {"cte_type", std::string(shared::enum_name(node->cte_type))},
             {"depends_on", names_value(node->depends_on)},
             {"query_path", node->query_path},
             {"feature_name", node->feature_name ? Value(*node->feature_name) : Value()}}));
      }
      record("stage_plan_nodes", Value::list(std::move(nodes)));
      record("stage_plan_explain", Value(own_plan.explain()));
    }
    // A TRANSFORM_C inner query is packed into one array of rows.
    query =
        packs_rows_into_array(args.options, lf)
            ? query_final_wrapper_transform_c(base, std::nullopt, args.reference, args.debug_mode)
            : own_plan.assemble_flat(args.debug_mode);
    query = beautify(query, language, args.debug_mode);
    if (keep_records) record("stage_plan_assembled", Value(query));
  } else {
    query = ctes.empty() ? std::string()
                         : beautify("WITH\n" + joined(ctes, ""), language, args.debug_mode);
    if (packs_rows_into_array(args.options, lf))
      query = query_final_wrapper_transform_c(base, query, args.reference, args.debug_mode);
  }
  const std::string ref = sqltext::comment_text(args.reference.value_or("None"));
  return "/* START_OF_QUERY reference: " + ref + " */\n\n" + query +
         "\n\n/* END_OF_QUERY reference: " + ref + " */\n";
}

}  // namespace

std::string create_query(const datamodel::QueryAttributes* query_attributes, LocalFeatures& lf,
                         const CreateQueryArgs& args) {
  return create_query_impl(query_attributes, lf, args, nullptr);
}

sqltree::NodePtr create_query_tree(const datamodel::QueryAttributes* query_attributes,
                                   LocalFeatures& lf, const CreateQueryArgs& args) {
  sqltree::NodePtr tree;
  create_query_impl(query_attributes, lf, args, &tree);
  return tree;
}

}  // namespace lumora::translator
