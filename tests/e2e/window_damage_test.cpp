// The main window on a real display draws again only what changed: a caret blink redraws
// its field, a hover its button, never the whole window. Observed through GTK's own draw
// signal (an emission hook reads the clip that each draw of the window's drawing area gets).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "client/core/main_window.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/source_tree_ui.h"
#include "tests/support/xvfb_display.h"

namespace tw::e2e {
namespace {

// The draws of the main window's drawing area (the only one of the main window's size).
struct Draws {
  std::vector<tw::ui::Box> clips;
};

gboolean RecordDraw(GSignalInvocationHint*, guint n, const GValue* values, gpointer data) {
  auto* draws = static_cast<Draws*>(data);
  if (n < 2) return TRUE;
  auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
  if (!GTK_IS_DRAWING_AREA(widget) ||
      gtk_widget_get_allocated_width(widget) != htmlayout::kMainWidth ||
      gtk_widget_get_allocated_height(widget) != htmlayout::kMainHeight) {
    return TRUE;
  }
  auto* cr = static_cast<cairo_t*>(g_value_get_boxed(&values[1]));
  double x0, y0, x1, y1;
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
  draws->clips.push_back({static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                          static_cast<int>(y1 - y0)});
  return TRUE;
}

bool Contains(const tw::ui::Box& outer, const tw::ui::Box& inner) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

TEST(WindowDamageTest, ACaretBlinkAndAHoverRedrawTheirElementOnly) {
  // A display of its own: other tests' windows and pointers stay off this one's pixels, and
  // this window off theirs.
  gchar* xvfb_path = g_find_program_in_path("Xvfb");
  const bool have_xvfb = xvfb_path != nullptr;
  g_free(xvfb_path);
  if (!have_xvfb) GTEST_SKIP() << "Xvfb is not installed";
  tw::test::XvfbDisplay xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  auto desktop = tw::desktop::CreateGtkDesktop();
  ASSERT_TRUE(desktop) << "no GTK desktop on " << xvfb.display();
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  SourceTreeUi source;
  htmlayout::ClientContext context;
  context.desktop = desktop.get();
  context.config.app_page.clear();
  htmlayout::CMainWindow window(context, source);
  const tw::desktop::Hwnd hwnd = window.Create();
  ASSERT_NE(hwnd, 0u);
  desktop->ShowWindow(hwnd, true);

  Draws draws;
  const guint signal = g_signal_lookup("draw", GTK_TYPE_WIDGET);
  const gulong hook = g_signal_add_emission_hook(signal, 0, &RecordDraw, &draws, nullptr);
  const tw::ui::Box whole{0, 0, htmlayout::kMainWidth, htmlayout::kMainHeight};
  ASSERT_TRUE(desktop->RunUntil([&] { return !draws.clips.empty() && draws.clips.back() == whole; },
                                std::chrono::seconds(10)))
      << "the window was never drawn whole (" << draws.clips.size() << " draws, the last "
      << (draws.clips.empty() ? 0 : draws.clips.back().width) << "x"
      << (draws.clips.empty() ? 0 : draws.clips.back().height) << ")";
  // Let the start-up settle (a request that fails, the first list), then watch.
  desktop->RunUntil([] { return false; }, std::chrono::milliseconds(300));

  const tw::ui::Element field = window.root().Select(".login-form .phone-number");
  const tw::ui::Element button = window.root().Select(".login-form .long-button");
  ASSERT_TRUE(field && button);
  const std::optional<tw::ui::Box> field_box = window.document().BoxOf(field);
  const std::optional<tw::ui::Box> button_box = window.document().BoxOf(button);
  ASSERT_TRUE(field_box && button_box) << "the sign-in view is not shown";

  // A click in the field gives it the caret; then the caret blinks on its timer.
  const tw::desktop::LParam in_field =
      tw::desktop::MakePointParam(field_box->x + 5, field_box->y + field_box->height / 2);
  desktop->SendMessage(hwnd, tw::desktop::WM_LBUTTONDOWN, tw::desktop::MK_LBUTTON, in_field);
  desktop->SendMessage(hwnd, tw::desktop::WM_LBUTTONUP, 0, in_field);
  desktop->RunUntil([] { return false; }, std::chrono::milliseconds(200));
  ASSERT_TRUE(window.document().Focus() == field) << "the click gave the field no caret";

  struct Step {
    const char* what;
    std::function<void()> act;
    tw::ui::Box expected;
  } steps[] = {
      {"caret blink",
       [&] { desktop->SendMessage(hwnd, tw::desktop::WM_TIMER, htmlayout::TIMER_CARET_BLINK, 0); },
       *field_box},
      {"hover",
       [&] {
         desktop->SendMessage(hwnd, tw::desktop::WM_MOUSEMOVE, 0,
                              tw::desktop::MakePointParam(button_box->x + button_box->width / 2,
                                                          button_box->y + button_box->height / 2));
       },
       *button_box},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    draws.clips.clear();
    step.act();
    ASSERT_TRUE(desktop->RunUntil([&] { return !draws.clips.empty(); }, std::chrono::seconds(5)))
        << "nothing was drawn";
    desktop->RunUntil([] { return false; }, std::chrono::milliseconds(100));
    for (const tw::ui::Box& clip : draws.clips) {
      EXPECT_TRUE(Contains(step.expected, clip))
          << "drew " << clip.x << "," << clip.y << " " << clip.width << "x" << clip.height
          << " beyond " << step.expected.x << "," << step.expected.y << " " << step.expected.width
          << "x" << step.expected.height;
    }
    EXPECT_EQ(draws.clips.front(), step.expected);
  }
  g_signal_remove_emission_hook(signal, hook);
}

}  // namespace
}  // namespace tw::e2e
