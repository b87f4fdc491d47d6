// The automation's click: a press where a person's mouse would press, through the
// document's hit-testing, so that an element lying over a button takes the click as it
// would in the window, and the answer says so.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/core/main_window.h"
#include "client/shell/automation.h"

namespace tw::client {
namespace {

using nlohmann::json;

class MapSource : public ResourceSource {
 public:
  std::map<std::string, std::string> files;
  bool LookupFile(const std::string& name, std::string_view* bytes) override {
    auto it = files.find(name);
    if (it == files.end()) return false;
    *bytes = it->second;
    return true;
  }
};

// A sign-out button at 100,100 (80 x 30) under a title laid over the whole band, as an
// absolutely positioned later sibling lies over an earlier one; a free button beside it.
constexpr const char* kDocument = R"(<html><body style="margin:0">
<div class="band" style="position:absolute; left:0; top:90px; width:600px; height:50px">
  <div class="logout" style="position:absolute; left:100px; top:10px; width:80px; height:30px">退出</div>
  <div class="title" style="position:absolute; left:0; top:0; width:100%; height:50px">标题</div>
</div>
<div class="member-center" style="position:absolute; left:300px; top:300px; width:60px; height:20px"><span class="label" style="display:block; height:20px">开通</span></div>
<div class="hidden-one" style="display:none">x</div>
</body></html>)";

class AutomationClickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = desktop::CreateHeadlessDesktop();
    context_.desktop = desktop_.get();
    context_.config.app_page.clear();
    source_.files["index.html"] = kDocument;
    window_ = std::make_unique<htmlayout::CMainWindow>(context_, source_);
    window_->OnPress(UiCheck::kLogout,
                     [this](const ui::Element&) { pressed_.push_back("logout"); });
    window_->OnPress(UiCheck::kAccountCentre,
                     [this](const ui::Element&) { pressed_.push_back("member-center"); });
    ASSERT_NE(window_->Create(), 0u);
    automation_ = std::make_unique<Automation>(*window_);
  }

  json Run(const std::string& line) {
    bool quit = false;
    return json::parse(automation_->Execute(line, &quit));
  }

  std::unique_ptr<desktop::Desktop> desktop_;
  htmlayout::ClientContext context_;
  MapSource source_;
  std::unique_ptr<htmlayout::CMainWindow> window_;
  std::unique_ptr<Automation> automation_;
  std::vector<std::string> pressed_;
};

TEST_F(AutomationClickTest, AnOverlayTakesTheClickThatPressWouldHaveDelivered) {
  // The headless press goes straight to the element and never sees the title over it.
  EXPECT_TRUE(Run("press .logout").value("ok", false));
  EXPECT_EQ(pressed_, std::vector<std::string>{"logout"});
  pressed_.clear();

  // A click at the button's centre lands on the title, as the mouse's would.
  const json answer = Run("click .logout");
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  EXPECT_NE(answer["error"].get<std::string>().find("class=\"title\""), std::string::npos)
      << answer.dump();
  EXPECT_TRUE(pressed_.empty());

  // With the title out of the way the same click presses the button.
  window_->root().Select(".title").SetStyle("display", "none");
  const json clicked = Run("click .logout");
  EXPECT_TRUE(clicked.value("ok", false)) << clicked.dump();
  EXPECT_EQ(clicked["x"], 140);
  EXPECT_EQ(clicked["y"], 115);
  EXPECT_EQ(pressed_, std::vector<std::string>{"logout"});
}

TEST_F(AutomationClickTest, PointsAreHitTestedAndAChildOfTheTargetCounts) {
  // A click on the label inside the button presses the button (the press bubbles up).
  json answer = Run("click .member-center");
  EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
  EXPECT_EQ(answer["hit"], "<span class=\"label\">") << answer.dump();
  EXPECT_EQ(pressed_, std::vector<std::string>{"member-center"});

  // By coordinates: the title over the sign-out button, then empty page.
  pressed_.clear();
  answer = Run("click 110 105");
  EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
  EXPECT_EQ(answer["hit"], "<div class=\"title\">");
  answer = Run("click 700 600");
  EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
  EXPECT_TRUE(pressed_.empty());
  answer = Run("click 330 310");
  EXPECT_EQ(pressed_, std::vector<std::string>{"member-center"}) << answer.dump();
}

TEST_F(AutomationClickTest, TitleBandAndUnusableTargetsAreReported) {
  // The top band moves the window: the document sees no press there.
  json answer = Run("click 20 10");
  EXPECT_EQ(answer.value("caption", false), true) << answer.dump();
  for (const char* line : {"click", "click .missing", "click .hidden-one"}) {
    answer = Run(line);
    EXPECT_TRUE(answer.contains("error")) << line << ": " << answer.dump();
  }
  EXPECT_TRUE(pressed_.empty());
}

}  // namespace
}  // namespace tw::client
