// The document engine on the main document: selector look-ups as the program does them,
// and the cost of showing one change (relayout + repaint) beside litehtml's bare
// parse + render + paint of the same HTML.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <string>
#include <vector>

#include <litehtml/litehtml.h>

#include "bench/large_document.h"
#include "bench/ui_files.h"
#include "platform/uiengine/document.h"
#include "platform/uiengine/render_container.h"
#include "platform/uiengine/selector.h"

namespace {

using tw::bench::ReadUiFile;

// The main document's text, or an empty string when client/ui has no index.html, in which case the
// benchmarks below run on an empty document instead of stopping.
std::string IndexHtml() { return ReadUiFile("index.html").value_or(""); }

// Answers the document's requests for linked files by reading them from client/ui; the benchmarks
// that pass nullptr to LoadHtml give the document no such handler.
struct PackFiles : tw::ui::NotificationHandler {
  std::optional<std::string> OnLoadData(const std::string& url) override { return ReadUiFile(url); }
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

// One pass looks up every selector in kSelectors once from the root, in list order.
void BM_SelectContract(benchmark::State& state) {
  tw::ui::Document doc;
  doc.LoadHtml(IndexHtml(), nullptr);
  const tw::ui::Element root = doc.Root();
  std::size_t found = 0;
  for (auto _ : state) {
    // Select's result counts as one only when it matched an element, so `found` totals the matches
    // over all passes.
    for (const auto& selector : kSelectors) found += static_cast<bool>(root.Select(selector));
  }
  benchmark::DoNotOptimize(found);
  state.counters["selectors"] = static_cast<double>(kSelectors.size());
  // The total divided by the passes gives the matches in one pass: if 3 selectors match in each of
  // 1000 iterations, `found` ends at 3000 and the counter shows 3.
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SelectContract)->Unit(benchmark::kMicrosecond);

// Each string goes through ParseSelector on every pass, so the cost of parsing alone stands beside
// BM_SelectContract's look-ups of the same list.
void BM_ParseSelectorsUncached(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& selector : kSelectors) {
      benchmark::DoNotOptimize(tw::ui::ParseSelector(selector));
    }
  }
}
BENCHMARK(BM_ParseSelectorsUncached)->Unit(benchmark::kMicrosecond);

// The HTML is read once, before timing starts; each iteration loads it into a new Document, so no
// pass reuses an earlier one's tree.
void BM_LoadIndex(benchmark::State& state) {
  const std::string html = IndexHtml();
  for (auto _ : state) {
    tw::ui::Document doc;
    benchmark::DoNotOptimize(doc.LoadHtml(html, nullptr));
  }
  // Bytes per iteration are the document's size: 100 iterations of a 40000-byte document report
  // 4000000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_LoadIndex)->Unit(benchmark::kMicrosecond);

// An off-screen 1024 x 700 ARGB32 target, the same size as the viewports below; it owns both
// handles and destroys the context before the surface it draws on.
struct Canvas {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 700);
  cairo_t* cr = cairo_create(surface);
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

// What the loop does after the program changed one class: lay out again and repaint what
// looks different, as the window does (the damaged area, clipped). Arg 0: the go-online
// button turns "loading" and back (a change of one element, as a press makes); arg 1: the
// root element switches between the signed-in and the sign-in view (everything restyles).
//
//   goal: BM_ClassChangeRelayoutRepaint/0 <= 0.3 x BM_LitehtmlParseRenderPaint
void BM_ClassChangeRelayoutRepaint(benchmark::State& state) {
  PackFiles files;
  tw::ui::Document doc;
  doc.LoadHtml(IndexHtml(), &files);
  doc.SetViewport(1024, 700);
  // Fixes the starting view, so that the first flip of row 1 below is a real switch to the sign-in
  // view.
  doc.Root().SetAttribute("class", "normal-container index");
  Canvas canvas;
  doc.Paint(canvas.cr);
  // Drops the damage left by loading and the first paint, so the first timed iteration repaints
  // only what its own change damaged.
  doc.TakeDamage();
  const bool whole_view = state.range(0) == 1;
  // Arg 1 changes the root's class and arg 0 the go-online button's, the element the table's first
  // row names.
  tw::ui::Element target = whole_view ? doc.Root() : doc.Root().Select(".btn-shangwang");
  // Indexed [whole_view][flip]: the row picks the element, and `flip` alternates the class so
  // every iteration is a change; the first iteration sets "btn-shangwang loading" or
  // "normal-container login".
  const char* classes[2][2] = {{"btn-shangwang", "btn-shangwang loading"},
                               {"normal-container index", "normal-container login"}};
  bool flip = false;
  double damaged_pixels = 0;
  for (auto _ : state) {
    flip = !flip;
    target.SetAttribute("class", classes[whole_view][flip]);
    doc.Layout();
    // Only a layout that left damage is painted; an iteration whose change shows nothing costs the
    // layout alone.
    if (auto damage = doc.TakeDamage()) {
      damaged_pixels += static_cast<double>(damage->width) * damage->height;
      // Save and restore keep each clip to its own iteration; without them the clips would
      // intersect and later paints would reach ever less of the view.
      cairo_save(canvas.cr);
      cairo_rectangle(canvas.cr, damage->x, damage->y, damage->width, damage->height);
      cairo_clip(canvas.cr);
      doc.Paint(canvas.cr);
      cairo_restore(canvas.cr);
    }
    cairo_surface_flush(canvas.surface);
  }
  // The average share of the 1024 x 700 view repainted per iteration: a 100 x 40 damage every time
  // gives 4000 / 716800, about 0.56 %.
  state.counters["damaged_pct"] =
      100.0 * damaged_pixels / (1024.0 * 700.0) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ClassChangeRelayoutRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same change laid out the old way: the tree serialised and litehtml's document built
// again from it (an unrelated text change forces that), then the whole view painted.
void BM_ClassChangeRebuildRepaint(benchmark::State& state) {
  PackFiles files;
  tw::ui::Document doc;
  doc.LoadHtml(IndexHtml(), &files);
  doc.SetViewport(1024, 700);
  doc.Root().SetAttribute("class", "normal-container index");
  Canvas canvas;
  doc.Paint(canvas.cr);
  tw::ui::Element target = doc.Root().Select(".btn-shangwang");
  tw::ui::Element title = doc.Root().Select("title");
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    target.SetAttribute("class", flip ? "btn-shangwang loading" : "btn-shangwang");
    // The title alternates between two texts, so every iteration carries the text change that
    // forces the rebuild.
    title.SetText(flip ? "a" : "b");
    doc.Layout();
    // No damage is taken or clipped here: the whole view is painted each time.
    doc.Paint(canvas.cr);
    cairo_surface_flush(canvas.surface);
  }
}
BENCHMARK(BM_ClassChangeRebuildRepaint)->Unit(benchmark::kMillisecond);

// A turn of the loop with nothing changed: Layout() must cost nothing.
void BM_CleanLayout(benchmark::State& state) {
  tw::ui::Document doc;
  doc.LoadHtml(IndexHtml(), nullptr);
  doc.SetViewport(1024, 700);
  // The one layout before the loop leaves nothing to do, so each timed call measures only the
  // check that finds the document unchanged.
  doc.Layout();
  for (auto _ : state) doc.Layout();
}
BENCHMARK(BM_CleanLayout);

// litehtml alone on the same HTML and style sheets: parse, render, paint.
void BM_LitehtmlParseRenderPaint(benchmark::State& state) {
  // The container reads the style sheets and images from client/ui and is shared by every
  // iteration's document.
  tw::ui::RenderContainer container([](const std::string& url) { return ReadUiFile(url); });
  container.SetViewport(1024, 700);
  litehtml::context context;
  // The master style sheet is parsed once, outside the timed loop, so each iteration pays only for
  // the document's own parse.
  context.load_master_stylesheet(tw::ui::kRenderMasterCss);
  const std::string html = IndexHtml();
  Canvas canvas;
  for (auto _ : state) {
    // A new litehtml document is built from the HTML each iteration, then rendered at 1024 px wide
    // and drawn into the canvas.
    auto document = litehtml::document::createFromUTF8(html.c_str(), &container, &context);
    document->render(1024);
    // The clip covers the whole view, so every iteration paints the full 1024 x 700.
    litehtml::position clip(0, 0, 1024, 700);
    document->draw(reinterpret_cast<litehtml::uint_ptr>(canvas.cr), 0, 0, &clip);
    cairo_surface_flush(canvas.surface);
  }
}
BENCHMARK(BM_LitehtmlParseRenderPaint)->Unit(benchmark::kMillisecond);

// The HTML parser, the serialiser and the selector engine must stay linear in the
// document's size (Google Benchmark fits the complexity; bench/linearity.sh counts the
// instructions per element, which the memory hierarchy does not blur).
using tw::bench::LargeDocument;

void BM_LargeDocumentParse(benchmark::State& state) {
  // The generated document is built before timing; SetComplexityN hands the size argument to the
  // complexity fit.
  const std::string html = LargeDocument(state.range(0));
  for (auto _ : state) {
    tw::ui::Document doc;
    benchmark::DoNotOptimize(doc.LoadHtml(html, nullptr));
  }
  state.SetComplexityN(state.range(0));
}
// Multiplier 2 from 12500 to 100000 gives the sizes 12500, 25000, 50000 and 100000, four points
// for the fit.
BENCHMARK(BM_LargeDocumentParse)
    ->RangeMultiplier(2)
    ->Range(12500, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_LargeDocumentSerialise(benchmark::State& state) {
  tw::ui::Document doc;
  // Loaded once; each iteration serialises the whole tree from the root, so only the serialiser is
  // timed.
  doc.LoadHtml(LargeDocument(state.range(0)), nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(doc.Root().OuterHtml());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LargeDocumentSerialise)
    ->RangeMultiplier(2)
    ->Range(12500, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Selectors of every kind the engine answers, sibling combinators and structural
// pseudo-classes included, each run over the whole document.
void BM_LargeDocumentSelectAll(benchmark::State& state) {
  tw::ui::Document doc;
  doc.LoadHtml(LargeDocument(state.range(0)), nullptr);
  const tw::ui::Element root = doc.Root();
  for (auto _ : state) {
    // Reset each iteration and summed over every selector's matches, so the result of each
    // SelectAll is used and cannot be dropped.
    std::size_t found = 0;
    for (const char* selector : tw::bench::kLargeDocumentSelectors) {
      found += root.SelectAll(selector).size();
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LargeDocumentSelectAll)
    ->RangeMultiplier(2)
    ->Range(12500, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
