#pragma once
// Helpers of the end-to-end suites: one request compiled through the request entry (a fresh
// request context, then its answer or the code of its error), and test names of cases.
#include <cctype>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"
#include "support/compile_outcome.hpp"
#include "support/sql_guard.hpp"

namespace lumora::e2e {

// The response of one compilation, or the code of its error.
struct Outcome {
  pycompat::Value response;
  std::optional<std::string> error;
  std::string message;  // the error's message, when there is an error
};

// With LUMORA_SQL_DUMP=FILE set, every compiled request appends one line to FILE: the
// request, its dialect, emitter and level, then its SQL or its error code (newlines written
// as \n). Sorted, two such files of the same suites tell whether a change moved any output.
inline void dump_outcome(const char* query, shared::LanguageEnum language,
                         shared::SqlEmitter emitter, const char* level, const char* reference,
                         const std::string& result) {
  const char* path = std::getenv("LUMORA_SQL_DUMP");
  if (!path || !*path) return;
  auto flat = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\\') {
        out += "\\\\";
      } else {
        out += c;
      }
    }
    return out;
  };
  std::string line = flat(query) + "\t" + std::to_string(static_cast<int>(language)) + "\t" +
                     std::to_string(static_cast<int>(emitter)) + "\t" + level + "\t" + reference +
                     "\t" + flat(result) + "\n";
  // One write(2) of the whole line to a file opened for appending: suites that run side by
  // side append whole lines, never pieces of each other's.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

inline Outcome compile_request(const char* query, shared::LanguageEnum language,
                               shared::SqlEmitter emitter, const char* level,
                               const char* reference = "default") {
  shared::reset_context_vars();
  shared::set_user_context(shared::IdentityCtx{"e2e", "local", pycompat::Value()});
  orchestrator::QueryArgs args{.query = query,
                               .language = language,
                               .emitter = emitter,
                               .optimize = level,
                               .reference = reference};
  Outcome out;
  try {
    out = {orchestrator::query_lu_helper(args), std::nullopt, {}};
  } catch (const shared::LumoraError& e) {
    out = {pycompat::Value(), e.code(), e.what()};
  }
  if (out.error) {
    dump_outcome(query, language, emitter, level, reference, "ERROR " + *out.error);
  } else {
    const pycompat::Value* sql = testing_support::default_query_sql(out.response);
    dump_outcome(query, language, emitter, level, reference,
                 sql ? std::string(sql->as_str()) : std::string("NO SQL"));
  }
  return out;
}

// A DuckDB request compiled for Trino, BigQuery and DataFusion on both emitters (at the
// default level): each must give SQL without placeholder text, or be refused with a coded
// user error; nothing else may leave the request entry. The error a request expects on
// DuckDB (a missing registry store, say) is the same answer on the others. BigQuery and
// DataFusion texts go to the parser check (`record_dialect_text`); Trino texts that DuckDB
// reads run there and give the rows of DuckDB's own text (`compare_trino_rows`).
struct DialectSweep {
  static constexpr int kParsedBracketDepth = 40;
  static int bracket_depth(std::string_view sql) {
    int depth = 0;
    int deepest = 0;
    for (char c : sql) {
      if (c == '(') deepest = std::max(deepest, ++depth);
      if (c == ')') --depth;
    }
    return deepest;
  }

  int compiled = 0;
  int refused = 0;
  // Trino texts that DuckDB reads and runs, and of those the ones that gave DuckDB's rows.
  int trino_run = 0;
  int trino_same_rows = 0;
  std::vector<std::string> failures;
  // The database the Trino texts run in, holding the tables the requests read (a fresh one
  // of no tables when none is given).
  db::DuckDB* duck = nullptr;

  // Trino's text, where DuckDB reads it, gives the rows of DuckDB's own text of the request
  // on the same road: much Trino SQL of the compiler is SQL that DuckDB reads with the same
  // meaning, so its rows are checked there. A text DuckDB does not read, that fails while it
  // runs, or that holds a construct DuckDB reads otherwise (`duckdb_reads_otherwise`), is not
  // checked.
  static std::string rows_text(const std::vector<std::vector<pycompat::Value>>& rows) {
    std::string out;
    for (const auto& row : rows) {
      out += "(";
      for (const pycompat::Value& v : row) out += v.repr() + ", ";
      out += ") ";
    }
    return out;
  }

  // The order of two rows by the texts of their values.
  static bool rows_before(const std::vector<pycompat::Value>& a,
                          const std::vector<pycompat::Value>& b) {
    return rows_text({a}) < rows_text({b});
  }

  // Trino SQL that DuckDB reads, and runs, with another meaning: such a text is not compared.
  static bool duckdb_reads_otherwise(std::string_view trino_sql) {
    static constexpr std::string_view kOtherMeanings[] = {
        // Trino divides integers as integers, DuckDB as doubles.
        " / ",
        // Trino's DATE_TRUNC of a timestamp is a timestamp, DuckDB's a date.
        "date_trunc(",
        // Trino's CONCAT_WS(separator, array) joins the array's elements; DuckDB writes the
        // array as one text.
        "concat_ws(",
        // Trino takes the remainder of decimals whose widening passes the 38-digit cap exactly,
        // DuckDB in doubles.
        " % ",
        "mod(",
    };
    const std::string lowered = pycompat::lower(trino_sql);
    return std::any_of(
        std::begin(kOtherMeanings), std::end(kOtherMeanings),
        [&](std::string_view construct) { return lowered.find(construct) != std::string::npos; });
  }

  void compare_trino_rows(const std::string& where, const orchestrator::QueryArgs& trino_args,
                          const std::string& trino_sql) {
    if (duckdb_reads_otherwise(trino_sql)) return;
    static db::DuckDB fresh = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
    db::DuckDB& target = duck ? *duck : fresh;
    db::QueryResult trino_rows;
    try {
      trino_rows = target.query(trino_sql);
    } catch (const std::exception&) {
      return;
    }
    orchestrator::QueryArgs args = trino_args;
    args.language = shared::LanguageEnum::DUCKDB;
    const testing_support::SortedCompilation own = testing_support::sort_compilation(args, "e2e");
    if (own.sorted != testing_support::CompileClass::Compiled) return;
    db::QueryResult own_rows;
    try {
      own_rows = target.query(own.sql);
    } catch (const std::exception&) {
      return;
    }
    ++trino_run;
    // The texts are two queries: without an ORDER BY each may give its rows in its own order.
    std::sort(trino_rows.rows.begin(), trino_rows.rows.end(), rows_before);
    std::sort(own_rows.rows.begin(), own_rows.rows.end(), rows_before);
    if (trino_rows.rows == own_rows.rows) {
      ++trino_same_rows;
      return;
    }
    failures.push_back(where + ": Trino's text gives other rows in DuckDB than DuckDB's own: " +
                       rows_text(trino_rows.rows) + " where " + rows_text(own_rows.rows) + "\n" +
                       trino_sql);
  }

  void run(const char* name, const char* query, const char* reference,
           const std::optional<std::string>& expected_error,
           std::optional<shared::SqlEmitter> emitter_only) {
    for (shared::LanguageEnum dialect :
         {shared::LanguageEnum::TRINO, shared::LanguageEnum::BIGQUERY,
          shared::LanguageEnum::DATAFUSION}) {
      for (shared::SqlEmitter emitter : {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
        if (emitter_only && *emitter_only != emitter) continue;
        const std::string where = std::string(name) + " [" +
                                  std::string(shared::enum_value(dialect)) + " " +
                                  std::string(shared::enum_value(emitter)) + "]";
        orchestrator::QueryArgs args{
            .query = query, .language = dialect, .emitter = emitter, .reference = reference};
        const testing_support::SortedCompilation result =
            testing_support::sort_compilation(args, "e2e");
        switch (result.sorted) {
          case testing_support::CompileClass::Compiled:
            if (result.sql.find("[*** TEMPLATE NOT AVAILABLE FOR") != std::string::npos) {
              failures.push_back(where + ": placeholder text in the SQL");
            } else if (pycompat::lower(result.sql).find("__cteph_") != std::string::npos) {
              // A CTE's placeholder token left in the text names no table of the query.
              failures.push_back(where + ": an unresolved CTE placeholder in the SQL");
            } else {
              // The parser of the check takes exponential time on deeply bracketed text (a
              // chain of a hundred casts runs for minutes): such texts are compiled, not
              // parsed.
              if (bracket_depth(result.sql) <= kParsedBracketDepth)
                testing_support::record_dialect_text(dialect, where, result.sql);
              if (dialect == shared::LanguageEnum::TRINO)
                compare_trino_rows(where, args, result.sql);
              ++compiled;
            }
            break;
          case testing_support::CompileClass::Refused:
            ++refused;
            break;
          case testing_support::CompileClass::Failed:
            // The error the request expects on DuckDB is an answer on the others too.
            if (!result.user_error && result.code && expected_error &&
                *result.code == *expected_error) {
              ++refused;
            } else if (result.answered) {
              failures.push_back(where + ": " + result.error);
            } else if (result.user_error) {
              failures.push_back(where + ": a user error without a code: " + result.error);
            } else if (result.code) {
              failures.push_back(where + ": " + *result.code + ": " + result.error);
            } else {
              failures.push_back(where + ": uncoded: " + result.error);
            }
            break;
        }
      }
    }
  }

  std::string report() const {
    std::string out = std::to_string(compiled) + " compiled, " + std::to_string(refused) +
                      " refused, " + std::to_string(failures.size()) + " failed; " +
                      std::to_string(trino_run) + " Trino texts run in DuckDB, " +
                      std::to_string(trino_same_rows) + " with its rows\n";
    for (const std::string& failure : failures) out += "  " + failure + "\n";
    return out;
  }
};

// A case's name as a test name: every character other than a letter or a digit becomes '_'.
inline std::string test_name(const char* case_name) {
  std::string name;
  for (const char* p = case_name; *p; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

}  // namespace lumora::e2e
