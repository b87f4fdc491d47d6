// The catalogue of the client's server requests: each kind with its method, the host it
// goes to and its path. Answers are routed back by the same kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::client {

enum class RequestKind : int {
  GetCfgServer = 0,
  GetNodeCfg = 1,
  ValidRegister = 2,
  MobileSignup = 3,
  ValidFind = 4,
  ProbeGoOnline = 5,
  UserLogin = 6,
  UserReset = 7,
  NetworkStatus = 8,
  OrderService = 9,
  StartNetwork = 10,
  NetworkLoginUrl = 11,
  PaymentMy = 12,
  ProductUpgrades = 13,
  PaymentDeposit = 14,
  UserPasswd = 15,
  ProductUserAll = 16,
  PaymentPay = 17,
  ServiceChange = 18,
  ProbePeriodic = 19,
  Report = 20,
  StopNetwork = 21,
  StopNetworkUrl = 22,
  ProbeAfterLogin = 23,
  ProxyNodeInfo = 24,
};
inline constexpr int kRequestKindCount = 25;

// The endpoints the client talks to. The first three are the shared connections; the
// others are connected for each request.
enum class ServiceHost {
  kAccount,    // account and payment API ("api")
  kBusiness,   // product and order API ("biz")
  kProduct,    // client and network API ("app")
  kConfig,     // configuration server, port 9527
  kNode,       // node server: host and port from the configuration answer
  kUrl,        // host, port and path from a URL in an answer (kinds 11 and 22)
  kAnalytics,  // start reports
  kProbe,      // public site that answers "/" with 200 when the internet is reachable
};

const char* ToString(RequestKind kind);  // the kind's name, "GetCfgServer" ...
const char* ToString(ServiceHost host);  // "account", "business", ...

// The kind for a wire value (wParam of the answer message); nullopt outside 0..24.
std::optional<RequestKind> RequestKindFromInt(long long value);

struct CatalogueEntry {
  RequestKind kind;
  const char* name;
  const char* method;  // "GET" or "POST" (POST: the feature builds a body)
  ServiceHost host;
  // Path as sent; empty for the URL-host kinds, whose path comes from an answer. Kind 10
  // has a second path (kPathWxClientApply) and kind 20 a second host and path
  // (the start report on the analytics host); the entry holds the one with a fixed path.
  const char* path;
};

const CatalogueEntry& CatalogueEntryOf(RequestKind kind);
std::string_view RequestMethod(RequestKind kind);
ServiceHost RequestHost(RequestKind kind);
std::string_view RequestPath(RequestKind kind);

// Kinds 5, 19 and 23: GET "/" on the probe host with redirects off; the answer is text.
bool IsProbeKind(RequestKind kind);
// Kinds 7 to 18: an answer with "status" 401 means the session expired.
bool ChecksSessionStatus(RequestKind kind);
// The three hosts with a connection shared by all their requests.
bool IsSharedHost(ServiceHost host);
// Login opens a connection of its own to the account host for each attempt.
bool UsesOwnConnection(RequestKind kind);

// Other paths of the catalogue.
inline constexpr std::string_view kPathWxClientApply =
    "/api/wxclient/apply";  // kind 10, "auth=" hotspots
inline constexpr std::string_view kPathUserOnline = "/v2/api/user/online";  // kind 20, account host
// Kind 20 on the analytics host is "/report/appstart?isFirst=%d" (settings.h builds it).

// Default ports of the hosts that have one fixed.
inline constexpr std::uint16_t kDefaultServicePort = 80;
inline constexpr std::uint16_t kDefaultConfigPort = 9527;

}  // namespace tw::client
