// EXTRACT: field access on a ROW or ARRAY(ROW(...)) feature, by position, by name, or
// several fields at once.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules/nested.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::inference::rules {

namespace {

std::string_view without_debug_suffix(std::string_view n) {
  if (n.ends_with(kDebugIdentifierSuffix)) n.remove_suffix(kDebugIdentifierSuffix.size());
  return n;
}

// A row this wide is looked up through an index that the inference pass keeps: a merged
// row has a field for every EXTEND it serves and each EXTEND's field is extracted from it,
// which scanned the row once per field.
constexpr std::size_t kIndexedRowFields = 32;

const RowFieldIndex* row_field_index(const TypePtr& row_type,
                                     const std::vector<datamodel::RowField>& fields) {
  if (fields.size() < kIndexedRowFields) return nullptr;
  InferencePassScratch* pass = current_inference_pass_scratch();
  if (pass == nullptr) return nullptr;
  // Types are immutable and the entry holds this one: its field list stays at this address
  // with these names for as long as the pass keeps the entry.
  const auto [it, added] = pass->row_field_indexes.try_emplace(&fields);
  RowFieldIndex& index = it->second;
  if (added) {
    index.row_type = row_type;
    index.first.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name.empty()) continue;
      index.first.emplace(shared::text::upper(without_debug_suffix(fields[i].name)), i);
    }
  }
  return &index;
}

// The index of the first field whose name, upper-cased and less the debug suffix, is
// `name` upper-cased. `row_type` holds `fields`.
std::optional<std::size_t> field_index_with_name(std::string_view name,
                                                 const std::vector<datamodel::RowField>& fields,
                                                 const TypePtr& row_type) {
  // An ASCII name is upper-cased letter by letter, which is its full upper case; only other
  // names are mapped in full.
  const bool name_ascii = pycompat::isascii(name);
  std::string wanted;
  if (name_ascii) {
    wanted.assign(name);
    pycompat::ascii_upper_in_place(wanted);
  } else {
    wanted = shared::text::upper(name);
  }
  if (const RowFieldIndex* index = row_field_index(row_type, fields)) {
    const auto it = index->first.find(wanted);
    if (it == index->first.end()) return std::nullopt;
    return it->second;
  }
  const bool wanted_ascii = name_ascii || pycompat::isascii(wanted);
  // An ASCII name is compared with the wanted one letter by letter in upper case; only
  // other names are upper-cased (a merged row has a field for every EXTEND it serves).
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name.empty()) continue;
    const std::string_view n = without_debug_suffix(fields[i].name);
    // An ASCII name of another length than the wanted ASCII one is another name.
    const bool ascii = wanted_ascii && pycompat::isascii(n);
    if (ascii && n.size() != wanted.size()) continue;
    const bool match =
        ascii ? pycompat::same_ascii_upper(n, wanted) : shared::text::upper(n) == wanted;
    if (match) return i;
  }
  return std::nullopt;
}

std::string field_name_list(const std::vector<datamodel::RowField>& fields) {
  std::string out = "[";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += "'" + fields[i].name + "'";
  }
  return out + "]";
}

// The base's type: an EXTEND with an active ON join takes it from its inner query. Each
// resolution records what it found (a debug artefact of the inference stage); the caller
// it names, `caller_kind` and the feature's name, is written only when a record is made.
// `repeatable`, when given, is set when the resolution made no record and compiled nothing:
// another resolution of the base, while nothing changed the set, gives the same type.
TypePtr resolve_base_type(InferenceContext& ctx, const std::string& base,
                          std::string_view caller_kind, bool* repeatable = nullptr) {
  const auto caller = [&] { return std::string(caller_kind).append(ctx.feature_name); };
  const LocalFeatures& lf = *ctx.local_features;
  // The base is looked up once for its function and its type; nothing changes the set
  // before they are read.
  const Feature& base_feature = model::get_feature(base, lf);
  const std::string& function = base_feature.function;
  const auto base_type = [&] {
    return base_feature.feature_type != nullptr ? base_feature.feature_type
                                                : datamodel::make_unknown();
  };
  const bool on_active = function == "EXTEND" && extend_on_is_active(base, lf);
  // The record is built only where add_output_data would store it (its own test): every
  // EXTRACT resolves its base, and most requests keep no such record.
  const bool collect = shared::should_collect(shared::current_context().debug_mode, false);
  if (collect) {
    shared::add_output_data("extend_on_resolve_" + base,
                            pycompat::Value::dict({{"caller", pycompat::Value(caller())},
                                                   {"base", pycompat::Value(base)},
                                                   {"base_function", pycompat::Value(function)},
                                                   {"on_active", pycompat::Value(on_active)}}),
                            shared::DebugStage::INFERENCE, shared::DebugLevel::DEBUG);
  }
  if (on_active) {
    const TypePtr known = base_type();
    if (!known->is_unknown()) return known;
    return nested_output_type(ctx, "extend_on_base");
  }
  TypePtr type = base_type();
  // The text of the type is built only when the record can be kept: the EXTRACTs of a
  // merged EXTEND each read a row of every field the merge added.
  const bool extend = function == "EXTEND";
  if (repeatable != nullptr) *repeatable = !collect && !extend;
  if (extend && shared::debug_records_kept()) {
    shared::add_output_data(
        "extend_on_resolve_fallback_" + base,
        pycompat::Value::dict({{"caller", pycompat::Value(caller())},
                               {"resolved_type", pycompat::Value(type_text(type))}}),
        shared::DebugStage::INFERENCE, shared::DebugLevel::DEBUG);
  }
  return type;
}

// A base written as a literal (NULL["f"], 1["f"], EXTRACT('a', 2)) is a scalar: it is
// refused as a feature that is no row is, naming the literal.
[[noreturn, gnu::cold, gnu::noinline]] void refuse_literal_base(InferenceContext& ctx,
                                                                const ExprPtr& base,
                                                                const std::string& label) {
  const TypePtr type = get_expr_type(base, *ctx.local_features);
  const std::string got = type_text(type);
  // A text is named as it is written, between quotes.
  const std::string text =
      type->is_varchar() ? pycompat::Value(base->get_value_str()).repr() : base->get_value_str();
  if (ctx.param("fields")->is_not_empty()) {
    ctx.raise_user_exception("EXTRACT-BASE-TYPE-EXPECTED3",
                             "Field access `[...]` requires " + text +
                                 " to be ROW or ARRAY(ROW(...)) when defining " + label + "; got " +
                                 got + ".");
  }
  ctx.raise_user_exception("EXTRACT-BASE-TYPE-EXPECTED2",
                           "A 1-based field index in `[...]` requires " + text +
                               " to be ROW or ARRAY(ROW(...)) when defining " + label + "; got " +
                               got + ".");
}

}  // namespace

RuleResult _infer_extract(InferenceContext& ctx) {
  const LocalFeatures& lf = *ctx.local_features;
  const DefiningLabel label(ctx);
  const ExprPtr& base_expr = ctx.param("base");
  if (!base_expr->is_identifier()) [[unlikely]]
    refuse_literal_base(ctx, base_expr, label);
  const std::string base = base_expr->get_value_identifier();
  const ExprPtr& positions = ctx.param("positions");
  const ExprPtr& fields_expr = ctx.param("fields");
  const ExprPtr& as_fields = ctx.param("as_fields");

  bool multiple = false;
  std::optional<std::int64_t> position;
  std::optional<std::string> field_name;
  const TypePtr positions_type = get_expr_type(positions, lf);
  const TypePtr fields_type = get_expr_type(fields_expr, lf);
  if (positions->is_array() && fields_expr->is_array()) {
    multiple = true;
    const std::size_t np = positions->get_inner_exprs(&lf).size();
    const std::size_t nf = fields_expr->get_inner_exprs(&lf).size();
    if (np != nf) {
      ctx.raise_user_exception(
          "EXTRACT-DIFFERENT-LENGTHS",
          "EXTRACT() positions and fields lists must have the same length when "
          "defining " +
              label + "; got " + std::to_string(np) + " positions and " + std::to_string(nf) +
              " fields.");
    }
  } else if (positions_type->is_xxxint() && fields_expr->is_empty()) {
    position = positions->get_value_int();
    if (as_fields->is_not_empty()) {
      ctx.raise_user_exception("EXTRACT-POSITION-FIELD-NOT-NAMED",
                               "EXTRACT() must not use as_fields when selecting a single value by "
                               "1-based position when defining " +
                                   label + "; omit as_fields for this form.");
    }
  } else if (is_empty_expr_universal(positions, lf) &&
             (fields_type->is_field() ||
              (fields_expr->is_literal() && fields_type->is_varchar()))) {
    field_name = fields_expr->get_value_str();
    if (as_fields->is_not_empty()) {
      ctx.raise_user_exception("EXTRACT-NAME-FIELD-NOT-NAMED",
                               "EXTRACT() must not use as_fields when selecting a single value by "
                               "field name when defining " +
                                   label + "; omit as_fields for this form.");
    }
  } else {
    ctx.raise_user_exception(
        "INVALID-POSITIONS-AND-FIELDS",
        "EXTRACT() accepts only one of: a 1-based position with empty fields, a "
        "field identifier with empty positions, or parallel arrays of positions "
        "and fields when defining " +
            label +
            "; the positions and fields arguments do not match any of these "
            "forms.");
  }

  // A single access checks the base on a resolution of its own first, which serves as the
  // base's type where it recorded and compiled nothing (the set is as it was).
  std::optional<TypePtr> resolved;
  if (!multiple) {
    bool repeatable = false;
    const TypePtr checked = resolve_base_type(ctx, base, "extract_validate:", &repeatable);
    if (repeatable) resolved = checked;
    if (!checked->is_row() && !checked->is_array_of_rows()) {
      const TypePtr& base_type = checked;
      if (field_name && base_type->is_array()) {
        ctx.raise_user_exception("EXTRACT-FIELD-ACCESS-PLAIN-ARRAY",
                                 "Field access `[...]` requires " + base +
                                     " to be ROW or ARRAY(ROW(...)) when defining " + label +
                                     "; got " + type_text(base_type) +
                                     ". Use a numeric subscript (for example `" +
                                     shared::text::lower(base) +
                                     "[1]`) to access array element by a static index, or "
                                     "ELEMENT_AT_POS() for a dynamic index.");
      }
      if (field_name) {
        ctx.raise_user_exception("EXTRACT-BASE-TYPE-EXPECTED3",
                                 "Field access `[...]` requires " + base +
                                     " to be ROW or ARRAY(ROW(...)) when defining " + label +
                                     "; got " + type_text(base_type) + ".");
      }
      ctx.raise_user_exception("EXTRACT-BASE-TYPE-EXPECTED2",
                               "A 1-based field index in `[...]` requires " + base +
                                   " to be ROW or ARRAY(ROW(...)) when defining " + label +
                                   "; got " + type_text(base_type) + ".");
    }
  }
  const TypePtr base_type =
      resolved ? std::move(*resolved) : resolve_base_type(ctx, base, "extract:");
  const bool row_like = base_type->is_row() || base_type->is_array_of_rows();
  if (base_type->is_unknown()) {
    ctx.raise_user_exception("EXTRACT-BASE-TYPE-UNKNOWN",
                             "EXTRACT() requires the base feature to have a resolved row or "
                             "array-of-rows type when defining " +
                                 label + "; '" + base + "' is still UNKNOWN.");
  }
  if (!row_like) {
    ctx.raise_user_exception("FIELD-NAMES-SOURCE-NOT-RIGHT-TYPE",
                             "Field access requires " + base +
                                 " to be ROW or ARRAY(ROW(...)) when defining " + label + "; got " +
                                 type_text(base_type) + ".");
  }
  const bool over_array = base_type->is_array_of_rows();
  const TypePtr row_type = over_array ? base_type->get_array_inner_type() : base_type;
  const std::vector<datamodel::RowField>& row = row_type->get_row_inner_type();
  auto wrap = [&](TypePtr t) { return over_array ? datamodel::make_array(std::move(t)) : t; };

  if (!multiple) {
    std::size_t index = 0;
    if (field_name) {
      const std::optional<std::size_t> found = field_index_with_name(*field_name, row, row_type);
      if (!found) {
        for (const auto& [name, feature] : lf.items()) {
          if (!is_unnamed_feature_name(name) &&
              shared::text::upper(name) == shared::text::upper(*field_name)) {
            ctx.raise_user_exception(
                "EVALUATION-KIND-NOT-COMPILE-TIME",
                "In EXTRACT(), parameter 'fields' must be a compile-time field "
                "designator when defining " +
                    label + ". Use r[a], or CONST + @eval_as_text(...).",
                "fields");
          }
        }
        ctx.raise_user_exception("FIELD-NOT-FOUND-FOR-EXTRACT-ONE",
                                 "No base row field matches '" + *field_name + "' when defining " +
                                     label + "; expected one of: " + field_name_list(row) + ".");
      }
      index = *found;
    } else {
      if (*position < 1 || *position > static_cast<std::int64_t>(row.size())) {
        ctx.raise_user_exception("FIELD-INDEX-NOT-FOUND-FOR-EXTRACT-ONE",
                                 "EXTRACT() position must be a 1-based index between 1 and " +
                                     std::to_string(row.size()) + " when defining " + label +
                                     "; got " + std::to_string(*position) + ".");
      }
      index = static_cast<std::size_t>(*position - 1);
    }
    return ctx.r(wrap(row[index].field_type));
  }

  const std::vector<ExprPtr>& ps = positions->get_inner_exprs(&lf);
  const std::vector<ExprPtr>& fs = fields_expr->get_inner_exprs(&lf);
  const std::vector<ExprPtr>& as = as_fields->get_inner_exprs(&lf);
  std::vector<datamodel::RowField> out;
  for (std::size_t i = 0; i < ps.size() && i < fs.size() && i < as.size(); ++i) {
    const pycompat::Value& pv = ps[i]->get_value();
    const pycompat::Value& fv = fs[i]->get_value();
    if (!pv.is_none() && !fv.is_none()) {
      ctx.raise_user_exception(
          "ONE-AND-ONLY-ONE-OF-POSITIONS-OR-FIELDS-SHOULD-BE-NONE",
          "EXTRACT() each branch must specify either a 1-based field index or a "
          "field name, not both, when defining " +
              label + ".");
    }
    std::optional<std::size_t> index;
    if (pv.is_int64() && pv.as_int() >= 1 && pv.as_int() <= static_cast<std::int64_t>(row.size())) {
      index = static_cast<std::size_t>(pv.as_int() - 1);
    } else if (!fv.is_none()) {
      index = field_index_with_name(fv.str(), row, row_type);
    }
    if (!index) {
      const std::string shown =
          !fv.is_none() ? fv.repr() : std::string("a non-literal field selector");
      ctx.raise_user_exception("FIELD-NOT-FOUND-FOR-EXTRACT-MULTIPLE",
                               "No base row field matches " + shown + " when defining " + label +
                                   "; expected one of: " + field_name_list(row) + ".");
    }
    const pycompat::Value& alias = as[i]->get_value();
    if (alias.is_none()) {
      out.push_back(row[*index]);
    } else {
      out.emplace_back(alias.str(), row[*index].field_type);
    }
  }
  refuse_duplicated_field_names(
      ctx, out, label, "EXTRACT-FIELD-NAME-DUPLICATED",
      "EXTRACT() field names must be unique when defining {{ defining_feature_label }}; "
      "duplicated: {{ duplicate_list }}.");
  return ctx.r(wrap(datamodel::make_row(std::move(out))));
}

}  // namespace lumora::translator::inference::rules
