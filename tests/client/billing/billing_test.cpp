// The account centre and purchase handlers on the real main document: presses go
// through the engine and the window's routing, answers through OnResponse; the requests
// they start are recorded instead of sent.
#include "client/billing/billing.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <functional>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/core/crypto.h"
#include "client/core/list_limits.h"
#include "tests/support/ui_folder.h"

namespace tw::client {
namespace {

namespace fs = std::filesystem;
using htmlayout::Answer;
using htmlayout::CMainWindow;

// Fixed current time in seconds, returned by the fixture's now_seconds; with TZ forced to UTC, the
// due and top-up times the tests expect are worked out from it.
constexpr std::int64_t kNow = 1700000000;  // 2023-11-14 22:13:20 UTC
constexpr std::int64_t kHour = 3600;

using UiFolder = tw::test::UiFolder;

// One request the handlers asked to send, as captured by the callback given to InstallBilling;
// `body` is empty for requests sent without one.
struct SentRequest {
  RequestKind kind;
  std::optional<std::string> body;
};

// Form decoding of one field value ('+' is a space, %XX a byte).
std::string FormDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      // Skips the two hex digits; the loop's own increment then moves past the second.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

class BillingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The earlier TZ is kept so TearDown can restore it; a null result leaves old_tz_ empty.
    const char* tz = getenv("TZ");
    if (tz != nullptr) old_tz_ = tz;
    // UTC0 makes every formatted time independent of the machine's zone, for example kNow plus 25
    // hours is read as 23:13:20.
    setenv("TZ", "UTC0", 1);
    tzset();
    clock_ = std::make_shared<tw::desktop::ManualClock>();
    desktop_ = tw::desktop::CreateHeadlessDesktop(clock_);
    context_.desktop = desktop_.get();
    context_.config.app_page.clear();
    // Handlers read the time through this lambda, so a test can move now_ without touching the
    // clock.
    context_.now_seconds = [this] { return now_; };
    window_ = std::make_unique<CMainWindow>(context_, pack_);
    // The send callback only records: no request leaves the test, and answers come back through
    // Respond.
    InstallBilling(*window_, [this](RequestKind kind, std::optional<std::string> body) {
      sent_.push_back({kind, std::move(body)});
    });
    // Create returns zero on failure, and the test stops here rather than pressing into a missing
    // document.
    ASSERT_NE(window_->Create(), 0u);
  }
  void TearDown() override {
    window_.reset();
    // An empty saved value means TZ was unset (or empty) before, so it is removed rather than set
    // to an empty string.
    if (old_tz_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_tz_.c_str(), 1);
    }
    tzset();
  }

  // Hands the parsed JSON to OnResponse as the answer to a request of that kind; no request of
  // that kind has to have been sent first.
  void Respond(RequestKind kind, const std::string& json) {
    tw::ui::Value value = tw::ui::Value::FromString(json);
    window_->OnResponse(kind, Answer::OfJson(&value));
  }
  // A default Answer stands for a request that returned no JSON; the tables below call this the
  // null answer.
  void RespondNull(RequestKind kind) { window_->OnResponse(kind, Answer()); }
  tw::ui::Element Find(const std::string& selector) { return window_->root().Select(selector); }
  void Press(const std::string& selector) {
    tw::ui::Element e = Find(selector);
    // ASSERT in a helper returns only from the helper: the failure is recorded, but the calling
    // test goes on.
    ASSERT_TRUE(e) << selector;
    window_->document().Press(e);
  }
  std::string Text(const std::string& selector) { return Find(selector).Text(); }
  std::string Display(const std::string& selector) { return Find(selector).GetStyle("display"); }
  std::string Class(const std::string& selector) {
    return Find(selector).GetAttribute("class").value_or("");
  }
  bool Checked(const std::string& selector) {
    // Reads the checked bit of the element's state flags, which the auto-renew control sets when
    // on.
    return (Find(selector).GetState() & tw::ui::STATE_CHECKED) != 0;
  }
  std::vector<RequestKind> SentKinds() {
    std::vector<RequestKind> kinds;
    for (const SentRequest& r : sent_) kinds.push_back(r.kind);
    return kinds;
  }
  // The plain body of a sealed request, opened with the key the window kept.
  std::string OpenSealed(const std::string& body) {
    // A sealed body starts with encryptkey= and carries its cipher after "&data=", six characters
    // that are skipped below.
    std::size_t data = body.find("&data=");
    EXPECT_EQ(body.rfind("encryptkey=", 0), 0u);
    EXPECT_NE(data, std::string::npos);
    // The data value is form-encoded Base64, so it is form-decoded first ('+' back to space, %XX
    // to a byte), then Base64-decoded.
    std::string cipher = Base64Decode(FormDecode(body.substr(data + 6)));
    bool ok = false;
    // Opens with window_->request_key, the key the window keeps, so the test sees exactly the
    // plain text the handler sealed.
    std::string plain = AesEcbDecrypt(cipher, window_->request_key, &ok);
    EXPECT_TRUE(ok);
    return plain;
  }
  // One service ending 48 hours after kNow, well past the day needed to count as current, with the
  // given autoPay flag and service id.
  void ShowMembership(bool auto_pay, int service_id = 7) {
    Respond(RequestKind::ProductUserAll,
            R"({"status":200,"data":{"allServices":[{"endTime":)" +
                std::to_string(kNow + 48 * kHour) + R"(,"autoPay":)" +
                (auto_pay ? "true" : "false") + R"(,"serviceInfo":{"id":)" +
                std::to_string(service_id) + R"(,"name":"黄金会员"}}]}})");
  }
  // Builds `entries` offers with ids 1 to n, names 套餐1 onward, a price of 15.0 and a currency, in
  // list order.
  static std::string Catalogue(int entries) {
    std::string list;
    for (int i = 0; i < entries; ++i) {
      if (i) list += ",";
      list += R"({"id":)" + std::to_string(i + 1) + R"(,"name":"套餐)" + std::to_string(i + 1) +
              R"(","needPay":15.0,"currency":"元"})";
    }
    return R"({"status":200,"data":{"allServices":[)" + list + "]}}";
  }

  // TZ as it was before the test; empty when it was unset.
  std::string old_tz_;
  // The time the handlers see, read through context_.now_seconds.
  std::int64_t now_ = kNow;
  std::shared_ptr<tw::desktop::ManualClock> clock_;
  std::unique_ptr<tw::desktop::Desktop> desktop_;
  htmlayout::ClientContext context_;
  UiFolder pack_;
  std::unique_ptr<CMainWindow> window_;
  // Requests in the order the handlers asked for them; tests clear it to look at one action alone.
  std::vector<SentRequest> sent_;
};

// The balance text in the navigation user panel.
constexpr const char* kBalance = ".nav-user-info-container .user-money span";

// A status-200 balance shows with one decimal and the currency: 12.345 becomes 12.3元 and 25
// becomes 25.0元. A 200 answer without a numeric balance (missing, text or non-object data) shows
// 0.0元. A non-200 status, a status given as text, text that is not JSON or a null answer shows
// "-".
TEST_F(BillingTest, BalanceLine) {
  struct Case {
    const char* json;  // nullptr: null answer
    const char* text;
  } cases[] = {{R"({"status":200,"data":{"balance":12.345}})", "12.3元"},
               {R"({"status":200,"data":{"balance":0.0}})", "0.0元"},
               {R"({"status":200})", "0.0元"},
               {R"({"status":200,"data":{"balance":25}})", "25.0元"},
               {R"({"status":200,"data":{"balance":-3}})", "-3.0元"},
               {R"({"status":200,"data":{"balance":"12.5"}})", "0.0元"},
               {R"({"status":200,"data":{"balance":"NaN"}})", "0.0元"},
               {R"({"status":200,"data":"x"})", "0.0元"},
               {R"({"status":500,"data":{"balance":5}})", "-"},
               {R"({"status":"200","data":{"balance":5}})", "-"},
               {"not json", "-"},
               {nullptr, "-"}};
  for (const Case& c : cases) {
    // The old text is planted first, so each case proves its answer set the text and did not leave
    // it.
    Find(kBalance).SetText("old");
    if (c.json) {
      Respond(RequestKind::PaymentMy, c.json);
    } else {
      RespondNull(RequestKind::PaymentMy);
    }
    EXPECT_EQ(Text(kBalance), c.text) << (c.json ? c.json : "null");
  }
  // A balance of 1e308 is written out in full fixed notation, over 300 characters, not in exponent
  // form.
  Respond(RequestKind::PaymentMy, R"({"status":200,"data":{"balance":1e308}})");
  EXPECT_GT(Text(kBalance).size(), 300u);
}

// Both entries send the same three requests, in this order and without bodies. Before any answer
// they reset the balance to "-", the level block to its placeholder and the centre to loading.
TEST_F(BillingTest, EntriesAskForBalanceMembershipAndCatalogueInThatOrder) {
  for (const char* entry : {".member-center", ".user-center"}) {
    sent_.clear();
    Find(kBalance).SetText("9.0元");
    Find(".vip-level").SetHtml("<p>old</p>");
    Press(entry);
    EXPECT_EQ(SentKinds(),
              (std::vector<RequestKind>{RequestKind::PaymentMy, RequestKind::ProductUserAll,
                                        RequestKind::ProductUpgrades}))
        << entry;
    for (const SentRequest& r : sent_) EXPECT_FALSE(r.body.has_value());
    EXPECT_EQ(Text(kBalance), "-");
    EXPECT_EQ(Text(".vip-level .vip-level span"), "等级 :");
    EXPECT_EQ(Class(".user-center-container"), "user-center-container loading");
  }
}

TEST_F(BillingTest, TryAgainAsksOnlyForTheCatalogue) {
  Respond(RequestKind::PaymentMy, R"({"status":200,"data":{"balance":3}})");
  ShowMembership(false);
  // Balance and membership have arrived but the catalogue fails, which puts the centre in the
  // failed state.
  RespondNull(RequestKind::ProductUpgrades);
  EXPECT_EQ(Class(".user-center-container"), "user-center-container failed");
  // The try-again button sends only the catalogue request; the balance and member name already
  // shown stay, and the centre goes back to loading.
  Press(".try-again");
  EXPECT_EQ(SentKinds(), std::vector<RequestKind>{RequestKind::ProductUpgrades});
  EXPECT_EQ(Text(kBalance), "3.0元");
  EXPECT_EQ(Text(".member-name"), "黄金会员");
  EXPECT_EQ(Class(".user-center-container"), "user-center-container loading");
}

// `level` and `due` are the member name and due text expected; when `level` is null, the
// not-a-member text is expected with no auto-renew control.
struct MembershipCase {
  const char* name;
  std::string json;
  const char* level;  // nullptr: not a member
  const char* due;
};

std::string Services(const std::string& list) {
  return R"({"status":200,"data":{"allServices":)" + list + "}}";
}
// `end` goes into the JSON as it is, so a case can pass a fraction, a huge number or quoted text;
// `extra` is raw JSON after serviceInfo.
std::string Service(const std::string& end, const char* name, int id = 7, const char* extra = "") {
  return R"({"endTime":)" + end + R"(,"serviceInfo":{"id":)" + std::to_string(id) + R"(,"name":")" +
         name + "\"}" + extra + "}";
}

// Only a service ending more than a day ahead counts: 23 hours is not a membership and 25 hours
// is. The first current service in the list wins. An end time given as text, or a service without
// a name, is passed over. A fraction of a second is dropped from the shown time, and 1e308 still
// counts but prints as Invalid DateTime.
TEST_F(BillingTest, CurrentMembershipNeedsOneWholeDay) {
  const std::string h23 = std::to_string(kNow + 23 * kHour);
  const std::string h25 = std::to_string(kNow + 25 * kHour);
  const MembershipCase cases[] = {
      {"23 hours", Services("[" + Service(h23, "黄金会员") + "]"), nullptr, nullptr},
      {"25 hours", Services("[" + Service(h25, "黄金会员") + "]"), "黄金会员",
       "到期时间：2023-11-15 23:13:20"},
      {"fraction", Services("[" + Service(h25 + ".9", "黄金会员") + "]"), "黄金会员",
       "到期时间：2023-11-15 23:13:20"},
      {"first current",
       Services("[" + Service(h23, "甲") + "," + Service(h25, "乙") + "," +
                Service("32503680000", "丙") + "]"),
       "乙", "到期时间：2023-11-15 23:13:20"},
      {"year 3000", Services("[" + Service("32503680000", "钻石会员") + "]"), "钻石会员",
       "到期时间：3000-01-01 00:00:00"},
      {"1e308", Services("[" + Service("1e308", "无尽") + "]"), "无尽", "Invalid DateTime"},
      {"far past", Services("[" + Service("-1e308", "甲") + "]"), nullptr, nullptr},
      {"negative", Services("[" + Service("-86400", "甲") + "]"), nullptr, nullptr},
      {"as text", Services("[" + Service("\"" + h25 + "\"", "甲") + "]"), nullptr, nullptr},
      {"no name", Services("[" + Service(h25, "") + "]"), nullptr, nullptr},
      {"empty", Services("[]"), nullptr, nullptr},
      {"not an array", Services(R"({"0":{"endTime":1}})"), nullptr, nullptr},
      {"no data", R"({"status":200})", nullptr, nullptr},
  };
  for (const MembershipCase& c : cases) {
    // Old markup is planted, so every case must rebuild the level block.
    Find(".vip-level").SetHtml("<span>old</span>");
    Respond(RequestKind::ProductUserAll, c.json);
    if (c.level == nullptr) {
      EXPECT_EQ(Text(".vip-level span[style]"), "您还不是会员") << c.name;
      EXPECT_FALSE(Find(".user-info-box .auto-buy")) << c.name;
    } else {
      EXPECT_EQ(Text(".member-name"), c.level) << c.name;
      EXPECT_EQ(Text(".nav-due-time"), c.due) << c.name;
    }
  }
}

TEST_F(BillingTest, FailedMembershipAnswerKeepsThePlaceholder) {
  Press(".member-center");
  // A non-200 status, a non-object answer or a status given as text keeps the placeholder from the
  // entry press, with its three children in place.
  for (const char* json : {R"({"status":500})", "[]", R"({"status":"200"})"}) {
    Respond(RequestKind::ProductUserAll, json);
    EXPECT_EQ(Text(".vip-level .vip-level span"), "等级 :") << json;
    EXPECT_EQ(Find(".vip-level .vip-level").Children().size(), 3u);
  }
  RespondNull(RequestKind::ProductUserAll);
  EXPECT_EQ(Text(".vip-level .vip-level span"), "等级 :");
}

TEST_F(BillingTest, AutoRenewMarkFollowsTheService) {
  ShowMembership(true, 42);
  // The control carries the service id as its serviceid attribute, and with autoPay true it is
  // checked and its tick is shown.
  EXPECT_EQ(Find(".user-info-box .auto-buy").GetAttribute("serviceid"), "42");
  EXPECT_EQ(Display(".hook"), "block");
  EXPECT_TRUE(Checked(".user-info-box .auto-buy"));
  // Without auto-renew the document's own default shows.
  ShowMembership(false, 42);
  EXPECT_EQ(Display(".hook"), "");
  EXPECT_FALSE(Checked(".user-info-box .auto-buy"));
  // Service texts stay text.
  Respond(RequestKind::ProductUserAll,
          Services("[" + Service(std::to_string(kNow + 30 * 86400), "<i>会员</i>") + "]"));
  EXPECT_EQ(Text(".member-name"), "<i>会员</i>");
  EXPECT_FALSE(Find(".member-name i"));
}

TEST_F(BillingTest, CatalogueRendersEveryOffer) {
  Press(".member-center");
  Respond(RequestKind::ProductUpgrades, Catalogue(200));
  // Every offer gets its own package-item, 200 here. A successful answer leaves only the base
  // class and hides the loading panel.
  EXPECT_EQ(window_->root().SelectAll(".buy-member-body .package-item").size(), 200u);
  EXPECT_EQ(Class(".user-center-container"), "user-center-container");
  EXPECT_EQ(Display(".user-center-loading"), "none");
  // An empty catalogue empties the body; a failure leaves it and shows the failed panel.
  Respond(RequestKind::ProductUpgrades, R"({"status":200,"data":{"allServices":[]}})");
  EXPECT_EQ(Find(".buy-member-body").Children().size(), 0u);
  EXPECT_EQ(Class(".user-center-container"), "user-center-container");
  Respond(RequestKind::ProductUpgrades, Catalogue(2));
  Respond(RequestKind::ProductUpgrades, R"({"status":403,"message":"no"})");
  EXPECT_EQ(Class(".user-center-container"), "user-center-container failed");
  EXPECT_EQ(window_->root().SelectAll(".package-item").size(), 2u);
  // A non-array allServices, or no data at all, still counts as success with no offers, unlike the
  // 403 above, which kept the old items.
  for (const char* odd : {R"({"status":200,"data":{"allServices":"x"}})", R"({"status":200})"}) {
    Respond(RequestKind::ProductUpgrades, odd);
    EXPECT_EQ(Find(".buy-member-body").Children().size(), 0u) << odd;
    EXPECT_EQ(Class(".user-center-container"), "user-center-container");
  }
}

TEST_F(BillingTest, ListsStopAtTheCap) {
  // A catalogue one longer than the cap shows the first offers, in order.
  Press(".member-center");
  // One offer past kMaxListItems; only the first kMaxListItems appear, in the catalogue's order,
  // as the name check below shows.
  Respond(RequestKind::ProductUpgrades, Catalogue(static_cast<int>(kMaxListItems) + 1));
  const auto items = window_->root().SelectAll(".buy-member-body .package-item");
  ASSERT_EQ(items.size(), kMaxListItems);
  for (std::size_t i = 0; i < items.size(); ++i) {
    ASSERT_EQ(items[i].Select(".package-name").Text(), "套餐" + std::to_string(i + 1)) << i;
  }
  // Services are read up to the cap: a current membership after it is not seen.
  const std::string past = std::to_string(kNow - kHour);
  const std::string future = std::to_string(kNow + 48 * kHour);
  // `at` marks the only current service in a list of kMaxListItems + 1. At index kMaxListItems − 1
  // it is found; at index kMaxListItems it lies past the part that is read, so no membership
  // shows.
  for (const std::size_t at : {kMaxListItems - 1, kMaxListItems}) {
    std::string list;
    for (std::size_t i = 0; i <= kMaxListItems; ++i) {
      list += (i ? "," : "") + Service(i == at ? future : past, i == at ? "乙" : "甲");
    }
    Respond(RequestKind::ProductUserAll, Services("[" + list + "]"));
    if (at < kMaxListItems) {
      EXPECT_EQ(Text(".member-name"), "乙");
    } else {
      EXPECT_EQ(Text(".vip-level span[style]"), "您还不是会员");
    }
  }
}

// The second offer is marked as an upgrade, so its button reads 升级. Pressing it sends one
// OrderService request built from that offer: its id, defaultAutoPay, defaultTimeAdd and amount 1.
TEST_F(BillingTest, PackageButtonOrdersItsOwnPackage) {
  Respond(RequestKind::ProductUpgrades,
          R"({"status":200,"data":{"allServices":[{"id":1,"name":"月卡","needPay":15},
             {"id":2,"name":"季卡","needPay":39.9,"defaultAutoPay":false,"defaultTimeAdd":3,
              "upgrade":true}]}})");
  std::vector<tw::ui::Element> buttons = window_->root().SelectAll(".package-btn");
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[1].Text(), "升级");
  window_->document().Press(buttons[1]);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].kind, RequestKind::OrderService);
  EXPECT_EQ(sent_[0].body, "product_id=2&auto_pay=false&time_add_type=3&amount=1");
}

TEST_F(BillingTest, OrderAnswerPreparesThePayment) {
  Respond(RequestKind::OrderService,
          R"({"status":200,"data":{"productName":"月卡","id":88,"payArgs":"a1","payCallback":"cb",
             "needPay":15.0,"currency":"元","endTime":1702592000,"productId":1,"amount":1}})");
  // The payment body kept for later holds product name, order id, pay args, callback, price with
  // two decimals (15.0 becomes 15.00) and way=1.
  EXPECT_EQ(window_->pending_purchase, "product=月卡&order=88&args=a1&url=cb&amount=15.00&way=1");
  // The dialog shows the same price with one decimal, and the due line below is endTime formatted
  // in UTC.
  EXPECT_EQ(Text(".message-alert-modal h2"), "￥15.0元");
  EXPECT_EQ(Text(".message-alert-modal h4"), "会员级别:月卡");
  EXPECT_EQ(Text(".member-due-time"), "到期时间：2023-12-14 22:13:20");
  EXPECT_EQ(Display(".message-alert-modal"), "block");
}

// Any failed order closes the confirmation and opens the message dialog with the server's message,
// or a fixed retry text for a null answer. A status given as text counts as a failure even though
// its message is shown.
TEST_F(BillingTest, OrderFailureShowsTheMessageDialog) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {{R"({"status":404,"message":"套餐不存在"})", "套餐不存在"},
               {R"({"status":"200","message":"x"})", "x"},
               {nullptr, "开通失败，请重试"}};
  for (const Case& c : cases) {
    Find(".message-alert-modal").SetStyle("display", "block");
    if (c.json) {
      Respond(RequestKind::OrderService, c.json);
    } else {
      RespondNull(RequestKind::OrderService);
    }
    EXPECT_EQ(Display(".message-alert-modal"), "none");
    EXPECT_EQ(Text(".cancel-auto-modal span"), c.text);
    EXPECT_EQ(Display(".cancel-auto-modal"), "block");
  }
  // Refused orders store nothing to pay.
  EXPECT_EQ(window_->pending_purchase, "");
}

// The order button seals pending_purchase as it stands and sends it as PaymentPay; the pending
// text stays, so a deposit that follows can pay the same order.
TEST_F(BillingTest, OrderButtonPaysThePendingProductSealed) {
  window_->pending_purchase = "product=月卡&order=88&args=a1&url=cb&amount=15.00&way=1";
  Press(".order-btn");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].kind, RequestKind::PaymentPay);
  ASSERT_TRUE(sent_[0].body);
  EXPECT_EQ(OpenSealed(*sent_[0].body), window_->pending_purchase);
  EXPECT_EQ(window_->pending_purchase, "product=月卡&order=88&args=a1&url=cb&amount=15.00&way=1");
  // Nothing pending: the empty payment still goes out.
  window_->pending_purchase.clear();
  Press(".order-btn");
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(OpenSealed(*sent_[1].body), "");
}

// A paid package closes the confirmation, shows the success text and asks again for membership,
// balance and catalogue, in that order.
TEST_F(BillingTest, PaymentSuccessRefreshesTheCentre) {
  Find(".message-alert-modal").SetStyle("display", "block");
  window_->pending_purchase = "p";
  Respond(RequestKind::PaymentPay, R"({"status":200,"data":{}})");
  EXPECT_EQ(Display(".message-alert-modal"), "none");
  EXPECT_EQ(Text(".cancel-auto-modal span"), "套餐开通成功");
  EXPECT_EQ(Display(".cancel-auto-modal"), "block");
  EXPECT_EQ(SentKinds(),
            (std::vector<RequestKind>{RequestKind::ProductUserAll, RequestKind::PaymentMy,
                                      RequestKind::ProductUpgrades}));
  // pending_purchase is left as it was after the success.
  EXPECT_EQ(window_->pending_purchase, "p");
}

// Status 400 with the number code 101609 hides the order part, shows the top-up part and asks for
// a first top-up, with no request sent.
TEST_F(BillingTest, BalanceTooLowOpensTheTopUpPart) {
  ASSERT_EQ(Display(".user-recharge-box"), "none");
  Respond(RequestKind::PaymentPay, R"({"status":400,"code":101609,"message":"余额不足"})");
  EXPECT_EQ(Display(".user-recharge-box"), "block");
  EXPECT_EQ(Display(".enter-order-box"), "none");
  EXPECT_EQ(Text(".message-alert-modal h2"), "余额不足，请先充值");
  EXPECT_EQ(Display(".message-alert-modal"), "block");
  // A second such refusal, with the top-up part already showing, changes the wording to ask for
  // more top-up.
  Respond(RequestKind::PaymentPay, R"({"status":400,"code":101609})");
  EXPECT_EQ(Text(".message-alert-modal h2"), "余额不足，请继续充值");
  EXPECT_TRUE(sent_.empty());
}

// Only that exact number opens the top-up part. As text, as another number, missing or with a
// fraction, the refusal leaves the dialog and the top-up part as they were.
TEST_F(BillingTest, OtherPaymentFailuresShowNothing) {
  Find(".message-alert-modal h2").SetText("确认");
  for (const char* json : {R"({"status":400,"code":"101609"})", R"({"status":400,"code":1})",
                           R"({"status":400})", R"({"status":400,"code":101609.5})"}) {
    Respond(RequestKind::PaymentPay, json);
    EXPECT_EQ(Display(".user-recharge-box"), "none") << json;
    EXPECT_EQ(Text(".message-alert-modal h2"), "确认") << json;
  }
  RespondNull(RequestKind::PaymentPay);
  EXPECT_EQ(Text(".message-alert-modal h2"), "确认");
  EXPECT_TRUE(sent_.empty());
}

// Card numbers of 14 to 20 characters are sent; 13 and 21 are not. The sealed deposit body has
// amount 0.00, way 2, and extra holding Base64 of "key=" and the card as typed. The markup case
// has 18 characters and goes out without escaping.
TEST_F(BillingTest, TopUpSendsOnlyCardNumbersOfFourteenToTwenty) {
  struct Case {
    std::string card;
    bool sent;
  } cases[] = {{std::string(13, '1'), false}, {std::string(14, '2'), true},
               {std::string(20, '3'), true},  {std::string(21, '4'), false},
               {"<b>&amp;</b>\"12345", true}, {"", false}};
  for (const Case& c : cases) {
    sent_.clear();
    Find(".user-recharge-box input").SetValue(tw::ui::Value::FromText(c.card));
    Press(".recharge-btn");
    ASSERT_EQ(sent_.size(), c.sent ? 1u : 0u) << c.card;
    if (!c.sent) continue;
    EXPECT_EQ(sent_[0].kind, RequestKind::PaymentDeposit);
    EXPECT_EQ(OpenSealed(*sent_[0].body),
              "amount=0.00&way=2&extra=" + Base64Encode("key=" + c.card));
  }
}

// With a package pending, a successful deposit sends PaymentPay with the pending body at once and
// leaves the dialog for that payment's answer.
TEST_F(BillingTest, DepositPaysThePendingProductFirst) {
  window_->pending_purchase = "product=月卡&order=9&args=a&url=u&amount=15.00&way=1";
  Find(kBalance).SetText("0.0元");
  Find(".message-alert-modal h2").SetText("余额不足，请先充值");
  Respond(RequestKind::PaymentDeposit,
          R"({"status":200,"data":{"balance":30.0,"worth":30.0,"tradeId":"T1"}})");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].kind, RequestKind::PaymentPay);
  EXPECT_EQ(OpenSealed(*sent_[0].body), window_->pending_purchase);
  // The credit shows at once, whatever the payment then says.
  EXPECT_EQ(Text(kBalance), "30.0元");
  EXPECT_EQ(Text(".message-alert-modal h2"), "余额不足，请先充值");
  EXPECT_NE(Display(".open-success"), "block");
}

// With nothing pending, the deposit success fills the success part: the time of now_ in UTC, the
// trade id as text, and the worth with one decimal. It opens the cover, dialog and success part
// and closes the top-up part.
TEST_F(BillingTest, DepositWithoutPendingProductShowsTheTopUp) {
  Find(".user-recharge-box").SetStyle("display", "block");
  Respond(RequestKind::PaymentDeposit,
          R"({"status":200,"data":{"balance":42.5,"worth":30,"tradeId":"D<1>"}})");
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(Text(kBalance), "42.5元");
  EXPECT_EQ(Text(".open-success .due-time"), "充值时间：2023-11-14 22:13:20");
  EXPECT_EQ(Text(".open-success .member-info"), "订单号：D<1>");
  EXPECT_EQ(Text(".message-alert-modal h2"), "充值成功！");
  EXPECT_EQ(Text(".message-alert-modal h4"), "充值金额: 30.0元");
  for (const char* shown :
       {".message-alert-modal h4", ".body-cover", ".message-alert-modal", ".open-success"}) {
    EXPECT_EQ(Display(shown), "block") << shown;
  }
  EXPECT_EQ(Display(".user-recharge-box"), "none");
}

// A failed deposit shows the server message, or a fixed retry text for a null answer, in the
// recharge tips, and empties the card field.
TEST_F(BillingTest, DepositFailureShowsWhyAndEmptiesTheCard) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {{R"({"status":404,"message":"充值卡不存在"})", "充值卡不存在"},
               {nullptr, "充值失败，请重试"}};
  for (const Case& c : cases) {
    Find(".user-recharge-box input").SetValue(tw::ui::Value::FromText("12345678901234"));
    if (c.json) {
      Respond(RequestKind::PaymentDeposit, c.json);
    } else {
      RespondNull(RequestKind::PaymentDeposit);
    }
    EXPECT_EQ(Text(".recharge-tips"), c.text);
    EXPECT_EQ(Display(".recharge-tips"), "block");
    EXPECT_EQ(Find(".user-recharge-box input").GetValue().Text(), "");
  }
}

TEST_F(BillingTest, SuccessfulDepositEndsTheEarlierFailureAndShowsTheNewBalance) {
  // After a refused card, a good one: the refusal goes, the card is taken, the balance is
  // the service's, whether a pending package is paid next or the top-up stands alone.
  for (const bool pending : {true, false}) {
    SCOPED_TRACE(pending ? "package pending" : "nothing pending");
    sent_.clear();
    window_->pending_purchase = pending ? "product=月卡&order=9&amount=15.00&way=1" : "";
    Find(kBalance).SetText("0.0元");
    Find(".user-recharge-box").SetStyle("display", "block");
    Find(".user-recharge-box input").SetValue(tw::ui::Value::FromText("12345678901234"));
    // The refused card shows a tip; the good deposit that follows must hide and empty it, clear
    // the card and set the balance from the answer.
    Respond(RequestKind::PaymentDeposit, R"({"status":400,"message":"充值卡已被使用"})");
    ASSERT_EQ(Display(".recharge-tips"), "block");
    Find(".user-recharge-box input").SetValue(tw::ui::Value::FromText("8888000000000002"));
    Respond(RequestKind::PaymentDeposit,
            R"({"status":200,"data":{"balance":10.0,"worth":10.0,"tradeId":"T2"}})");
    EXPECT_EQ(Display(".recharge-tips"), "none");
    EXPECT_EQ(Text(".recharge-tips"), "");
    EXPECT_EQ(Find(".user-recharge-box input").GetValue().Text(), "");
    EXPECT_EQ(Text(kBalance), "10.0元");
    // Only the pending case pays right away; a deposit on its own sends nothing.
    EXPECT_EQ(SentKinds(), pending ? std::vector<RequestKind>{RequestKind::PaymentPay}
                                   : std::vector<RequestKind>{});
  }
}

// Each answer that opens a dialog shows the cover and its own dialog and hides the other three,
// whatever was open before.
TEST_F(BillingTest, EveryDialogOpensOverTheCoverAndAlone) {
  struct Case {
    const char* name;
    std::function<void()> open;
    const char* dialog;
  } cases[] = {
      {"order confirmation",
       [&] {
         Respond(RequestKind::OrderService,
                 R"({"status":200,"data":{"id":1,"productName":"月卡","needPay":15.0}})");
       },
       ".message-alert-modal"},
      {"order refused",
       [&] { Respond(RequestKind::OrderService, R"({"status":500,"message":"x"})"); },
       ".cancel-auto-modal"},
      {"package paid", [&] { Respond(RequestKind::PaymentPay, R"({"status":200,"data":{}})"); },
       ".cancel-auto-modal"},
      {"balance too low",
       [&] { Respond(RequestKind::PaymentPay, R"({"status":400,"code":101609})"); },
       ".message-alert-modal"},
      {"topped up",
       [&] {
         Respond(RequestKind::PaymentDeposit,
                 R"({"status":200,"data":{"balance":1,"worth":1,"tradeId":"T"}})");
       },
       ".message-alert-modal"},
  };
  const char* dialogs[] = {".cancel-auto-modal", ".message-alert-modal", ".cancel-renew-box",
                           ".change-pwd-box"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so the deposit case takes the nothing-pending path and opens its success dialog
    // instead of paying.
    window_->pending_purchase.clear();
    // Whatever was open before, with or without the cover.
    Find(".body-cover").SetStyle("display", "none");
    for (const char* other : dialogs) Find(other).SetStyle("display", "block");
    c.open();
    EXPECT_EQ(Display(".body-cover"), "block");
    for (const char* other : dialogs) {
      EXPECT_EQ(Display(other), std::string(other) == c.dialog ? "block" : "none") << other;
    }
  }
}

TEST_F(BillingTest, OrderConfirmationOpensWithItsOrderPartOnly) {
  // The dialog was left as a top-up (refused card) or a top-up success.
  Respond(RequestKind::PaymentPay, R"({"status":400,"code":101609})");
  Respond(RequestKind::PaymentDeposit, R"({"status":404,"message":"充值卡不存在"})");
  Find(".open-success").SetStyle("display", "block");
  ASSERT_EQ(Display(".enter-order-box"), "none");
  // The order confirmation resets its dialog to the order part: order box shown, and top-up, tips
  // and success parts hidden.
  Respond(RequestKind::OrderService,
          R"({"status":200,"data":{"id":2,"productName":"季卡","needPay":40.0,"currency":"元"}})");
  EXPECT_EQ(Display(".enter-order-box"), "block");
  for (const char* hidden : {".user-recharge-box", ".recharge-tips", ".open-success"}) {
    EXPECT_EQ(Display(hidden), "none") << hidden;
  }
  EXPECT_EQ(Text(".message-alert-modal h2"), "￥40.0元");
  // So the first refusal of its payment asks for a top-up as the first time.
  Respond(RequestKind::PaymentPay, R"({"status":400,"code":101609})");
  EXPECT_EQ(Text(".message-alert-modal h2"), "余额不足，请先充值");
}

// The user button clears the pending product without sending anything.
TEST_F(BillingTest, NavUserButtonForgetsThePendingProduct) {
  window_->pending_purchase = "product=x";
  Press(".nav-user-btn");
  EXPECT_EQ(window_->pending_purchase, "");
  EXPECT_TRUE(sent_.empty());
}

TEST_F(BillingTest, AutoRenewOnAndOff) {
  ShowMembership(false, 7);
  // Unchecked, a press sends the membership's service id with auto_pay true, but the check waits
  // for the answer.
  Press(".user-info-box .auto-buy");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].kind, RequestKind::ServiceChange);
  EXPECT_EQ(sent_[0].body, "service_id=7&auto_pay=true");
  // The tick inside the control routes to the control.
  Press(".user-info-box .auto-buy .hook");
  // The tick is pressed before any answer, so the control is still unchecked and sends again.
  EXPECT_EQ(sent_.size(), 2u);

  Respond(RequestKind::ServiceChange, R"({"status":200})");
  EXPECT_TRUE(Checked(".user-info-box .auto-buy"));
  EXPECT_EQ(Display(".hook"), "block");
  Press(".user-info-box .auto-buy");  // checked: nothing to turn on
  EXPECT_EQ(sent_.size(), 2u);

  // The cancel button always sends auto_pay false for the same service.
  Press(".cancel-auto-buy");
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(sent_[2].body, "service_id=7&auto_pay=false");
  // The cancel button's class now includes blue-button.
  EXPECT_NE(Class(".cancel-btn").find("blue-button cancel-btn"), std::string::npos);
  Respond(RequestKind::ServiceChange, R"({"status":200})");
  EXPECT_FALSE(Checked(".user-info-box .auto-buy"));
  EXPECT_EQ(Display(".hook"), "none");

  // Failures change nothing.
  Respond(RequestKind::ServiceChange, R"({"status":500})");
  // After a 500 and a null answer, the control stays unchecked and the tick hidden.
  RespondNull(RequestKind::ServiceChange);
  EXPECT_FALSE(Checked(".user-info-box .auto-buy"));
  EXPECT_EQ(Display(".hook"), "none");

  // On again, then off again from the same button.
  Press(".user-info-box .auto-buy");
  Respond(RequestKind::ServiceChange, R"({"status":200})");
  Press(".cancel-auto-buy");
  EXPECT_EQ(sent_.back().body, "service_id=7&auto_pay=false");
}

// With no current membership shown, the service id sent is 0.
TEST_F(BillingTest, AutoRenewOffWithoutAMembershipSendsServiceZero) {
  Respond(RequestKind::ProductUserAll, Services("[]"));
  Press(".cancel-auto-buy");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].body, "service_id=0&auto_pay=false");
}

// A 401 is handled as an expired session before the balance is read: the balance keeps its old
// text and the re-login message appears.
TEST_F(BillingTest, ExpiredSessionIsHandledBeforeBilling) {
  Find(kBalance).SetText("5.0元");
  Respond(RequestKind::PaymentMy, R"({"status":401,"data":{"balance":1}})");
  EXPECT_EQ(Text(kBalance), "5.0元");
  EXPECT_EQ(Text(".cancel-auto-modal span"), "登录信息已过期，请重新登录");
}

}  // namespace
}  // namespace tw::client
