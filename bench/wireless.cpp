// One refresh of the hotspot list with 50 networks in view — read the library, build the
// network table and the markup, replace the list in the main document, lay the document
// out again — beside the relayout alone of the same document (after a change that
// styles nothing) in the same run. The
// refresh runs every 2 s on the user-interface thread, so "core_pct" (its CPU time / 2 s)
// is the part of one core that the list costs.
//
//   ratio = BM_RefreshWifiList50 / BM_RelayoutOnly
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>

#include "bench/ui_files.h"
#include "client/core/main_window.h"
#include "client/wireless/wifi_list.h"
#include "client/wireless/wireless.h"
#include "platform/desktop/desktop.h"
#include "tests/client/wireless/fake_wlan.h"

namespace {

using tw::bench::UiFolderSource;

// The main window over the real document, with 50 networks around (one connected,
// several names seen through more than one access point, some secured).
struct Fixture {
  Fixture() {
    desktop = tw::desktop::CreateHeadlessDesktop(std::make_shared<tw::desktop::ManualClock>());
    context.desktop = desktop.get();
    context.wlan = &wlan;
    wlan.current_result = 1;
    wlan.current_name = "Home";
    wlan.current_mac = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
    wlan.networks.push_back({"Home", wlan.current_mac, 81, false});
    for (int i = 1; i < 50; ++i) {
      tw::client::testing::FakeNetwork n;
      n.name = (i % 7 == 0 ? "咖啡馆-" : "Hotspot-") + std::to_string(i % 40);
      n.mac = {0xaa, 0xbb, 0xcc, 0, 0, static_cast<std::uint8_t>(i)};
      n.quality = static_cast<std::uint32_t>((i * 37) % 101);
      n.secure = i % 5 == 0;
      wlan.networks.push_back(n);
    }
    window = std::make_unique<htmlayout::CMainWindow>(context, source);
    window->Create();
    window->document().Layout();
    // A first refresh, so every run replaces a list of the same size.
    tw::client::RefreshWifiList(*window, &wlan);
    window->document().Layout();
  }

  std::unique_ptr<tw::desktop::Desktop> desktop;
  htmlayout::ClientContext context;
  UiFolderSource source;
  tw::client::testing::FakeWlan wlan;
  std::unique_ptr<htmlayout::CMainWindow> window;
};

// Share of one core, in percent, that the benchmarked work costs when it runs once every
// 2 s: the process's CPU time per iteration over 2 s.
class CoreShare {
 public:
  CoreShare() : start_(std::clock()) {}
  void Report(benchmark::State& state) const {
    const double cpu_seconds = static_cast<double>(std::clock() - start_) / CLOCKS_PER_SEC;
    const double iterations =
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["core_pct"] = 100.0 * cpu_seconds / iterations / 2.0;
  }

 private:
  std::clock_t start_;
};

// As the window's timer does it: with the memo of the last scan, so an unchanged radio
// costs the library reads and their comparison (BM_RefreshWithoutLayout50: the whole path).
void BM_RefreshWifiList50(benchmark::State& state) {
  Fixture f;
  tw::client::WifiListMemo memo;
  tw::client::RefreshWifiList(*f.window, &f.wlan, &memo);
  f.window->document().Layout();
  CoreShare share;
  for (auto _ : state) {
    f.wlan.calls.clear();
    tw::client::RefreshWifiList(*f.window, &f.wlan, &memo);
    f.window->document().Layout();
  }
  share.Report(state);
  state.counters["items"] =
      static_cast<double>(f.window->root().SelectAll(".internet-list .internet-item").size());
}
BENCHMARK(BM_RefreshWifiList50)->Unit(benchmark::kMillisecond);

void BM_RelayoutOnly(benchmark::State& state) {
  Fixture f;
  // An attribute that styles nothing changes, so the engine lays the whole document out
  // again exactly as it does after the list changed, without the list's own work.
  tw::ui::Element root = f.window->root();
  bool flip = false;
  CoreShare share;
  for (auto _ : state) {
    flip = !flip;
    root.SetAttribute("data-tick", flip ? "1" : "0");
    f.window->document().Layout();
  }
  share.Report(state);
}
BENCHMARK(BM_RelayoutOnly)->Unit(benchmark::kMillisecond);

// A refresh whose radio answer differs every time (networks come and go, levels move), as
// in a busy place: the list is replaced and laid out each time. "heap_kb_per_refresh" is
// what the process keeps per refresh after the run (0 when nothing is kept).
void BM_RefreshChangingWifiList50(benchmark::State& state) {
  Fixture f;
  int round = 0;
  auto change = [&] {
    ++round;
    for (std::size_t i = 1; i < f.wlan.networks.size(); ++i) {
      auto& n = f.wlan.networks[i];
      n.quality = static_cast<std::uint32_t>((i * 37 + round * 11) % 101);
      n.name = (i % 7 == 0 ? "咖啡馆-" : "Hotspot-") + std::to_string((i + round) % 60);
    }
  };
  for (int i = 0; i < 50; ++i) {  // warm: caches and sizes settle
    change();
    tw::client::RefreshWifiList(*f.window, &f.wlan);
    f.window->document().Layout();
  }
  const std::size_t before = mallinfo2().uordblks;
  CoreShare share;
  for (auto _ : state) {
    change();
    f.wlan.calls.clear();
    tw::client::RefreshWifiList(*f.window, &f.wlan);
    f.window->document().Layout();
  }
  share.Report(state);
  const double kept = static_cast<double>(mallinfo2().uordblks) - static_cast<double>(before);
  state.counters["heap_kb_per_refresh"] =
      std::max(0.0, kept) / 1024.0 /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_RefreshChangingWifiList50)->Unit(benchmark::kMillisecond);

// The refresh while the window is hidden (nothing paints, so nothing lays out): library
// reads, table, markup and replacing the list in the tree.
void BM_RefreshWithoutLayout50(benchmark::State& state) {
  Fixture f;
  CoreShare share;
  for (auto _ : state) {
    f.wlan.calls.clear();
    tw::client::RefreshWifiList(*f.window, &f.wlan);
  }
  share.Report(state);
}
BENCHMARK(BM_RefreshWithoutLayout50)->Unit(benchmark::kMicrosecond);

// The list's own work without the document: library reads, table and markup.
void BM_TableAndMarkup50(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    f.wlan.calls.clear();
    std::string markup = tw::client::BuildWifiListMarkup(
        tw::client::BuildNetworkTable(tw::client::ScanWifi(&f.wlan)));
    benchmark::DoNotOptimize(markup);
  }
}
BENCHMARK(BM_TableAndMarkup50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
