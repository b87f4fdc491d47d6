/*
 * Drives the go-online flow between the main window's request machinery and the panel in the
 * document. InstallNetwork creates one shared NetworkController and registers its handlers for
 * answers, button presses, timers and the window's first request step, so each callback keeps the
 * controller alive. Requests go out through seams_.send, either to the configured host for a kind
 * via Send or to an endpoint taken from an answer (node server, gateway login and logout). The
 * matching On* handler later reads the answer and either sends the next request or updates the
 * panel. The panel's state lives in the document's classes and texts; the controller keeps only
 * the portal address, the watch handle and whether a drop was announced.
 */
#include "client/network/network.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "client/core/dialogs.h"
#include "client/core/go_online_panel.h"
#include "client/core/header_value.h"
#include "client/core/list_limits.h"
#include "client/core/settings.h"
#include "client/network/probe.h"
#include "platform/system/codepage.h"
#include "platform/system/connectivity.h"
#include "platform/system/debug.h"
#include "platform/system/network_watch.h"
#include "platform/system/process.h"

namespace tw::client {

using htmlayout::Answer;

namespace {

// A token from an answer goes into a request line: bytes that cannot stand there (white
// space, controls, non-ASCII, '#') are percent-encoded (RFC 3986, section 2.1); every
// other byte is kept as the service sent it.
std::string EscapeForPath(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // Example: a space (0x20) becomes "%20" from high nibble 2 and low nibble 0, and byte 0xC3
    // becomes "%C3"; '%', '?' and '&' already in the token pass unchanged.
    if (c <= 0x20 || c >= 0x7F || c == '#') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

void DebugAddressRejected(const char* what, SplitUrlOutcome outcome) {
  // Only writes to the debug output; what the user sees is left to the caller.
  sys::DebugOutput(std::string(what) + " rejected: " + ToString(outcome));
}

}  // namespace

void ShowAttemptRunning(const DocumentAccess& doc) {
  // The "loading" suffix set next is what LookAgain reads to tell that an attempt is running.
  doc.Disable(".btn-shangwang");
  doc.SetClass(".btn-shangwang", "btn-shangwang loading");
  doc.SetText(".shangwang-text", kGoingOnlineText);
}

NetworkController::NetworkController(htmlayout::CMainWindow& window, NetworkSeams seams)
    : window_(window), seams_(std::move(seams)) {
  // Each unset seam gets its system default, so a test can replace any one seam and keep the
  // others real.
  if (!seams_.connected) seams_.connected = sys::InternetGetConnectedState;
  if (!seams_.open_page) seams_.open_page = [](const std::string& url) { sys::ShellOpen(url); };
  if (!seams_.watch) {
    seams_.watch = [](std::function<void(const std::string&)> changed) -> std::shared_ptr<void> {
      auto watch = std::make_shared<sys::NetworkWatch>(std::move(changed));
      // A watch that failed to start is dropped; returning null tells StartWatching that no watch
      // runs.
      if (!watch->watching()) return nullptr;
      return watch;
    };
  }
  if (!seams_.send) {
    seams_.send = [this](RequestKind kind, const tw::http::Endpoint& endpoint, std::string path,
                         std::optional<std::string> body) {
      window_.StartRequestTo(kind, endpoint, std::move(path), std::move(body));
    };
  }
}

void NetworkController::Send(RequestKind kind, std::optional<std::string> body,
                             std::optional<std::string> path) {
  // The endpoint comes from the kind's host in the window's configuration; an explicit path
  // replaces the kind's configured one, as for the apply-style start and the online report.
  seams_.send(kind, window_.config().EndpointFor(RequestHost(kind)),
              path ? std::move(*path) : window_.config().PathFor(kind), std::move(body));
}

// ---- Configuration chain ------------------------------------------------------------

void NetworkController::SendGetCfgServer() { Send(RequestKind::GetCfgServer); }

void NetworkController::OnGetCfgServer(const Answer& answer) {
  // Reads only server_ips[0] and sends GetNodeCfg straight to that host and port rather than a
  // configured endpoint. An empty host or a port outside 0..65535 ends the chain with a debug
  // line, and the proxy node restored from settings stays in use.
  if (answer.IsNull()) return;
  tw::ui::Value servers = answer.Json()["server_ips"];
  if (!servers.IsArray()) return;
  // Only the first server is asked; there is no retry.
  tw::ui::Value first = servers.Nth(0);
  std::string host = first["server_ip"].Text();
  std::int64_t port = first["server_port"].Int();
  if (host.empty() || port < 0 || port > 65535) {
    sys::DebugOutput("node server unusable: \"" + host + "\" port " + std::to_string(port));
    return;
  }
  // The check above keeps port within 0..65535, so the cast keeps its value; port 0 connects to
  // 80.
  tw::http::Endpoint node{host, ConnectPort(static_cast<std::uint16_t>(port))};
  seams_.send(RequestKind::GetNodeCfg, node, std::string(RequestPath(RequestKind::GetNodeCfg)),
              std::nullopt);
}

void NetworkController::OnGetNodeCfg(const Answer& answer) {
  if (answer.IsNull()) return;
  std::string node = answer.Json()["proxy_node"].Text();
  // An empty value keeps the one restored from the settings file.
  if (node.empty()) return;
  // Sent on every later request: one that a header cannot carry is refused, not stored.
  if (!IsSendableHeaderValue(node, kMaxProxyNodeLength)) {
    sys::DebugOutput("proxy node unusable (" + std::to_string(node.size()) + " bytes); kept " +
                     "the one in use");
    return;
  }
  // The node is written to the settings file, in the ANSI code page, only when the window has a
  // settings path. It goes to the transport in either case, so later requests carry it at once.
  if (!window_.ini_path.empty()) {
    SettingsFile(window_.ini_path).Write(kKeyProxyNode, sys::Utf8ToAnsi(node));
  }
  window_.transport().SetProxyNode(node);
}

// ---- The go-online chain ------------------------------------------------------------

void NetworkController::PressGoOnline() {
  ShowAttemptRunning(window_.Doc());
  Send(RequestKind::NetworkStatus);
}

void NetworkController::OnNetworkStatus(const Answer& answer) {
  if (answer.IsNull()) return ShowGoOnlineFailure(kGoOnlineFailedText);
  if (answer.Status() != 200) return ShowGoOnlineFailure(answer.Message());
  tw::ui::Value data = answer.Data();
  std::int64_t limit = data["maxdevicecount"].Int();
  tw::ui::Value devices = data["onlinedevices"];
  std::int64_t count = devices.IsArray() ? static_cast<std::int64_t>(devices.Count()) : 0;
  // A limit of 0 or less means no limit. Example: maxdevicecount 3 with two online devices probes
  // on; with three it opens the device dialog. A missing or non-array list counts as zero devices.
  if (limit <= 0 || count < limit) {
    SendProbeGoOnline();
  } else {
    ShowDeviceLimit(devices);
  }
}

void NetworkController::SendProbeGoOnline() { Send(RequestKind::ProbeGoOnline); }

void NetworkController::OnProbeGoOnline(const Answer& answer) {
  const std::string* text = answer.Text();
  // A null text means the probe itself failed. A gateway redirect sends the query, plus any chosen
  // sign-off device, as the start body. An apply redirect sends the query to the apply path. An
  // open-network answer needs no start.
  if (text == nullptr) return ShowGoOnlineFailure(kGoOnlineFailedText);
  ProbeClassification probe = ClassifyProbe(*text);
  switch (probe.result) {
    case ProbeResult::kGatewayRedirect: {
      // The chosen device rides on this one start request only.
      std::string body =
          BuildStartNetworkBody(probe.query, sys::Utf8ToAnsi(window_.device_to_sign_off));
      // Cleared before sending, so a later attempt cannot sign the same device off again, whatever
      // this one's outcome.
      window_.device_to_sign_off.clear();
      Send(RequestKind::StartNetwork, std::move(body));
      return;
    }
    case ProbeResult::kApplyRedirect:
      Send(RequestKind::StartNetwork, probe.query, std::string(kPathWxClientApply));
      return;
    case ProbeResult::kOnline:
      ShowOnlineSuccess();
      return;
    case ProbeResult::kOtherPortal:
      ShowOtherPortal(*text);
      return;
  }
}

void NetworkController::OnStartNetwork(const Answer& answer) {
  if (answer.IsNull()) return ShowGoOnlineFailure(kGoOnlineFailedText);
  if (answer.Status() != 200) return ShowGoOnlineFailure(answer.Message());
  tw::ui::Value data = answer.Data();
  tw::ui::Value url = data["url"];
  // Two answer shapes are read. data.url is a complete gateway login address under the short path
  // limit. data.wifiLoginUrl plus data.netToken gets the escaped token appended as "?token=" under
  // kMaxLoginPath. url wins when both are present, and neither gives the generic failure.
  if (!url.IsUndefined()) {
    HttpUrlParts parts = SplitHttpUrl(url.Text(), kMaxUrlPath);
    if (!parts.ok()) {
      DebugAddressRejected("gateway login address", parts.outcome);
      return ShowGoOnlineFailure(kGoOnlineFailedText);
    }
    return StartLogin(parts.host, parts.port, parts.path);
  }
  tw::ui::Value login = data["wifiLoginUrl"];
  if (!login.IsUndefined()) {
    HttpUrlParts parts = SplitHttpUrl(login.Text(), kMaxLoginPath);
    // Built before the ok check; for a rejected address the result is discarded. Example: path
    // "/login" with token "a b" gives "/login?token=a%20b".
    std::string path = parts.path + "?token=" + EscapeForPath(data["netToken"].Text());
    if (!parts.ok() || path.size() > kMaxLoginPath) {
      DebugAddressRejected("hotspot login address",
                           parts.ok() ? SplitUrlOutcome::kPathTooLong : parts.outcome);
      return ShowGoOnlineFailure(kGoOnlineFailedText);
    }
    return StartLogin(parts.host, parts.port, std::move(path));
  }
  ShowGoOnlineFailure(kGoOnlineFailedText);
}

void NetworkController::StartLogin(const std::string& host, std::uint16_t port, std::string path) {
  // Goes to the host and port named in the answer, not to a configured endpoint.
  seams_.send(RequestKind::NetworkLoginUrl, tw::http::Endpoint{host, ConnectPort(port)},
              std::move(path), std::nullopt);
}

void NetworkController::OnNetworkLoginUrl(const Answer& answer) {
  if (answer.IsNull()) return ShowGoOnlineFailure(kGoOnlineFailedText);
  if (answer.Status() != 200) return ShowGoOnlineFailure(answer.Message());
  // Any 200 answer counts as online; its body is not read.
  ShowOnlineSuccess();
}

// ---- Keep-alive ---------------------------------------------------------------------

void NetworkController::SendProbePeriodic() { Send(RequestKind::ProbePeriodic); }

void NetworkController::OnProbePeriodic(const Answer& answer) {
  const std::string* text = answer.Text();
  // Only the open-network answer counts as still online; a portal of any kind or a failed probe is
  // treated as a drop.
  if (text != nullptr && ClassifyProbe(*text).result == ProbeResult::kOnline) {
    sys::DebugOutput(*text);
    return;
  }
  // Offline again (the gateway dropped us, or the probe failed): the user goes online
  // again with the button; no dialog.
  sys::DebugOutput("自动判断为上网失败");
  ResetGoOnlinePanel(window_.Doc());
  // Stopping the periodic timer and resetting the panel leaves the next attempt to the button.
  // announced_drop_ lets OnProbeAfterLogin announce the return.
  window_.KillTimer(htmlayout::TIMER_ONLINE_PROBE);
  window_.AnnounceWhileHidden("塔沃WiFi 网络已断开", "上网连接已断开，请打开塔沃WiFi重新上网。");
  announced_drop_ = true;
}

void NetworkController::OnProbeAfterLogin(const Answer& answer) {
  const std::string* text = answer.Text();
  // Success goes through ShowOnlineSuccess, which starts the periodic timer. A failure here only
  // resets the panel: no timer is stopped and nothing is announced.
  if (text != nullptr && ClassifyProbe(*text).result == ProbeResult::kOnline) {
    sys::DebugOutput(*text);
    sys::DebugOutput("自动判断为上网成功");
    ShowOnlineSuccess();
    if (announced_drop_) {
      announced_drop_ = false;
      window_.AnnounceWhileHidden("塔沃WiFi 已重新上网", "网络已恢复，塔沃WiFi 已重新连接。");
    }
    return;
  }
  sys::DebugOutput("自动判断为上网失败");
  ResetGoOnlinePanel(window_.Doc());
}

void NetworkController::SendOnlineReport() {
  Send(RequestKind::Report, std::nullopt, std::string(kPathUserOnline));
}

// ---- Network changes ----------------------------------------------------------------

void NetworkController::StartWatching() {
  // Skipped when a watch already runs, when no watch seam exists, or when the window has no handle
  // yet, since the settle timer needs one.
  if (watch_ || !seams_.watch || window_.hwnd() == 0) return;
  // Desktop pointer and handle are copied out because the callback runs on the watch's thread and
  // must not reach window_.
  tw::desktop::Desktop* desktop = &window_.desktop();
  const tw::desktop::Hwnd hwnd = window_.hwnd();
  // Runs on the watch's thread: only the desktop's thread-safe calls.
  watch_ = seams_.watch([desktop, hwnd](const std::string& what) {
    sys::DebugOutput("network changed: " + what);
    // Setting the timer again restarts it: a burst of news gives one look.
    desktop->SetTimer(hwnd, htmlayout::TIMER_NETWORK_CHANGED, htmlayout::kNetworkChangeSettleMs);
  });
}

void NetworkController::LookAgain() {
  // Killing the settle timer makes it fire once per burst. A root class containing "index" marks
  // the signed-in view.
  window_.KillTimer(htmlayout::TIMER_NETWORK_CHANGED);
  const std::string view = window_.root().GetAttribute("class").value_or("");
  if (view.find("index") == std::string::npos) return;  // not signed in
  if (window_.IsTimerRunning(htmlayout::TIMER_ONLINE_PROBE)) {
    // A running periodic timer means the session is believed online, so a periodic probe confirms
    // it. Otherwise, unless an attempt is in progress, the after-login probe checks whether the
    // new network already lets traffic through.
    SendProbePeriodic();
  } else if (!window_.Doc().Find(".btn-shangwang").GetAttribute("class").value_or("").ends_with(
                 "loading")) {
    Send(RequestKind::ProbeAfterLogin);
  }
}

// ---- Stop ---------------------------------------------------------------------------

void NetworkController::OnStopNetwork(const Answer& answer) {
  // A failed stop, or one without a logout address, ends quietly. Only an address that splits
  // cleanly, with an explicit port, is called.
  if (answer.IsNull() || answer.Status() != 200) return;
  std::string url = answer.Data()["url"].Text();
  if (url.empty()) return;
  HttpUrlParts parts = SplitHttpUrl(url, kMaxUrlPath);
  if (!parts.ok()) return DebugAddressRejected("gateway logout address", parts.outcome);
  seams_.send(RequestKind::StopNetworkUrl, tw::http::Endpoint{parts.host, ConnectPort(parts.port)},
              parts.path, std::nullopt);
}

// ---- Presentations ------------------------------------------------------------------

void NetworkController::ShowOnlineSuccess() {
  DocumentAccess doc = window_.Doc();
  doc.SetClass(".btn-shangwang", "btn-shangwang success");
  doc.Disable(".btn-shangwang");
  doc.SetText(".shangwang-text", kOnlineText);
  // Setting TIMER_ONLINE_PROBE here is what starts the keep-alive. Every success also sends the
  // app-start report.
  window_.SetTimer(htmlayout::TIMER_ONLINE_PROBE, htmlayout::kOnlineProbePeriodMs);
  SendAppStartReport(window_);
}

void NetworkController::ShowGoOnlineFailure(std::string_view text) {
  std::string shown(text);
  // Without any network the service's words would mislead: point at the cable or Wi-Fi.
  if (!seams_.connected()) shown = kNoConnectionText;
  DocumentAccess doc = window_.Doc();
  doc.SetText(".shangwang-text", kWelcomeText);
  // The button returns to its plain class and is enabled, so the user can try again before reading
  // the dialog.
  doc.SetClass(".btn-shangwang", "btn-shangwang");
  doc.Enable(".btn-shangwang");
  ShowMessageDialog(doc, shown);
}

void NetworkController::ShowOtherPortal(std::string url) {
  sys::DebugOutput("probe: another network's portal stands in the way");
  // Kept for the portal dialog's button, which calls OpenPortalPage.
  portal_url_ = std::move(url);
  DocumentAccess doc = window_.Doc();
  doc.SetText(".shangwang-text", kWelcomeText);
  doc.SetClass(".btn-shangwang", "btn-shangwang");
  doc.Enable(".btn-shangwang");
  OpenDialog(doc, ".portal-modal");
}

void NetworkController::OpenPortalPage() {
  // Only a web address goes to the browser: a portal names where its page is, and a
  // redirect to another scheme (file:, a program's handler) is nothing to open for it.
  const std::string_view url = portal_url_;
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    sys::DebugOutput("portal page not opened: not an http(s) address");
    return;
  }
  if (seams_.open_page) seams_.open_page(portal_url_);
}

// ---- Online devices -----------------------------------------------------------------

std::string DeviceLimitTitle(std::size_t count) {
  // Example: a count of 3 puts "3" between the fixed texts.
  return "您有" + std::to_string(count) + "个设备同时在线";
}

std::string BuildDeviceItem(std::string_view method, std::string_view begin_time,
                            std::string_view client_id) {
  const std::string indent = std::string(10, '\t') + "  ";
  std::string item = "<div class=\"device-info-item\">";
  item +=
      indent + "<span>" + EscapeHtml(method) + "，上线时间: " + EscapeHtml(begin_time) + "</span>";
  // client_id is escaped because it lands in an attribute value that SignOffDevice reads back.
  item += indent + "<div class=\"remove-device-btn\" clientid=\"" + EscapeHtml(client_id) +
          "\">踢它下线</div>";
  item += indent + "</div>";
  return item;
}

void NetworkController::ShowDeviceLimit(const tw::ui::Value& devices) {
  DocumentAccess doc = window_.Doc();
  std::size_t count = devices.IsArray() ? devices.Count() : 0;
  doc.SetText(".modal-title-box h2", DeviceLimitTitle(count));
  std::string list;
  // The title tells how many are online; the list shows the first ones only.
  for (std::size_t i = 0; i < std::min(count, kMaxListItems); ++i) {
    tw::ui::Value device = devices.Nth(i);
    list += BuildDeviceItem(device["method"].Text(), device["beginTime"].Text(),
                            device["clientId"].Text());
  }
  doc.SetHtml(".device-modal-box", list);
  OpenDialog(doc, ".message-alert-modal");
  doc.Show(".device-modal-box");
  // The panel is reset behind the dialog, so the button is usable again if the user closes it
  // without choosing.
  ResetGoOnlinePanel(doc);
}

void NetworkController::SignOffDevice(const tw::ui::Element& button) {
  // Kept on the window for OnProbeGoOnline. Only its gateway branch sends and clears it.
  window_.device_to_sign_off = button.GetAttribute("clientid").value_or("");
  DocumentAccess doc = window_.Doc();
  doc.Hide(".body-cover");
  doc.Hide(".message-alert-modal");
  doc.Hide(".device-modal-box");
  tw::ui::Element root = doc.Root();
  // Restores the signed-in root class, which LookAgain also reads, after the dialog is hidden.
  root.SetAttribute("class", "normal-container index");
  ShowAttemptRunning(doc);
  // The limit is not asked again: the service signs the chosen device off at the start.
  SendProbeGoOnline();
}

// ---- Wiring -------------------------------------------------------------------------

std::shared_ptr<NetworkController> InstallNetwork(htmlayout::CMainWindow& window,
                                                  NetworkSeams seams) {
  auto controller = std::make_shared<NetworkController>(window, std::move(seams));
  // `on` binds a member handler to an answer kind. Each registered lambda holds its own shared_ptr
  // copy, so the controller lives as long as any registration does.
  auto on = [&window, controller](RequestKind kind,
                                  void (NetworkController::*handler)(const Answer&)) {
    window.OnAnswer(
        kind, [controller, handler](const Answer& answer) { ((*controller).*handler)(answer); });
  };
  on(RequestKind::GetCfgServer, &NetworkController::OnGetCfgServer);
  on(RequestKind::GetNodeCfg, &NetworkController::OnGetNodeCfg);
  on(RequestKind::ProbeGoOnline, &NetworkController::OnProbeGoOnline);
  on(RequestKind::NetworkStatus, &NetworkController::OnNetworkStatus);
  on(RequestKind::StartNetwork, &NetworkController::OnStartNetwork);
  on(RequestKind::NetworkLoginUrl, &NetworkController::OnNetworkLoginUrl);
  on(RequestKind::ProbePeriodic, &NetworkController::OnProbePeriodic);
  on(RequestKind::StopNetwork, &NetworkController::OnStopNetwork);
  on(RequestKind::ProbeAfterLogin, &NetworkController::OnProbeAfterLogin);

  window.OnPress(UiCheck::kGoOnline,
                 [controller](const tw::ui::Element&) { controller->PressGoOnline(); });
  window.OnPress(UiCheck::kOpenPortal,
                 [controller](const tw::ui::Element&) { controller->OpenPortalPage(); });
  window.OnPress(UiCheck::kRemoveDevice, [controller](const tw::ui::Element& target) {
    controller->SignOffDevice(target);
  });
  window.OnTimerFired(htmlayout::TIMER_ONLINE_PROBE,
                      [controller] { controller->SendProbePeriodic(); });
  window.OnTimerFired(htmlayout::TIMER_USER_ONLINE,
                      [controller] { controller->SendOnlineReport(); });
  // The configuration request and the network watch start together in the window's first request
  // step.
  window.AddFirstRequestStep([controller] {
    controller->SendGetCfgServer();
    controller->StartWatching();
  });
  window.OnTimerFired(htmlayout::TIMER_NETWORK_CHANGED, [controller] { controller->LookAgain(); });
  return controller;
}

}  // namespace tw::client
