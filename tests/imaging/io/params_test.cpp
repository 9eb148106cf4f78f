/*
 * Checks the parameter object that carries format settings and metadata between the I/O component
 * and the codecs. The tests build it with an owning component or with none, change it through its
 * setters and look at the fields those setters also touch. Some starting values come from
 * process-wide variables, namely the default DPI and the codec hooks, so a test sets these before
 * it constructs the parameters. Tables of names and values, or of accessor pairs, cover the long
 * runs of similar fields.
 */
#include <gtest/gtest.h>

#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"

namespace {

// The start of an EXIF segment: the text with two zeros, then II for little-endian and the number
// 42 that opens a TIFF header. As an array of single bytes it has no hidden terminator, so sizeof
// gives exactly the 10 bytes listed.
const uint8_t kExifPayload[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
// Also stored under APP1, but it does not begin with "Exif", so only the payload tells the two
// kinds apart.
const uint8_t kXmpPayload[] = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0};

TEST(IOParams, DefaultsWithOwner) {
  // Both globals must be set before the component is made, because its parameters take them up at
  // construction. Different values for the two directions would expose an X and Y mix-up.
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
  // Only the first icon slot is filled, 64 by 64 at 8 bits; the slot after it is zero in both
  // arrays.
  EXPECT_EQ(p.IcoSizes[0][0], 64);
  EXPECT_EQ(p.IcoSizes[0][1], 64);
  EXPECT_EQ(p.IcoSizes[1][0], 0);
  EXPECT_EQ(p.IcoBitCounts[0], 8);
  EXPECT_EQ(p.IcoBitCounts[1], 0);
  EXPECT_GT(p.TgaDate, 40000.0);
  // The marker and IPTC lists exist from the start and can be used without a null check, whereas
  // the thumbnail, the input profile and the annotations begin empty.
  EXPECT_TRUE(p.JpegMarkers && p.Iptc);
  EXPECT_FALSE(p.ExifThumbnail || p.InputICC || p.ImagingAnnot);
}

TEST(IOParams, WithoutOwnerKeepsSizeAndDpiZero) {
  // Set to 300 so that the zeros below prove something: without an owner the globals are not
  // consulted, and the DPI stays 0 whatever they hold.
  IEDefaultDpiX = IEDefaultDpiY = 300;
  TIOParamsVals p(nullptr);
  EXPECT_EQ(p.Width, 0);
  EXPECT_EQ(p.Height, 0);
  EXPECT_EQ(p.DpiX, 0);
  EXPECT_EQ(p.DpiY, 0);
}

TEST(IOParams, CodecHooksAreCopiedWhenDefaultsAreTaken) {
  // The plus sign turns the captureless lambda into a plain function pointer, the type that the
  // hook and the field can be compared as.
  auto dec = +[](TStream&, int32_t, int32_t, bool, uint8_t*) {};
  const TGifLzwDecodeProc saved = GifLzwDecodeProc;
  GifLzwDecodeProc = dec;
  TIOParamsVals p(nullptr);
  // Putting the hook back before the checks does two jobs. It shows that the object kept its own
  // copy from construction, and it gives SetDefaults a different value to pick up, since the
  // defaults are taken from the hook again at that moment.
  GifLzwDecodeProc = saved;
  EXPECT_EQ(p.GifLzwDecoder, dec);
  p.SetDefaults();
  EXPECT_EQ(p.GifLzwDecoder, saved);
}

// Fills fields of both kinds and clears once. Markers, IPTC, EXIF, GPS, XMP, the profile, and the
// text fields of TIFF, PNG and TGA go, while file type, DPI and JPEG quality describe how to write
// the picture and stay.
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
  // Cleared means back to the starting value and not always zero: the rating returns to -1, as a
  // new object has it.
  EXPECT_EQ(p.ExifRating, -1);
  EXPECT_EQ(p.TiffImageDescription, "");
  EXPECT_EQ(p.PngTextKeys.Count(), 0);
  EXPECT_EQ(p.XmpData, "");
  EXPECT_EQ(p.TgaAuthor, "");
  EXPECT_EQ(p.FileType, 3);
  EXPECT_EQ(p.DpiX, 72);
  EXPECT_EQ(p.JpegQuality, 55);
}

// Of the four markers only the one at index 2 goes. The XMP block at index 1 has the same APP1
// code and must survive, so the search has to look into the payload. The second EXIF block then
// moves down from index 3 to index 2, which is where the last check finds it.
TEST(IOParams, ClearExifRemovesOnlyTheFirstExifMarker) {
  TIOParamsVals p(nullptr);
  // Length 5 takes in the literal's terminating zero.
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
  // Setting the DPI writes the EXIF resolution too, and the setter for the EXIF resolution further
  // down writes the DPI back.
  p.SetDpiY(150);
  EXPECT_DOUBLE_EQ(p.ExifYResolution, 150.0);
  p.SetExifXResolution(101.6);
  // The fraction is cut off and not rounded: 101.6 becomes 101.
  EXPECT_EQ(p.DpiX, 101);
  // Converting a double that is out of an integer's range is undefined behaviour in C++, so the
  // setter must test the range first; such a value gives a DPI of 0.
  p.SetExifXResolution(1e30);  // a file's nonsense never reaches an integer cast
  EXPECT_EQ(p.DpiX, 0);
}

TEST(IOParams, IndexSettersFanOut) {
  TIOParamsVals p(nullptr);
  p.SetImageIndex(4);
  // Six index fields start at 0 and should each become 4, so the sum is 24; one field left out
  // would give 20. The count below works the same way with four fields of 7, which make 28.
  EXPECT_EQ(p.ImageIndex + p.TiffImageIndex + p.DcxImageIndex + p.GifImageIndex + p.IcoImageIndex +
                p.CurImageIndex,
            24);
  p.SetImageCount(7);
  EXPECT_EQ(p.ImageCount + p.TiffImageCount + p.AviFrameCount + p.GifImageCount, 28);
  p.SetGetExifThumbnail(true);
  EXPECT_TRUE(p.GetThumbnail && p.JpegGetExifThumbnail);
  // The orientation is held twice, for TIFF and for EXIF, and this setter has to keep both in
  // step.
  p.SetExifOrientation(6);
  EXPECT_EQ(p.TiffOrientation, 6);
  EXPECT_EQ(p.ExifOrientation, 6);
}

TEST(IOParams, IndexedExifAccessorsRangeCheck) {
  TIOParamsVals p(nullptr);
  // One row for each indexed field: its number of elements and a pair of lambdas that hide whether
  // the elements are integers or doubles. Values pass through as double, which holds the small
  // whole numbers used here exactly.
  struct Case {
    const char* name;
    int size;
    std::function<void(int, double)> set;
    std::function<double(int)> get;
  };
  // The lambdas hold p by reference, so the table must not outlive it.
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
    // Each element gets its own value, 10 for index 0, 11 for index 1 and so on. The two writes of
    // 99, one below and one past the end, must then be ignored: an index that was clamped or
    // wrapped would leave a 99 among the values read back.
    for (int i = 0; i < c.size; ++i) c.set(i, 10 + i);
    c.set(-1, 99);
    c.set(c.size, 99);
    for (int i = 0; i < c.size; ++i) EXPECT_EQ(c.get(i), 10 + i);
    // Reading outside the range gives 0 and does not raise, for the direct neighbours as well as
    // for an index far beyond the array.
    EXPECT_EQ(c.get(-1), 0);
    EXPECT_EQ(c.get(c.size), 0);
    EXPECT_EQ(c.get(1 << 30), 0);
  }
}

// Other tests register the format filters, which install the annotation
// unit's constructor; each test here starts without it and leaves it as found.
class IOParamsHooks : public ::testing::Test {
protected:
  // Runs after the fixture's members are initialised, so the hook has already been saved when it
  // is set to null here.
  void SetUp() override { IENewImagingAnnot = nullptr; }
  void TearDown() override { IENewImagingAnnot = saved_; }

private:
  // Initialised while the fixture is constructed, which GoogleTest does afresh for every test.
  // Saving the hook later, after SetUp has nulled it, would make TearDown restore null and take
  // the constructor away from the tests that follow.
  decltype(IENewImagingAnnot) saved_ = IENewImagingAnnot;
};

TEST_F(IOParamsHooks, DefaultIccIsOpenedOnFirstUse) {
  TIOParamsVals p(nullptr);
  TIEICC* icc = p.GetDefaultICC();
  // An ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(icc, nullptr);
  EXPECT_TRUE(icc->HasProfile());
  // The second call returns the same object, so the profile is opened once and then kept.
  EXPECT_EQ(p.GetDefaultICC(), icc);
  // Without the annotation unit's constructor there are no annotations.
  EXPECT_EQ(p.GetImagingAnnot(), nullptr);
}

}  // namespace

// Every field of the parameters with a plain default, as the constructor leaves it.
TEST(IOParams, EveryPlainFieldStartsAtItsDefault) {
  // Width, height and DPI are not in the tables; the DPI depends on globals that other tests
  // change.
  TDudarEzIO io;
  const TIOParamsVals& p = io.Params();
  // Booleans, enumerations and integers are all widened to int64_t so that one table can hold
  // them: true is expected as 1 and false as 0. The values are read while the table is built,
  // before any check runs. A new field with a plain default needs a row here, as nothing detects a
  // missing one.
  const struct { const char* name; int64_t got, want; } whole[] = {
      {"BitsPerSample", int64_t(p.BitsPerSample), 8},
      {"SamplesPerPixel", int64_t(p.SamplesPerPixel), 3},
      {"FileType", int64_t(p.FileType), 0},
      {"ImageIndex", int64_t(p.ImageIndex), 0},
      {"ImageCount", int64_t(p.ImageCount), 0},
      {"GetThumbnail", int64_t(p.GetThumbnail), 0},
      {"OriginalWidth", int64_t(p.OriginalWidth), 0},
      {"OriginalHeight", int64_t(p.OriginalHeight), 0},
      {"TiffCompression", int64_t(p.TiffCompression), 0},
      {"TiffImageIndex", int64_t(p.TiffImageIndex), 0},
      {"TiffSubIndex", int64_t(p.TiffSubIndex), -1},
      {"TiffPhotometric", int64_t(p.TiffPhotometric), 2},
      {"TiffPlanarConf", int64_t(p.TiffPlanarConf), 1},
      {"TiffXPos", int64_t(p.TiffXPos), 0},
      {"TiffYPos", int64_t(p.TiffYPos), 0},
      {"TiffGetTile", int64_t(p.TiffGetTile), -1},
      {"TiffPageNumber", int64_t(p.TiffPageNumber), -1},
      {"TiffPageCount", int64_t(p.TiffPageCount), -1},
      {"TiffOrientation", int64_t(p.TiffOrientation), 1},
      {"TiffEnableAdjustOrientation", int64_t(p.TiffEnableAdjustOrientation), 0},
      {"TiffJpegQuality", int64_t(p.TiffJpegQuality), 80},
      {"TiffJpegColorSpace", int64_t(p.TiffJpegColorSpace), 2},
      {"TiffZipLevel", int64_t(p.TiffZipLevel), 1},
      {"TiffImageCount", int64_t(p.TiffImageCount), 0},
      {"TiffFillOrder", int64_t(p.TiffFillOrder), 1},
      {"TiffByteOrder", int64_t(p.TiffByteOrder), 1},
      {"DcxImageIndex", int64_t(p.DcxImageIndex), 0},
      {"GifImageIndex", int64_t(p.GifImageIndex), 0},
      {"GifXPos", int64_t(p.GifXPos), 0},
      {"GifYPos", int64_t(p.GifYPos), 0},
      {"GifDelayTime", int64_t(p.GifDelayTime), 0},
      {"GifTransparent", int64_t(p.GifTransparent), 0},
      {"GifInterlaced", int64_t(p.GifInterlaced), 0},
      {"GifWinWidth", int64_t(p.GifWinWidth), 0},
      {"GifWinHeight", int64_t(p.GifWinHeight), 0},
      {"GifRatio", int64_t(p.GifRatio), 0},
      {"GifDisposal", int64_t(p.GifDisposal), 2},
      {"GifImageCount", int64_t(p.GifImageCount), 0},
      {"JpegColorSpace", int64_t(p.JpegColorSpace), 2},
      {"JpegQuality", int64_t(p.JpegQuality), 80},
      {"JpegDctMethod", int64_t(p.JpegDctMethod), 0},
      {"JpegSubsampling", int64_t(p.JpegSubsampling), 1},
      {"JpegOptimalHuffman", int64_t(p.JpegOptimalHuffman), 0},
      {"JpegSmoothing", int64_t(p.JpegSmoothing), 0},
      {"JpegProgressive", int64_t(p.JpegProgressive), 0},
      {"JpegScale", int64_t(p.JpegScale), 1},
      {"JpegScaleUsed", int64_t(p.JpegScaleUsed), 1},
      {"EnableAdjustOrientation", int64_t(p.EnableAdjustOrientation), 0},
      {"JpegGetExifThumbnail", int64_t(p.JpegGetExifThumbnail), 0},
      {"Jpeg2000ColorMode", int64_t(p.Jpeg2000ColorMode), 1},
      {"Jpeg2000ProgressionOrder", int64_t(p.Jpeg2000ProgressionOrder), 0},
      {"PcxVersion", int64_t(p.PcxVersion), 5},
      {"PcxCompression", int64_t(p.PcxCompression), 1},
      {"BmpVersion", int64_t(p.BmpVersion), 1},
      {"BmpCompression", int64_t(p.BmpCompression), 0},
      {"BmpHandleTransparency", int64_t(p.BmpHandleTransparency), 0},
      {"IcoImageIndex", int64_t(p.IcoImageIndex), 0},
      {"CurImageIndex", int64_t(p.CurImageIndex), 0},
      {"CurHotSpotX", int64_t(p.CurHotSpotX), 0},
      {"CurHotSpotY", int64_t(p.CurHotSpotY), 0},
      {"PngInterlaced", int64_t(p.PngInterlaced), 0},
      {"PngFilter", int64_t(p.PngFilter), 0},
      {"PngCompression", int64_t(p.PngCompression), 5},
      {"TgaXPos", int64_t(p.TgaXPos), 0},
      {"TgaYPos", int64_t(p.TgaYPos), 0},
      {"TgaCompressed", int64_t(p.TgaCompressed), 1},
      {"TgaGrayLevel", int64_t(p.TgaGrayLevel), 0},
      {"HasExif", int64_t(p.HasExif), 0},
      {"AviFrameCount", int64_t(p.AviFrameCount), 0},
      {"AviFrameDelay", int64_t(p.AviFrameDelay), 0},
      {"PsPaperWidth", int64_t(p.PsPaperWidth), 595},
      {"PsPaperHeight", int64_t(p.PsPaperHeight), 842},
      {"PsCompression", int64_t(p.PsCompression), 1},
      {"PdfPaperWidth", int64_t(p.PdfPaperWidth), 595},
      {"PdfPaperHeight", int64_t(p.PdfPaperHeight), 842},
      {"PdfCompression", int64_t(p.PdfCompression), 2},
      {"RawHalfSize", int64_t(p.RawHalfSize), 0},
      {"RawQuickInterpolate", int64_t(p.RawQuickInterpolate), 1},
      {"RawUseAutoWB", int64_t(p.RawUseAutoWB), 0},
      {"RawUseCameraWB", int64_t(p.RawUseCameraWB), 0},
      {"RawFourColorRGB", int64_t(p.RawFourColorRGB), 0},
      {"RawGetExifThumbnail", int64_t(p.RawGetExifThumbnail), 0},
      {"RawAutoAdjustColors", int64_t(p.RawAutoAdjustColors), 0},
      {"RawPixelsBgr", int64_t(p.RawPixelsBgr), 0},
      {"RawPixelsPlanar", int64_t(p.RawPixelsPlanar), 0},
      {"RawPixelsRowAlign", int64_t(p.RawPixelsRowAlign), 8},
      {"RawPixelsHeaderSize", int64_t(p.RawPixelsHeaderSize), 0},
      {"PsdLoadLayers", int64_t(p.PsdLoadLayers), 0},
      {"PsdReplaceLayers", int64_t(p.PsdReplaceLayers), 1},
      {"NativePixelFormat", int64_t(p.NativePixelFormat), 0},
      {"PaletteCount", int64_t(p.PaletteCount), 0},
  };
  // Compared with EXPECT_DOUBLE_EQ, which allows a few units in the last place, since values such
  // as 2.2 and 0.6 have no exact binary form.
  const struct { const char* name; double got, want; } reals[] = {
      {"Jpeg2000Rate", p.Jpeg2000Rate, 1.0},
      {"TgaAspectRatio", p.TgaAspectRatio, 1.0},
      {"TgaGamma", p.TgaGamma, 2.2},
      {"RawGamma", p.RawGamma, 0.6},
      {"RawBrightness", p.RawBrightness, 1.0},
      {"RawRedScale", p.RawRedScale, 1.0},
      {"RawBlueScale", p.RawBlueScale, 1.0},
  };
  // Holds copies as std::string, so the comparison is by content and not by pointer.
  const struct { const char* name; std::string got, want; } texts[] = {
      {"TiffDocumentName", p.TiffDocumentName, ""},
      {"TiffImageDescription", p.TiffImageDescription, ""},
      {"TiffPageName", p.TiffPageName, ""},
      {"GifVersion", p.GifVersion, "GIF89a"},
      {"TgaImageId", p.TgaImageId, ""},
      {"TgaAuthor", p.TgaAuthor, ""},
      {"TgaImageName", p.TgaImageName, ""},
      {"PsTitle", p.PsTitle, "No Title"},
      {"PdfTitle", p.PdfTitle, ""},
      {"PdfAuthor", p.PdfAuthor, ""},
      {"PdfSubject", p.PdfSubject, ""},
      {"PdfKeywords", p.PdfKeywords, ""},
      {"PdfCreator", p.PdfCreator, ""},
      {"PdfProducer", p.PdfProducer, ""},
      {"RawCameraName", p.RawCameraName, ""},
      {"XmpData", p.XmpData, ""},
  };
  const struct { const char* name; TRGB got, want; } colours[] = {
      {"GifTransparentColor", p.GifTransparentColor, IEMakeRGB(0, 0, 0)},
      {"GifBackground", p.GifBackground, IEMakeRGB(0, 0, 0)},
      {"IcoBackground", p.IcoBackground, IEMakeRGB(255, 255, 255)},
      {"CurBackground", p.CurBackground, IEMakeRGB(255, 255, 255)},
      {"PngBackground", p.PngBackground, IEMakeRGB(0, 0, 0)},
      {"TgaBackground", p.TgaBackground, IEMakeRGB(0, 0, 0)},
  };
  // EXPECT lets the loops go on after a mismatch, so one run names all fields that are off.
  for (const auto& c : whole) EXPECT_EQ(c.got, c.want) << c.name;
  for (const auto& c : reals) EXPECT_DOUBLE_EQ(c.got, c.want) << c.name;
  for (const auto& c : texts) EXPECT_EQ(c.got, c.want) << c.name;
  for (const auto& c : colours) EXPECT_EQ(c.got, c.want) << c.name;
}
