// lumora: compiles one request given as text and prints the response as JSON.
//
//   lumora [options] QUERY        the query text itself
//   lumora [options] -f FILE      the query text from a file ("-" for standard input)
//   lumora [options] -            the query text from standard input
//   lumora [options]              the query text from standard input
//
// Exit status: 0 for a response without errors, 1 for a response with errors or when the
// response cannot be written, 2 for bad usage or an unreadable input file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "lumora/_engine/version.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: lumora [--dialect NAME] [-f FILE | QUERY]\n"
    "\n"
    "Compiles one Omrel request and prints the response as JSON.\n"
    "The query text is QUERY, the contents of FILE (\"-\" reads standard input),\n"
    "or standard input when QUERY is \"-\" or neither is given.\n"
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

Options parse_args(int argc, char** argv) {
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
    } else if (arg == "--dialect") {
      options.dialect = value(arg);
      if (options.dialect != "duckdb" && options.dialect != "trino" &&
          options.dialect != "bigquery" && options.dialect != "datafusion") {
        usage_error("unknown dialect '" + options.dialect + "'");
      }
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

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_args(argc, argv);
  std::string text = query_text(options);
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    usage_error("the query text is empty");
  // The request entry answers here once the orchestrator is built; until then the
  // program reports that it cannot compile yet.
  write_stdout(
      "{\"data\": null, \"errors\": [{\"code\": \"NOT-AVAILABLE\", \"message\": "
      "\"This build cannot compile requests yet.\"}]}\n");
  return 1;
}
