// The client's main job in one journey, end to end: scripts/journey.script played against
// the real headless client and the real devservice, every step checked through the
// client's answers, devservice's state and the settings file. The demo's headless mode
// plays the same script.
#include <gtest/gtest.h>

#include "tests/e2e/journey.h"

namespace tw::e2e {
namespace {

TEST(JourneyE2eTest, FirstStartToSignOutWithAScreenshotOfEveryStep) {
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  auto service = DevService::Start(sandbox);
  ASSERT_NE(service, nullptr) << ReadWholeFile(sandbox.Path("devservice.log"));
  const std::string scripts = std::string(TW_SOURCE_DIR) + "/scripts";
  const std::string shots = sandbox.Path("shots");
  JourneyRunner runner(sandbox, *service, scripts, shots);
  JourneyResult result = runner.Run(ReadWholeFile(scripts + "/journey.script"));
  ASSERT_TRUE(result.ok) << result.failure << "\n"
                         << result.transcript << "\n--- devservice ---\n"
                         << service->Log();

  // Every step left a picture of the window, and the contact sheet shows each in order.
  ASSERT_GE(result.steps.size(), 10u);
  const std::string index = ReadWholeFile(shots + "/index.html");
  std::size_t last = 0;
  for (const JourneyStep& step : result.steps) {
    const std::string png = ReadWholeFile(shots + "/" + step.screenshot);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << step.screenshot;
    std::size_t at = index.find("src=\"" + step.screenshot + "\"");
    EXPECT_NE(at, std::string::npos) << step.screenshot;
    EXPECT_GT(at, last) << "out of order: " << step.screenshot;
    last = at;
  }
}

}  // namespace
}  // namespace tw::e2e
