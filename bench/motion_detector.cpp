// The software motion detector's cost per frame: 5184 grey values compared with the background,
// three times a second per camera. A shop PC watching 32 cameras feeds 96 frames a second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/events/detector.h"

namespace {

using korvessa::events::FRAME;
using korvessa::events::MotionDetector;

void BM_FeedFrame(benchmark::State& state) {
  // Two pictures in turn, one with a patch of motion, so every frame does the full comparison.
  std::vector<std::uint8_t> still(FRAME, 100), moving(FRAME, 100);
  for (std::size_t i = 0; i < 400; ++i) moving[i] = 200;
  MotionDetector detector;
  bool odd = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(detector.feed(odd ? moving : still));
    odd = !odd;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FeedFrame);

}  // namespace

BENCHMARK_MAIN();
