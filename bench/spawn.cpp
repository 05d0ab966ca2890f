// Cost of starting a child (`true`) from a process as large as the service, set against a
// plain fork and exec of the same program: what a stream start pays in the parent.
//
//   bench_spawn [--benchmark_...]
//
// Before the runs the bench maps and touches BIG_MIB of memory, so that the parent has page
// tables of the size a fork of the service (with the GUI's libraries mapped) has to copy. Reported per leg: wall time per start, and the parent's own CPU time
// per start (user + system of this process, children excluded), which is what 256 cameras
// starting at once multiply. No target is asserted; the spawn leg is expected well below the
// fork leg's CPU time, and to stay flat as the parent grows.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/base/process.h"

using namespace korvessa;

namespace {

constexpr std::size_t BIG_MIB = 512;

std::vector<char>& ballast() {
  static std::vector<char> b = [] {
    std::vector<char> v(BIG_MIB << 20);
    for (std::size_t i = 0; i < v.size(); i += 4096) v[i] = 1;  // touched: page tables exist
    return v;
  }();
  return b;
}

double own_cpu_seconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void report_cpu(benchmark::State& state, double cpu0) {
  state.counters["parent_cpu_us"] =
      benchmark::Counter((own_cpu_seconds() - cpu0) * 1e6 / static_cast<double>(state.iterations()));
}

void BM_Spawn(benchmark::State& state) {
  ballast();
  const std::string exe = process::find_executable("true");
  process::Options opts;
  opts.stdout_mode = process::Output::discard;
  opts.stderr_mode = process::Output::discard;
  const double cpu0 = own_cpu_seconds();
  for (auto _ : state) {
    process::Child c = process::Child::spawn({exe}, opts);
    c.wait();
  }
  report_cpu(state, cpu0);
}

void BM_ForkExec(benchmark::State& state) {
  ballast();
  const std::string exe = process::find_executable("true");
  const double cpu0 = own_cpu_seconds();
  for (auto _ : state) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int ws = 0;
    ::waitpid(pid, &ws, 0);
  }
  report_cpu(state, cpu0);
}

}  // namespace

BENCHMARK(BM_Spawn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForkExec)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
