// The watermark library's SGI and Autodesk readers.
#include <gtest/gtest.h>

#include <numeric>

#include "reader_test_util.h"
#include "watermark/autodesk_picture.h"
#include "watermark/sgi_picture.h"

namespace {

using namespace reader_test;

// Describes a file for MakeSgi, which need not be a valid one: planes may hold fewer bytes or
// channels than the header states. Each plane is one complete channel, so {1, 2, 3, 4} in a 2 by 2
// picture is a bottom row 1, 2 and a top row 3, 4.
struct SgiSpec {
  uint16_t magic = 474;
  uint8_t storage = 0, bpc = 1;
  uint16_t width = 2, height = 2, channels = 3;
  std::vector<Bytes> planes{};  // per channel: stored rows, bottom row first
  bool reverseRows = false;     // run-length rows stored last row first
  bool packetPerSample = false; // run-length rows as one repeat packet for each sample
};

void be16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void be32(Bytes& b, uint32_t v) { be16(b, v >> 16), be16(b, v & 0xFFFF); }

// Writes twelve header bytes padded to 512, then either the planes as they are or, with storage 1,
// a table of row offsets, a table of row lengths and the packed rows. Both tables run channel by
// channel, bottom row first.
Bytes MakeSgi(const SgiSpec& s) {
  Bytes b;
  be16(b, s.magic);
  b.push_back(s.storage), b.push_back(s.bpc);
  // The dimension word is 2 for a single channel and 3 otherwise; it lands in bytes 4 and 5, where
  // a test below overwrites its low byte.
  be16(b, s.channels == 1 ? 2 : 3), be16(b, s.width), be16(b, s.height), be16(b, s.channels);
  b.resize(512, 0);
  const size_t rowBytes = size_t(s.width) * s.bpc;
  if (s.storage != 1) {
    for (const Bytes& p : s.planes) b = b + p;
    return b;
  }
  // Literal packets of whole rows, each row ended by a zero header.
  std::vector<Bytes> rows;
  // The bound drops an unfinished last row, and the tables get an entry for each row found, not
  // for each row the header declares.
  for (const Bytes& p : s.planes)
    for (size_t at = 0; at + rowBytes <= p.size(); at += rowBytes) {
      Bytes row;
      if (s.packetPerSample) {
        // A header without the 0x80 bit repeats the sample after it, here once. With two bytes a
        // channel the header is a whole word.
        for (size_t k = at; k < at + rowBytes; k += s.bpc) {
          if (s.bpc == 2) be16(row, 1); else row.push_back(1);
          row.insert(row.end(), p.begin() + k, p.begin() + k + s.bpc);
        }
      } else {
        // The 0x80 bit marks samples taken as they are, with the count in the seven bits below:
        // width 2 gives 0x82. Widths above 127 do not fit this form and need packetPerSample.
        if (s.bpc == 2) be16(row, 0x80 | s.width); else row.push_back(static_cast<uint8_t>(0x80 | s.width));
        row.insert(row.end(), p.begin() + at, p.begin() + at + rowBytes);
      }
      if (s.bpc == 2) be16(row, 0); else row.push_back(0);
      rows.push_back(row);
    }
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  if (s.reverseRows) std::reverse(order.begin(), order.end());
  std::vector<uint32_t> starts(rows.size());
  // Each row has 4 bytes in either table, so the rows start behind 8 bytes a row: six rows put the
  // first at 512 + 48 = 560.
  uint32_t at = static_cast<uint32_t>(512 + 8 * rows.size());
  // Walking in file order while storing by row number keeps the tables in channel and row order;
  // with reverseRows it is the offsets that change.
  for (size_t i : order) starts[i] = at, at += static_cast<uint32_t>(rows[i].size());
  for (uint32_t v : starts) be32(b, v);
  // Lengths count units of one sample, not bytes: a 16-bit row of one pixel is header, sample and
  // end word, 6 bytes, so 3.
  for (const Bytes& r : rows) be32(b, static_cast<uint32_t>(r.size() / s.bpc));
  for (size_t i : order) b = b + rows[i];
  return b;
}

uint32_t px(const TBitmap& b, int x, int y) { return static_cast<uint32_t>(b.PixelColor(x, y)); }

}  // namespace

TEST(SgiPicture, LayoutsAndDepths) {
  const std::vector<Bytes> rgb = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
  struct Case {
    const char* name;
    SgiSpec spec;
    TPixelFormat pf;
    uint32_t topLeft, bottomRight;
  };
  // In the 2 by 2 pictures the top left pixel takes the third sample of each plane, the bottom
  // right the second. For 16-bit samples 0x8000 * 255 / 65535 is 127.5 and 127 is expected; taking
  // just the high byte would give 128.
  const Case cases[] = {
      {"plain: first stored row at the bottom", {.planes = rgb}, pf24bit, RGB(3, 7, 11), RGB(2, 6, 10)},
      {"run-length", {.storage = 1, .planes = rgb}, pf24bit, RGB(3, 7, 11), RGB(2, 6, 10)},
      {"run-length rows out of file order", {.storage = 1, .planes = rgb, .reverseRows = true}, pf24bit,
       RGB(3, 7, 11), RGB(2, 6, 10)},
      {"16-bit colour: 0x8000 is 127",
       {.bpc = 2, .width = 1, .height = 1, .planes = {{0x80, 0}, {0xFF, 0xFF}, {0, 0}}}, pf24bit, RGB(127, 255, 0),
       RGB(127, 255, 0)},
      {"16-bit run-length",
       {.storage = 1, .bpc = 2, .width = 1, .height = 1, .planes = {{0x80, 0}, {0xFF, 0xFF}, {0, 0}}}, pf24bit,
       RGB(127, 255, 0), RGB(127, 255, 0)},
      {"alpha", {.channels = 4, .planes = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {0, 66, 0, 0}}}, pf32bit,
       RGB(3, 7, 11), RGB(2, 6, 10)},
      {"gray", {.channels = 1, .planes = {{1, 2, 3, 4}}}, pf8bit, RGB(3, 3, 3), RGB(2, 2, 2)},
      {"16-bit gray is scaled, not copied",
       {.bpc = 2, .channels = 1, .planes = {{0, 0, 0xFF, 0xFF, 0x80, 0, 0x40, 0}}}, pf8bit, RGB(127, 127, 127),
       RGB(255, 255, 255)},
      {"16-bit gray run-length",
       {.storage = 1, .bpc = 2, .channels = 1, .planes = {{0, 0, 0xFF, 0xFF, 0x80, 0, 0x40, 0}}}, pf8bit,
       RGB(127, 127, 127), RGB(255, 255, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = Load<TSGIGraphic>(MakeSgi(c.spec));
    ASSERT_EQ(g->PixelFormat(), c.pf);
    EXPECT_EQ(px(*g, 0, 0), c.topLeft);
    EXPECT_EQ(px(*g, g->Width() - 1, g->Height() - 1), c.bottomRight);
  }
  // Index 5 is the alpha case. The 66 is the second sample of the bottom row, and byte 7 is the
  // alpha of that row's second pixel.
  EXPECT_EQ(Load<TSGIGraphic>(MakeSgi(cases[5].spec))->ScanLine(1)[7], 66);
}

// Run-length rows may take up to two units a sample (each sample its own
// packet): such rows are whole, not cut short.
TEST(SgiPicture, RunLengthRowsOfOnePacketASample) {
  for (uint8_t bpc : {1, 2}) {
    SCOPED_TRACE(int(bpc));
    std::vector<Bytes> planes(3);
    // The steps 37 and 101 make neighbouring samples and the three planes differ, so a shifted row
    // or a swapped plane shows.
    for (size_t k = 0; k < planes.size(); ++k)
      for (int i = 0; i < 200 * 3 * bpc; ++i) planes[k].push_back(static_cast<uint8_t>(i * 37 + k * 101));
    // Packed, a row becomes 200 packets of two units and the closing zero, 401 units in all. The
    // plain file of the same samples serves as the reference.
    const SgiSpec plain{.bpc = bpc, .width = 200, .height = 3, .planes = planes};
    SgiSpec packed = plain;
    packed.storage = 1;
    packed.packetPerSample = true;
    EXPECT_EQ(LoadError<TSGIGraphic>(MakeSgi(packed)), "loaded");
    EXPECT_EQ(Rgb(*Load<TSGIGraphic>(MakeSgi(packed))), Rgb(*Load<TSGIGraphic>(MakeSgi(plain))));
  }
}

TEST(SgiPicture, HostileFiles) {
  const std::string invalid = "EInvalidGraphic: Cannot load image. Invalid or unexpected sgi, bw or rgb(a) image format.";
  const std::vector<Bytes> rgb = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
  Bytes tableCut = MakeSgi({.storage = 1, .planes = rgb});
  // Six rows need 48 bytes of tables; 20 leave five offsets and no lengths.
  tableCut.resize(512 + 20);
  Bytes offsetsPastEnd = MakeSgi({.storage = 1, .planes = rgb});
  // Changes the top byte of the first offset, from 560 to 0x7F000230.
  offsetsPastEnd[512] = 0x7F;
  // The expected text shows which check refuses the file. A huge size gets the same message as a
  // wrong magic, while a modest size without enough rows, 40 by 40 with 4 bytes a plane, is
  // reported as cut short.
  struct Case {
    const char* name;
    Bytes bytes;
    std::string expected;
  } cases[] = {
      {"wrong magic", MakeSgi({.magic = 475, .planes = rgb}), invalid},
      {"cut in the header", Bytes(100, 1), "EReadError: Stream read error"},
      {"two channels", MakeSgi({.channels = 2, .planes = {{1, 2, 3, 4}, {1, 2, 3, 4}}}),
       "EInvalidGraphic: Invalid pixel format"},
      {"five channels", MakeSgi({.channels = 5, .planes = rgb}),
       "EColorConversionError: Sample count per pixel does not correspond to the given color scheme."},
      {"three bytes a channel", MakeSgi({.bpc = 3, .planes = rgb}),
       "EColorConversionError: Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16."},
      {"huge size", MakeSgi({.width = 65535, .height = 65535, .planes = rgb}), invalid},
      {"cut in the row tables", tableCut, "EReadError: Stream read error"},
      {"a row offset past the end", offsetsPastEnd, CutShort("sgi, bw or rgb(a)")},
      {"plain rows past the end", MakeSgi({.width = 40, .height = 40, .planes = rgb}), CutShort("sgi, bw or rgb(a)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadError<TSGIGraphic>(c.bytes), c.expected);
  }
}

TEST(SgiPicture, FilesWrittenByImageMagick) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick not installed";
  TempDir dir("sgi_magick");
  const std::string src = WriteSourcePpm(dir.path + "src.ppm");
  struct Variant {
    const char* options;
    const char* name;
  } variants[] = {{"-compress none", "plain.sgi"},        {"-compress RLE", "rle.sgi"},
                  {"-colorspace gray", "gray.sgi"},       {"-depth 16 -compress none", "wide.sgi"},
                  {"-depth 16 -compress RLE", "widerle.sgi"}, {"-alpha set", "alpha.sgi"}};
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const std::string file = dir.path + v.name;
    // The options stay unquoted because some are several shell words; the .sgi ending chooses the
    // output format.
    ASSERT_TRUE(extools::Run("convert '" + src + "' " + v.options + " '" + file + "'"));
    auto g = Load<TSGIGraphic>(extools::FileBytes(file));
    // The reference is ImageMagick's own reading of the written file, not src, since a variant
    // such as gray changes the colours.
    EXPECT_EQ(Rgb(*g), extools::MagickRgb(file));
  }
}

namespace {

// Words are stored low byte first. A 32-byte header and 256 palette entries of three bytes put the
// pixels at 32 + 768 = 800.
Bytes MakeAutodesk(uint16_t w, uint16_t h, uint8_t bits, const Bytes& pixels, uint16_t magic = 0x9119) {
  Bytes b = {uint8_t(magic), uint8_t(magic >> 8), uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, 0,
             0, 0, bits, 0};
  b.resize(32, 0);
  for (int i = 0; i < 256; ++i) b.insert(b.end(), {uint8_t(i % 64), 63, 0});
  return b + pixels;
}

}  // namespace

TEST(SgiPicture, CutShortIsDamaged) {
  const Bytes plane(16 * 16, 9);
  for (uint8_t storage : {0, 1}) {
    SCOPED_TRACE(int(storage));
    const Bytes whole = MakeSgi({.storage = storage, .width = 16, .height = 16, .planes = {plane, plane, plane}});
    // If the whole file failed to load, its cuts could fail for the same reason and the empty list
    // below would prove nothing.
    ASSERT_EQ(LoadError<TSGIGraphic>(whole), "loaded");
    EXPECT_EQ(CutsThatLoad<TSGIGraphic>(whole), std::vector<int>{});
  }
  EXPECT_EQ(CutsThatLoad<TAutodeskGraphic>(MakeAutodesk(16, 16, 8, Bytes(256, 5))), std::vector<int>{});
}

TEST(AutodeskPicture, PaletteRowsAndHostileFiles) {
  auto g = Load<TAutodeskGraphic>(MakeAutodesk(3, 2, 8, {1, 2, 3, 4, 5, 63}));
  ASSERT_EQ(g->PixelFormat(), pf8bit);
  // Palette levels here run to 63 and show multiplied by 4: entry 1 is stored as (1, 63, 0) and
  // shown as (4, 252, 0).
  EXPECT_EQ(px(*g, 0, 0), RGB(4, 252, 0));
  EXPECT_EQ(px(*g, 2, 1), RGB(252, 252, 0));
  // Only the signature test looks at the depth byte.
  EXPECT_EQ(Load<TAutodeskGraphic>(MakeAutodesk(3, 2, 4, {1, 2, 3, 4, 5, 6}))->ScanLine(1)[2], 6);
  TAutodeskGraphic probe;
  TMemoryStream ms;
  const Bytes four = MakeAutodesk(3, 2, 4, {1});
  ms.WriteBuffer(four.data(), static_cast<int64_t>(four.size()));
  ms.SetPosition(0);
  EXPECT_FALSE(probe.CanLoad(ms));
  // With no pixels the file is 800 bytes, so keeping 300 ends it inside the palette.
  const Bytes whole = MakeAutodesk(3, 2, 8, {});
  struct Case {
    const char* name;
    Bytes bytes;
    std::string expected;
  } cases[] = {
      {"wrong magic", MakeAutodesk(3, 2, 8, {1}, 0x9118),
       "EInvalidGraphic: Cannot load image. Invalid or unexpected Autodesk image format."},
      {"cut in the palette", Bytes(whole.begin(), whole.begin() + 300),
       "EReadError: Stream read error"},
      {"short rows", MakeAutodesk(30, 20, 8, Bytes(100, 1)), CutShort("Autodesk")},
      {"huge size", MakeAutodesk(65535, 65535, 8, Bytes(100, 1)),
       "EInvalidGraphic: Cannot load image. Invalid or unexpected Autodesk image format."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadError<TAutodeskGraphic>(c.bytes), c.expected);
  }
}

// The content test, the header record and the progress stages of both readers.
TEST(SgiPicture, SignatureHeaderRecordAndProgress) {
  const Bytes rgb = {1, 2, 3, 4};
  struct Case {
    const char* name;
    Bytes bytes;
    bool canLoad;
  } cases[] = {
      {"plain colour", MakeSgi({.planes = {rgb, rgb, rgb}}), true},
      {"two bytes a channel", MakeSgi({.bpc = 2, .planes = {Bytes(8, 1), Bytes(8, 1), Bytes(8, 1)}}), true},
      {"magic 475", MakeSgi({.magic = 475, .planes = {rgb, rgb, rgb}}), false},
      {"three bytes a channel", MakeSgi({.bpc = 3, .planes = {rgb, rgb, rgb}}), false},
      {"header alone", MakeSgi({}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream ms;
    ms.WriteBuffer(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    ms.SetPosition(0);
    TSGIGraphic g;
    EXPECT_EQ(g.CanLoad(ms), c.canLoad);
    // The content test must leave the stream where it found it, so that a load can follow from the
    // same place.
    EXPECT_EQ(ms.Position(), 0);
  }
  Bytes dimension4 = MakeSgi({.planes = {rgb, rgb, rgb}});
  dimension4[5] = 4;
  EXPECT_EQ(LoadError<TSGIGraphic>(dimension4), "loaded");  // only the content test asks for 1 to 3
  {
    TMemoryStream ms;
    ms.WriteBuffer(dimension4.data(), static_cast<int64_t>(dimension4.size()));
    ms.SetPosition(0);
    EXPECT_FALSE(TSGIGraphic().CanLoad(ms));
  }
  // The expected bits are bytes a channel times 8 times channels: 1 * 8 * 4 = 32 and 2 * 8 * 3 =
  // 48.
  struct Header {
    SgiSpec spec;
    TColorSchemeKind scheme;
    int bitsPerPixel;
    TImageCompression compression;
  } headers[] = {{{.storage = 1, .channels = 4}, skRGBA, 32, icRunLength},
                 {{.bpc = 2}, skRGB, 48, icNone},
                 {{.channels = 1}, skIndexed, 8, icNone}};
  for (const Header& h : headers) {
    // These specs have no planes: the header record can be read from a header alone, though
    // CanLoad refuses such a file.
    const Bytes b = MakeSgi(h.spec);
    TMemoryStream ms;
    ms.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    ms.SetPosition(0);
    TSGIGraphic g;
    ASSERT_TRUE(g.ReadImageProperties(ms, 0));
    EXPECT_EQ(g.ImageProperties().Flags, ifBigEndian);
    EXPECT_EQ(g.ImageProperties().Scheme, h.scheme);
    EXPECT_EQ(g.ImageProperties().BitsPerPixel, h.bitsPerPixel);
    EXPECT_EQ(g.ImageProperties().Compression, h.compression);
  }
  // Preparing ends at 100 with a redraw, then a report a row, then the end at 100.
  using Event = std::tuple<int, int, bool, std::string>;
  // The handler refers to the local list and stays set on g, so g must not load again outside this
  // lambda.
  auto events = [](TPicFormatsGraphic& g, const Bytes& b) {
    std::vector<Event> seen;
    g.OnProgress = [&](TObject*, TProgressStage stage, uint8_t pct, bool redraw, const TRect&, const std::string& m) {
      seen.emplace_back(int(stage), pct, redraw, m);
    };
    TMemoryStream ms;
    ms.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    ms.SetPosition(0);
    g.LoadFromStream(ms);
    return seen;
  };
  TSGIGraphic sgi;
  // Row reports carry the share already done, 0 of 2 and then 1 of 2, so the last row is covered
  // by the closing 100.
  EXPECT_EQ(events(sgi, MakeSgi({.planes = {rgb, rgb, rgb}})),
            (std::vector<Event>{{psStarting, 0, false, "Preparing..."},
                                {psEnding, 100, true, ""},
                                {psStarting, 0, false, "Transfering..."},
                                {psRunning, 0, true, ""},
                                {psRunning, 50, true, ""},
                                {psEnding, 100, true, ""}}));
  TAutodeskGraphic cel;
  // This reader reports no preparing stage, and its closing event carries 0 and no redraw, unlike
  // the SGI reader's 100 with a redraw.
  EXPECT_EQ(events(cel, MakeAutodesk(1, 2, 8, {1, 2})),
            (std::vector<Event>{{psStarting, 0, false, "Transfering..."},
                                {psRunning, 0, true, ""},
                                {psRunning, 50, true, ""},
                                {psEnding, 0, false, ""}}));
}
