/*
 * Tests the Desktop message-loop interface, once for each backend, with GTK skipped where its
 * factory returns null. Each window gets a Recorder that logs every message under a mutex and may
 * answer through its `on` callback. Tests create windows through the fixture and drive the loop
 * with Run, Pump, RunUntil or RunModal. They advance a ManualClock shared with the desktop to make
 * timers due. The cases cover blocking and serialized cross-thread sends, modal popups, quit
 * codes, timer periods, messages to destroyed windows, senders at shutdown, and window creation,
 * focus and sizing.
 */
#include "platform/desktop/desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tw::desktop {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// A generous bound for loops that wait for another thread; reaching it is a failure.
constexpr milliseconds kPatience{20000};

// One logged call, holding the four arguments HandleMessage received.
struct Received {
  Hwnd hwnd;
  Msg msg;
  WParam wparam;
  LParam lparam;
};

// Records what reaches a window; `on` may answer a message (marks it handled).
class Recorder : public MessageHandler {
 public:
  // Returning a value sets `handled` and makes that value the result; std::nullopt leaves
  // `handled` untouched and the handler answers 0.
  std::function<std::optional<LResult>(Hwnd, Msg, WParam, LParam)> on;

  // The message is logged under the lock, but the callback runs after the lock is released, so a
  // callback that reenters the loop (RunModal, DestroyWindow, SetFocus) and reaches this Recorder
  // again cannot deadlock on the non-recursive mutex.
  LResult HandleMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam, bool& handled) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back({hwnd, msg, wparam, lparam});
    }
    if (on) {
      if (auto result = on(hwnd, msg, wparam, lparam)) {
        handled = true;
        return *result;
      }
    }
    return 0;
  }

  // Copies matching entries in arrival order, so callers can inspect them while other threads keep
  // logging.
  std::vector<Received> Of(Msg msg) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Received> out;
    for (const auto& r : received_) {
      if (r.msg == msg) out.push_back(r);
    }
    return out;
  }
  // A WM_TIMER's wparam is the timer id, so this lists the ids that fired, in order.
  std::vector<WParam> TimerIds() {
    std::vector<WParam> ids;
    for (const auto& r : Of(WM_TIMER)) ids.push_back(r.wparam);
    return ids;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Received> received_;
};

// Test-only message numbers in the WM_USER range that Win32 leaves to applications.
constexpr Msg WM_PING = WM_USER + 10;
constexpr Msg WM_OTHER = WM_USER + 11;

// Both backends keep the same rules; the GTK one runs when a display is there.
struct Backend {
  const char* name;
  // Builds a desktop whose timers read the given clock; a null result makes SetUp skip the test.
  std::unique_ptr<Desktop> (*make)(std::shared_ptr<Clock>);
};

class DesktopTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    desktop_ = Make(clock_);
    // GTEST_SKIP inside SetUp skips the test body too.
    if (!desktop_) GTEST_SKIP() << "no display for the " << GetParam().name << " backend";
  }

  std::unique_ptr<Desktop> Make(std::shared_ptr<Clock> clock) {
    return GetParam().make(std::move(clock));
  }

  // The default spec is 1024x700 at the origin, which WindowsCreationFocusAndDefaults checks
  // through WM_SIZE; owner 0 makes a top-level window.
  Hwnd Create(Recorder& handler, Hwnd owner = 0, const std::string& cls = "QDWiFi",
              const std::string& title = "塔沃WiFi") {
    WindowSpec spec{cls, title, Rect{0, 0, 1024, 700}, owner};
    Hwnd hwnd = desktop_->CreateWindow(spec, &handler);
    EXPECT_NE(hwnd, 0u);
    return hwnd;
  }

  // Timers on this clock fire only when a test calls Advance.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::unique_ptr<Desktop> desktop_;
};

INSTANTIATE_TEST_SUITE_P(Backends, DesktopTest,
                         ::testing::Values(Backend{"headless", &CreateHeadlessDesktop},
                                           Backend{"gtk", &CreateGtkDesktop}),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           // Uses the backend name as the test-name suffix, e.g. "headless" or
                           // "gtk".
                           return std::string(info.param.name);
                         });

TEST_P(DesktopTest, CrossThreadSendBlocksUntilTheUiThreadHandledIt) {
  Recorder main;
  Hwnd hwnd = Create(main);
  // The test thread is the UI thread: it creates the window and runs the loop.
  const auto ui_thread = std::this_thread::get_id();
  std::atomic<bool> sender_returned{false};
  bool handled = false;
  bool handled_while_sender_waited = false;
  bool handled_on_ui_thread = false;
  main.on = [&](Hwnd, Msg msg, WParam wparam, LParam lparam) -> std::optional<LResult> {
    if (msg != WM_PING) return std::nullopt;
    handled = true;
    // The sender sets the flag only after SendMessage returns, so reading false here proves the
    // sender was still blocked.
    handled_while_sender_waited = !sender_returned.load();
    handled_on_ui_thread = std::this_thread::get_id() == ui_thread;
    // Encoding both parameters (7 * 1000 + 42 = 7042) exposes a swapped wparam and lparam.
    return static_cast<LResult>(wparam) * 1000 + lparam;
  };

  LResult result = 0;
  std::thread sender([&] {
    result = desktop_->SendMessage(hwnd, WM_PING, 7, 42);
    sender_returned = true;
  });
  // `handled` is written and read on this thread only, so it needs no atomic.
  EXPECT_TRUE(desktop_->RunUntil([&] { return handled; }, kPatience));
  sender.join();
  EXPECT_EQ(result, 7042);
  EXPECT_TRUE(handled_while_sender_waited);
  EXPECT_TRUE(handled_on_ui_thread);

  // On the UI thread itself the handler is called directly, without a loop.
  EXPECT_EQ(desktop_->SendMessage(hwnd, WM_PING, 1, 2), 1002);
}

TEST_P(DesktopTest, SendsFromTwoThreadsAreHandledOneAtATime) {
  Recorder main;
  Hwnd hwnd = Create(main);
  int inside = 0;
  int overlaps = 0;
  main.on = [&](Hwnd, Msg msg, WParam wparam, LParam) -> std::optional<LResult> {
    if (msg != WM_PING) return std::nullopt;
    // `inside` is a plain int: if two sends ever ran the handler at once, it would reach 2 and
    // count an overlap.
    if (++inside != 1) ++overlaps;
    std::this_thread::yield();  // give the other sender a chance to barge in
    --inside;
    return static_cast<LResult>(wparam) + 1;
  };

  constexpr int kPerThread = 200;
  std::atomic<int> finished{0};
  std::atomic<int> wrong_answers{0};
  auto send_many = [&](WParam base) {
    for (int i = 0; i < kPerThread; ++i) {
      // The bases 0 and 10000 keep the two threads' answers apart (1..200 against 10001..10200),
      // so a reply delivered to the wrong sender counts as wrong.
      if (desktop_->SendMessage(hwnd, WM_PING, base + i, 0) != static_cast<LResult>(base + i + 1)) {
        ++wrong_answers;
      }
    }
    ++finished;
  };
  std::thread a(send_many, 0);
  std::thread b(send_many, 10000);
  EXPECT_TRUE(desktop_->RunUntil([&] { return finished.load() == 2; }, kPatience));
  a.join();
  b.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(wrong_answers.load(), 0);
  // All 400 sends reached the handler, and none was lost or doubled.
  EXPECT_EQ(main.Of(WM_PING).size(), 2u * kPerThread);
}

TEST_P(DesktopTest, SendIsHandledWhileTheUiThreadRunsAModalLoop) {
  Recorder main, popup;
  Hwnd owner = Create(main);
  // The popup is owned by the main window, which RunModal disables while the popup runs.
  Hwnd menu = Create(popup, owner, "CTrayMenuWindow", "");
  bool owner_disabled_meanwhile = false;
  bool popup_visible_meanwhile = false;
  main.on = [&](Hwnd, Msg msg, WParam, LParam) -> std::optional<LResult> {
    if (msg != WM_PING) return std::nullopt;
    owner_disabled_meanwhile = !desktop_->IsEnabled(owner);
    popup_visible_meanwhile = desktop_->IsVisible(menu);
    // The popup does not handle WM_CLOSE, so the default destroys it, and that ends RunModal.
    desktop_->PostMessage(menu, WM_CLOSE, 0, 0);  // the answer ends the popup
    return 99;
  };

  LResult result = 0;
  std::thread sender([&] { result = desktop_->SendMessage(owner, WM_PING, 0, 0); });
  // The sender thread's message is dispatched inside the modal loop, not after it.
  desktop_->RunModal(owner, menu);
  sender.join();
  EXPECT_EQ(result, 99);
  EXPECT_TRUE(owner_disabled_meanwhile);
  EXPECT_TRUE(popup_visible_meanwhile);
  // After the loop the owner is enabled again and gets the focus back.
  EXPECT_TRUE(desktop_->IsEnabled(owner));
  EXPECT_FALSE(desktop_->IsWindow(menu)) << "an unhandled WM_CLOSE destroys the window";
  EXPECT_EQ(popup.Of(WM_DESTROY).size(), 1u);
  EXPECT_EQ(desktop_->GetFocus(), owner);
}

TEST_P(DesktopTest, ModalLoopEndsOnCloseOfThePopupOrTheExtraWindowOrQuit) {
  enum class Ender { kClosePopup, kCloseAlso, kCloseOwnerNotAccepted, kQuit, kPopupLosesFocus };
  for (Ender ender : {Ender::kClosePopup, Ender::kCloseAlso, Ender::kCloseOwnerNotAccepted,
                      Ender::kQuit, Ender::kPopupLosesFocus}) {
    SCOPED_TRACE(static_cast<int>(ender));
    Recorder main, popup;
    Hwnd owner = Create(main);
    Hwnd menu = Create(popup, owner, "CTrayMenuWindow", "");
    // The owner treats WM_CLOSE as "hide" (handled), as the main window does.
    main.on = [&](Hwnd, Msg msg, WParam, LParam) -> std::optional<LResult> {
      if (msg == WM_CLOSE) return 0;
      return std::nullopt;
    };
    // A popup closes itself when it loses the focus.
    popup.on = [&](Hwnd hwnd, Msg msg, WParam, LParam) -> std::optional<LResult> {
      if (msg == WM_KILLFOCUS) desktop_->PostMessage(hwnd, WM_CLOSE, 0, 0);
      return std::nullopt;
    };
    // `also` names an extra window whose WM_CLOSE ends the loop; only kCloseAlso passes the owner,
    // and the rest pass 0.
    Hwnd also = ender == Ender::kCloseAlso ? owner : 0;
    // Queued before RunModal starts, so it shows that the modal loop dispatches earlier posts;
    // every case expects exactly one WM_OTHER.
    desktop_->PostMessage(owner, WM_OTHER, 0, 0);  // dispatched inside the loop
    switch (ender) {
      case Ender::kClosePopup:
        desktop_->PostMessage(menu, WM_CLOSE, 0, 0);
        break;
      case Ender::kCloseAlso:
        desktop_->PostMessage(owner, WM_CLOSE, 0, 0);
        break;
      // Without `also`, the owner's handled close (a hide) does not end the loop; the popup's
      // close that follows does.
      case Ender::kCloseOwnerNotAccepted:
        desktop_->PostMessage(owner, WM_CLOSE, 0, 0);
        desktop_->PostMessage(menu, WM_CLOSE, 0, 0);
        break;
      case Ender::kQuit:
        // Quit code 3 ends RunModal but stays queued, so Run returns 3 afterwards.
        desktop_->PostQuitMessage(3);
        break;
      case Ender::kPopupLosesFocus:
        // `main.on` is replaced before RunModal runs, so the ping moves the focus to the owner,
        // the popup gets WM_KILLFOCUS, and it posts its own WM_CLOSE.
        desktop_->PostMessage(owner, WM_PING, 0, 0);
        main.on = [&](Hwnd, Msg msg, WParam, LParam) -> std::optional<LResult> {
          if (msg == WM_PING) desktop_->SetFocus(owner);
          return std::nullopt;
        };
        break;
    }
    desktop_->RunModal(owner, menu, also);

    EXPECT_TRUE(desktop_->IsEnabled(owner));
    EXPECT_EQ(main.Of(WM_OTHER).size(), 1u);
    switch (ender) {
      case Ender::kClosePopup:
      case Ender::kPopupLosesFocus:
        EXPECT_FALSE(desktop_->IsWindow(menu));
        break;
      case Ender::kCloseAlso:
        EXPECT_EQ(main.Of(WM_CLOSE).size(), 1u);
        // The loop ended on the owner's close, so the popup was never closed.
        EXPECT_TRUE(desktop_->IsWindow(menu));
        break;
      case Ender::kCloseOwnerNotAccepted:
        EXPECT_EQ(main.Of(WM_CLOSE).size(), 1u);
        EXPECT_FALSE(desktop_->IsWindow(menu));
        break;
      case Ender::kQuit:
        // The quit is still there for the outer loop.
        EXPECT_TRUE(desktop_->IsWindow(menu));
        EXPECT_EQ(desktop_->Run(), 3);
        break;
    }
    desktop_->DestroyWindow(owner);
    // Destroying the owner also destroys the popup it owns.
    EXPECT_FALSE(desktop_->IsWindow(menu)) << "owned windows go with their owner";
  }
}

TEST_P(DesktopTest, PostQuitMessageEndsRunWithItsCodeAfterThePostedMessages) {
  Recorder main;
  Hwnd hwnd = Create(main);
  main.on = [&](Hwnd, Msg msg, WParam wparam, LParam) -> std::optional<LResult> {
    // The quit is posted while the second ping is handled, yet the third, queued earlier, is still
    // dispatched before Run returns 17.
    if (msg == WM_PING && wparam == 2) desktop_->PostQuitMessage(17);
    return std::nullopt;
  };
  desktop_->PostMessage(hwnd, WM_PING, 1, 0);
  desktop_->PostMessage(hwnd, WM_PING, 2, 0);
  desktop_->PostMessage(hwnd, WM_PING, 3, 0);
  EXPECT_EQ(desktop_->Run(), 17);
  EXPECT_EQ(main.Of(WM_PING).size(), 3u);

  // A quit from another thread wakes a sleeping loop.
  std::thread quitter([&] { desktop_->PostQuitMessage(4); });
  // The queue is empty, so Run sleeps until the other thread's PostQuitMessage wakes it.
  EXPECT_EQ(desktop_->Run(), 4);
  quitter.join();

  // A posted WM_QUIT counts as well; Pump leaves it to Run.
  desktop_->PostMessage(hwnd, WM_QUIT, 9, 0);
  // Pump dispatches nothing here and leaves the WM_QUIT queued, so Run then returns its wparam, 9.
  EXPECT_EQ(desktop_->Pump(), 0);
  EXPECT_EQ(desktop_->Run(), 9);
}

TEST_P(DesktopTest, TimersFireOnTheClockRestartWhenSetAgainAndStopWhenKilled) {
  Recorder main;
  Hwnd hwnd = Create(main);
  // Drops the WM_CREATE and WM_SIZE logged during creation.
  main.Clear();
  // Periods: id 0 every 2000 ms, id 7 every 50 ms, id 3 every 7,200,000 ms (two hours), all
  // counted from t = 0.
  desktop_->SetTimer(hwnd, 0, 2000);
  desktop_->SetTimer(hwnd, 7, 50);  // an id the window does not know still arrives
  desktop_->SetTimer(hwnd, 3, 2 * 3600 * 1000);
  EXPECT_EQ(desktop_->Pump(), 0) << "nothing is due before the clock moves";

  // At t = 50 only id 7 is due.
  clock_->Advance(milliseconds(50));
  desktop_->Pump();
  EXPECT_EQ(main.TimerIds(), std::vector<WParam>{7});
  desktop_->KillTimer(hwnd, 7);
  EXPECT_FALSE(desktop_->IsTimerRunning(hwnd, 7));

  // Setting a running timer again restarts its period.
  main.Clear();
  // At t = 1950 the restart moves id 0's next firing to 3950; the old schedule would have fired at
  // 2000, inside the next 100 ms step.
  clock_->Advance(milliseconds(1900));  // 1950 ms since the 2000 ms timer was set
  desktop_->SetTimer(hwnd, 0, 2000);
  clock_->Advance(milliseconds(100));
  desktop_->Pump();
  EXPECT_TRUE(main.TimerIds().empty());
  // t = 3950, the restarted due time.
  clock_->Advance(milliseconds(1900));
  desktop_->Pump();
  EXPECT_EQ(main.TimerIds(), std::vector<WParam>{0});

  // The 2-hour timer, and no burst for missed periods: one WM_TIMER per Pump.
  desktop_->KillTimer(hwnd, 0);
  main.Clear();
  // 50 + 1900 + 100 + 1900 = 3950 ms have passed, so this step leaves the clock 1 ms short of id
  // 3's two-hour mark.
  clock_->Advance(hours(2) - milliseconds(50 + 1900 + 100 + 1900 + 1));
  desktop_->Pump();
  EXPECT_TRUE(main.TimerIds().empty());
  clock_->Advance(milliseconds(1));
  desktop_->Pump();
  EXPECT_EQ(main.TimerIds(), std::vector<WParam>{3});
  // Seven hours span several missed periods, but each Pump delivers a single WM_TIMER for id 3.
  clock_->Advance(hours(7));
  desktop_->Pump();
  desktop_->Pump();
  EXPECT_EQ(main.TimerIds(), (std::vector<WParam>{3, 3}));
  EXPECT_TRUE(desktop_->IsTimerRunning(hwnd, 3));

  // hwnd + 100 names no window, so the timer is never set.
  desktop_->SetTimer(hwnd + 100, 1, 10);
  EXPECT_FALSE(desktop_->IsTimerRunning(hwnd + 100, 1)) << "no timer for a non-window";
}

TEST_P(DesktopTest, RunSleepsUntilAHandMovedClockReachesTheTimer) {
  Recorder main;
  Hwnd hwnd = Create(main);
  main.on = [&](Hwnd, Msg msg, WParam wparam, LParam) -> std::optional<LResult> {
    if (msg == WM_TIMER) desktop_->PostQuitMessage(static_cast<int>(wparam));
    return std::nullopt;
  };
  // The timer id comes back as Run's exit code through the handler's PostQuitMessage.
  desktop_->SetTimer(hwnd, 2, 3600 * 1000);
  std::thread mover([&] {
    // Two steps: the first leaves the timer short of due, so Run must go back to sleep.
    clock_->Advance(milliseconds(3600 * 1000 - 1));
    std::this_thread::sleep_for(milliseconds(5));
    clock_->Advance(milliseconds(1));
  });
  EXPECT_EQ(desktop_->Run(), 2);
  mover.join();
}

TEST_P(DesktopTest, RunWakesForATimerOnTheSystemClock) {
  // A separate desktop on the real clock; the 20 ms timer must wake Run with no Advance at all.
  auto desktop = Make(SystemClock());
  Recorder main;
  WindowSpec spec{"QDWiFi", "", Rect{}, 0};
  Hwnd hwnd = desktop->CreateWindow(spec, &main);
  main.on = [&](Hwnd, Msg msg, WParam, LParam) -> std::optional<LResult> {
    if (msg == WM_TIMER) desktop->PostQuitMessage(1);
    return std::nullopt;
  };
  desktop->SetTimer(hwnd, 0, 20);
  EXPECT_EQ(desktop->Run(), 1);
}

TEST_P(DesktopTest, RunUntilWithAHandMovedClockGivesUpInRealTime) {
  Recorder main;
  Hwnd hwnd = Create(main);
  // RunUntil's limit is real time: the manual clock never moves, so the timer never fires and the
  // call gives up after 30 ms with false.
  desktop_->SetTimer(hwnd, 1, 1000);  // never due: nobody moves the clock
  EXPECT_FALSE(desktop_->RunUntil([] { return false; }, milliseconds(30)));

  int pings = 0;
  main.on = [&](Hwnd, Msg msg, WParam, LParam) -> std::optional<LResult> {
    if (msg == WM_PING) ++pings;
    return std::nullopt;
  };
  desktop_->PostMessage(hwnd, WM_PING, 0, 0);
  EXPECT_TRUE(desktop_->RunUntil([&] { return pings == 1; }, kPatience));

  // A quit ends RunUntil and stays for the outer loop.
  desktop_->PostQuitMessage(6);
  // The quit makes RunUntil return false long before the limit, and it stays queued for Run.
  EXPECT_FALSE(desktop_->RunUntil([] { return false; }, kPatience));
  EXPECT_EQ(desktop_->Run(), 6);
}

TEST_P(DesktopTest, MessagesToDestroyedWindowsAreDropped) {
  Recorder main, other;
  Hwnd hwnd = Create(main);
  Hwnd keeper = Create(other);
  desktop_->PostMessage(hwnd, WM_PING, 1, 0);
  desktop_->SetTimer(hwnd, 0, 100);
  // The ping and the timer were queued or set before the destroy, and both are dropped with the
  // window.
  desktop_->DestroyWindow(hwnd);
  EXPECT_EQ(main.Of(WM_DESTROY).size(), 1u);
  main.Clear();

  clock_->Advance(milliseconds(500));
  desktop_->Pump();
  EXPECT_TRUE(main.Of(WM_PING).empty());
  EXPECT_TRUE(main.TimerIds().empty());
  EXPECT_FALSE(desktop_->IsTimerRunning(hwnd, 0));
  // PostMessage to a destroyed window fails, and SendMessage answers 0 both on the UI thread and
  // from another thread.
  EXPECT_FALSE(desktop_->PostMessage(hwnd, WM_PING, 2, 0));
  EXPECT_EQ(desktop_->SendMessage(hwnd, WM_PING, 3, 0), 0);
  LResult from_thread = -1;
  std::thread([&] { from_thread = desktop_->SendMessage(hwnd, WM_PING, 4, 0); }).join();
  EXPECT_EQ(from_thread, 0);
  EXPECT_TRUE(main.Of(WM_PING).empty());

  // A sender already waiting when its window goes is released with 0: the UI thread is
  // busy in another handler while the send queues up, and that handler destroys the window.
  std::atomic<bool> sending{false};
  LResult waited = -1;
  std::thread blocked;
  other.on = [&](Hwnd, Msg msg, WParam, LParam) -> std::optional<LResult> {
    if (msg != WM_OTHER) return std::nullopt;
    // This runs while `busy`'s WM_OTHER is being dispatched, so the UI thread is occupied and the
    // new sender has to wait; the destroy then releases it with 0.
    blocked = std::thread([&] {
      sending = true;
      waited = desktop_->SendMessage(keeper, WM_PING, 5, 0);
    });
    while (!sending.load()) std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(20));  // most likely queued by now; 0 either way
    desktop_->DestroyWindow(keeper);
    return 0;
  };
  Recorder third;
  Hwnd busy = Create(third);
  third.on = [&](Hwnd, Msg msg, WParam, LParam) -> std::optional<LResult> {
    // Called directly, other.on logs nothing in `other`; only messages that really reach `keeper`
    // would appear in `other`.
    return msg == WM_OTHER ? other.on(keeper, WM_OTHER, 0, 0) : std::nullopt;
  };
  desktop_->PostMessage(busy, WM_OTHER, 0, 0);
  // The first Pump runs the handler that destroys `keeper`; the second flushes anything left after
  // the sender thread has ended.
  desktop_->Pump();
  blocked.join();
  desktop_->Pump();
  EXPECT_EQ(waited, 0);
  EXPECT_FALSE(desktop_->IsWindow(keeper));
  EXPECT_TRUE(other.Of(WM_PING).empty());
}

TEST_P(DesktopTest, SendersNeverHangAtShutdown) {
  Recorder main;
  Hwnd hwnd = Create(main);

  desktop_->PostQuitMessage(0);
  // Run has returned, so later sends find no loop to answer them.
  EXPECT_EQ(desktop_->Run(), 0);
  // After the program's loop ended nobody will answer: a send returns 0 at once.
  LResult late = -1;
  std::thread([&] { late = desktop_->SendMessage(hwnd, WM_PING, 0, 0); }).join();
  EXPECT_EQ(late, 0);
  EXPECT_TRUE(main.Of(WM_PING).empty());

  // Blocked while the Desktop itself goes away.
  auto desktop = Make(clock_);
  Recorder other;
  Hwnd target = desktop->CreateWindow(WindowSpec{"X", "", Rect{}, 0}, &other);
  std::atomic<bool> returned{false};
  LResult result = -1;
  // Captures the raw pointer because this thread resets the owning unique_ptr while the sender
  // still waits.
  std::thread blocked([&, raw = desktop.get()] {
    result = raw->SendMessage(target, WM_PING, 0, 0);
    returned = true;
  });
  // Give the sender time to queue; either way it must come back with 0.
  std::this_thread::sleep_for(milliseconds(20));
  // Destroying the Desktop has to release the blocked sender with 0.
  desktop.reset();
  blocked.join();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(other.Of(WM_PING).empty());
}

TEST_P(DesktopTest, WindowsCreationFocusAndDefaults) {
  Recorder refuses;
  refuses.on = [](Hwnd, Msg msg, WParam, LParam) -> std::optional<LResult> {
    // Returning -1 from WM_CREATE refuses the window: CreateWindow gives 0, the handler still gets
    // WM_DESTROY, and FindWindow cannot see it.
    if (msg == WM_CREATE) return -1;
    return std::nullopt;
  };
  EXPECT_EQ(desktop_->CreateWindow(WindowSpec{"Refused", "", Rect{}, 0}, &refuses), 0u);
  EXPECT_EQ(refuses.Of(WM_DESTROY).size(), 1u);
  EXPECT_EQ(desktop_->FindWindow("Refused", ""), 0u);
  // A window without a handler is refused as well.
  EXPECT_EQ(desktop_->CreateWindow(WindowSpec{}, nullptr), 0u);

  Recorder main, popup;
  Hwnd hwnd = Create(main);
  Hwnd menu = Create(popup, hwnd, "CTitleMenuWindow", "");
  ASSERT_EQ(main.Of(WM_CREATE).size(), 1u);
  // WM_SIZE packs the width into the low 16 bits and the height into the high 16.
  EXPECT_EQ(main.Of(WM_SIZE).at(0).lparam, 1024 | (700 << 16));
  EXPECT_EQ(desktop_->FindWindow("QDWiFi", "塔沃WiFi"), hwnd);
  EXPECT_EQ(desktop_->FindWindow("QDWiFi", "other"), 0u);
  EXPECT_EQ(desktop_->FindWindow("CTitleMenuWindow", ""), menu);
  // New windows start hidden and enabled.
  EXPECT_FALSE(desktop_->IsVisible(hwnd));
  EXPECT_TRUE(desktop_->IsEnabled(hwnd));

  desktop_->SetFocus(hwnd);
  desktop_->SetFocus(menu);
  // On a focus move, the loser's WM_KILLFOCUS carries the new focus and the gainer's WM_SETFOCUS
  // carries the old one.
  ASSERT_EQ(main.Of(WM_KILLFOCUS).size(), 1u);
  EXPECT_EQ(main.Of(WM_KILLFOCUS)[0].wparam, menu);
  EXPECT_EQ(popup.Of(WM_SETFOCUS).at(0).wparam, hwnd);

  // Paint requests are coalesced into one WM_PAINT. (GTK paints shown windows only, when
  // GTK draws: gtk_desktop_test covers it.)
  main.Clear();
  desktop_->Invalidate(hwnd);
  desktop_->Invalidate(hwnd);
  // Rect{10, 10, 810, 610} is 800x600, so WM_SIZE carries 800 | (600 << 16).
  desktop_->MoveWindow(hwnd, Rect{10, 10, 810, 610});
  desktop_->Pump();
  if (std::string(GetParam().name) == "headless") {
    EXPECT_EQ(main.Of(WM_PAINT).size(), 1u);
  }
  EXPECT_EQ(main.Of(WM_SIZE).at(0).lparam, 800 | (600 << 16));
  EXPECT_EQ(desktop_->GetWindowRect(hwnd).Width(), 800);
}

// Headless, nobody can close a popup: one opened while Pump or RunUntil drives the loop
// (automation does, between two commands) must not keep that call from returning.
TEST(HeadlessModalTest, PopupOpenedInsidePumpOrRunUntilDoesNotBlockIt) {
  for (bool through_run_until : {false, true}) {
    SCOPED_TRACE(through_run_until ? "RunUntil" : "Pump");
    // Only the headless backend is tested here, on a clock that never moves.
    std::unique_ptr<Desktop> desktop = CreateHeadlessDesktop(std::make_shared<ManualClock>());
    Recorder main, popup;
    Hwnd owner = desktop->CreateWindow({"QDWiFi", "", Rect{0, 0, 100, 100}, 0}, &main);
    Hwnd menu = desktop->CreateWindow({"CTitleMenuWindow", "", Rect{0, 0, 10, 10}, owner}, &popup);
    bool inside_loop = false, owner_disabled_meanwhile = false;
    main.on = [&](Hwnd, Msg msg, WParam, LParam) -> std::optional<LResult> {
      if (msg == WM_PING) {
        // This nested modal loop must return by itself once nothing is left to dispatch, because
        // no one will close the popup.
        desktop->RunModal(owner, menu);
        return 1;
      }
      if (msg == WM_OTHER) {  // dispatched inside the popup's loop
        inside_loop = true;
        owner_disabled_meanwhile = !desktop->IsEnabled(owner);
        return 1;
      }
      return std::nullopt;
    };
    desktop->PostMessage(owner, WM_PING, 0, 0);
    desktop->PostMessage(owner, WM_OTHER, 0, 0);
    if (through_run_until) {
      // The predicate is never true, so RunUntil returns false after 50 ms, and only if the nested
      // loop let go.
      EXPECT_FALSE(desktop->RunUntil([] { return false; }, std::chrono::milliseconds(50)));
    } else {
      desktop->Pump();
    }
    EXPECT_TRUE(inside_loop);
    EXPECT_TRUE(owner_disabled_meanwhile);
    EXPECT_TRUE(desktop->IsEnabled(owner));
    EXPECT_EQ(desktop->GetFocus(), owner);
    // RunModal leaves the popup alive when it returns this way.
    EXPECT_TRUE(desktop->IsWindow(menu)) << "left for its caller to destroy";
  }
}

}  // namespace
}  // namespace tw::desktop
