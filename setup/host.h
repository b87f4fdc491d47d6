// The world the setup form drives: its window, message boxes, the shell and the system.
// The program hands a real one in; tests hand in one that records.
#pragma once

#include <string>
#include <vector>

namespace tw::setup {

enum class BoxButtons { kOk, kOkCancel };
enum class BoxIcon { kNone, kInformation, kWarning, kError };
enum class BoxResult { kOk, kCancel };

class SetupHost {
 public:
  virtual ~SetupHost() = default;

  // --- the window ---
  virtual void ShowWindow() {}
  virtual void ShowPage(int index) { (void)index; }
  virtual void SetProgress(int percent, const std::string& label) {
    (void)percent;
    (void)label;
  }
  // Lets pending window messages run.
  virtual void ProcessMessages() {}
  // Asks the window to close; setup ends when it has closed.
  virtual void CloseWindow() {}
  // The folder picker; empty when the user cancels.
  virtual std::string BrowseForFolder() { return {}; }
  // A message box owned by the window (text and caption UTF-8).
  virtual BoxResult MessageBox(const std::string& text, const std::string& caption,
                               BoxButtons buttons, BoxIcon icon) = 0;
  // A line for the debug output (never shown to the user).
  virtual void DebugText(const std::string& text) { (void)text; }
  // A line of setup's own log (standard error): what it did in place of what was asked.
  virtual void LogLine(const std::string& text) { (void)text; }
  // True once the user asked the process to stop (SIGINT, SIGTERM): treated as a close.
  virtual bool Interrupted() { return false; }
  // The install is about to change (true) or has stopped changing (false) the system:
  // from here an interrupt must cancel rather than end the process.
  virtual void SetChanging(bool changing) { (void)changing; }

  // --- the shell and the system ---
  // The shell's "Open": a "scheme://" link goes to its handler, a program is started.
  // hidden is the hidden show state. False when nothing could be started.
  virtual bool ShellOpen(const std::string& target, bool hidden) = 0;
  // Starts a program with arguments, detached; fire and forget.
  virtual bool LaunchProgram(const std::string& path, const std::vector<std::string>& args) = 0;
  // Ends every running process of that executable name; the last attempt's result.
  virtual bool TerminateProcessesByName(const std::string& name) = 0;
  // "a.b.c.d" of a file's version, or "0".
  virtual std::string GetFileVersionString(const std::string& path) = 0;
  // Kernel major version (the system version the taskbar verbs look at).
  virtual unsigned OsMajorVersion() { return 0; }
  virtual bool Is64BitWindows() = 0;
};

}  // namespace tw::setup
