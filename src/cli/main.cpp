// lumora: compiles one request given as text and prints the response as JSON.
//
//   lumora [options] QUERY        the query text itself
//   lumora [options] -f FILE      the query text from a file ("-" for standard input)
//   lumora [options] -            the query text from standard input
//   lumora [options]              the query text from standard input
//
// Exit status: 0 for a compiled request, 1 for a failed request (its code and message on
// standard error) or when the output cannot be written, 2 for bad usage or an unreadable
// input file.
//
// The program is a local caller: the request runs under the identity named by --user,
// else by the environment (LUMORA_USER, then USER), else the operating-system account.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/registry/sqlite_backend.hpp"
#include "lumora/_engine/components/translator/core.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "lumora/_engine/version.hpp"
#include "pycompat/json.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: lumora [--language NAME] [--emitter NAME] [--optimize LEVEL] [--debug LEVEL]\n"
    "              [--json] [--user NAME] [--registry FILE] [-f FILE | QUERY | -]\n"
    "\n"
    "Compiles one Omrel request and prints the SQL it compiles to.\n"
    "The query text is QUERY, the contents of FILE (\"-\" reads standard input),\n"
    "or standard input when QUERY is \"-\" or neither is given.\n"
    "\n"
    "options:\n"
    "  -f, --file FILE     read the query text from FILE\n"
    "  --language NAME     target SQL language: DUCKDB (default), TRINO, BIGQUERY, DATAFUSION\n"
    "  --emitter NAME      SQL emitter: SQLGLOT (SQL trees, default) or JINJA (templates)\n"
    "  --optimize LEVEL    SQL-tree optimisation level (default: default)\n"
    "  --debug LEVEL       debug level: off (default), info, debug, trace\n"
    "  --json              print the whole response as JSON\n"
    "  --user NAME         run the request as NAME (default: LUMORA_USER, USER or the account)\n"
    "  --registry FILE     the SQLite feature registry that CREATE, ALTER, DROP and SHOW\n"
    "                      FEATURES use and selections read persisted features from\n"
    "  -h, --help          show this help and exit\n"
    "  --version           print the version and exit\n";

struct Options {
  std::optional<std::string> query;
  std::optional<std::string> file;
  lumora::shared::LanguageEnum language = lumora::shared::LanguageEnum::DUCKDB;
  lumora::shared::SqlEmitter emitter = lumora::shared::SqlEmitter::SQLGLOT;
  std::string optimize = "default";
  std::string debug = "off";
  bool json = false;
  std::optional<std::string> user;
  std::optional<std::string> registry;
};

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "lumora: %s (see lumora --help)\n", message.c_str());
  std::exit(2);
}

// Writes the whole text to standard output; a failed write (a full disk, a closed pipe)
// ends the program with status 1 and one line on standard error.
void write_stdout(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "lumora: cannot write the output: %s\n", std::strerror(errno));
    std::exit(1);
  }
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

Options parse_args(int argc, char** argv) {
  using lumora::shared::LanguageEnum;
  using lumora::shared::SqlEmitter;
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string_view name) -> std::string {
      if (i + 1 >= argc) usage_error(std::string(name) + " needs a value");
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      write_stdout(kUsage);
      std::exit(0);
    } else if (arg == "--version") {
      write_stdout("lumora " + std::string(lumora::version()) + "\n");
      std::exit(0);
    } else if (arg == "-f" || arg == "--file") {
      options.file = value(arg);
    } else if (arg == "--language") {
      std::string name = value(arg);
      const std::string key = upper(name);
      if (key == "DUCKDB") options.language = LanguageEnum::DUCKDB;
      else if (key == "TRINO") options.language = LanguageEnum::TRINO;
      else if (key == "BIGQUERY") options.language = LanguageEnum::BIGQUERY;
      else if (key == "DATAFUSION") options.language = LanguageEnum::DATAFUSION;
      else usage_error("unknown language '" + name + "'");
    } else if (arg == "--emitter") {
      std::string name = value(arg);
      const std::string key = upper(name);
      if (key == "SQLGLOT") options.emitter = SqlEmitter::SQLGLOT;
      else if (key == "JINJA") options.emitter = SqlEmitter::JINJA;
      else usage_error("unknown emitter '" + name + "'");
    } else if (arg == "--optimize") {
      options.optimize = value(arg);
    } else if (arg == "--debug") {
      options.debug = value(arg);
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

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_args(argc, argv);
  std::string text = query_text(options);
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    usage_error("the query text is empty");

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
    std::fprintf(stderr, "%s: %s\n", error.code().c_str(), error.message().c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "INTERNAL-ERROR: %s\n", error.what());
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
  const pycompat::Value* sql =
      answer && answer->is_dict() ? answer->as_dict().find("query_sql") : nullptr;
  if (sql && sql->is_str()) {
    write_stdout(std::string(sql->as_str()) + "\n");
    return 0;
  }
  // The request succeeded without producing SQL (a statement that answers no rows, or a
  // statement whose compiler is not part of this build).
  std::fprintf(stderr,
               "lumora: the request compiled but produced no SQL; use --json to see the response\n");
  return 0;
}
