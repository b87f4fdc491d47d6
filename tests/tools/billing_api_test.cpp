// The local service's business and payment side: catalogue, orders, payment from the
// balance, prepaid cards read from the sealed deposit body, service change, and books
// that balance to the cent.
#include "tools/devservice/billing_api.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/core/crypto.h"

namespace tw::devservice {
namespace {

using nlohmann::json;

// The fixed clock every test's BillingApi reads through the now_ callback; the expected end times
// below are this value plus whole days, such as 30 * 86400 seconds for product 1.
constexpr std::int64_t kNow = 1700000000;
// The two Authorization values that the resolver in SetUp maps to uid 1 and uid 2; any other text,
// such as "APIV3 nobody" or an empty string, resolves to no session.
constexpr const char* kAlice = "APIV3 alice";
constexpr const char* kBob = "APIV3 bob";

// The table pins the accepted form: an optional sign, digits, and at most two fraction digits with
// digits on both sides of the point; no exponent or spaces. Sixteen integer digits are refused,
// while fifteen with two decimals still parse, e.g. "12.5" gives 12 * 100 + 50 = 1250 cents.
TEST(BillingMoney, CentsFromDecimalText) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> cents;
  } cases[] = {{"12", 1200},
               {"12.5", 1250},
               {"12.50", 1250},
               {"0.01", 1},
               {"-0.01", -1},
               {"39.90", 3990},
               {"+3", 300},
               {"12.345", std::nullopt},
               {"1e3", std::nullopt},
               {"", std::nullopt},
               {"12.", std::nullopt},
               {".5", std::nullopt},
               {" 1", std::nullopt},
               {"NaN", std::nullopt},
               {"1234567890123456", std::nullopt},
               {"999999999999999.99", 99999999999999999}};
  // Streaming c.text names the failing input, since all cases share one loop.
  for (const Case& c : cases) EXPECT_EQ(ParseCents(c.text), c.cents) << c.text;
  // CentsText always writes two decimals and keeps the sign below one unit: -5 cents gives
  // "-0.05", not "0.-5".
  EXPECT_EQ(CentsText(1234), "12.34");
  EXPECT_EQ(CentsText(-5), "-0.05");
  EXPECT_EQ(CentsText(100), "1.00");
}

// Each test gets a fresh BillingApi with empty books, its log lines collected in log_, two known
// users and a clock it can read; only the key is shared across the suite.
class BillingApiTest : public ::testing::Test {
 protected:
  // Generating a 1024-bit key is slow, so it happens once per suite; the raw pointer is taken from
  // the returned owner and deleted in TearDownTestSuite.
  static void SetUpTestSuite() { key_ = ServiceKey::Generate(1024).release(); }
  static void TearDownTestSuite() {
    delete key_;
    key_ = nullptr;
  }

  void SetUp() override {
    // If key generation failed, every test stops here instead of dereferencing null.
    ASSERT_NE(key_, nullptr);
    // The callbacks capture this: each log line is appended to log_, and now_ is read on every
    // call, so a test could move the clock between requests.
    api_ = std::make_unique<BillingApi>(
        *key_, [this](const std::string& line) { log_.push_back(line); },
        [](std::string_view auth) -> std::optional<std::int32_t> {
          if (auth == kAlice) return 1;
          if (auth == kBob) return 2;
          return std::nullopt;
        },
        [this] { return now_; });
  }

  // Business failures come back as HTTP 200 with "status" and "code" inside the JSON, so every
  // reply is checked for 200 here and the tests inspect the JSON fields.
  static json Parse(const ApiReply& reply) {
    EXPECT_EQ(reply.http_status, 200);
    return json::parse(reply.json);
  }
  // Seals the text with the suite key's public half, as the client does, so the API must open it
  // with the private key it was built with.
  std::string Seal(const std::string& plain) {
    return client::SealRequestBody(plain, key_->PublicKeyBase64()).body;
  }
  // A card top-up body: amount 0.00, way=2, and the card number as "key=<card>" in Base64 under
  // extra, all sealed.
  json Deposit(const char* auth, const std::string& card) {
    return Parse(api_->PaymentDeposit(
        auth, Seal("amount=0.00&way=2&extra=" + client::Base64Encode("key=" + card))));
  }
  // Every order asks for auto-pay, time_add_type=1 and amount=1; only the product varies.
  json Order(const char* auth, int product) {
    return Parse(api_->OrderService(
        auth, "product_id=" + std::to_string(product) + "&auto_pay=true&time_add_type=1&amount=1"));
  }
  // The payment text the client builds from an order answer.
  json Pay(const char* auth, const json& order) {
    // The order answer's own fields are copied back; needPay goes through std::to_string(double),
    // so 15.0 is sent as "15.000000".
    const json& d = order["data"];
    std::string text = "product=" + d["productName"].get<std::string>() +
                       "&order=" + std::to_string(d["id"].get<std::int64_t>()) +
                       "&args=" + d["payArgs"].get<std::string>() +
                       "&url=" + d["payCallback"].get<std::string>() +
                       "&amount=" + std::to_string(d["needPay"].get<double>()) + "&way=1";
    return Parse(api_->PaymentPay(auth, Seal(text)));
  }
  json Books() { return json::parse(api_->BooksJson()); }
  // The books must balance in whole cents: deposits minus payments equals balances, both in the
  // totals and for each account, whose dump is printed on failure.
  static void ExpectBalanced(const json& books) {
    const json& t = books["totals"];
    EXPECT_EQ(t["deposits_cents"].get<std::int64_t>() - t["payments_cents"].get<std::int64_t>(),
              t["balances_cents"].get<std::int64_t>());
    for (const json& a : books["accounts"]) {
      EXPECT_EQ(a["deposited_cents"].get<std::int64_t>() - a["paid_cents"].get<std::int64_t>(),
                a["balance_cents"].get<std::int64_t>())
          << a.dump();
    }
  }

  // A static member so that SetUpTestSuite can fill it; it is defined below the class.
  static ServiceKey* key_;
  std::unique_ptr<BillingApi> api_;
  std::vector<std::string> log_;
  std::int64_t now_ = kNow;
};

ServiceKey* BillingApiTest::key_ = nullptr;

TEST_F(BillingApiTest, CatalogueHasAnUpgradeAPackageWithoutDefaultAutoPayAndAFraction) {
  json answer = Parse(api_->ProductUpgrades(kAlice));
  ASSERT_EQ(answer["status"], 200);
  const json& offers = answer["data"]["allServices"];
  ASSERT_TRUE(offers.is_array());
  bool upgrade = false, without_auto_pay = false, fraction = false;
  for (const json& o : offers) {
    upgrade |= o.value("upgrade", false);
    without_auto_pay |= !o.contains("defaultAutoPay");
    double price = o["needPay"].get<double>();
    // A price counts as fractional when truncating it to an integer changes it, e.g. 39.9 becomes
    // 39.
    fraction |= price != static_cast<double>(static_cast<std::int64_t>(price));
  }
  EXPECT_TRUE(upgrade);
  EXPECT_TRUE(without_auto_pay);
  EXPECT_TRUE(fraction);
  EXPECT_EQ(Parse(api_->ProductUpgrades("APIV3 nobody"))["status"], 401);
}

// Product 1 costs 15.00. With a balance of 0 the payment is refused with 101609. Card
// 12345678901234 adds 10.00, which is still short. The second card adds 30.00, making 40.00, and
// the payment leaves 25.00.
TEST_F(BillingApiTest, TooLittleThenTopUpThenPaid) {
  EXPECT_EQ(Parse(api_->PaymentMy(kAlice))["data"]["balance"], 0.0);
  json order = Order(kAlice, 1);
  ASSERT_EQ(order["status"], 200);
  EXPECT_EQ(order["data"]["needPay"], 15.0);
  EXPECT_EQ(order["data"]["productName"], "月卡");
  EXPECT_EQ(order["data"]["endTime"], kNow + 30 * 86400);

  json refused = Pay(kAlice, order);
  EXPECT_EQ(refused["status"], 400);
  EXPECT_EQ(refused["code"], 101609);

  json deposit = Deposit(kAlice, "12345678901234");
  ASSERT_EQ(deposit["status"], 200) << deposit.dump();
  EXPECT_EQ(deposit["data"]["worth"], 10.0);
  EXPECT_EQ(deposit["data"]["balance"], 10.0);
  EXPECT_FALSE(deposit["data"]["tradeId"].get<std::string>().empty());
  EXPECT_EQ(Pay(kAlice, order)["code"], 101609);  // 10.00 < 15.00

  ASSERT_EQ(Deposit(kAlice, "8888000000000002")["status"], 200);
  json paid = Pay(kAlice, order);
  ASSERT_EQ(paid["status"], 200) << paid.dump();
  EXPECT_EQ(Parse(api_->PaymentMy(kAlice))["data"]["balance"], 25.0);
  // A second payment of the same order is answered as already paid and charges nothing: the books
  // below show a single 1500.
  EXPECT_EQ(Pay(kAlice, order)["message"], "订单已支付");

  json services = Parse(api_->ProductUserAll(kAlice))["data"]["allServices"];
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0]["endTime"], kNow + 30 * 86400);
  EXPECT_EQ(services[0]["autoPay"], true);
  EXPECT_EQ(services[0]["serviceInfo"]["name"], "黄金会员");

  // 1000 + 3000 cents deposited, 1500 paid, 2500 left.
  json books = Books();
  EXPECT_EQ(books["totals"]["deposits_cents"], 4000);
  EXPECT_EQ(books["totals"]["payments_cents"], 1500);
  EXPECT_EQ(books["totals"]["balances_cents"], 2500);
  ExpectBalanced(books);
}

TEST_F(BillingApiTest, AFractionalPriceEmptiesTheBalanceToTheCent) {
  // A card worth exactly the 39.90 price, so paying must leave 3990 - 3990 = 0 cents rather than a
  // float remainder.
  ASSERT_TRUE(api_->AddCard("55550000000000000001", 3990));
  ASSERT_EQ(Deposit(kAlice, "55550000000000000001")["status"], 200);
  json order = Order(kAlice, 2);  // 39.90
  ASSERT_EQ(Pay(kAlice, order)["status"], 200);
  EXPECT_EQ(Parse(api_->PaymentMy(kAlice))["data"]["balance"], 0.0);
  // Cents add up exactly: three cards of one cent leave three cents.
  for (int i = 0; i < 3; ++i) {
    // Builds the 20-digit numbers "44440000000000000000" to "44440000000000000002".
    std::string number = "4444000000000000000" + std::to_string(i);
    ASSERT_TRUE(api_->AddCard(number, 1));
    ASSERT_EQ(Deposit(kAlice, number)["status"], 200);
  }
  EXPECT_EQ(Parse(api_->PaymentMy(kAlice))["data"]["balance"], 0.03);
  json books = Books();
  EXPECT_EQ(books["totals"]["balances_cents"], 3);
  ExpectBalanced(books);
}

TEST_F(BillingApiTest, CardsWorkOnceAndOnlyFromTheSealedBody) {
  struct Case {
    std::string card;
    int status;
  } cases[] = {{std::string(13, '1'), 400},  {std::string(21, '1'), 400},
               {"<b>1234567890</b>", 404},   {"00000000000000", 404},
               {"12345678901234", 200},      {"12345678901234", 400},
               {"88880000000000000001", 200}};
  // Lengths of 13 and 21 digits are refused with 400; markup and an unknown number get 404; a
  // card's first use is credited and a second use gets 400.
  for (const Case& c : cases) EXPECT_EQ(Deposit(kBob, c.card)["status"], c.status) << c.card;
  // The card in the clear is not read.
  ASSERT_TRUE(api_->AddCard("77770000000000", 100));
  std::string plain = "amount=0.00&way=2&extra=" + client::Base64Encode("key=77770000000000");
  // The same card sent unsealed is refused and not spent; the sealed way=1 body below is refused
  // too.
  EXPECT_EQ(Parse(api_->PaymentDeposit(kBob, plain))["status"], 400);
  // A deposit that names another way is no top-up.
  EXPECT_EQ(
      Parse(api_->PaymentDeposit(kBob, Seal("amount=0.00&way=1&extra=" +
                                            client::Base64Encode("key=77770000000000"))))["status"],
      400);
  // A missing session is answered 401 before the body is looked at.
  EXPECT_EQ(Parse(api_->PaymentDeposit("", Seal("x")))["status"], 401);
  json books = Books();
  // Only the two credited cards count: 1000 + 5000 cents.
  EXPECT_EQ(books["totals"]["deposits_cents"], 6000);
  ExpectBalanced(books);
}

TEST_F(BillingApiTest, PaymentsMatchTheirOrder) {
  ASSERT_EQ(Deposit(kBob, "88880000000000000001")["status"], 200);
  json alices = Order(kAlice, 1);
  // Bob cannot pay Alice's order; forged arguments and an empty payment pay nothing.
  EXPECT_EQ(Pay(kBob, alices)["message"], "订单不存在");
  // The copy keeps the real order id and changes only payArgs, so the arguments alone must not
  // match.
  json forged = alices;
  forged["data"]["payArgs"] = "guess";
  EXPECT_EQ(Pay(kAlice, forged)["message"], "订单不存在");
  EXPECT_EQ(Parse(api_->PaymentPay(kBob, Seal("")))["status"], 400);
  // The order's price is charged, whatever amount the request names.
  json bobs = Order(kBob, 3);  // 128.00 > 50.00
  // Bob's real order id and payArgs, but amount=0.01: his 50.00 balance is measured against the
  // 128.00 price, so it is refused, and the books show no payment.
  std::string cheap = "product=x&order=" + std::to_string(bobs["data"]["id"].get<std::int64_t>()) +
                      "&args=" + bobs["data"]["payArgs"].get<std::string>() +
                      "&url=u&amount=0.01&way=1";
  EXPECT_EQ(Parse(api_->PaymentPay(kBob, Seal(cheap)))["code"], 101609);
  EXPECT_EQ(Books()["totals"]["payments_cents"], 0);
  // An unknown product gets 404; auto_pay must be true or false, and amount=0 is refused.
  EXPECT_EQ(Order(kAlice, 999)["status"], 404);
  EXPECT_EQ(Parse(api_->OrderService(kAlice, "product_id=1&auto_pay=maybe&amount=1"))["status"],
            400);
  EXPECT_EQ(Parse(api_->OrderService(kAlice, "product_id=1&auto_pay=true&amount=0"))["status"],
            400);
}

TEST_F(BillingApiTest, RenewalExtendsFromTheCurrentEnd) {
  // The service already runs for 10 more days, so a 30-day renewal ends at 10 + 30 = 40 days from
  // kNow, not 30.
  ASSERT_TRUE(api_->SetService(1, 1, kNow + 10 * 86400, false));
  ASSERT_TRUE(api_->AddCard("33330000000000", 1500));
  ASSERT_EQ(Deposit(kAlice, "33330000000000")["status"], 200);
  json order = Order(kAlice, 1);
  EXPECT_EQ(order["data"]["endTime"], kNow + 40 * 86400);
  ASSERT_EQ(Pay(kAlice, order)["status"], 200);
  json service = Parse(api_->ProductUserAll(kAlice))["data"]["allServices"][0];
  EXPECT_EQ(service["endTime"], kNow + 40 * 86400);
}

TEST_F(BillingApiTest, ServiceChangeSwitchesAutoRenew) {
  ASSERT_TRUE(api_->SetService(1, 1, kNow + 86400 * 3, true));
  // ServiceChange flips autoPay both ways; an unknown service_id, another user's service or a
  // non-numeric id is refused.
  EXPECT_EQ(Parse(api_->ServiceChange(kAlice, "service_id=1&auto_pay=false"))["status"], 200);
  EXPECT_EQ(Parse(api_->ProductUserAll(kAlice))["data"]["allServices"][0]["autoPay"], false);
  EXPECT_EQ(Parse(api_->ServiceChange(kAlice, "service_id=1&auto_pay=true"))["status"], 200);
  EXPECT_EQ(Parse(api_->ProductUserAll(kAlice))["data"]["allServices"][0]["autoPay"], true);
  EXPECT_EQ(Parse(api_->ServiceChange(kAlice, "service_id=2&auto_pay=true"))["status"], 404);
  EXPECT_EQ(Parse(api_->ServiceChange(kBob, "service_id=1&auto_pay=true"))["status"], 404);
  EXPECT_EQ(Parse(api_->ServiceChange(kAlice, "service_id=x&auto_pay=true"))["status"], 400);
}

TEST_F(BillingApiTest, SeedsWithInexactAmountsAreRefused) {
  // Seed amounts must be exact decimal text: a JSON number such as 15.5 and a third decimal are
  // refused. So are the card entry and text that is not JSON.
  EXPECT_FALSE(api_->LoadSeed(R"({"catalogue": [{"id": 1, "price": 15.5}]})"));
  EXPECT_FALSE(api_->LoadSeed(R"({"catalogue": [{"id": 1, "price": "15.555"}]})"));
  EXPECT_FALSE(api_->LoadSeed(R"({"cards": [{"number": "1234567890123", "worth": "1"}]})"));
  EXPECT_FALSE(api_->LoadSeed("not json"));
  EXPECT_EQ(Order(kAlice, 1)["status"], 200);  // the catalogue is unchanged
  // A seed that loads replaces the catalogue: product 9 at 3.30 appears and product 1 is gone.
  ASSERT_TRUE(api_->LoadSeed(R"({"catalogue": [{"id": 9, "name": "周卡", "price": "3.30"}]})"));
  EXPECT_EQ(Order(kAlice, 9)["data"]["needPay"], 3.3);
  EXPECT_EQ(Order(kAlice, 1)["status"], 404);
}

}  // namespace
}  // namespace tw::devservice
