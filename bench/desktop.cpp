// Cost of the message layer's two paths that the transport and the UI lean on: a
// cross-thread SendMessage round trip (every server answer) and posting + pumping.
#include <benchmark/benchmark.h>

#include <future>
#include <thread>

#include "platform/desktop/desktop.h"

namespace {

using namespace tw::desktop;

class Echo : public MessageHandler {
 public:
  LResult HandleMessage(Hwnd, Msg, WParam wparam, LParam, bool& handled) override {
    handled = true;
    return static_cast<LResult>(wparam);
  }
};

// The benchmark thread plays the transport's worker; a helper thread is the UI thread
// (it creates the Desktop and runs its loop).
void BM_CrossThreadSend(benchmark::State& state) {
  std::promise<std::pair<Desktop*, Hwnd>> ready;
  std::thread ui([&] {
    auto desktop = CreateHeadlessDesktop();
    Echo echo;
    Hwnd hwnd = desktop->CreateWindow(WindowSpec{"Bench", "", Rect{}, 0}, &echo);
    ready.set_value({desktop.get(), hwnd});
    desktop->Run();
  });
  auto [desktop, hwnd] = ready.get_future().get();
  for (auto _ : state) {
    benchmark::DoNotOptimize(desktop->SendMessage(hwnd, WM_USER + 1, 1, 0));
  }
  desktop->PostQuitMessage(0);
  ui.join();
}
BENCHMARK(BM_CrossThreadSend)->UseRealTime();

void BM_PostAndPump(benchmark::State& state) {
  auto desktop = CreateHeadlessDesktop();
  Echo echo;
  Hwnd hwnd = desktop->CreateWindow(WindowSpec{"Bench", "", Rect{}, 0}, &echo);
  const int batch = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) desktop->PostMessage(hwnd, WM_USER + 2, i, 0);
    benchmark::DoNotOptimize(desktop->Pump());
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostAndPump)->Arg(1)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
