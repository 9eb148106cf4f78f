/*
 * Checks the PNG reader and writer, ReadPngStream and WritePngStream, by passing whole files
 * through memory streams. The input comes from the test PNG builder, from Pillow and ImageMagick,
 * or from the writer itself, and the results are compared by pixel, by parameter and by raw chunk.
 * ReadBytes and WriteBytes wrap the two calls, while Chunks, ChunkData and InflatedImageData take
 * a written file apart without the reader, so that a mistake shared by both sides still shows.
 * Failure is reported through the atomic flag that the progress record points to, so a test has to
 * look at that flag before it trusts the pixels. Tests that need an external program skip
 * themselves when it is not installed.
 */
#include "imaging/io/formats/png_filter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "platform/byte_reader.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/png_builder.h"
#include "tests/unicode/temp_dir.h"

namespace {

using png_builder::Bytes;

// Keeps the abort flag next to the picture and parameters it belongs to. The atomic can be neither
// copied nor moved, so ReadBytes hands the whole struct out through a unique_ptr.
struct Loaded {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  std::atomic<bool> aborted{false};
};

// The progress record is gone when this returns, but the flag it pointed to lives in the result,
// so callers can still ask whether the load was aborted. An empty byte vector gives an empty
// stream, which is itself one of the damaged inputs tested below.
std::unique_ptr<Loaded> ReadBytes(const Bytes& bytes, bool native = false, bool headerOnly = false) {
  auto l = std::make_unique<Loaded>();
  l->params.NativePixelFormat = native;
  TMemoryStream ms;
  if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position at the end, so without this rewind the reader would find no data.
  ms.SetPosition(0);
  TIOProgressRecord progress;
  progress.Aborting = &l->aborted;
  ReadPngStream(ms, l->bitmap, l->params, progress, {.headerOnly = headerOnly});
  return l;
}

// The parameters are passed by plain reference because the writer may change them: asking for 4
// bits leaves 8 in BitsPerSample. An aborted write is recorded here as a test failure, so a test
// that wants an abort must call WritePngStream itself.
Bytes WriteBytes(TIEBitmap& b, TIOParamsVals& params, TIEMask* alpha = nullptr, int* progressCalls = nullptr) {
  TMemoryStream ms;
  std::atomic<bool> aborted{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  int calls = 0;
  progress.OnProgress = [&](TObject*, int32_t) { ++calls; };
  WritePngStream(ms, b, params, alpha, progress);
  EXPECT_FALSE(aborted);
  if (progressCalls) *progressCalls = calls;
  Bytes out(static_cast<size_t>(ms.Size()));
  ms.SetPosition(0);
  if (!out.empty()) ms.ReadBuffer(out.data(), ms.Size());
  return out;
}

// The chunks of a PNG file by type (data only), in file order.
std::vector<std::pair<std::string, Bytes>> Chunks(const Bytes& png) {
  std::vector<std::pair<std::string, Bytes>> out;
  TByteReader r(png);
  // The eight signature bytes come before the first chunk.
  r.Skip(8);
  // A chunk takes at least 12 bytes: 4 of length, 4 of type, no data and 4 of CRC. Fewer bytes
  // than that cannot hold another one.
  while (r.Remaining() >= 12) {
    const uint32_t n = r.U32BE();
    const std::string type = r.Text(4);
    auto data = r.Bytes(n);
    // The CRC is passed over without being checked.
    r.Skip(4);
    out.emplace_back(type, Bytes(data.begin(), data.end()));
  }
  return out;
}

// Returns the first chunk of that type. A missing chunk and one without data both give an empty
// vector, so a caller that indexes the result relies on the chunk being there.
Bytes ChunkData(const Bytes& png, const std::string& type) {
  for (auto& [t, d] : Chunks(png))
    if (t == type) return d;
  return {};
}

// Gives the filtered rows as they were before compression, each still led by its filter type byte.
// The zlib stream may be split over several IDAT chunks, so they are joined in file order before
// inflating.
Bytes InflatedImageData(const Bytes& png) {
  Bytes z;
  for (auto& [t, d] : Chunks(png))
    if (t == "IDAT") z.insert(z.end(), d.begin(), d.end());
  Bytes out(1 << 20);
  // Holds the room available on the way in and the bytes produced on the way out. Data over 1 MiB
  // would make uncompress return an error, which the expectation below reports.
  uLongf size = out.size();
  EXPECT_EQ(uncompress(out.data(), &size, z.data(), z.size()), Z_OK);
  out.resize(size);
  return out;
}

// Paints a diagonal pattern with at most the given number of colours, which decides whether the
// picture fits a palette. The first component alone tells the colours apart: 11 is odd, so k * 11
// modulo 256 differs for each k below 256. The other two may wrap around, as 250 - k * 7 does from
// k = 36.
void FillColours(TIEBitmap& b, int w, int h, int colours) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int k = (x * 3 + y * 5) % colours;
      // TRGB lists its components as blue, green, red. For k = 2 the pixel is blue 22, green 236,
      // red 58.
      b.WriteRGBAt(x, y, TRGB{uint8_t(k * 11), uint8_t(250 - k * 7), uint8_t(k * 29)});
    }
}

// Sets only the size, depth and colour type. The sample function, the extra chunks and interlacing
// keep the builder's defaults until a test replaces them.
png_builder::PngSpec Spec(uint32_t w, uint32_t h, uint8_t depth, uint8_t colourType) {
  png_builder::PngSpec s;
  s.width = w;
  s.height = h;
  s.depth = depth;
  s.colorType = colourType;
  return s;
}

// Tries the import with the same interpreter path the tests run later, so another Python on the
// machine cannot give a misleading answer.
bool HavePillow() { return extools::Run("/usr/bin/python3 -c 'import PIL'"); }

}  // namespace

// Files of every colour type, depth and option written by Pillow and
// ImageMagick decode to the pixels Pillow decodes (as RGBA).
TEST(PngFilter, FilesOfOtherProgramsDecodeAlike) {
  if (!HavePillow() || !extools::Have("convert")) GTEST_SKIP() << "Pillow or ImageMagick is not installed";
  TempDir dir;
  const std::string script = dir.Write("make.py", R"(
import sys
from PIL import Image
d = sys.argv[1]
W, H = 21, 13
def rgb(x, y): return ((x * 12) % 256, (y * 19) % 256, (x * y * 7) % 256)
im = Image.new('RGB', (W, H)); im.putdata([rgb(x, y) for y in range(H) for x in range(W)]); im.save(d + '/rgb.png')
im.save(d + '/rgb_trns.png', transparency=rgb(3, 4))
a = Image.new('RGBA', (W, H)); a.putdata([rgb(x, y) + ((x * 17 + y) % 256,) for y in range(H) for x in range(W)]); a.save(d + '/rgba.png')
g = Image.new('L', (W, H)); g.putdata([(x * 11 + y * 3) % 256 for y in range(H) for x in range(W)]); g.save(d + '/gray.png')
g.save(d + '/gray_trns.png', transparency=33)
la = Image.new('LA', (W, H)); la.putdata([((x * 11) % 256, (y * 20) % 256) for y in range(H) for x in range(W)]); la.save(d + '/gray_alpha.png')
p = im.quantize(40); p.save(d + '/palette.png')
p.save(d + '/palette_trns.png', transparency=5)
p16 = im.quantize(16); p16.save(d + '/palette4.png', bits=4)
b = Image.new('P', (W, H)); b.putpalette([255, 0, 0, 0, 0, 255]); b.putdata([(x + y) % 2 for y in range(H) for x in range(W)]); b.save(d + '/palette1.png', bits=1)
m = Image.new('1', (W, H)); m.putdata([255 if (x * y) % 3 else 0 for y in range(H) for x in range(W)]); m.save(d + '/bilevel.png')
i16 = Image.new('I;16', (W, H)); i16.putdata([(x * 3000 + y * 97) % 65536 for y in range(H) for x in range(W)]); i16.save(d + '/gray16.png')
for n in ['rgb', 'rgb_trns', 'rgba', 'gray', 'gray_trns', 'gray_alpha', 'palette', 'palette_trns', 'palette4', 'palette1', 'bilevel', 'gray16']:
    Image.open(d + '/' + n + '.png').convert('RGBA').tobytes()
)");
  // The script ends by decoding each file it wrote, so a file Pillow cannot read back stops the
  // test here and not in the comparison.
  ASSERT_TRUE(extools::Run("/usr/bin/python3 " + script + " " + dir.Path()));
  // ImageMagick for what Pillow does not write: 16-bit colour, interlacing.
  ASSERT_TRUE(extools::Run("convert " + dir.File("rgb.png") + " -depth 16 " + dir.File("rgb16.png")));
  ASSERT_TRUE(extools::Run("convert " + dir.File("rgba.png") + " -interlace PNG " + dir.File("rgba_adam7.png")));
  ASSERT_TRUE(extools::Run("convert " + dir.File("palette.png") + " -interlace PNG " + dir.File("palette_adam7.png")));
  ASSERT_TRUE(extools::Run("convert " + dir.File("gray16.png") + " -interlace PNG " + dir.File("gray16_adam7.png")));
  // The alpha and format fields are what the reader must deliver. A transparent colour or palette
  // entry counts as alpha just like a full channel, and with native formats off only the bilevel
  // file arrives as something other than 24-bit.
  struct Case {
    const char* name;
    bool alpha;
    TIEBitmapPixelFormat format;
  } cases[] = {{"rgb", false, ie24RGB},         {"rgb_trns", true, ie24RGB},      {"rgba", true, ie24RGB},
               {"gray", false, ie24RGB},        {"gray_trns", true, ie24RGB},     {"gray_alpha", true, ie24RGB},
               {"palette", false, ie24RGB},     {"palette_trns", true, ie24RGB},  {"palette4", false, ie24RGB},
               {"palette1", false, ie24RGB},    {"bilevel", false, ie1g},         {"gray16", false, ie24RGB},
               {"rgb16", false, ie24RGB},       {"rgba_adam7", true, ie24RGB},    {"palette_adam7", false, ie24RGB},
               {"gray16_adam7", false, ie24RGB}};
  for (const auto& c : cases) {
    const std::string file = dir.File(std::string(c.name) + ".png");
    // Pillow clips 16-bit grey when it converts; ImageMagick scales 16-bit
    // samples to 8 bits with rounding, where the high byte is taken here.
    const bool deep = std::string(c.name).find("16") != std::string::npos;
    Bytes expected;
    if (deep) {
      // This source gives three bytes per pixel, so an opaque alpha is added to match Pillow's
      // four-byte layout. None of the files whose name contains 16 expects alpha, so the added 255
      // is never compared.
      const Bytes rgb = extools::MagickRgb(file);
      for (size_t i = 0; i + 2 < rgb.size(); i += 3) expected.insert(expected.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    } else {
      expected = extools::Capture("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                  "sys.stdout.buffer.write(Image.open('" + file + "').convert('RGBA').tobytes())\"");
    }
    // A tool that failed or printed something else is caught here, before the loop below indexes
    // into its output.
    ASSERT_EQ(expected.size(), 21u * 13 * 4) << c.name;
    auto l = ReadBytes(extools::FileBytes(file));
    ASSERT_FALSE(l->aborted) << c.name;
    ASSERT_EQ(l->bitmap.PixelFormat(), c.format) << c.name;
    ASSERT_EQ(l->bitmap.HasAlpha(), c.alpha) << c.name;
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 21; ++x) {
        // Rows are packed without padding, four bytes a pixel: the pixel at x = 1, y = 2 starts at
        // (2 * 21 + 1) * 4 = 172.
        const uint8_t* e = &expected[(static_cast<size_t>(y) * 21 + x) * 4];
        const TRGB got = l->bitmap.ReadColorAt(x, y);
        // Taking the high byte and rounding differ by at most one. The sample 511, for instance,
        // has high byte 1, while 511 / 257 rounds to 2.
        const int tolerance = deep ? 1 : 0;
        ASSERT_LE(std::abs(got.r - e[0]), tolerance) << c.name << " at " << x << "," << y;
        ASSERT_LE(std::abs(got.g - e[1]), tolerance) << c.name << " at " << x << "," << y;
        ASSERT_LE(std::abs(got.b - e[2]), tolerance) << c.name << " at " << x << "," << y;
        if (c.alpha) {
          ASSERT_EQ(l->bitmap.ReadAlphaAt(x, y), e[3]) << c.name << " at " << x << "," << y;
        }
      }
  }
}

// One palette file carrying resolution, background and text is read natively and then by header
// only. A 16-bit grey file is then read with and without the native format.
TEST(PngFilter, ParametersAndNativeFormats) {
  using namespace png_builder;
  PngSpec s = Spec(5, 2, 8, 3);
  s.sample = [](int x, int, int) { return static_cast<uint32_t>(x == 4 ? 200 : x); };  // 200: past the table
  Bytes plte;
  // Entry i is red i * 60, green 10 + i, blue 255 - i, so a wrong index shows in all three
  // components.
  for (int i = 0; i < 4; ++i) plte.insert(plte.end(), {uint8_t(i * 60), uint8_t(10 + i), uint8_t(255 - i)});
  Bytes phys;
  // pHYs counts pixels per metre: 11811 * 0.0254 is 299.9994, which has to come out as 300 dpi.
  put32(phys, 11811);
  put32(phys, 11811);
  // Unit 1 is the metre. With unit 0 the two numbers give only an aspect ratio, which is tried
  // further down.
  phys.push_back(1);
  // Builds the data of a tEXt chunk: the keyword, one zero byte as separator, then the value with
  // no terminator.
  auto text = [](const std::string& k, const std::string& v) {
    Bytes b(k.begin(), k.end());
    b.push_back(0);
    b.insert(b.end(), v.begin(), v.end());
    return b;
  };
  s.before = {{"PLTE", plte}, {"bKGD", {2}}, {"pHYs", phys}, {"tEXt", text("Title", "a")}, {"tEXt", text("Author", "b")}};
  const Bytes file = MakePng(s);

  auto l = ReadBytes(file, /*native=*/true);
  ASSERT_FALSE(l->aborted);
  EXPECT_EQ(l->bitmap.PixelFormat(), ie8p);
  EXPECT_EQ(l->params.DpiX, 300);
  EXPECT_EQ(l->params.DpiY, 300);
  EXPECT_EQ(l->params.PaletteCount, 4);
  // The bKGD chunk of a palette file holds an index. Index 2 is looked up in the table and gives 2
  // * 60 = 120, 10 + 2 = 12 and 255 - 2 = 253.
  EXPECT_EQ(l->params.PngBackground, IEMakeRGB(120, 12, 253));
  ASSERT_EQ(l->params.PngTextKeys.Count(), 2);
  EXPECT_EQ(l->params.PngTextKeys[1], "Author");
  EXPECT_EQ(l->params.PngTextValues[0], "a");
  // An index beyond the table reads black, never memory past it.
  EXPECT_EQ(l->bitmap.ReadByteAt(4, 0), 200);
  // The stored index stays 200 as in the file; only the lookup of its colour falls back to black.
  EXPECT_EQ(l->bitmap.ReadColorAt(4, 0), TRGB{});
  EXPECT_EQ(l->bitmap.ReadColorAt(1, 1), IEMakeRGB(60, 11, 254));

  // Header only: the same parameters, the bitmap untouched; a second read
  // replaces the text lists.
  auto h = ReadBytes(file, false, true);
  EXPECT_FALSE(h->aborted);
  // Zero width shows that no picture was allocated, while the parameters below are filled in all
  // the same.
  EXPECT_EQ(h->bitmap.Width(), 0);
  EXPECT_EQ(h->params.Width, 5);
  EXPECT_EQ(h->params.BitsPerSample, 8);
  EXPECT_EQ(h->params.SamplesPerPixel, 1);
  EXPECT_EQ(h->params.PngTextKeys.Count(), 2);

  // 16-bit grey natively keeps its samples whole; pHYs in no unit gives the default.
  PngSpec g = Spec(3, 2, 16, 0);
  // The largest sample, at x = 2, y = 1, is 40000 + 3 + 1 = 40004. Its low byte is not zero, so a
  // reader that dropped it would be noticed.
  g.sample = [](int x, int y, int) { return static_cast<uint32_t>(x * 20000 + y * 3 + 1); };
  g.before = {{"pHYs", {0, 0, 0, 100, 0, 0, 0, 100, 0}}};
  auto n = ReadBytes(MakePng(g), true);
  ASSERT_EQ(n->bitmap.PixelFormat(), ieGray16);
  EXPECT_EQ(n->bitmap.ReadWordAt(2, 1), 40004);
  EXPECT_EQ(n->params.DpiX, IEDefaultDpiX);
  EXPECT_EQ(n->params.BitsPerSample, 16);
  auto n8 = ReadBytes(MakePng(g));
  EXPECT_EQ(n8->bitmap.PixelFormat(), ie24RGB);
  // 40004 is 0x9C44, and its high byte 0x9C is 156. Without the native format the grey sample is
  // reduced to that byte and repeated in all three components.
  EXPECT_EQ(n8->bitmap.ReadColorAt(2, 1), (TRGB{156, 156, 156}));
}

// Writes the same 30-colour picture in each output kind, checks the header and progress, and reads
// it back. Thirty colours fit a palette of 256 entries, so the palette outputs must be lossless
// too.
TEST(PngFilter, RoundTripsEachOutput) {
  // The bits, samples, alpha and interlaced fields are what is asked for; colourType and depth are
  // what the file's header must then say.
  struct Case {
    const char* name;
    int bits, samples;
    bool alpha, interlaced;
    uint8_t colourType, depth;
  } cases[] = {
      {"rgb", 8, 3, false, false, 2, 8},       {"rgba", 8, 3, true, false, 6, 8},
      {"rgb adam7", 8, 3, false, true, 2, 8},  {"palette", 8, 1, false, false, 3, 8},
      {"palette alpha", 8, 1, true, false, 3, 8}, {"bits 4 become 8", 4, 1, false, false, 3, 8},
  };
  for (const auto& c : cases) {
    TIEBitmap b;
    FillColours(b, 19, 11, 30);
    std::unique_ptr<TIEMask> mask;
    if (c.alpha) {
      mask = std::make_unique<TIEMask>();
      mask->Prepare(19, 11, 8);
      mask->FillAll(255);
      // Row 3 alternates between opaque at even x and fully transparent at odd x; the rest of the
      // mask stays opaque.
      for (int x = 0; x < 19; ++x) mask->SetValue(x, 3, x % 2 ? 0 : 255);
      // The mask must not be marked as wholly set, since the writer is expected to leave out the
      // alpha of a mask that is, as the opaque case in the next test shows.
      mask->SetAllSet(false);
    }
    TIOParamsVals p(nullptr);
    p.BitsPerSample = c.bits;
    p.SamplesPerPixel = c.samples;
    p.PngInterlaced = c.interlaced;
    p.DpiX = p.DpiY = 300;
    p.PngTextKeys.Add("Comment");
    p.PngTextValues.Add("kept");
    int calls = 0;
    const Bytes file = WriteBytes(b, p, mask.get(), &calls);
    // Progress is told once per row and pass. Adam7 has seven passes, so the 11 rows give 77 calls
    // instead of 11.
    EXPECT_EQ(calls, c.interlaced ? 11 * 7 : 11) << c.name;
    // The writer puts the depth it really used back into the caller's parameters: a request for 4
    // bits comes back as 8.
    EXPECT_EQ(p.BitsPerSample, c.bits == 4 ? 8 : c.bits) << c.name;
    const Bytes ihdr = ChunkData(file, "IHDR");
    ASSERT_EQ(ihdr.size(), 13u) << c.name;
    // IHDR holds four bytes of width and four of height, so the depth is byte 8 and the colour
    // type byte 9.
    EXPECT_EQ(ihdr[8], c.depth) << c.name;
    EXPECT_EQ(ihdr[9], c.colourType) << c.name;
    EXPECT_EQ(ChunkData(file, "pHYs"), (Bytes{0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1})) << c.name;  // 11811
    auto l = ReadBytes(file);
    ASSERT_FALSE(l->aborted) << c.name;
    EXPECT_EQ(l->params.PngTextValues[0], "kept");
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 19; ++x) {
        // Where alpha is zero only the alpha is compared, as the colour of an invisible pixel need
        // not survive.
        const bool clear = c.alpha && y == 3 && x % 2;
        if (c.alpha) {
          ASSERT_EQ(l->bitmap.ReadAlphaAt(x, y), clear ? 0 : 255) << c.name;
        }
        if (!clear) {
          ASSERT_EQ(l->bitmap.ReadColorAt(x, y), b.ReadColorAt(x, y)) << c.name << " at " << x << "," << y;
        }
      }
  }
}

TEST(PngFilter, GreyBilevelAndFilters) {
  // 16-bit grey is written whole, most significant byte first.
  TIEBitmap g16(4, 1, ieGray16);
  const uint16_t v[4] = {0x1234, 0xFFFF, 0x0001, 0x8081};
  for (int x = 0; x < 4; ++x) g16.WriteWordAt(x, 0, v[x]);
  TIOParamsVals p(nullptr);
  p.BitsPerSample = 16;
  p.SamplesPerPixel = 1;
  const Bytes file = WriteBytes(g16, p);
  EXPECT_EQ(ChunkData(file, "IHDR")[9], 0);
  // The leading 0 is the row's filter type, followed by two bytes per sample: 1 + 4 * 2 = 9 bytes.
  // The order is fixed by the format and does not depend on the machine.
  EXPECT_EQ(InflatedImageData(file), (Bytes{0, 0x12, 0x34, 0xFF, 0xFF, 0x00, 0x01, 0x80, 0x81}));
  // Read natively, since otherwise the samples would be cut to 8 bits and could not be compared as
  // words.
  auto back = ReadBytes(file, true);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(back->bitmap.ReadWordAt(x, 0), v[x]);

  // A colour picture with one 16-bit sample in its fields (a 5-5-5 file's)
  // is written as colour: there is no 16-bit palette.
  TIEBitmap colour;
  FillColours(colour, 4, 2, 5);
  TIOParamsVals fields(nullptr);
  fields.BitsPerSample = 16;
  fields.SamplesPerPixel = 1;
  auto colourBack = ReadBytes(WriteBytes(colour, fields));
  ASSERT_FALSE(colourBack->aborted);
  // The request for one sample gives way to the colours: the file must come back with three.
  EXPECT_EQ(colourBack->params.SamplesPerPixel, 3);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(colourBack->bitmap.ReadColorAt(x, y), colour.ReadColorAt(x, y));

  // A black and white picture at one bit is one-bit grey.
  TIEBitmap two;
  two.Allocate(10, 3, ie24RGB);
  // Row 1 is white and the other two are black, so the two pixels compared below lie on different
  // sides.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) two.WriteRGBAt(x, y, y == 1 ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
  TIOParamsVals p1(nullptr);
  p1.BitsPerSample = 1;
  p1.SamplesPerPixel = 1;
  auto bw = ReadBytes(WriteBytes(two, p1));
  ASSERT_EQ(bw->bitmap.PixelFormat(), ie1g);
  EXPECT_NE(bw->bitmap.ReadColorAt(0, 0), bw->bitmap.ReadColorAt(0, 1));

  // Only the chosen filter is used on every row.
  for (auto [filter, type] : {std::pair{0, 0}, {1, 1}, {2, 4}}) {
    TIEBitmap b;
    FillColours(b, 9, 6, 50);
    TIOParamsVals q(nullptr);
    q.PngFilter = static_cast<uint8_t>(filter);
    const Bytes raw = InflatedImageData(WriteBytes(b, q));
    // Each row is one filter byte and 9 pixels of 3 bytes, 28 bytes in all. A palette or alpha
    // output would change this size.
    ASSERT_EQ(raw.size(), 6u * (1 + 27));
    // The filter type is the first byte of each 28-byte row. Settings 0 and 1 match the format's
    // types none and sub, but setting 2 must select type 4, Paeth.
    for (int y = 0; y < 6; ++y) EXPECT_EQ(raw[static_cast<size_t>(y) * 28], type) << filter;
  }

  // A fully opaque alpha channel writes no alpha.
  TIEBitmap b;
  FillColours(b, 5, 5, 9);
  TIEMask opaque;
  opaque.Prepare(5, 5, 8);
  opaque.FillAll(255);
  opaque.SetAllSet(true);
  TIOParamsVals q(nullptr);
  // Colour type 2 is RGB without alpha, although a mask was handed in.
  EXPECT_EQ(ChunkData(WriteBytes(b, q, &opaque), "IHDR")[9], 2);
}

TEST(PngFilter, DamagedFilesAbortQuietly) {
  using namespace png_builder;
  const Bytes good = MakePng(Spec(40, 30, 8, 6));
  ASSERT_FALSE(ReadBytes(good)->aborted);
  // The cuts fall in an empty file, inside the signature, right after it, inside IHDR and right
  // after IHDR (8 + 4 + 4 + 13 + 4 = 33), then halfway. The last one removes the 12-byte IEND and
  // one more byte, the end of the preceding chunk's CRC.
  for (size_t cut : {size_t(0), size_t(3), size_t(8), size_t(20), size_t(33), good.size() / 2, good.size() - 13}) {
    auto l = ReadBytes(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
    EXPECT_TRUE(l->aborted) << cut;
  }
  Bytes badCrc = good;
  // The CRC starts after the signature, the length, the type and 13 data bytes: 8 + 4 + 4 + 13 =
  // 29.
  badCrc[29] ^= 0xFF;  // inside IHDR's CRC
  EXPECT_TRUE(ReadBytes(badCrc)->aborted);
  // Pixels in a stored deflate block, one of them changed after its
  // checksum was made: the library only warns of the checksum, and the
  // picture it gives is not the file's.
  {
    // Four rows of one filter byte and six grey samples make 28 bytes. The largest sample, 5 * 40
    // + 3 = 203, still fits a byte.
    Bytes raw;
    for (int y = 0; y < 4; ++y) {
      raw.push_back(0);
      for (int x = 0; x < 6; ++x) raw.push_back(static_cast<uint8_t>(x * 40 + y));
    }
    // The checksum is taken over the undamaged rows and used for both files, so it disagrees with
    // the data only where a byte is changed. The inner call with a null buffer returns zlib's
    // starting value.
    const uLong adler = adler32(adler32(0, nullptr, 0), raw.data(), static_cast<uInt>(raw.size()));
    for (bool damage : {false, true}) {
      // Two bytes of zlib header, a byte marking a final stored block, then the block length and
      // its complement, low byte first: 28, 0, 0xE3, 0xFF. The fixed high bytes limit this to 255
      // bytes of data.
      Bytes z = {0x78, 0x01, 0x01, static_cast<uint8_t>(raw.size()), 0, static_cast<uint8_t>(~raw.size()), 0xFF};
      z.insert(z.end(), raw.begin(), raw.end());
      // Seven header bytes precede the data, so this hits raw byte 10, the sample at x = 2, y = 1,
      // turning 81 into 4. The block structure stays intact, and the chunk is built afterwards, so
      // only the zlib checksum disagrees.
      if (damage) z[7 + 10] ^= 0x55;
      // The Adler-32 value closes a zlib stream, high byte first.
      for (int i = 0; i < 4; ++i) z.push_back(static_cast<uint8_t>(adler >> (24 - 8 * i)));
      Bytes png = {137, 80, 78, 71, 13, 10, 26, 10};
      Bytes ihdr;
      put32(ihdr, 6);
      put32(ihdr, 4);
      ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
      for (const Bytes& c : {chunk("IHDR", ihdr), chunk("IDAT", z), chunk("IEND", {})}) png.insert(png.end(), c.begin(), c.end());
      // The undamaged file must load. Otherwise the abort of the damaged one might come from a
      // slip in the hand-made bytes and prove nothing about the checksum.
      EXPECT_EQ(ReadBytes(png)->aborted, damage);
    }
  }
  // A huge declared size is refused before anything is allocated.
  Bytes huge = MakePng(Spec(1, 1, 8, 2));
  // Byte 16 is the highest byte of the width, after the signature, length and type. The width
  // becomes 0x7F000001.
  huge[16] = 0x7F;  // width 2^30 and more
  // A chunk's CRC covers its type and data, 4 + 13 = 17 bytes from offset 12. It is made anew so
  // that the file is refused for its size and not for a wrong checksum.
  const uLong crc = crc32(crc32(0, nullptr, 0), huge.data() + 12, 17);
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  EXPECT_TRUE(ReadBytes(huge)->aborted);
  TMemoryStream ms;
  ms.WriteBuffer("\x89PN", 3);
  ms.SetPosition(0);
  EXPECT_FALSE(IsPngStream(ms));
  // The probe must leave the stream where it found it, so the caller can go on to try another
  // format or read from the start.
  EXPECT_EQ(ms.Position(), 0);
}

// The same pixels when the picture lives in a temporary file, where only the
// last row asked for stays valid.
TEST(PngFilter, FileBackedPictureReadsTheSame) {
  for (uint8_t colourType : {uint8_t(6), uint8_t(3), uint8_t(0), uint8_t(1)}) {
    // Type 1 stands for one-bit grey here.
    png_builder::PngSpec s = Spec(19, 11, colourType == 0 ? 16 : colourType == 1 ? 1 : 8, colourType == 1 ? 0 : colourType);
    if (colourType == 1) s.sample = [](int x, int y, int) { return static_cast<uint32_t>((x * y + x) % 3 == 0); };
    // Interlacing makes the reader return to the same rows in later passes, which is where a row
    // pointer kept from an earlier request would go wrong.
    s.interlaced = true;
    if (colourType == 3) {
      png_builder::Bytes plte;
      // All 256 entries are filled, so no 8-bit index can fall outside the table.
      for (int i = 0; i < 256; ++i) plte.insert(plte.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
      s.before = {{"PLTE", plte}};
    }
    const Bytes file = png_builder::MakePng(s);
    // Compared with the same picture decoded without interlacing, in memory.
    png_builder::PngSpec flat = s;
    flat.interlaced = false;
    auto memory = ReadBytes(png_builder::MakePng(flat), colourType == 0);
    Loaded disk;
    // The threshold must be set before the read, which allocates the picture. ReadBytes offers no
    // place for that, so its steps are repeated here.
    disk.bitmap.SetFileThreshold(0);
    disk.params.NativePixelFormat = colourType == 0;
    TMemoryStream ms;
    ms.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    ms.SetPosition(0);
    TIOProgressRecord progress;
    progress.Aborting = &disk.aborted;
    ReadPngStream(ms, disk.bitmap, disk.params, progress);
    ASSERT_EQ(disk.bitmap.PixelFormat(), memory->bitmap.PixelFormat());
    ASSERT_FALSE(disk.aborted);
    // Without this check a picture that stayed in memory would pass the comparison and the
    // file-backed path would go untested.
    ASSERT_EQ(disk.bitmap.Location(), ieTempFile);
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 19; ++x) {
        ASSERT_EQ(disk.bitmap.ReadColorAt(x, y), memory->bitmap.ReadColorAt(x, y)) << int(colourType);
        // Only the 16-bit grey case was read natively, so only there do the pixels exist as words.
        if (colourType == 0) {
          ASSERT_EQ(disk.bitmap.ReadWordAt(x, y), memory->bitmap.ReadWordAt(x, y));
        }
        if (colourType == 6) {
          ASSERT_EQ(disk.bitmap.ReadAlphaAt(x, y), memory->bitmap.ReadAlphaAt(x, y));
        }
      }
  }
}

namespace {

// The pixels Pillow decodes from a PNG file in the given mode.
Bytes PillowPixels(const Bytes& png, const char* mode) {
  TempDir dir;
  // The view is given its length because PNG data contains zero bytes, which would end a C string
  // early.
  const std::string path = dir.Write("p.png", std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  // If Pillow fails, its messages are discarded and the output is short or empty. Callers
  // therefore check the size before indexing.
  return extools::Capture(std::string("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open('") +
                          path + "'); sys.stdout.buffer.write(im.convert('" + mode + "').tobytes())\" 2>/dev/null");
}

}  // namespace

// Palette and grey outputs as another decoder sees them: the colours of a
// two-colour picture, transparency that leaves the visible colours alone
// and keeps partial alpha, and 16-bit white at full scale.
TEST(PngFilter, PaletteAndGreyOutputsKeepColoursAndAlpha) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed";
  constexpr int w = 12, h = 5;
  // The colour and alpha functions give the value at x, y, and an empty alphaAt leaves the mask
  // opaque. colourType is the type expected in the header: all three cases must be palettes, even
  // the grey one, whose transparent column would otherwise need an alpha channel.
  struct Case {
    const char* name;
    int bits;
    bool alpha;
    std::function<TRGB(int, int)> colour;
    std::function<uint8_t(int, int)> alphaAt;
    uint8_t colourType;
  } cases[] = {
      {"red and white at one bit", 1, false,
       [](int x, int) { return x % 3 ? TRGB{0, 0, 255} : TRGB{255, 255, 255}; }, nullptr, 3},
      {"grey with a transparent level", 8, true, [](int x, int y) {
         // The 60 levels are all different, as the steps of 20 exceed the five rows. The
         // transparent column x = 4 holds 80 to 84, and no other column shares those levels.
         const uint8_t v = static_cast<uint8_t>(x * 20 + y);
         return TRGB{v, v, v};
       },
       [](int x, int) { return uint8_t(x == 4 ? 0 : 255); }, 3},
      {"palette with several alpha levels", 8, true,
       [](int x, int) { return TRGB{uint8_t(x * 9), 40, uint8_t(200 - x)}; },
       [](int x, int y) { return uint8_t((x + y) % 4 * 85); }, 3},
  };
  for (const auto& c : cases) {
    TIEBitmap b;
    b.Allocate(w, h, ie24RGB);
    TIEMask mask;
    mask.Prepare(w, h, 8);
    mask.FillAll(255);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        b.WriteRGBAt(x, y, c.colour(x, y));
        // An empty std::function tests false, so the red and white case keeps the mask at 255.
        if (c.alphaAt) mask.SetValue(x, y, c.alphaAt(x, y));
      }
    // The flag follows the case and not the mask's contents, so it has to be set after the values
    // are written.
    mask.SetAllSet(!c.alpha);
    TIOParamsVals p(nullptr);
    p.BitsPerSample = c.bits;
    p.SamplesPerPixel = 1;
    const Bytes file = WriteBytes(b, p, c.alpha ? &mask : nullptr);
    EXPECT_EQ(ChunkData(file, "IHDR")[9], c.colourType) << c.name;
    const Bytes rgba = PillowPixels(file, "RGBA");
    ASSERT_EQ(rgba.size(), size_t(w) * h * 4) << c.name;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* px = &rgba[(size_t(y) * w + x) * 4];
        const uint8_t a = c.alpha ? mask.GetValue(x, y) : 255;
        ASSERT_EQ(px[3], a) << c.name << " at " << x << "," << y;
        // Pillow reports some colour even for an invisible pixel, so only its alpha is held to
        // account.
        if (a == 0) continue;
        const TRGB want = c.colour(x, y);
        // Pillow's bytes run red, green, blue and TRGB runs blue, green, red, hence the reversed
        // indices.
        ASSERT_EQ((TRGB{px[2], px[1], px[0]}), want) << c.name << " at " << x << "," << y;
      }
  }

  // A grey picture at 16 bits: white is 65535, not 255 shifted up.
  TIEBitmap grey;
  grey.Allocate(3, 1, ie24RGB);
  grey.WriteRGBAt(0, 0, TRGB{255, 255, 255});
  grey.WriteRGBAt(1, 0, TRGB{128, 128, 128});
  grey.WriteRGBAt(2, 0, TRGB{0, 0, 0});
  TIOParamsVals p16(nullptr);
  p16.BitsPerSample = 16;
  p16.SamplesPerPixel = 1;
  const Bytes raw = InflatedImageData(WriteBytes(grey, p16));
  // Each 8-bit level is multiplied by 257, which repeats its byte: 255 becomes 0xFFFF and 128
  // becomes 0x8080. The first byte is the row's filter type.
  EXPECT_EQ(raw, (Bytes{0, 0xFF, 0xFF, 0x80, 0x80, 0, 0}));
}

// Text keeps its characters both ways: text that Latin-1 holds is a plain
// text chunk in Latin-1, other text an international chunk in UTF-8; what
// Pillow writes either way reads back as the same UTF-8.
TEST(PngFilter, TextKeepsItsCharacters) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow not installed";
  // The literals are split before the letter e because a hex escape takes in every hex digit that
  // follows, so 9F and e would be read as one number. The last entry puts the non-ASCII letter in
  // the keyword instead of the value.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"Title", "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC"},  // beyond Latin-1
      {"Author", "Gr\xC3\xBC\xC3\x9F" "e"},                          // Latin-1
      {"Schl\xC3\xBC" "ssel", "plain"}};
  TIEBitmap b;
  FillColours(b, 3, 2, 4);
  TIOParamsVals params(nullptr);
  for (const auto& [key, value] : entries) {
    params.PngTextKeys.Add(key);
    params.PngTextValues.Add(value);
  }
  const Bytes file = WriteBytes(b, params);
  std::vector<std::string> kinds;
  for (const auto& [type, data] : Chunks(file))
    if (type == "tEXt" || type == "iTXt") kinds.push_back(type);
  // The choice is made for each entry separately: one text beyond Latin-1 does not turn the others
  // into international chunks. The order of the entries is kept.
  EXPECT_EQ(kinds, (std::vector<std::string>{"iTXt", "tEXt", "tEXt"}));
  // The first tEXt chunk is the Author entry. Each accented letter, two bytes in UTF-8, is a
  // single Latin-1 byte here, 0xFC and 0xDF.
  EXPECT_EQ(ChunkData(file, "tEXt"), (Bytes{'A', 'u', 't', 'h', 'o', 'r', 0, 'G', 'r', 0xFC, 0xDF, 'e'}));

  auto back = ReadBytes(file);
  ASSERT_EQ(back->params.PngTextKeys.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back->params.PngTextKeys[i], entries[size_t(i)].first);
    EXPECT_EQ(back->params.PngTextValues[i], entries[size_t(i)].second);
  }

  TempDir dir;
  const std::string ours = dir.Write("ours.png", std::string(file.begin(), file.end()));
  // Pillow's text entries are joined in the order it lists them and printed as UTF-8, so keys,
  // values and order are all compared in one string.
  const std::vector<uint8_t> read = extools::Capture(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; t = Image.open('" + ours +
      "').text; sys.stdout.buffer.write('|'.join(k + '=' + t[k] for k in t).encode('utf-8'))\"");
  std::string want;
  for (const auto& [key, value] : entries) want += (want.empty() ? "" : "|") + key + "=" + value;
  EXPECT_EQ(std::string(read.begin(), read.end()), want);

  // Pillow writes text Latin-1 holds as tEXt and other text as iTXt.
  const std::string theirs = dir.File("theirs.png");
  // The doubled backslashes leave the escapes for Python to decode, so the command line itself
  // stays plain ASCII.
  ASSERT_TRUE(extools::Run("/usr/bin/python3 -c \"from PIL import Image, PngImagePlugin; i = "
                           "PngImagePlugin.PngInfo(); i.add_text('A', 'Gr\\u00fc\\u00dfe'); i.add_text('B', "
                           "'\\u65e5\\u672c'); Image.new('RGB', (2, 2)).save('" + theirs + "', pnginfo=i)\""));
  const std::vector<uint8_t> bytes = extools::FileBytes(theirs);
  auto l = ReadBytes(Bytes(bytes.begin(), bytes.end()));
  ASSERT_FALSE(l->aborted);
  ASSERT_EQ(l->params.PngTextValues.Count(), 2);
  EXPECT_EQ(l->params.PngTextValues[0], "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(l->params.PngTextValues[1], "\xE6\x97\xA5\xE6\x9C\xAC");
}

// A keyword the file cannot hold as given is refused with the reason, not
// changed by the library (a Japanese keyword became spaced-out Latin-1
// letters, an 80-character one lost its last, a leading space went); an empty
// or long value is written whole.
TEST(PngFilter, TextKeywordsTheFileCannotHoldAreRefused) {
  // Written cases must read back with the same key; the others must raise. The 79 and 80 character
  // keys sit on either side of the format's length limit, and the rest try non-Latin-1 text, an
  // empty key, outer or doubled spaces and a control character.
  struct Case {
    std::string key;
    bool written;
  } cases[] = {{"Comment", true},
               {"Schl\xC3\xBC" "ssel", true},
               {std::string(79, 'k'), true},
               {"two words", true},
               {"", false},
               {"\xE6\x97\xA5\xE6\x9C\xAC", false},
               {std::string(80, 'k'), false},
               {" lead", false},
               {"trail ", false},
               {"two  spaces", false},
               {"tab\tkey", false}};
  TIEBitmap b;
  FillColours(b, 3, 2, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TIOParamsVals params(nullptr);
    params.PngTextKeys.Add(c.key);
    params.PngTextValues.Add("v");
    // The stream is set up by hand because the refusal arrives as an exception whose message is
    // needed. Any other exception type is not caught and fails the test.
    TMemoryStream ms;
    std::atomic<bool> aborted{false};
    TIOProgressRecord progress;
    progress.Aborting = &aborted;
    std::string reason;
    try {
      WritePngStream(ms, b, params, nullptr, progress);
    } catch (const EInvalidGraphic& e) {
      reason = e.Message;
    }
    if (c.written) {
      // An empty reason means nothing was raised. The check comes before the stream is read back,
      // so an unexpected refusal is shown with its message.
      ASSERT_EQ(reason, "");
      Bytes file(static_cast<size_t>(ms.Size()));
      ms.SetPosition(0);
      ms.ReadBuffer(file.data(), ms.Size());
      auto back = ReadBytes(file);
      ASSERT_EQ(back->params.PngTextKeys.Count(), 1);
      EXPECT_EQ(back->params.PngTextKeys[0], c.key);
    } else {
      EXPECT_NE(reason.find("text keyword"), std::string::npos) << reason;
    }
  }
  // Values: empty, and long beyond Latin-1, read back whole by exiftool,
  // whose check finds nothing amiss.
  if (!extools::Have("exiftool")) GTEST_SKIP() << "exiftool not installed";
  TIOParamsVals params(nullptr);
  // The single character at the end cannot be held in Latin-1, so the whole 70003-byte value has
  // to travel as UTF-8.
  const std::string longValue = std::string(70000, 'x') + "\xE6\x97\xA5";
  params.PngTextKeys.Add("Comment");
  params.PngTextValues.Add("");
  params.PngTextKeys.Add("Description");
  params.PngTextValues.Add(longValue);
  const Bytes file = WriteBytes(b, params);
  TempDir dir;
  const std::string path = dir.Write("text.png", std::string(file.begin(), file.end()));
  const std::vector<uint8_t> validate = extools::Capture("exiftool -validate -warning -a -s3 '" + path + "'");
  EXPECT_EQ(std::string(validate.begin(), validate.end()), "OK\n");
  const std::vector<uint8_t> description = extools::Capture("exiftool -b -Description '" + path + "'");
  EXPECT_EQ(std::string(description.begin(), description.end()), longValue);
  const std::vector<uint8_t> comment = extools::Capture("exiftool -s3 -Comment '" + path + "'");
  // The empty value prints as a bare line end.
  EXPECT_EQ(std::string(comment.begin(), comment.end()), "\n");
}

// A load tells 100 % at its last row: nine rows used to end at 99.
TEST(PngFilter, ProgressEndsAtAHundred) {
  TIEBitmap b;
  // Nine rows do not divide 100 evenly: a whole-number step of 100 / 9 = 11 would stop at 9 * 11 =
  // 99.
  FillColours(b, 4, 9, 5);
  TIOParamsVals params(nullptr);
  const Bytes png = WriteBytes(b, params);
  TMemoryStream ms;
  ms.WriteBuffer(png.data(), static_cast<int64_t>(png.size()));
  ms.SetPosition(0);
  TIEBitmap read;
  TIOParamsVals got(nullptr);
  std::atomic<bool> aborted{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  std::vector<int32_t> seen;
  // The values are kept in the order they arrive; the test then looks only at the last one.
  progress.OnProgress = [&](TObject*, int32_t per) { seen.push_back(per); };
  ReadPngStream(ms, read, got, progress, {});
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  EXPECT_EQ(read.Height(), 9);
}

// The picture each depth and colour type is delivered as, with and without
// the native formats, and the file's own depth and samples in the parameters.
TEST(PngFilter, DeliveredFormatByDepthAndType) {
  // The samples field counts what the file stores per pixel: 1 for grey or a palette index, 2 and
  // 4 when alpha joins grey or RGB. Native reading changes the result only for 8-bit palette,
  // 8-bit grey and 16-bit grey; a 4-bit grey file still arrives as 24-bit.
  struct Case { uint8_t depth, type; bool native; TIEBitmapPixelFormat format; int samples; } cases[] = {
      {1, 0, false, ie1g, 1},     {1, 0, true, ie1g, 1},      {1, 3, false, ie24RGB, 1}, {1, 3, true, ie24RGB, 1},
      {4, 3, false, ie24RGB, 1},  {4, 3, true, ie24RGB, 1},   {8, 3, true, ie8p, 1},     {8, 3, false, ie24RGB, 1},
      {4, 0, true, ie24RGB, 1},   {8, 0, true, ie8g, 1},      {16, 0, true, ieGray16, 1}, {16, 0, false, ie24RGB, 1},
      {16, 2, true, ie24RGB, 3},  {8, 4, true, ie24RGB, 2},   {8, 6, false, ie24RGB, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << int(c.depth) << " type " << int(c.type) << " native " << c.native);
    png_builder::PngSpec s = Spec(3, 2, c.depth, c.type);
    // Columns alternate between sample 0 and 1, values that fit every depth in the table.
    s.sample = [](int x, int, int) { return static_cast<uint32_t>(x & 1); };
    // A palette of red and blue: a one-bit palette picture is in colour.
    if (c.type == 3) {
      png_builder::Bytes plte;
      // The table has one entry for each index the depth allows: 2, 16 or 256. Even entries are
      // red and odd ones blue.
      for (int i = 0; i < (1 << std::min<int>(c.depth, 8)); ++i)
        plte.insert(plte.end(), {uint8_t(i & 1 ? 0 : 255), 0, uint8_t(i & 1 ? 255 : 0)});
      s.before = {{"PLTE", plte}};
    }
    auto l = ReadBytes(png_builder::MakePng(s), c.native);
    ASSERT_FALSE(l->aborted);
    EXPECT_EQ(l->bitmap.PixelFormat(), c.format);
    // The parameters describe the file and not the delivered picture, so a one-bit palette picture
    // widened to 24-bit still says 1.
    EXPECT_EQ(l->params.BitsPerSample, c.depth);
    EXPECT_EQ(l->params.SamplesPerPixel, c.samples);
    if (c.type == 3) {
      EXPECT_EQ(l->bitmap.ReadColorAt(0, 0), IEMakeRGB(255, 0, 0));
      EXPECT_EQ(l->bitmap.ReadColorAt(1, 0), IEMakeRGB(0, 0, 255));
    }
  }
}

// Depths below 8 and 16-bit alpha, plain and interlaced, as ImageMagick writes
// them, decode to the pixels Pillow decodes; a one-bit palette picture read
// through interlacing keeps each pass's bits.
TEST(PngFilter, PackedAndDeepFilesOfOtherProgramsDecodeAlike) {
  if (!HavePillow() || !extools::Have("convert")) GTEST_SKIP() << "Pillow or ImageMagick is not installed";
  TempDir dir;
  const std::string script = dir.Write("make.py", R"(
import sys
from PIL import Image
d = sys.argv[1]
W, H = 21, 13
def rgb(x, y): return ((x * 12) % 256, (y * 19) % 256, (x * y * 7) % 256)
a = Image.new('RGBA', (W, H)); a.putdata([rgb(x, y) + ((x * 17 + y) % 256,) for y in range(H) for x in range(W)]); a.save(d + '/rgba.png')
g = Image.new('L', (W, H)); g.putdata([(x * 11 + y * 3) % 256 for y in range(H) for x in range(W)]); g.save(d + '/gray.png')
la = Image.new('LA', (W, H)); la.putdata([((x * 11) % 256, (y * 20) % 256) for y in range(H) for x in range(W)]); la.save(d + '/gray_alpha.png')
p = Image.new('P', (W, H)); p.putpalette([255, 0, 0, 0, 0, 255, 0, 200, 0, 50, 60, 70]); p.putdata([(x + 2 * y) % 4 for y in range(H) for x in range(W)]); p.save(d + '/palette2.png', bits=2)
m = Image.new('1', (W, H)); m.putdata([255 if (x * y) % 3 else 0 for y in range(H) for x in range(W)]); m.save(d + '/bilevel.png')
)");
  ASSERT_TRUE(extools::Run("/usr/bin/python3 " + script + " " + dir.Path()));
  // Each pair holds the source file with its convert options, and the name of the target without
  // its extension. The source is everything up to the first space.
  const char* magick[][2] = {
      {"gray.png -depth 2", "gray2"},           {"gray.png -depth 4", "gray4"},
      {"gray.png -depth 4 -interlace PNG", "gray4_adam7"}, {"rgba.png -depth 16 PNG64:", "rgba16"},
      {"gray_alpha.png -depth 16 -define png:bit-depth=16 -define png:color-type=4", "gray_alpha16"},
      {"palette2.png -interlace PNG", "palette_adam7"}, {"bilevel.png -interlace PNG", "bilevel_adam7"},
  };
  for (auto& m : magick) {
    std::string args = m[0];
    const size_t space = args.find(' ');
    std::string target = dir.File(std::string(m[1]) + ".png");
    // The leading space stays in, so the options can be appended straight to the source path.
    std::string options = args.substr(space);
    // PNG64: is a prefix that ImageMagick expects on the output name. It is cut from the end of
    // the options and put in front of the target path, which is known only here.
    if (options.size() >= 6 && options.compare(options.size() - 6, 6, "PNG64:") == 0) {
      options.resize(options.size() - 6);
      target = "PNG64:" + target;
    }
    ASSERT_TRUE(extools::Run("convert " + dir.File(args.substr(0, space)) + options + " " + target)) << m[1];
  }
  // A depth of 0 means that the file's depth is not checked, as for the interlaced palette file,
  // whose depth is left to ImageMagick.
  struct Case { const char* name; uint8_t depth; bool alpha; TIEBitmapPixelFormat format; } cases[] = {
      {"gray2", 2, false, ie24RGB},       {"gray4", 4, false, ie24RGB},   {"gray4_adam7", 4, false, ie24RGB},
      {"rgba16", 16, true, ie24RGB},      {"gray_alpha16", 16, true, ie24RGB}, {"palette2", 2, false, ie24RGB},
      {"palette_adam7", 0, false, ie24RGB}, {"bilevel_adam7", 1, false, ie1g},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(std::string(c.name) + ".png");
    const Bytes expected = extools::Capture("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                            "sys.stdout.buffer.write(Image.open('" + file + "').convert('RGBA').tobytes())\"");
    ASSERT_EQ(expected.size(), 21u * 13 * 4);
    auto l = ReadBytes(extools::FileBytes(file));
    ASSERT_FALSE(l->aborted);
    if (c.depth) {
      EXPECT_EQ(l->params.BitsPerSample, c.depth);
    }
    ASSERT_EQ(l->bitmap.PixelFormat(), c.format);
    ASSERT_EQ(l->bitmap.HasAlpha(), c.alpha);
    // Alpha gets the same allowance as colour below, because 16-bit alpha is reduced to 8 bits as
    // well.
    const int tolerance = c.depth == 16 ? 1 : 0;
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 21; ++x) {
        const uint8_t* e = &expected[(static_cast<size_t>(y) * 21 + x) * 4];
        const TRGB got = l->bitmap.ReadColorAt(x, y);
        ASSERT_LE(std::abs(got.r - e[0]), tolerance) << x << "," << y;
        ASSERT_LE(std::abs(got.g - e[1]), tolerance) << x << "," << y;
        ASSERT_LE(std::abs(got.b - e[2]), tolerance) << x << "," << y;
        if (c.alpha) {
          ASSERT_LE(std::abs(l->bitmap.ReadAlphaAt(x, y) - e[3]), tolerance) << x << "," << y;
        }
      }
  }
  // A one-bit palette picture of red and blue, interlaced: the packed row
  // buffer is kept across the passes.
  png_builder::PngSpec s = Spec(13, 9, 1, 3);
  s.interlaced = true;
  // Index 1, blue, falls where x * 3 + y is a multiple of 5: at (0, 0) and (1, 2), but not at (1,
  // 0). The expected colours below use the same formula.
  s.sample = [](int x, int y, int) { return static_cast<uint32_t>((x * 3 + y) % 5 == 0); };
  s.before = {{"PLTE", Bytes{255, 0, 0, 0, 0, 255}}};
  auto l = ReadBytes(png_builder::MakePng(s));
  ASSERT_FALSE(l->aborted);
  ASSERT_EQ(l->bitmap.PixelFormat(), ie24RGB);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 13; ++x)
      ASSERT_EQ(l->bitmap.ReadColorAt(x, y), (x * 3 + y) % 5 == 0 ? IEMakeRGB(0, 0, 255) : IEMakeRGB(255, 0, 0)) << x << "," << y;
}

namespace {
// Reports zero bytes for each transfer without raising, like a full disk, so the writer can learn
// of the failure only from the returned count.
class TRefusingStream : public TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, int) override { return 0; }
};
}  // namespace

// The background colour is written in the chunk of the output's kind, and a
// stream that takes nothing sets the abort flag instead of raising.
TEST(PngFilter, BackgroundChunkAndShortWrite) {
  TIEBitmap b;
  FillColours(b, 6, 4, 5);
  // A colour taken from the picture itself is certain to be among those the palette must hold.
  const TRGB background = b.ReadColorAt(2, 1);
  {
    TIOParamsVals q(nullptr);
    q.PngBackground = IEMakeRGB(10, 20, 30);
    // In an RGB file the background is three 16-bit values, high byte first, so each 8-bit
    // component is preceded by a zero byte.
    EXPECT_EQ(ChunkData(WriteBytes(b, q), "bKGD"), (Bytes{0, 10, 0, 20, 0, 30}));
  }
  {
    TIOParamsVals q(nullptr);
    q.SamplesPerPixel = 1;
    q.BitsPerSample = 8;
    q.PngBackground = background;
    const Bytes file = WriteBytes(b, q);
    const Bytes bkgd = ChunkData(file, "bKGD"), plte = ChunkData(file, "PLTE");
    ASSERT_EQ(bkgd.size(), 1u);
    // Ensures that the index points at a whole three-byte entry before the table is read with it.
    // The test does not fix the index, since the writer may order its palette as it likes.
    ASSERT_LT(bkgd[0] * 3u + 2, plte.size());
    EXPECT_EQ(IEMakeRGB(plte[bkgd[0] * 3u], plte[bkgd[0] * 3u + 1], plte[bkgd[0] * 3u + 2]), background);
    auto back = ReadBytes(file);
    EXPECT_EQ(back->params.PngBackground, background);
  }
  TRefusingStream full;
  std::atomic<bool> aborted{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  TIOParamsVals q(nullptr);
  // WritePngStream is called directly because WriteBytes uses its own memory stream and counts an
  // abort as a failure.
  EXPECT_NO_THROW(WritePngStream(full, b, q, nullptr, progress));
  EXPECT_TRUE(aborted);
}
