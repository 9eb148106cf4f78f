#pragma once
// Pictures and streams for the tests of the PostScript and PDF writers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/format_table.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "platform/classes.h"
#include "tests/imaging/io/page_reader.h"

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
  std::atomic<bool> aborted{false};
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

// A document writer as the tests call it.
using PageStreamWriter = std::function<void(TStream&, TIEBitmap&, TIOParamsVals&, TIOProgressRecord&)>;

// Each pixel format and compression (set on the parameters by `compress`),
// written from a picture kept in a temporary file, reads back as the picture.
inline void ExpectFileBackedPagesRead(std::initializer_list<std::pair<TIEBitmapPixelFormat, int>> cases,
                                      const std::function<void(TIOParamsVals&, int)>& compress,
                                      const PageStreamWriter& write) {
  for (const auto& [format, compression] : cases) {
    SCOPED_TRACE(std::to_string(format) + " with compression " + std::to_string(compression));
    auto picture = PagePicture(29, 17, format);
    TIEBitmap onDisk;
    onDisk.SetFileThreshold(0);
    onDisk.Assign(picture.get());
    ASSERT_EQ(onDisk.Location(), ieTempFile);
    TIOParamsVals params(nullptr);
    compress(params, compression);
    const PageReport r =
        ReadPages(WriteToMemory([&](TStream& s, TIOProgressRecord& p) { write(s, onDisk, params, p); }));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(r.pages[0], PageRgb(*picture));
  }
}

// A destination that takes nothing makes the writer raise EWriteError.
inline void ExpectFullDestinationRaises(const PageStreamWriter& write) {
  auto picture = PagePicture(8, 8, ie24RGB);
  TIOParamsVals params(nullptr);
  TFullStream full;
  TIOProgressRecord progress;
  EXPECT_THROW(write(full, *picture, params, progress), EWriteError);
}

// Saved through the I/O component (`save`, with the format's filter
// registered) to a destination that takes nothing, the abort flag is set.
inline void ExpectFullDestinationAborts(TIOFileType type, TIEBitmapPixelFormat format,
                                        const std::function<void(TDudarEzIO&, TStream&)>& save) {
  IERegisterFormat(type);
  TDudarEzIO io;
  io.GetIEBitmap()->Allocate(4, 4, format);
  TFullStream full;
  save(io, full);
  EXPECT_TRUE(io.Aborting());
}
