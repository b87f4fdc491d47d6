// Extraction of a 200 MB payload of 2,000 files (mixed sizes) against `unzip -o` of a zip
// of the same files, in the same run. Prints MB/s of each and the ratio at the end.
//   bench_payload [--benchmark_...]     (TW_BENCH_PAYLOAD_MB overrides the 200 MB)
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

double g_extract_seconds = 0;
double g_unzip_seconds = 0;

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
    std::string list;
    std::string data;
    for (int i = 0; i < 2000; ++i) {
      const std::size_t size = static_cast<std::size_t>(weights[i] / sum * total);
      const std::string rel = "d" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".bin";
      const std::string content = MakeContent(rng, size);
      fs::create_directories(fx.dir / "files" / ("d" + std::to_string(i % 40)));
      std::ofstream(fx.dir / "files" / rel, std::ios::binary) << content;
      std::string list_path = rel;
      for (char& c : list_path) {
        if (c == '/') c = '\\';
      }
      list += list_path + "|app|" + std::to_string(size) + "|1519149056\r\n";
      data += content;
    }
    fx.files = 2000;
    fx.bytes = data.size();
    // The payload as packsetup writes it (zlib level 6, zip's default level too).
    uLongf clen = compressBound(static_cast<uLong>(data.size()));
    std::string block(4 + clen, '\0');
    compress2(reinterpret_cast<Bytef*>(block.data() + 4), &clen,
              reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 6);
    block.resize(4 + clen);
    for (int i = 0; i < 4; ++i) block[i] = static_cast<char>(data.size() >> (8 * i));
    char header[32];
    std::snprintf(header, sizeof header, "%10zu%10zu", list.size() + block.size() + 20,
                  list.size());
    fx.setup_file = fx.dir / "setup.exe";
    std::ofstream(fx.setup_file, std::ios::binary) << "EXE" << list << block << header;
    fx.zip_file = fx.dir / "same.zip";
    const std::string cmd =
        "cd '" + (fx.dir / "files").string() + "' && zip -q -r -6 '" + fx.zip_file.string() + "' .";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "zip failed\n");
    return fx;
  }();
  return f;
}

void BM_ExtractPayload(benchmark::State& state) {
  const Fixture& fx = GetFixture();
  tw::setup::ExtractObserver observer;
  tw::setup::ExtractTargets targets{(fx.dir / "out-setup").string(), (fx.dir / "out-roam").string(),
                                    65001};
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(fx.dir / "out-setup");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto source = tw::setup::OpenFileSource(fx.setup_file.string());
    auto result = tw::setup::ExtractPayload(*source, targets, observer);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result.outcome != tw::setup::ExtractOutcome::kDone || result.written != 2000) {
      state.SkipWithError("extraction failed");
      break;
    }
  }
  g_extract_seconds = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(fx.bytes * state.iterations()));
  state.counters["files"] = static_cast<double>(fx.files);
}

void BM_UnzipO(benchmark::State& state) {
  const Fixture& fx = GetFixture();
  const std::string cmd =
      "unzip -o -q '" + fx.zip_file.string() + "' -d '" + (fx.dir / "out-unzip").string() + "'";
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(fx.dir / "out-unzip");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("unzip failed");
      break;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_unzip_seconds = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(fx.bytes * state.iterations()));
}

BENCHMARK(BM_ExtractPayload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_UnzipO)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Fixture& fx = GetFixture();
  const double mb = static_cast<double>(fx.bytes) / (1 << 20);
  if (g_extract_seconds > 0 && g_unzip_seconds > 0) {
    std::printf("payload: %.0f MB in %zu files\n", mb, fx.files);
    std::printf("setup ExtractPayload: %.1f MB/s\n", mb / g_extract_seconds);
    std::printf("unzip -o:             %.1f MB/s\n", mb / g_unzip_seconds);
    std::printf("ratio (setup / unzip speed): %.2f\n", g_unzip_seconds / g_extract_seconds);
  }
  fs::remove_all(fx.dir);
  return 0;
}
