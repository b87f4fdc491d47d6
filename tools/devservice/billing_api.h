// The business and payment side of the local service: balances, the product catalogue,
// the user's services (membership levels with end times and auto-renew), orders, payment
// from the balance, prepaid cards and service change.
//
// Money is kept in integer cents everywhere; prices in the seed are decimal texts
// ("39.90") so no amount ever passes through a floating-point sum. Amounts go out as JSON
// numbers (cents / 100, which prints back as the same decimal).
//
// Account host:  GET  /v2/api/payment/my            balance
//                POST /v2/api/payment/pay           sealed
//                "product=&order=&args=&url=&amount=&way=1" POST /v2/api/payment/deposit sealed
//                "amount=&way=2&extra=Base64(key=CARD)"
// Business host: GET  /api2/product/user/all        the user's services
//                GET  /api2/product/upgrades        the catalogue for the user
//                POST /api2/product/order/service   "product_id=&auto_pay=&time_add_type=&amount="
//                POST /api2/product/user/service/change  "service_id=&auto_pay="
// A payment whose order costs more than the balance answers "status" 400 with "code"
// 101609. Cards are read only from the sealed deposit body; each works once.
//
// Control endpoints (either host), for tests and the demo:
//   GET  /control/billing/books                     balances, orders, payments, cards, totals
//   POST /control/billing/card?number=N&worth=12.50 adds a prepaid card
//   POST /control/billing/service?uid=U&service_id=S&end=SECONDS[&auto_pay=true]
//        sets a service's end time (and auto-renew) directly
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/devservice/account_api.h"
#include "tools/devservice/service_crypto.h"

namespace httplib {
class Server;
}

namespace tw::devservice {

// "12", "12.5", "12.50", "-0.01" -> cents; nullopt for anything else (more than two
// decimals, exponents, blanks, beyond +-10^15 yuan).
std::optional<std::int64_t> ParseCents(std::string_view text);
// 1234 -> "12.34", -5 -> "-0.05".
std::string CentsText(std::int64_t cents);

struct Product {
  std::int64_t id = 0;
  std::string name;
  std::string promo;
  std::string currency = "元";
  std::int64_t price_cents = 0;
  std::optional<bool> default_auto_pay;  // absent from the answer when not set
  std::int64_t default_time_add = 1;
  bool upgrade = false;
  std::int64_t service_id = 0;  // the membership level the product extends
  std::int64_t duration_seconds = 0;
};

struct ServiceLevel {
  std::int64_t id = 0;
  std::string name;
};

struct UserService {
  std::int64_t service_id = 0;
  std::int64_t end_time = 0;  // seconds since 1970 UTC
  bool auto_pay = false;
};

struct Order {
  std::int64_t id = 0;
  std::int32_t uid = 0;
  std::int64_t product_id = 0;
  std::int64_t amount = 1;  // how many of the product
  bool auto_pay = true;
  std::int64_t need_pay_cents = 0;
  std::string pay_args;  // token the payment must bring back
  bool paid = false;
};

struct Payment {
  std::int64_t order_id = 0;
  std::int32_t uid = 0;
  std::int64_t cents = 0;
};

struct PrepaidCard {
  std::string number;
  std::int64_t worth_cents = 0;
  std::int32_t used_by = 0;  // 0 while unused
  std::string trade_id;
};

struct BillingAccount {
  std::int64_t balance_cents = 0;
  std::map<std::int64_t, UserService> services;  // by service id
};

struct BillingState {
  std::vector<Product> catalogue;
  std::map<std::int64_t, ServiceLevel> levels;  // by service id
  std::map<std::int32_t, BillingAccount> accounts;
  std::map<std::int64_t, Order> orders;
  std::vector<Payment> payments;
  std::map<std::string, PrepaidCard> cards;  // by number
  std::int64_t next_order = 1001;
  std::int64_t next_trade = 1;
};

class BillingApi {
 public:
  using Log = std::function<void(const std::string&)>;
  // The signed-in uid of an Authorization header value (nullopt: none).
  using SessionLookup = std::function<std::optional<std::int32_t>(std::string_view)>;
  // Wall clock, seconds since 1970 UTC.
  using Clock = std::function<std::int64_t()>;

  // `key` opens the sealed payment and deposit bodies. The state starts from DefaultSeed().
  BillingApi(const ServiceKey& key, Log log, SessionLookup uid_of, Clock now = nullptr);

  // The built-in seed: levels, a catalogue with an upgrade, a package without
  // "defaultAutoPay" and a price with a fraction, and prepaid cards of 14 to 20 digits.
  static std::string DefaultSeed();
  // Replaces catalogue, levels and cards from seed JSON; false (state unchanged) when it
  // does not parse or an amount is not an exact decimal.
  bool LoadSeed(std::string_view seed_json);

  // Account host.
  ApiReply PaymentMy(std::string_view authorization);
  ApiReply PaymentPay(std::string_view authorization, std::string_view sealed_body);
  ApiReply PaymentDeposit(std::string_view authorization, std::string_view sealed_body);
  // Business host.
  ApiReply ProductUserAll(std::string_view authorization);
  ApiReply ProductUpgrades(std::string_view authorization);
  ApiReply OrderService(std::string_view authorization, std::string_view body);
  ApiReply ServiceChange(std::string_view authorization, std::string_view body);

  // Control.
  bool AddCard(std::string number, std::int64_t worth_cents);
  // An opening balance for `uid`, booked as a deposit (a used card "opening-UID") so the
  // books still balance.
  bool OpeningBalance(std::int32_t uid, std::int64_t cents);
  bool SetService(std::int32_t uid, std::int64_t service_id, std::int64_t end_time,
                  std::optional<bool> auto_pay);
  // The books as JSON: every account's balance, deposits and payments, orders, cards and
  // the totals (deposits - payments == balances when they balance).
  std::string BooksJson();

 private:
  std::int64_t Now() const;

  const ServiceKey& key_;
  Log log_;
  SessionLookup uid_of_;
  Clock now_;
  std::mutex mutex_;
  BillingState state_;
};

// Routes of the account host's payment paths and of the business host's product paths
// (both may be the same server), and the control endpoints.
void RegisterBillingAccountRoutes(httplib::Server& server, BillingApi& api);
void RegisterBillingBusinessRoutes(httplib::Server& server, BillingApi& api);
void RegisterBillingControl(httplib::Server& server, BillingApi& api);

}  // namespace tw::devservice
