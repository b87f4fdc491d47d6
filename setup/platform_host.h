// The setup host over the platform layer: message boxes (a dialog on a display unless
// silent), the shell, processes and file versions. Until the wizard's window exists, the
// window operations are those of a window that is never shown.
#pragma once

#include "setup/host.h"

namespace tw::setup {

class PlatformHost : public SetupHost {
 public:
  // In silent mode no dialog ever opens: texts go to stderr with the default answer.
  void set_silent(bool silent) { silent_ = silent; }
  bool closed() const { return closed_; }

  void SetProgress(int percent, const std::string& label) override;
  void CloseWindow() override { closed_ = true; }
  BoxResult MessageBox(const std::string& text, const std::string& caption, BoxButtons buttons,
                       BoxIcon icon) override;
  void DebugText(const std::string& text) override;
  bool ShellOpen(const std::string& target, bool hidden) override;
  bool LaunchProgram(const std::string& path, const std::vector<std::string>& args) override;
  bool TerminateProcessesByName(const std::string& name) override;
  std::string GetFileVersionString(const std::string& path) override;
  unsigned OsMajorVersion() override;
  bool Is64BitWindows() override;

 private:
  bool silent_ = false;
  bool closed_ = false;
  int last_percent_ = -1;
};

}  // namespace tw::setup
