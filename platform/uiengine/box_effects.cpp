/*
 * Reads the box effects that the element's CSS asks for: box-shadow lists, opacity, a
 * linear-gradient background and text-overflow ellipsis. It gathers them per element in EffectsOf
 * and provides the geometry and pixel work needed to paint them. A value that does not parse gives
 * an empty or neutral result: no shadows, opacity 1, no gradient. ShadowOutsets and InkBox say how
 * far shadows paint outside the border box. GradientLine turns a parsed gradient into start and
 * end points for a given box size. GaussianBlurA8 softens a shadow mask in place with three
 * box-blur passes along rows and then along columns.
 */
#include "platform/uiengine/box_effects.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace tw::ui {
namespace {

std::string Lower(std::string text) {
  // Lowers byte by byte. Bytes of multibyte UTF-8 characters are passed as unsigned values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Splits at `separator` outside parentheses; runs of spaces count as one separator.
std::vector<std::string> SplitOutside(const std::string& text, char separator) {
  // With ',' empty parts are kept, so "a," gives "a" and "". With ' ' any white space splits and
  // empty parts are dropped. Parentheses keep "rgba(0, 0, 0, .5)" whole.
  std::vector<std::string> parts;
  std::string part;
  int depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    // An unmatched ')' leaves the depth at zero rather than making it negative.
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
  // Keeps a trailing empty part after a final comma, which makes a box-shadow list ending in ','
  // fail. Empty text gives no parts.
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
  // em follows the element's font size, while rem is fixed at 14 px. 12pt gives 12 * 96 / 72 = 16
  // px.
  if (unit == "em") return number * font_size;
  if (unit == "rem") return number * 14;
  if (unit == "pt") return number * 96.0 / 72.0;
  // A bare number is a length only when it is zero.
  if (unit.empty() && number == 0) return 0.0;
  return std::nullopt;
}

}  // namespace

std::vector<BoxShadow> ParseBoxShadows(const std::string& value, int font_size,
                                       litehtml::web_color current_color,
                                       litehtml::document_container* container) {
  std::vector<BoxShadow> shadows;
  const std::string lower = Lower(value);
  // Blank and "none" both mean no shadow.
  if (lower.find_first_not_of(" \t\r\n") == std::string::npos || lower == "none") return {};
  // Any bad layer rejects the whole value, so no shadow from that declaration is drawn.
  for (const std::string& layer : SplitOutside(value, ',')) {
    BoxShadow shadow;
    // A layer with no colour takes the element's colour.
    shadow.color = current_color;
    std::vector<double> lengths;
    bool color = false;
    for (const std::string& token : SplitOutside(layer, ' ')) {
      if (Lower(token) == "inset") {
        // Each layer may have at most one "inset", four lengths and one colour. A second of any of
        // these invalidates the value.
        if (shadow.inset) return {};
        shadow.inset = true;
      } else if (auto length = Length(token, font_size)) {
        if (lengths.size() == 4) return {};
        lengths.push_back(*length);
      } else {
        if (color) return {};
        const std::string name = Lower(token);
        // A word counts as a colour only when litehtml knows it, it is "transparent", or the
        // container resolves it.
        if (!litehtml::web_color::is_color(name.c_str()) && name != "transparent" &&
            (container == nullptr || container->resolve_color(name).empty())) {
          return {};
        }
        shadow.color = litehtml::web_color::from_string(token.c_str(), container);
        color = true;
      }
    }
    // "0 2px 4px black" gives x 0, y 2 and blur 4. Fewer than two lengths leaves no offset, so the
    // value is rejected.
    if (lengths.size() < 2) return {};
    shadow.x = lengths[0];
    shadow.y = lengths[1];
    if (lengths.size() > 2) {
      // A negative blur is rejected, while a negative spread is kept and shrinks the shadow.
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
  // Unparsable input leaves the element fully opaque.
  if (end == begin) return 1;
  std::string rest(end);
  rest.erase(0, rest.find_first_not_of(" \t"));
  // When `rest` is empty, find_last_not_of returns npos and npos + 1 wraps to 0, so this erase
  // does nothing.
  rest.erase(rest.find_last_not_of(" \t") + 1);
  if (rest == "%") {
    // "50%" gives 0.5. Any other trailing text makes the value ignored.
    number /= 100;
  } else if (!rest.empty()) {
    return 1;
  }
  // Out-of-range values are held to [0, 1]: "1.5" gives 1.
  return std::clamp(number, 0.0, 1.0);
}

litehtml::margins ShadowOutsets(const std::vector<BoxShadow>& shadows) {
  litehtml::margins out;
  for (const BoxShadow& s : shadows) {
    // Inset shadows paint inside the box and need no room outside it.
    if (s.inset) continue;
    // A Gaussian of sigma blur/2 fades out within three sigmas.
    const double reach = s.spread + std::ceil(s.blur * 1.5);
    // Each side takes the largest need over all shadows. y 2 and blur 4 give a reach of 6, so top
    // is 4, bottom 8, and left and right 6.
    out.top = std::max(out.top, static_cast<int>(std::ceil(reach - s.y)));
    out.bottom = std::max(out.bottom, static_cast<int>(std::ceil(reach + s.y)));
    out.left = std::max(out.left, static_cast<int>(std::ceil(reach - s.x)));
    out.right = std::max(out.right, static_cast<int>(std::ceil(reach + s.x)));
  }
  return out;
}

std::optional<LinearGradient> ParseLinearGradient(const std::string& value,
                                                  litehtml::document_container* container) {
  std::string text = value;
  // Only leading white space is removed. The name match ignores case.
  text.erase(0, text.find_first_not_of(" \t\r\n"));
  const std::string lower = Lower(text);
  constexpr std::string_view kName = "linear-gradient(";
  if (lower.compare(0, kName.size(), kName) != 0) return std::nullopt;
  // The last ')' closes the function, so inner parentheses of colours stay inside the arguments.
  const auto close = text.rfind(')');
  if (close == std::string::npos || close < kName.size()) return std::nullopt;
  std::vector<std::string> args =
      SplitOutside(text.substr(kName.size(), close - kName.size()), ',');
  LinearGradient gradient;
  // Stays 0 when the first argument is neither a direction nor an angle, so it is read as a colour
  // stop and the default angle is kept.
  std::size_t first_stop = 0;
  if (!args.empty()) {
    std::string direction = Lower(args[0]);
    direction.erase(0, direction.find_first_not_of(" \t"));
    direction.erase(direction.find_last_not_of(" \t") + 1);
    char* end = nullptr;
    const double number = std::strtod(direction.c_str(), &end);
    const std::string unit = end ? std::string(end) : std::string();
    if (direction.rfind("to ", 0) == 0) {
      for (const std::string& word : SplitOutside(direction.substr(3), ' ')) {
        if (word == "left")
          gradient.corner_x = -1;
        else if (word == "right")
          gradient.corner_x = 1;
        else if (word == "top")
          gradient.corner_y = -1;
        else if (word == "bottom")
          gradient.corner_y = 1;
        else
          return std::nullopt;
      }
      // A corner keeps its two signs, because its angle depends on the box's shape and
      // GradientLine works it out. One side alone becomes a fixed angle: "to right" is 90.
      if (gradient.corner_x == 0 || gradient.corner_y == 0) {
        // A side: a plain angle.
        gradient.angle = gradient.corner_x == 1    ? 90
                         : gradient.corner_x == -1 ? 270
                         : gradient.corner_y == -1 ? 0
                                                   : 180;
        gradient.corner_x = gradient.corner_y = 0;
      }
      first_stop = 1;
    } else if (end != direction.c_str() && (unit == "deg" || unit == "turn" || unit == "rad" ||
                                            unit == "grad" || (unit.empty() && number == 0))) {
      // "0.25turn" is 90, "100grad" is 90, and radians are converted to degrees.
      gradient.angle = unit == "turn"   ? number * 360
                       : unit == "rad"  ? number * 180 / M_PI
                       : unit == "grad" ? number * 0.9
                                        : number;
      first_stop = 1;
    }
  }
  for (std::size_t i = first_stop; i < args.size(); ++i) {
    const std::vector<std::string> parts = SplitOutside(args[i], ' ');
    // A stop is a colour with an optional percentage. Three or more words reject the gradient.
    if (parts.empty() || parts.size() > 2) return std::nullopt;
    GradientStop stop;
    stop.color = litehtml::web_color::from_string(parts[0].c_str(), container);
    if (parts.size() == 2) {
      char* end = nullptr;
      const double number = std::strtod(parts[1].c_str(), &end);
      // Only percentages are accepted as positions: "40%" is 0.4. A negative percentage is treated
      // like a missing position.
      if (end == parts[1].c_str() || std::string(end) != "%") return std::nullopt;
      stop.position = number / 100;
    }
    gradient.stops.push_back(stop);
  }
  if (gradient.stops.size() < 2) return std::nullopt;
  // Positions as CSS resolves them: the ends at 0 and 1 when not given, each no less than
  // the one before, those without one spread evenly between their neighbours.
  auto& stops = gradient.stops;
  // A negative position marks a stop with none given. The ends get 0 and 1.
  if (stops.front().position < 0) stops.front().position = 0;
  if (stops.back().position < 0) stops.back().position = 1;
  double highest = 0;
  for (auto& stop : stops) {
    // A position lower than one before it is raised to it, so positions never go backwards.
    if (stop.position >= 0) highest = stop.position = std::max(stop.position, highest);
  }
  // Each run of stops without a position is spread evenly between its neighbours. With 0, ?, ?, 1,
  // k = 1 and 2 give 1/3 and 2/3. The inner scan always ends, because the last stop now has a
  // position.
  for (std::size_t i = 1; i < stops.size();) {
    if (stops[i].position >= 0) {
      ++i;
      continue;
    }
    std::size_t next = i;
    while (stops[next].position < 0) ++next;
    const double from = stops[i - 1].position, to = stops[next].position;
    for (std::size_t k = i; k < next; ++k) {
      stops[k].position = from + (to - from) * double(k - i + 1) / double(next - i + 1);
    }
    i = next;
  }
  return gradient;
}

void GradientLine(const LinearGradient& gradient, double width, double height, double& x0,
                  double& y0, double& x1, double& y1) {
  double angle = gradient.angle;
  if (gradient.corner_x != 0 && gradient.corner_y != 0) {
    // Towards a corner: perpendicular to the diagonal between the two other corners.
    const double a = std::atan2(height, width) * 180 / M_PI;
    angle = gradient.corner_y < 0 ? (gradient.corner_x > 0 ? a : 360 - a)
                                  : (gradient.corner_x > 0 ? 180 - a : 180 + a);
  }
  const double rad = angle * M_PI / 180;
  // 0 degrees points up (dy -1) and 90 points right (dx 1).
  const double dx = std::sin(rad), dy = -std::cos(rad);
  // The line is long enough that the corners in its direction get the end colours.
  const double half = (std::abs(width * dx) + std::abs(height * dy)) / 2;
  const double cx = width / 2, cy = height / 2;
  x0 = cx - dx * half;
  y0 = cy - dy * half;
  x1 = cx + dx * half;
  y1 = cy + dy * half;
}

BoxEffects EffectsOf(litehtml::element& el) {
  BoxEffects effects;
  // Opacity stays at its default when the element does not declare it.
  if (const char* opacity = el.get_style_property("opacity", false, nullptr)) {
    effects.opacity = ParseOpacity(opacity);
  }
  if (const char* shadow = el.get_style_property("box-shadow", false, nullptr)) {
    auto doc = el.get_document();
    // The element's font size resolves em, and its colour is the default shadow colour.
    effects.shadows = ParseBoxShadows(shadow, el.get_font_size(), el.get_color("color", true),
                                      doc ? doc->container() : nullptr);
  }
  // litehtml keeps a gradient as written: in background-image, or, from the `background`
  // shorthand, in background-color (it takes any word for a colour).
  for (const char* property : {"background-image", "background-color"}) {
    const char* value = el.get_style_property(property, false, nullptr);
    if (value == nullptr) continue;
    auto doc = el.get_document();
    effects.gradient = ParseLinearGradient(value, doc ? doc->container() : nullptr);
    // The first property that parses as a gradient is used.
    if (effects.gradient) break;
  }
  if (const char* overflow = el.get_style_property("text-overflow", false, nullptr)) {
    effects.ellipsis = Lower(overflow).find("ellipsis") != std::string::npos &&
                       el.get_overflow() != litehtml::overflow_visible;
  }
  return effects;
}

namespace {

// One pass of a box blur along rows (or columns) of an A8 image: each value becomes the
// mean of the window [i - before, i + after].
void BoxBlur(unsigned char* data, int count, int length, int step_of_line, int step_in_line,
             int before, int after, std::vector<unsigned char>& line) {
  // Keeps a running sum of the window. Positions outside the line count as 0, so edges fade
  // towards transparent.
  const int window = before + after + 1;
  line.resize(static_cast<std::size_t>(length));
  for (int l = 0; l < count; ++l) {
    unsigned char* base = data + static_cast<std::ptrdiff_t>(l) * step_of_line;
    // The line is copied first because values are written back in place while later means still
    // need the old ones.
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
  // Three box blurs of width d approach a Gaussian of the given sigma. Sigma 2 gives floor(3.76 +
  // 0.5) = 4. A sigma below about 0.27 gives 0, and the mask is left alone.
  const int d = static_cast<int>(std::floor(sigma * 3 * std::sqrt(2 * M_PI) / 4 + 0.5));
  if (d < 1) return;
  // The flush before reading the raw bytes and mark_dirty after writing them let cairo see the
  // change.
  cairo_surface_flush(mask);
  unsigned char* data = cairo_image_surface_get_data(mask);
  const int stride = cairo_image_surface_get_stride(mask);
  const int w = cairo_image_surface_get_width(mask), h = cairo_image_surface_get_height(mask);
  int passes[3][2];
  // An odd width uses centred windows. For d 4, windows (2, 1) and (1, 2) cancel each other's
  // shift, and a centred width-5 pass follows.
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
  // Rows advance by stride and pixels by one byte. Columns swap the two steps. The A8 format
  // stores one byte per pixel.
  for (const auto& p : passes) BoxBlur(data, h, w, stride, 1, p[0], p[1], line);
  for (const auto& p : passes) BoxBlur(data, w, h, 1, stride, p[0], p[1], line);
  cairo_surface_mark_dirty(mask);
}

litehtml::position InkBox(const litehtml::element& el, const litehtml::position& border_box) {
  // Only elements that carry effects and have outer shadows grow. Everything else paints within
  // its border box.
  const auto* effects = dynamic_cast<const HasEffects*>(&el);
  if (effects == nullptr || effects->Effects().shadows.empty()) return border_box;
  const litehtml::margins out = ShadowOutsets(effects->Effects().shadows);
  litehtml::position box = border_box;
  // With outsets top 4, bottom 8, left 6 and right 6, a border box at (10, 10) of size 100 by 50
  // becomes (4, 6) of size 112 by 62.
  box.x -= out.left;
  box.y -= out.top;
  box.width += out.left + out.right;
  box.height += out.top + out.bottom;
  return box;
}

}  // namespace tw::ui
