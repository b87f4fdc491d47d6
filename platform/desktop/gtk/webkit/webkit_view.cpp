// The WebKitGTK view behind the embedded browser, built as the module libtw_webview.so
// (see platform/desktop/gtk/webview.h) so that only a client that opens the browser loads
// WebKit.
//
// WebKitGTK behaves as an embedded browser should without further settings: a script error
// opens no dialog (it goes to the web inspector's console, which is off unless developer
// extras are enabled), and alert()/confirm() open WebKit's own in-view dialogs only when a
// page calls them. Nothing here needs silencing.

#include <webkit2/webkit2.h>

#include <algorithm>
#include <type_traits>

#include "platform/desktop/gtk/webview.h"

namespace tw::desktop::gtk {
namespace {

class WebKitView : public WebEngineView {
 public:
  WebKitView(WebKitWebView* view, std::function<void(const std::string&)> debug)
      : view_(view), debug_(std::move(debug)) {}
  ~WebKitView() override {
    g_signal_handlers_disconnect_by_data(view_, this);
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_))) {
      gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view_));
    }
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
  }
  WebKitView(const WebKitView&) = delete;
  WebKitView& operator=(const WebKitView&) = delete;

  void Connect() {
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&OnWebProcessTerminated), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&OnLoadFailed), this);
    g_signal_connect(view_, "create", G_CALLBACK(&OnCreate), this);
  }

  void Place(const Rect& rect, bool visible) override {
    rect_ = rect;
    visible_ = visible;
    Apply();
  }

  void Navigate(const std::string& url) override {
    if (failed_ || url.empty()) return;
    webkit_web_view_load_uri(view_, url.c_str());
  }

  GtkWidget* widget() const override { return GTK_WIDGET(view_); }

 private:
  void Apply() {
    GtkWidget* widget = GTK_WIDGET(view_);
    if (!visible_ || failed_ || rect_.Width() <= 0 || rect_.Height() <= 0) {
      gtk_widget_hide(widget);
      return;
    }
    gtk_widget_set_margin_start(widget, std::max(rect_.left, 0));
    gtk_widget_set_margin_top(widget, std::max(rect_.top, 0));
    gtk_widget_set_size_request(widget, rect_.Width(), rect_.Height());
    gtk_widget_show(widget);
  }

  static void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed or could not start"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                          ? "exceeded its memory limit"
                          : "was ended";
    self->debug_(std::string("embedded browser: the web process ") + why +
                 "; the browser element stays empty");
    self->failed_ = true;
    self->Apply();
  }

  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer data) {
    static_cast<WebKitView*>(data)->debug_(std::string("embedded browser: could not load ") +
                                           (uri != nullptr ? uri : "") + ": " +
                                           (error != nullptr ? error->message : "unknown error"));
    return FALSE;  // WebKit shows its own error page in the view
  }

  // A link that asks for a new window (target=_blank, window.open) opens in this view: the
  // element has room for one page only.
  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (request != nullptr) self->Navigate(webkit_uri_request_get_uri(request));
    return nullptr;
  }

  WebKitWebView* view_;  // a reference of ours; the overlay holds another while it shows it
  std::function<void(const std::string&)> debug_;
  Rect rect_;
  bool visible_ = false;
  bool failed_ = false;
};

WebEngineView* Create(GtkOverlay* overlay, std::function<void(const std::string&)> debug,
                      std::string* why_not) {
  if (overlay == nullptr) {
    if (why_not != nullptr) *why_not = "the window has no place for a web view";
    return nullptr;
  }
  // The web process starts lazily, on the first load; its failure arrives as
  // web-process-terminated (or a failed load), handled above.
  GtkWidget* widget = webkit_web_view_new();
  if (widget == nullptr) {
    if (why_not != nullptr) *why_not = "WebKitGTK could not make a web view";
    return nullptr;
  }
  auto* view = new WebKitView(WEBKIT_WEB_VIEW(g_object_ref_sink(widget)), std::move(debug));
  gtk_widget_set_halign(widget, GTK_ALIGN_START);
  gtk_widget_set_valign(widget, GTK_ALIGN_START);
  gtk_widget_set_no_show_all(widget, TRUE);  // shown when placed, not with the window
  gtk_overlay_add_overlay(overlay, widget);
  view->Connect();
  return view;
}

}  // namespace
}  // namespace tw::desktop::gtk

extern "C" __attribute__((visibility("default"))) tw::desktop::gtk::WebEngineView*
tw_create_web_engine_view(GtkOverlay* overlay, std::function<void(const std::string&)> debug,
                          std::string* why_not) {
  static_assert(std::is_same_v<decltype(&tw_create_web_engine_view),
                               tw::desktop::gtk::CreateWebEngineViewFn>);
  return tw::desktop::gtk::Create(overlay, std::move(debug), why_not);
}
