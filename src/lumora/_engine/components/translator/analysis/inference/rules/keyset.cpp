// KEYSET and KEYSET_GROUP.

#include <algorithm>
#include <cctype>
#include <set>

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/shared/jinja.hpp"

namespace lumora::translator::inference::rules {

namespace {

// "$" and digits ending at a word boundary.
bool has_positional_placeholder(std::string_view text) {
  // Tries each "$" in turn and stops at the first that qualifies. In "id = $12 AND x", j moves
  // past "12" and stops at the space, which gives true; in "$1a" the letter follows the digits
  // directly, so the search goes on.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$') continue;
    std::size_t j = i + 1;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    // No digit follows this "$". In "$$1" the first "$" is passed over here and the second one
    // matches.
    if (j == i + 1) continue;
    // The end of the text counts as a boundary. Bytes from 0x80 up count as word characters, so a
    // non-ASCII UTF-8 letter after the digits prevents a match. The casts matter because isalnum
    // is undefined for negative char values.
    const bool word =
        j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_' ||
                            static_cast<unsigned char>(text[j]) >= 0x80);
    if (!word) return true;
  }
  return false;
}

// Builds the list of names that the group's error messages join. It sorts its own copy by the
// stored names, before unnamed features are replaced by their formulas, so the texts shown need
// not be in alphabetical order.
pycompat::Value names_value(std::vector<std::string> names, const LocalFeatures& lf) {
  std::sort(names.begin(), names.end());
  pycompat::Value out = pycompat::Value::list();
  for (const std::string& n : names) {
    std::string shown = n;
    if (is_unnamed_feature_name(n)) {
      const Feature* f = lf.get(n);
      // An unnamed feature's own name would mean nothing to the user, so its formula is shown; the
      // general phrase covers a feature that is not found or has no formula.
      shown = f != nullptr && f->formula ? *f->formula : "an unnamed intermediary feature";
    }
    out.as_list().append(pycompat::Value(shown));
  }
  return out;
}

}  // namespace

RuleResult _infer_keyset(InferenceContext& ctx) {
  const LocalFeatures& lf = *ctx.local_features;
  const ExprPtr& legacy1 = ctx.param("legacy_arg1");
  const ExprPtr& legacy2 = ctx.param("legacy_arg2");
  if (legacy1->is_not_empty() || legacy2->is_not_empty()) {
    ctx.raise_user_exception("KEYSET-LEGACY-SYNTAX",
                             "KEYSET() accepts exactly entity and query; remove the label and "
                             "table-hint arguments and use the persisted feature name as its "
                             "identity.");
  }
  if (ctx.param_type("entity")->get_family() != shared::DataTypeEnum::ENTITY) {
    ctx.raise_user_exception("KEYSET-ENTITY-REQUIRED", std::string(kKeysetEntityRequired),
                             "entity");
  }
  // Held as a separate pointer because it may be redirected to another expression below, while the
  // parameter itself stays as it was.
  ExprPtr query = ctx.param("query");
  if (!get_expr_type(query, lf)->is_varchar()) {
    ctx.raise_user_exception("KEYSET-QUERY-VARCHAR-REQUIRED",
                             "KEYSET() requires a VARCHAR SQL query as its second argument; use a "
                             "quoted SQL string.",
                             "query");
  }
  // A query given by reference is followed one step, so that a "$1" inside a VALUE feature is
  // found as well as one written inline. If that VALUE holds another reference, the query is still
  // not a literal and the scan below is skipped.
  if (query->is_identifier()) {
    const Feature& f = model::get_feature(query->get_value_identifier(), lf);
    if (f.function == "VALUE") query = model::get_feature_param(f.name, "value", lf);
  }
  if (query->is_literal() && has_positional_placeholder(query->get_value().str())) {
    ctx.raise_user_exception("KEYSET-PLACEHOLDER-LEGACY",
                             "KEYSET() does not accept positional $1 placeholders; use :name and "
                             "pass ROW(name := expression) to @BIND_KEYSET().",
                             "query");
  }
  return ctx.r(datamodel::make_scalar("TABLE"));
}

// The order of the checks matters: the duplicate and entity loops call get_value_identifier on
// every member, and the entity loop reads a KEYSET parameter, so both rely on the member check
// having refused anything else.
RuleResult _infer_keyset_group(InferenceContext& ctx) {
  const LocalFeatures& lf = *ctx.local_features;
  const std::vector<ExprPtr>& members = ctx.param("members")->get_inner_exprs(&lf);
  if (members.empty()) {
    ctx.raise_user_exception("KEYSET-GROUP-EMPTY",
                             "KEYSET_GROUP() requires at least one KEYSET feature; add a keyset "
                             "reference to the group.",
                             "members");
  }
  // Offending members are gathered before raising, so one message can name them all. This is a
  // list, not a set: a wrong member given twice is named twice, as duplicates are looked for only
  // later.
  std::vector<std::string> invalid;
  bool non_identifier = false;
  for (const ExprPtr& m : members) {
    if (!m->is_identifier()) {
      non_identifier = true;
      continue;
    }
    const std::string name = m->get_value_identifier();
    if (model::get_feature_function(name, lf) != "KEYSET") invalid.push_back(name);
  }
  if (non_identifier || !invalid.empty()) {
    // Compiled when a group first fails this check, then reused by later calls.
    static const shared::TemplateCompiled message(
        "KEYSET_GROUP() only accepts KEYSET feature references; replace invalid {{ 'member' if "
        "invalid|length == 1 else 'members' }} {{ invalid|join(', ') }}.");
    pycompat::Value shown = names_value(invalid, lf);
    // Reached with an empty list when the only offenders are expressions without a name. If a
    // wrong feature is present too, the message lists just that feature.
    if (shown.as_list().empty())
      shown.as_list().append(pycompat::Value("the non-feature expression"));
    ctx.raise_user_exception("KEYSET-GROUP-MEMBER-NOT-KEYSET", message.render({{"invalid", shown}}),
                             "members");
  }
  // A failed insert marks a repeat. Since the repeats go into a set, a member listed three times
  // is reported once.
  std::set<std::string> seen;
  std::set<std::string> duplicates;
  for (const ExprPtr& m : members) {
    const std::string name = m->get_value_identifier();
    if (!seen.insert(name).second) duplicates.insert(name);
  }
  if (!duplicates.empty()) {
    static const shared::TemplateCompiled message(
        "KEYSET_GROUP() lists {{ 'member' if duplicates|length == 1 else 'members' }} {{ "
        "duplicates|join(', ') }} more than once; remove the duplicate reference{{ 's' if "
        "duplicates|length > 1 else '' }}.");
    ctx.raise_user_exception(
        "KEYSET-GROUP-DUPLICATE-MEMBER",
        message.render({{"duplicates", names_value({duplicates.begin(), duplicates.end()}, lf)}}),
        "members");
  }
  // Entities are compared by the identifier each KEYSET holds. The group has at least one member
  // by now, so a valid one leaves exactly one name in the set.
  std::set<std::string> entities;
  for (const ExprPtr& m : members) {
    entities.insert(
        model::get_feature_param(m->get_value_identifier(), "entity", lf)->get_value_identifier());
  }
  if (entities.size() > 1) {
    ctx.raise_user_exception("KEYSET-GROUP-ENTITY-MISMATCH",
                             "KEYSET_GROUP() members must use the same entity; move incompatible "
                             "keysets into separate groups.",
                             "members");
  }
  return ctx.r(datamodel::make_scalar("TABLE"));
}

}  // namespace lumora::translator::inference::rules
