// The client's entry: single instance, updater, transport, resource pack, main window,
// message loop (or headless automation), and the orderly shutdown.
#pragma once

#include <string>

namespace tw::client {

struct AppOptions {
  bool headless = false;
  std::string script;  // automation commands; empty = standard input
};

// Parses the command line; false with a message in *error for bad arguments.
bool ParseAppOptions(int argc, char** argv, AppOptions* options, std::string* error);

// Starts the updater "QDLupd.exe" beside the executable with the argument "first";
// does nothing when it is not there.
void LaunchUpdater(const std::string& exe_dir);

int RunClient(const AppOptions& options);

}  // namespace tw::client
