// Start-up of the programs a person runs: `lumora --version` (the command-line program's
// whole start-up and exit), `lumora 'SELECT 1 AS one'` (a first request as a process),
// `import lumora._engine` and a first request in the host's Python, and a bare Python start as that
// import's floor. Each iteration starts a new process; the reported time is its wall time, and the
// counter cpu_ms its CPU time (user and system, the loader included). Run with
// --benchmark_repetitions for medians; the machine's load shows in the wall time far more than in
// the CPU time.
//
// LUMORA_STARTUP_CLI and LUMORA_STARTUP_PYTHONPATH, when set, replace the program and the
// package directory of this build: another build's copy can then be measured side by side
// with this one by the same harness.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct ProcessCost {
  double wall_seconds = 0;
  double cpu_seconds = 0;
  bool ok = false;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Runs the program with standard output sent to /dev/null, the environment of this process
// plus `extra_env` ("NAME=value" entries).
ProcessCost run_process(const std::vector<std::string>& argv,
                        const std::vector<std::string>& extra_env = {}) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
  for (const std::string& entry : extra_env) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ProcessCost cost;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return cost;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return cost;
  cost.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return cost;
}

void BM_Process(benchmark::State& state, std::vector<std::string> argv,
                std::vector<std::string> extra_env) {
  double cpu = 0;
  for (auto _ : state) {
    const ProcessCost cost = run_process(argv, extra_env);
    if (!cost.ok) {
      state.SkipWithError(("the run of " + argv[0] + " failed").c_str());
      return;
    }
    state.SetIterationTime(cost.wall_seconds);
    cpu += cost.cpu_seconds;
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
}

std::string from_env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

const std::vector<std::string> kPythonPath = {
    "PYTHONPATH=" + from_env("LUMORA_STARTUP_PYTHONPATH", LUMORA_PYTHON_DIR)};

BENCHMARK_CAPTURE(BM_Process, cli_version,
                  std::vector<std::string>{from_env("LUMORA_STARTUP_CLI", LUMORA_CLI), "--version"},
                  std::vector<std::string>{})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// The whole process of a first request: start-up, the catalogue, one compile, exit.
BENCHMARK_CAPTURE(BM_Process, cli_select_one,
                  std::vector<std::string>{from_env("LUMORA_STARTUP_CLI", LUMORA_CLI),
                                           "SELECT 1 AS one"},
                  std::vector<std::string>{})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Process, python_import_engine,
                  std::vector<std::string>{LUMORA_PYTHON, "-c", "import lumora._engine"},
                  kPythonPath)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// A first request through the extension: the import, the catalogue, one compile, exit.
BENCHMARK_CAPTURE(BM_Process, python_first_request,
                  std::vector<std::string>{
                      LUMORA_PYTHON, "-c",
                      "from lumora._engine.components import orchestrator\n"
                      "from lumora._engine.shared import user_context_vars\n"
                      "user_context_vars.set_user_context({'id': 'bench', 'project_id': 'local'})\n"
                      "orchestrator.query_lu_helper('SELECT 1 AS one', 'DUCKDB', 'SQLGLOT',"
                      " reference='default')\n"},
                  kPythonPath)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Process, python_bare, std::vector<std::string>{LUMORA_PYTHON, "-c", "pass"},
                  std::vector<std::string>{})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
