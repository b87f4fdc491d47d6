#include "client/shell/app.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "client/core/main_window.h"
#include "client/core/service_config.h"
#include "client/core/transport.h"
#include "client/shell/automation.h"
#include "client/shell/features.h"
#include "client/shell/resource_pack.h"
#include "platform/desktop/desktop.h"
#include "platform/system/debug.h"
#include "platform/system/file_version.h"
#include "platform/system/process.h"
#include "platform/system/roots.h"
#include "platform/system/secret_store.h"
#include "platform/system/single_instance.h"
#include "platform/wlan/wlan.h"

namespace tw::client {

bool ParseAppOptions(int argc, char** argv, AppOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--headless") {
      options->headless = true;
    } else if (arg == "--script" && i + 1 < argc) {
      options->script = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      *error = "usage: tavolowifi [--headless [--script FILE]]";
      return false;
    } else {
      *error = "unknown argument: " + arg + "\nusage: tavolowifi [--headless [--script FILE]]";
      return false;
    }
  }
  if (!options->script.empty() && !options->headless) {
    *error = "--script needs --headless";
    return false;
  }
  return true;
}

void LaunchUpdater(const std::string& exe_dir) {
  sys::LaunchProgram(exe_dir + "/QDLupd.exe", {"first"});
}

int RunClient(const AppOptions& options) {
  // A second start hands over to the first instance and ends, before any check of its own
  // (a service.ini or a display it lacks is the running client's business, not its).
  // It passes its launcher's activation token: the compositor lets the first one's window
  // come forward with it. Taken before GTK opens the display, which keeps
  // DESKTOP_STARTUP_ID for itself.
  const std::string activation_token = sys::SingleInstance::ActivationTokenFromEnvironment();
  std::atomic<desktop::Desktop*> running{nullptr};
  auto instance = sys::SingleInstance::Acquire(
      "qdwifi",
      [&running](const std::string& token) {
        // Until the window exists, a start in progress shows itself anyway.
        desktop::Desktop* desktop = running.load();
        if (desktop == nullptr) return;
        desktop::Hwnd main = desktop->FindWindow("QDWiFi", "塔沃WiFi");
        if (main == 0) return;
        desktop->SetActivationToken(token);
        desktop->PostMessage(main, htmlayout::WM_TRAY_NOTIFY, 0, desktop::WM_LBUTTONDBLCLK);
      },
      "", activation_token);
  if (!instance) return 0;

  std::string exe_dir = sys::ExecutableDir();
  // A mistyped host would silently send that role's traffic, credentials included, to the
  // production host: the deployment's file must say what it means or the client stops.
  std::string config_error;
  ServiceConfig config = LoadServiceConfig(exe_dir, &config_error);
  if (!config_error.empty()) {
    std::cerr << "tavolowifi: " << sys::EscapeControls(config_error) << "\n";
    return 2;
  }

  std::unique_ptr<desktop::Desktop> desktop =
      options.headless ? desktop::CreateHeadlessDesktop() : desktop::CreateGtkDesktop();
  if (!desktop) {
    std::cerr << "tavolowifi: no display (DISPLAY / WAYLAND_DISPLAY); use --headless\n";
    return 1;
  }
  running = desktop.get();
  // The listener stops before the desktop it posts to goes.
  struct StopListening {
    std::unique_ptr<sys::SingleInstance>& instance;
    ~StopListening() { instance.reset(); }
  } stop_listening{instance};

  LaunchUpdater(exe_dir);

  htmlayout::ClientContext context;
  context.desktop = desktop.get();
  context.config = std::move(config);
  context.exe_dir = exe_dir;
  Transport transport(*desktop, context.config);
  context.transport = &transport;
  sys::DebugOutput("程序运行了......");

  ResourcePack pack(ResourceFolder(exe_dir) + "/" + std::string(kResourcePackName));
  context.product_version = sys::GetFileVersionString(sys::ExecutablePath());
  context.autostart_dir = sys::Roots::FromEnvironment().AutostartDir(false);
  context.launch_updater = [exe_dir] { LaunchUpdater(exe_dir); };
  std::string_view icon;
  if (pack.LookupFile("img/logo-big.png", &icon)) context.tray_icon_png = std::string(icon);
  std::unique_ptr<wlan::WlanLibrary> wlan = wlan::CreateWlanLibraryFromEnvironment();
  context.wlan = wlan.get();
  // The window and the headless mode keep the remembered password in the same keyring.
  std::unique_ptr<sys::SecretStore> secrets = sys::CreateSecretServiceStore();
  context.secrets = secrets.get();

  int exit_code = 0;
  {
    htmlayout::CMainWindow window(context, pack);
    WireFeatures(window);
    window.Create();
    // Centred on the screen's work area.
    const desktop::Rect area = desktop->WorkArea();
    const desktop::Rect frame = desktop->GetWindowRect(window.hwnd());
    // (On a screen smaller than the window its title bar stays on the screen.)
    const int left = std::max(area.left, area.left + (area.Width() - frame.Width()) / 2);
    const int top = std::max(area.top, area.top + (area.Height() - frame.Height()) / 2);
    desktop->MoveWindow(window.hwnd(), {left, top, left + frame.Width(), top + frame.Height()});
    desktop->ShowWindow(window.hwnd(), true);

    if (options.headless) {
      Automation automation(window);
      bool quit = false;
      if (!options.script.empty()) {
        std::ifstream script(options.script);
        if (!script) {
          std::cerr << "tavolowifi: cannot read " << options.script << "\n";
          return 2;
        }
        quit = automation.Run(script, std::cout);
      } else {
        quit = automation.Run(std::cin, std::cout);
      }
      if (quit) {
        // The tray's quit item ends the process at once, without the shutdown steps.
        std::cout.flush();
        std::_Exit(0);
      }
    } else {
      exit_code = desktop->Run();
    }
  }
  pack.Close();
  return exit_code;
}

}  // namespace tw::client
