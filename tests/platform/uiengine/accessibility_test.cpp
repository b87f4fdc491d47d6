// What a screen reader is told of a document: roles, names (label, text, title,
// placeholder), states, what is left out, and the tree as text.
#include "platform/uiengine/accessibility.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::ui {
namespace {

// The page includes things a screen reader must not hear: a hidden input and a dialog with
// display:none. It also has a div whose type="checkbox" makes it a check box, and a foot line
// mixing plain text with a link.
constexpr char kPage[] = R"(<html><head><title>塔沃WiFi</title></head><body style="margin:0">
<div class="view">
  <div class="form-title">账号登录</div>
  <input class="phone" type="text" placeholder="请输入手机号">
  <input class="pwd" type="password" placeholder="请输入密码">
  <input type="hidden" value="secret">
  <div class="remember" type="checkbox" style="width:80px; height:20px">记住密码</div>
  <div class="btn" style="width:80px; height:20px">登 录</div>
  <div class="foot">还没有账号？<span class="form-link" data-open=".x">免费注册</span></div>
  <div class="icon" title="上网" style="width:20px; height:20px"></div>
  <div class="off btn" style="width:80px; height:20px">off</div>
  <div class="list"><div class="item">Cafe</div><div class="item">Hotel</div></div>
</div>
<div class="dialog" style="display:none"><div class="msg">hidden text</div></div>
</body></html>)";

// Maps selectors to roles. .icon has no text, so its title names it. .off also matches .btn, so it
// is a button.
KeyboardRoles Roles() {
  KeyboardRoles roles;
  roles.clickable = ".btn, .icon, .item";
  roles.dialogs = ".dialog";
  roles.lists = ".list";
  roles.list_items = ".item";
  roles.links = ".form-link";
  return roles;
}

TEST(AccessibilityTest, TreeOfRolesNamesAndStates) {
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(kPage, nullptr));
  doc.SetViewport(400, 600);
  doc.Root().Select(".off").SetState(STATE_DISABLED, 0);
  doc.Root().Select(".remember").SetState(STATE_CHECKED, 0);
  doc.Root().Select(".phone").SetValue(Value::FromText("139"));
  doc.SetFocus(doc.Root().Select(".phone"));
  // Each level is indented by two spaces. The name is quoted, states are in brackets, and a
  // field's value follows "=". The hidden input and the undisplayed dialog are absent, and the
  // password field shows no value.
  EXPECT_EQ(DumpAccessibleTree(BuildAccessibleTree(doc, Roles())),
            "document frame \"塔沃WiFi\"\n"
            "  label \"账号登录\"\n"
            "  entry \"请输入手机号\" [focusable focused editable] = \"139\"\n"
            "  password text \"请输入密码\" [focusable editable]\n"
            "  check box \"记住密码\" [focusable checked]\n"
            "  push button \"登录\" [focusable]\n"
            "  label \"还没有账号？\"\n"
            "  link \"免费注册\" [focusable]\n"
            "  push button \"上网\" [focusable]\n"
            "  push button \"off\" [disabled]\n"
            "  list \"\"\n"
            "    list item \"Cafe\" [focusable]\n"
            "    list item \"Hotel\" [focusable]\n");
}

TEST(AccessibilityTest, NamesPreferLabelThenTextThenTitleThenPlaceholder) {
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(R"(<html><body>
    <div id="a" aria-label="标签" title="t">text</div>
    <div id="b" title="t">  two
       words </div>
    <div id="c" title="关闭"></div>
    <input id="d" placeholder="p" title="标题" value="typed">
    <input id="e" placeholder="密码">
    <div id="f">登 录 ok now</div>
  </body></html>)",
                           nullptr));
  const Element root = doc.Root();
  EXPECT_EQ(AccessibleName(root.FindById("a")), "标签");
  // Runs of whitespace, including the line break, collapse into one space, and the ends are
  // trimmed.
  EXPECT_EQ(AccessibleName(root.FindById("b")), "two words");
  EXPECT_EQ(AccessibleName(root.FindById("c")), "关闭");
  // A field's typed value is never used as its name, and its title is preferred to its
  // placeholder.
  EXPECT_EQ(AccessibleName(root.FindById("d")), "标题") << "a field's value is not its name";
  EXPECT_EQ(AccessibleName(root.FindById("e")), "密码");
  // A space between two CJK characters is dropped, while spaces between Latin words stay.
  EXPECT_EQ(AccessibleName(root.FindById("f")), "登录 ok now");
}

// A Wi-Fi list item's status boxes are shown by its class: only what shows is read out.
TEST(AccessibilityTest, AnItemIsNamedByTheTextItShows) {
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(R"(<html><head><style>
      .status { display: none; }
      .item.success .done { display: block; }
    </style></head><body><div class="list">
      <div class="item"><div class="name">CafeNet</div><div class="status busy">连接中...</div>
        <div class="status done">已连接</div></div>
      <div class="item success"><div class="name">Library</div>
        <div class="status busy">连接中...</div><div class="status done">已连接</div></div>
    </div></body></html>)",
                           nullptr));
  doc.SetViewport(400, 300);
  const AccessibleNode tree = BuildAccessibleTree(doc, Roles());
  ASSERT_EQ(tree.children.size(), 1u);
  ASSERT_EQ(tree.children[0].children.size(), 2u);
  // Both status boxes of the first item are undisplayed, so only its name text is read.
  EXPECT_EQ(tree.children[0].children[0].name, "CafeNet");
  // In the second item the .success rule shows the done box. Its text is joined to the name with
  // one space, while the busy box stays silent.
  EXPECT_EQ(tree.children[0].children[1].name, "Library 已连接");
}

TEST(AccessibilityTest, ShownDialogIsItsOwnBranch) {
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(kPage, nullptr));
  doc.SetViewport(400, 600);
  doc.Root().Select(".dialog").SetStyle("display", "block");
  const AccessibleNode tree = BuildAccessibleTree(doc, Roles());
  // The view under it is out of reach while it is shown: the dialog alone is read.
  ASSERT_EQ(tree.children.size(), 1u) << DumpAccessibleTree(tree);
  const AccessibleNode& last = tree.children.back();
  EXPECT_EQ(last.role, AccessibleRole::kDialog);
  EXPECT_EQ(last.name, "hidden text") << "named by its first line";
  ASSERT_EQ(last.children.size(), 1u);
  EXPECT_EQ(last.children[0].name, "hidden text");
}

TEST(AccessibilityTest, AListSetIntoItsOwnFrameIsOneList) {
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(kPage, nullptr));
  doc.SetViewport(400, 600);
  // The replacement puts a .list inside the .list. The tree still has one list node with both
  // items directly under it.
  doc.Root().Select(".list").SetHtml(
      R"(<div class="list"><div class="item">Cafe</div><div class="item">Park</div></div>)");
  const std::string tree = DumpAccessibleTree(BuildAccessibleTree(doc, Roles()));
  EXPECT_NE(tree.find("  list \"\"\n    list item \"Cafe\" [focusable]\n"
                      "    list item \"Park\" [focusable]\n"),
            std::string::npos)
      << tree;
}

}  // namespace
}  // namespace tw::ui
