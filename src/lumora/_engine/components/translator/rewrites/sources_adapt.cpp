// Source adaptation: the phases that read the sources of one source-binding feature into
// the adapted-source record.

#include <algorithm>
#include <cctype>
#include <map>

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/inline_values.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "pycompat/json.hpp"
#include "pycompat/regex.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using datamodel::TypePtr;
using pycompat::Value;
using shared::LanguageEnum;
using shared::UserException;
// Function names and natures are compared as views: a size test, then the bytes.
using namespace std::string_view_literals;

namespace {

// The working record of one adaptation.
struct AdaptationState {
  // Active sources, in the order they were met.
  std::vector<std::string> sources;
  // SQL text that yields the rows of each source, keyed by source name. It can also hold the key
  // "CONSTANTS", which is never put into `sources`, and it keeps the text of a binding that was
  // folded away, so its keys are not the list of active sources.
  TextMap<std::string> preprocessing;
  // Join condition of each external source, with SELF already replaced by the source's alias.
  // Bindings get no entry here.
  TextMap<std::string> on_condition;
  // The same condition while it still says SELF. The entry exists only when the source has a
  // condition; folding reads this form because its patterns look for "SELF.".
  TextMap<std::string> on_condition_before_self;
  // Sort weight used by `finish`, the highest first: 0 when a source is met, raised to 1 for a
  // binding.
  TextMap<int> priority;
  // "EXTERNAL" or "BINDING" for each source that was adapted; a source with an unknown function
  // has no entry.
  TextMap<std::string> nature;
  // For each source, its column names mapped to feature names. The inner key is the name that a
  // pattern in SQL text is matched against, and it is also the column written after the source's
  // alias. A binding maps each feature name to itself.
  TextMap<TextMap<std::string>> column_aliases;
  // The catalogue's features by name. It is null until `set_up` has run, and nearly every step
  // below reads through it.
  std::shared_ptr<const LocalFeatures> internal_local_features;
  // Messages gathered while the sources are walked, so that one error can report them together.
  std::vector<std::string> exceptions;
  // The source names as the feature lists them, repeats included. Folding leaves this list alone,
  // whereas `sources` holds each name once and loses the folded bindings.
  std::vector<std::string> bws_sources;
  // Tables read by the EXTERNAL_SQL_QUERY sources. It has to be full before any binding is
  // adapted, since BIND_SQL_OR chooses its query by it.
  std::set<std::string> external_tables_in_query;
  // Bindings whose keys were taken over by an external source and which are therefore no longer
  // read on their own.
  std::set<std::string> collapsed_bind_sources;
  LanguageEnum language = LanguageEnum::DUCKDB;
  // Cleared when the record depends on more than the source feature's own definition (a
  // name looked up beyond its catalogue, which may reach the registry, or a list given by
  // reference) or leaves a trace (a log line, an adapter of the catalogue's).
  bool self_contained = true;

  // Dereferences the pointer without a test, so it may be called only after `set_up` has stored
  // the catalogue.
  const LocalFeatures& ilf() const { return *internal_local_features; }
  // The elements of a list parameter; one given by reference is read through the features.
  std::vector<ExprPtr> elements_of(const ExprPtr& expr, const LocalFeatures& features) {
    if (expr && expr->is_identifier()) self_contained = false;
    return model::inner_exprs(expr, features);
  }
  std::vector<ExprPtr> param_elements(std::string_view source, std::string_view param) {
    return elements_of(model::get_feature_param(source, param, ilf()), ilf());
  }
  // Keeps the order of first meeting: a name already present is not added again and does not move.
  void add_source(const std::string& s) {
    if (std::find(sources.begin(), sources.end(), s) == sources.end()) sources.push_back(s);
  }
  void remove_source(const std::string& s) {
    sources.erase(std::remove(sources.begin(), sources.end(), s), sources.end());
  }
};

// Join conditions and pattern replacements both take the alias from here, so they name a source in
// the same way. A source `orders` becomes the quoted identifier source_orders.
std::string source_alias(std::string_view source, LanguageEnum language) {
  return quote_identifier("source_" + std::string(source), language);
}

// The expression's value text (Expr::get_value_str): the held text itself for a plain text
// value, read without a copy, else the text made into `made`.
std::string_view value_text(const datamodel::Expr& e, std::string& made) {
  // The view returned points either into the expression or into `made`, so both must outlive it. A
  // second call with the same `made` may overwrite the text behind an earlier view; callers use up
  // the first view before they call again.
  if (!e.is_feature_literal() && !e.get_value_type() && e.get_value().is_str())
    return e.get_value().as_str();
  made = e.get_value_str();
  return made;
}

bool value_text_is(const datamodel::Expr& e, std::string_view text) {
  std::string made;
  return value_text(e, made) == text;
}

// An extract belongs to a source when its "source" parameter has the source's name as its value. A
// missing or null parameter counts as no match.
bool is_extract_of(const datamodel::Feature& f, std::string_view source) {
  if (f.function != "EXTERNAL_SQL_EXTRACT"sv && f.function != "EXTERNAL_VIEW_EXTRACT"sv)
    return false;
  const datamodel::ExprPtr* src = f.params.find("source");
  return src != nullptr && *src && value_text_is(**src, source);
}

// The text with each doubled single quote made single, pairs taken from the left (as
// shared::text::undouble_single_quotes does): the text between pairs is copied at once, and
// a text without a pair is kept as it is.
std::string undoubled_single_quotes(std::string_view text) {
  std::size_t at = text.find("''");
  if (at == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (at != std::string_view::npos) {
    // Copies up to and including the first quote of the pair, then skips the second. For a''b the
    // pair is at 1, so a' is copied, `from` becomes 3 and b follows, giving a'b. Three quotes in a
    // row give two: one from the pair and one left over.
    out.append(text.substr(from, at + 1 - from));
    from = at + 2;
    at = text.find("''", from);
  }
  out.append(text.substr(from));
  return out;
}

// --- set-up and external query sources ----------------------------------------------------------

void set_up(AdaptationState& st, std::string_view bws_feature_name,
            const LocalFeatures& local_features) {
  if (!local_features.contains(bws_feature_name)) st.self_contained = false;
  const ExprPtr catalog = model::get_feature_param(bws_feature_name, "catalog", local_features);
  // The catalogue's features are shared, not copied: adaptation only reads them, and the
  // record that keeps the set lives no longer than the request's features.
  datamodel::OrderedMap<datamodel::FeaturePtr> members;
  const std::vector<ExprPtr> elements = st.elements_of(catalog, local_features);
  members.reserve(elements.size());
  for (const ExprPtr& element : elements) {
    // A member named, not held, is the request's feature of that name.
    if (element->is_identifier()) st.self_contained = false;
    const datamodel::ConstFeaturePtr feature = element->get_value_feature(&local_features);
    // A catalogue element that holds no feature is passed over and does not fail the request.
    if (!feature) continue;
    members.set(std::string_view(feature->name),
                std::const_pointer_cast<datamodel::Feature>(feature));
  }
  st.internal_local_features = std::make_shared<LocalFeatures>(std::move(members));
  const ExprPtr sources = model::get_feature_param(bws_feature_name, "sources", local_features);
  for (const ExprPtr& element : st.elements_of(sources, local_features)) {
    // A source element may hold a feature or just its name as text; both end up as a name, which
    // is later looked up in the catalogue.
    st.bws_sources.push_back(element->get_value_feature_name().value_or(element->get_value_str()));
  }
}

// Runs over all sources before the first one is adapted, because a BIND_SQL_OR may stand in the
// list ahead of the external source whose table decides its choice. Only EXTERNAL_SQL_QUERY counts
// here; the tables of views are not added.
void collect_external_tables(AdaptationState& st) {
  for (const std::string& source : st.bws_sources) {
    if (model::get_feature(source, st.ilf()).function != "EXTERNAL_SQL_QUERY"sv) continue;
    const ExprPtr table = model::get_feature_param(source, "source_table", st.ilf());
    if (table && table->is_not_empty()) st.external_tables_in_query.insert(table->get_value_str());
  }
}

void adapt_external_query(AdaptationState& st, const std::string& source) {
  st.nature.set(source, "EXTERNAL");
  std::string held;
  const ExprPtr query = model::get_feature_param(source, "query", st.ilf());
  // The query is held with its single quotes doubled, so the pairs are made single before the text
  // is used as SQL. `undoubled_single_quotes` returns its own string, which leaves `held` free for
  // the condition below.
  st.preprocessing.set(source, undoubled_single_quotes(value_text(*query, held)));
  const ExprPtr condition = model::get_feature_param(source, "on_condition", st.ilf());
  if (condition && condition->is_not_empty()) {
    const std::string before = undoubled_single_quotes(value_text(*condition, held));
    // Stored before SELF is replaced; after the replacement `classify_condition` could no longer
    // recognise the "SELF." terms.
    st.on_condition_before_self.set(source, before);
    st.on_condition.set(source, sqltext::replace_self_qualifier(
                                    before, source_alias(source, st.language), st.language));
  } else {
    // With no condition the source joins on TRUE. Nothing is stored in `on_condition_before_self`,
    // which makes `fold_direct_key_sets` pass this source over.
    st.on_condition.set(source, "TRUE");
  }
  // The source's aliases are looked up once, when its first extract is met.
  TextMap<std::string>* aliases = nullptr;
  for (const auto& [name, feature] : st.ilf().iter_all()) {
    if (!is_extract_of(*feature, source)) continue;
    const ExprPtr column = model::get_feature_param(name, "column", st.ilf());
    if (aliases == nullptr) aliases = &st.column_aliases[source];
    // The key is the column that the extract reads and the value is the extract's feature name. A
    // source without extracts gets no entry in `column_aliases` at all.
    aliases->set(column->get_value_str(), name);
  }
}

// --- binding sources
// -------------------------------------------------------------------------------

void choose_bind_sql_or_query(AdaptationState& st, const std::string& source) {
  // `queries` and `tables_per_query` run in parallel: entry i of the second lists, separated by
  // commas, the tables that make query i the right one. The first entry that shares a table with
  // the external sources wins, and without any match query 0 is used. With the entries "" and
  // "s.a, s.b" and the external table s.b, entry 0 is skipped as blank and query 1 is chosen.
  const std::vector<ExprPtr> queries = st.param_elements(source, "queries");
  const std::vector<ExprPtr> tables_per_query = st.param_elements(source, "tables_per_query");
  std::size_t selected = 0;
  for (std::size_t idx = 0; idx < tables_per_query.size(); ++idx) {
    const std::string tables = tables_per_query[idx]->get_value_str();
    if (pycompat::strip(tables).empty()) continue;
    std::vector<std::string> query_tables;
    std::size_t start = 0;
    while (true) {
      // Splits at commas and strips each piece, so "s.a, s.b" gives s.a and s.b. The names are
      // then compared with the external tables exactly, letter case and quotes included.
      const std::size_t comma = tables.find(',', start);
      query_tables.emplace_back(pycompat::strip(std::string_view(tables).substr(
          start, comma == std::string::npos ? std::string::npos : comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    const bool matches = std::any_of(query_tables.begin(), query_tables.end(), [&](const auto& t) {
      return st.external_tables_in_query.contains(t);
    });
    if (!matches) continue;
    selected = idx;
    // The choice is logged below, and that trace would be lost if the record were reused as
    // self-contained. The default choice logs nothing and leaves the flag alone.
    st.self_contained = false;
    std::vector<Value> listed(query_tables.begin(), query_tables.end());
    std::vector<Value> external(st.external_tables_in_query.begin(),
                                st.external_tables_in_query.end());
    shared::get_logger().debug("BIND_SQL_OR: Selected query " + std::to_string(idx) +
                               " because tables " + Value::list(std::move(listed)).repr() +
                               " match external tables " + Value::set(std::move(external)).repr());
    break;
  }
  // The two lists may differ in length. If no query stands at the chosen index, the source gets no
  // SQL text.
  if (selected < queries.size()) st.preprocessing.set(source, queries[selected]->get_value_str());
}

// A user error for a BIND_COLUMNS table that is no table reference.
[[noreturn]] void raise_bind_columns_table_not_a_name(std::string_view content) {
  throw UserException("BIND-COLUMNS-TABLE-NOT-A-NAME",
                      "BIND_COLUMNS() of source type 'TABLE' needs a table name (dotted name "
                      "parts, quoted where needed); got " +
                          pycompat::repr_str(content) + ".");
}

void adapt_bind_columns(AdaptationState& st, const std::string& source,
                        const std::vector<std::string>& feature_names) {
  std::vector<std::string> columns;
  for (const ExprPtr& e : st.param_elements(source, "columns")) {
    columns.push_back(e->get_value_str());
  }
  const std::string source_type =
      model::get_feature_param(source, "source_type", st.ilf())->get_value_str();
  const std::string content =
      model::get_feature_param(source, "source_content", st.ilf())->get_value_str();
  std::vector<std::string> select_items;
  // Columns and features are paired by position, and the shorter list ends the pairing. Each item
  // renames a column to its feature's name, which is why `adapt_binding` can map every feature
  // name to itself.
  for (std::size_t i = 0; i < columns.size() && i < feature_names.size(); ++i) {
    select_items.push_back(sqltext::flexible_identifier(columns[i], st.language) + " AS " +
                           quote_identifier(feature_names[i], st.language));
  }
  if (source_type == "TABLE") {
    // The content goes into the FROM clause as a name, not as a quoted value, so only text that
    // can be read as a table name is let through; anything else ends in a user error.
    const std::optional<std::string> table = sqltext::table_name_sql(content, st.language);
    if (!table) raise_bind_columns_table_not_a_name(content);
    st.preprocessing.set(source, rewrites::render_select_query("SELECT", select_items, *table));
    return;
  }
  if (source_type == "SQL") {
    std::string adapted = content;
    // Authored SQL is used as written except for Trino, where it must pass through the adapter
    // held by the source services. If none is set, the adaptation stops with an application error
    // and the text is not passed on unchanged.
    if (st.language == LanguageEnum::TRINO) {
      const AuthoredSqlAdapter& adapter = source_services().adapt_authored_bind_sql_trino;
      if (!adapter) {
        throw shared::ApplicationException(
            "BIND-SQL-TRINO-ADAPTATION-NOT-AVAILABLE",
            "Authored BIND_COLUMNS SQL cannot be adapted to Trino in this build.");
      }
      adapted = adapter(content, columns, feature_names, st.language, st.ilf());
      st.self_contained = false;
    }
    st.preprocessing.set(source, rewrites::render_select_query("SELECT", select_items,
                                                               "(" + adapted + ") AS _source"));
    return;
  }
  // Inline data carries no column types of its own, so the types are taken from the bound
  // features, in the order of `feature_names`.
  if (source_type == "CSV" || source_type == "TSV" || source_type == "JSON") {
    std::vector<TypePtr> column_types;
    for (const std::string& f : feature_names) {
      // A feature outside the catalogue has its type looked up elsewhere, so the result then
      // depends on more than this definition.
      if (!st.ilf().contains(f)) st.self_contained = false;
      column_types.push_back(model::get_feature_type(f, st.ilf()));
    }
    st.preprocessing.set(
        source, inline_source_select_query(content, columns, column_types, feature_names, source,
                                           st.language, source_type, st.ilf()));
    return;
  }
  raise_bind_columns_unsupported_source(source_type);
}

void adapt_binding(AdaptationState& st, const std::string& source, const std::string& function) {
  std::vector<std::string> feature_names;
  for (const ExprPtr& e : st.param_elements(source, "features")) {
    feature_names.push_back(e->get_value_feature_name().value_or(e->get_value_str()));
  }
  if (!feature_names.empty()) {
    // The entry is made only when there are names to put in it, because indexing the map creates
    // one.
    TextMap<std::string>& aliases = st.column_aliases[source];
    for (const std::string& name : feature_names) aliases.set(name, name);
  }
  if (function == "BIND_SQL_OR"sv) {
    choose_bind_sql_or_query(st, source);
  } else if (function == "BIND_COLUMNS"sv) {
    adapt_bind_columns(st, source, feature_names);
  } else {
    // The remaining binders give their SQL directly in "query", and it is taken as it stands:
    // unlike an external query, its doubled quotes are kept.
    st.preprocessing.set(source,
                         model::get_feature_param(source, "query", st.ilf())->get_value_str());
  }
  st.nature.set(source, "BINDING");
  // Replaces the 0 given when the source was met, so that bindings sort ahead of plain external
  // sources.
  st.priority.set(source, 1);
}

// --- constants and error collection
// ---------------------------------------------------------------

void add_constants_and_report(AdaptationState& st) {
  // The optional constants feature holds JSON text with a "query" and a list of "columns". It is
  // registered under the name CONSTANTS only in `preprocessing` and `column_aliases`: patterns can
  // then refer to its columns, while it gets no nature, no priority and no place in `sources`.
  if (st.ilf().contains("SQL_QUERY_CONSTANTS")) {
    const std::string text =
        model::get_feature_param("SQL_QUERY_CONSTANTS", "value", st.ilf())->get_value_str();
    const Value details = pycompat::loads(text);
    st.preprocessing.set("CONSTANTS", std::string(details.as_dict().at(Value("query")).as_str()));
    TextMap<std::string>& constants = st.column_aliases["CONSTANTS"];
    for (const Value& column : details.as_dict().at(Value("columns")).items()) {
      const std::string name = column.str();
      constants.set(name, name);
    }
  }
  if (st.exceptions.empty()) return;
  std::vector<std::string> messages = st.exceptions;
  // Sorted, so the reported order does not depend on the order of the sources.
  std::sort(messages.begin(), messages.end());
  std::vector<Value> causes;
  for (const std::string& m : messages)
    causes.push_back(Value::dict({{Value("message"), Value(m)}}));
  // The count is taken first because `causes` is moved away inside the throw expression, whose
  // arguments may be evaluated in any order.
  const std::size_t n = causes.size();
  throw UserException("SOURCES-EXCEPTIONS",
                      "SQL source preparation failed with " + std::to_string(n) +
                          (n == 1 ? " error" : " errors") + "; see causes for details.",
                      Value(), Value::dict({{Value("causes"), Value::list(std::move(causes))}}));
}

// --- direct key-set filters
// -------------------------------------------------------------------------

struct DirectMarker {
  std::string keyset_name;
  std::string table;
  // Name used in the join condition mapped to the name of the bound feature, both in upper case.
  std::map<std::string, std::string> bind_mapping;
};

// Reads "DIRECT:name|table|A=B,C=D". For "DIRECT:orders|s.t|k=lu.x.k" the name is orders, the
// table is s.t and the mapping is K to LU.X.K. Parts missing at the end leave their fields empty,
// which is not an error.
DirectMarker read_direct_marker(std::string_view marker) {
  DirectMarker m;
  const std::size_t colon = marker.find(':');
  const std::string_view after = colon == std::string_view::npos ? "" : marker.substr(colon + 1);
  const std::size_t bar1 = after.find('|');
  m.keyset_name = std::string(after.substr(0, bar1));
  if (bar1 == std::string_view::npos) return m;
  const std::string_view rest = after.substr(bar1 + 1);
  const std::size_t bar2 = rest.find('|');
  m.table = std::string(rest.substr(0, bar2));
  if (bar2 == std::string_view::npos) return m;
  std::string_view mapping = rest.substr(bar2 + 1);
  while (true) {
    const std::size_t comma = mapping.find(',');
    const std::string_view item = mapping.substr(0, comma);
    const std::size_t eq = item.find('=');
    // An item without "=" is ignored. The split is at the first "=", blanks are kept, and a name
    // given twice keeps its last value.
    if (eq != std::string_view::npos) {
      m.bind_mapping[pycompat::upper(item.substr(0, eq))] = pycompat::upper(item.substr(eq + 1));
    }
    if (comma == std::string_view::npos) break;
    mapping = mapping.substr(comma + 1);
  }
  return m;
}

// Runs of white space become one blank, so that two SQL texts laid out differently can be
// compared. The result is for comparison only and never becomes part of a query.
std::string normalise_blanks(std::string_view text) {
  static const auto blanks = pycompat::re::compile(R"(\s+)");
  return std::string(pycompat::strip(blanks->sub(" ", text)));
}

// Table names are compared without quote characters and without regard to letter case: "S"."T" and
// s.t come out equal. The result is not meant for use in SQL.
std::string normalise_table(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != '"' && c != '`') out += c;
  }
  return pycompat::lower(out);
}

struct ConditionParts {
  // When set, the two lists hold only what was read before the piece that did not fit, so callers
  // test this flag first.
  bool rejected = false;
  // The column as the condition writes it, then the upper-cased name of the feature it must equal.
  std::vector<std::pair<std::string, std::string>> key_pairs;
  // Conditions on constant values, still with their leading "SELF.", which whoever uses them has
  // to remove.
  std::vector<std::string> literal_filters;
};

// Splits the condition at AND and sorts the pieces. With K mapped to LU.X.K, "SELF.id = %K AND
// SELF.region = 'EU'" gives the key pair (id, LU.X.K) and the literal filter SELF.region = 'EU'.
// One piece of any other form rejects the whole condition, since leaving it out would change which
// rows are read.
ConditionParts classify_condition(std::string_view raw, const DirectMarker& marker) {
  static const auto and_split = pycompat::re::compile(R"(\s+AND\s+)", pycompat::re::IGNORECASE);
  static const auto key_pair =
      pycompat::re::compile(R"(SELF\.(\w+)\s*=\s*%([\w.]+)\s*$)", pycompat::re::IGNORECASE);
  static const auto literal = pycompat::re::compile(R"(SELF\.\w+\s*=)", pycompat::re::IGNORECASE);
  ConditionParts out;
  const Value parts = and_split->split(raw);
  for (const Value& piece : parts.items()) {
    const std::string part(pycompat::strip(piece.as_str()));
    // The expression is tied to the end of the piece, so "SELF.id = %K + 1" is no key pair. It
    // holds a "%", so it is no literal filter either, and the condition is rejected.
    if (auto m = key_pair->match(part)) {
      std::string target = pycompat::upper(m->group_text(2));
      if (auto it = marker.bind_mapping.find(target); it != marker.bind_mapping.end()) {
        target = it->second;
      }
      out.key_pairs.emplace_back(std::string(m->group_text(1)), target);
    } else if (literal->match(part) && part.find('%') == std::string::npos) {
      out.literal_filters.push_back(part);
    } else {
      out.rejected = true;
      return out;
    }
  }
  return out;
}

// Removes a BIND_SQL_OR binding whose keys an external source can supply itself, and lets that
// source stand for it. It must run after every source is adapted, because it reads their natures,
// texts, conditions and aliases, and before `finish`, which turns the aliases into pattern
// replacements.
void fold_direct_key_sets(AdaptationState& st) {
  static const auto leading_self = pycompat::re::compile(R"(^SELF\.)", pycompat::re::IGNORECASE);
  std::vector<std::string> external, binding;
  for (const std::string& s : st.bws_sources) {
    const std::string* n = st.nature.find(s);
    if (n && *n == "EXTERNAL"sv) external.push_back(s);
    // Bindings with the scalar flag are left out and are never folded.
    if (n && *n == "BINDING"sv && !bind_scalar_flag(s, st.ilf())) binding.push_back(s);
  }
  for (const std::string& bind : binding) {
    if (model::get_feature(bind, st.ilf()).function != "BIND_SQL_OR"sv) continue;
    const ExprPtr keyset = model::get_feature_param(bind, "keyset_name", st.ilf());
    if (!keyset || keyset->is_empty()) continue;
    const std::string marker_text = keyset->get_value_str();
    if (!pycompat::upper(marker_text).starts_with("DIRECT:")) continue;
    const DirectMarker marker = read_direct_marker(marker_text);
    const std::string* bind_pre = st.preprocessing.find(bind);
    const std::string binding_sql = normalise_blanks(bind_pre ? *bind_pre : "");

    std::string match;
    ConditionParts matched_parts;
    for (const std::string& ext : external) {
      const std::string* ext_pre = st.preprocessing.find(ext);
      const std::string external_sql = normalise_blanks(ext_pre ? *ext_pre : "");
      const ExprPtr table = model::get_feature_param(ext, "source_table", st.ilf());
      // The marker's table is optional; when it is empty this test fails and the comparison of the
      // SQL texts below decides alone.
      const bool table_matches =
          !marker.table.empty() && table && table->is_not_empty() &&
          normalise_table(marker.table) == normalise_table(table->get_value_str());
      // A source qualifies if it reads the marker's table or if its SQL contains the binding's
      // SQL, apart from differences in white space.
      if (!table_matches && external_sql.find(binding_sql) == std::string::npos) continue;
      const std::string* raw_ptr = st.on_condition_before_self.find(ext);
      const std::string raw = raw_ptr ? *raw_ptr : "";
      const std::string trimmed(pycompat::strip(raw));
      // Without a real condition there are no key pairs that could stand for the binding.
      if (trimmed.empty() || pycompat::upper(trimmed) == "TRUE") continue;
      ConditionParts parts = classify_condition(raw, marker);
      if (parts.rejected || parts.key_pairs.empty()) continue;
      std::set<std::string> targets, bound;
      for (const auto& kp : parts.key_pairs) targets.insert(kp.second);
      if (const TextMap<std::string>* aliases = st.column_aliases.find(bind)) {
        for (const auto& entry : *aliases) bound.insert(entry.first);
      }
      // The keys of the condition must be exactly the features bound: a missing one would leave a
      // feature without a column, and an extra one would be a key that the binding does not
      // supply.
      if (targets != bound) continue;
      match = ext;
      matched_parts = std::move(parts);
      break;
    }
    // Having no match is a user error. The binding is not joined in the ordinary way instead.
    if (match.empty()) {
      throw UserException("BIND-KEYSET-DIRECT-SOURCE-INACTIVE",
                          "@BIND_KEYSET(" + marker.keyset_name +
                              ") requires that mapped source to be active with matching BIND TO "
                              "keys; use the source in the query or bind a KEYSET instead.");
    }
    st.collapsed_bind_sources.insert(bind);
    for (const auto& [column, target] : matched_parts.key_pairs) {
      // The external source takes over the binding's features, each under the column that the
      // condition compared with it.
      st.column_aliases[match].set(column, target);
    }
    // Once the alias entry is gone, `finish` can no longer resolve a pattern to the alias of a
    // source that is not read.
    st.column_aliases.erase(bind);
    if (!matched_parts.literal_filters.empty()) {
      std::string predicate;
      for (std::size_t i = 0; i < matched_parts.literal_filters.size(); ++i) {
        if (i > 0) predicate += " AND ";
        // Inside the wrapping query there is no SELF to refer to, so the prefix is dropped:
        // SELF.region = 'EU' becomes region = 'EU'.
        predicate += leading_self->sub("", matched_parts.literal_filters[i], 1);
      }
      const std::string previous = st.preprocessing[match];
      // The constant filters move from the join condition into the source itself, since the
      // condition is set to TRUE below. The line breaks around the earlier text keep a line
      // comment at its end from swallowing the closing bracket.
      st.preprocessing.set(match, "SELECT * FROM (\n" + previous +
                                      "\n) AS _bind_keyset_direct_filtered WHERE " + predicate);
    }
    // The old condition compared the keys with the binding, which is no longer there to compare
    // with.
    st.on_condition.set(match, "TRUE");
    st.remove_source(bind);
  }
}

// --- feature patterns, validation sources and the record ----------------------------------------

// A feature pattern still in a source text once the patterns of the features that sources
// supply were replaced by their columns. Written into the SQL as it stands, it would be read
// as an operator and a name, so the text is refused instead.
struct PatternLeft {
  std::string name;
  // A "%" pattern whose name starts with a letter or "_": read as a feature's name that no
  // bound feature has.
  bool percent_name = false;
};

// The patterns left in a text, in text order: its "%NAME" patterns (a "%" before a digit is
// a modulo, not a pattern, and stays as it is), then, when `braced`, its "${NAME}" ones.
std::vector<PatternLeft> feature_patterns_left(std::string_view text, shared::LanguageEnum language,
                                               bool braced) {
  std::vector<PatternLeft> left;
  if (text.find('%') != std::string_view::npos) {
    for (std::string& name : sqltext::extract_feature_patterns(text, language)) {
      if (name.front() >= '0' && name.front() <= '9') continue;
      // The cast to unsigned char is needed because std::isalpha is undefined for negative values,
      // which a plain char can hold for a byte outside ASCII.
      const auto first = static_cast<unsigned char>(name.front());
      const bool percent_name = std::isalpha(first) || first == '_';
      left.push_back({std::move(name), percent_name});
    }
  }
  if (braced && text.find("${") != std::string_view::npos) {
    for (FeaturePattern& p : extract_feature_patterns_in_sql(text))
      left.push_back({std::move(p.feature_name), false});
  }
  return left;
}

// A "%" pattern read as a feature's name: the user is told to write the full name.
void raise_if_a_percent_name_is_left(const AdaptationState& st, const std::string& source,
                                     const std::vector<PatternLeft>& left) {
  for (const PatternLeft& p : left) {
    if (!p.percent_name) continue;
    throw UserException("EXTERNAL-SQL-FEATURE-PATTERN-UNBOUND",
                        "The SQL text of " + feature_label(source, &st.ilf()) + " reads %" +
                            p.name +
                            ", which names no feature bound to a source of the request; write "
                            "the feature's full name after the percent sign, as in %LU.NS.K.");
  }
}

// Any other pattern left in a join condition: a feature that no source read with it supplies.
void raise_if_a_condition_pattern_is_left(const AdaptationState& st, const std::string& source,
                                          const std::vector<PatternLeft>& left) {
  if (left.empty()) return;
  // Only the first pattern left is named in the error, even if the condition holds more.
  const std::string& name = left.front().name;
  throw UserException("SOURCES-UNRESOLVED-FEATURE-PATTERN",
                      "The join condition of the source " + source + " needs the value of " +
                          feature_label(name, nullptr) +
                          ", which no source read with it supplies; bind " + name +
                          " in FOR (BIND_VALUES, BIND_COLUMNS or BIND_SQL) so that its values "
                          "are read with the source.",
                      model::feature_location(source, st.ilf()));
}

// Builds the record and moves the maps out of `st`, so the state must not be used afterwards. The
// order matters: sources with patterns are noted first, then the patterns are replaced, and only
// then is what remains checked.
AdaptedSources finish(AdaptationState& st, const std::optional<std::string>& source_base) {
  AdaptedSources record;
  // Both kinds of feature pattern start with a character that most source texts never hold
  // ("%", and "$" before "{"): a text without it has no pattern, and is neither scanned
  // nor rewritten.
  const auto may_hold_code_pattern = [](std::string_view text) {
    return text.find('%') != std::string_view::npos;
  };
  const auto may_hold_braced_pattern = [](std::string_view text) {
    return text.find("${") != std::string_view::npos;
  };
  // This has to come before the replacement below, after which the patterns that mark a source as
  // correlated would be gone.
  for (const std::string& s : st.sources) {
    const std::string* n = st.nature.find(s);
    if (n == nullptr || *n != "EXTERNAL"sv) continue;
    const std::string* pre = st.preprocessing.find(s);
    const std::string_view sql = pre ? std::string_view(*pre) : std::string_view();
    if ((may_hold_code_pattern(sql) &&
         !sqltext::extract_feature_patterns(sql, st.language).empty()) ||
        (may_hold_braced_pattern(sql) && !extract_feature_patterns_in_sql(sql).empty())) {
      record.external_sql_bind_correlation.insert(s);
    }
  }
  // The columns of every source under their aliases, the value of the pattern of each name;
  // made only for a text that may hold a pattern.
  std::map<std::string, std::string> replacements;
  // The same pairs as `replacements`, as a list, because the "${NAME}" replacement takes that
  // form.
  std::vector<std::pair<std::string, std::string>> replacement_list;
  bool replacements_made = false;
  const auto make_replacements = [&] {
    if (replacements_made) return;
    replacements_made = true;
    for (const auto& [source, columns] : st.column_aliases) {
      if (columns.empty()) continue;
      // The source's alias is quoted once for all its columns.
      std::string qualifier = source_alias(source, st.language);
      qualifier += '.';
      for (const auto& entry : columns) {
        std::string replacement = qualifier;
        replacement += quote_identifier(entry.first, st.language);
        // If several sources have a column of the same name, the last one met in `column_aliases`
        // is the one patterns resolve to.
        replacements[entry.first] = std::move(replacement);
      }
    }
    replacement_list.assign(replacements.begin(), replacements.end());
  };
  auto resolve = [&](std::string& text) {
    if (may_hold_braced_pattern(text)) {
      make_replacements();
      text = replace_feature_patterns_in_sql(text, replacement_list);
    }
    if (may_hold_code_pattern(text)) {
      make_replacements();
      text = sqltext::replace_feature_patterns(text, replacements, st.language);
    }
  };
  for (auto& entry : st.preprocessing) resolve(entry.second);
  for (auto& entry : st.on_condition) resolve(entry.second);
  // A pattern that names no feature bound to a source would reach the SQL as written, text of
  // the request outside any literal: it is refused with the name it holds. A "%" pattern read
  // as a name is refused in every text first; then any pattern left in a join condition.
  for (const auto& [source, text] : st.preprocessing) {
    // "${NAME}" patterns are not asked for here, since the check that follows looks only at "%"
    // names.
    if (may_hold_code_pattern(text))
      raise_if_a_percent_name_is_left(st, source, feature_patterns_left(text, st.language, false));
  }
  // The join conditions that hold patterns, with those patterns, in the conditions' order.
  std::vector<std::pair<const std::string*, std::vector<PatternLeft>>> left_in_conditions;
  for (const auto& [source, text] : st.on_condition) {
    if (!may_hold_code_pattern(text) && !may_hold_braced_pattern(text)) continue;
    std::vector<PatternLeft> left = feature_patterns_left(text, st.language, true);
    raise_if_a_percent_name_is_left(st, source, left);
    // Kept aside and not raised at once, so that a "%" name in a later condition is reported
    // first. The pointers to the keys stay valid because the map is not changed before they are
    // read.
    if (!left.empty()) left_in_conditions.emplace_back(&source, std::move(left));
  }
  for (const auto& [source, left] : left_in_conditions)
    raise_if_a_condition_pattern_is_left(st, *source, left);

  // Collects, for each external source with a table, the fields of its row that its join condition
  // does not mention, with their types. A source without a table, an extract or a row type is
  // skipped.
  for (const std::string& source : st.bws_sources) {
    const std::string& function = model::get_feature(source, st.ilf()).function;
    if (function != "EXTERNAL_SQL_QUERY"sv && function != "EXTERNAL_VIEW_QUERY"sv) continue;
    const ExprPtr table_param = model::get_feature_param(source, "source_table", st.ilf());
    if (!table_param || table_param->is_empty()) continue;
    const std::string table = table_param->get_value_str();
    const datamodel::Feature* extract = nullptr;
    for (const auto& [name, feature] : st.ilf().iter_all()) {
      if (is_extract_of(*feature, source)) {
        extract = feature.get();
        break;
      }
    }
    if (extract == nullptr) continue;
    const ExprPtr type_param = extract->param("type");
    if (!type_param || type_param->is_empty()) continue;
    const TypePtr row_type = type_param->get_value_type();
    const datamodel::RowType* row = row_type ? datamodel::as_row(*row_type) : nullptr;
    if (row == nullptr) continue;
    // This is the condition after folding and replacement. A folded source has TRUE here, so all
    // its fields are listed.
    const std::string* condition = st.on_condition.find(source);
    // Field names and the condition are compared in one letter case.
    const std::string lowered = pycompat::lower(condition ? *condition : "");
    // A field named apart from its column (`name AS nm`) is checked, and found in the
    // condition, under the column's name.
    std::vector<std::pair<std::string, std::string>> renamed;
    if (const ExprPtr pairs = model::get_feature(source, st.ilf()).param("renamed_columns");
        pairs && pairs->is_not_empty()) {
      for (const ExprPtr& pair : pairs->get_inner_exprs()) {
        const std::vector<ExprPtr>& two = pair->get_inner_exprs();
        // An entry that is not a pair is ignored. The first element is the field's name, lowered
        // for comparison, and the second is the column it stands for.
        if (two.size() == 2)
          renamed.emplace_back(pycompat::lower(two[0]->get_value_str()), two[1]->get_value_str());
      }
    }
    ValidationSource v;
    std::string needle;
    for (const datamodel::RowField& field : row->fields()) {
      const std::string* column = &field.name;
      if (!renamed.empty()) {
        const std::string lowered_field = pycompat::lower(field.name);
        for (const auto& [alias, source_column] : renamed) {
          // The search runs on after a hit, so the last pair for a field counts. With the pair
          // (nm, name), the field NM is looked for as ".name" and listed as name.
          if (alias == lowered_field) column = &source_column;
        }
      }
      needle = '.';
      needle += pycompat::lower(*column);
      // The needle begins with a dot so that it finds a column written after a qualifier: with the
      // condition source_o.order_id = 5, the field order_id is left out and region is listed.
      if (lowered.find(needle) == std::string::npos) {
        v.columns.emplace_back(*column, field.field_type);
      }
    }
    if (v.columns.empty()) continue;
    // A view's table pattern names the view's table itself.
    v.table = table;
    record.validation_sources.push_back(std::move(v));
  }

  std::vector<std::string> ordered = st.sources;
  // The base source has key 9 and goes first, then bindings with 1, then external sources with 0.
  // The sort is stable, so equal keys keep the order in which the sources were met: external A,
  // binding B and base C become C, B, A.
  std::stable_sort(ordered.begin(), ordered.end(), [&](const std::string& a, const std::string& b) {
    auto key = [&](const std::string& s) {
      if (source_base && s == *source_base) return 9;
      const int* p = st.priority.find(s);
      return p ? *p : 0;
    };
    return key(a) > key(b);
  });
  record.sources = std::move(ordered);
  record.preprocessing = std::move(st.preprocessing);
  record.on_condition = std::move(st.on_condition);
  record.column_aliases = std::move(st.column_aliases);
  record.nature = std::move(st.nature);
  record.catalog_local_features = st.internal_local_features;
  record.collapsed_bind_sources = std::move(st.collapsed_bind_sources);
  record.self_contained = st.self_contained;
  return record;
}

}  // namespace

// Builds a separate query for the keys of a "DIRECT:" binding from the join condition of the
// source it names. Unlike `fold_direct_key_sets`, it works on the request's features without an
// adaptation state, and it answers an unsuitable binding with nullopt, not an error.
std::optional<std::string> direct_key_set_query(const datamodel::Feature& binding,
                                                const LocalFeatures& local_features,
                                                LanguageEnum language) {
  const ExprPtr keyset = binding.param("keyset_name");
  const ExprPtr queries = binding.param("queries");
  if (!keyset || !keyset->is_literal() || !queries) return std::nullopt;
  const std::string marker_text = keyset->get_value_str();
  if (!pycompat::upper(marker_text).starts_with("DIRECT:")) return std::nullopt;
  const std::vector<ExprPtr>& alternatives = queries->get_inner_exprs(&local_features);
  // With several alternatives the choice would depend on the tables of the request, which are not
  // known here, so exactly one literal query is required.
  if (alternatives.size() != 1 || !alternatives.front()->is_literal()) return std::nullopt;
  const DirectMarker marker = read_direct_marker(marker_text);
  // The source is split into the query that holds the join condition and the extract of
  // its row, which names that query.
  const datamodel::Feature* source = local_features.get(marker.keyset_name);
  if (source != nullptr && (source->function == "EXTERNAL_SQL_EXTRACT"sv ||
                            source->function == "EXTERNAL_VIEW_EXTRACT"sv)) {
    const ExprPtr query = source->param("source");
    std::string held;
    // Steps from the extract to the query it names. If that name is not among the features,
    // `source` is null and the function ends with nullopt below.
    source = query ? local_features.get(std::string(value_text(*query, held))) : nullptr;
  }
  const ExprPtr condition = source ? source->param("on_condition") : nullptr;
  if (!condition || !condition->is_literal()) return std::nullopt;
  const ConditionParts parts =
      classify_condition(undoubled_single_quotes(condition->get_value_str()), marker);
  if (parts.rejected || parts.key_pairs.empty()) return std::nullopt;
  std::set<std::string> targets, bound;
  const ExprPtr features = binding.param("features");
  if (!features) return std::nullopt;
  for (const ExprPtr& target : features->get_inner_exprs(&local_features)) {
    bound.insert(target->get_value_feature_name().value_or(std::string()));
  }
  std::string columns;
  for (const auto& [column, target] : parts.key_pairs) {
    // A feature compared with two columns is selected once, from the first of them; a second item
    // would give the query two columns of the same name.
    if (!targets.insert(target).second) continue;
    if (!columns.empty()) columns += ", ";
    // The column as the join condition writes it (a word), as the folded source reads it.
    columns += column + " AS " + quote_identifier(target, language);
  }
  if (targets != bound) return std::nullopt;
  // With the pair (id, LU.X.K) and the filter SELF.region = 'EU' this gives: SELECT id AS the
  // quoted LU.X.K, FROM the bracketed query AS _bind_keyset_direct, WHERE region = 'EU'.
  std::string out = "SELECT " + columns + " FROM (\n" + alternatives.front()->get_value_str() +
                    "\n) AS _bind_keyset_direct";
  static const auto leading_self = pycompat::re::compile(R"(^SELF\.)", pycompat::re::IGNORECASE);
  for (std::size_t i = 0; i < parts.literal_filters.size(); ++i) {
    out += i == 0 ? " WHERE " : " AND ";
    out += leading_self->sub("", parts.literal_filters[i], 1);
  }
  return out;
}

// Runs the phases in the order they depend on each other: catalogue and source names, external
// tables, each source, constants and errors, folding, then the record.
AdaptedSources create_source_query_adapt(std::string_view bws_feature_name,
                                         const std::optional<std::string>& source_base,
                                         const LocalFeatures& local_features,
                                         LanguageEnum language) {
  AdaptationState st;
  st.language = language;
  set_up(st, bws_feature_name, local_features);
  collect_external_tables(st);
  for (const std::string& source : st.bws_sources) {
    // Every later lookup of a source is of one of these names.
    if (!st.ilf().contains(source)) st.self_contained = false;
    const std::string& function = model::get_feature(source, st.ilf()).function;
    st.add_source(source);
    st.priority.set(source, 0);
    if (function == "EXTERNAL_SQL_QUERY"sv || function == "EXTERNAL_VIEW_QUERY"sv) {
      adapt_external_query(st, source);
    } else if (model::is_table_binder_function(function)) {
      adapt_binding(st, source, function);
    } else {
      // The loop goes on so that every unknown function is reported together.
      // `add_constants_and_report` throws before folding, so the later phases never see such a
      // source.
      st.exceptions.push_back("Source " + source + " has an unknown function " + function + ".");
    }
  }
  add_constants_and_report(st);
  fold_direct_key_sets(st);
  return finish(st, source_base);
}

}  // namespace lumora::translator
