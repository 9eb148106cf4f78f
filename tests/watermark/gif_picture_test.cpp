// The watermark library's GIF reader.
#include <gtest/gtest.h>

#include "reader_test_util.h"
#include "watermark/gif_picture.h"

namespace {

using namespace reader_test;

// Pixels as literal codes, with a clear code before the table would widen
// them; then the end code. Least significant bit first, in sub-blocks.
Bytes lzwData(const Bytes& pixels, uint8_t codeSize) {
  // With codeSize 8 the clear code is 256, the end code 257, and each code takes 9 bits. The width
  // never grows here, so the data is valid only while a decoder's table still fits it.
  const uint32_t clear = 1u << codeSize, width = codeSize + 1u;
  std::vector<uint32_t> codes{clear};
  for (size_t i = 0; i < pixels.size(); ++i) {
    // A decoder adds one table entry per code, except for the first after a clear. With codeSize
    // 8, 253 pixels add 252 entries starting at 258, so the next free code is 510 and 9 bits still
    // suffice; the clear code then empties the table.
    if (i > 0 && i % ((1u << codeSize) - 3) == 0) codes.push_back(clear);
    codes.push_back(pixels[i]);
  }
  codes.push_back(clear + 1);
  Bytes packed;
  uint32_t acc = 0, held = 0;
  for (uint32_t c : codes) {
    // Fewer than 8 bits are held at this point, so even the 13-bit codes of codeSize 12 fit the
    // 32-bit accumulator.
    acc |= c << held;
    held += width;
    while (held >= 8) packed.push_back(static_cast<uint8_t>(acc)), acc >>= 8, held -= 8;
  }
  // Leftover bits need a byte of their own, with zeros in its upper bits; without it the end code
  // could be cut.
  if (held) packed.push_back(static_cast<uint8_t>(acc));
  Bytes out{codeSize};
  // A sub-block's length is one byte, so it holds at most 255 data bytes. The zero length pushed
  // after the loop ends the chain.
  for (size_t i = 0; i < packed.size(); i += 255) {
    const size_t n = std::min<size_t>(255, packed.size() - i);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), packed.begin() + i, packed.begin() + i + n);
  }
  out.push_back(0);
  return out;
}

// The defaults give a loadable 4 by 3 picture, so a test names only what it changes. codeSize does
// not follow the table sizes: a 16-entry table still gets 9-bit codes unless codeSize is set too.
struct GifSpec {
  const char* version = "89a";
  uint16_t screenW = 4, screenH = 3, w = 4, h = 3;
  int globalBits = 8, localBits = 0;  // 0: no table
  bool interlaced = false;
  Bytes extensions{};
  Bytes pixels{};
  uint8_t codeSize = 8;
};

// Colour entry i is (i, 2 i, 255 - i).
Bytes table(int bits) {
  Bytes t;
  for (int i = 0; i < (1 << bits); ++i) t.insert(t.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(255 - i)});
  return t;
}

Bytes MakeGif(const GifSpec& s) {
  Bytes b{'G', 'I', 'F'};
  b.insert(b.end(), s.version, s.version + 3);
  // GIF stores 16-bit numbers low byte first.
  auto u16 = [&](uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  u16(s.screenW), u16(s.screenH);
  // Bit 7 announces the table and the low three bits hold its bit count less one: globalBits 8
  // gives 0x87, for 256 entries.
  b.push_back(s.globalBits ? static_cast<uint8_t>(0x80 | (s.globalBits - 1)) : 0);
  b.insert(b.end(), {0, 0});
  if (s.globalBits) b = b + table(s.globalBits);
  b.insert(b.end(), s.extensions.begin(), s.extensions.end());
  b.push_back(',');
  u16(0), u16(0), u16(s.w), u16(s.h);
  b.push_back(static_cast<uint8_t>((s.localBits ? 0x80 | (s.localBits - 1) : 0) | (s.interlaced ? 0x40 : 0)));
  if (s.localBits) b = b + table(s.localBits);
  // Default pixels count up modulo 16, which stays inside the smallest table used here. A spec
  // with huge dimensions must bring its own pixels, since the fill below follows the claimed size.
  Bytes pixels = s.pixels;
  if (pixels.empty())
    for (int i = 0; i < (s.w ? s.w : s.screenW) * (s.h ? s.h : s.screenH); ++i) pixels.push_back(static_cast<uint8_t>(i % 16));
  b = b + lzwData(pixels, s.codeSize);
  b.push_back(';');
  return b;
}

}  // namespace

TEST(GifPicture, ExtensionsPaletteAndHeader) {
  // A graphic control block, a comment, an application block and one of a
  // label no reader knows, all before the image.
  const Bytes ext = {'!', 0xF9, 4, 1, 0, 0, 0, 0, '!', 0xFE, 3, 'a', 'b', 'c', 0,
                     '!', 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0,
                     '!', 0x42, 2, ',', ';', 1, ',', 0};
  // The unknown block's data contains ',' and ';', which elsewhere start an image and end the
  // file. Sub-blocks must therefore be skipped by length, not searched for the next image.
  auto g = Load<TGIFGraphic>(MakeGif({.extensions = ext}));
  EXPECT_EQ(g->GetImageProperties().FormatVersion, 89u);
  ASSERT_EQ(g->PixelFormat(), pf8bit);
  ASSERT_EQ(g->Width(), 4);
  ASSERT_EQ(g->Height(), 3);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(g->ScanLine(i / 4)[i % 4], i) << i;
  EXPECT_EQ(static_cast<uint32_t>(g->PixelColor(3, 0)), RGB(3, 6, 252));

  // A local table of 16 entries.
  g = Load<TGIFGraphic>(MakeGif({.version = "87a", .globalBits = 0, .localBits = 4}));
  EXPECT_EQ(g->GetImageProperties().FormatVersion, 87u);
  EXPECT_EQ(g->GetImageProperties().BitsPerSample, 4);
  EXPECT_TRUE(g->GetImageProperties().LocalPalette);
  EXPECT_EQ(static_cast<uint32_t>(g->PixelColor(2, 0)), RGB(2, 4, 253));

  // Width and height 0 take the screen's.
  g = Load<TGIFGraphic>(MakeGif({.screenW = 5, .screenH = 2, .w = 0, .h = 0}));
  EXPECT_EQ(g->Width(), 5);
  EXPECT_EQ(g->Height(), 2);
}

TEST(GifPicture, InterlacedRowsInPassOrder) {
  Bytes pixels;
  for (int r = 0; r < 10; ++r) pixels.insert(pixels.end(), {uint8_t(r), uint8_t(r)});
  auto g = Load<TGIFGraphic>(MakeGif({.screenW = 2, .screenH = 10, .w = 2, .h = 10, .interlaced = true,
                                      .pixels = pixels}));
  // Stored row k has the value k. The passes take rows 0 and 8, then 4, then 2 and 6, then the odd
  // ones, so the fourth stored row, value 3, must land in row 2.
  const int order[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(g->ScanLine(order[k])[1], k) << k;
}

TEST(GifPicture, HostileFiles) {
  const std::string invalid = "EInvalidGraphic: Cannot load image. Invalid or unexpected GIF image format.";
  Bytes truncated = MakeGif({.screenW = 40, .screenH = 30, .w = 40, .h = 30});
  // The last two bytes are the block terminator and the trailer, so this also removes 18 bytes of
  // code data.
  truncated.resize(truncated.size() - 20);
  Bytes trailerOnly = MakeGif({});
  // Keeps the 13 bytes of signature and screen descriptor plus the global table, 256 * 3 = 768
  // bytes, and drops the image.
  trailerOnly.resize(13 + 768);
  trailerOnly.push_back(';');
  struct Case {
    const char* name;
    Bytes bytes;
    std::string expected;
  } cases[] = {
      {"not GIF", {'G', 'I', 'X', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0}, invalid},
      {"version not a number", MakeGif({.version = "8xa"}), "EConvertError: '8x' is not a valid integer value"},
      {"first code size 12", MakeGif({.codeSize = 12}),
       "EInvalidGraphic: Cannot load image. Compression error found in GIF file."},
      {"image data cut short", truncated, CutShort("GIF")},
      {"trailer before any image", trailerOnly, "loaded"},
      {"cut in the extensions", Bytes(trailerOnly.begin(), trailerOnly.end() - 1) + Bytes{'!', 0xFE, 9, 1},
       "EReadError: Stream read error"},
      {"huge image, few bytes", MakeGif({.w = 65535, .h = 65535, .pixels = {1, 2, 3}}), invalid},
      {"codes end before the last pixel", MakeGif({.pixels = Bytes(6, 3)}),
       "EInvalidGraphic: Cannot load image. Compression error found in GIF file."},
      {"empty", {}, "EReadError: Stream read error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadError<TGIFGraphic>(c.bytes), c.expected);
  }
  // A file without an image is no error, but it must leave the picture empty.
  EXPECT_TRUE(Load<TGIFGraphic>(trailerOnly)->Empty());
}

TEST(GifPicture, CutShortIsDamaged) {
  for (bool interlaced : {false, true}) {
    // The 256 pixels exceed the 253 allowed between clear codes, so the data also holds a clear
    // code in mid-image.
    const Bytes whole = MakeGif({.screenW = 16, .screenH = 16, .w = 16, .h = 16, .globalBits = 4, .interlaced = interlaced});
    ASSERT_EQ(LoadError<TGIFGraphic>(whole), "loaded");
    EXPECT_EQ(CutsThatLoad<TGIFGraphic>(whole), std::vector<int>{}) << interlaced;
  }
  // Lacking only the block terminator and trailer, the picture is whole.
  const Bytes whole = MakeGif({.screenW = 16, .screenH = 16, .w = 16, .h = 16, .globalBits = 4});
  EXPECT_EQ(LoadError<TGIFGraphic>(Bytes(whole.begin(), whole.end() - 2)), "loaded");
}

TEST(GifPicture, FilesWrittenByImageMagick) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick not installed";
  TempDir dir("gif_magick");
  const std::string src = WriteSourcePpm(dir.path + "src.ppm", 67, 41);
  struct Variant {
    const char* options;
    const char* name;
  } variants[] = {{"", "plain.gif"}, {"-interlace GIF", "interlaced.gif"}, {"-colors 4", "four.gif"},
                  {"-monochrome", "mono.gif"}};
  // These files come from a real encoder, whose codes may widen and stand for runs of pixels,
  // which lzwData never produces.
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const std::string file = dir.path + v.name;
    ASSERT_TRUE(extools::Run("convert '" + src + "' " + v.options + " '" + file + "'"));
    auto g = Load<TGIFGraphic>(extools::FileBytes(file));
    // The reference is ImageMagick's reading of the GIF, not the source picture, because reducing
    // to a palette may already have changed colours.
    EXPECT_EQ(Rgb(*g), extools::MagickRgb(file));
  }
}
