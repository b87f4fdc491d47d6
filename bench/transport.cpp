// Requests per second of the client's transport against devservice on loopback: each
// iteration sends a batch of requests at once and runs the headless loop until every
// answer has been delivered (WM_REQUEST_DONE handled, JSON parsed).
//
// Uses the devservice named by TAVOLOWIFI_SERVICE_INI when set (bench/transport_vs_curl.sh
// does that, so curl hits the same server), else starts one beside this program.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "client/core/service_config.h"
#include "client/core/transport.h"
#include "platform/desktop/desktop.h"
#include "platform/system/process.h"
#include "tests/support/devservice_process.h"

namespace {

using namespace tw;

class Counter : public desktop::MessageHandler {
 public:
  desktop::LResult HandleMessage(desktop::Hwnd, desktop::Msg msg, desktop::WParam,
                                 desktop::LParam lparam, bool& handled) override {
    if (msg != client::kRequestDoneMessage) return 0;
    handled = true;
    ++answers;
    if (lparam == 0) ++nulls;
    return 0;
  }
  long answers = 0;
  long nulls = 0;
};

struct Service {
  std::unique_ptr<test::DevServiceProcess> process;
  client::ServiceConfig config;
};

Service& TheService() {
  static Service service = [] {
    Service s;
    const char* ini = std::getenv("TAVOLOWIFI_SERVICE_INI");
    if (ini != nullptr && *ini != '\0') {
      s.config = client::ReadServiceConfig(ini);
    } else {
      s.process = std::make_unique<test::DevServiceProcess>(sys::ExecutableDir() + "/devservice");
      s.config = client::ReadServiceConfig(s.process->ini_path());
    }
    return s;
  }();
  return service;
}

// Shared connection: the start report path on the account host's connection.
// Fresh: the node server's path on a connection of its own per request (as the client
// does for the configuration, node, probe and URL hosts).
void RunBatches(benchmark::State& state, bool shared) {
  Service& service = TheService();
  if (service.process && !service.process->running()) {
    state.SkipWithError("devservice did not start");
    return;
  }
  auto desk = desktop::CreateHeadlessDesktop();
  Counter counter;
  const desktop::Hwnd hwnd = desk->CreateWindow({"Bench", "", {}, 0}, &counter);
  long total = 0;
  {
    client::Transport transport(*desk, service.config);
    const long batch = state.range(0);
    for (auto _ : state) {
      const long target = counter.answers + batch;
      for (long i = 0; i < batch; ++i) {
        if (shared) {
          transport.Send(client::RequestKind::Report, hwnd, service.config.account,
                         "/report/appstart?isFirst=0");
        } else {
          transport.Send(client::RequestKind::GetNodeCfg, hwnd, service.config.config,
                         std::string(client::RequestPath(client::RequestKind::GetNodeCfg)));
        }
      }
      if (!desk->RunUntil([&] { return counter.answers >= target; }, std::chrono::seconds(60))) {
        state.SkipWithError("answers did not arrive");
        break;
      }
      total += batch;
    }
  }
  desk->DestroyWindow(hwnd);
  if (counter.nulls != 0) state.SkipWithError("some answers were null");
  state.SetItemsProcessed(total);
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

void BM_TransportSharedConnection(benchmark::State& state) { RunBatches(state, true); }
void BM_TransportFreshConnection(benchmark::State& state) { RunBatches(state, false); }

BENCHMARK(BM_TransportSharedConnection)
    ->Arg(1)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TransportFreshConnection)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
