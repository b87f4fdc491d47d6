/*
 * Hosts the main document in a desktop window. Window messages become document calls: pointer,
 * keys, IME, paint and damage. Button presses go through RouteButtonPress to built-in window
 * actions or to registered press handlers. Request answers arrive as WM_REQUEST_DONE and reach the
 * answer handlers after a session-expiry check. Handlers and step lists are registered before the
 * window exists. At WM_CREATE, RunCreationSequence runs the step lists in a fixed order.
 * HandleMessage wraps Dispatch with after-effects for every message: keyboard settling, focus-ring
 * damage, the tray tooltip, accessibility notices, caret blinking and paint scheduling.
 */
#include "client/core/main_window.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "client/core/dialogs.h"
#include "client/core/go_online_panel.h"
#include "client/core/keyboard_roles.h"
#include "client/core/popups.h"
#include "client/core/settings.h"
#include "platform/system/debug.h"
#include "platform/system/process.h"

namespace htmlayout {

using tw::client::RequestKind;
using tw::client::UiCheck;

namespace {
// Posted to itself by a press on the title-bar menu button.
constexpr Msg kOpenTitleMenu = tw::desktop::WM_USER + 0x20;
}  // namespace

// lParam 0 gives a null answer. For probe kinds it is read as a std::string pointer, and for every
// other kind as a tw::ui::Value pointer.
Answer Answer::FromMessage(RequestKind kind, LParam lparam) {
  if (lparam == 0) return Answer();
  if (tw::client::IsProbeKind(kind)) return OfText(reinterpret_cast<const std::string*>(lparam));
  return OfJson(reinterpret_cast<const tw::ui::Value*>(lparam));
}

// With no JSON it returns a shared undefined value, so callers can index it, as in ["status"],
// without a null check first.
const tw::ui::Value& Answer::Json() const {
  static const tw::ui::Value kUndefined;
  return json_ ? *json_ : kUndefined;
}

CMainWindow::CMainWindow(ClientContext& context, tw::client::ResourceSource& pack)
    : context_(context),
      pack_(pack),
      document_(std::make_unique<tw::ui::Document>()),
      keyboard_(tw::client::MainKeyboardRoles()),
      accessible_(*document_, keyboard_.roles()),
      clipboard_(context.desktop) {
  // Copy and paste in the document's text fields go through the desktop's clipboard.
  document_->SetClipboard(&clipboard_);
}

// The root element handle is dropped first, and the window is destroyed only if it still exists.
CMainWindow::~CMainWindow() {
  root_ = tw::ui::Element();
  if (window_ != 0 && context_.desktop->IsWindow(window_)) {
    context_.desktop->DestroyWindow(window_);
  }
}

void CMainWindow::OnAnswer(RequestKind kind, AnswerHandler handler) {
  // Handlers are keyed by request kind, and a second registration for the same kind replaces the
  // first.
  answer_handlers_[static_cast<int>(kind)] = std::move(handler);
}

void CMainWindow::OnPress(UiCheck check, PressHandler handler) {
  // Slot 0 holds the check whose value is 1; OnUiEvent indexes the same way.
  press_handlers_[static_cast<int>(check) - 1] = std::move(handler);
}

void CMainWindow::OnTimerFired(std::uintptr_t id, TimerHandler handler) {
  // The caret-blink id never reaches this map: Dispatch handles TIMER_CARET_BLINK before looking
  // up handlers.
  timer_handlers_[id] = std::move(handler);
}

void CMainWindow::OnKeyEvent(KeyHandler handler) { key_handler_ = std::move(handler); }

Hwnd CMainWindow::Create() {
  // The document is read and laid out while the window and its theme are set up; both
  // take about as long, and on two cores the first frame comes sooner.
  LoadDocument();
  document_->BuildInBackground();
  tw::desktop::WindowSpec spec;
  spec.class_name = "QDWiFi";
  spec.title = "塔沃WiFi";
  spec.rect = {0, 0, kMainWidth, kMainHeight};
  // window_ stays 0 until WM_CREATE reaches Dispatch, so timers, tray and invalidation calls are
  // skipped until then.
  return context_.desktop->CreateWindow(spec, this);
}

LResult CMainWindow::HandleMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam,
                                   bool& handled) {
  // The focus is taken before dispatch so a move caused by this message can be detected and its
  // ring redrawn.
  const bool loaded = document_->IsLoaded();
  const tw::ui::Element focus_before = loaded ? document_->Focus() : tw::ui::Element();
  LResult result = Dispatch(hwnd, msg, wparam, lparam, handled);
  // Input and answers may show another view or a dialog: its first field takes the focus.
  if (window_ != 0 && document_->IsLoaded() &&
      (msg == tw::desktop::WM_CREATE || msg == tw::desktop::WM_KEYDOWN ||
       msg == tw::desktop::WM_CHAR || msg == tw::desktop::WM_LBUTTONUP || msg == WM_REQUEST_DONE)) {
    // Settle gives the focus to the first field of a view or dialog that the message may have
    // shown.
    keyboard_.Settle(*document_);
  }
  // A move counts only if the document was loaded both before and after the message.
  const bool focus_moved = loaded && document_->IsLoaded() && !(document_->Focus() == focus_before);
  if (focus_moved) {
    // The old and new focus boxes are merged into focus_damage_, which grows until WM_TAKEDAMAGE
    // takes it. For example, {10,10,20,5} and {40,30,10,10} give x0=10, y0=10, x1=50, y1=40, so
    // the result is {10,10,40,30}.
    for (const tw::ui::Element& e : {focus_before, document_->Focus()}) {
      const std::optional<tw::ui::Box> box = e ? document_->BoxOf(e) : std::nullopt;
      if (!box) continue;
      if (!focus_damage_) {
        focus_damage_ = box;
        continue;
      }
      const int x0 = std::min(focus_damage_->x, box->x), y0 = std::min(focus_damage_->y, box->y);
      const int x1 = std::max(focus_damage_->x + focus_damage_->width, box->x + box->width);
      const int y1 = std::max(focus_damage_->y + focus_damage_->height, box->y + box->height);
      focus_damage_ = tw::ui::Box{x0, y0, x1 - x0, y1 - y0};
    }
    // Only one invalidation is requested until the paint arrives and clears paint_pending_.
    if (focus_damage_ && !paint_pending_ && window_ != 0) {
      paint_pending_ = true;
      context_.desktop->Invalidate(window_);
    }
  }
  // Answers, timers and the user's own steps go online and offline.
  if (window_ != 0 &&
      (msg == WM_REQUEST_DONE || msg == tw::desktop::WM_LBUTTONUP ||
       msg == tw::desktop::WM_KEYUP ||
       (msg == tw::desktop::WM_TIMER && wparam != TIMER_CARET_BLINK))) {
    // The blink timer is left out because it fires often and never changes the online state.
    ShowOnlineStateInTray();
  }
  // Assistive technology hears of changes (only while it listens).
  if (window_ != 0 && msg != tw::desktop::WM_PAINT && msg != tw::desktop::WM_TAKEDAMAGE &&
      msg != tw::desktop::WM_MOUSEMOVE && msg != tw::desktop::WM_GETOBJECT &&
      !(msg == tw::desktop::WM_TIMER && wparam == TIMER_CARET_BLINK)) {
    // Frequent messages that change nothing visible to assistive technology are left out of the
    // change notices.
    accessible_.NotifyChanged();
  }
  if (window_ != 0 && msg != tw::desktop::WM_DESTROY) {
    // Typing and clicking show the caret for a whole phase, as entries do; so does a field
    // that has just taken the focus.
    const bool input = msg == tw::desktop::WM_KEYDOWN || msg == tw::desktop::WM_CHAR ||
                       msg == tw::desktop::WM_LBUTTONDOWN || msg == tw::desktop::WM_LBUTTONDBLCLK ||
                       msg == tw::desktop::WM_MBUTTONDOWN || msg == tw::desktop::WM_IME_COMPOSITION;
    // Input restarts the blink phase so the caret stays visible while the user types or clicks.
    KeepCaretBlinking(input || focus_moved);
  }
  // Whatever the message changed in the document is drawn once, on the next paint.
  if (msg == tw::desktop::WM_PAINT || msg == tw::desktop::WM_TAKEDAMAGE) {
    // Once a paint or damage query comes, the next change may invalidate again.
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
  // handled stays true unless a case leaves the message to the default handling by setting it to
  // false.
  handled = true;
  switch (msg) {
    case tw::desktop::WM_SIZE: {
      // The low word of lParam is the width and the high word the height; a zero in either leaves
      // the viewport unchanged.
      const int width = static_cast<int>(lparam & 0xFFFF);
      const int height = static_cast<int>((lparam >> 16) & 0xFFFF);
      if (width > 0 && height > 0) document_->SetViewport(width, height);
      return 0;
    }
    case tw::desktop::WM_PAINT:
      // lParam: the cairo context of a real window; 0 where nothing is drawn (headless).
      if (lparam != 0 && document_->IsLoaded()) {
        document_->Paint(reinterpret_cast<void*>(lparam));
        // The focus ring is drawn over the painted document, then the IME cursor is put at the
        // caret so composition windows sit beside it.
        tw::ui::KeyboardNavigator::PaintFocusRing(*document_, reinterpret_cast<void*>(lparam));
        if (const auto caret = document_->CaretBox()) {
          context_.desktop->SetImeCursor(
              hwnd, {caret->x, caret->y, caret->x + caret->width, caret->y + caret->height});
        }
        // Start-up is measured up to this line (bench/startup.cpp).
        if (!painted_once_) tw::sys::DebugOutput("first frame painted");
        // The flag makes the "first frame painted" message appear once only.
        painted_once_ = true;
      } else if (lparam == 0 && document_->IsLoaded() && !document_->NeedsLayout()) {
        // Nothing is drawn here: what was laid out counts as shown.
        document_->TakeDamage();
      }
      // Called on every paint because layout may have moved the browser element; it returns early
      // when the box is unchanged.
      PlaceWebView();
      return 0;
    case tw::desktop::WM_TAKEDAMAGE: {
      // Only what changed is drawn again: a caret blink costs its field, a hover its button.
      if (lparam == 0 || !document_->IsLoaded()) return 0;
      // The document's damage and any pending focus-ring damage are merged into one box, the same
      // way as in HandleMessage.
      std::optional<tw::ui::Box> damage = document_->TakeDamage();
      if (const std::optional<tw::ui::Box> ring = std::exchange(focus_damage_, std::nullopt)) {
        if (!damage) {
          damage = ring;
        } else {
          const int x0 = std::min(damage->x, ring->x), y0 = std::min(damage->y, ring->y);
          const int x1 = std::max(damage->x + damage->width, ring->x + ring->width);
          const int y1 = std::max(damage->y + damage->height, ring->y + ring->height);
          damage = tw::ui::Box{x0, y0, x1 - x0, y1 - y0};
        }
      }
      // lParam points to a rectangle the caller reads back. It is empty when nothing changed, and
      // the return value 1 marks the message as answered.
      auto& rect = *reinterpret_cast<tw::desktop::Rect*>(lparam);
      rect = damage ? tw::desktop::Rect{damage->x, damage->y, damage->x + damage->width,
                                        damage->y + damage->height}
                    : tw::desktop::Rect{};
      return 1;
    }
    case tw::desktop::WM_NCHITTEST: {
      // The document's title bar: the band along the top, short of its buttons.
      const int x = PointX(lparam), y = PointY(lparam);
      const int width = context_.desktop->GetWindowRect(hwnd).Width();
      // Points in the top kCaptionHeight rows, left of the last kCaptionButtonsWidth pixels, drag
      // the window; everything else, the buttons included, is client area.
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
      // The release counts only after a press in this window, so a release that follows a press
      // elsewhere is ignored.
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
    case tw::desktop::WM_MOUSEWHEEL:
      // The list under the pointer scrolls; what is under the pointer now is hovered.
      if (document_->ScrollAt(PointX(lparam), PointY(lparam), 0, tw::desktop::WheelDelta(wparam)))
        document_->MouseMove(PointX(lparam), PointY(lparam));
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
      const int key = static_cast<int>(wparam);
      // The keyboard navigator goes first and may consume the key. Otherwise the focused element,
      // or the root, gets it, and AfterKey runs only if the document did not use it.
      if (keyboard_.BeforeKey(*document_, event, key, modifiers)) return 0;
      tw::ui::Element target = document_->Focus();
      if (!document_->Key(target ? target : root_, event, key, modifiers)) {
        keyboard_.AfterKey(*document_, event, key, modifiers);
      }
      return 0;
    }
    case tw::desktop::WM_IME_COMPOSITION:
      if (lparam != 0) {
        const auto* composition = reinterpret_cast<const tw::desktop::ImeComposition*>(lparam);
        document_->SetPreedit(composition->text, composition->cursor);
      }
      return 0;
    case tw::desktop::WM_GETOBJECT:
      if (lparam == 0) return 0;
      *reinterpret_cast<tw::desktop::AccessibleSource**>(lparam) = &accessible_;
      return 1;
    case tw::desktop::WM_CREATE:
      // From here on window_ is set, so the helpers that check it (timers, tray, invalidation)
      // start acting.
      window_ = hwnd;
      accessible_.Attach(context_.desktop, hwnd);
      RunCreationSequence();
      return 0;
    case tw::desktop::WM_DESTROY:
      // Destroying the main window ends the message loop.
      context_.desktop->PostQuitMessage(0);
      return 0;
    case tw::desktop::WM_TIMER: {
      if (wparam == TIMER_CARET_BLINK) {
        // The caret blinks until the timeout and is then left shown. For example, with a 500 ms
        // half period and a 5000 ms timeout, the tenth tick kills the timer.
        if (++caret_blinks_ * kCaretBlinkHalfPeriodMs >= kCaretBlinkTimeoutMs) {
          context_.desktop->KillTimer(window_, TIMER_CARET_BLINK);
          document_->ShowCaret();
        } else {
          document_->BlinkCaret();
        }
        return 0;
      }
      auto it = timer_handlers_.find(wparam);
      // A registered handler runs; ids with no handler, or an empty one, are ignored.
      if (it != timer_handlers_.end() && it->second) it->second();
      return 0;  // any other id is swallowed
    }
    case WM_REQUEST_DONE: {
      // wParam carries the request kind and lParam the answer pointer that FromMessage reads.
      auto kind = static_cast<RequestKind>(wparam);
      OnResponse(kind, Answer::FromMessage(kind, lparam));
      return 0;
    }
    case WM_TRAY_NOTIFY: {
      // For tray notices, wParam carries the packed pointer position and lParam the kind of event.
      const LParam point = static_cast<LParam>(wparam);
      if (lparam == tw::desktop::WM_COMMAND) {
        // An item of the menu a panel showed itself: as the tray menu's items do.
        if (wparam == static_cast<WParam>(kTrayItemQuit)) {
          context_.desktop->RemoveTrayIcon(window_);
          // The tray icon is removed before the process ends so no stale icon is left behind.
          Terminate(0);
        } else if (wparam == static_cast<WParam>(kTrayItemShow)) {
          context_.desktop->BringToFront(window_);
        }
      } else if (lparam == tw::desktop::WM_LBUTTONDBLCLK) {
        // The tray's activation and a second start of the program: show, restore, raise.
        context_.desktop->BringToFront(window_);
      } else if (lparam == tw::desktop::WM_RBUTTONDOWN) {
        OpenTrayMenu(tw::desktop::PointX(point), tw::desktop::PointY(point));
      }
      return 1;
    }
    case kOpenTitleMenu:
      OpenTitleMenu();
      return 0;
    case WM_SHOW_CONTACT: {
      // The dialog runs modally, centred on the main window, and returns once it is closed.
      CContactUsWindow contact(*this);
      contact.RunModal(
          CentredOn(context_.desktop->GetWindowRect(window_), kDialogWidth, kDialogHeight));
      return 1;
    }
    case WM_SHOW_ABOUT: {
      CAboutUsWindow about(*this);
      about.RunModal(
          CentredOn(context_.desktop->GetWindowRect(window_), kDialogWidth, kDialogHeight));
      return 1;
    }
    case tw::desktop::WM_CLOSE:
      CloseToTray();
      return 0;
    case tw::desktop::WM_SYSCOMMAND:
      // The low four bits of a system command are masked off before comparing.
      switch (wparam & 0xFFF0) {
        case tw::desktop::SC_MAXIMIZE:
          Maximize();
          return 0;
        case tw::desktop::SC_RESTORE:
          // Restoring a minimised window is left to the default handling; only a maximised window
          // is restored here.
          if (context_.desktop->IsMinimized(hwnd)) break;  // de-iconify: the default
          Restore();
          return 0;
        case tw::desktop::SC_CLOSE:  // also Alt+F4
          CloseToTray();
          return 0;
        default:
          break;
      }
      handled = false;
      return 0;
    default:
      handled = false;
      return 0;
  }
}

// The blink timer starts when a text field gains the focus and stops when none has it. A restart
// for a focused field resets the count, so the timeout runs from the latest input.
void CMainWindow::KeepCaretBlinking(bool restart) {
  const bool field = document_->TextFieldFocused();
  // Nothing changes when the focus state is the same and no restart is asked for a field.
  if (field == caret_blinking_ && !(field && restart)) return;
  caret_blinking_ = field;
  caret_blinks_ = 0;
  if (field) {
    context_.desktop->SetTimer(window_, TIMER_CARET_BLINK, kCaretBlinkHalfPeriodMs);
  } else {
    context_.desktop->KillTimer(window_, TIMER_CARET_BLINK);
  }
}

void CMainWindow::RunCreationSequence() {
  // The wifi-list timer is started first; window_ is already set here, so SetTimer acts.
  SetTimer(TIMER_WIFI_LIST, kWifiListPeriodMs);

  // The document may already be loaded by Create. A browser element found before the window
  // existed gets its web view now.
  if (!document_->IsLoaded()) LoadDocument();
  if (web_element_ && !web_view_) MakeWebView();
  document_->AttachEventHandler(this);
  root_ = document_->Root();

  // The step lists run in a fixed order: document setup, then the first requests, then the
  // remaining after-create steps.
  for (const Step& step : document_init_) step();
  for (const Step& step : first_request_) step();
  for (const Step& step : after_create_) step();

  // Shadow, tray icon and tray menu come last, once the document and its steps are in place.
  context_.desktop->AttachShadow(window_, tw::desktop::ClientShadowParams());
  context_.desktop->AddTrayIcon(window_, WM_TRAY_NOTIFY, "塔沃WiFi", context_.tray_icon_png);
  context_.desktop->SetTrayMenu(window_, TrayMenuItems());
}

void CMainWindow::LoadDocument() {
  // The viewport is set before loading so the first layout uses the window's size.
  document_->SetViewport(kMainWidth, kMainHeight);
  std::string_view html;
  if (pack_.LookupFile("index.html", &html)) {
    document_->LoadHtml(html, this);
  } else {
    tw::sys::DebugOutput("index.html is missing from the resource pack; the window stays blank");
  }
}

void CMainWindow::AnnounceWhileHidden(const std::string& title, const std::string& body) {
  // Notices appear only while the window is hidden, and only if the notify setting is not 0. A
  // missing setting reads as 1.
  if (window_ == 0 || context_.desktop->IsVisible(window_)) return;
  if (!ini_path.empty() &&
      tw::client::SettingsFile(ini_path).ReadInt(tw::client::kKeyNotify, 1) == 0) {
    return;
  }
  // A notify hook in the context replaces the desktop's own notification.
  if (context_.notify) {
    context_.notify(title, body);
  } else {
    context_.desktop->Notify(title, body);
  }
}

void CMainWindow::ShowOnlineStateInTray() {
  // The tray shows online only when the root's class contains "index" and the go-online button has
  // the class word "success".
  if (!document_->IsLoaded() || !root_) return;
  // Online only in the signed-in view: the go-online button is looked for there alone.
  bool online = root_.GetAttribute("class").value_or("").find("index") != std::string::npos;
  if (online) {
    const tw::ui::Element button = root_.Select(".btn-shangwang");
    // Spaces are padded around the class text so only the whole word matches. "btn-shangwang
    // success" becomes " btn-shangwang success ", which matches, while "unsuccessful" does not.
    online = button && (" " + button.GetAttribute("class").value_or("") + " ").find(" success ") !=
                           std::string::npos;
  }
  // The tooltip is set only when the state flips, not on every message.
  if (online == tray_says_online_) return;
  tray_says_online_ = online;
  context_.desktop->SetTrayTooltip(window_, "塔沃WiFi", online ? "已连接" : "");
}

std::vector<tw::desktop::TrayMenuItem> CMainWindow::TrayMenuItems() {
  // The tray menu document's own words, for panels that show the item's menu themselves.
  std::vector<tw::desktop::TrayMenuItem> items;
  std::string_view html;
  // A missing or unparsable tray document, or a missing #showmain or #quit item, gives fewer
  // items, down to none.
  if (!pack().LookupFile("trayMenu.html", &html)) return items;
  tw::ui::Document menu;
  if (!menu.LoadHtml(html, nullptr)) return items;
  const tw::ui::Element show = menu.Root().FindById("showmain");
  const tw::ui::Element quit = menu.Root().FindById("quit");
  if (show) items.push_back({kTrayItemShow, show.Text()});
  if (quit) items.push_back({kTrayItemQuit, quit.Text()});
  return items;
}

void CMainWindow::Maximize() {
  if (tw::ui::Element button = Doc().Find("div.system-btn-maximize")) {
    // The button is switched to its restore look and title so the next press routes to kRestore.
    button.SetAttribute("class", "system-btn-bg system-btn-maximize system-btn-reduction");
    button.SetAttribute("title", "还原");
  }
  const tw::desktop::Rect area = context_.desktop->WorkArea();
  const tw::desktop::Rect now = context_.desktop->GetWindowRect(window_);
  // The current rectangle is saved only when the window does not already fill the work area, so a
  // second maximise keeps the first saved rectangle.
  if (now.left != area.left || now.top != area.top || now.Width() != area.Width() ||
      now.Height() != area.Height()) {
    restore_rect_ = now;
  }
  // The work area, not the monitor: the task bar stays visible.
  context_.desktop->MoveWindow(window_, area);
}

void CMainWindow::Restore() {
  if (tw::ui::Element button = Doc().Find("div.system-btn-reduction")) {
    button.SetAttribute("class", "system-btn-bg system-btn-maximize");
    button.SetAttribute("title", "最大化");
  }
  tw::desktop::Rect back;
  // The saved rectangle is used when there is one. Otherwise the window is centred in the work
  // area at its default size. For example, a work area from 0 to 1920 wide with an 800-wide window
  // puts left at 560.
  if (restore_rect_) {
    back = *restore_rect_;
  } else {
    const tw::desktop::Rect area = context_.desktop->WorkArea();
    const int left = area.left + (area.Width() - kMainWidth) / 2;
    const int top = area.top + (area.Height() - kMainHeight) / 2;
    back = {left, top, left + kMainWidth, top + kMainHeight};
  }
  // The saved rectangle is cleared so a later restore without a maximise centres the window again.
  restore_rect_.reset();
  context_.desktop->MoveWindow(window_, back);
}

void CMainWindow::CloseToTray() {
  // With a tray host the window is only hidden, so the tray icon can bring it back.
  if (context_.desktop->GetTrayHost() != tw::desktop::TrayHost::kNone) {
    context_.desktop->ShowWindow(window_, false);
    // Once ever: where the window went, and how to end the program.
    const tw::client::SettingsFile settings(ini_path);
    // The window is hidden before this point because AnnounceWhileHidden stays silent while it is
    // visible. The settings key makes the notice appear once across runs.
    if (!ini_path.empty() && settings.Read(tw::client::kKeyTrayNoticeShown) != "1") {
      settings.Write(tw::client::kKeyTrayNoticeShown, "1");
      AnnounceWhileHidden("塔沃WiFi 仍在运行",
                          "窗口已收起到系统托盘。点击托盘图标可重新打开，在托盘菜单中选择“退出”可完全退出。");
    }
    return;
  }
  // Hidden with no tray icon to bring it back, the window would be lost to the user.
  if (!told_no_tray_) {
    told_no_tray_ = true;
    tw::sys::DebugOutput("no system tray on this desktop: closing minimises the window");
  }
  // Without a tray, closing sends a minimise through the normal system-command path.
  context_.desktop->SendMessage(window_, tw::desktop::WM_SYSCOMMAND, tw::desktop::SC_MINIMIZE, 0);
}

void CMainWindow::OpenTrayMenu(int x, int y) {
  CTrayMenuWindow menu(*this);
  // A WM_CLOSE to the main window ends the menu's loop too.
  menu.RunModal(TrayMenuRect(x, y), window_);
}

// Only the first browser element gets a web view. Before the window exists it is only recorded,
// and RunCreationSequence makes the view. The result tells the engine whether the view exists.
bool CMainWindow::OnCreateControl(const tw::ui::Element& element) {
  if (web_element_) {
    tw::sys::DebugOutput("a second browser element stays empty: a window has one web view");
    return false;
  }
  web_element_ = element;
  if (window_ == 0) return true;  // the document came before its window: made at WM_CREATE
  MakeWebView();
  return web_view_;
}

void CMainWindow::MakeWebView() {
  std::string why_not;
  web_view_ = context_.desktop->CreateWebView(window_, &why_not);
  if (!web_view_) {
    tw::sys::DebugOutput("no embedded browser (" + why_not + "); the browser element stays empty");
  }
}

// The web view is placed again only when the element's box changes. The first call always places
// it, and a missing box hides the view.
void CMainWindow::PlaceWebView() {
  if (!web_view_) return;
  const std::optional<tw::ui::Box> box = document_->BoxOf(web_element_);
  if (web_placed_ && box == web_box_) return;
  web_box_ = box;
  web_placed_ = true;
  tw::desktop::Rect rect;
  if (box) rect = {box->x, box->y, box->x + box->width, box->y + box->height};
  context_.desktop->PlaceWebView(window_, rect, box.has_value());
}

void CMainWindow::NavigateWebView(const std::string& url) {
  if (!web_view_) {
    tw::sys::DebugOutput("no embedded browser to open " + url);
    return;
  }
  // An empty address is ignored rather than navigated to.
  if (url.empty()) return;
  context_.desktop->NavigateWebView(window_, url);
}

void CMainWindow::OpenTitleMenu() {
  // The menu opens at the pointer; the button's box is passed as an anchor for window systems that
  // place windows themselves.
  const tw::desktop::Point at = context_.desktop->CursorPos();
  // Where the window system places windows itself, the menu hangs below its button.
  tw::desktop::Rect anchor;
  if (tw::ui::Element button = Doc().Find(".system-btn-menu")) {
    if (const auto box = document_->BoxOf(button)) {
      anchor = {box->x, box->y, box->x + box->width, box->y + box->height};
    }
  }
  CTitleMenuWindow menu(*this);
  menu.RunModal(TitleMenuRect(at.x, at.y), 0, anchor);
}

void CMainWindow::Terminate(int exit_code) {
  if (context_.terminate) {
    context_.terminate(exit_code);
    return;
  }
  // Without a terminate hook, std::_Exit ends the process at once: no destructors or atexit
  // handlers run.
  std::_Exit(exit_code);
}

std::optional<std::string> CMainWindow::OnLoadData(const std::string& url) {
  std::string_view bytes;
  // Files the document asks for are served only from the resource pack; anything else is reported
  // as missing.
  if (pack_.LookupFile(url, &bytes)) return std::string(bytes);
  return std::nullopt;
}

void CMainWindow::OnResponse(RequestKind kind, const Answer& answer) {
  // A status of 401 in an answer that checks session status switches to the login view; no answer
  // handler runs for it.
  if (tw::client::ChecksSessionStatus(kind) && !answer.IsNull()) {
    const tw::ui::Value& status = answer.Json()["status"];
    if (status.IsInt() && status.Int() == 401) {
      ApplySessionExpiry();
      return;
    }
  }
  // Answers of these kinds are dropped without reaching any handler.
  if (kind == RequestKind::Report || kind == RequestKind::StopNetworkUrl ||
      kind == RequestKind::ProxyNodeInfo) {
    return;
  }
  auto it = answer_handlers_.find(static_cast<int>(kind));
  if (it != answer_handlers_.end() && it->second) it->second(answer);
}

void CMainWindow::ApplySessionExpiry() {
  tw::client::DocumentAccess doc = Doc();
  // The root is switched to the login view and the signed-in parts are hidden.
  if (root_) root_.SetAttribute("class", "normal-container login");
  doc.SetStyle(".ngv-container", "background", "none");
  for (const char* selector :
       {".user-center-container", "#navMenu", ".logo-box", ".buy-member-guide", ".go-back-box"}) {
    doc.Hide(selector);
  }
  doc.Show(".go-back-box .current-title");
  tw::client::ShowMessageDialog(doc, "登录信息已过期，请重新登录");
  AnnounceWhileHidden("塔沃WiFi 需要重新登录", "登录信息已过期，请打开塔沃WiFi重新登录。");
  tw::client::ResetGoOnlinePanel(doc);
  // The online-probe and user-online timers stop so nothing polls with an expired session.
  // Registered expiry steps then run last.
  KillTimer(TIMER_ONLINE_PROBE);
  KillTimer(TIMER_USER_ONLINE);
  for (const Step& step : session_expired_) step();
}

bool CMainWindow::OnBehaviorEvent(const tw::ui::Element& target, std::uint32_t type) {
  // Only button presses are routed. Returning true stops the press from bubbling to a parent that
  // matches another check.
  if (type != tw::ui::BUTTON_PRESS) return false;
  // A press that reached a check is handled: it must not bubble on to a parent that
  // matches another check. Other presses stay with the engine's own behaviours, and so do
  // the navigation items': they also show the browser box (data-open / data-close).
  const std::optional<UiCheck> check = OnUiEvent(target);
  if (check == UiCheck::kNavNav || check == UiCheck::kNavVideo) return false;
  return check.has_value();
}

std::optional<UiCheck> CMainWindow::OnUiEvent(const tw::ui::Element& target) {
  // Presses that match no check return nothing. Window actions and browser navigation are handled
  // here, and every other check goes to its registered handler.
  std::optional<UiCheck> check = tw::client::RouteButtonPress(root_, target);
  if (!check) return check;
  switch (*check) {
    case UiCheck::kMinimize:
      context_.desktop->SendMessage(window_, tw::desktop::WM_SYSCOMMAND, tw::desktop::SC_MINIMIZE,
                                    0);
      return check;
    case UiCheck::kMaximize:
      Maximize();
      return check;
    case UiCheck::kRestore:
      Restore();
      return check;
    case UiCheck::kClose:
      CloseToTray();
      return check;
    case UiCheck::kSystemMenu:
      // The menu runs a loop of its own: open it from the window's queue, not from inside
      // the document's event dispatch.
      context_.desktop->PostMessage(window_, kOpenTitleMenu, 0, 0);
      return check;
    case UiCheck::kToolItem:
      if (!context_.config.app_page.empty()) tw::sys::ShellOpen(context_.config.app_page);
      return check;
    case UiCheck::kNavNav:
      NavigateWebView(context_.config.nav_site);
      return check;
    case UiCheck::kNavVideo:
      NavigateWebView(context_.config.video_site);
      return check;
    case UiCheck::kAutoStartBox:
      return check;  // its toggle lives in the title-bar menu
    default:
      break;
  }
  // The same slot numbering as in OnPress: check value minus one.
  const PressHandler& handler = press_handlers_[static_cast<int>(*check) - 1];
  if (handler) {
    handler(target);
  } else {
    tw::sys::DebugOutput(std::string("no handler wired for ") + tw::client::ToString(*check));
  }
  return check;
}

bool CMainWindow::OnKey(const tw::ui::Element& target, tw::ui::KeyEvent event, int key_code) {
  // With no key handler registered, the key is reported as unused.
  return key_handler_ ? key_handler_(target, event, key_code) : false;
}

void CMainWindow::StartRequest(RequestKind kind, std::optional<std::string> body) {
  // The path comes from the configuration for the kind, and the endpoint from the host that
  // RequestHost picks for it.
  StartRequestPath(kind, context_.config.PathFor(kind), std::move(body));
}

void CMainWindow::StartRequestPath(RequestKind kind, std::string path,
                                   std::optional<std::string> body) {
  StartRequestTo(kind, context_.config.EndpointFor(tw::client::RequestHost(kind)), std::move(path),
                 std::move(body));
}

void CMainWindow::StartRequestTo(RequestKind kind, const tw::http::Endpoint& endpoint,
                                 std::string path, std::optional<std::string> body) {
  // window_ is passed so the answer can come back to this window as WM_REQUEST_DONE.
  context_.transport->Send(kind, window_, endpoint, std::move(path), std::move(body));
}

void CMainWindow::SetTimer(std::uintptr_t id, std::uint32_t period_ms) {
  // Before WM_CREATE sets window_, this does nothing and no timer is started.
  if (window_ != 0) context_.desktop->SetTimer(window_, id, period_ms);
}

void CMainWindow::KillTimer(std::uintptr_t id) {
  if (window_ != 0) context_.desktop->KillTimer(window_, id);
}

bool CMainWindow::IsTimerRunning(std::uintptr_t id) const {
  return window_ != 0 && context_.desktop->IsTimerRunning(window_, id);
}

std::int64_t CMainWindow::NowSeconds() const {
  // A clock hook in the context, when set, replaces the system clock's seconds since the epoch.
  if (context_.now_seconds) return context_.now_seconds();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace htmlayout
