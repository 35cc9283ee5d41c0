// The binding chapter's tree builders (the records are data: catalogue/data/bind.json):
// BIND_VALUES, BIND_COLUMNS, BIND_SQL, BIND_SQL_OR and EXTRACT_FROM_TABLE.

#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"

#include <cmath>
#include <functional>
#include <mutex>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/chapter_setup.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/conversion.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/trees/dialects/datafusion.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/dialect.hpp"
#include "sqltree/parser.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

namespace {

NodePtr quoted(std::string_view name) { return sqltree::to_identifier(name, true); }
NodePtr plain(std::string_view name) { return sqltree::to_identifier(name); }

std::string when_defining(const sqlg::SqlgBuild& b) {
  return " when defining " + b.defining_feature_label() + ".";
}

// The names of the bound features, in written order.
std::vector<std::string> bound_feature_names(const sqlg::SqlgBuild& b) {
  std::vector<std::string> names;
  for (const dm::ExprPtr& e : b.inner_exprs(b.p("features"))) names.push_back(e->get_value_str());
  return names;
}

// UNNEST(arr) AS t("c1", ...): a plain table alias over quoted column names.
NodePtr unnest_with_columns(NodePtr array, const std::vector<std::string>& columns) {
  NodePtr alias = Node::make(Kind::TableAlias);
  alias->put(Key::this_, plain("t"));
  NodeList cols;
  for (const std::string& c : columns) cols.push_back(quoted(c));
  alias->put(Key::columns, std::move(cols));
  NodePtr unnest = Node::make(Kind::Unnest);
  unnest->put(Key::expressions, NodeList{std::move(array)});
  unnest->put(Key::alias, std::move(alias));
  return unnest;
}

NodePtr select_from(NodeList projections, NodePtr source) {
  NodePtr query = sqltree::select(std::move(projections));
  query->from_(std::move(source));
  return query;
}

std::vector<std::string> row_field_names(const dm::TypePtr& type) {
  std::vector<std::string> names;
  if (type) {
    for (const dm::RowField& f : type->get_row_inner_type()) names.push_back(f.name);
  }
  return names;
}

// Whether a bound value of type `source` carries rows whose field names are not those of
// the feature's type `target` at the same positions (the positional names of an unnamed ROW,
// field_1, field_2, ...), at any depth of rows and arrays of rows.
bool rows_renamed(const dm::TypePtr& source, const dm::TypePtr& target) {
  if (!source || !target) return false;
  if (source->is_array_of_rows() && target->is_array_of_rows())
    return rows_renamed(source->get_array_inner_type(), target->get_array_inner_type());
  if (!source->is_row() || !target->is_row()) return false;
  const auto& from = source->get_row_inner_type();
  const auto& to = target->get_row_inner_type();
  if (from.size() != to.size()) return false;
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (pycompat::lower(from[i].name) != pycompat::lower(to[i].name) ||
        rows_renamed(from[i].field_type, to[i].field_type))
      return true;
  }
  return false;
}

// A bound value rebuilt with the field names of the feature it binds, field by field in
// order, as a cast by position would: DuckDB casts rows by name, so the feature's cast of a
// row named field_1, field_2 ... to its own names finds no field. A NULL row stays NULL.
NodePtr renamed_rows(const NodePtr& value, const dm::TypePtr& source, const dm::TypePtr& target) {
  if (!rows_renamed(source, target)) return value;
  if (source->is_array_of_rows()) {
    NodePtr x = plain("_lu_r");
    NodePtr lambda =
        Node::make(Kind::Lambda, {{Key::this_, renamed_rows(x, source->get_array_inner_type(),
                                                            target->get_array_inner_type())},
                                  {Key::expressions, NodeList{x}}});
    return Node::make(Kind::Transform, {{Key::this_, value}, {Key::expression, std::move(lambda)}});
  }
  const auto& from = source->get_row_inner_type();
  const auto& to = target->get_row_inner_type();
  std::vector<std::pair<std::string, NodePtr>> pairs;
  for (std::size_t i = 0; i < from.size(); ++i) {
    NodePtr field = sqlg_row_field_bracket(value, from[i].name, LanguageEnum::DUCKDB);
    pairs.emplace_back(pycompat::lower(to[i].name),
                       renamed_rows(field, from[i].field_type, to[i].field_type));
  }
  return sqltree::case_({{sqltree::is_null(value), sqltree::null()}},
                        sqlg_struct_pack(LanguageEnum::DUCKDB, pairs));
}

// The type of a feature the binding binds. An INPUT that nothing in the query reads is left
// untyped by the query's inference; it has the type it declares, which tells whether one ROW
// input takes the rows whole.
dm::TypePtr bound_input_type(const sqlg::SqlgBuild& b, const dm::ExprPtr& target) {
  dm::TypePtr type = b.gto(target);
  if (type != nullptr && !type->is_unknown()) return type;
  const dm::Feature* input =
      target->is_identifier() ? b.ctx.local_features.get(target->get_value_identifier()) : nullptr;
  if (input == nullptr || input->function != "INPUT") return type;
  const dm::ExprPtr declared = input->param("type");
  return declared && declared->get_value_type() ? declared->get_value_type() : type;
}

[[noreturn]] void field_count_mismatch(std::size_t fields, std::size_t targets) {
  throw shared::ApplicationException("BIND-VALUES-ROW-FIELD-COUNT-MISMATCH",
                                     "BIND_VALUES() over rows of " + std::to_string(fields) +
                                         " fields cannot bind " + std::to_string(targets) +
                                         " targets by position.");
}

NodePtr bind_values_row_form(const sqlg::SqlgBuild& b, const std::vector<std::string>& features,
                             const dm::TypePtr& element_type) {
  const LanguageEnum language = b.ctx.base_language;
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO &&
      language != LanguageEnum::DATAFUSION && language != LanguageEnum::BIGQUERY) {
    b.raise_user_exception("BIND-VALUES-ROW-NOT-SUPPORTED-DIALECT",
                           "BIND_VALUES() for ARRAY<ROW> is not available for SQL dialect " +
                               std::string(shared::enum_name(language)) + when_defining(b));
  }
  NodePtr arr = b.recurse(b.p("array"));
  const std::vector<std::string> array_fields = row_field_names(element_type);
  const dm::TypePtr single_type =
      features.size() == 1 ? bound_input_type(b, b.inner_exprs(b.p("features")).front()) : nullptr;
  const bool single_row = single_type && single_type->is_row();

  if (language == LanguageEnum::TRINO) {
    if (single_row) {
      // The k-th field of the array rows becomes the k-th field of R, by the cast to R, which
      // Trino makes by position. Each row is wrapped in a row of one field, so that the
      // UNNEST, which spreads a row into its fields, gives the row itself as one column: a
      // NULL row spread into its fields came out as a row of NULLs.
      NodePtr x = plain("_lu_r");
      NodePtr wrap = Node::make(Kind::Lambda, {{Key::this_, sqlg::sqlg_func("ROW", NodeList{x})},
                                               {Key::expressions, NodeList{x}}});
      // An interval field keeps the kind that the bound values hold (YEAR TO MONTH for months).
      NodePtr to = sqlg::type_to_sqlglot(*single_type, language);
      if (const dm::TypePtr array_type = b.gto(b.p("array"))) {
        const NodePtr declared = sqlg::type_to_sqlglot(*array_type, language);
        const NodePtr typed = sqltree::trino_interval_cast_type(declared, *arr);
        if (typed != declared && typed->expressions().size() == 1)
          to = sqltree::trino_interval_cast_type(
              to, *sqltree::cast(sqltree::null(), typed->expressions()[0]));
      }
      NodePtr wrapped =
          Node::make(Kind::Transform, {{Key::this_, std::move(arr)}, {Key::expression, wrap}});
      NodePtr row = Node::make(Kind::Cast,
                               {{Key::this_, sqltree::column(quoted(features[0]))}, {Key::to, to}});
      return select_from({sqltree::alias_(std::move(row), features[0], false, true)},
                         unnest_with_columns(std::move(wrapped), {features[0]}));
    }
    NodeList projections;
    for (const std::string& f : features) projections.push_back(sqltree::column(quoted(f)));
    return select_from(std::move(projections), unnest_with_columns(std::move(arr), features));
  }

  // DuckDB and DataFusion: one row column read by field name. BigQuery: the rows of the
  // UNNEST under a table alias, each field read by its name from it.
  NodePtr source;
  std::function<NodePtr(const std::string&)> field_value;
  if (language == LanguageEnum::BIGQUERY) {
    source = Node::make(Kind::Unnest, {{Key::expressions, NodeList{std::move(arr)}}});
    source->put(Key::alias, Node::make(Kind::TableAlias, {{Key::this_, plain("_lu_row")}}));
    field_value = [](const std::string& field) {
      return sqltree::column(quoted(field), plain("_lu_row"));
    };
  } else {
    NodePtr inner = sqltree::select({sqltree::alias_(
        Node::make(Kind::Unnest, {{Key::expressions, NodeList{std::move(arr)}}}), quoted("t"))});
    source = Node::make(Kind::Subquery);
    source->put(Key::this_, std::move(inner));
    source->put(Key::alias, Node::make(Kind::TableAlias, {{Key::this_, plain("_bind")}}));
    // DuckDB's rows name their fields as its row types are written, DataFusion's in lower
    // case, as its rows are built and typed: it reads a field by its name as written, and
    // read ['A'] from named_struct('a', ...) it found no field.
    field_value = [language](const std::string& field) {
      return sqltree::bracket(
          sqltree::column(quoted("t"), plain("_bind")),
          {sqltree::string_literal(language == LanguageEnum::DUCKDB
                                       ? shared::duckdb_row_type_field_name(field)
                                       : pycompat::lower(field))});
    };
  }
  if (single_row) {
    const std::vector<std::string> fields = row_field_names(single_type);
    if (fields.size() != array_fields.size())
      field_count_mismatch(array_fields.size(), fields.size());
    std::vector<std::pair<std::string, NodePtr>> pairs;
    const auto& element_fields = element_type->get_row_inner_type();
    const auto& target_fields = single_type->get_row_inner_type();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      NodePtr value = field_value(array_fields[i]);
      if (language == LanguageEnum::DUCKDB)
        value = renamed_rows(value, element_fields[i].field_type, target_fields[i].field_type);
      pairs.emplace_back(fields[i], std::move(value));
    }
    NodePtr row = sqlg_struct_pack(language, pairs);
    // A NULL row of the array binds NULL, not a row of NULLs (BigQuery's arrays hold no NULL
    // element).
    if (language != LanguageEnum::BIGQUERY)
      row = sqltree::case_(
          {{sqltree::is_null(sqltree::column(quoted("t"), plain("_bind"))), sqltree::null()}},
          std::move(row));
    return select_from({sqltree::alias_(std::move(row), features[0], false, true)},
                       std::move(source));
  }
  if (features.size() != array_fields.size())
    field_count_mismatch(array_fields.size(), features.size());
  NodeList projections;
  const auto& element_fields = element_type->get_row_inner_type();
  for (std::size_t i = 0; i < features.size(); ++i) {
    NodePtr value = field_value(array_fields[i]);
    if (language == LanguageEnum::DUCKDB) {
      value = renamed_rows(value, element_fields[i].field_type,
                           b.gto(b.inner_exprs(b.p("features"))[i]));
    }
    projections.push_back(sqltree::alias_(std::move(value), features[i], false, true));
  }
  return select_from(std::move(projections), std::move(source));
}

void refuse_ordinality(const sqlg::SqlgBuild& b) {
  if (bind_values_asks_ordinality(b.p("ordinality"))) {
    b.raise_user_exception("BIND-VALUES-ORDINALITY-NOT-SUPPORTED",
                           bind_values_ordinality_message(b.defining_feature_label()));
  }
}

}  // namespace

// --- shared tree pieces --------------------------------------------------------------

NodePtr sqlg_struct_pack(LanguageEnum base_language,
                         const std::vector<std::pair<std::string, NodePtr>>& fields) {
  NodeList entries;
  for (const auto& [name, value] : fields) {
    entries.push_back(Node::make(
        Kind::PropertyEQ,
        {{Key::this_, sqlg::row_field_identifier(name, base_language)}, {Key::expression, value}}));
  }
  return Node::make(Kind::Struct, {{Key::expressions, std::move(entries)}});
}

NodePtr sqlg_df_select_unnest(NodePtr array, std::string_view column,
                              std::string_view table_alias) {
  NodePtr inner = sqltree::select({sqltree::alias_(
      Node::make(Kind::Unnest, {{Key::expressions, NodeList{std::move(array)}}}), quoted(column))});
  return sqltree::subquery(std::move(inner), table_alias);
}

// --- BIND_VALUES ---------------------------------------------------------------------

std::optional<std::int64_t> literal_int_from_expr(const dm::ExprPtr& expr, bool integral_floats) {
  if (!expr || expr->is_empty() || !expr->is_literal()) return std::nullopt;
  const pycompat::Value& v = expr->get_value();
  if (v.is_int64()) return v.as_int();
  if (integral_floats && v.is_float()) {
    const double d = v.as_float();
    // Finite, integral and inside the 64-bit range.
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<NodeList> sqlg_expand_literal_integer_sequence(const sqlg::SqlgBuild& b,
                                                             std::string_view feature_name) {
  const dm::LocalFeatures& lf = b.ctx.local_features;
  const auto start = literal_int_from_expr(model::get_feature_param(feature_name, "start", lf));
  const auto stop = literal_int_from_expr(model::get_feature_param(feature_name, "stop", lf));
  if (!start || !stop) return std::nullopt;
  std::optional<std::int64_t> step = 1;
  if (const dm::Feature* f = lf.get(feature_name); f && f->params.contains("step")) {
    const dm::ExprPtr step_expr = model::get_feature_param(feature_name, "step", lf);
    if (step_expr && step_expr->is_not_empty()) step = literal_int_from_expr(step_expr);
  }
  if (!step || *step == 0) return std::nullopt;
  // The number of values, from unsigned 64-bit distances so that no bound overflows.
  const bool up = *step > 0;
  std::uint64_t count = 0;
  if (up ? *start <= *stop : *start >= *stop) {
    const std::uint64_t distance =
        up ? static_cast<std::uint64_t>(*stop) - static_cast<std::uint64_t>(*start)
           : static_cast<std::uint64_t>(*start) - static_cast<std::uint64_t>(*stop);
    const std::uint64_t magnitude =
        up ? static_cast<std::uint64_t>(*step) : 0 - static_cast<std::uint64_t>(*step);
    const std::uint64_t steps = distance / magnitude;
    if (steps >= static_cast<std::uint64_t>(kMaxSequenceExpansion)) {
      b.raise_user_exception("BIND-VALUES-SEQUENCE-TOO-LONG",
                             "BIND_VALUES() expands a SEQUENCE into at most " +
                                 std::to_string(kMaxSequenceExpansion) + " rows on SQLite" +
                                 when_defining(b));
    }
    count = steps + 1;
  }
  NodeList out;
  std::int64_t value = *start;
  for (std::uint64_t i = 0; i < count; ++i) {
    out.push_back(sqltree::number_literal(std::to_string(value)));
    if (i + 1 < count) value += *step;
  }
  return out;
}

NodeList sqlg_bind_values_scalar_elements(const sqlg::SqlgBuild& b) {
  const dm::ExprPtr a = b.p("array");
  if (a->is_array()) {
    NodeList out;
    for (const dm::ExprPtr& e : a->get_inner_exprs()) out.push_back(b.recurse(e));
    return out;
  }
  if (a->is_identifier()) {
    const std::string name = a->get_value_identifier();
    const std::string function = model::get_feature_function(name, b.ctx.local_features);
    if (function == "ARRAY_CONSTRUCTOR") {
      NodeList out;
      const dm::ExprPtr elements =
          model::get_feature_param(name, "expressions", b.ctx.local_features);
      for (const dm::ExprPtr& e : model::inner_exprs(elements, b.ctx.local_features)) {
        out.push_back(b.recurse(e));
      }
      return out;
    }
    if (function == "SEQUENCE") {
      if (auto expanded = sqlg_expand_literal_integer_sequence(b, name))
        return std::move(*expanded);
    }
  }
  const NodePtr lowered = b.recurse(a);
  if (lowered->is(Kind::Array)) return lowered->expressions();
  if (lowered->is(Kind::Cast) && lowered->this_() && lowered->this_()->is(Kind::Array)) {
    return lowered->this_()->expressions();
  }
  b.raise_user_exception("BIND-VALUES-ARRAY-ELEMENTS-REQUIRED",
                         "BIND_VALUES() on SQLite requires a literal ARRAY or integer SEQUENCE for "
                         "the array argument" +
                             when_defining(b));
}

NodePtr sqlg_bind_values(const sqlg::SqlgBuild& b) {
  refuse_ordinality(b);
  const std::vector<std::string> features = bound_feature_names(b);
  const dm::TypePtr array_type = b.gto(b.p("array"));
  const dm::TypePtr element = array_type ? array_type->get_array_inner_type() : nullptr;
  if (element && element->is_row()) return bind_values_row_form(b, features, element);
  if (features.empty()) {
    throw shared::ApplicationException("BIND-VALUES-NO-FEATURES",
                                       "BIND_VALUES() binds no feature.");
  }
  if (features.size() > 1) {
    // One column comes out of an array of scalars; the other features would stay unbound.
    b.raise_user_exception("BIND-VALUES-SCALAR-MULTIPLE-FEATURES",
                           "BIND_VALUES() over an array of scalars binds one feature, not " +
                               std::to_string(features.size()) +
                               "; bind an array of rows to bind several" + when_defining(b));
  }
  const std::string& first = features.front();
  switch (b.ctx.base_language) {
    case LanguageEnum::SQLITE: {
      std::vector<NodeList> rows;
      for (NodePtr& e : sqlg_bind_values_scalar_elements(b)) rows.push_back({e});
      if (rows.empty()) {
        // No element: no row, with the column still named (a VALUES list needs a row).
        NodePtr none = sqltree::select({sqltree::alias_(sqltree::null(), first, false, true)});
        none->where(sqltree::false_());
        return none;
      }
      return select_from({sqltree::alias_(sqltree::column("column1", "t"), first, false, true)},
                         sqltree::values(std::move(rows), "t"));
    }
    case LanguageEnum::DATAFUSION:
      return select_from({sqltree::column(quoted(first))},
                         sqlg_df_select_unnest(b.recurse(b.p("array")), first));
    default: {
      NodePtr column = sqltree::column(quoted(first));
      if (b.ctx.base_language == LanguageEnum::DUCKDB && element && element->is_array_of_rows()) {
        const dm::TypePtr target = b.gto(b.inner_exprs(b.p("features")).front());
        if (rows_renamed(element, target))
          column = sqltree::alias_(renamed_rows(column, element, target), first, false, true);
      }
      return select_from({std::move(column)},
                         unnest_with_columns(b.recurse(b.p("array")), {first}));
    }
  }
}

// --- BIND_SQL and BIND_SQL_OR --------------------------------------------------------

namespace {
thread_local BindSqlTreeHandoff* current_handoff = nullptr;
}  // namespace

BindSqlTreeHandoff::BindSqlTreeHandoff(std::string text, std::string dialect, NodePtr tree)
    : text_(std::move(text)),
      dialect_(std::move(dialect)),
      tree_(std::move(tree)),
      previous_(current_handoff) {
  current_handoff = this;
}

BindSqlTreeHandoff::~BindSqlTreeHandoff() { current_handoff = previous_; }

NodePtr BindSqlTreeHandoff::take(const std::string& text, std::string_view dialect) {
  BindSqlTreeHandoff* h = current_handoff;
  if (h == nullptr || h->tree_ == nullptr || h->dialect_ != dialect || h->text_ != text)
    return nullptr;
  return std::move(h->tree_);
}

NodePtr sqlg_sql_subquery_from_literal(const sqlg::SqlgBuild& b, const dm::ExprPtr& query_expr) {
  if (!query_expr || !query_expr->is_literal()) {
    b.raise_user_exception(
        "BIND-SQL-LITERAL-REQUIRED",
        "BIND_SQL() requires the query argument to be a SQL string literal" + when_defining(b));
  }
  const std::string text = query_expr->get_value_str();
  sqlg::ensure_sqlg_dialects();
  const std::string dialect = sqlg::dialect_name(b.ctx.base_language);
  if (NodePtr handed = BindSqlTreeHandoff::take(text, dialect)) return handed;
  try {
    return sqltree::parse_one_kept(text, dialect);
  } catch (const sqltree::ParseError& e) {
    b.raise_user_exception(
        "BIND-SQL-SYNTAX-ERROR",
        "BIND_SQL() cannot read its query as " +
            std::string(shared::enum_name(b.ctx.base_language)) + " SQL: " + e.description() +
            " at line " + std::to_string(e.line()) + ", column " + std::to_string(e.column()) +
            when_defining(b),
        pycompat::Value::dict({{"sql_line", static_cast<std::int64_t>(e.line())},
                               {"sql_column", static_cast<std::int64_t>(e.column())}}));
  }
}

NodeList sqlg_bind_projection(const sqlg::SqlgBuild& b, std::string_view table_alias) {
  NodeList out;
  for (const std::string& f : bound_feature_names(b)) {
    out.push_back(sqltree::alias_(sqltree::column(quoted(f), plain(table_alias)), f, false, true));
  }
  return out;
}

namespace {
NodePtr bind_sql_select(const sqlg::SqlgBuild& b, NodePtr inner) {
  NodePtr source = Node::make(Kind::Subquery);
  source->put(Key::this_, std::move(inner));
  source->put(Key::alias, Node::make(Kind::TableAlias, {{Key::this_, plain("t2")}}));
  return select_from(sqlg_bind_projection(b, "t2"), std::move(source));
}
}  // namespace

NodePtr sqlg_bind_sql(const sqlg::SqlgBuild& b) {
  return bind_sql_select(b, sqlg_sql_subquery_from_literal(b, b.p("query")));
}

NodePtr sqlg_bind_sql_or(const sqlg::SqlgBuild& b) {
  const std::vector<dm::ExprPtr> queries = b.inner_exprs(b.p("queries"));
  if (queries.empty()) {
    b.raise_user_exception("BIND-SQL-OR-EMPTY",
                           "BIND_SQL_OR() requires at least one query" + when_defining(b));
  }
  // Every alternative is read, so that a broken one is reported instead of lying unseen
  // until the keyset choice picks it; the first is the query emitted.
  NodePtr first = sqlg_sql_subquery_from_literal(b, queries.front());
  for (std::size_t i = 1; i < queries.size(); ++i) sqlg_sql_subquery_from_literal(b, queries[i]);
  const dm::ExprPtr tables = b.p("tables_per_query");
  if (tables && tables->is_array() && !tables->get_inner_exprs().empty() &&
      tables->get_inner_exprs().size() != queries.size()) {
    b.raise_user_exception("BIND-SQL-OR-TABLES-MISMATCH",
                           "BIND_SQL_OR() needs one tables entry per query (" +
                               std::to_string(queries.size()) + " queries, " +
                               std::to_string(tables->get_inner_exprs().size()) + " entries)" +
                               when_defining(b));
  }
  return bind_sql_select(b, std::move(first));
}

// --- BIND_COLUMNS and EXTRACT_FROM_TABLE ---------------------------------------------

namespace {

// A table name as written in a binding: a dotted name whose parts may be double-quoted.
// Each part is read as one identifier: a quoted part stays quoted with its name as written,
// a plain part is quoted only when the dialect needs it, so no text of the name can reach the
// SQL as anything but a name.
NodePtr source_table(const sqlg::SqlgBuild& b, const std::string& content) {
  const std::optional<std::vector<translator::sqltext::TableNamePart>> parts =
      translator::sqltext::table_name_parts(content);
  if (!parts) {
    b.raise_user_exception(
        "BIND-COLUMNS-TABLE-NAME-INVALID",
        "BIND_COLUMNS() cannot read '" + content + "' as a table name" + when_defining(b));
  }
  auto name = [&](std::size_t i) {
    const translator::sqltext::TableNamePart& part = (*parts)[i];
    return sqltree::to_identifier(part.name,
                                  part.quoted ? std::optional<bool>(true) : std::nullopt);
  };
  const std::size_t n = parts->size();
  NodePtr table = Node::make(Kind::Table);
  table->put(Key::this_, name(n - 1));
  if (n >= 2) table->put(Key::db, name(n - 2));
  if (n == 3) table->put(Key::catalog, name(0));
  return table;
}

// Whether the SQL of a BIND_COLUMNS reaches the engine as the request wrote it. The tree road
// reads DuckDB's SQL, which its reader knows, Trino's (a DuckDB text the engine rewrites for
// Trino, whose interval columns are typed from its tree) and the engine's own bindings, whose
// query names the CTEs of the plan around it (is_enclosing_binding); the request's BigQuery
// or DataFusion SQL, read back and rendered again by the tree road's generator, could change
// its meaning for the engine (a BigQuery triple-quoted string written as a quoted one holding
// the quotes, a bytes literal as a text), as the template road passes it on unchanged.
bool binding_sql_kept_as_written(const sqlg::SqlgBuild& b) {
  if (b.ctx.language != b.ctx.base_language || b.ctx.base_language == LanguageEnum::DUCKDB ||
      b.ctx.base_language == LanguageEnum::TRINO)
    return false;
  const dm::Feature* binding = b.ctx.local_features.get(std::string(b.identifier));
  return binding == nullptr ||
         !translator::rewrites::is_enclosing_binding(*binding, b.ctx.local_features);
}
}  // namespace

NodePtr sqlg_bind_columns(const sqlg::SqlgBuild& b) {
  const std::string kind = b.p("source_type")->get_value_str();
  const dm::ExprPtr content = b.p("source_content");
  const std::vector<dm::ExprPtr> columns = b.inner_exprs(b.p("columns"));
  const std::vector<std::string> features = bound_feature_names(b);
  if (columns.size() != features.size()) {
    b.raise_user_exception("BIND-COLUMNS-COUNT-MISMATCH",
                           "BIND_COLUMNS() binds " + std::to_string(columns.size()) +
                               " columns to " + std::to_string(features.size()) +
                               " features; the counts must match" + when_defining(b));
  }
  NodePtr source;
  if (kind == "SQL") {
    if (!content->is_literal()) {
      b.raise_user_exception("BIND-COLUMNS-SQL-LITERAL-REQUIRED",
                             "BIND_COLUMNS() with source_type SQL requires a string literal "
                             "source_content" +
                                 when_defining(b));
    }
    std::vector<std::string> column_names;
    for (const dm::ExprPtr& c : columns) column_names.push_back(c->get_value_str());
    const std::string sql =
        adapt_authored_bind_sql_source(content->get_value_str(), column_names, features,
                                       b.ctx.base_language, b.ctx.local_features);
    NodePtr query;
    sqlg::ensure_sqlg_dialects();
    try {
      query = binding_sql_kept_as_written(b)
                  ? sqltree::raw_sql(sql)
                  : sqltree::parse_one(sql, sqlg::dialect_name(b.ctx.base_language));
    } catch (const sqltree::ParseError&) {
      // Text for the target engine that this reader cannot follow goes to the engine as
      // written: nothing in it is rewritten.
      query = sqltree::raw_sql(sql);
    }
    source = Node::make(Kind::Subquery, {{Key::this_, std::move(query)}});
  } else {
    source = source_table(b, content->get_value_str());
  }
  source->put(Key::alias, Node::make(Kind::TableAlias, {{Key::this_, plain("_source")}}));
  NodeList projections;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    projections.push_back(sqltree::alias_(
        sqltree::column(quoted(pycompat::lower(columns[i]->get_value_str())), plain("_source")),
        features[i], false, true));
  }
  return select_from(std::move(projections), std::move(source));
}

NodePtr sqlg_extract_from_table(const sqlg::SqlgBuild& b) {
  const std::string name = b.p("feature")->get_value_str();
  NodePtr column = b.col(name);
  if (b.ctx.base_language == LanguageEnum::SQLITE) return column;
  if (b.ctx.base_language == LanguageEnum::DATAFUSION) {
    const dm::TypePtr t = model::get_feature_type(name, b.ctx.local_features);
    // A ROW value (or an array of them) is rebuilt field by field: a DataFusion cast
    // cannot re-spell struct fields, the rebuild gives lower-case names and leaf types.
    if (t && (t->is_row() || t->is_array_of_rows())) {
      return sqlg_df_rebuild_value(b, column, *t, *t);
    }
  }
  if (const dm::Feature* feature = b.ctx.local_features.get(b.identifier)) {
    if (const dm::TypePtr bound =
            bound_decimal_rounding(*feature, b.ctx.local_features, b.ctx.base_language))
      column =
          sqlg_duckdb_rounded_for_cast(std::move(column), *bound, *feature->feature_type, true);
  }
  return sqltree::cast(std::move(column), b.type_for(name));
}

namespace {

// The template global bound_decimal_rounding(name, local_features, language): True when the
// column so named is rounded before its cast (see bound_decimal_rounding), else None; and
// bound_decimal_rounded(text, name, local_features, language): the column's text so rounded.
const dm::Feature* bound_column_in_args(const pycompat::Args& args, std::size_t at,
                                        const dm::LocalFeatures*& features,
                                        LanguageEnum& language) {
  if (args.size() != at + 3 || !args[at].is_str() || !args[at + 2].is_str()) return nullptr;
  const LanguageEnum* found = shared::enum_find_value<LanguageEnum>(args[at + 2].as_str());
  features = feature_set_in_value(args[at + 1]);
  if (found == nullptr || features == nullptr) return nullptr;
  language = *found;
  return features->get(args[at].as_str());
}

pycompat::Value bound_decimal_rounding_value(pycompat::Args args, pycompat::KwArgs) {
  const dm::LocalFeatures* features = nullptr;
  LanguageEnum language = LanguageEnum::DUCKDB;
  const dm::Feature* column = bound_column_in_args(args, 0, features, language);
  if (column == nullptr || !bound_decimal_rounding(*column, *features, language))
    return pycompat::Value();
  return pycompat::Value(true);
}

pycompat::Value bound_decimal_rounded_value(pycompat::Args args, pycompat::KwArgs) {
  const dm::LocalFeatures* features = nullptr;
  LanguageEnum language = LanguageEnum::DUCKDB;
  const dm::Feature* column = bound_column_in_args(args, 1, features, language);
  const dm::TypePtr bound =
      column != nullptr ? bound_decimal_rounding(*column, *features, language) : nullptr;
  if (!bound) return args.empty() ? pycompat::Value() : args[0];
  return pycompat::Value(
      duckdb_rounded_for_cast(args[0].str(), *bound, *column->feature_type, true));
}

// The template global duckdb_cast_rounding(text, from_type, to_type): the text of a value of
// from_type with the DECIMALs DuckDB must round before the cast to to_type rounded (see
// duckdb_rounded_for_cast); the text itself where nothing rounds.
pycompat::Value duckdb_cast_rounding_value(pycompat::Args args, pycompat::KwArgs) {
  if (args.size() != 3) return args.empty() ? pycompat::Value() : args[0];
  const dm::TypePtr* from = type_in_value(args[1]);
  const dm::TypePtr* to = type_in_value(args[2]);
  if (from == nullptr || to == nullptr || !*from || !*to) return args[0];
  return pycompat::Value(duckdb_rounded_for_cast(args[0].str(), **from, **to));
}

// The cast named by the arguments (text, from_type, to_type, language) of a cast template
// global; none where they are not four, a type is missing or the language is unknown.
struct CastInArgs {
  const dm::Type& from;
  const dm::Type& to;
  LanguageEnum language;
};

std::optional<CastInArgs> cast_in_args(pycompat::Args args) {
  if (args.size() != 4 || !args[3].is_str()) return std::nullopt;
  const dm::TypePtr* from = type_in_value(args[1]);
  const dm::TypePtr* to = type_in_value(args[2]);
  const LanguageEnum* language = shared::enum_find_value<LanguageEnum>(args[3].as_str());
  if (from == nullptr || to == nullptr || !*from || !*to || language == nullptr)
    return std::nullopt;
  return CastInArgs{**from, **to, *language};
}

// The template global integer_cast_rounding(text, from_type, to_type, language): the text of
// a value of from_type rounded as the dialect must round it before its cast to the integer
// to_type to give DuckDB's integer (see integer_cast_rounding); the text itself elsewhere.
pycompat::Value integer_cast_rounding_value(pycompat::Args args, pycompat::KwArgs) {
  const std::optional<CastInArgs> cast = cast_in_args(args);
  if (!cast) return args.empty() ? pycompat::Value() : args[0];
  const IntegerCastRounding rounding = integer_cast_rounding(cast->from, cast->to, cast->language);
  if (rounding == IntegerCastRounding::NONE) return args[0];
  return pycompat::Value(
      sqlg_rounded_for_integer_cast(sqltree::raw_sql(args[0].str()), rounding, cast->to)
          ->sql(sqlg::dialect_name(cast->language)));
}

// The template global decimal_text(text, from_type, to_type, language): the cast text
// `text` of a DECIMAL to a VARCHAR with the trailing zeros of its scale that the dialect's
// cast drops (see decimal_text_scale), or of a DOUBLE on Trino spelled as DuckDB spells it
// (see double_text_respelled); the text itself elsewhere.
pycompat::Value decimal_text_value(pycompat::Args args, pycompat::KwArgs) {
  const std::optional<CastInArgs> cast = cast_in_args(args);
  if (!cast) return args.empty() ? pycompat::Value() : args[0];
  if (double_text_respelled(cast->from, cast->to, cast->language))
    return pycompat::Value(duckdb_double_text_on_trino(args[0].str()));
  const std::int64_t scale = decimal_text_scale(cast->from, cast->to, cast->language);
  if (scale <= 0) return args[0];
  return pycompat::Value(sqlg_decimal_text_with_scale(sqltree::raw_sql(args[0].str()), scale)
                             ->sql(sqlg::dialect_name(cast->language)));
}

}  // namespace

// --- authored binding SQL ------------------------------------------------------------

NodePtr rewrite_duckdb_struct_alias_for_trino(const NodePtr& node,
                                              const ColumnToFeature& column_to_feature,
                                              const dm::LocalFeatures& local_features) {
  if (!node->is(Kind::Alias) || !node->this_() || !node->this_()->is(Kind::Struct)) return node;
  const std::string alias = node->alias_or_name();
  if (alias.empty()) return node;
  const std::string key = pycompat::lower(alias);
  const std::string* feature = nullptr;
  for (const auto& [column, name] : column_to_feature) {
    if (column == key) feature = &name;  // a later duplicate wins
  }
  if (!feature || feature->empty()) return node;
  const dm::TypePtr type = model::get_feature_type(*feature, local_features);
  if (!type || !type->is_row()) return node;
  // DuckDB's {'f': v} names its fields; ROW(v, ...) gives them by position.
  std::vector<std::pair<std::string, NodePtr>> values;
  NodeList positional;
  for (const NodePtr& entry : node->this_()->expressions()) {
    if (!entry->is(Kind::PropertyEQ)) {
      positional.push_back(entry);
      continue;
    }
    if (!entry->this_()) continue;
    const std::string field = pycompat::lower(entry->this_()->name());
    NodePtr value = entry->expression();
    bool replaced = false;
    for (auto& [name, v] : values) {
      if (name == field) {
        v = value;
        replaced = true;
      }
    }
    if (!replaced) values.emplace_back(field, value);
  }
  NodeList ordered;
  const std::vector<dm::RowField>& fields = type->get_row_inner_type();
  if (!positional.empty() && (!values.empty() || positional.size() != fields.size())) return node;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const dm::RowField& f = fields[i];
    NodePtr value = positional.empty() ? nullptr : positional[i];
    for (const auto& [name, v] : values) {
      if (name == pycompat::lower(f.name)) value = v;
    }
    ordered.push_back(value ? value->copy() : sqltree::null());
  }
  NodePtr cast =
      Node::make(Kind::Cast, {{Key::this_, sqlg::sqlg_func("ROW", std::move(ordered))},
                              {Key::to, sqlg::type_to_sqlglot(*type, LanguageEnum::TRINO)}});
  return sqltree::alias_(std::move(cast), alias, false, true);
}

std::string adapt_authored_bind_sql_source(std::string_view source_sql,
                                           const std::vector<std::string>& columns,
                                           const std::vector<std::string>& feature_names,
                                           LanguageEnum language,
                                           const dm::LocalFeatures& local_features) {
  if (language != LanguageEnum::TRINO) return std::string(source_sql);
  if (columns.size() != feature_names.size()) {
    throw shared::UserException("BIND-SQL-COLUMNS-FEATURES-MISMATCH",
                                "Authored binding SQL binds " + std::to_string(columns.size()) +
                                    " columns to " + std::to_string(feature_names.size()) +
                                    " features; the counts must match.");
  }
  ColumnToFeature column_to_feature;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    column_to_feature.emplace_back(pycompat::lower(columns[i]), feature_names[i]);
  }
  NodePtr tree;
  sqlg::ensure_sqlg_dialects();
  try {
    tree = sqltree::parse_one(source_sql, "duckdb");
  } catch (const sqltree::ParseError& e) {
    throw shared::UserException(
        "BIND-SQL-NOT-TRANSLATABLE",
        "Authored binding SQL is written in DuckDB syntax and must be rewritten for TRINO, but "
        "it cannot be read: " +
            e.description() + " at line " + std::to_string(e.line()) + ", column " +
            std::to_string(e.column()) + ".");
  }
  tree = tree->transform([&](const NodePtr& node) {
    return rewrite_duckdb_struct_alias_for_trino(node, column_to_feature, local_features);
  });
  try {
    return tree->sql("trino");
  } catch (const sqltree::UnsupportedError& e) {
    throw shared::UserException(
        "BIND-SQL-NOT-TRANSLATABLE",
        std::string("Authored binding SQL cannot be written for TRINO: ") + e.what() + ".");
  }
}

// Run by the chapter's loader (catalogue/data/bind.json) before its records are registered:
// the source-query generation adapts authored binding SQL to Trino through this service.
namespace prepare {
void install_bind_services() {
  if (SourceServices& services = source_services(); !services.adapt_authored_bind_sql_trino)
    services.adapt_authored_bind_sql_trino = &adapt_authored_bind_sql_source;
  static std::once_flag once;
  std::call_once(once, [] {
    shared::jinja_env().add_function("bound_decimal_rounding", &bound_decimal_rounding_value);
    shared::jinja_env().add_function("bound_decimal_rounded", &bound_decimal_rounded_value);
    shared::jinja_env().add_function("duckdb_cast_rounding", &duckdb_cast_rounding_value);
    shared::jinja_env().add_function("integer_cast_rounding", &integer_cast_rounding_value);
    shared::jinja_env().add_function("decimal_text", &decimal_text_value);
  });
}
}  // namespace prepare

}  // namespace lumora::translator::functions
