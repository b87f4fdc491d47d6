/*
 * Turns GDK key values into the virtual-key codes the message layer reports, and splits committed
 * UTF-8 input-method text into code points. Both functions are pure and share no state; a key
 * outside the mapped set yields 0, which the key handler takes as nothing to report.
 */
#include "platform/desktop/gtk/keys.h"

#include <gdk/gdkkeysyms.h>
#include <glib.h>

#include "platform/desktop/desktop.h"

namespace tw::desktop::gtk {

int VirtualKeyFromKeyval(unsigned keyval) {
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      return VK_RETURN;
    case GDK_KEY_BackSpace:
      return VK_BACK;
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
    case GDK_KEY_ISO_Left_Tab:  // Shift+Tab
      return VK_TAB;
    case GDK_KEY_Escape:
      return VK_ESCAPE;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
      return VK_DELETE;
    case GDK_KEY_Insert:
    case GDK_KEY_KP_Insert:
      return VK_INSERT;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return VK_LEFT;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      return VK_UP;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return VK_RIGHT;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      return VK_DOWN;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
      return VK_HOME;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
      return VK_END;
    default:
      // Letters, for Ctrl+A / Ctrl+C / Ctrl+X / Ctrl+V (their text comes as WM_CHAR).
      if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z)
        return 'A' + static_cast<int>(keyval - GDK_KEY_a);
      // Shifted letters give the same code as unshifted ones: an upper-case keyval already equals
      // its ASCII letter, so GDK_KEY_Q returns 'Q' just as GDK_KEY_q does.
      if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return static_cast<int>(keyval);
      return 0;
  }
}

std::vector<char32_t> CodePointsOf(std::string_view utf8) {
  std::vector<char32_t> out;
  const char* p = utf8.data();
  const char* end = p + utf8.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    // GLib returns -1 for an invalid sequence and -2 for one cut off at the end; an embedded NUL
    // also stops, so "ab\0c" yields only a and b.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || c == 0) break;
    out.push_back(static_cast<char32_t>(c));
    p = g_utf8_next_char(p);
  }
  return out;
}

}  // namespace tw::desktop::gtk
