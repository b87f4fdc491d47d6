// The accessibility objects (ATK, which atk-bridge offers over AT-SPI) of our windows'
// content: the drawing area's accessible lists the items its window's AccessibleSource
// describes, each an AtkObject with its role, name, states, extents, the "click" action,
// and for text fields Text and EditableText. Built when a reader first asks, refreshed and
// announced (focus, states, text, children) after each change while it is built.
#pragma once

#include <gtk/gtk.h>

#include "platform/desktop/desktop.h"

namespace tw::desktop::gtk {

class GtkDesktop;

// A drawing area whose accessible is the window's document.
GtkWidget* NewDocumentArea(GtkDesktop* desktop, Hwnd hwnd);

}  // namespace tw::desktop::gtk
