// The go-online panel's ready state, shared by the session-expiry rule and the
// go-online code.
#pragma once

#include "client/core/document_access.h"

namespace tw::client {

inline constexpr const char* kWelcomeText = "欢迎体验塔沃极速网络，请点击下面的按钮上网";

// ".shangwang-text" back to the welcome text; ".btn-shangwang" ready and enabled.
void ResetGoOnlinePanel(const DocumentAccess& doc);

}  // namespace tw::client
