/*
 * Connects setup's host interface to the platform's system calls and adds terminal signal handling
 * and prompts. CatchInterrupts installs one handler for SIGINT, SIGTERM and SIGHUP; until
 * SetChanging(true) is called, a signal ends the process at once, and after that it only raises a
 * flag that Interrupted reports, so the install sequence can cancel. Most methods forward straight
 * to their tw::sys counterparts.
 */
#include "setup/platform_host.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "platform/system/debug.h"
#include "platform/system/file_version.h"
#include "platform/system/message_box.h"
#include "platform/system/process.h"
#include "platform/system/processes.h"

namespace tw::setup {
namespace {

// Set only by the handler while a change is under way; nothing here resets it.
volatile sig_atomic_t g_interrupted = 0;
// 1 between SetChanging(true) and SetChanging(false); read by the handler to choose between ending
// and flagging.
volatile sig_atomic_t g_changing = 0;

void OnInterrupt(int sig) {
  // Nothing changed yet (or any more): there is nothing to put back, so end now.
  if (g_changing == 0) _exit(128 + sig);
  g_interrupted = 1;
}

}  // namespace

void CatchInterrupts() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART lets a blocking read, such as the terminal prompt, resume after a signal that only
  // set the flag.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void PlatformHost::SetChanging(bool changing) { g_changing = changing ? 1 : 0; }

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool AskOnTerminal(const std::string& question) {
  std::cerr << question << std::flush;
  std::string line;
  // End of input or a read error counts as no.
  if (!std::getline(std::cin, line)) return false;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  for (char& c : line) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  // Trailing spaces and carriage returns are dropped and case is folded, so "YES \r" counts as yes
  // but " y" does not.
  return line == "y" || line == "yes";
}

bool PlatformHost::Interrupted() { return g_interrupted != 0; }

void PlatformHost::LogLine(const std::string& text) { std::cerr << text << std::endl; }

void PlatformHost::SetProgress(int percent, const std::string& label) {
  // A repeated percentage is dropped, even when its label differs.
  if (percent == last_percent_) return;
  last_percent_ = percent;
  tw::sys::DebugOutput(label);
}

BoxResult PlatformHost::MessageBox(const std::string& text, const std::string& caption,
                                   BoxButtons buttons, BoxIcon icon) {
  using tw::sys::MessageBoxIcon;
  MessageBoxIcon i = MessageBoxIcon::kNone;
  if (icon == BoxIcon::kInformation) i = MessageBoxIcon::kInformation;
  if (icon == BoxIcon::kWarning) i = MessageBoxIcon::kWarning;
  if (icon == BoxIcon::kError) i = MessageBoxIcon::kError;
  auto r = tw::sys::ShowMessageBox(text, caption,
                                   buttons == BoxButtons::kOkCancel
                                       ? tw::sys::MessageBoxButtons::kOkCancel
                                       : tw::sys::MessageBoxButtons::kOk,
                                   i, /*allow_dialog=*/true);
  // Every result other than cancel counts as OK.
  return r == tw::sys::MessageBoxResult::kCancel ? BoxResult::kCancel : BoxResult::kOk;
}

void PlatformHost::DebugText(const std::string& text) { tw::sys::DebugOutput(text); }

// The hidden flag is ignored here.
bool PlatformHost::ShellOpen(const std::string& target, bool) { return tw::sys::ShellOpen(target); }

bool PlatformHost::LaunchProgram(const std::string& path, const std::vector<std::string>& args) {
  return tw::sys::LaunchProgram(path, args);
}

bool PlatformHost::TerminateProcessesByName(const std::string& name) {
  return tw::sys::TerminateProcessesByName(name);
}

std::string PlatformHost::GetFileVersionString(const std::string& path) {
  return tw::sys::GetFileVersionString(path);
}

unsigned PlatformHost::OsMajorVersion() { return tw::sys::OsVersion().first; }

bool PlatformHost::Is64BitWindows() { return tw::sys::Is64BitMachine(); }

}  // namespace tw::setup
