// The account API of the local service: verification codes, sign-up, login, password
// reset and change, the user-online report, and the session check that every request
// after login passes (the signed credential of the Authorization header; the other areas
// look sessions up here).
//
// Answers are the service's JSON objects {"status", "message", "data"} inside an HTTP 200;
// a missing, unknown, forged or expired session answers "status" 401. Verification codes
// are written to the log (the stand-in for the SMS) and kept for the control endpoint
// GET /control/last_code?phone=PHONE that tests read them from.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tools/devservice/service_crypto.h"

namespace httplib {
class Server;
}

namespace tw::devservice {

struct AccountUser {
  std::int32_t uid = 0;
  std::string phone;
  std::string password_salt;
  std::string password_hash;  // PBKDF2-HMAC-SHA256: the service never keeps the password
};

struct VerificationCode {
  std::string id;  // the verification id the client sends back
  std::string phone;
  std::string code;  // 4 digits
  int type = 1;      // 1 registration, 2 recovery
  std::chrono::steady_clock::time_point expires;
};

struct AccountSession {
  std::int32_t uid = 0;
  std::string sid;
  std::string secret;
  std::chrono::steady_clock::time_point expires;
};

// Users, codes and sessions, in memory.
struct AccountState {
  std::map<std::string, AccountUser> users;        // by phone
  std::map<std::string, VerificationCode> codes;   // by verification id
  std::map<std::string, std::string> last_code;    // phone -> verification id
  std::map<std::string, AccountSession> sessions;  // by sid
  std::int32_t next_uid = 10001;
};

// One answer: the HTTP status (200 for every answer of the API) and the JSON text.
struct ApiReply {
  int http_status = 200;
  std::string json;
};

enum class SessionCheck { kOk, kMissing, kMalformed, kUnknown, kExpired, kBadSignature };
const char* ToString(SessionCheck check);

class AccountApi {
 public:
  using Log = std::function<void(const std::string&)>;
  AccountApi(const ServiceKey& key, Log log,
             std::chrono::seconds session_lifetime = std::chrono::hours(24 * 7),
             std::chrono::seconds code_lifetime = std::chrono::minutes(10));

  // The endpoints; `body` is the raw form body, `authorization` the header's value.
  ApiReply Valid(std::string_view body);
  ApiReply MobileSignup(std::string_view body);
  ApiReply Login(std::string_view body);
  ApiReply Reset(std::string_view body);
  ApiReply Passwd(std::string_view body, std::string_view authorization);
  // The hourly user-online report: logged as "online report uid N".
  ApiReply Online(std::string_view authorization);

  // The session of an "APIV3 <credential>" header value.
  SessionCheck CheckSession(std::string_view authorization, std::int32_t* uid = nullptr);
  // The uid of a valid session; nullopt otherwise (the other areas' session look-up).
  std::optional<std::int32_t> UidOf(std::string_view authorization);
  static ApiReply SessionExpiredReply();

  // Control, for tests and the demo.
  // A registered user, as if signed up; nullopt when the phone is taken or the password
  // shorter than the service accepts.
  std::optional<std::int32_t> AddUser(const std::string& phone, std::string_view password);
  std::optional<VerificationCode> LastCode(std::string_view phone);
  // Ends the sessions of `uid` (0: of everybody); returns how many ended.
  int ExpireSessions(std::int32_t uid);

 private:
  ApiReply NewCode(const std::string& phone, int type);
  std::optional<VerificationCode> TakeCode(const std::string& id, const std::string& code,
                                           int type);
  void EndSessionsOf(std::int32_t uid);

  const ServiceKey& key_;
  Log log_;
  std::chrono::seconds session_lifetime_;
  std::chrono::seconds code_lifetime_;
  std::mutex mutex_;
  AccountState state_;
};

// Routes of the account API and its control endpoints on `server`:
//   POST /control/expire_sessions[?uid=U]   ends sessions (the next signed request gets 401)
//   GET  /control/last_code?phone=P         {"phone","code","id","type"} of the latest code
void RegisterAccountApi(httplib::Server& server, AccountApi& api);

}  // namespace tw::devservice
