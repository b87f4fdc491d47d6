// Wires the features' handlers into the main window before it is created.
#pragma once

#include "client/core/main_window.h"

namespace tw::client {

void WireFeatures(htmlayout::CMainWindow& window);

}  // namespace tw::client
