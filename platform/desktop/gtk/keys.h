// Translation of GTK input into the message layer's terms, kept apart from the backend so
// the tables can be tested without a display.
#pragma once

#include <string_view>
#include <vector>

namespace tw::desktop::gtk {

// The virtual-key code (VK_*) of a GDK key value; 0 for a key the layer does not report.
int VirtualKeyFromKeyval(unsigned keyval);

// The code points of committed input-method text (UTF-8); a malformed sequence ends it.
std::vector<char32_t> CodePointsOf(std::string_view utf8);

}  // namespace tw::desktop::gtk
