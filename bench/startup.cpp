// Start-up time and memory of the windowed client, each beside the least a program must do
// to show the same main document (bench/rss_vs_gtk.sh prints the ratios):
//   BM_ClientStartToFirstFrame  fork + exec of bin/tavolowifi until its first painted frame
//   BM_BareWindowStartToFirstFrame  the same for bench_bare_window, a bare GTK 3 window of
//                               the same size that paints index.html rendered beforehand
//                               (by this process) into a PNG, and sets the texts the
//                               document shows in the engine's font family off screen, so
//                               that it sets up and uses the same fonts as the client
//   BM_BareRenderIndex          in this process: index.html through litehtml + cairo (the
//                               engine's renderer alone) into an image
// Both process benchmarks report peak_rss_kib, measured the same way for both: the
// child's VmHWM (/proc/PID/status) after its first frame and one second of idling. They
// need a display (DISPLAY; run under xvfb-run -a). Every child gets a throw-away home and
// runtime folder, no session bus, the simulated radio with a few networks, and a
// service.ini whose hosts are a closed loopback port, so nothing leaves the machine.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ui_files.h"
#include "platform/uiengine/document.h"
#include "platform/uiengine/renderer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kWlan = fs::path(TW_SOURCE_DIR) / "scripts/demo_wlan.json";
constexpr int kWidth = 1024, kHeight = 700;
constexpr char kFirstFrame[] = "first frame painted";

cairo_surface_t* RenderIndex() {
  tw::ui::Renderer renderer([](const std::string& url) { return tw::bench::ReadUiFile(url); });
  renderer.SetHtml(tw::bench::ReadUiFile("index.html").value_or(""));
  renderer.Layout(kWidth, kHeight);
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(image);
  renderer.Paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(image);
  return image;
}

// The texts index.html shows at the window's size, for the peer: one a line, "SIZE_PX
// WEIGHT TEXT": every element's own text (its text less its children's) and the
// placeholders of its fields, where the element has a box on the page. The size is read
// off the box (a line of the engine's font is about 1.25 of its size tall, a field about
// 3; 12 to 40 px, the sizes the style sheets use); the weight is the regular one.
std::string ShownTexts() {
  struct Files : tw::ui::NotificationHandler {
    std::optional<std::string> OnLoadData(const std::string& url) override {
      return tw::bench::ReadUiFile(url);
    }
  } files;
  tw::ui::Document doc;
  doc.SetViewport(kWidth, kHeight);
  if (!doc.LoadHtml(tw::bench::ReadUiFile("index.html").value_or(""), &files)) return {};
  std::string out;
  for (const tw::ui::Element& e : doc.Root().SelectAll("*")) {
    std::string text = e.Text();
    for (const tw::ui::Element& child : e.Children()) {
      const std::string inner = child.Text();
      if (const std::size_t at = text.find(inner); !inner.empty() && at != std::string::npos) {
        text.erase(at, inner.size());
      }
    }
    text += " " + e.GetAttribute("placeholder").value_or("");
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\t', ' ');
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    if (text.empty()) continue;
    const std::optional<tw::ui::Box> box = doc.BoxOf(e);
    if (!box || box->width <= 0 || box->height <= 0 || box->x >= kWidth || box->y >= kHeight) {
      continue;
    }
    // A field is about three lines of its text tall (padding and border around one line).
    const double lines = e.GetAttribute("placeholder") ? 3.0 : 1.25;
    const int size = std::clamp(static_cast<int>(std::lround(box->height / lines)), 12, 40);
    out += std::to_string(size) + " 400 " + text + "\n";
  }
  return out;
}

fs::path SelfDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

struct Run {
  double seconds = 0;
  long peak_rss_kib = 0;
};

long PeakRssKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Starts `argv` with its standard error on a pipe; waits for the first-frame line.
std::optional<Run> StartToFirstFrame(const std::vector<std::string>& argv, const fs::path& home,
                                     const char* gdk_gl) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::nullopt;
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    dup2(pipe_fds[1], STDERR_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    setenv("TAVOLOWIFI_SYSROOT", (home / "sysroot").c_str(), 1);
    setenv("TAVOLOWIFI_SERVICE_INI", (home / "service.ini").c_str(), 1);
    setenv("TAVOLOWIFI_DEBUG", "1", 1);
    setenv("TAVOLOWIFI_WLAN", ("sim:" + kWlan.string()).c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
    if (gdk_gl != nullptr) setenv("GDK_GL", gdk_gl, 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  std::optional<Run> run;
  std::string seen;
  const Clock::time_point deadline = start + std::chrono::seconds(30);
  while (!run && Clock::now() < deadline) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the child ended without painting
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find(kFirstFrame) != std::string::npos) {
      run = Run{std::chrono::duration<double>(Clock::now() - start).count(), 0};
    }
  }
  if (run) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    run->peak_rss_kib = PeakRssKib(pid);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(pipe_fds[0]);
  return run;
}

class Home {
 public:
  Home() {
    char pattern[] = "/tmp/tw_bench_startup_XXXXXX";
    if (mkdtemp(pattern) != nullptr) root_ = pattern;
    for (const char* sub : {".config", ".local/share", "run", "sysroot"}) {
      fs::create_directories(root_ / sub);
    }
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream ini(root_ / "service.ini");
    ini << "[service]\n";
    for (const char* key : {"account", "business", "product", "config", "analytics", "web", "probe",
                            "app_page", "nav_site", "video_site"}) {
      ini << key << "=127.0.0.1:9\n";
    }
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

void MeasureProcess(benchmark::State& state, const std::vector<std::string>& argv,
                    const char* gdk_gl = nullptr) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no display: run under xvfb-run -a");
    return;
  }
  if (!fs::exists(argv[0])) {
    state.SkipWithError(("not built: " + argv[0]).c_str());
    return;
  }
  long peak = 0;
  for (auto _ : state) {
    Home home;
    std::optional<Run> run = StartToFirstFrame(argv, home.root(), gdk_gl);
    if (!run) {
      state.SkipWithError("no first frame within 30 s");
      return;
    }
    state.SetIterationTime(run->seconds);
    peak = std::max(peak, run->peak_rss_kib);
  }
  state.counters["peak_rss_kib"] = static_cast<double>(peak);
}

void BM_ClientStartToFirstFrame(benchmark::State& state) {
  MeasureProcess(state, {(SelfDir() / "tavolowifi").string()});
}
BENCHMARK(BM_ClientStartToFirstFrame)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// GTK at its defaults probes the display's GL visuals (loading the GL driver); the client
// skips that probe. `gdk_gl` "disable" gives the peer the same start.
void MeasureBareWindow(benchmark::State& state, const char* gdk_gl) {
  // The picture the peer paints: the client's main document as the engine renders it.
  Home picture_home;
  const fs::path picture = picture_home.root() / "index.png";
  const fs::path texts = picture_home.root() / "texts.txt";
  cairo_surface_t* image = RenderIndex();
  const bool written = cairo_surface_write_to_png(image, picture.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(image);
  const std::string shown = ShownTexts();
  std::ofstream(texts) << shown;
  if (!written || shown.empty()) {
    state.SkipWithError("cannot write the pre-rendered picture and its texts");
    return;
  }
  MeasureProcess(state,
                 {(SelfDir() / "bench_bare_window").string(), picture.string(), texts.string()},
                 gdk_gl);
}

void BM_BareWindowStartToFirstFrame(benchmark::State& state) { MeasureBareWindow(state, nullptr); }
BENCHMARK(BM_BareWindowStartToFirstFrame)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_BareWindowNoGlStartToFirstFrame(benchmark::State& state) {
  MeasureBareWindow(state, "disable");
}
BENCHMARK(BM_BareWindowNoGlStartToFirstFrame)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_BareRenderIndex(benchmark::State& state) {
  for (auto _ : state) {
    cairo_surface_t* image = RenderIndex();
    benchmark::DoNotOptimize(cairo_image_surface_get_data(image));
    cairo_surface_destroy(image);
  }
}
BENCHMARK(BM_BareRenderIndex)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
