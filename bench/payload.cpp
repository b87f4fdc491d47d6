// Extraction of a 200 MB payload of 2,000 files (mixed sizes) against `unzip -o` of a zip
// of the same files, in the same run. Each side runs as a process of its own, so that its
// wall time and its peak resident memory (wait4's ru_maxrss) are its alone. Prints MB/s,
// peak RSS of each and the ratio at the end.
//   bench_payload [--benchmark_...]     (TW_BENCH_PAYLOAD_MB overrides the 200 MB)
//   bench_payload --extract-once SETUP OUT   (the measured child: one ExtractPayload)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "setup/extract.h"
#include "setup/trailer.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path dir;
  fs::path setup_file;
  fs::path zip_file;
  std::uint64_t bytes = 0;
  std::size_t files = 0;
};

struct Measured {
  double seconds = 0;
  double peak_rss_mb = 0;
  bool ok = false;
};

double g_extract_seconds = 0;
double g_unzip_seconds = 0;
double g_extract_rss = 0;
double g_unzip_rss = 0;
std::string g_self;

// Mostly text-like data (words from a small vocabulary) with some incompressible runs,
// the mix an install folder of programs, resources and documents has.
std::string MakeContent(std::mt19937_64& rng, std::size_t size) {
  static const char* kWords[] = {"tavolo", "wifi",  "client", "setup", "<div>",   "</div>",
                                 "class=", "style", "0x7f",   "ELF",   "network", "\n"};
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    if (rng() % 8 == 0) {
      for (int i = 0; i < 64 && s.size() < size; ++i) s += static_cast<char>(rng());
    } else {
      s += kWords[rng() % 12];
      s += ' ';
    }
  }
  s.resize(size);
  return s;
}

// Deflates into out as it goes: the payload is never whole in this process either.
void DeflateInto(z_stream& z, const std::string& data, int flush, std::ofstream& out) {
  std::string buf(1 << 18, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(buf.size());
    deflate(&z, flush);
    out.write(buf.data(), static_cast<std::streamsize>(buf.size() - z.avail_out));
  } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
}

const Fixture& GetFixture() {
  static Fixture f = [] {
    Fixture fx;
    const char* mb_env = std::getenv("TW_BENCH_PAYLOAD_MB");
    const std::uint64_t total = (mb_env ? std::strtoull(mb_env, nullptr, 10) : 200) << 20;
    fx.dir = fs::temp_directory_path() / ("tw_bench_payload_" + std::to_string(::getpid()));
    fs::remove_all(fx.dir);
    fs::create_directories(fx.dir / "files");
    std::mt19937_64 rng(42);
    // Sizes: many small files, fewer medium ones, a handful of large ones; scaled to total.
    std::vector<double> weights;
    for (int i = 0; i < 2000; ++i) {
      const int kind = i % 100;
      weights.push_back(kind < 80 ? 1 + rng() % 16 : kind < 98 ? 40 + rng() % 200 : 2000);
    }
    double sum = 0;
    for (double w : weights) sum += w;
    std::vector<std::size_t> sizes;
    std::string list;
    for (int i = 0; i < 2000; ++i) {
      sizes.push_back(static_cast<std::size_t>(weights[i] / sum * static_cast<double>(total)));
      list += "d" + std::to_string(i % 40) + "\\f" + std::to_string(i) + ".bin|app|" +
              std::to_string(sizes.back()) + "|1519149056\r\n";
      fx.bytes += sizes.back();
    }
    // The block as packsetup writes it (zlib level 6, zip's default level too).
    const fs::path block_file = fx.dir / "block";
    {
      std::ofstream block(block_file, std::ios::binary);
      z_stream z{};
      deflateInit(&z, 6);
      for (int i = 0; i < 2000; ++i) {
        const std::string content = MakeContent(rng, sizes[i]);
        const fs::path sub = fx.dir / "files" / ("d" + std::to_string(i % 40));
        fs::create_directories(sub);
        std::ofstream(sub / ("f" + std::to_string(i) + ".bin"), std::ios::binary) << content;
        DeflateInto(z, content, Z_NO_FLUSH, block);
      }
      DeflateInto(z, std::string(), Z_FINISH, block);
      deflateEnd(&z);
    }
    const std::uint64_t block_size = 4 + fs::file_size(block_file);
    char header[32];
    std::snprintf(header, sizeof header, "%10llu%10zu",
                  static_cast<unsigned long long>(list.size() + block_size + 20), list.size());
    fx.setup_file = fx.dir / "setup.exe";
    {
      std::ofstream out(fx.setup_file, std::ios::binary);
      out << "EXE" << list;
      for (int i = 0; i < 4; ++i) out.put(static_cast<char>(fx.bytes >> (8 * i)));
      std::ifstream in(block_file, std::ios::binary);
      out << in.rdbuf();
      out << header;
    }
    fs::remove(block_file);
    fx.files = 2000;
    fx.zip_file = fx.dir / "same.zip";
    const std::string cmd =
        "cd '" + (fx.dir / "files").string() + "' && zip -q -r -6 '" + fx.zip_file.string() + "' .";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "zip failed\n");
    return fx;
  }();
  return f;
}

// Runs args as a child and waits: its wall time and its peak resident memory. A forked
// child starts with its parent's resident pages, and ru_maxrss counts them, so this runs in
// a freshly started copy of this program (--measure), whose own few pages are all the child
// inherits before it execs.
Measured MeasureHere(const std::vector<std::string>& args) {
  Measured m;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only what the child says about itself goes to the pipe the parent reads.
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) ::_exit(127);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB on Linux
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

Measured RunMeasured(const std::vector<std::string>& args) {
  std::string cmd = "'" + g_self + "' --measure";
  for (const std::string& a : args) cmd += " '" + a + "'";
  Measured m;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return m;
  int ok = 0;
  if (std::fscanf(p, "%lf %lf %d", &m.seconds, &m.peak_rss_mb, &ok) == 3) m.ok = ok != 0;
  ::pclose(p);
  return m;
}

void Report(benchmark::State& state, const std::vector<std::string>& args, const fs::path& out,
            double& seconds_out, double& rss_out) {
  const Fixture& fx = GetFixture();
  double seconds = 0;
  double rss = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    const Measured m = RunMeasured(args);
    if (!m.ok) {
      state.SkipWithError("extraction failed");
      break;
    }
    state.SetIterationTime(m.seconds);
    seconds += m.seconds;
    rss = std::max(rss, m.peak_rss_mb);
  }
  fs::remove_all(out);
  seconds_out =
      seconds / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  rss_out = rss;
  state.SetBytesProcessed(static_cast<std::int64_t>(fx.bytes * state.iterations()));
  state.counters["files"] = static_cast<double>(fx.files);
  state.counters["peak_rss_mb"] = rss;
}

void BM_ExtractPayload(benchmark::State& state) {
  const Fixture& fx = GetFixture();
  const fs::path out = fx.dir / "out-setup";
  Report(state, {g_self, "--extract-once", fx.setup_file.string(), out.string()}, out,
         g_extract_seconds, g_extract_rss);
}

void BM_UnzipO(benchmark::State& state) {
  const Fixture& fx = GetFixture();
  const fs::path out = fx.dir / "out-unzip";
  Report(state, {"unzip", "-o", "-q", fx.zip_file.string(), "-d", out.string()}, out,
         g_unzip_seconds, g_unzip_rss);
}

BENCHMARK(BM_ExtractPayload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_UnzipO)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// The measured child: one extraction of SETUP into OUT/install and OUT/roaming.
int ExtractOnce(const char* setup, const std::string& out) {
  auto source = tw::setup::OpenFileSource(setup);
  if (!source) return 1;
  tw::setup::ExtractObserver observer;
  tw::setup::ExtractTargets targets{out + "/install", out + "/roaming", 65001};
  const auto result = tw::setup::ExtractPayload(*source, targets, observer);
  return result.outcome == tw::setup::ExtractOutcome::kDone && result.failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--extract-once") == 0) {
    return ExtractOnce(argv[2], argv[3]);
  }
  if (argc >= 3 && std::strcmp(argv[1], "--measure") == 0) {
    const Measured m = MeasureHere(std::vector<std::string>(argv + 2, argv + argc));
    std::printf("%.6f %.3f %d\n", m.seconds, m.peak_rss_mb, m.ok ? 1 : 0);
    return 0;
  }
  g_self = fs::canonical("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Fixture& fx = GetFixture();
  const double mb = static_cast<double>(fx.bytes) / (1 << 20);
  if (g_extract_seconds > 0 && g_unzip_seconds > 0) {
    std::printf("payload: %.0f MB in %zu files\n", mb, fx.files);
    std::printf("setup ExtractPayload: %.1f MB/s, peak RSS %.1f MB\n", mb / g_extract_seconds,
                g_extract_rss);
    std::printf("unzip -o:             %.1f MB/s, peak RSS %.1f MB\n", mb / g_unzip_seconds,
                g_unzip_rss);
    std::printf("time ratio (setup / unzip): %.2f\n", g_extract_seconds / g_unzip_seconds);
  }
  fs::remove_all(fx.dir);
  return 0;
}
