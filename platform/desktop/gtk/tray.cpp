#include "platform/desktop/gtk/tray.h"

#include <gdk/gdkx.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/system/debug.h"

namespace tw::desktop::gtk {
namespace {

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kThemeIcon[] = "network-wireless";
// The program's own icon, which its package installs into the hicolor theme (a scalable
// picture, and pictures at some sizes).
constexpr char kAppIcon[] = "com.tavolowifi.TavoloWiFi";
// The sizes of the pictures the item offers (IconPixmap): panels take the one that fits
// their height at their scale (22 or 24 at 1, 44 or 48 at 2) rather than shrinking one
// large picture themselves, which many do poorly.
constexpr int kPixmapSizes[] = {16, 22, 24, 32, 48, 64};

// The item's side of the protocol (freedesktop StatusNotifierItem). ItemIsMenu is false, so
// hosts that can send ContextMenu for the right button do; Menu names the exported menu
// (once the program gave one) for hosts that only show menus.
constexpr char kItemXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusNodeInfo* ItemInfo() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return info;
}

// Only a bus the session names: without one GIO would try to autolaunch a bus of its own.
bool SessionBusConfigured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && address[0] != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == '\0') return false;
  gchar* socket = g_build_filename(runtime, "bus", nullptr);
  const bool exists = g_file_test(socket, G_FILE_TEST_EXISTS);
  g_free(socket);
  return exists;
}

bool ThemeHasAppIcon() {
  return gdk_display_get_default() != nullptr &&
         gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kAppIcon);
}

// One picture of the protocol: its width, height and ARGB32 pixels in network byte order
// from a straight-alpha RGBA pixbuf.
void AddPixmap(GVariantBuilder* icons, GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  GByteArray* argb = g_byte_array_sized_new(static_cast<guint>(width * height * 4));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * 4;
      const guchar out[4] = {p[3], p[0], p[1], p[2]};
      g_byte_array_append(argb, out, 4);
    }
  }
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb->data, argb->len, 1);
  g_variant_builder_add(icons, "(ii@ay)", width, height, bytes);
  g_byte_array_unref(argb);
}

Point PointerPosition() {
  Point p;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return p;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &p.x, &p.y);
  return p;
}

}  // namespace

TrayIcon::TrayIcon(std::string tooltip, std::string_view icon_png,
                   std::function<void(Msg, Point)> on_request)
    : tooltip_(std::move(tooltip)), on_request_(std::move(on_request)) {
  if (!icon_png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon_png.data()),
                                icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
        pixbuf_ = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
        png_ = g_bytes_new(icon_png.data(), icon_png.size());
      }
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
      tw::sys::DebugOutput("tray: the icon image cannot be read; using the theme's icon");
    }
    g_object_unref(loader);
  }
}

void TrayIcon::Start() {
  if (started_) return;
  started_ = true;
  StartStatusNotifier();
  // Without a bus there is no watcher to wait for.
  if (bus_ == nullptr) UseStatusIcon(true);
  if (!items_.empty()) ExportMenu();
}

TrayIcon::~TrayIcon() {
  if (cancellable_ != nullptr) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  if (menu_server_ != nullptr) g_object_unref(menu_server_);
  if (object_id_ != 0) g_dbus_connection_unregister_object(bus_, object_id_);
  // Releasing the name is what tells the watcher that the item is gone.
  if (own_id_ != 0) g_bus_unown_name(own_id_);
  if (bus_ != nullptr) {
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  UseStatusIcon(false);
  if (pixbuf_ != nullptr) g_object_unref(pixbuf_);
  if (png_ != nullptr) g_bytes_unref(png_);
}

TrayHost TrayIcon::host() const {
  if (registered_) return TrayHost::kStatusNotifier;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (status_icon_ != nullptr && gtk_status_icon_is_embedded(status_icon_)) {
    return TrayHost::kXEmbed;
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  return TrayHost::kNone;
}

void TrayIcon::StartStatusNotifier() {
  if (!SessionBusConfigured()) return;
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus_ == nullptr) {
    tw::sys::DebugOutput(std::string("tray: no session bus: ") +
                         (error != nullptr ? error->message : "?"));
    g_clear_error(&error);
    return;
  }
  static const GDBusInterfaceVTable vtable = {&OnMethodCall, &OnGetProperty, nullptr, {}};
  object_id_ = g_dbus_connection_register_object(bus_, kItemPath, ItemInfo()->interfaces[0],
                                                 &vtable, this, nullptr, &error);
  if (object_id_ == 0) {
    tw::sys::DebugOutput(std::string("tray: cannot export the item: ") + error->message);
    g_clear_error(&error);
    g_clear_object(&bus_);
    return;
  }
  static std::atomic<int> serial{0};
  bus_name_ =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  own_id_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                         &OnNameAcquired, nullptr, this, nullptr);
  cancellable_ = g_cancellable_new();
  watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             &OnWatcherAppeared, &OnWatcherVanished, this, nullptr);
}

void TrayIcon::OnNameAcquired(GDBusConnection*, const gchar*, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  tray->name_acquired_ = true;
  tray->MaybeRegister();
}

void TrayIcon::OnWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  tray->watcher_present_ = true;
  tray->MaybeRegister();
}

// The watcher looks the item up by its name, so the name must be ours first.
void TrayIcon::MaybeRegister() {
  if (!name_acquired_ || !watcher_present_ || registered_) return;
  g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, &OnRegistered, this);
}

void TrayIcon::OnRegistered(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    // A cancelled call belongs to a tray that is gone: `self` must not be touched.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      tw::sys::DebugOutput(std::string("tray: the watcher refused the item: ") + error->message);
      static_cast<TrayIcon*>(self)->UseStatusIcon(true);
    }
    g_clear_error(&error);
    return;
  }
  g_variant_unref(reply);
  auto* tray = static_cast<TrayIcon*>(self);
  tray->registered_ = true;
  tray->UseStatusIcon(false);
}

void TrayIcon::OnWatcherVanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  tray->watcher_present_ = false;
  tray->registered_ = false;
  tray->UseStatusIcon(true);
}

void TrayIcon::SetTooltip(std::string title, std::string detail) {
  if (title == tooltip_ && detail == tooltip_detail_) return;
  tooltip_ = std::move(title);
  tooltip_detail_ = std::move(detail);
  if (status_icon_ != nullptr) {
    const std::string text = tooltip_ + (tooltip_detail_.empty() ? "" : "\n" + tooltip_detail_);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // the X11 tray's icon (XEmbed) has no successor
    gtk_status_icon_set_tooltip_text(status_icon_, text.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  if (object_id_ != 0) {
    g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem",
                                  "NewToolTip", nullptr, nullptr);
  }
}

void TrayIcon::SetMenu(const std::vector<TrayMenuItem>& items, std::function<void(int id)> on_item) {
  on_item_ = std::move(on_item);
  items_ = items;
  ExportMenu();
}

void TrayIcon::ExportMenu() {
  if (bus_ == nullptr) return;  // not started, or no session bus: nobody to show it
  if (menu_server_ == nullptr) {
    menu_server_ = G_OBJECT(dbusmenu_server_new(kMenuPath));
  }
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const TrayMenuItem& item : items_) {
    DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, item.label.c_str());
    g_object_set_data(G_OBJECT(entry), "tw-item-id", GINT_TO_POINTER(item.id));
    g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                     G_CALLBACK(&OnMenuItemActivated), this);
    dbusmenu_menuitem_child_append(root, entry);
    g_object_unref(entry);
  }
  dbusmenu_server_set_root(DBUSMENU_SERVER(menu_server_), root);
  g_object_unref(root);
}

void TrayIcon::OnMenuItemActivated(GObject* item, guint, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  const int id = GPOINTER_TO_INT(g_object_get_data(item, "tw-item-id"));
  if (tray->on_item_) tray->on_item_(id);
}

void TrayIcon::UseStatusIcon(bool use) {
  // An XEmbed tray exists only on X11; elsewhere GtkStatusIcon has nowhere to go (and
  // complains), and the item waits for a watcher instead.
  GdkDisplay* display = gdk_display_get_default();
  if (use && (display == nullptr || !GDK_IS_X11_DISPLAY(display))) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (!use) {
    if (status_icon_ != nullptr) {
      gtk_status_icon_set_visible(status_icon_, FALSE);
      g_signal_handlers_disconnect_by_data(status_icon_, this);
      g_clear_object(&status_icon_);
    }
    return;
  }
  if (status_icon_ != nullptr) return;
  // By name or from the picture's file (a GIcon): GTK draws either at the tray's size in
  // device pixels. A pixbuf would be shrunk to the size in units and then enlarged on a
  // HiDPI screen.
  if (ThemeHasAppIcon()) {
    status_icon_ = gtk_status_icon_new_from_icon_name(kAppIcon);
  } else if (png_ != nullptr) {
    GIcon* icon = g_bytes_icon_new(png_);
    status_icon_ = gtk_status_icon_new_from_gicon(icon);
    g_object_unref(icon);
  } else {
    status_icon_ = gtk_status_icon_new_from_icon_name(kThemeIcon);
  }
  gtk_status_icon_set_tooltip_text(status_icon_, tooltip_.c_str());
  gtk_status_icon_set_title(status_icon_, tooltip_.c_str());
  g_signal_connect(status_icon_, "activate", G_CALLBACK(&OnStatusIconActivate), this);
  g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(&OnStatusIconPopup), this);
  gtk_status_icon_set_visible(status_icon_, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void TrayIcon::OnStatusIconActivate(GtkStatusIcon*, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  tray->on_request_(WM_LBUTTONDBLCLK, PointerPosition());
}

void TrayIcon::OnStatusIconPopup(GtkStatusIcon*, guint, guint, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  tray->on_request_(WM_RBUTTONDOWN, PointerPosition());
}

void TrayIcon::OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* method, GVariant* parameters,
                            GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  const std::string name = method;
  if (name == "ContextMenu" || name == "Activate") {
    gint32 x = 0, y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    // Answer first: the program's menu runs a loop of its own before it returns.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    tray->on_request_(name == "Activate" ? WM_LBUTTONDBLCLK : WM_RBUTTONDOWN, Point{x, y});
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);  // SecondaryActivate, Scroll
}

GVariant* TrayIcon::PixmapVariant() const {
  GVariantBuilder icons;
  g_variant_builder_init(&icons, G_VARIANT_TYPE("a(iiay)"));
  if (pixbuf_ != nullptr) {
    const int width = gdk_pixbuf_get_width(pixbuf_);
    const int height = gdk_pixbuf_get_height(pixbuf_);
    const int largest = std::max(width, height);
    for (int size : kPixmapSizes) {
      if (size >= largest) break;  // larger ones are the picture itself, below
      GdkPixbuf* scaled = gdk_pixbuf_scale_simple(
          pixbuf_, std::max(1, width * size / largest), std::max(1, height * size / largest),
          GDK_INTERP_HYPER);
      if (scaled == nullptr) continue;
      AddPixmap(&icons, scaled);
      g_object_unref(scaled);
    }
    AddPixmap(&icons, pixbuf_);
  }
  return g_variant_builder_end(&icons);
}

GVariant* TrayIcon::OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* property, GError**, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  const std::string name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string("tavolowifi");
  if (name == "Title") return g_variant_new_string(tray->tooltip_.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "IconName") {
    // A name the panel finds in the theme is drawn at any size and scale; the pictures
    // below serve panels where the package is not installed.
    if (ThemeHasAppIcon()) return g_variant_new_string(kAppIcon);
    return g_variant_new_string(tray->pixbuf_ != nullptr ? "" : kThemeIcon);
  }
  if (name == "IconPixmap") return tray->PixmapVariant();
  if (name == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "",
                         g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         tray->tooltip_.c_str(), tray->tooltip_detail_.c_str());
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") {
    return g_variant_new_object_path(tray->menu_server_ != nullptr ? kMenuPath : "/NO_DBUSMENU");
  }
  return nullptr;
}

}  // namespace tw::desktop::gtk
