#pragma once
// Pictures and streams for the tests of the PostScript and PDF writers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "platform/classes.h"

inline std::unique_ptr<TIEBitmap> PagePicture(int w, int h, TIEBitmapPixelFormat format) {
  auto b = TIEBitmap::CreateSized(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    auto* px = reinterpret_cast<TRGB*>(b->Scanline(y));
    for (int x = 0; x < w; ++x) {
      // Flat runs, gradients and noise, so run-length and fax codes meet
      // every kind of row.
      const bool flat = (y / 7) % 2 == 0;
      px[x] = flat ? TRGB{200, 30, static_cast<uint8_t>(x < w / 2 ? 0 : 255)}
                   : TRGB{static_cast<uint8_t>(x * 5 + y), static_cast<uint8_t>(x * y), static_cast<uint8_t>(std::rand())};
    }
  }
  if (format == ie1g) {
    auto bits = TIEBitmap::CreateSized(w, h, ie1g);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool white = y % 9 == 0 || ((x / 3 + y / 2) % 3 != 0 && (x * y) % 11 != 5);
        uint8_t& byte = bits->Scanline(y)[x / 8];
        if (white) byte |= static_cast<uint8_t>(0x80 >> (x % 8));
        else byte &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
      }
    return bits;
  }
  if (format != ie24RGB) b->SetPixelFormat(format);
  return b;
}

// The picture's colours, top row first, as red-green-blue bytes.
inline std::vector<uint8_t> PageRgb(TIEBitmap& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB c = b.ReadColorAt(x, y);
      out.insert(out.end(), {c.r, c.g, c.b});
    }
  return out;
}

// Mean difference of the samples: 0 for lossless codes, small for JPEG.
inline double MeanSampleDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 256;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(a.size());
}

inline std::vector<uint8_t> StreamBytes(TMemoryStream& ms, int64_t from = 0) {
  const auto* d = static_cast<const uint8_t*>(ms.Memory());
  return std::vector<uint8_t>(d + from, d + ms.Size());
}

// Runs a stream writer into memory; the abort flag must stay clear.
inline std::vector<uint8_t> WriteToMemory(
    const std::function<void(TStream&, TIOProgressRecord&)>& writer) {
  TMemoryStream ms;
  bool aborted = false;
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  writer(ms, progress);
  EXPECT_FALSE(aborted);
  return StreamBytes(ms);
}

// A destination that takes nothing, as a full disk does.
class TFullStream : public TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, int) override { return 0; }
};
