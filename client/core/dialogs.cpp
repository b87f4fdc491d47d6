/*
 * Keeps one dialog of the main document open at a time by hiding every other listed dialog before
 * showing the cover and the requested one.
 */
#include "client/core/dialogs.h"

namespace tw::client {

void OpenDialog(const DocumentAccess& doc, std::string_view dialog) {
  for (std::string_view other : kDialogs) {
    if (other != dialog) doc.Hide(other);
  }
  doc.Show(".body-cover");
  doc.Show(dialog);
}

void ShowMessageDialog(const DocumentAccess& doc, std::string_view text) {
  doc.SetText(".cancel-auto-modal span", text);
  OpenDialog(doc, ".cancel-auto-modal");
}

}  // namespace tw::client
