// renderhtml: the document engine's pictures beside a browser's.
//
//   renderhtml render PAGE.html OUT.png WIDTH HEIGHT
//       lays PAGE out as the client does (through the engine's DOM, files relative to the
//       page's folder) and writes the viewport as a PNG;
//   renderhtml compare ENGINE.png BROWSER.png SIDE.png
//       prints the share of pixels that differ by more than 24 in a channel from every
//       pixel within one pixel of the same place in the other picture, and writes
//       engine | browser | difference (differing pixels red) side by side.
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/uiengine/document.h"

namespace {

namespace fs = std::filesystem;

std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

int Render(const fs::path& page, const std::string& out, int width, int height) {
  const auto html = ReadFile(page);
  if (!html) {
    std::cerr << "renderhtml: cannot read " << page << "\n";
    return 1;
  }
  // Files the page names, relative to its folder.
  struct Files : tw::ui::NotificationHandler {
    fs::path folder;
    std::optional<std::string> OnLoadData(const std::string& url) override {
      return ReadFile(folder / url);
    }
  } files;
  files.folder = page.parent_path();
  tw::ui::Document document;
  if (!document.LoadHtml(*html, &files)) {
    std::cerr << "renderhtml: " << page << " is empty\n";
    return 1;
  }
  document.SetViewport(width, height);
  if (!document.RenderPng(out)) {
    std::cerr << "renderhtml: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}

struct Picture {
  cairo_surface_t* surface;
  explicit Picture(const std::string& path)
      : surface(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Picture() { cairo_surface_destroy(surface); }
  bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface); }
  int height() const { return cairo_image_surface_get_height(surface); }
  std::uint32_t At(int x, int y) const {
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const std::uint32_t*>(row)[x];
  }
};

bool Near(std::uint32_t p, std::uint32_t q) {
  for (int shift = 0; shift < 24; shift += 8) {
    if (std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)) > 24) return false;
  }
  return true;
}

// Whether `a`'s pixel at x,y has a close pixel in `b` within one pixel.
bool Matched(const Picture& a, const Picture& b, int x, int y) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int bx = x + dx, by = y + dy;
      if (bx < 0 || by < 0 || bx >= b.width() || by >= b.height()) continue;
      if (Near(a.At(x, y), b.At(bx, by))) return true;
    }
  }
  return false;
}

int Compare(const std::string& engine_path, const std::string& browser_path,
            const std::string& side_path) {
  Picture engine(engine_path), browser(browser_path);
  if (!engine.ok() || !browser.ok()) {
    std::cerr << "renderhtml: cannot read " << (engine.ok() ? browser_path : engine_path) << "\n";
    return 1;
  }
  cairo_surface_flush(engine.surface);
  cairo_surface_flush(browser.surface);
  const int w = std::min(engine.width(), browser.width());
  const int h = std::min(engine.height(), browser.height());
  cairo_surface_t* side = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 3 * w, h);
  cairo_t* cr = cairo_create(side);
  cairo_set_source_surface(cr, engine.surface, 0, 0);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_fill(cr);
  cairo_set_source_surface(cr, browser.surface, w, 0);
  cairo_rectangle(cr, w, 0, w, h);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(side);
  unsigned char* data = cairo_image_surface_get_data(side);
  const int stride = cairo_image_surface_get_stride(side);
  long different = 0;
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) {
      const bool differs = !Matched(engine, browser, x, y) || !Matched(browser, engine, x, y);
      if (differs) ++different;
      // The difference: the browser's picture faded, differing pixels red.
      const std::uint32_t p = browser.At(x, y);
      auto fade = [](std::uint32_t c) { return 255 - (255 - c) / 4; };
      row[2 * w + x] = differs ? 0xFFFF0000u
                               : (0xFF000000u | fade((p >> 16) & 0xFF) << 16 |
                                  fade((p >> 8) & 0xFF) << 8 | fade(p & 0xFF));
    }
  }
  cairo_surface_mark_dirty(side);
  const cairo_status_t written = cairo_surface_write_to_png(side, side_path.c_str());
  cairo_surface_destroy(side);
  std::printf("%.2f\n", 100.0 * different / std::max(1, w * h));
  if (engine.width() != browser.width() || engine.height() != browser.height()) {
    std::cerr << "renderhtml: the pictures differ in size; compared the common part\n";
  }
  return written == CAIRO_STATUS_SUCCESS ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "render" && argc == 6) {
    return Render(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  }
  if (mode == "compare" && argc == 5) return Compare(argv[2], argv[3], argv[4]);
  std::cerr << "usage: renderhtml render PAGE.html OUT.png WIDTH HEIGHT\n"
               "       renderhtml compare ENGINE.png BROWSER.png SIDE.png\n";
  return 2;
}
