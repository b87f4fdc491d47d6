// The embedded web browser of a window: a WebKitGTK view laid over the window's drawing
// area (a GtkOverlay child), so it moves with the window by itself and only needs placing
// when the document lays its element out anew.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/desktop/desktop.h"

namespace tw::desktop::gtk {

class WebView {
 public:
  // A view inside `overlay`, hidden until placed. Null, with the reason in `why_not`, when
  // no view can be made.
  static std::unique_ptr<WebView> Create(GtkOverlay* overlay, std::string* why_not);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  void Place(const Rect& rect, bool visible);
  void Navigate(const std::string& url);
  WebKitWebView* view() const { return view_; }
  // The web process could not start or died: the view stays hidden from then on.
  bool failed() const { return failed_; }

 private:
  explicit WebView(WebKitWebView* view) : view_(view) {}
  void Apply();
  static void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer self);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer self);
  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer self);

  WebKitWebView* view_;  // a reference of ours; the overlay holds another while it shows it
  Rect rect_;
  bool visible_ = false;
  bool failed_ = false;
};

// The web view of `owner` on a GTK desktop (null: another backend, or none made); for
// tests that watch it through WebKit's own API.
WebKitWebView* WebViewOf(Desktop& desktop, Hwnd owner);

}  // namespace tw::desktop::gtk
