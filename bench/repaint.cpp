// What the window pays to show a small change of the main document: the caret blinking in
// the phone field, a digit typed into it and taken back, and the pointer moving onto and
// off the sign-in button. Arg 0 paints
// the damaged area the document reports (the window queues only that rectangle, so GTK's
// draw gets it as the clip); arg 1 paints the whole window, as every change did before.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <optional>
#include <string>

#include "bench/ui_files.h"
#include "platform/uiengine/document.h"

namespace {

constexpr int kWidth = 1024, kHeight = 700;

struct UiFiles : tw::ui::NotificationHandler {
  std::optional<std::string> OnLoadData(const std::string& url) override {
    return tw::bench::ReadUiFile(url);
  }
};

struct Window {
  UiFiles files;
  tw::ui::Document doc;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  double damaged_pixels = 0;

  Window() {
    doc.LoadHtml(tw::bench::ReadUiFile("index.html").value_or(""), &files);
    doc.SetViewport(kWidth, kHeight);
    doc.Paint(cr);
    doc.TakeDamage();
  }
  ~Window() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }

  // One change shown: the damaged area only, or everything.
  void Show(bool whole) {
    std::optional<tw::ui::Box> damage = doc.TakeDamage();
    if (whole) damage = tw::ui::Box{0, 0, kWidth, kHeight};
    if (!damage) return;
    damaged_pixels += static_cast<double>(damage->width) * damage->height;
    cairo_save(cr);
    cairo_rectangle(cr, damage->x, damage->y, damage->width, damage->height);
    cairo_clip(cr);
    doc.Paint(cr);
    cairo_restore(cr);
    cairo_surface_flush(surface);
  }

  void Report(benchmark::State& state, int changes_per_iteration) const {
    state.counters["painted_pct"] = 100.0 * damaged_pixels / (double(kWidth) * kHeight) /
                                    double(state.iterations() * changes_per_iteration);
  }
};

// The phone field with the keyboard focus, painted; null (the benchmark skipped) when the
// document does not show it.
tw::ui::Element FocusPhoneField(Window& w, benchmark::State& state) {
  const tw::ui::Element field = w.doc.Root().Select(".login-form .phone-number");
  w.doc.SetFocus(field);
  w.doc.Paint(w.cr);
  w.doc.TakeDamage();
  if (w.doc.BoxOf(field)) return field;
  state.SkipWithError("the phone field is not shown");
  return {};
}

void BM_CaretBlinkRepaint(benchmark::State& state) {
  Window w;
  if (!FocusPhoneField(w, state)) return;
  for (auto _ : state) {
    w.doc.BlinkCaret();
    w.Show(state.range(0) == 1);
  }
  w.Report(state, 1);
}
BENCHMARK(BM_CaretBlinkRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_TypeRepaint(benchmark::State& state) {
  Window w;
  const tw::ui::Element field = FocusPhoneField(w, state);
  if (!field) return;
  for (auto _ : state) {
    w.doc.Key(field, tw::ui::KeyEvent::kChar, '7');
    w.Show(state.range(0) == 1);
    w.doc.Key(field, tw::ui::KeyEvent::kDown, tw::ui::KEY_BACK);
    w.Show(state.range(0) == 1);
  }
  w.Report(state, 2);
}
BENCHMARK(BM_TypeRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_HoverRepaint(benchmark::State& state) {
  Window w;
  const std::optional<tw::ui::Box> button =
      w.doc.BoxOf(w.doc.Root().Select(".login-form .long-button"));
  if (!button) {
    state.SkipWithError("the sign-in button is not shown");
    return;
  }
  const int x = button->x + button->width / 2, y = button->y + button->height / 2;
  for (auto _ : state) {
    w.doc.MouseMove(x, y);  // onto the button
    w.Show(state.range(0) == 1);
    w.doc.MouseMove(x, button->y + button->height + 40);  // off it again
    w.Show(state.range(0) == 1);
  }
  w.Report(state, 2);
}
BENCHMARK(BM_HoverRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
