#include "tools/devservice/account_api.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <nlohmann/json.hpp>

namespace tw::devservice {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kAppId = "varuvorode";
constexpr int kPbkdf2Iterations = 10000;

ApiReply Reply(int status, std::string_view message, json data = json::object()) {
  return {200, json{{"status", status}, {"message", message}, {"data", std::move(data)}}.dump()};
}

std::string RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return {};
  }
  return out;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

std::string RandomDigits(std::size_t n) {
  std::string out;
  std::string bytes = RandomBytes(n * 2);
  for (std::size_t i = 0; i < n && i * 2 + 1 < bytes.size(); ++i) {
    unsigned value = (static_cast<unsigned char>(bytes[i * 2]) << 8) |
                     static_cast<unsigned char>(bytes[i * 2 + 1]);
    out += static_cast<char>('0' + value % 10);
  }
  return out;
}

// A session secret of printable characters, so it survives any text store.
std::string RandomSecret() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (unsigned char c : RandomBytes(32)) out += kAlphabet[c % 62];
  return out;
}

std::string HashPassword(std::string_view password, std::string_view salt) {
  unsigned char out[32];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), kPbkdf2Iterations, EVP_sha256(), sizeof out,
                        out) != 1) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

bool SamePassword(const AccountUser& user, std::string_view password) {
  std::string hash = HashPassword(password, user.password_salt);
  return !hash.empty() && hash.size() == user.password_hash.size() &&
         CRYPTO_memcmp(hash.data(), user.password_hash.data(), hash.size()) == 0;
}

void SetPassword(AccountUser& user, std::string_view password) {
  user.password_salt = RandomBytes(16);
  user.password_hash = HashPassword(password, user.password_salt);
}

bool IsPhone(std::string_view phone) {
  if (phone.size() != 11) return false;
  for (char c : phone) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::int64_t> ParseInt(std::string_view text) {
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

using Form = std::vector<std::pair<std::string, std::string>>;

std::string Field(const Form& form, std::string_view name) {
  return FormValue(form, name).value_or("");
}

std::string_view CredentialOf(std::string_view authorization) {
  constexpr std::string_view kScheme = "APIV3 ";
  if (authorization.substr(0, kScheme.size()) != kScheme) return {};
  return authorization.substr(kScheme.size());
}

}  // namespace

const char* ToString(SessionCheck check) {
  switch (check) {
    case SessionCheck::kOk:
      return "ok";
    case SessionCheck::kMissing:
      return "missing";
    case SessionCheck::kMalformed:
      return "malformed";
    case SessionCheck::kUnknown:
      return "unknown session";
    case SessionCheck::kExpired:
      return "expired session";
    case SessionCheck::kBadSignature:
      return "bad signature";
  }
  return "?";
}

AccountApi::AccountApi(const ServiceKey& key, Log log, std::chrono::seconds session_lifetime,
                       std::chrono::seconds code_lifetime)
    : key_(key),
      log_(std::move(log)),
      session_lifetime_(session_lifetime),
      code_lifetime_(code_lifetime) {}

ApiReply AccountApi::Valid(std::string_view body) {
  Form form = ParseForm(body);
  std::string phone = Field(form, "mobile");
  std::optional<std::int64_t> type = ParseInt(Field(form, "type"));
  if (!IsPhone(phone)) return Reply(400, "手机号码格式不正确");
  if (!type || (*type != 1 && *type != 2)) return Reply(400, "参数错误");
  return NewCode(phone, static_cast<int>(*type));
}

ApiReply AccountApi::NewCode(const std::string& phone, int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto user = state_.users.find(phone);
  if (type == 1 && user != state_.users.end()) return Reply(400, "该手机号已注册");
  if (type == 2 && user == state_.users.end()) return Reply(400, "该手机号未注册");

  VerificationCode code;
  code.id = Hex(RandomBytes(8));
  code.phone = phone;
  code.code = RandomDigits(4);
  code.type = type;
  code.expires = Clock::now() + code_lifetime_;
  if (code.id.empty() || code.code.size() != 4) return Reply(500, "服务器繁忙");
  // Replaces the phone's earlier code: only the latest one is valid.
  if (auto last = state_.last_code.find(phone); last != state_.last_code.end()) {
    state_.codes.erase(last->second);
  }
  state_.last_code[phone] = code.id;
  state_.codes[code.id] = code;
  log_("verification code for " + phone + ": " + code.code + " (id " + code.id + ", type " +
       std::to_string(type) + ")");
  json data = {{"id", code.id}};
  if (type == 2) data["uid"] = user->second.uid;
  return Reply(200, "验证码已发送", data);
}

std::optional<VerificationCode> AccountApi::TakeCode(const std::string& id, const std::string& code,
                                                     int type) {
  auto it = state_.codes.find(id);
  if (it == state_.codes.end() || it->second.type != type) return std::nullopt;
  if (Clock::now() > it->second.expires) {
    state_.codes.erase(it);
    return std::nullopt;
  }
  if (it->second.code != code) return std::nullopt;
  VerificationCode taken = it->second;
  state_.codes.erase(it);
  state_.last_code.erase(taken.phone);
  return taken;
}

ApiReply AccountApi::MobileSignup(std::string_view body) {
  OpenedBody opened = key_.OpenSealedBody(body);
  if (opened.result != OpenResult::kOk) return Reply(400, "请求无法解密");
  Form form = ParseForm(opened.plain_body);
  std::string password = Field(form, "password");
  if (Field(form, "app") != kAppId) return Reply(400, "参数错误");
  if (password.size() < 6) return Reply(400, "密码至少6位");

  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<VerificationCode> code = TakeCode(Field(form, "id"), Field(form, "code"), 1);
  if (!code) return Reply(400, "验证码错误或已过期");
  if (state_.users.count(code->phone) != 0) return Reply(400, "该手机号已注册");
  AccountUser user;
  user.uid = state_.next_uid++;
  user.phone = code->phone;
  SetPassword(user, password);
  state_.users[user.phone] = user;
  log_("signed up " + user.phone + " as uid " + std::to_string(user.uid));
  return Reply(200, "注册成功");
}

std::optional<std::int32_t> AccountApi::AddUser(const std::string& phone,
                                                std::string_view password) {
  if (phone.empty() || password.size() < 6) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_.users.count(phone) != 0) return std::nullopt;
  AccountUser user;
  user.uid = state_.next_uid++;
  user.phone = phone;
  SetPassword(user, password);
  state_.users[phone] = user;
  log_("seeded user " + phone + " as uid " + std::to_string(user.uid));
  return user.uid;
}

ApiReply AccountApi::Login(std::string_view body) {
  OpenedBody opened = key_.OpenSealedBody(body);
  if (opened.result != OpenResult::kOk) return Reply(400, "请求无法解密");
  Form form = ParseForm(opened.plain_body);
  if (Field(form, "app") != kAppId) return Reply(400, "参数错误");
  std::string phone = Field(form, "name");

  std::lock_guard<std::mutex> lock(mutex_);
  auto user = state_.users.find(phone);
  if (user == state_.users.end() || !SamePassword(user->second, Field(form, "password"))) {
    log_("login refused for " + phone);
    return Reply(400, "用户名或密码错误");
  }
  AccountSession session;
  session.uid = user->second.uid;
  session.sid = Hex(RandomBytes(16));
  session.secret = RandomSecret();
  session.expires = Clock::now() + session_lifetime_;
  std::string sealed_secret = EncryptWithRequestKey(session.secret, opened.request_key);
  if (session.sid.empty() || session.secret.empty() || sealed_secret.empty()) {
    return Reply(500, "服务器繁忙");
  }
  state_.sessions[session.sid] = session;
  log_("login " + phone + " uid " + std::to_string(session.uid) + " sid " + session.sid);
  return Reply(
      200, "登录成功",
      {{"sid", session.sid}, {"uid", session.uid}, {"session", sealed_secret}, {"device", 32}});
}

ApiReply AccountApi::Reset(std::string_view body) {
  OpenedBody opened = key_.OpenSealedBody(body);
  if (opened.result != OpenResult::kOk) return Reply(400, "请求无法解密");
  Form form = ParseForm(opened.plain_body);
  std::string password = Field(form, "password");
  std::optional<std::int64_t> uid = ParseInt(Field(form, "uid"));
  if (password.size() < 6) return Reply(400, "密码至少6位");

  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<VerificationCode> code = TakeCode(Field(form, "id"), Field(form, "code"), 2);
  if (!code) return Reply(400, "验证码错误或已过期");
  auto user = state_.users.find(code->phone);
  if (user == state_.users.end() || !uid || *uid != user->second.uid) {
    return Reply(400, "参数错误");
  }
  SetPassword(user->second, password);
  EndSessionsOf(user->second.uid);
  log_("password reset for uid " + std::to_string(user->second.uid));
  return Reply(200, "密码已重置");
}

ApiReply AccountApi::Passwd(std::string_view body, std::string_view authorization) {
  std::int32_t uid = 0;
  if (CheckSession(authorization, &uid) != SessionCheck::kOk) return SessionExpiredReply();
  OpenedBody opened = key_.OpenSealedBody(body);
  if (opened.result != OpenResult::kOk) return Reply(400, "请求无法解密");
  Form form = ParseForm(opened.plain_body);
  std::string old_password = Field(form, "password");
  std::string new_password = Field(form, "n");
  if (new_password.size() < 6 || new_password.size() > 16) return Reply(400, "新密码须为6到16位");

  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [phone, user] : state_.users) {
    if (user.uid != uid) continue;
    if (!SamePassword(user, old_password)) return Reply(400, "原密码错误");
    SetPassword(user, new_password);
    // The client signs out after a change; the old sessions end with it.
    EndSessionsOf(uid);
    log_("password changed for uid " + std::to_string(uid));
    return Reply(200, "密码修改成功");
  }
  return SessionExpiredReply();
}

ApiReply AccountApi::Online(std::string_view authorization) {
  std::int32_t uid = 0;
  if (CheckSession(authorization, &uid) != SessionCheck::kOk) return SessionExpiredReply();
  log_("online report uid " + std::to_string(uid));
  return Reply(200, "ok");
}

SessionCheck AccountApi::CheckSession(std::string_view authorization, std::int32_t* uid) {
  if (authorization.empty()) return SessionCheck::kMissing;
  std::optional<SessionCredential> credential = ParseSessionCredential(CredentialOf(authorization));
  if (!credential) return SessionCheck::kMalformed;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = state_.sessions.find(credential->sid);
  if (it == state_.sessions.end() || it->second.uid != credential->uid) {
    return SessionCheck::kUnknown;
  }
  if (Clock::now() > it->second.expires) {
    state_.sessions.erase(it);
    return SessionCheck::kExpired;
  }
  if (VerifySessionCredential(*credential, it->second.secret) != CredentialCheck::kOk) {
    return SessionCheck::kBadSignature;
  }
  if (uid != nullptr) *uid = credential->uid;
  return SessionCheck::kOk;
}

std::optional<std::int32_t> AccountApi::UidOf(std::string_view authorization) {
  std::int32_t uid = 0;
  if (CheckSession(authorization, &uid) != SessionCheck::kOk) return std::nullopt;
  return uid;
}

ApiReply AccountApi::SessionExpiredReply() { return Reply(401, "登录信息已过期，请重新登录"); }

std::optional<VerificationCode> AccountApi::LastCode(std::string_view phone) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto last = state_.last_code.find(std::string(phone));
  if (last == state_.last_code.end()) return std::nullopt;
  auto code = state_.codes.find(last->second);
  if (code == state_.codes.end()) return std::nullopt;
  return code->second;
}

int AccountApi::ExpireSessions(std::int32_t uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  int ended = 0;
  for (auto& [sid, session] : state_.sessions) {
    if (uid == 0 || session.uid == uid) {
      session.expires = Clock::time_point::min();
      ++ended;
    }
  }
  return ended;
}

void AccountApi::EndSessionsOf(std::int32_t uid) {
  for (auto it = state_.sessions.begin(); it != state_.sessions.end();) {
    it = it->second.uid == uid ? state_.sessions.erase(it) : std::next(it);
  }
}

void RegisterAccountApi(httplib::Server& server, AccountApi& api) {
  auto send = [](httplib::Response& res, const ApiReply& reply) {
    res.status = reply.http_status;
    res.set_content(reply.json, "application/json; charset=utf-8");
  };
  auto auth = [](const httplib::Request& req) { return req.get_header_value("Authorization"); };

  server.Post("/v2/api/user/valid",
              [&api, send](const httplib::Request& req, httplib::Response& res) {
                send(res, api.Valid(req.body));
              });
  server.Post("/v2/api/user/mobile_signup",
              [&api, send](const httplib::Request& req, httplib::Response& res) {
                send(res, api.MobileSignup(req.body));
              });
  server.Post("/v2/api/user/login",
              [&api, send](const httplib::Request& req, httplib::Response& res) {
                send(res, api.Login(req.body));
              });
  server.Post("/v2/api/user/reset",
              [&api, send](const httplib::Request& req, httplib::Response& res) {
                send(res, api.Reset(req.body));
              });
  server.Post("/v2/api/user/passwd",
              [&api, send, auth](const httplib::Request& req, httplib::Response& res) {
                send(res, api.Passwd(req.body, auth(req)));
              });

  server.Get("/v2/api/user/online",
             [&api, send, auth](const httplib::Request& req, httplib::Response& res) {
               send(res, api.Online(auth(req)));
             });

  // Control endpoints for tests and the demo.
  server.Get("/control/last_code", [&api](const httplib::Request& req, httplib::Response& res) {
    std::optional<VerificationCode> code = api.LastCode(req.get_param_value("phone"));
    if (!code) {
      res.status = 404;
      res.set_content(R"({"error":"no code for that phone"})", "application/json");
      return;
    }
    res.set_content(
        json{{"phone", code->phone}, {"code", code->code}, {"id", code->id}, {"type", code->type}}
            .dump(),
        "application/json");
  });
  server.Post("/control/expire_sessions",
              [&api](const httplib::Request& req, httplib::Response& res) {
                std::optional<std::int64_t> uid = ParseInt(req.get_param_value("uid"));
                int ended = api.ExpireSessions(uid ? static_cast<std::int32_t>(*uid) : 0);
                res.set_content(json{{"expired", ended}}.dump(), "application/json");
              });
}

}  // namespace tw::devservice
