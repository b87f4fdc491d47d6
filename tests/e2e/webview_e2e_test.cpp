// The main window's embedded browser on a real display: the navigation items load
// devservice's navigation and video pages into a WebKitGTK view over the browser element,
// watched through WebKit's own API, and the view is hidden with its element.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "client/core/main_window.h"
#include "platform/desktop/gtk/webview.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/source_tree_ui.h"

namespace tw::e2e {
namespace {

struct Watch {
  bool terminated = false;
  int finished_loads = 0;
};

TEST(WebViewE2eTest, NavigationItemsLoadTheSitesIntoAViewOverTheBrowserElement) {
  auto desktop = tw::desktop::CreateGtkDesktop();
  if (!desktop) GTEST_SKIP() << "no display";
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  auto service = DevService::Start(sandbox);
  ASSERT_TRUE(service) << "devservice did not start";

  SourceTreeUi source;
  htmlayout::ClientContext context;
  context.desktop = desktop.get();
  context.config.app_page.clear();
  context.config.nav_site = service->Setting("nav_site");
  context.config.video_site = service->Setting("video_site");
  ASSERT_FALSE(context.config.nav_site.empty());
  htmlayout::CMainWindow window(context, source);
  ASSERT_NE(window.Create(), 0u);
  desktop->ShowWindow(window.hwnd(), true);

  // Nothing of WebKit is made before the browser is opened.
  EXPECT_EQ(tw::desktop::gtk::WebViewWidgetOf(*desktop, window.hwnd()), nullptr)
      << "a web view made before any navigation";
  WebKitWebView* view = nullptr;
  GtkWidget* widget = nullptr;
  Watch watch;
  auto watch_view = [&] {
    widget = tw::desktop::gtk::WebViewWidgetOf(*desktop, window.hwnd());
    if (widget == nullptr || view != nullptr) return;
    view = WEBKIT_WEB_VIEW(widget);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, Watch* w) {
                       w->terminated = true;
                     }),
                     &watch);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, Watch* w) {
                       if (e == WEBKIT_LOAD_FINISHED) ++w->finished_loads;
                     }),
                     &watch);
  };

  // The signed-in view, where the navigation items are.
  tw::ui::Element(window.root()).SetAttribute("class", "normal-container index");
  window.Doc().Show("#bodyBox");
  window.Doc().Show("#navMenu");
  const tw::ui::Element element = window.root().Select("[type=\"webview\"]");
  ASSERT_TRUE(element);
  auto title_is = [&](const char* title) {
    const gchar* now = webkit_web_view_get_title(view);
    return watch.terminated || (now != nullptr && std::string(now) == title);
  };
  const struct {
    const char* item;
    const char* title;
  } items[] = {{"#navNav", "Navigation"}, {"#navVideo", "Video"}};
  for (const auto& item : items) {
    SCOPED_TRACE(item.item);
    const int loads_before = watch.finished_loads;
    ASSERT_TRUE(window.document().Press(window.root().Select(item.item)));
    // The press loads the browser and starts the load; its end arrives through the loop.
    watch_view();
    ASSERT_NE(view, nullptr) << "no web view after a navigation item was pressed";
    desktop->RunUntil(
        [&] {
          return watch.terminated || (title_is(item.title) && watch.finished_loads > loads_before);
        },
        std::chrono::seconds(30));
    if (watch.terminated) GTEST_SKIP() << "WebKitGTK's web process cannot run here";
    EXPECT_STREQ(webkit_web_view_get_title(view), item.title);
    EXPECT_EQ(webkit_web_view_get_uri(view),
              std::string(item.title == std::string("Video") ? context.config.video_site
                                                             : context.config.nav_site));

    // Over the element's box, in window coordinates.
    const std::optional<tw::ui::Box> box = window.document().BoxOf(element);
    ASSERT_TRUE(box) << "the browser element is not displayed after the press";
    auto placed = [&] {
      GtkAllocation a;
      gtk_widget_get_allocation(widget, &a);
      int x = -1, y = -1;
      gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
      return tw::ui::Box{x, y, a.width, a.height};
    };
    desktop->RunUntil([&] { return gtk_widget_get_mapped(widget) && placed() == *box; },
                      std::chrono::seconds(5));
    EXPECT_TRUE(gtk_widget_get_mapped(widget));
    EXPECT_EQ(placed(), *box);

    // What a person sees: the page's heading drawn inside the element's box (the page
    // is black text on white), kept as a picture beside the other views.
    GdkWindow* gdk = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
    auto dark_pixels_in_box = [&] {
      GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, box->x, box->y, box->width, box->height);
      if (shot == nullptr) return 0;
      int dark = 0;
      const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
      const guchar* pixels = gdk_pixbuf_get_pixels(shot);
      for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) {
          const guchar* p = pixels + y * stride + x * channels;
          if (p[0] < 64 && p[1] < 64 && p[2] < 64) ++dark;
        }
      }
      g_object_unref(shot);
      return dark;
    };
    desktop->RunUntil([&] { return dark_pixels_in_box() > 50; }, std::chrono::seconds(5));
    EXPECT_GT(dark_pixels_in_box(), 50) << "the page is not drawn over the element";
    const std::filesystem::path dir = std::filesystem::path(TW_BINARY_DIR) / "views";
    std::filesystem::create_directories(dir);
    const std::string png = (dir / ("browser-" + std::string(item.title) + ".png")).string();
    GdkPixbuf* whole = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk),
                                                  gdk_window_get_height(gdk));
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(gdk_pixbuf_save(whole, png.c_str(), "png", nullptr, nullptr));
    g_object_unref(whole);
    std::cout << "main window with the embedded browser: " << png << "\n";
  }

  // Back to the home page: the browser element is not displayed, nor is the view.
  ASSERT_TRUE(window.document().Press(window.root().Select(".nav-home")));
  desktop->RunUntil([&] { return !gtk_widget_get_visible(widget); }, std::chrono::seconds(5));
  EXPECT_FALSE(window.document().BoxOf(element));
  EXPECT_FALSE(gtk_widget_get_visible(widget));
  g_signal_handlers_disconnect_by_data(view, &watch);
}

}  // namespace
}  // namespace tw::e2e
