// The watermark library's own PNG reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "platform/classes.h"
#include "png_builder.h"
#include "reader_test_util.h"
#include "watermark/bitmap32.h"
#include "watermark/png_picture.h"

namespace {

using namespace png_builder;

// Builds PNG files in memory from a PngSpec, loads them with TPNGGraphic and compares the result
// with colours computed from the same spec. The spec's sample function drives both sides: MakePng
// encodes its values and expectedRgb() turns them into the colour a loaded pixel must show. Broken
// files go through loadError(), which reduces a load to a string, so that a table of edits can
// name the exact exception expected. Two tests go through disk, one into TBitmap32 and one against
// Pillow's own decoding. Streams are rewound before loading, because writing leaves the position
// at the end.
std::unique_ptr<TPNGGraphic> load(const Bytes& png) {
  TMemoryStream ms;
  ms.WriteBuffer(png.data(), static_cast<int64_t>(png.size()));
  ms.SetPosition(0);
  auto g = std::make_unique<TPNGGraphic>();
  g->LoadFromStream(ms);
  return g;
}

// Gives "loaded" on success, otherwise the exception's class name and message joined by a colon,
// so one comparison checks both. Only Exception and its descendants are caught; anything else
// escapes and fails the calling test.
std::string loadError(const Bytes& png) {
  try {
    load(png);
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message;
  }
  return "loaded";
}

// Entry i is (i * 10, 255 - i, 7), so entry 1 is (10, 254, 7). The palette case of expectedRgb()
// repeats this formula, and the two must change together.
Bytes palette(int n) {
  Bytes p;
  for (int i = 0; i < n; ++i) p.insert(p.end(), {static_cast<uint8_t>(i * 10), static_cast<uint8_t>(255 - i), 7});
  return p;
}

// The colour a pixel should show after loading.
uint32_t expectedRgb(const PngSpec& s, int x, int y) {
  auto v = [&](int k) { return s.sample(x, y, k); };
  const uint32_t max = (1u << s.depth) - 1;
  // Stretches a sample to 0..255 with truncating division: at depth 2 the value 1 gives 255 / 3 =
  // 85, and at depth 16 the value 0x8000 gives 127. The largest product, 65535 * 255, still fits
  // in 32 bits.
  auto scale = [&](uint32_t a) { return a * 255 / max; };
  switch (s.colorType) {
    case 0:
    case 4: {
      const uint32_t g = scale(v(0));
      // The multiplication copies the grey level into all three colour bytes. Colour type 4 shares
      // this case because its alpha sample plays no part in the colour.
      return g * 0x010101u;
    }
    case 3: {
      // A palette index is used as it is; scaling it like a grey level would pick another entry.
      const uint32_t i = v(0);
      return RGB(static_cast<uint8_t>(i * 10), static_cast<uint8_t>(255 - i), 7);
    }
    default: return RGB(static_cast<uint8_t>(scale(v(0))), static_cast<uint8_t>(scale(v(1))), static_cast<uint8_t>(scale(v(2))));
  }
}

}  // namespace

// Every colour type at every depth it allows, plain and Adam7 interlaced,
// with each row filter: the pixels, the pixel format, and interlaced equal to
// plain byte for byte.
TEST(PngPicture, ColourTypesDepthsInterlaceAndFilters) {
  struct Format {
    uint8_t colorType, depth;
    TPixelFormat pf;
  };
  // Not every depth has a pixel format of its own: 2-bit samples are expected in pf4bit, 16-bit
  // samples at 8 bits a channel, and grey with alpha as plain pf8bit.
  const Format formats[] = {{0, 1, pf1bit},  {0, 2, pf4bit},  {0, 4, pf4bit},  {0, 8, pf8bit}, {0, 16, pf8bit},
                            {2, 8, pf24bit}, {2, 16, pf24bit}, {3, 1, pf1bit}, {3, 2, pf4bit}, {3, 4, pf4bit},
                            {3, 8, pf8bit},  {4, 8, pf8bit},  {4, 16, pf8bit}, {6, 8, pf32bit}, {6, 16, pf32bit}};
  for (const Format& f : formats) {
    for (int filter = 0; filter <= 4; ++filter) {
      SCOPED_TRACE(testing::Message() << "type " << int(f.colorType) << " depth " << int(f.depth) << " filter " << filter);
      PngSpec s;
      // Neither side is a multiple of 8, so the last Adam7 tile is incomplete in both directions,
      // and rows at low depths end inside a byte.
      s.width = 11;
      s.height = 9;
      s.colorType = f.colorType;
      s.depth = f.depth;
      s.filter = filter;
      const uint32_t max = (1u << f.depth) - 1;
      s.sample = [max, f](int x, int y, int k) {
        const uint32_t v = static_cast<uint32_t>(x * 37 + y * 91 + k * 53 + (x * y) * 13);
        // Palette indices stay below both the depth's limit and the 20 entries of the palette: the
        // modulus is 2, 4, 16 and 20 at depths 1, 2, 4 and 8. Other samples cover 0 to max, and
        // the product wraps harmlessly in unsigned arithmetic.
        return f.colorType == 3 ? v % std::min<uint32_t>(max + 1, 20) : v * 2654435761u % (max + 1);
      };
      // At depths 1 to 4 the table has more entries than an index can reach, and the file must
      // load all the same.
      if (f.colorType == 3) s.before.push_back({"PLTE", palette(20)});
      auto plain = load(MakePng(s));
      // Nothing else in the spec changes, so the same expected pixels hold for both files.
      s.interlaced = true;
      auto adam7 = load(MakePng(s));
      ASSERT_EQ(plain->PixelFormat(), f.pf);
      ASSERT_EQ(plain->Width(), 11);
      ASSERT_EQ(plain->Height(), 9);
      EXPECT_TRUE(adam7->GetImageProperties().IsInterlaced);
      for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 11; ++x) {
          const uint32_t want = expectedRgb(s, x, y);
          ASSERT_EQ(static_cast<uint32_t>(plain->PixelColor(x, y)), want) << x << "," << y;
          if (f.colorType == 6) {
            // Alpha is the fourth sample of the spec and the fourth byte of a 32-bit pixel, scaled
            // like the colours.
            const uint32_t a = s.sample(x, y, 3) * 255 / max;
            ASSERT_EQ(plain->ScanLine(y)[4 * x + 3], a);
          }
        }
        // Whole bytes are compared, so the unused bits behind the eleventh pixel of a 1-bit row
        // must agree as well.
        ASSERT_EQ(std::memcmp(plain->ScanLine(y), adam7->ScanLine(y), static_cast<size_t>(plain->RowLength())), 0)
            << "row " << y;
      }
    }
  }
}

TEST(PngPicture, HeaderRecordAndChunks) {
  PngSpec s;
  // The chunk holds the gamma times 100000, hence the 0.45455 expected below.
  s.before.push_back({"gAMA", {0, 0, 0xB1, 0x8F}});  // 45455
  s.before.push_back({"tEXt", {'a', 0, 'b'}});
  s.idatPiece = 7;
  const Bytes png = MakePng(s);
  TMemoryStream ms;
  ms.WriteBuffer(png.data(), static_cast<int64_t>(png.size()));
  ms.SetPosition(0);
  TPNGGraphic g;
  EXPECT_TRUE(g.CanLoad(ms));
  // CanLoad() only peeks: the position must be back where it was, so that the header can then be
  // read from the signature on.
  EXPECT_EQ(ms.Position(), 0);
  ASSERT_TRUE(g.ReadImageProperties(ms, 0));
  const TImageProperties& p = g.GetImageProperties();
  EXPECT_EQ(p.Width, 4);
  EXPECT_EQ(p.Scheme, skRGB);
  EXPECT_EQ(p.BitsPerPixel, 24);
  EXPECT_EQ(p.Compression, icDeflate);
  // An exact match: reading the header records the gamma but does not yet set ifGammaApplied. That
  // flag is expected only after the load below.
  EXPECT_EQ(p.Flags, ifBigEndian);
  EXPECT_NEAR(p.Gamma, 0.45455f, 1e-6);
  ms.SetPosition(0);
  g.LoadFromStream(ms);
  EXPECT_TRUE(g.GetImageProperties().Flags & ifGammaApplied);
  EXPECT_NEAR(g.ColorManager().ImageGamma(), 0.45455f, 1e-6);
  // 0.45455 * 2.2 is about 1, which agrees with the pixel check below expecting the sample
  // unchanged although the gamma counts as applied.
  EXPECT_FLOAT_EQ(g.ColorManager().ScreenGamma(), 2.2f);
  // Image data split over many chunks, empty ones included, is one stream.
  EXPECT_EQ(static_cast<uint32_t>(g.PixelColor(3, 2)), expectedRgb(s, 3, 2));

  // An ancillary chunk's checksum is not tested.
  Bytes skipped = MakePng(PngSpec{});
  Bytes text = chunk("tEXt", {'x'});
  // The last byte of a chunk belongs to its checksum, so the data stay intact.
  text.back() ^= 1;
  // 33 is the first position after the header chunk: 8 signature bytes, then 12 bytes of framing
  // and 13 of data.
  skipped.insert(skipped.begin() + 33, text.begin(), text.end());
  EXPECT_EQ(loadError(skipped), "loaded");
}

TEST(PngPicture, TransparencyBackgroundAndTheWatermarkRoad) {
  PngSpec s;
  s.sample = [](int x, int, int k) { return x == 1 ? (k == 0 ? 255u : 0u) : 40u; };
  // Three big-endian 16-bit samples, here 255, 0, 0. That is the colour of column 1; the other
  // columns are grey 40 and must stay opaque.
  s.before.push_back({"tRNS", {0, 255, 0, 0, 0, 0}});
  s.before.push_back({"bKGD", {0, 1, 0, 2, 0, 3}});
  auto g = load(MakePng(s));
  EXPECT_TRUE(g->Transparent());
  EXPECT_EQ(g->TransparentColor(), clRed);
  // Red is the lowest byte of this colour value, so samples 1, 2, 3 read as 0x030201. TBitmap32
  // pixels below have alpha on top and red next to it.
  EXPECT_EQ(g->BackgroundColorValue(), 0x030201);

  // Low-depth gray: the transparent value matches the gray its pixels show.
  PngSpec gray;
  gray.colorType = 0;
  gray.depth = 2;
  // The value 3 is the maximum at depth 2 and must be scaled like a pixel, 3 * 255 / 3 = 255. Left
  // unscaled it would be almost black and match no pixel shown.
  gray.before.push_back({"tRNS", {0, 3}});
  EXPECT_EQ(load(MakePng(gray))->TransparentColor(), clWhite);

  // Through the picture registry into a 32-bit bitmap: alpha of an RGBA
  // file, alpha 0 for the transparent colour of an RGB one.
  const std::string dir = testing::TempDir() + "png_road_" + std::to_string(getpid()) + "/";
  // The process id in the directory name keeps test runs going on at the same time out of each
  // other's files.
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const Bytes& b) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(dir + name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  };
  // The upper-case extension has to find the same reader as the lower-case one of logo.png.
  write("Mark.PNG", MakePng(s));
  PngSpec rgba;
  rgba.colorType = 6;
  rgba.sample = [](int x, int, int k) { return k == 3 ? (x == 0 ? 0u : 200u) : 100u; };
  write("logo.png", MakePng(rgba));
  TBitmap32 a, b;
  a.LoadFromFile(dir + "Mark.PNG");
  EXPECT_EQ(a.PixelAt(1, 0), 0x00FF0000u);
  EXPECT_EQ(a.PixelAt(0, 0) >> 24, 255u);
  b.LoadFromFile(dir + "logo.png");
  EXPECT_EQ(b.PixelAt(0, 2) >> 24, 0u);
  // Alpha 200 is 0xC8 and the colour 100 is 0x64. The colour is not multiplied by alpha, which
  // would give 78.
  EXPECT_EQ(b.PixelAt(3, 2), 0xC8646464u);

  // A palette file's transparency table gives each entry its alpha (entries
  // past the table are opaque), at every depth and interlaced too.
  for (const uint8_t depth : {1, 2, 4, 8})
    for (const bool interlaced : {false, true}) {
      SCOPED_TRACE(testing::Message() << "depth " << int(depth) << (interlaced ? " interlaced" : ""));
      PngSpec pal;
      pal.width = 11;
      pal.height = 9;
      pal.colorType = 3;
      pal.depth = depth;
      pal.interlaced = interlaced;
      // A checkerboard of indices 0 and 1: (0, 0) and (10, 8) hold entry 0, (1, 0) and (9, 8) hold
      // entry 1.
      pal.sample = [](int x, int y, int) { return static_cast<uint32_t>((x + y) % 2); };
      // The table covers entry 0 only, so entry 1 keeps alpha 255 and shows as 0xFF0AFE07 from its
      // colour (10, 254, 7).
      pal.before = {{"PLTE", palette(2)}, {"tRNS", {0}}};
      write("pal.png", MakePng(pal));
      TBitmap32 c;
      c.LoadFromFile(dir + "pal.png");
      ASSERT_EQ(c.Width(), 11);
      EXPECT_EQ(c.PixelAt(0, 0) >> 24, 0u);
      EXPECT_EQ(c.PixelAt(1, 0), 0xFF0AFE07u);
      EXPECT_EQ(c.PixelAt(10, 8) >> 24, 0u);
      EXPECT_EQ(c.PixelAt(9, 8) >> 24, 255u);
      // Now both entries are listed: entry 0 is opaque and entry 1 gets 128, or 0x80. The bitmap c
      // is loaded a second time, so nothing of the first picture may remain.
      pal.before = {{"PLTE", palette(2)}, {"tRNS", {255, 128}}};
      write("pal.png", MakePng(pal));
      c.LoadFromFile(dir + "pal.png");
      EXPECT_EQ(c.PixelAt(0, 0), 0xFF00FF07u);
      EXPECT_EQ(c.PixelAt(1, 0), 0x800AFE07u);
    }
  std::filesystem::remove_all(dir);
}

// Damaged and hostile files: each fails with its message, never crashes.
TEST(PngPicture, HostileFiles) {
  const Bytes good = MakePng(PngSpec{});
  // Offsets in `good`: IHDR chunk at 8, its data at 16, IDAT chunk at 33.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> mutate;
    // An empty string accepts any failure and rules out only a successful load.
    std::string expected;
    // Set where the wrong checksum is the point of the case; otherwise it would be repaired before
    // loading and the case would test nothing.
    bool aboutChecksums = false;
  };
  // Recomputes every chunk's checksum after an edit.
  auto fixChecksums = [](Bytes& b) {
    // Walks the chunks behind the 8-byte signature. Each has 12 bytes besides its data: length,
    // type and checksum, 4 bytes each.
    for (size_t pos = 8; pos + 12 <= b.size();) {
      const uint32_t len = uint32_t(b[pos]) << 24 | uint32_t(b[pos + 1]) << 16 | uint32_t(b[pos + 2]) << 8 | b[pos + 3];
      // A length pointing past the end leaves no next chunk to find, so the walk stops and that
      // chunk keeps its old checksum. The loop condition keeps the subtraction from wrapping.
      if (len > b.size() - pos - 12) return;
      // The checksum covers the type and the data but not the length field, hence the start at pos
      // + 4 and the 4 extra bytes.
      const uint32_t c = static_cast<uint32_t>(crc32(0, &b[pos + 4], len + 4));
      for (int i = 0; i < 4; ++i) b[pos + 8 + len + i] = static_cast<uint8_t>(c >> (24 - 8 * i));
      pos += 12 + len;
    }
  };
  // Flips a bit in the chunk's first data byte. For the header chunk this makes the width
  // enormous, yet the checksum error must be the one reported.
  auto crcAt = [](size_t chunkStart) { return [chunkStart](Bytes& b) { b[chunkStart + 8] ^= 0x40; }; };
  auto insertChunk = [](const std::string& type, const Bytes& data, bool breakCrc = false) {
    // Captures copies, because the returned function runs after the arguments of this call are
    // gone.
    return [=](Bytes& b) {
      Bytes c = chunk(type, data);
      if (breakCrc) c.back() ^= 1;
      b.insert(b.begin() + 33, c.begin(), c.end());
    };
  };
  const std::string invalid = "EInvalidGraphic: Cannot load image. Invalid or unexpected PNG image format.";
  const std::string crc = "EInvalidGraphic: Cannot load image. CRC error found in PNG file.";
  // Header bytes by offset: width from 16, height from 20, depth 24, colour type 25, compression
  // method 26. The end chunk takes the last 12 bytes, so size() - 13 is the last checksum byte of
  // the image data. Image data start at 41 with a 2-byte zlib header, which puts 43 and 44 in the
  // deflate data. A palette of 20 bytes is no multiple of 3, and the capital first letter of ABCD
  // marks the chunk as critical.
  const Case cases[] = {
      {"signature", [](Bytes& b) { b[1] = 'X'; }, invalid},
      {"first chunk not IHDR", [](Bytes& b) { b[12] = 'J'; }, invalid},
      {"zero width", [](Bytes& b) { std::memset(&b[16], 0, 4); }, invalid},
      {"IHDR checksum", crcAt(8), crc, true},
      {"IDAT checksum", [](Bytes& b) { b[b.size() - 13] ^= 1; }, crc, true},
      {"PLTE checksum", insertChunk("PLTE", palette(2), true), crc, true},
      {"gAMA checksum", insertChunk("gAMA", {0, 1, 0, 0}, true), crc, true},
      {"bKGD checksum", insertChunk("bKGD", {0, 1, 0, 1, 0, 1}, true), crc, true},
      {"tRNS checksum", insertChunk("tRNS", {0, 1, 0, 1, 0, 1}, true), crc, true},
      {"PLTE length 20", insertChunk("PLTE", Bytes(20)), "EInvalidGraphic: Cannot load image. Palette in PNG file is invalid."},
      {"critical unknown chunk", insertChunk("ABCD", {1}), "EInvalidGraphic: Cannot load PNG image. Unexpected but critical chunk detected."},
      {"chunk length 2^31", [](Bytes& b) { b[33] = 0x80; }, invalid},
      {"chunk length past the end", [](Bytes& b) { b[34] = 0x70; }, "EReadError: Stream read error"},
      {"compression method", [](Bytes& b) { b[26] = 1; }, "EInvalidGraphic: Cannot load image. The compression scheme is not supported for PNG files."},
      {"colour type 5", [](Bytes& b) { b[25] = 5; }, "EInvalidGraphic: Invalid color format in PNG file."},
      {"RGB at 4 bits", [](Bytes& b) { b[24] = 4; }, "EInvalidGraphic: Invalid color format in PNG file."},
      // A transparent value read before the image data, of a depth there is no grey for.
      {"grey of 0 bits with a transparent value", [&](Bytes& b) { b[24] = 0, b[25] = 0, insertChunk("tRNS", {0, 1})(b); },
       "EInvalidGraphic: Invalid color format in PNG file."},
      {"grey of 32 bits with a transparent value", [&](Bytes& b) { b[24] = 32, b[25] = 0, insertChunk("tRNS", {0, 1})(b); },
       "EInvalidGraphic: Invalid color format in PNG file."},
      {"damaged deflate data", [](Bytes& b) { b[43] ^= 0xFF, b[44] ^= 0xFF; }, ""},
      {"huge picture", [](Bytes& b) { b[16] = 0x7F, b[20] = 0x7F; }, invalid},
      {"no image data", [](Bytes& b) { b.erase(b.begin() + 33, b.end() - 12); }, invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = good;
    c.mutate(b);
    // Without valid checksums most edits would end in the CRC error and never reach the check they
    // are meant for.
    if (!c.aboutChecksums) fixChecksums(b);
    const std::string got = loadError(b);
    if (c.expected.empty())
      EXPECT_NE(got, "loaded");
    else
      EXPECT_EQ(got, c.expected);
  }

  // A row filter type past the five there are, in a row of each kind of
  // pass.
  for (bool interlaced : {false, true}) {
    PngSpec unknownFilter;
    unknownFilter.filter = 5;
    unknownFilter.interlaced = interlaced;
    EXPECT_EQ(loadError(MakePng(unknownFilter)), "EInvalidGraphic: Cannot load image. Compression error found in PNG file.")
        << interlaced;
  }

  // Extra data after the end of the zlib stream.
  PngSpec s;
  Bytes z = imageData(s);
  // The extra byte goes in before the chunk is built, so length and checksum are right and only
  // the zlib stream ends too soon.
  z.push_back(0);
  Bytes withExtra = {137, 80, 78, 71, 13, 10, 26, 10};
  // The header chunk is borrowed from good, which fits because s is a default spec as well.
  withExtra.insert(withExtra.end(), good.begin() + 8, good.begin() + 33);
  const Bytes idat = chunk("IDAT", z), iend = chunk("IEND", {});
  withExtra.insert(withExtra.end(), idat.begin(), idat.end());
  withExtra.insert(withExtra.end(), iend.begin(), iend.end());
  EXPECT_EQ(loadError(withExtra), "EInvalidGraphic: Cannot load image. Extra compressed data found in PNG file.");

  // Image data that end before the rows do, closed by the end chunk.
  Bytes half = imageData(s);
  // Here too the chunk is made from the shortened data, so its framing is valid and the lack of
  // rows is the only damage.
  half.resize(half.size() / 2);
  Bytes closedEarly(good.begin(), good.begin() + 33);
  const Bytes halfIdat = chunk("IDAT", half);
  closedEarly.insert(closedEarly.end(), halfIdat.begin(), halfIdat.end());
  closedEarly.insert(closedEarly.end(), iend.begin(), iend.end());
  EXPECT_EQ(loadError(closedEarly), reader_test::CutShort("PNG"));

  // Every truncation before the end chunk fails cleanly (the end chunk's
  // checksum is never needed).
  for (size_t n = 0; n + 4 < good.size(); ++n) {
    const std::string got = loadError(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_NE(got, "loaded") << n;
  }
}

// Files written by another program decode to the pixels it reads back.
TEST(PngPicture, CutShortIsDamaged) {
  for (bool interlaced : {false, true}) {
    PngSpec spec;
    // At this size all seven Adam7 passes hold pixels; in a picture 4 wide the second pass, which
    // starts at column 4, would be empty.
    spec.width = spec.height = 16;
    spec.interlaced = interlaced;
    const Bytes whole = MakePng(spec);
    // The whole file must load first, or an empty list of loading cuts would prove nothing.
    ASSERT_EQ(reader_test::LoadError<TPNGGraphic>(whole), "loaded");
    EXPECT_EQ(reader_test::CutsThatLoad<TPNGGraphic>(whole), std::vector<int>{}) << interlaced;
  }
}

TEST(PngPicture, FilesOfAnotherProgram) {
  if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0) GTEST_SKIP() << "Pillow missing";
  const std::string dir = testing::TempDir() + "png_pil_" + std::to_string(getpid()) + "/";
  std::filesystem::create_directories(dir);
  // The fixed seed gives the same pixels for each run. Every picture is reopened and dumped as
  // RGBA, so the comparison is with Pillow's decoding of the finished file, including the colours
  // lost to the 50-entry palette.
  const std::string script =
      "import PIL.Image as I, random\n"
      "random.seed(5)\n"
      "d='" + dir + "'\n"
      "px=[(random.randrange(256),random.randrange(256),random.randrange(256),random.randrange(256)) for i in range(37*23)]\n"
      "im=I.new('RGBA',(37,23)); im.putdata(px); im.save(d+'rgba.png')\n"
      "im.convert('RGB').save(d+'rgb.png', optimize=True)\n"
      "im.convert('RGB').quantize(50).save(d+'pal.png')\n"
      "im.convert('L').save(d+'gray.png')\n"
      "im.convert('LA').save(d+'la.png')\n"
      "for n in ['rgba','rgb','pal','gray','la']:\n"
      "  r=I.open(d+n+'.png').convert('RGBA')\n"
      "  open(d+n+'.raw','wb').write(r.tobytes())\n";
  std::ofstream(dir + "make.py") << script;
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + dir + "make.py'").c_str()), 0);
  for (const char* name : {"rgba", "rgb", "pal", "gray", "la"}) {
    SCOPED_TRACE(name);
    TFileStream fs(dir + name + ".png", fmOpenRead);
    TPNGGraphic g;
    g.LoadFromStream(fs);
    std::ifstream raw(dir + name + ".raw", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    Bytes rgba((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    ASSERT_EQ(rgba.size(), 37u * 23 * 4);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x) {
        const uint8_t* p = &rgba[(y * 37 + x) * 4];
        ASSERT_EQ(static_cast<uint32_t>(g.PixelColor(x, y)), RGB(p[0], p[1], p[2])) << x << "," << y;
        // Only this picture has its alpha compared: the grey one with alpha loads without an alpha
        // byte, and the rest are opaque.
        if (std::string(name) == "rgba") {
          ASSERT_EQ(g.ScanLine(y)[4 * x + 3], p[3]);
        }
      }
  }
  std::filesystem::remove_all(dir);
}
