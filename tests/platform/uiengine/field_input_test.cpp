// Text fields of a document driven as a person drives them: pointer presses and drags,
// keys with modifiers, the clipboards, Tab order, input-method pre-edit, and what is painted.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "platform/uiengine/document.h"

namespace tw::ui {
namespace {

struct FakeClipboard : Clipboard {
  std::map<Kind, std::string> texts;
  void SetText(Kind kind, const std::string& utf8) override { texts[kind] = utf8; }
  std::optional<std::string> GetText(Kind kind) override {
    auto it = texts.find(kind);
    if (it == texts.end()) return std::nullopt;
    return it->second;
  }
};

// Fields at known places: each 200 x 24 at x 10; the registration form is hidden.
constexpr char kForms[] = R"(<html><body style="margin:0">
<div class="login-form">
  <input id="phone" type="text" placeholder="手机号" maxlength="11"
         style="position:absolute; left:10px; top:10px; width:188px; height:16px">
  <input id="pwd" type="password"
         style="position:absolute; left:10px; top:50px; width:188px; height:16px">
  <input id="off" type="text" disabled
         style="position:absolute; left:10px; top:90px; width:188px; height:16px">
  <input id="code" type="text"
         style="position:absolute; left:10px; top:130px; width:188px; height:16px">
</div>
<div class="reg-form" style="display:none"><input id="reg-phone" type="text"></div>
</body></html>)";

constexpr int kLeft = 12;    // just inside the left edge of every field
constexpr int kRight = 205;  // just inside the right edge
int RowY(int row) { return 20 + 40 * row; }

class FieldInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doc_.LoadHtml(kForms, nullptr));
    doc_.SetViewport(320, 200);
    doc_.SetClipboard(&clipboard_);
  }
  Element Find(const char* id) { return doc_.Root().FindById(id); }
  std::string Value(const char* id) { return Find(id).GetValue().Text(); }
  void ClickAt(int x, int y, int clicks = 1, unsigned modifiers = 0) {
    doc_.PointerDown(x, y, clicks, modifiers);
    doc_.PointerUp(x, y);
  }
  void Type(const std::string& ascii) {
    for (char c : ascii) doc_.Key(doc_.Focus(), KeyEvent::kChar, c);
  }
  void Press(int key, unsigned modifiers = 0) {
    doc_.Key(doc_.Focus(), KeyEvent::kDown, key, modifiers);
    doc_.Key(doc_.Focus(), KeyEvent::kUp, key, modifiers);
  }
  std::string FocusId() { return doc_.Focus().GetAttribute("id").value_or(""); }

  Document doc_;
  FakeClipboard clipboard_;
};

TEST_F(FieldInputTest, ClickPlacesTheCaretAndTypingGoesThere) {
  ClickAt(kLeft, RowY(0));
  EXPECT_EQ(FocusId(), "phone");
  Type("3800138000");
  Press(KEY_HOME);
  Type("1");
  EXPECT_EQ(Value("phone"), "13800138000");

  // A click at the left edge puts the caret before the text, at the right edge after it.
  ClickAt(kLeft, RowY(0));
  Press(KEY_DELETE);
  EXPECT_EQ(Value("phone"), "3800138000");
  ClickAt(kRight, RowY(0));
  Press(KEY_BACK);
  EXPECT_EQ(Value("phone"), "380013800");
  // Ctrl+Backspace removes the word before the caret.
  Press(KEY_BACK, MOD_CONTROL);
  EXPECT_EQ(Value("phone"), "");
}

TEST_F(FieldInputTest, SelectAllThenTypingReplacesARememberedPassword) {
  Find("pwd").SetValue(Value::FromText("secret7"));  // as the remembered password fills it
  ClickAt(kLeft, RowY(1));
  Press('A', MOD_CONTROL);
  Type("secret7");
  EXPECT_EQ(Value("pwd"), "secret7");

  // Shift+End from the start selects to the end; typing replaces that.
  Press(KEY_HOME);
  Press(KEY_RIGHT);
  Press(KEY_END, MOD_SHIFT);
  Type("X");
  EXPECT_EQ(Value("pwd"), "sX");
}

TEST_F(FieldInputTest, CopyAndPasteBetweenFieldsButNeverOutOfAPassword) {
  ClickAt(kLeft, RowY(0));
  Type("13800138000");
  Press('A', MOD_CONTROL);
  Press('C', MOD_CONTROL);
  EXPECT_EQ(clipboard_.texts[Clipboard::Kind::kClipboard], "13800138000");
  ClickAt(kLeft, RowY(3));
  Press('V', MOD_CONTROL);
  EXPECT_EQ(Value("code"), "13800138000");
  Press('A', MOD_CONTROL);
  Press('X', MOD_CONTROL);
  EXPECT_EQ(Value("code"), "");
  Press(KEY_INSERT, MOD_SHIFT);
  EXPECT_EQ(Value("code"), "13800138000");

  // The password field selects but gives nothing to either clipboard, and keeps its text.
  ClickAt(kLeft, RowY(1));
  Type("hunter2");
  Press('A', MOD_CONTROL);
  for (int key : {int('C'), int('X')}) Press(key, MOD_CONTROL);
  Press(KEY_INSERT, MOD_CONTROL);
  Press(KEY_DELETE, MOD_SHIFT);
  EXPECT_EQ(Value("pwd"), "hunter2");
  EXPECT_EQ(clipboard_.texts[Clipboard::Kind::kClipboard], "13800138000");
  EXPECT_NE(clipboard_.texts[Clipboard::Kind::kPrimary], "hunter2");
}

TEST_F(FieldInputTest, TabMovesAmongTheVisibleEnabledFieldsAndSelectsTheirText) {
  Find("code").SetValue(Value::FromText("8888"));
  ClickAt(kLeft, RowY(0));
  Press(KEY_TAB);
  EXPECT_EQ(FocusId(), "pwd");
  Press(KEY_TAB);
  EXPECT_EQ(FocusId(), "code");  // skips the disabled field; the hidden form is not there
  Type("1");                     // the text came in selected: typing replaces it
  EXPECT_EQ(Value("code"), "1");
  Press(KEY_TAB);
  EXPECT_EQ(FocusId(), "phone");  // wraps around
  Press(KEY_TAB, MOD_SHIFT);
  EXPECT_EQ(FocusId(), "code");
  Press(KEY_TAB, MOD_SHIFT);
  EXPECT_EQ(FocusId(), "pwd");
}

TEST_F(FieldInputTest, WordAndLineSelectionDragAndMiddleClickPaste) {
  ClickAt(kLeft, RowY(3));
  Type("abc def");
  // Double-click on the first word selects it (and offers it as the primary selection).
  ClickAt(kLeft + 2, RowY(3), 2);
  EXPECT_EQ(clipboard_.texts[Clipboard::Kind::kPrimary], "abc");
  Type("xyz");
  EXPECT_EQ(Value("code"), "xyz def");
  ClickAt(kLeft + 2, RowY(3), 3);
  EXPECT_EQ(clipboard_.texts[Clipboard::Kind::kPrimary], "xyz def");

  // A drag from the left edge to far right selects everything in between.
  ClickAt(kRight, RowY(3));
  doc_.PointerDown(kLeft, RowY(3), 1, 0);
  doc_.MouseMove(kRight + 60, RowY(3));
  doc_.PointerUp(kRight + 60, RowY(3));
  Press(KEY_BACK);
  EXPECT_EQ(Value("code"), "");

  // The middle button pastes the primary selection where it is clicked.
  clipboard_.texts[Clipboard::Kind::kPrimary] = "138";
  EXPECT_TRUE(doc_.MiddleClick(kLeft, RowY(0)));
  EXPECT_EQ(Value("phone"), "138");
  EXPECT_FALSE(doc_.MiddleClick(kLeft, RowY(2)));  // a disabled field takes nothing
  EXPECT_EQ(Value("off"), "");
}

TEST_F(FieldInputTest, PreeditShowsUntilCommittedAndIsNotTheValue) {
  ClickAt(kLeft, RowY(3));
  Type("ab");
  doc_.SetPreedit("zhong", 5);
  EXPECT_EQ(Value("code"), "ab");
  doc_.Key(doc_.Focus(), KeyEvent::kChar, 0x4E2D);  // the input method commits "中"
  EXPECT_EQ(Value("code"), "ab中");
  EXPECT_TRUE(
      doc_.RenderPng((std::filesystem::path(::testing::TempDir()) / "preedit.png").string()));
  const auto caret = doc_.CaretBox();
  ASSERT_TRUE(caret.has_value());
  EXPECT_GT(caret->x, 10);
  EXPECT_LT(caret->x, 210);
  EXPECT_GT(caret->height, 0);
}

// Counts pixels inside a rectangle that differ between two images.
int DifferingPixels(const std::string& a, const std::string& b, int x0, int y0, int x1, int y1) {
  cairo_surface_t* sa = cairo_image_surface_create_from_png(a.c_str());
  cairo_surface_t* sb = cairo_image_surface_create_from_png(b.c_str());
  int differing = 0;
  const int stride = cairo_image_surface_get_stride(sa);
  const unsigned char* pa = cairo_image_surface_get_data(sa);
  const unsigned char* pb = cairo_image_surface_get_data(sb);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      differing += std::memcmp(pa + y * stride + 4 * x, pb + y * stride + 4 * x, 4) != 0;
    }
  }
  cairo_surface_destroy(sa);
  cairo_surface_destroy(sb);
  return differing;
}

TEST_F(FieldInputTest, PaintsCaretSelectionPreeditAndScrollsLongText) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "field_paint";
  std::filesystem::create_directories(dir);
  auto shot = [&](const char* name) {
    const std::string path = (dir / name).string();
    EXPECT_TRUE(doc_.RenderPng(path));
    return path;
  };
  ClickAt(kLeft, RowY(3));
  Type("hello world");
  const std::string caret_on = shot("caret.png");
  doc_.BlinkCaret();
  EXPECT_TRUE(doc_.NeedsPaint());
  const std::string caret_off = shot("caret_off.png");
  const auto caret = doc_.CaretBox();
  ASSERT_TRUE(caret.has_value());
  EXPECT_GT(DifferingPixels(caret_on, caret_off, caret->x, caret->y, caret->x + 1,
                            caret->y + caret->height),
            caret->height / 2);

  Press(KEY_LEFT, MOD_SHIFT | MOD_CONTROL);  // selects "world"
  const std::string selected = shot("selection.png");
  EXPECT_GT(DifferingPixels(caret_on, selected, 10, 130, 210, 150), 100);
  Press(KEY_END);
  doc_.SetPreedit("ni", 2);
  const std::string preedit = shot("preedit.png");
  EXPECT_GT(DifferingPixels(caret_on, preedit, 10, 130, 210, 150), 20);

  // Text far longer than the box: the caret at the end stays inside the box.
  doc_.SetPreedit("", 0);
  Type(" and a great deal more text than this field could ever show at once");
  shot("scrolled.png");
  const auto end_caret = doc_.CaretBox();
  ASSERT_TRUE(end_caret.has_value());
  EXPECT_GE(end_caret->x, 10);
  EXPECT_LE(end_caret->x, 210);
  Press(KEY_HOME);
  shot("scrolled_home.png");
  EXPECT_LE(doc_.CaretBox()->x, 20);
}

}  // namespace
}  // namespace tw::ui
