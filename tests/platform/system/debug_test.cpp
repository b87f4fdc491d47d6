#include "platform/system/debug.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tw::sys {
namespace {

class DebugTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("TAVOLOWIFI_DEBUG"); }
};

TEST_F(DebugTest, EnabledOnlyByTheValueOne) {
  struct Case {
    const char* value;  // nullptr: unset
    bool enabled;
  } cases[] = {{nullptr, false}, {"1", true},    {"0", false},
               {"", false},      {"yes", false}, {"10", false}};
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv("TAVOLOWIFI_DEBUG");
    } else {
      ::setenv("TAVOLOWIFI_DEBUG", c.value, 1);
    }
    EXPECT_EQ(DebugEnabled(), c.enabled) << (c.value ? c.value : "(unset)");
  }
}

TEST_F(DebugTest, WritesWholeLinesToStderrOnlyWhenEnabled) {
  ::unsetenv("TAVOLOWIFI_DEBUG");
  ::testing::internal::CaptureStderr();
  DebugOutput("hidden");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::setenv("TAVOLOWIFI_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  DebugOutput("程序运行了......");
  DebugOutput("already ended\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "程序运行了......\nalready ended\n");
}

}  // namespace
}  // namespace tw::sys
