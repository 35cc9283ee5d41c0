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
// LUMORA_SCALING_CLI, when set, replaces the program of this build (another build's copy is
// then measured by the same harness), and LUMORA_SCALING_MAX_BYTES caps the sizes run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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
  bool answered = false;
};

Run run_once(const std::string& emitter, const std::string& file) {
  std::vector<std::string> argv = {kCli, "--emitter", emitter, "-f", file};
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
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

std::string case_text(const std::string& kind, std::size_t bytes) {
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
    const Run run = run_once(emitter, file);
    if (run.seconds >= 0 && run.seconds < best.seconds) best = run;
  }
  std::remove(file.c_str());
  return floors[emitter] = best;
}

// The compile's own CPU seconds and peak memory for the case at the size (the run with the
// least time of `runs`), memoised.
const Run& case_run(const std::string& kind, const std::string& emitter, std::size_t bytes) {
  static std::map<std::string, Run> seen;
  const std::string key = kind + emitter + std::to_string(bytes);
  auto it = seen.find(key);
  if (it != seen.end()) return it->second;
  const std::string file = write_file(key, case_text(kind, bytes));
  const int runs = bytes <= (16 << 10) ? 5 : 1;
  Run best;
  for (int i = 0; i < runs; ++i) {
    const Run run = run_once(emitter, file);
    if (run.seconds < 0) {
      best = run;
      break;
    }
    if (best.seconds < 0 || run.seconds < best.seconds) best = run;
  }
  std::remove(file.c_str());
  if (best.seconds >= 0) {
    const Run& floor = floor_run(emitter);
    best.seconds = std::max(best.seconds - floor.seconds, 1e-6);
    best.peak_kb = std::max(best.peak_kb - floor.peak_kb, 1.0);
  }
  return seen[key] = best;
}

void BM_Scaling(benchmark::State& state, std::string kind, std::string emitter) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const auto max_bytes = static_cast<std::size_t>(
      std::strtoull(from_env("LUMORA_SCALING_MAX_BYTES", "1048576").c_str(), nullptr, 10));
  if (bytes > max_bytes) {
    state.SkipWithError("above LUMORA_SCALING_MAX_BYTES");
    return;
  }
  Run run;
  for (auto _ : state) {
    run = case_run(kind, emitter, bytes);
    // The long select and the script must answer; the other shapes may be refused.
    if (run.seconds < 0 || (!run.answered && (kind == "select" || kind == "script"))) {
      state.SkipWithError("the compile failed");
      return;
    }
    state.SetIterationTime(run.seconds);
  }
  const Run& base = case_run(kind, emitter, 1 << 10);
  const double scale = std::log(static_cast<double>(bytes) / (1 << 10));
  const bool grown = bytes > (1 << 10) && base.seconds > 0;
  state.counters["exponent"] = grown ? std::log(run.seconds / base.seconds) / scale : 1.0;
  state.counters["mem_exponent"] = grown ? std::log(run.peak_kb / base.peak_kb) / scale : 1.0;
  state.counters["us_per_KB"] = run.seconds * 1e6 / (static_cast<double>(bytes) / 1024);
  state.counters["peak_KB_per_KB"] = run.peak_kb / (static_cast<double>(bytes) / 1024);
  state.counters["answered"] = run.answered ? 1 : 0;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (long bytes : {1L << 10, 10L << 10, 100L << 10, 1L << 20}) b->Arg(bytes);
  b->ArgNames({"bytes"})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

#define LUMORA_SCALING_SHAPE(kind)                                                          \
  BENCHMARK_CAPTURE(BM_Scaling, kind##_jinja, std::string(#kind), std::string("JINJA"))     \
      ->Apply(sizes);                                                                       \
  BENCHMARK_CAPTURE(BM_Scaling, kind##_sqlglot, std::string(#kind), std::string("SQLGLOT")) \
      ->Apply(sizes);

LUMORA_SCALING_SHAPE(select)
LUMORA_SCALING_SHAPE(script)
LUMORA_SCALING_SHAPE(chain)
LUMORA_SCALING_SHAPE(chains)
LUMORA_SCALING_SHAPE(try_divide)
LUMORA_SCALING_SHAPE(case)
LUMORA_SCALING_SHAPE(coalesce)
LUMORA_SCALING_SHAPE(array)
LUMORA_SCALING_SHAPE(concat)
LUMORA_SCALING_SHAPE(conjunction)
LUMORA_SCALING_SHAPE(negations)

}  // namespace
