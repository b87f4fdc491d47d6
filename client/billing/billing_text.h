// The account centre's and the purchase flow's texts: the markup of the membership block
// and of the package catalogue, the fixed display texts, and the request bodies of
// order, payment, deposit and service change. Pure functions, no document and no clock:
// the handlers in billing.h feed them.
//
// Text is UTF-8. Texts that come from the service are escaped where they enter markup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/uiengine/value.h"

namespace tw::client {

// The answer code of a payment refused for a balance below the amount.
inline constexpr std::int64_t kBalanceTooLowCode = 101609;
// Card numbers of a top-up, in characters (both ends included).
inline constexpr std::size_t kCardNumberMinLength = 14;
inline constexpr std::size_t kCardNumberMaxLength = 20;
// A membership counts when at least one whole day of it is left.
inline constexpr std::int64_t kSecondsPerDay = 86400;

// --- Reading answers ---------------------------------------------------------------

// A number member (balance, price, time) as the engine's floating-point accessor reads
// it: integers and fractions alike; absent, text or any other type gives 0.
double NumberOf(const tw::ui::Value& value);
// A boolean member: JSON true/false, a non-zero integer counts as true; anything else
// (absent included) gives `fallback`.
bool BoolOf(const tw::ui::Value& value, bool fallback);
// A floating-point number of seconds as a 64-bit integer, fraction dropped; NaN gives 0,
// values beyond the 64-bit range stick to its ends (no undefined conversion).
std::int64_t SecondsFromNumber(double seconds);
// A decimal integer at the start of `text` as the C library reads one: leading blanks,
// an optional sign, digits up to the first non-digit; no digits gives 0; values beyond
// the 32-bit range stick to its ends.
std::int32_t ParseDecimalInt(std::string_view text);

// --- Display texts -----------------------------------------------------------------

// "%.1f元": 12.345 -> "12.3元".
std::string FormatBalance(double yuan);
// "到期时间：%Y-%m-%d %H:%M:%S" of `seconds` since 1970 UTC in the machine's local time;
// "Invalid DateTime" when it has no local calendar time.
std::string FormatDueTime(std::int64_t seconds);
// "充值时间：%04d-%02d-%02d %02d:%02d:%02d" in local time; "" when not convertible.
std::string FormatTopUpTime(std::int64_t seconds);
// "￥%.1f%s" of a price and its currency (plain text, not markup).
std::string FormatPrice(double amount, std::string_view currency);

// The membership rule: the end is after now and at least one whole day away.
bool IsCurrentMembership(std::int64_t end_seconds, std::int64_t now_seconds);

// --- Markup ------------------------------------------------------------------------

// The membership block while the user's services are being read.
std::string MembershipPlaceholderHtml();
// The current membership: level name, due text and the service id the auto-renew
// control carries.
std::string MembershipHtml(std::string_view level_name, std::string_view due_text,
                           std::int64_t service_id);
// "您还不是会员".
std::string NotMemberHtml();

// One entry of the package catalogue, as read from the answer.
struct PackageOffer {
  std::int64_t product_id = 0;
  bool default_auto_pay = true;
  std::int64_t time_add_type = 0;
  std::string name;
  std::string promo;
  std::string currency;
  double need_pay = 0;
  bool upgrade = false;
};
PackageOffer ReadPackageOffer(const tw::ui::Value& entry);
// "product_id=%d&auto_pay=%s&time_add_type=%d&amount=1": the order request body.
std::string OrderText(const PackageOffer& offer);
// The package item of the catalogue, with the order text in its hidden input.
std::string PackageItemHtml(const PackageOffer& offer);

// --- Request bodies ----------------------------------------------------------------

// What an order answer gives to pay with.
struct OrderAnswer {
  std::int64_t order_id = 0;
  std::string pay_args;
  std::string pay_callback;
  std::string product_name;
  std::string currency;
  double need_pay = 0;
  double end_time = 0;
};
OrderAnswer ReadOrderAnswer(const tw::ui::Value& data);
// "product=%s&order=%d&args=%s&url=%s&amount=%.2f&way=1"; the service's texts go back as
// it sent them.
std::string PaymentRequestText(const OrderAnswer& order);
// "amount=0.00&way=2&extra=" + Base64("key=" + card number). `card_number` is already in
// the narrow code page of request bodies.
std::string DepositText(std::string_view card_number);
// "service_id=%d&auto_pay=true|false".
std::string ServiceChangeText(std::int64_t service_id, bool auto_pay);

// The length of a card number as the user typed it, in UTF-16 code units (what the
// 14-20 rule counts); `utf8` is the control's text.
std::size_t Utf16UnitCount(std::string_view utf8);
bool IsCardNumberLength(std::string_view utf8);

}  // namespace tw::client
