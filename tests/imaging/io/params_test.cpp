#include <gtest/gtest.h>

#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"

namespace {

const uint8_t kExifPayload[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
const uint8_t kXmpPayload[] = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0};

TEST(IOParams, DefaultsWithOwner) {
  IEDefaultDpiX = 300;
  IEDefaultDpiY = 240;
  TDudarEzIO io;
  const TIOParamsVals& p = io.Params();
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.DpiX, 300);
  EXPECT_EQ(p.DpiY, 240);
  EXPECT_EQ(p.FileType, 0);
  EXPECT_EQ(p.TiffSubIndex, -1);
  EXPECT_EQ(p.TiffGetTile, -1);
  EXPECT_EQ(p.TiffPageNumber, -1);
  EXPECT_EQ(p.TiffOrientation, 1);
  EXPECT_TRUE(p.TiffByteOrder);
  EXPECT_EQ(p.GifVersion, "GIF89a");
  EXPECT_EQ(p.GifDisposal, 2);
  EXPECT_EQ(p.JpegQuality, 80);
  EXPECT_EQ(p.JpegColorSpace, 2);
  EXPECT_EQ(p.JpegScale, 1);
  EXPECT_EQ(p.Jpeg2000Rate, 1.0);
  EXPECT_EQ(p.PcxVersion, 5);
  EXPECT_TRUE(p.PcxCompression);
  EXPECT_EQ(p.IcoBackground, IEMakeRGB(255, 255, 255));
  EXPECT_EQ(p.PngCompression, 5);
  EXPECT_TRUE(p.TgaCompressed);
  EXPECT_DOUBLE_EQ(p.TgaGamma, 2.2);
  EXPECT_EQ(p.PsPaperWidth, 595);
  EXPECT_EQ(p.PdfPaperHeight, 842);
  EXPECT_EQ(p.PsTitle, "No Title");
  EXPECT_EQ(p.PdfCompression, 2);
  EXPECT_DOUBLE_EQ(p.RawGamma, 0.6);
  EXPECT_TRUE(p.RawQuickInterpolate);
  EXPECT_EQ(p.RawPixelsRowAlign, 8);
  EXPECT_TRUE(p.PsdReplaceLayers);
  EXPECT_EQ(p.ExifRating, -1);
  EXPECT_EQ(p.ExifSharpness, -1);
  EXPECT_DOUBLE_EQ(p.ExifDigitalZoomRatio, -1.0);
  EXPECT_EQ(p.IcoSizes[0][0], 64);
  EXPECT_EQ(p.IcoSizes[0][1], 64);
  EXPECT_EQ(p.IcoSizes[1][0], 0);
  EXPECT_EQ(p.IcoBitCounts[0], 8);
  EXPECT_EQ(p.IcoBitCounts[1], 0);
  EXPECT_GT(p.TgaDate, 40000.0);
  EXPECT_TRUE(p.JpegMarkers && p.Iptc);
  EXPECT_FALSE(p.ExifThumbnail || p.InputICC || p.ImagingAnnot);
}

TEST(IOParams, WithoutOwnerKeepsSizeAndDpiZero) {
  IEDefaultDpiX = IEDefaultDpiY = 300;
  TIOParamsVals p(nullptr);
  EXPECT_EQ(p.Width, 0);
  EXPECT_EQ(p.Height, 0);
  EXPECT_EQ(p.DpiX, 0);
  EXPECT_EQ(p.DpiY, 0);
}

TEST(IOParams, CodecHooksAreCopiedWhenDefaultsAreTaken) {
  auto dec = +[](TStream&, int32_t, int32_t, bool, uint8_t*) {};
  const TGifLzwDecodeProc saved = GifLzwDecodeProc;
  GifLzwDecodeProc = dec;
  TIOParamsVals p(nullptr);
  GifLzwDecodeProc = saved;
  EXPECT_EQ(p.GifLzwDecoder, dec);
  p.SetDefaults();
  EXPECT_EQ(p.GifLzwDecoder, saved);
}

TEST(IOParams, ClearMetadataKeepsFormatFields) {
  TIOParamsVals p(nullptr);
  p.FileType = 3;
  p.DpiX = 72;
  p.JpegQuality = 55;
  p.JpegMarkers->AppendMarker(IEMarkerAPP1, kExifPayload, sizeof kExifPayload);
  p.JpegMarkers->AppendMarker(IEMarkerCOM, "hi", 2);
  p.Iptc->AddDataset(2, 5, 3, "abc");
  p.HasExif = true;
  p.ExifMake = "Maker";
  p.ExifThumbnail = std::make_unique<TIEBitmap>();
  p.GetInputICC();
  p.TiffImageDescription = "desc";
  p.PngTextKeys.Add("k");
  p.XmpData = "<x/>";
  p.TgaAuthor = "me";
  p.GpsVersionID = "2.2.0.0";
  p.SetExifISOSpeedRatings(0, 200);

  p.ClearMetadata();
  EXPECT_EQ(p.JpegMarkers->GetCount(), 0);
  EXPECT_EQ(p.Iptc->GetCount(), 0);
  EXPECT_FALSE(p.HasExif);
  EXPECT_FALSE(p.ExifThumbnail);
  EXPECT_FALSE(p.InputICC);
  EXPECT_EQ(p.ExifMake, "");
  EXPECT_EQ(p.GpsVersionID, "");
  EXPECT_EQ(p.ExifISOSpeedRatings(0), 0);
  EXPECT_EQ(p.ExifRating, -1);
  EXPECT_EQ(p.TiffImageDescription, "");
  EXPECT_EQ(p.PngTextKeys.Count(), 0);
  EXPECT_EQ(p.XmpData, "");
  EXPECT_EQ(p.TgaAuthor, "");
  EXPECT_EQ(p.FileType, 3);
  EXPECT_EQ(p.DpiX, 72);
  EXPECT_EQ(p.JpegQuality, 55);
}

TEST(IOParams, ClearExifRemovesOnlyTheFirstExifMarker) {
  TIOParamsVals p(nullptr);
  p.JpegMarkers->AppendMarker(IEMarkerAPP0, "JFIF", 5);
  p.JpegMarkers->AppendMarker(IEMarkerAPP1, kXmpPayload, sizeof kXmpPayload);
  p.JpegMarkers->AppendMarker(IEMarkerAPP1, kExifPayload, sizeof kExifPayload);
  p.JpegMarkers->AppendMarker(IEMarkerAPP1, kExifPayload, sizeof kExifPayload);
  p.ClearExif();
  ASSERT_EQ(p.JpegMarkers->GetCount(), 3);
  EXPECT_EQ(p.JpegMarkers->GetMarkerType(0), IEMarkerAPP0);
  EXPECT_EQ(p.JpegMarkers->GetMarkerData(1)[0], 'h');  // the XMP block stays
  EXPECT_EQ(p.JpegMarkers->GetMarkerData(2)[0], 'E');  // the second EXIF block stays
}

TEST(IOParams, DpiAndExifResolutionFollowEachOther) {
  TIOParamsVals p(nullptr);
  p.SetDpiX(0);
  EXPECT_EQ(p.DpiX, 0);
  p.SetDpiY(150);
  EXPECT_DOUBLE_EQ(p.ExifYResolution, 150.0);
  p.SetExifXResolution(101.6);
  EXPECT_EQ(p.DpiX, 101);
  p.SetExifXResolution(1e30);  // a file's nonsense never reaches an integer cast
  EXPECT_EQ(p.DpiX, 0);
}

TEST(IOParams, IndexSettersFanOut) {
  TIOParamsVals p(nullptr);
  p.SetImageIndex(4);
  EXPECT_EQ(p.ImageIndex + p.TiffImageIndex + p.DcxImageIndex + p.GifImageIndex + p.IcoImageIndex +
                p.CurImageIndex,
            24);
  p.SetImageCount(7);
  EXPECT_EQ(p.ImageCount + p.TiffImageCount + p.AviFrameCount + p.GifImageCount, 28);
  p.SetGetExifThumbnail(true);
  EXPECT_TRUE(p.GetThumbnail && p.JpegGetExifThumbnail);
  p.SetExifOrientation(6);
  EXPECT_EQ(p.TiffOrientation, 6);
  EXPECT_EQ(p.ExifOrientation, 6);
}

TEST(IOParams, IndexedExifAccessorsRangeCheck) {
  TIOParamsVals p(nullptr);
  struct Case {
    const char* name;
    int size;
    std::function<void(int, double)> set;
    std::function<double(int)> get;
  };
  const Case cases[] = {
      {"iso", 2, [&](int i, double v) { p.SetExifISOSpeedRatings(i, int32_t(v)); },
       [&](int i) { return double(p.ExifISOSpeedRatings(i)); }},
      {"refbw", 6, [&](int i, double v) { p.SetExifReferenceBlackWhite(i, v); },
       [&](int i) { return p.ExifReferenceBlackWhite(i); }},
      {"white", 2, [&](int i, double v) { p.SetExifWhitePoint(i, v); }, [&](int i) { return p.ExifWhitePoint(i); }},
      {"prim", 6, [&](int i, double v) { p.SetExifPrimaryChromaticities(i, v); },
       [&](int i) { return p.ExifPrimaryChromaticities(i); }},
      {"ycbcr", 3, [&](int i, double v) { p.SetExifYCbCrCoefficients(i, v); },
       [&](int i) { return p.ExifYCbCrCoefficients(i); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.size; ++i) c.set(i, 10 + i);
    c.set(-1, 99);
    c.set(c.size, 99);
    for (int i = 0; i < c.size; ++i) EXPECT_EQ(c.get(i), 10 + i);
    EXPECT_EQ(c.get(-1), 0);
    EXPECT_EQ(c.get(c.size), 0);
    EXPECT_EQ(c.get(1 << 30), 0);
  }
}

// Other tests register the format filters, which install the annotation
// unit's constructor; each test here starts without it and leaves it as found.
class IOParamsHooks : public ::testing::Test {
protected:
  void SetUp() override { IENewImagingAnnot = nullptr; }
  void TearDown() override { IENewImagingAnnot = saved_; }

private:
  decltype(IENewImagingAnnot) saved_ = IENewImagingAnnot;
};

TEST_F(IOParamsHooks, DefaultIccIsOpenedOnFirstUse) {
  TIOParamsVals p(nullptr);
  TIEICC* icc = p.GetDefaultICC();
  ASSERT_NE(icc, nullptr);
  EXPECT_TRUE(icc->HasProfile());
  EXPECT_EQ(p.GetDefaultICC(), icc);
  // Without the annotation unit's constructor there are no annotations.
  EXPECT_EQ(p.GetImagingAnnot(), nullptr);
}

}  // namespace
