// Source functions and the extraction of typed values from sources and inputs.

#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator::inference::rules {

// The function name alone selects the entry, and its output type is the answer; the arguments are
// not looked at. A name the table lacks gives nullopt rather than an error, so the caller must be
// ready for no type.
RuleResult _infer_source_functions(InferenceContext& ctx) {
  const SourceFunction* s = find_source_function(ctx.function);
  if (s == nullptr) return std::nullopt;
  return ctx.r(s->output_type);
}

RuleResult _infer_external_sql_view(InferenceContext& ctx) {
  // This reads the type the argument denotes, not the type of the argument as an expression. It is
  // null when the argument denotes none, so the null test has to come before is_row().
  const TypePtr t = ctx.param("type")->get_value_type();
  if (t == nullptr || !t->is_row()) {
    ctx.raise_user_exception("EXTERNAL-TYPE-ROW", "The type argument of " + ctx.function +
                                                      "() must be ROW when defining " +
                                                      ctx.defining_feature_label() + "; got " +
                                                      type_text(t) + ".");
  }
  return ctx.r(t);
}

RuleResult _infer_external_columns(InferenceContext& ctx) {
  const LocalFeatures& lf = *ctx.local_features;
  const std::vector<ExprPtr>& columns = ctx.param("source_columns")->get_inner_exprs(&lf);
  const std::vector<ExprPtr>& aliases = ctx.param("aliases")->get_inner_exprs(&lf);
  const std::vector<ExprPtr>& types = ctx.param("types")->get_inner_exprs(&lf);
  std::vector<datamodel::RowField> fields;
  // The three lists are parallel and are paired by position. The loop ends with the shortest,
  // which keeps i a valid index in all of them: three columns, two aliases and three types give
  // two fields.
  for (std::size_t i = 0; i < columns.size() && i < aliases.size() && i < types.size(); ++i) {
    const std::string alias = aliases[i]->get_value_str();
    // An entry written as a type supplies that type; any other entry supplies the type it has as
    // an expression.
    TypePtr t = types[i]->get_value_type();
    if (t == nullptr) t = get_expr_type(types[i], lf);
    // An empty alias leaves the field under its column's own text: column id with alias '' gives a
    // field id, with alias key a field key. An alias is therefore optional per column, but its
    // place in the list is not.
    fields.emplace_back(alias.empty() ? columns[i]->get_value_str() : alias, std::move(t));
  }
  return ctx.r(datamodel::make_row(std::move(fields)));
}

RuleResult _infer_source_jdbc(InferenceContext& ctx) {
  const DefiningLabel label(ctx);
  const ExprPtr& dsn = ctx.param("dsn");
  const TypePtr t = get_expr_type(dsn, *ctx.local_features);
  // The type is tested before the text is read, since the scheme below means something only for a
  // VARCHAR.
  if (!t->is_varchar()) {
    ctx.raise_user_exception(
        "CONNEXION-JDBC-DSN-WRONG-TYPE",
        "SOURCE_JDBC() dsn must be VARCHAR when defining " + label + "; got " + type_text(t) + ".");
  }
  const std::string text = dsn->get_value_str();
  // The scheme is what stands before the first colon, so mysql:x gives mysql. Without a colon,
  // find() returns npos and substr() takes the whole text. The comparison is exact, so the case of
  // the letters counts.
  const std::string scheme = text.substr(0, text.find(':'));
  if (scheme != "redis" && scheme != "postgresql" && scheme != "mysql") {
    ctx.raise_user_exception("CONNEXION-JDBC-DSN-WRONG-PROTOCOL",
                             "SOURCE_JDBC() DSN scheme " + quoted(scheme) +
                                 " is not supported when defining " + label +
                                 ". Use one of: redis, postgresql, mysql.");
  }
  return ctx.r(datamodel::make_scalar("JDBCSOURCE"));
}

namespace {

bool is_varchar_row(const TypePtr& t) {
  // The row test comes first because only a row has fields to walk. A row with no fields passes,
  // as nothing in it breaks the rule.
  if (!t->is_row()) return false;
  for (const datamodel::RowField& f : t->get_row_inner_type()) {
    if (!f.field_type->is_varchar()) return false;
  }
  return true;
}

}  // namespace

RuleResult _infer_external_http(InferenceContext& ctx) {
  const LocalFeatures& lf = *ctx.local_features;
  const DefiningLabel label(ctx);
  const ExprPtr& headers = ctx.param("headers");
  const ExprPtr& query_params = ctx.param("query_params");
  const ExprPtr& timeout = ctx.param("timeout");
  // The two ROW arguments share one check, and each entry carries the name and error code that
  // tell them apart. The entries hold references, so the table must not outlive the locals above.
  // Headers come first: if both arguments are wrong, the error is the one for headers.
  const struct {
    const ExprPtr& expr;
    const char* name;
    const char* code;
  } rows[] = {{headers, "headers", "EXTERNAL-HTTP-WRONG-TYPE_1"},
              {query_params, "query_params", "EXTERNAL-HTTP-WRONG-TYPE_2"}};
  for (const auto& row : rows) {
    // Both arguments are optional, and an omitted one has no type to test.
    if (row.expr->is_empty()) continue;
    const TypePtr t = get_expr_type(row.expr, lf);
    if (!is_varchar_row(t)) {
      ctx.raise_user_exception(row.code, "EXTERNAL_HTTP() " + std::string(row.name) +
                                             " must be a ROW whose fields are all VARCHAR when "
                                             "defining " +
                                             label + "; got " + type_text(t) + ".");
    }
  }
  if (timeout->is_not_empty()) {
    const TypePtr t = get_expr_type(timeout, lf);
    // A literal VARCHAR is judged by its text, which is already known while typing: '30s' parses
    // as a duration and passes. Any other timeout is judged by its type, which has to be DECIMAL.
    if (t->is_varchar() && timeout->is_literal()) {
      if (!shared::interval_parse(timeout->get_value_str())) {
        ctx.raise_user_exception("EXTERNAL-HTTP-WRONG-TYPE_3",
                                 "EXTERNAL_HTTP() timeout, when passed as VARCHAR, must be a "
                                 "parseable duration (for example '30s' or '1m') when defining " +
                                     label + "; got " + quoted(timeout->get_value_str()) + ".");
      }
    } else if (!t->is_decimal()) {
      ctx.raise_user_exception("EXTERNAL-HTTP-WRONG-TYPE_4",
                               "EXTERNAL_HTTP() timeout must be VARCHAR (duration string) or "
                               "DECIMAL (seconds) when defining " +
                                   label + "; got " + type_text(t) + ".");
    }
  }
  // The arguments can only cause a refusal; they never change the result type.
  return ctx.r(datamodel::make_scalar("JSON"));
}

RuleResult _infer_external_extract_input(InferenceContext& ctx) {
  const FunctionName& f = ctx.function;
  const TypePtr t = ctx.param("type")->get_value_type();
  // This check must stay ahead of the INPUT test, which dereferences t.
  if (t == nullptr) {
    ctx.raise_user_exception("EXTERNAL-TYPE-NOT-TYPE",
                             "The type argument is not a valid type when defining " +
                                 ctx.defining_feature_label() +
                                 ". Try one of: ['BIGINT', 'DOUBLE', 'VARCHAR', 'BOOLEAN', "
                                 "'TIMESTAMP', 'DATE', 'ARRAY(BIGINT)'].");
  }
  // Only these two function names restrict the type; for another name handled by this rule, any
  // valid type is returned as written. as_scalar() gives null for a type that is not scalar, so an
  // ARRAY or ROW is not tested here.
  if (f == "INPUT" || f == "INPUT_TRANSFORM_L") {
    const datamodel::ScalarType* s = datamodel::as_scalar(*t);
    if (s != nullptr && is_input_type_not_yet_bindable(s->name())) {
      ctx.raise_user_exception("INPUT-TYPE-NOT-SUPPORTED",
                               "INPUT() does not support type " + type_text(t) + " when defining " +
                                   ctx.defining_feature_label() +
                                   ". Use a concrete bindable value type (for example BIGINT, "
                                   "VARCHAR, or GEOM_POINT).");
    }
  }
  return ctx.r(t);
}

RuleResult _infer_eval_const(InferenceContext& ctx) {
  // Written as a call of the name (EVAL_CONST(2, 'y')), the second argument is no type. The
  // rewrite of EVAL_CONST refuses it alike, but a binding of the FOR clause is typed first.
  TypePtr type = ctx.param("type")->get_value_type();
  if (type == nullptr) {
    ctx.raise_user_exception("EVAL-CONST-TYPE-NOT-A-TYPE",
                             "EVAL_CONST() of " + ctx.defining_feature_label() +
                                 " gives no result type: write EVAL_CONST(<expression> AS "
                                 "<type>), as in EVAL_CONST(1 + 2 AS BIGINT).");
  }
  // The declared type is the answer and the expression plays no part in it: EVAL_CONST(1 + 2 AS
  // BIGINT) is BIGINT because the call says so.
  return ctx.r(type);
}

RuleResult _infer_external_with_bindings(InferenceContext& ctx) {
  const LocalFeatures& lf = *ctx.local_features;
  // The catalogue's features by name, each name once in the place it was first given, holding
  // the feature given last under it (as a set made of them holds them). They are only read
  // (their types): a field's feature is found among them without a set being made of them.
  std::vector<datamodel::ConstFeaturePtr> catalogue;
  // The pointer returned points into the vector, so it holds only until the next push_back. The
  // loop below uses it at once, and the vector no longer grows when type_of searches it.
  const auto find = [&](std::string_view name) -> datamodel::ConstFeaturePtr* {
    for (datamodel::ConstFeaturePtr& f : catalogue) {
      if (f->name == name) return &f;
    }
    return nullptr;
  };
  for (const ExprPtr& e : ctx.param("catalog")->get_inner_exprs(&lf)) {
    // An entry that yields no feature is skipped. Assigning through held keeps the position:
    // entries a, b and a second a leave the second a in front of b.
    if (datamodel::ConstFeaturePtr f = e->get_value_feature(&lf)) {
      if (datamodel::ConstFeaturePtr* held = find(f->name)) {
        *held = std::move(f);
      } else {
        catalogue.push_back(std::move(f));
      }
    }
  }
  // The type of the catalogue's feature of the name; a name it lacks is looked up in the set
  // of the catalogue's features, which reads the registry's store and reports a missing one.
  const auto type_of = [&](const std::string& name) -> TypePtr {
    // A feature that is held but not typed yet answers with the unknown type. It does not fall
    // through to the lookup below, which is for absent names only.
    if (const datamodel::ConstFeaturePtr* f = find(name))
      return (*f)->feature_type != nullptr ? (*f)->feature_type : datamodel::make_unknown();
    // The map is built only on this path, once per absent name. Its values are pointers to mutable
    // features, hence the cast.
    datamodel::OrderedMap<datamodel::FeaturePtr> catalogue_map;
    for (const datamodel::ConstFeaturePtr& held : catalogue)
      catalogue_map.set(held->name, std::const_pointer_cast<Feature>(held));
    return get_feature_type(name, LocalFeatures(std::move(catalogue_map)));
  };
  std::vector<datamodel::RowField> fields;
  std::int64_t position = 0;
  for (const ExprPtr& e : ctx.param("features")->get_inner_exprs(&lf)) {
    // An entry that names no feature is looked up by its own text instead.
    const std::string name = e->get_value_feature_name().value_or(e->get_value_str());
    // The position is raised before use, so the first field gets 1. It advances for each entry,
    // including a repeated name, and the fields keep the order of the features argument.
    fields.emplace_back(datamodel::create_field_name(name, ++position), type_of(name));
  }
  return ctx.r(datamodel::make_row(std::move(fields)));
}

}  // namespace lumora::translator::inference::rules
