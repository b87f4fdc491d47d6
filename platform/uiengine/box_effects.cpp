#include "platform/uiengine/box_effects.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace tw::ui {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Splits at `separator` outside parentheses; runs of spaces count as one separator.
std::vector<std::string> SplitOutside(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  int depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    const bool split = depth == 0 && (separator == ' ' ? std::isspace(static_cast<unsigned char>(c))
                                                       : c == separator);
    if (split) {
      if (!part.empty() || separator != ' ') parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty() || (separator != ' ' && !parts.empty())) parts.push_back(part);
  return parts;
}

// "12px", "0", "1.5em", "-3px"; nullopt when it is not a length.
std::optional<double> Length(const std::string& token, int font_size) {
  const char* begin = token.c_str();
  char* end = nullptr;
  const double number = std::strtod(begin, &end);
  if (end == begin) return std::nullopt;
  const std::string unit = Lower(end);
  if (unit == "px") return number;
  if (unit == "em") return number * font_size;
  if (unit == "rem") return number * 14;
  if (unit == "pt") return number * 96.0 / 72.0;
  if (unit.empty() && number == 0) return 0.0;
  return std::nullopt;
}

}  // namespace

std::vector<BoxShadow> ParseBoxShadows(const std::string& value, int font_size,
                                       litehtml::web_color current_color,
                                       litehtml::document_container* container) {
  std::vector<BoxShadow> shadows;
  const std::string lower = Lower(value);
  if (lower.find_first_not_of(" \t\r\n") == std::string::npos || lower == "none") return {};
  for (const std::string& layer : SplitOutside(value, ',')) {
    BoxShadow shadow;
    shadow.color = current_color;
    std::vector<double> lengths;
    bool color = false;
    for (const std::string& token : SplitOutside(layer, ' ')) {
      if (Lower(token) == "inset") {
        if (shadow.inset) return {};
        shadow.inset = true;
      } else if (auto length = Length(token, font_size)) {
        if (lengths.size() == 4) return {};
        lengths.push_back(*length);
      } else {
        if (color) return {};
        const std::string name = Lower(token);
        if (!litehtml::web_color::is_color(name.c_str()) && name != "transparent" &&
            (container == nullptr || container->resolve_color(name).empty())) {
          return {};
        }
        shadow.color = litehtml::web_color::from_string(token.c_str(), container);
        color = true;
      }
    }
    if (lengths.size() < 2) return {};
    shadow.x = lengths[0];
    shadow.y = lengths[1];
    if (lengths.size() > 2) {
      if (lengths[2] < 0) return {};
      shadow.blur = lengths[2];
    }
    if (lengths.size() > 3) shadow.spread = lengths[3];
    shadows.push_back(shadow);
  }
  return shadows;
}

double ParseOpacity(const std::string& value) {
  const char* begin = value.c_str();
  char* end = nullptr;
  double number = std::strtod(begin, &end);
  if (end == begin) return 1;
  std::string rest(end);
  rest.erase(0, rest.find_first_not_of(" \t"));
  rest.erase(rest.find_last_not_of(" \t") + 1);
  if (rest == "%") {
    number /= 100;
  } else if (!rest.empty()) {
    return 1;
  }
  return std::clamp(number, 0.0, 1.0);
}

litehtml::margins ShadowOutsets(const std::vector<BoxShadow>& shadows) {
  litehtml::margins out;
  for (const BoxShadow& s : shadows) {
    if (s.inset) continue;
    // A Gaussian of sigma blur/2 fades out within three sigmas.
    const double reach = s.spread + std::ceil(s.blur * 1.5);
    out.top = std::max(out.top, static_cast<int>(std::ceil(reach - s.y)));
    out.bottom = std::max(out.bottom, static_cast<int>(std::ceil(reach + s.y)));
    out.left = std::max(out.left, static_cast<int>(std::ceil(reach - s.x)));
    out.right = std::max(out.right, static_cast<int>(std::ceil(reach + s.x)));
  }
  return out;
}

BoxEffects EffectsOf(litehtml::element& el) {
  BoxEffects effects;
  if (const char* opacity = el.get_style_property("opacity", false, nullptr)) {
    effects.opacity = ParseOpacity(opacity);
  }
  if (const char* shadow = el.get_style_property("box-shadow", false, nullptr)) {
    auto doc = el.get_document();
    effects.shadows = ParseBoxShadows(shadow, el.get_font_size(), el.get_color("color", true),
                                      doc ? doc->container() : nullptr);
    // Inner shadows are not painted.
    effects.shadows.erase(std::remove_if(effects.shadows.begin(), effects.shadows.end(),
                                         [](const BoxShadow& s) { return s.inset; }),
                          effects.shadows.end());
  }
  return effects;
}

namespace {

// One pass of a box blur along rows (or columns) of an A8 image: each value becomes the
// mean of the window [i - before, i + after].
void BoxBlur(unsigned char* data, int count, int length, int step_of_line, int step_in_line,
             int before, int after, std::vector<unsigned char>& line) {
  const int window = before + after + 1;
  line.resize(static_cast<std::size_t>(length));
  for (int l = 0; l < count; ++l) {
    unsigned char* base = data + static_cast<std::ptrdiff_t>(l) * step_of_line;
    for (int i = 0; i < length; ++i) line[i] = base[static_cast<std::ptrdiff_t>(i) * step_in_line];
    int sum = 0;
    for (int i = -before; i <= after; ++i) sum += (i >= 0 && i < length) ? line[i] : 0;
    for (int i = 0; i < length; ++i) {
      base[static_cast<std::ptrdiff_t>(i) * step_in_line] =
          static_cast<unsigned char>((sum + window / 2) / window);
      const int enter = i + after + 1, leave = i - before;
      if (enter < length) sum += line[enter];
      if (leave >= 0) sum -= line[leave];
    }
  }
}

}  // namespace

void GaussianBlurA8(cairo_surface_t* mask, double sigma) {
  const int d = static_cast<int>(std::floor(sigma * 3 * std::sqrt(2 * M_PI) / 4 + 0.5));
  if (d < 1) return;
  cairo_surface_flush(mask);
  unsigned char* data = cairo_image_surface_get_data(mask);
  const int stride = cairo_image_surface_get_stride(mask);
  const int w = cairo_image_surface_get_width(mask), h = cairo_image_surface_get_height(mask);
  int passes[3][2];
  if (d % 2 == 1) {
    for (auto& p : passes) p[0] = p[1] = (d - 1) / 2;
  } else {
    passes[0][0] = d / 2;
    passes[0][1] = d / 2 - 1;
    passes[1][0] = d / 2 - 1;
    passes[1][1] = d / 2;
    passes[2][0] = passes[2][1] = d / 2;
  }
  std::vector<unsigned char> line;
  for (const auto& p : passes) BoxBlur(data, h, w, stride, 1, p[0], p[1], line);
  for (const auto& p : passes) BoxBlur(data, w, h, 1, stride, p[0], p[1], line);
  cairo_surface_mark_dirty(mask);
}

litehtml::position InkBox(const litehtml::element& el, const litehtml::position& border_box) {
  const auto* effects = dynamic_cast<const HasEffects*>(&el);
  if (effects == nullptr || effects->Effects().shadows.empty()) return border_box;
  const litehtml::margins out = ShadowOutsets(effects->Effects().shadows);
  litehtml::position box = border_box;
  box.x -= out.left;
  box.y -= out.top;
  box.width += out.left + out.right;
  box.height += out.top + out.bottom;
  return box;
}

}  // namespace tw::ui
