// An RGBA picture in memory: what the wizard's pages and controls paint into before the
// window shows it. Pixels are 32-bit premultiplied ARGB in native byte order (alpha in the
// top byte), the layout image libraries and the screen use, so a Bitmap is handed to them
// without conversion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tw::setup {

// An opaque colour from 0xRRGGBB.
constexpr std::uint32_t Opaque(std::uint32_t rgb) { return 0xFF000000u | (rgb & 0xFFFFFFu); }

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool Contains(int x, int y) const {
    return x >= left && y >= top && x < left + width && y < top + height;
  }
};

class Bitmap {
 public:
  Bitmap() = default;
  Bitmap(int width, int height, std::uint32_t fill = 0);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return width_ <= 0 || height_ <= 0; }
  std::uint32_t& at(int x, int y) { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
  std::uint32_t at(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
  std::uint32_t* data() { return pixels_.data(); }
  const std::uint32_t* data() const { return pixels_.data(); }

  void Fill(const Rect& r, std::uint32_t colour);
  // src drawn with its alpha over this bitmap, its top-left corner at (x, y); clipped.
  void Blend(const Bitmap& src, int x, int y);
  // The pixels of r (clipped to this bitmap; outside is transparent) as a new bitmap.
  Bitmap Crop(const Rect& r) const;
  // src's pixels replace this bitmap's at (x, y), alpha included; clipped.
  void Copy(const Bitmap& src, int x, int y);

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
};

// Fonts of the wizard: a family, a pixel size and a weight.
struct Font {
  std::string family;
  int pixel_size = 13;
  bool bold = false;
  std::uint32_t colour = Opaque(0x555555);
};

struct TextSize {
  int width = 0;
  int height = 0;
};

// Text on bitmaps is the platform's (shaping, fonts, anti-aliasing).
class TextPainter {
 public:
  virtual ~TextPainter() = default;
  virtual TextSize Measure(const std::string& text, const Font& font) = 0;
  // Draws text with a transparent background, its box's top-left corner at (x, y), in
  // colour; nothing beyond max_width pixels (0: no limit) is drawn, the text ending in an
  // ellipsis instead.
  virtual void Draw(Bitmap& target, int x, int y, const std::string& text, const Font& font,
                    std::uint32_t colour, int max_width = 0) = 0;
};

// Decodes a PNG or JPEG held in memory; an empty bitmap for anything that is not a whole,
// valid picture (a truncated file draws nothing).
using ImageDecoder = Bitmap (*)(const std::string& bytes);

}  // namespace tw::setup
