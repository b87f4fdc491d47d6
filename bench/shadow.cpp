// The cost of one drop-shadow rebuild (BuildShadowBitmap): the main window (1024 x 700),
// a dialog (476 x 332) and a maximised window on a 1920 x 1040 work area, with the
// client's values; and a rounded shape, whose row spans come from a region test per
// pixel.
#include <benchmark/benchmark.h>

#include "platform/desktop/shadow_bitmap.h"

namespace {

using tw::desktop::BuildShadowBitmap;
using tw::desktop::ClientShadowParams;

void BM_ShadowRebuild(benchmark::State& state) {
  const tw::desktop::ShadowShape shape{
      static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), {}};
  for (auto _ : state) {
    tw::desktop::ShadowImage image = BuildShadowBitmap(shape, ClientShadowParams());
    benchmark::DoNotOptimize(image.pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * (state.range(0) + 8) * (state.range(1) + 8));
}
BENCHMARK(BM_ShadowRebuild)
    ->Args({1024, 700})
    ->Args({476, 332})
    ->Args({1920, 1040})
    ->Unit(benchmark::kMicrosecond);

void BM_ShadowRebuildRounded(benchmark::State& state) {
  const tw::desktop::ShadowShape shape = tw::desktop::RoundedRectShape(1024, 700, 10);
  for (auto _ : state) {
    tw::desktop::ShadowImage image = BuildShadowBitmap(shape, ClientShadowParams());
    benchmark::DoNotOptimize(image.pixels.data());
  }
}
BENCHMARK(BM_ShadowRebuildRounded)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
