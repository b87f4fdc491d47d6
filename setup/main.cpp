// setup: installs the client from the payload appended to this program.
#include <memory>

#include "platform/system/codepage.h"
#include "platform/system/message_box.h"
#include "platform/system/process.h"
#include "platform/system/roots.h"
#include "platform/system/single_instance.h"
#include "setup/main_form.h"
#include "setup/platform_host.h"

int main() {
  using namespace tw::setup;
  // One setup at a time per user.
  auto instance = tw::sys::SingleInstance::Acquire(kSetupMutexName, nullptr);
  if (!instance) {
    tw::sys::ShowMessageBox(kAlreadyRunningText, "系统提示");
    return 1;
  }

  const std::string own_path = tw::sys::ExecutablePath();
  const int code_page = tw::sys::ActiveCodePage();
  TGameJXInfo info;
  PlatformHost host;
  if (auto source = OpenFileSource(own_path)) {
    PayloadStatus status = ReadTrailerInfo(*source, own_path, code_page, info);
    if (status != PayloadStatus::kOk) {
      host.MessageBox(DescribeForUser(status), "错误信息", BoxButtons::kOk, BoxIcon::kError);
      return 1;
    }
  }

  NoReporting reporting;
  SetupContext context;
  context.roots = tw::sys::Roots::FromEnvironment();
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
  } else {
    // The wizard's pages come with the window; until then the welcome page's quick
    // install is offered as a question.
    form.Timer1Timer();
    BoxResult answer = host.MessageBox(std::string("安装塔沃WiFi到 ") + form.install_dir() + " ？",
                                       kAppTitle, BoxButtons::kOkCancel, BoxIcon::kInformation);
    if (answer != BoxResult::kOk) {
      form.JXButton5Click();
      return 1;
    }
    form.JXButton1Click();
  }
  const ExtractResult& r = form.last_extract();
  return r.outcome == ExtractOutcome::kDone && !form.cancel_requested() ? 0 : 1;
}
