// Membership and payments end to end: the real client (headless) against the real local
// service. A new user with a zero balance tops up with prepaid cards, buys the monthly
// package, sees membership and due time in the account centre and switches auto-renew;
// the service's books balance to the cent throughout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace tw::e2e {
namespace {

constexpr const char* kBalance = ".nav-user-info-container .user-money span";
constexpr const char* kCard = ".user-recharge-box input";
constexpr const char* kAutoBuy = ".user-info-box .auto-buy";
constexpr std::uint32_t kChecked = 0x40;

class BillingE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    service_ = DevService::Start(sandbox_);
    ASSERT_NE(service_, nullptr) << "devservice did not start: "
                                 << ReadWholeFile(sandbox_.Path("devservice.log"));
    client_ = Client::Start(sandbox_, *service_);
    ASSERT_NE(client_, nullptr);
    client_->Wait();
    Register("13800138123", "secret1");
  }

  // An answer may start the next request (deposit -> payment -> refresh): wait until
  // nothing is in flight, a few times over.
  void Settle() {
    for (int i = 0; i < 4; ++i) client_->Wait();
  }

  void Register(const std::string& phone, const std::string& password) {
    client_->Press(".to-reg");
    client_->Value(".reg-form .phone-number", phone);
    client_->Press(".reg-form .verify-btn");
    Settle();
    std::string code = service_->LastCode(phone);
    ASSERT_EQ(code.size(), 4u) << client_->Transcript() << service_->Log();
    client_->Value(".reg-form .verify-number", code);
    client_->Value(".reg-form .user-password", password);
    client_->Press(".reg-form .long-button");
    Settle();
    ASSERT_EQ(client_->Field("html", "class"), "normal-container index") << client_->Transcript();
  }

  json Books() {
    std::optional<json> books = service_->Request("account", "GET", "/control/billing/books");
    EXPECT_TRUE(books.has_value());
    return books.value_or(json::object());
  }

  // Deposits minus payments equal the balances, in total and for every account.
  void ExpectBooksBalance(std::int64_t balance_cents) {
    json books = Books();
    const json& t = books["totals"];
    EXPECT_EQ(t["deposits_cents"].get<std::int64_t>() - t["payments_cents"].get<std::int64_t>(),
              t["balances_cents"].get<std::int64_t>())
        << books.dump();
    ASSERT_EQ(books["accounts"].size(), 1u) << books.dump();
    const json& account = books["accounts"][0];
    EXPECT_EQ(account["balance_cents"], balance_cents) << books.dump();
    EXPECT_EQ(
        account["deposited_cents"].get<std::int64_t>() - account["paid_cents"].get<std::int64_t>(),
        balance_cents);
  }

  bool AutoPayInBooks() {
    json books = Books();
    return books["accounts"][0]["services"][0]["auto_pay"].get<bool>();
  }

  void OpenAccountCentre() {
    client_->Press(".member-center");
    Settle();
  }

  void TopUp(const std::string& card) {
    client_->Value(kCard, card);
    client_->Press(".recharge-btn");
    Settle();
  }

  Sandbox sandbox_;
  std::unique_ptr<DevService> service_;
  std::unique_ptr<Client> client_;
};

TEST_F(BillingE2eTest, TopUpBuyTheMonthlyPackageAndSwitchAutoRenew) {
  OpenAccountCentre();
  EXPECT_EQ(client_->Field(kBalance, "text"), "0.0元") << client_->Transcript();
  EXPECT_EQ(client_->Field(".vip-level span[style]", "text"), "您还不是会员");
  EXPECT_EQ(client_->Field(".user-center-container", "class"), "user-center-container");
  EXPECT_EQ(client_->Field(".package-name", "text"), "月卡");
  EXPECT_EQ(client_->Field(".package-price", "text"), "￥15.0元");

  // The first package is the monthly one: order it, and the balance is too low.
  client_->Press(".package-btn");
  Settle();
  EXPECT_EQ(client_->Field(".message-alert-modal h2", "text"), "￥15.0元");
  EXPECT_EQ(client_->Field(".message-alert-modal h4", "text"), "会员级别:月卡");
  EXPECT_EQ(client_->Style(".message-alert-modal", "display"), "block");
  client_->Press(".order-btn");
  Settle();
  EXPECT_EQ(client_->Style(".user-recharge-box", "display"), "block") << client_->Transcript();
  EXPECT_EQ(client_->Style(".enter-order-box", "display"), "none");
  EXPECT_EQ(client_->Field(".message-alert-modal h2", "text"), "余额不足，请先充值");

  // Card numbers outside 14-20 characters are not sent.
  TopUp("1234567890123");
  TopUp("888800000000000000012");
  EXPECT_EQ(Books()["totals"]["deposits_cents"], 0);

  // 10.00 is not enough: the pending order is paid again at once and refused again.
  TopUp("12345678901234");
  EXPECT_EQ(client_->Field(".message-alert-modal h2", "text"), "余额不足，请继续充值")
      << client_->Transcript();
  ExpectBooksBalance(1000);

  // A used card is refused and the input emptied.
  TopUp("12345678901234");
  EXPECT_EQ(client_->Field(".recharge-tips", "text"), "充值卡已被使用");
  EXPECT_EQ(client_->Field(kCard, "value"), "");

  // 30.00 more pays the order: 40.00 - 15.00.
  TopUp("8888000000000002");
  EXPECT_EQ(client_->Field(".cancel-auto-modal span", "text"), "套餐开通成功")
      << client_->Transcript();
  EXPECT_EQ(client_->Style(".message-alert-modal", "display"), "none");
  EXPECT_EQ(client_->Field(kBalance, "text"), "25.0元");
  EXPECT_EQ(client_->Field(".member-name", "text"), "黄金会员");
  EXPECT_EQ(client_->Field(".nav-due-time", "text").rfind("到期时间：20", 0), 0u)
      << client_->Field(".nav-due-time", "text");
  ExpectBooksBalance(2500);
  json books = Books();
  EXPECT_EQ(books["totals"]["payments_cents"], 1500);
  EXPECT_EQ(books["orders"].size(), 1u);
  EXPECT_EQ(books["orders"][0]["paid"], true);

  // The monthly package renews by default: tick and control show it.
  EXPECT_EQ(client_->Style(".hook", "display"), "block");
  EXPECT_NE(client_->State(kAutoBuy) & kChecked, 0u);
  EXPECT_TRUE(AutoPayInBooks());

  client_->Press(".cancel-auto-buy");
  Settle();
  EXPECT_EQ(client_->State(kAutoBuy) & kChecked, 0u) << client_->Transcript();
  EXPECT_EQ(client_->Style(".hook", "display"), "none");
  EXPECT_FALSE(AutoPayInBooks());

  client_->Press(kAutoBuy);
  Settle();
  EXPECT_NE(client_->State(kAutoBuy) & kChecked, 0u) << client_->Transcript();
  EXPECT_EQ(client_->Style(".hook", "display"), "block");
  EXPECT_TRUE(AutoPayInBooks());

  // Entering the centre again reads everything back from the service.
  OpenAccountCentre();
  EXPECT_EQ(client_->Field(kBalance, "text"), "25.0元");
  EXPECT_EQ(client_->Field(".member-name", "text"), "黄金会员");
  EXPECT_NE(client_->State(kAutoBuy) & kChecked, 0u);
  ExpectBooksBalance(2500);
}

TEST_F(BillingE2eTest, TopUpFirstThenBuyWithEnoughBalance) {
  OpenAccountCentre();
  // A top-up with nothing pending shows its own success.
  TopUp("88880000000000000001");
  EXPECT_EQ(client_->Field(".message-alert-modal h2", "text"), "充值成功！")
      << client_->Transcript();
  EXPECT_EQ(client_->Field(".message-alert-modal h4", "text"), "充值金额: 50.0元");
  EXPECT_EQ(client_->Field(kBalance, "text"), "50.0元");
  EXPECT_EQ(client_->Style(".open-success", "display"), "block");
  EXPECT_EQ(client_->Field(".open-success .member-info", "text").rfind("订单号：D", 0), 0u);

  client_->Press(".package-btn");
  Settle();
  client_->Press(".order-btn");
  Settle();
  EXPECT_EQ(client_->Field(".cancel-auto-modal span", "text"), "套餐开通成功")
      << client_->Transcript();
  EXPECT_EQ(client_->Field(kBalance, "text"), "35.0元");
  EXPECT_EQ(client_->Field(".member-name", "text"), "黄金会员");
  ExpectBooksBalance(3500);

  // The order button again pays the same order: the service refuses, nothing is charged.
  client_->Press(".order-btn");
  Settle();
  ExpectBooksBalance(3500);
}

}  // namespace
}  // namespace tw::e2e
