/*
 * Checks the PCX and DCX readers and writers against files built byte by byte, files they wrote
 * themselves and files made by ImageMagick. MakePcx turns a PcxSpec into file bytes, ReadBytes
 * decodes bytes into a Loaded, and WriteBytes encodes a bitmap, so a round trip is
 * ReadBytes(WriteBytes(...)). Failure is reported through the atomic flag that
 * TIOProgressRecord.Aborting points at, and that flag tells a refused file from a read one. Tests
 * that need a page index, progress events or an abort reason set up the stream and the record by
 * hand.
 */
#include "imaging/io/formats/pcx_filter.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "imaging/core/defs.h"
#include "platform/byte_reader.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/format_table.h"
#include "imaging/io/image_io.h"
#include "imaging/core/streams.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/unicode/temp_dir.h"

namespace {

// The defaults describe 4 x 2 pixels of one byte each, in two lines of 4 bytes. Nothing ties the
// fields together: a test that changes width, bits or planes has to choose a matching bytesPerLine
// and amount of data itself. `data` is copied as given, so with encoding 1 it must already be
// run-length coded.
struct PcxSpec {
  uint8_t bits = 8, planes = 1, encoding = 1;
  uint16_t width = 4, height = 2, bytesPerLine = 4, dpiX = 96, dpiY = 96;
  // Must keep at least 48 bytes, since MakePcx copies 48 whatever the size.
  std::vector<uint8_t> table16 = std::vector<uint8_t>(48, 0);  // red, green, blue
  std::vector<uint8_t> data;
  // When this is empty, the marker is left out as well.
  std::vector<uint8_t> endTable;  // 768 bytes, written after `marker`
  uint8_t marker = 12;
};

// Writes the fields in file order, so the position of each call fixes its offset: bits at 3, the
// corners at 4 to 11, resolutions at 12, the 16-colour table at 16, planes at 65 and bytes per
// line at 66. Tests below patch and check bytes at these offsets.
std::vector<uint8_t> MakePcx(const PcxSpec& s) {
  TByteWriter w;
  w.U8(10);
  w.U8(5);
  w.U8(s.encoding);
  w.U8(s.bits);
  w.U16LE(0);
  w.U16LE(0);
  // The header holds the last column and row, not the size: width 4 is stored as 3. A width or
  // height of 0 would wrap to 65535.
  w.U16LE(static_cast<uint16_t>(s.width - 1));
  w.U16LE(static_cast<uint16_t>(s.height - 1));
  w.U16LE(s.dpiX);
  w.U16LE(s.dpiY);
  w.Bytes(s.table16.data(), 48);
  w.U8(0);
  w.U8(s.planes);
  w.U16LE(s.bytesPerLine);
  w.U16LE(1);
  // 70 bytes are written by now, so 58 zeros fill the header up to 128, where the pixel data
  // starts.
  w.Zeros(128 - w.Size());
  w.Bytes(s.data.data(), s.data.size());
  if (!s.endTable.empty()) {
    w.U8(s.marker);
    w.Bytes(s.endTable.data(), s.endTable.size());
  }
  return w.Data();
}

// Handed around by unique_ptr because the atomic makes it neither copyable nor movable. The
// progress record also points at `aborted` during a read, so its address has to stay put.
struct Loaded {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  std::atomic<bool> aborted{false};
};

// A refused file still returns an object, with `aborted` set, so callers look at the flag before
// the bitmap.
std::unique_ptr<Loaded> ReadBytes(const std::vector<uint8_t>& bytes, bool dcx = false,
                                  const TPcxReadOptions& options = {}) {
  auto l = std::make_unique<Loaded>();
  TMemoryStream ms;
  // data() of an empty vector may be null, so an empty file is a stream nothing was written to.
  if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing left the position at the end; without this the reader would find no bytes.
  ms.SetPosition(0);
  TIOProgressRecord progress;
  progress.Aborting = &l->aborted;
  if (dcx)
    ReadDcxStream(ms, l->bitmap, l->params, progress, options);
  else
    ReadPcxStream(ms, l->bitmap, l->params, progress, options);
  return l;
}

// An abort is recorded as a test failure, but the bytes written so far are still returned, so this
// suits only writes that are expected to succeed.
std::vector<uint8_t> WriteBytes(TIEBitmap& b, TIOParamsVals& params) {
  TMemoryStream ms;
  std::atomic<bool> aborted{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  WritePcxStream(ms, b, params, progress);
  EXPECT_FALSE(aborted);
  std::vector<uint8_t> out(static_cast<size_t>(ms.Size()));
  ms.SetPosition(0);
  ms.ReadBuffer(out.data(), ms.Size());
  return out;
}

// A picture of a few colours, so that 4- and 8-bit tables hold them exactly.
void FillPattern(TIEBitmap& b, int w, int h, int colours) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // k stays below `colours`, so the picture holds at most that many colours. Channel values
      // wrap at 256, but green steps by 17, which is odd, so each k below 256 keeps its own green:
      // k = 1 gives 238 and k = 16 gives 239.
      const int k = (x * 3 + y * 5) % colours;
      // Two colours are black and white: one-bit files read back as such.
      b.WriteRGBAt(x, y, colours == 2 ? TRGB{uint8_t(k * 255), uint8_t(k * 255), uint8_t(k * 255)}
                                      : TRGB{uint8_t(k * 40), uint8_t(255 - k * 17), uint8_t(k * 7 + 1)});
    }
}

// TRGB lists blue first; this takes the channels in the usual order and swaps them for the
// initialiser.
TRGB Rgb(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }

}  // namespace

TEST(PcxFilter, RoundTripsEachDepthWithAndWithoutRunLength) {
  // The colour counts stay within each depth's table: 40 of 256, 12 of 16 and 2 of 2. The 200 go
  // with true colour, which needs no table.
  struct Case {
    int bitsPerSample, samples, colours;
  } cases[] = {{8, 3, 200}, {8, 1, 40}, {4, 1, 12}, {1, 1, 2}};
  for (const auto& c : cases)
    for (bool rle : {true, false})
      for (int w : {1, 7, 33}) {
        TIEBitmap src;
        FillPattern(src, w, 5, c.colours);
        TIOParamsVals p(nullptr);
        p.BitsPerSample = c.bitsPerSample;
        p.SamplesPerPixel = c.samples;
        p.PcxCompression = rle;
        auto loaded = ReadBytes(WriteBytes(src, p));
        SCOPED_TRACE(testing::Message() << c.bitsPerSample * c.samples << " bits, rle " << rle << ", width " << w);
        ASSERT_FALSE(loaded->aborted);
        ASSERT_EQ(loaded->bitmap.Width(), w);
        ASSERT_EQ(loaded->bitmap.Height(), 5);
        for (int y = 0; y < 5; ++y)
          for (int x = 0; x < w; ++x) EXPECT_EQ(loaded->bitmap.ReadColorAt(x, y), src.ReadColorAt(x, y)) << x << "," << y;
      }
}

TEST(PcxFilter, DecodingRules) {
  // Runs that cross line ends decode as the same runs split at the ends.
  PcxSpec crossing;
  crossing.width = 4;
  crossing.height = 2;
  // A byte with its two top bits set starts a run: the low six bits are the count and the next
  // byte is the value, so 0xC6, 7 is six 7s. A line holds four pixels, so the last two 7s belong
  // to the second line.
  crossing.data = {0xC6, 7, 0xC2, 9};  // six 7s then two 9s
  crossing.endTable.assign(768, 0);
  // Entry k is grey k, so a pixel's colour shows which index was decoded.
  for (int i = 0; i < 768; ++i) crossing.endTable[static_cast<size_t>(i)] = static_cast<uint8_t>(i / 3);
  PcxSpec split = crossing;
  split.data = {0xC4, 7, 0xC2, 7, 0xC2, 9};
  split.marker = 0x55;  // the table is found by its place, not its marker
  auto a = ReadBytes(MakePcx(crossing)), b = ReadBytes(MakePcx(split));
  ASSERT_FALSE(a->aborted);
  ASSERT_FALSE(b->aborted);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(a->bitmap.ReadColorAt(i % 4, i / 4), b->bitmap.ReadColorAt(i % 4, i / 4));
    EXPECT_EQ(a->bitmap.ReadColorAt(i % 4, i / 4), i < 6 ? Rgb(7, 7, 7) : Rgb(9, 9, 9));
  }
  EXPECT_EQ(a->params.PaletteCount, 256);

  // Four one-bit planes: a 16-colour picture, delivered as true colour.
  PcxSpec planes;
  planes.bits = 1;
  planes.planes = 4;
  planes.width = 8;
  planes.height = 1;
  // Eight one-bit pixels need one byte; the second byte of each plane's line is padding.
  planes.bytesPerLine = 2;
  planes.encoding = 0;
  for (int i = 0; i < 16; ++i) planes.table16[static_cast<size_t>(3 * i)] = static_cast<uint8_t>(i * 16);
  planes.data = {0x80, 0, 0x40, 0, 0x20, 0, 0x10, 0};  // pixel k has only bit k set (k < 4)
  // Only the vertical resolution is zero. The horizontal one stays 96 and is still replaced below.
  planes.dpiY = 0;
  auto p = ReadBytes(MakePcx(planes), false, {.defaultDpi = {.x = 123, .y = 321}});
  ASSERT_FALSE(p->aborted);
  EXPECT_EQ(p->bitmap.PixelFormat(), ie24RGB);
  // The parameters describe the file as 4 bits in one sample, although it has four planes and the
  // bitmap is 24-bit.
  EXPECT_EQ(p->params.BitsPerSample, 4);
  EXPECT_EQ(p->params.SamplesPerPixel, 1);
  // Each plane supplies one bit of the index, the first plane the lowest. Pixel 2 is set only in
  // the third plane, which gives index 4 and red 4 * 16 = 64.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(p->bitmap.ReadColorAt(k, 0).r, (1 << k) * 16);
  EXPECT_EQ(p->params.DpiX, 123);  // a zero resolution takes the defaults on both axes
  EXPECT_EQ(p->params.DpiY, 321);

  // A 3-pixel-wide true-colour picture gets even lines of 4 bytes.
  TIEBitmap three;
  FillPattern(three, 3, 1, 3);
  TIOParamsVals tp(nullptr);
  tp.BitsPerSample = 8;
  tp.SamplesPerPixel = 3;
  auto bytes = WriteBytes(three, tp);
  TByteReader r(bytes);
  // Offset 66 is the line length. The field after it is 0 for true colour and 1 for files with a
  // table.
  r.Skip(66);
  EXPECT_EQ(r.U16LE(), 4);
  EXPECT_EQ(r.U16LE(), 0);
  auto back = ReadBytes(bytes);
  EXPECT_EQ(back->bitmap.ReadColorAt(2, 0), three.ReadColorAt(2, 0));
}

// A table right behind the pixels, without its marker, is read as the table,
// except when it starts with 12: those bytes are also a file with the marker
// cut one byte short, which ImageMagick refuses too.
TEST(PcxFilter, TableWithoutItsMarker) {
  struct Case {
    const char* name;
    uint8_t firstRed;
    bool marker, cutByOne, refused;
  } cases[] = {{"marker", 12, true, false, false},       {"marker, first red 13", 13, true, false, false},
               {"no marker, first red 13", 13, false, false, false}, {"no marker, first red 12", 12, false, false, true},
               {"marker, cut by one", 13, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcxSpec spec;
    spec.encoding = 0;
    // Eight uncompressed bytes end at offset 136, so a whole file is 136 + 1 + 768 = 905 bytes.
    spec.data = {0, 1, 1, 0, 1, 0, 0, 1};
    spec.endTable.assign(768, 0);
    spec.endTable[0] = c.firstRed;
    // Red of entry 1. A table read one byte off would put a zero there, which the check of pixel
    // (1, 0) notices.
    spec.endTable[3] = 200;
    std::vector<uint8_t> bytes = MakePcx(spec);
    // Marker and table are the last 769 bytes, so this removes just the marker.
    if (!c.marker) bytes.erase(bytes.end() - 769);
    // A missing marker and a missing last byte both give 904 bytes. With 12 at offset 136 the two
    // cannot be told apart; 13 there is taken as the table's first red.
    if (c.cutByOne) bytes.pop_back();
    auto l = ReadBytes(bytes);
    ASSERT_EQ(bool(l->aborted), c.refused);
    if (c.refused) continue;
    EXPECT_EQ(l->bitmap.ReadColorAt(0, 0), Rgb(c.firstRed, 0, 0));
    EXPECT_EQ(l->bitmap.ReadColorAt(1, 0), Rgb(200, 0, 0));
  }
}

TEST(PcxFilter, HostileFilesAbortWithoutOverreading) {
  PcxSpec good;
  // Bytes below 0xC0 stand for themselves, so 0x41 is a literal pixel. The picture needs 8 of the
  // 64, and the surplus is accepted.
  good.data.assign(64, 0x41);
  good.endTable.assign(768, 200);
  const std::vector<uint8_t> base = MakePcx(good);
  // Unless the unchanged file loads, an abort below would prove nothing about the change made to
  // it.
  ASSERT_FALSE(ReadBytes(base)->aborted);
  struct Case {
    const char* name;
    // Patches a copy of `base` by header offset. The unsupported layouts also set a line length
    // that holds 4 pixels, so that they are not refused merely for short lines: 4 pixels of 2 bits
    // fit in 1 byte.
    std::function<void(std::vector<uint8_t>&)> mutate;
    bool aborts;
  } cases[] = {
      {"empty", [](auto& b) { b.clear(); }, true},
      {"cut in the header", [](auto& b) { b.resize(60); }, true},
      {"not a PCX", [](auto& b) { b[0] = 11; }, true},
      {"encoding 2", [](auto& b) { b[2] = 2; }, true},
      {"9 bits", [](auto& b) { b[3] = 9; }, true},
      {"zero bits", [](auto& b) { b[3] = 0; }, true},
      {"xmax below xmin", [](auto& b) { b[4] = 9; }, true},
      {"ymax below ymin", [](auto& b) { b[6] = 9; }, true},
      {"lines shorter than the width", [](auto& b) { b[66] = 2; }, true},
      {"zero planes", [](auto& b) { b[65] = 0; }, true},
      {"65535 x 65535 from a few bytes", [](auto& b) { b[8] = b[9] = b[10] = b[11] = 0xFF, b[66] = b[67] = 0xFF; }, true},
      {"data cut after the header", [](auto& b) { b.resize(130); }, true},
      {"a run without its value at the end", [](auto& b) { b.resize(128 + 8); b.back() = 0xC5; }, true},
      // Layouts without rows would be a black picture that passes for read.
      {"2 bits in one plane", [](auto& b) { b[3] = 2; b[66] = 1; }, true},
      {"8 bits in four planes", [](auto& b) { b[65] = 4; b[66] = 4; }, true},
      {"1 bit in three planes", [](auto& b) { b[3] = 1; b[65] = 3; b[66] = 2; }, true},
  };
  for (const auto& c : cases) {
    auto bytes = base;
    // In the run case 136 bytes remain: seven literal pixels, then 0xC5, which announces five more
    // with no value after it.
    c.mutate(bytes);
    auto l = ReadBytes(bytes);
    EXPECT_EQ(l->aborted, c.aborts) << c.name;
  }
}

// An 8-bit file cut at any length is refused or read whole: rows that reach
// into the closing table (the file cut inside it) took table bytes for
// pixels and the last pixel bytes for the table.
TEST(PcxFilter, EightBitFilesCutAtEveryLength) {
  TIEBitmap src;
  FillPattern(src, 37, 9, 40);
  TIOParamsVals tp(nullptr);
  tp.BitsPerSample = 8;
  tp.SamplesPerPixel = 1;
  for (bool rle : {true, false}) {
    tp.PcxCompression = rle;
    const std::vector<uint8_t> whole = WriteBytes(src, tp);
    auto full = ReadBytes(whole);
    ASSERT_FALSE(full->aborted);
    // Uncompressed, the file is 128 + 9 * 38 + 769 = 1239 bytes, as 37 pixels are padded to 38.
    // Each shorter length is tried, from the empty file up to one missing byte.
    for (size_t n = 0; n < whole.size(); ++n) {
      auto cut = ReadBytes(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
      // A refusal passes at any length; only a cut file that still loads has to match the whole
      // one.
      if (cut->aborted) continue;
      bool same = true;
      for (int y = 0; y < 9 && same; ++y)
        for (int x = 0; x < 37 && same; ++x) same = cut->bitmap.ReadColorAt(x, y) == full->bitmap.ReadColorAt(x, y);
      EXPECT_TRUE(same) << "rle " << rle << ", cut at " << n << " of " << whole.size();
    }
  }
  // A file too small to hold its table: its colours are lost.
  PcxSpec small;
  small.data = {1, 2, 3, 4, 5, 6, 7, 8};
  // The eight pixels above are complete, but the marker and 300 bytes fall short of the 769 a
  // closing table takes.
  small.endTable.assign(300, 9);
  EXPECT_TRUE(ReadBytes(MakePcx(small))->aborted);
  small.endTable.assign(768, 9);
  EXPECT_FALSE(ReadBytes(MakePcx(small))->aborted);
}

TEST(PcxFilter, DcxPagesAreInsertedAndRead) {
  auto page = [](uint8_t shade) {
    auto b = std::make_unique<TIEBitmap>();
    b->Allocate(3, 2, ie24RGB);
    b->Fill(shade);
    return b;
  };
  TMemoryStream container;
  TIOParamsVals p(nullptr);
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  std::atomic<bool> aborted{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  // Two pages, then a third inserted at index 1.
  for (auto [shade, index] : {std::pair{10, 0}, std::pair{30, 1}, std::pair{20, 1}}) {
    auto b = page(static_cast<uint8_t>(shade));
    // With one page present, index 1 appends; with two, it puts the new page between them. The
    // shades therefore end up as 10, 20, 30.
    p.DcxImageIndex = index;
    WriteDcxStream(container, *b, p, progress);
    ASSERT_FALSE(aborted);
  }
  container.SetPosition(0);
  EXPECT_TRUE(IsDcxStream(container));
  std::vector<uint8_t> bytes(static_cast<size_t>(container.Size()));
  container.SetPosition(0);
  container.ReadBuffer(bytes.data(), container.Size());
  for (int i = 0; i < 3; ++i) {
    auto l = std::make_unique<Loaded>();
    // ReadBytes has no way to ask for a page, so the read is set up by hand with the index in the
    // parameters.
    l->params.DcxImageIndex = i;
    TMemoryStream ms;
    ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    ms.SetPosition(0);
    TIOProgressRecord pr;
    pr.Aborting = &l->aborted;
    ReadDcxStream(ms, l->bitmap, l->params, pr);
    ASSERT_FALSE(l->aborted);
    EXPECT_EQ(l->bitmap.ReadColorAt(1, 1).r, 10 * (i + 1)) << i;
  }
  // A page position outside the container is refused and leaves it as it was.
  for (int32_t index : {-1, 4}) {
    auto b = page(40);
    // With three pages an insert can go to 0 up to 3, where 3 is the end, so 4 is the first
    // position outside.
    p.DcxImageIndex = index;
    // The record still points at this flag and a refused write leaves it set, so it is cleared for
    // the next check to mean something.
    aborted = false;
    WriteDcxStream(container, *b, p, progress);
    EXPECT_TRUE(aborted) << index;
    EXPECT_EQ(container.Size(), static_cast<int64_t>(bytes.size())) << index;
  }
  // Not a DCX, an empty table, an offset past the end: refused.
  std::vector<uint8_t> noPages = {0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0};
  EXPECT_TRUE(ReadBytes(noPages, true)->aborted);
  // The first page offset is 0xFF = 255 in a file of 12 bytes; the zero entry after it ends the
  // table.
  std::vector<uint8_t> pastEnd = {0xB1, 0x68, 0xDE, 0x3A, 0xFF, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(ReadBytes(pastEnd, true)->aborted);
  // A plain PCX starts with 10 and so lacks the DCX signature.
  EXPECT_TRUE(ReadBytes(MakePcx(PcxSpec{}), true)->aborted);

  // A file save makes the file anew: one page, whatever the file held and
  // whatever page was asked for.
  IERegisterFormatFilters();
  TempDir dir;
  const std::string file = dir.File("three.dcx");
  {
    // The inner scope destroys the stream, so the file is closed before the component opens it.
    TFileStream f(file, fmCreate);
    f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  TDudarEzIO io;
  io.GetIEBitmap()->Assign(page(90).get());
  // The old file does have a page 2, so this index would show if the save updated the container
  // instead of replacing it.
  io.Params().DcxImageIndex = 2;
  io.SaveToFileDcx(file);
  ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
  // Index 1 was valid in the three-page file, so its abort shows that the old pages are gone.
  for (int32_t index : {0, 1}) {
    TDudarEzIO back;
    back.Params().DcxImageIndex = index;
    back.LoadFromFileDcx(file);
    EXPECT_EQ(back.Aborting(), index == 1) << index;
    if (index == 0) {
      EXPECT_EQ(back.GetIEBitmap()->ReadColorAt(1, 1).r, 90);
    }
  }
}

TEST(PcxFilter, FilesOfAnotherProgramDecodeAlike) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  struct Case {
    const char* name;
    const char* options;
  } cases[] = {{"truecolour.pcx", "-type TrueColor"},
               {"palette.pcx", "-type Palette -colors 30"},
               {"bilevel.pcx", "-type Bilevel"},
               {"plain.pcx", "-type TrueColor -compress None"}};
  for (const auto& c : cases) {
    const std::string file = dir.File(c.name);
    ASSERT_TRUE(extools::Run("convert -size 37x19 plasma:fractal -seed 4 " + std::string(c.options) + " '" + file + "'"))
        << c.name;
    // The reference is ImageMagick's own decoding of the same file, not the generated picture,
    // because the palette and bilevel options change the colours before the file is written.
    const auto expected = extools::MagickRgb(file);
    // Three bytes a pixel, red first, with no line padding: 2109 bytes. The indexing below relies
    // on this size.
    ASSERT_EQ(expected.size(), 37u * 19 * 3);
    auto l = ReadBytes(extools::FileBytes(file));
    ASSERT_FALSE(l->aborted) << c.name;
    for (int y = 0; y < 19; ++y)
      for (int x = 0; x < 37; ++x) {
        const TRGB got = l->bitmap.ReadColorAt(x, y);
        const uint8_t* e = &expected[(static_cast<size_t>(y) * 37 + x) * 3];
        ASSERT_EQ(got, Rgb(e[0], e[1], e[2])) << c.name << " at " << x << "," << y;
      }
  }
}

// The header a write makes from the parameters, what a read hands them, and
// progress before every row, on both sides.
TEST(PcxFilter, HeaderFieldsAndProgress) {
  struct Case {
    int bitsPerSample, samples, compression;
    uint8_t bits, planes;
    // Seven samples rounded up to an even byte count: 7 bits take 1 byte and become 2, 28 bits
    // take 4, and 7 bytes become 8. With three planes this is the length of one plane's line.
    uint16_t bytesPerLine, paletteInfo;
  } cases[] = {{1, 1, 1, 1, 1, 2, 1}, {4, 1, 0, 4, 1, 4, 1}, {8, 1, 1, 8, 1, 8, 1}, {8, 3, 0, 8, 3, 8, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bitsPerSample * c.samples << " bits");
    TIEBitmap src;
    // Nine colours fit the 16-entry table of the 4-bit case.
    FillPattern(src, 7, 3, c.bitsPerSample == 1 ? 2 : 9);
    TIOParamsVals p(nullptr);
    p.BitsPerSample = c.bitsPerSample;
    p.SamplesPerPixel = c.samples;
    p.PcxCompression = static_cast<uint8_t>(c.compression);
    p.PcxVersion = 3;
    p.DpiX = 150;
    p.DpiY = 72;
    TMemoryStream ms;
    std::atomic<bool> aborted{false};
    std::vector<int> events;
    TIOProgressRecord progress;
    progress.Aborting = &aborted;
    progress.OnProgress = [&](TObject*, int percent) { events.push_back(percent); };
    WritePcxStream(ms, src, p, progress);
    ASSERT_FALSE(aborted);
    // One event for each of the three rows, 100 * row / 3 rounded down, so 100 itself is not
    // reported.
    EXPECT_EQ(events, (std::vector<int>{0, 33, 66}));
    std::vector<uint8_t> bytes(static_cast<size_t>(ms.Size()));
    ms.SetPosition(0);
    ms.ReadBuffer(bytes.data(), ms.Size());
    TByteReader r(bytes);
    EXPECT_EQ(r.U8(), 10);
    EXPECT_EQ(r.U8(), 3);
    EXPECT_EQ(r.U8(), c.compression);
    EXPECT_EQ(r.U8(), c.bits);
    // A braced list evaluates its elements left to right, so the four reads happen in file order;
    // function arguments would not promise that. A 7 x 3 picture has last column 6 and last row 2.
    EXPECT_EQ((std::vector<int>{r.U16LE(), r.U16LE(), r.U16LE(), r.U16LE()}), (std::vector<int>{0, 0, 6, 2}));
    EXPECT_EQ(r.U16LE(), 150);
    EXPECT_EQ(r.U16LE(), 72);
    r.Skip(48);
    EXPECT_EQ(r.U8(), 0);
    EXPECT_EQ(r.U8(), c.planes);
    EXPECT_EQ(r.U16LE(), c.bytesPerLine);
    EXPECT_EQ(r.U16LE(), c.paletteInfo);
    if (c.bits == 1) {  // black, then white
      // The 16-colour table starts at offset 16. The second entry's sum reaches 765 only if all
      // three of its bytes are 255.
      EXPECT_EQ(bytes[16] + bytes[17] + bytes[18], 0);
      EXPECT_EQ(bytes[19] + bytes[20] + bytes[21], 3 * 255);
    }

    auto l = std::make_unique<Loaded>();
    ms.SetPosition(0);
    TIOProgressRecord readProgress;
    readProgress.Aborting = &l->aborted;
    // Both records append to the same vector, so the events of the write have to go first.
    events.clear();
    readProgress.OnProgress = [&](TObject*, int percent) { events.push_back(percent); };
    ReadPcxStream(ms, l->bitmap, l->params, readProgress);
    ASSERT_FALSE(l->aborted);
    EXPECT_EQ(events, (std::vector<int>{0, 33, 66}));
    EXPECT_EQ(l->params.PcxVersion, 3);
    EXPECT_EQ(l->params.BitsPerSample, c.bits);
    EXPECT_EQ(l->params.SamplesPerPixel, c.planes);
    EXPECT_EQ(l->params.Width, 7);
    EXPECT_EQ(l->params.OriginalHeight, 3);
    EXPECT_EQ(l->params.DpiX, 150);
    EXPECT_EQ(l->params.DpiY, 72);
    if (c.planes == 1) {
      // 2, 16 or 256 entries, whatever number of colours the picture uses.
      EXPECT_EQ(l->params.PaletteCount, 1 << c.bits);
    }
    EXPECT_EQ(l->bitmap.PixelFormat(), c.bits == 1 ? ie1g : ie24RGB);
  }
  // 65535 samples a line need 65536 bytes, past the header's 16-bit field:
  // refused with a reason rather than written with a line length of 0.
  TIEBitmap wide(65535, 1, ie24RGB);
  TIOParamsVals p(nullptr);
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  TMemoryStream ms;
  std::atomic<bool> aborted{false};
  std::string reason;
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  progress.AbortReason = &reason;
  WritePcxStream(ms, wide, p, progress);
  EXPECT_TRUE(aborted);
  EXPECT_NE(reason.find("16-bit line length"), std::string::npos) << reason;
  p.BitsPerSample = 4;
  p.SamplesPerPixel = 1;
  aborted = false;
  // 65535 samples of 4 bits are 32767.5 bytes, which round up to 32768: even already, and within
  // 16 bits.
  const std::vector<uint8_t> fits = WriteBytes(wide, p);  // 32768 bytes a line
  EXPECT_EQ(fits[66] | fits[67] << 8, 32768);
  // Resolutions beyond the 16-bit fields are written as the largest they hold.
  p.DpiX = 70000;
  // A negative value goes to the other end of the field's range, 0.
  p.DpiY = -5;
  const std::vector<uint8_t> fine = WriteBytes(wide, p);
  EXPECT_EQ(fine[12] | fine[13] << 8, 65535);
  EXPECT_EQ(fine[14] | fine[15] << 8, 0);
}
