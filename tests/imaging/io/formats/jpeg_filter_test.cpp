#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <jerror.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/utils.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "imaging/io/formats/pdf_filter.h"
#include "imaging/io/formats/ps_filter.h"
#include "imaging/io/formats/psd_filter.h"
#include "imaging/io/formats/tiff_writer.h"
#include "imaging/io/metadata/exif_block.h"
#include "imaging/codec_support/jpeg_lib.h"
#include "imaging/io/formats/scanline_convert.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/io/jpeg_test_util.h"
#include "tests/unicode/temp_dir.h"

using namespace jpegtest;

namespace {

struct Reader {
  TIOParamsVals params{nullptr};
  TIEBitmap bitmap;
  std::atomic<bool> aborting{false};
  std::string reason;
  int rows = 0;
  // The EXIF unit's reader as a load would hand it over.
  std::function<bool(const uint8_t*, int64_t, TIOParamsVals&)> readExif = nullptr;
  TIOProgressRecord progress() {
    TIOProgressRecord p;
    p.Aborting = &aborting;
    p.AbortReason = &reason;
    return p;
  }
  int Read(const std::vector<uint8_t>& data, bool native = false, bool metadata = true, bool headerOnly = false) {
    TMemoryStream ms;
    LoadInto(ms, data);
    auto pr = progress();
    rows = ReadJpegStream(ms, bitmap, params, pr,
                          {.headerOnly = headerOnly,
                           .readMetadata = metadata,
                           .nativeFormat = native,
                           .readExifBlock = readExif});
    return rows;
  }
};

std::vector<uint8_t> Write(TIEBitmap& bmp, TIOParamsVals& params, bool* abortOut = nullptr) {
  TMemoryStream ms;
  std::atomic<bool> aborting{false};
  TIOProgressRecord p;
  p.Aborting = &aborting;
  WriteJpegStream(ms, bmp, params, p);
  if (abortOut) *abortOut = aborting;
  return StreamBytes(ms);
}

// A smooth picture that survives compression within a few levels.
uint8_t Smooth(int x, int y, int c) {
  return static_cast<uint8_t>(std::lround(128 + 80 * std::sin(x * 0.07 + y * 0.05 + c * 2.1)));
}

void FillSmooth(TIEBitmap& b, int w, int h) {
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  for (int y = 0; y < h; ++y) {
    uint8_t* r = b.Scanline(y);
    for (int x = 0; x < w; ++x) {
      r[3 * x + 0] = Smooth(x, y, 2);  // blue
      r[3 * x + 1] = Smooth(x, y, 1);
      r[3 * x + 2] = Smooth(x, y, 0);  // red
    }
  }
}

int MaxDiffToSmooth(TIEBitmap& b) {
  int worst = 0;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* r = b.Scanline(y);
    for (int x = 0; x < b.Width(); ++x)
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(r[3 * x + c] - Smooth(x, y, 2 - c)));
  }
  return worst;
}

Spec SmoothSpec(int w, int h) {
  Spec s;
  s.width = w;
  s.height = h;
  s.pixel = [](int x, int y, int c) { return Smooth(x, y, c); };
  return s;
}

}  // namespace

TEST(JpegFilter, ReadsColourRowsInLibraryOrder) {
  for (bool progressive : {false, true}) {
    Spec s = SmoothSpec(37, 21);
    s.progressive = progressive;
    Reader r;
    EXPECT_EQ(r.Read(MakeJpeg(s)), 21);
    EXPECT_FALSE(r.aborting);
    ASSERT_EQ(r.bitmap.PixelFormat(), ie24RGB);
    EXPECT_EQ(r.bitmap.Width(), 37);
    EXPECT_LE(MaxDiffToSmooth(r.bitmap), 6);
    EXPECT_EQ(r.params.JpegColorSpace, 2);
    EXPECT_EQ(r.params.SamplesPerPixel, 3);
    EXPECT_EQ(r.params.BitsPerSample, 8);
    EXPECT_EQ(r.params.JpegProgressive, progressive);
    EXPECT_EQ(r.params.OriginalWidth, 37);
  }
}

TEST(JpegFilter, JunkBeforeTheStartMarker) {
  const auto jpeg = MakeJpeg(SmoothSpec(8, 8));
  for (int junk : {0, 149, 150}) {
    std::vector<uint8_t> data(static_cast<size_t>(junk), 0x11);
    data.insert(data.end(), jpeg.begin(), jpeg.end());
    TMemoryStream ms;
    LoadInto(ms, data);
    EXPECT_EQ(FindJpegStart(ms), junk < 150 ? junk : -1) << junk;
    EXPECT_EQ(ms.Position(), 0);
    Reader r;
    EXPECT_EQ(r.Read(data), junk < 150 ? 8 : 0) << junk;
    EXPECT_EQ(r.aborting, junk >= 150) << junk;
  }
}

TEST(JpegFilter, ResolutionFromJfifDensity) {
  struct Case {
    int unit, x, y, dpiX, dpiY;
  } cases[] = {{1, 96, 120, 96, 120}, {0, 2, 3, 2, 3}, {2, 118, 118, 299, 299}};
  for (const auto& c : cases) {
    Spec s = SmoothSpec(8, 8);
    s.densityUnit = c.unit;
    s.xDensity = c.x;
    s.yDensity = c.y;
    Reader r;
    r.Read(MakeJpeg(s));
    EXPECT_EQ(r.params.DpiX, c.dpiX) << c.unit;
    EXPECT_EQ(r.params.DpiY, c.dpiY) << c.unit;
  }
  // Neither JFIF nor EXIF: the library's 1 x 1, which the load frame replaces.
  Spec s = SmoothSpec(8, 8);
  s.jfif = false;
  Reader r;
  r.Read(MakeJpeg(s));
  EXPECT_EQ(r.params.DpiX, 1);
  EXPECT_EQ(r.params.DpiY, 1);
}

TEST(JpegFilter, ExifResolutionReplacesJfifDensity) {
  // A stand-in for the EXIF unit: "Exif" 0 0 then the resolution as text.
  const auto exif = [](const uint8_t* data, int64_t length, TIOParamsVals& p) {
    if (length < 6 || std::memcmp(data, "Exif\0\0", 6) != 0) return false;
    const std::string text(reinterpret_cast<const char*>(data) + 6, static_cast<size_t>(length - 6));
    const double res = text.empty() ? 0 : std::atof(text.c_str());
    p.HasExif = true;
    p.ExifResolutionUnit = 2;
    p.SetExifXResolution(res);
    p.SetExifYResolution(res);
    return true;
  };
  struct Case {
    std::string exif;
    int dpi;
  } cases[] = {{"72", 72}, {"", 0}};
  for (const auto& c : cases) {
    Spec s = SmoothSpec(8, 8);
    s.xDensity = s.yDensity = 96;
    s.markers.push_back({JPEG_APP0 + 1, Bytes(std::string("Exif\0\0", 6) + c.exif)});
    Reader r;
    r.readExif = exif;
    r.Read(MakeJpeg(s));
    EXPECT_TRUE(r.params.HasExif);
    EXPECT_EQ(r.params.DpiX, c.dpi) << c.exif;
    EXPECT_EQ(r.params.DpiY, c.dpi) << c.exif;
  }
}

// A JFIF header of 1 x 1 leaves the resolution to the EXIF block: one that
// is no number (a 0/0 rational), infinite or negative gives no resolution
// (0, which a load makes the default), never the most negative integer.
TEST(JpegFilter, ExifResolutionThatIsNoNumberGivesNone) {
  struct Case {
    double exif;
    int dpi;
  } cases[] = {{std::nan(""), 0}, {INFINITY, 0}, {-INFINITY, 0}, {-72, 0}, {-3e12, 0}, {300.7, 300}, {3e12, INT32_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exif);
    Spec s = SmoothSpec(8, 8);
    s.densityUnit = 0;
    s.xDensity = s.yDensity = 1;
    s.markers.push_back({JPEG_APP0 + 1, Bytes(std::string("Exif\0\0", 6))});
    Reader r;
    // As a reader that fills the fields without the setters does.
    r.readExif = [&](const uint8_t*, int64_t, TIOParamsVals& p) {
      p.HasExif = true;
      p.ExifXResolution = p.ExifYResolution = c.exif;
      return true;
    };
    r.Read(MakeJpeg(s));
    EXPECT_EQ(r.params.DpiX, c.dpi);
    EXPECT_EQ(r.params.DpiY, c.dpi);
  }
}

// The EXIF reader gives the resolution per inch already: a JFIF header of
// 1 x 1 leaves it to the EXIF block, whose centimetres count once.
TEST(JpegFilter, CentimetreExifResolutionCountsOnce) {
  IEInstallTiffHooks();
  // Width and height 1, resolution 1/2 per centimetre (1.27 dpi), unit 3.
  std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 5, 0};
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    const uint8_t e[12] = {uint8_t(tag), uint8_t(tag >> 8), uint8_t(type), 0, 1, 0, 0, 0,
                           uint8_t(value), uint8_t(value >> 8), 0, 0};
    tiff.insert(tiff.end(), e, e + 12);
  };
  entry(256, 3, 1);
  entry(257, 3, 1);
  entry(282, 5, 74);
  entry(283, 5, 82);
  entry(296, 3, 3);
  tiff.insert(tiff.end(), {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0});
  Spec s = SmoothSpec(8, 8);
  s.densityUnit = 0;
  s.xDensity = s.yDensity = 1;
  std::vector<uint8_t> app1 = Bytes(std::string("Exif\0\0", 6));
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  s.markers.push_back({JPEG_APP0 + 1, app1});
  Reader r;
  r.readExif = [](const uint8_t* d, int64_t n, TIOParamsVals& p) { return ReadExifBlock(d, n, p); };
  r.Read(MakeJpeg(s));
  EXPECT_EQ(r.params.ExifResolutionUnit, 3);
  EXPECT_EQ(r.params.DpiX, 1);
  EXPECT_EQ(r.params.DpiY, 1);
}

TEST(JpegFilter, GrayAndCmykWithAndWithoutNativeFormat) {
  Spec gray = SmoothSpec(9, 7);
  gray.in = JCS_GRAYSCALE;
  for (bool native : {false, true}) {
    Reader r;
    ASSERT_EQ(r.Read(MakeJpeg(gray), native), 7);
    EXPECT_EQ(r.params.JpegColorSpace, 1);
    EXPECT_EQ(r.params.SamplesPerPixel, 1);
    ASSERT_EQ(r.bitmap.PixelFormat(), native ? ie8g : ie24RGB);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) {
        const uint8_t* row = r.bitmap.Scanline(y);
        const int v = native ? row[x] : row[3 * x];
        EXPECT_NEAR(v, Smooth(x, y, 0), 4);
        if (!native) {
          EXPECT_EQ(row[3 * x + 1], row[3 * x]);
          EXPECT_EQ(row[3 * x + 2], row[3 * x]);
        }
      }
  }

  // Stored CMYK as such files carry it (255 = no ink): white, black, and a
  // half-inked red.
  Spec cmyk;
  cmyk.width = 24;
  cmyk.height = 8;
  cmyk.in = JCS_CMYK;
  cmyk.quality = 100;
  cmyk.pixel = [](int x, int, int c) -> uint8_t {
    static const uint8_t tiles[3][4] = {{255, 255, 255, 255}, {255, 255, 255, 0}, {255, 128, 128, 255}};
    return tiles[x / 8][c];
  };
  const auto data = MakeJpeg(cmyk);
  {
    Reader r;
    ASSERT_EQ(r.Read(data, true), 8);
    EXPECT_EQ(r.params.JpegColorSpace, 3);
    EXPECT_EQ(r.params.SamplesPerPixel, 4);
    ASSERT_EQ(r.bitmap.PixelFormat(), ieCMYK);
    const uint8_t* row = r.bitmap.Scanline(4);
    EXPECT_NEAR(row[4 * 20 + 1], 128, 3);
    EXPECT_NEAR(row[4 * 12 + 3], 0, 3);
  }
  {
    Reader r;
    ASSERT_EQ(r.Read(data, false), 8);
    ASSERT_EQ(r.bitmap.PixelFormat(), ie24RGB);
    const uint8_t* row = r.bitmap.Scanline(4);
    const TRGB white = CmykToRgb(TCMYK{255, 255, 255, 255});
    EXPECT_NEAR(row[3 * 3 + 2], white.r, 3);
    EXPECT_NEAR(row[3 * 3 + 0], white.b, 3);
    EXPECT_LE(row[3 * 12 + 0] + row[3 * 12 + 1] + row[3 * 12 + 2], 9);  // black
    const TRGB red = CmykToRgb(TCMYK{255, 128, 128, 255});
    EXPECT_NEAR(row[3 * 20 + 2], red.r, 4);
    EXPECT_NEAR(row[3 * 20 + 1], red.g, 4);
  }
}

TEST(JpegFilter, ScaleChoices) {
  const auto data = MakeJpeg(SmoothSpec(400, 300));
  struct Case {
    int scale, wantW, wantH, denom, outW, outH;
  } cases[] = {
      {0, 50, 40, 4, 100, 75},   // an eighth would be 37 rows high
      {0, 50, 37, 8, 50, 38},    // the library rounds the scaled size up
      {0, 0, 40, 1, 400, 300},   // no wanted size
      {0, 401, 10, 1, 400, 300},
      {2, 0, 0, 2, 200, 150},
      {4, 0, 0, 8, 50, 38},
  };
  for (const auto& c : cases) {
    Reader r;
    r.params.JpegScale = static_cast<uint8_t>(c.scale);
    r.params.Width = c.wantW;
    r.params.Height = c.wantH;
    r.Read(data);
    EXPECT_EQ(r.params.JpegScaleUsed, c.denom) << c.scale << " " << c.wantH;
    EXPECT_EQ(r.bitmap.Width(), c.outW);
    EXPECT_EQ(r.bitmap.Height(), c.outH);
    EXPECT_EQ(r.params.Width, c.outW);
    EXPECT_EQ(r.params.OriginalWidth, 400);
  }
  // Header only: the size before scaling, no pixels.
  Reader r;
  r.params.JpegScale = 3;
  r.Read(data, false, true, true);
  EXPECT_EQ(r.params.Width, 400);
  EXPECT_EQ(r.params.Height, 300);
  EXPECT_EQ(r.params.JpegScaleUsed, 4);
  EXPECT_TRUE(r.bitmap.IsUnallocated());
}

TEST(JpegFilter, TruncatedFileKeepsRowsAndAborts) {
  Spec s = SmoothSpec(256, 128);
  const auto full = MakeJpeg(s);
  std::vector<uint8_t> cut(full.begin(), full.begin() + full.size() * 7 / 10);
  Reader r;
  EXPECT_NO_THROW(r.Read(cut));
  EXPECT_TRUE(r.aborting);
  ASSERT_EQ(r.bitmap.Height(), 128);
  // The top rows decoded before the data ran out are the picture's.
  for (int y = 0; y < 16; ++y) {
    const uint8_t* row = r.bitmap.Scanline(y);
    for (int x = 0; x < 256; ++x) EXPECT_NEAR(row[3 * x + 2], Smooth(x, y, 0), 8) << x << "," << y;
  }

  for (size_t n : {size_t(0), size_t(3), size_t(40)}) {
    Reader e;
    std::vector<uint8_t> head(full.begin(), full.begin() + n);
    EXPECT_NO_THROW(e.Read(head));
    EXPECT_TRUE(e.aborting) << n;
    EXPECT_EQ(e.rows, 0);
  }
}

TEST(JpegFilter, GarbageNeverRaises) {
  const auto good = MakeJpeg(SmoothSpec(32, 32));
  std::srand(7);
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> bad = good;
    for (int k = 0; k < 12; ++k) bad[2 + std::rand() % (bad.size() - 2)] = static_cast<uint8_t>(std::rand());
    Reader r;
    EXPECT_NO_THROW(r.Read(bad));
  }
}

// Extended XMP: the chunks the standard packet names are joined into it by
// their offsets; a chunk table that does not cover the announced length
// exactly once leaves the standard packet as it was.
TEST(JpegFilter, ExtendedXmpIsJoinedOnlyWhenItsChunksCoverItOnce) {
  const std::string guid = "0123456789ABCDEF0123456789ABCDEF", other = "FEDCBA9876543210FEDCBA9876543210";
  const std::string standard =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:xmpNote='http://ns.adobe.com/xmp/note/' xmpNote:HasExtendedXMP='" +
      guid + "' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>image/jpeg</dc:format></rdf:Description>"
      "</rdf:RDF></x:xmpmeta>";
  // The extension declares a namespace where the standard packet does not.
  const std::string extended =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' "
      "xmlns:ex='http://example.com/ns/'><rdf:Description rdf:about=''><ex:v>" + std::string(3000, 'q') +
      "</ex:v></rdf:Description></rdf:RDF></x:xmpmeta>";
  const uint32_t n = static_cast<uint32_t>(extended.size()), half = n / 2;
  auto chunk = [&](const std::string& id, uint32_t full, uint32_t offset, uint32_t from, uint32_t length) {
    std::string p("http://ns.adobe.com/xmp/extension/\0", 35);
    p += id;
    for (uint32_t v : {full, offset})
      for (int k = 3; k >= 0; --k) p += static_cast<char>(v >> (8 * k));
    return std::make_pair(int(JPEG_APP0 + 1), Bytes(p + extended.substr(from, length)));
  };
  using Chunks = std::vector<std::pair<int, std::vector<uint8_t>>>;
  struct Case {
    const char* name;
    Chunks chunks;
    bool joined;
  } cases[] = {
      {"whole, later part first", {chunk(guid, n, half, half, n), chunk(guid, n, 0, 0, half)}, true},
      {"offset past the length", {chunk(guid, n, 0, 0, half), chunk(guid, n, n + 10, half, n)}, false},
      {"a chunk of another packet", {chunk(guid, n, 0, 0, half), chunk(other, n, half, half, n)}, false},
      {"overlapping chunks", {chunk(guid, n, 0, 0, half + 1), chunk(guid, n, half, half, n)}, false},
      {"the last chunk missing", {chunk(guid, n, 0, 0, half)}, false},
      {"lengths that disagree", {chunk(guid, n, 0, 0, half), chunk(guid, n + 1, half, half, n)}, false},
      {"a length of 4 GB", {chunk(guid, 0xFFFFFFFFu, 0, 0, half), chunk(guid, 0xFFFFFFFFu, half, half, n)}, false},
      {"a chunk cut short", {chunk(guid, n, 0, 0, half), chunk(guid, n, half, half, n - half - 7)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Spec s = SmoothSpec(8, 8);
    s.markers = {{JPEG_APP0 + 1, Bytes(std::string("http://ns.adobe.com/xap/1.0/\0", 29) + standard)}};
    s.markers.insert(s.markers.end(), c.chunks.begin(), c.chunks.end());
    Reader r;
    r.Read(MakeJpeg(s));
    EXPECT_FALSE(r.aborting);
    if (!c.joined) {
      EXPECT_EQ(r.params.XmpData, standard);
      continue;
    }
    const std::string& x = r.params.XmpData;
    EXPECT_NE(x.find("<dc:format>image/jpeg</dc:format>"), std::string::npos);
    EXPECT_NE(x.find("<ex:v>" + std::string(3000, 'q') + "</ex:v>"), std::string::npos);
    EXPECT_NE(x.find("xmlns:ex=\"http://example.com/ns/\""), std::string::npos);
    EXPECT_EQ(x.find("HasExtendedXMP"), std::string::npos);
    // One packet: the extension's descriptions inside the standard RDF element.
    EXPECT_EQ(x.find("</rdf:RDF>"), x.rfind("</rdf:RDF>"));
    EXPECT_LT(x.find("<ex:v>"), x.find("</rdf:RDF>"));
  }
}

TEST(JpegFilter, MarkersSurviveARoundTripInOrder) {
  Spec s = SmoothSpec(16, 16);
  s.xDensity = s.yDensity = 150;
  s.markers = {{JPEG_COM, Bytes("first comment")},
               {JPEG_APP0 + 1, Bytes(std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41))},
               {JPEG_APP0 + 5, Bytes("app five")},
               {JPEG_COM, Bytes("second comment")},
               {JPEG_APP0 + 14, Bytes("app fourteen")}};
  Reader r;
  r.Read(MakeJpeg(s));
  // The JFIF APP0 is the library's to write; everything else is kept in order.
  ASSERT_EQ(r.params.JpegMarkers->GetCount(), 5);
  EXPECT_EQ(r.params.JpegMarkers->GetMarkerType(0), JPEG_COM);
  EXPECT_EQ(r.params.XmpData, "<x:xmpmeta/>");

  const auto written = Write(r.bitmap, r.params);
  const Decoded d = DecodeJpeg(written);
  std::vector<std::pair<int, std::string>> got;
  for (const auto& m : d.markers) got.emplace_back(m.first, std::string(m.second.begin(), m.second.end()));
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].first, JPEG_APP0);  // the new JFIF header
  EXPECT_EQ(got[1].first, JPEG_APP0 + 1);
  EXPECT_EQ(got[2].first, JPEG_APP0 + 5);
  EXPECT_EQ(got[2].second, "app five");
  EXPECT_EQ(got[3].second, "first comment");
  EXPECT_EQ(got[4].second, "second comment");
  Reader back;
  back.Read(written);
  EXPECT_EQ(back.params.DpiX, 150);
  EXPECT_LE(MaxDiffToSmooth(back.bitmap), 24);
}

TEST(JpegFilter, WriterOptionsAndColourSpaces) {
  IEDefaultDpiX = IEDefaultDpiY = 300;
  TIEBitmap bmp;
  FillSmooth(bmp, 40, 24);
  struct Case {
    int space, subsampling;
    bool progressive, optimal;
    J_COLOR_SPACE file;
    int components;
  } cases[] = {{2, 0, false, false, JCS_YCbCr, 3}, {2, 1, true, true, JCS_YCbCr, 3}, {2, 2, false, true, JCS_YCbCr, 3},
               {0, 1, false, false, JCS_RGB, 3},   {1, 1, true, false, JCS_GRAYSCALE, 1}, {3, 1, false, false, JCS_CMYK, 4}};
  for (const auto& c : cases) {
    TIOParamsVals p(nullptr);
    p.JpegColorSpace = static_cast<uint8_t>(c.space);
    p.JpegSubsampling = static_cast<uint8_t>(c.subsampling);
    p.JpegProgressive = c.progressive;
    p.JpegOptimalHuffman = c.optimal;
    p.JpegQuality = 95;
    p.DpiX = 0;
    p.DpiY = 200;
    bool aborted = true;
    const auto data = Write(bmp, p, &aborted);
    EXPECT_FALSE(aborted);
    const Decoded d = DecodeJpeg(data, c.file == JCS_CMYK ? JCS_CMYK : (c.file == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB));
    EXPECT_EQ(d.fileSpace, c.file) << c.space;
    EXPECT_EQ(d.components, c.components);
    if (c.file == JCS_RGB || c.file == JCS_YCbCr) {
      // First component red.
      EXPECT_NEAR(d.pixels[(5 * 40 + 7) * 3 + 0], Smooth(7, 5, 0), 8) << c.space;
      EXPECT_NEAR(d.pixels[(5 * 40 + 7) * 3 + 2], Smooth(7, 5, 2), 8) << c.space;
    }
    Reader r;
    r.Read(data);
    if (c.file != JCS_RGB) {  // the library writes no JFIF header for RGB files
      EXPECT_EQ(r.params.DpiX, 300) << c.space;  // 0 written as the default resolution
      EXPECT_EQ(r.params.DpiY, 200) << c.space;
    }
    EXPECT_EQ(r.params.JpegProgressive, c.progressive);
    if (c.file != JCS_GRAYSCALE) {
      EXPECT_LE(MaxDiffToSmooth(r.bitmap), 12) << c.space;
    }
  }

  // The resolution written for a missing one is the options', whatever the
  // library's default stands at while the writer runs.
  IEDefaultDpiX = IEDefaultDpiY = 150;
  TIOParamsVals p(nullptr);
  p.DpiX = p.DpiY = 0;
  TMemoryStream ms;
  std::atomic<bool> aborting{false};
  TIOProgressRecord pr;
  pr.Aborting = &aborting;
  WriteJpegStream(ms, bmp, p, pr, {.defaultDpi = {.x = 72, .y = 96}});
  IEDefaultDpiX = IEDefaultDpiY = 300;
  ASSERT_FALSE(aborting);
  Reader r;
  r.Read(StreamBytes(ms));
  EXPECT_EQ(r.params.DpiX, 72);
  EXPECT_EQ(r.params.DpiY, 96);
}

// The subsampling setting gives the luminance component's sampling factors
// in the frame header (chroma 1 x 1); the read options keep YCbCr rows, turn
// CMYK samples round and stop after the rows asked for.
TEST(JpegFilter, SubsamplingFactorsAndReadOptions) {
  TIEBitmap bmp;
  FillSmooth(bmp, 40, 24);
  auto frame = [](const std::vector<uint8_t>& d) {
    std::vector<int> factors;
    for (size_t i = 2; i + 3 < d.size(); ++i)
      if (d[i] == 0xFF && (d[i + 1] == 0xC0 || d[i + 1] == 0xC2)) {
        const int n = d[i + 9];
        for (int c = 0; c < n; ++c) factors.push_back(d[i + 11 + 3 * c]);
        break;
      }
    return factors;
  };
  const struct {
    int subsampling;
    std::vector<int> factors;
  } cases[] = {{0, {0x21, 0x11, 0x11}}, {1, {0x22, 0x11, 0x11}}, {2, {0x11, 0x11, 0x11}}, {7, {0x22, 0x11, 0x11}}};
  for (const auto& c : cases) {
    TIOParamsVals p(nullptr);
    p.JpegColorSpace = 2;
    p.JpegSubsampling = static_cast<uint8_t>(c.subsampling);
    EXPECT_EQ(frame(Write(bmp, p)), c.factors) << c.subsampling;
  }
  TIOParamsVals p(nullptr);
  p.JpegQuality = 100;
  p.JpegSubsampling = 2;
  const auto ycc = Write(bmp, p);
  auto read = [](const std::vector<uint8_t>& data, TJpegReadOptions o, TIEBitmap& out, bool& aborted) {
    TMemoryStream ms;
    LoadInto(ms, data);
    TIOParamsVals params(nullptr);
    params.PaletteCount = 5;
    std::atomic<bool> aborting{false};
    TIOProgressRecord pr;
    pr.Aborting = &aborting;
    const int rows = ReadJpegStream(ms, out, params, pr, o);
    aborted = aborting;
    EXPECT_EQ(params.PaletteCount, 0);
    return rows;
  };
  TIEBitmap plain, kept, first;
  bool aborted = true;
  ASSERT_EQ(read(ycc, {}, plain, aborted), 24);
  EXPECT_FALSE(aborted);
  ASSERT_EQ(read(ycc, {.keepYCbCr = true}, kept, aborted), 24);
  // Kept YCbCr: blue-green-red bytes hold Cr, Cb, Y.
  const TRGB rgb = plain.ReadColorAt(7, 5);
  const double y = 0.299 * rgb.r + 0.587 * rgb.g + 0.114 * rgb.b;
  const double cb = 128 + 0.564 * (rgb.b - y), cr = 128 + 0.713 * (rgb.r - y);
  const uint8_t* k = kept.Scanline(5) + 3 * 7;
  EXPECT_NEAR(k[2], y, 3);
  EXPECT_NEAR(k[1], cb, 3);
  EXPECT_NEAR(k[0], cr, 3);
  ASSERT_EQ(read(ycc, {.maxRows = 8}, first, aborted), 8);
  EXPECT_FALSE(aborted);
  EXPECT_EQ(first.ReadColorAt(3, 7), plain.ReadColorAt(3, 7));
  // CMYK samples taken as the ink itself come out as the complement of those
  // stored as 255 minus the ink, in a CMYK picture too (which holds 255 minus
  // the ink, as such JPEG files do).
  TIOParamsVals cp(nullptr);
  cp.JpegColorSpace = 3;
  cp.JpegQuality = 100;
  const auto cmyk = Write(bmp, cp);
  TIEBitmap normal, inverted;
  read(cmyk, {.nativeFormat = true}, normal, aborted);
  read(cmyk, {.invertCmyk = true, .nativeFormat = true}, inverted, aborted);
  ASSERT_EQ(normal.PixelFormat(), ieCMYK);
  ASSERT_EQ(inverted.PixelFormat(), ieCMYK);
  EXPECT_EQ(normal.ReadCMYKAt(9, 9), ~inverted.ReadCMYKAt(9, 9));
}

// Files other programs write, in the layouts they offer, read whole and as
// ImageMagick reads them; none is taken for damage.
TEST(JpegFilter, OtherProgramsLayoutsReadAlike) {
  if (!extools::Have("convert") || !extools::Have("/usr/bin/python3")) GTEST_SKIP() << "ImageMagick or python3 missing";
  TempDir dir;
  const std::string src = dir.File("src.png"), out = dir.File("out.jpg");
  ASSERT_TRUE(extools::Run("convert -size 61x37 plasma:fractal -seed 9 '" + src + "'"));
  const struct {
    const char* name;
    std::string command;
    int tolerance;
  } cases[] = {
      {"baseline 4:2:0", "convert '" + src + "' -quality 90 -sampling-factor 2x2 '" + out + "'", 2},
      {"progressive 4:4:4", "convert '" + src + "' -interlace JPEG -sampling-factor 1x1 '" + out + "'", 2},
      {"restart intervals", "convert '" + src + "' -define jpeg:restart-interval=2 '" + out + "'", 2},
      {"grey", "convert '" + src + "' -colorspace Gray '" + out + "'", 2},
      {"arithmetic", "convert '" + src + "' -define jpeg:arithmetic-coding=true '" + out + "'", 2},
      {"CMYK", "convert '" + src + "' -colorspace CMYK '" + out + "'", 12},
      {"Pillow 4:2:2, optimised", "/usr/bin/python3 -c \"from PIL import Image\nImage.open('" + src +
                                  "').convert('RGB').save('" + out + "', quality=85, subsampling=1, optimize=True)\"", 2},
      {"Pillow progressive", "/usr/bin/python3 -c \"from PIL import Image\nImage.open('" + src +
                             "').convert('RGB').save('" + out + "', progressive=True)\"", 2},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(extools::Run(c.command)) << c.name;
    const auto expected = extools::MagickRgb(out);
    ASSERT_EQ(expected.size(), 61u * 37 * 3) << c.name;
    Reader r;
    EXPECT_EQ(r.Read(extools::FileBytes(out)), 37) << c.name;
    ASSERT_FALSE(r.aborting) << c.name << ": " << r.reason;
    int worst = 0;
    for (int y = 0; y < 37; ++y)
      for (int x = 0; x < 61; ++x) {
        const TRGB got = r.bitmap.ReadColorAt(x, y);
        const uint8_t* e = &expected[(size_t(y) * 61 + x) * 3];
        worst = std::max({worst, std::abs(got.r - e[0]), std::abs(got.g - e[1]), std::abs(got.b - e[2])});
      }
    EXPECT_LE(worst, c.tolerance) << c.name;
  }
}

// The DCT method and the smoothing factor reach the codec in writing and the
// DCT method in reading: each choice changes the datastream or the decoded
// rows, a method out of 0..2 keeps the default (integer slow), and smoothing
// out of 0..100 is held to it.
TEST(JpegFilter, DctMethodAndSmoothingReachTheCodec) {
  TIEBitmap bmp;
  FillSmooth(bmp, 64, 48);
  for (int32_t y = 0; y < 48; y += 3)  // edges, which the methods round apart
    for (int32_t x = 0; x < 64; ++x) bmp.Scanline(y)[3 * x] = uint8_t(x * 37);
  auto written = [&](int dct, int32_t smoothing) {
    TIOParamsVals p(nullptr);
    p.JpegQuality = 95;
    p.JpegDctMethod = static_cast<uint8_t>(dct);
    p.JpegSmoothing = smoothing;
    return Write(bmp, p);
  };
  const auto plain = written(0, 0);
  const struct {
    int dct;
    int32_t smoothing;
    bool same;  // as the plain datastream
  } writes[] = {{1, 0, false}, {2, 0, false}, {3, 0, true}, {255, 0, true},
                {0, 50, false}, {0, -5, true}};
  for (const auto& c : writes)
    EXPECT_EQ(written(c.dct, c.smoothing) == plain, c.same) << c.dct << " " << c.smoothing;
  EXPECT_EQ(written(0, 150), written(0, 100));
  // The quality is held to 1..100 at both ends of its range.
  auto atQuality = [&](int32_t q) {
    TIOParamsVals p(nullptr);
    p.JpegQuality = q;
    bool aborted = true;
    const auto data = Write(bmp, p, &aborted);
    EXPECT_FALSE(aborted) << q;
    return data;
  };
  EXPECT_EQ(atQuality(0), atQuality(1));
  EXPECT_EQ(atQuality(INT32_MIN), atQuality(1));
  EXPECT_EQ(atQuality(INT32_MAX), atQuality(100));

  auto decoded = [&](int dct) {
    Reader r;
    r.params.JpegDctMethod = static_cast<uint8_t>(dct);
    r.Read(plain);
    EXPECT_FALSE(r.aborting);
    std::vector<uint8_t> rows;
    for (int32_t y = 0; y < r.bitmap.Height(); ++y)
      rows.insert(rows.end(), r.bitmap.Scanline(y), r.bitmap.Scanline(y) + 3 * r.bitmap.Width());
    return rows;
  };
  const auto slow = decoded(0);
  EXPECT_NE(decoded(1), slow);
  EXPECT_EQ(decoded(7), slow);
}

// A progress handler that shrinks the picture amid the rows stops the read or
// the write with its reason: no row is read or written past what the picture
// now holds.
TEST(JpegFilter, PictureShrunkByAHandlerAmidTheRows) {
  TIEBitmap bmp;
  FillSmooth(bmp, 64, 40);
  TIOParamsVals wp(nullptr);
  const auto data = Write(bmp, wp);
  for (const bool sameSize : {false, true})
  for (const bool reading : {true, false}) {
    SCOPED_TRACE(std::string(reading ? "reading" : "writing") + (sameSize ? ", reallocated" : ", shrunk"));
    TIEBitmap picture;
    if (!reading) picture.Assign(&bmp);
    std::atomic<bool> aborting{false};
    std::string reason;
    TIOProgressRecord pr;
    pr.Aborting = &aborting;
    pr.AbortReason = &reason;
    bool shrunk = false;
    pr.OnProgress = [&](TObject*, int) {
      if (!shrunk) {
        picture.Allocate(2, 2, ie24RGB);
        if (sameSize) picture.Allocate(64, 40, ie24RGB);
      }
      shrunk = true;
    };
    TIOParamsVals p(nullptr);
    TMemoryStream ms;
    if (reading) {
      LoadInto(ms, data);
      ReadJpegStream(ms, picture, p, pr);
    } else {
      WriteJpegStream(ms, picture, p, pr);
    }
    EXPECT_TRUE(shrunk);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(reason, "JPEG: the picture was changed by an event handler");
  }
}

// A JPEG written inside another file whose picture gives no resolution
// carries the library's default resolution as it stands, as a JPEG file does.
TEST(JpegFilter, EmbeddedDatastreamsTakeTheLibraryDefaultResolution) {
  TIEBitmap bmp;
  FillSmooth(bmp, 16, 16);
  // The JFIF density of the first datastream in the bytes.
  auto density = [](const std::vector<uint8_t>& bytes) -> std::pair<int, int> {
    static const uint8_t jfif[] = {'J', 'F', 'I', 'F', 0};
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(jfif), std::end(jfif));
    if (bytes.end() - at < 12) return {-1, -1};
    return {at[8] << 8 | at[9], at[10] << 8 | at[11]};
  };
  // PostScript holds the datastream in ASCII85 after its "colorimage" line.
  auto ascii85 = [](const std::vector<uint8_t>& text) {
    static const std::string start = "colorimage";
    auto p = std::search(text.begin(), text.end(), start.begin(), start.end());
    std::vector<uint8_t> out;
    if (p == text.end()) return out;
    p += static_cast<ptrdiff_t>(start.size());
    uint32_t group = 0;
    int n = 0;
    for (; p != text.end() && *p != '~'; ++p) {
      if (*p == 'z' && n == 0) {
        out.insert(out.end(), 4, 0);
        continue;
      }
      if (*p < '!' || *p > 'u') continue;
      group = group * 85 + static_cast<uint32_t>(*p - '!');
      if (++n == 5) {
        for (int k = 3; k >= 0; --k) out.push_back(static_cast<uint8_t>(group >> (8 * k)));
        group = 0;
        n = 0;
      }
    }
    return out;
  };
  IEDefaultDpiX = 72;
  IEDefaultDpiY = 96;
  struct Case {
    const char* name;
    std::function<void(TMemoryStream&, TIOParamsVals&, TIOProgressRecord&)> write;
    bool ascii85;
  } cases[] = {
      {"TIFF",
       [&](TMemoryStream& ms, TIOParamsVals& p, TIOProgressRecord& pr) {
         p.TiffCompression = tcJpeg;
         WriteTiffStream(ms, false, &bmp, pr, p);
       },
       false},
      {"PSD thumbnail",
       [&](TMemoryStream& ms, TIOParamsVals& p, TIOProgressRecord& pr) {
         p.ExifThumbnail = std::make_unique<TIEBitmap>();
         FillSmooth(*p.ExifThumbnail, 8, 8);
         std::vector<TPsdLayer> layers;
         WritePsdStream(ms, p, pr, layers, bmp);
       },
       false},
      {"PDF",
       [&](TMemoryStream& ms, TIOParamsVals& p, TIOProgressRecord& pr) {
         p.PdfCompression = 4;
         WritePdfStream(ms, bmp, p, pr);
       },
       false},
      {"PostScript",
       [&](TMemoryStream& ms, TIOParamsVals& p, TIOProgressRecord& pr) {
         p.PsCompression = 3;
         WritePsStream(ms, bmp, p, pr);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParamsVals p(nullptr);
    p.DpiX = p.DpiY = 0;
    TMemoryStream ms;
    std::atomic<bool> aborting{false};
    TIOProgressRecord pr;
    pr.Aborting = &aborting;
    c.write(ms, p, pr);
    EXPECT_FALSE(aborting);
    std::vector<uint8_t> bytes = StreamBytes(ms);
    if (c.ascii85) bytes = ascii85(bytes);
    EXPECT_EQ(density(bytes), std::make_pair(72, 96));
  }
  IEDefaultDpiX = IEDefaultDpiY = 300;
}

TEST(JpegFilter, WriterFailures) {
  TIOParamsVals p(nullptr);
  TIEBitmap empty;
  bool aborted = false;
  EXPECT_TRUE(Write(empty, p, &aborted).empty());
  EXPECT_TRUE(aborted);

  // Wider than the format allows: the library's own message, with its values.
  TIEBitmap wide(70000, 1, ie24RGB);
  try {
    Write(wide, p);
    FAIL() << "no exception";
  } catch (const EIEJpegException& e) {
    EXPECT_EQ(e.Message, "Maximum supported image dimension is 65500 pixels");
  }

  // A stream that takes only part of what it is given.
  struct ShortStream : TMemoryStream {
    int64_t Write(const void* b, int64_t n) override { return TMemoryStream::Write(b, n > 10 ? n - 10 : n); }
  } shortStream;
  TIEBitmap bmp;
  FillSmooth(bmp, 300, 300);
  p.JpegQuality = 100;
  std::atomic<bool> ab{false};
  TIOProgressRecord pr;
  pr.Aborting = &ab;
  EXPECT_NO_THROW(WriteJpegStream(shortStream, bmp, p, pr));
  EXPECT_TRUE(ab);
}

TEST(JpegFilter, MessageTexts) {
  EXPECT_EQ(JpegMessageText(0), "Bogus message code ?");
  EXPECT_EQ(JpegMessageText(JERR_BAD_LENGTH), "Bogus marker length");
  EXPECT_EQ(JpegMessageText(JERR_TOO_LITTLE_DATA), "Application transferred too few scanlines");
  EXPECT_EQ(JpegMessageText(JERR_SOF_UNSUPPORTED), "Unsupported JPEG process: SOF type 0x?");
  EXPECT_EQ(JpegMessageText(-1), "Corrupted");
  EXPECT_EQ(JpegMessageText(100000), "Corrupted");
}

TEST(JpegFilter, MeasuresEmbeddedDatastreams) {
  const auto jpeg = MakeJpeg(SmoothSpec(16, 16));
  std::vector<uint8_t> data(5, 0x00);
  data.insert(data.end(), jpeg.begin(), jpeg.end());
  data.insert(data.end(), 20, 0x33);
  TMemoryStream ms;
  LoadInto(ms, data);
  ms.SetPosition(5);
  EXPECT_EQ(MeasureJpegStream(ms), static_cast<int64_t>(jpeg.size()));
  EXPECT_EQ(ms.Position(), 5);
  // A zero segment length must not walk backwards.
  const std::vector<uint8_t> loop = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00, 0xFF, 0xD9};
  LoadInto(ms, loop);
  EXPECT_EQ(MeasureJpegStream(ms), 8);
  // A segment running past the data ends the datastream with the data.
  const std::vector<uint8_t> past = {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xF0, 1, 2, 3};
  LoadInto(ms, past);
  EXPECT_EQ(MeasureJpegStream(ms), 9);
  EXPECT_EQ(ms.Position(), 0);
  // Fill bytes before a marker: the segment after them (here an APP1 holding
  // an end marker of its own) is skipped whole.
  std::vector<uint8_t> filled = {0xFF, 0xD8, 0xFF, 0xFF, 0xE1, 0x00, 0x08, 'x', 'x', 0xFF, 0xD9, 0, 0};
  filled.insert(filled.end(), jpeg.begin() + 2, jpeg.end());
  const size_t filledSize = filled.size();
  filled.insert(filled.end(), 20, 0x33);
  LoadInto(ms, filled);
  EXPECT_EQ(MeasureJpegStream(ms), static_cast<int64_t>(filledSize));
}

// ---------------------------------------------------------------------------
// ICC profiles split over APP2 markers
// ---------------------------------------------------------------------------
namespace {

std::vector<uint8_t> SrgbProfileBytes() {
  cmsHPROFILE h = cmsCreate_sRGBProfile();
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(h, nullptr, &n);
  std::vector<uint8_t> out(n);
  cmsSaveProfileToMem(h, out.data(), &n);
  cmsCloseProfile(h);
  return out;
}

std::vector<uint8_t> Chunk(int seq, int count, const std::vector<uint8_t>& part) {
  std::vector<uint8_t> v = Bytes(std::string("ICC_PROFILE\0", 12));
  v.push_back(static_cast<uint8_t>(seq));
  v.push_back(static_cast<uint8_t>(count));
  v.insert(v.end(), part.begin(), part.end());
  return v;
}

}  // namespace

TEST(JpegFilter, IccProfileChunks) {
  const auto profile = SrgbProfileBytes();
  ASSERT_GT(profile.size(), 200u);
  const size_t half = profile.size() / 2;
  const std::vector<uint8_t> a(profile.begin(), profile.begin() + half), b(profile.begin() + half, profile.end());
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> chunks;
    bool loads;
  } cases[] = {
      {"in order", {Chunk(1, 2, a), Chunk(2, 2, b)}, true},
      {"reversed", {Chunk(2, 2, b), Chunk(1, 2, a)}, true},
      {"sequence 0 and beyond the count ignored", {Chunk(0, 2, b), Chunk(3, 2, a), Chunk(1, 2, a), Chunk(2, 2, b)}, true},
      {"duplicate ignored", {Chunk(1, 2, a), Chunk(1, 2, b), Chunk(2, 2, b)}, true},
      {"gap", {Chunk(2, 2, b)}, false},
      {"short chunk", {Bytes(std::string("ICC_PROFILE\0\1", 13))}, false},
  };
  for (const auto& c : cases) {
    Spec s = SmoothSpec(8, 8);
    for (const auto& ch : c.chunks) s.markers.push_back({JPEG_APP0 + 2, ch});
    Reader r;
    r.Read(MakeJpeg(s));
    TIEICC* icc = r.params.InputICC.get();
    if (c.loads) {
      ASSERT_NE(icc, nullptr) << c.name;
      EXPECT_EQ(icc->GetRawProfile(), profile) << c.name;
      EXPECT_TRUE(icc->HasProfile()) << c.name;
    } else {
      EXPECT_TRUE(icc == nullptr || icc->GetRawProfile().empty()) << c.name;
    }
    EXPECT_FALSE(r.aborting) << c.name;
  }

  // A chunk whose marker follows a fill byte.
  {
    const auto plain = MakeJpeg(SmoothSpec(8, 8));
    const auto chunk = Chunk(1, 1, profile);
    std::vector<uint8_t> data = {0xFF, 0xD8, 0xFF, 0xFF, 0xE2, static_cast<uint8_t>((chunk.size() + 2) >> 8),
                                 static_cast<uint8_t>(chunk.size() + 2)};
    data.insert(data.end(), chunk.begin(), chunk.end());
    data.insert(data.end(), plain.begin() + 2, plain.end());
    TMemoryStream ms;
    LoadInto(ms, data);
    TIOParamsVals params(nullptr);
    ReadJpegIccProfile(ms, params);
    ASSERT_NE(params.InputICC, nullptr);
    EXPECT_EQ(params.InputICC->GetRawProfile(), profile);
    EXPECT_EQ(ms.Position(), 0);
  }

  // Chunks more than a megabyte into the file.
  Spec s = SmoothSpec(8, 8);
  for (int k = 0; k < 20; ++k) s.markers.push_back({JPEG_COM, std::vector<uint8_t>(60000, 'x')});
  s.markers.push_back({JPEG_APP0 + 2, Chunk(1, 2, a)});
  s.markers.push_back({JPEG_APP0 + 2, Chunk(2, 2, b)});
  Reader far;
  far.Read(MakeJpeg(s));
  ASSERT_NE(far.params.InputICC, nullptr);
  EXPECT_EQ(far.params.InputICC->GetRawProfile(), profile);
}

TEST(JpegFilter, ExifThumbnailModeFallsBackToThePicture) {
  Reader r;
  r.params.JpegGetExifThumbnail = true;
  r.params.Width = 3;
  r.params.Height = 4;
  EXPECT_EQ(r.Read(MakeJpeg(SmoothSpec(20, 10))), 10);
  EXPECT_EQ(r.bitmap.Width(), 20);
  EXPECT_FALSE(r.aborting);
}

TEST(JpegFilter, UnknownColourSpaceIsNotDecoded) {
  // Two components without a colour space: rows of unknown layout.
  const std::vector<uint8_t> data = jpegtest::MakeJpeg({.width = 8, .height = 8, .in = JCS_UNKNOWN, .components = 2,
                                                        .jfif = false, .quality = 75,
                                                        .pixel = [](int, int, int) -> uint8_t { return 100; }});
  for (bool native : {false, true}) {
    Reader r;
    EXPECT_EQ(r.Read(data, native), 0);
    EXPECT_TRUE(r.aborting);
    EXPECT_TRUE(r.bitmap.IsUnallocated());
  }
}

TEST(JpegFilter, DecodeFacadeRaisesLibraryErrors) {
  const auto jpeg = MakeJpeg(SmoothSpec(24, 12));
  TMemoryStream ms;
  LoadInto(ms, jpeg);
  j_decompress_ptr d = JpegAllocDecompress();
  TIEJpegErrorMgr* err = JpegNewErrorManager(d);
  JpegCreateDecompress(d);
  JpegUseStreamSource(d, &ms);
  EXPECT_EQ(JpegReadHeader(d, true), JPEG_HEADER_OK);
  d->out_color_space = JCS_EXT_BGR;
  EXPECT_TRUE(JpegStartDecompress(d));
  EXPECT_EQ(JpegOutputWidth(d), 24);
  EXPECT_EQ(JpegOutputComponents(d), 3);
  JSAMPARRAY rows = JpegAllocSampleArray(d, JPOOL_IMAGE, 24 * 3, 1);
  while (JpegOutputScanline(d) < JpegOutputHeight(d)) ASSERT_EQ(JpegReadScanlines(d, rows, 1), 1);
  EXPECT_NEAR(rows[0][2], Smooth(0, 11, 0), 6);
  EXPECT_TRUE(JpegFinishDecompress(d));
  JpegDestroyDecompress(d);

  // Not a JPEG: the library's error comes out as an exception.
  const std::vector<uint8_t> junk(64, 0x20);
  LoadInto(ms, junk);
  JpegCreateDecompress(d);
  JpegUseStreamSource(d, &ms);
  EXPECT_THROW(JpegReadHeader(d, true), EIEJpegException);
  JpegDestroyDecompress(d);
  JpegFreeErrorManager(err);
  JpegFreeDecompress(d);
}

TEST(JpegFilter, AbbreviatedDatastreamWithSeparateTables) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* tables = nullptr;
  unsigned long tablesSize = 0;
  jpeg_mem_dest(&c, &tables, &tablesSize);
  c.image_width = 32;
  c.image_height = 16;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_write_tables(&c);
  unsigned char* image = nullptr;
  unsigned long imageSize = 0;
  jpeg_mem_dest(&c, &image, &imageSize);
  jpeg_start_compress(&c, FALSE);
  std::vector<uint8_t> row(32 * 3);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 32; ++x)
      for (int k = 0; k < 3; ++k) row[3 * x + k] = Smooth(x, y, k);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  TMemoryStream ts, is;
  LoadInto(ts, std::vector<uint8_t>(tables, tables + tablesSize));
  LoadInto(is, std::vector<uint8_t>(image, image + imageSize));
  free(tables);
  free(image);

  Reader r;
  auto pr = r.progress();
  EXPECT_EQ(ReadJpegStream(is, r.bitmap, r.params, pr,
                           {.tablesStream = &ts, .readMetadata = false, .applyIcc = false, .readIcc = false}),
            16);
  EXPECT_FALSE(r.aborting);
  EXPECT_LE(MaxDiffToSmooth(r.bitmap), 8);

  // Without its tables the image cannot be decoded.
  Reader alone;
  is.SetPosition(0);
  auto pa = alone.progress();
  EXPECT_NO_THROW(
      ReadJpegStream(is, alone.bitmap, alone.params, pa, {.readMetadata = false, .applyIcc = false, .readIcc = false}));
  EXPECT_TRUE(alone.aborting);
}

TEST(JpegFilter, ExifThumbnailReplacesThePictureWhenPresent) {
  Reader r;
  r.readExif = [](const uint8_t* d, int64_t n, TIOParamsVals& p) {
    if (n < 6 || std::memcmp(d, "Exif\0\0", 6) != 0) return false;
    p.HasExif = true;
    if (!p.ExifThumbnail) p.ExifThumbnail = std::make_unique<TIEBitmap>();
    p.ExifThumbnail->Allocate(4, 3, ie24RGB);
    return true;
  };
  Spec s = SmoothSpec(40, 30);
  s.markers.push_back({JPEG_APP0 + 1, Bytes(std::string("Exif\0\0II", 8))});
  r.params.JpegGetExifThumbnail = true;
  EXPECT_EQ(r.Read(MakeJpeg(s)), 0);
  EXPECT_EQ(r.bitmap.Width(), 4);
  EXPECT_EQ(r.bitmap.Height(), 3);
  EXPECT_TRUE(r.params.JpegGetExifThumbnail);
}

TEST(JpegFilter, ProgressReportsChangedPercentagesAndStopsOnAbort) {
  const auto data = MakeJpeg(SmoothSpec(16, 300));
  std::vector<int> seen;
  Reader r;
  TMemoryStream ms;
  LoadInto(ms, data);
  auto pr = r.progress();
  pr.OnProgress = [&](TObject*, int32_t per) { seen.push_back(per); };
  EXPECT_EQ(ReadJpegStream(ms, r.bitmap, r.params, pr), 300);
  ASSERT_FALSE(seen.empty());
  EXPECT_GE(seen.back(), 99);  // Trunc(300 x 100/300) in floating point
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
  EXPECT_LE(seen.size(), 101u);

  // A handler that asks to stop: the rows so far stay, the read ends.
  Reader stop;
  ms.SetPosition(0);
  auto ps = stop.progress();
  ps.OnProgress = [&](TObject*, int32_t per) {
    if (per >= 10) stop.aborting = true;
  };
  const int rows = ReadJpegStream(ms, stop.bitmap, stop.params, ps);
  EXPECT_GE(rows, 30);
  EXPECT_LT(rows, 40);
  EXPECT_TRUE(stop.aborting);
}

TEST(JpegFilter, DataEndingBeforeItsEndMarkerAborts) {
  // Cut inside the entropy-coded data, then an end-of-image marker: the
  // library would fill the rest of the picture with nothing.
  for (bool progressive : {false, true}) {
    Spec s = SmoothSpec(256, 128);
    s.progressive = progressive;
    const auto full = MakeJpeg(s);
    std::vector<uint8_t> cut(full.begin(), full.begin() + full.size() * 6 / 10);
    cut.push_back(0xFF);
    cut.push_back(0xD9);
    Reader r;
    EXPECT_NO_THROW(r.Read(cut));
    EXPECT_GT(r.params.JpegWarningTot, 0) << progressive;
    EXPECT_TRUE(r.aborting) << progressive;
    EXPECT_LT(r.rows, 128) << progressive;
  }
}

// A progressive file is decoded whole before its first row, so a cut
// anywhere leaves a picture that only looks whole: damaged, with a reason,
// whether the cut falls inside a scan or between two.
TEST(JpegFilter, ProgressiveFileCutShortIsDamaged) {
  Spec s = SmoothSpec(256, 128);
  s.progressive = true;
  const auto full = MakeJpeg(s);
  std::vector<size_t> cuts;
  for (int percent : {30, 45, 60, 75, 90, 99}) cuts.push_back(full.size() * percent / 100);
  // Just before the start-of-scan markers of the later scans.
  for (size_t i = full.size() / 2; i + 1 < full.size(); ++i)
    if (full[i] == 0xFF && full[i + 1] == 0xDA) cuts.push_back(i);
  ASSERT_GT(cuts.size(), 7u);
  for (size_t at : cuts) {
    SCOPED_TRACE(at);
    Reader r;
    EXPECT_NO_THROW(r.Read(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(at))));
    EXPECT_TRUE(r.aborting);
    EXPECT_EQ(r.reason, "JPEG: progressive scan data cut short");
  }
}

// Every form of lost data fails with the library's reason, whatever the
// mode: restart markers let the library resynchronise and fill what it lost
// with grey, and bad codes decode to garbage, so neither is a whole picture.
// ImageMagick, which reads such files but warns of the damage, agrees.
TEST(JpegFilter, LostDataFailsInEveryMode) {
  const bool haveConvert = extools::Have("convert");
  std::vector<Damaged> forms;
  for (int restart : {0, 1, 4})
    for (bool progressive : {false, true}) {
      if (progressive && restart == 4) continue;
      Spec s = SmoothSpec(256, 192);
      s.progressive = progressive;
      s.restartRows = restart;
      for (Damaged& d : DamagedForms(MakeJpeg(s), std::string(progressive ? "progressive" : "baseline") +
                                                       " restart " + std::to_string(restart)))
        forms.push_back(std::move(d));
    }
  // Arithmetic-coded scans meet the end of the file without a warning of
  // their own.
  for (bool progressive : {false, true}) {
    Spec s = SmoothSpec(256, 192);
    s.progressive = progressive;
    s.arithmetic = true;
    for (Damaged& d : DamagedForms(MakeJpeg(s), std::string(progressive ? "progressive" : "baseline") + " arithmetic"))
      forms.push_back(std::move(d));
  }
  for (const Damaged& d : forms) {
    SCOPED_TRACE(d.name);
    Reader r;
    EXPECT_NO_THROW(r.Read(d.bytes));
    // Bytes replaced in the scan may still decode without a sign of damage
    // (to ImageMagick too): those are judged alike, cuts always fail.
    bool detectable = d.name.find("cut") != std::string::npos;
    if (haveConvert) {
      const std::string file = testing::TempDir() + "lost_data.jpg";
      FILE* f = std::fopen(file.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(d.bytes.data(), 1, d.bytes.size(), f);
      std::fclose(f);
      // Its warnings and errors, or word that it failed without one.
      const std::vector<uint8_t> complaint =
          extools::Capture("convert '" + file + "' ppm:- 2>&1 >/dev/null || echo failed");
      if (detectable) {
        EXPECT_FALSE(complaint.empty()) << "ImageMagick read it without a warning";
      }
      detectable = !complaint.empty();
    }
    if (!detectable) continue;
    EXPECT_TRUE(r.aborting);
    EXPECT_EQ(r.reason.rfind("JPEG: ", 0), 0u) << r.reason;
  }
}

// An arithmetic-coded file cut inside its last row of blocks (another
// program's, 17 of its 64 rows lost): the decoder reads zeros for the lost
// bytes without a warning of its own.
TEST(JpegFilter, ArithmeticScanCutInItsLastRowIsDamaged) {
  std::ifstream f(std::string(TEST_DATA_DIR) + "/damaged/arith_cut82.jpg", std::ios::binary);
  const std::vector<uint8_t> cut((std::istreambuf_iterator<char>(f)), {});
  ASSERT_EQ(cut.size(), 1171u);
  Reader r;
  r.Read(cut);
  EXPECT_TRUE(r.aborting);
  EXPECT_EQ(r.reason.rfind("JPEG: data cut short", 0), 0u) << r.reason;
}

// An arithmetic-coded scan decodes zeros for lost bytes without a sign of
// its own: cut at any length, even where only the end marker is lost (which
// cannot be told from a cut inside the last row of blocks), it is refused.
TEST(JpegFilter, ArithmeticScansCutAtEveryLength) {
  for (bool progressive : {false, true}) {
    Spec s = SmoothSpec(64, 64);
    s.arithmetic = true;
    s.progressive = progressive;
    const std::vector<uint8_t> whole = MakeJpeg(s);
    Reader full;
    ASSERT_EQ(full.Read(whole), 64);
    EXPECT_FALSE(full.aborting);
    for (size_t n = 0; n + 1 < whole.size(); ++n) {
      Reader r;
      r.Read(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
      ASSERT_TRUE(r.aborting) << progressive << ": cut at " << n << " of " << whole.size();
      ASSERT_EQ(r.reason.rfind("JPEG: ", 0), 0u) << progressive << ": cut at " << n << ": " << r.reason;
    }
  }
}

// Lacking only its end marker, a Huffman-coded file reads whole; an
// arithmetic-coded one is refused as cut short.
TEST(JpegFilter, FileLackingOnlyItsEndMarkerReadsWhole) {
  for (int form = 0; form < 4; ++form) {
    const bool progressive = (form & 1) != 0;
    const bool arithmetic = form >= 2;
    Spec s = SmoothSpec(256, 128);
    s.progressive = progressive;
    s.arithmetic = arithmetic;
    const auto full = MakeJpeg(s);
    ASSERT_EQ(full[full.size() - 2], 0xFF);
    ASSERT_EQ(full[full.size() - 1], 0xD9);
    const std::vector<uint8_t> noEnd(full.begin(), full.end() - 2);
    Reader whole, r;
    ASSERT_EQ(whole.Read(full), 128);
    EXPECT_EQ(whole.params.JpegWarningTot, 0);
    r.Read(noEnd);
    if (arithmetic) {
      EXPECT_TRUE(r.aborting) << form;
      EXPECT_EQ(r.reason.rfind("JPEG: ", 0), 0u) << form << ": " << r.reason;
      EXPECT_NE(r.reason.find("data cut short"), std::string::npos) << form << ": " << r.reason;
      continue;
    }
    ASSERT_EQ(r.rows, 128) << form;
    EXPECT_FALSE(r.aborting) << form;
    EXPECT_EQ(r.params.JpegWarningTot, 1) << progressive;
    EXPECT_EQ(r.params.JpegWarningCode, JWRN_JPEG_EOF) << progressive;
    for (int y = 0; y < 128; ++y)
      ASSERT_EQ(std::memcmp(r.bitmap.Scanline(y), whole.bitmap.Scanline(y), 256 * 3), 0) << progressive << " row " << y;
  }
}

TEST(JpegFilter, FileCutShortKeepsItsRowsWithGreyBelow) {
  for (bool progressive : {false, true}) {
    Spec s = SmoothSpec(256, 128);
    s.progressive = progressive;
    const auto full = MakeJpeg(s);
    const std::vector<uint8_t> cut(full.begin(), full.begin() + full.size() * 6 / 10);
    Reader r;
    r.bitmap.Allocate(1, 1, ie24RGB);
    EXPECT_NO_THROW(r.Read(cut));
    EXPECT_GT(r.params.JpegWarningTot, 0) << progressive;
    EXPECT_TRUE(r.aborting);
    if (progressive) {
      // Every row would lack detail: none is handed out as read.
      EXPECT_EQ(r.rows, 0);
      continue;
    }
    ASSERT_EQ(r.bitmap.Height(), 128);
    ASSERT_GT(r.rows, 16);
    ASSERT_LT(r.rows, 120);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 256; ++x) ASSERT_NEAR(r.bitmap.Scanline(y)[3 * x + 2], Smooth(x, y, 0), 8) << x << "," << y;
    // Below the rows that had data the library's grey, not what the
    // container held before.
    const uint8_t* last = r.bitmap.Scanline(127);
    for (int i = 0; i < 256 * 3; ++i) ASSERT_EQ(last[i], 128) << i;
  }
}

// A picture held in a temporary file keeps only the row last asked for
// valid: reading into it and writing from it give what memory gives.
TEST(JpegFilter, FileBackedPicturesReadAndWriteTheSame) {
  struct ThresholdRestore {
    int64_t saved = IEFileThresholdOverride;
    ~ThresholdRestore() { IEFileThresholdOverride = saved; }
  } restore;
  struct Case {
    const char* name;
    J_COLOR_SPACE in;
    bool progressive, native;
    size_t cutTo;  // 0: whole
  };
  const Case cases[] = {
      {"baseline", JCS_RGB, false, false, 0},   {"progressive", JCS_RGB, true, false, 0},
      {"grey kept", JCS_GRAYSCALE, false, true, 0}, {"grey as colour", JCS_GRAYSCALE, false, false, 0},
      {"CMYK as colour", JCS_CMYK, false, false, 0}, {"CMYK kept", JCS_CMYK, false, true, 0},
      {"cut short", JCS_RGB, false, false, 2500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Spec s = SmoothSpec(96, 64);
    s.in = c.in;
    s.progressive = c.progressive;
    auto data = MakeJpeg(s);
    if (c.cutTo > 0) data.resize(c.cutTo);
    std::vector<uint8_t> rows[2], written[2];
    int delivered[2] = {};
    for (int pass = 0; pass < 2; ++pass) {
      IEFileThresholdOverride = pass == 0 ? -1 : 0;
      Reader r;
      delivered[pass] = r.Read(data, c.native);
      ASSERT_EQ(r.bitmap.Location(), pass == 0 ? ieInMemory : ieTempFile);
      for (int y = 0; y < r.bitmap.Height(); ++y) {
        const uint8_t* row = r.bitmap.Scanline(y);
        rows[pass].insert(rows[pass].end(), row, row + r.bitmap.GetRowLength());
      }
      TIOParamsVals p(nullptr);
      written[pass] = Write(r.bitmap, p);
    }
    EXPECT_EQ(delivered[0], delivered[1]);
    EXPECT_EQ(rows[0].size(), static_cast<size_t>(64) * (c.native && c.in == JCS_GRAYSCALE ? 96 : c.native ? 96 * 4 : 96 * 3));
    EXPECT_TRUE(rows[0] == rows[1]);
    EXPECT_FALSE(written[0].empty());
    EXPECT_TRUE(written[0] == written[1]);
  }
}

TEST(JpegFilter, GiantProgressiveClaimFailsCleanly) {
  Spec s = SmoothSpec(64, 64);
  s.progressive = true;
  auto data = MakeJpeg(s);
  bool patched = false;
  for (size_t i = 0; i + 8 < data.size() && !patched; ++i)
    if (data[i] == 0xFF && data[i + 1] == 0xC2) {
      data[i + 5] = data[i + 7] = 0xEA;  // 60000 x 60000
      data[i + 6] = data[i + 8] = 0x60;
      patched = true;
    }
  ASSERT_TRUE(patched);
  Reader r;
  EXPECT_NO_THROW(r.Read(data));
  EXPECT_TRUE(r.aborting);
  EXPECT_EQ(r.rows, 0);
  EXPECT_TRUE(r.bitmap.IsUnallocated());
  EXPECT_EQ(r.params.OriginalWidth, 60000);
}

TEST(JpegFilter, WriterConvertsOtherFormatsOnACopy) {
  TIEBitmap gray(10, 4, ie8g);
  for (int y = 0; y < 4; ++y) std::memset(gray.Scanline(y), 60 * y, 10);
  TIOParamsVals p(nullptr);
  const auto data = Write(gray, p);
  EXPECT_EQ(gray.PixelFormat(), ie8g);  // the caller's picture is left as it was
  Reader r;
  r.Read(data);
  ASSERT_EQ(r.bitmap.Height(), 4);
  EXPECT_NEAR(r.bitmap.Scanline(3)[1], 180, 4);
  EXPECT_NEAR(r.bitmap.Scanline(3)[2], 180, 4);
}

// A read allocates its picture without clearing it: a block kept from an
// earlier picture still holds that picture's bytes. Whatever the decoder
// does not reach (rows below a row limit) and the padding past each row's
// pixels must come out as from cleared memory, and the rows below the data of
// a cut file in the library's grey.
TEST(JpegFilter, ReadIntoAReusedBlockMatchesAClearedOne) {
  struct Case {
    const char* name;
    J_COLOR_SPACE in;
    bool native;
    int width, height;  // widths whose rows end in padding
    double keep;        // share of the file kept
    int32_t maxRows;
  };
  const Case cases[] = {
      {"colour cut short", JCS_RGB, false, 1202, 1200, 0.6, -1},
      {"colour row limit", JCS_RGB, false, 1202, 1200, 1.0, 500},
      {"grey kept cut short", JCS_GRAYSCALE, true, 1202, 3600, 0.5, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Spec s = SmoothSpec(c.width, c.height);
    s.in = c.in;
    auto data = MakeJpeg(s);
    data.resize(static_cast<size_t>(static_cast<double>(data.size()) * c.keep));
    const TIEBitmapPixelFormat fmt = c.native ? ie8g : ie24RGB;
    auto read = [&](TIEBitmap& b, bool& aborting) {
      TMemoryStream ms;
      LoadInto(ms, data);
      TIOParamsVals params(nullptr);
      std::atomic<bool> flag{aborting};
      TIOProgressRecord p;
      p.Aborting = &flag;
      const int rows = ReadJpegStream(ms, b, params, p, {.maxRows = c.maxRows, .nativeFormat = c.native});
      aborting = flag;
      return rows;
    };
    auto bytesOf = [](TIEBitmap& b) {
      std::vector<uint8_t> out;
      for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.Scanline(y), b.Scanline(y) + b.GetRowLength());
      return out;
    };

    // Fresh zeroed memory of its own, never a kept block.
    TIEBitmap cleared;
    cleared.SetAllocatorKind(1);
    bool clearedAbort = false;
    const int clearedRows = read(cleared, clearedAbort);
    ASSERT_EQ(cleared.PixelFormat(), fmt);
    ASSERT_GT(cleared.GetRowLength(), static_cast<int32_t>(IEBytesPerPixel(fmt)) * c.width);

    uintptr_t noiseBlock = 0;
    {
      TIEBitmap noise(c.width, c.height, fmt);
      uint32_t seed = 12345;
      for (int y = 0; y < noise.Height(); ++y) {
        uint8_t* row = noise.Scanline(y);
        for (int i = 0; i < noise.GetRowLength(); ++i) {
          seed = seed * 1103515245u + 12345u;
          row[i] = static_cast<uint8_t>(seed >> 16) | 1;  // never zero
        }
      }
      noiseBlock = reinterpret_cast<uintptr_t>(noise.Scanline(noise.Height() - 1));
    }
    TIEBitmap reused;
    bool reusedAbort = false;
    EXPECT_EQ(read(reused, reusedAbort), clearedRows);
    EXPECT_EQ(reusedAbort, clearedAbort);
    // The noise picture's block is the one kept and handed to the read.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(reused.Scanline(reused.Height() - 1)), noiseBlock);
    EXPECT_TRUE(bytesOf(reused) == bytesOf(cleared));
  }
}

namespace {
int recordedRows = 0;
bool recordedCms = false;
void RecordRow(const void*, int, void*, TIOParamsVals*, int, int, bool enableCms) {
  ++recordedRows;
  recordedCms = enableCms;
}
}  // namespace

TEST(JpegFilter, ReadsWithTheSettingsTakenWhenTheLoadBegan) {
  // The EXIF unit installed or removed after the options were taken must not
  // reach the picture being read.
  const std::function<bool(const uint8_t*, int64_t, TIOParamsVals&)> exif = [](const uint8_t*, int64_t, TIOParamsVals& p) {
    return p.HasExif = true;
  };
  Spec s = SmoothSpec(8, 8);
  s.markers.push_back({JPEG_APP0 + 1, Bytes(std::string("Exif\0\0", 6))});
  const auto data = MakeJpeg(s);
  for (bool installedFirst : {true, false}) {
    IEReadExifBlockProc = installedFirst ? exif : nullptr;
    const TJpegReadOptions options = JpegReadOptionsFor();
    IEReadExifBlockProc = installedFirst ? nullptr : exif;
    Reader r;
    r.readExif = options.readExifBlock;
    r.Read(data);
    EXPECT_EQ(r.params.HasExif, installedFirst);
  }
  IEReadExifBlockProc = nullptr;

  // CMYK rows go through the conversion in the options, not the global one.
  Spec cmyk = SmoothSpec(8, 4);
  cmyk.in = JCS_CMYK;
  TMemoryStream ms;
  LoadInto(ms, MakeJpeg(cmyk));
  Reader r;
  auto pr = r.progress();
  recordedRows = 0;
  ReadJpegStream(ms, r.bitmap, r.params, pr, {.colour = {.convert = RecordRow, .enableCms = true}});
  EXPECT_EQ(recordedRows, 4);
  EXPECT_TRUE(recordedCms);
  EXPECT_EQ(ColorConvertProc, &ConvertScanlineColorSpace);

  // And CMYK rows written, through the settings the writer is given.
  TIEBitmap picture(8, 5, ie24RGB);
  TIOParamsVals params(nullptr);
  params.JpegColorSpace = 3;
  TMemoryStream out;
  recordedRows = 0;
  WriteJpegStream(out, picture, params, pr, {.colour = {.convert = RecordRow, .enableCms = false}});
  EXPECT_EQ(recordedRows, 5);
  EXPECT_FALSE(recordedCms);
}
