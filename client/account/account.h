// Account and session: sign-in from the login form, the login answer, the start-up
// session restore, sign-out, verification codes, registration, password reset and
// password change.
//
// InstallAccount wires everything into the main window (answers of kinds 2, 3, 4, 6, 7
// and 15; presses of the sign-in, code, register, reset, logout and change-password
// checks; the Enter key in the password field; the settings restore at start-up). The
// repeats of TIMER_USER_ONLINE belong to the go-online code, which owns that report.
// The feature's state lives in an object owned by those handlers.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "client/core/settings.h"
#include "platform/uiengine/value.h"

namespace htmlayout {
class CMainWindow;
}

namespace tw::client {

// Default texts of the flows.
inline constexpr std::string_view kLoginFailedText = "登录失败,请重试";
inline constexpr std::string_view kCodeFailedText = "验证码获取失败,请重试";
inline constexpr std::string_view kRegisterFailedText = "注册失败,请重试";
inline constexpr std::string_view kResetFailedText = "重置密码失败,请重试";
inline constexpr std::string_view kPasswdFailedText = "修改密码失败，请重试";
inline constexpr std::string_view kPasswdChangedText = "密码修改成功,请重新登录";
inline constexpr std::string_view kUserOnlinePath = "/v2/api/user/online";

// The code buttons' countdown: one tick a second while a form waits to ask again.
inline constexpr std::uintptr_t TIMER_CODE_COUNTDOWN = 0x7C02;

// Number of characters (code points) of a UTF-8 text; each invalid byte counts
// as one.
std::size_t CharacterCount(std::string_view utf8);

// Local checks of the forms (texts in UTF-8).
bool IsValidLoginInput(std::string_view phone, std::string_view password);
bool IsValidPhone(std::string_view phone);
bool IsValidSignupInput(std::string_view code, std::string_view id, std::string_view password);
bool IsValidPasswordChange(std::string_view old_password, std::string_view new_password,
                           std::string_view repeated);

// Plain bodies before sealing. Texts are in the active code page; not
// URL-encoded.
std::string FormatLoginBody(std::string_view phone, std::string_view password, std::int64_t nonce);
std::string FormatCodeRequestBody(std::string_view phone, int type);
std::string FormatSignupBody(std::string_view password, std::string_view id, std::string_view code);
std::string FormatResetBody(std::string_view password, std::string_view id, std::string_view code,
                            std::int32_t uid);
std::string FormatPasswdBody(std::string_view old_password, std::string_view new_password);

// The keys of login requests still waiting for their answer, oldest first. A
// login answer is decrypted with the key of the request it answers: the one
// under which the secret decrypts cleanly (PKCS#7 padding intact), tried from
// the oldest.
class PendingLoginKeys {
 public:
  void Add(std::string key);
  // The decrypted secret and the key's removal; nullopt (and the oldest key
  // dropped) when no key opens it.
  std::optional<std::string> OpenSecret(std::string_view secret_base64);
  // An answer that carries no secret still uses up its request's key.
  void DropOldest();
  std::size_t size() const { return keys_.size(); }

 private:
  static constexpr std::size_t kMaxPending = 8;
  std::deque<std::string> keys_;
};

// What a successful login answer carries, checked; nullopt when "data" is
// unusable: no sid (a string, or a number in its text form) that a header can carry
// (IsSendableHeaderValue, at most kMaxSidLength), no 32-bit integer uid, or a session
// secret that does not decrypt.
struct LoginGrant {
  std::int32_t uid = 0;
  std::string sid;
  std::string session_secret;
};
std::optional<LoginGrant> ReadLoginGrant(const ui::Value& data, PendingLoginKeys& keys);

// Wires the account feature and the settings restore into the window. Call
// before the window is created.
void InstallAccount(htmlayout::CMainWindow& window);

}  // namespace tw::client
