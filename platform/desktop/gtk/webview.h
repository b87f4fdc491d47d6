// The embedded web browser of a window: a WebKitGTK view laid over the window's drawing
// area (a GtkOverlay child), so it moves with the window by itself and only needs placing
// when the document lays its element out anew.
//
// WebKitGTK and what it pulls in (JavaScriptCore, a GL stack, speech synthesis) hold tens
// of megabytes of relocated pages once loaded, so it lives in a module of its own
// (libtw_webview.so beside the executable) that is loaded, and the view made, on the first
// navigation: a client whose browser is never opened does not pay for it.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/desktop/desktop.h"

namespace tw::desktop::gtk {

// A view made by the module; UI thread only.
class WebEngineView {
 public:
  virtual ~WebEngineView() = default;
  // At `rect` (window coordinates) and shown, or hidden.
  virtual void Place(const Rect& rect, bool visible) = 0;
  virtual void Navigate(const std::string& url) = 0;
  // The WebKitWebView itself (tests watch it through WebKit's own API).
  virtual GtkWidget* widget() const = 0;
};

// The module's one entry point (extern "C", found with dlsym): a view inside `overlay`,
// hidden until placed; null with the reason in `why_not` when none can be made. `debug`
// receives what the view reports later (a web process that failed, a page that did not load).
using CreateWebEngineViewFn = WebEngineView* (*)(GtkOverlay* overlay,
                                                 std::function<void(const std::string&)> debug,
                                                 std::string* why_not);
inline constexpr char kWebViewModule[] = "libtw_webview.so";
inline constexpr char kCreateWebEngineView[] = "tw_create_web_engine_view";

// A window's web view as the document sees it: wanted once the document has a browser
// element, made on the first navigation, placed whenever the element is laid out.
class WebView {
 public:
  explicit WebView(GtkOverlay* overlay) : overlay_(overlay) {}

  void Place(const Rect& rect, bool visible);
  void Navigate(const std::string& url);
  // The view, once the first navigation made it (null before, or when it could not be).
  GtkWidget* widget() const { return engine_ ? engine_->widget() : nullptr; }

 private:
  GtkOverlay* overlay_;
  std::unique_ptr<WebEngineView> engine_;
  bool failed_ = false;  // the module or the view could not be made: the element stays empty
  Rect rect_;
  bool visible_ = false;
};

// Where the module is looked for: beside the running executable.
std::string WebViewModulePath();

// The web view widget of `owner` on a GTK desktop (null: another backend, or no
// navigation made one yet); for tests that watch it through WebKit's own API.
GtkWidget* WebViewWidgetOf(Desktop& desktop, Hwnd owner);

}  // namespace tw::desktop::gtk
