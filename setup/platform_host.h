// The setup host over the platform layer: message boxes (a dialog on a display unless
// silent), the shell, processes and file versions. Until the wizard's window exists, the
// window operations are those of a window that is never shown.
#pragma once

#include "setup/host.h"

namespace tw::setup {

// SIGINT, SIGTERM and SIGHUP: while nothing is being changed (at a prompt, while the
// wizard waits, after the install) setup ends at once with 128 + the signal; while the
// install changes files (PlatformHost::SetChanging) a signal only marks an interrupt
// (PlatformHost::Interrupted), which cancels the install as the close button does, so no
// file is left half-written and no temporary file behind.
void CatchInterrupts();

// True when standard input is a terminal a person can answer on.
bool StdinIsTerminal();
// Writes question to standard error and reads one line; true for y / yes (any case).
bool AskOnTerminal(const std::string& question);

class PlatformHost : public SetupHost {
 public:
  // Silent mode shows no wizard; its boxes still open when a display is there (they are
  // the only word a user who started setup from a file manager gets), else go to stderr.
  void set_silent(bool silent) { silent_ = silent; }
  bool closed() const { return closed_; }
  bool silent() const { return silent_; }

  void SetProgress(int percent, const std::string& label) override;
  void CloseWindow() override { closed_ = true; }
  BoxResult MessageBox(const std::string& text, const std::string& caption, BoxButtons buttons,
                       BoxIcon icon) override;
  void DebugText(const std::string& text) override;
  void LogLine(const std::string& text) override;
  bool Interrupted() override;
  void SetChanging(bool changing) override;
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
