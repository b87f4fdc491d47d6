// What the keyboard needs to know of the client's documents beyond their markup: which
// plain elements are buttons (every element a press is routed for), which are dialogs, what
// closes them, and which button a form's Enter presses.
#pragma once

#include "platform/uiengine/keyboard.h"

namespace tw::client {

// The main window's document.
ui::KeyboardRoles MainKeyboardRoles();
// The popups' documents (menus, about and contact windows).
ui::KeyboardRoles PopupKeyboardRoles();

}  // namespace tw::client
