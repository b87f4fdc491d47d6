// The headless backend: the shared message queue, a loop that sleeps on it, and windows
// that are records (no drawing; WM_PAINT only when a window asks for it).

#include <algorithm>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/desktop/message_queue.h"
#include "platform/system/debug.h"

namespace tw::desktop {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;
using Item = MessageQueue::Item;
using Next = MessageQueue::Next;

// Bounds one Pump against a handler that posts to itself for ever.
constexpr int kPumpLimit = 100000;
constexpr Rect kWorkArea{0, 0, 1920, 1040};
// RunUntil's condition may turn true through another thread without any message: look
// at it again at least this often.
constexpr std::chrono::milliseconds kConditionRecheck{20};

class HeadlessDesktop : public Desktop {
 public:
  explicit HeadlessDesktop(std::shared_ptr<Clock> clock)
      : queue_(std::make_shared<MessageQueue>(std::move(clock))),
        ui_thread_(std::this_thread::get_id()) {
    std::weak_ptr<MessageQueue> weak = queue_;
    listener_id_ = queue_->GetClock().AddAdvanceListener([weak] {
      if (auto queue = weak.lock()) queue->Wake();
    });
  }

  ~HeadlessDesktop() override {
    queue_->GetClock().RemoveAdvanceListener(listener_id_);
    queue_->ShutDown();
  }

  Hwnd CreateWindow(const WindowSpec& spec, MessageHandler* handler) override {
    if (!OnUiThread() || handler == nullptr) return 0;
    const Hwnd hwnd = queue_->AddWindow(spec, handler);
    if (CallHandler(hwnd, WM_CREATE, 0, reinterpret_cast<LParam>(&spec)) == -1) {
      DestroyWindow(hwnd);
      return 0;
    }
    if (!IsWindow(hwnd)) return 0;
    CallHandler(hwnd, WM_SIZE, 0, SizeParam(spec.rect));
    return hwnd;
  }

  void DestroyWindow(Hwnd hwnd) override {
    if (!OnUiThread()) return;
    std::vector<Hwnd> owned;
    if (!queue_->BeginDestroy(hwnd, &owned)) return;
    for (Hwnd other : owned) DestroyWindow(other);
    CallHandler(hwnd, WM_DESTROY, 0, 0);
    queue_->RemoveWindow(hwnd);
    minimized_.erase(hwnd);
    tray_owners_.erase(hwnd);
  }

  bool IsWindow(Hwnd hwnd) const override { return queue_->Contains(hwnd); }

  Hwnd FindWindow(const std::string& class_name, const std::string& title) const override {
    return queue_->Find(class_name, title);
  }

  LResult SendMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam) override {
    if (OnUiThread()) return CallHandler(hwnd, msg, wparam, lparam);
    // The sender keeps the queue alive while it wakes, so destroying the Desktop under a
    // blocked sender is safe.
    std::shared_ptr<MessageQueue> queue = queue_;
    return queue->SendAndWait(hwnd, msg, wparam, lparam);
  }

  bool PostMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam) override {
    return queue_->Post(hwnd, msg, wparam, lparam);
  }

  void PostQuitMessage(int exit_code) override { queue_->PostQuit(exit_code); }

  void SetTimer(Hwnd hwnd, std::uintptr_t id, std::uint32_t period_ms) override {
    queue_->SetTimer(hwnd, id, period_ms);
  }

  void KillTimer(Hwnd hwnd, std::uintptr_t id) override { queue_->KillTimer(hwnd, id); }

  bool IsTimerRunning(Hwnd hwnd, std::uintptr_t id) const override {
    return queue_->IsTimerRunning(hwnd, id);
  }

  int Run() override {
    if (!OnUiThread()) return 0;
    LoopScope scope(*queue_, /*program_loop=*/true);
    while (true) {
      const std::uint64_t seq = queue_->WakeSeq();
      Item item;
      const Next next = queue_->TakeNext(item, nullptr, /*with_paints=*/true);
      if (next == Next::kItem) {
        Dispatch(item);
      } else if (next == Next::kQuit) {
        if (std::optional<int> code = queue_->TakeQuit()) return *code;
      } else {
        queue_->WaitForWork(seq, std::nullopt);
      }
    }
  }

  int Pump() override {
    if (!OnUiThread()) return 0;
    MessageQueue::Skip skip;
    int count = 0;
    ++bounded_depth_;
    queue_->ReopenLoop();
    while (count < kPumpLimit) {
      Item item;
      if (queue_->TakeNext(item, &skip, /*with_paints=*/true) != Next::kItem) break;
      Dispatch(item);
      ++count;
    }
    --bounded_depth_;
    return count;
  }

  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) override {
    if (!done) return false;
    if (!OnUiThread()) return done();
    LoopScope scope(*queue_);
    ++bounded_depth_;
    struct Leave {
      int& depth;
      ~Leave() { --depth; }
    } leave{bounded_depth_};
    const TimePoint deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      const std::uint64_t seq = queue_->WakeSeq();
      Item item;
      const Next next = queue_->TakeNext(item, nullptr, /*with_paints=*/true);
      if (next == Next::kItem) {
        Dispatch(item);
        continue;
      }
      // A quit stays pending for the outer loop.
      const TimePoint now = std::chrono::steady_clock::now();
      if (next == Next::kQuit || now >= deadline) break;
      queue_->WaitForWork(seq, std::min(deadline, now + kConditionRecheck));
    }
    return done();
  }

  void RunModal(Hwnd owner, Hwnd popup, Hwnd also_close_on) override {
    if (!OnUiThread() || !IsWindow(popup)) return;
    LoopScope scope(*queue_);
    EnableWindow(owner, false);
    ShowWindow(popup, true);
    SetFocus(popup);
    // A popup destroyed by any other path would otherwise leave the owner disabled and
    // this loop waiting for a WM_CLOSE that can no longer come.
    while (IsWindow(popup)) {
      const std::uint64_t seq = queue_->WakeSeq();
      Item item;
      const Next next = queue_->TakeNext(item, nullptr, /*with_paints=*/true);
      if (next == Next::kQuit) break;
      if (next == Next::kNone) {
        // Pump never waits and RunUntil has a deadline, and this backend has no pointer or
        // keyboard that could ever close the popup: opened from inside either (automation
        // reads its next command only once they return), the popup's loop ends once
        // nothing more is due, as if the popup had lost the focus.
        if (bounded_depth_ > 0) break;
        queue_->WaitForWork(seq, std::nullopt);
        continue;
      }
      const bool closes =
          !item.send && item.msg == WM_CLOSE &&
          (item.hwnd == popup || (also_close_on != 0 && item.hwnd == also_close_on));
      Dispatch(item);
      if (closes) break;
    }
    EnableWindow(owner, true);
    if (IsWindow(owner)) SetFocus(owner);
  }

  void ShowWindow(Hwnd hwnd, bool visible) override { queue_->SetVisible(hwnd, visible); }
  bool IsVisible(Hwnd hwnd) const override { return queue_->IsVisible(hwnd); }
  void EnableWindow(Hwnd hwnd, bool enabled) override { queue_->SetEnabled(hwnd, enabled); }
  bool IsEnabled(Hwnd hwnd) const override { return queue_->IsEnabled(hwnd); }
  Rect GetWindowRect(Hwnd hwnd) const override { return queue_->RectOf(hwnd); }

  void MoveWindow(Hwnd hwnd, const Rect& rect) override {
    bool resized = false;
    if (!queue_->SetRect(hwnd, rect, &resized) || !resized) return;
    if (OnUiThread()) {
      CallHandler(hwnd, WM_SIZE, 0, SizeParam(rect));
    } else {
      PostMessage(hwnd, WM_SIZE, 0, SizeParam(rect));
    }
  }

  Rect WorkArea() const override { return kWorkArea; }

  void Invalidate(Hwnd hwnd) override { queue_->RequestPaint(hwnd); }

  void SetFocus(Hwnd hwnd) override {
    if (!OnUiThread()) return;
    Hwnd old = 0;
    if (!queue_->ExchangeFocus(hwnd, &old)) return;
    if (old != 0) CallHandler(old, WM_KILLFOCUS, hwnd, 0);
    if (hwnd != 0 && GetFocus() == hwnd) CallHandler(hwnd, WM_SETFOCUS, old, 0);
  }

  Hwnd GetFocus() const override { return queue_->Focus(); }

  Clock& GetClock() const override { return queue_->GetClock(); }

  void BringToFront(Hwnd hwnd) override {
    if (!IsWindow(hwnd)) return;
    TakeActivationToken();  // no compositor to hand it to
    minimized_.erase(hwnd);
    ShowWindow(hwnd, true);
    SetFocus(hwnd);
  }

  bool IsMinimized(Hwnd hwnd) const override { return minimized_.count(hwnd) != 0; }

  Point CursorPos() const override { return {}; }

  bool AddTrayIcon(Hwnd owner, Msg, const std::string&, std::string_view) override {
    if (!IsWindow(owner)) return false;
    tray_owners_.insert(owner);
    return true;
  }

  void RemoveTrayIcon(Hwnd owner) override {
    tray_owners_.erase(owner);
    tray_menus_.erase(owner);
  }

  void Notify(const std::string& title, const std::string& body) override {
    tw::sys::DebugOutput("notification: " + title + ": " + body);
  }

  void SetTrayMenu(Hwnd owner, const std::vector<TrayMenuItem>& items) override {
    if (tray_owners_.count(owner) != 0) tray_menus_[owner] = items;
  }

  void SetTrayTooltip(Hwnd owner, const std::string& title, const std::string& detail) override {
    if (tray_owners_.count(owner) == 0) return;
    tw::sys::DebugOutput("tray tool tip: " + title + (detail.empty() ? "" : ": " + detail));
  }

  TrayHost GetTrayHost() const override {
    return tray_owners_.empty() ? TrayHost::kNone : TrayHost::kHeadless;
  }

  // Nothing to blend on: the parameters are kept, no shadow is ever on the screen.
  void AttachShadow(Hwnd, const ShadowParams&) override {}
  Rect ShadowRect(Hwnd) const override { return {}; }

 private:
  using LoopScope = MessageQueue::LoopScope;

  bool OnUiThread() const { return std::this_thread::get_id() == ui_thread_; }

  void Dispatch(const Item& item) {
    queue_->Complete(item, CallHandler(item.hwnd, item.msg, item.wparam, item.lparam));
  }

  // Runs on the UI thread only, which is also the only thread that destroys windows, so
  // the handler found here stays valid for the call.
  LResult CallHandler(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam) {
    MessageHandler* handler = queue_->HandlerOf(hwnd);
    if (handler == nullptr) return 0;
    bool handled = false;
    LResult result = handler->HandleMessage(hwnd, msg, wparam, lparam, handled);
    if (handled) return result;
    switch (msg) {
      case WM_CLOSE:
        DestroyWindow(hwnd);
        break;
      case WM_NCLBUTTONDBLCLK:
        CallHandler(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, lparam);
        break;
      case WM_SYSCOMMAND:
        if ((wparam & 0xFFF0) == SC_MINIMIZE && IsWindow(hwnd)) minimized_.insert(hwnd);
        if ((wparam & 0xFFF0) == SC_RESTORE) minimized_.erase(hwnd);
        if ((wparam & 0xFFF0) == SC_CLOSE) CallHandler(hwnd, WM_CLOSE, 0, 0);
        break;
      default:
        break;
    }
    return 0;
  }

  std::shared_ptr<MessageQueue> queue_;
  std::thread::id ui_thread_;
  int bounded_depth_ = 0;  // Pump and RunUntil calls under way (UI thread only)
  int listener_id_ = 0;
  // UI thread only:
  std::set<Hwnd> minimized_;
  std::set<Hwnd> tray_owners_;
  std::map<Hwnd, std::vector<TrayMenuItem>> tray_menus_;
};

}  // namespace

std::unique_ptr<Desktop> CreateHeadlessDesktop(std::shared_ptr<Clock> clock) {
  return std::make_unique<HeadlessDesktop>(std::move(clock));
}

}  // namespace tw::desktop
