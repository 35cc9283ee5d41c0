// The EXTEND rewrite: one generated EXTEND feature per base, EXTRACT features in place of
// the user's EXTEND features.

#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/format/tplexpr_format.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/function_answers.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/bind_key_types.hpp"
#include "lumora/_engine/components/translator/rewrites/bind_keyset.hpp"
#include "lumora/_engine/components/translator/rewrites/formula_analysis.hpp"
#include "lumora/_engine/components/translator/rewrites/install.hpp"
#include "lumora/_engine/components/translator/rewrites/internal_rewrites.hpp"
#include "lumora/_engine/components/translator/rewrites/related_support.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend_internal.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_xform.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_variants.hpp"
#include "lumora/_engine/components/translator/rewrites/utils.hpp"
#include "lumora/_engine/components/translator/translation/call_extraction.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::rewrites {

namespace dm = lumora::datamodel;
using dm::ExprPtr;
using dm::FeatureName;
namespace Expression = dm::Expression;

namespace {

// The base feature's name: the base value, or the first member of a pair.
FeatureName base_name_of(const pycompat::Value& base_value) {
  if (base_value.is_tuple() && !base_value.as_tuple().empty())
    return base_value.as_tuple()[0].str();
  if (base_value.is_list() && !base_value.as_list().empty()) return base_value.as_list()[0].str();
  return base_value.str();
}

// What one EXTEND feature of a group contributes.
struct ExtendMember {
  FeatureName name;
  std::vector<std::optional<std::string>> as_fields;
  std::vector<ExprPtr> feature_exprs;
  std::vector<FeatureName> feature_names;
};

// A field added through VIA whose value has no type (NULL AS t, ARRAY[] AS t) is taken from
// the inner query's row, whose SQL type cannot be written: it is refused at the added
// field, naming it, where it failed as the cast of that row under an internal field name.
void refuse_untyped_added_fields(const std::vector<ExtendMember>& members,
                                 const std::vector<FeatureName>& extend_names,
                                 std::size_t base_fields, dm::LocalFeatures& snapshot) {
  for (const ExtendMember& m : members) {
    for (std::size_t i = 0; i < m.feature_names.size(); ++i) {
      const FeatureName& added = m.feature_names[i];
      const dm::TypePtr type = model::get_feature_type(added, snapshot);
      if (!type || !dm::holds_unspecified_type(*type)) continue;
      const std::string written = readable_feature_names({added}, &snapshot).front();
      // The field as the extended row names it, and as the result's row shows it.
      std::string field = written;
      if (const dm::TypePtr extended = model::get_feature_type(m.name, snapshot)) {
        const dm::TypePtr element =
            extended->is_array() ? extended->get_array_inner_type() : extended;
        const dm::RowType* row = element ? dm::as_row(*element) : nullptr;
        if (row && base_fields + i < row->fields().size())
          field = pycompat::lower(row->fields()[base_fields + i].name);
      }
      const std::string label = _defining_feature_for_extend_error(extend_names, snapshot).second;
      throw shared::UserException(
          "TYPE-UNSPECIFIED-IN-SQL",
          "EXTEND() adds the field " + field + (field == written ? "" : " as " + written) +
              ", whose type " + type->serialize(shared::LanguageEnum::OMREL) +
              " holds UNSPECIFIED (the element type of an empty array literal, or the type of "
              "an untyped NULL), which no SQL type can write, when defining " +
              label +
              "; give the value a type, for example NULL::BIGINT or CAST(ARRAY[] AS "
              "ARRAY<BIGINT>).",
          model::feature_location(added, snapshot));
    }
  }
}

struct BaseGroup {
  pycompat::Value base_value;
  std::vector<FeatureName> members;
};

std::vector<std::optional<std::string>> optional_texts(const ExprPtr& expr,
                                                       dm::LocalFeatures& snapshot) {
  std::vector<std::optional<std::string>> out;
  for (const ExprPtr& e : model::inner_exprs(expr, snapshot)) {
    const pycompat::Value& v = e->get_value();
    if (v.is_none()) {
      out.emplace_back(std::nullopt);
    } else {
      out.emplace_back(e->get_value_str());
    }
  }
  return out;
}

std::vector<std::string> value_texts(const ExprPtr& expr, dm::LocalFeatures& snapshot) {
  std::vector<std::string> out;
  for (const ExprPtr& e : model::inner_exprs(expr, snapshot)) out.push_back(e->get_value_str());
  return out;
}

std::vector<std::string> present_texts(const std::vector<std::optional<std::string>>& items) {
  // LiteralFieldList takes texts: an absent name is written as the empty text.
  std::vector<std::string> out;
  for (const std::optional<std::string>& s : items) out.push_back(s.value_or(""));
  return out;
}

dm::Feature make_feature(const FeatureName& name, std::string function, dm::Params params,
                         pycompat::Value meta = {}) {
  dm::FeatureArgs args;
  args.name = name;
  args.function = std::move(function);
  args.params = std::move(params);
  if (meta.is_dict()) args.meta = std::move(meta);
  return dm::create_feature_or_raise(std::move(args));
}

}  // namespace

ExprPtr extend_catalogue_expr(const dm::LocalFeatures& features) {
  static const dm::TypePtr feature_type = dm::make_scalar("FEATURE");
  std::vector<ExprPtr> literals;
  for (const auto& [name, feature] : features.iter_all())
    literals.push_back(
        std::make_shared<const dm::Expr>(dm::ConstFeaturePtr(feature), feature_type));
  return dm::ArrayExpr(std::move(literals));
}

std::string extend_generated_name(const pycompat::Value& base_value) {
  return "EXTEND_" + shared::alphanum_hash_of(base_value);
}

NameList extend_on_join_keys(const FeatureName& feature_name, const FeatureName& base_name,
                             dm::LocalFeatures& lf) {
  NameList outer_keys = extend_on_outer_keys(feature_name, lf);
  // A row computed from aggregates holds one value per group of their keys: it is joined
  // once for each group, by those keys, and not once for each input row below them, which
  // the selection then repeated and a later total counted once for each such row.
  const dm::Feature* base_feature = lf.get(base_name);
  if (base_feature == nullptr || !base_feature->feature_type ||
      !base_feature->feature_type->is_row())
    return outer_keys;
  std::optional<NameList> grouped = grouped_stage_keys(base_name, lf);
  if (!grouped) return outer_keys;
  const NameList below = get_input_features_from_dependencies(base_name, lf, false);
  NameList keys = std::move(*grouped);
  for (const FeatureName& k : outer_keys)
    if (std::find(below.begin(), below.end(), k) == below.end() &&
        std::find(keys.begin(), keys.end(), k) == keys.end())
      keys.push_back(k);
  return keys;
}

void rewrite_features_extend(dm::LocalFeatures& lf) {
  const datamodel::ClosureListing closure = lf.iter_structural_closure();
  bool any = false;
  // One catalogue question per function met; the listing holds the features asked about.
  model::FunctionAnswers extends(
      [](std::string_view function) { return model::has_stage_kind(function, "extend"); });
  for (const auto& [name, feature] : closure) {
    if (extends(feature->function)) {
      any = true;
      break;
    }
  }
  if (!any) return;

  // The EXTEND features without ON over one base share one generated feature. An EXTEND
  // with ON has its own (its WITH texts and ON condition are its alone): the first group of
  // a base is keyed by the base value, a further one by the base value and the feature's
  // name (an ON form), or by the base value alone in a tuple (the shared group without ON).
  std::vector<BaseGroup> groups;
  std::vector<bool> group_is_on;
  for (const auto& [name, feature] : closure) {
    if (!model::has_stage_kind(model::get_feature_function(name, lf), "extend")) continue;
    const ExprPtr base = feature->param("base");
    const pycompat::Value base_value = base ? base->get_value() : pycompat::Value();
    const bool on = _extend_on_condition_present(name, lf);
    auto key_taken = [&](const pycompat::Value& key) {
      return std::any_of(groups.begin(), groups.end(),
                         [&](const BaseGroup& g) { return g.base_value == key; });
    };
    std::size_t at = groups.size();
    if (!on) {
      for (std::size_t i = 0; i < groups.size(); ++i) {
        if (!group_is_on[i] && (groups[i].base_value == base_value ||
                                groups[i].base_value == pycompat::Value::tuple({base_value})))
          at = i;
      }
    }
    if (at == groups.size()) {
      pycompat::Value key = base_value;
      if (key_taken(key))
        key = on ? pycompat::Value::tuple({base_value, pycompat::Value(name)})
                 : pycompat::Value::tuple({base_value});
      groups.push_back({key, {}});
      group_is_on.push_back(on);
    }
    groups[at].members.push_back(name);
  }

  dm::LocalFeatures snapshot = related_working_copy(lf);
  for (const BaseGroup& group : groups) {
    const FeatureName generated = extend_generated_name(group.base_value);
    const FeatureName base_name = base_name_of(group.base_value);
    ExtendGroup work;
    work.base_type = model::get_feature_type(base_name, snapshot);
    const dm::Type* base_type = work.base_type.get();
    const std::vector<dm::RowField>* row_fields =
        base_type != nullptr ? base_row_fields(*base_type) : nullptr;
    if (!row_fields) {
      // A base left without a type is one whose typing stopped at a refusal that the feature
      // graph's layering fell back past (a function the target cannot run, met where a
      // lookup's inner features are typed): typing the base again gives that refusal, as a
      // selection of the base alone would.
      // When the base types, the refusal was of a feature beside it that stopped the typing of
      // the set (an array of bindings with an untyped NULL): typing the whole set gives it.
      // A base with no type at all (a CORRELATED TRANSFORM where the dialect has none) is
      // retyped the same way.
      if (base_type == nullptr || base_type->is_unknown()) {
        dm::LocalFeatures typed = snapshot.clone();
        typed.infer_attributes({base_name}, false);
        dm::LocalFeatures whole = snapshot.clone();
        whole.infer_attributes(whole.keys(), false);
      }
      throw shared::UserException(
          "EXTEND-WRONG-BASE",
          "EXTEND() base must be a ROW or ARRAY of ROW; got " +
              (base_type != nullptr ? base_type->serialize(shared::LanguageEnum::OMREL)
                                    : std::string("no type")) +
              ".");
    }
    std::vector<std::string> base_field_names;
    for (const dm::RowField& f : *row_fields) {
      work.base_fields.push_back(_get_row_field_details(f));
      base_field_names.push_back(f.name);
    }
    work.extend_names = group.members;

    std::vector<ExtendMember> members;
    for (const FeatureName& name : group.members) {
      ExtendMember m;
      m.name = name;
      m.as_fields = optional_texts(model::get_feature_param(name, "as_fields", snapshot), snapshot);
      m.feature_exprs =
          model::inner_exprs(model::get_feature_param(name, "features", snapshot), snapshot);
      for (const ExprPtr& e : m.feature_exprs) m.feature_names.push_back(e->get_value_str());
      for (std::string& f :
           value_texts(model::get_feature_param(name, "binding_fields", snapshot), snapshot))
        work.pooled_fields.push_back(pycompat::upper(f));
      for (std::string& f :
           value_texts(model::get_feature_param(name, "binding_features", snapshot), snapshot))
        work.pooled_features.push_back(std::move(f));
      members.push_back(std::move(m));
    }
    if (work.pooled_fields.size() != work.pooled_features.size())
      throw shared::UserException(
          "EXTEND-WRONG-BINDING",
          "EXTEND() BIND TO requires the same number of fields and features; got " +
              std::to_string(work.pooled_fields.size()) + " fields and " +
              std::to_string(work.pooled_features.size()) + " features.");

    bool on_form = false;
    for (const FeatureName& name : group.members) {
      if (_extend_on_condition_present(name, snapshot)) {
        on_form = true;
        break;
      }
    }

    for (ExtendMember& m : members) {
      std::vector<std::string> fields = base_field_names;
      std::vector<ExprPtr> exprs = m.feature_exprs;
      if (on_form) {
        for (std::size_t i = 0; i < m.as_fields.size(); ++i)
          fields.push_back(dm::create_field_name(
              m.as_fields[i], static_cast<std::int64_t>(base_field_names.size() + i + 1)));
        while (exprs.size() < m.as_fields.size()) exprs.push_back(Expression::Empty());
      } else {
        for (const FeatureName& f : m.feature_names) fields.push_back(feature_to_feature_ref(f));
      }
      std::vector<ExprPtr> positions(fields.size(), Expression::Empty());
      dm::Params params;
      params.set("base", Expression::Identifier(generated));
      params.set("positions", dm::ArrayExpr(std::move(positions)));
      params.set("fields", Expression::LiteralFieldList(fields));
      params.set("as_fields", Expression::LiteralFieldList(
                                  _pretty_naming_for_fields(base_field_names, m.as_fields, exprs)));
      params.set("mode", Expression::LiteralVarchar("FUNCTION"));
      lf.set(m.name, make_feature(m.name, "EXTRACT", std::move(params)));
    }

    const FeatureName& first = group.members.front();
    dm::Params params;
    std::vector<FeatureName> outer_inputs;
    std::vector<BindingPart> parts;
    struct GeneratedStage {
      FeatureName name;
      FeatureName base;
      dm::Params params;
      std::vector<FeatureName> outer_inputs;
    };
    std::vector<GeneratedStage> stages;
    params.set("base", Expression::Identifier(base_name));
    if (on_form) {
      std::vector<std::optional<std::string>> as_fields;
      for (const ExtendMember& m : members) {
        for (const std::optional<std::string>& a : m.as_fields) {
          if (std::find(as_fields.begin(), as_fields.end(), a) == as_fields.end())
            as_fields.push_back(a);
        }
      }
      const ExprPtr on_fields = model::get_feature_param(first, "on_fields", snapshot);
      const ExprPtr on_condition = model::get_feature_param(first, "on_condition", snapshot);
      const NameList outer_keys = extend_on_join_keys(first, base_name, snapshot);
      params.set("features", Expression::Empty());
      params.set("as_fields", Expression::LiteralFieldList(present_texts(as_fields)));
      params.set("binding_fields", Expression::Empty());
      params.set("binding_features", Expression::Empty());
      params.set("on_fields", on_fields);
      params.set("on_condition", on_condition);
      params.set("on_outer_keys",
                 outer_keys.empty() ? Expression::Empty() : Expression::IdentifierList(outer_keys));
    } else {
      std::vector<FeatureName> all;
      for (const ExtendMember& m : members)
        all.insert(all.end(), m.feature_names.begin(), m.feature_names.end());
      work.features_to_add = shared::deduplicate_preserve_order(all);
      refuse_untyped_added_fields(members, group.members, base_field_names.size(), snapshot);
      const KeyPairs pairs = resolve_extend_bindings(work, lf, snapshot);
      parts = binding_parts(work, pairs, lf);
      // Every part but the last is added by an EXTEND of its own, each over the one before;
      // the last one, under the generated name, holds every field the members extract.
      FeatureName below = base_name;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const FeatureName name =
            last ? generated
                 : extend_generated_name(pycompat::Value::tuple(
                       {group.base_value, pycompat::Value(static_cast<std::int64_t>(i + 1))}));
        dm::Params part_params;
        part_params.set("base", Expression::Identifier(below));
        std::vector<std::string> refs;
        for (const FeatureName& f : parts[i].features_to_add)
          refs.push_back(feature_to_feature_ref(f));
        part_params.set("features", dm::feature_names_to_expr(parts[i].features_to_add));
        part_params.set("as_fields", Expression::LiteralFieldList(refs));
        part_params.set("binding_fields", Expression::LiteralFieldList(parts[i].pairs.fields));
        part_params.set("binding_features", Expression::IdentifierList(parts[i].pairs.features));
        part_params.set("on_fields", Expression::Empty());
        part_params.set("on_condition", Expression::Empty());
        part_params.set("on_outer_keys", Expression::Empty());
        // The inputs the part binds through its keys: each key that is an INPUT, and those a
        // computed key rests on that the added fields read only through it (K of BIND TO K2,
        // K2 := K + 1). The base rows bind the keys, so the inner query leaves their bindings
        // out, and those stay with the outer rows.
        if (const std::vector<FeatureName> through =
                extend_inputs_through_keys(parts[i].features_to_add, parts[i].pairs.features, lf);
            !through.empty())
          part_params.set("inputs_through_key", Expression::IdentifierList(through));
        ExtendGroup part_work = work;
        part_work.features_to_add = parts[i].features_to_add;
        stages.push_back(
            {name, below, std::move(part_params),
             inputs_bound_beside_keys(part_work, parts[i].pairs, base_name, lf, snapshot)});
        below = name;
      }
    }
    if (on_form) stages.push_back({generated, base_name, std::move(params), outer_inputs});
    // A refusal of the generated feature is placed where its first member is written.
    const pycompat::Value meta = position_meta(snapshot.get(group.members.front()));
    for (GeneratedStage& stage : stages) {
      stage.params.set("catalog", extend_catalogue_expr(snapshot));
      lf.set(stage.name, make_feature(stage.name, "EXTEND", std::move(stage.params), meta));
      // The outer row's inputs that the inner query reads are carried to the stage.
      if (!stage.outer_inputs.empty()) add_extra_dependencies(lf, stage.name, stage.outer_inputs);
      // The generated feature is a stage of its own, its base a column of the stage before.
      for (const FeatureName& name : {stage.name, stage.base}) {
        std::vector<FeatureName>& intermediary = lf.intermediary_nodes();
        if (std::find(intermediary.begin(), intermediary.end(), name) == intermediary.end())
          intermediary.push_back(name);
      }
      std::vector<FeatureName>& isolated = lf.isolated_features();
      if (std::find(isolated.begin(), isolated.end(), stage.name) == isolated.end())
        isolated.push_back(stage.name);
    }
  }
}

}  // namespace lumora::translator::rewrites

namespace lumora::translator::rewrites {

namespace {

// Whether the name can be written bare: letters, digits, '_' and '@', its parts joined by
// dots, none starting with a digit.
bool bare_name(std::string_view name) {
  if (name.empty()) return false;
  bool part_start = true;
  for (const char c : name) {
    if (c == '.') {
      if (part_start) return false;
      part_start = true;
      continue;
    }
    const bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '@';
    if (!letter && (part_start || std::isdigit(static_cast<unsigned char>(c)) == 0)) return false;
    part_start = false;
  }
  return !part_start;
}

// The name as the query text writes it: bare where it was written bare and can be, else in
// quotes.
std::string written_name(const std::string& name, bool quoted) {
  return !quoted && bare_name(name) ? name : format::double_quoted_name(name);
}

// The formula with each feature identifier its analysis cuts out written by `absolute`
// (where it gives a name): the identifiers are the tokens the parser reads as feature
// references, so a quoted name, or the receiver of a chained call, is one as a bare name is,
// and a field name, a called function or a quoted text is none. A name written in quotes,
// or one that cannot be written bare, is written in quotes.
template <class Absolute>
std::string text_with_absolute_names(std::string_view text, const FormulaAnalysis& analysis,
                                     const Absolute& absolute) {
  if (analysis.identifier_pieces.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (const auto& [before, written, used] : analysis.identifier_pieces) {
    out += before;
    const std::optional<std::string> name = absolute(pycompat::upper(used));
    out += name ? written_name(*name, written.starts_with('"')) : written;
  }
  out += analysis.after_identifiers;
  return out;
}

// The formula with each called name its analysis cuts out written by `calls` (where it gives
// a name): the names are those the parser reads as called, so a type (CAST(x AS T), x::T),
// a special form (SUM(x)), a quoted text, a field and a comment call none, while a quoted
// name, and the method of a chained call on any expression, do. A call chained with "." on a
// name, base.NAME(...), calls the MACRO or UDF of the whole dotted name where `calls` gives
// one for it, written in its place; else it is the chained call NAME(base, ...), its method
// written as NAME alone would be, in quotes after the base.
std::string text_with_called_names(std::string_view text, const FormulaAnalysis& analysis,
                                   const ExtendOnTextCalls& calls) {
  if (analysis.called_name_pieces.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (const parser::CalledNamePiece& piece : analysis.called_name_pieces) {
    out += piece.before;
    const std::string method = pycompat::upper(piece.name);
    const bool quoted = piece.written.starts_with('"');
    if (!piece.base_used.empty()) {
      if (const std::optional<std::string> whole = calls.dotted(piece.base_used, method)) {
        // The whole name is written in quotes, as one name: bare, the inner query would read
        // its first parts as the base of a chained call again.
        out += written_name(*whole, true);
        continue;
      }
    }
    const std::optional<std::string> reached = calls.called(method);
    out += piece.base;
    // A method is written in quotes: bare, its dots would be read as further chained calls.
    out += reached ? written_name(*reached, quoted || !piece.base.empty()) : piece.written;
  }
  out += analysis.after_called_names;
  return out;
}

}  // namespace

void write_extend_on_text_names(dm::Feature& feature, const ExtendOnTextNames& name_of,
                                const ExtendOnTextCalls* calls) {
  if (feature.function != "EXTEND") return;
  const ExprPtr on = feature.param("on_condition");
  if (!on || on->is_empty()) return;
  const auto written = [&](const ExprPtr& e) -> ExprPtr {
    if (!e || !e->is_literal()) return e;
    const std::string text = shared::text::undouble_single_quotes(e->get_value_str());
    std::string named = text;
    if (calls != nullptr) {
      if (const FormulaAnalysisPtr called = _analyze_formula(text))
        named = text_with_called_names(text, *called, *calls);
    }
    const FormulaAnalysisPtr analysis = _analyze_formula(named);
    if (analysis != nullptr && !analysis->identifiers.empty())
      named = text_with_absolute_names(named, *analysis, name_of);
    if (named == text) return e;
    return dm::LiteralExpr(e->own_type(), pycompat::Value(pycompat::replace(named, "'", "''")));
  };
  feature.params.set("on_condition", written(on));
  if (const ExprPtr fields = feature.param("on_fields"); fields && fields->is_array()) {
    std::vector<ExprPtr> texts;
    for (const ExprPtr& e : fields->get_inner_exprs()) texts.push_back(written(e));
    feature.params.set("on_fields", dm::ArrayExpr(std::move(texts), fields->own_type()));
  }
}

void qualify_extend_on_texts(dm::LocalFeatures& lf, const NamespaceContext& context) {
  // Without a namespace, a name reads as written; a dotted call is still read as outside the
  // texts (a MACRO of the request named "K.M", called k.m(x), is that MACRO's call and reads no
  // feature K), which every later reading of the texts (their roots, outer keys, catalogue and
  // inner query) then finds written as that call.
  const bool declares = !context.ns_use.empty() || !context.ns_from.empty() ||
                        (context.ns_create_in && !context.ns_create_in->empty());
  const RegistryReferences references(context);
  const ExtendOnTextNames absolute = [&](const std::string& name) -> std::optional<std::string> {
    // The inner query's own names, and the request's definitions, read as written.
    if (!declares || name == "BASE" || name == "UNNESTED" || name == "UNNESTED_DATA_ID" ||
        lf.contains(name))
      return std::nullopt;
    return references(name);
  };
  // A called name reads as a call outside the texts does: a registered function as itself, a
  // MACRO or UDF the request defines as written, any other as the one its reference names.
  const auto reached = [&](const std::string& name) -> std::optional<std::string> {
    if (!declares || translator::_is_function_registered_or_alias(name)) return std::nullopt;
    return macro_called_under(references, name, lf);
  };
  // base.NAME(...) reads as it reads outside the texts (dotted_call_name), which names a MACRO
  // or UDF reached through an alias by its absolute name, read by the inner query without the
  // statement's namespaces. A call through an alias that reaches none stays written through
  // the alias ("_M.F"(x)), refused before the inner query is compiled as a formula refuses it.
  const ExtendOnTextCalls calls{reached, [&](const std::string& base, const std::string& called) {
                                  return dotted_call_name(base, called, lf, &references);
                                }};
  for (const auto& [name, feature] : lf.iter_all()) {
    if (feature) write_extend_on_text_names(*feature, absolute, &calls);
  }
}

}  // namespace lumora::translator::rewrites
