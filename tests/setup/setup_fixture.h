// A temporary world for setup tests: HOME, the XDG folders and the system root all inside
// one folder, and a helper that runs the packing tool.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/system/roots.h"

namespace tw::setup::testing {

namespace fs = std::filesystem;

// TempWorld gives each test a folder named from the process id, suite and test name, with every
// Roots path placed under it.
class TempWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    // Parameterised test names contain '/', which would otherwise turn into subfolders.
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    root_ = fs::temp_directory_path() / ("tw_setup_" + std::to_string(::getpid()) + "_" + name);
    // Removing the folder first clears anything left by an earlier run with the same process id
    // and test name.
    fs::remove_all(root_);
    fs::create_directories(root_);
    roots_ = tw::sys::Roots::Under(root_.string());
  }
  void TearDown() override {
    std::error_code ec;
    // Owner permissions are added back first so that a folder a test made unwritable can still be
    // removed. The error_code overloads keep TearDown from throwing.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  static void Put(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
  }
  static std::string Get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Runs build/bin/packsetup with args; its exit code.
  static int RunPacksetup(const std::string& args, std::string* output = nullptr) {
    // The capture file is named only by process id, so every RunPacksetup call in one process
    // reuses it.
    const std::string out_file =
        fs::temp_directory_path() / ("tw_pack_out_" + std::to_string(::getpid()));
    const std::string cmd =
        std::string(TW_BINARY_DIR) + "/bin/packsetup " + args + " >" + out_file + " 2>&1";
    int rc = std::system(cmd.c_str());
    if (output) *output = Get(out_file);
    fs::remove(out_file);
    // A packsetup killed by a signal returns -1 instead of an exit code.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  static std::string SetupExe() { return std::string(TW_BINARY_DIR) + "/bin/setup"; }

  fs::path root_;
  tw::sys::Roots roots_;
};

}  // namespace tw::setup::testing
