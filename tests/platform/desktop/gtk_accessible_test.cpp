// A window's content as ATK objects on a real display: nothing is asked of the window's
// source until assistive technology asks for the tree, and a field's caret and selection set
// through AtkText are set through the source (and announced when they change).
// Without a display the tests skip.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/desktop/accessible.h"
#include "platform/desktop/desktop.h"

namespace tw::desktop {
namespace {

using std::chrono::milliseconds;
constexpr milliseconds kPatience{10000};

// A field (id 2, "abcdefgh") and a button (id 3). The field keeps a caret and a selection
// as an engine would, set only through SetSelection.
class FakeSource : public AccessibleSource {
 public:
  int snapshots = 0;
  std::vector<std::pair<int, int>> selections_set;
  int caret = 8;
  std::pair<int, int> selection{0, 0};

  AccessibleItem Snapshot() override {
    ++snapshots;
    AccessibleItem root;
    root.id = 1;
    root.role = "document frame";
    AccessibleItem field;
    field.id = 2;
    field.role = "entry";
    field.name = "手机号";
    field.text = field.editable = field.focusable = true;
    field.box = {10, 10, 110, 30};
    AccessibleItem button;
    button.id = 3;
    button.role = "push button";
    button.name = "登录";
    button.actionable = button.focusable = true;
    button.box = {10, 40, 110, 60};
    root.children = {field, button};
    return root;
  }
  bool Press(std::uint64_t) override { return true; }
  bool Focus(std::uint64_t) override { return true; }
  std::string Text(std::uint64_t id) override { return id == 2 ? "abcdefgh" : ""; }
  int Caret(std::uint64_t id) override { return id == 2 ? caret : -1; }
  std::pair<int, int> Selection(std::uint64_t id) override {
    return id == 2 ? selection : std::pair<int, int>{0, 0};
  }
  bool SetSelection(std::uint64_t id, int start, int end) override {
    if (id != 2) return false;
    selections_set.emplace_back(start, end);
    caret = end;
    selection = {std::min(start, end), std::max(start, end)};
    return true;
  }
  bool ReplaceText(std::uint64_t, int, int, const std::string&) override { return false; }
};

class Window : public MessageHandler {
 public:
  explicit Window(FakeSource& source) : source_(source) {}
  int asked = 0;
  bool painted = false;
  LResult HandleMessage(Hwnd, Msg msg, WParam, LParam lparam, bool& handled) override {
    if (msg == WM_PAINT) painted = true;
    if (msg != WM_GETOBJECT || lparam == 0) return 0;
    ++asked;
    *reinterpret_cast<AccessibleSource**>(lparam) = &source_;
    handled = true;
    return 1;
  }

 private:
  FakeSource& source_;
};

class GtkAccessibleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = CreateGtkDesktop();
    if (!desktop_) GTEST_SKIP() << "no display";
  }
  // The drawing area's accessible: window > overlay > drawing area.
  static AtkObject* Document(const char* title) {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* area = nullptr;
    for (GList* it = all; it != nullptr; it = it->next) {
      const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
      if (t != nullptr && std::strcmp(t, title) == 0) {
        area = gtk_bin_get_child(GTK_BIN(gtk_bin_get_child(GTK_BIN(it->data))));
      }
    }
    g_list_free(all);
    return area != nullptr ? gtk_widget_get_accessible(area) : nullptr;
  }

  std::unique_ptr<Desktop> desktop_;
};

TEST_F(GtkAccessibleTest, TheTreeIsBuiltOnlyWhenAskedAndTheCaretAndSelectionAreTheFields) {
  FakeSource source;
  Window handler(source);
  const Hwnd hwnd =
      desktop_->CreateWindow(WindowSpec{"Test", "a11y", {20, 30, 320, 230}, 0}, &handler);
  ASSERT_NE(hwnd, 0u);
  desktop_->ShowWindow(hwnd, true);
  ASSERT_TRUE(desktop_->RunUntil([&] { return handler.painted; }, kPatience));
  // The window changes while nobody listens: nothing is built, nothing is asked.
  for (int i = 0; i < 5; ++i) source.NotifyChanged();
  desktop_->RunUntil([] { return false; }, milliseconds(100));
  EXPECT_EQ(handler.asked, 0);
  EXPECT_EQ(source.snapshots, 0);

  AtkObject* doc = Document("a11y");
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(atk_object_get_n_accessible_children(doc), 2);
  EXPECT_EQ(source.snapshots, 1);
  AtkObject* field = atk_object_ref_accessible_child(doc, 0);
  ASSERT_TRUE(ATK_IS_TEXT(field));
  AtkText* text = ATK_TEXT(field);

  // Each call asks the source; what reads back is the source's.
  struct Step {
    const char* what;
    std::function<gboolean()> call;
    gboolean result;
    std::optional<std::pair<int, int>> asked;  // the range handed to the source
    int caret;
    int selections;
  } steps[] = {
      {"caret", [&] { return atk_text_set_caret_offset(text, 3); }, TRUE, {{3, 3}}, 3, 0},
      {"selection", [&] { return atk_text_set_selection(text, 0, 2, 5); }, TRUE, {{2, 5}}, 5, 1},
      {"a second selection", [&] { return atk_text_add_selection(text, 6, 7); }, FALSE, {}, 5, 1},
      {"no selection number 1",
       [&] { return atk_text_set_selection(text, 1, 0, 1); },
       FALSE,
       {},
       5,
       1},
      {"removed: the caret stays",
       [&] { return atk_text_remove_selection(text, 0); },
       TRUE,
       {{5, 5}},
       5,
       0},
      {"nothing to remove", [&] { return atk_text_remove_selection(text, 0); }, FALSE, {}, 5, 0},
      {"added", [&] { return atk_text_add_selection(text, 1, 4); }, TRUE, {{1, 4}}, 4, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const std::size_t before = source.selections_set.size();
    EXPECT_EQ(s.call(), s.result);
    if (s.asked) {
      ASSERT_EQ(source.selections_set.size(), before + 1);
      EXPECT_EQ(source.selections_set.back(), *s.asked);
    } else {
      EXPECT_EQ(source.selections_set.size(), before);
    }
    EXPECT_EQ(atk_text_get_caret_offset(text), s.caret);
    EXPECT_EQ(atk_text_get_n_selections(text), s.selections);
  }
  gint start = -1, end = -1;
  gchar* selected = atk_text_get_selection(text, 0, &start, &end);
  EXPECT_STREQ(selected, "bcd");
  EXPECT_EQ(std::make_pair(start, end), std::make_pair(1, 4));
  g_free(selected);

  // Changes the window makes are announced once it is listened to.
  int moved_to = -1, selection_changes = 0;
  g_signal_connect(field, "text-caret-moved", G_CALLBACK(+[](AtkText*, gint at, gpointer data) {
                     *static_cast<int*>(data) = at;
                   }),
                   &moved_to);
  g_signal_connect(field, "text-selection-changed",
                   G_CALLBACK(+[](AtkText*, gpointer data) { ++*static_cast<int*>(data); }),
                   &selection_changes);
  source.NotifyChanged();  // the refresh after the steps above: their state is taken in
  ASSERT_TRUE(desktop_->RunUntil([&] { return source.snapshots >= 2; }, kPatience));
  moved_to = -1;
  selection_changes = 0;
  source.caret = 7;
  source.selection = {0, 0};
  source.NotifyChanged();
  ASSERT_TRUE(desktop_->RunUntil([&] { return moved_to == 7; }, kPatience));
  EXPECT_EQ(selection_changes, 1);
  source.NotifyChanged();  // nothing changed: nothing announced
  ASSERT_TRUE(desktop_->RunUntil([&] { return source.snapshots >= 4; }, kPatience));
  EXPECT_EQ(selection_changes, 1);
  g_object_unref(field);
  desktop_->DestroyWindow(hwnd);
}

}  // namespace
}  // namespace tw::desktop
