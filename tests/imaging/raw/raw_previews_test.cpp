// CIFF previews, names and maker notes, and the reader's thumbnail pass and
// colour match, on heaps built here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/streams.h"
#include "imaging/io/image_io.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "imaging/raw/camera_raw.h"
#include "imaging/raw/raw_decoder.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/raw/raw_fixtures.h"

using namespace rawtest;

namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Jpeg(int w, int h, int r, int g, int b) {
  IERegisterJpegFormat();  // the previews are read through the JPEG filter
  return extools::Capture("/usr/bin/python3 -c \"import io,sys; from PIL import Image; o=io.BytesIO(); Image.new('RGB',(" +
                          std::to_string(w) + "," + std::to_string(h) + "),(" + std::to_string(r) + "," +
                          std::to_string(g) + "," + std::to_string(b) +
                          ")).save(o,'JPEG',quality=95); sys.stdout.buffer.write(o.getvalue())\" 2>/dev/null");
}

// A Canon CIFF of an unlisted model: 16 x 8 sensor values, two previews.
Bytes CanonCiff(const Bytes& big, const Bytes& small) {
  Heap inner;
  inner.Add(0x080B, Text(std::string("Firmware 1.0\0", 13)));
  Heap heap;
  heap.Add(0x0805, Text(std::string("a description", 13)));  // no terminator: ends at its length
  Bytes dims(8, 0);
  Put32(dims, 0, 3000);
  Put32(dims, 4, 2000);
  heap.Add(0x1810, dims);
  heap.Add(0x102D, {1, 0, 2, 0, 3, 0});
  heap.Add(0x300A, inner.Build());
  if (!big.empty()) heap.Add(0x2007, big);
  if (!small.empty()) heap.Add(0x2008, small);
  return CanonCrw(16, 8, heap);
}

TEST(RawPreviews, FindRawPreviewsReadsTheHeap) {
  const Bytes big = Jpeg(32, 24, 10, 200, 30), small = Jpeg(16, 12, 250, 20, 20);
  if (big.empty()) GTEST_SKIP() << "no PIL";
  const Bytes file = CanonCiff(big, small);
  TIEMemStream s(file.data(), int64_t(file.size()));
  TDudarEzIO io;
    TIOParamsVals& params = io.Params();
  FindRawPreviews(s, params);
  EXPECT_EQ(params.ExifMake, "Canon");
  EXPECT_EQ(params.ExifModel, "Canon Test Camera");
  EXPECT_EQ(params.ExifImageDescription, "a description");
  EXPECT_EQ(params.ExifSoftware, "Firmware 1.0");
  EXPECT_EQ(params.ExifPixelXDimension, 3000);
  EXPECT_EQ(params.ExifPixelYDimension, 2000);
  ASSERT_TRUE(params.ExifThumbnail);
  EXPECT_EQ(params.ExifThumbnail->Width(), 16);  // the smaller preview
  EXPECT_EQ(params.ExifThumbnail->Height(), 12);
  ASSERT_EQ(params.TagsHandler.TagCount(), 1);
  EXPECT_EQ(params.TagsHandler.GetTags()[0].Tag, 1);
  // The record's three words, not as many words as it has bytes.
  EXPECT_EQ(params.TagsHandler.GetTags()[0].Count, 3u);
  EXPECT_EQ(params.TagsHandler.GetTags()[0].Value, 14u);
  ASSERT_EQ(params.TagsHandler.GetData().Size(), 14 + 6);
  const auto* block = static_cast<const uint8_t*>(params.TagsHandler.GetData().Memory());
  EXPECT_EQ(Bytes(block + 14, block + 20), (Bytes{1, 0, 2, 0, 3, 0}));
}

// Records of type $4000 to $7FFF hold their data in their own length and
// offset fields (8 bytes); types from $8000 (negative as 16 bits) point at
// their data like the low ones. Both are named by their low 14 bits.
TEST(RawPreviews, DataInTheRecordAndNegativeTypes) {
  Heap heap;
  heap.Add(0x8805, Text(std::string("pointed at\0", 11)));
  heap.Raw(0x480B, 0x64636261, 0x00676665);  // "abcdefg" and its terminator
  const Bytes file = CiffFile(heap);
  TIEMemStream s(file.data(), int64_t(file.size()));
  TDudarEzIO io;
  TIOParamsVals& params = io.Params();
  FindRawPreviews(s, params);
  EXPECT_EQ(params.ExifImageDescription, "pointed at");
  EXPECT_EQ(params.ExifSoftware, "abcdefg");
}

TEST(RawPreviews, HostileHeapsEndQuickly) {
  // Not CIFF: nothing changes.
  {
    Bytes b(64, 0);
    TIEMemStream s(b.data(), int64_t(b.size()));
    TDudarEzIO io;
    TIOParamsVals& params = io.Params();
    FindRawPreviews(s, params);
    EXPECT_FALSE(params.ExifThumbnail);
  }
  // A sub-heap that holds itself, a JPEG record of size 0 and lengths far
  // beyond the file.
  Heap heap;
  heap.Add(0x080A, Text(std::string("Canon\0X\0", 8)));
  heap.Raw(0x2007, 0, 0);
  heap.Raw(0x102A, 0x7FFFFFFF, 0);
  heap.Raw(0x3000, 0xFFFFFFFF, 0);
  Bytes file = CiffFile(heap);
  // The heap's length is the rest of the file: the self-reference walks the
  // same table again at every level.
  TIEMemStream s(file.data(), int64_t(file.size()));
  TDudarEzIO io;
    TIOParamsVals& params = io.Params();
  FindRawPreviews(s, params);
  ASSERT_TRUE(params.ExifThumbnail);
  EXPECT_TRUE(params.ExifThumbnail->IsUnallocated());
  EXPECT_EQ(params.ExifMake, "Canon");
  EXPECT_LE(params.TagsHandler.TagCount(), 16);
  // The note at the heap's start is met again at every level: the notes
  // together hold no more than the file.
  EXPECT_LE(params.TagsHandler.GetData().Size(), int64_t(2 + 12 * params.TagsHandler.TagCount() + file.size()));
}

TEST(RawPreviews, ThumbnailPassAndColourMatch) {
  const Bytes small = Jpeg(16, 12, 250, 20, 20);
  if (small.empty()) GTEST_SKIP() << "no PIL";
  const Bytes withPreview = CanonCiff({}, small);

  Decode full;
  full.Run(withPreview);
  ASSERT_FALSE(full.aborting);
  EXPECT_EQ(full.bitmap.Width(), 14);  // the sensor picture, trimmed
  EXPECT_EQ(full.bitmap.Height(), 6);

  Decode thumb;
  thumb.io.Params().SetRawGetExifThumbnail(true);
  thumb.Run(withPreview);
  EXPECT_TRUE(thumb.io.Params().RawGetExifThumbnail);
  EXPECT_EQ(thumb.bitmap.Width(), 16);
  EXPECT_EQ(thumb.bitmap.Height(), 12);

  // Without a preview the thumbnail pass falls back to the sensor data.
  Decode none;
  none.io.Params().SetRawGetExifThumbnail(true);
  none.Run(CanonCiff({}, {}));
  EXPECT_EQ(none.bitmap.Width(), 14);

  // A preview cut short is no preview: the sensor picture is decoded, and
  // nothing is matched to it.
  const Bytes noisy = extools::Capture(
      "/usr/bin/python3 -c \"import io,sys; from PIL import Image; o=io.BytesIO(); "
      "Image.effect_noise((64,48),60).convert('RGB').save(o,'JPEG',quality=95); sys.stdout.buffer.write(o.getvalue())\"");
  const Bytes damaged = CanonCiff({}, Bytes(noisy.begin(), noisy.begin() + long(noisy.size() / 2)));
  for (const bool autoAdjust : {false, true}) {
    Decode cut;
    cut.io.Params().SetRawGetExifThumbnail(!autoAdjust);
    cut.io.Params().RawAutoAdjustColors = autoAdjust;
    cut.Run(damaged);
    EXPECT_FALSE(cut.aborting);
    EXPECT_EQ(cut.bitmap.Width(), 14);
    ASSERT_TRUE(cut.io.Params().ExifThumbnail);
    EXPECT_TRUE(cut.io.Params().ExifThumbnail->IsUnallocated());
  }

  // Matched to the preview, the decoded picture takes the preview's red.
  Decode matched;
  matched.io.Params().RawAutoAdjustColors = true;
  matched.Run(withPreview);
  ASSERT_EQ(matched.bitmap.Width(), 14);
  const uint8_t* px = matched.bitmap.Scanline(3) + 3 * 7;  // blue, green, red
  EXPECT_GT(px[2], 200);
  EXPECT_LT(px[1], 60);
}

}  // namespace
