// Prints one line per input text with digests of everything the parse road makes of it,
// so that two builds can be compared text by text (scripts/parse_digest.py drives it):
//
//   parse_digest CORPUS.jsonl > digests.txt
//
// CORPUS.jsonl holds one JSON string per line. For each text the line holds, tab
// separated: the text's number, then a short SHA-256 digest of each of
//   plain    parse_actions without debugging: actions, comment attachments, the user error;
//   debug    the same with debugging on, with its debug logs, the strict-syntax findings and
//            every debug artefact the parse records;
//   records  the native parser's records, warnings, errors and hidden tokens, two-stage and
//            full LL.
// Timings in the parser's trace are blanked (they differ on every run). `--full` prints
// the serialised outputs instead of their digests, to see where two builds differ.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/parser/strict_syntax.hpp"
#include "lumora/_engine/components/parser/utils_native.hpp"
#include "lumora/_engine/native_parser/ast_builder.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/json.hpp"
#include "pycompat/value.hpp"

namespace {

namespace lp = lumora::parser;
namespace np = lumora::native_parser;
namespace sh = lumora::shared;
using pycompat::Value;

// The trace's timing block names microseconds: keep the names, drop the numbers.
std::string without_timings(std::string_view text) {
  std::string out;
  bool in_timings = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.starts_with("Timing breakdown")) in_timings = true;
    if (in_timings) {
      const std::size_t colon = line.find(": ");
      if (colon != std::string_view::npos) line = line.substr(0, colon + 1);
    }
    out += line;
    out += '\n';
    at = end + 1;
  }
  return out;
}

// Every string in a value with its timing block blanked (the trace reaches the artefacts).
Value scrub(const Value& value) {
  if (value.is_str()) {
    const std::string_view text = value.as_str();
    return text.find("Timing breakdown") == std::string_view::npos ? value
                                                                   : Value(without_timings(text));
  }
  if (value.is_list()) {
    Value out = Value::list();
    for (const Value& item : value.as_list()) out.as_list().append(scrub(item));
    return out;
  }
  if (value.is_dict()) {
    Value out = Value::dict();
    for (const pycompat::DictEntry& entry : value.as_dict())
      out.as_dict().set(entry.key, scrub(entry.value));
    return out;
  }
  return value;
}

std::string describe_error(const sh::LumoraError& error, const Value& location) {
  return std::string(error.type_name()) + " " + error.code() + " " + error.message() + " " +
         location.repr() + " " + error.extensions().repr();
}

std::string road(std::string_view text, bool debug) {
  sh::RequestContext context;
  context.debug_mode = debug;
  sh::RequestContextScope scope(context);
  std::shared_ptr<lp::StrictSyntaxCollector> strict = lp::init_strict_syntax_collector();
  std::string out;
  try {
    lp::ParserOpts opts;
    opts.debug = debug;
    const lp::ParseActionsResult result = lp::parse_actions(text, opts);
    if (result.is_success()) {
      const lp::AntlrActions& parsed = result.unwrap();
      out += parsed.to_dict_list().repr();
      out += "\n" + parsed.comment_attachments.repr();
      if (parsed.debug_logs) out += "\n" + *parsed.debug_logs;
    } else {
      out += describe_error(result.failure(), result.failure().location());
    }
  } catch (const sh::UserException& error) {
    out += describe_error(error, error.location());
  } catch (const sh::LumoraError& error) {
    out += describe_error(error, Value());
  } catch (const std::exception& error) {
    out += std::string("foreign ") + error.what();
  }
  out += "\nstrict " + strict->to_dict_list().repr();
  if (debug) out += "\nartefacts " + scrub(sh::get_output_data()).repr();
  return out;
}

std::string records(std::string_view text, np::Prediction prediction) {
  np::ASTBuilder builder;
  const np::ParseResult result = builder.parse(text, "multiStatement", false, true, prediction);
  std::string out;
  for (const np::ASTNode& node : result.nodes) out += lp::ast_node_to_dict(node).repr() + "\n";
  for (const np::ParseError& warning : result.warnings)
    out += "warning " + lp::parse_error_to_dict(warning).repr() + "\n";
  for (const np::ParseError& error : result.errors)
    out += "error " + lp::parse_error_to_dict(error).repr() + "\n";
  for (const np::HiddenToken& token : result.hidden_tokens)
    out += "hidden " + lp::hidden_token_to_dict(token).repr() + "\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool full = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--full") {
      full = true;
    } else {
      path = argv[i];
    }
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: parse_digest [--full] CORPUS.jsonl\n");
    return 2;
  }
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "parse_digest: cannot read %s\n", path);
    return 2;
  }
  auto digest = [full](const std::string& text) {
    return full ? "\n" + text + "\n" : sh::sha256_hex(text).substr(0, 16);
  };
  std::string line;
  for (std::size_t number = 0; std::getline(in, line); ++number) {
    const Value text = pycompat::loads(line);
    const std::string_view query = text.as_str();
    std::cout << number << '\t' << digest(road(query, false)) << '\t' << digest(road(query, true))
              << '\t'
              << digest(records(query, np::Prediction::TwoStage) +
                        records(query, np::Prediction::FullLL))
              << '\n';
  }
  return 0;
}
