// Lexing and parsing speed of the generated Omrel grammar on a corpus of generated queries,
// one lexer and parser per query as the engine runs them. The first pass over the corpus
// fills the process-wide prediction caches; the timed passes run on warm caches.
#include "OmrelLexer.h"
#include "OmrelParser.h"
#include "antlr4-runtime.h"
#include "lumora/_engine/native_parser/grammar_guard.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A small deterministic generator of query text.
class QueryGenerator {
 public:
  // The seed is the whole starting state; no other source of randomness enters the texts.
  explicit QueryGenerator(std::uint64_t seed) : state_(seed) {}

  // Clauses are added in the order the grammar expects, each behind its own draw: a CONST in one
  // query of four, a WITH in one of three. The select list has 1 to 5 items, as pick(5) yields 0
  // to 4.
  std::string query() {
    std::string text;
    if (pick(4) == 0) text += "CONST LIMIT_" + name() + " := " + number() + " ";
    if (pick(3) == 0)
      text +=
          "WITH " + name() + " := " + expression(2) + ", " + name() + " := " + expression(2) + " ";
    text += "SELECT ";
    const int items = 1 + pick(5);
    for (int i = 0; i < items; ++i) {
      if (i > 0) text += ", ";
      text += select_item();
    }
    if (pick(2) == 0) text += " FROM " + qualified() + (pick(2) == 0 ? " AS " + name() : "");
    if (pick(2) == 0) text += " WHERE " + condition(2);
    if (pick(3) == 0)
      text += " ORDER BY " + name() + (pick(2) == 0 ? " DESC" : "") + " LIMIT " +
              std::to_string(1 + pick(1000));
    return text;
  }

 private:
  // Returns a value from 0 to n - 1; n must be positive, because it is the divisor. The state
  // steps by a linear congruence modulo 2^64, where unsigned wrap-around is intended. The low bits
  // of such a sequence repeat quickly (the lowest merely alternates), so the top 31 bits are used,
  // which also keeps the value within an int.
  int pick(int n) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state_ >> 33) % static_cast<std::uint64_t>(n));
  }

  std::string name() {
    static const char* const parts[] = {"CUSTOMER",   "ORDER_ID", "AMOUNT",  "REGION",
                                        "CREATED_AT", "SCORE",    "ITEM",    "PRICE",
                                        "QTY",        "STATUS",   "USER_ID", "TS"};
    // The bound must equal the number of entries in parts, as it indexes the array directly.
    return parts[pick(12)] + std::string(pick(2) == 0 ? "" : "_" + std::to_string(pick(100)));
  }

  std::string qualified() { return pick(2) == 0 ? name() : name() + "." + name(); }
  std::string number() { return std::to_string(pick(10000)) + (pick(4) == 0 ? ".5" : ""); }
  std::string string() { return "'" + name() + " " + std::to_string(pick(100)) + "'"; }

  std::string select_item() {
    // Draws 4 and 5 both land in the default, so a bare expression comes up in two cases of six.
    switch (pick(6)) {
      case 0:
        return name() + " := " + expression(3);
      case 1:
        return expression(3) + " AS " + name();
      case 2:
        return "BIND_VALUES(" + qualified() + ") AS (" + name() + ", " + name() + ")";
      case 3:
        return aggregate() + " AS " + name();
      default:
        return expression(3);
    }
  }

  std::string aggregate() {
    static const char* const functions[] = {"SUM", "COUNT", "AVG", "MAX", "MIN"};
    std::string call = std::string(functions[pick(5)]) + "(" + (pick(4) == 0 ? "DISTINCT " : "") +
                       qualified() + ")";
    if (pick(3) == 0) call += " OVER (PARTITION BY " + name() + " ORDER BY " + name() + ")";
    return call;
  }

  // Recursion ends because condition(d) calls expression(d), which goes back only to condition(d -
  // 1), and the AND and OR branches lower the depth too. At depth 0 no draw is made and the plain
  // comparison is returned.
  std::string condition(int depth) {
    // Built before the branch is chosen, so its draws advance the generator even when the IN or IS
    // NOT NULL form leaves the text out. Moving it into the branches would change every query that
    // follows.
    std::string left = expression(depth) + comparison() + expression(depth);
    switch (depth > 0 ? pick(5) : 4) {
      case 0:
        return left + " AND " + condition(depth - 1);
      case 1:
        return left + " OR " + condition(depth - 1);
      case 2:
        return qualified() + " IN (" + number() + ", " + number() + ", " + number() + ")";
      case 3:
        return qualified() + " IS NOT NULL";
      default:
        return left;
    }
  }

  std::string comparison() {
    static const char* const operators[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
    return operators[pick(6)];
  }

  // At depth 0 the result is a bare operand, which bounds the nesting. Above that, draw 7 falls to
  // the default and also stops early, so texts of the same starting depth vary in size.
  std::string expression(int depth) {
    if (depth <= 0) return operand();
    static const char* const operators[] = {" + ", " - ", " * ", " / ", " || "};
    switch (pick(8)) {
      case 0:
        return expression(depth - 1) + operators[pick(5)] + expression(depth - 1);
      case 1:
        return "(" + expression(depth - 1) + ")";
      case 2:
        return "CASE WHEN " + condition(depth - 1) + " THEN " + operand() + " ELSE " + operand() +
               " END";
      case 3:
        return "CAST(" + operand() + " AS " + (pick(2) == 0 ? "DECIMAL(10, 2)" : "VARCHAR") + ")";
      case 4:
        return "COALESCE(" + operand() + ", " + operand() + ")";
      case 5:
        return qualified() + "::INT" + (pick(2) == 0 ? "[1]" : "");
      case 6:
        return "ROUND(" + expression(depth - 1) + ", 2)";
      default:
        return operand();
    }
  }

  std::string operand() {
    switch (pick(6)) {
      case 0:
        return number();
      case 1:
        return string();
      case 2:
        // The draw gives 1 to 9, a single digit after the fixed 0, so the month runs from 01 to 09
        // and the date is a real one.
        return "DATE '2024-0" + std::to_string(1 + pick(9)) + "-01'";
      default:
        return qualified();
    }
  }

  std::uint64_t state_;
};

// The 2000 texts are made on the first call and kept for the process. Warm-up and timed passes
// therefore see identical queries, and generating them costs nothing inside a timed loop once
// warm_up() has run.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> queries = [] {
    QueryGenerator generator(20240601);
    std::vector<std::string> out;
    for (int i = 0; i < 2000; ++i) out.push_back(generator.query());
    return out;
  }();
  return queries;
}

// The size of one pass over the corpus. Multiplied by the iteration count, it gives the throughput
// in bytes per second.
std::int64_t corpus_bytes() {
  std::int64_t bytes = 0;
  for (const std::string& query : corpus()) bytes += static_cast<std::int64_t>(query.size());
  return bytes;
}

// The token stream is lazy, so without fill() hardly any lexing would happen. The count includes
// the end-of-file token.
std::size_t lex(const std::string& text) {
  antlr4::ANTLRInputStream input(text);
  omrel::OmrelLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  tokens.fill();
  return tokens.size();
}

// Works with the plain and the guarded parser alike. The tree belongs to the parser and dies with
// it on return, so a child count is handed back instead of the tree; it also gives the caller a
// result that depends on the parse.
template <class Parser>
std::size_t parse(const std::string& text) {
  antlr4::ANTLRInputStream input(text);
  omrel::OmrelLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  Parser parser(&tokens);
  // This silences the default console listener, but errors are still counted, and the check below
  // relies on that count.
  parser.removeErrorListeners();
  antlr4::ParserRuleContext* tree = parser.multiStatement();
  if (parser.getNumberOfSyntaxErrors() != 0) {  // the corpus is meant to be valid
    std::fprintf(stderr, "syntax error in the corpus: %s\n", text.c_str());
    std::abort();
  }
  return tree->children.size();
}

// SLL prediction first, full LL only when that fails (it never does on the valid corpus).
std::size_t parse_two_stage(const std::string& text) {
  antlr4::ANTLRInputStream input(text);
  omrel::OmrelLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  lumora::native_parser::GuardedOmrelParser parser(&tokens);
  parser.removeErrorListeners();
  // The start rule is passed as a member pointer, which leaves it to the helper to run the rule
  // under the prediction mode it chooses.
  return lumora::native_parser::parse_two_stage(parser, &omrel::OmrelParser::multiStatement)
      ->children.size();
}

// The static initialiser runs once per process, so whichever benchmark comes first pays for the
// pass and later calls return at once. Each benchmark calls it before its loop, so the results do
// not depend on which benchmarks are selected or in what order.
void warm_up() {
  static const bool warm = [] {
    for (const std::string& query : corpus()) parse<omrel::OmrelParser>(query);
    return true;
  }();
  benchmark::DoNotOptimize(warm);
}

// One iteration is the entire corpus, so the time shown is for 2000 queries. Creating the input
// stream, lexer and token stream for each query is included.
void BM_Lex(benchmark::State& state) {
  warm_up();
  for (auto _ : state) {
    for (const std::string& query : corpus()) benchmark::DoNotOptimize(lex(query));
  }
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
}

void BM_LexAndParse(benchmark::State& state) {
  warm_up();
  for (auto _ : state) {
    for (const std::string& query : corpus())
      benchmark::DoNotOptimize(parse<omrel::OmrelParser>(query));
  }
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
}

void BM_LexAndParseGuarded(benchmark::State& state) {
  warm_up();
  for (auto _ : state) {
    for (const std::string& query : corpus()) {
      benchmark::DoNotOptimize(parse<lumora::native_parser::GuardedOmrelParser>(query));
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
}

void BM_LexAndParseTwoStage(benchmark::State& state) {
  warm_up();
  // warm_up() took the plain parse, not this road, so one more untimed pass lets two-stage
  // prediction fill the cache entries it needs itself.
  for (const std::string& query : corpus()) parse_two_stage(query);
  for (auto _ : state) {
    for (const std::string& query : corpus()) benchmark::DoNotOptimize(parse_two_stage(query));
  }
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
}

BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexAndParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexAndParseGuarded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexAndParseTwoStage)->Unit(benchmark::kMillisecond);

}  // namespace
