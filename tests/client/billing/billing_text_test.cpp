// Texts, markup and request bodies of the account centre and the purchase flow.
#include "client/billing/billing_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "platform/uiengine/document.h"

namespace tw::client {
namespace {

using tw::ui::Value;

// Local time for the duration of a test (POSIX TZ strings need no zone database).
class ScopedTimeZone {
 public:
  // Records whether TZ was set and its old value, then installs the new zone. tzset makes the C
  // library reread TZ now, so localtime in the code under test uses the new zone.
  explicit ScopedTimeZone(const char* tz) {
    const char* old = getenv("TZ");
    if (old != nullptr) old_ = old;
    had_ = old != nullptr;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Restores the earlier TZ, or removes it if there was none, so later tests see the process's own
  // zone. A second tzset reloads that zone.
  ~ScopedTimeZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string old_;
  // Separates an unset TZ from one set to the empty string, which old_ alone cannot show.
  bool had_ = false;
};

// A fragment in a document of its own, to look at what the engine makes of it.
struct Fragment {
  // The fragment becomes the content of an empty host div, so selectors such as "#host >
  // .vip-level" reach its top-level elements.
  explicit Fragment(const std::string& html) {
    doc.LoadHtml("<html><body><div id=\"host\"></div></body></html>", nullptr);
    doc.Root().FindById("host").SetHtml(html);
  }
  tw::ui::Element Find(const char* selector) { return doc.Root().Select(selector); }
  std::string TextOf(const char* selector) { return Find(selector).Text(); }
  tw::ui::Document doc;
};

// -3.25 is exact in binary, and printf rounds that tie to even, giving -3.2. 0.05 is stored
// slightly above 0.05, so it rounds up to 0.1.
TEST(BillingText, BalanceHasOneDecimalRoundedAsPrintf) {
  struct Case {
    double yuan;
    const char* text;
  } cases[] = {{12.345, "12.3元"}, {0.0, "0.0元"},    {15, "15.0元"},
               {0.05, "0.1元"},    {-3.25, "-3.2元"}, {1234567.891, "1234567.9元"}};
  for (const Case& c : cases) EXPECT_EQ(FormatBalance(c.yuan), c.text) << c.yuan;
  // 1e308 has 309 digits before the point: the whole number, no truncation.
  std::string huge = FormatBalance(1e308);
  // The 2 counts the point and the single decimal. The currency suffix counts by its UTF-8 byte
  // length.
  EXPECT_EQ(huge.size(), 309 + 2 + std::string("元").size());
  EXPECT_EQ(huge.substr(0, 3), "100");
}

// Only JSON numbers are read. A numeric string, "NaN", null, a boolean, an array and a missing key
// all give 0.
TEST(BillingText, NumbersReadAsTheEngineReadsThem) {
  struct Case {
    const char* json;
    double number;
  } cases[] = {{R"({"v": 12})", 12},       {R"({"v": 12.5})", 12.5},
               {R"({"v": -7})", -7},       {R"({"v": "12.5"})", 0},
               {R"({"v": "NaN"})", 0},     {R"({"v": null})", 0},
               {R"({"v": true})", 0},      {R"({})", 0},
               {R"({"v": 1e308})", 1e308}, {R"({"v": [1]})", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(NumberOf(Value::FromString(c.json)["v"]), c.number) << c.json;
  }
}

// A missing key or null gives the fallback, and numbers count as true when non-zero. The string
// "true" is not read as true: with fallback false it gives false.
TEST(BillingText, BooleansWithTheirDefaults) {
  struct Case {
    const char* json;
    bool fallback;
    bool result;
  } cases[] = {{R"({"v": true})", false, true},
               {R"({"v": false})", true, false},
               {R"({})", true, true},
               {R"({})", false, false},
               {R"({"v": 1})", false, true},
               {R"({"v": 0})", true, false},
               {R"({"v": "true"})", false, false},
               {R"({"v": null})", true, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(BoolOf(Value::FromString(c.json)["v"], c.fallback), c.result) << c.json;
  }
}

TEST(BillingText, SecondsFromNumberNeverOverflows) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    double in;
    std::int64_t out;
  } cases[] = {{1.9, 1},
               {-1.9, -1},
               {0, 0},
               {1e308, kMax},
               {-1e308, kMin},
               {9.3e18, kMax},
               {32503680000.0, 32503680000},
               {std::nan(""), 0},
               {std::numeric_limits<double>::infinity(), kMax}};
  for (const Case& c : cases) EXPECT_EQ(SecondsFromNumber(c.in), c.out) << c.in;
}

// The inner scope ends the UTC zone before the Beijing zone starts, so each ScopedTimeZone
// restores the real original.
TEST(BillingText, DueTimeInLocalTime) {
  {
    ScopedTimeZone utc("UTC0");
    EXPECT_EQ(FormatDueTime(0), "到期时间：1970-01-01 00:00:00");
    EXPECT_EQ(FormatDueTime(32503680000), "到期时间：3000-01-01 00:00:00");
    EXPECT_EQ(FormatDueTime(-1), "到期时间：1969-12-31 23:59:59");
    EXPECT_EQ(FormatDueTime(1700000000), "到期时间：2023-11-14 22:13:20");
    // The int64 limits cannot be shown as dates. The due time prints "Invalid DateTime", while the
    // top-up time below prints an empty string.
    EXPECT_EQ(FormatDueTime(std::numeric_limits<std::int64_t>::max()), "Invalid DateTime");
    EXPECT_EQ(FormatDueTime(std::numeric_limits<std::int64_t>::min()), "Invalid DateTime");
    EXPECT_EQ(FormatTopUpTime(1700000000), "充值时间：2023-11-14 22:13:20");
    EXPECT_EQ(FormatTopUpTime(std::numeric_limits<std::int64_t>::max()), "");
  }
  // In POSIX TZ syntax "CST-8" means eight hours ahead of UTC. So 1700000000 (2023-11-14 22:13:20
  // UTC) prints as 06:13:20 on the next day.
  ScopedTimeZone beijing("CST-8");
  EXPECT_EQ(FormatDueTime(0), "到期时间：1970-01-01 08:00:00");
  EXPECT_EQ(FormatTopUpTime(1700000000), "充值时间：2023-11-15 06:13:20");
}

// A membership is current only when end - now is at least 86400 seconds: 86399 fails and 86400
// passes. Past and zero ends fail, and int64 max passes.
TEST(BillingText, MembershipNeedsOneWholeDayLeft) {
  constexpr std::int64_t now = 1700000000;
  constexpr std::int64_t hour = 3600;
  struct Case {
    std::int64_t end;
    bool current;
  } cases[] = {{now + 23 * hour, false},
               {now + 25 * hour, true},
               {now + 86399, false},
               {now + 86400, true},
               {now, false},
               {now - 30 * 86400, false},
               {0, false},
               {-5, false},
               {32503680000, true},
               {std::numeric_limits<std::int64_t>::max(), true},
               {std::numeric_limits<std::int64_t>::min(), false}};
  for (const Case& c : cases) EXPECT_EQ(IsCurrentMembership(c.end, now), c.current) << c.end;
  // A clock far below zero does not overflow the difference.
  EXPECT_TRUE(IsCurrentMembership(std::numeric_limits<std::int64_t>::max(),
                                  std::numeric_limits<std::int64_t>::min() + 1));
}

// Leading spaces and a sign are accepted, reading stops at the first non-digit, and "0x10" gives
// 0. Values outside int32 clamp to its limits instead of wrapping.
TEST(BillingText, DecimalIntegersAsTheCLibraryReadsThem) {
  struct Case {
    const char* text;
    std::int32_t value;
  } cases[] = {{"42", 42},
               {"", 0},
               {"abc", 0},
               {" 7x", 7},
               {"-3", -3},
               {"+9", 9},
               {"99999999999", 2147483647},
               {"-99999999999", -2147483648LL},
               {"12 34", 12},
               {"0x10", 0}};
  for (const Case& c : cases) EXPECT_EQ(ParseDecimalInt(c.text), c.value) << c.text;
}

TEST(BillingText, MembershipMarkup) {
  Fragment placeholder(MembershipPlaceholderHtml());
  // The placeholder's level box has exactly three children: an icon classed font-vip, the label
  // and a "-" value.
  std::vector<tw::ui::Element> parts = placeholder.Find("#host > .vip-level").Children();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].GetAttribute("class"), "font-vip");
  EXPECT_EQ(parts[1].Text(), "等级 :");
  EXPECT_EQ(parts[2].Text(), "-");

  // The name's angle brackets must come through as text. The service id 7 must become the
  // serviceid attribute of the auto-buy control.
  Fragment member(MembershipHtml("黄金<会员>", "到期时间：2030-01-01 00:00:00", 7));
  EXPECT_EQ(member.TextOf(".member-name"), "黄金<会员>");
  EXPECT_EQ(member.TextOf(".nav-due-time"), "到期时间：2030-01-01 00:00:00");
  EXPECT_EQ(member.Find(".auto-buy").GetAttribute("serviceid"), "7");
  EXPECT_TRUE(member.Find(".auto-buy .choice-auto .hook"));
  // The auto-renew label is preceded by a no-break space.
  EXPECT_NE(member.TextOf(".auto-buy").find("\u00a0开通自动续费"), std::string::npos);

  Fragment none(NotMemberHtml());
  EXPECT_EQ(none.Find("span[style]").Text(), "您还不是会员");
  // The notice is the span that carries an inline style, and its width is fixed at 127px.
  EXPECT_EQ(none.Find("span[style]").GetStyle("width"), "127px");
}

TEST(BillingText, ServiceTextsCannotAddMarkup) {
  Fragment member(MembershipHtml("<img src=x onerror=alert(1)>", "d", 1));
  EXPECT_FALSE(member.Find("img"));
  PackageOffer offer;
  offer.name = "<b>月卡</b>";
  offer.promo = "\"><script>x</script>";
  // An already-escaped entity must be escaped again, not decoded. The price line below shows the
  // five characters "&lt;" literally.
  offer.currency = "&lt;";
  Fragment item(PackageItemHtml(offer));
  EXPECT_FALSE(item.Find("b"));
  EXPECT_FALSE(item.Find("script"));
  EXPECT_EQ(item.TextOf(".package-name"), "<b>月卡</b>");
  // The description holds two text lines: a fixed one first (the parameterised test finds "无限上网"
  // there), then the promo.
  std::vector<tw::ui::Element> lines = item.doc.Root().SelectAll(".item .text");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].Text(), "\"><script>x</script>");
  EXPECT_EQ(item.TextOf(".package-price"), "￥0.0&lt;");
}

// hidden_value is the expected order body stored in the hidden input. price and button are the
// visible texts.
struct OfferCase {
  const char* json;
  const char* hidden_value;
  const char* price;
  const char* button;
};

class PackageItem : public ::testing::TestWithParam<OfferCase> {};

TEST_P(PackageItem, RendersTheOfferAndItsOrderText) {
  const OfferCase& c = GetParam();
  // Each offer goes through ReadPackageOffer, so the same JSON readers as in the tests above
  // decide the defaults.
  Fragment item(PackageItemHtml(ReadPackageOffer(Value::FromString(c.json))));
  tw::ui::Element input = item.Find(".package-item > input[type='hidden']");
  ASSERT_TRUE(input);
  EXPECT_EQ(input.GetAttribute("value"), c.hidden_value);
  EXPECT_EQ(item.TextOf(".package-price"), c.price);
  EXPECT_EQ(item.TextOf(".package-item > .package-btn"), c.button);
  // A screen reader names the button with its package.
  EXPECT_EQ(item.Find(".package-btn").GetAttribute("aria-label").value_or(""),
            c.button + item.TextOf(".package-name"));
  EXPECT_EQ(item.Find(".package-description .item .text").Text(), "无限上网");
  // The button's parent holds the hidden input the order is sent from.
  EXPECT_EQ(item.Find(".package-btn").Parent(), item.Find(".package-item"));
}

// An absent defaultAutoPay gives auto_pay=true, absent fields give id 0 and time_add_type 0, and
// amount is always 1. needPay 9.99 prints as 10.0. The string "12.5" and the string id "7" read as
// 0. "upgrade":1 counts as true and selects the upgrade label. With no currency the price has no
// suffix.
INSTANTIATE_TEST_SUITE_P(
    Offers, PackageItem,
    ::testing::Values(
        OfferCase{R"({"id":3,"name":"月卡","needPay":30.0,"currency":"元","defaultAutoPay":false,
                     "defaultTimeAdd":2,"promo":"p"})",
                  "product_id=3&auto_pay=false&time_add_type=2&amount=1", "￥30.0元", "开通"},
        OfferCase{R"({"id":4,"name":"钻石","needPay":9.99,"currency":"元","upgrade":true})",
                  "product_id=4&auto_pay=true&time_add_type=0&amount=1", "￥10.0元", "升级"},
        OfferCase{R"({"id":5,"needPay":"12.5","upgrade":false})",
                  "product_id=5&auto_pay=true&time_add_type=0&amount=1", "￥0.0", "开通"},
        OfferCase{R"({})", "product_id=0&auto_pay=true&time_add_type=0&amount=1", "￥0.0", "开通"},
        OfferCase{R"({"id":"7","needPay":-15,"currency":"$","upgrade":1})",
                  "product_id=0&auto_pay=true&time_add_type=0&amount=1", "￥-15.0$", "升级"}));

// Amounts print with two decimals (15.00, 39.90) and way is 1. currency and end_time are kept in
// the answer but do not appear in the request text.
TEST(BillingText, PaymentRequestText) {
  OrderAnswer order = ReadOrderAnswer(Value::FromString(
      R"({"id":88,"payArgs":"a1","payCallback":"cb","productName":"月卡","currency":"元",
          "needPay":15.0,"endTime":1700000000,"productId":1,"amount":1})"));
  EXPECT_EQ(PaymentRequestText(order), "product=月卡&order=88&args=a1&url=cb&amount=15.00&way=1");
  EXPECT_EQ(order.currency, "元");
  EXPECT_EQ(order.end_time, 1700000000);
  // A missing answer pays order 0 of nothing.
  EXPECT_EQ(PaymentRequestText(ReadOrderAnswer(Value())),
            "product=&order=0&args=&url=&amount=0.00&way=1");
  order.need_pay = 39.9;
  EXPECT_NE(PaymentRequestText(order).find("&amount=39.90&"), std::string::npos);
}

TEST(BillingText, DepositAndServiceChangeBodies) {
  // A deposit sends a fixed amount of 0.00 with way=2. A service change sends the id and the
  // auto-pay flag as given, including id 0.
  EXPECT_EQ(DepositText("12345678901234"), "amount=0.00&way=2&extra=a2V5PTEyMzQ1Njc4OTAxMjM0");
  EXPECT_EQ(ServiceChangeText(7, true), "service_id=7&auto_pay=true");
  EXPECT_EQ(ServiceChangeText(0, false), "service_id=0&auto_pay=false");
}

// Length is counted in UTF-16 units, not bytes. Each CJK character counts 1, and the four-byte
// character counts 2: 2+12=14 passes, 2+19=21 fails. Markup characters count like any others.
TEST(BillingText, CardNumbersFromFourteenToTwentyCharacters) {
  struct Case {
    std::string card;
    bool ok;
  } cases[] = {{std::string(13, '1'), false},
               {std::string(14, '1'), true},
               {std::string(20, '9'), true},
               {std::string(21, '9'), false},
               {"", false},
               {"<b>1234567890</b>", true},             // 17 characters
               {"卡号卡号卡号卡号卡号卡号卡号", true},  // 14 characters, 42 bytes
               {"卡号卡号卡号卡号卡号卡号卡", false},   // 13 characters
               {std::string("\xF0\x9F\x92\xB3") + std::string(12, '1'), true},  // pair + 12
               {std::string("\xF0\x9F\x92\xB3") + std::string(19, '1'), false}};
  for (const Case& c : cases) EXPECT_EQ(IsCardNumberLength(c.card), c.ok) << c.card;
}

}  // namespace
}  // namespace tw::client
