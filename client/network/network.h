// The go-online controller and the online-devices dialog: the configuration chain that
// learns the proxy node, the chain behind ".btn-shangwang" (network status with the
// device limit, connectivity probe, start of the network session, gateway login), the
// periodic probe and the probe after sign-in, the hourly online report and the stop of
// the network session with its gateway logout.
//
// Every handler runs on the user-interface thread, one answer at a time; the panel's
// state lives only in the document.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/core/main_window.h"

namespace tw::client {

// Panel texts.
inline constexpr const char* kGoingOnlineText = "上网中......";
inline constexpr const char* kOnlineText = "上网成功!塔沃带你畅游网络世界";
inline constexpr const char* kGoOnlineFailedText = "上网失败,请重试";
inline constexpr const char* kNoConnectionText = "连接失败，请检查WiFi或者网线是否连接正常";

// Is the machine connected to any network at all (sys::InternetGetConnectedState).
using ConnectedStateQuery = std::function<bool()>;

// What the controller is handed from outside. Unset members take the real thing.
struct NetworkSeams {
  ConnectedStateQuery connected;  // default: sys::InternetGetConnectedState
  // Opens a portal's login page for the user (default: sys::ShellOpen, the desktop's
  // browser).
  std::function<void(const std::string& url)> open_page;
  // Starts hearing of the machine's network changes, `changed` called from any thread
  // (default: a sys::NetworkWatch on the system bus). Null (or returning null): none.
  std::function<std::shared_ptr<void>(std::function<void(const std::string&)> changed)> watch;
  // Starts a request to an endpoint (default: CMainWindow::StartRequestTo).
  std::function<void(RequestKind kind, const tw::http::Endpoint& endpoint, std::string path,
                     std::optional<std::string> body)>
      send;
};

// ".btn-shangwang" disabled with class "btn-shangwang loading", ".shangwang-text" "上网中......".
void ShowAttemptRunning(const DocumentAccess& doc);

class NetworkController {
 public:
  NetworkController(htmlayout::CMainWindow& window, NetworkSeams seams = {});

  // Configuration chain: kind 0 at window creation, then kind 1 to the node server.
  void SendGetCfgServer();
  void OnGetCfgServer(const htmlayout::Answer& answer);
  void OnGetNodeCfg(const htmlayout::Answer& answer);

  // The go-online chain.
  void PressGoOnline();
  void OnNetworkStatus(const htmlayout::Answer& answer);
  void SendProbeGoOnline();
  void OnProbeGoOnline(const htmlayout::Answer& answer);
  void OnStartNetwork(const htmlayout::Answer& answer);
  void OnNetworkLoginUrl(const htmlayout::Answer& answer);

  // Keep-alive: TIMER_ONLINE_PROBE sends kind 19; kind 23 comes from sign-in.
  void SendProbePeriodic();
  void OnProbePeriodic(const htmlayout::Answer& answer);
  void OnProbeAfterLogin(const htmlayout::Answer& answer);
  // TIMER_USER_ONLINE: the online report (kind 20 on the account host).
  void SendOnlineReport();

  // Answer of kind 21: the gateway logout address, when there is one.
  void OnStopNetwork(const htmlayout::Answer& answer);

  // Hears of the machine's network changes from now on (once the window exists); each
  // sets TIMER_NETWORK_CHANGED again, so a burst gives one look.
  void StartWatching();
  // The news settled: the periodic probe when online, else the probe that notices a
  // network that lets us through by now; nothing before sign-in.
  void LookAgain();

  // The presentations of the panel.
  void ShowOnlineSuccess();
  void ShowGoOnlineFailure(std::string_view text);
  // Another network's portal answered the probe: say so, and offer its login page.
  void ShowOtherPortal(std::string url);
  void OpenPortalPage();

  // The online-devices dialog (the account's device limit is reached) and the choice of
  // a device to sign off, which restarts the chain at the probe.
  void ShowDeviceLimit(const tw::ui::Value& devices);
  void SignOffDevice(const tw::ui::Element& button);

 private:
  void StartLogin(const std::string& host, std::uint16_t port, std::string path);
  // A request of the catalogue on its own host, with `path` (default: the catalogue's).
  void Send(RequestKind kind, std::optional<std::string> body = std::nullopt,
            std::optional<std::string> path = std::nullopt);

  htmlayout::CMainWindow& window_;
  NetworkSeams seams_;
  std::string portal_url_;  // the login page of the portal last met
  std::shared_ptr<void> watch_;
  bool announced_drop_ = false;  // a drop was told while hidden: its return is told too
};

// One item of the device list: method and begin time as the line, the client id in the
// sign-off button's "clientid" attribute. Service texts are escaped (attribute included).
std::string BuildDeviceItem(std::string_view method, std::string_view begin_time,
                            std::string_view client_id);
// "您有%d个设备同时在线".
std::string DeviceLimitTitle(std::size_t count);

// Registers the controller's answers (kinds 0, 1, 5, 8, 10, 11, 19, 21, 23), presses
// (go-online button, device sign-off), timers (TIMER_ONLINE_PROBE, TIMER_USER_ONLINE) and
// the configuration request as the window's first request. Tests hand in their seams.
std::shared_ptr<NetworkController> InstallNetwork(htmlayout::CMainWindow& window,
                                                  NetworkSeams seams = {});

}  // namespace tw::client
