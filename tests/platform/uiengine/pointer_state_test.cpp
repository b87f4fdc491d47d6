// The pointer's states (hover) are set on the element under it and all its ancestors; only
// the elements a rule names for that state are restyled and repainted, and what the rules
// name still changes: on the element itself, or through an ancestor's compound.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "platform/uiengine/document.h"

namespace tw::ui {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;

constexpr char kPage[] = R"(<html><head><style>
body { margin: 0 }
.box { width: 100px; height: 40px; margin: 10px; background-color: #eeeeee }
.btn[hover] { background-color: #ff0000 }
.card[hover] .label { background-color: #0000ff }
</style></head><body>
<div class="outer"><div class="btn box"></div></div>
<div class="card"><div class="label box"></div></div>
</body></html>)";

class Canvas {
 public:
  Canvas() : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight)) {}
  ~Canvas() { cairo_surface_destroy(surface_); }
  void Paint(Document& doc) {
    cairo_t* cr = cairo_create(surface_);
    doc.Paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
  }
  std::uint32_t At(const Box& box) const {
    const auto* row = cairo_image_surface_get_data(surface_) +
                      (box.y + box.height / 2) * cairo_image_surface_get_stride(surface_);
    return reinterpret_cast<const std::uint32_t*>(row)[box.x + box.width / 2] & 0xFFFFFF;
  }

 private:
  cairo_surface_t* surface_;
};

bool Contains(const Box& outer, const Box& inner) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

TEST(PointerStateTest, HoverRestylesAndRepaintsOnlyWhatARuleNames) {
  const struct {
    const char* hovered;  // where the pointer goes
    const char* changes;  // the element whose look the hover changes
    const char* within;   // what is repainted at most: the restyled element's subtree
    std::uint32_t colour;
  } cases[] = {
      // A rule for the element itself; its ancestors have none.
      {".btn", ".btn", ".btn", 0xFF0000},
      // A rule through an ancestor's compound: that ancestor is restyled with its subtree.
      {".label", ".label", ".card", 0x0000FF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hovered);
    Document doc;
    ASSERT_TRUE(doc.LoadHtml(kPage, nullptr));
    doc.SetViewport(kWidth, kHeight);
    Canvas canvas;
    canvas.Paint(doc);
    doc.TakeDamage();
    const std::optional<Box> box = doc.BoxOf(doc.Root().Select(c.changes));
    const std::optional<Box> hovered = doc.BoxOf(doc.Root().Select(c.hovered));
    const std::optional<Box> within = doc.BoxOf(doc.Root().Select(c.within));
    ASSERT_TRUE(box && hovered && within);
    ASSERT_EQ(canvas.At(*box), 0xEEEEEEu);

    // Onto the element, then off it again (to the empty bottom of the page).
    const struct {
      int x, y;
      std::uint32_t colour;
    } moves[] = {{hovered->x + 5, hovered->y + 5, c.colour}, {5, kHeight - 5, 0xEEEEEE}};
    for (const auto& move : moves) {
      doc.MouseMove(move.x, move.y);
      const std::optional<Box> damage = doc.TakeDamage();
      ASSERT_TRUE(damage) << "nothing repainted";
      EXPECT_TRUE(Contains(*damage, *box) && Contains(*within, *damage))
          << "repainted " << damage->x << "," << damage->y << " " << damage->width << "x"
          << damage->height;
      canvas.Paint(doc);
      EXPECT_EQ(canvas.At(*box), move.colour);
    }
  }
}

}  // namespace
}  // namespace tw::ui
