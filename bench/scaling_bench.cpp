// Growth of the whole compile with the size of the request, 1 KB to 1 MB, on both emitters:
// one long SELECT of derived features, a script of temporary feature definitions whose last
// SELECT reaches three of them, and the shapes that once grew faster than the request: one
// chain of operators over constants, many such chains, a TRY_DIVIDE over a chain, nested
// CASE, nested COALESCE, a long array literal under EVAL_CONST, a chain of || over an input,
// a chain of AND over comparisons and a run of NOT. A shape that nests past
// the parser's depth limit is refused with a coded error from some size on; what is then
// measured is the time to that refusal (the counter `answered` is 0). Each case runs the
// command-line program as a new process on a file (once per size: the largest take
// seconds); the reported time is its CPU time less that of `SELECT 1 AS one`, so the
// start-up does not hide the growth, and `peak_KB_per_KB` is its peak resident memory less
// that of the same floor, per KB of request. The counters `exponent` and `mem_exponent`
// are the growth from 1 KB: log(t / t_1KB) / log(bytes / 1 KB), 1 for a linear cost.
//
// The feature shapes grow by count, 1 to 1,000 features, with the exponent taken from 10
// features: a WITH chain A1 := 1, A2 := A1 + 1, ... that selects its last feature (over a
// constant, over an input bound by BIND_VALUES and over a column of a table source),
// N lookups from one base, each through its own key (RELATED(N_i VIA V_i BIND TO K_i)), and
// N EXTEND features over one row and over N rows. `sql_KB` is the size of the answer, so a
// shape whose SQL itself grows faster than the request shows it.
//
// LUMORA_SCALING_CLI, when set, replaces the program of this build (another build's copy is
// then measured by the same harness); LUMORA_SCALING_MAX_BYTES and
// LUMORA_SCALING_MAX_FEATURES cap the sizes run. The program's own bound on the features of
// one statement (LUMORA_MAX_STATEMENT_FEATURES) is lifted for the cases, unless it is set:
// the largest sizes pass it, and their growth is what is measured.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

std::string from_env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

const std::string kCli = from_env("LUMORA_SCALING_CLI", LUMORA_CLI);

// One run of the program: its CPU seconds (user and system), its peak resident memory and
// whether it answered (exit status 0); `seconds` is negative when it did not run or died.
struct Run {
  double seconds = -1;
  double peak_kb = 0;
  double out_kb = 0;
  bool answered = false;
};

Run run_once(const std::string& emitter, const std::string& file, const std::string& out) {
  static const bool unbounded = setenv("LUMORA_MAX_STATEMENT_FEATURES", "1000000000", 0) == 0;
  (void)unbounded;
  std::vector<std::string> argv = {kCli, "--emitter", emitter, "-f", file};
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Run run;
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return run;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  run.seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.peak_kb = static_cast<double>(usage.ru_maxrss);
  run.answered = WEXITSTATUS(status) == 0;
  struct stat written {};
  if (::stat(out.c_str(), &written) == 0) run.out_kb = static_cast<double>(written.st_size) / 1024;
  return run;
}

std::string write_file(const std::string& name, const std::string& text) {
  const std::string path =
      "/tmp/lumora_scaling_" + std::to_string(::getpid()) + "_" + name + ".omrel";
  std::ofstream(path) << text;
  return path;
}

// One SELECT of derived features, about `bytes` long.
std::string long_select(std::size_t bytes) {
  std::string text = "SELECT INPUT(BIGINT) AS ID, INPUT(BIGINT) AS X";
  for (int i = 0; text.size() < bytes; ++i)
    text += ", X + " + std::to_string(i) + " AS F" + std::to_string(i);
  return text + " FOR (ID, X) := BIND_COLUMNS(ID, X FROM CSV(id,x\n1,2\n2,3))";
}

// Temporary definitions, about `bytes` long, and a SELECT of three of them.
std::string script(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    text += "CREATE TEMPORARY FEATURES AS SELECT t.f" + std::to_string(i) +
            " := " + std::to_string(i) + ";\n";
  }
  return text + "SELECT t.f0 + t.f1 + t.f2 AS s";
}

// `count` comma-separated copies of `item(i)` after `head`, until the text is `bytes` long.
template <typename Item>
std::string repeated(std::size_t bytes, std::string head, const char* separator, Item item,
                     const std::string& tail = "") {
  for (int i = 0; head.size() + tail.size() < bytes; ++i) head += (i ? separator : "") + item(i);
  return head + tail;
}

// `open` repeated, one core, then `close` repeated as often, about `bytes` long.
std::string nested(std::size_t bytes, const std::string& head, const std::string& open,
                   const std::string& core, const std::string& close, const std::string& tail) {
  const std::size_t fixed = head.size() + core.size() + tail.size();
  const std::size_t depth =
      bytes > fixed ? (bytes - fixed) / (open.size() + close.size()) + 1 : std::size_t{1};
  std::string text = head;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += core;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text + tail;
}

// WITH A1 := <first>, A2 := A1 + 1, ..., An := A(n-1) + 1 <before> SELECT <shown>An <after>.
std::string with_chain(std::size_t count, const std::string& before, const std::string& first,
                       const std::string& shown, const std::string& after) {
  std::string text = "WITH " + before + "A1 := " + first;
  for (std::size_t i = 2; i <= count; ++i) {
    text += ", A" + std::to_string(i) + " := A" + std::to_string(i - 1) + " + 1";
  }
  return text + " SELECT " + shown + "A" + std::to_string(count) + after;
}

// A base B and `count` lookups, each through its own key: R_i := RELATED(N_i VIA V_i BIND TO
// K_i) with N_i a feature of K_i and V_i a feature of B.
std::string related_keys(std::size_t count) {
  std::string text = "WITH B := INPUT(BIGINT)", shown;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    text += ", K" + n + " := INPUT(BIGINT), N" + n + " := K" + n + " * 10 + " + n + ", V" + n +
            " := B + " + n + ", R" + n + " := RELATED(N" + n + " VIA V" + n + " BIND TO K" + n +
            ")";
    shown += ", R" + n;
  }
  return text + " SELECT B" + shown + " FOR B := BIND_VALUES(ARRAY(1, 2))";
}

// `count` EXTEND features, over one row or each over a row of its own.
std::string extends(std::size_t count, bool one_base) {
  std::string text = "WITH C := INPUT(BIGINT)", shown;
  if (one_base) text += ", O := ROW(1 AS id, 7 AS k)";
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    const std::string base = one_base ? "O" : "O" + n;
    text += ", D" + n + " := C * " + std::to_string(i + 1);
    if (!one_base) text += ", " + base + " := ROW(" + n + " AS id, 7 AS k)";
    text += ", W" + n + " := EXTEND(" + base + " WITH D" + n + " AS d" + n + " VIA k BIND TO C)";
    shown += (i ? ", W" : "W") + n;
  }
  return text + " SELECT " + shown;
}

bool by_features(const std::string& kind) {
  return kind.rfind("with_chain", 0) == 0 || kind == "related" || kind.rfind("extend", 0) == 0;
}

std::string case_text(const std::string& kind, std::size_t size) {
  if (kind == "with_chain") return with_chain(size, "", "1", "", "");
  if (kind == "with_chain_input") {
    return with_chain(size, "", "INPUT(BIGINT)", "", " FOR A1 := BIND_VALUES(ARRAY(1, 2))");
  }
  if (kind == "with_chain_source") {
    return with_chain(size,
                      "K := INPUT(BIGINT), T := INLINE_COLUMNS(id BIGINT BIND TO K, v BIGINT "
                      "FROM CSV(id,v\n1,10\n2,20)), ",
                      "T[v]", "K, ", " FOR K := BIND_VALUES(ARRAY(1, 2))");
  }
  if (kind == "related") return related_keys(size);
  if (kind == "extend") return extends(size, true);
  if (kind == "extends") return extends(size, false);
  const std::size_t bytes = size;
  if (kind == "select") return long_select(bytes);
  if (kind == "script") return script(bytes);
  const auto two = [](int) { return std::string("2"); };
  if (kind == "chain") return repeated(bytes, "SELECT ", " + ", two, " AS x");
  if (kind == "chains") {
    const std::string chain = repeated(300, "", " + ", two);
    return repeated(bytes, "SELECT ", ", ",
                    [&chain](int i) { return chain + " AS x" + std::to_string(i); });
  }
  if (kind == "try_divide") {
    return repeated(
        bytes, "SELECT TRY_DIVIDE(1E0, ", " + ", [](int) { return std::string("2E0"); }, ") AS x");
  }
  if (kind == "case") {
    return nested(bytes, "SELECT ", "CASE WHEN TRUE THEN ", "1", " ELSE 0 END", " AS x");
  }
  if (kind == "coalesce") return nested(bytes, "SELECT ", "COALESCE(NULL, ", "1", ")", " AS x");
  if (kind == "concat") {
    return repeated(
        bytes, "WITH S := INPUT(VARCHAR) SELECT ", " || ", [](int) { return std::string("S"); },
        " AS x FOR S := BIND_VALUE('a')");
  }
  if (kind == "conjunction") {
    return repeated(
        bytes, "SELECT ", " AND ", [](int) { return std::string("(1 < 2)"); }, " AS x");
  }
  if (kind == "negations") return nested(bytes, "SELECT ", "NOT ", "(1 < 2)", "", " AS x");
  // "array"
  return repeated(
      bytes, "SELECT EVAL_CONST(ARRAY_LENGTH(ARRAY[", ",", [](int) { return std::string("1"); },
      "]) AS BIGINT) AS n");
}

const Run& floor_run(const std::string& emitter) {
  static std::map<std::string, Run> floors;
  auto it = floors.find(emitter);
  if (it != floors.end()) return it->second;
  const std::string file = write_file("floor", "SELECT 1 AS one");
  Run best;
  best.seconds = 1e9;
  for (int i = 0; i < 5; ++i) {
    const Run run = run_once(emitter, file, file + ".out");
    if (run.seconds >= 0 && run.seconds < best.seconds) best = run;
  }
  std::remove(file.c_str());
  std::remove((file + ".out").c_str());
  return floors[emitter] = best;
}

// The compile's own CPU seconds and peak memory for the case at the size (bytes, or features
// for the feature shapes; the run with the least time of `runs`), memoised.
const Run& case_run(const std::string& kind, const std::string& emitter, std::size_t size) {
  static std::map<std::string, Run> seen;
  const std::string key = kind + emitter + std::to_string(size);
  auto it = seen.find(key);
  if (it != seen.end()) return it->second;
  const std::string file = write_file(key, case_text(kind, size));
  const int runs = (by_features(kind) ? size <= 100 : size <= (16 << 10)) ? 5 : 1;
  Run best;
  for (int i = 0; i < runs; ++i) {
    const Run run = run_once(emitter, file, file + ".out");
    if (run.seconds < 0) {
      best = run;
      break;
    }
    if (best.seconds < 0 || run.seconds < best.seconds) best = run;
  }
  std::remove(file.c_str());
  std::remove((file + ".out").c_str());
  if (best.seconds >= 0) {
    const Run& floor = floor_run(emitter);
    best.seconds = std::max(best.seconds - floor.seconds, 1e-6);
    best.peak_kb = std::max(best.peak_kb - floor.peak_kb, 1.0);
  }
  return seen[key] = best;
}

void BM_Scaling(benchmark::State& state, std::string kind, std::string emitter) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const bool features = by_features(kind);
  const char* cap = features ? "LUMORA_SCALING_MAX_FEATURES" : "LUMORA_SCALING_MAX_BYTES";
  const auto max_size = static_cast<std::size_t>(
      std::strtoull(from_env(cap, features ? "1000" : "1048576").c_str(), nullptr, 10));
  if (size > max_size) {
    state.SkipWithError(features ? "above LUMORA_SCALING_MAX_FEATURES"
                                 : "above LUMORA_SCALING_MAX_BYTES");
    return;
  }
  Run run;
  for (auto _ : state) {
    run = case_run(kind, emitter, size);
    // The long select, the script and the feature shapes must answer; the other shapes may
    // be refused.
    if (run.seconds < 0 || (!run.answered && (kind == "select" || kind == "script" || features))) {
      state.SkipWithError("the compile failed");
      return;
    }
    state.SetIterationTime(run.seconds);
  }
  const std::size_t base_size = features ? 10 : 1 << 10;
  const double unit = features ? 1.0 : 1024.0;
  const char* per = features ? "_per_feature" : "_per_KB";
  const Run& base = case_run(kind, emitter, base_size);
  const double scale = std::log(static_cast<double>(size) / static_cast<double>(base_size));
  const bool grown = size > base_size && base.seconds > 0;
  state.counters["exponent"] = grown ? std::log(run.seconds / base.seconds) / scale : 1.0;
  state.counters["mem_exponent"] = grown ? std::log(run.peak_kb / base.peak_kb) / scale : 1.0;
  state.counters[std::string("us") + per] = run.seconds * 1e6 / (static_cast<double>(size) / unit);
  state.counters[std::string("peak_KB") + per] = run.peak_kb / (static_cast<double>(size) / unit);
  state.counters["sql_KB"] = run.out_kb;
  state.counters["answered"] = run.answered ? 1 : 0;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (long bytes : {1L << 10, 10L << 10, 100L << 10, 1L << 20}) b->Arg(bytes);
  b->ArgNames({"bytes"})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

void counts(benchmark::internal::Benchmark* b) {
  for (long features : {1L, 10L, 100L, 1000L}) b->Arg(features);
  b->ArgNames({"features"})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

#define LUMORA_SCALING_SHAPE(kind, grid)                                                    \
  BENCHMARK_CAPTURE(BM_Scaling, kind##_jinja, std::string(#kind), std::string("JINJA"))     \
      ->Apply(grid);                                                                        \
  BENCHMARK_CAPTURE(BM_Scaling, kind##_sqlglot, std::string(#kind), std::string("SQLGLOT")) \
      ->Apply(grid);

LUMORA_SCALING_SHAPE(select, sizes)
LUMORA_SCALING_SHAPE(script, sizes)
LUMORA_SCALING_SHAPE(chain, sizes)
LUMORA_SCALING_SHAPE(chains, sizes)
LUMORA_SCALING_SHAPE(try_divide, sizes)
LUMORA_SCALING_SHAPE(case, sizes)
LUMORA_SCALING_SHAPE(coalesce, sizes)
LUMORA_SCALING_SHAPE(array, sizes)
LUMORA_SCALING_SHAPE(concat, sizes)
LUMORA_SCALING_SHAPE(conjunction, sizes)
LUMORA_SCALING_SHAPE(negations, sizes)
LUMORA_SCALING_SHAPE(with_chain, counts)
LUMORA_SCALING_SHAPE(with_chain_input, counts)
LUMORA_SCALING_SHAPE(with_chain_source, counts)
LUMORA_SCALING_SHAPE(related, counts)
LUMORA_SCALING_SHAPE(extend, counts)
LUMORA_SCALING_SHAPE(extends, counts)

}  // namespace
