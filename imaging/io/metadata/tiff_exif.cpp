/*
 * Moves EXIF and GPS fields between parsed TIFF directories and the picture parameters. Reading
 * fills the fields from the main, EXIF and GPS directories and then notes which tags were present;
 * writing consults that note through TExifFields, so a stored zero can be told from a missing tag.
 * Subdirectories go into the same stream as their parent, which then gets an entry with the value
 * their WriteDirectory returned. The maker note travels as raw bytes in TagsHandler and is rebuilt
 * on writing, because its offsets depend on where it lands.
 */
#include "imaging/io/metadata/tiff_exif.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <span>

#include "imaging/io/formats/tiff_tag_list_internal.h"
#include "platform/byte_reader.h"

namespace {

// The first two are entries of the main directory that point to a subdirectory; the other two
// belong to the EXIF directory.
enum : uint16_t { kExifIfd = 34665, kGpsIfd = 34853, kMakerNote = 37500, kUserComment = 37510 };

// The largest maker-note entry kept when writing.
constexpr uint64_t kMakerNoteEntryLimit = 1024;

// Reads elements 0 to N-1 of one tag, for example the degrees, minutes and seconds of a GPS
// position with N = 3.
template <size_t N>
std::array<double, N> rationals(const TTIFFDirectory& d, uint16_t tag) {
  std::array<double, N> v{};
  for (size_t i = 0; i < N; ++i) v[i] = GetTiffRationalAt(d, tag, static_cast<uint32_t>(i));
  return v;
}

// def stands for an absent tag, so a caller that must tell absence from a stored 0 passes a value
// such as -1.
int32_t intOf(const TTIFFDirectory& d, uint16_t tag, int32_t def = 0) {
  return static_cast<int32_t>(GetTiffTagValue(d, tag, def));
}

// A one-byte code stored as UNDEFINED (or, by some writers, as a SHORT).
int32_t codeOf(const TTIFFDirectory& d, uint16_t tag) {
  const int32_t i = FindTiffTag(d, tag);
  if (i < 0) return 0;
  // A SHORT has to be read as a number: in Motorola order 3 is stored as 00 03, whose first byte
  // is 0.
  if (d.Entries[static_cast<size_t>(i)].FieldType == tftShort) return intOf(d, tag);
  const std::vector<uint8_t> data = GetTiffTagData(d, tag);
  return data.empty() ? 0 : data[0];
}

// A one-letter GPS code: the inline text without the zero that ends it.
std::string codeText(const TTIFFDirectory& d, uint16_t tag) {
  // Inline text can carry several padding zeros: 'N' followed by three zeros becomes "N", and a
  // field of zeros becomes empty.
  std::string text = ReadTiffInlineText(d, tag);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// These numbers form the upper half of the keys in ExifTagsRead and are passed to ExifTagRead when
// writing, so both sides must use the same ones.
enum : int { kMainDirectory = 0, kExifDirectory = 1, kGpsDirectory = 2 };

// The directory goes above the 16 tag bits, which keeps equal tag numbers of different directories
// apart: GPS tag 2 becomes 0x20002, main tag 2 would be 0x00002.
void noteTagsRead(const TTIFFDirectory& d, int directory, TIOParamsVals& p) {
  for (const TTIFFEntry& e : d.Entries) p.ExifTagsRead.insert(static_cast<uint32_t>(directory) << 16 | e.Tag);
}

// Also runs on an empty directory when the picture has no EXIF one. Each field is assigned either
// way, so values of an earlier picture do not linger in p.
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
  // Reset comes before the stream test, so a directory without a stream leaves no maker note from
  // an earlier read. The table is loaded after the copy because it is parsed from the copied
  // bytes.
  p.TagsHandler.Reset();
  if (e.Stream) {
    CopyTiffDirectoryToTagsHandler(e, kMakerNote, p.TagsHandler);
    p.TagsHandler.LoadTagTable();
  }
  const std::vector<uint8_t> comment = GetTiffTagData(e, kUserComment);
  std::string text(comment.begin(), comment.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // The first eight bytes name the character code and the rest is the comment. "ASCII", three
  // zeros and "Sea" split into a code that keeps its inner zeros and the text "Sea"; with eight
  // bytes or fewer the comment is empty.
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
  p.ExifFileSource = codeOf(e, 41728);
  p.ExifSceneType = codeOf(e, 41729);
  // These fields' absent value is -1: a source without the tag writes none.
  p.ExifExposureMode = intOf(e, 41986, -1);
  p.ExifWhiteBalance = intOf(e, 41987, -1);
  // The tag is looked up first because a stored ratio of 0 is a value of its own, while -1 makes
  // the writer leave the tag out.
  p.ExifDigitalZoomRatio = FindTiffTag(e, 41988) >= 0 ? GetTiffRational(e, 41988) : -1.0;
  p.ExifFocalLengthIn35mmFilm = intOf(e, 41989, -1);
  p.ExifSceneCaptureType = intOf(e, 41990, -1);
  p.ExifGainControl = intOf(e, 41991, -1);
  p.ExifContrast = intOf(e, 41992, -1);
  p.ExifSaturation = intOf(e, 41993, -1);
  p.ExifSharpness = intOf(e, 41994, -1);
  p.ExifSubjectDistanceRange = intOf(e, 41996, -1);
  p.ExifImageUniqueID = ReadTiffAscii(e, 42016);
}

// Like the EXIF reader, accepts an empty directory and then sets the GPS fields to their absent
// values.
void readGpsIfd(const TTIFFDirectory& g, TIOParamsVals& p) {
  // An absent version must give an empty string: WriteExifDirectory decides by this field whether
  // to write a GPS directory.
  p.GpsVersionID = FindTiffTag(g, 0) >= 0 ? TiffBytesToDottedText(GetTiffTagData(g, 0)) : std::string();
  p.GpsLatitudeRef = codeText(g, 1);
  p.GpsLatitude = rationals<3>(g, 2);
  p.GpsLongitudeRef = codeText(g, 3);
  p.GpsLongitude = rationals<3>(g, 4);
  // Kept as decimal text so that "0", a real reference, differs from the empty string of a missing
  // tag. WriteGpsDirectory parses it back to a byte.
  p.GpsAltitudeRef = FindTiffTag(g, 5) >= 0 ? std::to_string(GetTiffTagValue(g, 5, 0)) : std::string();
  p.GpsAltitude = GetTiffRational(g, 6);
  p.GpsTimeStamp = rationals<3>(g, 7);
  p.GpsSatellites = ReadTiffAscii(g, 8);
  p.GpsStatus = codeText(g, 9);
  p.GpsMeasureMode = codeText(g, 10);
  p.GpsDOP = GetTiffRational(g, 11);
  p.GpsSpeedRef = codeText(g, 12);
  p.GpsSpeed = GetTiffRational(g, 13);
  p.GpsTrackRef = codeText(g, 14);
  p.GpsTrack = GetTiffRational(g, 15);
  p.GpsImgDirectionRef = codeText(g, 16);
  p.GpsImgDirection = GetTiffRational(g, 17);
  p.GpsMapDatum = ReadTiffAscii(g, 18);
  p.GpsDestLatitudeRef = codeText(g, 19);
  p.GpsDestLatitude = rationals<3>(g, 20);
  p.GpsDestLongitudeRef = codeText(g, 21);
  p.GpsDestLongitude = rationals<3>(g, 22);
  p.GpsDestBearingRef = codeText(g, 23);
  p.GpsDestBearing = GetTiffRational(g, 24);
  p.GpsDestDistanceRef = codeText(g, 25);
  p.GpsDestDistance = GetTiffRational(g, 26);
  p.GpsDateStamp = ReadTiffAscii(g, 29);
}

}  // namespace

// exif and gps may be null; m is required. The fields are overwritten, not merged with what p
// held.
void ReadTiffExifFields(const TTIFFDirectory& m, const TTIFFDirectory* exif, const TTIFFDirectory* gps,
                        TIOParamsVals& p) {
  // The description the EXIF writer stores in the main directory: without
  // it a picture read and written again would lose its description.
  p.ExifImageDescription = ReadTiffAscii(m, 270);
  p.ExifMake = ReadTiffAscii(m, 271);
  p.ExifModel = ReadTiffAscii(m, 272);
  p.SetExifOrientation(intOf(m, 274, 1));
  p.ExifResolutionUnit = intOf(m, 296, 2);
  // Unit 3 is the centimetre, so the values are brought to pixels per inch: 100 per centimetre
  // becomes 254. WriteExifDirectory relies on this, as it writes the inch as unit.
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
  // An empty directory takes the place of a missing one, which resets its fields through the same
  // code that reads them.
  const TTIFFDirectory none;
  readExifIfd(exif ? *exif : none, p);
  if (exif) p.HasExif = true;
  readGpsIfd(gps ? *gps : none, p);
  // Cleared before noting, or tags of an earlier picture would make the writer store zeros this
  // source never had.
  p.ExifTagsRead.clear();
  noteTagsRead(m, kMainDirectory, p);
  if (exif) noteTagsRead(*exif, kExifDirectory, p);
  if (gps) noteTagsRead(*gps, kGpsDirectory, p);
}

namespace {

// Clamps instead of cutting bits: 70000 becomes 65535 and -5 becomes 0.
uint16_t ToShort(int32_t v) { return static_cast<uint16_t>(std::clamp(v, 0, 65535)); }

// Reverses the bytes of each number in a value of the given type, turning
// Motorola order into the Intel order the writer uses (a rational's two parts
// each on their own).
void reverseNumbers(uint8_t* p, uint64_t bytes, uint16_t type) {
  // A rational is turned as two 4-byte numbers: 00 00 00 01 00 00 00 02 becomes 01 00 00 00 02 00
  // 00 00. Reversing all eight bytes would also swap numerator and denominator.
  const uint64_t width = type == tftRational || type == tftSRational ? 4 : TiffTypeSize(type);
  // Single bytes have no order, and a width of 0 would keep the loop below from advancing.
  if (width < 2) return;
  for (uint64_t i = 0; i + width <= bytes; i += width) std::reverse(p + i, p + i + width);
}

// The maker note's directory rewritten for a block that starts at `at`:
// entries whose data is under 1 KiB, their data after the table at even
// positions. Entries whose data the handler does not hold are dropped. The
// handler keeps the note in its file's byte order; the block is written in
// Intel order like the rest of the file, its numbers turned when needed.
std::vector<uint8_t> makerNoteBlock(TIETagsHandler& h, uint32_t at) {
  const auto* data = static_cast<const uint8_t*>(h.GetData().Memory());
  const uint64_t size = static_cast<uint64_t>(h.GetData().Size());
  const bool be = !h.GetIntelOrder();
  // Reloads the table so that it matches the present data and byte order. The caller ensures at
  // least two bytes of data, since on an empty stream LoadTagTable would keep the old table. It
  // lists only entries the data holds, which keeps the reads at 2 + 12 * i in range.
  h.LoadTagTable();
  struct Kept {
    TTIFFEntry e;
    std::array<uint8_t, 4> field;  // the value field as stored
    uint64_t bytes;
  };
  std::vector<Kept> kept;
  for (size_t i = 0; i < h.GetTags().size(); ++i) {
    TByteReader r(data + 2 + 12 * i, 12);
    Kept k;
    k.e.Tag = r.U16(be);
    k.e.FieldType = r.U16(be);
    k.e.Count = r.U32(be);
    r.Bytes(k.field.data(), 4);
    // The same four bytes read as an offset into the handler's data; this has a meaning only when
    // the value is longer than four bytes.
    k.e.Value = TByteReader(k.field.data(), 4).U32(be);
    if (k.e.FieldType < 1 || k.e.FieldType > 12) continue;
    // The product is taken in 64 bits, so a huge count cannot wrap round to a small size and pass
    // the limit below.
    k.bytes = uint64_t(k.e.Count) * TiffTypeSize(k.e.FieldType);
    if (k.bytes >= kMakerNoteEntryLimit) continue;
    // The offset is compared first, so that size - Value cannot go below zero. With 100 bytes of
    // data, an 8-byte value at 96 is dropped because only 4 remain.
    if (k.bytes > 4 && (k.e.Value > size || k.bytes > size - k.e.Value)) continue;
    // Only the bytes in use are turned, not the whole field: a Motorola SHORT 5, stored as 00 05
    // 00 00, becomes 05 00 00 00. Longer values are turned after they are copied to the tail.
    if (be && k.bytes <= 4) reverseNumbers(k.field.data(), k.bytes, k.e.FieldType);
    kept.push_back(k);
  }
  // Table and data are built apart and joined at the end, as each entry needs its data's offset
  // while the table is still being written.
  TByteWriter table, tail;
  table.U16LE(static_cast<uint16_t>(kept.size()));
  // Counts the two-byte entry count and the entries, with no link to a next directory after them:
  // 3 entries end at 38.
  const uint64_t tableEnd = 2 + 12 * kept.size();
  for (Kept& k : kept) {
    if (k.bytes > 4) {
      // With one entry the table ends at 14; if 5 data bytes follow, the next value would start at
      // 19, so a zero moves it to 20.
      if ((tableEnd + tail.Size()) & 1) tail.U8(0);
      // The offset counts from the same origin as `at`, not from the start of the note: for a
      // block at 200 with one entry, the first value is at 214.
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
  // The offsets computed above hold only if the data follows the table directly.
  table.Bytes(tail.Data().data(), tail.Size());
  return std::move(table.Data());
}

// Adds a directory's fields to its list. A field goes in when the source had
// its tag or it holds a value other than its absent one, so nothing the
// source lacked comes back as a zero.
class TExifFields {
public:
  // Keeps references to the list and the parameters, so both must outlive this object. The
  // directory number must match the list being filled, or the test for tags read looks in the
  // wrong directory.
  TExifFields(TTiffTagList& tags, const TIOParamsVals& p, int directory) : t(tags), p_(p), dir_(directory) {}
  bool read(uint16_t tag) const { return p_.ExifTagRead(dir_, tag); }
  // A zero from the source is written back, while a zero nobody set is left out.
  void rational(uint16_t tag, double v) {
    if (v != 0 || read(tag)) t.Rational(tag, v);
  }
  // The signed form serves fields that may be negative, such as the exposure bias.
  void srational(uint16_t tag, double v) {
    if (v != 0 || read(tag)) t.SRational(tag, v);
  }
  void rationals(uint16_t tag, std::span<const double> v) {
    // One non-zero element is enough to write the whole array, so 0, 0, 30 keeps its leading zeros
    // and its count.
    if (read(tag) || std::any_of(v.begin(), v.end(), [](double x) { return x != 0; })) t.Rationals(tag, v);
  }
  // A SHORT holds 0..65535: a value beyond is written as the nearest it holds,
  // not as its low bits.
  void shortValue(uint16_t tag, int32_t v) {
    if (v != 0 || read(tag)) t.Short(tag, ToShort(v));
  }
  // A count that does not fit 16 bits goes as a LONG.
  void shortOrLong(uint16_t tag, int32_t v) {
    if (v == 0 && !read(tag)) return;
    // 65535 still goes as a SHORT and 70000 as a LONG; a negative value is stored as 0.
    if (v > 0xFFFF) t.Long(tag, static_cast<uint32_t>(v));
    else t.Short(tag, static_cast<uint16_t>(std::max(v, 0)));
  }
  // The counterpart of codeOf: whatever type the source used, the code goes out as a single
  // UNDEFINED byte.
  void code(uint16_t tag, int32_t v) {
    if (v == 0 && !read(tag)) return;
    const uint8_t b = static_cast<uint8_t>(std::clamp(v, 0, 255));
    t.Undefined(tag, std::span<const uint8_t>(&b, 1));
  }
  void version(uint16_t tag, const std::string& text) {
    if (text.empty()) return;
    // The field has exactly four characters: a shorter text is filled with '0' on the right, so
    // "022" becomes "0220", and a longer one is cut.
    std::array<uint8_t, 4> b{'0', '0', '0', '0'};
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 4), b.begin());
    t.Undefined(tag, b);
  }

  TTiffTagList& t;

private:
  const TIOParamsVals& p_;
  int dir_;
};

void writeExifIfd(TTiffTagList& sub, TIOParamsVals& p, bool jpegBlock) {
  TExifFields f(sub, p, kExifDirectory);
  f.rational(33434, p.ExifExposureTime);
  f.rational(33437, p.ExifFNumber);
  f.shortValue(34850, p.ExifExposureProgram);
  const int32_t iso0 = p.ExifISOSpeedRatings(0), iso1 = p.ExifISOSpeedRatings(1);
  if (iso0 != 0 || iso1 != 0 || f.read(34855)) {
    const uint16_t iso[2] = {static_cast<uint16_t>(iso0), static_cast<uint16_t>(iso1)};
    // The second rating is written only when it is not zero, so 400 and 0 give a single SHORT,
    // while 0 and 400 give both to keep their places.
    sub.Shorts(34855, std::span<const uint16_t>(iso, iso1 != 0 ? 2 : 1));
  }
  f.version(36864, p.ExifVersion);
  // The source's component order is not kept; a JPEG file's data is Y, Cb, Cr.
  if (jpegBlock && f.read(37121)) {
    const uint8_t ycc[4] = {1, 2, 3, 0};
    sub.Undefined(37121, ycc);
  }
  sub.Ascii(36867, p.ExifDateTimeOriginal);
  sub.Ascii(36868, p.ExifDateTimeDigitized);
  f.rational(37122, p.ExifCompressedBitsPerPixel);
  f.srational(37377, p.ExifShutterSpeedValue);
  f.rational(37378, p.ExifApertureValue);
  f.srational(37379, p.ExifBrightnessValue);
  f.srational(37380, p.ExifExposureBiasValue);
  f.rational(37381, p.ExifMaxApertureValue);
  f.rational(37382, p.ExifSubjectDistance);
  f.shortValue(37383, p.ExifMeteringMode);
  f.shortValue(37384, p.ExifLightSource);
  f.shortValue(37385, p.ExifFlash);
  f.rational(37386, p.ExifFocalLength);
  // Less than two bytes cannot hold even the entry count.
  if (p.TagsHandler.GetData().Size() >= 2) {
    // The position is fixed before the block is built, because its offsets are computed from it.
    // Nothing may be added to the stream between this call and the Data call below.
    const uint32_t at = sub.Align();
    const std::vector<uint8_t> note = makerNoteBlock(p.TagsHandler, at);
    sub.Data(kMakerNote, tftUndefined, static_cast<uint32_t>(note.size()), note);
  }
  // Joins what the reader split after eight bytes; a code of another length would shift that split
  // when the file is read again.
  const std::string comment = p.ExifUserCommentCode + p.ExifUserComment;
  if (!comment.empty())
    sub.Undefined(kUserComment, {reinterpret_cast<const uint8_t*>(comment.data()), comment.size()});
  sub.Ascii(37520, p.ExifSubsecTime);
  sub.Ascii(37521, p.ExifSubsecTimeOriginal);
  sub.Ascii(37522, p.ExifSubsecTimeDigitized);
  f.version(40960, p.ExifFlashPixVersion);
  f.shortValue(40961, p.ExifColorSpace);
  f.shortOrLong(40962, p.ExifPixelXDimension);
  f.shortOrLong(40963, p.ExifPixelYDimension);
  sub.Ascii(40964, p.ExifRelatedSoundFile);
  f.rational(41486, p.ExifFocalPlaneXResolution);
  f.rational(41487, p.ExifFocalPlaneYResolution);
  f.shortValue(41488, p.ExifFocalPlaneResolutionUnit);
  f.rational(41493, p.ExifExposureIndex);
  f.shortValue(41495, p.ExifSensingMethod);
  f.code(41728, p.ExifFileSource);
  f.code(41729, p.ExifSceneType);
  // For these tags 0 is a real setting, so -1 alone marks absence and the record of tags read is
  // not needed.
  const std::pair<uint16_t, int32_t> optional[] = {
      {41986, p.ExifExposureMode},         {41987, p.ExifWhiteBalance}, {41989, p.ExifFocalLengthIn35mmFilm},
      {41990, p.ExifSceneCaptureType},     {41991, p.ExifGainControl},  {41992, p.ExifContrast},
      {41993, p.ExifSaturation},           {41994, p.ExifSharpness},    {41996, p.ExifSubjectDistanceRange}};
  for (const auto& [tag, v] : optional)
    if (v != -1) sub.Short(tag, ToShort(v));
  if (p.ExifDigitalZoomRatio != -1) sub.Rational(41988, p.ExifDigitalZoomRatio);
  sub.Ascii(42016, p.ExifImageUniqueID);
}

}  // namespace

// Adds the main entries and writes the EXIF and GPS subdirectories to the stream. The main
// directory itself is not written here; that is left to the caller who owns the list.
void WriteExifDirectory(TTiffTagList& tags, TIOParamsVals& p, bool jpegBlock) {
  TExifFields f(tags, p, kMainDirectory);
  tags.Ascii(270, p.ExifImageDescription);
  tags.Ascii(271, p.ExifMake);
  tags.Ascii(272, p.ExifModel);
  // Values outside the eight defined orientations are left out instead of being clamped to one
  // that would turn the picture.
  if (p.TiffOrientation >= 1 && p.TiffOrientation <= 8) tags.Short(274, static_cast<uint16_t>(p.TiffOrientation));
  // A resolution read from a file may be beyond 32 bits (a full unsigned
  // numerator in centimetres): stored at the largest the field holds.
  const auto wholeResolution = [](double v) {
    return static_cast<uint32_t>(std::min(std::max(0.0, std::trunc(v)), 4294967295.0));
  };
  // The fraction is dropped: 300.7 is stored as 300/1, and 0.5 becomes 0 and is left out.
  if (std::trunc(p.ExifXResolution) != 0) tags.Rational(282, wholeResolution(p.ExifXResolution), 1);
  if (std::trunc(p.ExifYResolution) != 0) tags.Rational(283, wholeResolution(p.ExifYResolution), 1);
  // Fixed at the inch, the unit to which ReadTiffExifFields converts resolutions.
  tags.Short(296, 2);
  tags.Ascii(305, p.ExifSoftware);
  tags.Ascii(306, p.ExifDateTime);
  tags.Ascii(315, p.ExifArtist);
  const double wp[2] = {p.ExifWhitePoint(0), p.ExifWhitePoint(1)};
  f.rationals(318, wp);
  double pc[6], rbw[6];
  for (int i = 0; i < 6; ++i) pc[i] = p.ExifPrimaryChromaticities(i), rbw[i] = p.ExifReferenceBlackWhite(i);
  f.rationals(319, pc);
  const double ycc[3] = {p.ExifYCbCrCoefficients(0), p.ExifYCbCrCoefficients(1), p.ExifYCbCrCoefficients(2)};
  f.rationals(529, ycc);
  f.shortValue(531, p.ExifYCbCrPositioning);
  f.rationals(532, rbw);
  tags.Ascii(33432, p.ExifCopyright);
  // A rating of 0 is written; the reader's -1 for a missing tag is not.
  if (p.ExifRating >= 0) tags.Short(18246, ToShort(p.ExifRating));
  const std::pair<uint16_t, const std::u16string*> xp[] = {{40091, &p.ExifXPTitle},
                                                           {40092, &p.ExifXPComment},
                                                           {40093, &p.ExifXPAuthor},
                                                           {40094, &p.ExifXPKeywords},
                                                           {40095, &p.ExifXPSubject}};
  for (const auto& [tag, text] : xp)
    if (!text->empty()) tags.Wide(tag, *text);

  // Sharing the parent's stream and base keeps the subdirectory's offsets on the parent's scale.
  TTiffTagList sub(tags.Stream(), tags.Base());
  writeExifIfd(sub, p, jpegBlock);
  // A directory without entries is refused by other readers (and lost with
  // it the picture's EXIF): it holds at least the version the standard
  // requires.
  if (sub.Entries().empty()) {
    const uint8_t version[4] = {'0', '2', '2', '0'};
    sub.Undefined(36864, version);
  }
  // The subdirectory must be complete by now, since writing it yields the value this entry stores.
  tags.Long(kExifIfd, sub.WriteDirectory(0));
  if (!p.GpsVersionID.empty()) WriteGpsDirectory(tags, p);
}

// Does not test for an empty version itself; WriteExifDirectory does so before calling. Adds the
// entry that points to the GPS directory to tags.
void WriteGpsDirectory(TTiffTagList& tags, TIOParamsVals& p) {
  TTiffTagList g(tags.Stream(), tags.Base());
  TExifFields f(g, p, kGpsDirectory);
  const std::vector<uint8_t> version = TiffDottedTextToBytes(p.GpsVersionID);
  g.Data(0, tftByte, static_cast<uint32_t>(version.size()), version);
  // References are one letter and its zero; an empty one is left out.
  g.Ascii(1, p.GpsLatitudeRef);
  // Coordinates on the equator or the zero meridian survive when they came from a file, because
  // the tag was noted as read.
  f.rationals(2, p.GpsLatitude);
  g.Ascii(3, p.GpsLongitudeRef);
  f.rationals(4, p.GpsLongitude);
  // Text that is not a number gives 0, and "300" is limited to 255 so that it fits the byte.
  if (!p.GpsAltitudeRef.empty())
    g.Byte(5, static_cast<uint8_t>(std::clamp(std::strtol(p.GpsAltitudeRef.c_str(), nullptr, 10), 0L, 255L)));
  f.rational(6, p.GpsAltitude);
  f.rationals(7, p.GpsTimeStamp);
  g.Ascii(8, p.GpsSatellites);
  g.Ascii(9, p.GpsStatus);
  g.Ascii(10, p.GpsMeasureMode);
  f.rational(11, p.GpsDOP);
  g.Ascii(12, p.GpsSpeedRef);
  f.rational(13, p.GpsSpeed);
  g.Ascii(14, p.GpsTrackRef);
  f.rational(15, p.GpsTrack);
  g.Ascii(16, p.GpsImgDirectionRef);
  f.rational(17, p.GpsImgDirection);
  g.Ascii(18, p.GpsMapDatum);
  g.Ascii(19, p.GpsDestLatitudeRef);
  f.rationals(20, p.GpsDestLatitude);
  g.Ascii(21, p.GpsDestLongitudeRef);
  f.rationals(22, p.GpsDestLongitude);
  g.Ascii(23, p.GpsDestBearingRef);
  f.rational(24, p.GpsDestBearing);
  g.Ascii(25, p.GpsDestDistanceRef);
  f.rational(26, p.GpsDestDistance);
  g.Ascii(29, p.GpsDateStamp);
  tags.Long(kGpsIfd, g.WriteDirectory(0));
}
