// lumora: compiles one request given as text and prints the response as JSON.
//
//   lumora [options] QUERY        the query text itself
//   lumora [options] -f FILE      the query text from a file ("-" for standard input)
//   lumora [options]              the query text from standard input
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "lumora/_engine/version.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: lumora [--dialect NAME] [-f FILE | QUERY]\n"
    "\n"
    "Compiles one Omrel request and prints the response as JSON.\n"
    "The query text is QUERY, the contents of FILE (\"-\" reads standard input),\n"
    "or standard input when neither is given.\n"
    "\n"
    "options:\n"
    "  -f, --file FILE     read the query text from FILE\n"
    "  --dialect NAME      target SQL dialect: duckdb (default), trino, bigquery, datafusion\n"
    "  -h, --help          show this help and exit\n"
    "  --version           print the version and exit\n";

struct Options {
  std::optional<std::string> query;
  std::optional<std::string> file;
  std::string dialect = "duckdb";
};

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "lumora: " << message << " (see lumora --help)\n";
  std::exit(2);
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
      std::cout << kUsage;
      std::exit(0);
    } else if (arg == "--version") {
      std::cout << "lumora " << lumora::version() << "\n";
      std::exit(0);
    } else if (arg == "-f" || arg == "--file") {
      options.file = value(arg);
    } else if (arg == "--dialect") {
      options.dialect = value(arg);
      if (options.dialect != "duckdb" && options.dialect != "trino" &&
          options.dialect != "bigquery" && options.dialect != "datafusion") {
        usage_error("unknown dialect '" + options.dialect + "'");
      }
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      usage_error("unknown option '" + std::string(arg) + "'");
    } else if (options.query) {
      usage_error("more than one query given; quote the query text as one argument");
    } else {
      options.query = std::string(arg);
    }
  }
  if (options.query && options.file) usage_error("give the query as text or with --file, not both");
  return options;
}

std::string read_all(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string query_text(const Options& options) {
  if (options.query) return *options.query;
  if (!options.file || *options.file == "-") return read_all(std::cin);
  std::ifstream in(*options.file, std::ios::binary);
  if (!in) usage_error("cannot read '" + *options.file + "'");
  return read_all(in);
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_args(argc, argv);
  std::string text = query_text(options);
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    usage_error("the query text is empty");
  // The request entry answers here once the orchestrator is built; until then the
  // program reports that it cannot compile yet.
  std::cout << "{\"data\": null, \"errors\": [{\"code\": \"NOT-AVAILABLE\", \"message\": "
               "\"This build cannot compile requests yet.\"}]}\n";
  return 1;
}
