// The four popups with their real documents, each in its nested modal loop on the
// headless desktop: what they show, what their items do, and when they close.
#include "client/core/popups.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "tests/support/loopback_server.h"
#include "tests/support/ui_folder.h"

namespace htmlayout {
namespace {

namespace fs = std::filesystem;
using tw::desktop::Rect;

using UiFolder = tw::test::UiFolder;

// Each expected rectangle follows from its inputs. The tray menu is 131 by 70 and ends 5 pixels
// left of and above the pointer: 1270-5-131 = 1134 and 1020-5-70 = 945. The title menu's right
// edge is the pointer's x, and it is 133 wide and 150 tall from the pointer's y. The dialog is 476
// by 332 inside a 1024 by 700 window, so it starts 274 and 184 in: 100+274 = 374 and 50+184 = 234.
TEST(PopupPlaces, MenusSitByThePointerAndDialogsOnTheMainWindow) {
  struct Case {
    Rect got, want;
  } cases[] = {
      // Right-clicked near the bottom-right corner: above and left of the pointer.
      {TrayMenuRect(1270, 1020), {1134, 945, 1265, 1015}},
      {TitleMenuRect(900, 20), {767, 20, 900, 170}},
      {CentredOn({100, 50, 1124, 750}, kDialogWidth, kDialogHeight), {374, 234, 850, 566}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.left, c.want.left);
    EXPECT_EQ(c.got.top, c.want.top);
    EXPECT_EQ(c.got.right, c.want.right);
    EXPECT_EQ(c.got.bottom, c.want.bottom);
  }
  // The menu's size is checked apart from where the pointer puts it.
  EXPECT_EQ(TrayMenuRect(0, 0).Width(), 131);
  EXPECT_EQ(TrayMenuRect(0, 0).Height(), 70);
}

// The text keeps everything before the second dot and is empty when there is no second dot. So
// "2..1", whose second dot is at index 2, gives "2.", while "2.3", "2" and "" all give "".
TEST(AboutVersion, CutBeforeTheSecondDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"2.3.1.0", "2.3"}, {"10.20.3.4", "10.20"}, {"2.3", ""}, {"2", ""}, {"", ""}, {"2..1", "2."}};
  for (const auto& [version, shown] : cases) EXPECT_EQ(AboutVersionText(version), shown) << version;
}

class PopupsTest : public ::testing::Test {
 protected:
  // Every test gets its own headless desktop and an autostart folder named after the process id.
  // The folder is emptied first so that an entry left by an earlier run cannot change what the
  // title menu shows.
  void SetUp() override {
    desktop_ = tw::desktop::CreateHeadlessDesktop();
    context_.desktop = desktop_.get();
    context_.product_version = "2.3.1.0";
    autostart_ = fs::temp_directory_path() / ("tw-popups-" + std::to_string(getpid()));
    fs::remove_all(autostart_);
    fs::create_directories(autostart_);
    context_.autostart_dir = autostart_.string();
    // terminate only records its exit code, so pressing the quit item leaves the test process
    // running.
    context_.terminate = [this](int code) { exit_codes_.push_back(code); };
    // The main page holds just the title-bar menu button; the anchor test replaces it with one of
    // known size and place.
    ui_.files["index.html"] = "<html><body><div class='system-btn-menu'></div></body></html>";
  }
  void TearDown() override {
    // The main window goes before the transport, because context_ hands it a pointer to
    // transport_.
    main_.reset();
    transport_.reset();
    fs::remove_all(autostart_);
  }

  void CreateMain() {
    main_ = std::make_unique<CMainWindow>(context_, ui_);
    // A zero handle means the main window was not made, and every popup here needs it as owner.
    ASSERT_NE(main_->Create(), 0u);
    desktop_->ShowWindow(main_->hwnd(), true);
  }

  // Runs `popup` modally; `inside` runs once inside its loop (from a posted message).
  void RunInside(CPopupWindow& popup, const Rect& rect, std::function<void()> inside,
                 Hwnd also_close_on = 0) {
    // RunModal blocks in the popup's own loop, so the check cannot run from this frame. Instead it
    // is posted to a helper window, and the popup's loop delivers it. If the popup closes before
    // that message is taken, helper.ran stays false and the expectation below reports it.
    Helper helper{std::move(inside)};
    const Hwnd hwnd = desktop_->CreateWindow({"helper", "", {}, 0}, &helper);
    desktop_->PostMessage(hwnd, tw::desktop::WM_USER, 0, 0);
    popup.RunModal(rect, also_close_on);
    // helper is a local, so its window is destroyed before helper goes out of scope.
    desktop_->DestroyWindow(hwnd);
    EXPECT_TRUE(helper.ran) << "the popup's loop ended before its check ran";
  }

  struct Helper : tw::desktop::MessageHandler {
    explicit Helper(std::function<void()> f) : fn(std::move(f)) {}
    std::function<void()> fn;
    bool ran = false;
    // Only WM_USER is taken; every other message returns 0 unhandled.
    LResult HandleMessage(Hwnd, Msg msg, WParam, LParam, bool& handled) override {
      if (msg != tw::desktop::WM_USER) return 0;
      handled = true;
      ran = true;
      fn();
      return 0;
    }
  };

  // A leading '#' means an id, looked up without the '#'; anything else goes to Find as a
  // selector. The ASSERT_TRUE only leaves Press, not the calling test.
  static void Press(CPopupWindow& popup, const char* selector) {
    tw::ui::Element target =
        selector[0] == '#' ? popup.Doc().FindById(selector + 1) : popup.Doc().Find(selector);
    ASSERT_TRUE(target) << selector;
    popup.document().Press(target);
  }

  // transport_ and main_ are reset explicitly in TearDown rather than left to member destruction
  // order.
  std::unique_ptr<tw::desktop::Desktop> desktop_;
  ClientContext context_;
  UiFolder ui_;
  fs::path autostart_;
  std::unique_ptr<tw::client::Transport> transport_;
  std::unique_ptr<CMainWindow> main_;
  std::vector<int> exit_codes_;
};

TEST_F(PopupsTest, AboutShowsTheShortVersionDisablesTheOwnerAndClosesOnFocusLoss) {
  CreateMain();
  CAboutUsWindow about(*main_);
  Hwnd seen = 0;
  RunInside(about, CentredOn(desktop_->GetWindowRect(main_->hwnd()), 476, 332), [&] {
    seen = about.hwnd();
    EXPECT_EQ(about.Doc().Find("#version").Text(), "2.3");
    EXPECT_FALSE(desktop_->IsEnabled(main_->hwnd())) << "the main window waits meanwhile";
    EXPECT_TRUE(desktop_->IsVisible(seen));
    EXPECT_EQ(desktop_->GetFocus(), seen);
    desktop_->SetFocus(0);  // another program's window takes the keyboard
  });
  EXPECT_NE(seen, 0u);
  // Once the about window has closed its handle is no longer a window, and the nested loop has
  // re-enabled the owner.
  EXPECT_FALSE(desktop_->IsWindow(seen)) << "closed on losing the focus";
  EXPECT_TRUE(desktop_->IsEnabled(main_->hwnd()));

  // A second about window shows that the close button ends the loop just as losing the focus did.
  CAboutUsWindow again(*main_);
  RunInside(again, {0, 0, 476, 332}, [&] {
    seen = again.hwnd();
    Press(again, ".close");
  });
  EXPECT_FALSE(desktop_->IsWindow(seen));
}

TEST_F(PopupsTest, TitleMenuAutostartBoxToggledTwiceLeavesTheFolderAsItWas) {
  CreateMain();
  const std::string entry = AutostartEntryPath(autostart_.string());
  // Each call opens a fresh menu and checks that the hook's display and the box's checked state
  // both match expect_hook_before. It then presses the box once.
  auto toggle = [&](bool expect_hook_before) {
    CTitleMenuWindow menu(*main_);
    RunInside(menu, TitleMenuRect(900, 20), [&] {
      EXPECT_EQ(menu.Doc().Find(".auto-start-hook").GetStyle("display"),
                expect_hook_before ? "block" : "none");
      const std::uint32_t state = menu.Doc().Find(".auto-start-box").GetState();
      EXPECT_EQ((state & tw::ui::STATE_CHECKED) != 0, expect_hook_before);
      Press(menu, ".title-menu");  // not an item: the menu stays open
      EXPECT_TRUE(desktop_->IsWindow(menu.hwnd()));
      Press(menu, ".auto-start-box");
    });
  };
  // The first press writes the entry file, whose text must hold an Exec= line and the enabled
  // flag.
  toggle(false);
  ASSERT_TRUE(fs::exists(entry));
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Exec="), std::string::npos);
  EXPECT_NE(text.str().find("X-GNOME-Autostart-enabled=true"), std::string::npos);
  // The second press removes the file, so the folder ends up empty.
  toggle(true);
  EXPECT_TRUE(fs::is_empty(autostart_)) << "the folder is as it was";
}

TEST_F(PopupsTest, TitleMenuItemsPostToTheMainWindow) {
  CreateMain();
  int updates = 0;
  // launch_updater is replaced by a counter, so the update item is checked without starting
  // anything.
  context_.launch_updater = [&] { ++updates; };
  CTitleMenuWindow menu(*main_);
  RunInside(menu, TitleMenuRect(900, 20), [&] { Press(menu, ".update-box"); });
  EXPECT_EQ(updates, 1);
  // The about item asks the main window, which opens the about window from its queue
  // (the menu, losing the focus to it, closes); it is closed from inside its own loop.
  Hwnd about = 0;
  // closer is made before the menu but posted to only after the about item's press. Its message
  // therefore comes after the main window's request, while the about window's loop runs. It finds
  // that window by class and title and posts WM_CLOSE to end its loop.
  Helper closer{[&] {
    about = desktop_->FindWindow("qdlAboutUs", "关于我们");
    if (about != 0) desktop_->PostMessage(about, tw::desktop::WM_CLOSE, 0, 0);
  }};
  const Hwnd helper = desktop_->CreateWindow({"helper", "", {}, 0}, &closer);
  CTitleMenuWindow menu2(*main_);
  RunInside(menu2, TitleMenuRect(900, 20), [&] {
    Press(menu2, ".about-us-box");
    desktop_->PostMessage(helper, tw::desktop::WM_USER, 0, 0);
  });
  desktop_->DestroyWindow(helper);
  // about is nonzero only if the lookup found the window while it was open.
  EXPECT_NE(about, 0u) << "WM_SHOW_ABOUT opened the about window";
}

// Where the window system places windows itself (Wayland), the title-bar menu hangs from
// its button: it is opened with the button's box in the main window as its anchor.
TEST_F(PopupsTest, TitleMenuIsAnchoredToItsButton) {
  // With zero body margin, the button's margins and size put its box at 300,6, 24 wide and 20
  // tall. The expected anchor is therefore 300,6 to 324,26.
  ui_.files["index.html"] =
      "<html><body style='margin:0'><div class='system-btn-menu' "
      "style='margin-left:300px;margin-top:6px;width:24px;height:20px'></div></body></html>";
  CreateMain();
  std::optional<Rect> anchor;
  // The hook records the created popup's anchor and posts WM_CLOSE to it, so the menu's loop ends
  // without any further step.
  context_.popup_created = [&](CPopupWindow& popup) {
    anchor = popup.anchor();
    desktop_->PostMessage(popup.hwnd(), tw::desktop::WM_CLOSE, 0, 0);
  };
  main_->document().Press(main_->Doc().Find(".system-btn-menu"));
  desktop_->Pump();
  // The hook is cleared so no later popup in this test is closed by it.
  context_.popup_created = nullptr;
  ASSERT_TRUE(anchor.has_value()) << "the button did not open the menu";
  EXPECT_EQ(anchor->left, 300);
  EXPECT_EQ(anchor->top, 6);
  EXPECT_EQ(anchor->right, 324);
  EXPECT_EQ(anchor->bottom, 26);
}

TEST_F(PopupsTest, TrayMenuShowsTheMainWindowOrQuitsRemovingTheIcon) {
  CreateMain();
  // Creating the main window adds its icon, which the headless desktop reports as its own tray
  // host.
  EXPECT_EQ(desktop_->GetTrayHost(), tw::desktop::TrayHost::kHeadless) << "added at creation";
  // Closing the main window hides it (to the tray).
  desktop_->SendMessage(main_->hwnd(), tw::desktop::WM_CLOSE, 0, 0);
  EXPECT_FALSE(desktop_->IsVisible(main_->hwnd()));
  EXPECT_TRUE(desktop_->IsWindow(main_->hwnd()));

  CTrayMenuWindow show(*main_);
  // The show item makes the hidden main window visible again.
  RunInside(show, TrayMenuRect(1270, 1020), [&] { Press(show, "#showmain"); });
  EXPECT_TRUE(desktop_->IsVisible(main_->hwnd()));

  // A WM_CLOSE to the main window also ends the tray menu's loop.
  CTrayMenuWindow closed(*main_);
  // Passing the main window as also_close_on is what lets the WM_CLOSE posted to it end this
  // menu's loop.
  RunInside(
      closed, TrayMenuRect(1270, 1020),
      [&] { desktop_->PostMessage(main_->hwnd(), tw::desktop::WM_CLOSE, 0, 0); }, main_->hwnd());

  CTrayMenuWindow quit(*main_);
  RunInside(quit, TrayMenuRect(1270, 1020), [&] {
    Press(quit, "#quit");
    desktop_->PostMessage(quit.hwnd(), tw::desktop::WM_CLOSE, 0, 0);  // the test's process lives on
  });
  // terminate was called exactly once, with code 0.
  EXPECT_EQ(exit_codes_, std::vector<int>{0});
  EXPECT_EQ(desktop_->GetTrayHost(), tw::desktop::TrayHost::kNone) << "the icon is removed first";
}

TEST_F(PopupsTest, WithoutATrayClosingMinimisesInsteadOfHiding) {
  CreateMain();
  // With the icon removed there is no tray to hide into, so closing minimises instead.
  desktop_->RemoveTrayIcon(main_->hwnd());
  desktop_->SendMessage(main_->hwnd(), tw::desktop::WM_CLOSE, 0, 0);
  EXPECT_TRUE(desktop_->IsVisible(main_->hwnd()));
  EXPECT_TRUE(desktop_->IsMinimized(main_->hwnd()));
  // The tray's activation (and a second start) brings it back.
  desktop_->SendMessage(main_->hwnd(), WM_TRAY_NOTIFY, 0, tw::desktop::WM_LBUTTONDBLCLK);
  EXPECT_FALSE(desktop_->IsMinimized(main_->hwnd()));
}

TEST_F(PopupsTest, ContactAsksForKind24FillsFromTheAnswerAndKeepsItForTheNextOpening) {
  tw::test::LoopbackServer server;
  std::string body;
  bool fail = false;
  // The answer waits until the window was seen without one (a quick answer could come
  // before the first look).
  bool answer = false;
  std::condition_variable answer_cv;
  std::mutex mu;
  server.server().Post(
      "/api/client/proxynodeinfo", [&](const httplib::Request& req, httplib::Response& res) {
        {
          std::unique_lock<std::mutex> lock(mu);
          // The handler blocks its server thread for up to 10 seconds until the test, having seen
          // the placeholder, sets answer. body is written under the same lock so the test can read
          // it safely afterwards.
          answer_cv.wait_for(lock, std::chrono::seconds(10), [&] { return answer; });
          body = req.body;
          // fail makes the second opening receive a 500, which leaves the cache as the only source
          // of text.
          if (fail) {
            res.status = 500;
            return;
          }
        }
        res.set_content(R"({"status":200,"data":{"name":"塔沃客服","serviceqq":"800800",)"
                        R"("qqGroup":"12345","customerPhone":"400-100","saleAddress":"深圳",)"
                        R"("salePhone":"0755-1"}})",
                        "application/json");
      });
  ASSERT_GT(server.Start(), 0);
  // The product endpoint points at the loopback server, which is where the contact request goes.
  context_.config.product = {"127.0.0.1", static_cast<std::uint16_t>(server.port())};
  transport_ = std::make_unique<tw::client::Transport>(*desktop_, context_.config, "test");
  // The node set here is both what the request body carries and what the window shows as
  // proxynode.
  transport_->SetProxyNode("node-7");
  context_.transport = transport_.get();
  CreateMain();
  // The contact cache lasts for the whole process, so it is emptied here; otherwise an earlier
  // test's answer could show before the request.
  ProcessContactCache() = {};

  CContactUsWindow first(*main_);
  RunInside(first, {0, 0, 476, 332}, [&] {
    EXPECT_EQ(first.Doc().FindById("qq").Text(), "-") << "nothing cached yet";
    {
      std::lock_guard<std::mutex> lock(mu);
      answer = true;
    }
    answer_cv.notify_all();
    // RunUntil pumps messages, so the transport's answer reaches the popup while this callback
    // holds its loop.
    desktop_->RunUntil([&] { return first.Doc().FindById("qq").Text() == "800800"; },
                       std::chrono::seconds(10));
    EXPECT_EQ(first.Doc().FindById("name").Text(), "塔沃客服");
    EXPECT_EQ(first.Doc().FindById("proxynode").Text(), "node-7");
    EXPECT_EQ(first.Doc().FindById("saleaddr").Text(), "深圳");
    Press(first, ".close");
  });
  {
    std::lock_guard<std::mutex> lock(mu);
    // The request is form-encoded, with the transport's node as proxyNode.
    EXPECT_EQ(body, "proxyNode=node-7");
  }

  {
    // The second opening's request fails: the cache is what it shows.
    std::lock_guard<std::mutex> lock(mu);
    // answer stays true, so the handler now returns the 500 without waiting.
    fail = true;
  }
  CContactUsWindow second(*main_);
  RunInside(second, {0, 0, 476, 332}, [&] {
    // The first answer's fields appear on opening, before the failing request has come back.
    EXPECT_EQ(second.Doc().FindById("qq").Text(), "800800") << "the cache, at once";
    EXPECT_EQ(second.Doc().FindById("salephone").Text(), "0755-1");
    Press(second, ".close");
  });
  // Close the client's connections before the server goes (it would wait for them).
  main_.reset();
  transport_.reset();
}

}  // namespace
}  // namespace htmlayout
