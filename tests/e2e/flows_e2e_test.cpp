// Flows a person can finish, clicked where a person clicks: the real headless client
// against the real local service, every button reached through the document's
// hit-testing (an element lying over a button takes the click and fails the step).
// Leaving the account centre, a top-up after a refused card, notices that keep clicks
// off the view behind them, a password change, sign-out, and the code button's countdown.
#include <gtest/gtest.h>

#include <string>

#include "client/account/account.h"
#include "tests/e2e/harness.h"

namespace tw::e2e {
namespace {

constexpr const char* kBalance = ".nav-user-info-container .user-money span";
constexpr const char* kCard = ".user-recharge-box input";
constexpr const char* kRechargeLink = ".user-link[data-open*=\"user-recharge-box\"]";
constexpr const char* kChangePasswordLink = ".user-link[data-open*=\"change-pwd-box\"]";
constexpr std::uint32_t kDisabled = 0x80;

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

class FlowsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    service_ = DevService::Start(sandbox_);
    ASSERT_NE(service_, nullptr) << ReadWholeFile(sandbox_.Path("devservice.log"));
    Start();
  }

  void Start() {
    client_ = Client::Start(sandbox_, *service_, {}, "client" + std::to_string(++starts_));
    ASSERT_NE(client_, nullptr);
    client_->Wait();
  }
  void Restart() {
    ASSERT_EQ(client_->Quit(), 0);
    Start();
  }

  // An answer may start the next request (deposit -> payment -> refresh).
  void Settle() {
    for (int i = 0; i < 4; ++i) client_->Wait();
  }

  // A click that must reach the element.
  void Click(const std::string& selector) {
    json answer = client_->Click(selector);
    EXPECT_TRUE(answer.value("ok", false)) << "click " << selector << ": " << answer.dump() << "\n"
                                           << client_->Transcript();
  }

  std::string Text(const std::string& selector) { return client_->Field(selector, "text"); }
  std::string Value(const std::string& selector) { return client_->Field(selector, "value"); }
  std::string Display(const std::string& selector) { return client_->Style(selector, "display"); }
  // Laid out with a box a person sees.
  bool Shown(const std::string& selector) {
    json answer = client_->Query(selector);
    return answer.contains("box") && answer["box"].is_array() && answer["box"][2] > 0;
  }
  std::string RootClass() { return client_->Field("html", "class"); }
  std::string Setting(const std::string& key) {
    std::istringstream in(ReadWholeFile(sandbox_.SettingsIni()));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
  }
  json Books() {
    return service_->Request("account", "GET", "/control/billing/books").value_or(json::object());
  }

  void Register(const std::string& phone, const std::string& password) {
    Click(".to-reg");
    client_->Value(".reg-form .phone-number", phone);
    Click(".reg-form .verify-btn");
    Settle();
    std::string code = service_->LastCode(phone);
    ASSERT_EQ(code.size(), 4u) << client_->Transcript() << service_->Log();
    client_->Value(".reg-form .verify-number", code);
    client_->Value(".reg-form .user-password", password);
    Click(".reg-form .long-button");
    Settle();
    ASSERT_EQ(RootClass(), "normal-container index") << client_->Transcript();
  }

  void OpenAccountCentre() {
    Click(".member-center");
    Settle();
    ASSERT_EQ(Display(".user-center-container"), "block");
  }

  void TopUp(const std::string& card) {
    client_->Value(kCard, card);
    Click(".recharge-btn");
    Settle();
  }

  Sandbox sandbox_;
  std::unique_ptr<DevService> service_;
  std::unique_ptr<Client> client_;
  int starts_ = 0;
};

TEST_F(FlowsE2eTest, AccountCentreIsLeftByBackAndByHome) {
  Register("13800138201", "secret1");
  OpenAccountCentre();
  // An order leaves a package pending; the dialog is closed without paying.
  Click(".package-btn");
  Settle();
  ASSERT_EQ(Display(".message-alert-modal"), "block") << client_->Transcript();
  Click(".message-alert-modal .modal-close");

  // 返回 is clicked at its centre: the title of the strip must not take the click.
  Click(".go-back-box .go-back");
  EXPECT_EQ(Display(".user-center-container"), "none");
  EXPECT_EQ(Display(".go-back-box"), "none");
  EXPECT_TRUE(Shown(".body-container .btn-shangwang"));

  // 返回 forgot the package: a top-up now stands alone and pays nothing.
  OpenAccountCentre();
  Click(kRechargeLink);
  TopUp("88880000000000000001");
  EXPECT_EQ(Text(".message-alert-modal h2"), "充值成功！") << client_->Transcript();
  EXPECT_EQ(Books()["totals"]["payments_cents"], 0);
  Click(".open-success .ok-btn");

  // 首页 from the centre shows the home view and closes the centre.
  Click(".nav-home");
  EXPECT_EQ(Display(".user-center-container"), "none");
  EXPECT_EQ(Display(".go-back-box"), "none");
  EXPECT_TRUE(Shown(".body-container .btn-shangwang"));
  EXPECT_FALSE(Shown(".go-back-box .go-back"));
}

TEST_F(FlowsE2eTest, TopUpAfterARefusedCardShowsTheCreditNotTheRefusal) {
  Register("13800138202", "secret1");
  OpenAccountCentre();
  Click(".package-btn");
  Settle();
  Click(".order-btn");
  Settle();
  ASSERT_EQ(Text(".message-alert-modal h2"), "余额不足，请先充值") << client_->Transcript();

  TopUp("11112222333344");
  EXPECT_EQ(Text(".recharge-tips"), "充值卡不存在");
  EXPECT_EQ(Display(".recharge-tips"), "block");

  // 10.00 is credited but not enough for the 15.00 package.
  TopUp("12345678901234");
  EXPECT_EQ(Text(".message-alert-modal h2"), "余额不足，请继续充值") << client_->Transcript();
  EXPECT_EQ(Display(".recharge-tips"), "none");
  EXPECT_FALSE(Shown(".recharge-tips"));
  EXPECT_EQ(Value(kCard), "");
  EXPECT_EQ(Text(kBalance), "10.0元");

  TopUp("8888000000000002");
  EXPECT_EQ(Text(".cancel-auto-modal span"), "套餐开通成功") << client_->Transcript();
  EXPECT_EQ(Text(kBalance), "25.0元");
}

TEST_F(FlowsE2eTest, NoticesKeepClicksOffTheViewBehindThem) {
  Register("13800138203", "secret1");
  OpenAccountCentre();
  Click(kRechargeLink);
  TopUp("88880000000000000001");
  EXPECT_EQ(Display(".body-cover"), "block");
  Click(".open-success .ok-btn");
  EXPECT_EQ(Display(".body-cover"), "none");

  Click(".package-btn");
  Settle();
  Click(".order-btn");
  Settle();
  ASSERT_EQ(Text(".cancel-auto-modal span"), "套餐开通成功") << client_->Transcript();
  EXPECT_EQ(Display(".cancel-auto-modal"), "block");
  EXPECT_EQ(Display(".body-cover"), "block");

  // A click on a package beside the notice lands on the cover: no second order.
  json behind = client_->Click(".package-item:last-child .package-btn");
  EXPECT_NE(behind.value("error", "").find("body-cover"), std::string::npos) << behind.dump();
  Settle();
  EXPECT_EQ(Books()["orders"].size(), 1u) << Books().dump();

  // The notice is closed; the next order's confirmation opens alone and clean, and closing
  // it shows no old notice.
  Click(".cancel-auto-modal .ok-btn");
  EXPECT_EQ(Display(".body-cover"), "none");
  Click(".package-btn");
  Settle();
  EXPECT_EQ(Display(".message-alert-modal"), "block") << client_->Transcript();
  EXPECT_EQ(Display(".body-cover"), "block");
  EXPECT_EQ(Display(".enter-order-box"), "block");
  EXPECT_FALSE(Shown(".open-success"));
  EXPECT_FALSE(Shown(".user-recharge-box"));
  Click(".message-alert-modal .modal-close");
  EXPECT_FALSE(Shown(".cancel-auto-modal"));
  EXPECT_FALSE(Shown(".message-alert-modal"));
  EXPECT_EQ(Display(".body-cover"), "none");
}

TEST_F(FlowsE2eTest, PasswordChangeForgetsTheSessionAndRemembersTheNewPassword) {
  // A registration remembers its password.
  Register("13800138204", "secret1");
  const std::string remembered = Setting("password");
  ASSERT_FALSE(remembered.empty());
  OpenAccountCentre();
  Click(kChangePasswordLink);
  client_->Value(".change-pwd-box .old-pwd", "secret1");
  client_->Value(".change-pwd-box .new-pwd", "secret2");
  client_->Value(".change-pwd-box .enter-pwd", "secret2");
  Click(".change-pwd-button");
  Settle();
  ASSERT_EQ(Text(".cancel-auto-modal span"), "密码修改成功,请重新登录") << client_->Transcript();
  EXPECT_EQ(RootClass(), "normal-container login");
  EXPECT_EQ(Display(".body-cover"), "block");
  EXPECT_EQ(Setting("session"), "");
  EXPECT_NE(Setting("password"), remembered);
  // The login form, visible, holds the new password.
  EXPECT_TRUE(Shown(".login-form .long-button"));
  EXPECT_FALSE(Shown(".reg-form"));
  EXPECT_EQ(Value(".login-form .user-password"), "secret2");
  EXPECT_EQ(Value(".reg-form .user-password"), "");
  EXPECT_EQ(Value(".reg-form .verify-number"), "");
  Click(".cancel-auto-modal .ok-btn");

  // The next start asks for a sign-in, with the new password remembered.
  Restart();
  EXPECT_EQ(RootClass(), "normal-container login");
  EXPECT_EQ(Value(".login-form .user-password"), "secret2");
  Click(".login-form .long-button");
  Settle();
  EXPECT_EQ(RootClass(), "normal-container index") << client_->Transcript();

  // Signed in without remembering: a change leaves no password in the form or the file.
  Click(".logout");
  Settle();
  if ((client_->State(".remember-pwd-box") & 0x40) != 0) Click(".remember-pwd-box");
  client_->Value(".login-form .user-password", "secret2");
  Click(".login-form .long-button");
  Settle();
  ASSERT_EQ(RootClass(), "normal-container index") << client_->Transcript();
  ASSERT_EQ(Setting("password"), "");
  OpenAccountCentre();
  Click(kChangePasswordLink);
  client_->Value(".change-pwd-box .old-pwd", "secret2");
  client_->Value(".change-pwd-box .new-pwd", "secret3");
  client_->Value(".change-pwd-box .enter-pwd", "secret3");
  Click(".change-pwd-button");
  Settle();
  EXPECT_EQ(RootClass(), "normal-container login") << client_->Transcript();
  EXPECT_EQ(Value(".login-form .user-password"), "");
  EXPECT_EQ(Setting("password"), "");
}

TEST_F(FlowsE2eTest, SignOutLandsOnTheLoginFormWithTheOtherFormsEmptied) {
  // Registered from the registration form, which was the last one shown.
  Register("13800138205", "secret1");
  Click(".logout");
  Settle();
  EXPECT_TRUE(Shown(".login-form .long-button"));
  EXPECT_FALSE(Shown(".reg-form"));
  EXPECT_EQ(Value(".reg-form .verify-number"), "");
  EXPECT_EQ(Value(".reg-form .user-password"), "");

  // Half a recovery typed, then a sign-in from the login form, then a sign-out.
  Click(".to-find");
  client_->Value(".find-form .verify-number", "1234");
  client_->Value(".find-form .user-password", "halfway");
  Click(".find-form .to-login");
  client_->Value(".login-form .phone-number", "13800138205");
  client_->Value(".login-form .user-password", "secret1");
  Click(".login-form .long-button");
  Settle();
  ASSERT_EQ(RootClass(), "normal-container index") << client_->Transcript();
  Click(".logout");
  Settle();
  EXPECT_TRUE(Shown(".login-form .long-button"));
  EXPECT_EQ(Value(".find-form .verify-number"), "");
  EXPECT_EQ(Value(".find-form .user-password"), "");
}

TEST_F(FlowsE2eTest, CodeRequestSaysSentAndCountsDownBeforeAnother) {
  const std::string phone = "13800138206";
  Click(".to-reg");
  client_->Value(".reg-form .phone-number", phone);
  Click(".reg-form .verify-btn");
  Settle();
  ASSERT_EQ(service_->LastCode(phone).size(), 4u);
  EXPECT_EQ(Text(".reg-form .verify-tips"), "验证码已发送");
  EXPECT_TRUE(Shown(".reg-form .verify-tips"));
  const std::string counting = Text(".reg-form .verify-btn");
  EXPECT_NE(counting.find("秒后重发"), std::string::npos) << counting;
  EXPECT_NE(client_->State(".reg-form .verify-btn") & kDisabled, 0u);

  // The button asks nothing while it counts.
  Click(".reg-form .verify-btn");
  Settle();
  EXPECT_EQ(Count(service_->Log(), "verification code for " + phone), 1) << service_->Log();

  // It counts whole seconds from 60 (the loop may already have run a few) down to 1.
  const int start = std::atoi(counting.c_str());
  EXPECT_GE(start, 50);
  EXPECT_LE(start, 60);
  const std::string timer = "timer " + std::to_string(client::TIMER_CODE_COUNTDOWN);
  int ticks = 0;
  while (Text(".reg-form .verify-btn") != "获取验证码" && ticks < 61) {
    const std::string before = Text(".reg-form .verify-btn");
    if (std::atoi(before.c_str()) == 1) {
      EXPECT_NE(client_->State(".reg-form .verify-btn") & kDisabled, 0u);
    }
    client_->Command(timer);
    ++ticks;
  }
  EXPECT_LE(ticks, start);
  EXPECT_EQ(Text(".reg-form .verify-btn"), "获取验证码");
  EXPECT_EQ(client_->State(".reg-form .verify-btn") & kDisabled, 0u);
  EXPECT_FALSE(Shown(".reg-form .verify-tips"));

  Click(".reg-form .verify-btn");
  Settle();
  EXPECT_EQ(Count(service_->Log(), "verification code for " + phone), 2) << service_->Log();
}

}  // namespace
}  // namespace tw::e2e
