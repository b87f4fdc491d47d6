// The setup program's form: its state, the start decision, the button handlers and the
// install sequence. The window itself (pages, pictures, controls) is drawn by the host;
// this class decides everything, so tests and silent installs drive it without a display.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/system/roots.h"
#include "setup/extract.h"
#include "setup/host.h"
#include "setup/reporting.h"
#include "setup/trailer.h"

namespace tw::setup {

inline constexpr char kAlreadyRunningText[] = "塔沃WiFi安装包已经运行.";
inline constexpr char kAppTitle[] = "塔沃WiFi  安装向导";
inline constexpr char kInstalledKey[] = "\\SOFTWARE\\tavolowifi";
inline constexpr char kDownloadSchemeKey[] = "\\vqld";

// kNotWritable: a destination cannot be written (found before anything changed);
// kIncomplete: installed, but a later step failed (step_failures says what).
enum class InstallOutcome {
  kCompleted,
  kCancelled,
  kPayloadError,
  kNoSpace,
  kNotWritable,
  kIncomplete
};
const char* ToString(InstallOutcome outcome);

// The lock every setup of one user and home folder takes (the named mutex of other
// systems): in the home folder, so that a different runtime folder does not hide it.
inline std::string SetupLockPath(const tw::sys::Roots& roots) {
  return tw::sys::JoinPath(roots.home, ".tavolowifi-setup.lock");
}

// True for a "vqld://" link of the download manager (the scheme in any case).
bool IsDownloadManagerLink(const std::string& link);

// Everything the form reads from outside, handed in once.
struct SetupContext {
  tw::sys::Roots roots;
  std::string own_path;  // the setup file (payload and file-name rule)
  int code_page = 65001;
  SetupHost* host = nullptr;
  InstallReporting* reporting = nullptr;
  FreeSpaceFn free_space;  // null: the real file systems
};

class TMain_Frm {
 public:
  // info is the install context read from the trailer at start.
  TMain_Frm(SetupContext context, TGameJXInfo info);

  // --- start decision ---
  // True when an installed client is at least as new as this setup (compared as four
  // numbers); an older one sets PrevInstallDir and OverwriteInstall.
  bool CheckInstalledVersion();
  // True when setup handed over to the installed client or the download manager.
  bool HandOffToInstalled();
  bool SilentMode() const;

  // --- window events ---
  void FormCreate();
  void Timer1Timer();
  void JXButton1Click();   // quick install
  void JXButton9Click();   // custom install
  void JXButton10Click();  // back
  void JXButton11Click();  // browse
  void JXButton2Click();   // install with the chosen directory
  void JXButton4Click();   // start the client
  void JXButton5Click();   // every close button

  // --- the install ---
  InstallOutcome RunInstallSequence();
  // Empties and removes dir; never follows a symbolic link out of it and never deletes
  // the running setup file. False when dir does not exist.
  bool ClearAppDataFolder(const std::string& dir);
  // The same, keeping the files named in keep (the install's staged files).
  bool ClearAppDataFolder(const std::string& dir, const std::vector<std::string>& keep);
  std::string GetAppDataDir();

  // Directory normalisation of the install button; false (with the warning box) when the
  // directory is empty or cannot be made.
  bool NormaliseInstallDir();

  // --- state, read by the host's window and by tests ---
  const TGameJXInfo& info() const { return info_; }
  TGameJXInfo& info() { return info_; }
  const std::string& install_dir() const { return install_dir_; }
  void set_install_dir(const std::string& dir) { install_dir_ = dir; }
  bool autostart() const { return RzCheckBox1_; }
  bool desktop_shortcut() const { return RzCheckBox2_; }
  bool quick_launch() const { return RzCheckBox3_; }
  void set_options(bool autostart, bool desktop, bool quick_launch);
  bool cancel_requested() const { return CancelRequested_; }
  // CancelRequested, also set by an interrupt the host has seen.
  bool Cancelled();
  bool overwrite_install() const { return OverwriteInstall_; }
  const std::string& prev_install_dir() const { return PrevInstallDir_; }
  const std::string& temp_user_name() const { return TempUserName_; }
  int page() const { return page_; }
  bool timer_enabled() const { return timer1_enabled_; }
  bool window_closed() const { return window_closed_; }
  const ExtractResult& last_extract() const { return last_extract_; }
  InstallOutcome last_outcome() const { return last_outcome_; }
  // What the last install's steps could not write, one line each.
  const std::vector<std::string>& step_failures() const { return step_failures_; }

  // The first destination of an install into the current directory that cannot be made
  // and written, as the user's message; empty when all can. Changes nothing.
  std::string CheckDestinations();

 private:
  void ShowPage(int index);
  void CloseWindow();
  // The roots of the install's system steps: the machine-wide registry store and system
  // folder, or per-user stand-ins when those cannot be written.
  tw::sys::Roots InstallRoots();
  InstallOutcome RunSteps();

  SetupContext ctx_;
  SetupHost& host_;
  InstallReporting& reporting_;
  TGameJXInfo info_;
  std::string install_dir_;
  bool RzCheckBox1_ = false;  // "开机自动启动程序"
  bool RzCheckBox2_ = true;   // "添加桌面快捷方式"
  bool RzCheckBox3_ = false;  // "创建快速启动项"
  bool CancelRequested_ = false;
  bool OverwriteInstall_ = false;
  std::string PrevInstallDir_;
  std::string TempUserName_;
  int page_ = 0;
  bool timer1_enabled_ = true;
  bool window_closed_ = false;
  ExtractResult last_extract_;
  InstallOutcome last_outcome_ = InstallOutcome::kCancelled;
  std::vector<std::string> step_failures_;
};

}  // namespace tw::setup
