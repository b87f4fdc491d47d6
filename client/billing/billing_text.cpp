/*
 * Turns answer values into numbers, flags and times, clamping instead of converting out of range.
 * It also builds the display strings, the membership and catalogue markup, and the request bodies.
 * The reading helpers feed the formatters. ReadPackageOffer and ReadOrderAnswer copy answer
 * members into plain structs, which OrderText, PackageItemHtml and PaymentRequestText turn into
 * text. The only outside state touched is the C library's local-time conversion.
 */
#include "client/billing/billing_text.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

#include "client/core/crypto.h"
#include "client/core/document_access.h"

namespace tw::client {

namespace {

// printf into a string of whatever length the numbers need (a price of 1e308 has 309
// digits before the point).
[[gnu::format(printf, 1, 2)]] std::string Format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  // The first, measuring vsnprintf consumes its list, so it works on a copy and the real pass uses
  // the original args.
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, pattern, copy);
  va_end(copy);
  std::string out;
  // The length excludes the terminator, hence the +1. Zero or a negative error result gives an
  // empty string.
  if (length > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), pattern, args);
    out.assign(buffer.data(), static_cast<std::size_t>(length));
  }
  va_end(args);
  return out;
}

// The local calendar time of `seconds`; false when the platform cannot convert it.
// Only the user-interface thread formats times, so the library's shared result is safe.
bool LocalTime(std::int64_t seconds, std::tm* out) {
  // Without this check the cast to time_t could wrap where time_t is narrower than 64 bits.
  if (seconds < std::numeric_limits<std::time_t>::min() ||
      seconds > std::numeric_limits<std::time_t>::max()) {
    return false;
  }
  std::time_t t = static_cast<std::time_t>(seconds);
  const std::tm* local = std::localtime(&t);
  // The shared result is copied out at once, before any other call can overwrite it.
  if (local == nullptr) return false;
  *out = *local;
  return true;
}

// The 8-tab-3-space run of the membership block and the 10-tab-2-space run of a package
// item: they only shape the markup's source.
constexpr std::string_view kMemberIndent = "\t\t\t\t\t\t\t\t   ";
constexpr std::string_view kItemIndent = "\t\t\t\t\t\t\t\t\t\t  ";

}  // namespace

double NumberOf(const tw::ui::Value& value) {
  double number = value.Float(0.0);
  // NaN becomes 0; infinities pass through unchanged.
  return std::isnan(number) ? 0.0 : number;
}

bool BoolOf(const tw::ui::Value& value, bool fallback) {
  // An integer 2 gives true and 0 gives false; a string such as "true" gives the fallback.
  if (value.IsBool()) return value.Json().get<bool>();
  if (value.IsInt()) return value.Int() != 0;
  return fallback;
}

std::int64_t SecondsFromNumber(double seconds) {
  if (std::isnan(seconds)) return 0;
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (seconds >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (seconds < -kLimit) return std::numeric_limits<std::int64_t>::min();
  // The cast truncates toward zero, so 1.9 gives 1 and -1.9 gives -1. Exactly -2^63 falls through
  // and converts without loss.
  return static_cast<std::int64_t>(seconds);
}

std::int32_t ParseDecimalInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t value = 0;
  constexpr std::int64_t kCap = std::int64_t{1} << 32;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Growth stops once value reaches 2^32, so the int64 cannot overflow; later digits are read
    // but ignored. "12345678901" stops at 12345678901 and clamps to 2147483647; with a leading "-"
    // it clamps to the int32 minimum.
    if (value < kCap) value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value < std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

std::string FormatBalance(double yuan) { return Format("%.1f元", yuan); }

std::string FormatDueTime(std::int64_t seconds) {
  std::tm local{};
  if (!LocalTime(seconds, &local)) return "Invalid DateTime";
  char buffer[128];
  // strftime returns 0 when the text, with its multi-byte UTF-8 prefix, does not fit in 128 bytes.
  std::size_t n = std::strftime(buffer, sizeof buffer, "到期时间：%Y-%m-%d %H:%M:%S", &local);
  if (n == 0) return "Invalid DateTime";
  return std::string(buffer, n);
}

std::string FormatTopUpTime(std::int64_t seconds) {
  std::tm local{};
  // Unlike FormatDueTime, a failed conversion gives an empty string here.
  if (!LocalTime(seconds, &local)) return std::string();
  return Format("充值时间：%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::string FormatPrice(double amount, std::string_view currency) {
  // 12.34 with "CNY" gives "￥12.3CNY"; an empty currency leaves only the price.
  return Format("￥%.1f", amount) + std::string(currency);
}

bool IsCurrentMembership(std::int64_t end_seconds, std::int64_t now_seconds) {
  if (end_seconds <= now_seconds) return false;
  // end > now: the difference fits unless now is far below zero; such a clock is broken
  // and whatever is left counts as more than a day.
  std::int64_t left = 0;
  if (__builtin_sub_overflow(end_seconds, now_seconds, &left)) return true;
  // Dividing by 3600 and then 24 means at least 86400 seconds: 86399 left gives 0 and fails, 86400
  // gives 1 and counts.
  return left / 3600 / 24 >= 1;
}

std::string MembershipPlaceholderHtml() {
  return "<div class=\"vip-level\">\t\t\t<div class=\"font-vip\"></div>\t\t\t<span>等级 :</span>"
         "\t\t\t<span>-</span></div>";
}

std::string MembershipHtml(std::string_view level_name, std::string_view due_text,
                           std::int64_t service_id) {
  const std::string w(kMemberIndent);
  std::string html;
  html += w + "<div class=\"vip-level\">";
  html += w + "<div class=\"font-vip\"></div>";
  html += w + "<span>等级 :</span>";
  html += w + "<p class=\"member-name\">" + EscapeHtml(level_name) + "</p>";
  html += w + "<div class=\"nav-due-time\">" + EscapeHtml(due_text) + "</div>";
  // SetAutoRenew reads this serviceid when switching off; OnProductUserAll and OnServiceChange
  // show and hide the hook inside.
  html += w + "<div class=\"auto-buy\" serviceid=\"" + std::to_string(service_id) + "\">";
  html += w + "<div class=\"choice-auto\">" + w + "<div class=\"hook\"></div>" + w + "</div>";
  html += "&nbsp;开通自动续费" + w + "</div>";
  html += w + "</div>" + w;
  return html;
}

std::string NotMemberHtml() {
  return "<div class=\"vip-level\"><div class=\"font-vip\"></div><span>等级:</span>"
         "<span style=\"width:127px\">您还不是会员</span></div>";
}

PackageOffer ReadPackageOffer(const tw::ui::Value& entry) {
  PackageOffer offer;
  offer.product_id = entry["id"].Int();
  // An absent defaultAutoPay gives true and an absent upgrade gives false, so the order body and
  // button verb differ by default.
  offer.default_auto_pay = BoolOf(entry["defaultAutoPay"], true);
  offer.time_add_type = entry["defaultTimeAdd"].Int();
  offer.name = entry["name"].Text();
  offer.promo = entry["promo"].Text();
  offer.currency = entry["currency"].Text();
  offer.need_pay = NumberOf(entry["needPay"]);
  offer.upgrade = BoolOf(entry["upgrade"], false);
  return offer;
}

std::string OrderText(const PackageOffer& offer) {
  // id 7, auto-pay on and time type 2 give "product_id=7&auto_pay=true&time_add_type=2&amount=1".
  return "product_id=" + std::to_string(offer.product_id) +
         "&auto_pay=" + (offer.default_auto_pay ? "true" : "false") +
         "&time_add_type=" + std::to_string(offer.time_add_type) + "&amount=1";
}

std::string PackageItemHtml(const PackageOffer& offer) {
  const std::string w(kItemIndent);
  std::string html = "<div class=\"package-item\">";
  // The body contains "&", so it is escaped to sit inside the value attribute.
  html += w + "<input type=\"hidden\" value=\"" + EscapeHtml(OrderText(offer)) + "\"/>";
  html += w + "<div class=\"package-img\">";
  html += w + "<div class=\"package-info\">";
  html += w + "<span class=\"package-name\">" + EscapeHtml(offer.name) + "</span>";
  html += w + "<div class=\"package-price\">" +
          EscapeHtml(FormatPrice(offer.need_pay, offer.currency)) + "</div>";
  html += w + "</div>";
  html += w + "<div class=\"package-description\">";
  // Each package shows two lines: the fixed one and the offer's promo, which may be empty.
  for (const std::string& line : {std::string("无限上网"), offer.promo}) {
    html += w + "<div class=\"item\">";
    html += w + "<div class=\"star\"></div>";
    html += w + "<div class=\"text\">" + EscapeHtml(line) + "</div>";
    html += w + "</div>";
  }
  html += w + "</div>";
  html += w + "</div>";
  // Read out with its package's name: a reader hears "开通月卡", not one "开通" after another.
  const std::string verb = offer.upgrade ? "升级" : "开通";
  // The button is a direct child of the package item, next to the hidden input; OrderPackage
  // reaches the input through the button's parent.
  html += w + "<div class=\"package-btn\" aria-label=\"" + verb + EscapeHtml(offer.name) + "\">" +
          verb + "</div>";
  html += w + "</div>";
  return html;
}

OrderAnswer ReadOrderAnswer(const tw::ui::Value& data) {
  OrderAnswer order;
  order.order_id = data["id"].Int();
  order.pay_args = data["payArgs"].Text();
  order.pay_callback = data["payCallback"].Text();
  order.product_name = data["productName"].Text();
  order.currency = data["currency"].Text();
  order.need_pay = NumberOf(data["needPay"]);
  order.end_time = NumberOf(data["endTime"]);
  return order;
}

std::string PaymentRequestText(const OrderAnswer& order) {
  // Order 42 at 30 gives "...&amount=30.00&way=1"; the amount has two decimals here, one on
  // screen.
  return "product=" + order.product_name + "&order=" + std::to_string(order.order_id) +
         "&args=" + order.pay_args + "&url=" + order.pay_callback +
         Format("&amount=%.2f&way=1", order.need_pay);
}

std::string DepositText(std::string_view card_number) {
  // The deposit amount is always "0.00", and the card itself travels only inside the base64 part.
  return "amount=0.00&way=2&extra=" + Base64Encode("key=" + std::string(card_number));
}

std::string ServiceChangeText(std::int64_t service_id, bool auto_pay) {
  return "service_id=" + std::to_string(service_id) + "&auto_pay=" + (auto_pay ? "true" : "false");
}

std::size_t Utf16UnitCount(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    // Only lead bytes count: 13 ASCII digits give 13 and are rejected; a three-byte CJK character
    // counts 1.
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;        // outside the BMP: a surrogate pair
  }
  return units;
}

bool IsCardNumberLength(std::string_view utf8) {
  std::size_t n = Utf16UnitCount(utf8);
  return n >= kCardNumberMinLength && n <= kCardNumberMaxLength;
}

}  // namespace tw::client
