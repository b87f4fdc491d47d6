/*
 * Runs the account flows: local form checks, builders of plain request bodies, a queue of
 * per-request login keys, and one AccountFlows object that handles sign-in, session restore,
 * sign-out, verification codes, registration, reset and password change. A press checks the form
 * locally, disables its button, builds a plain body, seals it with the service public key and
 * starts a request. Each answer handler then re-enables the button and either shows an error or
 * moves the view on. A sign-in's sealing key waits in PendingLoginKeys until its answer's session
 * secret is decrypted; the uid, sid and secret then go to the settings file and into the
 * transport's auth token. InstallAccount creates one shared AccountFlows, which the registered
 * handlers keep alive through their captures.
 */
#include "client/account/account.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <memory>

#include "client/core/crypto.h"
#include "client/core/dialogs.h"
#include "client/core/go_online_panel.h"
#include "client/core/header_value.h"
#include "client/core/main_window.h"
#include "platform/system/codepage.h"
#include "platform/system/debug.h"
#include "platform/system/roots.h"

namespace tw::client {

// ---- Pure parts
// ----------------------------------------------------------------------

std::size_t CharacterCount(std::string_view utf8) {
  // Counts lead bytes, not bytes: a three-byte character adds one, so "ab" plus one such character
  // gives 3.
  std::size_t count = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++count;  // every byte but a continuation byte starts one
  }
  return count;
}

// Only the count matters, not whether each character is a digit: any 11 code points pass.
bool IsValidPhone(std::string_view phone) { return CharacterCount(phone) == 11; }

bool IsValidLoginInput(std::string_view phone, std::string_view password) {
  return IsValidPhone(phone) && CharacterCount(password) >= 6;
}

bool IsValidSignupInput(std::string_view code, std::string_view id, std::string_view password) {
  // The code must be exactly 4 characters; the id is the hidden value that a successful code
  // answer writes into ".valid-param", so an empty id means no code was sent yet.
  return CharacterCount(password) >= 6 && CharacterCount(code) == 4 && !id.empty();
}

bool IsValidPasswordChange(std::string_view old_password, std::string_view new_password,
                           std::string_view repeated) {
  // Each of the three texts must be 6 to 16 code points; the repeat must also match the new
  // password byte for byte.
  auto in_range = [](std::string_view text) {
    std::size_t n = CharacterCount(text);
    return n >= 6 && n <= 16;
  };
  return in_range(old_password) && in_range(new_password) && in_range(repeated) &&
         repeated == new_password;
}

std::string FormatLoginBody(std::string_view phone, std::string_view password, std::int64_t nonce) {
  // Values are joined as given, with no encoding; the nonce comes from the caller so the body and
  // the later session signature can share a clock.
  return "name=" + std::string(phone) + "&password=" + std::string(password) +
         "&device=" + std::to_string(kDeviceCode) + "&nonce=" + std::to_string(nonce) +
         "&app=" + std::string(kAppId);
}

std::string FormatCodeRequestBody(std::string_view phone, int type) {
  // The type is FormSpec::code_type: 1 for registration, 2 for recovery.
  return "mobile=" + std::string(phone) + "&type=" + std::to_string(type);
}

std::string FormatSignupBody(std::string_view password, std::string_view id,
                             std::string_view code) {
  return "password=" + std::string(password) + "&id=" + std::string(id) +
         "&code=" + std::string(code) + "&app=" + std::string(kAppId);
}

std::string FormatResetBody(std::string_view password, std::string_view id, std::string_view code,
                            std::int32_t uid) {
  // Same fields as the signup body, except that the uid from the recovery code answer replaces the
  // app id.
  return "password=" + std::string(password) + "&id=" + std::string(id) +
         "&code=" + std::string(code) + "&uid=" + std::to_string(uid);
}

std::string FormatPasswdBody(std::string_view old_password, std::string_view new_password) {
  return "password=" + std::string(old_password) + "&n=" + std::string(new_password);
}

void PendingLoginKeys::Add(std::string key) {
  // Keeps at most kMaxPending keys: the ninth Add drops the oldest, whose answer can then no
  // longer be opened.
  keys_.push_back(std::move(key));
  while (keys_.size() > kMaxPending) keys_.pop_front();
}

std::optional<std::string> PendingLoginKeys::OpenSecret(std::string_view secret_base64) {
  // An AES ciphertext is a whole number of 16-byte blocks, so an empty or ragged decode skips the
  // search and goes straight to the failure path.
  std::string cipher = Base64Decode(secret_base64);
  if (!cipher.empty() && cipher.size() % 16 == 0) {
    // Tried from the oldest, since answers tend to come in request order; the first key that
    // decrypts to a non-empty secret is the one used and is removed.
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
      if (it->empty()) continue;
      bool ok = false;
      std::string secret = AesEcbDecrypt(cipher, *it, &ok);
      if (ok && !secret.empty()) {
        keys_.erase(it);
        return secret;
      }
    }
  }
  // No key opened the secret; the answer still used up one request, so the oldest key goes so the
  // queue does not fill with stale keys.
  DropOldest();
  return std::nullopt;
}

void PendingLoginKeys::DropOldest() {
  if (!keys_.empty()) keys_.pop_front();
}

std::optional<LoginGrant> ReadLoginGrant(const ui::Value& data, PendingLoginKeys& keys) {
  // A value's text: a number given for the sid counts in its text form.
  const ui::Value sid_value = data["sid"];
  // Any other type, or a missing sid, gives an empty sid, which then fails the header check below.
  const std::string sid =
      sid_value.IsString() || sid_value.IsInt() || sid_value.IsFloat() ? sid_value.Text() : "";
  ui::Value uid = data["uid"];
  ui::Value session = data["session"];
  // The sid travels in the Authorization header of every later request. A user id is a
  // non-negative 32-bit number: a negative one names nobody and would sign every request.
  bool usable = IsSendableHeaderValue(sid, kMaxSidLength) && uid.IsInt() && session.IsString() &&
                uid.Int() >= 0 && uid.Int() <= std::numeric_limits<std::int32_t>::max();
  // Dropped here because OpenSecret is never reached on this path and would not drop a key itself.
  if (!usable) {
    keys.DropOldest();
    return std::nullopt;
  }
  // The session text is converted to the active code page before its base64 is decoded; a failed
  // open has already dropped a key inside OpenSecret.
  std::optional<std::string> secret = keys.OpenSecret(sys::Utf8ToAnsi(session.Text()));
  if (!secret) return std::nullopt;
  LoginGrant grant;
  // Cannot narrow wrongly: the range check above kept uid within 0 to INT32_MAX.
  grant.uid = static_cast<std::int32_t>(uid.Int());
  grant.sid = sid;
  grant.session_secret = std::move(*secret);
  return grant;
}

// ---- The feature
// -----------------------------------------------------------------------

namespace {

using htmlayout::Answer;
using htmlayout::CMainWindow;

// A run of 45 dots appended to the debug trace lines.
const std::string kDots(45, '.');

constexpr std::string_view kCodeButtonText = "获取验证码";
constexpr std::string_view kCodeSentText = "验证码已发送";
// Seconds shown on a code button before it can ask again, counted down by one timer tick each
// kCountdownTickMs.
constexpr int kCodeWaitSeconds = 60;
constexpr std::uint32_t kCountdownTickMs = 1000;

std::string CodeWaitText(int seconds) { return std::to_string(seconds) + "秒后重发"; }

// Which of the two code/submit forms a press or an answer belongs to.
struct FormSpec {
  const char* form;  // ".reg-form" or ".find-form"
  int code_type;     // 1 registration, 2 recovery
  RequestKind code_kind;
  RequestKind submit_kind;
  std::string_view submit_failed_text;
};
// Each form pairs its code type with the request kinds of its code and submit steps; the answer
// handlers registered in InstallAccount pick one of these two by request kind.
constexpr FormSpec kRegForm{".reg-form", 1, RequestKind::ValidRegister, RequestKind::MobileSignup,
                            kRegisterFailedText};
constexpr FormSpec kFindForm{".find-form", 2, RequestKind::ValidFind, RequestKind::UserReset,
                             kResetFailedText};

// Scopes a selector to the form: In(kRegForm, ".phone-number") gives ".reg-form .phone-number".
std::string In(const FormSpec& form, const char* selector) {
  return std::string(form.form) + " " + selector;
}

// Holds the feature's state (pending login keys, the password change in flight, the two
// countdowns) and does all DOM work through the window's document access.
class AccountFlows {
 public:
  explicit AccountFlows(CMainWindow& window) : window_(window) {}

  // Sign-in
  // -----------------------------------------------------------------------------

  void ValidateLoginForm(ui::Element button, bool from_press) {
    // Only a button press logs this; the Enter key path passes false.
    if (from_press) sys::DebugOutput("登录事件绑定成功" + kDots);
    DocumentAccess doc = window_.Doc();
    std::string phone = doc.ControlText(".login-form .phone-number");
    std::string password = doc.ControlText(".login-form .user-password");
    if (!IsValidLoginInput(phone, password)) return;
    sys::DebugOutput("开始登录" + kDots);
    // The Enter path may find no button, so the disable is skipped when the element is null.
    if (button) button.SetState(ui::STATE_DISABLED, 0, true);
    LoginRequest(phone, password);
  }

  void LoginRequest(std::string_view phone, std::string_view password) {
    // NowSeconds scaled to milliseconds, so the value keeps second resolution: a NowSeconds of 5
    // gives 5000.
    std::int64_t nonce = window_.NowSeconds() * 1000;
    std::string plain = FormatLoginBody(sys::Utf8ToAnsi(phone), sys::Utf8ToAnsi(password), nonce);
    SealedBody sealed = Seal(plain);
    // The key must be queued before the request starts so that OnLoginAnswer can find it.
    login_keys_.Add(sealed.request_key);
    window_.StartRequest(RequestKind::UserLogin, std::move(sealed.body));
  }

  void OnLoginAnswer(const Answer& answer) {
    DocumentAccess doc = window_.Doc();
    // Clears any extra classes the button carried while the request was in flight.
    doc.SetClass(".login-form .long-button", "long-button");
    if (answer.IsNull()) {
      // A null or non-200 answer carries no secret but still ends its request, so one key is
      // dropped.
      login_keys_.DropOldest();
      return LoginFailed(kLoginFailedText);
    }
    if (answer.Status() != 200) {
      login_keys_.DropOldest();
      return LoginFailed(answer.Message());
    }
    // A grant that cannot make a working session is a failed sign-in, not a
    // signed-in view whose every request would be refused.
    std::optional<LoginGrant> grant = ReadLoginGrant(answer.Data(), login_keys_);
    if (!grant) return LoginFailed(kLoginFailedText);

    ShowSignedInView(/*with_border=*/true);

    // Credentials are saved only when the login form is visible; a sign-in started by
    // OnSubmitAnswer saves them there instead.
    if (doc.Display(".login-form") == "block") {
      std::string phone = doc.ControlText(".login-form .phone-number");
      doc.SetText(".user-info-box .phone-number", phone);
      std::string password = doc.ControlText(".login-form .user-password");
      // Without "remember password", an empty password is saved and the field is emptied, while
      // the phone number is still kept.
      if (!doc.IsChecked(".remember-pwd-box")) {
        password.clear();
        doc.SetControlText(".login-form .user-password", "");
      }
      SaveCredentials(window_, password, phone);
    }

    SettingsFile settings(window_.ini_path);
    // The sid is stored in the active code page, while the uid is stored as decimal text and the
    // secret as decrypted.
    settings.Write(kKeySid, sys::Utf8ToAnsi(grant->sid));
    settings.Write(kKeyUid, std::to_string(grant->uid));
    settings.Write(kKeySession, grant->session_secret);

    // Must follow the settings writes only for order's sake; it installs the token that every
    // later request carries.
    Sign(grant->uid, grant->sid, grant->session_secret);

    SendUserOnlineReport();
    window_.SetTimer(htmlayout::TIMER_USER_ONLINE, htmlayout::kUserOnlinePeriodMs);
    window_.SetTimer(htmlayout::TIMER_WIFI_LIST, htmlayout::kWifiListPeriodMs);
    window_.StartRequest(RequestKind::ProbeAfterLogin);
  }

  // Used by the settings restore at start-up, so no online report or timers are started here and
  // no border is shown.
  void RestoreSession(const StoredSession& stored) {
    Sign(stored.uid, stored.sid, stored.session_secret);
    ShowSignedInView(/*with_border=*/false);
    window_.StartRequest(RequestKind::ProbeAfterLogin);
  }

  void SignOut() {
    DocumentAccess doc = window_.Doc();
    ShowSignedOutRoot();
    doc.SetStyle(".ngv-container", "background", "none");
    doc.Hide(".user-center-container");
    doc.SetAttribute(".login-form", "open", "true");
    doc.SetAttribute(".reg-form", "open", "false");
    doc.SetAttribute(".find-form", "open", "false");
    ShowLoginForm(doc);
    ResetGoOnlinePanel(doc);
    window_.KillTimer(htmlayout::TIMER_ONLINE_PROBE);
    window_.KillTimer(htmlayout::TIMER_USER_ONLINE);
    // Emptying the stored session keeps the next start-up from restoring it.
    SettingsFile(window_.ini_path).Write(kKeySession, "");
    window_.StartRequest(RequestKind::StopNetwork);
  }

  bool OnKey(const ui::Element& target, ui::KeyEvent event, int key_code) {
    // Only a released Enter (key code 13) counts, and only inside the login password field; any
    // other key returns false so other handlers may take it.
    if (event != ui::KeyEvent::kUp || key_code != 13) return false;
    DocumentAccess doc = window_.Doc();
    if (!target || doc.Find(".login-form .user-password") != target) return false;
    ValidateLoginForm(doc.Find(".login-form .long-button"),
                      /*from_press=*/false);
    return true;
  }

  void SendUserOnlineReport() {
    window_.StartRequestTo(RequestKind::Report, window_.config().EndpointFor(ServiceHost::kAccount),
                           std::string(kUserOnlinePath));
  }

  // Codes, registration, reset
  // -----------------------------------------------------------

  void RequestCode(const ui::Element& target) {
    DocumentAccess doc = window_.Doc();
    // Any target other than the registration form's code button is taken to be the recovery
    // form's.
    const FormSpec& form = doc.Find(".reg-form .verify-btn") == target ? kRegForm : kFindForm;
    std::string phone = doc.ControlText(In(form, ".phone-number"));
    if (!IsValidPhone(phone)) return;
    ui::Element button = target;
    // Stays disabled until OnCodeAnswer either starts the countdown or re-enables it after a
    // failure.
    button.SetState(ui::STATE_DISABLED, 0, true);
    window_.StartRequest(form.code_kind,
                         FormatCodeRequestBody(sys::Utf8ToAnsi(phone), form.code_type));
  }

  void OnCodeAnswer(const FormSpec& form, const Answer& answer) {
    DocumentAccess doc = window_.Doc();
    if (!answer.IsNull() && answer.Status() == 200) {
      StartCodeCountdown(form);
      ui::Value data = answer.Data();
      if (form.code_type == 2) {
        std::int64_t uid = data["uid"].Int();
        // An out-of-range uid becomes 0; Submit later sends this value in the reset body.
        window_.reset_uid = uid >= std::numeric_limits<std::int32_t>::min() &&
                                    uid <= std::numeric_limits<std::int32_t>::max()
                                ? static_cast<std::int32_t>(uid)
                                : 0;
      }
      // Stores the answer's id in the form's hidden field, which Submit then requires to be
      // non-empty.
      doc.SetControlText(In(form, ".valid-param"), data["id"].Text());
      return;
    }
    // The request is over: the button asks again (the press disabled it).
    doc.Enable(In(form, ".verify-btn"));
    std::string message = answer.IsNull() ? std::string(kCodeFailedText) : answer.Message();
    // Clearing the id keeps Submit from going ahead with a code that was never sent.
    doc.SetControlText(In(form, ".valid-param"), "");
    doc.SetClass(In(form, ".verify-btn"), "verify-btn");
    doc.ShowErrorAlert(message);
  }

  // One second of the code buttons' countdown.
  void CountDown() {
    DocumentAccess doc = window_.Doc();
    bool counting = false;
    for (const FormSpec* form : {&kRegForm, &kFindForm}) {
      // A reference, so the decrement below updates the object's countdown.
      int& left = CountdownOf(*form);
      if (left <= 0) continue;
      // From 60 the labels run 59 to 1; the tick that reaches 0 restores the label, enables the
      // button and hides the tip.
      if (--left > 0) {
        doc.SetText(In(*form, ".verify-btn"), CodeWaitText(left));
        counting = true;
        continue;
      }
      doc.SetText(In(*form, ".verify-btn"), kCodeButtonText);
      doc.Enable(In(*form, ".verify-btn"));
      doc.Hide(In(*form, ".verify-tips"));
    }
    // One timer serves both forms; it stops only once neither form is still counting.
    if (!counting) window_.KillTimer(TIMER_CODE_COUNTDOWN);
  }

  void Submit(const FormSpec& form, const ui::Element& target) {
    DocumentAccess doc = window_.Doc();
    std::string code = doc.ControlText(In(form, ".verify-number"));
    std::string id = doc.ControlText(In(form, ".valid-param"));
    std::string password = doc.ControlText(In(form, ".user-password"));
    if (!IsValidSignupInput(code, id, password)) return;
    ui::Element button = target;
    button.SetState(ui::STATE_DISABLED, 0, true);
    std::string pw = sys::Utf8ToAnsi(password);
    std::string plain =
        form.code_type == 1
            ? FormatSignupBody(pw, sys::Utf8ToAnsi(id), sys::Utf8ToAnsi(code))
            : FormatResetBody(pw, sys::Utf8ToAnsi(id), sys::Utf8ToAnsi(code), window_.reset_uid);
    // Only the body is used; Seal has already recorded the request key on the window, and no login
    // key is queued for these requests.
    window_.StartRequest(form.submit_kind, Seal(plain).body);
  }

  void OnSubmitAnswer(const FormSpec& form, const Answer& answer) {
    DocumentAccess doc = window_.Doc();
    doc.SetClass(In(form, ".long-button"), "long-button");
    // The press disabled it for the request in flight; after the answer a person may retry.
    doc.Enable(In(form, ".long-button"));
    if (answer.IsNull()) return doc.ShowErrorAlert(form.submit_failed_text);
    if (answer.Status() != 200) {
      return doc.ShowErrorAlert(answer.Message());
    }
    std::string phone = doc.ControlText(In(form, ".phone-number"));
    std::string password = doc.ControlText(In(form, ".user-password"));
    // On success the account signs in at once with the form's own phone and password; a phone that
    // is not 11 characters stops here without an error.
    if (!IsValidLoginInput(phone, password)) return;
    LoginRequest(phone, password);
    // Saved now because the login form is hidden, so OnLoginAnswer will skip its own save.
    SaveCredentials(window_, password, phone);
    doc.SetText(".user-info-box .phone-number", phone);
  }

  // Password change
  // --------------------------------------------------------------------

  void ChangePassword() {
    DocumentAccess doc = window_.Doc();
    std::string old_password = doc.ControlText(".change-pwd-box .old-pwd");
    std::string new_password = doc.ControlText(".change-pwd-box .new-pwd");
    std::string repeated = doc.ControlText(".change-pwd-box .enter-pwd");
    if (!IsValidPasswordChange(old_password, new_password, repeated)) return;
    // Kept for ForgetOldPassword, which runs only after the change succeeds.
    changing_to_ = new_password;
    std::string plain =
        FormatPasswdBody(sys::Utf8ToAnsi(old_password), sys::Utf8ToAnsi(new_password));
    window_.StartRequest(RequestKind::UserPasswd, Seal(plain).body);
  }

  void OnPasswdAnswer(const Answer& answer) {
    DocumentAccess doc = window_.Doc();
    doc.SetClass(".change-pwd-box .change-pwd-button", "long-button change-pwd-button");
    if (!answer.IsNull() && answer.Status() == 200) {
      // A changed password ends the session: the view returns to the signed-out layout and the
      // network and online timers stop before the person signs in again.
      ShowSignedOutRoot();
      doc.SetStyle(".ngv-container", "background", "none");
      for (const char* selector : {".user-center-container", "#navMenu", ".logo-box",
                                   ".buy-member-guide", ".go-back-box"}) {
        doc.Hide(selector);
      }
      doc.Show(".go-back-box .current-title");
      ResetGoOnlinePanel(doc);
      window_.KillTimer(htmlayout::TIMER_ONLINE_PROBE);
      window_.KillTimer(htmlayout::TIMER_USER_ONLINE);
      window_.StartRequest(RequestKind::StopNetwork);
      ForgetOldPassword(doc);
      ShowLoginForm(doc);
      for (const char* field : {".old-pwd", ".new-pwd", ".enter-pwd"}) {
        doc.SetControlText(std::string(".change-pwd-box ") + field, "");
      }
      doc.Hide(".pwd-error-tips");
      ShowMessageDialog(doc, kPasswdChangedText);
      return;
    }
    // A failure keeps the user in the change box and shows the message under it.
    std::string message = answer.IsNull() ? std::string(kPasswdFailedText) : answer.Message();
    doc.SetText(".pwd-error-tips", message);
    doc.Show(".pwd-error-tips");
  }

 private:
  SealedBody Seal(const std::string& plain) {
    // An empty configured key falls back to the built-in default key.
    const std::string& configured = window_.config().public_key;
    SealedBody sealed = SealRequestBody(
        plain, configured.empty() ? kDefaultServicePublicKey : std::string_view(configured));
    // The window keeps only the latest request's key, while sign-in also queues its own copy in
    // login_keys_.
    window_.request_key = sealed.request_key;
    return sealed;
  }

  void Sign(std::int32_t uid, const std::string& sid, const std::string& secret) {
    // Every Sign, whether at login or at restore, gets a fresh nonce, so the token differs each
    // time.
    std::int64_t nonce = window_.NowSeconds() * 1000;
    window_.session.uid = uid;
    window_.session.sid = sid;
    window_.session.session_secret = secret;
    window_.session.nonce = nonce;
    window_.session.token = SignSession(uid, sid, secret, nonce);
    // The transport sends this token on later requests.
    window_.transport().SetAuthToken(window_.session.token);
  }

  // After a password change the old credentials are worth nothing: the stored session
  // goes as on sign-out (a restart would sign back in with it), and a remembered password
  // becomes the new one, also in the login form; with none remembered the form keeps none.
  void ForgetOldPassword(const DocumentAccess& doc) {
    SettingsFile settings(window_.ini_path);
    settings.Write(kKeySession, "");
    std::string phone = SettingsTextToUtf8(settings.Read(kKeyUsername));
    // RecallPassword decides whether a password was remembered for the stored phone; only then is
    // the new password saved in place of the old one.
    if (!RecallPassword(window_, phone)) {
      doc.SetControlText(".login-form .user-password", "");
    } else {
      SaveCredentials(window_, changing_to_, phone);
      doc.SetControlText(".login-form .user-password", changing_to_);
    }
    changing_to_.clear();
  }

  // The signed-out view opens on the login form whichever form was used last; what was
  // typed into the code and password fields of the other two is gone.
  static void ShowLoginForm(const DocumentAccess& doc) {
    doc.Show(".login-form");
    for (const FormSpec* form : {&kRegForm, &kFindForm}) {
      doc.Hide(form->form);
      doc.SetControlText(In(*form, ".verify-number"), "");
      doc.SetControlText(In(*form, ".user-password"), "");
    }
  }

  // The code button of a form that was sent a code: "验证码已发送", and the button counts
  // down the seconds, disabled, before it asks again.
  void StartCodeCountdown(const FormSpec& form) {
    DocumentAccess doc = window_.Doc();
    // Starting again resets this form's count to the full wait even if it is already counting.
    CountdownOf(form) = kCodeWaitSeconds;
    doc.Disable(In(form, ".verify-btn"));
    doc.SetText(In(form, ".verify-btn"), CodeWaitText(kCodeWaitSeconds));
    doc.SetText(In(form, ".verify-tips"), kCodeSentText);
    doc.Show(In(form, ".verify-tips"));
    // The shared timer may already be running for the other form; setting it again is skipped.
    if (!window_.IsTimerRunning(TIMER_CODE_COUNTDOWN)) {
      window_.SetTimer(TIMER_CODE_COUNTDOWN, kCountdownTickMs);
    }
  }

  int& CountdownOf(const FormSpec& form) {
    // Any code type other than 1 maps to the recovery countdown.
    return form.code_type == 1 ? reg_countdown_ : find_countdown_;
  }

  void LoginFailed(std::string_view message) {
    DocumentAccess doc = window_.Doc();
    doc.SetClass(".login-form .btn-login", "btn-login");
    // A failed sign-in leaves the button working, so a person can correct and press again
    // (not only the Enter key in the password field).
    doc.Enable(".login-form .long-button");
    doc.ShowErrorAlert(message);
  }

  void ShowSignedOutRoot() {
    ui::Element root = window_.root();
    // A null root is skipped; only the root class switches the layout.
    if (root) root.SetAttribute("class", "normal-container login");
  }

  void ShowSignedInView(bool with_border) {
    DocumentAccess doc = window_.Doc();
    ui::Element root = window_.root();
    // The "index" class selects the signed-in layout, as "login" selects the signed-out one.
    if (root) root.SetAttribute("class", "normal-container index");
    doc.Hide(".go-back-box");
    doc.Hide(".user-center-container");
    doc.Show("#bodyBox");
    doc.Show("#navMenu");
    doc.Show(".ngv-cover");
    // A sign-out or an expired session left "background: none" in the inline style; coming
    // after the colour it would win and wash the band out, so it goes first.
    doc.SetStyle(".ngv-container", "background", "");
    doc.SetStyle(".ngv-container", "background-color", "#0da3f4");
    doc.SetStyle(".ngv-container", "height", "92.5px");
    doc.Show(".buy-member-guide");
    doc.Show(".logo-box");
    if (with_border) doc.Show(".ngv-border");
    // Resets the sign-in button, which was disabled while the login request was in flight.
    doc.Enable(".login-form .long-button");
    // An error of an earlier attempt is over: the view opens as clean as a first sign-in.
    doc.SetClass(".error-alert-container", "error-alert-container");
  }

  CMainWindow& window_;
  PendingLoginKeys login_keys_;
  std::string changing_to_;  // the new password of the change in flight
  int reg_countdown_ = 0;    // seconds before each form's code button asks again
  int find_countdown_ = 0;
};

}  // namespace

void InstallAccount(CMainWindow& window) {
  // Shared so that every handler lambda below holds the same object and keeps it alive for as long
  // as any handler exists.
  auto flows = std::make_shared<AccountFlows>(window);
  // The restore callback runs RestoreSession with the session that the settings code read at
  // start-up.
  InstallSettings(window, sys::Roots::FromEnvironment(),
                  [flows](const StoredSession& stored) { flows->RestoreSession(stored); });

  window.OnPress(UiCheck::kSignIn, [flows](const ui::Element& target) {
    flows->ValidateLoginForm(target, /*from_press=*/true);
  });
  // Returns whether OnKey handled the event, so unhandled keys go on to other handlers.
  window.OnKeyEvent([flows](const ui::Element& target, ui::KeyEvent event, int code) {
    return flows->OnKey(target, event, code);
  });
  window.OnAnswer(RequestKind::UserLogin, [flows](const Answer& a) { flows->OnLoginAnswer(a); });
  window.OnPress(UiCheck::kLogout, [flows](const ui::Element&) { flows->SignOut(); });

  window.OnPress(UiCheck::kVerifyCode,
                 [flows](const ui::Element& target) { flows->RequestCode(target); });
  window.OnAnswer(RequestKind::ValidRegister,
                  [flows](const Answer& a) { flows->OnCodeAnswer(kRegForm, a); });
  window.OnAnswer(RequestKind::ValidFind,
                  [flows](const Answer& a) { flows->OnCodeAnswer(kFindForm, a); });
  // Each tick of the countdown timer runs one CountDown step.
  window.OnTimerFired(TIMER_CODE_COUNTDOWN, [flows] { flows->CountDown(); });
  window.OnPress(UiCheck::kRegister,
                 [flows](const ui::Element& target) { flows->Submit(kRegForm, target); });
  window.OnPress(UiCheck::kResetPassword,
                 [flows](const ui::Element& target) { flows->Submit(kFindForm, target); });
  window.OnAnswer(RequestKind::MobileSignup,
                  [flows](const Answer& a) { flows->OnSubmitAnswer(kRegForm, a); });
  window.OnAnswer(RequestKind::UserReset,
                  [flows](const Answer& a) { flows->OnSubmitAnswer(kFindForm, a); });

  // The reset's answer (kind 7) falls under the session-expiry rule: its button, disabled
  // while the request was in flight, must work again on the login view the rule shows.
  window.AddSessionExpiredStep([&window] {
    DocumentAccess doc = window.Doc();
    doc.SetClass(".find-form .long-button", "long-button");
    doc.Enable(".find-form .long-button");
  });
  window.OnPress(UiCheck::kChangePassword,
                 [flows](const ui::Element&) { flows->ChangePassword(); });
  window.OnAnswer(RequestKind::UserPasswd, [flows](const Answer& a) { flows->OnPasswdAnswer(a); });
}

}  // namespace tw::client
