/*
 * Implements the four popups and their helpers: placement rectangles, the autostart launcher
 * switch and the process-wide contact cache. RunModal creates the window; its WM_CREATE loads the
 * kind's document from the main window's pack and calls OnCreated, and then the desktop's nested
 * loop feeds HandleMessage until a WM_CLOSE arrives. Close posts that message on an item press, on
 * Escape or on focus loss. Presses reach OnItem through OnBehaviorEvent. Messages outside the
 * common set go to OnOtherMessage, where the contact window receives the answer to its own
 * request.
 */
#include "client/core/popups.h"

#include <filesystem>
#include <system_error>

#include "client/core/keyboard_roles.h"
#include "platform/system/debug.h"
#include "platform/system/file_version.h"
#include "platform/system/process.h"
#include "platform/system/roots.h"
#include "platform/system/shell_link.h"

namespace htmlayout {

using tw::client::RequestKind;
using tw::desktop::Rect;

// Right and bottom edges sit 5 px inside the point: (500, 400) gives {364, 325, 495, 395}, which
// is 131 x 70.
Rect TrayMenuRect(int x, int y) { return {x - 136, y - 75, x - 5, y - 5}; }

// The right edge is the pointer's x and the top is its y: (800, 30) gives {667, 30, 800, 180}.
Rect TitleMenuRect(int x, int y) { return {x - 133, y, x, y + 150}; }

Rect CentredOn(const Rect& on, int width, int height) {
  // Integer halving, so an odd leftover goes right and below; a larger window gets a negative
  // offset and overhangs both sides. On {0, 0, 1024, 700} a 476 x 332 dialog gets left 274 and top
  // 184.
  const int left = on.left + (on.Width() - width) / 2;
  const int top = on.top + (on.Height() - height) / 2;
  return {left, top, left + width, top + height};
}

std::string AboutVersionText(std::string_view product_version) {
  const std::size_t first = product_version.find('.');
  if (first == std::string_view::npos) return "";
  const std::size_t second = product_version.find('.', first + 1);
  if (second == std::string_view::npos) return "";
  return std::string(product_version.substr(0, second));
}

std::string AutostartEntryPath(const std::string& autostart_dir) {
  return tw::sys::JoinPath(autostart_dir, "tavolowifi.desktop");
}

bool IsAutostartOn(const std::string& autostart_dir) {
  // The error_code overload means an unreadable folder reads as off instead of throwing.
  std::error_code ec;
  return std::filesystem::exists(AutostartEntryPath(autostart_dir), ec);
}

void SetAutostart(const std::string& autostart_dir, const std::string& executable, bool on) {
  const std::string path = AutostartEntryPath(autostart_dir);
  if (on) {
    tw::sys::ShellLink link;
    link.target = executable;
    link.name = "塔沃WiFi";
    link.autostart = true;
    // A failed write is only logged; the menu still closes as if the switch worked.
    if (!tw::sys::CreateShellLink(path, link)) {
      tw::sys::DebugOutput("autostart: cannot write " + path);
    }
    return;
  }
  std::error_code ec;
  // Errors go into ec, so removing an entry that does not exist is silently fine.
  std::filesystem::remove(path, ec);
}

ContactCache& ProcessContactCache() {
  // Built on first use and kept for the whole process; every contact window shares it.
  static ContactCache cache;
  return cache;
}

// --- CPopupWindow -----------------------------------------------------------------------

CPopupWindow::CPopupWindow(CMainWindow& main, Kind kind)
    : main_(main),
      kind_(kind),
      keyboard_(tw::client::PopupKeyboardRoles()),
      accessible_(document_, keyboard_.roles()) {}

CPopupWindow::~CPopupWindow() {
  // Drops the root handle, then destroys the window only if it still exists; RunModal zeroes hwnd_
  // once it has destroyed it.
  root_ = tw::ui::Element();
  if (hwnd_ != 0 && main_.desktop().IsWindow(hwnd_)) main_.desktop().DestroyWindow(hwnd_);
}

void CPopupWindow::RunModal(const Rect& rect, Hwnd also_close_on, const Rect& anchor) {
  tw::desktop::Desktop& desktop = main_.desktop();
  tw::desktop::WindowSpec spec;
  spec.class_name = kind_.class_name;
  spec.title = kind_.title;
  spec.rect = rect;
  spec.owner = main_.hwnd();
  spec.topmost = kind_.menu;
  spec.tool_window = kind_.menu;
  // Kept for anchor(), so tests can read it inside the loop.
  spec.anchor = anchor_ = anchor;
  const Hwnd hwnd = desktop.CreateWindow(spec, this);
  // On a failed creation the loop never runs and popup_created is not called.
  if (hwnd == 0) return;
  // WM_CREATE has already run, so the hook sees a loaded document with OnCreated applied.
  if (main_.context().popup_created) main_.context().popup_created(*this);
  // Blocks until this popup closes or also_close_on receives WM_CLOSE.
  desktop.RunModal(main_.hwnd(), hwnd, also_close_on);
  // Ended by the quit message rather than by its own close: the window goes now.
  if (desktop.IsWindow(hwnd)) desktop.DestroyWindow(hwnd);
  // Cleared so the destructor and any later Close do not aim at the gone window.
  hwnd_ = 0;
}

bool CPopupWindow::Is(const tw::ui::Element& target, std::string_view selector) const {
  if (!root_ || !target) return false;
  // A '#' selector is looked up by id with the '#' stripped; any other uses the first match only,
  // so a second ".close" never counts.
  const tw::ui::Element first =
      selector.front() == '#' ? root_.FindById(selector.substr(1)) : root_.Select(selector);
  return first && first == target;
}

// Posting instead of destroying lets the handler that asked, such as OnItem, finish with the
// document still alive.
void CPopupWindow::Close() { main_.desktop().PostMessage(hwnd_, tw::desktop::WM_CLOSE, 0, 0); }

std::optional<std::string> CPopupWindow::OnLoadData(const std::string& url) {
  std::string_view bytes;
  if (main_.pack().LookupFile(url, &bytes)) return std::string(bytes);
  return std::nullopt;
}

bool CPopupWindow::OnBehaviorEvent(const tw::ui::Element& target, std::uint32_t type) {
  // Only button presses count as items; other behaviour events are left unhandled.
  if (type != tw::ui::BUTTON_PRESS) return false;
  return OnItem(target);
}

LResult CPopupWindow::HandleMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam,
                                    bool& handled) {
  using namespace tw::desktop;
  // Every listed case is handled; only the default branch resets this before asking the subclass.
  handled = true;
  LResult result = 0;
  switch (msg) {
    case WM_CREATE: {
      hwnd_ = hwnd;
      main_.desktop().AttachShadow(hwnd, ClientShadowParams());
      // During WM_CREATE, lparam carries the WindowSpec given to CreateWindow; the viewport is
      // clamped to at least 1 x 1.
      const Rect rect = reinterpret_cast<const WindowSpec*>(lparam)->rect;
      document_.SetViewport(std::max(rect.Width(), 1), std::max(rect.Height(), 1));
      std::string_view html;
      if (main_.pack().LookupFile(kind_.document, &html)) {
        document_.LoadHtml(html, this);
      } else {
        // The handler, accessibility and OnCreated are still wired, so the window works but shows
        // nothing.
        DebugOutputMissing();
      }
      document_.AttachEventHandler(this);
      root_ = document_.Root();
      accessible_.Attach(&main_.desktop(), hwnd);
      OnCreated();
      break;
    }
    case WM_SIZE: {
      // Width is the low 16 bits and height the next 16; a zero size is skipped so the viewport
      // keeps its last size.
      const int width = static_cast<int>(lparam & 0xFFFF);
      const int height = static_cast<int>((lparam >> 16) & 0xFFFF);
      if (width > 0 && height > 0) document_.SetViewport(width, height);
      break;
    }
    case WM_PAINT:
      // lparam is the drawing surface; nothing is drawn before the document is loaded, and the
      // return skips the repaint logic below.
      if (lparam != 0 && document_.IsLoaded()) {
        document_.Paint(reinterpret_cast<void*>(lparam));
        tw::ui::KeyboardNavigator::PaintFocusRing(document_, reinterpret_cast<void*>(lparam));
      }
      return 0;
    case WM_MOUSEMOVE:
      document_.MouseMove(PointX(lparam), PointY(lparam));
      break;
    case WM_LBUTTONDOWN:
      button_down_ = true;
      break;
    case WM_LBUTTONUP:
      // A press counts only when the release follows a press in this window; a release after a
      // press begun elsewhere is ignored.
      if (button_down_) {
        button_down_ = false;
        document_.Click(PointX(lparam), PointY(lparam));
      }
      break;
    case WM_KILLFOCUS:
      // Another window took the keyboard, or a press landed outside a menu: the popup is
      // done.
      Close();
      break;
    case WM_KEYDOWN: {
      // Tab walks the items, Enter presses the focused one, Escape closes.
      if (wparam == static_cast<WParam>(VK_ESCAPE)) {
        Close();
        break;
      }
      // Shift is the only modifier passed on.
      const unsigned modifiers = (lparam & KF_SHIFT) ? tw::ui::MOD_SHIFT : 0;
      const int key = static_cast<int>(wparam);
      // The navigator may take the key first; AfterKey runs only when BeforeKey did not consume
      // it.
      if (!keyboard_.BeforeKey(document_, tw::ui::KeyEvent::kDown, key, modifiers)) {
        keyboard_.AfterKey(document_, tw::ui::KeyEvent::kDown, key, modifiers);
      }
      break;
    }
    case WM_GETOBJECT:
      if (lparam == 0) break;
      *reinterpret_cast<tw::desktop::AccessibleSource**>(lparam) = &accessible_;
      result = 1;
      break;
    case WM_CHAR:  // Space presses the focused item
      keyboard_.AfterKey(document_, tw::ui::KeyEvent::kChar, static_cast<int>(wparam), 0);
      break;
    case WM_NCLBUTTONDBLCLK:
      break;  // no maximising a popup
    case WM_DESTROY:
      // With the root dropped, Is returns false for any press arriving during teardown.
      root_ = tw::ui::Element();
      break;
    default:
      handled = false;
      // The subclass sees handled false and sets it when it takes the message.
      result = OnOtherMessage(msg, wparam, lparam, handled);
      break;
  }
  // One repaint asked at a time: asking again from the paint (or from the damage query
  // that comes before it) would queue the next query ahead of the drawing for ever, and
  // the popup would spin without ever showing.
  if (msg == WM_KEYDOWN || msg == WM_CHAR || msg == WM_LBUTTONUP) accessible_.NotifyChanged();
  if (msg == WM_PAINT || msg == WM_TAKEDAMAGE) {
    paint_pending_ = false;
  } else if (!paint_pending_ && hwnd_ != 0 && document_.IsLoaded() && document_.NeedsPaint() &&
             main_.desktop().IsWindow(hwnd_)) {
    paint_pending_ = true;
    main_.desktop().Invalidate(hwnd_);
  }
  return result;
}

void CPopupWindow::DebugOutputMissing() {
  tw::sys::DebugOutput(std::string(kind_.document) +
                       " is missing from the resource pack; the window stays empty");
}

// --- the four windows ---------------------------------------------------------------------

CTrayMenuWindow::CTrayMenuWindow(CMainWindow& main)
    : CPopupWindow(main, {"qdlTrayMenu", "右键菜单", "trayMenu.html", true}) {}

bool CTrayMenuWindow::OnItem(const tw::ui::Element& target) {
  if (Is(target, "#quit")) {
    // The icon is removed first because Terminate ends the process with no shutdown steps that
    // would remove it.
    main_.desktop().RemoveTrayIcon(main_.hwnd());
    main_.Terminate(0);
    return true;
  }
  if (Is(target, "#showmain")) {
    main_.desktop().ShowWindow(main_.hwnd(), true);
    Close();
    return true;
  }
  return false;
}

CTitleMenuWindow::CTitleMenuWindow(CMainWindow& main)
    : CPopupWindow(main, {"qdlTitleMenu", "标题栏菜单", "titleMenu.html", true}) {}

void CTitleMenuWindow::OnCreated() {
  const bool on = IsAutostartOn(main_.context().autostart_dir);
  tw::client::DocumentAccess doc = Doc();
  // The hook element is shown only while the entry exists.
  doc.SetStyle(".auto-start-hook", "display", on ? "block" : "none");
  if (tw::ui::Element box = doc.Find(".auto-start-box")) {
    if (on) {
      // On sets checked; off sets the link state and clears checked.
      box.SetState(tw::ui::STATE_CHECKED, 0, true);
    } else {
      box.SetState(tw::ui::STATE_LINK, tw::ui::STATE_CHECKED, true);
    }
  }
}

bool CTitleMenuWindow::OnItem(const tw::ui::Element& target) {
  ClientContext& context = main_.context();
  if (Is(target, ".auto-start-box")) {
    // Toggles from whether the entry file exists, not from the checkbox's drawn state.
    SetAutostart(context.autostart_dir, tw::sys::ExecutablePath(),
                 !IsAutostartOn(context.autostart_dir));
  } else if (Is(target, ".update-box")) {
    if (context.launch_updater) context.launch_updater();
  } else if (Is(target, ".help-box")) {
    tw::sys::ShellOpen(context.config.HelpPageUrl());
  } else if (Is(target, ".about-us-box")) {
    // Posted to the main window so it opens the about window after this menu's loop has ended.
    main_.desktop().PostMessage(main_.hwnd(), WM_SHOW_ABOUT, 0, 0);
  } else if (Is(target, ".contact-box")) {
    main_.desktop().PostMessage(main_.hwnd(), WM_SHOW_CONTACT, 0, 0);
  } else {
    return false;  // elsewhere in the menu: it stays open
  }
  Close();
  return true;
}

CAboutUsWindow::CAboutUsWindow(CMainWindow& main)
    : CPopupWindow(main, {"qdlAboutUs", "关于我们", "aboutUs.html", false}) {}

void CAboutUsWindow::OnCreated() {
  Doc().SetText("#version", AboutVersionText(main_.context().product_version));
}

bool CAboutUsWindow::OnItem(const tw::ui::Element& target) {
  if (!Is(target, ".close")) return false;
  Close();
  return true;
}

CContactUsWindow::CContactUsWindow(CMainWindow& main)
    : CPopupWindow(main, {"qdlContactUs", "联系我们", "contactUs.html", false}) {}

void CContactUsWindow::OnCreated() {
  // A previous opening's values show at once; the request is still sent each time.
  if (!ProcessContactCache().name.empty()) Fill();
  const std::string body = "proxyNode=" + main_.transport().envelope().ProxyNode();
  // Addressed to hwnd_, so the answer arrives here as WM_REQUEST_DONE and not at the main window's
  // OnResponse.
  main_.transport().Send(
      RequestKind::ProxyNodeInfo, hwnd_,
      main_.config().EndpointFor(tw::client::RequestHost(RequestKind::ProxyNodeInfo)),
      std::string(tw::client::RequestPath(RequestKind::ProxyNodeInfo)), body);
}

bool CContactUsWindow::OnItem(const tw::ui::Element& target) {
  if (!Is(target, ".close")) return false;
  Close();
  return true;
}

LResult CContactUsWindow::OnOtherMessage(Msg msg, WParam wparam, LParam lparam, bool& handled) {
  if (msg != WM_REQUEST_DONE) return 0;
  // Every WM_REQUEST_DONE is claimed here, even one of another kind.
  handled = true;
  const auto kind = static_cast<RequestKind>(wparam);
  if (kind != RequestKind::ProxyNodeInfo) return 0;
  const Answer answer = Answer::FromMessage(kind, lparam);
  // A failed request or an answer without "data" leaves the cache and the fields as they were.
  if (answer.IsNull()) return 0;
  const tw::ui::Value data = answer.Json()["data"];
  if (data.IsUndefined() || data.IsNull()) return 0;
  ContactCache& cache = ProcessContactCache();
  // All six fields are overwritten together from this answer.
  cache.name = data["name"].Text();
  cache.service_qq = data["serviceqq"].Text();
  cache.qq_group = data["qqGroup"].Text();
  cache.customer_phone = data["customerPhone"].Text();
  cache.sale_address = data["saleAddress"].Text();
  cache.sale_phone = data["salePhone"].Text();
  Fill();
  return 0;
}

void CContactUsWindow::Fill() {
  const ContactCache& cache = ProcessContactCache();
  tw::client::DocumentAccess doc = Doc();
  doc.SetText("#name", cache.name);
  // The proxy node is read from the envelope each time and is not part of the cache.
  doc.SetText("#proxynode", main_.transport().envelope().ProxyNode());
  doc.SetText("#qq", cache.service_qq);
  doc.SetText("#qqgroup", cache.qq_group);
  doc.SetText("#phone", cache.customer_phone);
  doc.SetText("#saleaddr", cache.sale_address);
  doc.SetText("#salephone", cache.sale_phone);
}

}  // namespace htmlayout
