// PNG and TIFF loads that hand their rows to a resampler as they are decoded
// give the bytes of a whole load and a resample after it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/resample.h"
#include "imaging/io/format_table.h"
#include "imaging/io/image_io.h"
#include "tests/imaging/io/tiff_hooks_guard.h"

namespace {

// Keeps one TDudarEzIO attached to one bitmap for the whole test, so a streamed load lands in the
// same bitmap as the plain load before it. io is declared after bitmap and is therefore destroyed
// first, while the bitmap it was attached to still exists.
class StreamedResize : public ::testing::Test {
protected:
  void SetUp() override {
    for (TIOFileType t : {ioftPng, ioftTiff}) IERegisterFormat(t);
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/streamresize_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    io.AttachBitmap(&bitmap);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // A w x h picture of smooth waves, written through the library.
  std::string write(const std::string& name, int w, int h, TIEBitmapPixelFormat format,
                    const std::function<void(TIOParamsVals&)>& set) {
    TIEBitmap picture(w, h, format);
    const int channels = format == ie8g ? 1 : 3;
    for (int y = 0; y < h; ++y) {
      uint8_t* row = picture.Scanline(y);
      // The wave stays between 38 and 218, so the cast to a byte cannot wrap. The term c * 2.1
      // shifts the phase by channel, which makes swapped channels show up in a comparison.
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < channels; ++c)
          row[x * channels + c] = static_cast<uint8_t>(std::lround(128 + 90 * std::sin(x * 0.11 + y * 0.05 + c * 2.1)));
    }
    TDudarEzIO writer;
    writer.AttachBitmap(&picture);
    set(writer.Params());
    const std::string path = dir_ + "/" + name;
    writer.SaveToFile(path);
    return path;
  }

  TiffHooksGuard hooks;  // the LZW coder
  TIEBitmap bitmap;
  TDudarEzIO io;
  std::string dir_;
};

}  // namespace

TEST_F(StreamedResize, PngAndTiffRowsGiveTheBytesOfAResampleAfterTheLoad) {
  struct Case {
    const char* name;
    TIEBitmapPixelFormat format;
    std::function<void(TIOParamsVals&)> set;
    // False for the interlaced PNG: its rows arrive over several passes, so they are not finished
    // one after another from top to bottom.
    bool streams;  // whether the reader hands its rows over
  };
  const Case cases[] = {
      {"plain.png", ie24RGB, [](TIOParamsVals&) {}, true},
      {"interlaced.png", ie24RGB, [](TIOParamsVals& p) { p.PngInterlaced = true; }, false},
      {"plain.tif", ie24RGB, [](TIOParamsVals& p) { p.TiffCompression = 0; }, true},
      {"lzw.tif", ie24RGB, [](TIOParamsVals& p) { p.TiffCompression = 5; }, true},
      {"packbits.tif", ie24RGB, [](TIOParamsVals& p) { p.TiffCompression = 8; }, true},
      {"grey.tif", ie8g, [](TIOParamsVals& p) { p.BitsPerSample = 8; p.SamplesPerPixel = 1; }, true},
  };
  // Tall enough for several strips of the writer; reduced and enlarged.
  for (const Case& c : cases)
    for (const TSize to : {TSize{150, 601}, TSize{377, 2000}}) {
      SCOPED_TRACE(std::string(c.name) + " to " + std::to_string(to.cx));
      const std::string path = write(c.name, 301, 1800, c.format, c.set);
      // The plain load must come first: its full-size picture is the source of the reference, and
      // the streamed load below replaces it in the same bitmap.
      io.LoadFromFile(path);
      ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
      TIEBitmap reference(to.cx, to.cy, bitmap.PixelFormat());
      ResampleBitmap(&bitmap, &reference, rfLanczos3, nullptr, nullptr);

      int calls = 0;
      // The callback holds references to calls and to, which live only for this round of the loop,
      // so it is taken off again right after the load.
      io.SetStreamedResize([&](int32_t w, int32_t h, TIEBitmapPixelFormat format, int32_t orientation,
                              TIEBitmap& picture) {
        ++calls;
        EXPECT_EQ(w, 301);
        EXPECT_EQ(h, 1800);
        EXPECT_EQ(orientation, 1);
        EXPECT_TRUE(picture.Allocate(to.cx, to.cy, format));
        return std::make_unique<TIEResampleStream>(w, h, &picture, rfLanczos3);
      });
      io.LoadFromFile(path);
      io.SetStreamedResize(nullptr);
      ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
      EXPECT_EQ(calls, c.streams ? 1 : 0);
      // For a reader that does not stream, the check ends with the callback never having been
      // called; the reduced size is not expected of it.
      if (!c.streams) continue;
      ASSERT_EQ(bitmap.Width(), to.cx);
      ASSERT_EQ(bitmap.Height(), to.cy);
      ASSERT_EQ(bitmap.PixelFormat(), reference.PixelFormat());
      // Only the pixel bytes of a row are compared, for example 150 * 24 / 8 = 450, so padding at
      // a row's end cannot cause a difference.
      const size_t rowBytes = static_cast<size_t>(to.cx) * bitmap.GetBitsPerPixel() / 8;
      for (int32_t y = 0; y < to.cy; ++y)
        ASSERT_EQ(std::memcmp(bitmap.Scanline(y), reference.Scanline(y), rowBytes), 0) << "row " << y;
    }
}

// A file cut in its rows fails with a reason, never as a picture made whole
// by the resampler.
TEST_F(StreamedResize, FilesCutInTheirRowsAbort) {
  for (const char* name : {"cut.png", "cut.tif"}) {
    SCOPED_TRACE(name);
    const std::string path = write(name, 600, 700, ie24RGB, [](TIOParamsVals& p) { p.TiffCompression = 0; });
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (std::string(name) == "cut.png") {
      bytes.resize(bytes.size() / 2);
    } else {
      // The writer puts its directory after the strips: the last strip is
      // sent past the file's end instead, as a cut file leaves it.
      auto u16 = [&](size_t at) { return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8; };
      auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
      ASSERT_EQ(bytes.substr(0, 2), "II");
      const size_t ifd = u32(4);
      bool patched = false;
      // A TIFF directory is a two-byte count followed by entries of 12 bytes: tag, type, number of
      // values, then the value or its offset.
      for (uint32_t k = 0; k < u16(ifd); ++k) {
        const size_t e = ifd + 2 + 12 * k;
        // Tag 273 lists the strip offsets and type 4 means 32-bit values. With a single value the
        // entry holds it directly, so at least two are required before the field at e + 8 may be
        // followed as an offset.
        if (u16(e) != 273 || u16(e + 2) != 4 || u32(e + 4) < 2) continue;
        const size_t last = u32(e + 8) + 4 * (u32(e + 4) - 1);
        // Stores 0x7F000000 in little-endian order, an offset far beyond the file yet still
        // positive as a signed 32-bit number.
        for (int b = 0; b < 4; ++b) bytes[last + b] = char(b == 3 ? 0x7F : 0);
        patched = true;
      }
      // Without a patched entry the file would still be whole, and the test would prove nothing
      // about cut files.
      ASSERT_TRUE(patched);
    }
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the load opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    io.SetStreamedResize([](int32_t w, int32_t h, TIEBitmapPixelFormat format, int32_t, TIEBitmap& picture) {
      EXPECT_TRUE(picture.Allocate(60, 70, format));
      return std::make_unique<TIEResampleStream>(w, h, &picture, rfLanczos3);
    });
    io.LoadFromFile(path);
    io.SetStreamedResize(nullptr);
    EXPECT_TRUE(io.Aborting());
    EXPECT_FALSE(io.GetAbortReason().empty());
  }
}
