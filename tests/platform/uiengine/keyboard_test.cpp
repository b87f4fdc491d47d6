// The keyboard alone over a document: the Tab order (markup, roles, tabindex, what is shown,
// dialogs), Enter and Space pressing, Escape closing a dialog, the focus a newly shown view
// or dialog gives, and the focus ring.
#include "platform/uiengine/keyboard.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/uiengine/accessibility.h"

namespace tw::ui {
namespace {

constexpr char kPage[] = R"(<html><body style="margin:0">
<div class="login-form" style="display:block">
  <input id="phone" type="text">
  <input id="pwd" type="password">
  <input id="hidden-param" type="hidden">
  <div id="remember" type="checkbox" style="width:80px; height:20px">remember</div>
  <div id="to-reg" data-open=".reg-form" data-close=".login-form"
       style="width:80px; height:20px">register</div>
  <div id="sign-in" class="long-button" style="width:80px; height:20px">sign in</div>
  <div id="plain" style="width:80px; height:20px">just text</div>
  <div id="off" class="long-button" style="width:80px; height:20px">off</div>
  <div id="skipped" class="long-button" tabindex="-1" style="width:80px; height:20px">x</div>
</div>
<div class="reg-form" style="display:none">
  <input id="reg-phone" type="text">
  <div id="register" class="long-button" style="width:80px; height:20px">register</div>
</div>
<div id="menu" class="sys" tabindex="1" style="width:20px; height:20px"></div>
<div id="open-dialog" class="opener" data-open=".dialog" style="width:80px; height:20px">top up</div>
<div class="dialog" style="display:none">
  <div id="dialog-close" class="close" data-close=".dialog" style="width:20px; height:20px"></div>
  <input id="card" type="text">
  <div id="recharge" class="blue-button" style="width:80px; height:20px">recharge</div>
</div>
</body></html>)";

KeyboardRoles Roles() {
  KeyboardRoles roles;
  roles.clickable = ".long-button, .blue-button, .sys";
  roles.dialogs = ".dialog";
  roles.dialog_close = ".close";
  roles.default_buttons = ".long-button, .blue-button";
  return roles;
}

struct PressLog : EventHandler {
  std::vector<std::string> pressed;
  bool OnBehaviorEvent(const Element& target, std::uint32_t) override {
    const auto id = target.GetAttribute("id");
    if (!id || (*id != "sign-in" && *id != "register" && *id != "recharge" && *id != "menu")) {
      return false;
    }
    pressed.push_back(*id);
    return true;
  }
  bool OnKey(const Element&, KeyEvent, int) override { return false; }
};

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doc_.LoadHtml(kPage, nullptr));
    doc_.SetViewport(400, 800);
    doc_.AttachEventHandler(&log_);
    doc_.Root().FindById("off").SetState(STATE_DISABLED, 0);
  }
  std::string FocusId() {
    const Element f = doc_.Focus();
    return f ? f.GetAttribute("id").value_or("?") : "";
  }
  // A key as the window delivers it: the navigator, then the document, then what is left.
  void Key(KeyEvent event, int code, unsigned modifiers = 0) {
    if (nav_.BeforeKey(doc_, event, code, modifiers)) return;
    const Element target = doc_.Focus() ? doc_.Focus() : doc_.Root();
    if (!doc_.Key(target, event, code, modifiers)) nav_.AfterKey(doc_, event, code, modifiers);
  }
  void Tab(unsigned modifiers = 0) { Key(KeyEvent::kDown, KEY_TAB, modifiers); }
  std::vector<std::string> Ids(const std::vector<Element>& elements) {
    std::vector<std::string> out;
    for (const Element& e : elements) out.push_back(e.GetAttribute("id").value_or("?"));
    return out;
  }

  Document doc_;
  PressLog log_;
  KeyboardNavigator nav_{Roles()};
};

TEST_F(KeyboardTest, OrderFollowsMarkupRolesTabindexAndWhatIsShown) {
  // tabindex 1 first; hidden inputs, plain text, disabled, tabindex -1 and undisplayed
  // elements never.
  EXPECT_EQ(Ids(FocusOrder(doc_, Roles())),
            (std::vector<std::string>{"menu", "phone", "pwd", "remember", "to-reg", "sign-in",
                                      "open-dialog"}));
  // Without the roles the plain-element buttons are not reachable (a tabindex still is).
  EXPECT_EQ(
      Ids(FocusOrder(doc_, KeyboardRoles{})),
      (std::vector<std::string>{"menu", "phone", "pwd", "remember", "to-reg", "open-dialog"}));
}

TEST_F(KeyboardTest, TabAndShiftTabWalkTheOrderAndWrap) {
  std::vector<std::string> forward;
  for (int i = 0; i < 8; ++i) {
    Tab();
    forward.push_back(FocusId());
  }
  EXPECT_EQ(forward, (std::vector<std::string>{"menu", "phone", "pwd", "remember", "to-reg",
                                               "sign-in", "open-dialog", "menu"}));
  Tab(MOD_SHIFT);
  EXPECT_EQ(FocusId(), "open-dialog");
  Tab(MOD_SHIFT);
  EXPECT_EQ(FocusId(), "sign-in");
}

TEST_F(KeyboardTest, TabIntoAFieldSelectsItsTextSoTypingReplacesIt) {
  doc_.Root().FindById("pwd").SetValue(Value::FromText("old"));
  doc_.SetFocus(doc_.Root().FindById("phone"));
  Tab();
  ASSERT_EQ(FocusId(), "pwd");
  Key(KeyEvent::kChar, 'n');
  EXPECT_EQ(doc_.Root().FindById("pwd").GetValue().Text(), "n");
}

TEST_F(KeyboardTest, EnterAndSpacePressAsAClickDoes) {
  doc_.SetFocus(doc_.Root().FindById("remember"));
  Key(KeyEvent::kChar, ' ');
  EXPECT_TRUE(doc_.Root().FindById("remember").GetState() & STATE_CHECKED);
  Key(KeyEvent::kChar, ' ');
  EXPECT_FALSE(doc_.Root().FindById("remember").GetState() & STATE_CHECKED);

  doc_.SetFocus(doc_.Root().FindById("sign-in"));
  Key(KeyEvent::kDown, KEY_RETURN);
  Key(KeyEvent::kChar, ' ');
  EXPECT_EQ(log_.pressed, (std::vector<std::string>{"sign-in", "sign-in"}));

  // A plain element that is no button does nothing; a text field takes a space as text.
  doc_.SetFocus(doc_.Root().FindById("plain"));
  Key(KeyEvent::kDown, KEY_RETURN);
  doc_.SetFocus(doc_.Root().FindById("phone"));
  Key(KeyEvent::kChar, ' ');
  EXPECT_EQ(doc_.Root().FindById("phone").GetValue().Text(), " ");
  EXPECT_EQ(log_.pressed.size(), 2u);
}

TEST_F(KeyboardTest, EnterInAnyFieldPressesItsOwnFormsButton) {
  doc_.SetFocus(doc_.Root().FindById("phone"));
  Key(KeyEvent::kDown, KEY_RETURN);
  // The declarative link shows the other form; its first field takes the focus.
  doc_.SetFocus(doc_.Root().FindById("to-reg"));
  nav_.Settle(doc_);
  Key(KeyEvent::kDown, KEY_RETURN);
  ASSERT_EQ(FocusId(), "reg-phone");
  Key(KeyEvent::kDown, KEY_RETURN);
  EXPECT_EQ(log_.pressed, (std::vector<std::string>{"sign-in", "register"}));
}

TEST_F(KeyboardTest, ShownViewsAndDialogsGiveTheFocusAndEscapeGivesItBack) {
  nav_.Settle(doc_);
  EXPECT_EQ(FocusId(), "phone") << "the view's first field has the focus at start";
  // A click beside the fields drops the focus; nothing new was shown: it stays dropped.
  doc_.SetFocus(Element());
  nav_.Settle(doc_);
  EXPECT_EQ(FocusId(), "");

  doc_.SetFocus(doc_.Root().FindById("open-dialog"));
  Key(KeyEvent::kDown, KEY_RETURN);
  ASSERT_EQ(FocusId(), "card") << "the dialog's field";
  // Tab stays inside the dialog.
  Tab();
  EXPECT_EQ(FocusId(), "recharge");
  Tab();
  EXPECT_EQ(FocusId(), "dialog-close");
  Tab();
  EXPECT_EQ(FocusId(), "card");
  Key(KeyEvent::kDown, KEY_RETURN);
  EXPECT_EQ(log_.pressed, (std::vector<std::string>{"recharge"}));

  Key(KeyEvent::kDown, KEY_ESCAPE);
  EXPECT_FALSE(doc_.BoxOf(doc_.Root().Select(".dialog"))) << "Escape closed the dialog";
  EXPECT_EQ(FocusId(), "open-dialog") << "the focus is back where it was";
  // No dialog: Escape is left to others.
  EXPECT_FALSE(nav_.BeforeKey(doc_, KeyEvent::kDown, KEY_ESCAPE, 0));
}

TEST_F(KeyboardTest, TheFocusRingIsDrawnAroundTheFocusedElement) {
  doc_.Layout();
  const Element target = doc_.Root().FindById("sign-in");
  const auto box = doc_.BoxOf(target);
  ASSERT_TRUE(box);
  auto ring_pixel = [&] {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 400, 800);
    cairo_t* cr = cairo_create(surface);
    doc_.Paint(cr);
    KeyboardNavigator::PaintFocusRing(doc_, cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const auto* px = reinterpret_cast<const std::uint32_t*>(data + (box->y + 1) * stride) + box->x +
                     box->width / 2;
    const std::uint32_t value = *px & 0xFFFFFF;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return value;
  };
  const std::uint32_t before = ring_pixel();
  doc_.SetFocus(target);
  const std::uint32_t focused = ring_pixel();
  EXPECT_NE(before, focused);
  EXPECT_EQ(focused, 0x052E73u) << "the ring's dark blue";
}

// A list in a box that clips it: ten items of 30 px in 100 px, below a title.
constexpr char kScrollingPage[] = R"(<html><body style="margin:0">
<div id="title" style="height:40px">title</div>
<div id="list" style="height:100px; overflow:hidden"><div id="items">
  <div id="i0" class="item" style="height:30px; background-color:#ff0000">0</div>
  <div id="i1" class="item" style="height:30px; background-color:#ff0000">1</div>
  <div id="i2" class="item" style="height:30px; background-color:#ff0000">2</div>
  <div id="i3" class="item" style="height:30px; background-color:#ff0000">3</div>
  <div id="i4" class="item" style="height:30px; background-color:#ff0000">4</div>
  <div id="i5" class="item" style="height:30px; background-color:#ff0000">5</div>
  <div id="i6" class="item" style="height:30px; background-color:#ff0000">6</div>
  <div id="i7" class="item" style="height:30px; background-color:#ff0000">7</div>
  <div id="i8" class="item" style="height:30px; background-color:#ff0000">8</div>
  <div id="i9" class="item" style="height:30px; background-color:#0000ff">9</div>
</div></div>
<div id="after" class="item" style="height:20px">after</div>
</body></html>)";

class KeyboardScrollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doc_.LoadHtml(kScrollingPage, nullptr));
    doc_.SetViewport(200, 200);
  }
  void Tab(unsigned modifiers = 0) { nav_.BeforeKey(doc_, KeyEvent::kDown, KEY_TAB, modifiers); }
  Element ById(const char* id) { return doc_.Root().FindById(id); }
  std::string FocusId() { return doc_.Focus().GetAttribute("id").value_or(""); }
  // The element's border box lies wholly inside the list's.
  bool InsideList(const char* id) {
    const auto box = doc_.BoxOf(ById(id));
    const auto list = doc_.BoxOf(ById("list"));
    return box && list && box->y >= list->y && box->y + box->height <= list->y + list->height;
  }
  std::uint32_t Pixel(int x, int y) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 200);
    cairo_t* cr = cairo_create(surface);
    doc_.Paint(cr);
    cairo_surface_flush(surface);
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    const std::uint32_t value = reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return value;
  }

  Document doc_;
  KeyboardNavigator nav_{[] {
    KeyboardRoles roles;
    roles.clickable = ".item";
    return roles;
  }()};
};

TEST_F(KeyboardScrollTest, TabScrollsTheFocusedItemIntoTheListsBoxAndBackToItsStart) {
  ASSERT_FALSE(InsideList("i4")) << "below the fold to begin with";
  for (const char* id : {"i0", "i1", "i2", "i3", "i4", "i5", "i6", "i7", "i8", "i9"}) {
    Tab();
    ASSERT_EQ(FocusId(), id);
    EXPECT_TRUE(InsideList(id)) << id;
  }
  // The least scroll: the last item ends where the list does.
  EXPECT_EQ(doc_.BoxOf(ById("i9"))->y, 110);
  EXPECT_EQ(doc_.BoxOf(ById("i8"))->y, 80);
  // Drawn where it now lies, inside the list only: the title keeps its own background.
  EXPECT_EQ(Pixel(100, 125), 0x0000FFu);
  EXPECT_EQ(Pixel(100, 20), 0xFFFFFFu);
  // The pointer finds what shows: the item in the list, the title above it (where items
  // scrolled away lie, unseen).
  EXPECT_EQ(doc_.HitTest(100, 125), ById("i9"));
  EXPECT_EQ(doc_.HitTest(100, 30), ById("title"));
  // Out of the list the scroll stays; wrapping round brings the first item back in.
  Tab();
  ASSERT_EQ(FocusId(), "after");
  EXPECT_EQ(doc_.BoxOf(ById("i9"))->y, 110);
  Tab();
  ASSERT_EQ(FocusId(), "i0");
  EXPECT_EQ(doc_.BoxOf(ById("i0"))->y, 40);
  // Shift+Tab from the first item wraps to the last one: in view again.
  Tab(MOD_SHIFT);
  Tab(MOD_SHIFT);
  ASSERT_EQ(FocusId(), "i9");
  EXPECT_TRUE(InsideList("i9"));
}

TEST_F(KeyboardScrollTest, TheSameListSetAgainKeepsTheFocusOnItsItem) {
  const std::string items = ById("items").InnerHtml();
  for (int i = 0; i < 6; ++i) Tab();
  Element focused = doc_.Focus();
  ASSERT_EQ(FocusId(), "i5");
  focused.SetState(STATE_HOVER, 0);
  // A list refreshed from an unchanged answer, under the focus and the pointer.
  ById("items").SetHtml(items);
  EXPECT_EQ(doc_.Focus(), focused);
  EXPECT_TRUE(focused.GetState() & STATE_HOVER);
  Tab();
  EXPECT_EQ(FocusId(), "i6");
  // Content that did change is new content: its elements are new, and the focus passes to
  // the one that stands for the focused element.
  std::string changed = items;
  changed.replace(changed.find(">5<"), 3, ">five<");
  ById("items").SetHtml(changed);
  EXPECT_NE(doc_.Focus(), focused);
  EXPECT_EQ(FocusId(), "i6");
}

// A list rebuilt from a changed answer (the joined network comes first, marked) keeps the
// focus on the item of the same name, shown in the list's box; an item that left takes the
// focus with it. The items have no id, as the Wi-Fi list's do not, and begin with an element
// of the same words (the network's name), which is not the item.
TEST_F(KeyboardScrollTest, AListRebuiltChangedKeepsTheFocusOnTheSameNamedItem) {
  auto list = [](const std::vector<std::string>& names, const std::string& first_class) {
    std::string html;
    for (const std::string& name : names) {
      html += "<div class=\"item" + (html.empty() ? first_class : std::string()) +
              "\" style=\"height:30px\"><div class=\"name\">" + name +
              "</div><div class=\"status\">connected</div></div>";
    }
    return html;
  };
  const std::vector<std::string> names{"Cafe", "Hotel", "Library", "Park", "Station", "Zoo"};
  struct Case {
    const char* what;
    std::vector<std::string> after;
    const char* focus_after;  // the focused item's name; "" none
    int focus_y;              // where it is laid out then
  } cases[] = {
      {"joined: first now", {"Zoo", "Cafe", "Hotel", "Library", "Park", "Station"}, "Zoo", 40},
      {"stays in its place",
       {"Cafe", "Hotel", "Library", "Park", "Station", "Zoo", "Moon"},
       "Zoo",
       110},
      {"gone", {"Cafe", "Hotel", "Library", "Park", "Station"}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ById("items").SetHtml(list(names, ""));
    doc_.SetFocus(Element());
    for (int i = 0; i < 6; ++i) Tab();
    ASSERT_EQ(doc_.Focus().Text().substr(0, 3), "Zoo");
    ASSERT_EQ(doc_.BoxOf(doc_.Focus())->y, 110) << "scrolled to the last item";
    ById("items").SetHtml(list(c.after, " success"));
    const Element focus = doc_.Focus();
    if (*c.focus_after == '\0') {
      EXPECT_FALSE(focus);
      continue;
    }
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus.Text().substr(0, 3), c.focus_after);
    ASSERT_TRUE(doc_.BoxOf(focus));
    EXPECT_EQ(doc_.BoxOf(focus)->y, c.focus_y);
    Tab();
    const auto at = std::find(c.after.begin(), c.after.end(), c.focus_after) - c.after.begin();
    const std::string& next = c.after[static_cast<std::size_t>(at) + 1];
    EXPECT_EQ(doc_.Focus().Text().substr(0, next.size()), next) << "Tab goes on from there";
  }
}

TEST_F(KeyboardScrollTest, TheScrollOutlivesNewContentWithinWhatItStillReaches) {
  for (int i = 0; i < 10; ++i) Tab();
  ASSERT_EQ(FocusId(), "i9");
  // The list's content replaced by as many items (a refresh): the scroll stays.
  std::string same;
  for (int i = 0; i < 10; ++i) {
    same += "<div id=\"n" + std::to_string(i) + "\" class=\"item\" style=\"height:30px\">" +
            std::to_string(i) + "</div>";
  }
  ById("items").SetHtml(same);
  EXPECT_EQ(doc_.BoxOf(ById("n9"))->y, 110);
  // Five items reach 150 px: the list scrolls 50 px at most now.
  ById("items").SetHtml(same.substr(0, same.find("<div id=\"n5\"")));
  EXPECT_EQ(doc_.BoxOf(ById("n0"))->y, -10);
  EXPECT_EQ(doc_.BoxOf(ById("n4"))->y + 30, 140);
}

// A panel laid over a view (the account centre over the home view): neither Tab nor a
// screen reader reach what lies under it, list items scrolled out of the covered list
// neither; once the panel closes, all of them again.
TEST(KeyboardCoverTest, WhatAPanelCoversTakesNoFocusAndIsNotOffered) {
  constexpr char kPage[] = R"(<html><body style="margin:0">
<div id="view" style="height:200px">
  <div style="height:20px">words under</div>
  <div id="under" class="item" style="height:30px">under</div>
  <div id="list" style="height:60px; overflow:hidden">
    <div id="l0" class="item" style="height:30px">l0</div>
    <div id="l1" class="item" style="height:30px">l1</div>
    <div id="l2" class="item" style="height:30px">l2</div>
  </div>
</div>
<div id="panel" style="position:absolute; left:0; top:0; width:200px; height:200px;
     background-color:#fff">
  <div id="p0" class="item" style="height:30px">p0</div>
  <div id="p1" class="item" style="height:30px">p1</div>
</div>
<div id="after" class="item" style="height:20px">after</div>
</body></html>)";
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(kPage, nullptr));
  doc.SetViewport(200, 300);
  KeyboardRoles roles;
  roles.clickable = ".item";
  roles.lists = "#list";
  KeyboardNavigator nav(roles);
  auto tab_round = [&] {
    std::vector<std::string> visited;
    for (int i = 0; i < 8; ++i) {
      nav.BeforeKey(doc, KeyEvent::kDown, KEY_TAB, 0);
      const std::string id = doc.Focus().GetAttribute("id").value_or("?");
      if (!visited.empty() && id == visited.front()) break;
      visited.push_back(id);
    }
    return visited;
  };
  EXPECT_EQ(tab_round(), (std::vector<std::string>{"p0", "p1", "after"}));
  const std::string tree = DumpAccessibleTree(BuildAccessibleTree(doc, roles));
  for (const char* covered : {"\"under\"", "\"l0\"", "\"l2\"", "words under", "list"}) {
    EXPECT_EQ(tree.find(covered), std::string::npos) << covered << " offered in\n" << tree;
  }
  EXPECT_NE(tree.find("\"p1\""), std::string::npos) << tree;

  doc.Root().FindById("panel").SetStyle("display", "none");
  doc.SetFocus(Element());
  EXPECT_EQ(tab_round(), (std::vector<std::string>{"under", "l0", "l1", "l2", "after"}));
  const std::string uncovered = DumpAccessibleTree(BuildAccessibleTree(doc, roles));
  EXPECT_NE(uncovered.find("\"l2\""), std::string::npos) << uncovered;
  EXPECT_NE(uncovered.find("words under"), std::string::npos) << uncovered;
}

}  // namespace
}  // namespace tw::ui
