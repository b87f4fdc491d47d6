// The soft drop shadow of a borderless window as a pure function over an image buffer:
// a darkened outline of the window's shape, blurred by stamping a round kernel along the
// outline, with a transparent hole where the window itself lies. The window system only
// shows the image (an RGBA window under a compositing manager).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tw::desktop {

struct ShadowParams {
  int size = 0;        // how far the shadow reaches beyond the parent on every side
  int sharpness = 5;   // width of the soft edge in pixels
  int darkness = 150;  // alpha of the darkest part, 0..255
  int x_offset = 5;    // displacement of the shadow relative to the parent
  int y_offset = 5;
  std::uint32_t color = 0;  // 0xRRGGBB
};

// What the client's windows use: 4 pixels, sharpness 5, darkness 50, no offset, black.
inline ShadowParams ClientShadowParams() { return ShadowParams{4, 5, 50, 0, 0, 0}; }

// The parent's shape in window coordinates: the whole width x height rectangle, or the
// points for which `inside` holds (a window region, such as rounded corners).
struct ShadowShape {
  int width = 0;
  int height = 0;
  std::function<bool(int x, int y)> inside;  // empty: the whole rectangle
};

// 32-bit pixels, premultiplied alpha in the top byte then red, green, blue (cairo's
// ARGB32 in native byte order), rows top to bottom, `width` pixels per row.
struct ShadowImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  int AlphaAt(int x, int y) const { return static_cast<int>(At(x, y) >> 24); }
};

// The shadow image of `shape`: (width + 2 size) x (height + 2 size), drawn as follows.
// Row spans of the shape, moved by `size`, are eroded max(0, sharpness - size) times; a
// kernel of radius max(sharpness, size) whose alpha falls from `darkness` to 0 is stamped
// (keeping the larger pixel) along the left and right runs of every eroded row; the inside
// is filled solid and the parent's own area (shifted by the offsets) is cut out.
// A negative size counts as 0.
ShadowImage BuildShadowBitmap(const ShadowShape& shape, const ShadowParams& params);

// A rounded rectangle of the given corner radius, as a window region would be.
ShadowShape RoundedRectShape(int width, int height, int radius);

}  // namespace tw::desktop
