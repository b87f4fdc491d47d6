#include "client/shell/features.h"

#include "client/account/account.h"
#include "client/billing/billing.h"
#include "client/network/network.h"
#include "client/wireless/wireless.h"

namespace tw::client {

// Each feature registers its answers (by request kind), presses (by routing check),
// timers and start-up steps. A check without a handler is a logged no-op.
void WireFeatures(htmlayout::CMainWindow& window) {
  InstallAccount(window);
  InstallBilling(window);
  InstallNetwork(window);
  InstallWireless(window);
}

}  // namespace tw::client
