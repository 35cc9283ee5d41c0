// The source query entry, generation and the binding-source rules.

#include "lumora/_engine/components/translator/rewrites/sources.hpp"

#include <algorithm>
#include <cstring>
#include <ranges>

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/inline_values.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator {

using datamodel::LocalFeatures;
using pycompat::Value;
using shared::LanguageEnum;
using shared::UserException;
// Natures are compared as views: a size test, then the bytes.
using namespace std::string_view_literals;

namespace {

Value text_list(const std::vector<std::string>& items) {
  std::vector<Value> out;
  out.reserve(items.size());
  for (const std::string& s : items) out.emplace_back(s);
  return Value::list(std::move(out));
}

Value text_set(const std::set<std::string>& items) {
  std::vector<Value> out;
  out.reserve(items.size());
  for (const std::string& s : items) out.emplace_back(s);
  return Value::frozenset(std::move(out));
}

Value text_dict(const TextMap<std::string>& map) {
  Value d = Value::dict();
  for (const auto& [k, v] : map) d.as_dict().set(Value(k), Value(v));
  return d;
}

}  // namespace

pycompat::Value AdaptedSources::to_value() const {
  Value aliases = Value::dict();
  for (const auto& [source, columns] : column_aliases) {
    aliases.as_dict().set(Value(source), text_dict(columns));
  }
  std::vector<Value> validation;
  for (const ValidationSource& v : validation_sources) {
    std::vector<Value> columns;
    for (const auto& [name, type] : v.columns) {
      columns.push_back(Value::tuple(
          {Value(name), Value(type ? type->serialize(LanguageEnum::OMREL) : std::string("None"))}));
    }
    validation.push_back(Value::dict(
        {{Value("table"), Value(v.table)}, {Value("columns"), Value::list(std::move(columns))}}));
  }
  std::vector<Value> catalog;
  if (catalog_local_features) {
    for (const auto& entry : catalog_local_features->iter_all()) catalog.emplace_back(entry.first);
  }
  return Value::dict({
      {Value("sources"), text_list(sources)},
      {Value("preprocessing"), text_dict(preprocessing)},
      {Value("on_condition"), text_dict(on_condition)},
      {Value("column_aliases"), aliases},
      {Value("nature"), text_dict(nature)},
      {Value("validation_sources"), Value::list(std::move(validation))},
      {Value("catalog_local_features"), Value::list(std::move(catalog))},
      {Value("collapsed_bind_sources"), text_set(collapsed_bind_sources)},
      {Value("external_sql_bind_correlation"), text_set(external_sql_bind_correlation)},
      {Value("language"), Value(shared::enum_value(language))},
      {Value("for_cross"), for_cross ? Value(*for_cross) : Value()},
  });
}

std::string source_base_name(const SourceStageParams& params) {
  if (!params.layer || *params.layer <= 0) return "CTE_0";
  if (params.ph && params.cte_prefix) return params.ph(*params.cte_prefix, *params.layer - 1);
  return "CTE_" + std::to_string(*params.layer - 1);
}

namespace {

// Sameness that nothing written from the values can tell apart: the same kind and the same
// content, dictionaries and sets in the same order (Python equality takes 1, 1.0 and True
// for one value and ignores a dictionary's order, which printed forms do not).
bool same_value(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  if (a.is(b)) return true;
  switch (a.kind()) {
    case pycompat::Kind::None:
      return true;
    case pycompat::Kind::Bool:
    case pycompat::Kind::Int:
      return a.as_int() == b.as_int();
    case pycompat::Kind::Float: {
      const double x = a.as_float();
      const double y = b.as_float();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case pycompat::Kind::Str:
      return pycompat::same_text(a.as_str(), b.as_str());
    case pycompat::Kind::Bytes:
      return a.as_bytes() == b.as_bytes();
    case pycompat::Kind::List:
    case pycompat::Kind::Tuple:
      return std::ranges::equal(a.items(), b.items(), same_value);
    case pycompat::Kind::Dict:
      return std::ranges::equal(a.as_dict().entries(), b.as_dict().entries(),
                                [](const pycompat::DictEntry& x, const pycompat::DictEntry& y) {
                                  return same_value(x.key, y.key) && same_value(x.value, y.value);
                                });
    case pycompat::Kind::Set:
    case pycompat::Kind::FrozenSet:
      return std::ranges::equal(a.as_set().entries(), b.as_set().entries(),
                                [](const pycompat::SetEntry& x, const pycompat::SetEntry& y) {
                                  return same_value(x.key, y.key);
                                });
    case pycompat::Kind::Object:
    case pycompat::Kind::Function:
      return false;
    default:
      // Big integers, decimals and times: equal, and written alike.
      return a == b && a.repr() == b.repr();
  }
}

bool same_definition(const datamodel::Feature& a, const datamodel::Feature& b);

// Types are immutable: equal types give the same text.
bool same_type(const datamodel::TypePtr& a, const datamodel::TypePtr& b) {
  return a == b || (a != nullptr && b != nullptr && *a == *b);
}

// Most values compared are texts or none, which are told apart here.
bool same_plain_value(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  if (a.is_str()) return pycompat::same_text(a.as_str(), b.as_str());
  return a.is_none() || same_value(a, b);
}

// Expressions the same in everything the source query can read of them: kind, own type,
// value, type value, the feature held, the elements of an array or row.
bool same_expr(const datamodel::ExprPtr& a, const datamodel::ExprPtr& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  const datamodel::Expr& x = *a;
  const datamodel::Expr& y = *b;
  if (x.kind() != y.kind() || x.has_type() != y.has_type() ||
      x.is_feature_literal() != y.is_feature_literal() ||
      !same_plain_value(x.get_value(), y.get_value()) ||
      !same_type(x.get_value_type(), y.get_value_type()))
    return false;
  // The own types and held features are read in place: the comparison takes no handle.
  if (x.has_type() && !same_type(x.own_type(), y.own_type())) return false;
  if (x.is_feature_literal()) {
    const datamodel::ConstFeaturePtr& xf = x.held_feature();
    const datamodel::ConstFeaturePtr& yf = y.held_feature();
    if (xf != yf && !same_definition(*xf, *yf)) return false;
  }
  if (!x.is_array() && !x.is_row()) return true;
  return std::ranges::equal(x.get_inner_exprs(), y.get_inner_exprs(), same_expr);
}

// The fields of a feature that the source query reads: its name, function, type and
// parameters (the features held in them included).
bool same_definition(const datamodel::Feature& a, const datamodel::Feature& b) {
  if (!pycompat::same_text(a.name, b.name) || !pycompat::same_text(a.function, b.function) ||
      !same_type(a.feature_type, b.feature_type) || a.params.size() != b.params.size())
    return false;
  for (std::size_t i = 0; i < a.params.size(); ++i) {
    if (!pycompat::same_text(a.params[i].first, b.params[i].first) ||
        !same_expr(a.params[i].second, b.params[i].second))
      return false;
  }
  return true;
}

// The source queries made on this thread, by everything their text and validation sources
// are made from: the source feature's definition (its catalogue of the features it reads
// held in it), the dialect, the name of the base the sources are ordered by, the set's
// FOR CROSS and the process's identifier suffix of row fields. Only a query whose record was
// self-contained is kept (nothing looked up beyond the catalogue, so the registry and the
// request's other features play no part, and no log line written), and only once it was
// made without an error. The definition is kept as a deep copy, which nothing of the
// request can change; the services the query calls are filled once per process. A warm
// request whose sources are defined alike (a query compiled again, the inner query of a
// RELATED) takes the query kept. The memo holds a few entries of bounded size.
class SourceQueryMemo {
 public:
  struct Inputs {
    const datamodel::Feature& definition;
    LanguageEnum language;
    std::string_view source_base;
    bool for_cross;
    bool field_suffix;
  };
  using Answer = std::pair<std::string, std::vector<ValidationSource>>;

  const Answer* find(const Inputs& in) const {
    for (const Entry& e : entries_) {
      if (e.language == in.language && e.for_cross == in.for_cross &&
          e.field_suffix == in.field_suffix && e.source_base == in.source_base &&
          same_definition(e.definition, in.definition))
        return &e.answer;
    }
    return nullptr;
  }

  void keep(const Inputs& in, const Answer& answer) {
    if (answer.first.size() > kMaxTextBytes) return;
    datamodel::Feature definition;
    try {
      definition = in.definition.deep_copy();
    } catch (const UserException&) {
      // A definition that holds itself has no copy to keep; the query made stands.
      return;
    }
    if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin());
    entries_.push_back(Entry{std::move(definition), in.language, std::string(in.source_base),
                             in.for_cross, in.field_suffix, answer});
  }

  static SourceQueryMemo& of_thread() {
    thread_local SourceQueryMemo memo;
    return memo;
  }

 private:
  struct Entry {
    datamodel::Feature definition;
    LanguageEnum language;
    std::string source_base;
    bool for_cross;
    bool field_suffix;
    Answer answer;
  };
  static constexpr std::size_t kMaxEntries = 16;
  // A longer text comes from a definition too large to keep a copy of.
  static constexpr std::size_t kMaxTextBytes = std::size_t{16} << 10;
  std::vector<Entry> entries_;
};

}  // namespace

std::pair<std::string, std::vector<ValidationSource>> create_source_query(
    const SourceStageParams& params, const LocalFeatures& local_features) {
  const std::string source_base = source_base_name(params);
  // The stage's features come in name order, and a constant computed on the source's layer
  // may sort before the source the stage reads.
  const auto source =
      std::find_if(params.identifiers.begin(), params.identifiers.end(),
                   [&](const std::string& name) { return is_stage_source(name, local_features); });
  const std::string& source_name =
      source != params.identifiers.end() ? *source : params.identifiers.at(0);
  // The adapted record is for debugging alone: it is built only when a response can keep it,
  // and then the query is made anew with it.
  const bool debug_record = shared::should_collect(shared::current_context().debug_mode, false) &&
                            shared::debug_records_kept();
  const datamodel::Feature* definition = local_features.get(source_name);
  SourceQueryMemo& memo = SourceQueryMemo::of_thread();
  std::optional<SourceQueryMemo::Inputs> inputs;
  if (definition != nullptr)
    inputs.emplace(SourceQueryMemo::Inputs{*definition, params.language, source_base,
                                           local_features.for_cross(),
                                           shared::debug_identifier_suffix_enabled().load()});
  if (inputs && !debug_record) {
    if (const SourceQueryMemo::Answer* kept = memo.find(*inputs)) return *kept;
  }
  AdaptedSources record =
      create_source_query_adapt(source_name, source_base, local_features, params.language);
  record.language = params.language;
  record.for_cross = local_features.for_cross();
  if (debug_record)
    shared::add_output_data("create_source_query_adapt", record.to_value(),
                            shared::DebugStage::SQL_GENERATION, shared::DebugLevel::DEBUG);
  std::vector<ValidationSource> validation = std::move(record.validation_sources);
  record.validation_sources.clear();
  SourceQueryMemo::Answer answer{create_source_query_generate(record), std::move(validation)};
  if (inputs && record.self_contained) memo.keep(*inputs, answer);
  return answer;
}

bool on_condition_is_true(const TextMap<std::string>& on_condition, std::string_view source) {
  const std::string* condition = on_condition.find(source);
  if (condition == nullptr) return true;
  const std::string_view text = pycompat::strip(*condition);
  // ASCII text is upper-cased byte by byte, so it is "TRUE" only as four letters that are
  // "true" in any case; other text takes the full case mapping.
  if (pycompat::isascii(text)) return pycompat::same_ascii_upper(text, "TRUE");
  return pycompat::upper(text) == "TRUE";
}

std::string pick_from_source(const std::vector<std::string>& sources,
                             const TextMap<std::string>& nature,
                             const TextMap<std::string>& on_condition,
                             const std::set<std::string>& collapsed,
                             const std::set<std::string>& correlation) {
  std::vector<std::string> external, binding;
  for (const std::string& s : sources) {
    if (collapsed.contains(s)) continue;
    const std::string* n = nature.find(s);
    if (n == nullptr) continue;
    if (*n == "EXTERNAL"sv) external.push_back(s);
    if (*n == "BINDING"sv) binding.push_back(s);
  }
  if (!external.empty() && binding.empty()) return external.front();
  if (!external.empty()) {
    for (const std::string& e : external) {
      if (!on_condition_is_true(on_condition, e) || correlation.contains(e)) return binding.front();
    }
    return external.front();
  }
  if (!binding.empty()) return binding.front();
  raise_sources_at_least_one_required();
}

namespace {

// Appends the text of a source under its alias: the source SQL indented by one level inside
// brackets on lines of their own, the alias after the closing bracket. `lead` is the
// indentation of the opening line; the source's lines stand four blanks deeper.
void append_bracketed_source(std::string& out, std::string_view lead, const std::string* sql,
                             std::string_view source, LanguageEnum language) {
  out += "(\n";
  out += lead;
  out += "    ";
  sqltext::append_indented(out, sql != nullptr ? std::string_view(*sql) : std::string_view(), 1,
                           language);
  out += "\n";
  out += lead;
  out += ") ";
  out += quote_identifier("source_" + std::string(source), language);
}

// The binding source that holds the base rows of an inner query, by its marking column, when
// there are other binding sources to keep its rows against (none otherwise).
const std::string* base_rows_source(const AdaptedSources& r,
                                    const std::vector<std::string>& sources_binding) {
  if (sources_binding.size() < 2) return nullptr;
  for (const std::string& s : sources_binding) {
    const TextMap<std::string>* columns = r.column_aliases.find(s);
    if (columns != nullptr && columns->find(kInnerRowFeature) != nullptr) return &s;
  }
  return nullptr;
}

// The text of a join's condition (empty when the source has none).
std::string_view condition_text(const TextMap<std::string>& on_condition, std::string_view source) {
  const std::string* condition = on_condition.find(source);
  return condition != nullptr ? std::string_view(*condition) : std::string_view();
}

}  // namespace

// The SELECT is written line by line as one text in the shape the template road has always
// given it (its blank lines and indentation included, which the template road's query keeps):
// the columns of every source under their aliases, the FROM source, each other binding
// source by CROSS JOIN and each external source by LEFT JOIN on its condition (LATERAL on
// Trino for a correlated one), then the constants, left-joined on the first real external
// condition or crossed. A source of unknown nature gets a comment with its texts on one
// line, so nothing in them can leave the comment.
std::string create_source_query_generate(const AdaptedSources& r) {
  if (r.sources.empty()) raise_sources_at_least_one_required();
  std::vector<std::string> sources_binding;
  for (const std::string& s : r.sources) {
    const std::string* n = r.nature.find(s);
    if (n && *n == "BINDING"sv) sources_binding.push_back(s);
  }
  // The base rows of an inner query are read first and every other binding source, which
  // the inner rows come from, is left-joined to them, so that a base row stays when those
  // have no rows (a cross join would leave no row at all); the marking column is true where
  // all of them gave a row.
  const std::string* base_rows = base_rows_source(r, sources_binding);
  const std::string picked =
      base_rows != nullptr
          ? *base_rows
          : pick_from_source(r.sources, r.nature, r.on_condition, r.collapsed_bind_sources,
                             r.external_sql_bind_correlation);
  // External sources alone, keyed by values (BIND TO 1): the rows are the one row of those
  // values, so the sources are left-joined on their conditions to a row of their own. Read
  // as the FROM source, the first one would lose its condition and give every row it holds.
  const std::string* picked_nature = r.nature.find(picked);
  const bool one_row_base = sources_binding.empty() && picked_nature != nullptr &&
                            *picked_nature == "EXTERNAL"sv &&
                            !on_condition_is_true(r.on_condition, picked);
  const std::string from_source = one_row_base ? std::string() : picked;
  std::set<std::string> inner_rows;
  if (base_rows != nullptr) {
    for (const std::string& s : sources_binding) {
      if (s != *base_rows && !r.collapsed_bind_sources.contains(s)) inner_rows.insert(s);
    }
  }
  const TextMap<std::string>* constants = r.column_aliases.find("CONSTANTS");
  const bool has_constants = constants != nullptr && !constants->empty();
  const std::string* constants_on_external = nullptr;
  for (const std::string& s : r.sources) {
    const std::string* n = r.nature.find(s);
    if (n && *n == "EXTERNAL"sv && !on_condition_is_true(r.on_condition, s)) {
      constants_on_external = &s;
      break;
    }
  }
  if (sources_binding.size() > 1) {
    const LocalFeatures empty;
    const LocalFeatures& catalog = r.catalog_local_features ? *r.catalog_local_features : empty;
    if (!multiple_binding_sources_allowed(sources_binding, catalog, r.for_cross)) {
      raise_more_than_one_binding_source(sources_binding, catalog, r.for_cross);
    }
  }

  const LanguageEnum language = r.language;
  const bool trino = language == LanguageEnum::TRINO;
  std::string out = "\n    SELECT\n    /*  */\n    ";
  bool first_column = true;
  for (const auto& [source, columns] : r.column_aliases) {
    if (columns.empty()) continue;
    const std::string qualifier = quote_identifier("source_" + source, language);
    for (const auto& [column, alias] : columns) {
      if (!first_column) out += ", ";
      first_column = false;
      if (base_rows != nullptr && source == *base_rows && column == kInnerRowFeature) {
        out += "COALESCE(";
        bool first_inner = true;
        for (const std::string& inner : inner_rows) {
          if (!first_inner) out += " AND ";
          first_inner = false;
          out += quote_identifier("source_" + inner, language);
          out += '.';
          out += quote_identifier(std::string(kInnerRowColumn), language);
        }
        if (inner_rows.empty()) out += "TRUE";
        out += ", FALSE) AS ";
        out += quote_identifier(alias, language);
        continue;
      }
      out += qualifier;
      out += '.';
      // A column read under its own name is quoted once for both places.
      const std::string quoted = quote_identifier(column, language);
      out += quoted;
      out += " AS ";
      if (alias == column) {
        out += quoted;
      } else {
        out += quote_identifier(alias, language);
      }
    }
  }
  out += "\n\n    FROM ";
  if (one_row_base) {
    const std::string one_row = "SELECT 1 AS " + quote_identifier("one_row", language);
    append_bracketed_source(out, "    ", &one_row, "ONE_ROW", language);
  } else {
    append_bracketed_source(out, "    ", r.preprocessing.find(from_source), from_source, language);
  }
  out += "\n    ";
  for (const std::string& source : r.sources) {
    out += "\n    ";
    const std::string* nature = r.nature.find(source);
    if (source == from_source || r.collapsed_bind_sources.contains(source)) {
      // Read already, or folded into the external source it filters.
      out += "\n    ";
    } else if (inner_rows.contains(source)) {
      const std::string* sql = r.preprocessing.find(source);
      const std::string marked = "SELECT *, TRUE AS " +
                                 quote_identifier(std::string(kInnerRowColumn), language) +
                                 " FROM (\n" + (sql != nullptr ? *sql : std::string()) + "\n) AS " +
                                 quote_identifier("_lu_inner", language);
      out += "\n        LEFT JOIN ";
      append_bracketed_source(out, "        ", &marked, source, language);
      out += "\n        ON TRUE\n    ";
    } else if (nature != nullptr && *nature == "BINDING"sv) {
      out += "\n        CROSS JOIN ";
      append_bracketed_source(out, "        ", r.preprocessing.find(source), source, language);
      out += "\n    ";
    } else if (nature != nullptr && *nature == "EXTERNAL"sv) {
      out += "\n        LEFT JOIN ";
      if (trino && r.external_sql_bind_correlation.contains(source)) out += "LATERAL ";
      append_bracketed_source(out, "        ", r.preprocessing.find(source), source, language);
      out += "\n        ON ";
      out += condition_text(r.on_condition, source);
      out += "\n    ";
    } else {
      const std::string* sql = r.preprocessing.find(source);
      out += "\n        -- This should not happen: source: ";
      out += sqltext::one_line(source);
      out += ", nature: ";
      out += sqltext::one_line(nature != nullptr ? std::string_view(*nature) : "None");
      out += ", preprocessing: ";
      out += sqltext::one_line(sql != nullptr ? std::string_view(*sql) : std::string_view());
      out += "\n    ";
    }
    out += "\n    ";
  }
  out += "\n    ";
  if (has_constants) {
    out += "\n    ";
    const std::string* sql = r.preprocessing.find("CONSTANTS");
    if (constants_on_external != nullptr && !constants_on_external->empty()) {
      out += "\n        LEFT JOIN ";
      if (trino && r.external_sql_bind_correlation.contains(*constants_on_external))
        out += "LATERAL ";
      append_bracketed_source(out, "        ", sql, "CONSTANTS", language);
      out += "\n        ON ";
      out += condition_text(r.on_condition, *constants_on_external);
      out += "\n    ";
    } else {
      out += "\n        CROSS JOIN ";
      append_bracketed_source(out, "        ", sql, "CONSTANTS", language);
      out += "\n    ";
    }
    out += "\n    ";
  }
  out += "\n    ";
  return out;
}

// --- binding-source rules ---------------------------------------------------------------------

void raise_bind_columns_unsupported_source(std::string_view source_type) {
  throw UserException("BIND-COLUMNS-UNSUPPORTED-SOURCE",
                      "BIND_COLUMNS() does not support source type " +
                          pycompat::repr_str(source_type) +
                          " here; use TABLE, SQL, CSV, TSV, or JSON.");
}

void raise_sources_at_least_one_required() {
  throw UserException("SOURCES-AT-LEAST-ONE-SOURCE-REQUIRED",
                      std::string(kSourcesAtLeastOneMessage));
}

namespace {

// The flag a parameter holds: none when it is left out or empty, else whether its value is
// the boolean true.
std::optional<bool> flag_of(const datamodel::ExprPtr& expr) {
  if (!expr || expr->is_empty()) return std::nullopt;
  const Value& v = expr->get_value();
  return v.is_bool() && v.as_bool();
}

std::optional<bool> boolean_param_flag(std::string_view source, std::string_view param,
                                       const LocalFeatures& local_features) {
  return flag_of(model::get_feature_param(source, param, local_features));
}

}  // namespace

std::optional<bool> binder_flag(const datamodel::Feature& binder, std::string_view param) {
  const datamodel::ExprPtr* expr = binder.params.find(param);
  return expr == nullptr ? std::nullopt : flag_of(*expr);
}

std::optional<bool> bind_nested_flag(std::string_view source, const LocalFeatures& local_features) {
  return boolean_param_flag(source, "nested", local_features);
}

bool bind_scalar_flag(std::string_view source, const LocalFeatures& local_features) {
  const std::string function = model::get_feature_function(source, local_features);
  if (function == "BIND_VALUE") return true;
  if (function != "BIND_VALUES") return false;
  return boolean_param_flag(source, "scalar", local_features).value_or(false);
}

bool binds_rows_of_its_own(std::string_view source, const LocalFeatures& local_features) {
  const datamodel::Feature* feature = local_features.get(source);
  if (feature == nullptr) return false;
  const std::string_view function = feature->function;
  if (function != "BIND_VALUES" && function != "BIND_COLUMNS" && function != "BIND_SQL" &&
      function != "BIND_SQL_OR")
    return false;
  // One whose NESTED flag is unknown is not counted, as it may bind no rows of the query.
  return !binder_flag(*feature, "nested").value_or(true) &&
         !(function == "BIND_VALUES" && binder_flag(*feature, "scalar").value_or(false));
}

std::set<std::string, std::less<>> inputs_bound_through_keys_of(
    const LocalFeatures& local_features) {
  std::set<std::string, std::less<>> out;
  for (const auto& [name, feature] : local_features.iter_all()) {
    if (const datamodel::ExprPtr* inputs = feature->params.find("inputs_through_key"))
      for (std::string& input : datamodel::expr_to_feature_names(*inputs))
        out.insert(std::move(input));
  }
  return out;
}

bool binds_only_through_keys(const datamodel::Feature& binder,
                             const std::set<std::string, std::less<>>& through_key,
                             const std::function<bool(const std::string&)>& read,
                             const LocalFeatures& local_features) {
  const std::vector<std::string> bound = rewrites::binder_bound_names(binder, &local_features);
  return std::any_of(bound.begin(), bound.end(),
                     [&](const std::string& b) { return through_key.contains(b); }) &&
         std::all_of(bound.begin(), bound.end(),
                     [&](const std::string& b) { return through_key.contains(b) || !read(b); });
}

std::string binding_targets_label(std::string_view source, const LocalFeatures& local_features) {
  const datamodel::ExprPtr features = model::get_feature_param(source, "features", local_features);
  std::vector<std::string> names;
  for (const datamodel::ExprPtr& e : model::inner_exprs(features, local_features)) {
    names.push_back(e->is_literal() ? e->get_value_str() : e->get_value_identifier());
  }
  const std::vector<std::string> labels = readable_feature_names(names, &local_features);
  if (labels.size() == 1) return labels.front();
  std::string out = "(";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += ", ";
    out += labels[i];
  }
  return out + ")";
}

// What the request wrote for a binding source: the binding that a nested stage makes of the
// rows around it (SQL_OVERWRITE) is told as such, an unnamed binding by where its text stands
// (its label would show the names the compiler gave its parts), any other by its label.
std::string binding_source_label(std::string_view source, const LocalFeatures& local_features) {
  if (source == model::kOverwriteBinding) return "the rows of the query around it";
  if (is_unnamed_feature_name(source)) {
    const std::vector<datamodel::Location> at =
        datamodel::feature_name_to_location(source, &local_features);
    if (!at.empty()) {
      return "written at line " + std::to_string(at.front().line) + ", column " +
             std::to_string(at.front().column);
    }
  }
  return feature_label(source, &local_features);
}

std::string format_binding_source_detail(std::string_view source,
                                         const LocalFeatures& local_features) {
  const std::string bind_function = model::get_feature_function(source, local_features);
  const std::string targets = binding_targets_label(source, local_features);
  const std::optional<bool> nested = bind_nested_flag(source, local_features);
  const std::string nested_label =
      !nested ? "nested flag unknown" : (*nested ? "NESTED" : "non-nested");
  const std::string source_label = binding_source_label(source, local_features);
  return bind_function + "() binding " + targets + " (" + source_label + ", " + nested_label + ")";
}

std::vector<std::string> non_scalar_binding_sources(const std::vector<std::string>& sources_binding,
                                                    const LocalFeatures& catalog) {
  std::vector<std::string> out;
  for (const std::string& s : sources_binding) {
    if (!bind_scalar_flag(s, catalog)) out.push_back(s);
  }
  return out;
}

bool all_binding_sources_non_nested(const std::vector<std::string>& sources_binding,
                                    const LocalFeatures& catalog) {
  for (const std::string& s : sources_binding) {
    if (bind_nested_flag(s, catalog).value_or(false)) return false;
  }
  return true;
}

bool multiple_binding_sources_allowed(const std::vector<std::string>& sources_binding,
                                      const LocalFeatures& catalog, std::optional<bool> for_cross) {
  if (sources_binding.size() < 2) return true;
  if (non_scalar_binding_sources(sources_binding, catalog).size() < 2) return true;
  const bool non_nested = all_binding_sources_non_nested(sources_binding, catalog);
  return non_nested && for_cross.value_or(false);
}

void raise_more_than_one_binding_source(const std::vector<std::string>& sources_binding,
                                        const LocalFeatures& catalog,
                                        std::optional<bool> for_cross) {
  std::vector<std::string> details;
  for (const std::string& s : sources_binding) {
    details.push_back(format_binding_source_detail(s, catalog));
  }
  std::sort(details.begin(), details.end());
  const std::size_t multi = non_scalar_binding_sources(sources_binding, catalog).size();
  const bool all_non_nested = all_binding_sources_non_nested(sources_binding, catalog);
  std::string message =
      "SQL generation allows multiple binding sources as CROSS JOINs only when every binding is "
      "non-nested and FOR CROSS is declared, or when fewer than two non-scalar binding sources "
      "are present; found " +
      std::to_string(sources_binding.size()) + " binding sources (" + std::to_string(multi) +
      " non-scalar): ";
  for (std::size_t i = 0; i < details.size(); ++i) {
    if (i > 0) message += "; ";
    message += details[i];
  }
  message += ".";
  if (!all_non_nested) message += " At least one binding is NESTED.";
  if (for_cross)
    message += std::string(" FOR CROSS was ") + (*for_cross ? "declared" : "not declared") + ".";
  throw UserException("SOURCES-MORE-THAN-ONE-BINDING-SOURCE", message);
}

SourceServices& source_services() {
  static SourceServices services;
  return services;
}

namespace {

// The SELECT texts of the inline payloads read on this thread, by everything the text is
// made from: the format, the dialect, the payload, the declared columns, their types and
// their aliases. The feature's name, its location and its set only word the refusals, and a
// refusal is a function of the same inputs (it is raised before anything is kept, so a
// payload kept here was read without one). The services that read the payloads are filled
// once per process before any request, and never replaced. A warm request that reads the
// same payloads again (a query compiled again, the inner query of a RELATED reading its
// source once more) takes the text kept. The memo holds a few entries of bounded size.
class InlineQueryMemo {
 public:
  struct Inputs {
    std::string_view format;
    LanguageEnum language;
    std::string_view content;
    const std::vector<std::string>& columns;
    const std::vector<datamodel::TypePtr>& types;
    const std::vector<std::string>& aliases;
  };

  const std::string* find(const Inputs& in) const {
    for (const Entry& e : entries_) {
      if (e.language == in.language && e.format == in.format && e.content == in.content &&
          e.columns == in.columns && e.aliases == in.aliases && same_types(e.types, in.types))
        return &e.query;
    }
    return nullptr;
  }

  void keep(const Inputs& in, const std::string& query) {
    const std::size_t size = in.content.size() + query.size();
    if (size > kMaxEntryBytes) return;
    while (!entries_.empty() && (entries_.size() >= kMaxEntries || bytes_ + size > kMaxBytes)) {
      bytes_ -= entries_.front().bytes;
      entries_.erase(entries_.begin());
    }
    entries_.push_back(Entry{std::string(in.format), in.language, std::string(in.content),
                             in.columns, in.types, in.aliases, query, size});
    bytes_ += size;
  }

  static InlineQueryMemo& of_thread() {
    thread_local InlineQueryMemo memo;
    return memo;
  }

 private:
  struct Entry {
    std::string format;
    LanguageEnum language;
    std::string content;
    std::vector<std::string> columns;
    std::vector<datamodel::TypePtr> types;
    std::vector<std::string> aliases;
    std::string query;
    std::size_t bytes;
  };
  // Types are immutable: equal types give the same text.
  static bool same_types(const std::vector<datamodel::TypePtr>& a,
                         const std::vector<datamodel::TypePtr>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const datamodel::TypePtr& x, const datamodel::TypePtr& y) {
                        return x == y || (x != nullptr && y != nullptr && *x == *y);
                      });
  }
  static constexpr std::size_t kMaxEntries = 16;
  static constexpr std::size_t kMaxEntryBytes = std::size_t{64} << 10;
  static constexpr std::size_t kMaxBytes = std::size_t{256} << 10;
  std::vector<Entry> entries_;
  std::size_t bytes_ = 0;
};

}  // namespace

std::string inline_source_select_query(std::string_view content,
                                       const std::vector<std::string>& columns,
                                       const std::vector<datamodel::TypePtr>& column_types,
                                       const std::vector<std::string>& aliases,
                                       std::string_view feature_name, LanguageEnum language,
                                       std::string_view format_name,
                                       const LocalFeatures& local_features) {
  InlineQueryMemo& memo = InlineQueryMemo::of_thread();
  const InlineQueryMemo::Inputs inputs{format_name, language,     content,
                                       columns,     column_types, aliases};
  if (const std::string* kept = memo.find(inputs)) return *kept;
  const SourceServices& services = source_services();
  const InlineDataParser& parser =
      format_name == "JSON" ? services.parse_json_to_source : services.parse_dsv_to_source;
  if (!parser || !services.apply_aliases_to_select_items) {
    throw shared::ApplicationException(
        "SOURCE-INLINE-DATA-NOT-AVAILABLE",
        "Inline " + std::string(format_name) + " data cannot be read in this build.");
  }
  // The feature's place words the refusals of the payload.
  const Value location = model::feature_location(feature_name, local_features);
  const auto [from_clause, base_items] = parser(content, columns, column_types, feature_name,
                                                location, language, format_name, local_features);
  const std::vector<std::string> items =
      services.apply_aliases_to_select_items(base_items, aliases, column_types, language);
  std::string query = rewrites::render_select_query(
      language == LanguageEnum::BIGQUERY ? "SELECT AS STRUCT" : "SELECT", items, from_clause);
  memo.keep(inputs, query);
  return query;
}

}  // namespace lumora::translator
