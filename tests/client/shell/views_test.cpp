// Every view of the client as a person sees it: each is rendered into a PNG in one folder
// (named in the output) so that a person can look at them, checked for its size and for
// not being blank, and checked for the faults a person would see at once: a dialog's
// cover that does not dim the whole window, packages that run out of their panel.
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <tuple>

#include "client/billing/billing_text.h"
#include "platform/uiengine/document.h"

namespace {

namespace fs = std::filesystem;
using tw::ui::Document;
using tw::ui::Element;

// Documents and everything they load are read straight from the source tree's client/ui folder.
const fs::path kUiDir = fs::path(TW_SOURCE_DIR) / "client" / "ui";

// Serves each URL the document asks for as a path relative to kUiDir and answers std::nullopt when
// that file cannot be opened.
class UiFolder : public tw::ui::NotificationHandler {
 public:
  std::optional<std::string> OnLoadData(const std::string& url) override {
    std::ifstream in(kUiDir / url, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
};

fs::path ViewsDir() {
  // The static lambda runs once per process, so the folder is created and announced only on first
  // use and every view of the run is written into it.
  static const fs::path dir = [] {
    fs::path d = fs::path(TW_BINARY_DIR) / "views";
    fs::create_directories(d);
    std::cout << "views are written to " << d.string() << "\n";
    return d;
  }();
  return dir;
}

// One rendering: name gives the PNG file and the test's name, document the HTML file under kUiDir,
// width and height the viewport, and set_up turns the freshly loaded tree into the state to be
// shown.
struct View {
  const char* name;
  const char* document;
  int width, height;
  std::function<void(Element root)> set_up;
};

// Parts are shown and hidden through the inline display style; Show always sets block, whatever
// display the element has by default.
void Show(Element root, const char* selector) {
  root.Select(selector).SetStyle("display", "block");
}
void Hide(Element root, const char* selector) { root.Select(selector).SetStyle("display", "none"); }

// Puts the main page into its signed-in look: the container class, the body, menu, logo and cover
// parts shown, a fixed background colour and a masked phone number.
void SignedIn(Element root) {
  root.SetAttribute("class", "normal-container index");
  for (const char* part : {"#bodyBox", "#navMenu", ".logo-box", ".ngv-cover"}) Show(root, part);
  root.Select(".ngv-container").SetStyle("background-color", "#0ca4f3");
  root.Select(".nav-user-info-container .user-phone").SetText("138****8123");
}

// Builds on SignedIn, trades the body box for the account centre and fills the package list with
// four offers turned into markup by PackageItemHtml; the third promo holds angle brackets, so the
// picture shows how such characters in an offer come out.
void AccountCentre(Element root) {
  SignedIn(root);
  Hide(root, "#bodyBox");
  Show(root, ".user-center-container");
  Show(root, ".go-back-box");
  std::string html;
  const char* names[] = {"月卡", "季卡", "年卡", "钻石会员"};
  const char* promos[] = {"30天不限时长", "90天畅享高速通道", "365天 <尊享> 特权",
                          "升级钻石，多设备同时在线"};
  for (int i = 0; i < 4; ++i) {
    tw::client::PackageOffer offer;
    offer.product_id = i + 1;
    offer.name = names[i];
    offer.promo = promos[i];
    offer.currency = "元";
    // Prices grow by 15 per package: 15.0 for i = 0 up to 60.0 for i = 3, and only the last one is
    // an upgrade.
    offer.need_pay = 15.0 * (i + 1);
    offer.upgrade = i == 3;
    html += tw::client::PackageItemHtml(offer);
  }
  root.Select(".buy-member-body").SetHtml(html);
}

// The dimming cover is shown along with the box; the cover test later hides the cover alone to
// compare.
void Dialog(Element root, const char* box) {
  Show(root, ".body-cover");
  Show(root, box);
}

// Each entry becomes one parameterised test and one PNG, so names must be unique; only '-' is
// changed when the test names are made.
const View kViews[] = {
    {"signed-out", "index.html", 1024, 700, [](Element) {}},
    {"registration", "index.html", 1024, 700,
     [](Element root) {
       Hide(root, ".login-form");
       Show(root, ".reg-form");
     }},
    {"registration-code-sent", "index.html", 1024, 700,
     [](Element root) {
       Hide(root, ".login-form");
       Show(root, ".reg-form");
       root.Select(".reg-form .phone-number").SetValue(tw::ui::Value::FromText("13800138000"));
       Element button = root.Select(".reg-form .verify-btn");
       button.SetText("58秒后重发");
       // Disabled as well as relabelled, so the picture shows the button in its countdown state.
       button.SetState(tw::ui::STATE_DISABLED, 0, true);
       root.Select(".reg-form .verify-tips").SetText("验证码已发送");
       Show(root, ".reg-form .verify-tips");
     }},
    {"signed-in", "index.html", 1024, 700, SignedIn},
    {"failure-dialog", "index.html", 1024, 700,
     [](Element root) {
       SignedIn(root);
       root.Select(".cancel-auto-modal span").SetText("登录信息已过期，请重新登录");
       Dialog(root, ".cancel-auto-modal");
     }},
    {"account-centre", "index.html", 1024, 700, AccountCentre},
    {"order-dialog", "index.html", 1024, 700,
     [](Element root) {
       AccountCentre(root);
       Dialog(root, ".message-alert-modal");
       Show(root, ".enter-order-box");
     }},
    {"top-up", "index.html", 1024, 700,
     [](Element root) {
       AccountCentre(root);
       Dialog(root, ".message-alert-modal");
       Hide(root, ".enter-order-box");
       Show(root, ".user-recharge-box");
     }},
    {"device-dialog", "index.html", 1024, 700,
     [](Element root) {
       SignedIn(root);
       Dialog(root, ".message-alert-modal");
       Hide(root, ".enter-order-box");
       Show(root, ".device-modal-box");
     }},
    {"tray-menu", "trayMenu.html", 131, 70, [](Element) {}},
    {"title-menu", "titleMenu.html", 133, 150,
     [](Element root) { Show(root, ".auto-start-hook"); }},
    {"about", "aboutUs.html", 476, 332,
     [](Element root) { root.FindById("version").SetText("2.3"); }},
    {"contact", "contactUs.html", 476, 332,
     [](Element root) {
       root.FindById("proxynode").SetText("node-7");
       root.FindById("qq").SetText("800800");
       root.FindById("saleaddr").SetText("深圳市南山区科技园");
     }},
};

class Views : public ::testing::TestWithParam<View> {};

TEST_P(Views, RenderAsAPersonSeesThem) {
  const View& view = GetParam();
  UiFolder folder;
  Document document;
  // The document file must exist, because the loaded text is dereferenced without a check.
  ASSERT_TRUE(document.LoadHtml(*folder.OnLoadData(view.document), &folder));
  document.SetViewport(view.width, view.height);
  // set_up runs after the viewport is set and before rendering, so its changes are in the picture.
  view.set_up(document.Root());
  const fs::path png = ViewsDir() / (std::string(view.name) + ".png");
  ASSERT_TRUE(document.RenderPng(png.string()));

  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(image), view.width);
  EXPECT_EQ(cairo_image_surface_get_height(image), view.height);
  // Flushing before reading the pixel buffer directly makes sure it holds the decoded image.
  cairo_surface_flush(image);
  const auto* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  std::set<std::uint32_t> colours;
  // Samples every third pixel each way: 1024 by 700 gives 342 times 234, or 80028 samples.
  for (int y = 0; y < view.height; y += 3) {
    for (int x = 0; x < view.width; x += 3) {
      // Each pixel is 4 bytes, and rows are addressed through the stride, which can exceed width
      // times 4.
      colours.insert(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4));
    }
  }
  cairo_surface_destroy(image);
  // More than 20 distinct pixel values among the samples counts as real content; a blank or
  // single-colour render gives only a few.
  EXPECT_GT(colours.size(), 20u) << view.name << " looks blank";
}

// Test names take the view's name with '-' turned to '_', e.g. "account-centre" becomes
// "account_centre".
INSTANTIATE_TEST_SUITE_P(Client, Views, ::testing::ValuesIn(kViews), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
});

// What is hit at a grid of points of the window (every 8 pixels).
struct HitGrid {
  static constexpr int kStep = 8;
  std::vector<std::tuple<int, int, Element>> hits;

  // Lays the document out first so that HitTest sees the current styles; with kStep 8 a 1024 by
  // 700 window gives 128 times 88, or 11264 points.
  HitGrid(Document& document, int width, int height) {
    document.Layout();
    for (int y = 0; y < height; y += kStep) {
      for (int x = 0; x < width; x += kStep) hits.emplace_back(x, y, document.HitTest(x, y));
    }
  }
  // Points where `element` or one of its descendants is hit.
  std::vector<std::pair<int, int>> PointsOf(const Element& element) const {
    std::vector<std::pair<int, int>> points;
    for (const auto& [x, y, hit] : hits) {
      // Climbs from the hit element through its parents; the break counts each point at most once
      // per element.
      for (Element e = hit; e; e = e.Parent()) {
        if (e == element) {
          points.emplace_back(x, y);
          break;
        }
      }
    }
    return points;
  }
  // Points where exactly `element` (its own background) is hit.
  std::vector<std::pair<int, int>> OwnPointsOf(const Element& element) const {
    std::vector<std::pair<int, int>> points;
    for (const auto& [x, y, hit] : hits) {
      // Only an exact match counts, so points where a child lies over the element are left out.
      if (hit == element) points.emplace_back(x, y);
    }
    return points;
  }
};

// Takes the largest x and the largest y separately, so the pair need not be one sampled point; an
// empty list gives (0, 0).
std::pair<int, int> BottomRight(const std::vector<std::pair<int, int>>& points) {
  int right = 0, bottom = 0;
  for (auto [x, y] : points) {
    right = std::max(right, x);
    bottom = std::max(bottom, y);
  }
  return {right, bottom};
}

TEST(ViewFaults, TheCoverDimsTheWholeWindowUnderADialog) {
  UiFolder folder;
  Document document;
  ASSERT_TRUE(document.LoadHtml(*folder.OnLoadData("index.html"), &folder));
  document.SetViewport(1024, 700);
  // The account centre under the failure dialog; the point (900, 600) is taken to lie on its
  // package panel.
  AccountCentre(document.Root());
  Dialog(document.Root(), ".cancel-auto-modal");
  const fs::path png = ViewsDir() / "cover-check.png";
  ASSERT_TRUE(document.RenderPng(png.string()));
  // Painted: a point low in the window, away from the dialog, is darker with the cover
  // than without it.
  auto pixel = [&](int x, int y) {
    // Reads the PNG afresh on each call, so it sees whichever render was written last.
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    cairo_surface_flush(image);
    const auto* data = cairo_image_surface_get_data(image);
    const std::uint32_t value = *reinterpret_cast<const std::uint32_t*>(
        data + y * cairo_image_surface_get_stride(image) + x * 4);
    cairo_surface_destroy(image);
    // Sums red, green and blue from bits 16, 8 and 0 of the pixel value, a brightness from 0 to
    // 765.
    return static_cast<int>((value >> 16 & 0xFF) + (value >> 8 & 0xFF) + (value & 0xFF));
  };
  // Both values come from the render with the cover, before it is hidden.
  const int dimmed_low = pixel(100, 690), dimmed_panel = pixel(900, 600);
  Hide(document.Root(), ".body-cover");
  ASSERT_TRUE(document.RenderPng(png.string()));
  // The cover has to lower the summed brightness by more than 30 at each point.
  EXPECT_LT(dimmed_low, pixel(100, 690) - 30) << "the window's bottom is not dimmed";
  EXPECT_LT(dimmed_panel, pixel(900, 600) - 30) << "the package panel is not dimmed";
  fs::remove(png);

  // And it takes the pointer everywhere but the dialog and the title-bar buttons.
  Show(document.Root(), ".body-cover");
  // The grid is taken with the cover shown again and laid out anew.
  const HitGrid grid(document, 1024, 700);
  const std::size_t covered = grid.PointsOf(document.Root().Select(".body-cover")).size() +
                              grid.PointsOf(document.Root().Select(".cancel-auto-modal")).size() +
                              grid.PointsOf(document.Root().Select(".system-btn-box")).size();
  // Every grid point must fall in the cover, the dialog or the title-bar buttons; PointsOf counts
  // a point once for each of the three, so a point inside two of them nested would also break the
  // equality.
  EXPECT_EQ(covered, grid.hits.size());
}

TEST(ViewFaults, EveryPackageLiesInsideItsPanel) {
  UiFolder folder;
  Document document;
  ASSERT_TRUE(document.LoadHtml(*folder.OnLoadData("index.html"), &folder));
  document.SetViewport(1024, 700);
  AccountCentre(document.Root());
  const HitGrid grid(document, 1024, 700);
  // The panel's own extent: where the panel itself (its background) is hit.
  auto panel = grid.OwnPointsOf(document.Root().Select(".buy-member-box"));
  const auto body = grid.OwnPointsOf(document.Root().Select(".buy-member-body"));
  panel.insert(panel.end(), body.begin(), body.end());
  ASSERT_FALSE(panel.empty());
  const auto [panel_right, panel_bottom] = BottomRight(panel);
  const auto items = document.Root().SelectAll(".package-item");
  ASSERT_EQ(items.size(), 4u);
  for (const Element& item : items) {
    const auto points = grid.PointsOf(item);
    ASSERT_FALSE(points.empty()) << "a package is not on the screen";
    // The whole item, its button too, with the panel's background below and right of it.
    const auto [right, bottom] = BottomRight(points);
    // Strictly less: some of the panel's background must show below and to the right of each
    // item's furthest point.
    EXPECT_LT(bottom, panel_bottom);
    EXPECT_LT(right, panel_right);
  }
}

}  // namespace
