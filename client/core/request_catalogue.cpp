/*
 * Maps each request kind to its fixed row of name, HTTP method, host role and path, and answers
 * simple questions about kinds and hosts. A single constexpr table indexed by the enum's numeric
 * value backs every lookup. A compile-time check proves each row sits at its kind's index, so
 * lookups need no search.
 */
#include "client/core/request_catalogue.h"

#include <array>

namespace tw::client {
namespace {

using K = RequestKind;
using H = ServiceHost;

// One row per kind, at the index equal to the kind's value. ValidRegister and ValidFind share a
// path. The two URL-host kinds carry an empty path because theirs comes from an answer. The probe
// rows' "/" is replaced by the configured probe path in ServiceConfig::PathFor.
constexpr std::array<CatalogueEntry, kRequestKindCount> kCatalogue = {{
    {K::GetCfgServer, "GetCfgServer", "GET", H::kConfig, "/api/network/get_cfgserver"},
    {K::GetNodeCfg, "GetNodeCfg", "GET", H::kNode, "/api/network/get_node_cfg"},
    {K::ValidRegister, "ValidRegister", "POST", H::kAccount, "/v2/api/user/valid"},
    {K::MobileSignup, "MobileSignup", "POST", H::kAccount, "/v2/api/user/mobile_signup"},
    {K::ValidFind, "ValidFind", "POST", H::kAccount, "/v2/api/user/valid"},
    {K::ProbeGoOnline, "ProbeGoOnline", "GET", H::kProbe, "/"},
    {K::UserLogin, "UserLogin", "POST", H::kAccount, "/v2/api/user/login"},
    {K::UserReset, "UserReset", "POST", H::kAccount, "/v2/api/user/reset"},
    {K::NetworkStatus, "NetworkStatus", "GET", H::kProduct, "/api/client/networkstatus"},
    {K::OrderService, "OrderService", "POST", H::kBusiness, "/api2/product/order/service"},
    {K::StartNetwork, "StartNetwork", "POST", H::kProduct, "/api/client/startnetwork"},
    {K::NetworkLoginUrl, "NetworkLoginUrl", "GET", H::kUrl, ""},
    {K::PaymentMy, "PaymentMy", "GET", H::kAccount, "/v2/api/payment/my"},
    {K::ProductUpgrades, "ProductUpgrades", "GET", H::kBusiness,
     "/api2/product/upgrades?app_id=tavololian"},
    {K::PaymentDeposit, "PaymentDeposit", "POST", H::kAccount, "/v2/api/payment/deposit"},
    {K::UserPasswd, "UserPasswd", "POST", H::kAccount, "/v2/api/user/passwd"},
    {K::ProductUserAll, "ProductUserAll", "GET", H::kBusiness, "/api2/product/user/all"},
    {K::PaymentPay, "PaymentPay", "POST", H::kAccount, "/v2/api/payment/pay"},
    {K::ServiceChange, "ServiceChange", "POST", H::kBusiness, "/api2/product/user/service/change"},
    {K::ProbePeriodic, "ProbePeriodic", "GET", H::kProbe, "/"},
    {K::Report, "Report", "GET", H::kAccount, "/v2/api/user/online"},
    {K::StopNetwork, "StopNetwork", "GET", H::kProduct, "/api/client/stopnetwork"},
    {K::StopNetworkUrl, "StopNetworkUrl", "GET", H::kUrl, ""},
    {K::ProbeAfterLogin, "ProbeAfterLogin", "GET", H::kProbe, "/"},
    {K::ProxyNodeInfo, "ProxyNodeInfo", "POST", H::kProduct, "/api/client/proxynodeinfo"},
}};

// The table is indexed by kind: keep each row in its place.
constexpr bool RowsInOrder() {
  for (int i = 0; i < kRequestKindCount; ++i) {
    // Compares the stored kind with the row's position; the first mismatch fails the whole check.
    if (static_cast<int>(kCatalogue[i].kind) != i) return false;
  }
  return true;
}
// A row moved, dropped or added out of order stops the build here instead of returning another
// kind's method and path at run time.
static_assert(RowsInOrder());

}  // namespace

const CatalogueEntry& CatalogueEntryOf(RequestKind kind) {
  const int index = static_cast<int>(kind);
  // An out-of-range kind can only come from a cast; it reads as the first row.
  return kCatalogue[(index >= 0 && index < kRequestKindCount) ? index : 0];
}

// Unlike CatalogueEntryOf, an out-of-range kind gives "unknown" rather than the first row's name.
const char* ToString(RequestKind kind) {
  const int index = static_cast<int>(kind);
  if (index < 0 || index >= kRequestKindCount) return "unknown";
  return kCatalogue[index].name;
}

const char* ToString(ServiceHost host) {
  switch (host) {
    case H::kAccount:
      return "account";
    case H::kBusiness:
      return "business";
    case H::kProduct:
      return "product";
    case H::kConfig:
      return "config";
    case H::kNode:
      return "node";
    case H::kUrl:
      return "url";
    case H::kAnalytics:
      return "analytics";
    case H::kProbe:
      return "probe";
  }
  // Reached only for a value outside the enumerators, which needs a cast.
  return "unknown";
}

std::optional<RequestKind> RequestKindFromInt(long long value) {
  // The bounds are checked on the wide value before the cast, so a large wire value such as 2^32 +
  // 5 is rejected rather than narrowed into a valid kind.
  if (value < 0 || value >= kRequestKindCount) return std::nullopt;
  return static_cast<RequestKind>(value);
}

// These three go through CatalogueEntryOf, so an out-of-range kind yields GetCfgServer's method,
// host and path.
std::string_view RequestMethod(RequestKind kind) { return CatalogueEntryOf(kind).method; }
ServiceHost RequestHost(RequestKind kind) { return CatalogueEntryOf(kind).host; }
std::string_view RequestPath(RequestKind kind) { return CatalogueEntryOf(kind).path; }

bool IsProbeKind(RequestKind kind) {
  return kind == K::ProbeGoOnline || kind == K::ProbePeriodic || kind == K::ProbeAfterLogin;
}

bool ChecksSessionStatus(RequestKind kind) {
  const int index = static_cast<int>(kind);
  // Numeric range, UserReset through ServiceChange; renumbering or inserting kinds in that span
  // changes which answers are checked for 401.
  return index >= 7 && index <= 18;
}

bool IsSharedHost(ServiceHost host) {
  return host == H::kAccount || host == H::kBusiness || host == H::kProduct;
}

bool UsesOwnConnection(RequestKind kind) { return kind == K::UserLogin; }

}  // namespace tw::client
