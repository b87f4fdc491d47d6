#include "client/core/main_window.h"

#include <chrono>

#include "client/core/go_online_panel.h"
#include "platform/system/debug.h"
#include "platform/system/process.h"

namespace htmlayout {

using tw::client::RequestKind;
using tw::client::UiCheck;

Answer Answer::FromMessage(RequestKind kind, LParam lparam) {
  if (lparam == 0) return Answer();
  if (tw::client::IsProbeKind(kind)) return OfText(reinterpret_cast<const std::string*>(lparam));
  return OfJson(reinterpret_cast<const tw::ui::Value*>(lparam));
}

const tw::ui::Value& Answer::Json() const {
  static const tw::ui::Value kUndefined;
  return json_ ? *json_ : kUndefined;
}

CMainWindow::CMainWindow(ClientContext& context, tw::client::ResourceSource& pack)
    : context_(context),
      pack_(pack),
      document_(std::make_unique<tw::ui::Document>()),
      clipboard_(context.desktop) {
  document_->SetClipboard(&clipboard_);
}

CMainWindow::~CMainWindow() {
  root_ = tw::ui::Element();
  if (window_ != 0 && context_.desktop->IsWindow(window_)) {
    context_.desktop->DestroyWindow(window_);
  }
}

void CMainWindow::OnAnswer(RequestKind kind, AnswerHandler handler) {
  answer_handlers_[static_cast<int>(kind)] = std::move(handler);
}

void CMainWindow::OnPress(UiCheck check, PressHandler handler) {
  press_handlers_[static_cast<int>(check) - 1] = std::move(handler);
}

void CMainWindow::OnTimerFired(std::uintptr_t id, TimerHandler handler) {
  timer_handlers_[id] = std::move(handler);
}

void CMainWindow::OnKeyEvent(KeyHandler handler) { key_handler_ = std::move(handler); }

Hwnd CMainWindow::Create() {
  tw::desktop::WindowSpec spec;
  spec.class_name = "QDWiFi";
  spec.title = "塔沃WiFi";
  spec.rect = {0, 0, kMainWidth, kMainHeight};
  return context_.desktop->CreateWindow(spec, this);
}

LResult CMainWindow::HandleMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam,
                                   bool& handled) {
  LResult result = Dispatch(hwnd, msg, wparam, lparam, handled);
  if (window_ != 0 && msg != tw::desktop::WM_DESTROY) {
    // Typing and clicking show the caret for a whole phase, as entries do.
    const bool input = msg == tw::desktop::WM_KEYDOWN || msg == tw::desktop::WM_CHAR ||
                       msg == tw::desktop::WM_LBUTTONDOWN || msg == tw::desktop::WM_LBUTTONDBLCLK ||
                       msg == tw::desktop::WM_MBUTTONDOWN || msg == tw::desktop::WM_IME_COMPOSITION;
    KeepCaretBlinking(input);
  }
  // Whatever the message changed in the document is drawn once, on the next paint.
  if (msg == tw::desktop::WM_PAINT) {
    paint_pending_ = false;
  } else if (!paint_pending_ && window_ != 0 && document_->IsLoaded() && document_->NeedsPaint()) {
    paint_pending_ = true;
    context_.desktop->Invalidate(window_);
  }
  return result;
}

LResult CMainWindow::Dispatch(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam, bool& handled) {
  using tw::desktop::PointX;
  using tw::desktop::PointY;
  handled = true;
  switch (msg) {
    case tw::desktop::WM_SIZE: {
      const int width = static_cast<int>(lparam & 0xFFFF);
      const int height = static_cast<int>((lparam >> 16) & 0xFFFF);
      if (width > 0 && height > 0) document_->SetViewport(width, height);
      return 0;
    }
    case tw::desktop::WM_PAINT:
      // lParam: the cairo context of a real window; 0 where nothing is drawn (headless).
      if (lparam != 0 && document_->IsLoaded()) {
        document_->Paint(reinterpret_cast<void*>(lparam));
        if (const auto caret = document_->CaretBox()) {
          context_.desktop->SetImeCursor(
              hwnd, {caret->x, caret->y, caret->x + caret->width, caret->y + caret->height});
        }
        // The start-up benchmark times the way to this line (one main window a process).
        static bool first_frame_painted = false;
        if (!first_frame_painted) tw::sys::DebugOutput("first frame painted");
        first_frame_painted = true;
      }
      return 0;
    case tw::desktop::WM_NCHITTEST: {
      // The document's title bar: the band along the top, short of its buttons.
      const int x = PointX(lparam), y = PointY(lparam);
      const int width = context_.desktop->GetWindowRect(hwnd).Width();
      return x >= 0 && x < width - kCaptionButtonsWidth && y >= 0 && y < kCaptionHeight
                 ? tw::desktop::HTCAPTION
                 : tw::desktop::HTCLIENT;
    }
    case tw::desktop::WM_MOUSEMOVE:
      document_->MouseMove(PointX(lparam), PointY(lparam));
      return 0;
    case tw::desktop::WM_LBUTTONDOWN:
    case tw::desktop::WM_LBUTTONDBLCLK: {
      // In a text field a press places the caret (a second selects a word, a third all).
      const int clicks = msg == tw::desktop::WM_LBUTTONDOWN       ? 1
                         : (wparam & tw::desktop::MK_TRIPLE) != 0 ? 3
                                                                  : 2;
      unsigned modifiers = 0;
      if (wparam & tw::desktop::MK_SHIFT) modifiers |= tw::ui::MOD_SHIFT;
      if (wparam & tw::desktop::MK_CONTROL) modifiers |= tw::ui::MOD_CONTROL;
      document_->PointerDown(PointX(lparam), PointY(lparam), clicks, modifiers);
      button_down_ = true;
      return 0;
    }
    case tw::desktop::WM_LBUTTONUP:
      // A press is complete on release, as with buttons everywhere.
      if (button_down_) {
        button_down_ = false;
        document_->PointerUp(PointX(lparam), PointY(lparam));
      }
      return 0;
    case tw::desktop::WM_MBUTTONDOWN:
      document_->MiddleClick(PointX(lparam), PointY(lparam));
      return 0;
    case tw::desktop::WM_KEYDOWN:
    case tw::desktop::WM_KEYUP:
    case tw::desktop::WM_CHAR: {
      const tw::ui::KeyEvent event = msg == tw::desktop::WM_KEYDOWN ? tw::ui::KeyEvent::kDown
                                     : msg == tw::desktop::WM_KEYUP ? tw::ui::KeyEvent::kUp
                                                                    : tw::ui::KeyEvent::kChar;
      unsigned modifiers = 0;
      if (lparam & tw::desktop::KF_SHIFT) modifiers |= tw::ui::MOD_SHIFT;
      if (lparam & tw::desktop::KF_CONTROL) modifiers |= tw::ui::MOD_CONTROL;
      tw::ui::Element target = document_->Focus();
      document_->Key(target ? target : root_, event, static_cast<int>(wparam), modifiers);
      return 0;
    }
    case tw::desktop::WM_IME_COMPOSITION:
      if (lparam != 0) {
        const auto* composition = reinterpret_cast<const tw::desktop::ImeComposition*>(lparam);
        document_->SetPreedit(composition->text, composition->cursor);
      }
      return 0;
    case tw::desktop::WM_CREATE:
      window_ = hwnd;
      RunCreationSequence();
      return 0;
    case tw::desktop::WM_DESTROY:
      context_.desktop->PostQuitMessage(0);
      return 0;
    case tw::desktop::WM_TIMER: {
      if (wparam == TIMER_CARET_BLINK) {
        document_->BlinkCaret();
        return 0;
      }
      auto it = timer_handlers_.find(wparam);
      if (it != timer_handlers_.end() && it->second) it->second();
      return 0;  // any other id is swallowed
    }
    case WM_REQUEST_DONE: {
      auto kind = static_cast<RequestKind>(wparam);
      OnResponse(kind, Answer::FromMessage(kind, lparam));
      return 0;
    }
    case WM_TRAY_NOTIFY:
      if (lparam == tw::desktop::WM_LBUTTONDBLCLK) {
        context_.desktop->ShowWindow(window_, true);
      }
      return 1;
    case WM_SHOW_CONTACT:
    case WM_SHOW_ABOUT:
      // The popup windows are not part of this client yet; the message is taken.
      return 1;
    case tw::desktop::WM_CLOSE:
      // Closing only hides: the user quits from the tray.
      context_.desktop->ShowWindow(window_, false);
      return 0;
    default:
      handled = false;
      return 0;
  }
}

void CMainWindow::KeepCaretBlinking(bool restart) {
  const bool field = document_->TextFieldFocused();
  if (field == caret_blinking_ && !(field && restart)) return;
  caret_blinking_ = field;
  if (field) {
    context_.desktop->SetTimer(window_, TIMER_CARET_BLINK, kCaretBlinkHalfPeriodMs);
  } else {
    context_.desktop->KillTimer(window_, TIMER_CARET_BLINK);
  }
}

void CMainWindow::RunCreationSequence() {
  SetTimer(TIMER_WIFI_LIST, kWifiListPeriodMs);

  document_->SetViewport(kMainWidth, kMainHeight);
  std::string_view html;
  if (pack_.LookupFile("index.html", &html)) {
    document_->LoadHtml(html, this);
  } else {
    tw::sys::DebugOutput("index.html is missing from the resource pack; the window stays blank");
  }
  document_->AttachEventHandler(this);
  root_ = document_->Root();

  for (const Step& step : document_init_) step();
  for (const Step& step : first_request_) step();
  for (const Step& step : after_create_) step();
}

std::optional<std::string> CMainWindow::OnLoadData(const std::string& url) {
  std::string_view bytes;
  if (pack_.LookupFile(url, &bytes)) return std::string(bytes);
  return std::nullopt;
}

void CMainWindow::OnResponse(RequestKind kind, const Answer& answer) {
  if (tw::client::ChecksSessionStatus(kind) && !answer.IsNull()) {
    const tw::ui::Value& status = answer.Json()["status"];
    if (status.IsInt() && status.Int() == 401) {
      ApplySessionExpiry();
      return;
    }
  }
  if (kind == RequestKind::Report || kind == RequestKind::StopNetworkUrl ||
      kind == RequestKind::ProxyNodeInfo) {
    return;
  }
  auto it = answer_handlers_.find(static_cast<int>(kind));
  if (it != answer_handlers_.end() && it->second) it->second(answer);
}

void CMainWindow::ApplySessionExpiry() {
  tw::client::DocumentAccess doc = Doc();
  if (root_) root_.SetAttribute("class", "normal-container login");
  doc.SetStyle(".ngv-container", "background", "none");
  for (const char* selector :
       {".user-center-container", "#navMenu", ".logo-box", ".buy-member-guide", ".go-back-box"}) {
    doc.Hide(selector);
  }
  doc.Show(".go-back-box .current-title");
  doc.SetText(".cancel-auto-modal span", "登录信息已过期，请重新登录");
  doc.Show(".cancel-auto-modal");
  doc.Show(".body-cover");
  tw::client::ResetGoOnlinePanel(doc);
  KillTimer(TIMER_ONLINE_PROBE);
  KillTimer(TIMER_USER_ONLINE);
}

bool CMainWindow::OnBehaviorEvent(const tw::ui::Element& target, std::uint32_t type) {
  if (type != tw::ui::BUTTON_PRESS) return false;
  // A press that reached a check is handled: it must not bubble on to a parent that
  // matches another check. Other presses stay with the engine's own behaviours.
  return OnUiEvent(target).has_value();
}

std::optional<UiCheck> CMainWindow::OnUiEvent(const tw::ui::Element& target) {
  std::optional<UiCheck> check = tw::client::RouteButtonPress(root_, target);
  if (!check) return check;
  switch (*check) {
    case UiCheck::kMinimize:
      context_.desktop->ShowWindow(window_, false);
      return check;
    case UiCheck::kMaximize: {
      tw::ui::Element button = target;
      button.SetAttribute("class", "system-btn-bg system-btn-maximize system-btn-reduction");
      button.SetAttribute("title", "还原");
      context_.desktop->MoveWindow(window_, context_.desktop->WorkArea());
      return check;
    }
    case UiCheck::kRestore: {
      tw::ui::Element button = target;
      button.SetAttribute("class", "system-btn-bg system-btn-maximize");
      button.SetAttribute("title", "最大化");
      tw::desktop::Rect area = context_.desktop->WorkArea();
      int left = area.left + (area.Width() - kMainWidth) / 2;
      int top = area.top + (area.Height() - kMainHeight) / 2;
      context_.desktop->MoveWindow(window_, {left, top, left + kMainWidth, top + kMainHeight});
      return check;
    }
    case UiCheck::kClose:
      context_.desktop->ShowWindow(window_, false);
      return check;
    case UiCheck::kToolItem:
      if (!context_.config.app_page.empty()) tw::sys::ShellOpen(context_.config.app_page);
      return check;
    case UiCheck::kNavNav:
    case UiCheck::kNavVideo:
      // No embedded browser element on this platform: nothing to navigate.
      return check;
    case UiCheck::kAutoStartBox:
      return check;  // its toggle lives in the title-bar menu
    default:
      break;
  }
  const PressHandler& handler = press_handlers_[static_cast<int>(*check) - 1];
  if (handler) {
    handler(target);
  } else {
    tw::sys::DebugOutput(std::string("no handler wired for ") + tw::client::ToString(*check));
  }
  return check;
}

bool CMainWindow::OnKey(const tw::ui::Element& target, tw::ui::KeyEvent event, int key_code) {
  return key_handler_ ? key_handler_(target, event, key_code) : false;
}

void CMainWindow::StartRequest(RequestKind kind, std::optional<std::string> body) {
  StartRequestPath(kind, std::string(tw::client::RequestPath(kind)), std::move(body));
}

void CMainWindow::StartRequestPath(RequestKind kind, std::string path,
                                   std::optional<std::string> body) {
  StartRequestTo(kind, context_.config.EndpointFor(tw::client::RequestHost(kind)), std::move(path),
                 std::move(body));
}

void CMainWindow::StartRequestTo(RequestKind kind, const tw::http::Endpoint& endpoint,
                                 std::string path, std::optional<std::string> body) {
  context_.transport->Send(kind, window_, endpoint, std::move(path), std::move(body));
}

void CMainWindow::SetTimer(std::uintptr_t id, std::uint32_t period_ms) {
  if (window_ != 0) context_.desktop->SetTimer(window_, id, period_ms);
}

void CMainWindow::KillTimer(std::uintptr_t id) {
  if (window_ != 0) context_.desktop->KillTimer(window_, id);
}

bool CMainWindow::IsTimerRunning(std::uintptr_t id) const {
  return window_ != 0 && context_.desktop->IsTimerRunning(window_, id);
}

std::int64_t CMainWindow::NowSeconds() const {
  if (context_.now_seconds) return context_.now_seconds();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace htmlayout
