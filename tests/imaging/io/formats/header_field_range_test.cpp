// A writer's header field narrower than the value it is handed (a 16-bit
// origin, a byte version, a 3-bit disposal, a 32-bit resolution) takes the
// nearest value it holds: never the value's low bits, which read back as
// another, unrelated number.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "tests/imaging/io/gif_lzw_hooks_guard.h"
#include "imaging/core/streams.h"
#include "imaging/io/codecs/gif_lzw.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/format_table.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "imaging/io/formats/psd_filter.h"
#include "imaging/io/image_io.h"
#include "imaging/io/metadata/jpeg_markers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the whole stream and leaves it rewound, so a caller can hand the same stream to a reader
// afterwards.
Bytes All(TMemoryStream& ms) {
  Bytes out(static_cast<size_t>(ms.Size()));
  ms.SetPosition(0);
  if (!out.empty()) ms.ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
  ms.SetPosition(0);
  return out;
}

// The top byte is widened before its shift: as a promoted int, a byte of 0x80 or more would move
// into the sign bit. Nothing checks bounds, so at + 3 must lie inside b.
uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint32_t Be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}
// The colours vary with position and stay within a byte up to 7 x 6 pixels (6 * 40 = 240, 5 * 50 =
// 250).
void Paint(TIEBitmap& b, int32_t w, int32_t h) {
  b.Allocate(w, h, ie24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.WriteRGBAt(x, y, TRGB{uint8_t(x * 40), uint8_t(y * 50), 90});
}

// Adding the lengths, rather than subtracting them, keeps the unsigned bound right when b is
// shorter than the text sought.
size_t Find(const Bytes& b, const std::string& what) {
  for (size_t i = 0; i + what.size() <= b.size(); ++i)
    if (std::memcmp(b.data() + i, what.data(), what.size()) == 0) return i;
  return std::string::npos;
}

class HeaderFieldRange : public testing::Test {
protected:
  void SetUp() override { IERegisterFormatFilters(); }

private:
  // As a member it is constructed before SetUp runs and destroyed after the test body ends.
  GifLzwHooksGuard gifLzw_;
};

TEST_F(HeaderFieldRange, ValuesBeyondAFieldAreWrittenAsTheNearestItHolds) {
  struct Case {
    const char* name;
    TIOFileType type;
    std::function<void(TIOParamsVals&)> set;
    // The written bytes, and the parameters the reader gives back.
    std::function<void(const Bytes&, const TIOParamsVals&)> check;
  };
  const Case cases[] = {
      {"Targa origins", ioftTga, [](TIOParamsVals& p) { p.TgaXPos = 70000, p.TgaYPos = -3; },
       [](const Bytes& b, const TIOParamsVals& back) {
         // Bytes 8 to 11 hold the two origins, low byte first. Cut to 16 bits, 70000 would read
         // back as 4464 and -3 as 65533.
         EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 12), (Bytes{0xFF, 0xFF, 0, 0}));
         EXPECT_EQ(back.TgaXPos, 65535);
         EXPECT_EQ(back.TgaYPos, 0);
       }},
      {"GIF disposal", ioftGif, [](TIOParamsVals& p) { p.GifDisposal = 9, p.GifTransparent = 0; },
       [](const Bytes& b, const TIOParamsVals&) {
         const size_t control = Find(b, "\x21\xF9\x04");
         ASSERT_NE(control, std::string::npos);
         // The packed byte follows the introducer, label and block size, with disposal in bits 2
         // to 4. An unlimited 9 << 2 is 36, which sets reserved bit 5; the low three bits of 9
         // alone would give disposal 1.
         EXPECT_EQ(b[control + 3], 7 << 2);  // the reserved bits stay clear
       }},
      {"PCX version", ioftPcx, [](TIOParamsVals& p) { p.PcxVersion = 300; },
       [](const Bytes& b, const TIOParamsVals& back) {
         EXPECT_EQ(b[1], 255);
         EXPECT_EQ(back.PcxVersion, 255);
       }},
      {"BMP pixels per metre", ioftBmp, [](TIOParamsVals& p) { p.DpiX = INT32_MAX, p.DpiY = -5; },
       [](const Bytes& b, const TIOParamsVals&) {
         // The resolution pair starts 24 bytes into the info header, behind the 14-byte file
         // header. Turning dots per inch into metres multiplies by about 39.37, so INT32_MAX
         // leaves the 32-bit range.
         EXPECT_EQ(Le32(b, 14 + 24), uint32_t(INT32_MAX));
         EXPECT_EQ(Le32(b, 14 + 28), 0u);
       }},
      {"icon pixels per metre", ioftIco, [](TIOParamsVals& p) { p.DpiX = INT32_MAX, p.DpiY = -5; },
       [](const Bytes& b, const TIOParamsVals&) {
         const size_t header = Le32(b, 6 + 12);  // the first entry's data
         // A header size of 40 shows the entry is a bitmap and not an embedded PNG, so the offsets
         // below apply.
         ASSERT_EQ(Le32(b, header), 40u);
         EXPECT_EQ(Le32(b, header + 24), uint32_t(INT32_MAX));
         EXPECT_EQ(Le32(b, header + 28), 0u);
       }},
      {"PNG pixels per metre", ioftPng, [](TIOParamsVals& p) { p.DpiX = INT32_MAX, p.DpiY = 100000000; },
       [](const Bytes& b, const TIOParamsVals&) {
         const size_t phys = Find(b, "pHYs");
         ASSERT_NE(phys, std::string::npos);
         EXPECT_EQ(Be32(b, phys + 4), uint32_t(INT32_MAX));
         // 100000000 dpi is about 3937007874 per metre, which fits 32 unsigned bits but not PNG's
         // limit of 2^31 - 1. A limit at the unsigned maximum would fail here.
         EXPECT_EQ(Be32(b, phys + 8), uint32_t(INT32_MAX));
       }},
      {"TIFF page number", ioftTiff, [](TIOParamsVals& p) { p.TiffPageNumber = 70000, p.TiffPageCount = 65536; },
       [](const Bytes&, const TIOParamsVals& back) {
         EXPECT_EQ(back.TiffPageNumber, 65535);
         EXPECT_EQ(back.TiffPageCount, 65535);
       }},
      {"EXIF short, byte and GPS fields", ioftTiff,
       [](TIOParamsVals& p) {
         p.HasExif = true;
         p.ExifMeteringMode = 70000;
         p.ExifRating = 65536;
         p.ExifFileSource = 300;
         p.GpsVersionID = "2.300.0.0";
         p.GpsAltitudeRef = "256";
       },
       [](const Bytes&, const TIOParamsVals& back) {
         EXPECT_EQ(back.ExifMeteringMode, 65535);
         EXPECT_EQ(back.ExifRating, 65535);
         EXPECT_EQ(back.ExifFileSource, 255);
         // Each part of the version is limited by itself: 300 becomes 255 and its neighbours keep
         // their values.
         EXPECT_EQ(back.GpsVersionID, "2.255.0.0");
         EXPECT_EQ(back.GpsAltitudeRef, "255");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDudarEzIO io;
    Paint(*io.GetIEBitmap(), 5, 4);
    c.set(io.Params());
    TMemoryStream ms;
    io.SaveToStreamAs(ms, c.type);
    // A failure here ends the whole test, while an ASSERT inside a check lambda leaves only that
    // lambda and the next case still runs.
    ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
    const Bytes written = All(ms);
    // A fresh object, so the parameters checked cannot be left over from the ones set for saving.
    TDudarEzIO back;
    back.LoadFromStreamAs(ms, c.type);
    ASSERT_FALSE(back.Aborting()) << back.GetAbortReason();
    c.check(written, back.Params());
  }
}

// The resolution resource of a JPEG's APP13 marker: 16.16 signed fixed point.
TEST_F(HeaderFieldRange, JpegResolutionResourceHoldsItsLargestResolution) {
  TIOParamsVals p(nullptr);
  p.DpiX = 70000;
  p.DpiY = -1;
  // Signature, resource id 0x03ED, an empty padded name and a data length of 16: twelve bytes, so
  // the data starts at offset 12.
  Bytes res = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16};
  // The filler is neither expected result, so a field left unpatched shows up.
  res.resize(res.size() + 16, 0xEE);
  p.JpegMarkers->AppendMarker(IEMarkerAPP13, res.data(), static_cast<int64_t>(res.size()));
  PatchJpegResolution(p);
  const Bytes patched(p.JpegMarkers->GetMarkerData(0), p.JpegMarkers->GetMarkerData(0) + res.size());
  // The largest whole number in 16.16 is 32767, stored as 0x7FFF0000. The vertical value lies 8
  // bytes further on, after the horizontal one and two 16-bit units.
  EXPECT_EQ(Be32(patched, 12), 0x7FFF0000u);
  EXPECT_EQ(Be32(patched, 20), 0u);
}

// A layer's rectangle is four signed 32-bit sides: one that ends at the
// largest is written, one a pixel farther is refused, never wrapped.
TEST_F(HeaderFieldRange, PsdLayerRectanglesStayInTheirFields) {
  // The layer is 4 pixels wide, so the first left side ends exactly at INT32_MAX and the second
  // one past it.
  for (const int32_t left : {INT32_MAX - 4, INT32_MAX - 3}) {
    SCOPED_TRACE(left);
    TIOParamsVals p(nullptr);
    TIEBitmap picture;
    Paint(picture, 6, 5);
    std::vector<TPsdLayer> layers(1);
    layers[0].ownBitmap = std::make_unique<TIEBitmap>();
    Paint(*layers[0].ownBitmap, 4, 3);
    // A borrowed pointer to the bitmap the layer owns, so layers must outlive the write.
    layers[0].bitmap = layers[0].ownBitmap.get();
    layers[0].posX = left;
    layers[0].posY = INT32_MIN;
    std::atomic<bool> aborted{false};
    std::string reason;
    TIOProgressRecord progress;
    progress.Aborting = &aborted;
    progress.AbortReason = &reason;
    TMemoryStream ms;
    WritePsdStream(ms, p, progress, layers, picture);
    if (left > INT32_MAX - 4) {
      EXPECT_TRUE(aborted);
      EXPECT_NE(reason.find("reaches past the coordinates a document holds"), std::string::npos) << reason;
      continue;
    }
    ASSERT_FALSE(aborted) << reason;
    const Bytes b = All(ms);
    // The file header takes 26 bytes. The next two sections each begin with a big-endian length
    // that does not count its own 4 bytes, hence 4 plus the length to step over one.
    size_t at = 26;
    at += 4 + Be32(b, at);  // colour mode data
    at += 4 + Be32(b, at);  // resources
    at += 4 + 4 + 2;        // section length, layer info length, layer count
    EXPECT_EQ(int32_t(Be32(b, at)), INT32_MIN);          // top
    EXPECT_EQ(int32_t(Be32(b, at + 4)), INT32_MAX - 4);  // left
    EXPECT_EQ(int32_t(Be32(b, at + 8)), INT32_MIN + 3);  // bottom
    EXPECT_EQ(int32_t(Be32(b, at + 12)), INT32_MAX);     // right
  }
}

}  // namespace
