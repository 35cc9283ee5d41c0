// lumora: compiles one request given as text and prints the response as JSON.
//
//   lumora [options] QUERY        the query text itself
//   lumora [options] -f FILE      the query text from a file ("-" for standard input)
//   lumora [options] -            the query text from standard input
//   lumora [options]              the query text from standard input
//
// Exit status: 0 for a compiled request, 1 for a failed request (its code and message, and
// its hint, location and causes where it has them, on standard error) or when the output
// cannot be written (a full disk, a closed pipe), 2 for bad usage (an unknown option or
// option value) or an unreadable input file.
//
// The engine logs at error level only, unless --log-level or --debug asks for more (or,
// without either, the environment's LUMORA_LOG_LEVEL does).
//
// The program is a local caller: the request runs under the identity named by --user,
// else by the environment (LUMORA_USER, then USER), else the operating-system account.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/registry/sqlite_backend.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/components/translator/trees/optimization/levels.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/params.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "lumora/_engine/version.hpp"
#include "pycompat/json.hpp"

namespace {

using lumora::shared::LanguageEnum;
using lumora::shared::LogLevel;
using lumora::shared::SqlEmitter;

// The accepted values of each option, for parsing and for the help.
constexpr std::array<LanguageEnum, 4> kLanguages = {
    LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION};
constexpr std::array<SqlEmitter, 2> kEmitters = {SqlEmitter::SQLGLOT, SqlEmitter::JINJA};
constexpr std::array<LogLevel, 4> kLogLevels = {LogLevel::Error, LogLevel::Warning, LogLevel::Info,
                                                LogLevel::Debug};

template <class Range, class Name>
std::string joined(const Range& values, Name name) {
  std::string out;
  for (const auto& v : values) {
    if (!out.empty()) out += ", ";
    out += name(v);
  }
  return out;
}

// The text of each accepted value.
constexpr auto language_text = [](LanguageEnum l) { return lumora::shared::enum_value(l); };
constexpr auto emitter_text = [](SqlEmitter e) { return lumora::shared::enum_value(e); };
constexpr auto log_level_text = [](LogLevel l) { return lumora::shared::log_level_name(l); };

std::string language_names() { return joined(kLanguages, language_text); }
std::string emitter_names() { return joined(kEmitters, emitter_text); }
std::string optimize_names() {
  return std::string(lumora::sqlg::SQLG_OPTIMIZATION_DEFAULT_SENTINEL) + ", " +
         joined(lumora::shared::enum_members<lumora::sqlg::SqlgOptimizationLevel>(),
                [](auto level) { return lumora::shared::enum_value(level); });
}
std::string debug_names() {
  return joined(lumora::shared::DEBUG_LEVELS, [](std::string_view v) { return v; });
}
std::string log_level_names() { return joined(kLogLevels, log_level_text); }

std::string usage() {
  return "usage: lumora [--language NAME] [--emitter NAME] [--optimize LEVEL] [--debug LEVEL]\n"
         "              [--log-level LEVEL] [--json] [--user NAME] [--registry FILE]\n"
         "              [-f FILE | QUERY | -]\n"
         "\n"
         "Compiles one Omrel request and prints the SQL it compiles to.\n"
         "The query text is QUERY, the contents of FILE (\"-\" reads standard input),\n"
         "or standard input when QUERY is \"-\" or neither is given.\n"
         "\n"
         "options:\n"
         "  -f, --file FILE     read the query text from FILE\n"
         "  --language NAME     target SQL language (default DUCKDB):\n"
         "                      " +
         language_names() +
         "\n"
         "  --emitter NAME      SQL emitter: SQLGLOT (SQL trees, default) or JINJA (templates)\n"
         "  --optimize LEVEL    SQL-tree optimisation level (default: default, which is flat):\n"
         "                      " +
         optimize_names() +
         "\n"
         "  --debug LEVEL       debug level: " +
         debug_names() +
         " (default off)\n"
         "  --log-level LEVEL   engine log lines written to standard error: " +
         log_level_names() +
         "\n"
         "                      (default error; info with --debug info, debug with --debug\n"
         "                      debug or trace)\n"
         "  --json              print the whole response as JSON (for a failed request, the\n"
         "                      error with its location and extensions)\n"
         "  --user NAME         run the request as NAME (default: LUMORA_USER, USER or the "
         "account)\n"
         "  --registry FILE     the SQLite feature registry that CREATE, ALTER, DROP and SHOW\n"
         "                      FEATURES use and selections read persisted features from\n"
         "  -h, --help          show this help and exit\n"
         "  --version           print the version and exit\n";
}

struct Options {
  std::optional<std::string> query;
  std::optional<std::string> file;
  LanguageEnum language = LanguageEnum::DUCKDB;
  SqlEmitter emitter = SqlEmitter::SQLGLOT;
  std::string optimize = "default";
  std::string debug = "off";
  std::optional<LogLevel> log_level;
  bool json = false;
  std::optional<std::string> user;
  std::optional<std::string> registry;
};

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "lumora: %s (see lumora --help)\n", message.c_str());
  std::exit(2);
}

// The member of `values` whose name is `given` (any case); a usage error naming the
// accepted names otherwise.
template <class Range, class Name>
auto choose(const Range& values, Name name, const std::string& given, std::string_view what,
            const std::string& accepted) {
  std::string key = given;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& v : values) {
    std::string candidate(name(v));
    for (char& c : candidate) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (candidate == key) return v;
  }
  usage_error("unknown " + std::string(what) + " '" + given + "'; accepted: " + accepted);
}

// Writes the whole text to standard output; a failed write (a full disk, a closed pipe)
// ends the program with status 1 and one line on standard error.
void write_stdout(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "lumora: cannot write the output: %s\n", std::strerror(errno));
    std::exit(1);
  }
}

Options parse_args(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string_view name) -> std::string {
      if (i + 1 >= argc) usage_error(std::string(name) + " needs a value");
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      write_stdout(usage());
      std::exit(0);
    } else if (arg == "--version") {
      write_stdout("lumora " + std::string(lumora::version()) + "\n");
      std::exit(0);
    } else if (arg == "-f" || arg == "--file") {
      options.file = value(arg);
    } else if (arg == "--language") {
      options.language =
          choose(kLanguages, language_text, value(arg), "language", language_names());
    } else if (arg == "--emitter") {
      options.emitter = choose(kEmitters, emitter_text, value(arg), "emitter", emitter_names());
    } else if (arg == "--optimize") {
      // Checked here with the engine's own reading of the level, which the request repeats.
      options.optimize = value(arg);
      try {
        (void)lumora::sqlg::normalize_sqlg_optimization_level(options.optimize);
      } catch (const std::exception&) {
        usage_error("unknown optimisation level '" + options.optimize +
                    "'; accepted: " + optimize_names());
      }
    } else if (arg == "--debug") {
      options.debug = value(arg);
      try {
        (void)lumora::shared::parse_debug(options.debug);
      } catch (const std::exception&) {
        usage_error("unknown debug level '" + options.debug + "'; accepted: " + debug_names());
      }
    } else if (arg == "--log-level") {
      options.log_level =
          choose(kLogLevels, log_level_text, value(arg), "log level", log_level_names());
    } else if (arg == "--user") {
      options.user = value(arg);
      if (options.user->empty()) usage_error("--user needs a non-empty name");
    } else if (arg == "--registry") {
      options.registry = value(arg);
      if (options.registry->empty()) usage_error("--registry needs a file name");
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      usage_error("unknown option '" + std::string(arg) + "'");
    } else if (arg == "-") {
      if (options.file) usage_error("more than one input given");
      options.file = "-";
    } else if (options.query) {
      usage_error("more than one query given; quote the query text as one argument");
    } else {
      options.query = std::string(arg);
    }
  }
  if (options.query && options.file) usage_error("give the query as text or with --file, not both");
  return options;
}

// The whole stream, or none when reading it fails.
std::optional<std::string> read_all(std::FILE* in) {
  std::string text;
  char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, got);
  if (std::ferror(in)) return std::nullopt;
  return text;
}

std::string query_text(const Options& options) {
  if (options.query) return *options.query;
  const bool from_stdin = !options.file || *options.file == "-";
  const std::string name = from_stdin ? std::string("standard input") : "'" + *options.file + "'";
  std::FILE* in = stdin;
  if (!from_stdin) {
    struct stat info {};
    if (::stat(options.file->c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      usage_error("cannot read " + name + ": it is a directory");
    in = std::fopen(options.file->c_str(), "rb");
    if (in == nullptr) usage_error("cannot read " + name + ": " + std::strerror(errno));
  }
  std::optional<std::string> text = read_all(in);
  const int error = errno;
  if (!from_stdin) std::fclose(in);
  if (!text) usage_error("cannot read " + name + ": " + std::strerror(error));
  return *text;
}

// The local caller's name: the flag, the environment, then the operating-system account.
std::string local_user(const Options& options) {
  if (options.user) return *options.user;
  for (const char* name : {"LUMORA_USER", "USER"}) {
    if (const char* value = std::getenv(name); value && *value) return value;
  }
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name) return entry->pw_name;
  return "uid-" + std::to_string(getuid());
}

// The engine's log level: --log-level, else what --debug asks for, else the environment's
// LUMORA_LOG_LEVEL (read by the engine), else error.
void set_engine_log_level(const Options& options) {
  if (options.log_level) {
    lumora::shared::set_log_level(*options.log_level);
    return;
  }
  const lumora::shared::DebugSetting debug = lumora::shared::parse_debug(options.debug);
  if (debug.debug_mode) {
    lumora::shared::set_log_level(debug.debug_level == "info" ? LogLevel::Info : LogLevel::Debug);
    return;
  }
  if (std::getenv("LUMORA_LOG_LEVEL") == nullptr) lumora::shared::set_log_level(LogLevel::Error);
}

std::string text_of(const pycompat::Value& value) {
  return value.is_str() ? std::string(value.as_str()) : value.repr();
}

// "line L, column C" for each position of an error's location (a position or a list).
std::vector<std::string> positions_of(const pycompat::Value& location) {
  std::vector<std::string> out;
  auto add = [&](const pycompat::Value& position) {
    if (!position.is_dict()) return;
    const pycompat::Value* line = position.as_dict().find("line");
    const pycompat::Value* column = position.as_dict().find("column");
    if (line == nullptr || line->is_none()) return;
    std::string text = "line " + text_of(*line);
    if (column != nullptr && !column->is_none()) text += ", column " + text_of(*column);
    out.push_back(std::move(text));
  };
  if (location.is_list() || location.is_tuple()) {
    for (const pycompat::Value& position : location.items()) add(position);
  } else {
    add(location);
  }
  return out;
}

pycompat::Value location_of(const lumora::shared::LumoraError& error) {
  if (const auto* user = dynamic_cast<const lumora::shared::UserException*>(&error))
    return user->location();
  if (const auto* app = dynamic_cast<const lumora::shared::ApplicationException*>(&error))
    return app->location();
  return pycompat::Value();
}

// One line for a cause: a feature's failure ("NAME: message"), an error ("CODE: message")
// or its text.
std::string cause_line(const pycompat::Value& cause) {
  if (!cause.is_dict()) return text_of(cause);
  const pycompat::Value* message = cause.as_dict().find("message");
  for (const char* key : {"feature_name", "code"}) {
    const pycompat::Value* name = cause.as_dict().find(key);
    if (name != nullptr && message != nullptr) return text_of(*name) + ": " + text_of(*message);
  }
  return message != nullptr ? text_of(*message) : cause.repr();
}

// The failed request on standard error: its code and message, then its hint, the
// positions of its location and its causes, one per line.
void print_error(const std::string& code, const std::string& message,
                 const pycompat::Value& location, const pycompat::Value& extensions) {
  std::string text = code + ": " + message + "\n";
  const pycompat::Value* hint = extensions.is_dict() ? extensions.as_dict().find("hint") : nullptr;
  if (hint != nullptr && !hint->is_none()) text += "  hint: " + text_of(*hint) + "\n";
  for (const std::string& position : positions_of(location)) text += "  at " + position + "\n";
  const pycompat::Value* causes =
      extensions.is_dict() ? extensions.as_dict().find("causes") : nullptr;
  if (causes != nullptr && (causes->is_list() || causes->is_tuple())) {
    for (const pycompat::Value& cause : causes->items())
      text += "  cause: " + cause_line(cause) + "\n";
  }
  std::fputs(text.c_str(), stderr);
}

// With --json, the failed request as a response whose "errors" holds the error.
void write_error_json(std::string_view type, const std::string& code, const std::string& message,
                      const pycompat::Value& location, const pycompat::Value& extensions) {
  pycompat::Value error = pycompat::Value::dict({{"type", pycompat::Value(type)},
                                                 {"code", pycompat::Value(code)},
                                                 {"message", pycompat::Value(message)},
                                                 {"location", location},
                                                 {"extensions", extensions}});
  pycompat::Value response = pycompat::Value::dict({{"data", pycompat::Value()},
                                                    {"errors", pycompat::Value::list({error})},
                                                    {"debug", pycompat::Value()},
                                                    {"reference", pycompat::Value("default")}});
  write_stdout(lumora::shared::json_dumps(response) + "\n");
}

// The SQL texts of the answer, in the order it holds them: its "query_sql", then the one of
// each later selection of the request, which the answer keeps under "query_sql_" and a tail
// of eight lower-case letters and digits.
std::vector<std::string_view> answer_sql_texts(const pycompat::Value& answer) {
  std::vector<std::string_view> texts;
  if (!answer.is_dict()) return texts;
  constexpr std::string_view kKey = "query_sql";
  const auto later_selection = [&](std::string_view key) {
    if (key.size() != kKey.size() + 9 || !key.starts_with(kKey) || key[kKey.size()] != '_')
      return false;
    for (const char c : key.substr(kKey.size() + 1))
      if (!(std::islower(static_cast<unsigned char>(c)) ||
            std::isdigit(static_cast<unsigned char>(c))))
        return false;
    return true;
  };
  for (const auto& entry : answer.as_dict()) {
    if (!entry.key.is_str() || !entry.value.is_str()) continue;
    const std::string_view key = entry.key.as_str();
    if (key == kKey || later_selection(key)) texts.push_back(entry.value.as_str());
  }
  return texts;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe on standard output is a failed write (status 1 and one line), not the
  // end of the program by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  Options options = parse_args(argc, argv);
  std::string text = query_text(options);
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    usage_error("the query text is empty");

  set_engine_log_level(options);
  lumora::translator::install_feature_model_hooks();
  lumora::shared::set_user_context(
      lumora::shared::IdentityCtx{local_user(options), "local", pycompat::Value()});
  lumora::orchestrator::QueryArgs args{.query = text,
                                       .language = options.language,
                                       .emitter = options.emitter,
                                       .debug = options.debug,
                                       .optimize = options.optimize,
                                       .reference = "default"};
  pycompat::Value response;
  try {
    // The registry file, when one is named, is the request's store.
    std::optional<lumora::shared::RegistryStoreScope> registry;
    if (options.registry) {
      registry.emplace(std::make_shared<lumora::registry::SQLiteRegistryStore>(*options.registry));
    }
    response = lumora::orchestrator::query_lu_helper(args);
  } catch (const lumora::shared::LumoraError& error) {
    const pycompat::Value location = location_of(error);
    print_error(error.code(), error.message(), location, error.extensions());
    if (options.json)
      write_error_json(error.type_name(), error.code(), error.message(), location,
                       error.extensions());
    return 1;
  } catch (const std::exception& error) {
    print_error("INTERNAL-ERROR", error.what(), pycompat::Value(), pycompat::Value());
    if (options.json)
      write_error_json("InternalError", "INTERNAL-ERROR", error.what(), pycompat::Value(),
                       pycompat::Value::dict());
    return 1;
  }
  if (options.json) {
    // The engine's encoder: objects of the response (types in an EXPLAIN answer, for
    // instance) are written in their dictionary form, never left to abort the program.
    write_stdout(lumora::shared::json_dumps(response) + "\n");
    return 0;
  }
  const pycompat::Value data = response.as_dict().get(pycompat::Value("data"));
  const pycompat::Value* answer = data.is_dict() ? data.as_dict().find("default") : nullptr;
  const std::vector<std::string_view> texts =
      answer != nullptr ? answer_sql_texts(*answer) : std::vector<std::string_view>();
  if (texts.size() == 1) {
    write_stdout(std::string(texts.front()) + "\n");
    return 0;
  }
  // A request of several selections compiles each to a query of its own: all are printed,
  // each ended by a semicolon, rather than the first alone.
  if (!texts.empty()) {
    std::string out;
    for (const std::string_view text : texts) {
      if (!out.empty()) out += "\n";
      out.append(text).append(";\n");
    }
    write_stdout(out);
    return 0;
  }
  // The request succeeded without producing SQL (a statement that answers no rows, or a
  // statement whose compiler is not part of this build).
  std::fprintf(
      stderr, "lumora: the request compiled but produced no SQL; use --json to see the response\n");
  return 0;
}
