// Growth of the whole compile with the size of the request, 1 KB to 1 MB, on both emitters:
// one long SELECT of derived features, and a script of temporary feature definitions whose
// last SELECT reaches three of them. Each case runs the command-line program as a new
// process on a file (once per size: the largest take seconds); the reported time is its CPU
// time less that of `SELECT 1 AS one`, so the start-up does not hide the growth. The counter
// `exponent` is the growth from 1 KB: log(t / t_1KB) / log(bytes / 1 KB), 1 for a linear cost.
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

// The CPU seconds (user and system) of one run of the program on `file`; negative when the
// run fails.
double cpu_seconds(const std::string& emitter, const std::string& file) {
  std::vector<std::string> argv = {kCli, "--emitter", emitter, "-f", file};
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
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

double floor_seconds(const std::string& emitter) {
  static std::map<std::string, double> floors;
  auto it = floors.find(emitter);
  if (it != floors.end()) return it->second;
  const std::string file = write_file("floor", "SELECT 1 AS one");
  double best = 1e9;
  for (int i = 0; i < 5; ++i) best = std::min(best, cpu_seconds(emitter, file));
  std::remove(file.c_str());
  return floors[emitter] = best;
}

// The compile's own CPU seconds for the case at the size (best of `runs`), memoised.
double case_seconds(const std::string& kind, const std::string& emitter, std::size_t bytes) {
  static std::map<std::string, double> seen;
  const std::string key = kind + emitter + std::to_string(bytes);
  auto it = seen.find(key);
  if (it != seen.end()) return it->second;
  const std::string file = write_file(key, kind == "select" ? long_select(bytes) : script(bytes));
  const int runs = bytes <= (16 << 10) ? 5 : 1;
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const double s = cpu_seconds(emitter, file);
    if (s < 0) {
      best = -1;
      break;
    }
    best = std::min(best, s);
  }
  std::remove(file.c_str());
  return seen[key] = best < 0 ? -1 : std::max(best - floor_seconds(emitter), 1e-6);
}

void BM_Scaling(benchmark::State& state, std::string kind, std::string emitter) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const auto max_bytes = static_cast<std::size_t>(
      std::strtoull(from_env("LUMORA_SCALING_MAX_BYTES", "1048576").c_str(), nullptr, 10));
  if (bytes > max_bytes) {
    state.SkipWithError("above LUMORA_SCALING_MAX_BYTES");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    seconds = case_seconds(kind, emitter, bytes);
    if (seconds < 0) {
      state.SkipWithError("the compile failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  const double base = case_seconds(kind, emitter, 1 << 10);
  state.counters["exponent"] =
      bytes > (1 << 10) && base > 0
          ? std::log(seconds / base) / std::log(static_cast<double>(bytes) / (1 << 10))
          : 1.0;
  state.counters["us_per_KB"] = seconds * 1e6 / (static_cast<double>(bytes) / 1024);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (long bytes : {1L << 10, 10L << 10, 100L << 10, 1L << 20}) b->Arg(bytes);
  b->ArgNames({"bytes"})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Scaling, select_jinja, std::string("select"), std::string("JINJA"))
    ->Apply(sizes);
BENCHMARK_CAPTURE(BM_Scaling, select_sqlglot, std::string("select"), std::string("SQLGLOT"))
    ->Apply(sizes);
BENCHMARK_CAPTURE(BM_Scaling, script_jinja, std::string("script"), std::string("JINJA"))
    ->Apply(sizes);
BENCHMARK_CAPTURE(BM_Scaling, script_sqlglot, std::string("script"), std::string("SQLGLOT"))
    ->Apply(sizes);

}  // namespace
