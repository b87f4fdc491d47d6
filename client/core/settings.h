// Local settings and client identity: the per-user file "tavolowifi.ini" (section
// "tavolowifi") in the settings folder, the optional "config.ini" beside the executable
// that imposes the client identifier, the remembered password, the stored session, and
// the start report that depends on the first-run flag.
//
// The per-user file holds the session secret and the remembered password, so it is
// always written private: mode 0600 in a folder of mode 0700. Values are kept in the
// active code page; texts for the document are converted to and from UTF-8 here.
// Values are read whole, whatever their length.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace htmlayout {
class CMainWindow;
}

namespace tw::sys {
struct Roots;
}
namespace tw::http {
struct Endpoint;
}

namespace tw::client {

inline constexpr std::string_view kSettingsSection = "tavolowifi";
inline constexpr std::string_view kSettingsFileName = "tavolowifi.ini";
inline constexpr std::string_view kIdentifierFileName = "config.ini";

// Keys of section "tavolowifi".
inline constexpr std::string_view kKeyUsername = "username";
inline constexpr std::string_view kKeyPassword = "password";
inline constexpr std::string_view kKeyProxyNode = "proxynode";
inline constexpr std::string_view kKeySid = "sid";
inline constexpr std::string_view kKeyUid = "uid";
inline constexpr std::string_view kKeySession = "session";
inline constexpr std::string_view kKeyClientId = "clientid";
inline constexpr std::string_view kKeyFirstRun = "firstrun";
// 0: no desktop notifications while the window is hidden in the tray (default 1).
inline constexpr std::string_view kKeyNotify = "notify";
// 1 once the user was told that closing the window keeps the client in the tray.
inline constexpr std::string_view kKeyTrayNoticeShown = "traynotice";

// The built-in key of the remembered password (AES-128, Base64). Only the default of the
// `password_key` deployment setting.
inline constexpr std::string_view kDefaultPasswordKeyText = "Xr4TbqW8nLs2Vd9PfGh3Kw==";

// One profile file, section "tavolowifi". Writes are private (0600, folder 0700).
class SettingsFile {
 public:
  explicit SettingsFile(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  bool Exists() const;
  // The whole value in the file's code page; "" when the file or key is missing.
  std::string Read(std::string_view key) const;
  int ReadInt(std::string_view key, int fallback) const;
  // False when the value cannot be stored (a line break in it, an unwritable folder).
  bool Write(std::string_view key, std::string_view value) const;

 private:
  std::string path_;
};

// The settings folder (the "LocalLow\tavolowifi" of other systems):
// $XDG_CONFIG_HOME/tavolowifi, created with mode 0700 when missing.
std::string SettingsFolder(const sys::Roots& roots);
// `IniPath`: the per-user file inside `folder`.
std::string IniPathIn(const std::string& folder);

// The client identifier: decimal milliseconds, '-', the GUID's 32 upper-case hex digits
// (first 32-bit field, the two 16-bit fields, the eight final bytes, in that order).
std::string FormatClientId(std::int64_t milliseconds, const std::array<std::uint8_t, 16>& guid);
// A new identifier from the clock (seconds, times 1000) and a fresh random (version 4)
// GUID. Empty when the random generator fails.
std::string MakeClientId(std::int64_t now_seconds);

// Which identifier a start uses. `config.ini` beside the executable, when it exists, is
// the only source (even an empty "clientid" there is used as it is); otherwise the one in
// the per-user file; otherwise a new one, which the caller stores.
struct ClientIdChoice {
  std::string id;
  bool generated = false;  // store it in the per-user file
};
ClientIdChoice ChooseClientId(const std::string& exe_dir, const SettingsFile& settings,
                              const std::function<std::string()>& make_new);

// The remembered password as stored: Base64(AES-ECB(password, key)); "" for "".
// `password` is in the active code page.
std::string ProtectPassword(std::string_view password, std::string_view key_text);
// Back again, as the text the decryption gives (code page bytes, up to a zero byte).
std::string RevealPassword(std::string_view stored, std::string_view key_text);

// The session a previous run stored.
struct StoredSession {
  std::int32_t uid = 0;
  std::string sid;             // UTF-8
  std::string session_secret;  // raw bytes as stored
  // A session is restored only with a uid and both texts.
  bool Usable() const { return uid != 0 && !sid.empty() && !session_secret.empty(); }
};
StoredSession ReadStoredSession(const SettingsFile& settings);

// Reads "firstrun" (default 1); when it was above 0, stores "0". Returns the isFirst
// value of the start report: 1 for the first report, 0 afterwards.
int TakeFirstRunFlag(const SettingsFile& settings);
// "/report/appstart?isFirst=N".
std::string AppStartReportPath(int is_first);

// Text from the settings file for the document: code page to UTF-8, with anything that
// is still not UTF-8 replaced, so a damaged value never reaches the document as bytes.
std::string SettingsTextToUtf8(std::string_view text);

// ---- The window-side routines ------------------------------------------------------

// Hands a stored session to the account code (which signs it and shows the signed-in
// view). Called only for a usable session.
using SessionRestoreHook = std::function<void(const StoredSession&)>;

// The key the remembered password is protected with: `password_key` of the deployment
// configuration, else the built-in one.
std::string PasswordKeyText(const htmlayout::CMainWindow& window);

// The start-up routine, run once after the document is loaded: sets `IniPath`; when the
// file exists, restores the proxy node, the login form and user box, the session (through
// `restore_session`), the client identifier, sends the start report and starts
// TIMER_APPSTART_REPORT.
void RestoreSettings(htmlayout::CMainWindow& window, const std::string& settings_folder,
                     const SessionRestoreHook& restore_session);

// The remembered password lives in the desktop's keyring (the context's SecretStore) as
// an item with the phone number and KeyringHost; the file's "password" then stays empty,
// which older clients read as "none remembered". Where no keyring answers, the file keeps
// it protected as before, and the client says so once a run on stderr. A value found in
// the file while a keyring answers is moved into the keyring at start-up.
std::string KeyringHost(const tw::http::Endpoint& account);
std::string KeyringLabel(std::string_view phone);
// The remembered password of `phone` (UTF-8): the file's value, else the keyring's.
std::optional<std::string> RecallPassword(htmlayout::CMainWindow& window, std::string_view phone);
// No password remembered any more: the file's value emptied, our keyring items removed.
void ForgetRememberedPassword(htmlayout::CMainWindow& window);

// Stores the phone number and the password (in the keyring, else protected in the file);
// an empty password means none is remembered. Texts are UTF-8.
void SaveCredentials(htmlayout::CMainWindow& window, std::string_view password,
                     std::string_view phone);

// The start report to the analytics host (kind 20, GET, answer ignored).
void SendAppStartReport(htmlayout::CMainWindow& window);

// Wires RestoreSettings (with the settings folder under `roots`) as a document
// initialisation step and the report timer (TIMER_APPSTART_REPORT) into the window.
void InstallSettings(htmlayout::CMainWindow& window, const sys::Roots& roots,
                     SessionRestoreHook restore_session);

}  // namespace tw::client
