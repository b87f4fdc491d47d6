// The tray icon of one window. First choice is a StatusNotifierItem on the session bus,
// registered with the org.kde.StatusNotifierWatcher (what KDE, XFCE, Cinnamon, most
// panels and GNOME's AppIndicator extension host); while no watcher is on the bus it is
// a GtkStatusIcon in an XEmbed system tray, if there is one (X11 only). Either shows the
// package's icon from the theme once installed, else the program's picture (at every size
// panels use, so HiDPI panels get a sharp one). The context-menu
// request is handed to the program, which shows its own; for panels that only show an
// item's menu themselves, the item also exports the program's menu items as a
// com.canonical.dbusmenu object (libdbusmenu-glib, the protocol's own library).
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/desktop.h"

namespace tw::desktop::gtk {

class TrayIcon {
 public:
  // `on_request` receives WM_LBUTTONDBLCLK (activate) or WM_RBUTTONDOWN (context menu)
  // and the screen point, on the UI thread.
  // Nothing is shown until Start().
  TrayIcon(std::string tooltip, std::string_view icon_png,
           std::function<void(Msg, Point)> on_request);
  ~TrayIcon();  // removes the icon from wherever it is shown
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Offers the item to the panels (StatusNotifierItem, else the X11 status icon); once.
  void Start();
  TrayHost host() const;
  // The menu's items; a click on one calls `on_item` with its id (on the UI thread).
  void SetMenu(const std::vector<TrayMenuItem>& items, std::function<void(int id)> on_item);
  // A new tool tip: the title and a line below it (empty: none); panels hear of it.
  void SetTooltip(std::string title, std::string detail);

 private:
  void StartStatusNotifier();
  void ExportMenu();  // items_ as the com.canonical.dbusmenu object, once on the bus
  void UseStatusIcon(bool use);
  void MaybeRegister();
  static void OnNameAcquired(GDBusConnection*, const gchar*, gpointer self);
  static void OnWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void OnWatcherVanished(GDBusConnection*, const gchar*, gpointer self);
  static void OnRegistered(GObject* source, GAsyncResult* result, gpointer self);
  static void OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError**, gpointer self);
  static void OnStatusIconActivate(GtkStatusIcon*, gpointer self);
  static void OnStatusIconPopup(GtkStatusIcon*, guint, guint, gpointer self);
  GVariant* PixmapVariant() const;
  static void OnMenuItemActivated(GObject* item, guint timestamp, gpointer self);

  std::string tooltip_;
  std::string tooltip_detail_;
  std::function<void(Msg, Point)> on_request_;
  GdkPixbuf* pixbuf_ = nullptr;  // null: the theme's network icon
  GBytes* png_ = nullptr;        // the picture's file, while pixbuf_ is set
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::string bus_name_;
  guint object_id_ = 0;
  guint own_id_ = 0;
  guint watch_id_ = 0;
  bool name_acquired_ = false;
  bool watcher_present_ = false;
  bool registered_ = false;  // the watcher accepted the item
  GtkStatusIcon* status_icon_ = nullptr;
  GObject* menu_server_ = nullptr;  // DbusmenuServer at kMenuPath, once a menu is set
  std::function<void(int id)> on_item_;
  std::vector<TrayMenuItem> items_;
  bool started_ = false;
};

}  // namespace tw::desktop::gtk
