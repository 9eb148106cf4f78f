/*
 * Moves EXIF data between the APP1 block of a JPEG and a parameter object by treating what follows
 * the 6-byte header as an in-memory TIFF stream for the TIFF reader and writer. Reading goes over
 * that stream twice: a header-only pass fills a scratch parameter object whose fields
 * CopyExifFields carries over, then a second pass decodes the thumbnail as image index 1. Building
 * writes the fields first and adds the thumbnail after. Camera RAW streams are read in a similar
 * way from their current position, and FindTiffHeader searches for a place where such a stream may
 * begin.
 */
#include "imaging/io/metadata/exif_block.h"

#include <cstring>

#include "imaging/core/utils.h"
#include "platform/byte_reader.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "imaging/io/formats/tiff_directory.h"
#include "imaging/io/metadata/jpeg_markers.h"
#include "imaging/io/metadata/tiff_exif.h"
#include "imaging/io/formats/tiff_reader.h"
#include "imaging/io/formats/tiff_writer.h"

namespace {
constexpr uint8_t kHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr int64_t kHeaderSize = 6;

// Camera thumbnails often carry only the JPEG interchange format of the
// second directory, without its size tags: decoded from the JPEG itself.
void readJpegThumbnail(TStream& tiff, TIEBitmap& thumb) {
  TTIFFDirectory d;
  uint32_t first = 0;
  int32_t count = 0;
  if (!ReadTiffHeader(tiff, 0, d, first) || !LoadTiffDirectory(d, 1, first, count)) return;
  // Tags 513 and 514 give the position and byte length of the JPEG data within the TIFF stream.
  const int64_t at = GetTiffTagValue(d, 513, 0), length = GetTiffTagValue(d, 514, 0);
  // The last test subtracts instead of adding at and length, so large values cannot overflow: in a
  // stream of 1000 bytes with at 900, a length of up to 100 passes.
  if (at <= 0 || length <= 0 || at > tiff.Size() || length > tiff.Size() - at) return;
  tiff.SetPosition(at);
  const std::vector<uint8_t> jpeg = IEReadStreamBytes(tiff, length);
  TMemoryStream js;
  js.WriteBuffer(jpeg.data(), static_cast<int64_t>(jpeg.size()));
  js.SetPosition(0);
  TIOParamsVals tp(nullptr);
  std::atomic<bool> abort{false};
  TIOProgressRecord progress;
  progress.Aborting = &abort;
  try {
    ReadJpegStream(js, thumb, tp, progress,
                   {.readMetadata = false, .invertCmyk = true, .applyIcc = false, .readIcc = false});
  } catch (const Exception&) {
    // A decoding error is treated like an abort, so both end in the release below and no
    // half-decoded picture is left.
    abort = true;
  }
  if (abort) thumb.ReleaseStorage(true);
}

}  // namespace

// The sixth byte must be present but is not compared, so a block with a nonzero pad byte is still
// accepted.
bool IsExifBlock(const uint8_t* data, int64_t length) {
  return data && length >= kHeaderSize && std::memcmp(data, kHeader, 5) == 0;
}

// Writes the TIFF stream once with the fields alone and, when there is a thumbnail, a second time
// with it; the larger result is returned only if it was written completely and fits one marker. An
// aborted first write gives an empty vector.
std::vector<uint8_t> BuildExifBlock(TIOParamsVals& params) {
  TMemoryStream tiff;
  std::atomic<bool> abort{false};
  TIOProgressRecord progress;
  progress.Aborting = &abort;
  WriteTiffStream(tiff, false, nullptr, progress, params);
  if (abort) return {};
  auto blockOf = [](TMemoryStream& stream) {
    std::vector<uint8_t> block(kHeader, kHeader + kHeaderSize);
    const auto* p = static_cast<const uint8_t*>(stream.Memory());
    block.insert(block.end(), p, p + stream.Size());
    return block;
  };
  // The fields-only block is copied out now because the thumbnail is written into the same stream,
  // which would change the bytes.
  std::vector<uint8_t> fields = blockOf(tiff);
  if (params.ExifThumbnail && !params.ExifThumbnail->IsUnallocated()) {
    tiff.SetPosition(0);
    TIOParamsVals tp(nullptr);
    // Index 1 makes the thumbnail the second image, the place where ReadExifBlock looks for it.
    tp.SetImageIndex(1);
    tp.TiffCompression = tcOldJpeg;
    WriteTiffStream(tiff, true, params.ExifThumbnail.get(), progress, tp);
    // The block is one JPEG segment: a thumbnail it cannot hold is left out
    // rather than the fields with it.
    if (!abort && tiff.Size() + kHeaderSize <= IEMaxMarkerPayload) return blockOf(tiff);
  }
  return fields;
}

// The header test comes before anything is touched, so foreign data leaves params as it was. After
// it, an old thumbnail is dropped even if the block brings no new one.
bool ReadExifBlock(const uint8_t* data, int64_t length, TIOParamsVals& params) {
  if (!IsExifBlock(data, length)) return false;
  TMemoryStream tiff;
  tiff.WriteBuffer(data + kHeaderSize, length - kHeaderSize);
  if (!params.ExifThumbnail) params.ExifThumbnail = std::make_unique<TIEBitmap>();
  params.ExifThumbnail->ReleaseStorage(true);
  TIOParamsVals tp(params.Owner);
  std::atomic<bool> abort{false};
  TIOProgressRecord progress;
  progress.Aborting = &abort;
  std::unique_ptr<TIEMask> mask;
  int32_t pages = 0;
  TIEBitmap scratch;
  tiff.SetPosition(0);
  // The header-only pass collects the fields in tp and the number of images in pages; scratch only
  // satisfies the call.
  ReadTiffStream(tiff, scratch, tp, progress, mask, pages, TiffReadOptionsFor(tp, {.headerOnly = true}));
  CopyExifFields(tp, params);
  // Set after the copy, because CopyExifFields overwrites HasExif with the value of the scratch
  // object.
  params.HasExif = true;
  // The thumbnail is the second image; a block without one leaves it empty.
  tp.SetImageIndex(1);
  tiff.SetPosition(0);
  // The flag is shared by both passes; an abort left over from the first would otherwise discard
  // the thumbnail of the second.
  abort = false;
  if (pages > 1) {
    ReadTiffStream(tiff, *params.ExifThumbnail, tp, progress, mask, pages,
                   TiffReadOptionsFor(tp, {.thumbnailMode = true}));
    if (abort) params.ExifThumbnail->ReleaseStorage(true);
    // The fallback runs when the TIFF reader gave no picture, including one just released after an
    // abort.
    if (params.ExifThumbnail->IsUnallocated()) readJpegThumbnail(tiff, *params.ExifThumbnail);
  }
  if (!params.ExifThumbnail->IsUnallocated())
    IEApplyExifOrientation(params.ExifThumbnail.get(), params.TiffOrientation);
  return true;
}

// Both readers here decode into a scratch object and bring the fields over through this list
// alone, so a new EXIF or GPS field that is not added here is lost on reading. Fields outside the
// list keep their value in the destination.
void CopyExifFields(TIOParamsVals& s, TIOParamsVals& d) {
  d.HasExif = s.HasExif;
  // The one value that comes from a differently named field: the description is taken from the
  // source's TiffImageDescription.
  d.ExifImageDescription = s.TiffImageDescription;
  d.ExifMake = s.ExifMake;
  d.ExifModel = s.ExifModel;
  d.SetExifOrientation(s.ExifOrientation);
  d.SetExifXResolution(s.ExifXResolution);
  d.SetExifYResolution(s.ExifYResolution);
  d.ExifResolutionUnit = s.ExifResolutionUnit;
  d.ExifSoftware = s.ExifSoftware;
  d.ExifDateTime = s.ExifDateTime;
  d.ExifArtist = s.ExifArtist;
  for (int i = 0; i < 2; ++i) d.SetExifWhitePoint(i, s.ExifWhitePoint(i));
  for (int i = 0; i < 6; ++i) d.SetExifPrimaryChromaticities(i, s.ExifPrimaryChromaticities(i));
  for (int i = 0; i < 3; ++i) d.SetExifYCbCrCoefficients(i, s.ExifYCbCrCoefficients(i));
  d.ExifYCbCrPositioning = s.ExifYCbCrPositioning;
  for (int i = 0; i < 6; ++i) d.SetExifReferenceBlackWhite(i, s.ExifReferenceBlackWhite(i));
  d.ExifCopyright = s.ExifCopyright;
  d.ExifExposureTime = s.ExifExposureTime;
  d.ExifFNumber = s.ExifFNumber;
  d.ExifExposureProgram = s.ExifExposureProgram;
  for (int i = 0; i < 2; ++i) d.SetExifISOSpeedRatings(i, s.ExifISOSpeedRatings(i));
  d.ExifVersion = s.ExifVersion;
  d.ExifDateTimeOriginal = s.ExifDateTimeOriginal;
  d.ExifDateTimeDigitized = s.ExifDateTimeDigitized;
  d.ExifCompressedBitsPerPixel = s.ExifCompressedBitsPerPixel;
  d.ExifShutterSpeedValue = s.ExifShutterSpeedValue;
  d.ExifApertureValue = s.ExifApertureValue;
  d.ExifBrightnessValue = s.ExifBrightnessValue;
  d.ExifExposureBiasValue = s.ExifExposureBiasValue;
  d.ExifMaxApertureValue = s.ExifMaxApertureValue;
  d.ExifSubjectDistance = s.ExifSubjectDistance;
  d.ExifMeteringMode = s.ExifMeteringMode;
  d.ExifLightSource = s.ExifLightSource;
  d.ExifFlash = s.ExifFlash;
  d.ExifFocalLength = s.ExifFocalLength;
  d.ExifUserCommentCode = s.ExifUserCommentCode;
  d.ExifUserComment = s.ExifUserComment;
  d.ExifSubsecTime = s.ExifSubsecTime;
  d.ExifSubsecTimeOriginal = s.ExifSubsecTimeOriginal;
  d.ExifSubsecTimeDigitized = s.ExifSubsecTimeDigitized;
  d.ExifFlashPixVersion = s.ExifFlashPixVersion;
  d.ExifColorSpace = s.ExifColorSpace;
  d.ExifPixelXDimension = s.ExifPixelXDimension;
  d.ExifPixelYDimension = s.ExifPixelYDimension;
  d.ExifRelatedSoundFile = s.ExifRelatedSoundFile;
  d.ExifFocalPlaneXResolution = s.ExifFocalPlaneXResolution;
  d.ExifFocalPlaneYResolution = s.ExifFocalPlaneYResolution;
  d.ExifFocalPlaneResolutionUnit = s.ExifFocalPlaneResolutionUnit;
  d.ExifExposureIndex = s.ExifExposureIndex;
  d.ExifSensingMethod = s.ExifSensingMethod;
  d.ExifFileSource = s.ExifFileSource;
  d.ExifSceneType = s.ExifSceneType;
  d.ExifExposureMode = s.ExifExposureMode;
  d.ExifWhiteBalance = s.ExifWhiteBalance;
  d.ExifDigitalZoomRatio = s.ExifDigitalZoomRatio;
  d.ExifFocalLengthIn35mmFilm = s.ExifFocalLengthIn35mmFilm;
  d.ExifSceneCaptureType = s.ExifSceneCaptureType;
  d.ExifGainControl = s.ExifGainControl;
  d.ExifContrast = s.ExifContrast;
  d.ExifSaturation = s.ExifSaturation;
  d.ExifSharpness = s.ExifSharpness;
  d.ExifSubjectDistanceRange = s.ExifSubjectDistanceRange;
  d.ExifImageUniqueID = s.ExifImageUniqueID;
  d.ExifRating = s.ExifRating;
  d.ExifXPTitle = s.ExifXPTitle;
  d.ExifXPComment = s.ExifXPComment;
  d.ExifXPAuthor = s.ExifXPAuthor;
  d.ExifXPKeywords = s.ExifXPKeywords;
  d.ExifXPSubject = s.ExifXPSubject;
  d.GpsVersionID = s.GpsVersionID;
  d.GpsLatitudeRef = s.GpsLatitudeRef;
  d.GpsLatitude = s.GpsLatitude;
  d.GpsLongitudeRef = s.GpsLongitudeRef;
  d.GpsLongitude = s.GpsLongitude;
  d.GpsAltitudeRef = s.GpsAltitudeRef;
  d.GpsAltitude = s.GpsAltitude;
  d.GpsTimeStamp = s.GpsTimeStamp;
  d.GpsSatellites = s.GpsSatellites;
  d.GpsStatus = s.GpsStatus;
  d.GpsMeasureMode = s.GpsMeasureMode;
  d.GpsDOP = s.GpsDOP;
  d.GpsSpeedRef = s.GpsSpeedRef;
  d.GpsSpeed = s.GpsSpeed;
  d.GpsTrackRef = s.GpsTrackRef;
  d.GpsTrack = s.GpsTrack;
  d.GpsImgDirectionRef = s.GpsImgDirectionRef;
  d.GpsImgDirection = s.GpsImgDirection;
  d.GpsMapDatum = s.GpsMapDatum;
  d.GpsDestLatitudeRef = s.GpsDestLatitudeRef;
  d.GpsDestLatitude = s.GpsDestLatitude;
  d.GpsDestLongitudeRef = s.GpsDestLongitudeRef;
  d.GpsDestLongitude = s.GpsDestLongitude;
  d.GpsDestBearingRef = s.GpsDestBearingRef;
  d.GpsDestBearing = s.GpsDestBearing;
  d.GpsDestDistanceRef = s.GpsDestDistanceRef;
  d.GpsDestDistance = s.GpsDestDistance;
  d.GpsDateStamp = s.GpsDateStamp;
  d.ExifTagsRead = s.ExifTagsRead;
  // The maker note's raw directory replaces the destination's.
  d.TagsHandler.Reset();
  // Without source data the destination's handler simply stays reset.
  if (s.TagsHandler.GetData().Size() > 0) {
    d.TagsHandler.GetData().WriteBuffer(s.TagsHandler.GetData().Memory(), s.TagsHandler.GetData().Size());
    // The bytes and their byte order are put in place before the tag table is loaded from them.
    d.TagsHandler.SetIntelOrder(s.TagsHandler.GetIntelOrder());
    d.TagsHandler.LoadTagTable();
  }
}

// Copies the fields first, then decodes up to two images into a and b and picks one by width. An
// exception at any step is swallowed: fields already copied stay, and the thumbnail remains empty
// if none was assigned yet.
bool ReadTiffExifThumbnail(TStream& stream, TIOParamsVals& params) {
  const int64_t start = stream.Position();
  if (!params.ExifThumbnail) params.ExifThumbnail = std::make_unique<TIEBitmap>();
  params.ExifThumbnail->ReleaseStorage(true);
  TIOParamsVals tp(params.Owner);
  std::atomic<bool> abort{false};
  TIOProgressRecord progress;
  progress.Aborting = &abort;
  std::unique_ptr<TIEMask> mask;
  int32_t pages = 0;
  TIEBitmap a, b;
  try {
    ReadTiffStream(stream, a, tp, progress, mask, pages,
                   TiffReadOptionsFor(tp, {.headerOnly = true, .relativeOffsets = true}));
    CopyExifFields(tp, params);
    params.HasExif = true;
    // The bitmap is emptied so that, if no image is decoded into it below, it counts as width 0.
    a.ReleaseStorage(true);
    for (int32_t index = 0; index < 2 && index < pages; ++index) {
      // Offsets are relative to the start of the TIFF data, so each pass must begin at that
      // position again.
      stream.SetPosition(start);
      abort = false;
      tp.SetImageIndex(index);
      ReadTiffStream(stream, index == 0 ? a : b, tp, progress, mask, pages,
                     TiffReadOptionsFor(tp, {.relativeOffsets = true}));
    }
    // Width 0 stands for a missing image. With widths 160 and 4000 the first is taken; with 160
    // and 0 also the first. Equal widths select neither, and when the narrower one is all zero the
    // wider one does not replace it.
    const int32_t wa = a.IsUnallocated() ? 0 : a.Width(), wb = b.IsUnallocated() ? 0 : b.Width();
    if (wa > 0 && (wa < wb || wb == 0) && !a.IsAllZero())
      params.ExifThumbnail->Assign(&a);
    else if (wb > 0 && (wb < wa || wa == 0) && !b.IsAllZero())
      params.ExifThumbnail->Assign(&b);
  } catch (const Exception&) {
  }
  stream.SetPosition(start);
  return true;
}

// Tests every byte position for an order mark, a known magic number and a first directory offset
// that lies inside the stream. The result counts from the current position, not from the start of
// the stream.
int64_t FindTiffHeader(TStream& stream) {
  const int64_t start = stream.Position();
  const int64_t size = stream.Size();
  const std::vector<uint8_t> buf = IEReadStreamBytes(stream, 0x20000);
  stream.SetPosition(start);
  // Eight bytes make up a whole header. Adding to i rather than subtracting from the size keeps
  // the test right for buffers shorter than that.
  for (size_t i = 0; i + 8 <= buf.size(); ++i) {
    const bool intel = buf[i] == 'I' && buf[i + 1] == 'I';
    const bool motorola = buf[i] == 'M' && buf[i + 1] == 'M';
    if (!intel && !motorola) continue;
    // The reader starts after the two order letters: 2 bytes of magic, then 4 of offset. The bytes
    // 49 49 2A 00 08 00 00 00 give magic 42 and offset 8.
    TByteReader r(buf.data() + i + 2, 6);
    const uint16_t magic = r.U16(motorola);
    // Going through a signed 32-bit value turns offsets of 2 GiB and more negative, and the next
    // test rejects them.
    const int64_t offset = static_cast<int32_t>(r.U32(motorola));
    if (offset >= 0 && offset < size && (magic == 42 || magic == 0x4F52 || magic == 0x5352))
      return static_cast<int64_t>(i);
  }
  return -1;
}
