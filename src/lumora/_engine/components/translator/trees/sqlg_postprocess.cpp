/*
 * Takes SQL text to a tree and back to text, with an optional optimiser run in between. The public
 * functions look up the dialect name before their try block, so a language without one raises to
 * the caller, while later standard exceptions end in a warning and the input text. Optimising and
 * pretty-printing strip block comments before parsing; transpiling parses the text as given. The
 * log settings are shared by the whole process and guarded by their own mutex.
 */
#include "lumora/_engine/components/translator/trees/sqlg_postprocess.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "lumora/_engine/components/translator/trees/dialects/datafusion.hpp"
#include "lumora/_engine/components/translator/trees/render.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "pycompat/text.hpp"
#include "sqltree/optimizer/optimizer.hpp"
#include "sqltree/parser.hpp"

namespace lumora::sqlg {

namespace {

// Hold the mutex for each read or write of the two settings, as they are changed together.
struct LogSettings {
  std::mutex mutex;
  bool enabled = false;
  std::string directory = "logs/optimize";
};

// One instance, made at first use, so it needs no start-up order between source files.
LogSettings& log_settings() {
  static LogSettings s;
  return s;
}

std::string dialect_for_language(shared::LanguageEnum language) {
  return pycompat::lower(shared::get_sqlglot_name(language));
}

// Code points of a UTF-8 text.
std::size_t length(std::string_view s) {
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted: the two bytes C3 A9 of an
  // accented e add one.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Writes one log file when the log is on. A standard exception from the file work ends in a debug
// message, so logging trouble does not change what sqlg_optimize returns.
void log_optimization(const std::string& original, const std::string& optimized,
                      const std::string& dialect, const std::string& error = {}) {
  std::string directory;
  {
    // The directory is copied under the lock and the lock is released before any file work, so a
    // slow disk does not hold up other callers.
    auto& s = log_settings();
    std::lock_guard lock(s.mutex);
    if (!s.enabled) return;
    directory = s.directory;
  }
  try {
    std::filesystem::create_directories(directory);
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    // The remainder keeps just the part below one second, as the stamp already holds the whole
    // seconds.
    auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
        1000000;
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    char full[48];
    // Padding to six digits keeps names from the same second in time order: 1500 microseconds
    // become "_001500".
    std::snprintf(full, sizeof full, "%s_%06lld", stamp, static_cast<long long>(micros));
    std::filesystem::path file =
        std::filesystem::path(directory) / (std::string(full) + "_" + dialect + ".sql");
    long long before = static_cast<long long>(length(original));
    long long after = static_cast<long long>(length(optimized));
    long long reduction = before - after;
    // From 200 to 150 characters gives a reduction of 50 and 25.0 percent; a result longer than
    // its input gives negative numbers. An empty original gives 0.0 instead of a division by zero.
    double percent =
        before ? static_cast<double>(reduction) / static_cast<double>(before) * 100.0 : 0.0;
    char pct[64];
    std::snprintf(pct, sizeof pct, "%.1f", percent);
    std::string text =
        "-- dialect: " + dialect + "\n-- original length: " + std::to_string(before) +
        " chars\n-- optimized length: " + std::to_string(after) +
        " chars\n-- reduction: " + std::to_string(reduction) + " chars (" + pct + "%)\n";
    if (!error.empty()) text += "-- ERROR: " + error + "\n";
    text += "\n-- ========== ORIGINAL ==========\n" + original +
            "\n\n-- ========== OPTIMIZED ==========\n" + optimized + "\n";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // The stream reports failure by its state, not by throwing, so it is turned into an exception
    // for the handler below.
    if (!out) throw std::runtime_error("could not write " + file.string());
  } catch (const std::exception& e) {
    shared::get_logger().debug("_log_optimization: could not write log file",
                               {{"error", e.what()}});
  }
}

// Both rules must exist in the library, because the lookups are dereferenced here. The list order
// puts CTE elimination before simplification.
const std::vector<sqltree::optimizer::Rule>& safe_rules() {
  static const std::vector<sqltree::optimizer::Rule> rules = {
      *sqltree::optimizer::find_rule("eliminate_ctes"), *sqltree::optimizer::find_rule("simplify")};
  return rules;
}

}  // namespace

// Scans once from left to right. Each turn starts outside quotes and comments, and takes a whole
// quoted text, a whole comment or one plain character.
std::string strip_sql_comments(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  std::size_t i = 0, n = sql.size();
  while (i < n) {
    char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      // A quoted text, copied whole: the quote doubled or after a backslash does not end it.
      std::size_t j = i + 1;
      while (j < n) {
        // A backslash escapes the next character only inside single quotes; within the other two
        // quote signs it is an ordinary character.
        if (sql[j] == '\\' && c == '\'' && j + 1 < n) {
          j += 2;
          continue;
        }
        // In 'it''s' the scan meets the second quote, sees a third right after it, skips both and
        // goes on to the last one.
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // An unterminated quote leaves j at n, so the rest of the text is copied and the loop ends.
      std::size_t end = j < n ? j + 1 : n;
      out.append(sql.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      std::size_t end = sql.find('\n', i);
      if (end == std::string_view::npos) end = n;
      out.append(sql.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) {
        out.append(sql.substr(i));
        break;
      }
      i = end + 2;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// Without a directory the one set earlier stays in force, so the log can be switched off and on
// again without naming it.
void set_optimization_log(bool enabled, std::optional<std::string> directory) {
  auto& s = log_settings();
  std::lock_guard lock(s.mutex);
  s.enabled = enabled;
  if (directory) s.directory = *directory;
}

std::string sqlg_optimize(shared::LanguageEnum language, const std::string& sql) {
  std::string dialect = dialect_for_language(language);
  try {
    ensure_sqlg_dialects();
    std::string cleaned = strip_sql_comments(sql);
    sqltree::NodePtr tree = sqltree::parse_one(cleaned, dialect);
    tree = sqltree::optimizer::optimize(tree, dialect, safe_rules());
    std::string result = tree->sql(dialect, true);
    // The log gets the text from before comment stripping, so the reported reduction counts
    // removed comments too.
    log_optimization(sql, result, dialect);
    return result;
  } catch (const std::exception& e) {
    shared::get_logger().warning("sqlg_optimize: failed, returning original SQL",
                                 {{"error", e.what()}, {"dialect", dialect}});
    // The input stands as both original and result, which gives a reduction of 0 beside the error
    // line.
    log_optimization(sql, sql, dialect, e.what());
    return sql;
  }
}

std::string sqlglot_pretty_print(shared::LanguageEnum language, const std::string& sql) {
  std::string dialect = dialect_for_language(language);
  try {
    ensure_sqlg_dialects();
    sqltree::NodeList statements = sqltree::parse(strip_sql_comments(sql), dialect);
    // Text that parses to no statement comes back as given, without a warning.
    if (statements.empty()) return sql;
    return statements.front()->sql(dialect, true);
  } catch (const std::exception& e) {
    shared::get_logger().warning("sqlglot_pretty_print: failed, returning original SQL",
                                 {{"error", e.what()}, {"dialect", dialect}});
    return sql;
  }
}

// Parses by the source dialect's rules and writes by the target's. Both names are looked up first,
// so either language can raise before parsing starts.
std::string sqlglot_transpile(shared::LanguageEnum source_language,
                              shared::LanguageEnum target_language, const std::string& sql) {
  std::string source = dialect_for_language(source_language);
  std::string target = dialect_for_language(target_language);
  try {
    ensure_sqlg_dialects();
    sqltree::NodeList statements = sqltree::parse(sql, source);
    if (statements.empty()) return sql;
    return statements.front()->sql(target, true);
  } catch (const std::exception& e) {
    shared::get_logger().warning("sqlglot_transpile: failed, returning original SQL",
                                 {{"error", e.what()}, {"source", source}, {"target", target}});
    return sql;
  }
}

}  // namespace lumora::sqlg
