/*
 * Puts the go-online panel back to its welcome text with its button ready and enabled.
 */
#include "client/core/go_online_panel.h"

namespace tw::client {

void ResetGoOnlinePanel(const DocumentAccess& doc) {
  doc.SetText(".shangwang-text", kWelcomeText);
  doc.SetClass(".btn-shangwang", "btn-shangwang");
  doc.Enable(".btn-shangwang");
}

}  // namespace tw::client
