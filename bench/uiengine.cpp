// The document engine on the main document: selector look-ups as the program does them,
// and the cost of showing one change (relayout + repaint) beside litehtml's bare
// parse + render + paint of the same HTML.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <litehtml/litehtml.h>

#include "platform/uiengine/document.h"
#include "platform/uiengine/render_container.h"
#include "platform/uiengine/selector.h"

namespace {

namespace fs = std::filesystem;

const fs::path kUi = fs::path(__FILE__).parent_path().parent_path() / "client/ui";

std::optional<std::string> Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string IndexHtml() { return Read(kUi / "index.html").value_or(""); }

struct PackFiles : tw::ui::NotificationHandler {
  std::optional<std::string> OnLoadData(const std::string& url) override { return Read(kUi / url); }
};

// The selectors the client looks up on the main document (routing table, frame, features).
const std::vector<std::string> kSelectors = {"div.system-btn-minimize",
                                             "div.system-btn-maximize",
                                             "div.system-btn-reduction",
                                             "div.system-btn-close",
                                             ".system-btn-menu",
                                             ".body-container .tool-item",
                                             ".login-form .long-button",
                                             ".login-form .phone-number",
                                             ".login-form .user-password",
                                             ".remember-pwd-box",
                                             ".try-again",
                                             ".reg-form .verify-btn",
                                             ".find-form .verify-btn",
                                             ".reg-form .long-button",
                                             ".find-form .long-button",
                                             ".reg-form .phone-number",
                                             ".reg-form .user-password",
                                             ".reg-form .verify-number",
                                             ".reg-form .valid-param",
                                             ".find-form .phone-number",
                                             ".find-form .user-password",
                                             ".find-form .verify-number",
                                             ".find-form .valid-param",
                                             ".btn-shangwang",
                                             ".shangwang-text",
                                             ".member-center",
                                             ".user-center",
                                             ".nav-user-btn",
                                             ".recharge-btn",
                                             ".logout",
                                             ".change-pwd-button",
                                             ".change-pwd-box .old-pwd",
                                             ".change-pwd-box .new-pwd",
                                             ".change-pwd-box .enter-pwd",
                                             ".pwd-error-tips",
                                             ".cancel-auto-buy",
                                             ".user-info-box .auto-buy",
                                             ".auto-start-box",
                                             ".internet-box",
                                             ".internet-list",
                                             ".internet-item.connecting",
                                             ".wifi-name",
                                             ".body-cover",
                                             ".cancel-auto-modal",
                                             ".cancel-auto-modal span",
                                             ".message-alert-modal",
                                             ".message-alert-modal h2",
                                             ".message-alert-modal h4",
                                             ".device-modal-box",
                                             ".go-back-box",
                                             ".go-back-box .current-title",
                                             "#navMenu",
                                             "#bodyBox",
                                             ".logo-box",
                                             ".buy-member-guide",
                                             ".user-center-container",
                                             ".user-center-loading",
                                             ".ngv-cover",
                                             ".ngv-border",
                                             ".ngv-container",
                                             ".error-alert-modal",
                                             ".error-alert-container",
                                             ".nav-user-info-container .user-money span",
                                             ".vip-level",
                                             ".buy-member-body",
                                             ".hook",
                                             ".user-recharge-box input",
                                             ".open-success .due-time",
                                             "input[type='hidden']"};

void BM_SelectContract(benchmark::State& state) {
  tw::ui::Document doc;
  doc.LoadHtml(IndexHtml(), nullptr);
  const tw::ui::Element root = doc.Root();
  std::size_t found = 0;
  for (auto _ : state) {
    for (const auto& selector : kSelectors) found += static_cast<bool>(root.Select(selector));
  }
  benchmark::DoNotOptimize(found);
  state.counters["selectors"] = static_cast<double>(kSelectors.size());
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SelectContract)->Unit(benchmark::kMicrosecond);

void BM_ParseSelectorsUncached(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& selector : kSelectors) {
      benchmark::DoNotOptimize(tw::ui::ParseSelector(selector));
    }
  }
}
BENCHMARK(BM_ParseSelectorsUncached)->Unit(benchmark::kMicrosecond);

void BM_LoadIndex(benchmark::State& state) {
  const std::string html = IndexHtml();
  for (auto _ : state) {
    tw::ui::Document doc;
    benchmark::DoNotOptimize(doc.LoadHtml(html, nullptr));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_LoadIndex)->Unit(benchmark::kMicrosecond);

struct Canvas {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 700);
  cairo_t* cr = cairo_create(surface);
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

// What the loop does after the program changed one class: serialise, rebuild, lay out, paint.
void BM_ClassChangeRelayoutRepaint(benchmark::State& state) {
  PackFiles files;
  tw::ui::Document doc;
  doc.LoadHtml(IndexHtml(), &files);
  doc.SetViewport(1024, 700);
  Canvas canvas;
  doc.Paint(canvas.cr);
  tw::ui::Element root = doc.Root();
  bool signed_in = false;
  for (auto _ : state) {
    signed_in = !signed_in;
    root.SetAttribute("class", signed_in ? "normal-container index" : "normal-container login");
    doc.Layout();
    doc.Paint(canvas.cr);
    cairo_surface_flush(canvas.surface);
  }
}
BENCHMARK(BM_ClassChangeRelayoutRepaint)->Unit(benchmark::kMillisecond);

// A turn of the loop with nothing changed: Layout() must cost nothing.
void BM_CleanLayout(benchmark::State& state) {
  tw::ui::Document doc;
  doc.LoadHtml(IndexHtml(), nullptr);
  doc.SetViewport(1024, 700);
  doc.Layout();
  for (auto _ : state) doc.Layout();
}
BENCHMARK(BM_CleanLayout);

// litehtml alone on the same HTML and style sheets: parse, render, paint.
void BM_LitehtmlParseRenderPaint(benchmark::State& state) {
  tw::ui::RenderContainer container([](const std::string& url) { return Read(kUi / url); });
  container.SetViewport(1024, 700);
  litehtml::context context;
  context.load_master_stylesheet(tw::ui::kRenderMasterCss);
  const std::string html = IndexHtml();
  Canvas canvas;
  for (auto _ : state) {
    auto document = litehtml::document::createFromUTF8(html.c_str(), &container, &context);
    document->render(1024);
    litehtml::position clip(0, 0, 1024, 700);
    document->draw(reinterpret_cast<litehtml::uint_ptr>(canvas.cr), 0, 0, &clip);
    cairo_surface_flush(canvas.surface);
  }
}
BENCHMARK(BM_LitehtmlParseRenderPaint)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
