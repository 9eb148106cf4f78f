// Resampling speed against ImageMagick, measured in the same run on the same
// picture: a 4000 x 3000 24-bit photo-like picture to 1600 x 1200 with
// every filter of the settings (1 to 11, each also against Lanczos3), and
// Lanczos3 (filter 5) and the default filter 7 against
//   convert -limit thread 1 -filter Lanczos -resize 1600x1200
// ImageMagick's time includes reading and writing an uncompressed PPM; its
// copy-only time (same command without -resize) is printed too, and the
// comparison is made against the resize share (total minus copy), which is
// the stricter of the two.
//
// Usage: resample_bench [convert-program] [work-folder]
// Exit status 0 when both filters take at most half of ImageMagick's time.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/processing.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Smooth gradients, fine texture and hard edges, like a photo.
void PhotoLike(TIEBitmap& b) {
  uint32_t seed = 12345;
  for (int32_t y = 0; y < b.GetHeight(); ++y) {
    uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < b.GetWidth(); ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = static_cast<int>((seed >> 16) & 15) - 8;
      const double s = std::sin(x * 0.01) * std::cos(y * 0.013);
      int r = static_cast<int>(128 + 100 * s) + noise;
      int g = ((x / 97 + y / 61) & 1) ? 200 + noise : 40 + noise;
      int bl = (x * 255 / b.GetWidth() + y * 255 / b.GetHeight()) / 2 + noise;
      row[3 * x] = static_cast<uint8_t>(std::clamp(bl, 0, 255));
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
      row[3 * x + 2] = static_cast<uint8_t>(std::clamp(r, 0, 255));
    }
  }
}

void WritePpm(TIEBitmap& b, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << b.GetWidth() << " " << b.GetHeight() << "\n255\n";
  std::vector<char> line(static_cast<size_t>(b.GetWidth()) * 3);
  for (int32_t y = 0; y < b.GetHeight(); ++y) {
    const uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < b.GetWidth(); ++x) {
      line[3 * x] = static_cast<char>(row[3 * x + 2]);
      line[3 * x + 1] = static_cast<char>(row[3 * x + 1]);
      line[3 * x + 2] = static_cast<char>(row[3 * x]);
    }
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
}

double TimeCommand(const std::string& cmd, int runs) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    best = std::min(best, Seconds(t0, Clock::now()));
  }
  return best;
}

double TimeResample(TIEBitmap& source, TResampleFilter filter, int runs) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    TIEBitmap work;
    work.Assign(&source);
    TDudarEzProc proc;
    proc.AttachBitmap(&work);
    const auto t0 = Clock::now();
    proc.Resample(1600, 1200, filter);
    best = std::min(best, Seconds(t0, Clock::now()));
    if (work.GetWidth() != 1600 || work.GetHeight() != 1200) return -1;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::string convert = argc > 1 ? argv[1] : "";
  if (convert.empty()) {
    for (const char* c : {"/usr/bin/convert-im6.q16", "/usr/bin/convert"})
      if (access(c, X_OK) == 0) {
        convert = c;
        break;
      }
  }
  const std::string dir = argc > 2 ? argv[2] : "/tmp";
  const std::string in = dir + "/resample_bench_in.ppm", out = dir + "/resample_bench_out.ppm";
  const int runs = 3;

  TIEBitmap source;
  source.SetFileThreshold(int64_t{1} << 40);  // keep the picture in memory
  if (!source.Allocate(4000, 3000, ie24RGB)) {
    std::fprintf(stderr, "cannot allocate the picture\n");
    return 2;
  }
  PhotoLike(source);

  // Every filter of the settings, each against Lanczos3 measured in this run
  // (target: within 1.5 times its time).
  static const char* const kNames[] = {"none",     "Triangle", "Hermite", "Bell",        "BSpline",  "Lanczos3",
                                       "Mitchell", "Nearest",  "Linear",  "Fast linear", "Bilinear", "Bicubic"};
  double times[12] = {};
  for (int f = 1; f <= 11; ++f) times[f] = TimeResample(source, static_cast<TResampleFilter>(f), runs);
  const double lanczos = times[rfLanczos3], nearestBox = times[rfNearest];
  std::printf("BrantokeCmd resampler, 4000x3000 -> 1600x1200, best of %d:\n", runs);
  for (int f = 1; f <= 11; ++f)
    std::printf("  filter %2d %-12s %8.3f s  %5.2f x Lanczos3 (target <= 1.50)\n", f, kNames[f], times[f],
                times[f] / lanczos);
  if (convert.empty()) {
    std::printf("ImageMagick convert not found; no comparison\n");
    return 2;
  }
  WritePpm(source, in);
  const std::string base = convert + " -limit thread 1 " + in;
  const double imTotal = TimeCommand(base + " -filter Lanczos -resize 1600x1200 " + out, runs);
  const double imCopy = TimeCommand(base + " " + out, runs);
  std::remove(in.c_str());
  std::remove(out.c_str());
  if (imTotal < 0 || imCopy < 0) {
    std::printf("ImageMagick failed\n");
    return 2;
  }
  const double imResize = std::max(imTotal - imCopy, 1e-6);
  std::printf("ImageMagick (%s -limit thread 1 -filter Lanczos -resize), best of %d:\n", convert.c_str(), runs);
  std::printf("  whole command:       %8.3f s\n", imTotal);
  std::printf("  read + write only:   %8.3f s\n", imCopy);
  std::printf("  resize share:        %8.3f s\n", imResize);
  const double r5 = lanczos / imResize, r7 = nearestBox / imResize;
  std::printf("ratio to the resize share: filter 5 %.2f, filter 7 %.2f (target <= 0.50)\n", r5, r7);
  std::printf("ratio to the whole command: filter 5 %.2f, filter 7 %.2f\n", lanczos / imTotal, nearestBox / imTotal);
  const bool ok = r5 <= 0.5 && r7 <= 0.5;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
