// The checks of an EXTEND ... ON before its inner query is compiled: how the WITH and ON
// texts reach the base row (BASE[field], never a bare field name), that every WITH
// expression aggregates, and that every comparison of the ON condition compares keys of
// one entity family.

#include <algorithm>

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/analysis/extend_on_validation.hpp"
#include "lumora/_engine/components/translator/rewrites/bind_key_types.hpp"
#include "lumora/_engine/components/translator/rewrites/formula_analysis.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator {

namespace dm = lumora::datamodel;

// Reads through `model::inner_exprs`, so a parameter holding a list gives one text per element.
// The texts come out as stored: callers that parse them must undouble the quotes first, as
// `validate_extend_on` does for "on_fields", while "as_fields" is used as it stands.
std::vector<std::string> extend_param_texts(const std::string& feature_name, std::string_view param,
                                            const dm::LocalFeatures& lf) {
  std::vector<std::string> out;
  for (const dm::ExprPtr& e :
       model::inner_exprs(model::get_feature_param(feature_name, param, lf), lf))
    out.push_back(e->get_value_str());
  return out;
}

// Takes the feature itself rather than its name and looks the parameters up directly, so an absent
// one adds nothing. An ON with two WITH expressions gives three texts, ON first;
// `validate_extend_on` builds its own list the other way round, with ON last, so indexes must not
// be carried between the two.
std::vector<std::string> extend_on_texts(const dm::Feature& feature, const dm::LocalFeatures& lf) {
  std::vector<std::string> texts;
  if (const dm::ExprPtr* condition = feature.params.find("on_condition");
      condition != nullptr && (*condition)->is_not_empty())
    texts.push_back((*condition)->get_value_str());
  if (const dm::ExprPtr* fields = feature.params.find("on_fields");
      fields != nullptr && (*fields)->is_array()) {
    for (const dm::ExprPtr& e : (*fields)->get_inner_exprs(&lf))
      texts.push_back(e->get_value_str());
  }
  return texts;
}

// Both paths throw, and `extract_base_fields_from_base_row_feature` relies on that: it
// dereferences its field pointer right after this call.
void _raise_extend_base_must_be_row_or_array(const std::string& label, const dm::Type& base_type) {
  const std::string type_text = base_type.serialize(shared::LanguageEnum::OMREL);
  const std::string head =
      "EXTEND() base must be ROW or ARRAY(ROW(...)) when defining " + label + "; got " + type_text;
  // An array gets here only when its elements are not rows, for example ARRAY(BIGINT), so the hint
  // about ZIP() fits. A scalar base gets the plain message.
  if (base_type.is_array())
    throw shared::UserException(
        "EXTEND-BASE-TYPE-ERROR-ARRAY",
        head + ". Use ZIP() to build an array of rows from parallel arrays.");
  throw shared::UserException("EXTEND-BASE-TYPE-ERROR", head + ".");
}

std::vector<dm::RowField> extract_base_fields_from_base_row_feature(std::string_view base,
                                                                    const dm::LocalFeatures& lf) {
  const dm::TypePtr type = model::get_feature_type(base, lf);
  const std::vector<dm::RowField>* fields = rewrites::base_row_fields(*type);
  if (!fields) _raise_extend_base_must_be_row_or_array(feature_label(base, &lf), *type);
  std::vector<dm::RowField> out;
  std::int64_t position = 0;
  // The position is raised before use, so the first field is 1 and the third is 3;
  // `create_field_name` receives it along with the declared name. Order and count follow the row
  // type.
  for (const dm::RowField& f : *fields)
    out.emplace_back(dm::create_field_name(f.name, ++position), f.field_type);
  return out;
}

// Removes exactly one level of quote doubling: `''it''''s''` becomes `'it''s'`, which is again a
// valid SQL literal. Running it twice on the same text would damage quotes that belong to the
// literal, so apply it once, just before parsing.
std::string _extend_on_unescape_opaque_text(std::string_view text) {
  return shared::text::undouble_single_quotes(text);
}

using pycompat::Value;
using rewrites::FormulaAnalysisPtr;

namespace {

std::string normal(std::string_view name) { return dm::standardize_identifier(name); }

// The key under which a name matches a base row field: field access reads a row's fields
// whatever their letter case, and the request's text reaches here upper-cased while a
// source's columns keep the case they are declared in.
std::string field_key(std::string_view name) { return pycompat::upper(normal(name)); }

Value text_values(const std::vector<std::string>& items) {
  return Value::list(std::vector<Value>(items.begin(), items.end()));
}

Value param_location(const std::string& feature, std::string_view param,
                     const dm::LocalFeatures& lf) {
  return dm::locations_to_value(dm::param_name_to_location(feature, param, &lf));
}

Value feature_extensions(const std::string& feature) {
  return Value::dict({{"feature_name", Value(feature)}});
}

// Keeps the order of first appearance, which is the order the names take in messages. The
// comparison is exact, so two spellings of one name that differ in case both stay.
void add_unique(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// Whether the set holds a feature of that name (as written, or in its canonical form).
bool names_feature(std::string_view name, const dm::LocalFeatures& lf) {
  return lf.contains(name) || lf._resolve_feature_dict_key(name).has_value();
}

// The feature's type; while it is not inferred yet (the texts' features are no dependencies
// of the EXTEND), the type its own "type" parameter declares.
dm::TypePtr known_type(const std::string& name, const dm::LocalFeatures& lf) {
  // An unknown type falls back to the declared one only if the "type" parameter is a literal that
  // carries a type. Otherwise the unknown type itself is returned, so callers get a type object
  // that may still say nothing about rows or entities.
  dm::TypePtr type = model::get_feature_type(name, lf);
  if (type->is_unknown()) {
    const dm::ExprPtr declared = model::get_feature(name, lf).param("type");
    if (declared && declared->is_literal() && declared->get_value_type())
      type = declared->get_value_type();
  }
  return type;
}

// The feature the messages name: for the EXTEND that the rewrite generated, the user's
// feature that reads it.
std::string defining_label(const std::string& feature, const dm::LocalFeatures& lf) {
  return rewrites::_defining_feature_for_extend_error({feature}, lf).second;
}

// The parameter stores the ON condition as an escaped literal, so its quotes are undoubled here
// and both validators parse the condition in the same form.
std::string on_condition_text(const std::string& feature, const dm::LocalFeatures& lf) {
  const dm::ExprPtr on = model::get_feature_param(feature, "on_condition", lf);
  return _extend_on_unescape_opaque_text(on->get_value_str());
}

}  // namespace

// The checks run in a fixed order and the first failing one throws: base type, bare field names,
// unknown BASE[...] names, WITH and AS counts, then aggregation. Within one check all offending
// names are gathered first, so the user sees them in a single message. Shadowed names only warn,
// and the later checks still run.
void validate_extend_on(const std::string& feature_final, const dm::LocalFeatures& lf) {
  const std::string base = model::get_feature_param(feature_final, "base", lf)->get_value_str();
  const std::vector<dm::RowField> fields = extract_base_fields_from_base_row_feature(base, lf);
  std::vector<std::string> field_names;
  dm::OrderedMap<std::string> by_normal;
  for (const dm::RowField& f : fields) {
    field_names.push_back(f.name);
    // Maps the case-insensitive key to the name as declared, so messages show the field the way
    // the source spells it, while `field_names` keeps the declared order for the list of available
    // fields.
    by_normal.set(field_key(f.name), f.name);
  }
  std::vector<std::string> with_texts = extend_param_texts(feature_final, "on_fields", lf);
  for (std::string& t : with_texts) t = _extend_on_unescape_opaque_text(t);
  std::vector<FormulaAnalysisPtr> analyses;
  for (const std::string& t : with_texts) analyses.push_back(rewrites::_analyze_formula(t));
  // The ON analysis goes last, after one entry per WITH text. That keeps `analyses[i]` paired with
  // the i-th AS name in the aggregation check below. A text that does not parse still takes its
  // slot, as null, and each loop skips it.
  analyses.push_back(rewrites::_analyze_formula(on_condition_text(feature_final, lf)));
  const std::string label = defining_label(feature_final, lf);

  std::vector<std::string> bare;
  for (const FormulaAnalysisPtr& a : analyses) {
    if (!a) continue;
    for (const std::string& id : a->identifiers) {
      // With a base ROW(price, qty), the text `SUM(PRICE)` has the identifier PRICE, whose key
      // matches `price`; the declared spelling `price` is recorded and the message suggests
      // BASE[price].
      if (const std::string* field = by_normal.find(field_key(id))) add_unique(bare, *field);
    }
  }
  std::vector<std::string> shadowed;
  std::vector<std::string> unshadowed;
  // A feature may be stored under the field's own spelling or its upper-cased one, so both are
  // tried. A hit on either means the bare name has a meaning outside the base row, which makes it
  // a warning rather than an error.
  for (const std::string& f : bare)
    (names_feature(normal(f), lf) || names_feature(field_key(f), lf) ? shadowed : unshadowed)
        .push_back(f);
  if (!unshadowed.empty()) {
    // A function-local static, so the template is compiled once, on first use, and shared by later
    // calls; only the values passed to `render` differ.
    static const shared::TemplateCompiled bare_template(
        "Base row {{ 'field' if fields|length == 1 else 'fields' }} {{ fields|join(', ') }} must "
        "use {% for field in fields %}BASE[{{ field }}]{{ ', ' if not loop.last }}{% endfor %} "
        "inside EXTEND() WITH or ON when defining {{ defining_feature_label }}.");
    throw shared::UserException("EXTEND-ON-BARE-BASE-FIELD",
                                bare_template.render({{"fields", text_values(unshadowed)},
                                                      {"defining_feature_label", label}}),
                                param_location(feature_final, "on_condition", lf),
                                feature_extensions(feature_final));
  }
  if (!shadowed.empty()) {
    static const shared::TemplateCompiled shadowed_template(
        "Bare {{ 'identifier' if fields|length == 1 else 'identifiers' }} {{ fields|join(', ') }} "
        "{{ 'resolves' if fields|length == 1 else 'resolve' }} to {{ 'an outer feature' if "
        "fields|length == 1 else 'outer features' }}, not the current base row; use {% for field "
        "in fields %}BASE[{{ field }}]{{ ', ' if not loop.last }}{% endfor %} for the base {{ "
        "'field' if fields|length == 1 else 'fields' }} when defining {{ defining_feature_label "
        "}}.");
    // Nothing is thrown here: the name stays bound to the outer feature and validation goes on.
    // When unshadowed names exist too, the error above has already left the function and this
    // warning is not issued.
    shared::add_output_warning(Value::dict(
        {{"code", Value("EXTEND-ON-BASE-FIELD-SHADOWED")},
         {"message", Value(shadowed_template.render(
                         {{"fields", text_values(shadowed)}, {"defining_feature_label", label}}))},
         {"location", param_location(feature_final, "on_condition", lf)},
         {"feature", Value(feature_final)}}));
  }

  std::vector<std::string> named;
  for (const FormulaAnalysisPtr& a : analyses) {
    if (!a) continue;
    for (const std::string& f : a->base_fields) add_unique(named, f);
  }
  std::vector<std::string> missing;
  for (const std::string& f : named) {
    // Uses the same key as the bare-name check, so BASE[PRICE] finds a field declared as `price`.
    if (!by_normal.contains(field_key(f))) missing.push_back(f);
  }
  if (!missing.empty()) {
    static const shared::TemplateCompiled missing_template(
        "BASE[...] must name an existing field of the EXTEND() base row; got {{ missing|join(', ') "
        "}} when defining {{ defining_feature_label }}. Use one of: {{ available|join(', ') }}.");
    throw shared::UserException(
        "EXTEND-ON-BASE-FIELD-NOT-FOUND",
        missing_template.render({{"missing", text_values(missing)},
                                 {"available", text_values(field_names)},
                                 {"defining_feature_label", label}}),
        dm::locations_to_value(dm::feature_name_to_location(feature_final, &lf)),
        feature_extensions(feature_final));
  }

  const std::vector<std::string> as_names = extend_param_texts(feature_final, "as_fields", lf);
  // The loop below indexes `analyses` by AS name, so the counts must agree before it starts. With
  // equal counts the index also stops short of the trailing ON entry, which is not required to
  // aggregate.
  if (as_names.size() != with_texts.size())
    throw shared::ApplicationException(
        "EXTEND-ON-FIELD-COUNT-UNPAIRED",
        "The WITH texts and AS names of " + feature_final + " differ in number.");
  std::vector<std::string> not_aggregate;
  for (std::size_t i = 0; i < as_names.size(); ++i) {
    if (analyses[i] && !analyses[i]->has_aggregate) not_aggregate.push_back(as_names[i]);
  }
  if (!not_aggregate.empty()) {
    static const shared::TemplateCompiled aggregate_template(
        "EXTEND() WITH expressions used with ON must aggregate because one base row may match "
        "multiple inner rows; {{ 'field' if fields|length == 1 else 'fields' }} {{ fields|join(', "
        "') }} {{ 'is' if fields|length == 1 else 'are' }} not aggregate when defining {{ "
        "defining_feature_label }}. Use an aggregate such as MAX(), MAX_BY(), COUNT(), or "
        "ARRAY_AGG().");
    throw shared::UserException("EXTEND-ON-REQUIRES-AGGREGATION",
                                aggregate_template.render({{"fields", text_values(not_aggregate)},
                                                           {"defining_feature_label", label}}),
                                param_location(feature_final, "on_fields", lf),
                                feature_extensions(feature_final));
  }
}

// Judges only what it can type: an ON text that does not parse, an operand of another shape or a
// missing field raises nothing here. It throws at the first comparison whose two families differ.
void validate_extend_on_entity_families(const std::string& feature_final,
                                        const dm::LocalFeatures& lf) {
  const std::string base = model::get_feature_param(feature_final, "base", lf)->get_value_str();
  // Uses `known_type` because a feature's type may not be inferred yet when this runs. An array
  // base is reduced to its element, since BASE stands for one row.
  dm::TypePtr base_row = known_type(base, lf);
  if (base_row->is_array()) base_row = base_row->get_array_inner_type();
  const FormulaAnalysisPtr condition =
      rewrites::_analyze_formula(on_condition_text(feature_final, lf));
  if (!condition) return;
  const std::string label = defining_label(feature_final, lf);

  // Null means "no type found", not an error. A feature that is an array of rows is read through
  // its element row, and names match in any letter case.
  auto row_field_type = [](dm::TypePtr type, const std::string& field) -> dm::TypePtr {
    if (type && type->is_array()) type = type->get_array_inner_type();
    if (!type || !type->is_row()) return nullptr;
    for (const dm::RowField& f : type->get_row_inner_type()) {
      if (field_key(f.name) == field_key(field)) return f.field_type;
    }
    return nullptr;
  };
  auto operand_type = [&](const std::string& text) -> dm::TypePtr {
    const FormulaAnalysisPtr a = rewrites::_analyze_formula(text);
    if (!a) return nullptr;
    if (a->identifiers.size() == 1) {
      const std::string& id = *a->identifiers.begin();
      // One identifier is not enough: `X + 1` also has only X, but its type is not that of X. The
      // whole trimmed text must be the name itself.
      if (normal(pycompat::strip(text)) == normal(id) && names_feature(id, lf))
        return known_type(id, lf);
    }
    // Only a single access of one step is typed. BASE[a][b] has a path of two steps and gives
    // null, so its comparison is skipped.
    if (a->field_accesses.size() == 1 && a->field_accesses.front().second.size() == 1) {
      const auto& [object, path] = a->field_accesses.front();
      if (normal(object) == normal("BASE")) return row_field_type(base_row, path.front());
      // The object's text keeps the quotes it was written with ("P#Q"): its feature is
      // looked up by the name they stand for.
      const std::string name = normal(object);
      if (names_feature(name, lf)) return row_field_type(known_type(name, lf), path.front());
    }
    return nullptr;
  };

  for (const auto& [left, op, right] : condition->comparisons) {
    const dm::TypePtr lt = operand_type(left);
    const dm::TypePtr rt = operand_type(right);
    if (!lt || !rt) continue;
    const std::optional<std::string> le = lt->get_entity();
    const std::optional<std::string> re = rt->get_entity();
    // The message below dereferences both entities, so this call has to answer true whenever
    // either side carries no entity. Keep that property if the matching rule changes.
    if (rewrites::entity_annotation_families_match(le, re)) continue;
    throw shared::UserException(
        "EXTEND-ON-ENTITY-FAMILY-MISMATCH",
        "EXTEND() ON cannot compare entity family '" + rewrites::entity_family(*le) + "' to '" +
            rewrites::entity_family(*re) + "' with " + op + " when defining " + label +
            "; compare keys from the same entity family or remove the incorrect entity "
            "annotation.",
        param_location(feature_final, "on_condition", lf), feature_extensions(feature_final));
  }
}

void raise_lookup_reads_main_rows(const std::string& lookup, const std::string& add,
                                  const std::string& extend, const std::string& input,
                                  const dm::LocalFeatures& local_features) {
  // Each name is passed as a list of its own, and `front()` relies on one label coming back per
  // name.
  const auto label = [&local_features](const std::string& of) {
    return readable_feature_names({of}, &local_features).front();
  };
  throw shared::UserException(
      "RELATED-ADD-READS-MAIN-ROWS",
      "The lookup " + label(lookup) + " adds " + label(add) + ", which reads, through the inner " +
          "source of " + label(extend) + " (EXTEND ... ON), the rows of " + label(input) +
          ", the INPUT() whose binding in FOR gives this request's rows; a lookup cannot read "
          "those rows inside itself. The rows that EXTEND aggregates need a NESTED binding of "
          "their own: define them over an INPUT() of their own and bind it under NESTED in FOR.",
      dm::locations_to_value(dm::feature_name_to_location(lookup, &local_features)));
}

// A text that does not parse answers false, the same as one without such a call.
bool receives_dotted_call(const std::string& text, const std::string& name) {
  const rewrites::FormulaAnalysisPtr analysis = rewrites::_analyze_formula(text);
  if (analysis == nullptr) return false;
  const std::string upper_name = pycompat::upper(name);
  for (const parser::CalledNamePiece& piece : analysis->called_name_pieces) {
    // Calls without a receiver have an empty `base_used`; skipping them keeps an empty `name` from
    // matching a plain call such as `F(1)`.
    if (!piece.base_used.empty() && pycompat::upper(piece.base_used) == upper_name) return true;
  }
  return false;
}

}  // namespace lumora::translator
