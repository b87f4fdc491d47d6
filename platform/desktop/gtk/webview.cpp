// WebKitGTK behaves as an embedded browser should without further settings: a script error
// opens no dialog (it goes to the web inspector's console, which is off unless developer
// extras are enabled), and alert()/confirm() open WebKit's own in-view dialogs only when a
// page calls them. Nothing here needs silencing.

#include "platform/desktop/gtk/webview.h"

#include <algorithm>

#include "platform/desktop/gtk/gtk_desktop.h"
#include "platform/system/debug.h"

namespace tw::desktop::gtk {

std::unique_ptr<WebView> WebView::Create(GtkOverlay* overlay, std::string* why_not) {
  if (overlay == nullptr) {
    if (why_not != nullptr) *why_not = "the window has no place for a web view";
    return nullptr;
  }
  // The web process starts lazily, on the first load; its failure arrives as
  // web-process-terminated (or a failed load), handled below.
  GtkWidget* widget = webkit_web_view_new();
  if (widget == nullptr) {
    if (why_not != nullptr) *why_not = "WebKitGTK could not make a web view";
    return nullptr;
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(widget));
  std::unique_ptr<WebView> self(new WebView(view));
  gtk_widget_set_halign(widget, GTK_ALIGN_START);
  gtk_widget_set_valign(widget, GTK_ALIGN_START);
  gtk_widget_set_no_show_all(widget, TRUE);  // shown when placed, not with the window
  gtk_overlay_add_overlay(overlay, widget);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&OnWebProcessTerminated), self.get());
  g_signal_connect(view, "load-failed", G_CALLBACK(&OnLoadFailed), self.get());
  g_signal_connect(view, "create", G_CALLBACK(&OnCreate), self.get());
  return self;
}

WebView::~WebView() {
  g_signal_handlers_disconnect_by_data(view_, this);
  if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_))) {
    gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view_));
  }
  gtk_widget_destroy(GTK_WIDGET(view_));
  g_object_unref(view_);
}

void WebView::Place(const Rect& rect, bool visible) {
  rect_ = rect;
  visible_ = visible;
  Apply();
}

void WebView::Apply() {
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

void WebView::Navigate(const std::string& url) {
  if (failed_ || url.empty()) return;
  webkit_web_view_load_uri(view_, url.c_str());
}

void WebView::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer data) {
  auto* self = static_cast<WebView*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed or could not start"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "exceeded its memory limit"
                        : "was ended";
  tw::sys::DebugOutput(std::string("embedded browser: the web process ") + why +
                       "; the browser element stays empty");
  self->failed_ = true;
  self->Apply();
}

gboolean WebView::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer) {
  tw::sys::DebugOutput(std::string("embedded browser: could not load ") +
                       (uri != nullptr ? uri : "") + ": " +
                       (error != nullptr ? error->message : "unknown error"));
  return FALSE;  // WebKit shows its own error page in the view
}

// A link that asks for a new window (target=_blank, window.open) opens in this view: the
// element has room for one page only.
GtkWidget* WebView::OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (request != nullptr) self->Navigate(webkit_uri_request_get_uri(request));
  return nullptr;
}

// --- GtkDesktop ---

bool GtkDesktop::CreateWebView(Hwnd owner, std::string* why_not) {
  if (!OnUiThread()) {
    if (why_not != nullptr) *why_not = "not on the user-interface thread";
    return false;
  }
  Widgets* w = WidgetsOf(owner);
  if (w == nullptr) {
    if (why_not != nullptr) *why_not = "no such window";
    return false;
  }
  if (web_views_.count(owner) != 0) return true;
  std::unique_ptr<WebView> view = WebView::Create(GTK_OVERLAY(w->overlay), why_not);
  if (!view) return false;
  web_views_[owner] = std::move(view);
  return true;
}

void GtkDesktop::PlaceWebView(Hwnd owner, const Rect& rect, bool visible) {
  // Callers place it from their painting; a widget is resized outside the drawing cycle.
  Later([owner, rect, visible](GtkDesktop& d) {
    auto it = d.web_views_.find(owner);
    if (it != d.web_views_.end()) it->second->Place(rect, visible);
  });
}

void GtkDesktop::NavigateWebView(Hwnd owner, const std::string& url) {
  OnUi([owner, url](GtkDesktop& d) {
    auto it = d.web_views_.find(owner);
    if (it != d.web_views_.end()) it->second->Navigate(url);
  });
}

void GtkDesktop::DestroyWebView(Hwnd owner) {
  OnUi([owner](GtkDesktop& d) { d.web_views_.erase(owner); });
}

WebKitWebView* WebViewOf(Desktop& desktop, Hwnd owner) {
  auto* gtk = dynamic_cast<GtkDesktop*>(&desktop);
  if (gtk == nullptr) return nullptr;
  WebView* view = gtk->WebViewFor(owner);
  return view != nullptr ? view->view() : nullptr;
}

}  // namespace tw::desktop::gtk
