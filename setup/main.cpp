// setup: installs the client from the payload appended to this program.
//
//   setup                the wizard on a display; without one, asks on the terminal
//   setup --yes          installs into the default folder without asking (for scripts)
//   setup --script FILE  the wizard driven by FILE's commands (see wizard_window.h)
//
// Exit codes: 0 installed (or handed over), 1 failed, cancelled or not every file written,
// 2 refused before anything was changed (no consent, unusable environment).
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "platform/system/codepage.h"
#include "platform/system/message_box.h"
#include "platform/system/process.h"
#include "platform/system/roots.h"
#include "platform/system/single_instance.h"
#include "setup/environment.h"
#include "setup/main_form.h"
#include "setup/platform_host.h"
#include "setup/web_service.h"
#include "setup/wizard_window.h"

namespace {

using namespace tw::setup;

constexpr int kExitRefused = 2;

int ExitCode(const TMain_Frm& form, InstallOutcome outcome) {
  if (outcome != InstallOutcome::kCompleted || form.cancel_requested()) return 1;
  return form.last_extract().failed == 0 ? 0 : 1;
}

int Run(int argc, char** argv) {
  bool yes = false;
  std::string script;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--yes") == 0 || std::strcmp(argv[i], "-y") == 0) yes = true;
    if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) script = argv[++i];
  }
  // From the start: a signal at a prompt or while the wizard waits ends setup at once.
  CatchInterrupts();
  const std::string bad_env =
      CheckFolderVariables([](const char* name) { return std::getenv(name); });
  if (!bad_env.empty()) {
    tw::sys::ShowMessageBox(bad_env, "错误信息", tw::sys::MessageBoxButtons::kOk,
                            tw::sys::MessageBoxIcon::kError);
    return kExitRefused;
  }

  // One setup at a time per user and home folder, whatever runtime folder each was given;
  // without the lock no setup runs.
  const tw::sys::Roots roots = tw::sys::Roots::FromEnvironment();
  std::unique_ptr<tw::sys::FileLock> lock;
  std::string lock_error;
  switch (tw::sys::FileLock::Acquire(SetupLockPath(roots), lock, &lock_error)) {
    case tw::sys::FileLock::Result::kHeld:
      break;
    case tw::sys::FileLock::Result::kBusy:
      tw::sys::ShowMessageBox(kAlreadyRunningText, "系统提示");
      return 1;
    case tw::sys::FileLock::Result::kFailed:
      tw::sys::ShowMessageBox("无法建立安装锁 " + SetupLockPath(roots) + "（" + lock_error +
                                  "），无法确认没有其他安装正在进行，安装已停止。",
                              "错误信息", tw::sys::MessageBoxButtons::kOk,
                              tw::sys::MessageBoxIcon::kError);
      return kExitRefused;
  }

  const std::string own_path = tw::sys::ExecutablePath();
  const int code_page = tw::sys::ActiveCodePage();
  TGameJXInfo info;
  // On a display the window exists from the start (hidden in silent mode); without one
  // the platform host alone serves.
  // A display named in the environment that cannot be opened counts as none: its boxes
  // could never be answered.
  const bool display = !yes && tw::sys::DisplayAvailable() && WizardDisplayAvailable();
  std::unique_ptr<PlatformHost> host_owner;
  WizardHost* wizard = nullptr;
  if (display) {
    auto w = std::make_unique<WizardHost>();
    wizard = w.get();
    host_owner = std::move(w);
  } else {
    host_owner = std::make_unique<PlatformHost>();
  }
  PlatformHost& host = *host_owner;
  if (auto source = OpenFileSource(own_path)) {
    PayloadStatus status = ReadTrailerInfo(*source, own_path, code_page, info);
    if (status != PayloadStatus::kOk) {
      host.MessageBox(DescribeForUser(status), "错误信息", BoxButtons::kOk, BoxIcon::kError);
      return 1;
    }
  }

  ServiceReporting reporting(LoadServiceConfig(), CurlSoapPost(), DlOpener(), host, code_page);
  SetupContext context;
  context.roots = roots;
  context.own_path = own_path;
  context.code_page = code_page;
  context.host = &host;
  context.reporting = &reporting;
  TMain_Frm form(context, info);

  if (form.HandOffToInstalled()) return 0;
  const bool silent = form.SilentMode();
  host.set_silent(silent);
  form.FormCreate();

  if (silent) {
    form.Timer1Timer();
    return ExitCode(form, form.last_outcome());
  }

  form.Timer1Timer();
  if (wizard) {
    wizard->Attach(form);
    wizard->ShowPage(form.page());
    wizard->ShowWindow();
    wizard->Run(script);
    return ExitCode(form, form.last_outcome());
  }
  const std::string question = std::string("安装塔沃WiFi到 ") + form.install_dir() + " ？";
  if (!display) {
    // No wizard can be shown: nothing is ended, deleted or written without a yes.
    if (!yes) {
      if (!StdinIsTerminal()) {
        std::cerr << "没有可用的显示，无法显示安装向导；在终端中运行 setup 以确认安装，"
                     "或加 --yes 参数直接安装到 "
                  << form.install_dir() << "。" << std::endl;
        return kExitRefused;
      }
      if (!AskOnTerminal(question + " [y/N] ")) {
        form.JXButton5Click();
        return kExitRefused;
      }
    }
  } else if (!yes) {
    BoxResult answer =
        host.MessageBox(question, kAppTitle, BoxButtons::kOkCancel, BoxIcon::kInformation);
    if (answer != BoxResult::kOk) {
      form.JXButton5Click();
      return kExitRefused;
    }
  }
  form.JXButton1Click();
  return ExitCode(form, form.last_outcome());
}

}  // namespace

// GTK, pango, cairo, fontconfig and GLib keep process-lifetime caches that LeakSanitizer
// would report at exit; read only by sanitizer builds.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libfontconfig\nleak:libglib-2.0\n"
         "leak:libgobject-2.0\nleak:libgio-2.0\nleak:libX11\nleak:libpango\nleak:libcairo\n"
         "leak:libatk\nleak:libdbus-1\nleak:libgdk_pixbuf\n";
}

int main(int argc, char** argv) {
  // Nothing may end setup half-way with an uncaught exception; what reaches here is only
  // reported.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "setup: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "setup: unexpected failure" << std::endl;
  }
  return 1;
}
