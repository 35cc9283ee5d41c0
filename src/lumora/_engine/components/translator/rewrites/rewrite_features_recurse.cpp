/*
 * Prepares and checks the RECURSE features of a query before their recursive stage is built. The
 * entry point gathers them from the structural closure, has the types of their seeds and traversal
 * features inferred, and then takes them one by one: it registers the feature as a layer of its
 * own and checks its seed row, its traversal clauses and its level limit. The checks read the
 * inferred types from the shared local features, so the inference has to come first. A broken rule
 * ends the rewrite with a UserException that names the feature being defined.
 */
#include "lumora/_engine/components/translator/rewrites/rewrite_features_recurse.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/bind_key_types.hpp"
#include "lumora/_engine/components/translator/rewrites/install.hpp"
#include "lumora/_engine/components/translator/rewrites/internal_rewrites.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::rewrites {

namespace dm = lumora::datamodel;
using dm::ExprPtr;
using pycompat::Value;
using shared::UserException;

namespace {

// A clause is given when its parameter is present and not empty.
ExprPtr given(const dm::Feature& feature, std::string_view param) {
  // Three cases count as absent: no such parameter, a parameter holding a null expression, and an
  // empty one. Callers therefore need only test the result for null.
  const ExprPtr* found = feature.params.find(param);
  if (found == nullptr || *found == nullptr || !(*found)->is_not_empty()) return nullptr;
  return *found;
}

// A null list, which is what given() returns for an absent clause, yields an empty vector. Entries
// that are not identifiers are dropped, so the result can be shorter than the list.
std::vector<std::string> identifiers_of(const ExprPtr& list, const dm::LocalFeatures& lf) {
  std::vector<std::string> out;
  if (!list) return out;
  for (const ExprPtr& e : model::inner_exprs(list, lf)) {
    if (e->is_identifier()) out.push_back(e->get_value_identifier());
  }
  return out;
}

// MAX_LEVEL as an integer: an integer literal unchanged, a number literal (DECIMAL, DOUBLE)
// cut toward zero, a text literal read as a decimal integer; none for anything else: a
// BOOLEAN, NULL, a text that is no integer, a feature or a formula, whose value is not known
// while the query is compiled and which is written into the SQL as the limit's number.
std::optional<long long> level_limit(const dm::Expr& expr) {
  if (!expr.is_literal()) return std::nullopt;
  const dm::TypePtr& type = expr.own_type();
  const Value& value = expr.get_value();
  // Booleans leave before any number is read, whether the value or the declared type marks them,
  // so TRUE never passes as a limit of 1.
  if (value.is_bool() || (type && type->is_boolean())) return std::nullopt;
  if (value.is_int()) {
    try {
      return value.as_int();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // A literal typed as a number may hold its value as text. It is parsed here as a number, so a
  // DECIMAL held as '2.7' gives 2, while a plain text '2.7' goes to the digit check below and
  // gives none.
  const bool number = type && (type->is_decimal() || type->is_double() || type->is_float());
  if (value.is_float() || value.is_decimal() || (number && value.is_str())) {
    double d = 0;
    try {
      d = value.is_float()
              ? value.as_float()
              : pycompat::parse_float(value.is_str() ? std::string(value.as_str()) : value.str());
    } catch (const std::exception&) {
      return std::nullopt;
    }
    // Past the range of a BIGINT the cut is undefined.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    // The cut drops the fraction on both sides of zero: 2.9 gives 2 and -2.9 gives -2. A value
    // such as 0.5 becomes 0, which recurse_max_level then refuses.
    return static_cast<long long>(std::trunc(d));
  }
  if (value.is_str()) {
    const std::string text(pycompat::strip(value.as_str()));
    // Skips one leading sign, so ' +12 ' reads as 12. An empty text or a lone sign leaves no
    // digits, and the next line returns none.
    std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    // Every remaining character must be a digit, because std::stoll alone would stop at the first
    // other character and read '12abc' as 12.
    for (std::size_t k = i; k < text.size(); ++k) {
      if (text[k] < '0' || text[k] > '9') return std::nullopt;
    }
    // The text is all digits by now, so what can still fail is a number too large for a long long;
    // std::stoll throws on it and the result is none.
    try {
      return std::stoll(text);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Checks the key types position by position along the chain seed field, bound feature, followed
// feature. For VIA k BIND TO K FOLLOW P it compares k with K, then K with P. The types of the
// bound and followed features must have been inferred before the call, as they are only looked up
// here.
void validate_traversal_bindings(std::string_view feature_name, const dm::LocalFeatures& lf,
                                 const std::vector<std::string>& via_fields,
                                 const ExprPtr& bind_param, const ExprPtr& follow_param,
                                 const std::vector<dm::RowField>& seed_fields,
                                 const std::string& defining_label) {
  const std::vector<std::string> binds = identifiers_of(bind_param, lf);
  const std::vector<std::string> follows = identifiers_of(follow_param, lf);
  const Value location = model::feature_location(feature_name, lf);
  // Stopping at the shortest of the three lists keeps the index valid in each of them.
  const std::size_t n = std::min({via_fields.size(), binds.size(), follows.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& v = via_fields[i];
    const std::string& b = binds[i];
    const std::string& f = follows[i];
    const dm::TypePtr key = _seed_field_type(seed_fields, v);
    // Without a type for the seed field there is nothing to compare, so the position is passed
    // over. The caller runs check_via_fields_in_seed first, which reports an unknown field by
    // name.
    if (!key) continue;
    const dm::TypePtr bound = model::get_feature_type(b, lf);
    const dm::TypePtr followed = model::get_feature_type(f, lf);
    const std::string lb = readable_feature_names({b}, &lf).front();
    const std::string lf_label = readable_feature_names({f}, &lf).front();
    validate_bind_key_pair(
        BindKeyPair{.left_type = key,
                    .right_type = bound,
                    .left_label = "VIA field '" + v + "'",
                    .right_label = "bound feature '" + lb + "'",
                    .construct_label = "RECURSE VIA ... BIND TO ...",
                    .defining_feature_label = defining_label,
                    .entity_error_code = "RECURSE-BINDING-ENTITY-MISMATCH-VIA",
                    .type_unsupported_error_code = "RECURSE-BINDING-TYPE-UNSUPPORTED-VIA",
                    .type_mismatch_error_code = "RECURSE-BINDING-TYPE-MISMATCH-VIA",
                    .location = location,
                    .feature_name = std::string(feature_name)});
    // The second link of the chain has error codes of its own, so the user can tell a mismatch
    // with the seed from one between BIND TO and FOLLOW.
    validate_bind_key_pair(
        BindKeyPair{.left_type = bound,
                    .right_type = followed,
                    .left_label = "BIND TO feature '" + lb + "'",
                    .right_label = "FOLLOW feature '" + lf_label + "'",
                    .construct_label = "RECURSE BIND TO ... FOLLOW ...",
                    .defining_feature_label = defining_label,
                    .entity_error_code = "RECURSE-BINDING-ENTITY-MISMATCH-FOLLOW",
                    .type_unsupported_error_code = "RECURSE-BINDING-TYPE-UNSUPPORTED-FOLLOW",
                    .type_mismatch_error_code = "RECURSE-BINDING-TYPE-MISMATCH-FOLLOW",
                    .location = location,
                    .feature_name = std::string(feature_name)});
  }
}

}  // namespace

void raise_recurse_seed_not_row(std::string_view feature_name,
                                const dm::LocalFeatures& local_features,
                                const dm::Type& base_type) {
  throw UserException("RECURSE-SEED-NOT-ROW",
                      "RECURSE seed must be a ROW expression when defining " +
                          feature_label(feature_name, &local_features) + "; got " +
                          base_type.serialize(shared::LanguageEnum::OMREL) + ".");
}

// Returns the row type of the seed, never null: anything but a row throws. A seed that names a
// feature takes that feature's type, which must be inferred by then; a seed written in place
// carries its own type. A missing type is reported as UNKNOWN.
dm::TypePtr recurse_seed_row_type(std::string_view feature_name, const dm::LocalFeatures& lf) {
  const ExprPtr& seed = model::get_feature_param(std::string(feature_name), "from", lf);
  const dm::TypePtr seed_type = seed->is_identifier()
                                    ? model::get_feature_type(seed->get_value_identifier(), lf)
                                    : seed->own_type();
  if (!seed_type || !seed_type->is_row())
    raise_recurse_seed_not_row(feature_name, lf,
                               seed_type ? *seed_type : *dm::make_scalar("UNKNOWN"));
  return seed_type;
}

// Names are compared in upper case, so VIA 'id' finds a seed field declared as ID. The first field
// not found throws, with the declared names listed in their own spelling. The caller passes the
// error code, and an empty VIA list passes.
void check_via_fields_in_seed(const char* code, const std::vector<std::string>& via_fields,
                              const std::vector<dm::RowField>& seed_fields,
                              const std::string& defining_label) {
  for (const std::string& v : via_fields) {
    const std::string wanted = pycompat::upper(v);
    if (std::any_of(seed_fields.begin(), seed_fields.end(), [&](const dm::RowField& field) {
          return pycompat::upper(field.name) == wanted;
        }))
      continue;
    std::vector<std::string> declared;
    for (const dm::RowField& field : seed_fields) declared.push_back(field.name);
    throw UserException(code, "VIA field '" + v + "' not found in seed ROW when defining " +
                                  defining_label +
                                  "; available fields: " + pycompat::join(", ", declared) + ".");
  }
}

// Uses the same upper-case comparison as check_via_fields_in_seed, so a field accepted there is
// found here too. The first match wins, and null means that no field has the name.
dm::TypePtr _seed_field_type(const std::vector<dm::RowField>& seed_fields,
                             std::string_view via_field) {
  const std::string wanted = pycompat::upper(via_field);
  for (const dm::RowField& field : seed_fields) {
    if (pycompat::upper(field.name) == wanted) return field.field_type;
  }
  return nullptr;
}

void rewrite_features_recurse(dm::LocalFeatures& lf) {
  // Collected before the loops below start to change the local features.
  std::vector<std::pair<std::string, dm::FeaturePtr>> recursions;
  for (const auto& [name, feature] : lf.iter_structural_closure()) {
    if (std::string_view(feature->function) == "RECURSE") recursions.emplace_back(name, feature);
  }
  if (recursions.empty()) return;
  // The checks read the types of the seeds and of the traversal features.
  {
    std::vector<dm::FeatureName> typed;
    for (const auto& [name, feature] : recursions) {
      // Only a seed that names a feature needs inference, as recurse_seed_row_type reads the type
      // of any other seed from the expression itself.
      if (const ExprPtr& seed = model::get_feature_param(name, "from", lf); seed->is_identifier())
        typed.push_back(seed->get_value_identifier());
      // The VIA list is left out because its entries name fields of the seed row, not features.
      for (const char* list : {"bind_features", "follow_features"}) {
        for (std::string& id : identifiers_of(given(*feature, list), lf))
          typed.push_back(std::move(id));
      }
    }
    lf.infer_attributes(typed, false);
  }
  for (const auto& [name, feature] : recursions) {
    // The stage of a RECURSE computes that feature alone: it is a layer of its own, and
    // the features beside it in the query are computed on the layers around it.
    for (std::vector<dm::FeatureName>* list : {&lf.intermediary_nodes(), &lf.isolated_features()}) {
      // The search before the append keeps a feature from being listed twice if it is already
      // there.
      if (std::find(list->begin(), list->end(), name) == list->end()) list->push_back(name);
    }
    const std::string label = feature_label(name, &lf);
    const dm::TypePtr seed_type = recurse_seed_row_type(name, lf);
    // The walk writes each field of the seed as a quoted column of its recursive query and
    // of its body's query: a name holding a double quote would end that identifier.
    for (const dm::RowField& field : seed_type->get_row_inner_type()) {
      if (field.name.find('"') == std::string::npos) continue;
      throw UserException("RECURSE-FIELD-NAME-INVALID",
                          "The seed of the RECURSE defining " + label + " has a field named '" +
                              field.name +
                              "'; a field the walk carries holds no double quote: name it "
                              "otherwise in the seed row.",
                          model::feature_location(name, lf));
    }
    const ExprPtr via = given(*feature, "via_fields");
    const ExprPtr bind = given(*feature, "bind_features");
    const ExprPtr follow = given(*feature, "follow_features");
    // An empty clause counts as not given. No clause at all is accepted and skips the traversal
    // checks; VIA and BIND TO without FOLLOW make 2 and are refused.
    const int count = (via ? 1 : 0) + (bind ? 1 : 0) + (follow ? 1 : 0);
    if (count != 0 && count != 3) {
      throw UserException(
          "RECURSE-INCOMPLETE-TRAVERSAL",
          "VIA, BIND TO, and FOLLOW must all be specified together when defining " + label + ".");
    }
    if (count == 3) {
      std::vector<std::string> via_fields;
      for (const ExprPtr& e : model::inner_exprs(via, lf)) {
        const Value& v = e->get_value();
        via_fields.push_back(v.is_str() ? std::string(v.as_str()) : v.str());
      }
      const std::vector<dm::RowField>& seed_fields = seed_type->get_row_inner_type();
      // Has to precede the type check, which passes over a field it cannot find instead of
      // reporting it.
      check_via_fields_in_seed("RECURSE-VIA-FIELD-NOT-IN-SEED_2", via_fields, seed_fields, label);
      validate_traversal_bindings(name, lf, via_fields, bind, follow, seed_fields, label);
    }
    // Called only for its exception: the limit is checked even without traversal clauses, and the
    // returned value is dropped.
    recurse_max_level(name, lf);
  }
}

// Returns the level limit of a RECURSE, always above zero: 100 when MAX_LEVEL is not given, else
// the value level_limit reads from it. Anything that yields no integer, or one below 1, throws.
long long recurse_max_level(std::string_view feature_name, const dm::LocalFeatures& lf) {
  const dm::Feature& feature = model::get_feature(feature_name, lf);
  const ExprPtr max_level = given(feature, "max_level");
  if (!max_level) return 100;
  // A constant's value is injected with @eval_as_literal, as everywhere a feature is read.
  if (max_level->is_identifier())
    model::raise_if_const_used_as_feature(max_level->get_value_identifier(), lf);
  const std::optional<long long> limit = level_limit(*max_level);
  if (limit && *limit > 0) return *limit;
  std::string got;
  if (limit) {
    // A limit that was read but is not positive is shown after the cut, so 0.5 is reported as 0.
    // The branches below describe values that gave no integer at all.
    got = std::to_string(*limit);
  } else if (const Value& v = max_level->get_value(); v.is_bool()) {
    got = v.as_bool() ? "TRUE" : "FALSE";
  } else if (max_level->is_identifier()) {
    got = feature_label(max_level->get_value_identifier(), &lf);
  } else {
    got = max_level->get_value().repr();
  }
  throw UserException("RECURSE-INVALID-MAX-LEVEL",
                      "MAX_LEVEL must be a positive integer when defining " +
                          feature_label(feature_name, &lf) + "; got " + got + ".");
}

}  // namespace lumora::translator::rewrites
