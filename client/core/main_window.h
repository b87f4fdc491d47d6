// The main window: hub of the client. It renders the main document, receives every
// server answer (WM_REQUEST_DONE) and every element event, owns the four periodic timers
// and holds the working fields of the features.
//
// The features do not live here: the shell wires their handlers in (answers by request
// kind, presses by routing check, timers by id, start-up steps) before the window is
// created, so this library depends on none of them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/document_access.h"
#include "client/core/document_accessible.h"
#include "client/core/request_catalogue.h"
#include "client/core/resource_source.h"
#include "client/core/service_config.h"
#include "client/core/session_state.h"
#include "client/core/transport.h"
#include "client/core/ui_routing.h"
#include "platform/desktop/desktop.h"
#include "platform/uiengine/document.h"
#include "platform/uiengine/keyboard.h"

namespace tw::wlan {
class WlanLibrary;
}
namespace tw::sys {
class SecretStore;
}

namespace htmlayout {

class CPopupWindow;

using tw::desktop::Hwnd;
using tw::desktop::LParam;
using tw::desktop::LResult;
using tw::desktop::Msg;
using tw::desktop::WParam;

inline constexpr Msg WM_REQUEST_DONE = tw::desktop::WM_USER + 1;
inline constexpr Msg WM_TRAY_NOTIFY = tw::desktop::WM_USER + 2;
inline constexpr Msg WM_SHOW_CONTACT = tw::desktop::WM_USER + 3;
inline constexpr Msg WM_SHOW_ABOUT = tw::desktop::WM_USER + 4;

// The tray icon's own menu (for panels that show it themselves).
inline constexpr int kTrayItemShow = 1;
inline constexpr int kTrayItemQuit = 2;

inline constexpr std::uintptr_t TIMER_WIFI_LIST = 0;
inline constexpr std::uintptr_t TIMER_ONLINE_PROBE = 1;
inline constexpr std::uintptr_t TIMER_USER_ONLINE = 2;
inline constexpr std::uintptr_t TIMER_APPSTART_REPORT = 3;
// Set (and set again) when the machine's network changed; expires once the burst of news
// settled, and the client looks again.
inline constexpr std::uintptr_t TIMER_NETWORK_CHANGED = 4;
inline constexpr std::uint32_t kNetworkChangeSettleMs = 1000;
// The text caret's blink, running while a field of the document has the keyboard focus.
inline constexpr std::uintptr_t TIMER_CARET_BLINK = 0x7C01;
inline constexpr std::uint32_t kCaretBlinkHalfPeriodMs = 600;
// As GTK's entries (gtk-cursor-blink-timeout): after this long without input the caret
// stays shown and its timer stops, so an idle window does not wake twice a second.
inline constexpr std::uint32_t kCaretBlinkTimeoutMs = 10000;

inline constexpr std::uint32_t kWifiListPeriodMs = 2000;
inline constexpr std::uint32_t kOnlineProbePeriodMs = 120000;
inline constexpr std::uint32_t kUserOnlinePeriodMs = 3600000;
inline constexpr std::uint32_t kAppStartReportPeriodMs = 14400000;

inline constexpr int kMainWidth = 1024;
inline constexpr int kMainHeight = 700;
// The document's title bar: a press in the top band moves the window, except over the
// buttons at its right end.
inline constexpr int kCaptionHeight = 30;
inline constexpr int kCaptionButtonsWidth = 180;

// One server answer as a handler sees it: JSON for most kinds, text for the probes,
// or null when the request failed. Valid only during the handler: copy what you keep.
class Answer {
 public:
  Answer() = default;
  static Answer FromMessage(tw::client::RequestKind kind, LParam lparam);
  static Answer OfJson(const tw::ui::Value* value) {
    Answer a;
    a.json_ = value;
    return a;
  }
  static Answer OfText(const std::string* text) {
    Answer a;
    a.text_ = text;
    return a;
  }

  bool IsNull() const { return json_ == nullptr && text_ == nullptr; }
  // The parsed answer; an undefined value when null or text.
  const tw::ui::Value& Json() const;
  // The probe text; nullptr when null or JSON.
  const std::string* Text() const { return text_; }
  // "status", "message" and "data" of the service's wrapping.
  std::int64_t Status() const { return Json()["status"].Int(); }
  std::string Message() const { return Json()["message"].Text(); }
  tw::ui::Value Data() const { return Json()["data"]; }

 private:
  const tw::ui::Value* json_ = nullptr;
  const std::string* text_ = nullptr;
};

// The seams the client runs on, handed in by the entry point (or a test).
struct ClientContext {
  tw::desktop::Desktop* desktop = nullptr;
  tw::client::Transport* transport = nullptr;
  tw::wlan::WlanLibrary* wlan = nullptr;  // may be null: no wireless library
  // The desktop's keyring for the remembered password; null: the settings file only.
  tw::sys::SecretStore* secrets = nullptr;
  tw::client::ServiceConfig config;
  std::string exe_dir;  // folder of the client executable ("config.ini", "QDLupd.exe")
  // Wall clock in seconds since 1970 (nonces, due times); tests fix it.
  std::function<std::int64_t()> now_seconds;
  // The product version text of the executable ("2.3.1.0"; the about window).
  std::string product_version;
  // The current user's autostart folder (the title-bar menu's switch).
  std::string autostart_dir;
  // Starts the updater (the title-bar menu's update item); may be empty.
  std::function<void()> launch_updater;
  // The tray's quit item: ends the process at once with this exit code (std::_Exit when
  // empty; tests record it instead).
  std::function<void(int)> terminate;
  // The tray icon's image (PNG bytes; empty: the theme's network icon).
  std::string tray_icon_png;
  // Called with each popup once its window and document exist, before its modal loop
  // runs (headless automation looks at it there). May be empty.
  std::function<void(CPopupWindow&)> popup_created;
  // Shows a desktop notification (default: the desktop's Notify); tests record them.
  std::function<void(const std::string& title, const std::string& body)> notify;
};

class CMainWindow : public tw::desktop::MessageHandler,
                    public tw::ui::EventHandler,
                    public tw::ui::NotificationHandler {
 public:
  using AnswerHandler = std::function<void(const Answer&)>;
  using PressHandler = std::function<void(const tw::ui::Element& target)>;
  using TimerHandler = std::function<void()>;
  using KeyHandler = std::function<bool(const tw::ui::Element& target, tw::ui::KeyEvent, int)>;
  using Step = std::function<void()>;

  CMainWindow(ClientContext& context, tw::client::ResourceSource& pack);
  ~CMainWindow() override;
  CMainWindow(const CMainWindow&) = delete;
  CMainWindow& operator=(const CMainWindow&) = delete;

  // Wiring, before Create().
  void OnAnswer(tw::client::RequestKind kind, AnswerHandler handler);
  void OnPress(tw::client::UiCheck check, PressHandler handler);
  void OnTimerFired(std::uintptr_t id, TimerHandler handler);
  void OnKeyEvent(KeyHandler handler);
  // Steps of the creation sequence, each in the order added:
  //  document_init — after the document is loaded (settings, session restore, client id);
  //  first_request — the first request (the configuration chain);
  //  after_create  — the tray icon and the like.
  void AddDocumentInitStep(Step step) { document_init_.push_back(std::move(step)); }
  void AddFirstRequestStep(Step step) { first_request_.push_back(std::move(step)); }
  void AddAfterCreateStep(Step step) { after_create_.push_back(std::move(step)); }
  // Runs after the session-expiry rule took an answer away from its feature (the feature
  // releases what the request held, such as a button disabled while it was in flight).
  void AddSessionExpiredStep(Step step) { session_expired_.push_back(std::move(step)); }

  // Creates the window (class "QDWiFi", title "塔沃WiFi", 1024 x 700); runs WM_CREATE.
  Hwnd Create();
  Hwnd hwnd() const { return window_; }
  // Says something to a user whose window is hidden in the tray (a notification taking the
  // place of the last one), unless the settings switch it off; nothing while it is shown.
  void AnnounceWhileHidden(const std::string& title, const std::string& body);
  // The tray icon's tool tip follows the going-online state the window shows.
  void ShowOnlineStateInTray();


  // Message map and engine callbacks. Pointer and key messages drive the document (press
  // on release, keys to its focused field); any change is painted once, on the next
  // WM_PAINT.
  LResult HandleMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam, bool& handled) override;
  bool OnBehaviorEvent(const tw::ui::Element& target, std::uint32_t type) override;
  bool OnKey(const tw::ui::Element& target, tw::ui::KeyEvent event, int key_code) override;
  std::optional<std::string> OnLoadData(const std::string& url) override;
  // The document's browser element (type "webview"): an embedded web view over its box.
  bool OnCreateControl(const tw::ui::Element& element) override;

  // The handler of WM_REQUEST_DONE: session-expiry rule, then dispatch by kind.
  void OnResponse(tw::client::RequestKind kind, const Answer& answer);
  // The handler of a button press: the routing checks in order. Returns the check that
  // ran, if any.
  std::optional<tw::client::UiCheck> OnUiEvent(const tw::ui::Element& target);
  // The session-expiry rule (an answer with "status" 401 on kinds 7 to 18).
  void ApplySessionExpiry();

  // Starting a request. The answer comes back through OnResponse.
  //  - the catalogue's host and path for the kind;
  void StartRequest(tw::client::RequestKind kind, std::optional<std::string> body = std::nullopt);
  //  - the catalogue's host with another path (kind 10's "auth=" path, kind 20's two paths);
  void StartRequestPath(tw::client::RequestKind kind, std::string path,
                        std::optional<std::string> body = std::nullopt);
  //  - a host taken from an answer (node server, gateway login and logout addresses).
  void StartRequestTo(tw::client::RequestKind kind, const tw::http::Endpoint& endpoint,
                      std::string path, std::optional<std::string> body = std::nullopt);

  // The tray's quit item: the process ends now, with no shutdown steps.
  void Terminate(int exit_code);

  void SetTimer(std::uintptr_t id, std::uint32_t period_ms);
  void KillTimer(std::uintptr_t id);
  bool IsTimerRunning(std::uintptr_t id) const;

  // The main document.
  tw::ui::Document& document() { return *document_; }
  const tw::ui::Element& root() const { return root_; }
  tw::client::DocumentAccess Doc() const { return tw::client::DocumentAccess(root_); }

  ClientContext& context() { return context_; }
  tw::desktop::Desktop& desktop() { return *context_.desktop; }
  tw::client::Transport& transport() { return *context_.transport; }
  const tw::client::ServiceConfig& config() const { return context_.config; }
  tw::client::ResourceSource& pack() { return pack_; }
  std::int64_t NowSeconds() const;

  // Working fields of the features.
  std::string ini_path;              // IniPath: the per-user settings file
  bool keyring_fallback_said = false;  // the file fallback of the password was announced
  std::string request_key;           // RequestKey of the latest credential envelope
  std::string device_to_sign_off;    // client id chosen in the device dialog
  std::string pending_purchase;      // prepared payment of an ordered product
  std::int32_t reset_uid = 0;        // ResetUid of the recovery code request
  tw::client::SessionState session;  // uid, sid, secret, nonce, token

 private:
  // The document's clipboards are the desktop's.
  class DesktopClipboard : public tw::ui::Clipboard {
   public:
    explicit DesktopClipboard(tw::desktop::Desktop* desktop) : desktop_(desktop) {}
    void SetText(Kind kind, const std::string& utf8) override {
      if (desktop_ != nullptr) desktop_->SetClipboardText(kind == Kind::kPrimary, utf8);
    }
    std::optional<std::string> GetText(Kind kind) override {
      if (desktop_ == nullptr) return std::nullopt;
      return desktop_->GetClipboardText(kind == Kind::kPrimary);
    }

   private:
    tw::desktop::Desktop* desktop_;
  };

  void RunCreationSequence();
  void LoadDocument();  // index.html from the pack, at the window's size
  void MakeWebView();   // the browser for web_element_, in window_
  // Blinks the caret while a field has the focus; stops when none has, and after
  // kCaretBlinkTimeoutMs without input (the caret then stays shown). `restart` begins a
  // new visible phase (after input or a move of the focus).
  void KeepCaretBlinking(bool restart);
  // Frame: maximise to the work area and back, minimise, close to the tray.
  void Maximize();
  // The tray menu document's items, as the tray icon's own menu.
  std::vector<tw::desktop::TrayMenuItem> TrayMenuItems();
  void Restore();
  void CloseToTray();
  void OpenTrayMenu(int x, int y);
  void OpenTitleMenu();
  // Lays the web view over its element's box, or hides it while the element is not
  // displayed; called after every paint, so it follows every relayout.
  void PlaceWebView();
  void NavigateWebView(const std::string& url);
  LResult Dispatch(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam, bool& handled);

  ClientContext& context_;
  tw::client::ResourceSource& pack_;
  Hwnd window_ = 0;
  std::unique_ptr<tw::ui::Document> document_;
  tw::ui::Element root_;
  tw::ui::KeyboardNavigator keyboard_;
  DocumentAccessible accessible_;
  // Where the focus ring was and is since the last damage query: the engine does not
  // count a focus move as a change of look, the ring does.
  std::optional<tw::ui::Box> focus_damage_;

  std::map<int, AnswerHandler> answer_handlers_;
  std::array<PressHandler, tw::client::kUiCheckCount> press_handlers_;
  std::map<std::uintptr_t, TimerHandler> timer_handlers_;
  KeyHandler key_handler_;
  std::vector<Step> document_init_, first_request_, after_create_, session_expired_;
  bool button_down_ = false;                       // a left press in the window awaits its release
  std::optional<tw::desktop::Rect> restore_rect_;  // where a maximised window goes back to
  bool told_no_tray_ = false;
  bool tray_says_online_ = false;  // the tray icon's tool tip says the user is online
  bool paint_pending_ = false;   // invalidated, no WM_PAINT since
  bool painted_once_ = false;    // the document has been drawn on a real window
  tw::ui::Element web_element_;  // the browser element, once announced
  bool web_view_ = false;        // a web view lies over it
  std::optional<tw::ui::Box> web_box_;
  bool web_placed_ = false;  // web_box_ is what the view was last given
  bool caret_blinking_ = false;
  std::uint32_t caret_blinks_ = 0;  // blinks since the last input
  DesktopClipboard clipboard_;
};

}  // namespace htmlayout
