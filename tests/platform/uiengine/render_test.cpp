// Rendering tests: HTML fixtures rendered with the pinned font and compared with the PNGs
// they must look like, plus hit-testing, element boxes and the text and url helpers.
//
// To regenerate a reference after an intended change in the look, run the test with
// TW_UPDATE_RENDER_REFERENCES=1, then look at every changed PNG before committing it.
#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/uiengine/render_container.h"
#include "platform/uiengine/renderer.h"

namespace tw::ui {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(TW_SOURCE_DIR) / "tests/platform/uiengine/fixtures";
const fs::path kFailures = fs::path(TW_BINARY_DIR) / "render-failures";

std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Serves the fixture folder and remembers what was asked for.
struct FixtureLoader {
  std::vector<std::string> asked;
  Renderer::Loader Get() {
    return [this](const std::string& url) {
      asked.push_back(url);
      return ReadFile(kFixtures / url);
    };
  }
};

std::string Fixture(const std::string& name) {
  auto html = ReadFile(kFixtures / name);
  EXPECT_TRUE(html.has_value()) << name;
  return html.value_or("");
}

struct Image {
  cairo_surface_t* surface = nullptr;
  explicit Image(const fs::path& png) : surface(cairo_image_surface_create_from_png(png.c_str())) {}
  ~Image() { cairo_surface_destroy(surface); }
  bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface); }
  int height() const { return cairo_image_surface_get_height(surface); }
  std::uint32_t At(int x, int y) const {
    cairo_surface_flush(surface);
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const std::uint32_t*>(row)[x];
  }
};

// Pixels whose channels differ by more than a small tolerance (antialiasing noise).
int CountDifferentPixels(const Image& a, const Image& b) {
  constexpr int kTolerance = 24;
  int different = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const std::uint32_t p = a.At(x, y), q = b.At(x, y);
      for (int shift = 0; shift < 32; shift += 8) {
        const int d = int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF);
        if (d > kTolerance || d < -kTolerance) {
          ++different;
          break;
        }
      }
    }
  }
  return different;
}

struct ReferenceCase {
  const char* name;  // fixtures/NAME.html must render to fixtures/NAME.png
  int width;
  int height;
  std::vector<std::string> files;  // what the loader must have been asked for
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

class RenderReference : public testing::TestWithParam<ReferenceCase> {};

TEST_P(RenderReference, MatchesReferencePng) {
  const ReferenceCase& c = GetParam();
  FixtureLoader loader;
  Renderer renderer(loader.Get());
  renderer.SetHtml(Fixture(std::string(c.name) + ".html"));
  fs::create_directories(kFailures);
  const fs::path rendered = kFailures / (std::string(c.name) + "-RENDERED.png");
  ASSERT_TRUE(renderer.WritePng(rendered.string(), c.width, c.height));
  for (const std::string& file : c.files) {
    EXPECT_NE(std::find(loader.asked.begin(), loader.asked.end(), file), loader.asked.end())
        << "the loader was not asked for " << file;
  }

  const fs::path reference = kFixtures / (std::string(c.name) + ".png");
  const char* update = std::getenv("TW_UPDATE_RENDER_REFERENCES");
  if (update != nullptr && std::string(update) == "1") {
    fs::copy_file(rendered, reference, fs::copy_options::overwrite_existing);
    GTEST_SKIP() << "reference written: " << reference << " (look at it before committing)";
  }
  Image expected(reference);
  Image actual(rendered);
  ASSERT_TRUE(expected.ok()) << "missing reference " << reference;
  ASSERT_TRUE(actual.ok());
  const bool same_size = actual.width() == expected.width() && actual.height() == expected.height();
  const int different = same_size ? CountDifferentPixels(actual, expected) : -1;
  const fs::path failed = kFailures / (std::string(c.name) + "-FAILED.png");
  if (different != 0) {
    fs::copy_file(rendered, failed, fs::copy_options::overwrite_existing);
  } else {
    fs::remove(failed);
  }
  fs::remove(rendered);
  EXPECT_EQ(different, 0) << "(-1: other size) differs from " << reference << "; see " << failed;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RenderReference,
    testing::Values(
        // Text and password fields, placeholder, checked check box and radio, buttons,
        // a disabled field, Chinese labels, rounded borders.
        ReferenceCase{"render_form", 320, 260, {}},
        // Borders (solid, dashed, four colours, rounded), backgrounds (colour, repeated
        // image from a linked sheet relative to that sheet), <img> through the loader,
        // @import, absolute position, float, overflow clip, table, list markers.
        ReferenceCase{"render_boxes",
                      320,
                      200,
                      {"css/boxes.css", "css/boxes-extra.css", "img/Badge.png", "img/missing.png"}},
        // Chinese text wrapping in a narrow box, weights, decorations, alignment.
        ReferenceCase{"render_text", 320, 180, {}}),
    [](const testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

// The renderer styles each element with only the rules that can match it; the pixels must
// be exactly those of litehtml's own elements, which try every rule.
std::vector<unsigned char> Pixels(int width, int height,
                                  const std::function<void(cairo_t*)>& paint) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<unsigned char> bytes(data, data + cairo_image_surface_get_stride(surface) * height);
  cairo_surface_destroy(surface);
  return bytes;
}

TEST(StyleIndexTest, StylesExactlyAsLitehtmlAlone) {
  const fs::path ui = fs::path(TW_SOURCE_DIR) / "client/ui";
  std::string index = ReadFile(ui / "index.html").value_or("");
  ASSERT_FALSE(index.empty());
  std::string signed_in = index;
  signed_in.replace(signed_in.find("normal-container login"), 22, "normal-container index");
  const struct {
    const char* name;
    std::string html;
    fs::path folder;
    int width, height;
  } cases[] = {
      {"render_form", Fixture("render_form.html"), kFixtures, 320, 260},
      {"render_boxes", Fixture("render_boxes.html"), kFixtures, 320, 200},
      {"render_text", Fixture("render_text.html"), kFixtures, 320, 180},
      {"the client's sign-in view", index, ui, 1024, 700},
      {"the client's signed-in view", signed_in, ui, 1024, 700},
      // A rule's declarations are parsed once and merged into each element it matches: the
      // cascade must come out as parsing them into the element gives.
      {"repeated and !important declarations across rules",
       "<html><head><style>"
       "div { color: #111; background-color: #eee !important; margin: 2px; height: 18px }"
       ".a { color: #c00 !important; color: #0c0; background-color: #00f;"
       "     border: 2px solid #333 }"
       ".a { color: #00c; border-left: 6px dotted #a0a; padding: 3px 1px }"
       ".b { background-position: 4px 4px; background: #fd0 url(img/Badge.png) no-repeat 10px }"
       ".c { font: bold 14px serif; font-size: 10px !important }"
       "#x { margin: 1px 2px 3px 4px !important } div#x.a { margin: 9px; color: #0cc }"
       "</style></head><body><div class='a' id='x'>A</div><div class='b'>B</div>"
       "<div class='c a'>C</div><div class='c'>D</div></body></html>",
       kFixtures, 200, 120},
  };
  for (const auto& c : cases) {
    auto load = [&c](const std::string& url) { return ReadFile(c.folder / url); };
    Renderer renderer(load);
    renderer.SetHtml(c.html);
    renderer.Layout(c.width, c.height);
    const auto indexed = Pixels(c.width, c.height, [&](cairo_t* cr) { renderer.Paint(cr); });

    RenderContainer container(load);
    container.SetViewport(c.width, c.height);
    litehtml::context context;
    context.load_master_stylesheet(kRenderMasterCss);
    auto document = litehtml::document::createFromUTF8(c.html.c_str(), &container, &context);
    ASSERT_TRUE(document) << c.name;
    document->render(c.width);
    container.PlaceTextRuns(document->root());
    const auto own = Pixels(c.width, c.height, [&](cairo_t* cr) {
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      litehtml::position clip(0, 0, c.width, c.height);
      container.BeginPaint();
      document->draw(reinterpret_cast<litehtml::uint_ptr>(cr), 0, 0, &clip);
      container.FinishPaint();
    });
    EXPECT_TRUE(indexed == own) << c.name;
  }
}

class RenderFormTest : public testing::Test {
 protected:
  void SetUp() override {
    renderer_.SetHtml(Fixture("render_form.html"));
    renderer_.Layout(320, 260);
  }
  FixtureLoader loader_;
  Renderer renderer_{loader_.Get()};
};

// Geometry of render_form.html: body padding 12; the form's content starts at 27,27
// (12 + 1 border + 14 padding); fields are 25 high and 10 apart.
TEST_F(RenderFormTest, HitTestFindsDeepestElementWithAnId) {
  struct Case {
    int x, y;
    std::optional<std::uint64_t> id;
  } cases[] = {
      {5, 5, 1},               // body padding
      {20, 40, 2},             // form padding, left of the fields
      {100, 40, 3},            // phone field (its text child has no id of its own)
      {100, 75, 4},            // password field
      {100, 57, 2},            // gap between two fields
      {38, 142, 6},            // checked check box
      {70, 142, 7},            // label text: the text node's element
      {150, 212, 11},          // the login button's text
      {300, 230, 2},           // form padding below the button row
      {310, 100, 1},           // body beside the form
      {-1, 10, std::nullopt},  // outside the viewport
      {10, 260, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(renderer_.HitTest(c.x, c.y), c.id) << "at " << c.x << "," << c.y;
  }
}

TEST_F(RenderFormTest, CentreOfEveryElementBoxHitsThatElement) {
  for (std::uint64_t id : {2, 3, 4, 5, 6, 8, 9, 10, 11}) {
    auto box = renderer_.BoxOf(id);
    ASSERT_TRUE(box.has_value()) << id;
    EXPECT_EQ(renderer_.HitTest(box->x + box->width / 2, box->y + box->height / 2), id) << id;
  }
}

TEST_F(RenderFormTest, BoxesFollowTheStyleSheet) {
  // 230 wide + 2 * 5 padding + 2 * 1 border, at the form's content origin.
  auto phone = renderer_.BoxOf(3);
  ASSERT_TRUE(phone.has_value());
  EXPECT_EQ(phone->x, 27);
  EXPECT_EQ(phone->y, 27);
  EXPECT_EQ(phone->width, 242);
  // Check box: 13 + 2 border, after a 4px margin.
  auto check = renderer_.BoxOf(6);
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->x, 31);
  EXPECT_EQ(check->width, 15);
  EXPECT_EQ(check->height, 15);
  // Form: 260 + 2 * 14 padding + 2 * 1 border.
  EXPECT_EQ(renderer_.BoxOf(2)->width, 290);
  EXPECT_FALSE(renderer_.BoxOf(999).has_value());
}

TEST(RendererTest, BoxOfAnswersNothingForHiddenOrUnknownElements) {
  FixtureLoader loader;
  Renderer renderer(loader.Get());
  renderer.SetHtml(
      "<body style='margin:0'><div data-tw-id='1' style='display:none'>"
      "<span data-tw-id='2'>x</span></div><div data-tw-id='3' "
      "style='width:50px;height:20px;border:2px solid red;padding:3px'></div></body>");
  EXPECT_FALSE(renderer.BoxOf(3).has_value()) << "no box before the first layout";
  renderer.Layout(200, 100);
  EXPECT_FALSE(renderer.BoxOf(1).has_value());
  EXPECT_FALSE(renderer.BoxOf(2).has_value()) << "inside a display:none element";
  EXPECT_EQ(renderer.BoxOf(3), (Box{0, 0, 60, 30}));
  EXPECT_EQ(renderer.HitTest(55, 25), 3u);
  EXPECT_EQ(renderer.HitTest(65, 25), std::nullopt) << "the body carries no id";
}

// New content for one element is built in place of the old (the rest of the document is
// kept), where HTML parses it as it would in the whole document; it must paint and hit-test
// exactly as the whole document loaded anew.
TEST(RendererTest, NewContentOfOneElementIsBuiltInPlaceWhereItParsesAlike) {
  auto page = [](const std::string& list, const std::string& para) {
    return "<html><head><style>body { margin: 0 } .item { height: 10px; margin: 1px;"
           " background-color: #c00 } .item:first-child { background-color: #0c0 }"
           " #list:empty { height: 5px; background-color: #00c }"
           " #list::before { content: '>' } p b { color: #a0a }</style></head><body>"
           "<div id='list' data-tw-id='1'>" +
           list + "</div><p data-tw-id='3'>" + para +
           "</p><table><tr><td data-tw-id='6'>c</td></tr></table></body></html>";
  };
  const std::string list = "<div class='item' data-tw-id='2'>a</div>";
  const std::string para = "t <b data-tw-id='4'>b</b>";
  const std::string items =
      "<div class='item' data-tw-id='7'>x</div>\n <div class='item' data-tw-id='8'>y</div>";
  const struct {
    const char* name;
    std::uint64_t id;
    std::string content;
    std::string whole;  // empty: not in place
  } cases[] = {
      {"a list's items", 1, items, page(items, para)},
      {"no content (:empty)", 1, "", page("", para)},
      {"text in a paragraph", 3, "only &lt;text&gt;", page(list, "only &lt;text&gt;")},
      {"text in an element inside a paragraph", 4, "bold", page(list, "t <b data-tw-id='4'>bold</b>")},
      {"a block in a paragraph (it would close the paragraph)", 3, "<div>x</div>", ""},
      {"an element inside a paragraph", 4, "<i>x</i>", ""},
      {"a table cell", 6, "text", ""},
      {"content bringing a style sheet", 1, "<style>.item { color: red }</style>", ""},
      {"an unknown element", 99, "x", ""},
  };
  for (const auto& c : cases) {
    Renderer stepped(nullptr);
    stepped.SetHtml(page(list, para));
    stepped.Layout(200, 100);
    ASSERT_EQ(stepped.ReplaceContent(c.id, c.content), !c.whole.empty()) << c.name;
    if (c.whole.empty()) continue;
    stepped.Layout(200, 100);
    EXPECT_FALSE(stepped.NeedsHtml()) << c.name;
    Renderer whole(nullptr);
    whole.SetHtml(c.whole);
    whole.Layout(200, 100);
    EXPECT_TRUE(Pixels(200, 100, [&](cairo_t* cr) { stepped.Paint(cr); }) ==
                Pixels(200, 100, [&](cairo_t* cr) { whole.Paint(cr); }))
        << c.name;
    EXPECT_EQ(stepped.ContentHeight(), whole.ContentHeight()) << c.name;
  }
  // The new elements answer at once, the old ones no more.
  Renderer renderer(nullptr);
  renderer.SetHtml(page(list, para));
  renderer.Layout(200, 100);
  ASSERT_TRUE(renderer.ReplaceContent(1, items));
  renderer.Layout(200, 100);
  EXPECT_FALSE(renderer.BoxOf(2).has_value());
  const auto box = renderer.BoxOf(8);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(renderer.HitTest(box->x + 1, box->y + 1), 8u);
  // Table parts made from the new content need the whole document built.
  ASSERT_TRUE(renderer.ReplaceContent(1, "<div style='display: table-row'>r</div>"));
  renderer.Layout(200, 100);
  EXPECT_TRUE(renderer.NeedsHtml());
}

TEST(RendererTest, SetHtmlReplacesTheDocumentAndLayoutFollowsTheViewport) {
  FixtureLoader loader;
  Renderer renderer(loader.Get());
  const std::string text = "<body style='margin:0'><div data-tw-id='1'>" + std::string(40, 'x') +
                           " " + std::string(40, 'y') + "</div></body>";
  renderer.SetHtml(text);
  renderer.Layout(1000, 100);
  const int one_line = renderer.BoxOf(1)->height;
  EXPECT_EQ(renderer.BoxOf(1)->width, 1000);
  renderer.Layout(300, 100);  // too narrow for both words on one line
  EXPECT_EQ(renderer.BoxOf(1)->width, 300);
  EXPECT_EQ(renderer.BoxOf(1)->height, 2 * one_line);
  EXPECT_GE(renderer.ContentHeight(), 2 * one_line);

  renderer.SetHtml("<body><p data-tw-id='7'>new</p></body>");
  EXPECT_TRUE(renderer.BoxOf(1).has_value()) << "the old layout stands until Layout";
  renderer.Layout(300, 100);
  EXPECT_FALSE(renderer.BoxOf(1).has_value());
  EXPECT_TRUE(renderer.BoxOf(7).has_value());
}

// The password field must never show its value: it renders exactly like a text field that
// holds as many bullets as the password has characters.
TEST(RendererTest, PasswordRendersAsBullets) {
  auto render = [](const std::string& input) {
    Renderer renderer(nullptr);
    renderer.SetHtml("<body style='margin:4px'>" + input + "</body>");
    const fs::path path = kFailures / "password-probe.png";
    fs::create_directories(kFailures);
    EXPECT_TRUE(renderer.WritePng(path.string(), 180, 40));
    return ReadFile(path).value_or("");
  };
  const std::string password = render("<input type='password' value='密码ab1'>");
  EXPECT_EQ(password, render("<input type='text' value='\u2022\u2022\u2022\u2022\u2022'>"));
  EXPECT_NE(password, render("<input type='text' value='密码ab1'>"));
  EXPECT_NE(render("<input type='checkbox' checked>"), render("<input type='checkbox'>"));
  fs::remove(kFailures / "password-probe.png");
}

TEST(RendererTest, InputStatesRestyleInPlaceAndItsBuiltAttributesRebuild) {
  Renderer renderer(nullptr);
  renderer.SetHtml(
      "<html><head><style>input { width: 100px } input[focus] { width: 150px }</style></head>"
      "<body><input type='text' placeholder='phone' data-tw-id='3'></body></html>");
  renderer.Layout(400, 100);
  ASSERT_TRUE(renderer.BoxOf(3).has_value());
  const int plain_width = renderer.BoxOf(3)->width;  // 100 and the field's padding
  using Attributes = std::vector<std::pair<std::string, std::string>>;
  const Attributes built = {{"type", "text"}, {"placeholder", "phone"}, {"data-tw-id", "3"}};
  Attributes focused = built;
  focused.emplace_back("focus", "");
  // The focus (a state) restyles the field where it is.
  EXPECT_TRUE(renderer.UpdateAttributes(3, focused));
  renderer.Layout(400, 100);
  EXPECT_FALSE(renderer.NeedsHtml());
  EXPECT_EQ(renderer.BoxOf(3)->width, plain_width + 50);
  // A text field paints its value itself: a new one (typing) restyles it in place too.
  Attributes typed = focused;
  typed.emplace_back("value", "138");
  EXPECT_TRUE(renderer.UpdateAttributes(3, typed));
  renderer.Layout(400, 100);
  EXPECT_FALSE(renderer.NeedsHtml());
  Renderer whole(nullptr);
  whole.SetHtml(
      "<html><head><style>input { width: 100px } input[focus] { width: 150px }</style></head>"
      "<body><input type='text' placeholder='phone' data-tw-id='3' focus value='138'>"
      "</body></html>");
  whole.Layout(400, 100);
  const fs::path shown = kFailures / "typed-in-place.png", loaded = kFailures / "typed-whole.png";
  fs::create_directories(kFailures);
  ASSERT_TRUE(renderer.WritePng(shown.string(), 400, 100));
  ASSERT_TRUE(whole.WritePng(loaded.string(), 400, 100));
  EXPECT_EQ(ReadFile(shown), ReadFile(loaded)) << "the typed value is shown";
  fs::remove(shown);
  fs::remove(loaded);
  // What the control is made from needs it built again.
  for (const auto& [name, value] : Attributes{{"placeholder", "mobile"}, {"type", "password"}}) {
    Attributes changed = focused;
    bool replaced = false;
    for (auto& a : changed) {
      if (a.first == name) a.second = value, replaced = true;
    }
    if (!replaced) changed.emplace_back(name, value);
    EXPECT_FALSE(renderer.UpdateAttributes(3, changed)) << name;
  }
}

TEST(RendererTest, LoaderIsAskedOncePerFileAndMissingFilesAreHarmless) {
  FixtureLoader loader;
  Renderer renderer(loader.Get());
  const std::string html =
      "<body><img src='img/Badge.png' data-tw-id='1'><img src='img/Badge.png'>"
      "<img src='img/none.png' data-tw-id='2'><link rel='stylesheet' href='css/none.css'></body>";
  renderer.SetHtml(html);
  renderer.Layout(200, 100);
  renderer.SetHtml(html + " ");
  renderer.Layout(200, 100);
  EXPECT_EQ(std::count(loader.asked.begin(), loader.asked.end(), "img/Badge.png"), 1);
  EXPECT_EQ(std::count(loader.asked.begin(), loader.asked.end(), "img/none.png"), 1);
  EXPECT_EQ(renderer.BoxOf(1)->width, 24 + 0) << "natural size of the decoded image";
  EXPECT_EQ(renderer.BoxOf(2)->width, 0);
}

TEST(RendererTest, RejectsBadOutput) {
  Renderer renderer(nullptr);
  renderer.SetHtml("<p>x</p>");
  EXPECT_FALSE(renderer.WritePng((kFailures / "zero.png").string(), 0, 10));
  EXPECT_FALSE(renderer.WritePng("/nonexistent-dir/x.png", 10, 10));
  EXPECT_FALSE(renderer.WritePng("", 10, 10));
}

TEST(RendererTest, EmptyDocumentPaintsWhiteAndHitsNothing) {
  Renderer renderer(nullptr);
  renderer.SetHtml("");
  fs::create_directories(kFailures);
  const fs::path path = kFailures / "empty.png";
  ASSERT_TRUE(renderer.WritePng(path.string(), 8, 8));
  Image image(path);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image.At(3, 3), 0xFFFFFFFFu);
  EXPECT_EQ(renderer.HitTest(3, 3), std::nullopt);
  fs::remove(path);
}

// A font's metrics are read from its face; pango's own measure (the metrics of the fonts
// a sample sentence needs, and a laid-out "x") must give the same lines, in the engine's
// fonts at every size and style a page can ask for.
TEST(RenderContainerTest, FontMetricsAreThoseThePangoContextMeasures) {
  RenderContainer container([](const std::string&) { return std::nullopt; });
  PangoFontMap* map = pango_cairo_font_map_new();
  PangoContext* pango = pango_font_map_create_context(map);
  pango_cairo_context_set_resolution(pango, 96.0);
  pango_context_set_language(pango, pango_language_from_string("zh-cn"));
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(pango, options);
  cairo_font_options_destroy(options);
  const auto pixels = [](int units) { return static_cast<int>(std::lround(units / 1024.0)); };
  for (const char* face : {"sans-serif", "monospace"}) {
    for (const int weight : {400, 700}) {
      for (const auto style : {litehtml::fontStyleNormal, litehtml::fontStyleItalic}) {
        for (int size = 6; size <= 60; ++size) {
          SCOPED_TRACE(std::string(face) + " " + std::to_string(weight) +
                       (style == litehtml::fontStyleItalic ? " italic " : " ") +
                       std::to_string(size) + "px");
          litehtml::font_metrics fm;
          const litehtml::uint_ptr font = container.create_font(face, size, weight, style, 0, &fm);

          PangoFontDescription* description = pango_font_description_new();
          pango_font_description_set_family(description, std::string(face) == "monospace"
                                                             ? kRenderMonoFontFamily
                                                             : kRenderFontFamily);
          pango_font_description_set_absolute_size(description, size * double(PANGO_SCALE));
          pango_font_description_set_weight(description, static_cast<PangoWeight>(weight));
          pango_font_description_set_style(description, style == litehtml::fontStyleItalic
                                                            ? PANGO_STYLE_ITALIC
                                                            : PANGO_STYLE_NORMAL);
          PangoFontMetrics* metrics = pango_context_get_metrics(pango, description, nullptr);
          const int ascent = pango_font_metrics_get_ascent(metrics);
          const int descent = pango_font_metrics_get_descent(metrics);
          const int gap =
              pixels(std::max(0, pango_font_metrics_get_height(metrics) - ascent - descent));
          pango_font_metrics_unref(metrics);
          PangoLayout* x = pango_layout_new(pango);
          pango_layout_set_font_description(x, description);
          pango_layout_set_text(x, "x", -1);
          PangoRectangle ink;
          pango_layout_get_extents(x, &ink, nullptr);
          g_object_unref(x);
          pango_font_description_free(description);

          EXPECT_EQ(fm.ascent, pixels(ascent) + gap / 2);
          EXPECT_EQ(fm.descent, pixels(descent) + gap - gap / 2);
          EXPECT_EQ(fm.x_height, pixels(ink.height));
          container.delete_font(font);
        }
      }
    }
  }
  g_object_unref(pango);
  g_object_unref(map);
}

TEST(ResolveRenderUrlTest, JoinsRelativeToTheReferringFile) {
  struct Case {
    const char* base;
    const char* url;
    const char* want;
  } cases[] = {
      {"", "img/a.png", "img/a.png"},  // documents have no base: as written
      {"", "Img/A.PNG", "Img/A.PNG"},  // case is the loader's business
      {"css/main.css", "../img/a.png", "img/a.png"},
      {"css/main.css", "more.css", "css/more.css"},
      {"css/main.css", "./x/../y.png", "css/y.png"},
      {"css/main.css", "/img/a.png", "img/a.png"},
      {"", "../../a.png", "a.png"},  // never above the pack's root
      {"css/main.css", "http://host/a.png", "http://host/a.png"},
      {"a/b/c.css", "d//e.png", "a/b/d/e.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveRenderUrl(c.base, c.url), c.want) << c.base << " + " << c.url;
  }
}

TEST(SplitRenderTextTest, BreaksBetweenIdeographsButKeepsPunctuationAttached) {
  struct Case {
    std::string text;
    std::vector<std::string> want;  // words, spaces as " "
  } cases[] = {
      {"hello world", {"hello", " ", "world"}},
      {"欢迎体验", {"欢", "迎", "体", "验"}},
      {"网络，请", {"网", "络，", "请"}},
      {"上网成功!塔沃", {"上", "网", "成", "功!", "塔", "沃"}},
      {"塔沃WiFi会员", {"塔", "沃", "WiFi", "会", "员"}},
      {"（免费）上网", {"（免", "费）", "上", "网"}},
      {"余额：¥12.50", {"余", "额：", "¥12.50"}},
      {"a  b", {"a", " ", " ", "b"}},
      {"\xff\xfe", {"\xff\xfe"}},  // bytes that are not UTF-8 are kept, not dropped
      {"\xe4\xb8", {"\xe4\xb8"}},  // truncated sequence
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    SplitRenderText(
        c.text, [&got](const std::string& w) { got.push_back(w); },
        [&got](const std::string& s) { got.push_back(s); });
    EXPECT_EQ(got, c.want) << c.text;
  }
}

}  // namespace
}  // namespace tw::ui

namespace tw::ui {
namespace {

TEST(GradientFallbackColorTest, TakesTheFirstColourStop) {
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"linear-gradient(#f00,#00f)", "#f00"},
      {"linear-gradient(to right, rgb(255, 128, 0) 0%, #00f)", "rgb(255, 128, 0)"},
      {"Linear-Gradient(90deg, Red 10%, blue)", "red"},
      {"radial-gradient(circle at center, #123456, #fff)", "#123456"},
      {"-webkit-linear-gradient(top, #ffffff, #000)", "#ffffff"},  // legacy direction words
      {"notacolour", ""},
      {"url(a.png)", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GradientFallbackColor(c.value), c.want) << c.value;
}

}  // namespace
}  // namespace tw::ui
