/*
 * Checks the debug switch read from TAVOLOWIFI_DEBUG. DebugOutput must write to stderr only when
 * the switch is on, and then always as whole, escaped lines. It also covers the EscapeControls
 * rules for control bytes inside UTF-8 text.
 */
#include "platform/system/debug.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tw::sys {
namespace {

class DebugTest : public ::testing::Test {
 protected:
  // Unsetting in TearDown keeps a value set by one test from leaking into the next.
  void TearDown() override { ::unsetenv("TAVOLOWIFI_DEBUG"); }
};

// Only the exact text "1" enables output; "10", "yes" and an empty value do not.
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
  // A missing final newline is added, and one already present is not doubled.
  DebugOutput("程序运行了......");
  DebugOutput("already ended\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "程序运行了......\nalready ended\n");
}

TEST(EscapeControlsTest, ControlCharactersBecomeVisibleEscapes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain 文本 ok", "plain 文本 ok"},
      {"Location: http://x/\x1b]0;pwned\x07\x1b[2J",
       "Location: http://x/\\x1B]0;pwned\\x07\\x1B[2J"},
      {"a\r\nInjected: 1", "a\\x0D\\x0AInjected: 1"},
      {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\x09del\\x7F"},
      {"csi\xc2\x9b"
       "31m and nbsp\xc2\xa0",
       "csi\\u009B31m and nbsp\xc2\xa0"},
      {"cut \xc2", "cut \xc2"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.in), c.out) << c.in;
}

TEST_F(DebugTest, TheWrittenLineIsEscaped) {
  ::setenv("TAVOLOWIFI_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  // Only the final newline survives as a line end; the inner newline is escaped like any other
  // control.
  DebugOutput("probe: \x1b[31mred\nsecond line\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "probe: \\x1B[31mred\\x0Asecond line\n");
}

}  // namespace
}  // namespace tw::sys
