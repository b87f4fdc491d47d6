#include "client/core/main_window.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace htmlayout {
namespace {

using tw::client::RequestKind;
using tw::client::UiCheck;

class MapSource : public tw::client::ResourceSource {
 public:
  std::map<std::string, std::string> files;
  bool LookupFile(const std::string& name, std::string_view* bytes) override {
    auto it = files.find(name);
    if (it == files.end()) return false;
    *bytes = it->second;
    return true;
  }
};

constexpr const char* kDocument = R"(<html class="normal-container index"><body>
<div class="ngv-container" style="background: red"></div>
<div class="user-center-container" style="display: block"></div>
<div id="navMenu" style="display: block"></div>
<div class="logo-box"></div><div class="buy-member-guide"></div>
<div class="go-back-box"><span class="current-title" style="display: none"></span></div>
<div class="cancel-auto-modal" style="display: none"><span>old</span></div>
<div class="body-cover" style="display: none"></div>
<div class="shangwang-text">上网成功!塔沃带你畅游网络世界</div>
<div class="btn-shangwang success"></div>
<div class="body-container"><div class="tool-item" id="first-tool"></div><div class="tool-item" id="second-tool"></div></div>
<div class="login-form"><a class="long-button member-center" id="both"></a></div>
<div class="member-center" id="member"></div>
<ul><li class="internet-item success" id="connected"></li><li class="internet-item" id="open"></li></ul>
</body></html>)";

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<tw::desktop::ManualClock>();
    desktop_ = tw::desktop::CreateHeadlessDesktop(clock_);
    context_.desktop = desktop_.get();
    context_.config.app_page.clear();  // no browser is opened from a test
    answered_.clear();
    pressed_.clear();
    source_.files["index.html"] = kDocument;
    window_ = std::make_unique<CMainWindow>(context_, source_);
    for (int kind = 0; kind <= 24; ++kind) {
      window_->OnAnswer(static_cast<RequestKind>(kind),
                        [this, kind](const Answer&) { answered_.push_back(kind); });
    }
    for (int check = 1; check <= tw::client::kUiCheckCount; ++check) {
      window_->OnPress(static_cast<UiCheck>(check), [this, check](const tw::ui::Element&) {
        pressed_.push_back(static_cast<UiCheck>(check));
      });
    }
    ASSERT_NE(window_->Create(), 0u);
  }

  void Deliver(RequestKind kind, const std::string& json) {
    tw::ui::Value value = tw::ui::Value::FromString(json);
    desktop_->SendMessage(window_->hwnd(), WM_REQUEST_DONE, static_cast<tw::desktop::WParam>(kind),
                          reinterpret_cast<tw::desktop::LParam>(&value));
  }
  std::string RootClass() { return window_->root().GetAttribute("class").value_or(""); }
  tw::ui::Element Find(const char* selector) { return window_->root().Select(selector); }

  std::shared_ptr<tw::desktop::ManualClock> clock_;
  std::unique_ptr<tw::desktop::Desktop> desktop_;
  ClientContext context_;
  MapSource source_;
  std::unique_ptr<CMainWindow> window_;
  std::vector<int> answered_;
  std::vector<UiCheck> pressed_;
};

TEST_F(MainWindowTest, SessionExpiryRuleAppliesToStatus401OnKinds7To18Only) {
  struct Case {
    RequestKind kind;
    const char* answer;
    bool expired;
  };
  const Case cases[] = {
      {RequestKind::PaymentMy, R"({"status":401})", true},
      {RequestKind::UserReset, R"({"status":401})", true},
      {RequestKind::ServiceChange, R"({"status":401})", true},
      {RequestKind::UserLogin, R"({"status":401})", false},
      {RequestKind::PaymentMy, R"({"status":"401"})", false},
      {RequestKind::PaymentMy, R"({"status":200})", false},
      {RequestKind::PaymentMy, R"(not json)", false},
  };
  for (const Case& c : cases) {
    SetUp();
    window_->SetTimer(TIMER_ONLINE_PROBE, kOnlineProbePeriodMs);
    window_->SetTimer(TIMER_USER_ONLINE, kUserOnlinePeriodMs);
    Deliver(c.kind, c.answer);
    SCOPED_TRACE(std::string(c.answer) + " on kind " + std::to_string(static_cast<int>(c.kind)));
    if (c.expired) {
      EXPECT_TRUE(answered_.empty()) << "the kind's own handling must not run";
      EXPECT_EQ(RootClass(), "normal-container login");
      EXPECT_EQ(Find(".ngv-container").GetStyle("background"), "none");
      EXPECT_EQ(Find(".user-center-container").GetStyle("display"), "none");
      EXPECT_EQ(Find("#navMenu").GetStyle("display"), "none");
      EXPECT_EQ(Find(".go-back-box").GetStyle("display"), "none");
      EXPECT_EQ(Find(".go-back-box .current-title").GetStyle("display"), "block");
      EXPECT_EQ(Find(".cancel-auto-modal span").Text(), "登录信息已过期，请重新登录");
      EXPECT_EQ(Find(".cancel-auto-modal").GetStyle("display"), "block");
      EXPECT_EQ(Find(".body-cover").GetStyle("display"), "block");
      EXPECT_EQ(Find(".shangwang-text").Text(), "欢迎体验塔沃极速网络，请点击下面的按钮上网");
      EXPECT_EQ(Find(".btn-shangwang").GetAttribute("class").value_or(""), "btn-shangwang");
      EXPECT_EQ(Find(".btn-shangwang").GetState() & (tw::ui::STATE_LINK | tw::ui::STATE_DISABLED),
                tw::ui::STATE_LINK);
      EXPECT_FALSE(window_->IsTimerRunning(TIMER_ONLINE_PROBE));
      EXPECT_FALSE(window_->IsTimerRunning(TIMER_USER_ONLINE));
    } else {
      EXPECT_EQ(answered_, std::vector<int>{static_cast<int>(c.kind)});
      EXPECT_EQ(RootClass(), "normal-container index");
      EXPECT_TRUE(window_->IsTimerRunning(TIMER_ONLINE_PROBE));
    }
  }
}

TEST_F(MainWindowTest, NullAnswerSkipsTheStatusCheckAndReportsAreDropped) {
  desktop_->SendMessage(window_->hwnd(), WM_REQUEST_DONE,
                        static_cast<tw::desktop::WParam>(RequestKind::OrderService), 0);
  EXPECT_EQ(answered_, std::vector<int>{static_cast<int>(RequestKind::OrderService)});
  Deliver(RequestKind::Report, R"({"status":401})");
  Deliver(RequestKind::StopNetworkUrl, R"({"status":401})");
  EXPECT_EQ(answered_.size(), 1u);
  EXPECT_EQ(RootClass(), "normal-container index");
}

TEST_F(MainWindowTest, PointerAndKeysDriveTheDocument) {
  using namespace tw::desktop;
  window_.reset();
  source_.files["index.html"] = R"(<html><head><style>
body { margin: 0 } input { position: absolute; left: 100px; top: 100px; width: 200px; height: 30px }
</style></head><body><input id="phone" type="text"></body></html>)";
  window_ = std::make_unique<CMainWindow>(context_, source_);
  ASSERT_NE(window_->Create(), 0u);
  std::vector<std::pair<tw::ui::KeyEvent, int>> keys;
  window_->OnKeyEvent([&](const tw::ui::Element& target, tw::ui::KeyEvent event, int code) {
    if (target.GetAttribute("id") == "phone") keys.emplace_back(event, code);
    return false;
  });
  auto send = [&](Msg msg, WParam wparam, LParam lparam) {
    return desktop_->SendMessage(window_->hwnd(), msg, wparam, lparam);
  };
  auto click = [&](int x, int y) {
    send(WM_LBUTTONDOWN, 1, MakePointParam(x, y));
    send(WM_LBUTTONUP, 0, MakePointParam(x, y));
  };
  tw::ui::Element phone = Find("#phone");

  // The title bar moves the window, short of its buttons at the right end.
  const struct {
    int x, y;
    LResult hit;
  } hits[] = {{10, 10, HTCAPTION},
              {kMainWidth - 181, 29, HTCAPTION},
              {kMainWidth - 180, 10, HTCLIENT},
              {10, 30, HTCLIENT},
              {500, 300, HTCLIENT},
              {-3, 10, HTCLIENT}};
  for (const auto& h : hits) {
    EXPECT_EQ(send(WM_NCHITTEST, 0, MakePointParam(h.x, h.y)), h.hit) << h.x << "," << h.y;
  }

  // A click on the field gives it the keys: typed text, Backspace, Enter to the handler.
  click(150, 110);
  for (char32_t c : std::u32string(U"139x")) send(WM_CHAR, static_cast<WParam>(c), 1);
  send(WM_KEYDOWN, VK_BACK, 1);
  send(WM_KEYUP, VK_BACK, 1);
  send(WM_KEYDOWN, VK_RETURN, 1);
  send(WM_KEYUP, VK_RETURN, 1);
  EXPECT_EQ(phone.GetValue().Text(), "139");
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.back(), std::make_pair(tw::ui::KeyEvent::kUp, 13));

  // A release without a press here (a drag that began elsewhere) is no click.
  send(WM_LBUTTONUP, 0, MakePointParam(600, 400));
  send(WM_CHAR, '7', 1);
  EXPECT_EQ(phone.GetValue().Text(), "1397");
  // A click beside the field takes the keys away from it.
  click(600, 400);
  send(WM_CHAR, '5', 1);
  EXPECT_EQ(phone.GetValue().Text(), "1397");

  // The pointer hovers; a bigger window lays the document out at its new size.
  send(WM_MOUSEMOVE, 0, MakePointParam(150, 110));
  EXPECT_EQ(phone.GetState() & tw::ui::STATE_HOVER, tw::ui::STATE_HOVER);
  desktop_->MoveWindow(window_->hwnd(), {0, 0, 1600, 900});
  EXPECT_EQ(window_->document().HitTest(1500, 850), window_->document().HitTest(5, 5))
      << "the far corner is inside the document now";
}

// A window asks for its damage once asked to repaint (WM_TAKEDAMAGE), then draws it. A
// busy machine may ask between a press and its release: the view the release shows must
// still be asked for, although the window laid it out itself (to settle the focus).
TEST_F(MainWindowTest, AViewShownByAReleaseIsRepaintedAfterThePressWasDrawn) {
  using namespace tw::desktop;
  window_.reset();  // its end posted the quit: a desktop of its own for this window
  desktop_ = CreateHeadlessDesktop(clock_);
  context_.desktop = desktop_.get();
  source_.files["index.html"] = R"(<html><head><style>
body { margin: 0 } #back { position: absolute; left: 10px; top: 10px; width: 80px; height: 30px }
.centre, .home { height: 400px; background: #ddd } .home { background: #2c6 }
</style></head><body><div id="back" data-close=".centre" data-open=".home">back</div>
<div class="centre">centre</div><div class="home" style="display: none">home</div>
</body></html>)";
  window_ = std::make_unique<CMainWindow>(context_, source_);
  ASSERT_NE(window_->Create(), 0u);
  auto damage = [&] {
    Rect rect;
    desktop_->SendMessage(window_->hwnd(), WM_TAKEDAMAGE, 0, reinterpret_cast<LParam>(&rect));
    return rect;
  };
  desktop_->Pump();
  damage();  // the first frame

  desktop_->SendMessage(window_->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MakePointParam(20, 20));
  damage();  // the press's repaint, asked before the release came
  desktop_->SendMessage(window_->hwnd(), WM_LBUTTONUP, 0, MakePointParam(20, 20));
  ASSERT_EQ(window_->root().Select(".home").GetStyle("display"), "block");
  // The release asked for a repaint: its paint has taken the damage, none is left over.
  desktop_->Pump();
  const Rect left = damage();
  EXPECT_EQ(left.Width() * left.Height(), 0)
      << "the new view was never asked to be drawn: " << left.left << "," << left.top << " "
      << left.Width() << "x" << left.Height();
}

TEST_F(MainWindowTest, TimersRunTheirHandlersAndUnknownIdsAreSwallowed) {
  int wifi = 0;
  window_->OnTimerFired(TIMER_WIFI_LIST, [&] { ++wifi; });
  EXPECT_TRUE(window_->IsTimerRunning(TIMER_WIFI_LIST)) << "started by the creation sequence";
  clock_->Advance(std::chrono::milliseconds(kWifiListPeriodMs));
  desktop_->Pump();
  EXPECT_EQ(wifi, 1);
  bool handled = false;
  EXPECT_EQ(window_->HandleMessage(window_->hwnd(), tw::desktop::WM_TIMER, 7, 0, handled), 0);
  EXPECT_TRUE(handled);
  EXPECT_EQ(wifi, 1);
}

TEST_F(MainWindowTest, PressRoutingUsesFirstMatchesInCheckOrder) {
  struct Case {
    const char* selector;
    std::optional<UiCheck> expected;
  };
  const Case cases[] = {
      {"#first-tool", UiCheck::kToolItem},
      {"#second-tool", std::nullopt},  // only the first match of a selector counts
      {"#both", UiCheck::kSignIn},     // matches sign-in and account centre: sign-in first
      {"#member", std::nullopt},       // not the first match of ".member-center"
      {"#connected", std::nullopt},    // own-class tests are exact
      {"#open", UiCheck::kJoinWifi},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_->OnUiEvent(Find(c.selector)), c.expected) << c.selector;
  }
  // A press as the engine delivers it reaches the wired handler once.
  pressed_.clear();
  window_->document().Press(Find("#open"));
  EXPECT_EQ(pressed_, std::vector<UiCheck>{UiCheck::kJoinWifi});
}

TEST_F(MainWindowTest, TrayDoubleClickShowsTheHiddenWindow) {
  desktop_->ShowWindow(window_->hwnd(), false);
  EXPECT_EQ(desktop_->SendMessage(window_->hwnd(), WM_TRAY_NOTIFY, 0, tw::desktop::WM_MOUSEMOVE),
            1);
  EXPECT_FALSE(desktop_->IsVisible(window_->hwnd()));
  EXPECT_EQ(
      desktop_->SendMessage(window_->hwnd(), WM_TRAY_NOTIFY, 0, tw::desktop::WM_LBUTTONDBLCLK), 1);
  EXPECT_TRUE(desktop_->IsVisible(window_->hwnd()));
}

// Closing hides the window in the tray and says so once ever; the tray menu that panels
// show themselves shows the window again or quits, as the tray menu document's items do.
TEST_F(MainWindowTest, CloseToTrayIsToldOnceAndThePanelsMenuShowsOrQuits) {
  const std::string dir = ::testing::TempDir() + "tw-tray-notice-" +
                          std::to_string(::testing::UnitTest::GetInstance()->random_seed());
  std::filesystem::create_directories(dir);
  window_->ini_path = dir + "/tavolowifi.ini";
  std::vector<std::string> told;
  context_.notify = [&](const std::string& title, const std::string&) { told.push_back(title); };
  int terminated = -1;
  context_.terminate = [&](int code) { terminated = code; };
  for (int i = 0; i < 2; ++i) {
    desktop_->ShowWindow(window_->hwnd(), true);
    desktop_->SendMessage(window_->hwnd(), tw::desktop::WM_CLOSE, 0, 0);
    EXPECT_FALSE(desktop_->IsVisible(window_->hwnd()));
  }
  EXPECT_EQ(told, std::vector<std::string>{"塔沃WiFi 仍在运行"});

  desktop_->SendMessage(window_->hwnd(), WM_TRAY_NOTIFY, kTrayItemShow, tw::desktop::WM_COMMAND);
  EXPECT_TRUE(desktop_->IsVisible(window_->hwnd()));
  EXPECT_EQ(terminated, -1);
  desktop_->SendMessage(window_->hwnd(), WM_TRAY_NOTIFY, kTrayItemQuit, tw::desktop::WM_COMMAND);
  EXPECT_EQ(terminated, 0);
  EXPECT_EQ(desktop_->GetTrayHost(), tw::desktop::TrayHost::kNone) << "the icon goes first";
  std::filesystem::remove_all(dir);
}

TEST_F(MainWindowTest, CaretStopsBlinkingShownAfterAWhileWithoutInputAndBlinksAgainOnInput) {
  using namespace tw::desktop;
  // A desktop of its own: closing the first window left a quit pending that stops Pump.
  window_.reset();
  desktop_ = tw::desktop::CreateHeadlessDesktop(clock_);
  context_.desktop = desktop_.get();
  source_.files["index.html"] = R"(<html><head><style>
body { margin: 0 } input { position: absolute; left: 100px; top: 100px; width: 200px; height: 30px }
</style></head><body><input id="phone" type="text"></body></html>)";
  window_ = std::make_unique<CMainWindow>(context_, source_);
  ASSERT_NE(window_->Create(), 0u);
  auto send = [&](Msg msg, WParam wparam, LParam lparam) {
    return desktop_->SendMessage(window_->hwnd(), msg, wparam, lparam);
  };
  tw::ui::Document& doc = window_->document();
  // Half periods until the blink gives up, and whether the caret was ever hidden meanwhile.
  auto run_blinks = [&](int half_periods, bool* hidden) {
    for (int i = 0; i < half_periods; ++i) {
      clock_->Advance(std::chrono::milliseconds(kCaretBlinkHalfPeriodMs));
      desktop_->Pump();
      if (!doc.CaretVisible()) *hidden = true;
    }
  };
  const int timeout_half_periods =
      static_cast<int>(kCaretBlinkTimeoutMs / kCaretBlinkHalfPeriodMs) + 1;

  send(WM_LBUTTONDOWN, 1, MakePointParam(150, 110));
  send(WM_LBUTTONUP, 0, MakePointParam(150, 110));
  ASSERT_TRUE(doc.TextFieldFocused());
  ASSERT_TRUE(window_->IsTimerRunning(TIMER_CARET_BLINK));
  bool hidden = false;
  run_blinks(timeout_half_periods - 2, &hidden);
  EXPECT_TRUE(hidden) << "the caret blinks at first";
  EXPECT_TRUE(window_->IsTimerRunning(TIMER_CARET_BLINK));
  // Hidden at the last blink or not, it ends shown, and no timer wakes the window any more.
  for (int i = 0; i < 4 && window_->IsTimerRunning(TIMER_CARET_BLINK); ++i) {
    run_blinks(1, &hidden);
  }
  EXPECT_FALSE(window_->IsTimerRunning(TIMER_CARET_BLINK));
  EXPECT_TRUE(doc.CaretVisible());
  // Other messages (the list's refresh) leave it resting.
  clock_->Advance(std::chrono::milliseconds(kWifiListPeriodMs));
  desktop_->Pump();
  EXPECT_FALSE(window_->IsTimerRunning(TIMER_CARET_BLINK));
  EXPECT_TRUE(doc.CaretVisible());

  // Typing starts the blink again, for a whole new while.
  send(WM_CHAR, '1', 1);
  EXPECT_TRUE(window_->IsTimerRunning(TIMER_CARET_BLINK));
  hidden = false;
  run_blinks(timeout_half_periods - 2, &hidden);
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(window_->IsTimerRunning(TIMER_CARET_BLINK));
}

TEST_F(MainWindowTest, MissingDocumentLeavesABlankWindow) {
  source_.files.clear();
  CMainWindow blank(context_, source_);
  ASSERT_NE(blank.Create(), 0u);
  EXPECT_FALSE(blank.root().Select(".btn-shangwang"));
  blank.OnResponse(RequestKind::PaymentMy, Answer());  // no crash without a document
}

// Without a web browser (this backend has none) the navigation items still switch to the
// browser box the document declares, and its element stays empty.
TEST_F(MainWindowTest, NavigationItemsWithoutABrowserStillSwitchToTheBrowserBox) {
  source_.files["index.html"] = R"(<html><body>
<div class="webview-box" style="display: none"><div class="webview" type="webview"></div></div>
<div class="body-container"></div>
<div class="nav-item nav-home" data-open=".body-container" data-close=".webview-box"></div>
<div class="nav-item" id="navNav" data-open=".webview-box" data-close=".body-container"></div>
<div class="nav-item" id="navVideo" data-open=".webview-box" data-close=".body-container"></div>
</body></html>)";
  CMainWindow window(context_, source_);
  ASSERT_NE(window.Create(), 0u);
  const auto display = [&](const char* selector) {
    return window.root().Select(selector).GetStyle("display");
  };
  for (const char* item : {"#navNav", "#navVideo"}) {
    SCOPED_TRACE(item);
    EXPECT_TRUE(window.document().Press(window.root().Select(".nav-home")));
    EXPECT_EQ(display(".webview-box"), "none");
    EXPECT_TRUE(window.document().Press(window.root().Select(item)));
    EXPECT_EQ(display(".webview-box"), "block");
    EXPECT_EQ(display(".body-container"), "none");
    EXPECT_EQ(window.root().Select(".webview").InnerHtml(), "");
  }
}

}  // namespace
}  // namespace htmlayout
