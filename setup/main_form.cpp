#include "setup/main_form.h"

#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "platform/system/files.h"
#include "platform/system/registry.h"
#include "setup/integration.h"

namespace tw::setup {
namespace {

namespace fs = std::filesystem;

constexpr char kPathWarning[] = "安装路径错误，请选择！";

// Feeds extraction's questions to the form and its window. Failed entries are gathered
// into one box after extraction: a setup file with thousands of them must not open
// thousands of boxes.
class FormObserver : public ExtractObserver {
 public:
  FormObserver(SetupHost& host, std::function<bool()> cancelled)
      : host_(host), cancelled_(std::move(cancelled)) {}
  void ProcessMessages() override { host_.ProcessMessages(); }
  bool CancelRequested() override { return cancelled_(); }
  void Progress(int percent, const std::string& label) override {
    host_.SetProgress(percent, label);
  }
  void FileFailed(const std::string& message) override { host_.DebugText(message); }

 private:
  SetupHost& host_;
  std::function<bool()> cancelled_;
};

bool IsInside(const fs::path& inner, const fs::path& outer) {
  auto rel = inner.lexically_normal().lexically_relative(outer.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

// Removes dir and everything below it except keep (and the folders that lead to it).
// Links are removed as links: nothing they point at is touched.
void RemoveTreeKeeping(const fs::path& dir, const std::vector<fs::path>& keep) {
  std::error_code ec;
  bool keeps_any = false;
  for (const fs::path& k : keep) keeps_any = keeps_any || IsInside(k, dir);
  if (!keeps_any) {
    fs::remove_all(dir, ec);
    return;
  }
  std::vector<fs::path> children;
  for (const auto& e : fs::directory_iterator(dir, ec)) children.push_back(e.path());
  for (const fs::path& child : children) {
    bool kept = false;
    bool holds_kept = false;
    for (const fs::path& k : keep) {
      kept = kept || child.lexically_normal() == k.lexically_normal();
      holds_kept = holds_kept || IsInside(k, child);
    }
    if (kept) continue;
    if (holds_kept && fs::is_directory(fs::symlink_status(child, ec))) {
      RemoveTreeKeeping(child, keep);
      continue;
    }
    fs::remove_all(child, ec);
  }
  fs::remove(dir, ec);  // stays when it still holds a kept file
}

}  // namespace

bool IsDownloadManagerLink(const std::string& link) {
  static const std::string kScheme = "vqld://";
  if (link.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = link[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kScheme[i]) return false;
  }
  return true;
}

const char* ToString(InstallOutcome outcome) {
  switch (outcome) {
    case InstallOutcome::kCompleted:
      return "completed";
    case InstallOutcome::kCancelled:
      return "cancelled";
    case InstallOutcome::kPayloadError:
      return "payload error";
    case InstallOutcome::kNoSpace:
      return "no space";
    case InstallOutcome::kNotWritable:
      return "not writable";
    case InstallOutcome::kIncomplete:
      return "incomplete";
  }
  return "?";
}

TMain_Frm::TMain_Frm(SetupContext context, TGameJXInfo info)
    : ctx_(std::move(context)),
      host_(*ctx_.host),
      reporting_(*ctx_.reporting),
      info_(std::move(info)),
      install_dir_(ctx_.roots.DefaultInstallDir()) {}

bool TMain_Frm::SilentMode() const {
  return info_.InstallMode == "KVORAMST:2" || OverwriteInstall_;
}

void TMain_Frm::set_options(bool autostart, bool desktop, bool quick_launch) {
  RzCheckBox1_ = autostart;
  RzCheckBox2_ = desktop;
  RzCheckBox3_ = quick_launch;
}

bool TMain_Frm::CheckInstalledVersion() {
  PrevInstallDir_.clear();
  OverwriteInstall_ = false;
  tw::sys::Registry registry(ctx_.roots);
  using tw::sys::Hive;
  if (!registry.KeyExists(Hive::kLocalMachine, kInstalledKey)) return false;
  std::string path = registry.ReadValue(Hive::kLocalMachine, kInstalledKey, "path").value_or("");
  // A relative path would name whatever lies below the folder setup was started from.
  if (!path.empty() && path.front() != '/') {
    host_.DebugText("忽略相对路径: " + path);
    return false;
  }
  const std::string client = ClientPath(path);
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(client, ec)) return false;
  if (!registry.KeyExists(Hive::kClassesRoot, kDownloadSchemeKey)) return false;
  const std::string client_dir = client.substr(0, client.find_last_of('/') + 1);
  const std::string installed = host_.GetFileVersionString(JoinDir(client_dir, kClientExe));
  const std::string own = host_.GetFileVersionString(ctx_.own_path);
  // Four numbers, not text: 1.0.0.10 is newer than 1.0.0.9.
  if (CompareVersions(installed, own) >= 0) return true;
  OverwriteInstall_ = true;
  PrevInstallDir_ = client_dir;
  host_.DebugText("覆盖安装");
  return false;
}

bool TMain_Frm::HandOffToInstalled() {
  if (!CheckInstalledVersion()) return false;
  if (info_.DownloadLink.empty()) reporting_.BuildDownloadLink(info_);
  std::string target = info_.DownloadLink;
  // The tag area is appended after the program and is not covered by anything that proves
  // where it came from, so only a download-manager link is handed on; any other text would
  // start whatever program or file it names.
  if (!target.empty() && !IsDownloadManagerLink(target)) {
    host_.DebugText("忽略下载链接: " + target);
    target.clear();
  }
  if (target.empty()) {
    tw::sys::Registry registry(ctx_.roots);
    target = ClientPath(
        registry.ReadValue(tw::sys::Hive::kLocalMachine, kInstalledKey, "path").value_or(""));
  }
  host_.ShellOpen(target, /*hidden=*/true);
  return true;
}

void TMain_Frm::FormCreate() { ShowPage(0); }

void TMain_Frm::ShowPage(int index) {
  page_ = index;
  host_.ShowPage(index);
}

void TMain_Frm::CloseWindow() {
  window_closed_ = true;
  host_.CloseWindow();
}

void TMain_Frm::Timer1Timer() {
  if (!timer1_enabled_) return;
  timer1_enabled_ = false;
  if (!SilentMode()) return;
  if (OverwriteInstall_) install_dir_ = PrevInstallDir_;
  RunInstallSequence();
}

void TMain_Frm::JXButton1Click() {
  ShowPage(2);
  host_.ProcessMessages();
  RunInstallSequence();
}

void TMain_Frm::JXButton9Click() { ShowPage(1); }
void TMain_Frm::JXButton10Click() { ShowPage(0); }

void TMain_Frm::JXButton11Click() {
  std::string chosen = host_.BrowseForFolder();
  if (!chosen.empty()) install_dir_ = chosen;
}

bool TMain_Frm::NormaliseInstallDir() {
  // Case is kept: this file system tells "Apps" and "apps" apart, so lower-casing would
  // install somewhere the user did not choose. Only the name check ignores case.
  std::string dir = install_dir_;
  if (dir.empty()) {
    host_.MessageBox(kPathWarning, "提示信息", BoxButtons::kOk, BoxIcon::kWarning);
    return false;
  }
  if (dir.back() == '/') dir.pop_back();
  std::string tail = dir.size() >= 10 ? dir.substr(dir.size() - 10) : dir;
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (tail != "tavolowifi") dir += "/tavolowifi";
  if (!tw::sys::CreateDirectories(dir)) {
    host_.MessageBox(kPathWarning, "提示信息", BoxButtons::kOk, BoxIcon::kWarning);
    return false;
  }
  install_dir_ = dir;
  return true;
}

void TMain_Frm::JXButton2Click() {
  if (!NormaliseInstallDir()) return;
  ShowPage(2);
  host_.ProcessMessages();
  RunInstallSequence();
}

void TMain_Frm::JXButton4Click() {
  host_.ShellOpen(ClientPath(install_dir_), /*hidden=*/false);
  CloseWindow();
}

void TMain_Frm::JXButton5Click() {
  CancelRequested_ = true;
  CloseWindow();
}

std::string TMain_Frm::GetAppDataDir() { return tw::setup::GetAppDataDir(ctx_.roots); }

bool TMain_Frm::ClearAppDataFolder(const std::string& dir) { return ClearAppDataFolder(dir, {}); }

bool TMain_Frm::ClearAppDataFolder(const std::string& dir, const std::vector<std::string>& keep) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(dir, ec);
  if (dir.empty() || !fs::exists(st)) {
    host_.DebugText("删除:准备删除目录[" + dir + "]不存在,执行跳过操作!");
    return false;
  }
  if (fs::is_symlink(st)) {
    // The folder itself is a link: drop the link, keep whatever it points at.
    fs::remove(dir, ec);
    host_.DebugText("删除文件夹:" + dir + " 成功!");
    return true;
  }
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Directory links are listed as entries, never entered.
    if (!it->is_directory(ec) || it->is_symlink(ec)) files.push_back(it->path());
  }
  host_.ProcessMessages();
  host_.DebugText("准备删除文件夹:" + dir);
  std::vector<fs::path> kept;
  if (!ctx_.own_path.empty()) kept.push_back(fs::path(ctx_.own_path).lexically_normal());
  for (const std::string& k : keep) kept.push_back(fs::path(k).lexically_normal());
  auto is_kept = [&](const fs::path& p) {
    const fs::path n = p.lexically_normal();
    for (const fs::path& k : kept) {
      if (k == n) return true;
    }
    return false;
  };
  for (const fs::path& file : files) {
    if (is_kept(file)) continue;
    if (!fs::is_symlink(fs::symlink_status(file, ec))) {
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add,
                      ec);
    }
    host_.DebugText("删除文件：" + file.string());
    host_.ProcessMessages();
    fs::remove(file, ec);
  }
  RemoveTreeKeeping(dir, kept);
  host_.DebugText("删除文件夹:" + dir + " 成功!");
  return true;
}

tw::sys::Roots TMain_Frm::InstallRoots() {
  tw::sys::Roots roots = ctx_.roots;
  const std::string registry = roots.RegistryFile(true);
  const std::string registry_dir = registry.substr(0, registry.find_last_of('/'));
  const bool wow64 = host_.Is64BitWindows();
  if (tw::sys::FolderCreatable(registry_dir) && tw::sys::FolderCreatable(roots.SystemDir(wow64))) {
    return roots;
  }
  // Without root the machine-wide places are closed: a per-user install keeps its
  // registry entries and driver package beside the user's data (not in the roaming folder,
  // which every install empties).
  roots.machine_fallback = tw::sys::JoinPath(roots.data_home, "tavolowifi-system");
  return roots;
}

std::string TMain_Frm::CheckDestinations() {
  const tw::sys::Roots& r = ctx_.roots;
  std::vector<std::string> dirs = {install_dir_, r.AppDataDir(), r.LowDataDir(),
                                   ProgramsGroupPath(r)};
  if (RzCheckBox2_) dirs.push_back(r.DesktopDir());
  if (RzCheckBox1_) dirs.push_back(r.AutostartDir(false));
  const tw::sys::Roots machine = InstallRoots();
  const std::string registry = machine.RegistryFile(true);
  dirs.push_back(registry.substr(0, registry.find_last_of('/')));
  dirs.push_back(machine.SystemDir(host_.Is64BitWindows()));
  for (const std::string& dir : dirs) {
    std::string blocker;
    std::string why;
    if (!tw::sys::FolderCreatable(dir, &blocker, &why)) {
      return "无法写入 " + dir + "（" + blocker + "：" + why + "），安装未做任何更改。";
    }
  }
  return {};
}

bool TMain_Frm::Cancelled() {
  if (host_.Interrupted()) CancelRequested_ = true;
  return CancelRequested_;
}

InstallOutcome TMain_Frm::RunInstallSequence() {
  last_outcome_ = RunSteps();
  return last_outcome_;
}

InstallOutcome TMain_Frm::RunSteps() {
  const std::string client = ClientPath(install_dir_);
  step_failures_.clear();
  // Every place the install writes is checked before a client is ended or a file deleted.
  const std::string unwritable = CheckDestinations();
  if (!unwritable.empty()) {
    host_.LogLine(unwritable);
    host_.MessageBox(unwritable, "错误信息", BoxButtons::kOk, BoxIcon::kError);
    if (SilentMode()) CloseWindow();
    return InstallOutcome::kNotWritable;
  }
  ExtractTargets targets;
  targets.install_dir = install_dir_;
  targets.appdata_dir = ctx_.roots.AppDataDir();
  targets.code_page = ctx_.code_page;
  targets.free_space = ctx_.free_space;
  targets.appdata_emptied_before_commit = true;
  FormObserver observer(host_, [this] { return Cancelled(); });

  // The payload's list is read and the room checked before anything is changed.
  host_.ProcessMessages();
  Payload payload;
  auto source = OpenFileSource(ctx_.own_path);
  if (source) {
    last_extract_ = PreparePayload(*source, targets, payload);
  } else {
    last_extract_ = ExtractResult{};
    last_extract_.payload = PayloadStatus::kReadFailed;
  }
  auto payload_failed = [&] {
    host_.DebugText(std::string("payload: ") + ToString(last_extract_.outcome) + ", " +
                    ToString(last_extract_.payload));
    host_.MessageBox(DescribeForUser(last_extract_), "错误信息", BoxButtons::kOk, BoxIcon::kError);
    // A hidden window would leave the user no way to end setup.
    if (SilentMode()) CloseWindow();
    return last_extract_.outcome == ExtractOutcome::kNoSpace ? InstallOutcome::kNoSpace
                                                             : InstallOutcome::kPayloadError;
  };
  if (last_extract_.outcome != ExtractOutcome::kDone) return payload_failed();
  if (Cancelled()) {
    host_.LogLine("安装已取消：未做任何更改");
    return InstallOutcome::kCancelled;
  }

  // From the first temporary file on, an interrupt cancels instead of ending the process.
  struct ChangingScope {
    SetupHost& host;
    explicit ChangingScope(SetupHost& h) : host(h) { host.SetChanging(true); }
    ~ChangingScope() { host.SetChanging(false); }
  } changing(host_);

  // Every file is inflated beside its target and the whole block checked before a client
  // is ended, the roaming folder emptied or a file renamed into place: a damaged setup
  // file or a cancel here leaves everything as it was.
  PayloadInstall install;
  last_extract_ = install.Stage(*source, payload, targets, observer);
  if (last_extract_.outcome == ExtractOutcome::kPayloadError) return payload_failed();
  if (Cancelled() || last_extract_.outcome == ExtractOutcome::kCancelled) {
    install.Abandon();
    host_.LogLine("安装已取消：未做任何更改");
    return InstallOutcome::kCancelled;
  }

  host_.TerminateProcessesByName("tavolowifi.exe");
  host_.TerminateProcessesByName("QDLupd.exe");
  host_.TerminateProcessesByName("QDLrpc.exe");
  ClearAppDataFolder(GetAppDataDir(), install.staged_files());
  last_extract_ = install.Commit();
  if (!last_extract_.warnings.empty()) {
    host_.MessageBox(SummariseFailures(last_extract_.warnings), "系统提示", BoxButtons::kOk,
                     BoxIcon::kWarning);
  }

  const tw::sys::Roots roots = InstallRoots();
  if (!roots.machine_fallback.empty()) {
    host_.LogLine("系统位置不可写，注册表项与驱动包改写到 " + roots.machine_fallback);
  }
  StepFailures* failures = &step_failures_;
  for (const std::string& warning : last_extract_.warnings) failures->push_back(warning);
  auto note = [&](bool ok, const std::string& path) {
    if (!ok) failures->push_back("无法写入：" + path);
  };
  UnpinFromTaskbar(ctx_.roots, host_);
  note(CreateStartMenuClientShortcut(ctx_.roots, install_dir_),
       JoinDir(ProgramsGroupPath(ctx_.roots), "启动塔沃WiFi.desktop"));
  note(CreateStartMenuUninstallShortcut(ctx_.roots, install_dir_),
       JoinDir(ProgramsGroupPath(ctx_.roots), "卸载.desktop"));
  if (RzCheckBox2_) {
    note(CreateDesktopShortcut(ctx_.roots, install_dir_),
         JoinDir(ctx_.roots.DesktopDir(), std::string(kProductName) + ".desktop"));
  }
  if (RzCheckBox3_) PinQuickLaunch(ctx_.roots, install_dir_);
  WriteUninstallEntries(roots, host_, install_dir_, RzCheckBox1_, failures);
  CopyDriverPackage(roots, host_, install_dir_, failures);
  if (SilentMode()) host_.ShellOpen(client, /*hidden=*/false);
  WriteGameIni(install_dir_, info_, reporting_, ctx_.code_page, failures);
  WriteUserConfig(ctx_.roots, install_dir_, info_, TempUserName_, reporting_, host_, ctx_.code_page,
                  failures);
  std::error_code ec;
  fs::remove(JoinDir(install_dir_, "server.xml"), ec);
  WriteClientId(ctx_.roots, failures);
  const std::size_t extract_failures = last_extract_.warnings.size();
  if (step_failures_.size() > extract_failures) {
    // Files the payload could not place were already shown; the steps' failures get one
    // box of their own, every line in it.
    std::vector<std::string> lines(step_failures_.begin() + extract_failures, step_failures_.end());
    for (const std::string& line : lines) host_.LogLine(line);
    host_.MessageBox("安装未能全部完成：\n" + SummariseFailures(lines, lines.size()), "错误信息",
                     BoxButtons::kOk, BoxIcon::kError);
  }
  if (SilentMode()) CloseWindow();
  ShowPage(3);
  return step_failures_.empty() ? InstallOutcome::kCompleted : InstallOutcome::kIncomplete;
}

}  // namespace tw::setup
