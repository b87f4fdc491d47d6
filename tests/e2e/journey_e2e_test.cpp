// The client's main job in one journey, end to end: scripts/journey.script played against
// the real headless client and the real devservice, every step checked through the
// client's answers, devservice's state and the settings file. The demo's headless mode
// plays the same script.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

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
  // Steps at scale 2 (a HiDPI screen's picture) have twice the pixels across.
  const std::string index = ReadWholeFile(shots + "/index.html");
  std::size_t last = 0;
  std::uint32_t first_width = 0;  // the main window's at the first step
  std::set<std::uint32_t> scale2_widths;
  for (const JourneyStep& step : result.steps) {
    const std::string png = ReadWholeFile(shots + "/" + step.screenshot);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << step.screenshot;
    std::uint32_t width = 0;  // the IHDR chunk's, big-endian
    for (std::size_t i = 16; i < 20 && i < png.size(); ++i) {
      width = width << 8 | static_cast<unsigned char>(png[i]);
    }
    if (first_width == 0) first_width = width;
    if (step.caption.find("at scale 2") != std::string::npos) scale2_widths.insert(width);
    std::size_t at = index.find("src=\"" + step.screenshot + "\"");
    EXPECT_NE(at, std::string::npos) << step.screenshot;
    EXPECT_GT(at, last) << "out of order: " << step.screenshot;
    last = at;
  }
  EXPECT_GT(first_width, 0u);
  EXPECT_EQ(scale2_widths, std::set<std::uint32_t>{first_width * 2});
}

}  // namespace
}  // namespace tw::e2e
