// The four small windows the main window opens, each a frameless window with its own
// document from the resource pack, run in a nested modal loop and closed as soon as it
// loses the keyboard focus: the tray menu, the title-bar menu, the about window and the
// contact window (with its own request, kind 24, and a cache that outlives it).
#pragma once

#include <string>
#include <string_view>

#include "client/core/document_accessible.h"
#include "client/core/main_window.h"
#include "platform/uiengine/keyboard.h"

namespace htmlayout {

// Sizes and places. (x, y) is the pointer on the screen when the menu was asked for.
tw::desktop::Rect TrayMenuRect(int x, int y);   // 131 x 70 above and left of the point
tw::desktop::Rect TitleMenuRect(int x, int y);  // 133 x 150 below and left of the point
inline constexpr int kDialogWidth = 476;
inline constexpr int kDialogHeight = 332;
// A width x height rectangle centred on `on`.
tw::desktop::Rect CentredOn(const tw::desktop::Rect& on, int width, int height);

// The about window's "#version": the product version cut before its second dot
// ("2.3.1.0" -> "2.3"); empty without a second dot.
std::string AboutVersionText(std::string_view product_version);

// The autostart entry of the current user: a freedesktop autostart launcher named as the
// one setup writes ("tavolowifi.desktop" in `autostart_dir`).
std::string AutostartEntryPath(const std::string& autostart_dir);
bool IsAutostartOn(const std::string& autostart_dir);
// On: writes the entry starting `executable`; off: removes it. Nothing on failure.
void SetAutostart(const std::string& autostart_dir, const std::string& executable, bool on);

// What the contact window shows, kept for the whole run: a second opening shows it at
// once and asks again.
struct ContactCache {
  std::string name, service_qq, qq_group, customer_phone, sale_address, sale_phone;
};
ContactCache& ProcessContactCache();

// One popup: creation (shadow, document, element events), painting, pointer input,
// focus-loss closing. Subclasses add their items.
class CPopupWindow : public tw::desktop::MessageHandler,
                     public tw::ui::EventHandler,
                     public tw::ui::NotificationHandler {
 public:
  struct Kind {
    const char* class_name;
    const char* title;
    const char* document;
    bool menu;  // topmost tool window
  };
  CPopupWindow(CMainWindow& main, Kind kind);
  ~CPopupWindow() override;
  CPopupWindow(const CPopupWindow&) = delete;
  CPopupWindow& operator=(const CPopupWindow&) = delete;

  // Creates the window at `rect`, owned by the main window, and runs the nested modal loop
  // until it closes (`also_close_on`: a WM_CLOSE to that window ends it too). A menu's
  // `anchor` is the item of the main window that opened it, in the main window's client
  // coordinates, for desktops that place windows themselves (WindowSpec::anchor). The
  // window is gone when this returns.
  void RunModal(const tw::desktop::Rect& rect, Hwnd also_close_on = 0,
                const tw::desktop::Rect& anchor = {});
  // The window, while it exists (for tests that look at it inside the loop).
  Hwnd hwnd() const { return hwnd_; }
  // The anchor it was opened with (RunModal).
  const tw::desktop::Rect& anchor() const { return anchor_; }
  tw::client::DocumentAccess Doc() const { return tw::client::DocumentAccess(root_); }
  tw::ui::Document& document() { return document_; }
  const char* class_name() const { return kind_.class_name; }

  LResult HandleMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam, bool& handled) override;
  bool OnBehaviorEvent(const tw::ui::Element& target, std::uint32_t type) override;
  bool OnKey(const tw::ui::Element&, tw::ui::KeyEvent, int) override { return false; }
  std::optional<std::string> OnLoadData(const std::string& url) override;

 protected:
  void DebugOutputMissing();
  // After the document is loaded (WM_CREATE).
  virtual void OnCreated() {}
  // A press on `target`; true when it was one of the window's items.
  virtual bool OnItem(const tw::ui::Element& target) = 0;
  // Messages beyond the common ones; `handled` starts false.
  virtual LResult OnOtherMessage(Msg, WParam, LParam, bool&) { return 0; }
  // The first match of `selector` is the pressed element.
  bool Is(const tw::ui::Element& target, std::string_view selector) const;
  void Close();

  CMainWindow& main_;
  Kind kind_;
  Hwnd hwnd_ = 0;
  tw::desktop::Rect anchor_;
  tw::ui::Document document_;
  tw::ui::KeyboardNavigator keyboard_;
  DocumentAccessible accessible_;
  tw::ui::Element root_;
  bool button_down_ = false;
  bool paint_pending_ = false;  // a repaint was asked and not yet drawn
};

class CTrayMenuWindow : public CPopupWindow {
 public:
  explicit CTrayMenuWindow(CMainWindow& main);

 protected:
  bool OnItem(const tw::ui::Element& target) override;
};

class CTitleMenuWindow : public CPopupWindow {
 public:
  explicit CTitleMenuWindow(CMainWindow& main);

 protected:
  void OnCreated() override;
  bool OnItem(const tw::ui::Element& target) override;
};

class CAboutUsWindow : public CPopupWindow {
 public:
  explicit CAboutUsWindow(CMainWindow& main);

 protected:
  void OnCreated() override;
  bool OnItem(const tw::ui::Element& target) override;
};

class CContactUsWindow : public CPopupWindow {
 public:
  explicit CContactUsWindow(CMainWindow& main);

 protected:
  void OnCreated() override;
  bool OnItem(const tw::ui::Element& target) override;
  LResult OnOtherMessage(Msg msg, WParam wparam, LParam lparam, bool& handled) override;

 private:
  void Fill();
};

}  // namespace htmlayout
