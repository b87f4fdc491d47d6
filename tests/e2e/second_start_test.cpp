// A second start while the client runs hands over to it and ends with 0, before any check
// of its own: a service.ini it cannot use or a display it lacks is no reason to fail when
// the running client is what the person asked for.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/e2e/harness.h"

namespace tw::e2e {
namespace {

TEST(SecondStartE2e, HandsOverToTheRunningClientBeforeItsOwnChecks) {
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  auto service = DevService::Start(sandbox);
  ASSERT_NE(service, nullptr);
  const std::string bad_ini = sandbox.Path("bad-service.ini");
  std::ofstream(bad_ini) << "[service]\nprobe_url=ftp://nowhere/\n";

  struct Start {
    const char* what;
    std::string ini;
    int alone;  // its exit status when no client runs
  };
  const Start starts[] = {{"a service.ini it cannot use", bad_ini, 2},
                          {"no display", service->ini_path(), 1}};
  auto start = [&](const Start& s) {
    std::map<std::string, std::string> env = sandbox.Environment();
    env["TAVOLOWIFI_SERVICE_INI"] = s.ini;
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "";
    auto second = ChildProcess::Start({BinaryPath("tavolowifi")}, env, sandbox.Path("second.stderr"));
    return second ? second->Wait(std::chrono::seconds(20)) : std::nullopt;
  };

  {
    auto first = Client::Start(sandbox, *service);
    ASSERT_NE(first, nullptr);
    first->Wait();  // running, holding its instance lock
    for (const Start& s : starts) {
      EXPECT_EQ(start(s), 0) << s.what << ": " << ReadWholeFile(sandbox.Path("second.stderr"));
    }
    EXPECT_EQ(first->Quit(), 0) << "the first client still runs";
  }
  // Alone, the same starts fail on their own checks.
  for (const Start& s : starts) EXPECT_EQ(start(s), s.alone) << s.what;
}

}  // namespace
}  // namespace tw::e2e
