// Instructions per parse of the parse-road cases, for a run under callgrind:
//
//   valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file=out
//       build/bin/parse_road_count CASE [ITERATIONS]    (one command line)
//   callgrind_annotate out | head   (the total divided by ITERATIONS)
//
// Each case first parses two texts of its shape (the prediction caches fill), then counts
// ITERATIONS parses of new texts. Without callgrind the program prints the wall time per
// parse, which on a loaded machine is only a rough figure. The cases are those of
// bench_parse_road: actions1/10/50, comments1/10/50, debug1, select100, items200 (and items50,
// the cost per item at another size), keeping1 (the exporter, keeping the tree), parseonly1
// (no records), lex1 (the road's lexer) and lexgen1 (the generated lexer); for the growth of
// the debug road, debugcase100/200 (nested CASE) and debugand1000/2000 (an AND chain);
// script1k and script10k, a script of "SELECT n AS A;" statements of 1 and 10 KB (the
// statement road's cost per statement); and one statement each of forms the fast parser
// reads (form*: SHOW, ALTER, EXPLAIN options, keyword calls, chained calls, BIND_SQL_OR, the
// trailing comma), parsed without records.
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/native_parser/ast_builder.hpp"
#include "lumora/_engine/native_parser/direct_lexer.hpp"
#include "lumora/_engine/native_parser/grammar_lexer.hpp"
#include "parse_road_corpus.hpp"

namespace {

namespace lp = lumora::parser;
namespace np = lumora::native_parser;
namespace lb = lumora::bench;

using Text = std::function<std::string(int variant)>;
using Step = std::function<void(const std::string& text)>;

// The bytes of debug logs of the last parse.
std::size_t last_log_bytes = 0;

void actions(const std::string& text, bool debug) {
  lp::ParserOpts opts;
  opts.debug = debug;
  const lp::ParseActionsResult result = lp::parse_actions(text, opts);
  if (!result.is_success()) {
    std::fprintf(stderr, "the text does not parse\n");
    std::exit(1);
  }
  const auto& logs = result.unwrap().debug_logs;
  last_log_bytes = logs ? logs->size() : 0;
}

// `depth` nested CASE expressions, and an AND chain of `terms` comparisons: the shapes whose
// debug trace once grew faster than the text. `variant` changes the numbers.
std::string nested_case(int depth, int variant) {
  std::string text = "SELECT ";
  for (int i = 0; i < depth; ++i) text += "CASE WHEN B > " + std::to_string(i + variant) + " THEN ";
  text += "1";
  for (int i = 0; i < depth; ++i) text += " ELSE 0 END";
  return text + " AS X";
}
std::string and_chain(int terms, int variant) {
  std::string text = "SELECT ";
  for (int i = 0; i < terms; ++i)
    text += (i > 0 ? " AND B > " : "B > ") + std::to_string(i + variant);
  return text + " AS X";
}

void exporter(const std::string& text, bool records) {
  np::ASTBuilder builder;
  np::ASTBuilder::ParsedTree kept = builder.parseKeepingTree(text, "multiStatement", false, true,
                                                             np::Prediction::TwoStage, records);
  if (kept.root == nullptr) std::exit(1);
}

// The lexer of the parse road (or the generated lexer, with its guard) over the road's
// token stream.
template <class Lexer>
void lex(const std::string& text) {
  antlr4::ANTLRInputStream input(text);
  Lexer lexer(&input);
  np::NumberingTokenStream tokens(&lexer);
  tokens.fill();
}

// A case of one statement of a form the fast parser reads, with `#` replaced by the variant;
// parsed as parseonly1 parses (no records).
std::pair<Text, Step> form_case(std::string shape) {
  return {[shape](int v) {
            std::string text;
            for (char c : shape) text += c == '#' ? std::to_string(v) : std::string(1, c);
            return text;
          },
          [](const std::string& t) { exporter(t, false); }};
}

// A script of about `bytes` bytes of "SELECT n AS A;" statements.
std::string short_script(std::size_t bytes, int variant) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i)
    text += "SELECT " + std::to_string(i % 1000 + variant) + " AS A;";
  return text;
}

// A case of the scripts of `statements` statements.
std::pair<Text, Step> script_case(int statements, bool comments, Step step) {
  return {[=](int v) { return lb::road_script(statements, comments, v); }, std::move(step)};
}

}  // namespace

int main(int argc, char** argv) {
  const Step plain = [](const std::string& t) { actions(t, false); };
  const Step debug = [](const std::string& t) { actions(t, true); };
  const std::map<std::string, std::pair<Text, Step>> cases = {
      {"actions1", script_case(1, false, plain)},
      {"actions10", script_case(10, false, plain)},
      {"actions50", script_case(50, false, plain)},
      {"comments1", script_case(1, true, plain)},
      {"comments10", script_case(10, true, plain)},
      {"comments50", script_case(50, true, plain)},
      {"debug1", script_case(1, false, debug)},
      {"debugcase100", {[](int v) { return nested_case(100, v); }, debug}},
      {"debugcase200", {[](int v) { return nested_case(200, v); }, debug}},
      {"debugand1000", {[](int v) { return and_chain(1000, v); }, debug}},
      {"debugand2000", {[](int v) { return and_chain(2000, v); }, debug}},
      {"script1k", {[](int v) { return short_script(1 << 10, v); }, plain}},
      {"script10k", {[](int v) { return short_script(10 << 10, v); }, plain}},
      {"select100", {[](int v) { return lb::small_select(v); }, plain}},
      {"items200", {[](int v) { return lb::wide_select(200, v); }, plain}},
      {"items50", {[](int v) { return lb::wide_select(50, v); }, plain}},
      {"keeping1", script_case(1, false, [](const std::string& t) { exporter(t, true); })},
      {"parseonly1", script_case(1, false, [](const std::string& t) { exporter(t, false); })},
      {"lex1", script_case(1, false, [](const std::string& t) { lex<np::DirectOmrelLexer>(t); })},
      {"lexgen1",
       script_case(1, false, [](const std::string& t) { lex<np::GuardedOmrelLexer>(t); })},
      {"formshow", form_case("SHOW ALL FEATURES (VERBOSE) A.B, C LIKE 'X#%' IN N WHERE X > # "
                             "ORDER BY A LIMIT 3")},
      {"formalter", form_case("ALTER FEATURE A.B SET COMMENT = 'C#', POSITION FIRST, W := # + 1")},
      {"formexplain", form_case("EXPLAIN (VERBOSE, DEPTH #) SELECT A + # AS B FROM T")},
      {"formcalls", form_case("SELECT TRANSFORM(A USING (SELECT B FROM T WHERE C > #)) AS X, "
                              "EXTEND(X WITH # + 2 AS F ON P) AS Y, RELATED(N VIA K) AS Z")},
      {"formchained", form_case("SELECT B.TRANSFORM(SELECT D FROM T WHERE E > #) AS F, "
                                "C.EXTEND(A := # BIND TO B) AS G")},
      {"formsqlor", form_case("SELECT BIND_SQL_OR(QUERY(Q#) FOR TABLE T, FOR KEYSET 'K') AS X, "
                              "@BIND_KEYSET(F, #) AS K")},
      {"formcomma", form_case("WITH A := #, SELECT A, ORDER BY A")},
      {"formudf", form_case("WITH F := UDF(SIGNATURE (X BIGINT) RETURNS BIGINT IMPLEMENTED AS "
                            "DUCKDB SQL (X * #)), C := F(#) SELECT C")},
      {"formexternal", form_case("SELECT EXTERNAL_COLUMNS(A INT, B AS C DATE, FROM TABLE(T#)) AS "
                                 "X, EXTERNAL_REDIS(KEY K FROM S WITH (TTL = #)) AS Y")},
      {"formarrays", form_case("SELECT ARRAY_MERGE(A, B VIA K ON P > #) AS X, ARRAY_CONCAT(C, D "
                               "DEDUPLICATE ON K) AS Y, ZIP(A AS P, B) AS Z, POSITION('#' IN S)")},
      {"formrecurse", form_case("SELECT B.RECURSE(SELECT D FROM T VIA X FOLLOW P MAX_LEVEL #) AS "
                                "F, RECURSE(A USING (SELECT E FROM T MAX_LEVEL 2)) AS G")},
      {"formlike", form_case("SELECT A LIKE ANY ('x#', 'y') AS L, SUM(K) GROUP BY G AS S, "
                             "*(FEATURES IN N#) FROM (T AS U)")},
  };
  if (argc < 2 || cases.count(argv[1]) == 0) {
    std::fprintf(stderr, "usage: parse_road_count CASE [ITERATIONS]; cases:");
    for (const auto& [name, _] : cases) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  const int iterations = argc > 2 ? std::atoi(argv[2]) : 10;
  const auto& [text, step] = cases.at(argv[1]);
  step(text(1000));
  step(text(1001));
  std::vector<std::string> texts;
  for (int i = 0; i < iterations; ++i) texts.push_back(text(i + 1));
  const auto start = std::chrono::steady_clock::now();
  CALLGRIND_START_INSTRUMENTATION;
  for (const std::string& one : texts) step(one);
  CALLGRIND_STOP_INSTRUMENTATION;
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %zu bytes, %.1f us per parse, %zu bytes of debug logs\n", argv[1],
              texts.front().size(), us / iterations, last_log_bytes);
  return 0;
}
