// Cost of showing the main document: building + laying it out (after every change of the
// DOM the engine re-creates the litehtml document once per loop turn) and painting it.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include "bench/ui_files.h"
#include "platform/uiengine/renderer.h"

namespace {

using tw::bench::ReadUiFile;

tw::ui::Renderer::Loader PackLoader() {
  return [](const std::string& url) { return ReadUiFile(url); };
}

std::string IndexHtml() { return ReadUiFile("index.html").value_or(""); }

// A DOM change: the text differs each time, so the document is really rebuilt.
void BM_RebuildAndLayoutIndex(benchmark::State& state) {
  tw::ui::Renderer renderer(PackLoader());
  const std::string html = IndexHtml();
  int turn = 0;
  for (auto _ : state) {
    renderer.SetHtml(html + "<!--" + std::to_string(turn++) + "-->");
    renderer.Layout(1024, 700);
    benchmark::DoNotOptimize(renderer.ContentHeight());
  }
}
BENCHMARK(BM_RebuildAndLayoutIndex)->Unit(benchmark::kMillisecond);

void BM_PaintIndex(benchmark::State& state) {
  tw::ui::Renderer renderer(PackLoader());
  renderer.SetHtml(IndexHtml());
  renderer.Layout(1024, 700);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 700);
  cairo_t* cr = cairo_create(surface);
  for (auto _ : state) {
    renderer.Paint(cr);
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_PaintIndex)->Unit(benchmark::kMillisecond);

void BM_HitTestIndex(benchmark::State& state) {
  tw::ui::Renderer renderer(PackLoader());
  renderer.SetHtml(IndexHtml());
  renderer.Layout(1024, 700);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(renderer.HitTest((i * 37) % 1024, (i * 53) % 700));
    ++i;
  }
}
BENCHMARK(BM_HitTestIndex);

}  // namespace

BENCHMARK_MAIN();
