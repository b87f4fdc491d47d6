// Killed mid-write (SIGKILL: no handler, no flush, no clean-up) the writers of the settings
// file, the registry store and the install extraction never leave a cut or empty file: a
// child process rewrites the files in a loop between two versions, is killed at a random
// moment, and every file must then hold one whole version.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/profile.h"
#include "platform/system/registry.h"
#include "platform/system/roots.h"
#include "setup/extract.h"
#include "setup/trailer.h"

namespace tw::setup {
namespace {

namespace fs = std::filesystem;

constexpr int kKills = 25;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class InterruptedWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tw_kill9_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    seed_ = std::random_device{}();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Runs `rewrite(round)` for round 0, 1, 2... in a child until it is killed after a
  // random delay (up to 20 ms, enough for a few rounds), then calls `check`.
  void KillInTheMiddle(const std::function<void(int)>& rewrite,
                       const std::function<void(int kill)>& check) {
    std::mt19937 random(seed_);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    for (int kill = 0; kill < kKills; ++kill) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test process that died
        for (int round = 0;; ++round) rewrite(round);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      ::kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";
      check(kill);
      if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) {
        ADD_FAILURE() << "random seed " << seed_ << ", kill " << kill;
        return;
      }
    }
  }

  std::string root_;
  unsigned seed_ = 0;
};

// Two versions of a value, of different lengths, large enough that a write takes a while.
const std::string kValueA(48 * 1024, 'a');
const std::string kValueB(80 * 1024, 'b');

TEST_F(InterruptedWritesTest, SettingsFileHoldsOneWholeVersion) {
  const std::string ini = root_ + "/tavolowifi/tavolowifi.ini";
  ASSERT_TRUE(
      sys::WriteProfileString(ini, "tavolowifi", "clientid", "C-1", sys::FileMode::kPrivate));
  ASSERT_TRUE(sys::WriteProfileString(ini, "tavolowifi", "blob", kValueA, sys::FileMode::kPrivate));
  KillInTheMiddle(
      [&](int round) {
        sys::WriteProfileString(ini, "tavolowifi", "blob", round % 2 ? kValueB : kValueA,
                                sys::FileMode::kPrivate);
      },
      [&](int) {
        EXPECT_EQ(sys::GetProfileString(ini, "tavolowifi", "clientid", ""), "C-1");
        const std::string blob = sys::GetProfileString(ini, "tavolowifi", "blob", "");
        EXPECT_TRUE(blob == kValueA || blob == kValueB) << "a value of " << blob.size() << " bytes";
        EXPECT_EQ(fs::status(ini).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
      });
}

TEST_F(InterruptedWritesTest, RegistryStoreHoldsOneWholeVersion) {
  sys::Registry registry(sys::Roots::Under(root_));
  const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TavoloWiFi";
  ASSERT_TRUE(registry.WriteValue(sys::Hive::kLocalMachine, key, "DisplayName", "塔沃WiFi"));
  ASSERT_TRUE(registry.WriteValue(sys::Hive::kLocalMachine, key, "Blob", kValueA));
  KillInTheMiddle(
      [&](int round) {
        registry.WriteValue(sys::Hive::kLocalMachine, key, "Blob", round % 2 ? kValueB : kValueA);
      },
      [&](int) {
        EXPECT_EQ(registry.ReadValue(sys::Hive::kLocalMachine, key, "DisplayName"), "塔沃WiFi");
        const std::string blob =
            registry.ReadValue(sys::Hive::kLocalMachine, key, "Blob").value_or("(none)");
        EXPECT_TRUE(blob == kValueA || blob == kValueB) << "a value of " << blob.size() << " bytes";
      });
}

TEST_F(InterruptedWritesTest, ExtractedFilesHoldOneWholeVersion) {
  // Two payloads with the same files in different versions (and sizes).
  auto payload_of = [](char fill, std::size_t size) {
    Payload payload;
    for (const char* name : {"tavolowifi", "qdwifi.hsf", "lib\\libextra.so"}) {
      FileEntry entry;
      entry.path = name;
      entry.base = "install";
      entry.size = static_cast<std::uint32_t>(size);
      entry.dos_time = 0x5A8C6000;
      payload.entries.push_back(entry);
      payload.data += std::string(size, fill);
    }
    payload.total = static_cast<std::int64_t>(payload.data.size());
    return payload;
  };
  const Payload version_a = payload_of('a', 256 * 1024);
  const Payload version_b = payload_of('b', 384 * 1024);
  ExtractTargets targets;
  targets.install_dir = root_ + "/install";
  targets.appdata_dir = root_ + "/appdata";
  ExtractObserver observer;
  ASSERT_EQ(WritePayload(version_a, targets, observer).outcome, ExtractOutcome::kDone);
  KillInTheMiddle(
      [&](int round) {
        ExtractObserver quiet;
        WritePayload(round % 2 ? version_b : version_a, targets, quiet);
      },
      [&](int) {
        for (const char* name : {"tavolowifi", "qdwifi.hsf", "lib/libextra.so"}) {
          const std::string data = ReadFile(targets.install_dir + "/" + name);
          EXPECT_TRUE(data == std::string(256 * 1024, 'a') || data == std::string(384 * 1024, 'b'))
              << name << ": " << data.size() << " bytes";
        }
        const std::string log = ReadFile(targets.install_dir + "/Install.log");
        EXPECT_EQ(log, "tavolowifi\r\nqdwifi.hsf\r\nlib\\libextra.so\r\n");
      });
}

}  // namespace
}  // namespace tw::setup
