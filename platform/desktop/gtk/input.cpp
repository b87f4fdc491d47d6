// Pointer, keyboard and focus events of our GTK windows, turned into messages.

#include <cmath>

#include "platform/desktop/gtk/gtk_desktop.h"
#include "platform/desktop/gtk/keys.h"

namespace tw::desktop::gtk {

void GtkDesktop::ConnectInput(Hwnd hwnd, Widgets& w) {
  gtk_widget_set_can_focus(w.area, TRUE);
  gtk_widget_add_events(w.area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK |
                                    GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK | GDK_SCROLL_MASK |
                                    GDK_SMOOTH_SCROLL_MASK);
  gtk_widget_grab_focus(w.area);
  Connect(w.window, "key-press-event", G_CALLBACK(&OnKey), hwnd);
  Connect(w.window, "key-release-event", G_CALLBACK(&OnKey), hwnd);
  Connect(w.window, "focus-in-event", G_CALLBACK(&OnFocusChange), hwnd);
  Connect(w.window, "focus-out-event", G_CALLBACK(&OnFocusChange), hwnd);
  Connect(w.area, "button-press-event", G_CALLBACK(&OnButton), hwnd);
  Connect(w.area, "button-release-event", G_CALLBACK(&OnButton), hwnd);
  Connect(w.area, "motion-notify-event", G_CALLBACK(&OnMotion), hwnd);
  Connect(w.area, "scroll-event", G_CALLBACK(&OnScroll), hwnd);
}

gboolean GtkDesktop::OnButton(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* link = static_cast<Link*>(data);
  GtkDesktop* d = link->desktop;
  const Hwnd hwnd = link->hwnd;
  if (d->closing_ || !d->IsEnabled(hwnd)) return TRUE;
  const LParam point = PointOf(event->x, event->y);
  WParam keys = 0;
  if (event->state & GDK_SHIFT_MASK) keys |= MK_SHIFT;
  if (event->state & GDK_CONTROL_MASK) keys |= MK_CONTROL;
  if (event->type == GDK_BUTTON_RELEASE) {
    if (event->button == 1) d->CallHandler(hwnd, WM_LBUTTONUP, keys, point);
    return TRUE;
  }
  if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) {
    if (event->button != 1) return TRUE;
    if (event->type == GDK_2BUTTON_PRESS &&
        d->CallHandler(hwnd, WM_NCHITTEST, 0, point) == HTCAPTION) {
      d->CallHandler(hwnd, WM_NCLBUTTONDBLCLK, 0, point);
    } else {
      keys |= MK_LBUTTON | (event->type == GDK_3BUTTON_PRESS ? MK_TRIPLE : 0);
      d->CallHandler(hwnd, WM_LBUTTONDBLCLK, keys, point);
    }
    return TRUE;
  }
  if (event->type != GDK_BUTTON_PRESS) return TRUE;
  if (Widgets* w = d->WidgetsOf(hwnd); w != nullptr && w->grabbed) {
    // While a menu holds the pointer every press comes here, in this window's coordinates:
    // one outside it takes the keyboard away from the menu, which closes it, as a click
    // elsewhere does on other desktops. The press itself is spent on that.
    const int width = gtk_widget_get_allocated_width(w->area);
    const int height = gtk_widget_get_allocated_height(w->area);
    if (event->x < 0 || event->y < 0 || event->x >= width || event->y >= height) {
      d->DismissMenu(hwnd);
      return TRUE;
    }
  }
  // A click activates the window, as on other desktops: the keyboard goes to it.
  d->SetFocus(hwnd);
  d->ActivateOnClick(hwnd, event->time);
  if (event->button == 3) {
    d->CallHandler(hwnd, WM_RBUTTONDOWN, keys | MK_RBUTTON, point);
    return TRUE;
  }
  if (event->button == 2) {
    d->CallHandler(hwnd, WM_MBUTTONDOWN, keys | MK_MBUTTON, point);
    return TRUE;
  }
  if (event->button != 1) return TRUE;
  if (d->CallHandler(hwnd, WM_NCHITTEST, 0, point) == HTCAPTION) {
    if (Widgets* w = d->WidgetsOf(hwnd)) {
      gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                 event->time);
    }
    return TRUE;
  }
  d->CallHandler(hwnd, WM_LBUTTONDOWN, keys | MK_LBUTTON, point);
  return TRUE;
}

gboolean GtkDesktop::OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* link = static_cast<Link*>(data);
  GtkDesktop* d = link->desktop;
  if (d->closing_ || !d->IsEnabled(link->hwnd)) return TRUE;
  WParam keys = 0;
  if (event->state & GDK_BUTTON1_MASK) keys |= MK_LBUTTON;
  if (event->state & GDK_BUTTON3_MASK) keys |= MK_RBUTTON;
  if (event->state & GDK_SHIFT_MASK) keys |= MK_SHIFT;
  if (event->state & GDK_CONTROL_MASK) keys |= MK_CONTROL;
  d->CallHandler(link->hwnd, WM_MOUSEMOVE, keys, PointOf(event->x, event->y));
  return TRUE;
}

// A wheel's notch scrolls three lines' worth; a touchpad's smooth scroll in proportion, its
// fractions of a pixel kept until they add up (a slow stroke moves too).
gboolean GtkDesktop::OnScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  constexpr double kNotch = 48;
  auto* link = static_cast<Link*>(data);
  GtkDesktop* d = link->desktop;
  if (d->closing_ || !d->IsEnabled(link->hwnd)) return TRUE;
  Widgets* w = d->WidgetsOf(link->hwnd);
  if (w == nullptr) return TRUE;
  double dy = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      dy = -kNotch;
      w->scroll_rest = 0;
      break;
    case GDK_SCROLL_DOWN:
      dy = kNotch;
      w->scroll_rest = 0;
      break;
    case GDK_SCROLL_SMOOTH: {
      gdouble delta_x = 0, delta_y = 0;
      gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &delta_x, &delta_y);
      // A turn back starts afresh.
      if ((delta_y < 0) != (w->scroll_rest < 0)) w->scroll_rest = 0;
      dy = w->scroll_rest + delta_y * kNotch;
      w->scroll_rest = dy - std::trunc(dy);
      break;
    }
    default:  // sideways: nothing of ours scrolls so
      return TRUE;
  }
  const auto pixels = static_cast<int>(std::trunc(dy));
  if (pixels != 0) {
    d->CallHandler(link->hwnd, WM_MOUSEWHEEL, WheelParam(pixels), PointOf(event->x, event->y));
  }
  return TRUE;
}

gboolean GtkDesktop::OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* link = static_cast<Link*>(data);
  GtkDesktop* d = link->desktop;
  Hwnd hwnd = link->hwnd;
  // A compositor may leave the keyboard with the owner of a popup that holds the seat
  // (GDK passes keys on where the keyboard is): the keys are the popup's all the same.
  for (const auto& [other, w] : d->widgets_) {
    if (w.popup && w.grabbed) hwnd = other;
  }
  if (d->closing_ || !d->IsEnabled(hwnd)) return TRUE;
  Widgets* w = d->WidgetsOf(hwnd);
  if (w == nullptr) return TRUE;
  // While the input method composes, its keys (Enter commits, Backspace edits the
  // composition) are its own.
  const int vk = w->composing ? 0 : VirtualKeyFromKeyval(event->keyval);
  if (vk != 0) {
    LParam flags = 1;
    if (event->state & GDK_SHIFT_MASK) flags |= KF_SHIFT;
    if (event->state & GDK_CONTROL_MASK) flags |= KF_CONTROL;
    d->CallHandler(hwnd, event->type == GDK_KEY_PRESS ? WM_KEYDOWN : WM_KEYUP,
                   static_cast<WParam>(vk), flags);
    w = d->WidgetsOf(hwnd);  // the handler may have destroyed the window
    if (w == nullptr) return TRUE;
  }
  gtk_im_context_filter_keypress(w->im, event);
  return TRUE;
}

gboolean GtkDesktop::OnFocusChange(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* link = static_cast<Link*>(data);
  GtkDesktop* d = link->desktop;
  if (d->closing_) return FALSE;
  Widgets* w = d->WidgetsOf(link->hwnd);
  if (w == nullptr) return FALSE;
  if (event->in) {
    gtk_im_context_focus_in(w->im);
    return FALSE;
  }
  gtk_im_context_focus_out(w->im);
  // The keyboard went elsewhere. When it did not go to another of our windows (known
  // only once GTK has told that one), nobody of ours has the focus: WM_KILLFOCUS, on
  // which popups close.
  if (d->GetFocus() == link->hwnd) {
    d->Later([hwnd = link->hwnd](GtkDesktop& desktop) { desktop.FocusLeft(hwnd); });
  }
  return FALSE;
}

void GtkDesktop::FocusLeft(Hwnd hwnd) {
  if (GetFocus() != hwnd) return;
  for (const auto& [other, w] : widgets_) {
    if (gtk_window_is_active(GTK_WINDOW(w.window))) return;
  }
  SetFocus(0);
}

void GtkDesktop::DismissMenu(Hwnd hwnd) {
  UngrabMenu(hwnd);
  if (GetFocus() == hwnd) {
    SetFocus(0);
  } else {
    CallHandler(hwnd, WM_KILLFOCUS, 0, 0);
  }
}

void GtkDesktop::GrabForMenu(Hwnd hwnd) {
  Widgets* w = WidgetsOf(hwnd);
  if (w == nullptr || !w->menu || w->grabbed || w->popup || !PlacesWindows()) return;
  GdkWindow* area = gtk_widget_get_window(w->area);
  if (area == nullptr || !gdk_window_is_viewable(area)) return;  // again once it is mapped
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->area));
  if (seat == nullptr) return;
  // Not owner_events: presses on our own windows come here too, in this window's
  // coordinates, so that "outside" is one test.
  const GdkGrabStatus status = gdk_seat_grab(seat, area, GDK_SEAT_CAPABILITY_ALL, FALSE, nullptr,
                                             nullptr, nullptr, nullptr);
  // Another program holding the pointer (a panel's own menu) leaves us the focus rule.
  w->grabbed = status == GDK_GRAB_SUCCESS;
}

void GtkDesktop::UngrabMenu(Hwnd hwnd) {
  Widgets* w = WidgetsOf(hwnd);
  if (w == nullptr || !w->grabbed) return;
  w->grabbed = false;
  if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->area))) {
    gdk_seat_ungrab(seat);
  }
}

}  // namespace tw::desktop::gtk
