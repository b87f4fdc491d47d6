// GTK windows: one undecorated GtkWindow with a drawing area per window of ours, its
// geometry and visibility, and what the window manager asks of it.

#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>

#include "platform/desktop/gtk/accessible.h"
#include "platform/desktop/gtk/gtk_desktop.h"
#include "platform/system/debug.h"

namespace tw::desktop::gtk {

namespace {

// How long a shown window's tray icon waits for the window's first frame.
constexpr int kTrayWithoutFrameMs = 2000;

}  // namespace

bool GtkDesktop::PlacesWindows() { return GDK_IS_X11_DISPLAY(gdk_display_get_default()); }

void GtkDesktop::CreateWidgets(Hwnd hwnd, const WindowSpec& spec) {
  Widgets w;
  Widgets* owner = WidgetsOf(spec.owner);
  const bool places = PlacesWindows();
  // Where the compositor places every window, a menu with an anchor is a popup of its
  // owner's, placed relative to the anchor (an xdg popup).
  w.popup = !places && spec.tool_window && owner != nullptr && spec.anchor.Width() > 0 &&
            spec.anchor.Height() > 0;
  w.owner = spec.owner;
  w.anchor = spec.anchor;
  w.window = gtk_window_new(w.popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w.window);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_decorated(window, FALSE);  // the document draws its own title bar
  gtk_window_set_default_size(window, std::max(spec.rect.Width(), 1),
                              std::max(spec.rect.Height(), 1));
  if (places) gtk_window_move(window, spec.rect.left, spec.rect.top);
  if (owner != nullptr) {
    gtk_window_set_transient_for(window, GTK_WINDOW(owner->window));
    gtk_window_set_skip_taskbar_hint(window, TRUE);
  }
  if (spec.topmost && places) gtk_window_set_keep_above(window, TRUE);
  w.menu = spec.tool_window;
  if (w.popup) {
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_POPUP_MENU);
    Connect(w.window, "window-state-event", G_CALLBACK(&OnPopupState), hwnd);
  } else if (spec.tool_window) {
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
  } else if (owner != nullptr && !places) {
    // The owner's dialogs (about, contact): the compositor places them by their owner
    // (GNOME centres them on it; weston keeps them on the screen).
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  }
  w.area = NewDocumentArea(this, hwnd);  // its accessible is the document's content
  gtk_widget_set_app_paintable(w.area, TRUE);
  w.overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(w.overlay), w.area);
  gtk_container_add(GTK_CONTAINER(w.window), w.overlay);
  gtk_widget_show(w.area);
  gtk_widget_show(w.overlay);

  Connect(w.window, "delete-event", G_CALLBACK(&OnDelete), hwnd);
  Connect(w.window, "configure-event", G_CALLBACK(&OnConfigure), hwnd);
  Connect(w.window, "notify::scale-factor", G_CALLBACK(&OnScaleChanged), hwnd);
  ConnectInput(hwnd, w);
  ConnectPaint(hwnd, w);
  widgets_[hwnd] = w;
}

void GtkDesktop::DestroyWidgets(Widgets& w) {
  if (w.im != nullptr) {
    gtk_im_context_set_client_window(w.im, nullptr);
    g_object_unref(w.im);
    w.im = nullptr;
  }
  if (w.window != nullptr) gtk_widget_destroy(w.window);
  w.window = w.overlay = w.area = nullptr;
}

void GtkDesktop::ApplyVisible(Hwnd hwnd) {
  Widgets* w = WidgetsOf(hwnd);
  if (w == nullptr || !IsWindow(hwnd)) return;
  const Rect rect = GetWindowRect(hwnd);
  const bool visible = IsVisible(hwnd);
  GtkWindow* window = GTK_WINDOW(w->window);
  if (visible && !gtk_widget_get_visible(w->window)) {
    if (PlacesWindows()) gtk_window_move(window, rect.left, rect.top);
    gtk_window_resize(window, std::max(rect.Width(), 1), std::max(rect.Height(), 1));
    if (w->popup) {
      ShowPopup(*w);
    } else {
      gtk_widget_show(w->window);
    }
  } else if (!visible) {
    gtk_widget_hide(w->window);
  }
}

void GtkDesktop::ApplyGeometry(Hwnd hwnd) {
  Widgets* w = WidgetsOf(hwnd);
  if (w == nullptr) return;
  const Rect rect = GetWindowRect(hwnd);
  GtkWindow* window = GTK_WINDOW(w->window);
  if (PlacesWindows()) gtk_window_move(window, rect.left, rect.top);
  gtk_window_resize(window, std::max(rect.Width(), 1), std::max(rect.Height(), 1));
}

void GtkDesktop::ShowPopup(Widgets& w) {
  Widgets* owner = WidgetsOf(w.owner);
  if (owner == nullptr || !gtk_widget_get_realized(owner->window)) {
    gtk_widget_show(w.window);  // no owner on the screen to hang it from: as it comes
    return;
  }
  gtk_widget_realize(w.area);  // and the window: its GdkWindow, transient for the owner's
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  const GdkRectangle anchor{w.anchor.left, w.anchor.top, w.anchor.Width(), w.anchor.Height()};
  gdk_window_move_to_rect(gdk, &anchor, GDK_GRAVITY_SOUTH_EAST, GDK_GRAVITY_NORTH_EAST,
                          GdkAnchorHints(GDK_ANCHOR_FLIP_Y | GDK_ANCHOR_SLIDE), 0, 0);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window));
  if (seat != nullptr && w.menu) {
    // Taken as it maps (GDK shows it from the prepare call): the compositor gives an
    // xdg popup its grab only then, and ends it with a press on another program. Not
    // owner_events, as on X11: presses on our own windows come here.
    const GdkGrabStatus status = gdk_seat_grab(
        seat, gtk_widget_get_window(w.area), GDK_SEAT_CAPABILITY_ALL, FALSE, nullptr, nullptr,
        [](GdkSeat*, GdkWindow*, gpointer window) { gtk_widget_show(GTK_WIDGET(window)); },
        w.window);
    w.grabbed = status == GDK_GRAB_SUCCESS;
  }
  if (!gtk_widget_get_visible(w.window)) gtk_widget_show(w.window);
}

void GtkDesktop::SysCommand(Hwnd hwnd, WParam command) {
  Widgets* w = WidgetsOf(hwnd);
  if (w == nullptr) return;
  GtkWindow* window = GTK_WINDOW(w->window);
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);
  switch (command) {
    case SC_MINIMIZE:
      gtk_window_iconify(window);
      break;
    case SC_MAXIMIZE:
      gtk_window_maximize(window);
      break;
    case SC_RESTORE:
      if (state & GDK_WINDOW_STATE_ICONIFIED) {
        gtk_window_deiconify(window);
      } else {
        gtk_window_unmaximize(window);
      }
      break;
    case SC_CLOSE:
      CallHandler(hwnd, WM_CLOSE, 0, 0);
      break;
    default:
      break;
  }
}

void GtkDesktop::RefreshWorkArea() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) return;
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor, &r);
  if (r.width <= 0 || r.height <= 0) return;
  std::lock_guard<std::mutex> lock(work_area_mu_);
  work_area_ = Rect{r.x, r.y, r.x + r.width, r.y + r.height};
}

gboolean GtkDesktop::OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* link = static_cast<Link*>(data);
  GtkDesktop* d = link->desktop;
  // The window manager's close button asks; the window's WM_CLOSE decides.
  if (!d->closing_ && d->IsEnabled(link->hwnd)) d->PostMessage(link->hwnd, WM_CLOSE, 0, 0);
  return TRUE;
}

gboolean GtkDesktop::OnPopupState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* link = static_cast<Link*>(data);
  GtkDesktop* d = link->desktop;
  if (d->closing_ || (event->changed_mask & GDK_WINDOW_STATE_WITHDRAWN) == 0 ||
      (event->new_window_state & GDK_WINDOW_STATE_WITHDRAWN) == 0) {
    return FALSE;
  }
  // Withdrawn while we still show it: the compositor dismissed the popup.
  if (d->IsVisible(link->hwnd)) {
    d->Later([hwnd = link->hwnd](GtkDesktop& desktop) {
      if (desktop.IsVisible(hwnd)) desktop.DismissMenu(hwnd);
    });
  }
  return FALSE;
}

void GtkDesktop::OnScaleChanged(GObject* window, GParamSpec*, gpointer data) {
  auto* link = static_cast<Link*>(data);
  GtkDesktop* d = link->desktop;
  Widgets* w = d->WidgetsOf(link->hwnd);
  if (d->closing_ || w == nullptr) return;
  // Moved to a screen of another scale, or the screen's scale changed: the window keeps its
  // size in units and is drawn again, whole, at the new scale (no part of it drawn at the
  // old one may stay).
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  sys::DebugOutput("window: drawn at scale " + std::to_string(scale));
  gtk_widget_queue_draw(w->area);
}

gboolean GtkDesktop::OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* link = static_cast<Link*>(data);
  GtkDesktop* d = link->desktop;
  if (d->closing_) return FALSE;
  const Rect now{event->x, event->y, event->x + event->width, event->y + event->height};
  bool resized = false;
  if (!d->queue_->SetRect(link->hwnd, now, &resized)) return FALSE;
  if (resized) d->CallHandler(link->hwnd, WM_SIZE, 0, SizeParam(now));
  return FALSE;
}

// The time stamp the window manager's focus-stealing prevention accepts for a request
// that did not come with a user event (a second start): the X server's current time.
static guint32 ServerTime(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
  return GDK_CURRENT_TIME;
}

void GtkDesktop::BringToFront(Hwnd hwnd) {
  if (!OnUiThread() || !queue_->SetVisible(hwnd, true)) return;
  Widgets* w = WidgetsOf(hwnd);
  if (w == nullptr) return;
  const std::string token = TakeActivationToken();
  ApplyVisible(hwnd);
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_deiconify(window);
#ifdef GDK_WINDOWING_WAYLAND
  // A Wayland compositor raises and activates a window only for an activation token: the
  // one the launcher gave the second start, which presenting hands on (xdg-activation).
  GdkDisplay* display = gtk_widget_get_display(w->window);
  if (!token.empty() && GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    sys::DebugOutput("window: comes forward with the launcher's activation token");
  }
#endif
  gtk_window_present_with_time(window, ServerTime(w->window));
  SetFocus(hwnd);
  gtk_widget_grab_focus(w->area);
}

bool GtkDesktop::IsMinimized(Hwnd hwnd) const {
  auto it = widgets_.find(hwnd);
  if (it == widgets_.end()) return false;
  GdkWindow* gdk = gtk_widget_get_window(it->second.window);
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Point GtkDesktop::CursorPos() const {
  Point p;
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &p.x, &p.y);
  return p;
}

void GtkDesktop::ActivateOnClick(Hwnd hwnd, guint32 time) {
  Widgets* w = WidgetsOf(hwnd);
  if (w == nullptr || gtk_window_is_active(GTK_WINDOW(w->window))) return;
  // Without a window manager nobody moves the X input focus: ask for it directly.
  if (GdkWindow* gdk = gtk_widget_get_window(w->window)) gdk_window_focus(gdk, time);
}

bool GtkDesktop::AddTrayIcon(Hwnd owner, Msg callback, const std::string& tooltip,
                             std::string_view icon_png) {
  if (!OnUiThread() || !IsWindow(owner)) return false;
  tray_callbacks_[owner] = callback;
  trays_[owner] =
      std::make_unique<TrayIcon>(tooltip, icon_png, [this, owner, callback](Msg mouse, Point at) {
        PostMessage(owner, callback, static_cast<WParam>(MakePointParam(at.x, at.y)),
                    static_cast<LParam>(mouse));
      });
  // Setting the tray up (a session bus connection, or the X11 status icon and its theme)
  // would delay the window's first frame: the tray follows that frame. A window not shown
  // when the loop turns gets its tray then, and one shown but never drawn (another
  // workspace) after a while.
  Later([owner](GtkDesktop& d) {
    Widgets* w = d.WidgetsOf(owner);
    if (w != nullptr && !w->drawn && gtk_widget_get_visible(w->window)) {
      // The first draw starts it.
      d.Later([owner](GtkDesktop& d) { d.StartTray(owner); }, G_PRIORITY_DEFAULT_IDLE,
              kTrayWithoutFrameMs);
      return;
    }
    d.StartTray(owner);
  });
  return true;
}

void GtkDesktop::StartTray(Hwnd owner) {
  if (auto it = trays_.find(owner); it != trays_.end()) it->second->Start();
}

void GtkDesktop::Notify(const std::string& title, const std::string& body) {
  if (!OnUiThread()) return;
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("tavolowifi"));
  auto* last = new std::shared_ptr<std::uint32_t>(last_notification_);
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", "塔沃WiFi", **last, "network-wireless", title.c_str(),
                    body.c_str(), nullptr, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<std::uint32_t>> last(
            static_cast<std::shared_ptr<std::uint32_t>*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply == nullptr) return;  // no notification service: nothing to replace later
        g_variant_get(reply, "(u)", last->get());
        g_variant_unref(reply);
      },
      last);
  g_object_unref(bus);
}

void GtkDesktop::SetTrayMenu(Hwnd owner, const std::vector<TrayMenuItem>& items) {
  if (!OnUiThread()) return;
  auto it = trays_.find(owner);
  if (it == trays_.end()) return;
  it->second->SetMenu(items, [this, owner](int id) {
    PostMessage(owner, tray_callbacks_[owner], static_cast<WParam>(id), WM_COMMAND);
  });
}

void GtkDesktop::SetTrayTooltip(Hwnd owner, const std::string& title, const std::string& detail) {
  if (!OnUiThread()) return;
  if (auto it = trays_.find(owner); it != trays_.end()) it->second->SetTooltip(title, detail);
}

void GtkDesktop::RemoveTrayIcon(Hwnd owner) {
  if (OnUiThread()) trays_.erase(owner);
}

TrayHost GtkDesktop::GetTrayHost() const {
  for (const auto& [owner, tray] : trays_) {
    const TrayHost host = tray->host();
    if (host != TrayHost::kNone) return host;
  }
  return TrayHost::kNone;
}

void GtkDesktop::AttachShadow(Hwnd parent, const ShadowParams& params) {
  if (!OnUiThread()) return;
  Widgets* w = WidgetsOf(parent);
  if (w == nullptr) return;
  // The helper windows that draw it are placed in absolute screen coordinates, which only
  // X11 has: elsewhere (Wayland) the compositor draws the windows' shadows, or none.
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(w->window))) return;
  auto& shadow = shadows_[parent];
  if (!shadow) {
    shadow =
        std::make_unique<CWndShadow>(w->window, [this, parent] { return GetWindowRect(parent); });
  }
  shadow->SetParams(params);
}

Rect GtkDesktop::ShadowRect(Hwnd parent) const {
  auto it = shadows_.find(parent);
  return it == shadows_.end() ? Rect{} : it->second->ShownRect();
}

}  // namespace tw::desktop::gtk
