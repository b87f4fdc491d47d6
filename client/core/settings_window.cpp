/*
 * Restores and saves the window's sign-in settings: the phone number, a remembered password, the
 * proxy node and the client id, then starts the repeating app-start report. A remembered password
 * goes to the platform keyring when one answers, and otherwise is stored encrypted in the settings
 * file at window.ini_path. Reading prefers the file, and a file value found at start is moved into
 * the keyring. InstallSettings registers RestoreSettings as a document init step, which sets
 * window.ini_path for every other function here to open. The keyring-unavailable notice is printed
 * at most once per window through keyring_fallback_said.
 */
#include "client/core/header_value.h"
#include "client/core/main_window.h"
#include "client/core/settings.h"

#include <iostream>

#include "platform/system/codepage.h"
#include "platform/system/debug.h"
#include "platform/system/roots.h"
#include "platform/system/secret_store.h"

namespace tw::client {

// ---- Window side
// ---------------------------------------------------------------------

std::string PasswordKeyText(const htmlayout::CMainWindow& window) {
  // An empty configured key falls back to kDefaultPasswordKeyText, so ProtectPassword in
  // SaveCredentials and RevealPassword in RecallPassword get the same key text.
  const std::string& configured = window.config().password_key;
  return configured.empty() ? std::string(kDefaultPasswordKeyText) : configured;
}

namespace {

// The keyring item of `phone` (UTF-8) at this service; an empty phone names all of ours.
sys::SecretKey KeyringKey(const htmlayout::CMainWindow& window, std::string_view phone) {
  // The item is keyed by phone and by the account host as KeyringHost writes it, so items of
  // different account servers stay apart.
  return {std::string(phone), KeyringHost(window.config().account)};
}

// Once a run: where no keyring answers, the password goes to the settings file.
void SayFileFallback(htmlayout::CMainWindow& window, const std::string& why) {
  // The flag lives on the window, so later failures of any keyring call here stay silent.
  if (window.keyring_fallback_said) return;
  window.keyring_fallback_said = true;
  std::cerr << "tavolowifi: no Secret Service (keyring) answers (" << sys::EscapeControls(why)
            << "); a remembered password is kept encrypted in " << window.ini_path << "\n";
}

// Moves a password found in the file into the keyring; the file keeps it when that fails.
void MigrateToKeyring(htmlayout::CMainWindow& window, const SettingsFile& settings,
                      const std::string& phone, const std::string& password) {
  sys::SecretStore* secrets = window.context().secrets;
  // Without a keyring or a phone there is no item to write, and the file value is left as it is.
  if (secrets == nullptr || phone.empty()) return;
  std::string error;
  if (secrets->Store(KeyringKey(window, phone), KeyringLabel(phone), password, &error) ==
      sys::SecretResult::kOk) {
    // The file copy is blanked only after a successful store, so a failed store never loses the
    // password.
    settings.Write(kKeyPassword, "");
  } else {
    SayFileFallback(window, error);
  }
}

}  // namespace

std::string KeyringHost(const tw::http::Endpoint& account) {
  // Port 80 is left out of the name: host h on port 8080 gives "h:8080", and on port 80 just "h".
  return account.port == 80 ? account.host : account.host + ":" + std::to_string(account.port);
}

std::string KeyringLabel(std::string_view phone) { return "塔沃WiFi " + std::string(phone); }

std::optional<std::string> RecallPassword(htmlayout::CMainWindow& window, std::string_view phone) {
  SettingsFile settings(window.ini_path);
  std::string stored = settings.Read(kKeyPassword);
  // A non-empty file value wins over the keyring; it is revealed with the window's key text and
  // then converted from the settings encoding to UTF-8.
  if (!stored.empty()) {
    return SettingsTextToUtf8(RevealPassword(stored, PasswordKeyText(window)));
  }
  sys::SecretStore* secrets = window.context().secrets;
  // Only the keyring path needs a phone; with no phone or no keyring the answer is no password.
  if (secrets == nullptr || phone.empty()) return std::nullopt;
  std::string password;
  std::string error;
  switch (secrets->Lookup(KeyringKey(window, phone), &password, &error)) {
    case sys::SecretResult::kOk:
      return password;
    case sys::SecretResult::kNotFound:
      return std::nullopt;
    // An unreachable keyring is reported once and treated like no password.
    case sys::SecretResult::kUnavailable:
      SayFileFallback(window, error);
      return std::nullopt;
  }
  // Reached only for a result outside the three listed values.
  return std::nullopt;
}

void ForgetRememberedPassword(htmlayout::CMainWindow& window) {
  // The file value is blanked first, so it is cleared even when no keyring exists.
  SettingsFile(window.ini_path).Write(kKeyPassword, "");
  sys::SecretStore* secrets = window.context().secrets;
  if (secrets == nullptr) return;
  std::string error;
  // Only kUnavailable is reported; any other failure of the clear passes silently.
  if (secrets->Clear(KeyringKey(window, ""), &error) == sys::SecretResult::kUnavailable) {
    SayFileFallback(window, error);
  }
}

void RestoreSettings(htmlayout::CMainWindow& window, const std::string& settings_folder,
                     const SessionRestoreHook& restore_session) {
  // Set before anything else, because every other function here opens window.ini_path.
  window.ini_path = IniPathIn(settings_folder);
  SettingsFile settings(window.ini_path);
  // Without the file (no setup, no sign-in yet) nothing is restored and no
  // report goes.
  if (!settings.Exists()) return;

  // A stored node that no header can carry is dropped: sent, it would fail every request.
  std::string proxy_node = settings.Read(kKeyProxyNode);
  if (IsSendableHeaderValue(proxy_node, kMaxProxyNodeLength)) {
    window.transport().SetProxyNode(proxy_node);
  } else if (!proxy_node.empty()) {
    sys::DebugOutput("stored proxy node unusable; not sent");
  }

  DocumentAccess doc = window.Doc();
  std::string username = settings.Read(kKeyUsername);
  if (!username.empty()) {
    // The file holds the number in the settings encoding (SaveCredentials writes it with
    // Utf8ToAnsi), while the controls get UTF-8.
    std::string phone = SettingsTextToUtf8(username);
    doc.SetControlText(".login-form .phone-number", phone);
    doc.SetText(".user-info-box .phone-number", phone);
  }

  // The remembered password: an old client's value in the file moves to the keyring.
  std::string phone = SettingsTextToUtf8(username);
  // Read before RecallPassword, which prefers the file: when this is true, the recalled password
  // came from the file and is migrated.
  bool in_file = !settings.Read(kKeyPassword).empty();
  if (std::optional<std::string> password = RecallPassword(window, phone)) {
    if (in_file) MigrateToKeyring(window, settings, phone, *password);
    doc.SetControlText(".login-form .user-password", *password);
    // The box is ticked only when a password was recalled, and a document without the box is
    // skipped.
    if (ui::Element box = doc.Find(".remember-pwd-box")) {
      box.SetState(ui::STATE_CHECKED, 0, true);
    }
  }

  StoredSession session = ReadStoredSession(settings);
  // The hook is optional; an empty one skips the restore even for a usable session.
  if (session.Usable() && restore_session) restore_session(session);

  ClientIdChoice client_id = ChooseClientId(
      window.context().exe_dir, settings, [&window] { return MakeClientId(window.NowSeconds()); });
  window.transport().SetClientId(client_id.id);
  if (client_id.generated) settings.Write(kKeyClientId, client_id.id);

  // One report goes at start, then the timer repeats it every kAppStartReportPeriodMs through the
  // handler InstallSettings registers.
  SendAppStartReport(window);
  window.SetTimer(htmlayout::TIMER_APPSTART_REPORT, htmlayout::kAppStartReportPeriodMs);
}

void SaveCredentials(htmlayout::CMainWindow& window, std::string_view password,
                     std::string_view phone) {
  SettingsFile settings(window.ini_path);
  // Read before the username is overwritten, so the old phone's keyring item can be removed below.
  std::string previous_phone = SettingsTextToUtf8(settings.Read(kKeyUsername));
  settings.Write(kKeyUsername, sys::Utf8ToAnsi(phone));
  // An empty password means nothing is remembered: the new username stays, but the file value and
  // the keyring items go.
  if (password.empty()) return ForgetRememberedPassword(window);
  if (sys::SecretStore* secrets = window.context().secrets) {
    std::string error;
    if (secrets->Store(KeyringKey(window, phone), KeyringLabel(phone), password, &error) ==
        sys::SecretResult::kOk) {
      // A file value from an earlier save is blanked, so the file and the keyring do not both hold
      // a password after this path.
      settings.Write(kKeyPassword, "");
      // One remembered password, as in the file: another phone's item goes.
      if (!previous_phone.empty() && previous_phone != phone) {
        secrets->Clear(KeyringKey(window, previous_phone), &error);
      }
      return;
    }
    // A failed store falls through to the file; with no keyring at all, the file is used without
    // the notice.
    SayFileFallback(window, error);
  }
  // The password is converted to the settings encoding before ProtectPassword, the reverse of
  // RecallPassword's RevealPassword followed by SettingsTextToUtf8.
  settings.Write(kKeyPassword, ProtectPassword(sys::Utf8ToAnsi(password), PasswordKeyText(window)));
}

void SendAppStartReport(htmlayout::CMainWindow& window) {
  // The first-run flag comes from the settings file and selects the report path; the report goes
  // to the analytics host.
  int is_first = TakeFirstRunFlag(SettingsFile(window.ini_path));
  window.StartRequestTo(RequestKind::Report, window.config().EndpointFor(ServiceHost::kAnalytics),
                        AppStartReportPath(is_first));
}

void InstallSettings(htmlayout::CMainWindow& window, const sys::Roots& roots,
                     SessionRestoreHook restore_session) {
  // roots is copied and the hook moved into the step because both must outlive this call; the
  // window is captured by reference.
  window.AddDocumentInitStep([&window, roots, hook = std::move(restore_session)] {
    RestoreSettings(window, SettingsFolder(roots), hook);
  });
  // Each firing of the timer started in RestoreSettings sends another report.
  window.OnTimerFired(htmlayout::TIMER_APPSTART_REPORT, [&window] { SendAppStartReport(window); });
}

}  // namespace tw::client
