// catalogue_examples: runs every DuckDB example of the function catalogue for real.
//
// Each example of a registered function or operator (an example runs on DuckDB unless
// its `onlyif` names other engines or its `skipif` names DuckDB) is compiled as
// `SELECT <call> AS example_result` through the request entry with both emitters, the
// SQL runs in a sandboxed embedded DuckDB, and the value (cast to VARCHAR) and its type
// are compared with the example's expected output. Counts are printed per chapter (catalogue
// module) and per function.
//
// Two reviewed files steer the verdict:
//   enforced_chapters.txt        chapters whose examples must all pass (one name a line);
//   known_example_failures.txt   examples that cannot pass for a reason outside the
//                                function: "ENTRY | reason | call" a line ("ENTRY [SQLGLOT]"
//                                or "ENTRY [JINJA]" lists it on that emitter only).
// An enforced chapter fails the run when an example fails that is not listed, or when a
// listed example passes (the list must stay true). Other chapters only report counts.
//
// Options: --chapter NAME, --function NAME (repeatable filters), --verbose (every
// failure with its reason), --enforced FILE, --known FILE, --survey FILE (compile every
// example for every dialect on both emitters, run nothing; see `survey`).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/json.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"
#include "support/compile_outcome.hpp"
#include "support/sql_guard.hpp"

#ifndef LUMORA_CATALOGUE_DIR
#define LUMORA_CATALOGUE_DIR "tests/catalogue"
#endif

namespace {

namespace dm = lumora::datamodel;
using lumora::shared::LanguageEnum;
using lumora::shared::SqlEmitter;
using pycompat::Value;

struct ExampleCase {
  std::string chapter;
  std::string entry;
  const dm::Example* example;
  // False for the examples of the current time: their value is the one seen when the
  // example was written (the year, say), so only the type is compared.
  bool value_checked = true;
};

struct Options {
  std::set<std::string> chapters;
  std::set<std::string> functions;
  bool verbose = false;
  std::string enforced_file = LUMORA_CATALOGUE_DIR "/enforced_chapters.txt";
  std::string known_file = LUMORA_CATALOGUE_DIR "/known_example_failures.txt";
  // The survey: every example (whatever engines it names) compiled for each dialect on
  // both emitters, nothing run; the outcomes go to this file, one JSON object a line.
  std::string survey_file;
  bool all_engines = false;
};

std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// The meaningful lines of a reviewed file: blank lines and "#" comments dropped.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    const std::string t = trim(line);
    if (!t.empty() && t[0] != '#') lines.push_back(t);
  }
  return lines;
}

// "ENTRY | reason | call" -> (ENTRY, call) -> reason.
std::map<std::pair<std::string, std::string>, std::string> read_known(const std::string& path) {
  std::map<std::pair<std::string, std::string>, std::string> known;
  for (const std::string& line : read_lines(path)) {
    const auto first = line.find(" | ");
    const auto second = first == std::string::npos ? first : line.find(" | ", first + 3);
    if (second == std::string::npos)
      throw std::runtime_error("malformed line in " + path + ": " + line);
    known[{trim(line.substr(0, first)), trim(line.substr(second + 3))}] =
        trim(line.substr(first + 3, second - first - 3));
  }
  return known;
}

bool runs_on_duckdb(const dm::Example& ex) {
  const auto names_duckdb = [](const std::vector<std::string>& engines) {
    return std::any_of(engines.begin(), engines.end(),
                       [](const std::string& e) { return pycompat::lower(e) == "duckdb"; });
  };
  return (ex.onlyif.empty() || names_duckdb(ex.onlyif)) && !names_duckdb(ex.skipif);
}

std::string chapter_of(const std::string& module_path) {
  return module_path.substr(module_path.rfind('.') + 1);
}

// Every DuckDB example, chapter by chapter in loading order. A module's entries are
// found by loading that module alone; the records come from the process catalogue.
std::vector<ExampleCase> collect(const Options& options) {
  auto global = dm::get_function_registry();
  const auto functions = global->functions();
  const auto operators = global->operators();
  std::vector<ExampleCase> cases;
  for (const dm::CatalogueModule& module : dm::announced_catalogue_modules()) {
    if (module.loaders.empty()) continue;
    const std::string chapter = chapter_of(module.path);
    if (!options.chapters.empty() && !options.chapters.contains(chapter)) continue;
    dm::Catalogue alone({module});
    dm::FunctionRegistry& own = alone.registry();
    // An entry's examples: those of its record and those given on its documented
    // signatures, each call once (a signature may repeat a record's example).
    std::set<std::pair<std::string, std::string>> seen;
    const auto add = [&](const std::string& name, const dm::ExampleList& examples,
                         bool value_checked = true) {
      if (!options.functions.empty() && !options.functions.contains(name)) return;
      for (const dm::Example* ex : dm::examples_only(examples)) {
        if (!options.all_engines && !runs_on_duckdb(*ex)) continue;
        if (seen.emplace(name, ex->call).second)
          cases.push_back({chapter, name, ex, value_checked});
      }
    };
    for (const auto& [name, unused] : *own.functions()) {
      const auto* fn = functions->find(name);
      if (fn == nullptr) continue;
      // A function the catalogue offers on other engines only has no DuckDB examples.
      const dm::FunctionConfig& config = **fn;
      if (!options.all_engines &&
          !dm::is_available_for_language(config.allowlist.value_or(dm::DialectTokens{}),
                                         config.denylist.value_or(dm::DialectTokens{}),
                                         lumora::shared::LanguageEnum::DUCKDB)) {
        continue;
      }
      add(name, config.examples, name != "CURRENT_TIMESTAMP");
      if (config.doc) {
        for (const dm::DocSignature& sig : config.doc->signatures) add(name, sig.examples);
      }
    }
    for (const auto& [name, unused] : *own.operators()) {
      if (const auto* op = operators->find(name)) add(name, (*op)->examples);
    }
  }
  return cases;
}

// The expected value as DuckDB writes it cast to VARCHAR; none for NULL. A value "NULL"
// whose language form is the quoted text 'NULL' is that text, not an absent value.
std::optional<std::string> expected_value(const dm::Example& ex) {
  std::string v = ex.out.value;
  const bool quoted_text = ex.orl == "'" + v + "'";
  if ((pycompat::lower(v) == "null" && !quoted_text) || v.empty()) return std::nullopt;
  // The catalogue writes an empty text "(empty)": alone, or as an element of a list.
  if (v == "(empty)") return std::string();
  for (std::size_t at = v.find("(empty)"); at != std::string::npos; at = v.find("(empty)", at)) {
    v.replace(at, 7, "''");
  }
  return v;
}

// A decimal's digits without trailing zeros after the point ("4.50" and "4.5" agree).
std::string trimmed_decimal(std::string text) {
  if (text.find('.') == std::string::npos) return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// The numbers of a list of doubles without trailing zeros after the point ("[30.00, 0.50]"
// and "[30.0, 0.5]" agree); a NaN element reads as null, as the catalogue's JSON writes it.
std::string trimmed_decimal_list(const std::string& text) {
  static const std::regex trailing_zeros("(\\d)\\.(\\d*?)0+\\b");
  static const std::regex bare_point("(\\d)\\.(?=[,\\]])");
  static const std::regex nan_element("\\bnan\\b");
  const std::string trimmed =
      std::regex_replace(std::regex_replace(text, trailing_zeros, "$1.$2"), bare_point, "$1");
  return std::regex_replace(trimmed, nan_element, "null");
}

// DuckDB writes the field names of a row in quotes ("{'a': 1}"); the catalogue writes
// them bare ("{a: 1}"). String values inside rows are written bare by both.
std::string bare_row_field_names(const std::string& text) {
  static const std::regex quoted_field("([{,] ?)'([A-Za-z_][A-Za-z0-9_]*)': ");
  return std::regex_replace(text, quoted_field, "$1$2: ");
}

// The entries of a map text "{k<sep>v, ...}" as "k: v", sorted (a map has no order), or
// none when the text is no such map. Nested lists, rows and maps stay whole.
std::optional<std::vector<std::string>> map_entries(const std::string& text,
                                                    const std::string& sep) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  std::vector<std::string> entries;
  int depth = 0;
  std::size_t start = 1;
  const auto add = [&](std::size_t end) {
    const std::string entry = text.substr(start, end - start);
    const auto at = entry.find(sep);
    if (at == std::string::npos || at == 0) return false;
    entries.push_back(entry.substr(0, at) + ": " + entry.substr(at + sep.size()));
    return true;
  };
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if (c == '[' || c == '{' || c == '(') ++depth;
    if (c == ']' || c == '}' || c == ')') --depth;
    if (depth == 0 && c == ',' && text.compare(i, 2, ", ") == 0) {
      if (!add(i)) return std::nullopt;
      start = i + 2;
    }
  }
  if (text.size() > 2 && !add(text.size() - 1)) return std::nullopt;
  std::sort(entries.begin(), entries.end());
  return entries;
}

bool same_value(const std::optional<std::string>& expected, const Value& actual) {
  if (!expected) return actual.is_none();
  if (actual.is_none()) return false;
  const std::string got(actual.as_str());
  if (got == *expected) return true;
  if (got.find("{'") != std::string::npos && bare_row_field_names(got) == *expected) return true;
  // DuckDB writes a NULL inside a list or a row as "NULL", the catalogue as "null".
  if (got.size() > 1 && (got.front() == '[' || got.front() == '{')) {
    static const std::regex null_element("\\bNULL\\b");
    if (std::regex_replace(bare_row_field_names(got), null_element, "null") == *expected)
      return true;
  }
  // DuckDB writes a map as "{k=v, ...}", the catalogue as "{k: v, ...}"; order aside.
  if (const auto map = map_entries(bare_row_field_names(got), "=")) {
    if (map == map_entries(*expected, ": ")) return true;
  }
  // Time stamps are written in ISO form ("2021-01-02T00:00:00"); DuckDB writes a blank
  // between the date and the time.
  if (expected->size() >= 19 && (*expected)[10] == 'T' && got.size() == expected->size() &&
      got[10] == ' ' && got.substr(0, 10) == expected->substr(0, 10) &&
      got.substr(11) == expected->substr(11)) {
    return true;
  }
  // Booleans are written in either case.
  const std::string e = pycompat::lower(*expected);
  return (e == "true" || e == "false") && pycompat::lower(got) == e;
}

// An example with a precision compares numbers rounded to that many decimals ("5" and
// DuckDB's "5.0" are the same DOUBLE).
bool same_to_precision(const dm::Example& ex, const std::optional<std::string>& expected,
                       const Value& actual) {
  if (!ex.out.precision || !expected || !actual.is_str()) return false;
  const auto number = [](const std::string& text) -> std::optional<double> {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size()) return std::nullopt;
    return v;
  };
  const auto want = number(*expected);
  const auto got = number(std::string(actual.as_str()));
  if (!want || !got) return false;
  const double scale = std::pow(10.0, static_cast<double>(*ex.out.precision));
  return std::llround(*want * scale) == std::llround(*got * scale);
}

// The DuckDB type name (as typeof writes it) of an example's data type, or none when the
// type has no single spelling there (checked by value only). A decimal is matched by its
// prefix, so precision and scale may differ.
std::optional<std::string> duckdb_type(lumora::shared::DataTypeEnum dtype) {
  using T = lumora::shared::DataTypeEnum;
  static const std::vector<std::pair<T, const char*>> kScalars = {
      {T::TINYINT, "TINYINT"},     {T::SMALLINT, "SMALLINT"}, {T::INT, "INTEGER"},
      {T::BIGINT, "BIGINT"},       {T::FLOAT, "FLOAT"},       {T::DOUBLE, "DOUBLE"},
      {T::DECIMAL, "DECIMAL"},     {T::VARCHAR, "VARCHAR"},   {T::BOOLEAN, "BOOLEAN"},
      {T::DATE, "DATE"},           {T::INTERVAL, "INTERVAL"}, {T::JSON, "JSON"},
      {T::TIMESTAMP, "TIMESTAMP"}, {T::BINARY, "BLOB"},       {T::BITSTRING, "BIT"}};
  static const std::vector<std::pair<T, const char*>> kArrays = {
      {T::ARRAYTINYINT, "TINYINT[]"},   {T::ARRAYSMALLINT, "SMALLINT[]"},
      {T::ARRAYINT, "INTEGER[]"},       {T::ARRAYBIGINT, "BIGINT[]"},
      {T::ARRAYFLOAT, "FLOAT[]"},       {T::ARRAYDOUBLE, "DOUBLE[]"},
      {T::ARRAYVARCHAR, "VARCHAR[]"},   {T::ARRAYBOOLEAN, "BOOLEAN[]"},
      {T::ARRAYDATE, "DATE[]"},         {T::ARRAYTIMESTAMP, "TIMESTAMP[]"},
      {T::ARRAYINTERVAL, "INTERVAL[]"}, {T::ARRAYJSON, "JSON[]"}};
  for (const auto* table : {&kScalars, &kArrays}) {
    for (const auto& [t, name] : *table) {
      if (t == dtype) return std::string(name);
    }
  }
  return std::nullopt;
}

bool same_type(const std::optional<std::string>& expected, const std::string& actual) {
  if (!expected) return true;
  if (*expected == "DECIMAL") return actual.rfind("DECIMAL", 0) == 0;
  // The language's integer literals are BIGINT and are written as plain numbers, which
  // DuckDB types INTEGER when they fit: both spell the language's BIGINT.
  if (*expected == "BIGINT") return actual == "BIGINT" || actual == "INTEGER";
  if (*expected == "BIGINT[]") return actual == "BIGINT[]" || actual == "INTEGER[]";
  return actual == *expected;
}

// Intervals and time stamps are written in several styles ("0 days 01:30:00", "3 mons",
// "2024-03-31" for midnight); the engine reads both texts and compares the values (an
// interval's months count as 30 days there, as in the catalogue's day counts).
bool same_temporal(lumora::db::DuckDB& duck, const dm::Example& ex,
                   const std::optional<std::string>& expected, const Value& actual) {
  using T = lumora::shared::DataTypeEnum;
  if (!expected || actual.is_none() || !ex.out.dtype) return false;
  // A DATE written with its midnight ("2024-03-15T00:00:00") is read as a time stamp.
  const char* type = *ex.out.dtype == T::INTERVAL                                ? "INTERVAL"
                     : *ex.out.dtype == T::TIMESTAMP || *ex.out.dtype == T::DATE ? "TIMESTAMP"
                     : *ex.out.dtype == T::ARRAYTIMESTAMP                        ? "TIMESTAMP[]"
                                                                                 : nullptr;
  if (type == nullptr) return false;
  const auto quoted = [](std::string_view text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  };
  try {
    const auto result = duck.query("SELECT TRY_CAST(" + quoted(actual.as_str()) + " AS " + type +
                                   ") = TRY_CAST(" + quoted(*expected) + " AS " + type + ")");
    const Value& same = result.rows.at(0).at(0);
    return same.is_bool() && same.as_bool();
  } catch (const std::exception&) {
    return false;
  }
}

// One example on one emitter: "" when it passes, else the reason.
std::string run_one(const dm::Example& ex, SqlEmitter emitter, bool value_checked) {
  lumora::shared::reset_context_vars();
  lumora::shared::set_user_context(lumora::shared::IdentityCtx{"catalogue", "local", Value()});
  lumora::orchestrator::QueryArgs args{.query = "SELECT " + ex.call + " AS example_result",
                                       .language = LanguageEnum::DUCKDB,
                                       .emitter = emitter,
                                       .reference = "default"};
  std::string sql;
  try {
    const Value response = lumora::orchestrator::query_lu_helper(args);
    const Value* text = lumora::testing_support::default_query_sql(response);
    if (!text) return "no SQL in the response";
    sql = std::string(text->as_str());
    // A missing template is an error of the compilation, never text in its SQL.
    if (sql.find("[*** TEMPLATE NOT AVAILABLE FOR") != std::string::npos)
      return "placeholder in the SQL: " + sql;
  } catch (const lumora::shared::LumoraError& e) {
    return "compile error " + e.code() + ": " + e.what();
  } catch (const std::exception& e) {
    return std::string("compile failure: ") + e.what();
  }
  if (auto refusal =
          lumora::testing_support::compiled_sql_refusal(LanguageEnum::DUCKDB, ex.call, sql))
    return *refusal + " (SQL: " + sql + ")";
  try {
    lumora::db::DuckDB duck = lumora::db::DuckDB::open("", lumora::db::DuckDBOptions::sandboxed());
    const auto result = duck.query("SELECT CAST(COLUMNS(*) AS VARCHAR), typeof(COLUMNS(*)) FROM (" +
                                   sql + ") AS example_rows");
    if (result.rows.size() != 1 || result.rows[0].size() != 2) {
      return "expected one row of one column, got " + std::to_string(result.rows.size()) +
             " rows (SQL: " + sql + ")";
    }
    const Value& got = result.rows[0][0];
    const bool decimal = ex.out.dtype == lumora::shared::DataTypeEnum::DECIMAL;
    std::optional<std::string> expected = expected_value(ex);
    Value compared = got;
    if (decimal && expected && got.is_str()) {
      expected = trimmed_decimal(*expected);
      compared = Value(trimmed_decimal(std::string(got.as_str())));
    }
    if (ex.out.dtype == lumora::shared::DataTypeEnum::ARRAYDOUBLE && expected && got.is_str()) {
      expected = trimmed_decimal_list(*expected);
      compared = Value(trimmed_decimal_list(std::string(got.as_str())));
    }
    if (value_checked && !same_value(expected, compared) && !same_to_precision(ex, expected, got) &&
        !same_temporal(duck, ex, expected, got)) {
      return "value " + (got.is_none() ? std::string("NULL") : got.repr()) + ", expected " +
             ex.out.value + " (SQL: " + sql + ")";
    }
    const std::string type(result.rows[0][1].as_str());
    const auto expected_type = ex.out.dtype ? duckdb_type(*ex.out.dtype) : std::nullopt;
    if (!same_type(expected_type, type)) {
      return "type " + type + ", expected " + *expected_type + " (SQL: " + sql + ")";
    }
  } catch (const std::exception& e) {
    return std::string("DuckDB error: ") + e.what() + " (SQL: " + sql + ")";
  }
  return "";
}

struct Counts {
  int passed = 0;
  int failed = 0;
  int known = 0;
};

// The survey of every example on every dialect and emitter: compiled (SQL came back),
// refused (a coded user error) or failed (anything else). Each outcome is written as one
// JSON line with the SQL or the error, for a parser of the dialect to read afterwards
// (scripts/dialect_survey.py); the counts are printed per dialect and emitter.
int survey(const std::vector<ExampleCase>& cases, const std::string& path) {
  std::ofstream out(path);
  if (!out) throw std::runtime_error("cannot write " + path);
  const LanguageEnum dialects[] = {LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                   LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION};
  struct Tally {
    int compiled = 0;
    int refused = 0;
    int failed = 0;
  };
  std::map<std::string, Tally> tallies;
  std::vector<std::string> order;
  for (LanguageEnum dialect : dialects) {
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      const std::string key = std::string(lumora::shared::enum_value(dialect)) + " " +
                              std::string(lumora::shared::enum_value(emitter));
      order.push_back(key);
      Tally& tally = tallies[key];
      for (const ExampleCase& c : cases) {
        lumora::orchestrator::QueryArgs args{
            .query = "SELECT " + c.example->call + " AS example_result",
            .language = dialect,
            .emitter = emitter,
            .reference = "default"};
        std::vector<std::pair<Value, Value>> line;
        const auto set = [&line](const char* key, Value value) {
          line.emplace_back(Value(key), std::move(value));
        };
        set("chapter", Value(c.chapter));
        set("entry", Value(c.entry));
        set("call", Value(c.example->call));
        set("dialect", Value(std::string(lumora::shared::enum_value(dialect))));
        set("emitter", Value(std::string(lumora::shared::enum_value(emitter))));
        using lumora::testing_support::CompileClass;
        const lumora::testing_support::SortedCompilation result =
            lumora::testing_support::sort_compilation(args, "catalogue");
        if (result.sorted == CompileClass::Compiled) {
          set("sql", Value(result.sql));
        } else {
          if (result.code) set("code", Value(*result.code));
          set("error", Value(result.error));
        }
        const std::string outcome = result.sorted == CompileClass::Compiled  ? "compiled"
                                    : result.sorted == CompileClass::Refused ? "refused"
                                                                             : "failed";
        ++(result.sorted == CompileClass::Compiled  ? tally.compiled
           : result.sorted == CompileClass::Refused ? tally.refused
                                                    : tally.failed);
        set("outcome", Value(outcome));
        out << pycompat::json_dumps(Value::dict(std::move(line)), true) << "\n";
      }
    }
  }
  std::cout << "dialect emitter: compiled refused failed (" << cases.size() << " examples)\n";
  for (const std::string& key : order) {
    const Tally& t = tallies[key];
    std::cout << key << ": " << t.compiled << " " << t.refused << " " << t.failed << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--chapter") {
      options.chapters.insert(value());
    } else if (arg == "--function") {
      options.functions.insert(value());
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--enforced") {
      options.enforced_file = value();
    } else if (arg == "--known") {
      options.known_file = value();
    } else if (arg == "--survey") {
      options.survey_file = value();
      options.all_engines = true;
    } else {
      std::cerr << "usage: catalogue_examples [--chapter NAME] [--function NAME] [--verbose] "
                   "[--enforced FILE] [--known FILE] [--survey FILE]\n";
      return 2;
    }
  }
  try {
    lumora::translator::install_feature_model_hooks();
    const std::vector<std::string> enforced_list = read_lines(options.enforced_file);
    const std::set<std::string> enforced(enforced_list.begin(), enforced_list.end());
    const auto known = read_known(options.known_file);
    const std::vector<ExampleCase> cases = collect(options);
    if (!options.survey_file.empty()) return survey(cases, options.survey_file);

    std::map<std::string, Counts> by_chapter;
    std::vector<std::string> chapter_order;
    std::map<std::pair<std::string, std::string>, Counts> by_function;
    std::vector<std::pair<std::string, std::string>> function_order;
    std::vector<std::string> violations;
    for (const ExampleCase& c : cases) {
      if (!by_chapter.contains(c.chapter)) chapter_order.push_back(c.chapter);
      if (!by_function.contains({c.chapter, c.entry}))
        function_order.emplace_back(c.chapter, c.entry);
      Counts& chapter = by_chapter[c.chapter];
      Counts& function = by_function[{c.chapter, c.entry}];
      for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
        const std::string tag = " [" + std::string(lumora::shared::enum_value(emitter)) + "]";
        // A line naming "ENTRY [EMITTER]" lists the example on that emitter only.
        auto listed = known.find({c.entry + tag, c.example->call});
        if (listed == known.end()) listed = known.find({c.entry, c.example->call});
        const std::string reason = run_one(*c.example, emitter, c.value_checked);
        const std::string where = c.chapter + " " + c.entry + tag + " " + c.example->call;
        if (reason.empty()) {
          ++chapter.passed;
          ++function.passed;
          if (listed != known.end() && enforced.contains(c.chapter)) {
            violations.push_back(where + ": passes but is listed as a known failure");
          }
        } else if (listed != known.end()) {
          ++chapter.known;
          ++function.known;
          if (options.verbose) std::cout << "known  " << where << ": " << listed->second << "\n";
        } else {
          ++chapter.failed;
          ++function.failed;
          // SQL that DuckDB refuses fails the run in every chapter.
          if (enforced.contains(c.chapter) || reason.starts_with("DuckDB refuses"))
            violations.push_back(where + ": " + reason);
          if (options.verbose) std::cout << "FAIL   " << where << ": " << reason << "\n";
        }
      }
    }
    std::cout << "chapter / function: passed failed known (each example runs on both emitters)\n";
    for (const std::string& chapter : chapter_order) {
      const Counts& n = by_chapter[chapter];
      std::cout << chapter << (enforced.contains(chapter) ? " (enforced)" : "") << ": " << n.passed
                << " " << n.failed << " " << n.known << "\n";
      for (const auto& key : function_order) {
        if (key.first != chapter) continue;
        const Counts& f = by_function[key];
        std::cout << "  " << key.second << ": " << f.passed << " " << f.failed << " " << f.known
                  << "\n";
      }
    }
    for (const std::string& chapter : enforced) {
      if (!by_chapter.contains(chapter) && options.chapters.empty() && options.functions.empty()) {
        violations.push_back("enforced chapter " + chapter + " has no DuckDB example");
      }
    }
    for (const std::string& v : violations) std::cerr << "VIOLATION " << v << "\n";
    return violations.empty() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "catalogue_examples: " << e.what() << "\n";
    return 2;
  }
}
