// The main document's dialogs. One is open at a time, and always over ".body-cover",
// which keeps clicks off the view behind it: a click behind an open notice would reach
// a package button and order again, and closing a dialog must never uncover an older one.
#pragma once

#include <string_view>

#include "client/core/document_access.h"

namespace tw::client {

// Every dialog of the main document.
inline constexpr std::string_view kDialogs[] = {".cancel-auto-modal", ".message-alert-modal",
                                                ".cancel-renew-box", ".change-pwd-box",
                                                ".portal-modal"};

// Closes every other dialog and shows the cover and `dialog`.
void OpenDialog(const DocumentAccess& doc, std::string_view dialog);

// The message dialog (".cancel-auto-modal") with `text`.
void ShowMessageDialog(const DocumentAccess& doc, std::string_view text);

}  // namespace tw::client
