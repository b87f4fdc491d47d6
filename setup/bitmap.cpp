/*
 * Implements the pixel operations on the row-major ARGB buffer. Fill, Copy and Blend clip their
 * rectangle to both bitmaps first, so callers may pass positions partly or wholly outside. Fill
 * and Copy overwrite pixels, while Blend composites premultiplied ones. Crop returns a new bitmap
 * whose pixels outside the source stay 0, which is transparent.
 */
#include "setup/bitmap.h"

#include <algorithm>

namespace tw::setup {

Bitmap::Bitmap(int width, int height, std::uint32_t fill)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), fill) {}

void Bitmap::Fill(const Rect& r, std::uint32_t colour) {
  const int x0 = std::max(r.left, 0), y0 = std::max(r.top, 0);
  const int x1 = std::min(r.left + r.width, width_), y1 = std::min(r.top + r.height, height_);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) at(x, y) = colour;
  }
}

void Bitmap::Blend(const Bitmap& src, int x, int y) {
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min(x + src.width(), width_), y1 = std::min(y + src.height(), height_);
  for (int py = y0; py < y1; ++py) {
    for (int px = x0; px < x1; ++px) {
      const std::uint32_t s = src.at(px - x, py - y);
      const std::uint32_t sa = s >> 24;
      if (sa == 0) continue;
      if (sa == 255) {
        at(px, py) = s;
        continue;
      }
      // Premultiplied "over": d = s + d * (255 - sa) / 255 per channel.
      const std::uint32_t d = at(px, py);
      std::uint32_t out = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
        // The +127 rounds to nearest. Example: with sa 128, sc 100 and dc 200, the result is 100 +
        // (200*127+127)/255 = 100 + 100 = 200.
        const std::uint32_t c = sc + (dc * (255 - sa) + 127) / 255;
        out |= std::min<std::uint32_t>(c, 255) << shift;
      }
      at(px, py) = out;
    }
  }
}

Bitmap Bitmap::Crop(const Rect& r) const {
  Bitmap out(r.width, r.height);
  for (int y = 0; y < out.height(); ++y) {
    for (int x = 0; x < out.width(); ++x) {
      const int sx = r.left + x, sy = r.top + y;
      if (sx >= 0 && sy >= 0 && sx < width_ && sy < height_) out.at(x, y) = at(sx, sy);
    }
  }
  return out;
}

void Bitmap::Copy(const Bitmap& src, int x, int y) {
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min(x + src.width(), width_), y1 = std::min(y + src.height(), height_);
  for (int py = y0; py < y1; ++py) {
    for (int px = x0; px < x1; ++px) at(px, py) = src.at(px - x, py - y);
  }
}

}  // namespace tw::setup
