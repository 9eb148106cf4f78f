#include "imaging/io/formats/ico_filter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "imaging/io/formats/bmp_filter.h"
#include "platform/byte_reader.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/unicode/temp_dir.h"

namespace {

struct Loaded {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  std::unique_ptr<TIEMask> alpha;
  std::atomic<bool> aborted{false};
  std::string reason;
};

std::unique_ptr<Loaded> ReadIco(const std::vector<uint8_t>& bytes, int index = 0, bool cursor = false,
                                TRGB background = {255, 255, 255}) {
  auto l = std::make_unique<Loaded>();
  l->params.IcoImageIndex = l->params.CurImageIndex = index;
  l->params.IcoBackground = l->params.CurBackground = background;
  TMemoryStream ms;
  if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  ms.SetPosition(0);
  TIOProgressRecord progress;
  progress.Aborting = &l->aborted;
  progress.AbortReason = &l->reason;
  if (cursor)
    ReadCurStream(ms, l->bitmap, l->params, progress, l->alpha);
  else
    ReadIcoStream(ms, l->bitmap, l->params, progress, l->alpha);
  return l;
}

std::vector<uint8_t> WriteIco(TIEBitmap& b, TIOParamsVals& p, std::vector<TIcoImageSpec> images) {
  TMemoryStream ms;
  std::atomic<bool> aborted{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  WriteIcoStream(ms, b, p, progress, images);
  EXPECT_FALSE(aborted);
  std::vector<uint8_t> out(static_cast<size_t>(ms.Size()));
  ms.SetPosition(0);
  ms.ReadBuffer(out.data(), ms.Size());
  return out;
}

// A hand-made icon: one entry of w x h at `bits`, its table, XOR and AND rows.
struct IconSpec {
  uint8_t width = 2, height = 2, colours = 0;
  uint16_t bits = 32;
  std::vector<uint8_t> table, xorRows, andRows;
  uint16_t type = 1;
};

std::vector<uint8_t> MakeIco(const IconSpec& s, int entries = 1) {
  TByteWriter w;
  w.U16LE(0);
  w.U16LE(s.type);
  w.U16LE(static_cast<uint16_t>(entries));
  const uint32_t offset = 6 + 16 * entries;
  const uint32_t size = 40 + static_cast<uint32_t>(s.table.size() + s.xorRows.size() + s.andRows.size());
  for (int i = 0; i < entries; ++i) {
    w.U8(s.width);
    w.U8(s.height);
    w.U8(s.colours);
    w.U8(0);
    w.U16LE(1);
    w.U16LE(s.bits);
    w.U32LE(size);
    w.U32LE(offset);
  }
  w.U32LE(40);
  w.U32LE(s.width ? s.width : 256);
  w.U32LE(2u * (s.height ? s.height : 256));
  w.U16LE(1);
  w.U16LE(s.bits);
  w.Zeros(24);
  w.Bytes(s.table.data(), s.table.size());
  w.Bytes(s.xorRows.data(), s.xorRows.size());
  w.Bytes(s.andRows.data(), s.andRows.size());
  return w.Data();
}

}  // namespace

TEST(IcoFilter, WriterRoundTripsEachDepth) {
  TIEBitmap src;
  src.Allocate(16, 16, ie24RGB);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) src.WriteRGBAt(x, y, TRGB{uint8_t(x < 8 ? 200 : 10), uint8_t(y < 8 ? 50 : 150), 90});
  TIEBitmap* a = src.GetAlphaBitmap();
  a->Fill(255);
  a->Scanline(3)[5] = 0;  // one transparent pixel
  TIOParamsVals p(nullptr);
  const auto bytes = WriteIco(src, p, {{16, 16, 32}, {16, 16, 24}, {16, 16, 8}, {16, 16, 4}});
  for (int i = 0; i < 4; ++i) {
    auto l = ReadIco(bytes, i);
    ASSERT_FALSE(l->aborted) << i;
    ASSERT_EQ(l->bitmap.Width(), 16);
    EXPECT_EQ(l->bitmap.ReadColorAt(2, 2), src.ReadColorAt(2, 2)) << i;
    EXPECT_EQ(l->bitmap.ReadColorAt(12, 12), src.ReadColorAt(12, 12)) << i;
    // Transparency survives every depth but 24 bits, which has no mask.
    if (i == 1) {
      EXPECT_EQ(l->alpha, nullptr);
    } else {
      ASSERT_NE(l->alpha, nullptr) << i;
      EXPECT_EQ(l->alpha->GetValue(5, 3), 0) << i;
      EXPECT_EQ(l->alpha->GetValue(6, 3), 255) << i;
    }
  }
  // The reader lists every image of the directory.
  auto l3 = ReadIco(bytes, 3);
  EXPECT_EQ(l3->params.IcoSizes[3][0], 16);
  EXPECT_EQ(l3->params.IcoBitCounts[2], 8);

  // No sizes: one 64 x 64 image of 8 bits, as the defaults say.
  TIOParamsVals d(nullptr);
  const auto one = WriteIco(src, d, {});
  TByteReader r(one);
  r.Skip(4);
  EXPECT_EQ(r.U16LE(), 1);
  EXPECT_EQ(r.U8(), 64);
  auto l = ReadIco(one);
  EXPECT_EQ(l->params.BitsPerSample, 8);
  EXPECT_EQ(l->params.SamplesPerPixel, 1);
}

TEST(IcoFilter, ReadingRules) {
  // 32 bits with all alpha bytes 0: the AND mask decides.
  IconSpec s;
  s.xorRows = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  s.andRows = {0x40, 0, 0, 0, 0x80, 0, 0, 0};  // bottom row: pixel 1; top row: pixel 0
  auto l = ReadIco(MakeIco(s));
  ASSERT_NE(l->alpha, nullptr);
  EXPECT_EQ(l->alpha->GetValue(0, 0), 0);
  EXPECT_EQ(l->alpha->GetValue(1, 0), 255);
  EXPECT_EQ(l->alpha->GetValue(1, 1), 0);
  EXPECT_EQ(l->bitmap.ReadColorAt(0, 1), (TRGB{1, 2, 3}));

  // One bit: a non-white background keeps the bits of transparent pixels.
  IconSpec mono;
  mono.bits = 1;
  mono.table = {0, 0, 0, 0, 255, 255, 255, 0};
  mono.xorRows = {0x80, 0, 0, 0, 0x80, 0, 0, 0};
  mono.andRows = {0x80, 0, 0, 0, 0, 0, 0, 0};
  auto white = ReadIco(MakeIco(mono));
  auto red = ReadIco(MakeIco(mono), 0, false, TRGB{0, 0, 255});
  EXPECT_EQ(white->bitmap.ReadColorAt(0, 1).r, 0);    // inverted
  EXPECT_EQ(red->bitmap.ReadColorAt(0, 1).r, 255);    // kept
  EXPECT_EQ(red->alpha->GetValue(0, 1), 0);

  // An index naming a 256-pixel entry (size bytes 0) reads that image, at
  // the size of its header, whichever its place in the directory.
  TIEBitmap pattern;
  pattern.Allocate(4, 4, ie24RGB);
  pattern.Fill(0x336699);
  TIOParamsVals wp(nullptr);
  const auto bigFirst = WriteIco(pattern, wp, {{256, 256, 32}, {16, 16, 8}});
  ASSERT_EQ(bigFirst[6], 0);
  auto big = ReadIco(bigFirst, 0);
  ASSERT_FALSE(big->aborted) << big->reason;
  EXPECT_EQ(big->bitmap.Width(), 256);
  EXPECT_EQ(big->bitmap.Height(), 256);
  EXPECT_EQ(ReadIco(bigFirst, 1)->bitmap.Width(), 16);
  // An index out of range (or an icon of no images) is a failed load that
  // leaves the picture alone.
  auto none = ReadIco(MakeIco(s), 3);
  EXPECT_TRUE(none->aborted);
  EXPECT_EQ(none->bitmap.Width(), 0);

  // An icon file that is a bitmap reads as one, with its alpha.
  TIEBitmap bmp;
  bmp.Allocate(2, 1, ie24RGB);
  bmp.Fill(0x204060);
  bmp.GetAlphaBitmap()->Scanline(0)[0] = 0;
  bmp.GetAlphaBitmap()->Scanline(0)[1] = 255;
  TIOParamsVals bp(nullptr);
  bp.BitsPerSample = 8;
  bp.SamplesPerPixel = 3;
  TMemoryStream bmpBytes;
  std::atomic<bool> bmpAborted{false};
  TIOProgressRecord bmpProgress;
  bmpProgress.Aborting = &bmpAborted;
  WriteBmpStream(bmpBytes, bmp, bp, bmpProgress, true);
  std::vector<uint8_t> asIcon(static_cast<size_t>(bmpBytes.Size()));
  bmpBytes.SetPosition(0);
  bmpBytes.ReadBuffer(asIcon.data(), bmpBytes.Size());
  auto fromBmp = ReadIco(asIcon);
  ASSERT_FALSE(fromBmp->aborted) << fromBmp->reason;
  EXPECT_EQ(fromBmp->bitmap.ReadColorAt(1, 0), bmp.ReadColorAt(1, 0));
  ASSERT_NE(fromBmp->alpha, nullptr);
  EXPECT_EQ(fromBmp->alpha->GetValue(0, 0), 0);
  EXPECT_EQ(fromBmp->alpha->GetValue(1, 0), 255);

  // A cursor's colour table shorter than its indexes: the rest is black.
  IconSpec cur;
  cur.type = 2;
  cur.bits = 8;
  cur.colours = 2;
  cur.table = {10, 20, 30, 0, 40, 50, 60, 0};
  cur.xorRows = {1, 200, 0, 0, 0, 1, 0, 0};
  cur.andRows.assign(8, 0);
  auto c = ReadIco(MakeIco(cur), 0, true);
  ASSERT_FALSE(c->aborted);
  EXPECT_EQ(c->bitmap.ReadColorAt(0, 1), (TRGB{40, 50, 60}));
  EXPECT_EQ(c->bitmap.ReadColorAt(1, 1), (TRGB{0, 0, 0}));
  EXPECT_EQ(c->params.CurHotSpotX, 1);
}

TEST(IcoFilter, DirectoryTestsAndHostileEntries) {
  IconSpec s;
  s.xorRows.assign(16, 7);
  s.andRows.assign(8, 0);
  const auto good = MakeIco(s);
  auto test = [](std::vector<uint8_t> b) {
    TMemoryStream ms;
    ms.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    ms.SetPosition(0);
    return IsIcoStream(ms);
  };
  EXPECT_TRUE(test(good));
  auto zero = good;
  zero[4] = 0;
  EXPECT_FALSE(test(zero));
  auto inside = good;
  inside[18] = 10;  // data offset inside the directory
  EXPECT_FALSE(test(inside));

  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> mutate;
  } cases[] = {
      {"offset past the end", [](auto& b) { b[18] = 0xFF, b[19] = 0xFF; }},
      {"16 bits", [](auto& b) { b[22 + 14] = 16; }},
      {"no bit count anywhere", [](auto& b) { b[12] = 0, b[22 + 14] = 0; }},
      {"header claims a huge picture", [](auto& b) { b[6] = 0, b[7] = 0, b[22 + 6] = 0x7F, b[22 + 10] = 0x7F; }},
      {"cut in the directory", [](auto& b) { b.resize(12); }},
      {"header size below 40", [](auto& b) { b[22] = 12; }},
  };
  for (const auto& c : cases) {
    auto b = good;
    c.mutate(b);
    EXPECT_TRUE(ReadIco(b)->aborted) << c.name;
  }
}

// An image whose bytes end before its table, rows or mask do is damaged at
// every depth and wherever the file was cut; the whole file reads.
TEST(IcoFilter, EntryCutShortIsDamaged) {
  TIEBitmap src;
  src.Allocate(16, 16, ie24RGB);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) src.WriteRGBAt(x, y, TRGB{uint8_t(x * 16), uint8_t(y * 16), 90});
  for (int bits : {1, 4, 8, 24, 32}) {
    TIOParamsVals p(nullptr);
    const auto whole = WriteIco(src, p, {{16, 16, bits}});
    ASSERT_FALSE(ReadIco(whole)->aborted) << bits;
    for (int percent : {25, 40, 55, 70, 90, 99}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, cut at " + std::to_string(percent) + " %");
      auto cut = whole;
      cut.resize(whole.size() * percent / 100);
      const auto l = ReadIco(cut);
      EXPECT_TRUE(l->aborted);
      EXPECT_EQ(l->reason.rfind("ICO: ", 0), 0u) << l->reason;
    }
  }
}

TEST(IcoFilter, IconsOfAnotherProgramDecodeAlike) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  const std::string file = dir.File("m.ico");
  ASSERT_TRUE(extools::Run("convert -size 32x32 plasma:fractal -depth 8 -define icon:auto-resize=32,16 '" + file + "'"));
  const auto expected = extools::Capture("convert '" + file + "[0]' -depth 8 rgb:-");
  ASSERT_EQ(expected.size(), 32u * 32 * 3);
  auto l = ReadIco(extools::FileBytes(file));
  ASSERT_FALSE(l->aborted);
  ASSERT_EQ(l->bitmap.Width(), 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const uint8_t* e = &expected[(static_cast<size_t>(y) * 32 + x) * 3];
      ASSERT_EQ(l->bitmap.ReadColorAt(x, y), (TRGB{e[2], e[1], e[0]})) << x << "," << y;
    }
}

// Entries stored as PNG files (Pillow writes every size so) decode to their
// pixels and alpha, in icons and in cursors.
TEST(IcoFilter, PngEntriesOfPillowDecodeWithTheirAlpha) {
  if (!extools::Run("/usr/bin/python3 -c 'import PIL'")) GTEST_SKIP() << "Pillow is not installed";
  TempDir dir;
  const std::string file = dir.File("p.ico");
  ASSERT_TRUE(extools::Run("/usr/bin/python3 -c \"from PIL import Image\n"
                           "im = Image.new('RGBA', (48, 48))\n"
                           "im.putdata([(x * 5, y * 5, 200 - x, (x * y) % 256) for y in range(48) for x in range(48)])\n"
                           "im.save('" + file + "', sizes=[(48, 48)])\""));
  std::vector<uint8_t> bytes = extools::FileBytes(file);
  for (const bool cursor : {false, true}) {
    if (cursor) bytes[2] = 2;
    auto l = ReadIco(bytes, 0, cursor);
    ASSERT_FALSE(l->aborted) << cursor;
    ASSERT_EQ(l->bitmap.Width(), 48);
    ASSERT_EQ(l->bitmap.Height(), 48);
    ASSERT_NE(l->alpha, nullptr);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) {
        ASSERT_EQ(l->bitmap.ReadColorAt(x, y), IEMakeRGB(uint8_t(x * 5), uint8_t(y * 5), uint8_t(200 - x)))
            << x << "," << y;
        ASSERT_EQ(l->alpha->GetValue(x, y), (x * y) % 256) << x << "," << y;
      }
  }
}

// The image header gives the size where the directory entry disagrees with
// it (an entry giving the doubled height of colour rows and mask).
TEST(IcoFilter, SizeFromTheImageHeader) {
  IconSpec s;
  s.xorRows = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  s.andRows.assign(8, 0);
  auto bytes = MakeIco(s);
  bytes[7] = 4;  // entry height: colour rows and mask together
  auto l = ReadIco(bytes);
  ASSERT_FALSE(l->aborted);
  EXPECT_EQ(l->bitmap.Width(), 2);
  EXPECT_EQ(l->bitmap.Height(), 2);
  EXPECT_EQ(l->params.Height, 2);
  EXPECT_EQ(l->bitmap.ReadColorAt(0, 0), (TRGB{7, 8, 9}));
}

// Cursors of 1 bit and of 8-bit grey whose AND mask holds their transparency
// decode as ImageMagick decodes them: colours where the mask is clear,
// transparent where it is set.
TEST(IcoFilter, CursorsTakeTheirMask) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  for (const uint16_t bits : {uint16_t(1), uint16_t(8)}) {
    IconSpec s;
    s.type = 2;
    s.bits = bits;
    s.width = s.height = 16;
    s.colours = bits == 1 ? 2 : 0;
    if (bits == 1) {
      s.table = {0, 0, 0, 0, 255, 255, 255, 0};
    } else {
      for (int i = 0; i < 256; ++i) s.table.insert(s.table.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
    }
    const int rowBytes = bits == 1 ? 4 : 16;
    for (int k = 0; k < 16; ++k) {
      const int y = 15 - k;  // rows are stored bottom-up
      std::vector<uint8_t> row(rowBytes, 0);
      for (int x = 0; x < 16; ++x) {
        if (bits == 1) {
          if (x == y || x == 15 - y) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else {
          row[x] = uint8_t(x * 16 + y * 3);
        }
      }
      s.xorRows.insert(s.xorRows.end(), row.begin(), row.end());
      std::vector<uint8_t> mask(4, 0);
      for (int x = 0; x < 16; ++x)
        if (x < 3 || y < 2) mask[x >> 3] |= uint8_t(0x80 >> (x & 7));
      s.andRows.insert(s.andRows.end(), mask.begin(), mask.end());
    }
    const auto bytes = MakeIco(s);
    const std::string file = dir.File("c" + std::to_string(bits) + ".cur");
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const auto rgba = extools::Capture("convert '" + file + "' -depth 8 rgba:-");
    ASSERT_EQ(rgba.size(), 16u * 16 * 4) << bits;
    auto l = ReadIco(bytes, 0, true);
    ASSERT_FALSE(l->aborted) << bits;
    ASSERT_EQ(l->bitmap.Height(), 16);
    ASSERT_NE(l->alpha, nullptr) << bits;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const uint8_t* e = &rgba[(size_t(y) * 16 + x) * 4];
        ASSERT_EQ(l->alpha->GetValue(x, y), e[3]) << bits << " at " << x << "," << y;
        if (e[3] != 0) {
          ASSERT_EQ(l->bitmap.ReadColorAt(x, y), IEMakeRGB(e[0], e[1], e[2])) << bits << " at " << x << "," << y;
        }
      }
  }
}

// The directory entry of each image: colour count min(2^bits, 255) with
// planes and bit count 0 for table depths, count 0 with planes 1 and the bit
// count for 24 and 32 bits; the header's resolution in pixels per metre, read
// back to the same dots per inch.
TEST(IcoFilter, DirectoryEntriesAndResolution) {
  TIEBitmap src;
  src.Allocate(8, 8, ie24RGB);
  src.Fill(0x336699);
  TIOParamsVals p(nullptr);
  p.DpiX = 96;
  p.DpiY = 300;
  const auto bytes = WriteIco(src, p, {{8, 8, 1}, {8, 8, 4}, {8, 8, 8}, {8, 8, 24}, {8, 8, 32}});
  struct Case { int colours, planes, bits; } cases[] = {{2, 0, 0}, {16, 0, 0}, {255, 0, 0}, {0, 1, 24}, {0, 1, 32}};
  TByteReader r(bytes);
  r.Skip(4);
  ASSERT_EQ(r.U16LE(), 5);
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(r.U8(), 8);
    EXPECT_EQ(r.U8(), 8);
    EXPECT_EQ(r.U8(), cases[k].colours);
    EXPECT_EQ(r.U8(), 0);
    EXPECT_EQ(r.U16LE(), cases[k].planes);
    EXPECT_EQ(r.U16LE(), cases[k].bits);
    r.Skip(8);
  }
  TByteReader header(bytes);
  header.Skip(6 + 12);
  const uint32_t first = header.U32LE();
  header.Seek(first + 24);
  EXPECT_EQ(header.U32LE(), 3780u);   // 96 dpi
  EXPECT_EQ(header.U32LE(), 11811u);  // 300 dpi
  for (int i = 0; i < 5; ++i) {
    auto l = ReadIco(bytes, i);
    ASSERT_FALSE(l->aborted) << i;
    EXPECT_EQ(l->params.DpiX, 96) << i;
    EXPECT_EQ(l->params.DpiY, 300) << i;
  }
  // A reserved byte other than 0, or 22 bytes or fewer, is no icon directory.
  auto test = [](std::vector<uint8_t> b) {
    TMemoryStream ms;
    if (!b.empty()) ms.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    ms.SetPosition(0);
    return IsIcoStream(ms);
  };
  EXPECT_TRUE(test(bytes));
  auto reserved = bytes;
  reserved[6 + 3] = 1;
  EXPECT_FALSE(test(reserved));
  IconSpec one;
  one.xorRows.assign(16, 7);
  one.andRows.assign(8, 0);
  const auto single = MakeIco(one);
  EXPECT_TRUE(test(std::vector<uint8_t>(single.begin(), single.begin() + 23)));
  EXPECT_FALSE(test(std::vector<uint8_t>(single.begin(), single.begin() + 22)));
}

// Every depth the writer makes, the one-bit image of a two-colour picture
// included, decodes in another program to the colours and transparency this
// reader gives.
TEST(IcoFilter, WrittenImagesDecodeAlikeInAnotherProgram) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  struct Case { int bits; bool twoColours; } cases[] = {{1, true}, {4, false}, {8, false}, {24, false}, {32, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    TIEBitmap src;
    src.Allocate(16, 16, ie24RGB);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        src.WriteRGBAt(x, y, c.twoColours ? ((x + y) % 3 ? TRGB{0, 0, 0} : TRGB{255, 255, 255})
                                          : TRGB{uint8_t(x < 8 ? 200 : 10), uint8_t(y * 15), 90});
    TIEBitmap* a = src.GetAlphaBitmap();
    a->Fill(255);
    a->Scanline(3)[5] = 0;
    a->Scanline(10)[12] = 0;
    TIOParamsVals p(nullptr);
    const auto bytes = WriteIco(src, p, {{16, 16, c.bits}});
    const std::string file = dir.File("w.ico");
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    auto l = ReadIco(bytes, 0, false, TRGB{0, 0, 0});
    ASSERT_FALSE(l->aborted);
    const auto rgba = extools::Capture("convert '" + file + "' -depth 8 rgba:-");
    ASSERT_EQ(rgba.size(), 16u * 16 * 4);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const uint8_t* e = &rgba[(static_cast<size_t>(y) * 16 + x) * 4];
        const uint8_t alpha = l->alpha ? l->alpha->GetValue(x, y) : 255;
        ASSERT_EQ(alpha, e[3]) << x << "," << y;
        if (alpha == 255) {
          ASSERT_EQ(l->bitmap.ReadColorAt(x, y), IEMakeRGB(e[0], e[1], e[2])) << x << "," << y;
        }
      }
  }
}
