#include "imaging/io/formats/bmp_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/defs.h"
#include "platform/byte_reader.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/io/magick_pictures.h"
#include "tests/unicode/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A BMP with a header of `headerSize` bytes (12 for the core header), the
// given masks and table (blue, green, red) and the pixel data as given.
struct BmpSpec {
  uint32_t headerSize = 40;
  int32_t width = 4, height = 2;
  uint16_t bits = 24;
  uint32_t compression = 0, imageSize = 0, coloursUsed = 0;
  std::vector<TRGB> table{};
  Bytes masks{}, data{};
};

Bytes MakeBmp(const BmpSpec& s) {
  TByteWriter w;
  const uint32_t entry = s.headerSize == 12 ? 3 : 4;
  const uint32_t offset = 14 + s.headerSize + static_cast<uint32_t>(s.table.size()) * entry +
                          static_cast<uint32_t>(s.masks.size());
  w.U8('B');
  w.U8('M');
  w.U32LE(offset + static_cast<uint32_t>(s.data.size()));
  w.U32LE(0);
  w.U32LE(offset);
  w.U32LE(s.headerSize);
  if (s.headerSize == 12) {
    w.U16LE(static_cast<uint16_t>(s.width));
    w.U16LE(static_cast<uint16_t>(s.height));
    w.U16LE(1);
    w.U16LE(s.bits);
  } else {
    w.U32LE(static_cast<uint32_t>(s.width));
    w.U32LE(static_cast<uint32_t>(s.height));
    w.U16LE(1);
    w.U16LE(s.bits);
    w.U32LE(s.compression);
    w.U32LE(s.imageSize);
    w.U32LE(3780);
    w.U32LE(3780);
    w.U32LE(s.coloursUsed);
    w.U32LE(0);
    w.Zeros(s.headerSize - 40);
  }
  // Bit-field masks after a short header come before the colour table.
  w.Bytes(s.masks.data(), s.masks.size());
  for (const TRGB& e : s.table) {
    w.U8(e.b);
    w.U8(e.g);
    w.U8(e.r);
    if (entry == 4) w.U8(0);
  }
  w.Bytes(s.data.data(), s.data.size());
  return w.Data();
}

struct Loaded {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  std::unique_ptr<TIEMask> alpha;
  std::atomic<bool> aborted{false};
  std::string reason;
};

std::unique_ptr<Loaded> ReadBytes(const Bytes& bytes, bool native = false, bool withAlpha = true) {
  auto l = std::make_unique<Loaded>();
  l->params.NativePixelFormat = native;
  TMemoryStream ms;
  if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  ms.SetPosition(0);
  TIOProgressRecord progress;
  progress.Aborting = &l->aborted;
  progress.AbortReason = &l->reason;
  ReadBmpStream(ms, l->bitmap, l->params, progress, l->alpha, {.ignoreAlpha = !withAlpha});
  return l;
}

Bytes WriteBytes(TIEBitmap& b, TIOParamsVals& params, bool saveAlpha = false) {
  TMemoryStream ms;
  std::atomic<bool> aborted{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  WriteBmpStream(ms, b, params, progress, saveAlpha);
  EXPECT_FALSE(aborted);
  Bytes out(static_cast<size_t>(ms.Size()));
  ms.SetPosition(0);
  if (!out.empty()) ms.ReadBuffer(out.data(), ms.Size());
  return out;
}

void FillColours(TIEBitmap& b, int w, int h, int colours) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int k = ((x / 3) * 7 + y) % colours;  // runs and single pixels
      b.WriteRGBAt(x, y, colours == 2 ? TRGB{uint8_t(k * 255), uint8_t(k * 255), uint8_t(k * 255)}
                                      : TRGB{uint8_t(k * 13), uint8_t(240 - k * 5), uint8_t(k * 31)});
    }
}

const TRGB kRed = IEMakeRGB(255, 0, 0), kBlue = IEMakeRGB(0, 0, 255), kWhite{255, 255, 255}, kBlack{};

// Runs a test once with its pictures in memory and once file-backed, where
// only the last row Scanline returned stays valid.
class BmpFilterStorage : public testing::TestWithParam<bool> {
protected:
  void SetUp() override { IEFileThresholdOverride = GetParam() ? 0 : -1; }
  void TearDown() override { IEFileThresholdOverride = saved_; }

private:
  int64_t saved_ = IEFileThresholdOverride;
};

}  // namespace

// Files of every header and depth written by ImageMagick decode to the pixels
// ImageMagick decodes.
TEST_P(BmpFilterStorage, FilesOfAnotherProgramDecodeAlike) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  struct Case {
    const char* name;
    const char* options;
    bool alpha;
  } cases[] = {{"bmp3:bilevel.bmp", "-type Bilevel", false},
               {"bmp3:pal16.bmp", "-type Palette -colors 16", false},
               {"bmp3:pal.bmp", "-type Palette -colors 60", false},
               {"bmp3:rle8.bmp", "-type Palette -colors 60 -compress RLE", false},
               {"bmp3:rgb.bmp", "-type TrueColor", false},
               {"bmp:rgb565.bmp", "-define bmp:subtype=RGB565", false},
               {"bmp:rgb555.bmp", "-define bmp:subtype=RGB555", false},
               {"bmp:v5rgb.bmp", "-type TrueColor", false},
               {"bmp:v5alpha.bmp", "-alpha set -channel A -fx 'i/w' +channel -type TrueColorAlpha", true},
               {"bmp:v5pal.bmp", "-type Palette -colors 30", false},
               {"bmp2:os2.bmp", "-type Palette -colors 40", false},
               {"bmp2:os2rgb.bmp", "-type TrueColor", false}};
  for (const auto& c : cases) {
    const std::string spec = c.name;
    const std::string file = MakeMagickPicture(dir, spec, 5, c.options);
    ASSERT_FALSE(file.empty()) << c.name;
    auto l = ReadBytes(extools::FileBytes(file));
    ASSERT_FALSE(l->aborted) << c.name;
    // 16-bit samples are widened by a shift, not by repeating their bits.
    ExpectDecodedLikeMagick(l->bitmap, file, spec.find("rgb5") != std::string::npos ? 7 : 0);
    if (HasFatalFailure()) return;
    ASSERT_EQ(l->alpha != nullptr, c.alpha) << c.name;
    if (c.alpha) {
      const auto a = extools::MagickAlpha(file);
      for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) ASSERT_EQ(l->alpha->GetValue(x, y), a[static_cast<size_t>(y) * 23 + x]);
    }
  }
}

TEST_P(BmpFilterStorage, RowOrderTablesAndAlpha) {
  // 2 x 2 at 24 bits, rows padded to 8 bytes.
  const Bytes rows = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  BmpSpec up{.width = 2, .height = 2, .bits = 24, .data = rows};
  BmpSpec down = up;
  down.height = -2;
  auto u = ReadBytes(MakeBmp(up)), d = ReadBytes(MakeBmp(down));
  EXPECT_EQ(u->bitmap.ReadRGBAt(0, 1), (TRGB{1, 2, 3}));  // first stored row at the bottom
  EXPECT_EQ(d->bitmap.ReadRGBAt(0, 0), (TRGB{1, 2, 3}));
  EXPECT_EQ(d->bitmap.ReadRGBAt(1, 1), (TRGB{10, 11, 12}));

  // 32 bits: all-0 and all-255 fourth bytes give no alpha; mixed ones do,
  // and each value stays with its pixel in a top-down file.
  auto with = [](uint8_t a0, uint8_t a1, int32_t h) {
    return MakeBmp(BmpSpec{.width = 2, .height = h, .bits = 32,
                           .data = {1, 1, 1, a0, 2, 2, 2, a1, 3, 3, 3, a1, 4, 4, 4, a1}});
  };
  EXPECT_EQ(ReadBytes(with(0, 0, 2))->alpha, nullptr);
  EXPECT_EQ(ReadBytes(with(255, 255, 2))->alpha, nullptr);
  EXPECT_EQ(ReadBytes(with(7, 255, 2), false, false)->alpha, nullptr);  // alpha ignored
  auto mixed = ReadBytes(with(7, 255, -2));
  ASSERT_NE(mixed->alpha, nullptr);
  EXPECT_EQ(mixed->alpha->GetValue(0, 0), 7);
  EXPECT_EQ(mixed->bitmap.ReadRGBAt(0, 0), (TRGB{1, 1, 1}));
  EXPECT_EQ(mixed->alpha->GetValue(0, 1), 255);

  // One bit: a white, black table inverts the bits; any other two colours
  // come as the table gives them, in colour, with the one-bit depth reported.
  const Bytes bits = {0xA0, 0, 0, 0, 0x50, 0, 0, 0};
  auto wb = ReadBytes(MakeBmp(BmpSpec{.width = 4, .height = 2, .bits = 1, .table = {kWhite, kBlack}, .data = bits}));
  auto rb = ReadBytes(MakeBmp(BmpSpec{.width = 4, .height = 2, .bits = 1, .table = {kRed, kBlue}, .data = bits}));
  ASSERT_EQ(wb->bitmap.PixelFormat(), ie1g);
  EXPECT_EQ(wb->bitmap.ReadColorAt(0, 1), kBlack);
  ASSERT_EQ(rb->bitmap.PixelFormat(), ie24RGB);
  const TRGB redBlue[2][4] = {{kRed, kBlue, kRed, kBlue}, {kBlue, kRed, kBlue, kRed}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(rb->bitmap.ReadColorAt(x, y), redBlue[y][x]) << x << "," << y;
  EXPECT_EQ(rb->params.Palette[0], kRed);
  EXPECT_EQ(rb->params.BitsPerSample, 1);
  auto bw = ReadBytes(MakeBmp(BmpSpec{.width = 4, .height = 2, .bits = 1, .table = {kBlack, kWhite}, .data = bits}));
  ASSERT_EQ(bw->bitmap.PixelFormat(), ie1g);
  EXPECT_EQ(bw->bitmap.ReadColorAt(0, 1), kWhite);

  // A 108-byte header is skipped whole; indexes beyond a 2-entry table read black.
  BmpSpec v5{.headerSize = 108, .width = 3, .height = 1, .bits = 8, .coloursUsed = 2, .table = {kRed, kBlue},
             .data = {0, 1, 200, 0}};
  auto l = ReadBytes(MakeBmp(v5));
  EXPECT_EQ(l->params.BmpVersion, 0);
  EXPECT_EQ(l->bitmap.ReadColorAt(0, 0), kRed);
  EXPECT_EQ(l->bitmap.ReadColorAt(1, 0), kBlue);
  EXPECT_EQ(l->bitmap.ReadColorAt(2, 0), kBlack);
  auto native = ReadBytes(MakeBmp(v5), true);
  ASSERT_EQ(native->bitmap.PixelFormat(), ie8p);
  EXPECT_EQ(native->bitmap.ReadByteAt(2, 0), 200);
  EXPECT_EQ(native->bitmap.GetPaletteEntry(200), kBlack);

  // 16 bits with 5-6-5 bit fields.
  auto f = ReadBytes(MakeBmp(BmpSpec{.width = 1, .height = 1, .bits = 16, .compression = 3,
                                     .masks = {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0},
                                     .data = {0x1F, 0xF8, 0, 0}}));  // red and blue full
  EXPECT_EQ(f->bitmap.ReadColorAt(0, 0), IEMakeRGB(248, 0, 248));
  EXPECT_EQ(f->params.BitsPerSample, 5);
}

// Bit-field masks: after a short header they come before the colour table;
// 32-bit pixels follow their masks, alpha only where a mask gives it. Each
// file decodes as ImageMagick decodes it.
TEST_P(BmpFilterStorage, BitFieldMasksInEveryPlace) {
  auto u32 = [](uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // 5-6-5 with a colour table after the masks: red, green, blue, white.
  const Bytes rgb565 = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF};
  auto p565 = ReadBytes(MakeBmp(BmpSpec{.width = 4, .height = 1, .bits = 16, .compression = 3, .coloursUsed = 2,
                                        .table = {kRed, kBlue},
                                        .masks = cat({u32(0xF800), u32(0x07E0), u32(0x001F)}),
                                        .data = rgb565}));
  ASSERT_FALSE(p565->aborted);
  EXPECT_EQ(p565->bitmap.ReadColorAt(0, 0), IEMakeRGB(248, 0, 0));
  EXPECT_EQ(p565->bitmap.ReadColorAt(1, 0), IEMakeRGB(0, 252, 0));
  EXPECT_EQ(p565->bitmap.ReadColorAt(2, 0), IEMakeRGB(0, 0, 248));
  EXPECT_EQ(p565->params.Palette[1], kBlue);

  // 32 bits: pixels (10, 20, 30, 40) and (200, 150, 100, 255) as red, green,
  // blue, alpha, stored in the byte order the masks give.
  const uint8_t px[2][4] = {{10, 20, 30, 40}, {200, 150, 100, 255}};
  struct Case {
    const char* name;
    uint32_t header, compression;
    uint32_t masks[4];  // red, green, blue, alpha
    bool alpha;
  } cases[] = {
      {"bgra-info", 40, 3, {0xFF0000, 0xFF00, 0xFF, 0}, false},
      {"rgba-info", 40, 3, {0xFF, 0xFF00, 0xFF0000, 0}, false},
      {"argb-v4", 108, 3, {0xFF00, 0xFF0000, 0xFF000000, 0xFF}, true},
      {"abgr-v5", 124, 3, {0xFF000000, 0xFF0000, 0xFF00, 0xFF}, true},
      {"rgbx-v5", 124, 3, {0xFF000000, 0xFF0000, 0xFF00, 0}, false},
      {"10bit-v5", 124, 3, {0x3FF00000, 0xFFC00, 0x3FF, 0}, false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    Bytes data;
    for (const auto& p : px) {
      uint32_t v = 0;
      for (int k = 0; k < 4; ++k) {
        const uint32_t m = c.masks[k];
        if (!m) continue;
        int shift = 0;
        while (!((m >> shift) & 1)) ++shift;
        const uint32_t max = m >> shift;
        v |= (uint32_t(std::lround(p[k] * double(max) / 255)) << shift) & m;
      }
      const Bytes b = u32(v);
      data.insert(data.end(), b.begin(), b.end());
    }
    BmpSpec spec{.headerSize = c.header, .width = 2, .height = 1, .bits = 32, .compression = c.compression,
                 .data = data};
    Bytes file = MakeBmp(spec);
    if (c.header == 40) {
      // Masks after the header, before the pixels.
      const Bytes masks = cat({u32(c.masks[0]), u32(c.masks[1]), u32(c.masks[2])});
      file = MakeBmp(BmpSpec{.width = 2, .height = 1, .bits = 32, .compression = 3, .masks = masks, .data = data});
    } else {
      for (int k = 0; k < 4; ++k) {
        const Bytes m = u32(c.masks[k]);
        std::copy(m.begin(), m.end(), file.begin() + 14 + 40 + 4 * k);
      }
    }
    auto l = ReadBytes(file);
    ASSERT_FALSE(l->aborted) << c.name;
    for (int x = 0; x < 2; ++x) {
      const TRGB got = l->bitmap.ReadColorAt(x, 0);
      EXPECT_EQ(got, IEMakeRGB(px[x][0], px[x][1], px[x][2])) << c.name << " " << x;
    }
    ASSERT_EQ(l->alpha != nullptr, c.alpha) << c.name;
    if (c.alpha) {
      EXPECT_EQ(l->alpha->GetValue(0, 0), 40) << c.name;
    }
    if (extools::Have("convert")) {
      const std::string path = dir.File(std::string(c.name) + ".bmp");
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(file.data(), 1, file.size(), f);
      std::fclose(f);
      const auto e = extools::MagickRgb(path);
      ASSERT_EQ(e.size(), 6u) << c.name;
      // Samples wider than 8 bits: ImageMagick truncates where they are shifted here.
      for (int x = 0; x < 2; ++x) {
        const TRGB got = l->bitmap.ReadColorAt(x, 0);
        EXPECT_LE(std::abs(got.r - e[3 * x]), 1) << c.name;
        EXPECT_LE(std::abs(got.g - e[3 * x + 1]), 1) << c.name;
        EXPECT_LE(std::abs(got.b - e[3 * x + 2]), 1) << c.name;
      }
    }
  }
}

TEST_P(BmpFilterStorage, RunLengthData) {
  std::vector<TRGB> table(16);
  for (int i = 0; i < 16; ++i) table[i] = IEMakeRGB(uint8_t(i * 16), uint8_t(i), uint8_t(255 - i));
  // RLE8, 6 x 3: row 0 (bottom) a run of 3 then a delta (2, 1); continues on
  // the next row at column 5; then an odd literal of 3; end of picture.
  const Bytes rle8 = {3, 7, 0, 2, 2, 1, 1, 9, 0, 0, 0, 3, 4, 5, 6, 0, 0, 1};
  auto a = ReadBytes(MakeBmp(BmpSpec{.width = 6, .height = 3, .bits = 8, .compression = 1, .table = table,
                                     .data = rle8}), true);
  ASSERT_FALSE(a->aborted);
  ASSERT_EQ(a->bitmap.Location(), GetParam() ? ieTempFile : ieInMemory);
  EXPECT_EQ(a->bitmap.ReadByteAt(2, 2), 7);
  EXPECT_EQ(a->bitmap.ReadByteAt(3, 2), 0);
  EXPECT_EQ(a->bitmap.ReadByteAt(5, 1), 9);
  EXPECT_EQ(a->bitmap.ReadByteAt(0, 0), 4);
  EXPECT_EQ(a->bitmap.ReadByteAt(2, 0), 6);
  // Without a file size and an image size the data run to the end of the file.
  Bytes unsized = MakeBmp(BmpSpec{.width = 6, .height = 3, .bits = 8, .compression = 1, .table = table, .data = rle8});
  std::fill_n(unsized.begin() + 2, 4, 0);
  auto u = ReadBytes(unsized, true);
  ASSERT_FALSE(u->aborted) << u->reason;
  EXPECT_EQ(u->bitmap.ReadByteAt(5, 1), 9);
  // RLE4: a literal of 3 nibbles keeps its last one; a run alternates nibbles.
  const Bytes rle4 = {0, 3, 0x12, 0x30, 4, 0x56, 0, 0, 0, 1};
  auto b = ReadBytes(MakeBmp(BmpSpec{.width = 8, .height = 1, .bits = 4, .compression = 2, .table = table,
                                     .data = rle4}));
  const int want[] = {1, 2, 3, 5, 6, 5, 6};
  for (int x = 0; x < 7; ++x) EXPECT_EQ(b->bitmap.ReadColorAt(x, 0), table[want[x]]) << x;
  // Hostile run-length data: deltas below the picture, runs past the row,
  // a declared size far beyond the file.
  const Bytes wild = {255, 1, 0, 2, 255, 255, 0, 255, 1};
  BmpSpec h{.width = 4, .height = 2, .bits = 8, .compression = 1, .imageSize = 0xFFFFFFF0, .table = table,
            .data = wild};
  EXPECT_FALSE(ReadBytes(MakeBmp(h))->aborted);

  // Data that ends before its end code with rows still to come was cut
  // short; data that stops right after the last row's pixels is whole.
  for (size_t keep : {size_t(16), size_t(12), size_t(9), size_t(5), size_t(3), size_t(1)}) {
    auto cut = ReadBytes(MakeBmp(BmpSpec{.width = 6, .height = 3, .bits = 8, .compression = 1, .table = table,
                                         .data = Bytes(rle8.begin(), rle8.begin() + static_cast<std::ptrdiff_t>(keep))}));
    EXPECT_TRUE(cut->aborted) << keep;
    EXPECT_EQ(cut->reason, "BMP: run-length data cut short") << keep;
  }
  auto cut4 = ReadBytes(MakeBmp(BmpSpec{.width = 8, .height = 1, .bits = 4, .compression = 2, .table = table,
                                        .data = Bytes(rle4.begin(), rle4.begin() + 3)}));
  EXPECT_TRUE(cut4->aborted);
  auto full = ReadBytes(MakeBmp(BmpSpec{.width = 2, .height = 2, .bits = 8, .compression = 1, .table = table,
                                        .data = {2, 5, 0, 0, 2, 6}}));
  EXPECT_FALSE(full->aborted) << full->reason;
  EXPECT_EQ(full->bitmap.ReadColorAt(1, 0), table[6]);
}

TEST_P(BmpFilterStorage, RoundTripsEachDepth) {
  struct Case {
    int bits, samples;
    uint8_t version, compression;
    int colours;
    uint16_t storedBits;
  } cases[] = {{1, 1, 1, 0, 2, 1},   {4, 1, 1, 0, 16, 4},  {4, 1, 1, 1, 16, 4}, {8, 1, 1, 0, 60, 8},
               {8, 1, 1, 1, 60, 8},  {8, 1, 3, 1, 60, 8},  {8, 3, 1, 0, 99, 24}, {8, 3, 2, 0, 99, 24},
               {8, 1, 2, 1, 60, 8}};
  for (const auto& c : cases) {
    TIEBitmap b;
    FillColours(b, 13, 7, c.colours);
    TIOParamsVals p(nullptr);
    p.BitsPerSample = c.bits;
    p.SamplesPerPixel = c.samples;
    p.BmpVersion = c.version;
    p.BmpCompression = c.compression;
    p.DpiX = p.DpiY = 300;
    const Bytes file = WriteBytes(b, p);
    TByteReader r(file);
    r.Skip(2);
    EXPECT_EQ(r.U32LE(), file.size());
    const std::string what = std::to_string(c.bits) + "/" + std::to_string(c.version) + "/" + std::to_string(c.compression);
    auto l = ReadBytes(file);
    ASSERT_FALSE(l->aborted) << what;
    EXPECT_EQ(l->params.BmpVersion, c.version);
    EXPECT_EQ(l->params.BmpCompression, c.version == 2 ? 0 : c.compression) << what;
    if (c.version != 2) {
      EXPECT_EQ(l->params.DpiX, 300) << what;
    }
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) ASSERT_EQ(l->bitmap.ReadColorAt(x, y), b.ReadColorAt(x, y)) << what << " " << x << "," << y;
  }

  // An alpha channel gives 32 bits; its values travel when asked to.
  TIEBitmap a;
  FillColours(a, 5, 3, 9);
  a.GetAlphaBitmap()->Fill(255);
  a.WriteAlphaAt(2, 1, 40);
  TIOParamsVals p(nullptr);
  auto l = ReadBytes(WriteBytes(a, p, true));
  ASSERT_NE(l->alpha, nullptr);
  EXPECT_EQ(l->alpha->GetValue(2, 1), 40);
  EXPECT_EQ(l->params.SamplesPerPixel, 4);

  // Formats the rows cannot hold as they are are converted: grey and 48-bit
  // pictures, and palette indexes beyond a 16-entry table.
  TIEBitmap grey(6, 2, ie8g);
  for (int x = 0; x < 6; ++x) grey.WriteByteAt(x, 1, static_cast<uint8_t>(x * 40));
  TIOParamsVals g(nullptr);
  auto gl = ReadBytes(WriteBytes(grey, g));
  EXPECT_EQ(gl->bitmap.ReadColorAt(5, 1), (TRGB{200, 200, 200}));
  TIEBitmap pal(4, 1, ie8p);
  pal.SetPaletteEntry(200, kRed);
  pal.SetPaletteEntry(3, kBlue);
  pal.WriteByteAt(0, 0, 200);
  pal.WriteByteAt(1, 0, 3);
  TIOParamsVals q(nullptr);
  q.BitsPerSample = 4;
  q.SamplesPerPixel = 1;
  auto pl = ReadBytes(WriteBytes(pal, q));
  EXPECT_EQ(pl->bitmap.ReadColorAt(0, 0), kRed);
  EXPECT_EQ(pl->bitmap.ReadColorAt(1, 0), kBlue);
}

TEST_P(BmpFilterStorage, HostileHeadersAreRefused) {
  const Bytes good = MakeBmp(BmpSpec{.width = 2, .height = 2, .bits = 24, .data = Bytes(16, 9)});
  EXPECT_FALSE(ReadBytes(good)->aborted);
  Bytes notBmp = good;
  notBmp[0] = 'X';
  EXPECT_TRUE(ReadBytes(notBmp)->aborted);
  for (int32_t w : {-5, 0x7FFFFFFF}) {
    auto l = ReadBytes(MakeBmp(BmpSpec{.width = w, .height = 3, .bits = 24, .data = Bytes(16, 9)}));
    EXPECT_TRUE(l->aborted) << w;
  }
  EXPECT_TRUE(ReadBytes(MakeBmp(BmpSpec{.width = 2, .height = INT32_MIN, .bits = 24}))->aborted);
  // A zero size is a header-only read; a cut file keeps what it holds.
  auto z = ReadBytes(MakeBmp(BmpSpec{.width = 0, .height = 3, .bits = 24}));
  EXPECT_FALSE(z->aborted);
  EXPECT_EQ(z->bitmap.Width(), 0);
  for (size_t cut : {size_t(1), size_t(14), size_t(30), size_t(54), good.size() - 5}) {
    auto l = ReadBytes(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
    (void)l;  // must not over-read (sanitisers watch)
  }
  // A file that ends inside its header, and depths or compressions no rows
  // are read for, are refused instead of giving an unread picture.
  EXPECT_TRUE(ReadBytes(Bytes(good.begin(), good.begin() + 30))->aborted);
  // Found by the fuzzer: 9 header bytes of a depth-0 picture claimed 117 M x 8.
  EXPECT_TRUE(ReadBytes({0x42, 0x4d, 0x8e, 0x04, 0x20, 0x4d, 0x4d, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x19, 0x0f, 0x00,
                         0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08})
                  ->aborted);
  for (auto [bits, compression] : {std::pair{0, 0}, {2, 0}, {1, 1}, {8, 2}, {4, 1}, {8, 4}}) {
    BmpSpec odd{.width = 2, .height = 2, .bits = static_cast<uint16_t>(bits),
                .compression = static_cast<uint32_t>(compression), .data = Bytes(16, 9)};
    EXPECT_TRUE(ReadBytes(MakeBmp(odd))->aborted) << bits << " " << compression;
  }
  // A header that claims a huge colour table and header size.
  BmpSpec big{.width = 2, .height = 2, .bits = 8, .coloursUsed = 0xFFFFFFFF, .data = Bytes(8, 1)};
  Bytes b = MakeBmp(big);
  b[14] = 0xFF;
  b[15] = 0xFF;
  b[16] = 0xFF;
  b[17] = 0x7F;
  ReadBytes(b);
}

// The same pixels when the picture lives in a temporary file, where only the
// last row asked for stays valid.
TEST(BmpFilter, FileBackedPictureReadsTheSame) {
  std::vector<TRGB> table(16);
  for (int i = 0; i < 16; ++i) table[i] = IEMakeRGB(uint8_t(i * 16), uint8_t(i), uint8_t(255 - i));
  const Bytes rle8 = {3, 7, 0, 2, 2, 1, 1, 9, 0, 0, 0, 3, 4, 5, 6, 0, 0, 1};
  const Bytes files[] = {
      MakeBmp(BmpSpec{.width = 6, .height = 3, .bits = 8, .compression = 1, .table = table, .data = rle8}),
      MakeBmp(BmpSpec{.width = 2, .height = -2, .bits = 32, .data = {1, 1, 1, 9, 2, 2, 2, 255, 3, 3, 3, 0, 4, 4, 4, 80}})};
  for (const Bytes& file : files) {
    auto memory = ReadBytes(file);
    Loaded disk;
    disk.bitmap.SetFileThreshold(0);
    TMemoryStream ms;
    ms.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    ms.SetPosition(0);
    TIOProgressRecord progress;
    progress.Aborting = &disk.aborted;
    ReadBmpStream(ms, disk.bitmap, disk.params, progress, disk.alpha, {.ignoreAlpha = false});
    ASSERT_EQ(disk.bitmap.Location(), ieTempFile);
    for (int y = 0; y < memory->bitmap.Height(); ++y)
      for (int x = 0; x < memory->bitmap.Width(); ++x) {
        ASSERT_EQ(disk.bitmap.ReadColorAt(x, y), memory->bitmap.ReadColorAt(x, y));
        if (memory->alpha) {
          ASSERT_EQ(disk.alpha->GetValue(x, y), memory->alpha->GetValue(x, y));
        }
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Storage, BmpFilterStorage, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "FileBacked" : "InMemory"; });

// Files Pillow writes (bilevel, grey, palette, colour, colour with alpha, and
// run-length data of 4 and 8 bits it reads) decode as Pillow decodes them.
TEST(BmpFilter, FilesOfPillowDecodeAlike) {
  if (!extools::Run("/usr/bin/python3 -c 'import PIL'")) GTEST_SKIP() << "Pillow is not installed";
  TempDir dir;
  const std::string script = dir.Write("make.py", R"(
import sys
from PIL import Image
d = sys.argv[1]
W, H = 23, 17
def rgb(x, y): return ((x * 12) % 256, (y * 19) % 256, (x * y * 7) % 256)
im = Image.new('RGB', (W, H)); im.putdata([rgb(x, y) for y in range(H) for x in range(W)]); im.save(d + '/rgb.bmp')
a = Image.new('RGBA', (W, H)); a.putdata([rgb(x, y) + ((x * 17 + y) % 256,) for y in range(H) for x in range(W)]); a.save(d + '/rgba.bmp')
g = Image.new('L', (W, H)); g.putdata([(x * 11 + y * 3) % 256 for y in range(H) for x in range(W)]); g.save(d + '/grey.bmp')
im.quantize(40).save(d + '/palette.bmp')
m = Image.new('1', (W, H)); m.putdata([255 if (x * y) % 3 else 0 for y in range(H) for x in range(W)]); m.save(d + '/bilevel.bmp')
)");
  ASSERT_TRUE(extools::Run("/usr/bin/python3 " + script + " " + dir.Path()));
  struct Case { const char* name; TIEBitmapPixelFormat format; bool alpha; } cases[] = {
      {"rgb", ie24RGB, false}, {"rgba", ie24RGB, true}, {"grey", ie24RGB, false},
      {"palette", ie24RGB, false}, {"bilevel", ie1g, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(std::string(c.name) + ".bmp");
    const Bytes expected = extools::Capture("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                            "sys.stdout.buffer.write(Image.open('" + file + "').convert('RGBA').tobytes())\"");
    ASSERT_EQ(expected.size(), 23u * 17 * 4);
    auto l = ReadBytes(extools::FileBytes(file));
    ASSERT_FALSE(l->aborted);
    ASSERT_EQ(l->bitmap.PixelFormat(), c.format);
    ASSERT_EQ(l->alpha != nullptr, c.alpha);
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 23; ++x) {
        const uint8_t* e = &expected[(static_cast<size_t>(y) * 23 + x) * 4];
        ASSERT_EQ(l->bitmap.ReadColorAt(x, y), IEMakeRGB(e[0], e[1], e[2])) << x << "," << y;
        if (c.alpha) {
          // Pillow reads the fourth byte as padding: the values it wrote.
          ASSERT_EQ(l->alpha->GetValue(x, y), (x * 17 + y) % 256) << x << "," << y;
        }
      }
  }
}

// What the writer makes at every depth, run-length data and the core header
// included, another program decodes to the colours the picture was reduced to.
TEST(BmpFilter, WrittenFilesDecodeAlikeInAnotherProgram) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  struct Case { int bits, samples, compression, version, colours; } cases[] = {
      {1, 1, 0, 1, 2},  {1, 1, 0, 1, 9},  {4, 1, 0, 1, 12}, {4, 1, 1, 1, 12}, {8, 1, 0, 1, 60},
      {8, 1, 1, 1, 60}, {8, 1, 1, 2, 60}, {4, 1, 0, 2, 12}, {8, 3, 0, 1, 200}, {8, 3, 0, 2, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.samples << " samples, compression " << c.compression
                                    << ", version " << c.version << ", " << c.colours << " colours");
    TIEBitmap b;
    FillColours(b, 37, 9, c.colours);
    TIOParamsVals p(nullptr);
    p.BitsPerSample = c.bits;
    p.SamplesPerPixel = c.samples;
    p.BmpCompression = static_cast<uint8_t>(c.compression);
    p.BmpVersion = static_cast<uint8_t>(c.version);
    const Bytes file = WriteBytes(b, p);
    const std::string path = dir.File("w.bmp");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    auto ours = ReadBytes(file);
    ASSERT_FALSE(ours->aborted);
    const auto theirs = extools::MagickRgb(path);
    ASSERT_EQ(theirs.size(), 37u * 9 * 3);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 37; ++x) {
        const uint8_t* e = &theirs[(static_cast<size_t>(y) * 37 + x) * 3];
        ASSERT_EQ(ours->bitmap.ReadColorAt(x, y), IEMakeRGB(e[0], e[1], e[2])) << x << "," << y;
      }
  }
}

// A 32-bit file the writer makes from a picture with alpha: ImageMagick takes
// the fourth byte as opacity, Pillow as padding beside the same colours. With
// the alpha not saved the fourth byte is opaque for both.
TEST(BmpFilter, ThirtyTwoBitAlphaDecodesAlikeInAnotherProgram) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  const bool pillow = extools::Run("/usr/bin/python3 -c 'import PIL'");
  TempDir dir;
  constexpr int w = 19, h = 7;
  for (const bool saveAlpha : {true, false}) {
    SCOPED_TRACE(saveAlpha ? "alpha saved" : "alpha not saved");
    TIEBitmap b;
    FillColours(b, w, h, 40);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b.GetAlphaBitmap()->WriteByteAt(x, y, static_cast<uint8_t>(x * 13 + y * 29));
    TIOParamsVals p(nullptr);
    const Bytes file = WriteBytes(b, p, saveAlpha);
    ASSERT_EQ(file[28], 32);  // bits per pixel
    TByteReader fields(file);
    fields.Skip(46);
    EXPECT_EQ(fields.U32LE(), 0u);  // colours used
    EXPECT_EQ(fields.U32LE(), 1u);  // colours important
    const std::string path = dir.File(saveAlpha ? "a.bmp" : "o.bmp");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    const Bytes rgb = extools::MagickRgb(path), alpha = extools::MagickAlpha(path);
    ASSERT_EQ(rgb.size(), size_t{w} * h * 3);
    ASSERT_EQ(alpha.size(), size_t{w} * h);
    Bytes theirs;
    if (pillow)
      theirs = extools::Capture("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                "sys.stdout.buffer.write(Image.open('" + path + "').convert('RGBA').tobytes())\"");
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        const TRGB c = b.ReadRGBAt(x, y);
        ASSERT_EQ(IEMakeRGB(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]), b.ReadColorAt(x, y)) << x << "," << y;
        ASSERT_EQ(alpha[i], saveAlpha ? b.ReadAlphaAt(x, y) : 255) << x << "," << y;
        if (pillow) {
          ASSERT_EQ(theirs.size(), size_t{w} * h * 4);
          ASSERT_EQ((Bytes{theirs[4 * i], theirs[4 * i + 1], theirs[4 * i + 2], theirs[4 * i + 3]}),
                    (Bytes{c.r, c.g, c.b, 255}))
              << x << "," << y;
        }
      }
  }
}

// The header fields a write makes from the parameters and a read hands back,
// and progress: a read reports a row's percentage only when it changed, a
// run-length read at every end of row, a write before every row.
TEST(BmpFilter, HeaderFieldsAndProgress) {
  struct Case {
    int version, compression, bitsPerSample, samples;
    uint32_t headerSize, fileCompression, bits, coloursUsed, important;
  } cases[] = {{0, 0, 8, 3, 40, 0, 24, 0, 1u << 24}, {1, 1, 8, 1, 40, 1, 8, 256, 256},
               {3, 1, 4, 1, 64, 2, 4, 16, 16},      {3, 0, 1, 1, 64, 0, 1, 2, 2},
               {2, 1, 8, 1, 12, 0, 8, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << ", " << c.bits << " bits");
    TIEBitmap src;
    FillColours(src, 5, 300, c.bits == 1 ? 2 : 9);
    TIOParamsVals p(nullptr);
    p.BmpVersion = static_cast<uint8_t>(c.version);
    p.BmpCompression = static_cast<uint8_t>(c.compression);
    p.BitsPerSample = c.bitsPerSample;
    p.SamplesPerPixel = c.samples;
    p.SetDpiX(300);
    p.SetDpiY(72);
    TMemoryStream ms;
    std::atomic<bool> aborted{false};
    std::vector<int> events;
    TIOProgressRecord progress;
    progress.Aborting = &aborted;
    progress.OnProgress = [&](TObject*, int percent) { events.push_back(percent); };
    WriteBmpStream(ms, src, p, progress, false);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(events.size(), 300u);  // every row, unchanged percentages too
    Bytes bytes(static_cast<size_t>(ms.Size()));
    ms.SetPosition(0);
    ms.ReadBuffer(bytes.data(), ms.Size());
    TByteReader r(bytes);
    EXPECT_EQ(r.U16LE(), 19778);
    EXPECT_EQ(r.U32LE(), bytes.size());
    r.Skip(4);
    const uint32_t offset = r.U32LE();
    EXPECT_EQ(r.U32LE(), c.headerSize);
    const size_t entry = c.headerSize == 12 ? 3 : 4;
    EXPECT_EQ(offset, 14 + c.headerSize + (c.bits <= 8 ? entry << c.bits : 0));
    if (c.headerSize == 12) {
      EXPECT_EQ(r.U16LE(), 5);
      EXPECT_EQ(r.U16LE(), 300);
      EXPECT_EQ(r.U16LE(), 1);
      EXPECT_EQ(r.U16LE(), c.bits);
    } else {
      EXPECT_EQ(r.U32LE(), 5u);
      EXPECT_EQ(r.U32LE(), 300u);
      EXPECT_EQ(r.U16LE(), 1);
      EXPECT_EQ(r.U16LE(), c.bits);
      EXPECT_EQ(r.U32LE(), c.fileCompression);
      EXPECT_EQ(r.U32LE(), bytes.size() - offset);
      EXPECT_EQ(r.U32LE(), 11811u);  // Round(300 / 2.54 x 100)
      EXPECT_EQ(r.U32LE(), 2835u);
      EXPECT_EQ(r.U32LE(), c.coloursUsed);
      EXPECT_EQ(r.U32LE(), c.important);
      if (c.headerSize == 64) {
        EXPECT_EQ(Bytes(bytes.begin() + 54, bytes.begin() + 78), Bytes(24, 0));
      }
    }
    if (c.fileCompression) {
      EXPECT_EQ(Bytes(bytes.end() - 4, bytes.end()), (Bytes{0, 0, 0, 1}));
    }
    if (c.bits <= 8) {
      EXPECT_EQ(p.PaletteCount, 1 << c.bits);
    }

    auto l = std::make_unique<Loaded>();
    ms.SetPosition(0);
    TIOProgressRecord readProgress;
    readProgress.Aborting = &l->aborted;
    events.clear();
    readProgress.OnProgress = [&](TObject*, int percent) { events.push_back(percent); };
    ReadBmpStream(ms, l->bitmap, l->params, readProgress, l->alpha, {.defaultDpi = {11, 12}});
    ASSERT_FALSE(l->aborted);
    if (c.fileCompression) {
      EXPECT_EQ(events.size(), 300u);
    } else {
      std::vector<int> changed(100);
      for (int i = 0; i < 100; ++i) changed[static_cast<size_t>(i)] = i;
      EXPECT_EQ(events, changed);
    }
    EXPECT_EQ(l->params.BmpVersion, c.headerSize == 64 ? 3 : c.headerSize == 40 ? 1 : 2);  // 0 is any other size
    EXPECT_EQ(l->params.BmpCompression, c.fileCompression ? 1 : 0);
    EXPECT_EQ(l->params.Width, 5);
    EXPECT_EQ(l->params.OriginalHeight, 300);
    EXPECT_EQ(l->params.DpiX, c.headerSize == 12 ? 11 : 300);
    EXPECT_EQ(l->params.DpiY, c.headerSize == 12 ? 12 : 72);
    EXPECT_EQ(l->params.PaletteCount, c.bits <= 8 ? 1 << c.bits : 0);
    for (int y = 0; y < 300; y += 37)
      for (int x = 0; x < 5; ++x) ASSERT_EQ(l->bitmap.ReadColorAt(x, y), src.ReadColorAt(x, y)) << x << "," << y;
  }
  // Read side of the header: pixels per metre round to the nearest dpi and 0
  // takes the default; colours used above 256 count as 2^bits.
  BmpSpec spec{.width = 2, .height = 1, .bits = 8, .coloursUsed = 300, .data = Bytes(4, 1)};
  Bytes file = MakeBmp(spec);
  file[38] = 0xB3, file[39] = 0x0E;  // 3763 per metre: 95.58 dpi
  file[42] = file[43] = 0;           // 0 per metre
  auto l = std::make_unique<Loaded>();
  TMemoryStream ms;
  ms.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  ms.SetPosition(0);
  TIOProgressRecord progress;
  progress.Aborting = &l->aborted;
  ReadBmpStream(ms, l->bitmap, l->params, progress, l->alpha, {.headerOnly = true, .defaultDpi = {11, 12}});
  EXPECT_EQ(l->params.DpiX, 96);
  EXPECT_EQ(l->params.DpiY, 12);
  EXPECT_EQ(l->params.PaletteCount, 256);
  EXPECT_TRUE(l->bitmap.IsUnallocated());

  // A core header holds 16-bit sizes: a larger picture is refused, not
  // written with its sizes cut to their low bits.
  TIEBitmap wide(65536, 1, ie24RGB);
  TIOParamsVals core(nullptr);
  core.BmpVersion = 2;
  TMemoryStream out;
  std::atomic<bool> aborted{false};
  std::string reason;
  TIOProgressRecord wp;
  wp.Aborting = &aborted;
  wp.AbortReason = &reason;
  WriteBmpStream(out, wide, core, wp, false);
  EXPECT_TRUE(aborted);
  EXPECT_NE(reason.find("16-bit sizes"), std::string::npos) << reason;
  EXPECT_EQ(out.Size(), 0);
  core.BmpVersion = 1;
  EXPECT_EQ(WriteBytes(wide, core).size(), 54u + 65536 * 3);
}
