/*
 * Puts one picture's parameters and metadata back to known values and keeps fields that mirror
 * each other in step. SetDefaults is the widest reset and also runs from the constructor;
 * ClearMetadata and ClearPictureFacts reset narrower sets, and ClearExif serves both SetDefaults
 * and ClearMetadata. A resolution set on either side, DPI or EXIF, is written to its counterpart
 * too, and the DPI setters also pass it through the owner to an attached view. SetDefaults copies
 * the global codec hooks into the object, while profiles and annotations are made on first request
 * and dropped by the resets.
 */
#include "imaging/io/io_params.h"

#include "imaging/io/image_io.h"
#include "imaging/io/codecs/tiff_lzw.h"

// A hook assigned here reaches an existing TIOParamsVals only at its next SetDefaults, because
// each object keeps its own copy. Only the TIFF decoder has a value from the start; the other
// three stay null until something installs them.
TGifLzwDecodeProc GifLzwDecodeProc = nullptr;
TGifLzwEncodeProc GifLzwEncodeProc = nullptr;
TTiffLzwDecodeProc TiffLzwDecodeProc = TiffLzwDecode;
TTiffLzwEncodeProc TiffLzwEncodeProc = nullptr;

// Unlike the codec hooks this is not copied into the objects: GetImagingAnnot consults it at the
// moment of the call.
std::function<TIEHolder<TIEImagingAnnot>(TIOParamsVals& parent)> IENewImagingAnnot;

// The marker and IPTC lists must exist before the body runs, since SetDefaults dereferences both.
// With an owner, SetDefaults also calls back into it for its bitmap and its attached view, so the
// owner must be able to answer those calls already. Owner is a plain pointer and is not deleted
// here.
TIOParamsVals::TIOParamsVals(TDudarEzIO* owner)
    : Owner(owner),
      JpegMarkers(std::make_unique<TIEMarkerList>()),
      Iptc(std::make_unique<TIEIPTCInfoList>()) {
  SetDefaults();
}

TIOParamsVals::~TIOParamsVals() = default;

void TIOParamsVals::SetDefaults() {
  BitsPerSample = 8;
  FileName.clear();
  SamplesPerPixel = 3;
  // Without an owner, Width, Height, DpiX and DpiY keep the values they had, which are the zeros
  // of their initializers in a new object. An owner without a bitmap leaves just the size
  // untouched.
  if (Owner) {
    if (TBitmap* bmp = Owner->GetBitmap()) {
      Width = bmp->Width();
      Height = bmp->Height();
    }
    SetDpiX(IEDefaultDpiX);
    SetDpiY(IEDefaultDpiY);
  }
  FileType = 0;
  ImageIndex = 0;
  ImageCount = 0;
  GetThumbnail = false;
  OriginalWidth = OriginalHeight = 0;

  TiffCompression = 0;
  TiffImageIndex = 0;
  TiffSubIndex = -1;
  TiffPhotometric = 2;
  TiffPlanarConf = 1;
  TiffXPos = TiffYPos = 0;
  TiffGetTile = -1;
  TiffDocumentName.clear();
  TiffImageDescription.clear();
  TiffPageName.clear();
  TiffPageNumber = TiffPageCount = -1;
  TiffOrientation = 1;
  // Takes the hooks as they are now, here and for GIF below; a codec put directly into this object
  // is replaced by the global one.
  TiffLzwDecoder = TiffLzwDecodeProc;
  TiffLzwEncoder = TiffLzwEncodeProc;
  TiffEnableAdjustOrientation = false;
  TiffJpegQuality = 80;
  TiffJpegColorSpace = 2;
  TiffZipLevel = 1;
  TiffImageCount = 0;
  TiffFillOrder = 1;
  TiffByteOrder = true;

  DcxImageIndex = 0;

  GifVersion = "GIF89a";
  GifImageIndex = 0;
  GifXPos = GifYPos = 0;
  GifDelayTime = 0;
  GifTransparent = false;
  GifTransparentColor = TRGB{};
  GifInterlaced = false;
  GifWinWidth = GifWinHeight = 0;
  GifBackground = TRGB{};
  GifRatio = 0;
  GifComments.Clear();
  GifDisposal = 2;
  GifLzwDecoder = GifLzwDecodeProc;
  GifLzwEncoder = GifLzwEncodeProc;
  GifImageCount = 0;

  JpegColorSpace = 2;
  JpegQuality = 80;
  JpegDctMethod = 0;
  JpegSubsampling = 1;
  JpegOptimalHuffman = false;
  JpegSmoothing = 0;
  JpegProgressive = false;
  JpegScale = 1;
  JpegMarkers->Clear();
  JpegScaleUsed = 1;
  EnableAdjustOrientation = false;
  JpegGetExifThumbnail = false;

  Jpeg2000ColorMode = 1;
  Jpeg2000Rate = 1.0;
  Jpeg2000ProgressionOrder = 0;

  PcxVersion = 5;
  PcxCompression = true;

  BmpVersion = 1;
  BmpCompression = 0;
  BmpHandleTransparency = false;

  IcoImageIndex = 0;
  IcoBackground = TRGB{255, 255, 255};
  CurImageIndex = 0;
  CurHotSpotX = CurHotSpotY = 0;
  CurBackground = TRGB{255, 255, 255};

  PngInterlaced = false;
  PngBackground = TRGB{};
  PngFilter = 0;
  PngCompression = 5;
  PngTextKeys.Clear();
  PngTextValues.Clear();

  TgaXPos = TgaYPos = 0;
  TgaCompressed = true;
  TgaImageId.clear();
  TgaAuthor.clear();
  TgaDate = Date();
  TgaImageName.clear();
  TgaBackground = TRGB{};
  TgaAspectRatio = 1.0;
  TgaGamma = 2.2;
  TgaGrayLevel = false;

  Iptc->Clear();
  // Comes after the Clear, so the list ends up unmodified whatever Clear does to the flag.
  Iptc->SetModified(false);
  ImagingAnnot.reset();
  PnmComments.Clear();

  // Also zeroes the EXIF resolutions that SetDpiX and SetDpiY filled above, so after a reset DpiX
  // holds the default while ExifXResolution is 0, its absent value.
  ClearExif();

  AviFrameCount = 0;
  AviFrameDelay = 0;

  PsPaperWidth = 595;
  PsPaperHeight = 842;
  PsCompression = 1;
  PsTitle = "No Title";
  PdfPaperWidth = 595;
  PdfPaperHeight = 842;
  PdfCompression = 2;
  PdfTitle.clear();
  PdfAuthor.clear();
  PdfSubject.clear();
  PdfKeywords.clear();
  PdfCreator.clear();
  PdfProducer.clear();

  RawHalfSize = false;
  RawGamma = 0.6;
  RawBrightness = 1.0;
  RawRedScale = RawBlueScale = 1.0;
  RawQuickInterpolate = true;
  RawUseAutoWB = RawUseCameraWB = RawFourColorRGB = false;
  RawCameraName.clear();
  RawGetExifThumbnail = false;
  RawAutoAdjustColors = false;
  RawPixelsBgr = false;
  RawPixelsPlanar = false;
  RawPixelsRowAlign = 8;
  RawPixelsHeaderSize = 0;

  PsdLoadLayers = false;
  PsdReplaceLayers = true;
  XmpData.clear();
  NativePixelFormat = false;
  FreePalette();

  for (auto& size : IcoSizes) size = {0, 0};
  // Must follow the loop that zeroes the sizes. The list then holds a single 64 x 64 image with
  // bit count 8, because entry 1 has width 0 and ends it.
  IcoSizes[0] = {64, 64};
  IcoBitCounts.fill(0);
  IcoBitCounts[0] = 8;

  InputICC.reset();
  DefaultICC.reset();
  OutputICC.reset();
}

// Drops what describes the picture and leaves the writer's choices, such as compression and
// quality, alone. Of the three profiles only the input one goes; DefaultICC and OutputICC stay. A
// pointer obtained earlier from GetInputICC or GetImagingAnnot is invalid afterwards.
void TIOParamsVals::ClearMetadata() {
  Iptc->Clear();
  ImagingAnnot.reset();
  JpegMarkers->Clear();
  ClearExif();
  GifComments.Clear();
  PngTextKeys.Clear();
  PngTextValues.Clear();
  TiffDocumentName.clear();
  TiffImageDescription.clear();
  TiffPageName.clear();
  TgaImageId.clear();
  TgaAuthor.clear();
  TgaImageName.clear();
  PnmComments.Clear();
  XmpData.clear();
  InputICC.reset();
}

void TIOParamsVals::ClearPictureFacts() {
  // Writes the fields directly instead of calling SetDpiX, so the attached view is not told and
  // the EXIF resolutions are not touched.
  DpiX = IEDefaultDpiX;
  DpiY = IEDefaultDpiY;
  OriginalWidth = OriginalHeight = 0;
  FreePalette();

  TiffXPos = TiffYPos = 0;
  TiffPageNumber = TiffPageCount = -1;

  GifXPos = GifYPos = 0;
  GifDelayTime = 0;
  GifTransparent = false;
  GifTransparentColor = TRGB{};
  GifWinWidth = GifWinHeight = 0;
  GifBackground = TRGB{};
  GifRatio = 0;
  GifDisposal = 2;

  IcoBackground = TRGB{255, 255, 255};
  CurHotSpotX = CurHotSpotY = 0;
  CurBackground = TRGB{255, 255, 255};

  PngBackground = TRGB{};

  TgaXPos = TgaYPos = 0;
  TgaDate = Date();
  TgaBackground = TRGB{};
  TgaAspectRatio = 1.0;
  TgaGamma = 2.2;

  AviFrameDelay = 0;
}

// Returns each EXIF and GPS field to its absent value. TiffOrientation keeps its value, although
// SetOrientation writes it together with ExifOrientation.
void TIOParamsVals::ClearExif() {
  HasExif = false;
  ExifThumbnail.reset();
  ExifImageDescription.clear();
  ExifMake.clear();
  ExifModel.clear();
  ExifOrientation = 0;
  ExifXResolution = ExifYResolution = 0;
  ExifResolutionUnit = 0;
  ExifSoftware.clear();
  ExifDateTime.clear();
  ExifArtist.clear();
  exifWhitePoint_.fill(0);
  exifPrimaryChromaticities_.fill(0);
  exifYCbCrCoefficients_.fill(0);
  ExifYCbCrPositioning = 0;
  exifReferenceBlackWhite_.fill(0);
  ExifCopyright.clear();
  ExifExposureTime = ExifFNumber = 0;
  ExifExposureProgram = 0;
  exifISOSpeedRatings_.fill(0);
  ExifVersion.clear();
  ExifDateTimeOriginal.clear();
  ExifDateTimeDigitized.clear();
  ExifCompressedBitsPerPixel = ExifShutterSpeedValue = ExifApertureValue = ExifBrightnessValue =
      ExifExposureBiasValue = ExifMaxApertureValue = ExifSubjectDistance = 0;
  ExifMeteringMode = ExifLightSource = ExifFlash = 0;
  ExifFocalLength = 0;
  ExifUserCommentCode.clear();
  ExifUserComment.clear();
  ExifSubsecTime.clear();
  ExifSubsecTimeOriginal.clear();
  ExifSubsecTimeDigitized.clear();
  ExifFlashPixVersion.clear();
  ExifColorSpace = ExifPixelXDimension = ExifPixelYDimension = 0;
  ExifRelatedSoundFile.clear();
  ExifFocalPlaneXResolution = ExifFocalPlaneYResolution = 0;
  ExifFocalPlaneResolutionUnit = 0;
  ExifExposureIndex = 0;
  ExifSensingMethod = ExifFileSource = ExifSceneType = 0;
  ExifImageUniqueID.clear();
  TagsHandler.Reset();
  // From here to the subject distance range the absent value is -1, because 0 is a meaningful
  // value for tags such as exposure mode and white balance.
  ExifRating = -1;
  ExifExposureMode = ExifWhiteBalance = -1;
  ExifDigitalZoomRatio = -1.0;
  ExifFocalLengthIn35mmFilm = ExifSceneCaptureType = ExifGainControl = ExifContrast = ExifSaturation =
      ExifSharpness = ExifSubjectDistanceRange = -1;
  ExifXPTitle.clear();
  ExifXPComment.clear();
  ExifXPAuthor.clear();
  ExifXPKeywords.clear();
  ExifXPSubject.clear();

  GpsVersionID.clear();
  GpsLatitudeRef.clear();
  GpsLatitude.fill(0);
  GpsLongitudeRef.clear();
  GpsLongitude.fill(0);
  GpsAltitudeRef.clear();
  GpsAltitude = 0;
  GpsTimeStamp.fill(0);
  GpsSatellites.clear();
  GpsStatus.clear();
  GpsMeasureMode.clear();
  GpsDOP = 0;
  GpsSpeedRef.clear();
  GpsSpeed = 0;
  GpsTrackRef.clear();
  GpsTrack = 0;
  GpsImgDirectionRef.clear();
  GpsImgDirection = 0;
  GpsMapDatum.clear();
  GpsDestLatitudeRef.clear();
  GpsDestLatitude.fill(0);
  GpsDestLongitudeRef.clear();
  GpsDestLongitude.fill(0);
  GpsDestBearingRef.clear();
  GpsDestBearing = 0;
  GpsDestDistanceRef.clear();
  GpsDestDistance = 0;
  GpsDateStamp.clear();
  // Has to go together with the values: a tag left in the set would make ExifTagRead true, and
  // UpdateExifPixelDimensions would then fill in a size the new picture never had.
  ExifTagsRead.clear();

  // Removes the raw EXIF block as well, so that it does not outlive the cleared fields.
  // SetDefaults and ClearMetadata have emptied the list by now, so this matters when ClearExif is
  // called on its own. The payload test is needed because APP1 also carries other data, such as
  // XMP. Leaving after the first removal avoids going on with shifted indexes.
  for (int i = 0; i < JpegMarkers->GetCount(); ++i) {
    if (JpegMarkers->GetMarkerType(i) == IEMarkerAPP1 &&
        IEIsExifPayload(JpegMarkers->GetMarkerData(i), JpegMarkers->GetMarkerLength(i))) {
      JpegMarkers->RemoveMarker(i);
      break;
    }
  }
}

// Each axis is decided separately. A tag that was read with the value 0 still counts as present:
// for tag 40962 in directory 1 the key looked up is 1 << 16 | 40962 = 106498. If the value is 0
// and the tag was not read, the field stays 0.
void TIOParamsVals::UpdateExifPixelDimensions(int32_t width, int32_t height) {
  constexpr int kExifDirectory = 1;
  if (ExifPixelXDimension != 0 || ExifTagRead(kExifDirectory, 40962)) ExifPixelXDimension = width;
  if (ExifPixelYDimension != 0 || ExifTagRead(kExifDirectory, 40963)) ExifPixelYDimension = height;
}

// The attached view takes a resolution at once, except from the thread of a
// background load: a shown view changes only on its host's thread (the
// loading thread would lay it out and paint it while the host does too), so
// it hears when the result is delivered there; within a call of the
// component, when that call ends.
void TIOParamsVals::tellView(void (TIEIOViewLink::*set)(int32_t), int32_t v) {
  if (!Owner || !Owner->AttachedDudarEz()) return;
  if (Owner->LoadsInBackground()) {
    // The closure holds the owner, the setter and the value, not this object, so a later change of
    // DpiX does not alter what is delivered. The view is looked up again on delivery because it
    // may have been detached or replaced by then.
    Owner->DeferToDelivery([owner = Owner, set, v] {
      if (TIEIOViewLink* view = owner->AttachedDudarEz()) (view->*set)(v);
    });
    return;
  }
  // A true result means the owner has taken over the notice, so the view is not called here. The
  // argument tells it the axis: true for X, false for Y.
  if (Owner->holdViewDpiNotice(set == &TIEIOViewLink::LinkSetDpiX)) return;
  (Owner->AttachedDudarEz()->*set)(v);
}

// Both fields are stored before the view is told, so a view that reads them back during the call
// sees the new value.
void TIOParamsVals::SetDpiX(int32_t v) {
  DpiX = v;
  ExifXResolution = v;
  tellView(&TIEIOViewLink::LinkSetDpiX, v);
}

void TIOParamsVals::SetDpiY(int32_t v) {
  DpiY = v;
  ExifYResolution = v;
  tellView(&TIEIOViewLink::LinkSetDpiY, v);
}

namespace {
// Trunc of a resolution that may be anything a file held.
int32_t truncDpi(double v) {
  // Written as a negated range test so that NaN, which fails every comparison, also gives 0.
  // Converting a double outside the int32_t range would be undefined behaviour. Examples: 72.9
  // gives 72, 3e9 gives 0, and so does exactly -2147483648.
  if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
  return static_cast<int32_t>(v);
}
template <class A>
typename A::value_type readAt(const A& a, int i) {
  // The bound comes from the array itself: index 1 is the last valid one for the two ISO values,
  // and index 2 gives 0.
  return (i >= 0 && static_cast<size_t>(i) < a.size()) ? a[static_cast<size_t>(i)] : typename A::value_type{};
}
template <class A>
void writeAt(A& a, int i, typename A::value_type v) {
  if (i >= 0 && static_cast<size_t>(i) < a.size()) a[static_cast<size_t>(i)] = v;
}
}  // namespace

// Keeps the fraction in the EXIF field and truncates it for DpiX, so 299.5 is stored as 299.5 and
// 299. Unlike SetDpiX it does not notify the view.
void TIOParamsVals::SetExifXResolution(double v) {
  ExifXResolution = v;
  DpiX = truncDpi(v);
}

void TIOParamsVals::SetExifYResolution(double v) {
  ExifYResolution = v;
  DpiY = truncDpi(v);
}

void TIOParamsVals::SetImageIndex(int32_t i) {
  // One index serves whichever multi-image format is used next, so a value set earlier for a
  // single format is overwritten.
  ImageIndex = TiffImageIndex = DcxImageIndex = GifImageIndex = IcoImageIndex = CurImageIndex = i;
}

void TIOParamsVals::SetImageCount(int32_t n) { ImageCount = TiffImageCount = AviFrameCount = GifImageCount = n; }

// RawGetExifThumbnail is not included; it has its own setter.
void TIOParamsVals::SetGetExifThumbnail(bool b) { GetThumbnail = JpegGetExifThumbnail = b; }

int32_t TIOParamsVals::ExifISOSpeedRatings(int i) const { return readAt(exifISOSpeedRatings_, i); }
void TIOParamsVals::SetExifISOSpeedRatings(int i, int32_t v) { writeAt(exifISOSpeedRatings_, i, v); }
double TIOParamsVals::ExifReferenceBlackWhite(int i) const { return readAt(exifReferenceBlackWhite_, i); }
void TIOParamsVals::SetExifReferenceBlackWhite(int i, double v) { writeAt(exifReferenceBlackWhite_, i, v); }
double TIOParamsVals::ExifWhitePoint(int i) const { return readAt(exifWhitePoint_, i); }
void TIOParamsVals::SetExifWhitePoint(int i, double v) { writeAt(exifWhitePoint_, i, v); }
double TIOParamsVals::ExifPrimaryChromaticities(int i) const { return readAt(exifPrimaryChromaticities_, i); }
void TIOParamsVals::SetExifPrimaryChromaticities(int i, double v) { writeAt(exifPrimaryChromaticities_, i, v); }
double TIOParamsVals::ExifYCbCrCoefficients(int i) const { return readAt(exifYCbCrCoefficients_, i); }
void TIOParamsVals::SetExifYCbCrCoefficients(int i, double v) { writeAt(exifYCbCrCoefficients_, i, v); }

// The object keeps ownership. The pointer holds until InputICC is reset, and a call after that
// creates a fresh profile.
TIEICC* TIOParamsVals::GetInputICC() {
  if (!InputICC) InputICC = std::make_unique<TIEICC>();
  return InputICC.get();
}

TIEICC* TIOParamsVals::GetDefaultICC() {
  if (!DefaultICC) {
    DefaultICC = std::make_unique<TIEICC>();
    // Runs only when the profile is created, so changes a caller makes to it last until
    // SetDefaults drops it.
    DefaultICC->OpenDefaultProfile();
  }
  return DefaultICC.get();
}

TIEImagingAnnot* TIOParamsVals::GetImagingAnnot() {
  // The hook is tested first because calling an empty std::function throws. While no annotation
  // exists the result is null, and each later call tries again.
  if (!ImagingAnnot && IENewImagingAnnot) ImagingAnnot = IENewImagingAnnot(*this);
  return ImagingAnnot.get();
}
