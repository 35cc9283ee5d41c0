// The SHOW statement: its filters, the listing queries written in the query language and
// compiled as nested requests, and the run of each listing in the embedded DuckDB (over
// the registry tables for FEATURES, over in-memory catalogue rows for the others).
#include <chrono>
#include <ctime>

#include "lumora/_engine/components/actions/nested_queries.hpp"
#include "lumora/_engine/components/actions/show_entities.hpp"
#include "lumora/_engine/components/actions/show_entities_utils.hpp"
#include "lumora/_engine/components/actions/utils.hpp"
#include "lumora/_engine/components/translator/translation/namespaces.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "pycompat/errors.hpp"

namespace lumora::actions {

using pycompat::Value;
using shared::DebugLevel;
using shared::DebugStage;
using shared::LanguageEnum;
using shared::UserException;

namespace {

// --- listing templates -----------------------------------------------------------------------

constexpr std::string_view kTail =
    "SELECT\n"
    "{% for col, alias in COLUMNS -%}\n"
    "{{ col }}{% if alias is not none %} AS {{ alias }}{% endif %},\n"
    "{% endfor %}\n";

constexpr std::string_view kOrderLimit =
    "{% if order_by is not none %}ORDER BY {% for item in order_by %}{{item.column}}{{ ' DESC' if "
    "item.order=='DESC' }}{{ ', ' if not loop.last }}{% endfor %}{% endif %}\n"
    "LIMIT {{limit}}\n"
    "{% if offset is not none %}OFFSET {{offset}}{% endif %}\n";

// The features listing ends its order with the name and then the identifier, which no two
// features share: features moved between neighbours or created by one request tie on their
// position or their creation time, and the listing gave such rows in any order.
constexpr std::string_view kFeaturesOrderLimit =
    "ORDER BY {% for item in order_by %}{{item.column}}{{ ' DESC' if item.order=='DESC' }}, "
    "{% endfor %}NAME, ID\n"
    "{% if limit is not none %}LIMIT {{limit}}{% endif %}\n"
    "{% if offset is not none %}OFFSET {{offset}}{% endif %}\n";

// A condition that is always true filters nothing and is left out: the template road
// would otherwise carry it as a constant column that no stage computes.
constexpr std::string_view kWhere = "{% if where != 'TRUE' %}WHERE ({{ where }}){% endif %}\n";

std::string tail(std::string_view columns) {
  std::string out(kTail);
  out.replace(out.find("COLUMNS"), 7, columns);
  return out;
}

const std::string& features_template() {
  static const std::string text = [] {
    std::string t =
        "WITH\n"
        "ID := INPUT(VARCHAR),\n"
        "SOURCE_FEATURES := EXTERNAL_SQL_QUERY('\n"
        "SELECT\n"
        "f.project_id,\nf.name,\nf.function,\nf.params,\nf.status,\nf.position,\nf.description,\n"
        "f.meta,\nf.created_at,\nCOALESCE(cb.email, f.created_by) AS created_by,\nf.updated_at,\n"
        "COALESCE(ub.email, f.updated_by) AS updated_by,\nf.unnamed_dependencies,\nfc.datatype,\n"
        "fc.signature,\nfc.dependencies,\nfc.restrictions,\nfc.properties,\nfc.inputs,\nfc."
        "formula\n"
        "FROM {{ registry_db }}.features f\n"
        "JOIN {{ registry_db }}.features_computed fc ON f.id = fc.id\n"
        "LEFT JOIN {{ registry_db }}.access_users cb ON f.created_by = CAST(cb.id AS VARCHAR)\n"
        "LEFT JOIN {{ registry_db }}.access_users ub ON f.updated_by = CAST(ub.id AS VARCHAR)\n"
        "WHERE f.id=%ID\n"
        "'),\n";
    constexpr std::pair<std::string_view, std::string_view> kExtracts[] = {
        {"PROJECT_ID", "VARCHAR"},
        {"NAME", "VARCHAR"},
        {"FUNCTION", "VARCHAR"},
        {"PARAMS", "JSON"},
        {"STATUS", "VARCHAR"},
        // Positions are fractional (a move takes the midpoint of its neighbours): read as
        // whole numbers, a feature moved next to another took its neighbour's position.
        {"POSITION", "DOUBLE"},
        {"DESCRIPTION", "VARCHAR"},
        {"META", "JSON"},
        {"CREATED_AT", "TIMESTAMP"},
        {"CREATED_BY", "VARCHAR"},
        {"UPDATED_AT", "TIMESTAMP"},
        {"UPDATED_BY", "VARCHAR"},
        {"UNNAMED_DEPENDENCIES", "JSON"},
        {"DATATYPE", "VARCHAR"},
        {"SIGNATURE", "VARCHAR"},
        {"DEPENDENCIES", "JSON"},
        {"RESTRICTIONS", "JSON"},
        {"PROPERTIES", "JSON"},
        {"INPUTS", "JSON"},
        {"FORMULA", "VARCHAR"}};
    for (const auto& [name, type] : kExtracts) {
      std::string lower(name);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      t += std::string(name) + " := EXTERNAL_SQL_EXTRACT(" + lower + " FROM SOURCE_FEATURES AS " +
           std::string(type) + "),\n";
    }
    t += "ID := BIND_SQL(SELECT id FROM {{ registry_db }}.features)\n";
    // The key is selected too: the template road lays the extractions out only in a
    // selection that holds their key. It leaves the answer again (hidden_key).
    std::string columns = tail("final_columns_displayed");
    columns.insert(std::string_view("SELECT\n").size(), "ID,\n");
    t += columns;
    t += kWhere;
    t += kFeaturesOrderLimit;
    return t;
  }();
  return text;
}

// A catalogue listing: key input, source over `data_table`, one extraction per column.
std::string catalogue_template(
    std::string_view key, std::string_view source,
    const std::vector<std::string_view>& select_items, std::string_view key_filter,
    const std::vector<std::pair<std::string_view, std::string_view>>& extracts,
    bool select_key = false) {
  std::string t = "WITH\n" + std::string(key) + " := INPUT(VARCHAR),\n" + std::string(source) +
                  " := EXTERNAL_SQL_QUERY(`\nSELECT\n";
  for (std::size_t i = 0; i < select_items.size(); ++i) {
    t += std::string(select_items[i]) + (i + 1 < select_items.size() ? ",\n" : "\n");
  }
  t += "FROM data_table\n" + std::string(key_filter) + "\n`),\n";
  for (const auto& [name, type] : extracts) {
    t += std::string(name) + " := EXTERNAL_SQL_EXTRACT(" + std::string(name) + " FROM " +
         std::string(source) + " AS " + std::string(type) + "),\n";
  }
  t += std::string(key) + " := BIND_SQL(SELECT " + std::string(key) + " FROM data_table GROUP BY " +
       std::string(key) + ")\n";
  std::string columns = tail("final_columns_computed");
  // See the features listing: the key rides along when it is no column of the answer.
  if (select_key) columns.insert(std::string_view("SELECT\n").size(), std::string(key) + ",\n");
  t += columns;
  t += kWhere;
  t += kOrderLimit;
  return t;
}

const std::string& tests_template() {
  static const std::string text = catalogue_template(
      "NAME", "SOURCE_TESTS",
      {"NAME", "CATEGORY", "DISPLAY_ORDER", "CALL AS COMMAND_CALL", "EXPECTED_OMREL",
       "EXPECTED_OUTPUT", "EXPECTED_TYPE", "NOTE", "ONLYIF", "SKIPIF", "RESTRICTIONS"},
      "WHERE NAME=%NAME",
      {{"CATEGORY", "ARRAY(VARCHAR)"},
       {"DISPLAY_ORDER", "ARRAY(BIGINT)"},
       {"COMMAND_CALL", "VARCHAR"},
       {"EXPECTED_OMREL", "VARCHAR"},
       {"EXPECTED_OUTPUT", "VARCHAR"},
       {"EXPECTED_TYPE", "VARCHAR"},
       {"NOTE", "VARCHAR"},
       {"ONLYIF", "ARRAY(VARCHAR)"},
       {"SKIPIF", "ARRAY(VARCHAR)"},
       {"RESTRICTIONS", "ARRAY(VARCHAR)"}});
  return text;
}

const std::string& functions_template() {
  static const std::string text = catalogue_template("NAME", "SOURCE_FUNCTIONS",
                                                     {"NAME",
                                                      "CATEGORY",
                                                      "SUBCATEGORY",
                                                      "DISPLAY_ORDER",
                                                      "DESCRIPTION",
                                                      "ALIASES",
                                                      "OPERATOR",
                                                      "HAS_OPERATOR_FORM",
                                                      "PARAMETERS::JSON as PARAMETERS",
                                                      "ALLOWLIST::JSON as ALLOWLIST",
                                                      "DENYLIST::JSON as DENYLIST",
                                                      "RESTRICTIONS::JSON as RESTRICTIONS",
                                                      "INFERENCE_MODE",
                                                      "EVALUATION_KIND",
                                                      "TAGS",
                                                      "SIGNATURES_COUNT",
                                                      "EXAMPLES_COUNT",
                                                      "LINKED_FUNCTIONS",
                                                      "NOTES",
                                                      "SEE_ALSO"},
                                                     "WHERE name=%NAME",
                                                     {{"CATEGORY", "ARRAY(VARCHAR)"},
                                                      {"SUBCATEGORY", "VARCHAR"},
                                                      {"DISPLAY_ORDER", "ARRAY(BIGINT)"},
                                                      {"DESCRIPTION", "VARCHAR"},
                                                      {"ALIASES", "ARRAY(VARCHAR)"},
                                                      {"OPERATOR", "VARCHAR"},
                                                      {"HAS_OPERATOR_FORM", "BOOLEAN"},
                                                      {"PARAMETERS", "ARRAY(VARCHAR)"},
                                                      {"ALLOWLIST", "ARRAY(VARCHAR)"},
                                                      {"DENYLIST", "ARRAY(VARCHAR)"},
                                                      {"RESTRICTIONS", "ARRAY(VARCHAR)"},
                                                      {"INFERENCE_MODE", "VARCHAR"},
                                                      {"EVALUATION_KIND", "ARRAY(VARCHAR)"},
                                                      {"TAGS", "ARRAY(VARCHAR)"},
                                                      {"SIGNATURES_COUNT", "BIGINT"},
                                                      {"EXAMPLES_COUNT", "BIGINT"},
                                                      {"LINKED_FUNCTIONS", "ARRAY(VARCHAR)"},
                                                      {"NOTES", "VARCHAR"},
                                                      {"SEE_ALSO", "ARRAY(VARCHAR)"}});
  return text;
}

const std::string& signatures_template() {
  static const std::string text =
      catalogue_template("UNIQID", "SOURCE_FUNCTIONS",
                         {"UNIQID", "NAME", "CATEGORY", "DISPLAY_ORDER", "LABEL", "DESCRIPTION",
                          "SIGNATURE", "PARAMETER_NAMES", "PARAMETER_TYPES", "RETURN_TYPE",
                          "RETURN_DESCRIPTION", "GENERICS", "NOTES", "OPERATOR"},
                         "WHERE UNIQID=%UNIQID",
                         {{"NAME", "VARCHAR"},
                          {"CATEGORY", "ARRAY(VARCHAR)"},
                          {"DISPLAY_ORDER", "ARRAY(BIGINT)"},
                          {"LABEL", "VARCHAR"},
                          {"DESCRIPTION", "VARCHAR"},
                          {"SIGNATURE", "VARCHAR"},
                          {"PARAMETER_NAMES", "ARRAY(VARCHAR)"},
                          {"PARAMETER_TYPES", "ARRAY(VARCHAR)"},
                          {"RETURN_TYPE", "VARCHAR"},
                          {"RETURN_DESCRIPTION", "VARCHAR"},
                          {"GENERICS", "JSON"},
                          {"NOTES", "VARCHAR"},
                          {"OPERATOR", "VARCHAR"}},
                         true);
  return text;
}

const std::string& docs_template() {
  static const std::string text =
      "WITH\n"
      "NAME := INPUT(VARCHAR),\n"
      "SOURCE_DOCS := EXTERNAL_COLUMNS(\n"
      "name VARCHAR BIND TO NAME,\n"
      "category VARCHAR,\n"
      "display_order BIGINT[],\n"
      "content VARCHAR,\n"
      "tags VARCHAR,\n"
      "related_tags VARCHAR\n"
      "FROM TABLE(data_table)\n"
      "),\n"
      "CATEGORY := IF(NAME LIKE '%syntax_reference%page.md', 'SYNTAX_REFERENCE', "
      "SOURCE_DOCS[category]),\n"
      "DISPLAY_ORDER := SOURCE_DOCS[display_order],\n"
      "TITLE := REGEX_EXTRACT_FIRST(CONTENT, 'title(?:_page)?:\\s*(.+)', 1),\n"
      "CONTENT := SOURCE_DOCS[content],\n"
      "TAGS_UNFILTERED := SPLIT(SOURCE_DOCS[tags], ', '),\n"
      "RELATED_TAGS_UNFILTERED := SPLIT(SOURCE_DOCS[related_tags], ', '),\n"
      "TAGS := if(ARRAY_COUNT(TAGS_UNFILTERED) = 1 and TAGS_UNFILTERED[1] = '', NULL::VARCHAR[], "
      "TAGS_UNFILTERED),\n"
      "RELATED_TAGS := if(ARRAY_COUNT(RELATED_TAGS_UNFILTERED) = 1 and RELATED_TAGS_UNFILTERED[1] "
      "= '', "
      "NULL::VARCHAR[], RELATED_TAGS_UNFILTERED),\n"
      "{% for col, alias in final_columns_computed_not_displayed -%}\n"
      "{{ col }}{% if alias is not none %} AS {{ alias }}{% endif %},\n"
      "{% endfor %}\n"
      "SELECT\n"
      "{% for col, alias in final_columns_displayed -%}\n"
      "{{ col }}{% if alias is not none and alias!=col %} AS {{ alias }}{% endif %},\n"
      "{% endfor %}\n"
      "FOR\n"
      "NAME := BIND_SQL(SELECT name FROM data_table)\n"
      "WHERE ({{ where }}) AND NAME NOT LIKE '%metadata.md'\n" +
      std::string(kOrderLimit);
  return text;
}

// --- the builders ------------------------------------------------------------------------------

struct Listing {
  const std::string& (*source)();
  std::string reference;
  std::vector<std::string> default_columns;
  std::vector<std::string> default_order;  // (column, order) flattened
  std::int64_t default_limit;
  // A column the listing selects for its own sake and drops from the answer.
  std::optional<std::string> hidden_key;
};

Value order_items(const std::vector<std::string>& flat) {
  Value items = Value::list();
  for (std::size_t i = 0; i + 1 < flat.size(); i += 2) {
    items.as_list().append(
        Value::dict({{"column", Value(flat[i])}, {"order", Value(flat[i + 1])}}));
  }
  return items;
}

Value entries_value(const std::vector<ColumnEntry>& entries) {
  Value list = Value::list();
  for (const ColumnEntry& entry : entries) {
    list.as_list().append(
        Value::tuple({Value(entry.column), entry.alias ? Value(*entry.alias) : Value()}));
  }
  return list;
}

ListingQuery build_listing(const Listing& listing, const Value& action,
                           bool whole_listing = false) {
  if (!action.is_dict()) throw pycompat::TypeError("the SHOW action must be a dictionary");
  auto read = [&](std::string_view key) {
    const Value* value = action.as_dict().find(key);
    return value ? *value : Value();
  };
  Value options = read("options");
  if (!options.truthy()) options = Value::dict();
  if (!options.is_dict()) throw pycompat::TypeError("SHOW options must be a dictionary");
  Value where = read("where");
  if (!where.truthy()) where = Value("TRUE");
  Value order_by = read("order_by");
  if (!order_by.truthy()) order_by = order_items(listing.default_order);
  Value limit = read("limit");
  if (!limit.truthy()) limit = whole_listing ? Value() : Value(listing.default_limit);
  const Value offset = read("offset");

  const auto [computed, displayed] =
      compute_columns_to_display(options, listing.default_columns, {});
  Value not_displayed = Value::list();
  for (const ColumnEntry& entry : computed) {
    if (std::find(displayed.begin(), displayed.end(), entry) == displayed.end()) {
      not_displayed.as_list().append(
          Value::tuple({Value(entry.column), entry.alias ? Value(*entry.alias) : Value()}));
    }
  }
  const shared::TemplateCompiled compiled(listing.source());
  const std::string query =
      compiled.render({{"where", where},
                       {"order_by", order_by},
                       {"limit", limit},
                       {"offset", offset},
                       {"final_columns_displayed", entries_value(displayed)},
                       {"final_columns_computed", entries_value(computed)},
                       {"final_columns_computed_not_displayed", not_displayed},
                       {"registry_db", Value(get_registry_db_prefix())}});
  // The listing's text is the system's own, not the request's: the strict-syntax forms it
  // writes (its EXTERNAL_SQL_ calls) are no infringement of the request, and the listing's
  // columns that the answer leaves out are no unused features of the request (the request
  // defines no feature in a listing), so neither is recorded. Its other warnings (a
  // condition's comparison of floats) are the request's and stay.
  const Value details = [&] {
    const shared::SystemTextScope system_text;
    return nested_query_details({.query = query,
                                 .language = LanguageEnum::DUCKDB,
                                 .emitter = shared::SqlEmitter::JINJA,
                                 .reference = listing.reference});
  }();
  const Value* sql = details.is_dict() ? details.as_dict().find("query_sql") : nullptr;
  const Value* outputs = details.is_dict() ? details.as_dict().find("query_outputs") : nullptr;
  if (sql == nullptr || !sql->is_str())
    throw pycompat::TypeError("the listing answer holds no SQL text");
  if (outputs == nullptr || !(outputs->is_list() || outputs->is_tuple())) {
    throw pycompat::TypeError("the listing answer holds no list of outputs");
  }
  Value outputs_list = Value::list();
  for (const Value& entry :
       outputs->is_list() ? outputs->as_list().items() : outputs->as_tuple().items()) {
    const std::optional<std::span<const Value>> pair =
        entry.is_tuple() || entry.is_list() ? std::optional(entry.items()) : std::nullopt;
    if (listing.hidden_key && pair && !pair->empty() && (*pair)[0] == Value(*listing.hidden_key))
      continue;
    outputs_list.as_list().append(entry);
  }
  const bool selects_displayed =
      listing.reference == "show_features" || listing.reference == "show_docs";
  std::vector<std::string> written;
  for (const ColumnEntry& entry : selects_displayed ? displayed : computed) {
    if (!listing.hidden_key || entry.column != *listing.hidden_key || entry.alias)
      written.push_back(entry.alias.value_or(entry.column));
  }
  if (written.size() != outputs_list.as_list().size()) written.clear();
  return {std::string(sql->as_str()), outputs_list, listing.hidden_key, std::move(written)};
}

const Listing kFeatures{
    &features_template,
    "show_features",
    {"NAME", "DATATYPE", "FUNCTION", "INPUTS", "FORMULA", "RESTRICTIONS", "STATUS", "DEPENDENCIES",
     "CREATED_AT", "CREATED_BY", "UPDATED_AT", "UPDATED_BY"},
    {"POSITION", "DESC", "CREATED_AT", "DESC"},
    1000,
    "ID"};
const Listing kDocs{&docs_template,
                    "show_docs",
                    {"NAME", "CATEGORY", "DISPLAY_ORDER", "TITLE", "TAGS", "RELATED_TAGS"},
                    {"DISPLAY_ORDER", "ASC", "NAME", "ASC"},
                    10000};
const Listing kTests{
    &tests_template,
    "show_tests",
    {"NAME", "CATEGORY", "DISPLAY_ORDER", "COMMAND_CALL", "EXPECTED_OMREL", "EXPECTED_OUTPUT",
     "EXPECTED_TYPE", "NOTE", "ONLYIF", "SKIPIF", "RESTRICTIONS"},
    {"DISPLAY_ORDER", "ASC", "NAME", "ASC"},
    10000};
const Listing kFunctions{
    &functions_template,
    "show_functions",
    {"NAME", "CATEGORY", "DISPLAY_ORDER", "DESCRIPTION", "ALIASES", "OPERATOR", "PARAMETERS",
     "ALLOWLIST", "DENYLIST", "RESTRICTIONS", "NOTES", "SEE_ALSO"},
    {"DISPLAY_ORDER", "ASC", "NAME", "ASC"},
    10000};
const Listing kSignatures{&signatures_template,
                          "show_signatures",
                          {"NAME", "CATEGORY", "DISPLAY_ORDER", "LABEL", "DESCRIPTION", "SIGNATURE",
                           "PARAMETER_NAMES", "PARAMETER_TYPES", "RETURN_TYPE", "GENERICS"},
                          {"DISPLAY_ORDER", "ASC", "NAME", "ASC"},
                          10000,
                          "UNIQID"};

// The entries of a column option: (text, alias or none) pairs.
std::vector<ColumnEntry> entries_of(const Value& list) {
  std::vector<ColumnEntry> out;
  if (!list.is_list() && !list.is_tuple())
    throw pycompat::TypeError("a column option must be a list");
  for (const Value& item : list.is_list() ? list.as_list().items() : list.as_tuple().items()) {
    const std::optional<std::span<const Value>> pair =
        item.is_list() || item.is_tuple() ? std::optional(item.items()) : std::nullopt;
    if (!pair || pair->empty()) {
      out.push_back({item.is_str() ? std::string(item.as_str()) : item.str(), std::nullopt});
      continue;
    }
    const Value& column = (*pair)[0];
    const Value alias = pair->size() > 1 ? (*pair)[1] : Value();
    out.push_back({column.is_str() ? std::string(column.as_str()) : column.str(),
                   alias.is_none()
                       ? std::nullopt
                       : std::optional<std::string>(alias.is_str() ? std::string(alias.as_str())
                                                                   : alias.str())});
  }
  return out;
}

}  // namespace

std::pair<std::vector<ColumnEntry>, std::vector<ColumnEntry>> compute_columns_to_display(
    const Value& options, const std::vector<std::string>& base_columns_names,
    const std::vector<std::string>& dependency_columns_names) {
  std::vector<ColumnEntry> base;
  for (const std::string& name : base_columns_names) base.push_back({name, std::nullopt});
  std::vector<ColumnEntry> dependencies;
  for (const std::string& name : dependency_columns_names)
    dependencies.push_back({name, std::nullopt});
  const pycompat::Dict* dict = options.is_dict() ? &options.as_dict() : nullptr;
  if (dict != nullptr) {
    if (const Value* columns = dict->find("COLUMNS")) base = entries_of(*columns);
  }
  std::vector<ColumnEntry> include;
  std::vector<std::string> excluded;
  if (dict != nullptr) {
    if (const Value* value = dict->find("INCLUDE")) include = entries_of(*value);
    if (const Value* value = dict->find("EXCLUDE")) {
      for (const ColumnEntry& entry : entries_of(*value)) excluded.push_back(entry.column);
    }
  }
  auto is_excluded = [&](const std::string& text) {
    return std::find(excluded.begin(), excluded.end(), text) != excluded.end();
  };
  auto is_dependency = [&](const std::string& text) {
    return std::find(dependency_columns_names.begin(), dependency_columns_names.end(), text) !=
           dependency_columns_names.end();
  };
  std::vector<ColumnEntry> computed;
  for (const std::vector<ColumnEntry>* group : {&base, &include, &dependencies}) {
    for (const ColumnEntry& entry : *group) {
      if (is_excluded(entry.column) && !is_dependency(entry.column)) continue;
      if (std::find(computed.begin(), computed.end(), entry) == computed.end())
        computed.push_back(entry);
    }
  }
  std::vector<ColumnEntry> displayed;
  for (const std::vector<ColumnEntry>* group : {&base, &include}) {
    for (const ColumnEntry& entry : *group) {
      if (!is_excluded(entry.column)) displayed.push_back(entry);
    }
  }
  return {computed, displayed};
}

ListingQuery generate_sql_for_show_features(const Value& action, bool whole_listing) {
  return build_listing(kFeatures, action, whole_listing);
}
ListingQuery generate_sql_for_show_docs(const Value& action) {
  return build_listing(kDocs, action);
}
ListingQuery generate_sql_for_show_tests(const Value& action) {
  return build_listing(kTests, action);
}
ListingQuery generate_sql_for_show_functions(const Value& action) {
  return build_listing(kFunctions, action);
}
ListingQuery generate_sql_for_show_signatures(const Value& action) {
  return build_listing(kSignatures, action);
}

// --- filters -------------------------------------------------------------------------------------

std::string generate_sql_filter_for_namespaces(const std::vector<std::string>& namespaces,
                                               int level) {
  static const shared::TemplateCompiled filter(
      "\n"
      "        {% for namespace in namespaces %}\n"
      "            ((NAME LIKE '{{ namespace }}.%' ESCAPE '\\' AND NAME NOT LIKE '{{ namespace "
      "}}.%{% for i in range(level) %}.%{% endfor %}' ESCAPE '\\' ){{ ' OR ' if not loop.last "
      "}})\n"
      "        {% endfor %}\n"
      "    ");
  // The namespace is matched as written: its "_", "%" and backslash are escaped, so that
  // SHOW FEATURES IN LU.A_B does not list the features of LU.AXB, and a single quote of a
  // quoted namespace is written twice, so that it stays inside the pattern's literal.
  Value list = Value::list();
  for (const std::string& ns : namespaces) {
    std::string literal;
    for (char c : ns) {
      if (c == '_' || c == '%' || c == '\\') literal += '\\';
      if (c == '\'') literal += '\'';
      literal += c;
    }
    list.as_list().append(Value(literal));
  }
  return filter.render({{"namespaces", list}, {"level", Value(static_cast<std::int64_t>(level))}});
}

std::string _show_recent_features_filter() {
  const std::time_t week_ago = std::chrono::system_clock::to_time_t(
      std::chrono::system_clock::now() - std::chrono::hours(24 * 7));
  std::tm utc{};
  gmtime_r(&week_ago, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return "CREATED_AT > TIMESTAMP '" + std::string(text) + "'";
}

}  // namespace lumora::actions

namespace lumora::actions {

namespace {

bool is_true(const Value& value) { return value.is_bool() && value.as_bool(); }

std::string quoted_form(const Value& entity) {
  return entity.is_none()
             ? "None"
             : "'" + (entity.is_str() ? std::string(entity.as_str()) : entity.str()) + "'";
}

// The conditions joined with AND, each in its own parentheses when there are several, so
// that an OR inside one (a WHERE condition) cannot reach past it.
std::string join_filters(const std::vector<std::string>& filters) {
  if (filters.size() == 1) return filters.front();
  std::string out;
  for (const std::string& filter : filters) out += (out.empty() ? "(" : " AND (") + filter + ")";
  return out;
}

Value column_list(const std::vector<std::string_view>& names) {
  Value list = Value::list();
  for (std::string_view name : names)
    list.as_list().append(Value::tuple({Value(std::string(name)), Value("VARCHAR")}));
  return list;
}

FixedColumns fixed_columns_of(const Value& columns) {
  FixedColumns out;
  for (const Value& pair : columns.as_list()) {
    const std::span<const Value> items =
        pair.is_tuple() ? pair.as_tuple().items() : pair.as_list().items();
    out.emplace_back(std::string(items[0].as_str()), std::string(items[1].as_str()));
  }
  return out;
}

void store_answer(const Value& entities, const Value& rows, const Value& columns,
                  LanguageEnum language) {
  const shared::OutputOptions for_response{.for_client_response = true};
  const shared::OutputOptions overwrite{.for_client_response = true,
                                        .mode = shared::AddOutputMode::OVERWRITE};
  shared::add_output_data("entities", entities, DebugStage::OUTPUT, DebugLevel::INFO, for_response);
  shared::add_output_data(
      "query_sql",
      Value(generate_query_sql_to_return_static_data(rows, fixed_columns_of(columns), language)),
      DebugStage::OUTPUT, DebugLevel::INFO, overwrite);
  shared::add_output_data("query_outputs", columns, DebugStage::OUTPUT, DebugLevel::INFO,
                          for_response);
}

// The answer is written as typed static rows, and no dialect has a type for an untyped
// NULL: a selected column such as NULL or ARRAY[NULL] is refused, whether or not the
// listing has rows, rather than answered with a type the database rejects.
void require_typed_columns(const Value& columns, const std::vector<std::string>& written) {
  const std::span<const Value> all = columns.as_list().items();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Value& pair = all[i];
    const std::span<const Value> items =
        pair.is_tuple() ? pair.as_tuple().items() : pair.as_list().items();
    if (items.size() < 2 || !items[1].is_str()) continue;
    if (!datamodel::holds_unspecified_type(*datamodel::deserialize_type(items[1].as_str())))
      continue;
    // A column written without a name (NULL) is named as written, not by the name the
    // listing's compilation generated for it.
    const bool generated = items[0].is_str() && items[0].as_str().starts_with("UNNAMED_");
    const Value shown = generated && i < written.size() ? Value(written[i]) : items[0];
    throw UserException("SHOW-COLUMN-UNTYPED",
                        "SHOW column " + quoted_form(shown) +
                            " has no type: untyped NULL literals are UNSPECIFIED; give each "
                            "NULL an explicit type (for example NULL::VARCHAR).");
  }
}

// The rows of the JDBC listings, as lists of values in column order.
void answer_jdbc(const std::string& entity, const parser::AntlrAction& action,
                 LanguageEnum language) {
  const shared::IdentityCtx& identity = shared::get_current_identity_required();
  Value columns;
  Value rows;
  const JdbcCatalogue& catalogue = jdbc_catalogue_hook();
  auto require = [](const auto& slot) {
    if (!slot) {
      throw shared::ApplicationException(
          "JDBC-CATALOGUE-NOT-AVAILABLE",
          "The JDBC catalogue listings are not available in this build.");
    }
  };
  auto replace_all = [](std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    return text;
  };
  if (entity == "JDBC CATALOGS") {
    columns = column_list({"TABLE_CAT"});
    rows = Value::list({Value::list({Value("lu")})});
  } else if (entity == "JDBC SCHEMAS") {
    columns = column_list({"TABLE_SCHEM", "TABLE_CATALOG"});
    require(catalogue.schemas);
    rows = catalogue.schemas(language, identity.project_id);
  } else {
    const Value in = action.get("in_");
    if (!in.is_str()) {
      throw UserException("JDBC-SEARCHES-WO-IN",
                          "JDBC entities searches must use the IN criteria.");
    }
    const std::string in_text(in.as_str());
    if (entity == "JDBC TABLES") {
      columns = column_list({"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE"});
      require(catalogue.tables);
      rows = catalogue.tables(language, identity.project_id, replace_all(in_text, "__", "."));
    } else {
      columns = column_list(
          {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME"});
      std::vector<std::string> pieces;
      for (std::size_t start = 0;;) {
        const std::size_t dot = in_text.find('.', start);
        pieces.push_back(replace_all(in_text.substr(start, dot - start), "__", "."));
        if (dot == std::string::npos) break;
        start = dot + 1;
      }
      const std::string table = pieces.back();
      pieces.pop_back();
      std::string schema;
      for (const std::string& piece : pieces) schema += (schema.empty() ? "" : ".") + piece;
      require(catalogue.columns);
      rows = catalogue.columns(language, identity.project_id, schema, table);
    }
  }
  if (rows.is_none()) {
    throw UserException("JDBC-SHOW-RESULT-UNAVAILABLE",
                        "Could not build JDBC SHOW result for " + quoted_form(Value(entity)) +
                            "; verify IN criteria and project access.");
  }
  Value dicts = Value::list();
  for (const Value& row : rows.as_list()) {
    Value dict = Value::dict();
    const std::span<const Value> values =
        row.is_tuple() ? row.as_tuple().items() : row.as_list().items();
    const std::vector<Value>& names = columns.as_list().items();
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
      dict.as_dict().set(names[i].as_tuple().items()[0], values[i]);
    }
    dicts.as_list().append(std::move(dict));
  }
  store_answer(rows, dicts, columns, language);
}

}  // namespace

namespace {

// Runs a listing's query: its columns and filter are the request's own expressions, so the
// database's refusal of one (a DECIMAL that overflows, a cast that fails) is the user's error,
// told in the database's words.
template <typename Run>
Value run_listing(const Run& run) {
  try {
    return run();
  } catch (const shared::ApplicationException& error) {
    if (error.code() != "DUCKDB-QUERY-FAILED") throw;
    const std::string cause = shared::database_refusal_text(error);
    throw UserException("SHOW-QUERY-FAILED",
                        "Running the listing's columns and filter failed: " + cause + ".");
  }
}

// The namespaces the request's USE statements declare, with their aliases, as the
// resolution of a selection reads them (upper-cased); with `locations`, where each is first
// written (namespace name to location list).
translator::NamespaceMappings used_namespaces(const Value& used_global_properties,
                                              Value* locations = nullptr) {
  if (!used_global_properties.is_dict()) return {};
  return translator::used_namespace_mappings(used_global_properties.as_dict(), locations);
}

// The names a SHOW FEATURES lists, as a selection under the request's USE reads them.
Value names_under_use(const Value& names, const Value& used_global_properties) {
  if (!names.is_list() || used_namespaces(used_global_properties).empty()) return names;
  std::vector<std::string> texts;
  for (const Value& name : names.as_list())
    texts.push_back(name.is_str() ? std::string(name.as_str()) : name.str());
  Value out = Value::list();
  for (std::string& name : feature_names_under_use(std::move(texts), used_global_properties))
    out.as_list().append(Value(std::move(name)));
  return out;
}

// The namespace a SHOW ... IN or FROM names, an alias of the request's USE (_n) standing for
// its namespace: listed under the alias itself, which no feature name begins with, the
// namespace's features were answered as none.
std::string namespace_under_use(const std::string& ns, const Value& used_global_properties) {
  if (!ns.starts_with('_')) return ns;
  const translator::NamespaceMappings used = used_namespaces(used_global_properties);
  const translator::NamespaceContext context{used, std::nullopt, {}};
  const std::map<std::string, std::string> aliases = context.get_alias_mapping();
  if (const auto found = aliases.find(shared::text::upper(ns)); found != aliases.end())
    return found->second;
  throw UserException("ALIAS-NOT-FOUND", "Namespace alias " + Value(ns).repr() +
                                             " is not declared in USE for this statement; "
                                             "declare it before listing its features.");
}

// The namespaces the request's USE statements declare, refused as a selection refuses them
// (two without an alias, a name outside LU.) at the place each is written; none when the
// request declares none.
std::optional<translator::NamespaceContext> checked_used_namespaces(
    const Value& used_global_properties) {
  Value locations;
  translator::NamespaceMappings used = used_namespaces(used_global_properties, &locations);
  if (used.empty()) return std::nullopt;
  translator::NamespaceContext context{
      std::move(used), std::nullopt, {}, Value(), std::move(locations)};
  context.validate_single_unnamed();
  context.validate_namespace_names();
  return context;
}

}  // namespace

std::vector<std::string> feature_names_under_use(std::vector<std::string> names,
                                                 const Value& used_global_properties) {
  const std::optional<translator::NamespaceContext> context =
      checked_used_namespaces(used_global_properties);
  if (!context) return names;
  const std::map<std::string, std::string> aliases = context->get_alias_mapping();
  const std::optional<std::string> unnamed = context->get_unnamed_namespace();
  for (std::string& name : names) {
    if (translator::NamespaceResolver::_is_already_qualified(name)) continue;
    if (translator::NamespaceResolver::_is_aliased_reference(name)) {
      name = translator::NamespaceResolver::_resolve_alias(name, aliases);
    } else if (unnamed && !unnamed->empty()) {
      name = *unnamed + "." + name;
    }
  }
  return names;
}

void validate_used_namespaces(const Value& used_global_properties) {
  checked_used_namespaces(used_global_properties);
}

std::string use_statement_of(const Value& used_global_properties) {
  // Refused here, where the request's own places are known: the listing that reads the
  // statement would refuse them in its own text.
  const std::optional<translator::NamespaceContext> context =
      checked_used_namespaces(used_global_properties);
  if (!context) return {};
  const translator::NamespaceMappings& used = context->ns_use;
  std::string statement = "USE ";
  for (std::size_t i = 0; i < used.size(); ++i) {
    if (i > 0) statement += ", ";
    statement += used[i].first;
    if (used[i].second) statement += " AS " + *used[i].second;
  }
  return statement + ";\n";
}

void show_entities(const parser::AntlrActions& actions, bool /*is_explain_only*/,
                   LanguageEnum language, const Value& used_global_properties, bool whole_listing) {
  // One IN list of the names: a chain of equalities joined by OR nests one level per name
  // in the listing's parse, so that a long list (DROP FEATURES of some thousand names)
  // passed the parser's depth limit.
  static const shared::TemplateCompiled names_filter(
      "(NAME IN ({% for name in names %}'{{name}}'{{', ' if not loop.last}}{% endfor %}))");
  for (const parser::AntlrAction& statement :
       actions.where_type(shared::OmrelActionType::SHOW_ENTITIES)) {
    parser::AntlrAction action = statement;  // shares the statement's dictionary
    const Value entity_value = action.get("entity");
    const std::string entity =
        entity_value.is_str() ? std::string(entity_value.as_str()) : std::string();
    std::vector<std::string> filters;
    if (const Value where = action.get("where"); !where.is_none()) {
      filters.push_back(where.is_str() ? std::string(where.as_str()) : where.str());
    }
    if (const Value pattern = action.get("pattern"); !pattern.is_none()) {
      const std::string text = pattern.is_str() ? std::string(pattern.as_str()) : pattern.str();
      // The listing matches with LIKE, whose escape is a backslash: a pattern that ends with
      // one escapes nothing, which the listing's query would fail on when it runs.
      const std::size_t last = text.find_last_not_of('\\');
      if ((text.size() - (last == std::string::npos ? 0 : last + 1)) % 2 == 1) {
        throw shared::UserException(
            "LIKE-PATTERN-ENDS-WITH-ESCAPE",
            "The pattern " + Value::str(text).repr() + " of SHOW " + entity +
                " LIKE ends with its escape character '\\\\', which escapes nothing; double it "
                "to match the character itself.");
      }
      filters.push_back("NAME LIKE '" + text + "'");
    }
    if (Value names = action.get("names"); !names.is_none()) {
      if (entity == "FEATURE" || entity == "FEATURES")
        names = names_under_use(names, used_global_properties);
      // A name comes as the identifier means it, a quoted one with any single quote inside:
      // the quote is written twice, so that the name is a literal of the listing and never
      // part of its condition ("x' OR NAME <> '" would list, and DROP drop, every feature).
      Value literals = Value::list();
      if (names.is_list()) {
        for (const Value& name : names.as_list()) {
          std::string text = name.is_str() ? std::string(name.as_str()) : name.str();
          std::string literal;
          for (const char c : text) {
            if (c == '\'') literal += '\'';
            literal += c;
          }
          literals.as_list().append(Value(std::move(literal)));
        }
      }
      // A list of names lists at most one row per name: without a LIMIT of its own the
      // listing holds them all, as DROP and ALTER FEATURES act on every name they list
      // (the default limit of 1000 rows left the names past it in the registry while the
      // drop answered success).
      if ((entity == "FEATURE" || entity == "FEATURES") && names.is_list() &&
          !action.get("limit").truthy() &&
          names.as_list().size() > static_cast<std::size_t>(kFeatures.default_limit))
        action.set("limit", Value(static_cast<std::int64_t>(names.as_list().size())));
      filters.push_back(names_filter.render({{"names", names.is_list() ? literals : names}}));
    }

    enum class Kind { FEATURES, FUNCTIONS, SIGNATURES, TESTS, DOCS, JDBC };
    Kind kind;
    if (entity == "FEATURE" || entity == "FEATURES") {
      kind = Kind::FEATURES;
    } else if (entity == "FUNCTION" || entity == "FUNCTIONS") {
      kind = Kind::FUNCTIONS;
    } else if (entity == "SIGNATURE" || entity == "SIGNATURES") {
      kind = Kind::SIGNATURES;
    } else if (entity == "TEST" || entity == "TESTS") {
      kind = Kind::TESTS;
    } else if (entity == "DOC" || entity == "DOCS") {
      kind = Kind::DOCS;
    } else if (entity == "JDBC CATALOGS" || entity == "JDBC SCHEMAS" || entity == "JDBC TABLES" ||
               entity == "JDBC COLUMNS") {
      kind = Kind::JDBC;
    } else {
      throw UserException("UNKNOWN-ENTITY",
                          "Unknown SHOW entity " + quoted_form(entity_value) + ".");
    }
    if (kind == Kind::JDBC) {
      answer_jdbc(entity, action, language);
      continue;
    }

    if (kind == Kind::FEATURES) {
      if (is_true(action.get("option_my"))) {
        throw UserException("SHOW-OPTION-MY-NOT-IMPLEMENTED",
                            "SHOW FEATURES MY is not supported yet.");
      }
      if (is_true(action.get("option_recent"))) filters.push_back(_show_recent_features_filter());
      const Value from = action.get("from_");
      const Value in = action.get("in_");
      if (!from.is_none() && !in.is_none())
        throw UserException("CANNOT-USE-FROM-AND-IN", "Cannot use both FROM and IN");
      if (!from.is_none()) {
        if (!from.is_str()) throw UserException("FROM-NOT-STRING", "FROM must be a string");
        filters.push_back(generate_sql_filter_for_namespaces(
            {namespace_under_use(std::string(from.as_str()), used_global_properties)}, 99));
      }
      if (!in.is_none()) {
        const Value level_value = action.get("in_level");
        std::int64_t level = 1;
        if (level_value.truthy()) {
          level = level_value.is_int()
                      ? level_value.as_int()
                      : std::stoll(level_value.is_str() ? std::string(level_value.as_str())
                                                        : level_value.str());
        }
        if (!in.is_str())
          throw UserException("IN-NAMESPACE-NOT-STRING", "IN namespace must be a string");
        if (level < 1 || level > 99)
          throw UserException("IN-LEVEL-OUT-OF-RANGE", "IN level must be between 1 and 99");
        filters.push_back(generate_sql_filter_for_namespaces(
            {namespace_under_use(std::string(in.as_str()), used_global_properties)},
            static_cast<int>(level)));
      }
      action.set("where", Value(join_filters(filters)));
      if (is_true(action.get("option_all"))) action.set("where", Value("TRUE"));
    } else if (kind != Kind::DOCS) {
      action.set("where", Value(join_filters(filters)));
    }

    ListingQuery listing;
    Value rows;
    if (kind == Kind::FEATURES) {
      // The features are listed from the registry: without a store there is none to list,
      // as there is none for DROP or CREATE to act on.
      if (!shared::get_registry_store()) {
        throw shared::ApplicationException(
            "NO-REGISTRY-STORE",
            "SHOW FEATURES requires an active registry store (set via registry_store_scope).");
      }
      listing = generate_sql_for_show_features(action.data, whole_listing);
      rows = run_listing([&listing] { return query_duckdb(listing.query_sql); });
      if (listing.hidden_column) {
        for (Value& row : rows.as_list().items())
          row.as_dict().erase(Value(*listing.hidden_column));
      }
    } else {
      Value source;
      switch (kind) {
        case Kind::FUNCTIONS:
          source = generate_dict_for_show_functions();
          listing = generate_sql_for_show_functions(action.data);
          break;
        case Kind::SIGNATURES:
          source = generate_dict_for_show_signatures();
          listing = generate_sql_for_show_signatures(action.data);
          break;
        case Kind::TESTS:
          source = generate_dict_for_show_tests();
          listing = generate_sql_for_show_tests(action.data);
          break;
        default:
          source = generate_dict_for_show_docs();
          listing = generate_sql_for_show_docs(action.data);
          break;
      }
      // Without rows there is no table to run the listing over: the answer is empty.
      rows = source.as_list().empty() ? Value::list() : run_listing([&source, &listing] {
        return query_dict_with_duckdb(source, listing.query_sql);
      });
      if (listing.hidden_column) {
        for (Value& row : rows.as_list().items())
          row.as_dict().erase(Value(*listing.hidden_column));
      }
    }
    Value columns = listing.query_outputs;
    require_typed_columns(columns, listing.written_columns);
    if (kind == Kind::DOCS) {
      const Value options = action.get("options");
      const Value* language_option =
          options.is_dict() ? options.as_dict().find("LANGUAGE") : nullptr;
      // Page content conversion waits for the documentation registry, which holds no
      // page yet; the SVELTE form still declares its path column.
      if (language_option && language_option->is_str() && language_option->as_str() == "SVELTE") {
        columns.as_list().append(Value::tuple({Value("SVELTE_PATH"), Value("VARCHAR")}));
      }
    }
    store_answer(rows, rows, columns, language);
    shared::add_output_data("show_entities internal postgres query: ", Value(listing.query_sql),
                            DebugStage::REQUEST_OVERFLOW, DebugLevel::TRACE);
  }
}

JdbcCatalogue& jdbc_catalogue_hook() {
  static JdbcCatalogue hook;
  return hook;
}

}  // namespace lumora::actions
