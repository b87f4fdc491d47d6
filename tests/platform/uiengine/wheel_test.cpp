// The wheel over a document: the clipping box under the pointer scrolls within its content,
// and once it is at its end the box around it takes the rest.
#include <gtest/gtest.h>

#include "platform/uiengine/document.h"

namespace tw::ui {
namespace {

constexpr char kPage[] = R"(<html><body style="margin:0">
<div id="outer" style="height:150px; overflow:hidden">
  <div id="title" style="height:40px">title</div>
  <div id="list" style="height:100px; overflow:hidden"><div id="items">
    <div id="i0" style="height:30px">0</div><div style="height:30px">1</div>
    <div style="height:30px">2</div><div style="height:30px">3</div>
    <div style="height:30px">4</div><div style="height:30px">5</div>
    <div style="height:30px">6</div><div style="height:30px">7</div>
    <div style="height:30px">8</div><div id="i9" style="height:30px">9</div>
  </div></div>
  <div id="after" style="height:60px">after</div>
</div>
<div id="below" style="height:50px">below</div>
</body></html>)";

TEST(WheelTest, ScrollsTheInnermostBoxThatCanMoveWithinItsContent) {
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(kPage, nullptr));
  doc.SetViewport(200, 300);
  auto y_of = [&](const char* id) { return doc.BoxOf(doc.Root().FindById(id))->y; };
  // The list holds 300 px in 100 (it scrolls 200 at most); the outer box 200 in 150 (50).
  struct Step {
    const char* what;
    int x, y, dy;
    bool moved;
    int i0_y, title_y;
  } steps[] = {
      {"up at the start: nothing moves", 50, 60, -48, false, 40, 0},
      {"over the box around the list: to its end, which the list's hidden items are not", 50, 145,
       1000, true, -10, -50},
      {"and back", 50, 120, -1000, true, 40, 0},
      {"down over the list", 50, 60, 48, true, -8, 0},
      {"a smooth bit more", 50, 60, 5, true, -13, 0},
      {"far down: to the list's end", 50, 60, 1000, true, -160, 0},
      {"the list at its end: the box around it", 50, 60, 48, true, -208, -48},
      {"and no further than its end", 50, 60, 48, true, -210, -50},
      {"below the list, back up", 50, 120, -1000, true, -160, 0},
      {"outside every clipping box", 50, 170, 48, false, -160, 0},
      {"back up over the list", 50, 60, -1000, true, 40, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(doc.ScrollAt(s.x, s.y, 0, s.dy), s.moved);
    EXPECT_EQ(y_of("i0"), s.i0_y);
    EXPECT_EQ(y_of("title"), s.title_y);
  }
  // What shows under the pointer is what a click there hits: item 9 at the list's bottom.
  ASSERT_TRUE(doc.ScrollAt(50, 60, 0, 200));
  EXPECT_EQ(y_of("i9"), 110);
  EXPECT_TRUE(doc.NeedsPaint());
}

}  // namespace
}  // namespace tw::ui
