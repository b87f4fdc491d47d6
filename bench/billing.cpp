// A hostile catalogue: an upgrades answer of 1 MiB of empty items, from the bytes that
// arrive to the painted view — parse, handle, lay out, paint — as the user-interface thread
// would be blocked by it, and the memory it takes above the idle signed-in client.
//
//   blocked_ms   = time of one answer (BM_HugeUpgradesAnswer, first benchmark of the run)
//   peak_mb      = peak resident memory during it, above the idle client before it
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "bench/ui_files.h"
#include "client/billing/billing.h"
#include "client/core/main_window.h"
#include "client/core/transport.h"
#include "platform/desktop/desktop.h"

namespace {

using tw::bench::UiFolderSource;

double ResidentMb() {
  long pages = 0, resident = 0;
  std::ifstream statm("/proc/self/statm");
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double PeakMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// {"status":200,"data":{"allServices":[{},{},...]}} of at least `bytes` bytes.
std::string EmptyItemsAnswer(std::size_t bytes) {
  std::string answer = R"({"status":200,"data":{"allServices":[{})";
  while (answer.size() + 4 < bytes) answer += ",{}";
  answer += "]}}";
  return answer;
}

struct Client {
  Client() {
    desktop = tw::desktop::CreateHeadlessDesktop(std::make_shared<tw::desktop::ManualClock>());
    context.desktop = desktop.get();
    window = std::make_unique<htmlayout::CMainWindow>(context, source);
    tw::client::InstallBilling(*window, [](tw::client::RequestKind, std::optional<std::string>) {});
    window->Create();
    tw::ui::Element root = window->root();
    root.SetAttribute("class", "normal-container index");
    window->document().SetViewport(1024, 700);
    Show();
  }
  void Show() {
    window->document().Layout();
    window->document().Paint(cr);
    cairo_surface_flush(surface);
  }
  ~Client() {
    window.reset();
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }

  std::unique_ptr<tw::desktop::Desktop> desktop;
  htmlayout::ClientContext context;
  UiFolderSource source;
  std::unique_ptr<htmlayout::CMainWindow> window;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 700);
  cairo_t* cr = cairo_create(surface);
};

// Registered first, so the process's peak memory before it is the idle client's.
void BM_HugeUpgradesAnswer(benchmark::State& state) {
  const std::string body = EmptyItemsAnswer(1 << 20);
  Client client;
  const double idle_mb = ResidentMb();
  const std::string small = R"({"status":200,"data":{"allServices":[{"id":1}]}})";
  std::size_t items = 0;
  double parse_ms = 0, handle_ms = 0, show_ms = 0;  // CPU time of each step
  for (auto _ : state) {
    // Each round starts from an ordinary catalogue, so the huge one really replaces it.
    state.PauseTiming();
    tw::ui::Value ordinary = tw::client::ParseAnswerBody(small);
    client.window->OnResponse(tw::client::RequestKind::ProductUpgrades,
                              htmlayout::Answer::OfJson(&ordinary));
    client.Show();
    state.ResumeTiming();
    const std::clock_t t0 = std::clock();
    tw::ui::Value answer = tw::client::ParseAnswerBody(body);
    const std::clock_t t1 = std::clock();
    client.window->OnResponse(tw::client::RequestKind::ProductUpgrades,
                              htmlayout::Answer::OfJson(&answer));
    const std::clock_t t2 = std::clock();
    client.Show();
    const std::clock_t t3 = std::clock();
    parse_ms += 1000.0 * static_cast<double>(t1 - t0) / CLOCKS_PER_SEC;
    handle_ms += 1000.0 * static_cast<double>(t2 - t1) / CLOCKS_PER_SEC;
    show_ms += 1000.0 * static_cast<double>(t3 - t2) / CLOCKS_PER_SEC;
    items = client.window->root().SelectAll(".buy-member-body .package-item").size();
  }
  state.counters["peak_mb_above_idle"] = PeakMb() - idle_mb;
  const double rounds = static_cast<double>(state.iterations());
  state.counters["parse_ms"] = parse_ms / rounds;
  state.counters["handle_ms"] = handle_ms / rounds;
  state.counters["layout_paint_ms"] = show_ms / rounds;
  state.counters["answer_items"] =
      static_cast<double>(tw::client::ParseAnswerBody(body)["data"]["allServices"].Count());
  state.counters["shown_items"] = static_cast<double>(items);
}
BENCHMARK(BM_HugeUpgradesAnswer)->Unit(benchmark::kMillisecond)->Iterations(3);

// The parse alone, to tell it from the handling.
void BM_ParseHugeUpgradesAnswer(benchmark::State& state) {
  const std::string body = EmptyItemsAnswer(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(tw::client::ParseAnswerBody(body));
}
BENCHMARK(BM_ParseHugeUpgradesAnswer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
