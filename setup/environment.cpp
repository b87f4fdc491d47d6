/*
 * Walks the five folder variables in order and skips any that are unset. It returns the message
 * for the first one that is empty where empty is refused, or that does not start with '/'.
 */
#include "setup/environment.h"

namespace tw::setup {

std::string CheckFolderVariables(const EnvReader& env) {
  struct Variable {
    const char* name;
    bool empty_allowed;
  };
  static const Variable kVariables[] = {
      {"TAVOLOWIFI_SYSROOT", false}, {"HOME", false},           {"XDG_CONFIG_HOME", true},
      {"XDG_DATA_HOME", true},       {"XDG_RUNTIME_DIR", true},
  };
  for (const Variable& v : kVariables) {
    const char* value = env(v.name);
    if (value == nullptr) continue;
    const std::string text = value;
    // An empty XDG value counts as unset.
    if (text.empty() && v.empty_allowed) continue;
    if (text.empty()) {
      return std::string("环境变量 ") + v.name + " 为空，无法确定安装位置，安装已停止。";
    }
    if (text.front() != '/') {
      return std::string("环境变量 ") + v.name + " 的值“" + text +
             "”不是绝对路径，无法确定安装位置，安装已停止。";
    }
  }
  return {};
}

}  // namespace tw::setup
