#include "imaging/io/formats/gif_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "platform/byte_reader.h"
#include "imaging/io/format_table.h"
#include "imaging/io/codecs/gif_lzw.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/unicode/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes StreamBytes(TMemoryStream& ms) {
  Bytes out(static_cast<size_t>(ms.Size()));
  ms.SetPosition(0);
  if (!out.empty()) ms.ReadBuffer(out.data(), ms.Size());
  return out;
}

Bytes Encode(const Bytes& px, int w, int h, bool interlaced, int bits) {
  TMemoryStream ms;
  GifLzwEncode(ms, h, w, interlaced, px.data(), bits);
  return StreamBytes(ms);
}

// Decodes; the position after the call (0 = restored).
int64_t Decode(const Bytes& data, Bytes& px, int w, int h, bool interlaced) {
  TMemoryStream ms;
  ms.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  ms.SetPosition(0);
  px.assign(static_cast<size_t>(w) * h, 0xEE);
  GifLzwDecode(ms, h, w, interlaced, px.data());
  return ms.Position();
}

// Codes of the given widths packed least significant bit first, as sub-blocks.
Bytes PackCodes(int codeSize, const std::vector<std::pair<int, int>>& codes, size_t blockSize = 255) {
  Bytes raw;
  uint32_t acc = 0;
  int held = 0;
  for (auto [code, width] : codes) {
    acc |= uint32_t(code) << held;
    held += width;
    while (held >= 8) raw.push_back(static_cast<uint8_t>(acc)), acc >>= 8, held -= 8;
  }
  if (held) raw.push_back(static_cast<uint8_t>(acc));
  Bytes out = {static_cast<uint8_t>(codeSize)};
  for (size_t i = 0; i < raw.size(); i += blockSize) {
    const size_t n = std::min(blockSize, raw.size() - i);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(i), raw.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  out.push_back(0);
  return out;
}

// Re-blocks LZW data (code size byte, sub-blocks, terminator) into sub-blocks of n bytes.
Bytes Reblock(const Bytes& lzw, size_t n) {
  Bytes raw;
  size_t i = 1;
  while (i < lzw.size() && lzw[i] != 0) {
    raw.insert(raw.end(), lzw.begin() + static_cast<std::ptrdiff_t>(i + 1),
               lzw.begin() + static_cast<std::ptrdiff_t>(i + 1 + lzw[i]));
    i += 1 + lzw[i];
  }
  Bytes out = {lzw[0]};
  for (size_t k = 0; k < raw.size(); k += n) {
    const size_t m = std::min(n, raw.size() - k);
    out.push_back(static_cast<uint8_t>(m));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(k), raw.begin() + static_cast<std::ptrdiff_t>(k + m));
  }
  out.push_back(0);
  return out;
}

struct Frame {
  int left = 0, top = 0, width = 4, height = 3;
  Bytes pixels;  // indexes
  std::vector<TRGB> localTable{};
  bool interlaced = false;
  int disposal = 0, transparent = -1;
};

// A GIF with a global table (red, green, blue order) of 2^bits entries.
Bytes MakeGif(int screenW, int screenH, const std::vector<TRGB>& global, int bits, const std::vector<Frame>& frames,
              const std::vector<std::string>& comments = {}) {
  TByteWriter w;
  w.Bytes("GIF89a", 6);
  w.U16LE(static_cast<uint16_t>(screenW));
  w.U16LE(static_cast<uint16_t>(screenH));
  w.U8(global.empty() ? 0 : static_cast<uint8_t>(0x80 | (bits - 1)));
  w.U8(0);
  w.U8(0);
  for (size_t i = 0; i < (global.empty() ? 0 : size_t(1) << bits); ++i) {
    const TRGB c = i < global.size() ? global[i] : TRGB{};
    w.U8(c.r), w.U8(c.g), w.U8(c.b);
  }
  for (size_t k = 0; k < frames.size(); ++k) {
    const Frame& f = frames[k];
    if (k < comments.size()) {
      w.U8(0x21), w.U8(0xFE), w.U8(static_cast<uint8_t>(comments[k].size()));
      w.Bytes(comments[k].data(), comments[k].size());
      w.U8(0);
    }
    w.U8(0x21), w.U8(0xF9), w.U8(4);
    w.U8(static_cast<uint8_t>((f.disposal << 2) | (f.transparent >= 0 ? 1 : 0)));
    w.U16LE(0);
    w.U8(static_cast<uint8_t>(std::max(f.transparent, 0)));
    w.U8(0);
    w.U8(0x2C);
    w.U16LE(static_cast<uint16_t>(f.left)), w.U16LE(static_cast<uint16_t>(f.top));
    w.U16LE(static_cast<uint16_t>(f.width)), w.U16LE(static_cast<uint16_t>(f.height));
    int localBits = 0;
    while (!f.localTable.empty() && (1u << localBits) < f.localTable.size()) ++localBits;
    localBits = std::max(localBits, 1);
    w.U8(static_cast<uint8_t>((f.localTable.empty() ? 0 : 0x80 | (localBits - 1)) | (f.interlaced ? 0x40 : 0)));
    for (size_t i = 0; i < (f.localTable.empty() ? 0 : size_t(1) << localBits); ++i) {
      const TRGB c = i < f.localTable.size() ? f.localTable[i] : TRGB{};
      w.U8(c.r), w.U8(c.g), w.U8(c.b);
    }
    const Bytes lzw = Encode(f.pixels, f.width, f.height, f.interlaced, std::max(bits, localBits));
    w.Bytes(lzw.data(), lzw.size());
  }
  w.U8(0x3B);
  return w.Data();
}

struct Loaded {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  std::unique_ptr<TIEMask> alpha;
  int32_t frames = 0;
  std::atomic<bool> aborted{false};
};

std::unique_ptr<Loaded> ReadBytes(const Bytes& bytes, int index = 0, bool native = false) {
  auto l = std::make_unique<Loaded>();
  l->params.GifImageIndex = index;
  l->params.NativePixelFormat = native;
  TMemoryStream ms;
  if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  ms.SetPosition(0);
  TIOProgressRecord progress;
  progress.Aborting = &l->aborted;
  ReadGifStream(ms, l->bitmap, l->frames, l->params, progress, l->alpha, {.lzwDecode = GifLzwDecode});
  return l;
}

Bytes WriteBytes(TIEBitmap& b, TIOParamsVals& params) {
  params.GifLzwEncoder = GifLzwEncode;
  TMemoryStream ms;
  std::atomic<bool> aborted{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  WriteGifStream(ms, b, params, progress);
  EXPECT_FALSE(aborted);
  return StreamBytes(ms);
}

Bytes RandomPixels(size_t n, int bits, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes px(n);
  for (auto& p : px) p = static_cast<uint8_t>(rng() & ((1u << bits) - 1));
  return px;
}

const TRGB kRed = IEMakeRGB(255, 0, 0), kGreen = IEMakeRGB(0, 255, 0), kBlue = IEMakeRGB(0, 0, 255);

}  // namespace

TEST(GifLzw, RoundTripsEveryDepthAndInterlace) {
  for (int bits = 1; bits <= 8; ++bits)
    for (int h = 1; h <= 9; ++h)
      for (bool interlaced : {false, true}) {
        const int w = 7;
        const Bytes px = RandomPixels(static_cast<size_t>(w) * h, bits, static_cast<unsigned>(bits * 31 + h));
        const Bytes data = Encode(px, w, h, interlaced, bits);
        EXPECT_EQ(data[0], std::max(bits, 2));
        Bytes back;
        EXPECT_EQ(Decode(data, back, w, h, interlaced), static_cast<int64_t>(data.size()));
        ASSERT_EQ(back, px) << bits << " bits, height " << h << (interlaced ? " interlaced" : "");
      }
  // Many distinct strings fill the table: the encoder clears it and goes on;
  // codes that straddle sub-blocks decode as one run.
  const Bytes px = RandomPixels(300 * 200, 8, 5);
  const Bytes data = Encode(px, 300, 200, false, 8);
  Bytes back;
  Decode(data, back, 300, 200, false);
  EXPECT_EQ(back, px);
  Decode(Reblock(data, 1), back, 300, 200, false);
  EXPECT_EQ(back, px);
}

TEST(GifLzw, DamagedCodesRestoreThePosition) {
  Bytes px;
  // Code size 2: clear 4, end 5, first free 6; widths start at 3 bits.
  EXPECT_GT(Decode(PackCodes(2, {{4, 3}, {1, 3}, {2, 3}, {5, 3}}), px, 2, 1, false), 0);
  EXPECT_EQ(px, (Bytes{1, 2}));
  EXPECT_EQ(Decode(PackCodes(2, {{4, 3}, {1, 3}, {7, 3}}), px, 4, 1, false), 0);  // above the next free code
  // Codes not yet in the table where no string precedes them: right after a
  // clear code, and first in data that starts without one. Index 0 in their
  // place made a whole frame of wrong pixels.
  EXPECT_EQ(Decode(PackCodes(2, {{4, 3}, {6, 3}, {1, 3}, {5, 3}}), px, 2, 1, false), 0);
  EXPECT_EQ(Decode(PackCodes(2, {{4, 3}, {7, 3}, {1, 3}, {5, 3}}), px, 2, 1, false), 0);
  EXPECT_EQ(Decode(PackCodes(2, {{6, 3}, {1, 3}, {5, 3}}), px, 2, 1, false), 0);
  // A clear code and the end code with data behind them fail; at the very
  // end of the data, after the frame's pixels, they end decoding normally.
  EXPECT_EQ(Decode(PackCodes(2, {{4, 3}, {5, 3}, {1, 3}, {1, 3}, {1, 3}}), px, 4, 1, false), 0);
  EXPECT_GT(Decode(PackCodes(2, {{4, 3}, {1, 3}, {2, 3}, {4, 3}, {5, 3}}), px, 2, 1, false), 0);
  // Code sizes out of range are refused.
  EXPECT_EQ(Decode(PackCodes(12, {{0, 13}}), px, 4, 1, false), 0);
  EXPECT_EQ(Decode(PackCodes(1, {{2, 2}}), px, 4, 1, false), 0);
  // A table filled to 4096 codes goes on without a clear code, as encoders
  // that defer clearing write it: codes keep 12 bits and add no entries.
  std::vector<std::pair<int, int>> codes = {{256, 9}, {0, 9}};
  int nextFree = 258, width = 9;
  while (nextFree < 4096) {
    codes.push_back({0, width});
    if (++nextFree == (1 << width) && width < 12) ++width;
  }
  codes.push_back({1, 12});
  codes.push_back({4095, 12});  // the last entry: two zeros
  codes.push_back({257, 12});
  EXPECT_GT(Decode(PackCodes(8, codes), px, 3842, 1, false), 0);
  Bytes want(3842, 0xEE);
  std::fill_n(want.begin(), 4096 - 258 + 1, 0);
  want[4096 - 258 + 1] = 1;
  want[4096 - 258 + 2] = want[4096 - 258 + 3] = 0;
  EXPECT_EQ(px, want);
  // Codes that end before the frame's last pixel, by the end code or with
  // the data, lose the rest of the frame: the position is restored. Data
  // without a terminator or an end code is whole once the frame is.
  EXPECT_EQ(Decode(PackCodes(2, {{4, 3}, {1, 3}, {5, 3}}), px, 3, 1, false), 0);
  EXPECT_EQ(Decode(PackCodes(2, {{4, 3}, {1, 3}}), px, 3, 1, false), 0);
  EXPECT_EQ(Decode(Bytes{2, 0}, px, 3, 1, false), 0);
  Bytes cut = PackCodes(2, {{4, 3}, {1, 3}});
  cut.pop_back();
  EXPECT_GT(Decode(cut, px, 1, 1, false), 0);
  EXPECT_EQ(px, (Bytes{1}));
}

// LZW data cut at every length: the frame is whole (only the end code or
// the terminator went) or the position is restored, never index 0 in place
// of the lost pixels.
TEST(GifLzw, CutAtEveryLength) {
  const int w = 23, h = 9;
  const Bytes pixels = RandomPixels(size_t(w) * h, 3, 7);
  const Bytes whole = Encode(pixels, w, h, false, 3);
  Bytes px;
  ASSERT_GT(Decode(whole, px, w, h, false), 0);
  ASSERT_EQ(px, pixels);
  for (size_t n = 0; n < whole.size(); ++n) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    if (Decode(cut, px, w, h, false) > 0) {
      EXPECT_EQ(px, pixels) << "cut at " << n << " of " << whole.size();
    }
  }
}

// The encoder's own stream, walked code by code: full 254-byte sub-blocks
// but the last, a clear code as soon as the table holds 4096 codes (a
// decoder that needs one would otherwise fail), codes after it at c + 1 bits
// again, and the end code as the last code.
TEST(GifLzw, EncoderBlocksAndClearCodes) {
  for (int bits : {2, 8}) {
    const Bytes px = RandomPixels(300 * 200, bits, 11);
    const Bytes data = Encode(px, 300, 200, false, bits);
    Bytes raw;
    size_t i = 1;
    while (data[i] != 0) {
      const size_t n = data[i];
      const bool last = data[i + 1 + n] == 0;
      if (!last) {
        EXPECT_EQ(n, 254u) << "sub-block at " << i;
      }
      raw.insert(raw.end(), data.begin() + static_cast<std::ptrdiff_t>(i + 1),
                 data.begin() + static_cast<std::ptrdiff_t>(i + 1 + n));
      i += 1 + n;
    }
    EXPECT_EQ(i + 1, data.size());
    const int s = data[0], clear = 1 << s, end = clear + 1;
    size_t bitPos = 0;
    auto read = [&](int width) {
      int code = 0;
      for (int b = 0; b < width; ++b, ++bitPos)
        if (raw.at(bitPos / 8) >> (bitPos % 8) & 1) code |= 1 << b;
      return code;
    };
    int width = s + 1, nextFree = clear + 2, clears = 0, code = 0;
    bool afterClear = false;
    while ((code = read(width)) != end) {
      if (code == clear) {
        ++clears;
        width = s + 1;
        nextFree = clear + 2;
        afterClear = true;
        continue;
      }
      ASSERT_LE(code, nextFree);
      ASSERT_LT(nextFree, 4096) << "a code other than clear with the table full";
      if (afterClear) {
        afterClear = false;
        continue;
      }
      if (++nextFree == (1 << width) && width < 12) ++width;
    }
    EXPECT_EQ((bitPos + 7) / 8, raw.size());
    EXPECT_GT(clears, bits == 8 ? 2 : 0);
  }
}

TEST(GifFilter, FramesTablesAndTransparency) {
  const std::vector<TRGB> global = {kRed, kGreen, kBlue, TRGB{}};
  Frame a{.width = 4, .height = 3, .pixels = Bytes(12, 0)};
  Frame b{.left = 1, .top = 1, .width = 2, .height = 2, .pixels = {1, 2, 2, 3}, .transparent = 3};
  Frame c{.width = 3, .height = 2, .pixels = {0, 1, 2, 3, 1, 0}, .localTable = {kBlue, kRed, kGreen},
          .interlaced = true};
  const Bytes file = MakeGif(4, 3, global, 2, {a, b, c}, {"one", "two", "three"});

  auto second = ReadBytes(file, 1);
  ASSERT_FALSE(second->aborted);
  EXPECT_EQ(second->frames, 3);
  EXPECT_EQ(second->params.GifComments.Count(), 3);
  EXPECT_EQ(second->params.GifXPos, 1);
  EXPECT_TRUE(second->params.GifTransparent);
  ASSERT_NE(second->alpha, nullptr);
  EXPECT_EQ(second->alpha->GetValue(1, 1), 0);
  EXPECT_EQ(second->alpha->GetValue(0, 0), 255);
  EXPECT_EQ(second->bitmap.ReadColorAt(0, 0), kGreen);

  // The local table of an interlaced frame.
  auto third = ReadBytes(file, 2);
  EXPECT_TRUE(third->params.GifInterlaced);
  EXPECT_EQ(third->params.PaletteCount, 4);
  EXPECT_EQ(third->bitmap.ReadColorAt(0, 0), kBlue);
  EXPECT_EQ(third->bitmap.ReadColorAt(1, 1), kRed);
  auto native = ReadBytes(file, 2, true);
  EXPECT_EQ(native->bitmap.PixelFormat(), ie8p);

  // An index past the last frame fills nothing, but counts the frames.
  auto none = ReadBytes(file, 7);
  EXPECT_FALSE(none->aborted);
  EXPECT_EQ(none->frames, 3);
  EXPECT_EQ(none->bitmap.Width(), 0);

  // One bit: black and white stays one bit (all nine columns), other colours become colour.
  Frame bw{.width = 9, .height = 2, .pixels = {0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}};
  auto l = ReadBytes(MakeGif(9, 2, {TRGB{}, TRGB{255, 255, 255}}, 1, {bw}));
  ASSERT_EQ(l->bitmap.PixelFormat(), ie1g);
  EXPECT_EQ(l->bitmap.ReadColorAt(8, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(l->bitmap.ReadColorAt(8, 1), TRGB{});
  auto rb = ReadBytes(MakeGif(9, 2, {kRed, kBlue}, 1, {bw}));
  ASSERT_EQ(rb->bitmap.PixelFormat(), ie24RGB);
  EXPECT_EQ(rb->bitmap.ReadColorAt(8, 0), kBlue);

  // Indexes beyond the table read black, never memory past it.
  auto beyond = ReadBytes(MakeGif(2, 1, {kRed, kBlue}, 1, {Frame{.width = 2, .height = 1, .pixels = {3, 1}}}));
  EXPECT_EQ(beyond->bitmap.ReadColorAt(0, 0), TRGB{});
  EXPECT_EQ(beyond->bitmap.ReadColorAt(1, 0), kBlue);

  // Without any table: black and white.
  auto bare = ReadBytes(MakeGif(9, 2, {}, 1, {bw}));
  EXPECT_EQ(bare->bitmap.ReadColorAt(1, 0), (TRGB{255, 255, 255}));
}

// Without an LZW decoder installed nothing can be decoded: the load says so,
// rather than calling the frame's data damaged.
TEST(GifFilter, NoDecoderIsRefusedWithItsOwnReason) {
  Frame f{.width = 2, .height = 1, .pixels = {0, 1}};
  const Bytes file = MakeGif(2, 1, {kRed, kBlue}, 1, {f});
  TMemoryStream ms;
  ms.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  ms.SetPosition(0);
  std::atomic<bool> aborted{false};
  std::string reason;
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  progress.AbortReason = &reason;
  TIEBitmap bitmap;
  TIOParamsVals params(nullptr);
  int frames = 0;
  std::unique_ptr<TIEMask> alpha;
  ReadGifStream(ms, bitmap, frames, params, progress, alpha, {.lzwDecode = nullptr});
  EXPECT_TRUE(aborted);
  EXPECT_EQ(reason, "GIF: no LZW decoder is installed");
  EXPECT_EQ(bitmap.Width(), 0);
}

TEST(GifFilter, WriterTablesCommentsAndTransparency) {
  // At most 2^bits colours are written exactly, in the order first met.
  TIEBitmap b(5, 2, ie24RGB);
  const TRGB colours[] = {kRed, kGreen, kBlue};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) b.WriteRGBAt(x, y, colours[(x + y) % 3]);
  TIOParamsVals p(nullptr);
  p.BitsPerSample = 2;
  p.GifComments.Add("");
  p.GifComments.Add(std::string(600, 'c'));
  const Bytes file = WriteBytes(b, p);
  EXPECT_EQ(file[13], 255);  // red
  EXPECT_EQ(file[17], 255);  // green
  auto l = ReadBytes(file);
  ASSERT_FALSE(l->aborted);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(l->bitmap.ReadColorAt(x, 1), b.ReadColorAt(x, 1));
  ASSERT_EQ(l->params.GifComments.Count(), 3);  // 255 + 255 + 90, the empty one left out
  EXPECT_EQ(l->params.GifComments[2].size(), 90u);

  // Without comments the file still ends with an empty comment and the trailer.
  TIOParamsVals q(nullptr);
  q.BitsPerSample = 8;
  const Bytes plain = WriteBytes(b, q);
  EXPECT_EQ(Bytes(plain.end() - 4, plain.end()), (Bytes{0x21, 0xFE, 0x00, 0x3B}));

  // An alpha channel at 8 bits: 255 colours and index 255 for every pixel
  // that is not opaque.
  TIEBitmap a(6, 3, ie24RGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) a.WriteRGBAt(x, y, IEMakeRGB(uint8_t(x * 40), uint8_t(y * 80), 7));
  a.GetAlphaBitmap()->Fill(255);
  a.WriteAlphaAt(4, 2, 100);
  TIOParamsVals r(nullptr);
  r.BitsPerSample = 8;
  r.NativePixelFormat = true;
  auto back = ReadBytes(WriteBytes(a, r), 0, true);
  EXPECT_EQ(back->params.PaletteCount, 256);
  ASSERT_NE(back->alpha, nullptr);
  EXPECT_EQ(back->bitmap.ReadByteAt(4, 2), 255);
  EXPECT_EQ(back->alpha->GetValue(4, 2), 0);
  EXPECT_EQ(back->alpha->GetValue(3, 2), 255);

  // Palette indexes beyond a 2-bit table make the picture colour first.
  TIEBitmap pal(3, 1, ie8p);
  pal.SetPaletteEntry(200, kBlue);
  pal.SetPaletteEntry(1, kRed);
  pal.WriteByteAt(0, 0, 200);
  pal.WriteByteAt(1, 0, 1);
  pal.WriteByteAt(2, 0, 200);
  TIOParamsVals t(nullptr);
  t.BitsPerSample = 2;
  auto pl = ReadBytes(WriteBytes(pal, t));
  EXPECT_EQ(pl->bitmap.ReadColorAt(0, 0), kBlue);
  EXPECT_EQ(pl->bitmap.ReadColorAt(1, 0), kRed);

  // Grey pictures get the grey ramp; interlaced output reads back the same.
  TIEBitmap g(7, 9, ie24RGB);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 7; ++x) g.WriteRGBAt(x, y, TRGB{uint8_t(y * 17), uint8_t(y * 17), uint8_t(y * 17)});
  TIOParamsVals s(nullptr);
  s.BitsPerSample = 4;
  s.GifInterlaced = true;
  auto gl = ReadBytes(WriteBytes(g, s));
  EXPECT_EQ(gl->params.Palette[3], (TRGB{51, 51, 51}));
  EXPECT_EQ(gl->params.Palette[15], (TRGB{255, 255, 255}));
  for (int y = 0; y < 9; ++y) EXPECT_EQ(gl->bitmap.ReadColorAt(0, y), g.ReadColorAt(0, y)) << y;
}

// Files made by Pillow and ImageMagick decode to what Pillow decodes; a
// frame of an animation is composed over the frames before it.
TEST(GifFilter, FilesOfOtherProgramsDecodeAlike) {
  if (!extools::Run("/usr/bin/python3 -c 'import PIL'")) GTEST_SKIP() << "Pillow is not installed";
  TempDir dir;
  const std::string script = dir.Write("make.py", R"(
import sys
from PIL import Image
d = sys.argv[1]
W, H = 21, 13
im = Image.new('RGB', (W, H)); im.putdata([((x * 12) % 256, (y * 19) % 256, (x * y * 7) % 256) for y in range(H) for x in range(W)])
p = im.quantize(50)
p.save(d + '/plain.gif', interlace=False)
p.save(d + '/interlaced.gif', interlace=True)
p.save(d + '/trns.gif', transparency=3)
frames = [Image.new('P', (W, H)) for _ in range(3)]
pal = [0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255] + [9] * 756
for k, f in enumerate(frames):
    f.putpalette(pal)
    f.putdata([(x + y + k) % 4 for y in range(H) for x in range(W)])
frames[0].save(d + '/anim.gif', save_all=True, append_images=frames[1:], disposal=[1, 2, 1], optimize=False)
for n in ['plain', 'interlaced', 'trns']:
    open(d + '/' + n + '.rgba', 'wb').write(Image.open(d + '/' + n + '.gif').convert('RGBA').tobytes())
a = Image.open(d + '/anim.gif')
for k in range(3):
    a.seek(k); open(d + '/anim%d.rgba' % k, 'wb').write(a.convert('RGBA').tobytes())
)");
  ASSERT_TRUE(extools::Run("/usr/bin/python3 " + script + " " + dir.Path()));
  if (extools::Have("convert")) {
    ASSERT_TRUE(extools::Run("convert " + dir.File("plain.gif") + " -interlace GIF " + dir.File("magick.gif")));
    ASSERT_TRUE(extools::Run("cp " + dir.File("plain.rgba") + " " + dir.File("magick.rgba")));
  }
  for (const char* name : {"plain", "interlaced", "trns", "magick", "anim0", "anim1", "anim2"}) {
    const std::string n = name;
    const bool anim = n.rfind("anim", 0) == 0;
    const Bytes expected = extools::FileBytes(dir.File(n + ".rgba"));
    if (expected.empty()) continue;  // no ImageMagick
    IERegisterFormat(ioftGif);
    TDudarEzIO io;
    io.Params().GifLzwDecoder = GifLzwDecode;
    io.Params().GifImageIndex = anim ? n[4] - '0' : 0;
    const int frames = io.LoadFromFileGif(dir.File((anim ? std::string("anim") : n) + ".gif"));
    ASSERT_FALSE(io.Aborting()) << n;
    EXPECT_EQ(frames, anim ? 3 : 1) << n;
    TIEBitmap& b = *io.GetIEBitmap();
    ASSERT_EQ(b.Width(), 21) << n;
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 21; ++x) {
        const uint8_t* e = &expected[(static_cast<size_t>(y) * 21 + x) * 4];
        const uint8_t alpha = b.HasAlpha() ? b.ReadAlphaAt(x, y) : 255;
        ASSERT_EQ(alpha, e[3]) << n << " at " << x << "," << y;
        if (e[3]) {
          ASSERT_EQ(b.ReadColorAt(x, y), (TRGB{e[2], e[1], e[0]})) << n << " at " << x << "," << y;
        }
      }
  }
}

TEST(GifFilter, DamagedFilesStayInBounds) {
  const Bytes good = MakeGif(4, 3, {kRed, kGreen}, 1, {Frame{.pixels = Bytes(12, 1)}});
  ASSERT_FALSE(ReadBytes(good)->aborted);
  for (size_t cut = 0; cut < good.size(); ++cut) ReadBytes(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
  Bytes notGif = good;
  notGif[0] = 'J';
  EXPECT_TRUE(ReadBytes(notGif)->aborted);
  // A frame whose LZW data the decoder refuses (code size 12) aborts the read.
  Bytes bad = good;
  const size_t codeSizeAt = 13 + 6 + 8 + 10;  // header, table, control, descriptor
  ASSERT_EQ(bad[codeSizeAt], 2);
  bad[codeSizeAt] = 12;
  EXPECT_TRUE(ReadBytes(bad)->aborted);
  // A frame whose codes end after its first pixel, terminator and trailer in
  // place, is damaged rather than a picture of mostly index 0.
  Bytes shortFrame(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(codeSizeAt));
  const Bytes codes = PackCodes(2, {{4, 3}, {1, 3}, {5, 3}});
  shortFrame.insert(shortFrame.end(), codes.begin(), codes.end());
  shortFrame.push_back(0x3B);
  EXPECT_TRUE(ReadBytes(shortFrame)->aborted);
}

TEST(GifFilter, LoadingComposesFramesOverThoseBefore) {
  IERegisterFormat(ioftGif);
  const std::vector<TRGB> global = {TRGB{}, kRed, kGreen, kBlue};
  Frame base{.width = 4, .height = 3, .pixels = Bytes(12, 1)};                                    // all red
  Frame cleared{.left = 0, .top = 0, .width = 2, .height = 1, .pixels = {2, 2}, .disposal = 2};   // green, then background
  Frame last{.left = 2, .top = 2, .width = 2, .height = 1, .pixels = {3, 0}, .transparent = 0};  // blue, a hole
  const Bytes file = MakeGif(4, 3, global, 2, {base, cleared, last});
  auto load = [&](int index) {
    auto io = std::make_unique<TDudarEzIO>();
    io->Params().GifLzwDecoder = GifLzwDecode;
    io->Params().GifImageIndex = index;
    TMemoryStream ms;
    ms.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    ms.SetPosition(0);
    EXPECT_EQ(io->LoadFromStreamGif(ms), 3);
    return io;
  };
  auto io = load(2);
  TIEBitmap& b = *io->GetIEBitmap();
  ASSERT_EQ(b.Width(), 4);
  EXPECT_EQ(b.ReadAlphaAt(0, 0), 0);  // frame 1's rectangle, restored to the background
  EXPECT_EQ(b.ReadColorAt(0, 0), TRGB{});
  EXPECT_EQ(b.ReadColorAt(2, 0), kRed);
  EXPECT_EQ(b.ReadColorAt(2, 2), kBlue);
  EXPECT_EQ(b.ReadColorAt(3, 2), kRed);  // the transparent pixel shows the frame below
  EXPECT_EQ(b.ReadAlphaAt(3, 2), 255);
  EXPECT_EQ(io->Params().GifXPos, 0);
  auto first = load(1);
  EXPECT_EQ(first->GetIEBitmap()->ReadColorAt(0, 0), kGreen);
  EXPECT_EQ(first->GetIEBitmap()->ReadColorAt(3, 0), kRed);

  // One frame: no composing, the frame's own format and its mask as alpha.
  const Bytes one = MakeGif(3, 1, {TRGB{}, TRGB{255, 255, 255}}, 1,
                            {Frame{.width = 3, .height = 1, .pixels = {0, 1, 1}, .transparent = 0}});
  TDudarEzIO single;
  single.Params().GifLzwDecoder = GifLzwDecode;
  TMemoryStream ms;
  ms.WriteBuffer(one.data(), static_cast<int64_t>(one.size()));
  ms.SetPosition(0);
  EXPECT_EQ(single.LoadFromStreamGif(ms), 1);
  EXPECT_EQ(single.GetIEBitmap()->PixelFormat(), ie1g);
  ASSERT_TRUE(single.GetIEBitmap()->HasAlpha());
  EXPECT_EQ(single.GetIEBitmap()->ReadAlphaAt(0, 0), 0);
  EXPECT_EQ(single.GetIEBitmap()->ReadAlphaAt(1, 0), 255);

  // A file without a frame is a failed load, not the picture held before.
  const Bytes empty = MakeGif(3, 1, {TRGB{}, TRGB{255, 255, 255}}, 1, {});
  TMemoryStream none;
  none.WriteBuffer(empty.data(), static_cast<int64_t>(empty.size()));
  none.SetPosition(0);
  EXPECT_EQ(single.LoadFromStreamGif(none), 0);
  EXPECT_TRUE(single.Aborting());
}

// Frames composed from a black-and-white file stay one bit; a frame of
// another table under it keeps its colours in 24 bits. The frame loop reports
// Trunc(i x 100 / frames) after each frame it read, the reader's own progress
// only for frame 0.
TEST(GifFilter, ComposedFramesKeepOneBitAndReportEachFrame) {
  IERegisterFormat(ioftGif);
  const TRGB white{255, 255, 255};
  const std::vector<TRGB> bw = {TRGB{}, white};
  Frame all{.width = 4, .height = 3, .pixels = Bytes(12, 1)};
  Frame dot{.left = 1, .top = 1, .width = 1, .height = 1, .pixels = {0}};
  Frame hole{.left = 3, .top = 2, .width = 1, .height = 1, .pixels = {0}, .transparent = 0};
  Frame red = dot;
  red.localTable = {kRed, kGreen};
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    int index;
    TIEBitmapPixelFormat format;
    std::vector<int> events;
  } cases[] = {
      {"black and white, frame 2", {all, dot, hole}, 2, ie1g, {0, 33, 66, 100}},
      {"black and white, frame 1", {all, dot, hole}, 1, ie1g, {0, 33, 100}},
      {"a colour frame under a black-and-white one", {all, red, hole}, 2, ie24RGB, {0, 33, 66, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = MakeGif(4, 3, bw, 1, c.frames);
    TDudarEzIO io;
    io.Params().GifLzwDecoder = GifLzwDecode;
    io.Params().GifImageIndex = c.index;
    std::vector<int> events;
    io.SetOnProgress([&](TObject*, int32_t percent) { events.push_back(percent); });
    TMemoryStream ms;
    ms.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    ms.SetPosition(0);
    EXPECT_EQ(io.LoadFromStreamGif(ms), 3);
    ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
    TIEBitmap& b = *io.GetIEBitmap();
    EXPECT_EQ(b.PixelFormat(), c.format);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(b.ReadColorAt(0, 0), white);
    EXPECT_EQ(b.ReadColorAt(1, 1), c.format == ie1g ? TRGB{} : kRed);
    ASSERT_TRUE(b.HasAlpha());
    EXPECT_EQ(b.ReadAlphaAt(3, 2), 255);  // the hole shows the frame below
  }
}

// A screen or frame larger than the file's data could paint (LZW gives at
// most about 4,094 pixels for a 12-bit code) is a header's claim: a few dozen
// bytes asked for a composed picture of 16384 x 16384 (a gigabyte, seconds).
TEST(GifFilter, SizesNoDataStandBehindAreNotAllocated) {
  IERegisterFormat(ioftGif);
  const std::vector<TRGB> bw = {TRGB{}, TRGB{255, 255, 255}};
  const Frame dot{.width = 1, .height = 1, .pixels = {1}};
  // One pixel's data behind a descriptor of 16384 x 16384.
  Bytes big = MakeGif(16384, 16384, bw, 1, {dot});
  size_t descriptor = 13 + 6;
  while (big[descriptor] != 0x2C) ++descriptor;
  for (size_t at : {descriptor + 5, descriptor + 7}) big[at] = 0, big[at + 1] = 0x40;
  struct Case {
    const char* name;
    Bytes file;
    bool aborted;
    int32_t width;
  } cases[] = {
      {"two dots on a huge screen", MakeGif(16384, 16384, bw, 1, {dot, dot}), false, 1},
      {"a huge frame of one pixel's data", big, true, 0},
      {"two dots on a screen the data could paint", MakeGif(64, 64, bw, 1, {dot, dot}), false, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDudarEzIO io;
    io.Params().GifLzwDecoder = GifLzwDecode;
    io.Params().GifImageIndex = 1;
    TMemoryStream ms;
    ms.WriteBuffer(c.file.data(), static_cast<int64_t>(c.file.size()));
    ms.SetPosition(0);
    io.LoadFromStreamGif(ms);
    EXPECT_EQ(io.Aborting(), c.aborted) << io.GetAbortReason();
    if (c.aborted) {
      EXPECT_EQ(io.GetAbortReason(), "GIF: frame of 16384x16384 pixels refused");  // before any allocation
    } else {
      EXPECT_EQ(io.GetIEBitmap()->Width(), c.width);
    }
  }
}

// The fields a read hands the parameters, the progress of a read and a write,
// and the header, control and descriptor bytes a write takes from them.
TEST(GifFilter, ParameterFieldsAndProgress) {
  const std::vector<TRGB> global = {kRed, kGreen, kBlue, TRGB{}};
  Frame a{.width = 4, .height = 3, .pixels = Bytes(12, 0)};
  Frame b{.left = 2, .top = 1, .width = 2, .height = 2, .pixels = {1, 2, 2, 3}, .disposal = 3, .transparent = 2};
  Bytes file = MakeGif(6, 5, global, 2, {a, b});
  file[11] = 2;   // background index: blue
  file[12] = 49;  // aspect byte
  const size_t delayAt = 13 + 12 + 4;  // the first control block's delay
  file[delayAt] = 0x34, file[delayAt + 1] = 0x12;

  std::vector<int> events;
  auto read = [&](int index, bool headerOnly, bool ignoreTransparency) {
    auto l = std::make_unique<Loaded>();
    l->params.GifImageIndex = index;
    TMemoryStream ms;
    ms.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    ms.SetPosition(0);
    TIOProgressRecord progress;
    progress.Aborting = &l->aborted;
    events.clear();
    progress.OnProgress = [&](TObject*, int32_t percent) { events.push_back(percent); };
    ReadGifStream(ms, l->bitmap, l->frames, l->params, progress, l->alpha,
                  {.headerOnly = headerOnly, .ignoreTransparency = ignoreTransparency, .defaultDpi = {150, 75},
                   .lzwDecode = GifLzwDecode});
    return l;
  };
  auto first = read(0, false, false);
  ASSERT_FALSE(first->aborted);
  EXPECT_EQ(events, (std::vector<int>{0, 30, 70, 100}));
  EXPECT_EQ(first->params.GifVersion, "GIF89a");
  EXPECT_EQ(first->params.GifWinWidth, 6);
  EXPECT_EQ(first->params.GifWinHeight, 5);
  EXPECT_EQ(first->params.GifRatio, 49);
  EXPECT_EQ(first->params.GifBackground, kBlue);
  EXPECT_EQ(first->params.DpiX, 150);
  EXPECT_EQ(first->params.DpiY, 75);
  EXPECT_EQ(first->params.SamplesPerPixel, 1);
  EXPECT_EQ(first->params.GifDelayTime, 0x1234);
  EXPECT_EQ(first->params.GifImageCount, 2);
  auto second = read(1, false, false);
  EXPECT_EQ(second->params.GifXPos, 2);
  EXPECT_EQ(second->params.GifYPos, 1);
  EXPECT_EQ(second->params.Width, 2);
  EXPECT_EQ(second->params.OriginalHeight, 2);
  EXPECT_EQ(second->params.GifDisposal, 3);
  EXPECT_EQ(second->params.GifDelayTime, 0);  // the first frame's delay is not this frame's
  EXPECT_TRUE(second->params.GifTransparent);
  EXPECT_EQ(second->params.GifTransparentColor, kBlue);
  EXPECT_EQ(second->params.BitsPerSample, 2);
  EXPECT_EQ(second->params.PaletteCount, 4);
  ASSERT_NE(second->alpha, nullptr);
  EXPECT_EQ(second->alpha->GetValue(1, 0), 0);
  EXPECT_EQ(read(1, false, true)->alpha, nullptr);  // transparency ignored
  auto header = read(1, true, false);
  EXPECT_EQ(events, (std::vector<int>{0, 30, 100}));
  EXPECT_TRUE(header->bitmap.IsUnallocated());
  EXPECT_EQ(header->params.GifDisposal, 3);
  EXPECT_EQ(header->params.PaletteCount, 4);
  EXPECT_EQ(header->frames, 2);
  // The screen descriptor alone, or a damaged frame: the abort flag and no 100.
  file.resize(13);
  file[10] = 0;
  EXPECT_TRUE(read(0, false, false)->aborted);
  EXPECT_EQ(events, (std::vector<int>{0}));

  // Writing: 0, 30, 70, 100; the header's flags, the background's and the
  // transparent colour's indexes, the control block and the descriptor.
  TIEBitmap pic(3, 2, ie24RGB);
  const TRGB colours[] = {kRed, kGreen, kBlue};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) pic.WriteRGBAt(x, y, colours[x]);
  TIOParamsVals p(nullptr);
  p.BitsPerSample = 3;
  p.GifBackground = kBlue;
  p.GifTransparent = true;
  p.GifTransparentColor = kGreen;
  p.GifDisposal = 1;
  p.GifDelayTime = 0x0102;
  p.GifXPos = 7;
  p.GifYPos = 9;
  p.GifInterlaced = true;
  p.GifLzwEncoder = GifLzwEncode;
  TMemoryStream ms;
  std::atomic<bool> aborted{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  events.clear();
  progress.OnProgress = [&](TObject*, int32_t percent) { events.push_back(percent); };
  WriteGifStream(ms, pic, p, progress);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(events, (std::vector<int>{0, 30, 70, 100}));
  const Bytes out = StreamBytes(ms);
  EXPECT_EQ(out[10], 0x80 | (2 << 4) | 2);
  EXPECT_EQ(out[11], 2);                   // blue, the third colour met
  const size_t control = 13 + 8 * 3;       // after the table of 8 entries
  EXPECT_EQ(Bytes(out.begin() + control, out.begin() + control + 8),
            (Bytes{0x21, 0xF9, 4, (1 << 2) | 1, 0x02, 0x01, 1, 0}));
  EXPECT_EQ(Bytes(out.begin() + control + 8, out.begin() + control + 18),
            (Bytes{0x2C, 7, 0, 9, 0, 3, 0, 2, 0, 0x40}));
  // Positions and delay beyond the 16-bit fields: the nearest they hold.
  p.GifXPos = 70000;
  p.GifYPos = -3;
  p.GifDelayTime = 65536;
  TMemoryStream far;
  aborted = false;
  WriteGifStream(far, pic, p, progress);
  const Bytes farBytes = StreamBytes(far);
  EXPECT_EQ(Bytes(farBytes.begin() + control + 4, farBytes.begin() + control + 6), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(Bytes(farBytes.begin() + control + 9, farBytes.begin() + control + 13), (Bytes{0xFF, 0xFF, 0, 0}));
  // Without an encoder: the abort flag, no image data, comment or trailer.
  TIOParamsVals none(nullptr);
  none.BitsPerSample = 3;
  const TGifLzwEncodeProc installed = GifLzwEncodeProc;
  GifLzwEncodeProc = nullptr;
  TMemoryStream bare;
  aborted = false;
  WriteGifStream(bare, pic, none, progress);
  GifLzwEncodeProc = installed;
  EXPECT_TRUE(aborted);
  EXPECT_EQ(bare.Size(), static_cast<int64_t>(control + 18));
}
