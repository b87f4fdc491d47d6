// The wizard's pictures, drawn by tools/setupart at build time and embedded in the program:
// "background.jpg" (570 x 387), "logo.png", the button strips ("quick_install.png",
// "start_now.png", "custom_install.png", "back.png", "browse.png": four frames each),
// "close.png", the check box strips "check_on.png" / "check_off.png" (88 x 20),
// "underline.png", "steps.png" and the badge "JX_Btn_Number.png" (18 x 18).
#pragma once

#include <string_view>

namespace tw::setup {

// The bytes of a picture; empty for an unknown name.
std::string_view FindAsset(std::string_view name);

}  // namespace tw::setup
