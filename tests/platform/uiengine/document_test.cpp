// Events, built-in behaviours, notifications and the layout cycle of a document.
#include "platform/uiengine/document.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace tw::ui {
namespace {

// OnBehaviorEvent claims a press only when the target's id equals handle. Elements without an id
// are recorded by their tag. OnKey claims only key code 13 on #owned.
struct RecordingHandler : EventHandler {
  std::vector<std::string> pressed;  // "id" or tag of each target, in order
  std::string handle;                // the id whose press is handled
  bool OnBehaviorEvent(const Element& target, std::uint32_t type) override {
    EXPECT_EQ(type, BUTTON_PRESS);
    const std::string id = target.GetAttribute("id").value_or(target.Tag());
    pressed.push_back(id);
    return id == handle;
  }
  std::vector<std::pair<KeyEvent, int>> keys;
  bool OnKey(const Element& target, KeyEvent event, int key_code) override {
    keys.emplace_back(event, key_code);
    return target.GetAttribute("id") == "owned" && key_code == 13;
  }
};

// OnLoadData serves URLs from files and logs every request, found or not. OnCreateControl accepts
// every control, and OnAttachBehavior declines every behaviour.
struct RecordingNotifications : NotificationHandler {
  std::map<std::string, std::string> files;
  std::vector<std::string> asked;
  std::vector<std::string> controls;
  std::vector<std::string> behaviors;
  std::optional<std::string> OnLoadData(const std::string& url) override {
    asked.push_back(url);
    auto it = files.find(url);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  bool OnCreateControl(const Element& e) override {
    controls.push_back(e.GetAttribute("id").value_or(""));
    return true;
  }
  bool OnAttachBehavior(const Element&, const std::string& name) override {
    behaviors.push_back(name);
    return false;
  }
};

// Covers data-close with a list of selectors, data-close-class, check boxes of other tags, radios
// in a group, a disabled element, a length-limited password, and data-open/data-hide with a
// "|"-separated list and selectors that do not parse.
constexpr char kDialogs[] = R"(<html><body>
<div class="body-cover" style="display: block"></div>
<div class="cancel-auto-modal" style="display:block">
  <span>msg</span>
  <div id="ok" class="close" data-close=".cancel-auto-modal, .body-cover"><b id="ok-label">好</b></div>
</div>
<div class="error-alert-container active"><div class="error-alert-modal" fade="">err</div>
  <div id="alert-close" data-close=".error-alert-container" data-close-class="active"></div></div>
<div id="remember" class="remember-pwd-box" type="checkbox"><span id="hook" class="hook"></span>记住密码</div>
<input id="auto" type="checkbox">
<input id="r1" type="radio" name="pay" checked><input id="r2" type="radio" name="pay">
<div id="off" class="verify-btn" disabled><span id="off-label">60s</span></div>
<input id="pwd" class="user-password" type="password" maxlength="4">
<input id="owned">
<div class="login-form" style="display:block"></div><div class="reg-form"></div>
<div class="find-form" style="display:none"></div>
<span id="to-find" data-open=".find-form" data-hide=".login-form|.reg-form, .nothing"></span>
<span id="bad-spec" data-hide="..x|[lang|=zh]|"></span>
</body></html>)";

class DocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doc_.LoadHtml(kDialogs, nullptr));
    // The handler is attached after loading, so every press in these tests goes through it.
    doc_.AttachEventHandler(&handler_);
  }
  Element Find(const char* selector) { return doc_.Root().Select(selector); }
  Document doc_;
  RecordingHandler handler_;
};

TEST_F(DocumentTest, HandlerFirstThenBuiltInsWalkingUp) {
  // Not handled: the press goes up from the label to the element that closes.
  EXPECT_TRUE(doc_.Press(Find("#ok-label")));
  // The handler is asked for the target, then for each ancestor, until one is handled or has a
  // built-in. Here the walk stops at #ok, whose data-close ran.
  EXPECT_EQ(handler_.pressed, (std::vector<std::string>{"ok-label", "ok"}));
  // Every selector in the comma-separated data-close list is hidden.
  EXPECT_EQ(Find(".cancel-auto-modal").GetStyle("display"), "none");
  EXPECT_EQ(Find(".body-cover").GetStyle("display"), "none");

  // Handled: no built-in runs, nothing above is asked.
  handler_.pressed.clear();
  handler_.handle = "remember";
  EXPECT_TRUE(doc_.Press(Find("#hook")));
  EXPECT_EQ(handler_.pressed, (std::vector<std::string>{"hook", "remember"}));
  // The handler claimed #remember, so the check box never toggled.
  EXPECT_EQ(Find("#remember").GetState() & STATE_CHECKED, 0u);
}

TEST_F(DocumentTest, CheckBoxesToggleAndRadiosSelectOne) {
  // The press lands on the span, and walking up finds the check-box div.
  EXPECT_TRUE(doc_.Press(Find("#hook")));  // inside a check box of another tag
  EXPECT_EQ(Find("#remember").GetState() & STATE_CHECKED, STATE_CHECKED);
  EXPECT_TRUE(doc_.Press(Find("#remember")));
  EXPECT_EQ(Find("#remember").GetState() & STATE_CHECKED, 0u);
  EXPECT_TRUE(doc_.Press(Find("#auto")));
  // An input check box keeps its state as a bool value rather than as STATE_CHECKED.
  EXPECT_TRUE(Find("#auto").GetValue().Json().get<bool>());
  EXPECT_TRUE(doc_.Press(Find("#r2")));
  // Selecting #r2 unchecks #r1, which has the same name.
  EXPECT_EQ(Find("#r1").GetState() & STATE_CHECKED, 0u);
  EXPECT_EQ(Find("#r2").GetState() & STATE_CHECKED, STATE_CHECKED);
}

TEST_F(DocumentTest, ShowAndHideRunEvenWhenTheHandlerActed) {
  handler_.handle = "to-find";
  EXPECT_TRUE(doc_.Press(Find("#to-find")));
  EXPECT_EQ(handler_.pressed, std::vector<std::string>{"to-find"});
  // The handler returned true, yet data-open and data-hide still ran. ".nothing" matches nothing
  // and is ignored.
  EXPECT_EQ(Find(".find-form").GetStyle("display"), "block");
  EXPECT_EQ(Find(".login-form").GetStyle("display"), "none");
  EXPECT_EQ(Find(".reg-form").GetStyle("display"), "none");
  // Selectors that do not parse are skipped; the element still counts as scripted.
  EXPECT_TRUE(doc_.Press(Find("#bad-spec")));
  EXPECT_EQ(handler_.pressed.back(), "bad-spec");
}

TEST_F(DocumentTest, CloseCanRemoveAClassInsteadOfHiding) {
  EXPECT_TRUE(doc_.Press(Find("#alert-close")));
  // data-close-class removes the named class and leaves display untouched.
  EXPECT_EQ(Find(".error-alert-container").GetAttribute("class"), "error-alert-container");
  EXPECT_EQ(Find(".error-alert-container").GetStyle("display"), "");
}

TEST_F(DocumentTest, DisabledElementsSwallowPresses) {
  EXPECT_FALSE(doc_.Press(Find("#off-label")));
  // The disabled #off swallows the press: the handler saw only the label, and Press returned
  // false.
  EXPECT_EQ(handler_.pressed, (std::vector<std::string>{"off-label"}));
  Find("#off").SetState(STATE_LINK, STATE_DISABLED);
  handler_.handle = "off";
  // Once STATE_DISABLED is cleared, the handler gets #off again and can claim it.
  EXPECT_TRUE(doc_.Press(Find("#off-label")));
}

TEST_F(DocumentTest, UnhandledPressOfPlainElementReportsFalse) {
  EXPECT_FALSE(doc_.Press(Find(".cancel-auto-modal span")));
  // An unhandled press walks all the way to the root html element.
  EXPECT_EQ(handler_.pressed.back(), "html");
}

TEST_F(DocumentTest, KeysGoToTheHandlerThenEditInputs) {
  // The handler claimed Enter on #owned, so the field is not edited.
  EXPECT_TRUE(doc_.Key(Find("#owned"), KeyEvent::kUp, 13));
  EXPECT_EQ(Find("#owned").GetValue().Text(), "");
  Element pwd = Find("#pwd");
  for (char32_t c : std::u32string(U"a密cde")) doc_.Key(pwd, KeyEvent::kChar, static_cast<int>(c));
  // maxlength counts characters, not bytes: "a密cde" has five characters, so the fifth, e, is
  // dropped.
  EXPECT_EQ(pwd.GetValue().Text(), "a密cd");  // maxlength 4
  EXPECT_TRUE(doc_.Key(pwd, KeyEvent::kDown, 8));
  EXPECT_TRUE(doc_.Key(pwd, KeyEvent::kDown, 8));
  // Key code 8 removes one whole character per press, so "a密cd" becomes "a密".
  EXPECT_EQ(pwd.GetValue().Text(), "a密");
  EXPECT_FALSE(doc_.Key(Find("#remember"), KeyEvent::kChar, 'x'));
  // A non-editable element and a control character are both refused with false.
  EXPECT_FALSE(doc_.Key(pwd, KeyEvent::kChar, 0x07));
}

TEST(DocumentNotificationsTest, FilesControlsAndBehavioursAreAnnounced) {
  RecordingNotifications notes;
  notes.files["css/main.css"] = ".x { color: red }";
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(R"(<html><head><link rel="stylesheet" href="css/main.css"></head>
<body><img src="img/logo.png"><div id="web" type="webview"></div><div behavior="slider"></div>
<div class="slot"></div></body></html>)",
                           &notes));
  // Files are requested during loading in document order: the stylesheet first, then the image.
  EXPECT_EQ(notes.asked, (std::vector<std::string>{"css/main.css", "img/logo.png"}));
  EXPECT_EQ(notes.controls, std::vector<std::string>{"web"});
  EXPECT_EQ(notes.behaviors, std::vector<std::string>{"slider"});
  // Files are asked once per document, however often it is laid out.
  doc.SetViewport(200, 100);
  doc.Layout();
  doc.Root().Select(".slot").SetHtml("<div id=\"web2\" type=\"webview\"></div>");
  doc.Layout();
  // Later layouts and inserted markup request no file again, but a newly inserted webview is still
  // announced as a control.
  EXPECT_EQ(notes.asked.size(), 2u);
  EXPECT_EQ(notes.controls, (std::vector<std::string>{"web", "web2"}));
}

TEST(DocumentLoadTest, EmptyBytesLeaveTheDocumentEmpty) {
  Document doc;
  EXPECT_FALSE(doc.LoadHtml("", nullptr));
  EXPECT_FALSE(doc.IsLoaded());
  EXPECT_FALSE(doc.Root());
  // An empty document has no root, so clicks and hit tests fail instead of crashing.
  EXPECT_FALSE(doc.Click(1, 1));
  EXPECT_FALSE(doc.HitTest(1, 1));
  ASSERT_TRUE(doc.LoadHtml("<p>x", nullptr));
  EXPECT_TRUE(doc.IsLoaded());
  // A bare fragment still gets an html root without a parent.
  EXPECT_EQ(doc.Root().Tag(), "html");
  EXPECT_FALSE(doc.Root().Parent());
}

constexpr char kLayout[] = R"(<html><head><style>
body { margin: 0 } div { position: absolute; width: 100px; height: 50px }
</style></head><body>
<div id="a" style="left: 0; top: 0"></div>
<div id="b" type="checkbox" style="left: 150px; top: 0"><span id="b-in">x</span></div>
</body></html>)";

TEST(DocumentLayoutTest, RelayoutOnlyAfterChanges) {
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(kLayout, nullptr));
  doc.SetViewport(300, 100);
  EXPECT_TRUE(doc.NeedsLayout());
  doc.Layout();
  EXPECT_FALSE(doc.NeedsLayout());
  // A state change with redraw=false does not make the layout dirty, but changing an attribute,
  // which can change the styles that match, does.
  doc.Root().Select("#a").SetState(STATE_HOVER, 0, /*redraw=*/false);
  EXPECT_FALSE(doc.NeedsLayout());
  doc.Root().Select("#a").SetAttribute("class", "x");
  EXPECT_TRUE(doc.NeedsLayout());
  doc.Layout();
  EXPECT_FALSE(doc.NeedsLayout());
  doc.SetViewport(300, 120);
  EXPECT_TRUE(doc.NeedsLayout());
}

TEST(DocumentLayoutTest, HitTestClickAndHoverFollowTheLayout) {
  Document doc;
  RecordingHandler handler;
  doc.AttachEventHandler(&handler);
  ASSERT_TRUE(doc.LoadHtml(kLayout, nullptr));
  doc.SetViewport(300, 100);
  // No Layout() is called: hit testing lays the document out as needed.
  EXPECT_EQ(doc.HitTest(10, 10).GetAttribute("id"), "a");
  EXPECT_EQ(doc.HitTest(160, 10).GetAttribute("id").value_or("?"), "b");
  // (160, 40) lies inside #b's 100x50 box at left 150, so the click toggles the check box.
  EXPECT_TRUE(doc.Click(160, 40));
  EXPECT_EQ(doc.Root().Select("#b").GetState() & STATE_CHECKED, STATE_CHECKED);

  doc.MouseMove(10, 10);
  EXPECT_EQ(doc.Root().Select("#a").GetState() & STATE_HOVER, STATE_HOVER);
  // Hover also marks every ancestor of the element under the pointer.
  EXPECT_EQ(doc.Root().Select("body").GetState() & STATE_HOVER, STATE_HOVER);
  doc.MouseMove(160, 10);
  EXPECT_EQ(doc.Root().Select("#a").GetState() & STATE_HOVER, 0u);
  EXPECT_EQ(doc.Root().Select("#b").GetState() & STATE_HOVER, STATE_HOVER);

  // An element removed after the layout no longer answers for its place.
  doc.Root().Select("#b").SetHtml("");
  doc.Root().Select("body").SetHtml("<p>gone</p>");
  // Replacing the body after the layout must not let the removed #b answer for its old box.
  EXPECT_NE(doc.HitTest(160, 10).GetAttribute("id").value_or(""), "b");
}

TEST(DocumentLayoutTest, BoxOfFollowsRelayoutAndIsAbsentWhileNotDisplayed) {
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(R"(<html><head><style>
body { margin: 0 } #box { position: absolute; left: 10px; top: 20px; width: 30px; height: 40px }
</style></head><body><div id="wrap"><div id="box"></div></div></body></html>)",
                           nullptr));
  doc.SetViewport(200, 100);
  Element box = doc.Root().Select("#box");
  EXPECT_EQ(doc.BoxOf(box), (Box{10, 20, 30, 40}));
  box.SetStyle("left", "50px");
  // BoxOf lays out again after the style change, so the new left of 50 shows at once.
  EXPECT_EQ(doc.BoxOf(box), (Box{50, 20, 30, 40}));
  doc.Root().Select("#wrap").SetStyle("display", "none");
  // An element with an undisplayed ancestor, a removed element and an empty Element all have no
  // box.
  EXPECT_FALSE(doc.BoxOf(box));
  doc.Root().Select("#wrap").SetStyle("display", "");
  EXPECT_TRUE(doc.BoxOf(box));
  doc.Root().Select("body").SetHtml("<p>gone</p>");
  EXPECT_FALSE(doc.BoxOf(box));
  EXPECT_FALSE(doc.BoxOf(Element()));
}

TEST(DocumentLayoutTest, ClickOnAFieldFocusesItForTypingAndBesideItDropsTheFocus) {
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(R"(<html><head><style>
body { margin: 0 } input, div { position: absolute; width: 100px; height: 30px }
</style></head><body>
<input id="phone" type="text" style="left: 0; top: 0">
<input id="pwd" type="password" style="left: 0; top: 40px">
<div id="plain" style="left: 150px; top: 0"></div>
</body></html>)",
                           nullptr));
  doc.SetViewport(300, 100);
  Element phone = doc.Root().Select("#phone");
  Element pwd = doc.Root().Select("#pwd");

  doc.Click(10, 10);
  EXPECT_EQ(doc.Focus(), phone);
  EXPECT_EQ(phone.GetState() & STATE_FOCUS, STATE_FOCUS);
  // Keys are sent to whatever Focus() returns, so typing goes to the field that was clicked.
  for (char32_t c : std::u32string(U"138")) doc.Key(doc.Focus(), KeyEvent::kChar, int(c));
  doc.Click(10, 50);
  EXPECT_EQ(doc.Focus(), pwd);
  EXPECT_EQ(phone.GetState() & STATE_FOCUS, 0u) << "the focus moves, it is not shared";
  doc.Key(doc.Focus(), KeyEvent::kChar, 'x');
  EXPECT_EQ(phone.GetValue().Text(), "138");
  EXPECT_EQ(pwd.GetValue().Text(), "x");

  doc.Click(160, 10);
  // A click beside the fields clears the focus instead of keeping the last field.
  EXPECT_FALSE(doc.Focus()) << "a click beside the fields";
  EXPECT_EQ(pwd.GetState() & STATE_FOCUS, 0u);

  doc.SetFocus(pwd);
  doc.Root().Select("body").SetHtml("<p>replaced</p>");
  EXPECT_FALSE(doc.Focus()) << "a removed element is not the focus";
}

TEST(DocumentLayoutTest, RendersToPng) {
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(kLayout, nullptr));
  doc.SetViewport(300, 100);
  const auto path = std::filesystem::path(TW_BINARY_DIR) / "document_test.png";
  std::filesystem::remove(path);
  EXPECT_TRUE(doc.RenderPng(path.string()));
  EXPECT_GT(std::filesystem::file_size(path), 0u);
  // An empty path cannot be written, and RenderPng reports the failure.
  EXPECT_FALSE(doc.RenderPng(""));
}

// For comparing with a browser: asked to, the picture gets the markup the renderer drew
// beside it, with state and control values as attributes.
TEST(DocumentLayoutTest, WritesTheRenderedMarkupBesideThePictureWhenAsked) {
  Document doc;
  ASSERT_TRUE(doc.LoadHtml("<body><input type='checkbox' id='c'><input id='t'></body>", nullptr));
  doc.Root().Select("#c").SetValue(Value::FromBool(true));
  doc.Root().Select("#t").SetValue(Value::FromText("typed"));
  doc.SetViewport(100, 40);
  const auto dir = std::filesystem::path(TW_BINARY_DIR);
  std::filesystem::remove(dir / "markup_test.html");
  ASSERT_TRUE(doc.RenderPng((dir / "markup_test.png").string()));
  // The markup file sits beside the PNG, with the same stem and an .html extension. It is written
  // only while the environment variable is set, and the variable is unset again right after the
  // call.
  EXPECT_FALSE(std::filesystem::exists(dir / "markup_test.html")) << "only when asked";
  setenv("TAVOLOWIFI_RENDER_MARKUP", "1", 1);
  const bool rendered = doc.RenderPng((dir / "markup_test.png").string());
  unsetenv("TAVOLOWIFI_RENDER_MARKUP");
  ASSERT_TRUE(rendered);
  std::ifstream in(dir / "markup_test.html");
  const std::string markup((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(markup.rfind("<!DOCTYPE html><html", 0), 0u) << markup;
  EXPECT_NE(markup.find("checked"), std::string::npos) << markup;
  EXPECT_NE(markup.find("value=\"typed\""), std::string::npos) << markup;
}

}  // namespace
}  // namespace tw::ui
