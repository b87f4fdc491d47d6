/*
 * Tests inline style text. WithInlineStyle returns the style with one property set, replaced or
 * removed, or nullopt when the name or value is refused. InlineStyleValue and ParseInlineStyle
 * read declarations back. Output is written as "name: value" pairs joined by "; ", with names
 * lowercased and values trimmed.
 */
#include "platform/uiengine/style.h"

#include <gtest/gtest.h>

namespace tw::ui {
namespace {

struct WithCase {
  const char* style;
  const char* property;
  const char* value;
  // A nullptr in expected means the call must return nullopt.
  const char* expected;  // nullptr: refused
};

class WithInlineStyleTest : public ::testing::TestWithParam<WithCase> {};

TEST_P(WithInlineStyleTest, SetsReplacesOrRemovesOneDeclaration) {
  const WithCase& c = GetParam();
  const auto result = WithInlineStyle(c.style, c.property, c.value);
  if (c.expected == nullptr) {
    EXPECT_FALSE(result.has_value()) << *result;
  } else {
    EXPECT_EQ(result.value_or("<refused>"), c.expected);
  }
}

// When the property appears more than once, the first declaration takes the new value in place and
// later copies are dropped. An empty value removes the declaration. A semicolon inside a quoted
// url does not split the declaration. Empty, nameless and valueless declarations vanish from the
// output. A value holding ';', an unterminated quote or '}' is refused, and so is a name that is
// empty or holds a space.
INSTANTIATE_TEST_SUITE_P(
    Table, WithInlineStyleTest,
    ::testing::Values(WithCase{"", "display", "block", "display: block"},
                      WithCase{"display:none", "display", "block", "display: block"},
                      WithCase{"margin-top:0", "display", "none", "margin-top: 0; display: none"},
                      // In place of the first declaration, so shorthand order is kept.
                      WithCase{"background:red;background-color:blue", "background", "none",
                               "background: none; background-color: blue"},
                      WithCase{"display:none;color:red;display:block", "display", "flex",
                               "display: flex; color: red"},
                      WithCase{"display:none;color:red", "display", "", "color: red"},
                      WithCase{"display:none", "display", "", ""},
                      WithCase{"DISPLAY : none", "Display", " block ", "display: block"},
                      WithCase{"color:red", "background", "url('a;b.png')",
                               "color: red; background: url('a;b.png')"},
                      WithCase{";;junk;color:red;:x;y:", "height", "10px",
                               "color: red; height: 10px"},
                      WithCase{"", "bad name", "1", nullptr}, WithCase{"", "", "1", nullptr},
                      WithCase{"", "color", "red; display:none", nullptr},
                      WithCase{"", "color", "\"unterminated", nullptr},
                      WithCase{"", "color", "red}", nullptr}));

// Reading takes the last declaration of the property; an absent property gives "", and "b" without
// a colon is dropped when parsing.
TEST(InlineStyleTest, ReadsTheLastDeclarationOfAProperty) {
  EXPECT_EQ(InlineStyleValue("display:none; display : block", "display"), "block");
  EXPECT_EQ(InlineStyleValue("background:url(\"x;y\");height:92.5px", "height"), "92.5px");
  EXPECT_EQ(InlineStyleValue("color:red", "display"), "");
  EXPECT_EQ(ParseInlineStyle("a:1;b"), (std::vector<StyleDeclaration>{{"a", "1"}}));
}

}  // namespace
}  // namespace tw::ui
