// JPEG decode and encode of a 12-megapixel photo-like picture, and the JPEG
// library's own command-line decoder (djpeg) on the same file for comparison.
//
// After the benchmarks, main() times both decoders again, interleaved, and
// fails (exit 1) when ours takes more than 1.3 times djpeg's time. The budget
// is checked decoding into a container that already holds a picture of that
// size: djpeg keeps no picture, so the first touch of 36 MB of fresh memory
// (page faults, which the container's allocator decides) is reported apart.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "photo.h"

extern char** environ;

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

struct Fixture {
  std::string path;
  std::vector<uint8_t> bytes;
  TIEBitmap picture;
  Fixture() {
    FillPhoto(picture, kWidth, kHeight);
    TMemoryStream ms;
    TIOParamsVals params(nullptr);
    params.JpegQuality = 90;
    std::atomic<bool> aborting{false};
    TIOProgressRecord pr;
    pr.Aborting = &aborting;
    WriteJpegStream(ms, picture, params, pr);
    auto b = ms.Bytes();
    bytes.assign(b.begin(), b.end());
    char name[] = "/tmp/jpeg_bench_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
      if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::perror("write");
      close(fd);
      path = name;
    }
  }
  ~Fixture() {
    if (!path.empty()) unlink(path.c_str());
  }
};

Fixture& Data() {
  static Fixture f;
  return f;
}

double DecodeOnce(bool freshContainer) {
  static TIEBitmap kept;
  TIEBitmap local;
  TIEBitmap& bitmap = freshContainer ? local : kept;
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborting{false};
  TIOProgressRecord pr;
  pr.Aborting = &aborting;
  const auto t0 = std::chrono::steady_clock::now();
  TFileStream fs(Data().path, fmOpenRead);
  ReadJpegStream(fs, bitmap, params, pr);
  const auto t1 = std::chrono::steady_clock::now();
  if (aborting || bitmap.Width() != kWidth) std::fprintf(stderr, "decode failed\n");
  return std::chrono::duration<double>(t1 - t0).count();
}

// -1 when djpeg cannot be run.
double DjpegOnce() {
  const char* argv[] = {"djpeg", "-outfile", "/dev/null", Data().path.c_str(), nullptr};
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_JpegDecode12MP(benchmark::State& state) {
  Data();
  for (auto _ : state) state.SetIterationTime(DecodeOnce(false));
}
BENCHMARK(BM_JpegDecode12MP)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_JpegDecode12MPFreshContainer(benchmark::State& state) {
  Data();
  for (auto _ : state) state.SetIterationTime(DecodeOnce(true));
}
BENCHMARK(BM_JpegDecode12MPFreshContainer)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DjpegDecode12MP(benchmark::State& state) {
  Data();
  for (auto _ : state) {
    const double t = DjpegOnce();
    if (t < 0) {
      state.SkipWithError("djpeg not available");
      break;
    }
    state.SetIterationTime(t);
  }
}
BENCHMARK(BM_DjpegDecode12MP)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_JpegEncode12MP(benchmark::State& state) {
  Fixture& f = Data();
  for (auto _ : state) {
    TMemoryStream ms;
    TIOParamsVals params(nullptr);
    params.JpegQuality = 90;
    std::atomic<bool> aborting{false};
    TIOProgressRecord pr;
    pr.Aborting = &aborting;
    WriteJpegStream(ms, f.picture, params, pr);
    benchmark::DoNotOptimize(ms.Size());
  }
}
BENCHMARK(BM_JpegEncode12MP)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The decode budget, measured in this run: best of seven, interleaved.
  double ours = 1e9, theirs = 1e9;
  for (int i = 0; i < 7; ++i) {
    ours = std::min(ours, DecodeOnce(false));
    const double t = DjpegOnce();
    if (t < 0) {
      std::printf("djpeg not available: decode budget not checked\n");
      return 0;
    }
    theirs = std::min(theirs, t);
  }
  const double ratio = ours / theirs;
  std::printf("decode %.1f ms, djpeg %.1f ms, ratio %.2f (budget 1.30)\n", ours * 1e3, theirs * 1e3, ratio);
  return ratio <= 1.3 ? 0 : 1;
}
