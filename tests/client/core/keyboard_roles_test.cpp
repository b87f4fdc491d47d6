// The keyboard over the client's own documents (client/ui as in the source tree, with their
// style sheets): what Tab walks in the login view, Enter in the registration form and in
// the top-up dialog's card field, Escape closing that dialog, and the names a screen reader
// hears for the login view.
#include "client/core/keyboard_roles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/core/main_window.h"
#include "platform/uiengine/accessibility.h"

namespace tw::client {
namespace {

std::string ReadUi(const std::string& name) {
  std::ifstream in(std::filesystem::path(TW_SOURCE_DIR) / "client/ui" / name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

struct UiFiles : ui::NotificationHandler {
  std::optional<std::string> OnLoadData(const std::string& url) override {
    const std::string data = ReadUi(url);
    if (data.empty()) return std::nullopt;
    return data;
  }
};

struct Presses : ui::EventHandler {
  std::vector<std::string> texts;
  bool OnBehaviorEvent(const ui::Element& target, std::uint32_t) override {
    const std::string cls = target.GetAttribute("class").value_or("");
    // The buttons the program handles; the document's own show/hide runs for the rest.
    if (cls.find("long-button") == std::string::npos &&
        cls.find("recharge-btn") == std::string::npos) {
      return false;
    }
    texts.push_back(target.Text());
    return true;
  }
  bool OnKey(const ui::Element&, ui::KeyEvent, int) override { return false; }
};

class KeyboardRolesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doc_.LoadHtml(ReadUi("index.html"), &files_));
    doc_.SetViewport(htmlayout::kMainWidth, htmlayout::kMainHeight);
    doc_.AttachEventHandler(&presses_);
    nav_.Settle(doc_);
  }
  void Key(ui::KeyEvent event, int code, unsigned modifiers = 0) {
    if (nav_.BeforeKey(doc_, event, code, modifiers)) return;
    const ui::Element target = doc_.Focus() ? doc_.Focus() : doc_.Root();
    if (!doc_.Key(target, event, code, modifiers)) nav_.AfterKey(doc_, event, code, modifiers);
    nav_.Settle(doc_);
  }
  std::string FocusName() { return ui::AccessibleName(doc_.Focus()); }

  UiFiles files_;
  Presses presses_;
  ui::Document doc_;
  ui::KeyboardNavigator nav_{MainKeyboardRoles()};
};

TEST_F(KeyboardRolesTest, LoginViewStartsInThePhoneFieldAndTabReachesEveryControl) {
  EXPECT_EQ(FocusName(), "请输入手机号");
  std::vector<std::string> walked;
  for (int i = 0; i < 10; ++i) {
    Key(ui::KeyEvent::kDown, ui::KEY_TAB);
    walked.push_back(FocusName());
  }
  EXPECT_EQ(walked,
            (std::vector<std::string>{"请输入密码", "记住密码", "忘记密码？", "登录", "免费注册",
                                      "菜单", "最小化", "最大化", "关闭", "请输入手机号"}));
}

TEST_F(KeyboardRolesTest, EnterInAnyFieldPressesItsFormsButton) {
  Key(ui::KeyEvent::kDown, ui::KEY_RETURN);  // in the login phone field
  // 免费注册 by the keyboard: the registration form's first field takes the focus.
  for (int i = 0; i < 5; ++i) Key(ui::KeyEvent::kDown, ui::KEY_TAB);
  ASSERT_EQ(FocusName(), "免费注册");
  Key(ui::KeyEvent::kChar, ' ');
  ASSERT_EQ(FocusName(), "请输入手机号");
  ASSERT_TRUE(doc_.BoxOf(doc_.Focus()));
  Key(ui::KeyEvent::kDown, ui::KEY_TAB);
  EXPECT_EQ(FocusName(), "短信验证码");
  Key(ui::KeyEvent::kDown, ui::KEY_RETURN);
  EXPECT_EQ(presses_.texts, (std::vector<std::string>{"登 录", "注 册"}));
}

TEST_F(KeyboardRolesTest, TopUpDialogHoldsTheFocusEnterTopsUpEscapeCloses) {
  for (const char* shown : {".body-cover", ".message-alert-modal", ".user-recharge-box"}) {
    doc_.Root().Select(shown).SetStyle("display", "block");
  }
  doc_.Root().Select(".enter-order-box").SetStyle("display", "none");
  nav_.Settle(doc_);
  EXPECT_EQ(FocusName(), "14-20位充值卡卡号");
  Key(ui::KeyEvent::kDown, ui::KEY_RETURN);
  EXPECT_EQ(presses_.texts, (std::vector<std::string>{"立即充值"}));
  for (int i = 0; i < 4; ++i) {
    Key(ui::KeyEvent::kDown, ui::KEY_TAB);
    EXPECT_TRUE(ui::ActiveDialog(doc_, nav_.roles()) == doc_.Root().Select(".message-alert-modal"));
  }
  Key(ui::KeyEvent::kDown, ui::KEY_ESCAPE);
  EXPECT_FALSE(doc_.BoxOf(doc_.Root().Select(".message-alert-modal")));
  EXPECT_EQ(FocusName(), "请输入手机号") << "back to the view";
}

}  // namespace
}  // namespace tw::client
