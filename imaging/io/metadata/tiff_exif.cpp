#include "imaging/io/metadata/tiff_exif.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "imaging/io/formats/tiff_tag_list_internal.h"
#include "platform/byte_reader.h"

namespace {

enum : uint16_t { kExifIfd = 34665, kGpsIfd = 34853, kMakerNote = 37500, kUserComment = 37510 };

// The largest maker-note entry kept when writing.
constexpr uint64_t kMakerNoteEntryLimit = 1024;

template <size_t N>
std::array<double, N> rationals(const TTIFFDirectory& d, uint16_t tag) {
  std::array<double, N> v{};
  for (size_t i = 0; i < N; ++i) v[i] = GetTiffRationalAt(d, tag, static_cast<uint32_t>(i));
  return v;
}

int32_t intOf(const TTIFFDirectory& d, uint16_t tag, int32_t def = 0) {
  return static_cast<int32_t>(GetTiffTagValue(d, tag, def));
}

void readExifIfd(const TTIFFDirectory& e, TIOParamsVals& p) {
  p.ExifExposureTime = GetTiffRational(e, 33434);
  p.ExifFNumber = GetTiffRational(e, 33437);
  p.ExifExposureProgram = intOf(e, 34850);
  p.SetExifISOSpeedRatings(0, static_cast<int32_t>(GetTiffIntegerAt(e, 34855, 0)));
  p.SetExifISOSpeedRatings(1, static_cast<int32_t>(GetTiffIntegerAt(e, 34855, 1)));
  p.ExifVersion = ReadTiffInlineText(e, 36864);
  p.ExifDateTimeOriginal = ReadTiffAscii(e, 36867);
  p.ExifDateTimeDigitized = ReadTiffAscii(e, 36868);
  p.ExifCompressedBitsPerPixel = GetTiffRational(e, 37122);
  p.ExifShutterSpeedValue = GetTiffRational(e, 37377);
  p.ExifApertureValue = GetTiffRational(e, 37378);
  p.ExifBrightnessValue = GetTiffRational(e, 37379);
  p.ExifExposureBiasValue = GetTiffRational(e, 37380);
  p.ExifMaxApertureValue = GetTiffRational(e, 37381);
  p.ExifSubjectDistance = GetTiffRational(e, 37382);
  p.ExifMeteringMode = intOf(e, 37383);
  p.ExifLightSource = intOf(e, 37384);
  p.ExifFlash = intOf(e, 37385);
  p.ExifFocalLength = GetTiffRational(e, 37386);
  p.TagsHandler.Reset();
  if (e.Stream) {
    CopyTiffDirectoryToTagsHandler(e, kMakerNote, p.TagsHandler);
    p.TagsHandler.LoadTagTable();
  }
  const std::vector<uint8_t> comment = GetTiffTagData(e, kUserComment);
  std::string text(comment.begin(), comment.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  p.ExifUserCommentCode = text.substr(0, 8);
  p.ExifUserComment = text.size() > 8 ? text.substr(8) : std::string();
  p.ExifSubsecTime = ReadTiffAscii(e, 37520);
  p.ExifSubsecTimeOriginal = ReadTiffAscii(e, 37521);
  p.ExifSubsecTimeDigitized = ReadTiffAscii(e, 37522);
  p.ExifFlashPixVersion = ReadTiffInlineText(e, 40960);
  p.ExifColorSpace = intOf(e, 40961);
  p.ExifPixelXDimension = intOf(e, 40962);
  p.ExifPixelYDimension = intOf(e, 40963);
  p.ExifRelatedSoundFile = ReadTiffAscii(e, 40964);
  p.ExifFocalPlaneXResolution = GetTiffRational(e, 41486);
  p.ExifFocalPlaneYResolution = GetTiffRational(e, 41487);
  p.ExifFocalPlaneResolutionUnit = intOf(e, 41488);
  p.ExifExposureIndex = GetTiffRational(e, 41493);
  p.ExifSensingMethod = intOf(e, 41495);
  p.ExifFileSource = intOf(e, 41728);
  p.ExifSceneType = intOf(e, 41729);
  p.ExifExposureMode = intOf(e, 41986);
  p.ExifWhiteBalance = intOf(e, 41987);
  p.ExifDigitalZoomRatio = GetTiffRational(e, 41988);
  p.ExifFocalLengthIn35mmFilm = intOf(e, 41989);
  p.ExifSceneCaptureType = intOf(e, 41990);
  p.ExifGainControl = intOf(e, 41991);
  p.ExifContrast = intOf(e, 41992);
  p.ExifSaturation = intOf(e, 41993);
  p.ExifSharpness = intOf(e, 41994);
  p.ExifSubjectDistanceRange = intOf(e, 41996);
  p.ExifImageUniqueID = ReadTiffAscii(e, 42016);
}

void readGpsIfd(const TTIFFDirectory& g, TIOParamsVals& p) {
  p.GpsVersionID = FindTiffTag(g, 0) >= 0 ? TiffBytesToDottedText(GetTiffTagData(g, 0)) : std::string();
  p.GpsLatitudeRef = ReadTiffInlineText(g, 1);
  p.GpsLatitude = rationals<3>(g, 2);
  p.GpsLongitudeRef = ReadTiffInlineText(g, 3);
  p.GpsLongitude = rationals<3>(g, 4);
  p.GpsAltitudeRef = FindTiffTag(g, 5) >= 0 ? std::to_string(GetTiffTagValue(g, 5, 0)) : std::string();
  p.GpsAltitude = GetTiffRational(g, 6);
  p.GpsTimeStamp = rationals<3>(g, 7);
  p.GpsSatellites = ReadTiffAscii(g, 8);
  p.GpsStatus = ReadTiffInlineText(g, 9);
  p.GpsMeasureMode = ReadTiffInlineText(g, 10);
  p.GpsDOP = GetTiffRational(g, 11);
  p.GpsSpeedRef = ReadTiffInlineText(g, 12);
  p.GpsSpeed = GetTiffRational(g, 13);
  p.GpsTrackRef = ReadTiffInlineText(g, 14);
  p.GpsTrack = GetTiffRational(g, 15);
  p.GpsImgDirectionRef = ReadTiffInlineText(g, 16);
  p.GpsImgDirection = GetTiffRational(g, 17);
  p.GpsMapDatum = ReadTiffAscii(g, 18);
  p.GpsDestLatitudeRef = ReadTiffInlineText(g, 19);
  p.GpsDestLatitude = rationals<3>(g, 20);
  p.GpsDestLongitudeRef = ReadTiffInlineText(g, 21);
  p.GpsDestLongitude = rationals<3>(g, 22);
  p.GpsDestBearingRef = ReadTiffInlineText(g, 23);
  p.GpsDestBearing = GetTiffRational(g, 24);
  p.GpsDestDistanceRef = ReadTiffInlineText(g, 25);
  p.GpsDestDistance = GetTiffRational(g, 26);
  p.GpsDateStamp = ReadTiffAscii(g, 29);
}

}  // namespace

void ReadTiffExifFields(const TTIFFDirectory& m, const TTIFFDirectory* exif, const TTIFFDirectory* gps,
                        TIOParamsVals& p) {
  p.ExifMake = ReadTiffAscii(m, 271);
  p.ExifModel = ReadTiffAscii(m, 272);
  p.SetExifOrientation(intOf(m, 274, 1));
  p.ExifResolutionUnit = intOf(m, 296, 2);
  const double scale = p.ExifResolutionUnit == 3 ? 2.54 : 1.0;
  p.ExifXResolution = GetTiffRational(m, 282) * scale;
  p.ExifYResolution = GetTiffRational(m, 283) * scale;
  p.ExifSoftware = ReadTiffAscii(m, 305);
  p.ExifDateTime = ReadTiffAscii(m, 306);
  p.ExifArtist = ReadTiffAscii(m, 315);
  for (int i = 0; i < 2; ++i) p.SetExifWhitePoint(i, GetTiffRationalAt(m, 318, i));
  for (int i = 0; i < 6; ++i) p.SetExifPrimaryChromaticities(i, GetTiffRationalAt(m, 319, i));
  for (int i = 0; i < 3; ++i) p.SetExifYCbCrCoefficients(i, GetTiffRationalAt(m, 529, i));
  p.ExifYCbCrPositioning = intOf(m, 531);
  for (int i = 0; i < 6; ++i) p.SetExifReferenceBlackWhite(i, GetTiffRationalAt(m, 532, i));
  p.ExifCopyright = ReadTiffAscii(m, 33432);
  p.ExifRating = intOf(m, 18246, -1);
  p.ExifXPTitle = ReadTiffWideText(m, 40091);
  p.ExifXPComment = ReadTiffWideText(m, 40092);
  p.ExifXPAuthor = ReadTiffWideText(m, 40093);
  p.ExifXPKeywords = ReadTiffWideText(m, 40094);
  p.ExifXPSubject = ReadTiffWideText(m, 40095);
  const TTIFFDirectory none;
  readExifIfd(exif ? *exif : none, p);
  if (exif) p.HasExif = true;
  readGpsIfd(gps ? *gps : none, p);
}

namespace {

// Reverses the bytes of each number in a value of the given type, turning
// Motorola order into the Intel order the writer uses (a rational's two parts
// each on their own).
void reverseNumbers(uint8_t* p, uint64_t bytes, uint16_t type) {
  const uint64_t width = type == tftRational || type == tftSRational ? 4 : TiffTypeSize(type);
  if (width < 2) return;
  for (uint64_t i = 0; i + width <= bytes; i += width) std::reverse(p + i, p + i + width);
}

// The maker note's directory rewritten for a block that starts at `at`:
// entries whose data is under 1 KiB, their data after the table at even
// positions. Entries whose data the handler does not hold are dropped. The
// handler keeps the note in its file's byte order; the block is written in
// Intel order like the rest of the file, its numbers turned when needed.
std::vector<uint8_t> makerNoteBlock(TIETagsHandler& h, uint32_t at) {
  const auto* data = static_cast<const uint8_t*>(h.Data.Memory());
  const uint64_t size = static_cast<uint64_t>(h.Data.Size());
  const bool be = !h.IntelOrder;
  h.LoadTagTable();
  struct Kept {
    TTIFFEntry e;
    std::array<uint8_t, 4> field;  // the value field as stored
    uint64_t bytes;
  };
  std::vector<Kept> kept;
  for (size_t i = 0; i < h.Tags.size(); ++i) {
    TByteReader r(data + 2 + 12 * i, 12);
    Kept k;
    k.e.Tag = r.U16(be);
    k.e.FieldType = r.U16(be);
    k.e.Count = r.U32(be);
    r.Bytes(k.field.data(), 4);
    k.e.Value = TByteReader(k.field.data(), 4).U32(be);
    if (k.e.FieldType < 1 || k.e.FieldType > 12) continue;
    k.bytes = uint64_t(k.e.Count) * TiffTypeSize(k.e.FieldType);
    if (k.bytes >= kMakerNoteEntryLimit) continue;
    if (k.bytes > 4 && (k.e.Value > size || k.bytes > size - k.e.Value)) continue;
    if (be && k.bytes <= 4) reverseNumbers(k.field.data(), k.bytes, k.e.FieldType);
    kept.push_back(k);
  }
  TByteWriter table, tail;
  table.U16LE(static_cast<uint16_t>(kept.size()));
  const uint64_t tableEnd = 2 + 12 * kept.size();
  for (Kept& k : kept) {
    if (k.bytes > 4) {
      if ((tableEnd + tail.Size()) & 1) tail.U8(0);
      const uint32_t value = static_cast<uint32_t>(at + tableEnd + tail.Size());
      for (int i = 0; i < 4; ++i) k.field[i] = static_cast<uint8_t>(value >> (8 * i));
      const size_t from = tail.Size();
      tail.Bytes(data + k.e.Value, k.bytes);
      if (be) reverseNumbers(tail.Data().data() + from, k.bytes, k.e.FieldType);
    }
    table.U16LE(k.e.Tag);
    table.U16LE(k.e.FieldType);
    table.U32LE(k.e.Count);
    table.Bytes(k.field.data(), 4);
  }
  table.Bytes(tail.Data().data(), tail.Size());
  return std::move(table.Data());
}

void writeExifIfd(TTiffTagList& sub, TIOParamsVals& p) {
  sub.Rational(33434, p.ExifExposureTime);
  sub.Rational(33437, p.ExifFNumber);
  sub.Short(34850, static_cast<uint16_t>(p.ExifExposureProgram));
  const uint16_t iso[2] = {static_cast<uint16_t>(p.ExifISOSpeedRatings(0)),
                           static_cast<uint16_t>(p.ExifISOSpeedRatings(1))};
  sub.Shorts(34855, iso);
  sub.InlineAscii(36864, p.ExifVersion);
  sub.Ascii(36867, p.ExifDateTimeOriginal);
  sub.Ascii(36868, p.ExifDateTimeDigitized);
  sub.Rational(37122, p.ExifCompressedBitsPerPixel);
  sub.Rational(37377, p.ExifShutterSpeedValue);
  sub.Rational(37378, p.ExifApertureValue);
  sub.Rational(37379, p.ExifBrightnessValue);
  sub.Rational(37380, p.ExifExposureBiasValue);
  sub.Rational(37381, p.ExifMaxApertureValue);
  sub.Rational(37382, p.ExifSubjectDistance);
  sub.Short(37383, static_cast<uint16_t>(p.ExifMeteringMode));
  sub.Short(37384, static_cast<uint16_t>(p.ExifLightSource));
  sub.Short(37385, static_cast<uint16_t>(p.ExifFlash));
  sub.Rational(37386, p.ExifFocalLength);
  if (p.TagsHandler.Data.Size() >= 2) {
    const uint32_t at = sub.Align();
    const std::vector<uint8_t> note = makerNoteBlock(p.TagsHandler, at);
    sub.Data(kMakerNote, tftUndefined, static_cast<uint32_t>(note.size()), note);
  }
  sub.Ascii(kUserComment, p.ExifUserCommentCode + p.ExifUserComment);
  sub.Ascii(37520, p.ExifSubsecTime);
  sub.Ascii(37521, p.ExifSubsecTimeOriginal);
  sub.Ascii(37522, p.ExifSubsecTimeDigitized);
  if (!p.ExifFlashPixVersion.empty()) sub.InlineAscii(40960, p.ExifFlashPixVersion);
  sub.Short(40961, static_cast<uint16_t>(p.ExifColorSpace));
  sub.Short(40962, static_cast<uint16_t>(p.ExifPixelXDimension));
  sub.Short(40963, static_cast<uint16_t>(p.ExifPixelYDimension));
  sub.Ascii(40964, p.ExifRelatedSoundFile);
  sub.Rational(41486, p.ExifFocalPlaneXResolution);
  sub.Rational(41487, p.ExifFocalPlaneYResolution);
  sub.Short(41488, static_cast<uint16_t>(p.ExifFocalPlaneResolutionUnit));
  sub.Rational(41493, p.ExifExposureIndex);
  sub.Short(41495, static_cast<uint16_t>(p.ExifSensingMethod));
  sub.Short(41728, static_cast<uint16_t>(p.ExifFileSource));
  sub.Short(41729, static_cast<uint16_t>(p.ExifSceneType));
  const std::pair<uint16_t, int32_t> optional[] = {
      {41986, p.ExifExposureMode},         {41987, p.ExifWhiteBalance}, {41989, p.ExifFocalLengthIn35mmFilm},
      {41990, p.ExifSceneCaptureType},     {41991, p.ExifGainControl},  {41992, p.ExifContrast},
      {41993, p.ExifSaturation},           {41994, p.ExifSharpness},    {41996, p.ExifSubjectDistanceRange}};
  for (const auto& [tag, v] : optional)
    if (v != -1) sub.Short(tag, static_cast<uint16_t>(v));
  if (p.ExifDigitalZoomRatio != -1) sub.Rational(41988, p.ExifDigitalZoomRatio);
  sub.Ascii(42016, p.ExifImageUniqueID);
}

}  // namespace

void WriteExifDirectory(TTiffTagList& tags, TIOParamsVals& p) {
  tags.Ascii(270, p.ExifImageDescription);
  tags.Ascii(271, p.ExifMake);
  tags.Ascii(272, p.ExifModel);
  tags.Short(274, static_cast<uint16_t>(p.TiffOrientation));
  if (std::trunc(p.ExifXResolution) != 0)
    tags.Rational(282, static_cast<uint32_t>(std::max(0.0, std::trunc(p.ExifXResolution))), 1);
  if (std::trunc(p.ExifYResolution) != 0)
    tags.Rational(283, static_cast<uint32_t>(std::max(0.0, std::trunc(p.ExifYResolution))), 1);
  tags.Short(296, 2);
  tags.Ascii(305, p.ExifSoftware);
  tags.Ascii(306, p.ExifDateTime);
  tags.Ascii(315, p.ExifArtist);
  const double wp[2] = {p.ExifWhitePoint(0), p.ExifWhitePoint(1)};
  tags.Rationals(318, wp);
  double pc[6], rbw[6];
  for (int i = 0; i < 6; ++i) pc[i] = p.ExifPrimaryChromaticities(i), rbw[i] = p.ExifReferenceBlackWhite(i);
  tags.Rationals(319, pc);
  const double ycc[3] = {p.ExifYCbCrCoefficients(0), p.ExifYCbCrCoefficients(1), p.ExifYCbCrCoefficients(2)};
  tags.Rationals(529, ycc);
  tags.Short(531, static_cast<uint16_t>(p.ExifYCbCrPositioning));
  tags.Rationals(532, rbw);
  tags.Ascii(33432, p.ExifCopyright);
  if (p.ExifRating >= 0) tags.Short(18246, static_cast<uint16_t>(p.ExifRating));
  const std::pair<uint16_t, const std::u16string*> xp[] = {{40091, &p.ExifXPTitle},
                                                           {40092, &p.ExifXPComment},
                                                           {40093, &p.ExifXPAuthor},
                                                           {40094, &p.ExifXPKeywords},
                                                           {40095, &p.ExifXPSubject}};
  for (const auto& [tag, text] : xp)
    if (!text->empty()) tags.Wide(tag, *text);

  TTiffTagList sub(tags.Stream(), tags.Base());
  writeExifIfd(sub, p);
  tags.Long(kExifIfd, sub.WriteDirectory(0));
  if (!p.GpsVersionID.empty()) WriteGpsDirectory(tags, p);
}

void WriteGpsDirectory(TTiffTagList& tags, TIOParamsVals& p) {
  TTiffTagList g(tags.Stream(), tags.Base());
  const std::vector<uint8_t> version = TiffDottedTextToBytes(p.GpsVersionID);
  g.Data(0, tftByte, static_cast<uint32_t>(version.size()), version);
  g.InlineAscii(1, p.GpsLatitudeRef);
  g.Rationals(2, p.GpsLatitude);
  g.InlineAscii(3, p.GpsLongitudeRef);
  g.Rationals(4, p.GpsLongitude);
  g.Byte(5, static_cast<uint8_t>(std::atoi(p.GpsAltitudeRef.c_str())));
  g.Rational(6, p.GpsAltitude);
  g.Rationals(7, p.GpsTimeStamp);
  g.Ascii(8, p.GpsSatellites);
  g.InlineAscii(9, p.GpsStatus);
  g.InlineAscii(10, p.GpsMeasureMode);
  g.Rational(11, p.GpsDOP);
  g.InlineAscii(12, p.GpsSpeedRef);
  g.Rational(13, p.GpsSpeed);
  g.InlineAscii(14, p.GpsTrackRef);
  g.Rational(15, p.GpsTrack);
  g.InlineAscii(16, p.GpsImgDirectionRef);
  g.Rational(17, p.GpsImgDirection);
  g.Ascii(18, p.GpsMapDatum);
  g.InlineAscii(19, p.GpsDestLatitudeRef);
  g.Rationals(20, p.GpsDestLatitude);
  g.InlineAscii(21, p.GpsDestLongitudeRef);
  g.Rationals(22, p.GpsDestLongitude);
  g.InlineAscii(23, p.GpsDestBearingRef);
  g.Rational(24, p.GpsDestBearing);
  g.InlineAscii(25, p.GpsDestDistanceRef);
  g.Rational(26, p.GpsDestDistance);
  g.Ascii(29, p.GpsDateStamp);
  tags.Long(kGpsIfd, g.WriteDirectory(0));
}
