#include "platform/desktop/shadow_bitmap.h"

#include <algorithm>
#include <cmath>

namespace tw::desktop {
namespace {

struct Span {
  int left = 0;
  int right = 0;  // one past the last; empty when right <= left
  bool Empty() const { return right <= left; }
};

std::uint32_t Premultiplied(std::uint32_t color, int alpha) {
  const auto a = static_cast<std::uint32_t>(std::clamp(alpha, 0, 255));
  const std::uint32_t r = ((color >> 16) & 0xFF) * a / 255;
  const std::uint32_t g = ((color >> 8) & 0xFF) * a / 255;
  const std::uint32_t b = (color & 0xFF) * a / 255;
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// The span of parent row y: leftmost inside point to one past the rightmost.
Span ParentSpan(const ShadowShape& shape, int y) {
  if (!shape.inside) return {0, shape.width};
  int left = 0;
  while (left < shape.width && !shape.inside(left, y)) ++left;
  if (left == shape.width) return {};
  int right = shape.width;
  while (right > left && !shape.inside(right - 1, y)) --right;
  return {left, right};
}

}  // namespace

ShadowImage BuildShadowBitmap(const ShadowShape& shape, const ShadowParams& params) {
  const int s = std::max(params.size, 0);
  const int k = std::max(params.sharpness, 0);
  const int d = std::clamp(params.darkness, 0, 255);
  const int ox = params.x_offset;
  const int oy = params.y_offset;
  const int w = std::max(shape.width, 0);
  const int h = std::max(shape.height, 0);

  ShadowImage image;
  image.width = w + 2 * s;
  image.height = h + 2 * s;
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 0);
  if (image.width == 0 || image.height == 0) return image;

  std::vector<Span> parent(h);
  for (int y = 0; y < h; ++y) parent[y] = ParentSpan(shape, y);

  // Anchor spans with a guard row above (index 0) and below (index height + 1).
  std::vector<Span> rows(image.height + 2);
  for (int y = 0; y < h; ++y) {
    if (!parent[y].Empty()) rows[s + y + 1] = {parent[y].left + s, parent[y].right + s};
  }
  // Each pass shrinks the shape by one pixel on every side.
  for (int pass = 0; pass < std::max(0, k - s); ++pass) {
    std::vector<Span> eroded = rows;
    for (int i = 1; i <= image.height; ++i) {
      const int left = std::max({rows[i - 1].left, rows[i].left, rows[i + 1].left});
      const int right = std::min({rows[i - 1].right, rows[i].right, rows[i + 1].right});
      eroded[i] = {left + 1, right - 1};
    }
    rows = std::move(eroded);
  }
  auto row = [&](int y) -> const Span& { return rows[y + 1]; };

  // The kernel: solid inside radius g, falling off linearly to radius m.
  const int m = std::max(k, s);
  const int g = s > k ? s - k : 0;
  const int side = 2 * m + 1;
  std::vector<std::uint32_t> kernel(static_cast<std::size_t>(side) * side, 0);
  for (int j = -m; j <= m; ++j) {
    for (int i = -m; i <= m; ++i) {
      const double dist = std::sqrt(static_cast<double>(i * i + j * j));
      int alpha = 0;
      if (dist < g) {
        alpha = d;
      } else if (dist <= m) {
        alpha = static_cast<int>(d * (1.0 - (dist - g) / (k + 1)));
      } else {
        continue;
      }
      kernel[static_cast<std::size_t>(j + m) * side + (i + m)] = Premultiplied(params.color, alpha);
    }
  }
  auto stamp = [&](int cx, int cy) {
    for (int j = -m; j <= m; ++j) {
      const int y = cy + j;
      if (y < 0 || y >= image.height) continue;
      for (int i = -m; i <= m; ++i) {
        const int x = cx + i;
        if (x < 0 || x >= image.width) continue;
        std::uint32_t& pixel = image.pixels[static_cast<std::size_t>(y) * image.width + x];
        pixel = std::max(pixel, kernel[static_cast<std::size_t>(j + m) * side + (i + m)]);
      }
    }
  };

  // The soft edge: the left and right runs of each row, as far as the rows above and
  // below do not cover them.
  for (int y = m; y <= image.height - m - 1; ++y) {
    const Span& span = row(y);
    if (span.Empty()) continue;
    const Span& above = row(y - 1);
    const Span& below = row(y + 1);
    int x = span.left;
    for (; x < std::min(span.right, 1 + std::max(above.left, below.left)); ++x) stamp(x, y);
    for (x = std::max(x, std::min(above.right, below.right) - 1); x < span.right; ++x) stamp(x, y);
  }

  // The solid body, with the parent's own area cut out.
  const std::uint32_t solid = Premultiplied(params.color, d);
  auto fill = [&](int y, int from, int to, std::uint32_t value) {
    from = std::max(from, 0);
    to = std::min(to, image.width);
    for (int x = from; x < to; ++x)
      image.pixels[static_cast<std::size_t>(y) * image.width + x] = value;
  };
  const int first = std::min(std::max(s - oy, 0), m);
  const int last = std::max(std::min(s + h - oy, image.height), image.height - m);
  for (int y = first; y < last && y < image.height; ++y) {
    const Span& span = row(y);
    const int p = y + oy - s;
    if (p < 0 || p >= h) {
      fill(y, span.left, span.right, solid);
      continue;
    }
    const int pl = parent[p].left + s - ox;
    const int pr = parent[p].right + s - ox;
    fill(y, span.left, std::min(span.right, pl), solid);
    if (!parent[p].Empty()) fill(y, pl, pr, 0);
    fill(y, std::max(span.left, pr), span.right, solid);
  }
  return image;
}

ShadowShape RoundedRectShape(int width, int height, int radius) {
  ShadowShape shape;
  shape.width = width;
  shape.height = height;
  shape.inside = [width, height, radius](int x, int y) {
    // Distance from the nearest corner's centre, for points in a corner square.
    const int cx = x < radius ? radius : (x >= width - radius ? width - radius - 1 : x);
    const int cy = y < radius ? radius : (y >= height - radius ? height - radius - 1 : y);
    const double dx = x - cx;
    const double dy = y - cy;
    return dx * dx + dy * dy <= static_cast<double>(radius) * radius;
  };
  return shape;
}

}  // namespace tw::desktop
