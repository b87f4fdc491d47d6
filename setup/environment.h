// The folder variables setup writes below, checked before it writes anything.
#pragma once

#include <functional>
#include <string>

namespace tw::setup {

// Reads one environment variable; null when it is not set.
using EnvReader = std::function<const char*(const char* name)>;

// The user's message for the first unusable folder variable, or empty when all are usable.
// TAVOLOWIFI_SYSROOT and HOME must be absolute when set (empty is refused too: falling
// back to the real system root or the password file's home would write somewhere the
// caller did not mean). XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR must be
// absolute when set and not empty; the XDG Base Directory Specification calls a relative
// value invalid and an empty one unset.
std::string CheckFolderVariables(const EnvReader& env);

}  // namespace tw::setup
