/*
 * Keeps the billing books of the local service in memory and answers its payment, product and
 * control routes. Each endpoint first turns the Authorization header into a uid through the
 * injected session lookup, then holds the one mutex while it reads or writes the state.
 * OrderService prices and stores an order. PaymentPay charges that order later, and it must bring
 * back the order's id and pay token inside a body sealed with the service key. A deposit credits
 * the balance from a prepaid card that works once. Money stays in integer cents and becomes a JSON
 * number only in answers.
 */
#include "tools/devservice/billing_api.h"

#include <httplib.h>
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>

namespace tw::devservice {

namespace {

using json = nlohmann::json;

// The "code" a payment answers with when the balance is below the order's price.
constexpr std::int64_t kBalanceTooLowCode = 101609;
// Accepted lengths of a card number, inclusive; both a deposit and an added card are checked
// against them.
constexpr std::size_t kCardMin = 14;
constexpr std::size_t kCardMax = 20;
// Upper bound for a card's worth or an opening balance; 10^17 cents fits well inside int64.
constexpr std::int64_t kMaxCents = 100000000000000000;  // 10^15 yuan
// Most units of one product a single order may buy.
constexpr std::int64_t kMaxOrderAmount = 100;

// Every answer is HTTP 200; the outcome travels in the JSON "status" instead.
ApiReply Reply(int status, std::string_view message, json data = json::object()) {
  return {200, json{{"status", status}, {"message", message}, {"data", std::move(data)}}.dump()};
}

ApiReply NotSignedIn() { return Reply(401, "登录信息已过期，请重新登录"); }

// Cents as a JSON number: the double nearest to the decimal prints back as that decimal.
json Money(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

// The whole text must be a base-10 integer: "12" gives 12, while "12a", "" or "+5" give nullopt,
// because from_chars takes no plus sign and stops short of trailing characters.
std::optional<std::int64_t> ParseInteger(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// Only the exact lowercase words count; "1", "True" or an empty value give nullopt, which the
// callers treat as a bad request, or as "leave unchanged" on the control service route.
std::optional<bool> ParseBool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

// A pay token: "t" followed by 16 lowercase hex digits taken from 8 random bytes.
std::string RandomToken() {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "t0";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "t";
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

// The raw value of `name` in a form body, not decoded: the deposit's "extra" is Base64
// sent without form encoding, so its '+' must stay a '+'.
std::optional<std::string> RawFormValue(std::string_view body, std::string_view name) {
  // Splits on '&' and returns the first part whose name matches exactly. A part without '=' is
  // skipped, and an empty body or a trailing '&' only yields an empty part; the loop ends once
  // start passes the end.
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view part = body.substr(start, end - start);
    std::size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) {
      return std::string(part.substr(eq + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Returns empty unless the length is a multiple of four. EVP_DecodeBlock counts padding as zero
// bytes, so one byte is dropped per trailing '=': an 8-character text ending in one '=' decodes to
// 6 bytes, kept as 5.
std::string Base64DecodeStrict(std::string_view text) {
  std::string out;
  if (text.size() % 4 != 0) return out;
  std::string buffer(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buffer.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return out;
  std::size_t length = static_cast<std::size_t>(n);
  if (!text.empty() && text.back() == '=') --length;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --length;
  buffer.resize(length);
  return buffer;
}

// Reads an amount of the seed: a decimal text ("39.90") or an integer number of yuan.
std::optional<std::int64_t> SeedCents(const json& value) {
  // Decimal texts go through ParseCents. Integers are whole yuan, bounded so that multiplying by
  // 100 stays within kMaxCents.
  if (value.is_string()) return ParseCents(value.get<std::string>());
  if (value.is_number_integer()) {
    std::int64_t yuan = value.get<std::int64_t>();
    if (yuan > kMaxCents / 100 || yuan < -kMaxCents / 100) return std::nullopt;
    return yuan * 100;
  }
  return std::nullopt;  // a float would not be exact
}

}  // namespace

// Strips one sign, then splits at the first '.': "12.5" gives whole "12" and fraction "5", so 1200
// + 50 = 1250 cents, and "-0.01" gives -1. The texts "12.", ".5", a second sign, and more than 15
// whole digits are refused.
std::optional<std::int64_t> ParseCents(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  if (whole.empty() || whole.size() > 15 || fraction.size() > 2) return std::nullopt;
  if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
  for (std::string_view digits : {whole, fraction}) {
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  }
  // Both parses succeed here, because every character was checked to be a digit and the whole part
  // has at most 15 of them, so the product fits in int64.
  std::int64_t cents = *ParseInteger(whole) * 100;
  if (!fraction.empty()) {
    std::int64_t f = *ParseInteger(fraction);
    // A single fraction digit means tenths: ".5" adds 50, ".05" adds 5.
    cents += fraction.size() == 1 ? f * 10 : f;
  }
  return negative ? -cents : cents;
}

// Works on the unsigned magnitude so that negating the most negative int64 does not overflow; 100
// gives "1.00", and 7 gives "0.07" once the fraction is padded to two digits.
std::string CentsText(std::int64_t cents) {
  std::string sign = cents < 0 ? "-" : "";
  std::uint64_t magnitude =
      cents < 0 ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
  std::string fraction = std::to_string(magnitude % 100);
  if (fraction.size() < 2) fraction.insert(0, "0");
  return sign + std::to_string(magnitude / 100) + "." + fraction;
}

// Fills the state from the built-in seed, so a new instance already has levels, products and
// cards.
BillingApi::BillingApi(const ServiceKey& key, Log log, SessionLookup uid_of, Clock now)
    : key_(key), log_(std::move(log)), uid_of_(std::move(uid_of)), now_(std::move(now)) {
  LoadSeed(DefaultSeed());
}

// Prices appear both as decimal texts and as a whole-yuan text ("128"); the second package has no
// defaultAutoPay, so its offer leaves that field out.
std::string BillingApi::DefaultSeed() {
  return R"({
  "levels": [{"id": 1, "name": "黄金会员"}, {"id": 2, "name": "钻石会员"}],
  "catalogue": [
    {"id": 1, "name": "月卡", "promo": "30天不限时长", "currency": "元", "price": "15.00",
     "defaultAutoPay": true, "defaultTimeAdd": 1, "serviceId": 1, "days": 30},
    {"id": 2, "name": "季卡", "promo": "90天畅享高速通道", "currency": "元", "price": "39.90",
     "defaultTimeAdd": 1, "serviceId": 1, "days": 90},
    {"id": 3, "name": "年卡", "promo": "365天 <尊享> 特权", "currency": "元", "price": "128",
     "defaultAutoPay": false, "defaultTimeAdd": 2, "serviceId": 1, "days": 365},
    {"id": 4, "name": "钻石会员", "promo": "升级钻石，多设备同时在线", "currency": "元",
     "price": "9.99", "defaultAutoPay": true, "defaultTimeAdd": 1, "serviceId": 2, "days": 30,
     "upgrade": true}
  ],
  "cards": [
    {"number": "12345678901234", "worth": "10.00"},
    {"number": "8888000000000002", "worth": "30.00"},
    {"number": "88880000000000000001", "worth": "50.00"},
    {"number": "66660000000000000001", "worth": "0.01"}
  ]
})";
}

// Parses without exceptions and builds a complete new state outside the lock; a malformed level,
// product or card returns false before the live state is touched. Levels and cards are keyed by id
// and number, so a repeated key keeps the last entry.
bool BillingApi::LoadSeed(std::string_view seed_json) {
  json seed = json::parse(seed_json, nullptr, /*allow_exceptions=*/false);
  if (!seed.is_object()) return false;
  BillingState fresh;
  // Both helpers return the fallback when the key is missing or holds another type, so a product
  // without "serviceId" joins level 1 and one without "days" lasts 30 days.
  auto text = [](const json& o, const char* key, std::string fallback = "") {
    return o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : fallback;
  };
  auto integer = [](const json& o, const char* key, std::int64_t fallback) {
    return o.contains(key) && o[key].is_number_integer() ? o[key].get<std::int64_t>() : fallback;
  };
  for (const json& level : seed.value("levels", json::array())) {
    if (!level.is_object()) return false;
    ServiceLevel l{integer(level, "id", 0), text(level, "name")};
    fresh.levels[l.id] = l;
  }
  for (const json& entry : seed.value("catalogue", json::array())) {
    if (!entry.is_object() || !entry.contains("price")) return false;
    std::optional<std::int64_t> price = SeedCents(entry["price"]);
    // A negative price, or one that is not an exact decimal or whole number, rejects the whole
    // seed.
    if (!price || *price < 0) return false;
    Product p;
    p.id = integer(entry, "id", 0);
    p.name = text(entry, "name");
    p.promo = text(entry, "promo");
    p.currency = text(entry, "currency", "元");
    p.price_cents = *price;
    if (entry.contains("defaultAutoPay") && entry["defaultAutoPay"].is_boolean()) {
      p.default_auto_pay = entry["defaultAutoPay"].get<bool>();
    }
    p.default_time_add = integer(entry, "defaultTimeAdd", 1);
    p.upgrade = entry.value("upgrade", false);
    p.service_id = integer(entry, "serviceId", 1);
    // Days become seconds: 30 days gives 2,592,000.
    p.duration_seconds = integer(entry, "days", 30) * 86400;
    fresh.catalogue.push_back(std::move(p));
  }
  for (const json& entry : seed.value("cards", json::array())) {
    if (!entry.is_object() || !entry.contains("worth")) return false;
    std::optional<std::int64_t> worth = SeedCents(entry["worth"]);
    std::string number = text(entry, "number");
    // A card's worth must be positive and its number 14 to 20 characters long, the same range a
    // deposit accepts.
    if (!worth || *worth <= 0 || number.size() < kCardMin || number.size() > kCardMax) {
      return false;
    }
    fresh.cards[number] = PrepaidCard{number, *worth, 0, ""};
  }
  // Only the swap needs the lock; the parsing above works on local data.
  std::lock_guard<std::mutex> lock(mutex_);
  // Accounts and their books survive a new catalogue.
  fresh.accounts = std::move(state_.accounts);
  fresh.orders = std::move(state_.orders);
  fresh.payments = std::move(state_.payments);
  fresh.next_order = state_.next_order;
  fresh.next_trade = state_.next_trade;
  // Unused cards of the old seed are dropped. Used ones, opening balances included, are kept and
  // override a seed card of the same number, so the deposits in BooksJson still add up.
  for (auto& [number, card] : state_.cards) {
    if (card.used_by != 0) fresh.cards[number] = card;  // used cards stay in the books
  }
  state_ = std::move(fresh);
  return true;
}

// Uses the injected clock when one was given, so tests can fix the time; otherwise the system
// clock in whole seconds.
std::int64_t BillingApi::Now() const {
  if (now_) return now_();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

ApiReply BillingApi::PaymentMy(std::string_view authorization) {
  std::optional<std::int32_t> uid = uid_of_(authorization);
  if (!uid) return NotSignedIn();
  std::lock_guard<std::mutex> lock(mutex_);
  // Indexing the accounts map creates an empty account with balance 0 for a uid seen first, and
  // that account then appears in BooksJson.
  return Reply(200, "ok", {{"balance", Money(state_.accounts[*uid].balance_cents)}});
}

ApiReply BillingApi::ProductUserAll(std::string_view authorization) {
  std::optional<std::int32_t> uid = uid_of_(authorization);
  if (!uid) return NotSignedIn();
  std::lock_guard<std::mutex> lock(mutex_);
  json services = json::array();
  // The level with the latest end first: the client shows the first current one.
  std::vector<UserService> list;
  for (const auto& [id, service] : state_.accounts[*uid].services) list.push_back(service);
  // The stable sort keeps equal end times in service-id order, the map's own order.
  std::stable_sort(list.begin(), list.end(), [](const UserService& a, const UserService& b) {
    return a.end_time > b.end_time;
  });
  for (const UserService& service : list) {
    // An id missing from the levels gets an empty name here, and operator[] adds that empty level
    // to the map.
    const ServiceLevel& level = state_.levels[service.service_id];
    services.push_back({{"endTime", service.end_time},
                        {"autoPay", service.auto_pay},
                        {"serviceInfo", {{"id", service.service_id}, {"name", level.name}}}});
  }
  return Reply(200, "ok", {{"allServices", services}});
}

// Lists the whole catalogue in seed order for any signed-in user; the user's own services play no
// part.
ApiReply BillingApi::ProductUpgrades(std::string_view authorization) {
  if (!uid_of_(authorization)) return NotSignedIn();
  std::lock_guard<std::mutex> lock(mutex_);
  json offers = json::array();
  for (const Product& p : state_.catalogue) {
    json offer = {{"id", p.id},
                  {"name", p.name},
                  {"promo", p.promo},
                  {"currency", p.currency},
                  {"needPay", Money(p.price_cents)},
                  {"defaultTimeAdd", p.default_time_add}};
    if (p.default_auto_pay) offer["defaultAutoPay"] = *p.default_auto_pay;
    if (p.upgrade) offer["upgrade"] = true;
    offers.push_back(std::move(offer));
  }
  return Reply(200, "ok", {{"allServices", offers}});
}

ApiReply BillingApi::OrderService(std::string_view authorization, std::string_view body) {
  std::optional<std::int32_t> uid = uid_of_(authorization);
  if (!uid) return NotSignedIn();
  auto form = ParseForm(body);
  // A missing field becomes "" and fails to parse, except "amount", which defaults to 1.
  std::optional<std::int64_t> product_id = ParseInteger(FormValue(form, "product_id").value_or(""));
  std::optional<bool> auto_pay = ParseBool(FormValue(form, "auto_pay").value_or(""));
  std::optional<std::int64_t> amount = ParseInteger(FormValue(form, "amount").value_or("1"));
  if (!product_id || !auto_pay || !amount || *amount < 1 || *amount > kMaxOrderAmount) {
    return Reply(400, "订单参数错误");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto product = std::find_if(state_.catalogue.begin(), state_.catalogue.end(),
                              [&](const Product& p) { return p.id == *product_id; });
  // An unknown product answers 404 before an order id is taken, so the counter moves only for
  // stored orders.
  if (product == state_.catalogue.end()) return Reply(404, "套餐不存在");
  Order order;
  order.id = state_.next_order++;
  order.uid = *uid;
  order.product_id = product->id;
  order.amount = *amount;
  order.auto_pay = *auto_pay;
  // Price times units: 3990 cents times 3 gives 11970 cents.
  order.need_pay_cents = product->price_cents * *amount;
  // The token goes to the client in this answer and must come back unchanged as the payment's
  // "args".
  order.pay_args = RandomToken();
  state_.orders[order.id] = order;
  const BillingAccount& account = state_.accounts[*uid];
  auto current = account.services.find(product->service_id);
  // The answer's endTime is only a preview: it counts from the later of now and the current end of
  // the same level, and no service changes until the order is paid.
  std::int64_t start = Now();
  if (current != account.services.end()) start = std::max(start, current->second.end_time);
  log_("order " + std::to_string(order.id) + " uid " + std::to_string(*uid) + " product " +
       std::to_string(product->id) + " " + CentsText(order.need_pay_cents));
  return Reply(200, "ok",
               {{"id", order.id},
                {"productId", product->id},
                {"amount", order.amount},
                {"payArgs", order.pay_args},
                {"payCallback", "/v2/api/payment/callback"},
                {"productName", product->name},
                {"currency", product->currency},
                {"needPay", Money(order.need_pay_cents)},
                {"endTime", start + product->duration_seconds * order.amount}});
}

ApiReply BillingApi::PaymentPay(std::string_view authorization, std::string_view sealed_body) {
  std::optional<std::int32_t> uid = uid_of_(authorization);
  if (!uid) return NotSignedIn();
  OpenedBody opened = key_.OpenSealedBody(sealed_body);
  if (opened.result != OpenResult::kOk) return Reply(400, "请求无法解密");
  // The texts of the payment request come back unencoded, as the order answer gave them.
  std::optional<std::string> way = RawFormValue(opened.plain_body, "way");
  std::optional<std::int64_t> order_id =
      ParseInteger(RawFormValue(opened.plain_body, "order").value_or(""));
  std::string args = RawFormValue(opened.plain_body, "args").value_or("");
  // A missing "way" also compares unequal to "1", so an absent way and a different way are both
  // refused.
  if (way != "1" || !order_id) return Reply(400, "订单不存在");
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = state_.orders.find(*order_id);
  // An unknown order, another user's order and a wrong token all get the same answer.
  if (it == state_.orders.end() || it->second.uid != *uid || it->second.pay_args != args) {
    return Reply(400, "订单不存在");
  }
  Order& order = it->second;
  // The paid flag stops a second charge for the same order.
  if (order.paid) return Reply(400, "订单已支付");
  BillingAccount& account = state_.accounts[*uid];
  // The order's price is charged, whatever amount the request names.
  if (account.balance_cents < order.need_pay_cents) {
    return {200, json{{"status", 400},
                      {"code", kBalanceTooLowCode},
                      {"message", "余额不足"},
                      {"data",
                       {{"balance", Money(account.balance_cents)},
                        {"needPay", Money(order.need_pay_cents)}}}}
                     .dump()};
  }
  // The product is looked up again because LoadSeed may have replaced the catalogue since the
  // order; if it is gone, nothing is charged.
  auto product = std::find_if(state_.catalogue.begin(), state_.catalogue.end(),
                              [&](const Product& p) { return p.id == order.product_id; });
  if (product == state_.catalogue.end()) return Reply(404, "套餐不存在");
  // Charging, marking and recording happen together under the lock, so the payment list stays in
  // step with the balances in BooksJson.
  account.balance_cents -= order.need_pay_cents;
  order.paid = true;
  state_.payments.push_back({order.id, *uid, order.need_pay_cents});
  UserService& service = account.services[product->service_id];
  service.service_id = product->service_id;
  // Renewal stacks on a running service. With the end 1000 seconds ahead, a 30-day product bought
  // twice ends 1000 + 5,184,000 seconds from now; an expired or new service counts from now.
  service.end_time = std::max(service.end_time, Now()) + product->duration_seconds * order.amount;
  // The order's auto-renew choice replaces the service's.
  service.auto_pay = order.auto_pay;
  log_("paid order " + std::to_string(order.id) + " " + CentsText(order.need_pay_cents) +
       ", balance " + CentsText(account.balance_cents));
  return Reply(200, "ok",
               {{"orderId", order.id},
                {"balance", Money(account.balance_cents)},
                {"endTime", service.end_time}});
}

ApiReply BillingApi::PaymentDeposit(std::string_view authorization, std::string_view sealed_body) {
  std::optional<std::int32_t> uid = uid_of_(authorization);
  if (!uid) return NotSignedIn();
  OpenedBody opened = key_.OpenSealedBody(sealed_body);
  if (opened.result != OpenResult::kOk) return Reply(400, "请求无法解密");
  if (RawFormValue(opened.plain_body, "way") != "2") return Reply(400, "充值方式错误");
  // The raw value keeps its '+'. Bad Base64 decodes to an empty text, which then fails the prefix
  // check below.
  std::string extra = Base64DecodeStrict(RawFormValue(opened.plain_body, "extra").value_or(""));
  if (extra.rfind("key=", 0) != 0) return Reply(400, "充值卡号无效");
  std::string number = extra.substr(4);
  if (number.size() < kCardMin || number.size() > kCardMax) return Reply(400, "充值卡号无效");
  std::lock_guard<std::mutex> lock(mutex_);
  auto card = state_.cards.find(number);
  if (card == state_.cards.end()) return Reply(404, "充值卡不存在");
  if (card->second.used_by != 0) return Reply(400, "充值卡已被使用");
  BillingAccount& account = state_.accounts[*uid];
  // Setting used_by makes the card single-use and counts it as this uid's deposit in BooksJson.
  card->second.used_by = *uid;
  // Each deposit takes the next trade counter: the first gives "D20240001", the next "D20240002".
  card->second.trade_id = "D" + std::to_string(20240000 + state_.next_trade++);
  account.balance_cents += card->second.worth_cents;
  log_("deposit uid " + std::to_string(*uid) + " " + CentsText(card->second.worth_cents) +
       ", balance " + CentsText(account.balance_cents));
  return Reply(200, "ok",
               {{"balance", Money(account.balance_cents)},
                {"worth", Money(card->second.worth_cents)},
                {"tradeId", card->second.trade_id}});
}

// Only switches auto-renew on a service the user already has; it never creates one.
ApiReply BillingApi::ServiceChange(std::string_view authorization, std::string_view body) {
  std::optional<std::int32_t> uid = uid_of_(authorization);
  if (!uid) return NotSignedIn();
  auto form = ParseForm(body);
  std::optional<std::int64_t> service_id = ParseInteger(FormValue(form, "service_id").value_or(""));
  std::optional<bool> auto_pay = ParseBool(FormValue(form, "auto_pay").value_or(""));
  if (!service_id || !auto_pay) return Reply(400, "参数错误");
  std::lock_guard<std::mutex> lock(mutex_);
  BillingAccount& account = state_.accounts[*uid];
  auto it = account.services.find(*service_id);
  if (it == account.services.end()) return Reply(404, "服务不存在");
  it->second.auto_pay = *auto_pay;
  log_("service " + std::to_string(*service_id) + " uid " + std::to_string(*uid) + " auto_pay " +
       (*auto_pay ? "true" : "false"));
  return Reply(200, "ok", {{"serviceId", *service_id}, {"autoPay", *auto_pay}});
}

// Rejects a bad length or worth, and any number already present, used or not.
bool BillingApi::AddCard(std::string number, std::int64_t worth_cents) {
  if (number.size() < kCardMin || number.size() > kCardMax || worth_cents <= 0 ||
      worth_cents > kMaxCents) {
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_.cards.count(number) != 0) return false;
  state_.cards[number] = PrepaidCard{number, worth_cents, 0, ""};
  return true;
}

// uid 0 is refused because used_by 0 marks an unused card. Booked as a used card, the amount
// counts as this uid's deposit and survives LoadSeed; a second call for the same uid returns
// false.
bool BillingApi::OpeningBalance(std::int32_t uid, std::int64_t cents) {
  if (uid == 0 || cents <= 0 || cents > kMaxCents) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string number = "opening-" + std::to_string(uid);
  if (state_.cards.count(number) != 0) return false;
  state_.cards[number] = PrepaidCard{number, cents, uid, "opening"};
  state_.accounts[uid].balance_cents += cents;
  return true;
}

// Accepts only known levels and creates the account and service if they are missing. The end time
// is set as given and may also move earlier; auto_pay stays as it is when nullopt.
bool BillingApi::SetService(std::int32_t uid, std::int64_t service_id, std::int64_t end_time,
                            std::optional<bool> auto_pay) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_.levels.count(service_id) == 0) return false;
  UserService& service = state_.accounts[uid].services[service_id];
  service.service_id = service_id;
  service.end_time = end_time;
  if (auto_pay) service.auto_pay = *auto_pay;
  return true;
}

// Deposits per uid come only from used cards and payments only from the payment list.
// deposits_cents minus payments_cents therefore equals balances_cents when each balance change
// went through a deposit, a payment or an opening balance.
std::string BillingApi::BooksJson() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::int32_t, std::int64_t> deposited, paid;
  json cards = json::array();
  std::int64_t deposits_total = 0, payments_total = 0, balances_total = 0;
  for (const auto& [number, card] : state_.cards) {
    cards.push_back({{"number", number},
                     {"worth_cents", card.worth_cents},
                     {"used_by", card.used_by},
                     {"trade_id", card.trade_id}});
    if (card.used_by != 0) {
      deposited[card.used_by] += card.worth_cents;
      deposits_total += card.worth_cents;
    }
  }
  json payments = json::array();
  for (const Payment& p : state_.payments) {
    payments.push_back({{"order", p.order_id}, {"uid", p.uid}, {"cents", p.cents}});
    paid[p.uid] += p.cents;
    payments_total += p.cents;
  }
  json accounts = json::array();
  for (const auto& [uid, account] : state_.accounts) {
    json services = json::array();
    for (const auto& [id, s] : account.services) {
      services.push_back({{"service_id", id}, {"end_time", s.end_time}, {"auto_pay", s.auto_pay}});
    }
    accounts.push_back({{"uid", uid},
                        {"balance_cents", account.balance_cents},
                        {"deposited_cents", deposited[uid]},
                        {"paid_cents", paid[uid]},
                        {"services", services}});
    balances_total += account.balance_cents;
  }
  json orders = json::array();
  for (const auto& [id, o] : state_.orders) {
    orders.push_back({{"id", id},
                      {"uid", o.uid},
                      {"product_id", o.product_id},
                      {"amount", o.amount},
                      {"need_pay_cents", o.need_pay_cents},
                      {"paid", o.paid}});
  }
  return json{{"accounts", accounts},
              {"orders", orders},
              {"payments", payments},
              {"cards", cards},
              {"totals",
               {{"deposits_cents", deposits_total},
                {"payments_cents", payments_total},
                {"balances_cents", balances_total}}}}
      .dump();
}

namespace {

void Send(httplib::Response& res, const ApiReply& reply) {
  res.status = reply.http_status;
  res.set_content(reply.json, "application/json; charset=utf-8");
}

// The raw header value, empty when absent; the session lookup decides what it means.
std::string Auth(const httplib::Request& req) { return req.get_header_value("Authorization"); }

}  // namespace

// The handlers capture api by reference, so it must outlive the server.
void RegisterBillingAccountRoutes(httplib::Server& server, BillingApi& api) {
  server.Get("/v2/api/payment/my", [&api](const httplib::Request& req, httplib::Response& res) {
    Send(res, api.PaymentMy(Auth(req)));
  });
  server.Post("/v2/api/payment/pay", [&api](const httplib::Request& req, httplib::Response& res) {
    Send(res, api.PaymentPay(Auth(req), req.body));
  });
  server.Post("/v2/api/payment/deposit",
              [&api](const httplib::Request& req, httplib::Response& res) {
                Send(res, api.PaymentDeposit(Auth(req), req.body));
              });
}

void RegisterBillingBusinessRoutes(httplib::Server& server, BillingApi& api) {
  server.Get("/api2/product/user/all", [&api](const httplib::Request& req, httplib::Response& res) {
    Send(res, api.ProductUserAll(Auth(req)));
  });
  server.Get("/api2/product/upgrades", [&api](const httplib::Request& req, httplib::Response& res) {
    Send(res, api.ProductUpgrades(Auth(req)));
  });
  server.Post("/api2/product/order/service",
              [&api](const httplib::Request& req, httplib::Response& res) {
                Send(res, api.OrderService(Auth(req), req.body));
              });
  server.Post("/api2/product/user/service/change",
              [&api](const httplib::Request& req, httplib::Response& res) {
                Send(res, api.ServiceChange(Auth(req), req.body));
              });
}

void RegisterBillingControl(httplib::Server& server, BillingApi& api) {
  server.Get("/control/billing/books", [&api](const httplib::Request&, httplib::Response& res) {
    res.set_content(api.BooksJson(), "application/json");
  });
  server.Post("/control/billing/card", [&api](const httplib::Request& req, httplib::Response& res) {
    // The worth follows ParseCents rules, so "12.50" gives 1250; an invalid worth, a bad number or
    // a duplicate answers 400 with "added" false.
    std::optional<std::int64_t> worth = ParseCents(req.get_param_value("worth"));
    bool ok = worth && api.AddCard(req.get_param_value("number"), *worth);
    res.status = ok ? 200 : 400;
    res.set_content(json{{"added", ok}}.dump(), "application/json");
  });
  server.Post("/control/billing/service",
              [&api](const httplib::Request& req, httplib::Response& res) {
                // The uid is narrowed to int32. An auto_pay that is missing or not a boolean word
                // leaves the flag unchanged.
                std::optional<std::int64_t> uid = ParseInteger(req.get_param_value("uid"));
                std::optional<std::int64_t> id = ParseInteger(req.get_param_value("service_id"));
                std::optional<std::int64_t> end = ParseInteger(req.get_param_value("end"));
                bool ok = uid && id && end &&
                          api.SetService(static_cast<std::int32_t>(*uid), *id, *end,
                                         ParseBool(req.get_param_value("auto_pay")));
                res.status = ok ? 200 : 400;
                res.set_content(json{{"set", ok}}.dump(), "application/json");
              });
}

}  // namespace tw::devservice
