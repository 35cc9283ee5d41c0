#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"

#include <optional>
#include <set>

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/components/translator/rewrites/utils.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator::rewrites {

namespace dm = lumora::datamodel;
using shared::LanguageEnum;

namespace {

dm::Feature make_feature(const std::string& name, std::string function, dm::Params params) {
  return dm::create_feature_or_raise(
      {.name = name, .function = std::move(function), .params = std::move(params)});
}

// A local feature defined by something else than an INPUT or a binder: an intermediary
// feature that a binding may not define.
bool is_bound_intermediary(const dm::LocalFeatures& lf, const std::string& name) {
  const dm::Feature* f = lf.get(name);
  return f != nullptr && f->function != "INPUT" && !is_table_binder_function(f->function);
}

// A bound intermediary has a definition of its own, which a binding from columns would
// only cast to an unknown type (SQL no database accepts): in strict mode it is refused as
// one bound by values is, with the type left for the writer to give. Every binding counts,
// also one of a feature nothing reads (it stays in the query); an unread alias is left to
// the checks of the source it binds (its name reaches nothing the binding casts).
void refuse_intermediaries_bound_by_columns(const dm::LocalFeatures& lf) {
  // Whether a binder is read matters only for a bound alias: the closure's names are
  // gathered when the first one is met (a request binding inputs only never needs them).
  std::optional<std::set<std::string, std::less<>>> in_closure;
  const auto read = [&](const std::string& binder) {
    if (!in_closure) {
      in_closure.emplace();
      for (const auto& [name, feature] : lf.iter_full_closure()) in_closure->insert(name);
    }
    return in_closure->contains(binder);
  };
  for (const auto& [name, feature] : lf.iter_all()) {
    if (std::string_view(feature->function) != "BIND_COLUMNS") continue;
    for (const std::string& bound : binder_bound_names(*feature)) {
      if (!is_bound_intermediary(lf, bound)) continue;
      if (lf.at(bound).function == "ALIAS" && !read(name)) continue;
      throw shared::UserException(
          "BOUND-FEATURE-NOT-INPUT",
          "Feature '" + bound +
              "' is bound but not defined as INPUT. When binding an intermediary feature, you "
              "must explicitly define it as an INPUT. Add this definition: " +
              bound + " := INPUT(<TYPE OF YOUR INPUT>)");
    }
  }
}

}  // namespace

bool bind_values_asks_ordinality(const dm::ExprPtr& ordinality) {
  if (!ordinality || ordinality->is_empty()) return false;
  if (!ordinality->is_literal()) return true;
  const pycompat::Value& v = ordinality->get_value();
  return !(v.is_none() || (v.is_bool() && !v.as_bool()));
}

std::string bind_values_ordinality_message(std::string_view defining_feature_label) {
  return "BIND_VALUES() does not emit a row-number column; remove WITH ORDINALITY (or set "
         "ordinality to FALSE) when defining " +
         std::string(defining_feature_label) + ".";
}

std::vector<std::string> binder_bound_names(const dm::Feature& binder,
                                            const dm::LocalFeatures* local_features) {
  std::vector<std::string> out;
  const dm::ExprPtr features = binder.param("features");
  if (!features) return out;
  for (const dm::ExprPtr& e : features->get_inner_exprs(local_features))
    out.push_back(e->get_value_str());
  return out;
}

void rewrite_bind_value(dm::LocalFeatures& lf) {
  // Every binding, also one of an input that nothing reads: it stays in the query (it
  // decides the rows) and is compiled as the BIND_VALUES it stands for.
  // The bindings are listed first: the loop stores features.
  std::vector<dm::LocalFeatures::Entry> bindings;
  for (const dm::LocalFeatures::Entry& entry : lf.iter_all()) {
    if (std::string_view(entry.second->function) == "BIND_VALUE") bindings.push_back(entry);
  }
  for (const auto& [name, feature] : bindings) {
    const dm::ExprPtr value = model::get_feature_param(name, "value", lf);
    const std::string array_name = "UNNAMED_FEATURE_" + shared::alphanum_hash(name);
    dm::Params array_params;
    array_params.set("expressions", dm::ArrayExpr({value}));
    lf.set(array_name, make_feature(array_name, "ARRAY_CONSTRUCTOR", std::move(array_params)));
    dm::Params params;
    params.set("array", dm::IdentifierExpr(array_name));
    params.set("features", model::get_feature_param(name, "features", lf));
    params.set("ordinality", dm::Expression::LiteralBoolean(false));
    params.set("scalar", dm::Expression::LiteralBoolean(true));
    const dm::ExprPtr nested = feature->param("nested");
    params.set("nested", nested ? nested : dm::Expression::LiteralBoolean(false));
    // The binding keeps where BIND_VALUE was written: its errors are located there.
    pycompat::Value meta = position_meta(feature.get());
    lf.set(name, dm::create_feature_or_raise({.name = name,
                                              .function = "BIND_VALUES",
                                              .params = std::move(params),
                                              .meta = std::move(meta)}));
  }
}

void rewrite_bound_feature_definitions(dm::LocalFeatures& lf, bool strict_mode) {
  std::vector<std::string> arrays;
  std::vector<std::string> binders;
  if (holds_function(lf, {"BIND_VALUES"})) {
    for (const auto& [name, feature] : lf.iter_full_closure()) {
      if (std::string_view(feature->function) != "BIND_VALUES") continue;
      const dm::ExprPtr array = feature->param("array");
      if (!array || !array->is_identifier()) continue;
      for (const std::string& bound : binder_bound_names(*feature)) {
        if (!is_bound_intermediary(lf, bound)) continue;
        arrays.push_back(array->get_value_identifier());
        binders.push_back(name);
        break;
      }
    }
  }
  if (binders.empty()) {
    if (strict_mode) refuse_intermediaries_bound_by_columns(lf);
    return;
  }
  lf.infer_attributes(arrays, false);
  for (const std::string& name : binders) {
    const dm::Feature& binder = lf.at(name);
    const std::string array = binder.param("array")->get_value_identifier();
    const dm::Feature* array_feature = lf.get(array);
    if (array_feature == nullptr || !array_feature->feature_type) continue;
    const dm::TypePtr element = array_feature->feature_type->get_array_inner_type();
    if (!element) continue;
    const std::vector<std::string> bound = binder_bound_names(binder);
    for (std::size_t i = 0; i < bound.size(); ++i) {
      const std::string& target = bound[i];
      if (!is_bound_intermediary(lf, target)) continue;
      dm::TypePtr type = element;
      if (element->is_row()) {
        const auto& fields = element->get_row_inner_type();
        if (i < fields.size()) type = fields[i].field_type;
      }
      if (strict_mode) {
        std::string text = type->serialize(LanguageEnum::OMREL);
        if (text == "UNKNOWN") text = "<TYPE OF YOUR INPUT>";
        throw shared::UserException(
            "BOUND-FEATURE-NOT-INPUT",
            "Feature '" + target +
                "' is bound but not defined as INPUT. When binding an intermediary feature, you "
                "must explicitly define it as an INPUT. Add this definition: " +
                target + " := INPUT(" + text + ")");
      }
      dm::Params params;
      params.set("type", dm::Expression::LiteralType(type));
      lf.set(target, make_feature(target, "INPUT", std::move(params)));
    }
  }
  if (strict_mode) refuse_intermediaries_bound_by_columns(lf);
}

void rewrite_element_at_key_or_keys(dm::LocalFeatures& lf) {
  if (!holds_function(lf, {"ELEMENT_AT_KEY", "ELEMENTS_AT_KEY"})) return;
  for (const auto& [name, feature] : lf.iter_full_closure()) {
    const std::string_view function = feature->function;
    if (function != "ELEMENT_AT_KEY" && function != "ELEMENTS_AT_KEY") continue;
    // An index written as a value (ELEMENT_AT_KEY(NULL, 2)) or naming no index has no base:
    // the type rule refuses it as no index.
    const dm::ExprPtr given = model::get_feature_param(name, "index", lf);
    if (!given->is_identifier()) continue;
    std::string index = given->get_value_identifier();
    // The index may be named through aliases of it, of the request or persisted: the base
    // is the aliased index's.
    for (std::size_t hops = 0; hops <= lf.size() + 1; ++hops) {
      const dm::Feature& held = model::get_feature(index, lf);
      if (held.function != "ALIAS") break;
      const dm::ExprPtr aliased = held.param("feature");
      if (!aliased || !aliased->is_identifier()) break;
      index = aliased->get_value_identifier();
    }
    const dm::ExprPtr* base = model::get_feature(index, lf).params.find("base");
    if (base == nullptr || !(*base)->is_identifier()) continue;
    lf.at(name).params.set("base", dm::IdentifierExpr((*base)->get_value_identifier()));
  }
}

bool is_enclosing_binding(const dm::Feature& feature, const dm::LocalFeatures& lf) {
  if (feature.name == kInnerRowFeature) return true;
  const std::string_view function(feature.function);
  if (function == "BIND_SQL" &&
      (feature.name == model::kOverwriteBinding || feature.name == "SOURCE_IMPORT"))
    return true;
  if (function != "BIND_COLUMNS") return false;
  if (feature.params.find(kEnclosingRowsParam) != nullptr) return true;
  const std::vector<std::string> bound = binder_bound_names(feature, &lf);
  return contains(bound, kInnerRowFeature);
}

bool compiling_the_request_query() {
  const shared::OutputDataStack stack = shared::get_output_data_stack();
  return !stack || stack->size() <= 1;
}

}  // namespace lumora::translator::rewrites
