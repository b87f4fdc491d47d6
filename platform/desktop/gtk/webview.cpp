// Loading the embedded browser's module on the first navigation, and the Desktop's web
// view calls.

#include "platform/desktop/gtk/webview.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/desktop/gtk/gtk_desktop.h"
#include "platform/system/debug.h"

namespace tw::desktop::gtk {
namespace {

// Loaded once per process and never unloaded: WebKit keeps threads and GLib types alive.
CreateWebEngineViewFn LoadModule(std::string* why_not) {
  // Holds the reason from the single load attempt, so every later call that finds no entry point
  // can still report why.
  static std::string failure;
  // The lambda runs once, on the first call, and its result is kept for the process whether it is
  // null or not, so a failed load is never tried again.
  static const CreateWebEngineViewFn create = []() -> CreateWebEngineViewFn {
    const std::string path = WebViewModulePath();
    // RTLD_NOW resolves every symbol of the module at load time, so a missing dependency fails
    // here and not at a later call; RTLD_LOCAL keeps its symbols out of the global namespace.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      // dlerror may return null, hence the fallback text.
      const char* error = dlerror();
      failure = "cannot load " + path + ": " + (error != nullptr ? error : "unknown error");
      return nullptr;
    }
    // Only the entry point is looked up; the module handle is not kept, since it is never closed.
    auto fn = reinterpret_cast<CreateWebEngineViewFn>(dlsym(module, kCreateWebEngineView));
    if (fn == nullptr) failure = path + " has no " + kCreateWebEngineView;
    return fn;
  }();
  // why_not is written only on failure and only when the caller asked for it.
  if (create == nullptr && why_not != nullptr) *why_not = failure;
  return create;
}

}  // namespace

// /proc/self/exe links to the running executable, e.g. /opt/tw/bin/tw gives
// /opt/tw/bin/libtw_webview.so.
std::string WebViewModulePath() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, ec is set instead of an exception being thrown, and the bare file
  // name is returned.
  return (ec ? std::filesystem::path(kWebViewModule) : exe.parent_path() / kWebViewModule).string();
}

// The placement is stored even before the engine exists, so the first navigation can apply it.
void WebView::Place(const Rect& rect, bool visible) {
  rect_ = rect;
  visible_ = visible;
  if (engine_) engine_->Place(rect, visible);
}

void WebView::Navigate(const std::string& url) {
  // failed_ stays set: after one failure no later navigation retries the load. An empty URL never
  // triggers loading.
  if (failed_ || url.empty()) return;
  if (!engine_) {
    std::string why_not;
    CreateWebEngineViewFn create = LoadModule(&why_not);
    if (create != nullptr) {
      // create may return null and fill why_not itself.
      engine_.reset(create(
          overlay_, [](const std::string& text) { tw::sys::DebugOutput(text); }, &why_not));
    }
    if (!engine_) {
      failed_ = true;
      tw::sys::DebugOutput("embedded browser: " + why_not + "; the browser element stays empty");
      return;
    }
    // Place calls made before this point found no engine, so the stored placement is applied now,
    // before the first page loads.
    engine_->Place(rect_, visible_);
  }
  engine_->Navigate(url);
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
  // Only the module's presence is checked here; loading it waits for the first navigation.
  const std::string module = WebViewModulePath();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(module, ec)) {
    if (why_not != nullptr) *why_not = "the web browser module " + module + " is missing";
    return false;
  }
  web_views_[owner] = std::make_unique<WebView>(GTK_OVERLAY(w->overlay));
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

GtkWidget* WebViewWidgetOf(Desktop& desktop, Hwnd owner) {
  auto* gtk = dynamic_cast<GtkDesktop*>(&desktop);
  if (gtk == nullptr) return nullptr;
  WebView* view = gtk->WebViewFor(owner);
  return view != nullptr ? view->widget() : nullptr;
}

}  // namespace tw::desktop::gtk
