#pragma once
// The parameters and metadata of one picture: what the readers found besides
// the pixels, what the writers need to know, and the metadata they replay.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/classes.h"
#include "platform/sysutils.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/metadata/icc_profile.h"
#include "imaging/io/metadata/jpeg_markers.h"
#include "imaging/io/metadata/tags_handler.h"

class TDudarEzIO;
class TIEIOViewLink;
class TIOParamsVals;

// TIFF annotations (their unit is built with the TIFF filter). Held through
// TIEHolder so that this header needs only the name: whoever creates one (in
// a unit that sees the whole class) gives it its deleter.
class TIEImagingAnnot;

template <class T>
struct TIEHolderDeleter {
  void (*Free)(T*) = nullptr;
  void operator()(T* p) const {
    if (p && Free) Free(p);
  }
};
template <class T>
using TIEHolder = std::unique_ptr<T, TIEHolderDeleter<T>>;

// Creates an owned holder; call it where T is a complete type.
template <class T, class... Args>
TIEHolder<T> MakeIEHolder(Args&&... args) {
  return TIEHolder<T>(new T(std::forward<Args>(args)...), TIEHolderDeleter<T>{[](T* p) { delete p; }});
}
template <class T>
TIEHolder<T> AdoptIEHolder(std::unique_ptr<T> p) {
  return TIEHolder<T>(p.release(), TIEHolderDeleter<T>{[](T* q) { delete q; }});
}

// The LZW codecs of GIF and TIFF pictures are reached through hooks (globals
// below, copied into each TIOParamsVals), so a build can leave them out.
// GIF: the decoder reads one frame's LZW data (code size byte included) from
// the stream into Width x Height index bytes, rows top-down; leaving the
// stream position unchanged signals failure. The encoder writes the code size
// byte, the sub-blocks and the terminator.
using TGifLzwDecodeProc = void (*)(TStream& stream, int32_t height, int32_t width, bool interlaced,
                                   uint8_t* buffer);
using TGifLzwEncodeProc = void (*)(TStream& stream, int32_t height, int32_t width, bool interlaced,
                                   const uint8_t* pixels, int32_t bitsPerPixel);
// TIFF: the decoder works row by row over one strip or tile. A null state
// starts on the block (data, dataSize) and returns the first row; with a
// state it returns the next row; null data frees the state. A null result
// reports a damaged block. The encoder continues one code stream over calls;
// null data flushes it to the stream and frees the state.
struct TTiffLzwDecodeState;
struct TTiffLzwEncodeState;
using TTiffLzwDecodeProc = const uint8_t* (*)(const uint8_t* data, int64_t dataSize, int32_t rowLength,
                                              TTiffLzwDecodeState*& state, int32_t fillOrder);
using TTiffLzwEncodeProc = void (*)(const uint8_t* data, int32_t count, TStream& stream,
                                    TTiffLzwEncodeState*& state);

// Codec hooks of the I/O unit, installed by the library's start-up. A
// TIOParamsVals copies them when it takes its defaults; a load hands them to
// its reader in the reader's options (load_settings.h).
extern TGifLzwDecodeProc GifLzwDecodeProc;
extern TGifLzwEncodeProc GifLzwEncodeProc;
extern TTiffLzwDecodeProc TiffLzwDecodeProc;
extern TTiffLzwEncodeProc TiffLzwEncodeProc;

// TIFF writer compression choices (values fixed by the TIFF writer).
using TIOTiffCompression = uint8_t;

// Creates the TIFF annotation holder (set by the unit that implements it).
extern std::function<TIEHolder<TIEImagingAnnot>(TIOParamsVals& parent)> IENewImagingAnnot;

class TIOParamsVals : public TObject {
public:
  explicit TIOParamsVals(TDudarEzIO* owner);
  ~TIOParamsVals() override;
  TIOParamsVals(const TIOParamsVals&) = delete;
  TIOParamsVals& operator=(const TIOParamsVals&) = delete;
  const char* ClassName() const override { return "TIOParamsVals"; }

  void SetDefaults();
  void ClearMetadata();
  void ClearExif();
  // What a reader states of one picture and a writer puts into the next
  // file (backgrounds, colour table, transparency, resolution, positions,
  // page and frame facts) back to its absent value; a load begins with it, so
  // that a picture without them does not get the previous picture's.
  void ClearPictureFacts();

  void SetDpiX(int32_t v);
  void SetDpiY(int32_t v);
  void SetExifXResolution(double v);
  void SetExifYResolution(double v);
  void SetImageIndex(int32_t i);
  void SetImageCount(int32_t n);
  void SetGetExifThumbnail(bool b);
  void SetRawGetExifThumbnail(bool b) { RawGetExifThumbnail = b; }
  void SetOrientation(int32_t v) { TiffOrientation = v; ExifOrientation = v; }
  void SetExifOrientation(int32_t v) { SetOrientation(v); }

  // Indexed EXIF values; an index out of range reads 0 and writes nothing.
  int32_t ExifISOSpeedRatings(int i) const;
  void SetExifISOSpeedRatings(int i, int32_t v);
  double ExifReferenceBlackWhite(int i) const;
  void SetExifReferenceBlackWhite(int i, double v);
  double ExifWhitePoint(int i) const;
  void SetExifWhitePoint(int i, double v);
  double ExifPrimaryChromaticities(int i) const;
  void SetExifPrimaryChromaticities(int i, double v);
  double ExifYCbCrCoefficients(int i) const;
  void SetExifYCbCrCoefficients(int i, double v);

  // Whether the source's EXIF data held the tag (directory 0 the main one,
  // 1 the EXIF directory, 2 the GPS directory).
  bool ExifTagRead(int directory, uint16_t tag) const {
    return ExifTagsRead.contains(static_cast<uint32_t>(directory) << 16 | tag);
  }
  // The EXIF picture size, when it is written at all (read from the source
  // or set), becomes the size of the picture written.
  void UpdateExifPixelDimensions(int32_t width, int32_t height);

  // Created on first use (the annotation holder is nil while no unit makes it).
  TIEICC* GetInputICC();
  TIEICC* GetDefaultICC();
  TIEImagingAnnot* GetImagingAnnot();

  TDudarEzIO* Owner = nullptr;
  int32_t BitsPerSample = 8;
  std::u16string FileName;
  int32_t SamplesPerPixel = 3;
  int32_t Width = 0, Height = 0;
  int32_t DpiX = 0, DpiY = 0;
  int32_t FileType = 0;
  int32_t ImageIndex = 0;
  int32_t ImageCount = 0;
  bool GetThumbnail = false;
  int32_t OriginalWidth = 0, OriginalHeight = 0;

  TIOTiffCompression TiffCompression = 0;
  int32_t TiffImageIndex = 0;
  int32_t TiffSubIndex = -1;
  uint8_t TiffPhotometric = 2;
  int32_t TiffPlanarConf = 1;
  int32_t TiffXPos = 0, TiffYPos = 0;
  int32_t TiffGetTile = -1;
  std::string TiffDocumentName, TiffImageDescription, TiffPageName;
  int32_t TiffPageNumber = -1, TiffPageCount = -1;
  int32_t TiffOrientation = 1;
  TTiffLzwDecodeProc TiffLzwDecoder = nullptr;
  TTiffLzwEncodeProc TiffLzwEncoder = nullptr;
  bool TiffEnableAdjustOrientation = false;
  int32_t TiffJpegQuality = 80;
  uint8_t TiffJpegColorSpace = 2;
  int32_t TiffZipLevel = 1;
  int32_t TiffImageCount = 0;
  int32_t TiffFillOrder = 1;
  bool TiffByteOrder = true;

  int32_t DcxImageIndex = 0;

  std::string GifVersion = "GIF89a";
  int32_t GifImageIndex = 0;
  int32_t GifXPos = 0, GifYPos = 0;
  int32_t GifDelayTime = 0;
  bool GifTransparent = false;
  TRGB GifTransparentColor{};
  bool GifInterlaced = false;
  int32_t GifWinWidth = 0, GifWinHeight = 0;
  TRGB GifBackground{};
  int32_t GifRatio = 0;
  TStringList GifComments;
  uint8_t GifDisposal = 2;
  TGifLzwDecodeProc GifLzwDecoder = nullptr;
  TGifLzwEncodeProc GifLzwEncoder = nullptr;
  int32_t GifImageCount = 0;

  uint8_t JpegColorSpace = 2;
  int32_t JpegQuality = 80;
  uint8_t JpegDctMethod = 0;
  uint8_t JpegSubsampling = 1;
  bool JpegOptimalHuffman = false;
  int32_t JpegSmoothing = 0;
  bool JpegProgressive = false;
  uint8_t JpegScale = 1;
  std::unique_ptr<TIEMarkerList> JpegMarkers;  // never nil
  int32_t JpegScaleUsed = 1;
  int32_t JpegWarningTot = 0, JpegWarningCode = 0;
  bool EnableAdjustOrientation = false;
  bool JpegGetExifThumbnail = false;

  uint8_t Jpeg2000ColorMode = 1;
  double Jpeg2000Rate = 1.0;
  uint8_t Jpeg2000ProgressionOrder = 0;

  int32_t PcxVersion = 5;
  bool PcxCompression = true;

  uint8_t BmpVersion = 1;
  uint8_t BmpCompression = 0;
  bool BmpHandleTransparency = false;

  int32_t IcoImageIndex = 0;
  TRGB IcoBackground{255, 255, 255};
  int32_t CurImageIndex = 0;
  int32_t CurHotSpotX = 0, CurHotSpotY = 0;
  TRGB CurBackground{255, 255, 255};

  bool PngInterlaced = false;
  TRGB PngBackground{};
  uint8_t PngFilter = 0;
  int32_t PngCompression = 5;
  TStringList PngTextKeys, PngTextValues;

  int32_t TgaXPos = 0, TgaYPos = 0;
  bool TgaCompressed = true;
  std::string TgaImageId;
  std::string TgaAuthor;
  TDateTime TgaDate = 0;
  std::string TgaImageName;
  TRGB TgaBackground{};
  double TgaAspectRatio = 1.0;
  double TgaGamma = 2.2;
  bool TgaGrayLevel = false;

  std::unique_ptr<TIEIPTCInfoList> Iptc;  // never nil
  TIEHolder<TIEImagingAnnot> ImagingAnnot;
  TStringList PnmComments;

  // EXIF and GPS values (cleared by ClearExif).
  bool HasExif = false;
  std::unique_ptr<TIEBitmap> ExifThumbnail;
  std::string ExifImageDescription, ExifMake, ExifModel;
  int32_t ExifOrientation = 0;
  double ExifXResolution = 0, ExifYResolution = 0;
  int32_t ExifResolutionUnit = 0;
  std::string ExifSoftware, ExifDateTime, ExifArtist;
  int32_t ExifYCbCrPositioning = 0;
  std::string ExifCopyright;
  double ExifExposureTime = 0, ExifFNumber = 0;
  int32_t ExifExposureProgram = 0;
  std::string ExifVersion, ExifDateTimeOriginal, ExifDateTimeDigitized;
  double ExifCompressedBitsPerPixel = 0, ExifShutterSpeedValue = 0, ExifApertureValue = 0,
         ExifBrightnessValue = 0, ExifExposureBiasValue = 0, ExifMaxApertureValue = 0,
         ExifSubjectDistance = 0;
  int32_t ExifMeteringMode = 0, ExifLightSource = 0, ExifFlash = 0;
  double ExifFocalLength = 0;
  std::string ExifUserCommentCode, ExifUserComment;
  std::string ExifSubsecTime, ExifSubsecTimeOriginal, ExifSubsecTimeDigitized;
  std::string ExifFlashPixVersion;
  int32_t ExifColorSpace = 0, ExifPixelXDimension = 0, ExifPixelYDimension = 0;
  std::string ExifRelatedSoundFile;
  double ExifFocalPlaneXResolution = 0, ExifFocalPlaneYResolution = 0;
  int32_t ExifFocalPlaneResolutionUnit = 0;
  double ExifExposureIndex = 0;
  int32_t ExifSensingMethod = 0, ExifFileSource = 0, ExifSceneType = 0;
  std::string ExifImageUniqueID;
  TIETagsHandler TagsHandler;
  int32_t ExifRating = -1;
  int32_t ExifExposureMode = -1, ExifWhiteBalance = -1;
  double ExifDigitalZoomRatio = -1.0;
  int32_t ExifFocalLengthIn35mmFilm = -1, ExifSceneCaptureType = -1, ExifGainControl = -1,
          ExifContrast = -1, ExifSaturation = -1, ExifSharpness = -1, ExifSubjectDistanceRange = -1;
  std::u16string ExifXPTitle, ExifXPComment, ExifXPAuthor, ExifXPKeywords, ExifXPSubject;
  // The tags the EXIF fields were read from (directory << 16 | tag): a field
  // is written back when it was read, or when it holds a value other than
  // its absent one, never as a zero the source did not have.
  std::set<uint32_t> ExifTagsRead;

  std::string GpsVersionID;
  std::string GpsLatitudeRef;
  std::array<double, 3> GpsLatitude{};
  std::string GpsLongitudeRef;
  std::array<double, 3> GpsLongitude{};
  std::string GpsAltitudeRef;
  double GpsAltitude = 0;
  std::array<double, 3> GpsTimeStamp{};
  std::string GpsSatellites, GpsStatus, GpsMeasureMode;
  double GpsDOP = 0;
  std::string GpsSpeedRef;
  double GpsSpeed = 0;
  std::string GpsTrackRef;
  double GpsTrack = 0;
  std::string GpsImgDirectionRef;
  double GpsImgDirection = 0;
  std::string GpsMapDatum;
  std::string GpsDestLatitudeRef;
  std::array<double, 3> GpsDestLatitude{};
  std::string GpsDestLongitudeRef;
  std::array<double, 3> GpsDestLongitude{};
  std::string GpsDestBearingRef;
  double GpsDestBearing = 0;
  std::string GpsDestDistanceRef;
  double GpsDestDistance = 0;
  std::string GpsDateStamp;

  int32_t AviFrameCount = 0;
  int32_t AviFrameDelay = 0;

  int32_t PsPaperWidth = 595, PsPaperHeight = 842;
  uint8_t PsCompression = 1;
  std::string PsTitle = "No Title";
  int32_t PdfPaperWidth = 595, PdfPaperHeight = 842;
  uint8_t PdfCompression = 2;
  std::string PdfTitle, PdfAuthor, PdfSubject, PdfKeywords, PdfCreator, PdfProducer;

  bool RawHalfSize = false;
  double RawGamma = 0.6;
  double RawBrightness = 1.0;
  double RawRedScale = 1.0, RawBlueScale = 1.0;
  bool RawQuickInterpolate = true;
  bool RawUseAutoWB = false, RawUseCameraWB = false, RawFourColorRGB = false;
  std::string RawCameraName;
  bool RawGetExifThumbnail = false;
  bool RawAutoAdjustColors = false;
  bool RawPixelsBgr = false;
  bool RawPixelsPlanar = false;
  int32_t RawPixelsRowAlign = 8;
  int32_t RawPixelsHeaderSize = 0;

  bool PsdLoadLayers = false;
  bool PsdReplaceLayers = true;
  std::string XmpData;
  bool NativePixelFormat = false;

  // Colour table of the file read (blue, green, red entries); PaletteCount
  // entries are valid.
  std::vector<TRGB> Palette;
  int32_t PaletteCount = 0;
  void FreePalette() { Palette.clear(); Palette.shrink_to_fit(); PaletteCount = 0; }

  // Icon writer: the images to produce; a zero width ends the list.
  std::array<std::array<int32_t, 2>, 16> IcoSizes{};
  std::array<int32_t, 16> IcoBitCounts{};

  std::unique_ptr<TIEICC> InputICC;
  std::unique_ptr<TIEICC> DefaultICC;
  std::unique_ptr<TIEICC> OutputICC;

private:
  void tellView(void (TIEIOViewLink::*set)(int32_t), int32_t v);
  std::array<int32_t, 2> exifISOSpeedRatings_{};
  std::array<double, 6> exifReferenceBlackWhite_{};
  std::array<double, 2> exifWhitePoint_{};
  std::array<double, 6> exifPrimaryChromaticities_{};
  std::array<double, 3> exifYCbCrCoefficients_{};
};
