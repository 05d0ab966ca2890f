// Our JSON reader (jsonio::parse: the nesting limit, then nlohmann) against nlohmann's own parse
// on the shapes that once made the reader quadratic: long arrays of objects.
#include <benchmark/benchmark.h>

#include <string>

#include "core/base/jsonio.h"

namespace {

using korvessa::jsonio::Json;

// "[{}, {}, ...]" with `n` empty objects.
std::string empty_objects(int n) {
  std::string t = "[";
  for (int i = 0; i < n; ++i) t += i ? ", {}" : "{}";
  return t + "]";
}

// A settings object whose "holidays" hold `n` dated entries, as a hand-edited config.json might.
std::string holidays(int n) {
  std::string t = R"({"settings": {"holidays": [)";
  for (int i = 0; i < n; ++i) {
    if (i) t += ", ";
    t += R"({"date": "2026-)" + std::to_string(1 + i % 12) + "-" + std::to_string(1 + i % 28) +
         R"(", "name": "Ngày nghỉ )" + std::to_string(i) + R"("})";
  }
  return t + "]}}";
}

const std::string& shape(int which) {
  static const std::string objects = empty_objects(40000);
  static const std::string days = holidays(80000);
  return which == 0 ? objects : days;
}

void ours(benchmark::State& state) {
  const std::string& text = shape(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(korvessa::jsonio::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void plain_nlohmann(benchmark::State& state) {
  const std::string& text = shape(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// 0: 40,000 "{}"; 1: 80,000 holiday objects.
BENCHMARK(ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(plain_nlohmann)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
