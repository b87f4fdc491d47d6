// Headless automation opens the client's popups like a person would press their buttons;
// with nobody to close them, each must end by itself instead of stopping the automation.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace tw::e2e {
namespace {

TEST(HeadlessPopupE2eTest, TitleMenuButtonDoesNotStopTheAutomation) {
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  auto service = DevService::Start(sandbox);
  ASSERT_NE(service, nullptr) << ReadWholeFile(sandbox.Path("devservice.log"));
  auto client = Client::Start(sandbox, *service);
  ASSERT_NE(client, nullptr);
  client->Wait();

  // Twice: the first menu's loop must have ended, not merely returned to the script.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(client->Press(".system-btn-menu").value("ok", false), true) << client->Transcript();
  }
  EXPECT_EQ(client->Field("html", "class"), "normal-container login") << client->Transcript();
  EXPECT_EQ(client->Quit(), 0) << client->Transcript();
}

}  // namespace
}  // namespace tw::e2e
