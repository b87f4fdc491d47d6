#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/desktop/desktop.h"

namespace tw::desktop {
namespace {

using namespace std::chrono_literals;

constexpr Msg kPing = WM_USER + 50;

class Counter : public MessageHandler {
 public:
  LResult HandleMessage(Hwnd, Msg msg, WParam, LParam, bool& handled) override {
    if (msg != kPing) return 0;
    handled = true;
    ++pings;
    return 7;
  }
  std::atomic<int> pings{0};
};

// A worker's answer that arrives while the UI thread is between two loops (the headless
// automation reading its next command) waits for the next loop instead of being dropped.
TEST(DesktopSendBetweenLoops, WaitsForTheNextLoop) {
  for (auto make : {&CreateHeadlessDesktop, &CreateGtkDesktop}) {
    auto desktop = make(SystemClock());
    if (!desktop) continue;  // no display for the GTK backend
    Counter counter;
    const Hwnd hwnd = desktop->CreateWindow(WindowSpec{"Ping", "", Rect{}, 0}, &counter);
    EXPECT_TRUE(desktop->RunUntil([] { return true; }, 10ms));  // a loop came and went

    std::atomic<LResult> result{-1};
    std::thread sender([&] { result = desktop->SendMessage(hwnd, kPing, 0, 0); });
    std::this_thread::sleep_for(30ms);  // the sender queues while no loop runs
    EXPECT_EQ(counter.pings.load(), 0);
    EXPECT_TRUE(desktop->RunUntil([&] { return counter.pings.load() == 1; }, 5s));
    sender.join();
    EXPECT_EQ(result.load(), 7);
    desktop->DestroyWindow(hwnd);
  }
}

}  // namespace
}  // namespace tw::desktop
