// Inputs that once broke an I/O reader under the fuzzer
// (tests/data/fuzz/<reader>/): each must now fail cleanly.
#include <gtest/gtest.h>

#include "fuzz_fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/format_table.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "imaging/io/formats/psd_filter.h"
#include "imaging/io/metadata/jpeg_markers.h"
#include "platform/classes.h"


// The JPEG load never raises: a damaged or impossible file sets Aborting.
TEST(IOFuzzRegression, JpegLoadAbortsCleanly) {
  JpegMemoryCap cap;
  IERegisterJpegFormat();
  const auto files = FuzzFixtures("jpeg_reader");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    TMemoryStream ms;
    ms.LoadFromFile(f.string());
    TIEBitmap bitmap;
    TDudarEzIO io;
    io.AttachBitmap(&bitmap);
    EXPECT_NO_THROW(io.LoadFromStreamAs(ms, ioftJpeg));
    EXPECT_TRUE(io.Aborting());
  }
}

// Segment walks stop at the end of the data: a segment whose length runs past
// it ends the measured datastream there.
TEST(IOFuzzRegression, SegmentWalksStayInsideTheData) {
  const auto files = FuzzFixtures("jpeg_markers");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    TMemoryStream ms;
    ms.LoadFromFile(f.string());
    const int64_t start = FindJpegStart(ms);
    ASSERT_GE(start, 0);
    ms.SetPosition(start);
    const int64_t n = MeasureJpegStream(ms);
    EXPECT_GE(n, 0);
    EXPECT_LE(start + n, ms.Size());
    EXPECT_EQ(ms.Position(), start);
    TIOParamsVals params(nullptr);
    ReadJpegIccProfile(ms, params);
    EXPECT_EQ(ms.Position(), start);
  }
}

// Each fixture is an IPTC block exactly as the builder writes it (wrapped in
// its Photoshop resource): parsing it must give back every dataset, so a
// rebuild reproduces it byte for byte.
TEST(IOFuzzRegression, IptcBlocksSurviveARebuild) {
  const auto files = FuzzFixtures("jpeg_markers_iptc");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    TMemoryStream ms;
    ms.LoadFromFile(f.string());
    const auto bytes = ms.Bytes();
    const std::vector<uint8_t> block(bytes.begin(), bytes.end());
    TIEIPTCInfoList list;
    EXPECT_TRUE(list.ParseBlock(block.data(), static_cast<int64_t>(block.size())));
    EXPECT_EQ(list.BuildBlock(true), block);
  }
}

// The PCX, DCX, Targa, icon, cursor, PNM and WBMP readers: whatever type a
// fuzzed file is forced to, the load ends promptly and never claims success
// with no picture.
TEST(IOFuzzRegression, FormatReadersEndCleanly) {
  IERegisterFormatFilters();
  const auto files = FuzzFixtures("format_readers");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    for (TIOFileType type : {ioftPcx, ioftDcx, ioftTga, ioftIco, ioftCur, ioftPnm, ioftWbmp}) {
      SCOPED_TRACE(f.filename().string() + " as type " + std::to_string(type));
      TMemoryStream ms;
      ms.LoadFromFile(f.string());
      TIEBitmap bitmap;
      TDudarEzIO io;
      io.AttachBitmap(&bitmap);
      EXPECT_NO_THROW(io.LoadFromStreamAs(ms, type));
      EXPECT_TRUE(io.Aborting() || (bitmap.Width() > 0 && bitmap.Height() > 0));
    }
  }
}

// Photoshop documents read in every way the reader is used: never a raise
// or an overflow; a layer whose sides do not fit 32 bits is refused.
TEST(IOFuzzRegression, PsdReadsStayInBounds) {
  const auto files = FuzzFixtures("psd_reader");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    TMemoryStream ms;
    ms.LoadFromFile(f.string());
    for (int mode = 0; mode < 4; ++mode) {
      ms.SetPosition(0);
      TIEBitmap bitmap;
      TIOParamsVals params(nullptr);
      std::vector<TPsdLayer> layers;
      std::atomic<bool> aborted{false};
      TIOProgressRecord progress;
      progress.Aborting = &aborted;
      EXPECT_NO_THROW(ReadPsdStream(ms, bitmap, params, &layers, progress,
                                    {.headerOnly = mode == 2,
                                     .loadLayers = mode == 1,
                                     .nativePixelFormat = mode == 1,
                                     .layerAlphaOnly = mode == 3}));
      if (mode == 1) { EXPECT_TRUE(aborted); }
    }
  }
}
