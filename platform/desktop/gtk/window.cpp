// GTK windows: one undecorated GtkWindow with a drawing area per window of ours, its
// geometry and visibility, and what the window manager asks of it.

#include <algorithm>

#include "platform/desktop/gtk/gtk_desktop.h"

namespace tw::desktop::gtk {

void GtkDesktop::CreateWidgets(Hwnd hwnd, const WindowSpec& spec) {
  Widgets w;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w.window);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_decorated(window, FALSE);  // the document draws its own title bar
  gtk_window_set_default_size(window, std::max(spec.rect.Width(), 1),
                              std::max(spec.rect.Height(), 1));
  gtk_window_move(window, spec.rect.left, spec.rect.top);
  if (Widgets* owner = WidgetsOf(spec.owner)) {
    gtk_window_set_transient_for(window, GTK_WINDOW(owner->window));
    gtk_window_set_skip_taskbar_hint(window, TRUE);
  }
  w.area = gtk_drawing_area_new();
  gtk_widget_set_app_paintable(w.area, TRUE);
  gtk_container_add(GTK_CONTAINER(w.window), w.area);
  gtk_widget_show(w.area);

  Connect(w.window, "delete-event", G_CALLBACK(&OnDelete), hwnd);
  Connect(w.window, "configure-event", G_CALLBACK(&OnConfigure), hwnd);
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
  w.window = w.area = nullptr;
}

void GtkDesktop::ApplyVisible(Hwnd hwnd) {
  Widgets* w = WidgetsOf(hwnd);
  if (w == nullptr || !IsWindow(hwnd)) return;
  const Rect rect = GetWindowRect(hwnd);
  const bool visible = IsVisible(hwnd);
  GtkWindow* window = GTK_WINDOW(w->window);
  if (visible && !gtk_widget_get_visible(w->window)) {
    gtk_window_move(window, rect.left, rect.top);
    gtk_window_resize(window, std::max(rect.Width(), 1), std::max(rect.Height(), 1));
    gtk_widget_show(w->window);
  } else if (!visible) {
    gtk_widget_hide(w->window);
  }
}

void GtkDesktop::ApplyGeometry(Hwnd hwnd) {
  Widgets* w = WidgetsOf(hwnd);
  if (w == nullptr) return;
  const Rect rect = GetWindowRect(hwnd);
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_move(window, rect.left, rect.top);
  gtk_window_resize(window, std::max(rect.Width(), 1), std::max(rect.Height(), 1));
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

}  // namespace tw::desktop::gtk
