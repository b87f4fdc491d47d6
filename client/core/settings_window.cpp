#include "client/core/header_value.h"
#include "client/core/main_window.h"
#include "client/core/settings.h"
#include "platform/system/codepage.h"
#include "platform/system/debug.h"
#include "platform/system/roots.h"

namespace tw::client {

// ---- Window side
// ---------------------------------------------------------------------

std::string PasswordKeyText(const htmlayout::CMainWindow& window) {
  const std::string& configured = window.config().password_key;
  return configured.empty() ? std::string(kDefaultPasswordKeyText) : configured;
}

void RestoreSettings(htmlayout::CMainWindow& window, const std::string& settings_folder,
                     const SessionRestoreHook& restore_session) {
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
    std::string phone = SettingsTextToUtf8(username);
    doc.SetControlText(".login-form .phone-number", phone);
    doc.SetText(".user-info-box .phone-number", phone);
  }

  std::string stored_password = settings.Read(kKeyPassword);
  if (!stored_password.empty()) {
    std::string password =
        SettingsTextToUtf8(RevealPassword(stored_password, PasswordKeyText(window)));
    doc.SetControlText(".login-form .user-password", password);
    if (ui::Element box = doc.Find(".remember-pwd-box")) {
      box.SetState(ui::STATE_CHECKED, 0, true);
    }
  }

  StoredSession session = ReadStoredSession(settings);
  if (session.Usable() && restore_session) restore_session(session);

  ClientIdChoice client_id = ChooseClientId(
      window.context().exe_dir, settings, [&window] { return MakeClientId(window.NowSeconds()); });
  window.transport().SetClientId(client_id.id);
  if (client_id.generated) settings.Write(kKeyClientId, client_id.id);

  SendAppStartReport(window);
  window.SetTimer(htmlayout::TIMER_APPSTART_REPORT, htmlayout::kAppStartReportPeriodMs);
}

void SaveCredentials(htmlayout::CMainWindow& window, std::string_view password,
                     std::string_view phone) {
  SettingsFile settings(window.ini_path);
  settings.Write(kKeyUsername, sys::Utf8ToAnsi(phone));
  settings.Write(kKeyPassword, ProtectPassword(sys::Utf8ToAnsi(password), PasswordKeyText(window)));
}

void SendAppStartReport(htmlayout::CMainWindow& window) {
  int is_first = TakeFirstRunFlag(SettingsFile(window.ini_path));
  window.StartRequestTo(RequestKind::Report, window.config().EndpointFor(ServiceHost::kAnalytics),
                        AppStartReportPath(is_first));
}

void InstallSettings(htmlayout::CMainWindow& window, const sys::Roots& roots,
                     SessionRestoreHook restore_session) {
  window.AddDocumentInitStep([&window, roots, hook = std::move(restore_session)] {
    RestoreSettings(window, SettingsFolder(roots), hook);
  });
  window.OnTimerFired(htmlayout::TIMER_APPSTART_REPORT, [&window] { SendAppStartReport(window); });
}

}  // namespace tw::client
